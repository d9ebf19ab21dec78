#include "platform/libcef/Value.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/libcef/Counted.h"

namespace standin {
namespace {

// ---- The data. Every value is a node; the entries of dictionaries and
// lists are nodes of their own, so that references can point at them.

struct TNode;
using TNodePtr = std::shared_ptr<TNode>;

struct TNode {
  TValueData Data;
  std::vector<unsigned char> Bytes;         // binary
  std::map<std::string, TNodePtr> Entries;  // dictionary, by UTF-8 key (the engine's order)
  std::vector<TNodePtr> Items;              // list
  bool Gone = false;  // no longer held by its container or its owner
};

std::recursive_mutex& Lock() {
  static auto* const lock = new std::recursive_mutex;  // as long as any value may live
  return *lock;
}
using TGuard = std::lock_guard<std::recursive_mutex>;

TValueData Simple(cef_value_type_t type) {
  TValueData d;
  d.Type = type;
  return d;
}
TValueData BoolData(int v) {
  TValueData d = Simple(VTYPE_BOOL);
  d.Bool = v != 0;
  return d;
}
TValueData IntData(int v) {
  TValueData d = Simple(VTYPE_INT);
  d.Int = v;
  return d;
}
TValueData DoubleData(double v) {
  TValueData d = Simple(VTYPE_DOUBLE);
  d.Double = v;
  return d;
}
TValueData StringData(const cef_string_t* v) {
  TValueData d = Simple(VTYPE_STRING);
  d.String = TextOf(v);
  return d;
}

// Reading simple data as a type: what is not of that type reads as nothing;
// an integer also reads as a double; the empty string as no string.
int BoolOf(const TValueData& d) { return d.Type == VTYPE_BOOL && d.Bool; }
int IntOf(const TValueData& d) { return d.Type == VTYPE_INT ? d.Int : 0; }
double DoubleOf(const TValueData& d) {
  return d.Type == VTYPE_DOUBLE ? d.Double : d.Type == VTYPE_INT ? d.Int : 0;
}
cef_string_userfree_t StringOf(const TValueData& d) {
  return d.Type == VTYPE_STRING && !d.String.empty() ? UserFreeOf(d.String) : nullptr;
}

TNodePtr NewNode(const TValueData& data) {
  auto n = std::make_shared<TNode>();
  n->Data = data;
  return n;
}

bool IsEmptyContainer(const TNode& n) {
  return (n.Data.Type == VTYPE_DICTIONARY && n.Entries.empty()) ||
         (n.Data.Type == VTYPE_LIST && n.Items.empty());
}

// A deep copy of n. With dropEmpty, empty dictionaries and lists are left
// out, also those that become empty so; null when n itself is one.
TNodePtr CopyNode(const TNode& n, bool dropEmpty) {
  TNodePtr c = NewNode(n.Data);
  c->Bytes = n.Bytes;
  for (const auto& [key, entry] : n.Entries)
    if (TNodePtr e = CopyNode(*entry, dropEmpty)) c->Entries.emplace(key, std::move(e));
  for (const TNodePtr& item : n.Items)
    if (TNodePtr e = CopyNode(*item, dropEmpty)) c->Items.push_back(std::move(e));
  return dropEmpty && IsEmptyContainer(*c) ? nullptr : c;
}

bool SameData(const TNode& a, const TNode& b) {
  if (!(a.Data == b.Data) || a.Bytes != b.Bytes || a.Entries.size() != b.Entries.size() ||
      a.Items.size() != b.Items.size())
    return false;
  for (auto i = a.Entries.begin(), j = b.Entries.begin(); i != a.Entries.end(); ++i, ++j)
    if (i->first != j->first || !SameData(*i->second, *j->second)) return false;
  for (size_t i = 0; i < a.Items.size(); ++i)
    if (!SameData(*a.Items[i], *b.Items[i])) return false;
  return true;
}

// n leaves its container or its owner, and everything below it goes too:
// references to them become invalid.
void MarkGone(TNode& n) {
  n.Gone = true;
  for (auto& e : n.Entries) MarkGone(*e.second);
  for (auto& i : n.Items) MarkGone(*i);
}

bool Holds(const TNode& tree, const TNode* target) {
  if (&tree == target) return true;
  for (const auto& e : tree.Entries)
    if (Holds(*e.second, target)) return true;
  for (const auto& i : tree.Items)
    if (Holds(*i, target)) return true;
  return false;
}

// ---- The binary, dictionary and list objects: each is the owner of its
// data (made by a creator or a copy) or a reference to a container's entry.

struct THandleState {
  TNodePtr Node;          // null once a container took the data over
  bool Owned = false;     // a reference to a container's entry
  bool ReadOnly = false;  // changes are refused
  bool Valid() const { return Node && !(Owned && Node->Gone); }
};

template <class T>
struct THandle {
  T S{};
  std::atomic<long> Refs{1};
  THandleState H;
  ~THandle() {
    TGuard guard(Lock());
    if (H.Node && !H.Owned) MarkGone(*H.Node);  // the owner goes: so do references into it
    H.Node.reset();
  }
};

template <class T>
THandleState& StateOf(T* self) {
  return reinterpret_cast<THandle<T>*>(self)->H;
}

void Wire(cef_binary_value_t& s);
void Wire(cef_dictionary_value_t& s);
void Wire(cef_list_value_t& s);

template <class T>
T* NewHandle(TNodePtr node, bool owned, bool readOnly) {
  auto* h = new THandle<T>;
  InitCounted(h);
  h->H.Node = std::move(node);
  h->H.Owned = owned;
  h->H.ReadOnly = readOnly;
  Wire(h->S);
  return &h->S;
}

template <class T>
int CEF_CALLBACK IsValid(T* self) {
  TGuard guard(Lock());
  return StateOf(self).Valid();
}

// The state of an object handed to the stand-in, null when the stand-in did
// not make it.
template <class T>
THandleState* OursOf(T* s) {
  return s && s->is_valid == &IsValid<T> ? &StateOf(s) : nullptr;
}

template <class T>
int CEF_CALLBACK IsOwned(T* self) {
  TGuard guard(Lock());
  return StateOf(self).Valid() && StateOf(self).Owned;
}
template <class T>
int CEF_CALLBACK IsReadOnly(T* self) {
  TGuard guard(Lock());
  return StateOf(self).ReadOnly;
}
template <class T>
int CEF_CALLBACK IsSame(T* self, T* that) {
  TGuard guard(Lock());
  const THandleState& a = StateOf(self);
  const THandleState* b = OursOf(that);
  const int same = b && a.Valid() && b->Valid() && a.Node == b->Node;
  ReleaseOf(that);
  return same;
}
template <class T>
int CEF_CALLBACK IsEqual(T* self, T* that) {
  TGuard guard(Lock());
  const THandleState& a = StateOf(self);
  const THandleState* b = OursOf(that);
  const int equal = b && a.Valid() && b->Valid() && SameData(*a.Node, *b->Node);
  ReleaseOf(that);
  return equal;
}
template <class T>
T* CEF_CALLBACK CopyOf(T* self) {
  TGuard guard(Lock());
  const THandleState& h = StateOf(self);
  return h.Valid() ? NewHandle<T>(CopyNode(*h.Node, false), false, false) : nullptr;
}

// The data a container gets for an object set into it: the object's own
// data, taken over (the object becomes invalid), or a copy when the object
// is a reference or the container lies inside the object's data. Null for
// an invalid object or one the stand-in did not make.
TNodePtr TakeOver(THandleState* h, const TNode& container) {
  if (!h || !h->Valid()) return nullptr;
  if (h->Owned || Holds(*h->Node, &container)) return CopyNode(*h->Node, false);
  TNodePtr data = std::move(h->Node);
  h->Node.reset();
  return data;
}

// ---- Binary members.

size_t CEF_CALLBACK BinarySize(cef_binary_value_t* self) {
  TGuard guard(Lock());
  const THandleState& h = StateOf(self);
  return h.Valid() ? h.Node->Bytes.size() : 0;
}
size_t CEF_CALLBACK BinaryData(cef_binary_value_t* self, void* buffer, size_t size, size_t offset) {
  TGuard guard(Lock());
  const THandleState& h = StateOf(self);
  if (!buffer || size == 0 || !h.Valid() || offset >= h.Node->Bytes.size()) return 0;
  const size_t count = std::min(size, h.Node->Bytes.size() - offset);
  std::memcpy(buffer, h.Node->Bytes.data() + offset, count);
  return count;
}

void Wire(cef_binary_value_t& s) {
  s.is_valid = &IsValid<cef_binary_value_t>;
  s.is_owned = &IsOwned<cef_binary_value_t>;
  s.is_same = &IsSame<cef_binary_value_t>;
  s.is_equal = &IsEqual<cef_binary_value_t>;
  s.copy = &CopyOf<cef_binary_value_t>;
  s.get_size = &BinarySize;
  s.get_data = &BinaryData;
}

// ---- Dictionary and list members, written once over the place of an
// entry: a dictionary's key or a list's index.

struct TDictPlace {
  using Struct = cef_dictionary_value_t;
  using Key = const cef_string_t*;
  static bool Usable(Key key) { return key != nullptr; }
  static size_t Size(const TNode& c) { return c.Entries.size(); }
  static TNodePtr Find(const TNode& c, Key key) {
    if (!key) return nullptr;
    auto it = c.Entries.find(Utf8Of(TextOf(key)));
    return it == c.Entries.end() ? nullptr : it->second;
  }
  static bool Put(TNode& c, Key key, TNodePtr entry) {
    TNodePtr& slot = c.Entries[Utf8Of(TextOf(key))];
    if (slot) MarkGone(*slot);
    slot = std::move(entry);
    return true;
  }
  static bool Remove(TNode& c, Key key) {
    auto it = key ? c.Entries.find(Utf8Of(TextOf(key))) : c.Entries.end();
    if (it == c.Entries.end()) return false;
    MarkGone(*it->second);
    c.Entries.erase(it);
    return true;
  }
  static void Clear(TNode& c) {
    for (auto& e : c.Entries) MarkGone(*e.second);
    c.Entries.clear();
  }
};

struct TListPlace {
  using Struct = cef_list_value_t;
  using Key = size_t;
  static bool Usable(Key) { return true; }
  static size_t Size(const TNode& c) { return c.Items.size(); }
  static TNodePtr Find(const TNode& c, Key index) {
    return index < c.Items.size() ? c.Items[index] : nullptr;
  }
  // Past the end, the gap is filled with nulls.
  static bool Put(TNode& c, Key index, TNodePtr entry) {
    if (index < c.Items.size()) {
      MarkGone(*c.Items[index]);
      c.Items[index] = std::move(entry);
      return true;
    }
    if (!Resize(c, index)) return false;
    try {
      c.Items.push_back(std::move(entry));
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
  static bool Remove(TNode& c, Key index) {
    if (index >= c.Items.size()) return false;
    MarkGone(*c.Items[index]);
    c.Items.erase(c.Items.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
  }
  static void Clear(TNode& c) { Resize(c, 0); }
  // New entries are null; false when the memory cannot be had (nothing
  // reaches the program's C code as an exception).
  static bool Resize(TNode& c, size_t size) {
    for (size_t i = size; i < c.Items.size(); ++i) MarkGone(*c.Items[i]);
    if (size <= c.Items.size()) {
      c.Items.resize(size);
      return true;
    }
    try {
      c.Items.reserve(size);
      while (c.Items.size() < size) c.Items.push_back(NewNode(Simple(VTYPE_NULL)));
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
};

// The container behind self: null when self is invalid (or, for a change,
// read-only).
template <class S>
TNode* Readable(S* self) {
  THandleState& h = StateOf(self);
  return h.Valid() ? h.Node.get() : nullptr;
}
template <class S>
TNode* Writable(S* self) {
  THandleState& h = StateOf(self);
  return h.Valid() && !h.ReadOnly ? h.Node.get() : nullptr;
}

template <class P>
TNodePtr EntryOf(typename P::Struct* self, typename P::Key key) {
  TNode* c = Readable(self);
  return c ? P::Find(*c, key) : nullptr;
}

cef_value_t* ValueOfNode(TNodePtr node, bool owned, bool readOnly);
TNodePtr EntryOfValue(cef_value_t* value, const TNode& container);
void ReferTo(cef_value_t* value, TNodePtr entry);

template <class P>
size_t CEF_CALLBACK Size(typename P::Struct* self) {
  TGuard guard(Lock());
  TNode* c = Readable(self);
  return c ? P::Size(*c) : 0;
}
template <class P>
int CEF_CALLBACK Clear(typename P::Struct* self) {
  TGuard guard(Lock());
  TNode* c = Writable(self);
  if (c) P::Clear(*c);
  return c != nullptr;
}
template <class P>
int CEF_CALLBACK Remove(typename P::Struct* self, typename P::Key key) {
  TGuard guard(Lock());
  TNode* c = Writable(self);
  return c && P::Remove(*c, key);
}
template <class P>
cef_value_type_t CEF_CALLBACK EntryType(typename P::Struct* self, typename P::Key key) {
  TGuard guard(Lock());
  TNodePtr e = EntryOf<P>(self, key);
  return e ? e->Data.Type : VTYPE_INVALID;
}
// Simple entries are copied; complex ones referenced.
template <class P>
cef_value_t* CEF_CALLBACK EntryValue(typename P::Struct* self, typename P::Key key) {
  TGuard guard(Lock());
  TNodePtr e = EntryOf<P>(self, key);
  return e ? ValueOfNode(std::move(e), true, StateOf(self).ReadOnly) : nullptr;
}
template <class P, class R, R (*Read)(const TValueData&)>
R CEF_CALLBACK EntryRead(typename P::Struct* self, typename P::Key key) {
  TGuard guard(Lock());
  TNodePtr e = EntryOf<P>(self, key);
  return e ? Read(e->Data) : R{};
}
template <class P, class T, cef_value_type_t Type>
T* CEF_CALLBACK EntryObject(typename P::Struct* self, typename P::Key key) {
  TGuard guard(Lock());
  TNodePtr e = EntryOf<P>(self, key);
  if (!e || e->Data.Type != Type) return nullptr;
  return NewHandle<T>(std::move(e), true, StateOf(self).ReadOnly);
}

template <class P>
int PutEntry(typename P::Struct* self, typename P::Key key, TNodePtr entry) {
  TNode* c = Writable(self);
  return c && entry && P::Usable(key) && P::Put(*c, key, std::move(entry));
}
template <class P>
int CEF_CALLBACK EntrySetNull(typename P::Struct* self, typename P::Key key) {
  TGuard guard(Lock());
  return PutEntry<P>(self, key, NewNode(Simple(VTYPE_NULL)));
}
template <class P, class A, TValueData (*Make)(A)>
int CEF_CALLBACK EntrySet(typename P::Struct* self, typename P::Key key, A value) {
  TGuard guard(Lock());
  return PutEntry<P>(self, key, NewNode(Make(value)));
}
template <class P, class T>
int CEF_CALLBACK EntrySetObject(typename P::Struct* self, typename P::Key key, T* value) {
  TGuard guard(Lock());
  TNode* c = Writable(self);
  const int done = c && P::Usable(key) && PutEntry<P>(self, key, TakeOver(OursOf(value), *c));
  ReleaseOf(value);
  return done;
}
// A complex value then refers to the container's entry.
template <class P>
int CEF_CALLBACK EntrySetValue(typename P::Struct* self, typename P::Key key, cef_value_t* value) {
  TGuard guard(Lock());
  TNode* c = Writable(self);
  TNodePtr entry = c && value && P::Usable(key) ? EntryOfValue(value, *c) : nullptr;
  const int done = PutEntry<P>(self, key, entry);
  if (done) ReferTo(value, entry);
  ReleaseOf(value);
  return done;
}

// The members that dictionaries and lists share.
template <class P>
void WireContainer(typename P::Struct& s) {
  using S = typename P::Struct;
  s.is_valid = &IsValid<S>;
  s.is_owned = &IsOwned<S>;
  s.is_read_only = &IsReadOnly<S>;
  s.is_same = &IsSame<S>;
  s.is_equal = &IsEqual<S>;
  s.get_size = &Size<P>;
  s.clear = &Clear<P>;
  s.remove = &Remove<P>;
  s.get_type = &EntryType<P>;
  s.get_value = &EntryValue<P>;
  s.get_bool = &EntryRead<P, int, &BoolOf>;
  s.get_int = &EntryRead<P, int, &IntOf>;
  s.get_double = &EntryRead<P, double, &DoubleOf>;
  s.get_string = &EntryRead<P, cef_string_userfree_t, &StringOf>;
  s.get_binary = &EntryObject<P, cef_binary_value_t, VTYPE_BINARY>;
  s.get_dictionary = &EntryObject<P, cef_dictionary_value_t, VTYPE_DICTIONARY>;
  s.get_list = &EntryObject<P, cef_list_value_t, VTYPE_LIST>;
  s.set_value = &EntrySetValue<P>;
  s.set_null = &EntrySetNull<P>;
  s.set_bool = &EntrySet<P, int, &BoolData>;
  s.set_int = &EntrySet<P, int, &IntData>;
  s.set_double = &EntrySet<P, double, &DoubleData>;
  s.set_string = &EntrySet<P, const cef_string_t*, &StringData>;
  s.set_binary = &EntrySetObject<P, cef_binary_value_t>;
  s.set_dictionary = &EntrySetObject<P, cef_dictionary_value_t>;
  s.set_list = &EntrySetObject<P, cef_list_value_t>;
}

int CEF_CALLBACK DictHasKey(cef_dictionary_value_t* self, const cef_string_t* key) {
  TGuard guard(Lock());
  return EntryOf<TDictPlace>(self, key) != nullptr;
}
// Appends the keys to the list, in the dictionary's order.
int CEF_CALLBACK DictKeys(cef_dictionary_value_t* self, cef_string_list_t keys) {
  TGuard guard(Lock());
  TNode* c = Readable(self);
  if (!c || !keys) return 0;
  for (const auto& entry : c->Entries) {
    const std::wstring key = WideOf(entry.first);
    const cef_string_t s = ViewOf(key);
    cef_string_list_append(keys, &s);
  }
  return 1;
}
cef_dictionary_value_t* CEF_CALLBACK DictCopy(cef_dictionary_value_t* self, int excludeEmpty) {
  TGuard guard(Lock());
  TNode* c = Readable(self);
  if (!c) return nullptr;
  TNodePtr copy = CopyNode(*c, excludeEmpty != 0);
  return NewHandle<cef_dictionary_value_t>(copy ? copy : NewNode(Simple(VTYPE_DICTIONARY)), false,
                                           false);
}
int CEF_CALLBACK ListSetSize(cef_list_value_t* self, size_t size) {
  TGuard guard(Lock());
  TNode* c = Writable(self);
  return c && TListPlace::Resize(*c, size);
}

void Wire(cef_dictionary_value_t& s) {
  WireContainer<TDictPlace>(s);
  s.copy = &DictCopy;
  s.has_key = &DictHasKey;
  s.get_keys = &DictKeys;
}
void Wire(cef_list_value_t& s) {
  WireContainer<TListPlace>(s);
  s.copy = &CopyOf<cef_list_value_t>;
  s.set_size = &ListSetSize;
}

// A new object that owns its data: an empty container, or a binary value
// with a copy of the bytes.
template <class T>
T* NewOwner(cef_value_type_t type, const void* bytes = nullptr, size_t size = 0) {
  TNodePtr node = NewNode(Simple(type));
  if (bytes) node->Bytes.assign(static_cast<const unsigned char*>(bytes),
                                static_cast<const unsigned char*>(bytes) + size);
  return NewHandle<T>(std::move(node), false, false);
}

// ---- The generic value: simple data of its own, or a reference to a
// binary, dictionary or list object.

struct TValue {
  cef_value_t S{};
  std::atomic<long> Refs{1};
  TValueData Data;  // Type also names the kind of a complex value
  cef_binary_value_t* Binary = nullptr;  // one reference each
  cef_dictionary_value_t* Dictionary = nullptr;
  cef_list_value_t* List = nullptr;
  ~TValue() {
    ReleaseOf(Binary);
    ReleaseOf(Dictionary);
    ReleaseOf(List);
  }
};

TValue* Self(cef_value_t* s) { return CountedOf<TValue>(s); }
cef_value_type_t CEF_CALLBACK GetType(cef_value_t* self);
bool IsOurs(cef_value_t* s) { return s && s->get_type == &GetType; }

// The state of a complex value's object; null for simple data.
THandleState* HeldState(const TValue& v) {
  if (v.Binary) return &StateOf(v.Binary);
  if (v.Dictionary) return &StateOf(v.Dictionary);
  if (v.List) return &StateOf(v.List);
  return nullptr;
}
void Drop(TValue& v) {
  ReleaseOf(v.Binary);
  ReleaseOf(v.Dictionary);
  ReleaseOf(v.List);
  v.Binary = nullptr;
  v.Dictionary = nullptr;
  v.List = nullptr;
}
// v takes the node: its data, or a new object over it.
void Hold(TValue& v, TNodePtr node, bool owned, bool readOnly) {
  Drop(v);
  v.Data = node->Data;
  switch (node->Data.Type) {
    case VTYPE_BINARY: v.Binary = NewHandle<cef_binary_value_t>(std::move(node), owned, readOnly); break;
    case VTYPE_DICTIONARY:
      v.Dictionary = NewHandle<cef_dictionary_value_t>(std::move(node), owned, readOnly);
      break;
    case VTYPE_LIST: v.List = NewHandle<cef_list_value_t>(std::move(node), owned, readOnly); break;
    default: break;
  }
}

cef_value_t* ValueOfNode(TNodePtr node, bool owned, bool readOnly) {
  cef_value_t* value = NewValue({});
  Hold(*Self(value), std::move(node), owned, readOnly);
  return value;
}
TNodePtr EntryOfValue(cef_value_t* value, const TNode& container) {
  if (!IsOurs(value)) {
    const TValueData d = ReadValue(value);  // a value of the program's: simple data only
    return d.Type >= VTYPE_NULL && d.Type <= VTYPE_STRING ? NewNode(d) : nullptr;
  }
  THandleState* h = HeldState(*Self(value));
  return h ? TakeOver(h, container) : NewNode(Self(value)->Data);
}
void ReferTo(cef_value_t* value, TNodePtr entry) {
  if (IsOurs(value) && HeldState(*Self(value))) Hold(*Self(value), std::move(entry), true, false);
}

bool SameValue(const TValue& a, const TValue& b) {
  const THandleState* x = HeldState(a);
  const THandleState* y = HeldState(b);
  if (!x || !y) return !x && !y && a.Data == b.Data;
  return a.Data.Type == b.Data.Type && x->Valid() && y->Valid() && SameData(*x->Node, *y->Node);
}

int CEF_CALLBACK ValueIsValid(cef_value_t* self) {
  TGuard guard(Lock());
  const THandleState* h = HeldState(*Self(self));
  return !h || h->Valid();
}
int CEF_CALLBACK ValueIsOwned(cef_value_t* self) {
  TGuard guard(Lock());
  const THandleState* h = HeldState(*Self(self));
  return h && h->Valid() && h->Owned;
}
int CEF_CALLBACK ValueIsReadOnly(cef_value_t* self) {
  TGuard guard(Lock());
  const THandleState* h = HeldState(*Self(self));
  return h && h->ReadOnly;
}
int CEF_CALLBACK ValueIsSame(cef_value_t* self, cef_value_t* that) {
  TGuard guard(Lock());
  int same = self == that;
  if (!same && IsOurs(that)) {
    const THandleState* a = HeldState(*Self(self));
    const THandleState* b = HeldState(*Self(that));
    same = a && b && a->Valid() && b->Valid() && a->Node == b->Node;
  }
  ReleaseOf(that);
  return same;
}
int CEF_CALLBACK ValueIsEqual(cef_value_t* self, cef_value_t* that) {
  // A value of the program's is read before the lock is taken.
  const bool ours = IsOurs(that);
  const TValueData theirs = ours ? TValueData{} : ReadValue(that);
  TGuard guard(Lock());
  int equal = 0;
  if (ours) equal = SameValue(*Self(self), *Self(that));
  else if (that) equal = !HeldState(*Self(self)) && Self(self)->Data == theirs;
  ReleaseOf(that);
  return equal;
}
// A complex value's data is copied deeply; nothing is left of an invalid one.
cef_value_t* CEF_CALLBACK ValueCopy(cef_value_t* self) {
  TGuard guard(Lock());
  const TValue& v = *Self(self);
  const THandleState* h = HeldState(v);
  if (!h) return NewValue(v.Data);
  return h->Valid() ? ValueOfNode(CopyNode(*h->Node, false), false, false) : NewValue({});
}
cef_value_type_t CEF_CALLBACK GetType(cef_value_t* self) {
  TGuard guard(Lock());
  return Self(self)->Data.Type;
}
template <class R, R (*Read)(const TValueData&)>
R CEF_CALLBACK ValueRead(cef_value_t* self) {
  TGuard guard(Lock());
  return Read(Self(self)->Data);
}
template <class T, T* TValue::*Slot>
T* CEF_CALLBACK ValueObject(cef_value_t* self) {
  TGuard guard(Lock());
  T* object = Self(self)->*Slot;
  AddRefOf(object);
  return object;
}
int CEF_CALLBACK ValueSetNull(cef_value_t* self) {
  TGuard guard(Lock());
  Drop(*Self(self));
  Self(self)->Data = Simple(VTYPE_NULL);
  return 1;
}
template <class A, TValueData (*Make)(A)>
int CEF_CALLBACK ValueSet(cef_value_t* self, A value) {
  TGuard guard(Lock());
  Drop(*Self(self));
  Self(self)->Data = Make(value);
  return 1;
}
// The value keeps the reference handed over; the object's ownership of its
// data stays as it is.
template <class T, T* TValue::*Slot, cef_value_type_t Type>
int CEF_CALLBACK ValueSetObject(cef_value_t* self, T* value) {
  TGuard guard(Lock());
  if (!OursOf(value)) {
    ReleaseOf(value);
    return 0;
  }
  TValue& v = *Self(self);
  Drop(v);
  v.Data = Simple(Type);
  v.*Slot = value;
  return 1;
}

}  // namespace

bool TValueData::operator==(const TValueData& o) const {
  if (Type != o.Type) return false;
  switch (Type) {
    case VTYPE_BOOL: return Bool == o.Bool;
    case VTYPE_INT: return Int == o.Int;
    case VTYPE_DOUBLE: return Double == o.Double;
    case VTYPE_STRING: return String == o.String;
    default: return true;
  }
}

cef_value_t* NewValue(const TValueData& data) {
  auto* v = new TValue;
  InitCounted(v);
  v->Data = data;
  cef_value_t& s = v->S;
  s.is_valid = &ValueIsValid;
  s.is_owned = &ValueIsOwned;
  s.is_read_only = &ValueIsReadOnly;
  s.is_same = &ValueIsSame;
  s.is_equal = &ValueIsEqual;
  s.copy = &ValueCopy;
  s.get_type = &GetType;
  s.get_bool = &ValueRead<int, &BoolOf>;
  s.get_int = &ValueRead<int, &IntOf>;
  s.get_double = &ValueRead<double, &DoubleOf>;
  s.get_string = &ValueRead<cef_string_userfree_t, &StringOf>;
  s.get_binary = &ValueObject<cef_binary_value_t, &TValue::Binary>;
  s.get_dictionary = &ValueObject<cef_dictionary_value_t, &TValue::Dictionary>;
  s.get_list = &ValueObject<cef_list_value_t, &TValue::List>;
  s.set_null = &ValueSetNull;
  s.set_bool = &ValueSet<int, &BoolData>;
  s.set_int = &ValueSet<int, &IntData>;
  s.set_double = &ValueSet<double, &DoubleData>;
  s.set_string = &ValueSet<const cef_string_t*, &StringData>;
  s.set_binary = &ValueSetObject<cef_binary_value_t, &TValue::Binary, VTYPE_BINARY>;
  s.set_dictionary = &ValueSetObject<cef_dictionary_value_t, &TValue::Dictionary, VTYPE_DICTIONARY>;
  s.set_list = &ValueSetObject<cef_list_value_t, &TValue::List, VTYPE_LIST>;
  return &v->S;
}

TValueData ReadValue(cef_value_t* value) {
  TValueData d;
  if (!value || !value->get_type) {
    d.Type = VTYPE_INVALID;
    return d;
  }
  d.Type = value->get_type(value);
  if (d.Type == VTYPE_BOOL) d.Bool = value->get_bool(value) != 0;
  if (d.Type == VTYPE_INT) d.Int = value->get_int(value);
  if (d.Type == VTYPE_DOUBLE) d.Double = value->get_double(value);
  if (d.Type == VTYPE_STRING) {
    cef_string_userfree_t s = value->get_string(value);
    d.String = TextOf(s);
    if (s) cef_string_userfree_utf16_free(s);
  }
  return d;
}

}  // namespace standin

LIBCEF_EXPORT cef_value_t* cef_value_create() { return standin::NewValue({}); }

LIBCEF_EXPORT cef_binary_value_t* cef_binary_value_create(const void* data, size_t data_size) {
  if (!data || data_size == 0) return nullptr;
  return standin::NewOwner<cef_binary_value_t>(VTYPE_BINARY, data, data_size);
}

LIBCEF_EXPORT cef_dictionary_value_t* cef_dictionary_value_create() {
  return standin::NewOwner<cef_dictionary_value_t>(VTYPE_DICTIONARY);
}

LIBCEF_EXPORT cef_list_value_t* cef_list_value_create() {
  return standin::NewOwner<cef_list_value_t>(VTYPE_LIST);
}
