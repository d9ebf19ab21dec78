/*
 * Checks how a text is found for a language and an id: from the table, by falling back to other
 * languages, from the cache, and with arguments formatted into it. The fixture installs a small
 * table of its own before each test and removes it afterwards. Because the table can be changed
 * while it is installed, a test can alter an entry and see from the answer whether the cache or
 * the table was used.
 */
#include "common/si18n.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/DebugUtil.h"
#include "tests/support/TestLog.h"

using testsupport::TCapturingDebug;

namespace {

constexpr uint32_t IdCount = 6;
// Ids of the test table.
constexpr TI18NTextId idAll = 0;        // every language has its own text
constexpr TI18NTextId idEnRu = 1;       // English and Russian only
constexpr TI18NTextId idRuOnly = 2;     // Russian only
constexpr TI18NTextId idNone = 3;       // no text anywhere
constexpr TI18NTextId idFormat = 4;     // "%s has %d%%" in English
constexpr TI18NTextId idEmptyDe = 5;    // German entry is "" (missing), English set

// A mutable table, so that tests can show the cache answering.
struct TTestTable {
  // One run of IdCount entries per language. The braces set all pointers to null, which stands for
  // a missing text, so the constructor fills in only the entries that exist.
  std::array<const wchar_t*, I18NLanguageCount * IdCount> Entries{};
  std::vector<std::wstring> Own;  // texts of the idAll row

  TTestTable() {
    // The table keeps pointers into these strings. Without the reserve, a growing vector would
    // move them, and the pointers taken earlier, above all into short strings stored in place,
    // would dangle.
    Own.reserve(I18NLanguageCount);
    for (int l = 0; l < I18NLanguageCount; ++l) {
      Own.push_back(std::wstring(L"all-") + I18NLanguageCodes[l]);
      At(idAll, l) = Own.back().c_str();
    }
    At(idEnRu, lEn) = L"english";
    At(idEnRu, lRu) = L"russian";
    At(idRuOnly, lRu) = L"only russian";
    At(idFormat, lEn) = L"%s has %d%%";
    At(idEmptyDe, lDe) = L"";
    At(idEmptyDe, lEn) = L"english 5";
  }
  const wchar_t*& At(TI18NTextId id, int language) {
    // Language number 2 and id 4 give 2 * 6 + 4 = 16. The result is a reference to the pointer, so
    // tests can replace an entry through it.
    return Entries[static_cast<size_t>(language) * IdCount + id];
  }
};

class si18nTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetI18NTextTable(FTable.Entries.data(), IdCount);
    SetI18NLanguage(lRu);
  }
  // The installed table points into FTable, so it is taken out before the fixture is destroyed.
  void TearDown() override { SetI18NTextTable(nullptr, 0); }

  TTestTable FTable;
};

}  // namespace

TEST_F(si18nTest, FallsBackToEnglishThenRussianThenTheCode) {
  for (int l = 0; l < I18NLanguageCount; ++l) {
    const auto language = static_cast<TI18NLanguage>(l);
    const std::wstring code = I18NLanguageCodes[l];
    SetI18NLanguage(language);
    EXPECT_EQ(SI18NText(idAll), L"all-" + code) << code;
    EXPECT_EQ(SI18NText(idEnRu), language == lRu ? L"russian" : L"english") << code;
    EXPECT_EQ(SI18NText(idRuOnly), L"only russian") << code;
    EXPECT_EQ(SI18NText(idNone), code + L"[3]") << code;
    EXPECT_EQ(SI18NText(idNone), code + L"[3]") << code << " (from the cache)";
    EXPECT_EQ(SI18NText(idEmptyDe), L"english 5") << code;
    EXPECT_EQ(SI18NFillText(idEnRu, language), SI18NText(idEnRu)) << code;
  }
  // The loop leaves the last language set, hence "vi", and 6 + 100 gives the 106 in brackets.
  EXPECT_EQ(SI18NText(IdCount + 100), L"vi[106]") << "ids past the table";
}

