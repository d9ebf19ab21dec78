/*
 * Checks the import-table patcher against hand-built images and against the running test program
 * itself. The fake images give known slot addresses and contents, so found slots, saved values and
 * rollback can be compared exactly. The program's own imports show that real calls are redirected
 * and then return to normal. Tests that patch live imports save the old slot value in a global
 * before the replacement is first called, and write the old values back before they end.
 * File-level globals carry the replacements' counters and the slot chosen to fail.
 */
#include "common/InjectUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "common/keelson.h"

namespace {

// ---- a small PE32 image laid out in memory (only the headers and tables
// the patcher reads)
//
// Normal imports: "KERNEL32.dll" (Foo, ordinal 7) and "kernel32.DLL"
// (OtherFn, Foo): Foo is imported twice. Delay-load imports: "delayed.dll"
// (Bar), RVA-based.
constexpr uint32_t ImportDir = 0x200, DelayDir = 0x300;
// Slots are four bytes apart within one address table, so OrdinalSlot is FooSlot1 + 4 and FooSlot2
// is OtherSlot + 4. The order of names in the matching name tables must agree with this.
constexpr uint32_t FooSlot1 = 0x500, OrdinalSlot = 0x504, OtherSlot = 0x520, FooSlot2 = 0x524,
                   BarSlot = 0x540;

// One page in which every RVA is simply an offset from FBase. The hand-picked offsets must stay
// below 0x1000 and must not overlap, including the zero entry that Table adds.
class TFakeImage {
 public:
  // The magic changes only that one field; the headers stay PE32-sized whatever is passed.
  explicit TFakeImage(uint16_t magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    // Fresh pages are zero-filled, and the layout relies on it: the descriptor after the last
    // filled one is already the all-zero terminator.
    FBase = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    auto* dos = At<IMAGE_DOS_HEADER>(0);
    dos->e_magic = IMAGE_DOS_SIGNATURE;
    // 0x40 is the size of the DOS header, so the NT headers follow it directly.
    dos->e_lfanew = 0x40;
    auto* nt = At<IMAGE_NT_HEADERS32>(0x40);
    nt->Signature = IMAGE_NT_SIGNATURE;
    nt->FileHeader.Machine = IMAGE_FILE_MACHINE_I386;
    nt->FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER32);
    nt->OptionalHeader.Magic = magic;
    nt->OptionalHeader.NumberOfRvaAndSizes = 16;
    // Three 20-byte descriptors: the two filled in below and the zero one that ends the array. The
    // delay-load size likewise counts one 32-byte descriptor plus its terminator.
    nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT] = {ImportDir, 3 * 20};
    nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT] = {DelayDir, 2 * 32};

    auto* imports = At<IMAGE_IMPORT_DESCRIPTOR>(ImportDir);
    imports[0].OriginalFirstThunk = 0x400;
    imports[0].Name = Text(0x380, "KERNEL32.dll");
    imports[0].FirstThunk = FooSlot1;
    imports[1].OriginalFirstThunk = 0x420;
    imports[1].Name = Text(0x390, "kernel32.DLL");
    imports[1].FirstThunk = OtherSlot;
    // Name and address tables run in parallel: entry 0 at 0x400 (Foo) belongs to slot 0x500, and
    // entry 1, marked as ordinal 7 by the top bit, belongs to slot 0x504.
    Table(0x400, {HintName(0x600, 1, "Foo"), IMAGE_ORDINAL_FLAG32 | 7});
    // The second entry reuses the Foo record at 0x600, which makes slot 0x524 a second import of
    // the same function.
    Table(0x420, {HintName(0x610, 2, "OtherFn"), 0x600});
    // Each slot starts with a different value, so a mixed-up or wrongly restored slot shows in the
    // comparison.
    Table(FooSlot1, {0x11111111, 0x22222222});
    Table(OtherSlot, {0x33333333, 0x44444444});

    auto* delay = At<uint32_t>(DelayDir);  // attributes, name, module cell, IAT, INT
    delay[0] = 1;
    delay[1] = Text(0x3A0, "delayed.dll");
    delay[2] = 0x3F0;
    delay[3] = BarSlot;
    delay[4] = 0x440;
    Table(0x440, {HintName(0x620, 3, "Bar")});
    Table(BarSlot, {0x55555555});
  }
  // MEM_RELEASE requires a size of zero and frees the whole reservation.
  ~TFakeImage() { VirtualFree(FBase, 0, MEM_RELEASE); }
  // A copy would share FBase, and both destructors would release the same page.
  TFakeImage(const TFakeImage&) = delete;
  TFakeImage& operator=(const TFakeImage&) = delete;

  HMODULE Module() const { return reinterpret_cast<HMODULE>(FBase); }
  uintptr_t Slot(uint32_t rva) const { return reinterpret_cast<uintptr_t>(FBase + rva); }
  uint32_t Value(uint32_t rva) const { return *At<uint32_t>(rva); }

 private:
  template <class T>
  T* At(uint32_t rva) const {
    return reinterpret_cast<T*>(FBase + rva);
  }
  uint32_t Text(uint32_t rva, const char* text) {
    std::strcpy(At<char>(rva), text);
    return rva;
  }
  // Writes a two-byte hint and then the name, and returns the RVA of the hint, which is what a
  // name table entry holds. For 0x600 the text "Foo" starts at 0x602.
  uint32_t HintName(uint32_t rva, uint16_t hint, const char* name) {
    *At<uint16_t>(rva) = hint;
    Text(rva + 2, name);
    return rva;
  }
  // Adds a terminating zero after the entries, so a table takes one more word than it lists: two
  // entries at 0x400 also write 0x408.
  void Table(uint32_t rva, std::initializer_list<uint32_t> entries) {
    uint32_t* p = At<uint32_t>(rva);
    for (uint32_t e : entries) *p++ = e;
    *p = 0;
  }

  uint8_t* FBase;
};

