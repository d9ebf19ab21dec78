/*
 * Keeps strings with an attached object pointer in an array of plain pairs, and turns text blocks
 * or streams into such lists and back. Loading runs from stream bytes through decoding to a line
 * splitter, which clears the list and calls Add per line. Adding to a sorted list first asks Find
 * for a place, and Find, sorting and lookups rely on the virtual CompareItemTexts, so the derived
 * class decides both order and equality. Item strings are raw pointers freed by hand, so code that
 * drops or moves a pair must keep one owner per string.
 */
#include "common/StringLists.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "common/Containers.h"
#include "common/Streams.h"
#include "common/TextConvert.h"

namespace {

// One shared empty value per text type lets Get return a reference even for an item whose FString
// is null.
template <class T>
const T& EmptyText() {
  static const T empty;
  return empty;
}

[[noreturn]] void RaiseListError(const std::wstring& message) {
  throw EStringListError(message);
}

// The general template has no body, so a list of another text type needs its own specialization
// before GetText can link.
template <class T>
T LineBreak();
template <>
std::wstring LineBreak<std::wstring>() { return L"\r\n"; }
template <>
std::string LineBreak<std::string>() { return "\r\n"; }

// NUL must count as a line end: SplitLines reads 0 past the end of the text, and that is what
// stops its inner loop.
bool IsUnicodeLineEnd(wchar_t c, wchar_t extra) {
  return c == 0 || c == 10 || c == 11 || c == 12 || c == 13 || c == 0x2028 ||
         c == 0x2029 || c == extra;
}

bool IsByteLineEnd(char c, char extra) {
  return c == 0 || c == 10 || c == 13 || c == extra;
}

// Splits text into lines (see SetTextSplit); the end of the text and an
// embedded NUL end the last line.
template <class L, class T, class IsEnd>
void SplitLines(L& list, const T& text, bool keepTrailingEmpty, IsEnd isEnd) {
  list.Clear();
  const size_t n = text.size();
  // Reading past the end yields 0, so the end of the text and an embedded NUL take the same path
  // and at(i + 1) needs no bounds check.
  auto at = [&](size_t i) { return i < n ? text[i] : typename T::value_type(0); };
  size_t i = 0;
  // Traced for "a", CR, LF, "b": the first line is "a" with i at 1, the CR LF pair moves i to 3,
  // then "b" is added and the 0 at index 4 ends the loop. An empty text adds nothing.
  while (at(i) != 0) {
    size_t start = i;
    while (!isEnd(at(i))) ++i;
    // Add follows the list's own rules, so a sorted list puts lines in sort order and with
    // dupIgnore drops repeated ones.
    list.Add(text.substr(start, i - start));
    if (at(i) == 0) break;
    if (at(i) == 13 && at(i + 1) == 10)
      i += 2;
    else
      ++i;
    // Only a line break that ends the text gets here with i >= n: "a" plus LF gives "a" and an
    // empty item with the flag, just "a" without it.
    if (keepTrailingEmpty && i >= n) list.Add(T());
  }
}

// Code unit by code unit (as unsigned Unit), then the shorter first: the
// difference of the first unequal units or of the lengths.
template <class Unit, class T>
int32_t CompareOrdinal(const T& a, const T& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // The unsigned cast matters for bytes: 0xE9 against 'a' gives 233 - 97 = 136, while a signed
    // char would sort it before 'a'.
    Unit ca = static_cast<Unit>(a[i]);
    Unit cb = static_cast<Unit>(b[i]);
    if (ca != cb) return static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
  }
  return static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size());
}

// All bytes from the stream's position to its end.
std::string ReadRest(TStream& stream, int64_t remaining) {
  if (remaining <= 0) return std::string();
  // Stream reads take a signed 32-bit count, so a larger remainder is refused before the buffer is
  // allocated.
  if (remaining > 0x7FFFFFFF) throw EOutOfMemory();
  std::string bytes(static_cast<size_t>(remaining), '\0');
  int32_t got = 0;
  // A read may deliver fewer bytes than asked, so it repeats until the count is met. A result of 0
  // or less ends the loop without an error, and the buffer is cut to what arrived.
  while (got < static_cast<int32_t>(remaining)) {
    int32_t n = stream.Read(&bytes[got], static_cast<int32_t>(remaining) - got);
    if (n <= 0) break;
    got += n;
  }
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

}  // namespace

