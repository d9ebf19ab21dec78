/*
 * Checks the Unicode and raw-byte string lists through their public calls: sorted insertion, index
 * errors, sorting, splitting and joining text, stream loading, freeing of attached objects, and
 * the array and multi-string helpers. Each test builds its own lists, so nothing carries over
 * between tests, but within a test the expected indexes depend on the calls before them. Items
 * copies a list out for comparison as a whole, ErrorText turns a thrown list error into its
 * message, and Tag and TCountedObject supply the attached objects.
 */
#include "common/StringLists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/Streams.h"

namespace {

// Copies the items out in index order, so that one EXPECT_EQ covers count, order and content
// together.
std::vector<std::wstring> Items(const TUnicodeStringList& list) {
  std::vector<std::wstring> result;
  for (int32_t i = 0; i < list.Count(); ++i) result.push_back(list.Get(i));
  return result;
}

std::vector<std::string> Items(const TRawByteStringList& list) {
  std::vector<std::string> result;
  for (int32_t i = 0; i < list.Count(); ++i) result.push_back(list.Get(i));
  return result;
}

// Runs f and gives the message of the EStringListError it throws. If nothing is thrown the
// placeholder text comes back, so a missing error shows up as a text mismatch; exceptions of other
// types pass through to GoogleTest.
template <class F>
std::wstring ErrorText(F&& f) {
  try {
    f();
  } catch (const EStringListError& e) {
    return e.Message();
  }
  return L"(no EStringListError)";
}

// Counts its own destruction in an int of the test, which must outlive the object.
class TCountedObject : public TObject {
 public:
  explicit TCountedObject(int* deaths) : FDeaths(deaths) {}
  ~TCountedObject() override { ++*FDeaths; }

 private:
  int* FDeaths;
};

// Makes a recognisable pointer from a small number without allocating. It points at no object, so
// it may only be compared or cast back, and a list holding tags must not be freed together with
// its objects.
TObject* Tag(intptr_t n) { return reinterpret_cast<TObject*>(n); }

}  // namespace

TEST(StringLists, SortedListsApplyTheDuplicatesPolicy) {
  TUnicodeStringList list;
  list.SetSorted(true);
  // m goes in at 0, c before it at 0 and x behind both at 2; the indexes further down rest on this
  // order c, m, x.
  EXPECT_EQ(0, list.Add(L"m"));
  EXPECT_EQ(0, list.Add(L"c"));
  EXPECT_EQ(2, list.Add(L"x"));
  EXPECT_EQ(1, list.AddObject(L"m", Tag(7)));  // dupIgnore: the old index
  EXPECT_EQ(3, list.Count());
  // The refused duplicate took its tag 7 with it: the kept item still has no object.
  EXPECT_EQ(nullptr, list.GetObject(1));

  list.SetDuplicates(dupAccept);
  EXPECT_EQ(1, list.AddObject(L"m", Tag(1)));  // before the equal item
  EXPECT_EQ(1, list.AddObject(L"m", Tag(2)));
  // The later duplicate went in front of the earlier one, so the tags read 2, 1 and the first m,
  // without an object, is now at 3.
  EXPECT_EQ(Tag(2), list.GetObject(1));
  EXPECT_EQ(Tag(1), list.GetObject(2));
  int32_t index = -5;
  EXPECT_TRUE(list.Find(L"m", index));
  EXPECT_EQ(1, index);  // the first of the equal items

  list.SetDuplicates(dupError);
  // The refused add must leave c, m, m, m, x untouched, hence the count of 5 that follows.
  EXPECT_EQ(L"String list does not allow duplicates", ErrorText([&] { list.Add(L"c"); }));
  EXPECT_EQ(5, list.Count());
  EXPECT_EQ(L"Operation not allowed on sorted list",
            ErrorText([&] { list.InsertObject(0, L"a", nullptr); }));
  EXPECT_EQ(L"Operation not allowed on sorted list", ErrorText([&] { list.Put(0, L"a"); }));
  // d belongs between c at 0 and the first m at 1. Find reports that place although it returns
  // false, whereas IndexOf answers -1.
  EXPECT_FALSE(list.Find(L"d", index));
  EXPECT_EQ(1, index);  // insertion point
  EXPECT_EQ(-1, list.IndexOf(L"d"));
  EXPECT_EQ(4, list.IndexOf(L"x"));
}

