/*
 * Tests the setup's report creator by building real packs from a temporary program folder. The
 * fixture fills that folder with files and opens a setup session on it; each test then starts a
 * creator and calls its Process() until State() is back at 0. The finished pack is checked with
 * Unix tools instead of the program's own code. The other tests cover a second start during a run
 * and a cancel while the report thread is held back.
 */
#include "setup/SetupReportUtil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "setup/GameRoomDebugUtil.h"
#include "setup/Main.h"
#include "setup/SetupAppUtil.h"
#include "setup/ui/SetupTexts.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/UnixShell.h"

namespace {

// Registered while globals are initialised, so before the tests run. GoogleTest owns the
// environment and deletes it; nothing here may do so.
const auto* const ZLibEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TZLibEnvironment);

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// A report thread that holds its collection until it is cancelled.
class THeldReportThread : public TReportThread {
 public:
  using TReportThread::TReportThread;
  void Collect() override {
    // The wait has a bound: 1000 sleeps of 5 ms, about 5 seconds at least. Without a cancel the
    // collection then goes ahead, so a failed test cannot hang here.
    for (int i = 0; i < 1000 && !IsCancelled(); ++i) Sleep(5);
    TReportThread::Collect();
  }
};

// Handed to the creator's constructor in place of its default thread, so its signature must match
// what the creator calls.
std::unique_ptr<TBaseReportThread> NewHeldThread(TBaseReportCreator& creator,
                                                 const std::string& equipment,
                                                 const TUnicodeStringList& extraLines,
                                                 uint16_t options) {
  return std::make_unique<THeldReportThread>(creator, equipment, extraLines, options);
}

class SetupReport : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallSetupTexts();
    SetExePath(Root.File(L"VelSetup.exe"));
    WriteFileBytes(Root.File(L"VelSetup.ini"), "[Main]\r\nDownloadContent=1\r\n");
    WriteFileBytes(Root.File(L"crash.dmp"), "MDMP dump");
    // A decoy: the pack test compares the whole listing, so this file turning up in it fails the
    // test.
    WriteFileBytes(Root.File(L"notes.txt"), "not in the pack");
    WriteFileBytes(Root.File(L"other.log"), "another log");
    ForceFolder(Root.File(L"Game"));
    WriteFileBytes(Root.File(L"Game\\VelClient.ini"), "[Main]\r\n");
    WriteFileBytes(Root.File(L"Game\\Chrome.log"), "engine log");
    Session = std::make_unique<TSetupSession>(&CreateVelSetupSettings);
    // VelClient.ini and Chrome.log reach the pack from this folder, not from the one beside the
    // program.
    SetupSettings()->SetInstallPath(Root.File(L"Game\\"));
    GlobalDebug().Message(L"report test started");
  }
  void TearDown() override {
    // The session ends while the program path still points into Root; the path is cleared last.
    Session.reset();
    FreeClientDebug();
    SetExePath(L"");
  }
  // Runs the state machine as the report form's timer does.
  static bool RunUntilIdle(TBaseReportCreator& creator) {
    // The unsigned subtraction stays right when the tick count wraps. Process() runs before the
    // state is read, so even an idle creator gets one call.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 120000; Sleep(20)) {
      creator.Process();
      if (creator.State() == 0) return true;
    }
    return false;
  }

  testsupport::TTempFolder Root{true};
  // Kept apart from Root so that the listing of this folder shows the saved pack alone.
  testsupport::TTempFolder Out{true};
  std::unique_ptr<TSetupSession> Session;
};

