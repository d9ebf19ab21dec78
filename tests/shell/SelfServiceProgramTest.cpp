// The real VelClient.exe: protocol starts ("vel://...") hand their URL to
// the running client of the same folder (one, then ten at once), and
// "-uninstall" with Yes, with No, and from folders it must refuse.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/services/i18n.h"
#include "common/FolderUtil.h"
#include "common/OSUtil.h"
#include "common/ProductNames.h"
#include "tests/shell/ClientProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using shelltest::BoxText;
using shelltest::TClientProcess;
using shelltest::WaitForBox;

void Press(HWND box, int button) { shelltest::PressButton(box, button); }

// True for folders as well as files, so it also serves for the data folder.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

const wchar_t UninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\AD";
// The uninstall entry the setup writes (the client's own key name differs).
const wchar_t SetupUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" VEL_SETUP_UNINSTALL_KEY_NAME;

// Each test runs its own copy of the program in a temporary folder. Uninstalling deletes that
// folder's files, and the pipe and the log belong to the folder too, so tests do not meet each
// other's clients.
class SelfServiceProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { CopyProgram(Folder.Path()); }
  // A failed ASSERT leaves only this function. Called from SetUp it still keeps the test body from
  // running, but a test that calls it directly carries on, marked as failed.
  static void CopyProgram(const std::wstring& folder) {
    for (const wchar_t* name : {L"VelClient.exe", L"zlib1.dll", L"libcurl.dll", L"bass.dll"})
      ASSERT_TRUE(CopyFileW((GetExeFolder() + name).c_str(), (folder + L"\\" + name).c_str(), FALSE))
          << "cannot copy " << testsupport::UnixPath(GetExeFolder() + name);
  }
  std::string Log() { return testsupport::ReadFileBytes(Folder.File(L"VelClient.log")); }
  std::wstring Exe() { return Folder.File(L"VelClient.exe"); }

  testsupport::TTempFolder Folder{true};
};

}  // namespace

TEST_F(SelfServiceProgramTest, ProtocolStartsHandTheirUrlToTheRunningClient) {
  // Without the update library the first client stays at its error box;
  // it serves the folder's pipe from its timer meanwhile.
  TClientProcess first(Exe(), Folder.Path(), L"");
  // The box also serves as the ready signal: the starters must not run before the first client is
  // up, or there would be nobody to take their URL.
  HWND box = WaitForBox(first.Id());
  ASSERT_NE(box, nullptr) << "no error box";
  {
    // This URL is quoted on the command line and the ones below are not; both forms must arrive
    // without quotes.
    TClientProcess starter(Exe(), Folder.Path(), L"\"vel://https://game.vel.example/news?id=1\"");
    EXPECT_EQ(starter.Wait(), 0u) << "acknowledged (otherwise it would stop at its warning box)";
  }
  // All ten are started before the first one is waited for, so their sends overlap. One client has
  // to serve them all, hence the longer wait.
  std::vector<std::unique_ptr<TClientProcess>> starters;
  for (int i = 0; i < 10; ++i)
    starters.push_back(std::make_unique<TClientProcess>(
        Exe(), Folder.Path(), L"vel://https://game.vel.example/n" + std::to_wstring(i)));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(starters[i]->Wait(90000), 0u) << "starter " << i;
  starters.clear();
  // A link a web page made: acknowledged, but never opened.
  {
    TClientProcess starter(Exe(), Folder.Path(), L"vel://file:///c:/windows/notepad.exe");
    // The exit code shows only that the URL was handed over. That it was dropped is seen in the
    // running client's log below.
    EXPECT_EQ(starter.Wait(), 0u);
  }
  // The log is read only after the first client has ended, so that everything it wrote is there.
  Press(box, IDOK);
  EXPECT_EQ(first.Wait(), 0u);
  const std::string log = Log();
  EXPECT_NE(log.find("Protocol command: https://game.vel.example/news?id=1"), std::string::npos) << log;
  // The carriage return ties the match to the end of the log line, so a URL with something
  // appended to it would not pass.
  for (int i = 0; i < 10; ++i)
    EXPECT_NE(log.find("Protocol command: https://game.vel.example/n" + std::to_string(i) + "\r"),
              std::string::npos) << "starter " << i << "\n" << log;
  EXPECT_NE(log.find("Protocol command dropped: file:///c:/windows/notepad.exe"), std::string::npos);
  EXPECT_EQ(log.find("Failed to send ProtocolCommand"), std::string::npos) << log;
}

