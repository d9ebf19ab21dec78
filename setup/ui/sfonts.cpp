/*
 * Finds fonts, measures and wraps text, and draws it through the Pixwell library. TFontsLibrary
 * turns a spec or parameters into a TDrawingFont, made once per key, which resolves its typeface
 * when constructed. Measuring runs from MeasureWrapped through WrapLine and MeasureSegment to
 * MeasureLine, which reads glyph positions from a text cache that may be shared between fonts;
 * DrawText measures the same way before DrawLine paints. Character indices are 1-based UTF-16
 * positions, line ends are exclusive, and a fit value names the first character that found no
 * room. The library must outlive use of its fonts, since it owns them and the custom typefaces.
 */
#include "setup/ui/sfonts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/OSUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "common/ThreadUtil.h"
#include "setup/ui/PixwellAPI.h"

// Counts entries, not bytes. Each TTextBlobCaches copies it when constructed, so a later change
// does not by itself reach existing caches.
int32_t TextBlobCacheCapacity = 100;

namespace {

const wchar_t* const LogTag = L"SFonts:";
const wchar_t Ellipsis[] = L"\u2026";

// Not owned. While it is set, all fonts store their measurements there and not in their own
// Caches; the key prefix keeps the fonts apart.
TTextBlobCaches* ActiveCaches = nullptr;

// A static inside a function is built on first use, so the holder does not depend on the order in
// which source files are initialized.
std::unique_ptr<TFontsLibrary>& LibraryHolder() {
  static std::unique_ptr<TFontsLibrary> library;
  return library;
}

bool IsBreak(wchar_t c) { return c == L' ' || c == L'\r' || c == L'\n'; }

// The character at a 1-based index (0 outside the text).
wchar_t CharAt(std::wstring_view text, int32_t i) {
  return i >= 1 && i <= int32_t(text.size()) ? text[size_t(i - 1)] : 0;
}

// Throws where a plain cast would wrap around: 65536 would otherwise become 0.
uint16_t Checked16(int64_t value) {
  if (value < 0 || value > 65535) throw ERangeError(L"Range check error");
  return uint16_t(value);
}

// Under the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundHalfEven(double v) { return int32_t(std::nearbyint(v)); }

}  // namespace

// ------------------------------------------------------------ spec and text

TRasterFontParams ParseFontSpec(const std::wstring& spec) {
  // Reads "Face_12bi_150" as face "Face", size 12, bold and italic, line height 150 percent. An
  // empty spec gives the default parameters.
  TRasterFontParams p;
  if (spec.empty()) return p;
  std::vector<std::wstring> parts;
  size_t from = 0;
  // At least one part is always stored, so parts[0] below exists. The underscore always separates,
  // which means a face name cannot contain one.
  for (;;) {
    size_t at = spec.find(L'_', from);
    parts.push_back(spec.substr(from, at == std::wstring::npos ? std::wstring::npos : at - from));
    if (at == std::wstring::npos) break;
    from = at + 1;
  }
  p.Face = parts[0];
  if (parts.size() > 1) {
    int64_t size = 0;
    // Digits and flag letters may come in any order, and other characters are ignored: "12bi" and
    // "b12i" mean the same.
    for (wchar_t c : parts[1]) {
      if (c >= L'0' && c <= L'9') {
        // The cap keeps a long run of digits from overflowing. It is far above 65535, so Checked16
        // below still rejects such a size.
        size = std::min<int64_t>(size * 10 + (c - L'0'), int64_t(1) << 40);
      } else if (c == L'b') {
        p.Bold = true;
      } else if (c == L'i') {
        p.Italic = true;
      } else if (c == L'u') {
        p.Underline = true;
      } else if (c == L'w') {
        p.W = true;
      } else if (c == L'a') {
        p.A = true;
      }
    }
    // A part without digits sets the size to 0.
    p.Size = Checked16(size);
  }
  if (parts.size() > 2 && !parts[2].empty()) {
    wchar_t* end = nullptr;
    long value = wcstol(parts[2].c_str(), &end, 10);
    // The whole part must be a number; "120x" counts as 0. Values below 50, negative ones
    // included, are logged and dropped, which leaves the font's natural line height.
    p.LineHeight = end && *end == 0 ? int32_t(value) : 0;
    if (p.LineHeight < 50) {
      GlobalDebug().Error(L"[" + parts[2] + L" ignored] obsolete font line height format used in " + spec);
      p.LineHeight = 0;
    }
  }
  return p;
}

