// Main: the product layer of VelSetup: its settings class TVelSetupSettings
// (names, folders and addresses of the product), its application class
// TVelSetupApp and its wizard TMainForm, which adds the product's HTTP
// service to the game wizard.
//
// Threads: main thread only (the settings' paths are also read by the
// installation worker, see SetupAppUtil).
#pragma once

#include <memory>
#include <string>

#include "setup/SetupAppUtil.h"
#include "setup/SetupGamesMainForm.h"

class TVelSetupSettings : public TGameSetupSettings {
 public:
  // The game layer's folder + "Amber Dominion (ver.5)\".
  std::wstring GetDefaultInstallDir() override;
  std::wstring GetClientName() override;
  // The product's https address; with [Main] DebugMode set in the setup ini,
  // [Main] DebugContentListUrl there when it is not empty (for tests).
  std::wstring GetContentListUrl() override;
  bool BigGetOption() override;
};

// The settings class handed to RunSetup.
std::unique_ptr<TSetupSettings> CreateVelSetupSettings();

// The product's application class: the application title is its name.
class TVelSetupApp : public TSetupApp {
 public:
  std::wstring GetAppTitle() override { return ClassName(); }                     // 25
  std::wstring ClassName() const override { return L"TVelSetupApp"; }
};

// The product's HTTP service comes first, so that it exists before the
// wizard that uses it and goes after it.
class TVelSetupHttpServiceHolder {
 protected:
  TVelSetupHttpService FHttpService;
};

// The product's wizard: the game wizard with the product's HTTP service.
// Made on the main thread while installer mode runs (it takes the setup's
// settings and the application's channel).
class TMainForm : private TVelSetupHttpServiceHolder, public TSetupGamesMainForm {
 public:
  TMainForm();
  THttpService& HttpService() { return FHttpService; }
};

// The application class name of installer mode.
extern const wchar_t* const VelSetupAppClassName;
// The application class handed to RunSetup: TVelSetupApp with TMainForm as
// its wizard.
const TSetupAppClass& VelSetupAppClass();
