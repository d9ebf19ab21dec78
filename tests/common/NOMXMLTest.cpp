/*
 * Checks reading XML into a node tree and writing it back, mostly by comparing short texts. Read
 * loads bytes and turns the tree, or the error with its line and column, into one string, so a
 * table of inputs and expected strings covers good and bad markup alike; Write does the reverse
 * for trees built by hand. Further tests cover encodings, class binding, very deep nesting and
 * line wrapping. Random documents are also given to an external Python script, whose answers come
 * back through a result file, and damaged inputs are loaded in a loop while heap blocks are
 * counted.
 */
#include "common/NOMXML.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/Streams.h"
#include "tests/common/FuzzSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// name(attr=value,...)"value"[child;child]
std::wstring Dump(const TNOMNode& node) {
  // Calls itself for each child, so it suits shallow trees; the deep nesting test compares written
  // text instead. An empty value leaves no quotes, so it looks the same as no value.
  std::wstring s = node.Name;
  for (int32_t i = 0; i < node.AttrCount(); ++i)
    s += (i == 0 ? L"(" : L",") + node.Attr(i)->Name + L"=" + node.Attr(i)->Value +
         (i + 1 == node.AttrCount() ? L")" : L"");
  if (!node.Value.empty()) s += L"\"" + node.Value + L"\"";
  for (int32_t i = 0; i < node.ChildCount(); ++i)
    s += (i == 0 ? L"[" : L";") + Dump(*node.Child(i)) + (i + 1 == node.ChildCount() ? L"]" : L"");
  return s;
}

// Loading starts at the stream's current position, so the stream has to be rewound after writing.
// Empty input skips the write, and the stream stays empty.
void Fill(TMemoryStream& stream, const std::string& bytes) {
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
}

// The tree's dump, "(none)" for no tree, or "error: " and the error text.
std::wstring Read(const std::string& bytes, uint8_t flags = 0,
                  const TNOMNodeClassMapDynArray& map = {}) {
  TMemoryStream stream;
  Fill(stream, bytes);
  // Success is recognised by an empty error, so a loader that never cleared this text would show
  // up as "error: (untouched)".
  std::wstring error = L"(untouched)";
  std::unique_ptr<TNOMNode> root =
      LoadNOMTree(stream, error, map.data(), static_cast<int32_t>(map.size()), flags);
  // A tree returned together with an error is marked in the text, so it fails the comparison with
  // a plain error.
  if (!error.empty()) return L"error: " + error + (root ? L" (and a tree)" : L"");
  return root ? Dump(*root) : L"(none)";
}

