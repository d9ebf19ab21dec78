/*
 * Resolves text ids to display strings from a flat table the program supplies and keeps the
 * results in a cache of the same shape. Plain and formatted lookups both go through CachedText,
 * which calls SI18NFillText for a slot that is still empty. Everything shares one state object, so
 * SetI18NTextTable has to run first; until then a lookup yields only the code form. Switching the
 * language keeps the cache, because each language has its own slots.
 */
#include "common/si18n.h"

#include <vector>

#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/TextUtil.h"

const std::array<const wchar_t*, I18NLanguageCount> I18NLanguageCodes = {
    L"ru", L"en", L"de", L"es", L"fr", L"it", L"pl", L"tr", L"cn",
    L"ko", L"ja", L"ar", L"th", L"br", L"tw", L"id", L"vi"};

namespace {

const wchar_t* const LogTag = L"SI18N:";

// Main-thread state of the unit.
struct TI18NState {
  const wchar_t* const* Table = nullptr;
  uint32_t IdCount = 0;
  // Resolved texts, same indexing as the table; empty = not resolved yet
  // (a resolved text is never empty).
  std::vector<std::wstring> Cache;
  TI18NLanguage Language = lRu;
  bool RightToLeft = false;
};

// Built on the first call, so a static initializer in another unit can already use it.
TI18NState& State() {
  static TI18NState state;
  return state;
}

// With 100 ids, id 17 in lDe (2) is entry 2 * 100 + 17 = 217. Callers check the id first: id 100
// would give 300, the first entry of lEs.
size_t EntryIndex(TI18NTextId id, TI18NLanguage language) {
  return static_cast<size_t>(language) * State().IdCount + id;
}

// The table's text, or null when missing.
const wchar_t* TableEntry(TI18NTextId id, TI18NLanguage language) {
  const TI18NState& state = State();
  if (!state.Table || id >= state.IdCount) return nullptr;
  const wchar_t* text = state.Table[EntryIndex(id, language)];
  // An empty entry counts as missing, which keeps the fallback going and ensures that no resolved
  // text is empty.
  return text && *text ? text : nullptr;
}

// Indexes the code array unchecked, so the language must already be valid.
std::wstring CodeForm(TI18NTextId id, TI18NLanguage language) {
  return std::wstring(I18NLanguageCodes[language]) + L"[" + std::to_wstring(id) + L"]";
}

bool ValidLanguage(TI18NLanguage language) {
  return static_cast<int>(language) < I18NLanguageCount;
}

}  // namespace

void SetI18NTextTable(const wchar_t* const* table, uint32_t idCount) {
  TI18NState& state = State();
  state.Table = table;
  // A null table forces the count to 0, so the id checks reject every id and the cache gets no
  // slots.
  state.IdCount = table ? idCount : 0;
  state.Cache.assign(static_cast<size_t>(I18NLanguageCount) * state.IdCount, std::wstring());
}

std::wstring SI18NFillText(TI18NTextId id, TI18NLanguage language) {
  if (!ValidLanguage(language)) language = lRu;
  const wchar_t* text = TableEntry(id, language);
  if (!text) text = TableEntry(id, lEn);
  if (!text) text = TableEntry(id, lRu);
  std::wstring result = text ? std::wstring(text) : CodeForm(id, language);
  TI18NState& state = State();
  // Stored under the requested language even when the text came from a fallback row: an English
  // text standing in for a German one fills the German slot, and the next lookup skips the chain.
  if (id < state.IdCount) state.Cache[EntryIndex(id, language)] = result;
  return result;
}

namespace {

std::wstring CachedText(TI18NTextId id, TI18NLanguage language) {
  TI18NState& state = State();
  if (ValidLanguage(language) && id < state.IdCount) {
    const std::wstring& cached = state.Cache[EntryIndex(id, language)];
    if (!cached.empty()) return cached;
  }
  return SI18NFillText(id, language);
}

}  // namespace

std::wstring SI18NText(TI18NTextId id) { return CachedText(id, State().Language); }

std::wstring FormatI18NString(TI18NTextId id, TI18NLanguage language,
                              std::initializer_list<TFormatArg> args) {
  std::wstring text = CachedText(id, language);
  if (args.size() == 0) return text;
  try {
    return FormatText(text, args);
  } catch (const Exception& e) {
    GlobalDebug().Exception(&e, LogTag);
    // SI18NFillText corrects only its own copy of an invalid language, so it is checked again here
    // before indexing.
    const wchar_t* code = I18NLanguageCodes[ValidLanguage(language) ? language : lRu];
    GlobalDebug().Error(std::wstring(code) + L":[" + std::to_wstring(id) + L"]", LogTag);
    return L"Unable to format: [" + std::to_wstring(id) + L"]";
  }
}

std::wstring SI18NFormat(TI18NTextId id, std::initializer_list<TFormatArg> args) {
  return FormatI18NString(id, State().Language, args);
}

TI18NLanguage SI18NLanguage() { return State().Language; }

bool SI18NIsRightToLeft() { return State().RightToLeft; }

void SetI18NLanguage(TI18NLanguage language) {
  if (!ValidLanguage(language)) return;
  State().Language = language;
  // Updated together with the language, so the flag always matches it.
  State().RightToLeft = language == lAr;
}

bool ParseLanguageCode(const std::wstring& text, TI18NLanguage& language) {
  std::wstring code = LowerCaseText(text);
  size_t underscore = code.find(L'_');
  if (underscore != std::wstring::npos) code.resize(underscore);
  for (int i = 0; i < I18NLanguageCount; ++i)
    if (code == I18NLanguageCodes[i]) {
      language = static_cast<TI18NLanguage>(i);
      return true;
    }
  // Country-style aliases, tried only after the table has no match.
  if (code == L"us") {
    language = lEn;
    return true;
  }
  if (code == L"kr") {
    language = lKo;
    return true;
  }
  return false;
}