// The patcher reads images of the process's own kind: the fake PE32 image
// is one only in a 32-bit program.
#if defined(__i386__)
constexpr bool Is32Bit = true;
#define VEL_PE32_ONLY()
#else
constexpr bool Is32Bit = false;
// GTEST_SKIP returns from the enclosing function, so this has to stand at the start of a test
// body, before any work on a fake image.
#define VEL_PE32_ONLY() GTEST_SKIP() << "a PE32 image is not of this program's kind"
#endif

// Fails the write into one chosen slot.
uintptr_t FailingSlot = 0;
// Other addresses are let through, so putting back an already patched slot still succeeds while
// the chosen one fails.
bool FailChosenSlot(const void* address) {
  return reinterpret_cast<uintptr_t>(address) == FailingSlot;
}

// The slot is a single global and the destructor clears the hook instead of restoring an earlier
// one, so guards must not be nested.
class TWriteFaultGuard {
 public:
  explicit TWriteFaultGuard(uintptr_t slot) {
    FailingSlot = slot;
    SetWriteProtectedMemoryFault(FailChosenSlot);
  }
  ~TWriteFaultGuard() { SetWriteProtectedMemoryFault(nullptr); }
};

// ---- the test program's own import of GetOEMCP (which nothing else here
// calls) redirected to a counting replacement
int OEMCPHookCalls = 0;
uintptr_t PreviousOEMCP = 0;
// PreviousOEMCP must be set before the first redirected call, since it is called without a check.
// Signature and WINAPI convention have to match the real function because callers reach this
// through its slot.
UINT WINAPI OEMCPHook() {
  ++OEMCPHookCalls;
  return reinterpret_cast<UINT(WINAPI*)()>(PreviousOEMCP)() + 100000;
}