// A byte-order mark and the text as UTF-16 in that byte order.
std::string Utf16(const std::wstring& text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  // Each wchar_t is one UTF-16 unit, so a surrogate pair in the text simply becomes four bytes,
  // two for each half.
  for (wchar_t c : text) {
    char high = static_cast<char>(c >> 8);
    char low = static_cast<char>(c & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  }
  return out;
}

// The length comes from the stream, not from a terminating zero, so the comparison covers exactly
// the bytes written.
std::string Write(const TNOMNode& node, uint32_t flags) {
  TMemoryStream stream;
  WriteNOMXml(stream, node, flags);
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// Input is a C string and ends at its first zero byte, so UTF-16 input cannot go through this
// table.
struct TCase {
  const char* Input;
  const wchar_t* Expected;
};

void RunCases(const std::vector<TCase>& cases, uint8_t flags = 0) {
  for (const TCase& c : cases) EXPECT_EQ(c.Expected, Read(c.Input, flags)) << "input: " << c.Input;
}

class TItem : public TNOMNode {
 public:
  using TNOMNode::TNOMNode;
  // Replaces the base check without calling it, so children of an item are not validated. Asking
  // for the port adds it with its default when it is missing.
  bool Validate() override { return DeclaredAttr(L"port", NOMZeroText)->IsInteger(); }
};

class TList : public TNOMNode {
 public:
  using TNOMNode::TNOMNode;
  // Item is the one name mapped here; FindNodeClass gives null for other names, and such children
  // become plain nodes.
  TNOMNodeClass ChildClass(const std::wstring& name) override {
    static const TNOMNodeClassMapDynArray map = {{L"Item", NewNOMNode<TItem>}};
    return FindNodeClass(name, map);
  }
};

}  // namespace

// Blank text between tags does not count as a value, but white space around other text is kept and
// a blank CDATA section does replace earlier text. Repeated attributes keep the last value unless
// a flag refuses them.
TEST(NOMXML, ReadsMarkup) {
  RunCases({
      {"<a x=\"1\" y='2'>t&amp;u</a>", L"a(x=1,y=2)\"t&u\""},
      {"<a><b/>  </a>", L"a[b]"},
      {"<a> x </a>", L"a\" x \""},
      {"<a>x<b/>y<c></c>  </a>", L"a\"y\"[b;c]"},  // the last text run wins
      {"<?xml version=\"1.0\"?>\n<a/>", L"a"},
      {"<?app-hint anything <goes> here?><a/>", L"a"},
      {"<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", L"a"},
      {"<a><!----><!-- - -- --><b/></a>", L"a[b]"},
      {"<a><!--> still a comment -->x</a>", L"a\"x\""},
      {"<a><![CDATA[<b>&amp;]]></a>", L"a\"<b>&amp;\""},
      {"<a>x<![CDATA[ ]]></a>", L"a\" \""},
      {"<a x y=\"1\"/>", L"a(xy=1)"},  // white space inside an attribute name
      {"<a x = \"<'>\" z>  </a>", L"a(x=<'>)"},  // z has no value: dropped
      {"<a x=/>", L"a"},
      {"<a x=\"1\" x=\"2\"/>", L"a(x=2)"},
      {"< a\t\r\n/>", L"a"},
      {"<\xC3\xA9\xC2\xB7-.9:_ \xC3\xA0=\"\"/>", L"\x00E9\x00B7-.9:_(\x00E0=)"},
      {"    ", L"(none)"},
      {"<a>&lt;&gt;&apos;&quot;&#65;&#x42;&#x10FFFF;</a>", L"a\"<>'\"AB\xDBFF\xDFFF\""},
  });
  // The length is given because the expected text holds a zero character: a, quote, zero, quote
  // make 4.
  EXPECT_EQ(std::wstring(L"a\"\0\"", 4), Read("<a>&#0;</a>"));
  // A numeric reference and raw UTF-8 for the same character must both end as the same surrogate
  // pair.
  EXPECT_EQ(std::wstring(L"a\"\xD83D\xDE00\xD83D\xDE00\""),
            Read("<a>&#x1F600;\xF0\x9F\x98\x80</a>"));
}

TEST(NOMXML, RefusesMalformedMarkup) {
  RunCases({
      {"<a/", L"error: 0:0 small file"},
      {"<a x=\"1\"y=\"2\"/>", L"error: 1:9 Expected space not found"},
      {"<a>\n  <b x='1'y='2'/>\n</a>", L"error: 2:12 Expected space not found"},
      {"<a></b>", L"error: 1:7 End element mismatch: a vs b"},
      {"<a></a >", L"error: 1:8 End element mismatch: a vs a "},
      {"<a/><b/>", L"error: 1:8 Only one root allowed"},
      {"x<a/>", L"error: 1:2 Element not found"},
      {"</a>", L"error: 1:4 Element not found"},
      {"<a><b>", L"error: 1:6 Unexpected end of element"},
      {"<a x='1", L"error: 1:7 Unexpected end of file"},
      {"<a/ >", L"error: 1:4 Unexpected end sequence"},
      {"< >  ", L"error: 1:3 Empty tag name"},
      {"<>  ", L"error: 1:2 Wrong tag name start char"},
      {"<1a/>", L"error: 1:2 Wrong tag name start char"},
      {"<a%/>", L"error: 1:3 Wrong tag name char"},
      {"<a\xF0\x9F\x98\x80/>", L"error: 1:3 Wrong tag name char"},
      {"<a =\"1\"/>", L"error: 1:4 Empty attr name"},
      {"<a 1=\"1\"/>", L"error: 1:4 Wrong attr name start char"},
      {"<a x%=\"1\"/>", L"error: 1:5 Wrong attr name char"},
      {"<a x=1/>", L"error: 1:6 Wrong sequence"},
      {"<!ABCDEFG><a/>", L"error: 1:9 Unknown special tag"},
      {"<!-- never closed ->", L"error: 1:20 Unexpected end of file"},
      {"<? ?><a/>", L"error: 1:5 Empty processing instruction tag name"},
      {"<?xml?><?XML ?><a/>", L"error: 1:13 Declaration allowed only once"},
      {"<?xml encoding=\"utf-16\"?><a/>", L"error: 1:23 Unknown encoding: utf-16"},
  });
  // Column 14 is the closing quote of the second value: the repetition is reported once the
  // attribute is complete, not at its name.
  EXPECT_EQ(L"error: 1:14 Attr already exists: x",
            Read("<a x=\"1\" x=\"2\"/>", TNOMUnserializeEvents::nfRefuseRepeatedAttr));
  EXPECT_EQ(L"a(x=1,y=2)",
            Read("<a x=\"1\" y=\"2\"/>", TNOMUnserializeEvents::nfRefuseRepeatedAttr));
}

TEST(NOMXML, ResolvesReferencesStrictlyOrLeniently) {
  // A null Lenient means the reference is refused in lenient mode too. That holds for the numeric
  // references here, while unknown names, empty references and a bare ampersand are then kept as
  // written.
  struct Case {
    const char* Text;
    const wchar_t* Strict;
    const wchar_t* Lenient;
  } cases[] = {
      {"&#xD800;", L"Invalid num ent", nullptr},
      {"&#55296;", L"Invalid num ent", nullptr},
      {"&#x110000;", L"Invalid num ent", nullptr},
      {"&#2147483648;", L"Invalid num ent", nullptr},
      {"&#X41;", L"Unable to convert num ent", nullptr},
      {"&#21474836470;", L"Unable to convert num ent", nullptr},
      {"&#1a;", L"Unable to convert num ent", nullptr},
      {"&#x100000000;", L"Unable to convert hex num ent", nullptr},
      {"&#x4G;", L"Unable to convert hex num ent", nullptr},
      {"&#x;", L"Empty hex num ent", nullptr},
      {"&#;", L"Empty num ent", nullptr},
      {"a &; b", L"Empty ent", L"a &; b"},
      {"a & b", L"Symbol ; not found", L"a & b"},
      {"&foo;&amp;", L"Unknown ent: foo", L"&foo;&"},
      {"&AMP;", L"Unknown ent: AMP", L"&AMP;"},
  };
  for (const Case& c : cases) {
    std::string text = c.Text;
    std::wstring strict = Read("<a>" + text + "</a>");
    // References are resolved when the text run ends, so the error points at the "<" after it: 3
    // characters of "<a>" plus the text plus 1. For "&#;" that is 1:7.
    EXPECT_EQ(L"error: 1:" + std::to_wstring(text.size() + 4) + L" " + c.Strict, strict)
        << c.Text;
    // In an attribute the error falls on the closing quote, after the 6 characters of "<a v='", so
    // "&#;" gives 1:10.
    EXPECT_EQ(L"error: 1:" + std::to_wstring(text.size() + 7) + L" " + c.Strict,
              Read("<a v='" + text + "'/>"))
        << c.Text;

    TMemoryStream stream;
    // The same text is used as attribute value and as content, so one parse checks both paths.
    Fill(stream, "<a v='" + text + "'>" + text + "</a>");
    TNOMUnserializeEvents events(nullptr, 0, 0);
    events.LenientEntities = 1;
    bool ok = ParseXMLStream(stream, events);
    EXPECT_EQ(c.Lenient != nullptr, ok) << c.Text;
    std::unique_ptr<TNOMNode> root = events.TakeRoot();
    // Refused cases have no expected text to compare, and a null Lenient must not reach the
    // comparisons below.
    if (ok && root) {
      EXPECT_EQ(c.Lenient, root->Value) << c.Text;
      EXPECT_EQ(c.Lenient, root->Attr(0)->Value) << c.Text;
    }
  }
}

TEST(NOMXML, DecodesTheChosenEncoding) {
  // Bytes is a std::string because UTF-16 input contains zero bytes, which a C string would cut.
  // Input with neither mark nor declaration reports encNone and is still read as UTF-8.
  struct Case {
    std::string Bytes;
    const wchar_t* Expected;
    TXMLReader::TEncodingId Encoding;
  } cases[] = {
      {"<a>\xD0\x9F\xE2\x82\xAC</a>", L"a\"\x041F\x20AC\"", TXMLReader::encNone},
      {"\xEF\xBB\xBF<a>\xD0\x9F</a>", L"a\"\x041F\"", TXMLReader::encUTF8},
      {Utf16(L"<a>\x041F</a>", false), L"a\"\x041F\"", TXMLReader::encUTF16LE},
      {Utf16(L"<a>\xD83D\xDE00</a>", true), L"a\"\xD83D\xDE00\"", TXMLReader::encUTF16BE},
      // A byte-order mark wins over the declaration.
      {Utf16(L"<?xml encoding='windows-1251'?><a>\x00CF</a>", false), L"a\"\x00CF\"",
       TXMLReader::encUTF16LE},
      {"\xEF\xBB\xBF<?xml encoding='windows-1251'?><a>\xD0\x9F</a>", L"a\"\x041F\"",
       TXMLReader::encUTF8},
      {"<?xml version='1.0' encoding='Windows-1251'?><a x='\xCF'>\xCF\xF0\xE8</a>",
       L"a(x=\x041F)\"\x041F\x0440\x0438\"", TXMLReader::encWindows1251},
      {"<?xml encoding=\"windows-1252\"?><a>\x80\x81\x9F\xE9</a>", L"a\"\x20AC\x0081\x0178\x00E9\"",
       TXMLReader::encWindows1252},
      {"<?xml encoding=\"windows-1250\"?><a>\x8A\xB9</a>", L"a\"\x0160\x0105\"",
       TXMLReader::encWindows1250},
      {"<?xml encoding=\"windows-1254\"?><a>\xD0\xFD</a>", L"a\"\x011E\x0131\"",
       TXMLReader::encWindows1254},
      {"<?xml encoding=\"ISO-8859-1\"?><a>\x80\xFF</a>", L"a\"\x0080\x00FF\"",
       TXMLReader::encISO88591},
      {"<?xml encoding=\"utf-8\"?><a>\xC3\xA9</a>", L"a\"\x00E9\"", TXMLReader::encUTF8},
      {"<?xml encoding=\"us-ascii\"?><a>x\x80</a>", L"error: 1:31 Non us-ascii char",
       TXMLReader::encUSASCII},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Expected, Read(c.Bytes)) << c.Bytes;
    TMemoryStream stream;
    Fill(stream, c.Bytes);
    TNOMUnserializeEvents events(nullptr, 0, 0);
    // Read does not give access to the reader, so the bytes are parsed a second time to ask for
    // the encoding. The us-ascii case shows that the encoding is known even when a later byte is
    // refused; its column 31 is the x before that byte.
    TXMLReader reader(stream, events);
    reader.Parse();
    EXPECT_EQ(c.Encoding, reader.EncodingId()) << c.Bytes;
  }
}

