/*
 * Loads a real font file into a TFontsLibrary and checks how text is measured, wrapped, cached and
 * drawn with it. The fixture builds a fresh library for each test and takes its main font by spec;
 * measuring shapes a text into a cached blob, and wrapping, alignment and drawing are checked
 * against those measured widths. Expected pixel values are derived from the font's own metrics and
 * from Width, not written as fixed numbers. Text indices are 1-based UTF-16 positions, and a
 * line's Last is one past its end. The active blob cache and the cache capacity are global, so
 * they are put back after each test.
 */
#include "setup/ui/sfonts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "common/TextConvert.h"
#include "common/ThreadUtil.h"
#include "setup/ui/PixwellAPI.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestLog.h"

namespace {

// The setup's face, PT Sans, from Debian's fonts-paratype files.
const wchar_t kFont[] = L"Z:\\usr\\share\\fonts\\truetype\\paratype\\PTS55F.ttf";

// Font is a raw pointer to an object obtained from Library, so it must not be used once Library is
// gone.
class Fonts : public ::testing::Test {
 protected:
  // Pixwell is bound before the library is made. A failed ASSERT here skips the test body, so the
  // tests can use Font without checking it.
  void SetUp() override {
    testsupport::BindPixwellForTests();
    FBytes = testsupport::ReadFileBytes(kFont);
    ASSERT_FALSE(FBytes.empty()) << "fonts-paratype is installed by scripts/setup";
    Library = std::make_unique<TFontsLibrary>();
    ASSERT_TRUE(Library->AddCustomFont(L"PT Sans", FBytes.data(), uint32_t(FBytes.size()), false, false));
    Font = Library->GetFontBySpec(L"PT Sans_20");
    ASSERT_NE(Font->Font, 0u);
  }
  // Clearing takes effect only for the cache that is active, so the current one is passed back in.
  // The capacity returns to 100 because the cache test lowers it to 3.
  void TearDown() override {
    ClearActiveTextBlobCaches(ActiveTextBlobCaches());
    TextBlobCacheCapacity = 100;
  }
  // The limit of 1 << 30 pixels is far beyond these texts, so nothing is cut and the result is the
  // full width; fit is discarded.
  int32_t Width(const std::wstring& text) {
    int32_t fit = 0;
    return Font->MeasureLine(text, 1 << 30, fit);
  }

  // Declared before Library and so destroyed after it: the bytes handed over by pointer stay valid
  // for the library's whole life.
  std::string FBytes;
  std::unique_ptr<TFontsLibrary> Library;
  TDrawingFont* Font = nullptr;
};

// Turns the lines into pairs that EXPECT_EQ can compare, going by Count. "aaaa bbbb" broken at the
// space gives {1, 5} and {6, 10}: position 5, the space, belongs to neither line.
std::vector<std::pair<int32_t, int32_t>> LineRanges(const TLineCharInds& lines) {
  std::vector<std::pair<int32_t, int32_t>> ranges;
  for (int32_t i = 0; i < lines.Count; ++i) ranges.emplace_back(lines.Items[size_t(i)].First, lines.Items[size_t(i)].Last);
  return ranges;
}

}  // namespace

