// QuillPatch.dll end to end: the library fetches its manifest and files
// from a python3 update server on 127.0.0.1 through the client's download
// callbacks (served here by the HTTP service as the update processor does)
// and writes the program folder through the client's file callbacks.
#include "client/services/QuillPatchApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/Exceptions.h"
#include "common/HasherUtil.h"
#include "common/OSUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "net/TransportUtil.h"
#include "tests/services/ReceiverProcess.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

using testsupport::ReadFileBytes;
using testsupport::TPythonServer;
using testsupport::TReceiverProcess;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

namespace {

// Drives the update library against a local server and checks its answer codes, the files left on
// disk and the requests made. Typically a test installs an old build, adds manifest entries with
// Serve, writes them out with Publish and then calls CheckVersion or Update, which only start the
// work. ServeDownloads carries the URLs that the library's callback queued in FAnswers to the HTTP
// service and hands the results back until a done flag is set. The other answers may be read only
// after that flag. Publish has to follow Serve, because it writes just the entries gathered so
// far.
const auto* const CurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TCurlEnvironment);

class TTestService : public THttpService {
 public:
  TTestService() : THttpService(false, L"", false) {}
  uint8_t GetTraceLevel() override { return 0; }
};

// Two lowercase hex digits per digest byte, high half first: 0xAF gives "af". The result is 64
// characters long, the form the manifest's file lines carry.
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


// Every 97th byte is overwritten with the low byte of i * 31, so the content is binary: index 0
// becomes NUL and index 97 becomes 3007 & 255 = 0xBF. Code that stops at a NUL or translates text
// would change the data and fail the comparison.
std::string Bytes(char fill, size_t size) {
  std::string out(size, fill);
  for (size_t i = 0; i < size; i += 97) out[i] = static_cast<char>(i * 31);
  return out;
}

// What the library answered (written on its threads).
struct TAnswers {
  // The done flags are stored last in their callbacks. Once the test thread sees one set, the
  // values stored before it are visible too.
  std::atomic<bool> CheckDone{false};
  // The -1 here, like those in Available and UpdateResult, matches no answer the tests expect, so
  // a callback that never came cannot pass for a result.
  std::atomic<int> CheckError{-1};
  std::atomic<int32_t> CheckBuild{0};
  std::atomic<int> Available{-1};
  std::atomic<bool> UpdateDone{false};
  std::atomic<int> UpdateResult{-1};
  std::atomic<int32_t> Version{0};
  // Counts the calls because a failed update must report no version at all, which the value of
  // Version alone would not show.
  std::atomic<int> VersionCalls{0};
  std::mutex Lock;
  std::vector<std::string> Requests;  // URLs the library asked for
};

// Serves both as the name of the installed file and as its manifest path, so the running
// executable itself is what gets replaced.
const wchar_t* const ProgramName = L"VelClient.exe";
// Folder and file name are both outside ASCII, so the path has to survive the way from UTF-8 in
// the manifest and the URL to wide characters on disk.
const wchar_t* const CyrillicFile = L"\x041F\x0430\x043F\x043A\x0430\\\x0444\x0430\x0439\x043B.dat";  // Папка\файл.dat

class QuillPatchUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library is bound once per process; later tests find it bound and only start it again
    // with their own folder and callbacks.
    ASSERT_TRUE(IsQuillPatchBound() || BindQuillPatchApi(GetExeFolder(), true));
    FProgram = FTemp.Path() + L"\\\x041A\x043B\x0438\x0435\x043D\x0442";  // Клиент
    ASSERT_TRUE(CreateDirectoryW(FProgram.c_str(), nullptr));
    ASSERT_EQ(StartQuillPatch(
                  FProgram,
                  [this](uint8_t error, int32_t build, uint8_t available) {
                    // These callbacks run on the library's threads, so they only store values and
                    // leave the checking to the test thread.
                    FAnswers.CheckError = error;
                    FAnswers.CheckBuild = build;
                    FAnswers.Available = available;
                    FAnswers.CheckDone = true;
                  },
                  [this](uint8_t result) {
                    FAnswers.UpdateResult = result;
                    FAnswers.UpdateDone = true;
                  },
                  [this](int32_t version) {
                    // The tests read Version after UpdateDone, so they rely on the version being
                    // reported before the update's result.
                    FAnswers.Version = version;
                    ++FAnswers.VersionCalls;
                  },
                  [this](const std::string& url) {
                    // The library's thread appends here while the test thread empties the list in
                    // ServeDownloads; the lock keeps the two apart.
                    std::lock_guard<std::mutex> lock(FAnswers.Lock);
                    FAnswers.Requests.push_back(url);
                  }),
              1);
  }

  // The old build: a running program and two data files.
  void InstallOldBuild() {
    // The copy's result is not looked at here; a failed copy shows as an empty file in the
    // assertion below.
    CopyFileW((std::wstring(VEL_BINARY_DIR) + L"\\CopyDataReceiver.exe").c_str(),
              Program(ProgramName).c_str(), FALSE);
    // Kept in memory so that OldBuild can later prove the executable is byte for byte the same
    // after a failed update.
    FOldProgram = ReadFileBytes(Program(ProgramName));
    ASSERT_FALSE(FOldProgram.empty());
    CreateDirectoryW(Program(L"data").c_str(), nullptr);
    CreateDirectoryW(Program(L"\x041F\x0430\x043F\x043A\x0430").c_str(), nullptr);
    WriteFileBytes(Program(L"data\\same.txt"), "unchanged\n");
    WriteFileBytes(Program(CyrillicFile), "old data");
    // While the process runs, Windows lets its executable be renamed but not overwritten or
    // deleted, so an update has to move the old program aside.
    FRunning = std::make_unique<TReceiverProcess>(FTemp.Path(), Program(ProgramName));
    ASSERT_NE(FRunning->Window(), nullptr) << "the old program runs";
  }
  // Valid only after InstallOldBuild, which fills FOldProgram.
  std::map<std::wstring, std::string> OldBuild() const {
    return {{ProgramName, FOldProgram},
            {L"data\\same.txt", "unchanged\n"},
            {CyrillicFile, "old data"}};
  }

  // A manifest entry and the file the server serves for it.
  void Serve(const std::wstring& path, const std::string& content,
             const std::string& served = std::string()) {
    // Manifest paths use UTF-8 and forward slashes, so data\same.txt with its ten bytes becomes
    // "file 10 <digest> data/same.txt".
    std::string unixPath = TextToUtf8(path);
    for (char& c : unixPath)
      if (c == '\\') c = '/';
    // Size and digest come from content even when served differs. That is how a test makes the
    // server deliver a file that contradicts its manifest entry.
    FManifest += "file " + std::to_string(content.size()) + " " + Sha256Text(content) + " " +
                 unixPath + "\n";
    // The search starts just behind the server folder's own path, so the first folder made is
    // "files" and then each level below it. A folder that already exists makes CreateDirectoryW
    // fail, which does no harm here.
    std::wstring local = FServer.Folder().Path() + L"\\files\\" + path;
    for (size_t slash = local.find(L'\\', FServer.Folder().Path().size() + 1);
         slash != std::wstring::npos; slash = local.find(L'\\', slash + 1))
      CreateDirectoryW(local.substr(0, slash).c_str(), nullptr);
    // An empty served means "same as content", so this helper cannot make the server send an empty
    // file in place of a non-empty one.
    WriteFileBytes(local, served.empty() ? content : served);
  }
  // The base "files/" is relative to the manifest's address, so requests arrive as /update/files/
  // plus the path. extra is placed ahead of the file lines.
  void Publish(int32_t build, const std::string& extra = std::string()) {
    WriteFileBytes(FServer.Folder().File(L"manifest.txt"),
                   "quillpatch 1\n# test build\nbuild " + std::to_string(build) +
                       "\nbase files/\n" + extra + FManifest);
  }
  // build is the number the client claims to have, not the published one; tests pass 100 and
  // publish 101 to get an update.
  std::string Query(int32_t build) const {
    return "http://127.0.0.1:" + std::to_string(FServer.Port()) +
           "/update/manifest?build=" + std::to_string(build) + "&mode=0";
  }

  // Hands the library's downloads to the HTTP service until done() holds.
  bool ServeDownloads(const std::function<bool()>& done);

  std::wstring Program(const std::wstring& relative) const { return FProgram + L"\\" + relative; }
  // Compares just the listed files. An additional file in the program folder goes unnoticed and
  // needs its own check.
  void ExpectFiles(const std::map<std::wstring, std::string>& files) const {
    for (const auto& [path, content] : files)
      EXPECT_EQ(ReadFileBytes(Program(path)), content) << TextToUtf8(path);
  }
  // No temporary file of the library (staged file, journal) is left in the
  // program folder.
  void ExpectNoStagedFiles() const {
    // Lists the paths that tests using this check serve. A test that serves another one must add
    // it here, or its leftover would be missed.
    for (const wchar_t* path : {ProgramName, L"data\\same.txt", L"data\\big.bin", CyrillicFile})
      EXPECT_EQ(GetFileAttributesW((Program(path) + L".qpnew").c_str()), INVALID_FILE_ATTRIBUTES)
          << TextToUtf8(path);
    for (const wchar_t* journal : {L"QuillPatch.journal", L"QuillPatch.journal.qpnew"})
      EXPECT_EQ(GetFileAttributesW(Program(journal).c_str()), INVALID_FILE_ATTRIBUTES)
          << "the swap's journal is left";
  }

  testsupport::TCapturingDebug FLog;
  TTempFolder FTemp{true};
  std::wstring FProgram;
  TPythonServer FServer{L"quillpatch_server.py"};
  TTestService FService;
  TAnswers FAnswers;
  std::string FManifest;
  std::string FOldProgram;
  // Declared last and so destroyed first: the process has to end before FTemp removes the folder
  // holding its executable.
  std::unique_ptr<TReceiverProcess> FRunning;
};

