/*
 * Loads XML from a stream into a TNOMNode tree and writes such a tree back as UTF-8. Loading is
 * event driven: TXMLReader decodes bytes into UTF-16 units, feeds them one at a time to a state
 * machine in Step, and calls TUnserializeEvents for elements, text and attributes.
 * TNOMUnserializeEvents answers those calls by growing the tree along a stack of open nodes. A
 * false result anywhere stops the parse, with the message left in the events object. Writing
 * builds the whole text in a string first and then sends it to the stream.
 */
#include "common/NOMXML.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/Streams.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"

namespace {

// ---------------------------------------------------------------- characters

// Bytes 0x80..0xFF of the windows code pages; a byte the code page leaves
// undefined stands for the code point of the same value.
const uint16_t CodePage1250[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, 0x0088, 0x2030, 0x0160, 0x2039,
    0x015A, 0x0164, 0x017D, 0x0179, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141,
    0x00A4, 0x0104, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB,
    0x013D, 0x02DD, 0x013E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3,
    0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB,
    0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};
const uint16_t CodePage1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
const uint16_t CodePage1252[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
    0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3,
    0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB,
    0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3,
    0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB,
    0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};
const uint16_t CodePage1254[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
    0x0152, 0x008D, 0x008E, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x009E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3,
    0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB,
    0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x011E, 0x00D1, 0x00D2, 0x00D3,
    0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0130, 0x015E, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB,
    0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x011F, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0131, 0x015F, 0x00FF,
};

// The four white-space characters of XML: space, tab, LF and CR. Others, such as the no-break
// space 0xA0, count as text here.
bool IsSpace(wchar_t c) { return c == 32 || c == 9 || c == 10 || c == 13; }

// NameStartChar of XML 1.0 (Fifth Edition) over UTF-16 code units, so that
// surrogates (characters beyond U+FFFF) are refused.
bool IsNameStartChar(wchar_t c) {
  if (c < 0x80)
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_' || c == L':';
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD);
}

