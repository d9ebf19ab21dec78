/*
 * Opens, inspects and deletes registry keys and reads and writes their values, relative to a root
 * key and one current key held by the object. OpenKey replaces the current key, and the value
 * routines then work on it, so a key has to be opened first. Results that decide a routine's
 * answer pass through Succeeded, which keeps the code in FLastError. Plain opens and the first
 * deletion attempt go through a replaceable operations object shared by the whole process; the
 * other calls go to the system directly.
 */
#include "common/RegistryUtil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <vector>

#include "common/DebugUtil.h"
#include "common/OSDetect.h"
#include "common/TextUtil.h"

namespace {

TRegistryOps SystemOps;
std::atomic<TRegistryOps*> CurrentOps{&SystemOps};

TRegistryOps& Ops() { return *CurrentOps.load(); }

// Types without a case here, such as REG_QWORD and REG_MULTI_SZ, become rdUnknown; GetValueText
// shows those as hex bytes. The way back turns rdUnknown into REG_NONE, so the original type is
// lost.
TRegDataType DataTypeOf(DWORD type) {
  switch (type) {
    case REG_SZ: return rdString;
    case REG_EXPAND_SZ: return rdExpandString;
    case REG_DWORD: return rdInteger;
    case REG_BINARY: return rdBinary;
    default: return rdUnknown;
  }
}

DWORD RegistryTypeOf(TRegDataType type) {
  switch (type) {
    case rdString: return REG_SZ;
    case rdExpandString: return REG_EXPAND_SZ;
    case rdInteger: return REG_DWORD;
    case rdBinary: return REG_BINARY;
    default: return REG_NONE;
  }
}

// A whole decimal integer (optional sign) within the 32-bit range.
bool TryDecimalToInt(const std::wstring& text, int32_t& value) {
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  // wcstoll reports overflow only through errno and does not clear it on success, so an old error
  // would reject a good number.
  errno = 0;
  const long long parsed = std::wcstoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size() || text[0] == L' ') return false;
  // "2147483648" fits in long long and gets this far; only this check rejects it. On failure value
  // stays untouched.
  if (parsed < INT32_MIN || parsed > INT32_MAX) return false;
  value = static_cast<int32_t>(parsed);
  return true;
}

// An odd last byte is dropped: 5 bytes give 2 characters. The copy needs no terminating NUL in the
// data, which the registry does not guarantee.
std::wstring TextOfBytes(const std::vector<uint8_t>& bytes) {
  std::wstring text(bytes.size() / 2, L'\0');
  if (!text.empty()) memcpy(text.data(), bytes.data(), text.size() * 2);
  TruncateAtNul(text);
  return text;
}

}  // namespace

LONG TRegistryOps::OpenKey(HKEY parent, const std::wstring& name, REGSAM access,
                           HKEY& result) {
  return RegOpenKeyExW(parent, name.c_str(), 0, access, &result);
}

LONG TRegistryOps::DeleteKeyEx(HKEY parent, const std::wstring& name, REGSAM view) {
  return RegDeleteKeyExW(parent, name.c_str(), view, 0);
}

// Null brings the system operations back. The object is not owned and must outlive its use here.
void SetRegistryOps(TRegistryOps* ops) { CurrentOps.store(ops ? ops : &SystemOps); }

// ---------------------------------------------------------------- keys

TUnicodeRegistry::TUnicodeRegistry(uint32_t access, bool view64) : FAccess(access) {
  // The flag is added only for a 32-bit process on 64-bit Windows, which would otherwise be shown
  // the 32-bit view.
  if (view64 && IsWow64()) FAccess |= KEY_WOW64_64KEY;
}

TUnicodeRegistry::~TUnicodeRegistry() { CloseKey(); }

// Success is stored too, so FLastError describes the latest checked call, not the latest failure.
bool TUnicodeRegistry::Succeeded(LONG result) {
  FLastError = static_cast<uint32_t>(result);
  return result == ERROR_SUCCESS;
}