TEST(NOMXML, RefusesInvalidUtf8) {
  const char* cases[] = {
      "\x80",                  // continuation byte as a lead
      "\xC3",                  // bad continuations
      "\xC3(",                 //
      "\xE2\x28\xA1",          //
      "\xC0\xAF",              // overlong forms
      "\xC1\xBF",              //
      "\xE0\x80\xAF",          //
      "\xF0\x80\x80\xAF",      //
      "\xF4\x90\x80\x80",      // beyond U+10FFFF
      "\xF7\xBF\xBF\xBF",      //
      "\xF8\x88\x80\x80\x80",  // 5- and 6-byte forms
      "\xFC\x84\x80\x80\x80\x80",
      "\xFE",
      "\xFF",
  };
  for (const char* bytes : cases) {
    std::wstring result = Read(std::string("<a>") + bytes + "</a>");
    // Fixes the start and the message but not the column. A lone lead byte is followed by the "<"
    // of the end tag, which is no continuation byte.
    EXPECT_EQ(0u, result.find(L"error: 1:")) << ::testing::PrintToString(std::string(bytes));
    EXPECT_NE(std::wstring::npos, result.find(L" Invalid UTF-8"))
        << ::testing::PrintToString(std::string(bytes));
  }
  // Cut short by the end; errors carry the position of the last whole character.
  EXPECT_EQ(L"error: 1:3 Invalid UTF-8", Read("<a>\xE2\x82"));
  // The highest code points of the four-, two- and three-byte forms are accepted, just inside the
  // limits tested above.
  EXPECT_EQ(L"a\"\xDBFF\xDFFF\x07FF\xFFFF\"", Read("<a>\xF4\x8F\xBF\xBF\xDF\xBF\xEF\xBF\xBF</a>"));
}

