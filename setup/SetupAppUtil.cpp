/*
 * Decides at start-up between launching an installed client and running the installer, and carries
 * out either. RunSetup opens a session that publishes the settings and the ini file through
 * file-level pointers, which the rest of the code reads and which hold only while the session
 * lives. A complete, current client leads to launcher mode. Otherwise installer mode unpacks its
 * libraries from the program's resources into a temporary folder, binds them, runs the wizard's
 * message loop and then takes everything down again. Files are written under a side name first and
 * renamed when whole.
 */
#include "setup/SetupAppUtil.h"

#include <exception>

#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/FolderRemoval.h"
#include "common/FolderUtil.h"
#include "common/HandleUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/ShellUtil.h"
#include "common/Streams.h"
#include "common/TextUtil.h"
#include "common/ZLibWinUtil.h"
#include "common/si18n.h"
#include "net/CurlAPI.h"
#include "net/TransportUtil.h"
#include "setup/GameRoomDebugUtil.h"
#include "setup/SevenZipApi.h"
#include "setup/Skin.h"
#include "setup/ui/PixwellAPI.h"
#include "setup/ui/SetupTexts.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/simage.h"
#include "setup/ui/sskins.h"

namespace {

const wchar_t* const CloseTag = L"CloseRunningClient:";
const wchar_t* const ClientWindowClass = L"TVelClientForm";
constexpr DWORD CloseWaitMs = 5000;
constexpr DWORD TerminateWaitMs = 2000;

// Those of the live TSetupSession, which owns them.
TSetupSettings* Settings = nullptr;
TUnicodeIniFile* Ini = nullptr;
// Ends with a backslash when set, so file names are appended directly. Empty means that no folder
// was prepared, and DeleteInstallerFiles then does nothing.
std::wstring InstallerFolder;
TSetupApp* InstallerApp = nullptr;

// Each name is both the resource name and the file name. The same list drives extraction and
// deletion, so a library added here is handled by both.
const wchar_t* const InstallerFiles[] = {L"bin.7z", L"7zxa.dll", L"Pixwell.dll",
                                         L"libcurl.dll", L"zlib1.dll", L"binFlash.7z"};

int DefaultMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption,
                      UINT style) {
  return MessageBoxText(owner, text, caption, style);
}

int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption,
                   UINT style) {
  // Read at each call, so a hook set later still takes effect; a null hook means the system
  // message box.
  auto show = SetupStartupHooks().MessageBox;
  return (show ? show : DefaultMessageBox)(owner, text, caption, style);
}

TUnicodeIniFile& IniFile() {
  // Turns use outside a session into an exception instead of a null access. The settings getters
  // that read the ini therefore need a live session.
  if (!Ini) throw Exception(L"The setup ini file is not open");
  return *Ini;
}

std::wstring SetupText(TI18NTextId id) { return SI18NText(id); }

// The wait of CloseRunningClient after the close message: until the process
// ends or the time since sentAt is up.
void WaitForClientEnd(HANDLE process, ULONGLONG sentAt) {
  // The clock starts before the close message is sent, so time spent in the send counts: if it
  // took 3000 ms, about 2000 ms of waiting remain. Any result but a timeout, a failed wait
  // included, ends the loop, and the caller checks the state itself.
  while (GetTickCount64() - sentAt < CloseWaitMs)
    if (WaitForSingleObject(process, 50) != WAIT_TIMEOUT) return;
}

