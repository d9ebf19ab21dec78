// Controls on the Xvfb display: align and anchor layout after a resize
// (read back with GetWindowRect), tab order and the special-key query,
// KeyPreview, and the basic controls' native state. Saves a screenshot of
// a laid-out form in the build folder.
#include "platform/vcl/Controls.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Spin.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/vcl/VclTestSupport.h"

namespace vcl {
namespace {

class ControlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vcltest::EnsureApplication(); }
};

// Makes a control that the parent both owns and shows, so it is freed with the parent and the
// returned pointer is only borrowed. The bounds are set before the parent, which therefore takes
// in a control that already has its place. An empty caption leaves the control's own default.
template <class T>
T* Place(TWinControl* parent, int left, int top, int width, int height,
         const std::wstring& caption = L"") {
  T* control = new T(parent);
  if (!caption.empty()) control->SetCaption(caption);
  control->SetBounds(left, top, width, height);
  control->SetParent(parent);
  return control;
}

// The window rectangle of a control in its form's client coordinates.
TBounds RectInForm(TWinControl* control, TCustomForm* form) {
  RECT r;
  GetWindowRect(control->Handle(), &r);
  // The count of 2 treats the rectangle as two points, its top left and bottom right corners, and
  // converts both from screen to client coordinates.
  MapWindowPoints(HWND_DESKTOP, form->Handle(), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Shows the form and waits until it is active and painted. The wait ends after 2 seconds whatever
// the outcome, so a test that needs the focus must still check for it, as KeyFrom does.
void ShowAndSettle(TCustomForm* form) {
  form->Show();
  SetForegroundWindow(form->Handle());
  vcltest::PumpUntil([&] { return form->Active(); }, 2000);
  UpdateWindow(form->Handle());
  Application->ProcessMessages();
}

// Puts the focus on a control, posts keys to it and answers the window that
// has the focus after them. Another test program may take the activation
// meanwhile, which leaves this thread without a focus: the step is then
// made again (up to 20 times). before runs ahead of each try; shift holds
// Shift down for the keys.
HWND KeyFrom(TCustomForm* form, TWinControl* from, const std::vector<WORD>& keys,
             const std::function<void()>& before = nullptr, bool shift = false) {
  HWND after = nullptr;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (!form->Active()) {
      SetForegroundWindow(form->Handle());
      vcltest::PumpUntil([&] { return form->Active(); }, 500);
    }
    if (GetFocus() != from->Handle()) from->SetFocus();
    // The focus could not be placed, so this try is given up before any key is posted.
    if (GetFocus() != from->Handle()) continue;
    // Runs only once the focus is in place. A test can use it to drop what an earlier, interrupted
    // try left behind.
    if (before) before();
    BYTE state[256];
    GetKeyboardState(state);
    // Shift is written in both directions, so a state left over from elsewhere cannot turn Tab
    // into Shift+Tab.
    state[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(state);
    for (WORD key : keys) vcltest::PostKey(from->Handle(), key);
    Application->ProcessMessages();
    // Read after the keys were handled. Null means that the activation was lost on the way, and
    // the loop tries again.
    after = GetFocus();
    // Releases Shift, so that the state does not leak into the next try or a later test.
    state[VK_SHIFT] = 0;
    SetKeyboardState(state);
    if (after) return after;
  }
  // Null after 20 tries, which fails the caller's comparison with a real handle.
  return after;
}

// A control that keeps Tab, Return and Escape for itself and takes the
// arrows through WM_GETDLGCODE, as the browser control does.
class TKeyTaker : public TWinControl {
 public:
  // Without the tab stop, Tab would pass this control over.
  explicit TKeyTaker(TComponent* owner) : TWinControl(owner) { SetTabStop(true); }
  std::vector<WPARAM> Keys;
  void WndProc(TMessage& m) override {
    switch (m.Msg) {
      case CM_WANTSPECIALKEY:
        // The four arrow codes follow each other from VK_LEFT to VK_DOWN. They go to the base
        // class here, so this control claims them through WM_GETDLGCODE alone.
        if (m.WParam >= VK_LEFT && m.WParam <= VK_DOWN) break;
        // The result 1 says that the control keeps the key, and the form must then not use it for
        // moving the focus or for closing.
        m.Result = 1;
        return;
      case WM_GETDLGCODE:
        m.Result = DLGC_WANTARROWS;
        return;
      case WM_KEYDOWN:
        // Recorded and then handled as usual by the base class.
        Keys.push_back(m.WParam);
        break;
      default:
        break;
    }
    TWinControl::WndProc(m);
  }
};

TEST_F(ControlsTest, AlignedAndAnchoredChildrenFollowAResize) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  form->SetCaption(L"Layout");
  form->SetClientWidth(400);
  form->SetClientHeight(300);
  auto* top = Place<TPanel>(form.get(), 0, 0, 10, 40, L"top");
  top->SetAlign(alTop);
  auto* status = Place<TPanel>(form.get(), 0, 0, 10, 18, L"status");
  status->SetAlign(alBottom);
  auto* side = Place<TPanel>(form.get(), 0, 0, 100, 10, L"side");
  side->SetAlign(alLeft);
  auto* client = Place<TPanel>(form.get(), 0, 0, 10, 10);
  client->SetAlign(alClient);
  client->SetBevelOuter(bvLowered);
  // The border of 3 and the bevel of 1 make the inset of 4 that the inner top panel is aligned in.
  client->SetBorderWidth(3);
  auto* inner = Place<TPanel>(client, 0, 0, 10, 30, L"inner top");
  inner->SetAlign(alTop);
  // The client panel is 300 x 242 now; its align rect is inset by 4.
  auto* ok = Place<TButton>(client, 210, 200, 75, 25, L"OK");
  ok->SetAnchors(akRight | akBottom);
  auto* edit = Place<TEdit>(client, 10, 50, 280, 21);
  edit->SetAnchors(akLeft | akTop | akRight);
  auto* memoLike = Place<TPanel>(client, 10, 80, 280, 110, L"stretched");
  memoLike->SetAnchors(akLeft | akTop | akRight | akBottom);
  ShowAndSettle(form.get());

  // The user makes the window larger: the client area becomes 600 x 400.
  RECT frame{0, 0, 600, 400};
  // Turns the wanted client size into the outer size with title bar and borders, which is what
  // SetWindowPos expects.
  AdjustWindowRectEx(&frame, GetWindowLongW(form->Handle(), GWL_STYLE), FALSE,
                     GetWindowLongW(form->Handle(), GWL_EXSTYLE));
  SetWindowPos(form->Handle(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER);
  Application->ProcessMessages();
  // Asserted, because every expected rectangle below is worked out from a 600 x 400 client area.
  ASSERT_EQ(form->ClientWidth(), 600);
  ASSERT_EQ(form->ClientHeight(), 400);

  // The client panel grows from 300 x 242 to 500 x 342. The button keeps its gaps of 15 to the
  // right and 17 to the bottom, so it moves to 410, 300 in the panel. The last panel keeps gaps of
  // 10 and 52 and becomes 480 x 210.
  struct TCase {
    const char* Name;
    TWinControl* Control;
    TBounds Expected;  // in the form's client coordinates
  } cases[] = {
      {"top panel", top, {0, 0, 600, 40}},
      {"status panel", status, {0, 382, 600, 18}},
      {"side panel", side, {0, 40, 100, 342}},
      {"client panel", client, {100, 40, 500, 342}},
      {"inner top panel inside the bevel and border", inner, {104, 44, 492, 30}},
      {"button anchored right and bottom", ok, {100 + 410, 40 + 300, 75, 25}},
      {"edit anchored left and right", edit, {110, 90, 480, 21}},
      {"panel anchored on all sides", memoLike, {110, 120, 480, 210}},
  };
  for (const TCase& c : cases) {
    const TBounds got = RectInForm(c.Control, form.get());
    EXPECT_EQ(got, c.Expected) << c.Name << ": got " << got.Left << "," << got.Top << " "
                               << got.Width << "x" << got.Height;
  }
  // Hiding the top panel gives its room to the others.
  top->Hide();
  Application->ProcessMessages();
  // With the top panel gone, the side panel starts at 0 and reaches down to the status panel: 400
  // - 18 = 382.
  EXPECT_EQ(RectInForm(side, form.get()), (TBounds{0, 0, 100, 382}));
}

TEST_F(ControlsTest, TabMovesFocusInTabOrderAndASpecialKeyControlKeepsTab) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  form->SetClientWidth(300);
  form->SetClientHeight(200);
  auto* first = Place<TEdit>(form.get(), 10, 10, 100, 21);
  auto* second = Place<TEdit>(form.get(), 10, 40, 100, 21);
  auto* box = Place<TGroupBox>(form.get(), 120, 10, 170, 80, L"Group");
  auto* inBox = Place<TEdit>(box, 10, 20, 100, 21);
  auto* taker = Place<TKeyTaker>(form.get(), 10, 100, 100, 50);
  auto* disabled = Place<TEdit>(form.get(), 10, 160, 100, 21);
  // A disabled control comes last in the order, so the wrapping step has to skip it too.
  disabled->SetEnabled(false);
  // Tab order: second, first, group (its edit), taker, disabled.
  second->SetTabOrder(0);
  form->SetActiveControl(second);
  ShowAndSettle(form.get());

  // The group box takes no focus itself; Tab goes straight on to the edit inside it.
  const std::pair<TWinControl*, TWinControl*> steps[] = {
      {second, first}, {first, inBox}, {inBox, taker}};
  for (const auto& [from, to] : steps)
    EXPECT_EQ(KeyFrom(form.get(), from, {VK_TAB}), to->Handle())
        << "Tab from the control at tab order " << from->TabOrder();
  EXPECT_EQ(form->ActiveControl(), taker);
  // The taker keeps Tab and Escape and receives them as key presses.
  EXPECT_EQ(KeyFrom(form.get(), taker, {VK_TAB, VK_ESCAPE, VK_DOWN},
                    [&] { taker->Keys.clear(); }),
            taker->Handle());
  // All three keys must arrive as key presses and in order; Down comes by way of WM_GETDLGCODE,
  // the other two through the special-key query.
  EXPECT_EQ(taker->Keys, (std::vector<WPARAM>{VK_TAB, VK_ESCAPE, VK_DOWN}));
  // From the last focusable control Tab wraps to the first in tab order.
  taker->SetTabStop(false);
  // The taker is no longer a tab stop and the last edit is disabled, so the next stop after the
  // group's edit is the first in the order.
  EXPECT_EQ(KeyFrom(form.get(), inBox, {VK_TAB}), second->Handle());
  // Shift+Tab goes back (and wraps the other way).
  EXPECT_EQ(KeyFrom(form.get(), second, {VK_TAB}, nullptr, true), inBox->Handle());
}

TEST_F(ControlsTest, KeyPreviewFormSeesKeysBeforeTheControl) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  auto* edit = Place<TEdit>(form.get(), 10, 10, 100, 21);
  std::vector<std::wstring> seen;
  form->SetKeyPreview(true);
  form->OnKeyDown = [&](TObject*, WORD& key, TShiftState) {
    seen.push_back(L"form " + std::to_wstring(key));
    // The key is passed by reference, and setting it to 0 ends its way before the edit sees it.
    if (key == VK_F5) key = 0;  // eaten
  };
  edit->OnKeyDown = [&](TObject*, WORD& key, TShiftState) {
    seen.push_back(L"edit " + std::to_wstring(key));
  };
  ShowAndSettle(form.get());
  vcltest::PostKey(edit->Handle(), VK_F5);
  vcltest::PostKey(edit->Handle(), VK_F6);
  Application->ProcessMessages();
  // F5 is 116 and stops at the form; F6 is 117 and goes through the form to the edit.
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"form 116", L"form 117", L"edit 117"}));
}