// ------------------------------------------------------------ TStringListGen

template <class T>
TStringListGen<T>::~TStringListGen() {
  ReleaseStrings(0, FCount);
}

// Covers from up to but not including to. Pointers are set to null so that a second release of the
// same slot does nothing.
template <class T>
void TStringListGen<T>::ReleaseStrings(int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) {
    delete FItems[i].FString;
    FItems[i].FString = nullptr;
  }
}

// The unsigned comparison catches negative indexes too: -1 becomes 4294967295, which is above
// every valid limit.
template <class T>
void TStringListGen<T>::CheckIndex(int32_t index, int32_t limit) const {
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(limit))
    RaiseListError(L"List index out of bounds (" + std::to_wstring(index) + L")");
}

template <class T>
void TStringListGen<T>::Grow() {
  ChangeCapacity(GrowListCapacity(FCapacity));
}

// Never cuts off live items, since n below FCount raises. New slots are null pairs, and FCapacity
// changes only after the resize succeeded, so it keeps matching FItems.size().
template <class T>
void TStringListGen<T>::ChangeCapacity(int32_t n) {
  if (n < FCount || n < 0)
    RaiseListError(L"List capacity out of bounds (" + std::to_wstring(n) + L")");
  FItems.resize(static_cast<size_t>(n), TBaseStringItem{nullptr, nullptr});
  FItems.shrink_to_fit();
  FCapacity = n;
}

// The caller has already checked the index and the sort order. Growing comes before the string is
// allocated, so a failed growth leaks nothing, and the data pointer is taken after it because a
// resize can move the array.
template <class T>
void TStringListGen<T>::InsertItem(int32_t index, const T& s, TObject* obj) {
  if (FCount == FCapacity) Grow();
  T* text = s.empty() ? nullptr : new T(s);
  static_assert(std::is_trivially_copyable_v<TBaseStringItem>);
  TBaseStringItem* items = FItems.data();
  // Opens a gap by moving the tail: with 5 items and index 2, three pairs move up one slot. Block
  // moves are valid only while the pair stays trivially copyable, which the assertion enforces.
  if (index < FCount)
    std::memmove(items + index + 1, items + index,
                 static_cast<size_t>(FCount - index) * sizeof(TBaseStringItem));
  items[index] = TBaseStringItem{text, obj};
  ++FCount;
}

template <class T>
int32_t TStringListGen<T>::Add(const T& s) {
  return AddObject(s, static_cast<TObject*>(nullptr));
}

template <class T>
int32_t TStringListGen<T>::AddObject(const T& s, TObject* obj) {
  int32_t index = FCount;
  // Find runs only for a sorted list and overwrites index with the insertion point or the equal
  // item. With dupIgnore the existing item keeps its object and obj is not stored; with dupAccept
  // the new item goes in at the index found.
  if (FSorted && Find(s, index)) {
    if (FDuplicates == dupIgnore) return index;
    if (FDuplicates == dupError)
      RaiseListError(L"String list does not allow duplicates");
  }
  InsertItem(index, s, obj);
  return index;
}

// The cast does not adjust the address, so a real object must be passed as its TObject pointer for
// FreeObjectsAndClear to delete it properly.
template <class T>
int32_t TStringListGen<T>::AddObject(const T& s, void* obj) {
  return AddObject(s, static_cast<TObject*>(obj));
}

// Without this overload a plain nullptr would be ambiguous between the TObject and void pointer
// versions.
template <class T>
int32_t TStringListGen<T>::AddObject(const T& s, std::nullptr_t) {
  return AddObject(s, static_cast<TObject*>(nullptr));
}

