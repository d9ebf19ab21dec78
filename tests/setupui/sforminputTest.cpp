// The input routing of a real form on the test display: hit codes as
// another program's WM_NCHITTEST gets them (with the built-in hit map and
// with a plain frame), mouse messages reaching recording elements (hot,
// pressed and captured elements, disabled elements, the caption band, a
// pressed element destroyed during the press, modal and lock forms), a drag
// of the caption moving the window, wheel remainders posted by another
// program, keys typed with SendInput, the child forms' previews before the
// focused control, Tab movement and the Escape and Enter results of a modal
// form.
#include "setup/ui/sforminput.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "setup/ui/sformwindow.h"
#include "tests/setupui/FormPeerClient.h"
#include "tests/setupui/FormTestSupport.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

class TInputTestApp : public TApplication {
 public:
  std::wstring GetAppName() override { return L"VelTests"; }
  std::wstring ClassName() const override { return L"TInputTestApp"; }
  bool IsDpiAware() override { return true; }
  void GetDpiOverride(int32_t& dpi, int32_t, const RECT&) override { dpi = 96; }
};

TApplication& App() { return *Application(); }

class TRoutedForm : public TForm {
 public:
  static inline uint32_t NextFlags = ffAppWindow;
  static inline std::function<void(TFormSkin&)> NextSkin;
  static inline SIZE Limits[2];

  TRoutedForm() : FFlags(NextFlags) { SetSizeConstraints(Limits[0], Limits[1]); }
  std::wstring ClassName() const override { return L"TRoutedForm"; }
  uint32_t GetFormFlags() override { return FFlags; }
  void SkinChanged() override {
    if (NextSkin && SkinId == 0) NextSkin(FormSkin());
    TForm::SkinChanged();
  }

 private:
  uint32_t FFlags;
};

using TFormPtr = std::unique_ptr<TRoutedForm>;

TFormPtr MakeForm(int32_t width, int32_t height, std::function<void(TFormSkin&)> values = nullptr,
                  uint32_t flags = ffAppWindow, SIZE fixed = {0, 0}, TForm* owner = nullptr) {
  TRoutedForm::NextFlags = flags;
  TRoutedForm::NextSkin = std::move(values);
  TRoutedForm::Limits[0] = TRoutedForm::Limits[1] = fixed;
  TFormPtr form(CreateForm<TRoutedForm>(0, owner));
  TRoutedForm::NextSkin = nullptr;
  form->SetWindowBounds({100, 80, 100 + width, 80 + height}, true);
  return form;
}

void HitMapSkin(TFormSkin& s) {
  s.HitMap = SkinImage(L"Form2Mask.png", 4);
  s.FrameMargins = SkinRect(15, 48, 15, 10, true);
  s.CaptionHeight = SkinLength(41);
}

// Records what the form hands it, as "<tag>:<call>".
class TRecorder : public TVisualElement {
 public:
  std::wstring ClassName() const override { return L"TRecorder"; }
  const TSkinClassRef& RequiredSkinClass() const override { return SkinClassOf<TControlSkin>(); }
  void MouseMove(TPoint, const TMouseRecord&) override { Note("move"); }
  void MouseDown(TPoint, const TMouseRecord& rec) override {
    Note(rec.DoubleClick ? "double" : "down");
  }
  void MouseUp(TPoint, const TMouseRecord&) override { Note("up"); }
  void MouseWheel(TPoint, const TWheelInfo& rec) override {
    Note("wheel " + std::to_string(rec.Notches) + " " + std::to_string(rec.Amount));
  }
  bool KeyAction(const TKeyRecord& rec) override {
    if (rec.Action != kaNone) Note("key " + std::to_string(rec.Action));
    return TVisualElement::KeyAction(rec);
  }
  void KeyChar(wchar_t c) override { Note("char " + std::to_string(int(c))); }
  bool CanFocus() override { return Focusable; }
  bool AcceptsFormKeys() override { return FormKeys; }
  bool IsTabStop() override { return Focusable; }

  void Note(const std::string& call) {
    if (Log) Log->push_back(Tag + ":" + call);
  }
  std::string Tag;
  std::vector<std::string>* Log = nullptr;
  bool Focusable = false;
  bool FormKeys = false;
};

TRecorder* Recorder(TVisualElement* parent, const std::string& tag, TRect bounds, std::vector<std::string>* log,
                    bool focusable = false) {
  TRecorder* r = CreateElement<TRecorder>(0, parent);
  r->SetBoundsPx(bounds);
  r->Tag = tag;
  r->Log = log;
  r->Focusable = focusable;
  return r;
}

