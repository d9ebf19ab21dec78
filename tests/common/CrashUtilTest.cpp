/*
 * Exercises crash dump naming and writing, both inside the test process and in child processes
 * that really crash. The in-process tests set a program path or dump name and read back the name
 * or file that results; both are process-wide state, so a test must set or clear them before
 * relying on them. The other tests copy CrashChild.exe into a temporary folder, start it in a
 * chosen mode, wait for its exit code and then inspect the dumps and log it left there.
 * DumpExceptionCode ties a dump to the exception that caused it.
 */
#include "common/CrashUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "common/OSUtil.h"
#include "common/TextConvert.h"
#include "tests/support/TestSupport.h"

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

namespace {

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Copies through memcpy because the offset need not be aligned. A read past the end gives 0, so an
// empty or cut-off file fails the signature check in DumpExceptionCode instead of reading outside
// the string.
uint32_t U32(const std::string& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The exception code of a minidump's exception stream; 0 when the file is
// no minidump or has no exception stream.
uint32_t DumpExceptionCode(const std::string& dump) {
  // The bytes 4D 44 4D 50 read as a little-endian number give 0x504D444D.
  constexpr uint32_t Signature = 0x504D444D;  // "MDMP"
  constexpr uint32_t ExceptionStream = 6;
  if (U32(dump, 0) != Signature) return 0;
  // The minidump header holds the number of streams at offset 8 and the file offset of the stream
  // directory at 12.
  const uint32_t streams = U32(dump, 8), directory = U32(dump, 12);
  for (uint32_t i = 0; i < streams; ++i) {
    // Entries are 12 bytes each: with the directory at 32, entry 2 starts at 32 + 2 * 12 = 56.
    const size_t entry = directory + i * 12;  // type, size, offset
    if (U32(dump, entry) == ExceptionStream)
      return U32(dump, U32(dump, entry + 8) + 8);  // thread id, padding, code
  }
  return 0;
}

// Sets the program path for one test (the dump names live beside it).
class TFakeExePath {
 public:
  // FSaved is initialised before the body runs, so it holds the path from before the change.
  explicit TFakeExePath(const std::wstring& path) : FSaved(GetExePath()) { SetExePath(path); }
  // Runs also when a fatal assertion leaves the test early, so the next test sees the real program
  // path again.
  ~TFakeExePath() { SetExePath(FSaved); }

 private:
  std::wstring FSaved;
};

// A copy of the crashing child program in its own folder.
class TChild {
 public:
  // The copy matters because dumps are written beside the program: each test's child leaves its
  // files in that test's own folder.
  explicit TChild(const std::wstring& folder) : FExe(folder + L"\\CrashChild.exe") {
    const std::wstring built = std::wstring(VEL_BINARY_DIR) + L"\\CrashChild.exe";
    FAvailable = CopyFileW(built.c_str(), FExe.c_str(), FALSE) != 0;
    // The map file gives the stack listings their routine names.
    const std::wstring map = std::wstring(VEL_BINARY_DIR) + L"\\CrashChild.map";
    // The result is not kept; Available() answers for the program alone.
    CopyFileW(map.c_str(), (folder + L"\\CrashChild.map").c_str(), FALSE);
  }
  bool Available() const { return FAvailable; }

  // Returns the process handle, which the caller must pass to Finish to have it closed, or nullptr
  // when the start fails. Only the program path is quoted here, so callers quote the paths inside
  // args themselves.
  HANDLE Start(const std::wstring& args) {
    std::wstring line = L"\"" + FExe + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into its command line, so it gets the buffer of a local string and
    // not a constant.
    if (!CreateProcessW(FExe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi))
      return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
  }
  // Waits up to three minutes and closes the handle, so a handle can be finished only once. A
  // process ended by an unhandled exception has the exception code as its exit code, which the
  // crash tests compare. After a timeout the result stays 0xFFFFFFFF, a value no test here
  // expects.
  static DWORD Finish(HANDLE process) {
    DWORD code = 0xFFFFFFFF;
    // Writing a dump takes a minute and more on a loaded machine.
    if (WaitForSingleObject(process, 180000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
  }

 private:
  std::wstring FExe;
  bool FAvailable = false;
};

}  // namespace

TEST(CrashUtil, PreparedNamesInTheProgramFolder) {
  TTempFolder folder;
  TFakeExePath exe(folder.File(L"Prog.exe"));
  // Build and revision enter the name only when they are positive: build -5 is left out just like
  // build 0, and revision 0 adds no "rev" part.
  struct Row {
    uint8_t source;
    int32_t build, revision;
    const wchar_t* name;
  } rows[] = {
      {0, 0, 0, L"dump0src0.dmp"},
      {3, 1234, 0, L"dump0build1234src3.dmp"},
      {3, 1234, 7, L"dump0build1234rev7src3.dmp"},
      {1, -5, 0, L"dump0src1.dmp"},
  };
  for (const Row& row : rows) {
    PrepareCrashDumpName(row.source, row.build, row.revision);
    EXPECT_EQ(GetCrashDumpFileName(), folder.File(row.name)) << TextToUtf8(row.name);
  }
  // With numbers 0 and 1 taken on disk, the next prepared name must carry 2.
  WriteFileBytes(folder.File(L"dump0src0.dmp"), "x");
  WriteFileBytes(folder.File(L"dump1src0.dmp"), "x");
  PrepareCrashDumpName(0, 0, 0);
  EXPECT_EQ(GetCrashDumpFileName(), folder.File(L"dump2src0.dmp"));
  ClearCrashDumpFileName();
  EXPECT_EQ(GetCrashDumpFileName(), L"");
  SetCrashDumpFileName(L"C:\\" + std::wstring(300, L'x'));
  EXPECT_EQ(GetCrashDumpFileName(), L"") << "a path longer than the buffer sets no name";
}

TEST(CrashUtil, FilterWritesANewFileAndNeverOverwrites) {
  InstallCrashDumpWriter();
  ASSERT_TRUE(CrashDumpWriterInstalled());
  TTempFolder folder;
  // Without a name there is nothing to write, yet the filter must still answer that the exception
  // is handled.
  ClearCrashDumpFileName();
  EXPECT_EQ(WriteCrashDump(nullptr), EXCEPTION_EXECUTE_HANDLER);

  SetCrashDumpFileName(folder.File(L"dump0src0.dmp"));
  // Stands for a second process that wrote its dump after this one had prepared the same name. The
  // writer must move on to dump1src0.dmp and leave these bytes alone.
  WriteFileBytes(folder.File(L"dump0src0.dmp"), "another process's dump");
  EXPECT_EQ(WriteCrashDump(nullptr), EXCEPTION_EXECUTE_HANDLER);
  ClearCrashDumpFileName();
  EXPECT_EQ(ReadFileBytes(folder.File(L"dump0src0.dmp")), "another process's dump");
  const std::string dump = ReadFileBytes(folder.File(L"dump1src0.dmp"));
  // Checked before the exception code, because DumpExceptionCode also returns 0 for a file that is
  // no minidump.
  EXPECT_EQ(dump.substr(0, 4), "MDMP");
  EXPECT_EQ(DumpExceptionCode(dump), 0u) << "no exception pointers: no exception stream";
}

TEST(CrashUtil, CrashingProcessesLeaveSeparateDumps) {
  TTempFolder folder;
  TChild child(folder.Path());
  ASSERT_TRUE(child.Available()) << "CrashChild.exe is not built beside the tests";
  // Both children prepare dump0src0.dmp before either crashes.
  HANDLE first = child.Start(L"crash \"" + folder.File(L"ready1") + L"\" \"" +
                             folder.File(L"go") + L"\"");
  HANDLE second = child.Start(L"crash \"" + folder.File(L"ready2") + L"\" \"" +
                              folder.File(L"go") + L"\"");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Polls for at most 3000 * 10 ms = 30 seconds. After that the test goes on regardless, and the
  // checks below show what went wrong.
  for (int i = 0; i < 3000 && !(Exists(folder.File(L"ready1")) && Exists(folder.File(L"ready2")));
       ++i)
    Sleep(10);
  // Both children were given this one path, so a single file releases them together and their
  // crashes compete for the same dump name.
  WriteFileBytes(folder.File(L"go"), "");
  EXPECT_EQ(TChild::Finish(first), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(TChild::Finish(second), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  // Which child gets which number is left open; both files must carry the access violation.
  for (const wchar_t* name : {L"dump0src0.dmp", L"dump1src0.dmp"}) {
    const std::string dump = ReadFileBytes(folder.File(name));
    EXPECT_EQ(DumpExceptionCode(dump), static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION))
        << TextToUtf8(name) << " (" << dump.size() << " bytes)";
  }
  // Two crashes give exactly two dumps, so no third number may be used.
  EXPECT_FALSE(Exists(folder.File(L"dump2src0.dmp")));
}

TEST(CrashUtil, NormalEndLeavesNoDump) {
  TTempFolder folder;
  TChild child(folder.Path());
  ASSERT_TRUE(child.Available()) << "CrashChild.exe is not built beside the tests";
  const struct {
    const wchar_t* mode;
  } rows[] = {{L"exit"}, {L"exitcrash"}};
  for (const auto& row : rows) {
    HANDLE process = child.Start(row.mode);
    ASSERT_NE(process, nullptr);
    const DWORD code = TChild::Finish(process);
    // The exit code is checked for the "exit" mode only; for "exitcrash" the test asks just that
    // no dump appears.
    if (std::wstring(row.mode) == L"exit") {
      EXPECT_EQ(code, 0u);
    }
    EXPECT_FALSE(Exists(folder.File(L"dump0src0.dmp"))) << TextToUtf8(row.mode);
  }
}

// An access violation that nothing handles is logged by the process logger
// (the line, the address and the stack at the fault) before the dump
// writer's filter writes the dump.
TEST(CrashUtil, UnhandledFaultIsLoggedAndDumped) {
  TTempFolder folder;
  TChild child(folder.Path());
  ASSERT_TRUE(child.Available()) << "CrashChild.exe is not built beside the tests";
  HANDLE process = child.Start(L"logcrash \"" + folder.File(L"crash.log") + L"\"");
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(TChild::Finish(process), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));

  const std::string log = ReadFileBytes(folder.File(L"crash.log"));
  std::smatch m;
  // Captures the fault address twice, from the header line and from the message below it. Eight to
  // sixteen digits cover both 32-bit and 64-bit addresses. The match refers into log, which
  // therefore has to stay unchanged while m is used.
  ASSERT_TRUE(std::regex_search(
      log, m,
      std::regex("Unhandled Exception: [0-9. :]+ \\d+ Exception EAccessViolation in module "
                 "CrashChild\\.exe at ([0-9A-F]{8,16})\\.\r\n"
                 "Access violation at address ([0-9A-F]{8,16}) in module 'CrashChild\\.exe'\\. "
                 "Write of address 0{8,16}\\.\r\n")))
      << log;
  EXPECT_NE(m[1].str().find_first_not_of('0'), std::string::npos) << "the fault address";
  EXPECT_EQ(m[1].str(), m[2].str());
  const size_t stackAt = log.find("Exception Stack: ");
  ASSERT_NE(stackAt, std::string::npos) << log;
  // This and the later searches begin at the stack heading, so text in the message above it cannot
  // satisfy them.
  const size_t startAt = log.find("Start stack HInstance=", stackAt);
  const size_t faultAt = log.find("WriteThroughNull", stackAt);
  // Searching on from the faulting routine proves the order: the caller must be listed after it.
  // If the routine was not found, the search falls back to the heading.
  const size_t mainAt = log.find("main", faultAt == std::string::npos ? stackAt : faultAt);
  const size_t finishAt = log.find("Finish stack", stackAt);
  EXPECT_NE(startAt, std::string::npos) << log;
  EXPECT_NE(faultAt, std::string::npos) << "the faulting routine first: " << log;
  EXPECT_NE(mainAt, std::string::npos) << "its caller below it: " << log;
  EXPECT_LT(mainAt, finishAt) << log;
  EXPECT_NE(log.find(m[1].str(), stackAt), std::string::npos)
      << "the stack starts at the fault address: " << log;

  const std::string dump = ReadFileBytes(folder.File(L"dump0src0.dmp"));
  EXPECT_EQ(DumpExceptionCode(dump), static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION))
      << "the dump is still written after the log";
}

// A stack overflow is reported too (from a helper thread: the faulting
// thread has no stack left), without symbol lookup.
TEST(CrashUtil, UnhandledStackOverflowIsLogged) {
#if defined(_WIN64)
  GTEST_SKIP() << "32-bit only: under wine64 a stack overflow's dispatch uses up the stack the "
                  "system keeps for it before any filter runs, and wine ends the process itself";
#endif
  TTempFolder folder;
  TChild child(folder.Path());
  ASSERT_TRUE(child.Available()) << "CrashChild.exe is not built beside the tests";
  HANDLE process = child.Start(L"logoverflow \"" + folder.File(L"crash.log") + L"\"");
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(TChild::Finish(process), static_cast<DWORD>(EXCEPTION_STACK_OVERFLOW))
      << "a crash never ends as a success";
  const std::string log = ReadFileBytes(folder.File(L"crash.log"));
  // In this regex syntax a dot does not match a line break, so each ".*" stays within its line.
  // The pattern ends inside the first frame line and asks for the module there, not for a routine
  // name.
  EXPECT_TRUE(std::regex_search(
      log, std::regex("Unhandled Exception: .* Exception EStackOverflow in module "
                      "CrashChild\\.exe at [0-9A-F]{8,16}\\.\r\nStack overflow\\.\r\n"
                      "Exception Stack: .* Start stack HInstance=[0-9A-F]{8,16}\r\nFrames:\r\n"
                      "\\([0-9A-F]{8,16}\\) \\[[0-9A-F]{8,16}\\]\\{CrashChild\\.exe")))
      << log.substr(0, 2000);
  // Searched separately, which leaves the number of frames between open.
  EXPECT_NE(log.find("Finish stack"), std::string::npos);
}
