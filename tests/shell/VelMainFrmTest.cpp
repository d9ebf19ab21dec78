// The real VelClient.exe with the stand-in engine, in a fresh program
// folder: its main window has the class "TVelClientForm", shows the top
// panel (a screenshot, VelMainFrm.png in the build folder, for a person to
// look at), closes on window message 1044 and comes back where it was left;
// F11 switches full screen on and off, and the Win+C hot key puts it into
// the tray and back.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/OSUtil.h"
#include "tests/shell/ClientProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/WindowShot.h"

namespace {

const auto* const ZLibEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TZLibEnvironment);

using shelltest::TClientProcess;

struct TFound {
  DWORD ProcessId;
  HWND Window = nullptr;
};

BOOL CALLBACK FindMainWindow(HWND window, LPARAM parameter) {
  auto* found = reinterpret_cast<TFound*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (owner != found->ProcessId || std::wstring(name) != L"TVelClientForm") return TRUE;
  found->Window = window;
  return FALSE;
}

// The process's main window once it is shown (null after 120 s).
HWND WaitForMainWindow(DWORD processId) {
  for (int i = 0; i < 1200; ++i) {
    TFound found{processId};
    EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&found));
    if (found.Window && IsWindowVisible(found.Window)) return found.Window;
    Sleep(100);
  }
  return nullptr;
}

template <class F>
bool WaitFor(F condition, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (condition()) return true;
    Sleep(50);
  }
  return condition();
}

class VelMainFrmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* name : {L"VelClient.exe", L"zlib1.dll", L"libcurl.dll", L"QuillPatch.dll", L"bass.dll"})
      ASSERT_TRUE(CopyFileW((GetExeFolder() + name).c_str(), Folder.File(name).c_str(), FALSE))
          << "cannot copy " << testsupport::UnixPath(GetExeFolder() + name);
    const std::wstring engine = Folder.File(L"Chrome");
    ASSERT_TRUE(CreateDirectoryW(engine.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((engine + L"\\87.4280.2292").c_str(), nullptr));
    ASSERT_TRUE(CopyFileW((GetExeFolder() + L"platform\\libcef\\libcef.dll").c_str(),
                          (engine + L"\\87.4280.2292\\libcef.dll").c_str(), FALSE));
  }
  std::string Log() { return testsupport::ReadFileBytes(Folder.File(L"VelClient.log")); }
  std::string Ini() { return testsupport::ReadTextFileUtf8(Folder.File(L"VelClient.ini")); }
  std::wstring Exe() { return Folder.File(L"VelClient.exe"); }
  void CloseBy1044(TClientProcess& client, HWND window) {
    PostMessageW(window, 1044, 0, 0);
    EXPECT_EQ(client.Wait(90000), 0u) << Log();
    EXPECT_EQ(FindWindowW(L"TVelClientForm", nullptr), nullptr);
    EXPECT_NE(Log().find("Client Quit"), std::string::npos) << Log();
  }

  testsupport::TTempFolder Folder{true};
};

BOOL CALLBACK FindVisibleBrowser(HWND child, LPARAM found) {
  wchar_t name[64] = {};
  GetClassNameW(child, name, 64);
  if (std::wstring(name) != L"VelCefBrowserWindow" || !IsWindowVisible(child)) return TRUE;
  *reinterpret_cast<HWND*>(found) = child;
  return FALSE;
}

// The browser window of the tab on show.
HWND VisibleBrowserWindow(HWND mainWindow) {
  HWND found = nullptr;
  EnumChildWindows(mainWindow, FindVisibleBrowser, reinterpret_cast<LPARAM>(&found));
  return found;
}

// The text of the URL box (the edit of the first extended combo box).
std::wstring UrlBoxText(HWND mainWindow) {
  HWND box = nullptr;
  EnumChildWindows(
      mainWindow,
      [](HWND child, LPARAM found) WINAPI -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(child, name, 64);
        if (std::wstring(name) != L"TComboBoxEx") return TRUE;
        *reinterpret_cast<HWND*>(found) = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&box));
  wchar_t text[512] = {};
  if (box) SendMessageW(box, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
  return text;
}

RECT WindowRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

}  // namespace

