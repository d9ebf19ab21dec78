// Typefaces, fonts, shaping and text drawing of Pixwell.dll: FreeType
// faces from font files or from the system (GDI's font mapper hands out the
// file bytes), HarfBuzz shaping by script and font runs, glyphs rasterised
// by FreeType at their subpixel offsets and blended through the canvas's
// scratch layer.
#include <windows.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <cairo.h>
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/pixwell/PixwellInternal.h"

namespace pixwell {
namespace {

// The library is initialised on the first call and then shared by every face. If that fails the
// result stays null for good, which TypefaceFromBytes turns into a null typeface.
FT_Library Library() {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    FT_Init_FreeType(&l);
    return l;
  }();
  return library;
}

// FreeType reads a memory face straight from Bytes without copying, so the vector must neither
// change nor go away while a face is open on it. UniqueId counts from 1, which leaves 0 as the
// answer for a null handle.
struct TTypeface {
  std::vector<uint8_t> Bytes;
  FT_Long FaceIndex = 0;  // within a collection
  std::string Family;
  uint32_t UniqueId = 0;
};

// Each font opens its own face, because the character size and the transform are state of the
// face. The destructor body runs before the members are destroyed, so Face is closed while
// Typeface still holds the bytes it reads.
struct TFont {
  std::shared_ptr<TTypeface> Typeface;
  FT_Face Face = nullptr;
  hb_font_t* Hb = nullptr;
  float Size = 0;
  int32_t Edging = feAntiAlias;
  bool Subpixel = false;
  ~TFont() {
    if (Hb) hb_font_destroy(Hb);
    if (Face) FT_Done_Face(Face);
  }
};

// A typeface handle owns a shared typeface so that fonts (also the blob's
// fallback fonts) keep the file bytes alive.
struct TTypefaceHandle {
  std::shared_ptr<TTypeface> Typeface;
};

// One entry per glyph in Glyphs and Clusters, two floats (x, then y) in Positions. Font is
// borrowed: it is either the font the caller passed or one in TBlob::OwnFonts, so the caller's
// font must outlive the blob.
struct TRun {
  TFont* Font = nullptr;
  std::vector<uint16_t> Glyphs;
  std::vector<float> Positions;
  std::vector<int32_t> Clusters;
};

// The fallback fonts are held by pointer so that their addresses, which the runs store, stay valid
// as the vector grows. Next is the cursor of PixwellTextBlobIterNext.
struct TBlob {
  std::vector<TRun> Runs;
  std::vector<std::unique_ptr<TFont>> OwnFonts;  // fallback fonts
  size_t Next = 0;
};

// Holds what is costly to set up and worth keeping between texts: the system faces and one
// HarfBuzz buffer, which ShapeSegment empties and refills for each segment.
struct TShaper {
  // Fallback faces of the system, looked up once per shaper.
  std::vector<std::shared_ptr<TTypeface>> Fallbacks;
  bool FallbacksLoaded = false;
  hb_buffer_t* Buffer = hb_buffer_create();
  ~TShaper() { hb_buffer_destroy(Buffer); }
};

uint32_t NextUniqueId() {
  static uint32_t id = 0;
  return ++id;
}

std::shared_ptr<TTypeface> TypefaceFromBytes(std::vector<uint8_t> bytes, FT_Long faceIndex = 0) {
  auto typeface = std::make_shared<TTypeface>();
  // The bytes move to their final owner before FreeType opens them, since the face points into
  // this storage.
  typeface->Bytes = std::move(bytes);
  typeface->FaceIndex = faceIndex;
  FT_Face face = nullptr;
  // This face serves only to check the data and read the family name. It is closed again below,
  // and MakeFont opens a separate one for each font.
  if (!Library() || FT_New_Memory_Face(Library(), typeface->Bytes.data(), FT_Long(typeface->Bytes.size()),
                                       faceIndex, &face) != 0)
    return nullptr;
  typeface->Family = face->family_name ? face->family_name : "";
  FT_Done_Face(face);
  typeface->UniqueId = NextUniqueId();
  return typeface;
}

// This library does not link the common library, so it converts its UTF-8 itself.
std::wstring Widen(const char* text) {
  // A length of -1 makes the count include the terminator: "Arial" gives n = 6 and a string of 5.
  // The second call writes its terminator over the string's own. Empty or failed input gives an
  // empty string.
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  return out;
}

std::vector<uint8_t> FontData(HDC dc, DWORD table) {
  std::vector<uint8_t> bytes;
  // The first call asks for the size only. A table the font lacks yields GDI_ERROR and thus an
  // empty vector, and so does a copy that comes back short.
  DWORD size = GetFontData(dc, table, 0, nullptr, 0);
  if (size != GDI_ERROR && size > 0) {
    bytes.resize(size);
    if (GetFontData(dc, table, 0, bytes.data(), size) != size) bytes.clear();
  }
  return bytes;
}

// The first byte is widened before the shift, because as an int a value of 128 or more would reach
// the sign bit. The bytes 00 01 00 00 give 65536.
uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// The file bytes of the face that GDI's font mapper picks for the family.
// A face of a collection (.ttc) comes with the whole collection and its
// index there: the one whose table directory equals the face's own data.
std::shared_ptr<TTypeface> SystemTypeface(const char* family, int32_t weight, bool italic) {
  std::wstring name = Widen(family ? family : "");
  // LF_FACESIZE counts the terminator, so 31 characters are the longest name GDI accepts.
  if (name.size() >= LF_FACESIZE) name.resize(LF_FACESIZE - 1);
  // The font mapper substitutes another face for a family it does not know, so the typeface's
  // Family may differ from the name asked for. The height has no bearing on the file bytes read
  // below.
  HFONT font = CreateFontW(-32, 0, 0, 0, weight, italic, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_ONLY_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, name.c_str());
  if (!font) return nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  std::vector<uint8_t> bytes = FontData(dc, 0);
  std::vector<uint8_t> collection = FontData(dc, 0x66637474);  // "ttcf"
  // The font has to be selected out of the device context before it is deleted, as GDI does not
  // delete an object still in use.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(font);
  if (collection.size() > 12 && bytes.size() > 12 && memcmp(collection.data(), "ttcf", 4) == 0) {
    // A collection header keeps its face count at byte 8 and, from byte 12 on, one 4-byte offset
    // per face.
    uint32_t count = Be32(&collection[8]);
    // A table directory is 12 bytes plus 16 per table, with the table count in bytes 4 and 5: 15
    // tables give 252 bytes. The minimum stops the comparison from reading past the face's own
    // data.
    size_t compare = std::min<size_t>(bytes.size(), 12 + 16 * size_t((bytes[4] << 8) | bytes[5]));
    for (uint32_t i = 0; i < count && 12 + 4 * size_t(i) + 4 <= collection.size(); ++i) {
      uint32_t offset = Be32(&collection[12 + 4 * size_t(i)]);
      if (offset + compare <= collection.size() && memcmp(&collection[offset], bytes.data(), compare) == 0)
        return TypefaceFromBytes(std::move(collection), FT_Long(i));
    }
  }
  // Without a matching collection entry the face's own bytes are used, as face 0.
  return bytes.empty() ? nullptr : TypefaceFromBytes(std::move(bytes));
}

std::unique_ptr<TFont> MakeFont(const std::shared_ptr<TTypeface>& typeface, float size) {
  auto font = std::make_unique<TFont>();
  font->Typeface = typeface;
  font->Size = size;
  if (FT_New_Memory_Face(Library(), typeface->Bytes.data(), FT_Long(typeface->Bytes.size()), typeface->FaceIndex,
                         &font->Face) != 0) {
    // Cleared so that ~TFont does not close a face that was never opened. In the size failure
    // below the face is open, and the destructor closes it.
    font->Face = nullptr;
    return nullptr;
  }
  // The size is in 26.6 fixed point, and at 72 dpi one point is one pixel: 12.5 becomes 800.
  if (FT_Set_Char_Size(font->Face, 0, FT_F26Dot6(std::lround(size * 64)), 72, 72) != 0) return nullptr;
  // HarfBuzz takes its own reference to the face, which is why ~TFont releases both. The size must
  // be set before this call, because the HarfBuzz font takes its scale from the face when it is
  // created.
  font->Hb = hb_ft_font_create_referenced(font->Face);
  // RenderGlyph and PixwellFontGetWidthsBounds load without hinting too, so shaped advances,
  // reported widths and drawn outlines agree.
  hb_ft_font_set_load_flags(font->Hb, FT_LOAD_NO_HINTING);
  return font;
}

void Metrics(const TFont& font, TFontMetricsRec& m) {
  memset(&m, 0, sizeof(m));
  FT_Face face = font.Face;
  // Converts font units to pixels. Font units have y up and the record has y down, hence the minus
  // signs: with 2048 units per em and size 16 the scale is 1/128, and an ascender of 1854 becomes
  // -14.48.
  double scale = font.Size / face->units_per_EM;
  m.Top = float(-face->bbox.yMax * scale);
  m.Bottom = float(-face->bbox.yMin * scale);
  m.Ascent = float(-face->ascender * scale);
  m.Descent = float(-face->descender * scale);
  // The face's descender is negative, so this is the gap left between lines: 2355 - 1854 - 434 =
  // 67 units, or 0.52 pixels at a scale of 1/128.
  m.Leading = float((face->height - face->ascender + face->descender) * scale);
  m.XMin = float(face->bbox.xMin * scale);
  m.XMax = float(face->bbox.xMax * scale);
  m.MaxCharWidth = float(face->max_advance_width * scale);
  m.UnderlineThickness = float(face->underline_thickness * scale);
  m.UnderlinePosition = float(-face->underline_position * scale);
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
    m.AvgCharWidth = float(os2->xAvgCharWidth * scale);
    m.XHeight = float(-os2->sxHeight * scale);
    m.CapHeight = float(-os2->sCapHeight * scale);
    m.StrikeoutThickness = float(os2->yStrikeoutSize * scale);
    m.StrikeoutPosition = float(-os2->yStrikeoutPosition * scale);
    m.Flags = 0xF;  // underline and strike-out thickness and position valid
  } else {
    // Without an OS/2 table the strike-out, average width and letter height fields keep the zeros
    // of the memset.
    m.Flags = 0x3;
  }
}

