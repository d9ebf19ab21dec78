// The skinned edit and memo on a form double with the PT Sans face: key
// commands and the selection, the toggling undo, the clipboard rules, the
// context menu's entries, the caret's fade and the horizontal margin, the
// memo's word wrap that keeps positions on their characters, its scroll
// bar range and Page Down, the big memo's deferred rewrap, and mirrored
// editing in a right-to-left form.
#include "setup/ui/sedit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "setup/ui/skeys.h"
#include "setup/ui/sscrollbar.h"
#include "tests/setupui/ControlTestFixture.h"

namespace {

using testsupport::SolidPicture;

constexpr TSkinId ScrollbarSkin = 48;

std::string Str(TPoint p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }

class Edits : public testsupport::ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    Form->Pictures[L"ScrollbarUp_normal.png"] = SolidPicture(16, 16, 0xFF303030);
    Form->Pictures[L"ScrollbarDown_normal.png"] = SolidPicture(16, 16, 0xFF303030);
    Form->Pictures[L"ScrollbarRoller_normal.png"] = SolidPicture(16, 20, 0xFF808080);
  }
  template <class T>
  T* Make(int32_t width, int32_t height, uint16_t flags) {
    T* edit = CreateElement<T>(0, Form.get());
    edit->EditSkin().Font = SkinFont(L"PT Sans_15");
    edit->EditSkin().TextFlags = flags;
    edit->EditSkin().ScrollBarWidth = SkinLength(15);
    edit->SetBoundsPx({10, 10, 10 + width, 10 + height});
    edit->ReadClipboard = [this] { return Clipboard; };
    edit->WriteClipboard = [this](const std::wstring& text) { Clipboard = text; };
    edit->OnChange = [this](TVisualElement&) { ++Changes; };
    return edit;
  }
  TEdit* MakeEdit(const std::wstring& text) {
    TEdit* edit = Make<TEdit>(200, 30, 76);
    edit->SetText(text);
    return edit;
  }
  static void Keys(TCustomEdit& edit, std::initializer_list<std::pair<TKeyAction, uint8_t>> keys) {
    for (const auto& [action, modifiers] : keys) edit.KeyAction({action, modifiers});
  }
  std::wstring Clipboard;
  int Changes = 0;
};

// A sequence of key commands on a single-line edit holding "hello" with the
// caret at its start.
struct TKeyCase {
  const char* Name;
  std::vector<std::pair<TKeyAction, uint8_t>> Keys;
  const wchar_t* Typed;
  const wchar_t* Text;
  const char* Caret;
  const wchar_t* Selected;
};

