// The real VelClient.exe in a fresh program folder (the program, zlib1.dll
// and libcurl.dll copied there): the "-updateonly" start without the engine,
// the error box of a broken zlib1.dll with the instance mutex and the hidden
// window alive behind it, the hand-over of a second start, the refused
// domain list and the settings file after a run.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/services/i18n.h"
#include "client/shell/Common.h"
#include "common/OSUtil.h"
#include "common/VersionUtil.h"
#include "common/Streams.h"
#include "net/EncodingUtil.h"
#include "tests/support/TestSupport.h"

namespace {

// A started VelClient.exe; ended (and failed) when the test leaves it.
class TClientProcess {
 public:
  TClientProcess(const std::wstring& folder, const std::wstring& arguments,
                 const std::wstring& exeName = L"VelClient.exe") {
    std::wstring command = L"\"" + folder + L"\\" + exeName + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &FInfo))
      ADD_FAILURE() << "cannot start VelClient.exe: " << GetLastError();
  }
  ~TClientProcess() {
    if (FInfo.hProcess && WaitForSingleObject(FInfo.hProcess, 0) == WAIT_TIMEOUT) {
      ADD_FAILURE() << "VelClient.exe was still running";
      TerminateProcess(FInfo.hProcess, 99);
      WaitForSingleObject(FInfo.hProcess, 5000);
    }
    if (FInfo.hProcess) CloseHandle(FInfo.hProcess);
    if (FInfo.hThread) CloseHandle(FInfo.hThread);
  }
  // The exit code; 1000 when it did not end in time.
  DWORD Wait(DWORD ms = 60000) {
    if (!FInfo.hProcess || WaitForSingleObject(FInfo.hProcess, ms) != WAIT_OBJECT_0) return 1000;
    DWORD code = 1001;
    GetExitCodeProcess(FInfo.hProcess, &code);
    return code;
  }
  DWORD Id() const { return FInfo.dwProcessId; }

 private:
  PROCESS_INFORMATION FInfo{};
};

struct TFoundBox {
  DWORD ProcessId;
  HWND Window = nullptr;
};

BOOL CALLBACK FindBoxOf(HWND window, LPARAM parameter) {
  auto* found = reinterpret_cast<TFoundBox*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  if (owner == found->ProcessId && std::wstring(className) == L"#32770" && IsWindowVisible(window)) {
    found->Window = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectText(HWND window, LPARAM parameter) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  *reinterpret_cast<std::wstring*>(parameter) += std::wstring(text) + L"\n";
  return TRUE;
}

// The message box of the process, waited for up to 60 s.
HWND WaitForBox(DWORD processId) {
  for (int i = 0; i < 600; ++i) {
    TFoundBox found{processId};
    EnumWindows(FindBoxOf, reinterpret_cast<LPARAM>(&found));
    if (found.Window) return found.Window;
    Sleep(100);
  }
  return nullptr;
}

std::wstring BoxText(HWND box) {
  std::wstring text;
  EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(&text));
  return text;
}

void PressOk(HWND box) { PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }

