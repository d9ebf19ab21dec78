// The update processor at start-up against the real QuillPatch.dll and its
// python3 update server on 127.0.0.1: the shell's side is a test shell over
// the project's HTTP service (pumped by the shell's message handling, as
// the 45 ms timer pool does in the program).
#include "client/services/UpdateProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/services/QuillPatchApi.h"
#include "client/services/i18n.h"
#include "common/FileUtil.h"
#include "common/HasherUtil.h"
#include "common/OSUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "tests/services/CacheV2Fixture.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

using testsupport::ReadFileBytes;
using testsupport::TPythonServer;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

namespace {

// Runs TUpdateProcessor through its update, settings, content and Unity work, then checks the
// resulting state, events, log lines and restart globals against what the servers were asked.
// TTestShell answers the processor from plain fields, so a test changes a field to change the
// surroundings. Serve collects files and manifest lines, Publish then writes the manifest, and
// requests.log shows afterwards which queries arrived. Processor() builds the processor on first
// use, so resetting FProcessor gives a fresh one over the same shell, server and log. The restart
// globals and the library outlive a test, so SetUp and TearDown bring both back to a known start.
const auto* const CurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TCurlEnvironment);

// Records the thread of every request it is given.
class TTestService : public THttpService {
 public:
  TTestService() : THttpService(false, L"", false) {}
  uint8_t GetTraceLevel() override { return 0; }
  // The id is taken before the base class does its work, so it names the thread that made the
  // call; the patch test compares these ids with its own.
  void PrepareUrl(std::wstring& url, bool& noUserProxy) override {
    Threads.push_back(GetCurrentThreadId());
    THttpService::PrepareUrl(url, noUserProxy);
  }
  std::vector<DWORD> Threads;
};

// Gives lower-case hex, high half of the byte first, as written into the manifest lines: a byte
// 0x3A gives 3 and then 10, which is "3a".
std::string Sha256Text(const std::string& data) {
  TSHA256Digest digest = ThreadSHA256Hasher().HashBuffer(data.data(), data.size());
  static const char Hex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text += Hex[b >> 4];
    text += Hex[b & 15];
  }
  return text;
}

// The fields may be changed between runs or from inside OnMessage. The folder passed in ends with
// a backslash, which the fixture adds.
class TTestShell : public TUpdateShell {
 public:
  TTestShell(const std::wstring& folder, int port) : FFolder(folder), FPort(port) {}

  std::wstring ProgramFolder() override { return FFolder; }
  // The mode goes into the query so that requests.log can tell a reload from a check or patch.
  // to_string promotes the uint8_t to int, so Build 100 with mode 1 ends in "build=100&mode=1".
  std::string BuildUpdateQuery(uint8_t mode) override {
    return "http://127.0.0.1:" + std::to_string(FPort) + "/update/manifest?build=" +
           std::to_string(Build) + "&mode=" + std::to_string(mode);
  }
  // The thread is kept beside the version so that a test can prove the store did not happen on one
  // of the library's threads.
  void SetUpdateVersion(int32_t version) override {
    Versions.push_back(version);
    VersionThreads.push_back(GetCurrentThreadId());
  }
  std::wstring GetFullVersionText() override { return L"1.0.0.100"; }
  int32_t GetBuildNumber() override { return Build; }
  std::wstring GetSettingsXmlUrl() override { return SettingsUrl; }
  void SettingsDownloaded(THttpReceiveContext& response) override {
    SettingsStatus = response.ResponseCode;
  }
  // One step of the wait: the hook first, then the HTTP service, then at most one window message.
  // As the hook comes first, a Terminating it sets is already returned by the same call.
  bool HandleMessageOnce() override {
    ++MessageCalls;
    if (OnMessage) OnMessage();
    // With PumpService off, queued downloads stay unserved, which is how a test keeps the library
    // waiting for an answer.
    if (PumpService) Service.PumpHttpService();
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return !Terminating;
  }
  bool NoContentUpdate() override { return NoContent; }
  THttpService* HttpService() override { return &Service; }
  TCache* Cache() override { return CachePtr; }
  TUnityPlayerHelper* UnityHelper() override { return Unity; }
  // Answers at once and keeps "caption: text", because a real modal box would block the test run.
  int ShowMessageBox(const std::wstring& text, const std::wstring& caption, UINT) override {
    Boxes.push_back(caption + L": " + text);
    return IDOK;
  }
  bool ProgramFolderWritable() override { return Writable; }
  TProcessElevation ProcessElevation() override { return Elevation; }
  // On the fake clock, time moves only through Sleep below, so a wait that never pauses would see
  // no time pass.
  uint64_t TickCount() override { return FakeClock ? FakeNow : GetTickCount64(); }
  // On the fake clock a pause costs at most 5 ms of real rest but adds a full second, so a 30 s
  // limit is reached after about 30 pauses. The short real rest still lets other threads and the
  // server work.
  void Sleep(uint32_t ms) override {
    // The global function must be named with its scope, since this member hides it and a plain
    // call would recurse.
    if (!FakeClock) return ::Sleep(ms);
    ::Sleep(ms < 5 ? ms : 5);
    FakeNow += 1000;  // one second per pause
  }