TEST_F(Edits, KeyCommandsOnASingleLine) {
  const TKeyCase cases[] = {
      {"Shift+Right twice selects two", {{kaRight, msShift}, {kaRight, msShift}}, L"", L"hello", "(2,0)", L"he"},
      {"Left clears a selection one step back",
       {{kaRight, msShift}, {kaRight, msShift}, {kaLeft, 0}}, L"", L"hello", "(1,0)", L""},
      {"Up clears the selection and stays", {{kaEnd, msShift}, {kaUp, 0}}, L"", L"hello", "(5,0)", L""},
      {"Shift+Down clears too", {{kaRight, msShift}, {kaDown, msShift}}, L"", L"hello", "(1,0)", L""},
      {"Ctrl+Right to the end of one word", {{kaWordRight, 0}}, L"", L"hello", "(5,0)", L""},
      {"End then Backspace", {{kaEnd, 0}, {kaBackspace, 0}}, L"", L"hell", "(4,0)", L""},
      {"typing over a selection, then undo toggles",
       {{kaRight, msShift}, {kaRight, msShift}}, L"x", L"xllo", "(1,0)", L""},
      {"first undo removes the typed x only",
       {{kaRight, msShift}, {kaRight, msShift}, {kaNone, 0}, {kaUndo, 0}}, L"x", L"llo", "(0,0)", L""},
      {"second undo puts the x back",
       {{kaRight, msShift}, {kaRight, msShift}, {kaNone, 0}, {kaUndo, 0}, {kaUndo, 0}}, L"x", L"xllo", "(1,0)", L""},
      {"third undo removes it again",
       {{kaRight, msShift}, {kaRight, msShift}, {kaNone, 0}, {kaUndo, 0}, {kaUndo, 0}, {kaUndo, 0}}, L"x", L"llo",
       "(0,0)", L""},
      {"three Deletes and undo restore in order",
       {{kaRight, 0}, {kaDelete, 0}, {kaDelete, 0}, {kaDelete, 0}, {kaUndo, 0}}, L"", L"hello", "(4,0)", L""},
      {"Ctrl+Delete removes the word", {{kaDeleteWord, 0}}, L"", L"", "(0,0)", L""},
      {"Ctrl+A selects all", {{kaSelectAll, 0}}, L"", L"hello", "(5,0)", L"hello"},
  };
  for (const TKeyCase& c : cases) {
    TEdit* edit = MakeEdit(L"hello");
    bool typedDone = false;
    for (const auto& [action, modifiers] : c.Keys) {
      if (action == kaNone) {
        for (const wchar_t* t = c.Typed; *t; ++t) edit->KeyChar(*t);
        typedDone = true;
        continue;
      }
      edit->KeyAction({action, modifiers});
    }
    if (!typedDone)
      for (const wchar_t* t = c.Typed; *t; ++t) edit->KeyChar(*t);
    EXPECT_EQ(edit->GetText(), c.Text) << c.Name;
    EXPECT_EQ(Str(edit->Caret), c.Caret) << c.Name;
    EXPECT_EQ(edit->GetSelectedText(), c.Selected) << c.Name;
    delete edit;
  }
}

TEST_F(Edits, FocusSelectsAllAndLeavingReturnsToTheStart) {
  TEdit* edit = MakeEdit(L"hello");
  EXPECT_EQ(Str(edit->Caret), "(0,0)");
  Form->SetFocusedControl(edit);
  edit->FocusChanged();
  EXPECT_EQ(edit->GetSelectedText(), L"hello");
  EXPECT_EQ(Str(edit->Caret), "(5,0)");
  Form->SetFocusedControl(nullptr);
  edit->FocusChanged();
  EXPECT_FALSE(edit->HasSelection());
  EXPECT_EQ(Str(edit->Caret), "(0,0)");
}

TEST_F(Edits, UndoOfAnEmptyRunGoesToTheStartSilently) {
  TEdit* edit = MakeEdit(L"hello");
  edit->MoveCaret({3, 0});
  Changes = 0;
  Keys(*edit, {{kaUndo, 0}});
  EXPECT_EQ(Str(edit->Caret), "(0,0)");
  EXPECT_EQ(Changes, 0);
  EXPECT_EQ(edit->GetText(), L"hello");
}

TEST_F(Edits, EndStopsBeforeTheLineBreak) {
  TMemo* memo = Make<TMemo>(300, 200, 9);
  memo->SetText(L"ab\r\ncd");
  memo->MoveCaret({0, 0});
  Keys(*memo, {{kaEnd, 0}});
  EXPECT_EQ(Str(memo->Caret), "(2,0)");
  Keys(*memo, {{kaRight, 0}});
  EXPECT_EQ(Str(memo->Caret), "(0,1)");
  memo->MoveCaret({3, 0});
  EXPECT_EQ(Str(memo->Caret), "(2,0)") << "the caret never stands after a CR";
}

struct TPasteCase {
  const char* Name;
  bool Multi;
  bool ReadOnly;
  const wchar_t* Clip;
  const wchar_t* Text;
};

