/*
 * Drives the logger through its entry points, then reads the log file back as bytes and matches
 * the lines with patterns, so the tests check what is on disk and not what the logger reports
 * about itself. A recording subclass also keeps what reaches the hooks. The global logger, the
 * flag that a second thread has logged, the stack providers and the failed allocation size are
 * shared by the whole process. The tests therefore depend on their order: those that expect no
 * global logger and a plain process id as prefix stand before those that start threads.
 */
#include "common/DebugUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/OSUtil.h"
#include "common/PrivateHeap.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "tests/support/TestSupport.h"

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

namespace {

const std::string Bom("\xEF\xBB\xBF");

// A logger that records what reaches its hooks and can set a size limit.
class TRecordingDebug : public TBaseDebug {
 public:
  // The false passed on is the base's flag for keeping the file open between entries, so the tests
  // can read the file while the logger is still alive. A limit of 0 means none was set here.
  TRecordingDebug(const std::wstring& fileName, bool makeGlobal, int64_t limit = 0)
      : TBaseDebug(fileName, makeGlobal, false), FLimit(limit) {}

  // Text is the entry with its tag joined in front, such as "TTag hello". Line is the same entry
  // as it stands in the file, with level, time and thread prefix but without the closing CR LF.
  struct TWritten {
    TBaseDebugLevel Level;
    std::wstring Text, Line;
  };
  std::vector<TWritten> Written;
  std::vector<std::pair<bool, bool>> Reports;  // (noReport, memoryError)

  // The logger asks this virtual method for its limit, so a test can force a cut with a small
  // file. With FLimit at 0 the base's own limit stays in force.
  int64_t MaxFileSize() override { return FLimit ? FLimit : TBaseDebug::MaxFileSize(); }

 protected:
  void LineWritten(TBaseDebugLevel level, const std::wstring& text, const std::wstring& line,
                   TDateTime) override {
    Written.push_back({level, text, line});
  }
  // The base runs first so that its own handling still takes place; the pair is recorded after it
  // returns.
  void ExceptionLogged(bool noReport, bool memoryError) override {
    TBaseDebug::ExceptionLogged(noReport, memoryError);
    Reports.emplace_back(noReport, memoryError);
  }

 private:
  int64_t FLimit;
};

// The lines of a log file without its byte-order mark, split at CR LF.
std::vector<std::string> FileLines(const std::wstring& path) {
  std::string bytes = ReadFileBytes(path);
  // compare clamps the count to the string's length, so a file shorter than three bytes, or an
  // empty one, simply does not match.
  if (bytes.compare(0, 3, Bom) == 0) bytes.erase(0, 3);
  std::vector<std::string> lines;
  size_t from = 0;
  // Each round takes the text up to the next CR LF and goes on two bytes later. A file ending in
  // CR LF thus yields no empty last line: "a\r\nb\r\n" gives "a" and "b".
  for (size_t at; (at = bytes.find("\r\n", from)) != std::string::npos; from = at + 2)
    lines.push_back(bytes.substr(from, at - from));
  // Bytes after the last CR LF still count as a line, which is how raw text without a line end
  // shows up.
  if (from < bytes.size()) lines.push_back(bytes.substr(from));
  return lines;
}

// "<level>: dd.MM.yyyy hh:mm:ss.zzz <thread prefix> <text>"
std::regex LinePattern(const std::string& level, const std::string& prefix,
                       const std::string& text) {
  // Prefix and text go into the expression unescaped, so callers can pass patterns such as "\\d+"
  // for parts that vary. It also means that dots, brackets and braces meant literally must be
  // escaped by the caller.
  return std::regex("^" + level + ": \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} " +
                    prefix + " " + text + "$");
}

std::string Pid() { return std::to_string(GetCurrentProcessId()); }

// n lines "line <i> xxxx..." of exactly width bytes each (CR LF included).
std::string NumberedLines(int first, int count, size_t width) {
  std::string out;
  for (int i = first; i < first + count; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.append(width - 2 - line.size(), 'x');
    out += line + "\r\n";
  }
  return out;
}

}  // namespace

