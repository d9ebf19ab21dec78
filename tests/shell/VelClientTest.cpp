// The real VelClient.exe in a fresh program folder (the program, bass.dll, zlib1.dll
// and libcurl.dll copied there): the "-updateonly" start without the engine
// and with the stand-in engine and the probe browser, the daily cleaning,
// the error box of a broken zlib1.dll with the instance mutex and the hidden
// window alive behind it, the hand-over of a second start, the refused
// domain list, the settings file after a run, and the video codec pair
// that a full start loads from its folder (and does without).
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/services/i18n.h"
#include "client/shell/Common.h"
#include "common/OSUtil.h"
#include "common/VersionUtil.h"
#include "common/Streams.h"
#include "net/EncodingUtil.h"
#include "common/SysInfoUtil.h"
#include "tests/shell/ClientProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UnixShell.h"

namespace {

using shelltest::BoxText;
using shelltest::TClientProcess;
using shelltest::WaitForBox;

// A started VelClient.exe; ended (and failed) when the test leaves it.
void PressOk(HWND box) { shelltest::PressButton(box, IDOK); }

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
    for (const wchar_t* name : {L"VelClient.exe", L"zlib1.dll", L"libcurl.dll", L"bass.dll"})
      ASSERT_TRUE(CopyFileW((GetExeFolder() + name).c_str(), Folder.File(name).c_str(), FALSE))
          << "cannot copy " << testsupport::UnixPath(GetExeFolder() + name);
  }
  std::string Log() { return testsupport::ReadFileBytes(Folder.File(L"VelClient.log")); }
  // The stand-in engine in the installation's engine folder.
  void InstallStandInEngine() {
    const std::wstring engine = Folder.File(L"Chrome");
    ASSERT_TRUE(CreateDirectoryW(engine.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((engine + L"\\87.4280.2292").c_str(), nullptr));
    ASSERT_TRUE(CopyFileW((GetExeFolder() + L"platform\\libcef\\libcef.dll").c_str(),
                          (engine + L"\\87.4280.2292\\libcef.dll").c_str(), FALSE));
  }
  std::string Ini() { return testsupport::ReadTextFileUtf8(Folder.File(L"VelClient.ini")); }

  testsupport::TTempFolder Folder{true};
};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// While it lives, programs started by this test get folder as their
// temporary folder (TMP and TEMP).
class TTempFolderOverride {
 public:
  explicit TTempFolderOverride(const std::wstring& folder) {
    for (int i = 0; i < 2; ++i) {
      wchar_t value[MAX_PATH + 1] = {};
      FHad[i] = GetEnvironmentVariableW(Names[i], value, MAX_PATH + 1) > 0;
      FOld[i] = value;
      SetEnvironmentVariableW(Names[i], folder.c_str());
    }
  }
  ~TTempFolderOverride() {
    for (int i = 0; i < 2; ++i)
      SetEnvironmentVariableW(Names[i], FHad[i] ? FOld[i].c_str() : nullptr);
  }

 private:
  static constexpr const wchar_t* Names[2] = {L"TMP", L"TEMP"};
  bool FHad[2] = {};
  std::wstring FOld[2];
};

// The last non-empty line of a text.
std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
  const size_t at = trimmed.rfind('\n');
  return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

// The settings file without its day of the last daily cleaning, which the
// engine start writes before it finds no engine; false when it is missing.
bool CutCheckCache(std::string& ini) {
  const size_t at = ini.find("CheckCache=");
  if (at == std::string::npos) return false;
  const size_t end = ini.find("\r\n", at);
  if (end == std::string::npos) return false;
  ini.erase(at, end + 2 - at);
  return true;
}

// A proxy on 127.0.0.1 that takes the first connection and leaves it
// unanswered until released: a client whose requests go through it waits
// there in its update check, which follows the binding of its libraries.
class TSilentProxy {
 public:
  TSilentProxy() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    FListener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (bind(FListener, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(FListener, 8) == 0 &&
        getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      Port = ntohs(address.sin_port);
  }
  ~TSilentProxy() {
    Release();
    WSACleanup();
  }
  // Waits up to ms for a connection and holds it.
  bool Hold(int ms) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(FListener, &ready);
    timeval wait{ms / 1000, ms % 1000 * 1000};
    if (select(0, &ready, nullptr, nullptr, &wait) != 1) return false;
    FHeld = accept(FListener, nullptr, nullptr);
    return FHeld != INVALID_SOCKET;
  }
  // Closes the held connection and stops listening: the client's requests
  // fail from here on.
  void Release() {
    for (SOCKET* s : {&FHeld, &FListener})
      if (*s != INVALID_SOCKET) closesocket(std::exchange(*s, INVALID_SOCKET));
  }
  int Port = 0;