TEST_F(Edits, PasteRules) {
  const TPasteCase cases[] = {
      {"single line: only the first line", false, false, L"one\tA\r\ntwo", L"[one  A]"},
      {"single line: LF cut too", false, false, L"x\ny", L"[x]"},
      {"control characters dropped", false, false, L"a\x01" L"b\x1f" L"c", L"[abc]"},
      {"a dropped paste still replaces the selection", false, false, L"\x02", L"[]"},
      {"line separator does not split a single line", false, false, L"p\x2028q", L"[pq]"},
      {"memo keeps the break and expands the TAB", true, false, L"one\tA\r\ntwo", L"[one  A\r\ntwo]"},
      {"read only keeps its text", false, true, L"zz", L"[sel]"},
      {"empty clipboard inserts nothing", false, false, L"", L"[sel]"},
  };
  for (const TPasteCase& c : cases) {
    TCustomEdit* edit = c.Multi ? static_cast<TCustomEdit*>(Make<TMemo>(300, 200, 9)) : Make<TEdit>(200, 30, 76);
    edit->SetText(L"[sel]");
    edit->MoveCaret({1, 0});
    Keys(*edit, {{kaRight, msShift}, {kaRight, msShift}, {kaRight, msShift}});
    edit->ReadOnly = c.ReadOnly;
    Clipboard = c.Clip;
    Keys(*edit, {{kaPaste, 0}});
    EXPECT_EQ(edit->GetText(), c.Text) << c.Name;
    delete edit;
  }
}

TEST_F(Edits, CopyAndCutTakeTheSelectionWithCRLF) {
  TMemo* memo = Make<TMemo>(300, 200, 9);
  memo->SetText(L"ab\r\ncd");
  memo->MoveCaret({1, 0});
  Keys(*memo, {{kaDown, msShift}});
  Keys(*memo, {{kaCopy, 0}});
  EXPECT_EQ(Clipboard, L"b\r\nc");
  memo->ReadOnly = true;
  Keys(*memo, {{kaCut, 0}});
  EXPECT_EQ(memo->GetText(), L"ab\r\ncd") << "a read-only edit copies and keeps its text";
  memo->ReadOnly = false;
  Clipboard.clear();
  memo->MoveCaret({1, 0});
  Keys(*memo, {{kaDown, msShift}, {kaCut, 0}});
  EXPECT_EQ(Clipboard, L"b\r\nc");
  EXPECT_EQ(memo->GetText(), L"ad");
}

TEST(EditMenu, EntriesFollowSelectionAndReadOnly) {
  struct TCase {
    bool ReadOnly, Selection;
    const wchar_t* Expected;  // name:enabled, separator as "-"
  } cases[] = {
      {false, false, L"CutItem:0 CopyItem:0 PasteItem:1 DeleteItem:0 - SelectAllItem:1"},
      {false, true, L"CutItem:1 CopyItem:1 PasteItem:1 DeleteItem:1 - SelectAllItem:1"},
      {true, true, L"CopyItem:1 - SelectAllItem:1"},
      {true, false, L"CopyItem:0 - SelectAllItem:1"},
  };
  for (const TCase& c : cases) {
    std::wstring got;
    for (const TEditMenuEntry& e : EditMenuEntries(c.ReadOnly, c.Selection)) {
      if (!got.empty()) got += L' ';
      got += e.Name.empty() ? L"-" : e.Name + L":" + (e.Enabled ? L"1" : L"0");
    }
    EXPECT_EQ(got, c.Expected) << c.ReadOnly << c.Selection;
  }
  std::vector<TEditMenuEntry> all = EditMenuEntries(false, true);
  EXPECT_EQ(all[0].TextId, 50u);
  EXPECT_EQ(GetKeyActionShortcutText(all[0].Shortcut), L"Ctrl+X");
  EXPECT_EQ(all[3].Shortcut, kaNone);
}

TEST(EditCaret, FadeAndMargin) {
  const std::pair<uint64_t, int> alphas[] = {{0, 0}, {300, 200}, {384, 255}, {641, 255}, {1023, 1}, {1024 + 300, 200}};
  for (const auto& [clock, alpha] : alphas) EXPECT_EQ(EditCaretAlpha(clock), alpha) << clock;
  const std::pair<int32_t, int32_t> margins[] = {{400, 100}, {20, 10}, {2000, 120}};
  for (const auto& [width, margin] : margins) EXPECT_EQ(EditHorizontalMargin(width, 10), margin) << width;
}