std::wstring FontParamsToSpec(const TRasterFontParams& p) {
  // Flags are written in one fixed order, so equal parameters give equal text. This makes the
  // result usable as a key: a font asked for as "Face_12ib" is filed under "Face_12bi", apart from
  // letter case.
  std::wstring spec = p.Face + L"_" + std::to_wstring(p.Size);
  if (p.Bold) spec += L'b';
  if (p.Italic) spec += L'i';
  if (p.Underline) spec += L'u';
  if (p.W) spec += L'w';
  if (p.A) spec += L'a';
  if (p.LineHeight != 0) spec += L"_" + std::to_wstring(p.LineHeight);
  return spec;
}

// 0 regular, 1 bold, 2 italic, 3 both; the index into FCustom.
int FontStyleIndex(bool bold, bool italic) { return bold && italic ? 3 : italic ? 2 : bold ? 1 : 0; }

// Steps over a surrogate pair as one character. For "A" followed by a pair, index 2 leads to 4. An
// unpaired surrogate counts as a character by itself.
int32_t NextCharIndex(const std::wstring_view& text, int32_t i) {
  wchar_t a = CharAt(text, i), b = CharAt(text, i + 1);
  return a >= 0xD800 && a <= 0xDBFF && b >= 0xDC00 && b <= 0xDFFF ? i + 2 : i + 1;
}

// From index 1 this gives 0, which lies outside the text, so callers must compare the result with
// their start as WrapLine does.
int32_t PrevCharIndex(const std::wstring_view& text, int32_t i) {
  wchar_t a = CharAt(text, i - 2), b = CharAt(text, i - 1);
  return a >= 0xD800 && a <= 0xDBFF && b >= 0xDC00 && b <= 0xDFFF ? i - 2 : i - 1;
}

// Meant for lead bytes only; a continuation byte would give 4. Walks must therefore start at a
// character and advance by exactly this length.
int32_t Utf8CharLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

// Text without a horizontal flag counts as left aligned and so becomes right aligned. Centred text
// stays centred, and the vertical and style flags pass through.
uint16_t MirrorTextFlags(uint16_t flags) {
  uint16_t rest = flags & ~uint16_t(tfLeft | tfRight | tfHCenter);
  if (flags & tfHCenter) return rest | tfHCenter;
  if (flags & tfRight) return rest | tfLeft;
  return rest | tfRight;
}

// ------------------------------------------------------------------ caches

TTextBlobCaches::TTextBlobCaches() : Capacity(TextBlobCacheCapacity) {}

// Compares a stored key with prefix and text as if they were joined, which spares a lookup from
// building the joined string. For prefix "ab" and text "cd", the key "abcd" gives 0 and the
// shorter "a" gives -1. The order must match that of whole keys, or the search would miss entries.
int TTextBlobCaches::TKeyLess::Compare(std::wstring_view key, const TSplitKey& split) {
  size_t n = std::min(key.size(), split.Prefix.size());
  if (int c = key.substr(0, n).compare(split.Prefix.substr(0, n))) return c;
  if (key.size() < split.Prefix.size()) return -1;
  return key.substr(split.Prefix.size()).compare(split.Text);
}

// The entry stays owned by the map, so the pointer is good only until the next MakeRoom.
TTextBlobCache* TTextBlobCaches::Find(const std::wstring& prefix, std::wstring_view text) const {
  auto it = FItems.find(TKeyLess::TSplitKey{prefix, text});
  return it == FItems.end() ? nullptr : it->second.get();
}

TTextBlobCache* TTextBlobCaches::Add(const std::wstring& prefix, std::wstring_view text,
                                     std::unique_ptr<TTextBlobCache> entry) {
  std::wstring key = prefix;
  key.append(text);
  auto [it, added] = FItems.emplace(std::move(key), std::move(entry));
  // GetTextBlobCache looks a key up before adding it, so a duplicate here means that this order
  // was broken.
  if (!added) throw Exception(L"Duplicates not allowed");
  return it->second.get();
}

// Drops every entry, not just the oldest, and so ends all pointers handed out by Find and Add.
void TTextBlobCaches::MakeRoom() { FItems.clear(); }

// The first caller wins: a second cache set is ignored until the first is cleared. Clearing works
// only for the set that is active, so the ignored one cannot switch it off.
void SetActiveTextBlobCaches(TTextBlobCaches* caches) {
  if (!ActiveCaches) ActiveCaches = caches;
}

void ClearActiveTextBlobCaches(TTextBlobCaches* caches) {
  if (ActiveCaches == caches) ActiveCaches = nullptr;
}

TTextBlobCaches* ActiveTextBlobCaches() { return ActiveCaches; }

void TLineCharInds::Add(const TLineCharIndsRec& line) {
  // Grows in steps of ten: a full array of 10 becomes 20. Count, not Items.size(), tells how many
  // lines are valid.
  if (size_t(Count) >= Items.size()) Items.resize(size_t((Count + 10) / 10 * 10));
  Items[size_t(Count++)] = line;
}

