// StoredCredentials: the player's remembered credentials and the client's
// URL protocol registration.
//   - [Login] "Email"/"Domain"/"Password" + the domain's short name (the
//     keys without suffix of older clients as fallback), the password
//     scrambled with the key value "PanelkeyZ";
//   - [AuthCredentials] K + "_username" / K + "_password" of HTTP prompts,
//     the password scrambled with "HarbourLanterns7", and the run's cache
//     of them under its lock;
//   - the scramble: the UTF-8 bytes b(i) each as three digits of b(i) XOR
//     K(i), K(i) byte (i + 1) mod 4 of the key (little-endian), then four
//     digits of the byte sum mod 10000. The key is a per-user random
//     registry value XOR the program drive's volume serial number.
//   - UpdateClientProtocol: the five registry keys of the protocol under
//     HKEY_CURRENT_USER, each value written only when it differs.
//
// Threads: the auth cache from any thread; everything else on the
// user-interface thread.
#pragma once

#include <cstdint>
#include <string>

// The settings the stored credentials are keyed by. The settings object
// implements it and is registered while it is the process's settings
// (SetAppSettings); without one both are empty.
class TCredentialKeys {
 public:
  // The current domain's short name (the suffix of the [Login] keys).
  virtual std::wstring GetCurrentShortName() = 0;
  // Below HKEY_CURRENT_USER: where the scramble keys are kept.
  virtual std::wstring GetSettingsRegistryKey() = 0;

 protected:
  ~TCredentialKeys() = default;
};
void SetCredentialKeys(TCredentialKeys* keys);

// The pure scramble with a given key.
std::wstring ScrambleWithKey(uint32_t key, const std::wstring& text);
// Empty when the text is not a valid scramble for the key.
std::wstring UnscrambleWithKey(uint32_t key, const std::wstring& text);
uint32_t ByteSum(const std::string& bytes);

// registryKey: below HKEY_CURRENT_USER (the settings' GetSettingsRegistryKey).
uint32_t GetScrambleKey(const std::wstring& registryKey, const std::wstring& valueName,
                        const std::wstring& programPath);
// Through the settings object (its registry key and the program path).
uint32_t GetScrambleKey(const std::wstring& valueName);
std::wstring ScrambleText(const std::wstring& valueName, const std::wstring& text);
std::wstring UnscrambleText(const std::wstring& valueName, const std::wstring& text);

struct TLoginValues {
  std::wstring Email, Domain, Password;
};
// [Login] with the current domain's short name as suffix (fallback: the
// keys without suffix when the e-mail is empty).
TLoginValues LoadLoginValues();
void SaveLoginValues(const TLoginValues& values);

void StoreAuthCredential(const std::wstring& key, const std::wstring& user,
                         const std::wstring& password);
bool FindAuthCredential(const std::wstring& key, std::wstring& user, std::wstring& password);
// The stored [AuthCredentials] pair of a key (password unscrambled).
void ReadStoredAuthCredential(const std::wstring& key, std::wstring& user, std::wstring& password);
// Writes what differs from the stored pair and puts it into the cache.
void SaveAuthCredential(const std::wstring& key, const std::wstring& user,
                        const std::wstring& password);

// Registers scheme (display name) for the program path; values written
// only when missing or different. Errors are logged.
void UpdateClientProtocol(const std::wstring& scheme, const std::wstring& displayName,
                          const std::wstring& programPath);
