// The probe browser of the engine start: its credential answer from the
// stored credentials (never the same key twice in a row, nothing after a
// cancelled prompt), and the real probe with the stand-in engine: a hidden
// form with the browser control, the current domain's robots page asked for
// once, the wait ended by the load, and everything gone before the engine
// ends, with no Chromium left behind; without a browser it does not wait.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "client/shell/ClientSeams.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "client/shell/EngineStart.h"
#include "client/shell/FakeBrowser.h"
#include "client/shell/StoredCredentials.h"
#include "client/shell/UpdatePhase.h"
#include "client/shell/VelMainFrm.h"
#include "tests/browser/StandInEngine.h"
#include "tests/shell/SettingsFixture.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UnixShell.h"

namespace {

using ceftest::StandInFolder;

// The stand-in engine starts this program as its watchdog sub-process: that
// run ends here, before any test, with the engine's code.
const int SubProcessHook =
    testsupport::RunAsEngineSubProcess(GetProcessTypeSwitch() == L"watchdog", ceftest::StandInFolder());

using testsupport::ChromiumProcessesOf;

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The probe's steps are logged at level Debug.
class FakeBrowserTest : public shelltest::TSettingsTest {
 protected:
  void SetUp() override {
    Log.Verbose = true;
    TSettingsTest::SetUp();
  }

  std::string Lines() const {
    std::string text;
    for (const std::wstring& line : Log.Lines) {
      for (wchar_t c : line) text += c < 128 ? static_cast<char>(c) : '?';
      text += "\n";
    }
    return text;
  }
};

}  // namespace

TEST_F(FakeBrowserTest, CredentialAnswerNeverRepeatsAKeyInARow) {
  StoreAuthCredential(L"site.test_Game_basic", L"ann", L"secret");
  StoreAuthCredential(L"IsProxy", L"proxyuser", L"proxypass");
  TFakeBrowser browser(nullptr);
  struct Step {
    const char* name;
    bool isProxy;
    const wchar_t* host;
    bool cancelled;
    bool answered;
    const wchar_t* user;
  };
  const Step steps[] = {
      {"server, stored", false, L"site.test", false, true, L"ann"},
      {"same key again", false, L"site.test", false, false, nullptr},
      {"proxy (host ignored)", true, L"other.test", false, true, L"proxyuser"},
      {"server after another key", false, L"site.test", false, true, L"ann"},
      {"nothing stored", false, L"none.test", false, false, nullptr},
      {"proxy after a cancelled prompt", true, L"site.test", true, false, nullptr},
  };
  for (const Step& step : steps) {
    Settings->AuthCancelled = step.cancelled;
    std::wstring user, password;
    EXPECT_EQ(browser.PickCredentials(step.isProxy, step.host, L"Game", L"basic", user, password),
              step.answered)
        << step.name;
    if (step.user) {
      EXPECT_EQ(user, step.user) << step.name;
    }
  }
  EXPECT_EQ(TFakeBrowser::AuthKey(false, L"h", L"r", L"s"), L"h_r_s");
  EXPECT_EQ(TFakeBrowser::AuthKey(true, L"h", L"r", L"s"), L"IsProxy");
}