// ------------------------------------------------------------ TDrawingFont

TDrawingFont::TDrawingFont(TFontsLibrary& library, const TRasterFontParams& params,
                           const std::vector<std::wstring>& aliases)
    : Params(params), Aliases(aliases) {
  // Scales with integer division, so size 13 at 125 percent becomes 16. The library still files
  // the font under the unscaled parameters.
  if (library.FontSizePercent > 0 && library.FontSizePercent != 100)
    Params.Size = Checked16(int64_t(library.FontSizePercent) * Params.Size / 100);
  KeyPrefix = FontParamsToSpec(Params);
  // The two null characters mark where the spec ends. Without them, spec "Face_1" with text "2"
  // would share a key with "Face_12" and no text.
  KeyPrefix.append(2, L'\0');
  Make(library);
}

void TDrawingFont::Make(TFontsLibrary& library) {
  const std::wstring spec = FontParamsToSpec(Params);
  // The function pointer is tested first because it is null while the Pixwell library is not
  // loaded. A failure in any step leaves Font null, which the measuring and drawing methods check;
  // handles already made are freed by the destructor.
  if (!Pixwell.PixwellShaperCreate || !(Shaper = Pixwell.PixwellShaperCreate())) {
    GlobalDebug().Error(L"Unable to create shaper", LogTag);
    return;
  }
  if (!(Paint = Pixwell.PixwellPaintCreate())) {
    GlobalDebug().Error(L"Unable to create paint", LogTag);
    return;
  }
  bool made = false;
  // If there are alternatives, they are tried in order and the face itself is not asked for by
  // exact name. It comes last, below, where a substitute family is accepted too.
  if (Aliases.empty()) {
    Typeface = library.FindTypeface(Params.Face, true, made, Params.Bold, Params.Italic);
  } else {
    for (const std::wstring& alias : Aliases)
      if ((Typeface = library.FindTypeface(alias, true, made, Params.Bold, Params.Italic))) break;
  }
  if (!Typeface) Typeface = library.FindTypeface(Params.Face, false, made, Params.Bold, Params.Italic);
  if (!Typeface) {
    GlobalDebug().Error(L"Unable to obtain typeface for " + spec, LogTag);
    return;
  }
  // False for a custom typeface, which belongs to the library and may serve several fonts, so the
  // destructor must not destroy it.
  TypefaceOwned = made;
  if (!(Font = Pixwell.PixwellFontCreate(Typeface, float(Params.Size)))) {
    GlobalDebug().Error(L"Unable to create font for " + spec, LogTag);
    return;
  }
  Pixwell.PixwellFontSetSubpixel(Font, 1);
  Pixwell.PixwellFontSetEdging(Font, Params.A ? feAntiAlias : feSubpixelAntiAlias);
  Pixwell.PixwellPaintSetAntiAlias(Paint, 1);
  Pixwell.PixwellFontGetFontMetrics(Font, &Metrics);
  // Top and Ascent are measured upwards from the baseline as negative numbers, so subtracting them
  // adds. With Top -11.2 and Descent 3.1 the natural height is 14, and a line height of 150
  // percent makes it 21.
  int32_t natural = RoundHalfEven(double(Metrics.Descent) - Metrics.Top);
  LineHeight = Checked16(Params.LineHeight != 0 ? int64_t(natural) * Params.LineHeight / 100 : natural);
  TextHeight = Checked16(RoundHalfEven(double(Metrics.Descent) - Metrics.Ascent));
  Baseline = RoundHalfEven(-double(Metrics.Top));
}

TDrawingFont::~TDrawingFont() {
  Caches.MakeRoom();
  if (!Pixwell.PixwellFontDestroy) return;  // the library is gone at program end
  if (Font) Pixwell.PixwellFontDestroy(Font);
  if (Typeface && TypefaceOwned) Pixwell.PixwellTypefaceDestroy(Typeface);
  if (Paint) Pixwell.PixwellPaintDestroy(Paint);
  if (Shaper) Pixwell.PixwellShaperDestroy(Shaper);
}

