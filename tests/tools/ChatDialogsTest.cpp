// The chat plug-in's option dialogs on the Xvfb display, opened as the
// plug-in opens them (modally) and driven by window messages only: the
// controls are found by name, edits get WM_SETTEXT, buttons BM_CLICK, the
// spin edits' arrows answer UDM_GETRANGE32. What OK wrote is read back from
// the settings file with GetPrivateProfileStringW; Cancel leaves the file
// as it was. A picture of each dialog is saved in the build folder.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/shell/ClientIni.h"
#include "client/shell/ModalBaseFrm.h"
#include "client/tools/ChatAutoanswerOptionsFrm.h"
#include "client/tools/ChatFloodOptionsFrm.h"
#include "client/tools/ChatMacroListFrm.h"
#include "client/tools/ChatNewMacroFrm.h"
#include "client/tools/ChatOptionsFrm.h"
#include "client/tools/VelChat.h"
#include "platform/vcl/Forms.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/WindowShot.h"
#include "tests/tools/ChatTestSupport.h"
#include "tests/tools/DialogSession.h"

using namespace vcl;

namespace {

// Registered during static initialisation, so it is in place before main calls RUN_ALL_TESTS.
// googletest owns the environment and deletes it; the variable exists only to make the call happen
// and must not be freed.
const auto* const ZLibEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TZLibEnvironment);

using dialogtest::Session;
using dialogtest::TStep;

