/*
 * Drives the JSON reader in two ways, through the event interface TJsonLoader and through the tree
 * that TSimpleJsonLoader builds, and compares the outcomes mostly as short strings. Record parses
 * into TRecordingLoader and gives the call log; Parses parses into a tree and gives its Dump, for
 * refused text too. Lookups are then tried on TJSONObject directly and through chains of TJSONRef.
 * The last tests are about memory: damaged input must leave no heap blocks behind, and trees made
 * from ManyObjects must still satisfy CheckMany after other trees were freed, in either order and
 * on another thread.
 */
#include "common/JSON.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "common/Streams.h"
#include "tests/common/FuzzSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// A compact text of a tree: {name:value,...} for members, [v,...] for
// elements, i5 d2.5 s"x" b1 n for scalars.
std::string Dump(const TJSONbase* value);

// Members and elements are separate lists of one node, so both are printed, members first. The
// braces also appear when both lists are empty, which is why an empty array and an empty object
// both read {}. Of a member just the value is written: {"a":1,"b":2} gives {i1,i2}, so a test that
// cares about names has to ask FindMember.
std::string DumpObject(const TJSONObject& object) {
  std::string s;
  if (object.MemberCount() > 0 || object.Count() == 0) {
    s += "{";
    for (int32_t i = 0; i < object.MemberCount(); ++i) {
      if (i) s += ",";
      s += Dump(object.MemberValue(i));
    }
    s += "}";
  }
  if (object.Count() > 0) {
    s += "[";
    for (int32_t i = 0; i < object.Count(); ++i) s += (i ? "," : "") + Dump(object.GetItem(i));
    s += "]";
  }
  return s;
}

// Null is a legal argument and gives (none); that is how a member whose value could not be read
// shows up in the dump of a broken text. Objects go back to DumpObject, so the two functions
// recurse together down to the scalars.
std::string Dump(const TJSONbase* value) {
  if (!value) return "(none)";
  if (auto* v = dynamic_cast<const TJSONInteger*>(value)) return "i" + std::to_string(v->Value);
  if (auto* v = dynamic_cast<const TJSONDouble*>(value)) {
    char text[64];
    // %g keeps six significant digits and drops trailing zeros: 5.0 prints as d5, 1.5e2 as d150. A
    // negative zero keeps its sign as d-0, unlike the integer -0, which prints as i0.
    std::snprintf(text, sizeof text, "d%g", v->Value);
    return text;
  }
  if (auto* v = dynamic_cast<const TJSONstring*>(value)) return "s\"" + v->Value + "\"";
  if (auto* v = dynamic_cast<const TJSONboolean*>(value)) return v->Value ? "b1" : "b0";
  if (dynamic_cast<const TJSONnull*>(value)) return "n";
  if (auto* v = dynamic_cast<const TJSONObject*>(value)) return DumpObject(*v);
  return "?";
}

// Records every loader call.
class TRecordingLoader : public TJsonLoader {
 public:
  // The number after @ is a one-based byte position in the text. What a Begin call returns is the
  // container that later calls get back as their first argument.
  TObject* BeginObject(TObject* parent, int32_t position) override {
    return Note("O" + Id(parent) + "@" + std::to_string(position));
  }
  TObject* BeginArray(TObject* parent) override { return Note("A" + Id(parent)); }
  TObject* BeginMember(TObject* object, const std::string& name, int32_t position) override {
    return Note("M" + Id(object) + ":" + name + "@" + std::to_string(position));
  }
  // The kind is logged as its number: in the expected logs 1 closes a member, 2 an object and 3 an
  // array.
  void EndStruct(TObject* c, TJSONStructKind kind) override {
    Log += "end" + Id(c) + "/" + std::to_string(kind) + " ";
  }
  void AbortStruct(TObject* c, TJSONStructKind kind) override {
    Log += "abort" + Id(c) + "/" + std::to_string(kind) + " ";
  }
  void Integer(TObject* c, int64_t v) override { Log += "i" + Id(c) + "=" + std::to_string(v) + " "; }
  void Double(TObject* c, double v) override { Log += "d" + Id(c) + "=" + std::to_string(v) + " "; }
  void Boolean(TObject* c, bool v) override { Log += "b" + Id(c) + "=" + (v ? "1 " : "0 "); }
  void String(TObject* c, const std::string& v) override { Log += "s" + Id(c) + "=" + v + " "; }
  void Null(TObject* c) override { Log += "n" + Id(c) + " "; }
  void BadNumber(TObject* c, const std::string& text) override {
    Log += "bad" + Id(c) + "=" + text + " ";
  }

