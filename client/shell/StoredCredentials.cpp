/*
 * Keeps login and HTTP sign-in pairs in the client's ini file with scrambled passwords, and
 * registers the client's URL scheme in the registry. A password passes from ScrambleText or
 * UnscrambleText through GetScrambleKey, which reads or makes the per-user key, to the pure
 * functions that take a key. HTTP pairs also live in a locked in-memory map, which
 * SaveAuthCredential fills after the ini file so that later requests find them without a prompt.
 * The suffix and registry path come from the object given to SetCredentialKeys.
 */
#include "client/shell/StoredCredentials.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <random>

#include "client/shell/ClientIni.h"
#include "common/DebugUtil.h"
#include "common/OSUtil.h"
#include "common/RegistryUtil.h"
#include "common/Sync.h"
#include "common/TextConvert.h"

namespace {

const uint32_t FallbackVolumeNumber = 0x5A3C9E17;
const wchar_t LoginKey[] = L"PanelkeyZ";
const wchar_t AuthKey[] = L"HarbourLanterns7";

// The key 0x11223344 gives 0x33, 0x22, 0x11 and 0x44 for the indexes 0 to 3, and then repeats.
uint8_t KeyByte(uint32_t key, size_t index) {
  return static_cast<uint8_t>(key >> (8 * ((index + 1) % 4)));
}

// Accepts plain digits alone: a sign, a space or an empty text fails. There is no overflow check;
// the callers here pass at most four digits. After a failure the value may hold a partial number.
bool ParseDigits(const std::wstring& text, uint32_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<uint32_t>(c - L'0');
  }
  return true;
}

uint32_t VolumeNumber(const std::wstring& programPath) {
  DWORD serial = 0;
  const std::wstring root = programPath.substr(0, 3);
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
    return FallbackVolumeNumber;
  return serial;
}

// Maps a sign-in key to its user and password. Hold Lock for any use of Items, because lookups
// come from the engine's IO thread while the prompt stores pairs on the main thread.
struct TAuthCache {
  TCriticalSection Lock;
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> Items;
};

TAuthCache& AuthCache() {
  static TAuthCache cache;
  return cache;
}

TCredentialKeys* GCredentialKeys = nullptr;

std::wstring ShortNameSuffix() {
  return GCredentialKeys ? GCredentialKeys->GetCurrentShortName() : std::wstring();
}

}  // namespace

void SetCredentialKeys(TCredentialKeys* keys) { GCredentialKeys = keys; }

uint32_t ByteSum(const std::string& bytes) {
  uint32_t sum = 0;
  for (unsigned char b : bytes) sum += b;
  return sum;
}

// With the key 0x11223344 the text "A" is the byte 65; 65 XOR 0x33 is 114 and the byte sum is 65,
// so the result is "1140065".
std::wstring ScrambleWithKey(uint32_t key, const std::wstring& text) {
  const std::string bytes = TextToUtf8(text);
  std::wstring out;
  wchar_t group[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    swprintf(group, 8, L"%.3d", static_cast<uint8_t>(bytes[i]) ^ KeyByte(key, i));
    out += group;
  }
  swprintf(group, 8, L"%.4d", ByteSum(bytes) % 10000);
  return out + group;
}

// Reverses ScrambleWithKey: "1140065" splits into the check 65 and the group 114, and 114 XOR 0x33
// gives 65 again, "A". Four characters or fewer hold no data group, so the scramble of an empty
// text, "0000", also comes back empty.
std::wstring UnscrambleWithKey(uint32_t key, const std::wstring& text) {
  if (text.size() <= 4) return std::wstring();
  uint32_t check = 0;
  if (!ParseDigits(text.substr(text.size() - 4), check)) return std::wstring();
  const std::wstring digits = text.substr(0, text.size() - 4);
  std::string bytes;
  for (size_t at = 0, i = 0; at < digits.size(); at += 3, ++i) {
    uint32_t value = 0;
    if (!ParseDigits(digits.substr(at, 3), value)) return std::wstring();
    bytes += static_cast<char>(static_cast<uint8_t>(value ^ KeyByte(key, i)));
  }
  // The sum covers the plain bytes, so a wrong key usually shows up here and gives an empty text
  // instead of garbage.
  if (ByteSum(bytes) % 10000 != check) return std::wstring();
  return Utf8ToText(bytes);
}