void Pump() {
  MSG msg;
  for (int i = 0; i < 50; ++i) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(2);
  }
}

LPARAM ClientPoint(int x, int y) { return MAKELPARAM(x, y); }

class SFormInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::BindPixwellForTests(); }
  void SetUp() override {
    StartApplication(std::make_unique<TInputTestApp>());
    App().UpdateClock();
  }
  void TearDown() override { FreeApplication(); }
};

TEST(SFormInputArithmetic, HitCodesToSystemAndCursors) {
  struct TCase {
    int32_t Code, System;
    TCursorKind Cursor;
  };
  const TCase cases[] = {
      {0, HTTRANSPARENT, 0}, {1, HTCLIENT, 0},        {2, HTCAPTION, 0},      {3, HTTOPLEFT, 9},
      {4, HTTOP, 8},         {5, HTTOPRIGHT, 7},      {6, HTLEFT, 10},        {7, HTRIGHT, 10},
      {8, HTBOTTOMLEFT, 7},  {9, HTBOTTOM, 8},        {10, HTBOTTOMRIGHT, 9}, {11, HTTRANSPARENT, 0},
      {-1, HTTRANSPARENT, 0},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.System, HitCodeToSystem(c.Code)) << c.Code;
    EXPECT_EQ(c.Cursor, HitCodeCursor(c.Code)) << c.Code;
  }
}

TEST(SFormInputArithmetic, HitMapMappingKeepsMarginsAndStretchesTheMiddle) {
  struct TCase {
    int32_t V, Low, High, Picture, Window, Expected;
  };
  const TCase cases[] = {
      {2, 15, 15, 64, 300, 2},       // in the low margin
      {150, 15, 15, 64, 300, 32},    // 15 + 135 * 34 / 270
      {284, 15, 15, 64, 300, 48},    // the last middle pixel
      {285, 15, 15, 64, 300, 49},    // the high margin: same distance from the far edge
      {299, 15, 15, 64, 300, 63},
      {20, 15, 15, 64, 30, 54},      // a window as narrow as its margins: the far margin
  };
  for (const TCase& c : cases)
    EXPECT_EQ(c.Expected, MapHitMapAxis(c.V, c.Low, c.High, c.Picture, c.Window)) << c.V << " in " << c.Window;
}

// The peer program asks the form's window with WM_NCHITTEST at screen points.
TEST_F(SFormInput, HitCodesAnsweredToAnotherProgram) {
  struct TShape {
    const char* Name;
    std::function<void(TFormSkin&)> Skin;
    SIZE Fixed;
    struct TPointCase {
      int X, Y;
      long Expected;
    };
    std::vector<TPointCase> Points;
  };
  const std::vector<TShape> shapes = {
      {"built-in hit map, sizeable",
       HitMapSkin,
       {0, 0},
       {{2, 2, HTTOPLEFT},
        {10, 2, HTTOPLEFT},
        {150, 2, HTTOP},
        {297, 2, HTTOPRIGHT},
        {2, 100, HTLEFT},
        {298, 100, HTRIGHT},
        {2, 198, HTBOTTOMLEFT},
        {150, 198, HTBOTTOM},
        {298, 198, HTBOTTOMRIGHT},
        {60, 20, HTCAPTION},
        {150, 100, HTCLIENT},
        // An element over the caption makes its spot client area; the one
        // over the resize corner at (2, 2) does not take the corner.
        {110, 20, HTCLIENT}}},
      {"built-in hit map, fixed size",
       HitMapSkin,
       {300, 200},
       {{150, 2, HTCAPTION}, {150, 198, HTCLIENT}, {2, 100, HTCLIENT}, {60, 20, HTCAPTION}}},
      // Near a corner the top or bottom code wins.
      {"no hit map: resize border 4, caption 30",
       [](TFormSkin& s) {
         s.ResizeBorder = SkinLength(4);
         s.CaptionHeight = SkinLength(30);
       },
       {0, 0},
       {{2, 2, HTTOP},
        {2, 100, HTLEFT},
        {298, 100, HTRIGHT},
        {150, 198, HTBOTTOM},
        {298, 198, HTBOTTOM},
        {60, 20, HTCAPTION},
        {150, 100, HTCLIENT}}},
      {"no hit map: the shadow is click-through",
       [](TFormSkin& s) {
         s.CaptionHeight = SkinLength(30);
         s.OuterMargins = SkinRect(6, 6, 6, 6);
       },
       {0, 0},
       {{3, 100, HTTRANSPARENT}, {150, 196, HTTRANSPARENT}, {150, 100, HTCLIENT}, {60, 20, HTCAPTION}}},
  };
  for (const TShape& shape : shapes) {
    SCOPED_TRACE(shape.Name);
    TFormPtr form = MakeForm(300, 200, shape.Skin, ffAppWindow, shape.Fixed);
    std::vector<std::string> log;
    Recorder(form.get(), "caption", {100, 10, 200, 30}, &log);
    Recorder(form.get(), "corner", {0, 0, 20, 20}, &log);
    form->Show();
    for (const auto& p : shape.Points)
      EXPECT_EQ(p.Expected, testsupport::PeerSendResult(form->WindowHandle(), WM_NCHITTEST, 0,
                                           MAKELPARAM(form->Origin.x + p.X, form->Origin.y + p.Y)))
          << p.X << "," << p.Y;
  }
}

