// The engine's string containers: list, map (first match wins) and multimap,
// each kept in insertion order. Handles are objects of the stand-in,
// accounted in the ledger from alloc to free.
#include <string>
#include <utility>
#include <vector>

#include "platform/cefapi/LibCefExports.h"
#include "platform/libcef/Counted.h"
#include "platform/libcef/Ledger.h"

namespace {

using standin::TextOf;
using TPairs = std::vector<std::pair<std::wstring, std::wstring>>;

struct TList {
  std::vector<std::wstring> Items;
};
struct TMap {
  TPairs Items;
};
struct TMultimap {
  TPairs Items;
};


// The last argument asks for a copy, so the caller's string stays valid after the container
// changes or is freed. The set call first releases what out held, so out must be zeroed or a valid
// record. An empty text clears out and still answers 1.
int Put(const std::wstring& text, cef_string_t* out) {
  if (!out) return 0;
  return cef_string_utf16_set(text.data(), text.size(), out, 1);
}

// The ledger records the address together with its kind, and Free must later be called with the
// same kind and type.
template <class T>
T* Alloc(ledger::TKind kind) {
  T* object = new T;
  ledger::HandOut(kind, object);
  return object;
}

// The ledger decides whether the handle is deleted: one that was already freed, or that belongs to
// another kind, is not found and stays untouched. TakeBack comes before delete because a freed
// address may be reused at once by an Alloc on another thread, whose new entry would then be mixed
// up with the old one.
template <class T>
void Free(ledger::TKind kind, void* handle) {
  if (handle && ledger::TakeBack(kind, handle)) delete static_cast<T*>(handle);
}

// These casts check nothing: the caller has to pass a non-null handle that came from the matching
// alloc function.
TList* List(cef_string_list_t h) { return static_cast<TList*>(h); }
TMap* Map(cef_string_map_t h) { return static_cast<TMap*>(h); }
TMultimap* Multi(cef_string_multimap_t h) { return static_cast<TMultimap*>(h); }

// Shared by the map and the multimap. index counts pairs in insertion order, and key picks which
// half is returned; an index past the end gives 0 and leaves out alone.
int PairPart(const TPairs& items, size_t index, bool key, cef_string_t* out) {
  if (index >= items.size()) return 0;
  return Put(key ? items[index].first : items[index].second, out);
}

}  // namespace

LIBCEF_EXPORT cef_string_list_t cef_string_list_alloc() {
  return Alloc<TList>(ledger::lkStringList);
}
LIBCEF_EXPORT size_t cef_string_list_size(cef_string_list_t list) {
  return list ? List(list)->Items.size() : 0;
}
LIBCEF_EXPORT int cef_string_list_value(cef_string_list_t list, size_t index, cef_string_t* value) {
  // 0 means there is no such item; an item that is an empty string still gives 1, so callers can
  // tell the two apart.
  if (!list || index >= List(list)->Items.size()) return 0;
  return Put(List(list)->Items[index], value);
}
LIBCEF_EXPORT void cef_string_list_append(cef_string_list_t list, const cef_string_t* value) {
  if (list) List(list)->Items.push_back(TextOf(value));
}
LIBCEF_EXPORT void cef_string_list_clear(cef_string_list_t list) {
  if (list) List(list)->Items.clear();
}
LIBCEF_EXPORT void cef_string_list_free(cef_string_list_t list) {
  Free<TList>(ledger::lkStringList, list);
}
// The copy is a separate handle with its own ledger entry, so the caller frees it independently of
// the source list.
LIBCEF_EXPORT cef_string_list_t cef_string_list_copy(cef_string_list_t list) {
  if (!list) return nullptr;
  TList* copy = Alloc<TList>(ledger::lkStringList);
  copy->Items = List(list)->Items;
  return copy;
}