 private:
  SOCKET FListener = INVALID_SOCKET;
  SOCKET FHeld = INVALID_SOCKET;
};

// The full paths of the modules loaded in the process.
std::vector<std::wstring> ModulesOf(DWORD process) {
  std::vector<std::wstring> paths;
  HANDLE snapshot = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 50 && snapshot == INVALID_HANDLE_VALUE; ++i) {
    snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process);
    if (snapshot == INVALID_HANDLE_VALUE) Sleep(20);  // the loader list was changing
  }
  if (snapshot == INVALID_HANDLE_VALUE) return paths;
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry))
    paths.push_back(entry.szExePath);
  CloseHandle(snapshot);
  return paths;
}

bool HasModule(const std::vector<std::wstring>& paths, const std::wstring& path) {
  return std::any_of(paths.begin(), paths.end(),
                     [&](const std::wstring& loaded) { return _wcsicmp(loaded.c_str(), path.c_str()) == 0; });
}

}  // namespace

TEST_F(VelClientTest, UpdateOnlyWithoutEngineLogsAndFails) {
  TClientProcess client(Folder.File(L"VelClient.exe"), Folder.Path(), L"-updateonly");
  EXPECT_EQ(client.Wait(), 1u) << "no engine: nothing was updated";
  const std::string log = Log();
  EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(log.find("Starting "), std::string::npos) << log;
  EXPECT_NE(log.find("Error: "), std::string::npos) << log;
  EXPECT_NE(log.find("No Chrome"), std::string::npos) << log;
  EXPECT_NE(LastLine(log).find("Finished"), std::string::npos) << log;
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
  // Only the values that differ from their defaults are in the settings file.
  std::string ini = Ini();
  EXPECT_TRUE(CutCheckCache(ini)) << ini;
  EXPECT_EQ(ini, "[Main]\r\nCurrentDomain=game.vel.example\r\nCurrentLanguage=ru\r\n");
  WIN32_FIND_DATAW data;
  HANDLE dumps = FindFirstFileW(Folder.File(L"dump*.dmp").c_str(), &data);
  EXPECT_EQ(dumps, INVALID_HANDLE_VALUE) << "a normal end writes no crash dump";
  if (dumps != INVALID_HANDLE_VALUE) FindClose(dumps);
}

// The stand-in engine in the installation's engine folder: the client
// starts it, cleans the engine cache of the day, loads the probe page of the
// current domain (unresolvable here: the error page ends the wait), frees the
// probe before the engine ends, and the engine's children end on their own
// before the log closes. No Chromium of the client and no process started
// from the client's folder outlives it.
TEST_F(VelClientTest, UpdateOnlyStartsTheEngineAndTheProbeAndEndsThemInOrder) {
  ASSERT_NO_FATAL_FAILURE(InstallStandInEngine());
  testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"), "[Main]\r\nDebug=1\r\n");
  TClientProcess client(Folder.File(L"VelClient.exe"), Folder.Path(), L"-updateonly");
  client.Wait();
  const std::string log = Log();
  EXPECT_EQ(log.find("No Chrome"), std::string::npos) << log;
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
  // In this order, each once.
  const char* const order[] = {
      "Starting ",
      "Probe browser created",
      "LoadError Url=\"http://game.vel.example/robots.txt?",
      "Probe page loaded: http://game.vel.example/robots.txt?",
      "Probe browser freed",
      "CefExecuteProcess 0",  // the engine's child ends with the engine
      "Finished",
  };
  size_t at = 0;
  for (const char* line : order) {
    const size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    if (found == std::string::npos) continue;
    EXPECT_EQ(log.find(line, found + 1), std::string::npos) << "twice: " << line << "\n" << log;
    at = found;
  }
  EXPECT_NE(LastLine(log).find("Finished"), std::string::npos) << log;
  // The engine's name lookups go through the client's own cache.
  EXPECT_EQ(log.find("Unable to intercept getaddrinfo"), std::string::npos) << log;
  // Nothing had to be killed: the engine's children ended in the shutdown.
  EXPECT_EQ(log.find("Chrome frozen process"), std::string::npos) << log;
  EXPECT_EQ(log.find("Found orphan chrome process"), std::string::npos) << log;
  std::string ini = Ini();
  EXPECT_TRUE(CutCheckCache(ini)) << ini;
  EXPECT_EQ(testsupport::ChromiumProcessesOf(client.Id()), "")
      << "a Chromium of the client outlived it";
  for (const TDiagProcessInfo& process : GetDiagProcessList(false, true))
    EXPECT_EQ(process.ImagePath.find(Folder.Path()), std::wstring::npos)
        << process.ImagePath << L" " << process.ProcessId;
}