// Each round takes the queued URLs, starts their requests and pumps the service. Returns false if
// done() does not hold within 60 seconds. A round is needed for every follow-up, since the library
// can ask for files only after it has received the manifest.
bool QuillPatchUpdateTest::ServeDownloads(const std::function<bool()>& done) {
  return testsupport::StepUntil(
      [this] {
        // The list is swapped out under the lock and worked on without it. A library callback that
        // wants to queue another URL meanwhile is then not held up by a running request.
        std::vector<std::string> urls;
        {
          std::lock_guard<std::mutex> lock(FAnswers.Lock);
          urls.swap(FAnswers.Requests);
        }
        for (const std::string& url : urls)
          FService.RequestUrl(Utf8ToText(url), nullptr,
                              [](THttpReceiveContext& context) {
                                // Anything but a 200 with a body is passed on as a null pointer
                                // and size -1, the library's sign for a failed download. NoCache
                                // matters because one test changes the manifest behind an
                                // unchanged URL.
                                if (context.ResponseCode == 200 && context.Body)
                                  QuillPatch.DownloadCallback(context.Body->Memory(),
                                                              context.Body->Size());
                                else
                                  QuillPatch.DownloadCallback(nullptr, -1);
                              },
                              {.NoCache = true});
        FService.PumpHttpService();
      },
      done, 60000);
}

}  // namespace

// The program folder is empty here although the manifest lists a file, so the expected answer has
// to come from comparing build 100 with 100 and not from looking at files.
TEST_F(QuillPatchUpdateTest, UpToDateAnswersNoUpdate) {
  Serve(L"data\\same.txt", "unchanged\n");
  Publish(100);
  ASSERT_EQ(QuillPatch.CheckVersion(Query(100).c_str()), 0);
  // The first check cannot have finished yet: its download waits in FAnswers.Requests until
  // ServeDownloads runs.
  EXPECT_EQ(QuillPatch.CheckVersion(Query(100).c_str()), 1) << "one request at a time";
  ASSERT_TRUE(ServeDownloads([&] { return FAnswers.CheckDone.load(); }));
  EXPECT_EQ(FAnswers.CheckError, 0);
  EXPECT_EQ(FAnswers.CheckBuild, 100);
  EXPECT_EQ(FAnswers.Available, 0);
  // Asked after the first check has ended, so the 2 is not confused with the 1 for a request in
  // progress.
  EXPECT_EQ(QuillPatch.CheckVersion(""), 2) << "no query";
}

