// SelectLanguage: the client's interface language code, kept in the
// settings file ([Main] CurrentLanguage), and the switch to the game domain
// of a language the page asks for (through TLanguageDomains, which the
// settings object implements).
//
// Threads: main thread.
#pragma once

#include <cstdint>
#include <string>

enum TDomainChangeSource : uint8_t { dcsClient = 0, dcsPage = 1 };

// The game domains of the languages. The settings object implements it and
// is registered while it is the process's settings (SetAppSettings).
class TLanguageDomains {
 public:
  // The configured domain of a language index; false when none.
  virtual bool GetDomainForLanguage(int32_t language, std::wstring& host) = 0;
  virtual void SwitchDomainByHost(const std::wstring& host, bool fromPage) = 0;

 protected:
  ~TLanguageDomains() = default;
};
// The domains that ApplyNewLanguage switches (null: none).
void SetLanguageDomains(TLanguageDomains* domains);

class TLanguageOptions {
 public:
  // Reads [Main] CurrentLanguage.
  TLanguageOptions();

  const std::wstring& CurrentLanguage() const { return FCurrentLanguage; }
  // Keeps the code as given; stores it lower-cased at once.
  void SetCurrentLanguage(const std::wstring& code);
  // The code of the index becomes current; the settings' domain of that
  // language becomes the current domain when it is a configured one.
  void ApplyNewLanguage(uint8_t language, TDomainChangeSource source);

 private:
  std::wstring FCurrentLanguage;
};

// The code of a language index (0 "ru" .. 16 "vi"); empty when out of range.
std::wstring LanguageCode(uint8_t language);

// The single instance, made on first use.
TLanguageOptions& GetLanguageOptions();
void FreeLanguageOptions();
