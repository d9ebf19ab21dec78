// A sheet of the base controls on a real layered form with the built-in
// skin, driven through the display's own pointer and keyboard (SendInput)
// and through posted messages: buttons click only when released over
// themselves, Enter and Space click the focused button once, an arrow held
// down repeats, a button's modal result ends only the top modal form (the
// windows' enabled states read by the peer program), Tab
// and Shift+Tab walk the sheet, a check box toggles by click and by Space,
// a scroll bar's arrow moves by its step. A picture of the sheet (the back
// buffer and the screen under it) goes to <build>\setupui-pictures.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup/ui/selements.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/sformmodal.h"
#include "setup/ui/sformwindow.h"
#include "setup/ui/spanels.h"
#include "setup/ui/sscrollbar.h"
#include "setup/ui/sskins.h"
#include "tests/setupui/FormPeerClient.h"
#include "tests/setupui/FormTestSupport.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ScreenPixels;

// Stands in for the program's own application while the sheet runs. Each SetUp starts a new one
// and TearDown frees it, so App() is valid only between the two.
class TSheetTestApp : public TApplication {
 public:
  std::wstring GetAppName() override { return L"VelTests"; }
  std::wstring ClassName() const override { return L"TSheetTestApp"; }
  bool IsDpiAware() override { return true; }
  // Holds the DPI at 96 whatever the display has, so the bounds given to the sheet and the literal
  // client points posted further down, such as (80, 167), are pixels one to one.
  void GetDpiOverride(int32_t& dpi, int32_t, const RECT&) override { dpi = 96; }
  // The tests own their forms: closed forms are hidden, never freed.
  bool FreesClosedForms() override { return false; }
};

TApplication& App() { return *Application(); }

// Keeps one char of each wide character, so only ASCII text comes out readable; it serves failure
// messages.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class TSheetForm : public TForm {
 public:
  std::wstring ClassName() const override { return L"TSheetForm"; }
  uint32_t GetFormFlags() override { return ffAppWindow; }
};

using TFormPtr = std::unique_ptr<TSheetForm>;

// Joins the two parts with an underscore: "TButtonSkin" and "DialogButton" ask for
// "TButtonSkin_DialogButton".
TSkinId Id(const char* className, const char* name) {
  return testsupport::BuiltinSkinId(std::string(className) + "_" + name);
}

// The caller owns the form through the returned pointer. The bounds are screen edges, not a size:
// {100, 80, 540, 400} makes a form 440 wide and 320 high.
TFormPtr MakeForm(RECT bounds, TForm* owner = nullptr) {
  TFormPtr form(CreateForm<TSheetForm>(Id("TDialogFormSkin", "MessageForm"), owner));
  form->SetWindowBounds(bounds, true);
  return form;
}

template <class T>
T* Make(TVisualElement* parent, const char* skinClass, const char* skin, TRectF bounds) {
  T* element = CreateElement<T>(Id(skinClass, skin), parent);
  element->SetBounds(bounds);
  return element;
}

// The handler holds the counter's address, so the counter must live as long as the button can be
// clicked. With a null counter OnClick stays unset.
TButton* Button(TVisualElement* parent, const wchar_t* caption, TRectF bounds, int* clicks) {
  TButton* button = Make<TButton>(parent, "TButtonSkin", "DialogButton", bounds);
  button->SetCaption(caption);
  if (clicks) button->OnClick = [clicks](TVisualElement&) { ++*clicks; };
  return button;
}

using testsupport::PumpFor;

// Gives queued input and posted messages time to be dispatched. The input helpers below all end
// with it, so a check placed right after one of them sees its effect.
void Pump() { PumpFor(120); }

// BoundsRect counts from the form's corner, so Origin is added to reach the screen. The Install
// button {30, 70, 170, 104} has its middle at (100, 87); with Origin at (100, 80) that is (200,
// 167) on the screen.
POINT Center(const TForm& form, const TVisualElement& e) {
  return {form.Origin.x + (e.BoundsRect.left + e.BoundsRect.right) / 2,
          form.Origin.y + (e.BoundsRect.top + e.BoundsRect.bottom) / 2};
}

