// Pop-up menus: the rows a menu gets (no leading, doubled or trailing
// separators), the height limit and the placement arithmetic, then real
// menu forms over a real owner form with the built-in skin: where the
// window lands near each edge of the screen (GetWindowRect), a long menu
// cut to its room with a vertical bar, the Up/Down walk (also over a menu
// with nothing to choose, which must not hang), Enter and Escape, the click
// that runs from the 45 ms pool after the menu went and is dropped when the
// menu is destroyed first. A picture of an open menu goes to
// <build>\setupui-pictures.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/si18n.h"
#include "setup/ui/SetupTexts.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/sinput.h"
#include "setup/ui/spanels.h"
#include "setup/ui/spopupmenu.h"
#include "setup/ui/sscrollbar.h"
#include "setup/ui/sskins.h"
#include "tests/setupui/FormTestSupport.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// ---------------------------------------------------------------- rows

struct TItemSpec {
  // A caption of "-" turns the item into a separator row; other text is shown as it stands.
  const wchar_t* Caption;
  bool Visible;
};

// Writes the rows as one line, with a space between neighbours, so a whole layout can be compared
// as text. Kind is tested before Item is read, because a divider is shown by its kind alone. A
// separator is still an item row and prints its own caption "-", so "A | B - C" holds one divider
// and one separator.
std::wstring RowsText(const std::vector<TMenuRow>& rows) {
  std::wstring text;
  for (const TMenuRow& r : rows) {
    if (!text.empty()) text += L" ";
    text += r.Kind == TMenuRowKind::Divider ? L"|" : r.Item->Caption;
  }
  return text;
}

// Feeds hand-made item lists to BuildMenuRows and compares the rows as text. In the first case A,
// -, -, B, - becomes "A - B": the doubled separator shrinks to one and the trailing one goes. An
// invisible item does not count as a neighbour, so A, -, (B), -, C also keeps a single separator.
TEST(PopupMenuRows, SeparatorsCollapse) {
  struct TCase {
    const char* Name;
    std::vector<TItemSpec> Items;
    bool Dividers;
    const wchar_t* Rows;
  };
  const TCase cases[] = {
      {"item, two separators, item, separator", {{L"A", true}, {L"-", true}, {L"-", true}, {L"B", true}, {L"-", true}},
       false, L"A - B"},
      {"leading separators dropped", {{L"-", true}, {L"-", true}, {L"A", true}}, false, L"A"},
      {"only a separator", {{L"-", true}}, false, L""},
      {"separator before an invisible item only", {{L"A", true}, {L"-", true}, {L"B", false}}, false, L"A"},
      {"invisible item between separators", {{L"A", true}, {L"-", true}, {L"B", false}, {L"-", true}, {L"C", true}},
       false, L"A - C"},
      {"dividers between items, not after a separator",
       {{L"A", true}, {L"B", true}, {L"-", true}, {L"C", true}}, true, L"A | B - C"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPopupMenu menu;
    // BuildMenuRows takes item pointers. The items belong to the menu, which is declared first and
    // so outlives this list.
    std::vector<TMenuItem*> items;
    for (const TItemSpec& s : c.Items) {
      TMenuItem& item = menu.AddItem(s.Caption);
      item.Visible = s.Visible;
      items.push_back(&item);
    }
    EXPECT_EQ(std::wstring(c.Rows), RowsText(BuildMenuRows(items, c.Dividers)));
  }
}

// Names count the items made so far, not those still present. Copy, the separator and Paste take
// the numbers 1 to 3, so Cut becomes TMenuItem4 although two items are left when it is added.
TEST(PopupMenuRows, ItemsAreNamedAndRemoved) {
  TPopupMenu menu;
  TMenuItem& a = menu.AddItem(L"Copy", {}, L"Ctrl+C");
  TMenuItem& b = menu.AddSeparator();
  menu.AddItem(L"Paste");
  EXPECT_EQ(L"TMenuItem1", a.Name);
  EXPECT_EQ(L"TMenuItem2", b.Name);
  // Three items were added but the count is 2, because the separator is left out of it.
  EXPECT_EQ(2, menu.VisibleItemCount());
  // Removal closes the gap: the separator moves from index 1 to 0 and Paste to 1. Index 2 is then
  // past the end, which GetItem answers with null.
  menu.RemoveItem(&a);
  EXPECT_EQ(2, menu.Count());
  EXPECT_EQ(L"-", menu.GetItem(0)->Caption);
  EXPECT_EQ(nullptr, menu.GetItem(2));
  menu.AddItem(L"Cut", {}, L"", 0);
  EXPECT_EQ(L"Cut", menu.GetItem(0)->Caption) << "inserted at the index";
  EXPECT_EQ(L"TMenuItem4", menu.GetItem(0)->Name);
}

// ---------------------------------------------------------------- arithmetic

TEST(PopupMenuPlacement, HeightIsLimitedByTheLargerRoomButAtLeast300) {
  struct TCase {
    const char* Name;
    int32_t Needed;
    TRect Anchor;
    int32_t Expected;
  };
  // With this area the room above an anchor is its top and the room below is 1024 less its bottom.
  // An anchor from 200 to 524 leaves 200 above and 500 below, so a menu needing 1200 gets 500. An
  // anchor from 250 to 774 leaves 250 on both sides, and the lower bound of 300 takes over. A menu
  // needing 120 is not stretched.
  const TRect work{0, 0, 1280, 1024};
  const TCase cases[] = {
      {"500 below, 200 above", 1200, {10, 200, 20, 524}, 500},
      {"600 above, 100 below", 1200, {10, 600, 20, 924}, 600},
      {"less than 300 on both sides", 1200, {10, 250, 20, 774}, 300},
      {"a short menu keeps its height", 120, {10, 200, 20, 524}, 120},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Expected, LimitMenuHeight(c.Needed, c.Anchor, work));
  }
}