// The daily cleaning of a real start: on the first start of a day the
// engine's disk cache files go and the other files of the data folder stay;
// the program folder's "tmp" folders lose their files (a folder with a
// subfolder stays); a second start on the same day leaves the cache alone.
TEST_F(VelClientTest, UpdateOnlyCleansTheEngineCacheOnceADayAndTheTempFolders) {
  ASSERT_NO_FATAL_FAILURE(InstallStandInEngine());
  const std::wstring temp = Folder.File(L"temp");
  const std::wstring data = temp + L"\\VelClient3\\Cache";
  for (const std::wstring& folder : {temp, temp + L"\\VelClient3", data})
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::vector<std::wstring> cache = {L"index", L"f_000001", L"F_00a", L"data_0"};
  const std::vector<std::wstring> kept = {L"Cookies", L"index.bak", L"data", L"the.ver"};
  auto fill = [&] {
    for (const auto& name : cache) testsupport::WriteFileBytes(data + L"\\" + name, "x");
    for (const auto& name : kept) testsupport::WriteFileBytes(data + L"\\" + name, "x");
  };
  fill();
  for (const wchar_t* folder : {L"tmp1", L"TmpDeep", L"TmpDeep\\sub", L"keepTmp"})
    ASSERT_TRUE(CreateDirectoryW(Folder.File(folder).c_str(), nullptr));
  for (const wchar_t* file : {L"tmp1\\a.bin", L"TmpDeep\\b.bin", L"TmpDeep\\sub\\c.bin",
                              L"keepTmp\\d.bin", L"tmpfile.bin"})
    testsupport::WriteFileBytes(Folder.File(file), "x");
  testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"), "[Main]\r\nCheckCache=86400\r\n");

  TTempFolderOverride override(temp);
  {
    TClientProcess client(Folder.File(L"VelClient.exe"), Folder.Path(), L"-updateonly");
    client.Wait();
  }
  EXPECT_EQ(Log().find("No Chrome"), std::string::npos) << Log();
  auto exists = [](const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  for (const auto& name : cache) EXPECT_FALSE(exists(data + L"\\" + name)) << Narrow(name);
  for (const auto& name : kept) EXPECT_TRUE(exists(data + L"\\" + name)) << Narrow(name);
  EXPECT_FALSE(exists(Folder.File(L"tmp1")));
  EXPECT_FALSE(exists(Folder.File(L"TmpDeep\\b.bin")));
  EXPECT_TRUE(exists(Folder.File(L"TmpDeep\\sub\\c.bin")));
  EXPECT_TRUE(exists(Folder.File(L"keepTmp\\d.bin")));
  EXPECT_TRUE(exists(Folder.File(L"tmpfile.bin")));
  EXPECT_EQ(Ini().find("CheckCache=86400"), std::string::npos) << Ini();

  fill();  // the second start of the day
  {
    TClientProcess client(Folder.File(L"VelClient.exe"), Folder.Path(), L"-updateonly");
    client.Wait();
  }
  for (const auto& name : cache) EXPECT_TRUE(exists(data + L"\\" + name)) << Narrow(name);
}

TEST_F(VelClientTest, StoredListWithADuplicateHostFallsBackToTheBuiltInList) {
  testsupport::WriteFileBytes(
      Folder.File(L"configClient.xml"),
      ScrambledList("<Settings><Domains><Domain Host=\"a.vel.test\" TechWorldId=\"1\"/>"
                    "<Domain Host=\"a.vel.test\" TechWorldId=\"2\"/></Domains></Settings>"));
  testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"),
                              "[Main]\r\nCurrentDomain=a.vel.test\r\nUMSLine=9\r\n");
  TClientProcess client(Folder.File(L"VelClient.exe"), Folder.Path(), L"-updateonly");
  EXPECT_EQ(client.Wait(), 1u);
  EXPECT_NE(Log().find("configClient.xml refused: duplicate host a.vel.test"), std::string::npos)
      << Log();
  std::string ini = Ini();
  CutCheckCache(ini);
  EXPECT_EQ(ini, "[Main]\r\nCurrentDomain=game.vel.example\r\nCurrentLanguage=ru\r\n")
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
  TClientProcess first(Folder.File(exe), Folder.Path(), L"");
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
    TClientProcess second(Folder.File(exe), Folder.Path(), L"");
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
                              L"SND_RECIEVED", L"SND_INSTANCESTART", L"SND_REMIND", L"SND_PRVMSGRECEIVED"}) {
    HRSRC found = FindResourceW(image, name, L"WAVE");
    ASSERT_NE(found, nullptr) << name;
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
  // The build and revision the setup counts as current.
  EXPECT_EQ(version, L"5.0.13.69291");
  EXPECT_EQ(product, L"VelClient");
}

