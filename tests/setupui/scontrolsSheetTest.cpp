// The contact sheet of the controls: every control with a built-in skin in
// each of its states, at 96 and at 192 DPI, each cell painted by a form
// double of its own, saved as <build>\setupui-pictures\ControlsContactSheet96.png
// and ControlsContactSheet192.png. Every cell shows something, the states
// of a control differ from its first one, the 192-DPI cell is the 96-DPI cell
// drawn larger, and nothing is logged while painting.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "setup/ui/selements.h"
#include "setup/ui/spanels.h"
#include "setup/ui/sscrollbar.h"
#include "setup/ui/sskins.h"
#include "tests/setupui/ControlTestFixture.h"
#include "tests/setupui/FormTestSupport.h"
#include "tests/support/TestLog.h"

namespace {

using testsupport::TControlFormDouble;

// Cuts each wide character down to one char, which is enough for ASCII log lines in failure
// messages.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Scaled by dpi / 96 when painted: 170 by 64 pixels at 96 DPI, 340 by 128 at 192.
constexpr int32_t CellW = 170, CellH = 64;  // logical

// The id of a built-in skin by its "Kind_Name".
TSkinId Id(const char* name) { return testsupport::BuiltinSkinId(name); }

struct TCell {
  const char* Name;
  // Builds the control in a form made for this cell alone, so it may set Hot, Focused or Active
  // without putting them back.
  std::function<void(TControlFormDouble& form)> Make;
  // The state looks like the row's first one with the built-in skin.
  bool LooksLikeFirst = false;
};

// The first state is the one the others are compared with, so the order of States matters.
struct TRow {
  const char* Control;
  std::vector<TCell> States;
};

// The bounds are logical units within the cell, so the same numbers serve both DPIs.
template <class T>
T* Make(TControlFormDouble& form, const char* skin, TRectF bounds) {
  T* element = CreateElement<T>(Id(skin), &form);
  element->SetBounds(bounds);
  return element;
}

TButton* Button(TControlFormDouble& form) {
  TButton* button = Make<TButton>(form, "TButtonSkin_DialogButton", {8, 14, 150, 50});
  button->SetCaption(L"Install");
  return button;
}

TCheckBox* CheckBox(TControlFormDouble& form, bool checked) {
  TCheckBox* box = Make<TCheckBox>(form, "TCheckBoxSkin_MessageFormCheckBox", {8, 20, 160, 44});
  box->SetCaption(L"Start the game");
  box->SetChecked(checked);
  return box;
}

// Range, page and position all go through the same scaling, so their proportions stay alike at
// both DPIs: the page is 40 of 100, and position 100 is the very end.
TScrollBar* Bar(TControlFormDouble& form, int32_t position) {
  TScrollBar* bar = Make<TScrollBar>(form, "TScrollbarSkin_Scrollbar", {20, 4, 36, 60});
  bar->SetMax(form.ScaleToPixels(0, 100));
  bar->SetPageSize(form.ScaleToPixels(0, 40));
  bar->SetPosition(form.ScaleToPixels(0, position));
  return bar;
}

TGauge* Gauge(TControlFormDouble& form, double position, bool animated) {
  // Both kinds get the same skin and bounds. The conditional yields a TGauge pointer in either
  // case, hence the cast below, which is valid because animated chose the derived type here.
  TGauge* gauge = animated ? Make<TAnimatedGauge>(form, "TAnimatedGaugeSkin_Gauge", {8, 26, 160, 38})
                           : Make<TGauge>(form, "TAnimatedGaugeSkin_Gauge", {8, 26, 160, 38});
  gauge->SetMax(100);
  gauge->SetPosition(position);
  if (animated) static_cast<TAnimatedGauge*>(gauge)->Animating = true;
  return gauge;
}

std::vector<TRow> Rows() {
  return {
      {"button",
       {{"normal", [](TControlFormDouble& f) { Button(f); }},
        {"hot", [](TControlFormDouble& f) { f.Hot = Button(f); }},
        {"down", [](TControlFormDouble& f) {
           // A pressed button normally has the pointer over it, so Down and Hot are set together.
           TButton* b = Button(f);
           b->Down = true;
           f.Hot = b;
         }},
        {"focused", [](TControlFormDouble& f) { f.Focused = Button(f); }},
        {"disabled", [](TControlFormDouble& f) { Button(f)->SetEnabled(false); }}}},
      {"check box",
       {{"unchecked", [](TControlFormDouble& f) { CheckBox(f, false); }},
        {"checked", [](TControlFormDouble& f) { CheckBox(f, true); }},
        {"focused", [](TControlFormDouble& f) { f.Focused = CheckBox(f, true); }},
        {"disabled", [](TControlFormDouble& f) { CheckBox(f, true)->SetEnabled(false); }}}},
      {"label",
       {{"enabled", [](TControlFormDouble& f) {
           Make<TLabel>(f, "TLabelSkin_LicenseLabel", {8, 8, 160, 56})->SetCaption(L"Setup labels wrap their text");
         }},
        {"disabled", [](TControlFormDouble& f) {
           TLabel* label = Make<TLabel>(f, "TLabelSkin_MessageFormText", {8, 8, 160, 56});
           label->SetCaption(L"A disabled label");
           label->SetEnabled(false);
         }}}},
      {"scroll bar",
       {{"top", [](TControlFormDouble& f) { Bar(f, 0); }},
        {"middle", [](TControlFormDouble& f) { Bar(f, 50); }},
        {"bottom", [](TControlFormDouble& f) { Bar(f, 100); }},
        {"roller hot", [](TControlFormDouble& f) { f.Hot = Bar(f, 50)->Roller; }}}},
      {"gauge",
       {{"empty", [](TControlFormDouble& f) { Gauge(f, 0, false); }},
        {"half", [](TControlFormDouble& f) { Gauge(f, 50, false); }},
        {"full", [](TControlFormDouble& f) { Gauge(f, 100, false); }},
        {"animated", [](TControlFormDouble& f) { Gauge(f, 70, true); }}}},
      {"panel",
       {{"active", [](TControlFormDouble& f) {
           Make<TPanel>(f, "TPanelSkin_WhitePanelWithBorder", {8, 8, 160, 56});
         }},
        {"inactive", [](TControlFormDouble& f) {
           // Repeats the active cell exactly and changes only the form's Active flag, so the two
           // pictures can be expected to match.
           Make<TPanel>(f, "TPanelSkin_WhitePanelWithBorder", {8, 8, 160, 56});
           f.Active = false;
         },
         true}}},  // the built-in skin gives both forms the same picture
  };
}

class ControlsSheet : public testsupport::ControlTest {
 protected:
  // Paints one cell at the DPI into a picture of the cell's size.
  std::unique_ptr<TImage> PaintCell(const TCell& cell, int32_t dpi) {
    auto form = MakeForm(dpi, CellW * dpi / 96, CellH * dpi / 96);
    // Drawn() counts the pixels that differ from this very colour, so the two values must be
    // changed together.
    form->Background = 0xFFE8ECF0;
    cell.Make(*form);
    form->PaintBackBuffer(true);
    // The form and its buffer go away when this function returns, so the cell is copied into a
    // picture of its own.
    auto picture = std::make_unique<TImage>(form->Buffer.Width, form->Buffer.Height, L"Cell");
    picture->Assign(form->Buffer);
    // Both may point to controls of this form; they are cleared before the form is destroyed.
    form->Hot = form->Focused = nullptr;
    return picture;
  }
  // Walks the size of a, so both pictures must be equally large, as the cells of one row at one
  // DPI are.
  static int32_t Differences(const TImage& a, const TImage& b) {
    int32_t count = 0;
    for (int32_t y = 0; y < a.Height; ++y)
      for (int32_t x = 0; x < a.Width; ++x) count += a.GetPixel(x, y) != b.GetPixel(x, y);
    return count;
  }
  static int32_t Drawn(const TImage& cell) {
    int32_t count = 0;
    for (int32_t y = 0; y < cell.Height; ++y)
      for (int32_t x = 0; x < cell.Width; ++x) count += cell.GetPixel(x, y) != 0xFFE8ECF0;
    return count;
  }
};

TEST_F(ControlsSheet, EveryControlInEveryStateAt96And192Dpi) {
  // The table is built once; each cell's Make runs again for every DPI on a new form.
  std::vector<TRow> rows = Rows();
  size_t columns = 0;
  // The row with the most states sets the width: the button's five.
  for (const TRow& row : rows) columns = std::max(columns, row.States.size());
  std::vector<std::vector<int32_t>> drawn96(rows.size());
  // 96 must come first, because the 192 round reads the counts that the 96 round stored in
  // drawn96.
  for (int32_t dpi : {96, 192}) {
    const int32_t w = CellW * dpi / 96, h = CellH * dpi / 96;
    // A border of 4 pixels surrounds each cell at both DPIs. Five columns and six rows give 5 *
    // 174 + 4 = 874 by 6 * 68 + 4 = 412 pixels at 96 DPI, and 1724 by 796 at 192.
    TImage sheet(int32_t(columns) * (w + 4) + 4, int32_t(rows.size()) * (h + 4) + 4, L"ControlsContactSheet");
    sheet.Fill(0xFF7080A0);
    // Starts empty for each DPI, so a logged line is reported with the DPI it came from.
    testsupport::TCapturingDebug log;
    for (size_t r = 0; r < rows.size(); ++r) {
      // Keeps the row's pictures until all its states are painted, since the comparison needs the
      // first one next to each of the others.
      std::vector<std::unique_ptr<TImage>> cells;
      for (size_t c = 0; c < rows[r].States.size(); ++c) {
        const TCell& state = rows[r].States[c];
        cells.push_back(PaintCell(state, dpi));
        // The second state of the first row lands at (178, 4) at 96 DPI.
        sheet.DrawImage({int32_t(c) * (w + 4) + 4, int32_t(r) * (h + 4) + 4}, cells.back().get());
        int32_t drawn = Drawn(*cells.back());
        EXPECT_GT(drawn, 40) << rows[r].Control << " " << state.Name << " at " << dpi << " DPI draws nothing";
        if (dpi == 96) {
          drawn96[r].push_back(drawn);
        } else {
          // Twice the width and height cover about four times the pixels. Asking for more than
          // double leaves room for lines that do not thicken fully: 100 pixels at 96 DPI need at
          // least 201 here.
          EXPECT_GT(drawn, 2 * drawn96[r][c]) << rows[r].Control << " " << state.Name << ": not drawn larger";
        }
      }
      // Checks both ways: a state without the flag must differ from the first in at least one
      // pixel, and a flagged one must match it completely.
      for (size_t c = 1; c < cells.size(); ++c)
        EXPECT_EQ(rows[r].States[c].LooksLikeFirst, Differences(*cells[0], *cells[c]) == 0)
            << rows[r].Control << ": " << rows[r].States[c].Name << " against " << rows[r].States[0].Name;
    }
    testsupport::SavePicture(sheet, L"ControlsContactSheet" + std::to_wstring(dpi));
    EXPECT_TRUE(log.Lines.empty()) << dpi << ": " << Narrow(log.Lines.empty() ? L"" : log.Lines[0]);
  }
}

}  // namespace
