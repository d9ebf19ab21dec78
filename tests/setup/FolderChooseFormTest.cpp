// The folder chooser on a real layered form with the built-in skin, over a
// prepared folder tree under the prefix's C: drive (the drive list comes
// from a scripted look-up with C: alone, so no other drive is ever read):
// "+", "-" and space typed on the tree expand and collapse, the right
// button on a row selects it and offers Explorer in a menu, a missing
// initial folder shows its missing parts as virtual rows, two new folders
// under one parent are made as the new-folder text and "(2)", each problem
// of the path has its message at the edit, and OK answers the folder with a
// trailing backslash. Pictures go to <build>\setupui-pictures.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/FolderUtil.h"
#include "common/PathUtil.h"
#include "common/si18n.h"
#include "setup/FolderViewForm.h"
#include "setup/ui/SetupTexts.h"
#include "setup/ui/sapplication.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/sinput.h"
#include "setup/ui/spopupmenu.h"
#include "tests/setup/InstallFolderTestSupport.h"
#include "tests/setupui/FormTestSupport.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::FolderExists;
using testsupport::PumpFor;
using testsupport::TFolderTestApp;
using testsupport::TOnlyDriveC;
using testsupport::TScriptedInstallOps;

// Each test gets a fresh application, font library, folder tree and scripted install operations.
// Form stays empty until the test calls Open, so nothing may touch it before that.
class FolderChooser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::BindPixwellForTests(); }
  void SetUp() override {
    StartApplication(std::make_unique<TFolderTestApp>());
    Application()->UpdateClock();
    InstallSetupTexts();
    FontBytes = testsupport::ReadFileBytes(L"Z:\\usr\\share\\fonts\\truetype\\paratype\\PTS55F.ttf");
    ASSERT_FALSE(FontBytes.empty());
    // The bytes are kept in a member, so the buffer handed to the library stays in place until
    // after TearDown has freed it.
    ASSERT_TRUE(CreateFontsLibrary().AddCustomFont(L"PT Sans", FontBytes.data(),
                                                   uint32_t(FontBytes.size()), false, false));
    // CreateDirectoryW makes only the last part of a path, so alpha has to come before
    // alpha\inner.
    for (const wchar_t* name : {L"alpha", L"alpha\\inner", L"beta"})
      ASSERT_TRUE(CreateDirectoryW(Base.File(name).c_str(), nullptr));
    SetInstallFolderOps(&InstallOps);
  }
  // The form goes first, while the application, the fonts and the install operations it was opened
  // with still exist. The operations pointer is cleared because InstallOps dies with the fixture.
  void TearDown() override {
    Form.reset();
    SetInstallFolderOps(nullptr);
    FreeApplication();
    FreeFontsLibrary();
  }
  void Open(const std::wstring& initial) {
    Form.reset(CreateForm<TFolderChooseForm>(testsupport::BuiltinSkinId("TFolderChooseFormSkin_FolderChoose"),
                                             nullptr, &Drives));
    TFolderChooseOptions options;
    InitFolderChooseOptions(options);
    options.Title = L"Choose";
    options.InitialFolder = initial;
    options.TreeOptions = ftoNoCdRom;
    options.WriteTest = 2;
    Form->SetOptions(options);
    Form->Show();
    SetForegroundWindow(Form->WindowHandle());
    SetFocus(Form->WindowHandle());
    // Pumping lets the messages of showing and focusing the window be handled before the test
    // looks at the form.
    PumpFor(150);
  }
  // Types one character on the focused tree, taking the foreground back
  // first; false when the form never had it.
  bool Type(wchar_t c) {
    // SendInput delivers to whichever window has the foreground, so nothing is sent until the form
    // is seen to have it. Up to three tries are made, each asking for the foreground again and
    // pumping messages in between.
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (GetForegroundWindow() != Form->WindowHandle()) {
        SetForegroundWindow(Form->WindowHandle());
        SetFocus(Form->WindowHandle());
        PumpFor(120);
      }
      if (GetForegroundWindow() != Form->WindowHandle()) continue;
      // One key press and its release. With KEYEVENTF_UNICODE the character itself travels in
      // wScan, so the result does not depend on the keyboard layout.
      INPUT in[2]{};
      for (int i = 0; i < 2; ++i) {
        in[i].type = INPUT_KEYBOARD;
        in[i].ki.wScan = c;
        in[i].ki.dwFlags = KEYEVENTF_UNICODE | (i ? KEYEVENTF_KEYUP : 0);
      }
      SendInput(2, in, sizeof(INPUT));
      PumpFor(150);
      return true;
    }
    return false;
  }
  void Picture(const std::wstring& name) {
    PumpFor(100);
    if (TImage* buffer = Form->BackBuffer()) testsupport::SavePicture(*buffer, name);
  }

  testsupport::TTempFolder Base;
  TOnlyDriveC Drives;
  TScriptedInstallOps InstallOps;
  std::string FontBytes;
  // Declared last, so it would be destroyed before Drives and InstallOps even if TearDown had not
  // released it.
  std::unique_ptr<TFolderChooseForm> Form;
};

