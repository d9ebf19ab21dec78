// Containers: the small containers of the library.
//   TFIFOContainer / TFIFOItem  first-in-first-out queue of untyped pointers
//                               whose nodes are recycled through a bounded
//                               pool of spare nodes;
//   TList / TThreadList         pointer list and its locked companion;
//   TBits                       growable bit array;
//   TOrderedListGen             key-ordered list of (key, value) pairs,
//                               TIntegerOrderedList for 32-bit keys;
//   integer-array helpers;
//   QuickSortRange / FindSortedIndex  the sort and binary search shared by
//                               the lists here and the string lists.
//
// Ownership: lists and queues do not own the pointers they carry; only the
// free-and-clear helpers delete them, each as a TObject (see BaseObject.h).
// A TFIFOContainer owns its nodes, queued and spare.
// Threads: nothing here locks by itself except TThreadList; owners of the
// other containers hold their own lock around every call.
// Errors: EListError "List index out of bounds (%d)", "List capacity out of
// bounds (%d)", "List count out of bounds (%d)", "List does not allow
// duplicates ($0%x)"; EBitsError "Bits index out of range". A failed call
// leaves the container as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/BaseObject.h"
#include "common/Exceptions.h"
#include "common/Sync.h"

class EListError : public Exception {
 public:
  using Exception::Exception;
};

class EBitsError : public Exception {
 public:
  using Exception::Exception;
};

// Duplicates policy of sorted containers: dupIgnore (0), dupAccept (1),
// dupError (2). The enumerators are defined with the string lists
// (StringLists.h); include that header to name them.
enum TDuplicates : uint8_t;

// Growth of the library's growable arrays: capacity c becomes c + c/4 when
// c > 64, c + 16 when c is 9..64, c + 4 when c <= 8.
int32_t GrowListCapacity(int32_t capacity);

// ---------------------------------------------------------------- sort and search