// ---------------------------------------------------------------- shaping

uint32_t DecodeUtf8(const uint8_t* s, uint32_t n, uint32_t& i) {
  // Needs i < n and consumes at least one byte, so a caller's loop ends on malformed text too. E2
  // 82 AC runs through 0x2 and 0x82 to 0x20AC.
  uint32_t c = s[i++];
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  c &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : extra == 1 ? 0x1F : 0x7F;
  // A byte that does not continue the sequence is left for the next call. A sequence cut short
  // returns the bits gathered so far.
  for (; extra > 0 && i < n && (s[i] & 0xC0) == 0x80; --extra) c = (c << 6) | (s[i++] & 0x3F);
  return c;
}

void LoadFallbacks(TShaper& shaper) {
  if (shaper.FallbacksLoaded) return;
  // Set before the lookup, so families that are not found are not searched for again with every
  // missing character.
  shaper.FallbacksLoaded = true;
  // The order is the priority. It also fixes the meaning of a font index: index k stands for
  // Fallbacks[k - 1].
  for (const char* name : {"Segoe UI", "Arial", "Segoe UI Symbol", "Tahoma", "Times New Roman"})
    if (auto typeface = SystemTypeface(name, 400, false)) shaper.Fallbacks.push_back(typeface);
}

// The font that draws code point c: the main font when it has the glyph
// (or for controls and spaces), else the first fallback face that has it.
int FontIndexFor(TShaper& shaper, FT_Face mainFace, uint32_t c, std::vector<FT_Face>& fallbackFaces) {
  if (c < 0x21 || FT_Get_Char_Index(mainFace, c)) return 0;
  LoadFallbacks(shaper);
  // The caller passes the same vector for a whole text, so the faces are opened once and the
  // caller closes them. A face that fails to open stays as null, to keep positions in step with
  // shaper.Fallbacks.
  if (fallbackFaces.empty()) {
    for (auto& typeface : shaper.Fallbacks) {
      FT_Face face = nullptr;
      FT_New_Memory_Face(Library(), typeface->Bytes.data(), FT_Long(typeface->Bytes.size()), typeface->FaceIndex,
                         &face);
      fallbackFaces.push_back(face);
    }
  }
  for (size_t i = 0; i < fallbackFaces.size(); ++i)
    if (fallbackFaces[i] && FT_Get_Char_Index(fallbackFaces[i], c)) return int(i) + 1;
  // No face has the character, so the main font draws its missing-glyph shape.
  return 0;
}