  std::string Log;

 private:
  // Containers are numbered 1, 2, ... in the order they were begun.
  TObject* Note(const std::string& text) {
    // The returned pointer is a counter value in disguise and must not be dereferenced, so the
    // parser has to treat containers as opaque tokens. Counting up before use keeps 0 free for a
    // null container, which is the top level.
    Log += text + " ";
    return reinterpret_cast<TObject*>(++FCount);
  }
  static std::string Id(TObject* c) { return std::to_string(reinterpret_cast<intptr_t>(c)); }
  intptr_t FCount = 0;
};

// Puts the answer of the parse at the end of the log, so one string comparison covers the calls,
// their order and the result.
std::string Record(const std::string& text, bool* result = nullptr) {
  TRecordingLoader loader;
  bool ok = ParseJSON(text, loader);
  if (result) *result = ok;
  return loader.Log + (ok ? "=> true" : "=> false");
}

// The tree is dumped whatever the result, since a refused text leaves in Root the values read
// before the error.
bool Parses(const std::string& text, std::string* dump = nullptr) {
  TSimpleJsonLoader loader;
  bool ok = ParseJSON(text, loader);
  if (dump) *dump = Dump(loader.Root.get());
  return ok;
}

}  // namespace

TEST(JSON, BuildsTreesOfObjectsAndArrays) {
  std::unique_ptr<TJSONObject> root = LoadJSON("{\"a\":1,\"b\":[true,null,\"x\"],\"a\":2.5}");
  // Repeated names are all kept in order: the second a is member 2 and can be reached by index,
  // while FindMember stops at the first.
  ASSERT_EQ(3, root->MemberCount());
  EXPECT_EQ("i1", Dump(root->FindMember("a")));  // the first of the repeated names
  EXPECT_EQ("d2.5", Dump(root->MemberValue(2)));
  TJSONObject* b = root->GetObjectByName("b");
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(3, b->Count());
  EXPECT_EQ("[b1,n,s\"x\"]", Dump(b));
  // A member that exists but is a scalar gives null here, and names are compared with their case.
  // An index past the end throws from MemberValue, whereas GetItem answers null for one.
  EXPECT_EQ(nullptr, root->GetObjectByName("a"));
  EXPECT_EQ(nullptr, root->FindMember("A"));
  EXPECT_THROW(root->MemberValue(3), std::out_of_range);

  // Tree is compared for refused texts as well, so the rows also fix what survives an error:
  // [[1],[2,x]] keeps 1 and 2, and {"a":} keeps a member without a value. The accepted grammar is
  // looser than standard JSON: a comma may be missing or trail, as in [1 2,], and leading zeros
  // pass, yet a doubled comma fails. A plus sign is taken before 5.0 but not before 5.
  struct Case {
    const char* Text;
    bool Result;
    const char* Tree;
  } cases[] = {
      {"[1 2,]", true, "[i1,i2]"},
      {"5", true, "{}"},  // a top-level scalar is dropped
      {"\"s\"", true, "{}"},
      {"[+5]", false, "{}"},
      {"[+5.0]", true, "[d5]"},
      {"[007, -0, 1.5e2, 2E-1, -3.25e+1]", true, "[i7,i0,d150,d0.2,d-32.5]"},
      {" \t\r\n{\"\":\"\", \"n\" : [0, -0.0, 1E+2, 0e0, \"\\u0041\"]}", true,
       "{s\"\",[i0,d-0,d100,d0,s\"A\"]}"},
      {"\xEF\xBB\xBF [true]", true, "[b1]"},
      {"[1] [2]", true, "[i1]"},  // bytes after the first value are not read
      {"[]", true, "{}"},
      {"{}", true, "{}"},
      {" [ [ ] , { } , [[]] ] ", true, "[{},{},[{}]]"},
      {"{\"k\":{\"x\":[1,{\"y\":\"z\"}]}}", true, "{{[i1,{s\"z\"}]}}"},
      {"[truex]", false, "[b1]"},  // the literal is taken, then "x" fails the array
      {"[1true null]", true, "[i1,b1,n]"},
      {"", false, "{}"},
      {"   ", false, "{}"},
      {"[1,,2]", false, "[i1]"},
      {"[1,2", false, "[i1,i2]"},
      {"{\"a\" 1}", false, "{}"},
      {"{a:1}", false, "{}"},
      {"{\"a\":}", false, "{(none)}"},
      {"{\"a\":1,}", true, "{i1}"},
      {"[1.]", false, "{}"},
      {"[.5]", false, "{}"},
      {"[-]", false, "{}"},
      {"[1e]", false, "{}"},
      {"[1e+]", false, "{}"},
      {"[tru]", false, "{}"},
      {"[\"abc]", false, "{}"},
      {"[\"a\\u12G4\"]", false, "{}"},
      {"[\"a\\u12\"]", false, "{}"},
      {"[\"a\\", false, "{}"},
      {"[[1],[2,x]]", false, "[[i1],[i2]]"},
      {"[9223372036854775807, -9223372036854775808]", true,
       "[i9223372036854775807,i-9223372036854775808]"},
      {"[9223372036854775808]", false, "{}"},  // beyond 64 bits: a bad number
      {"[-9223372036854775809]", false, "{}"},
      {"[99999999999999999999999]", false, "{}"},
      {"[1e400]", false, "{}"},  // too large: a bad number
      {"[-1.5e309]", false, "{}"},
      {"[1e-400, -0.00001e-320, 4.9e-324]", true, "[d0,d-0,d4.94066e-324]"},  // too small: 0
  };
  // Integers are exact up to both ends of the signed 64-bit range, and one step beyond is refused,
  // not turned into a double. For doubles the two extremes differ: 1e400 fails, while 1e-400
  // becomes 0 and a negative one keeps its sign.
  for (const Case& c : cases) {
    std::string tree;
    EXPECT_EQ(c.Result, Parses(c.Text, &tree)) << c.Text;
    EXPECT_EQ(c.Tree, tree) << c.Text;
  }
}

