// The tab list on a plain form (no engine: the tabs have browser controls
// without browsers): the shortcut table with the focus rule and AltGr, the
// caption rules and colours, the tab menu texts, the spare tab kept at the
// end through shortcuts that open, switch and close tabs, the close
// successors, the find panel, the authentication queue and its prompt.
// A screenshot of the strip is saved.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "client/services/i18n.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/AuthCredentialsFrm.h"
#include "client/shell/Common.h"
#include "client/shell/ModalBaseFrm.h"
#include "client/shell/Options.h"
#include "client/shell/PopupBrowserUtil.h"
#include "client/shell/TabPopups.h"
#include "client/shell/StoredCredentials.h"
#include "client/shell/TabListUtil.h"
#include "client/shell/VelMainFrm.h"
#include "platform/vcl/Forms.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"
#include "tests/vcl/VclTestSupport.h"

using namespace vcl;

namespace {

// Ctrl and Shift as the thread's keyboard state says.
void SetModifiers(bool ctrl, bool shift) {
  // The whole table is read first so that only these four entries change. 0x80 is the "down" bit.
  // The state belongs to the calling thread, so this must run on the thread that calls HandleKey.
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[VK_CONTROL] = ctrl ? 0x80 : 0;
  keys[VK_LCONTROL] = ctrl ? 0x80 : 0;
  keys[VK_SHIFT] = shift ? 0x80 : 0;
  keys[VK_LSHIFT] = shift ? 0x80 : 0;
  SetKeyboardState(keys);
}

// Counts its own references and deletes itself when the count returns to zero. The count starts at
// zero, so a TCefPtr must take it before anything else can add and release a reference, and nobody
// may delete it directly.
class TRecordingCallback : public virtual ICefBase, public ICefAuthCallback {
 public:
  void IntfAddRef() override { ++FCount; }
  void IntfRelease() override {
    if (--FCount == 0) delete this;
  }
  void* Wrap() override { return nullptr; }
  void Cont(const std::wstring& user, const std::wstring& password) override {
    // Answers is dereferenced without a check: the test sets it before handing the callback out
    // and keeps the vector alive as long as the callback. One "user:password" entry per call also
    // shows how often the callback was continued.
    Answers->push_back(user + L":" + password);
  }
  void Cancel() override {}
  std::vector<std::wstring>* Answers = nullptr;

 private:
  int FCount = 0;
};

// Runs a TTabList on a real form. A shortcut takes two steps: Key hands a message to HandleKey,
// which at most puts a command in the list's queue, and the list's TimerTick carries it out. Tests
// therefore call TimerTick after Key before they look at the tabs.
class TabListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vcltest::EnsureApplication(); }
  void SetUp() override {
    shelltest::ResetShellGlobals();
    shelltest::UseEnglishTexts();
    // Folder is a member and each test gets a fresh fixture, so no ini file carries over from one
    // test to the next.
    SetClientIniFileForTests(Folder.File(L"VelClient.ini"));
    Settings = std::make_unique<TVelAppSettings>();
    Settings->AddDomain(L"game.vel.test", 1, 1, L"Game", L"G");
    // Makes game.vel.test the game's domain; pages of elsewhere.example in the tests lie outside
    // it.
    Settings->SetCurrentDomain(Settings->GetDomain(0));
    SetAppSettings(Settings.get());
    // The options are global and CloseSuccessorModes changes this one, so each test starts again
    // from mode 0, where the main tab follows a closed tab.
    GetOptions().CloseWindowMode = 0;
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(40, 40, 900, 500);
    Form->SetCaption(L"Tab list");
    // The form owns the page control and the edit it is given to, so Pages and Outside are plain
    // pointers that die with Form.
    Pages = new TClientPageControl(Form.get());
    Pages->SetParent(Form.get());
    Pages->SetAlign(alClient);
    // A control that can take the focus but belongs to no tab, for checking shortcuts that need
    // the focus inside a browser.
    Outside = new TEdit(Form.get());
    Outside->SetParent(Form.get());
    Outside->SetAlign(alBottom);
    TTabListFormEvents events;
    events.SetActiveControl = [this](TWinControl* control) {
      // VCL raises an exception when a control that is hidden or disabled is given the focus,
      // hence the question first.
      if (control->CanFocus()) control->SetFocus();
    };
    events.MinimizeToTray = [this] { ++Minimised; };
    events.ActiveTabChanged = [this] {
      // List is still null while the TTabList constructor runs, because the pointer is assigned
      // afterwards, and null again while reset() destroys the list. An event at those times must
      // be ignored.
      if (List && List->ActiveTab) ActiveChanges.push_back(List->ActiveTab->Number);
    };
    List = std::make_unique<TTabList>(Pages, events);
    Form->Show();
    SetForegroundWindow(Form->Handle());
    // The condition is never true, so this pumps for the full time limit and lets the messages of
    // showing and activating the form be handled before the test starts.
    vcltest::PumpUntil([] { return false; }, 100);
  }
  void TearDown() override {
    // The order matters. The keyboard state outlives the test, so the keys are released first. The
    // list works on Pages, which the form owns, so it goes before the form. The globals hold a
    // plain pointer to Settings, so they are reset before it is freed.
    SetModifiers(false, false);
    List.reset();
    Form.reset();
    shelltest::ResetShellGlobals();
    Settings.reset();
  }

  // A key as the message hook hands it over, focus on the control.
  bool Key(TWinControl* focus, WORD key, bool ctrl, bool shift = false) {
    // The focus must be in place before HandleKey, since several shortcuts only act with the focus
    // in a browser. With no control given, the focus stays where it is and the message names the
    // form's window.
    if (focus && focus->CanFocus()) focus->SetFocus();
    SetModifiers(ctrl, shift);
    MSG msg{};
    msg.hwnd = focus ? focus->Handle() : Form->Handle();
    msg.message = WM_KEYDOWN;
    msg.wParam = key;
    // A repeat count of one with bit 29 clear, so the message carries no Alt.
    msg.lParam = 1;
    msg.time = GetTickCount();
    const bool handled = List->HandleKey(msg);
    SetModifiers(false, false);
    // Tells whether the list took the key, not whether a command was queued: Ctrl+W with the focus
    // in Outside gives true and an empty queue.
    return handled;
  }
  TTab* Active() { return List->ActiveTab; }
  std::vector<int32_t> Numbers() {
    // Tab numbers in strip order. A number is not used again after its tab closes, so closing tab
    // 3 of 1, 2, 3, 4 reads {1, 2, 4}: the number and the index drift apart.
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < List->TabCount(); ++i) numbers.push_back(List->TabByIndex(i)->Number);
    return numbers;
  }
  // Every tab but the last is used; the last is not.
  void ExpectSpareAtTheEnd() {
    // Guards the TabCount() - 1 index below. A failed ASSERT leaves only this helper; the calling
    // test goes on.
    ASSERT_GT(List->TabCount(), 0);
    for (int32_t i = 0; i + 1 < List->TabCount(); ++i) EXPECT_TRUE(List->TabByIndex(i)->Used) << i;
    EXPECT_FALSE(List->TabByIndex(List->TabCount() - 1)->Used);
  }

  testsupport::TTempFolder Folder;
  testsupport::TCapturingDebug Log;
  std::unique_ptr<TVelAppSettings> Settings;
  std::unique_ptr<TForm> Form;
  TClientPageControl* Pages = nullptr;
  TEdit* Outside = nullptr;
  std::unique_ptr<TTabList> List;
  int Minimised = 0;
  std::vector<int32_t> ActiveChanges;  // the active tab's number at each change
};

}  // namespace