// Covers the bytes from Start up to but not including End. FontIndex 0 is the main font, and k is
// entry k - 1 of the shaper's Fallbacks.
struct TSegment {
  uint32_t Start, End;  // bytes
  int FontIndex;
  hb_script_t Script;
};

// Splits the text where the drawing font or the script changes; common
// and inherited characters join the run before them.
std::vector<TSegment> Segments(TShaper& shaper, FT_Face mainFace, const uint8_t* s, uint32_t n) {
  std::vector<TSegment> out;
  std::vector<FT_Face> faces;
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  for (uint32_t i = 0; i < n;) {
    uint32_t start = i;
    uint32_t c = DecodeUtf8(s, n, i);
    int fontIndex = FontIndexFor(shaper, mainFace, c, faces);
    hb_script_t script = hb_unicode_script(unicode, c);
    bool neutral = script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN;
    // A segment that holds only neutral characters so far takes the first real script that follows
    // in the same font: in "(abc" the bracket starts a common segment, which "a" turns into Latin.
    // A change of font starts a new segment even for a neutral character.
    if (!out.empty() && out.back().FontIndex == fontIndex &&
        (neutral || out.back().Script == script || out.back().Script == HB_SCRIPT_COMMON)) {
      out.back().End = i;
      if (!neutral) out.back().Script = script;
    } else {
      out.push_back({start, i, fontIndex, neutral ? HB_SCRIPT_COMMON : script});
    }
  }
  // These faces served only for glyph lookup; shaping uses the fonts that MakeFont opens.
  for (FT_Face face : faces)
    if (face) FT_Done_Face(face);
  return out;
}

