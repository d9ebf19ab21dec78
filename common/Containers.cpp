/*
 * Implements the queue, pointer list, locked list, bit array and integer helpers over plain arrays
 * and linked nodes. Queue nodes circulate: acquired from the spare chain, linked at the tail,
 * unlinked at the head, then handed back to the chain or deleted. In the pointer list the backing
 * array is kept at full capacity and the count marks how much of it is live, so capacity must be
 * raised before the count and lowered after it. Removal notifications go out after the list has
 * been updated, so an override sees the finished state.
 */
#include "common/Containers.h"

#include <algorithm>
#include <utility>

#include "common/FormatUtil.h"

namespace {

[[noreturn]] void RaiseListError(const wchar_t* format, int32_t value) {
  throw EListError(FormatText(format, {value}));
}

// The cast from void* adjusts nothing, so the stored pointer must have been converted from a
// TObject*. A pointer to another base of the same object would give a wrong address.
void FreeAsObject(void* p) { delete static_cast<TObject*>(p); }

}  // namespace

// Starting from 0 the capacities run 4, 8, 12, 28, 44, 60, 76, 95: 8 still takes the small step,
// and 76 grows by 76 / 4 = 19.
int32_t GrowListCapacity(int32_t capacity) {
  if (capacity > 64) return capacity + capacity / 4;
  if (capacity > 8) return capacity + 16;
  return capacity + 4;
}

namespace containers_detail {

void RaiseListIndexError(int32_t index) {
  RaiseListError(L"List index out of bounds (%d)", index);
}

void RaiseDuplicateError(int32_t value) {
  throw EListError(FormatText(L"List does not allow duplicates ($0%x)", {value}));
}

}  // namespace containers_detail

// ---------------------------------------------------------------- FIFO

void TFIFOItem::Reset() {
  Next = nullptr;
  Data = nullptr;
}

TFIFOContainer::TFIFOContainer(TFIFOItemClass nodeClass, int32_t spareLimit)
    : FSpareLimit(spareLimit), FNodeClass(nodeClass) {}

TFIFOContainer::~TFIFOContainer() { Clear(); }

void TFIFOContainer::Push(void* data) {
  TFIFOItem* node = AcquireItem();
  node->Data = data;
  AppendItem(node);
}

void* TFIFOContainer::TakeItem() {
  TFIFOItem* node = FHead;
  if (!node) return nullptr;
  FHead = node->Next;
  // AppendItem tests FTail to decide whether the queue is empty, so a stale tail here would make
  // the next append link to a recycled or deleted node.
  if (!FHead) FTail = nullptr;
  --FCount;
  // Read before the release, which either resets the node or deletes it.
  void* data = node->Data;
  ReleaseItem(node);
  return data;
}

TFIFOItem* TFIFOContainer::AcquireItem() {
  if (TFIFOItem* node = FSpareHead) {
    FSpareHead = node->Next;
    // Cuts the node off from the spare chain, which its Next still pointed into.
    node->Next = nullptr;
    --FSpareCount;
    return node;
  }
  TFIFOItem* node = FNodeClass();
  node->Reset();
  return node;
}

void TFIFOContainer::ReleaseItem(TFIFOItem* node) {
  if (!node) return;
  if (FSpareCount < FSpareLimit) {
    node->Reset();
    // Linked after Reset, because Reset clears Next and would lose the rest of the chain.
    node->Next = FSpareHead;
    FSpareHead = node;
    ++FSpareCount;
  } else {
    delete node;
  }
}

void TFIFOContainer::AppendItem(TFIFOItem* node) {
  node->Next = nullptr;
  if (FTail)
    FTail->Next = node;
  else
    FHead = node;
  FTail = node;
  ++FCount;
}

void TFIFOContainer::ForEach(const TFIFOVisitor& visitor, void* extra) {
  bool continueWalk = true;
  // Next is read after the visitor returns, so a node appended during the visit is reached too,
  // and the current node must still be alive then.
  for (TFIFOItem* node = FHead; node && continueWalk; node = node->Next)
    visitor(node, continueWalk, extra);
}

void TFIFOContainer::FreeQueuedObjects() {
  // Loops on the count, not on the returned data, because a queued nullptr would otherwise end the
  // loop early.
  while (FCount > 0) {
    void* data = TakeItem();
    if (data) FreeAsObject(data);
  }
}

void TFIFOContainer::FreeItemData(TFIFOItem* node) {
  if (!node || !node->Data) return;
  void* data = node->Data;
  // Cleared before the delete, so a destructor that looks at this node does not find a pointer to
  // itself.
  node->Data = nullptr;
  FreeAsObject(data);
}

