// The installer wizard on a real layered window with the built-in skin,
// driven by clicks at its elements' places and by typed keys: every page in
// its order (pictures at 96 and 144 DPI), Back, Next and Cancel per page,
// the install folder's checks with their advice balloons, the Tasks page's
// download box and download folder, the end on the Last page, and the
// Cancel question answered No and Yes. The installation itself is not run
// here (the client installation's test covers it): the wizard under test
// goes on from the Progress page as soon as the installation has started.
// Pictures go to <build>\setupui-pictures.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/OSUtil.h"
#include "common/si18n.h"
#include "setup/Main.h"
#include "setup/ReportForm.h"
#include "setup/SetupGamesMainForm.h"
#include "setup/YesNoFrm.h"
#include "setup/ui/SetupTexts.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/sicons.h"
#include "setup/ui/sskins.h"
#include "tests/setupui/FormTestSupport.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"

namespace {

const auto* const CurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TCurlEnvironment);

using testsupport::PumpFor;
using testsupport::SendKey;

void Pump() { PumpFor(150); }

int32_t GFormDpi = 96;

class TWizardTestApp : public TApplication {
 public:
  std::wstring GetAppName() override { return L"VelTests"; }
  std::wstring ClassName() const override { return L"TWizardTestApp"; }
  bool IsDpiAware() override { return true; }
  void GetDpiOverride(int32_t& dpi, int32_t, const RECT&) override { dpi = GFormDpi; }
  bool FreesClosedForms() override { return false; }
  std::wstring GetResourceSuffix() override { return L"1"; }
  TSkinLibraryClass SkinLibraryClass() override { return MakeBrowserApplicationSkinLibrary; }
};

// Goes on to what follows the installation once it has started.
class TTestWizard : public TSetupGamesMainForm {
 public:
  using TSetupGamesMainForm::TSetupGamesMainForm;
  void ExtractionTick() override {
    if (InstallState() != cisExtracting || FInstalled) return;
    FInstalled = true;
    FinishSetup();
  }

 private:
  bool FInstalled = false;
};

// Counts the steps of the form's tick. A step can wait in a message loop
// of its own, as the error dialog does, while the application's timer goes
// on ticking the form; or it can fail.
class TTickWizard : public TTestWizard {
 public:
  using TTestWizard::TTestWizard;
  void Tick() override {
    ++Ticks;
    TTestWizard::Tick();
  }
  void ExtractionTick() override {
    ++Steps;
    if (++Depth > MaxDepth) MaxDepth = Depth;
    if (!Busy) StepWithoutBusy = true;
    const bool wait = WaitInStep, fail = FailInStep;
    WaitInStep = FailInStep = false;
    if (wait) {
      const int before = Ticks;
      PumpFor(400);
      TicksInStep = Ticks - before;
    }
    --Depth;
    if (fail) throw std::runtime_error("step failed");
  }

  int Ticks = 0, Steps = 0, Depth = 0, MaxDepth = 0, TicksInStep = 0;
  bool WaitInStep = false, FailInStep = false, StepWithoutBusy = false;
};

bool FolderExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

HWND GForeground = nullptr;

void KeepForeground() {
  if (!GForeground || GetForegroundWindow() == GForeground) return;
  SetForegroundWindow(GForeground);
  SetFocus(GForeground);
  Pump();
}

// Types the text as characters.
void TypeText(const std::wstring& text) {
  std::vector<INPUT> inputs;
  for (wchar_t c : text)
    for (int i = 0; i < 2; ++i) {
      INPUT in{};
      in.type = INPUT_KEYBOARD;
      in.ki.wScan = c;
      in.ki.dwFlags = KEYEVENTF_UNICODE | (i ? KEYEVENTF_KEYUP : 0);
      inputs.push_back(in);
    }
  SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
}