TEST_F(QuillPatchUpdateTest, ANewBuildIsDownloadedAndSwappedIn) {
  InstallOldBuild();
  const std::string newProgram = Bytes('P', 150000);
  Serve(ProgramName, newProgram);
  Serve(L"data\\same.txt", "unchanged\n");
  Serve(CyrillicFile, "new data \xD0\xB4");
  Publish(101);

  ASSERT_EQ(QuillPatch.CheckVersion(Query(100).c_str()), 0);
  ASSERT_TRUE(ServeDownloads([&] { return FAnswers.CheckDone.load(); }));
  EXPECT_EQ(FAnswers.CheckError, 0);
  EXPECT_EQ(FAnswers.CheckBuild, 101);
  EXPECT_EQ(FAnswers.Available, 1);

  // Update fetches the manifest for itself; the tests below call it without a check before it.
  ASSERT_EQ(QuillPatch.Update(Query(100).c_str()), 0);
  ASSERT_TRUE(ServeDownloads([&] { return FAnswers.UpdateDone.load(); }));
  EXPECT_EQ(FAnswers.UpdateResult, 0);
  EXPECT_EQ(FAnswers.Version, 101);
  EXPECT_EQ(FAnswers.VersionCalls, 1);
  ExpectFiles({{ProgramName, newProgram},
               {L"data\\same.txt", "unchanged\n"},
               {CyrillicFile, "new data \xD0\xB4"}});
  ExpectNoStagedFiles();
  // The unchanged file was not fetched again.
  std::string log = ReadFileBytes(FServer.Folder().File(L"requests.log"));
  // The installed same.txt already has the size and digest of its manifest entry.
  EXPECT_EQ(log.find("same.txt"), std::string::npos) << log;
  // The server logs the decoded path. The two bytes are the UTF-8 form of the first letter of the
  // Cyrillic folder.
  EXPECT_NE(log.find("/update/files/\xD0\x9F"), std::string::npos) << log;
}

// The program file arrives intact and only the second entry is bad. Finding the old program
// afterwards shows that nothing is swapped in before every file has been verified.
TEST_F(QuillPatchUpdateTest, ACorruptedFileLeavesTheOldBuild) {
  InstallOldBuild();
  Serve(ProgramName, Bytes('Q', 4000));
  Serve(CyrillicFile, "new data", "new dat!");  // right size, wrong hash
  Publish(102);
  ASSERT_EQ(QuillPatch.Update(Query(100).c_str()), 0);
  ASSERT_TRUE(ServeDownloads([&] { return FAnswers.UpdateDone.load(); }));
  EXPECT_EQ(FAnswers.UpdateResult, 2);
  EXPECT_EQ(FAnswers.VersionCalls, 0);
  ExpectFiles(OldBuild());
  ExpectNoStagedFiles();
}

TEST_F(QuillPatchUpdateTest, AServerDyingMidDownloadLeavesTheOldBuild) {
  InstallOldBuild();
  Serve(ProgramName, Bytes('R', 5000));
  Serve(L"data\\big.bin", Bytes('B', 400000));
  Publish(103);
  // Names the request at which the server goes down, after the manifest has been delivered.
  WriteFileBytes(FServer.Folder().File(L"die-on"), "/update/files/data/big.bin\n");
  ASSERT_EQ(QuillPatch.Update(Query(100).c_str()), 0);
  ASSERT_TRUE(ServeDownloads([&] { return FAnswers.UpdateDone.load(); }));
  // Only success is ruled out; the exact failure code is left open. The log check below proves
  // that the failure came at big.bin and not earlier.
  EXPECT_NE(FAnswers.UpdateResult, 0);
  EXPECT_EQ(FAnswers.VersionCalls, 0);
  EXPECT_NE(ReadFileBytes(FServer.Folder().File(L"requests.log")).find("big.bin"),
            std::string::npos);
  ExpectFiles(OldBuild());
  // big.bin is not part of the old build, so ExpectFiles would not notice a partly written one.
  EXPECT_EQ(GetFileAttributesW(Program(L"data\\big.bin").c_str()), INVALID_FILE_ATTRIBUTES);
  ExpectNoStagedFiles();
}