void TFIFOContainer::Clear() {
  while (TFIFOItem* node = FHead) {
    FHead = node->Next;
    delete node;
  }
  FTail = nullptr;
  FCount = 0;
  while (TFIFOItem* node = FSpareHead) {
    FSpareHead = node->Next;
    delete node;
  }
  FSpareCount = 0;
}

// ---------------------------------------------------------------- TList

TList::~TList() { TList::Clear(); }

void TList::ExpandCapacity() { ChangeCapacity(GrowListCapacity(FCapacity)); }

void TList::NotifyItem(void*, TListNotification) {}

// The order matters: ChangeCapacity(0) raises while entries remain. SetCount also sends the
// lnDeleted notifications.
void TList::Clear() {
  SetCount(0);
  ChangeCapacity(0);
}

void TList::CheckIndex(int32_t index, int32_t limit) const {
  // The unsigned comparison covers both ends: -1 becomes 4294967295 and fails against any limit
  // that is not negative.
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(limit))
    containers_detail::RaiseListIndexError(index);
}

int32_t TList::Add(void* p) {
  if (FCount == FCapacity) ExpandCapacity();
  int32_t index = FCount;
  FItems[index] = p;
  ++FCount;
  if (p) NotifyItem(p, lnAdded);
  return index;
}

void TList::Insert(int32_t index, void* p) {
  CheckIndex(index, FCount + 1);
  if (FCount == FCapacity) ExpandCapacity();
  // Moves from the back because the ranges overlap to the right. Inserting at 1 in A, B, C moves C
  // to slot 3, then B to slot 2, leaving slot 1 free.
  std::move_backward(FItems.begin() + index, FItems.begin() + FCount,
                     FItems.begin() + FCount + 1);
  FItems[index] = p;
  ++FCount;
  if (p) NotifyItem(p, lnAdded);
}

void TList::Delete(int32_t index) {
  CheckIndex(index, FCount);
  void* p = FItems[index];
  std::move(FItems.begin() + index + 1, FItems.begin() + FCount,
            FItems.begin() + index);
  --FCount;
  // Slots past the count are kept at nullptr, and the entry is already gone when the notification
  // runs.
  FItems[FCount] = nullptr;
  if (p) NotifyItem(p, lnDeleted);
}

void* TList::Get(int32_t index) const {
  CheckIndex(index, FCount);
  return FItems[index];
}

void* TList::Last() const {
  if (FCount == 0) containers_detail::RaiseListIndexError(0);
  return FItems[FCount - 1];
}

int32_t TList::IndexOf(void* p) const { return IndexOfItem(p, false); }

int32_t TList::IndexOfItem(void* p, bool fromBack) const {
  if (fromBack) {
    for (int32_t i = FCount - 1; i >= 0; --i)
      if (FItems[i] == p) return i;
  } else {
    for (int32_t i = 0; i < FCount; ++i)
      if (FItems[i] == p) return i;
  }
  return -1;
}

int32_t TList::RemoveItem(void* p, bool fromBack) {
  int32_t index = IndexOfItem(p, fromBack);
  if (index >= 0) Delete(index);
  return index;
}

void TList::Move(int32_t from, int32_t to) {
  if (from == to) return;
  CheckIndex(to, FCount);
  CheckIndex(from, FCount);
  void* p = FItems[from];
  // The direction follows the overlap. In A, B, C, D a move from 1 to 3 shifts C and D one down
  // and gives A, C, D, B; a move from 3 to 1 shifts B and C one up and gives A, D, B, C.
  if (from < to)
    std::move(FItems.begin() + from + 1, FItems.begin() + to + 1,
              FItems.begin() + from);
  else
    std::move_backward(FItems.begin() + to, FItems.begin() + from,
                       FItems.begin() + from + 1);
  FItems[to] = p;
}

void TList::ChangeCapacity(int32_t n) {
  if (n < FCount) RaiseListError(L"List capacity out of bounds (%d)", n);
  if (n == FCapacity) return;
  FItems.resize(static_cast<size_t>(n));
  // A vector resized to 0 keeps its storage; swapping with an empty one releases it.
  if (n == 0) TPointerList().swap(FItems);
  FCapacity = n;
}

void TList::SetCount(int32_t n) {
  if (n < 0) RaiseListError(L"List count out of bounds (%d)", n);
  // Grows to exactly n, without the headroom that ExpandCapacity adds.
  if (n > FCapacity) ChangeCapacity(n);
  if (n > FCount) {
    std::fill(FItems.begin() + FCount, FItems.begin() + n, nullptr);
    FCount = n;
    return;
  }
  // The count and the slot are updated before each notification, so an override never sees the
  // entry being dropped as still listed.
  while (FCount > n) {
    --FCount;
    void* p = FItems[FCount];
    FItems[FCount] = nullptr;
    if (p) NotifyItem(p, lnDeleted);
  }
}