TEST_F(ControlsTest, BasicControlsKeepTheirNativeState) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  form->SetClientWidth(300);
  form->SetClientHeight(260);
  auto* check = Place<TCheckBox>(form.get(), 10, 10, 150, 17, L"Check");
  int checkClicks = 0;
  check->OnClick = [&](TObject*) { ++checkClicks; };
  auto* password = Place<TEdit>(form.get(), 10, 30, 150, 21);
  password->SetPasswordChar(L'*');
  password->SetText(L"secret");
  auto* spin = Place<TSpinEdit>(form.get(), 10, 60, 80, 21);
  spin->SetMinValue(1);
  spin->SetMaxValue(1000);
  spin->SetValue(200);
  auto* group = Place<TRadioGroup>(form.get(), 10, 90, 200, 100, L"Choice");
  group->SetItems({L"One", L"Two", L"Three"});
  group->SetItemIndex(0);
  int groupClicks = 0;
  // Set after the first SetItemIndex, so only the later click is counted.
  group->OnClick = [&](TObject*) { ++groupClicks; };
  ShowAndSettle(form.get());

  check->SetChecked(true);
  EXPECT_EQ(SendMessageW(check->Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
  // Setting the state from code fires OnClick as well, and the click that follows brings the count
  // to 2.
  EXPECT_EQ(checkClicks, 1);
  SendMessageW(check->Handle(), BM_CLICK, 0, 0);  // as a mouse click does
  EXPECT_FALSE(check->Checked());
  EXPECT_EQ(checkClicks, 2);

  EXPECT_EQ(SendMessageW(password->Handle(), EM_GETPASSWORDCHAR, 0, 0), L'*');
  // The password character changes only what is drawn, not the text that the control returns.
  EXPECT_EQ(password->Text(), L"secret");

  EXPECT_EQ(spin->Value(), 200);
  spin->SetValue(5000);
  // Values above the maximum are cut to it.
  EXPECT_EQ(spin->Value(), 1000);
  spin->SetText(L"abc");
  // Text that is no number reads as the minimum, 1.
  EXPECT_EQ(spin->Value(), 1);
  spin->SetValue(10);
  vcltest::PostKey(spin->Handle(), VK_UP);
  Application->ProcessMessages();
  EXPECT_EQ(spin->Value(), 11);

  SendMessageW(group->Buttons(2)->Handle(), BM_CLICK, 0, 0);
  EXPECT_EQ(group->ItemIndex(), 2);
  EXPECT_EQ(groupClicks, 1);
  // Choosing the third button must also clear the native check mark of the first.
  EXPECT_EQ(SendMessageW(group->Buttons(0)->Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageW(group->Buttons(2)->Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
}

TEST_F(ControlsTest, LabelMeasuresItsTextWithoutAWindow) {
  TComponentPtr<TLabel> label(new TLabel(nullptr));
  label->SetCaption(L"W");
  const int narrow = label->Width();
  label->SetCaption(L"WWWWWWWWWW");
  // Ten letters need more than five times the width of one, a loose bound that allows for spacing.
  EXPECT_GT(label->Width(), narrow * 5);
  const int oneLine = label->Height();
  // Automatic sizing is off while the width is set, or the label would fit itself to its caption
  // again. Once wrapping is on, turning it back on changes the height only.
  label->SetAutoSize(false);
  label->SetWidth(narrow * 3);
  label->SetWordWrap(true);
  label->SetAutoSize(true);
  label->SetCaption(L"WW WW WW WW");
  EXPECT_EQ(label->Width(), narrow * 3);
  // The width holds three letters, so each "WW" needs a line of its own. That makes four lines,
  // and three are demanded.
  EXPECT_GE(label->Height(), oneLine * 3);
}

TEST_F(ControlsTest, AHookedWindowProcSeesMessagesAndChainsToTheOldOne) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  auto* edit = Place<TEdit>(form.get(), 10, 10, 100, 21);
  edit->SetText(L"typed");
  form->Show();
  int hooked = 0;
  // The previous procedure is kept and called for every message; without that call the edit would
  // lose its normal behaviour.
  auto old = edit->WindowProc;
  edit->WindowProc = [&](TMessage& m) {
    if (m.Msg == WM_APP + 7) ++hooked;
    old(m);
  };
  PostMessageW(edit->Handle(), WM_APP + 7, 0, 0);
  Application->ProcessMessages();
  // The query runs through the hook to the old procedure and returns the length of "typed".
  EXPECT_EQ(edit->Perform(WM_GETTEXTLENGTH), 5);
  EXPECT_EQ(hooked, 1);
  // The text outlives the window when the edit leaves its parent.
  SetWindowTextW(edit->Handle(), L"changed");
  edit->SetParent(nullptr);
  // Leaving the parent destroys the window, so the text changed natively must have been saved
  // before it went. The form still owns the edit.
  EXPECT_FALSE(edit->HandleAllocated());
  EXPECT_EQ(edit->Text(), L"changed");
}

TEST_F(ControlsTest, AutoSizedPanelWrapsItsChildrenAndTheTopmostGraphicGetsTheClick) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  auto* panel = Place<TPanel>(form.get(), 10, 10, 300, 300);
  panel->SetBorderWidth(2);  // inset 3 with the raised bevel
  auto* label = Place<TLabel>(panel, 5, 5, 10, 10, L"Minimize to tray (Win+C)");
  panel->SetAutoSize(true);
  // The far edge of the label, 5 plus its width, plus the inset of 3 on both sides: a label 100
  // wide gives a panel of 111.
  EXPECT_EQ(panel->Width(), 5 + label->Width() + 2 * 3);
  EXPECT_EQ(panel->Height(), 5 + label->Height() + 2 * 3);
  label->SetCaption(L"Minimize to tray");
  // A shorter caption shrinks the label, and the panel has to follow without being asked.
  EXPECT_EQ(panel->Width(), 5 + label->Width() + 2 * 3);

  // Two overlapping graphic controls: the one brought to the front is hit.
  auto* under = Place<TLabel>(form.get(), 50, 100, 10, 10, L"Under");
  auto* over = Place<TLabel>(form.get(), 50, 100, 10, 10, L"Over");
  form->Show();
  // Just inside both labels, which start at 50, 100.
  POINT point{52, 102};
  // Of two overlapping controls the one created later lies on top.
  EXPECT_EQ(form->GraphicControlAt(point, false), over);
  under->BringToFront();
  EXPECT_EQ(form->GraphicControlAt(point, false), under);
  EXPECT_EQ(under->ScreenToClient(under->ClientToScreen({3, 4})).y, 4);
}

// Asks the window which font it really uses, not what the control has stored. A window without a
// font of its own leaves the structure zeroed, so the answer is 0.
LONG FontHeightOf(HWND window) {
  LOGFONTW lf{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)), sizeof(lf), &lf);
  return lf.lfHeight;
}

