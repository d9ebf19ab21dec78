/*
 * Checks executable thunks that let an object's method serve as a plain window procedure, and the
 * message-only windows built on them. A call through a thunk packs its arguments into a
 * TWindowMessage, hands that to the bound method and returns the record's Result. Freeing a thunk
 * gives back its slot, but its page stays until ReleaseFreeInstancePages. The counters cover more
 * than one test's thunks, so the tests compare with values taken beforehand.
 */
#include "common/UtilWindow.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// Records what its window method receives and answers a set result.
struct TRecorder {
  int Index = 0;
  std::vector<TWindowMessage> Seen;
  LRESULT Answer = 0;

  // The record is copied before Result is set, so Seen keeps the 0 it arrived with, which a test
  // checks.
  void Handle(TWindowMessage& message) {
    Seen.push_back(message);
    message.Result = Answer;
  }
};

// Pages are released only when all their slots are free: start each test
// from the pages that live thunks still hold.
class UtilWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the counts: a free page left by an earlier test would otherwise enter the
    // baseline and vanish at the next release.
    ReleaseFreeInstancePages();
    FInUse = WindowProcInstanceCount();
    FPages = WindowProcInstancePageCount();
  }
  int32_t FInUse = 0;
  int32_t FPages = 0;
};

TEST_F(UtilWindowTest, ThunksRouteEachCallToTheirOwnObject) {
  // One page and one slot more: every thunk, the one on the second page
  // included, reaches its own object with the message record.
  std::vector<TRecorder> recorders(ThunksPerPage + 1);
  std::vector<WNDPROC> thunks;
  // Each thunk is bound to the address of its recorder, so the vector has its full size from the
  // start and must not grow while thunks live.
  for (size_t i = 0; i < recorders.size(); ++i) {
    recorders[i].Index = static_cast<int>(i);
    recorders[i].Answer = 1000 + static_cast<LRESULT>(i);
    thunks.push_back(MakeWindowProcInstance(
        TWindowMethod::Of<&TRecorder::Handle>(&recorders[i])));
    ASSERT_NE(thunks.back(), nullptr);
    // Thunk 314 still fits on the first new page; the one after it opens the second.
    if (i + 1 == ThunksPerPage) {
      EXPECT_EQ(WindowProcInstancePageCount(), FPages + 1);
    }
  }
  EXPECT_EQ(WindowProcInstancePageCount(), FPages + 2) << "the 315th thunk needs a new page";
  EXPECT_EQ(WindowProcInstanceCount(), FInUse + ThunksPerPage + 1);

  // Takes the first two, one from the middle, index 313 as the last before the page change and
  // index 314 as the one that needed the new page.
  for (size_t i : {size_t{0}, size_t{1}, size_t{157}, recorders.size() - 2, recorders.size() - 1}) {
    // Called directly, without Windows in between, so a made-up window handle will do; the
    // recorder never uses it.
    LRESULT result = thunks[i](reinterpret_cast<HWND>(0x1234), WM_USER + 7,
                               static_cast<WPARAM>(i), static_cast<LPARAM>(-5));
    EXPECT_EQ(result, recorders[i].Answer) << "thunk " << i;
    ASSERT_EQ(recorders[i].Seen.size(), 1u) << "thunk " << i;
    EXPECT_EQ(recorders[i].Seen[0].Msg, static_cast<UINT>(WM_USER + 7)) << "thunk " << i;
    EXPECT_EQ(recorders[i].Seen[0].WParam, static_cast<WPARAM>(i)) << "thunk " << i;
    // A negative value shows that the sign survives the way through the thunk.
    EXPECT_EQ(recorders[i].Seen[0].LParam, -5) << "thunk " << i;
    EXPECT_EQ(recorders[i].Seen[0].Result, 0) << "the record starts with result 0";
  }

  for (WNDPROC thunk : thunks) FreeWindowProcInstance(thunk);
  EXPECT_EQ(WindowProcInstanceCount(), FInUse);
  EXPECT_EQ(WindowProcInstancePageCount(), FPages + 2) << "pages stay until released";
  ReleaseFreeInstancePages();
  EXPECT_EQ(WindowProcInstancePageCount(), FPages);

  // The free list survived the release: a new thunk still works.
  TRecorder again;
  again.Answer = 77;
  WNDPROC thunk = MakeWindowProcInstance(TWindowMethod::Of<&TRecorder::Handle>(&again));
  EXPECT_EQ(thunk(nullptr, WM_NULL, 0, 0), 77);
  FreeWindowProcInstance(thunk);
}

