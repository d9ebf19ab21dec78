// The partner launcher: whether it counts as installed (a table of folder
// layouts), the installer download through the system's internet library
// against local sites (whole, gzip, HEAD, failures that leave no file, TLS
// with its certificate trusted or not, proxy credentials), the self-freeing
// download thread with a full disk, and the loader window on the Xvfb
// display through the main menu item's handler (also over TLS through a
// tunnelling proxy), with its picture saved in the build folder; last the
// product's own pieces, with this program as the installer and the
// catalogue handler the shell starts.
#include "client/tools/PHLoaderProgressFrm.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/shell/ClientLog.h"
#include "client/tools/PlayHarborDetectUtil.h"
#include "client/tools/UpdateWinInetUtil.h"
#include "common/FileUtil.h"
#include "common/FolderUtil.h"
#include "common/PathUtil.h"
#include "common/TextConvert.h"
#include "platform/vcl/Forms.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/TrustedRoot.h"
#include "tests/support/WindowShot.h"
#include "tests/tools/ChatTestSupport.h"

using testsupport::TTempFolder;

namespace {

const auto* const ZLibEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TZLibEnvironment);

std::wstring ProgramPath() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// What the installer and catalogue stand-ins leave beside the program.
std::wstring StandInTrace() { return ExtractFolderPart(ProgramPath()) + L"PartnerStandIn.txt"; }

// Started by the shell as the launcher's installer ("-silentinstall ...")
// or as the handler of its URL scheme ("-catalogue <url>"), this program
// plays that part before any test runs and ends: the installer lays out the
// launcher's files under the user's local application data folder; both
// note their command line beside the program.
const bool PlayedStandIn = [] {
  const std::wstring line = GetCommandLineW();
  const bool installer = line.find(L" -silentinstall ext=") != std::wstring::npos;
  const bool catalogue = line.find(L" -catalogue ") != std::wstring::npos;
  if (!installer && !catalogue) return false;
  if (installer) {
    const std::wstring folder = GetKnownPath(kpkLocalAppData) + L"\\PlayHarbor";
    ForceFolder(folder);
    testsupport::WriteFileBytes(folder + L"\\PlayHarbor.exe", std::string(256001, 'x'));
    testsupport::WriteFileBytes(folder + L"\\PlayHarbor.ini", "[UMS]\r\nId=1\r\n");
  }
  const std::string before = testsupport::ReadFileBytes(StandInTrace());
  testsupport::WriteFileBytes(StandInTrace(), before + TextToUtf8(line) + "\n");
  ExitProcess(0);
}();

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

std::vector<std::wstring> FilesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

void MakeFile(const std::wstring& path, const std::string& bytes) {
  const size_t slash = path.rfind(L'\\');
  ForceFolder(path.substr(0, slash));
  testsupport::WriteFileBytes(path, bytes);
}

// Lays out the launcher's two files in folder.
void LayOutLauncher(const std::wstring& folder, size_t exeSize = 256001,
                    const std::string& ini = "[UMS]\r\nId=1\r\n") {
  MakeFile(folder + L"\\PlayHarbor.exe", std::string(exeSize, 'x'));
  MakeFile(folder + L"\\PlayHarbor.ini", ini);
}

// ---------------------------------------------------------------- detection

struct TLayoutCase {
  const char* Name;
  // Files under the local application data folder: path, size or text.
  struct TFile {
    const wchar_t* Path;
    size_t Size;
    const char* Text;
  };
  std::vector<TFile> Files;
  bool Installed;
  const wchar_t* Folder;  // the chosen candidate
};