TEST_F(Edits, MemoWrapsALongWordAndJoinsItBack) {
  TMemo* memo = Make<TMemo>(60, 200, 9);
  std::wstring word(40, L'm');
  memo->SetText(word);
  memo->MoveCaret({30, 0});
  memo->Rewrap();
  ASSERT_GT(memo->Text.Count(), 2);
  int32_t lastLine = memo->Text.Count() - 1;
  TDrawingFont* font = memo->GetFont();
  for (int32_t i = 0; i < memo->Text.Count(); ++i) {
    int32_t fit = 0;
    EXPECT_LE(font->MeasureLine(memo->Text.GetLine(i), 2147483647, fit), 60) << i;
    EXPECT_FALSE(memo->Text.EndsWithCR(i)) << i;
  }
  EXPECT_EQ(memo->GetText(), word);
  EXPECT_EQ(memo->MeasureText(100000).y, memo->Text.Count() * memo->LineHeight())
      << "the wrapped height counts the same lines";
  // The caret stays on its character: 30 code units from the start.
  int32_t before = 0;
  for (int32_t i = 0; i < memo->Caret.y; ++i) before += memo->Text.LineLength(i);
  EXPECT_EQ(before + memo->Caret.x, 30);
  memo->SetBoundsPx({10, 10, 600, 210});
  memo->Rewrap();
  EXPECT_EQ(memo->Text.Count(), 1);
  EXPECT_EQ(Str(memo->Caret), "(30,0)");
  EXPECT_LT(lastLine, 40);
}

TEST_F(Edits, MemoScrollBarRangeAndPageDown) {
  TMemo* probe = Make<TMemo>(300, 100, 9);
  int32_t lh = probe->LineHeight();
  delete probe;
  TMemo* memo = Make<TMemo>(300, 5 * lh, 9);
  TScrollBar* bar = CreateElement<TScrollBar>(ScrollbarSkin, Form.get());
  memo->SetScrollBar(bar);
  std::wstring text;
  for (int i = 0; i < 20; ++i) text += L"line " + std::to_wstring(i) + (i < 19 ? L"\r\n" : L"");
  memo->SetText(text);
  memo->UpdateScrollBar();
  EXPECT_TRUE(bar->Visible);
  EXPECT_EQ(bar->PageSize, 5 * lh);
  EXPECT_EQ(bar->Maximum, 20 * lh - 5 * lh);
  EXPECT_EQ(bar->PageStep, 5 * lh - 1);
  Keys(*memo, {{kaPageDown, 0}});
  EXPECT_EQ(memo->Caret.y, 5);
  EXPECT_EQ(memo->VertOffset, 5 * lh);
  memo->SetText(L"1\r\n2\r\n3\r\n4\r\n5");
  memo->UpdateScrollBar();
  EXPECT_FALSE(bar->Visible);
}

TEST_F(Edits, BigMemoRewrapsOnce70msAfterTheLastChange) {
  TBigMemo* memo = Make<TBigMemo>(300, 200, 9);
  std::wstring twenty;
  for (int i = 0; i < 20; ++i) twenty += L"row\r\n";
  At(0);
  memo->SetText(twenty);
  At(40);
  memo->SetText(twenty + L"x");
  struct TStep {
    uint64_t At;
    bool Pending;
  } steps[] = {{69, true}, {109, true}, {110, false}};
  for (const TStep& s : steps) {
    At(s.At);
    Form->Tick();
    EXPECT_EQ(memo->RewrapPending, s.Pending) << s.At;
  }
  std::wstring nine;
  for (int i = 0; i < 8; ++i) nine += L"row\r\n";
  memo->SetText(nine + L"last");
  EXPECT_FALSE(memo->ReflowArmed) << "nine lines start no timer";
}

}  // namespace

