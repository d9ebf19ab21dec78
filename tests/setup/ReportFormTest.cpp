// The report form on a real layered form with the built-in skin: the
// progress panel, then the result panel; the folder chooser answering the
// folder; OK saving the pack into a folder the check creates (gzip accepts
// it); a save that fails (a folder in the pack's place, a full disk) told
// in an OK dialog with the result panel kept and nothing lost; Cancel while
// the report runs ends its thread; a request made while the application
// closes is dropped. And the check of the typed folder.
// Pictures go to <build>\setupui-pictures.
#include "setup/ReportForm.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "common/FolderUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TimerUtil.h"
#include "common/si18n.h"
#include "setup/FolderViewForm.h"
#include "setup/SetupReportUtil.h"
#include "setup/ui/SetupTexts.h"
#include "setup/ui/sapplication.h"
#include "setup/ui/sedit.h"
#include "setup/ui/sfonts.h"
#include "tests/setup/InstallFolderTestSupport.h"
#include "tests/setupui/FormTestSupport.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/UnixShell.h"

namespace {

using testsupport::FolderExists;
using testsupport::TFolderTestApp;
using testsupport::TOnlyDriveC;
using testsupport::TScriptedInstallOps;

// The text before the first placeholder, which every message of the id
// starts with.
std::wstring Head(TI18NTextId id) {
  std::wstring text = SI18NText(id);
  return text.substr(0, text.find(L'%'));
}

TEST(ReportFolder, EachProblemHasItsMessageAndAUsableFolderIsExpanded) {
  InstallSetupTexts();
  testsupport::TTempFolder base;
  TScriptedInstallOps ops;
  SetInstallFolderOps(&ops);
  std::wstring file = base.File(L"file.txt");
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  ASSERT_TRUE(CreateDirectoryW(base.File(L"kept").c_str(), nullptr));
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);

  struct TCase {
    const char* Name;
    std::wstring Folder;
    bool Writable;
    TI18NTextId Message;  // 0: usable
    std::wstring Exists;  // a folder that exists afterwards, or "" for none
    std::wstring Gone;    // a folder that does not exist afterwards
  } cases[] = {
      {"empty", L"   ", true, 102, L"", L""},
      {"bad syntax", base.File(L"a<b"), true, 99, L"", L""},
      {"no drive", L"reports\\today", true, 99, L"", L""},
      {"system folder", std::wstring(windows) + L"\\reports", true, 101, L"",
       std::wstring(windows) + L"\\reports"},
      {"existing but not writable", base.File(L"kept"), false, 96, base.File(L"kept"), L""},
      {"cannot be made", file + L"\\sub", true, 97, L"", L""},
      {"made with its parents", L"  " + base.File(L"made\\deeper") + L"  ", true, 0,
       base.File(L"made\\deeper"), L""},
  };
  for (const TCase& c : cases) {
    ops.Writable = c.Writable;
    std::wstring folder = c.Folder;
    std::wstring message = CheckReportFolder(folder);
    if (c.Message == 0) {
      EXPECT_EQ(message, L"") << c.Name;
      EXPECT_EQ(CompareFileNames(folder, IncludeTrailingSlash(c.Exists)), 0) << c.Name;
    } else {
      EXPECT_EQ(message.substr(0, Head(c.Message).size()), Head(c.Message)) << c.Name;
      EXPECT_EQ(folder, c.Folder) << c.Name;
    }
    if (!c.Exists.empty()) {
      EXPECT_TRUE(FolderExists(c.Exists)) << c.Name;
    }
    if (!c.Gone.empty()) {
      EXPECT_FALSE(FolderExists(c.Gone)) << c.Name;
    }
  }
  SetInstallFolderOps(nullptr);
}

// ---------------------------------------------------------------- the form

using testsupport::PumpFor;

// The pack is gzip: the program's zlib is loaded for the run.
const auto* const ZLibEnvironment = ::testing::AddGlobalTestEnvironment(new testsupport::TZLibEnvironment);

// The setup's creator with a pack name that does not change with the clock.
class TFixedNameCreator : public TSetupReportCreator {
 public:
  using TSetupReportCreator::TSetupReportCreator;
  void BuildReportPackName(std::wstring& name) override { name = L"SetupVelClient_logs_test.tar.gz"; }
};
const wchar_t* const FixedPackName = L"SetupVelClient_logs_test.tar.gz";

