// The chat plug-in's option dialogs in the real VelClient.exe against the
// local game site: the main menu's chat settings open the chat log options
// over the main window (a picture is saved); the retention typed there is
// in the settings file after the run, and the program left no hook empty.
// The chat button's menu opens the flood dialog; its OK tells the player
// the number of active flood messages in a private line, which the page's
// chat receives.
#include "tests/e2e/SiteFixture.h"

using namespace e2etest;

namespace {

class ChatDialogsSiteTest : public VelClientMainRoadTest {
 protected:
  // The chat settings come after "Login and password..." and the
  // settings of the favourites, the screenshots, the screen capture and the
  // equipment sets in the first menu of the main window, once the plug-ins
  // made them available.
  static constexpr int ChatSettingsMenuPosition = LoginMenuPosition + 5;
};

}  // namespace

TEST_F(ChatDialogsSiteTest, ChatSettingsOpenTheLogOptionsAndOkStoresTheRetention) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  StartSite(false);
  PrepareFolder();
  bool opened = false, closed = false;
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(0);
    const HWND dialog = OpenFromMainMenu(main, ChatSettingsMenuPosition, L"TChatOptionsForm");
    ASSERT_NE(dialog, nullptr) << "the chat log options\n" << Log();
    opened = true;
    Sleep(300);
    testsupport::SavePng(testsupport::ShootWindow(dialog, true),
                         std::wstring(VEL_BINARY_DIR) + L"\\ChatDialogsSite-options.png");
    EXPECT_EQ(WindowText(dialog), L"Настройки журнала чата") << "the client speaks Russian here";
    const HWND days = VisibleChildOf(dialog, L"TSpinEdit");
    ASSERT_NE(days, nullptr);
    EXPECT_EQ(WindowText(days), L"14") << "the default retention";
    SendMessageW(days, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"21"));
    for (HWND button : VisibleChildrenOf(dialog, L"TButton"))
      if (WindowText(button) == L"OK") PostMessageW(button, BM_CLICK, 0, 0);
    for (int i = 0; i < 100 && IsWindow(dialog) && IsWindowVisible(dialog); ++i) Sleep(100);
    closed = !(IsWindow(dialog) && IsWindowVisible(dialog));
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_TRUE(opened);
  EXPECT_TRUE(closed) << "OK closed the dialog";
  const std::string ini = Ini();
  EXPECT_EQ(IniValue(ini, "ObsoletePeriod"), "21") << ini;
  EXPECT_NE(ini.find("[ChatOptionsForm]"), std::string::npos) << "the dialog's bounds: " << ini;
  ExpectEveryHookFilled();
  const std::string log = Log();
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
  ExpectSettingsKept();
}

TEST_F(ChatDialogsSiteTest, FloodDialogFromTheChatButtonTellsThePlayerThroughThePage) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  StartSite(false);
  PrepareFolder();
  ShowOnlyTheChatButton();
  const std::wstring received = Site->Folder().File(L"chat-received.log");
  bool opened = false;
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(0);
    // Other programs on the display can take the foreground while the
    // menu is driven by keys, so a try whose dialog does not come is
    // repeated (a wrong dialog it opened is closed first).
    const std::vector<DWORD> client = ProcessesIn(Folder.Path());
    HWND dialog = nullptr;
    bool menuSeen = false;
    for (int attempt = 0; attempt < 3 && !dialog; ++attempt) {
      if (!OpenChatButtonMenu(main)) continue;
      menuSeen = true;
      PressKeys({VK_DOWN});  // the automatic answers
      PressKeys({VK_DOWN});  // the flood messages
      Sleep(300);
      PressKeys({VK_RETURN});
      for (int i = 0; i < 200 && !dialog; ++i) {
        Sleep(100);
        dialog = VisibleWindowOf(client, L"TFloodOptionsForm");
      }
      if (dialog) break;
      if (HWND other = VisibleWindowOf(client, L"TAutoanswerOptionsForm")) {
        PostMessageW(other, WM_CLOSE, 0, 0);
        Sleep(1000);
      } else {
        PressKeys({VK_ESCAPE});
      }
    }
    ASSERT_TRUE(menuSeen) << "the chat button's menu\n" << Log();
    ASSERT_NE(dialog, nullptr) << "the flood dialog\n" << Log();
    opened = true;
    Sleep(300);
    testsupport::SavePng(testsupport::ShootWindow(dialog, true),
                         std::wstring(VEL_BINARY_DIR) + L"\\ChatDialogsSite-flood.png");
    // The first row on, then OK.
    const std::vector<HWND> boxes = VisibleChildrenOf(dialog, L"TCheckBox");
    ASSERT_FALSE(boxes.empty());
    SendMessageW(boxes.front(), BM_CLICK, 0, 0);
    for (HWND button : VisibleChildrenOf(dialog, L"TButton"))
      if (WindowText(button) == L"OK") PostMessageW(button, BM_CLICK, 0, 0);
    for (int i = 0; i < 150 && testsupport::ReadFileBytes(received).find("[\"Tester\"]") == std::string::npos;
         ++i)
      Sleep(100);
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_TRUE(opened);
  // The notice: a private line to the player's own nick ending in the
  // number of active flood messages (one row on).
  const std::string sent = testsupport::ReadFileBytes(received);
  const size_t notice = sent.find(R"(","type":"user","recipient_list":["Tester"]})");
  ASSERT_NE(notice, std::string::npos) << sent << Log();
  EXPECT_EQ(sent.substr(notice - 2, 2), " 1") << sent;
  EXPECT_EQ(Log().find("Exception"), std::string::npos) << Log();
}