void SendCtrl(WORD vk) {
  INPUT in[4]{};
  const WORD keys[4] = {VK_CONTROL, vk, vk, VK_CONTROL};
  for (int i = 0; i < 4; ++i) {
    in[i].type = INPUT_KEYBOARD;
    in[i].ki.wVk = keys[i];
    in[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
  }
  SendInput(4, in, sizeof(INPUT));
}

// Presses the left button over the element's middle (over a check box:
// over its box).
bool ClickElement(TForm& form, const TVisualElement* element) {
  const TRect r = element->BoundsRect;
  const bool box = dynamic_cast<const TCheckBox*>(element) != nullptr;
  const int x = box ? r.left + (r.bottom - r.top) / 2 : (r.left + r.right) / 2;
  if (!testsupport::MoveCursorTo(form.Origin.x + x, form.Origin.y + (r.top + r.bottom) / 2))
    return false;
  for (DWORD flags : {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP}) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    SendInput(1, &in, sizeof(INPUT));
  }
  return true;
}

// The answer to the next message dialog, given from a timer while the
// wizard waits in the dialog's modal loop: the dialog's caption and message
// are kept, then Enter (Yes) is typed or No is clicked.
struct TDialogAnswer {
  bool Yes = false;
  bool Escape = false;  // Esc typed instead
  bool Answered = false;
  bool ReportShown = false;  // the report dialog came after the answer
  std::wstring Caption, Message;
};
TDialogAnswer* GAnswer = nullptr;

void CALLBACK AnswerDialog(HWND, UINT, UINT_PTR id, DWORD) {
  static bool busy = false;
  if (busy || !GAnswer) return;
  if (GAnswer->Answered) {
    // After a Yes the report dialog opens over the wizard: it is closed.
    auto* report = dynamic_cast<TGeneratingReportForm*>(Application()->TopModalForm());
    if (report && report->Visible) {
      GAnswer->ReportShown = true;
      report->CancelClicked();
      KillTimer(nullptr, id);
    }
    return;
  }
  auto* dialog = dynamic_cast<TYesNoForm*>(Application()->TopModalForm());
  if (!dialog || !dialog->Visible || !dialog->WindowHandle()) return;
  busy = true;
  GAnswer->Caption = dialog->DialogCaption;
  GAnswer->Message = dialog->Message;
  SetForegroundWindow(dialog->WindowHandle());
  SetFocus(dialog->WindowHandle());
  if (GAnswer->Escape)
    SendKey(VK_ESCAPE);
  else if (GAnswer->Yes)
    SendKey(VK_RETURN);
  else
    ClickElement(*dialog, dialog->NoButton);
  GAnswer->Answered = true;
  if (!GAnswer->Yes || GAnswer->Escape) KillTimer(nullptr, id);
  busy = false;
}

// The report that a Yes to the error dialog starts packs with gzip: the
// program's zlib is loaded for the run.
const auto* const ZLibEnvironment = ::testing::AddGlobalTestEnvironment(new testsupport::TZLibEnvironment);