TEST(StringLists, IndexErrorsAndCapacity) {
  TUnicodeStringList list;
  list.InsertObject(0, L"a", nullptr);
  list.InsertObject(1, L"c", nullptr);  // index == count appends
  list.InsertObject(1, L"b", Tag(3));
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"b", L"c"}), Items(list));
  // With three items index 3 would still append, so 4 is the first one an insert refuses, while
  // GetObject, Delete and Put already refuse 3.
  EXPECT_EQ(L"List index out of bounds (4)",
            ErrorText([&] { list.InsertObject(4, L"z", nullptr); }));
  EXPECT_EQ(L"List index out of bounds (-1)", ErrorText([&] { list.Get(-1); }));
  EXPECT_EQ(L"List index out of bounds (3)", ErrorText([&] { list.GetObject(3); }));
  EXPECT_EQ(L"List index out of bounds (3)", ErrorText([&] { list.Delete(3); }));
  EXPECT_EQ(L"List index out of bounds (3)", ErrorText([&] { list.Put(3, L"z"); }));
  // A capacity below the three items held is an error, so lowering it cannot cut items off.
  EXPECT_EQ(L"List capacity out of bounds (2)", ErrorText([&] { list.ChangeCapacity(2); }));
  EXPECT_EQ(L"List capacity out of bounds (-1)", ErrorText([&] { list.ChangeCapacity(-1); }));
  EXPECT_EQ(3, list.Count());
  EXPECT_EQ(4, list.Capacity());

  list.Put(1, L"B");
  EXPECT_EQ(Tag(3), list.GetObject(1));  // Put keeps the object
  list.Delete(0);
  EXPECT_EQ((std::vector<std::wstring>{L"B", L"c"}), Items(list));
  EXPECT_EQ(Tag(3), list.ObjectOf(L"B"));
  // The comparison is case-sensitive: the item was renamed to B, so b no longer finds it and the
  // answer is null.
  EXPECT_EQ(nullptr, list.ObjectOf(L"b"));
  int32_t index = 0;
  EXPECT_FALSE(list.FindIndex(L"zz", index));
  EXPECT_EQ(-1, index);

  list.Clear();
  // Clearing a list that has items also gives up its capacity, unlike the clear of an empty list
  // below.
  EXPECT_EQ(0, list.Capacity());
  list.ChangeCapacity(10);
  list.Clear();  // an empty list keeps its capacity
  EXPECT_EQ(10, list.Capacity());

  TUnicodeStringList empty;
  empty.SetSorted(true);
  // index still holds -1 from FindIndex, so the 0 has to come from this call: in an empty list the
  // insertion point is the start.
  EXPECT_FALSE(empty.Find(L"a", index));
  EXPECT_EQ(0, index);
}

TEST(StringLists, SortOrdersAndSortedFlag) {
  TUnicodeStringList list;
  std::vector<std::wstring> words;
  // The fixed seed gives the same words on each run, so a failure can be repeated.
  std::mt19937 random(42);
  for (int i = 0; i < 2000; ++i) {
    std::wstring w;
    // n starts at 0 to 5, which makes one to six letters from a to d; with words this short, equal
    // ones are to be expected among 2000.
    for (int n = random() % 6; n >= 0; --n) w += static_cast<wchar_t>(L'a' + random() % 4);
    if (i % 100 == 0) w += static_cast<wchar_t>(0xE000);  // above any ASCII unit
    words.push_back(w);
    // Tags start at 1 because 0 would be a null object, so tag n belongs to words[n - 1].
    list.AddObject(w, Tag(i + 1));
  }
  // Setting the flag on a filled list has to sort the items already in it.
  list.SetSorted(true);
  std::vector<std::wstring> expected = words;
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected, Items(list));
  for (int32_t i = 0; i < list.Count(); ++i) {  // objects travel with their strings
    intptr_t tag = reinterpret_cast<intptr_t>(list.GetObject(i));
    // Equal words may change places among themselves, so only the text behind a tag is checked,
    // not which tag stands where.
    EXPECT_EQ(words[tag - 1], list.Get(i)) << i;
  }
  list.SetSorted(false);
  // zzz is out of order at the front, which only an unsorted list allows; a new sort by the next
  // call would move it away from index 0.
  list.InsertObject(0, L"zzz", nullptr);
  list.SetSorted(false);  // unchanged flag: no effect
  EXPECT_EQ(L"zzz", list.Get(0));

  TUnicodeStringList ordinal;
  TUnicodeStringListCaseInsensitive caseless;
  for (const wchar_t* s : {L"b", L"B", L"a", L"A"}) {
    ordinal.Add(s);
    caseless.Add(s);
  }
  ordinal.Sort();
  caseless.Sort();
  // By character code the order is A, B, a, b. Without case A equals a, so the order inside a pair
  // is open, and the caseless checks below compare through CompareItemTexts instead of by exact
  // text.
  EXPECT_EQ(L"A", ordinal.Get(0));
  EXPECT_EQ(L"b", ordinal.Get(3));
  EXPECT_EQ(0, caseless.CompareItemTexts(caseless.Get(0), L"A"));
  EXPECT_EQ(0, caseless.CompareItemTexts(caseless.Get(3), L"b"));
  // B is 0x42 and a is 0x61, so B comes first by code; without case it counts as b and comes after
  // a.
  EXPECT_LT(ordinal.CompareItemTexts(L"B", L"a"), 0);
  EXPECT_GT(caseless.CompareItemTexts(L"B", L"a"), 0);
}