namespace {

// Typing, deleting and breaking lines in the middle of a wrapped memo,
// rewrapping after each step: the lines match a fresh memo that wraps the
// whole text, and the caret keeps its place in the text.
TEST_F(Edits, RewrapOfChangedParagraphsMatchesAWholeRewrap) {
  TMemo* memo = Make<TMemo>(120, 200, 9);
  TMemo* fresh = Make<TMemo>(120, 200, 9);
  std::wstring text;
  for (int i = 0; i < 12; ++i) text += L"para " + std::to_wstring(i) + L" has some words to wrap here\r\n";
  memo->SetText(text);
  memo->Rewrap();
  memo->MoveCaret({3, 13});
  struct TStep {
    const char* Name;
    std::function<void()> Do;
  } steps[] = {
      {"typed word", [&] { for (wchar_t c : std::wstring(L" wwwwww wwwwwwwww")) memo->KeyChar(c); }},
      {"backspaces", [&] { Keys(*memo, {{kaBackspace, 0}, {kaBackspace, 0}, {kaBackspace, 0}}); }},
      {"word deleted back", [&] { Keys(*memo, {{kaDeleteWordBack, 0}}); }},
      {"deletes", [&] { Keys(*memo, {{kaDelete, 0}, {kaDelete, 0}, {kaDeleteWord, 0}}); }},
      {"line break typed", [&] { Keys(*memo, {{kaEnter, 0}}); }},
      {"line break removed", [&] { Keys(*memo, {{kaBackspace, 0}}); }},
      {"undo", [&] { Keys(*memo, {{kaUndo, 0}}); }},
      {"paste of two lines", [&] {
         Clipboard = L"first pasted line\r\nsecond";
         Keys(*memo, {{kaPaste, 0}});
       }},
  };
  auto check = [&](const char* name) {
    std::wstring whole = memo->GetText();
    int32_t offset = 0;
    for (int32_t i = 0; i < memo->Caret.y; ++i) offset += memo->Text.LineLength(i);
    offset += memo->Caret.x;
    memo->Rewrap();
    fresh->SetText(whole);
    fresh->Rewrap();
    ASSERT_EQ(memo->Text.Count(), fresh->Text.Count()) << name;
    for (int32_t i = 0; i < memo->Text.Count(); ++i)
      EXPECT_EQ(memo->Text.GetLine(i), fresh->Text.GetLine(i)) << name << " line " << i;
    int32_t after = 0;
    for (int32_t i = 0; i < memo->Caret.y; ++i) after += memo->Text.LineLength(i);
    EXPECT_EQ(after + memo->Caret.x, offset) << name;
  };
  for (const TStep& s : steps) {
    s.Do();
    check(s.Name);
  }
  // A space typed at the start of a long word's second piece changes the
  // piece above it too.
  memo->SetText(L"intro\r\n" + std::wstring(30, L'm') + L"\r\nend");
  memo->Rewrap();
  ASSERT_FALSE(memo->Text.EndsWithCR(1));
  memo->MoveCaret({0, 2});
  memo->KeyChar(L' ');
  check("space in a long word");
}

}  // namespace