TEST(DebugUtil, EntryPointsDoNothingWithoutALogger) {
  // Holds as long as no earlier test leaves a global logger behind. The empty reference that
  // GlobalDebug then returns must accept the same calls as a real one, with a null exception among
  // them.
  ASSERT_EQ(GlobalDebugLogger(), nullptr);
  TDebugRef none = GlobalDebug();
  EXPECT_FALSE(none);
  Exception e(L"x");
  none.Debug(L"a");
  none.Message(L"a", L"T");
  none.Error(L"a", L"T");
  none.Exception(&e, L"T");
  none.Exception(nullptr);
  none.ErrorCode(dlError, 5, L"a");
  none.LastError(L"a");
  none.RaiseAndLog(L"a", L"T");
  none.Raw("bytes");
  LogOSError(L"T", L"text");
}

TEST(DebugUtil, WritesLinesWithLevelTimeAndJoinedTag) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"app.log");
  TRecordingDebug log(path, true);
  ASSERT_EQ(GlobalDebugLogger(), &log);
  // Once a second thread has logged, lines carry a thread id after the process id, and the
  // patterns below, built from Pid() alone, would no longer match. The flag belongs to the
  // process, so this test has to run before those that log from threads.
  ASSERT_FALSE(OtherThreadLogged()) << "these cases expect only the main thread to have logged";

  // The rows run in order against one logger, and the checks after the loop rely on that order. An
  // empty level marks a call that must add no line. The tag is joined to the text with one space,
  // and an empty text leaves the tag without a trailing space.
  struct Row {
    const char* name;
    std::function<void()> call;
    std::string level, text;
  } rows[] = {
      {"message with tag", [] { GlobalDebug().Message(L"hello", L"TTag"); }, "Message", "TTag hello"},
      {"empty message", [] { GlobalDebug().Message(L"", L"TTag"); }, "Message", "TTag"},
      {"no tag", [] { GlobalDebug().Error(L"bad thing"); }, "Error", "bad thing"},
      {"exception", [] { Exception e(L"boom"); GlobalDebug().Exception(&e, L"Load"); },
       "Exception", "Load boom"},
      {"nil exception", [] { GlobalDebug().Exception(nullptr, L"Load"); }, "Exception",
       "Load Exception = nil"},
      {"raise and log", [] { GlobalDebug().RaiseAndLog(L"call site", L"Tag"); }, "Exception",
       "Tag call site"},
      {"stat event", [] { GlobalDebug().Log(dlStatEvent, L"evt"); }, "StatEvent", "evt"},
      {"OS layer hook", [] { LogOSError(L"TFileStream", L"cannot open"); }, "Error",
       "TFileStream cannot open"},
      {"debug off", [] { GlobalDebug().Debug(L"hidden"); }, "", ""},
      {"debug on", [&log] { log.Verbose = true; GlobalDebug().Debug(L"shown", L"T");
                            // Verbose is set back at once so that it stays limited to this row.
                            log.Verbose = false; }, "Debug", "T shown"},
  };
  size_t expectedLines = 0;
  for (const Row& row : rows) {
    row.call();
    // The file is read again after each call, so a line that is missing or written twice is
    // reported under the row that caused it, and back() is the line just written.
    std::vector<std::string> lines = FileLines(path);
    if (row.level.empty()) {
      EXPECT_EQ(lines.size(), expectedLines) << row.name;
      continue;
    }
    ASSERT_EQ(lines.size(), ++expectedLines) << row.name;
    EXPECT_TRUE(std::regex_match(lines.back(), LinePattern(row.level, Pid(), row.text)))
        << row.name << ": " << lines.back();
  }
  EXPECT_EQ(ReadFileBytes(path).compare(0, 3, Bom), 0);
  EXPECT_EQ(log.Written.size(), expectedLines) << "a hidden Debug line reaches no hook";
  EXPECT_EQ(log.ErrorCount(), 5);  // two errors, three exceptions
  // The OS layer hook was the last error. The Debug line written after it leaves the stored error
  // text alone.
  EXPECT_EQ(log.LastErrorText(), L"TFileStream cannot open");
  EXPECT_EQ(log.Written[0].Text, L"TTag hello");
  // Ties the hook to the file: the line handed to LineWritten, turned into UTF-8, equals the first
  // line on disk without its byte-order mark and CR LF.
  EXPECT_EQ(TextToUtf8(log.Written[0].Line), FileLines(path)[0]);
}