TEST(NOMXML, LoadsFixturesAndBindsSchemaClasses) {
  std::string sample = testsupport::ReadFileBytes(
      testsupport::SourcePath(L"tests\\common\\fixtures\\nom-sample.xml"));
  ASSERT_FALSE(sample.empty());
  EXPECT_EQ(L"Settings(version=3,channel=live)[Domains(default=1)["
            L"Domain(id=1,host=game.example.test,name=\x041F\x0440\x0438\x043C\x0435\x0440 & Co);"
            L"Domain(id=2,host=eu.example.test,name=Second \x263A A)"
            L"[Url(key=login)\"https://{Domain}/login?a=1&b=2\"]];"
            L"Note\"<raw> & text\";Empty]",
            Read(sample));

  // Reading starts at the stream's position.
  TMemoryStream offset;
  // Four bytes of non-XML come first, so loading succeeds only if it starts at position 4 and not
  // at the beginning.
  Fill(offset, "junk" + sample);
  offset.SetPosition(4);
  std::wstring offsetError;
  std::unique_ptr<TNOMNode> fromOffset = LoadNOMTree(offset, offsetError, nullptr, 0, 0);
  ASSERT_NE(nullptr, fromOffset) << offsetError;
  EXPECT_EQ(L"Settings", fromOffset->Name);
  // With three bytes left the size check fails, which shows that it counts from the position and
  // not over the whole stream.
  offset.SetPosition(offset.Size() - 3);
  EXPECT_EQ(nullptr, LoadNOMTree(offset, offsetError, nullptr, 0, 0));
  EXPECT_EQ(L"0:0 small file", offsetError);

  std::string list = testsupport::ReadFileBytes(
      testsupport::SourcePath(L"tests\\common\\fixtures\\nom-cp1251.xml"));
  TMemoryStream stream;
  Fill(stream, list);
  // The map passed to the loader binds the root; the items below it are bound by
  // TList::ChildClass.
  TNOMNodeClassMapDynArray map = {{L"List", NewNOMNode<TList>}};
  std::wstring error;
  std::unique_ptr<TNOMNode> root = LoadNOMTree(stream, error, map.data(), 1, 0);
  ASSERT_NE(nullptr, root) << error;
  EXPECT_NE(nullptr, dynamic_cast<TList*>(root.get()));
  ASSERT_EQ(2, root->ChildCount());
  EXPECT_NE(nullptr, dynamic_cast<TItem*>(root->Child(0)));
  EXPECT_EQ(L"\x041F\x0440\x0438\x043C\x0435\x0440", root->Child(0)->FindAttr(L"name")->Value);
  // TList keeps the base Validate, which asks the children. Correcting the second child's port is
  // enough to make the whole tree valid.
  EXPECT_FALSE(root->Validate());  // port="x"
  root->Child(1)->FindAttr(L"port")->SetValue(L"81");
  EXPECT_TRUE(root->Validate());
}