TEST(JSON, ReportsToTheLoaderInOrder) {
  // Containers are numbered as they begin: root object 1, member a 2, member b 3, its array 4, the
  // inner object 5, member c 6. A member is a container too. It begins at the opening quote of its
  // name, byte 8 for b, and ends once its value is complete, before the object that holds it.
  EXPECT_EQ("O0@1 M1:a@2 i2=1 end2/1 M1:b@8 A3 i4=1 O4@15 M5:c@16 n6 end6/1 end5/2 end4/3 end3/1 "
            "end1/2 => true",
            Record("{\"a\":1,\"b\":[1,{\"c\":null}]}"));
  EXPECT_EQ("A0 i1=1 bad1=+5 abort1/3 => false", Record("[1,+5]"));
  // After an error the open containers are aborted from the innermost outwards: array 3, member 2,
  // object 1. The unfinished 7. causes no BadNumber call, unlike +5 above.
  EXPECT_EQ("O0@1 M1:k@3 A2 s3=x abort3/3 abort2/1 abort1/2 => false", Record("{ \"k\":[\"x\" 7.}"));
  // No container is open at the top level, so no abort follows the bad number.
  EXPECT_EQ("bad0=1e999 => false", Record(" 1e999"));
  EXPECT_EQ("i0=7 => true", Record("7 8"));
  // The byte order mark is skipped but still counted, which puts the brace at byte 4.
  EXPECT_EQ("O0@4 end1/2 => true", Record("\xEF\xBB\xBF{}"));
  TRecordingLoader loader;
  // The start position is one-based as well, so 3 is the bracket after xx. A start below the text
  // counts as its beginning, and one past its end makes the parse fail.
  EXPECT_TRUE(ParseJSON("xx[1]", loader, 3));
  EXPECT_EQ("A0 i1=1 end1/3 ", loader.Log);
  TRecordingLoader lowStart;
  EXPECT_TRUE(ParseJSON("true", lowStart, -5));
  EXPECT_EQ("b0=1 ", lowStart.Log);
  TRecordingLoader pastEnd;
  EXPECT_FALSE(ParseJSON("[1]", pastEnd, 10));
}

