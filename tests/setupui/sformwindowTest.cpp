// The top-level layered window: a real form with the built-in skin on the
// test display. Its class and styles as another program sees them; the
// window states read back with GetWindowPlacement; opaque areas read back
// from the screen against the back buffer (the display has no compositor,
// so corners are checked in the presentation bitmap); the border tint, the
// inactive opacity, the procedural frame pictures, the rounding kinds,
// placement and DPI round trips (the application's DPI override stands in
// for the setup's forced DPI, as the display has one 96-dpi monitor and
// sends no DPI change).
#include "setup/ui/sformwindow.h"

#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Exceptions.h"
#include "common/OSUtil.h"
#include "common/ThreadUtil.h"
#include "setup/ui/sformpaint.h"
#include "setup/ui/sskins.h"
#include "tests/setupui/FormDouble.h"
#include "tests/setupui/FormPeerClient.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::RunPeerServing;
using testsupport::ScreenPixels;

using testsupport::TProbe;

class TFormTestApp : public TApplication {
 public:
  // The lambda reads Now on each call, so assigning the field is enough to move the source. The
  // unit is milliseconds: the presentation test adds 10000 for ten seconds.
  TFormTestApp() { SetTickSource([this] { return Now; }); }
  std::wstring GetAppName() override { return L"VelTests"; }
  std::wstring ClassName() const override { return L"TFormTestApp"; }
  bool IsDpiAware() override { return true; }
  // The setup's forced DPI: a non-zero value replaces the monitor's.
  void GetDpiOverride(int32_t& dpi, int32_t, const RECT&) override {
    // A negative value leaves the monitor's DPI as passed in. Zero is handed on like any other
    // value, and the rounding test relies on that: it makes forms whose Dpi() is 0.
    if (ForcedDpi >= 0) dpi = ForcedDpi;
  }
  uint64_t Now = 5000000;
  int32_t ForcedDpi = -1;
};

// The cast is unchecked, so this may be called only between SetUp and TearDown of the SFormWindow
// fixture. The plain SFormPaint tests start no application.
TFormTestApp& App() { return *static_cast<TFormTestApp*>(Application()); }

// A form whose flags, size limits and private skin values a test sets
// before it is made.
class TTestForm : public TForm {
 public:
  // Flags and skin values travel through statics because CreateForm takes only a skin and an
  // owner, while the form needs both during its creation. NextFlags keeps its last value: a test
  // that calls CreateForm directly after MakeForm gets the flags MakeForm left.
  static inline uint32_t NextFlags = ffAppWindow;
  static inline std::function<void(TFormSkin&)> NextSkin;

  // The flags are copied per form, so setting NextFlags for a later form does not change what an
  // existing one answers from GetFormFlags.
  TTestForm() : FFlags(NextFlags) {}
  std::wstring ClassName() const override { return L"TTestForm"; }
  uint32_t GetFormFlags() override { return FFlags; }
  void SkinChanged() override {
    // The hook runs before the base class handles the skin change, so the base already sees the
    // test's values. It applies only to skin 0; forms made with a built-in skin such as 13, 56 or
    // 57 keep their own values.
    if (NextSkin && SkinId == 0) NextSkin(FormSkin());
    TForm::SkinChanged();
  }

 private:
  uint32_t FFlags;
};

// A test form whose size limits are known when its window is made.
class TLimited : public TTestForm {
 public:
  // Limits[0] is the minimum and Limits[1] the maximum. They are read in the constructor, so a
  // test must fill both before it calls CreateForm, and whatever an earlier case left there
  // applies again if it does not.
  TLimited() { SetSizeConstraints(Limits[0], Limits[1]); }
  static inline SIZE Limits[2];
};

// Forms are freed by the test; a failed expectation must not leave one.
using TFormPtr = std::unique_ptr<TTestForm>;

// Makes a form of the given pixel size at (100, 80), still hidden. The skin hook is in place only
// while CreateForm runs and is cleared afterwards, so it cannot reach the next form, nor run later
// when locals its lambda captured by reference are gone.
TFormPtr MakeForm(TSkinId skin, int32_t width, int32_t height, uint32_t flags = ffAppWindow,
                  std::function<void(TFormSkin&)> values = nullptr, TForm* owner = nullptr) {
  TTestForm::NextFlags = flags;
  TTestForm::NextSkin = std::move(values);
  TFormPtr form(CreateForm<TTestForm>(skin, owner));
  TTestForm::NextSkin = nullptr;
  form->SetWindowBounds({100, 80, 100 + width, 80 + height}, true);
  return form;
}

// Drains the queue fifty times with a 2 ms sleep after each round, at least about 100 ms in all. A
// single drain would miss messages that are posted only after the queue was first found empty.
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

// Starts FormPeer.exe to look at the window from another process and returns its "key=value" lines
// as a map. The map is empty if the process cannot be started; a lookup with [] then gives an
// empty string, so the caller's expectations fail.
std::map<std::string, std::string> PeerInfo(HWND window) {
  testsupport::TTempFolder temp;
  const std::wstring out = temp.File(L"info.txt");
  const std::wstring exe = std::wstring(VEL_BINARY_DIR) + L"\\FormPeer.exe";
  // CreateProcessW may write into its command line, so this is a mutable string passed through
  // data(). The quotes keep paths with spaces together as one argument.
  std::wstring command = L"\"" + exe + L"\" info " + std::to_wstring(uintptr_t(window)) + L" \"" + out + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::map<std::string, std::string> info;
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return info;
  // This wait dispatches no messages, so the peer may only query things here that need no answer
  // from this thread. Verbs that send the form a message go through RunPeerServing instead.
  WaitForSingleObject(pi.hProcess, 60000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::istringstream lines(testsupport::ReadFileBytes(out));
  for (std::string line; std::getline(lines, line);) {
    // The line is split at the first equals sign, so a value may contain more of them. Lines
    // without one are skipped.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) info[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return info;
}

// A message of the peer that answers four numbers.
std::vector<long> PeerAnswer(const std::wstring& verb, HWND window, const std::vector<long>& values) {
  // The folder is a local so that the answer file still exists when it is read below, before the
  // function returns.
  testsupport::TTempFolder temp;
  std::wstring arguments = verb + L" " + std::to_wstring(uintptr_t(window));
  // The values follow the handle in the order given, and their meaning depends on the verb:
  // "poschanging" takes x, y, width, height and flags, "sizing" takes the edge and then the four
  // sides of the rectangle.
  for (long v : values) arguments += L" " + std::to_wstring(v);
  arguments += L" \"" + temp.File(L"answer.txt") + L"\"";
  std::vector<long> numbers;
  // A peer that exits with an error gives an empty vector, which cannot equal the four numbers the
  // tests expect, so the failure shows in the caller's comparison.
  if (RunPeerServing(arguments) != 0) return numbers;
  std::istringstream in(testsupport::ReadFileBytes(temp.File(L"answer.txt")));
  for (long v; in >> v;) numbers.push_back(v);
  return numbers;
}

// Sends one message and drops its result, as no output file is named. The function returns void
// because ASSERT_EQ needs that; a failure ends this helper but not the test that called it.
void PeerSend(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  ASSERT_EQ(0, RunPeerServing(L"send " + std::to_wstring(uintptr_t(window)) + L" " + std::to_wstring(message) +
                              L" " + std::to_wstring(wParam) + L" " + std::to_wstring(lParam)));
}

// Expected colours come from the same BlendPixel the painting code offers. The tests therefore
// check which pixels are blended and how often, not the blend arithmetic itself.
TBGRAColor Blended(TBGRAColor under, TBGRAColor tint) {
  BlendPixel(&under, tint);
  return under;
}

// Gives each test its own application. Forms held by locals of a test body are destroyed when the
// body ends, before TearDown frees the application, so a form must not be stored anywhere that
// outlives the body.
class SFormWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::BindPixwellForTests(); }
  void SetUp() override {
    StartApplication(std::make_unique<TFormTestApp>());
    App().UpdateClock();
  }
  void TearDown() override { FreeApplication(); }
};

