// Clipboard text both ways with a second program (ClipboardPeer.exe): what
// the framework copies is read there as CF_UNICODETEXT with its terminator;
// what the peer puts there is read back, up to an embedded 0; a clipboard
// without Unicode text reads as empty; an empty text empties it.
#include "setup/ui/sclipboard.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace {

// Runs the peer to its end; its exit code (-1 when it did not start).
int RunPeer(const std::wstring& arguments) {
  const std::wstring exe = std::wstring(VEL_BINARY_DIR) + L"\\ClipboardPeer.exe";
  std::wstring command = L"\"" + exe + L"\" " + arguments;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

std::string Utf16Bytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

class SClipboard : public ::testing::Test {
 protected:
  std::wstring Quoted(const std::wstring& name) { return L"\"" + Folder.File(name) + L"\""; }
  // The clipboard's Unicode text as the peer reads it, terminator included;
  // "none" when it has none.
  std::string PeerReads() {
    const int rc = RunPeer(L"get " + Quoted(L"out.bin"));
    if (rc == 3) return "none";
    EXPECT_EQ(rc, 0);
    return testsupport::ReadFileBytes(Folder.File(L"out.bin"));
  }
  void PeerPuts(const std::string& bytes, const wchar_t* verb = L"put") {
    testsupport::WriteFileBytes(Folder.File(L"in.bin"), bytes);
    ASSERT_EQ(RunPeer(std::wstring(verb) + L" " + Quoted(L"in.bin")), 0);
  }

  testsupport::TTempFolder Folder;
  testsupport::TCapturingDebug Log;
};

TEST_F(SClipboard, CopiedTextReachesTheOtherProgramWithItsTerminator) {
  const std::wstring texts[] = {L"abc", L"Привет, мир! Ёлка", L"line 1\r\nline 2\ttab",
                                std::wstring(70000, L'Ж')};
  for (const std::wstring& text : texts) {
    ASSERT_TRUE(TClipboardData::CopyTextToClipboard(text));
    EXPECT_EQ(PeerReads(), Utf16Bytes(text) + std::string(2, '\0')) << text.size();
    EXPECT_EQ(TClipboardData::GetClipboardText(), text);
  }
}

TEST_F(SClipboard, TextOfTheOtherProgramIsReadUpToItsFirstZero) {
  struct {
    const char* Name;
    std::wstring Put;
    std::wstring Expected;
  } const cases[] = {
      {"Cyrillic", std::wstring(L"Съешь же ещё этих мягких булок") + L'\0', L"Съешь же ещё этих мягких булок"},
      {"embedded zero", std::wstring(L"ab\0cd\0", 6), L"ab"},
      {"zero first", std::wstring(L"\0xyz\0", 5), L""},
  };
  for (const auto& c : cases) {
    PeerPuts(Utf16Bytes(c.Put));
    EXPECT_EQ(TClipboardData::GetClipboardText(), c.Expected) << c.Name;
  }
}

TEST_F(SClipboard, NoUnicodeTextReadsAsEmpty) {
  PeerPuts("private bytes", L"private");
  EXPECT_EQ(TClipboardData::GetClipboardText(), L"");
  ASSERT_EQ(RunPeer(L"empty"), 0);
  EXPECT_EQ(TClipboardData::GetClipboardText(), L"");
}

TEST_F(SClipboard, AnEmptyTextEmptiesTheClipboard) {
  ASSERT_TRUE(TClipboardData::CopyTextToClipboard(L"something"));
  EXPECT_TRUE(TClipboardData::CopyTextToClipboard(L""));
  EXPECT_EQ(PeerReads(), "none");
  EXPECT_EQ(CountClipboardFormats(), 0);
}

TEST_F(SClipboard, ABusyClipboardIsLoggedAndAnsweredFalse) {
  ASSERT_TRUE(TClipboardData::CopyTextToClipboard(L"kept"));
  // The peer holds the clipboard open until its flag file is deleted.
  const std::wstring flag = Folder.File(L"held");
  const std::wstring exe = std::wstring(VEL_BINARY_DIR) + L"\\ClipboardPeer.exe";
  std::wstring command = L"\"" + exe + L"\" hold \"" + flag + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  for (int i = 0; i < 600 && GetFileAttributesW(flag.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  const bool copied = TClipboardData::CopyTextToClipboard(L"lost");
  const std::wstring read = TClipboardData::GetClipboardText();
  DeleteFileW(flag.c_str());
  WaitForSingleObject(pi.hProcess, 60000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_FALSE(copied);
  EXPECT_EQ(read, L"");
  EXPECT_TRUE(Log.Has(L"Clipboard: OpenClipboard GetLastError="));
  EXPECT_EQ(TClipboardData::GetClipboardText(), L"kept");
}

}  // namespace