  int32_t Build = 100;
  bool NoContent = false;
  TCache* CachePtr = nullptr;
  TUnityPlayerHelper* Unity = nullptr;
  std::wstring SettingsUrl;
  int SettingsStatus = 0;
  std::vector<int32_t> Versions;
  std::vector<DWORD> VersionThreads;
  std::vector<std::wstring> Boxes;
  // Counts together with Elevation: without write access, a process that is not elevated asks for
  // an elevated restart, while an elevated one reports a failed start-up.
  bool Writable = true;
  TProcessElevation Elevation{TElevationType::Default, TElevation::Elevated};
  bool Terminating = false;
  bool PumpService = true;
  int MessageCalls = 0;
  // Runs at the start of HandleMessageOnce, so a test can act in the middle of a wait. A hook that
  // captures locals must not be called after they are gone.
  std::function<void()> OnMessage;
  bool FakeClock = false;
  // An arbitrary start; the tests use differences from it only.
  uint64_t FakeNow = 1000000;
  TTestService Service;

 private:
  std::wstring FFolder;
  int FPort;
};

// The events of the list, drained, as "<kind>:<text>" lines.
std::vector<std::wstring> DrainEvents(TUpdateProcessor& processor) {
  std::vector<std::wstring> out;
  // The lock is held until the list is empty, so an event added from another thread meanwhile is
  // neither lost nor freed twice.
  TList* list = processor.EventList().LockList();
  for (int32_t i = 0; i < list->Count(); ++i) {
    auto* event = static_cast<TUpdateEvent*>(list->Get(i));
    out.push_back(std::to_wstring(event->Kind) + L":" + event->Text);
    delete event;
  }
  // Must come before the unlock, as the list still holds pointers to the events just deleted.
  list->Clear();
  processor.EventList().UnlockList();
  return out;
}

// Compares whole lines, not parts: the update check's "3: none." and the content run's "3:none"
// are different lines here.
bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line) {
  for (const std::wstring& l : lines)
    if (l == line) return true;
  return false;
}

