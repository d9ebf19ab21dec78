// Hints on a real form with the built-in HintForm skin, driven by an
// injected clock and pointer position: nothing before the pointer rested
// 120 ms, the window at 120 ms 20 logical pixels below the pointer, gone
// 20 s later and not back until the pointer moves; above the pointer near
// the bottom of the screen and ending at its right edge near the right
// (read with GetWindowRect); the ancestor's hint for an element without
// one; the disabled text of a disabled element; the wrap at the skin's
// maximum width; a menu opening removes the hint. A picture of a hint goes
// to <build>\setupui-pictures.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "setup/ui/sfonts.h"
#include "setup/ui/shint.h"
#include "setup/ui/spanels.h"
#include "setup/ui/sskins.h"
#include "tests/setupui/FormTestSupport.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

class THintTestApp : public TApplication {
 public:
  std::wstring GetAppName() override { return L"VelTests"; }
  std::wstring ClassName() const override { return L"THintTestApp"; }
  bool IsDpiAware() override { return true; }
  void GetDpiOverride(int32_t& dpi, int32_t, const RECT&) override { dpi = 96; }
};

class THintOwnerForm : public TForm {
 public:
  std::wstring ClassName() const override { return L"THintOwnerForm"; }
  uint32_t GetFormFlags() override { return ffAppWindow; }
};

TSkinId Id(const char* name) { return testsupport::BuiltinSkinId(name); }

using testsupport::PumpFor;

class Hints : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::BindPixwellForTests(); }
  void SetUp() override {
    StartApplication(std::make_unique<THintTestApp>());
    Application()->UpdateClock();
    FontBytes = testsupport::ReadFileBytes(L"Z:\\usr\\share\\fonts\\truetype\\paratype\\PTS55F.ttf");
    ASSERT_FALSE(FontBytes.empty()) << "fonts-paratype is installed by scripts/setup";
    ASSERT_TRUE(CreateFontsLibrary().AddCustomFont(L"PT Sans", FontBytes.data(), uint32_t(FontBytes.size()), false,
                                                   false));
    auto control = std::make_unique<THintControl>([this] { return Now; }, [this] { return Pointer; });
    Control = control.get();
    Application()->SetHints(std::move(control));
    Owner.reset(CreateForm<THintOwnerForm>(Id("TDialogFormSkin_MessageForm"), nullptr));
    Owner->Name = L"Owner";
    Owner->SetWindowBounds({200, 150, 640, 470}, true);
    Owner->Show();
    Box = CreateElement<TPanel>(0, Owner.get());
    Box->SetBoundsPx({40, 60, 200, 120});
    Box->HintText = L"Installs the game into this folder";
    Inner = CreateElement<TPanel>(0, Box);
    Inner->SetBoundsPx({50, 70, 90, 100});
    PumpFor(40);
  }
  void TearDown() override {
    Owner.reset();
    Control = nullptr;
    FreeApplication();
    FreeFontsLibrary();
  }
  // The pointer rests at the point over the element from the time on.
  void Rest(TVisualElement* element, POINT at, uint64_t time) {
    Now = time;
    Pointer = at;
    Control->PointerActivity(element);
  }
  void TickAt(uint64_t time) {
    Now = time;
    Control->Tick(120);
  }
  bool Shown() const {
    THintForm* w = Control->Window();
    return w && w->WindowState != wmHidden && IsWindowVisible(w->WindowHandle());
  }
  RECT HintRect() const {
    RECT r{};
    GetWindowRect(Control->Window()->WindowHandle(), &r);
    return r;
  }

  std::string FontBytes;
  THintControl* Control = nullptr;  // the application's
  std::unique_ptr<THintOwnerForm> Owner;
  TPanel* Box = nullptr;
  TPanel* Inner = nullptr;
  uint64_t Now = 1000;
  POINT Pointer{300, 250};
};

TEST_F(Hints, ShowAfterTheDelayAndHideAfterTwentySeconds) {
  Rest(Box, {300, 250}, 1000);
  struct TStep {
    const char* Name;
    uint64_t Time;
    bool Shown;
  };
  const TStep steps[] = {
      {"rested 119 ms", 1119, false},
      {"rested 120 ms", 1120, true},
      {"19999 ms after showing", 21119, true},
      {"20000 ms after showing", 21120, false},
      {"long after, the pointer still resting", 60000, false},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.Name);
    TickAt(s.Time);
    EXPECT_EQ(s.Shown, Shown());
  }
  // The pointer moves: the hint comes back after the delay.
  Rest(Box, {305, 250}, 70000);
  TickAt(70120);
  EXPECT_TRUE(Shown());
}