TEST_F(VelClientTest, MissingUpdateLibraryIsNamedInTheErrorBox) {
  TClientProcess client(Folder.File(L"VelClient.exe"), Folder.Path(), L"");
  HWND box = WaitForBox(client.Id());
  ASSERT_NE(box, nullptr) << "no error box";
  EXPECT_NE(BoxText(box).find(L"\"QuillPatch.dll\""), std::wstring::npos)
      << testsupport::UnixPath(BoxText(box));
  PressOk(box);
  EXPECT_EQ(client.Wait(), 0u);
  EXPECT_NE(LastLine(Log()).find("Finished"), std::string::npos) << Log();
}

// A full start loads the codec pair from the program folder once its other
// libraries are bound, and keeps it: both are in the client's module list
// while it waits in the update check. Missing files, or files that are no
// libraries (the setup's placeholder of a library the build could not
// make), are passed over without a word: the start goes on through the
// update phase to the engine start ("No Chrome" here) and ends normally.
TEST_F(VelClientTest, FullStartLoadsTheVideoCodecFromItsFolderAndGoesOnWithoutIt) {
  ASSERT_TRUE(CopyFileW((GetExeFolder() + L"QuillPatch.dll").c_str(), Folder.File(L"QuillPatch.dll").c_str(),
                        FALSE));
  const wchar_t* const codec[] = {L"xvidcore.dll", L"xvidvfw.dll"};
  enum TCodecFiles { cfBuilt, cfMissing, cfPlaceholder };
  const struct {
    const char* Name;
    TCodecFiles Files;
  } cases[] = {{"built codec", cfBuilt}, {"no codec files", cfMissing}, {"placeholder files", cfPlaceholder}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const wchar_t* name : codec) {
      DeleteFileW(Folder.File(name).c_str());
      if (c.Files == cfBuilt) {
        ASSERT_TRUE(CopyFileW((GetExeFolder() + name).c_str(), Folder.File(name).c_str(), FALSE));
      }
      if (c.Files == cfPlaceholder) testsupport::WriteFileBytes(Folder.File(name), "placeholder\r\n");
    }
    DeleteFileW(Folder.File(L"VelClient.log").c_str());
    TSilentProxy proxy;
    ASSERT_NE(proxy.Port, 0);
    testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"),
                                "[Config]\r\nProxy=127.0.0.1:" + std::to_string(proxy.Port) + "\r\n");
    TClientProcess client(Folder.File(L"VelClient.exe"), Folder.Path(), L"");
    ASSERT_TRUE(proxy.Hold(60000)) << "the client never reached its update check\n" << Log();
    const std::vector<std::wstring> modules = ModulesOf(client.Id());
    EXPECT_TRUE(HasModule(modules, Folder.File(L"libcurl.dll"))) << "the module list was read";
    for (const wchar_t* name : codec) {
      EXPECT_EQ(HasModule(modules, Folder.File(name)), c.Files == cfBuilt) << Narrow(name);
    }
    proxy.Release();
    EXPECT_EQ(client.Wait(), 0u) << "no box, no hang";
    const std::string log = Log();
    EXPECT_NE(log.find("No Chrome"), std::string::npos) << log;
    EXPECT_NE(LastLine(log).find("Finished"), std::string::npos) << log;
  }
}
