// The end-to-end fixtures: the real VelClient.exe from a clean program
// folder, as the setup would leave it, against the local game site
// (tests/e2e/game_site.py), and the window, clipboard and file helpers the
// tests drive it with. Each test program of this folder includes it; the
// programs share the client instance and the display (their lock).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/tools/ChatLog.h"
#include "common/DateTimeConvert.h"
#include "common/FolderUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/ShellUtil.h"
#include "common/SysInfoUtil.h"
#include "common/TextConvert.h"
#include "common/ZLibWinUtil.h"
#include "tests/shell/ClientProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TrustedRoot.h"
#include "tests/support/UnixShell.h"
#include "tests/support/WindowShot.h"

namespace e2etest {

// The engine stand-in answers the client's own URL requests (content lists
// and files are fetched through the engine). Off: the stand-in refuses them.
inline constexpr bool EngineUrlRequests = true;
// VelClient.exe opens its main window (TVelClientForm) with the game page in
// its tab, the page bridge and the protocol hand-over to the main tab. Off:
// the client ends after the update phase ("No main window in this build").
inline constexpr bool MainWindowWithTabs = true;

inline constexpr char NewBuildMarker[] = "VEL-SITE-BUILD-14";

using shelltest::TClientProcess;

// An ASCII text (a port, a Unix path of the build) as wide text.
inline std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The processes whose program lies in the folder (engine children included).
inline std::vector<DWORD> ProcessesIn(const std::wstring& folder) {
  std::vector<DWORD> ids;
  for (const TDiagProcessInfo& process : GetDiagProcessList(false, false))
    if (process.ImagePath.size() > folder.size() &&
        _wcsnicmp(process.ImagePath.c_str(), (folder + L"\\").c_str(), folder.size() + 1) == 0)
      ids.push_back(process.ProcessId);
  return ids;
}

// The Linux processes (Chromium and its helpers) of the engine stand-in of
// the given client processes, one pid per line.
inline std::string ChromiumOf(const std::set<DWORD>& clients) {
  std::string pids;
  for (DWORD client : clients) pids += testsupport::ChromiumProcessesOf(client);
  return pids;
}

struct TFoundWindow {
  std::set<DWORD> Processes;
  const wchar_t* ClassName;  // null: any visible window
  HWND Window = nullptr;
};

inline BOOL CALLBACK FindWindowOf(HWND window, LPARAM parameter) {
  auto* found = reinterpret_cast<TFoundWindow*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (!found->Processes.count(owner) || !IsWindowVisible(window)) return TRUE;
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (found->ClassName && std::wstring(name) != found->ClassName) return TRUE;
  found->Window = window;
  return FALSE;
}

inline HWND VisibleWindowOf(const std::vector<DWORD>& processes, const wchar_t* className) {
  TFoundWindow found{{processes.begin(), processes.end()}, className};
  EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&found));
  return found.Window;
}

inline BOOL CALLBACK FindChildOfClass(HWND window, LPARAM parameter) {
  auto* found = reinterpret_cast<std::pair<const wchar_t*, HWND>*>(parameter);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (std::wstring(name) != found->first || !IsWindowVisible(window)) return TRUE;
  found->second = window;
  return FALSE;
}

// A visible child window of that class (at any depth).
inline HWND VisibleChildOf(HWND parent, const wchar_t* className) {
  std::pair<const wchar_t*, HWND> found{className, nullptr};
  EnumChildWindows(parent, FindChildOfClass, reinterpret_cast<LPARAM>(&found));
  return found.second;
}

inline BOOL CALLBACK FindChildWithClassPart(HWND window, LPARAM parameter) {
  auto* found = reinterpret_cast<std::pair<const wchar_t*, HWND>*>(parameter);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (std::wstring(name).find(found->first) == std::wstring::npos || !IsWindowVisible(window))
    return TRUE;
  found->second = window;
  return FALSE;
}

inline BOOL CALLBACK CollectChildOfClass(HWND window, LPARAM parameter) {
  auto* found = reinterpret_cast<std::pair<const wchar_t*, std::vector<HWND>>*>(parameter);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (std::wstring(name) == found->first && IsWindowVisible(window)) found->second.push_back(window);
  return TRUE;
}

