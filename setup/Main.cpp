#include "setup/Main.h"

#include "common/Exceptions.h"
#include "common/IniUtil.h"
#include "setup/ui/sformwindow.h"

const wchar_t* const VelSetupAppClassName = L"TVelSetupApp";

namespace {

// The wizard's skin: SetupForm.
constexpr TSkinId SetupFormSkin = 56;

TGameSetupSettings& GameSettings() {
  auto* settings = dynamic_cast<TGameSetupSettings*>(SetupSettings());
  if (!settings) throw Exception(L"The setup has no game settings");
  return *settings;
}

std::unique_ptr<TSetupApp> CreateVelSetupApp() { return std::make_unique<TVelSetupApp>(); }

// The wizard as a window of the framework, on the setup form's skin.
IApplicationForm* CreateVelSetupMainForm() {
  return CreateForm<TMainForm>(SetupFormSkin, nullptr);
}

}  // namespace

std::wstring TVelSetupSettings::GetDefaultInstallDir() {
  return TGameSetupSettings::GetDefaultInstallDir() + L"Amber Dominion (ver.5)\\";
}

std::wstring TVelSetupSettings::GetClientName() { return L"Velclient"; }

std::wstring TVelSetupSettings::GetContentListUrl() {
  // Tests point the content phase at a local server; the key counts only in
  // debug mode, so a stray key in a user's ini changes nothing.
  if (TUnicodeIniFile* ini = SetupIni(); ini && ini->ReadBool(L"Main", L"DebugMode", false)) {
    std::wstring url = ini->ReadString(L"Main", L"DebugContentListUrl", L"");
    if (!url.empty()) return url;
  }
  return L"https://static.velgame.example/chrome3/game_content.json";
}

bool TVelSetupSettings::BigGetOption() { return false; }

std::unique_ptr<TSetupSettings> CreateVelSetupSettings() {
  return std::make_unique<TVelSetupSettings>();
}

TMainForm::TMainForm()
    : TSetupGamesMainForm(GameSettings(), SetupApp() ? SetupApp()->Channel : GetSetupChannel(),
                          FHttpService) {}

const TSetupAppClass& VelSetupAppClass() {
  static const TSetupAppClass appClass{VelSetupAppClassName, CreateVelSetupApp,
                                       CreateVelSetupMainForm};
  return appClass;
}
