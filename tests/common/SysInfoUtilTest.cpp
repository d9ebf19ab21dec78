/*
 * Checks the system information code: Base64, text builders, reports on files, processes,
 * services, drives and Winsock, and the thread that samples memory and CPU load. The text builders
 * are given made-up facts and compared word for word. Reports on the running system cannot be
 * foretold, so their shape is checked, with exact values only where the test's own process, files
 * it made or another query supplies them. Lines and Blocks cut a report into pieces that can be
 * compared, and TCapturingDebug collects the log messages that the termination tests read back.
 */
#include "common/SysInfoUtil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/FileUtil.h"
#include "common/HasherUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TextConvert.h"
#include "common/keelson.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestLog.h"

using testsupport::TCapturingDebug;

using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

namespace {

// Failure messages are streamed as narrow text, so wide strings are turned into UTF-8 for them.
std::string Narrow(const std::wstring& s) { return TextToUtf8(s); }

std::vector<std::wstring> Lines(const TUnicodeStringList& list) {
  std::vector<std::wstring> lines;
  for (int32_t i = 0; i < list.Count(); ++i) lines.push_back(list.Get(i));
  return lines;
}

// compare looks at no more than the prefix's length of s, so a shorter s is simply unequal and
// needs no length check.
bool StartsWithText(const std::wstring& s, const std::wstring& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The blocks of a report whose blocks are separated by one empty line.
std::vector<std::vector<std::wstring>> Blocks(const TUnicodeStringList& list) {
  // Starting with one block means that an empty report gives a single empty block and a closing
  // empty line gives an empty last one. The lines a, b, empty, c give {a, b} and {c}.
  std::vector<std::vector<std::wstring>> blocks(1);
  for (const std::wstring& line : Lines(list)) {
    if (line.empty())
      blocks.emplace_back();
    else
      blocks.back().push_back(line);
  }
  return blocks;
}

// A null version text means that the program runs on Windows itself.
bool UnderWine() { return wine_get_version() != nullptr; }

// ---------------------------------------------------------------- Base64

TEST(SysInfoBase64, EncodesAndDecodesTheStandardVectors) {
  // The inputs leave each possible rest: one byte over gives two characters and ==, two bytes give
  // three and =, and whole groups of three need no padding.
  const struct {
    const char* Bytes;
    const char* Text;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
               {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Bytes);
    EXPECT_EQ(Base64EncodeBytes(c.Bytes), c.Text);
    EXPECT_EQ(Base64DecodeBytes(c.Text), c.Bytes);
  }
  // Includes the zero byte and the values from 0x80 up, so neither a text terminator nor a signed
  // char may disturb the round trip.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Base64DecodeBytes(Base64EncodeBytes(all)), all);
}

TEST(SysInfoBase64, DecodingSkipsForeignCharactersAndKeepsShortRests) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>((i * 37) & 0xFF);
  const std::string text = Base64EncodeBytes(bytes);
  std::string wrapped;
  // The 300 bytes become 400 characters, that is five lines of 76 and one of 20, each with a CRLF
  // that decoding has to skip.
  for (size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + "\r\n";
  EXPECT_EQ(Base64DecodeBytes(wrapped), bytes);
  // Bytes of 0x80 and above, blanks and padding are not part of the text.
  EXPECT_EQ(Base64DecodeBytes("Zm\xC3\xA9 9v=="), "foo");
  // Rests without padding: 3 characters give 2 bytes, 2 give 1, 1 gives none.
  EXPECT_EQ(Base64DecodeBytes("Zm9vYmE"), "fooba");
  EXPECT_EQ(Base64DecodeBytes("Zm9vYg"), "foob");
  EXPECT_EQ(Base64DecodeBytes("Zm9vY"), "foo");
}

// ---------------------------------------------------------------- texts

TEST(SysInfoTexts, VersionPartsTakeTheLeadingNumberOfEachPart) {
  const struct {
    const wchar_t* Text;
    TFileVersionParts Parts;
    // The number of dotted parts in the text, which may exceed the four that are stored. The build
    // label brings two more dots, so that text counts 6, and x.3.y.4.5 counts 5 although its last
    // part is not stored.
    int Count;
  } cases[] = {
      {L"10.0.19041.1", {10, 0, 19041, 1}, 4},
      // The system's own version texts carry a build label after the number.
      {L"10.0.19041.1 (WinBuild.160101.0800)", {10, 0, 19041, 1}, 6},
      {L"1.2", {1, 2, 0, 0}, 2},
      {L"x.3.y.4.5", {0, 3, 0, 4}, 5},
      {L"", {0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.Text));
    TFileVersionParts parts;
    // The 7s show up any part left unwritten: 1.2 must give 1, 2, 0, 0 and not 1, 2, 7, 7.
    parts.fill(7);
    int count = -1;
    VersionTextToParts(c.Text, parts, &count);
    EXPECT_EQ(parts, c.Parts);
    EXPECT_EQ(count, c.Count);
  }
}

TEST(SysInfoTexts, ServiceTypeStateAndStartTypeNames) {
  EXPECT_EQ(ServiceTypeText(0x10), L"SERVICE_WIN32_OWN_PROCESS");
  // 0x120 is 0x20 plus 0x100, and the names follow from the lowest bit up, separated by blanks.
  // 0x0B below is 1, 2 and 8 in the same way.
  EXPECT_EQ(ServiceTypeText(0x120), L"SERVICE_WIN32_SHARE_PROCESS SERVICE_INTERACTIVE_PROCESS");
  EXPECT_EQ(ServiceTypeText(0x0B),
            L"SERVICE_KERNEL_DRIVER SERVICE_FILE_SYSTEM_DRIVER SERVICE_RECOGNIZER_DRIVER");
  // Bits without a name add nothing, so the text is empty here, whereas the state and start type
  // texts fall back to the number.
  EXPECT_EQ(ServiceTypeText(0x04 | 0x40 | 0x80), L"");
  EXPECT_EQ(ServiceStateText(1), L"SERVICE_STOPPED");
  EXPECT_EQ(ServiceStateText(4), L"SERVICE_RUNNING");
  EXPECT_EQ(ServiceStateText(7), L"SERVICE_PAUSED");
  // 0 and 8 lie just outside the named states 1 to 7 and come out as plain numbers.
  EXPECT_EQ(ServiceStateText(0), L"0");
  EXPECT_EQ(ServiceStateText(8), L"8");
  EXPECT_EQ(ServiceStartTypeText(0), L"SERVICE_BOOT_START");
  EXPECT_EQ(ServiceStartTypeText(4), L"SERVICE_DISABLED");
  EXPECT_EQ(ServiceStartTypeText(5), L"5");
}

TEST(SysInfoTexts, DevicePathsMapToTheirDriveAtAComponentBoundary) {
  // HarddiskVolume1 is also the beginning of HarddiskVolume10, so a mere prefix match would turn
  // the second path into C:0\Games\b.exe. The empty device name of E: begins any path and must
  // match none.
  const TDriveDeviceList devices = {
      {L"C:", L"\\Device\\HarddiskVolume1"},
      {L"D:", L"\\Device\\HarddiskVolume10"},
      {L"E:", L""},
  };
  EXPECT_EQ(MapDevicePath(L"\\Device\\HarddiskVolume1\\Windows\\a.exe", devices),
            L"C:\\Windows\\a.exe");
  EXPECT_EQ(MapDevicePath(L"\\Device\\HarddiskVolume10\\Games\\b.exe", devices),
            L"D:\\Games\\b.exe");
  // The device alone gives the drive alone, with no backslash added.
  EXPECT_EQ(MapDevicePath(L"\\Device\\HarddiskVolume1", devices), L"C:");
  // Device names compare case-sensitively.
  EXPECT_EQ(MapDevicePath(L"\\device\\harddiskvolume1\\x", devices), L"");
  EXPECT_EQ(MapDevicePath(L"\\Device\\Mup\\server\\x", devices), L"");
}

TEST(SysInfoTexts, OSVersionLineFromItsFacts) {
  TOSVersionFacts facts;
  // Facts with nothing filled in give the fallback text, not a line full of zeros.
  EXPECT_EQ(OSVersionTextOf(facts), L"Unknown Windows OS");

  facts.Record.dwMajorVersion = 10;
  facts.Record.dwBuildNumber = 19045;
  facts.Record.wProductType = VER_NT_WORKSTATION;
  facts.ProductType = 48;
  facts.Is64Bit = true;
  // In this line b is the build, pt the product type from the version record, where
  // VER_NT_WORKSTATION is 1, and pi the separate ProductType.
  EXPECT_EQ(OSVersionTextOf(facts), L"Windows 10.0 sp0.0 b19045 pt1 pi48 x64");

  facts.Record.dwMajorVersion = 6;
  facts.Record.dwMinorVersion = 1;
  facts.Record.dwBuildNumber = 7601;
  facts.Record.wServicePackMajor = 1;
  facts.Record.wProductType = VER_NT_SERVER;
  // The facts are reused from above, so a value no longer wanted has to be set back. With 0 the pi
  // part disappears from the line.
  facts.ProductType = 0;
  facts.Is64Bit = false;
  facts.Server = true;
  facts.HypervisorVendor = L"KVMKVMKVM";
  facts.WineVersion = L"8.0";
  facts.WineHostSystem = L"Linux";
  // The optional parts keep a fixed order behind the architecture: server, hypervisor, Wine
  // version and its host system.
  EXPECT_EQ(OSVersionTextOf(facts),
            L"Windows 6.1 sp1.0 b7601 pt3 x86 server Hypervisor KVMKVMKVM WINE 8.0 Linux");
}

TEST(SysInfoTexts, KnownModulesAreFoundOncePerPath) {
  // Entries 0 and 2 have the same path and may give one line only, kernel32.dll is not a known
  // module, and the path of entry 3 is already reported in the list. That one has no backslash, so
  // its file name begins after the colon.
  TDiagProcessInfoList modules(4);
  modules[0].ImagePath = L"C:\\Program Files\\Hide\\HMIPCore.DLL";
  modules[1].ImagePath = L"C:\\Windows\\system32\\kernel32.dll";
  modules[2].ImagePath = L"C:\\Program Files\\Hide\\HMIPCore.DLL";
  modules[3].ImagePath = L"D:pr_imon.dll";
  TUnicodeStringList list;
  // Must read exactly as AddKnownModuleLines would write it, or entry 3 would be added as a second
  // line.
  list.Add(L"Found D:pr_imon.dll : NOD32 Antivirus <= 2.7");
  AddKnownModuleLines(list, modules);
  EXPECT_EQ(Lines(list), (std::vector<std::wstring>{
                             L"Found D:pr_imon.dll : NOD32 Antivirus <= 2.7",
                             L"Found C:\\Program Files\\Hide\\HMIPCore.DLL : Hide My IP"}));
  EXPECT_EQ(KnownModuleProduct(L"nvappfilter.dll"), L"NVIDIA Firewall");
  // The whole file name has to match; a known name with something behind it does not count.
  EXPECT_EQ(KnownModuleProduct(L"C:\\x\\nvappfilter.dll.bak"), L"");
}

TEST(SysInfoTexts, LspLinesLeaveOutTheStandardProvidersWhenAsked) {
  // The sixteen bytes all differ, so a wrong order in the text would show. The first three fields
  // print as numbers, the last eight bytes one after the other with a hyphen after the second.
  const GUID id = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  // The two standard providers write the system root variable in different case and both have to
  // be recognised, leaving the one in the middle.
  const TWinsockLayerProviders providers = {
      {id, L"MSAFD Tcpip [TCP/IP]", L"%SystemRoot%\\System32\\mswsock.dll"},
      {id, L"Filter", L"C:\\Filter\\lsp.dll"},
      {id, L"RSVP UDP", L"%SYSTEMROOT%\\system32\\RSVPSP.dll"},
  };
  TUnicodeStringList list;
  AddLspLines(list, providers, true);
  EXPECT_EQ(Lines(list), (std::vector<std::wstring>{
                             L"Protocol: Filter",
                             L"GUID: {12345678-9ABC-DEF0-0123-456789ABCDEF}",
                             L"Path: C:\\Filter\\lsp.dll", L""}));
  list.Clear();
  AddLspLines(list, providers, false);
  // Three providers with four lines each: protocol, GUID, path and a closing empty line.
  EXPECT_EQ(list.Count(), 12);
}

// ---------------------------------------------------------------- files

TEST(SysInfoFiles, HashReportOfAFileAndOfAMissingOne) {
  TTempFolder folder;
  const std::wstring file = folder.File(L"abc.txt");
  WriteFileBytes(file, "abc");
  TUnicodeStringList list;
  GetFileHashReport(list, file);
  // Goes into the same list, which shows that a report appends, and that a file that cannot be
  // opened still gets its line.
  GetFileHashReport(list, folder.File(L"missing.txt"));
  // The digest is the well-known SHA-256 test value for abc, so the expectation does not come from
  // the code under test.
  EXPECT_EQ(Lines(list),
            (std::vector<std::wstring>{
                L"File SHA256: BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
                L"File SHA256: not opened"}));
}

TEST(SysInfoFiles, FileReportGivesSizesOf4GiBAndMoreInFull) {
  TTempFolder folder(true);
  const std::wstring file = folder.File(L"big.bin");
  {
    // The handle shares the file with nobody, so it has to be closed before the calls further down
    // look at the file.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A sparse 5 GiB + 3 bytes: only the size matters.
    LARGE_INTEGER end;
    // 5368709123 needs more than 32 bits; with the high half lost it would read 1073741827.
    end.QuadPart = 5LL * 1024 * 1024 * 1024 + 3;
    EXPECT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(h));
    // Written 2021-03-04 05:06:07 UTC.
    SYSTEMTIME time = {2021, 3, 0, 4, 5, 6, 7, 0};
    FILETIME fileTime{};
    // The third field of the time, the day of the week, is 0 because SystemTimeToFileTime ignores
    // it.
    EXPECT_TRUE(SystemTimeToFileTime(&time, &fileTime));
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &fileTime));
    CloseHandle(h);
  }
  TDateTime written = 0;
  int64_t size = 0;
  ASSERT_TRUE(GetFileInfo(file, written, size));
  EXPECT_EQ(size, 5368709123LL);
  TDateTime expected = 0;
  ASSERT_TRUE(TryMakeDateTime(2021, 3, 4, 5, 6, 7, 0, expected));
  // A TDateTime counts days, so the tolerance is a little under a tenth of a second.
  EXPECT_NEAR(written, expected, 1e-6);

  TUnicodeStringList list;
  GetFileReport(list, file);
  std::vector<std::wstring> lines = Lines(list);
  ASSERT_EQ(lines.size(), 3u);  // no version resource: no version line
  EXPECT_EQ(lines[0], L"Path: " + file);
  EXPECT_EQ(lines[1], L"File Size: 5368709123");
  // The user's date and time formats, the time as stored (no zone change).
  EXPECT_TRUE(StartsWithText(lines[2], L"Last Modified: ")) << Narrow(lines[2]);
  EXPECT_NE(lines[2].find(L"2021"), std::wstring::npos) << Narrow(lines[2]);
  // The hour is searched without a leading zero, so formats that write 05 match as well.
  EXPECT_NE(lines[2].find(L"5:06:07"), std::wstring::npos) << Narrow(lines[2]);
  // The first and the last find agree only if the time stands in the line once.
  EXPECT_EQ(lines[2].find(L"5:06:07"), lines[2].rfind(L"5:06:07")) << Narrow(lines[2]);

  EXPECT_FALSE(GetFileInfo(folder.File(L"missing.bin"), written, size));
  // size held the big file's value before the call, so the -1 was written by the failing call
  // itself.
  EXPECT_EQ(size, -1);
  list.Clear();
  GetFileReport(list, folder.File(L"missing.bin"));
  // A missing file keeps its path line and gets neither size nor date.
  EXPECT_EQ(Lines(list), std::vector<std::wstring>{L"Path: " + folder.File(L"missing.bin")});
  // The file has no version resource, so the caller's own fallback text comes back.
  EXPECT_EQ(GetFileVersionText(file, L"n/a"), L"n/a");
}