// The visible child windows of that class, from the top of the parent down.
inline std::vector<HWND> VisibleChildrenOf(HWND parent, const wchar_t* className) {
  std::pair<const wchar_t*, std::vector<HWND>> found{className, {}};
  EnumChildWindows(parent, CollectChildOfClass, reinterpret_cast<LPARAM>(&found));
  const auto top = [](HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return r.top;
  };
  std::stable_sort(found.second.begin(), found.second.end(),
                   [&](HWND a, HWND b) { return top(a) < top(b); });
  return found.second;
}

// Every descendant window (shown or not), in the order the system lists
// them; ChildrenOf: those of that class.
inline std::vector<HWND> AllChildrenOf(HWND parent) {
  std::vector<HWND> all;
  EnumChildWindows(
      parent,
      [](HWND window, LPARAM parameter) WINAPI -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}
inline std::vector<HWND> ChildrenOf(HWND parent, const wchar_t* className) {
  std::vector<HWND> found;
  for (HWND child : AllChildrenOf(parent)) {
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    if (std::wstring(name) == className) found.push_back(child);
  }
  return found;
}

// The panel of the main window's tool buttons: the panel that fills the
// top panel (a panel of about 33 pixels at the main window's top).
inline HWND ToolButtonsPanel(HWND main) {
  for (HWND panel : ChildrenOf(main, L"TPanel")) {
    HWND top = GetParent(panel);
    RECT r;
    GetClientRect(panel, &r);
    wchar_t parentClass[64] = {};
    GetClassNameW(top, parentClass, 64);
    POINT origin{0, 0};
    MapWindowPoints(panel, main, &origin, 1);
    if (GetParent(top) == main && std::wstring(parentClass) == L"TPanel" && r.bottom >= 25 &&
        r.bottom <= 40 && origin.y <= 2)
      return panel;
  }
  return nullptr;
}

inline std::wstring WindowText(HWND window) {
  wchar_t text[256] = {};
  SendMessageW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
  return text;
}

// A visible child window whose class name holds the part.
inline HWND VisibleChildWithClassPart(HWND parent, const wchar_t* part) {
  std::pair<const wchar_t*, HWND> found{part, nullptr};
  EnumChildWindows(parent, FindChildWithClassPart, reinterpret_cast<LPARAM>(&found));
  return found.second;
}

// A key pressed and released as the window receives it (posted, so that
// no foreground is needed), with the scan code the keyboard would give.
inline void PostKey(HWND window, WORD key) {
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
  PostMessageW(window, WM_KEYDOWN, key, scan | 1);
  PostMessageW(window, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001) | scan);
}

// Keys as the keyboard gives them (to the foreground window).
inline void PressKeys(std::initializer_list<WORD> keys) {
  std::vector<INPUT> inputs;
  for (WORD key : keys) {
    INPUT down{};
    down.type = INPUT_KEYBOARD;
    down.ki.wVk = key;
    inputs.push_back(down);
  }
  for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
    INPUT up{};
    up.type = INPUT_KEYBOARD;
    up.ki.wVk = *key;
    up.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(up);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

inline std::wstring ClipboardText() {
  std::wstring text;
  for (int i = 0; i < 50 && !OpenClipboard(nullptr); ++i) Sleep(100);
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) text = chars;
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

inline bool SetClipboardText(const std::wstring& text) {
  bool opened = false;
  for (int i = 0; i < 50 && !(opened = OpenClipboard(nullptr)); ++i) Sleep(100);
  if (!opened) return false;
  EmptyClipboard();
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, bytes);
  bool put = false;
  if (data) {
    memcpy(GlobalLock(data), text.c_str(), bytes);
    GlobalUnlock(data);
    put = SetClipboardData(CF_UNICODETEXT, data) != nullptr;
    if (!put) GlobalFree(data);
  }
  CloseClipboard();
  return put;
}

// Where the client keeps the game's cookies between its runs.
const wchar_t CookiesKey[] = L"Software\\Quarrystone\\Proj4\\Cookies";