// Digits, '-' and '.' may continue a name but not start one, so TagNameChar and AttrNameChar
// choose between the two tests by whether the accumulator is still empty.
bool IsNameChar(wchar_t c) {
  if (IsNameStartChar(c)) return true;
  return c == L'-' || c == L'.' || (c >= L'0' && c <= L'9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Folds A to Z and nothing else, independent of any locale, so that keyword comparisons such as
// "XML" against "xml" give the same result on each machine.
std::wstring AsciiLower(const std::wstring& s) {
  std::wstring result = s;
  for (wchar_t& c : result)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
  return result;
}

// Appends one code point as one or two UTF-16 units. 0xD7C0 is 0xD800 - (0x10000 >> 10), which
// saves subtracting 0x10000 first. For U+1F600, value >> 10 is 0x7D, giving 0xD83D, and the low
// ten bits are 0x200, giving 0xDE00.
void AppendCodePoint(std::wstring& out, uint32_t value) {
  if (value >= 0x10000) {
    out += static_cast<wchar_t>(0xD7C0 + (value >> 10));
    out += static_cast<wchar_t>(0xDC00 + (value & 0x3FF));
  } else {
    out += static_cast<wchar_t>(value);
  }
}

// The predefined entities; the writer uses the first three only in its
// minimal escaping.
const struct {
  const wchar_t* Name;
  wchar_t Char;
} XmlEntities[] = {{L"amp", L'&'}, {L"lt", L'<'}, {L"gt", L'>'}, {L"apos", L'\''}, {L"quot", L'"'}};

}  // namespace

// ---------------------------------------------------------------- events

uint32_t TUnserializeEvents::GetEntity(const std::wstring& name) {
  for (const auto& entity : XmlEntities)
    if (name == entity.Name) return entity.Char;
  return 0;
}

// ---------------------------------------------------------------- reader: bytes and decoders

TXMLReader::TXMLReader(TStream& stream, TUnserializeEvents& events)
    : FDecoder(&TXMLReader::DecodeUTF8), FEvents(events), FStream(stream) {
  // Counts from the stream's current position, so a document may start in the middle of a stream.
  // The buffer follows that size within limits: 100 bytes left give a buffer of 255, 1000 give
  // 1000, and larger inputs are read in pieces of at most 0x40000.
  FByteCount = std::max<int64_t>(0, stream.GetStreamSize() - stream.GetPosition());
  FBufferSize = static_cast<int32_t>(std::clamp<int64_t>(FByteCount, 255, 0x40000));
}

// The events object holds pointers to this reader's FLine and FColumn and can outlive it, so they
// are withdrawn here. Error text is composed when the error occurs and therefore keeps its
// position.
TXMLReader::~TXMLReader() { FEvents.SetPosition(nullptr, nullptr); }

// Overwrites the buffer from its start, so it may be called only once the old content is consumed.
// The memory is allocated on first use. A negative read count is treated like end of data.
bool TXMLReader::FillBuffer() {
  if (FBuffer.empty()) FBuffer.resize(static_cast<size_t>(FBufferSize));
  FBufferPos = 0;
  FBufferFill = FStream.Read(FBuffer.data(), FBufferSize);
  if (FBufferFill < 0) FBufferFill = 0;
  return FBufferFill > 0;
}

// Delivers the next UTF-16 unit: 1 for a unit in c, 0 at the end of the input, -1 after a reported
// decoding error. A low surrogate left over from the previous call must go out before any new byte
// is read, or the pair would be torn apart.
int TXMLReader::NextChar(wchar_t& c) {
  if (FHasPendingUnit) {
    FHasPendingUnit = false;
    c = FPendingUnit;
    return 1;
  }
  // ASCII is itself in every byte-wise encoding.
  if (FByteWise && FBufferPos < FBufferFill) {
    uint8_t b = static_cast<uint8_t>(FBuffer[static_cast<size_t>(FBufferPos)]);
    if (b < 0x80) {
      ++FBufferPos;
      c = b;
      return 1;
    }
  }
  return (this->*FDecoder)(c);
}

int TXMLReader::DecodeUTF8(wchar_t& c) {
  uint8_t lead;
  if (!ReadByte(lead)) return 0;
  if (lead < 0x80) {
    c = lead;
    return 1;
  }
  // 0x80..0xBF cannot start a sequence; 0xF8 and above would start the old
  // 5- and 6-byte forms, which no Unicode character needs.
  if (lead < 0xC0 || lead >= 0xF8) {
    Fail(L"Invalid UTF-8");
    return -1;
  }
  // Number of continuation bytes, which also gives the mask for the payload bits of the lead byte:
  // 0x3F >> 1 is 0x1F for two-byte forms, then 0x0F and 0x07. For C3 A9 the value starts as 3 and
  // becomes (3 << 6) | 0x29 = 0xE9.
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  uint32_t value = lead & (0x3Fu >> extra);
  for (int i = 0; i < extra; ++i) {
    uint8_t next;
    // Input that ends inside a sequence is an error here, unlike an end before the lead byte,
    // which is a normal end of data.
    if (!ReadByte(next) || (next & 0xC0) != 0x80) {
      Fail(L"Invalid UTF-8");
      return -1;
    }
    value = (value << 6) | (next & 0x3F);
  }
  // Largest value that a shorter form could hold, indexed by the number of continuation bytes. C0
  // 80 decodes to 0, which is not above 0x7F, so this overlong form is refused.
  static const uint32_t shorterMask[] = {0, 0x7F, 0x7FF, 0xFFFF};
  if (value <= shorterMask[extra] || value > 0x10FFFF) {
    Fail(L"Invalid UTF-8");
    return -1;
  }
  // A call can return one unit, so the high surrogate goes out now and the low one waits in
  // FPendingUnit for the next NextChar.
  if (value >= 0x10000) {
    c = static_cast<wchar_t>(0xD7C0 + (value >> 10));
    FPendingUnit = static_cast<wchar_t>(0xDC00 + (value & 0x3FF));
    FHasPendingUnit = true;
  } else {
    c = static_cast<wchar_t>(value);
  }
  return 1;
}

// High byte first: 00 41 gives 0x0041. Surrogate pairs need no work, since the units are passed on
// as they come.
int TXMLReader::DecodeUTF16BE(wchar_t& c) {
  uint8_t high, low;
  if (!ReadByte(high) || !ReadByte(low)) return 0;
  c = static_cast<wchar_t>((high << 8) | low);
  return 1;
}

int TXMLReader::DecodeUTF16LE(wchar_t& c) {
  uint8_t low, high;
  if (!ReadByte(low) || !ReadByte(high)) return 0;
  c = static_cast<wchar_t>((high << 8) | low);
  return 1;
}

// FCodePage covers the upper half of the byte range, so byte 0x80 uses index 0 and 0xFF index 127.
// SelectEncoding must have set the table before this decoder is installed.
int TXMLReader::DecodeCodePage(wchar_t& c) {
  uint8_t b;
  if (!ReadByte(b)) return 0;
  c = b < 0x80 ? b : static_cast<wchar_t>(FCodePage[b - 0x80]);
  return 1;
}

int TXMLReader::DecodeASCII(wchar_t& c) {
  uint8_t b;
  if (!ReadByte(b)) return 0;
  if (b >= 0x80) {
    Fail(L"Non us-ascii char");
    return -1;
  }
  c = b;
  return 1;
}

// ISO-8859-1 bytes equal the first 256 Unicode code points, so no table is needed.
int TXMLReader::DecodeLatin1(wchar_t& c) {
  uint8_t b;
  if (!ReadByte(b)) return 0;
  c = b;
  return 1;
}

// Installs decoder, code page and the byte-wise flag together, since NextChar depends on all of
// them agreeing. It may be called in mid-document: decoders take no more bytes than the current
// character needs, so the next character is simply read the new way.
void TXMLReader::SelectEncoding(TEncodingId id) {
  FEncodingId = id;
  FByteWise = id != encUTF16BE && id != encUTF16LE;
  FCodePage = nullptr;
  switch (id) {
    case encUTF16BE: FDecoder = &TXMLReader::DecodeUTF16BE; break;
    case encUTF16LE: FDecoder = &TXMLReader::DecodeUTF16LE; break;
    case encWindows1250: FCodePage = CodePage1250; break;
    case encWindows1251: FCodePage = CodePage1251; break;
    case encWindows1252: FCodePage = CodePage1252; break;
    case encWindows1254: FCodePage = CodePage1254; break;
    case encUSASCII: FDecoder = &TXMLReader::DecodeASCII; break;
    case encISO88591: FDecoder = &TXMLReader::DecodeLatin1; break;
    default: FDecoder = &TXMLReader::DecodeUTF8; break;
  }
  // The windows cases set a table and no decoder, so the shared table decoder is chosen here,
  // after the switch.
  if (FCodePage) FDecoder = &TXMLReader::DecodeCodePage;
}

// ---------------------------------------------------------------- reader: markup

bool TXMLReader::Fail(const std::wstring& text) {
  FEvents.Error(text);
  return false;
}

// Drives the whole parse: checks the size, finds the encoding from a byte-order mark, then passes
// each unit to Step. It is true only when the input ends outside any markup and EndDocument
// agrees.
bool TXMLReader::Parse() {
  FEvents.SetPosition(&FLine, &FColumn);
  if (FByteCount < 4) return Fail(L"small file");
  // Byte-order mark: the buffer holds at least the first 4 bytes unless the
  // stream reads short; a short stream simply ends early.
  if (!FillBuffer()) return Fail(L"Unexpected end of file");
  // A stream may deliver fewer bytes than asked for, and a mark split over two reads would be
  // missed. The buffer is at least 255 bytes long, so there is room for the rest.
  while (FBufferFill < 4) {
    int32_t got = FStream.Read(&FBuffer[static_cast<size_t>(FBufferFill)], FBufferSize - FBufferFill);
    if (got <= 0) break;
    FBufferFill += got;
  }
  // A recognised mark is skipped and fixes the encoding for good, because SetEncoding ignores the
  // declaration once FEncodingId is set. Without a mark, decoding starts as UTF-8 until a
  // declaration names something else.
  const auto* head = reinterpret_cast<const uint8_t*>(FBuffer.data());
  if (FBufferFill >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
    SelectEncoding(encUTF16LE);
    FBufferPos = 2;
  } else if (FBufferFill >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
    SelectEncoding(encUTF16BE);
    FBufferPos = 2;
  } else if (FBufferFill >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    SelectEncoding(encUTF8);
    FBufferPos = 3;
  }
  FLine = 1;
  for (;;) {
    wchar_t c;
    int got = NextChar(c);
    if (got < 0) return false;
    if (got == 0) break;
    // The position moves before Step runs, so a message from Step already counts the current
    // character. CR changes neither number, which makes CR LF count as one line end.
    if (c == 10) {
      ++FLine;
      FColumn = 1;
    } else if (c != 13) {
      ++FColumn;
    }
    if (!Step(c)) return false;
    // Updated after Step, so while Step handles c these hold the two units before it. The ends of
    // comments and CDATA sections are recognised from them.
    FPrevPrev = FPrev;
    FPrev = c;
  }
  // Any other state means the input stopped inside a tag, comment, CDATA section or instruction.
  // Elements still open are found by EndDocument, which knows the stack.
  if (FState != xsText) return Fail(L"Unexpected end of file");
  return FEvents.EndDocument();
}

bool TXMLReader::Step(wchar_t c) {
  switch (FState) {
    case xsText:
      return StepText(c);
    case xsOpen:
      if (c == L'?') {
        FState = xsProcessing;
      } else if (c == L'!') {
        FState = xsSpecial;
      } else if (c == L'/') {
        FState = xsEndTag;
      } else {
        // This character is already the first of the tag name, so it has to be handed on rather
        // than dropped like '?', '!' and '/'.
        FState = xsStartTag;
        return ReadTag(c, false);
      }
      return true;
    case xsStartTag:
      return StepStartTag(c);
    case xsEndTag:
      if (c != L'>') {
        FAccumulator.Add(c);
        return true;
      }
      FState = xsText;
      if (!FEvents.EndElement(FAccumulator.Text())) return false;
      FAccumulator.Reset();
      return true;
    case xsSpecial:
      return StepSpecial(c);
    case xsComment:
      return StepComment(c);
    case xsCData:
      return StepCData(c);
    case xsDoctype:
      // The content of a DOCTYPE is skipped and declares nothing. While inside [...] a '>' belongs
      // to a declaration there and must not end the DOCTYPE.
      if (FInBracket) {
        if (c == L']') FInBracket = false;
      } else if (c == L'[') {
        FInBracket = true;
      } else if (c == L'>') {
        FState = xsText;
      }
      return true;
    case xsProcessing:
      return StepProcessing(c);
  }
  return true;
}

// Collects a text run and reports it when the next '<' arrives. Runs of pure white space are
// dropped, so the indentation between elements does not become a value. Entities are decoded on
// the complete run, since a reference is recognised by its closing ';'.
bool TXMLReader::StepText(wchar_t c) {
  if (c != L'<') {
    FAccumulator.Add(c);
    if (!FRunHasText && !IsSpace(c)) FRunHasText = true;
    return true;
  }
  if (FRunHasText) {
    if (!ReadEntity() || !FEvents.Text(FDecoded)) return false;
  }
  ResetTag();
  FState = xsOpen;
  return true;
}

// Clears the per-tag state at each '<'. The flags for the XML declaration are left alone, because
// "only one declaration" is a rule for the whole document.
void TXMLReader::ResetTag() {
  FAccumulator.Reset();
  FRunHasText = false;
  FTagName.clear();
  FHasTagName = false;
  FAttrName.clear();
  FHasAttrName = false;
  FQuote = 0;
  FExpectSpace = false;
  FKeyword.clear();
  FDashes = 0;
  FSlash = false;
  FHeldQuestion = false;
  FInBracket = false;
}

bool TXMLReader::StepStartTag(wchar_t c) {
  // Inside quotes '/' and '>' are ordinary value characters. Outside they are handled before
  // ReadTag, which is why <a b="1"/> passes although ReadTag expects a space after a value.
  if (FQuote == 0) {
    if (FSlash && c != L'>') return Fail(L"Unexpected end sequence");
    if (c == L'/') {
      FSlash = true;
      return true;
    }
    if (c == L'>') {
      // A tag without white space after its name, such as <a> or <a/>, has not been announced yet.
      // BeginElement must come before the EndElement of the self-closing form.
      if (!FHasTagName) {
        if (FAccumulator.Count == 0) return Fail(L"Empty tag name");
        FTagName = FAccumulator.Text();
        FHasTagName = true;
        if (!FEvents.BeginElement(FTagName)) return false;
      }
      if (FSlash && !FEvents.EndElement(FTagName)) return false;
      FAccumulator.Reset();
      FState = xsText;
      return true;
    }
  }
  return ReadTag(c, false);
}

// Decides what follows "<!" by collecting characters until a keyword matches. "[CDATA[" and
// "DOCTYPE" both have seven characters, so a seventh character without a match is an error.
bool TXMLReader::StepSpecial(wchar_t c) {
  FKeyword += c;
  if (FKeyword == L"--") {
    FState = xsComment;
  } else if (FKeyword == L"[CDATA[") {
    FAccumulator.Reset();
    FState = xsCData;
  } else if (FKeyword == L"DOCTYPE") {
    FState = xsDoctype;
  } else if (FKeyword.size() >= 7) {
    return Fail(L"Unknown special tag");
  }
  return true;
}

// FDashes counts dashes after the opening "<!--", whose own dashes went through StepSpecial. So
// <!--> and <!---> do not close the comment, while <!----> does with a count of 2.
bool TXMLReader::StepComment(wchar_t c) {
  if (c == L'-') {
    ++FDashes;
  } else if (c == L'>' && FPrev == L'-' && FPrevPrev == L'-' && FDashes >= 2) {
    FState = xsText;
  }
  return true;
}

bool TXMLReader::StepCData(wchar_t c) {
  // The two brackets are already in the accumulator when '>' arrives and are cut off: "a]]" has
  // Count 3 and leaves "a". The content goes out as it stands, without entity decoding.
  if (c == L'>' && FPrev == L']' && FPrevPrev == L']' && FAccumulator.Count >= 2) {
    FDecoded.assign(FAccumulator.Store, 0, static_cast<size_t>(FAccumulator.Count - 2));
    FAccumulator.Reset();
    FState = xsText;
    return FEvents.Text(FDecoded);
  }
  FAccumulator.Add(c);
  return true;
}

bool TXMLReader::StepProcessing(wchar_t c) {
  if (FQuote == 0) {
    if (FHeldQuestion) {
      FHeldQuestion = false;
      if (c == L'>') {
        if (!FHasTagName) {
          if (FAccumulator.Count == 0) return Fail(L"Empty processing instruction tag name");
          FTagName = FAccumulator.Text();
          FHasTagName = true;
          if (!ReadDeclaration(FTagName)) return false;
        }
        FAccumulator.Reset();
        FState = xsText;
        return true;
      }
      if (!ProcessingChar(L'?')) return false;
    }
    if (c == L'?') {
      FHeldQuestion = true;
      return true;
    }
  }
  return ProcessingChar(c);
}

bool TXMLReader::ProcessingChar(wchar_t c) {
  // Only the XML declaration's attributes are read; the content of other
  // instructions is dropped unchecked.
  if (FHasTagName && !FInDeclaration) return true;
  return ReadTag(c, true);
}

// ---------------------------------------------------------------- reader: tags

bool TXMLReader::ReadTag(wchar_t c, bool declaration) {
  // Set after a closing quote, so a="1"b="2" is refused.
  if (FExpectSpace) {
    FExpectSpace = false;
    if (!IsSpace(c)) return Fail(L"Expected space not found");
  }
  if (!FHasTagName) return TagNameChar(c, declaration);
  if (!FHasAttrName) return AttrNameChar(c);
  return ValueChar(c, declaration);
}

bool TXMLReader::TagNameChar(wchar_t c, bool declaration) {
  if (IsSpace(c)) {
    if (FAccumulator.Count == 0) return true;
    FTagName = FAccumulator.Text();
    FHasTagName = true;
    FAccumulator.Reset();
    // The name is complete at the first white space, so the element exists before its attributes
    // are reported. In an instruction the name decides whether it is the XML declaration.
    return declaration ? ReadDeclaration(FTagName) : FEvents.BeginElement(FTagName);
  }
  if (FAccumulator.Count == 0) {
    if (!IsNameStartChar(c)) return Fail(L"Wrong tag name start char");
  } else if (!IsNameChar(c)) {
    return Fail(L"Wrong tag name char");
  }
  FAccumulator.Add(c);
  return true;
}

bool TXMLReader::AttrNameChar(wchar_t c) {
  if (IsSpace(c)) return true;
  if (c == L'=') {
    if (FAccumulator.Count == 0) return Fail(L"Empty attr name");
    FAttrName = FAccumulator.Text();
    FHasAttrName = true;
    FAccumulator.Reset();
    return true;
  }
  if (FAccumulator.Count == 0) {
    if (!IsNameStartChar(c)) return Fail(L"Wrong attr name start char");
  } else if (!IsNameChar(c)) {
    return Fail(L"Wrong attr name char");
  }
  FAccumulator.Add(c);
  return true;
}

bool TXMLReader::ValueChar(wchar_t c, bool declaration) {
  if (FQuote == 0) {
    if (IsSpace(c)) return true;
    if (c == L'\'') FQuote = 1;
    else if (c == L'"') FQuote = 2;
    else return Fail(L"Wrong sequence");
    return true;
  }
  // FQuote is 1 for an apostrophe and 2 for a double quote, and only the same kind closes the
  // value, so "it's" is read whole. In the declaration the pair goes to SetEncoding instead of the
  // events.
  if ((FQuote == 1 && c == L'\'') || (FQuote == 2 && c == L'"')) {
    if (!ReadEntity()) return false;
    FQuote = 0;
    bool ok = declaration ? SetEncoding(FAttrName, FDecoded)
                          : FEvents.Attribute(FAttrName, FDecoded);
    FAttrName.clear();
    FHasAttrName = false;
    FAccumulator.Reset();
    FExpectSpace = true;
    return ok;
  }
  FAccumulator.Add(c);
  return true;
}

bool TXMLReader::ReadDeclaration(const std::wstring& name) {
  if (AsciiLower(name) != L"xml") {
    FInDeclaration = false;
    return true;
  }
  if (FDeclarationSeen) return Fail(L"Declaration allowed only once");
  FInDeclaration = true;
  FDeclarationSeen = true;
  return true;
}

// Takes the encoding from the declaration and lets other attributes such as version pass. The
// closing quote has been consumed by now, so the new decoder starts with the character after it. A
// name missing from the list ends the parse.
bool TXMLReader::SetEncoding(const std::wstring& name, const std::wstring& value) {
  if (!FInDeclaration || FEncodingId != encNone || AsciiLower(name) != L"encoding") return true;
  static const struct {
    const wchar_t* Name;
    TEncodingId Id;
  } encodings[] = {{L"utf-8", encUTF8},           {L"windows-1250", encWindows1250},
                   {L"windows-1251", encWindows1251}, {L"windows-1252", encWindows1252},
                   {L"windows-1254", encWindows1254}, {L"us-ascii", encUSASCII},
                   {L"iso-8859-1", encISO88591}};
  std::wstring lower = AsciiLower(value);
  for (const auto& encoding : encodings) {
    if (lower == encoding.Name) {
      SelectEncoding(encoding.Id);
      return true;
    }
  }
  return Fail(L"Unknown encoding: " + value);
}

// ---------------------------------------------------------------- reader: entities

bool TXMLReader::ReadEntity() {
  const wchar_t* p = FAccumulator.Store.data();
  // Count marks the end of the text; the store itself can be longer.
  const wchar_t* end = p + FAccumulator.Count;
  const wchar_t* amp = std::find(p, end, L'&');
  FDecoded.assign(p, amp);
  const bool lenient = FEvents.LenientEntities != 0;
  p = amp;
  while (p < end) {
    if (*p != L'&') {
      const wchar_t* next = std::find(p, end, L'&');
      FDecoded.append(p, next);
      p = next;
      continue;
    }
    const wchar_t* semicolon = std::find(p + 1, end, L';');
    if (semicolon == end) {
      if (!lenient) return Fail(L"Symbol ; not found");
      FDecoded += *p++;
      continue;
    }
    if (semicolon == p + 1) {
      if (!lenient) return Fail(L"Empty ent");
      FDecoded += *p++;
      continue;
    }
    if (p[1] == L'#') {
      if (!ReadNumericEntity(p + 2, semicolon)) return false;
    } else {
      std::wstring name(p + 1, semicolon);
      uint32_t code = FEvents.GetEntity(name);
      if (code == 0) {
        if (!lenient) return Fail(L"Unknown ent: " + name);
        // Just the '&' is copied and the scan resumes right behind it, so a later reference is
        // still found. In "a & b &lt; c" the first try sees the name " b &lt" and fails, then
        // "&lt;" is decoded by itself.
        FDecoded += *p++;
        continue;
      }
      AppendCodePoint(FDecoded, code);
    }
    p = semicolon + 1;
  }
  return true;
}

bool TXMLReader::ReadNumericEntity(const wchar_t* p, const wchar_t* end) {
  if (p == end) return Fail(L"Empty num ent");
  int64_t value = 0;
  if (*p == L'x') {
    ++p;
    if (p == end) return Fail(L"Empty hex num ent");
    // The limit is tested before multiplying, so value stays within 32 bits however many digits
    // follow. A stop for size or for a bad digit leaves p short of end and is reported below. "41"
    // gives 4, then 4 * 16 + 1 = 65.
    for (; p < end && value <= 0xFFFFFFF && HexDigitValue(*p) >= 0; ++p) value = value * 16 + HexDigitValue(*p);
    if (p != end) return Fail(L"Unable to convert hex num ent");
  } else {
    for (; p < end && value <= 214748364 && *p >= L'0' && *p <= L'9'; ++p)
      value = value * 10 + (*p - L'0');
    if (p != end) return Fail(L"Unable to convert num ent");
  }
  // Surrogate values are not characters and are refused; a character beyond U+FFFF is given as one
  // number, which AppendCodePoint splits into a pair.
  if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return Fail(L"Invalid num ent");
  AppendCodePoint(FDecoded, static_cast<uint32_t>(value));
  return true;
}

bool ParseXMLStream(TStream& stream, TUnserializeEvents& events) {
  TXMLReader reader(stream, events);
  return reader.Parse();
}

// ---------------------------------------------------------------- tree builder

TNOMUnserializeEvents::TNOMUnserializeEvents(const TNOMNodeClassMap* map, int32_t count,
                                             uint8_t flags)
    : FClassMap(map), FClassMapCount(count), FFlags(flags) {
  // Sorted with duplicates ignored, the list serves as a set of the names seen. InternName relies
  // on Add giving the index of the entry, whether new or already there.
  FNames.SetSorted(true);
  FNames.SetDuplicates(dupIgnore);
}

TNOMUnserializeEvents::~TNOMUnserializeEvents() = default;

bool TNOMUnserializeEvents::Fail(const std::wstring& text) {
  Error(text);
  return false;
}

// Prefixes the message with "line:column " while a reader is attached, for example "3:17 Empty
// ent". Reader and tree builder both end up here, and a later message replaces an earlier one.
void TNOMUnserializeEvents::Error(const std::wstring& text) {
  if (FLine && FColumn)
    FErrorText = std::to_wstring(*FLine) + L":" + std::to_wstring(*FColumn) + L" " + text;
  else
    FErrorText = text;
}

void TNOMUnserializeEvents::SetPosition(int32_t* line, int32_t* column) {
  FLine = line;
  FColumn = column;
}

const std::wstring& TNOMUnserializeEvents::InternName(const std::wstring& name) {
  return FNames.Get(FNames.Add(name));
}

// A nested element is made by its parent's AddChild, which picks the schema class; the root has no
// parent, so its class comes from the map given to the constructor. FStack holds plain pointers:
// each node belongs to its parent, the root to FRoot.
bool TNOMUnserializeEvents::BeginElement(const std::wstring& name) {
  const std::wstring& interned = InternName(name);
  TNOMNode* node;
  if (!FStack.empty()) {
    node = FStack.back()->AddChild(interned);
  } else if (!FRoot) {
    TNOMNodeClass nodeClass = FindNodeClass(interned, FClassMap, FClassMapCount);
    FRoot = nodeClass ? nodeClass(interned) : std::make_unique<TNOMNode>(interned);
    node = FRoot.get();
  } else {
    return Fail(L"Only one root allowed");
  }
  FStack.push_back(node);
  return true;
}

bool TNOMUnserializeEvents::EndElement(const std::wstring& name) {
  if (FStack.empty()) return Fail(L"Element not found");
  // Names must match exactly, including case, since XML names are case-sensitive.
  if (FStack.back()->Name != name)
    return Fail(L"End element mismatch: " + FStack.back()->Name + L" vs " + name);
  FStack.pop_back();
  return true;
}

// Assigns rather than appends, so a later run in the same element replaces the earlier one. The
// reader drops white-space runs, so the line break before an end tag does not wipe the value.
bool TNOMUnserializeEvents::Text(const std::wstring& text) {
  if (FStack.empty()) return Fail(L"Element not found");
  FStack.back()->Value = text;
  return true;
}

// A repeated attribute is refused under nfRefuseRepeatedAttr; otherwise the last value wins and
// the attribute keeps its first place. New ones are created undeclared, so IsDefault is false for
// them and the writer keeps them even when empty.
bool TNOMUnserializeEvents::Attribute(const std::wstring& name, const std::wstring& value) {
  if (FStack.empty()) return Fail(L"Element not found");
  TNOMNode* node = FStack.back();
  const std::wstring& interned = InternName(name);
  TNOMAttr* attr = node->FindAttr(interned);
  if (attr && (FFlags & nfRefuseRepeatedAttr)) return Fail(L"Attr already exists: " + name);
  if (!attr) {
    auto created = std::make_unique<TNOMAttr>(interned, std::wstring(), 0);
    attr = created.get();
    node->AddAttr(std::move(created));
  }
  attr->SetValue(value);
  return true;
}

bool TNOMUnserializeEvents::EndDocument() {
  if (!FStack.empty()) return Fail(L"Unexpected end of element");
  FLine = nullptr;
  FColumn = nullptr;
  return true;
}

// On failure the partly built tree is freed with the local events object, and the caller gets
// nullptr with the message. On success ownership of the root passes to the caller and errorText is
// empty.
std::unique_ptr<TNOMNode> LoadNOMTree(TStream& stream, std::wstring& errorText,
                                      const TNOMNodeClassMap* map, int32_t count,
                                      uint8_t flags) {
  errorText.clear();
  TNOMUnserializeEvents events(map, count, flags);
  if (!ParseXMLStream(stream, events)) {
    errorText = events.ErrorText();
    return nullptr;
  }
  return events.TakeRoot();
}

// ---------------------------------------------------------------- writer

namespace {

// The code point starting at text[i] (advancing i past a surrogate pair);
// U+FFFD for an unpaired surrogate.
uint32_t NextCodePoint(const std::wstring& text, size_t& i) {
  uint32_t c = text[i];
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
      text[i + 1] <= 0xDFFF) {
    ++i;
    return 0x10000 + ((c - 0xD800) << 10) + (text[i] - 0xDC00u);
  }
  if (c >= 0xD800 && c <= 0xDFFF) return 0xFFFD;
  return c;
}

// Appends one tree as XML to a caller's string. Write walks the tree with its own stack of frames,
// while Open and Close produce the tags. FIndent grows in Open and shrinks in Write, and both must
// test the same flag or the two get out of step.
class TNOMXmlWriter {
 public:
  TNOMXmlWriter(std::string& out, uint32_t flags) : FOut(out), FFlags(flags) {}
  void Write(const TNOMNode& root);

 private:
  struct TFrame {
    const TNOMNode* Node;
    // Index of the next child to write; when it reaches ChildCount the end tag is due.
    int32_t Next;
  };

  bool LineBreak();
  void Text(const std::wstring& text);
  void Escaped(const std::wstring& value, bool attribute);
  void Attributes(const TNOMNode& node);
  // Writes the node up to its children; true when they follow.
  bool Open(const TNOMNode& node);
  void Close(const TNOMNode& node);

  std::string& FOut;
  uint32_t FFlags;
  std::string FIndent;
  size_t FLineStart = 0;  // output offset after the last LF
};

void TNOMXmlWriter::Write(const TNOMNode& root) {
  if (FFlags & nxwBom) FOut += "\xEF\xBB\xBF";
  if (FFlags & nxwDeclaration) {
    FOut += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    LineBreak();
  }
  std::vector<TFrame> stack;
  if (Open(root)) stack.push_back({&root, 0});
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    if (frame.Next < frame.Node->ChildCount()) {
      // Next is advanced before the push below, because push_back can move the frames and leave
      // the frame reference dangling.
      const TNOMNode& child = *frame.Node->Child(frame.Next++);
      LineBreak();
      if (Open(child)) stack.push_back({&child, 0});
      continue;
    }
    if (!(FFlags & nxwAttrPerLine)) FIndent.pop_back();
    LineBreak();
    Close(*frame.Node);
    stack.pop_back();
  }
}