class SetupWizard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::BindPixwellForTests(); }
  void SetUp() override {
    // A setup ini file of its own for each DPI's round.
    SetupPath = Root.File(L"VelSetup" + std::to_wstring(GFormDpi) + L".exe");
    SetExePath(SetupPath);
    Session = std::make_unique<TSetupSession>(&CreateVelSetupSettings);
    Settings = static_cast<TGameSetupSettings*>(SetupSettings());
    Install = Root.File(L"Game" + std::to_wstring(GFormDpi) + L"\\");
    Settings->SetInstallPath(Install);
    CreateFontsLibrary();
    StartApplication(std::make_unique<TWizardTestApp>());
    Application()->UpdateClock();
    Application()->SetIcon(SkinLibrary()->GetIcon(L"MAINICON"));
    InstallSetupTexts();
  }
  void TearDown() override {
    GForeground = nullptr;
    GFormDpi = 96;
    GAnswer = nullptr;
    Form.reset();
    FreeApplication();
    FreeFontsLibrary();
    Session.reset();
    SetExePath(L"");
  }
  // The wizard, shown and in front; false when the display gives no focus.
  template <class TWizard = TTestWizard>
  bool Open() {
    Form.reset(CreateForm<TWizard>(testsupport::BuiltinSkinId("TDialogFormSkin_SetupForm"),
                                       nullptr, *Settings, uint8_t(0), Service));
    Form->Show();
    GForeground = Form->WindowHandle();
    SetForegroundWindow(GForeground);
    SetFocus(GForeground);
    Pump();
    return GetForegroundWindow() == GForeground;
  }
  void Click(const TVisualElement* element) {
    KeepForeground();
    ASSERT_TRUE(ClickElement(*Form, element));
    Pump();
  }
  // Clicks Cancel (or calls the error dialog) with the answer waiting.
  void Answered(TDialogAnswer& answer, const std::function<void()>& ask) {
    GAnswer = &answer;
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, AnswerDialog);
    ask();
    const bool answered = testsupport::PumpMessagesUntil([&] { return answer.Answered; }, 10000);
    KillTimer(nullptr, timer);
    GAnswer = nullptr;
    ASSERT_TRUE(answered) << "no message dialog came";
    Pump();
  }
  void Picture(const std::wstring& name) {
    Pump();
    Form->PaintBackBuffer();
    // The pictures go beside the test program, not beside the setup.
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    SetExePath(program);
    testsupport::SavePicture(*Form->BackBuffer(),
                             L"wizard-" + name + L"-" + std::to_wstring(GFormDpi));
    SetExePath(SetupPath);
  }
  // The three buttons' state: visible (and for Next its caption).
  void ExpectButtons(bool back, bool next, bool cancel, int nextText) {
    EXPECT_EQ(back, Form->BackBtn->Visible);
    EXPECT_EQ(next, Form->NextBtn->Visible);
    EXPECT_EQ(cancel, Form->CancelBtn->Visible);
    if (next) {
      EXPECT_EQ(SI18NText(nextText), Form->NextBtn->Caption);
    }
  }
  std::wstring PageName() { return Form->Pages[size_t(Form->CurrentPage())]->Name; }

  testsupport::TTempFolder Root{true};
  std::wstring SetupPath;
  std::unique_ptr<TSetupSession> Session;
  TGameSetupSettings* Settings = nullptr;
  std::wstring Install;
  TVelSetupHttpService Service;
  std::unique_ptr<TTestWizard> Form;
};