TEST_F(UtilWindowTest, CodeIsNeverWritableAndFreeingIsForgiving) {
  TRecorder recorder;
  WNDPROC thunk = MakeWindowProcInstance(TWindowMethod::Of<&TRecorder::Handle>(&recorder));
  ASSERT_NE(thunk, nullptr);
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_NE(VirtualQuery(reinterpret_cast<void*>(thunk), &info, sizeof(info)), 0u);
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
  // The page right after the code holds the method pairs: data only.
  auto* next = static_cast<uint8_t*>(info.BaseAddress) + info.RegionSize;
  // RegionSize covers the run of pages with equal attributes, so next is the first address after
  // the executable ones.
  ASSERT_NE(VirtualQuery(next, &info, sizeof(info)), 0u);
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));

  int32_t inUse = WindowProcInstanceCount();
  FreeWindowProcInstance(nullptr);
  // One address lies inside a live thunk but not at its start, and the next is a real window
  // procedure that is no thunk. Neither may release a slot.
  FreeWindowProcInstance(reinterpret_cast<WNDPROC>(reinterpret_cast<uint8_t*>(thunk) + 1));
  FreeWindowProcInstance(DefWindowProcW);
  EXPECT_EQ(WindowProcInstanceCount(), inUse) << "foreign addresses are ignored";
  FreeWindowProcInstance(thunk);
  // The slot is already free, so this must not lower the count again: two calls, one slot less.
  FreeWindowProcInstance(thunk);
  EXPECT_EQ(WindowProcInstanceCount(), inUse - 1) << "a second free is ignored";
}

// A window method that can throw or destroy its own window.
struct TWindowOwner {
  HWND Window = nullptr;
  int Calls = 0;

  void Handle(TWindowMessage& message) {
    if (message.Msg == WM_USER + 1) {
      ++Calls;
      message.Result = 42;
    } else if (message.Msg == WM_USER + 2) {
      throw std::runtime_error("window method failed");
    } else if (message.Msg == WM_USER + 3) {
      // The handle is kept in a local because the field is cleared before the window goes.
      HWND window = Window;
      Window = nullptr;
      DeallocateUtilWindow(window);  // from inside its own message
      // By now the window has been given up, yet this result must still reach the sender, which
      // expects 9.
      message.Result = 9;
    } else {
      message.Result = DefWindowProcW(Window, message.Msg, message.WParam, message.LParam);
    }
  }
};

TEST_F(UtilWindowTest, UtilWindowsAreMessageOnlyAndRouteToTheirMethod) {
  TWindowOwner owner;
  owner.Window = AllocateUtilWindow(TWindowMethod::Of<&TWindowOwner::Handle>(&owner));
  ASSERT_NE(owner.Window, nullptr);
  EXPECT_EQ(WindowProcInstanceCount(), FInUse + 1);
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, L"TPUtilWindow", nullptr), owner.Window)
      << "a message-only window of the class TPUtilWindow";

  EXPECT_EQ(SendMessageW(owner.Window, WM_USER + 1, 0, 0), 42);
  EXPECT_EQ(owner.Calls, 1);
  // The throw comes before Result is set, so the sender gets the 0 the record started with.
  EXPECT_EQ(SendMessageW(owner.Window, WM_USER + 2, 0, 0), 0)
      << "an exception stops at the window procedure";
  EXPECT_EQ(SendMessageW(owner.Window, WM_USER + 1, 0, 0), 42) << "the window still works";

  // A second window while the class is registered; one without a method.
  TWindowOwner second;
  second.Window = AllocateUtilWindow(TWindowMethod::Of<&TWindowOwner::Handle>(&second));
  ASSERT_NE(second.Window, nullptr);
  HWND plain = AllocateUtilWindow(TWindowMethod());
  ASSERT_NE(plain, nullptr);
  // Two, not three: a window without a method takes no thunk.
  EXPECT_EQ(WindowProcInstanceCount(), FInUse + 2);
  // The handler clears second.Window, so the handle is saved here for the IsWindow check.
  HWND secondWindow = second.Window;
  EXPECT_EQ(SendMessageW(secondWindow, WM_USER + 3, 0, 0), 9) << "destroyed from inside";
  EXPECT_FALSE(IsWindow(secondWindow));
  // The second window has already destroyed itself, which leaves these two to free; a null handle
  // is accepted and ignored.
  DeallocateUtilWindow(plain);
  DeallocateUtilWindow(owner.Window);
  DeallocateUtilWindow(nullptr);
  EXPECT_FALSE(IsWindow(owner.Window));
  EXPECT_EQ(WindowProcInstanceCount(), FInUse) << "every thunk given back";
}

}  // namespace
