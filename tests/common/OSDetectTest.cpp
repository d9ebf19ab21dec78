/*
 * Checks OS and processor detection at two levels. Most tests hand fixed input to the decision
 * functions: a version record, a build number, twelve id bytes, or a processor signature. The
 * feature tests load a TFakeCpu with CPUID answers, pass it to ReadCpuInfo, and then inspect both
 * the returned TCpuInfo and the reads that the fake recorded. The remaining tests query the
 * running system, so their expectations are either fixed for a wine prefix or hold only as
 * agreement between getters.
 */
#include "common/OSDetect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using F = TCpuFeature;

// ---------------------------------------------------------------- Windows

struct TWindowsCase {
  const char* Name;
  DWORD Platform, Major, Minor, Build;
  // In the rows below, a server product type makes Server true even when ServerQuery is false, as
  // in the 2008 R2 and Server 2003 rows.
  BYTE ProductType;
  // Windows' processor architecture number: 0 is x86, 9 is x64 and 12 is ARM64. Only 9 gives
  // Is64Bit in these rows, so the ARM64 host expects false.
  WORD Architecture;
  // The answer of a separate server check, passed in beside the record. It turns a workstation
  // record into a server for 6.3 but not for 6.1, where the record decides.
  bool ServerQuery;
  TWindowsVersion Version;
  TWindows10Release Release;
  bool Server, Is64Bit;
};

// Windows 10 and 11 both report version 10.0, so the build number alone separates them: 19045 is
// wv10 and 22000 is wv11. Releases are numbered only for these two; older systems expect 0. The
// last row sets both the x64 architecture and the server query, yet expects false for each,
// because a platform other than NT ends the decision early or overrides them.
TEST(WindowsDecision, VersionReleaseServerAnd64BitFromTheRecord) {
  constexpr DWORD nt = VER_PLATFORM_WIN32_NT;
  constexpr BYTE ws = VER_NT_WORKSTATION, srv = VER_NT_SERVER;
  const TWindowsCase cases[] = {
      {"10 build 19045", nt, 10, 0, 19045, ws, 9, false, wv10, 15, false, true},
      {"10 build 18362 (wine)", nt, 10, 0, 18362, ws, 9, false, wv10, 9, false, true},
      {"11 build 22000", nt, 10, 0, 22000, ws, 9, false, wv11, 16, false, true},
      {"11 build 22621", nt, 10, 0, 22621, ws, 0, false, wv11, 17, false, false},
      {"10 server by query", nt, 10, 0, 17763, srv, 9, true, wv10, 8, true, true},
      {"10 ARM64 host", nt, 10, 0, 19041, ws, 12, false, wv10, 11, false, false},
      {"2008 R2 by record", nt, 6, 1, 7601, srv, 9, false, wv7, 0, true, true},
      {"7 record beats query", nt, 6, 1, 7601, ws, 0, true, wv7, 0, false, false},
      {"Vista", nt, 6, 0, 6002, ws, 0, false, wvVista, 0, false, false},
      {"8", nt, 6, 2, 9200, ws, 0, false, wv8, 0, false, false},
      {"8.1 server by query", nt, 6, 3, 9600, ws, 9, true, wv81, 0, true, true},
      {"6.4 unknown", nt, 6, 4, 9841, ws, 0, false, wvUnknown, 0, false, false},
      {"2000", nt, 5, 0, 2195, ws, 0, false, wv2000, 0, false, false},
      {"XP", nt, 5, 1, 2600, ws, 0, false, wvXP, 0, false, false},
      {"Server 2003 by record", nt, 5, 2, 3790, srv, 0, false, wvXP, 0, true, false},
      {"5.3 unknown", nt, 5, 3, 1, ws, 0, false, wvUnknown, 0, false, false},
      {"not NT", VER_PLATFORM_WIN32_WINDOWS, 4, 10, 2222, ws, 9, true, wvUnknown, 0, false,
       false},
  };
  for (const TWindowsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Zeroing the record first keeps the fields that no row sets, such as the service pack, the
    // same in each case.
    OSVERSIONINFOEXW record{};
    record.dwOSVersionInfoSize = sizeof(record);
    record.dwPlatformId = c.Platform;
    record.dwMajorVersion = c.Major;
    record.dwMinorVersion = c.Minor;
    record.dwBuildNumber = c.Build;
    record.wProductType = c.ProductType;
    const TWindowsDecision d = DecideWindowsVersion(record, c.Architecture, c.ServerQuery);
    EXPECT_EQ(d.Version, c.Version);
    EXPECT_EQ(d.Release, c.Release);
    EXPECT_EQ(d.Server, c.Server);
    EXPECT_EQ(d.Is64Bit, c.Is64Bit);
  }
}

