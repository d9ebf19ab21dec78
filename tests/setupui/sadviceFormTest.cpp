// Advice balloons on a real owner form with the built-in skin: where the
// balloon lands for controls in the middle of the screen, at its right edge
// and over the whole screen, on each requested side (GetWindowRect); the
// balloon is topmost and never activated, the foreground window stays the
// owner; the balloon hides while its owner is minimised or inactive and
// comes back with it; it follows a moved owner; the same text keeps the
// balloon, a value change closes it; an "<html>" text goes to an HTML
// label; a right-to-left form swaps left and right; a skin without arrow
// pictures gets a drawn arrow that opens into the body.
// Pictures of a balloon on each side go to <build>\setupui-pictures.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "setup/ui/selements.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/shtmllabel.h"
#include "setup/ui/sskins.h"
#include "tests/setupui/FormTestSupport.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

class TAdviceTestApp : public TApplication {
 public:
  std::wstring GetAppName() override { return L"VelTests"; }
  std::wstring ClassName() const override { return L"TAdviceTestApp"; }
  bool IsDpiAware() override { return true; }
  void GetDpiOverride(int32_t& dpi, int32_t, const RECT&) override { dpi = 96; }
};

class TAdviceOwnerForm : public TForm {
 public:
  std::wstring ClassName() const override { return L"TAdviceOwnerForm"; }
  uint32_t GetFormFlags() override { return ffAppWindow; }
};

TSkinId Id(const char* name) { return testsupport::BuiltinSkinId(name); }

using testsupport::PumpFor;

constexpr POINT OwnerAt{100, 80};

class AdviceBalloons : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::BindPixwellForTests(); }
  void SetUp() override {
    StartApplication(std::make_unique<TAdviceTestApp>());
    FontBytes = testsupport::ReadFileBytes(L"Z:\\usr\\share\\fonts\\truetype\\paratype\\PTS55F.ttf");
    ASSERT_FALSE(FontBytes.empty()) << "fonts-paratype is installed by scripts/setup";
    ASSERT_TRUE(CreateFontsLibrary().AddCustomFont(L"PT Sans", FontBytes.data(), uint32_t(FontBytes.size()), false,
                                                   false));
    Owner.reset(CreateForm<TAdviceOwnerForm>(Id("TDialogFormSkin_MessageForm"), nullptr));
    Owner->Name = L"Owner";
    Owner->SetWindowBounds({OwnerAt.x, OwnerAt.y, OwnerAt.x + 500, OwnerAt.y + 360}, true);
    Owner->Show();
    Field = CreateElement<TButton>(Id("TButtonSkin_DialogButton"), Owner.get());
    Field->Caption = L"Folder";
    Field->SetBoundsPx({40, 60, 240, 90});
    PumpFor(60);
  }
  void TearDown() override {
    Owner.reset();
    FreeApplication();
    FreeFontsLibrary();
  }
  // Puts the field at a screen rectangle.
  void PlaceField(const RECT& screen) {
    Field->SetBoundsPx({screen.left - Owner->Origin.x, screen.top - Owner->Origin.y, screen.right - Owner->Origin.x,
                        screen.bottom - Owner->Origin.y});
  }
  TAdviceForm* Balloon() const { return Field->AdviceBalloon; }
  bool Shown() const {
    TAdviceForm* b = Balloon();
    return b && IsWindowVisible(b->WindowHandle());
  }
  RECT BalloonRect() const {
    RECT r{};
    GetWindowRect(Balloon()->WindowHandle(), &r);
    return r;
  }
  // The owner restored and in front; false when the display would not give
  // it the foreground. (A minimised window may stay the foreground window.)
  bool OwnerInFront() {
    const auto inFront = [this] {
      return GetForegroundWindow() == Owner->WindowHandle() && !IsIconic(Owner->WindowHandle());
    };
    for (int i = 0; i < 20 && !inFront(); ++i) {
      Owner->Show();
      PumpFor(50);
    }
    return inFront();
  }

  std::string FontBytes;
  std::unique_ptr<TAdviceOwnerForm> Owner;
  TButton* Field = nullptr;  // the owner's
};