TEST(NOMXML, DeepNestingIsReadWrittenAndFreed) {
  const int depth = 200000;
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  // The text keeps the innermost element from being written as an empty tag, so the output can
  // equal the input.
  text += "x";
  for (int i = 0; i < depth; ++i) text += "</a>";
  TMemoryStream stream;
  Fill(stream, text);
  std::wstring error;
  std::unique_ptr<TNOMNode> root = LoadNOMTree(stream, error, nullptr, 0, 0);
  ASSERT_NE(nullptr, root) << error;
  EXPECT_TRUE(root->Validate());
  // Compares bytes rather than a dump, since Dump would recurse 200000 levels.
  EXPECT_EQ(text, Write(*root, 0));
  root.reset();
  // Keeps just the start tags, 3 characters each, so the input ends at column 600000 with every
  // element still open.
  EXPECT_EQ(L"error: 1:600000 Unexpected end of element", Read(text.substr(0, depth * 3)));
}

// ---------------------------------------------------------------- writer

TEST(NOMXML, WritesTheFlaggedLayout) {
  TNOMNode a(L"a");
  a.AddAttr(std::make_unique<TNOMAttr>(L"k", L"v", 0));
  a.DeclaredAttr(L"d", L"5");  // declared, at its default: left out
  a.AddChild(L"b");
  a.AddChild(L"c")->Value = L"t<";
  // The CRLF flag takes precedence when both line-break flags are set. One attribute per line
  // drops the tab indentation and puts a break before the tag's end, even for an element without
  // attributes.
  struct Case {
    uint32_t Flags;
    const char* Expected;
  } cases[] = {
      {0, "<a k=\"v\"><b/><c>t&lt;</c></a>"},
      {nxwLineBreakLF, "<a k=\"v\">\n\t<b/>\n\t<c>t&lt;</c>\n</a>"},
      {nxwLineBreakLF | nxwLineBreakCRLF, "<a k=\"v\">\r\n\t<b/>\r\n\t<c>t&lt;</c>\r\n</a>"},
      {nxwDeclaration | nxwLineBreakLF,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a k=\"v\">\n\t<b/>\n\t<c>t&lt;</c>\n</a>"},
      {nxwDeclaration, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a k=\"v\"><b/><c>t&lt;</c></a>"},
      {nxwAlwaysCloseTag, "<a k=\"v\"><b></b><c>t&lt;</c></a>"},
      {nxwAttrPerLine | nxwLineBreakLF, "<a k=\"v\">\n<b\n/>\n\n<c>t&lt;</c>\n</a>"},
      {nxwBom, "\xEF\xBB\xBF<a k=\"v\"><b/><c>t&lt;</c></a>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Expected, Write(a, c.Flags)) << "flags " << c.Flags;

  TNOMNode k(L"a");
  k.AddAttr(std::make_unique<TNOMAttr>(L"k", L"<1>", 0));
  EXPECT_EQ("\xEF\xBB\xBF<a k=\"&lt;1&gt;\"/>", Write(k, nxwBom));
  // Returns the attribute declared above. Once its value differs from the default it is written,
  // in the order of the attribute list.
  a.DeclaredAttr(L"d", L"5")->SetValue(L"6");
  EXPECT_EQ("<a k=\"v\" d=\"6\"><b/><c>t&lt;</c></a>", Write(a, 0));

  // One attribute per line without a line-break flag still separates them.
  TNOMNode p(L"p");
  // A skipped attribute in first place: it must leave neither a space nor an empty line before x.
  p.DeclaredAttr(L"d", L"");
  p.AddAttr(std::make_unique<TNOMAttr>(L"x", L"1", 0));
  p.AddAttr(std::make_unique<TNOMAttr>(L"y", L"2", 0));
  EXPECT_EQ("<p x=\"1\" y=\"2\"/>", Write(p, nxwAttrPerLine));
  EXPECT_EQ("<p\nx=\"1\"\ny=\"2\"\n/>\n", Write(p, nxwAttrPerLine | nxwLineBreakLF));
}

TEST(NOMXML, WrapsLongAttributeLinesAndEscapesValues) {
  TNOMNode n(L"n");
  n.AddAttr(std::make_unique<TNOMAttr>(L"k", std::wstring(100, L'a'), 0));
  // At column 107: name 1 + value 12 + 107 = 120 breaks the line.
  n.AddAttr(std::make_unique<TNOMAttr>(L"j", std::wstring(12, L'b'), 0));
  // The line break starts the column count again and the tab counts as one: tab, "<c", space, k,
  // equals sign, two quotes and 11 letters make 19.
  TNOMNode* c = n.AddChild(L"c");
  c->AddAttr(std::make_unique<TNOMAttr>(L"k", std::wstring(11, L'c'), 0));
  c->AddAttr(std::make_unique<TNOMAttr>(L"j", std::wstring(99, L'd'), 0));  // 1 + 99 + 19 < 120
  std::string expected = "<n k=\"" + std::string(100, 'a') + "\"\n j=\"" + std::string(12, 'b') +
                         "\">\n\t<c k=\"" + std::string(11, 'c') + "\" j=\"" +
                         std::string(99, 'd') + "\"/>\n</n>";
  EXPECT_EQ(expected, Write(n, nxwLineBreakLF));
  n.Attr(1)->SetValue(std::wstring(11, L'b'));  // 119: no break
  // Looks at the start of the output, since the rest is covered by the comparison above.
  EXPECT_EQ(0u, Write(n, 0).find("<n k=\"" + std::string(100, 'a') + "\" j=\"bbbbbbbbbbb\"><c"));

  TNOMNode e(L"e");
  e.AddAttr(std::make_unique<TNOMAttr>(L"q", L"'\"&<>\t\n\r", 0));
  e.Value = L"'\"&<>\t\n\r]]>";
  // Tab, line feed and carriage return are written as references, because an XML parser turns the
  // raw characters into spaces in attributes and normalises line ends in text. Escaping ">" also
  // keeps "]]>" out of the text, where XML forbids it.
  EXPECT_EQ("<e q=\"&apos;&quot;&amp;&lt;&gt;&#9;&#10;&#13;\">"
            "&apos;&quot;&amp;&lt;&gt;&#9;&#10;&#13;]]&gt;</e>",
            Write(e, 0));
  // Minimal escaping keeps both quotes in text and the apostrophe in attributes, but the double
  // quote that delimits the value is still escaped.
  EXPECT_EQ("<e q=\"'&quot;&amp;&lt;&gt;&#9;&#10;&#13;\">'\"&amp;&lt;&gt;&#9;&#10;&#13;]]&gt;</e>",
            Write(e, nxwEscapeMinimal));

  // Characters XML cannot carry become U+FFFD; a valid pair stays.
  TNOMNode s(L"s");
  // The literal is split because a hexadecimal escape would take the following b or c as another
  // digit. The length 10 includes the final zero; five of the ten units are replaced.
  s.Value = std::wstring(L"a\x0001" L"b\xD800" L"c\xFFFE\xDC00\xD83D\xDE00\x0000", 10);
  EXPECT_EQ("<s>a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD</s>",
            Write(s, 0));
}

namespace {

// A stream that is not a memory stream.
class TSinkStream : public TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  // Takes whatever it is given and reports the full count, so the writer never sees a short write.
  int32_t Write(const void* buffer, int32_t count) override {
    Bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
    return count;
  }
  std::string Bytes;
};

// The test's own account of what the writer replaces, kept apart from the writer so that the two
// can be compared.
std::wstring Sanitized(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    // Pairs must be recognised first, since the next branch would replace each half by itself. The
    // second half is consumed here, so the loop does not meet it again.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      out += c;
      out += text[++i];
    } else if ((c >= 0xD800 && c <= 0xDFFF) || (c < 0x20 && c != 9 && c != 10 && c != 13) ||
               c == 0xFFFE || c == 0xFFFF) {
      out += L'\xFFFD';
    } else {
      out += c;
    }
  }
  return out;
}

