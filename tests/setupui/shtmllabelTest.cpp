// The HTML label: the runs that markup gives (entities, nesting, tolerated
// tags, normalised white space), the line layout (breaks, wrapping that
// steps back across runs, words wider than the label, the single-line
// ellipsis), the logged failure of a malformed document, a link click that
// opens its URL on the next tick through the application's shell seam, and
// a copyable block read back by a second program (ClipboardPeer.exe) with
// CR LF, and on a real form the "Copy" menu that a click on a block
// opens; a disabled label's text in the skin's disabled colour. A painted
// label is saved as <build>\setupui-pictures\HtmlLabel.png.
#include "setup/ui/shtmllabel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "common/si18n.h"
#include "setup/ui/sclipboard.h"
#include "setup/ui/sformwindow.h"
#include "setup/ui/spopupmenu.h"
#include "tests/setupui/ControlTestFixture.h"
#include "tests/setupui/FormTestSupport.h"
#include "tests/support/TestLog.h"

namespace {

// The default skin of both MakeLabel and Width, so that a width measured for a text fits the label
// it is meant for. A test that uses another skin has to pass it to both, as the single-line test
// does.
constexpr TSkinId LicenseHtmlSkin = 33;     // top left, ellipsis, "PT Sans_14"
constexpr TSkinId SingleLineHtmlSkin = 42;  // single line, ellipsis, "PT Sans_15"

// An expected run. The flags are plain numbers that add up as bits; the cases below show 1 for a
// break, 2 for strong, 4 for a link, 8 for b, 16 for i, 32 for u, 64 for a copy block and 128 for
// boxed. A link inside a copy block is thus 64 + 4 = 68.
struct TRunCase {
  std::wstring Text;
  uint16_t Flags;
};

// Puts a run list into one string, such as "[bold |8][both|24]", so that a single comparison
// covers the count, order, text and flags, and a failure prints both lists in full.
std::wstring Describe(const std::vector<THtmlLabel::TSimpleHtmlItem>& runs) {
  std::wstring text;
  for (const auto& r : runs) text += L"[" + r.Text + L"|" + std::to_wstring(r.Flags) + L"]";
  return text;
}

// Has to write the same format as the overload above, since the two strings are compared with each
// other.
std::wstring Describe(const std::vector<TRunCase>& runs) {
  std::wstring text;
  for (const auto& r : runs) text += L"[" + r.Text + L"|" + std::to_wstring(r.Flags) + L"]";
  return text;
}

// Lines as "piece|piece/piece".
std::wstring DescribeLines(const THtmlLabel& label) {
  std::wstring text;
  for (size_t l = 0; l < label.Lines.size(); ++l) {
    // Separators go between lines only, so a last line without pieces shows as a trailing slash:
    // "x/" stands for two lines, the second one empty.
    if (l) text += L"/";
    for (size_t e = 0; e < label.Lines[l].Elements.size(); ++e) {
      if (e) text += L"|";
      text += label.Lines[l].Elements[e].Text;
    }
  }
  return text;
}

class HtmlLabels : public testsupport::ControlTest {
 protected:
  // The label's top left corner is at (10, 10) of the form, which is why the tests add 10 to a
  // piece's width to get a point. The bounds are set before the text, so the lines are made for
  // the requested width.
  THtmlLabel* MakeLabel(const std::wstring& source, int32_t width = 380, int32_t height = 200,
                        TSkinId skin = LicenseHtmlSkin) {
    THtmlLabel* label = CreateElement<THtmlLabel>(skin, Form.get());
    label->SetBoundsPx({10, 10, 10 + width, 10 + height});
    label->SetText(source);
    return label;
  }
  // Measures a text in the skin's normal font, so the wrapping tests need no fixed pixel numbers.
  // The temporary label serves only to reach the skin; the font comes from the form and is used
  // after the label is gone. Without a font the result is 0.
  int32_t Width(const std::wstring& text, TSkinId skin = LicenseHtmlSkin) {
    THtmlLabel* probe = CreateElement<THtmlLabel>(skin, Form.get());
    TDrawingFont* font = Form->GetSkinFont(probe->HtmlSkin().NormalFont);
    delete probe;
    int32_t fit = 0;
    // INT_MAX as the available width keeps the measurement from stopping early, so the whole text
    // counts; the fit result is not needed.
    return font ? font->MeasureLine(text, INT_MAX, fit) : 0;
  }
  // Captures the debug output for the malformed-document test. As a member of the fixture it is
  // new for each test, so lines logged by one test do not reach the next.
  testsupport::TCapturingDebug Log;
};

// In the mismatched case each end tag clears only its own style: y has 8 + 16 = 24, and after the
// b ends z keeps 16. A no-break space from an entity survives the white space normalising, and an
// unknown entity stays as it was written.
TEST_F(HtmlLabels, MarkupGivesRuns) {
  const struct {
    const char* Name;
    std::wstring Source;
    std::vector<TRunCase> Runs;
  } cases[] = {
      {"break; the space after it goes", L"one<br/> two", {{L"one", 0}, {L"", 1}, {L"two", 0}}},
      {"known and unknown entities", L"a&nbsp;b &ndash; c &amp; &foo; d",
       {{L"a\u00A0b - c & &foo; d", 0}}},
      {"nested styles combine", L"<b>bold <i>both</i></b>", {{L"bold ", 8}, {L"both", 24}}},
      {"upper-case names", L"<B>x</B><STRONG>y</STRONG>", {{L"x", 8}, {L"y", 2}}},
      {"white space normalised", L"  a\r\n\tb   c", {{L"a b c", 0}}},
      {"unknown elements do not end runs", L"a<span>b</span>c<u>d</u>", {{L"abc", 0}, {L"d", 32}}},
      {"mismatched end tag tolerated", L"<b>x<i>y</b>z</i>w", {{L"x", 8}, {L"y", 24}, {L"z", 16}, {L"w", 0}}},
      {"copy block with a break", L"<copytoclipboard>k1<br/>k2</copytoclipboard>",
       {{L"k1", 64}, {L"", 65}, {L"k2", 64}}},
      {"link inside a copy block", L"<copytoclipboard><a href='u'>L</a></copytoclipboard>", {{L"L", 68}}},
      {"boxed; a placeholder without elements becomes text", L"<boxed>B</boxed><externalelem ind='2'/>",
       {{L"B", 128}, {L"ExtVE index incorrect 2", 0}}},
  };
  for (const auto& c : cases) {
    THtmlLabel* label = MakeLabel(c.Source);
    EXPECT_EQ(Describe(c.Runs), Describe(label->Runs)) << c.Name;
    delete label;
  }
}

// The markup gives four runs: "go ", the link, the break and "next". The display text drops the
// tags and turns the break into CR LF, while the caption returns the source unchanged.
TEST_F(HtmlLabels, LinkAttributesAndDisplayText) {
  THtmlLabel* label = MakeLabel(L"go <a href=\"https://example.test/x\" title=\"Tip\">here</a><br/>next");
  ASSERT_EQ(4u, label->Runs.size());
  EXPECT_EQ(L"https://example.test/x", label->Runs[1].LinkTarget);
  EXPECT_EQ(L"Tip", label->Runs[1].Title);
  EXPECT_EQ(L"go here\r\nnext", label->GetDisplayText());
  EXPECT_EQ(L"go <a href=\"https://example.test/x\" title=\"Tip\">here</a><br/>next", label->GetCaption());
}

TEST_F(HtmlLabels, LinesWrapAndBreak) {
  // With 2 pixels to spare, "aaa bbb cc" fits but a following "dd" does not. No space separates
  // "cc" from the bold "dd", so the wrap has to go back into the earlier run, to the space before
  // "cc".
  const int32_t line = Width(L"aaa bbb cc");
  // Room for seven letters and one pixel more, so the sixteen letters without a space break as 7 +
  // 7 + 2.
  const int32_t narrow = Width(L"abcdefg");
  const struct {
    const char* Name;
    std::wstring Source;
    int32_t Width;
    std::wstring Lines;
  } cases[] = {
      {"a break gives two lines", L"first<br/> second", 380, L"first/second"},
      {"a word split over two runs moves as a whole", L"aaa bbb cc<b>dd</b> ee", line + 2, L"aaa bbb/cc|dd| ee"},
      {"words before stay; the wrap takes the last space", L"aaa bbb cc dd", line + 2, L"aaa bbb cc/dd"},
      {"a run ending with a space closes the line after it", L"aaa bbb <b>cccc</b>", Width(L"aaa bbb ") + 2,
       L"aaa bbb /cccc"},
      {"a word wider than the label breaks inside", L"abcdefgabcdefgab", narrow + 1,
       L"abcdefg/abcdefg/ab"},
      {"a box narrower than one character: one per line", L"abc", 2, L"a/b/c"},
      {"a trailing break closes an empty line", L"x<br/>", 380, L"x/"},
  };
  for (const auto& c : cases) {
    // The widths in the table differ, so each case gets a label of its own, laid out from scratch.
    THtmlLabel* label = MakeLabel(c.Source, c.Width);
    EXPECT_EQ(c.Lines, DescribeLines(*label)) << c.Name;
    delete label;
  }
}

TEST_F(HtmlLabels, PiecesShareOneBaseline) {
  THtmlLabel* label = MakeLabel(L"plain <strong>strong</strong>");
  ASSERT_EQ(1u, label->Lines.size());
  const auto& elements = label->Lines[0].Elements;
  ASSERT_EQ(2u, elements.size());
  // An offset is the distance from the top of the line to the top of the piece. Zero for both
  // means that neither has to move down to meet the shared baseline.
  EXPECT_EQ(0, elements[0].Offset);
  EXPECT_EQ(0, elements[1].Offset);
  TPoint size;
  label->GetContentSize(0, size);
  // The content is as wide as its pieces together, with no gap where the font changes.
  EXPECT_EQ(elements[0].Width + elements[1].Width, size.x);
  EXPECT_GT(size.y, 0);
  // A run under a point.
  EXPECT_EQ(1, label->ItemAtPoint({10 + elements[0].Width + 2, 12}));
  // This point is 5 pixels past the text but well inside the 380 pixel wide label, so it is the
  // text and not the bounds that decides the hit.
  EXPECT_EQ(-1, label->ItemAtPoint({10 + size.x + 5, 12}));
  EXPECT_FALSE(label->ContainsPoint({10 + size.x + 5, 12})) << "empty parts let the mouse through";
}

TEST_F(HtmlLabels, SingleLineKeepsTheFirstLineWithAnEllipsis) {
  // The label is just wide enough for the first two words, so the rest has to be cut.
  THtmlLabel* label = MakeLabel(L"one two three four five six seven", Width(L"one two", SingleLineHtmlSkin), 40,
                                SingleLineHtmlSkin);
  ASSERT_EQ(1u, label->Lines.size());
  // The layout keeps the whole text even though it does not fit. The cut and the ellipsis belong
  // to painting, so code that reads the lines must not expect to find them there.
  EXPECT_EQ(L"one two three four five six seven", DescribeLines(*label));
  THtmlLabel* fits = MakeLabel(L"one", 300, 40, SingleLineHtmlSkin);
  EXPECT_EQ(L"one", DescribeLines(*fits));
  Form->PaintBackBuffer(true);  // the cut line is painted with "…" without fault
}

TEST_F(HtmlLabels, MalformedDocumentLeavesTheLabelEmpty) {
  // A final tag without its closing bracket, a bare "<" within text, and a tag that breaks off
  // after some text.
  const std::wstring sources[] = {L"<html><b>x</html", L"<html>a < b</html>", L"x <html"};
  for (const std::wstring& source : sources) {
    Log.Lines.clear();
    THtmlLabel* label = MakeLabel(source);
    EXPECT_TRUE(label->Runs.empty()) << std::string(source.begin(), source.end());
    EXPECT_TRUE(label->Lines.empty());
    EXPECT_TRUE(Log.Has(L"Error in parsing html")) << std::string(source.begin(), source.end());
    EXPECT_TRUE(Log.Has(L"THtmlLabel"));
    // The source is kept although parsing failed. That lets the label recognise the same text
    // below and skip it, so a bad document is logged once and not on each SetText.
    EXPECT_EQ(source, label->Source);
    // Emptied again so that the next check sees only what the second SetText logs.
    Log.Lines.clear();
    label->SetText(source);
    EXPECT_FALSE(Log.Has(L"Error in parsing html")) << "the same source is not parsed again";
    delete label;
  }
}

TEST_F(HtmlLabels, PlaceholdersShareTheBaselineAndBadIndexesBecomeText) {
  THtmlLabel* label = CreateElement<THtmlLabel>(LicenseHtmlSkin, Form.get());
  // The elements have to be in place before SetText, because the placeholders are resolved when
  // the runs are made; without them even index 0 would become an error text.
  label->ExternalElements = std::make_unique<TVisualElementDynArray>();
  TVisualElement* box = CreateElement<THtmlLabel>(LicenseHtmlSkin, label);
  box->SetBoundsPx({0, 0, 20, 40});
  label->ExternalElements->push_back(box);
  label->SetBoundsPx({10, 10, 390, 210});
  // Index 0 is valid once. Its second use and index 5, with only one element in the list, turn
  // into text runs, which makes five runs with "a" and "b".
  label->SetText(L"a<externalelem ind='0'/>b<externalelem ind='0'/><externalelem ind='5'/>");
  ASSERT_EQ(5u, label->Runs.size());
  EXPECT_EQ(THtmlLabel::hfExternal, label->Runs[1].Flags);
  EXPECT_EQ(L"ExtVE index reused 0", label->Runs[3].Text);
  EXPECT_EQ(L"ExtVE index incorrect 5", label->Runs[4].Text);
  ASSERT_GE(label->Lines.size(), 1u);
  ASSERT_GE(label->Lines[0].Elements.size(), 2u);
  EXPECT_EQ(20, label->Lines[0].Elements[1].Width);
  // One baseline: the text sits on the placeholder's bottom edge.
  TDrawingFont* font = Form->GetSkinFont(label->HtmlSkin().NormalFont);
  ASSERT_NE(nullptr, font);
  // The placeholder is 40 pixels high and stands on the baseline, so the text starts at 40 less
  // its own baseline. With a font baseline of 15, for example, it would start 25 pixels down.
  EXPECT_EQ(40 - font->Baseline, label->Lines[0].Elements[0].Offset);
  EXPECT_EQ(0, label->Lines[0].Elements[1].Offset);
  EXPECT_EQ(40, label->Lines[0].Rect.bottom - label->Lines[0].Rect.top);
  Form->PaintBackBuffer(true);
  EXPECT_TRUE(box->Visible);
  // The placeholder began at (0, 0) and is now right after the "a". Its bounds are in the form's
  // coordinates, so the label's left edge of 10 is part of the sum.
  EXPECT_EQ(10 + label->Lines[0].Elements[0].Width, box->BoundsRect.left);
  EXPECT_EQ(label->Lines[0].Rect.top, box->BoundsRect.top);
}

TEST_F(HtmlLabels, LinkClickOpensTheUrlOnTheNextTick) {
  std::vector<std::wstring> opened;
  // Stands in for the shell, so no browser starts. Execute records the file it is given and
  // returns 42, as ShellExecute reports success with a value above 32.
  TApplication::TShellOpener opener;
  opener.Execute = [&](const std::wstring&, const std::wstring& file, const std::wstring&, const std::wstring&,
                       int) -> intptr_t {
    opened.push_back(file);
    return 42;
  };
  opener.IsBusy = [] { return false; };
  App->SetShellOpener(opener);
  THtmlLabel* label = MakeLabel(L"see <a href='https://example.test/page' title='Open it'>the page</a>");
  int after = 0;
  label->OnAfterLink = [&](TVisualElement&) { ++after; };
  const int32_t x = 10 + label->Lines[0].Elements[0].Width + 3;
  // GetCursorIndex and GetHintText take no point, so the form's cursor has to be over the link
  // before they are asked.
  Form->Cursor = {x, 14};
  EXPECT_TRUE(label->ContainsPoint({x, 14}));
  EXPECT_EQ(22, label->GetCursorIndex());
  std::wstring hint;
  label->GetHintText(hint);
  EXPECT_EQ(L"Open it", hint);
  EXPECT_TRUE(label->HasHint());
  Form->Press(*label, {x, 14});
  EXPECT_TRUE(opened.empty()) << "opened on a later tick, not in the click";
  // OnAfterLink is raised within the click, before the URL has been opened.
  EXPECT_EQ(1, after);
  At(100);
  App->TimerTick(true);
  ASSERT_EQ(1u, opened.size());
  EXPECT_EQ(L"https://example.test/page", opened[0]);
  // A link event that handles the click keeps the shell out of it.
  label->OnLink = [](THtmlLabel&, const std::wstring& target) { return target == L"https://example.test/page"; };
  Form->Press(*label, {x, 14});
  At(200);
  App->TimerTick(true);
  // OnLink returned true, so the count stays at 1 even after another tick. OnAfterLink is raised
  // all the same, hence 2 below.
  EXPECT_EQ(1u, opened.size());
  EXPECT_EQ(2, after);
}

// Fixture for the tests around copy blocks, where the function that shows the menu may be
// replaced.
class HtmlLabelCopy : public HtmlLabels {
 protected:
  void TearDown() override {
    // The shower is shared by the labels of the whole process. Left in place, it would hold
    // references to the locals of a finished test and would also keep the real menu from opening
    // in the form test below.
    THtmlLabel::CopyMenuShower() = nullptr;
    HtmlLabels::TearDown();
  }
};

TEST_F(HtmlLabelCopy, BlockTextJoinsBreaksWithCrLf) {
  // The runs are 0 "x ", 1 "key one", 2 the break, 3 "key ", 4 the bold "two", 5 " y " and 6
  // "other". Any text run of a block gives the whole block, across the break and the change of
  // style, and the plain run 5 keeps the two blocks apart.
  THtmlLabel* label = MakeLabel(L"x <copytoclipboard>key one<br/>key <b>two</b></copytoclipboard> y "
                                L"<copytoclipboard>other</copytoclipboard>");
  const struct {
    int32_t Run;
    std::wstring Text;
  } cases[] = {{0, L""}, {1, L"key one\r\nkey two"}, {3, L"key one\r\nkey two"}, {4, L"key one\r\nkey two"},
               {5, L""}, {6, L"other"}};
  for (const auto& c : cases) EXPECT_EQ(c.Text, label->CollectCopyBlock(c.Run)) << "run " << c.Run;
}

TEST_F(HtmlLabelCopy, ClickOnABlockOffersItsTextToTheMenu) {
  THtmlLabel* label = MakeLabel(L"<copytoclipboard>abc<br/>def</copytoclipboard>");
  std::wstring offered;
  TPoint where{0, 0};
  // Records the offer instead of opening a menu window, so the test needs no message loop.
  THtmlLabel::CopyMenuShower() = [&](THtmlLabel&, TPoint point, const std::wstring& text) {
    where = point;
    offered = text;
  };
  int clicks = 0;
  label->OnClick = [&](TVisualElement&) { ++clicks; };
  // The second line's run.
  const TRect second = label->Lines[1].Rect;
  // The press is on "def", yet the offered text has both lines. The point arrives in the form's
  // coordinates, and the click is used up by the block, so OnClick stays silent.
  Form->Press(*label, {second.left + 2, second.top + 2});
  EXPECT_EQ(L"abc\r\ndef", offered);
  EXPECT_EQ(L"abc\r\ndef", label->CopyText);
  EXPECT_EQ(second.left + 2, where.x);
  EXPECT_EQ(0, clicks);
}

// The clipboard's Unicode text as ClipboardPeer.exe reads it, terminator
// included.
std::string PeerReadsClipboard() {
  testsupport::TTempFolder folder;
  const std::wstring out = folder.File(L"out.bin");
  const std::wstring exe = std::wstring(VEL_BINARY_DIR) + L"\\ClipboardPeer.exe";
  // The paths are quoted because they may contain spaces. The string is not const because
  // CreateProcessW may write into the command line buffer.
  std::wstring command = L"\"" + exe + L"\" get \"" + out + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Failures come back as a short text rather than an assertion, so the caller's comparison fails
  // and shows the reason.
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return "no peer";
  WaitForSingleObject(pi.hProcess, 60000);
  // Starts as a failure in case the exit code cannot be read. A peer still running after 60
  // seconds reports STILL_ACTIVE, which is not 0 either.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // The file is read while the temporary folder still exists; the folder object goes only after
  // the result has been made.
  return code == 0 ? testsupport::ReadFileBytes(out) : "peer failed";
}

std::string Utf16WithTerminator(const std::wstring& text) {
  // The length is given explicitly because UTF-16 text is full of zero bytes. With two bytes per
  // character, "AB" gives 6 bytes including the terminator.
  return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
}

TEST_F(HtmlLabelCopy, CopiedBlockReachesAnotherProgramWithCrLf) {
  THtmlLabel* label = MakeLabel(L"Code: <copytoclipboard>ABC-123<br/>Ключ</copytoclipboard>");
  // Stops here on failure, since the peer would otherwise read whatever the clipboard held before.
  // The Cyrillic word shows that the text travels as Unicode.
  ASSERT_TRUE(label->CopyBlock(1));
  EXPECT_EQ(Utf16WithTerminator(L"ABC-123\r\nКлюч"), PeerReadsClipboard());
  EXPECT_FALSE(label->CopyBlock(0)) << "a run outside the block copies nothing";
}

TEST_F(HtmlLabels, PaintedLabelPicture) {
  // The process's library with the bold and italic faces, so that "b" and
  // "i" runs get fonts of their own.
  TFontsLibrary& library = CreateFontsLibrary();
  const std::string faces[] = {FontBytes, testsupport::ReadFileBytes(L"Z:\\usr\\share\\fonts\\truetype\\paratype\\PTS75F.ttf"),
                               testsupport::ReadFileBytes(L"Z:\\usr\\share\\fonts\\truetype\\paratype\\PTS56F.ttf")};
  // Face 0 is the regular one, 1 the bold and 2 the italic, which is what the two comparisons tell
  // the library.
  for (int k = 0; k < 3; ++k)
    ASSERT_TRUE(library.AddCustomFont(L"PT Sans", faces[k].data(), uint32_t(faces[k].size()), k == 1, k == 2)) << k;
  Form->Fonts = &library;
  Form->Background = 0xFFFFFFFF;
  THtmlLabel* label = MakeLabel(
      L"Plain text, <strong>strong</strong>, <b>bold</b>, <i>italic</i>, <u>underlined</u>,<br/>"
      L"a <a href='https://example.test/'>link</a>, a <boxed>boxed run</boxed> and "
      L"<copytoclipboard>a copyable block</copytoclipboard> that wraps onto the following lines of the label.",
      300, 120);
  // The colour is changed after SetText has made the lines, so the layout is dropped and built
  // again by the paint.
  label->HtmlSkin().BoxColor = 0xFFFFE080;
  label->ForgetLayout();
  Form->PaintBackBuffer(true);
  testsupport::SavePicture(Form->Buffer, L"HtmlLabel");
  // The break gives two lines, and the text after it is too long for 300 pixels, so it needs at
  // least one more.
  EXPECT_GE(label->Lines.size(), 3u);
  delete label;
  // The form has to point back at the fixture's fonts before the process's library is freed, or it
  // would keep a dangling pointer. The label goes first, while its fonts still exist.
  Form->Fonts = Fonts.get();
  FreeFontsLibrary();
}

// A disabled label draws its text, links included, in the skin's disabled
// colour.
TEST_F(HtmlLabels, DisabledLabelUsesTheDisabledColour) {
  Form->Background = 0xFFFFFFFF;
  THtmlLabel* label = MakeLabel(L"Plain words and <a href='https://example.test/'>a link</a>", 300, 40);
  const TBGRAColor disabled = label->HtmlSkin().DisabledColor;
  // Without an opaque part the skin would have no disabled colour to compare with, and the checks
  // below would say nothing.
  ASSERT_NE(0u, disabled >> 24) << "the built-in skin gives a disabled colour";
  struct TInk {
    int32_t Darkest = 255;  // the smallest channel of any text pixel
    bool Bluish = false;    // a pixel clearly bluer than it is red
  };
  // Repaints and then scans the label's rectangle. The white background has 255 in each channel,
  // so only text can lower Darkest.
  const auto ink = [&] {
    Form->PaintBackBuffer(true);
    TInk result;
    const TRect r = label->BoundsRect;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) {
        const TBGRAColor c = Form->Buffer.GetPixel(x, y);
        // Blue is the lowest byte and red the third. A grey pixel has equal channels and gives a
        // difference of 0, so the threshold of 40 picks out the link's colour.
        const int32_t b = int32_t(c & 0xFF), g = int32_t((c >> 8) & 0xFF), red = int32_t((c >> 16) & 0xFF);
        result.Darkest = std::min({result.Darkest, b, g, red});
        result.Bluish = result.Bluish || b - red > 40;
      }
    return result;
  };
  const TInk enabled = ink();
  EXPECT_LT(enabled.Darkest, 0x40) << "near-black text";
  EXPECT_TRUE(enabled.Bluish) << "a blue link";
  label->SetEnabled(false);
  const TInk grey = ink();
  // Smoothed edges lie between the text colour and white, so the darkest pixel shows the colour
  // itself. The blue channel serves as the grey level, with 2 levels of tolerance.
  EXPECT_GE(grey.Darkest, int32_t(disabled & 0xFF) - 2) << "nothing darker than the disabled colour";
  EXPECT_LT(grey.Darkest, 0xC0) << "the text is still drawn";
  EXPECT_FALSE(grey.Bluish) << "the link is grey too";
  delete label;
}