// Starts a new line and indents it; CR LF wins when both flags are set. False means that nothing
// was written, which Attributes uses to put a space instead. FLineStart is taken before the
// indent, so tabs count towards the column.
bool TNOMXmlWriter::LineBreak() {
  if (FFlags & nxwLineBreakCRLF) FOut += "\r\n";
  else if (FFlags & nxwLineBreakLF) FOut += '\n';
  else return false;
  FLineStart = FOut.size();
  FOut += FIndent;
  return true;
}

void TNOMXmlWriter::Text(const std::wstring& text) { FOut += TextToUtf8(text); }

void TNOMXmlWriter::Escaped(const std::wstring& value, bool attribute) {
  const int all = static_cast<int>(std::size(XmlEntities));
  const int entityCount = (FFlags & nxwEscapeMinimal) ? 3 : all;
  for (size_t i = 0; i < value.size(); ++i) {
    uint32_t c = NextCodePoint(value, i);
    int entity = 0;
    while (entity < all && static_cast<uint32_t>(XmlEntities[entity].Char) != c) ++entity;
    // A double quote always ends an attribute value unless escaped.
    if (entity < entityCount || (attribute && c == L'"')) {
      FOut += '&';
      Text(XmlEntities[entity].Name);
      FOut += ';';
    } else if (c == 9 || c == 10 || c == 13) {
      FOut += "&#" + std::to_string(c) + ";";
    } else if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
      AppendUtf8(FOut, 0xFFFD);  // not an XML character, not even as a reference
    } else {
      AppendUtf8(FOut, c);
    }
  }
}

