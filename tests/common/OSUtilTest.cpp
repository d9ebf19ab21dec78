/*
 * Exercises the system helpers against the running process: command line, paths, environment,
 * DLLs, thread names and errors. Pure parsing and the buffer-growing CallBufferApi are driven with
 * made-up input instead, so their edge cases do not depend on the machine. Some tests change state
 * of the whole process or thread, such as an environment variable, the main thread's name and
 * LogErrorHook; only the hook is put back.
 */
#include "common/OSUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/PathUtil.h"

namespace {

// Feeds the rest returned by each ParseNextParam call into the next one until the token comes back
// empty, which marks the end of the text. The rest is a view into text, so text must outlive the
// loop.
std::vector<std::wstring> Tokens(const std::wstring& text) {
  std::vector<std::wstring> result;
  std::wstring token;
  std::wstring_view rest = text;
  for (;;) {
    rest = ParseNextParam(rest, token);
    if (token.empty()) return result;
    result.push_back(token);
  }
}

// Kept at namespace level because RecordLine has no other place to store what the hook receives.
std::vector<std::pair<std::wstring, std::wstring>> LoggedLines;

void RecordLine(const wchar_t* tag, const std::wstring& text) {
  LoggedLines.emplace_back(tag, text);
}

}  // namespace

// Quotes only switch blanks between separating and literal; they vanish from the token and do not
// end it, so pre"mid dle"post is one token. An empty pair standing alone yields no token, and an
// unclosed quote runs to the end of the text.
TEST(OSUtil, ParsesCommandLineTokens) {
  using V = std::vector<std::wstring>;
  struct Row {
    const wchar_t* text;
    V tokens;
  } rows[] = {
      {L"a \"b c\" d", V{L"a", L"b c", L"d"}},
      {L"x\"\"y", V{L"xy"}},
      {L"\"\" z", V{L"z"}},
      {L"  \t\r\n a\tb  ", V{L"a", L"b"}},
      {L"pre\"mid dle\"post", V{L"premid dlepost"}},
      {L"C:\\dir\\\" x", V{L"C:\\dir\\ x"}},  // no escape: the quote opens
      {L"\"unterminated text", V{L"unterminated text"}},
      {L"", V{}},
      {L"\"\"", V{}},
  };
  for (const Row& r : rows) EXPECT_EQ(r.tokens, Tokens(r.text)) << r.text;

  std::wstring token;
  std::wstring_view rest = ParseNextParam(L"ab cd", token);
  EXPECT_EQ(L" cd", rest);  // the rest starts at the delimiter

  // Index 0 is the program. The empty pair is skipped rather than counted, so x is parameter 1 and
  // the count is 2. Indexes outside the range give an empty string.
  const std::wstring line = L"\"C:\\Program Files\\p.exe\" \"\" x  y";
  EXPECT_EQ(L"x", CommandLineParamOf(line, 1));
  EXPECT_EQ(L"y", CommandLineParamOf(line, 2));
  EXPECT_EQ(L"", CommandLineParamOf(line, 3));
  EXPECT_EQ(L"", CommandLineParamOf(line, -1));
  EXPECT_EQ(2, CommandLineParamCountOf(line));
  EXPECT_EQ(0, CommandLineParamCountOf(L"p.exe"));
}

TEST(OSUtil, ProgramPathAndProcessCommandLine) {
  std::wstring exe = GetExePath();
  // Holds only while the test program is built under this name.
  EXPECT_EQ(L"OSUtilTest.exe", ExtractFileNamePart(exe));
  EXPECT_EQ(ExtractFolderPart(exe), GetExeFolder());
  EXPECT_EQ(L'\\', GetExeFolder().back());
  EXPECT_EQ(GetModulePath(nullptr), CommandLineParam(0));
  // Written as an equivalence so that it holds whether or not the run was given arguments.
  EXPECT_EQ(CommandLineParamCount() >= 1, !CommandLineParam(1).empty());
  EXPECT_EQ(L"", CommandLineParam(CommandLineParamCount() + 1));
  EXPECT_EQ(GetCurrentProcessId(), GetOwnProcessId());
  EXPECT_EQ(CurrentThreadId(), GetMainThreadId());  // tests run on the main thread
  uint32_t workerId = 0;
  // The join comes before workerId is read, so the worker has finished writing it.
  std::thread([&] { workerId = CurrentThreadId(); }).join();
  EXPECT_NE(GetMainThreadId(), workerId);
}

