// The client options dialog opened by its caller (ShowClientOptionsDialog)
// and driven by messages: it shows the stored options, OK writes only what
// differs from the defaults, Cancel writes nothing, and a changed proxy
// mode asks for a restart. A screenshot of the dialog is saved.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/services/i18n.h"
#include "client/shell/ClientOptionsFrm.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/Common.h"
#include "client/shell/Options.h"
#include "client/shell/VelMainFrm.h"
#include "platform/vcl/ExtCtrls.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/vcl/VclTestSupport.h"

using namespace vcl;

namespace {

class ClientOptionsFormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vcltest::EnsureApplication(); }
  void SetUp() override {
    shelltest::ResetShellGlobals();
    SetClientIniFileForTests(Folder.File(L"VelClient.ini"));
    Settings.Features = 0x2741FF;
    Settings.ProductTitle = L"Vel";
    SetAppSettings(&Settings);
    shelltest::UseEnglishTexts();
    OptionsHost().ShowMessageBox = [this](const std::wstring& text, const std::wstring& caption,
                                          unsigned flags) {
      Boxes.push_back(caption + L"|" + std::to_wstring(flags) + L"|" + text);
      return IDOK;
    };
  }
  void TearDown() override { shelltest::ResetShellGlobals(); }
  void WriteIni(const std::string& text) {
    FreeOptions();
    FreeClientIni();
    testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"), text);
  }
  std::string Ini() {
    ClientIni().FlushToFile();
    return testsupport::ReadFileBytes(Folder.File(L"VelClient.ini"));
  }

  // Opens the dialog through its caller; once its window is shown, act()
  // works on it. A guard ends a dialog that did not close.
  std::pair<bool, bool> Run(const std::function<void(TClientOptionsForm&)>& act) {
    TComponentPtr<vcl::TTimer> timer(new vcl::TTimer(nullptr));
    timer->SetInterval(50);
    int ticks = 0;
    bool acted = false;
    timer->SetOnTimer([&](::TObject*) {
      HWND window = FindWindowW(L"TClientOptionsForm", nullptr);
      auto* form = dynamic_cast<TClientOptionsForm*>(TWinControl::FindControl(window));
      if (++ticks > 200 && form) form->SetModalResult(mrAbort);
      if (acted || !form || !IsWindowVisible(window)) return;
      acted = true;
      act(*form);
    });
    return ShowClientOptionsDialog(nullptr);
  }
  static void Click(TWinControl* control) { SendMessageW(control->Handle(), BM_CLICK, 0, 0); }

  testsupport::TTempFolder Folder;
  TVelAppSettings Settings;
  std::vector<std::wstring> Boxes;
};

}  // namespace