TEST_F(VelMainFrmTest, MainWindowShowsThePageClosesOn1044AndComesBackWhereItWasLeft) {
  testsupport::TPythonServer site(L"page_server.py");
  {
    TClientProcess client(Exe(), Folder.Path(),
                          L"url:http://127.0.0.1:" + std::to_wstring(site.Port()) + L"/block");
    HWND window = WaitForMainWindow(client.Id());
    ASSERT_NE(window, nullptr) << Log();
    EXPECT_EQ(FindWindowW(L"TVelClientForm", nullptr), window);
    EXPECT_NE(GetWindowLongW(window, GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_NE(GetMenu(window), nullptr) << "the main menu";
    SetForegroundWindow(window);
    // The start page loads in the main tab, whose URL the URL box shows.
    const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(site.Port()) + L"/block";
    EXPECT_TRUE(WaitFor([&] {
      return testsupport::ReadFileBytes(site.Folder().File(L"requests.log")).find("GET /block ") !=
             std::string::npos;
    }, 60000)) << Log();
    EXPECT_TRUE(WaitFor([&] { return UrlBoxText(window) == url; })) << UrlBoxText(window);
    EXPECT_TRUE(WaitFor([&] { return VisibleBrowserWindow(window) != nullptr; })) << "its browser";
    // The page's red block (120 x 120) paints in the main tab (its frames
    // are JPEG pictures: near red).
    const auto isRed = [](uint32_t p) {
      return (p >> 16 & 0xFF) >= 224 && (p >> 8 & 0xFF) <= 32 && (p & 0xFF) <= 32;
    };
    EXPECT_TRUE(WaitFor([&] {
      const testsupport::TWindowShot page = testsupport::ShootWindow(window);
      return std::count_if(page.Pixels.begin(), page.Pixels.end(), isRed) >= 120 * 120 * 9 / 10;
    }, 30000)) << "the page's block shows in the main tab";
    const testsupport::TWindowShot shot = testsupport::ShootWindow(window);
    testsupport::SavePng(shot, std::wstring(VEL_BINARY_DIR) + L"\\VelMainFrm.png");
    // The client's own DLLs, the engine's and the HTTP library among them,
    // sit at their preferred addresses (those of the 32-bit build are chosen
    // clear of wine's own DLLs): a relocated DLL has its code copied into
    // private memory.
    if (sizeof(void*) == 4) {
      std::vector<std::wstring> found;
      const std::vector<std::wstring> ours = {L"libcef.dll", L"bass.dll", L"QuillPatch.dll",
                                              L"libcurl.dll"};
      EXPECT_EQ(testsupport::RelocatedModules(client.Id(), ours, &found),
                std::vector<std::wstring>{});
      EXPECT_NE(std::find(found.begin(), found.end(), L"libcef.dll"), found.end())
          << "the engine is loaded";
    }
    SetWindowPos(window, nullptr, 100, 120, 900, 600, SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(WaitFor([&] { return Ini().find("Left=100") != std::string::npos; }))
        << "the moved window is saved within a second or two\n" << Ini();
    CloseBy1044(client, window);
  }
  const std::string ini = Ini();
  EXPECT_NE(ini.find("[VelClientForm]\r\nLeft=100\r\nTop=120\r\nWidth=900\r\nHeight=600\r\n"),
            std::string::npos) << ini;
  EXPECT_NE(ini.find("StartCounter=1"), std::string::npos) << ini;
  {
    TClientProcess client(Exe(), Folder.Path(), L"");
    HWND window = WaitForMainWindow(client.Id());
    ASSERT_NE(window, nullptr) << Log();
    const RECT r = WindowRect(window);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 120);
    EXPECT_EQ(r.right - r.left, 900);
    EXPECT_EQ(r.bottom - r.top, 600);
    CloseBy1044(client, window);
  }
  EXPECT_NE(Ini().find("StartCounter=2"), std::string::npos) << Ini();
}

TEST_F(VelMainFrmTest, F11GoesFullScreenAndBackAndWinCUsesTheTray) {
  TClientProcess client(Exe(), Folder.Path(), L"");
  HWND window = WaitForMainWindow(client.Id());
  ASSERT_NE(window, nullptr) << Log();
  const RECT normal = WindowRect(window);
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);

  PostMessageW(window, WM_KEYDOWN, VK_F11, 0);
  EXPECT_TRUE(WaitFor([&] { return (GetWindowLongW(window, GWL_STYLE) & WS_CAPTION) == 0; }))
      << "no frame in full screen";
  EXPECT_TRUE(WaitFor([&] { return WindowRect(window).right - WindowRect(window).left >= screenWidth; }));
  EXPECT_EQ(GetMenu(window), nullptr) << "no menu bar in full screen";
  PostMessageW(window, WM_KEYUP, VK_F11, 0);
  PostMessageW(window, WM_KEYDOWN, VK_F11, 0);
  EXPECT_TRUE(WaitFor([&] { return (GetWindowLongW(window, GWL_STYLE) & WS_CAPTION) != 0; }))
      << "the frame is back";
  EXPECT_TRUE(WaitFor([&] {
    const RECT r = WindowRect(window);
    return r.left == normal.left && r.top == normal.top && r.right == normal.right &&
           r.bottom == normal.bottom;
  })) << "the bounds of before";
  EXPECT_NE(GetMenu(window), nullptr);

  const ATOM hotKey = GlobalFindAtomW(L"Hotkey2");
  ASSERT_NE(hotKey, 0) << "the hot key's atom";
  PostMessageW(window, WM_HOTKEY, hotKey, MAKELPARAM(MOD_WIN, 'C'));
  EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(window); })) << "hidden in the tray";
  PostMessageW(window, WM_HOTKEY, hotKey, MAKELPARAM(MOD_WIN, 'C'));
  EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(window) && !IsIconic(window); }))
      << "restored from the tray";
  CloseBy1044(client, window);
  const std::string ini = Ini();
  EXPECT_EQ(ini.find("FullScreen=1"), std::string::npos) << "left normal\n" << ini;
}
