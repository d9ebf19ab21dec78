// Main: the product layer of VelSetup: its settings class TVelSetupSettings
// (names, folders and addresses of the product).
#pragma once

#include <memory>
#include <string>

#include "setup/SetupGamesMainForm.h"

class TVelSetupSettings : public TGameSetupSettings {
 public:
  // The game layer's folder + "Amber Dominion (ver.5)\".
  std::wstring GetDefaultInstallDir() override;
  std::wstring GetClientName() override;
  std::wstring GetContentListUrl() override;
  bool BigGetOption() override;
};

// The settings class handed to RunSetup.
std::unique_ptr<TSetupSettings> CreateVelSetupSettings();

// The application class name of installer mode.
extern const wchar_t* const VelSetupAppClassName;