// A report thread that holds its collection until it is cancelled, and
// tells which thread it ran on.
std::atomic<DWORD> GHeldThreadId{0};
class THeldReportThread : public TReportThread {
 public:
  using TReportThread::TReportThread;
  void Collect() override {
    GHeldThreadId = GetCurrentThreadId();
    for (int i = 0; i < 6000 && !IsCancelled(); ++i) Sleep(5);
    TReportThread::Collect();
  }
};
std::unique_ptr<TBaseReportThread> NewHeldThread(TBaseReportCreator& creator, const std::string& equipment,
                                                 const TUnicodeStringList& extraLines, uint16_t options) {
  return std::make_unique<THeldReportThread>(creator, equipment, extraLines, options);
}

// The setup's report thread, counted.
std::atomic<int> GThreadsMade{0};
std::unique_ptr<TBaseReportThread> NewCountedThread(TBaseReportCreator& creator, const std::string& equipment,
                                                    const TUnicodeStringList& extraLines, uint16_t options) {
  ++GThreadsMade;
  return NewReportThread(creator, equipment, extraLines, options);
}

// The test application, which lets a test act while a form goes, also
// while the application itself is closing.
class TClosingProbeApp : public TFolderTestApp {
 public:
  void FormDestroyed(IApplicationForm* form) override {
    if (OnFormDestroyed) OnFormDestroyed(form);
    TFolderTestApp::FormDestroyed(form);
  }
  std::function<void(IApplicationForm* form)> OnFormDestroyed;
};

class TPlainForm : public TForm {
 public:
  std::wstring ClassName() const override { return L"TPlainForm"; }
};

// A pool the test steps itself.
class TSteppedPool : public TTimerPool {
 public:
  using TTimerPool::TTimerPool;
  void Step() { Timer(); }
};

// The pictures go beside the test program, whose path the report's log
// folder borrows meanwhile.
std::wstring GLogExePath;
void SaveShot(const TImage& image, const std::wstring& name) {
  SetExePath(GetModulePath());
  testsupport::SavePicture(image, name);
  SetExePath(GLogExePath);
}

bool IsFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Answers the chooser from a timer while the form waits in its modal loop.
std::wstring GChosenFolder;
void CALLBACK AnswerChooser(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto* chooser = dynamic_cast<TFolderChooseForm*>(Application()->TopModalForm());
  if (!chooser) return;
  PumpFor(100);
  if (TImage* buffer = chooser->BackBuffer()) SaveShot(*buffer, L"reportForm-chooser");
  chooser->PathEdit->SetText(GChosenFolder);
  chooser->SetModalResult(2);
}

class GeneratingReport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::BindPixwellForTests(); }
  void SetUp() override {
    StartApplication(std::make_unique<TClosingProbeApp>());
    Application()->UpdateClock();
    // The shell is only recorded: a saved pack would open Explorer.
    TApplication::TShellOpener opener;
    opener.Execute = [this](const std::wstring&, const std::wstring& file, const std::wstring& parameters,
                            const std::wstring&, int) -> intptr_t {
      Shell.push_back(file + L" " + parameters);
      return 42;
    };
    opener.IsBusy = [] { return false; };
    Application()->SetShellOpener(opener);
    InstallSetupTexts();
    FontBytes = testsupport::ReadFileBytes(L"Z:\\usr\\share\\fonts\\truetype\\paratype\\PTS55F.ttf");
    ASSERT_FALSE(FontBytes.empty());
    ASSERT_TRUE(CreateFontsLibrary().AddCustomFont(L"PT Sans", FontBytes.data(), uint32_t(FontBytes.size()),
                                                   false, false));
    // The log folder the report reads is the program's: a folder of the test.
    GLogExePath = LogFolder.File(L"VelSetup.exe");
    SetExePath(GLogExePath);
    testsupport::WriteFileBytes(LogFolder.File(L"VelSetup.log"), "setup log\r\n");
  }
  void TearDown() override {
    Form.reset();
    SetFileWriteBudget(-1);
    SetExePath(GetModulePath());
    FreeApplication();
    FreeFontsLibrary();
  }
  template <class TCreator = TSetupReportCreator>
  void Open(TReportThreadClass threadClass = &NewReportThread) {
    TReportCreatorClass creatorClass = [](TReportThreadClass thread) -> std::unique_ptr<TReportCreator> {
      return std::make_unique<TCreator>(uint8_t(0), thread);
    };
    Form.reset(CreateForm<TGeneratingReportForm>(testsupport::BuiltinSkinId("TDialogFormSkin_SimpleForm"),
                                                 nullptr, creatorClass, &Pool, threadClass));
    Form->ChooserOps = &Drives;
    PumpFor(100);
  }
  bool WaitFor(const std::function<bool()>& done) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < 120000;) {
      if (done()) return true;
      PumpFor(50);
    }
    return done();
  }
  bool WaitForResultPanel() {
    return WaitFor([this] { return Form->ResultPanel->Visible || Form->ClosePending; }) &&
           Form->ResultPanel->Visible;
  }
  void Picture(TForm& form, const std::wstring& name) {
    PumpFor(100);
    if (TImage* buffer = form.BackBuffer()) SaveShot(*buffer, name);
  }

  TSteppedPool Pool{50};
  testsupport::TTempFolder LogFolder;
  testsupport::TTempFolder Out{true};
  TOnlyDriveC Drives;
  std::string FontBytes;
  std::unique_ptr<TGeneratingReportForm> Form;
  // The shell's opens: file, a space, the parameters.
  std::vector<std::wstring> Shell;
};