// ---------------------------------------------------------------- window

TEST_F(SFormWindow, ClassAndStylesAsAnotherProgramSeesThem) {
  struct TCase {
    uint32_t Flags;
    SIZE Min, Max;
    DWORD StyleOn, StyleOff, ExOn, ExOff;
  };
  // All bits of an On column must be set and all bits of an Off column clear; a style named in
  // neither is not checked. The {0, 0} sizes mean no limit, which is why the first row still
  // expects WS_THICKFRAME.
  const TCase cases[] = {
      {ffAppWindow, {0, 0}, {0, 0}, WS_POPUP | WS_THICKFRAME, WS_VISIBLE | WS_MAXIMIZEBOX | WS_MINIMIZEBOX,
       WS_EX_LAYERED | WS_EX_APPWINDOW, WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TRANSPARENT},
      {ffTopmost | ffNoActivate | ffMaximizeBox | ffMinimizeBox, {0, 0}, {0, 0},
       WS_POPUP | WS_MAXIMIZEBOX | WS_MINIMIZEBOX, WS_VISIBLE,
       WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, WS_EX_APPWINDOW},
      {ffAppWindow | ffClickThrough | ffDwmFrame, {0, 0}, {0, 0}, WS_POPUP, WS_VISIBLE, WS_EX_TRANSPARENT | WS_EX_LAYERED, 0},
      // Equal minimum and maximum: not sizeable, no thick frame.
      {ffAppWindow, {300, 200}, {300, 200}, WS_POPUP, WS_THICKFRAME | WS_VISIBLE, WS_EX_LAYERED, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Flags);
    TTestForm::NextFlags = c.Flags;
    TLimited::Limits[0] = c.Min;
    TLimited::Limits[1] = c.Max;
    std::unique_ptr<TLimited> form(CreateForm<TLimited>(13, nullptr));
    auto info = PeerInfo(form->WindowHandle());
    // The window class is the application name, a dot and the form's ClassName. TLimited does not
    // override ClassName, so it appears as TTestForm.
    EXPECT_EQ("VelTests.TTestForm", info["class"]);
    // The peer writes both style words in hexadecimal, hence base 16. With an empty string
    // std::stoul throws, so a peer that gave no answer fails the test here.
    const DWORD style = std::stoul(info["style"], nullptr, 16), ex = std::stoul(info["exstyle"], nullptr, 16);
    EXPECT_EQ(c.StyleOn, style & c.StyleOn);
    EXPECT_EQ(0u, style & c.StyleOff);
    EXPECT_EQ(c.ExOn, ex & c.ExOn);
    EXPECT_EQ(0u, ex & c.ExOff);
    EXPECT_EQ("0", info["visible"]) << "a new form is hidden";
    EXPECT_FALSE(form->Visible);
  }
}

TEST_F(SFormWindow, WindowStatesReadBack) {
  TFormPtr form = MakeForm(13, 420, 300, ffAppWindow | ffMaximizeBox | ffMinimizeBox);
  const RECT work = form->GetMonitorRect(mrWorkArea, mmNearest);
  const RECT outer = form->GetOuterMargins();
  struct TStep {
    const char* Name;
    std::function<void(TForm&)> Run;
    TFormWindowMode State;
    bool Visible;
    UINT ShowCmd;
  };
  // The steps run in order on one form, and each depends on the state the one before it left. Show
  // on the minimised form must bring back the maximised state because it was maximised first; Show
  // after Hide must bring back the normal one.
  const TStep steps[] = {
      {"show", [](TForm& f) { f.Show(); }, wmNormal, true, SW_SHOWNORMAL},
      {"maximise", [](TForm& f) { f.Maximize(); }, wmMaximized, true, SW_SHOWMAXIMIZED},
      {"minimise", [](TForm& f) { f.Minimize(); }, wmMinimized, true, SW_SHOWMINIMIZED},
      {"show again: maximised", [](TForm& f) { f.Show(); }, wmMaximized, true, SW_SHOWMAXIMIZED},
      {"restore", [](TForm& f) { f.ToggleMaximized(); }, wmNormal, true, SW_SHOWNORMAL},
      {"hide", [](TForm& f) { f.Hide(); }, wmHidden, false, SW_HIDE},
      {"show again: normal", [](TForm& f) { f.Show(); }, wmNormal, true, SW_SHOWNORMAL},
      {"system minimise", [](TForm& f) { SendMessageW(f.WindowHandle(), WM_SYSCOMMAND, SC_MINIMIZE, 0); },
       wmMinimized, true, SW_SHOWMINIMIZED},
      {"system restore", [](TForm& f) { SendMessageW(f.WindowHandle(), WM_SYSCOMMAND, SC_RESTORE, 0); },
       wmNormal, true, SW_SHOWNORMAL},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Run(*form);
    Pump();
    EXPECT_EQ(step.State, form->WindowMode());
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    ASSERT_TRUE(GetWindowPlacement(form->WindowHandle(), &placement));
    // For the hidden step showCmd is not compared; only WindowMode and IsWindowVisible decide
    // there.
    if (step.Visible) {
      EXPECT_EQ(step.ShowCmd, placement.showCmd);
    }
    EXPECT_EQ(step.Visible, IsWindowVisible(form->WindowHandle()) != FALSE);
    // In the maximised state the window and the form have different sizes: the window rectangle is
    // exactly the work area, while the form's width also counts its outer margins. With a work
    // area 1000 wide and margins of 7, the form would be 1014 wide.
    if (step.State == wmMaximized && step.ShowCmd == SW_SHOWMAXIMIZED) {
      RECT r;
      GetWindowRect(form->WindowHandle(), &r);
      EXPECT_EQ(work.left, r.left);
      EXPECT_EQ(work.top, r.top);
      EXPECT_EQ(work.right, r.right);
      EXPECT_EQ(work.bottom, r.bottom);
      // The shadow margins lie beyond the work area.
      EXPECT_EQ(work.right - work.left + outer.left + outer.right, form->GetWidthPx());
    }
    // Checked after every return to the normal state, so the 420 x 300 size must survive
    // maximising, minimising and hiding.
    if (step.State == wmNormal) {
      EXPECT_EQ(420, form->GetWidthPx());
      EXPECT_EQ(300, form->GetHeightPx());
    }
  }
}