INPUT MouseInput(DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  return in;
}

// Setting the cursor's place is followed by a relative move of zero, which leaves the pointer
// where it is but puts a real move event into the input queue.
void MoveTo(POINT p) {
  testsupport::MoveCursorTo(p.x, p.y);
  INPUT in = MouseInput(MOUSEEVENTF_MOVE);
  SendInput(1, &in, sizeof(INPUT));
  Pump();
}

// Acts wherever the pointer stands, so MoveTo has to come first.
void Press(bool down) {
  INPUT in = MouseInput(down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP);
  SendInput(1, &in, sizeof(INPUT));
  Pump();
}

// A press and release in one batch: both are queued before any timer tick.
void ClickAt(POINT p) {
  testsupport::MoveCursorTo(p.x, p.y);
  // One SendInput call keeps the three events together. A scroll bar arrow clicked this way gets
  // no time to repeat, so the bar moves by exactly one step.
  INPUT in[] = {MouseInput(MOUSEEVENTF_MOVE), MouseInput(MOUSEEVENTF_LEFTDOWN), MouseInput(MOUSEEVENTF_LEFTUP)};
  SendInput(3, in, sizeof(INPUT));
  Pump();
}

// Keys pressed in order and released in reverse.
void Type(const std::vector<WORD>& keys) {
  // {VK_SHIFT, VK_TAB} becomes four events: Shift down, Tab down, Tab up, Shift up. Tab therefore
  // goes down and up while Shift is held.
  std::vector<INPUT> inputs;
  for (WORD k : keys) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = k;
    inputs.push_back(in);
  }
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = *k;
    in.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(in);
  }
  SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
  Pump();
}

// The sheet: two buttons, a check box, a label, a gauge, a panel and a
// vertical scroll bar on one form.
struct TSheet {
  TFormPtr Form;
  // These are plain pointers to elements created with Form as their parent. Nothing here frees
  // them, and they are not to be used once TearDown has reset Form.
  TButton* Ok = nullptr;
  TButton* Cancel = nullptr;
  TCheckBox* Check = nullptr;
  TLabel* Label = nullptr;
  TGauge* Gauge = nullptr;
  TPanel* Panel = nullptr;
  TScrollBar* Bar = nullptr;
  // The OnClick handlers add to these, and the tests set them back to zero before each case that
  // counts.
  int OkClicks = 0, CancelClicks = 0, Toggles = 0;
};

class SControlsForm : public ::testing::Test {
 protected:
  // Runs once, before the first SetUp of the suite.
  static void SetUpTestSuite() { testsupport::BindPixwellForTests(); }
  void SetUp() override {
    // The application comes first: App() dereferences it, and the forms made below rely on it.
    StartApplication(std::make_unique<TSheetTestApp>());
    App().UpdateClock();
    // The setup's face, as the program adds it at start-up.
    FontBytes = testsupport::ReadFileBytes(L"Z:\\usr\\share\\fonts\\truetype\\paratype\\PTS55F.ttf");
    // A fatal failure here keeps the test body from running, but TearDown still runs; S.Form is
    // then null and resetting it does nothing.
    ASSERT_FALSE(FontBytes.empty()) << "fonts-paratype is installed by scripts/setup";
    ASSERT_TRUE(CreateFontsLibrary().AddCustomFont(L"PT Sans", FontBytes.data(), uint32_t(FontBytes.size()), false,
                                                   false));
    S.Form = MakeForm({100, 80, 540, 400});
    TForm* f = S.Form.get();
    S.Ok = Button(f, L"Install", {30, 70, 170, 104}, &S.OkClicks);
    S.Cancel = Button(f, L"Cancel", {190, 70, 330, 104}, &S.CancelClicks);
    S.Check = Make<TCheckBox>(f, "TCheckBoxSkin", "MessageFormCheckBox", {30, 124, 330, 148});
    S.Check->SetCaption(L"Start the game");
    S.Check->OnClick = [this](TVisualElement&) { ++S.Toggles; };
    S.Label = Make<TLabel>(f, "TLabelSkin", "MessageFormText", {30, 160, 330, 200});
    S.Label->SetCaption(L"Setup controls on a real form");
    S.Gauge = Make<TGauge>(f, "TAnimatedGaugeSkin", "Gauge", {30, 214, 330, 226});
    S.Gauge->SetMax(100);
    S.Gauge->SetPosition(40);
    S.Panel = Make<TPanel>(f, "TPanelSkin", "WhitePanelWithBorder", {30, 240, 330, 300});
    S.Bar = Make<TScrollBar>(f, "TScrollbarSkin", "Scrollbar", {370, 60, 386, 300});
    // With a range of 0 to 100 and a step of 7, a full step near either end would overshoot, so
    // the tests can see the position being held inside the range.
    S.Bar->SetMax(100);
    S.Bar->SetPageSize(20);
    S.Bar->SetLineStep(7);
    S.Bar->SetPosition(50);
    S.Form->Show();
    // Windows may refuse to hand over the foreground. The result is not checked here; tests that
    // need the keyboard ask HasFocus() themselves and skip or drop those cases.
    SetForegroundWindow(S.Form->WindowHandle());
    SetFocus(S.Form->WindowHandle());
    Pump();
  }
  // Undoes SetUp in reverse: forms still modal leave the stack, the sheet is freed while its
  // application exists, then the application goes, and the fonts go last.
  void TearDown() override {
    while (App().TopModalForm()) App().PopModal();
    S.Form.reset();
    FreeApplication();
    FreeFontsLibrary();
  }