void TUnicodeRegistry::SetRootKey(HKEY rootKey) {
  if (rootKey == FRootKey) return;
  // A root handle the object owns is closed once; the new root counts as not owned. The current
  // key was opened under the old root, so it is closed as well.
  if (FCloseRootKey) {
    RegCloseKey(FRootKey);
    FCloseRootKey = false;
  }
  FRootKey = rootKey;
  CloseKey();
}

void TUnicodeRegistry::CloseKey() {
  if (!FCurrentKey) return;
  if (!FLazyWrite) RegFlushKey(FCurrentKey);
  RegCloseKey(FCurrentKey);
  FCurrentKey = nullptr;
  FCurrentPath.clear();
}

// Takes over key, which CloseKey later closes. path must not refer to FCurrentPath, since CloseKey
// clears that before the copy.
void TUnicodeRegistry::SetCurrentKey(HKEY key, const std::wstring& path) {
  CloseKey();
  FCurrentKey = key;
  FCurrentPath = path;
}

// A leading "\" means "from the root" and is stripped: "\A\B" becomes "A\B" under FRootKey. Other
// names, the empty one included, resolve under the current key, or under the root when none is
// open.
HKEY TUnicodeRegistry::ChooseParentKey(std::wstring& name, bool* relative) const {
  const bool isRelative = name.empty() || name[0] != L'\\';
  if (!isRelative) name.erase(0, 1);
  if (relative) *relative = isRelative;
  return FCurrentKey && isRelative ? FCurrentKey : FRootKey;
}

bool TUnicodeRegistry::OpenKey(const std::wstring& name, bool create) {
  std::wstring subKey = name;
  bool relative = true;
  HKEY parent = ChooseParentKey(subKey, &relative);
  HKEY key = nullptr;
  LONG result;
  if (create && !subKey.empty())
    result = RegCreateKeyExW(parent, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             FAccess, nullptr, &key, nullptr);
  else
    result = Ops().OpenKey(parent, subKey, FAccess, key);
  if (!Succeeded(result)) return false;
  // Copied before SetCurrentKey clears the old path. With "A" open, "B" is based on "A", while
  // "\B" starts from an empty base.
  const std::wstring base = relative && FCurrentKey ? FCurrentPath : std::wstring();
  SetCurrentKey(key, JoinNonEmpty(base, subKey, L"\\"));
  return true;
}

// Tries three access masks in turn, keeping the registry view bits. After a success FAccess stays
// at the mask that worked, so later opens use it too; only a complete failure restores the old
// one.
bool TUnicodeRegistry::OpenKeyReadOnly(const std::wstring& name) {
  const uint32_t saved = FAccess;
  const uint32_t view = FAccess & RegistryViewMask;
  for (uint32_t mask : {uint32_t{KEY_READ}, uint32_t{0x20009}, uint32_t{KEY_QUERY_VALUE}}) {
    FAccess = mask | view;
    if (OpenKey(name, false)) return true;
  }
  FAccess = saved;
  return false;
}

// The caller must close the returned handle; the current key does not change.
HKEY TUnicodeRegistry::OpenSubKeyHandle(const std::wstring& name) {
  std::wstring subKey = name;
  HKEY parent = ChooseParentKey(subKey);
  HKEY key = nullptr;
  if (!Succeeded(Ops().OpenKey(parent, subKey, FAccess, key))) return nullptr;
  return key;
}

// False also when the key exists but may not be opened with this access.
bool TUnicodeRegistry::KeyExistsForRead(const std::wstring& name) {
  const uint32_t saved = FAccess;
  FAccess = 0x20009 | (saved & RegistryViewMask);
  HKEY key = OpenSubKeyHandle(name);
  FAccess = saved;
  if (!key) return false;
  RegCloseKey(key);
  return true;
}