TEST(StringLists, SplitsAndJoinsText) {
  struct Row {
    const wchar_t* name;
    // A std::wstring and not a pointer, because the NUL row needs its length of 3: built from the
    // bare literal, the text would end before the NUL and test nothing.
    std::wstring text;
    // A break at the very end adds an empty last item only when this is set. A text of just CRLF
    // still gives one empty item without it.
    bool keep;
    std::vector<std::wstring> items;
  } rows[] = {
      {L"empty", L"", false, {}},
      {L"word", L"w", false, {L"w"}},
      {L"word CRLF", L"w\r\n", false, {L"w"}},
      {L"word CRLF kept", L"w\r\n", true, {L"w", L""}},
      {L"word LF kept", L"w\n", true, {L"w", L""}},
      {L"blank line", L"a\r\n\r\nb", false, {L"a", L"", L"b"}},
      {L"LF CR is two breaks", L"a\n\rb", false, {L"a", L"", L"b"}},
      {L"VT FF", L"a\vb\fc", false, {L"a", L"b", L"c"}},
      {L"U+2028 U+2029", L"a\u2028b\u2029c", false, {L"a", L"b", L"c"}},
      {L"NUL ends the text", std::wstring(L"a\0b", 3), false, {L"a"}},
      {L"only CRLF", L"\r\n", false, {L""}},
  };
  for (const Row& row : rows) {
    TUnicodeStringList list;
    // The old item must be gone afterwards, also for the empty text, which leaves no items.
    list.Add(L"old");
    list.SetKeepTrailingEmptyLine(row.keep);
    list.SetText(row.text);
    EXPECT_EQ(row.items, Items(list)) << row.name;
  }
  TUnicodeStringList list;
  list.SetTextSplit(L"a;b\nc", L';');
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"b", L"c"}), Items(list));
  // GetText joins with CRLF whatever had split the items, and puts nothing after the last one.
  EXPECT_EQ(L"a\r\nb\r\nc", list.GetText());
  EXPECT_EQ(L"a, b, c", list.GetTextWithDelimiter(L", "));
  list.Clear();
  EXPECT_EQ(L"", list.GetText());

  TUnicodeStringList sorted;  // SetText adds through the sort order
  sorted.SetSorted(true);
  // The second b is dropped, as dupIgnore is the policy a new list starts with.
  sorted.SetText(L"b\na\nb");
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"b"}), Items(sorted));
}