uint32_t GetScrambleKey(const std::wstring& registryKey, const std::wstring& valueName,
                        const std::wstring& programPath) {
  const uint32_t volume = VolumeNumber(programPath);
  TUnicodeRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (!registry.OpenKey(registryKey, true)) return 0;
  uint32_t value = static_cast<uint32_t>(registry.ReadInteger(valueName));
  // 0 counts as not made yet. The range starts above 0, so a made value can't be mistaken for a
  // missing one, and it ends at 0x7FFFFFFF, so it fits the signed registry integer.
  if (value == 0) {
    std::mt19937 generator(static_cast<uint32_t>(GetTickCount64()) ^ GetCurrentProcessId());
    value = std::uniform_int_distribution<uint32_t>(0x10000000u, 0x7FFFFFFFu)(generator);
    if (!registry.WriteInteger(valueName, static_cast<int32_t>(value))) return value;
  }
  // The volume number is mixed in on return and is not part of the stored value. The same registry
  // value with the program on another volume therefore gives another key, and old passwords fail
  // their check.
  return value ^ volume;
}

uint32_t GetScrambleKey(const std::wstring& valueName) {
  const std::wstring key =
      GCredentialKeys ? GCredentialKeys->GetSettingsRegistryKey() : std::wstring();
  return GetScrambleKey(key, valueName, GetExePath());
}

std::wstring ScrambleText(const std::wstring& valueName, const std::wstring& text) {
  return ScrambleWithKey(GetScrambleKey(valueName), text);
}

std::wstring UnscrambleText(const std::wstring& valueName, const std::wstring& text) {
  // A registry or conversion error while reading is logged and counts as no password, so loading a
  // login can go on.
  try {
    return UnscrambleWithKey(GetScrambleKey(valueName), text);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"UnscrambleText");
    return std::wstring();
  }
}

TLoginValues LoadLoginValues() {
  TUnicodeIniFile& ini = ClientIni();
  const std::wstring suffix = ShortNameSuffix();
  TLoginValues values;
  values.Email = ini.ReadString(L"Login", L"Email" + suffix, std::wstring());
  // The suffix that found the e-mail is used for the domain and password too, so the three values
  // come from one set and are not mixed between domains.
  std::wstring with = suffix;
  if (values.Email.empty()) {
    with.clear();
    values.Email = ini.ReadString(L"Login", L"Email", std::wstring());
  }
  values.Domain = ini.ReadString(L"Login", L"Domain" + with, std::wstring());
  values.Password =
      UnscrambleText(LoginKey, ini.ReadString(L"Login", L"Password" + with, std::wstring()));
  return values;
}

void SaveLoginValues(const TLoginValues& values) {
  TUnicodeIniFile& ini = ClientIni();
  const std::wstring suffix = ShortNameSuffix();
  // An empty value deletes its key. Once the suffixed e-mail is gone, LoadLoginValues falls back
  // to the keys without suffix.
  auto put = [&](const std::wstring& key, const std::wstring& value) {
    if (value.empty()) ini.DeleteKey(L"Login", key + suffix);
    else ini.WriteString(L"Login", key + suffix, value);
  };
  put(L"Email", values.Email);
  put(L"Domain", values.Domain);
  // An empty password skips the scramble, whose result "0000" would be written instead of deleting
  // the key.
  put(L"Password", values.Password.empty() ? std::wstring() : ScrambleText(LoginKey, values.Password));
}

void StoreAuthCredential(const std::wstring& key, const std::wstring& user,
                         const std::wstring& password) {
  std::lock_guard<TCriticalSection> lock(AuthCache().Lock);
  AuthCache().Items[key] = {user, password};
}