  // The display's pointer reaches the form's window at the point.
  bool PointerReaches(POINT p, HWND window) { return WindowFromPoint(p) == window; }
  // Looks at the foreground window only, not at which control of the form has the focus.
  bool HasFocus() { return GetForegroundWindow() == S.Form->WindowHandle(); }
  // Another program's window can take the foreground while the input is
  // made (it then goes to that window): the form is brought back and the
  // input made again, up to three times, until done() or the form kept
  // the foreground through it.
  void Retried(const std::function<void()>& act, const std::function<bool()>& done) {
    // The attempt counts as final when done() holds or when the form still has the foreground
    // afterwards. An input that did reach the form without the wanted effect is thus not repeated,
    // and the test's own check reports it. Since act may run several times, it must either set its
    // own starting point or be guarded by done().
    testsupport::RetryInFront(S.Form->WindowHandle(), [&](int) {
      act();
      return done() || HasFocus();
    });
  }

  // Outlives FreeFontsLibrary in TearDown, so the font data stays valid for as long as the library
  // exists.
  std::string FontBytes;
  TSheet S;
};

// The off point: on the form, over no control.
POINT Off(const TForm& form) { return {form.Origin.x + 350, form.Origin.y + 250}; }

TEST_F(SControlsForm, ButtonClicksOnlyWhenReleasedOverItself) {
  // The off point, (350, 250) inside the form, lies in the gap between the controls, which end at
  // x = 330, and the scroll bar, which starts at x = 370.
  const POINT on = Center(*S.Form, *S.Ok), off = Off(*S.Form);
  // Skipping leaves the whole test, the posted round included.
  if (!PointerReaches(on, S.Form->WindowHandle())) GTEST_SKIP() << "the display finds no window under the pointer";
  enum TAct { Move, Down, Up };
  struct TStep {
    TAct Act;
    bool OnButton;
  };
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
    int Clicks;
  };
  // A click needs the press and the release over the button. Leaving in between costs the click
  // only if the release happens outside, and a press begun elsewhere never turns into one.
  const TCase cases[] = {
      {"press and release", {{Move, true}, {Down, true}, {Up, true}}, 1},
      {"press, leave and release", {{Move, true}, {Down, true}, {Move, false}, {Up, false}}, 0},
      {"press, leave, come back and release",
       {{Move, true}, {Down, true}, {Move, false}, {Move, true}, {Up, true}},
       1},
      {"pressed elsewhere, released over it", {{Move, false}, {Down, false}, {Move, true}, {Up, true}}, 0},
  };
  // The same through the display's pointer and through posted messages.
  for (bool posted : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (posted ? " (posted)" : " (pointer)"));
      // The same button serves all the cases in both rounds, so the count starts again for each.
      S.OkClicks = 0;
      for (const TStep& s : c.Steps) {
        const POINT p = s.OnButton ? on : off;
        if (!posted) {
          if (s.Act == Move) MoveTo(p);
          if (s.Act != Move) Press(s.Act == Down);
        } else {
          // Mouse messages carry client coordinates, so Origin is taken off again: screen (200,
          // 167) becomes (100, 87) for a form at (100, 80).
          const LPARAM at = MAKELPARAM(p.x - S.Form->Origin.x, p.y - S.Form->Origin.y);
          const UINT msg = s.Act == Move ? WM_MOUSEMOVE : s.Act == Down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
          PostMessageW(S.Form->WindowHandle(), msg, s.Act == Up ? 0 : MK_LBUTTON, at);
          Pump();
        }
      }
      EXPECT_EQ(c.Clicks, S.OkClicks);
      // Neither the pressed look nor the capture may outlast the release, or the next case would
      // start in the middle of a press.
      EXPECT_FALSE(S.Ok->Down);
      EXPECT_EQ(nullptr, S.Form->CapturedElement());
    }
  }
}

