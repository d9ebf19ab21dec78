// Menus and shortcuts: the shortcut numbers and texts, menu items as the
// system's menu shows them (GetMenuItemInfoW), accelerators, menu commands
// and the pop-up list's menu-loop messages.
#include "platform/vcl/Menus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "tests/vcl/VclTestSupport.h"

namespace vcl {
namespace {

// The numbers are the library's shortcut encoding as the tools' data files
// store it: the virtual-key code in the low byte plus 0x2000 for Shift,
// 0x4000 for Ctrl and 0x8000 for Alt (so Ctrl+B is 16450 and Alt+A 32833).
TEST(ShortCutTest, NumbersAndTextsRoundTrip) {
  // One table serves both directions, so each text must be exactly what ShortCutToText writes,
  // with the modifiers in the order Shift, Ctrl, Alt. 8237 is 0x202D, that is 0x2000 plus
  // VK_INSERT (0x2D); 0xE041 is all three modifier bits plus 'A' (0x41).
  struct {
    TShortCut Value;
    const wchar_t* Text;
  } const cases[] = {
      {16450, L"Ctrl+B"},        {32833, L"Alt+A"},         {122, L"F11"},
      {8237, L"Shift+Ins"},      {0x6053, L"Shift+Ctrl+S"}, {0xE041, L"Shift+Ctrl+Alt+A"},
      {16397, L"Ctrl+Enter"},    {46, L"Del"},              {0x4000 | '5', L"Ctrl+5"},
      {VK_F1 | 0x2000, L"Shift+F1"}, {VK_ESCAPE, L"Esc"},   {VK_NEXT | 0x8000, L"Alt+PgDn"},
      {VK_NUMPAD3, L"Num 3"},   {VK_SPACE | 0x4000, L"Ctrl+Space"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShortCutToText(c.Value), c.Text) << c.Value;
    EXPECT_EQ(TextToShortCut(c.Text), c.Value) << std::string(c.Text, c.Text + wcslen(c.Text));
  }
  EXPECT_EQ(ShortCut('B', ssCtrl), 16450);
  EXPECT_EQ(ShortCut(VK_INSERT, ssShift), 8237);
  WORD key = 0;
  TShiftState shift = 0;
  // 0xC041 splits into 0x8000 + 0x4000 + 0x41; key and shift come back through the reference
  // arguments.
  ShortCutToKey(0xC041, key, shift);
  EXPECT_EQ(key, 'A');
  EXPECT_EQ(shift, ssCtrl | ssAlt);
  EXPECT_EQ(TextToShortCut(L"ctrl+b"), 16450);
  // A text that does not parse as a whole gives 0, the same value that stands for no shortcut. A
  // missing key, an unknown key or modifier name, and a modifier after the key all count as
  // failures.
  for (const wchar_t* bad : {L"", L"Ctrl+", L"Ctrl+Nothing", L"Hyper+A", L"B+Ctrl"})
    EXPECT_EQ(TextToShortCut(bad), 0) << std::string(bad, bad + wcslen(bad));
  EXPECT_EQ(ShortCutToText(0), L"");
}

class MenusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vcltest::EnsureApplication(); }
};

// Builds an item and leaves it to its owner; no test deletes one. The click handler copies the
// pointer, so the counter must live as long as the item can still be clicked. Without a counter
// OnClick stays unset.
TMenuItem* NewItem(TComponent* owner, const std::wstring& caption, TShortCut shortCut = 0,
                   int* clicks = nullptr) {
  auto* item = new TMenuItem(owner);
  item->SetCaption(caption);
  item->SetShortCut(shortCut);
  if (clicks) item->OnClick = [clicks](TObject*) { ++*clicks; };
  return item;
}

struct TItemState {
  bool Found = false;
  std::wstring Text;
  UINT State = 0;
};

// Reads an item back from Windows rather than from the TMenuItem, so the tests check what the
// system really holds. FALSE means a lookup by command, which also searches submenus; that is why
// the bar's handle is enough for an item below File. A failed lookup leaves Found false, the text
// empty and the state 0.
TItemState ReadItem(HMENU menu, UINT command) {
  wchar_t text[128] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_STRING | MIIM_STATE;
  info.dwTypeData = text;
  info.cch = 127;
  TItemState result;
  result.Found = GetMenuItemInfoW(menu, command, FALSE, &info) != 0;
  result.Text = text;
  result.State = info.fState;
  return result;
}