TEST(PlayHarborDetectTest, LayoutsDecideWhereAndWhetherTheLauncherIsInstalled) {
  const char* ums = "[Main]\r\nA=1\r\n[UMS]\r\nId=7\r\n";
  const std::vector<TLayoutCase> cases = {
      {"nothing installed", {}, false, L"PlayHarbor"},
      {"complete in the first folder",
       {{L"PlayHarbor\\PlayHarbor.exe", 256001, nullptr}, {L"PlayHarbor\\PlayHarbor.ini", 0, ums}},
       true, L"PlayHarbor"},
      {"a program of exactly 256000 bytes",
       {{L"PlayHarbor\\PlayHarbor.exe", 256000, nullptr}, {L"PlayHarbor\\PlayHarbor.ini", 0, ums}},
       false, L"PlayHarbor"},
      {"settings without the UMS section",
       {{L"PlayHarbor\\PlayHarbor.exe", 300000, nullptr},
        {L"PlayHarbor\\PlayHarbor.ini", 0, "[Main]\r\nUMS=1\r\n"}},
       false, L"PlayHarbor"},
      {"an empty UMS section",
       {{L"PlayHarbor\\PlayHarbor.exe", 300000, nullptr},
        {L"PlayHarbor\\PlayHarbor.ini", 0, "[UMS]\r\n[Other]\r\nA=1\r\n"}},
       false, L"PlayHarbor"},
      {"the first folder lacks its settings, the second is complete",
       {{L"PlayHarbor\\PlayHarbor.exe", 300000, nullptr},
        {L"Kestrel\\PlayHarbor\\PlayHarbor.exe", 256001, nullptr},
        {L"Kestrel\\PlayHarbor\\PlayHarbor.ini", 0, ums}},
       true, L"Kestrel\\PlayHarbor"},
      {"only the third folder",
       {{L"PortGames\\PlayHarbor.exe", 256001, nullptr}, {L"PortGames\\PlayHarbor.ini", 0, ums}},
       true, L"PortGames"},
      {"the first folder with both files wins even when too small",
       {{L"PlayHarbor\\PlayHarbor.exe", 10, nullptr},
        {L"PlayHarbor\\PlayHarbor.ini", 0, ums},
        {L"PortGames\\PlayHarbor.exe", 256001, nullptr},
        {L"PortGames\\PlayHarbor.ini", 0, ums}},
       false, L"PlayHarbor"},
  };
  for (const TLayoutCase& c : cases) {
    TTempFolder local;
    for (const TLayoutCase::TFile& file : c.Files)
      MakeFile(local.File(file.Path), file.Text ? file.Text : std::string(file.Size, 'x'));
    std::wstring folder;
    EXPECT_EQ(DetectPlayHarborInstallIn(local.Path(), &folder), c.Installed) << c.Name;
    EXPECT_EQ(folder, local.File(c.Folder)) << c.Name;
  }
  // A folder named like the program is no program.
  TTempFolder local;
  MakeFile(local.File(L"PlayHarbor\\PlayHarbor.ini"), ums);
  ForceFolder(local.File(L"PlayHarbor\\PlayHarbor.exe"));
  EXPECT_FALSE(DetectPlayHarborInstallIn(local.Path()));
}

// ---------------------------------------------------------------- download

class PartnerDownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Site = std::make_unique<testsupport::TPythonServer>(L"partner_server.py");
  }
  static void TearDownTestSuite() { Site.reset(); }
  void TearDown() override { SetFileWriteBudget(-1); }

  static std::wstring Url(const std::wstring& path) {
    return L"http://127.0.0.1:" + std::to_wstring(Site->Port()) + path;
  }
  static std::string Stats() {
    TMemoryStream body;
    int64_t length = -1;
    if (!DownloadOverWinInet(Url(L"/stats"), &body, length)) return "no stats";
    return std::string(static_cast<const char*>(body.Memory()), body.Size());
  }
  static std::string Bytes(TMemoryStream& stream) {
    return std::string(static_cast<const char*>(stream.Memory()), stream.Size());
  }

  static std::unique_ptr<testsupport::TPythonServer> Site;
};

std::unique_ptr<testsupport::TPythonServer> PartnerDownloadTest::Site;

TEST_F(PartnerDownloadTest, WholeBodiesArriveWithProgressAndGzipUnpacked) {
  TMemoryStream target;
  int64_t length = 0;
  std::vector<int64_t> progress;
  ASSERT_TRUE(DownloadOverWinInet(Url(L"/installer?size=3000000"), &target, length, nullptr,
                                  [&](int64_t received, int64_t announced) {
                                    EXPECT_EQ(announced, 3000000);
                                    progress.push_back(received);
                                  }));
  EXPECT_EQ(length, 3000000);
  EXPECT_TRUE(Bytes(target) == Pattern(3000000));
  EXPECT_EQ(target.Position(), 0);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 3000000);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);

  TMemoryStream unpacked;
  ASSERT_TRUE(DownloadOverWinInet(Url(L"/gzip"), &unpacked, length));
  EXPECT_TRUE(Bytes(unpacked) == Pattern(5000));

  // HEAD: only the announced length.
  ASSERT_TRUE(DownloadOverWinInet(Url(L"/installer?size=1234"), nullptr, length));
  EXPECT_EQ(length, 1234);
}