// ---------------------------------------------------------------- processes

TEST(SysInfoProcesses, OwnCommandLineAndListEntries) {
  EXPECT_EQ(GetProcessCommandLine(GetCurrentProcess()), GetCommandLineW());

  const uint32_t self = GetCurrentProcessId();
  bool found = false;
  for (const TDiagProcessInfo& info : GetDiagProcessList(true, true)) {
    // Neither a process with id 0 nor one without an image path may appear in this list.
    EXPECT_NE(info.ProcessId, 0u);
    EXPECT_FALSE(info.ImagePath.empty());
    if (info.ProcessId != self) continue;
    found = true;
    // Compared as file names, because the system may report the same path in different case.
    EXPECT_EQ(CompareFileNames(info.ImagePath, GetModulePath()), 0) << Narrow(info.ImagePath);
    EXPECT_EQ(info.CommandLine, GetCommandLineW());
  }
  EXPECT_TRUE(found);

  TDiagProcessInfoList modules = GetOwnModuleList();
  ASSERT_FALSE(modules.empty());
  EXPECT_EQ(CompareFileNames(modules[0].ImagePath, GetModulePath()), 0);
  bool kernel32 = false;
  // Only the first place, the program itself, is fixed; kernel32.dll may stand anywhere in the
  // list.
  for (const TDiagProcessInfo& module : modules)
    kernel32 = kernel32 || CompareFileNames(ExtractFileNamePart(module.ImagePath),
                                            L"kernel32.dll") == 0;
  EXPECT_TRUE(kernel32);
}