// Hexadecimal UTF-8 of a text without unpaired surrogates.
std::string Utf8Hex(const std::wstring& text) {
  std::string hex;
  auto add = [&hex](uint32_t b) {
    const char* digits = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // Joins a pair and steps over its second half, which must exist. For D83D DE00: 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, giving f09f9880.
    if (c >= 0xD800 && c <= 0xDBFF) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
    if (c < 0x80) {
      add(c);
    } else if (c < 0x800) {
      add(0xC0 | (c >> 6));
      add(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      add(0xE0 | (c >> 12));
      add(0x80 | ((c >> 6) & 0x3F));
      add(0x80 | (c & 0x3F));
    } else {
      add(0xF0 | (c >> 18));
      add(0x80 | ((c >> 12) & 0x3F));
      add(0x80 | ((c >> 6) & 0x3F));
      add(0x80 | (c & 0x3F));
    }
  }
  // A dash keeps the field visible in a line whose fields are separated by spaces.
  return hex.empty() ? "-" : hex;
}

// Starts a Linux program and waits (up to 60 s) for the file it writes last;
// the file's content, empty when it did not appear.
std::string RunForResult(const std::wstring& command, const std::wstring& resultFile) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line it is given, so it gets a copy it can modify.
  std::wstring line = command;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return {};
  // Wine answers TRUE for a Linux program but leaves the handles in the
  // process information as whatever its stack held: closing such a value
  // can close an unrelated handle of this process (its desktop, so that no
  // window can be made any more). They are left alone.
  // A process handle of a Linux program does not tell when it ends.
  std::string result;
  // 600 tries 100 ms apart make the 60 seconds. An empty read counts as not there yet, and the
  // first content found ends the wait.
  for (int i = 0; i < 600 && result.empty(); ++i) {
    result = testsupport::ReadFileBytes(resultFile);
    if (result.empty()) Sleep(100);
  }
  return result;
}