TEST_F(PartnerDownloadTest, FailuresLeaveTheTargetEmpty) {
  struct TCase {
    const char* Name;
    std::wstring Url;
  };
  const std::vector<TCase> cases = {
      {"not found", Url(L"/status?code=404")},
      {"server error", Url(L"/status?code=500")},
      {"connection cut before the announced length", Url(L"/cut")},
      {"gzip encoding over bytes that are not gzip", Url(L"/bad-gzip")},
      {"nothing listening", L"http://127.0.0.1:1/installer"},
      {"not an HTTP URL", L"ftp://127.0.0.1/installer"},
  };
  for (const TCase& c : cases) {
    TMemoryStream target;
    int64_t length = 0;
    EXPECT_FALSE(DownloadOverWinInet(c.Url, &target, length)) << c.Name;
    EXPECT_EQ(target.Size(), 0) << c.Name;
  }
  int64_t length = 0;
  EXPECT_FALSE(DownloadOverWinInet(Url(L"/status?code=404"), nullptr, length));
}

TEST_F(PartnerDownloadTest, InstallerFileIsWholeOrAbsent) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"PlayHarborSetup.exe");
  struct TCase {
    const char* Name;
    std::wstring Url;
    int64_t WriteBudget;  // bytes the disk takes, -1 for all
  };
  const std::vector<TCase> cases = {
      {"not found", Url(L"/status?code=404"), -1},
      {"connection cut", Url(L"/cut"), -1},
      {"broken gzip", Url(L"/bad-gzip"), -1},
      {"disk full after 1000 bytes", Url(L"/installer?size=300000"), 1000},
  };
  for (const TCase& c : cases) {
    SetFileWriteBudget(c.WriteBudget);
    EXPECT_FALSE(DownloadPartnerInstaller(c.Url, path)) << c.Name;
    SetFileWriteBudget(-1);
    EXPECT_TRUE(FilesIn(folder.Path()).empty()) << c.Name;
  }
  EXPECT_FALSE(DownloadPartnerInstaller(Url(L"/installer"), folder.File(L"missing\\setup.exe")));

  TTempFolder logFolder;
  {
    TDebug log(logFolder.File(L"VelClient.PHUpdateLog"), false, false);
    ASSERT_TRUE(DownloadPartnerInstaller(Url(L"/installer?size=300000"), path, &log));
    EXPECT_FALSE(DownloadPartnerInstaller(Url(L"/status?code=404"), folder.File(L"x.exe"), &log));
  }
  const std::string logText =
      testsupport::ReadTextFileUtf8(logFolder.File(L"VelClient.PHUpdateLog"));
  EXPECT_NE(logText.find("(300000 bytes)"), std::string::npos) << logText;
  EXPECT_NE(logText.find("The installer download failed"), std::string::npos) << logText;
  EXPECT_TRUE(testsupport::ReadFileBytes(path) == Pattern(300000));
  EXPECT_EQ(FilesIn(folder.Path()), std::vector<std::wstring>{L"PlayHarborSetup.exe"});
  // A later failure keeps the whole file there.
  EXPECT_FALSE(DownloadPartnerInstaller(Url(L"/cut"), path));
  EXPECT_TRUE(testsupport::ReadFileBytes(path) == Pattern(300000));
  EXPECT_EQ(FilesIn(folder.Path()).size(), 1u);
}

TEST_F(PartnerDownloadTest, OneDownloadThreadAtATime) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"PlayHarborSetup.exe");
  const std::string before = Stats();
  SetPartnerInstallerReady(false);
  ASSERT_TRUE(TPHDownloadThread::StartOnce(Url(L"/installer?size=4000&ms=1500"), path));
  EXPECT_TRUE(PartnerDownloadRunning());
  EXPECT_FALSE(TPHDownloadThread::StartOnce(Url(L"/installer?size=4000&ms=1500"), path));
  for (int i = 0; i < 300 && PartnerDownloadRunning(); ++i) Sleep(50);
  ASSERT_FALSE(PartnerDownloadRunning());
  EXPECT_TRUE(PartnerInstallerReady());
  EXPECT_TRUE(testsupport::ReadFileBytes(path) == Pattern(4000));
  const int served = std::stoi(Stats().substr(10)) - std::stoi(before.substr(10));
  EXPECT_EQ(served, 1) << before << " / " << Stats();

  // A failed download leaves the flag clear and no file.
  SetPartnerInstallerReady(false);
  const std::wstring other = folder.File(L"Other.exe");
  ASSERT_TRUE(TPHDownloadThread::StartOnce(Url(L"/status?code=404"), other));
  for (int i = 0; i < 300 && PartnerDownloadRunning(); ++i) Sleep(50);
  EXPECT_FALSE(PartnerInstallerReady());
  EXPECT_EQ(GetFileAttributesW(other.c_str()), INVALID_FILE_ATTRIBUTES);
}

