/*
 * Tests the containers: a queue with a pool of spare nodes, a pointer list and its locked variant,
 * a growing bit set, a list ordered by integer key, and integer array helpers. Contents are mostly
 * small integers dressed as pointers, so order and position can be compared without allocating.
 * Where ownership matters, TLogged objects write their id to a log when destroyed, and
 * TCountedItem counts nodes made and alive. Failed calls are turned into their message text, which
 * lets one comparison check both that an error was raised and what it says.
 */
#include "common/Containers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Local names for the three policies by their numeric value; the ordered list starts with the
// first one.
const TDuplicates DupIgnore = static_cast<TDuplicates>(0);
const TDuplicates DupAccept = static_cast<TDuplicates>(1);
const TDuplicates DupError = static_cast<TDuplicates>(2);

// Node class that counts its instances and carries an extra field that its
// Reset clears.
struct TCountedItem : TFIFOItem {
  static inline int Alive = 0;
  static inline int Made = 0;
  int Extra = 0;
  TCountedItem() {
    ++Alive;
    ++Made;
    // A value that Reset would not leave behind, so a node handed out without a Reset can be
    // recognized.
    Extra = 99;
  }
  ~TCountedItem() override { --Alive; }
  void Reset() override {
    TFIFOItem::Reset();
    Extra = 0;
  }
};

// Object whose destruction is recorded in a shared log.
struct TLogged : TObject {
  // The log is borrowed and has to outlive the object, whose destructor writes to it.
  TLogged(std::vector<int>* log, int id) : Log(log), Id(id) {}
  ~TLogged() override { Log->push_back(Id); }
  std::vector<int>* Log;
  int Id;
};

// Returns a marker text when nothing is raised, so the caller's comparison fails instead of
// passing silently. Exceptions of other types go through to the test.
template <class F>
std::wstring ListErrorText(F&& f) {
  try {
    f();
  } catch (const EListError& e) {
    EXPECT_EQ(e.ClassName(), L"EListError");
    return e.Message();
  }
  return L"<no EListError>";
}

// The result must not be dereferenced or freed; it just carries a number, and 0 becomes a null
// pointer.
void* P(intptr_t v) { return reinterpret_cast<void*>(v); }

class FIFOContainerTest : public ::testing::Test {
 protected:
  // The counters are static and would otherwise carry over from one test to the next.
  void SetUp() override {
    TCountedItem::Alive = 0;
    TCountedItem::Made = 0;
  }
};

TEST_F(FIFOContainerTest, PoolKeepsAtMostTheSpareLimit) {
  TFIFOContainer fifo(CreateFIFOItem<TCountedItem>, 2);
  for (intptr_t i = 1; i <= 3; ++i) fifo.Push(P(i));
  EXPECT_EQ(fifo.Count(), 3);
  EXPECT_EQ(TCountedItem::Made, 3);
  for (intptr_t i = 1; i <= 3; ++i) EXPECT_EQ(fifo.TakeItem(), P(i));
  EXPECT_EQ(fifo.Count(), 0);
  EXPECT_EQ(fifo.SpareCount(), 2);
  EXPECT_EQ(TCountedItem::Alive, 2);  // the third node was freed

  fifo.Push(P(7));  // reuses a pooled node
  EXPECT_EQ(TCountedItem::Made, 3);
  EXPECT_EQ(fifo.SpareCount(), 1);
  // At this point one node is queued and one is spare; Clear has to free both to bring Alive to 0.
  fifo.Clear();
  EXPECT_EQ(TCountedItem::Alive, 0);
  EXPECT_EQ(fifo.SpareCount(), 0);
}

