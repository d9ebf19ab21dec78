// End to end: the reminders and the notepad of the real client against the
// local game site. A reminder made in the edit dialog with "Remind after"
// 1 minute reaches the game page's chat as a private line to the player's
// own nick and stays in "Reminder.dat", off, across the restart; a note
// typed into the notepad before a restart is there after it. Windows are reached the way a player reaches them: the main window's
// tool buttons, the list window's New button, the dialog's controls.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/services/i18n.h"
#include "client/tools/ReminderFrm.h"
#include "tests/e2e/SiteFixture.h"

using namespace e2etest;

namespace {

constexpr char Reminder[] = "Feed the cat";
constexpr wchar_t Note[] = L"Note before the restart";

// Every window of the class among the client's processes, visible or not.
struct TWindowsOf {
  std::set<DWORD> Processes;
  const wchar_t* ClassName;
  std::vector<HWND> Found;
};

BOOL CALLBACK CollectWindowOf(HWND window, LPARAM parameter) {
  auto* found = reinterpret_cast<TWindowsOf*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (found->Processes.count(owner) && std::wstring(name) == found->ClassName && IsWindowVisible(window))
    found->Found.push_back(window);
  return TRUE;
}

std::wstring TextOf(HWND window) {
  wchar_t text[512] = {};
  SendMessageW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
  return text;
}

// A left click of the real mouse on that client point of the window (its
// top-level window brought to the front first).
void Click(HWND window, int x, int y) {
  SetForegroundWindow(GetAncestor(window, GA_ROOT));
  Sleep(200);
  POINT p{x, y};
  ClientToScreen(window, &p);
  SetCursorPos(p.x, p.y);
  Sleep(100);
  INPUT inputs[2] = {};
  inputs[0].type = inputs[1].type = INPUT_MOUSE;
  inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, inputs, sizeof(INPUT));
  Sleep(200);
}

class ReminderSiteTest : public VelClientMainRoadTest {
 protected:
  HWND WaitForWindow(const wchar_t* className) {
    for (int i = 0; i < 150; ++i) {
      const std::vector<DWORD> running = ProcessesIn(Folder.Path());
      TWindowsOf found{{running.begin(), running.end()}, className, {}};
      EnumWindows(CollectWindowOf, reinterpret_cast<LPARAM>(&found));
      if (!found.Found.empty()) return found.Found.front();
      Sleep(100);
    }
    return nullptr;
  }


  // The classes and client sizes of the window's descendants (diagnostics).
  static std::string Describe(HWND main) {
    std::string text;
    for (HWND child : AllChildrenOf(main)) {
      wchar_t name[64] = {};
      GetClassNameW(child, name, 64);
      RECT r;
      GetClientRect(child, &r);
      POINT origin{0, 0};
      MapWindowPoints(child, main, &origin, 1);
      text += TextToUtf8(name) + " " + std::to_string(r.right) + "x" + std::to_string(r.bottom) +
              " at " + std::to_string(origin.x) + "," + std::to_string(origin.y) +
              (GetParent(child) == main ? " (top)" : "") + "\n";
    }
    return text;
  }

  // A tool button of the main window by its distance from the right edge
  // of the panel (the buttons are anchored to the right).
  void ClickToolButton(HWND main, int fromRight) {
    HWND panel = ToolButtonsPanel(main);
    ASSERT_NE(panel, nullptr) << "the main window's tool buttons\n" << Describe(main);
    RECT r;
    GetClientRect(panel, &r);
    Click(panel, r.right - fromRight + 13, 16);
  }

  // The shell packs the visible tool buttons from the right edge, 29 pixels
  // each, in their order: full screen, reminders, notepad (the buttons that
  // would come between are hidden, see HideTheButtonsBetween).
  static constexpr int NotepadFromRight = 85, ReminderFromRight = 56;

  // Hides the tool buttons between the full-screen and the reminder button
  // through the settings file's [PluginsInfo].
  void HideTheButtonsBetween() {
    std::string ini = testsupport::ReadFileBytes(Folder.File(L"VelClient.ini"));
    ini += "[PluginsInfo]\r\n";
    for (const char* name : {"ScreenshotsSpeedButton", "RadioSpeedButton", "ScreenCamSpeedButton"})
      ini += std::string(name) + "=0\r\n";
    testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"), ini);
  }

  std::wstring DataFolder() { return GetRoamingAppDataFolder() + L"\\Quarrystone\\VelClient3\\"; }

  // "Reminder.dat" holds the one reminder, announced once and so off.
  void ExpectTheAnnouncedReminderKept() {
    TReminderInstance stored{TReminderHost{}};
    stored.LoadFromFile(DataFolder() + L"Reminder.dat");
    ASSERT_EQ(stored.Count(), 1);
    EXPECT_EQ(stored.Reminder(0).Content, L"Feed the cat");
    EXPECT_TRUE(stored.Reminder(0).Disabled);
    EXPECT_EQ(stored.Reminder(0).Period, 0);
  }
};