TEST(DebugUtil, MultiLineEntryAndRawBytes) {
  TTempFolder folder;
  TBaseDebug log(folder.File(L"a.log"), false, false);
  log.Raw("raw\r\n");
  EXPECT_EQ(ReadFileBytes(folder.File(L"a.log")), "raw\r\n") << "no mark before raw bytes";

  TBaseDebug second(folder.File(L"b.log"), false, true);
  // Level, time and tag stand just before the first line of a multi-line entry; the following
  // lines go out bare. The raw tail comes last without a line end, which makes four lines in all.
  second.Message(L"first\r\nsecond\r\nthird", L"T");
  second.Raw("tail");
  // This logger was made with the keep-open flag set, so its file is closed before it is read
  // back.
  second.CloseFile();
  std::vector<std::string> lines = FileLines(folder.File(L"b.log"));
  ASSERT_EQ(lines.size(), 4u);
  // The thread part of the prefix is optional here, so the test passes whether or not another
  // thread has logged before.
  EXPECT_TRUE(std::regex_match(lines[0], LinePattern("Message", "\\d+(\\.\\d+.*)?", "T first")))
      << lines[0];
  EXPECT_EQ(lines[1], "second");
  EXPECT_EQ(lines[2], "third");
  EXPECT_EQ(lines[3], "tail");
}

TEST(DebugUtil, NonAsciiTextIsUtf8AndReadOnlyFileIsWritten) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"ro.log");
  // The file already has its byte-order mark and one line, so the logger must append and keep the
  // old content, and it must get past the read-only attribute to do so.
  WriteFileBytes(path, Bom + "old\r\n");
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
  TBaseDebug log(path, false, false);
  log.Message(L"\x0416\x20AC");
  std::vector<std::string> lines = FileLines(path);
  ASSERT_EQ(lines.size(), 2u);
  // The last six bytes are the space before the text, two bytes for U+0416 and three for U+20AC.
  EXPECT_EQ(lines[1].substr(lines[1].size() - 6), " \xD0\x96\xE2\x82\xAC");
}

TEST(DebugUtil, WorkerThreadsAddThreadIdAndName) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"threads.log");
  TBaseDebug log(path, false, false);
  // Written by the worker and read by the main thread only after join, which orders the two
  // accesses, so it needs no lock.
  uint32_t workerId = 0;
  std::thread worker([&] {
    SetCurrentThreadName(L"Worker");
    workerId = CurrentThreadId();
    log.Error(L"from worker");
  });
  worker.join();
  log.Message(L"from main");
  // From here on the main thread's lines carry a thread id too, as the second line shows although
  // it was logged from the main thread. A main thread name is accepted but not required, since
  // this test does not set one.
  ASSERT_TRUE(OtherThreadLogged());
  std::vector<std::string> lines = FileLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      lines[0], LinePattern("Error", Pid() + "\\." + std::to_string(workerId) + " \\[Worker\\]",
                            "from worker")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[1], LinePattern("Message", Pid() + "\\." + std::to_string(GetMainThreadId()) +
                                           "( \\[.*\\])?", "from main")))
      << lines[1];
}