TEST_F(QuillPatchUpdateTest, AFileThatCannotBeReplacedRollsBackTheOthers) {
  InstallOldBuild();
  Serve(ProgramName, Bytes('S', 3000));
  Serve(CyrillicFile, "newer data");
  Publish(104);
  // Held open without delete sharing: it can be neither renamed nor replaced.
  HANDLE held = CreateFileW(Program(CyrillicFile).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_EQ(QuillPatch.Update(Query(100).c_str()), 0);
  ASSERT_TRUE(ServeDownloads([&] { return FAnswers.UpdateDone.load(); }));
  // Released only when the update has finished, so the file stays locked through the swap and the
  // rollback.
  CloseHandle(held);
  EXPECT_EQ(FAnswers.UpdateResult, 2);
  // The program is listed before the locked file and can be swapped by the time the failure shows,
  // yet its old content must be back.
  ExpectFiles(OldBuild());
  ExpectNoStagedFiles();
}

TEST_F(QuillPatchUpdateTest, UnsafeManifestsAreRefused) {
  struct TCase {
    const char* Name;
    std::string Manifest;
  };
  // The digest really belongs to the one byte "x", so the path cases have a well-formed size and
  // digest and can be refused only for their path.
  const std::string digest = Sha256Text("x");
  // The last case repeats a name in different letter case, which is one and the same file on
  // Windows.
  const TCase cases[] = {
      {"parent folder", "quillpatch 1\nbuild 9\nfile 1 " + digest + " ../evil.txt\n"},
      {"absolute path", "quillpatch 1\nbuild 9\nfile 1 " + digest + " /evil.txt\n"},
      {"drive path", "quillpatch 1\nbuild 9\nfile 1 " + digest + " C:evil.txt\n"},
      {"stream", "quillpatch 1\nbuild 9\nfile 1 " + digest + " a.txt:s\n"},
      {"short digest", "quillpatch 1\nbuild 9\nfile 1 abc a.txt\n"},
      {"no header", "build 9\n"},
      {"no build", "quillpatch 1\n"},
      {"same file twice", "quillpatch 1\nbuild 9\nfile 1 " + digest + " A.txt\nfile 1 " +
                              digest + " a.TXT\n"},
  };
  WriteFileBytes(FServer.Folder().File(L"x"), "x");
  for (const TCase& c : cases) {
    WriteFileBytes(FServer.Folder().File(L"manifest.txt"), c.Manifest);
    // FAnswers lives through all cases. With the flag still set, ServeDownloads would return at
    // once and the previous case's result would be checked.
    FAnswers.UpdateDone = false;
    ASSERT_EQ(QuillPatch.Update(Query(1).c_str()), 0) << c.Name;
    ASSERT_TRUE(ServeDownloads([&] { return FAnswers.UpdateDone.load(); })) << c.Name;
    EXPECT_EQ(FAnswers.UpdateResult, 2) << c.Name;
  }
  WriteFileBytes(FServer.Folder().File(L"manifest.txt"), "<html>not found</html>\n");
  FAnswers.CheckDone = false;
  ASSERT_EQ(QuillPatch.CheckVersion(Query(1).c_str()), 0);
  ASSERT_TRUE(ServeDownloads([&] { return FAnswers.CheckDone.load(); }));
  EXPECT_EQ(FAnswers.CheckError, 11) << "no manifest";
  // CheckBuild starts as 0, so -1 proves that the callback delivered it.
  EXPECT_EQ(FAnswers.CheckBuild, -1);
  // "../evil.txt" seen from the program folder lies directly in FTemp, so that is where a followed
  // parent path would have left the file.
  EXPECT_EQ(GetFileAttributesW((FTemp.Path() + L"\\evil.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(QuillPatchUpdateTest, AMissingServerIsADownloadError) {
  const std::string query = "http://127.0.0.1:1/update/manifest?build=1";
  ASSERT_EQ(QuillPatch.CheckVersion(query.c_str()), 0);
  ASSERT_TRUE(ServeDownloads([&] { return FAnswers.CheckDone.load(); }));
  // The two calls number their failures differently: a failed download is 10 for the check and 1
  // for the update, while an unusable manifest is 11 and 2.
  EXPECT_EQ(FAnswers.CheckError, 10);
  ASSERT_EQ(QuillPatch.Update(query.c_str()), 0);
  ASSERT_TRUE(ServeDownloads([&] { return FAnswers.UpdateDone.load(); }));
  EXPECT_EQ(FAnswers.UpdateResult, 1);
}