TEST_F(GeneratingReport, ProgressThenTheResultPanelAndOkSavesAPackGzipAccepts) {
  Open();
  ASSERT_TRUE(Form->Visible);
  EXPECT_EQ(Form->Caption, SI18NText(1) + L" - " + SI18NText(19));
  EXPECT_EQ(Form->GetFormFlags(), ffAppWindow);
  EXPECT_TRUE(Form->ProgressPanel->Visible);
  EXPECT_FALSE(Form->ResultPanel->Visible);
  EXPECT_EQ(Form->ProgressPanel->Name, L"LicensePanel");
  EXPECT_EQ(Form->ResultPanel->Name, L"LicensePanel");
  Picture(*Form, L"reportForm-progress");
  ASSERT_TRUE(WaitForResultPanel());
  EXPECT_FALSE(Form->ProgressPanel->Visible);
  EXPECT_EQ(Form->ModalResult, 0);
  Form->SetPath(Out.File(L"start"));
  Picture(*Form, L"reportForm-result");

  // The chooser puts the folder it answers into the edit.
  ASSERT_TRUE(CreateDirectoryW(Out.File(L"chosen").c_str(), nullptr));
  GChosenFolder = Out.File(L"chosen");
  SetTimer(nullptr, 0, 200, AnswerChooser);
  Form->ChooseClicked();
  EXPECT_EQ(CompareFileNames(Form->GetPath(), Out.File(L"chosen\\")), 0);

  // An empty field is told at the edit and nothing is saved.
  Form->SetPath(L"   ");
  Form->OkClicked();
  EXPECT_EQ(Form->LastProblem, SI18NText(102));
  EXPECT_TRUE(Form->PathEdit->AdviceBalloon && IsWindow(Form->PathEdit->AdviceBalloon->WindowHandle()));
  EXPECT_EQ(Form->ModalResult, 0);
  Picture(*Form, L"reportForm-empty-folder");

  // A folder that does not exist yet is made, and the pack goes into it.
  const std::wstring folder = Out.File(L"made\\deeper");
  Form->SetPath(folder);
  Form->OkClicked();
  EXPECT_EQ(Form->ModalResult, 2);
  EXPECT_EQ(CompareFileNames(Form->GetPath(), folder + L"\\"), 0) << "normalised";
  // The saved pack is shown selected in Explorer.
  ASSERT_EQ(Shell.size(), 1u);
  const std::wstring select = L"explorer.exe /select,\"" + Form->GetPath() + L"SetupVelClient_logs_";
  EXPECT_EQ(Shell[0].substr(0, select.size()), select) << Shell[0];
  EXPECT_EQ(Shell[0].substr(Shell[0].size() - 8), L".tar.gz\"") << Shell[0];
  testsupport::TUnixRunResult check = testsupport::RunUnixScript(
      "cd " + testsupport::ShellQuote(testsupport::UnixPath(folder)) +
      " && ls && gzip -t SetupVelClient_logs_*.tar.gz && tar -tzf SetupVelClient_logs_*.tar.gz | head -1");
  ASSERT_EQ(check.ExitCode, 0) << check.Output;
  EXPECT_NE(check.Output.find("Report.txt"), std::string::npos) << check.Output;
}

