// The setup's dialog form on a real layered window with the built-in skin
// and the fonts its skin library loads: the caption-button strip for each
// button set (places, names, window styles, window-menu entries), Maximize
// and Restore taking turns as the window state changes by clicks, the
// Alt+F4 rules for modeless and modal dialogs, a border drag that resizes
// nothing, the taskbar-button rule with an owner, the logo in the corner
// (also at 150 %), and a right-to-left dialog with its strip, logo and
// caption mirrored. Pictures go to <build>\setupui-pictures.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/OSDetect.h"
#include "common/si18n.h"
#include "setup/Skin.h"
#include "setup/ui/SetupTexts.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/sicons.h"
#include "setup/ui/sskins.h"
#include "tests/setupui/FormTestSupport.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/setupui/SkinFormTestFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// A dialog whose caption buttons the test picks by bit mask. As the cases below show, 1 is Close,
// 2 Maximize and 4 Minimize, so 5 is Close with Minimize; 8 puts no button in the strip but adds
// the tray entry to the window menu.
class TTestDialog : public TDialogForm {
 public:
  explicit TTestDialog(uint32_t buttons) : Buttons(buttons) {}
  std::wstring ClassName() const override { return L"TTestDialog"; }
  uint32_t GetCaptionButtons() override { return Buttons; }
  uint32_t Buttons;
};

class TOwnerForm : public TForm {
 public:
  std::wstring ClassName() const override { return L"TOwnerForm"; }
};

TSkinId SetupFormSkin() { return testsupport::BuiltinSkinId("TDialogFormSkin_SetupForm"); }

// A missing element gives -1 on all four sides, which lets a test expect "no button" with the same
// comparison as a place.
TRect Rect(const TVisualElement* e) { return e ? e->BoundsRect : TRect{-1, -1, -1, -1}; }