// The program folder, server and shell are new for a test, while the bound library and the restart
// globals belong to the process and are carried from one test to the next.
class UpdateProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The binding lasts for the process, so it is made only if no earlier test has done so.
    ASSERT_TRUE(IsQuillPatchBound() || BindQuillPatchApi(GetExeFolder(), true));
    // The expected event texts are the English ones.
    SetI18NLanguage(lEn);
    ResetRestartRequest();
    FLog.Verbose = true;
    FProgram = FTemp.Path() + L"\\client";
    ASSERT_TRUE(CreateDirectoryW(FProgram.c_str(), nullptr));
    FShell = std::make_unique<TTestShell>(FProgram + L"\\", FServer.Port());
  }
  // The processor goes first, because freeing it fails its open downloads and so lets the library
  // finish. If the library does not become idle, the assertion leaves here and the next SetUp
  // resets the restart request.
  void TearDown() override {
    FProcessor.reset();
    // The library is idle again before the next test starts it afresh.
    ASSERT_TRUE(LibraryIdle());
    ResetRestartRequest();
  }

  // The library takes a start record only while no request runs.
  bool LibraryIdle() {
    // Probes by trying to start the library with empty settings until it answers 1, which means
    // that no earlier request is still running.
    return testsupport::StepUntil(
        [] {}, [this] { return StartQuillPatch(FProgram, {}, {}, {}, {}) == 1; }, 20000);
  }

  // Writes the file to the server and adds its manifest line; Serve("data/a.txt", "A") adds a line
  // with size 1 and the hash of "A". Giving listedContent makes the manifest describe other bytes
  // than the server sends, so the download cannot match. An empty listedContent means "same as
  // content".
  void Serve(const std::string& path, const std::string& content,
             const std::string& listedContent = std::string()) {
    const std::string& listed = listedContent.empty() ? content : listedContent;
    FManifest += "file " + std::to_string(listed.size()) + " " + Sha256Text(listed) + " " +
                 path + "\n";
    std::wstring local = FServer.Folder().Path() + L"\\files";
    // Fails when the folder is already there from an earlier call, which does no harm, so the
    // result is not looked at.
    CreateDirectoryW(local.c_str(), nullptr);
    std::wstring relative = Utf8ToText(path);
    for (wchar_t& c : relative)
      if (c == L'/') c = L'\\';
    // Makes one level below "files" only: "data/b.bin" needs "data", but a deeper path would need
    // its upper folders made beforehand, since CreateDirectoryW does not create parents.
    size_t slash = relative.rfind(L'\\');
    if (slash != std::wstring::npos)
      CreateDirectoryW((local + L"\\" + relative.substr(0, slash)).c_str(), nullptr);
    WriteFileBytes(local + L"\\" + relative, content);
  }
  // Writes the lines collected so far, so it comes after the Serve calls. The shell reports build
  // 100: publishing 100 means up to date, 101 means a new build.
  void Publish(int32_t build) {
    WriteFileBytes(FServer.Folder().File(L"manifest.txt"),
                   "quillpatch 1\nbuild " + std::to_string(build) + "\nbase files/\n" + FManifest);
  }
  std::string Requests() const { return ReadFileBytes(FServer.Folder().File(L"requests.log")); }
  // Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
  // "aaa".
  static size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  // Built late so that a test can set up the shell first, and built anew after FProcessor.reset().
  TUpdateProcessor& Processor() {
    if (!FProcessor) FProcessor = std::make_unique<TUpdateProcessor>(*FShell);
    return *FProcessor;
  }
  // Compares the state lines of the log in order and in number, so an extra or missing transition
  // fails as well. The log keeps growing, so a test with several runs has to clear FLog.Lines
  // before relying on this.
  void ExpectTransitions(const std::vector<std::wstring>& states) {
    std::vector<std::wstring> seen;
    for (const std::wstring& line : FLog.Lines)
      if (line.find(L"Update state: ") != std::wstring::npos) seen.push_back(line);
    // Must hold before the loop, which indexes both lists by the same number.
    ASSERT_EQ(seen.size(), states.size());
    for (size_t i = 0; i < states.size(); ++i)
      EXPECT_NE(seen[i].find(states[i]), std::wstring::npos) << TextToUtf8(seen[i]);
  }

  // Declared first and so destroyed last: messages written while the other members go away still
  // find it.
  testsupport::TCapturingDebug FLog;
  TTempFolder FTemp{true};
  std::wstring FProgram;
  TPythonServer FServer{L"quillpatch_server.py"};
  std::unique_ptr<TTestShell> FShell;
  // Declared after FShell, whose object it refers to, so that it is destroyed before the shell.
  std::unique_ptr<TUpdateProcessor> FProcessor;
  // Holds the "file" lines only; the header with the build number is added by Publish, so the same
  // lines can be published under another build.
  std::string FManifest;
};

// The published build equals the shell's 100, so the run ends after the check.
TEST_F(UpdateProcessorTest, UpToDate) {
  Serve("data/a.txt", "A");
  Publish(100);
  Processor().RunUpdateCheck();
  EXPECT_EQ(Processor().State(), usUpToDate);
  EXPECT_EQ(RestartRequested, 0);
  ExpectTransitions({L"-> checking", L"checking -> up to date"});
  auto events = DrainEvents(Processor());
  EXPECT_EQ(events.front(), L"0:Application update");
  EXPECT_TRUE(Contains(events, L"2:Checking for newer version"));
  EXPECT_TRUE(Contains(events, L"3: none."));
  EXPECT_EQ(events.back(), L"4:");
  EXPECT_TRUE(FLog.Has(L"BuildId: cur=100 new=100"));
  // A patch would ask for the manifest a second time.
  EXPECT_EQ(CountOf(Requests(), "/update/manifest"), 1u);
}