void ShapeSegment(TShaper& shaper, TFont& font, const char* text, uint32_t bytes, const TSegment& segment,
                  float baseline, float& pen, TRun& run) {
  hb_buffer_t* buffer = shaper.Buffer;
  // Drops the previous text together with its direction and script, so these are set again for
  // every segment.
  hb_buffer_clear_contents(buffer);
  // HarfBuzz gets the whole text plus the range to shape. It can thus see the neighbouring
  // characters as context, and the cluster values are byte offsets into the whole text.
  hb_buffer_add_utf8(buffer, text, int(bytes), segment.Start, int(segment.End - segment.Start));
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
  // A segment of only digits, spaces or punctuation has no script of its own and is shaped as
  // Latin.
  hb_buffer_set_script(buffer, segment.Script == HB_SCRIPT_COMMON ? HB_SCRIPT_LATIN : segment.Script);
  // At this level a combining mark keeps its own cluster value instead of being merged with its
  // base character, so the offsets stay as fine as the characters.
  hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
  hb_shape(font.Hb, buffer, nullptr, 0);
  unsigned count = 0;
  hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
  run.Font = &font;
  // After shaping, codepoint holds a glyph index. Positions are in 1/64 pixel with y up, so the y
  // offset is subtracted from the baseline. An advance of 640 moves the pen by 10, and the caller
  // carries the pen into the next segment.
  for (unsigned i = 0; i < count; ++i) {
    run.Glyphs.push_back(uint16_t(infos[i].codepoint));
    run.Clusters.push_back(int32_t(infos[i].cluster));
    run.Positions.push_back(pen + positions[i].x_offset / 64.0f);
    run.Positions.push_back(baseline - positions[i].y_offset / 64.0f);
    pen += positions[i].x_advance / 64.0f;
  }
}

// ------------------------------------------------------------- rendering

struct TGlyphMask {
  int32_t X = 0, Y = 0;  // device position of the mask's top-left
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Coverage;  // rows of Width, 4-byte aligned stride
  int32_t Stride = 0;
};