TEST_F(AdviceBalloons, PlacedBesideTheControlOnTheFirstSideThatFits) {
  const int32_t sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  struct TCase {
    const char* Name;
    const wchar_t* Picture;  // saved when set
    RECT Control;            // screen pixels
    uint8_t Side;
    // The side of the control the balloon lies on; -1 over the control.
    int Lies;
  };
  const TCase cases[] = {
      {"middle, right wanted", L"sadvice-right", {540, 480, 740, 510}, adRight, adRight},
      {"middle, left wanted", L"sadvice-left", {540, 480, 740, 510}, adLeft, adLeft},
      {"middle, above wanted", L"sadvice-above", {540, 480, 740, 510}, adAbove, adAbove},
      {"middle, below wanted", L"sadvice-below", {540, 480, 740, 510}, adBelow, adBelow},
      {"right edge: the right does not fit", nullptr, {sw - 100, 480, sw - 10, 510}, adRight, adLeft},
      {"top edge: above does not fit, below does", nullptr, {540, 2, 740, 30}, adAbove, adBelow},
      {"bottom edge, below wanted", nullptr, {540, sh - 30, 740, sh - 4}, adBelow, adAbove},
      {"the whole screen: nothing fits", L"sadvice-over", {0, 0, sw, sh}, adRight, -1},
  };
  int number = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    PlaceField(c.Control);
    // A new text each time: the same text would keep the shown balloon.
    Field->ShowAdvice(L"Choose another folder (" + std::to_wstring(++number) + L")", c.Side);
    PumpFor(40);
    ASSERT_TRUE(Shown());
    TAdviceForm& b = *Balloon();
    const RECT r = BalloonRect();
    const RECT& t = c.Control;
    const int32_t cx = (t.left + t.right) / 2, cy = (t.top + t.bottom) / 2;
    const int32_t mx = (r.left + r.right) / 2, my = (r.top + r.bottom) / 2;
    const RECT band = b.ArrowBand;
    switch (c.Lies) {
      case adRight:
        EXPECT_EQ(t.right, r.left);
        EXPECT_LE(std::abs(my - cy), 1) << "centred on the control";
        EXPECT_GT(band.left, 0) << "arrow on the left";
        break;
      case adLeft:
        EXPECT_EQ(t.left, r.right);
        EXPECT_LE(std::abs(my - cy), 1) << "centred on the control";
        EXPECT_GT(band.right, 0) << "arrow on the right";
        break;
      case adAbove:
        EXPECT_EQ(t.top, r.bottom);
        EXPECT_LE(std::abs(mx - cx), 1) << "centred on the control";
        EXPECT_GT(band.bottom, 0) << "arrow at the bottom";
        break;
      case adBelow:
        EXPECT_EQ(t.bottom, r.top);
        EXPECT_LE(std::abs(mx - cx), 1) << "centred on the control";
        EXPECT_GT(band.top, 0) << "arrow at the top";
        break;
      default: {
        // The top-left corner of the screen shrunk by the arrows, no arrow,
        // nothing painted.
        EXPECT_EQ(b.ArrowPicture(2)->Width, r.left);
        EXPECT_EQ(b.ArrowPicture(3)->Height, r.top);
        EXPECT_TRUE(band.left == 0 && band.top == 0 && band.right == 0 && band.bottom == 0);
        const TImage& buffer = *b.BackBuffer();
        bool painted = false;
        for (int32_t y = 0; y < buffer.Height; ++y)
          for (int32_t x = 0; x < buffer.Width; ++x) painted = painted || (buffer.GetPixel(x, y) >> 24) != 0;
        EXPECT_FALSE(painted);
        break;
      }
    }
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= sw && r.bottom <= sh) << "on the screen";
    if (c.Lies >= 0) {
      // The body is painted.
      const TImage& buffer = *b.BackBuffer();
      EXPECT_NE(0u, buffer.GetPixel(buffer.Width / 2, buffer.Height / 2) >> 24);
    }
    if (c.Picture) testsupport::SavePicture(*b.BackBuffer(), c.Picture);
  }
}