// Asks first and forces later: close message, wait, then termination with a second, shorter wait.
// Returns true only when the process handle is signalled, meaning that the process has really
// ended.
bool EndClientProcess(HANDLE process, DWORD processId, HWND window) {
  ULONGLONG sentAt = GetTickCount64();
  DWORD_PTR answer = 0;
  // A hung client must not block the setup: the message gives up after the
  // close time.
  SendMessageTimeoutW(window, Settings ? Settings->GetCloseMessage() : 1044, 0, 0,
                      SMTO_ABORTIFHUNG | SMTO_NORMAL, CloseWaitMs, &answer);
  WaitForClientEnd(process, sentAt);
  // Needed even after the wait above, which reports no result and is skipped altogether when the
  // send used up the whole close time.
  DWORD state = WaitForSingleObject(process, 10);
  if (state == WAIT_OBJECT_0) return true;
  GlobalDebug().Message(L"Trying to terminate PID=" + std::to_wstring(processId) +
                            L" WaitState=" + std::to_wstring(state),
                        CloseTag);
  TerminateApp(processId);
  state = WaitForSingleObject(process, TerminateWaitMs);
  if (state == WAIT_OBJECT_0) return true;
  GlobalDebug().Error(L"Failed to terminate PID=" + std::to_wstring(processId) +
                          L" WaitState=" + std::to_wstring(state),
                      CloseTag);
  return false;
}

void RunLauncherMode() {
  // A client that already runs is brought to the front instead of being started a second time.
  if (ActivateRunningClient()) return;
  if (Settings->LaunchClient()) return;
  ShowLaunchError(L"Не удалось запустить " + Settings->GetProductName() + L".");
}

// The framework of installer mode: the application object, the wizard
// shown as the main form and the message loop until the application ends.
void RunInstallerFramework(const TSetupAppClass& appClass) {
  StartApplication(appClass.Create());
  // The cast is unchecked, so appClass.Create has to make a TSetupApp or a class derived from it.
  InstallerApp = static_cast<TSetupApp*>(Application());
  IApplicationForm* form = appClass.CreateMainForm ? appClass.CreateMainForm() : nullptr;
  if (!form) {
    GlobalDebug().Error(L"No installer wizard");
    return;
  }
  Application()->SetMainForm(form);
  form->SetWindowMode(wmNormal);
  Application()->Run();
}

// Installer mode's steps; each failure leaves for the clean-up.
void RunInstallerSteps(const TSetupAppClass& appClass) {
  SetCurrentThreadName(L"Main");
  if (ActivateRunningClient()) return;  // a client still runs
  // The order matters from here on: the folder must exist before the files are extracted, and the
  // files must be there before the libraries are bound from it.
  if (!PrepareInstallerFilesPath(L"~" + appClass.Name) || !ExtractInstallerFiles()) return;
  if (!BindZLib(InstallerFolder, true)) {
    ShowStartupError(L"zlib1.dll");
    return;
  }
  if (!BindPixwell(InstallerFolder, true)) {
    ShowStartupError(L"Pixwell.dll");
    return;
  }
  const std::wstring sevenZip = InstallerFolder + L"7zxa.dll";
  if (!BindSevenZipApi(sevenZip, false, 0)) {
    ShowStartupError(sevenZip);
    return;
  }
  InitImageFormats();
  if (!FontsLibrary()) CreateFontsLibrary();
  if (!BindCurlApi(InstallerFolder, true)) {
    ShowStartupError(L"libcurl.dll");
    return;
  }
  CurlGlobalInit();  // a failure is logged; the setup goes on
  RunInstallerFramework(appClass);
}

// Frees what the framework made: the application with its forms and skin
// library, the fonts library, the image formats and the HTTP layer's
// process-wide objects.
void FreeInstallerFramework() {
  // An exception while the application is freed is logged and stopped here, so that the steps
  // below and the unbinding of the libraries in RunInstallerMode still run.
  try {
    FreeApplication();
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e);
  }
  InstallerApp = nullptr;
  FreeFontsLibrary();
  FreeImageFormats();
  FreeHttpServiceSingleton();
  FreeProcessCurlShare();
}