TEST_F(MenusTest, ItemChangesShowInTheSystemMenu) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  form->AfterConstruction();
  auto* menu = new TMainMenu(form.get());
  auto* file = NewItem(form.get(), L"&File");
  menu->Items()->Add(file);
  TMenuItem* open = NewItem(form.get(), L"Open", TextToShortCut(L"Ctrl+O"));
  TMenuItem* save = NewItem(form.get(), L"Save");
  file->Add(open);
  file->Add(save);
  form->SetMenu(menu);
  form->SetBounds(900, 40, 300, 200);
  form->Show();
  HMENU bar = GetMenu(form->Handle());
  ASSERT_EQ(bar, menu->Handle());
  EXPECT_EQ(ReadItem(bar, open->Command()).Text, L"Open\tCtrl+O");
  EXPECT_EQ(ReadItem(bar, open->Command()).State & MFS_CHECKED, 0u);

  open->SetChecked(true);
  EXPECT_NE(ReadItem(bar, open->Command()).State & MFS_CHECKED, 0u);
  save->SetEnabled(false);
  EXPECT_NE(ReadItem(bar, save->Command()).State & MFS_DISABLED, 0u);
  save->SetDefault(true);
  EXPECT_NE(ReadItem(bar, save->Command()).State & MFS_DEFAULT, 0u);
  // A radio item draws its check as a dot; a plain item as a tick.
  auto typeOf = [&](const TMenuItem* item) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE;
    GetMenuItemInfoW(bar, item->Command(), FALSE, &info);
    return info.fType;
  };
  // The dot belongs to the item's type and the check to its state, so the two are read through
  // different masks. Switching the radio type on and off must leave the check alone.
  EXPECT_EQ(typeOf(open) & MFT_RADIOCHECK, 0u);
  open->SetRadioItem(true);
  EXPECT_NE(typeOf(open) & MFT_RADIOCHECK, 0u);
  EXPECT_NE(ReadItem(bar, open->Command()).State & MFS_CHECKED, 0u);
  open->SetRadioItem(false);
  EXPECT_EQ(typeOf(open) & MFT_RADIOCHECK, 0u);

  // Hiding takes the item out of the system menu altogether: the lookup by command fails and
  // File's submenu drops from two entries to one.
  open->SetVisible(false);
  EXPECT_FALSE(ReadItem(bar, open->Command()).Found);
  HMENU sub = GetSubMenu(bar, 0);
  EXPECT_EQ(GetMenuItemCount(sub), 1);
  open->SetVisible(true);
  EXPECT_TRUE(ReadItem(bar, open->Command()).Found);
  // The system's entry was gone in between, so the check must have been restored from the item's
  // own state.
  EXPECT_NE(ReadItem(bar, open->Command()).State & MFS_CHECKED, 0u);

  // Insert at a position, separators, delete.
  TMenuItem* first = NewItem(form.get(), L"New");
  file->Insert(0, first);
  // A caption of a single hyphen makes a separator. The order is now New, separator, Open, Save,
  // hence the count of 4.
  file->Insert(1, NewItem(form.get(), L"-"));
  // Fetched again from the bar instead of reused, so the test does not depend on the submenu
  // keeping its handle when items change.
  sub = GetSubMenu(bar, 0);
  ASSERT_EQ(GetMenuItemCount(sub), 4);
  EXPECT_EQ(GetMenuItemID(sub, 0), first->Command());
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_FTYPE;
  GetMenuItemInfoW(sub, 1, TRUE, &info);
  EXPECT_NE(info.fType & MFT_SEPARATOR, 0u);
  file->Delete(0);
  EXPECT_EQ(GetMenuItemCount(GetSubMenu(bar, 0)), 3);

  // A menu command reaches the item.
  int clicks = 0;
  save->SetEnabled(true);
  save->OnClick = [&](TObject*) { ++clicks; };
  SendMessageW(form->Handle(), WM_COMMAND, save->Command(), 0);
  EXPECT_EQ(clicks, 1);
}