TTextBlobCache* TDrawingFont::GetTextBlobCache(std::wstring_view text) {
  // A null result makes MeasureLine report a fixed width with a fit of 0.
  if (!Font) return nullptr;
  TTextBlobCaches& caches = ActiveCaches ? *ActiveCaches : Caches;
  if (TTextBlobCache* hit = caches.Find(KeyPrefix, text)) return hit;
  // Room is made before the new entry is built, so the pointer returned at the end is not affected
  // by it.
  if (caches.Count() >= caches.Capacity) caches.MakeRoom();
  auto entry = std::make_unique<TTextBlobCache>();
  entry->Text = TextToUtf8(text);
  entry->Stamp = TTickCount::Now();
  const size_t bytes = entry->Text.size();
  // Both arrays are indexed by UTF-8 byte offset. Only bytes where a glyph's cluster starts are
  // filled; the rest stay 0, so readers must step from lead byte to lead byte.
  entry->Widths.assign(bytes, 0.0f);
  entry->Positions.assign(bytes, 0.0f);
  TPixwellPointF origin{0, 0}, endPoint{0, 0};
  TPixwellHandle blob = Pixwell.PixwellShaperCreateTextBlob(Shaper, entry->Text.data(), uint32_t(bytes), &origin,
                                                            Font, 1, 2147483648.0f, &endPoint);
  if (!blob) {
    GlobalDebug().Error(L"Unable to create text blob", LogTag);
    // Failures are not cached, so the next request for this text tries again.
    return nullptr;
  }
  TTextBlobRun run{};
  std::vector<float> advances;
  Pixwell.PixwellTextBlobIterReset(blob);
  while (Pixwell.PixwellTextBlobIterNext(blob, &run)) {
    advances.assign(size_t(std::max(0, run.GlyphCount)), 0.0f);
    Pixwell.PixwellFontGetWidthsBounds(run.Font, run.Glyphs, run.GlyphCount, advances.data(), nullptr, Paint);
    for (int32_t g = 0; g < run.GlyphCount; ++g) {
      int32_t c = run.Clusters[g];
      if (c >= 0 && size_t(c) < bytes) {
        entry->Widths[size_t(c)] = advances[size_t(g)];
        // Positions holds x and y in pairs, so the x of glyph g is at 2 * g.
        entry->Positions[size_t(c)] = run.Positions[2 * g];
      } else {
        GlobalDebug().Error(L"Wrong text idx " + std::to_wstring(c) + L" vs " + std::to_wstring(bytes), LogTag);
      }
    }
  }
  Pixwell.PixwellTextBlobDestroy(blob);
  // The widest point is searched over all bytes because in right-to-left text the last character
  // is not the rightmost one.
  float maxRight = 0;
  for (size_t i = 0; i < bytes; ++i) maxRight = std::max(maxRight, entry->Positions[i] + entry->Widths[i]);
  entry->MaxRight = maxRight;
  return caches.Add(KeyPrefix, text, std::move(entry));
}

int32_t TDrawingFont::MeasureLine(std::wstring_view text, int32_t maxWidth, int32_t& fit) {
  // With characters 5 wide and a limit of 12, "abc" gets fit 3, the index of "c", and width 11:
  // the edge at 10, cut to a whole number, plus 1. If everything fits, fit is the length plus 1.
  fit = 0;
  if (text.empty()) return 0;
  const TTextBlobCache* cache = GetTextBlobCache(text);
  if (!cache) return 1000;
  const std::string& u8 = cache->Text;
  const float* pos = cache->Positions.data();
  const float* wid = cache->Widths.data();
  // A first character that does not start at 0 shows that the line runs from right to left.
  // Distances are then taken from the right edge.
  const bool rtl = !u8.empty() && pos[0] > 0;
  const double limit = maxWidth;
  int32_t units = 0;  // UTF-16 units before the current character
  int32_t prevByte = -1;
  for (size_t b = 0; b < u8.size();) {
    bool fits = rtl ? limit >= double(cache->MaxRight) - pos[b] : limit >= double(pos[b]) + wid[b];
    if (!fits) {
      // Not even the first character fits, so there is no previous edge to report: width 0 and fit
      // 1.
      if (prevByte < 0) {
        fit = 1;
        return 0;
      }
      double edge = rtl ? double(cache->MaxRight) - pos[prevByte] : double(pos[prevByte]) + wid[prevByte];
      fit = units + 1;
      return int32_t(std::trunc(edge)) + 1;
    }
    int32_t length = Utf8CharLength(uint8_t(u8[b]));
    // The walk goes over UTF-8 but fit counts UTF-16 units, and a 4-byte character takes two of
    // those.
    units += length == 4 ? 2 : 1;
    prevByte = int32_t(b);
    b += size_t(length);
  }
  fit = int32_t(text.size()) + 1;
  return int32_t(std::trunc(cache->MaxRight)) + 1;
}