// Checks the pure placement arithmetic for a 100 x 100 menu, without opening a window. At the
// point (600, 500) mode 0 puts the top at 500 - 50 = 450. At x = 1250 the right side would end at
// 1350, past 1280, so the menu goes to the left and spans 1150 to 1250. Mode 1 centres on the
// anchor and moves above it when there is no room below: 1010 + 100 is past 1024, so the menu ends
// at the anchor's top, 1000.
TEST(PopupMenuPlacement, CandidatesAndArrows) {
  const TRect area{0, 0, 1280, 1024};
  // Side arrows are 8 wide and 16 high, top and bottom arrows 16 wide and 8 high. The window grows
  // by the arrow's depth on one axis: with a left arrow it spans 600 to 708, with a top arrow 320
  // to 428.
  TArrowSizes arrows;
  arrows.Left = {8, 16};
  arrows.Right = {8, 16};
  arrows.Top = {16, 8};
  arrows.Bottom = {16, 8};
  struct TCase {
    const char* Name;
    TRect Anchor;
    int Mode;
    bool Arrows;
    TRect Window;
    TRect ArrowRect;
    // Distance from the window's near edge to the anchor's centre, measured along the side with
    // the arrow. For an anchor centred on x = 20 the window would start at -30 and is pushed to 0,
    // so the offset shrinks from 50 to 20 and the arrow still points at the anchor.
    int32_t Offset;
  };
  const TCase cases[] = {
      {"mode 0 at a point: right, centred on its height", {600, 500, 600, 500}, pmBeside, false,
       {600, 450, 700, 550}, {0, 0, 0, 0}, 0},
      {"mode 0 near the right edge: left of the point", {1250, 500, 1250, 500}, pmBeside, false,
       {1150, 450, 1250, 550}, {0, 0, 0, 0}, 0},
      {"mode 0 near the bottom: kept on the screen", {600, 1010, 600, 1010}, pmBeside, false,
       {600, 924, 700, 1024}, {0, 0, 0, 0}, 0},
      {"mode 1: below, centred", {580, 300, 620, 320}, pmBelow, false, {550, 320, 650, 420}, {0, 0, 0, 0}, 0},
      {"mode 1 near the bottom: above", {580, 1000, 620, 1010}, pmBelow, false, {550, 900, 650, 1000},
       {0, 0, 0, 0}, 0},
      {"mode 1 with a top arrow: grows down, arrow over the anchor", {580, 300, 620, 320}, pmBelow, true,
       {550, 320, 650, 428}, {0, 7, 0, 0}, 50},
      {"mode 0 with a left arrow: grows right", {600, 500, 600, 500}, pmBeside, true, {600, 450, 708, 550},
       {7, 0, 0, 0}, 50},
      {"above with a bottom arrow near the left edge: kept on the screen", {10, 1000, 30, 1010}, pmBelow, true,
       {0, 892, 100, 1000}, {0, 0, 0, 7}, 20},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A default TArrowSizes stands for a menu without arrows; those cases expect a plain 100 x 100
    // window and an empty ArrowRect.
    const TPopupPlacement p = PlacePopup(c.Anchor, SIZE{100, 100}, c.Mode, area, c.Arrows ? arrows : TArrowSizes{},
                                         TRect{0, 0, 0, 0});
    // The edges are compared one by one so that a failure names the edge that is off.
    EXPECT_EQ(c.Window.left, p.Window.left);
    EXPECT_EQ(c.Window.top, p.Window.top);
    EXPECT_EQ(c.Window.right, p.Window.right);
    EXPECT_EQ(c.Window.bottom, p.Window.bottom);
    EXPECT_TRUE(EqualRect(&c.ArrowRect, &p.ArrowRect));
    EXPECT_EQ(c.Offset, p.ArrowOffset);
  }
}