// Escapes name UTF-16 units while Value holds UTF-8, so a surrogate pair has to be joined first:
// D83D and DE00 give U+1F600, the bytes F0 9F 98 80. A half without its partner becomes U+FFFD, EF
// BF BD, and must not swallow what follows: in D83D D83D DE00 the first is replaced and the other
// two still pair.
TEST(JSON, ResolvesEscapes) {
  struct Case {
    const char* Text;
    // A std::string because one row expects a single zero byte, which would read as empty text
    // through a char pointer.
    std::string Bytes;
  } cases[] = {
      {"\\u00e9", "\xC3\xA9"},
      {"\\u00E9\\u0041\\u20ac", "\xC3\xA9" "A\xE2\x82\xAC"},
      {"a\\qb", "ab"},  // an unknown escape disappears
      {"\\\"\\/\\\\\\b\\f\\n\\r\\t", "\"/\\\b\f\n\r\t"},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},  // a pair is one character
      {"\\uD83D\\uDE00x", "\xF0\x9F\x98\x80x"},
      {"\\ud83d", "\xEF\xBF\xBD"},  // lone halves
      {"\\ude00", "\xEF\xBF\xBD"},
      {"\\ud83dx", "\xEF\xBF\xBDx"},
      {"\\ud83d\\u0041", "\xEF\xBF\xBD" "A"},
      {"\\ud83d\\ud83d\\ude00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"\\ude00\\ud83d", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\\u0000", std::string(1, '\0')},
      {"raw \x01\xFF\xC3", "raw \x01\xFF\xC3"},  // bytes are copied as they are
  };
  for (const Case& c : cases) {
    // The row's text is put between the quotes of a string member, so it reaches the parser with
    // its escapes intact.
    std::unique_ptr<TJSONObject> root = LoadJSON(std::string("{\"v\":\"") + c.Text + "\"}");
    auto* value = dynamic_cast<TJSONstring*>(root->FindMember("v"));
    ASSERT_NE(nullptr, value) << c.Text;
    EXPECT_EQ(c.Bytes, value->Value) << c.Text;
  }
  std::unique_ptr<TJSONObject> root =
      LoadJSON("{\"n\":\"\xD0\x9F\\u0440\xF0\x9F\x98\x80\xFF\",\"esc\\n\":1}");
  // GetString converts to wide text, where the emoji is two 16-bit units again. The stray byte FF
  // is kept in Value, as the last row above shows for raw bytes, and turns into U+FFFD in this
  // conversion.
  EXPECT_EQ(L"\x041F\x0440\xD83D\xDE00\xFFFD", root->GetString("n", L"-"));
  EXPECT_EQ(1, root->GetInt64("esc\n", 0));  // names are unescaped too
}