TEST_F(ControlsTest, FontsFollowTheParentUntilSetAndExceptionsReachTheApplication) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  auto* follower = Place<TEdit>(form.get(), 10, 10, 100, 21);
  auto* own = Place<TEdit>(form.get(), 10, 40, 100, 21);
  // Setting a font property cuts the link to the parent's font, which ParentFont reports below.
  own->Font().SetHeight(-20);
  auto* button = Place<TButton>(form.get(), 10, 70, 75, 25, L"Throw");
  form->Show();
  // Changed after the form is shown, so the new font has to reach windows that already exist.
  form->Font().SetHeight(-15);
  EXPECT_EQ(FontHeightOf(follower->Handle()), -15);
  EXPECT_EQ(FontHeightOf(own->Handle()), -20);
  EXPECT_FALSE(own->ParentFont());

  // An exception in an event handler goes to OnException; the window
  // procedure returns normally.
  std::wstring caught;
  Application->OnException = [&](TObject*, const std::exception* e) {
    // The message can be read only from the library's own Exception type; any other exception
    // gives "?".
    caught = dynamic_cast<const Exception*>(e) ? dynamic_cast<const Exception*>(e)->Message()
                                               : L"?";
  };
  button->OnClick = [](TObject*) { throw Exception(L"Handler failed"); };
  SendMessageW(button->Handle(), BM_CLICK, 0, 0);
  Application->OnException = nullptr;
  EXPECT_EQ(caught, L"Handler failed");
}