TEST_F(FolderChooser, KeysExpandAndCollapseTheSelectedFolder) {
  Open(Base.Path());
  TTreeItem* selected = Form->Tree->SelectedItem();
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(CompareFileNames(selected->FullPath(), Base.Path()), 0);
  // The edit shows the initial folder as given, normalised.
  EXPECT_EQ(CompareFileNames(ExcludeTrailingSlash(Form->PathEdit->GetText()), Base.Path()), 0);
  // Typed characters have to reach the tree and not the path edit, hence the focus change before
  // the first key.
  Form->SetFocusedControl(Form->Tree);
  struct TStep {
    wchar_t Key;
    bool Expanded;
  } steps[] = {{L'+', true}, {L'+', true}, {L'-', false}, {L' ', true}, {L' ', false}};
  // The second "+" checks that expanding an expanded folder changes nothing, while space toggles:
  // after "-" the first space expands and the next one collapses.
  for (const TStep& step : steps) {
    // Whether a window may take the foreground is up to the desktop, so losing it skips the test
    // instead of failing it.
    if (!Type(step.Key)) GTEST_SKIP() << "the form never kept the foreground";
    ASSERT_EQ(Form->Tree->SelectedItem(), selected) << char(step.Key);
    EXPECT_EQ(selected->Expanded, step.Expanded) << "after " << char(step.Key);
    // The rows are checked as well as the Expanded flag. The parent has to match too, so that a
    // folder called alpha elsewhere in the tree does not count.
    bool alphaRow = false;
    for (int32_t i = 0; i < Form->Tree->Count(); ++i)
      if (Form->Tree->RowItem(i)->Parent == selected && Form->Tree->Items->Get(i) == L"alpha") alphaRow = true;
    EXPECT_EQ(alphaRow, step.Expanded) << "after " << char(step.Key);
    if (step.Key == L' ' && step.Expanded) Picture(L"folderChooser-expanded");
  }
}

TEST_F(FolderChooser, AMissingFolderShowsItsMissingPartsAsVirtualRows) {
  // Only alpha exists on disk, so "two" and its parent "one" must be virtual and alpha must not
  // be.
  std::wstring missing = Base.File(L"alpha\\one\\two");
  Open(missing);
  TTreeItem* selected = Form->Tree->SelectedItem();
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(selected->Name, L"two");
  EXPECT_TRUE(selected->Virtual);
  EXPECT_TRUE(selected->Parent->Virtual);
  EXPECT_FALSE(selected->Parent->Parent->Virtual);
  EXPECT_EQ(CompareFileNames(ExcludeTrailingSlash(Form->PathEdit->GetText()), missing), 0);
  // The row just above the selected "two" is its parent "one", which must be drawn in the skin's
  // third text colour.
  EXPECT_EQ(Form->Tree->GetItemColor(Form->Tree->ItemIndex - 1), Form->Tree->TreeSkin().ThirdTextColor);
  // Showing the missing parts must not create them on disk.
  EXPECT_FALSE(FolderExists(Base.File(L"alpha\\one")));
  Picture(L"folderChooser-virtual-rows");
}

TEST_F(FolderChooser, RightButtonOnARowSelectsItAndOffersExplorer) {
  Open(Base.Path());
  // Calling the tree directly needs no foreground window, unlike Type. The folder has to be
  // expanded for beta to have a row.
  Form->Tree->ToggleSelected(L'+');
  int32_t beta = -1;
  for (int32_t i = 0; i < Form->Tree->Count(); ++i)
    if (Form->Tree->Items->Get(i) == L"beta") beta = i;
  ASSERT_GE(beta, 0);
  const TRect row = Form->Tree->GetItemRect(beta);
  // The press lands in the middle of beta's row while the base folder is still selected, so the
  // checks below prove that the press itself moved the selection.
  Form->Tree->MouseDown({(row.left + row.right) / 2, (row.top + row.bottom) / 2}, TMouseRecord{2, false});
  PumpFor(100);
  EXPECT_EQ(Form->Tree->ItemIndex, beta);
  EXPECT_EQ(CompareFileNames(Form->Tree->SelectedPath(), Base.File(L"beta")), 0);
  TPopupMenu* menu = Form->Tree->Menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->Name, L"DirPopupMenu");
  ASSERT_EQ(menu->Count(), 1);
  EXPECT_EQ(menu->GetItem(0)->Caption, SI18NText(104));
  ASSERT_NE(menu->Form(), nullptr);
  EXPECT_TRUE(IsWindowVisible(menu->Form()->WindowHandle()));
  if (TImage* buffer = menu->Form()->BackBuffer()) testsupport::SavePicture(*buffer, L"folderChooser-explorer-menu");
}