TEST(StringLists, LoadsTextFromStreams) {
  // Loads the bytes from offset skip on into a list that already has an item, so each result also
  // shows that loading replaces the contents.
  auto load = [](const std::string& bytes, TTextEncodingKind kind, int skip = 0) {
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.SetPosition(skip);
    TUnicodeStringList list;
    list.Add(L"old");
    list.LoadFromStream(stream, kind);
    return Items(list);
  };
  using V = std::vector<std::wstring>;
  // The byte order mark wins over the encoding passed in and does not become part of the first
  // item. The literal is in two pieces because the a would otherwise be read as another hex digit
  // of \xA9.
  EXPECT_EQ((V{L"\u00e9a", L"b"}), load("\xEF\xBB\xBF\xC3\xA9" "a\r\nb", tekUTF16LE));
  // Eleven bytes: the mark, four two-byte units for h, i, LF and x, and a single ! that makes no
  // whole unit and is dropped. The length is given because of the zero bytes.
  EXPECT_EQ((V{L"hi", L"x"}), load(std::string("\xFF\xFEh\0i\0\n\0x\0!", 11), tekUTF8));
  EXPECT_EQ((V{L"\u00e9"}), load("\xC3\xA9", tekUTF8));
  // Two bytes are too few for a mark: read in the given encoding.
  EXPECT_EQ((V{L"\ufeff"}), load("\xFF\xFE", tekUTF16LE));
  EXPECT_EQ((V{L"abc"}), load("abc", tekDefault));
  EXPECT_EQ((V{L"c"}), load("ab\nc", tekAnsi, 3));  // from the position on
  EXPECT_EQ(V{}, load("abc", tekUTF8, 3));           // at the end: emptied
  try {
    // The bytes have no mark, so the kind decides, and 7 is not a supported one.
    load("abc", static_cast<TTextEncodingKind>(7));
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(L"Unsupported string format (7)", e.Message());
  }
}

TEST(StringLists, RawByteList) {
  TRawByteStringList list;
  list.SetSorted(true);
  for (const char* s : {"b", "\x80", "a", "ab", ""}) list.Add(s);
  // Bytes compare as unsigned: 0x80 comes after b, while as a signed char it would be negative and
  // come before a.
  EXPECT_EQ((std::vector<std::string>{"", "a", "ab", "b", "\x80"}), Items(list));

  TRawByteStringList lines;
  lines.SetTextSplit("a\vb\r\nc;d", ';');  // VT is no break for bytes
  EXPECT_EQ((std::vector<std::string>{"a\vb", "c", "d"}), Items(lines));
  TMemoryStream out;
  lines.SaveToMemoryStream(out);
  EXPECT_EQ("a\vb\r\nc\r\nd", StreamToRawByteString(&out));

  TRawByteStringList loaded;
  // Back to the start after the writing and reading above, so that loading begins at the first
  // byte.
  out.SetPosition(0);
  loaded.LoadFromStream(out);
  EXPECT_EQ((std::vector<std::string>{"a\vb", "c", "d"}), Items(loaded));

  TRawByteStringList empty;
  TMemoryStream none;
  empty.SaveToMemoryStream(none);
  EXPECT_EQ(0, none.Size());
}

TEST(StringLists, FreeingObjects) {
  int deaths = 0;
  auto* list = new TUnicodeStringList;
  list->AddObject(L"a", new TCountedObject(&deaths));
  list->AddObject(L"b", nullptr);
  list->AddObject(L"c", new TCountedObject(&deaths));
  // Frees the attached objects with the list, passes over the null one of b, and sets the caller's
  // pointer to null, which is what makes the second call below harmless.
  FreeUnicodeStringList(list);
  EXPECT_EQ(nullptr, list);
  EXPECT_EQ(2, deaths);
  FreeUnicodeStringList(list);  // none: nothing happens

  TRawByteStringList raw;
  raw.AddObject("x", new TCountedObject(&deaths));
  raw.Clear();  // Clear never frees objects
  EXPECT_EQ(2, deaths);
}

TEST(StringLists, ArrayHelpers) {
  TUnicodeStringDynArray array;
  AppendUnicodeString(array, L"a");
  AddUnicodeString(array, L"b");
  EXPECT_EQ(1, UnicodeStringArrayIndexOf(array, L"b"));
  EXPECT_FALSE(UnicodeStringArrayContains(array, L"B"));
  TRawByteStringDynArray raw;
  AppendRawByteString(raw, "x");
  AddRawByteString(raw, "y");
  EXPECT_EQ((TRawByteStringDynArray{"x", "y"}), raw);

  TUnicodeStringList list;
  // Two NULs in a row end the multi-string, so the part after them is not read. A null pointer, as
  // in the next call, adds nothing.
  AddMultiSzToList(list, L"one\0two\0\0ignored\0");
  AddMultiSzToList(list, nullptr);
  EXPECT_EQ((std::vector<std::wstring>{L"one", L"two"}), Items(list));
}
