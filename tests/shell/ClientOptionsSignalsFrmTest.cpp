// The alerts dialog opened as its menu item does (no owner, modal) and
// driven by messages: the boxes show the signal getters, OK writes only
// what differs from the defaults, Cancel writes nothing, and a group whose
// feature bit is clear is hidden, closes its gap and keeps its keys.
// Screenshots of the full and the reduced dialog are saved.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/services/i18n.h"
#include "client/shell/ClientOptionsSignalsFrm.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/Common.h"
#include "client/shell/Options.h"
#include "client/shell/VelMainFrm.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/vcl/VclTestSupport.h"

using namespace vcl;

namespace {

class SignalsFormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vcltest::EnsureApplication(); }
  void SetUp() override {
    shelltest::ResetShellGlobals();
    SetClientIniFileForTests(Folder.File(L"VelClient.ini"));
    Settings.Features = 0x2741FF;
    SetAppSettings(&Settings);
    shelltest::UseEnglishTexts();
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
  // Shows the dialog modally; act() runs once its window is visible.
  TModalResult Run(const std::function<void(TClientOptionsSignalsForm&)>& act) {
    TComponentPtr<TClientOptionsSignalsForm> form(new TClientOptionsSignalsForm(nullptr));
    TComponentPtr<vcl::TTimer> timer(new vcl::TTimer(nullptr));
    timer->SetInterval(50);
    int ticks = 0;
    bool acted = false;
    timer->SetOnTimer([&](::TObject*) {
      if (++ticks > 200) form->SetModalResult(mrAbort);
      if (acted || !IsWindowVisible(form->Handle())) return;
      acted = true;
      act(*form);
    });
    return form->ShowModal();
  }
  static void Click(TWinControl* control) { SendMessageW(control->Handle(), BM_CLICK, 0, 0); }
  static TCheckBox* Box(TClientOptionsSignalsForm& form, size_t group, size_t box) {
    return form.Groups[group].Boxes[box].Box;
  }

  testsupport::TTempFolder Folder;
  TVelAppSettings Settings;
};

}  // namespace

TEST_F(SignalsFormTest, OkWritesWhatDiffersAndCancelNothing) {
  const std::string stored = "[Main]\nBeepOnFight=0\nTrayHintOnMessage=0\n";
  WriteIni(stored);
  TModalResult result = Run([&](TClientOptionsSignalsForm& form) {
    EXPECT_EQ(L"Alerts settings", form.Caption());
    ASSERT_EQ(6u, form.Groups.size());
    EXPECT_FALSE(Box(form, 0, 0)->Checked());
    EXPECT_TRUE(Box(form, 0, 1)->Checked());
    EXPECT_EQ(L"Sound on personal message", Box(form, 5, 0)->Caption());
    EXPECT_FALSE(Box(form, 5, 2)->Checked());
    EXPECT_TRUE(GetWindowLongW(form.Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    vcltest::SaveScreenshot("ClientOptionsSignalsForm", form.Handle());
    Click(Box(form, 0, 0));
    Click(Box(form, 4, 1));
    Click(form.CancelButton);
  });
  EXPECT_EQ(mrCancel, result);
  EXPECT_EQ(stored, Ini());

  result = Run([&](TClientOptionsSignalsForm& form) {
    Click(Box(form, 0, 0));  // back to the default
    Click(Box(form, 4, 1));  // mail blink off
    Click(form.OkButton);
  });
  EXPECT_EQ(mrOk, result);
  EXPECT_EQ("[Main]\r\nTrayHintOnMessage=0\r\nBlinkMailGet=0\r\n", Ini());
}

TEST_F(SignalsFormTest, GroupWithoutItsFeatureIsHiddenAndKeepsItsKeys) {
  WriteIni("[Main]\nBlinkMailGet=0\n");
  int fullMessageTop = 0;
  int fullHeight = 0;
  Run([&](TClientOptionsSignalsForm& form) {
    fullMessageTop = Box(form, 5, 0)->Top();
    fullHeight = form.SignalsBox->Height();
    Click(form.CancelButton);
  });
  Settings.Features = 0x2741FF & ~static_cast<uint32_t>(cfMailSignals);
  TModalResult result = Run([&](TClientOptionsSignalsForm& form) {
    EXPECT_FALSE(Box(form, 4, 0)->Visible());
    EXPECT_FALSE(Box(form, 4, 1)->Visible());
    EXPECT_TRUE(Box(form, 5, 0)->Visible());
    EXPECT_EQ(fullMessageTop - 50, Box(form, 5, 0)->Top());
    EXPECT_EQ(fullHeight - 50, form.SignalsBox->Height());
    vcltest::SaveScreenshot("ClientOptionsSignalsFormNoMail", form.Handle());
    Click(Box(form, 0, 1));
    Click(form.OkButton);
  });
  EXPECT_EQ(mrOk, result);
  EXPECT_EQ("[Main]\r\nBlinkMailGet=0\r\nBlinkTaskBar=0\r\n", Ini());

  // Without any signal feature the group box itself is hidden.
  Settings.Features = 0;
  Run([&](TClientOptionsSignalsForm& form) {
    EXPECT_FALSE(form.SignalsBox->Visible());
    Click(form.OkButton);
  });
  EXPECT_EQ("[Main]\r\nBlinkMailGet=0\r\nBlinkTaskBar=0\r\n", Ini());
}