// Each step is pinned from both sides: 10239 still gives 1 and 10240 gives 2. Neighbouring builds
// can be separate releases, as 19041 to 19045 give 11 to 15. Builds beyond the last step keep the
// last number, so 26100 gives 18 like 22631.
TEST(WindowsDecision, ReleaseOnBothSidesOfEveryBoundary) {
  const std::pair<DWORD, int> cases[] = {
      {0, 1},       {10239, 1},  {10240, 2},  {10585, 2},  {10586, 3},  {14392, 3},
      {14393, 4},   {15062, 4},  {15063, 5},  {16298, 5},  {16299, 6},  {17133, 6},
      {17134, 7},   {17762, 7},  {17763, 8},  {18361, 8},  {18362, 9},  {18363, 10},
      {19040, 10},  {19041, 11}, {19042, 12}, {19043, 13}, {19044, 14}, {19045, 15},
      {21999, 15},  {22000, 16}, {22620, 16}, {22621, 17}, {22630, 17}, {22631, 18},
      {26100, 18},
  };
  for (const auto& [build, release] : cases)
    EXPECT_EQ(Windows10ReleaseFromBuild(build), release) << "build " << build;
}

// Under the test prefix: wine set to Windows 10.
TEST(WindowsDetection, TestPrefixIsWineWindows10) {
  // Wine's ntdll exports wine_get_version and the Windows one does not, so the fixed answers below
  // are checked only under wine. The skip returns from the test at once.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (GetProcAddress(ntdll, "wine_get_version") == nullptr) GTEST_SKIP() << "not under wine";
  EXPECT_EQ(GetHypervisorKind(), hkWine);
  EXPECT_EQ(GetWindowsVersion(), wv10);
  // Release 9 is what the boundary table gives for build 18362, the build expected from the record
  // further down.
  EXPECT_EQ(GetWindows10Release(), 9);
  EXPECT_TRUE(WindowsVersionAtLeast(wv7));
  EXPECT_TRUE(WindowsVersionAtLeast(wv10));
  EXPECT_FALSE(WindowsVersionAtLeast(wv11));
  EXPECT_FALSE(IsServerOS());
  EXPECT_FALSE(IsServerWindows());
  EXPECT_TRUE(Is64BitWindows());
  EXPECT_EQ(IsWow64(), sizeof(void*) == 4);  // a 32-bit program on 64-bit Windows
  // The record is passed in zeroed, so the size checked below must have been filled in by
  // GetOSVersionInfo itself.
  OSVERSIONINFOEXW info{};
  GetOSVersionInfo(info);
  EXPECT_EQ(info.dwOSVersionInfoSize, sizeof(info));
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwBuildNumber, 18362u);

  DetectWindowsVersion();  // detecting again gives the same answers
  EXPECT_EQ(GetWindowsVersion(), wv10);
  EXPECT_EQ(GetHypervisorKind(), hkWine);
}

// ---------------------------------------------------------------- hypervisor

TCpuVendorId Id(const char (&text)[13]) {
  // The array reference accepts only literals of twelve characters plus the terminator; a wrong
  // length does not compile. It also keeps embedded NULs, which a plain C string would lose at the
  // first one.
  TCpuVendorId id;
  std::memcpy(id.data(), text, id.size());
  return id;
}