// Writers on threads, through one shared logger or each through a logger
// of its own. The second is how programs sharing one log write (the client,
// its engine sub-processes, a second start handing its URL over): each
// appends through a handle of its own. No line may be lost, cut or written
// over another.
TEST(DebugUtil, ConcurrentWritersKeepEveryLineWhole) {
  for (bool ownLoggers : {false, true}) {
    SCOPED_TRACE(ownLoggers ? "a logger each" : "one shared logger");
    TTempFolder folder;
    const std::wstring path = folder.File(L"many.log");
    TBaseDebug shared(path, false, false);
    constexpr int Writers = 6, Lines = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < Writers; ++t)
      threads.emplace_back([&, t] {
        // The writer's own logger lives inside the thread function, so it is destroyed before join
        // returns and the file is complete when it is read below.
        std::unique_ptr<TBaseDebug> own;
        // Even-numbered writers keep the file open and odd-numbered ones do not, so both ways of
        // writing meet in the same file.
        if (ownLoggers) own = std::make_unique<TBaseDebug>(path, false, t % 2 == 0);  // kept open or not
        TBaseDebug& log = own ? *own : shared;
        for (int i = 0; i < Lines; ++i)
          log.Message(L"t" + std::to_wstring(t) + L" i" + std::to_wstring(i));
      });
    for (std::thread& t : threads) t.join();
    std::vector<std::string> lines = FileLines(path);
    // Six writers with 150 lines each make 900. A lost line lowers the count, and a cut or
    // overwritten one also fails the pattern below. That pattern takes a single digit for the
    // writer, so Writers must not go above 10.
    EXPECT_EQ(lines.size(), static_cast<size_t>(Writers * Lines));
    for (const std::string& line : lines)
      ASSERT_TRUE(std::regex_match(line, LinePattern("Message", "\\d+\\.\\d+", "t\\d i\\d+")))
          << line;
  }
}