TEST_F(GeneratingReport, AFailedSaveIsToldAndKeepsThePanelAndThePack) {
  Open<TFixedNameCreator>();
  ASSERT_TRUE(WaitForResultPanel());
  const int64_t packSize = Form->Creator().Pack().Size();
  ASSERT_GT(packSize, 0);
  const std::wstring pack = Out.File(FixedPackName);
  struct TCase {
    const char* Name;
    std::function<void()> Break, Mend;
  } cases[] = {
      {"a folder in the pack's place", [&] { ASSERT_TRUE(CreateDirectoryW(pack.c_str(), nullptr)); },
       [&] { ASSERT_TRUE(RemoveDirectoryW(pack.c_str())); }},
      {"a full disk", [] { SetFileWriteBudget(100); }, [] { SetFileWriteBudget(-1); }},
  };
  for (const TCase& c : cases) {
    c.Break();
    Form->SetPath(Out.Path());
    Form->OkClicked();
    SetFileWriteBudget(-1);
    EXPECT_EQ(Form->ModalResult, 0) << c.Name;
    EXPECT_FALSE(Form->ClosePending) << c.Name;
    EXPECT_TRUE(Form->ResultPanel->Visible) << c.Name;
    EXPECT_EQ(Form->LastProblem, SI18NFormat(96, {IncludeTrailingSlash(Out.Path())})) << c.Name;
    ASSERT_NE(Form->SaveFailureDialog, nullptr) << c.Name;
    EXPECT_TRUE(IsWindowVisible(Form->SaveFailureDialog->WindowHandle())) << c.Name;
    EXPECT_FALSE(IsFile(pack)) << c.Name << ": no partial pack stays";
    Picture(*Form->SaveFailureDialog, L"reportForm-save-failed");
    Form->SaveFailureDialog->SetModalResult(2);
    EXPECT_EQ(Form->SaveFailureDialog, nullptr) << c.Name;
    c.Mend();
    EXPECT_EQ(Form->Creator().Pack().Size(), packSize) << c.Name << ": the pack is kept";
  }
  EXPECT_TRUE(Shell.empty()) << "nothing is shown for a failed save";
  // Another try saves the whole pack and shows it.
  Form->OkClicked();
  EXPECT_EQ(Form->ModalResult, 2);
  EXPECT_EQ(FileSizeOrDefault(pack, false, -1), packSize);
  EXPECT_EQ(Shell, std::vector<std::wstring>{L"explorer.exe /select,\"" + pack + L"\""});
}

TEST_F(GeneratingReport, CancelWhileTheReportRunsEndsItsThread) {
  GHeldThreadId = 0;
  Open(&NewHeldThread);
  ASSERT_TRUE(WaitFor([] { return GHeldThreadId.load() != 0; }));
  HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, GHeldThreadId.load());
  ASSERT_NE(thread, nullptr);
  Form->CancelClicked();
  EXPECT_TRUE(Form->ClosePending);
  EXPECT_FALSE(Form->ResultPanel->Visible);
  Form.reset();
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "the report thread has ended";
  CloseHandle(thread);
}

TEST_F(GeneratingReport, ARequestWhileTheApplicationClosesIsDropped) {
  GThreadsMade = 0;
  Open(&NewCountedThread);
  ASSERT_TRUE(WaitForResultPanel());
  ASSERT_EQ(GThreadsMade.load(), 1);
  ASSERT_EQ(Form->Creator().State(), 0) << "the first report has finished";
  // The application closes for real: a form made after the report form
  // goes first, and while it goes the report form, still alive, is asked
  // for a new report and ticked.
  TPlainForm* first = CreateForm<TPlainForm>(testsupport::BuiltinSkinId("TDialogFormSkin_SimpleForm"), nullptr);
  TGeneratingReportForm* form = Form.release();  // the application frees it
  int32_t appState = -1;
  int stateAfterTick = -1;
  int threadsAfterTick = -1;
  bool formGone = false;
  static_cast<TClosingProbeApp*>(Application())->OnFormDestroyed = [&](IApplicationForm* gone) {
    if (gone == form) formGone = true;
    if (gone != first || formGone) return;
    appState = Application()->State();
    form->Creator().Start(nullptr, DefaultReportOptions | roSave | roKeepInMemory, 0, 0);
    Pool.Step();
    stateAfterTick = form->Creator().State();
    threadsAfterTick = GThreadsMade.load();
  };
  FreeApplication();
  EXPECT_EQ(appState, 2) << "the request came while the application was closing";
  EXPECT_EQ(stateAfterTick, 0) << "the request is dropped";
  EXPECT_EQ(threadsAfterTick, 1) << "no report thread is started";
  EXPECT_EQ(GThreadsMade.load(), 1);
}

}  // namespace
