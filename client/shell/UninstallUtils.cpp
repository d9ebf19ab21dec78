/*
 * Removes the installed program for the current user after a confirmation. RunUninstall drives the
 * sequence: it checks the program folder, asks the user, closes a running client, then deletes the
 * data folder, shortcuts, registry entries and finally the program folder. The same protection
 * check guards both folder deletions, so that a wrong path does not wipe a drive or a system
 * folder. A module flag, raised just before the last deletion, tells other code that the program
 * folder is going away.
 */
#include "client/shell/UninstallUtils.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/FolderRemoval.h"
#include "common/FolderUtil.h"
#include "common/HandleUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/ProductNames.h"
#include "common/RegistryUtil.h"
#include "common/TextUtil.h"

namespace {

bool GRemoved = false;

const wchar_t UninstallTag[] = L"uninstall:";

// Finds the client by window class and first asks it to quit, ending its process only if the
// window outlives the wait. Each failed step is logged and returns, and the uninstall carries on
// regardless.
void CloseRunningClient(const std::wstring& windowClass) {
  HWND window = FindWindowW(windowClass.c_str(), nullptr);
  if (!window) return;
  GlobalDebug().Message(L"Close the running app", UninstallTag);
  PostMessageW(window, WM_QUIT, 0, 0);
  // Polls up to 100 times at 100 ms, about ten seconds in all, and leaves early once the window is
  // gone.
  for (int i = 0; i < 100 && window; ++i) {
    Sleep(100);
    window = FindWindowW(windowClass.c_str(), nullptr);
  }
  if (!window) {
    GlobalDebug().Message(L"App closed", UninstallTag);
    return;
  }
  GlobalDebug().Message(L"WM_QUIT did not work", UninstallTag);
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  if (processId == 0) {
    GlobalDebug().Message(L"GetWindowThreadProcessId returned 0", UninstallTag);
    return;
  }
  THandleOwner process(OpenProcess(PROCESS_TERMINATE, FALSE, processId));
  if (!process) {
    GlobalDebug().Message(L"OpenProcess returned 0", UninstallTag);
    return;
  }
  TerminateProcess(process.get(), 0);
  process.reset();
  GlobalDebug().Message(L"TerminateProcess", UninstallTag);
}

std::wstring Bare(const std::wstring& folder) { return ExcludeTrailingSlash(folder); }

// A failed lookup yields an empty string, which the caller skips when comparing.
std::wstring CsidlFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, path))) return std::wstring();
  return path;
}

}  // namespace

bool IsUninstallRequested() { return IsSwitchPresent(L"-uninstall"); }

// Turns true just before the deletion starts, so it does not tell whether the deletion succeeded.
// Nothing here resets it.
bool ProgramFolderRemoved() { return GRemoved; }

// Returns true for a folder that must not be deleted. An empty path counts as protected, so a
// failed lookup of the folder cannot lead to a deletion. Only an exact match with a known folder
// is refused, ignoring case and a trailing slash: Program Files itself is protected, a product
// folder inside it is not.
bool IsProtectedProgramFolder(const std::wstring& folder) {
  const std::wstring bare = Bare(folder);
  // The length test catches a bare drive such as "C:", and the slash is put back because
  // PathIsRootW expects "C:\" for a drive root.
  if (bare.empty() || bare.size() <= 2 || PathIsRootW(IncludeTrailingSlash(bare).c_str()))
    return true;
  std::vector<std::wstring> known;
  // Walks the kinds by number, so a new kind is covered only if its value lies between these two.
  for (uint8_t kind = kpkSystemDrive; kind <= kpkQuickLaunch; ++kind)
    known.push_back(GetKnownPath(kind));
  for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_SYSTEM, CSIDL_WINDOWS,
                    CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_COMMON_DOCUMENTS, CSIDL_APPDATA,
                    CSIDL_LOCAL_APPDATA, CSIDL_PROFILE, CSIDL_STARTMENU, CSIDL_MYMUSIC})
    known.push_back(CsidlFolder(csidl));
  for (const std::wstring& path : known)
    if (!path.empty() && CompareTextIgnoreCase(Bare(path), bare) == 0) return true;
  return false;
}

int ShowInformationBox(const std::wstring& text) {
  return ShowClientMessageBox(text, std::wstring(), MB_ICONINFORMATION);
}

int ShowQuestionBox(const std::wstring& text) {
  return ShowClientMessageBox(text, std::wstring(), MB_ICONQUESTION | MB_YESNO);
}

int ShowWarningBox(const std::wstring& text) {
  return ShowClientMessageBox(text, std::wstring(), MB_ICONWARNING);
}

void RunUninstall() {
  TAppSettings* settings = AppSettings();
  if (!settings) return;
  const std::wstring programFolder = GetExeFolder();
  // Checked before the question and before anything is touched, so a refusal leaves the
  // installation complete.
  if (IsProtectedProgramFolder(programFolder)) {
    GlobalDebug().Error(L"Refused: the program folder " + programFolder +
                            L" is a drive root or a system folder",
                        UninstallTag);
    ShowWarningBox(L"Uninstall refused: the program folder " + Bare(programFolder) +
                   L" is a drive root or a system folder. Remove the program's files by hand.");
    return;
  }
  const std::wstring question =
      ReplaceAll(ClientText(ctConfirmUninstall), L"%s", settings->ProductTitle, false);
  // Any answer but Yes, including a box that could not be shown, ends here with nothing changed.
  if (MessageBoxW(nullptr, question.c_str(), ClientText(ctUninstallApplication).c_str(),
                  MB_ICONQUESTION | MB_YESNO | MB_TOPMOST) != IDYES)
    return;
  // The client is closed before the deletions because a running one could hold its files open or
  // write them again.
  CloseRunningClient(settings->GetWindowClassName());
  const std::wstring data = GetDataFolder();
  GlobalDebug().Message(L"Processing directory: " + Bare(data), L"ClearCache");
  // An empty or protected data folder is left alone without a message to the user, and the
  // remaining steps still run.
  if (!data.empty() && !IsProtectedProgramFolder(data)) DeleteFolderTree(Bare(data), {}, true);
  GlobalDebug().Message(L"Completed.", L"ClearCache");
  // The client's own names and the ones the setup gives its shortcuts and
  // uninstall entry: both are the product's.
  for (uint8_t kind : {kpkDesktop, kpkPrograms}) {
    const std::wstring folder = GetKnownPath(kind);
    if (folder.empty()) continue;
    for (const std::wstring& title : {settings->ProductTitle2,
                                      std::wstring(VEL_SETUP_SHORTCUT_TITLE)}) {
      const std::wstring link = IncludeTrailingSlash(folder) + title + L".lnk";
      // The existence test makes a missing shortcut a normal case, for example when the setup
      // created none under one of the two titles.
      if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) DeleteFileForced(link);
    }
  }
  TUnicodeRegistry registry;
  // Only the current user's uninstall entries are looked up; entries under the machine-wide root
  // are not touched.
  registry.SetRootKey(HKEY_CURRENT_USER);
  for (const std::wstring& name : {settings->ShortName,
                                   std::wstring(VEL_SETUP_UNINSTALL_KEY_NAME)}) {
    const std::wstring entry =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name;
    if (registry.KeyExistsForRead(entry)) registry.DeleteKeyTree(entry);
  }
  // From here on nothing may be written into the program folder.
  GRemoved = true;
  // The program folder goes last, after the steps that still depend on settings and known paths.
  DeleteFolderTree(Bare(programFolder), {}, true);
}