TEST(TabRules, ThirteenShortcutsMakeElevenCommands) {
  // Ctrl+N and Ctrl+T share a command, as do Ctrl+F4 and Ctrl+W, which is how 13 keys give 11
  // commands. The last six rows expect -1: the modifiers must match exactly, so Ctrl+Alt+W is not
  // taken for Ctrl+W.
  struct TRow {
    TShortCut Keys;
    int32_t Command;
    bool NeedsFocus;
  } rows[] = {
      {scCtrl | 'N', tcNewTab, false},          {scCtrl | 'T', tcNewTab, false},
      {VK_F5, tcReload, true},                  {scCtrl | VK_F5, tcReloadIgnoreCache, true},
      {scCtrl | VK_F4, tcCloseTab, true},       {scCtrl | 'W', tcCloseTab, true},
      {scCtrl | scShift | 'W', tcCloseOtherTabs, true},
      {scCtrl | VK_TAB, tcNextTab, true},       {scCtrl | scShift | VK_TAB, tcPreviousTab, true},
      {scCtrl | 'F', tcShowFind, true},         {VK_F3, tcFindNext, false},
      {scShift | VK_F3, tcFindPrevious, false}, {scAlt | 'M', tcMinimizeToTray, true},
      {'W', -1, false},  {scShift | 'W', -1, false}, {scCtrl | scAlt | 'W', -1, false},
      {VK_TAB, -1, false}, {scAlt | VK_F4, -1, false}, {0, -1, false},
  };
  for (const TRow& row : rows) {
    EXPECT_EQ(TabCommandOfShortCut(row.Keys), row.Command) << std::hex << row.Keys;
    // -1 stands for "no command" and is no TTabCommand value, so only real commands are asked
    // about the focus.
    if (row.Command >= 0) {
      EXPECT_EQ(TabCommandNeedsBrowserFocus(static_cast<TTabCommand>(row.Command)), row.NeedsFocus)
          << std::hex << row.Keys;
    }
  }
  // The key message: Ctrl from AltGr does not count; Alt from WM_SYSKEYDOWN or bit 29.
  EXPECT_EQ(KeyMessageToShortCutOf(WM_KEYDOWN, 'W', 0, false, true, false), scCtrl | 'W');
  // The last three arguments are Shift, Ctrl and AltGr. Ctrl is down here too, but with AltGr set
  // it is dropped and a bare W remains.
  EXPECT_EQ(KeyMessageToShortCutOf(WM_KEYDOWN, 'W', 0, false, true, true), TShortCut('W'));
  EXPECT_EQ(KeyMessageToShortCutOf(WM_SYSKEYDOWN, 'M', 0, false, false, false), scAlt | 'M');
  // Alt comes from bit 29 alone here, as the message is a plain WM_KEYDOWN; the line before gets
  // Alt from WM_SYSKEYDOWN with no bits set.
  EXPECT_EQ(KeyMessageToShortCutOf(WM_KEYDOWN, 'M', 1 << 29, true, false, false), scAlt | scShift | 'M');
  // 0x100 lies beyond the one-byte range of virtual keys. The answer is 0, without the Shift and
  // Ctrl that are down.
  EXPECT_EQ(KeyMessageToShortCutOf(WM_KEYDOWN, 0x100, 0, true, true, false), 0);
}