TEST_F(Fonts, SpecsKeysAndScaling) {
  // The order of style letters does not matter: both spellings give the same font object, and the
  // spec is written back with b before i.
  TDrawingFont* a = Library->GetFontBySpec(L"PT Sans_15ib");
  EXPECT_EQ(Library->GetFontBySpec(L"PT Sans_15bi"), a);
  EXPECT_EQ(FontParamsToSpec(ParseFontSpec(L"PT Sans_15ib")), L"PT Sans_15bi");
  EXPECT_EQ(Library->FindFont(L"pt sans_15bi"), a);
  // The x inside the size is passed over and the digits around it join, so 1x2 reads as 12.
  // Written back, the spec is in its clean form.
  TRasterFontParams p = ParseFontSpec(L"Face_1x2uwa_150");
  EXPECT_EQ(p.Face, L"Face");
  EXPECT_EQ(p.Size, 12);
  EXPECT_TRUE(p.Underline && p.W && p.A && !p.Bold && !p.Italic);
  EXPECT_EQ(p.LineHeight, 150);
  EXPECT_EQ(FontParamsToSpec(p), L"Face_12uwa_150");
  // 65535 is the largest size accepted; one more throws.
  EXPECT_THROW(ParseFontSpec(L"Face_65536"), ERangeError);
  EXPECT_EQ(ParseFontSpec(L"Face_65535").Size, 65535);

  testsupport::TCapturingDebug log;
  // A third part of 20 is logged as obsolete and dropped, giving the same font as no third part. A
  // value of 120 is taken as a percentage of the normal line height and leaves TextHeight alone.
  TDrawingFont* obsolete = Library->GetFontBySpec(L"PT Sans_18_20");
  EXPECT_TRUE(log.Has(L"obsolete font line height format used in PT Sans_18_20"));
  EXPECT_EQ(obsolete, Library->GetFontBySpec(L"PT Sans_18"));
  TDrawingFont* tall = Library->GetFontBySpec(L"PT Sans_18_120");
  EXPECT_EQ(tall->LineHeight, obsolete->LineHeight * 120 / 100);
  EXPECT_EQ(tall->TextHeight, obsolete->TextHeight);

  // The percentage applies as the font is made: 14 * 150 / 100 = 21, and the key carries the
  // scaled size.
  Library->FontSizePercent = 150;
  TDrawingFont* scaled = Library->GetFontBySpec(L"PT Sans_14");
  EXPECT_EQ(scaled->Params.Size, 21);
  EXPECT_EQ(scaled->KeyPrefix.rfind(L"PT Sans_21", 0), 0u);
  // The two NULs are added as a counted string, because a literal would end at the first one.
  EXPECT_EQ(scaled->KeyPrefix, std::wstring(L"PT Sans_21") + std::wstring(2, L'\0'));
}

TEST_F(Fonts, CustomFacesAliasesAndDuplicates) {
  testsupport::TCapturingDebug log;
  EXPECT_FALSE(Library->AddCustomFont(L"PT Sans", FBytes.data(), uint32_t(FBytes.size()), false, false));
  EXPECT_TRUE(log.Has(L"SFonts: Dupe family name for custom font PT Sans"));
  // Another style of the same face is its own entry.
  EXPECT_TRUE(Library->AddCustomFont(L"PT Sans", FBytes.data(), uint32_t(FBytes.size()), true, false));
  // Starts as true so that the false afterwards proves FindTypeface wrote it: the registered face
  // was found, not made.
  bool made = true;
  EXPECT_NE(Library->FindTypeface(L"PT Sans", true, made, true, false), 0u);
  EXPECT_FALSE(made);
  // An alias that resolves to the custom face.
  Library->AddAlias(L"Skin Face", L"No Such Face At All");
  Library->AddAlias(L"Skin Face", L"PT Sans");
  // The later alias is listed first. The face that does not exist stays in the list and does not
  // stop the lookup from reaching PT Sans.
  std::vector<std::wstring> aliases;
  Library->GetAliases(L"Skin Face", aliases);
  EXPECT_EQ(aliases, (std::vector<std::wstring>{L"PT Sans", L"No Such Face At All"}));
  TDrawingFont* viaAlias = Library->GetFontBySpec(L"Skin Face_20");
  EXPECT_EQ(viaAlias->Typeface, Font->Typeface);
  // The typeface is shared with Font, so this font must not count as its owner.
  EXPECT_FALSE(viaAlias->TypefaceOwned);
  // The first flag counts 1 and the second 2, so both together give 3.
  EXPECT_EQ(FontStyleIndex(true, true), 3);
  EXPECT_EQ(FontStyleIndex(false, true), 2);
}

