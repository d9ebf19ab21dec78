/*
 * Converts between UTF-16 and UTF-8 with its own decoder and encoder, and between UTF-16 and other
 * code pages through the Windows API. Decoding classifies each lead byte, checks the bytes after
 * it against the ranges that lead allows, and appends one or two UTF-16 units. Encoding joins
 * surrogate pairs into code points and appends their bytes. The code page routines hand UTF-8 to
 * that pair first; for the rest they measure, allocate and convert.
 */
#include "common/TextConvert.h"

#include <windows.h>

#include <climits>

namespace {

constexpr wchar_t Replacement = 0xFFFD;

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Expects a valid code point, which the range checks in Utf8ToText ensure. 0xD7C0 is 0xD800 -
// 0x40, so the 0x10000 offset is taken off in the same addition: U+1F600 gives 0xD7C0 + 0x7D =
// D83D, then 0xDC00 + 0x200 = DE00.
void AppendUtf16(std::wstring& out, uint32_t codePoint) {
  if (codePoint >= 0x10000) {
    out += static_cast<wchar_t>(0xD7C0 + (codePoint >> 10));
    out += static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF));
  } else {
    out += static_cast<wchar_t>(codePoint);
  }
}

// The well-formed sequences that start with the lead byte: how many bytes
// follow it, and the range of the first of them (the later ones are always
// 80..BF). Zero following bytes for a byte that cannot lead.
struct TUtf8Lead {
  int Following;
  uint8_t Low, High;
};

TUtf8Lead Utf8LeadOf(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
  if (lead == 0xE0) return {2, 0xA0, 0xBF};  // no overlong form
  // Has to come before the E1..EF test, whose range contains ED and would let encoded surrogates
  // through.
  if (lead == 0xED) return {2, 0x80, 0x9F};  // no surrogate
  if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
  if (lead == 0xF0) return {3, 0x90, 0xBF};  // no overlong form
  if (lead == 0xF4) return {3, 0x80, 0x8F};  // nothing above U+10FFFF
  if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
  return {0, 0, 0};
}

}  // namespace

std::wstring Utf8ToText(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const uint8_t lead = *p++;
    if (lead < 0x80) {
      out += static_cast<wchar_t>(lead);
      continue;
    }
    const TUtf8Lead shape = Utf8LeadOf(lead);
    if (shape.Following == 0) {
      out += Replacement;
      continue;
    }
    // Strips the length marker: the mask is 1F, 0F or 07 for one, two or three following bytes. E2
    // 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
    uint32_t codePoint = lead & (0x3Fu >> shape.Following);
    int taken = 0;
    // Running out of input also ends the loop, so a sequence cut short leaves taken below
    // Following.
    for (; taken < shape.Following && p < end; ++taken, ++p) {
      const uint8_t low = taken == 0 ? shape.Low : 0x80, high = taken == 0 ? shape.High : 0xBF;
      if (*p < low || *p > high) break;
      codePoint = (codePoint << 6) | (*p & 0x3Fu);
    }
    // A maximal subpart that is not the whole sequence: one U+FFFD, and the
    // byte that broke it starts afresh.
    if (taken < shape.Following) out += Replacement;
    else AppendUtf16(out, codePoint);
  }
  return out;
}

void AppendUtf8(std::string& out, uint32_t codePoint) {
  if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) codePoint = 0xFFFD;
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

std::string TextToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t unit = static_cast<uint16_t>(text[i]);
    if (IsHighSurrogate(unit) && i + 1 < text.size() &&
        IsLowSurrogate(static_cast<uint16_t>(text[i + 1]))) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<uint16_t>(text[i + 1]) - 0xDC00);
      ++i;
    }
    AppendUtf8(out, unit);  // a lone half becomes U+FFFD there
  }
  return out;
}

std::wstring CodePageToText(uint32_t codePage, std::string_view bytes) {
  if (codePage == CP_UTF8) return Utf8ToText(bytes);
  // The API takes int lengths and fails for a length of zero, so both cases are answered here.
  if (bytes.empty() || bytes.size() > INT_MAX) return std::wstring();
  const int size = static_cast<int>(bytes.size());
  // This call only measures. Because the length is passed explicitly, n counts no terminating NUL.
  const int n = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  const int written = MultiByteToWideChar(codePage, 0, bytes.data(), size, out.data(), n);
  out.resize(static_cast<size_t>(written > 0 ? written : 0));
  return out;
}

std::string TextToCodePage(uint32_t codePage, std::wstring_view text) {
  if (codePage == CP_UTF8) return TextToUtf8(text);
  if (text.empty() || text.size() > INT_MAX) return std::string();
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  const int written =
      WideCharToMultiByte(codePage, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(written > 0 ? written : 0));
  return out;
}