// The system's proxy setting of the test prefix, pointed at the site (its
// own proxy) for one scope.
class TProxySetting {
 public:
  explicit TProxySetting(int port) {
    RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &FKey,
                    nullptr);
    FHadEnable = Read(L"ProxyEnable", FEnable);
    FHadServer = Read(L"ProxyServer", FServer);
    const DWORD one = 1;
    RegSetValueExW(FKey, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                   sizeof one);
    const std::wstring server = L"127.0.0.1:" + std::to_wstring(port);
    SetString(L"ProxyServer", server);
  }
  ~TProxySetting() {
    if (FHadEnable)
      RegSetValueExW(FKey, L"ProxyEnable", 0, REG_DWORD, FEnable.data(),
                     static_cast<DWORD>(FEnable.size()));
    else
      RegDeleteValueW(FKey, L"ProxyEnable");
    if (FHadServer)
      RegSetValueExW(FKey, L"ProxyServer", 0, REG_SZ, FServer.data(),
                     static_cast<DWORD>(FServer.size()));
    else
      RegDeleteValueW(FKey, L"ProxyServer");
    RegCloseKey(FKey);
  }

 private:
  static constexpr const wchar_t* KeyPath =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  bool Read(const wchar_t* name, std::vector<BYTE>& value) {
    DWORD size = 0;
    if (RegQueryValueExW(FKey, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
      return false;
    value.resize(size);
    return RegQueryValueExW(FKey, name, nullptr, nullptr, value.data(), &size) == ERROR_SUCCESS;
  }
  void SetString(const wchar_t* name, const std::wstring& text) {
    RegSetValueExW(FKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

  HKEY FKey = nullptr;
  bool FHadEnable = false, FHadServer = false;
  std::vector<BYTE> FEnable, FServer;
};

TEST_F(PartnerDownloadTest, ProxyCredentialsAreAskedUntilTheProxyLetsThrough) {
  TProxySetting proxy(Site->Port());
  const std::wstring url = L"http://launcher.test/installer?size=2000";
  std::vector<bool> asked;
  TMemoryStream target;
  int64_t length = 0;
  // A wrong password first, the right one on the retry.
  ASSERT_TRUE(DownloadOverWinInet(url, &target, length,
                                  [&](bool retry, std::wstring& user, std::wstring& password) {
                                    asked.push_back(retry);
                                    user = L"vel";
                                    password = retry ? L"secret" : L"wrong";
                                    return true;
                                  }));
  EXPECT_EQ(asked, (std::vector<bool>{false, true}));
  EXPECT_TRUE(Bytes(target) == Pattern(2000));

  // The user gives up: the 407 stands and nothing arrives.
  TMemoryStream refused;
  asked.clear();
  EXPECT_FALSE(DownloadOverWinInet(url, &refused, length,
                                   [&](bool retry, std::wstring&, std::wstring&) {
                                     asked.push_back(retry);
                                     return false;
                                   }));
  EXPECT_EQ(asked, std::vector<bool>{false});
  EXPECT_EQ(refused.Size(), 0);
}

// The TLS sites, one set for the whole program: the system reads its root
// store once, so the trusted authority goes in before the first TLS
// connection and stays until the program's tests are done. Each test has
// its own trusted site (the internet library keeps connections open for
// reuse, and a test that goes through a proxy must not find one).
struct TTlsSites {
  testsupport::TPythonServer Trusted{L"http_canned_server.py", {L"--tls"}};
  testsupport::TTrustedRoot Trust{Trusted.Folder().File(L"ca.pem")};
  testsupport::TPythonServer TrustedForTheLoader{
      L"http_canned_server.py",
      {L"--tls", L"--ca-from", Utf8ToText(testsupport::UnixPath(Trusted.Folder().Path()))}};
  testsupport::TPythonServer SelfSigned{L"http_canned_server.py",
                                        {L"--tls", L"--cert", L"self-signed"}};

  static std::wstring Url(const testsupport::TPythonServer& server, size_t size) {
    return L"https://127.0.0.1:" + std::to_wstring(server.Port()) +
           L"/file?size=" + std::to_wstring(size);
  }
};

std::unique_ptr<TTlsSites> TlsSitesHeld;

TTlsSites& TlsSites() {
  if (!TlsSitesHeld) TlsSitesHeld = std::make_unique<TTlsSites>();
  return *TlsSitesHeld;
}

class TTlsSitesEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { TlsSitesHeld.reset(); }
};

const auto* const TlsSitesEnvironment =
    ::testing::AddGlobalTestEnvironment(new TTlsSitesEnvironment);

TEST(PartnerTlsDownloadTest, HttpsNeedsATrustedCertificate) {
  TTlsSites& sites = TlsSites();
  TMemoryStream trusted;
  int64_t length = 0;
  ASSERT_TRUE(DownloadOverWinInet(TTlsSites::Url(sites.Trusted, 5000), &trusted, length));
  EXPECT_EQ(trusted.Size(), 5000);
  TMemoryStream untrusted;
  EXPECT_FALSE(DownloadOverWinInet(TTlsSites::Url(sites.SelfSigned, 5000), &untrusted, length));
  EXPECT_EQ(untrusted.Size(), 0);
}

// ---------------------------------------------------------------- loader window

class PartnerLoaderTest : public PartnerDownloadTest {
 protected:
  static void SetUpTestSuite() {
    PartnerDownloadTest::SetUpTestSuite();
    static bool initialized = false;
    if (!initialized) vcl::Application->Initialize();
    initialized = true;
  }

  // A launcher over a temporary local application data folder whose
  // installer stand-in lays out the launcher's files when started.
  TPartnerLauncher Launcher(const std::wstring& installerUrl) {
    TPartnerLauncher launcher;
    launcher.InstallerUrl = installerUrl;
    launcher.InstallerPath = Program.File(L"PlayHarborSetup.exe");
    launcher.Detect = [this] { return DetectPlayHarborInstallIn(Local.Path()); };
    launcher.OpenCatalogue = [this](const std::wstring& url) { Opened.push_back(url); };
    launcher.StartInstaller = [this](const std::wstring& file, const std::wstring& parameters) {
      Started.push_back(parameters);
      StartedBytes = testsupport::ReadFileBytes(file);
      LayOutLauncher(Local.File(L"PlayHarbor"));
      return true;
    };
    launcher.LanguageCode = [] { return std::wstring(L"en"); };
    return launcher;
  }

  // Runs the menu item's handler; every 100 ms act() sees the loader window
  // (null once it is gone) and the time since the start. Ends the window
  // after 20 s.
  void Click(const TPartnerLauncher& launcher,
             const std::function<void(TPHLoaderProgressForm*, DWORD)>& act) {
    vcl::TComponentPtr<vcl::TTimer> timer(new vcl::TTimer(nullptr));
    timer->SetInterval(100);
    const DWORD start = GetTickCount();
    timer->SetOnTimer([&](::TObject*) {
      HWND window = FindWindowW(L"TPHLoaderProgressForm", nullptr);
      auto* form = window ? dynamic_cast<TPHLoaderProgressForm*>(
                                vcl::TWinControl::FindControl(window))
                          : nullptr;
      const DWORD elapsed = GetTickCount() - start;
      if (form && elapsed > 20000) {
        ADD_FAILURE() << "the loader window stayed open";
        form->SetModalResult(vcl::mrAbort);
        return;
      }
      act(form, elapsed);
    });
    PHMenuItemClick(launcher);
    timer->SetEnabled(false);
  }

  void TearDown() override {
    for (int i = 0; i < 300 && PartnerDownloadRunning(); ++i) Sleep(50);
    SetPartnerInstallerReady(false);
    PartnerDownloadTest::TearDown();
  }

  chattest::TEnglishTexts English;
  TTempFolder Local, Program;
  std::vector<std::wstring> Opened, Started;
  std::string StartedBytes;
};

TEST_F(PartnerLoaderTest, DownloadsStartsTheInstallerAndOpensTheCatalogue) {
  std::vector<std::wstring> captions;
  bool pictured = false;
  // The body arrives in pieces over 2 s while the window's timer ticks: the
  // installer's path is empty until the whole file is there.
  int partial = 0;
  Click(Launcher(Url(L"/installer?size=300000&ms=2000&trickle=2000")),
        [&](TPHLoaderProgressForm* form, DWORD) {
          const std::string onDisk =
              testsupport::ReadFileBytes(Program.File(L"PlayHarborSetup.exe"));
          if (!onDisk.empty() && onDisk != Pattern(300000)) ++partial;
          if (!form || form->isRun) return;
          const std::wstring caption = form->lProgress->Caption();
          if (captions.empty() || captions.back() != caption) captions.push_back(caption);
          if (!pictured && caption.find(L"...") != std::wstring::npos) {
            pictured = true;
            EXPECT_EQ(form->Caption(), L"Game launcher");
            EXPECT_TRUE(form->bControl->Visible());
            EXPECT_LE(form->lProgress->Left() + form->lProgress->Width(), form->ClientWidth());
            EXPECT_NEAR(form->bControl->Left() * 2 + form->bControl->Width(), form->ClientWidth(),
                        1);
            testsupport::SavePng(testsupport::ShootWindow(form->Handle(), true),
                                 std::wstring(VEL_BINARY_DIR) + L"\\PartnerLoader.png");
          }
        });
  EXPECT_TRUE(pictured);
  EXPECT_EQ(partial, 0) << "a part of the installer lay under its name";
  ASSERT_GE(captions.size(), 4u);
  EXPECT_EQ(captions[0], L"Preparing to start the game launcher");
  EXPECT_EQ(captions[1], captions[0] + L".");
  EXPECT_EQ(captions[3], captions[0] + L"...");
  EXPECT_EQ(Started, std::vector<std::wstring>{L"-silentinstall ext=en"});
  EXPECT_TRUE(StartedBytes == Pattern(300000));
  EXPECT_EQ(Opened, std::vector<std::wstring>{L"kestrelplay://catalog/0"});
}

TEST_F(PartnerLoaderTest, InstalledLauncherOpensTheCatalogueWithoutAWindow) {
  LayOutLauncher(Local.File(L"PortGames"));
  bool shown = false;
  Click(Launcher(Url(L"/installer")), [&](TPHLoaderProgressForm* form, DWORD) {
    if (form) shown = true;
  });
  EXPECT_FALSE(shown);
  EXPECT_EQ(Opened, std::vector<std::wstring>{L"kestrelplay://catalog/0"});
  EXPECT_TRUE(Started.empty());
}

TEST_F(PartnerLoaderTest, InstallerOnDiskStartsAtTheFirstTickWithoutADownload) {
  testsupport::WriteFileBytes(Program.File(L"PlayHarborSetup.exe"), Pattern(777));
  const std::string before = Stats();
  Click(Launcher(Url(L"/installer")), [](TPHLoaderProgressForm*, DWORD) {});
  EXPECT_EQ(Stats(), before);
  EXPECT_EQ(Started.size(), 1u);
  EXPECT_TRUE(StartedBytes == Pattern(777));
  EXPECT_EQ(Opened.size(), 1u);
}

TEST_F(PartnerLoaderTest, FailedDownloadKeepsWaitingUntilCancelled) {
  bool cancelled = false;
  Click(Launcher(Url(L"/status?code=404")), [&](TPHLoaderProgressForm* form, DWORD elapsed) {
    if (!form || cancelled || elapsed < 2500) return;
    EXPECT_FALSE(form->isRun);
    EXPECT_FALSE(PartnerDownloadRunning());
    cancelled = true;
    SendMessageW(form->bControl->Handle(), BM_CLICK, 0, 0);
  });
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(Started.empty());
  EXPECT_TRUE(Opened.empty());
  EXPECT_TRUE(FilesIn(Program.Path()).empty());
}

// The installer over TLS through the system's proxy setting: the proxy
// tunnels to the site, whose certificate the prefix trusts. A site whose
// certificate nobody issued, reached the same way, leaves no installer and
// the window waiting.
TEST_F(PartnerLoaderTest, InstallerArrivesOverTlsThroughTheProxy) {
  const testsupport::TPythonServer& site = TlsSites().TrustedForTheLoader;
  const testsupport::TPythonServer& selfSigned = TlsSites().SelfSigned;
  testsupport::TPythonServer proxy(L"http_proxy_server.py");
  TProxySetting setting(proxy.Port());
  const auto url = [](const testsupport::TPythonServer& server) {
    return TTlsSites::Url(server, 300000);
  };
  const auto tunnelled = [&](const testsupport::TPythonServer& server) {
    const std::string log = testsupport::ReadFileBytes(proxy.Folder().File(L"proxy.log"));
    return log.find("CONNECT 127.0.0.1:" + std::to_string(server.Port()) + " ") !=
           std::string::npos;
  };

  bool cancelled = false;
  Click(Launcher(url(selfSigned)), [&](TPHLoaderProgressForm* form, DWORD elapsed) {
    if (!form || cancelled || elapsed < 2500) return;
    EXPECT_FALSE(form->isRun);
    EXPECT_FALSE(PartnerDownloadRunning());
    cancelled = true;
    SendMessageW(form->bControl->Handle(), BM_CLICK, 0, 0);
  });
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(tunnelled(selfSigned));
  EXPECT_TRUE(Started.empty());
  EXPECT_TRUE(Opened.empty());
  EXPECT_TRUE(FilesIn(Program.Path()).empty());

  Click(Launcher(url(site)), [](TPHLoaderProgressForm*, DWORD) {});
  EXPECT_TRUE(tunnelled(site));
  EXPECT_EQ(Started, std::vector<std::wstring>{L"-silentinstall ext=en"});
  EXPECT_TRUE(StartedBytes == Pattern(300000));
  EXPECT_EQ(Opened, std::vector<std::wstring>{L"kestrelplay://catalog/0"});
}

// The product's own pieces: the shell starts the downloaded installer,
// the detection looks in the user's local application data folder, and the
// catalogue opens through the URL scheme's handler (registered under
// HKCR, the classes wine reads). This test program is the stand-in for
// both.
TEST_F(PartnerLoaderTest, ProductLauncherRunsTheInstallerAndTheCatalogueHandler) {
  const std::wstring launcherFolder = GetKnownPath(kpkLocalAppData) + L"\\PlayHarbor";
  ASSERT_FALSE(DetectPlayHarborInstall()) << "a launcher is installed in the test prefix";
  HKEY scheme = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"kestrelplay\\shell\\open\\command", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &scheme, nullptr),
            ERROR_SUCCESS);
  const std::wstring command = L"\"" + ProgramPath() + L"\" -catalogue \"%1\"";
  RegSetValueExW(scheme, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(scheme);
  HKEY root = nullptr;
  RegOpenKeyExW(HKEY_CLASSES_ROOT, L"kestrelplay", 0, KEY_WRITE, &root);
  RegSetValueExW(root, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""),
                 sizeof(wchar_t));
  RegCloseKey(root);
  DeleteFileW(StandInTrace().c_str());

  // The installer beside the test program, where the libraries it loads are.
  TPartnerLauncher launcher = ProductPartnerLauncher();
  launcher.InstallerPath = ExtractFolderPart(ProgramPath()) + L"PartnerSetupStandIn.exe";
  launcher.InstallerUrl =
      Url(L"/program?path=") + Utf8ToText(testsupport::UnixPath(ProgramPath()));
  Click(launcher, [](TPHLoaderProgressForm*, DWORD) {});
  // The catalogue handler runs on its own; wait for its note.
  std::string trace;
  for (int i = 0; i < 200; ++i) {
    trace = testsupport::ReadFileBytes(StandInTrace());
    if (trace.find("-catalogue") != std::string::npos) break;
    Sleep(50);
  }
  EXPECT_TRUE(DetectPlayHarborInstall());
  EXPECT_NE(trace.find("-silentinstall ext=en"), std::string::npos) << trace;
  EXPECT_NE(trace.find("-catalogue \"kestrelplay://catalog/0"), std::string::npos) << trace;

  RegDeleteTreeW(HKEY_CLASSES_ROOT, L"kestrelplay");
  DeleteFileW(launcher.InstallerPath.c_str());
  DeleteFileW(StandInTrace().c_str());
  DeleteFileW((launcherFolder + L"\\PlayHarbor.exe").c_str());
  DeleteFileW((launcherFolder + L"\\PlayHarbor.ini").c_str());
  RemoveDirectoryW(launcherFolder.c_str());
}

}  // namespace