// Quicksort (not stable) of the entries l..r of an indexed container, shared
// by TList and the string lists: compare(i, j) answers negative, 0 or
// positive for the entries at i and j; exchange(i, j) swaps them. Recurses
// into the smaller part and loops on the larger.
template <class Compare, class Exchange>
void QuickSortRange(int32_t l, int32_t r, Compare& compare, Exchange& exchange) {
  while (l < r) {
    if (r == l + 1) {
      if (compare(l, r) > 0) exchange(l, r);
      return;
    }
    int32_t p = static_cast<int32_t>(
        (static_cast<uint32_t>(l) + static_cast<uint32_t>(r)) >> 1);
    int32_t i = l;
    int32_t j = r;
    do {
      while (i != p && compare(i, p) < 0) ++i;
      while (j != p && compare(j, p) > 0) --j;
      if (i <= j) {
        if (i != j) exchange(i, j);
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - l < r - i) {
      if (l < j) QuickSortRange(l, j, compare, exchange);
      l = i;
    } else {
      if (i < r) QuickSortRange(i, r, compare, exchange);
      r = j;
    }
  }
}

// Binary search of count sorted entries, shared by TOrderedListGen and the
// string lists: compareAt(i) answers the entry at i against the key. True
// when found; index is an equal entry (the first of several when
// firstOfEqual) or the insertion point.
template <class CompareAt>
bool FindSortedIndex(int32_t count, bool firstOfEqual, CompareAt&& compareAt,
                     int32_t& index) {
  int32_t lo = 0;
  int32_t hi = count - 1;
  bool found = false;
  while (lo <= hi) {
    int32_t mid = static_cast<int32_t>(
        (static_cast<uint32_t>(lo) + static_cast<uint32_t>(hi)) >> 1);
    int32_t c = compareAt(mid);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        if (!firstOfEqual) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

// ---------------------------------------------------------------- FIFO

// One queue node. Subclasses that carry more fields override Reset to clear
// them too (and call the base).
class TFIFOItem : public TObject {
 public:
  TFIFOItem() = default;
  // Clears Next and Data.
  virtual void Reset();

  TFIFOItem* Next = nullptr;
  void* Data = nullptr;
};

// The node class of a container: makes one new node.
using TFIFOItemClass = TFIFOItem* (*)();
template <class T>
TFIFOItem* CreateFIFOItem() {
  return new T();
}

// visitor(node, continueWalk, extra): continueWalk is true on entry; clear it
// to stop the walk. The visitor may change the node's data but must not
// unlink nodes.
using TFIFOVisitor =
    std::function<void(TFIFOItem* node, bool& continueWalk, void* extra)>;

class TFIFOContainer : public TObject {
 public:
  // nodeClass: e.g. CreateFIFOItem<TFIFOItem>; at most spareLimit idle nodes
  // are kept for reuse.
  TFIFOContainer(TFIFOItemClass nodeClass, int32_t spareLimit);
  ~TFIFOContainer() override;
  TFIFOContainer(const TFIFOContainer&) = delete;
  TFIFOContainer& operator=(const TFIFOContainer&) = delete;

  // Appends data at the tail in a node taken with AcquireItem.
  void Push(void* data);
  // Unlinks the head node, recycles it and returns its data; nullptr for an
  // empty queue (a node holding nullptr also answers nullptr: look at Count).
  void* TakeItem();
  // A spare node, or a new (reset) node of the node class. The caller owns
  // it until it hands it to AppendItem or ReleaseItem.
  TFIFOItem* AcquireItem();
  // Resets the node into the pool while the pool holds fewer than the spare
  // limit; deletes it otherwise.
  void ReleaseItem(TFIFOItem* node);
  // Appends a node the caller made and filled (data and extra fields kept);
  // the container owns it from now on.
  void AppendItem(TFIFOItem* node);
  // Walks the queued nodes from head to tail.
  void ForEach(const TFIFOVisitor& visitor, void* extra);
  // Takes every queued node and deletes its data as a TObject (nodes
  // without data are skipped).
  void FreeQueuedObjects();
  // Deletes the node's data as a TObject and sets it to nullptr; the node
  // stays where it is.
  void FreeItemData(TFIFOItem* node);
  // Deletes all queued nodes (not their data) and all spare nodes.
  void Clear();

  int32_t Count() const { return FCount; }
  int32_t SpareCount() const { return FSpareCount; }
  int32_t SpareLimit() const { return FSpareLimit; }

 private:
  TFIFOItem* FHead = nullptr;
  TFIFOItem* FTail = nullptr;
  int32_t FCount = 0;
  TFIFOItem* FSpareHead = nullptr;
  int32_t FSpareCount = 0;
  int32_t FSpareLimit;
  TFIFOItemClass FNodeClass;
};

// ---------------------------------------------------------------- TList

enum TListNotification : uint8_t { lnAdded = 0, lnExtracted = 1, lnDeleted = 2 };

// Negative, 0 or positive, as a sorts before, with or after b.
using TListSortCompare = std::function<int32_t(void* a, void* b)>;

class TList : public TObject {
 public:
  using TPointerList = std::vector<void*>;

  TList() = default;
  // Runs TList::Clear (a subclass that wants NotifyItem for the entries left
  // at destruction clears in its own destructor).
  ~TList() override;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  // Grows the capacity by GrowListCapacity.
  virtual void ExpandCapacity();
  // Called after p (not nullptr) was added to or removed from the list;
  // empty here.
  virtual void NotifyItem(void* p, TListNotification action);
  // SetCount(0), ChangeCapacity(0).
  virtual void Clear();

  int32_t Add(void* p);
  // index == Count appends; index > Count raises the index error.
  void Insert(int32_t index, void* p);
  void Delete(int32_t index);
  void* Get(int32_t index) const;
  // The last entry; an empty list raises the index error with index 0.
  void* Last() const;
  int32_t IndexOf(void* p) const;
  int32_t IndexOfItem(void* p, bool fromBack) const;
  // Deletes the first (or last) occurrence; its former index or -1.
  int32_t RemoveItem(void* p, bool fromBack);
  // Takes the entry at from out and reinserts it at to; no notifications.
  void Move(int32_t from, int32_t to);
  // n < Count raises "List capacity out of bounds (%d)".
  void ChangeCapacity(int32_t n);
  // n < 0 raises "List count out of bounds (%d)"; growing adds nullptr
  // entries; shrinking notifies lnDeleted for each dropped entry (not
  // nullptr), the last first.
  void SetCount(int32_t n);
  // Quicksort (not stable).
  void Sort(const TListSortCompare& compare);
  // Deletes every entry as a TObject, the last first, then Clear.
  void FreeObjectsAndClear();

  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }

 protected:
  void CheckIndex(int32_t index, int32_t limit) const;

  TPointerList FItems;  // size() == capacity
  int32_t FCount = 0;
  int32_t FCapacity = 0;
};

// FreeObjectsAndClear, then deletes the list and empties the variable.
template <class L>
void FreeListAndObjects(std::unique_ptr<L>& list) {
  if (!list) return;
  list->FreeObjectsAndClear();
  std::unique_ptr<L> doomed = std::move(list);
}

// A TList behind a critical section:
//   TList* list = threadList.LockList(); ... threadList.UnlockList();
class TThreadList : public TObject {
 public:
  TThreadList();
  // Locks, frees the list, unlocks.
  ~TThreadList() override;
  TThreadList(const TThreadList&) = delete;
  TThreadList& operator=(const TThreadList&) = delete;

  // Enters the lock and returns the inner list; the caller calls UnlockList.
  TList* LockList();
  void UnlockList();

 private:
  TCriticalSection FLock;
  std::unique_ptr<TList> FList;
};

// Under the lock: deletes every object, the last first, and clears the list.
void ClearThreadListObjects(TThreadList& list);
// ClearThreadListObjects, then deletes the list and empties the variable.
void FreeThreadListAndObjects(std::unique_ptr<TThreadList>& list);

// ---------------------------------------------------------------- TBits

// Bit i is bit i mod 32 of word i div 32; new bits are 0.
class TBits : public TObject {
 public:
  TBits() = default;
  ~TBits() override;

  // n < 0 raises the error. Bits beyond a smaller size are dropped (they read
  // as 0 when the array grows again).
  void SetSize(int32_t n);
  int32_t Size() const { return FSize; }
  // i >= Size grows the array to i + 1 bits; i < 0 raises the error.
  void SetBit(int32_t i, bool value);
  // i outside 0..Size-1 raises the error.
  bool GetBit(int32_t i) const;
  void ClearAll();

 private:
  std::vector<uint32_t> FBits;
  int32_t FSize = 0;
};

// ---------------------------------------------------------------- ordered list

namespace containers_detail {
[[noreturn]] void RaiseListIndexError(int32_t index);
[[noreturn]] void RaiseDuplicateError(int32_t value);
constexpr uint8_t DupAccept = 1;
constexpr uint8_t DupError = 2;
}  // namespace containers_detail

// (key, value) pairs ordered by CompareKeys; AddKey inserts by binary search.
template <class K>
class TOrderedListGen : public TObject {
 public:
  struct TBaseItem {
    K Key;
    int32_t Value;
  };
  using TBaseItemList = std::vector<TBaseItem>;

  TOrderedListGen() = default;
  ~TOrderedListGen() override { Clear(); }

  // Negative, 0 or positive.
  virtual int32_t CompareKeys(const K& a, const K& b) const = 0;

  // Index of the new pair. An equal key: dupIgnore answers the existing
  // index without adding; dupError raises "List does not allow duplicates
  // ($0%x)" with the value; dupAccept inserts before the equal keys.
  int32_t AddKey(const K& key, int32_t value) {
    int32_t index = 0;
    if (Find(key, index)) {
      auto policy = static_cast<uint8_t>(FDuplicates);
      if (policy == containers_detail::DupError)
        containers_detail::RaiseDuplicateError(value);
      if (policy != containers_detail::DupAccept) return index;
    }
    if (FCount == FCapacity) {
      FCapacity = GrowListCapacity(FCapacity);
      FItems.resize(static_cast<size_t>(FCapacity));
    }
    for (int32_t i = FCount; i > index; --i) FItems[i] = std::move(FItems[i - 1]);
    FItems[index] = TBaseItem{key, value};
    ++FCount;
    return index;
  }

  // Binary search: true when found; index is the equal pair (the first of
  // several with dupAccept) or the insertion point.
  bool Find(const K& key, int32_t& index) const {
    return FindSortedIndex(
        FCount,
        static_cast<uint8_t>(FDuplicates) == containers_detail::DupAccept,
        [&](int32_t i) { return CompareKeys(FItems[i].Key, key); }, index);
  }

  // Count 0 and the item array released (when there are items).
  void Clear() {
    if (FCount > 0) {
      FCount = 0;
      FCapacity = 0;
      TBaseItemList().swap(FItems);
    }
  }

  const TBaseItem& Item(int32_t index) const {
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(FCount))
      containers_detail::RaiseListIndexError(index);
    return FItems[index];
  }
  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates value) { FDuplicates = value; }

 protected:
  TBaseItemList FItems;  // size() == capacity
  int32_t FCount = 0;
  int32_t FCapacity = 0;
  TDuplicates FDuplicates = static_cast<TDuplicates>(0);  // dupIgnore
};

class TIntegerOrderedList : public TOrderedListGen<int32_t> {
 public:
  // -1, 0 or 1.
  int32_t CompareKeys(const int32_t& a, const int32_t& b) const override;
};
static_assert(sizeof(TIntegerOrderedList::TBaseItem) == 8);

// ---------------------------------------------------------------- integer arrays

using TIntegerDynArray = std::vector<int32_t>;

void AppendInteger(TIntegerDynArray& array, int32_t value);
// First index of value, or -1.
int32_t IntegerArrayIndexOf(const TIntegerDynArray& array, int32_t value);
bool IntegerArrayContains(const TIntegerDynArray& array, int32_t value);