TEST(DebugUtil, ErrorCodeTexts) {
  // The text starts with the code in decimal and as eight hex digits, and ends with the eight
  // characters of " {error}". The system message between them depends on the language of Windows,
  // so it is checked only for having no line break.
  std::wstring access = GetErrorCodeText(5);
  EXPECT_EQ(access.rfind(L"5 0x00000005 ", 0), 0u) << TextToUtf8(access);
  EXPECT_EQ(access.substr(access.size() - 8), L" {error}");
  EXPECT_EQ(access.find(L'\n'), std::wstring::npos);
  // No system message exists for this code, so the fixed replacement text takes its place.
  // 0x2000FFFF is 536870912 + 65535 = 536936447.
  EXPECT_EQ(GetErrorCodeText(0x2000FFFFu),
            L"536936447 0x2000FFFF Unable to format last error code {error}");

  // The texts of the 12000 range come from the message table of wininet.dll and not from the
  // system's, so the module is loaded before the lookup and freed after it. 12029 is 0x2EFD.
  HMODULE wininet = LoadLibraryW(L"wininet.dll");
  ASSERT_NE(wininet, nullptr);
  std::wstring net = GetErrorCodeText(12029);
  EXPECT_EQ(net.rfind(L"12029 0x00002EFD WININET: ", 0), 0u) << TextToUtf8(net);
  EXPECT_EQ(net.substr(net.size() - 8), L" {error}");
  FreeLibrary(wininet);

  TTempFolder folder;
  TBaseDebug log(folder.File(L"e.log"), false, false);
  // The last error belongs to the thread and most API calls may change it, so it is set directly
  // before the call that reads it.
  SetLastError(2);
  log.LastError(L"open", L"TTag");
  // The text is used just as given, here with its own colon and space, and the level is the
  // caller's choice: an error code may be logged as a plain message.
  log.ErrorCode(dlMessage, 3, L"path: ");
  std::vector<std::string> lines = FileLines(folder.File(L"e.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      lines[0], LinePattern("Error", "\\d+(\\..*)?", "TTag open GetLastError=2 0x00000002 .* \\{error\\}")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[1], LinePattern("Message", "\\d+(\\..*)?", "path: 3 0x00000003 .* \\{error\\}")))
      << lines[1];
}

namespace {
// The first frame tells which overflow value the logger passed, so finding "frame A" in the report
// below also proves that an ordinary exception is not taken for a stack overflow.
void FakeExceptionStack(TUnicodeStringList& list, const std::exception*, bool overflow) {
  list.Add(overflow ? L"frame overflow" : L"frame A");
  list.Add(L"frame B");
}
void FakeCurrentStack(TUnicodeStringList& list) { list.Add(L"current frame"); }
}  // namespace

TEST(DebugUtil, ExceptionReports) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"r.log");
  TRecordingDebug log(path, false);
  // Stands in for the size a failed allocation would have left behind. The check below looks just
  // for the leading 4 of 4096, so it does not depend on how the digits are grouped.
  HeapAllocErrorSize = 4096;
  EOutOfMemory oom;
  log.Exception(&oom, L"Alloc");
  EXPECT_EQ(HeapAllocErrorSize.load(), 0) << "the report resets the failed size";
  // An out-of-memory exception makes two entries: the exception itself and then the memory report,
  // which is why the report is at index 1, and at index 3 for the second failure.
  ASSERT_EQ(log.Written.size(), 2u);
  EXPECT_EQ(log.Written[1].Level, dlException);
  EXPECT_EQ(log.Written[1].Text.rfind(L"OOM:\r\nPas memory manager:\r\nAllocatedSize=", 0), 0u);
  EXPECT_NE(log.Written[1].Text.find(L"\r\nMultiHeap:\r\nErrorSize=4"), std::wstring::npos);
  EXPECT_NE(log.Written[1].Text.find(L"\r\nWindows:\r\nMemoryLoad: "), std::wstring::npos);
  EXPECT_NE(log.Written[1].Text.find(L"\r\nWorkingSetSize: "), std::wstring::npos);

  // A real failure of a private heap reports the size it was asked for, as
  // far as the report's 32-bit field holds it: nearly 2 GB cannot be had in
  // a 32-bit process, 2^62 bytes (more than its address space) not in a
  // 64-bit one.
#if defined(_WIN64)
  const intptr_t tooLarge = intptr_t{1} << 62;
#else
  const intptr_t tooLarge = 0x7FFF0000;
#endif
  // The report holds the size in 32 bits. 2^62 is therefore capped at 2147483647, while 0x7FFF0000
  // (2147418112) fits and stays as it is.
  const int32_t reported = static_cast<int32_t>(std::min<intptr_t>(tooLarge, INT32_MAX));
  try {
    PrivateHeapAlloc(PrivateHeapImages, tooLarge);
    ADD_FAILURE() << "the allocation was expected to fail";
  } catch (const EOutOfMemory& e) {
    log.Exception(&e, L"Image");
  }
  ASSERT_EQ(log.Written.size(), 4u);
  EXPECT_NE(log.Written[3].Text.find(L"\r\nErrorSize=" + FormatSignedSizeWithBytes(reported) +
                                     L"\r\n"),
            std::wstring::npos)
      << TextToUtf8(log.Written[3].Text);
  EXPECT_EQ(HeapAllocErrorSize.load(), 0);
  // Takes out what the second memory failure added, so the indexes below stay simple: entries 0
  // and 1 are the first failure, 2 and 3 the plain exception with its stack, 4 and 5 the last
  // error with its stack.
  log.Written.erase(log.Written.begin() + 2, log.Written.end());
  log.Reports.pop_back();

  SetStackProviders(FakeExceptionStack, FakeCurrentStack);
  Exception plain(L"plain");
  log.Exception(&plain, L"", true);
  log.LastError(L"x", L"", true);
  // The providers hold for the whole process. They are taken back before the checks, because a
  // failing ASSERT leaves the test at once and would otherwise leave the fakes in place for later
  // tests.
  SetStackProviders(nullptr, nullptr);

  // Two reports for three logged problems: LastError does not go through ExceptionLogged. The
  // first pair is the memory error, the second the plain exception logged with true as its last
  // argument.
  ASSERT_EQ(log.Reports.size(), 2u);
  EXPECT_EQ(log.Reports[0], std::make_pair(false, true));
  EXPECT_EQ(log.Reports[1], std::make_pair(true, false));
  ASSERT_EQ(log.Written.size(), 6u);
  EXPECT_EQ(log.Written[3].Level, dlExceptionStack);
  EXPECT_TRUE(std::regex_match(TextToUtf8(log.Written[3].Text),
                               std::regex("Start stack HInstance=[0-9A-F]{8,16}\r\nframe A\r\n"
                                          "frame B\r\nFinish stack")))
      << TextToUtf8(log.Written[3].Text);
  EXPECT_EQ(log.Written[5].Level, dlError);
  EXPECT_EQ(log.Written[5].Text, L"Start stack\r\ncurrent frame\r\nFinish stack");
}

