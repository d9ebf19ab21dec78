/*
 * Reads PE headers from loaded modules and checks the module lists that decide which addresses
 * count as code. The running program serves as the known image and kernel32.dll as the foreign
 * one. The list tests change the global StackCaptureOptions, which an existing list consults again
 * at each code check, so they hold a guard that puts the old value back.
 */
#include "common/DebugModuleInfoUtil.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Restores the capture options after a test changed them.
class TOptionsGuard {
 public:
  TOptionsGuard() : FSaved(StackCaptureOptions.load()) {}
  // Also runs when a failed ASSERT leaves the test early, so changed options do not reach the next
  // test.
  ~TOptionsGuard() { StackCaptureOptions = FSaved; }

 private:
  uint8_t FSaved;
};

const uint8_t* Bytes(HMODULE module) { return reinterpret_cast<const uint8_t*>(module); }

}  // namespace

TEST(DebugModuleInfoUtil, PeHeaders) {
  HMODULE program = GetModuleHandleW(nullptr);
#if defined(_WIN64)
  // The kind is 2 for a 64-bit image, 1 for a 32-bit one and 0 for memory that holds no image.
  EXPECT_EQ(PeMachineKind(program), 2);
  ASSERT_TRUE(PeNtHeaders64(program));
  EXPECT_EQ(PeImageSize(program), PeNtHeaders64(program)->OptionalHeader.SizeOfImage);
#else
  EXPECT_EQ(PeMachineKind(program), 1);
  EXPECT_EQ(PeImageSize(program), PeNtHeaders32(program)->OptionalHeader.SizeOfImage);
#endif
  const IMAGE_SECTION_HEADER* text = PeFindSection(program, L".text");
  ASSERT_TRUE(text);
  // A section name fills eight bytes padded with zeros and need not end in one, hence the
  // comparison of all eight.
  EXPECT_EQ(std::memcmp(text->Name, ".text\0\0\0", 8), 0);
  EXPECT_FALSE(PeFindSection(program, L".TEXT")) << "section names are case-sensitive";
  EXPECT_FALSE(PeFindSection(program, L".nothere"));

  int local = 0;
  EXPECT_EQ(PeMachineKind(reinterpret_cast<HMODULE>(&local)), 0) << "stack memory is no image";
  EXPECT_EQ(PeImageSize(nullptr), 0u);
  // Address 16 is not mapped, so the header check has to reject it without faulting.
  EXPECT_FALSE(PeNtHeaders32(reinterpret_cast<HMODULE>(16)));
}

TEST(DebugModuleInfoUtil, ModuleListBoundsAndCode) {
  TOptionsGuard guard;
  StackCaptureOptions = 7;
  HMODULE program = GetModuleHandleW(nullptr);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const uint32_t size = PeImageSize(program);

  TModuleInfoList all(false, false);
  EXPECT_GT(all.Count(), 2);
  // EndAddr is inclusive: the last byte, at size - 1, still finds the module.
  const TModuleInfo* info = all.FindModule(Bytes(program) + size - 1);
  ASSERT_TRUE(info) << "the last byte of the image belongs to it";
  EXPECT_EQ(info->StartAddr, reinterpret_cast<uintptr_t>(program));
  EXPECT_EQ(info->EndAddr, info->StartAddr + size - 1);
  EXPECT_TRUE(info->SystemModule);
  EXPECT_TRUE(all.IsValidModuleAddress(kernel));
  EXPECT_FALSE(all.IsValidCodeAddr(kernel)) << "a system DLL is no code of the program";
  EXPECT_TRUE(all.IsValidCodeAddr(reinterpret_cast<const void*>(&GetModuleList)));

  // The list built above is not rebuilt; the changed option alone turns the answer for kernel32
  // around.
  StackCaptureOptions = 7 | scoAllModulesCode;
  EXPECT_TRUE(all.IsValidCodeAddr(kernel)) << "capture bit 8: every module is code";

  TModuleInfoList own(false, true);
  EXPECT_EQ(own.Count(), 1) << "the program and this library are one module";
  EXPECT_FALSE(own.FindModule(kernel));

  // This list starts empty and grows by lookups. The stack address further down lies in no module,
  // so it leaves the count at 1.
  TModuleInfoList dynamic(true, false);
  EXPECT_EQ(dynamic.Count(), 0);
  ASSERT_TRUE(dynamic.FindModule(Bytes(kernel) + 0x1000));
  EXPECT_EQ(dynamic.Count(), 1) << "a dynamic list adds what it meets";
  // The flag is set for the program above and clear for a Windows DLL, so it marks the
  // application's own modules.
  EXPECT_FALSE(dynamic.Item(0).SystemModule);
  int local = 0;
  EXPECT_FALSE(dynamic.FindModule(&local));
  EXPECT_EQ(dynamic.Count(), 1);
}

TEST(DebugModuleInfoUtil, GetModuleListKeepsOnlyWithBit16) {
  TOptionsGuard guard;
  StackCaptureOptions = 7;
  auto first = GetModuleList();
  auto second = GetModuleList();
  EXPECT_NE(first, second) << "a new list per walk";
  EXPECT_EQ(first->Count(), 1);
  EXPECT_FALSE(first->IsValidModuleAddress(GetModuleHandleW(L"kernel32.dll")));

  // With the keep bit the same list is returned until ClearModuleListCache drops it.
  StackCaptureOptions = 7 | scoKeepModuleList | scoAllModulesCode;
  auto kept = GetModuleList();
  EXPECT_EQ(GetModuleList(), kept);
  EXPECT_TRUE(kept->IsValidCodeAddr(GetModuleHandleW(L"kernel32.dll")));
  ClearModuleListCache();
  EXPECT_NE(GetModuleList(), kept);
  // Leaves no list cached under these options for later tests.
  ClearModuleListCache();
}
