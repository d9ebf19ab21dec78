/*
 * Runs the setup's content phase against a local nginx server and checks both ends of it. A phase
 * fetches a list, downloads the archives it names, unpacks them into the installation folder and
 * may delete them. The tests compare the server's request log line by line, the unpacked trees
 * with reference trees, and the archives that remain. Since one server serves the whole suite, its
 * log has to be drained before a phase whose requests are to be judged. Two smaller tests check
 * where the list's address comes from and how the unpacking thread reports an exception.
 */
#include "setup/SetupGamesMainForm.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "setup/GameRoomDebugUtil.h"
#include "setup/Main.h"
#include "setup/ui/SetupTexts.h"
#include "tests/setup/ContentServer.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/UnixShell.h"

namespace {

// Initialised before main, which registers the environment in time for the run. GoogleTest takes
// ownership of the object, so the pointer is not deleted here; the same holds for the next one.
const auto* const CurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TCurlEnvironment);
const auto* const ZLibEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TZLibEnvironment);

using testsupport::ReadFileBytes;
using testsupport::RunUnixScript;
using testsupport::ShellQuote;
using testsupport::UnixPath;

// The address of the content list of the next session.
std::wstring ContentListUrl;

class TTestSettings : public TVelSetupSettings {
 public:
  // Reads the variable at the time of the call, so RunContentPhase sets it before it opens the
  // session.
  std::wstring GetContentListUrl() override { return ContentListUrl; }
};

std::unique_ptr<TSetupSettings> CreateTestSettings() { return std::make_unique<TTestSettings>(); }


class ContentDownload : public ::testing::Test {
 protected:
  // The server is started once for the suite, so its files and log carry over from one test to the
  // next.
  static void SetUpTestSuite() { Server = std::make_unique<setuptest::TContentServer>(); }
  static void TearDownTestSuite() { Server.reset(); }
  void SetUp() override {
    // A skip in SetUp leaves out the test body, but TearDown still runs and must cope with a setup
    // that was not completed.
    if (Server->NoNginx()) GTEST_SKIP() << "Debian's nginx is not installed";
    ASSERT_TRUE(Server->Started()) << Server->StartOutput();
    InstallSetupTexts();
    SetExePath(Root.File(L"VelSetup.exe"));
    Install = Root.File(L"Game\\");
    Download = Root.File(L"Download");
  }
  void TearDown() override {
    FreeClientDebug();
    SetExePath(L"");
  }

  std::wstring Url(const std::wstring& path) const { return Server->Url(path); }
  // Answers what was logged since the previous call. A test calls it once and drops the result to
  // start from an empty state.
  static std::string NewLogLines() { return Server->NewLogLines(); }
  // One content phase with the list at path; answers the final state.
  TContentState RunContentPhase(const std::wstring& listPath, bool deleteArchives,
                                std::wstring* error = nullptr, std::wstring* label = nullptr) {
    ContentListUrl = Url(listPath);
    TSetupSession session(&CreateTestSettings);
    auto& settings = static_cast<TGameSetupSettings&>(*SetupSettings());
    settings.SetInstallPath(Install);
    // Declared before the form that is given it, so that the form is destroyed first and does not
    // outlive its service.
    TVelSetupHttpService service;
    TSetupGamesMainForm form(settings, 0, service);
    // The options come first because FinishSetup starts the content phase with them: the state is
    // already running when it returns.
    form.SetContentOptions(true, Download, deleteArchives);
    form.FinishSetup();
    EXPECT_EQ(form.ContentState(), ccsRunning);
    // The title shows the part after the last slash: "/game_content.json" gives
    // "game_content.json".
    EXPECT_EQ(form.ProgressTitle(), L"Загрузка игрового контента: " +
                                        listPath.substr(listPath.find_last_of(L'/') + 1));
    // No message loop runs here, so the test does its work: each step lets the service handle its
    // transfers and then lets the form act on them, until the state changes or 120 s have passed.
    EXPECT_TRUE(testsupport::StepUntil(
        [&] {
          service.PumpHttpService();
          form.ContentTick();
        },
        [&] { return form.ContentState() != ccsRunning; }, 120000))
        << "the content phase never ended";
    // Copied out now, since form and session end with this function.
    if (error) *error = form.ContentError();
    if (label) *label = form.ContentExtractLabel();
    return form.ContentState();
  }

  static std::unique_ptr<setuptest::TContentServer> Server;
  testsupport::TTempFolder Root{true};
  std::wstring Install;
  std::wstring Download;
};

std::unique_ptr<setuptest::TContentServer> ContentDownload::Server;