TEST_F(ControlsTest, WindowsOfOtherProgramsAreNeverTakenForControls) {
  // Another program of this layer marks its windows with the same property;
  // the mouse over such a window must not be read as one of ours.
  HWND foreign = GetDesktopWindow();
  DWORD process = 0;
  GetWindowThreadProcessId(foreign, &process);
  // The test means something only if the desktop window belongs to another process.
  ASSERT_NE(process, GetCurrentProcessId());
  // The value is no address of a control, so code that followed it without checking who owns the
  // window would read invalid memory.
  const bool marked = SetPropW(foreign, L"VclControl", reinterpret_cast<HANDLE>(0x13)) != 0;
  ASSERT_TRUE(marked) << "the foreign window could not be marked";
  EXPECT_EQ(TWinControl::FindControl(foreign), nullptr);
  // The desktop window outlives the test, so the mark must be taken off again.
  RemovePropW(foreign, L"VclControl");
}

TEST_F(ControlsTest, AWindowLeadsToItsControlOnlyWhileItLives) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  auto* panel = Place<TPanel>(form.get(), 10, 10, 100, 100);
  auto* edit = Place<TEdit>(form.get(), 10, 120, 100, 20);
  // The handles are kept because they are looked up again after their windows have gone.
  const HWND panelWindow = panel->Handle(), editWindow = edit->Handle();
  EXPECT_EQ(TWinControl::FindControl(form->Handle()), form.get());
  EXPECT_EQ(TWinControl::FindControl(panelWindow), panel);
  EXPECT_EQ(TWinControl::FindControl(editWindow), edit);
  // A native child of a control (as the browser's window is) is no control.
  HWND native = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, panelWindow, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(TWinControl::FindControl(native), nullptr);
  // A window ended behind the control's back, and a control freed with its
  // window: neither handle leads anywhere afterwards.
  DestroyWindow(panelWindow);
  EXPECT_EQ(TWinControl::FindControl(panelWindow), nullptr);
  // Freeing the edit early also takes it off the form's list, so the form does not free it again.
  TComponent::Free(edit);
  EXPECT_EQ(TWinControl::FindControl(editWindow), nullptr);
}

