// SelectLanguage: the client's interface language code, kept in the
// settings file ([Main] CurrentLanguage), and the switch to the game domain
// of a language the page asks for.
//
// Threads: main thread.
#pragma once

#include <cstdint>
#include <string>

enum TDomainChangeSource : uint8_t { dcsClient = 0, dcsPage = 1 };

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