TEST_F(SelfServiceProgramTest, UninstallYesRemovesAndNoKeepsEverything) {
  wchar_t temp[MAX_PATH] = {};
  // GetTempPathW returns a path that ends in a backslash, so the folder name is appended directly.
  GetTempPathW(MAX_PATH, temp);
  // The product's data folder suffix is "3"; it starts in Russian.
  const std::wstring dataFolder = std::wstring(temp) + L"VelClient3\\Cache";
  // The shortcut's file name is a translated text, so the test needs the text table and the
  // program's starting language before it can build the same name.
  InstallClientTexts();
  SetI18NLanguage(lRu);
  const std::wstring shortcut = GetKnownPath(kpkDesktop) + L"\\" + I18NText(536) + L".lnk";
  // The shortcuts the setup makes, on the desktop and in the start menu.
  const std::wstring setupShortcuts[] = {
      GetKnownPath(kpkDesktop) + L"\\" VEL_SETUP_SHORTCUT_TITLE L".lnk",
      GetKnownPath(kpkPrograms) + L"\\" VEL_SETUP_SHORTCUT_TITLE L".lnk"};
  // Creates one of each thing the uninstall has to remove. It runs once: the answer No must leave
  // all of it in place, and the second run with Yes then starts from that same state.
  auto prepare = [&] {
    for (const std::wstring& link : setupShortcuts) testsupport::WriteFileBytes(link, "link");
    CreateDirectoryW((std::wstring(temp) + L"VelClient3").c_str(), nullptr);
    CreateDirectoryW(dataFolder.c_str(), nullptr);
    testsupport::WriteFileBytes(dataFolder + L"\\entry.bin", "x");
    testsupport::WriteFileBytes(shortcut, "link");
    // A file that the product does not own. Yes removes it too, because the program's folder is
    // emptied completely.
    testsupport::WriteFileBytes(Folder.File(L"notes.txt"), "n");
    testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"), "[Main]\r\nDebug=1\r\n");
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, UninstallKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    // The size is in bytes and includes the closing zero: three UTF-16 units make 6.
    RegSetValueExW(key, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"AD"), 6);
    RegCloseKey(key);
    key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, SetupUninstallKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    RegCloseKey(key);
  };
  auto keyExists = [](const wchar_t* name = UninstallKey) {
    HKEY key = nullptr;
    const bool found = RegOpenKeyExW(HKEY_CURRENT_USER, name, 0, KEY_READ, &key) == ERROR_SUCCESS;
    // A deleted registry key stays until its last handle is closed, so a handle left open here
    // could disturb the later removal.
    if (key) RegCloseKey(key);
    return found;
  };
  prepare();
  {
    TClientProcess client(Exe(), Folder.Path(), L"-uninstall");
    HWND question = WaitForBox(client.Id());
    ASSERT_NE(question, nullptr);
    Press(question, IDNO);
    // Declining is a normal end, with the same exit code 0 as a completed uninstall. Only the
    // checks that follow tell the two apart.
    EXPECT_EQ(client.Wait(), 0u);
  }
  EXPECT_TRUE(keyExists());
  EXPECT_TRUE(keyExists(SetupUninstallKey));
  EXPECT_TRUE(Exists(dataFolder + L"\\entry.bin"));
  EXPECT_TRUE(Exists(shortcut));
  for (const std::wstring& link : setupShortcuts) EXPECT_TRUE(Exists(link));
  EXPECT_TRUE(Exists(Folder.File(L"notes.txt")));
  EXPECT_TRUE(Exists(Exe()));

  {
    TClientProcess client(Exe(), Folder.Path(), L"-uninstall");
    HWND question = WaitForBox(client.Id());
    ASSERT_NE(question, nullptr);
    Press(question, IDYES);
    EXPECT_EQ(client.Wait(), 0u);
  }
  EXPECT_FALSE(keyExists());
  EXPECT_FALSE(keyExists(SetupUninstallKey)) << "the setup's entry goes too";
  EXPECT_FALSE(Exists(dataFolder));
  EXPECT_FALSE(Exists(shortcut));
  for (const std::wstring& link : setupShortcuts)
    EXPECT_FALSE(Exists(link)) << "the setup's shortcuts go too";
  // The names are widened character by character, which works because they are plain ASCII. The
  // log and the settings file are listed because a program could create them again while it ends.
  for (const char* name : {"VelClient.exe", "zlib1.dll", "libcurl.dll", "notes.txt",
                           "VelClient.ini", "VelClient.log"})
    EXPECT_FALSE(Exists(Folder.File(std::wstring(name, name + strlen(name)))))
        << name << ": nothing is left or written again";
}