namespace {

// A press more than 6 pixels left of a scrolled edit's text lands 4 columns
// before the first visible one; dragging past the right edge selects 4
// columns beyond the visible text, with the mouse captured until release;
// a double-click selects the word and the separators after it.
TEST_F(Edits, MouseSelectsWithCaptureAndBeyondTheEdges) {
  const std::wstring text = L"abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz";
  TEdit* edit = MakeEdit(text);
  edit->HorzOffset = -edit->PosToX({10, 0});
  Form->Press(*edit, {0, 20});
  EXPECT_EQ(Str(edit->Caret), "(6,0)");
  EXPECT_EQ(Form->Captured, edit);
  EXPECT_FALSE(edit->HasSelection());
  Form->MoveTo(edit, {400, 20});
  const int32_t visibleEnd = edit->XToColumn(text, 200 - edit->HorzOffset);
  EXPECT_EQ(Str(edit->Caret), Str({visibleEnd + 4, 0}));
  EXPECT_EQ(edit->GetSelectedText(), text.substr(6, visibleEnd + 4 - 6));
  Form->Release(edit, {400, 20});
  EXPECT_EQ(Form->Captured, nullptr);
  EXPECT_FALSE(edit->MouseSelecting);
  EXPECT_TRUE(edit->HasSelection());

  TEdit* words = MakeEdit(L"hello world");
  const int32_t x = 10 + words->PosToX({2, 0}) + 1;
  Form->Press(*words, {x, 20}, 1, true);
  words->MouseUp({x, 20}, {1, false});
  EXPECT_EQ(words->GetSelectedText(), L"hello ");
}

}  // namespace

