// RegistryUtil: TUnicodeRegistry, the small registry class of both
// programs. It holds one root key (HKEY_CURRENT_USER after creation) and
// one open "current" key with its path below the root, opens or creates
// keys relative to either, reads and writes string, integer and binary
// values, and renders a value as text, optionally in the form of a
// registry export file ("dword:", "hex:").
//
// Key names: a name starting with "\" is taken from the root key (the "\"
// is dropped); any other name is relative to the current key when one is
// open, else to the root key.
//
// Threads: one object belongs to one thread.
// Failures: nothing raises. Every registry call keeps its result code in
// LastError(); operations answer false, -1, 0 or an empty text. PutData
// also writes an error line to the process logger.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/BaseObject.h"

enum TRegDataType : uint8_t {
  rdUnknown = 0,       // any other registry type; written as REG_NONE
  rdString = 1,        // REG_SZ
  rdExpandString = 2,  // REG_EXPAND_SZ
  rdInteger = 3,       // REG_DWORD
  rdBinary = 4,        // REG_BINARY
};

struct TRegDataInfo {
  TRegDataType RegData = rdUnknown;
  uint32_t DataSize = 0;  // bytes
};

struct TRegKeyInfo {
  uint32_t NumSubKeys = 0;
  uint32_t MaxSubKeyLen = 0;
  uint32_t NumValues = 0;
  uint32_t MaxValueLen = 0;
  uint32_t MaxDataLen = 0;
  FILETIME FileTime{};  // last write
};

// View bits of an access mask: KEY_WOW64_64KEY | KEY_WOW64_32KEY.
constexpr uint32_t RegistryViewMask = 0x300;

class TUnicodeRegistry : public TObject {
 public:
  // access: the mask of every open and create. view64: in a 32-bit process
  // under WOW64 also KEY_WOW64_64KEY, so the 64-bit view is used.
  explicit TUnicodeRegistry(uint32_t access = KEY_ALL_ACCESS, bool view64 = false);
  // CloseKey.
  ~TUnicodeRegistry() override;
  TUnicodeRegistry(const TUnicodeRegistry&) = delete;
  TUnicodeRegistry& operator=(const TUnicodeRegistry&) = delete;

  // A different root: closes the old root when CloseRootKey is set (and
  // clears it), takes the new one and closes the current key.
  void SetRootKey(HKEY rootKey);
  // Flushes (unless LazyWrite) and closes the current key; the path empties.
  void CloseKey();
  // CloseKey, then adopts the handle (owned from now on) and its path.
  void SetCurrentKey(HKEY key, const std::wstring& path);

  // Opens (or with create, creates) the key and makes it the current key.
  bool OpenKey(const std::wstring& name, bool create);
  // OpenKey without creating, trying KEY_READ, then 0x20009, then
  // KEY_QUERY_VALUE (each with the view bits kept); the mask that worked
  // becomes Access(). False (Access() unchanged) when none opens the key.
  bool OpenKeyReadOnly(const std::wstring& name);
  // Whether the key opens for reading (0x20009 plus the view bits); the
  // current key stays as it is.
  bool KeyExistsForRead(const std::wstring& name);
  // Deletes the key with all its sub-keys; true when the key was deleted.
  // The current key stays as it is.
  bool DeleteKeyTree(const std::wstring& name);

  // Values of the current key.
  // Reads at most size bytes; the bytes read, or 0 (type rdUnknown) on
  // failure, also when the value is larger than the buffer.
  uint32_t GetData(const std::wstring& name, void* buffer, TRegDataType& type, uint32_t size);
  bool GetDataInfo(const std::wstring& name, TRegDataInfo& info);
  // The value's size in bytes; -1 when it cannot be queried.
  int32_t GetDataSize(const std::wstring& name);
  bool ValueExists(const std::wstring& name);
  bool PutData(const std::wstring& name, const void* buffer, TRegDataType type, uint32_t size);
  // A string or expandable string (unexpanded), cut at its first zero
  // character; empty for any other type or a missing value.
  std::wstring ReadString(const std::wstring& name);
  // A REG_DWORD's value; otherwise ReadString as a decimal integer; 0 when
  // that fails or the value is missing.
  int32_t ReadInteger(const std::wstring& name);
  // REG_SZ with its terminating zero.
  bool WriteString(const std::wstring& name, const std::wstring& value);
  // REG_DWORD.
  bool WriteInteger(const std::wstring& name, int32_t value);
  bool DeleteValue(const std::wstring& name);
  // Strings as text; integers in decimal, or "dword:" + 8 upper-case hex
  // digits with exportFormat; binary and other types as a hex list, with
  // "hex:" first with exportFormat. Empty when missing or empty.
  std::wstring GetValueText(const std::wstring& name, bool exportFormat);

  // prefix, then bytes[0..lastIndex] as upper-case hex pairs joined by ",";
  // lastIndex -1 gives the prefix alone.
  static std::wstring BytesToHexList(const uint8_t* bytes, int32_t lastIndex,
                                     const std::wstring& prefix);

  HKEY CurrentKey() const { return FCurrentKey; }
  HKEY RootKey() const { return FRootKey; }
  const std::wstring& CurrentPath() const { return FCurrentPath; }
  uint32_t Access() const { return FAccess; }
  uint32_t LastError() const { return FLastError; }
  bool LazyWrite() const { return FLazyWrite; }
  void SetLazyWrite(bool value) { FLazyWrite = value; }
  bool CloseRootKey() const { return FCloseRootKey; }
  void SetCloseRootKey(bool value) { FCloseRootKey = value; }

 private:
  // The key a name is taken from; strips the leading "\" of an absolute
  // name and reports whether it was relative.
  HKEY ChooseParentKey(std::wstring& name, bool* relative = nullptr) const;
  // Opens the name with Access() without adopting it; null on failure.
  HKEY OpenSubKeyHandle(const std::wstring& name);
  bool QueryKeyInfo(TRegKeyInfo& info);
  // Sets the current handle without closing the old one.
  void SwapCurrentKey(HKEY key) { FCurrentKey = key; }
  bool Succeeded(LONG result);

  HKEY FCurrentKey = nullptr;
  HKEY FRootKey = HKEY_CURRENT_USER;
  bool FLazyWrite = true;
  std::wstring FCurrentPath;
  bool FCloseRootKey = false;
  uint32_t FAccess;
  uint32_t FLastError = 0;
};

// The registry calls that tests replace to simulate refused opens and
// systems without RegDeleteKeyExW. SetRegistryOps(nullptr) restores the
// system's. Install before use; the object must outlive its use.
class TRegistryOps {
 public:
  virtual ~TRegistryOps() = default;
  virtual LONG OpenKey(HKEY parent, const std::wstring& name, REGSAM access, HKEY& result);
  virtual LONG DeleteKeyEx(HKEY parent, const std::wstring& name, REGSAM view);
};
void SetRegistryOps(TRegistryOps* ops);