TEST_F(FIFOContainerTest, EmptyQueueAndTailAfterLastTake) {
  TFIFOContainer fifo(CreateFIFOItem<TFIFOItem>, 10);
  EXPECT_EQ(fifo.TakeItem(), nullptr);
  EXPECT_EQ(fifo.Count(), 0);
  fifo.Push(P(1));
  EXPECT_EQ(fifo.TakeItem(), P(1));
  fifo.Push(P(2));  // must become the head, not hang off a stale tail
  fifo.Push(P(3));
  EXPECT_EQ(fifo.TakeItem(), P(2));
  EXPECT_EQ(fifo.TakeItem(), P(3));
  EXPECT_EQ(fifo.TakeItem(), nullptr);
  fifo.Push(nullptr);  // a queued none is told apart by the count
  EXPECT_EQ(fifo.Count(), 1);
  EXPECT_EQ(fifo.TakeItem(), nullptr);
  EXPECT_EQ(fifo.Count(), 0);
}

TEST_F(FIFOContainerTest, NodesAreResetWhenMadeAndWhenPooled) {
  TFIFOContainer fifo(CreateFIFOItem<TCountedItem>, 5);
  // The constructor set Extra to 99, so the 0 seen here shows that a new node is reset before it
  // is handed out.
  auto* fresh = static_cast<TCountedItem*>(fifo.AcquireItem());
  EXPECT_EQ(fresh->Extra, 0);
  EXPECT_EQ(fresh->Data, nullptr);
  fresh->Extra = 5;
  fresh->Data = P(11);
  fifo.AppendItem(fresh);  // appended as filled
  fifo.ForEach([](TFIFOItem* node, bool&, void*) {
    EXPECT_EQ(static_cast<TCountedItem*>(node)->Extra, 5);
  }, nullptr);
  EXPECT_EQ(fifo.TakeItem(), P(11));
  auto* pooled = static_cast<TCountedItem*>(fifo.AcquireItem());
  // TakeItem put the emptied node into the pool, and the next request returns the same one,
  // without the 5 that was stored in it.
  EXPECT_EQ(pooled, fresh);
  EXPECT_EQ(pooled->Extra, 0);
  EXPECT_EQ(pooled->Next, nullptr);
  // A node that was acquired but not appended belongs to neither the queue nor the pool, so it has
  // to be given back.
  fifo.ReleaseItem(pooled);
}

TEST_F(FIFOContainerTest, ForEachStopsWhenAskedAndMayFreeData) {
  std::vector<int> freed;
  TFIFOContainer fifo(CreateFIFOItem<TFIFOItem>, 10);
  for (int i = 1; i <= 4; ++i) fifo.Push(new TLogged(&freed, i));
  std::vector<int> seen;
  fifo.ForEach([&](TFIFOItem* node, bool& more, void* extra) {
    EXPECT_EQ(extra, P(42));
    int id = static_cast<TLogged*>(node->Data)->Id;
    seen.push_back(id);
    // Destroys the object but leaves the node in the queue, which is why the count stays 4 after
    // the loop.
    if (id == 2) fifo.FreeItemData(node);
    if (id == 3) more = false;
  }, P(42));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(freed, (std::vector<int>{2}));
  EXPECT_EQ(fifo.Count(), 4);

  fifo.FreeQueuedObjects();  // skips the node whose data is gone
  // Object 2 was freed during the loop; the others follow in queue order.
  EXPECT_EQ(freed, (std::vector<int>{2, 1, 3, 4}));
  EXPECT_EQ(fifo.Count(), 0);
}

// ---------------------------------------------------------------- TList

// Records every notification as (+id | -id).
class TNotifyingList : public TList {
 public:
  std::vector<intptr_t> Log;
  void NotifyItem(void* p, TListNotification action) override {
    intptr_t id = reinterpret_cast<intptr_t>(p);
    Log.push_back(action == lnAdded ? id : -id);
  }
};

std::vector<intptr_t> Contents(const TList& list) {
  std::vector<intptr_t> v;
  for (int32_t i = 0; i < list.Count(); ++i)
    v.push_back(reinterpret_cast<intptr_t>(list.Get(i)));
  return v;
}