void TDrawingFont::MeasureSegment(std::wstring_view text, int32_t start, int32_t& end, int32_t& width,
                                  int32_t& next, int32_t maxWidth, int32_t limit) {
  // For "ab\r\ncd" from index 1, end becomes 3 and next 5: the pair counts as one break and
  // belongs to neither line. A "\n" without a preceding "\r" does not end the line here.
  end = limit;
  next = limit;
  for (int32_t i = start; i < limit; ++i) {
    if (CharAt(text, i) == L'\r') {
      end = i;
      next = i + 1;
      if (CharAt(text, next) == L'\n') ++next;
      break;
    }
  }
  int32_t fit = 0;
  std::wstring_view segment = text.substr(size_t(start - 1), size_t(std::max(0, end - start)));
  width = MeasureLine(segment, maxWidth, fit);
  // Moves the cut to the first character that did not fit. Fit 0 means an empty segment or a
  // failed measurement, and the end found above then stays.
  if (fit > 0 && fit < int32_t(segment.size()) + 1) end = next = start + fit - 1;
}

int32_t TDrawingFont::WrapLine(std::wstring_view text, int32_t maxWidth, int32_t& end, int32_t limit,
                               int32_t& position) {
  // Position is left unchanged, which MeasureWrapped takes as a sign to stop without storing a
  // line.
  if (maxWidth <= 1) {
    end = limit;
    return maxWidth;
  }
  const int32_t start = position;
  int32_t width = 0;
  MeasureSegment(text, start, end, width, position, maxWidth, limit);
  while (position < limit && CharAt(text, position) == L' ') ++position;
  int32_t p = PrevCharIndex(text, position);
  // In "aaa bbb" with room for five characters the cut lands at 6, between two letters. The search
  // goes back to the space at 4, so the line ends there and the next starts at 5. If no break
  // follows the first character, the word stays cut at the width limit.
  if (p >= start && position < limit && !IsBreak(CharAt(text, p)) && !IsBreak(CharAt(text, position))) {
    // The cut fell inside a word: the word moves to the next line.
    for (int32_t k = p; k > start; --k) {
      wchar_t c = CharAt(text, k);
      if (!IsBreak(c)) continue;
      // Spaces in front of the break are taken off the line, so that they do not add to its width
      // or shift aligned text.
      int32_t lineEnd = k;
      if (c == L' ') {
        while (lineEnd - 1 > start && CharAt(text, lineEnd - 1) == L' ') --lineEnd;
      } else if (c == L'\r' && CharAt(text, lineEnd - 1) == L'\n') {
        --lineEnd;
      }
      int32_t fit = 0;
      end = lineEnd;
      // The line is now shorter than the one measured before, so its width has to be taken again.
      width = MeasureLine(text.substr(size_t(start - 1), size_t(lineEnd - start)), maxWidth, fit);
      position = k + 1;
      break;
    }
  }
  return width;
}

void TDrawingFont::MeasureWrapped(std::wstring_view text, int32_t maxWidth, TPoint& size, TLineCharInds* lines,
                                  bool asPixels, bool& cut, int32_t& fit, int32_t maxHeight) {
  fit = 1;
  cut = false;
  size = {0, 0};
  if (lines) lines->Clear();
  if (text.empty()) {
    // Empty text still takes the height of one line, so a box sized by it does not collapse.
    size.y = asPixels ? TextHeight : 1;
    return;
  }
  const int32_t limit = int32_t(text.size()) + 1;
  int32_t position = 1, count = 0;
  while (position < limit) {
    const int32_t s = position;
    int32_t end = limit;
    int32_t w = WrapLine(text, maxWidth, end, limit, position);
    // A line ending in front of something other than a break means that a word was split.
    if (end < limit && !IsBreak(CharAt(text, end))) cut = true;
    // Tests the bottom of the line about to be added. With LineHeight 20, TextHeight 16 and
    // maxHeight 50, the second line ends at 36 and stays, the third at 56 and is refused. The
    // first line is kept however low the limit is. Going back to s lets fit name the first
    // character left out.
    if (count > 0 && int64_t(count) * LineHeight + TextHeight > maxHeight) {
      position = s;
      break;
    }
    // No progress, as when not one character fits; without this the loop would never end.
    if (position == s) break;
    if (lines) lines->Add({s, end, w});
    size.x = std::max<LONG>(size.x, w);
    ++count;
  }
  fit = position;
  if (asPixels) {
    // The last line counts with TextHeight only, because the extra line spacing belongs between
    // lines: two lines above take 36, not 40.
    size.y = count == 0 ? TextHeight : (count - 1) * LineHeight + TextHeight;
  } else {
    size.y = count;
  }
}