TEST(JSON, AccessorsAnswerDefaultsForOtherKinds) {
  std::unique_ptr<TJSONObject> root = LoadJSON(
      "{\"big\":4294967301,\"neg\":-1,\"s\":\"text\",\"d\":1.0,\"o\":{\"x\":[5]},\"a\":[{}, 3]}");
  // The number is 2^32 + 5, so it needs 64 bits and its low half is 5.
  EXPECT_EQ(4294967301, root->GetInt64("big", 0));
  EXPECT_EQ(5, root->GetInteger("big", 0));  // the low 32 bits
  EXPECT_EQ(-1, root->GetInteger("neg", 0));
  EXPECT_EQ(7, root->GetInt64("d", 7));  // a double is not an integer
  EXPECT_EQ(7, root->GetInt64("s", 7));
  EXPECT_EQ(7, root->GetInt64("missing", 7));
  EXPECT_EQ(L"text", root->GetString("s", L"-"));
  EXPECT_EQ(L"-", root->GetString("big", L"-"));
  TJSONObject* a = root->GetObjectByName("a");
  ASSERT_NE(nullptr, a);
  EXPECT_NE(nullptr, a->GetObject(0));
  EXPECT_EQ(nullptr, a->GetObject(1));  // an integer
  EXPECT_EQ(nullptr, a->GetItem(2));
  EXPECT_EQ(nullptr, a->GetItem(-1));
  EXPECT_EQ(2, a->ElementCount());
  EXPECT_EQ("[i5]", Dump(root->GetObjectByName("o")->FindMember("x")));

  // This node takes one value, and a second Add throws instead of replacing the first. The message
  // is compared in full, so its spelling and case have to stay as they are.
  TJSONobjectMethod member("m");
  member.Add(std::make_unique<TJSONnull>());
  try {
    member.Add(std::make_unique<TJSONnull>());
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(L"TJSONobjectmethod.Add is called repeatedly", e.Message());
  }
  TJSONObject object;
  // Adding null leaves the list as it was, without an empty element.
  object.Add(nullptr);
  EXPECT_EQ(0, object.Count());
}

TEST(JSON, ChainsOfLookUpsOnMissingMembersAnswerTheDefault) {
  std::unique_ptr<TJSONObject> root =
      LoadJSON("{\"user\":{\"name\":\"Ann\",\"level\":7,\"items\":[{\"id\":3},5]},"
               "\"n\":null,\"s\":\"x\"}");
  // The reference is made from a plain pointer and root goes on owning the tree, so root is kept
  // for as long as the chains are used.
  const TJSONRef tree(root.get());
  EXPECT_EQ(L"Ann", tree.GetObjectByName("user").GetString("name", L"-"));
  EXPECT_EQ(3, tree.GetObjectByName("user").GetObjectByName("items").GetObject(0).GetInt64(
                   "id", -1));
  EXPECT_EQ(5, tree.GetObjectByName("user").GetObjectByName("items").GetItem(1).AsInt64(-1));
  EXPECT_EQ(L"x", tree.FindMember("s").AsString());
  EXPECT_EQ(3, tree.MemberCount());
  // Member 1 is n, whose value is the JSON null. That value exists, so the reference is true;
  // false means that the tree has nothing at that place.
  EXPECT_TRUE(static_cast<bool>(tree.MemberValue(1)));

  // Each row is a chain that runs off the tree somewhere; the end of the
  // chain answers its default.
  struct Row {
    const char* name;
    // Holds the reference left after the chain has run off the tree. MemberValue(3) can stand
    // among the rows because it gives an empty reference here, while the same call on a
    // TJSONObject throws.
    TJSONRef end;
  } rows[] = {
      {"missing member", tree.GetObjectByName("nobody").GetObjectByName("deeper")},
      {"member that is null", tree.GetObjectByName("n").GetObjectByName("x")},
      {"member that is a string", tree.GetObjectByName("s").GetObjectByName("x")},
      {"scalar element", tree.GetObjectByName("user").GetObjectByName("items").GetObject(1)},
      {"element past the end", tree.GetObjectByName("user").GetObjectByName("items").GetItem(9)},
      {"negative index", tree.GetObjectByName("user").GetObjectByName("items").GetItem(-1)},
      {"member index past the end", tree.MemberValue(3).GetObjectByName("x")},
      {"null tree", TJSONRef(nullptr).GetObjectByName("user")},
  };
  for (const Row& row : rows) {
    // An empty reference behaves like an object without content: counts are 0, further lookups
    // give empty references again, and the caller's default comes back where one is passed. The
    // defaults -7, -8 and -9 differ, so an answer from the wrong accessor would show.
    EXPECT_FALSE(static_cast<bool>(row.end)) << row.name;
    EXPECT_EQ(nullptr, row.end.Object()) << row.name;
    EXPECT_EQ(L"dflt", row.end.GetString("name", L"dflt")) << row.name;
    EXPECT_EQ(-7, row.end.GetInt64("id", -7)) << row.name;
    EXPECT_EQ(-8, row.end.GetInteger("id", -8)) << row.name;
    EXPECT_EQ(0, row.end.Count()) << row.name;
    EXPECT_EQ(0, row.end.MemberCount()) << row.name;
    EXPECT_FALSE(static_cast<bool>(row.end.GetItem(0))) << row.name;
    EXPECT_FALSE(static_cast<bool>(row.end.MemberValue(0))) << row.name;
    EXPECT_FALSE(static_cast<bool>(row.end.FindMember("id"))) << row.name;
    EXPECT_EQ(L"", row.end.AsString()) << row.name;
    EXPECT_EQ(-9, row.end.AsInt64(-9)) << row.name;
  }
  // A failed parse gives a tree (perhaps empty) that chains safely too.
  std::unique_ptr<TJSONObject> bad = LoadJSON("{\"user\":{\"name\":");
  // The text ends before the value of name, so there is nothing to convert and the default is the
  // answer.
  EXPECT_EQ(L"?", TJSONRef(bad.get()).GetObjectByName("user").GetString("name", L"?"));
}

