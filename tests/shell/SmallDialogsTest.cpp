// The small dialogs opened the way their callers open them and driven by
// messages: the chat panel heights, the domain choice and the credentials
// prompt. A screenshot of each is saved.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/services/i18n.h"
#include "client/shell/AuthCredentialsFrm.h"
#include "client/shell/ChatPanelHeightFrm.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/DownloadsFrm.h"
#include "client/shell/LocationPluginFrm.h"
#include "client/shell/LoginSettingsFrm.h"
#include "client/shell/Common.h"
#include "client/shell/SelectDomainFrm.h"
#include "client/shell/VelAboutFrm.h"
#include "client/shell/VelMainFrm.h"
#include "platform/vcl/ExtCtrls.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/vcl/VclTestSupport.h"

using namespace vcl;

namespace {

// Opens real dialog windows and works them with window messages sent from a timer, since a modal
// dialog blocks the code that opened it. Run shows a form, calls the test's callback when the
// window is visible and returns the modal result; the callback uses Type and Click on the form's
// controls. WriteIni plants a settings file in the fixture's temporary folder and Ini reads its
// bytes back. Shell globals are reset before and after each test, so a test that installs hooks or
// settings starts from a known state.
class SmallDialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vcltest::EnsureApplication(); }
  void SetUp() override {
    shelltest::ResetShellGlobals();
    SetClientIniFileForTests(Folder.File(L"VelClient.ini"));
    SetAppSettings(&Settings);
    shelltest::UseEnglishTexts();
  }
  void TearDown() override { shelltest::ResetShellGlobals(); }
  void WriteIni(const std::string& text) {
    // Dropped before the file is replaced, so that values read from the previous text cannot
    // answer for the new one.
    FreeClientIni();
    testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"), text);
  }
  std::string Ini() {
    // Written values may still be held in memory, so they are flushed before the bytes on disk are
    // read.
    ClientIni().FlushToFile();
    return testsupport::ReadFileBytes(Folder.File(L"VelClient.ini"));
  }
  // Shows the form modally; act() runs once its window is visible.
  template <class T>
  static TModalResult Run(T& form, const std::function<void(T&)>& act) {
    // ShowModal does not return until the dialog closes, but its message loop still delivers timer
    // ticks, and that is where act gets its turn.
    TComponentPtr<vcl::TTimer> timer(new vcl::TTimer(nullptr));
    timer->SetInterval(50);
    int ticks = 0;
    bool acted = false;
    timer->SetOnTimer([&](::TObject*) {
      // At 50 ms a tick this ends a dialog that nobody closed after about 10 s; the caller then
      // sees mrAbort instead of a hanging test run.
      if (++ticks > 200) form.SetModalResult(mrAbort);
      if (acted || !IsWindowVisible(form.Handle())) return;
      // Set before the call, because act may pump messages itself and a tick arriving meanwhile
      // would otherwise start it a second time.
      acted = true;
      act(form);
    });
    return form.ShowModal();
  }
  // SendMessageW returns after the button has handled the click, so the caller can check its
  // effect on the next line.
  static void Click(TWinControl* control) { SendMessageW(control->Handle(), BM_CLICK, 0, 0); }
  static void Type(TWinControl* edit, const std::wstring& text) {
    SendMessageW(edit->Handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }

  testsupport::TTempFolder Folder;
  TVelAppSettings Settings;
};

}  // namespace

