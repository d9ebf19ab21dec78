/*
 * Checks how the debug log turns exceptions into report files, on real files in a temporary
 * folder. LogException throws into a TTestClientDebug, which redirects the reports and controls
 * their time; the tests then read back the .xpt files under Except and the text of setup.log. The
 * report count and the application state query are shared by the process, so the fixture resets
 * the count before each test and the query after it.
 */
#include "setup/GameRoomDebugUtil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/Exceptions.h"
#include "common/FileUtil.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;

// Reports into a folder of the test, at a time the test sets.
class TTestClientDebug : public TClientDebug {
 public:
  TTestClientDebug(const std::wstring& folder)
      : TClientDebug(folder + L"\\setup.log", false, false), FFolder(folder) {}
  // The report names start with this number, which makes them predictable.
  int64_t Time = 1700000000;
  bool Ticking = false;

 protected:
  void GetReportBaseFolder(std::wstring& folder) override { folder = FFolder + L"\\"; }
  // Ticking moves on a second with each call, so reports get different names; standing still makes
  // the names collide on purpose.
  int64_t ReportTime() override { return Ticking ? Time++ : Time; }

 private:
  std::wstring FFolder;
};

// Sorted because the tests pick names by index and the order of enumeration should not matter.
std::vector<std::wstring> ReportFiles(const std::wstring& folder) {
  TUnicodeStringList list;
  EnumerateFolder(folder + L"\\Except", list, efoFiles | efoNamesOnly, L"*.xpt");
  std::vector<std::wstring> names;
  for (int32_t i = 0; i < list.Count(); ++i) names.push_back(list.Get(i));
  std::sort(names.begin(), names.end());
  return names;
}

// Really throws the exception, so the log receives it inside a handler, as it would in a program.
void LogException(TClientDebug& log, const std::wstring& text, bool noReport = false) {
  try {
    throw Exception(text);
  } catch (const Exception& e) {
    log.Exception(&e, L"Test", noReport);
  }
}

class GameRoomDebugUtil : public ::testing::Test {
 protected:
  // Without this, the reports of earlier tests would use up part of the twenty allowed.
  void SetUp() override { ResetClientDebugReportCountForTest(); }
  void TearDown() override { SetAppStateQuery(nullptr); }
  TTempFolder Folder;
};

TEST_F(GameRoomDebugUtil, FirstTwentyExceptionsGetReports) {
  TTestClientDebug log(Folder.Path());
  log.Ticking = true;
  for (int i = 0; i < 25; ++i) LogException(log, L"Failure " + std::to_wstring(i));
  std::vector<std::wstring> names = ReportFiles(Folder.Path());
  // Five of the 25 exceptions get no file, but they still reach setup.log and the count, as the
  // last checks show.
  ASSERT_EQ(names.size(), 20u);
  EXPECT_EQ(names[0], L"1700000000build13rev69291src0.xpt");
  std::string first = ReadFileBytes(Folder.Path() + L"\\Except\\" + names[0]);
  EXPECT_EQ(first.rfind("Exception: ", 0), 0u) << first;  // no byte-order mark
  EXPECT_NE(first.find("Test Failure 0"), std::string::npos);
  EXPECT_NE(first.find("BuildId=13 Revision=69291 StThread=" +
                       std::to_string(GetCurrentThreadId()) + " pid=" +
                       std::to_string(GetCurrentProcessId()) + "."),
            std::string::npos);
  // The search text also matches "Failure 10" to "Failure 19", so it rules out eleven other
  // reports at once.
  EXPECT_EQ(first.find("Failure 1"), std::string::npos);  // each report its own
  EXPECT_EQ(first.find("AppState="), std::string::npos);  // no application object
  std::string logText = ReadFileBytes(Folder.Path() + L"\\setup.log");
  EXPECT_NE(logText.find("Failure 24"), std::string::npos);
  EXPECT_NE(logText.find("Message: "), std::string::npos);
  EXPECT_EQ(ClientDebugReportCount(), 25);
}

TEST_F(GameRoomDebugUtil, SameSecondGetsNumberedNames) {
  TTestClientDebug log(Folder.Path());
  for (int i = 0; i < 11; ++i) LogException(log, L"Same second " + std::to_wstring(i));
  std::vector<std::wstring> names = ReportFiles(Folder.Path());
  ASSERT_EQ(names.size(), 10u);  // the plain name and "_0" to "_8"; the 11th is lost
  // An underscore sorts before the b of "build", so the numbered names precede the plain one
  // although that was written first. Hence names[0] holds the second exception.
  EXPECT_EQ(names[0], L"1700000000_0build13rev69291src0.xpt");
  EXPECT_EQ(names[8], L"1700000000_8build13rev69291src0.xpt");
  EXPECT_EQ(names[9], L"1700000000build13rev69291src0.xpt");
  std::string second = ReadFileBytes(Folder.Path() + L"\\Except\\" + names[0]);
  EXPECT_NE(second.find("Same second 1"), std::string::npos);
}

TEST_F(GameRoomDebugUtil, NoReportFlagAndAppState) {
  TTestClientDebug log(Folder.Path());
  // The flag keeps back the report file; the single file found later must stem from the second
  // exception.
  LogException(log, L"Quiet", true);
  EXPECT_TRUE(ReportFiles(Folder.Path()).empty());
  SetAppStateQuery([](int32_t& state) {
    state = 7;
    return true;
  });
  LogException(log, L"Loud");
  std::vector<std::wstring> names = ReportFiles(Folder.Path());
  ASSERT_EQ(names.size(), 1u);
  std::string report = ReadFileBytes(Folder.Path() + L"\\Except\\" + names[0]);
  EXPECT_NE(report.find("AppState=7"), std::string::npos);
  EXPECT_EQ(report.find("Quiet"), std::string::npos);
}

TEST_F(GameRoomDebugUtil, SizeLimitFollowsVerboseMode) {
  TTestClientDebug log(Folder.Path());
  EXPECT_EQ(log.MaxFileSize(), 5000000);
  log.Verbose = true;
  // The limit follows the current value of Verbose, doubling from 5000000 without a new log
  // object.
  EXPECT_EQ(log.MaxFileSize(), 10000000);
  log.Debug(L"verbose line");
  EXPECT_NE(ReadFileBytes(Folder.Path() + L"\\setup.log").find("Debug: "), std::string::npos);
}

}  // namespace