TEST_F(AdviceBalloons, NeverTakesTheForegroundAndHidesWithItsOwner) {
  if (!OwnerInFront()) GTEST_SKIP() << "the display did not give the owner the foreground";
  Field->ShowAdvice(L"The folder is not empty", adRight);
  PumpFor(60);
  ASSERT_TRUE(Shown());
  EXPECT_EQ(Owner->WindowHandle(), GetForegroundWindow());
  EXPECT_FALSE(Balloon()->Active);
  const LONG exStyle = GetWindowLongW(Balloon()->WindowHandle(), GWL_EXSTYLE);
  EXPECT_NE(0, exStyle & WS_EX_TOPMOST) << "above the other windows";
  EXPECT_NE(0, exStyle & WS_EX_NOACTIVATE) << "never activated by a click either";
  const RECT placed = BalloonRect();

  // Minimised and restored.
  Owner->Minimize();
  PumpFor(100);
  EXPECT_FALSE(Shown()) << "hidden with its minimised owner";
  if (!OwnerInFront()) GTEST_SKIP() << "the display did not give the owner the foreground back";
  PumpFor(60);
  EXPECT_TRUE(Shown()) << "back with its owner";

  // Another window takes the activation, then the owner again.
  std::unique_ptr<TAdviceOwnerForm> other(CreateForm<TAdviceOwnerForm>(Id("TDialogFormSkin_MessageForm"), nullptr));
  other->SetWindowBounds({800, 600, 1000, 700}, true);
  other->Show();
  for (int i = 0; i < 20 && GetForegroundWindow() != other->WindowHandle(); ++i) {
    other->Show();
    PumpFor(50);
  }
  if (GetForegroundWindow() != other->WindowHandle()) GTEST_SKIP() << "the other form did not get the foreground";
  PumpFor(60);
  EXPECT_FALSE(Shown()) << "hidden while its owner is inactive";
  if (!OwnerInFront()) GTEST_SKIP() << "the display did not give the owner the foreground back";
  PumpFor(60);
  EXPECT_TRUE(Shown()) << "back when its owner is active";
  const RECT back = BalloonRect();
  EXPECT_TRUE(EqualRect(&placed, &back)) << "at its last place";
}

TEST_F(AdviceBalloons, FollowsTheMovedOwner) {
  Field->ShowAdvice(L"Not enough room on this drive", adBelow);
  PumpFor(40);
  ASSERT_TRUE(Shown());
  const RECT before = BalloonRect();
  Owner->SetWindowBounds({OwnerAt.x + 70, OwnerAt.y + 45, OwnerAt.x + 570, OwnerAt.y + 405}, true);
  PumpFor(60);
  const RECT after = BalloonRect();
  EXPECT_EQ(before.left + 70, after.left);
  EXPECT_EQ(before.top + 45, after.top);
  EXPECT_EQ(before.right - before.left, after.right - after.left);
}