TEST_F(MenusTest, AcceleratorsRunTheirItems) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  form->AfterConstruction();
  auto* menu = new TMainMenu(form.get());
  auto* edit = NewItem(form.get(), L"Edit");
  menu->Items()->Add(edit);
  int bold = 0, about = 0, hidden = 0, popupItem = 0;
  edit->Add(NewItem(form.get(), L"Bold", TextToShortCut(L"Ctrl+B"), &bold));
  edit->Add(NewItem(form.get(), L"About", TextToShortCut(L"Alt+A"), &about));
  TMenuItem* off = NewItem(form.get(), L"Off", TextToShortCut(L"F11"), &hidden);
  off->SetEnabled(false);
  edit->Add(off);
  // This menu is only owned by the form, neither assigned to it nor opened, and its shortcut must
  // still be found.
  auto* popup = new TPopupMenu(form.get());
  popup->Items()->Add(NewItem(form.get(), L"Full screen", TextToShortCut(L"Shift+F2"), &popupItem));
  form->SetMenu(menu);
  form->SetBounds(900, 260, 300, 200);
  form->Show();

  BYTE keys[256] = {};
  GetKeyboardState(keys);
  // WM_KEYDOWN carries no modifiers, so Ctrl is set in the thread's key state; 0x80 is the bit for
  // a key held down. It must stay set until the pump has handled the key, and be cleared before F2
  // is posted, or that key would count as Shift+Ctrl+F2.
  keys[VK_CONTROL] = 0x80;
  SetKeyboardState(keys);
  vcltest::PostKey(form->Handle(), 'B');
  vcltest::PumpUntil([&] { return bold == 1; }, 2000);
  keys[VK_CONTROL] = 0;
  keys[VK_SHIFT] = 0x80;
  SetKeyboardState(keys);
  vcltest::PostKey(form->Handle(), VK_F2);
  vcltest::PumpUntil([&] { return popupItem == 1; }, 2000);
  keys[VK_SHIFT] = 0;
  SetKeyboardState(keys);
  // Alt comes in the key data of WM_SYSKEYDOWN (bit 29).
  const UINT scan = MapVirtualKeyW('A', MAPVK_VK_TO_VSC);
  // With scan code 0x1E the key data is 0x201E0001: repeat count 1, the scan code from bit 16 up,
  // and the Alt bit.
  PostMessageW(form->Handle(), WM_SYSKEYDOWN, 'A', 1 | (scan << 16) | (1 << 29));
  vcltest::PumpUntil([&] { return about == 1; }, 2000);
  vcltest::PostKey(form->Handle(), VK_F11);  // disabled item: no click
  vcltest::PostKey(form->Handle(), 'B');     // no Ctrl: no click
  // The condition is never met, so this pumps for the full 200 ms; that a click does not come can
  // only be shown by waiting.
  vcltest::PumpUntil([] { return false; }, 200);
  EXPECT_EQ(bold, 1);
  EXPECT_EQ(popupItem, 1);
  EXPECT_EQ(about, 1);
  EXPECT_EQ(hidden, 0);
}

// A pop-up list of the program's own sees the menu loop of a tracked
// pop-up menu; the chosen item runs after the menu closes.
class TCountingPopupList : public TPopupList {
 public:
  std::vector<UINT> Loop;

 protected:
  void WndProc(TMessage& m) override {
    if (m.Msg == WM_ENTERMENULOOP || m.Msg == WM_EXITMENULOOP) Loop.push_back(m.Msg);
    TPopupList::WndProc(m);
  }
};

UINT ChosenCommand = 0;

// The timer would repeat and could close a later menu, so it is stopped first. SetTimer without a
// window chooses the id itself, which is why the id is taken from the argument.
void CALLBACK CloseMenuSoon(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  EndMenu();
}

// Posts the command instead of sending it, so the item does not run inside this timer call while
// the menu is still closing.
void CALLBACK ChooseFromMenu(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  EndMenu();
  PostMessageW(PopupList().Window(), WM_COMMAND, ChosenCommand, 0);
}

TEST_F(MenusTest, PopupListSeesTheMenuLoop) {
  auto list = std::make_unique<TCountingPopupList>();
  TCountingPopupList* counting = list.get();
  // Ownership of the list moves here; the raw pointer kept above still reads the recorded messages
  // and is not used after SetPopupList(nullptr).
  SetPopupList(std::move(list));
  TComponentPtr<TPopupMenu> popup(new TPopupMenu(nullptr));
  int clicks = 0, popups = 0;
  TMenuItem* item = NewItem(popup.get(), L"Restore", 0, &clicks);
  popup->Items()->Add(item);
  popup->OnPopup = [&](TObject*) { ++popups; };
  // Choose the item from inside the menu loop.
  ChosenCommand = item->Command();
  // Popup does not return until the menu closes, so the timer has to be running first; the menu
  // loop dispatches it.
  SetTimer(nullptr, 0, 300, ChooseFromMenu);
  popup->Popup(1000, 100);
  vcltest::PumpUntil([&] { return clicks == 1; }, 3000);
  EXPECT_EQ(popups, 1);
  EXPECT_EQ(clicks, 1);
  ASSERT_EQ(counting->Loop.size(), 2u);
  EXPECT_EQ(counting->Loop[0], static_cast<UINT>(WM_ENTERMENULOOP));
  EXPECT_EQ(counting->Loop[1], static_cast<UINT>(WM_EXITMENULOOP));
  SetPopupList(nullptr);
}