// Rasterises a glyph whose origin lies at the device point (x, y), with
// the canvas matrix's linear part m (xx, yx, xy, yy).
bool RenderGlyph(TFont& font, uint16_t glyph, double x, double y, const cairo_matrix_t& m, TGlyphMask& out) {
  FT_Face face = font.Face;
  // The whole pixels go into the mask's position and the fraction into the outline: x = 10.25
  // gives 10 and a shift of 16/64. FreeType has y up, so y = 20.75 gives 20 and a shift of -48/64.
  double fx = std::floor(x), fy = std::floor(y);
  // The entries are in 16.16 fixed point, where 65536 is 1. Turning the y axis over on both sides
  // negates only the two mixed terms. The matrix's translation is left out because x and y are
  // device coordinates already.
  FT_Matrix matrix{FT_Fixed(m.xx * 65536), FT_Fixed(-m.xy * 65536), FT_Fixed(-m.yx * 65536),
                   FT_Fixed(m.yy * 65536)};
  FT_Vector delta{FT_Pos(std::lround((x - fx) * 64)), FT_Pos(-std::lround((y - fy) * 64))};
  // Takes effect in FT_Load_Glyph, so it must come before it. It also stays on the face
  // afterwards, which is why PixwellCanvasDrawTextBlob clears it after each run.
  FT_Set_Transform(face, &matrix, &delta);
  bool mono = font.Edging == feAlias;
  // Embedded bitmaps are refused because the matrix and the subpixel shift apply to outlines only.
  FT_Int32 flags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
  if (FT_Load_Glyph(face, glyph, flags) != 0) return false;
  if (FT_Render_Glyph(face->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return false;
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  out.Width = int32_t(bitmap.width);
  out.Height = int32_t(bitmap.rows);
  // A glyph without ink, such as a space, also returns false; the caller skips it and its advance
  // is already in the positions.
  if (out.Width <= 0 || out.Height <= 0) return false;
  out.X = int32_t(fx) + face->glyph->bitmap_left;
  // bitmap_top counts upwards from the origin: with the origin in row 20 and a top of 12 the mask
  // starts in row 8.
  out.Y = int32_t(fy) - face->glyph->bitmap_top;
  // Cairo demands its own row alignment (a width of 5 takes 8 bytes), which need not equal
  // FreeType's pitch, so the rows are copied one by one.
  out.Stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, out.Width);
  out.Coverage.assign(size_t(out.Stride) * out.Height, 0);
  for (int32_t row = 0; row < out.Height; ++row) {
    const uint8_t* src = bitmap.buffer + ptrdiff_t(row) * bitmap.pitch;
    uint8_t* dst = out.Coverage.data() + size_t(row) * out.Stride;
    // A mono bitmap packs eight pixels to a byte, leftmost in the highest bit: column 10 is byte 1
    // shifted right by 5.
    for (int32_t col = 0; col < out.Width; ++col)
      dst[col] = mono ? (((src[col / 8] >> (7 - col % 8)) & 1) ? 255 : 0) : src[col];
  }
  return true;
}

}  // namespace
}  // namespace pixwell

using namespace pixwell;

// -------------------------------------------------------------- typefaces

TPixwellHandle PixwellTypefaceCreate(const char* family, const TTypefaceStyle* style) {
  try {
    // Without a style the face is upright at weight 400. Any nonzero slant asks for italic.
    auto typeface = SystemTypeface(family, style ? style->Weight : 400, style && style->Slant);
    return typeface ? ToHandle(new TTypefaceHandle{typeface}) : 0;
  } catch (...) {  // a failed allocation
    return 0;
  }
}

TPixwellHandle PixwellTypefaceCreateFromMemory(const void* data, uint32_t size) {
  try {
    if (!data || size == 0) return 0;
    auto* bytes = static_cast<const uint8_t*>(data);
    // The data is copied, so the caller may free its buffer on return. If it is a collection, its
    // first face is used.
    auto typeface = TypefaceFromBytes(std::vector<uint8_t>(bytes, bytes + size));
    return typeface ? ToHandle(new TTypefaceHandle{typeface}) : 0;
  } catch (...) {  // a failed allocation
    return 0;
  }
}