bool TUnicodeRegistry::QueryKeyInfo(TRegKeyInfo& info) {
  info = TRegKeyInfo();
  DWORD subKeys = 0, maxSubKeyLen = 0, values = 0, maxValueLen = 0, maxDataLen = 0;
  if (!Succeeded(RegQueryInfoKeyW(FCurrentKey, nullptr, nullptr, nullptr, &subKeys,
                                  &maxSubKeyLen, nullptr, &values, &maxValueLen, &maxDataLen,
                                  nullptr, &info.FileTime)))
    return false;
  // Double-byte locales: the system may count the name lengths in bytes.
  const uint32_t scale = GetSystemMetrics(SM_DBCSENABLED) ? 2 : 1;
  info.NumSubKeys = subKeys;
  info.MaxSubKeyLen = maxSubKeyLen * scale;
  info.NumValues = values;
  info.MaxValueLen = maxValueLen * scale;
  info.MaxDataLen = maxDataLen;
  return true;
}

// Deletes the subkeys first, because the system refuses to delete a key that still has some. The
// result tells only whether the named key itself went; failures below it show up as that refusal.
bool TUnicodeRegistry::DeleteKeyTree(const std::wstring& name) {
  if (HKEY key = OpenSubKeyHandle(name)) {
    HKEY previous = FCurrentKey;
    // The recursive calls pass bare subkey names, which must resolve under this key. SetCurrentKey
    // would not do: it closes the previous key, which is needed again below.
    SwapCurrentKey(key);
    TRegKeyInfo info;
    if (QueryKeyInfo(info)) {
      // The reported maximum leaves out the terminating NUL, hence one more character.
      std::vector<wchar_t> buffer(info.MaxSubKeyLen + 1);
      // Counting down keeps the remaining indexes valid as subkeys vanish. The signed 64-bit index
      // lets a key without subkeys start at -1 and skip the loop.
      for (int64_t i = int64_t{info.NumSubKeys} - 1; i >= 0; --i) {
        DWORD length = static_cast<DWORD>(buffer.size());
        if (Succeeded(RegEnumKeyExW(key, static_cast<DWORD>(i), buffer.data(), &length,
                                    nullptr, nullptr, nullptr, nullptr)))
          DeleteKeyTree(std::wstring(buffer.data(), length));
      }
    }
    SwapCurrentKey(previous);
    RegCloseKey(key);
  }
  std::wstring subKey = name;
  HKEY parent = ChooseParentKey(subKey);
  LONG result = Ops().DeleteKeyEx(parent, subKey, FAccess & RegistryViewMask);
  if (result == ERROR_CALL_NOT_IMPLEMENTED) result = RegDeleteKeyW(parent, subKey.c_str());
  return Succeeded(result);
}

// ---------------------------------------------------------------- values

uint32_t TUnicodeRegistry::GetData(const std::wstring& name, void* buffer, TRegDataType& type,
                                   uint32_t size) {
  DWORD registryType = REG_NONE;
  DWORD bytes = size;
  if (!Succeeded(RegQueryValueExW(FCurrentKey, name.c_str(), nullptr, &registryType,
                                  static_cast<BYTE*>(buffer), &bytes))) {
    type = rdUnknown;
    return 0;
  }
  type = DataTypeOf(registryType);
  return bytes;
}

bool TUnicodeRegistry::GetDataInfo(const std::wstring& name, TRegDataInfo& info) {
  DWORD registryType = REG_NONE;
  DWORD bytes = 0;
  info = TRegDataInfo();
  if (!Succeeded(RegQueryValueExW(FCurrentKey, name.c_str(), nullptr, &registryType, nullptr,
                                  &bytes)))
    return false;
  info.RegData = DataTypeOf(registryType);
  info.DataSize = bytes;
  return true;
}

// -1 means the value cannot be queried; 0 is an existing value without data.
int32_t TUnicodeRegistry::GetDataSize(const std::wstring& name) {
  TRegDataInfo info;
  return GetDataInfo(name, info) ? static_cast<int32_t>(info.DataSize) : -1;
}

bool TUnicodeRegistry::ValueExists(const std::wstring& name) {
  TRegDataInfo info;
  return GetDataInfo(name, info);
}