// The match is on exact bytes, padding included: KVM's id ends in three NULs, and the same letters
// padded with blanks give hkOther. Only twelve zero bytes mean hkNone, so a single nonzero last
// byte is already hkOther. The third Parallels row is the first one with the bytes of each
// four-byte group reversed.
TEST(HypervisorIds, KindFromTheTwelveBytes) {
  const std::pair<TCpuVendorId, THypervisorKind> cases[] = {
      {TCpuVendorId{}, hkNone},
      {Id("VMwareVMware"), hkVMwareOrVirtualBox},
      {Id("VBoxVBoxVBox"), hkVMwareOrVirtualBox},
      {Id("prl hyperv  "), hkParallels},
      {Id("Parallels Hv"), hkParallels},
      {Id(" lrpepyh  vr"), hkParallels},
      {Id("XenVMMXenVMM"), hkXen},
      {Id("Microsoft Hv"), hkHyperV},
      {Id("KVMKVMKVM\0\0\0"), hkKVM},
      {Id("KVMKVMKVM   "), hkOther},
      {Id("bhyve bhyve "), hkBhyve},
      {Id("Playkey\0\0\0\0\0"), hkPlaykey},
      {Id("NVP Hv\0\0\0\0\0\0"), hkNvpHv},
      {Id("proxmox\0\0\0\0\0"), hkProxmox},
      {Id("TCGTCGTCGTCG"), hkOther},
      {Id("\0\0\0\0\0\0\0\0\0\0\0X"), hkOther},
  };
  // The id is printed with an explicit length because it may contain NULs and has no terminator.
  for (const auto& [id, kind] : cases)
    EXPECT_EQ(HypervisorKindFromVendorId(id), kind)
        << std::string(reinterpret_cast<const char*>(id.data()), id.size());
}

// ---------------------------------------------------------------- microarchitecture

struct TArchCase {
  // Uses the numbers that CpuVendorKindFromId returns, with 0 for an unrecognized vendor.
  int Vendor;
  uint32_t Family, Model, Stepping;
  const char* Name;
};

// The same signature means different things per vendor: family 6, model 0x9E, stepping 10 is
// INTEL_CFL for vendor 1, UNKNOWN for 2 and VIRTUAL_CPU for 6. Stepping matters where one model
// number covers several designs, as with 0x55, where 4 is INTEL_SKL and 7 is INTEL_CCL.
TEST(CpuMicroarchitecture, ByVendorFamilyModelAndStepping) {
  const TArchCase cases[] = {
      {1, 6, 0x9E, 9, "INTEL_KBL"},     {1, 6, 0x9E, 10, "INTEL_CFL"},
      {1, 6, 0x9E, 13, "INTEL_CFL"},    {1, 6, 0x8E, 9, "INTEL_KBL"},
      {1, 6, 0x8E, 10, "INTEL_CFL"},    {1, 6, 0x8E, 11, "INTEL_WHL"},
      {1, 6, 0x8E, 12, "INTEL_CML"},    {1, 6, 0x8E, 13, "UNKNOWN"},
      {1, 6, 0x55, 4, "INTEL_SKL"},     {1, 6, 0x55, 7, "INTEL_CCL"},
      {1, 6, 0x3C, 3, "INTEL_HSW"},     {1, 4, 0x06, 0, "UNKNOWN"},
      {1, 4, 0x09, 0, "INTEL_80486"},   {1, 5, 0x0A, 0, "INTEL_LAKEMONT"},
      {1, 0xB, 0x01, 0, "INTEL_KNIGHTS_C"}, {1, 0xF, 0x06, 5, "INTEL_NETBURST"},
      {1, 6, 0xBF, 2, "INTEL_RPL"},     {1, 6, 0x19, 0, "UNKNOWN"},
      {2, 0xF, 0xC1, 0, "AMD_HAMMER"},  {2, 0x10, 0x0A, 0, "AMD_K10"},
      {2, 0x15, 0x02, 0, "AMD_PILEDRIVER"}, {2, 0x17, 0x08, 2, "AMD_ZEN_PLUS"},
      {2, 0x17, 0x71, 0, "AMD_ZEN2"},   {2, 0x19, 0x21, 0, "AMD_ZEN3"},
      {2, 0x19, 0x61, 2, "AMD_ZEN4"},   {2, 6, 0x9E, 10, "UNKNOWN"},
      {3, 0x18, 0x00, 1, "AMD_ZEN"},    {3, 0x17, 0x01, 1, "UNKNOWN"},
      {4, 6, 0x0F, 0, "ZHAOXIN_ZHANGJIANG"}, {5, 7, 0x1B, 0, "ZHAOXIN_WUDAOKOU"},
      {5, 7, 0x5B, 0, "ZHAOXIN_YONGFENG"},  {6, 6, 0x9E, 10, "VIRTUAL_CPU"},
      {0, 6, 0x9E, 10, "UNKNOWN"},
  };
  // The key in the failure text joins family and model in hex, so family 6 with model 0x9E prints
  // as 69e.
  for (const TArchCase& c : cases)
    EXPECT_STREQ(CpuMicroarchitectureName(
                     CpuMicroarchitectureFor(c.Vendor, c.Family, c.Model, c.Stepping)),
                 c.Name)
        << "vendor " << c.Vendor << " key " << std::hex << (c.Family * 256 + c.Model)
        << " stepping " << c.Stepping;
}