void TList::Sort(const TListSortCompare& compare) {
  auto compareAt = [&](int32_t i, int32_t j) {
    return compare(FItems[i], FItems[j]);
  };
  auto exchange = [&](int32_t i, int32_t j) { std::swap(FItems[i], FItems[j]); };
  if (FCount > 1) QuickSortRange(0, FCount - 1, compareAt, exchange);
}

void TList::FreeObjectsAndClear() {
  for (int32_t i = FCount - 1; i >= 0; --i) {
    void* p = FItems[i];
    // With the slots emptied here, the later Clear finds only nullptr entries and sends no
    // lnDeleted for the deleted objects.
    FItems[i] = nullptr;
    if (p) FreeAsObject(p);
  }
  Clear();
}

// ---------------------------------------------------------------- TThreadList

TThreadList::TThreadList() : FList(std::make_unique<TList>()) {}

TThreadList::~TThreadList() {
  // Waits for a thread that still holds the list before deleting it.
  FLock.Enter();
  FList.reset();
  FLock.Leave();
}

// The pointer is for use only until UnlockList; the lock stays held after this returns.
TList* TThreadList::LockList() {
  FLock.Enter();
  return FList.get();
}

void TThreadList::UnlockList() { FLock.Leave(); }

void ClearThreadListObjects(TThreadList& list) {
  TList* inner = list.LockList();
  // A throwing destructor or notification must not leave the lock held, so the lock is left before
  // the exception goes on.
  try {
    inner->FreeObjectsAndClear();
  } catch (...) {
    list.UnlockList();
    throw;
  }
  list.UnlockList();
}

void FreeThreadListAndObjects(std::unique_ptr<TThreadList>& list) {
  if (!list) return;
  ClearThreadListObjects(*list);
  // The caller's variable is already empty when the list is destroyed at the end of the scope.
  std::unique_ptr<TThreadList> doomed = std::move(list);
}

// ---------------------------------------------------------------- TBits

namespace {

[[noreturn]] void RaiseBitsError() {
  throw EBitsError(L"Bits index out of range");
}

}  // namespace

TBits::~TBits() { SetSize(0); }

void TBits::SetSize(int32_t n) {
  if (n < 0) RaiseBitsError();
  if (n == FSize) return;
  size_t words = (static_cast<size_t>(n) + 31) / 32;
  FBits.resize(words, 0);
  // Clears the dropped bits of the last word, so later growth reads them as 0. Shrinking from 64
  // to 40 keeps two words and masks the second with 0xFF. A multiple of 32 is left out because its
  // mask would be 0 and wipe a full word.
  if (n < FSize && n % 32 != 0) FBits[words - 1] &= (1u << (n % 32)) - 1;
  if (n == 0) std::vector<uint32_t>().swap(FBits);
  FSize = n;
}

void TBits::SetBit(int32_t i, bool value) {
  // INT32_MAX is refused because i + 1 would overflow.
  if (i < 0 || i == INT32_MAX) RaiseBitsError();
  if (i >= FSize) SetSize(i + 1);
  // Bit 37 lies in word 1 with mask 1 << 5. The array has grown by now even if the value is false.
  uint32_t mask = 1u << (i % 32);
  if (value)
    FBits[i / 32] |= mask;
  else
    FBits[i / 32] &= ~mask;
}

bool TBits::GetBit(int32_t i) const {
  if (i < 0 || i >= FSize) RaiseBitsError();
  return (FBits[i / 32] >> (i % 32)) & 1u;
}

void TBits::ClearAll() { std::fill(FBits.begin(), FBits.end(), 0u); }

// ---------------------------------------------------------------- ordered list

int32_t TIntegerOrderedList::CompareKeys(const int32_t& a,
                                         const int32_t& b) const {
  // Compares instead of subtracting, since a difference such as INT32_MIN - 1 would overflow and
  // give the wrong sign.
  return a < b ? -1 : (a > b ? 1 : 0);
}

// ---------------------------------------------------------------- integer arrays

void AppendInteger(TIntegerDynArray& array, int32_t value) {
  array.push_back(value);
}

int32_t IntegerArrayIndexOf(const TIntegerDynArray& array, int32_t value) {
  auto it = std::find(array.begin(), array.end(), value);
  return it == array.end() ? -1 : static_cast<int32_t>(it - array.begin());
}

bool IntegerArrayContains(const TIntegerDynArray& array, int32_t value) {
  return IntegerArrayIndexOf(array, value) >= 0;
}