// Drops only this handle's share: fonts made from the typeface keep the file bytes alive.
void PixwellTypefaceDestroy(TPixwellHandle typeface) { delete FromHandle<TTypefaceHandle>(typeface); }

const char* PixwellTypefaceGetFamilyName(TPixwellHandle typeface) {
  // The pointer leads into the typeface's own string, so it must not be used once the typeface is
  // gone.
  return typeface ? FromHandle<TTypefaceHandle>(typeface)->Typeface->Family.c_str() : "";
}

TPixwellHandle PixwellTypefaceMatchFamilyStyleCharacter(const char*, const TTypefaceStyle*, int32_t) { return 0; }

uint32_t PixwellTypefaceUniqueID(TPixwellHandle typeface) {
  return typeface ? FromHandle<TTypefaceHandle>(typeface)->Typeface->UniqueId : 0;
}

// ------------------------------------------------------------------ fonts

TPixwellHandle PixwellFontCreate(TPixwellHandle typeface, float size) {
  try {
    // Written as !(size > 0) so that NaN is refused too. The upper bound keeps the 26.6 size in
    // MakeFont small, at most 640000.
    if (!typeface || !(size > 0) || size > 10000) return 0;
    auto font = MakeFont(FromHandle<TTypefaceHandle>(typeface)->Typeface, size);
    return font ? ToHandle(font.release()) : 0;
  } catch (...) {  // a failed allocation
    return 0;
  }
}

void PixwellFontDestroy(TPixwellHandle font) { delete FromHandle<TFont>(font); }

float PixwellFontMeasureText(TPixwellHandle, const void*, uint32_t, int32_t, TPixwellRectF*, TPixwellHandle) {
  return 0;
}

int32_t PixwellFontTextToGlyphs(TPixwellHandle, const void*, uint32_t, int32_t, uint16_t*, int32_t) { return 0; }

void PixwellFontGetWidthsBounds(TPixwellHandle handle, const uint16_t* glyphs, int32_t count, float* widths,
                              TPixwellRectF*, TPixwellHandle) {
  TFont* font = FromHandle<TFont>(handle);
  if (!font || !glyphs || !widths) return;
  // A transform left on the face could carry a canvas scale into the widths.
  FT_Set_Transform(font->Face, nullptr, nullptr);
  for (int32_t i = 0; i < count; ++i) {
    // Starts at zero so that a glyph that cannot be loaded reports a width of 0. Advances come in
    // 16.16 pixels: 655360 is 10.
    FT_Fixed advance = 0;
    FT_Get_Advance(font->Face, glyphs[i], FT_LOAD_NO_HINTING, &advance);
    widths[i] = float(advance / 65536.0);
  }
}

float PixwellFontGetFontMetrics(TPixwellHandle handle, TFontMetricsRec* metrics) {
  TFont* font = FromHandle<TFont>(handle);
  if (!font || !metrics) return 0;
  Metrics(*font, *metrics);
  // The line height: Ascent is negative, so subtracting it adds. A descent of 3.4, an ascent of
  // -14.5 and a leading of 0.5 make 18.4.
  return metrics->Descent - metrics->Ascent + metrics->Leading;
}

int32_t PixwellFontGetEdging(TPixwellHandle font) { return font ? FromHandle<TFont>(font)->Edging : 0; }
void PixwellFontSetEdging(TPixwellHandle font, int32_t edging) {
  if (font) FromHandle<TFont>(font)->Edging = edging;
}
TPixwellBool PixwellFontGetSubpixel(TPixwellHandle font) { return font && FromHandle<TFont>(font)->Subpixel; }
void PixwellFontSetSubpixel(TPixwellHandle font, TPixwellBool subpixel) {
  if (font) FromHandle<TFont>(font)->Subpixel = subpixel != 0;
}

// ------------------------------------------------------------- text blobs