TEST(SysInfoProcesses, ProcessReportHasABlockPerProcessAndOwnDetails) {
  TUnicodeStringList names;
  GetProcessesReport(names, true);
  const std::wstring ownId = L"Process Id: " + std::to_wstring(GetCurrentProcessId());
  bool ownFound = false;
  for (const std::vector<std::wstring>& block : Blocks(names)) {
    // Names only means two lines per process. A closing empty line after the last process would
    // appear here as an empty block and fail.
    ASSERT_EQ(block.size(), 2u);
    EXPECT_TRUE(StartsWithText(block[0], L"Caption: ")) << Narrow(block[0]);
    EXPECT_TRUE(StartsWithText(block[1], L"Process Id: ")) << Narrow(block[1]);
    ownFound = ownFound || block[1] == ownId;
  }
  EXPECT_TRUE(ownFound);

  TUnicodeStringList full;
  GetProcessesReport(full, false);
  const std::wstring exe = GetModulePath();
  const std::wstring hash =
      L"File SHA256: " + SHA256DigestToHex(ThreadSHA256Hasher().HashFile(exe, false));
  std::vector<std::wstring> own;
  for (const std::vector<std::wstring>& block : Blocks(full)) {
    // Module reports after the first are blocks of indented lines.
    ASSERT_FALSE(block.empty());
    if (StartsWithText(block[0], L"  ")) {
      EXPECT_TRUE(StartsWithText(block[0], L"  Path: ")) << Narrow(block[0]);
      continue;
    }
    ASSERT_GE(block.size(), 2u);
    EXPECT_TRUE(StartsWithText(block[0], L"Caption: ")) << Narrow(block[0]);
    // The process is recognised by its id line, as several processes can share a caption.
    if (block[1] == ownId) own = block;
  }
  // The process facts, then the first module's report.
  ASSERT_GE(own.size(), 10u);
  // Entries 2 to 5 describe the program file, 6 and 7 the running process. Entry 8 opens the
  // module list, and the first module is the program file again, indented by two blanks.
  EXPECT_EQ(CompareFileNames(own[2], L"Path: " + exe), 0) << Narrow(own[2]);
  EXPECT_TRUE(StartsWithText(own[3], L"File Size: "));
  EXPECT_TRUE(StartsWithText(own[4], L"Last Modified: "));
  EXPECT_EQ(own[5], hash);
  EXPECT_EQ(own[6], L"Command Line: " + std::wstring(GetCommandLineW()));
  EXPECT_TRUE(StartsWithText(own[7], L"Working set: "));
  EXPECT_EQ(own[8], L"Modules:");
  EXPECT_EQ(CompareFileNames(own[9], L"  Path: " + exe), 0) << Narrow(own[9]);
}