void RunInstallerMode(const TSetupAppClass& appClass) {
  // Exceptions end here, so the clean-up below is reached after a failed step, an early return and
  // a normal end alike.
  try {
    RunInstallerSteps(appClass);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e);
  }
  // The clean-up, in reverse order of binding: every library that was
  // loaded from the temporary folder is freed before the folder is deleted
  // (a loaded DLL cannot be deleted, and the folder would stay). Each step
  // finds nothing to do when its part was not made.
  FreeInstallerFramework();
  // Has to precede UnbindCurlApi, because libcurl's global clean-up is code inside the DLL that is
  // about to be released.
  CurlGlobalCleanup();
  UnbindCurlApi();
  UnbindSevenZipApi();
  UnbindPixwell();
  UnbindZLib();
  DeleteInstallerFiles();
  GlobalDebug().Message(L"Finished");
}

}  // namespace

TSetupStartupHooks& SetupStartupHooks() {
  // Made at the first call and shared from then on; callers get a reference, so what they store is
  // seen by later look-ups.
  static TSetupStartupHooks hooks;
  return hooks;
}

TSetupSettings* SetupSettings() { return Settings; }
TUnicodeIniFile* SetupIni() { return Ini; }
TSetupApp* SetupApp() { return InstallerApp; }

// ---- TSetupApp

void TSetupApp::Create() {
  TApplication::Create();
  SetIcon(SkinLibrary()->GetIcon(L"MAINICON"));
  Channel = GetSetupChannel();
  GlobalDebug().Message(L"Setup channel: " + std::to_wstring(Channel));
}

TSkinLibraryClass TSetupApp::SkinLibraryClass() { return MakeBrowserApplicationSkinLibrary; }

void TSetupApp::GetDpiOverride(int32_t& dpi, int32_t, const RECT&) {
  // 0 or a missing entry leaves the dpi as it came in; ForceDPI=144 replaces it with 144.
  const int32_t forced = Ini ? Ini->ReadInteger(L"Scale", L"ForceDPI", 0) : 0;
  if (forced != 0) dpi = forced;
}

// ---- TSetupSettings

TUnicodeStringDynArray TSetupSettings::GetAppFiles() {
  // IsClientInstalled requires every file named here, so adding a name makes an installation
  // without that file count as not installed.
  return {L"7zxa.dll", L"libcurl.dll", L"QuillPatch.dll", L"Pixwell.dll", L"zlib1.dll",
          GetClientExeName()};
}

// Follows the program's own name and folder: C:\A\Setup.exe uses C:\A\Setup.ini, and a renamed
// copy uses a different ini.
std::wstring TSetupSettings::GetSetupIniPath() { return ReplaceExtension(GetExePath(), L".ini"); }

std::wstring TSetupSettings::GetSetupLogPath() { return ReplaceExtension(GetExePath(), L".log"); }

std::wstring TSetupSettings::GetDefaultInstallDir() {
  return IncludeTrailingSlash(GetKnownPath(kpkLocalAppData) + L"\\" + SetupText(1));
}

bool TSetupSettings::LaunchClient() {
  HANDLE process = nullptr;
  uint32_t error =
      ShellExecuteGetProcess(L"open", GetClientExePath(), L"", L"", SW_SHOWNORMAL, process);
  // Closes only the setup's handle to the process; the client itself keeps running.
  THandleOwner owner(process);
  return error == 0;
}

uint32_t TSetupSettings::GetCloseMessage() { return 1044; }
int TSetupSettings::GetShowCommand() { return SW_SHOWNORMAL; }

std::wstring TSetupSettings::GetProductName() { return SetupText(1); }

std::wstring TSetupSettings::GetInstallPath() {
  // A path set during this run wins, then the ini entry, then the default folder. Only the first
  // works without an open ini.
  if (!FInstallPath.empty()) return FInstallPath;
  return IniFile().ReadString(L"Main", L"InstallPath", GetDefaultInstallDir());
}

void TSetupSettings::SetInstallPath(const std::wstring& folder) {
  FInstallPath = folder;
  IniFile().WriteString(L"Main", L"InstallPath", folder);
}