void TNOMXmlWriter::Attributes(const TNOMNode& node) {
  for (int32_t i = 0; i < node.AttrCount(); ++i) {
    const TNOMAttr& attr = *node.Attr(i);
    if (attr.IsDefault()) continue;
    if (FFlags & nxwAttrPerLine) {
      // Without a line-break flag a line break writes nothing: a space
      // keeps the attributes apart.
      if (i == 0 || !LineBreak()) FOut += ' ';
    } else {
      // Wraps before an attribute that would bring the line to 120 or more: at column 100, a name
      // of 4 and a value of 20 give 124. It is an estimate, as the column counts UTF-8 bytes and
      // quotes and escapes are left out. The space below is written either way.
      size_t column = FOut.size() - FLineStart;
      if (attr.Name.size() + attr.Value.size() + column >= 120) LineBreak();
      FOut += ' ';
    }
    Text(attr.Name);
    FOut += "=\"";
    Escaped(attr.Value, true);
    FOut += '"';
  }
}

bool TNOMXmlWriter::Open(const TNOMNode& node) {
  FOut += '<';
  Text(node.Name);
  Attributes(node);
  bool children = node.ChildCount() > 0;
  // A node without value and children gets the short "/>" form unless nxwAlwaysCloseTag is set. A
  // node with a value but no children is closed right here, so Write pushes no frame for it.
  if ((FFlags & nxwAlwaysCloseTag) || !node.Value.empty() || children) {
    FOut += '>';
    Escaped(node.Value, false);
    if (!children) {
      Close(node);
      return false;
    }
    // Write removes this tab before the matching end tag, which places that tag at the level of
    // its start tag.
    if (!(FFlags & nxwAttrPerLine)) FIndent += '\t';
    return true;
  }
  if (FFlags & nxwAttrPerLine) {
    LineBreak();
    FOut += "/>";
    LineBreak();
  } else {
    FOut += "/>";
  }
  return false;
}

void TNOMXmlWriter::Close(const TNOMNode& node) {
  FOut += "</";
  Text(node.Name);
  FOut += '>';
}

// The stream takes a signed 32-bit count, so a longer text goes out in chunks of at most
// 0x40000000 bytes. Empty output writes nothing.
void FlushOutput(TStream& stream, const std::string& out) {
  size_t done = 0;
  while (done < out.size()) {
    int32_t chunk = static_cast<int32_t>(std::min<size_t>(out.size() - done, 0x40000000));
    stream.WriteBuffer(out.data() + done, chunk);
    done += static_cast<size_t>(chunk);
  }
}

}  // namespace

void WriteNOMXml(TStream& stream, const TNOMNode& node, uint32_t flags) {
  // Declared outside the try block so that the handler can still send what was produced before the
  // failure. The exception is logged and then passed on, so the caller learns that the output is
  // incomplete.
  std::string out;
  try {
    TNOMXmlWriter(out, flags).Write(node);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"NOMXML:");
    FlushOutput(stream, out);
    throw;
  }
  FlushOutput(stream, out);
}
