// The chat log window in the real VelClient.exe against the local game
// site: the chat button's menu opens the log window ("Open chat log"),
// which shows the lines of the session (copied with Ctrl+C), and "Copy all
// nicknames to chat" puts the nick tags into the page's chat input, which
// the site sees.
#include "tests/e2e/SiteFixture.h"

using namespace e2etest;

namespace {

// The client's visible pop-up menu window, or null.
HWND ClientMenuWindow(const std::vector<DWORD>& processes) {
  return VisibleWindowOf(processes, L"#32768");
}

bool WaitFor(const std::function<bool()>& done, int tenths) {
  for (int i = 0; i < tenths && !done(); ++i) Sleep(100);
  return done();
}

}  // namespace

class ChatLogSiteTest : public VelClientMainRoadTest {};

TEST_F(ChatLogSiteTest, OpenChatLogShowsTheSessionAndNicksGoToThePageChat) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  const std::wstring dataFolder = GetRoamingAppDataFolder() + L"\\Quarrystone\\VelClient3\\";
  for (const std::wstring& name : FilesIn(dataFolder, L"ChatLog.chat*"))
    DeleteFileW((dataFolder + name).c_str());
  StartSite(false);
  PrepareFolder();
  ShowOnlyTheChatButton();
  const int64_t now = GetUnixTimeNow();
  auto line = [&](const std::string& msg, const std::string& from, const std::string& type,
                  int64_t at) {
    return R"({"data":{"msg":")" + msg + R"(","from":")" + from + R"(","type":")" + type +
           R"(","recipient_list":["Tester"],"ctime":)" + std::to_string(at) + "}}";
  };
  testsupport::WriteFileBytes(Site->Folder().File(L"chat-queue"),
                              line("Hi there", "Ann", "user", now - 60) + "\n" +
                                  line("Trading ore", "Smith", "trade", now - 50) + "\n");
  const std::wstring received = Site->Folder().File(L"chat-received.log");
  std::wstring copied;
  bool menuSeen = false, windowSeen = false;
  auto hasBoth = [&] {
    return copied.find(L"Ann \u00BB Tester: Hi there") != std::wstring::npos &&
           copied.find(L"Smith \u00BB Tester: Trading ore") != std::wstring::npos;
  };
  auto nicksSent = [&] { return testsupport::ReadFileBytes(received).find("prv[Smith]") != std::string::npos; };
  // Other programs on the display can take the foreground while keys are
  // typed here, so each step is repeated until its effect is seen.
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(0);
    Sleep(15000);  // the two lines handed out and drained into the log
    const std::vector<DWORD> client = ProcessesIn(Folder.Path());
    HWND chat = nullptr;
    for (int attempt = 0; attempt < 3 && !windowSeen; ++attempt) {
      if (!OpenChatButtonMenu(main)) continue;
      menuSeen = true;
      PressKeys({VK_UP});  // the last item: "Open chat log"
      Sleep(300);
      PressKeys({VK_RETURN});
      windowSeen = WaitFor([&] { return (chat = VisibleWindowOf(client, L"TChatForm")) != nullptr; }, 100);
      if (!windowSeen) PressKeys({VK_ESCAPE});
    }
    if (!windowSeen) return;
    Sleep(1000);
    testsupport::SavePng(testsupport::ShootWindow(chat), std::wstring(VEL_BINARY_DIR) + L"\\ChatLogSite.png");
    HWND grid = VisibleChildOf(chat, L"TDrawGrid");
    for (int attempt = 0; attempt < 4 && !hasBoth(); ++attempt) {
      if (attempt > 0) Sleep(2000);
      SetForegroundWindow(chat);
      PostMessageW(grid, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 5));
      PostMessageW(grid, WM_LBUTTONUP, 0, MAKELPARAM(100, 5));
      Sleep(500);
      PressKeys({VK_SHIFT, VK_END});
      Sleep(300);
      SetClipboardText(L"");
      PressKeys({VK_CONTROL, 'C'});
      WaitFor([&] { return !(copied = ClipboardText()).empty(); }, 50);
    }
    // The row menu: "Copy all nicknames to chat" is its third item.
    for (int attempt = 0; attempt < 3 && !nicksSent(); ++attempt) {
      SetForegroundWindow(chat);
      PostMessageW(grid, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(100, 5));
      PostMessageW(grid, WM_RBUTTONUP, 0, MAKELPARAM(100, 5));
      if (!WaitFor([&] { return ClientMenuWindow(client) != nullptr; }, 50)) continue;
      PressKeys({VK_DOWN});
      PressKeys({VK_DOWN});
      PressKeys({VK_DOWN});
      Sleep(300);
      PressKeys({VK_RETURN});
      if (!WaitFor(nicksSent, 100)) PressKeys({VK_ESCAPE});
    }
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_TRUE(menuSeen) << "the chat button's menu";
  EXPECT_TRUE(windowSeen) << "the chat log window";
  EXPECT_TRUE(hasBoth()) << TextToUtf8(copied);
  EXPECT_NE(copied.find(L"Ann \u00BB Tester: Hi there\r\n"), std::wstring::npos) << TextToUtf8(copied);
  const std::string sent = testsupport::ReadFileBytes(received);
  EXPECT_NE(sent.find("prv[Ann] prv[Tester] prv[Smith]"), std::string::npos) << sent << Log();
  EXPECT_EQ(Log().find("Exception"), std::string::npos) << Log();
}