inline std::wstring StoredCookieValue(const wchar_t* name) {
  wchar_t value[256] = {};
  DWORD size = sizeof value;
  const std::wstring key = std::wstring(CookiesKey) + L"\\" + name;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Value", RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS)
    return std::wstring();
  return value;
}

inline std::string IniValue(const std::string& ini, const std::string& key) {
  const size_t at = ini.find("\n" + key + "=");
  if (at == std::string::npos) return std::string();
  const size_t start = at + key.size() + 2;
  return ini.substr(start, ini.find_first_of("\r\n", start) - start);
}

// The names of the files in the folder that match the mask.
inline std::vector<std::wstring> FilesIn(const std::wstring& folder, const std::wstring& mask) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + mask).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

inline std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
  const size_t at = trimmed.rfind('\n');
  return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

// Near rgb(0, 160, 80), the game page's block.
inline bool IsBlockGreen(uint32_t pixel) {
  const int r = static_cast<int>(pixel >> 16 & 0xFF), g = static_cast<int>(pixel >> 8 & 0xFF),
            b = static_cast<int>(pixel & 0xFF);
  return r <= 16 && g >= 144 && g <= 176 && b >= 64 && b <= 96;
}

inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class VelClientSiteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!ZLibBound()) BindZLib(GetExeFolder(), true);
  }

  // The site with the newer build of this client (or without one).
  void StartSite(bool withNewBuild = true) {
    std::vector<std::wstring> args = {L"--max-seconds", L"900"};
    if (withNewBuild) {
      args.push_back(L"--client-exe");
      args.push_back(Widen(testsupport::UnixPath(GetExeFolder() + L"VelClient.exe")));
    }
    SiteRoot.reset();
    Site = std::make_unique<testsupport::TPythonServer>(L"..\\e2e\\game_site.py", args);
    Port = std::to_string(Site->Port());
    // The machine trusts the site's certificate, as a player's trusts the
    // game site's.
    SiteRoot = std::make_unique<testsupport::TTrustedRoot>(Site->Folder().File(L"site-cert.pem"));
  }

  // The program folder as the setup leaves it, with a settings file that
  // points at the site and holds a few values of the player's own (and the
  // extra [Main] lines given).
  void PrepareFolder(const std::string& extraMain = std::string()) {
    for (const wchar_t* name : {L"VelClient.exe", L"zlib1.dll", L"libcurl.dll", L"QuillPatch.dll", L"bass.dll"})
      ASSERT_TRUE(CopyFileW((GetExeFolder() + name).c_str(), Folder.File(name).c_str(), FALSE))
          << testsupport::UnixPath(GetExeFolder() + name);
    const std::wstring engine = Folder.File(L"Chrome\\87.4280.2292");
    ASSERT_TRUE(CreateDirectoryW(Folder.File(L"Chrome").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(engine.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW((GetExeFolder() + L"platform\\libcef\\libcef.dll").c_str(),
                          (engine + L"\\libcef.dll").c_str(), FALSE));
    testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"),
                                "[Main]\r\nCurrentDomain=127.0.0.1:" + Port +
                                    "\r\nOperate=1\r\nChatPanelHeights=180;1;300\r\n" + extraMain +
                                    "[Config]\r\nProxy=127.0.0.1:" + Port +
                                    "\r\n[History]\r\nv0=https://127.0.0.1:" + Port +
                                    "/news.php\r\n");
  }

  // Runs the client until its last process has ended (a restarted client
  // included); with a main window, message 1044 closes it first. Saves a
  // picture of the first visible window (the splash) for a person to see.
  void RunToTheEnd(const std::wstring& arguments = std::wstring()) {
    Closed = false;
    TClientProcess first(Folder.File(L"VelClient.exe"), Folder.Path(), arguments);
    Seen.insert(first.Id());
    bool shot = false;
    const DWORD deadline = GetTickCount() + 240000;
    while (GetTickCount() < deadline) {
      const std::vector<DWORD> running = ProcessesIn(Folder.Path());
      Seen.insert(running.begin(), running.end());
      if (!shot) {
        if (HWND window = VisibleWindowOf(running, nullptr)) {
          Sleep(300);
          testsupport::SavePng(testsupport::ShootWindow(window),
                               std::wstring(VEL_BINARY_DIR) + L"\\VelClientSite-splash.png");
          shot = true;
          SplashSeen = true;
        }
      }
      if (WhileRunning) WhileRunning();
      HWND main = Closed ? nullptr : VisibleWindowOf(running, L"TVelClientForm");
      if (main) {
        if (WhileMainWindow) WhileMainWindow(main);
        PostMessageW(main, 1044, 0, 0);
        Closed = true;
      }
      if (running.empty() && first.Wait(0) != 1000) break;
      Sleep(200);
    }
    EXPECT_EQ(first.Wait(1000), 0u) << "the first client ended with its exit code";
    EXPECT_TRUE(ProcessesIn(Folder.Path()).empty()) << "a client was still running after 240 s";
  }

  // What the test does while the client runs (every 200 ms), and once while
  // the main window is up (before message 1044).
  std::function<void()> WhileRunning;
  std::function<void(HWND)> WhileMainWindow;

  // Five seconds after the end nothing of the client is left running.
  void ExpectNothingLeft() {
    Sleep(5000);
    const std::vector<DWORD> left = ProcessesIn(Folder.Path());
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the program folder";
    const std::string chromium = ChromiumOf(Seen);
    EXPECT_TRUE(chromium.empty()) << "Chromium processes left: " << chromium;
  }

  std::string Log() { return testsupport::ReadFileBytes(Folder.File(L"VelClient.log")); }
  // The program filled every hook of its units (the start logs each one
  // it left empty).
  void ExpectEveryHookFilled() {
    const std::string log = Log();
    EXPECT_EQ(log.find("Unset hook: "), std::string::npos) << log;
  }
  // The settings file as UTF-8 text, also when the client saved it as
  // UTF-16 LE.
  // The settings file as UTF-8 (the favourites save it as UTF-16).
  std::string Ini() { return testsupport::ReadTextFileUtf8(Folder.File(L"VelClient.ini")); }
  std::string Requests() {
    return testsupport::ReadFileBytes(Site->Folder().File(L"requests.log"));
  }
  void SetSiteFault(const wchar_t* name, const std::string& pathPrefix) {
    testsupport::WriteFileBytes(Site->Folder().File(name), pathPrefix + "\n");
  }

  // The values of the player's own that no run may lose.
  void ExpectSettingsKept() {
    const std::string ini = Ini();
    EXPECT_EQ(IniValue(ini, "Proxy"), "127.0.0.1:" + Port) << ini;
    EXPECT_EQ(IniValue(ini, "Operate"), "1") << ini;
    EXPECT_EQ(IniValue(ini, "ChatPanelHeights"), "180;1;300") << ini;
    // The URL box's history is written anew at each close: the entry stays
    // in it (a visited page may come before it).
    const size_t history = ini.find("[History]");
    ASSERT_NE(history, std::string::npos) << ini;
    const std::string section = ini.substr(history, ini.find("\n[", history + 1) - history);
    EXPECT_NE(section.find("=https://127.0.0.1:" + Port + "/news.php\r\n"), std::string::npos) << ini;
  }

  testsupport::TTempFolder Folder{true};
  std::unique_ptr<testsupport::TPythonServer> Site;
  std::unique_ptr<testsupport::TTrustedRoot> SiteRoot;  // the site's certificate in the root store
  std::string Port;
  std::set<DWORD> Seen;
  bool Closed = false;
  bool SplashSeen = false;  // a window of the client showed during the run
};


