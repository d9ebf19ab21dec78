// The stand-in's values through the engine's C interface, as the program
// calls them: every type through dictionaries, lists and the generic value,
// nested containers changed through references, the engine's ownership
// rules (data taken over or copied, references that go with their entry),
// deep copies and comparisons, keys and indexes, binary reads, and the
// "nothing" answers of an invalid object.
#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "client/browser/CEFAPI.h"
#include "tests/browser/CefTestSupport.h"

namespace {

// No test reads this pointer. Its initialization is what registers the environment, so that the
// engine functions are bound before the first test calls one.
[[maybe_unused]] auto* const Bound = ::testing::AddGlobalTestEnvironment(new ceftest::TBoundStandIn);

// One reference to an engine object, released at the end of the scope.
template <class T>
class TRef {
 public:
  // Takes over the reference the caller already holds, without adding one. That fits the engine's
  // create, copy and get functions, which hand their caller a reference to release. Null is
  // accepted, for getters that find nothing.
  explicit TRef(T* p = nullptr) : FP(p) {}
  // A copy would release the same reference twice. Deleting the copy also rules out a move, so a
  // function can return a TRef only as a freshly built temporary, as NestedSample does.
  TRef(const TRef&) = delete;
  TRef& operator=(const TRef&) = delete;
  ~TRef() { Reset(); }
  void Reset(T* p = nullptr) {
    // The old reference goes before the new pointer is stored, so p must come with a reference of
    // its own. Reset() without an argument leaves null behind, and the destructor then has nothing
    // to release.
    if (FP) FP->base.release(&FP->base);
    FP = p;
  }
  T* operator->() const { return FP; }
  T* get() const { return FP; }
  explicit operator bool() const { return FP != nullptr; }
  // Another reference, for a call that takes one over.
  T* Give() const {
    // The engine takes over one reference for each object passed as an argument, so an extra one
    // is added for it and this TRef keeps its own. The object a method is called on is not taken
    // over, which is why the first argument is plain get(). The pointer must not be null here.
    FP->base.add_ref(&FP->base);
    return FP;
  }
  // The engine holds none of the references it was handed.
  bool Alone() const { return FP->base.has_one_ref(&FP->base) != 0; }

 private:
  T* FP;
};
using TDict = TRef<cef_dictionary_value_t>;
using TList = TRef<cef_list_value_t>;
using TBinary = TRef<cef_binary_value_t>;
using TValue = TRef<cef_value_t>;

// A borrowed engine string over a literal, for the length of one call.
class K {
 public:
  // The null dtor says that nobody has to free the characters. The const_cast is there because the
  // struct's pointer isn't const; the engine gets the string as const.
  explicit K(const wchar_t* text) : FS{const_cast<char16*>(text), std::wcslen(text), nullptr} {}
  // Lets K(L"n") stand directly where a call wants a string pointer. The temporary lives until the
  // end of the full expression, so the pointer stays good throughout the call.
  operator const cef_string_t*() const { return &FS; }