// These numbers feed the Vendor argument of CpuMicroarchitectureFor. Blanks and letter case count,
// and one differing letter is enough to give 0.
TEST(CpuMicroarchitecture, VendorKindFromId) {
  EXPECT_EQ(CpuVendorKindFromId(Id("GenuineIntel")), 1);
  EXPECT_EQ(CpuVendorKindFromId(Id("AuthenticAMD")), 2);
  EXPECT_EQ(CpuVendorKindFromId(Id("HygonGenuine")), 3);
  EXPECT_EQ(CpuVendorKindFromId(Id("CentaurHauls")), 4);
  EXPECT_EQ(CpuVendorKindFromId(Id("  Shanghai  ")), 5);
  EXPECT_EQ(CpuVendorKindFromId(Id("Virtual CPU ")), 6);
  EXPECT_EQ(CpuVendorKindFromId(Id("genuineintel")), 0);
  EXPECT_EQ(CpuVendorKindFromId(Id("GenuineIotel")), 0);
}

// strncpy zero-fills the rest of the array, but text that fills it completely leaves no
// terminator, so a reader has to respect the array's size.
TCpuBrand Brand(const char* text) {
  TCpuBrand brand{};
  std::strncpy(brand.data(), text, brand.size());
  return brand;
}

// For model 0x55 the brand text decides. Gold 5120 expects false while 5122 and 5318Y expect true,
// so the leading 5 alone does not settle it; likewise W-2102 differs from W-2155. Models 0x66,
// 0x7D and 0x7E expect false, the middle one even with an empty brand.
TEST(CpuMicroarchitecture, SecondFmaUnitOfAvx512Processors) {
  const std::tuple<uint32_t, const char*, bool> cases[] = {
      {0x55, "Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz", true},
      {0x55, "Intel(R) Xeon(R) Gold 5120 CPU @ 2.20GHz", false},
      {0x55, "Intel(R) Xeon(R) Gold 5122 CPU @ 3.60GHz", true},
      {0x55, "Intel(R) Xeon(R) Gold 5318Y CPU @ 2.10GHz", true},
      {0x55, "Intel(R) Xeon(R) Platinum 8180 CPU @ 2.50GHz", true},
      {0x55, "Intel(R) Xeon(R) Silver 4114 CPU @ 2.20GHz", false},
      {0x55, "Intel(R) Xeon(R) Bronze 3104 CPU @ 1.70GHz", false},
      {0x55, "Intel(R) Xeon(R) W-2102 CPU @ 2.90GHz", false},
      {0x55, "Intel(R) Xeon(R) W-2155 CPU @ 3.30GHz", true},
      {0x55, "Intel(R) Xeon(R) D-2146NT CPU @ 2.30GHz", false},
      {0x55, "Intel(R) Core(TM) i9-7900X CPU @ 3.30GHz", true},
      {0x66, "Intel(R) Core(TM) i3-8121U CPU @ 2.20GHz", false},
      {0x7D, "", false},
      {0x7E, "Intel(R) Core(TM) i7-1065G7 CPU @ 1.30GHz", false},
      {0x6A, "Intel(R) Xeon(R) Gold 5318Y CPU @ 2.10GHz", true},
  };
  for (const auto& [model, brand, expected] : cases)
    EXPECT_EQ(HasAvx512SecondFma(model, Brand(brand)), expected)
        << "model " << std::hex << model << " " << brand;
}