TEST_F(SmallDialogsTest, ChatPanelHeightsReadAndWriteTheSettingsValue) {
  // One settings file, the three heights the form must show for it, an optional edit, and the
  // exact bytes of the file after OK.
  struct Case {
    const char* ini;
    int shown[3];
    const char* typed;  // into the default height, or null
    const char* stored;
  };
  // Line ends tell whether the file was written: an untouched file keeps its \n, a rewritten one
  // has \r\n. The last number differs on purpose: a missing key shows 360, while a value that does
  // not parse into three numbers shows 350 and is stored in full on OK. In the last case typing
  // 200 turns 250;1;360 into the default 200;1;360, so the key is removed and the bare section
  // stays.
  const Case cases[] = {
      {"", {200, 1, 360}, nullptr, ""},                        // the default: no key
      {"[Main]\nChatPanelHeights=300;50;900\n", {300, 50, 900}, nullptr,
       "[Main]\nChatPanelHeights=300;50;900\n"},  // the same value: file untouched
      {"[Main]\nChatPanelHeights=200;1\n", {200, 1, 350}, nullptr,
       "[Main]\r\nChatPanelHeights=200;1;350\r\n"},            // two numbers: built-in values
      {"[Main]\nChatPanelHeights=200;x;400\n", {200, 1, 350}, nullptr,
       "[Main]\r\nChatPanelHeights=200;1;350\r\n"},
      {"[Main]\nChatPanelHeights=250;1;360\n", {250, 1, 360}, "200", "[Main]\r\n"},  // back: key goes
  };
  for (const Case& c : cases) {
    WriteIni(c.ini);
    TComponentPtr<TChatPanelHeightForm> form(new TChatPanelHeightForm(nullptr));
    const TModalResult result = Run<TChatPanelHeightForm>(*form, [&](TChatPanelHeightForm& f) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(c.shown[i], f.Heights[i]->Value()) << c.ini;
      if (c.typed) {
        std::string typed(c.typed);
        // Widening character by character is enough here, as the typed text is plain digits.
        Type(f.Heights[0], std::wstring(typed.begin(), typed.end()));
      }
      if (*c.ini == '\0') vcltest::SaveScreenshot("ChatPanelHeightForm", f.Handle());
      Click(f.OkButton);
    });
    EXPECT_EQ(mrOk, result) << c.ini;
    EXPECT_EQ(c.stored, Ini()) << c.ini;
  }
  // Cancel writes nothing.
  WriteIni("[Main]\nChatPanelHeights=300;50;900\n");
  TComponentPtr<TChatPanelHeightForm> form(new TChatPanelHeightForm(nullptr));
  EXPECT_EQ(mrCancel, Run<TChatPanelHeightForm>(*form, [](TChatPanelHeightForm& f) {
              // A changed value is typed first; with the old one in place, a Cancel that stored
              // the heights could go unnoticed.
              Type(f.Heights[0], L"10");
              Click(f.CancelButton);
            }));
  EXPECT_EQ("[Main]\nChatPanelHeights=300;50;900\n", Ini());
  EXPECT_EQ(L"Chat panel height settings", form->Caption());
}

TEST_F(SmallDialogsTest, DomainChoiceListsCaptionedDomainsAndReportsTheDomainItself) {
  TDomainDesc* one = Settings.AddDomain(L"one.vel.test", 1, 1, L"First", L"one");
  // An empty caption keeps this domain out of the list, so list positions and settings positions
  // differ: the third domain added is the second one listed.
  Settings.AddDomain(L"hidden.vel.test", 2, 1, L"", L"hid");
  TDomainDesc* three = Settings.AddDomain(L"three.vel.test", 3, 1, L"Third", L"three");
  TComponentPtr<TSelectDomainForm> form(new TSelectDomainForm(nullptr));
  EXPECT_EQ(L"Выбор домена", form->Caption());
  EXPECT_EQ(L" Доступные домены ", form->DomainsGroup->Caption());
  ASSERT_EQ(2u, form->DomainsGroup->Items().size());
  EXPECT_EQ(L"Third", form->DomainsGroup->Items()[1]);
  // The form grows with its list: 25 pixels for each listed domain plus 75, here 125.
  EXPECT_EQ(2 * 25 + 75, form->ClientHeight());
  form->SetSelectedDomain(three);
  EXPECT_EQ(1, form->DomainsGroup->ItemIndex());
  // The choice is reported as the domain object, not as its place in the list, so the skipped
  // domain does not shift the answer.
  EXPECT_EQ(three, form->SelectedDomain());
  const TModalResult result = Run<TSelectDomainForm>(*form, [](TSelectDomainForm& f) {
    vcltest::SaveScreenshot("SelectDomainForm", f.Handle());
    Click(f.DomainsGroup->Buttons(0));
    Click(f.OkButton);
  });
  EXPECT_EQ(mrOk, result);
  EXPECT_EQ(one, form->SelectedDomain());
  // A domain that is not listed preselects nothing.
  form->SetSelectedDomain(Settings.GetDomain(1));
  // The first domain was chosen a moment ago, so null also shows that the earlier choice is
  // cleared.
  EXPECT_EQ(nullptr, form->SelectedDomain());
}

