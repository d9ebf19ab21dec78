// NOMXML: the XML reader, the NOM tree builder and the NOM writer.
//
// TXMLReader decodes a byte stream (UTF-8 by default; a UTF-8 or UTF-16
// byte-order mark or the declaration's encoding chooses otherwise), runs the
// markup state machine and reports elements, attributes and text to a
// TUnserializeEvents object. It skips comments, DOCTYPE and processing
// instructions, checks names against the XML name characters, resolves
// entity and character references and refuses malformed markup with a fixed
// message ("Expected space not found", "Invalid UTF-8", ...), handed to the
// events' Error with the line and column counters current.
// TNOMUnserializeEvents builds a NOM tree (NOM.h) while reading, binding each
// element to the class its parent maps it to; LoadNOMTree is the one-call
// entry. WriteNOMXml writes a tree back as UTF-8 XML.
//
// Errors: the reader and builder raise nothing of their own: a failure is a
// false result (or no tree) and one error text. Exceptions of the stream and
// of schema classes pass through. WriteNOMXml raises what its stream raises.
// Threads: none shared; a reader, events object or tree belongs to one
// thread at a time.
// Ownership: the reader does not own its stream or events object; the tree
// LoadNOMTree returns belongs to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/BaseObject.h"
#include "common/NOM.h"
#include "common/StringLists.h"

class TStream;

// The sink of TXMLReader. Each operation that answers a boolean answers true
// to go on; false ends the parse as a failure (the events object reports its
// own error through Error first).
class TUnserializeEvents : public TObject {
 public:
  TUnserializeEvents() = default;
  TUnserializeEvents(const TUnserializeEvents&) = delete;
  TUnserializeEvents& operator=(const TUnserializeEvents&) = delete;

  virtual void Error(const std::wstring& text) = 0;
  virtual bool BeginElement(const std::wstring& name) = 0;
  virtual bool EndElement(const std::wstring& name) = 0;
  virtual bool Text(const std::wstring& text) = 0;
  virtual bool Attribute(const std::wstring& name, const std::wstring& value) = 0;
  // The character code of a named entity, 0 for unknown. The base knows
  // amp, lt, gt, apos and quot (letter case counts).
  virtual uint32_t GetEntity(const std::wstring& name);
  // The reader's line and column counters, valid during the parse.
  virtual void SetPosition(int32_t* line, int32_t* column) = 0;
  virtual bool EndDocument() = 0;

  // Set: an unknown or empty entity reference, or one without its ";", is
  // copied literally instead of failing. Off by default.
  uint8_t LenientEntities = 0;
};

// Markup recogniser over one stream; see the unit comment. One Parse per
// reader.
class TXMLReader : public TObject {
 public:
  // Encoding ids.
  enum TEncodingId : uint8_t {
    encNone = 0,  // none chosen yet (decoded as UTF-8)
    encUTF16BE = 1,
    encUTF16LE = 2,
    encUTF8 = 3,
    encWindows1250 = 4,
    encWindows1251 = 5,
    encWindows1252 = 6,
    encWindows1254 = 7,
    encUSASCII = 8,
    encISO88591 = 9,
  };

  // Reads from the stream's current position to its end.
  TXMLReader(TStream& stream, TUnserializeEvents& events);
  // Hands the events a null position (the counters die with the reader).
  ~TXMLReader() override;
  TXMLReader(const TXMLReader&) = delete;
  TXMLReader& operator=(const TXMLReader&) = delete;

  // True when the whole input was read without error and EndDocument agreed.
  bool Parse();
  TEncodingId EncodingId() const { return FEncodingId; }

 private:
  enum TState : uint8_t {
    xsText,        // character data
    xsOpen,        // after "<"
    xsStartTag,    // element name and attributes
    xsEndTag,      // after "</"
    xsSpecial,     // after "<!", collecting the keyword
    xsComment,     // <!-- ... -->
    xsCData,       // <![CDATA[ ... ]]>
    xsDoctype,     // <!DOCTYPE ... >
    xsProcessing,  // <? ... ?>
  };
  // 1: a code unit in c; 0: end of the input; -1: an error (reported).
  using TDecoder = int (TXMLReader::*)(wchar_t& c);

  // The characters of the current name, value or text run; the store is
  // reused.
  struct TXMLReadAddBuffer {
    int32_t Count = 0;
    std::wstring Store;
    void Add(wchar_t c) {
      if (Count >= static_cast<int32_t>(Store.size())) Store.resize(2 * (static_cast<size_t>(Count) + 8));
      Store[static_cast<size_t>(Count++)] = c;
    }
    void Reset() { Count = 0; }
    std::wstring Text() const { return Store.substr(0, static_cast<size_t>(Count)); }
  };

  bool FillBuffer();
  bool ReadByte(uint8_t& b) {
    if (FBufferPos >= FBufferFill && !FillBuffer()) return false;
    b = FBuffer[static_cast<size_t>(FBufferPos++)];
    return true;
  }
  int NextChar(wchar_t& c);
  int DecodeUTF8(wchar_t& c);
  int DecodeUTF16BE(wchar_t& c);
  int DecodeUTF16LE(wchar_t& c);
  int DecodeCodePage(wchar_t& c);
  int DecodeASCII(wchar_t& c);
  int DecodeLatin1(wchar_t& c);
  void SelectEncoding(TEncodingId id);