// A page's download gets a file of its own in the folder: names a file
// cannot hold are mended, and a name already there or already taken by
// another download is numbered.
TEST(TabRules, DownloadTargetIsAFreeNameInTheFolder) {
  testsupport::TTempFolder folder;
  // With map.zip and "map (2).zip" both on disk, the first free number is 3. README has no
  // extension, so its number goes at the end and not before a dot.
  testsupport::WriteFileBytes(folder.File(L"map.zip"), "old");
  testsupport::WriteFileBytes(folder.File(L"map (2).zip"), "old");
  testsupport::WriteFileBytes(folder.File(L"README"), "old");
  // This target exists only in the download list, not on disk. It differs from the suggested
  // "notes.txt" in case alone, so the row expecting "notes (2).txt" shows that the comparison
  // ignores case.
  const std::vector<TDownloadRow> others = {{1, L"notes.txt", 0, 0, folder.File(L"NOTES.txt")}};
  const struct {
    const wchar_t* Suggested;
    const wchar_t* Expected;
  } rows[] = {
      {L"report.pdf", L"report.pdf"},
      {L"map.zip", L"map (3).zip"},
      {L"README", L"README (2)"},
      {L"notes.txt", L"notes (2).txt"},
      {L"..\\..\\evil.exe", L".._.._evil.exe"},
      {L"a:b*c?.txt", L"a_b_c_.txt"},
      {L".profile", L".profile"},
      {L"trailing. . ", L"trailing"},
      {L"", L"download"},
      {L" . ", L"download"},
  };
  // Path separators turn into underscores, which keeps "..\\..\\evil.exe" inside the folder as
  // ".._.._evil.exe". Trailing dots and blanks are cut, and a name with nothing left becomes
  // "download". Two rows expect that same name, so the call must only choose a name and not create
  // the file.
  for (const auto& row : rows)
    EXPECT_EQ(DownloadTarget(folder.Path(), row.Suggested, others), folder.File(row.Expected))
        << testing::PrintToString(std::wstring(row.Suggested));
}

TEST(TabRules, CaptionsColoursAndMenuTexts) {
  TVelAppSettings settings;
  // The limit is 18 characters: 18 digits stay whole, while 19 are cut to the first 17 plus "...".
  // A closable tab's caption gets five more blanks, even when the title is empty. The hint keeps
  // the full title but turns "|" into "/", because VCL splits a hint at that character.
  struct TRow {
    std::wstring Title;
    bool Closable;
    std::wstring Caption, Hint;
  } rows[] = {
      {L"123456789012345678", false, L"123456789012345678", L"123456789012345678"},
      {L"1234567890123456789", false, L"12345678901234567...", L"1234567890123456789"},
      {L"a|b", true, L"a|b     ", L"a/b"},
      {L"", true, L"     ", L""},
  };
  for (const TRow& row : rows) {
    std::wstring caption, hint;
    MakeTabCaption(settings, gpkOther, row.Title, row.Closable, caption, hint);
    EXPECT_EQ(caption, row.Caption) << testing::PrintToString(row.Title);
    EXPECT_EQ(hint, row.Hint) << testing::PrintToString(row.Title);
  }
  // Indexed by the numeric value of the page kind. A kind added or moved in the enumeration shifts
  // the entries after it, and the array size and the loop bound must change together.
  const uint32_t colours[19] = {0x000000, 0x000000, 0xFF0000, 0x006890, 0x008000, 0x0000FF, 0x000080,
                                0x000080, 0x000080, 0x000080, 0x000080, 0x000000, 0xFF0000, 0xFF0000,
                                0x000080, 0xFF0000, 0x000080, 0xFF0000, 0x000000};
  for (int kind = 0; kind < 19; ++kind)
    EXPECT_EQ(TabCaptionColor(static_cast<TGamePageKind>(kind)), colours[kind]) << kind;
  struct TTexts {
    int Kind, Same, Others;
  } texts[] = {{0, 0, 0}, {1, 0, 94}, {2, 95, 96}, {3, 119, 120}, {5, 123, 124}, {6, 97, 98},
               {11, 125, 126}, {12, 107, 108}, {17, 117, 118}, {18, 0, 0}};
  for (const TTexts& t : texts) {
    // Starting at -1 proves that an expected 0 was written by the call and not left over from the
    // initial value.
    int32_t same = -1, others = -1;
    TabMenuKindTexts(static_cast<TGamePageKind>(t.Kind), same, others);
    EXPECT_EQ(same, t.Same) << t.Kind;
    EXPECT_EQ(others, t.Others) << t.Kind;
  }
}

TEST(TabRules, AuthenticationQueueHoldsOneEntryPerKeyAndTab) {
  TTabAuthQueue queue;
  EXPECT_EQ(AuthKeyOf(L"h.test", L"Area 1", L"basic"), L"h.test_Area 1_basic");
  EXPECT_EQ(AuthDisplayTextOf(L"h.test", L"Area 1", L"basic"), L"h.test \"Area 1\" Type:basic");
  // An entry is a duplicate only when both key and tab match: k/2 is refused the second time,
  // while k/3 and k2/2 are accepted. That leaves three entries.
  EXPECT_TRUE(queue.Add({L"k", L"d", 2}));
  EXPECT_FALSE(queue.Add({L"k", L"d", 2}));
  EXPECT_TRUE(queue.Add({L"k", L"d", 3}));
  EXPECT_TRUE(queue.Add({L"k2", L"d", 2}));
  TTabAuthCredential entry;
  // The oldest entry comes out first, k for tab 2. Two remain, and adding k/2 again brings the
  // count back to three.
  ASSERT_TRUE(queue.Take(entry));
  EXPECT_EQ(entry.Key + L"/" + std::to_wstring(entry.TabNumber), L"k/2");
  EXPECT_TRUE(queue.Add({L"k", L"d", 2})) << "taken entries may come again";
  EXPECT_EQ(queue.Count(), 3);
}