std::wstring TSetupSettings::GetClientExeName() { return L"VelClient.exe"; }

std::wstring TSetupSettings::GetClientExePath() {
  // A hand-edited InstallPath may lack its trailing backslash.
  return IncludeTrailingSlash(GetInstallPath()) + GetClientExeName();
}

std::wstring TSetupSettings::GetClientIniPath() {
  return ReplaceExtension(GetClientExePath(), L".ini");
}

std::wstring TSetupSettings::GetClientLogPath() {
  return ReplaceExtension(GetClientExePath(), L".log");
}

std::wstring TSetupSettings::GetChromeLogPath() {
  return IncludeTrailingSlash(GetInstallPath()) + L"Chrome.log";
}

bool TSetupSettings::IsClientInstalled() {
  std::wstring folder = GetInstallPath();
  if (!FolderExistsTimed(folder)) return false;
  folder = IncludeTrailingSlash(folder);
  // One missing file is enough to answer false, which sends the setup to installer mode. Versions
  // are not looked at here.
  for (const std::wstring& name : GetAppFiles())
    if (!FileExistsTimed(folder + name)) return false;
  return true;
}

bool TSetupSettings::ReadDownloadContent() {
  return IniFile().ReadBool(L"Main", L"DownloadContent", true);
}

void TSetupSettings::WriteDownloadContent(bool value) {
  // The last argument is the default and matches the one in ReadDownloadContent; change the two
  // together.
  IniFile().WriteBoolDef(L"Main", L"DownloadContent", value, true);
}

std::wstring TSetupSettings::GetDownloadPath() {
  // Without an entry of its own the download folder is the install path, and so follows later
  // changes of it.
  return IniFile().ReadString(L"Main", L"DownloadPath", GetInstallPath());
}

void TSetupSettings::SetDownloadPath(const std::wstring& path) {
  IniFile().WriteString(L"Main", L"DownloadPath", path);
}

bool TSetupSettings::ReadDeleteContentArc() {
  return IniFile().ReadBool(L"Main", L"DeleteContentArc", true);
}

void TSetupSettings::WriteDeleteContentArc(bool value) {
  IniFile().WriteBoolDef(L"Main", L"DeleteContentArc", value, true);
}

std::wstring TSetupSettings::GetReportPath() {
  return IniFile().ReadString(L"Main", L"ReportPath", GetKnownPath(kpkDesktop));
}

void TSetupSettings::SetReportPath(const std::wstring& path) {
  IniFile().WriteStringDef(L"Main", L"ReportPath", path, GetKnownPath(kpkDesktop));
}

// ---- start-up

TSetupSession::TSetupSession(TSetupSettingsClass settingsClass)
    : FSettings(settingsClass()) {
  // Published before the rest is built, since the log and ini paths below come from this object.
  Settings = FSettings.get();
  try {
    // A log that already exists is kept; a new one is made only when there is none.
    if (!ClientDebug()) CreateClientDebug(Settings->GetSetupLogPath());
    FIni = std::make_unique<TUnicodeIniFile>(Settings->GetSetupIniPath(),
                                             TIniFileOptions{.Encoding = ieUtf16LE});
    Ini = FIni.get();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the pointer must be cleared here or it
    // would outlive the object.
    Settings = nullptr;  // FSettings frees the object
    throw;
  }
}

TSetupSession::~TSetupSession() {
  FIni.reset();
  Ini = nullptr;
  FSettings.reset();
  Settings = nullptr;
}

void RunSetup(const TSetupAppClass& appClass, TSetupSettingsClass settingsClass) {
  // The texts must be installed before anything asks for one: the default folder and the message
  // captions are built from them.
  InstallSetupTexts();
  TSetupSession session(settingsClass);
  GlobalDebug().Message(L"Starting " + GetExePath());
  // Relies on the session, which has made sure of a log and opened the ini by now.
  ClientDebug()->Verbose = Ini->ReadBool(L"Main", L"DebugMode", false);
  if (!CheckRealOSVersion()) {
    ShowMessageBox(GetForegroundWindow(), SI18NFormat(3, {GetOSVersionText()}), SetupText(0),
                   MB_ICONERROR);
    return;
  }
  if (IsInstalledClientCurrent()) {
    RunLauncherMode();
    return;
  }
  RunInstallerMode(appClass);
}

