// VelMainFrm: the product layer of VelClient: TVelAppSettings with the
// product's constants, feature mask, plug-ins, URL templates, content
// packages, script patches and tab titles, and TVelClientForm, the
// product's main window (window class "TVelClientForm", which the setup and
// a later start look for): its top panel, the server menu, the
// authorization check, the chat panel resize and the food button's hint.
//
// Threads: main thread, as TAppSettings.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/shell/BaseClientFrm.h"
#include "client/shell/Common.h"

constexpr uint32_t VelFeatures = 0x2741FF;

// The product's tool plug-ins in registration order; a plug-in whose unit
// is not linked in has no factory and is not registered.
struct TPluginClassEntry {
  const wchar_t* ClassName;
  std::function<std::unique_ptr<TObject>()> Create;
};
std::vector<TPluginClassEntry>& VelPluginClasses();

class TVelAppSettings : public TAppSettings {
 public:
  void InitProduct() override;
  void FillUrlTemplates() override;
  void FillCachePackages() override;
  bool DefaultFakeMediaDevice() override { return true; }
  bool DefaultFakeMediaUi() override { return true; }
  TProtocolDesc GetProtocolDesc() override { return {L"vel", L"Vel"}; }
  std::wstring GetWindowClassName() override { return L"VelClientInterprocess"; }
  std::wstring GetLoginFieldName(int32_t kind) override;
  std::wstring GetProjectName() override { return L"Velclient"; }
  std::wstring GetUpdateUrl() override;
  uint8_t GetLoginState(const std::wstring& url) override;
  void GetPageTitle(TGamePageKind kind, std::wstring& caption, std::wstring& hint) override;
  std::wstring GetItemImageFolder() override { return ExeFolder + L"pub1\\images\\data\\artifacts\\"; }
  bool DecodeChatEntities() override { return false; }
  std::wstring GetDataFolderSuffix() override { return L"3"; }
  bool IsPaymentWaitPage(const std::wstring& url) override;
  bool SkipCachePackage(const std::wstring& key) override { return key == L"InfoFileList"; }
  std::wstring GetSettingsXmlUrl() override;
  TFormFactory GetAboutFormClass() override;
  std::wstring GetSiteShortName() override { return L"harbor"; }
  std::wstring GetComplectStoreName() override { return L"VelClothes"; }
  // Stays without a host: page language changes are off in this product.
  bool GetDomainForLanguage(int32_t, std::wstring&) override { return false; }
};

class TVelClientForm : public TClientForm {
 public:
  explicit TVelClientForm(vcl::TComponent* owner);

  void CheckAuthorization() override;
  void ResizeChatPanel(int32_t height) override;
  std::wstring GetFoodButtonHint() override;
  // The domain choice dialog; OK switches to the chosen domain, reloads the
  // start page and runs the content update.
  void SelectServer();

  vcl::TMenuItem* ServerMenuItem = nullptr;

 protected:
  void DoCreate() override;

 private:
  void BuildTopPanel();
  bool FCheckingAuthorization = false;
};

// Creates the main window, shows it, runs the message loop until it closes
// and frees it (the start-up's main-window step).
void RunVelMainForm();
// Fills the start-up's main-window seams with RunVelMainForm.
void WireVelMainForm();
