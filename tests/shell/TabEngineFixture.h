// The shell's tabs over the engine stand-in's Chromium, for tests that load
// pages served by a python3 script on 127.0.0.1 (the configured game
// domain): a shown form with the tab list, the stand-in started with an
// external message pump, and one registered plug-in that records the
// page's texts and load ends. Main thread only. The test program itself
// must still register as the stand-in's watchdog sub-process
// (testsupport::RunAsEngineSubProcess at namespace scope).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/browser/CEFUtil.h"
#include "client/services/i18n.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/Common.h"
#include "client/shell/EnginesUtil.h"
#include "client/shell/PluginInstance.h"
#include "client/shell/TabListUtil.h"
#include "client/shell/VelMainFrm.h"
#include "platform/vcl/Forms.h"
#include "tests/browser/StandInEngine.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace shelltest {

// Hears the page's texts and load ends, as a plug-in of that class would.
class TRecordingPlugin : public TPluginInstance {
 public:
  explicit TRecordingPlugin(const std::wstring& className) : TPluginInstance(className) {}
  void PageMessage(const std::wstring& text) override {
    Heard.push_back(text);
    TPluginInstance::PageMessage(text);
  }
  void PageLoaded(const std::wstring& url) override { Loaded.push_back(url); }
  size_t LoadsOf(const std::wstring& url) const {
    return static_cast<size_t>(std::count(Loaded.begin(), Loaded.end(), url));
  }
  bool HasLoaded(const std::wstring& url) const { return LoadsOf(url) > 0; }
  std::vector<std::wstring> Heard;
  std::vector<std::wstring> Loaded;
};

// Keeps the answer of a numbered script request.
class TKeptAnswer : public TWaitJSEvent {
 public:
  explicit TKeptAnswer(std::wstring& result) : FResult(result) {}
  void Fire(TPluginInstance*, const std::wstring& result) override { FResult = result; }

 private:
  std::wstring& FResult;
};

class TabEngineFixture : public ::testing::Test {
 protected:
  // The page server's script (beside the test programs, or a path from
  // there), the recording plug-in's class and the form's size.
  TabEngineFixture(const wchar_t* serverScript, const wchar_t* pluginClass, int width, int height)
      : Server(serverScript), FPluginClass(pluginClass), FWidth(width), FHeight(height) {}

  void SetUp() override {
    static bool appReady = false;
    if (!appReady) {
      vcl::Application->Initialize();
      appReady = true;
    }
    ResetShellGlobals();
    ClientSeams().Text = [](int32_t id) { return I18NText(static_cast<TI18NTextId>(id)); };
    SetClientIniFileForTests(Folder.File(L"VelClient.ini"));
    Settings = std::make_unique<TVelAppSettings>();
    Settings->AddDomain(L"127.0.0.1", 1, 1, L"Local", L"L");
    Settings->SetCurrentDomain(Settings->GetDomain(0));
    auto plugin = std::make_unique<TRecordingPlugin>(FPluginClass);
    Plugin = plugin.get();
    Settings->AddPlugin(std::move(plugin));
    SetAppSettings(Settings.get());
    InitAppParams(Params);
    Params.EngineFolder = ceftest::StandInFolder();
    Params.ExternalMessagePump = true;
    ASSERT_TRUE(InitializeCef(Params, L"", L"", L"", L"", L"", 0, L"", 0));
    Form.reset(new vcl::TForm(nullptr));
    Form->SetBounds(20, 20, FWidth, FHeight);
    Pages = new TClientPageControl(Form.get());
    Pages->SetParent(Form.get());
    Pages->SetAlign(vcl::alClient);
    Form->Show();
    List = std::make_unique<TTabList>(Pages, TTabListFormEvents());
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const std::wstring& line : Log.Lines) printf("log: %ls\n", line.c_str());
      printf("requests: %s\n", RequestLog().c_str());
    }
    List.reset();
    Form.reset();
    Pump([] { return false; }, 300);
    ShutdownCef();
    FreeCefContainer(false);
    ResetShellGlobals();
    Settings.reset();
  }

  // Runs the application's and the engine's messages until done or the
  // time is up; answers whether it was done.
  bool Pump(const std::function<bool()>& done, int timeoutMs = 20000) {
    const DWORD start = GetTickCount();
    for (;;) {
      vcl::Application->ProcessMessages();
      DoCefMessageLoopWork();
      if (done()) return true;
      if (GetTickCount() - start > static_cast<DWORD>(timeoutMs)) return false;
      Sleep(2);
    }
  }
  std::wstring Page(const wchar_t* path, const wchar_t* host = L"127.0.0.1") const {
    return std::wstring(L"http://") + host + L":" + std::to_wstring(Server.Port()) + path;
  }
  std::string RequestLog() const { return testsupport::ReadFileBytes(Server.Folder().File(L"requests.log")); }

  testsupport::TTempFolder Folder;
  testsupport::TCapturingDebug Log;
  testsupport::TPythonServer Server;
  std::unique_ptr<TVelAppSettings> Settings;
  TRecordingPlugin* Plugin = nullptr;
  TAppParams Params;
  vcl::TComponentPtr<vcl::TForm> Form;
  TClientPageControl* Pages = nullptr;
  std::unique_ptr<TTabList> List;

 private:
  std::wstring FPluginClass;
  int FWidth;
  int FHeight;
};

}  // namespace shelltest