TEST_F(Fonts, MeasureLineAndItsIndices) {
  int32_t fit = -1;
  EXPECT_EQ(Font->MeasureLine(L"", 100, fit), 0);
  EXPECT_EQ(fit, 0);
  // With no room, fit is 1, the first character that did not fit; only an empty text gives 0.
  EXPECT_EQ(Font->MeasureLine(L"abc", 0, fit), 0);
  EXPECT_EQ(fit, 1);
  TTextBlobCache* cache = Font->GetTextBlobCache(L"abc");
  ASSERT_NE(cache, nullptr);
  // The width is the right edge cut to an integer plus one. When all of the text fits, fit is its
  // length plus one, here 4.
  EXPECT_EQ(Font->MeasureLine(L"abc", 1 << 30, fit), int32_t(cache->MaxRight) + 1);
  EXPECT_EQ(fit, 4);
  // UTF-16 indices over characters of 2, 3 and 4 UTF-8 bytes (the last a
  // surrogate pair).
  const std::wstring text = L"\u0416\u20AC\U0001F600b";
  const std::wstring prefixes[] = {L"\u0416", L"\u0416\u20AC", L"\u0416\u20AC\U0001F600"};
  // Each value is the index just after the prefix. The surrogate pair fills units 3 and 4, so the
  // third is 5, not 4.
  const int32_t fits[] = {2, 3, 5};
  cache = Font->GetTextBlobCache(text);
  ASSERT_EQ(cache->Text.size(), 2u + 3 + 4 + 1);
  // Widths has an entry per UTF-8 byte: the lead byte holds the character's width and the bytes
  // after it hold 0. Bytes 0 and 1 are the first character, byte 2 starts the second.
  EXPECT_GT(cache->Widths[0], 0);
  EXPECT_EQ(cache->Widths[1], 0);
  EXPECT_GT(cache->Widths[2], 0);
  for (int i = 0; i < 3; ++i) {
    int32_t w = Width(prefixes[i]);
    EXPECT_EQ(Font->MeasureLine(text, w, fit), w) << i;
    EXPECT_EQ(fit, fits[i]) << i;
  }
  // Stepping treats a surrogate pair as one character: from 3 to 5 and back, never to 4.
  EXPECT_EQ(NextCharIndex(text, 3), 5);
  EXPECT_EQ(NextCharIndex(text, 5), 6);
  EXPECT_EQ(PrevCharIndex(text, 5), 3);
  EXPECT_EQ(PrevCharIndex(text, 6), 5);
  EXPECT_EQ(NextCharIndex(text, 0), 1);
  EXPECT_EQ(TextToUtf8(L"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8CharLength(0xF0), 4);
  EXPECT_EQ(Utf8CharLength(0xD0), 2);
}

TEST_F(Fonts, WrappingEdgeCases) {
  struct {
    std::wstring Text;
    std::wstring WidthOf;  // the width holds exactly this text
    std::vector<std::pair<int32_t, int32_t>> Lines;
    bool Cut;
    const char* Name;
  } cases[] = {
      {L"aaaa bbbb", L"aaaa bb", {{1, 5}, {6, 10}}, false, "the cut word moves to the next line"},
      {L"aaaa   bbbb", L"aaaa   bb", {{1, 5}, {8, 12}}, false, "spaces before the break are dropped"},
      {L"abcdefgh", L"abcd", {{1, 5}, {5, 9}}, true, "a word wider than the line is broken"},
      {L"aa\r\nbb", L"aa\r\nbb and more", {{1, 3}, {5, 7}}, false, "CR LF breaks"},
      {L"aa\nbb", L"aa\nbb and more", {{1, 6}}, false, "a lone LF does not"},
      // The word bb + two Greek letters is shaped in two runs (PT Sans
      // has no Greek: a fallback face); it still moves as a whole.
      {L"aaaa bb\u03B1\u03B1", L"aaaa bb\u03B1", {{1, 5}, {6, 10}}, false, "a word across runs moves whole"},
  };
  // The height limit of 1 << 20 is never reached, so only the width breaks lines. With the flag
  // before cut false, size.y is a number of lines; the later calls that pass true get pixels.
  for (const auto& c : cases) {
    TPoint size{};
    bool cut = false;
    int32_t fit = 0;
    TLineCharInds lines;
    Font->MeasureWrapped(c.Text, Width(c.WidthOf), size, &lines, false, cut, fit, 1 << 20);
    EXPECT_EQ(LineRanges(lines), c.Lines) << c.Name;
    EXPECT_EQ(cut, c.Cut) << c.Name;
    EXPECT_EQ(size.y, int32_t(c.Lines.size())) << c.Name;
    EXPECT_EQ(fit, int32_t(c.Text.size()) + 1) << c.Name;
  }
  // The mixed word really is two runs.
  std::string u8 = TextToUtf8(L"bb\u03B1\u03B1");
  TPixwellPointF origin{0, 0}, end{0, 0};
  // The line width of 1e9 rules out wrapping, so a second run can only come from the change of
  // face. This blob is made outside the caches, so the test destroys it itself.
  TPixwellHandle blob = Pixwell.PixwellShaperCreateTextBlob(Font->Shaper, u8.data(), uint32_t(u8.size()), &origin,
                                                            Font->Font, 1, 1e9f, &end);
  TTextBlobRun run{};
  int runs = 0;
  while (Pixwell.PixwellTextBlobIterNext(blob, &run)) ++runs;
  Pixwell.PixwellTextBlobDestroy(blob);
  EXPECT_EQ(runs, 2);

  // A height for one line: one line is kept, fit points at the second.
  TPoint size{};
  bool cut = false;
  int32_t fit = 0;
  // Two lines need LineHeight + TextHeight, since the last line takes only its text height; one
  // pixel less leaves one line. fit is 6, the first b, as the space at 5 is skipped.
  Font->MeasureWrapped(L"aaaa bbbb", Width(L"aaaa bb"), size, nullptr, true, cut, fit,
                       Font->LineHeight + Font->TextHeight - 1);
  EXPECT_EQ(fit, 6);
  EXPECT_EQ(size.y, Font->TextHeight);
  Font->MeasureWrapped(L"aaaa bbbb", Width(L"aaaa bb"), size, nullptr, true, cut, fit, 1000);
  EXPECT_EQ(size.y, Font->LineHeight + Font->TextHeight);
  // Width 1 or less: no line at all.
  Font->MeasureWrapped(L"aaaa", 1, size, nullptr, true, cut, fit, 1000);
  // Nothing is placed, so fit stays at 1, yet the height is still that of one line.
  EXPECT_EQ(size.x, 0);
  EXPECT_EQ(size.y, Font->TextHeight);
  EXPECT_EQ(fit, 1);
  Font->MeasureWrapped(L"", 100, size, nullptr, false, cut, fit, 1000);
  EXPECT_EQ(size.y, 1);
}

TEST_F(Fonts, SingleLineEllipsisAndAlignment) {
  const std::wstring text = L"Hello wide world";
  int32_t fit = 0;
  TPoint size{};
  const int32_t room = Width(L"Hello wi");
  TDrawingFont::MeasureAny(Font, text, fit, tfSingleLine | tfEllipsis, room, 100, size);
  EXPECT_LE(size.x, room);
  EXPECT_EQ(size.y, Font->TextHeight);
  EXPECT_LT(fit, int32_t(text.size()));
  // The text is measured in the room left after the ellipsis, whose width is then added back. This
  // call overwrites fit, so the check on fit has to come before it.
  EXPECT_EQ(size.x, Font->MeasureLine(text, room - Font->GetEllipsisWidth(), fit) + Font->GetEllipsisWidth());
  EXPECT_THROW(TDrawingFont::MeasureAny(nullptr, text, fit, 0, 10, 10, size), Exception);

  TRect r{};
  Font->GetTextRect({10, 20, 310, 120}, L"Hi", r, tfRight | tfBottom | tfSingleLine);
  EXPECT_EQ(r.right, 310);
  EXPECT_EQ(r.bottom, 120);
  EXPECT_EQ(r.right - r.left, Width(L"Hi"));
  Font->GetTextRect({10, 20, 310, 120}, L"Hi", r, tfHCenter | tfVCenter | tfSingleLine);
  // The box is 300 wide and 100 high; half of the unused space goes before the text on each axis.
  EXPECT_EQ(r.left, 10 + (300 - Width(L"Hi")) / 2);
  EXPECT_EQ(r.top, 20 + (100 - Font->TextHeight) / 2);
}

TEST_F(Fonts, HeightToLinesAndAFontWithoutMetrics) {
  ASSERT_GT(Font->LineHeight, 0);
  EXPECT_EQ(Font->HeightToLines(Font->LineHeight * 3), 3);
  EXPECT_EQ(Font->HeightToLines(Font->LineHeight / 2 - 1), 0);
  for (const wchar_t* spec : {L"PT Sans_20", L"PT Sans_21", L"PT Sans_22"}) {
    TDrawingFont* font = Library->GetFontBySpec(spec);
    // Only an even height gives an exact half: 26 * 3 / 2 = 39 is 1.5 lines and rounds to 2, while
    // 27 * 3 / 2 is cut to 40, about 1.48 lines, and would round to 1.
    if (font->LineHeight % 2 == 0) {
      EXPECT_EQ(font->HeightToLines(font->LineHeight * 3 / 2), 2) << font->LineHeight;
    }
  }
  // A zero-size font has no metrics: 0 lines, never a division by zero.
  TDrawingFont* empty = Library->GetFontBySpec(L"PT Sans_0");
  EXPECT_EQ(empty->LineHeight, 0);
  EXPECT_EQ(empty->HeightToLines(100), 0);
}

TEST_F(Fonts, CacheHitsAllocateNothingAndFullCachesEmptyWholesale) {
  const std::wstring text = L"The quick brown fox jumps over the lazy dog";
  int32_t fit = 0;
  TPoint size{};
  bool cut = false;
  TLineCharInds lines;
  const int32_t first = Font->MeasureLine(text, 200, fit);
  Font->MeasureWrapped(text, 150, size, &lines, true, cut, fit, 1000);
  // Counted only after a first round of the same calls has filled the blob cache and lines. text
  // is already a wstring, so the calls need no temporary string that could allocate.
  int before = testsupport::AllocationCount();
  EXPECT_EQ(Font->MeasureLine(text, 200, fit), first);
  Font->MeasureWrapped(text, 150, size, &lines, true, cut, fit, 1000);
  TDrawingFont::MeasureAny(Font, text, fit, tfSingleLine, 200, 100, size);
  EXPECT_EQ(testsupport::AllocationCount(), before);
  EXPECT_GT(lines.Count, 1);

  // The active cache takes the shaped texts; nested activation keeps it.
  TTextBlobCaches mine, other;
  // The first activation wins: a second one is ignored while a cache is active, and clearing with
  // a cache that is not active changes nothing.
  SetActiveTextBlobCaches(&mine);
  SetActiveTextBlobCaches(&other);
  EXPECT_EQ(ActiveTextBlobCaches(), &mine);
  // Taken before measuring, to show that the font's own cache is bypassed while another is active.
  int32_t own = Font->Caches.Count();
  Font->MeasureLine(L"only in mine", 100, fit);
  EXPECT_EQ(mine.Count(), 1);
  EXPECT_EQ(other.Count(), 0);
  EXPECT_EQ(Font->Caches.Count(), own);
  ClearActiveTextBlobCaches(&other);
  EXPECT_EQ(ActiveTextBlobCaches(), &mine);
  ClearActiveTextBlobCaches(&mine);
  EXPECT_EQ(ActiveTextBlobCaches(), nullptr);

  // Must be set before small is constructed, which takes its capacity from it.
  TextBlobCacheCapacity = 3;
  TTextBlobCaches small;
  EXPECT_EQ(small.Capacity, 3);
  SetActiveTextBlobCaches(&small);
  for (const wchar_t* t : {L"one", L"two", L"three"}) Font->MeasureLine(t, 100, fit);
  EXPECT_EQ(small.Count(), 3);
  Font->MeasureLine(L"two", 100, fit);  // a hit
  EXPECT_EQ(small.Count(), 3);
  Font->MeasureLine(L"four", 100, fit);  // full: emptied, then stored
  // The count drops to 1 rather than staying at 3, which shows that the whole cache is emptied,
  // not a single entry replaced.
  EXPECT_EQ(small.Count(), 1);
  EXPECT_NE(small.Find(Font->KeyPrefix, L"four"), nullptr);
  // small is a local, so it must be deactivated before it goes out of scope, or the global would
  // point at a dead object.
  ClearActiveTextBlobCaches(&small);
}

TEST_F(Fonts, DrawTextPlacesDecoratesAndMirrors) {
  const TBGRAColor ink = 0xFF202020;
  TImage image(240, 120, L"text");
  image.Fill(0xFFFFFFFF);
  Font->DrawText(image, {10, 10, 230, 110}, ink,
                 L"Wrapped text in PT Sans, with a word that moves to the next line as a whole",
                 tfLeft | tfTop | tfUnderline);
  testsupport::SavePicture(image, L"fonts-wrapped-underlined");
  EXPECT_GT(Font->Lines.Count, 1);
  // Subtracting Metrics.Top gives the underline's distance from the top of the text, which lies at
  // y 10.
  int32_t row = 10 + int32_t(std::nearbyint(Font->Metrics.UnderlinePosition - Font->Metrics.Top + 0.2));
  EXPECT_EQ(image.GetPixel(10, row), ink);
  // A line's Width includes one pixel beyond the ink. With a Width of 50 the underline would end
  // at x 58 and leave 59 white.
  EXPECT_EQ(image.GetPixel(10 + Font->Lines.Items[0].Width - 2, row), ink);
  EXPECT_EQ(image.GetPixel(10 + Font->Lines.Items[0].Width - 1, row), 0xFFFFFFFFu);

  // Right-aligned in a right-to-left image = left-aligned at the mirrored
  // rectangle in a plain one.
  TImage rtl(200, 40, L"rtl"), plain(200, 40, L"plain");
  rtl.SetRightToLeft(true);
  // Mirroring in a width of 200 maps x 20..120 to 80..180, the rectangle used for the plain image,
  // and turns right alignment into left.
  Font->DrawText(rtl, {20, 5, 120, 35}, ink, L"Mirror", tfRight | tfSingleLine | tfStrikeOut);
  Font->DrawText(plain, {80, 5, 180, 35}, ink, L"Mirror", tfLeft | tfSingleLine | tfStrikeOut);
  int32_t differing = 0, drawn = 0;
  for (int32_t i = 0; i < 200 * 40; ++i) {
    differing += rtl.Pixels[i] != plain.Pixels[i];
    drawn += plain.Pixels[i] != 0;
  }
  EXPECT_EQ(differing, 0);
  // Without this, two blank images would pass as equal.
  EXPECT_GT(drawn, 0);
  // Drawing must leave the image's direction flag as it was set.
  EXPECT_TRUE(rtl.RightToLeft);
  // The text's left edge is column W - R.right.
  int32_t leftmost = 200;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 200; ++x)
      if (plain.GetPixel(x, y)) leftmost = std::min(leftmost, x);
  // A little slack, as the first glyph's ink need not start exactly at the rectangle's edge.
  EXPECT_GE(leftmost, 80);
  EXPECT_LE(leftmost, 82);

  // Room for one line of two: the kept line ends in the ellipsis.
  TImage oneLine(200, 40, L"one-line");
  const int32_t room = Width(L"aaaa bb");
  Font->DrawText(oneLine, {0, 0, room, Font->LineHeight + Font->TextHeight - 1}, ink, L"aaaa bbbb",
                 tfEllipsis | tfLeft | tfTop);
  testsupport::SavePicture(oneLine, L"fonts-last-line-ellipsis");
  // ASSERT, because the next checks read Items[0].
  ASSERT_EQ(Font->Lines.Count, 1);
  EXPECT_EQ(Font->Lines.Items[0].First, 1);
  EXPECT_EQ(Font->Lines.Items[0].Last, 5);
  int32_t rightmost = -1;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 200; ++x)
      if (oneLine.GetPixel(x, y)) rightmost = std::max(rightmost, x);
  // Ink beyond the width of "aaaa" can only be the ellipsis, as the line's range ends before the
  // space.
  EXPECT_GT(rightmost, Width(L"aaaa") + 1) << "the ellipsis follows the line";
  EXPECT_LT(rightmost, Width(L"aaaa") + Font->GetEllipsisWidth() + 1);

  // The ellipsis: drawn text never passes the rectangle.
  TImage cut(200, 40, L"ellipsis");
  Font->DrawText(cut, {0, 0, 90, 40}, ink, L"A long line that does not fit", tfSingleLine | tfEllipsis);
  testsupport::SavePicture(cut, L"fonts-ellipsis");
  // ASSERT stops at the first stray pixel instead of reporting up to 110 * 40 = 4400 of them.
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 90; x < 200; ++x) ASSERT_EQ(cut.GetPixel(x, y), 0u) << x << "," << y;
}