TEST_F(FolderChooser, TwoNewFoldersAreMadeTheSecondNumberedTwo) {
  Open(Base.Path());
  const std::wstring name = SI18NText(94);
  Form->NewFolderClicked();
  ASSERT_TRUE(Form->Tree->Editing);
  EXPECT_EQ(Form->Tree->Edit()->GetText(), name);
  Picture(L"folderChooser-new-folder");
  ASSERT_TRUE(Form->Tree->EndEdit(true));
  EXPECT_TRUE(FolderExists(Base.File(name)));
  EXPECT_EQ(Form->Tree->SelectedItem()->Name, name);

  // The folder just made is now the selected one. Without going back to the base folder, the
  // second would be made inside the first and would not need a number.
  Form->Tree->SelectPath(Base.Path());
  Form->NewFolderClicked();
  EXPECT_EQ(Form->Tree->Edit()->GetText(), name + L" (2)");
  ASSERT_TRUE(Form->Tree->EndEdit(true));
  EXPECT_TRUE(FolderExists(Base.File(name + L" (2)")));
  EXPECT_EQ(CompareFileNames(Form->PathEdit->GetText(), Base.File(name + L" (2)") + L"\\"), 0);

  // A bad name keeps the edit open with its message.
  Form->Tree->SelectPath(Base.Path());
  Form->NewFolderClicked();
  Form->Tree->Edit()->SetText(L"bad|name");
  // Windows does not allow "|" in a file name, so accepting the edit must fail and leave it open.
  // EndEdit(false) below then abandons it, which has to work even with the bad text still there.
  EXPECT_FALSE(Form->Tree->EndEdit(true));
  EXPECT_TRUE(Form->Tree->Editing);
  EXPECT_EQ(Form->LastAdvice, SI18NText(105));
  EXPECT_EQ(Form->LastAdviceControl, Form->Tree->Edit());
  ASSERT_TRUE(Form->Tree->EndEdit(false));
  EXPECT_FALSE(Form->Tree->Editing);
}

TEST_F(FolderChooser, EachProblemIsAdvisedAndOkAnswersTheFolderWithABackslash) {
  Open(Base.Path());
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  // Each row gives the text of the edit, the scripted answer on whether the folder can be written
  // to, and the id of the expected message. Only the last row depends on that answer: alpha exists
  // and is refused just because Writable is false.
  struct TCase {
    const char* Name;
    std::wstring Text;
    bool Writable;
    TI18NTextId Message;
  } cases[] = {
      {"empty", L"  ", true, 102},
      {"bad syntax", Base.File(L"a>b"), true, 99},
      {"system folder", std::wstring(windows) + L"\\x", true, 101},
      {"not writable", Base.File(L"alpha"), false, 96},
  };
  for (const TCase& c : cases) {
    InstallOps.Writable = c.Writable;
    // Cleared for each row, so a message left by the row before cannot satisfy the check.
    Form->LastAdvice.clear();
    Form->PathEdit->SetText(c.Text);
    // Asking to close with result 2 while the path has a problem must leave ModalResult at 0,
    // which keeps the form open.
    Form->SetModalResult(2);
    EXPECT_EQ(Form->ModalResult, 0) << c.Name;
    std::wstring expected = SI18NText(c.Message);
    // The message is compared only up to its first placeholder, since the advice shows it with the
    // argument filled in. Without a "%" find returns npos and substr keeps the whole text.
    expected = expected.substr(0, expected.find(L'%'));
    EXPECT_EQ(Form->LastAdvice.substr(0, expected.size()), expected) << c.Name;
    EXPECT_EQ(Form->LastAdviceControl, Form->PathEdit) << c.Name;
    // The problem shows as a balloon window at the edit.
    EXPECT_TRUE(Form->PathEdit->AdviceBalloon && IsWindow(Form->PathEdit->AdviceBalloon->WindowHandle())) << c.Name;
  }
  // The last row left Writable false, which would have beta refused as well.
  InstallOps.Writable = true;
  Form->PathEdit->SetText(Base.File(L"beta"));
  Picture(L"folderChooser-ok");
  Form->SetModalResult(2);
  EXPECT_EQ(Form->ModalResult, 2);
  std::wstring chosen = Form->GetChosenPath();
  EXPECT_EQ(CompareFileNames(chosen, Base.File(L"beta") + L"\\"), 0);
  // The edit was given beta without a trailing backslash, so the one checked here was added by the
  // form.
  EXPECT_EQ(chosen.back(), L'\\');
}

}  // namespace