  bool Fail(const std::wstring& text);
  bool Step(wchar_t c);
  bool StepText(wchar_t c);
  bool StepStartTag(wchar_t c);
  bool StepSpecial(wchar_t c);
  bool StepComment(wchar_t c);
  bool StepCData(wchar_t c);
  bool StepProcessing(wchar_t c);
  bool ProcessingChar(wchar_t c);
  void ResetTag();
  bool ReadTag(wchar_t c, bool declaration);
  bool TagNameChar(wchar_t c, bool declaration);
  bool AttrNameChar(wchar_t c);
  bool ValueChar(wchar_t c, bool declaration);
  bool ReadDeclaration(const std::wstring& name);
  bool SetEncoding(const std::wstring& name, const std::wstring& value);
  // Resolves the references of the accumulator into FDecoded.
  bool ReadEntity();
  bool ReadNumericEntity(const wchar_t* p, const wchar_t* end);

  TEncodingId FEncodingId = encNone;
  TDecoder FDecoder;
  bool FByteWise = true;                // single-byte or UTF-8: ASCII fast path
  const uint16_t* FCodePage = nullptr;  // bytes 0x80..0xFF of a windows code page
  TUnserializeEvents& FEvents;
  int32_t FLine = 0;
  int32_t FColumn = 0;
  TStream& FStream;
  int64_t FByteCount = 0;
  std::string FBuffer;
  int32_t FBufferPos = 0;
  int32_t FBufferFill = 0;
  int32_t FBufferSize = 0;
  wchar_t FPendingUnit = 0;
  bool FHasPendingUnit = false;
  TState FState = xsText;
  bool FInDeclaration = false;
  bool FDeclarationSeen = false;
  TXMLReadAddBuffer FAccumulator;
  std::wstring FTagName;
  bool FHasTagName = false;
  bool FExpectSpace = false;
  std::wstring FAttrName;
  bool FHasAttrName = false;
  uint8_t FQuote = 0;  // 0 outside a value, 1 inside '...', 2 inside "..."
  // Markup details.
  std::wstring FKeyword;        // after "<!"
  int32_t FDashes = 0;          // "-" counted inside a comment
  bool FSlash = false;          // "/" seen in a start tag
  bool FHeldQuestion = false;   // "?" held back in a processing instruction
  bool FInBracket = false;      // inside [...] of a DOCTYPE
  bool FRunHasText = false;     // the text run holds more than white space
  wchar_t FPrev = 0;            // the previous character
  wchar_t FPrevPrev = 0;        // the one before it
  std::wstring FDecoded;        // entity-decoded text or value
};

// Creates a reader, parses, frees the reader.
bool ParseXMLStream(TStream& stream, TUnserializeEvents& events);

// Builds a NOM tree while reading. The root gets the class the class map
// gives for its name (TNOMNode when none); every other element the class its
// parent's ChildClass gives. Equal names are interned.
class TNOMUnserializeEvents : public TUnserializeEvents {
 public:
  // Flag bit 0: a repeated attribute is an error ("Attr already exists: ").
  static constexpr uint8_t nfRefuseRepeatedAttr = 0x01;

  TNOMUnserializeEvents(const TNOMNodeClassMap* map, int32_t count, uint8_t flags);
  ~TNOMUnserializeEvents() override;

  void Error(const std::wstring& text) override;
  bool BeginElement(const std::wstring& name) override;
  bool EndElement(const std::wstring& name) override;
  bool Text(const std::wstring& text) override;
  bool Attribute(const std::wstring& name, const std::wstring& value) override;
  void SetPosition(int32_t* line, int32_t* column) override;
  bool EndDocument() override;

  // The interned copy of a name (added when new).
  const std::wstring& InternName(const std::wstring& name);
  // "line:column message" (or the message alone once the position is gone);
  // the last error reported.
  const std::wstring& ErrorText() const { return FErrorText; }
  // Takes the root over (nullptr when the document had no element).
  std::unique_ptr<TNOMNode> TakeRoot() { return std::move(FRoot); }

 private:
  bool Fail(const std::wstring& text);

  int32_t* FLine = nullptr;
  int32_t* FColumn = nullptr;
  std::wstring FErrorText;
  const TNOMNodeClassMap* FClassMap;
  int32_t FClassMapCount;
  std::unique_ptr<TNOMNode> FRoot;
  TNOMNodeDynArray FStack;  // open nodes, the innermost last
  TUnicodeStringList FNames;
  uint8_t FFlags;
};

// Parses the stream from its position into a tree. Success: the root (the
// caller owns it; nullptr when the document held no element) and an empty
// error text. Failure: nullptr and the error text ("line:column message").
std::unique_ptr<TNOMNode> LoadNOMTree(TStream& stream, std::wstring& errorText,
                                      const TNOMNodeClassMap* map, int32_t count,
                                      uint8_t flags);

// Flags of WriteNOMXml.
enum TNOMXmlWriteFlag : uint32_t {
  nxwBom = 0x01,              // UTF-8 byte-order mark
  nxwLineBreakLF = 0x02,      // line breaks LF (and indentation)
  nxwDeclaration = 0x04,      // <?xml version="1.0" encoding="UTF-8"?>
  nxwAlwaysCloseTag = 0x08,   // <a></a> instead of <a/>
  nxwLineBreakCRLF = 0x10,    // line breaks CR LF (wins over LF)
  nxwAttrPerLine = 0x20,      // one attribute per line, no indentation growth
  nxwEscapeMinimal = 0x40,    // escape only &, < and > in text
};

// Writes the tree below node as UTF-8 XML at the stream's position. A
// declared attribute at its default is left out. Values are escaped so the
// output is well-formed for any value text: characters XML cannot carry
// (unpaired surrogates, control characters other than TAB, LF and CR,
// U+FFFE, U+FFFF) are written as U+FFFD, and a double quote in an attribute
// value is always escaped. Names are written as they are. Output for a stream
// that is not a TMemoryStream is collected first and written in one piece,
// also when writing fails.
void WriteNOMXml(TStream& stream, const TNOMNode& node, uint32_t flags);