bool CheckRealOSVersion() {
  TRealWindowsVersion real;
  auto query = SetupStartupHooks().RealWindowsVersion;
  // True means that the version Windows reports to the program differs from the real one. That
  // alone is only logged; the result below depends on the real major version, so 10 passes and 5
  // is refused.
  bool faked = query ? query(real) : GetRealWindowsVersion(real);
  if (faked)
    GlobalDebug().Error(L"FAKED: " + GetOSVersionText() + L" RealOS=(" +
                        std::to_wstring(real.Major) + L"." + std::to_wstring(real.Minor) + L"." +
                        std::to_wstring(real.Build) + L")");
  std::wstring layer = GetEnvVar(L"__COMPAT_LAYER");
  if (!layer.empty()) {
    GlobalDebug().Message(L"Removed __COMPAT_LAYER: " + layer);
    // Child processes inherit the environment, so the layer's value would otherwise reach a client
    // started from here.
    SetEnvironmentVariableW(L"__COMPAT_LAYER", L"");
  }
  return real.Major >= 6;
}

bool GetInstalledClientVersion(uint32_t& major, uint32_t& minor, uint32_t& build,
                               uint32_t& revision) {
  // Zeroed first, so without settings all four numbers come out as 0 along with the false result.
  TFileVersionParts parts{};
  bool ok = Settings && GetFileVersionParts(Settings->GetClientExePath(), parts);
  major = parts[0];
  minor = parts[1];
  build = parts[2];
  revision = parts[3];
  return ok;
}

bool InstalledClientVersionIsCurrent() {
  uint32_t major, minor, build, revision;
  GetInstalledClientVersion(major, minor, build, revision);
  return build >= SetupBuild && revision >= SetupRevision;
}

// More than a query: a complete but outdated client is also closed if it runs, because its files
// are about to be replaced. The result of closing is not used; RunInstallerSteps looks for a
// running client again.
bool IsInstalledClientCurrent() {
  if (!Settings || !Settings->IsClientInstalled()) return false;
  if (InstalledClientVersionIsCurrent()) return true;
  CloseRunningClient();
  return false;
}

HWND FindClientWindow() {
  HWND window = FindWindowW(ClientWindowClass, nullptr);
  return window;
}

// False only when a client was found and could not be ended. True also covers the cases where no
// window, process id or process handle could be had, so it does not prove that a client was
// closed.
bool CloseRunningClient() {
  HWND window = FindClientWindow();
  if (!window) return true;
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  if (processId == 0) {
    GlobalDebug().LastError(L"Get window process id failed. HWND=" +
                                std::to_wstring(reinterpret_cast<uintptr_t>(window)),
                            CloseTag);
    return true;
  }
  // Keeps the setup from closing itself should the window belong to its own process.
  if (processId == GetCurrentProcessId()) return true;
  // SYNCHRONIZE is all that the waits need; the termination goes by process id, not by this
  // handle.
  THandleOwner process(OpenProcess(SYNCHRONIZE, FALSE, processId));
  if (!process) {
    GlobalDebug().LastError(L"OpenProcess failed. PID=" + std::to_wstring(processId), CloseTag);
    return true;
  }
  return EndClientProcess(process.get(), processId, window);
}

