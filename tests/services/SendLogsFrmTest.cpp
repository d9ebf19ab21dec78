// Bug-report bundles, their upload and the log check against a python3 log
// service on 127.0.0.1. The engine's synchronous request is played by the
// project's HTTP service, made on the calling thread and pumped until the
// answer is in.
#include "client/services/SendLogsFrm.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "client/services/i18n.h"
#include "common/FileUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "net/TransportUtil.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/UnixShell.h"
#include "tests/support/WindowShot.h"

using testsupport::ReadFileBytes;
using testsupport::RunUnixScript;
using testsupport::ShellQuote;
using testsupport::TPythonServer;
using testsupport::TTempFolder;
using testsupport::UnixPath;
using testsupport::WriteFileBytes;

namespace {

// Collects, uploads and checks logs through TTestShell, which stands between the code under test
// and its surroundings: it answers with fixed settings, performs real HTTP requests to the local
// server and records message boxes and dialogs. A test prepares log files and the server's answer
// files, runs one operation and then compares the server's request log and saved bodies, the boxes
// and the bundles on disk. Background senders use the same shell and server, so a test waits until
// FileSendThreadCount is zero before it reads their results.
const auto* const CurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TCurlEnvironment);
const auto* const ZLibEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TZLibEnvironment);

class TTestService : public THttpService {
 public:
  TTestService() : THttpService(false, L"", false) {}
  uint8_t GetTraceLevel() override { return 0; }
};

// Has Cyrillic letters, spaces and an ampersand, so an upload URL is right only if the nick is
// turned into UTF-8 and then percent-encoded.
const wchar_t* const CyrillicNick = L"\x0412\x0430\x0441\x044F & Co";  // Вася & Co

// The public fields are the test's controls and records; the folders and the program path are
// fixed at construction. The shell has to outlive any background sender that was given it.
class TTestShell : public TSendLogsShell {
 public:
  TTestShell(const std::wstring& program, const std::wstring& temp, int port)
      : FProgram(program), FTemp(temp), FPort(port) {}

  int32_t ExecuteWebUrlRequest(const std::wstring& url, const std::string& method,
                               const std::string& postData, TStream& response) override {
    // Each call has its own service, so a background sender and the test thread do not share one.
    TTestService service;
    THttpRequestContext context;
    InitHttpRequestContext(context);
    context.Url = url;
    TMemoryStream body;
    if (method == "POST") {
      body.WriteBuffer(postData.data(), static_cast<int32_t>(postData.size()));
      // Writing left the position at the end; without the rewind there would be nothing left to
      // read for the request.
      body.SetPosition(0);
      context.Body = &body;
    }
    bool done = false;
    // Stays -1 when the transfer fails or no answer comes in time, which no HTTP status can be
    // mistaken for.
    int32_t status = -1;
    // The callback refers to local variables, which works because this function keeps pumping on
    // the same thread until done is set. The body is copied for error statuses too, so the caller
    // must look at the status.
    context.OnReceived = [&](THttpReceiveContext& answer) {
      done = true;
      if (answer.CurlResult == 0) status = answer.ResponseCode;
      if (answer.Body)
        response.WriteBuffer(answer.Body->Memory(), static_cast<int32_t>(answer.Body->Size()));
    };
    service.QueueHttpRequest(context);
    // Blocks the caller for up to 30 seconds; the request makes progress only while it is pumped
    // here.
    testsupport::StepUntil([&] { service.PumpHttpService(); }, [&] { return done; }, 30000);
    return status;
  }
  std::wstring GetSendLogsUrlTemplate() override { return SendTemplate; }
  std::wstring GetCheckUrlTemplate() override { return CheckTemplate; }
  std::wstring GetVersionText() override { return L"2.5.1"; }
  std::wstring GetCurrentShortName() override { return L"w1"; }
  std::wstring LastNick() override { return Nick; }
  std::wstring LogHash() override { return Hash; }
  // Kept like a stored setting, so a test can see whether a check accepted a new hash and the next
  // check sends it.
  void SetLogHash(const std::wstring& hash) override { Hash = hash; }
  std::wstring ProgramPath() override { return FProgram; }
  std::wstring DataFolder() override { return Data; }
  std::wstring TempFolder() override { return FTemp; }
  int ShowMessageBox(const std::wstring& text, const std::wstring& caption, UINT) override {
    // Guards against boxes being added from several threads. Tests read Boxes without the lock and
    // must do so only when no sender is running.
    std::lock_guard<std::mutex> lock(FLock);
    Boxes.push_back(caption + L": " + text);
    return BoxAnswer;
  }
  void ShowSendLogsDialog(const std::wstring& nick, bool sendAtOnce) override {
    // No real dialog opens; the entry records the nick and whether sending at once was asked for,
    // as in "Bob Smith (at once)".
    Dialogs.push_back(nick + (sendAtOnce ? L" (at once)" : L""));
  }