std::string ScrambledList(const std::string& plain) {
  TMemoryStream source;
  source.WriteBuffer(plain.data(), static_cast<int32_t>(plain.size()));
  source.SetPosition(0);
  auto scrambled = WriteScrambledStream(source, ConfigClientKey());
  std::string bytes(static_cast<size_t>(scrambled->GetStreamSize()), '\0');
  scrambled->SetPosition(0);
  scrambled->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

// While it lives, VelClient.exe loads the zlib1.dll of its folder instead
// of wine's own (wine's per-program DLL override in the run's prefix).
class TNativeZLib {
 public:
  TNativeZLib() {
    RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &FKey,
                    nullptr);
    const wchar_t value[] = L"native";
    if (FKey)
      RegSetValueExW(FKey, L"zlib1", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
  }
  ~TNativeZLib() {
    if (!FKey) return;
    RegDeleteValueW(FKey, L"zlib1");
    RegCloseKey(FKey);
  }

 private:
  // Only for the copy of the program that this test runs under a name of
  // its own: the override is seen by every program of the test run's prefix,
  // and programs named VelClient.exe of other tests have no zlib1.dll of
  // their own.
  static constexpr const wchar_t* KeyPath =
      L"Software\\Wine\\AppDefaults\\VelClientNativeZLib.exe\\DllOverrides";
  HKEY FKey = nullptr;
};

class VelClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* name : {L"VelClient.exe", L"zlib1.dll", L"libcurl.dll"})
      ASSERT_TRUE(CopyFileW((GetExeFolder() + name).c_str(), Folder.File(name).c_str(), FALSE))
          << "cannot copy " << testsupport::UnixPath(GetExeFolder() + name);
  }
  std::string Log() { return testsupport::ReadFileBytes(Folder.File(L"VelClient.log")); }
  std::string Ini() { return testsupport::ReadFileBytes(Folder.File(L"VelClient.ini")); }

  testsupport::TTempFolder Folder{true};
};

// The last non-empty line of a text.
std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
  const size_t at = trimmed.rfind('\n');
  return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

}  // namespace

TEST_F(VelClientTest, UpdateOnlyWithoutEngineLogsAndFails) {
  TClientProcess client(Folder.Path(), L"-updateonly");
  EXPECT_EQ(client.Wait(), 1u) << "no engine: nothing was updated";
  const std::string log = Log();
  EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(log.find("Starting "), std::string::npos) << log;
  EXPECT_NE(log.find("Error: "), std::string::npos) << log;
  EXPECT_NE(log.find("No Chrome"), std::string::npos) << log;
  EXPECT_NE(LastLine(log).find("Finished"), std::string::npos) << log;
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
  // Only the values that differ from their defaults are in the settings file.
  EXPECT_EQ(Ini(), "[Main]\r\nCurrentDomain=game.vel.example\r\nCurrentLanguage=ru\r\n");
  WIN32_FIND_DATAW data;
  HANDLE dumps = FindFirstFileW(Folder.File(L"dump*.dmp").c_str(), &data);
  EXPECT_EQ(dumps, INVALID_HANDLE_VALUE) << "a normal end writes no crash dump";
  if (dumps != INVALID_HANDLE_VALUE) FindClose(dumps);
}

TEST_F(VelClientTest, StoredListWithADuplicateHostFallsBackToTheBuiltInList) {
  testsupport::WriteFileBytes(
      Folder.File(L"configClient.xml"),
      ScrambledList("<Settings><Domains><Domain Host=\"a.vel.test\" TechWorldId=\"1\"/>"
                    "<Domain Host=\"a.vel.test\" TechWorldId=\"2\"/></Domains></Settings>"));
  testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"),
                              "[Main]\r\nCurrentDomain=a.vel.test\r\nUMSLine=9\r\n");
  TClientProcess client(Folder.Path(), L"-updateonly");
  EXPECT_EQ(client.Wait(), 1u);
  EXPECT_NE(Log().find("configClient.xml refused: duplicate host a.vel.test"), std::string::npos)
      << Log();
  EXPECT_EQ(Ini(), "[Main]\r\nCurrentDomain=game.vel.example\r\nCurrentLanguage=ru\r\n")
      << "the built-in default domain, and the bad update line removed";
}