void ActivateWindow(HWND window, int showCommand) {
  if (GetForegroundWindow() != window) {
    DWORD timeout = 0;
    SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    // With the lock timeout at 0, Windows lets the window come to the front at once. The setting
    // is system-wide, so the old value is read before and put back after the switch.
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, SPIF_SENDCHANGE);
    BringWindowToTop(window);
    SetForegroundWindow(window);
    // For this action the value itself travels in the pointer argument, hence the cast rather than
    // an address.
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                          reinterpret_cast<void*>(static_cast<uintptr_t>(timeout)),
                          SPIF_SENDCHANGE);
  }
  // Also a minimised or hidden window that already is the foreground
  // window is restored or shown.
  if (IsIconic(window))
    ShowWindow(window, SW_RESTORE);
  else if (!IsWindowVisible(window))
    ShowWindow(window, showCommand);
  SetActiveWindow(window);
  SetFocus(window);
}

bool ActivateRunningClient() {
  HWND window = FindClientWindow();
  if (!window) return false;
  ActivateWindow(window, Settings ? Settings->GetShowCommand() : SW_SHOWNORMAL);
  return true;
}

void ShowLaunchError(const std::wstring& text) {
  // Launcher mode has no skinned framework: a system message box with the
  // dialog's caption, text and an error icon.
  ShowMessageBox(GetForegroundWindow(), text, SetupText(0) + L" - Ошибка",
                 MB_OK | MB_ICONERROR);
}

uint8_t SetupChannelFromFileName(const std::wstring& fileName) {
  std::wstring name = LowerCaseText(fileName);
  // The first match wins and case is ignored: "Setup_Beta.exe" gives 1, while "live_beta.exe"
  // gives 0. A name with none of the words gives 0 too.
  if (name.find(L"live") != std::wstring::npos) return 0;
  if (name.find(L"beta") != std::wstring::npos) return 1;
  if (name.find(L"alpha") != std::wstring::npos) return 2;
  return 0;
}

uint8_t GetSetupChannel() {
  return SetupChannelFromFileName(ExtractFileNamePart(CommandLineParam(0)));
}

// ---- installer files

bool PrepareInstallerFilesPath(const std::wstring& folderName) {
  const std::wstring base = IncludeTrailingSlash(GetKnownPath(kpkTemp)) + folderName;
  std::wstring path = base;
  // A folder that already exists is not reused, as it may belong to another running setup or be
  // left from an earlier one. For "~Setup" the next tries are "~Setup~2", "~Setup~3" and so on up
  // to 9999.
  bool made = !FolderExistsTimed(base) && ForceFolder(base);
  for (int n = 2; !made && n <= 9999; ++n) {
    std::wstring candidate = base + L"~" + std::to_wstring(n);
    if (FolderExistsTimed(candidate)) continue;
    if (ForceFolder(candidate)) {
      path = candidate;
      made = true;
    }
  }
  path = IncludeTrailingSlash(path);
  if (!made || !FolderExistsTimed(path)) {
    GlobalDebug().Error(L"Installer files path creation FAILED: " + path);
    // Clearing the path tells the later clean-up that there is nothing to delete.
    InstallerFolder.clear();
    return false;
  }
  InstallerFolder = path;
  GlobalDebug().Message(L"Installer files path: " + path);
  return true;
}

std::wstring InstallerFilesPath() { return InstallerFolder; }

std::wstring SideFilePath(const std::wstring& path) { return path + L".part"; }

// Leaves the data under the side name only. The caller must finish with PutSideFileInPlace, or the
// real name never appears. Folder must end with a backslash.
bool ExtractResourceFileAside(const std::wstring& resourceName, const std::wstring& folder) {
  const std::wstring target = folder + resourceName;
  const std::wstring part = SideFilePath(target);
  try {
    HMODULE module = GetModuleHandleW(nullptr);
    if (!FindResourceW(module, resourceName.c_str(), MAKEINTRESOURCEW(10))) {
      GlobalDebug().Error(L"ExtractFile failed: " + resourceName + L"; resource opening error");
      return false;
    }
    TResourceStream resource(module, resourceName.c_str(), MAKEINTRESOURCEW(10));
    auto file = OpenFileStream(part, fomCreate);
    if (!file) {
      GlobalDebug().Error(L"ExtractFile failed: " + target + L"; file creation error");
      return false;
    }
    try {
      file->WriteBuffer(resource.Memory(), resource.Size());
    } catch (...) {
      // The stream is closed first, because the open file could block its own deletion. The
      // exception then goes on to the outer handler, which logs it and returns false.
      file.reset();
      DeleteFileW(part.c_str());
      throw;
    }
    return true;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"ExtractFile failed: " + target);
    return false;
  }
}