bool FindAuthCredential(const std::wstring& key, std::wstring& user, std::wstring& password) {
  std::lock_guard<TCriticalSection> lock(AuthCache().Lock);
  auto found = AuthCache().Items.find(key);
  // Both results are emptied before the outcome is known, so a caller doesn't keep old values
  // after a miss.
  user.clear();
  password.clear();
  if (found == AuthCache().Items.end()) return false;
  user = found->second.first;
  password = found->second.second;
  return true;
}

void ReadStoredAuthCredential(const std::wstring& key, std::wstring& user,
                              std::wstring& password) {
  user = ClientIni().ReadString(L"AuthCredentials", key + L"_username", std::wstring());
  password = UnscrambleText(
      AuthKey, ClientIni().ReadString(L"AuthCredentials", key + L"_password", std::wstring()));
}

void SaveAuthCredential(const std::wstring& key, const std::wstring& user,
                        const std::wstring& password) {
  std::wstring storedUser, storedPassword;
  ReadStoredAuthCredential(key, storedUser, storedPassword);
  if (user != storedUser) ClientIni().WriteString(L"AuthCredentials", key + L"_username", user);
  if (password != storedPassword)
    ClientIni().WriteString(L"AuthCredentials", key + L"_password", ScrambleText(AuthKey, password));
  // Runs even when the ini file already matched, since the cache starts empty in each run.
  StoreAuthCredential(key, user, password);
}

// ---------------------------------------------------------------- protocol

namespace {

void PutString(TUnicodeRegistry& registry, const std::wstring& name, const std::wstring& value) {
  // Existence is tested first so that a missing value is written even when the wanted text is
  // empty, as for "URL Protocol".
  if (!registry.ValueExists(name) || registry.ReadString(name) != value)
    registry.WriteString(name, value);
}

void PutDword(TUnicodeRegistry& registry, const std::wstring& name, int32_t value) {
  if (!registry.ValueExists(name) || registry.ReadInteger(name) != value)
    registry.WriteInteger(name, value);
}

// One registry object serves all the keys in turn, so the previous key is closed first. A failed
// open is logged and skips just that key's values.
bool OpenFresh(TUnicodeRegistry& registry, const std::wstring& path) {
  registry.CloseKey();
  if (registry.OpenKey(path, true)) return true;
  GlobalDebug().Error(L"Cannot open HKCU\\" + path, L"UpdateClientProtocol");
  return false;
}

}  // namespace

void UpdateClientProtocol(const std::wstring& scheme, const std::wstring& displayName,
                          const std::wstring& programPath) {
  if (scheme.empty()) return;
  try {
    TUnicodeRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    const std::wstring classes = L"Software\\Classes\\" + scheme;
    if (OpenFresh(registry, classes)) {
      PutString(registry, L"", L"URL:" + displayName + L" Protocol");
      // Windows takes a class as a URL scheme when this value exists; its text stays empty.
      PutString(registry, L"URL Protocol", L"");
    }
    if (OpenFresh(registry, classes + L"\\DefaultIcon"))
      PutString(registry, L"", L"\"" + programPath + L"\",0");
    // The quotes keep a program path with spaces in one piece, and Windows puts the opened URL in
    // place of %1.
    if (OpenFresh(registry, classes + L"\\shell\\open\\command"))
      PutString(registry, L"", L"\"" + programPath + L"\" \"%1\"");
    if (OpenFresh(registry,
                  L"Software\\Microsoft\\Internet Explorer\\ProtocolExecute\\" + scheme))
      PutDword(registry, L"WarnOnOpen", 0);
    if (OpenFresh(registry,
                  L"Software\\Microsoft\\Internet Explorer\\Low Rights\\ElevationPolicy\\"
                  L"{E476CAEC-7A3C-46BA-9FEB-7578577129E7}")) {
      // C:\Game\client.exe is split into the name client.exe and the path C:\Game. Without a
      // backslash the whole text is the name and the path is empty.
      const size_t slash = programPath.find_last_of(L'\\');
      PutString(registry, L"AppName",
                slash == std::wstring::npos ? programPath : programPath.substr(slash + 1));
      PutString(registry, L"AppPath",
                slash == std::wstring::npos ? std::wstring() : programPath.substr(0, slash));
      PutDword(registry, L"Policy", 3);
    }
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"UpdateClientProtocol");
  }
}