TPixwellHandle PixwellTextBlobCreate(const void*, uint32_t, TPixwellHandle) { return 0; }
void PixwellTextBlobDestroy(TPixwellHandle blob) { delete FromHandle<TBlob>(blob); }
void PixwellTextBlobIterReset(TPixwellHandle blob) {
  if (blob) FromHandle<TBlob>(blob)->Next = 0;
}

TPixwellBool PixwellTextBlobIterNext(TPixwellHandle handle, TTextBlobRun* out) {
  TBlob* blob = FromHandle<TBlob>(handle);
  if (!blob || !out || blob->Next >= blob->Runs.size()) return 0;
  // The pointers handed out below lead into the blob and stay valid only as long as it lives. The
  // font handle is lent as well, and the receiver must not destroy it.
  const TRun& run = blob->Runs[blob->Next++];
  out->Font = ToHandle(run.Font);
  out->GlyphCount = int32_t(run.Glyphs.size());
  out->Glyphs = run.Glyphs.data();
  out->Positions = run.Positions.data();
  out->Clusters = run.Clusters.data();
  return 1;
}

TPixwellHandle PixwellShaperCreate(void) { return ToHandle(new (std::nothrow) TShaper); }
void PixwellShaperDestroy(TPixwellHandle shaper) { delete FromHandle<TShaper>(shaper); }

TPixwellHandle PixwellShaperCreateTextBlob(TPixwellHandle shaperHandle, const char* text, uint32_t bytes,
                                         const TPixwellPointF* origin, TPixwellHandle fontHandle, TPixwellBool,
                                         float, TPixwellPointF* endPoint) {
  try {
    TShaper* shaper = FromHandle<TShaper>(shaperHandle);
    TFont* font = FromHandle<TFont>(fontHandle);
    // Null text is accepted when bytes is 0 and yields a blob without runs rather than a failure.
    if (!shaper || !font || (!text && bytes)) return 0;
    auto blob = std::make_unique<TBlob>();
    TFontMetricsRec metrics;
    Metrics(*font, metrics);
    float x = origin ? origin->X : 0, y = origin ? origin->Y : 0;
    // The origin is the top of the line, not the baseline. The distance between them is rounded to
    // whole pixels: y = 10 and a Top of -16.6 put the baseline at 27.
    float baseline = y + std::nearbyint(-metrics.Top);
    float pen = x;
    // Indexed by TSegment::FontIndex: the main font first, then the fallbacks, opened only as far
    // as the text needs them.
    std::vector<TFont*> fonts{font};
    for (const TSegment& segment : Segments(*shaper, font->Face, reinterpret_cast<const uint8_t*>(text), bytes)) {
      // Opens every fallback up to the wanted one, so that positions keep matching: index 3 with
      // only the main font present creates entries 1, 2 and 3. One that fails is stored as null.
      while (segment.FontIndex >= int(fonts.size())) {
        auto fallback = MakeFont(shaper->Fallbacks[fonts.size() - 1], font->Size);
        if (fallback) {
          fallback->Edging = font->Edging;
          fallback->Subpixel = font->Subpixel;
        }
        // The raw pointer must be taken before the next line moves the font into the blob and
        // empties fallback.
        fonts.push_back(fallback.get());
        if (fallback) blob->OwnFonts.push_back(std::move(fallback));
      }
      // If the fallback could not be opened, the main font shapes the segment.
      TFont* runFont = fonts[size_t(segment.FontIndex)] ? fonts[size_t(segment.FontIndex)] : font;
      TRun run;
      ShapeSegment(*shaper, *runFont, text, bytes, segment, baseline, pen, run);
      // Neighbouring segments that differ only in script become one run. Plain appending is
      // enough, because positions already include the pen and clusters count from the start of the
      // whole text.
      if (!blob->Runs.empty() && blob->Runs.back().Font == runFont) {
        TRun& last = blob->Runs.back();
        last.Glyphs.insert(last.Glyphs.end(), run.Glyphs.begin(), run.Glyphs.end());
        last.Positions.insert(last.Positions.end(), run.Positions.begin(), run.Positions.end());
        last.Clusters.insert(last.Clusters.end(), run.Clusters.begin(), run.Clusters.end());
      } else if (!run.Glyphs.empty()) {
        blob->Runs.push_back(std::move(run));
      }
    }
    // Returns the pen's final x with the y that came in, not the baseline, so the point can serve
    // as the origin of text that continues the line.
    if (endPoint) *endPoint = {pen, y};
    return ToHandle(blob.release());
  } catch (...) {  // a failed allocation
    return 0;
  }
}