bool PutSideFileInPlace(const std::wstring& path) {
  const std::wstring part = SideFilePath(path);
  if (SwapInFile(part, path)) return true;
  // Logged before the deletion, which could overwrite the system's last error code.
  GlobalDebug().LastError(L"ExtractFile failed: " + path + L"; file replacing error");
  DeleteFileW(part.c_str());
  return false;
}

bool ExtractResourceFile(const std::wstring& resourceName, const std::wstring& folder) {
  // Written whole under a side name, then renamed into place: a setup
  // ended during the write leaves no cut file under the real name, where
  // the launcher's check would take it for an installed one.
  return ExtractResourceFileAside(resourceName, folder) &&
         PutSideFileInPlace(folder + resourceName);
}

bool ExtractInstallerFiles() {
  // Stops at the first failure; files already written are removed by DeleteInstallerFiles when
  // installer mode cleans up.
  for (const wchar_t* name : InstallerFiles)
    if (!ExtractResourceFile(name, InstallerFolder)) return false;
  GlobalDebug().Message(L"Extract installer files: OK");
  return true;
}

uint32_t InstallPauseMs() {
  // Worked out once per process, so later changes of the variable have no effect.
  static const uint32_t pause = [] {
    wchar_t value[8] = {};
    const DWORD length = GetEnvironmentVariableW(L"VEL_SETUP_STEP_PAUSE_MS", value, 8);
    // Also catches values too long for the buffer, for which Windows returns the size needed
    // instead of the length copied.
    if (length == 0 || length > 4) return 0u;
    uint32_t ms = 0;
    for (DWORD i = 0; i < length; ++i) {
      if (value[i] < L'0' || value[i] > L'9') return 0u;
      // Builds the number digit by digit: "250" goes 2, 25, 250. Four digits cannot overflow, and
      // a result above 5000, such as "6000", counts as no pause.
      ms = ms * 10 + static_cast<uint32_t>(value[i] - L'0');
    }
    return ms <= 5000 ? ms : 0u;
  }();
  return pause;
}

bool ExtractAppFiles(const std::wstring& folder, const TUnicodeStringDynArray& names,
                     const std::wstring& keptAside) {
  for (const std::wstring& name : names) {
    if (const uint32_t pause = InstallPauseMs()) Sleep(pause);
    // The file named by keptAside stays under its side name, so the real name is not touched yet
    // and the caller has to put it in place later. An empty keptAside puts every file in place at
    // once.
    const bool aside = !keptAside.empty() && CompareFileNames(name, keptAside) == 0;
    if (!(aside ? ExtractResourceFileAside(name, folder) : ExtractResourceFile(name, folder)))
      return false;
  }
  GlobalDebug().Message(L"Extract app files: OK");
  return true;
}

void DeleteInstallerFiles() {
  if (InstallerFolder.empty()) return;
  // Works only after the libraries are unbound, since Windows does not delete a loaded DLL.
  for (const wchar_t* name : InstallerFiles) DeleteFileForced(InstallerFolder + name);
  DeleteFolderTree(ExcludeTrailingSlash(InstallerFolder), {}, false);
  // Makes a second call do nothing.
  InstallerFolder.clear();
}

void ShowStartupError(const std::wstring& componentName) {
  ShowMessageBox(GetActiveWindow(), SI18NFormat(4, {componentName}), SetupText(0),
                 MB_ICONERROR);
}