TEST_F(SControlsForm, EnterAndSpaceClickTheFocusedButtonOnce) {
  if (!HasFocus()) GTEST_SKIP() << "the display gives no focus";
  struct TCase {
    const char* Name;
    WORD Key;
    bool Posted;
  };
  const TCase cases[] = {
      {"Enter typed", VK_RETURN, false},
      {"Space typed", VK_SPACE, false},
      {"Enter posted", VK_RETURN, true},
      {"Space posted", VK_SPACE, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The focus goes to Cancel rather than to the first button, so a key that clicked Install
    // instead would show up in OkClicks.
    S.Form->SetFocusedControl(S.Cancel);
    S.OkClicks = S.CancelClicks = 0;
    if (c.Posted) {
      const HWND w = S.Form->WindowHandle();
      // The scan code belongs in bits 16 to 23 and the repeat count, 1, in the low word. Enter has
      // scan code 0x1C, so its key-down lParam is 0x001C0001.
      const LPARAM scan = LPARAM(MapVirtualKeyW(c.Key, MAPVK_VK_TO_VSC)) << 16;
      // The pump's TranslateMessage makes the character of the key, as
      // it does for a typed one.
      PostMessageW(w, WM_KEYDOWN, c.Key, 1 | scan);
      // Shifting 3 by 30 sets bits 30 and 31, "was down before" and "is being released", as every
      // real key-up has them.
      PostMessageW(w, WM_KEYUP, c.Key, 1 | scan | (LPARAM(3) << 30));
      Pump();
    } else {
      Type({c.Key});
    }
    // One keystroke arrives as a key-down, a character and a key-up. A button answering two of
    // them would count 2 here.
    EXPECT_EQ(1, S.CancelClicks);
    EXPECT_EQ(0, S.OkClicks);
  }
}

TEST_F(SControlsForm, HeldArrowRepeatsAndAClickMovesByTheStep) {
  TScrollBar& bar = *S.Bar;
  // The arrows are read through these pointers below, so their absence ends the test at once.
  ASSERT_NE(nullptr, bar.MinButton);
  ASSERT_NE(nullptr, bar.MaxButton);
  const POINT down = Center(*S.Form, *bar.MaxButton), up = Center(*S.Form, *bar.MinButton);
  if (!PointerReaches(down, S.Form->WindowHandle())) GTEST_SKIP() << "the display finds no window under the pointer";
  struct TCase {
    const char* Name;
    POINT Arrow;
    int32_t From, To;
  };
  // A free step moves by 7, 50 to 57 or 43. Near the ends it is cut short: 97 + 7 would be 104 and
  // stops at 100, 3 - 7 would be -4 and stops at 0.
  const TCase cases[] = {
      {"down arrow", down, 50, 57},
      {"up arrow", up, 50, 43},
      {"down arrow near the end stops at the end", down, 97, 100},
      {"up arrow near the start stops at the start", up, 3, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    bar.SetPosition(c.From);
    ClickAt(c.Arrow);
    EXPECT_EQ(c.To, bar.Position);
  }
  // Held: the press steps once, then the arrow repeats while held.
  bar.SetPosition(0);
  int steps = 0;
  // Copies the bar's own handler before replacing it. The wrapper counts and then calls the copy;
  // without that call the bar would stop moving.
  TButton::TNotify step = bar.MaxButton->OnClick;
  bar.MaxButton->OnClick = [&](TVisualElement& e) {
    ++steps;
    step(e);
  };
  MoveTo(down);
  Press(true);
  // The arrow is held for this time on top of the pump inside Press, which leaves room for the
  // first delay and several repeats.
  PumpFor(600);
  Press(false);
  // Taken right after the release, to be compared with steps once more time has passed.
  const int held = steps;
  EXPECT_GE(held, 3) << "one step for the press and at least two repeats";
  // Position and count must agree: 3 steps give 21, while 15 steps would give 105 and are held at
  // 100.
  EXPECT_EQ(std::min(7 * held, 100), bar.Position);
  PumpFor(300);
  EXPECT_EQ(held, steps) << "no repeat after the release";
}

TEST_F(SControlsForm, TabAndShiftTabWalkTheSheet) {
  if (!HasFocus()) GTEST_SKIP() << "the display gives no focus";
  struct TCase {
    TVisualElement* Start;
    bool Shift;
    TVisualElement* Expected;
  };
  // The ring is Install, Cancel, check box and back to Install. The label, gauge, panel and scroll
  // bar are passed over, and both directions wrap at the ends.
  const TCase cases[] = {
      {S.Ok, false, S.Cancel},   {S.Cancel, false, S.Check}, {S.Check, false, S.Ok},
      {S.Ok, true, S.Check},     {S.Check, true, S.Cancel},  {S.Cancel, true, S.Ok},
  };
  for (const TCase& c : cases) {
    // The starting focus is set inside the retried action, because Tab moves relative to it; a
    // second attempt from wherever the first one ended would land one control too far.
    Retried(
        [&] {
          S.Form->SetFocusedControl(c.Start);
          if (c.Shift)
            Type({VK_SHIFT, VK_TAB});
          else
            Type({VK_TAB});
        },
        [&] { return S.Form->FocusedControl() == c.Expected; });
    EXPECT_EQ(c.Expected, S.Form->FocusedControl())
        << (c.Shift ? "Shift+Tab" : "Tab") << " from "
        << (c.Start == S.Ok ? "Install" : c.Start == S.Cancel ? "Cancel" : "the check box");
  }
}

TEST_F(SControlsForm, CheckBoxTogglesByClickAndBySpace) {
  const POINT on = Center(*S.Form, *S.Check);
  const bool pointer = PointerReaches(on, S.Form->WindowHandle());
  const bool keys = HasFocus();
  if (!pointer && !keys) GTEST_SKIP() << "the display gives neither pointer nor focus";
  struct TCase {
    const char* Name;
    std::function<void()> Act;
    bool Usable;
  };
  // The cases run in order on one check box. "Space again" sets no focus and relies on the case
  // before it, which is run or left out together with it.
  const TCase cases[] = {
      {"clicked", [&] { ClickAt(on); }, pointer},
      {"clicked again", [&] { ClickAt(on); }, pointer},
      {"Space", [&] { S.Form->SetFocusedControl(S.Check); Type({VK_SPACE}); }, keys},
      {"Space again", [&] { Type({VK_SPACE}); }, keys},
  };
  for (const TCase& c : cases) {
    if (!c.Usable) continue;
    SCOPED_TRACE(c.Name);
    // Read anew for each case, so the expectation holds even when the pointer or key cases are
    // left out.
    const bool before = S.Check->Checked;
    S.Toggles = 0;
    // Any toggle ends the retries; repeating a click that had worked would switch the box back.
    Retried(c.Act, [&] { return S.Toggles != 0; });
    EXPECT_EQ(!before, S.Check->Checked);
    EXPECT_EQ(1, S.Toggles);
  }
}

TEST_F(SControlsForm, ModalResultEndsOnlyTheTopModalForm) {
  TFormPtr outer = MakeForm({160, 120, 460, 340}, S.Form.get());
  int outerClicks = 0, innerClicks = 0;
  TButton* outerEnd = Button(outer.get(), L"Close", {20, 150, 140, 184}, &outerClicks);
  // The two forms get different results, 5 and 4, so a result landing on the wrong form is
  // noticed.
  outerEnd->ModalResult = 5;
  // Owned by outer and declared after it, so it is destroyed before its owner.
  TFormPtr inner = MakeForm({220, 160, 460, 320}, outer.get());
  TButton* innerEnd = Button(inner.get(), L"OK", {20, 100, 140, 134}, &innerClicks);
  innerEnd->ModalResult = 4;
  // The call returns while the form is still open, which lets the test put the inner form on top
  // and drive both from here.
  outer->ShowModalAsync(nullptr, nullptr);
  inner->ShowModalAsync(nullptr, nullptr);
  Pump();
  const POINT innerAt = Center(*inner, *innerEnd), outerAt = Center(*outer, *outerEnd);
  const bool pointer = PointerReaches(innerAt, inner->WindowHandle());
  struct TState {
    const char* Name;
    std::function<void()> Act;
    int32_t Outer, Inner;
    TForm* Top;
    int SheetEnabled, OuterEnabled;  // as another program reads them
  };
  // Each state builds on the one before: the inner form ends first, then the outer. The enabled
  // flags follow the stack, from both windows disabled, to the outer one enabled, to both enabled.
  const TState states[] = {
      // The outer form's button is under the modal inner form: disabled.
      {"the outer button posted while the inner form is modal",
       [&] {
         // (80, 167) is the middle of the button {20, 150, 140, 184}. Windows keeps real mouse
         // input from a disabled window but still delivers posted messages, so here the form
         // itself has to ignore the click.
         PostMessageW(outer->WindowHandle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(80, 167));
         PostMessageW(outer->WindowHandle(), WM_LBUTTONUP, 0, MAKELPARAM(80, 167));
         Pump();
       },
       0, 0, inner.get(), 0, 0},
      {"the inner button clicked",
       [&] {
         if (pointer) {
           ClickAt(innerAt);
         } else {
           PostMessageW(inner->WindowHandle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(80, 117));
           PostMessageW(inner->WindowHandle(), WM_LBUTTONUP, 0, MAKELPARAM(80, 117));
           Pump();
         }
       },
       0, 4, outer.get(), 0, 1},
      {"the outer button clicked",
       [&] {
         // Asked again because the inner form covered this point until it closed: the button's
         // middle is at (240, 287) on the screen, inside the inner form's {220, 160, 460, 320}.
         if (pointer && PointerReaches(outerAt, outer->WindowHandle())) {
           ClickAt(outerAt);
         } else {
           PostMessageW(outer->WindowHandle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(80, 167));
           PostMessageW(outer->WindowHandle(), WM_LBUTTONUP, 0, MAKELPARAM(80, 167));
           Pump();
         }
       },
       5, 4, nullptr, 1, 1},
  };
  for (const TState& s : states) {
    SCOPED_TRACE(std::string(s.Name) + (pointer ? " (pointer)" : " (posted)"));
    s.Act();
    EXPECT_EQ(s.Outer, outer->ModalResult);
    EXPECT_EQ(s.Inner, inner->ModalResult);
    EXPECT_EQ(s.Top, App().TopModalForm());
    EXPECT_EQ(s.SheetEnabled, testsupport::PeerIsEnabled(S.Form->WindowHandle()));
    EXPECT_EQ(s.OuterEnabled, testsupport::PeerIsEnabled(outer->WindowHandle()));
  }
  EXPECT_EQ(1, innerClicks);
  // The button was pressed in two of the states; a count of 1 shows that the press under the modal
  // inner form never reached OnClick.
  EXPECT_EQ(1, outerClicks);
  EXPECT_TRUE(inner->IsClosePending());
  EXPECT_TRUE(outer->IsClosePending());
  EXPECT_FALSE(S.Form->IsClosePending()) << "the sheet under both stays";
}

TEST_F(SControlsForm, PictureOfTheSheet) {
  testsupport::TCapturingDebug log;
  S.Form->SetFocusedControl(S.Ok);
  S.Check->SetChecked(true);
  S.Form->InvalidateAndPresent();
  Pump();
  EXPECT_TRUE(log.Lines.empty()) << "painting logs nothing: " << Narrow(log.Lines.empty() ? L"" : log.Lines[0]);
  TImage* buffer = S.Form->BackBuffer();
  ASSERT_NE(nullptr, buffer);
  RECT on;
  S.Form->GetScreenRect(on);
  // Other test programs share the display, some with stay-on-top windows:
  // the form is brought over them and read again while one covers it.
  const auto sameOnScreen = [&](const std::vector<uint32_t>& pixels) {
    for (int32_t y = 0; y < buffer->Height; ++y)
      for (int32_t x = 0; x < buffer->Width; ++x) {
        const TBGRAColor p = buffer->GetPixel(x, y);
        // Only fully opaque pixels are compared, since a layered window blends the others with
        // whatever lies beneath it. The alpha byte is masked off because only the colour is of
        // interest on the screen.
        if ((p >> 24) == 255 && (pixels[size_t(y) * buffer->Width + x] & 0xFFFFFF) != (p & 0xFFFFFF))
          return false;
      }
    return true;
  };
  std::vector<uint32_t> screen;
  // The test for attempt 0 comes first, so the comparison never reads the vector while it is still
  // empty. Later rounds run only while the picture differs, five at most.
  for (int attempt = 0; attempt < 5 && (attempt == 0 || !sameOnScreen(screen)); ++attempt) {
    // The flags leave position, size and activation alone; only the stacking order changes, and it
    // is given back after the loop.
    SetWindowPos(S.Form->WindowHandle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    Pump();
    screen = ScreenPixels(on);
  }
  SetWindowPos(S.Form->WindowHandle(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ASSERT_EQ(size_t(buffer->Width) * buffer->Height, screen.size());
  // Every control drew over the form's background (taken between the
  // controls and the scroll bar).
  const TBGRAColor background = buffer->GetPixel(350, 180);
  // Counts the pixels inside each control's bounds that differ from the background; more than 20
  // means the control painted something of its own.
  for (TVisualElement* e : std::vector<TVisualElement*>{S.Ok, S.Cancel, S.Check, S.Label, S.Gauge, S.Panel, S.Bar}) {
    const TRect& r = e->BoundsRect;
    int drawn = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) drawn += buffer->GetPixel(x, y) != background;
    EXPECT_GT(drawn, 20) << Narrow(e->ClassName());
  }
  // Equal counts mean that every opaque pixel of the buffer was found on the screen in the same
  // colour.
  int opaque = 0, same = 0;
  for (int32_t y = 0; y < buffer->Height; ++y)
    for (int32_t x = 0; x < buffer->Width; ++x) {
      const TBGRAColor p = buffer->GetPixel(x, y);
      if ((p >> 24) != 255) continue;
      ++opaque;
      same += (screen[size_t(y) * buffer->Width + x] & 0xFFFFFF) == (p & 0xFFFFFF);
    }
  EXPECT_EQ(opaque, same) << "the screen shows the presented sheet";
  testsupport::SavePicture(*buffer, L"scontrolsForm-sheet");
  TImage shot(buffer->Width, buffer->Height, L"screen");
  // The alpha is forced to 255 so that the saved picture is opaque.
  for (size_t i = 0; i < screen.size(); ++i) shot.Pixels[i] = screen[i] | 0xFF000000;
  testsupport::SavePicture(shot, L"scontrolsForm-sheet-screen");
  const std::wstring saved = GetExeFolder() + L"setupui-pictures\\scontrolsForm-sheet.png";
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(saved.c_str()));
}

}  // namespace