// Every test starts with a new plug-in over a settings file in its own folder. A test that needs
// stored values calls UseIni again, which replaces both the file and the plug-in.
class ChatDialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The flag outlives the suite: with --gtest_repeat googletest runs this set-up again in the
    // same process, and Application must not be initialised twice.
    static bool initialized = false;
    if (!initialized) Application->Initialize();
    initialized = true;
  }
  void SetUp() override { UseIni(""); }
  // The message box hook is cleared first, because a test may have put a lambda there that refers
  // to its own locals. The plug-in goes before the client settings it was built over.
  void TearDown() override {
    DialogMessageBox() = nullptr;
    Chat.reset();
    FreeClientIni();
  }

  // A settings file with that text and a chat plug-in over it (world 1).
  void UseIni(const std::string& text) {
    // The old plug-in and the loaded settings go before the file is rewritten, so nothing held in
    // memory from the previous case can mix with the new text.
    Chat.reset();
    FreeClientIni();
    testsupport::WriteFileBytes(IniPath(), text);
    SetClientIniFileForTests(IniPath());
    TChatHost host = World.Host();
    host.Ini = nullptr;  // the client settings file
    Chat = std::make_unique<TVelChatInstance>(host);
    // World gets a plain pointer while the fixture stays the owner, so it has to be set again each
    // time a new plug-in is made.
    World.Chat = Chat.get();
    Chat->Install();
  }
  std::wstring IniPath() { return Folder.File(L"VelClient.ini"); }
  std::wstring Key(const wchar_t* section, const std::wstring& key) {
    wchar_t value[512] = {};
    GetPrivateProfileStringW(section, key.c_str(), L"<none>", value, 512, IniPath().c_str());
    return value;
  }

  // The cast gives null for an unknown name as well as for a component without a window of its
  // own. Either one fails the test with the name in the message, but the step goes on with a null
  // handle.
  static HWND Control(TCustomForm& form, const std::wstring& name) {
    auto* control = dynamic_cast<TWinControl*>(form.FindComponent(name));
    EXPECT_NE(control, nullptr) << std::string(name.begin(), name.end());
    return control ? control->Handle() : nullptr;
  }
  // Posted and not sent: the click is handled only after the step has returned. A button that
  // opens another modal dialog would otherwise hold the step inside SendMessageW until that dialog
  // had closed. Make it the last action of a step.
  static void Click(TCustomForm& form, const std::wstring& name) {
    PostMessageW(Control(form, name), BM_CLICK, 0, 0);
  }
  // WM_SETTEXT replaces the whole text. It is sent, so the text is in place before a click posted
  // afterwards is handled.
  static void Type(TCustomForm& form, const std::wstring& name, const std::wstring& text) {
    SendMessageW(Control(form, name), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  static std::wstring Text(TCustomForm& form, const std::wstring& name) {
    wchar_t text[512] = {};
    SendMessageW(Control(form, name), WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
    return text;
  }
  // The lower end of a spin edit's arrows.
  static int SpinMinimum(TCustomForm& form, const std::wstring& name) {
    // The arrows are looked up as a child window of the edit itself. The range is written through
    // the two pointers; if nothing answers, the minimum stays -1, which no test expects.
    HWND arrows = FindWindowExW(Control(form, name), nullptr, UPDOWN_CLASSW, nullptr);
    EXPECT_NE(arrows, nullptr);
    int minimum = -1, maximum = -1;
    SendMessageW(arrows, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&minimum),
                 reinterpret_cast<LPARAM>(&maximum));
    return minimum;
  }
  static bool Shown(TCustomForm& form, const std::wstring& name) {
    // IsWindowVisible also asks for every parent to be visible, so this gives a useful answer only
    // while the form itself is on the screen.
    return IsWindowVisible(Control(form, name)) != FALSE;
  }
  static void Picture(TCustomForm& form, const wchar_t* name) {
    // Waiting messages are handled first, then the form and its children are painted at once, so
    // the picture does not show a half-drawn dialog. As this dispatches messages, call it before
    // posting the click that closes the form.
    Application->ProcessMessages();
    RedrawWindow(form.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    testsupport::SavePng(testsupport::ShootWindow(form.Handle(), true),
                         std::wstring(VEL_BINARY_DIR) + L"\\" + name + L".png");
  }

  // Members are destroyed in reverse order: a plug-in still alive would go before the World that
  // supplied its host, and the folder with the settings file goes last.
  testsupport::TTempFolder Folder;
  chattest::TEnglishTexts English;
  chattest::TChatWorld World;
  std::unique_ptr<TVelChatInstance> Chat;
};

}  // namespace

TEST_F(ChatDialogsTest, LogRetentionIsStoredOnOkOnly) {
  struct Case {
    const char* name;
    const wchar_t* typed;
    bool ok;
    const wchar_t* stored;  // "ChatPlugin"/"ObsoletePeriod" afterwards
  };
  // Each case starts from a stored 9. Typing 45 stores 30, the upper limit; typing 14 removes the
  // key instead of writing it; Cancel after typing 3 leaves the 9.
  const Case cases[] = {
      {"21 days", L"21", true, L"21"},
      {"above the range: 30", L"45", true, L"30"},
      {"the default: no key", L"14", true, L"<none>"},
      {"cancelled", L"3", false, L"9"},
  };
  for (const Case& c : cases) {
    UseIni("[ChatPlugin]\r\nObsoletePeriod=9\r\n");
    // The dialog is modal, so its controls can be checked only from inside the step. The file is
    // read after the session, when OK or Cancel has done its work.
    Session([&] { Chat->ShowChatLogOptions(); },
            {{L"TChatOptionsForm", [&](TCustomForm& form) {
                EXPECT_EQ(L"Chat log settings", form.Caption()) << c.name;
                EXPECT_EQ(L"9", Text(form, L"eInterval")) << c.name;
                EXPECT_EQ(1, SpinMinimum(form, L"eInterval")) << c.name;
                if (c.ok) Picture(form, L"ChatOptionsForm");
                Type(form, L"eInterval", c.typed);
                Click(form, c.ok ? L"bOk" : L"bCancel");
              }}});
    EXPECT_EQ(c.stored, Key(L"ChatPlugin", L"ObsoletePeriod")) << c.name;
    // The dialog keeps its bounds under its name.
    EXPECT_NE(L"<none>", Key(L"ChatOptionsForm", L"Left")) << c.name;
  }
}

TEST_F(ChatDialogsTest, AutomaticAnswersShowTheSendingChannelsWithoutRaid) {
  // RaidMsg has no row in the dialog. It is stored here to show that OK does not drop a message
  // the player could not see.
  const std::string stored =
      "[Autoanswerw1]\r\nMode=0\r\nTime=5\r\nTradeMsg=Busy\r\nRaidMsg=Raid kept\r\n";
  struct Case {
    const char* name;
    bool ok;
  };
  for (const Case& c : {Case{"OK", true}, Case{"Cancel", false}}) {
    UseIni(stored);
    Session([&] { Chat->ShowAutoAnswerDialog(); },
            {{L"TAutoanswerOptionsForm", [&](TCustomForm& form) {
                const wchar_t* labels[] = {L"\"Location\" reply:", L"\"Trade\" reply:",
                                           L"\"Clan\" reply:",     L"\"Group\" reply:",
                                           L"Alliance answer:",    L"Private reply:"};
                // Rows 7 and 8 exist as components but must be hidden, both the label and the
                // edit. Captions are compared for the six visible rows only, label n with labels[n
                // - 1].
                for (int n = 1; n <= 8; ++n) {
                  const std::wstring label = L"AutoanswerLabel" + std::to_wstring(n);
                  auto* control = dynamic_cast<TControl*>(form.FindComponent(label));
                  ASSERT_NE(control, nullptr);
                  EXPECT_EQ(n <= 6, control->Visible()) << n;
                  if (n <= 6) {
                    EXPECT_EQ(labels[n - 1], control->Caption()) << n;
                  }
                  EXPECT_EQ(n <= 6, Shown(form, L"AutoanswerEdit" + std::to_wstring(n))) << n;
                }
                EXPECT_EQ(L"Busy", Text(form, L"AutoanswerEdit2"));
                EXPECT_EQ(L"5", Text(form, L"eInterval"));
                // The stored Mode=0 appears as the "off" button being checked; choosing the time
                // button below turns it into Mode=1 in the file.
                EXPECT_EQ(BST_CHECKED, SendMessageW(Control(form, L"OffRadioButton"), BM_GETCHECK, 0, 0));
                if (c.ok) Picture(form, L"AutoanswerOptionsForm");
                SendMessageW(Control(form, L"TimeRadioButton"), BM_CLICK, 0, 0);
                // Edits 1 and 6 end up as LocationMsg and PrivateMsg. Edit 2 is left alone, so its
                // "Busy" must come back unchanged as TradeMsg.
                Type(form, L"eInterval", L"7");
                Type(form, L"AutoanswerEdit1", L"Away");
                Type(form, L"AutoanswerEdit6", L"Back soon");
                Click(form, c.ok ? L"OkButton" : L"CancelButton");
              }}});
    EXPECT_NE(L"<none>", Key(L"AutoanswerOptionsForm", L"Left")) << "the dialog's bounds";
    if (!c.ok) {
      EXPECT_EQ(L"0", Key(L"Autoanswerw1", L"Mode")) << "cancel: the options stay";
      EXPECT_EQ(L"5", Key(L"Autoanswerw1", L"Time"));
      EXPECT_EQ(L"<none>", Key(L"Autoanswerw1", L"LocationMsg"));
      EXPECT_EQ(L"<none>", Key(L"Autoanswerw1", L"PrivateMsg"));
      continue;
    }
    EXPECT_EQ(L"1", Key(L"Autoanswerw1", L"Mode"));
    EXPECT_EQ(L"7", Key(L"Autoanswerw1", L"Time"));
    EXPECT_EQ(L"Away", Key(L"Autoanswerw1", L"LocationMsg"));
    EXPECT_EQ(L"Busy", Key(L"Autoanswerw1", L"TradeMsg"));
    EXPECT_EQ(L"Back soon", Key(L"Autoanswerw1", L"PrivateMsg"));
    EXPECT_EQ(L"Raid kept", Key(L"Autoanswerw1", L"RaidMsg")) << "no row: kept";
  }
}

TEST_F(ChatDialogsTest, FloodRowsFollowTheTradeRuleAndOkTellsThePlayer) {
  // Rows 1 to 3 have no Run key and so start switched off, two on Trade and one on Clan. Entry 6
  // is switched on but has no row in the dialog; it counts among the active messages and must
  // survive OK.
  const std::string stored =
      "[ChatFloodw1]\r\nChannel1=Trade\r\nInterval1=4\r\nChannel2=Trade\r\nInterval2=5\r\n"
      "Channel3=Clan\r\nInterval3=6\r\nRun6=1\r\nMsg6=sixth\r\nChannel6=Clan\r\nInterval6=20\r\n";
  // The rows' spin minima after each action (rows 1-3).
  struct Action {
    const char* what;
    std::function<void(TCustomForm&)> act;
    int minima[3];
    int values[3];
  };
  // A click toggles the box, so the same action switches row 1 on at first and off again two steps
  // later.
  const auto check = [](int n) {
    return [n](TCustomForm& form) {
      SendMessageW(Control(form, L"FloodCheckBox" + std::to_wstring(n)), BM_CLICK, 0, 0);
    };
  };
  const auto toTrade = [](int n) {
    return [n](TCustomForm& form) {
      HWND box = Control(form, L"ChannelComboBox" + std::to_wstring(n));
      // CB_SETCURSEL changes the selection without notifying the parent, so the CBN_SELCHANGE that
      // a player's choice would cause is sent by hand. Without it the dialog would not learn of
      // the new channel.
      SendMessageW(box, CB_SETCURSEL, 1, 0);  // Trade
      SendMessageW(GetParent(box), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(box), CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(box));
    };
  };
  // With two rows switched on for Trade, the minimum of those two rises from 4 to 8; a row that is
  // off or on another channel keeps 4. A value below the new minimum is lifted, so 4 and 5 become
  // 8, and it is not lowered when the minimum falls. In the last step rows 2 and 3 are the pair,
  // so row 3 goes from 6 to 8 while row 1, on Trade but off, stays at 4.
  const Action actions[] = {
      {"row 1 on", check(1), {4, 4, 4}, {4, 5, 6}},
      {"row 2 on: two on Trade", check(2), {8, 8, 4}, {8, 8, 6}},
      {"row 1 off: back to 4, values stay", check(1), {4, 4, 4}, {8, 8, 6}},
      {"row 3 on", check(3), {4, 4, 4}, {8, 8, 6}},
      {"row 3 to Trade: two again", toTrade(3), {4, 8, 8}, {8, 8, 8}},
  };
  // Both rounds go through the same actions and differ only in the closing button. Sent is cleared
  // so that each round counts its own messages.
  for (const bool ok : {true, false}) {
    UseIni(stored);
    World.Sent.clear();
    Session([&] { Chat->ShowFloodDialog(); },
            {{L"TFloodOptionsForm", [&](TCustomForm& form) {
                for (int n = 1; n <= 6; ++n)
                  EXPECT_EQ(n <= 5, Shown(form, L"FloodCheckBox" + std::to_wstring(n))) << n;
                HWND channels = Control(form, L"ChannelComboBox1");
                const wchar_t* offered[] = {L"Location", L"Trade", L"Clan", L"Group", L"Alliance"};
                // Asserted before the items are read, because the loop below relies on five
                // entries. Trade at index 1 is also what the channel action selects.
                ASSERT_EQ(5, SendMessageW(channels, CB_GETCOUNT, 0, 0));
                for (int i = 0; i < 5; ++i) {
                  wchar_t item[64] = {};
                  SendMessageW(channels, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
                  EXPECT_EQ(offered[i], std::wstring(item)) << i;
                }
                if (ok) Picture(form, L"FloodOptionsForm");
                for (const Action& a : actions) {
                  a.act(form);
                  // All three rows are checked after every action, since switching one row can
                  // change the minimum and the value of another.
                  for (int n = 1; n <= 3; ++n) {
                    const std::wstring spin = L"IntervalSpinEdit" + std::to_wstring(n);
                    EXPECT_EQ(a.minima[n - 1], SpinMinimum(form, spin)) << a.what << ", row " << n;
                    EXPECT_EQ(std::to_wstring(a.values[n - 1]), Text(form, spin))
                        << a.what << ", row " << n;
                  }
                }
                Type(form, L"MsgEdit2", L"Selling ore");
                Click(form, ok ? L"OkButton" : L"CancelButton");
              }}});
    // Messages still waiting are handled before Sent is looked at; after Cancel this gives an
    // unwanted notice the chance to show up.
    World.Pump();
    EXPECT_NE(L"<none>", Key(L"FloodOptionsForm", L"Left")) << "the dialog's bounds";
    if (!ok) {
      // Cancel: the stored entries as they were, nothing sent.
      for (const auto& [key, value] : std::vector<std::pair<const wchar_t*, const wchar_t*>>{
               {L"Run1", L"<none>"}, {L"Run2", L"<none>"}, {L"Interval2", L"5"},
               {L"Msg2", L"<none>"}, {L"Channel3", L"Clan"}, {L"Interval3", L"6"}})
        EXPECT_EQ(value, Key(L"ChatFloodw1", key)) << std::string(key, key + wcslen(key));
      EXPECT_TRUE(World.Sent.empty());
      continue;
    }
    // Row 1 was switched on and off again, and a row that is off leaves no Run key. Rows 2 and 3
    // carry the interval of 8 that the Trade rule forced on them, not their stored 5 and 6.
    EXPECT_EQ(L"<none>", Key(L"ChatFloodw1", L"Run1"));
    EXPECT_EQ(L"1", Key(L"ChatFloodw1", L"Run2"));
    EXPECT_EQ(L"8", Key(L"ChatFloodw1", L"Interval2"));
    EXPECT_EQ(L"Selling ore", Key(L"ChatFloodw1", L"Msg2"));
    EXPECT_EQ(L"Trade", Key(L"ChatFloodw1", L"Channel3"));
    EXPECT_EQ(L"8", Key(L"ChatFloodw1", L"Interval3"));
    EXPECT_EQ(L"sixth", Key(L"ChatFloodw1", L"Msg6")) << "the sixth entry keeps its values";
    EXPECT_EQ(L"1", Key(L"ChatFloodw1", L"Run6"));
    EXPECT_TRUE(Chat->ChannelControls[static_cast<int>(TChatSendChannel::csTrade)].FloodTimer.Enabled)
        << "the timers are armed again";
    // Asserted, because the lines below read the first element.
    ASSERT_EQ(1u, World.Sent.size());
    EXPECT_EQ(L"user", World.Sent[0].Type);
    // The three active messages are rows 2 and 3 and the sixth entry, which the dialog does not
    // show.
    EXPECT_EQ(L"Flood settings changed. Active messages:: 3", World.Sent[0].Msg);
    EXPECT_EQ(std::vector<std::wstring>{L"Me"}, World.Sent[0].Recipients);
  }
}

TEST_F(ChatDialogsTest, MacroListSortsByHotKeyTextAndEditsTheMacroAnItemCarries) {
  // Macro 0 on Ctrl+B, macro 1 on Alt+A: Alt+A's item comes first.
  UseIni("[ChatMacrow1]\r\nCount=2\r\nName0=bee\r\nShortCut0=16450\r\nName1=ay\r\nShortCut1=32833\r\n");
  std::vector<std::wstring> messages;
  // Collects the warnings instead of opening a real box, which would wait for an answer. It refers
  // to the local vector, so it must not stay installed after the test; TearDown removes it.
  DialogMessageBox() = [&](const std::wstring& text, const std::wstring&, unsigned) {
    messages.push_back(text);
    return IDOK;
  };
  // LB_GETTEXT takes no buffer size, so the items in this test have to stay shorter than 256
  // characters.
  const auto items = [](TCustomForm& form) {
    HWND list = Control(form, L"lAll");
    std::vector<std::wstring> texts;
    for (int i = 0; i < SendMessageW(list, LB_GETCOUNT, 0, 0); ++i) {
      wchar_t text[256] = {};
      SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
      texts.push_back(text);
    }
    return texts;
  };
  const auto select = [](TCustomForm& form, int item) {
    // LB_SETCURSEL does not notify the parent, so the buttons are tested against the selection the
    // list itself holds.
    SendMessageW(Control(form, L"lAll"), LB_SETCURSEL, item, 0);
  };
  // The steps are listed in the order in which the forms come to the front. The list form appears
  // again after each macro dialog, because it stays open beneath it.
  Session([&] { Chat->ShowMacroListDialog(); },
          {
              {L"TChatMacroListForm",
               [&](TCustomForm& form) {
                 EXPECT_EQ((std::vector<std::wstring>{L"Alt+A : ay", L"Ctrl+B : bee"}), items(form));
                 // Item 1 is macro 0: the position in the sorted list differs from the macro's
                 // number, and the whole test depends on the two not being confused.
                 EXPECT_EQ(1, SendMessageW(Control(form, L"lAll"), LB_GETCURSEL, 0, 0))
                     << "macro 0 selected";
                 Picture(form, L"ChatMacroListForm");
                 select(form, 0);  // Alt+A: macro 1
                 Click(form, L"EditButton");
               }},
              {L"TNewChatMacroForm",
               [&](TCustomForm& form) {
                 // Item 0 was selected and macro 1 opened. Had the item's position been used as
                 // the macro number, this would read "bee".
                 EXPECT_EQ(L"ay", Text(form, L"eMsg"));
                 // The control answers with the key in the low byte and the modifiers in the high
                 // byte, as MAKEWORD builds it.
                 EXPECT_EQ(MAKEWORD('A', HOTKEYF_ALT),
                           SendMessageW(Control(form, L"HotKey"), HKM_GETHOTKEY, 0, 0));
                 Type(form, L"eMsg", L"ay edited");
                 Click(form, L"OkButton");
               }},
              {L"TChatMacroListForm",
               [&](TCustomForm& form) {
                 EXPECT_EQ((std::vector<std::wstring>{L"Alt+A : ay edited", L"Ctrl+B : bee"}),
                           items(form));
                 Click(form, L"CreateButton");
               }},
              // A new macro: no text, then no hot key: refused with a warning
              // each; a typed key (made Alt+C) lets it through.
              {L"TNewChatMacroForm",
               [&](TCustomForm& form) {
                 Picture(form, L"NewChatMacroForm");
                 // Sent and not posted, so the refusal is complete before the next line runs. Text
                 // and hot key are both missing here, yet only the warning about the text comes;
                 // the second click, with text, brings the one about the hot key.
                 SendMessageW(Control(form, L"OkButton"), BM_CLICK, 0, 0);
                 Type(form, L"eMsg", L"sea");
                 SendMessageW(Control(form, L"OkButton"), BM_CLICK, 0, 0);
                 EXPECT_TRUE(IsWindowVisible(form.Handle())) << "still open";
                 HWND hotKey = Control(form, L"HotKey");
                 // The key goes in as a real key press, because this path also checks that 'C'
                 // alone turns into Alt+C. The release carries the "was down" and "released" bits.
                 SendMessageW(hotKey, WM_KEYDOWN, 'C', 1);
                 SendMessageW(hotKey, WM_KEYUP, 'C', 0xC0000001);
                 Click(form, L"OkButton");
               }},
              {L"TChatMacroListForm",
               [&](TCustomForm& form) {
                 EXPECT_EQ((std::vector<std::wstring>{L"Alt+A : ay edited", L"Alt+C : sea",
                                                      L"Ctrl+B : bee"}),
                           items(form));
                 EXPECT_EQ(1, SendMessageW(Control(form, L"lAll"), LB_GETCURSEL, 0, 0))
                     << "the new macro selected";
                 // Deleting macro 0 moves the others down: "ay edited" becomes macro 0 and "sea"
                 // macro 1, as the stored keys show at the end.
                 select(form, 2);  // Ctrl+B: macro 0
                 Click(form, L"DeleteButton");
               }},
              // A double click edits too; Cancel keeps the macro.
              {L"TChatMacroListForm",
               [&](TCustomForm& form) {
                 EXPECT_EQ((std::vector<std::wstring>{L"Alt+A : ay edited", L"Alt+C : sea"}),
                           items(form));
                 select(form, 1);
                 HWND list = Control(form, L"lAll");
                 // The list box would send this notice to its parent after a double click. It is
                 // posted for the same reason as a button click: the edit dialog opens modally.
                 PostMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_DBLCLK),
                              reinterpret_cast<LPARAM>(list));
               }},
              {L"TNewChatMacroForm",
               [&](TCustomForm& form) {
                 EXPECT_EQ(L"sea", Text(form, L"eMsg"));
                 Type(form, L"eMsg", L"not kept");
                 Click(form, L"CancelButton");
               }},
              {L"TChatMacroListForm",
               [&](TCustomForm& form) {
                 EXPECT_EQ((std::vector<std::wstring>{L"Alt+A : ay edited", L"Alt+C : sea"}),
                           items(form));
                 Click(form, L"CloseButton");
               }},
          });
  // Exactly two warnings in the whole session, so neither the deletion nor the cancelled edit
  // asked or reported anything.
  EXPECT_EQ((std::vector<std::wstring>{L"Message text must not be empty", L"Hotkey must be assigned"}),
            messages);
  EXPECT_EQ(L"2", Key(L"ChatMacrow1", L"Count"));
  EXPECT_EQ(L"ay edited", Key(L"ChatMacrow1", L"Name0"));
  EXPECT_EQ(L"32833", Key(L"ChatMacrow1", L"ShortCut0"));
  EXPECT_EQ(L"sea", Key(L"ChatMacrow1", L"Name1"));
  // 0x8000 is the Alt bit, so the key typed as a plain 'C' is stored as 32835.
  EXPECT_EQ(std::to_wstring(0x8000 | 'C'), Key(L"ChatMacrow1", L"ShortCut1"));
  EXPECT_NE(L"<none>", Key(L"NewChatMacroForm", L"Left")) << "the macro dialog's bounds";
  EXPECT_NE(L"<none>", Key(L"ChatMacroListForm", L"Left")) << "the list's bounds";
}