TEST_F(FakeBrowserTest, ProbeLoadsTheDomainsRobotsPageAndGoesBeforeTheEngine) {
  testsupport::TPythonServer server{L"page_server.py"};
  ASSERT_GT(server.Port(), 0);
  const std::wstring host = L"127.0.0.1:" + std::to_wstring(server.Port());
  Settings->CurrentDomain = Settings->AddDomain(host, 1, 1, L"Local", L"lo");

  TAppParams engine;
  InitAppParams(engine);
  engine.EngineFolder = StandInFolder();
  engine.ExternalMessagePump = true;
  ASSERT_TRUE(InitializeCef(engine, Folder.Path(), L"", L"", L"", L"", 99,
                            Folder.File(L"Chrome.log"), 0));
  CreateAppHandlers(&UpdatePhaseRunning, &ShowUpdateSplashAgain);
  AppHandlers()->StartPump();
  ResetApplicationTerminated();

  CreateProbeBrowser();
  TfakeBrowserForm* form = ProbeBrowserForm();
  TFakeBrowser* browser = ProbeBrowser();
  ASSERT_TRUE(form && browser);
  EXPECT_EQ(form->Name(), L"FakeBrowserForm");
  EXPECT_FALSE(form->Busy);
  EXPECT_EQ(browser->Name(), L"fakeWebBrowser");
  EXPECT_EQ(browser->Parent(), form);
  EXPECT_EQ(browser->Align(), vcl::alClient);
  EXPECT_FALSE(browser->DoubleBuffered());
  EXPECT_FALSE(IsWindowVisible(form->Handle())) << "the probe's form stays hidden";
  ASSERT_TRUE(browser->GetBrowser());
  EXPECT_TRUE(IsChild(browser->Handle(), browser->GetBrowser()->GetHost()->GetWindowHandle()));
  // The wait ended with the load of the page (a 404 here): the empty start
  // page of the browser loads nothing.
  EXPECT_EQ(browser->LoadCounter.load(), 1);
  EXPECT_TRUE(Log.Has(L"Probe page loaded: http://" + host + L"/robots.txt?")) << Lines();
  const std::string requests = testsupport::ReadFileBytes(server.Folder().File(L"requests.log"));
  EXPECT_EQ(CountOf(requests, "GET /robots.txt?"), 1) << requests;

  FreeProbeBrowser();
  EXPECT_EQ(ProbeBrowser(), nullptr);
  EXPECT_EQ(ProbeBrowserForm(), nullptr);
  FreeProbeBrowser();  // a second call does nothing

  FreeAppHandlers();
  ShutdownBrowserEngine();
  EXPECT_FALSE(CefContainerExists());
  EXPECT_FALSE(Log.Has(L"Chrome frozen process")) << "the engine's child ended on its own";
  EXPECT_EQ(ChromiumProcessesOf(GetCurrentProcessId()), "") << "no Chromium outlives the engine";
}

// Without a current domain the probe exists but loads nothing, and does not
// wait; the browser made with an empty URL reports no load end.
TEST_F(FakeBrowserTest, ProbeWithoutADomainLoadsNothing) {
  Settings->CurrentDomain = nullptr;
  TAppParams engine;
  InitAppParams(engine);
  engine.EngineFolder = StandInFolder();
  engine.ExternalMessagePump = true;
  ASSERT_TRUE(InitializeCef(engine, Folder.Path(), L"", L"", L"", L"", 99,
                            Folder.File(L"Chrome.log"), 0));
  CreateAppHandlers(&UpdatePhaseRunning, &ShowUpdateSplashAgain);
  AppHandlers()->StartPump();
  CreateProbeBrowser();
  ASSERT_TRUE(ProbeBrowser());
  EXPECT_TRUE(Log.Has(L"Probe browser created")) << Lines();
  EXPECT_FALSE(Log.Has(L"Probe page loaded")) << Lines();
  EXPECT_FALSE(Log.Has(L"Probe page not loaded")) << Lines();
  for (const DWORD began = GetTickCount(); GetTickCount() - began < 1000;)
    AppSettings()->HandleMessageOnce();
  EXPECT_EQ(ProbeBrowser()->LoadCounter.load(), 0);
  FreeProbeBrowser();
  FreeAppHandlers();
  ShutdownBrowserEngine();
  EXPECT_EQ(ChromiumProcessesOf(GetCurrentProcessId()), "");
}

// A browser the engine did not make (here: no engine at all) ends the probe
// at once instead of waiting out the bound; the start goes on and the probe
// is freed as usual.
TEST_F(FakeBrowserTest, ProbeWithoutABrowserDoesNotWait) {
  ASSERT_FALSE(CefContainerExists());
  Settings->CurrentDomain = Settings->AddDomain(L"127.0.0.1:1", 1, 1, L"Local", L"lo");
  const DWORD started = GetTickCount();
  CreateProbeBrowser();
  EXPECT_LT(GetTickCount() - started, ProbeLoadWaitMs / 2);
  EXPECT_TRUE(Log.Has(L"Error: Probe browser not created")) << Lines();
  EXPECT_FALSE(Log.Has(L"Probe page")) << Lines();
  EXPECT_TRUE(ProbeBrowser());
  FreeProbeBrowser();
  EXPECT_FALSE(ProbeBrowserForm());
}