TEST_F(AdviceBalloons, TheSameTextKeepsTheBalloonAndAChangeClosesIt) {
  Field->ShowAdviceText(L"Too long", 0xFFFF2323, adRight);
  TAdviceForm* first = Balloon();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(Field, first->Control);
  Field->ShowAdviceText(L"Too long", 0xFFFF2323, adRight);
  EXPECT_EQ(first, Balloon()) << "same text and colour";
  EXPECT_TRUE(first->ClosePending == false);
  Field->ShowAdviceText(L"Too long", 0xFF2323FF, adRight);
  ASSERT_NE(nullptr, Balloon());
  EXPECT_TRUE(first->ClosePending) << "another colour replaces the balloon";
  EXPECT_EQ(nullptr, first->Control) << "the closed balloon lets go of the control";

  // An HTML text in capitals: shown by a label, kept whole for comparing.
  const std::wstring html = L"<HTML>Choose <b>another</b> folder</HTML>";
  Field->ShowAdviceText(html, 0xFFFF2323, adRight);
  TAdviceForm* htmlBalloon = Balloon();
  ASSERT_NE(nullptr, htmlBalloon);
  ASSERT_NE(nullptr, htmlBalloon->HtmlLabel);
  EXPECT_EQ(html, htmlBalloon->HtmlText);
  EXPECT_TRUE(htmlBalloon->PlainText.empty());
  EXPECT_EQ(L"Choose <b>another</b> folder", htmlBalloon->HtmlLabel->Source);
  const TPoint origin = htmlBalloon->GetTextOrigin();
  EXPECT_EQ(origin.x, htmlBalloon->HtmlLabel->BoundsRect.left) << "the label follows the arrow band";
  Field->ShowAdviceText(html, 0xFFFF2323, adRight);
  EXPECT_EQ(htmlBalloon, Balloon());
  PumpFor(40);
  testsupport::SavePicture(*htmlBalloon->BackBuffer(), L"sadvice-html");

  // A value change closes it; the application frees it on a later tick.
  Field->Changed();
  EXPECT_EQ(nullptr, Balloon());
  EXPECT_FALSE(IsWindowVisible(htmlBalloon->WindowHandle()));
  PumpFor(60);
}

// In a right-to-left form the control's place is mirrored in the form's
// width, and a balloon asked for on its left opens on its right.
TEST_F(AdviceBalloons, RightToLeftFormMirrorsTheControlAndTheSide) {
  Owner->SetRightToLeft(true);
  Field->ShowAdvice(L"Mirrored", adLeft);
  PumpFor(40);
  ASSERT_TRUE(Shown());
  const RECT r = BalloonRect();
  const int32_t mirroredRight = Owner->Origin.x + Owner->GetWidthPx() - Field->BoundsRect.left;
  EXPECT_EQ(mirroredRight, r.left);
  EXPECT_GT(Balloon()->ArrowBand.left, 0) << "arrow on the left, pointing at the control";
  Owner->SetRightToLeft(false);
}

// A skin that names no arrow pictures: the balloon draws its arrow in the
// body's colours, and the arrow's base covers the body's edge, so the
// arrow opens into the body.
TEST_F(AdviceBalloons, DrawsItsOwnArrowWithoutArrowPictures) {
  TAdviceForm* b = CreateForm<TAdviceForm>(0, Owner.get());
  TAdviceFormSkin& s = b->AdviceSkin();
  s.BackInactive = SkinImage(L"Balloon_normal.png", 4);
  s.FramePictureMargins = SkinRect(2, 2, 2, 2, true);
  s.Font = SkinFont(L"PT Sans_13");
  s.TextFlags = 9;
  s.MaxTextWidth = SkinLength(400);
  s.TextMargins = SkinRect(13, 8, 13, 8);
  b->TargetRect = Field->BoundsRect;
  b->ShowText(nullptr, 0xFFFF2323, L"Drawn arrow");
  PumpFor(40);
  ASSERT_GT(b->ArrowBand.left, 0) << "right of the control, arrow on the left";
  const TImage& buffer = *b->BackBuffer();
  const TImage* arrow = b->ArrowPicture(0);
  ASSERT_NE(nullptr, arrow);
  const int32_t y = b->ArrowPosition;
  const TBGRAColor edge = buffer.GetPixel(0, y), inside = buffer.GetPixel(buffer.Width / 2, 2);
  EXPECT_NE(0u, edge >> 24) << "the tip is painted";
  const TBGRAColor bodyEdgeAway = buffer.GetPixel(b->ArrowBand.left, 3);
  const TBGRAColor opening = buffer.GetPixel(b->ArrowBand.left, y);
  EXPECT_NE(bodyEdgeAway, opening) << "the body's edge is covered where the arrow meets it";
  EXPECT_EQ(inside, opening) << "the arrow's base carries the body's fill";
  testsupport::SavePicture(buffer, L"sadvice-drawn-arrow");
  b->Close();
  PumpFor(40);
}

}  // namespace