LIBCEF_EXPORT cef_string_map_t cef_string_map_alloc() { return Alloc<TMap>(ledger::lkStringMap); }
LIBCEF_EXPORT size_t cef_string_map_size(cef_string_map_t map) {
  return map ? Map(map)->Items.size() : 0;
}
// Scans from the front and stops at the first equal key. After appending a=1 and then a=2, find
// for a gives 1, although the size is 2 and the second pair can still be read by index.
LIBCEF_EXPORT int cef_string_map_find(cef_string_map_t map, const cef_string_t* key,
                                      cef_string_t* value) {
  if (!map) return 0;
  const std::wstring k = TextOf(key);
  for (const auto& item : Map(map)->Items)
    if (item.first == k) return Put(item.second, value);
  return 0;
}
LIBCEF_EXPORT int cef_string_map_key(cef_string_map_t map, size_t index, cef_string_t* key) {
  return map ? PairPart(Map(map)->Items, index, true, key) : 0;
}
LIBCEF_EXPORT int cef_string_map_value(cef_string_map_t map, size_t index, cef_string_t* value) {
  return map ? PairPart(Map(map)->Items, index, false, value) : 0;
}
// Appends without looking for an existing key, so a duplicate adds a pair rather than replacing
// the value.
LIBCEF_EXPORT int cef_string_map_append(cef_string_map_t map, const cef_string_t* key,
                                        const cef_string_t* value) {
  if (!map) return 0;
  Map(map)->Items.emplace_back(TextOf(key), TextOf(value));
  return 1;
}
LIBCEF_EXPORT void cef_string_map_clear(cef_string_map_t map) {
  if (map) Map(map)->Items.clear();
}
LIBCEF_EXPORT void cef_string_map_free(cef_string_map_t map) {
  Free<TMap>(ledger::lkStringMap, map);
}

LIBCEF_EXPORT cef_string_multimap_t cef_string_multimap_alloc() {
  return Alloc<TMultimap>(ledger::lkStringMultimap);
}
LIBCEF_EXPORT size_t cef_string_multimap_size(cef_string_multimap_t map) {
  return map ? Multi(map)->Items.size() : 0;
}
// The result is the range for cef_string_multimap_enumerate: value_index runs from 0 to this count
// minus 1.
LIBCEF_EXPORT size_t cef_string_multimap_find_count(cef_string_multimap_t map,
                                                    const cef_string_t* key) {
  if (!map) return 0;
  const std::wstring k = TextOf(key);
  size_t count = 0;
  for (const auto& item : Multi(map)->Items) count += item.first == k ? 1 : 0;
  return count;
}
// value_index counts only the pairs whose key matches. With a=1, b=2, a=3, key a and value_index
// 1, the first pair lowers the index to 0, b is skipped, and the third pair answers 3.
LIBCEF_EXPORT int cef_string_multimap_enumerate(cef_string_multimap_t map, const cef_string_t* key,
                                                size_t value_index, cef_string_t* value) {
  if (!map) return 0;
  const std::wstring k = TextOf(key);
  for (const auto& item : Multi(map)->Items) {
    if (item.first != k) continue;
    if (value_index == 0) return Put(item.second, value);
    --value_index;
  }
  // Reached when the key is missing or has value_index or fewer values; value keeps its old
  // content.
  return 0;
}
// index is a position among all pairs, so a key with three values turns up at three positions.
LIBCEF_EXPORT int cef_string_multimap_key(cef_string_multimap_t map, size_t index,
                                          cef_string_t* key) {
  return map ? PairPart(Multi(map)->Items, index, true, key) : 0;
}
LIBCEF_EXPORT int cef_string_multimap_value(cef_string_multimap_t map, size_t index,
                                            cef_string_t* value) {
  return map ? PairPart(Multi(map)->Items, index, false, value) : 0;
}
LIBCEF_EXPORT int cef_string_multimap_append(cef_string_multimap_t map, const cef_string_t* key,
                                             const cef_string_t* value) {
  if (!map) return 0;
  Multi(map)->Items.emplace_back(TextOf(key), TextOf(value));
  return 1;
}
LIBCEF_EXPORT void cef_string_multimap_clear(cef_string_multimap_t map) {
  if (map) Multi(map)->Items.clear();
}
LIBCEF_EXPORT void cef_string_multimap_free(cef_string_multimap_t map) {
  Free<TMultimap>(ledger::lkStringMultimap, map);
}
