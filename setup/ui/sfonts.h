// sfonts: fonts and shaped text of the skinned controls.
//
// The fonts library (FontsLibrary) turns a font spec ("PT Sans_15b": face,
// "_", size digits with the letters b i u w a, optionally "_" and a line
// height in percent) into a TDrawingFont, resolving the face among custom
// font files, face aliases and the system's faces. A TDrawingFont shapes
// text through the drawing library, measures it, wraps it into lines,
// aligns it in a rectangle by the text flags, cuts it with an ellipsis,
// underlines or strikes it out and draws it into a TImage.
//
// Shaped texts are cached per font and text (TTextBlobCaches); a control or
// form makes its own cache the active one around measuring and painting
// (SetActiveTextBlobCaches / ClearActiveTextBlobCaches). A cache that is
// full is emptied wholesale. A measurement whose shaped text is cached
// allocates nothing.
//
// Text positions are 1-based UTF-16 code-unit indices; the drawing library
// receives UTF-8.
//
// Errors of font making are logged with the tag "SFonts:" and never
// raised: a font that failed measures every non-empty text as 1000 pixels
// wide (fit 0) and draws nothing.
//
// Threads: main thread only; the active cache slot is unguarded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/BaseObject.h"
#include "setup/ui/simage.h"

// Text flags.
enum : uint16_t {
  tfTop = 0x0001,
  tfBottom = 0x0002,
  tfVCenter = 0x0004,
  tfLeft = 0x0008,
  tfRight = 0x0010,
  tfHCenter = 0x0020,
  tfSingleLine = 0x0040,
  tfEllipsis = 0x0080,
  tfUnderline = 0x0100,
  tfStrikeOut = 0x0200,
};

struct TRasterFontParams {
  std::wstring Face;
  uint16_t Size = 0;  // pixels
  bool Bold = false, Italic = false, Underline = false, W = false, A = false;
  int32_t LineHeight = 0;  // percent, 0 = natural
};

// Parses a spec; an empty spec gives empty params. A size above 65535
// raises ERangeError; a line height below 50 is logged as obsolete and
// ignored.
TRasterFontParams ParseFontSpec(const std::wstring& spec);
// Face "_" Size, then b i u w a for the set flags, then "_" LineHeight
// when not 0.
std::wstring FontParamsToSpec(const TRasterFontParams& params);
// 0 regular, 1 bold, 2 italic, 3 bold italic.
int FontStyleIndex(bool bold, bool italic);

// 1-based UTF-16 indices: the index after the character at i (a surrogate
// pair counts as one character), and the one before.
int32_t NextCharIndex(const std::wstring_view& text, int32_t i);
int32_t PrevCharIndex(const std::wstring_view& text, int32_t i);
// The byte length of a UTF-8 character from its lead byte.
int32_t Utf8CharLength(uint8_t lead);
// Right becomes left, left (or no horizontal flag) right, centre stays.
uint16_t MirrorTextFlags(uint16_t flags);

// One shaped text: per UTF-8 byte, the advance and x position of the glyph
// of the character that starts there (0 elsewhere).
class TTextBlobCache : public TObject {
 public:
  std::string Text;
  uint64_t Stamp = 0;
  std::vector<float> Widths;
  std::vector<float> Positions;
  float MaxRight = 0;
};

// Shaped texts by key (a font's KeyPrefix + the text), owned; emptied
// wholesale when it reaches its capacity.
class TTextBlobCaches : public TObject {
 public:
  // Capacity: TextBlobCacheCapacity when made.
  TTextBlobCaches();
  TTextBlobCache* Find(const std::wstring& prefix, std::wstring_view text) const;
  // Stores the entry (its key must be new).
  TTextBlobCache* Add(const std::wstring& prefix, std::wstring_view text, std::unique_ptr<TTextBlobCache> entry);
  // Removes every entry.
  void MakeRoom();
  int32_t Count() const { return int32_t(FItems.size()); }
  int32_t Capacity = 0;

 private:
  // Compares stored keys with prefix + text without joining them.
  struct TKeyLess {
    using is_transparent = void;
    struct TSplitKey {
      std::wstring_view Prefix, Text;
    };
    static int Compare(std::wstring_view key, const TSplitKey& split);
    bool operator()(const std::wstring& a, const std::wstring& b) const { return a < b; }
    bool operator()(const std::wstring& a, const TSplitKey& b) const { return Compare(a, b) < 0; }
    bool operator()(const TSplitKey& a, const std::wstring& b) const { return Compare(b, a) > 0; }
  };
  std::map<std::wstring, std::unique_ptr<TTextBlobCache>, TKeyLess> FItems;
};

extern int32_t TextBlobCacheCapacity;  // 100 at start
// Becomes active only when none is active.
void SetActiveTextBlobCaches(TTextBlobCaches* caches);
// Clears the active slot only when it holds these caches.
void ClearActiveTextBlobCaches(TTextBlobCaches* caches);
TTextBlobCaches* ActiveTextBlobCaches();

struct TLineCharIndsRec {
  int32_t First;  // 1-based index of the line's first character
  int32_t Last;   // index just after its last character
  int32_t Width;
};