void TDrawingFont::MeasureAny(TDrawingFont* font, std::wstring_view text, int32_t& fit, uint16_t flags,
                              int32_t maxWidth, int32_t maxHeight, TPoint& size) {
  if (!font) throw Exception(L"MeasureAny() is called for NIL TDrawingFont");
  if (!(flags & tfSingleLine)) {
    bool cut = false;
    font->MeasureWrapped(text, maxWidth, size, nullptr, true, cut, fit, maxHeight);
    return;
  }
  size.y = font->TextHeight;
  size.x = font->MeasureLine(text, maxWidth, fit);
  // Fit is the length plus 1 when all the text has room, so this asks whether anything is left
  // over. The text is then measured again in the width that remains beside the ellipsis.
  if ((flags & tfEllipsis) && int32_t(text.size()) >= fit)
    size.x = font->MeasureLine(text, maxWidth - font->GetEllipsisWidth(), fit) + font->GetEllipsisWidth();
}

void TDrawingFont::GetTextRect(const TRect& box, std::wstring_view text, TRect& rect, uint16_t flags) {
  int32_t fit = 0;
  TPoint size{0, 0};
  MeasureAny(this, text, fit, flags, box.right - box.left, box.bottom - box.top, size);
  const int32_t boxW = box.right - box.left, boxH = box.bottom - box.top;
  if (flags & tfBottom) {
    rect.top = box.bottom - size.y;
  } else if (flags & tfVCenter) {
    // Text taller than the box starts at its top edge and overflows only downwards; the horizontal
    // centring below does the same at the left edge.
    rect.top = box.top + std::max<int32_t>(0, (boxH - size.y) / 2);
  } else {
    rect.top = box.top;
  }
  rect.bottom = rect.top + size.y;
  if (flags & tfRight) {
    rect.left = box.right - size.x;
  } else if (flags & tfHCenter) {
    rect.left = box.left + std::max<int32_t>(0, (boxW - size.x) / 2);
  } else {
    rect.left = box.left;
  }
  rect.right = rect.left + size.x;
}

int32_t TDrawingFont::HeightToLines(int32_t height) const {
  if (LineHeight <= 0) return 0;
  // Rounds to the nearest count: with LineHeight 20, a height of 49 gives 2 lines and 50 gives 3.
  // The test above avoids dividing by zero for a font that could not be made.
  return (height + LineHeight / 2) / LineHeight;
}

int32_t TDrawingFont::GetEllipsisWidth() {
  // 0 stands for not measured yet, so the stored width is kept at 1 or more.
  if (EllipsisWidth == 0) {
    int32_t fit = 0;
    EllipsisWidth = std::max(1, MeasureLine(Ellipsis, 2147483647, fit));
  }
  return EllipsisWidth;
}

void TDrawingFont::DrawLine(TImage& image, TPixwellHandle canvas, std::wstring_view text, int32_t x, int32_t y,
                            int32_t width, uint16_t flags, TBGRAColor color) {
  // The text is shaped again here because the cache keeps positions and widths, not the blob
  // itself.
  std::string u8 = TextToUtf8(text);
  TPixwellPointF origin{0, 0}, endPoint{0, 0};
  if (!u8.empty()) {
    TPixwellHandle blob = Pixwell.PixwellShaperCreateTextBlob(Shaper, u8.data(), uint32_t(u8.size()), &origin,
                                                              Font, 1, 2147483648.0f, &endPoint);
    if (blob) {
      Pixwell.PixwellCanvasDrawTextBlob(canvas, blob, float(x), float(y), Paint);
      Pixwell.PixwellTextBlobDestroy(blob);
    }
  }
  TCanvas& lines = ImageCanvas(image);
  if (flags & tfUnderline) {
    // The metric counts from the baseline; subtracting Top turns it into a distance from the top
    // of the line.
    int32_t row = y + RoundHalfEven(double(Metrics.UnderlinePosition) - Metrics.Top + 0.2);
    // Draws at least one row: a thickness of 0.3 rounds to 0 and still gives 1, while 2.6 gives 3.
    int32_t count = std::max(RoundHalfEven(Metrics.UnderlineThickness) - 1, 0) + 1;
    for (int32_t i = 0; i < count; ++i) lines.HorzLine(x, row + i, x + width - 2, color);
  }
  if (flags & tfStrikeOut) {
    int32_t t = RoundHalfEven(Metrics.StrikeoutThickness);
    // Half the thickness is taken off to centre the stroke on its position: 3 rows start one row
    // higher.
    int32_t row = y + RoundHalfEven(double(Metrics.StrikeoutPosition) - Metrics.Ascent - 1) - t / 2;
    int32_t count = std::max(t - 1, 0) + 1;
    for (int32_t i = 0; i < count; ++i) lines.HorzLine(x, row + i, x + width - 1, color);
  }
}