TEST(ListTest, EditsAndNotifications) {
  TNotifyingList list;
  EXPECT_EQ(list.Add(P(1)), 0);
  EXPECT_EQ(list.Add(nullptr), 1);  // no notification for none
  list.Insert(0, P(3));
  list.Insert(3, P(4));  // index == count appends
  EXPECT_EQ(Contents(list), (std::vector<intptr_t>{3, 1, 0, 4}));
  // The item is taken out and put back so that it ends at the target index: 3, 1, 0, 4 becomes 1,
  // 0, 4, 3.
  list.Move(0, 3);  // no notifications
  EXPECT_EQ(Contents(list), (std::vector<intptr_t>{1, 0, 4, 3}));
  list.Move(3, 1);
  EXPECT_EQ(Contents(list), (std::vector<intptr_t>{1, 3, 0, 4}));
  list.Delete(0);
  EXPECT_EQ(list.Last(), P(4));
  // Three pointers were added and one deleted; the null entry and both moves left no trace in the
  // log.
  EXPECT_EQ(list.Log, (std::vector<intptr_t>{1, 3, 4, -1}));

  list.Log.clear();
  list.Add(P(3));
  // The list is now 3, 0, 4, 3. The flag chooses the direction of the search: false finds the
  // first match at 0, true the last one at 3.
  EXPECT_EQ(list.IndexOfItem(P(3), false), 0);
  EXPECT_EQ(list.IndexOfItem(P(3), true), 3);
  EXPECT_EQ(list.IndexOf(P(9)), -1);
  EXPECT_EQ(list.RemoveItem(P(3), true), 3);
  EXPECT_EQ(list.RemoveItem(P(9), false), -1);
  EXPECT_EQ(Contents(list), (std::vector<intptr_t>{3, 0, 4}));

  list.Log.clear();
  list.SetCount(5);  // grows with none, silently
  EXPECT_EQ(Contents(list), (std::vector<intptr_t>{3, 0, 4, 0, 0}));
  list.Add(P(6));
  list.Log.clear();
  list.SetCount(0);  // one deleted per non-none entry, last first
  EXPECT_EQ(list.Log, (std::vector<intptr_t>{-6, -4, -3}));
  list.Clear();
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(ListTest, ErrorsCarryTheirTextsAndLeaveTheListAlone) {
  TList list;
  // On an empty list Last reports index 0, not -1.
  EXPECT_EQ(ListErrorText([&] { list.Last(); }), L"List index out of bounds (0)");
  list.Add(P(1));
  list.Add(P(2));
  struct Case {
    const char* name;
    std::function<void()> call;
    std::wstring text;
  } cases[] = {
      {"Get(-1)", [&] { list.Get(-1); }, L"List index out of bounds (-1)"},
      {"Get(count)", [&] { list.Get(2); }, L"List index out of bounds (2)"},
      {"Insert(count+1)", [&] { list.Insert(3, P(5)); }, L"List index out of bounds (3)"},
      {"Insert(-1)", [&] { list.Insert(-1, P(5)); }, L"List index out of bounds (-1)"},
      {"Delete(count)", [&] { list.Delete(2); }, L"List index out of bounds (2)"},
      {"Move(0, count)", [&] { list.Move(0, 2); }, L"List index out of bounds (2)"},
      {"Move(-5, 1)", [&] { list.Move(-5, 1); }, L"List index out of bounds (-5)"},
      {"ChangeCapacity(1)", [&] { list.ChangeCapacity(1); }, L"List capacity out of bounds (1)"},
      {"SetCount(-1)", [&] { list.SetCount(-1); }, L"List count out of bounds (-1)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListErrorText(c.call), c.text) << c.name;
    // A refused call must not change the list, so the contents are compared after every case,
    // which also keeps the cases independent.
    EXPECT_EQ(Contents(list), (std::vector<intptr_t>{1, 2})) << c.name;
  }
}

TEST(ListTest, CapacityGrowsByTheCommonRule) {
  std::vector<int32_t> capacities;
  TList list;
  for (int i = 0; i < 100; ++i) {
    list.Add(P(i));
    if (capacities.empty() || capacities.back() != list.Capacity())
      capacities.push_back(list.Capacity());
  }
  // Steps of 4 up to 12, then of 16 up to 76, then a quarter of the capacity rounded down: 76 + 19
  // = 95 and 95 + 23 = 118.
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
}

TEST(ListTest, SortOrdersEveryShape) {
  std::mt19937 random(7);
  auto byValue = [](void* a, void* b) -> int32_t {
    intptr_t x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  };
  for (int size : {0, 1, 2, 3, 7, 64, 500}) {
    // The range of 3 produces many equal values, the range of 1000 few. Adding 1 keeps the entries
    // from being null pointers.
    for (int range : {3, 1000}) {
      TList list;
      std::vector<intptr_t> expected;
      for (int i = 0; i < size; ++i) {
        intptr_t v = static_cast<intptr_t>(random() % range) + 1;
        list.Add(P(v));
        expected.push_back(v);
      }
      std::sort(expected.begin(), expected.end());
      list.Sort(byValue);
      EXPECT_EQ(Contents(list), expected) << "size " << size << " range " << range;
    }
  }
}

TEST(ListTest, FreeObjectsLastFirst) {
  std::vector<int> freed;
  auto list = std::make_unique<TList>();
  for (int i = 1; i <= 3; ++i) list->Add(new TLogged(&freed, i));
  list->Add(nullptr);
  // Takes the owning pointer itself and leaves it null; the null entry in the list adds nothing to
  // the log.
  FreeListAndObjects(list);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(freed, (std::vector<int>{3, 2, 1}));
}

TEST(ThreadListTest, LockedAccessFromManyThreads) {
  auto list = std::make_unique<TThreadList>();
  std::vector<int> freed;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&list, &freed, t] {
      for (int i = 0; i < 250; ++i) {
        // The lock is held from here to UnlockList, around the Add. Without it the four threads
        // could change the inner list at the same time and lose items from the expected 4 * 250.
        TList* inner = list->LockList();
        inner->Add(new TLogged(&freed, t * 1000 + i));
        list->UnlockList();
      }
    });
  for (std::thread& t : threads) t.join();
  // Even this read takes the lock, which has to be released again before the list is freed.
  EXPECT_EQ(list->LockList()->Count(), 1000);
  list->UnlockList();
  FreeThreadListAndObjects(list);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(freed.size(), 1000u);
}

