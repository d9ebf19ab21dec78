#include "client/services/i18n.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct TFixedText {
  TI18NTextId Id;
  const wchar_t* English;
};

// The rows of the client services with their English wording.
const TFixedText ServiceTexts[] = {
    {12, L"Information"},
    {13, L"Error"},
    {15, L"OK"},
    {16, L"Cancel"},
    {136, L"new files list received"},
    {137, L"User cancel the update"},
    {138, L"Checking for newer version"},
    {139, L"none"},
    {140, L"error: unable to download"},
    {141, L"Loading"},
    {143, L"success"},
    {145, L"error! Component will not be updated."},
    {148, L"Checking for updates..."},
    {276, L"Logs were sent successfully"},
    {277, L"Some logs were not sent"},
    {282, L"Confirmation"},
    {283, L"You have reported a client bug to the administration of the Game.\r\n"
          L"To investigate the problem we need to get some technical\r\n"
          L"information from your system. Do you want to proceed?"},
    {336, L"Restore"},
    {338, L"Enter your nickname"},
    {339, L"Web page Url with the description of your problem"},
    {340, L"Your personal data"},
    {420, L"Deleted: "},
    {427, L"Application update"},
    {429, L"Checking for newer version"},
    {430, L"Update package loading"},
    {468, L"Unity version verification"},
    {469, L"Unity package verification"},
    {470, L"Success"},
    {472, L"Failed"},
    {475, L"Installing Unity"},
    {492, L"Message from the Game admin"},
    {509, L"Program execution is impossible, since it does not have write permission in its "
          L"own directory."},
    {513, L"Creating descriptions"},
    {514, L"Creating list of processes"},
    {515, L"Creating list of services"},
    {516, L"Compressing cached requests log"},
    {517, L"Compressing processed requests log"},
    {518, L"Compressing settings"},
    {519, L"Compressing client logs"},
    {520, L"Compressing Unity logs"},
    {521, L"Saving logs"},
    {522, L"Sending logs"},
    {682, L"Close update window"},
    {683, L"Minimize to tray (Win+C)"},
    {684, L"Minimize to\r\ntray (Win+C)"},
    // A few rows of the shell and the tools whose blanks and quotes matter.
    {52, L"String \"%s\" not found"},
    {179, L"\"Location\" reply:"},
    {201, L"Flood settings changed. Active messages:: "},
    {535, L" Amber Dominion"},
    {612, L" d. "},
};

// "%s", "%d" and "%%" of a text, in order.
std::vector<std::wstring> Placeholders(const std::wstring& text) {
  std::vector<std::wstring> found;
  for (size_t i = text.find(L'%'); i != std::wstring::npos && i + 1 < text.size();
       i = text.find(L'%', i + 2))
    found.push_back(text.substr(i, 2));
  return found;
}

size_t Count(const std::wstring& text, const std::wstring& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

const wchar_t* Entry(TI18NLanguage language, TI18NTextId id) {
  return ClientTextTable[static_cast<size_t>(language) * ClientTextIdCount + id];
}

class i18nTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallClientTexts();
    SetI18NLanguage(lEn);
  }
  void TearDown() override { SetI18NLanguage(lRu); }
};

}  // namespace

TEST_F(i18nTest, FixedRowsReadAsListed) {
  for (const TFixedText& t : ServiceTexts) EXPECT_EQ(I18NText(t.Id), t.English) << t.Id;
}

TEST_F(i18nTest, FallsBackToEnglishThenRussian) {
  SetI18NLanguage(lKo);
  EXPECT_EQ(I18NText(15), L"OK");
  EXPECT_EQ(I18NText(13), L"Error");
  SetI18NLanguage(lDe);
  EXPECT_EQ(I18NText(13), L"Fehler");
  EXPECT_EQ(I18NText(535), L" Amber Dominion") << "the game's name has no German row";
  SetI18NLanguage(lRu);
  EXPECT_EQ(I18NText(13), L"\x041E\x0448\x0438\x0431\x043A\x0430");  // Ошибка
  // 711 has only its Russian text: every language shows it.
  for (int l = 0; l < I18NLanguageCount; ++l) {
    SetI18NLanguage(static_cast<TI18NLanguage>(l));
    EXPECT_EQ(I18NText(711), L"\x041A\x0430\x043D\x0430\x043B \x0446\x0430\x0440\x0441\x0442\x0432\x0430")
        << I18NLanguageCodes[l];  // Канал царства
  }
}

TEST_F(i18nTest, TableShape) {
  int filled[I18NLanguageCount] = {};
  for (int l = 0; l < I18NLanguageCount; ++l)
    for (TI18NTextId id = 0; id < ClientTextIdCount; ++id)
      if (Entry(static_cast<TI18NLanguage>(l), id)) ++filled[l];
  EXPECT_EQ(filled[lRu], 729) << "Russian is complete";
  EXPECT_EQ(filled[lEn], 715);
  // How many ids each language fills, beside the figures of the table this
  // one follows (of 729 ids; ours has 715 with an English text, and the
  // translations leave out the texts that read as the English one).
  const int original[I18NLanguageCount] = {729, 715, 691, 689, 691, 690, 680, 691, 380};
  for (int l = 0; l < I18NLanguageCount; ++l) {
    std::printf("%ls: %d texts (the original table: %d)\n", I18NLanguageCodes[l], filled[l], original[l]);
    if (l > lEn) {
      EXPECT_NEAR(filled[l], original[l], 25) << I18NLanguageCodes[l];
    }
  }
  for (TI18NTextId id = 0; id < ClientTextIdCount; ++id) {
    const wchar_t* ru = Entry(lRu, id);
    ASSERT_NE(ru, nullptr) << id;
    EXPECT_NE(*ru, L'\0') << id;
    // Every translation of a text takes the same arguments in the same
    // order, and breaks its lines as often (the reference is the English
    // text, the Russian one where there is none).
    const std::wstring reference = Entry(lEn, id) ? Entry(lEn, id) : ru;
    for (int l = 0; l < I18NLanguageCount; ++l) {
      const wchar_t* text = Entry(static_cast<TI18NLanguage>(l), id);
      if (!text) continue;
      EXPECT_NE(*text, L'\0') << I18NLanguageCodes[l] << " " << id;
      EXPECT_EQ(Placeholders(text), Placeholders(reference)) << I18NLanguageCodes[l] << " " << id;
      EXPECT_EQ(Count(text, L"\r\n"), Count(reference, L"\r\n")) << I18NLanguageCodes[l] << " " << id;
    }
  }
  // Identical texts are stored once.
  EXPECT_EQ(Entry(lEn, 138), Entry(lEn, 429));
}

TEST_F(i18nTest, FormatsWithArguments) {
  EXPECT_EQ(I18NFormat(52, {L"abc"}), L"String \"abc\" not found");
  EXPECT_EQ(I18NFormat(426, {L"Vel"}), L"Are you sure you want to uninstall Vel application?");
  SetI18NLanguage(lRu);
  EXPECT_EQ(I18NFormat(52, {L"abc"}),
            L"\x0421\x0442\x0440\x043E\x043A\x0430 \"abc\" \x043D\x0435 "
            L"\x043D\x0430\x0439\x0434\x0435\x043D\x0430");  // Строка "abc" не найдена
}
