// StringLists: the library's string lists of (string, object) pairs, sorted
// or not, with a duplicates policy; instantiated for UTF-16 text
// (TUnicodeStringList) and for byte strings (TRawByteStringList); plus small
// helpers on string arrays.
//
// Ownership: a list never owns the objects it carries; only
// FreeObjectsAndClear (and FreeUnicodeStringList / FreeRawByteStringList)
// delete them. An object slot may also carry a small integer marker cast to
// a pointer (folder enumeration does); such lists must not free objects.
// Threads: no lock; a list belongs to one thread at a time or its owner
// guards it.
// Errors: EStringListError with the fixed texts below; a failed operation
// leaves the list as it was.
#pragma once

// windows.h first: its GetObject macro renames GetObject below the same way
// in every translation unit.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/BaseObject.h"
#include "common/Exceptions.h"

class TStream;
class TMemoryStream;

enum TDuplicates : uint8_t { dupIgnore = 0, dupAccept = 1, dupError = 2 };

// Text encodings of TUnicodeStringList.LoadFromStream.
enum TTextEncodingKind : uint8_t {
  tekDefault = 0,  // treated as tekAnsi
  tekUTF16LE = 1,
  tekUTF8 = 2,
  tekAnsi = 3,  // the system code page
};

// "List index out of bounds (%d)", "String list does not allow duplicates",
// "Operation not allowed on sorted list", "List capacity out of bounds (%d)".
class EStringListError : public Exception {
 public:
  using Exception::Exception;
};

template <class T>
class TStringListGen {
 public:
  // Plain pair moved with block moves on insert and delete; the list owns
  // FString (nullptr stands for an empty string), never FObject.
  struct TBaseStringItem {
    T* FString;
    TObject* FObject;
  };
  using TBaseStringItemList = std::vector<TBaseStringItem>;

  TStringListGen() = default;
  TStringListGen(const TStringListGen&) = delete;
  TStringListGen& operator=(const TStringListGen&) = delete;
  virtual ~TStringListGen();

  // Negative, 0 or positive; the order of the list.
  virtual int32_t CompareItemTexts(const T& a, const T& b) const = 0;
  // Empties the list and releases the item array; an empty list is left as
  // it is (its capacity stays).
  virtual void Clear();
  // Sorts the items (not stable); does not set the sorted flag.
  virtual void Sort();

  int32_t Add(const T& s);
  // Unsorted: appends. Sorted: inserts at its place, or answers the index of
  // an equal item (dupIgnore), or raises (dupError).
  int32_t AddObject(const T& s, TObject* obj);
  int32_t AddObject(const T& s, void* obj);
  int32_t AddObject(const T& s, std::nullptr_t);
  void InsertObject(int32_t index, const T& s, TObject* obj);
  const T& Get(int32_t index) const;
  TObject* GetObject(int32_t index) const;
  void Put(int32_t index, const T& s);
  void Delete(int32_t index);

  // Binary search of a sorted list: true when found; index is the equal item
  // (the first one with dupAccept) or the insertion point.
  bool Find(const T& s, int32_t& index) const;
  // As Find on a sorted list; linear from the front otherwise (index -1
  // when absent).
  bool FindIndex(const T& s, int32_t& index) const;
  int32_t IndexOf(const T& s) const;
  TObject* ObjectOf(const T& s) const;

  void SetSorted(bool flag);
  bool Sorted() const { return FSorted; }
  void SetDuplicates(TDuplicates d) { FDuplicates = d; }
  TDuplicates Duplicates() const { return FDuplicates; }
  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }
  void ChangeCapacity(int32_t n);

  // Deletes every item's object (last first), then Clear.
  void FreeObjectsAndClear();

  // Items joined with CR LF (none after the last).
  T GetText() const;
  T GetTextWithDelimiter(const T& delimiter) const;

 protected:
  void Grow();
  void InsertItem(int32_t index, const T& s, TObject* obj);
  void CheckIndex(int32_t index, int32_t limit) const;
  void ReleaseStrings(int32_t from, int32_t to);

  TBaseStringItemList FItems;  // size() == capacity
  int32_t FCount = 0;
  int32_t FCapacity = 0;
  bool FSorted = false;
  TDuplicates FDuplicates = dupIgnore;
};

extern template class TStringListGen<std::wstring>;
extern template class TStringListGen<std::string>;

// Ordinal order of UTF-16 code units.
class TUnicodeStringList : public TStringListGen<std::wstring> {
 public:
  TUnicodeStringList() = default;

  int32_t CompareItemTexts(const std::wstring& a,
                           const std::wstring& b) const override;

  // SetTextSplit(text, CR): splits at line breaks only.
  void SetText(const std::wstring& text);
  // Clears the list and adds one item per line; a line ends at NUL, LF, VT,
  // FF, CR (CR LF counts once), U+2028, U+2029 or the extra character.
  void SetTextSplit(const std::wstring& text, wchar_t extra);
  void SetKeepTrailingEmptyLine(bool flag) { FKeepTrailingEmptyLine = flag; }
  // Replaces the items with the text from the stream's position to its end;
  // a UTF-8 (EF BB BF) or UTF-16LE (FF FE) mark overrides the encoding.
  // Raises Exception "Unsupported string format (%d)" for an unknown kind.
  void LoadFromStream(TStream& stream, TTextEncodingKind encoding);

  wchar_t FNameValueSeparator = L'=';

 protected:
  bool FKeepTrailingEmptyLine = false;
};

// Case-insensitive order of the user's default locale.
class TUnicodeStringListCaseInsensitive : public TUnicodeStringList {
 public:
  int32_t CompareItemTexts(const std::wstring& a,
                           const std::wstring& b) const override;
};

// Byte-wise order (unsigned bytes).
class TRawByteStringList : public TStringListGen<std::string> {
 public:
  TRawByteStringList() = default;

  int32_t CompareItemTexts(const std::string& a,
                           const std::string& b) const override;

  void SetText(const std::string& text);
  // As the Unicode twin with the terminators NUL, LF, CR and extra.
  void SetTextSplit(const std::string& text, char extra);
  void SetKeepTrailingEmptyLine(bool flag) { FKeepTrailingEmptyLine = flag; }
  // All bytes from the stream's position to its end, split into lines.
  void LoadFromStream(TStream& stream);
  // Writes GetText into the stream (nothing for an empty text).
  void SaveToMemoryStream(TMemoryStream& stream) const;

  char FNameValueSeparator = '=';

 protected:
  bool FKeepTrailingEmptyLine = false;
};

// FreeObjectsAndClear, then deletes the list and sets the variable to none.
void FreeUnicodeStringList(TUnicodeStringList*& list);
void FreeRawByteStringList(TRawByteStringList*& list);

using TUnicodeStringDynArray = std::vector<std::wstring>;
using TRawByteStringDynArray = std::vector<std::string>;

void AppendUnicodeString(TUnicodeStringDynArray& array, const std::wstring& s);
void AddUnicodeString(TUnicodeStringDynArray& array, const std::wstring& s);
bool UnicodeStringArrayContains(const TUnicodeStringDynArray& array,
                                const std::wstring& s);
int32_t UnicodeStringArrayIndexOf(const TUnicodeStringDynArray& array,
                                  const std::wstring& s);
void AppendRawByteString(TRawByteStringDynArray& array, const std::string& s);
void AddRawByteString(TRawByteStringDynArray& array, const std::string& s);
// Adds each NUL-terminated string of a block ending with an empty string;
// a null block adds nothing.
void AddMultiSzToList(TUnicodeStringList& list, const wchar_t* block);