template <class T>
void TStringListGen<T>::InsertObject(int32_t index, const T& s, TObject* obj) {
  if (FSorted) RaiseListError(L"Operation not allowed on sorted list");
  // The limit is FCount + 1 so that index == FCount is accepted and appends.
  CheckIndex(index, FCount + 1);
  InsertItem(index, s, obj);
}

template <class T>
const T& TStringListGen<T>::Get(int32_t index) const {
  CheckIndex(index, FCount);
  const T* text = FItems[index].FString;
  return text ? *text : EmptyText<T>();
}

template <class T>
TObject* TStringListGen<T>::GetObject(int32_t index) const {
  CheckIndex(index, FCount);
  return FItems[index].FObject;
}

template <class T>
void TStringListGen<T>::Put(int32_t index, const T& s) {
  if (FSorted) RaiseListError(L"Operation not allowed on sorted list");
  CheckIndex(index, FCount);
  // The copy is made before the old string is deleted, so s may refer to this very item and a
  // failed allocation leaves the item unchanged.
  T* text = s.empty() ? nullptr : new T(s);
  delete FItems[index].FString;
  FItems[index].FString = text;
}

template <class T>
void TStringListGen<T>::Delete(int32_t index) {
  CheckIndex(index, FCount);
  delete FItems[index].FString;
  TBaseStringItem* items = FItems.data();
  --FCount;
  // FCount is already reduced here: deleting index 1 of 5 moves 4 - 1 = 3 pairs down. The last
  // slot then still holds a copy of a moved pair and is cleared, so no string has two owners.
  if (index < FCount)
    std::memmove(items + index, items + index + 1,
                 static_cast<size_t>(FCount - index) * sizeof(TBaseStringItem));
  items[FCount] = TBaseStringItem{nullptr, nullptr};
}

// Valid only while the items are in CompareItemTexts order. The callback compares the item with s,
// so a negative result means the item lies before s.
template <class T>
bool TStringListGen<T>::Find(const T& s, int32_t& index) const {
  return FindSortedIndex(
      FCount, FDuplicates == dupAccept,
      [&](int32_t i) { return CompareItemTexts(Get(i), s); }, index);
}

template <class T>
bool TStringListGen<T>::FindIndex(const T& s, int32_t& index) const {
  if (FSorted) return Find(s, index);
  for (int32_t i = 0; i < FCount; ++i) {
    if (CompareItemTexts(Get(i), s) == 0) {
      index = i;
      return true;
    }
  }
  index = -1;
  return false;
}

// On a sorted list a failed search leaves an insertion point in index, so the return flag, not
// index, decides on -1.
template <class T>
int32_t TStringListGen<T>::IndexOf(const T& s) const {
  int32_t index;
  return FindIndex(s, index) ? index : -1;
}

