/*
 * Checks the setup's text table directly and then through the lookup and format calls. The fixture
 * installs the texts and selects Russian, and each test switches the language as it needs. The
 * language is state shared by all lookups, so TearDown puts Russian back for whatever runs next.
 */
#include "setup/ui/SetupTexts.h"

#include <gtest/gtest.h>

#include <string>

#include "common/si18n.h"

namespace {

class SetupTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallSetupTexts();
    SetI18NLanguage(lRu);
  }
  void TearDown() override { SetI18NLanguage(lRu); }
};

}  // namespace

TEST_F(SetupTexts, EveryIdHasItsRussianTextAndEnglishBut3) {
  for (uint32_t id = 0; id < SetupTextIdCount; ++id) {
    // The table is flat, one row of SetupTextIdCount entries per language, so an entry sits at
    // language * SetupTextIdCount + id.
    const wchar_t* ru = SetupTextTable[lRu * SetupTextIdCount + id];
    const wchar_t* en = SetupTextTable[lEn * SetupTextIdCount + id];
    EXPECT_TRUE(ru && *ru) << id;
    // A null entry means the language has no such text. The fallback test below relies on id 3
    // having no English, so adding one breaks both tests.
    EXPECT_EQ(en != nullptr, id != 3) << id;
  }
}

TEST_F(SetupTexts, LookupFallsBackFromTheLanguageToEnglishToRussian) {
  struct {
    TI18NTextId Id;
    TI18NLanguage Language;
    std::wstring Expected;
    const char* Name;
  } cases[] = {
      {0, lRu, L"Установка - Amber Dominion v.5", "the setup's own row"},
      {22, lRu, L"Выбор каталога для сохранения отчета", "Russian 22"},
      {0, lEn, L"Installing AD v.5", "English row"},
      {3, lEn, L"Приложение не поддерживает данную версию Windows (%s). Требуется Windows 7, или выше.",
       "no English 3: Russian"},
      {3, lDe, L"Приложение не поддерживает данную версию Windows (%s). Требуется Windows 7, или выше.",
       "no German, no English: Russian"},
      {49, lDe, L"Close", "no German: English"},
      {120, lRu, L"ru[120]", "outside the table: the code form"},
  };
  for (const auto& c : cases) {
    SetI18NLanguage(c.Language);
    EXPECT_EQ(SI18NText(c.Id), c.Expected) << c.Name;
  }
}

TEST_F(SetupTexts, TextsKeepTheirMarkupAndPlaceholders) {
  // Still in Russian from SetUp; the arguments fill the placeholders in order.
  EXPECT_EQ(SI18NFormat(32, {L"1", L"3", L"a.7z"}), L"Распаковка игрового контента: (1/3): a.7z");
  SetI18NLanguage(lEn);
  EXPECT_EQ(SI18NText(16),
            L"An error occurred while installing Unity.\r\nContinue with the installation anyway?");
  EXPECT_EQ(SI18NText(105),
            L"A folder name cannot contain any of these characters: \\ / : * ? \" < > |");
  EXPECT_EQ(SI18NText(29), L"Change\u2026");
  EXPECT_EQ(SI18NFormat(7, {L"C:", L"5 MB"}),
            L"Not possible to run program due to insufficient space on disc C:. You need 5 MB of free space.");
}