void TDrawingFont::DrawText(TImage& image, const TRect& rect, TBGRAColor color, std::wstring_view text,
                            uint16_t flags) {
  // The rectangle and flags are mirrored and the text is drawn with mirroring off. In an image 200
  // wide, 10 to 60 becomes 140 to 190.
  if (image.RightToLeft) {
    image.SetRightToLeft(false);
    // Restoring in a destructor turns the image back also when drawing throws.
    struct TRestore {
      TImage& Image;
      ~TRestore() { Image.SetRightToLeft(true); }
    } restore{image};
    DrawText(image, {image.Width - rect.right, rect.top, image.Width - rect.left, rect.bottom}, color, text,
             MirrorTextFlags(flags));
    return;
  }
  if (text.empty() || !Font) return;
  const int32_t rw = rect.right - rect.left, rh = rect.bottom - rect.top;
  const bool single = flags & tfSingleLine;
  bool ellipsis = false;
  int32_t singleWidth = 0, singleFit = 0, height = 0;
  if (single) {
    singleWidth = MeasureLine(text, rw, singleFit);
    if ((flags & tfEllipsis) && int32_t(text.size()) >= singleFit) {
      ellipsis = true;
      singleWidth = MeasureLine(text, rw - GetEllipsisWidth(), singleFit);
    }
    height = (flags & tfVCenter) ? TextHeight : RoundHalfEven(double(Metrics.Bottom) - Metrics.Top);
  } else {
    TPoint size{0, 0};
    bool cut = false;
    int32_t fit = 0;
    // Lines is a member reused by each call, so its contents last only until the next wrapped
    // drawing with this font.
    MeasureWrapped(text, rw, size, &Lines, true, cut, fit, rh);
    height = size.y;
    ellipsis = (flags & tfEllipsis) && int32_t(text.size()) >= fit && Lines.Count > 0;
  }
  int32_t y = rect.top;
  if (flags & tfTop) {
    y = rect.top;
  } else if (flags & tfBottom) {
    y = rect.bottom - height;
  } else if (flags & tfVCenter) {
    // A rectangle 30 high and text 15 high give an offset of 15 - 8 = 7. Text taller than the
    // rectangle starts above it.
    y = rect.top + rh / 2 - (height + 1) / 2;
  }
  TPixwellHandle canvas = image.GetCanvasHandle(2);
  if (!canvas) return;
  Pixwell.PixwellPaintSetColor(Paint, color);
  // If several horizontal flags are set, left wins over right and right over centre; none means
  // left.
  auto placeX = [&](int32_t width) {
    if (flags & tfLeft) return int32_t(rect.left);
    if (flags & tfRight) return int32_t(rect.right) - width;
    if (flags & tfHCenter) return int32_t(rect.left) + rw / 2 - width / 2;
    return int32_t(rect.left);
  };
  if (single) {
    // The ellipsis counts towards the width, so right-aligned and centred text is placed with it
    // included.
    int32_t width = singleWidth + (ellipsis ? GetEllipsisWidth() : 0);
    std::wstring line(text.substr(0, size_t(std::max(0, singleFit - 1))));
    if (ellipsis) line += Ellipsis;
    DrawLine(image, canvas, line, placeX(width), y, width, flags, color);
    return;
  }
  for (int32_t i = 0; i < Lines.Count; ++i, y += LineHeight) {
    TLineCharIndsRec& l = Lines.Items[size_t(i)];
    int32_t x = placeX(l.Width);
    std::wstring_view part = text.substr(size_t(l.First - 1), size_t(std::max(0, l.Last - l.First)));
    if (ellipsis && i == Lines.Count - 1) {
      int32_t fit = 0;
      // The last line is measured again with room for the ellipsis. A fit of 6 keeps five
      // characters; a fit of 0 or 1 leaves the ellipsis alone.
      l.Width = MeasureLine(part, rw - GetEllipsisWidth(), fit);
      l.Last = l.First + std::max(fit, 1) - 1;
      std::wstring line(text.substr(size_t(l.First - 1), size_t(l.Last - l.First)));
      line += Ellipsis;
      DrawLine(image, canvas, line, x, y, l.Width + GetEllipsisWidth(), flags, color);
    } else {
      DrawLine(image, canvas, part, x, y, l.Width, flags, color);
    }
  }
}

// ----------------------------------------------------------- TFontsLibrary

TFontsLibrary::~TFontsLibrary() {
  // Fonts go first because they may use typefaces in FCustom without owning them.
  FFonts.clear();
  if (!Pixwell.PixwellTypefaceDestroy) return;
  for (int style = 3; style >= 0; --style)
    for (auto it = FCustom[style].rbegin(); it != FCustom[style].rend(); ++it)
      Pixwell.PixwellTypefaceDestroy(it->second);
}