TEST_F(VelClientTest, BrokenZLibShowsTheBoxWhileTheInstanceIsVisibleAndASecondStartHandsOver) {
  ASSERT_TRUE(CopyFileW((GetExeFolder() + L"brokenzlib\\zlib1.dll").c_str(),
                        Folder.File(L"zlib1.dll").c_str(), FALSE));
  // Wine has a zlib1.dll of its own, which it prefers to the program's:
  // the started clients must take the one in their folder.
  TNativeZLib native;
  const std::wstring exe = L"VelClientNativeZLib.exe";
  ASSERT_TRUE(CopyFileW(Folder.File(L"VelClient.exe").c_str(), Folder.File(exe).c_str(), FALSE));
  auto log = [&] { return testsupport::ReadFileBytes(Folder.File(L"VelClientNativeZLib.log")); };
  testsupport::WriteFileBytes(Folder.File(L"VelClientNativeZLib.ini"), "[Main]\r\nDebug=1\r\n");
  TClientProcess first(Folder.Path(), L"", exe);
  HWND box = WaitForBox(first.Id());
  ASSERT_NE(box, nullptr) << "no error box";
  EXPECT_NE(BoxText(box).find(L"\"zlib1.dll\""), std::wstring::npos) << testsupport::UnixPath(BoxText(box));
  HWND hidden = FindWindowW(L"VelClientInterprocess", nullptr);
  EXPECT_NE(hidden, nullptr);
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"vel_chrome_client");
  EXPECT_NE(mutex, nullptr);
  if (mutex) CloseHandle(mutex);

  // A second start: its own warning box first, then command 6 to the first.
  {
    TClientProcess second(Folder.Path(), L"", exe);
    HWND warning = WaitForBox(second.Id());
    ASSERT_NE(warning, nullptr) << "no warning box in the second start";
    // The product starts in Russian.
    InstallClientTexts();
    SetI18NLanguage(lRu);
    EXPECT_NE(BoxText(warning).find(I18NText(296)), std::wstring::npos);
    EXPECT_NE(BoxText(warning).find(I18NText(295)), std::wstring::npos);
    PressOk(warning);
    EXPECT_EQ(second.Wait(), 0u);
  }
  for (int i = 0; i < 50 && log().find("CopyData command 6") == std::string::npos; ++i) Sleep(100);
  EXPECT_NE(log().find("CopyData command 6"), std::string::npos) << log();

  PressOk(box);
  EXPECT_EQ(first.Wait(), 0u);
  EXPECT_NE(LastLine(log()).find("Finished"), std::string::npos) << log();
  EXPECT_EQ(FindWindowW(L"VelClientInterprocess", nullptr), nullptr);
}

TEST_F(VelClientTest, ProgramCarriesItsSoundsVersionAndBuiltInLists) {
  HMODULE image = LoadLibraryExW(Folder.File(L"VelClient.exe").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  for (const wchar_t* name : {L"SND_BATTLESTART", L"SND_SIGNALARRIVALOFMESSAGES", L"SND_SIGNALRESOURSE",
                              L"SND_RECIEVED", L"SND_INSTANCESTART", L"SND_REMIND"}) {
    HRSRC found = FindResourceW(image, name, L"WAVE");
    ASSERT_NE(found, nullptr) << testsupport::UnixPath(name);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(image, found)));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes, 4), "RIFF");
    EXPECT_EQ(std::string(bytes + 8, 4), "WAVE");
    EXPECT_GT(SizeofResource(image, found), 1000u);
  }
  for (const wchar_t* name : {L"SETTINGS.XML", L"IPSPEC.XML"})
    EXPECT_NE(FindResourceW(image, name, MAKEINTRESOURCEW(10)), nullptr);
  EXPECT_NE(FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)), nullptr) << "manifest";
  FreeLibrary(image);
  std::wstring version, company, product, description;
  ASSERT_TRUE(GetModuleVersionStrings(Folder.File(L"VelClient.exe"), version, company, product, description));
  EXPECT_EQ(version, L"3.0.0.0");
  EXPECT_EQ(product, L"VelClient");
}

TEST_F(VelClientTest, MissingUpdateLibraryIsNamedInTheErrorBox) {
  TClientProcess client(Folder.Path(), L"");
  HWND box = WaitForBox(client.Id());
  ASSERT_NE(box, nullptr) << "no error box";
  EXPECT_NE(BoxText(box).find(L"\"QuillPatch.dll\""), std::wstring::npos)
      << testsupport::UnixPath(BoxText(box));
  PressOk(box);
  EXPECT_EQ(client.Wait(), 0u);
  EXPECT_NE(LastLine(Log()).find("Finished"), std::string::npos) << Log();
}
