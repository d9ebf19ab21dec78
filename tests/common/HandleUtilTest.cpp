#include "common/HandleUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Records what is closed instead of closing; handle values are made up.
std::vector<HANDLE> Closed;

template <HANDLE (*EmptyValue)()>
struct TRecordingTraits {
  using THandleType = HANDLE;
  static HANDLE Empty() { return EmptyValue(); }
  static bool IsValid(HANDLE h) { return TKernelHandleTraits<EmptyValue>::IsValid(h); }
  static void Close(HANDLE h) { Closed.push_back(h); }
};
using TNullKind = TUniqueHandle<TRecordingTraits<NullHandleValue>>;
using TInvalidKind = TUniqueHandle<TRecordingTraits<InvalidHandleValue>>;

HANDLE Fake(uintptr_t n) { return reinterpret_cast<HANDLE>(n); }

static_assert(!std::is_copy_constructible_v<THandleOwner>);
static_assert(!std::is_copy_assignable_v<THandleOwner>);
static_assert(std::is_nothrow_move_constructible_v<THandleOwner>);
static_assert(std::is_nothrow_move_assignable_v<TFileHandleOwner>);

template <typename Owner>
void CheckLifeCycle(const char* kind, HANDLE empty) {
  SCOPED_TRACE(kind);
  Closed.clear();
  {
    Owner none;
    EXPECT_EQ(none.get(), empty);
    EXPECT_FALSE(none.Valid());
    // Neither "no handle" value is ever closed, whatever the kind's own is.
    Owner null(nullptr);
    Owner invalid(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(null);
    EXPECT_FALSE(invalid);
  }
  EXPECT_TRUE(Closed.empty());

  {
    Owner a(Fake(0x10));
    EXPECT_TRUE(a);
    Owner b(std::move(a));  // the handle moves, the source is empty
    EXPECT_EQ(a.get(), empty);
    EXPECT_EQ(b.get(), Fake(0x10));
    Owner c(Fake(0x20));
    c = std::move(b);  // c's own handle is closed, b's taken over
    EXPECT_EQ(Closed, std::vector<HANDLE>{Fake(0x20)});
    EXPECT_EQ(b.get(), empty);
    Owner& same = c;
    c = std::move(same);  // self-move keeps the handle
    EXPECT_EQ(c.get(), Fake(0x10));

    c.reset(Fake(0x30));  // the old one is closed
    c.reset(Fake(0x30));  // the same one again: not closed under the owner
    EXPECT_EQ((Closed), (std::vector<HANDLE>{Fake(0x20), Fake(0x10)}));
    EXPECT_EQ(c.release(), Fake(0x30));  // given up, not closed
    EXPECT_EQ(c.get(), empty);
    c.reset(Fake(0x40));
    c.reset();
    EXPECT_EQ(c.get(), empty);
    EXPECT_EQ(Closed.back(), Fake(0x40));
    c.reset(Fake(0x50));
  }
  // Only the handle still owned at the end is closed by the destructor.
  EXPECT_EQ((Closed), (std::vector<HANDLE>{Fake(0x20), Fake(0x10), Fake(0x40), Fake(0x50)}));
}

TEST(HandleUtilTest, OwnsMovesResetsAndReleasesForBothEmptyValues) {
  CheckLifeCycle<TNullKind>("empty is null", nullptr);
  CheckLifeCycle<TInvalidKind>("empty is INVALID_HANDLE_VALUE", INVALID_HANDLE_VALUE);
  EXPECT_EQ(THandleOwner().get(), nullptr);
  EXPECT_EQ(TFileHandleOwner().get(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(TFindHandleOwner().get(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(TRegKeyOwner().get(), nullptr);
}

TEST(HandleUtilTest, ClosesRealHandles) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  DWORD flags = 0;
  {
    THandleOwner event(raw);
    EXPECT_TRUE(GetHandleInformation(raw, &flags));
  }
  EXPECT_FALSE(GetHandleInformation(raw, &flags));

  // An exclusive file opens again only once its owner has closed it.
  wchar_t temp[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring path =
      std::wstring(temp) + L"HandleUtilTest" + std::to_wstring(GetCurrentProcessId());
  auto open = [&] {
    return TFileHandleOwner(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  };
  {
    TFileHandleOwner first = open();
    ASSERT_TRUE(first);
    EXPECT_FALSE(open());  // sharing violation
    TFileHandleOwner moved(std::move(first));
    EXPECT_FALSE(open());  // the move did not close it
  }
  EXPECT_TRUE(open());
  EXPECT_TRUE(DeleteFileW(path.c_str()));
}

}  // namespace