TEST(OSUtil, EnvironmentAndFolders) {
  std::wstring longValue(3000, L'v');
  ASSERT_TRUE(SetEnvironmentVariableW(L"OSUTIL_TEST_VAR", longValue.c_str()));
  EXPECT_EQ(longValue, GetEnvVar(L"OSUTIL_TEST_VAR"));  // beyond the first buffer
  EXPECT_EQ(L"", GetEnvVar(L"OSUTIL_TEST_UNSET_VAR"));
  EXPECT_EQ(L"", GetEnvVar(L""));
  EXPECT_EQ(L"<" + longValue + L">", ExpandEnvVars(L"<%OSUTIL_TEST_VAR%>"));
  // An unknown variable stays in the text as written, whereas GetEnvVar returns an empty string
  // for it.
  EXPECT_EQ(L"%OSUTIL_TEST_UNSET_VAR%", ExpandEnvVars(L"%OSUTIL_TEST_UNSET_VAR%"));

  TUnicodeStringList env;
  ASSERT_TRUE(GetEnvironmentList(env));
  EXPECT_GE(env.IndexOf(L"OSUTIL_TEST_VAR=" + longValue), 0);
  // Windows keeps hidden entries such as the current folder of each drive under names starting
  // with an equals sign; the list must leave them out.
  for (int32_t i = 0; i < env.Count(); ++i) EXPECT_NE(L'=', env.Get(i)[0]) << env.Get(i);

  EXPECT_EQ(L'\\', GetTempFolder().back());
  EXPECT_FALSE(GetSystemFolder().empty());
  std::wstring kernel = GetModulePath(GetModuleHandleW(L"kernel32.dll"));
  EXPECT_EQ(0, CompareFileNames(L"kernel32.dll", ExtractFileNamePart(kernel)));
  // Converting character by character is right only for an ASCII path, which is expected of the
  // system folder.
  EXPECT_EQ(std::string(kernel.begin(), kernel.end()),
            GetModulePathAnsi(GetModuleHandleW(L"kernel32.dll")));
  EXPECT_EQ(L"", GetLongPath(L"C:\\no\\such\\folder\\x"));
}

TEST(OSUtil, CallBufferApiRetriesOnceWithTheAskedSize) {
  std::vector<uint32_t> sizes;
  auto text = [&](const std::wstring& answer) {
    return [&sizes, answer](wchar_t* buffer, uint32_t size) -> int64_t {
      sizes.push_back(size);
      // Equality also counts as too small, since the terminator needs one more place.
      if (answer.size() >= size) return static_cast<int64_t>(answer.size() + 1);
      answer.copy(buffer, answer.size());
      buffer[answer.size()] = 0;
      return static_cast<int64_t>(answer.size());
    };
  };
  EXPECT_EQ(std::wstring(300, L'a'), CallBufferApi(260, text(std::wstring(300, L'a'))));
  EXPECT_EQ((std::vector<uint32_t>{260, 301}), sizes);
  sizes.clear();
  // The explicit length 5 keeps the embedded NUL in the answer, so the cut must come from
  // CallBufferApi.
  EXPECT_EQ(L"ab", CallBufferApi(260, text(std::wstring(L"ab\0cd", 5))));  // cut at NUL
  EXPECT_EQ(1u, sizes.size());
  // A call that truncates without asking for more gives the truncated text.
  EXPECT_EQ(L"abcd", CallBufferApi(4, [](wchar_t* b, uint32_t size) -> int64_t {
              // Returns exactly the buffer size without a terminator. That counts as four
              // characters of text, not as a request for more room.
              std::wstring(L"abcdefgh").copy(b, size);
              return size;
            }));
  EXPECT_EQ(L"", CallBufferApi(260, [](wchar_t*, uint32_t) -> int64_t { return 0; }));
  // A need that keeps growing gives up instead of looping.
  EXPECT_EQ(L"", CallBufferApi(4, [](wchar_t*, uint32_t size) -> int64_t { return size + 10; }));
}