// ---- size limit: a cut keeps the newest 32 KB of whole lines

TEST(DebugUtil, CutOfAForeignOversizedFileKeepsItsLastWholeLines) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"big.log");
  // 6 MB of 100-byte lines, the last one cut short by 30 bytes.
  std::string old = Bom + NumberedLines(0, 60000, 100);
  old.resize(old.size() - 30);
  WriteFileBytes(path, old);
  TRecordingDebug log(path, false, 5000000);
  log.Message(L"newest");
  std::string bytes = ReadFileBytes(path);
  // Room for the kept 32768 bytes, the 3-byte mark and the new line. The kept part holds about 327
  // lines of 100 bytes, so more than 300 must remain.
  ASSERT_LE(bytes.size(), 0x8000u + 3 + 100);
  ASSERT_EQ(bytes.compare(0, 3, Bom), 0);
  std::vector<std::string> lines = FileLines(path);
  ASSERT_GT(lines.size(), 300u);
  EXPECT_EQ(lines[0].rfind("line ", 0), 0u) << "starts at a line start: " << lines[0];
  EXPECT_EQ(lines[lines.size() - 2].rfind("line 59998 ", 0), 0u)
      << "the last complete old line is kept";
  EXPECT_NE(lines.back().find(" newest"), std::string::npos);
  // Skips "line " and reads the number; stoi stops at the space after it. The loop then expects
  // consecutive numbers and leaves out the last line, which is the new message.
  const int first = std::stoi(lines[0].substr(5));
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    ASSERT_EQ(lines[i].rfind("line " + std::to_string(first + static_cast<int>(i)) + " ", 0), 0u)
        << "contiguous at " << i;
}

TEST(DebugUtil, CutOfOwnLinesKeepsTheNewest) {
  // The second limit is smaller than the 32 KB that a cut keeps. The file then cannot shrink below
  // the kept block, so the size is checked against the larger of the two: 65536 in the first row
  // and 32768 in the second.
  struct Row {
    const char* name;
    int64_t limit;
  } rows[] = {{"limit 64 KB", 0x10000}, {"limit below the kept block", 1000}};
  for (const Row& row : rows) {
    TTempFolder folder;
    const std::wstring path = folder.File(L"own.log");
    TRecordingDebug log(path, false, row.limit);
    for (int i = 0; i < 1500; ++i) log.Message(L"entry " + std::to_wstring(i));  // ~70 KB
    std::string bytes = ReadFileBytes(path);
    // The extra bytes are the 3-byte mark and up to 80 for one line written past the limit.
    EXPECT_LE(bytes.size(), static_cast<size_t>(std::max<int64_t>(row.limit, 0x8000)) + 3 + 80)
        << row.name;
    EXPECT_EQ(bytes.compare(0, 3, Bom), 0) << row.name;
    std::vector<std::string> lines = FileLines(path);
    ASSERT_GT(lines.size(), 100u) << row.name;
    // Whole lines, the oldest gone, the rest one unbroken run up to the newest.
    const std::regex entry("^Message: .* entry (\\d+)$");
    std::vector<int> numbers;
    for (const std::string& line : lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, entry)) << row.name << ": " << line;
      numbers.push_back(std::stoi(m[1]));
    }
    // A first number above 0 proves that a cut took place at all; otherwise the other checks would
    // also pass on an uncut file.
    EXPECT_GT(numbers.front(), 0) << row.name;
    EXPECT_EQ(numbers.back(), 1499) << row.name;
    for (size_t i = 1; i < numbers.size(); ++i)
      ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << row.name << " at " << i;
  }
}