// ---------------------------------------------------------------- feature extraction

uint32_t Chars(const char* four) {
  // Copies the bytes in memory order, as CPUID packs text into a register. On little-endian x86
  // "Genu" becomes 0x756E6547. The pointer must have four readable bytes.
  uint32_t value;
  std::memcpy(&value, four, 4);
  return value;
}

// Takes bit positions from 0 to 31, so Bits({0, 4}) is 0x11. The unsigned 1u keeps a shift to bit
// 31 well defined.
uint32_t Bits(std::initializer_list<int> bits) {
  uint32_t value = 0;
  for (int bit : bits) value |= 1u << bit;
  return value;
}

// A processor given as a table of CPUID answers; records what was read.
class TFakeCpu final : public TCpuSource {
 public:
  // The vendor text must have at least twelve characters. CPUID leaf 0 returns it in EBX, EDX, ECX
  // order, while the initializer runs EAX, EBX, ECX, EDX, which is why the piece at offset 8 comes
  // before the one at offset 4.
  TFakeCpu(const char* vendor, uint32_t maxLeaf, uint32_t signature, uint32_t extMax) {
    Set(0, 0, {maxLeaf, Chars(vendor), Chars(vendor + 8), Chars(vendor + 4)});
    Set(1, 0, {signature, 0, 0, 0});
    Set(0x80000000, 0, {extMax, 0, 0, 0});
  }
  void Set(uint32_t leaf, uint32_t subleaf, TCpuidRegs regs) { Leaves[{leaf, subleaf}] = regs; }
  // Creates a zeroed entry if the leaf was not set, so a test can change one register and keep the
  // others, such as the signature in EAX of leaf 1.
  TCpuidRegs& At(uint32_t leaf, uint32_t subleaf = 0) { return Leaves[{leaf, subleaf}]; }
  // Matches any subleaf, so false proves that the leaf was not touched at all.
  bool WasRead(uint32_t leaf) const {
    for (const auto& asked : Asked)
      if (asked.first == leaf) return true;
    return false;
  }

  // The request is recorded even when the table has no answer. An unset leaf reads as four zeros,
  // so WasRead is needed to tell a skipped leaf from an empty one.
  TCpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) override {
    Asked.emplace_back(leaf, subleaf);
    auto found = Leaves.find({leaf, subleaf});
    return found != Leaves.end() ? found->second : TCpuidRegs{};
  }
  // Counts the reads because on a real processor reading XCR0 faults unless OSXSAVE is set; a test
  // can then demand zero reads.
  uint64_t ReadXcr0() override {
    ++Xcr0Reads;
    return Xcr0;
  }
  bool OsFeaturePresent(DWORD feature) override { return OsFeatures.count(feature) != 0; }

  std::map<std::pair<uint32_t, uint32_t>, TCpuidRegs> Leaves;
  std::vector<std::pair<uint32_t, uint32_t>> Asked;
  uint64_t Xcr0 = 0;
  int Xcr0Reads = 0;
  std::set<DWORD> OsFeatures;
};

// Bits 26 and 27 of leaf 1 ECX. The second says that the system has enabled XSAVE, which makes
// XCR0 readable.
constexpr uint32_t kXsaveAndOsxsave = (1u << 26) | (1u << 27);