TEST(OSUtil, TickStamps) {
  TTickCount stamp;
  EXPECT_TRUE(stamp.IsZero());
  EXPECT_TRUE(stamp.Expired(1000000));  // a zero stamp is always expired
  stamp.Start();
  EXPECT_FALSE(stamp.IsZero());
  EXPECT_TRUE(stamp.Expired(0));
  EXPECT_FALSE(stamp.Expired(1000000));
  // Moving the start back avoids a real wait. The upper bound of 60000 leaves room for a slow run,
  // and Expired(5000) shows that reaching the limit exactly is enough.
  stamp.FValue = TTickCount::Now() - 5000;  // started five seconds ago
  EXPECT_GE(stamp.Elapsed(), 5000u);
  EXPECT_LT(stamp.Elapsed(), 60000u);
  EXPECT_TRUE(stamp.Expired(5000));
  EXPECT_FALSE(stamp.Expired(60000));
  stamp.Clear();
  EXPECT_TRUE(stamp.IsZero());
}

TEST(OSUtil, ThreadNames) {
  SetCurrentThreadName(L"MainOfTest");
  EXPECT_EQ(L"MainOfTest", GetCurrentThreadName());
  std::wstring seen;
  // The name belongs to the thread: the worker's must not replace the main thread's, which is
  // checked again after the join.
  std::thread([&] {
    SetCurrentThreadName(L"Worker \u00e9");
    seen = GetCurrentThreadName();
  }).join();
  EXPECT_EQ(L"Worker \u00e9", seen);
  EXPECT_EQ(L"MainOfTest", GetCurrentThreadName());
  SetCurrentThreadName(L"");  // no notification for an empty name
}

TEST(OSUtil, LoadsDlls) {
  std::wstring path = IncludeTrailingSlash(GetSystemFolder()) + L"version.dll";
  HMODULE module = LoadDllWithOptions(path, ldoQuietKeepFpu | ldoOwnFolderFirst);
  ASSERT_NE(nullptr, module);
  // Starts with a marker text so that the empty string checked below must come from the call and
  // not from an untouched buffer.
  wchar_t dllDirectory[MAX_PATH] = L"unchanged";
  GetDllDirectoryW(MAX_PATH, dllDirectory);
  EXPECT_EQ(L"", std::wstring(dllDirectory));  // the safe setting is back
  EXPECT_NE(nullptr, GetProcAddressAnsi(module, "GetFileVersionInfoW"));
  EXPECT_EQ(nullptr, GetProcAddressAnsi(module, "NoSuchExport"));
  EXPECT_TRUE(FreeDll(module));

  EXPECT_EQ(nullptr, LoadDllWithOptions(L"C:\\no\\such\\lib.dll", ldoQuietKeepFpu));
  EXPECT_EQ(nullptr, LoadDllWithOptions(L"", 0));
  EXPECT_FALSE(FreeDll(nullptr));
  EXPECT_EQ(nullptr, GetProcAddressAnsi(nullptr, "x"));
}

TEST(OSUtil, ErrorsAndTheLogHook) {
  // The last error is a per-thread value that any system call may overwrite, so the raise has to
  // follow directly.
  SetLastError(ERROR_FILE_NOT_FOUND);
  try {
    RaiseLastOSError();
    ADD_FAILURE() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(static_cast<uint32_t>(ERROR_FILE_NOT_FOUND), e.ErrorCode);
    EXPECT_FALSE(e.Message().empty());
  }
  LogOSError(L"Test:", L"nobody listens");  // no hook: nothing happens
  LogErrorHook = RecordLine;
  LogOSError(L"Test:", L"line");
  LogErrorHook = nullptr;
  // Stops the test before element 0 is read if nothing was logged. Exactly one line also proves
  // that the call made without a hook recorded nothing.
  ASSERT_EQ(1u, LoggedLines.size());
  EXPECT_EQ(L"Test:", LoggedLines[0].first);
  EXPECT_EQ(L"line", LoggedLines[0].second);
}