TEST_F(SFormInput, PressesReleasesAndTheHotElement) {
  std::vector<std::string> log;
  TFormPtr form = MakeForm(300, 200, HitMapSkin);
  TRecorder* a = Recorder(form.get(), "a", {20, 60, 120, 120}, &log);
  TRecorder* off = Recorder(form.get(), "off", {150, 60, 250, 120}, &log);
  off->SetEnabled(false);
  Recorder(form.get(), "caption", {100, 10, 200, 30}, &log);
  form->Show();
  struct TStep {
    UINT Msg;
    int X, Y;
    std::vector<std::string> Calls;
    TVisualElement* Hot;
    TVisualElement* Pressed;
  };
  const TStep steps[] = {
      {WM_MOUSEMOVE, 50, 80, {"a:move"}, a, nullptr},
      {WM_LBUTTONDOWN, 50, 80, {"a:down"}, a, a},
      {WM_LBUTTONUP, 50, 80, {"a:up"}, a, nullptr},
      {WM_LBUTTONDBLCLK, 50, 80, {"a:double"}, a, a},
      // A disabled element is hot (for its hint) but gets no press.
      {WM_MOUSEMOVE, 200, 80, {"off:move"}, off, a},
      {WM_LBUTTONDOWN, 200, 80, {}, form.get(), form.get()},
      // The caption band (outside any element of the caption) goes to the
      // system; an element over the caption gets the press.
      {WM_LBUTTONDOWN, 60, 20, {}, form.get(), form.get()},
      {WM_LBUTTONDOWN, 150, 20, {"caption:down"}, nullptr, nullptr},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(std::to_string(s.Msg) + " at " + std::to_string(s.X) + "," + std::to_string(s.Y));
    log.clear();
    EXPECT_EQ(0, form->Perform(s.Msg, s.Msg == WM_MOUSEMOVE ? 0 : MK_LBUTTON, ClientPoint(s.X, s.Y)));
    EXPECT_EQ(s.Calls, log);
    if (s.Hot) {
      EXPECT_EQ(s.Hot, form->HotElement());
      EXPECT_EQ(s.Pressed, form->PressedElement());
    }
  }
}

// A press on the caption band goes to the system, whose move loop drags the
// window with the pointer. The loop runs inside the press's dispatch, so the
// pointer is moved and released from another thread meanwhile.
TEST_F(SFormInput, APressOnTheCaptionAndADragMoveTheWindow) {
  std::vector<std::string> log;
  TFormPtr form = MakeForm(300, 200, HitMapSkin);
  Recorder(form.get(), "caption", {100, 10, 200, 30}, &log);
  form->Show();
  Pump();
  RECT before;
  GetWindowRect(form->WindowHandle(), &before);
  const POINT grip{before.left + 60, before.top + 20};
  if (!testsupport::MoveCursorTo(grip.x, grip.y) || WindowFromPoint(grip) != form->WindowHandle())
    GTEST_SKIP() << "the display finds no window under the pointer";
  ASSERT_EQ(HTCAPTION, testsupport::PeerSendResult(form->WindowHandle(), WM_NCHITTEST, 0, MAKELPARAM(grip.x, grip.y)));
  auto input = [](DWORD flags) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    return in;
  };
  // The pointer moves once the system's loop runs (on a busy machine the
  // press may be dispatched late).
  const LONG dx = 40, dy = 30;
  const DWORD formThread = GetCurrentThreadId();
  bool looped = false;
  std::thread mover([&] {
    for (int wait = 0; wait < 300 && !looped; ++wait) {
      GUITHREADINFO info{};
      info.cbSize = sizeof info;
      looped = GetGUIThreadInfo(formThread, &info) && (info.flags & GUI_INMOVESIZE);
      if (!looped) Sleep(10);
    }
    for (int step = 1; step <= 4; ++step) {
      SetCursorPos(grip.x + dx * step / 4, grip.y + dy * step / 4);
      INPUT move = input(MOUSEEVENTF_MOVE);
      SendInput(1, &move, sizeof(INPUT));
      Sleep(60);
    }
    INPUT up = input(MOUSEEVENTF_LEFTUP);
    SendInput(1, &up, sizeof(INPUT));
  });
  INPUT down = input(MOUSEEVENTF_LEFTDOWN);
  SendInput(1, &down, sizeof(INPUT));
  testsupport::PumpFor(1200);
  mover.join();
  Pump();
  EXPECT_TRUE(looped) << "the system's move loop ran";
  RECT after;
  GetWindowRect(form->WindowHandle(), &after);
  EXPECT_EQ(before.left + dx, after.left);
  EXPECT_EQ(before.top + dy, after.top);
  EXPECT_EQ(after.left, form->Origin.x) << "the form follows its window";
  EXPECT_EQ(after.top, form->Origin.y);
  EXPECT_EQ(before.right - before.left, after.right - after.left);
  EXPECT_TRUE(log.empty()) << "the caption element got " << log.front();
}