// A process of our own that never runs: the test program, started suspended.
PROCESS_INFORMATION StartSuspendedChild() {
  // CreateProcessW may write into its command line, so it gets a buffer of our own. The quotes
  // hold a path with blanks together.
  std::wstring commandLine = L"\"" + GetModulePath() + L"\" --gtest_list_tests";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                      nullptr, nullptr, &startup, &info))
    return PROCESS_INFORMATION{};
  // The caller owns both handles and has to end the process, which would otherwise stay suspended.
  // A failed start is told by the null hProcess of the empty result.
  return info;
}

TEST(SysInfoProcesses, TerminateAppEndsAProcessAndFailsForAMissingOne) {
  TCapturingDebug log;
  // 0x7FFFFFF8 is the 2147483640 of the expected message, an id that no process is taken to have.
  EXPECT_FALSE(TerminateApp(0x7FFFFFF8));
  EXPECT_TRUE(log.Has(L"Error: TerminateApp: OpenProcess failed. PID=2147483640 GetLastError="))
      << Narrow(log.Lines.empty() ? L"" : log.Lines.back());

  PROCESS_INFORMATION child = StartSuspendedChild();
  ASSERT_NE(child.hProcess, nullptr);
  const std::wstring id = std::to_wstring(child.dwProcessId);
  EXPECT_EQ(GetProcessCommandLine(child.hProcess),
            L"\"" + GetModulePath() + L"\" --gtest_list_tests");
  EXPECT_TRUE(TerminateApp(child.dwProcessId));
  EXPECT_TRUE(log.Has(L"Message: TerminateApp: Process terminated. PID=" + id));
  // Windows ends a process asynchronously, so the exit code is final only after this wait.
  EXPECT_EQ(WaitForSingleObject(child.hProcess, 20000), WAIT_OBJECT_0);
  // Starts at 1, so the 0 checked below must have come from the system.
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeProcess(child.hProcess, &code));
  EXPECT_EQ(code, 0u);
  // Ended but still held open by us: nothing more to do.
  log.Lines.clear();
  // The id cannot pass to a new process while our handle is open, so this second attempt can meet
  // only the ended child.
  bool again = TerminateApp(child.dwProcessId);
  if (log.Has(L"Open handle for dead process")) {
    EXPECT_TRUE(again);
    EXPECT_TRUE(log.Has(L"Message: TerminateApp: Open handle for dead process PID=" + id +
                        L" ExitCode=00000000"));
  } else {
    // The system forgot the ended process: the first attempt cannot open it.
    EXPECT_FALSE(again);
    EXPECT_TRUE(log.Has(L"OpenProcess failed. PID=" + id));
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
}