TEST_F(TabListTest, ShortcutsOpenSwitchAndCloseTabsWithTheSpareTabAlwaysThere) {
  // With false the page goes into the first tab and not a new one. Using that tab makes the list
  // add the spare one, number 2.
  List->OpenUrl(L"http://game.vel.test/main.php", false);
  ASSERT_EQ(Numbers(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(List->MainTab->Number, 1);
  ExpectSpareAtTheEnd();
  TTab* main = List->MainTab;
  EXPECT_FALSE(main->IsClosable());

  // Ctrl+T takes the spare tab; loading a page there adds a new spare tab.
  // Every change of the active tab, also by a shortcut, reaches the form.
  EXPECT_TRUE(Key(main->Browser, 'T', true));
  // Until this call Ctrl+T is only a queued command and tab 1 is still active.
  List->TimerTick();
  ASSERT_NE(Active(), nullptr);
  EXPECT_EQ(Active()->Number, 2);
  ASSERT_FALSE(ActiveChanges.empty());
  EXPECT_EQ(ActiveChanges.back(), 2);
  // The opener is the tab that was active when the spare one was taken; close mode 2 uses it to
  // choose the successor.
  EXPECT_EQ(Active()->OpenerNumber, 1);
  Active()->LoadURL(L"http://game.vel.test/user_info.php?nick=a");
  EXPECT_EQ(Numbers(), (std::vector<int32_t>{1, 2, 3}));
  ExpectSpareAtTheEnd();
  EXPECT_TRUE(Active()->IsClosable());

  // Ctrl+Tab / Ctrl+Shift+Tab cycle over every page, the spare one too.
  EXPECT_TRUE(Key(Active()->Browser, VK_TAB, true));
  // From tab 2 of 1, 2, 3, the next tab is 3 and then, wrapping round, 1. Going back wraps from 1
  // to 3 and then reaches 2.
  List->TimerTick();
  EXPECT_EQ(Active()->Number, 3);
  EXPECT_EQ(ActiveChanges.back(), 3);
  EXPECT_TRUE(Key(Active()->Browser, VK_TAB, true));
  List->TimerTick();
  EXPECT_EQ(Active()->Number, 1);
  EXPECT_EQ(ActiveChanges.back(), 1);
  EXPECT_TRUE(Key(Active()->Browser, VK_TAB, true, true));
  List->TimerTick();
  EXPECT_EQ(Active()->Number, 3);
  EXPECT_TRUE(Key(Active()->Browser, VK_TAB, true, true));
  List->TimerTick();
  EXPECT_EQ(Active()->Number, 2);

  // Focus outside every browser: Ctrl+W is taken but queues nothing;
  // Ctrl+N queues a new tab in any case.
  EXPECT_TRUE(Key(Outside, 'W', true));
  EXPECT_TRUE(List->CommandQueue.empty());
  EXPECT_TRUE(Key(Outside, 'N', true));
  EXPECT_EQ(List->CommandQueue, (std::vector<TTabCommand>{tcNewTab}));
  List->TimerTick();
  // Ctrl+N takes the spare tab 3. Only the load below makes it a used tab, and that adds the new
  // spare tab 4.
  EXPECT_EQ(Active()->Number, 3);
  Active()->LoadURL(L"http://elsewhere.example/");
  ExpectSpareAtTheEnd();

  // Ctrl+W closes the active tab; the main tab never goes.
  EXPECT_TRUE(Key(Active()->Browser, 'W', true));
  List->TimerTick();
  // Tab 3 is gone and its number stays unused; 4 is the spare tab made earlier.
  EXPECT_EQ(Numbers(), (std::vector<int32_t>{1, 2, 4}));
  EXPECT_EQ(Active(), main) << "close mode 0: the main tab follows";
  EXPECT_EQ(ActiveChanges.back(), 1);
  // The key is taken although nothing closes: the refusal comes when the command runs, so the
  // numbers below are unchanged.
  EXPECT_TRUE(Key(main->Browser, VK_F4, true));
  List->TimerTick();
  EXPECT_EQ(Numbers(), (std::vector<int32_t>{1, 2, 4}));
  ExpectSpareAtTheEnd();

  // Ctrl+Shift+W closes every closable tab but the active one.
  List->GetFreeTab(false)->LoadURL(L"http://game.vel.test/clan_info.php");
  // GetFreeTab hands out the spare tab, and loading a page there creates the next one. The two
  // calls use tabs 4 and 5 and leave 6 as the spare.
  List->GetFreeTab(false)->LoadURL(L"http://game.vel.test/clan_info.php?id=2");
  EXPECT_EQ(Numbers(), (std::vector<int32_t>{1, 2, 4, 5, 6}));
  List->ActivateTab(List->FindTabByNumber(2));
  EXPECT_TRUE(Key(Active()->Browser, 'W', true, true));
  List->TimerTick();
  // Tabs 4 and 5 close. Tab 1 stays as the main tab, 2 as the active one and 6 as the unused
  // spare.
  EXPECT_EQ(Numbers(), (std::vector<int32_t>{1, 2, 6}));
  EXPECT_EQ(Active()->Number, 2);
  ExpectSpareAtTheEnd();

  // Alt+M asks the form to go to the tray; a plug-in-free key is not taken.
  EXPECT_TRUE(Key(Active()->Browser, 'M', false) == false);
  // Key has no way to set Alt, so this message is built by hand. It relies on the Key call above
  // having left the focus in the active browser, since this shortcut needs it there.
  MSG alt{};
  alt.hwnd = Active()->Browser->Handle();
  alt.message = WM_SYSKEYDOWN;
  alt.wParam = 'M';
  alt.lParam = 1 << 29;
  EXPECT_TRUE(List->HandleKey(alt));
  List->TimerTick();
  EXPECT_EQ(Minimised, 1);
}

TEST_F(TabListTest, AltGrMakesCtrlShortcutsPlainKeys) {
  List->OpenUrl(L"http://game.vel.test/main.php", false);
  TTab* main = List->MainTab;
  main->Browser->SetFocus();
  // AltGr arrives as a left Ctrl followed by an extended right Alt of the
  // same time; the Ctrl is peeked with the Alt still queued.
  const HWND window = main->Browser->Handle();
  // Bit 24 marks the key as extended, which tells the right Alt from the left one.
  PostMessageW(window, WM_KEYDOWN, VK_MENU, 0x1000000 | 1);
  MSG queued{};
  // PM_NOREMOVE leaves the Alt in the queue, where HandleKey has to find it, and still gives its
  // time for the Ctrl message below.
  ASSERT_TRUE(PeekMessageW(&queued, window, WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE));
  MSG ctrl{};
  ctrl.hwnd = window;
  ctrl.message = WM_KEYDOWN;
  ctrl.wParam = VK_CONTROL;
  ctrl.lParam = 1;
  ctrl.time = queued.time;
  List->HandleKey(ctrl);
  // The state lasts beyond the message that set it: the W message that follows carries no sign of
  // AltGr itself. It is settled anew at the next Ctrl key-down.
  EXPECT_TRUE(AltGrActive());
  EXPECT_FALSE(Key(main->Browser, 'W', true)) << "AltGr+W types a character";
  MSG drop;
  // Empties the queue of the posted Alt, so that the next Ctrl finds no partner and counts as a
  // real Ctrl.
  while (PeekMessageW(&drop, window, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE)) {
  }
  ctrl.time = GetTickCount() + 5;
  List->HandleKey(ctrl);
  EXPECT_FALSE(AltGrActive());
  EXPECT_TRUE(Key(main->Browser, 'W', true));
}

TEST_F(TabListTest, CloseSuccessorModes) {
  List->OpenUrl(L"http://game.vel.test/main.php", false);
  // Fills tabs 2, 3 and 4 and leaves 5 as the spare.
  for (int i = 0; i < 3; ++i) List->OpenUrl(L"http://game.vel.test/pet_info.php?id=" + std::to_wstring(i), true);
  ASSERT_EQ(Numbers(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // Mode 1: the right neighbour, or the left one for the rightmost used tab.
  GetOptions().CloseWindowMode = 1;
  List->ActivateTab(List->FindTabByNumber(4));
  // -1 names no successor, so the close mode decides. Tab 4 is the rightmost used tab, as the
  // spare 5 does not count, and its left neighbour 3 follows. Closing tab 2 below picks 3 as the
  // right neighbour.
  List->CloseTab(Active(), -1);
  EXPECT_EQ(Active()->Number, 3);
  List->ActivateTab(List->FindTabByNumber(2));
  List->CloseTab(Active(), -1);
  EXPECT_EQ(Active()->Number, 3);
  // Mode 2: the tab that was active when the closed one was opened.
  GetOptions().CloseWindowMode = 2;
  List->ActivateTab(List->FindTabByNumber(3));
  TTab* opened = List->GetFreeTab(false);
  opened->LoadURL(L"http://game.vel.test/pet_info.php?id=9");
  EXPECT_EQ(opened->OpenerNumber, 3);
  // The main tab is activated in between so that it, and not tab 3, was active last. Ending on tab
  // 3 then shows that the opener decides.
  List->ActivateTab(List->MainTab);
  List->ActivateTab(opened);
  List->CloseTab(opened, -1);
  EXPECT_EQ(Active()->Number, 3);
  // A successor given by number wins; the main tab refuses to close.
  List->CloseTab(List->FindTabByNumber(3), 1);
  EXPECT_EQ(Active(), List->MainTab);
  List->CloseTab(List->MainTab, -1);
  EXPECT_EQ(List->MainTab->Number, 1);
  ExpectSpareAtTheEnd();
}

TEST_F(TabListTest, FindPanelAndStripPicture) {
  List->OpenUrl(L"http://game.vel.test/main.php", false);
  const struct {
    const wchar_t* Url;
    const wchar_t* Title;
  } pages[] = {{L"http://game.vel.test/user_info.php?nick=Fox", L"Fox, the player"},
               {L"http://game.vel.test/fight_info.php?id=1", L"A fight of a very long title indeed"},
               {L"http://game.vel.test/instance_map.php", L"Instance"},
               {L"http://elsewhere.example/", L"Elsewhere"}};
  for (const auto& page : pages) {
    TTab* tab = List->GetFreeTab(false);
    // Without an engine no load or title event arrives, so the test sets the address and title
    // itself and asks for the caption to be rebuilt.
    tab->LoadURL(page.Url);
    tab->Url = page.Url;
    tab->Title = page.Title;
    tab->UpdateCaption();
  }
  List->MainTab->Title = L"Game";
  List->MainTab->UpdateCaption();
  EXPECT_EQ(List->FindTabByNumber(2)->Kind, gpkPlayerInfo);
  // The title is longer than 18 characters, so its first 17 are kept, followed by "..." and the
  // five blanks of a closable tab.
  EXPECT_EQ(List->FindTabByNumber(3)->Sheet->Caption(), L"A fight of a very...     ");
  EXPECT_EQ(List->FindTabByNumber(3)->Sheet->Hint(), L"A fight of a very long title indeed");
  EXPECT_EQ(List->MainTab->Kind, gpkStart);

  // Ctrl+F shows the active tab's find panel with the focus in its edit;
  // Escape in the edit hides it again.
  TTab* tab = List->FindTabByNumber(3);
  List->ActivateTab(tab);
  EXPECT_TRUE(Key(tab->Browser, 'F', true));
  List->TimerTick();
  EXPECT_TRUE(tab->FindPanel->Visible());
  EXPECT_TRUE(tab->FindEdit->Focused());
  EXPECT_EQ(tab->FindPanel->Name(), L"FindPanel3");
  tab->FindEdit->SetText(L"needle");
  SetModifiers(false, false);
  vcltest::PostKey(tab->FindEdit->Handle(), VK_RETURN);
  // The key is only posted, so messages must run before the edit sees it. FindContinue turning
  // true is the visible trace of the search.
  vcltest::PumpUntil([&] { return tab->FindContinue; }, 2000);
  EXPECT_TRUE(tab->FindContinue) << "Enter searched";
  vcltest::PostKey(tab->FindEdit->Handle(), VK_ESCAPE);
  vcltest::PumpUntil([&] { return !tab->FindPanel->Visible(); }, 2000);
  EXPECT_FALSE(tab->FindPanel->Visible());

  // The strip: hover a closable tab's close button for the hot picture.
  const RECT r = Pages->TabRect(2);
  List->TabMouseMove(r.right - 10, (r.top + r.bottom) / 2);
  EXPECT_TRUE(List->HoverOnClose);
  EXPECT_EQ(Pages->Hint(), L"Close (Ctrl-W)");
  // Gives the strip time to repaint with the hot close button before the picture is taken.
  vcltest::PumpUntil([] { return false; }, 300);
  vcltest::SaveScreenshot("TabStrip", Form->Handle());
  // Releasing the button there closes that tab (the active one: the main
  // tab follows); over another tab's button the active tab stays.
  List->TabMouseUp(mbLeft, r.right - 10, (r.top + r.bottom) / 2);
  EXPECT_EQ(List->FindTabByNumber(3), nullptr);
  EXPECT_EQ(Active(), List->MainTab);
  const RECT r2 = Pages->TabRect(1);
  List->TabMouseUp(mbLeft, r2.right - 10, (r2.top + r2.bottom) / 2);
  EXPECT_EQ(List->FindTabByNumber(2), nullptr);
  EXPECT_EQ(Active(), List->MainTab);
  ExpectSpareAtTheEnd();
}

TEST_F(TabListTest, AuthenticationPromptsThroughTheQueue) {
  List->OpenUrl(L"http://game.vel.test/main.php", false);
  TTab* tab = List->GetFreeTab(false);
  tab->LoadURL(L"http://game.vel.test/protected/");
  std::vector<std::wstring> prompts, answers;
  TabAuthPrompt() = [&](const std::wstring& key, const std::wstring& display, std::wstring& user,
                        std::wstring& password) {
    prompts.push_back(key + L"|" + display);
    user = L"fox";
    password = L"secret";
    // The prompt must store its answer under the same key, because the retried request below looks
    // it up there.
    StoreAuthCredential(key, user, password);
    return true;
  };
  auto* callback = new TRecordingCallback;
  callback->Answers = &answers;
  // From here cb keeps the callback alive; the plain pointer is not to be deleted.
  TCefPtr<ICefAuthCallback> cb(callback);
  // Nothing stored: cancelled and queued once, also when asked twice.
  EXPECT_FALSE(tab->GetAuthCredentials(L"game.vel.test", L"Club", L"basic", cb));
  EXPECT_FALSE(tab->GetAuthCredentials(L"game.vel.test", L"Club", L"basic", cb));
  EXPECT_EQ(List->AuthQueue.Count(), 1);
  List->TimerTick();
  EXPECT_EQ(prompts, (std::vector<std::wstring>{
                         L"game.vel.test_Club_basic|game.vel.test \"Club\" Type:basic"}));
  EXPECT_EQ(List->AuthQueue.Count(), 0);
  // The retried request gets the stored answer once; asked again at once
  // (the server refused it) it goes to the prompt instead of looping.
  EXPECT_TRUE(tab->GetAuthCredentials(L"game.vel.test", L"Club", L"basic", cb));
  EXPECT_EQ(answers, (std::vector<std::wstring>{L"fox:secret"}));
  EXPECT_FALSE(tab->GetAuthCredentials(L"game.vel.test", L"Club", L"basic", cb));
  EXPECT_EQ(List->AuthQueue.Count(), 1);
  // A refused prompt leaves the tab alone.
  TabAuthPrompt() = [&](const std::wstring&, const std::wstring&, std::wstring&, std::wstring&) {
    prompts.push_back(L"refused");
    return false;
  };
  List->TimerTick();
  EXPECT_EQ(prompts.back(), L"refused");
}

TEST_F(TabListTest, PopupsLandWhereTheTableSays) {
  List->OpenUrl(L"http://game.vel.test/main.php", false);
  std::vector<std::wstring> system;
  SystemBrowserOpener() = [&](const std::wstring& url) { system.push_back(url); };
  struct TRow {
    const wchar_t* Url;
    cef_window_open_disposition_t Disposition;
    bool Invisible;
    bool Background;
  } rows[] = {
      {L"https://oauth.social-a.example/auth", WOD_NEW_POPUP, true, false},
      {L"http://game.vel.test/user_info.php?nick=b", WOD_NEW_POPUP, true, false},
      {L"http://game.vel.test/user_info.php?nick=c", WOD_NEW_BACKGROUND_TAB, true, true},
  };
  for (const TRow& row : rows) {
    TCefWindowInfoWrap info;
    TCefPtr<ICefClient> client;
    cef_popup_features_t features{};
    features.width = 300;
    features.height = 200;
    EXPECT_FALSE(TabListBeforePopup(row.Url, row.Disposition, &features, &info, client));
    // Windowless rendering is what keeps the pop-up invisible: it exists only long enough for its
    // first navigation to be sent elsewhere.
    EXPECT_EQ(info.Record()->windowless_rendering_enabled, 1) << testing::PrintToString(row.Url);
    auto* handler = dynamic_cast<TNewTabPopupClientHandler*>(client.get());
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->Background, row.Background);
    // Its first navigation goes to a tab or the system browser and is cancelled.
    TCefPtr<ICefRequestHandler> requests = handler->GetRequestHandler();
    ASSERT_TRUE(requests);
    auto* redirect = dynamic_cast<TNewTabPopupRequestHandler*>(requests.get());
    ASSERT_NE(redirect, nullptr);
    const int32_t before = List->TabCount();
    TTab* active = Active();
    // True cancels the navigation. A null request has no address, so neither a tab nor the system
    // browser is opened; the check of system at the end relies on this.
    EXPECT_TRUE(redirect->OnBeforeBrowse(nullptr, nullptr, nullptr, true, false));
    EXPECT_EQ(List->TabCount(), before) << "no request: nothing opened";
    (void)active;
  }
  // A game page that is no info page opens a pop-up window of the asked
  // client size beside the main window.
  TCefWindowInfoWrap info;
  // The window info arrives already filled in by the engine, so the test fills in the style before
  // the call.
  info.Record()->style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;  // the engine's pop-up style
  TCefPtr<ICefClient> client;
  cef_popup_features_t features{};
  features.width = 320;
  features.height = 240;
  features.widthSet = features.heightSet = 1;
  EXPECT_FALSE(TabListBeforePopup(L"http://game.vel.test/main.php?x", WOD_NEW_POPUP, &features, &info,
                                  client));
  EXPECT_EQ(info.Record()->windowless_rendering_enabled, 0);
  // The new form's browser control becomes the parent of the engine's window. FindControl leads
  // from that handle back to the control, and its owner is the pop-up form.
  const HWND parent = info.Record()->parent_window;
  ASSERT_NE(parent, nullptr);
  auto* browser = dynamic_cast<TPopupBrowser*>(TWinControl::FindControl(parent));
  ASSERT_NE(browser, nullptr);
  auto* form = dynamic_cast<TChromePopupForm*>(browser->Owner());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(browser->Name(), L"PopupBrowser");
  EXPECT_EQ(browser->ClientWidth(), 320);
  EXPECT_EQ(browser->ClientHeight(), 240);
  RECT main;
  GetWindowRect(Form->Handle(), &main);
  POINT origin{0, 0};  // the client area starts 10 pixels right and below the main window
  ClientToScreen(form->Handle(), &origin);
  EXPECT_EQ(origin.x, main.left + 10);
  EXPECT_EQ(origin.y, main.top + 10);
  EXPECT_TRUE(client) << "the form's engine client";
  form->Close();
  vcltest::PumpUntil([] { return false; }, 100);
  // The opener is global and its lambda refers to a local vector, so it must not outlive this
  // test.
  SystemBrowserOpener() = nullptr;
  EXPECT_EQ(system.size(), 0u);
}

TEST_F(TabListTest, PromptShowsStoredValuesAndStoresTheAnswer) {
  SaveAuthCredential(L"h.test_Club_basic", L"old", L"older");
  std::wstring caption, shownUser, shownPassword;
  bool cancel = false;
  // AskAuthCredentials does not return until its modal form closes, so the test cannot act after
  // the call. The timer fires inside the modal loop and plays the user there.
  TComponentPtr<vcl::TTimer> timer(new vcl::TTimer(nullptr));
  timer->SetInterval(50);
  timer->SetOnTimer([&](::TObject*) {
    for (int i = 0; i < Screen->FormCount(); ++i) {
      auto* form = dynamic_cast<TAuthCredentialsForm*>(Screen->Forms(i));
      // The tick also comes when no prompt is showing yet; other forms and hidden ones are passed
      // over until it does.
      if (!form || !IsWindowVisible(form->Handle())) continue;
      caption = form->Caption();
      shownUser = form->UserEdit->Text();
      shownPassword = form->PasswordEdit->Text();
      SendMessageW(form->UserEdit->Handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"fox"));
      SendMessageW(form->PasswordEdit->Handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"secret"));
      // Captured by reference, so setting it later changes what the same timer does for the second
      // prompt.
      if (cancel)
        form->SetModalResult(vcl::mrCancel);
      else
        SendMessageW(form->OkButton->Handle(), BM_CLICK, 0, 0);
      return;
    }
  });
  std::wstring user, password;
  EXPECT_TRUE(AskAuthCredentials(L"h.test_Club_basic", L"h.test \"Club\" Type:basic", user, password));
  // Stopped between the prompts so that no tick runs while the results are checked.
  timer->SetEnabled(false);
  EXPECT_EQ(caption, L"h.test \"Club\" Type:basic");
  EXPECT_EQ(shownUser + L"/" + shownPassword, L"old/older");
  EXPECT_EQ(user + L"/" + password, L"fox/secret");
  std::wstring storedUser, storedPassword;
  // The answer must be in two places: the stored credentials, read here, and the cache that
  // FindAuthCredential searches below.
  ReadStoredAuthCredential(L"h.test_Club_basic", storedUser, storedPassword);
  EXPECT_EQ(storedUser + L"/" + storedPassword, L"fox/secret");
  std::wstring cachedUser, cachedPassword;
  EXPECT_TRUE(FindAuthCredential(L"h.test_Club_basic", cachedUser, cachedPassword));
  EXPECT_EQ(cachedUser, L"fox");
  EXPECT_FALSE(Settings->AuthCancelled.load());
  // A cancelled prompt answers nothing and is remembered until the next one.
  cancel = true;
  timer->SetEnabled(true);
  EXPECT_FALSE(AskAuthCredentials(L"h.test_Club_basic", L"h.test", user, password));
  timer->SetEnabled(false);
  EXPECT_TRUE(Settings->AuthCancelled.load());
}

TEST_F(TabListTest, AlertRoadTakesBridgeTextsSilentlyAndShowsOthers) {
  List->OpenUrl(L"http://game.vel.test/main.php", false);
  Settings->ProductTitle = L"Vel";
  std::vector<std::wstring> boxes;
  DialogMessageBox() = [&](const std::wstring& text, const std::wstring& caption, unsigned flags) {
    // Keeps the caption, the text and whether the information icon was asked for, so one
    // comparison covers all three.
    boxes.push_back(caption + L": " + text + ((flags & MB_ICONINFORMATION) ? L" (info)" : L""));
    return IDOK;
  };
  TTab* tab = List->MainTab;
  // True means the dialog was dealt with. The text after the "ClientAlert:" prefix goes to the
  // shell, which takes 77 as the user id and shows no box.
  EXPECT_TRUE(tab->OnJsDialog(JSDIALOGTYPE_ALERT, L"ClientAlert:UserId:77", nullptr));
  EXPECT_EQ(Settings->UserIdText, L"77");
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(tab->OnJsDialog(JSDIALOGTYPE_ALERT, L"Hello player", nullptr));
  EXPECT_EQ(boxes, (std::vector<std::wstring>{L"Vel: Hello player (info)"}));
  // The prefix counts only in an alert. The same kind of text in a confirm is left to the engine,
  // and the user id stays 77 instead of becoming 78.
  EXPECT_FALSE(tab->OnJsDialog(JSDIALOGTYPE_CONFIRM, L"ClientAlert:UserId:78", nullptr))
      << "other dialogs: the engine's default";
  EXPECT_EQ(Settings->UserIdText, L"77");
  DialogMessageBox() = nullptr;
}

TEST_F(TabListTest, BrowserGeometryFollowsTheControlOnTheScreen) {
  List->OpenUrl(L"http://game.vel.test/main.php", false);
  TTab* tab = List->MainTab;
  RECT client{};
  ASSERT_TRUE(GetClientRect(tab->Browser->Handle(), &client));
  POINT corner{0, 0};
  ClientToScreen(tab->Browser->Handle(), &corner);
  const POINT origin = tab->GetBrowserScreenOrigin();
  EXPECT_EQ(origin.x, corner.x);
  EXPECT_EQ(origin.y, corner.y);
  const RECT bounds = tab->GetBrowserBounds();
  EXPECT_EQ(bounds.left, corner.x);
  EXPECT_EQ(bounds.top, corner.y);
  EXPECT_EQ(bounds.right - bounds.left, client.right);
  EXPECT_EQ(bounds.bottom - bounds.top, client.bottom);
  // A client rectangle starts at (0, 0), so right and bottom are its size. Without this check two
  // empty rectangles would pass the comparisons above.
  EXPECT_GT(client.right, 0);
  const POINT inner = tab->BrowserClientToScreen({5, 7});
  EXPECT_EQ(inner.x, corner.x + 5);
  EXPECT_EQ(inner.y, corner.y + 7);

  // The form moved: the origin moves with it.
  Form->SetBounds(Form->Left() + 30, Form->Top() + 20, Form->Width(), Form->Height());
  vcltest::PumpUntil([] { return false; }, 50);
  const POINT moved = tab->GetBrowserScreenOrigin();
  EXPECT_EQ(moved.x, origin.x + 30);
  EXPECT_EQ(moved.y, origin.y + 20);

  // Without a control: (0, 0) and an empty rectangle.
  TGameChromiumControl* control = tab->Browser;
  tab->Browser = nullptr;
  const POINT none = tab->GetBrowserScreenOrigin();
  const RECT empty = tab->GetBrowserBounds();
  // The control is put back before the checks, so a failure cannot leave the tab without it during
  // teardown.
  tab->Browser = control;
  EXPECT_EQ(none.x, 0);
  EXPECT_EQ(none.y, 0);
  EXPECT_TRUE(IsRectEmpty(&empty));
}