// Read by the check when the exception event is handled, not when the check is installed: the test
// installs the check first and sets this value afterwards.
bool ApplicationRunning = false;
bool IsApplicationRunning() { return ApplicationRunning; }

// The application's exception event logs like an unhandled exception and
// the program goes on; without a running application object it logs nothing.
TEST(DebugUtil, ApplicationExceptionEventLogsAndGoesOn) {
  TTempFolder folder;
  // Made with new so that the test can delete it midway and see the global logger go back to null.
  auto* log = new TRecordingDebug(folder.File(L"app.log"), true);
  ASSERT_EQ(GlobalDebugLogger(), log);
  Exception shown(L"Click failed");
  struct Row {
    const char* name;
    TApplicationRunningCheck check;
    bool running;
    size_t lines;
  } rows[] = {{"no application object", nullptr, true, 0},
              {"application terminating", IsApplicationRunning, false, 0},
              {"application running", IsApplicationRunning, true, 1}};
  for (const Row& row : rows) {
    // Cleared for each row so that the counts belong to that row alone. The checks after the loop
    // use the entry of the last row, so the row that logs must stay last.
    log->Written.clear();
    log->Reports.clear();
    SetApplicationRunningCheck(row.check);
    ApplicationRunning = row.running;
    ApplicationExceptionToLog(nullptr, &shown);
    ASSERT_EQ(log->Written.size(), row.lines) << row.name;
    EXPECT_EQ(log->Reports.size(), row.lines) << row.name;
  }
  EXPECT_EQ(log->Written[0].Level, dlUnhandledException);
  // The first "Exception" is fixed text and the second the class name. The message gets a closing
  // full stop that "Click failed" did not have.
  EXPECT_TRUE(std::regex_match(TextToUtf8(log->Written[0].Text),
                               std::regex("Exception Exception in module .*\\.exe at [0-9A-F]{8,16}\\."
                                          "\r\nClick failed\\.")))
      << TextToUtf8(log->Written[0].Text);
  EXPECT_EQ(log->Reports[0], std::make_pair(false, false));
  SetApplicationRunningCheck(nullptr);
  delete log;
  EXPECT_EQ(GlobalDebugLogger(), nullptr);
  ApplicationExceptionToLog(nullptr, &shown);  // no logger: nothing, no failure
}

TEST(DebugUtil, UnhandledExceptionIsLoggedAndEndsWithCode1) {
  // On Windows a death test starts the program again and runs this test anew in the child process.
  // Parent and child must arrive at the same file, so the name is fixed.
  const std::wstring path = std::wstring(VEL_BINARY_DIR) + L"\\DebugUtilTest-unhandled.log";
  DeleteFileW(path.c_str());
  // The logger makes itself global through its second argument and is not freed, as the process
  // ends here. The exception leaves the thread function with no handler, so the unhandled
  // exception path has to log it and end the child with code 1.
  EXPECT_EXIT(
      {
        new TBaseDebug(path, true, false);
        std::thread([] { throw EOutOfMemory(); }).join();
      },
      testing::ExitedWithCode(1), "");
  std::vector<std::string> lines = FileLines(path);
  DeleteFileW(path.c_str());
  // The unhandled exception takes two lines, as its text has a line break, and the memory report
  // follows as an entry of its own.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(
      lines[0], LinePattern("Unhandled Exception", "\\d+\\.\\d+",
                            "Exception EOutOfMemory in module .*\\.exe at 0+\\.")))
      << lines[0];
  EXPECT_EQ(lines[1], "Out of memory.");
  EXPECT_NE(lines[2].find(" OOM:"), std::string::npos) << lines[2];
}