// The part before the bar is the short hint and the part after it the long one. Without a bar the
// whole text serves as both, and a leading bar leaves the short hint empty.
TEST_F(ControlsTest, HintsSplitAtTheBar) {
  struct {
    const wchar_t* Hint;
    const wchar_t* Short;
    const wchar_t* Long;
  } cases[] = {{L"Back|Go to the previous page", L"Back", L"Go to the previous page"},
               {L"Plain", L"Plain", L"Plain"},
               {L"|Only long", L"", L"Only long"},
               {L"", L"", L""}};
  for (const auto& c : cases) {
    EXPECT_EQ(GetShortHint(c.Hint), c.Short) << "hint \"" << c.Hint << "\"";
    EXPECT_EQ(GetLongHint(c.Hint), c.Long) << "hint \"" << c.Hint << "\"";
  }
}

// The tooltip's text, or "" when it is not shown.
std::wstring ShownHint() {
  HWND tip = Application->HintWindow();
  // The text may still be stored in a hidden tooltip, so it counts only while the window is
  // visible and the application calls the hint active.
  if (!tip || !IsWindowVisible(tip) || !Application->HintActive()) return L"";
  wchar_t text[256] = L"";
  TOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  // The tooltip finds its tool by window and id together, so both must match what the application
  // registered.
  tool.hwnd = Application->Handle();
  tool.uId = 1;
  tool.lpszText = text;
  // WParam gives the size of the buffer in characters.
  SendMessageW(tip, TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tool));
  return text;
}