TEST_F(si18nTest, EachPairIsResolvedOnce) {
  SetI18NLanguage(lDe);
  EXPECT_EQ(SI18NText(idRuOnly), L"only russian");
  // German was already resolved to the Russian text, so this change stays hidden. French has not
  // been asked for yet, so its new entry is found at once.
  FTable.At(idRuOnly, lDe) = L"nur russisch";
  FTable.At(idRuOnly, lFr) = L"seulement russe";
  EXPECT_EQ(SI18NText(idRuOnly), L"only russian") << "the fallback result is cached";
  EXPECT_EQ(FormatI18NString(idRuOnly, lDe), L"only russian");
  EXPECT_EQ(FormatI18NString(idRuOnly, lFr), L"seulement russe") << "languages cache apart";
  EXPECT_EQ(SI18NFillText(idRuOnly, lDe), L"nur russisch") << "a fill resolves again";
  // The fill also stored its result, so the ordinary lookup now gives the new text.
  EXPECT_EQ(SI18NText(idRuOnly), L"nur russisch");
  // Installing the same table again is enough to empty the cache. The entry is cleared before the
  // next lookup, which therefore falls back to Russian again.
  SetI18NTextTable(FTable.Entries.data(), IdCount);
  FTable.At(idRuOnly, lDe) = nullptr;
  EXPECT_EQ(SI18NText(idRuOnly), L"only russian") << "a new table empties the cache";
}

TEST_F(si18nTest, FormatsWithArgumentsAndReportsMismatches) {
  SetI18NLanguage(lEn);
  EXPECT_EQ(SI18NFormat(idFormat, {L"Bob", 5}), L"Bob has 5%");
  // Without arguments the text is not formatted at all, so the doubled percent sign stays as it
  // is.
  EXPECT_EQ(SI18NFormat(idFormat), L"%s has %d%%") << "no arguments: unchanged";
  EXPECT_EQ(FormatI18NString(idFormat, lJa, {L"x", -1}), L"x has -1%") << "English fallback";

  TCapturingDebug log;
  EXPECT_EQ(FormatI18NString(idFormat, lDe, {L"Bob", L"five"}), L"Unable to format: [4]");
  EXPECT_EQ(SI18NFormat(idFormat, {L"Bob"}), L"Unable to format: [4]") << "too few";
  ASSERT_EQ(log.Lines.size(), 4u);
  EXPECT_EQ(log.Lines[0].rfind(L"Exception: SI18N: ", 0), 0u) << log.Lines[0];
  EXPECT_EQ(log.Lines[1], L"Error: SI18N: de:[4]");
  EXPECT_EQ(log.Lines[3], L"Error: SI18N: en:[4]");
}

TEST_F(si18nTest, LanguageStateAndRightToLeft) {
  EXPECT_EQ(SI18NLanguage(), lRu);
  EXPECT_FALSE(SI18NIsRightToLeft());
  SetI18NLanguage(lAr);
  EXPECT_EQ(SI18NLanguage(), lAr);
  EXPECT_TRUE(SI18NIsRightToLeft());
  SetI18NLanguage(lTh);
  EXPECT_FALSE(SI18NIsRightToLeft());
  EXPECT_EQ(SI18NText(idNone), L"th[3]");
}

TEST(si18n, ParsesLanguageCodes) {
  struct Row {
    const wchar_t* Text;
    bool Found;
    TI18NLanguage Language;  // lVi (the start value) when not found
  } rows[] = {
      {L"en", true, lEn},     {L"EN", true, lEn},     {L"en_US", true, lEn},
      {L"us", true, lEn},     {L"kr", true, lKo},     {L"ko_KR", true, lKo},
      {L"Ar", true, lAr},     {L"ru", true, lRu},     {L"tw", true, lTw},
      {L"pt_BR", false, lVi}, {L"zh_CN", false, lVi}, {L"", false, lVi},
      {L"_en", false, lVi},   {L"eng", false, lVi},   {L"en-US", false, lVi},
  };
  for (const Row& r : rows) {
    // No row expects lVi as a match, so finding it afterwards proves that a failed parse leaves
    // the variable untouched.
    TI18NLanguage language = lVi;
    EXPECT_EQ(ParseLanguageCode(r.Text, language), r.Found) << r.Text;
    EXPECT_EQ(language, r.Language) << r.Text;
  }
}