// The form's own mouse messages and the application's tick drive the
// installed hints: the inner panel has no text, its parent's shows.
TEST_F(Hints, FormPointerMessagesAndTheApplicationTickDriveTheHints) {
  const POINT client{60, 80};
  const TPoint screen = Owner->ClientToScreen({client.x, client.y});
  Pointer = {screen.x, screen.y};
  Now = 1000;
  Owner->Perform(WM_MOUSEMOVE, 0, MAKELPARAM(client.x, client.y));
  EXPECT_EQ(Inner, Control->Element());
  struct TStep {
    const char* Name;
    uint64_t Time;
    bool Shown;
  };
  const TStep steps[] = {{"rested 119 ms", 1119, false}, {"rested 120 ms", 1120, true}};
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.Name);
    Now = s.Time;
    Application()->TimerTick(true);
    EXPECT_EQ(s.Shown, Shown());
  }
  // The pointer leaves the form: the next tick after the delay hides it.
  Owner->Perform(WM_MOUSELEAVE, 0, 0);
  Now = 1300;
  Application()->TimerTick(true);
  EXPECT_FALSE(Shown());
}

TEST_F(Hints, PlacedBelowOrAboveThePointerAndKeptOnTheScreen) {
  const int32_t sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  struct TCase {
    const char* Name;
    POINT At;
  };
  const TCase cases[] = {
      {"in the middle", {300, 250}},
      {"near the bottom edge", {300, sh - 10}},
      {"near the right edge", {sw - 20, 250}},
      {"near the bottom right corner", {sw - 20, sh - 10}},
  };
  uint64_t t = 1000;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Rest(Box, c.At, t);
    TickAt(t + 120);
    t += 1000;
    ASSERT_TRUE(Shown());
    const RECT r = HintRect();
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    const bool bottom = c.At.y + 20 + h > sh, right = c.At.x + w > sw;
    if (bottom)
      EXPECT_EQ(c.At.y - 1, r.bottom) << "above the pointer, one pixel clear of it";
    else
      EXPECT_EQ(c.At.y + 20, r.top) << "20 logical pixels below the pointer";
    // The window's transparent outer margin may lie off the screen (the
    // form docks its visible frame to the edge).
    const int32_t shadow = Control->Window()->GetOuterMargins().right;
    if (right)
      EXPECT_TRUE(r.right == sw || r.right - shadow == sw) << r.right;
    else
      EXPECT_EQ(c.At.x, r.left);
    EXPECT_TRUE(bottom == (c.At.y > sh / 2)) << "the case is near the bottom or not";
    EXPECT_TRUE(right == (c.At.x > sw / 2)) << "the case is near the right or not";
  }
  testsupport::SavePicture(*Control->Window()->BackBuffer(), L"shint-hint");
}

TEST_F(Hints, TextComesFromTheElementOrItsAncestor) {
  struct TCase {
    const char* Name;
    TVisualElement* Element;
    bool Enabled;
    std::wstring Hint, Disabled;
    bool Shown;
  };
  const std::vector<TCase> cases = {
      {"an element with a hint", Box, true, L"Box hint", L"", true},
      {"a child without one shows its parent's", Inner, true, L"Box hint", L"", true},
      {"a disabled element shows its disabled text", Box, false, L"Box hint", L"Not now", true},
      {"a disabled element without a disabled text shows nothing", Box, false, L"Box hint", L"", false},
  };
  uint64_t t = 1000;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Box->HintText = c.Hint;
    Box->DisabledHintText = c.Disabled;
    Box->SetEnabled(c.Enabled);
    Control->CancelHint(false);
    Rest(c.Element, {300, 250}, t);
    TickAt(t + 120);
    t += 1000;
    EXPECT_EQ(c.Shown, Shown());
    if (c.Shown) {
      EXPECT_EQ(Box, Control->Window()->Element);
    }
  }
}

TEST_F(Hints, LongTextWrapsAtTheMaximumWidth) {
  struct TCase {
    const char* Name;
    std::wstring Text;
    bool Wraps;
  };
  std::wstring longText;
  for (int i = 0; i < 30; ++i) longText += L"folder ";
  const TCase cases[] = {
      {"short", L"Folder", false},
      {"long", longText, true},
  };
  uint64_t t = 1000;
  int32_t oneLine = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Box->HintText = c.Text;
    Control->CancelHint(false);
    Rest(Box, {300, 250}, t);
    TickAt(t + 120);
    t += 1000;
    ASSERT_TRUE(Shown());
    const RECT r = HintRect();
    // 400 logical pixels of text plus the client margins (12 + 12).
    EXPECT_LE(r.right - r.left, 400 + 24);
    if (!c.Wraps) oneLine = r.bottom - r.top;
    if (c.Wraps) {
      EXPECT_GT(r.right - r.left, 300);
      EXPECT_GT(r.bottom - r.top, oneLine + 10) << "more than one line";
    }
  }
}

TEST_F(Hints, OpeningAMenuRemovesTheHint) {
  Rest(Box, {300, 250}, 1000);
  TickAt(1120);
  ASSERT_TRUE(Shown());
  TPopupMenu menu;
  menu.AddItem(L"Open");
  menu.Popup(Owner.get(), POINT{320, 260});
  EXPECT_FALSE(Shown());
  EXPECT_EQ(nullptr, Control->Element());
}

}  // namespace