TEST_F(MenusTest, HintsImagesAndContextMenus) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  form->AfterConstruction();
  form->SetBounds(900, 480, 300, 200);
  auto* menu = new TMainMenu(form.get());
  auto* images = new TImageList(form.get());
  TBitmap picture;
  picture.SetSize(16, 16);
  picture.Canvas().Brush().Color = clRed;
  picture.Canvas().FillRect({0, 0, 16, 16});
  images->Add(picture);
  menu->SetImages(images);
  auto* help = NewItem(form.get(), L"Help");
  help->SetHint(L"Help|Opens the help pages");
  TMenuItem* about = NewItem(form.get(), L"About");
  about->SetHint(L"About|Shows the version");
  about->SetImageIndex(0);
  help->Add(about);
  menu->Items()->Add(help);
  form->SetMenu(menu);
  form->Show();

  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_BITMAP;
  ASSERT_TRUE(GetMenuItemInfoW(menu->Handle(), about->Command(), FALSE, &info));
  EXPECT_NE(info.hbmpItem, nullptr);
  BITMAP bm{};
  GetObjectW(info.hbmpItem, sizeof(bm), &bm);
  EXPECT_EQ(bm.bmWidth, 16);

  // Highlighting an item shows its long hint; closing the menu clears it.
  SendMessageW(form->Handle(), WM_MENUSELECT, MAKEWPARAM(about->Command(), MF_HILITE),
               reinterpret_cast<LPARAM>(GetSubMenu(menu->Handle(), 0)));
  EXPECT_EQ(Application->Hint(), L"Shows the version");
  // For an item that opens a submenu the low word is its position, here 0 for Help in the bar, not
  // a command.
  SendMessageW(form->Handle(), WM_MENUSELECT, MAKEWPARAM(0, MF_HILITE | MF_POPUP),
               reinterpret_cast<LPARAM>(menu->Handle()));
  EXPECT_EQ(Application->Hint(), L"Opens the help pages");
  // Flags of 0xFFFF with a null menu are how Windows reports that the menu has closed.
  SendMessageW(form->Handle(), WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
  EXPECT_EQ(Application->Hint(), L"");

  // A right click on a control shows its pop-up menu unless AutoPopup is off.
  auto* popup = new TPopupMenu(form.get());
  popup->Items()->Add(NewItem(form.get(), L"Copy"));
  int popups = 0;
  popup->OnPopup = [&](TObject*) { ++popups; };
  auto* panel = new TPanel(form.get());
  panel->SetBounds(10, 10, 100, 60);
  panel->SetParent(form.get());
  panel->SetPopupMenu(popup);
  // The send below returns only after the menu closes, so the timer that closes it comes first.
  // With AutoPopup off no menu is expected, and the second send goes without a timer.
  SetTimer(nullptr, 0, 200, CloseMenuSoon);
  SendMessageW(panel->Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(panel->Handle()),
               MAKELPARAM(1000, 600));
  EXPECT_EQ(popups, 1);
  EXPECT_EQ(popup->PopupComponent(), panel);
  popup->SetAutoPopup(false);
  SendMessageW(panel->Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(panel->Handle()),
               MAKELPARAM(1000, 600));
  EXPECT_EQ(popups, 1);
  panel->SetPopupMenu(nullptr);
}