TEST_F(ClientOptionsFormTest, ShowsTheStoredOptionsAndCancelWritesNothing) {
  const std::string stored =
      "[Main]\nCloseWindowMode=2\nAlwaysMinimizeToTray=1\nSkipNonSilentUpdate=1\n"
      "AntiBlockMode=1\n";
  WriteIni(stored);
  auto result = Run([&](TClientOptionsForm& form) {
    EXPECT_EQ(form.Caption(), L"Client options");
    EXPECT_TRUE(form.AlwaysMinimizeToTrayBox->Checked());
    EXPECT_TRUE(form.MinimizeToTrayNoIconBox->Checked());
    EXPECT_EQ(2, form.CloseWindowModeGroup->ItemIndex());
    EXPECT_TRUE(form.AutoHideTopPanelBox->Checked());
    EXPECT_TRUE(form.ShowStatusBarBox->Checked());
    EXPECT_FALSE(form.UpdateGameFilesBox->Checked());
    EXPECT_EQ(1, form.ProxyModeBox->ItemIndex());
    EXPECT_EQ(3, form.ProxyModeBox->Count());
    // OK and Cancel sit symmetrically about the middle.
    const int half = form.Width() / 2;
    EXPECT_EQ(half - form.OkButton->Width() - 10, form.OkButton->Left());
    EXPECT_EQ(half + 10, form.CancelButton->Left());
    EXPECT_TRUE(GetWindowLongW(form.Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    vcltest::SaveScreenshot("ClientOptionsForm", form.Handle());
    Click(form.AlwaysMinimizeToTrayBox);
    Click(form.ShowStatusBarBox);
    Click(form.CancelButton);
  });
  EXPECT_FALSE(result.first);
  EXPECT_FALSE(result.second);
  EXPECT_EQ(stored, Ini());
  EXPECT_TRUE(GetOptions().AlwaysMinimizeToTray);
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(ClientOptionsFormTest, OkWritesOnlyWhatDiffersAndTheSameProxyModeNeedsNoRestart) {
  WriteIni("[Main]\nAlwaysMinimizeToTray=1\n");
  auto result = Run([&](TClientOptionsForm& form) {
    Click(form.AlwaysMinimizeToTrayBox);   // back to the default
    Click(form.MinimizeToTrayNoIconBox);   // off
    Click(form.UpdateGameFilesBox);        // off: skip
    Click(form.CloseWindowModeGroup->Buttons(1));
    Click(form.OkButton);
  });
  EXPECT_TRUE(result.first);
  EXPECT_FALSE(result.second);
  EXPECT_EQ("[Main]\r\nCloseWindowMode=1\r\nMinimizeToTrayNoIcon=0\r\nSkipNonSilentUpdate=1\r\n",
            Ini());
  EXPECT_TRUE(Boxes.empty());
  // Nothing changed: OK leaves the file as it is.
  const std::string before = Ini();
  result = Run([&](TClientOptionsForm& form) { Click(form.OkButton); });
  EXPECT_TRUE(result.first);
  EXPECT_EQ(before, Ini());
}

TEST_F(ClientOptionsFormTest, ChangedProxyModeAsksForARestart) {
  struct Case {
    const char* ini;
    int item;
    bool message;
    const char* written;
  };
  const Case cases[] = {
      {"", 1, true, "AntiBlockMode=1"},
      {"", 2, true, "AntiBlockMode=2"},
      {"[Main]\nAntiBlockMode=2\n", 0, true, ""},  // automatic, the fix does not act
  };
  for (const Case& c : cases) {
    WriteIni(c.ini);
    Boxes.clear();
    auto result = Run([&](TClientOptionsForm& form) {
      form.ProxyModeBox->SetItemIndex(c.item);
      Click(form.OkButton);
    });
    EXPECT_TRUE(result.first) << c.ini;
    EXPECT_TRUE(result.second) << c.ini;
    ASSERT_EQ(c.message ? 1u : 0u, Boxes.size()) << c.ini;
    EXPECT_EQ(L"Vel|64|" + ClientText(ctRestartForNewSettings), Boxes[0]);
    // Saved at once, without a flush.
    const std::string file = testsupport::ReadFileBytes(Folder.File(L"VelClient.ini"));
    if (*c.written) {
      EXPECT_NE(std::string::npos, file.find(c.written)) << c.ini;
    } else {
      EXPECT_EQ(std::string::npos, file.find("AntiBlockMode")) << c.ini;
    }
  }
}

// Back to automatic while only the proxy reaches the servers: the fix
// announces its own restart, so the dialog adds no second message.
TEST_F(ClientOptionsFormTest, AutomaticModeLetsTheAccessFixAnnounceTheRestart) {
  WriteIni("[Main]\nAntiBlockMode=2\n");
  int restarts = 0;
  OptionsHost().Restart = [&] { ++restarts; };
  GetOptions().SetInetAccessProblemType(4);
  auto result = Run([&](TClientOptionsForm& form) {
    form.ProxyModeBox->SetItemIndex(0);
    Click(form.OkButton);
  });
  EXPECT_TRUE(result.first);
  EXPECT_TRUE(result.second);
  ASSERT_EQ(1u, Boxes.size());
  EXPECT_EQ(L"Vel|16|" + ClientText(ctServerProblemsRestart), Boxes[0]);
  EXPECT_EQ(1, restarts);
  EXPECT_TRUE(GetOptions().GetAntiBlock());
  EXPECT_EQ("[Main]\r\nAntiBlock=1\r\n", Ini());
}