void PixwellCanvasDrawTextBlob(TPixwellHandle canvasHandle, TPixwellHandle blobHandle, float x, float y,
                             TPixwellHandle paintHandle) {
  try {
    TCanvas* canvas = FromHandle<TCanvas>(canvasHandle);
    TBlob* blob = FromHandle<TBlob>(blobHandle);
    if (!canvas || !blob || !paintHandle) return;
    uint32_t color = FromHandle<TPaint>(paintHandle)->Color;
    cairo_t* cr = canvas->Cr;
    cairo_matrix_t m;
    // Supplies the linear part for RenderGlyph; the translation reaches the glyphs through
    // cairo_user_to_device below.
    cairo_get_matrix(cr, &m);
    std::vector<TGlyphMask> masks;
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    // Glyphs whose origin lies far outside the clip (by more than a few em
    // of the scaled size) cannot reach it: they are not rasterised.
    double cx0, cy0, cx1, cy1;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    cairo_user_to_device(cr, &cx0, &cy0);
    cairo_user_to_device(cr, &cx1, &cy1);
    // The longer of the matrix's two column vectors, that is, the larger stretch of the two axes.
    double scale = std::max(std::hypot(m.xx, m.yx), std::hypot(m.xy, m.yy));
    for (const TRun& run : blob->Runs) {
      // In device pixels: size 16 at scale 2 reaches 130.
      double reach = 4.0 * run.Font->Size * scale + 2;
      for (size_t i = 0; i < run.Glyphs.size(); ++i) {
        double gx = x + run.Positions[2 * i], gy = y + run.Positions[2 * i + 1];
        cairo_user_to_device(cr, &gx, &gy);
        if (gx < std::min(cx0, cx1) - reach || gx > std::max(cx0, cx1) + reach ||
            gy < std::min(cy0, cy1) - reach || gy > std::max(cy0, cy1) + reach)
          continue;
        TGlyphMask mask;
        if (!RenderGlyph(*run.Font, run.Glyphs[i], gx, gy, m, mask)) continue;
        left = std::min(left, mask.X);
        top = std::min(top, mask.Y);
        right = std::max(right, mask.X + mask.Width);
        bottom = std::max(bottom, mask.Y + mask.Height);
        masks.push_back(std::move(mask));
      }
      // Shaping and width queries use the same face and expect it without a transform.
      FT_Set_Transform(run.Font->Face, nullptr, nullptr);
    }
    // With no mask the box still holds its starting extremes, which describe no area.
    if (masks.empty()) return;
    // The layer box is given in user space: map the device box back.
    cairo_save(cr);
    // The masks are already scaled and placed in device pixels, so the canvas matrix must not act
    // on them a second time.
    cairo_identity_matrix(cr);
    TLayerBox box = BeginLayer(*canvas, left, top, right, bottom);
    if (!box.Empty()) {
      cairo_set_source_rgba(cr, 0, 0, 0, 1);
      // The glyphs of all runs gather in one layer and the colour is applied once at the end, so a
      // translucent colour does not build up where glyphs overlap.
      for (TGlyphMask& mask : masks) {
        // The surface uses the mask's memory without copying it, so masks must stay alive until
        // the drawing is done.
        cairo_surface_t* surface = cairo_image_surface_create_for_data(mask.Coverage.data(), CAIRO_FORMAT_A8,
                                                                       mask.Width, mask.Height, mask.Stride);
        cairo_mask_surface(cr, surface, mask.X, mask.Y);
        cairo_surface_destroy(surface);
      }
      EndLayerCoverage(*canvas, box, color);
    }
    cairo_restore(cr);
  } catch (...) {  // a failed allocation: nothing drawn
  }
}

void PixwellCanvasDrawSimpleText(TPixwellHandle, const void*, uint32_t, float, float, TPixwellHandle,
                               TPixwellHandle) {}