bool TUnicodeRegistry::PutData(const std::wstring& name, const void* buffer, TRegDataType type,
                               uint32_t size) {
  if (Succeeded(RegSetValueExW(FCurrentKey, name.c_str(), 0, RegistryTypeOf(type),
                               static_cast<const BYTE*>(buffer), size)))
    return true;
  // The registry answers its code instead of setting the thread's error:
  // hand it over so the line carries it.
  SetLastError(FLastError);
  GlobalDebug().LastError(L"PutData " + name, L"UnicodeRegistry:");
  return false;
}

std::wstring TUnicodeRegistry::ReadString(const std::wstring& name) {
  const int32_t size = GetDataSize(name);
  if (size <= 0) return std::wstring();
  // Rounded up to whole characters: 5 bytes get a buffer of 3. If the value grows between the two
  // queries, the read fails and the result is empty.
  std::wstring text((static_cast<uint32_t>(size) + 1) / 2, L'\0');
  TRegDataType type = rdUnknown;
  const uint32_t read =
      GetData(name, text.data(), type, static_cast<uint32_t>(text.size() * 2));
  if (read == 0 || (type != rdString && type != rdExpandString)) return std::wstring();
  TruncateAtNul(text);
  return text;
}

int32_t TUnicodeRegistry::ReadInteger(const std::wstring& name) {
  uint32_t value = 0;
  TRegDataType type = rdUnknown;
  GetData(name, &value, type, sizeof(value));
  // Any other type is read again as text, so a string "42" gives 42. A missing or non-numeric
  // value gives 0, the same as a stored 0.
  if (type == rdInteger) return static_cast<int32_t>(value);
  int32_t parsed = 0;
  return TryDecimalToInt(ReadString(name), parsed) ? parsed : 0;
}

bool TUnicodeRegistry::WriteString(const std::wstring& name, const std::wstring& value) {
  // The size is in bytes and includes the terminating NUL: "abc" is stored as 8 bytes.
  return PutData(name, value.c_str(), rdString, static_cast<uint32_t>((value.size() + 1) * 2));
}

bool TUnicodeRegistry::WriteInteger(const std::wstring& name, int32_t value) {
  return PutData(name, &value, rdInteger, sizeof(value));
}

bool TUnicodeRegistry::DeleteValue(const std::wstring& name) {
  return Succeeded(RegDeleteValueW(FCurrentKey, name.c_str()));
}

std::wstring TUnicodeRegistry::GetValueText(const std::wstring& name, bool exportFormat) {
  TRegDataInfo info;
  if (!GetDataInfo(name, info) || info.DataSize == 0) return std::wstring();
  std::vector<uint8_t> bytes(info.DataSize);
  TRegDataType type = rdUnknown;
  const uint32_t read = GetData(name, bytes.data(), type, info.DataSize);
  if (read == 0) return std::wstring();
  bytes.resize(read);
  switch (type) {
    case rdString:
    case rdExpandString:
      return TextOfBytes(bytes);
    case rdInteger: {
      uint32_t value = 0;
      // Data shorter than four bytes leaves the upper bytes zero. The value is shown unsigned, so
      // a stored -1 reads 4294967295 outside the export format.
      memcpy(&value, bytes.data(), std::min<size_t>(bytes.size(), sizeof(value)));
      return exportFormat ? L"dword:" + IntToHexWidth8(value) : UInt64ToText(value);
    }
    default:
      return BytesToHexList(bytes.data(), static_cast<int32_t>(bytes.size()) - 1,
                            exportFormat ? L"hex:" : L"");
  }
}

// lastIndex is inclusive, and -1 gives the prefix alone. The bytes 10 and 255 with prefix "hex:"
// give "hex:0A,FF".
std::wstring TUnicodeRegistry::BytesToHexList(const uint8_t* bytes, int32_t lastIndex,
                                              const std::wstring& prefix) {
  static const wchar_t digits[] = L"0123456789ABCDEF";
  std::wstring text = prefix;
  for (int32_t i = 0; i <= lastIndex; ++i) {
    if (i > 0) text += L',';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}