TEST_F(SmallDialogsTest, CredentialsPromptReturnsWhatWasTyped) {
  TComponentPtr<TAuthCredentialsForm> form(new TAuthCredentialsForm(nullptr));
  form->SetCaption(L"Restricted area");
  form->UserEdit->SetText(L"stored");
  const TModalResult result = Run<TAuthCredentialsForm>(*form, [](TAuthCredentialsForm& f) {
    EXPECT_EQ(L"stored", f.UserEdit->Text());
    // ES_PASSWORD is the edit style that draws a mask character in place of each typed one.
    EXPECT_TRUE(GetWindowLongW(f.PasswordEdit->Handle(), GWL_STYLE) & ES_PASSWORD);
    Type(f.UserEdit, L"player");
    Type(f.PasswordEdit, L"secret");
    vcltest::SaveScreenshot("AuthCredentialsForm", f.Handle());
    Click(f.OkButton);
  });
  EXPECT_EQ(mrOk, result);
  // The form object outlives its modal loop, so the texts are read from its edits after the dialog
  // has closed.
  EXPECT_EQ(L"player", form->UserEdit->Text());
  EXPECT_EQ(L"secret", form->PasswordEdit->Text());
  // Without WS_SYSMENU the title bar has no close box.
  EXPECT_FALSE(GetWindowLongW(form->Handle(), GWL_STYLE) & WS_SYSMENU);

  TComponentPtr<TAuthCredentialsForm> cancelled(new TAuthCredentialsForm(nullptr));
  EXPECT_EQ(mrCancel, Run<TAuthCredentialsForm>(*cancelled, [](TAuthCredentialsForm& f) {
              Click(f.CancelButton);
            }));
}

TEST_F(SmallDialogsTest, DownloadsGridShowsEachDownloadAndFitsItsColumns) {
  std::vector<TDownloadRow> rows;
  // The form gets a function and not a list: it captures rows by reference, so a later change to
  // rows shows up at the next RefreshRows. rows is declared first and therefore outlives the form.
  TComponentPtr<TDownloadsForm> form(new TDownloadsForm(nullptr, [&] { return rows; }));
  EXPECT_EQ(L"Downloads", form->Caption());
  EXPECT_EQ(2, form->Grid->RowCount());  // none: the header and one empty row
  EXPECT_EQ(L"Filename", form->CellText(0, 0));
  EXPECT_EQ(L"Progress", form->CellText(1, 0));
  EXPECT_EQ(L"File", form->CellText(2, 0));
  EXPECT_EQ(L"", form->CellText(0, 1));

  // The second download is larger than 4294967295 bytes, so sizes cut to 32 bits would show wrong
  // numbers in its progress cell.
  rows = {{1, L"map.zip", 1024, 4096, L"C:\\Downloads\\map.zip"},
          {2, L"video.avi", 5000000000LL, 6000000000LL, L"C:\\Downloads\\video.avi"}};
  form->RefreshRows();
  EXPECT_EQ(3, form->Grid->RowCount());
  EXPECT_EQ(L"1024/4096", form->CellText(1, 1));
  EXPECT_EQ(L"5000000000/6000000000", form->CellText(1, 2));
  EXPECT_EQ(L"C:\\Downloads\\video.avi", form->CellText(2, 2));

  form->SetBounds(20, 20, 700, 300);
  form->Show();
  form->Grid->SetRow(2);
  // The condition is never true, so this handles messages for the full 200 ms and gives the grid
  // time to lay out its columns.
  vcltest::PumpUntil([] { return false; }, 200);
  EXPECT_EQ(170, form->Grid->ColWidths(0));
  EXPECT_EQ(170, form->Grid->ColWidths(1));
  // The last column takes what is left: 390 is the two fixed columns of 170 plus 50 pixels kept
  // free.
  EXPECT_EQ(form->ClientWidth() - 390, form->Grid->ColWidths(2));
  // The minimum size holds.
  form->SetBounds(20, 20, 300, 100);
  // 300 by 100 was asked for, so these limits come from the form and not from the call.
  EXPECT_GE(form->Width(), 580);
  EXPECT_GE(form->Height(), 230);
  vcltest::PumpUntil([] { return false; }, 200);
  vcltest::SaveScreenshot("DownloadsForm", form->Handle());
}