// Build 101 is above the shell's 100, so the run goes on from the check to the patch and replaces
// the old file on disk.
TEST_F(UpdateProcessorTest, NewBuildIsAppliedAndARestartRequested) {
  WriteFileBytes(FProgram + L"\\VelClient.exe", "old program");
  Serve("VelClient.exe", "new program");
  Publish(101);
  Processor().RunUpdateCheck();
  EXPECT_EQ(Processor().State(), usPatched);
  EXPECT_EQ(RestartRequested, 1);
  // The folder is writable, so the restart needs no elevation.
  EXPECT_EQ(ElevateOnRestart, 0);
  EXPECT_EQ(RestartParameters, L"/updated");
  EXPECT_EQ(ReadFileBytes(FProgram + L"\\VelClient.exe"), "new program");
  EXPECT_EQ(FShell->Versions, std::vector<int32_t>{101});
  ExpectTransitions({L"-> checking", L"checking -> new build", L"new build -> patching",
                     L"patching -> patched"});
  auto events = DrainEvents(Processor());
  EXPECT_TRUE(Contains(events, L"2:Update package loading"));
  EXPECT_TRUE(Contains(events, L"3:success"));
  // The library's callbacks ran on this thread: the version was stored and
  // every download queued here, never on the library's threads.
  ASSERT_FALSE(FShell->Service.Threads.empty());
  for (DWORD thread : FShell->Service.Threads) EXPECT_EQ(thread, GetCurrentThreadId());
  for (DWORD thread : FShell->VersionThreads) EXPECT_EQ(thread, GetCurrentThreadId());
}

// A failed patch is followed by exactly one reload; the reload's result is
// final.
TEST_F(UpdateProcessorTest, AFailedPatchIsReloadedOnce) {
  struct TCase {
    const char* Name;
    bool BadOnce;  // only the patch's download is damaged
    TUpdateState State;
  };
  for (const TCase& c : {TCase{"reload succeeds", true, usPatched},
                         TCase{"reload fails too", false, usUpdateFailed}}) {
    SCOPED_TRACE(c.Name);
    // Ends the previous case in full, with an idle library and no restart request left. SetUp is
    // not repeated, so the folder, server and shell stay, and what they carry over is removed by
    // the next lines.
    TearDown();
    FProcessor.reset();
    FManifest.clear();
    // The request counts below are for one case, so the log of the previous one must not be added
    // to them.
    DeleteFileW(FServer.Folder().File(L"requests.log").c_str());
    FLog.Lines.clear();
    // The first case leaves a good copy behind; the second has to start without one so that the
    // file is needed again.
    DeleteFileW((FProgram + L"\\data\\b.bin").c_str());
    if (c.BadOnce) {
      Serve("data/b.bin", "good data");
      // Names the path whose download the server damages a single time, so the reload receives the
      // good bytes.
      WriteFileBytes(FServer.Folder().File(L"bad-once"), "/update/files/data/b.bin\n");
    } else {
      // Both texts are 9 bytes long, so the size in the manifest matches and only the hash shows
      // the damage. The server keeps sending these bytes, so the reload fails as well.
      Serve("data/b.bin", "damaged!!", "good data");
    }
    Publish(102);
    Processor().RunUpdateCheck();
    EXPECT_EQ(Processor().State(), c.State);
    // The mode stays at 1 after the reload, whether it succeeded or not.
    EXPECT_EQ(Processor().UpdateMode(), 1);
    std::string requests = Requests();
    EXPECT_EQ(CountOf(requests, "mode=0"), 2u) << requests;  // check and patch
    EXPECT_EQ(CountOf(requests, "mode=1"), 1u) << requests;  // one reload
    EXPECT_TRUE(FLog.Has(L"OnUmsUpdate UPD_FAIL (patching)"));
    EXPECT_EQ(FLog.Has(L"OnUmsUpdate UPD_FAIL (reloading)"), c.State == usUpdateFailed);
    EXPECT_EQ(RestartRequested, c.State == usPatched ? 1 : 0);
    if (c.State == usPatched) {
      EXPECT_EQ(ReadFileBytes(FProgram + L"\\data\\b.bin"), "good data");
    } else {
      EXPECT_TRUE(Contains(DrainEvents(Processor()), L"3:error! Component will not be updated."));
    }
  }
}