// A hot key the player types is normalised at once: a key alone gets Alt,
// Ctrl alone gets Shift too, Ctrl with Alt is refused.
TEST_F(ChatDialogsTest, TypedHotKeysAreNormalised) {
  struct Case {
    const char* name;
    TShortCut typed;
    TShortCut shown;
  };
  // A refused combination leaves the control empty, which reads as 0. Alt+B is there to show that
  // a valid key passes through unchanged.
  const Case cases[] = {
      {"Ctrl+B", static_cast<TShortCut>(scCtrl | 'B'), static_cast<TShortCut>(scCtrl | scShift | 'B')},
      {"Alt+B", static_cast<TShortCut>(scAlt | 'B'), static_cast<TShortCut>(scAlt | 'B')},
      {"Ctrl+Alt+B", static_cast<TShortCut>(scCtrl | scAlt | 'B'), 0},
  };
  // The form is shown without a modal loop, so the test can talk to it directly. AfterConstruction
  // is called by hand once the object is complete.
  TComponentPtr<TNewChatMacroForm> form(new TNewChatMacroForm(nullptr));
  form->AfterConstruction();
  form->Show();
  Application->ProcessMessages();
  HWND hotKey = form->HotKey->Handle();
  for (const Case& c : cases) {
    SendMessageW(hotKey, HKM_SETHOTKEY, ShortCutToHotKeyValue(c.typed), 0);
    // The control's change notice, as a typed key sends it.
    SendMessageW(form->Handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hotKey), EN_CHANGE),
                 reinterpret_cast<LPARAM>(hotKey));
    // Read back from the control and not from the macro: the player must see the corrected key
    // while the dialog is still open.
    EXPECT_EQ(c.shown, form->HotKey->HotKey()) << c.name;
  }
}