// Turns a rectangle into text such as "12,12-36,36", so one expectation covers all four sides and
// a failure prints both rectangles readably.
std::string Show(const TRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

class SkinDialogForm : public testsupport::SkinFormTest {
 protected:
  SkinDialogForm() : SkinFormTest(L"TDialogTestApp") {}
  void SetUp() override {
    SkinFormTest::SetUp();
    // Needs the application and skin library that the base SetUp creates, and has to precede the
    // first dialog, since the logo test expects a dialog to have the application's icon.
    Application()->SetIcon(SkinLibrary()->GetIcon(L"MAINICON"));
  }
  void TearDown() override {
    // Forms go before the application they belong to, and dialogs before Owner, because a dialog
    // may have been created with it as its owner.
    Dialogs.clear();
    Owner.reset();
    SkinFormTest::TearDown();
  }
  // A dialog of the button set, 400 x 300 at (100, 100), shown and in
  // front.
  TTestDialog* Make(uint32_t buttons, TForm* owner = nullptr) {
    // Dialogs owns the form. The pointer returned to the test is borrowed and dangles once Dialogs
    // is cleared; closing the dialog does not free it, as the test application leaves closed forms
    // alone.
    Dialogs.emplace_back(CreateForm<TTestDialog>(SetupFormSkin(), owner, buttons));
    TTestDialog* d = Dialogs.back().get();
    d->SetWindowBounds({100, 100, 500, 400}, true);
    d->Show();
    BringToFront(d->WindowHandle());
    return d;
  }

  std::vector<std::unique_ptr<TTestDialog>> Dialogs;
  std::unique_ptr<TOwnerForm> Owner;
};

TEST_F(SkinDialogForm, CaptionStripOfEachButtonSet) {
  struct TCase {
    uint32_t Buttons;
    TRect Close, Maximize, Minimize;
    int32_t CaptionRight;
    bool MaximizeBox, MinimizeBox;
    uint32_t MenuItems;  // 0x1 Close, 0x2 Minimize, 0x4 Restore, 0x8 Maximize, 0x10 tray
  };
  const TRect none{-1, -1, -1, -1};
  // The places follow from a width of 400: the strip ends 13 pixels before the right edge, at 387,
  // each button is 14 wide and the gap is 9, so left edges step by 23: 373, 350, 327. The caption
  // ends 9 before the leftmost button, for example 350 - 9 = 341 for set 5, or at 387 - 9 = 378
  // when there is no button.
  const TCase cases[] = {
      {0, none, none, none, 378, false, false, 0},
      {1, {373, 14, 387, 28}, none, none, 364, false, false, 0x1},
      {5, {373, 14, 387, 28}, none, {350, 14, 364, 28}, 341, false, true, 0x1 | 0x2 | 0x4},
      {7, {373, 14, 387, 28}, {350, 14, 364, 28}, {327, 14, 341, 28}, 318, true, true, 0x1 | 0x2 | 0x4 | 0x8},
      {8, none, none, none, 378, false, false, 0x10 | 0x4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("caption buttons " + std::to_string(c.Buttons));
    TTestDialog* d = Make(c.Buttons);
    d->SetCaption(L"Setup dialog");
    EXPECT_EQ(400, d->GetWidthPx());
    EXPECT_EQ(Show(c.Close), Show(Rect(d->CloseButton)));
    EXPECT_EQ(Show(c.Maximize), Show(Rect(d->MaximizeButton)));
    EXPECT_EQ(Show(c.Minimize), Show(Rect(d->MinimizeButton)));
    if (d->CloseButton) {
      EXPECT_EQ(L"Close", d->CloseButton->Name);
    }
    if (d->MinimizeButton) {
      EXPECT_EQ(SI18NText(46), d->MinimizeButton->HintText);
    }
    // Where the set includes a Restore button it exists from the start but stays hidden while the
    // window is in its normal state.
    if (d->RestoreButton) {
      EXPECT_FALSE(d->RestoreButton->Visible);
    }
    TRect caption;
    ASSERT_NE(nullptr, d->GetCaptionRect(caption)) << "the caption font comes from the skin library's fonts";
    EXPECT_EQ(40, caption.left);
    EXPECT_EQ(c.CaptionRight, caption.right);
    EXPECT_EQ(12, caption.top);
    EXPECT_GT(d->GetCaptionTextWidth(), 0);
    const LONG style = GetWindowLongW(d->WindowHandle(), GWL_STYLE);
    EXPECT_EQ(c.MaximizeBox, (style & WS_MAXIMIZEBOX) != 0);
    EXPECT_EQ(c.MinimizeBox, (style & WS_MINIMIZEBOX) != 0);
    EXPECT_EQ(0, style & WS_THICKFRAME) << "a setup dialog is never resized by the user";
    EXPECT_EQ(c.MenuItems, d->GetWindowMenuItems());
    d->PaintBackBuffer();
    testsupport::SavePicture(*d->BackBuffer(), L"dialog-caption-buttons-" + std::to_wstring(c.Buttons));
    // Frees this dialog before the next is made at the same place, so d must not be used past this
    // point.
    Dialogs.clear();
  }
}

TEST_F(SkinDialogForm, MaximizeAndRestoreTakeTurns) {
  TTestDialog* d = Make(7);
  // Clicks are real desktop input, so without the foreground they might not reach the dialog; the
  // test is skipped rather than failed.
  if (!InFront(d)) GTEST_SKIP() << "the display gives no focus";
  ClickAt(d, d->MaximizeButton);
  // Stops here on failure, because the steps below click a Restore button that is shown only in
  // the maximised state.
  ASSERT_EQ(wmMaximized, d->WindowState);
  EXPECT_FALSE(d->MaximizeButton->Visible);
  EXPECT_TRUE(d->RestoreButton->Visible);
  // The strip follows the right edge of the maximised window.
  EXPECT_EQ(d->GetWidthPx() - 13, d->CloseButton->BoundsRect.right);
  // Restore takes the slot Maximize had: 23 pixels left of Close, as 350 is to 373 in the
  // 400-pixel window.
  EXPECT_EQ(d->CloseButton->BoundsRect.left - 23, d->RestoreButton->BoundsRect.left);
  d->PaintBackBuffer();
  testsupport::SavePicture(*d->BackBuffer(), L"dialog-maximized");
  ClickAt(d, d->RestoreButton);
  ASSERT_EQ(wmNormal, d->WindowState);
  EXPECT_TRUE(d->MaximizeButton->Visible);
  EXPECT_FALSE(d->RestoreButton->Visible);
  EXPECT_EQ(400, d->GetWidthPx());
  EXPECT_EQ(373, d->CloseButton->BoundsRect.left);
  // Minimised from the maximised state and brought back: maximised again,
  // with Restore shown.
  ClickAt(d, d->MaximizeButton);
  ClickAt(d, d->MinimizeButton);
  ASSERT_EQ(wmMinimized, d->WindowState);
  // From the minimised state the toggle has to return to the state before it, not flip to normal.
  d->ToggleMaximized();
  Pump();
  EXPECT_EQ(wmMaximized, d->WindowState);
  EXPECT_TRUE(d->RestoreButton->Visible);
  EXPECT_FALSE(d->MaximizeButton->Visible);
}

TEST_F(SkinDialogForm, AltF4ClosesModelessDialogsAndModalOnesWithClose) {
  // Modal and Closes differ only in the last case: a modeless dialog closes even with no Close
  // button and keeps result 0, a modal one with Close ends with result 1, and a modal one without
  // it ignores the keys.
  struct TCase {
    const char* Name;
    uint32_t Buttons;
    bool Modal;
    bool Closes;
    int32_t Result;
  } cases[] = {
      {"modeless without Close", 0, false, true, 0},
      {"modal with Close", 1, true, true, 1},
      {"modal without Close", 4, true, false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestDialog* d = Make(c.Buttons);
    // Returns while the dialog is still open, which leaves the test free to send the keys itself.
    if (c.Modal) d->ShowModalAsync(nullptr, nullptr);
    Pump();
    bool sent = false;
    // Alt+F4 closes whichever window has the foreground, so the keys go out only once the dialog
    // is confirmed in front. Each failed check uses up one of three attempts, and KeepForeground
    // asks for the foreground again on the next.
    for (int attempt = 0; attempt < 3 && !sent; ++attempt) {
      KeepForeground();
      if (!InFront(d)) continue;
      SendKeys({VK_MENU, VK_F4});
      sent = true;
    }
    if (!sent) GTEST_SKIP() << "the display gives no focus";
    EXPECT_EQ(c.Closes, d->IsClosePending());
    EXPECT_EQ(c.Result, d->ModalResult);
    // The dialog that ignored Alt+F4 is given a result and a pump before it is freed. The value 3
    // differs from the 0 and 1 expected above.
    if (!d->IsClosePending()) d->SetModalResult(3);
    Pump();
    Dialogs.clear();
  }
}

TEST_F(SkinDialogForm, DraggingTheBorderResizesNothing) {
  TTestDialog* d = Make(5);
  if (!InFront(d)) GTEST_SKIP() << "the display gives no focus";
  RECT before;
  // Cursor input uses screen coordinates, so the grab points come from the live window rectangle,
  // 2 pixels inside its edge. For 100,100-500,400 the right edge is pressed at (498, 250) and the
  // corner at (498, 398).
  GetWindowRect(d->WindowHandle(), &before);
  struct TEdge {
    const char* Name;
    POINT From, By;
  } edges[] = {
      {"right edge", {before.right - 2, (before.top + before.bottom) / 2}, {60, 0}},
      {"bottom edge", {(before.left + before.right) / 2, before.bottom - 2}, {0, 60}},
      {"bottom-right corner", {before.right - 2, before.bottom - 2}, {50, 50}},
  };
  for (const TEdge& e : edges) {
    SCOPED_TRACE(e.Name);
    KeepForeground();
    ASSERT_TRUE(testsupport::MoveCursorTo(e.From.x, e.From.y));
    MouseButton(MOUSEEVENTF_LEFTDOWN);
    ASSERT_TRUE(testsupport::MoveCursorTo(e.From.x + e.By.x, e.From.y + e.By.y));
    Pump();
    MouseButton(MOUSEEVENTF_LEFTUP);
    RECT after;
    GetWindowRect(d->WindowHandle(), &after);
    // Compares sizes, not positions: the rule under test is that no edge or corner changes the
    // width or height.
    EXPECT_EQ(before.right - before.left, after.right - after.left);
    EXPECT_EQ(before.bottom - before.top, after.bottom - after.top);
    EXPECT_EQ(400, d->GetWidthPx());
  }
}

TEST_F(SkinDialogForm, TaskbarButtonOnlyWithoutShownOwner) {
  if (!WindowsVersionAtLeast(wv10)) GTEST_SKIP() << "the test prefix reports an older Windows";
  Owner.reset(CreateForm<TOwnerForm>(SetupFormSkin(), nullptr));
  Owner->SetWindowBounds({50, 50, 650, 500}, true);
  Owner->Show();
  Pump();
  // The owner has to be shown already, since a dialog gets no taskbar button of its own only while
  // its owner is visible.
  TTestDialog* over = Make(1, Owner.get());
  EXPECT_EQ(0u, over->GetFormFlags() & ffAppWindow);
  EXPECT_EQ(0, GetWindowLongW(over->WindowHandle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  TTestDialog* alone = Make(1);
  EXPECT_NE(0u, alone->GetFormFlags() & ffAppWindow);
  EXPECT_NE(0, GetWindowLongW(alone->WindowHandle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  // Hiding the owner changes the answer for the existing dialog, so the flag has to follow the
  // owner's current state rather than the one at creation.
  Owner->Hide();
  Pump();
  EXPECT_NE(0u, over->GetFormFlags() & ffAppWindow) << "an owner in state 0 gives no grouping";
}

TEST_F(SkinDialogForm, LogoInTheCornerAndTheApplicationIcon) {
  TTestDialog* d = Make(1);
  ASSERT_NE(nullptr, d->Logo);
  EXPECT_EQ(L"Icon", d->Logo->Name);
  EXPECT_EQ("12,12-36,36", Show(d->Logo->BoundsRect));
  EXPECT_NE(nullptr, d->Logo->GetPicture()) << "Logo.png is among the skin's pictures";
  EXPECT_EQ(Application()->Icon(), d->Icon);
  // Without this the comparison above would also pass if both icons were null.
  EXPECT_NE(nullptr, d->Icon);
  d->SetCaption(L"Logo and caption");
  d->PaintBackBuffer();
  testsupport::SavePicture(*d->BackBuffer(), L"dialog-logo-100");
  // At 150 % the logo keeps its logical size.
  FormDpi = 144;
  // The application holds a reference to FormDpi, so the new value reaches forms made from here
  // on. At 144 DPI everything scales by 1.5: 12 becomes 18 and 36 becomes 54.
  d = Make(1);
  d->SetCaption(L"Logo and caption");
  EXPECT_EQ("18,18-54,54", Show(d->Logo->BoundsRect));
  EXPECT_NE(nullptr, d->Logo->GetPicture());
  d->PaintBackBuffer();
  testsupport::SavePicture(*d->BackBuffer(), L"dialog-logo-150");
}

// The columns in rows top..bottom where two paints of the dialog differ.
using TPixels = std::vector<TBGRAColor>;

// Invalidates first so that the paint takes in the latest changes, then copies the back buffer row
// by row. Pixel (x, y) lands at y * width + x, the index Differing uses.
TPixels Painted(TTestDialog* d) {
  d->Invalidate();
  d->PaintBackBuffer();
  const TImage& b = *d->BackBuffer();
  TPixels pixels;
  for (int32_t y = 0; y < b.Height; ++y)
    for (int32_t x = 0; x < b.Width; ++x) pixels.push_back(b.GetPixel(x, y));
  return pixels;
}

// Gives the first and last differing columns as "first-last", both inclusive, while row bottom is
// excluded. Both paints must be of the given width. With no difference first stays -1, which fails
// the lower bounds the caller checks.
std::string Differing(const TPixels& one, const TPixels& other, int32_t width, int32_t top, int32_t bottom) {
  int32_t first = -1, last = -1;
  for (int32_t y = top; y < bottom; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (one[size_t(y) * width + x] != other[size_t(y) * width + x]) {
        if (first < 0 || x < first) first = x;
        last = std::max(last, x);
      }
  return std::to_string(first) + "-" + std::to_string(last);
}

// In a right-to-left form the strip, the logo and the caption text are
// mirrored: the buttons at the left edge, the logo at the right, and the
// caption text ending at width - 1 - caption text left, clear of both.
TEST_F(SkinDialogForm, RightToLeftDialogMirrorsTheStripTheLogoAndTheCaption) {
  // Mirrored places follow from the width of 400. A button or logo at left..right moves to 400 -
  // right..400 - left: Close 373..387 becomes 13..27, and the logo 12..36 starts at 364. The
  // caption is mirrored about width - 1 instead, so 40..341 becomes 58..359. Only left and right
  // of CaptionRect are compared.
  struct TCase {
    const char* Name;
    bool RightToLeft;
    TRect CaptionRect;  // left and right
    TRect Close, Minimize;
    int32_t LogoLeft;
  } cases[] = {
      {"left to right", false, {40, 0, 341, 0}, {373, 14, 387, 28}, {350, 14, 364, 28}, 12},
      {"right to left", true, {58, 0, 359, 0}, {13, 14, 27, 28}, {36, 14, 50, 28}, 364},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestDialog* d = Make(5);
    d->SetRightToLeft(c.RightToLeft);
    const int32_t w = d->GetWidthPx();
    TRect caption;
    ASSERT_NE(nullptr, d->GetCaptionRect(caption));
    EXPECT_EQ(c.CaptionRect.left, caption.left);
    EXPECT_EQ(c.CaptionRect.right, caption.right);
    // Left to right, the mirrored bounds equal the plain ones, so one expectation serves both
    // directions.
    EXPECT_EQ(Show(c.Close), Show(d->CloseButton->GetMirroredBounds()));
    EXPECT_EQ(Show(c.Minimize), Show(d->MinimizeButton->GetMirroredBounds()));
    // The caption text: what a caption adds to the paint.
    const TPixels bare = Painted(d);
    d->SetCaption(L"Setup dialog");
    const TPixels captioned = Painted(d);
    const std::string ink = Differing(bare, captioned, w, caption.top, caption.bottom);
    // stoi stops at the dash and so reads the first column; the text after the dash gives the
    // last.
    const int32_t first = std::stoi(ink), last = std::stoi(ink.substr(ink.find('-') + 1));
    if (c.RightToLeft) {
      // The 3 pixels allow for blank space at the edge of the outer glyph: the ink may end
      // anywhere from 356 to 359.
      EXPECT_GE(last, caption.right - 3) << ink << ": aligned to the right end";
      EXPECT_LE(last, caption.right) << ink;
    } else {
      EXPECT_GE(first, caption.left) << ink;
      EXPECT_LE(first, caption.left + 3) << ink << ": aligned to the left end";
    }
    // Left to right the ink must start past the logo's right side, 12 + 24 = 36; right to left,
    // past Minimize's right side at 50.
    EXPECT_GT(first, c.RightToLeft ? c.Minimize.right : c.LogoLeft + 24) << ink << ": clear of the strip and logo";
    EXPECT_LT(last, c.RightToLeft ? c.LogoLeft : c.Minimize.left) << ink;
    // The buttons: what they add to the paint.
    d->CloseButton->SetVisible(false);
    d->MinimizeButton->SetVisible(false);
    const TPixels noButtons = Painted(d);
    // Both buttons return before the next paint, so that the comparison for the logo differs from
    // the captioned paint by the logo alone.
    d->CloseButton->SetVisible(true);
    d->MinimizeButton->SetVisible(true);
    // Only the button rows are compared. Left to right the strip spans 350..387, so the ink must
    // start in 350..353 and end in 383..386.
    const std::string strip = Differing(noButtons, captioned, w, 14, 28);
    const int32_t stripLeft = std::min(c.Close.left, c.Minimize.left);
    const int32_t stripRight = std::max(c.Close.right, c.Minimize.right);
    EXPECT_GE(std::stoi(strip), stripLeft) << strip;
    EXPECT_LE(std::stoi(strip), stripLeft + 3) << strip;
    EXPECT_LT(std::stoi(strip.substr(strip.find('-') + 1)), stripRight) << strip;
    EXPECT_GE(std::stoi(strip.substr(strip.find('-') + 1)), stripRight - 4) << strip;
    // The logo: what it adds to the paint.
    d->Logo->SetVisible(false);
    const TPixels noLogo = Painted(d);
    d->Logo->SetVisible(true);
    // The logo is 24 columns wide, so its ink has to stay within 12..35, or 364..387 when
    // mirrored.
    const std::string logo = Differing(noLogo, captioned, w, 12, 36);
    EXPECT_GE(std::stoi(logo), c.LogoLeft) << logo;
    EXPECT_LE(std::stoi(logo.substr(logo.find('-') + 1)), c.LogoLeft + 23) << logo;
    // Paints again because the back buffer still holds the version without the logo.
    Painted(d);
    testsupport::SavePicture(*d->BackBuffer(), c.RightToLeft ? L"dialog-right-to-left" : L"dialog-left-to-right");
    // A click on the mirrored Close button closes the dialog.
    if (InFront(d) && c.RightToLeft) {
      KeepForeground();
      // ClickAt aims at BoundsRect, so the point is worked out here from the mirrored rectangle:
      // (20, 21) from the form's origin.
      ASSERT_TRUE(testsupport::MoveCursorTo(d->Origin.x + (c.Close.left + c.Close.right) / 2,
                                            d->Origin.y + (c.Close.top + c.Close.bottom) / 2));
      MouseButton(MOUSEEVENTF_LEFTDOWN);
      MouseButton(MOUSEEVENTF_LEFTUP);
      EXPECT_TRUE(d->IsClosePending());
    }
    Dialogs.clear();
  }
}

TEST_F(SkinDialogForm, SkinChangeRecreatesTheButtonsOnceInitialised) {
  TTestDialog* d = Make(5);
  // A mark on the old button: a new one may take the freed one's address.
  const std::wstring mark = L"the button before the skin change";
  d->CloseButton->DisabledHintText = mark;
  // Changing the skin frees the caption buttons, so pointers to them must be read from the dialog
  // again afterwards.
  d->SetSkinId(testsupport::BuiltinSkinId("TDialogFormSkin_MessageForm"));
  ASSERT_NE(nullptr, d->CloseButton);
  EXPECT_NE(mark, d->CloseButton->DisabledHintText) << "the Close button was not made anew";
  EXPECT_EQ("373,14-387,28", Show(d->CloseButton->BoundsRect));
  EXPECT_EQ("350,14-364,28", Show(Rect(d->MinimizeButton)));
  // Only the new buttons are children: the old ones were freed.
  int captionButtons = 0;
  for (TVisualElement* child : d->Children)
    if (dynamic_cast<TCaptionButton*>(child)) ++captionButtons;
  // Set 5 has two buttons; old ones left among the children would raise the count to 4.
  EXPECT_EQ(2, captionButtons);
}

}  // namespace