// ---------------------------------------------------------------- presentation

TEST_F(SFormWindow, OpaqueAreasOnTheScreenEqualTheBackBuffer) {
  // The built-in dialog skins of each window kind, shown at a known place.
  for (TSkinId skin : {TSkinId(57), TSkinId(56)}) {
    TFormPtr form = MakeForm(skin, 360, 240);
    SCOPED_TRACE(form->GetSkinWindowKind());
    form->Show();
    form->SetWindowBounds({60, 50, 420, 290}, false);
    Pump();
    form->InvalidateAndPresent();
    Pump();
    RECT on;
    form->GetScreenRect(on);
    ASSERT_EQ(60, on.left);
    // Other test programs share the display, some with stay-on-top
    // windows: the form is brought over them and read again while one
    // covers it.
    std::vector<uint32_t> screen;
    TImage* buffer = form->BackBuffer();
    int compared = 0, differing = 0;
    // At most five attempts, and a repeat only while pixels differ. The counters are reset inside,
    // so the last attempt alone decides the result.
    for (int attempt = 0; attempt < 5 && (attempt == 0 || differing > 0); ++attempt) {
      SetWindowPos(form->WindowHandle(), HWND_TOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      Pump();
      screen = ScreenPixels(on);
      compared = differing = 0;
      for (int32_t y = 0; y < buffer->Height; ++y)
        for (int32_t x = 0; x < buffer->Width; ++x) {
          const TBGRAColor p = buffer->GetPixel(x, y);
          // Only fully opaque pixels can be compared: where the form is translucent, the screen
          // shows a mix with whatever lies below. The comparison also masks out the top byte, as a
          // screen pixel carries no usable alpha.
          if ((p >> 24) != 255) continue;
          ++compared;
          if ((screen[size_t(y) * buffer->Width + x] & 0xFFFFFF) != (p & 0xFFFFFF)) ++differing;
        }
    }
    // Takes back the stay-on-top state set in the loop, before the expectations, so the form no
    // longer covers other windows on the shared display.
    SetWindowPos(form->WindowHandle(), HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Guards against a pass with nothing compared: more than half of the 86400 pixels, that is
    // over 43200, must have been opaque.
    EXPECT_GT(compared, 360 * 240 / 2);
    EXPECT_EQ(0, differing);
    const std::wstring kind = std::to_wstring(form->GetSkinWindowKind());
    testsupport::SavePicture(*buffer, L"sformwindow-kind" + kind);
    // What the screen shows, for a person to compare.
    TImage shot(buffer->Width, buffer->Height, L"screen");
    // The alpha byte is forced to FF, otherwise the saved picture could come out transparent.
    for (size_t i = 0; i < screen.size(); ++i) shot.Pixels[i] = screen[i] | 0xFF000000;
    testsupport::SavePicture(shot, L"sformwindow-screen-kind" + kind);
  }
}

TEST_F(SFormWindow, CornersGoThroughThePremultipliedCopy) {
  TFormPtr form = MakeForm(0, 300, 200, ffAppWindow, [](TFormSkin& s) {
    s.WindowKind = 0;
    s.CornerSize = SkinLength(8);
    s.BackgroundActive = s.BackgroundInactive = 0x80336699;
  });
  ASSERT_EQ(4u, form->CornerRects().size());
  // The order is top left, top right, bottom left, bottom right. With a corner size of 8 on a 300
  // x 200 form the far corners start at 300 - 8 = 292 and 200 - 8 = 192.
  const TRect expected[4] = {{0, 0, 8, 8}, {292, 0, 300, 8}, {0, 192, 8, 200}, {292, 192, 300, 200}};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(EqualRect(&expected[i], &form->CornerRects()[i])) << i;
  form->Show();
  form->InvalidateAndPresent();
  TGDIImage* copy = form->PresentationBitmap();
  ASSERT_NE(nullptr, copy);
  TBGRAColor premultiplied;
  // The whole form is one translucent colour, so its first pixel, premultiplied, gives the value
  // expected in every corner. The two points checked below lie in the top left and bottom right
  // squares.
  PremultiplyPixels(&form->BackBuffer()->Pixels[0], &premultiplied, 1);
  EXPECT_EQ(premultiplied, copy->GetPixel(3, 3));
  EXPECT_EQ(premultiplied, copy->GetPixel(296, 196));
  EXPECT_EQ(0u, copy->GetPixel(150, 100)) << "the middle is presented opaque from the back buffer";

  // A form too narrow for two corners has none.
  form->SetWindowBounds({100, 80, 114, 280}, false);
  Pump();
  EXPECT_EQ(14, form->GetWidthPx());
  EXPECT_TRUE(form->CornerRects().empty());
}

TEST_F(SFormWindow, PresentationCopyGoesAfterTenSecondsUnused) {
  TFormPtr form = MakeForm(0, 200, 100, ffAppWindow, [](TFormSkin& s) { s.BackgroundActive = 0x80FF0000; });
  form->Show();
  form->InvalidateAndPresent();
  ASSERT_NE(nullptr, form->PresentationBitmap());
  struct TCase {
    uint64_t After;
    bool Kept;
  };
  // The form was just presented at this time, so the ages below count from its last use. The bound
  // is exact: at 9999 ms the copy is still there, at 10000 ms it is gone.
  const uint64_t start = App().Now;
  for (TCase c : {TCase{9999, true}, TCase{10000, false}}) {
    App().Now = start + c.After;
    // Now is only the source; the application takes the new time over here, which has to come
    // before Tick for the form to see it.
    App().UpdateClock();
    form->Tick();
    EXPECT_EQ(c.Kept, form->PresentationBitmap() != nullptr) << c.After;
  }
  form->InvalidateAndPresent();
  EXPECT_NE(nullptr, form->PresentationBitmap()) << "made again for the next presentation";
}

// ---------------------------------------------------------------- painting

TEST_F(SFormWindow, BorderTintIsBlendedExactlyOnce) {
  const TBGRAColor tint = 0x24202020, frame = 0xFF4080C0;
  TFormPtr form = MakeForm(0, 120, 80, ffAppWindow, [&](TFormSkin& s) {
    s.BorderTint = tint;
    s.BackgroundActive = s.BackgroundInactive = frame;
  });
  // The first probe lies clear of the border. The second covers the bottom left area from (0, 60)
  // to (20, 80), so it paints over border pixels on two sides.
  TProbe* middle = testsupport::Probe(form.get(), {40, 30, 80, 50}, 0xFF00FF00);
  TProbe* edge = testsupport::Probe(form.get(), {0, 60, 20, 80}, 0xFFFF0000);
  form->Show();
  form->InvalidateAndPresent();
  // The reference is kept across all the repaints below, which works because the form's size does
  // not change in between.
  TImage& buffer = *form->BackBuffer();
  const TBGRAColor tinted = Blended(frame, tint);
  struct TPixel {
    int32_t X, Y;
    TBGRAColor Expected;
  };
  // The tint covers a ring one pixel wide: (0, 0), (119, 40) and (60, 79) carry it while (1, 1)
  // does not. Pixel (5, 79) belongs to the edge probe, so there the tint lies over red instead of
  // the frame colour.
  const TPixel pixels[] = {{0, 0, tinted},      {119, 40, tinted}, {60, 79, tinted}, {5, 79, Blended(0xFFFF0000, tint)},
                           {1, 1, frame},       {60, 40, 0xFF00FF00}};
  auto check = [&](const char* when) {
    for (const TPixel& p : pixels) EXPECT_EQ(p.Expected, buffer.GetPixel(p.X, p.Y)) << when << " " << p.X << "," << p.Y;
  };
  check("full repaint");
  // A partial repaint leaves the rest of the buffer as it was, already tinted. If each
  // presentation blended the border again, it would grow darker with every round, and three rounds
  // make that plain.
  for (int i = 0; i < 3; ++i) {
    middle->RequestRepaint(1);
    form->Present();
  }
  check("partial repaints in the middle");
  // Now the border pixels under the probe are painted fresh and need the tint again, while the
  // others must not get a second one.
  edge->RequestRepaint(1);
  form->Present();
  check("partial repaint on the edge");
  form->InvalidateAndPresent();
  check("full repaint again");
}

TEST_F(SFormWindow, InactiveOpacityScalesAlphaOnly) {
  struct TCase {
    uint32_t Opacity;
    bool Active;
    TBGRAColor Expected;
  };
  // An opacity of 128 turns alpha FF into 80 and leaves the colour bytes alone. Both 0 and 255
  // leave the form opaque, so 0 means no opacity is set, not an invisible form. An active form
  // ignores the value.
  const TCase cases[] = {{128, false, 0x80336699}, {128, true, 0xFF336699}, {0, false, 0xFF336699},
                         {255, false, 0xFF336699}, {64, false, 0x40336699}};
  for (const TCase& c : cases) {
    TFormPtr form = MakeForm(0, 50, 40, ffAppWindow, [&](TFormSkin& s) {
      s.FormOpacity = c.Opacity;
      // Only the active background is set, yet the inactive rows expect the same colour, so the
      // inactive form must fall back to it.
      s.BackgroundActive = 0xFF336699;
    });
    form->Show();
    // The state is set after Show, so whatever activation showing the window brought about does
    // not decide the case.
    form->SetActive(c.Active);
    form->InvalidateAndPresent();
    EXPECT_EQ(c.Expected, form->BackBuffer()->GetPixel(25, 20)) << c.Opacity << " active " << c.Active;
  }
}

TEST_F(SFormWindow, FramePicturesFromColours) {
  // Caption band over body, radius 6, caption 41: a 50 x 50 picture sliced
  // at 7, 42, 7, 7.
  TFormPtr form = MakeForm(0, 200, 150, ffAppWindow, [](TFormSkin& s) {
    s.CaptionHeight = SkinLength(41);
    s.FrameRadii = SkinRect(6, 6, 6, 6);
    s.FrameColors[1] = 0xFFEEEEEE;  // body, active
    s.FrameColors[3] = 0xFF2060A0;  // caption, active
  });
  form->SetActive(true);
  TImage* picture = form->GetFramePicture();
  ASSERT_NE(nullptr, picture);
  EXPECT_EQ(50, picture->Width);
  EXPECT_EQ(50, picture->Height);
  // Margins 42 above and 7 below leave 50 - 49 = 1 row of the picture to stretch, so the caption
  // band keeps its height whatever the form's height. Left and right leave 36 columns.
  const TRect margins = form->GetSkinRect(form->FormSkin().FramePictureMargins);
  EXPECT_EQ((TRect{7, 42, 7, 7}.left), margins.left);
  EXPECT_EQ(42, margins.top);
  EXPECT_EQ(7, margins.right);
  EXPECT_EQ(7, margins.bottom);
  // The inactive form falls back to the active picture.
  form->SetActive(false);
  EXPECT_EQ(picture, form->GetFramePicture());
  form->Show();
  form->InvalidateAndPresent();
  // Row 20 lies inside the caption band of 41 rows and row 100 in the body, which is why the two
  // colours differ.
  EXPECT_EQ(0xFF2060A0u, form->BackBuffer()->GetPixel(100, 20));
  EXPECT_EQ(0xFFEEEEEEu, form->BackBuffer()->GetPixel(100, 100));
  EXPECT_EQ(0u, form->BackBuffer()->GetPixel(0, 0)) << "the rounded corner stays transparent";
  testsupport::SavePicture(*form->BackBuffer(), L"sformwindow-frame");
}

TEST_F(SFormWindow, FrameOutlineAndRoundRectPictures) {
  // Equal radii: one rounded rectangle inset by half the line width.
  TFormPtr form = MakeForm(0, 80, 60, ffAppWindow, [](TFormSkin& s) {
    s.BackgroundActive = 0xFFFFFFFF;
    s.FrameOutlineActive = s.FrameOutlineInactive = 0xFF000000;
    s.FrameOutlineWidth = SkinLength(2);
  });
  form->Show();
  form->InvalidateAndPresent();
  TImage& buffer = *form->BackBuffer();
  for (TPoint p : {TPoint{0, 30}, TPoint{1, 30}, TPoint{40, 0}, TPoint{79, 30}, TPoint{40, 59}})
    EXPECT_EQ(0xFF000000u, buffer.GetPixel(p.x, p.y)) << p.x << "," << p.y;
  EXPECT_EQ(0xFFFFFFFFu, buffer.GetPixel(2, 30));
  EXPECT_EQ(0xFFFFFFFFu, buffer.GetPixel(40, 30));
  // Maximised forms have no outline.
  form->Maximize();
  Pump();
  form->InvalidateAndPresent();
  // The buffer is fetched again here because maximising changed the form's size; the reference
  // taken above belongs to the 80 x 60 state.
  EXPECT_EQ(0xFFFFFFFFu, form->BackBuffer()->GetPixel(0, 30));

  // The round-rectangle picture: 13 x 13 for radius 4 and edge 1, its
  // margins written as pixels; a picture value wins over the colours.
  TSkinImage picture;
  TScaledRect margins;
  TImage* made = form->MakeRoundRectPicture(picture, margins, SkinLength(1), SkinRect(4, 4, 4, 4), 0xFF336699,
                                            0xFF000000);
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(13, made->Width);
  // Absolute margins are pixels already, so GetSkinRect returns them unscaled. Scaling them again
  // at a higher DPI would no longer match the slices of the finished picture.
  EXPECT_TRUE(margins.Absolute);
  EXPECT_EQ(4, form->GetSkinRect(margins).left);
  // The colours are 0 this time and the first picture still comes back, so they count only while
  // nothing is cached in the value. The fresh value at the end of the test gets the same zero
  // colours and yields null.
  EXPECT_EQ(made, form->MakeRoundRectPicture(picture, margins, SkinLength(1), SkinRect(4, 4, 4, 4), 0, 0))
      << "cached for the DPI";
  TSkinImage named = SkinImage(L"CreateImage:FF102030,6,6");
  TImage* fromValue = form->MakeRoundRectPicture(named, margins, SkinLength(1), SkinRect(4, 4, 4, 4), 0xFF336699, 0);
  ASSERT_NE(nullptr, fromValue);
  EXPECT_EQ(6, fromValue->Width);
  TSkinImage none;
  EXPECT_EQ(nullptr, form->MakeRoundRectPicture(none, margins, SkinLength(1), SkinRect(4, 4, 4, 4), 0, 0));
}

TEST(SFormPaint, ProceduralPictureValues) {
  // At 96 dpi the factor is 1, so this scale only rounds. With it the functions under test need
  // neither a form nor an application. Note the swapped order: the scale takes the kind first,
  // RoundByKind takes it last.
  const TPixelScale at96 = [](uint8_t kind, double v) { return RoundByKind(v, kind); };
  struct TRoundCase {
    TScaledRect Radii;
    double Edge;
    std::wstring Value;
    TRect Margins;
  };
  // In the third row the radii are 3 on the left and 5 on the right with 0 for top and bottom. The
  // picture is then built from two halves, and the top and bottom margins take the larger radius,
  // giving {3, 5, 5, 5}.
  const TRoundCase rounds[] = {
      {SkinRect(4, 4, 4, 4), 1, L"RRECT:13,13,4,FF000000,FFFFFFFF,1", {4, 4, 4, 4}},
      {SkinRect(0, 0, 0, 0), 0, L"RRECT:1,1,0,FF000000,FFFFFFFF,0", {0, 0, 0, 0}},
      {SkinRect(3, 0, 5, 0), 0,
       L"IMAGE:00000000,13,13;LEFTRRECT:4,3,FF000000,FFFFFFFF,0;RIGHTRRECT:4,5,FF000000,FFFFFFFF,0", {3, 5, 5, 5}},
  };
  for (const TRoundCase& c : rounds) {
    TProceduralPicture p = RoundRectPictureValue(SkinLength(c.Edge), c.Radii, 0xFF000000, 0xFFFFFFFF, at96);
    EXPECT_EQ(c.Value, p.Value);
    EXPECT_TRUE(EqualRect(&c.Margins, &p.Margins)) << p.Margins.left << "," << p.Margins.top;
  }
  try {
    // The same 3 and 5 as in the accepted row above, but with a top of 2 beside a bottom of 0;
    // this mix has no picture and must throw.
    RoundRectPictureValue(SkinLength(0), SkinRect(3, 2, 5, 0), 0xFF000000, 0, at96);
    ADD_FAILURE() << "radii 3, 2, 5, 0 are refused";
  } catch (const Exception& e) {
    // A position of 0 means the message starts with this text; what follows it is left open.
    EXPECT_EQ(0u, e.Message().find(L"Skin parameter is not valid, "));
  }
  // The caption colour is passed before the body colour: the first ends up in the UPRRECT part,
  // the second in BOTTOMRRECT. The numbers are the ones the form test of the frame picture uses.
  TProceduralPicture frame = FramePictureValue(41, SkinRect(6, 6, 6, 6), 0xFF2060A0, 0xFFEEEEEE, at96);
  EXPECT_EQ(L"IMAGE:00000000,50,50;UPRRECT:41,6,FF2060A0;BOTTOMRRECT:41,6,FFEEEEEE", frame.Value);
  const TRect frameMargins{7, 42, 7, 7};
  EXPECT_TRUE(EqualRect(&frameMargins, &frame.Margins));
}

TEST(SFormPaint, BorderMarksAndOpacityTable) {
  // The pixel at (x, y) has index y * 4 + x, so indexes 5 and 6 are inside and the other ten form
  // the border.
  TImage image(4, 3, L"border");
  image.Fill(0xFF102030);
  image.Pixels[5] = 0x80102030;  // the one inner pixel
  image.Pixels[0] = 0x40102030;  // a translucent border pixel is left alone
  // Marking rewrites alpha FF to 01 on border pixels and leaves other alpha values alone. It must
  // run before painting: a pixel that still has the mark afterwards was not painted over, and this
  // is how a repaint can tell where the tint is already in place.
  MarkOpaqueBorder(image);
  EXPECT_EQ(0x01102030u, image.Pixels[1]);
  EXPECT_EQ(0x40102030u, image.Pixels[0]);
  EXPECT_EQ(0x80102030u, image.Pixels[5]);
  image.Pixels[2] = 0xFFFFFFFF;  // painted over since the mark
  // Pixel 1 still has its mark and only becomes opaque again. Pixel 2 was overwritten with opaque
  // white, so it counts as freshly painted and receives the tint.
  TintMarkedBorder(image, 0x80000000);
  EXPECT_EQ(0xFF102030u, image.Pixels[1]) << "marked: back to opaque, no second tint";
  EXPECT_EQ(Blended(0xFFFFFFFF, 0x80000000), image.Pixels[2]);
  uint8_t table[256];
  // The table maps an alpha to alpha * 128 / 255 with the fraction cut off: 255 gives 128, 128
  // gives 64 from 64.25, and 1 gives 0 although the quotient is just above a half.
  BuildOpacityTable(table, 128);
  EXPECT_EQ(128, table[255]);
  EXPECT_EQ(0, table[1]);
  EXPECT_EQ(64, table[128]);
}

// ---------------------------------------------------------------- scaling

TEST_F(SFormWindow, ScaleToPixelsRoundingKinds) {
  struct TCase {
    int32_t Dpi;
    double Value;
    uint8_t Kind;
    int32_t Expected;
  };
  // Kind 0 rounds to the nearest number with halves to the even one, 1 cuts towards zero, 2 rounds
  // up and 3 rounds down. The value is multiplied by dpi / 96 first: -1.3 at 120 dpi is -1.625,
  // giving -2, -1, -1 and -2 for kinds 0 to 3. A DPI of 0 scales by 1, so 2.5 stays 2.5 and
  // becomes 2.
  const TCase cases[] = {
      {96, 1.5, 0, 2},   {96, 1.5, 1, 1},   {96, 1.5, 2, 2},    {96, 1.5, 3, 1},    {96, 2.5, 0, 2},
      {0, 2.5, 0, 2},    {0, 2.4, 2, 3},    {144, 10, 0, 15},   {144, 1, 0, 2},     {144, 3, 0, 4},
      {120, -1.3, 1, -1}, {120, -1.3, 2, -1}, {120, -1.3, 3, -2}, {120, -1.3, 0, -2}, {192, 0.25, 0, 0},
  };
  for (const TCase& c : cases) {
    // The DPI must be set before the form is made, since the form takes it over at its creation.
    App().ForcedDpi = c.Dpi;
    TFormPtr form = MakeForm(0, 20, 20);
    ASSERT_EQ(c.Dpi, form->Dpi());
    EXPECT_EQ(c.Expected, form->ScaleToPixels(c.Kind, c.Value)) << c.Dpi << " " << c.Value << " kind " << int(c.Kind);
  }
  App().ForcedDpi = 96;
  TFormPtr form = MakeForm(0, 20, 20);
  // 3e9 does not fit into 32 signed bits, so the conversion has to throw instead of wrapping
  // round; the next line checks the negative side.
  EXPECT_THROW(form->ScaleToPixels(0, 3e9), ERangeError);
  EXPECT_THROW(form->ScaleToPixels(1, -3e9), ERangeError);
  // Converts from the given DPI to the form's own: 150 * 96 / 144 = 100.
  EXPECT_EQ(100, form->ScaleFromDpi(150, 144, 0));
}

TEST_F(SFormWindow, SkinValueCachesFollowEachFormsDpi) {
  App().ForcedDpi = 96;
  TFormPtr small = MakeForm(0, 20, 20);
  App().ForcedDpi = 144;
  TFormPtr large = MakeForm(0, 20, 20);
  TScaledLength length = SkinLength(10);
  TScaledLength absolute = SkinLength(7, true);
  TScaledRect rect = SkinRect(2, 4, 6, 8);
  // Both forms read the same value objects in turn, and the second round comes after each has been
  // converted for the other DPI. A cache that ignored the DPI would hand 15 to the small form,
  // where 10 * 96 / 96 = 10 is right.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(10, small->GetSkinLength(length));
    EXPECT_EQ(15, large->GetSkinLength(length));
    EXPECT_EQ(7, large->GetSkinLength(absolute));
    EXPECT_EQ(6, large->GetSkinRect(rect).top);
    EXPECT_EQ(4, small->GetSkinRect(rect).top);
  }
  // Pictures: the same value at each form's own scale.
  TSkinImage picture = SkinImage(L"CreateImage:FF102030,10,10");
  EXPECT_EQ(10, small->GetSkinImage(picture)->Width);
  EXPECT_EQ(15, large->GetSkinImage(picture)->Width);
  EXPECT_EQ(10, small->GetSkinImage(picture)->Width);
}

// ---------------------------------------------------------------- placement and DPI

TEST_F(SFormWindow, PlacementModes) {
  TFormPtr reference = MakeForm(13, 400, 300);
  reference->SetWindowBounds({200, 300, 600, 600}, true);
  const RECT monitor = reference->GetMonitorRect(mrMonitor, mmNearest);
  const POINT monitorCentre{(monitor.left + monitor.right) / 2, (monitor.top + monitor.bottom) / 2};
  struct TCase {
    const char* Name;
    bool Reference;
    bool ReferenceShown;
    int Mode;
    POINT Expected;
  };
  // The reference spans (200, 300) to (600, 600), so its centre is (400, 450), and the placed form
  // is 100 x 80, hence the offsets of 50 and 40. In mode 2 its top is 300 - 80 = 220, so its
  // bottom edge touches the reference's top.
  const TCase cases[] = {
      {"mode 0", true, true, pmCentreOnMonitor, {monitorCentre.x - 50, monitorCentre.y - 40}},
      {"mode 1, shown", true, true, pmCentreOnForm, {400 - 50, 450 - 40}},
      {"mode 1, hidden", true, false, pmCentreOnForm, {monitorCentre.x - 50, monitorCentre.y - 40}},
      {"mode 2", true, true, pmAboveForm, {400 - 50, 300 - 80}},
      {"mode 2 without reference: as mode 0", false, false, pmAboveForm, {monitorCentre.x - 50, monitorCentre.y - 40}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.ReferenceShown) {
      reference->Show();
    } else {
      reference->Hide();
    }
    Pump();
    // A fresh form of 10 x 10 for each case, so neither the position nor the size expected below
    // can be left over from the case before.
    TFormPtr form = MakeForm(13, 10, 10);
    form->PlaceAt({100, 80}, c.Reference ? reference.get() : nullptr, c.Mode, mrMonitor);
    EXPECT_EQ(c.Expected.x, form->Origin.x);
    EXPECT_EQ(c.Expected.y, form->Origin.y);
    EXPECT_EQ(100, form->GetWidthPx());
    RECT r;
    GetWindowRect(form->WindowHandle(), &r);
    EXPECT_EQ(c.Expected.x, r.left) << "the hidden window was moved";
    EXPECT_EQ(c.Expected.y, r.top);
  }
}

TEST_F(SFormWindow, SizeLimits) {
  TFormPtr form = MakeForm(13, 500, 350);
  // The minimum width of 400 exceeds the maximum of 300 in both calls. The second changes only the
  // minimum height, and the maximum must come out corrected there too.
  form->SetSizeConstraints({400, 0}, {300, 0});
  form->SetSizeConstraints({400, 40}, {300, 0});
  EXPECT_EQ(400, form->MaxSize.cx) << "a maximum below the minimum becomes the minimum";
  EXPECT_EQ(0, form->MaxSize.cy) << "a maximum of 0 stays no limit";
  struct TCase {
    SIZE Asked, Got;
  };
  // Both width limits are now 400, so the width is fixed: 100 and 900 both give 400. The height
  // has a minimum of 40 and no maximum, so 50 and 2000 pass unchanged.
  for (TCase c : {TCase{{100, 50}, {400, 50}}, TCase{{900, 2000}, {400, 2000}}}) {
    form->SetPositionAndSize(nullptr, &c.Asked);
    EXPECT_EQ(c.Got.cx, form->GetWidthPx());
    EXPECT_EQ(c.Got.cy, form->GetHeightPx());
  }
}

TEST_F(SFormWindow, DpiRoundTrips) {
  App().ForcedDpi = -1;
  TFormPtr form = MakeForm(13, 400, 300);
  ASSERT_EQ(96, form->Dpi());
  form->SetSizeConstraints({200, 100}, {800, 600});
  TProbe* child = testsupport::Probe(form.get(), {10, 20, 110, 70}, 0xFF808080);
  form->Show();
  Pump();
  struct TStep {
    int32_t Dpi;
    int32_t Expected;
    SIZE Size;
    TRect Child;
    SIZE Min;
  };
  // From 96 to 144 all lengths grow by 1.5: 400 x 300 becomes 600 x 450 and the child's right edge
  // 110 becomes 165. Going back must give the first numbers exactly, and the second trip would
  // show any rounding error that adds up.
  const TStep steps[] = {
      {95, 96, {400, 300}, {10, 20, 110, 70}, {200, 100}},     // below 96: nothing
      {96, 96, {400, 300}, {10, 20, 110, 70}, {200, 100}},     // unchanged
      {144, 144, {600, 450}, {15, 30, 165, 105}, {300, 150}},  //
      {96, 96, {400, 300}, {10, 20, 110, 70}, {200, 100}},     //
      {144, 144, {600, 450}, {15, 30, 165, 105}, {300, 150}},  //
      {96, 96, {400, 300}, {10, 20, 110, 70}, {200, 100}},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.Dpi);
    form->ChangeDpi(s.Dpi, false);
    Pump();
    EXPECT_EQ(s.Expected, form->Dpi());
    EXPECT_EQ(s.Size.cx, form->GetWidthPx());
    EXPECT_EQ(s.Size.cy, form->GetHeightPx());
    EXPECT_TRUE(EqualRect(&s.Child, &child->BoundsRect)) << child->BoundsRect.left << "," << child->BoundsRect.top;
    EXPECT_EQ(s.Min.cx, form->MinSize.cx);
    EXPECT_EQ(s.Min.cy, form->MinSize.cy);
    RECT r;
    GetWindowRect(form->WindowHandle(), &r);
    // The real window and the back buffer must follow as well, not only the form's own size.
    EXPECT_EQ(s.Size.cx, r.right - r.left);
    EXPECT_EQ(s.Size.cx, form->BackBuffer()->Width);
  }
  // A forced DPI overrides every change.
  App().ForcedDpi = 144;
  // The request for 120 ends at 144, and the request for 96 leaves it there. The width is 400 *
  // 1.5 = 600, so the second call did not scale the form a second time.
  form->ChangeDpi(120, false);
  EXPECT_EQ(144, form->Dpi());
  form->ChangeDpi(96, false);
  EXPECT_EQ(144, form->Dpi());
  EXPECT_EQ(600, form->GetWidthPx());
  // A form made under the forced DPI starts at it.
  TFormPtr forced = MakeForm(13, 10, 10);
  EXPECT_EQ(144, forced->Dpi());
}