// ---- the test program's delay-loaded import of GetTickCount64 (bound
// through common/delayimp/kernel32.def) redirected to a counting replacement
constexpr ULONGLONG Tick64Offset = ULONGLONG{1} << 40;
// The offset above is 2^40 milliseconds, about 35 years, so a redirected tick count cannot be
// confused with a real one taken moments later. ULONGLONG{1} keeps the shift in 64 bits.
int Tick64HookCalls = 0;
uintptr_t PreviousTick64 = 0;
ULONGLONG WINAPI Tick64Hook() {
  ++Tick64HookCalls;
  return reinterpret_cast<ULONGLONG(WINAPI*)()>(PreviousTick64)() + Tick64Offset;
}

// Folds ASCII letters only, which is enough to compare DLL names spelled in different case.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

TEST(InjectUtil, ImageValidity) {
  TFakeImage pe32;
  TFakeImage pe64(IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  int local = 0;
  struct TCase {
    const char* name;
    HMODULE module;
    bool valid;
  } cases[] = {
      {"the program", GetModuleHandleW(nullptr), true},
      {"PE32 image", pe32.Module(), Is32Bit},
      {"PE32+ image (its headers are PE32-sized)", pe64.Module(), false},
      {"stack memory", reinterpret_cast<HMODULE>(&local), false},
      {"null", nullptr, false},
  };
  for (const TCase& c : cases) {
    TModuleImage image(c.module);
    EXPECT_EQ(image.IsValid(), c.valid) << c.name;
    EXPECT_EQ(image.NtHeaders != nullptr, c.valid) << c.name;
  }
  // Starts with a dummy entry to prove that a failed request empties the list.
  TIATPatchDatas patches{{1, 2, 3}};
  EXPECT_FALSE(PatchModuleImport(pe64.Module(), "kernel32.dll", "Foo", 0xABCD, patches, true, 0));
  EXPECT_TRUE(patches.empty());
  EXPECT_EQ(pe64.Value(FooSlot1), 0x11111111u) << "nothing written into an invalid image";
}

TEST(InjectUtil, RequestsOnAnImage) {
  VEL_PE32_ONLY();
  struct TCase {
    const char* name;
    const char* dll;
    const char* function;
    uint16_t ordinal;
    bool alsoDelayLoad;
    std::vector<uint32_t> slots;  // patched, in table order
  } cases[] = {
      {"named, imported twice, any case", "KERNEL32.DLL", "fOO", 0, false, {FooSlot1, FooSlot2}},
      {"by ordinal", "kernel32.dll", "", 7, false, {OrdinalSlot}},
      {"unknown ordinal", "kernel32.dll", "", 9, false, {}},
      {"unknown function", "kernel32.dll", "Nope", 0, true, {}},
      {"unknown DLL", "user32.dll", "Foo", 0, true, {}},
      {"delay-load only, flag off", "delayed.dll", "Bar", 0, false, {}},
      {"delay-load only, flag on", "DELAYED.dll", "bar", 0, true, {BarSlot}},
  };
  // Each case gets a fresh image, so patches from an earlier row cannot affect the next one.
  for (const TCase& c : cases) {
    TFakeImage image;
    std::vector<uint32_t> before;
    for (uint32_t rva : c.slots) before.push_back(image.Value(rva));
    TIATPatchDatas patches;
    const bool ok = PatchModuleImport(image.Module(), c.dll, c.function, 0xC0DE0001, patches,
                                      c.alsoDelayLoad, c.ordinal);
    EXPECT_EQ(ok, !c.slots.empty()) << c.name;
    ASSERT_EQ(patches.size(), c.slots.size()) << c.name;
    for (size_t i = 0; i < c.slots.size(); ++i) {
      EXPECT_EQ(patches[i].Slot, image.Slot(c.slots[i])) << c.name;
      EXPECT_EQ(patches[i].OldValue, before[i]) << c.name;
      EXPECT_EQ(patches[i].NewValue, 0xC0DE0001u) << c.name;
      EXPECT_EQ(image.Value(c.slots[i]), 0xC0DE0001u) << c.name;
    }
    // The slots already hold the new value here, so the search must still find them after
    // patching.
    EXPECT_EQ(FindModuleImportSlots(image.Module(), c.dll, c.function, c.alsoDelayLoad,
                                    c.ordinal).size(),
              c.slots.size())
        << c.name;
  }
}

TEST(InjectUtil, RepeatedPatchAndUndo) {
  VEL_PE32_ONLY();
  TFakeImage image;
  TIATPatchDatas first, again;
  ASSERT_TRUE(PatchModuleImport(image.Module(), "kernel32.dll", "Foo", 0xC0DE0001, first, false, 0));
  ASSERT_TRUE(PatchModuleImport(image.Module(), "kernel32.dll", "Foo", 0xC0DE0001, again, false, 0));
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].OldValue, again[0].NewValue) << "already patched: nothing to undo";
  // Undo has to use the first list: the second one recorded 0xC0DE0001 as the old value, and
  // writing that back would change nothing.
  for (const TIATPatchData& p : first)
    ASSERT_TRUE(WriteProtectedMemory(reinterpret_cast<void*>(p.Slot), &p.OldValue, 4));
  EXPECT_EQ(image.Value(FooSlot1), 0x11111111u);
  EXPECT_EQ(image.Value(FooSlot2), 0x44444444u);
}