TEST_F(ReminderSiteTest, ReminderFromTheDialogReachesTheChatAndANoteSurvivesARestart) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  for (const wchar_t* name : {L"Reminder.dat", L"NotepadData.dat"})
    DeleteFileW((DataFolder() + name).c_str());
  StartSite(false);
  PrepareFolder();
  HideTheButtonsBetween();
  const std::wstring received = Site->Folder().File(L"chat-received.log");
  std::wstring dialogText;
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(0);
    testsupport::SavePng(testsupport::ShootWindow(main),
                         std::wstring(VEL_BINARY_DIR) + L"\\ReminderSite-main.png");
    ClickToolButton(main, ReminderFromRight);
    HWND list = WaitForWindow(L"TReminderForm");
    ASSERT_NE(list, nullptr) << "the reminder list opens\n" << Describe(main) << Log();
    HWND listPanel = ChildrenOf(list, L"TPanel").front();
    Click(listPanel, 15, 15);  // New
    HWND dialog = WaitForWindow(L"TEditReminderForm");
    ASSERT_NE(dialog, nullptr) << "the edit dialog opens\n" << Log();
    Sleep(500);
    testsupport::SavePng(testsupport::ShootWindow(dialog, true),
                         std::wstring(VEL_BINARY_DIR) + L"\\ReminderSite-dialog.png");
    // "Remind after" is the second radio button of the first group; the
    // delay's fields (days, hours, minutes) are that group's first three
    // edits; the text is the dialog's memo; OK is its first button.
    HWND activation = ChildrenOf(dialog, L"TGroupBox").front();
    const std::vector<HWND> radios = ChildrenOf(activation, L"TRadioButton");
    ASSERT_GE(radios.size(), 2u);
    SendMessageW(radios[1], BM_CLICK, 0, 0);
    const std::vector<HWND> fields = ChildrenOf(activation, L"TEdit");
    ASSERT_GE(fields.size(), 3u);
    SendMessageW(fields[2], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"1"));
    for (HWND memo : ChildrenOf(dialog, L"TMemo"))
      SendMessageW(memo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Feed the cat"));
    Sleep(300);
    SendMessageW(ChildrenOf(dialog, L"TButton").front(), BM_CLICK, 0, 0);
    for (int i = 0; i < 50 && IsWindow(dialog) && IsWindowVisible(dialog); ++i) Sleep(100);
    EXPECT_FALSE(IsWindow(dialog) && IsWindowVisible(dialog)) << "OK closes the dialog";
    // The list repaints where the dialog was, with the new reminder's row.
    RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(700);
    testsupport::SavePng(testsupport::ShootWindow(list, true),
                         std::wstring(VEL_BINARY_DIR) + L"\\ReminderSite-list.png");

    // The note, typed while the reminder waits.
    ClickToolButton(main, NotepadFromRight);
    HWND notepad = WaitForWindow(L"TNotepadForm");
    ASSERT_NE(notepad, nullptr) << "the notepad opens\n" << Log();
    HWND editor = ChildrenOf(notepad, L"TMemo").front();
    for (const wchar_t* c = Note; *c; ++c) PostMessageW(editor, WM_CHAR, *c, 0);
    Sleep(500);
    PostMessageW(notepad, WM_CLOSE, 0, 0);

    // A minute later (and a check of 500 ms), the reminder's private line.
    for (int i = 0; i < 1200 && testsupport::ReadFileBytes(received).find(Reminder) == std::string::npos; ++i)
      Sleep(100);
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  const std::string sent = testsupport::ReadFileBytes(received);
  const size_t line = sent.find(Reminder);
  ASSERT_NE(line, std::string::npos) << sent << "\n" << Log();
  const size_t start = sent.rfind('\n', line) == std::string::npos ? 0 : sent.rfind('\n', line) + 1;
  const std::string text = sent.substr(start, sent.find('\n', line) - start);
  EXPECT_NE(text.find(R"("recipient_list":["Tester"])"), std::string::npos) << text;
  EXPECT_NE(text.find(TextToUtf8(I18NText(static_cast<TI18NTextId>(617)))), std::string::npos) << text;
  EXPECT_NE(text.find("Feed the cat"), std::string::npos) << text;
  ExpectTheAnnouncedReminderKept();

  // The second run: the note is in the notepad's list; choosing its row
  // shows it in the editor.
  std::wstring shown;
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(0);
    ClickToolButton(main, NotepadFromRight);
    HWND notepad = WaitForWindow(L"TNotepadForm");
    ASSERT_NE(notepad, nullptr) << "the notepad opens again\n" << Log();
    HWND grid = ChildrenOf(notepad, L"TStringGrid").front();
    Click(grid, 40, 16 + 8);
    HWND editor = ChildrenOf(notepad, L"TMemo").front();
    for (int i = 0; i < 50 && shown != Note; ++i) {
      Sleep(100);
      if (editor) shown = TextOf(editor);
    }
    testsupport::SavePng(testsupport::ShootWindow(notepad, true),
                         std::wstring(VEL_BINARY_DIR) + L"\\ReminderSite-notepad.png");
    PostMessageW(notepad, WM_CLOSE, 0, 0);
    Sleep(300);
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_EQ(shown, Note) << Log();
  ExpectTheAnnouncedReminderKept();
}

}  // namespace