// Opened as the main menu does, over the settings file's stored login; the
// product gives no page field for the domain, so the domain row is hidden
// and the stored domain kept.
TEST_F(SmallDialogsTest, LoginDialogStoresOnlyMatchingPasswords) {
  std::vector<std::wstring> boxes;
  SaveLoginValues({L"old@vel.test", L"world2", L"pw"});
  // Kept to prove later that a refused OK leaves the file byte for byte as it was.
  const std::string storedBefore = Ini();
  // Takes the place of the message box, which would wait for a user; each call is noted as
  // caption, flags and text, and answered with OK.
  DialogMessageBox() = [&](const std::wstring& text, const std::wstring& caption, unsigned flags) {
    boxes.push_back(caption + L"|" + std::to_wstring(flags) + L"|" + text);
    return IDOK;
  };
  // ShowLoginSettingsDialog creates its form itself, so Run cannot be used; this timer looks the
  // window up by its class name instead.
  TComponentPtr<vcl::TTimer> timer(new vcl::TTimer(nullptr));
  timer->SetInterval(50);
  int step = 0;
  int ticks = 0;
  timer->SetOnTimer([&](::TObject*) {
    HWND window = FindWindowW(L"TLoginSettingsForm", nullptr);
    auto* form = dynamic_cast<TLoginSettingsForm*>(TWinControl::FindControl(window));
    // Ticks before the dialog is on screen are not counted, so the 10 s limit below starts when it
    // is visible.
    if (!form || !IsWindowVisible(window)) return;
    if (++ticks > 200) form->SetModalResult(mrAbort);
    // Another program of the test run can hold the activation for a while;
    // the focus is checked once the dialog is active.
    if (step == 0 && GetForegroundWindow() != window && ticks < 150) {
      SetForegroundWindow(window);
      return;
    }
    if (step == 0) {
      EXPECT_EQ(L"Login and password settings", form->Caption());
      EXPECT_EQ(L"old@vel.test", form->EmailEdit->Text());
      EXPECT_EQ(L"pw", form->ConfirmEdit->Text());
      EXPECT_FALSE(form->DomainEdit->Visible());
      EXPECT_EQ(form->EmailEdit->Top() + 43, form->PasswordEdit->Top());
      EXPECT_EQ(form->EmailEdit->Handle(), GetFocus());
      Type(form->EmailEdit, L"new@vel.test");
      Type(form->PasswordEdit, L"one");
      Type(form->ConfirmEdit, L"two");
      vcltest::SaveScreenshot("LoginSettingsForm", window);
      // The passwords differ, so this OK must be refused. The next tick sees step 1 only if the
      // dialog stayed open.
      Click(form->OkButton);
      step = 1;
    } else if (step == 1) {
      // Still open, both passwords emptied, nothing stored.
      EXPECT_EQ(L"", form->PasswordEdit->Text());
      EXPECT_EQ(L"", form->ConfirmEdit->Text());
      EXPECT_EQ(storedBefore, Ini());
      Type(form->PasswordEdit, L"same");
      Type(form->ConfirmEdit, L"same");
      Click(form->OkButton);
      step = 2;
    }
  });
  ShowLoginSettingsDialog();
  // Step 2 is reached only when the first OK left the dialog open for another tick.
  EXPECT_EQ(2, step);
  // One box in total: the mismatch raised it and the matching passwords raised none.
  ASSERT_EQ(1u, boxes.size());
  // 16 is MB_ICONERROR combined with MB_OK, which is 0.
  EXPECT_EQ(L"Error|16|Password and confirmation password missmatch. Correct input data.",
            boxes[0]);
  // Stored in the settings file (the password scrambled), and what the
  // next opening of the dialog and a new tab read.
  const std::string file = Ini();
  EXPECT_NE(std::string::npos, file.find("Email=new@vel.test")) << file;
  EXPECT_NE(std::string::npos, file.find("Domain=world2")) << file;
  EXPECT_EQ(std::string::npos, file.find("same")) << "the password is never stored plain";
  const TLoginValues again = LoadLoginValues();
  EXPECT_EQ(L"new@vel.test", again.Email);
  EXPECT_EQ(L"world2", again.Domain);
  EXPECT_EQ(L"same", again.Password);
  // The hook refers to boxes, a local of this test, so it is removed before that goes out of
  // scope.
  DialogMessageBox() = nullptr;
}

