/*
 * Turns a semicolon-separated list of numbers into a set of bits and writes the set back as text,
 * sorted and without duplicates.
 */
#include "setup/CommonUtil.h"

#include <cwchar>

void TDebugModeClass::Parse(const std::wstring& text) {
  FFlags.reset();
  size_t start = 0;
  // An empty text, or one ending in a semicolon, yields a last empty part, after which start
  // passes the end and the loop stops. For "12;x;3;1000" only 12 and 3 are set, so Text returns
  // "3;12".
  while (start <= text.size()) {
    size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring part = text.substr(start, end - start);
    wchar_t* stop = nullptr;
    const long n = std::wcstol(part.c_str(), &stop, 10);
    const bool number = !part.empty() && stop && *stop == L'\0';
    if (number && n > 0 && n < 1000) FFlags.set(static_cast<size_t>(n));
    start = end + 1;
  }
  FTextValid = false;
  FAnySet = FFlags.any();
}

void TDebugModeClass::SetFlag(int32_t number, bool on) {
  if (number <= 0 || number >= 1000 || FFlags.test(static_cast<size_t>(number)) == on) return;
  FFlags.set(static_cast<size_t>(number), on);
  FTextValid = false;
  FAnySet = !Text().empty();
}

bool TDebugModeClass::Flag(int32_t number) const {
  return number > 0 && number < 1000 && FFlags.test(static_cast<size_t>(number));
}

const std::wstring& TDebugModeClass::Text() {
  if (!FTextValid) {
    FText.clear();
    for (size_t i = 1; i < FFlags.size(); ++i) {
      if (!FFlags.test(i)) continue;
      if (!FText.empty()) FText += L';';
      FText += std::to_wstring(i);
    }
    FTextValid = true;
  }
  return FText;
}