TEST_F(UpdateProcessorTest, DownloadErrorsEndTheCheck) {
  // A file the server does not have: the update reports a download error.
  FManifest = "file 4 " + Sha256Text("gone") + " gone.bin\n";
  Publish(103);
  Processor().RunUpdateCheck();
  // The check itself succeeded and found build 103, so the failure belongs to the update, unlike
  // the second half of this test.
  EXPECT_EQ(Processor().State(), usUpdateFailed);
  EXPECT_TRUE(FLog.Has(L"OnUmsUpdate UPD_DOWNLOAD_ERROR"));
  EXPECT_TRUE(Contains(DrainEvents(Processor()), L"3:error: unable to download"));
  EXPECT_EQ(RestartRequested, 0);

  // No manifest at all: the check itself fails.
  DeleteFileW(FServer.Folder().File(L"manifest.txt").c_str());
  // Drops the failed state of the first half before the next check.
  FProcessor.reset();
  Processor().RunUpdateCheck();
  EXPECT_EQ(Processor().State(), usCheckFailed);
  EXPECT_TRUE(FLog.Has(L"OnUmsCheckVersion 10"));
}

// The library never answers (its download is never served) and the
// application is told to end: the wait ends; freeing the processor tells
// the library that its download failed, so that it does not wait for it.
TEST_F(UpdateProcessorTest, TheWaitEndsWhenTheApplicationTerminates) {
  Serve("data/a.txt", "A");
  Publish(100);
  // The library asks for its download through the service, so without pumping the request stays
  // queued.
  FShell->PumpService = false;
  FShell->OnMessage = [this] {
    // Lets the wait go round 49 times before it ends, so that the run is really waiting when the
    // application terminates.
    if (FShell->MessageCalls == 50) FShell->Terminating = true;
  };
  DWORD start = GetTickCount();
  Processor().RunUpdateCheck();
  // Unsigned subtraction stays right even if the tick counter wraps during the run.
  EXPECT_LT(GetTickCount() - start, 10000u);
  // No answer came, so the run ends in the middle of the check rather than in a result.
  EXPECT_EQ(Processor().State(), usChecking);
  EXPECT_TRUE(FLog.Has(L"application terminating"));
  FProcessor.reset();
  EXPECT_TRUE(LibraryIdle()) << "the library's request ended";
}

// A newer build is published on purpose: a check that did run would leave a request in the log and
// a file in the folder, and both are tested for at the end.
TEST_F(UpdateProcessorTest, AFolderWithoutWriteAccessIsNeverPatched) {
  Serve("VelClient.exe", "new program");
  Publish(101);
  struct TCase {
    const char* Name;
    TElevation Elevated;
    uint8_t Restart, Elevate, Failed;
    const wchar_t* Parameters;
  };
  for (const TCase& c :
       {TCase{"not elevated: restart elevated", TElevation::NotElevated, 1, 1, 0,
              L"/elevatealways"},
        TCase{"elevated: start-up failed", TElevation::Elevated, 0, 0, 1, L""}}) {
    SCOPED_TRACE(c.Name);
    // The globals still hold the elevated restart of the first case, which the second must not
    // inherit.
    ResetRestartRequest();
    FProcessor.reset();
    FShell->Writable = false;
    FShell->Elevation.Elevated = c.Elevated;
    FShell->Boxes.clear();
    Processor().RunUpdateCheck();
    EXPECT_EQ(RestartRequested, c.Restart);
    EXPECT_EQ(ElevateOnRestart, c.Elevate);
    EXPECT_EQ(StartupFailed, c.Failed);
    EXPECT_EQ(RestartParameters, c.Parameters);
    EXPECT_EQ(FShell->Boxes.size(), c.Failed ? 1u : 0u);
    if (c.Failed) {
      EXPECT_EQ(FShell->Boxes[0],
                L"Error: Program execution is impossible, since it does not have write "
                L"permission in its own directory.");
    }
  }
  EXPECT_EQ(Requests(), "") << "no check, no patch";
  EXPECT_FALSE(FileExistsTimed(FProgram + L"\\VelClient.exe"));

  // A successful update never replaces the elevated restart's parameters.
  ResetRestartRequest();
  // Sets the globals as the "not elevated" case leaves them, then reports success directly,
  // without a run. An ordinary success would store "/updated" and lose the request for elevation.
  RestartRequested = 1;
  ElevateOnRestart = 1;
  RestartParameters = L"/elevatealways";
  Processor().OnUmsUpdate(urOk);
  EXPECT_EQ(RestartParameters, L"/elevatealways");
}