TEST(InjectUtil, FailedSlotRestoresTheRequest) {
  VEL_PE32_ONLY();
  TFakeImage image;
  {
    // FooSlot2 comes second in table order, so FooSlot1 has already been written when the failure
    // occurs and the rollback is really exercised.
    TWriteFaultGuard fault(image.Slot(FooSlot2));
    TIATPatchDatas patches{{1, 2, 3}};
    EXPECT_FALSE(
        PatchModuleImport(image.Module(), "kernel32.dll", "Foo", 0xC0DE0001, patches, false, 0));
    EXPECT_TRUE(patches.empty());
  }
  EXPECT_EQ(image.Value(FooSlot1), 0x11111111u) << "the slot patched first is put back";
  EXPECT_EQ(image.Value(FooSlot2), 0x44444444u);
  EXPECT_EQ(image.Value(OtherSlot), 0x33333333u);

  // Once the write works again the same request goes through.
  TIATPatchDatas patches;
  EXPECT_TRUE(
      PatchModuleImport(image.Module(), "kernel32.dll", "Foo", 0xC0DE0001, patches, false, 0));
  EXPECT_EQ(image.Value(FooSlot2), 0xC0DE0001u);
}

TEST(InjectUtil, WriteProtectedMemory) {
  uint32_t value = 1, source = 7;
  EXPECT_FALSE(WriteProtectedMemory(nullptr, &source, 4));
  EXPECT_FALSE(WriteProtectedMemory(&value, nullptr, 4));
  EXPECT_FALSE(WriteProtectedMemory(&value, &source, 0));
  EXPECT_EQ(value, 1u);
  // Read-only code of the program: writable for the copy, protected again.
  HMODULE program = GetModuleHandleW(nullptr);
  auto* code = reinterpret_cast<uint8_t*>(program) + 0x1000;
  MEMORY_BASIC_INFORMATION before{}, after{};
  VirtualQuery(code, &before, sizeof(before));
  const uint8_t original = *code;
  // Writes the byte that is already there, so the running code stays unchanged while the
  // protection is switched and switched back.
  ASSERT_TRUE(WriteProtectedMemory(code, &original, 1));
  VirtualQuery(code, &after, sizeof(after));
  EXPECT_EQ(after.Protect, before.Protect);
}