  std::wstring SendTemplate;
  std::wstring CheckTemplate;
  // The space makes the encoding visible: it must reach the server as Bob%20Smith.
  std::wstring Nick = L"Bob Smith";
  std::wstring Hash = L"H0";
  std::wstring Data;
  std::vector<std::wstring> Boxes;
  std::vector<std::wstring> Dialogs;
  // The answer given to every question. IDYES agrees; a test sets IDNO to decline.
  int BoxAnswer = IDYES;

 private:
  std::mutex FLock;
  std::wstring FProgram;
  std::wstring FTemp;
  int FPort;
};

// Bytes that gzip cannot shrink.
std::string Noise(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    // Unsigned arithmetic wraps at 2^32, so a seed always gives the same bytes. Seed 7 becomes
    // 3429651764, and bits 16 to 23 of that give 0x6C as the first byte. The lowest bits are not
    // used because they repeat after a few steps and would compress.
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

// Splits at line feeds and keeps carriage returns and empty lines: "a\n\nb" gives "a", "", "b". A
// final line feed adds no empty entry, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

class SendLogsFrmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Captions and messages are compared as English text, so the language must be set before
    // anything is shown.
    SetI18NLanguage(lEn);
    FProgramFolder = FTemp.Path() + L"\\client";
    CreateDirectoryW(FProgramFolder.c_str(), nullptr);
    FTempFolder = FTemp.Path() + L"\\temp";
    CreateDirectoryW(FTempFolder.c_str(), nullptr);
    // Only the path of the executable is given, no such file is created; its folder is where logs
    // are looked for and bundles are saved.
    FShell = std::make_unique<TTestShell>(FProgramFolder + L"\\VelClient.exe", FTempFolder,
                                          FServer.Port());
    FShell->SendTemplate =
        L"http://127.0.0.1:" + std::to_wstring(FServer.Port()) + L"/sl.php?nick=%s&version=%s&from=%s";
    FShell->CheckTemplate =
        L"http://127.0.0.1:" + std::to_wstring(FServer.Port()) + L"/cl.php?nick=%s&hash=%s";
    // Lies beside the program folder and not in it, so a file there can be sent only if the data
    // folder is accepted in its own right.
    FShell->Data = FTemp.Path() + L"\\data";
    CreateDirectoryW(FShell->Data.c_str(), nullptr);
  }
  std::wstring Program(const std::wstring& name) const { return FProgramFolder + L"\\" + name; }
  std::string Requests() const { return ReadFileBytes(FServer.Folder().File(L"requests.log")); }
  // Bodies are numbered from 0 in the order they arrived.
  std::string Post(int n) const {
    return ReadFileBytes(FServer.Folder().File(L"post-" + std::to_wstring(n) + L".bin"));
  }
  // Removes the request log and the first ten bodies, after which tests count from post-0 again.
  // The answer files stay, so a test that needs other answers has to rewrite them.
  void ClearServerLog() {
    DeleteFileW(FServer.Folder().File(L"requests.log").c_str());
    for (int n = 0; n < 10; ++n)
      DeleteFileW(FServer.Folder().File(L"post-" + std::to_wstring(n) + L".bin").c_str());
  }
  // Takes the nick already percent-encoded, since the result is compared with the raw request
  // line.
  std::string SendPath(const std::string& nickEncoded) const {
    return "/sl.php?nick=" + nickEncoded + "&version=2.5.1&from=client";
  }

  testsupport::TCapturingDebug FLog;
  TTempFolder FTemp{true};
  std::wstring FProgramFolder;
  std::wstring FTempFolder;
  TPythonServer FServer{L"sendlogs_server.py"};
  // Declared after the folder and the server, so it is destroyed before them.
  std::unique_ptr<TTestShell> FShell;
};