// Takes the place of TerminateProcess through the test hook. ERROR_ACCESS_DENIED is 5, the number
// the counted messages must carry, so it has to be set as the last error before returning.
BOOL WINAPI RefuseTermination(HANDLE, UINT) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

TEST(SysInfoProcesses, TerminateAppTriesThreeTimesWhenTerminationIsRefused) {
  TCapturingDebug log;
  PROCESS_INFORMATION child = StartSuspendedChild();
  ASSERT_NE(child.hProcess, nullptr);
  const std::wstring id = std::to_wstring(child.dwProcessId);
  TTerminateProcessHook previous = SetTerminateProcessHookForTest(&RefuseTermination);
  EXPECT_FALSE(TerminateApp(child.dwProcessId));
  // Put back straight after the call, so that tests running later can end processes again.
  SetTerminateProcessHookForTest(previous);
  int failures = 0;
  for (const std::wstring& text : log.Lines) {
    // A find result of 0 means that the message begins with this text, and the blank after the 5
    // keeps codes such as 50 from matching.
    if (text.find(L"Error: TerminateApp: Process termination failed. PID=" + id +
                  L" GetLastError=5 ") == 0)
      ++failures;
  }
  EXPECT_EQ(failures, 3);
  EXPECT_FALSE(log.Has(L"Process terminated."));
  // A zero wait that times out proves the child is still there; TerminateApp found no other way to
  // end it.
  EXPECT_EQ(WaitForSingleObject(child.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // Called directly, past the hook, because the suspended child would not end by itself.
  TerminateProcess(child.hProcess, 0);
  WaitForSingleObject(child.hProcess, 20000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
}

// ---------------------------------------------------------------- system reports

TEST(SysInfoReports, ServiceBlocksHaveNameDisplayNameAndState) {
  TUnicodeStringList list;
  GetServicesReport(list);
  if (UnderWine()) {
    EXPECT_GT(list.Count(), 0);
  }
  // Outside Wine an empty report is accepted. The test stops here, since the checks below need at
  // least one service.
  if (list.Count() == 0) return;
  bool withConfig = false;
  for (const std::vector<std::wstring>& block : Blocks(list)) {
    ASSERT_GE(block.size(), 3u);
    EXPECT_TRUE(StartsWithText(block[0], L"ServiceName: ")) << Narrow(block[0]);
    EXPECT_TRUE(StartsWithText(block[1], L"DisplayName: ")) << Narrow(block[1]);
    // The ServiceType line is optional; without it State moves up from index 3 to 2.
    size_t state = StartsWithText(block[2], L"ServiceType: ") ? 3 : 2;
    ASSERT_LT(state, block.size());
    EXPECT_TRUE(StartsWithText(block[state], L"State: ")) << Narrow(block[state]);
    // Whatever follows State must be one of these configuration lines. Each may be absent, and
    // their order is not checked.
    for (size_t i = state + 1; i < block.size(); ++i) {
      const std::wstring& line = block[i];
      EXPECT_TRUE(StartsWithText(line, L"StartType: ") || StartsWithText(line, L"PathName: ") ||
                  StartsWithText(line, L"LoadOrderGroup: ") ||
                  StartsWithText(line, L"Dependencies: ") ||
                  StartsWithText(line, L"ServiceStartName: "))
          << Narrow(line);
      // Over the whole report, at least one service must show a start type by name, which proves
      // that configurations were read.
      withConfig = withConfig || StartsWithText(line, L"StartType: SERVICE_");
    }
  }
  EXPECT_TRUE(withConfig);
}

TEST(SysInfoReports, DrivesReportStartsWithTheTimingsAndListsEachRoot) {
  // A timed existence check has run at least once.
  FileExistsTimed(GetModulePath());
  TUnicodeStringList list;
  GetDrivesReport(list);
  std::vector<std::wstring> lines = Lines(list);
  ASSERT_GE(lines.size(), 5u);
  const wchar_t* const timings[] = {L"UnicodeFileExistMaxTime: ", L"UnicodeDirectoryExistMaxTime: ",
                                    L"UnicodeFileCreateMaxTime: ",
                                    L"UnicodeFileStreamDestroyMaxTime: "};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(StartsWithText(lines[i], timings[i])) << Narrow(lines[i]);
  EXPECT_EQ(lines[4], L"");

  std::vector<std::vector<std::wstring>> blocks = Blocks(list);
  blocks.erase(blocks.begin());  // the timings
  ASSERT_FALSE(blocks.empty());
  EXPECT_TRUE(blocks.back().empty());  // the last drive's closing empty line
  blocks.pop_back();
  const TUnicodeStringDynArray roots = GetLogicalDriveList();
  // One block for each root, in the order of the drive list, which lets the loop compare them by
  // index.
  ASSERT_EQ(blocks.size(), roots.size());
  bool systemDrive = false;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const std::vector<std::wstring>& block = blocks[i];
    // A drive may have no medium in it, so just the root and the type are required of each.
    ASSERT_GE(block.size(), 2u);
    EXPECT_EQ(block[0], roots[i]);
    EXPECT_TRUE(StartsWithText(block[1], L" DriveType: ")) << Narrow(block[1]);
    if (block[0] != L"C:\\") continue;
    systemDrive = true;
    EXPECT_EQ(block[1], L" DriveType: 3");
    std::vector<std::wstring> labels;
    for (const std::wstring& line : block) labels.push_back(line.substr(0, line.find(L':') + 1));
    const std::vector<std::wstring> expected = {
        L"C:",
        L" DriveType:",
        L" VolumeName:",
        L" SerialNumber:",
        L" ComponentLength:",
        L" FileSystemFlags:",
        L" FileSystem:",
        L" FreeAvailable:",
        L" TotalSpace:",
        L" TotalFree:",
        L" SectorsPerCluster:",
        L" BytesPerSector:",
        L" NumberOfFreeClusters:",
        L" TotalNumberOfClusters:"};
    EXPECT_EQ(labels, expected);
  }
  EXPECT_TRUE(systemDrive);
}

TEST(SysInfoReports, OperatingSystemLineAndRealVersion) {
  const std::wstring text = GetOSVersionText();
  EXPECT_TRUE(StartsWithText(text, L"Windows ")) << Narrow(text);
  if (UnderWine()) {
    // The test wrapper sets its prefix to Windows 10.
    EXPECT_TRUE(StartsWithText(text, L"Windows 10.0 sp")) << Narrow(text);
    EXPECT_NE(text.find(L" WINE "), std::wstring::npos) << Narrow(text);
  }
  TRealWindowsVersion version;
  // A value no system has, so the test notices if the call leaves it alone. When the file version
  // cannot be read, Major must become 0.
  version.Major = 99;
  bool differs = GetRealWindowsVersion(version);
  TFileVersionParts parts;
  if (GetFileVersionParts(GetSystemFolder() + L"\\kernel32.dll", parts)) {
    EXPECT_EQ(version.Major, parts[0]);
    EXPECT_EQ(version.Minor, parts[1]);
    // The call returns true when the version of kernel32.dll is not the one in the system line.
    // The blank at the end keeps a minor version 1 from matching 10.
    EXPECT_EQ(differs, !StartsWithText(text, L"Windows " + std::to_wstring(parts[0]) + L"." +
                                                std::to_wstring(parts[1]) + L" "));
  } else {
    EXPECT_FALSE(differs);
    EXPECT_EQ(version.Major, 0u);
  }
}

TEST(SysInfoReports, WinsockAndTroublesReportsKeepTheirShape) {
  TCapturingDebug log;
  TUnicodeStringList lsp;
  GetLspReport(lsp, false);
  // Any number of providers will do, even none, but each has to bring its four lines, so the loop
  // can step by four without running past the end.
  ASSERT_EQ(lsp.Count() % 4, 0);
  for (int32_t i = 0; i < lsp.Count(); i += 4) {
    EXPECT_TRUE(StartsWithText(lsp.Get(i), L"Protocol: "));
    EXPECT_TRUE(StartsWithText(lsp.Get(i + 1), L"GUID: {"));
    EXPECT_TRUE(StartsWithText(lsp.Get(i + 2), L"Path: "));
    EXPECT_EQ(lsp.Get(i + 3), L"");
  }
  TUnicodeStringList troubles;
  GetTroublesReport(troubles);
  // The report may be empty; what it does contain must be a heading or one of the provider lines.
  for (const std::wstring& line : Lines(troubles))
    EXPECT_TRUE(StartsWithText(line, L"Unknown LSP:") || StartsWithText(line, L"Protocol: ") ||
                StartsWithText(line, L"GUID: ") || StartsWithText(line, L"Path: ") ||
                line.empty())
        << Narrow(line);
  EXPECT_EQ(GetNvidiaNetworkVersion(), -1);
}

// ---------------------------------------------------------------- sampler

TEST(SysInfoThread, PublishesOwnMemoryAndCpuLoadWhenWoken) {
  std::unique_ptr<TSysInfoThread> thread = NewThread<TSysInfoThread>();
  TSysInfoSample sample;
  // Each wake gives one sample; the load needs a measurable interval.
  for (int i = 0; i < 200 && (sample.WorkingSetSize == 0 || sample.CpuLoad < 0); ++i) {
    thread->Wake();
    // volatile stops the compiler from removing the loop, which is there to use up CPU time that
    // can be measured.
    volatile uint64_t sink = 0;
    for (int k = 0; k < 200000; ++k) sink = sink + static_cast<uint64_t>(k);
    // Leaves the woken thread time to take its sample before it is fetched.
    Sleep(20);
    thread->GetInfo(sample);
  }
  EXPECT_GT(sample.WorkingSetSize, 0u);
  EXPECT_GE(sample.CpuLoad, 0.0);
  // The tiny margin allows for floating-point rounding at full load.
  EXPECT_LE(sample.CpuLoad, 100.0 + 1e-6);
  thread.reset();  // stops within its destroy wait
}

}  // namespace