// ---------------------------------------------------------------- real forms

class TMenuTestApp : public TApplication {
 public:
  std::wstring GetAppName() override { return L"VelTests"; }
  std::wstring ClassName() const override { return L"TMenuTestApp"; }
  bool IsDpiAware() override { return true; }
  // Pins the resolution to 96 dpi whatever the monitor reports, because the tests below compare
  // row heights and icon widths in plain pixels.
  void GetDpiOverride(int32_t& dpi, int32_t, const RECT&) override { dpi = 96; }
};

class TOwnerForm : public TForm {
 public:
  std::wstring ClassName() const override { return L"TMenuOwnerForm"; }
  uint32_t GetFormFlags() override { return ffAppWindow; }
  uint32_t GetWindowMenuItems() override { return WindowMenuItems; }
  // Bit set returned by GetWindowMenuItems. The window menu test changes it between showings to
  // ask for different entries.
  uint32_t WindowMenuItems = 0;
};

TSkinId Id(const char* name) { return testsupport::BuiltinSkinId(name); }

using testsupport::PumpFor;

RECT WindowRect(const TForm& form) {
  RECT r{};
  GetWindowRect(form.WindowHandle(), &r);
  return r;
}

// Fixture for the tests with real windows. It starts an application with one visible owner form; a
// test fills Menu through MakeMenu, shows it through Open and reads the outcome from Menu->Form()
// and Clicked.
class PopupMenuForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::BindPixwellForTests(); }
  // The order matters: the application comes first, then the font, then the owner form, which is
  // created with a built-in skin and shown. The last pump lets the window's first messages run
  // before a test starts.
  void SetUp() override {
    StartApplication(std::make_unique<TMenuTestApp>());
    Application()->UpdateClock();
    // The path goes through drive Z:, which Wine maps to the root of the Unix file system.
    FontBytes = testsupport::ReadFileBytes(L"Z:\\usr\\share\\fonts\\truetype\\paratype\\PTS55F.ttf");
    // A fatal failure here keeps the test body from running with a null Owner. TearDown still
    // runs, and its resets accept empty pointers.
    ASSERT_FALSE(FontBytes.empty()) << "fonts-paratype is installed by scripts/setup";
    ASSERT_TRUE(CreateFontsLibrary().AddCustomFont(L"PT Sans", FontBytes.data(), uint32_t(FontBytes.size()), false,
                                                   false));
    Owner.reset(CreateForm<TOwnerForm>(Id("TDialogFormSkin_MessageForm"), nullptr));
    Owner->SetWindowBounds({200, 150, 640, 470}, true);
    Owner->Show();
    PumpFor(60);
  }
  // Takes things down in the reverse order of their use: the menu before the form it hangs over,
  // the form before the application, and the fonts last.
  void TearDown() override {
    Menu.reset();
    Owner.reset();
    FreeApplication();
    FreeFontsLibrary();
  }

  // A menu of captions ("-" separators; a leading "!" makes a disabled
  // item); each click adds its caption to Clicked.
  void MakeMenu(const std::vector<std::wstring>& captions) {
    // Assigning the new menu destroys the previous one. Clicked is left as it was, so a test that
    // loops over cases has to clear it itself.
    Menu = std::make_unique<TPopupMenu>();
    for (const std::wstring& c : captions) {
      const bool disabled = !c.empty() && c[0] == L'!';
      // The mark is cut off, so "!Rename" gives a disabled item captioned "Rename". Disabled items
      // and separators get the click handler too, so a click that should not happen would show up
      // in Clicked.
      TMenuItem& item = Menu->AddItem(disabled ? c.substr(1) : c, [this](TMenuItem& sender) {
        Clicked.push_back(sender.Caption);
      });
      item.Enabled = !disabled;
    }
  }
  // Opens at a screen point (mode 0) or beside a screen rectangle.
  TPopupMenuForm* Open(const TRect& screenAnchor, int mode) {
    // PopupMenu expects the anchor relative to the owner, while the tests think in screen
    // coordinates. With an owner origin of (200, 150), the screen point (400, 300) is passed as
    // (200, 150).
    TRect anchor = screenAnchor;
    OffsetRect(&anchor, -Owner->Origin.x, -Owner->Origin.y);
    PopupMenu(Owner.get(), *Menu, anchor, mode);
    // The messages have to run before the form is looked at. The result is null when no form is
    // open for the menu.
    PumpFor(40);
    return Menu->Form();
  }
  // Gives "(none)" both when nothing has the focus and when the focused control is not a menu row,
  // since the cast yields null in either case.
  std::wstring Focused(TPopupMenuForm& form) {
    auto* row = dynamic_cast<TMenuItemElement*>(form.FocusedControl());
    return row ? row->Item->Caption : L"(none)";
  }

 public:
  // These members are public because the lambdas in the case tables reach them through a
  // PopupMenuForm reference, which C++ does not allow for protected members. FontBytes is a member
  // so that the font's bytes last until TearDown has freed the fonts library.
  std::string FontBytes;
  std::unique_ptr<TOwnerForm> Owner;
  std::unique_ptr<TPopupMenu> Menu;
  std::vector<std::wstring> Clicked;
};