// Goes through ClientToScreen and not through a window handle, so it also works for labels, which
// have no window.
void MoveCursorOver(TControl* control) {
  const POINT centre = control->ClientToScreen({control->Width() / 2, control->Height() / 2});
  SetCursorPos(centre.x, centre.y);
}

TEST_F(ControlsTest, HintsAppearAfterThePauseAndOnShowHintCanRefuse) {
  // A short pause keeps the test quick, and the long hide pause keeps the hint on the screen while
  // it is checked.
  Application->SetHintPause(200);
  Application->SetHintHidePause(5000);
  TComponentPtr<TForm> form(new TForm(nullptr));
  form->SetShowHint(true);
  auto* back = Place<TButton>(form.get(), 10, 10, 75, 25, L"Back");
  back->SetHint(L"Back|Go to the previous page");
  auto* plain = Place<TButton>(form.get(), 100, 10, 75, 25, L"Plain");
  auto* silent = Place<TButton>(form.get(), 190, 10, 75, 25, L"Silent");
  silent->SetHint(L"Never shown");
  silent->SetShowHint(false);
  ShowAndSettle(form.get());
  TComponentPtr<TApplicationEvents> events(new TApplicationEvents(nullptr));
  bool allow = true;
  // The text and the permission are both passed by reference. The added "!" proves that the edited
  // text is the one shown.
  events->OnShowHint = [&](std::wstring& text, bool& canShow, THintInfo& info) {
    // The event must come for this button only; the other two have no hint to offer.
    EXPECT_EQ(info.HintControl, back);
    text += L"!";
    canShow = allow;
  };

  std::vector<std::wstring> longHints;
  events->OnHint = [&](TObject*) { longHints.push_back(Application->Hint()); };
  MoveCursorOver(back);
  Application->DoMouseIdle();
  EXPECT_EQ(Application->MouseControl(), back);
  // The long part is announced as soon as the mouse is over the control, without waiting for the
  // pause.
  EXPECT_EQ(longHints, (std::vector<std::wstring>{L"Go to the previous page"}));
  Sleep(50);
  Application->ProcessMessages();
  EXPECT_EQ(ShownHint(), L"");  // not before the pause
  EXPECT_TRUE(vcltest::PumpUntil([] { return !ShownHint().empty(); }, 2000));
  EXPECT_EQ(ShownHint(), L"Back!");

  for (TControl* other : std::vector<TControl*>{plain, silent}) {
    MoveCursorOver(other);
    Application->DoMouseIdle();
    // Twice the hint pause, so a hint that was going to appear would be there by now.
    vcltest::PumpUntil([] { return false; }, 400);
    EXPECT_EQ(ShownHint(), L"") << "over a button without a hint to show";
  }
  // The handler reads this flag on each call, so the same hint that was shown before is now
  // refused.
  allow = false;
  MoveCursorOver(back);
  Application->DoMouseIdle();
  vcltest::PumpUntil([] { return false; }, 400);
  EXPECT_EQ(ShownHint(), L"");
}