TEST(FillUrlTemplate, EachPlaceholderTakesTheNextArgumentLiterally) {
  struct TCase {
    const wchar_t* Template;
    std::vector<std::wstring> Arguments;
    const wchar_t* Expected;
  };
  // An inserted argument is not scanned again: "%s%d%n" stays as it is and the second %s still
  // takes the second argument. Missing arguments become empty text, surplus ones are dropped, and
  // a percent sign that does not begin %s is ordinary text, even at the very end.
  const TCase cases[] = {
      {L"a?n=%s&v=%s", {L"x", L"y"}, L"a?n=x&v=y"},
      {L"a?n=%s&v=%s", {L"%s%d%n", L"%s"}, L"a?n=%s%d%n&v=%s"},
      {L"a?n=%s&v=%s&k=%s", {L"1"}, L"a?n=1&v=&k="},
      {L"a?n=%s", {L"1", L"2", L"client"}, L"a?n=1"},
      {L"100%d/%x?%s%", {L"z"}, L"100%d/%x?z%"},
      {L"", {L"z"}, L""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(FillUrlTemplate(c.Template, c.Arguments), c.Expected)
        << TextToUtf8(c.Template);
}

TEST(IsPathInsideFolder, OnlyFilesBelowTheFolder) {
  // Ends with a backslash. A comparison without it would accept C:\Games\Client2 as lying inside
  // C:\Games\Client.
  const std::wstring folder = L"C:\\Games\\Client\\";
  struct TCase {
    const wchar_t* Path;
    bool Inside;
  };
  const TCase cases[] = {
      {L"C:\\Games\\Client\\VelClient.log", true},
      {L"c:\\games\\client\\sub\\x.txt", true},
      {L"C:\\Games\\Client\\..\\other.txt", false},
      {L"C:\\Games\\Client2\\x.txt", false},
      {L"C:\\Games\\Client", false},
      {L"C:\\Windows\\win.ini", false},
      {L"C:\\Games\\Client\\x.txt:secret", false},
      {L"\\\\?\\C:\\Games\\Client\\x.txt", false},
      {L"Client\\x.txt", false},
      {L"", false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IsPathInsideFolder(c.Path, folder), c.Inside) << TextToUtf8(c.Path);
}

TEST_F(SendLogsFrmTest, ABugReportIsSavedAndUploadedInChunks) {
  WriteFileBytes(Program(L"VelClient.ini"), "[Main]\r\nLastMyNick=x\r\n");
  // Noise keeps the packed bundle above 512000 bytes; ordinary log text would shrink into a single
  // chunk and leave the second request untested.
  WriteFileBytes(Program(L"VelClient.log"), Noise(700000, 7));
  WriteFileBytes(Program(L"VelClient.CacheUrl"), "http://a/1\r\n");
  WriteFileBytes(Program(L"VelClient.RemoteUrl"), "http://a/2\r\n");
  WriteFileBytes(Program(L"VelClient.PHUpdateLog"), "ph\r\n");
  WriteFileBytes(Program(L"dump1src0.dmp"), "MDMP");
  // Lies next to the dump but must be missing from the archive listing below.
  WriteFileBytes(Program(L"notes.txt"), "not a dump");
  CreateDirectoryW((FTempFolder + L"\\UnityWebPlayer").c_str(), nullptr);
  CreateDirectoryW((FTempFolder + L"\\UnityWebPlayer\\log").c_str(), nullptr);
  CreateDirectoryW((FTempFolder + L"\\UnityWebPlayer\\log\\sub").c_str(), nullptr);
  // Placed one folder deeper on purpose: the search has to descend, and the archive entry
  // /Unity/player.log drops the name of the subfolder.
  WriteFileBytes(FTempFolder + L"\\UnityWebPlayer\\log\\sub\\player.log", "unity");
  // The identifier has a slash, a space, a colon and an ampersand, all of which would break the
  // next URL if sent unencoded.
  WriteFileBytes(FServer.Folder().File(L"upload-id"), "2026/12/12 16:40&x");

  std::vector<uint16_t> steps;
  std::wstring saved;
  ASSERT_TRUE(CollectAndSendLogs(*FShell, CyrillicNick, L"http://forum/topic?id=1",
                                 [&](uint16_t id) { steps.push_back(id); }, &saved));
  // Ten stages are reported in rising order, each exactly once.
  EXPECT_EQ(steps, (std::vector<uint16_t>{513, 514, 515, 516, 517, 518, 519, 520, 521, 522}));
  EXPECT_EQ(FShell->Boxes, std::vector<std::wstring>{L"Information: Logs were sent successfully"});
  ASSERT_EQ(saved, Program(L"SendLogs\\Submit0.tar.gz"));

  // Exactly two POSTs: the first 512000 bytes, the rest to the URL with the
  // upload's percent-encoded identifier.
  const std::string nick = "%D0%92%D0%B0%D1%81%D1%8F%20%26%20Co";
  // The first request has no date parameter, because the identifier is known only from the answer
  // to it.
  EXPECT_EQ(Lines(Requests()),
            (std::vector<std::string>{
                "POST " + SendPath(nick) + " HTTP/1.1",
                "POST " + SendPath(nick) + "&date=2026%2F12%2F12%2016%3A40%26x HTTP/1.1"}));
  const std::string copy = ReadFileBytes(saved);
  EXPECT_EQ(Post(0).size(), 512000u);
  EXPECT_GT(copy.size(), 512000u);
  // Compared inside EXPECT_TRUE so that a failure does not print half a megabyte of binary data.
  EXPECT_TRUE(Post(0) + Post(1) == copy) << "the chunks are the saved copy";

  // A valid gzip stream with the entries in order; the description first.
  const std::string file = ShellQuote(UnixPath(saved));
  auto result = RunUnixScript("gzip -t " + file + " && tar -tzf " + file + " 2>/dev/null");
  ASSERT_EQ(result.ExitCode, 0) << result.Output;
  // Three of the logs are stored under a .log name, so VelClient.CacheUrl appears as CacheUrl.log.
  EXPECT_EQ(Lines(result.Output),
            (std::vector<std::string>{"Description.txt", "ProcessList.txt", "ServiceList.txt",
                                      "Troubles.txt", "CacheUrl.log", "RemoteUrl.log",
                                      "PHUpdateLog.log", "VelClient.ini", "VelClient.log",
                                      "dump1src0.dmp", "/Unity/player.log"}));
  result = RunUnixScript("tar -xzOf " + file + " Description.txt");
  ASSERT_EQ(result.ExitCode, 0) << result.Output;
  // Nine bytes: three for the UTF-8 byte order mark and six for "Nick: ".
  EXPECT_EQ(result.Output.substr(0, 9), "\xEF\xBB\xBFNick: ");
  EXPECT_NE(result.Output.find("Nick: \xD0\x92\xD0\xB0\xD1\x81\xD1\x8F & Co\r\nApp: " +
                               TextToUtf8(Program(L"VelClient.exe")) +
                               "\r\nDescription: http://forum/topic?id=1"),
            std::string::npos)
      << result.Output;
  // cmp exits with 0 only if the unpacked log equals the original byte for byte.
  result = RunUnixScript("tar -xzOf " + file + " VelClient.log | cmp - " +
                         ShellQuote(UnixPath(Program(L"VelClient.log"))));
  EXPECT_EQ(result.ExitCode, 0) << result.Output;

  // A second report is kept beside the first; a refused upload keeps it and
  // says so.
  ClearServerLog();
  // Each line of answers.txt answers one request, so the first chunk is refused.
  WriteFileBytes(FServer.Folder().File(L"answers.txt"), "500\n");
  steps.clear();
  // Passing no progress callback is allowed, and so is an empty description.
  EXPECT_FALSE(CollectAndSendLogs(*FShell, L"Bob", L"", nullptr, &saved));
  EXPECT_EQ(saved, Program(L"SendLogs\\Submit1.tar.gz"));
  EXPECT_TRUE(FileExistsTimed(Program(L"SendLogs\\Submit0.tar.gz")));
  EXPECT_EQ(FShell->Boxes.back(), L"Information: Some logs were not sent");
  EXPECT_EQ(Lines(Requests()).size(), 1u) << "the first refused chunk ends the upload";
}

TEST_F(SendLogsFrmTest, UploadChunksAndAnswers) {
  struct TCase {
    const char* Name;
    size_t Size;
    std::string Answers;  // answers.txt
    bool Result;
    std::vector<std::string> Paths;  // after "/sl.php?nick=Bob&version=2.5.1&from=client"
  };
  // A chunk holds 512000 bytes, so 512001 needs two requests and 1024001 = 2 * 512000 + 1 needs
  // three. The identifier comes from the first answer and is kept: later bare OKs do not clear
  // "a+b". A bare OK to the first chunk still adds the parameter, with an empty value. An empty
  // bundle sends nothing and counts as failure.
  const TCase cases[] = {
      {"exactly one chunk", 512000, "", true, {""}},
      {"one byte more", 512001, "OK 77\n", true, {"", "&date=77"}},
      {"bare OK: empty id", 512001, "OK\n", true, {"", "&date="}},
      {"three chunks", 1024001, "OK a+b\nOK\nOK\n", true, {"", "&date=a%2Bb", "&date=a%2Bb"}},
      {"second refused", 1024001, "OK 1\n500\n", false, {"", "&date=1"}},
      {"no OK", 100, "ERR\n", false, {""}},
      {"one letter", 100, "O\n", false, {""}},
      {"empty bundle", 0, "", false, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ClearServerLog();
    WriteFileBytes(FServer.Folder().File(L"answers.txt"), c.Answers);
    TMemoryStream bundle;
    std::string bytes = Noise(c.Size, 3);
    // Skipped for the empty case, which leaves the bundle at size 0.
    if (!bytes.empty()) bundle.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(UploadBundle(*FShell, L"Bob", bundle), c.Result);
    std::vector<std::string> expected;
    for (const std::string& path : c.Paths)
      expected.push_back("POST " + SendPath("Bob") + path + " HTTP/1.1");
    EXPECT_EQ(Lines(Requests()), expected);
    std::string sent;
    for (size_t n = 0; n < c.Paths.size(); ++n) sent += Post(static_cast<int>(n));
    // Only an accepted upload is complete. After a refusal the remaining chunks are not sent, so
    // the joined bodies may be just a part.
    if (c.Result) {
      EXPECT_TRUE(sent == bytes);
    }
  }
}

TEST_F(SendLogsFrmTest, CheckLogOrders) {
  WriteFileBytes(Program(L"wanted.log"), "wanted file");
  WriteFileBytes(FShell->Data + L"\\chat.txt", "chat file");
  // The file really exists, so when the ".." order sends nothing, the cause is the folder check
  // and not a missing file.
  WriteFileBytes(FTemp.Path() + L"\\outside.txt", "secret");
  struct TCase {
    const char* Name;
    std::string Answer;  // none: status 500
    const wchar_t* Hash;
    std::vector<std::wstring> Boxes;
    const wchar_t* Sent;  // the file uploaded, or none
  };
  const std::string program = TextToUtf8(FProgramFolder);
  const std::string data = TextToUtf8(FShell->Data);
  // The first line of an answer is the new hash, the second an order. All three marks come off
  // "*=+H1", but in "+*H2" the star after the plus belongs to the hash. Without an order the old
  // hash stays. An order that is refused still stores the new hash. The two spaces in the admin
  // message are the recorder's own and the one that followed the "a".
  const TCase cases[] = {
      {"admin message", "*=+H1\r\na Hello, player\r\n", L"H1",
       {L"Message from the Game admin:  Hello, player"}, nullptr},
      {"only the first mark", "+*H2\nx\n", L"*H2", {}, nullptr},
      {"no order line", "H3\r\n", L"H0", {}, nullptr},
      {"empty order line", "H3\r\n\r\n", L"H0", {}, nullptr},
      {"g with one character", "H4\r\ng C\r\n", L"H4", {}, nullptr},
      {"g in the program folder", "H5\r\ng " + program + "\\wanted.log\r\n", L"H5", {},
       L"wanted.log"},
      {"g in the data folder", "H6\r\ng " + data + "\\chat.txt", L"H6", {}, L"chat.txt"},
      {"g elsewhere", "H7\r\ng " + program + "\\..\\outside.txt\r\n", L"H7", {}, nullptr},
      {"g of a system file", "H8\r\ng C:\\windows\\win.ini\r\n", L"H8", {}, nullptr},
      {"failed check", "", L"H0", {}, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ClearServerLog();
    // The previous case may have stored another hash, and the request below is expected to carry
    // H0.
    FShell->Hash = L"H0";
    FShell->Boxes.clear();
    // With no answer file the server replies with status 500, which must leave the hash alone.
    if (c.Answer.empty())
      DeleteFileW(FServer.Folder().File(L"check-answer").c_str());
    else
      WriteFileBytes(FServer.Folder().File(L"check-answer"), c.Answer);
    CheckLogRequest(*FShell);
    // A "g" order uploads on a background thread. Reading the request log earlier could miss the
    // POST, or let it land in the next case.
    ASSERT_TRUE(testsupport::StepUntil([] {}, [] { return FileSendThreadCount() == 0; }, 30000));
    EXPECT_EQ(FShell->Hash, c.Hash);
    EXPECT_EQ(FShell->Boxes, c.Boxes);
    std::vector<std::string> requests = Lines(Requests());
    ASSERT_FALSE(requests.empty());
    // The nick parameter is the short name and the last nick joined by a semicolon, "w1;Bob Smith"
    // before encoding. The hash is the one held before the check.
    EXPECT_EQ(requests[0], "GET /cl.php?nick=w1%3BBob%20Smith&hash=H0 HTTP/1.1");
    if (!c.Sent) {
      EXPECT_EQ(requests.size(), 1u);
      continue;
    }
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], "POST " + SendPath("Bob%20Smith") + " HTTP/1.1");
    // The single-file bundle: the description, then the file.
    WriteFileBytes(FTemp.File(L"single.tar.gz"), Post(0));
    auto result = RunUnixScript("tar -tzf " + ShellQuote(UnixPath(FTemp.File(L"single.tar.gz"))));
    EXPECT_EQ(Lines(result.Output),
              (std::vector<std::string>{"Description.txt", TextToUtf8(c.Sent)}));
  }
  EXPECT_TRUE(FShell->Dialogs.empty());

  // "l": the dialog opens, sending at once, when the player agrees.
  for (int answer : {IDNO, IDYES}) {
    FShell->BoxAnswer = answer;
    WriteFileBytes(FServer.Folder().File(L"check-answer"), "H9\r\nl\r\n");
    CheckLogRequest(*FShell);
  }
  // Two orders but one entry: declining opened no dialog.
  EXPECT_EQ(FShell->Dialogs, std::vector<std::wstring>{L"Bob Smith (at once)"});
  EXPECT_EQ(FShell->Hash, L"H9");
}

TEST_F(SendLogsFrmTest, TheBackgroundSenderNeedsATemplateAndANick) {
  WriteFileBytes(Program(L"wanted.log"), "wanted file");
  FShell->SendTemplate = L"  ";
  // A template of blanks counts as none, and the call reports that nothing was started.
  EXPECT_FALSE(SendFileInBackground(*FShell, Program(L"wanted.log"), L"Bob"));
  FShell->SendTemplate =
      L"http://127.0.0.1:" + std::to_wstring(FServer.Port()) + L"/sl.php?nick=%s&version=%s&from=%s";
  // True means that the sender was started, not that anything was sent; the empty nick is noticed
  // later.
  EXPECT_TRUE(SendFileInBackground(*FShell, Program(L"wanted.log"), L""));
  // The log would be empty before the thread has run as well, so the check below has meaning only
  // after it has ended.
  ASSERT_TRUE(testsupport::StepUntil([] {}, [] { return FileSendThreadCount() == 0; }, 30000));
  EXPECT_EQ(Requests(), "") << "no nick, nothing sent";
}

// The dialog: its texts and layout, sending at once for the log check's
// "l" order, OK with and without a nick, Cancel.
TEST_F(SendLogsFrmTest, TheDialogCollectsAndSends) {
  // Static, so that the application object is initialized once even if the test is repeated in one
  // process.
  static bool initialized = false;
  if (!initialized) vcl::Application->Initialize();
  initialized = true;
  WriteFileBytes(Program(L"VelClient.log"), "log lines\r\n");
  {
    vcl::TComponentPtr<TSendLogsForm> form = TSendLogsForm::Create(nullptr, *FShell);
    EXPECT_EQ(form->ClientHeight(), 155);
    EXPECT_EQ(form->ClientWidth(), TSendLogsForm::DesignWidth);
    EXPECT_EQ(form->Caption(), L"Your personal data");
    EXPECT_EQ(form->NickLabel->Caption(), L"Enter your nickname");
    EXPECT_EQ(form->DescriptionLabel->Caption(),
              L"Web page Url with the description of your problem");
    EXPECT_EQ(form->OkButton->Caption(), L"OK");
    EXPECT_EQ(form->CancelButton->Caption(), L"Cancel");
    EXPECT_FALSE(form->ProgressPanel->Visible());
    EXPECT_TRUE(form->NickPanel->Visible());
    EXPECT_FALSE(form->Timer1->Enabled());
    form->NickEdit->SetText(CyrillicNick);
    form->Show();
    // The condition never holds, so messages are pumped for the full 300 ms and the form can paint
    // before its picture is taken.
    testsupport::PumpMessagesUntil([] { return false; }, 300);
    EXPECT_TRUE(form->Timer1->Enabled()) << "started when shown";
    // The picture is saved for a person to look at; nothing is compared with it.
    testsupport::SavePng(testsupport::ShootWindow(form->Handle()),
                         std::wstring(VEL_BINARY_DIR) + L"\\SendLogsFrm.png");
  }

  // The log check's "l" order: sent as soon as the dialog is on the screen.
  EXPECT_EQ(ShowSendLogsDialog(*FShell, nullptr, L"Bob", true), vcl::mrOk);
  EXPECT_EQ(Lines(Requests()).size(), 1u);
  EXPECT_TRUE(FileExistsTimed(Program(L"SendLogs\\Submit0.tar.gz")));
  EXPECT_EQ(FShell->Boxes, std::vector<std::wstring>{L"Information: Logs were sent successfully"});

  // OK needs a nick; Cancel sends nothing.
  for (const wchar_t* nick : {L"", L"Bob"}) {
    ClearServerLog();
    vcl::TComponentPtr<TSendLogsForm> dialog = TSendLogsForm::Create(nullptr, *FShell);
    dialog->NickEdit->SetText(nick);
    // The dialog owns the timer and frees it. Its ticks are delivered by the message loop that
    // ShowModal runs, so the clicks come while the call below is blocking.
    vcl::TTimer* click = new vcl::TTimer(dialog.get());
    click->SetInterval(100);
    int ticks = 0;
    click->SetOnTimer([&](TObject*) {
      // OK is pressed after about 100 ms. With an empty nick the dialog stays open, and Cancel at
      // the tenth tick, about a second in, ends it.
      if (++ticks == 1) dialog->OkButton->Click();
      if (ticks == 10) dialog->CancelButton->Click();
    });
    vcl::TModalResult result = dialog->ShowModal();
    if (*nick) {
      EXPECT_EQ(result, vcl::mrOk);
      EXPECT_TRUE(dialog->LastSendAccepted());
      EXPECT_EQ(dialog->ProgressBar->Max(), 11);
      EXPECT_EQ(dialog->ProgressBar->Position(), 9) << "one step per collecting stage";
      // The buttons must be usable again once sending has finished.
      EXPECT_TRUE(dialog->OkButton->Enabled() && dialog->CancelButton->Enabled());
      EXPECT_EQ(Lines(Requests()).size(), 1u);
    } else {
      EXPECT_EQ(result, vcl::mrCancel);
      EXPECT_EQ(Requests(), "");
    }
  }
  // Submit0 came from the dialog that sent at once, so the report sent for Bob takes the next free
  // number.
  EXPECT_TRUE(FileExistsTimed(Program(L"SendLogs\\Submit1.tar.gz")));
}

}  // namespace