// The log lines of one archive: HEAD, then exact 1 MiB ranges (or one GET
// for an archive smaller than a range), all with the setup's user agent.
std::string ExpectedArchiveLines(const std::string& name, int64_t size) {
  const std::string ua = "\"VelInstaller/13\" ";
  std::string lines = "HEAD /content/" + name + " \"-\" " + ua + "200\n";
  // An archive under 1 MiB is fetched by one GET without a range and answered with 200 instead of
  // 206.
  if (size < 0x100000) return lines + "GET /content/" + name + " \"-\" " + ua + "200\n";
  for (int64_t first = 0; first < size; first += 0x100000) {
    // Range ends are inclusive, hence the - 1. A size of 2621440 gives 0-1048575, 1048576-2097151
    // and 2097152-2621439. An exact multiple such as 2097152 gives two ranges and no empty third,
    // because the loop stops at first == size.
    const int64_t last = std::min<int64_t>(first + 0x100000, size) - 1;
    lines += "GET /content/" + name + " \"bytes=" + std::to_string(first) + "-" +
             std::to_string(last) + "\" " + ua + "206\n";
  }
  return lines;
}

TEST_F(ContentDownload, DownloadsInExactRangesUnpacksLikeGnuTarAndSkipsCompleteArchives) {
  // Drops what an earlier test may have left in the log.
  NewLogLines();
  std::wstring label;
  ASSERT_EQ(RunContentPhase(L"/game_content.json", false, nullptr, &label), ccsDone);
  EXPECT_EQ(label, L"Распаковка игрового контента: (3/3): ui.tar.gz");

  std::string expected = "GET /game_content.json \"-\" \"VelInstaller/13\" 200\n";
  for (const char* name : {"maps.tar.gz", "sounds.tar.gz", "ui.tar.gz"}) {
    const std::wstring wide(name, name + strlen(name));
    // A missing file gives -1, which the next check reports instead of building wrong expected
    // lines from it.
    const int64_t size =
        FileSizeOrDefault(Server->Work().File(L"www\\content\\" + wide), false, -1);
    ASSERT_GT(size, 0) << name;
    expected += ExpectedArchiveLines(name, size);
    EXPECT_EQ(FileSizeOrDefault(Download + L"\\" + wide, false, -1), size)
        << name << " kept in the download folder";
  }
  EXPECT_EQ(NewLogLines(), expected);
  // Guards the test itself: with a smaller archive, the expected lines would not show how ranges
  // follow one another.
  ASSERT_GE(FileSizeOrDefault(Server->Work().File(L"www\\content\\maps.tar.gz"), false, 0),
            0x200000)
      << "the first archive spans several ranges";

  const std::string install = UnixPath(Install);
  // Compares the folders recursively with the reference trees and stops at the first one that
  // differs, so exit code 0 means all three are equal.
  testsupport::TUnixRunResult diff = RunUnixScript(
      "cd " + ShellQuote(install) + " && for d in maps sounds ui; do diff -r " +
      ShellQuote(Server->Dir() + "/ref") + "/$d $d || exit 1; done; echo same");
  EXPECT_EQ(diff.ExitCode, 0) << diff.Output;
  EXPECT_FALSE(FileExistsTimed(Install + L"VelClient.ini"))
      << "the client's installation writes the ini, not the content phase";

  // A second run finds every archive complete: only the list is fetched.
  ASSERT_EQ(RunContentPhase(L"/game_content.json", false), ccsDone);
  EXPECT_EQ(NewLogLines(), "GET /game_content.json \"-\" \"VelInstaller/13\" 200\n");

  // An archive of another size is downloaded again from its start; with the
  // delete box ticked every archive goes once unpacked.
  const std::wstring sounds = Download + L"\\sounds.tar.gz";
  // The bytes left are correct ones and just the size is wrong. A resumed download would show a
  // range starting at 1000, which the expected lines do not contain.
  testsupport::WriteFileBytes(sounds, ReadFileBytes(sounds).substr(0, 1000));
  ASSERT_EQ(RunContentPhase(L"/game_content.json", true), ccsDone);
  const int64_t soundsSize =
      FileSizeOrDefault(Server->Work().File(L"www\\content\\sounds.tar.gz"), false, -1);
  // The other two archives do not appear in the log, yet they are unpacked and deleted along with
  // this one.
  EXPECT_EQ(NewLogLines(), "GET /game_content.json \"-\" \"VelInstaller/13\" 200\n" +
                               ExpectedArchiveLines("sounds.tar.gz", soundsSize));
  for (const wchar_t* name : {L"maps.tar.gz", L"sounds.tar.gz", L"ui.tar.gz"})
    EXPECT_FALSE(FileExistsTimed(Download + L"\\" + name)) << "deleted after unpacking";
}