// The main road with the main window: the game page in the main tab
// (pixels of its block, a screenshot), the bridge posts (the nick in the
// settings), a script run by the main form answering back through the page
// (chat_resize reports to the site), a second start with a protocol URL
// handing it over to the main tab.
class VelClientMainRoadTest : public VelClientSiteTest {
 protected:
  // The start URL: the game page of a logged-in player.
  std::wstring GamePageSwitch() { return L"\"url:https://127.0.0.1:" + Widen(Port) + L"/main.php\""; }

  void CheckMainRoad(HWND main) {
    // The game page's block, rgb(0, 160, 80), somewhere in the window (the
    // engine's frames are JPEG pictures: near that colour).
    testsupport::TWindowShot shot;
    int32_t green = 0;
    for (int i = 0; i < 150 && green < 160 * 160 / 2; ++i) {
      Sleep(200);
      shot = testsupport::ShootWindow(main);
      green = static_cast<int32_t>(std::count_if(shot.Pixels.begin(), shot.Pixels.end(), IsBlockGreen));
    }
    testsupport::SavePng(shot, std::wstring(VEL_BINARY_DIR) + L"\\VelClientSite-main.png");
    EXPECT_GE(green, 160 * 160 / 2) << "the game page's block shows in the window";
    // The bridge: the page has made its posts once it reports its load end
    // (the shell keeps the nick in its settings, written to the file by the
    // next save at the latest when it ends: checked after the end).
    for (int i = 0; i < 300 && Requests().find("/echo.php?loaded=1") == std::string::npos; ++i)
      Sleep(100);
    EXPECT_NE(Requests().find("/echo.php?loaded=1"), std::string::npos) << Requests();
    // F8 (the chat panel's third height) makes the main form call the
    // page's chat_resize, which reports to the site.
    PostMessageW(main, WM_KEYDOWN, VK_F8, 0);
    PostMessageW(main, WM_KEYUP, VK_F8, 0xC0000001);
    for (int i = 0; i < 300 && Requests().find("/echo.php?chat_resize=") == std::string::npos; ++i)
      Sleep(100);
    EXPECT_NE(Requests().find("/echo.php?chat_resize="), std::string::npos) << Requests() << "\n" << Log();
    // A second start hands its protocol URL over; the main tab loads it.
    TClientProcess second(Folder.File(L"VelClient.exe"), Folder.Path(),
                          L"\"vel://https://127.0.0.1:" + Widen(Port) + L"/user_info.php?nick=Handed\"");
    EXPECT_EQ(second.Wait(60000), 0u);
    for (int i = 0; i < 300 && Requests().find("nick=Handed") == std::string::npos; ++i) Sleep(100);
    EXPECT_NE(Requests().find("/user_info.php?nick=Handed"), std::string::npos)
        << Requests() << "\n" << Log();
  }