// Welcome -> Path -> Tasks -> Progress -> Last at 96 and 144 DPI: the form's
// settings, the buttons of each page, a picture of each, and End with
// Launch unticked ends the setup.
TEST_F(SetupWizard, PagesInTheirOrder) {
  for (int32_t dpi : {96, 144}) {
    SCOPED_TRACE("dpi " + std::to_string(dpi));
    TearDown();
    GFormDpi = dpi;
    SetUp();
    if (!Open()) GTEST_SKIP() << "the display gives no focus";
    const SIZE size = Form->ClientToWindowSize(637, 488);
    EXPECT_EQ(size.cx, Form->GetWidthPx());
    EXPECT_EQ(size.cy, Form->GetHeightPx());
    EXPECT_EQ(SI18NText(0), Form->Caption);
    EXPECT_NE(nullptr, Form->CloseButton);
    EXPECT_NE(nullptr, Form->MinimizeButton);
    EXPECT_EQ(nullptr, Form->MaximizeButton);
    EXPECT_NE(nullptr, Form->Logo);
    const LONG style = GetWindowLongW(Form->WindowHandle(), GWL_STYLE);
    EXPECT_EQ(0, style & (WS_MAXIMIZEBOX | WS_MINIMIZEBOX | WS_THICKFRAME));
    EXPECT_TRUE(GetWindowLongW(Form->WindowHandle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);

    EXPECT_EQ(L"WelcomePanel", PageName());
    ExpectButtons(false, true, true, 27);
    Picture(L"welcome");
    // Tab to Next, then Enter on it.
    TVisualElement* next = Form->NextBtn;
    for (int i = 0; i < 4 && Form->FocusedControl() != next; ++i) {
      KeepForeground();
      SendKey(VK_TAB);
      Pump();
    }
    ASSERT_EQ(next, Form->FocusedControl());
    SendKey(VK_RETURN);
    Pump();
    ASSERT_EQ(L"PathPanel", PageName());
    ExpectButtons(true, true, true, 27);
    EXPECT_EQ(Install, Form->PathEdit->GetText());
    Picture(L"path");
    Click(Form->BackBtn);
    EXPECT_EQ(L"WelcomePanel", PageName());
    Click(Form->NextBtn);
    Click(Form->NextBtn);
    ASSERT_EQ(L"TasksPanel", PageName());
    ExpectButtons(true, true, true, 30);
    EXPECT_FALSE(FolderExists(Install)) << "the checked folder is not kept before Progress";
    Picture(L"tasks");
    Click(Form->TasksDownloadContentCheckBox);
    ASSERT_FALSE(Form->TasksDownloadContentCheckBox->Checked);
    Click(Form->NextBtn);
    ASSERT_EQ(L"LastPanel", PageName()) << "the Progress page goes on once installed";
    EXPECT_TRUE(FolderExists(Install)) << "the Progress page makes the install folder";
    ExpectButtons(false, true, false, 42);
    Picture(L"last");
    Form->ShowPage(wpProgress);
    ExpectButtons(false, false, true, 27);
    Picture(L"progress");
    Form->ShowPage(wpLast);
    Click(Form->LastLaunchClientCheckBox);
    EXPECT_FALSE(Form->LastLaunchClientCheckBox->Checked);
    Click(Form->NextBtn);
    EXPECT_TRUE(Application()->Terminated());
    EXPECT_FALSE(IsWindowVisible(Form->WindowHandle()));
  }
}

// Next on the Path page with each kind of folder: the advice at the edit
// is a real window, and the wizard stays; a folder that cannot be made (a
// missing drive's root among them) is told so, an existing one that
// refuses writing as lacking rights; a valid new folder is made for the
// check only.
TEST_F(SetupWizard, InstallFolderChecks) {
  if (!Open()) GTEST_SKIP() << "the display gives no focus";
  Click(Form->NextBtn);
  ASSERT_EQ(wpPath, Form->CurrentPage());
  const std::wstring file = Root.File(L"plain.txt");
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring systemText = SI18NText(101);
  struct TCase {
    const char* What;
    std::wstring Path;
    std::wstring Advice;  // a prefix for the system folder's text
  };
  std::vector<TCase> cases = {
      {"empty", L"   ", SI18NText(102)},
      {"no drive", L"Games\\Vel", SI18NText(103)},
      {"a system folder", std::wstring(windows) + L"\\Vel",
       systemText.substr(0, systemText.find(L"%s"))},
      {"below a file", file + L"\\sub", SI18NFormat(97, {file + L"\\sub\\"})},
      {"an existing file", file, SI18NFormat(97, {file + L"\\"})},
  };
  // The root of a drive that does not exist cannot be made.
  const DWORD drives = GetLogicalDrives();
  for (wchar_t letter = L'Y'; letter > L'M'; --letter)
    if (!(drives & (1u << (letter - L'A')))) {
      const std::wstring root = std::wstring(1, letter) + L":\\";
      cases.push_back({"a missing drive", root, SI18NFormat(97, {root})});
      break;
    }
  // A folder that exists and refuses writing to everyone: under wine the
  // host's kernel folders appear on drive Z:, and the kernel makes no new
  // folder in them for any user, the administrator included.
  const std::wstring locked = L"Z:\\sys\\kernel";
  if (FolderExists(locked)) {
    cases.push_back({"a folder that refuses writing", locked, SI18NFormat(96, {locked + L"\\"})});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Form->LastAdvice.clear();
    Form->PathEdit->SetText(c.Path);
    Click(Form->NextBtn);
    EXPECT_EQ(wpPath, Form->CurrentPage());
    EXPECT_EQ(0u, Form->LastAdvice.rfind(c.Advice, 0)) << Form->LastAdvice;
    EXPECT_EQ(Form->PathEdit, Form->LastAdviceEdit);
    ASSERT_NE(nullptr, Form->PathEdit->AdviceBalloon);
    EXPECT_TRUE(IsWindowVisible(Form->PathEdit->AdviceBalloon->WindowHandle()));
  }
  Picture(L"path-advice");
  // The valid folder is typed over the edit's text.
  const std::wstring fresh = Root.File(L"New\\Inner");
  Click(Form->PathEdit);
  SendCtrl('A');
  TypeText(fresh);
  Pump();
  EXPECT_EQ(fresh, Form->PathEdit->GetText());
  Click(Form->NextBtn);
  EXPECT_EQ(wpTasks, Form->CurrentPage());
  EXPECT_EQ(fresh + L"\\", Form->PathEdit->GetText());
  EXPECT_EQ(fresh + L"\\", Settings->GetInstallPath());
  EXPECT_FALSE(FolderExists(fresh)) << "made for the check and removed again";
  EXPECT_FALSE(FolderExists(Root.File(L"New")));
}

// The download box enables its three elements, its folder defaults to the
// install folder once, and an unticked box skips the folder's check.
TEST_F(SetupWizard, DownloadBox) {
  if (!Open()) GTEST_SKIP() << "the display gives no focus";
  Click(Form->NextBtn);
  Click(Form->NextBtn);
  ASSERT_EQ(wpTasks, Form->CurrentPage());
  EXPECT_TRUE(Form->TasksDownloadContentCheckBox->Checked);
  EXPECT_EQ(Install, Form->TasksDownloadPathEdit->GetText()) << "the default is the install folder";
  const std::vector<TVisualElement*> three{Form->TasksDownloadPathEdit,
                                           Form->TasksDownloadPathChooseButton,
                                           Form->TasksDeleteArcContentFilesCheckBox};
  for (TVisualElement* e : three) EXPECT_TRUE(e->GetEnabled()) << e->Name;

  // A filled folder stays when the install folder changes.
  Click(Form->BackBtn);
  Form->PathEdit->SetText(Root.File(L"Other"));
  Click(Form->NextBtn);
  ASSERT_EQ(wpTasks, Form->CurrentPage());
  EXPECT_EQ(Install, Form->TasksDownloadPathEdit->GetText());

  // Ticked: the folder is checked.
  Form->TasksDownloadPathEdit->SetText(L"Games\\Vel");
  Click(Form->NextBtn);
  EXPECT_EQ(wpTasks, Form->CurrentPage());
  EXPECT_EQ(SI18NText(103), Form->LastAdvice);
  EXPECT_EQ(Form->TasksDownloadPathEdit, Form->LastAdviceEdit);

  Click(Form->TasksDownloadContentCheckBox);
  EXPECT_FALSE(Form->TasksDownloadContentCheckBox->Checked);
  for (TVisualElement* e : three) EXPECT_FALSE(e->GetEnabled()) << e->Name;
  Picture(L"tasks-unticked");
  Form->LastAdvice.clear();
  Click(Form->NextBtn);
  EXPECT_EQ(wpLast, Form->CurrentPage()) << "an unticked box skips the folder's check";
  EXPECT_TRUE(Form->LastAdvice.empty());
  EXPECT_FALSE(Settings->ReadDownloadContent());
}

// Cancel asks; No (or Esc) keeps the wizard on its page, Yes (Enter) ends
// the setup.
TEST_F(SetupWizard, CancelAsks) {
  if (!Open()) GTEST_SKIP() << "the display gives no focus";
  Click(Form->NextBtn);
  ASSERT_EQ(wpPath, Form->CurrentPage());
  TDialogAnswer no;
  Answered(no, [&] { Click(Form->CancelBtn); });
  EXPECT_EQ(Form->Caption, no.Caption);
  EXPECT_EQ(SI18NText(5), no.Message);
  EXPECT_EQ(wpPath, Form->CurrentPage());
  EXPECT_FALSE(Application()->Terminated());
  EXPECT_TRUE(IsWindowVisible(Form->WindowHandle()));

  TDialogAnswer escape;
  escape.Escape = true;
  Answered(escape, [&] { Click(Form->CancelBtn); });
  EXPECT_EQ(wpPath, Form->CurrentPage());
  EXPECT_FALSE(Application()->Terminated());

  TDialogAnswer yes;
  yes.Yes = true;
  Answered(yes, [&] { Click(Form->CancelBtn); });
  EXPECT_TRUE(Application()->Terminated());
  EXPECT_FALSE(IsWindowVisible(Form->WindowHandle()));
}

// The tick behind the busy flag: on the pages before Progress the timer
// ticks the form (its elements) but runs no installation step; from the
// Progress page on every tick runs one. A tick that comes while a step
// still runs (a step waiting in a message loop) runs no second step, and
// the steps resume after it, also after a step that failed.
TEST_F(SetupWizard, TickBehindTheBusyFlag) {
  if (!Open<TTickWizard>()) GTEST_SKIP() << "the display gives no focus";
  auto& form = static_cast<TTickWizard&>(*Form);
  Click(Form->NextBtn);
  Click(Form->NextBtn);
  Click(Form->TasksDownloadContentCheckBox);
  ASSERT_EQ(wpTasks, Form->CurrentPage());
  const int ticks = form.Ticks;
  PumpFor(300);
  EXPECT_GT(form.Ticks, ticks) << "the timer ticks the form";
  EXPECT_TRUE(Form->Busy);
  EXPECT_EQ(0, form.Steps) << "no step before the Progress page";

  Form->ShowPage(wpProgress);
  EXPECT_FALSE(Form->Busy);
  ASSERT_TRUE(testsupport::PumpMessagesUntil([&] { return form.Steps >= 2; }, 5000));
  EXPECT_FALSE(form.StepWithoutBusy) << "a step runs with the busy flag set";

  form.WaitInStep = true;
  ASSERT_TRUE(testsupport::PumpMessagesUntil([&] { return !form.WaitInStep; }, 5000));
  const int steps = form.Steps;
  PumpFor(50);
  EXPECT_GT(form.TicksInStep, 0) << "the timer ticked during the waiting step";
  EXPECT_EQ(1, form.MaxDepth) << "no step inside a step";
  EXPECT_FALSE(Form->Busy);
  ASSERT_TRUE(testsupport::PumpMessagesUntil([&] { return form.Steps > steps + 1; }, 5000))
      << "the steps resume after the waiting one";

  // A failing step (called as the timer would) leaves the flag clear.
  form.FailInStep = true;
  EXPECT_THROW(Form->Tick(), std::runtime_error);
  EXPECT_FALSE(Form->Busy);
  const int afterFailure = form.Steps;
  ASSERT_TRUE(testsupport::PumpMessagesUntil([&] { return form.Steps > afterFailure; }, 5000))
      << "the steps resume after a failed one";
  EXPECT_EQ(1, form.MaxDepth);
}

// The error dialog names the form and offers a report.
TEST_F(SetupWizard, ErrorOffersReport) {
  if (!Open()) GTEST_SKIP() << "the display gives no focus";
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    TDialogAnswer answer;
    answer.Yes = yes;
    int32_t result = 0;
    Answered(answer, [&] { result = Form->ShowSetupError(L"Broken"); });
    EXPECT_EQ(SI18NFormat(15, {Form->Caption}), answer.Caption);
    EXPECT_EQ(L"Broken\r\n\r\n" + SI18NText(18), answer.Message);
    EXPECT_EQ(yes ? mrOk : mrNo, result);
    EXPECT_EQ(yes, answer.ReportShown);
  }
}

}  // namespace