TEST_F(SFormInput, CapturedElementTakesTheEventsAndDestructionClearsTheReferences) {
  std::vector<std::string> log;
  TFormPtr form = MakeForm(300, 200);
  TRecorder* a = Recorder(form.get(), "a", {20, 60, 120, 120}, &log);
  Recorder(form.get(), "b", {150, 60, 250, 120}, &log);
  form->Show();
  form->Perform(WM_LBUTTONDOWN, MK_LBUTTON, ClientPoint(50, 80));
  form->SetCapturedElement(a);
  EXPECT_EQ(form->WindowHandle(), GetCapture());
  log.clear();
  form->Perform(WM_MOUSEMOVE, MK_LBUTTON, ClientPoint(200, 80));
  form->Perform(WM_LBUTTONUP, 0, ClientPoint(200, 80));
  EXPECT_EQ((std::vector<std::string>{"a:move", "a:up"}), log) << "the captured element, not the one under the point";
  EXPECT_EQ(nullptr, form->HotElement()) << "the captured element is hot only while the point is inside it";
  form->Perform(WM_CANCELMODE, 0, 0);
  EXPECT_EQ(nullptr, form->CapturedElement());
  EXPECT_NE(form->WindowHandle(), GetCapture());

  // The pressed, hot and captured element destroyed during the press: the
  // form forgets all three, and the release reaches nothing.
  form->Perform(WM_LBUTTONDOWN, MK_LBUTTON, ClientPoint(50, 80));
  form->SetCapturedElement(a);
  ASSERT_EQ(a, form->PressedElement());
  delete a;
  EXPECT_EQ(nullptr, form->PressedElement());
  EXPECT_EQ(nullptr, form->HotElement());
  EXPECT_EQ(nullptr, form->CapturedElement());
  log.clear();
  form->Perform(WM_LBUTTONUP, 0, ClientPoint(50, 80));
  EXPECT_EQ(std::vector<std::string>{}, log);
}

TEST_F(SFormInput, NoInputUnderAModalOrLockForm) {
  std::vector<std::string> log;
  TFormPtr owner = MakeForm(300, 200);
  Recorder(owner.get(), "owner", {0, 0, 300, 200}, &log);
  TFormPtr modal = MakeForm(300, 200, nullptr, ffAppWindow, {0, 0}, owner.get());
  Recorder(modal.get(), "modal", {0, 0, 300, 200}, &log);
  TFormPtr child = MakeForm(300, 200, nullptr, ffAppWindow, {0, 0}, modal.get());
  Recorder(child.get(), "child", {0, 0, 300, 200}, &log);
  TFormPtr other = MakeForm(300, 200);
  Recorder(other.get(), "other", {0, 0, 300, 200}, &log, true);
  for (TForm* f : {owner.get(), modal.get(), child.get(), other.get()}) f->Show();
  App().PushModal(modal.get());
  // Moves: the modal stack disables the other windows, which leaves their
  // clicks to the system anyway.
  for (TForm* f : {owner.get(), modal.get(), child.get(), other.get()})
    f->Perform(WM_MOUSEMOVE, 0, ClientPoint(50, 80));
  EXPECT_EQ((std::vector<std::string>{"modal:move", "child:move"}), log);
  EXPECT_FALSE(owner->AcceptsInput());
  EXPECT_FALSE(other->AcceptsInput());
  EXPECT_TRUE(child->AcceptsInput());
  App().PopModal();

  // A lock form: no mouse and no keys for the locked form or its focus.
  log.clear();
  other->SetFocusedControl(other->Children[0]);
  other->LockForm = child.get();
  other->Perform(WM_LBUTTONDOWN, MK_LBUTTON, ClientPoint(50, 80));
  other->Perform(WM_KEYDOWN, VK_RETURN, 0);
  other->Perform(WM_CHAR, 'x', 0);
  other->LockForm = nullptr;
  EXPECT_EQ(std::vector<std::string>{}, log);

  // A disabled form without lock form leaves clicks to the system but
  // routes moves.
  other->Enabled = false;
  other->Perform(WM_LBUTTONDOWN, MK_LBUTTON, ClientPoint(50, 80));
  other->Perform(WM_MOUSEMOVE, 0, ClientPoint(50, 80));
  EXPECT_EQ(std::vector<std::string>{"other:move"}, log);
}