// An uninstall empties the folder of the program, which here would take the whole drive or the
// user's desktop. The program must recognise such folders and show a refusal instead of its
// question.
TEST_F(SelfServiceProgramTest, UninstallRefusesADriveRootAndAShellFolder) {
  // The run's own prefix: its drive C: lies inside the build tree.
  const std::wstring desktopProgram = GetKnownPath(kpkDesktop);
  CopyProgram(desktopProgram);
  // Without a backslash, since CopyProgram adds one itself; the rows below need theirs because
  // names are appended directly.
  CopyProgram(L"C:");
  struct TRow {
    const char* Name;
    std::wstring Folder;
  };
  const TRow rows[] = {{"drive root", L"C:\\"}, {"desktop", desktopProgram + L"\\"}};
  for (const TRow& row : rows) {
    // Stands for the user's own files, which must survive together with the program.
    testsupport::WriteFileBytes(row.Folder + L"keep.txt", "k");
    TClientProcess client(row.Folder + L"VelClient.exe", row.Folder, L"-uninstall");
    HWND box = WaitForBox(client.Id());
    ASSERT_NE(box, nullptr) << row.Name;
    EXPECT_NE(BoxText(box).find(L"refused"), std::wstring::npos)
        << row.Name << ": " << testsupport::UnixPath(BoxText(box));
    Press(box, IDOK);
    EXPECT_EQ(client.Wait(), 0u) << row.Name;
    EXPECT_TRUE(Exists(row.Folder + L"keep.txt")) << row.Name;
    EXPECT_TRUE(Exists(row.Folder + L"VelClient.exe")) << row.Name;
  }
  // These folders lie outside the fixture's temporary folder, so the copies are deleted by hand.
  // Files that were never written just make DeleteFileW fail, which is ignored.
  for (const std::wstring& folder : {desktopProgram, std::wstring(L"C:")})
    for (const wchar_t* name : {L"VelClient.exe", L"zlib1.dll", L"libcurl.dll", L"bass.dll", L"keep.txt",
                                L"VelClient.log", L"VelClient.ini"})
      DeleteFileW((folder + L"\\" + name).c_str());
}

TEST_F(SelfServiceProgramTest, UninstallClosesTheRunningClientFirst) {
  TClientProcess running(Exe(), Folder.Path(), L"");
  HWND box = WaitForBox(running.Id());
  ASSERT_NE(box, nullptr) << "no running client";
  // The first client is still at its box when the uninstall starts, and the test never presses
  // that box. Only the uninstall can end it.
  TClientProcess client(Exe(), Folder.Path(), L"-uninstall");
  HWND question = WaitForBox(client.Id());
  ASSERT_NE(question, nullptr);
  Press(question, IDYES);
  EXPECT_EQ(running.Wait(15000), 0u) << "WM_QUIT ended the running client";
  EXPECT_EQ(client.Wait(), 0u);
  // Windows does not delete the file of a running program, so this holds only if the first client
  // ended before the removal.
  EXPECT_FALSE(Exists(Exe()));
}