TEST_F(ControlsTest, GraphicControlsGetClicksAndMouseEnterThroughTheirParent) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  auto* panel = Place<TPanel>(form.get(), 10, 10, 200, 100);
  auto* label = Place<TLabel>(panel, 20, 30, 10, 10, L"Click me");
  std::vector<std::wstring> seen;
  label->OnClick = [&](TObject*) { seen.push_back(L"label click"); };
  label->OnMouseEnter = [&](TObject*) { seen.push_back(L"label enter"); };
  label->OnMouseLeave = [&](TObject*) { seen.push_back(L"label leave"); };
  panel->OnClick = [&](TObject*) { seen.push_back(L"panel click"); };
  ShowAndSettle(form.get());

  // The label starts at 20, 30 in the panel, so the first point is just inside it and the second
  // well clear of it. The label has no window, so the panel receives the messages and finds the
  // label from the point.
  const LPARAM onLabel = MAKELPARAM(22, 32), besideLabel = MAKELPARAM(150, 80);
  SendMessageW(panel->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, onLabel);
  SendMessageW(panel->Handle(), WM_LBUTTONUP, 0, onLabel);
  SendMessageW(panel->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, besideLabel);
  SendMessageW(panel->Handle(), WM_LBUTTONUP, 0, besideLabel);
  // Pressed on the label, released elsewhere: no click.
  SendMessageW(panel->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, onLabel);
  SendMessageW(panel->Handle(), WM_LBUTTONUP, 0, besideLabel);
  MoveCursorOver(label);
  Application->DoMouseIdle();
  MoveCursorOver(panel);
  SetCursorPos(panel->ClientToScreen({150, 80}).x, panel->ClientToScreen({150, 80}).y);
  Application->DoMouseIdle();
  // The third press adds nothing: neither the label nor the panel reports a click when the button
  // goes down on one and up on the other.
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"label click", L"panel click", L"label enter",
                                              L"label leave"}));
}

// No mouse message comes when a control appears under a still pointer or the
// pointer's control goes: the idle processing of the message loop finds out.
TEST_F(ControlsTest, TheIdleLoopFollowsTheControlUnderAStillPointer) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  auto* panel = Place<TPanel>(form.get(), 10, 10, 200, 100);
  auto* label = Place<TLabel>(panel, 20, 30, 60, 20, L"Shown later");
  label->SetVisible(false);
  std::vector<std::wstring> seen;
  label->OnMouseEnter = [&](TObject*) { seen.push_back(L"enter"); };
  label->OnMouseLeave = [&](TObject*) { seen.push_back(L"leave"); };
  ShowAndSettle(form.get());
  // This point lies where the label will appear, but while the label is hidden it belongs to the
  // panel.
  const POINT at = panel->ClientToScreen({30, 40});
  SetCursorPos(at.x, at.y);
  Application->DoMouseIdle();
  ASSERT_EQ(Application->MouseControl(), panel);

  // With done cleared, HandleMessage returns at once when the queue is empty. Otherwise it would
  // wait for a message that a still pointer never sends.
  Application->OnIdle = [](TObject*, bool& done) { done = false; };
  // Runs the message loop until the control under the pointer is the expected one, for 2 seconds
  // at most. The short sleep keeps the loop from using a whole processor.
  const auto idleUntil = [](TControl* control) {
    const DWORD start = GetTickCount();
    while (Application->MouseControl() != control && GetTickCount() - start < 2000) {
      Application->HandleMessage();
      Sleep(1);
    }
    return Application->MouseControl() == control;
  };
  label->SetVisible(true);
  EXPECT_TRUE(idleUntil(label));
  label->SetVisible(false);
  EXPECT_TRUE(idleUntil(panel));
  Application->OnIdle = nullptr;
  // One entry each: repeated idle passes over the same control must not fire the events again.
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"enter", L"leave"}));
}