TEST_F(UpdateProcessorTest, ACancelDuringTheCheckIsIgnored) {
  Serve("data/a.txt", "A");
  Publish(100);
  // Joined with "and" at each step, so a single moment in which the cancel was accepted makes it
  // false for good.
  bool cancelledDuringCheck = true;
  FShell->OnMessage = [&] {
    Processor().RequestCancel();
    cancelledDuringCheck = cancelledDuringCheck && !Processor().IsCancelled();
  };
  Processor().RunUpdateCheck();
  EXPECT_TRUE(cancelledDuringCheck);
  EXPECT_EQ(Processor().State(), usUpToDate);
  // The hook refers to a local of this test, which is gone by the time TearDown runs.
  FShell->OnMessage = nullptr;
  // The same request is accepted once the check is over.
  Processor().RequestCancel();
  EXPECT_TRUE(Processor().IsCancelled());
}

TEST_F(UpdateProcessorTest, SettingsDownload) {
  // Answered: handed to the settings.
  WriteFileBytes(FServer.Folder().File(L"settings.xml"), "<settings/>");
  FShell->SettingsUrl = testsupport::LoopbackUrl(FServer.Port(), L"/settings.xml");
  Processor().DownloadSettings();
  EXPECT_EQ(FShell->SettingsStatus, 200);
  EXPECT_FALSE(Processor().SettingsPending());
  EXPECT_NE(Requests().find("GET /settings.xml?"), std::string::npos) << "a random query";

  // No URL: no request and no wait.
  FShell->SettingsUrl.clear();
  // Counts the wait's steps from here, so that 0 proves the call returned without waiting.
  FShell->MessageCalls = 0;
  Processor().DownloadSettings();
  EXPECT_EQ(FShell->MessageCalls, 0);

  // A server that holds the request: given up after 30 s of the clock.
  WriteFileBytes(FServer.Folder().File(L"settings-stall"), "");
  FShell->SettingsUrl = testsupport::LoopbackUrl(FServer.Port(), L"/settings.xml");
  FShell->SettingsStatus = 0;
  FShell->FakeClock = true;
  uint64_t clockStart = FShell->FakeNow;
  DWORD start = GetTickCount();
  Processor().DownloadSettings();
  EXPECT_LT(GetTickCount() - start, 5000u);
  // The clock moves in steps of 1000 ms, so the first reading past 30000 is 31000; the 2000 ms of
  // slack in the next check leaves room for one more pause.
  EXPECT_GT(FShell->FakeNow - clockStart, TUpdateProcessor::SettingsTimeoutMs);
  EXPECT_LE(FShell->FakeNow - clockStart, TUpdateProcessor::SettingsTimeoutMs + 2000);
  EXPECT_TRUE(FLog.Has(L"Settings not received (timeout)"));
  EXPECT_EQ(FShell->SettingsStatus, 0);
}

TEST_F(UpdateProcessorTest, CacheProgressBecomesEvents) {
  struct TCase {
    uint8_t Kind;
    const wchar_t* Text;
    double Fraction;
    int64_t Value;
    std::vector<std::wstring> Events;
  };
  // The meaning of Value depends on the kind. At the end of a check, 1 means nothing new, 2 a new
  // files list and 0 an error; at the end of a download, a negative value is an error and others
  // are the size. The "/img/sub\\pic.png" row shows that both slashes end a folder name.
  const TCase cases[] = {
      {cpkCheckStarted, L"Game", 0, 0, {L"0:Game", L"2:Checking for newer version"}},
      {cpkCheckEnded, L"Game", 0, 1, {L"3:none"}},
      {cpkCheckEnded, L"Game", 0, 2, {L"3:new files list received"}},
      {cpkCheckEnded, L"Game", 0, 0, {L"3:error: unable to download"}},
      {cpkFileObsolete, L"x\\old.png", 0, 1, {L"1:Deleted: x\\old.png"}},
      {cpkDownloadStarted, L"/img/sub\\pic.png", 0, 10, {L"2:Loading pic.png"}},
      {cpkDownloadEnded, L"/img/pic.png", 0, -1, {L"3:error: unable to download"}},
      {cpkDownloadEnded, L"/img/pic.png", 0, 2048, {L"3:[" + FormatByteSize(2048) + L"]. OK"}},
      {cpkEntry, L"/img/pic.png", 0.5, 0, {L"4:"}},
  };
  TUpdateProcessor& processor = Processor();
  processor.RunContentUpdate();  // no cache: later waits do not sleep
  ASSERT_TRUE(processor.ContentRunDone());
  for (const TCase& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.Text) + " kind " + std::to_string(c.Kind));
    EXPECT_TRUE(processor.OnCacheProgress(c.Kind, c.Text, c.Fraction, c.Value));
    // Draining after each call leaves the next case with its own events only.
    EXPECT_EQ(DrainEvents(processor), c.Events);
  }
  processor.RequestCancel();
  EXPECT_FALSE(processor.OnCacheProgress(cpkEntry, L"x", 0.1, 0)) << "a cancel stops the run";
}

