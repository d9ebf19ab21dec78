// si18n: the translated-text lookup of both programs.
//
// Each program carries one constant text table (17 rows of N texts, one row
// per language in TI18NLanguage order; the text of id i in language l is
// entry l * N + i; a missing translation is a null or empty entry) and hands
// it over with SetI18NTextTable at start. A lookup of (id, language) tries
// the language's row, then English, then Russian, and finally answers the
// language code followed by "[" id "]" (for example "de[17]"); every result
// is cached per language and id, so each pair is resolved once.
// The unit also holds the current language (lRu at start) and the
// right-to-left flag (false at start) read by layouts.
//
// Threads: main thread only; no locks. The table must stay valid while it is
// set; the cache is the unit's own and is freed at program end.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/FormatUtil.h"

enum TI18NLanguage : uint8_t {
  lRu = 0,
  lEn = 1,
  lDe = 2,
  lEs = 3,
  lFr = 4,
  lIt = 5,
  lPl = 6,
  lTr = 7,
  lCn = 8,
  lKo = 9,
  lJa = 10,
  lAr = 11,
  lTh = 12,
  lBr = 13,
  lTw = 14,
  lId = 15,
  lVi = 16,
};
constexpr int I18NLanguageCount = 17;

// "ru", "en", "de", ... in TI18NLanguage order.
extern const std::array<const wchar_t*, I18NLanguageCount> I18NLanguageCodes;

// Text ids: 8 bits in the setup's table, 16 bits in the client's.
using TI18NTextId = uint16_t;

// Sets the program's table of I18NLanguageCount * idCount entries (not
// owned; null for none) and empties the cache.
void SetI18NTextTable(const wchar_t* const* table, uint32_t idCount);

// The text of the id in the current language (cached).
std::wstring SI18NText(TI18NTextId id);
// Resolves the id for the language by the fallback order and caches the
// result. An id outside the table resolves to the code form and is not
// cached.
std::wstring SI18NFillText(TI18NTextId id, TI18NLanguage language);
// FormatI18NString with the current language.
std::wstring SI18NFormat(TI18NTextId id, std::initializer_list<TFormatArg> args = {});
// The text of the id for the language, formatted with the arguments
// ("%s", "%d", "%%"); without arguments the text comes back unchanged, "%"
// signs included. A text that does not fit its arguments gives
// "Unable to format: [" id "]" and two log lines tagged "SI18N:" (the
// exception and "<code>:[<id>]"); exceptions outside the library's
// Exception family pass to the caller.
std::wstring FormatI18NString(TI18NTextId id, TI18NLanguage language,
                              std::initializer_list<TFormatArg> args = {});

TI18NLanguage SI18NLanguage();
bool SI18NIsRightToLeft();
// Sets the current language; right-to-left exactly for lAr.
void SetI18NLanguage(TI18NLanguage language);
// Lower-cases the text, cuts it at its first "_" and looks the rest up among
// the codes; "us" gives lEn and "kr" gives lKo. False (language untouched)
// when nothing matches: "en_US" gives lEn, "pt_BR" and "zh_CN" give nothing.
bool ParseLanguageCode(const std::wstring& text, TI18NLanguage& language);