// A null result means either no such string or an item without an object. The sorted branch stops
// at the first equal item it probes: with three equal items it probes index 1 and returns that
// object, while Find with dupAccept would answer 0.
template <class T>
TObject* TStringListGen<T>::ObjectOf(const T& s) const {
  if (!FSorted) {
    int32_t index;
    return FindIndex(s, index) ? FItems[index].FObject : nullptr;
  }
  int32_t lo = 0, hi = FCount - 1;
  while (lo <= hi) {
    int32_t mid = static_cast<int32_t>(
        (static_cast<uint32_t>(lo) + static_cast<uint32_t>(hi)) >> 1);
    int32_t c = CompareItemTexts(Get(mid), s);
    if (c == 0) return FItems[mid].FObject;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

template <class T>
void TStringListGen<T>::SetSorted(bool flag) {
  if (flag == FSorted) return;
  // Sorting comes before the flag is set, so the list counts as sorted only once its order is
  // right. Clearing the flag keeps the present order, and equal items already in the list are not
  // removed.
  if (flag) Sort();
  FSorted = flag;
}

template <class T>
void TStringListGen<T>::Clear() {
  if (FCount <= 0) return;
  ReleaseStrings(0, FCount);
  FCount = 0;
  // Swapping with a temporary gives the array's memory back, so FCapacity must drop to 0 with it.
  TBaseStringItemList().swap(FItems);
  FCapacity = 0;
}

template <class T>
void TStringListGen<T>::FreeObjectsAndClear() {
  if (FCount <= 0) return;
  for (int32_t i = FCount - 1; i >= 0; --i) {
    // The slot is emptied before the delete, so a destructor that looks at the list does not find
    // the dying object there. Each object may be carried by one slot only, or it would be deleted
    // twice.
    TObject* obj = FItems[i].FObject;
    FItems[i].FObject = nullptr;
    delete obj;
  }
  Clear();
}

template <class T>
void TStringListGen<T>::Sort() {
  auto compareAt = [this](int32_t i, int32_t j) {
    return CompareItemTexts(Get(i), Get(j));
  };
  // Whole pairs are swapped, so each object stays with its string and no text is copied.
  auto exchange = [this](int32_t i, int32_t j) { std::swap(FItems[i], FItems[j]); };
  if (FCount > 1) QuickSortRange(0, FCount - 1, compareAt, exchange);
}

template <class T>
T TStringListGen<T>::GetTextWithDelimiter(const T& delimiter) const {
  // Without this return, FCount - 1 would be -1 and turn into a huge size_t in the length sum.
  if (FCount == 0) return T();
  // The exact length is reserved up front: "ab", "" and "c" joined by ", " need 2 * 2 + 3 = 7
  // characters.
  size_t length = delimiter.size() * static_cast<size_t>(FCount - 1);
  for (int32_t i = 0; i < FCount; ++i) length += Get(i).size();
  T result;
  result.reserve(length);
  for (int32_t i = 0; i < FCount; ++i) {
    if (i > 0) result += delimiter;
    result += Get(i);
  }
  return result;
}

template <class T>
T TStringListGen<T>::GetText() const {
  return GetTextWithDelimiter(LineBreak<T>());
}

// The header declares these instantiations extern, so the member code for both text types is
// generated here.
template class TStringListGen<std::wstring>;
template class TStringListGen<std::string>;

// ------------------------------------------------------- TUnicodeStringList

int32_t TUnicodeStringList::CompareItemTexts(const std::wstring& a,
                                             const std::wstring& b) const {
  return CompareOrdinal<uint16_t>(a, b);
}

void TUnicodeStringList::SetText(const std::wstring& text) {
  SetTextSplit(text, L'\r');
}

void TUnicodeStringList::SetTextSplit(const std::wstring& text, wchar_t extra) {
  SplitLines(*this, text, FKeepTrailingEmptyLine,
             [extra](wchar_t c) { return IsUnicodeLineEnd(c, extra); });
}

void TUnicodeStringList::LoadFromStream(TStream& stream,
                                        TTextEncodingKind encoding) {
  int64_t start = stream.GetPosition();
  unsigned char mark[3] = {0, 0, 0};
  int32_t got = stream.Read(mark, 3);
  int kind = 0, markLength = 0;
  // A mark is looked for only when three bytes could be read.
  if (got == 3) {
    if (mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
      kind = tekUTF8;
      markLength = 3;
    } else if (mark[0] == 0xFF && mark[1] == 0xFE) {
      kind = tekUTF16LE;
      markLength = 2;
    }
  }
  // Bytes read beyond the mark belong to the text, so the stream goes back: from start 10, an FF
  // FE mark resumes at 12, and no mark at 10.
  stream.Seek(start + markLength, soBeginning);
  if (kind == 0) kind = encoding == tekDefault ? tekAnsi : encoding;
  int64_t remaining = stream.GetStreamSize() - stream.GetPosition();
  // With nothing left to read the list is just emptied, before the encoding is checked, so an
  // unknown kind raises only when there is text.
  if (remaining <= 0) {
    Clear();
    return;
  }
  std::wstring text;
  switch (kind) {
    case tekUTF16LE: {
      // Clearing the lowest bit drops an odd last byte: 7 remaining bytes are read as 6, giving 3
      // code units.
      std::string bytes = ReadRest(stream, remaining & ~int64_t{1});
      text.resize(bytes.size() / 2);
      if (!text.empty()) std::memcpy(&text[0], bytes.data(), text.size() * 2);
      break;
    }
    case tekUTF8:
      text = Utf8ToText(ReadRest(stream, remaining));
      break;
    case tekAnsi:
      text = CodePageToText(CP_ACP, ReadRest(stream, remaining));
      break;
    default:
      throw Exception(L"Unsupported string format (" + std::to_wstring(kind) +
                      L")");
  }
  // The list is first touched here, so an exception while reading or decoding leaves the old items
  // in place.
  SetTextSplit(text, L'\r');
}

int32_t TUnicodeStringListCaseInsensitive::CompareItemTexts(
    const std::wstring& a, const std::wstring& b) const {
  int r = CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(),
                         static_cast<int>(a.size()), b.data(),
                         static_cast<int>(b.size()));
  // CompareStringW returns 0 on failure, which would otherwise pass for "less"; ordinal order
  // takes its place. Its normal results 1, 2 and 3 become -1, 0 and 1 by subtracting CSTR_EQUAL.
  if (r == 0) return TUnicodeStringList::CompareItemTexts(a, b);
  return r - CSTR_EQUAL;
}

// ------------------------------------------------------- TRawByteStringList

int32_t TRawByteStringList::CompareItemTexts(const std::string& a,
                                             const std::string& b) const {
  return CompareOrdinal<unsigned char>(a, b);
}

void TRawByteStringList::SetText(const std::string& text) {
  SetTextSplit(text, '\r');
}

void TRawByteStringList::SetTextSplit(const std::string& text, char extra) {
  SplitLines(*this, text, FKeepTrailingEmptyLine,
             [extra](char c) { return IsByteLineEnd(c, extra); });
}

// No byte order mark is looked for, so one would stay in the first line.
void TRawByteStringList::LoadFromStream(TStream& stream) {
  int64_t remaining = stream.GetStreamSize() - stream.GetPosition();
  SetTextSplit(ReadRest(stream, remaining), '\r');
}

// Writes at the stream's current position and adds no line break after the last item.
void TRawByteStringList::SaveToMemoryStream(TMemoryStream& stream) const {
  std::string text = GetText();
  if (!text.empty())
    stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

// ------------------------------------------------------------------ helpers

namespace {

// Deletes the attached objects too, so the list must not carry integer markers. The variable is
// set to null before the list itself is deleted, so it never points to a destroyed list.
template <class L>
void FreeListVariable(L*& list) {
  if (!list) return;
  list->FreeObjectsAndClear();
  L* doomed = list;
  list = nullptr;
  delete doomed;
}

}  // namespace

void FreeUnicodeStringList(TUnicodeStringList*& list) { FreeListVariable(list); }

void FreeRawByteStringList(TRawByteStringList*& list) { FreeListVariable(list); }

void AppendUnicodeString(TUnicodeStringDynArray& array, const std::wstring& s) {
  array.push_back(s);
}

void AddUnicodeString(TUnicodeStringDynArray& array, const std::wstring& s) {
  array.push_back(s);
}

// Linear search by exact equality; the first match wins.
int32_t UnicodeStringArrayIndexOf(const TUnicodeStringDynArray& array,
                                  const std::wstring& s) {
  for (size_t i = 0; i < array.size(); ++i)
    if (array[i] == s) return static_cast<int32_t>(i);
  return -1;
}

bool UnicodeStringArrayContains(const TUnicodeStringDynArray& array,
                                const std::wstring& s) {
  return UnicodeStringArrayIndexOf(array, s) >= 0;
}

void AppendRawByteString(TRawByteStringDynArray& array, const std::string& s) {
  array.push_back(s);
}

void AddRawByteString(TRawByteStringDynArray& array, const std::string& s) {
  array.push_back(s);
}

// For "a", NUL, "bc", NUL, NUL the pointer advances by 2, then by 3, and stops at the final NUL.
// Without that closing empty string the loop would run past the block.
void AddMultiSzToList(TUnicodeStringList& list, const wchar_t* block) {
  if (!block) return;
  while (*block) {
    std::wstring s(block);
    list.Add(s);
    block += s.size() + 1;
  }
}