// ---------------------------------------------------------------- a real form

class TLabelTestApp : public TApplication {
 public:
  std::wstring GetAppName() override { return L"VelTests"; }
  std::wstring ClassName() const override { return L"TLabelTestApp"; }
  bool IsDpiAware() override { return true; }
  // A fixed 96 dpi keeps logical and physical pixels equal, so the coordinates in the test hold on
  // any screen.
  void GetDpiOverride(int32_t& dpi, int32_t, const RECT&) override { dpi = 96; }
};

class TLabelOwnerForm : public TForm {
 public:
  std::wstring ClassName() const override { return L"TLabelOwnerForm"; }
  uint32_t GetFormFlags() override { return ffAppWindow; }
};

using testsupport::PumpFor;

TSkinId SkinIdOf(const char* name) { return testsupport::BuiltinSkinId(name); }

// Runs the path that the copy tests replace: a press on the block, the real menu, its click, and
// the clipboard as another program sees it.
TEST(HtmlLabelOnAForm, CopyMenuPutsTheBlockOnTheClipboard) {
  testsupport::BindPixwellForTests();
  StartApplication(std::make_unique<TLabelTestApp>());
  Application()->UpdateClock();
  const std::string fontBytes = testsupport::ReadFileBytes(L"Z:\\usr\\share\\fonts\\truetype\\paratype\\PTS55F.ttf");
  ASSERT_TRUE(CreateFontsLibrary().AddCustomFont(L"PT Sans", fontBytes.data(), uint32_t(fontBytes.size()), false,
                                                 false));
  {
    // The inner block destroys the form before the application and the font library that it uses
    // are freed.
    std::unique_ptr<TLabelOwnerForm> owner(
        CreateForm<TLabelOwnerForm>(SkinIdOf("TDialogFormSkin_MessageForm"), nullptr));
    owner->SetWindowBounds({200, 150, 640, 470}, true);
    THtmlLabel* label = CreateElement<THtmlLabel>(LicenseHtmlSkin, owner.get());
    label->SetBoundsPx({30, 60, 400, 160});
    label->SetText(L"Code: <copytoclipboard>XYZ-9<br/>Ключ 2</copytoclipboard>");
    owner->Show();
    PumpFor(60);
    ASSERT_FALSE(label->Lines.empty());
    const THtmlLabel::TItemPos& line = label->Lines[0];
    // Three pixels into the second piece, "XYZ-9", just after "Code: ".
    const TPoint point{line.Rect.left + line.Elements[0].Width + 3, line.Rect.top + 3};
    label->MouseDown(point, {1, false});
    ASSERT_NE(nullptr, label->CopyMenu);
    ASSERT_EQ(1, label->CopyMenu->Count());
    EXPECT_EQ(SI18NText(51), label->CopyMenu->GetItem(0)->Caption);
    EXPECT_NE(nullptr, label->CopyMenu->Form()) << "the menu is shown";
    // Replaces what an earlier test may have left, so the final check can pass only if the menu's
    // click really copies.
    TClipboardData::CopyTextToClipboard(L"before");
    // The click is given in two steps, scheduled and then fired, which runs the item's action
    // without a mouse.
    label->CopyMenu->ScheduleClick(*label->CopyMenu->GetItem(0));
    label->CopyMenu->FireClick();
    EXPECT_EQ(Utf16WithTerminator(L"XYZ-9\r\nКлюч 2"), PeerReadsClipboard());
    // Lets remaining messages run while the owner form still exists.
    PumpFor(40);
  }
  FreeApplication();
  FreeFontsLibrary();
}

}  // namespace