TEST_F(SetupReport, APackOfAllCollectionsListsItsEntriesInOrderAndIsValidGzip) {
  TSetupReportCreator creator(1);
  std::optional<bool> finished;
  // Atomic, so a progress call from another thread would not race with the read below.
  std::atomic<int32_t> lastStep{0};
  creator.OnFinished = [&](bool success) { finished = success; };
  creator.OnProgress = [&](int32_t step, int32_t total) {
    EXPECT_EQ(total, 10);
    lastStep = step;
  };
  creator.Start(nullptr, 0x333E, 0, 0);
  ASSERT_TRUE(RunUntilIdle(creator));
  EXPECT_EQ(finished, std::optional<bool>(true));
  EXPECT_EQ(lastStep.load(), 10);
  ASSERT_GT(creator.Pack().Size(), 0) << "kept in memory for the caller";
  ASSERT_TRUE(creator.SaveToFile(Out.Path()));

  // With set -e the first failing command ends the script, so a damaged gzip or tar gives a
  // non-zero exit code.
  testsupport::TUnixRunResult listing = testsupport::RunUnixScript(
      "cd " + testsupport::ShellQuote(testsupport::UnixPath(Out.Path())) + R"(
set -e
ls
gzip -t SetupVelClient_logs_*.tar.gz
tar -tzf SetupVelClient_logs_*.tar.gz
python3 - SetupVelClient_logs_*.tar.gz <<'PY'
import sys, tarfile, time
with tarfile.open(sys.argv[1]) as t:
    report = t.getmember("Report.txt")
    print("report time off by under 10 min:", abs(report.mtime - time.time()) < 600)
    lines = t.extractfile(report).read().decode("utf-8-sig").split("\r\n")
    print(lines[0], lines[4], lines[5], [l for l in lines if l.startswith("Line: ")][0])
PY
)");
  ASSERT_EQ(listing.ExitCode, 0) << listing.Output;
  const std::string expected =
      "Report.txt\nEquipmentStat.txt\nDrives.txt\nFormatSettings.txt\ncrash.dmp\n"
      "ProcessList.txt\nMemInfo.txt\nVelSetup.log\nVelSetup.ini\nServiceList.txt\nother.log\n"
      "VelClient.ini\nChrome.log\n"
      "report time off by under 10 min: True\n"
      "***PineWindow*** BuildId: 13 RevisionId: 69291 Line: beta\n";
  const size_t name = listing.Output.find("SetupVelClient_logs_");
  ASSERT_NE(name, std::string::npos) << listing.Output;
  // The first line, from ls, is the pack's own name with its varying part. The comparison starts
  // after its line break, at "Report.txt"; a second file in the folder would add a line and fail
  // it.
  EXPECT_EQ(listing.Output.substr(listing.Output.find('\n') + 1), expected);
}

TEST_F(SetupReport, ASecondStartIsRefusedWhileOneIsInProcess) {
  TSetupReportCreator creator(0);
  int finishedCalls = 0;
  creator.OnFinished = [&](bool) { ++finishedCalls; };
  creator.Start(nullptr, 0x3002, 0, 0);
  creator.Start(nullptr, 0x333E, 0, 0);
  // Logged under the creator's own class name.
  EXPECT_NE(ReadFileBytes(Root.File(L"VelSetup.log")).find("TSetupReportCreator Previous report is in process"),
            std::string::npos);
  ASSERT_TRUE(RunUntilIdle(creator));
  // One call for two starts: the refused one is neither queued nor reported as finished.
  EXPECT_EQ(finishedCalls, 1);
  EXPECT_EQ(creator.Result(), 1);
}

TEST_F(SetupReport, CancelWhileTheThreadRunsGivesAnEmptyPackAndFinishedFalse) {
  TSetupReportCreator creator(0, &NewHeldThread);
  // Stays empty until the callback runs, so a callback that never came differs from one that gave
  // false.
  std::optional<bool> finished;
  creator.OnFinished = [&](bool success) { finished = success; };
  creator.Start(nullptr, 0x333E, 0, 0);
  creator.Process();
  ASSERT_EQ(creator.State(), 3) << "the thread runs";
  creator.Cancel();
  // Cancel waits a tenth of a second for the thread; a loaded machine may
  // need longer, and then the thread ends at the next runs.
  ASSERT_TRUE(RunUntilIdle(creator));
  EXPECT_EQ(finished, std::optional<bool>(false));
  EXPECT_EQ(creator.Result(), 2);
  EXPECT_EQ(creator.Pack().Size(), 0);
  EXPECT_FALSE(creator.SaveToFile(Out.Path())) << "nothing to save";
  EXPECT_NE(ReadFileBytes(Root.File(L"VelSetup.log")).find("TSetupReportCreator Empty log"), std::string::npos);
}

}  // namespace
