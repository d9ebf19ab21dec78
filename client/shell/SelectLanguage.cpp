/*
 * Maps language indexes to codes and keeps the current code both in memory and in the settings
 * file. A language change stores the code first, then asks the registered domains object for a
 * host to switch to. The options object is made on first use and, once freed, is made again by the
 * next request, reading the file anew.
 */
#include "client/shell/SelectLanguage.h"

#include <memory>

#include "client/shell/ClientIni.h"
#include "common/TextUtil.h"

namespace {

std::unique_ptr<TLanguageOptions> GLanguageOptions;
TLanguageDomains* GLanguageDomains = nullptr;

}  // namespace

std::wstring LanguageCode(uint8_t language) {
  static const wchar_t* const codes[] = {L"ru", L"en", L"de", L"es", L"fr", L"it",
                                         L"pl", L"tr", L"cn", L"ko", L"ja", L"ar",
                                         L"th", L"br", L"tw", L"id", L"vi"};
  // The bound must equal the table's length: 16 gives "vi", 17 gives an empty string.
  return language < 17 ? codes[language] : L"";
}

TLanguageOptions::TLanguageOptions()
    : FCurrentLanguage(ClientIni().ReadString(L"Main", L"CurrentLanguage", L"")) {}

void TLanguageOptions::SetCurrentLanguage(const std::wstring& code) {
  FCurrentLanguage = code;
  ClientIni().WriteStringDef(L"Main", L"CurrentLanguage", LowerCaseText(code), L"");
}

void TLanguageOptions::ApplyNewLanguage(uint8_t language, TDomainChangeSource source) {
  SetCurrentLanguage(LanguageCode(language));
  TLanguageDomains* domains = GLanguageDomains;
  // The code is already stored, so without a domains object only the domain switch is skipped.
  if (!domains) return;
  std::wstring host;
  if (domains->GetDomainForLanguage(language, host))
    domains->SwitchDomainByHost(host, source == dcsPage);
}

void SetLanguageDomains(TLanguageDomains* domains) { GLanguageDomains = domains; }

TLanguageOptions& GetLanguageOptions() {
  if (!GLanguageOptions) GLanguageOptions = std::make_unique<TLanguageOptions>();
  return *GLanguageOptions;
}

void FreeLanguageOptions() { GLanguageOptions.reset(); }
