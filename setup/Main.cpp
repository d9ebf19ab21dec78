#include "setup/Main.h"

#include <array>

#include "common/si18n.h"

namespace {

constexpr uint32_t StartTextCount = 5;

// Rows in language order (Russian, English, ...); only these two are set.
std::array<const wchar_t*, I18NLanguageCount * StartTextCount> MakeStartTexts() {
  std::array<const wchar_t*, I18NLanguageCount * StartTextCount> table{};
  const wchar_t* const russian[StartTextCount] = {
      L"Установка - Amber Dominion v.5",
      L"Amber Dominion v.5",
      L"Amber Dominion v.5.0.%s",
      L"Приложение не поддерживает данную версию Windows (%s). Требуется Windows 7, или выше.",
      L"Невозможно запустить приложение, т.к. не удалось загрузить компонент \"%s\". "
      L"Скачайте дистрибутив и переустановите программу"};
  const wchar_t* const english[StartTextCount] = {
      L"Installing AD v.5", L"AD v.5", L"AD v.5.0.%s", nullptr,
      L"Unable to start application because \"%s\" component failed to load Download "
      L"installation files and reinstall program"};
  for (uint32_t id = 0; id < StartTextCount; ++id) {
    table[lRu * StartTextCount + id] = russian[id];
    table[lEn * StartTextCount + id] = english[id];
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