TDrawingFont* TFontsLibrary::FindFont(const std::wstring& key) const {
  auto it = FFonts.find(key);
  return it == FFonts.end() ? nullptr : it->second.get();
}

TDrawingFont* TFontsLibrary::GetFontByParams(const TRasterFontParams& params) {
  // Keys are lower case, so spellings that differ only in case share one font. FindFont does not
  // convert, so each caller must.
  if (TDrawingFont* font = FindFont(LowerCaseText(FontParamsToSpec(params)))) return font;
  return CreateFont(params);
}

TDrawingFont* TFontsLibrary::GetFontBySpec(const std::wstring& spec) {
  // Tries the spec as written and parses it only on a miss. A spelling with flags in another order
  // is not stored, so it takes the longer way each time but ends at the same font.
  if (TDrawingFont* font = FindFont(LowerCaseText(spec))) return font;
  return GetFontByParams(ParseFontSpec(spec));
}

TDrawingFont* TFontsLibrary::CreateFont(const TRasterFontParams& params) {
  std::vector<std::wstring> aliases;
  GetAliases(params.Face, aliases);
  GetAliases(std::wstring(), aliases);
  auto font = std::make_unique<TDrawingFont>(*this, params, aliases);
  TDrawingFont* result = font.get();
  // Replacing an entry would destroy a font that callers still point to, so look the key up first
  // as GetFontByParams does.
  FFonts[LowerCaseText(FontParamsToSpec(params))] = std::move(font);
  return result;
}

void TFontsLibrary::AddAlias(const std::wstring& face, const std::wstring& alternative) {
  // GetAliases lists these backwards, so the alternative added last is tried first. Fonts already
  // made keep the typeface they found.
  FAliases[face].push_back(alternative);
}

void TFontsLibrary::GetAliases(const std::wstring& face, std::vector<std::wstring>& list) const {
  auto it = FAliases.find(face);
  if (it != FAliases.end()) list.insert(list.end(), it->second.rbegin(), it->second.rend());
}

bool TFontsLibrary::AddCustomFont(const std::wstring& face, const void* data, uint32_t size, bool bold,
                                  bool italic) {
  TPixwellHandle typeface = 0;
  try {
    typeface = Pixwell.PixwellTypefaceCreateFromMemory(data, size);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, LogTag);
    return false;
  }
  if (!typeface) return false;
  auto& list = FCustom[FontStyleIndex(bold, italic)];
  // A name may occur once per style. On a duplicate the first typeface stays and the new one is
  // destroyed here; otherwise the library owns it until its destructor.
  if (!list.emplace(TextToUtf8(face), typeface).second) {
    GlobalDebug().Error(L"Dupe family name for custom font " + face, LogTag);
    Pixwell.PixwellTypefaceDestroy(typeface);
    return false;
  }
  return true;
}

TPixwellHandle TFontsLibrary::FindTypeface(const std::wstring& face, bool exact, bool& made, bool bold,
                                           bool italic) {
  made = false;
  const std::string name = TextToUtf8(face);
  auto& list = FCustom[FontStyleIndex(bold, italic)];
  auto it = list.find(name);
  // Custom fonts come before installed ones, and made stays false so that the caller does not
  // destroy them.
  if (it != list.end()) return it->second;
  if (!Pixwell.PixwellTypefaceCreate) return 0;
  TTypefaceStyle style{bold ? 700 : 400, 5, uint8_t(italic ? 1 : 0)};
  TPixwellHandle typeface = Pixwell.PixwellTypefaceCreate(name.c_str(), &style);
  if (!typeface) return 0;
  // The platform may answer with another family. An exact search compares the names without regard
  // to ASCII case and gives the substitute back, so that the next alternative can be tried.
  if (exact) {
    const char* family = Pixwell.PixwellTypefaceGetFamilyName(typeface);
    if (AsciiUpperCaseRaw(family ? family : "") != AsciiUpperCaseRaw(name)) {
      Pixwell.PixwellTypefaceDestroy(typeface);
      return 0;
    }
  }
  // From here on the caller owns the typeface; TDrawingFont keeps this in TypefaceOwned.
  made = true;
  return typeface;
}

// Null before CreateFontsLibrary and after FreeFontsLibrary.
TFontsLibrary* FontsLibrary() { return LibraryHolder().get(); }

TFontsLibrary& CreateFontsLibrary() {
  if (!LibraryHolder()) LibraryHolder() = std::make_unique<TFontsLibrary>();
  return *LibraryHolder();
}

// Destroys all fonts, so pointers from the GetFont methods must no longer be used.
void FreeFontsLibrary() { LibraryHolder().reset(); }