// The lines of the last wrapped text; the array grows in steps of 10 and
// is never shrunk.
struct TLineCharInds {
  std::vector<TLineCharIndsRec> Items;
  int32_t Count = 0;
  void Clear() { Count = 0; }
  void Add(const TLineCharIndsRec& line);
};

class TFontsLibrary;

class TDrawingFont : public TObject {
 public:
  TDrawingFont(TFontsLibrary& library, const TRasterFontParams& params, const std::vector<std::wstring>& aliases);
  ~TDrawingFont() override;
  TDrawingFont(const TDrawingFont&) = delete;
  TDrawingFont& operator=(const TDrawingFont&) = delete;

  // Width of one line; fit: the index after the last character that fits
  // (1 when the first does not, length + 1 when all do, 0 for an empty
  // text or a font without shaping).
  int32_t MeasureLine(std::wstring_view text, int32_t maxWidth, int32_t& fit);
  // Wraps the text into lines (kept in lines when given); size.y is the
  // height in pixels with asPixels, else the line count; cut: a word was
  // broken; fit: the index after the last character taken.
  void MeasureWrapped(std::wstring_view text, int32_t maxWidth, TPoint& size, TLineCharInds* lines, bool asPixels,
                      bool& cut, int32_t& fit, int32_t maxHeight);
  // One line (tfSingleLine, with the ellipsis's width when it is on and the
  // text does not fit) or the wrapped block in pixels. A null font raises
  // "MeasureAny() is called for NIL TDrawingFont".
  static void MeasureAny(TDrawingFont* font, std::wstring_view text, int32_t& fit, uint16_t flags,
                         int32_t maxWidth, int32_t maxHeight, TPoint& size);
  void GetTextRect(const TRect& box, std::wstring_view text, TRect& rect, uint16_t flags);
  void DrawText(TImage& image, const TRect& rect, TBGRAColor color, std::wstring_view text, uint16_t flags);
  // Lines of LineHeight in the height, rounded; 0 for a font without
  // metrics (LineHeight 0).
  int32_t HeightToLines(int32_t height) const;
  int32_t GetEllipsisWidth();

  // The segment from start up to the first CR before limit (next: after
  // the CR and a following LF), or up to the first character that does not
  // fit.
  void MeasureSegment(std::wstring_view text, int32_t start, int32_t& end, int32_t& width, int32_t& next,
                      int32_t maxWidth, int32_t limit);
  // One wrapped line from position; a cut inside a word moves back to the
  // last space, CR or LF of the line.
  int32_t WrapLine(std::wstring_view text, int32_t maxWidth, int32_t& end, int32_t limit, int32_t& position);
  // The shaped text from the active caches (or the font's own), shaped and
  // stored on a miss; null without a library font.
  TTextBlobCache* GetTextBlobCache(std::wstring_view text);

  TRasterFontParams Params;
  uint16_t LineHeight = 0;
  uint16_t TextHeight = 0;
  int32_t Baseline = 0;
  std::vector<std::wstring> Aliases;
  TPixwellHandle Paint = 0, Shaper = 0, Font = 0, Typeface = 0;
  bool TypefaceOwned = false;
  TFontMetricsRec Metrics{};
  TLineCharInds Lines;
  int32_t EllipsisWidth = 0;
  TTextBlobCaches Caches;
  std::wstring KeyPrefix;

 private:
  void Make(TFontsLibrary& library);
  void DrawLine(TImage& image, TPixwellHandle canvas, std::wstring_view text, int32_t x, int32_t y,
                int32_t width, uint16_t flags, TBGRAColor color);
};

class TFontsLibrary : public TObject {
 public:
  TFontsLibrary() = default;
  ~TFontsLibrary() override;
  TFontsLibrary(const TFontsLibrary&) = delete;
  TFontsLibrary& operator=(const TFontsLibrary&) = delete;

  TDrawingFont* GetFontBySpec(const std::wstring& spec);
  TDrawingFont* GetFontByParams(const TRasterFontParams& params);
  TDrawingFont* FindFont(const std::wstring& key) const;
  bool AddCustomFont(const std::wstring& face, const void* data, uint32_t size, bool bold, bool italic);
  void AddAlias(const std::wstring& face, const std::wstring& alternative);
  // Appends the face's alternatives, the last added first.
  void GetAliases(const std::wstring& face, std::vector<std::wstring>& list) const;
  TPixwellHandle FindTypeface(const std::wstring& face, bool exact, bool& made, bool bold, bool italic);

  int32_t FontSizePercent = 0;

 private:
  TDrawingFont* CreateFont(const TRasterFontParams& params);

  std::map<std::wstring, std::unique_ptr<TDrawingFont>> FFonts;
  std::map<std::wstring, std::vector<std::wstring>> FAliases;
  std::map<std::string, TPixwellHandle> FCustom[4];
};

// The process's fonts library (made by CreateFontsLibrary at start-up,
// freed by FreeFontsLibrary or at program end); null before.
TFontsLibrary* FontsLibrary();
TFontsLibrary& CreateFontsLibrary();
void FreeFontsLibrary();