TEST_F(PopupMenuForm, PlacedNearEachEdgeOfTheScreen) {
  // The checks contain the screen's edges as plain numbers, so on another screen size they would
  // fail without meaning anything.
  if (GetSystemMetrics(SM_CXSCREEN) != 1280 || GetSystemMetrics(SM_CYSCREEN) != 1024)
    GTEST_SKIP() << "the cases are written for a 1280x1024 screen";
  testsupport::MoveCursorTo(640, 512);
  struct TCase {
    const char* Name;
    TRect Anchor;
    int Mode;
    // Gets the menu's window rectangle and the anchor, both in screen coordinates. Each case
    // checks the edges that its position decides, since the menu's own size depends on fonts and
    // skin.
    std::function<void(const RECT& w, const TRect& a)> Check;
  };
  const TCase cases[] = {
      {"mode 0 in the middle: right of the point, centred on its height", {640, 512, 640, 512}, pmBeside,
       [](const RECT& w, const TRect& a) {
         EXPECT_EQ(a.left, w.left);
         // Halving an odd height loses half a pixel, hence the tolerance of 1.
         EXPECT_LE(std::abs((w.top + w.bottom) / 2 - a.top), 1);
       }},
      {"mode 0 at the right edge: left of the point", {1275, 512, 1275, 512}, pmBeside,
       [](const RECT& w, const TRect& a) { EXPECT_EQ(a.left, w.right); }},
      {"mode 0 at the bottom edge: ends at the screen's bottom", {640, 1020, 640, 1020}, pmBeside,
       [](const RECT& w, const TRect& a) {
         EXPECT_EQ(a.left, w.left);
         EXPECT_EQ(1024, w.bottom);
       }},
      {"mode 0 at the top edge: starts at the screen's top", {640, 2, 640, 2}, pmBeside,
       [](const RECT& w, const TRect& a) {
         EXPECT_EQ(a.left, w.left);
         EXPECT_EQ(0, w.top);
       }},
      {"mode 0 at the left edge: right of the point", {1, 512, 1, 512}, pmBeside,
       [](const RECT& w, const TRect& a) { EXPECT_EQ(a.left, w.left); }},
      {"mode 1: below the anchor, centred on it", {600, 300, 680, 320}, pmBelow,
       [](const RECT& w, const TRect& a) {
         EXPECT_EQ(a.bottom, w.top);
         // 640 is the centre of the anchor, which spans 600 to 680.
         EXPECT_LE(std::abs((w.left + w.right) / 2 - 640), 1);
       }},
      {"mode 1 at the bottom edge: above the anchor", {600, 1000, 680, 1015}, pmBelow,
       [](const RECT& w, const TRect& a) { EXPECT_EQ(a.top, w.bottom); }},
      {"mode 1 at the right edge: ends at the screen's right", {1250, 300, 1280, 320}, pmBelow,
       [](const RECT& w, const TRect& a) {
         // The anchor's centre is 1265, so a centred menu wider than 30 pixels would pass the
         // right edge. The loop requires more than 40, so the shift back to 1280 is really
         // exercised.
         EXPECT_EQ(a.bottom, w.top);
         EXPECT_EQ(1280, w.right);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeMenu({L"Cut", L"Copy", L"-", L"Select all"});
    TPopupMenuForm* form = Open(c.Anchor, c.Mode);
    ASSERT_NE(nullptr, form);
    const RECT w = WindowRect(*form);
    EXPECT_GT(w.right - w.left, 40);
    EXPECT_GT(w.bottom - w.top, 40);
    EXPECT_TRUE(IsWindowVisible(form->WindowHandle()));
    c.Check(w, c.Anchor);
    // Destroys the menu and lets its form go before the next case opens another one over the same
    // owner.
    Menu.reset();
    PumpFor(40);
  }
}

// Forces a menu that is too tall: 40 rows of 30 pixels need 1200, while the larger room is 500.
// The window must take those 500 pixels and offer the rest through the bar.
TEST_F(PopupMenuForm, LongMenuIsCutToItsRoomWithABar) {
  auto* skin = static_cast<TPopupMenuFormSkin*>(SkinLibrary()->GetSkin(PopupMenuFormSkinId));
  ASSERT_NE(nullptr, skin);
  // The skin object belongs to the library and is shared with the other tests, so its row height
  // has to be put back.
  const TScaledLength saved = skin->RowHeight;
  // Starting from a default length drops the skin's other length settings, so that the value 30
  // comes out as 30 pixels at 96 dpi.
  skin->RowHeight = TScaledLength{};
  skin->RowHeight.Value = 30;
  std::vector<std::wstring> captions;
  for (int i = 0; i < 40; ++i) captions.push_back(L"Row " + std::to_wstring(i));
  MakeMenu(captions);
  const RECT work = Application()->GetMonitorRectAt(POINT{640, 512}, mrWorkArea, mmNearest);
  // 200 pixels above the anchor and 500 below it.
  const TRect anchor{600, work.top + 200, 640, work.bottom - 500};
  TPopupMenuForm* form = Open(anchor, pmBelow);
  // Restored before the first assertion that can leave the test early; otherwise a failure here
  // would change the row height for later tests.
  skin->RowHeight = saved;
  ASSERT_NE(nullptr, form);
  const RECT w = WindowRect(*form);
  // The limit applies to the window as a whole, and the window starts right at the anchor's bottom
  // edge.
  EXPECT_EQ(500, w.bottom - w.top);
  EXPECT_EQ(anchor.bottom, w.top);
  ASSERT_NE(nullptr, form->VBar);
  EXPECT_TRUE(form->VBar->Visible);
  EXPECT_EQ(form->Panel->VerticalBar, form->VBar);
  // The rows that do not fit exist as well: about 16 rows of 30 pixels show in 500, yet the form
  // holds 40.
  ASSERT_EQ(40u, form->Rows().size());
  EXPECT_EQ(30, form->Rows()[0]->GetHeightPx());
  EXPECT_GT(form->VBar->GetWidthPx(), 0);
  EXPECT_GT(form->VBar->Maximum, 0) << "the bar scrolls the rows";
}

// Steps through the menu with the arrow keys and checks the focus after each one. In the first
// case only Cut and Copy can be chosen, so Down gives Cut, Copy and then Cut again, and Up from
// there wraps back to Copy. With nothing to choose, the search must end after finding no row
// instead of circling for ever.
TEST_F(PopupMenuForm, UpAndDownWalkTheChoosableRows) {
  struct TCase {
    const char* Name;
    std::vector<std::wstring> Items;
    std::vector<TKeyAction> Keys;
    std::vector<std::wstring> Focus;  // after each key
  };
  const TCase cases[] = {
      {"down skips disabled rows and separators, wraps",
       {L"!Undo", L"Cut", L"-", L"Copy", L"!Paste"},
       {kaDown, kaDown, kaDown, kaUp, kaUp},
       {L"Cut", L"Copy", L"Cut", L"Copy", L"Cut"}},
      {"up from nothing starts at the last choosable row", {L"A", L"B", L"!C"}, {kaUp, kaUp}, {L"B", L"A"}},
      {"a single row stays focused", {L"Only"}, {kaDown, kaDown, kaUp}, {L"Only", L"Only", L"Only"}},
      {"nothing to choose: the walk ends and the focus stays",
       {L"!One", L"-", L"!Two"},
       {kaDown, kaUp, kaDown},
       {L"(none)", L"(none)", L"(none)"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeMenu(c.Items);
    // A fresh form per case means that the first key finds no row focused.
    TPopupMenuForm* form = Open({400, 300, 400, 300}, pmBeside);
    ASSERT_NE(nullptr, form);
    for (size_t i = 0; i < c.Keys.size(); ++i) {
      SCOPED_TRACE(i);
      // The key goes straight into the form, not through the message queue, so the focus can be
      // read at once without pumping.
      form->KeyAction(TKeyRecord{c.Keys[i], 0});
      EXPECT_EQ(c.Focus[i], Focused(*form));
    }
    Menu.reset();
    PumpFor(30);
  }
}

// The keys are posted to the owner's window, not to the menu's, and must still move the focus in
// the menu and choose a row there.
TEST_F(PopupMenuForm, KeysOfTheOwnerGoToItsMenu) {
  MakeMenu({L"First", L"Second"});
  TPopupMenuForm* form = Open({400, 300, 400, 300}, pmBeside);
  ASSERT_NE(nullptr, form);
  const HWND owner = Owner->WindowHandle();
  auto post = [&](WORD key) {
    // Builds lParam as Windows does: repeat count 1 in the low word and the scan code from bit 16.
    // The release also sets bits 30 and 31, for a key that was down and is now going up.
    const LPARAM scan = LPARAM(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(owner, WM_KEYDOWN, key, 1 | scan);
    PostMessageW(owner, WM_KEYUP, key, 1 | scan | (LPARAM(3) << 30));
    PumpFor(40);
  };
  post(VK_DOWN);
  post(VK_DOWN);
  EXPECT_EQ(L"Second", Focused(*form));
  post(VK_RETURN);
  // Enter only marks the form for closing. The click and the removal of the form come later, so
  // the test pumps for 200 ms, well past the 45 ms pool, before checking them.
  EXPECT_TRUE(form->ClosePending);
  PumpFor(200);
  EXPECT_EQ(std::vector<std::wstring>{L"Second"}, Clicked);
  EXPECT_EQ(nullptr, Menu->Form());
}

// Runs one action per case on a fresh menu of Open, a disabled Rename and Delete, then waits and
// compares the clicks that arrived.
TEST_F(PopupMenuForm, ChosenItemClicksFromThePoolOrNotAtAll) {
  struct TCase {
    const char* Name;
    // The actions take the test and the form as parameters because the table is built before the
    // forms exist.
    std::function<void(PopupMenuForm& t, TPopupMenuForm& form)> Act;
    std::vector<std::wstring> Clicked;
    // Set just for the disabled row, the one action after which the menu must remain open.
    bool StaysOpen = false;
  };
  // Runs a row by index without mouse or keyboard: 0 is Open, 1 the disabled Rename, 2 Delete.
  auto choose = [](TPopupMenuForm& form, size_t row) { form.Rows()[row]->Execute(); };
  const TCase cases[] = {
      {"Enter on a row: closes now, clicks afterwards",
       [&](PopupMenuForm&, TPopupMenuForm& form) {
         // Nothing is focused when a menu opens, so Down is needed to give Enter a row to act on;
         // it lands on Open.
         form.KeyAction(TKeyRecord{kaDown, 0});
         form.KeyAction(TKeyRecord{kaEnter, 0});
         EXPECT_TRUE(form.ClosePending);
       },
       {L"Open"}},
      {"the click waits for the pool",
       [&](PopupMenuForm& t, TPopupMenuForm& form) {
         choose(form, 2);
         EXPECT_TRUE(t.Clicked.empty()) << "not inside the key or mouse handler";
         // Shows that the click is queued and not lost: Clicked is still empty, but the menu knows
         // that one is due.
         EXPECT_TRUE(t.Menu->ClickPending());
       },
       {L"Delete"}},
      {"menu destroyed before the pool's tick: no click",
       [&](PopupMenuForm& t, TPopupMenuForm& form) {
         choose(form, 0);
         // The form must not be used after this line. The wait in the loop then gives a leftover
         // click the time to show itself.
         t.Menu.reset();
       },
       {}},
      {"a disabled row does nothing", [&](PopupMenuForm&, TPopupMenuForm& form) { choose(form, 1); }, {}, true},
      {"Escape closes without a click",
       [&](PopupMenuForm&, TPopupMenuForm& form) {
         form.KeyAction(TKeyRecord{kaEscape, 0});
         EXPECT_TRUE(form.ClosePending);
       },
       {}},
      {"a press on the owner closes the menu",
       [&](PopupMenuForm& t, TPopupMenuForm& form) {
         PostMessageW(t.Owner->WindowHandle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
         PostMessageW(t.Owner->WindowHandle(), WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
         PumpFor(30);
         EXPECT_TRUE(form.ClosePending || !t.Menu->Form());
       },
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Clicked.clear();
    MakeMenu({L"Open", L"!Rename", L"Delete"});
    TPopupMenuForm* form = Open({400, 300, 400, 300}, pmBeside);
    ASSERT_NE(nullptr, form);
    c.Act(*this, *form);
    // Far longer than the pool's 45 ms, so a click that is due has arrived and one that should
    // have been dropped would be noticed.
    PumpFor(250);
    EXPECT_EQ(c.Clicked, Clicked);
    // Menu is null after the case that destroys it.
    if (Menu) {
      EXPECT_EQ(c.StaysOpen, Menu->Form() != nullptr);
    }
    Menu.reset();
  }
}

TEST_F(PopupMenuForm, ShowingAgain) {
  // Counts the owner's menu forms but leaves out those with ClosePending, because a closed form
  // can stay among the children until it is freed.
  auto openForms = [&] {
    int n = 0;
    for (TForm* child : Owner->ChildForms)
      if (auto* f = dynamic_cast<TPopupMenuForm*>(child); f && !f->ClosePending) ++n;
    return n;
  };
  // From inside its own popup event: the menu is busy, nothing happens.
  MakeMenu({L"Open"});
  int popups = 0;
  // The handler asks for the same menu again while it is being shown. If that call were not
  // ignored it would raise the event once more; popups staying at 1 proves that it returned early.
  Menu->OnPopup = [&](TPopupMenu& m) {
    ++popups;
    PopupMenu(Owner.get(), m, TRect{10, 10, 10, 10}, pmBeside);
  };
  ASSERT_NE(nullptr, Open({400, 300, 400, 300}, pmBeside));
  EXPECT_EQ(1, popups);
  EXPECT_EQ(1, openForms());
  // Afterwards: the new form replaces the first at once.
  Menu->OnPopup = nullptr;
  TPopupMenuForm* second = Open({420, 320, 420, 320}, pmBeside);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(1, openForms());
  EXPECT_EQ(second, Menu->Form());
}

TEST_F(PopupMenuForm, IconWidensItsRow) {
  // Both rows carry the same caption, so the difference in width comes from the picture alone: 16
  // pixels plus 3 on either side, 22 in total.
  MakeMenu({L"Open", L"Open"});
  Menu->GetItem(0)->SetPicture(L"CreateImage:FF288DEA,16,16");
  TPopupMenuForm* form = Open({400, 300, 400, 300}, pmBeside);
  ASSERT_NE(nullptr, form);
  ASSERT_EQ(2u, form->Rows().size());
  EXPECT_EQ(16 + 2 * 3, form->Rows()[0]->ContentWidth - form->Rows()[1]->ContentWidth);
}

// Works the menu with real input events instead of direct calls: a move that must highlight the
// row, then a press and a release that must click it.
TEST_F(PopupMenuForm, ClickWithThePointer) {
  MakeMenu({L"Open", L"Delete"});
  Menu->GetItem(0)->SetPicture(L"CreateImage:FF288DEA,14,14");
  TPopupMenuForm* form = Open({400, 300, 400, 300}, pmBeside);
  ASSERT_NE(nullptr, form);
  const TMenuItemElement& row = *form->Rows()[1];
  // Adds the form's screen origin to the centre of the row's bounds, which are relative to the
  // form.
  const POINT p{form->Origin.x + (row.BoundsRect.left + row.BoundsRect.right) / 2,
                form->Origin.y + (row.BoundsRect.top + row.BoundsRect.bottom) / 2};
  // Puts the menu above other windows so that the pointer hits it, without activating it or
  // changing its place and size.
  SetWindowPos(form->WindowHandle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  testsupport::MoveCursorTo(p.x, p.y);
  if (WindowFromPoint(p) != form->WindowHandle()) GTEST_SKIP() << "the display finds no window under the pointer";
  INPUT in[3] = {};
  for (INPUT& i : in) i.type = INPUT_MOUSE;
  // A relative move by zero: the pointer stays on the row, but the input still passes through the
  // mouse path.
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  // Sends the move alone, so the highlight can be checked and the picture taken while the menu is
  // still open. The press and release follow from the second array element.
  SendInput(1, in, sizeof(INPUT));
  PumpFor(80);
  EXPECT_EQ(L"Delete", Focused(*form)) << "the highlight follows the pointer";
  testsupport::SavePicture(*form->BackBuffer(), L"spopupmenu-open");
  SendInput(2, in + 1, sizeof(INPUT));
  PumpFor(250);
  EXPECT_EQ(std::vector<std::wstring>{L"Delete"}, Clicked);
}

// Asks the owner form for its window menu in different states and compares the entries. Of
// minimize, restore and maximize, the one that matches the present state is left out, so a normal
// window offers no restore.
TEST_F(PopupMenuForm, WindowMenuFollowsTheState) {
  // The texts have to be installed before SI18NText looks them up below.
  InstallSetupTexts();
  const std::wstring tray = SI18NText(45), minimize = SI18NText(46), restore = SI18NText(47),
                     maximize = SI18NText(48), close = SI18NText(49);
  struct TCase {
    const char* Name;
    // 0x1F asks for the five entries and 0x1 for close alone, which then gets no separator above
    // it.
    uint32_t Bits;
    TFormWindowMode State;
    std::vector<std::wstring> Entries;  // empty: no menu
  };
  const TCase cases[] = {
      {"normal, every entry", 0x1F, wmNormal, {tray, minimize, maximize, L"-", close}},
      {"maximised, every entry", 0x1F, wmMaximized, {tray, minimize, restore, L"-", close}},
      {"minimised, every entry", 0x1F, wmMinimized, {tray, restore, maximize, L"-", close}},
      {"close only: no separator", 0x1, wmNormal, {close}},
      {"nothing asked: no menu", 0x0, wmNormal, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Owner->WindowMenuItems = c.Bits;
    Owner->SetWindowMode(c.State);
    PumpFor(40);
    testsupport::MoveCursorTo(500, 400);
    // The low word of lParam is x and the high word y. The result is 1 even when no entry is asked
    // for and no menu appears.
    EXPECT_EQ(1, Owner->Perform(0x0313, 0, MAKELPARAM(500, 400)));
    PumpFor(40);
    // This menu is made by the form and not by the fixture, so it has to be found among the
    // owner's children. Forms that are still closing from an earlier case are passed over.
    TPopupMenuForm* shown = nullptr;
    for (TForm* child : Owner->ChildForms)
      if (auto* f = dynamic_cast<TPopupMenuForm*>(child); f && !f->ClosePending && f->Menu) shown = f;
    if (c.Entries.empty()) {
      EXPECT_EQ(nullptr, shown);
      continue;
    }
    ASSERT_NE(nullptr, shown);
    std::vector<std::wstring> entries;
    // Copies plain pointers out of the menu's owning list; the temporary vector lives until the
    // loop ends.
    for (TMenuItem* item : [&] {
           std::vector<TMenuItem*> v;
           for (const auto& i : shown->Menu->Items) v.push_back(i.get());
           return v;
         }())
      entries.push_back(item->Caption);
    EXPECT_EQ(c.Entries, entries);
    const RECT w = WindowRect(*shown);
    EXPECT_EQ(500, w.left) << "opens to the right of the cursor";
    // Closes the menu and lets it go, so the next case does not find it again.
    shown->Close();
    PumpFor(40);
  }
  // A chosen entry acts on the form after the menu went.
  Owner->WindowMenuItems = 0x1F;
  // Maximize is offered only while the window is not maximized.
  Owner->SetWindowMode(wmNormal);
  Owner->Perform(0x0313, 0, 0);
  PumpFor(40);
  TPopupMenuForm* shown = nullptr;
  for (TForm* child : Owner->ChildForms)
    if (auto* f = dynamic_cast<TPopupMenuForm*>(child); f && !f->ClosePending && f->Menu) shown = f;
  ASSERT_NE(nullptr, shown);
  // Looks the row up by its caption, so the test does not depend on the entry's position. Item is
  // checked first because a row may have none.
  for (TMenuItemElement* row : shown->Rows())
    if (row->Item && row->Item->Caption == maximize) row->Execute();
  // The window changes from the delayed click, so its state is read after the pool has had time to
  // run.
  PumpFor(250);
  EXPECT_EQ(wmMaximized, Owner->WindowState);
}

}  // namespace
