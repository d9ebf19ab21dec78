#include "setup/Main.h"

#include <array>

#include "common/si18n.h"

namespace {

// Ids 0..44 of the setup's texts; the ids not listed here come with the
// wizard's pages.
constexpr uint32_t StartTextCount = 45;

struct TSetupTextEntry {
  uint32_t Id;
  const wchar_t* Russian;
  const wchar_t* English;
};

const TSetupTextEntry SetupTextEntries[] = {
    {0, L"Установка - Amber Dominion v.5", L"Installing AD v.5"},
    {1, L"Amber Dominion v.5", L"AD v.5"},
    {2, L"Amber Dominion v.5.0.%s", L"AD v.5.0.%s"},
    {3, L"Приложение не поддерживает данную версию Windows (%s). Требуется Windows 7, или выше.",
     nullptr},
    {4,
     L"Невозможно запустить приложение, т.к. не удалось загрузить компонент \"%s\". "
     L"Скачайте дистрибутив и переустановите программу",
     L"Unable to start application because \"%s\" component failed to load Download "
     L"installation files and reinstall program"},
    {11, L"Ошибка открытия файла %s", L"Error opening file %s"},
    {12, L"Ошибка при распаковке файла %s", L"Error unpacking file %s"},
    {17, L"Произошла ошибка в процессе копирования файлов.\r\nУстановка невозможна.",
     L"An error occurred while copying files.\r\nInstallation is not possible."},
    {32, L"Распаковка игрового контента: (%0:s/%1:s): %2:s",
     L"Extracting the game content: (%0:s/%1:s): %2:s"},
    {43, L"Загрузка игрового контента (%0:s/%1:s): %2:s",
     L"Downloading the game content (%0:s/%1:s): %2:s"},
    {44, L"Загрузка игрового контента: %s", L"Downloading the game content: %s"},
};

// Rows in language order (Russian, English, ...); only these two are set.
std::array<const wchar_t*, I18NLanguageCount * StartTextCount> MakeStartTexts() {
  std::array<const wchar_t*, I18NLanguageCount * StartTextCount> table{};
  for (const TSetupTextEntry& entry : SetupTextEntries) {
    table[lRu * StartTextCount + entry.Id] = entry.Russian;
    table[lEn * StartTextCount + entry.Id] = entry.English;
  }
  return table;
}

const auto StartTexts = MakeStartTexts();

}  // namespace

const wchar_t* const VelSetupAppClassName = L"TVelSetupApp";

std::wstring TVelSetupSettings::GetDefaultInstallDir() {
  return TGameSetupSettings::GetDefaultInstallDir() + L"Amber Dominion (ver.5)\\";
}

std::wstring TVelSetupSettings::GetClientName() { return L"Velclient"; }

std::wstring TVelSetupSettings::GetContentListUrl() {
  return L"https://static.velgame.example/chrome3/game_content.json";
}

bool TVelSetupSettings::BigGetOption() { return false; }

std::unique_ptr<TSetupSettings> CreateVelSetupSettings() {
  return std::make_unique<TVelSetupSettings>();
}

void InitSetupStartTexts() { SetI18NTextTable(StartTexts.data(), StartTextCount); }
