// VelMainFrm: the product layer of VelClient: TVelAppSettings with the
// product's constants, feature mask, plug-ins, URL templates, content
// packages, script patches and tab titles. (The product's main form joins
// this unit with the main window.)
//
// Threads: main thread, as TAppSettings.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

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
  // Stays without a host: page language changes are off in this product.
  bool GetDomainForLanguage(int32_t, std::wstring&) override { return false; }
};