// The content run: the cache's progress becomes events; a second run only
// checks; a run while one is busy does nothing; a cancel stops the
// package's downloads; NoContentUpdate runs nothing.
TEST_F(UpdateProcessorTest, ContentRuns) {
  using namespace cachetest;
  const std::string a = "picture a", b = "script b", c = "style c";
  TCannedServer server;
  server.Answers["/buildver.txt"] = {200, "1\r\n"};
  server.Answers["/hashlist.txt"] = {
      200, ListOf({ListLine("a.gif", T0, a), ListLine("b.js", T0, b), ListLine("c.css", T0, c)})};
  server.Answers["/a.gif"] = {200, a, UtcOf(T0)};
  server.Answers["/b.js"] = {200, b, UtcOf(T0)};
  server.Answers["/c.css"] = {200, c, UtcOf(T0)};
  std::function<void()> onRequest;
  TCacheRequestFunc canned = server.Func();
  TTestCacheSettings settings;
  // The hook runs before the canned answer, so inside it server.Requests() does not yet hold the
  // request being made. The captured locals are declared before the cache and therefore outlive
  // it.
  TCache cache(
      [&](const std::wstring& url, const TCacheHeaders& headers, TStream& body,
          const TWebUrlRequestProcess& keepWaiting) {
        if (onRequest) onRequest();
        return canned(url, headers, body, keepWaiting);
      },
      settings);
  cache.AddPackage(std::make_unique<TFileSystemCachePackage>(
      L"Game", std::vector<std::string>{"game.test"}, FTemp.File(L"Game"), L"GameBuildList",
      L"GameFileList", "/", FTemp.File(L"GameFiles"), 0, ""));
  // A borrowed pointer to a local, so it is cleared again before the test ends.
  FShell->CachePtr = &cache;

  // First run: every file, with a second run asked for from inside it.
  int nested = 0;
  // Called once per request, so the five requests of the first run give five nested calls, which
  // must return without asking for anything.
  onRequest = [&] {
    ++nested;
    Processor().RunContentUpdate();
  };
  Processor().RunContentUpdate();
  EXPECT_TRUE(Processor().ContentRunDone());
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/buildver.txt", "/hashlist.txt",
                                                          "/a.gif", "/b.js", "/c.css"}))
      << "the nested runs did nothing";
  EXPECT_EQ(nested, 5);
  auto events = DrainEvents(Processor());
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0], L"0:Game");
  EXPECT_EQ(events[1], L"2:Checking for newer version");
  EXPECT_EQ(events[2], L"3:new files list received");
  EXPECT_TRUE(Contains(events, L"2:Loading b.js"));
  EXPECT_TRUE(Contains(events, L"3:[" + FormatByteSize(static_cast<int64_t>(b.size())) + L"]. OK"));

  // Later runs only check the package.
  onRequest = nullptr;
  server.ClearRequests();
  // The server still answers build 1, which the package now has, so the version file alone is
  // read.
  Processor().RunContentUpdate();
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"/buildver.txt"});
  EXPECT_TRUE(Contains(DrainEvents(Processor()), L"3:none"));

  // A cancel during a download stops the package at its next entry.
  server.Answers["/buildver.txt"] = {200, "2\r\n"};
  const std::string a2 = "picture a2", b2 = "script b2", c2 = "style c2";
  server.Answers["/hashlist.txt"] = {
      200, ListOf({ListLine("a.gif", T0 + 60, a2), ListLine("b.js", T0 + 60, b2),
                   ListLine("c.css", T0 + 60, c2)})};
  server.Answers["/a.gif"] = {200, a2, UtcOf(T0 + 60)};
  server.Answers["/b.js"] = {200, b2, UtcOf(T0 + 60)};
  server.Answers["/c.css"] = {200, c2, UtcOf(T0 + 60)};
  server.ClearRequests();
  // Makes the next run a first run again, as later runs of one processor only check.
  FProcessor.reset();
  onRequest = [&] {
    // Two requests are recorded when the third, a.gif, is about to be answered. That download
    // still completes, and b.js and c.css are not asked for.
    if (server.Requests().size() == 2) Processor().RequestCancel();
  };
  Processor().RunContentUpdate();
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/buildver.txt", "/hashlist.txt",
                                                          "/a.gif"}));

  // NoContentUpdate: nothing is asked.
  onRequest = nullptr;
  server.ClearRequests();
  FShell->NoContent = true;
  Processor().RunContentUpdate();
  EXPECT_TRUE(server.Requests().empty());
  // The processor is freed while the cache it worked with still exists; TearDown would come too
  // late, after the locals are gone.
  FProcessor.reset();
  FShell->CachePtr = nullptr;
}