TEST_F(SmallDialogsTest, AboutBoxShowsTheVersionAndClosesByClickOrEscape) {
  TComponentPtr<TAboutForm> form(new TAboutForm(nullptr));
  EXPECT_EQ(L" About...", form->Caption());
  EXPECT_EQ(L"Version " + Settings.GetFullVersionText(), form->VersionLabel->Caption());
  const TModalResult clicked = Run<TAboutForm>(*form, [](TAboutForm& f) {
    // The close area lights up under the mouse.
    POINT centre{f.CloseArea->Width() / 2, f.CloseArea->Height() / 2};
    // SetCursorPos takes screen coordinates, while the centre was worked out inside the close
    // area.
    ClientToScreen(f.CloseArea->Handle(), &centre);
    SetCursorPos(centre.x, centre.y);
    vcltest::PumpUntil([&] { return f.CloseHighlighted; }, 2000);
    EXPECT_TRUE(f.CloseHighlighted);
    vcltest::SaveScreenshot("AboutForm", f.Handle());
    const LPARAM at = MAKELPARAM(5, 5);
    // Posted, not sent: the messages wait in the queue until this callback has returned, and the
    // dialog's own loop then handles the click.
    PostMessageW(f.CloseArea->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(f.CloseArea->Handle(), WM_LBUTTONUP, 0, at);
  });
  EXPECT_EQ(mrOk, clicked);

  TComponentPtr<TAboutForm> second(new TAboutForm(nullptr));
  // Escape gives mrCancel where the click gives mrOk, so the two ways of closing stay
  // distinguishable.
  EXPECT_EQ(mrCancel, Run<TAboutForm>(*second, [](TAboutForm& f) {
              vcltest::PostKey(f.Handle(), VK_ESCAPE);
            }));
}

TEST_F(SmallDialogsTest, AboutBoxPictureBouncesInsideTheWindow) {
  TComponentPtr<TAboutForm> form(new TAboutForm(nullptr));
  TPanel* picture = form->BouncePicture;
  // The largest left and top at which the whole picture still lies inside the client area.
  const int maxLeft = form->ClientWidth() - picture->Width();
  const int maxTop = form->ClientHeight() - picture->Height();
  // One pixel short of the right edge. The first step goes right and down by one to reach maxLeft
  // and 6; the second reverses the horizontal direction alone, giving maxLeft - 1 and 7.
  picture->SetBounds(maxLeft - 1, 5, picture->Width(), picture->Height());
  form->BounceStep();
  EXPECT_EQ(maxLeft, picture->Left());
  EXPECT_EQ(6, picture->Top());
  form->BounceStep();  // turns at the right edge
  EXPECT_EQ(maxLeft - 1, picture->Left());
  EXPECT_EQ(7, picture->Top());
  // The steps are called directly, without the timer, so the long run takes no real time and each
  // position can be checked.
  for (int i = 0; i < 2000; ++i) {
    form->BounceStep();
    ASSERT_GE(picture->Left(), 0);
    ASSERT_LE(picture->Left(), maxLeft);
    ASSERT_GE(picture->Top(), 0);
    ASSERT_LE(picture->Top(), maxTop);
  }
  form->StartBounce();
  EXPECT_TRUE(form->BounceTimer->Enabled());
  EXPECT_EQ(20u, form->BounceTimer->Interval());
}

TEST_F(SmallDialogsTest, ToolButtonOrderMovesItemsAndStoresOrderAndTicks) {
  TPluginButtonInfo notes{L"Notes", L"Notepad", 2, true};
  TPluginButtonInfo shots{L"Shots", L"Screenshots", 0, false};
  TPluginButtonInfo radio{L"Radio", L"Radio", 1, true};
  // Pointers are handed out, so the order and ticks that OK writes can be read back from the three
  // locals.
  PluginButtons() = [&] { return std::vector<TPluginButtonInfo*>{&notes, &shots, &radio}; };
  int arranged = 0;
  ArrangePluginButtons() = [&] { ++arranged; };
  WriteIni("");
  TComponentPtr<TLocationPluginForm> form(new TLocationPluginForm(nullptr));
  EXPECT_EQ(L"Manage plugins", form->Caption());
  EXPECT_GE(form->ClientHeight(), 280);
  // Writes the list as one string, top to bottom, with + after a ticked item and - after an
  // unticked one.
  auto order = [&] {
    std::wstring list;
    for (int i = 0; i < form->ButtonList->Count(); ++i)
      list += form->ButtonList->Items(i) + (form->ButtonList->Checked(i) ? L"+ " : L"- ");
    return list;
  };
  // Sorted by the Order field, 0, 1, 2, and not by the sequence in which the buttons were
  // supplied.
  EXPECT_EQ(L"Screenshots- Radio+ Notepad+ ", order());
  const TModalResult result = Run<TLocationPluginForm>(*form, [&](TLocationPluginForm& f) {
    vcltest::SaveScreenshot("LocationPluginForm", f.Handle());
    Click(f.UpButton);  // no selection: nothing
    f.ButtonList->SetItemIndex(0);
    Click(f.UpButton);  // first up: nothing
    f.ButtonList->SetItemIndex(2);
    Click(f.DownButton);  // last down: nothing
    EXPECT_EQ(L"Screenshots- Radio+ Notepad+ ", order());
    Click(f.TopButton);  // Notepad to the top, with its tick, still selected
    EXPECT_EQ(L"Notepad+ Screenshots- Radio+ ", order());
    EXPECT_EQ(0, f.ButtonList->ItemIndex());
    f.ButtonList->SetItemIndex(1);
    Click(f.BottomButton);
    EXPECT_EQ(L"Notepad+ Radio+ Screenshots- ", order());
    // No new selection is made: it followed the item to the bottom, so Up lifts the same one from
    // index 2 to 1.
    Click(f.UpButton);
    EXPECT_EQ(L"Notepad+ Screenshots- Radio+ ", order());
    f.ButtonList->SetChecked(1, true);
    Click(f.OkButton);
  });
  EXPECT_EQ(mrOk, result);
  EXPECT_EQ(0, notes.Order);
  EXPECT_EQ(1, shots.Order);
  EXPECT_TRUE(shots.Visible);
  EXPECT_EQ(2, radio.Order);
  // The buttons are rearranged once, on OK, and not at each move in the list.
  EXPECT_EQ(1, arranged);
  // Saved at once.
  EXPECT_EQ("[PluginsInfo]\r\nNotesOrder=0\r\nNotes=1\r\nShotsOrder=1\r\nShots=1\r\n"
            "RadioOrder=2\r\nRadio=1\r\n",
            testsupport::ReadFileBytes(Folder.File(L"VelClient.ini")));
  // Both hooks capture locals of this test by reference and must not outlive them.
  PluginButtons() = nullptr;
  ArrangePluginButtons() = nullptr;
}