// ---------------------------------------------------------------- moving and sizing

void SnapSkin(TFormSkin& s) {
  // With margins of 7 the outer area reaches 7 pixels beyond the work area on each side, so a form
  // lying against it has its visible edge on the work area's edge.
  s.OuterMargins = SkinRect(7, 7, 7, 7);
  s.CaptionHeight = SkinLength(30);
  s.BackgroundActive = 0xFFFFFFFF;
}

TEST_F(SFormWindow, MovedWindowsSnapToTheWorkAreaWithinTenPixels) {
  TFormPtr form = MakeForm(0, 300, 200, ffAppWindow, SnapSkin);
  TFormPtr loose = MakeForm(0, 300, 200, ffAppWindow, [](TFormSkin& s) {
    // Everything but the snap distance is shared with the first form, so a difference between the
    // two answers can come only from EdgeDocking.
    SnapSkin(s);
    s.EdgeDocking = 0;
  });
  for (TForm* f : {form.get(), loose.get()}) {
    f->Show();
    f->SetWindowBounds({100, 100, 400, 300}, false);
  }
  Pump();
  RECT area, outer;
  form->GetWorkArea(area, outer, mrWorkArea, false);
  ASSERT_EQ(area.left - 7, outer.left);
  struct TCase {
    const char* Name;
    long X, Y, Flags;
    long ExpectedX, ExpectedY;
    bool Snaps;  // false: the loose form keeps the proposal too
  };
  const long oL = outer.left, oT = outer.top, oR = outer.right, oB = outer.bottom;
  // A snap needs a distance below 10: 9 pixels from the bottom still snaps, 10 from the left does
  // not. It works from both sides of an edge, as the rows 5 pixels past the right and 6 above the
  // top show. Right and bottom are measured at the far side of the window, hence the 300 and 200.
  const TCase cases[] = {
      {"4 px from the left", oL + 4, 50, 0, oL, 50, true},
      {"10 px from the left: too far", oL + 10, 50, 0, oL + 10, 50, false},
      {"5 px from the right", oR - 300 + 5, 60, 0, oR - 300, 60, true},
      {"9 px from the bottom", 200, oB - 200 - 9, 0, 200, oB - 200, true},
      {"6 px above the top", 200, oT - 6, 0, 200, oT, true},
      {"neither moved nor sized", oL + 4, 50, SWP_NOMOVE | SWP_NOSIZE, oL + 4, 50, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The peer only proposes a position and reads back what the form made of it. The window itself
    // stays at (100, 100), which the checks after this loop rely on.
    EXPECT_EQ((std::vector<long>{c.ExpectedX, c.ExpectedY, 300, 200}),
              PeerAnswer(L"poschanging", form->WindowHandle(), {c.X, c.Y, 300, 200, c.Flags}));
    EXPECT_EQ((std::vector<long>{c.X, c.Y, 300, 200}),
              PeerAnswer(L"poschanging", loose->WindowHandle(), {c.X, c.Y, 300, 200, c.Flags}))
        << "snap distance 0 never snaps";
  }
  // A caption that would leave every monitor keeps the window where it is.
  EXPECT_EQ((std::vector<long>{100, 100, 300, 200}),
            PeerAnswer(L"poschanging", form->WindowHandle(), {-5000, 50, 300, 200, 0}));

  // The move loop lost the capture: the window stays at the loop's start.
  PeerSend(form->WindowHandle(), WM_ENTERSIZEMOVE);
  EXPECT_EQ(1, form->SizeMoveMode);
  PeerSend(form->WindowHandle(), WM_CAPTURECHANGED);
  EXPECT_EQ(2, form->SizeMoveMode);
  EXPECT_EQ((std::vector<long>{100, 100, 300, 200}),
            PeerAnswer(L"poschanging", form->WindowHandle(), {400, 420, 300, 200, 0}));
  PeerSend(form->WindowHandle(), WM_EXITSIZEMOVE);
  EXPECT_EQ(0, form->SizeMoveMode);
  EXPECT_EQ((std::vector<long>{400, 420, 300, 200}),
            PeerAnswer(L"poschanging", form->WindowHandle(), {400, 420, 300, 200, 0}));
}

TEST_F(SFormWindow, SizingSnapsAndKeepsTheLimits) {
  TFormPtr form = MakeForm(0, 300, 200, ffAppWindow, SnapSkin);
  form->SetSizeConstraints({250, 150}, {0, 0});
  form->Show();
  RECT area, outer;
  form->GetWorkArea(area, outer, mrWorkArea, false);
  struct TCase {
    const char* Name;
    long Edge;
    RECT Proposed, Expected;
  };
  // When a limit applies, the side opposite the dragged edge stays put: dragging the left edge
  // leaves right at 400, so left becomes 400 - 250 = 150, and the top becomes 300 - 150 = 150. In
  // the third row the top moves although the bottom is dragged, and the answer is the window's
  // present rectangle.
  const TCase cases[] = {
      {"right edge 4 px from the right", WMSZ_RIGHT, {100, 100, outer.right - 4, 300},
       {100, 100, outer.right, 300}},
      {"left edge below the minimum width", WMSZ_LEFT, {300, 100, 400, 300}, {150, 100, 400, 300}},
      {"bottom edge with a moved top", WMSZ_BOTTOM, {100, 120, 400, 500}, {100, 100, 400, 300}},
      {"top edge below the minimum height", WMSZ_TOP, {100, 200, 400, 300}, {100, 150, 400, 300}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case needs the starting rectangle again, because the form takes on the answered size
    // while it is being sized.
    form->SetWindowBounds({100, 100, 400, 300}, false);
    Pump();
    const RECT& p = c.Proposed;
    EXPECT_EQ((std::vector<long>{c.Expected.left, c.Expected.top, c.Expected.right, c.Expected.bottom}),
              PeerAnswer(L"sizing", form->WindowHandle(), {c.Edge, p.left, p.top, p.right, p.bottom}));
    EXPECT_EQ(c.Expected.left, form->Origin.x) << "the form paints at the new size during the drag";
    EXPECT_EQ(c.Expected.right - c.Expected.left, form->GetWidthPx());
  }
}

// ---------------------------------------------------------------- other messages

class TDropForm : public TTestForm {
 public:
  // The names are stored before the answer is given, so a refused drop can be checked for them
  // too.
  bool DropFiles(const std::vector<std::wstring>& names) override {
    Dropped = names;
    return Accept;
  }
  // The size is checked before the data is read, so the pointer is used only when it covers a
  // whole long.
  bool CopyData(const COPYDATASTRUCT& data) override {
    return data.cbData == sizeof(long) && *static_cast<const long*>(data.lpData) == 42;
  }
  std::vector<std::wstring> Dropped;
  bool Accept = true;
};

TEST_F(SFormWindow, MessagesFromAnotherProgram) {
  TTestForm::NextFlags = ffAppWindow | ffNoActivate | ffAcceptFiles;
  std::unique_ptr<TDropForm> form(CreateForm<TDropForm>(13, nullptr));
  struct TCase {
    const char* Name;
    UINT Message;
    long WParam, LParam;
    long Result;
  };
  // The numbers are the results the sender sees. MA_NOACTIVATE goes with the ffNoActivate flag set
  // above. The last row, WM_ENABLE with a wParam of 0, also changes the form, and the Enabled
  // checks after the loop depend on it.
  const TCase cases[] = {
      {"cursor in the client area: the form sets it", WM_SETCURSOR, 0, HTCLIENT, 1},
      {"never activated by a click", WM_MOUSEACTIVATE, 0, 0, MA_NOACTIVATE},
      {"the keyboard layout stays", WM_INPUTLANGCHANGEREQUEST, 0, 0, 0},
      {"the session may end", WM_QUERYENDSESSION, 0, 0, 1},
      {"disabled by the system", WM_ENABLE, 0, 0, 0},
  };
  testsupport::TTempFolder temp;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::wstring out = temp.File(L"result.txt");
    ASSERT_EQ(0, RunPeerServing(L"send " + std::to_wstring(uintptr_t(form->WindowHandle())) + L" " +
                                std::to_wstring(c.Message) + L" " + std::to_wstring(c.WParam) + L" " +
                                std::to_wstring(c.LParam) + L" \"" + out + L"\""));
    EXPECT_EQ(std::to_string(c.Result) + " 0 0 0\n", testsupport::ReadFileBytes(out));
  }
  EXPECT_FALSE(form->Enabled);
  EXPECT_FALSE(form->GetEnabled());
  EXPECT_EQ((std::vector<long>{2, 0, 0, 0}), PeerAnswer(L"copydata", form->WindowHandle(), {42}))
      << "data the form took";

  // Dropped files: every name in order, the drop freed in every case.
  const std::wstring files[] = {L"C:\\one.txt", L"C:\\folder\\two words.dat"};
  for (bool accept : {true, false}) {
    form->Accept = accept;
    form->Dropped.clear();
    std::wstring list;
    for (const std::wstring& f : files) list += f + L'\0';
    // Each name ends with a null, and this extra one closes the list, as the DROPFILES layout
    // demands.
    list += L'\0';
    // The memory is movable and filled with zeros, so the DROPFILES fields not set below are 0.
    // After Perform the test must not free it, as the form's handler owns the drop and releases
    // it.
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    // Called directly in this process, since the memory handle has no meaning in the peer's.
    EXPECT_EQ(0, form->Perform(WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0));
    EXPECT_EQ((std::vector<std::wstring>{files[0], files[1]}), form->Dropped);
    EXPECT_EQ(UINT(GMEM_INVALID_HANDLE), GlobalFlags(memory)) << "the drop is released";
  }
}

TEST_F(SFormWindow, ChildFormsGoWithTheirOwnerLastFirst) {
  TFormPtr owner = MakeForm(13, 300, 200);
  std::vector<std::wstring> order;
  struct TNoting : TTestForm {
    // Name is still alive here, as members of the base classes are destroyed only after this body
    // has run.
    ~TNoting() override { Order->push_back(Name); }
    std::vector<std::wstring>* Order = nullptr;
  };
  for (int i = 0; i < 3; ++i) {
    // The owner frees its child forms, so this pointer must not be deleted or put into a smart
    // pointer.
    TNoting* child = CreateForm<TNoting>(13, owner.get());
    child->Name = L"child" + std::to_wstring(i);
    child->Order = &order;
    EXPECT_EQ(owner->Dpi(), child->Dpi());
  }
  // The handle is fetched while the child still exists; after the reset only the bare handle can
  // be asked about.
  HWND first = owner->ChildForms[0]->WindowHandle();
  EXPECT_EQ(owner->WindowHandle(), GetWindow(first, GW_OWNER));
  // The owner is freed explicitly while the order vector is alive. The vector is declared later
  // than the owner, so at the end of the scope it would go first and the children would write into
  // a dead object.
  owner.reset();
  EXPECT_EQ((std::vector<std::wstring>{L"child2", L"child1", L"child0"}), order);
  EXPECT_FALSE(IsWindow(first));
}

}  // namespace
