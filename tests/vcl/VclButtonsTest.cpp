// Speed buttons with glyph strips on the Xvfb display: which image of the
// strip each state shows, for pictures of one to four images (a picture of
// two becomes a strip of four), and the greyed image of a disabled button
// whose strip has none of its own.
#include "platform/vcl/Buttons.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/Forms.h"
#include "tests/support/WindowShot.h"
#include "tests/vcl/VclTestSupport.h"

namespace {

using namespace vcl;

constexpr int Side = 16;
constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, Yellow = 0xFFFF00;
// Red greyed: luminance 76, lightened half-way to white.
constexpr uint32_t GreyedRed = 0xA5A5A5;

// A picture of square images side by side, each of one colour (0xRRGGBB).
void FillPicture(TBitmap& picture, const std::vector<uint32_t>& colours) {
  picture.SetPixelFormat(pf32bit);
  picture.SetSize(Side * static_cast<int>(colours.size()), Side);
  for (int y = 0; y < Side; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(picture.ScanLine(y));
    for (int x = 0; x < picture.Width(); ++x) row[x] = 0xFF000000u | colours[x / Side];
  }
}

TEST(VclButtons, GlyphCountIsWidthOverHeightAtLeastOne) {
  struct Case {
    int Width, Height, Count;
  };
  for (const Case& c : {Case{64, 16, 4}, Case{32, 16, 2}, Case{16, 16, 1}, Case{10, 16, 1},
                        Case{40, 16, 2}, Case{0, 0, 1}})
    EXPECT_EQ(GlyphCountOf(c.Width, c.Height), c.Count) << c.Width << "x" << c.Height;
}

TEST(VclButtons, EachStateShowsItsImageOfTheStrip) {
  vcltest::EnsureApplication();
  struct Case {
    std::vector<uint32_t> Picture;
    int NumGlyphs;
    uint32_t Up, Disabled, Pressed, Down;
  };
  const Case cases[] = {
      {{Red}, 1, Red, GreyedRed, Red, Red},
      {{Red, Green}, 4, Red, Red, Green, Green},
      {{Red, Green, Blue}, 3, Red, Green, Blue, Blue},
      {{Red, Green, Blue, Yellow}, 4, Red, Green, Blue, Yellow},
  };
  for (const Case& c : cases) {
    TComponentPtr<TForm> form(new TForm(nullptr));
    form->AfterConstruction();
    form->SetBounds(50, 50, 200, 120);
    auto* button = new TSpeedButton(form.get());
    button->SetParent(form.get());
    button->SetBounds(10, 10, 40, 40);
    button->SetGroupIndex(1);
    button->SetAllowAllUp(true);
    TBitmap picture;
    FillPicture(picture, c.Picture);
    LoadGlyphStrip(*button, picture);
    EXPECT_EQ(button->NumGlyphs(), c.NumGlyphs);
    form->Show();
    const auto centre = [&] {
      button->Repaint();
      vcltest::PumpUntil([] { return false; }, 50);
      return testsupport::ShootWindow(form->Handle()).At(30, 30);
    };
    const size_t n = c.Picture.size();
    EXPECT_EQ(centre(), c.Up) << n << " up";
    button->SetDown(true);
    EXPECT_EQ(centre(), c.Down) << n << " down";
    button->SetDown(false);
    button->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    EXPECT_EQ(button->State(), bsPressed);
    EXPECT_EQ(centre(), c.Pressed) << n << " pressed";
    button->Perform(WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
    button->SetEnabled(false);
    EXPECT_EQ(centre(), c.Disabled) << n << " disabled";
  }
}

TEST(VclButtons, AnEmptyPictureLeavesTheGlyph) {
  TSpeedButton button(nullptr);
  TBitmap picture;
  FillPicture(picture, {Red, Green, Blue});
  LoadGlyphStrip(button, picture);
  TBitmap empty;
  LoadGlyphStrip(button, empty);
  EXPECT_EQ(button.NumGlyphs(), 3);
  EXPECT_EQ(button.Glyph().Width(), 3 * Side);
}

}  // namespace