// A dialog like the client's options, for a person to look at.
TEST_F(ControlsTest, ScreenshotOfALaidOutForm) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  form->SetCaption(L"Client options");
  form->SetBorderStyle(bsDialog);
  form->SetPosition(poScreenCenter);
  form->SetClientWidth(420);
  form->SetClientHeight(330);
  auto* header = Place<TPanel>(form.get(), 0, 0, 10, 36);
  header->SetAlign(alTop);
  header->SetColor(0x996633);
  header->SetDoubleBuffered(true);
  auto* title = Place<TLabel>(header, 10, 10, 10, 10, L"Transparent label on a coloured panel");
  title->SetTransparent(true);
  title->Font().SetColor(clWhite);
  title->Font().SetStyle(fsBold);
  auto* buttons = Place<TPanel>(form.get(), 0, 0, 10, 44);
  buttons->SetAlign(alBottom);
  buttons->SetBevelOuter(bvNone);
  auto* line = Place<TBevel>(buttons, 0, 0, 10, 2);
  line->SetAlign(alTop);
  line->SetShape(bsTopLine);
  auto* ok = Place<TButton>(buttons, 250, 10, 75, 25, L"OK");
  ok->SetDefault(true);
  ok->SetAnchors(akRight | akBottom);
  // The button panel is 44 high at the bottom of a 330 high client area, so it starts at 286 and
  // this button ends up at 286 + 10 = 296.
  auto* cancel = Place<TButton>(buttons, 335, 10, 75, 25, L"Cancel");
  cancel->SetCancel(true);
  cancel->SetAnchors(akRight | akBottom);
  auto* tray = Place<TGroupBox>(form.get(), 10, 45, 195, 80, L"Tray");
  Place<TCheckBox>(tray, 10, 20, 175, 17, L"Always minimize to tray")->SetChecked(true);
  Place<TCheckBox>(tray, 10, 45, 175, 17, L"Show client icon in tray");
  auto* modes = Place<TRadioGroup>(form.get(), 215, 45, 195, 80, L"After closing window");
  modes->SetItems({L"Switch to main window", L"Switch to next window", L"Switch to parent"});
  modes->SetItemIndex(1);
  auto* wrap = Place<TLabel>(form.get(), 10, 135, 195, 10,
                             L"A word-wrapped label that needs more than one line of text.");
  // Off while the wrap width is set, as in the label test, so that the label then grows in height
  // only.
  wrap->SetAutoSize(false);
  wrap->SetWordWrap(true);
  wrap->SetWidth(195);  // the parent's font had fitted it to one line
  wrap->SetAutoSize(true);
  EXPECT_GT(wrap->Height(), 20);
  Place<TLabel>(form.get(), 215, 135, 60, 17, L"Password:");
  auto* password = Place<TEdit>(form.get(), 280, 132, 130, 21);
  password->SetPasswordChar(L'*');
  password->SetText(L"secret");
  Place<TLabel>(form.get(), 215, 165, 60, 17, L"Height:");
  auto* spin = Place<TSpinEdit>(form.get(), 280, 162, 70, 21);
  spin->SetMaxValue(1000);
  spin->SetValue(360);
  auto* radio = Place<TRadioButton>(form.get(), 10, 190, 150, 17, L"Radio button");
  radio->SetChecked(true);
  auto* box = Place<TBevel>(form.get(), 215, 195, 195, 50);
  box->SetShape(bsFrame);
  Place<TLabel>(form.get(), 225, 212, 170, 17, L"Inside a framed bevel")->SetTransparent(true);
  ShowAndSettle(form.get());
  // Repaints the form and its children at once, so that the picture does not catch a half-drawn
  // window.
  RedrawWindow(form->Handle(), nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Application->ProcessMessages();
  // Gives the display time to show the drawing before the picture is taken.
  Sleep(300);
  Application->ProcessMessages();
  const std::string path = vcltest::SaveScreenshot("vcl-laid-out-form", form->Handle());
  EXPECT_FALSE(path.empty()) << "import -window root failed";
  // The buttons sit at the bottom right of the dialog.
  EXPECT_EQ(RectInForm(cancel, form.get()), (TBounds{335, 296, 75, 25}));
}

}  // namespace
}  // namespace vcl