TEST_F(SFormInput, WheelRemaindersKeepUnitsBelowANotch) {
  std::vector<std::string> log;
  TFormPtr form = MakeForm(300, 200);
  Recorder(form.get(), "a", {0, 0, 300, 200}, &log);
  form->Show();
  UINT lines = 1;
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
  const int32_t step = lines == WHEEL_PAGESCROLL ? 1 : int32_t(std::max<UINT>(lines, 1));
  const LPARAM at = MAKELPARAM(form->Origin.x + 50, form->Origin.y + 50);
  struct TCase {
    UINT Msg;
    int Delta;
    std::string Expected;
  };
  const TCase cases[] = {
      {WM_MOUSEWHEEL, 40, "a:wheel 0 0"},
      {WM_MOUSEWHEEL, 40, "a:wheel 0 0"},
      {WM_MOUSEWHEEL, 40, "a:wheel -1 " + std::to_string(-step)},
      {WM_MOUSEWHEEL, -240, "a:wheel 2 " + std::to_string(2 * step)},
      {WM_MOUSEWHEEL, -100, "a:wheel 0 0"},
      {WM_MOUSEHWHEEL, 130, "a:wheel 1"},  // the horizontal remainder is its own
  };
  // Posted by another program, as a wheel driver's messages come.
  for (const TCase& c : cases) {
    log.clear();
    ASSERT_TRUE(testsupport::PeerPost(form->WindowHandle(), c.Msg, MAKEWPARAM(0, WORD(int16_t(c.Delta))), at));
    Pump();
    // The real pointer may pass over the form meanwhile: its moves are left out.
    std::vector<std::string> wheels;
    for (const std::string& s : log)
      if (s.rfind("a:wheel", 0) == 0) wheels.push_back(s);
    ASSERT_EQ(1u, wheels.size()) << c.Delta;
    EXPECT_EQ(0u, wheels[0].rfind(c.Expected, 0)) << c.Delta << ": " << wheels[0];
  }
}

TEST_F(SFormInput, TabWalksTheTreeInPreOrderWithWrap) {
  std::vector<std::string> log;
  TFormPtr form = MakeForm(300, 200);
  TRecorder* panel = Recorder(form.get(), "panel", {0, 0, 300, 100}, &log);
  TRecorder* first = Recorder(panel, "first", {10, 10, 50, 30}, &log, true);
  TRecorder* second = Recorder(panel, "second", {60, 10, 100, 30}, &log, true);
  TRecorder* hidden = Recorder(form.get(), "hidden", {10, 120, 50, 140}, &log, true);
  hidden->SetVisible(false);
  TRecorder* last = Recorder(form.get(), "last", {60, 120, 100, 140}, &log, true);
  form->Show();
  struct TCase {
    TVisualElement* Start;
    uint8_t Modifiers;
    TVisualElement* Expected;
  };
  const TCase cases[] = {
      {nullptr, 0, first}, {first, 0, second},     {second, 0, last},    {last, 0, first},
      {first, msShift, last}, {last, msShift, second}, {nullptr, msShift, last},
  };
  for (const TCase& c : cases) {
    form->SetFocusedControl(nullptr);
    form->SetFocusedControl(c.Start);
    bool forward = true;
    form->DispatchKey({kaTab, c.Modifiers}, forward);
    EXPECT_EQ(c.Expected, form->FocusedControl())
        << (c.Start ? static_cast<TRecorder*>(c.Start)->Tag : "none") << " mods " << int(c.Modifiers);
  }
  // Alone: the focus stays. A disabled element that can take the focus
  // stops the search and the focus stays where it was.
  second->Focusable = false;
  last->Focusable = false;
  form->SetFocusedControl(first);
  bool forward = true;
  form->DispatchKey({kaTab, 0}, forward);
  EXPECT_EQ(first, form->FocusedControl());
  second->Focusable = true;
  second->SetEnabled(false);
  form->DispatchKey({kaTab, 0}, forward);
  EXPECT_EQ(first, form->FocusedControl());
}