TEST_F(ContentDownload, UnsafeOrDamagedContentFailsAndKeepsTheArchive) {
  struct TCase {
    const char* Name;
    const wchar_t* List;
    const wchar_t* KeptArchive;  // null: nothing may be downloaded
  } cases[] = {
      {"a name that leaves the download folder", L"/evil.json", nullptr},
      {"a damaged gzip archive of the listed size", L"/damaged.json", L"damaged.tar.gz"},
      {"a tar entry outside the install folder", L"/dotdot.json", L"dotdot.tar.gz"},
      {"an HTML page instead of the list", L"/error.html", nullptr},
      {"no list at all", L"/missing.json", nullptr},
  };
  for (const TCase& c : cases) {
    NewLogLines();
    std::wstring error;
    // Deleting is switched on here, so an archive that is still there afterwards was kept because
    // the phase failed.
    EXPECT_EQ(RunContentPhase(c.List, true, &error), ccsFailed) << c.Name;
    const std::string log = NewLogLines();
    if (c.KeptArchive) {
      EXPECT_TRUE(FileExistsTimed(Download + L"\\" + c.KeptArchive)) << c.Name;
    } else {
      // The failure must come before the first archive request, so no archive name may appear in
      // the log.
      EXPECT_EQ(log.find("tar.gz"), std::string::npos) << c.Name << "\n" << log;
      EXPECT_NE(error.find(L"Не удалось загрузить файл "), std::wstring::npos) << c.Name;
    }
  }
  // Both the install and the download folder lie directly in Root, so a name that climbs one level
  // would leave its file here.
  EXPECT_FALSE(FileExistsTimed(Root.File(L"escape.txt")));
  EXPECT_FALSE(FileExistsTimed(Root.File(L"evil.tar.gz")));
}

}  // namespace

namespace {

// The content list's address: the product's https address, unless the
// setup ini sets [Main] DebugMode and names a test address in [Main]
// DebugContentListUrl (the key alone, or an empty key, changes nothing).
TEST(VelSetupSettings, ContentListUrlFollowsTheIniOnlyInDebugMode) {
  const std::wstring product = L"https://static.velgame.example/chrome3/game_content.json";
  const std::wstring local = L"http://127.0.0.1:8123/game_content.json";
  struct TCase {
    const char* Name;
    const wchar_t* DebugMode;  // null: no key
    const wchar_t* Url;        // null: no key
    std::wstring Expected;
  } cases[] = {
      {"no keys", nullptr, nullptr, product},
      {"the address without debug mode", nullptr, local.c_str(), product},
      {"the address with debug mode off", L"0", local.c_str(), product},
      {"debug mode with the address", L"1", local.c_str(), local},
      {"debug mode with an empty address", L"1", L"", product},
      {"debug mode alone", L"1", nullptr, product},
  };
  InstallSetupTexts();
  testsupport::TTempFolder root;
  SetExePath(root.File(L"VelSetup.exe"));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Removes the keys of the previous case; a case without a key depends on a fresh ini.
    DeleteFileW(root.File(L"VelSetup.ini").c_str());
    {
      // This session is closed before the next one opens, so the address is read from the file and
      // not from values still in memory.
      TSetupSession session(&CreateVelSetupSettings);
      if (c.DebugMode) SetupIni()->WriteString(L"Main", L"DebugMode", c.DebugMode);
      if (c.Url) SetupIni()->WriteString(L"Main", L"DebugContentListUrl", c.Url);
      SetupIni()->UpdateFile();
    }
    TSetupSession session(&CreateVelSetupSettings);
    EXPECT_EQ(static_cast<TGameSetupSettings*>(SetupSettings())->GetContentListUrl(), c.Expected);
  }
  FreeClientDebug();
  SetExePath(L"");
}

// A worker that ends by an exception counts as failed, never as running.
TEST(ContentFilesExtractThread, AnExceptionInTheWorkerSetsTheFailedFlag) {
  // The callback that should give the count throws on the worker thread. The exception has to be
  // caught there, because one that leaves a thread's function ends the whole process.
  TContentArcFiles files = {{L"a.tar.gz", 10}};
  auto thread = NewThread<TContentFilesExtractThread>(
      L"C:\\nowhere", []() -> int32_t { throw std::runtime_error("count unavailable"); },
      nullptr, false, files, L"C:\\nowhere");
  // The flags are read after the thread has finished, when they no longer change.
  ASSERT_TRUE(thread->WaitFinished(10000));
  EXPECT_TRUE(thread->Failed());
  EXPECT_FALSE(thread->Succeeded());
}

}  // namespace