  // Waits until the game page of this run (the site's requests after the
  // given length of its log) reports its load end.
  void WaitForPageLoad(size_t from) {
    for (int i = 0; i < 300 && Requests().find("/echo.php?loaded=1", from) == std::string::npos; ++i)
      Sleep(100);
    EXPECT_NE(Requests().find("/echo.php?loaded=1", from), std::string::npos) << Requests();
  }

  // The context menu of a text field, as keys reach its items: undo, redo,
  // cut, copy, paste, delete, select all.
  static constexpr int EditMenuCopy = 4, EditMenuPaste = 5, EditMenuSelectAll = 7;

  // The page's menu link and text field (in the browser window).
  static constexpr POINT MenuLink{60, 312}, NoteField{80, 370};

  // A right click on that point of the page (the menu link unless said),
  // then the client's context menu (a window of the client's) is driven by
  // keys: downs times down, then return. The menu's picture is saved when
  // one is named.
  void ChooseFromContextMenu(HWND main, int downs, const wchar_t* picture, POINT at = MenuLink) {
    HWND browser = VisibleChildOf(main, L"VelCefBrowserWindow");
    ASSERT_NE(browser, nullptr) << "the main tab's browser window";
    PostMessageW(browser, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(at.x, at.y));
    PostMessageW(browser, WM_RBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    HWND menu = nullptr;
    for (int i = 0; i < 150 && !menu; ++i) {
      Sleep(100);
      menu = VisibleWindowOf(ProcessesIn(Folder.Path()), L"#32768");
    }
    ASSERT_NE(menu, nullptr) << "the browser context menu shows\n" << Log();
    if (picture) {
      Sleep(300);
      testsupport::SavePng(testsupport::ShootWindow(menu),
                           std::wstring(VEL_BINARY_DIR) + L"\\" + picture);
    }
    for (int i = 0; i < downs; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    for (int i = 0; i < 100 && IsWindowVisible(menu); ++i) Sleep(100);
  }

  // Where "Login and password..." is in the first menu of the main window
  // as the client shows it here (the items above it: minimise to the tray,
  // full screen, downloads, the tools' buttons, the client's options,
  // connection settings; the update line shows only at a high debug level).
  static constexpr int LoginMenuPosition = 6;

  // Opens the first menu of the main window by keys (its picture is saved),
  // goes down to the item at the position and chooses it; answers the
  // visible window of that class that it opened (null when none came).
  HWND OpenFromMainMenu(HWND main, int position, const wchar_t* className) {
    SetForegroundWindow(main);
    PostMessageW(main, WM_SYSCOMMAND, SC_KEYMENU, 0);
    Sleep(300);
    PostMessageW(main, WM_KEYDOWN, VK_DOWN, 0);
    HWND menu = nullptr;
    for (int i = 0; i < 100 && !menu; ++i) {
      Sleep(100);
      menu = VisibleWindowOf(ProcessesIn(Folder.Path()), L"#32768");
    }
    if (!menu) return nullptr;
    Sleep(300);
    testsupport::SavePng(testsupport::ShootWindow(menu),
                         std::wstring(VEL_BINARY_DIR) + L"\\VelClientSite-mainmenu.png");
    for (int i = 0; i < position; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    HWND opened = nullptr;
    for (int i = 0; i < 100 && !opened; ++i) {
      Sleep(100);
      opened = VisibleWindowOf(ProcessesIn(Folder.Path()), className);
    }
    return opened;
  }

  // Leaves only the named tool button among the main window's (the
  // rightmost one then), through the settings file's [PluginsInfo].
  void ShowOnlyTheButton(const std::string& kept) {
    std::string ini = testsupport::ReadFileBytes(Folder.File(L"VelClient.ini"));
    ini += "[PluginsInfo]\r\n";
    for (const char* name : {"FoodSpeedButton", "DressSpeedButton", "SlotsSpeedButton", "ChatSpeedButton",
                             "FavoritesSpeedButton", "NotepadSpeedButton", "RadioSpeedButton",
                             "ReminderSpeedButton", "ScreenCamSpeedButton", "ScreenshotsSpeedButton",
                             "FullScreenSpeedButton", "MusicSpeedButton"})
      if (name != kept) ini += std::string(name) + "=0\r\n";
    testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"), ini);
  }
  void ShowOnlyTheChatButton() { ShowOnlyTheButton("ChatSpeedButton"); }

  // Clicks the rightmost tool button (the right end of one of the main
  // window's panels, see ShowOnlyTheButton); answers its menu's window,
  // null when none opened.
  HWND OpenRightmostButtonMenu(HWND main) {
    const std::vector<DWORD> client = ProcessesIn(Folder.Path());
    SetForegroundWindow(main);
    for (HWND panel : VisibleChildrenOf(main, L"TPanel")) {
      RECT r;
      GetClientRect(panel, &r);
      const LPARAM at = MAKELPARAM(r.right - 14, r.bottom / 2);
      PostMessageW(panel, WM_LBUTTONDOWN, MK_LBUTTON, at);
      PostMessageW(panel, WM_LBUTTONUP, 0, at);
      for (int i = 0; i < 10; ++i) {
        if (HWND menu = VisibleWindowOf(client, L"#32768")) return menu;
        Sleep(100);
      }
    }
    return nullptr;
  }
  HWND OpenChatButtonMenu(HWND main) { return OpenRightmostButtonMenu(main); }

  // Kills the engine stand-in's Chromium (the browser process and its
  // helpers) of the running client.
  void KillChromium(HWND) {
    // Once the game page has loaded (its load end reports to the site).
    for (int i = 0; i < 300 && Requests().find("/echo.php?loaded=1") == std::string::npos; ++i) Sleep(100);
    ASSERT_NE(Requests().find("/echo.php?loaded=1"), std::string::npos) << Requests();
    std::string pids = ChromiumOf(Seen);
    ASSERT_FALSE(pids.empty()) << "Chromium runs for the main window";
    std::replace(pids.begin(), pids.end(), '\n', ' ');
    EXPECT_EQ(testsupport::RunUnixScript("kill -9 " + pids).ExitCode, 0);
    Sleep(3000);
  }
};

}  // namespace e2etest