TEST(CpuFeatures, OnlyFpuAndTscAreListedWithoutBlank) {
  TFakeCpu cpu("GenuineIntel", 1, 0x00000633, 0x80000000);
  cpu.At(1).EDX = Bits({0, 4});
  const TCpuInfo info = ReadCpuInfo(cpu);
  // The CPU feature is set for the processor itself but must not appear in the list of names, as
  // the next check shows.
  EXPECT_TRUE(info.Features.Has(F::CPU));
  EXPECT_EQ(CpuFeatureNames(info.Features), L"FPU,TSC");
  EXPECT_EQ(info.VendorKind, 1);
}

TEST(CpuFeatures, NoLeaf7FeaturesBelowMaximumLeaf7) {
  TFakeCpu cpu("GenuineIntel", 6, 0x000206A7, 0x80000000);
  cpu.At(1).ECX = kXsaveAndOsxsave | Bits({28});
  // Leaf 7 is filled with ones although the maximum leaf is 6, so any read of it would add
  // features to the list.
  cpu.Set(7, 0, {0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
  cpu.Set(7, 1, {0xFFFFFFFF, 0, 0, 0});
  cpu.Xcr0 = 0x7;
  const TCpuInfo info = ReadCpuInfo(cpu);
  EXPECT_FALSE(cpu.WasRead(7));
  EXPECT_EQ(info.Leaves[ciLeaf7Sub0].EBX, 0u);
  EXPECT_EQ(CpuFeatureNames(info.Features), L"AVX");
}

TEST(CpuFeatures, WithoutOsxsaveSseComesFromTheSystemAndAvxNever) {
  TFakeCpu cpu("GenuineIntel", 7, 0x000306C3, 0x80000000);
  cpu.At(1).EDX = Bits({25, 26});
  cpu.At(1).ECX = Bits({0, 9, 12, 19, 20, 26, 28});  // XSAVE but no OSXSAVE
  // AVX2 and AVX512F are offered here too, and must stay off because no saved state vouches for
  // them.
  cpu.Set(7, 0, {0, Bits({5, 16}), 0, 0});
  cpu.OsFeatures = {6, 10, 36};  // SSE, SSE2, SSSE3
  const TCpuInfo info = ReadCpuInfo(cpu);
  EXPECT_EQ(cpu.Xcr0Reads, 0);
  EXPECT_TRUE(info.OsSse);
  EXPECT_FALSE(info.OsAvx);
  // The processor also reports SSE3, SSE4.1 and SSE4.2, but the system's set lacks their numbers,
  // so they are left out: both sides have to agree.
  EXPECT_EQ(CpuFeatureNames(info.Features), L"SSE,SSE2,SSSE3");
}

struct TXcr0Case {
  const char* Name;
  uint64_t Xcr0;
  std::set<F> Expected;
};

// XCR0 bits tell which registers the system saves: bit 1 for SSE, bit 2 for AVX, bits 5 to 7 for
// AVX-512, bits 17 and 18 for AMX. The families build on each other, so 0x5, with AVX but not SSE,
// enables nothing.
TEST(CpuFeatures, SavedStateGatesEachRegisterFamily) {
  const std::set<F> watched = {F::SSE,  F::SSE4_2, F::AVX,      F::FMA3,
                               F::AVX2, F::AVX512F, F::AVX512_SECOND_FMA, F::AMX_TILE};
  const TXcr0Case cases[] = {
      {"x87 only", 0x1, {}},
      {"SSE state", 0x3, {F::SSE, F::SSE4_2}},
      {"AVX state", 0x7, {F::SSE, F::SSE4_2, F::AVX, F::FMA3, F::AVX2}},
      {"AVX without SSE state", 0x5, {}},
      {"AVX-512 state", 0xE7,
       {F::SSE, F::SSE4_2, F::AVX, F::FMA3, F::AVX2, F::AVX512F, F::AVX512_SECOND_FMA}},
      {"AMX state", 0x600E7,
       {F::SSE, F::SSE4_2, F::AVX, F::FMA3, F::AVX2, F::AVX512F, F::AVX512_SECOND_FMA,
        F::AMX_TILE}},
  };
  for (const TXcr0Case& c : cases) {
    TFakeCpu cpu("GenuineIntel", 7, 0x000806F8, 0x80000000);  // model 0x8F
    cpu.At(1).EDX = Bits({25, 26});
    cpu.At(1).ECX = kXsaveAndOsxsave | Bits({12, 20, 28});
    cpu.Set(7, 0, {0, Bits({5, 16}), 0, Bits({24})});
    cpu.OsFeatures = {6, 10, 13, 36, 37, 38};  // ignored while OSXSAVE is set
    cpu.Xcr0 = c.Xcr0;
    const TCpuInfo info = ReadCpuInfo(cpu);
    EXPECT_EQ(info.Xcr0, c.Xcr0) << c.Name;
    // Comparing each watched feature with its membership in Expected catches features wrongly on
    // as well as wrongly off.
    for (F feature : watched)
      EXPECT_EQ(info.Features.Has(feature), c.Expected.count(feature) != 0)
          << c.Name << ": " << CpuFeatureName(feature);
  }
}

TEST(CpuFeatures, AmdOnlyFeaturesAndSignature) {
  for (const char* vendor : {"AuthenticAMD", "HygonGenuine", "GenuineIntel"}) {
    SCOPED_TRACE(vendor);
    const bool amd = std::strcmp(vendor, "GenuineIntel") != 0;
    // The base family 0xF adds the extended family 0xA to give 0x19. The extended model 2 is put
    // in front of model 1 to give 0x21.
    TFakeCpu cpu(vendor, 7, 0x00A20F10, 0x80000021);  // family 0x19, model 0x21
    cpu.At(1).ECX = kXsaveAndOsxsave;
    cpu.Xcr0 = 0x7;
    // These bits are LZCNT, SSE4A and FMA4. The Intel run has the same bits set but may list only
    // LZCNT, so the vendor must be checked as well.
    cpu.Set(0x80000001, 0, {0, 0, Bits({5, 6, 16}), 0});
    cpu.Set(0x80000021, 0, {Bits({7}), 0, 0, 0});
    const TCpuInfo info = ReadCpuInfo(cpu);
    EXPECT_EQ(info.Family, 0x19u);
    EXPECT_EQ(info.Model, 0x21u);
    EXPECT_EQ(info.Stepping, 0u);
    EXPECT_EQ(CpuFeatureNames(info.Features), amd ? L"FMA4,SSE4A,LZCNT,UAI" : L"LZCNT");
  }
  // The highest extended leaf is now 0x80000008, so leaf 0x80000021 must not be asked for.
  TFakeCpu zen3("AuthenticAMD", 7, 0x00A20F10, 0x80000008);
  EXPECT_EQ(ReadCpuInfo(zen3).Microarchitecture, TCpuMicroarchitecture::AMD_ZEN3);
  EXPECT_FALSE(zen3.WasRead(0x80000021));
}

TEST(CpuFeatures, SignatureBrandAndHypervisorId) {
  TFakeCpu cpu("GenuineIntel", 0x16, 0x000906EA, 0x80000008);
  // The text has 46 characters; the rest of the 48 bytes copied into three register sets is zero.
  // The leading blanks must survive in info.Brand, which holds the raw bytes.
  const char brand[49] = "       Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\0";
  TCpuidRegs parts[3];
  std::memcpy(parts, brand, 48);
  for (uint32_t i = 0; i < 3; ++i) cpu.Set(0x80000002 + i, 0, parts[i]);
  // Bit 31 announces a hypervisor, and only then may leaf 0x40000000 be read. The bare processor
  // below has the same leaf without the bit and expects hkNone.
  cpu.At(1).ECX = 1u << 31;
  // The hypervisor id runs through EBX, ECX, EDX in plain order, unlike the vendor id of leaf 0.
  cpu.Set(0x40000000, 0, {0x40000001, Chars("KVMK"), Chars("VMKV"), Chars("M\0\0\0")});

  const TCpuInfo info = ReadCpuInfo(cpu);
  EXPECT_EQ(info.Family, 6u);
  EXPECT_EQ(info.Model, 0x9Eu);
  EXPECT_EQ(info.Stepping, 10u);
  EXPECT_EQ(info.Microarchitecture, TCpuMicroarchitecture::INTEL_CFL);
  EXPECT_EQ(std::string(info.Brand.data(), 47), std::string(brand, 47));
  EXPECT_EQ(HypervisorKindFromVendorId(info.HypervisorVendorId), hkKVM);
  EXPECT_EQ(info.Leaves[ciHypervisor].EAX, 0x40000001u);

  TFakeCpu bare("GenuineIntel", 0x16, 0x000906EA, 0x80000008);
  bare.Set(0x40000000, 0, {0x40000001, Chars("KVMK"), Chars("VMKV"), Chars("M\0\0\0")});
  EXPECT_EQ(HypervisorKindFromVendorId(ReadCpuInfo(bare).HypervisorVendorId), hkNone);
  EXPECT_FALSE(bare.WasRead(0x40000000));
}

// ---------------------------------------------------------------- this processor

TEST(CpuDetection, CachedReadingsAgreeWithTheGetters) {
  const TCpuFeatureSet features = GetCpuFeatureSet();
  EXPECT_TRUE(features.Has(F::CPU));
  EXPECT_TRUE(features.Has(F::SSE2));  // every processor wine runs on here has it
  const std::wstring names = GetCpuFeatureNames();
  EXPECT_EQ(names.find(L"CPU,"), std::wstring::npos) << names;
  EXPECT_NE(names.find(L"SSE2"), std::wstring::npos) << names;

  // Rebuilds the vendor id from the cached registers in EBX, EDX, ECX order, to compare with the
  // getter's text.
  const TCpuidRegs leaf0 = GetCachedCpuid(ciLeaf0);
  char vendor[12];
  std::memcpy(vendor, &leaf0.EBX, 4);
  std::memcpy(vendor + 4, &leaf0.EDX, 4);
  std::memcpy(vendor + 8, &leaf0.ECX, 4);
  EXPECT_EQ(GetCpuVendorId(true), std::wstring(vendor, vendor + 12));
  // An index at or below the ends of the range, ciCount or -1, gives zeroed registers.
  EXPECT_EQ(GetCachedCpuid(ciCount).EAX, 0u);
  EXPECT_EQ(GetCachedCpuid(-1).EBX, 0u);

  const std::wstring brand = GetCpuBrandString();
  EXPECT_LE(brand.size(), 48u);
  EXPECT_EQ(brand.find(L'\0'), std::wstring::npos);
  EXPECT_EQ(GetHypervisorVendorText(true).size(), 12u);
  EXPECT_FALSE(GetCpuMicroarchitectureName().empty());
}

TEST(FpuControl, ResetMasksExceptionsAndReportsBeforeAndAfter) {
  // Both control words belong to the thread, so they are saved here and put back before the
  // checks; otherwise the rest of the run would inherit the altered settings.
  uint16_t savedControl = 0;
  uint32_t savedCsr = 0;
  asm volatile("fnstcw %0" : "=m"(savedControl));
  asm volatile("stmxcsr %0" : "=m"(savedCsr));
  uint16_t control = 0x37A;  // invalid-operation and divide-by-zero unmasked
  uint32_t csr = 0x1D81;     // divide-by-zero unmasked, invalid-operation flag set
  asm volatile("fldcw %0" : : "m"(control));
  asm volatile("ldmxcsr %0" : : "m"(csr));

  const std::wstring text = ResetFPUControlWords();
  // Reads the registers themselves, so the reset is verified apart from the text it returned.
  asm volatile("fnstcw %0" : "=m"(control));
  asm volatile("stmxcsr %0" : "=m"(csr));
  asm volatile("fldcw %0" : : "m"(savedControl));
  asm volatile("ldmxcsr %0" : : "m"(savedCsr));

  // The text gives the x87 word and then MXCSR, before and after. 0x27F masks all six exceptions
  // and selects 53-bit precision; 0x1F80 masks all six and clears the flags, including the one set
  // above.
  EXPECT_EQ(text, L"Default FPU 0000037A 00001D81; Set FPU 0000027F 00001F80");
  EXPECT_EQ(control, 0x27F);
  EXPECT_EQ(csr, 0x1F80u);
}

}  // namespace