 private:
  cef_string_t FS;
};

std::wstring Taken(cef_string_userfree_t s) {
  // The characters are copied before the string is freed. A null result and an empty string both
  // come out as empty text, so a test that must tell them apart compares the pointer itself.
  const std::wstring text = s && s->str ? std::wstring(s->str, s->length) : L"";
  if (s) cef_string_userfree_utf16_free(s);
  return text;
}

std::wstring DoubleText(double d) {
  wchar_t text[32];
  // The d after %g is a literal letter: 2.5 gives "2.5d" and 7.0 gives "7d". That keeps a double
  // apart from an int, which is written as "7".
  std::swprintf(text, 32, L"%gd", d);
  return text;
}

// Values written out: null, true, 5, 2.5d, "text", <00 ff>, [..], {key: ..}
// (keys in the dictionary's order); "invalid" for an invalid object.
std::wstring Text(cef_binary_value_t* b) {
  if (!b->is_valid(b)) return L"invalid";
  std::vector<unsigned char> bytes(b->get_size(b));
  // The vector shrinks to the count get_data reports, so a short read shows up as missing bytes in
  // the text instead of as zeros.
  if (!bytes.empty()) bytes.resize(b->get_data(b, bytes.data(), bytes.size(), 0));
  std::wstring text = L"<";
  for (unsigned char c : bytes) {
    wchar_t hex[4];
    std::swprintf(hex, 4, L"%02x", c);
    // At the first byte the text is just "<", of length 1, so no space is added; each later byte
    // gets one in front. The bytes 00 and ff give "<00 ff>".
    text += (text.size() > 1 ? L" " : L"") + std::wstring(hex);
  }
  return text + L">";
}
// Declared early because the writers call each other: a list or dictionary writes its entries
// through this one, which goes back to them for nested containers.
std::wstring Text(cef_value_t* v);
std::wstring Text(cef_list_value_t* l) {
  if (!l->is_valid(l)) return L"invalid";
  std::wstring text = L"[";
  // Each get_value hands out a reference, and the temporary TValue holds it until the entry's text
  // is finished, however deep the entry goes.
  for (size_t i = 0; i < l->get_size(l); ++i)
    text += (i ? L", " : L"") + Text(TValue(l->get_value(l, i)).get());
  return text + L"]";
}
std::wstring Text(cef_dictionary_value_t* d) {
  if (!d->is_valid(d)) return L"invalid";
  // get_keys fills a list that the caller allocates and frees, and its order decides the order in
  // the text. Expected strings in the tests therefore list keys sorted, not as they were set.
  cef_string_list_t keys = cef_string_list_alloc();
  EXPECT_TRUE(d->get_keys(d, keys));
  std::wstring text = L"{";
  for (size_t i = 0; i < cef_string_list_size(keys); ++i) {
    cef_string_t key = {};
    cef_string_list_value(keys, i, &key);
    text += (i ? L", " : L"") + std::wstring(key.str, key.length) + L": " +
            Text(TValue(d->get_value(d, &key)).get());
    // cef_string_list_value stored a copy of the key in this round's struct, so it is cleared in
    // every round.
    cef_string_utf16_clear(&key);
  }
  cef_string_list_free(keys);
  return text + L"}";
}
std::wstring Text(cef_value_t* v) {
  // Null is what get_value answers for a missing entry; "none" keeps that apart from a stored
  // null, which reads "null".
  if (!v) return L"none";
  switch (v->get_type(v)) {
    case VTYPE_NULL: return L"null";
    case VTYPE_BOOL: return v->get_bool(v) ? L"true" : L"false";
    case VTYPE_INT: return std::to_wstring(v->get_int(v));
    case VTYPE_DOUBLE: return DoubleText(v->get_double(v));
    case VTYPE_STRING: return L"\"" + Taken(v->get_string(v)) + L"\"";
    // For binary values, dictionaries and lists the getter returns a new reference, and the
    // temporary releases it after the nested text is built.
    case VTYPE_BINARY: return Text(TBinary(v->get_binary(v)).get());
    case VTYPE_DICTIONARY: return Text(TDict(v->get_dictionary(v)).get());
    case VTYPE_LIST: return Text(TList(v->get_list(v)).get());
    default: return L"invalid";
  }
}

// One value of each type. The typed setters and getters of dictionaries,
// lists and the generic value have the same names; at is a key, an index
// or nothing (the generic value).
struct TTyped {
  const char* Name;
  cef_value_type_t Type;
  // Also carries the bool as 0 or 1, and the number stored inside the sample dictionary or list.
  int Int;
  double Double;
  // Also the text stored inside the sample dictionary or list, next to Int.
  const wchar_t* String;
  std::vector<unsigned char> Bytes;
  std::wstring Expected;  // as Text writes it
};

// The pack at expands between the object and the value, where the engine's setters expect the key
// or index. For the generic value it is empty, so the same line becomes set_int(c, v.Int).
template <class C, class... At>
int Put(C* c, const TTyped& v, At... at) {
  switch (v.Type) {
    case VTYPE_NULL: return c->set_null(c, at...);
    case VTYPE_BOOL: return c->set_bool(c, at..., v.Int);
    case VTYPE_INT: return c->set_int(c, at..., v.Int);
    case VTYPE_DOUBLE: return c->set_double(c, at..., v.Double);
    case VTYPE_STRING: return c->set_string(c, at..., K(v.String));
    // The new object's only reference goes straight to the setter, which takes it over, so nothing
    // is released here. The dictionary and list below are handed over in the same way.
    case VTYPE_BINARY: return c->set_binary(c, at..., cef_binary_value_create(v.Bytes.data(), v.Bytes.size()));
    case VTYPE_DICTIONARY: {
      cef_dictionary_value_t* d = cef_dictionary_value_create();
      // Filled before it is handed over: a dictionary or list that takes it leaves this object
      // invalid, and later writes would be refused. Its reference is gone after the call as well.
      d->set_int(d, K(L"n"), v.Int);
      d->set_string(d, K(L"s"), K(v.String));
      return c->set_dictionary(c, at..., d);
    }
    case VTYPE_LIST: {
      cef_list_value_t* l = cef_list_value_create();
      l->set_int(l, 0, v.Int);
      // Index 1 is just past the single entry, so this appends.
      l->set_string(l, 1, K(v.String));
      return c->set_list(c, at..., l);
    }
    default: return 0;
  }
}
// The entry read through the getter of its type.
template <class C, class... At>
std::wstring ReadTyped(C* c, cef_value_type_t type, At... at) {
  switch (type) {
    // There is no getter for null, so the type passed in decides the answer. The separate get_type
    // checks in the test are what prove that a null was stored.
    case VTYPE_NULL: return L"null";
    case VTYPE_BOOL: return c->get_bool(c, at...) ? L"true" : L"false";
    case VTYPE_INT: return std::to_wstring(c->get_int(c, at...));
    case VTYPE_DOUBLE: return DoubleText(c->get_double(c, at...));
    case VTYPE_STRING: return L"\"" + Taken(c->get_string(c, at...)) + L"\"";
    case VTYPE_BINARY: return Text(TBinary(c->get_binary(c, at...)).get());
    case VTYPE_DICTIONARY: return Text(TDict(c->get_dictionary(c, at...)).get());
    case VTYPE_LIST: return Text(TList(c->get_list(c, at...)).get());
    default: return L"invalid";
  }
}

TEST(LibCefValues, EveryTypeRoundTripsThroughDictionaryListAndGenericValue) {
  const TTyped values[] = {
      {"null", VTYPE_NULL, 0, 0, L"", {}, L"null"},
      {"true", VTYPE_BOOL, 1, 0, L"", {}, L"true"},
      {"false", VTYPE_BOOL, 0, 0, L"", {}, L"false"},
      {"int", VTYPE_INT, -7, 0, L"", {}, L"-7"},
      {"double", VTYPE_DOUBLE, 0, 2.5, L"", {}, L"2.5d"},
      {"string", VTYPE_STRING, 0, 0, L"Gr\u00FC\u00DFe", {}, L"\"Gr\u00FC\u00DFe\""},
      {"empty string", VTYPE_STRING, 0, 0, L"", {}, L"\"\""},
      {"binary", VTYPE_BINARY, 0, 0, L"", {0x00, 0x01, 0xFF}, L"<00 01 ff>"},
      {"dictionary", VTYPE_DICTIONARY, 5, 0, L"x", {}, L"{n: 5, s: \"x\"}"},
      {"list", VTYPE_LIST, 5, 0, L"x", {}, L"[5, \"x\"]"},
  };
  // Every row gets new containers, so the size checks can expect exactly one entry.
  for (const TTyped& v : values) {
    SCOPED_TRACE(v.Name);
    TDict dict(cef_dictionary_value_create());
    ASSERT_TRUE(dict);
    ASSERT_EQ(1, Put(dict.get(), v, K(L"key")));
    EXPECT_EQ(v.Type, dict->get_type(dict.get(), K(L"key")));
    EXPECT_EQ(v.Expected, ReadTyped(dict.get(), v.Type, K(L"key")));
    // The same entry is read a second way, as a generic value. This must agree with the typed
    // getter above.
    EXPECT_EQ(v.Expected, Text(TValue(dict->get_value(dict.get(), K(L"key"))).get()));
    EXPECT_EQ(1u, dict->get_size(dict.get()));

    TList list(cef_list_value_create());
    ASSERT_TRUE(list);
    // The index is written as size_t{0} so that the pack gets the type the list functions take. A
    // plain 0 would be deduced as int.
    ASSERT_EQ(1, Put(list.get(), v, size_t{0}));
    EXPECT_EQ(v.Type, list->get_type(list.get(), 0));
    EXPECT_EQ(v.Expected, ReadTyped(list.get(), v.Type, size_t{0}));
    EXPECT_EQ(v.Expected, Text(TValue(list->get_value(list.get(), 0)).get()));
    EXPECT_EQ(1u, list->get_size(list.get()));

    TValue value(cef_value_create());
    // No key or index follows, so the pack is empty and the setters get just the object and the
    // value.
    ASSERT_EQ(1, Put(value.get(), v));
    EXPECT_EQ(v.Type, value->get_type(value.get()));
    EXPECT_EQ(v.Expected, ReadTyped(value.get(), v.Type));
    // A generic value has no entry to fetch, so the second reading goes through its copy instead.
    EXPECT_EQ(v.Expected, Text(TValue(value->copy(value.get())).get()));
    EXPECT_TRUE(value->is_valid(value.get()));
  }
}

// root {items: ["first", {id: 7, tags: [true]}], title: "t"}.
TDict NestedSample() {
  // All four containers start empty and are filled from the inside out. Once a container is set
  // into another, its own object becomes invalid, so "tags" must be complete before "entry" takes
  // it, and so on up to the root.
  TDict root(cef_dictionary_value_create());
  TList items(cef_list_value_create());
  TDict entry(cef_dictionary_value_create());
  TList tags(cef_list_value_create());
  tags->set_bool(tags.get(), 0, 1);
  entry->set_int(entry.get(), K(L"id"), 7);
  entry->set_list(entry.get(), K(L"tags"), tags.Give());
  items->set_string(items.get(), 0, K(L"first"));
  items->set_dictionary(items.get(), 1, entry.Give());
  root->set_string(root.get(), K(L"title"), K(L"t"));
  root->set_list(root.get(), K(L"items"), items.Give());
  // root can be neither copied nor moved, so a new TRef is built from an added reference. The
  // count goes from 1 to 2 and back to 1 when the local one ends, leaving the caller as the sole
  // holder.
  return TDict(root.Give());
}

TEST(LibCefValues, NestedContainersAreChangedThroughTheirReferences) {
  TDict root = NestedSample();
  EXPECT_EQ(L"{items: [\"first\", {id: 7, tags: [true]}], title: \"t\"}", Text(root.get()));
  EXPECT_FALSE(root->is_owned(root.get()));

  // Each getter returns an object that refers to data inside the root, not a copy of it. The three
  // references are fetched one level at a time, because a nested entry can be reached only through
  // its direct container.
  TList items(root->get_list(root.get(), K(L"items")));
  ASSERT_TRUE(items);
  TDict entry(items->get_dictionary(items.get(), 1));
  ASSERT_TRUE(entry);
  TList tags(entry->get_list(entry.get(), K(L"tags")));
  ASSERT_TRUE(tags);
  // Owned means that the data belongs to another object, here the container above. The root has
  // none and answered false.
  EXPECT_TRUE(items->is_owned(items.get()));
  EXPECT_TRUE(entry->is_owned(entry.get()));
  EXPECT_TRUE(tags->is_owned(tags.get()));
  EXPECT_FALSE(entry->is_read_only(entry.get()));

  EXPECT_TRUE(entry->set_int(entry.get(), K(L"id"), 8));
  // Index 1 is the end of the one-entry list, so this adds an entry: [true] becomes [true, false].
  EXPECT_TRUE(tags->set_bool(tags.get(), 1, 0));
  // Replacing entry 0 must not disturb the dictionary at entry 1, which entry and tags still refer
  // to.
  EXPECT_TRUE(items->set_null(items.get(), 0));
  EXPECT_EQ(L"{items: [null, {id: 8, tags: [true, false]}], title: \"t\"}", Text(root.get()));
  // The same entry reached again is the same data.
  TList itemsAgain(root->get_list(root.get(), K(L"items")));
  TDict again(itemsAgain->get_dictionary(itemsAgain.get(), 1));
  // The two wrappers are fetched separately and may be different objects; is_same compares the
  // data they refer to. The argument's reference is taken over, hence Give.
  EXPECT_TRUE(again->is_same(again.get(), entry.Give()));
  EXPECT_TRUE(itemsAgain->is_same(itemsAgain.get(), items.Give()));
  EXPECT_FALSE(again->is_same(again.get(), root.Give()));
  // Each is_same call was handed one extra reference. Had the engine kept one, the count would be
  // 2 and Alone would be false.
  EXPECT_TRUE(entry.Alone() && items.Alone() && root.Alone());
}

TEST(LibCefValues, ContainersTakeOverOwnersAndCopyReferences) {
  TDict parent(cef_dictionary_value_create());
  TDict child(cef_dictionary_value_create());
  child->set_int(child.get(), K(L"n"), 1);

  // An object that owns its data hands it over and becomes invalid.
  ASSERT_TRUE(parent->set_dictionary(parent.get(), K(L"c"), child.Give()));
  // Only the data moved to the parent. The child object itself lives on through this last
  // reference, so the calls below may still be made on it.
  EXPECT_TRUE(child.Alone());
  EXPECT_FALSE(child->is_valid(child.get()));
  EXPECT_EQ(0u, child->get_size(child.get()));
  // The refused write must leave no trace: the key "m" is absent from the parent's text below.
  EXPECT_FALSE(child->set_int(child.get(), K(L"m"), 2));
  TDict ref(parent->get_dictionary(parent.get(), K(L"c")));
  ASSERT_TRUE(ref);
  EXPECT_TRUE(ref->is_valid(ref.get()));
  EXPECT_TRUE(ref->is_owned(ref.get()));
  // From here on the child's data can be changed only through a reference fetched from the parent.
  EXPECT_TRUE(ref->set_int(ref.get(), K(L"n"), 2));
  EXPECT_EQ(L"{c: {n: 2}}", Text(parent.get()));

  // A reference is copied and stays as it was.
  TDict other(cef_dictionary_value_create());
  ASSERT_TRUE(other->set_dictionary(other.get(), K(L"copy"), ref.Give()));
  EXPECT_TRUE(ref.Alone());
  EXPECT_TRUE(ref->is_valid(ref.get()));
  // Tells a copy from shared data: n goes to 3 in the parent, while the dictionary in other keeps
  // the 2 it had when it was set.
  EXPECT_TRUE(ref->set_int(ref.get(), K(L"n"), 3));
  EXPECT_EQ(L"{c: {n: 3}}", Text(parent.get()));
  EXPECT_EQ(L"{copy: {n: 2}}", Text(other.get()));
  TDict copied(other->get_dictionary(other.get(), K(L"copy")));
  EXPECT_FALSE(copied->is_same(copied.get(), ref.Give()));

  // Lists and binary values follow the same rules.
  TList list(cef_list_value_create());
  TBinary bytes(cef_binary_value_create("ab", 2));
  ASSERT_TRUE(list->set_binary(list.get(), 0, bytes.Give()));
  EXPECT_FALSE(bytes->is_valid(bytes.get()));
  TBinary inList(list->get_binary(list.get(), 0));
  EXPECT_TRUE(inList->is_owned(inList.get()));
  // inList refers to an entry of the list, so the parent gets a copy and the list keeps its bytes.
  ASSERT_TRUE(parent->set_binary(parent.get(), K(L"b"), inList.Give()));
  EXPECT_TRUE(inList->is_valid(inList.get()));
  TBinary inParent(parent->get_binary(parent.get(), K(L"b")));
  // Equal compares the bytes and same compares the identity of the data, so a copy passes the
  // first and fails the second.
  EXPECT_TRUE(inParent->is_equal(inParent.get(), inList.Give()));
  EXPECT_FALSE(inParent->is_same(inParent.get(), inList.Give()));
  TList sub(cef_list_value_create());
  ASSERT_TRUE(list->set_list(list.get(), 1, sub.Give()));
  EXPECT_FALSE(sub->is_valid(sub.get()));
  // 61 and 62 are the bytes of "ab". The empty list stands at index 1, where it was appended.
  EXPECT_EQ(L"[<61 62>, []]", Text(list.get()));
  // The loop goes over pointers because a braced list would copy its elements and a TDict can't be
  // copied.
  for (const auto* held : {&child, &ref, &copied}) EXPECT_TRUE(held->Alone());
  EXPECT_TRUE(bytes.Alone() && inList.Alone() && sub.Alone());
}

// A reference is valid while its container holds the entry.
TEST(LibCefValues, ReferencesGoWithTheirEntry) {
  struct TCase {
    const char* Name;
    // Takes the wrapper itself rather than the raw pointer, so that a case can drop the last
    // reference to the parent with Reset.
    std::function<void(TDict& parent)> Change;
    // Expected for all three references at once, and also for whether a write through ref is
    // accepted.
    bool StaysValid;
  } const cases[] = {
      {"another key changes", [](TDict& p) { p->set_int(p.get(), K(L"other"), 1); }, true},
      {"its key is set again", [](TDict& p) { p->set_int(p.get(), K(L"c"), 1); }, false},
      {"its key is removed", [](TDict& p) { p->remove(p.get(), K(L"c")); }, false},
      {"the parent is cleared", [](TDict& p) { p->clear(p.get()); }, false},
      {"the owner goes", [](TDict& p) { p.Reset(); }, false},
      {"the owner is set into one that goes", [](TDict& p) {
         // grand ends with this lambda. The parent's data moved into it and goes with it, although
         // the caller still holds the parent object, so the references below lose their entry too.
         TDict grand(cef_dictionary_value_create());
         grand->set_dictionary(grand.get(), K(L"p"), p.Give());
       }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDict parent(cef_dictionary_value_create());
    TDict child(cef_dictionary_value_create());
    TList grandChild(cef_list_value_create());
    // Builds {c: {g: []}} from the inside out, so that a change to "c" is tested one and two
    // levels down.
    child->set_list(child.get(), K(L"g"), grandChild.Give());
    parent->set_dictionary(parent.get(), K(L"c"), child.Give());
    // Three kinds of reference to the same entry: the dictionary itself, a list nested in it and a
    // generic value. Each holds a reference to its own object, so it can be asked for validity
    // even after the parent is gone.
    TDict ref(parent->get_dictionary(parent.get(), K(L"c")));
    TList deeper(ref->get_list(ref.get(), K(L"g")));
    TValue value(parent->get_value(parent.get(), K(L"c")));
    c.Change(parent);
    // The engine answers with an int, and the comparison with 0 turns it into a bool that
    // EXPECT_EQ can match with StaysValid.
    EXPECT_EQ(c.StaysValid, ref->is_valid(ref.get()) != 0);
    EXPECT_EQ(c.StaysValid, deeper->is_valid(deeper.get()) != 0);
    EXPECT_EQ(c.StaysValid, value->is_valid(value.get()) != 0);
    EXPECT_EQ(c.StaysValid, ref->set_int(ref.get(), K(L"n"), 1) != 0);
  }
  // An owner set into a container that stays keeps the references into it
  // valid.
  TDict grand(cef_dictionary_value_create());
  TDict parent(cef_dictionary_value_create());
  // The new dictionary's only reference is passed on directly, so there is no wrapper that would
  // have to release it.
  parent->set_dictionary(parent.get(), K(L"c"), cef_dictionary_value_create());
  TDict ref(parent->get_dictionary(parent.get(), K(L"c")));
  ASSERT_TRUE(grand->set_dictionary(grand.get(), K(L"p"), parent.Give()));
  EXPECT_TRUE(ref->is_valid(ref.get()));
  // ref was fetched before the parent was set into grand. Its write shows up in grand's text, so
  // the data was moved there and not copied.
  ref->set_bool(ref.get(), K(L"moved"), 1);
  EXPECT_EQ(L"{p: {c: {moved: true}}}", Text(grand.get()));
}

TEST(LibCefValues, GenericValueRefersToWhatItHolds) {
  TDict dict(cef_dictionary_value_create());
  // The later values of n, from 1 to 4, show which container a write has reached.
  dict->set_int(dict.get(), K(L"n"), 1);
  TValue value(cef_value_create());
  ASSERT_TRUE(value->set_dictionary(value.get(), dict.Give()));
  EXPECT_TRUE(dict->is_valid(dict.get())) << "a generic value keeps a reference, no data";
  EXPECT_FALSE(value->is_owned(value.get()));
  TDict held(value->get_dictionary(value.get()));
  EXPECT_TRUE(held->is_same(held.get(), dict.Give()));
  // The value holds a dictionary, so the getters of other types answer null rather than an empty
  // object.
  EXPECT_EQ(nullptr, value->get_list(value.get()));
  EXPECT_EQ(nullptr, value->get_binary(value.get()));
  // Written through dict and read through value: both refer to the same data until a container
  // takes it.
  dict->set_int(dict.get(), K(L"n"), 2);
  EXPECT_EQ(L"{n: 2}", Text(value.get()));

  // set_value takes the data over; the value then refers to the entry.
  TList list(cef_list_value_create());
  ASSERT_TRUE(list->set_value(list.get(), 0, value.Give()));
  EXPECT_TRUE(value.Alone());
  // The data now belongs to the list, so the former owner is cut off, just as if the dictionary
  // had been set directly. The value differs from it in that it stays valid.
  EXPECT_FALSE(dict->is_valid(dict.get()));
  EXPECT_TRUE(value->is_valid(value.get()));
  EXPECT_TRUE(value->is_owned(value.get()));
  TDict entry(value->get_dictionary(value.get()));
  // Reaches the list's entry through the value, so the list's text must show n as 3.
  entry->set_int(entry.get(), K(L"n"), 3);
  EXPECT_EQ(L"[{n: 3}]", Text(list.get()));
  // Setting the same value elsewhere copies the entry and follows the copy.
  TList other(cef_list_value_create());
  ASSERT_TRUE(other->set_value(other.get(), 0, value.Give()));
  // Fetched again because the value now refers to the copy in other. entry, fetched earlier, still
  // refers to the one in list.
  TDict followed(value->get_dictionary(value.get()));
  followed->set_int(followed.get(), K(L"n"), 4);
  // A 4 in this list would mean that the value still pointed at the first entry, or that the two
  // lists shared their data.
  EXPECT_EQ(L"[{n: 3}]", Text(list.get()));
  EXPECT_EQ(L"[{n: 4}]", Text(other.get()));
  EXPECT_TRUE(entry->is_valid(entry.get()));

  // Simple data is copied.
  TValue number(cef_value_create());
  number->set_int(number.get(), 1);
  ASSERT_TRUE(list->set_value(list.get(), 1, number.Give()));
  // Changes only the number object: the list keeps the 1 it was given, and number never becomes
  // owned by it.
  number->set_int(number.get(), 2);
  EXPECT_FALSE(number->is_owned(number.get()));
  EXPECT_EQ(L"[{n: 3}, 1]", Text(list.get()));
  // A value whose data went elsewhere can be set again.
  TValue lost(list->get_value(list.get(), 0));
  // Removing the entry leaves lost without data. A generic value accepts a new value in that
  // state, while an emptied dictionary or list refuses every write.
  list->remove(list.get(), 0);
  EXPECT_FALSE(lost->is_valid(lost.get()));
  EXPECT_TRUE(lost->set_string(lost.get(), K(L"again")));
  EXPECT_TRUE(lost->is_valid(lost.get()));
  EXPECT_EQ(L"\"again\"", Text(lost.get()));
}

TEST(LibCefValues, CopiesAreDeepAndComparisonsDeep) {
  TDict sample = NestedSample();
  // The 0 keeps empty dictionaries and lists in the copy; the sparse copy below passes 1 to drop
  // them.
  TDict copy(sample->copy(sample.get(), 0));
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy->is_owned(copy.get()));
  EXPECT_FALSE(copy->is_read_only(copy.get()));
  EXPECT_TRUE(copy->is_equal(copy.get(), sample.Give()));
  EXPECT_FALSE(copy->is_same(copy.get(), sample.Give()));
  // An object is the same as itself even when it is also passed as the argument. It then needs an
  // added reference, because the call releases one.
  EXPECT_TRUE(copy->is_same(copy.get(), copy.Give()));
  EXPECT_TRUE(copy.Alone() && sample.Alone());

  // One difference anywhere makes two dictionaries unequal.
  struct TCase {
    const char* Name;
    std::function<void(cef_dictionary_value_t*)> Change;
    // Compared with the untouched sample, so it says whether the change counts as a difference.
    bool Equal;
  } const cases[] = {
      {"nothing changed", [](cef_dictionary_value_t*) {}, true},
      {"same value set again", [](cef_dictionary_value_t* d) { d->set_string(d, K(L"title"), K(L"t")); }, true},
      {"string", [](cef_dictionary_value_t* d) { d->set_string(d, K(L"title"), K(L"T")); }, false},
      {"string as null", [](cef_dictionary_value_t* d) { d->set_null(d, K(L"title")); }, false},
      {"extra key", [](cef_dictionary_value_t* d) { d->set_null(d, K(L"z")); }, false},
      {"key removed", [](cef_dictionary_value_t* d) { d->remove(d, K(L"title")); }, false},
      {"int as double", [](cef_dictionary_value_t* d) {
         TList items(d->get_list(d, K(L"items")));
         TDict e(items->get_dictionary(items.get(), 1));
         // The number is the same and only its type differs. Comparison looks at the type as well,
         // even though get_double would read both as 7.
         e->set_double(e.get(), K(L"id"), 7.0);
       }, false},
      {"deep bool", [](cef_dictionary_value_t* d) {
         TList items(d->get_list(d, K(L"items")));
         TDict e(items->get_dictionary(items.get(), 1));
         TList tags(e->get_list(e.get(), K(L"tags")));
         tags->set_bool(tags.get(), 0, 0);
       }, false},
      {"list longer", [](cef_dictionary_value_t* d) {
         TList items(d->get_list(d, K(L"items")));
         // Grows the list from two entries to three, and the added one is null. A trailing null is
         // enough to make the lists differ.
         items->set_size(items.get(), 3);
       }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new copy for each case, so that the changes don't add up. The sample's text is checked
    // every time, because a shallow copy would let a nested change reach it.
    TDict changed(sample->copy(sample.get(), 0));
    c.Change(changed.get());
    EXPECT_EQ(c.Equal, changed->is_equal(changed.get(), sample.Give()) != 0);
    EXPECT_EQ(L"{items: [\"first\", {id: 7, tags: [true]}], title: \"t\"}", Text(sample.get()))
        << "the copy is independent";
  }

  // A copy may leave out empty dictionaries and lists, also those that
  // become empty so; nulls and empty strings stay.
  TDict sparse(cef_dictionary_value_create());
  sparse->set_null(sparse.get(), K(L"null"));
  sparse->set_string(sparse.get(), K(L"s"), K(L""));
  sparse->set_dictionary(sparse.get(), K(L"empty"), cef_dictionary_value_create());
  TDict nested(cef_dictionary_value_create());
  // "nested" isn't empty by itself. It becomes so once "l" is left out, and must then disappear as
  // well.
  nested->set_list(nested.get(), K(L"l"), cef_list_value_create());
  sparse->set_dictionary(sparse.get(), K(L"nested"), nested.Give());
  TList mixed(cef_list_value_create());
  // Leaving out the empty list at index 0 moves the number from index 1 to 0, so "mixed" turns
  // from [[], 1] into [1].
  mixed->set_list(mixed.get(), 0, cef_list_value_create());
  mixed->set_int(mixed.get(), 1, 1);
  sparse->set_list(sparse.get(), K(L"mixed"), mixed.Give());
  EXPECT_EQ(L"{empty: {}, mixed: [[], 1], nested: {l: []}, null: null, s: \"\"}",
            Text(TDict(sparse->copy(sparse.get(), 0)).get()));
  EXPECT_EQ(L"{mixed: [1], null: null, s: \"\"}", Text(TDict(sparse->copy(sparse.get(), 1)).get()));
  TDict onlyEmpty(cef_dictionary_value_create());
  onlyEmpty->set_list(onlyEmpty.get(), K(L"l"), cef_list_value_create());
  // Only entries are left out. The copied dictionary itself is still returned when nothing remains
  // in it.
  EXPECT_EQ(L"{}", Text(TDict(onlyEmpty->copy(onlyEmpty.get(), 1)).get()));

  // Lists, binary values and generic values copy deeply too.
  TList list(cef_list_value_create());
  list->set_dictionary(list.get(), 0, cef_dictionary_value_create());
  TList listCopy(list->copy(list.get()));
  TDict inCopy(listCopy->get_dictionary(listCopy.get(), 0));
  // The entry is reached through the copied list. The original must keep its empty dictionary, so
  // the copy can't share nested data.
  inCopy->set_int(inCopy.get(), K(L"x"), 1);
  EXPECT_EQ(L"[{}]", Text(list.get()));
  EXPECT_EQ(L"[{x: 1}]", Text(listCopy.get()));
  TBinary bytes(cef_binary_value_create("xyz", 3));
  TBinary bytesCopy(bytes->copy(bytes.get()));
  EXPECT_TRUE(bytesCopy->is_equal(bytesCopy.get(), bytes.Give()));
  EXPECT_FALSE(bytesCopy->is_same(bytesCopy.get(), bytes.Give()));
  TValue value(cef_value_create());
  // The generic value only refers to the list, which stays valid and can be changed later through
  // its own pointer.
  value->set_list(value.get(), list.Give());
  TValue valueCopy(value->copy(value.get()));
  EXPECT_TRUE(valueCopy->is_equal(valueCopy.get(), value.Give()));
  EXPECT_FALSE(valueCopy->is_same(valueCopy.get(), value.Give()));
  // Adds an entry to the list that value refers to. The copy has data of its own and stays at
  // [{}], so the two are no longer equal.
  list->set_null(list.get(), 1);
  EXPECT_FALSE(valueCopy->is_equal(valueCopy.get(), value.Give()));
  EXPECT_EQ(L"[{}]", Text(valueCopy.get()));
}

TEST(LibCefValues, DictionaryKeysInTheEnginesOrder) {
  TDict dict(cef_dictionary_value_create());
  // Set out of order on purpose. By UTF-8 bytes the empty key comes first, then B (42), a (61),
  // a.b, b (62), and the umlaut last because its first byte is C3. Six keys in all, and the one
  // with a dot is an ordinary key, not a path.
  for (const wchar_t* key : {L"b", L"\u00E4", L"a.b", L"B", L"a", L""})
    ASSERT_TRUE(dict->set_int(dict.get(), K(key), 1)) << key;
  EXPECT_EQ(L"{: 1, B: 1, a: 1, a.b: 1, b: 1, \u00E4: 1}", Text(dict.get())) << "by UTF-8 bytes";
  // get_keys appends to what the list holds.
  cef_string_list_t keys = cef_string_list_alloc();
  const K first(L"first");
  cef_string_list_append(keys, first);
  EXPECT_TRUE(dict->get_keys(dict.get(), keys));
  // The one string added beforehand plus the six keys.
  EXPECT_EQ(7u, cef_string_list_size(keys));
  cef_string_list_free(keys);

  EXPECT_TRUE(dict->has_key(dict.get(), K(L"a.b")));
  EXPECT_TRUE(dict->remove(dict.get(), K(L"a.b")));
  // The second removal finds no entry and reports failure, so the result tells whether something
  // was removed.
  EXPECT_FALSE(dict->remove(dict.get(), K(L"a.b")));
  EXPECT_FALSE(dict->has_key(dict.get(), K(L"a.b")));
  EXPECT_EQ(VTYPE_INVALID, dict->get_type(dict.get(), K(L"a.b")));
  EXPECT_EQ(nullptr, dict->get_value(dict.get(), K(L"a.b")));
  // Six keys less the removed one. The lookups of the missing key in between must not have created
  // an entry.
  EXPECT_EQ(5u, dict->get_size(dict.get()));

  // A getter of another type answers nothing; an integer reads as a double.
  dict->set_string(dict.get(), K(L"s"), K(L"text"));
  // The text isn't converted to a number or a bool; a getter of another type gives the zero of its
  // own type.
  EXPECT_EQ(0, dict->get_int(dict.get(), K(L"s")));
  EXPECT_EQ(0, dict->get_bool(dict.get(), K(L"s")));
  EXPECT_EQ(nullptr, dict->get_dictionary(dict.get(), K(L"s")));
  // Compared as a pointer, because the answer is null and not an empty string, which Text and
  // Taken would show alike.
  EXPECT_EQ(nullptr, dict->get_string(dict.get(), K(L"a")));
  EXPECT_EQ(1.0, dict->get_double(dict.get(), K(L"a")));
  // No key: refused.
  EXPECT_FALSE(dict->set_int(dict.get(), nullptr, 1));
  EXPECT_FALSE(dict->has_key(dict.get(), nullptr));
  EXPECT_EQ(VTYPE_INVALID, dict->get_type(dict.get(), nullptr));
  EXPECT_FALSE(dict->set_value(dict.get(), K(L"v"), nullptr));

  EXPECT_TRUE(dict->clear(dict.get()));
  EXPECT_EQ(0u, dict->get_size(dict.get()));
  EXPECT_EQ(L"{}", Text(dict.get()));
}

TEST(LibCefValues, ListIndexes) {
  TList list(cef_list_value_create());
  // The steps work on one list in order, each starting from the list the step before left, so
  // moving or adding one changes the expected texts after it. Setting index 4 of [null, null], for
  // example, fills 2 and 3 with null and makes five entries.
  struct TStep {
    const char* Name;
    std::function<int(cef_list_value_t*)> Do;
    // What the call returns: 1 or 0 for success, or the type number in the step that asks for a
    // type.
    int Result;
    // Checked after every step, so a refused call must also have left the list unchanged.
    std::wstring After;
  } const steps[] = {
      {"grow", [](cef_list_value_t* l) { return l->set_size(l, 2); }, 1, L"[null, null]"},
      {"set past the end", [](cef_list_value_t* l) { return l->set_int(l, 4, 4); }, 1,
       L"[null, null, null, null, 4]"},
      {"set inside", [](cef_list_value_t* l) { return l->set_int(l, 1, 1); }, 1,
       L"[null, 1, null, null, 4]"},
      {"remove shifts", [](cef_list_value_t* l) { return l->remove(l, 0); }, 1, L"[1, null, null, 4]"},
      {"remove past the end", [](cef_list_value_t* l) { return l->remove(l, 4); }, 0,
       L"[1, null, null, 4]"},
      {"shrink", [](cef_list_value_t* l) { return l->set_size(l, 1); }, 1, L"[1]"},
      {"type past the end", [](cef_list_value_t* l) { return static_cast<int>(l->get_type(l, 1)); },
       VTYPE_INVALID, L"[1]"},
      {"value past the end", [](cef_list_value_t* l) { return l->get_value(l, 1) != nullptr; }, 0, L"[1]"},
      {"clear", [](cef_list_value_t* l) { return l->clear(l); }, 1, L"[]"},
  };
  for (const TStep& s : steps) {
    EXPECT_EQ(s.Result, s.Do(list.get())) << s.Name;
    EXPECT_EQ(s.After, Text(list.get())) << s.Name;
  }
  // Shrinking lets go of the entries that are cut off.
  list->set_list(list.get(), 1, cef_list_value_create());
  // The list was empty, so setting index 1 made entry 0 null and the size 2. Cutting the size to 1
  // drops only the nested list this refers to.
  TList cut(list->get_list(list.get(), 1));
  ASSERT_TRUE(list->set_size(list.get(), 1));
  EXPECT_FALSE(cut->is_valid(cut.get()));
}

TEST(LibCefValues, BinaryReadsFromAnOffset) {
  TBinary bytes(cef_binary_value_create("abcdef", 6));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(6u, bytes->get_size(bytes.get()));
  // The count read is the smaller of Size and what lies after Offset: 10 bytes from offset 2 of 6
  // give the 4 bytes "cdef". An offset at or past the end reads nothing; for 100, an unchecked
  // unsigned 6 - 100 would wrap to a huge count.
  const struct {
    size_t Size, Offset;
    std::string Read;
  } reads[] = {{6, 0, "abcdef"}, {4, 0, "abcd"}, {10, 2, "cdef"}, {2, 5, "f"}, {3, 6, ""}, {3, 100, ""}};
  for (const auto& r : reads) {
    std::string buffer(r.Size, '\0');
    const size_t n = bytes->get_data(bytes.get(), buffer.data(), r.Size, r.Offset);
    // Cut to the returned count before comparing, so that unread zero bytes at the end don't take
    // part.
    EXPECT_EQ(r.Read, buffer.substr(0, n)) << r.Size << " at " << r.Offset;
  }
  EXPECT_EQ(0u, bytes->get_data(bytes.get(), nullptr, 6, 0));
  EXPECT_EQ(nullptr, cef_binary_value_create(nullptr, 3));
  // Neither missing data nor a size of 0 makes an object, so this function can't create an empty
  // binary value.
  EXPECT_EQ(nullptr, cef_binary_value_create("x", 0));
}

// An object whose data went to a container answers nothing.
TEST(LibCefValues, InvalidObjectsAnswerNothing) {
  TDict parent(cef_dictionary_value_create());
  TDict gone(cef_dictionary_value_create());
  gone->set_int(gone.get(), K(L"n"), 1);
  // Each of the three objects is filled first and then handed to the parent. The emptied objects
  // can thus be told from new ones, and the parent's final text shows that the data is intact.
  parent->set_dictionary(parent.get(), K(L"d"), gone.Give());
  TList goneList(cef_list_value_create());
  goneList->set_int(goneList.get(), 0, 1);
  parent->set_list(parent.get(), K(L"l"), goneList.Give());
  TBinary goneBytes(cef_binary_value_create("ab", 2));
  parent->set_binary(parent.get(), K(L"b"), goneBytes.Give());
  // Short names for the lambdas below. The wrappers keep their references, so the raw pointers
  // stay usable although the objects are invalid.
  cef_dictionary_value_t* d = gone.get();
  cef_list_value_t* l = goneList.get();
  cef_binary_value_t* b = goneBytes.get();
  // Both are new and empty. The dictionary is compared with the invalid one, which also reports
  // size 0 and still must not count as equal; the key list must stay empty when get_keys fails.
  TDict empty(cef_dictionary_value_create());
  cef_string_list_t keys = cef_string_list_alloc();
  char buffer[2];
  struct TCall {
    const char* Name;
    // True if the call gave its "nothing" answer, which is zero, null or a refusal depending on
    // the function. A row covers every one of the three objects that has the function.
    std::function<bool()> Nothing;
  } const calls[] = {
      {"is_valid", [&] { return !d->is_valid(d) && !l->is_valid(l) && !b->is_valid(b); }},
      {"is_owned", [&] { return !d->is_owned(d) && !l->is_owned(l) && !b->is_owned(b); }},
      {"get_size", [&] { return !d->get_size(d) && !l->get_size(l) && !b->get_size(b); }},
      {"get_data", [&] { return !b->get_data(b, buffer, 2, 0); }},
      {"has_key", [&] { return !d->has_key(d, K(L"n")); }},
      {"get_keys", [&] { return !d->get_keys(d, keys) && cef_string_list_size(keys) == 0; }},
      {"get_type", [&] { return d->get_type(d, K(L"n")) == VTYPE_INVALID && l->get_type(l, 0) == VTYPE_INVALID; }},
      {"get_int", [&] { return !d->get_int(d, K(L"n")) && !l->get_int(l, 0); }},
      {"get_value", [&] { return !d->get_value(d, K(L"n")) && !l->get_value(l, 0); }},
      {"set_int", [&] { return !d->set_int(d, K(L"n"), 2) && !l->set_int(l, 0, 2); }},
      {"set_size", [&] { return !l->set_size(l, 3); }},
      {"remove", [&] { return !d->remove(d, K(L"n")) && !l->remove(l, 0); }},
      {"clear", [&] { return !d->clear(d) && !l->clear(l); }},
      {"copy", [&] { return !d->copy(d, 0) && !l->copy(l) && !b->copy(b); }},
      {"is_equal", [&] { return !d->is_equal(d, empty.Give()); }},
      {"set into another", [&] {
         // Setting an invalid object is refused and adds no key. The reference handed over is
         // still released, as the final count check shows.
         return !empty->set_dictionary(empty.get(), K(L"x"), gone.Give()) &&
                empty->get_size(empty.get()) == 0;
       }},
  };
  for (const TCall& c : calls) EXPECT_TRUE(c.Nothing()) << c.Name;
  cef_string_list_free(keys);
  // The refused writes, removals and clears must not have reached the data, which now lives in the
  // parent.
  EXPECT_EQ(L"{b: <61 62>, d: {n: 1}, l: [1]}", Text(parent.get()));
  // References are taken over even by calls that fail, so gone and empty, which were passed as
  // arguments, must be back to one holder.
  EXPECT_TRUE(gone.Alone() && goneList.Alone() && goneBytes.Alone() && empty.Alone());
}

}  // namespace