// ---------------------------------------------------------------- TBits

std::wstring BitsErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBitsError& e) {
    return e.Message();
  }
  return L"<no EBitsError>";
}

TEST(BitsTest, GrowsOnSetAndChecksIndexes) {
  TBits bits;
  bits.SetBit(100, true);
  EXPECT_EQ(bits.Size(), 101);
  EXPECT_TRUE(bits.GetBit(100));
  EXPECT_FALSE(bits.GetBit(99));
  EXPECT_FALSE(bits.GetBit(0));
  const std::wstring text = L"Bits index out of range";
  // Reading past the end raises and does not grow the set, unlike setting a bit; after the refused
  // calls the size is still 101.
  EXPECT_EQ(BitsErrorText([&] { bits.GetBit(101); }), text);
  EXPECT_EQ(BitsErrorText([&] { bits.GetBit(-1); }), text);
  EXPECT_EQ(BitsErrorText([&] { bits.SetBit(-1, true); }), text);
  EXPECT_EQ(BitsErrorText([&] { bits.SetSize(-1); }), text);
  EXPECT_EQ(bits.Size(), 101);

  // Bits 31 and 32 lie on both sides of a 32-bit word boundary; clearing one must leave the other
  // alone.
  bits.SetBit(31, true);
  bits.SetBit(32, true);
  bits.SetBit(32, false);
  EXPECT_TRUE(bits.GetBit(31));
  EXPECT_FALSE(bits.GetBit(32));
  bits.ClearAll();
  EXPECT_FALSE(bits.GetBit(31));
  EXPECT_FALSE(bits.GetBit(100));
}