TEST(InjectUtil, OwnImportPatchedAndRestored) {
  HMODULE program = GetModuleHandleW(nullptr);
  const UINT real = GetOEMCP();
  TIATPatchDatas patches;
  ASSERT_TRUE(PatchModuleImport(program, "KERNEL32.DLL", "getoemcp",
                                reinterpret_cast<uintptr_t>(&OEMCPHook), patches, false, 0));
  ASSERT_FALSE(patches.empty());
  // Saved before the next GetOEMCP call, because that call already lands in OEMCPHook, which
  // forwards to this address.
  PreviousOEMCP = patches[0].OldValue;
  EXPECT_EQ(*reinterpret_cast<uintptr_t*>(patches[0].Slot),
            reinterpret_cast<uintptr_t>(&OEMCPHook));

  EXPECT_EQ(GetOEMCP(), real + 100000) << "the call goes through the replacement";
  EXPECT_EQ(OEMCPHookCalls, 1);

  for (const TIATPatchData& p : patches)
    ASSERT_TRUE(WriteProtectedMemory(reinterpret_cast<void*>(p.Slot), &p.OldValue,
                                     sizeof(uintptr_t)));
  EXPECT_EQ(GetOEMCP(), real);
  EXPECT_EQ(OEMCPHookCalls, 1);
}

TEST(InjectUtil, OwnDelayLoadDirectory) {
  // The directory holds one descriptor per delay-loaded DLL and the zero one
  // that ends the array.
  TIATModuleImage image(GetModuleHandleW(nullptr));
  ASSERT_TRUE(image.IsValid());
  std::set<std::string> walked;
  size_t descriptors = 0;
  EXPECT_TRUE(image.WalkDelayImports(
      [&](const char* dll, uintptr_t* addressTable, const uintptr_t* nameTable, bool rvaBased) {
        ++descriptors;
        EXPECT_TRUE(rvaBased) << dll;
        EXPECT_TRUE(addressTable && nameTable) << dll;
        walked.insert(Lower(dll));
        return true;
      }));
  // A set merges rows that name the same DLL, and lower case removes spelling differences, so the
  // two sides compare as plain lists of DLLs.
  std::set<std::string> listed;
  for (const TDelayFallback& row : GetDelayFallbacks()) listed.insert(Lower(row.DllName));
  EXPECT_EQ(walked, listed);
  const IMAGE_DATA_DIRECTORY& dir =
      image.NtHeaders->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
  // One delay-load DLL would give (1 + 1) * 32 = 64 bytes.
  EXPECT_EQ(dir.Size, (descriptors + 1) * 32);
}

TEST(InjectUtil, OwnDelayLoadedImportPatchedAndRestored) {
  HMODULE program = GetModuleHandleW(nullptr);
  // The first call binds the slot to the system function.
  const ULONGLONG before = GetTickCount64();
  const auto hook = reinterpret_cast<uintptr_t>(&Tick64Hook);
  TIATPatchDatas patches;
  EXPECT_FALSE(PatchModuleImport(program, "kernel32.dll", "GetTickCount64", hook, patches,
                                 false, 0))
      << "not among the normal imports";
  ASSERT_TRUE(PatchModuleImport(program, "KERNEL32.dll", "gettickcount64", hook, patches, true,
                                0));
  ASSERT_EQ(patches.size(), 1u);
  PreviousTick64 = patches[0].OldValue;
  // Holds only because of the GetTickCount64 call at the top; an unbound slot would still contain
  // the delay-load stub.
  EXPECT_EQ(PreviousTick64, reinterpret_cast<uintptr_t>(GetProcAddress(
                                GetModuleHandleW(L"kernel32.dll"), "GetTickCount64")));

  EXPECT_GE(GetTickCount64(), before + Tick64Offset) << "the call goes through the replacement";
  EXPECT_EQ(Tick64HookCalls, 1);

  ASSERT_TRUE(WriteProtectedMemory(reinterpret_cast<void*>(patches[0].Slot),
                                   &patches[0].OldValue, sizeof(uintptr_t)));
  // A call still going through the replacement would return at least before + Tick64Offset, so a
  // smaller result shows that the slot was restored.
  EXPECT_LT(GetTickCount64(), before + Tick64Offset);
  EXPECT_EQ(Tick64HookCalls, 1);
}