TEST(JSON, LimitsNestingDepth) {
  // nested(3) is [[[]]]. The brackets balance at any depth, so the limit alone decides whether the
  // text is accepted.
  auto nested = [](int depth) {
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
  };
  // The limit is inclusive: JSONMaxDepth levels pass and one more is refused.
  EXPECT_TRUE(Parses(nested(JSONMaxDepth)));
  EXPECT_FALSE(Parses(nested(JSONMaxDepth + 1)));
  // Far beyond the limit the answer must still be a plain false; a reader that took a stack frame
  // for each bracket without a limit would run out of stack. The object text below is closed
  // properly, so its depth is what gets it refused.
  EXPECT_FALSE(Parses(std::string(1000000, '[')));
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(Parses(objects + "1" + std::string(100000, '}')));
}

TEST(JSON, LoadsFixturesAndStreams) {
  std::string chat = testsupport::ReadFileBytes(
      testsupport::SourcePath(L"tests\\common\\fixtures\\chat-sample.json"));
  // Stops here when the fixture could not be read, so that this does not look like a parse error
  // further on.
  ASSERT_FALSE(chat.empty());
  std::unique_ptr<TJSONObject> root = LoadJSON(chat);
  EXPECT_EQ(7, root->GetInteger("room", 0));
  TJSONObject* messages = root->GetObjectByName("messages");
  ASSERT_NE(nullptr, messages);
  ASSERT_EQ(3, messages->Count());
  EXPECT_EQ(L"\x0421\x0442\x0440\x0430\x043D\x043D\x0438\x043A",
            messages->GetObject(0)->GetString("from", L""));
  EXPECT_EQ(L"\x041F\x0440\x0438\x0432\x0435\x0442 \x0432\x0441\x0435\x043C! \x263A",
            messages->GetObject(0)->GetString("text", L""));
  EXPECT_EQ(L"Welcome \"traveller\"\n\tsee /help", messages->GetObject(1)->GetString("text", L""));
  EXPECT_EQ("d12.5", Dump(messages->GetObject(1)->FindMember("level")));
  EXPECT_EQ(L"\xD83D\xDE00 emoji", messages->GetObject(2)->GetString("text", L""));
  EXPECT_EQ("[s\"a\",s\"b\",[i1,i2,{{}}]]", Dump(messages->GetObject(2)->FindMember("tags")));

  std::string list = testsupport::ReadFileBytes(
      testsupport::SourcePath(L"tests\\common\\fixtures\\content-list.json"));
  TMemoryStream stream;
  // These seven bytes are not JSON, so the load succeeds only if it starts at the current position
  // and not at 0. It also consumes the rest of the stream, which is why the second load finds
  // nothing.
  stream.WriteBuffer("ignored", 7);
  stream.WriteBuffer(list.data(), static_cast<int32_t>(list.size()));
  stream.SetPosition(7);
  std::unique_ptr<TJSONObject> content = LoadJSONFromStream(stream);
  ASSERT_NE(nullptr, content);
  EXPECT_EQ(L"https://content.example.test/game/", content->GetString("main_url", L""));
  TJSONObject* files = content->GetObjectByName("files");
  ASSERT_NE(nullptr, files);
  EXPECT_EQ(1048576, files->GetObject(0)->GetInt64("size", 0));
  EXPECT_EQ(-1, files->GetObject(1)->GetInt64("size", 0));
  EXPECT_EQ(nullptr, LoadJSONFromStream(stream));  // nothing left
  // Null stands for no bytes left, while bytes that do not parse still give a root. A caller
  // cannot take a non-null result as proof of a good text.
  stream.SetPosition(stream.Size() - 3);
  ASSERT_NE(nullptr, LoadJSONFromStream(stream));  // bad text: an empty root
}