namespace {

// A right-to-left form of 400 pixels: an edit at 10-210 shows at 190-390.
// While it is focused and editable it edits mirrored: the lines, the
// selection and the caret are drawn left to right there, and points and
// Up/Down map to positions there; otherwise the form's mirroring draws it,
// its text aligned to the right.
class MirroredEdits : public Edits {
 protected:
  void SetUp() override {
    Edits::SetUp();
    Form->RightToLeft = true;
  }
  // Text margins that differ left and right, black text, a blue selection.
  template <class T>
  T* MakeMirrored(int32_t width, int32_t height, uint16_t flags) {
    T* edit = Make<T>(width, height, flags);
    TEditSkin& s = edit->EditSkin();
    s.TextMargins = SkinRect(4, 2, 8, 2);
    s.ScrollBarMargins = SkinRect(2, 2, 3, 2);
    s.TextColor = 0xFF000000;
    s.SelectedTextColor = 0xFFFFFFFF;
    s.SelectionColor = 0xFF0000FF;
    return edit;
  }
  // The columns holding a pixel that passes the test, in the rows top..bottom.
  std::pair<int32_t, int32_t> Columns(int32_t top, int32_t bottom, const std::function<bool(TBGRAColor)>& test) {
    int32_t first = -1, last = -1;
    const TImage& b = Form->Buffer;
    for (int32_t y = top; y < bottom; ++y)
      for (int32_t x = 0; x < b.Width; ++x)
        if (test(b.GetPixel(x, y))) {
          if (first < 0 || x < first) first = x;
          last = std::max(last, x);
        }
    return {first, last};
  }
};

TEST_F(MirroredEdits, MirroredEditingNeedsTheFocusTheMirroringAndEditing) {
  struct TCase {
    const char* Name;
    bool RightToLeft, Focused, Active, Follows, Allows;
    bool Expected;
  } cases[] = {
      {"focused in a right-to-left form", true, true, true, true, true, true},
      {"left-to-right form", false, true, true, true, true, false},
      {"not focused", true, false, true, true, true, false},
      {"inactive form", true, true, false, true, true, false},
      {"not following the mirroring", true, true, true, false, true, false},
      {"mirrored editing not allowed", true, true, true, true, false, false},
  };
  class TNoMirror : public TEdit {
   public:
    bool AllowsMirroredEditing() override { return false; }
  };
  for (const TCase& c : cases) {
    TEdit* edit = c.Allows ? MakeMirrored<TEdit>(200, 30, 76) : MakeMirrored<TNoMirror>(200, 30, 76);
    Form->RightToLeft = c.RightToLeft;
    Form->Active = c.Active;
    edit->FollowsRightToLeft = c.Follows;
    if (c.Focused) Form->SetFocusedControl(edit);
    EXPECT_EQ(edit->IsMirroredEditing(), c.Expected) << c.Name;
    Form->SetFocusedControl(nullptr);
    delete edit;
  }
}

TEST_F(MirroredEdits, PaintDrawsTheTextAtTheMirroredPlace) {
  // Bounds 10-210, text margins 4 and 8: the text rectangle is 14-202, or
  // 194-382 at the mirrored place 190-390.
  struct TCase {
    const char* Name;
    bool RightToLeft, Focused;
    int32_t Start;  // the text's left end, or -End for a right-aligned text
  } cases[] = {
      {"left-to-right", false, true, 14},
      {"mirrored editing: left to right at the mirrored place", true, true, 194},
      {"not focused: mirrored by the form, aligned right", true, false, -386},
  };
  for (const TCase& c : cases) {
    TEdit* edit = MakeMirrored<TEdit>(200, 30, 76);
    edit->SetText(L"hello");
    Form->RightToLeft = c.RightToLeft;
    Form->SetFocusedControl(c.Focused ? edit : nullptr);
    Form->PaintBackBuffer(true);
    const int32_t w = edit->PosToX({5, 0});
    auto ink = Columns(10, 40, [](TBGRAColor p) { return (p >> 24) != 0; });
    const int32_t left = c.Start >= 0 ? c.Start : -c.Start - w;
    EXPECT_GE(ink.first, left - 1) << c.Name;
    EXPECT_LE(ink.second, left + w + 1) << c.Name;
    EXPECT_GT(ink.second - ink.first, w / 2) << c.Name;
    EXPECT_EQ(Str({edit->BoundsRect.left, edit->BoundsRect.right}), "(10,210)") << c.Name << ": bounds restored";
    EXPECT_EQ(Form->RightToLeft, c.RightToLeft) << c.Name << ": the form's mirroring restored";
    EXPECT_EQ(Form->Buffer.RightToLeft, c.RightToLeft) << c.Name;
    Form->SetFocusedControl(nullptr);
    delete edit;
  }
}

TEST_F(MirroredEdits, SelectionAndPointsMapAtTheMirroredPlace) {
  TEdit* edit = MakeMirrored<TEdit>(200, 30, 76);
  edit->SetText(L"hello world");
  Form->SetFocusedControl(edit);
  // A press at a column's left edge in the mirrored text rectangle (194-382)
  // puts the caret on that column; a drag selects up to the next one.
  struct TCase {
    int32_t From, To;
  } cases[] = {{0, 5}, {3, 8}, {6, 11}};
  for (const TCase& c : cases) {
    const int32_t from = 194 + edit->PosToX({c.From, 0}), to = 194 + edit->PosToX({c.To, 0});
    Form->Press(*edit, {from, 25});
    EXPECT_EQ(Str(edit->Caret), Str({c.From, 0})) << c.From;
    Form->MoveTo(edit, {to, 25});
    Form->Release(edit, {to, 25});
    EXPECT_EQ(edit->GetSelectedText(), std::wstring(L"hello world").substr(c.From, c.To - c.From)) << c.From;
    Form->PaintBackBuffer(true);
    auto blue = Columns(10, 40, [](TBGRAColor p) { return p == 0xFF0000FF; });
    EXPECT_GE(blue.first, from - 1) << c.From;
    EXPECT_LE(blue.second, to) << c.From;
    EXPECT_GT(blue.second - blue.first, (to - from) / 2) << c.From;
  }
  // Beyond the mirrored text's left edge: 4 columns before the first
  // visible one (never below 0).
  EXPECT_EQ(Str(edit->PointToCaretPos({180, 25})), "(0,0)");
  EXPECT_EQ(Str(edit->PointToCaretPos({395, 25})), "(11,0)");
}

// A long text with the caret at its end scrolls to the left inside the
// mirrored text rectangle (194-382), keeping the margin after the caret,
// and is clipped to it; a press more than
// 6 pixels left of it lands 4 columns before the first visible one.
TEST_F(MirroredEdits, ScrolledTextStaysInTheMirroredTextRectangle) {
  const std::wstring text = L"abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz";
  TEdit* edit = MakeMirrored<TEdit>(200, 30, 76);
  edit->SetText(text);
  Form->SetFocusedControl(edit);
  edit->MoveCaret(edit->Text.EndPos());
  Form->PaintBackBuffer(true);
  ASSERT_LT(edit->HorzOffset, 0);
  auto ink = Columns(10, 40, [](TBGRAColor p) { return (p >> 24) != 0; });
  EXPECT_GE(ink.first, 194);
  EXPECT_LT(ink.second, 382);
  // The caret's end keeps the margin of a quarter of the 188-pixel width.
  EXPECT_GE(ink.second, 382 - 1 - 188 / 4 - 3) << "the text's end shows before the margin";
  const int32_t firstVisible = edit->XToColumn(text, -edit->HorzOffset);
  EXPECT_EQ(Str(edit->PointToCaretPos({194 - 7, 25})), Str({firstVisible - 4, 0}));
}

TEST_F(MirroredEdits, HitTestByTheBackgroundIsMirrored) {
  Form->Pictures[L"EditBack.png"] = SolidPicture(20, 20, 0xFFE0E0E0);
  TEdit* edit = MakeMirrored<TEdit>(200, 30, 76);
  edit->EditSkin().BackNormal = SkinImage(L"EditBack.png");
  Form->PaintBackBuffer(true);
  ASSERT_NE(nullptr, edit->BackCache);
  // The mirrored bounds 190-390, taken one pixel further left.
  const std::pair<int32_t, bool> points[] = {{188, false}, {189, true}, {300, true}, {388, true}, {389, false},
                                             {20, false}};
  for (const auto& [x, inside] : points) EXPECT_EQ(edit->ContainsPoint({x, 20}), inside) << x;
}

TEST_F(MirroredEdits, MemoKeepsItsBarAtTheMirroredLeftEdge) {
  TMemo* probe = MakeMirrored<TMemo>(200, 100, 9);
  const int32_t lh = probe->LineHeight();
  delete probe;
  TMemo* memo = MakeMirrored<TMemo>(200, 5 * lh, 9);
  TScrollBar* bar = CreateElement<TScrollBar>(ScrollbarSkin, Form.get());
  memo->SetScrollBar(bar);
  std::wstring text;
  for (int i = 0; i < 20; ++i) text += L"line " + std::to_wstring(i) + (i < 19 ? L"\r\n" : L"");
  memo->SetText(text);
  memo->UpdateScrollBar();
  ASSERT_TRUE(bar->Visible);
  // The bar takes its left-to-right place (right margin 3, width 15), which
  // the form's mirroring shows at the memo's mirrored left edge (190).
  const std::string place = "(192,207)";
  EXPECT_EQ(Str({bar->BoundsRect.left, bar->BoundsRect.right}), place);
  EXPECT_TRUE(bar->ContainsPoint({194, 20}));
  Form->SetFocusedControl(memo);
  memo->MoveCaret({3, 1});
  Form->PaintBackBuffer(true);
  EXPECT_EQ(Str({bar->BoundsRect.left, bar->BoundsRect.right}), place) << "also when placed by the mirrored paint";
  // The text rectangle leaves the bar's room (2 + 15 + 3) on the left:
  // 190 + 4 + 20.
  const int32_t textLeft = 214;
  struct TCase {
    const char* Name;
    TPoint Point;
    const char* Expected;
  } cases[] = {
      {"column 2 of line 1", {textLeft + memo->PosToX({2, 1}), 2 + lh + lh / 2 + 10}, "(2,1)"},
      {"column 4 of line 0", {textLeft + memo->PosToX({4, 0}), 2 + lh / 2 + 10}, "(4,0)"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Str(memo->PointToCaretPos(c.Point)), c.Expected) << c.Name;
  // Up and Down keep the caret's column at the mirrored place.
  Keys(*memo, {{kaUp, 0}});
  EXPECT_EQ(Str(memo->Caret), "(3,0)");
  Keys(*memo, {{kaDown, 0}, {kaDown, 0}});
  EXPECT_EQ(Str(memo->Caret), "(3,2)");
}

}  // namespace
