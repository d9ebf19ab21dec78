#include "setup/Main.h"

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