TEST(JSON, SurvivesDamagedInput) {
  std::vector<std::string> seeds;
  for (const wchar_t* name : {L"chat-sample.json", L"content-list.json"})
    seeds.push_back(testsupport::ReadFileBytes(
        testsupport::SourcePath(std::wstring(L"tests\\common\\fixtures\\") + name)));
  fuzzsupport::TMutator mutator(
      seeds,
      {"[", "]", "{", "}", ",", ":", "\"", "\\", "\\u", "\\ud83d", "\\ude00", "-", "+", ".",
       "e", "1e", "true", "false", "null", "99999999999999999999", "1e999", "\xEF\xBB\xBF",
       "[[[[[[[[", "{\"a\":", "\"\\u00"},
      1234);
  LoadJSON(seeds[0]);  // warm-up: one-time allocations of the run time
  int parsed = 0;
  int refused = 0;
  // Read once the seeds, the mutator and whatever the warm-up left behind exist, so these weigh
  // the same before and after. Input, loader and tree end with each round, so a lasting rise is
  // memory that was lost.
  const int64_t before = fuzzsupport::LiveBlocks.load();
  for (int i = 0; i < 4000; ++i) {
    std::string input = mutator.Next();
    TSimpleJsonLoader loader;
    if (ParseJSON(input, loader)) ++parsed;
    else ++refused;
    // Used without a null test because TSimpleJsonLoader has a root even after a refused parse.
    // AsString then runs the conversion to wide text over damaged bytes too.
    TJSONObject* root = loader.Root.get();
    for (int32_t m = 0; m < root->MemberCount(); ++m)
      if (auto* s = dynamic_cast<TJSONstring*>(root->MemberValue(m))) s->AsString();
  }
  const int64_t after = fuzzsupport::LiveBlocks.load();
  EXPECT_EQ(before, after) << "heap blocks left behind";
  // Both outcomes have to be frequent: if the mutator broke every input, the block count would
  // still balance but say little about complete trees.
  EXPECT_GT(parsed, 100);
  EXPECT_GT(refused, 1000);
}

namespace {

// An array of count objects, each with a number and a text long enough to
// live outside the string itself.
std::string ManyObjects(int count, const std::string& tag) {
  // For count 1 and tag t the text is [{"n":0,"s":"t value number 0"}]. The tag goes in unescaped,
  // so it must not contain quotes or backslashes.
  std::string text = "[";
  for (int i = 0; i < count; ++i)
    text += (i ? "," : "") + std::string("{\"n\":") + std::to_string(i) + ",\"s\":\"" + tag +
            " value number " + std::to_string(i) + "\"}";
  return text + "]";
}

// Empty when the tree is the one ManyObjects made, else what differs.
std::string CheckMany(const TJSONObject* root, int count, const std::string& tag) {
  // Reports by text instead of asserting, so the worker thread can call it too and leave the
  // verdict to the main thread. The count comes first; after it, each index in the loop should
  // have an element.
  if (!root || root->Count() != count) return "count";
  for (int i = 0; i < count; ++i) {
    TJSONObject* item = root->GetObject(i);
    if (!item || item->GetInt64("n", -1) != i) return "n of " + std::to_string(i);
    auto* s = dynamic_cast<TJSONstring*>(item->FindMember("s"));
    if (!s || s->Value != tag + " value number " + std::to_string(i))
      return "s of " + std::to_string(i);
  }
  return "";
}

// Loads another document from inside a running parse.
class TNestingLoader : public TSimpleJsonLoader {
 public:
  void String(TObject* container, const std::string& value) override {
    // The first string of the outer document starts a complete inner parse, so two parses are
    // under way on one thread. Inner is set from then on, which keeps later strings from loading
    // again. The base class still gets the value, or the outer tree would lack it.
    if (!Inner) Inner = LoadJSON(ManyObjects(50, "inner"));
    TSimpleJsonLoader::String(container, value);
  }
  std::unique_ptr<TJSONObject> Inner;
};

}  // namespace