// Owner-drawn items: the system menu holds them as MFT_OWNERDRAW, and the
// measure and draw messages reach the item's events whichever window owns
// the menu (the pop-up list's window, a form with a menu bar); an item
// without the events, or a control's item, is left to the window.
TEST_F(MenusTest, OwnerDrawnItemsMeasureAndDrawThroughTheirEvents) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  form->AfterConstruction();
  auto* popup = new TPopupMenu(form.get());
  TMenuItem* plain = NewItem(form.get(), L"Plain");
  TMenuItem* drawn = NewItem(form.get(), L"Drawn");
  popup->Items()->Add(plain);
  popup->Items()->Add(drawn);
  int measured = 0;
  RECT drawnRect{};
  bool drawnSelected = false;
  drawn->OnMeasureItem = [&](TMenuItem* item, TCanvas&, int& width, int& height) {
    ++measured;
    EXPECT_EQ(item, drawn);
    EXPECT_GT(width, 0) << "the default is the caption's extent";
    // With a caption extent of w the width becomes 82 + w, so the later check for more than 82
    // shows that the default reached the handler and that its result came back.
    width = 26 * 3 + width + 4;
    height = 26;
  };
  drawn->OnDrawItem = [&](TMenuItem*, TCanvas& canvas, const RECT& rect, bool selected) {
    drawnRect = rect;
    drawnSelected = selected;
    canvas.Brush().Color = 0x0000FF;
    canvas.FillRect(rect);
  };
  // The events were assigned after the items were added, so the system menu is rebuilt before its
  // item types are read.
  popup->Rebuild();

  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_FTYPE;
  ASSERT_TRUE(GetMenuItemInfoW(popup->Handle(), drawn->Command(), FALSE, &info));
  EXPECT_NE(info.fType & MFT_OWNERDRAW, 0u);
  ASSERT_TRUE(GetMenuItemInfoW(popup->Handle(), plain->Command(), FALSE, &info));
  EXPECT_EQ(info.fType & MFT_OWNERDRAW, 0u);
  EXPECT_EQ(ReadItem(popup->Handle(), plain->Command()).Text, L"Plain");

  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // A new memory DC holds a one-pixel monochrome bitmap, so a colour one is selected into it. At
  // 64 by 40 it is larger than the item, which leaves room for a check outside the item.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 64, 40);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);

  struct Case {
    const char* Window;
    HWND Target;
  } cases[] = {{"pop-up list", PopupList().Window()}, {"form", form->Handle()}};
  for (const Case& c : cases) {
    measured = 0;
    MEASUREITEMSTRUCT measure{};
    measure.CtlType = ODT_MENU;
    measure.itemID = drawn->Command();
    EXPECT_EQ(SendMessageW(c.Target, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure)), TRUE) << c.Window;
    EXPECT_EQ(measured, 1) << c.Window;
    EXPECT_EQ(measure.itemHeight, 26u) << c.Window;
    EXPECT_GT(measure.itemWidth, 26u * 3 + 4) << c.Window;

    DRAWITEMSTRUCT draw{};
    draw.CtlType = ODT_MENU;
    draw.itemID = drawn->Command();
    draw.itemState = ODS_SELECTED;
    draw.hDC = dc;
    draw.rcItem = {2, 3, 50, 29};
    drawnRect = {};
    EXPECT_EQ(SendMessageW(c.Target, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw)), TRUE) << c.Window;
    EXPECT_EQ(drawnRect.left, 2) << c.Window;
    EXPECT_EQ(drawnRect.bottom, 29) << c.Window;
    EXPECT_TRUE(drawnSelected) << c.Window;
    // TColor keeps red in the low byte, so the handler's 0x0000FF is RGB(255, 0, 0).
    EXPECT_EQ(GetPixel(dc, 10, 10), RGB(255, 0, 0)) << c.Window;
    EXPECT_EQ(GetPixel(dc, 60, 35), RGB(0, 0, 0)) << c.Window << ": outside the item";

    // A plain item's measure message is not taken.
    measured = 0;
    measure.itemID = plain->Command();
    measure.itemHeight = 0;
    SendMessageW(c.Target, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure));
    EXPECT_EQ(measured, 0) << c.Window;
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);

  // Clearing the event makes the item a text item again.
  drawn->OnDrawItem = nullptr;
  popup->Rebuild();
  ASSERT_TRUE(GetMenuItemInfoW(popup->Handle(), drawn->Command(), FALSE, &info));
  // OnMeasureItem is still set, so a measure event is not enough to make an item owner-drawn.
  EXPECT_EQ(info.fType & MFT_OWNERDRAW, 0u);
  EXPECT_EQ(ReadItem(popup->Handle(), drawn->Command()).Text, L"Drawn");
}

}  // namespace
}  // namespace vcl