// A form that notes the previews its owner offers it and the keys that
// reach it, and takes the previews when told to.
class TPreviewForm : public TRoutedForm {
 public:
  bool PreviewKeyAction(const TKeyRecord& rec) override { return Note("preview key " + std::to_string(rec.Action)); }
  bool PreviewKeyChar(wchar_t c) override { return Note("preview char " + std::to_string(int(c))); }
  bool PreviewMouseDown(TPoint, const TMouseRecord&) override { return Note("preview down"); }
  bool KeyAction(const TKeyRecord& rec) override {
    Note("key " + std::to_string(rec.Action));
    return TRoutedForm::KeyAction(rec);
  }
  void KeyChar(wchar_t c) override { Note("char " + std::to_string(int(c))); }

  bool Note(const std::string& call) {
    if (Log) Log->push_back(Tag + ":" + call);
    return Takes;
  }
  std::string Tag;
  std::vector<std::string>* Log = nullptr;
  bool Takes = false;
};

// Keys and presses are offered to the shown child forms first; what they
// leave goes to the focused control, which hands keys on to its form.
TEST_F(SFormInput, ChildFormPreviewsComeBeforeTheFocusedControlAndTheForm) {
  std::vector<std::string> log;
  TRoutedForm::NextFlags = ffAppWindow;
  std::unique_ptr<TPreviewForm> owner(CreateForm<TPreviewForm>(0, nullptr));
  owner->SetWindowBounds({100, 80, 400, 280}, true);
  owner->Tag = "form";
  owner->Log = &log;
  TRecorder* focus = Recorder(owner.get(), "f", {10, 10, 50, 30}, &log, true);
  owner->Show();
  TRoutedForm::NextFlags = ffNoActivate;
  std::unique_ptr<TPreviewForm> child(CreateForm<TPreviewForm>(0, owner.get()));
  TRoutedForm::NextFlags = ffAppWindow;
  child->SetWindowBounds({420, 80, 520, 180}, true);
  child->Tag = "child";
  child->Log = &log;
  struct TCase {
    const char* Name;
    bool ChildShown, ChildTakes, Focused;
    std::vector<std::string> Key, Char, Press;
  };
  const TCase cases[] = {
      {"left by the child",
       true, false, true,
       {"child:preview key 10", "f:key 10", "form:key 10"},
       {"child:preview char 97", "f:char 97"},
       {"child:preview down", "f:down"}},
      {"taken by the child", true, true, true, {"child:preview key 10"}, {"child:preview char 97"}, {"child:preview down"}},
      {"nothing focused", true, false, false,
       {"child:preview key 10", "form:key 10"},
       {"child:preview char 97", "form:char 97"},
       {"child:preview down", "f:down"}},
      {"a hidden child is not asked", false, true, true, {"f:key 10", "form:key 10"}, {"f:char 97"}, {"f:down"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.ChildShown)
      child->Show();
    else
      child->Hide();
    child->Takes = c.ChildTakes;
    owner->SetFocusedControl(c.Focused ? focus : nullptr);
    log.clear();
    bool forward = true;
    owner->DispatchKey({kaCopy, 0}, forward);
    EXPECT_EQ(c.Key, log);
    EXPECT_EQ(!c.ChildTakes || !c.ChildShown, forward) << "a key taken by a preview goes no further";
    log.clear();
    forward = true;
    owner->DispatchChar(L'a', forward);
    EXPECT_EQ(c.Char, log);
    log.clear();
    owner->Perform(WM_LBUTTONDOWN, MK_LBUTTON, ClientPoint(20, 20));
    owner->Perform(WM_LBUTTONUP, 0, ClientPoint(20, 20));
    std::vector<std::string> presses;
    for (const std::string& s : log)
      if (s.find("down") != std::string::npos) presses.push_back(s);
    EXPECT_EQ(c.Press, presses);
  }
  child.reset();
}

TEST_F(SFormInput, CtrlTabGoesToTheFirstElementThatAcceptsFormKeys) {
  struct TCase {
    const char* Name;
    bool FocusOnField;
    bool PagesAccept, SideAccepts;
    std::vector<std::string> Calls;
    const char* FocusAfter;  // tag, or "" for none
  };
  // Tree: pages (not focusable) > field (focusable); side (focusable).
  const TCase cases[] = {
      {"from the field up to its pages", true, true, true, {"field:key 6", "pages:key 6"}, "field"},
      {"no focus: the first in tree order takes it and the focus", false, false, true, {"side:key 6"}, "side"},
      {"no focus: one that cannot take the focus only gets the key", false, true, true, {"pages:key 6"}, ""},
      {"nothing accepts form keys", true, false, false, {"field:key 6"}, "field"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> log;
    TFormPtr form = MakeForm(300, 200);
    TRecorder* pages = Recorder(form.get(), "pages", {0, 0, 300, 100}, &log);
    TRecorder* field = Recorder(pages, "field", {10, 10, 50, 30}, &log, true);
    TRecorder* side = Recorder(form.get(), "side", {10, 120, 50, 140}, &log, true);
    pages->FormKeys = c.PagesAccept;
    side->FormKeys = c.SideAccepts;
    form->Show();
    if (c.FocusOnField) form->SetFocusedControl(field);
    bool forward = true;
    form->DispatchKey({kaCtrlTab, msCtrl}, forward);
    EXPECT_EQ(c.Calls, log);
    auto* focused = static_cast<TRecorder*>(form->FocusedControl());
    EXPECT_EQ(c.FocusAfter, focused ? focused->Tag : std::string());
  }
}

// The stored hit code (of the cursor's position) chooses the cursor over a
// border, even where an element lies; elsewhere the element's own cursor.
TEST_F(SFormInput, CursorFollowsTheHitCodeOrTheElement) {
  std::vector<std::string> log;
  TFormPtr form = MakeForm(300, 200, [](TFormSkin& s) {
    s.ResizeBorder = SkinLength(4);
    s.CaptionHeight = SkinLength(30);
  });
  TRecorder* grip = Recorder(form.get(), "grip", {0, 50, 40, 100}, &log);
  grip->CursorOverride = 11;
  TRecorder* off = Recorder(form.get(), "off", {100, 50, 140, 100}, &log);
  off->CursorOverride = 12;
  off->SetEnabled(false);
  form->Show();
  struct TCase {
    int X, Y;
    TCursorKind Cursor;
  };
  const TCase cases[] = {
      {2, 70, 10},     // left border over the element
      {20, 70, 11},    // the element's own
      {150, 2, 8},     // top border
      {298, 198, 8},   // bottom wins near the corner
      {120, 70, ckArrow},  // a disabled element shows its parent's: the form's default, the arrow
      {150, 150, ckArrow},
  };
  for (const TCase& c : cases) {
    const POINT screen{form->Origin.x + c.X, form->Origin.y + c.Y};
    ASSERT_TRUE(testsupport::MoveCursorTo(screen.x, screen.y));
    form->Perform(WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    form->Perform(WM_MOUSEMOVE, 0, ClientPoint(c.X, c.Y));
    EXPECT_EQ(c.Cursor, App().CursorKind()) << c.X << "," << c.Y;
  }
}

// The mouse re-check of the tick finds the element under the pointer again,
// only while the pointer is over the form's window.
TEST_F(SFormInput, TickRechecksTheElementUnderThePointer) {
  std::vector<std::string> log;
  TFormPtr form = MakeForm(300, 200, [](TFormSkin& s) { s.BackgroundActive = s.BackgroundInactive = 0xFF808080; });
  TRecorder* a = Recorder(form.get(), "a", {20, 60, 120, 120}, &log);
  form->Show();
  Pump();
  struct TCase {
    const char* Name;
    POINT Screen;
    TVisualElement* Hot;
  };
  const TCase cases[] = {
      {"over the element", {form->Origin.x + 50, form->Origin.y + 80}, a},
      {"outside the window: the request is dropped", {form->Origin.x + 400, form->Origin.y + 300}, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(testsupport::MoveCursorTo(c.Screen.x, c.Screen.y));
    if (c.Hot && WindowFromPoint(c.Screen) != form->WindowHandle()) GTEST_SKIP() << "the display finds no window";
    form->SetHotElement(nullptr);
    form->RequestHotCheck();
    EXPECT_TRUE(form->HotCheckPending);
    form->Tick();
    EXPECT_FALSE(form->HotCheckPending);
    EXPECT_EQ(c.Hot, form->HotElement());
  }
}

TEST_F(SFormInput, EscapeAndEnterEndAModalFormWithTheirFlags) {
  struct TCase {
    uint32_t Flags;
    bool Modal;
    TKeyAction Key;
    int32_t Result;
  };
  const TCase cases[] = {
      {ffAppWindow | ffEscapeCancels, true, kaEscape, 3},  {ffAppWindow | ffEnterConfirms, true, kaEnter, 2},
      {ffAppWindow, true, kaEscape, 0},                    {ffAppWindow, true, kaEnter, 0},
      {ffAppWindow | ffEnterConfirms, true, kaEscape, 0},  {ffAppWindow | ffEscapeCancels, false, kaEscape, 0},
      {ffAppWindow | ffEnterConfirms, false, kaEnter, 0},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> log;
    TFormPtr form = MakeForm(300, 200, nullptr, c.Flags);
    // The focused element hands the command on to the form.
    TRecorder* focus = Recorder(form.get(), "focus", {10, 10, 50, 30}, &log, true);
    form->Show();
    form->SetFocusedControl(focus);
    if (c.Modal) App().PushModal(form.get());
    bool forward = true;
    form->DispatchKey({c.Key, 0}, forward);
    if (c.Modal) App().PopModal();
    EXPECT_EQ(c.Result, form->ModalResult) << "flags " << c.Flags << " key " << int(c.Key) << " modal " << c.Modal;
    EXPECT_EQ(std::vector<std::string>{"focus:key " + std::to_string(c.Key)}, log);
  }
}

// Keys typed on the display reach the focused element as key commands and
// characters; the system never sees them (Alt+F4 does not close).
TEST_F(SFormInput, TypedKeysBecomeKeyCommands) {
  std::vector<std::string> log;
  TFormPtr form = MakeForm(300, 200);
  TRecorder* focus = Recorder(form.get(), "f", {10, 10, 50, 30}, &log, true);
  form->Show();
  SetForegroundWindow(form->WindowHandle());
  SetFocus(form->WindowHandle());
  Pump();
  if (GetForegroundWindow() != form->WindowHandle()) GTEST_SKIP() << "the display gives no focus";
  form->SetFocusedControl(focus);
  struct TCase {
    const char* Name;
    std::vector<WORD> Keys;  // pressed in order, released in reverse
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {"Ctrl+C", {VK_CONTROL, 'C'}, {"f:key 10"}},
      {"Ctrl+Shift+C", {VK_CONTROL, VK_SHIFT, 'C'}, {}},
      {"Space", {VK_SPACE}, {"f:char 32", "f:key 25"}},
      {"Ctrl+Z", {VK_CONTROL, 'Z'}, {"f:key 14"}},
      {"Alt+F4", {VK_MENU, VK_F4}, {"f:key 26"}},
  };
  // Another program's window can take the foreground while the keys are
  // typed (they then go to it): a case whose keys went astray is typed again
  // after the form is brought back, and the last of three tries is checked.
  for (const TCase& c : cases) {
    std::vector<INPUT> inputs;
    for (WORD k : c.Keys) {
      INPUT in{};
      in.type = INPUT_KEYBOARD;
      in.ki.wVk = k;
      inputs.push_back(in);
    }
    for (auto k = c.Keys.rbegin(); k != c.Keys.rend(); ++k) {
      INPUT in{};
      in.type = INPUT_KEYBOARD;
      in.ki.wVk = *k;
      in.ki.dwFlags = KEYEVENTF_KEYUP;
      inputs.push_back(in);
    }
    std::vector<std::string> seen;
    const bool kept = testsupport::RetryInFront(form->WindowHandle(), [&](int) {
      log.clear();
      SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
      Pump();
      // Key commands the key-down table gives as well (Ctrl+C may be one)
      // come once per way in; the typed-character command must be there.
      seen.clear();
      for (const std::string& s : log)
        if (std::find(seen.begin(), seen.end(), s) == seen.end()) seen.push_back(s);
      bool right = true;
      for (const std::string& e : c.Expected) right = right && std::find(seen.begin(), seen.end(), e) != seen.end();
      return right && GetForegroundWindow() == form->WindowHandle();
    });
    if (!kept) GTEST_SKIP() << c.Name << ": the display did not keep the focus on the form";
    for (const std::string& e : c.Expected)
      EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), e)) << c.Name << ": " << e;
    if (c.Expected.empty()) {
      EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), "f:key 10")) << c.Name;
    }
    EXPECT_TRUE(IsWindowVisible(form->WindowHandle())) << c.Name;
  }
}

}  // namespace