// Stands in for the Unity installer, with its answers set per case.
class TTestUnity : public TUnityPlayerHelper {
 public:
  std::vector<std::wstring> Versions;  // answers of InstalledVersion, in turn
  bool PackageOk = true;
  bool InstallOk = true;
  // Takes the next answer from the front and gives an empty text, meaning not installed, once they
  // run out. With "" and then "5.3", Unity is missing before the installation and present after
  // it.
  std::wstring InstalledVersion() override {
    std::wstring v = Versions.empty() ? L"" : Versions.front();
    if (!Versions.empty()) Versions.erase(Versions.begin());
    return v;
  }
  bool CheckPackage() override { return PackageOk; }
  bool Install() override { return InstallOk; }
};

TEST_F(UpdateProcessorTest, UnityCheckAfterTheUpdateCheck) {
  Serve("data/a.txt", "A");
  Publish(100);
  struct TCase {
    const char* Name;
    std::vector<std::wstring> Versions;
    bool PackageOk, InstallOk;
    std::vector<std::wstring> Tail;  // the last events before the check's end
    const wchar_t* Log;
  };
  // A version found at once ends the check. An empty one leads to the package check, the
  // installation and a second look at the version, and the cases fail at each of these steps in
  // turn.
  const TCase cases[] = {
      {"installed", {L"5.3"}, true, true,
       {L"2:Unity version verification", L"3:Success"}, L"Unity installed=5.3"},
      {"package check fails", {L""}, false, true,
       {L"2:Unity package verification", L"5:Failed"}, L"Unity package check failed"},
      {"install fails", {L""}, true, false,
       {L"2:Installing Unity", L"5:Failed"}, L"Unity installation is failed"},
      {"installed now", {L"", L"5.3"}, true, true,
       {L"2:Unity version verification", L"3:Success"}, L"Unity installed="},
      {"not there afterwards", {L"", L""}, true, true,
       {L"2:Unity version verification", L"5:Failed"},
       L"Unity installation verification is failed"},
  };
  FShell->FakeClock = true;  // the waits of the check take no time here
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestUnity unity;
    unity.Versions = c.Versions;
    unity.PackageOk = c.PackageOk;
    unity.InstallOk = c.InstallOk;
    FShell->Unity = &unity;
    FLog.Lines.clear();
    FProcessor.reset();
    // The processor was just freed, and the next check can start only after the library has
    // finished with it.
    ASSERT_TRUE(LibraryIdle());
    Processor().RunUpdateCheck();
    auto events = DrainEvents(Processor());
    // Needed before end() - 2 is formed below.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(std::vector<std::wstring>(events.end() - 2, events.end()), c.Tail);
    EXPECT_TRUE(FLog.Has(c.Log));
    // The object is local to this round of the loop, so the shell must not keep its address.
    FShell->Unity = nullptr;
  }
}

}  // namespace