TEST(BitsTest, BitsDroppedByShrinkingReadAsZeroAfterRegrowing) {
  TBits bits;
  bits.SetBit(3, true);
  bits.SetBit(10, true);
  bits.SetSize(5);
  EXPECT_TRUE(bits.GetBit(3));
  // Sizes 5 and 32 fit in the same 32-bit word, so a shrink that merely lowered the size would let
  // bit 10 show up again here.
  bits.SetSize(32);
  EXPECT_FALSE(bits.GetBit(10));
  EXPECT_TRUE(bits.GetBit(3));
}

// ---------------------------------------------------------------- ordered list

std::vector<std::pair<int32_t, int32_t>> Pairs(const TIntegerOrderedList& list) {
  std::vector<std::pair<int32_t, int32_t>> v;
  for (int32_t i = 0; i < list.Count(); ++i)
    v.emplace_back(list.Item(i).Key, list.Item(i).Value);
  return v;
}

TEST(OrderedListTest, KeepsKeyOrderUnderEachDuplicatesPolicy) {
  TIntegerOrderedList list;
  EXPECT_EQ(list.Duplicates(), DupIgnore);
  for (int32_t key : {50, -7, 20, 99, 0}) list.AddKey(key, key * 10);
  EXPECT_EQ(list.AddKey(20, 1), 2);  // existing index, nothing added
  EXPECT_EQ(Pairs(list), (std::vector<std::pair<int32_t, int32_t>>{
                             {-7, -70}, {0, 0}, {20, 200}, {50, 500}, {99, 990}}));

  list.SetDuplicates(DupAccept);
  // The new entry goes to index 2 and pushes the older one, with value 200, to index 3.
  EXPECT_EQ(list.AddKey(20, 1), 2);  // before the equal key
  EXPECT_EQ(list.Item(3).Value, 200);

  list.SetDuplicates(DupError);
  // The text shows the value in hexadecimal, 255 as $0FF, and not the key 50 that caused the
  // conflict.
  EXPECT_EQ(ListErrorText([&] { list.AddKey(50, 255); }),
            L"List does not allow duplicates ($0FF)");
  EXPECT_EQ(list.Count(), 6);
  EXPECT_EQ(ListErrorText([&] { list.Item(6); }), L"List index out of bounds (6)");

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(OrderedListTest, ManyKeysStaySorted) {
  TIntegerOrderedList list;
  std::mt19937 random(3);
  // The default policy drops repeated keys, so neighbours can be compared with strictly less; the
  // cast also yields negative keys.
  for (int i = 0; i < 1000; ++i) list.AddKey(static_cast<int32_t>(random()), i);
  for (int32_t i = 1; i < list.Count(); ++i)
    ASSERT_LT(list.Item(i - 1).Key, list.Item(i).Key) << "at " << i;
}

TEST(IntegerArrayTest, AppendFindContain) {
  TIntegerDynArray array;
  AppendInteger(array, 5);
  AppendInteger(array, 7);
  AppendInteger(array, 5);
  EXPECT_EQ(array, (TIntegerDynArray{5, 7, 5}));
  // With 5 stored at 0 and 2, the first position is returned.
  EXPECT_EQ(IntegerArrayIndexOf(array, 5), 0);
  EXPECT_EQ(IntegerArrayIndexOf(array, 7), 1);
  EXPECT_EQ(IntegerArrayIndexOf(array, 8), -1);
  EXPECT_TRUE(IntegerArrayContains(array, 7));
  EXPECT_FALSE(IntegerArrayContains(TIntegerDynArray(), 7));
}

}  // namespace