// The values of a parse share larger blocks, kept for later parses once
// freed; a tree is still an ordinary owner of its values: freed on any
// thread, in any order with other trees, mixed with values made outside a
// parse, while other threads parse.
TEST(JSON, TreesOutliveTheirParse) {
  const std::string a = ManyObjects(3000, "first"), b = ManyObjects(700, "second");
  std::unique_ptr<TJSONObject> first = LoadJSON(a);
  std::unique_ptr<TJSONObject> second = LoadJSON(b);
  // The two additions become elements 3000 and 3001, behind the parsed 0 to 2999, so freeing first
  // has to release both sorts of value from one list.
  first->Add(std::make_unique<TJSONInteger>(7));  // made outside a parse
  first->Add(std::make_unique<TJSONstring>(std::string(5000, 'x')));
  EXPECT_EQ(first->Count(), 3002);
  EXPECT_EQ(Dump(first->GetItem(3000)), "i7");
  first.reset();
  EXPECT_EQ(CheckMany(second.get(), 700, "second"), "") << "a tree freed before it";

  // Two threads parse at once; each frees the other's trees.
  std::vector<std::unique_ptr<TJSONObject>> fromMain, fromWorker;
  // Needs no lock: the worker alone uses it while it runs, and the main thread reads it after
  // join.
  std::string workerError;
  std::thread worker([&] {
    for (int i = 0; i < 20 && workerError.empty(); ++i) {
      fromWorker.push_back(LoadJSON(b));
      workerError = CheckMany(fromWorker.back().get(), 700, "second");
    }
  });
  for (int i = 0; i < 20; ++i) {
    fromMain.push_back(LoadJSON(a));
    ASSERT_EQ(CheckMany(fromMain.back().get(), 3000, "first"), "") << i;
  }
  worker.join();
  EXPECT_EQ(workerError, "");
  // Frees the main thread's trees while the main thread frees the worker's, so each tree goes on a
  // thread that did not parse it.
  std::thread freer([&] { fromMain.clear(); });
  fromWorker.clear();
  freer.join();
  // The memory of the freed trees serves the next parses; the tree still
  // alive keeps its own.
  for (int i = 0; i < 3; ++i) {
    // Rounds 0 and 2 load the large text and round 1 the small one. The old tree is checked again
    // each time, since handing out memory it still uses would overwrite its values.
    std::unique_ptr<TJSONObject> again = LoadJSON(i % 2 ? b : a);
    ASSERT_EQ(CheckMany(again.get(), i % 2 ? 700 : 3000, i % 2 ? "second" : "first"), "") << i;
    ASSERT_EQ(CheckMany(second.get(), 700, "second"), "") << i;
  }

  // A document loaded from inside a parse, freed after and before the outer.
  for (bool innerFirst : {false, true}) {
    // On the heap so that it can be destroyed before the trees are examined; once moved out, they
    // must not depend on their loader.
    auto loader = std::make_unique<TNestingLoader>();
    ASSERT_TRUE(ParseJSON(b, *loader));
    std::unique_ptr<TJSONObject> inner = std::move(loader->Inner);
    std::unique_ptr<TJSONObject> outer = std::move(loader->Root);
    loader.reset();
    // In either order the remaining tree is checked after the other has gone, which would reveal
    // values of one kept in memory released with the other.
    if (innerFirst) inner.reset();
    EXPECT_EQ(CheckMany(outer.get(), 700, "second"), "");
    if (!innerFirst) {
      outer.reset();
      EXPECT_EQ(CheckMany(inner.get(), 50, "inner"), "");
    }
  }
  EXPECT_EQ(CheckMany(second.get(), 700, "second"), "");
}