// Widens byte by byte, which is right for ASCII text only.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

TEST(NOMXML, WrittenDocumentsAreWellFormedForAnyText) {
  // The fixed seed gives the same documents on each run, so a failing document number can be
  // reproduced.
  std::mt19937 random(20240611);
  // The middle part needs its length because it begins with a zero character. The surrogate halves
  // at the end may land next to each other and form a valid pair, or stay single and be replaced.
  const std::wstring alphabet = std::wstring(L"ab <>&'\"]]>=/?-;#x\x00E9\x041F\xFFFD") +
                                std::wstring(L"\0\x01\x08\x0B\x0C\x1F\x7F\t\n\r", 10) +
                                L"\xD800\xDBFF\xDC00\xDFFF\xFFFE\xFFFF";
  const uint32_t flagSets[] = {0, nxwBom | nxwDeclaration, nxwLineBreakLF, nxwAlwaysCloseTag,
                               nxwAttrPerLine, nxwAttrPerLine | nxwLineBreakCRLF,
                               nxwEscapeMinimal, nxwEscapeMinimal | nxwLineBreakLF | nxwAlwaysCloseTag};
  testsupport::TTempFolder folder(true);
  std::wstring command = testsupport::PythonCommand(L"tests\\common\\fixtures\\check_xml.py") +
      L" " + Wide(testsupport::UnixPath(folder.File(L"result.txt")));
  std::vector<std::wstring> values;
  const int documents = 64;
  for (int i = 0; i < documents; ++i) {
    // Starting with a letter keeps the value from being blank, since the reader would drop blank
    // text. Values are 1 to 40 units long.
    std::wstring value = L"x";
    for (size_t n = random() % 40; n > 0; --n) value += alphabet[random() % alphabet.size()];
    values.push_back(value);
    TNOMNode root(L"r");
    root.AddAttr(std::make_unique<TNOMAttr>(L"v", value, 0));
    root.Value = value;
    if (i % 2) {  // a tree around it, written with a different layout
      TNOMNode* child = root.AddChild(L"c");
      child->AddAttr(std::make_unique<TNOMAttr>(L"w", value, 0));
      child->AddChild(L"d")->Value = value;
      child->AddChild(L"e");
    }
    TSinkStream sink;
    // There are eight flag sets and eight is even, so each set always meets the same kind of
    // document: sets at odd positions are used for the trees with children.
    WriteNOMXml(sink, root, flagSets[i % 8]);
    std::wstring name = L"doc" + std::to_wstring(i) + L".xml";
    testsupport::WriteFileBytes(folder.File(name), sink.Bytes);
    command += L" " + Wide(testsupport::UnixPath(folder.File(name)));

    // Our own reader reads back what was written.
    TMemoryStream stream;
    Fill(stream, sink.Bytes);
    std::wstring error;
    std::unique_ptr<TNOMNode> back = LoadNOMTree(stream, error, nullptr, 0, 0);
    ASSERT_NE(nullptr, back) << error;
    EXPECT_EQ(Sanitized(value), back->FindAttr(L"v")->Value) << "document " << i;
    // Root text is compared just for documents without children; the attribute is compared for
    // both kinds.
    if (i % 2 == 0) {
      EXPECT_EQ(Sanitized(value), back->Value) << "document " << i;
    }
  }
  std::string result = RunForResult(command, folder.File(L"result.txt"));
  std::vector<std::string> lines;
  // Takes the lines that end in a line feed; a last line without one would be left out and fail
  // the count below.
  for (size_t at = 0, end; (end = result.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(result.substr(at, end - at));
  // Stops the test on a wrong count, because the loop below indexes lines by document number.
  ASSERT_EQ(static_cast<size_t>(documents), lines.size()) << result;
  for (int i = 0; i < documents; ++i) {
    // An even document whose value is "x" must answer "ok 78 78", attribute first and then text.
    // The line is cut to the expected length, so anything the script adds after it is ignored.
    std::string expected = "ok " + Utf8Hex(Sanitized(values[i]));
    if (i % 2 == 0) expected += " " + Utf8Hex(Sanitized(values[i]));
    EXPECT_EQ(expected, lines[i].substr(0, expected.size())) << "document " << i;
  }
}

// ---------------------------------------------------------------- robustness

TEST(NOMXML, SurvivesDamagedInput) {
  std::vector<std::string> seeds;
  for (const wchar_t* name : {L"nom-sample.xml", L"nom-cp1251.xml"})
    seeds.push_back(testsupport::ReadFileBytes(
        testsupport::SourcePath(std::wstring(L"tests\\common\\fixtures\\") + name)));
  seeds.push_back(std::string("\xFF\xFE<\0a\0 \0x\0=\0'\0\x1F\x04'\0>\0<\0/\0a\0>\0", 26));
  fuzzsupport::TMutator mutator(
      seeds,
      {"<", ">", "/>", "</", "&", ";", "&#x", "&#", "&amp;", "\"", "'", "=", "<!--", "-->",
       "<![CDATA[", "]]>", "<?", "?>", "<?xml encoding='us-ascii'?>", "<!DOCTYPE [", "]",
       "\xF0\x9F\x98", "\xF4\x90\x80\x80", "\xC0\xAF", "\xFF\xFE", "\xEF\xBB\xBF", "<a>", "</a>"},
      4711);
  TNOMNodeClassMapDynArray map = {{L"List", NewNOMNode<TList>}};
  Read(seeds[0]);  // warm-up: one-time allocations of the run time
  int loaded = 0;
  int refused = 0;
  // The mutator, the map and the seeds exist before this reading, and the streams, tree and error
  // of a pass are gone when it ends. A difference afterwards therefore points to blocks kept by
  // loading, validating or writing.
  const int64_t before = fuzzsupport::LiveBlocks.load();
  for (int i = 0; i < 4000; ++i) {
    std::string input = mutator.Next();
    TMemoryStream stream;
    Fill(stream, input);
    std::wstring error;
    std::unique_ptr<TNOMNode> root = LoadNOMTree(stream, error, map.data(), 1, 0);
    if (root) {
      // The answer does not matter, only that damaged trees can be validated. The check may add a
      // missing port, which the writer then meets as a default.
      root->Validate();
      TMemoryStream out;
      // Steps through the flag values 0 to 127, so writing is tried with many combinations on
      // whatever trees happen to load.
      WriteNOMXml(out, *root, i % 128);
      ++loaded;
    } else if (!error.empty()) {
      ++refused;
    }
  }
  const int64_t after = fuzzsupport::LiveBlocks.load();
  EXPECT_EQ(before, after) << "heap blocks left behind";
  // Both lower bounds keep the loop meaningful: without them it would also pass if nearly every
  // input were refused, or hardly any.
  EXPECT_GT(loaded, 100);
  EXPECT_GT(refused, 1000);
}
