/*
 * Reads what the processor and Windows report about themselves, turns it into a feature set,
 * microarchitecture, Windows version and hypervisor kind through lookup tables, and caches the
 * results. ReadCpuInfo runs the processor path on a TCpuSource: CPUID leaves first, then vendor
 * and signature, then the features the operating system's saved state allows. Cpu keeps one result
 * of it for the life of the process. The Windows path fills gWindows under gWindowsLock, and the
 * public getters take a copy of it through Windows. The decision functions work on their arguments
 * alone, so they can be run with made-up records and leaves.
 */
#include "common/OSDetect.h"

#include <cpuid.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>

#include "common/OSUtil.h"
#include "common/TextUtil.h"
#include "common/keelson.h"

namespace {

// ============================================================ decision tables

constexpr WORD kArchitectureAmd64 = 9;  // PROCESSOR_ARCHITECTURE_AMD64

// IsProcessorFeaturePresent codes of the SSE generations.
constexpr DWORD kPfSse = 6;
constexpr DWORD kPfSse2 = 10;
constexpr DWORD kPfSse3 = 13;
constexpr DWORD kPfSsse3 = 36;
constexpr DWORD kPfSse41 = 37;
constexpr DWORD kPfSse42 = 38;

// First build of each Windows 10/11 release; the release is the number of
// the last row whose build is not above the given build.
constexpr DWORD kReleaseFirstBuilds[] = {
    0,      // 1: below 10240
    10240,  // 2
    10586,  // 3
    14393,  // 4
    15063,  // 5
    16299,  // 6
    17134,  // 7
    17763,  // 8
    18362,  // 9
    18363,  // 10
    19041,  // 11
    19042,  // 12
    19043,  // 13
    19044,  // 14
    19045,  // 15
    22000,  // 16
    22621,  // 17
    22631,  // 18
};

// Compared as twelve raw bytes, so shorter ids are padded with explicit zeros and spaces count.
struct THypervisorId {
  char Id[13];  // twelve bytes and the literal's terminator
  THypervisorKind Kind;
};

// The same id can appear in two byte orders: "prl hyperv  " with the bytes of each four-byte
// register reversed is " lrpepyh  vr". Both rows are needed because the comparison does not
// normalise the order.
constexpr THypervisorId kHypervisorIds[] = {
    {"VMwareVMware", hkVMwareOrVirtualBox},
    {"VBoxVBoxVBox", hkVMwareOrVirtualBox},
    {"prl hyperv  ", hkParallels},
    {"Parallels Hv", hkParallels},
    {" lrpepyh  vr", hkParallels},
    {"XenVMMXenVMM", hkXen},
    {"Microsoft Hv", hkHyperV},
    {"KVMKVMKVM\0\0\0", hkKVM},
    {"bhyve bhyve ", hkBhyve},
    {"Playkey\0\0\0\0\0", hkPlaykey},
    {"NVP Hv\0\0\0\0\0\0", hkNvpHv},
    {"proxmox\0\0\0\0\0", hkProxmox},
};

// The position matters: row i stands for the TCpuVendorKind value i + 1, so a new vendor must be
// added at the same place here and in the enum.
constexpr const char* kCpuVendorIds[] = {
    "GenuineIntel", "AuthenticAMD", "HygonGenuine",
    "CentaurHauls", "  Shanghai  ", "Virtual CPU ",
};
// cvOther is 0 and has no row in kCpuVendorIds; the others follow the order of that table.
// "HygonGenuine" is row 2 and so gives cvHygon, 3.
enum TCpuVendorKind { cvOther, cvIntel, cvAmd, cvHygon, cvCentaur, cvShanghai, cvVirtual };

using TArch = TCpuMicroarchitecture;

// One table row: family 6 with model 0x9A gives 6 * 256 + 0x9A = 0x69A. Keys are unique only
// within one vendor's table; 0x60F is listed for both Intel and Zhaoxin and 0xF04 for both Intel
// and AMD, with different results.
struct TArchKey {
  uint16_t Key;  // family * 256 + model
  TArch Arch;
};

// Intel keys that do not depend on the stepping (0x655, 0x68E and 0x69E do).
constexpr TArchKey kIntelKeys[] = {
    {0x401, TArch::INTEL_80486}, {0x402, TArch::INTEL_80486}, {0x403, TArch::INTEL_80486},
    {0x404, TArch::INTEL_80486}, {0x405, TArch::INTEL_80486}, {0x407, TArch::INTEL_80486},
    {0x408, TArch::INTEL_80486}, {0x409, TArch::INTEL_80486},
    {0x501, TArch::INTEL_P5}, {0x502, TArch::INTEL_P5}, {0x504, TArch::INTEL_P5},
    {0x507, TArch::INTEL_P5}, {0x508, TArch::INTEL_P5},
    {0x509, TArch::INTEL_LAKEMONT}, {0x50A, TArch::INTEL_LAKEMONT},
    {0x60E, TArch::INTEL_CORE}, {0x60F, TArch::INTEL_CORE}, {0x616, TArch::INTEL_CORE},
    {0x617, TArch::INTEL_PNR}, {0x61D, TArch::INTEL_PNR},
    {0x61A, TArch::INTEL_NHM}, {0x61E, TArch::INTEL_NHM}, {0x61F, TArch::INTEL_NHM},
    {0x62E, TArch::INTEL_NHM},
    {0x61C, TArch::INTEL_ATOM_BNL}, {0x635, TArch::INTEL_ATOM_BNL},
    {0x636, TArch::INTEL_ATOM_BNL}, {0x670, TArch::INTEL_ATOM_BNL},
    {0x625, TArch::INTEL_WSM}, {0x62C, TArch::INTEL_WSM}, {0x62F, TArch::INTEL_WSM},
    {0x62A, TArch::INTEL_SNB}, {0x62D, TArch::INTEL_SNB},
    {0x63A, TArch::INTEL_IVB}, {0x63E, TArch::INTEL_IVB},
    {0x637, TArch::INTEL_ATOM_SMT}, {0x64C, TArch::INTEL_ATOM_SMT},
    {0x63C, TArch::INTEL_HSW}, {0x63F, TArch::INTEL_HSW}, {0x645, TArch::INTEL_HSW},
    {0x646, TArch::INTEL_HSW},
    {0x63D, TArch::INTEL_BDW}, {0x647, TArch::INTEL_BDW}, {0x64F, TArch::INTEL_BDW},
    {0x656, TArch::INTEL_BDW},
    {0x64E, TArch::INTEL_SKL}, {0x65E, TArch::INTEL_SKL},
    {0x657, TArch::INTEL_KNIGHTS_L},
    {0x65C, TArch::INTEL_ATOM_GMT},
    {0x666, TArch::INTEL_CNL},
    {0x66A, TArch::INTEL_ICL}, {0x66C, TArch::INTEL_ICL}, {0x67D, TArch::INTEL_ICL},
    {0x67E, TArch::INTEL_ICL}, {0x69D, TArch::INTEL_ICL},
    {0x67A, TArch::INTEL_ATOM_GMT_PLUS},
    {0x685, TArch::INTEL_KNIGHTS_M},
    {0x68A, TArch::INTEL_ATOM_TMT}, {0x696, TArch::INTEL_ATOM_TMT},
    {0x69C, TArch::INTEL_ATOM_TMT},
    {0x68C, TArch::INTEL_TGL}, {0x68D, TArch::INTEL_TGL},
    {0x68F, TArch::INTEL_SPR},
    {0x697, TArch::INTEL_ADL}, {0x69A, TArch::INTEL_ADL}, {0x6BE, TArch::INTEL_ADL},
    {0x6A5, TArch::INTEL_CML}, {0x6A6, TArch::INTEL_CML},
    {0x6A7, TArch::INTEL_RCL},
    {0x6B7, TArch::INTEL_RPL}, {0x6BA, TArch::INTEL_RPL}, {0x6BF, TArch::INTEL_RPL},
    {0xB00, TArch::INTEL_KNIGHTS_F}, {0xB01, TArch::INTEL_KNIGHTS_C},
    {0xF01, TArch::INTEL_NETBURST}, {0xF02, TArch::INTEL_NETBURST},
    {0xF03, TArch::INTEL_NETBURST}, {0xF04, TArch::INTEL_NETBURST},
    {0xF06, TArch::INTEL_NETBURST},
};

// Family numbers here are already the sum of base and extended family: signature 0x00800F11 has
// base family 0xF, extended family 8 and model 1, which gives 0x17 and the key 0x1701.
constexpr TArchKey kAmdKeys[] = {
    {0xF04, TArch::AMD_HAMMER}, {0xF05, TArch::AMD_HAMMER}, {0xF07, TArch::AMD_HAMMER},
    {0xF08, TArch::AMD_HAMMER}, {0xF0C, TArch::AMD_HAMMER}, {0xF0E, TArch::AMD_HAMMER},
    {0xF0F, TArch::AMD_HAMMER}, {0xF14, TArch::AMD_HAMMER}, {0xF15, TArch::AMD_HAMMER},
    {0xF17, TArch::AMD_HAMMER}, {0xF18, TArch::AMD_HAMMER}, {0xF1B, TArch::AMD_HAMMER},
    {0xF1C, TArch::AMD_HAMMER}, {0xF1F, TArch::AMD_HAMMER}, {0xF21, TArch::AMD_HAMMER},
    {0xF23, TArch::AMD_HAMMER}, {0xF24, TArch::AMD_HAMMER}, {0xF25, TArch::AMD_HAMMER},
    {0xF27, TArch::AMD_HAMMER}, {0xF2B, TArch::AMD_HAMMER}, {0xF2C, TArch::AMD_HAMMER},
    {0xF2F, TArch::AMD_HAMMER}, {0xF41, TArch::AMD_HAMMER}, {0xF43, TArch::AMD_HAMMER},
    {0xF48, TArch::AMD_HAMMER}, {0xF4B, TArch::AMD_HAMMER}, {0xF4C, TArch::AMD_HAMMER},
    {0xF4F, TArch::AMD_HAMMER}, {0xF5D, TArch::AMD_HAMMER}, {0xF5F, TArch::AMD_HAMMER},
    {0xF68, TArch::AMD_HAMMER}, {0xF6B, TArch::AMD_HAMMER}, {0xF6F, TArch::AMD_HAMMER},
    {0xF7F, TArch::AMD_HAMMER}, {0xFC1, TArch::AMD_HAMMER},
    {0x1002, TArch::AMD_K10}, {0x1004, TArch::AMD_K10}, {0x1005, TArch::AMD_K10},
    {0x1006, TArch::AMD_K10}, {0x1008, TArch::AMD_K10}, {0x1009, TArch::AMD_K10},
    {0x100A, TArch::AMD_K10},
    {0x1103, TArch::AMD_K11},
    {0x1200, TArch::AMD_K12}, {0x1201, TArch::AMD_K12},
    {0x1400, TArch::AMD_BOBCAT}, {0x1401, TArch::AMD_BOBCAT}, {0x1402, TArch::AMD_BOBCAT},
    {0x1501, TArch::AMD_BULLDOZER},
    {0x1502, TArch::AMD_PILEDRIVER}, {0x1510, TArch::AMD_PILEDRIVER},
    {0x1511, TArch::AMD_PILEDRIVER}, {0x1513, TArch::AMD_PILEDRIVER},
    {0x1530, TArch::AMD_STREAMROLLER}, {0x1538, TArch::AMD_STREAMROLLER},
    {0x1560, TArch::AMD_EXCAVATOR}, {0x1565, TArch::AMD_EXCAVATOR},
    {0x1570, TArch::AMD_EXCAVATOR},
    {0x1600, TArch::AMD_JAGUAR}, {0x1626, TArch::AMD_JAGUAR},
    {0x1630, TArch::AMD_PUMA},
    {0x1701, TArch::AMD_ZEN}, {0x1711, TArch::AMD_ZEN}, {0x1718, TArch::AMD_ZEN},
    {0x1720, TArch::AMD_ZEN},
    {0x1708, TArch::AMD_ZEN_PLUS},
    {0x1731, TArch::AMD_ZEN2}, {0x1747, TArch::AMD_ZEN2}, {0x1760, TArch::AMD_ZEN2},
    {0x1768, TArch::AMD_ZEN2}, {0x1771, TArch::AMD_ZEN2}, {0x1784, TArch::AMD_ZEN2},
    {0x1790, TArch::AMD_ZEN2}, {0x1798, TArch::AMD_ZEN2}, {0x17A0, TArch::AMD_ZEN2},
    {0x1900, TArch::AMD_ZEN3}, {0x1901, TArch::AMD_ZEN3}, {0x1908, TArch::AMD_ZEN3},
    {0x1921, TArch::AMD_ZEN3}, {0x1930, TArch::AMD_ZEN3}, {0x1940, TArch::AMD_ZEN3},
    {0x1944, TArch::AMD_ZEN3}, {0x1950, TArch::AMD_ZEN3},
    {0x1910, TArch::AMD_ZEN4}, {0x1911, TArch::AMD_ZEN4}, {0x1961, TArch::AMD_ZEN4},
    {0x1974, TArch::AMD_ZEN4},
};

// Hygon parts have a family of their own, 0x18, and map to the same value as the first AMD family
// 0x17 models.
constexpr TArchKey kHygonKeys[] = {{0x1800, TArch::AMD_ZEN}, {0x1801, TArch::AMD_ZEN}};

// Shared by the vendor kinds cvCentaur and cvShanghai, since either vendor id can come with these
// families.
constexpr TArchKey kZhaoxinKeys[] = {
    {0x60F, TArch::ZHAOXIN_ZHANGJIANG}, {0x619, TArch::ZHAOXIN_ZHANGJIANG},
    {0x71B, TArch::ZHAOXIN_WUDAOKOU},   {0x73B, TArch::ZHAOXIN_LUJIAZUI},
    {0x75B, TArch::ZHAOXIN_YONGFENG},
};

// Indexed by the numeric value of TCpuMicroarchitecture, so the order must be that of the enum.
// Row 0 doubles as the answer for values out of range.
constexpr const char* kArchNames[] = {
    "UNKNOWN", "ZHAOXIN_ZHANGJIANG", "ZHAOXIN_WUDAOKOU", "ZHAOXIN_LUJIAZUI",
    "ZHAOXIN_YONGFENG", "INTEL_80486", "INTEL_P5", "INTEL_LAKEMONT", "INTEL_CORE",
    "INTEL_PNR", "INTEL_NHM", "INTEL_ATOM_BNL", "INTEL_WSM", "INTEL_SNB", "INTEL_IVB",
    "INTEL_ATOM_SMT", "INTEL_HSW", "INTEL_BDW", "INTEL_SKL", "INTEL_CCL", "INTEL_ATOM_GMT",
    "INTEL_ATOM_GMT_PLUS", "INTEL_ATOM_TMT", "INTEL_KBL", "INTEL_CFL", "INTEL_WHL",
    "INTEL_CML", "INTEL_CNL", "INTEL_ICL", "INTEL_TGL", "INTEL_SPR", "INTEL_ADL",
    "INTEL_RCL", "INTEL_RPL", "INTEL_KNIGHTS_M", "INTEL_KNIGHTS_L", "INTEL_KNIGHTS_F",
    "INTEL_KNIGHTS_C", "INTEL_NETBURST", "AMD_HAMMER", "AMD_K10", "AMD_K11", "AMD_K12",
    "AMD_BOBCAT", "AMD_PILEDRIVER", "AMD_STREAMROLLER", "AMD_EXCAVATOR", "AMD_BULLDOZER",
    "AMD_JAGUAR", "AMD_PUMA", "AMD_ZEN", "AMD_ZEN_PLUS", "AMD_ZEN2", "AMD_ZEN3",
    "AMD_ZEN4", "VIRTUAL_CPU",
};
// The assertions catch a missing or extra name, not two names in the wrong order.
static_assert(std::size(kArchNames) == static_cast<size_t>(TArch::Count));
static_assert(std::size(kArchNames) == 56);

// Indexed by the numeric value of TCpuFeature. The texts go unchanged into the comma-separated
// list of CpuFeatureNames, so a name must not contain a comma.
constexpr const char* kFeatureNames[] = {
    "CPU", "FPU", "TSC", "CX8", "CLFSH", "MMX", "AES", "ERMS", "F16C", "FMA4", "FMA3",
    "VAES", "VPCLMULQDQ", "BMI1", "HLE", "BMI2", "RTM", "RDSEED", "CLFLUSHOPT", "CLWB",
    "SSE", "SSE2", "SSE3", "SSSE3", "SSE4_1", "SSE4_2", "SSE4A", "AVX", "AVX_VNNI",
    "AVX2", "AVX512F", "AVX512CD", "AVX512ER", "AVX512PF", "AVX512BW", "AVX512DQ",
    "AVX512VL", "AVX512IFMA", "AVX512VBMI", "AVX512VBMI2", "AVX512VNNI", "AVX512BITALG",
    "AVX512VPOPCNTDQ", "AVX512_4VNNIW", "AVX512_SECOND_FMA", "AVX512_4FMAPS",
    "AVX512_BF16", "AVX512_VP2INTERSECT", "AVX512_FP16", "AMX_BF16", "AMX_TILE",
    "AMX_INT8", "AMX_FP16", "PCLMULQDQ", "SMX", "SGX", "CX16", "SHA", "POPCNT", "MOVBE",
    "RDRND", "DCA", "SS", "ADX", "LZCNT", "GFNI", "MOVDIRI", "MOVDIR64B", "FS_REP_MOV",
    "FZ_REP_MOVSB", "FS_REP_STOSB", "FS_REP_CMPSB_SCASB", "LAM", "UAI",
};
// As with the architecture names, only the count is checked here; the order has to be kept by
// hand.
static_assert(std::size(kFeatureNames) == static_cast<size_t>(TCpuFeature::Count));
static_assert(std::size(kFeatureNames) == 74);

// ============================================================ feature bits

enum TReg : uint8_t { rEAX, rEBX, rECX, rEDX };

// One feature bit: the cached leaf, the register in it and the bit number 0..31. {ciLeaf1, rEDX,
// 26, SSE2} means that SSE2 is present when bit 26 of EDX of leaf 1 is set.
struct TBitRule {
  TCpuidIndex Index;
  TReg Reg;
  uint8_t Bit;
  TCpuFeature Feature;
};

using F = TCpuFeature;

// Features that need no saved-state support of the operating system.
constexpr TBitRule kPlainRules[] = {
    {ciLeaf1, rEDX, 0, F::FPU},     {ciLeaf1, rEDX, 4, F::TSC},
    {ciLeaf1, rEDX, 8, F::CX8},     {ciLeaf1, rEDX, 19, F::CLFSH},
    {ciLeaf1, rEDX, 23, F::MMX},    {ciLeaf1, rEDX, 27, F::SS},
    {ciLeaf1, rECX, 1, F::PCLMULQDQ}, {ciLeaf1, rECX, 6, F::SMX},
    {ciLeaf1, rECX, 13, F::CX16},   {ciLeaf1, rECX, 18, F::DCA},
    {ciLeaf1, rECX, 22, F::MOVBE},  {ciLeaf1, rECX, 23, F::POPCNT},
    {ciLeaf1, rECX, 25, F::AES},    {ciLeaf1, rECX, 29, F::F16C},
    {ciLeaf1, rECX, 30, F::RDRND},
    {ciLeaf7Sub0, rEBX, 2, F::SGX}, {ciLeaf7Sub0, rEBX, 3, F::BMI1},
    {ciLeaf7Sub0, rEBX, 4, F::HLE}, {ciLeaf7Sub0, rEBX, 8, F::BMI2},
    {ciLeaf7Sub0, rEBX, 9, F::ERMS}, {ciLeaf7Sub0, rEBX, 11, F::RTM},
    {ciLeaf7Sub0, rEBX, 18, F::RDSEED}, {ciLeaf7Sub0, rEBX, 19, F::ADX},
    {ciLeaf7Sub0, rEBX, 23, F::CLFLUSHOPT}, {ciLeaf7Sub0, rEBX, 24, F::CLWB},
    {ciLeaf7Sub0, rEBX, 29, F::SHA},
    {ciLeaf7Sub0, rECX, 8, F::GFNI}, {ciLeaf7Sub0, rECX, 9, F::VAES},
    {ciLeaf7Sub0, rECX, 10, F::VPCLMULQDQ}, {ciLeaf7Sub0, rECX, 27, F::MOVDIRI},
    {ciLeaf7Sub0, rECX, 28, F::MOVDIR64B},
    {ciLeaf7Sub0, rEDX, 4, F::FS_REP_MOV},
    {ciLeaf7Sub1, rEAX, 10, F::FZ_REP_MOVSB}, {ciLeaf7Sub1, rEAX, 11, F::FS_REP_STOSB},
    {ciLeaf7Sub1, rEAX, 12, F::FS_REP_CMPSB_SCASB}, {ciLeaf7Sub1, rEAX, 26, F::LAM},
    {ciExt1, rECX, 5, F::LZCNT},
};

// Applied only when XCR0 shows that the system saves the SSE state; without a readable XCR0,
// kOsSseQueries answers for the same six features.
constexpr TBitRule kSseRules[] = {
    {ciLeaf1, rEDX, 25, F::SSE},    {ciLeaf1, rEDX, 26, F::SSE2},
    {ciLeaf1, rECX, 0, F::SSE3},    {ciLeaf1, rECX, 9, F::SSSE3},
    {ciLeaf1, rECX, 19, F::SSE4_1}, {ciLeaf1, rECX, 20, F::SSE4_2},
};

// Applied only with OsAvx: the processor may report these instructions while the system does not
// preserve the upper halves of the YMM registers across thread switches.
constexpr TBitRule kAvxRules[] = {
    {ciLeaf1, rECX, 12, F::FMA3}, {ciLeaf1, rECX, 28, F::AVX},
    {ciLeaf7Sub1, rEAX, 4, F::AVX_VNNI}, {ciLeaf7Sub0, rEBX, 5, F::AVX2},
};

// Applied only with OsAvx512, which also requires the mask registers and both parts of the ZMM
// state to be enabled. AVX512_SECOND_FMA has no CPUID bit here and is added separately from model
// and brand.
constexpr TBitRule kAvx512Rules[] = {
    {ciLeaf7Sub0, rEBX, 16, F::AVX512F},    {ciLeaf7Sub0, rEBX, 17, F::AVX512DQ},
    {ciLeaf7Sub0, rEBX, 21, F::AVX512IFMA}, {ciLeaf7Sub0, rEBX, 26, F::AVX512PF},
    {ciLeaf7Sub0, rEBX, 27, F::AVX512ER},   {ciLeaf7Sub0, rEBX, 28, F::AVX512CD},
    {ciLeaf7Sub0, rEBX, 30, F::AVX512BW},   {ciLeaf7Sub0, rEBX, 31, F::AVX512VL},
    {ciLeaf7Sub0, rECX, 1, F::AVX512VBMI},  {ciLeaf7Sub0, rECX, 6, F::AVX512VBMI2},
    {ciLeaf7Sub0, rECX, 11, F::AVX512VNNI}, {ciLeaf7Sub0, rECX, 12, F::AVX512BITALG},
    {ciLeaf7Sub0, rECX, 14, F::AVX512VPOPCNTDQ},
    {ciLeaf7Sub0, rEDX, 2, F::AVX512_4VNNIW}, {ciLeaf7Sub0, rEDX, 3, F::AVX512_4FMAPS},
    {ciLeaf7Sub0, rEDX, 8, F::AVX512_VP2INTERSECT}, {ciLeaf7Sub0, rEDX, 23, F::AVX512_FP16},
    {ciLeaf7Sub1, rEAX, 5, F::AVX512_BF16},
};

// Applied only with OsAmx, as the tile registers need saved state of their own.
constexpr TBitRule kAmxRules[] = {
    {ciLeaf7Sub0, rEDX, 22, F::AMX_BF16}, {ciLeaf7Sub0, rEDX, 24, F::AMX_TILE},
    {ciLeaf7Sub0, rEDX, 25, F::AMX_INT8}, {ciLeaf7Sub1, rEAX, 21, F::AMX_FP16},
};

// The two arrays run in parallel: query i decides feature i, so an entry must be added to or
// removed from both at the same position.
constexpr DWORD kOsSseQueries[] = {kPfSse, kPfSse2, kPfSse3, kPfSsse3, kPfSse41, kPfSse42};
constexpr TCpuFeature kOsSseFeatures[] = {F::SSE, F::SSE2, F::SSE3, F::SSSE3, F::SSE4_1,
                                          F::SSE4_2};

// The bit number must be below 32; a larger shift of a 32-bit value is undefined.
bool Bit(uint32_t value, unsigned bit) { return ((value >> bit) & 1u) != 0; }

// rEDX is handled by the default branch, which also gives every path a return value.
uint32_t RegOf(const TCpuidRegs& regs, TReg reg) {
  switch (reg) {
    case rEAX: return regs.EAX;
    case rEBX: return regs.EBX;
    case rECX: return regs.ECX;
    default: return regs.EDX;
  }
}

// The array size is deduced, so a table can grow without a count to adjust. Rules only add
// features and never remove one, so the order of rows and of the calls does not change the result.
template <size_t N>
void ApplyRules(TCpuInfo& info, const TBitRule (&rules)[N]) {
  for (const TBitRule& rule : rules)
    if (Bit(RegOf(info.Leaves[rule.Index], rule.Reg), rule.Bit))
      info.Features.Include(rule.Feature);
}

// ============================================================ CPUID reading

void CopyRegs(uint8_t* out, uint32_t a, uint32_t b, uint32_t c) {
  // Writes twelve bytes to out. On x86 the lowest byte of a register comes first: EBX 0x756E6547
  // is stored as 47 65 6E 75, the text "Genu".
  std::memcpy(out, &a, 4);
  std::memcpy(out + 4, &b, 4);
  std::memcpy(out + 8, &c, 4);
}

// Fills the leaf cache and the three texts taken from it. Everything later in ReadCpuInfo works
// from this cache, so a new rule table needs its leaf read here first.
void ReadLeaves(TCpuSource& source, TCpuInfo& info) {
  auto& leaves = info.Leaves;
  leaves[ciLeaf0] = source.Cpuid(0, 0);
  // The processor vendor text runs EBX, EDX, ECX; the hypervisor text further down runs EBX, ECX,
  // EDX. Swapping either order would break the comparison with the id tables.
  CopyRegs(info.VendorId.data(), leaves[ciLeaf0].EBX, leaves[ciLeaf0].EDX, leaves[ciLeaf0].ECX);
  // The highest basic leaf the processor supports. Intel processors answer a higher leaf with the
  // data of the last basic one, which would turn unrelated bits into features, hence the test
  // before each read.
  const uint32_t max = leaves[ciLeaf0].EAX;
  if (max >= 1) leaves[ciLeaf1] = source.Cpuid(1, 0);
  if (max >= 2) leaves[ciLeaf2] = source.Cpuid(2, 0);
  if (max >= 7) {
    leaves[ciLeaf7Sub0] = source.Cpuid(7, 0);
    leaves[ciLeaf7Sub1] = source.Cpuid(7, 1);
  }
  // Bit 31 of ECX is reserved for hypervisors to announce themselves. Leaf 0x40000000 has a
  // defined meaning only then, so leaf 1 must have been read before this test.
  if (Bit(leaves[ciLeaf1].ECX, 31)) {
    const TCpuidRegs& hv = leaves[ciHypervisor] = source.Cpuid(0x40000000, 0);
    CopyRegs(info.HypervisorVendorId.data(), hv.EBX, hv.ECX, hv.EDX);
  }
  // Extended leaves have their own maximum, tested leaf by leaf. With a maximum of 0x80000008, the
  // leaves 0x80000001 to 0x80000004 are read and 0x80000021 is left out.
  leaves[ciExtMax] = source.Cpuid(0x80000000, 0);
  const uint32_t extMax = leaves[ciExtMax].EAX;
  if (extMax > 0x80000000) leaves[ciExt1] = source.Cpuid(0x80000001, 0);
  if (extMax > 0x80000001) leaves[ciBrand1] = source.Cpuid(0x80000002, 0);
  if (extMax > 0x80000002) leaves[ciBrand2] = source.Cpuid(0x80000003, 0);
  if (extMax > 0x80000003) leaves[ciBrand3] = source.Cpuid(0x80000004, 0);
  if (extMax > 0x80000020) leaves[ciExt21] = source.Cpuid(0x80000021, 0);
  // The copy below takes three leaves in one go. It needs ciBrand1, ciBrand2 and ciBrand3 to be
  // neighbours in Leaves and the registers to lie in the order EAX, EBX, ECX, EDX; the assertion
  // covers only the total size.
  static_assert(sizeof(TCpuidRegs) * 3 == sizeof(TCpuBrand));
  std::memcpy(info.Brand.data(), &leaves[ciBrand1], sizeof(TCpuBrand));
}

// Splits the signature in EAX of leaf 1. For 0x000906EA the stepping is 0xA, the model 9 * 16 +
// 0xE = 0x9E and the family 6 + 0 = 6, which becomes the key 0x69E.
void DecodeSignature(TCpuInfo& info) {
  const uint32_t eax = info.Leaves[ciLeaf1].EAX;
  info.Family = ((eax >> 8) & 0xF) + ((eax >> 20) & 0xFF);
  info.Model = ((eax >> 16) & 0xF) * 16 + ((eax >> 4) & 0xF);
  info.Stepping = eax & 0xF;
}

// Adds the features that are usable only if the system saves their registers. Sets the Os flags
// that ExtractAmdFeatures tests afterwards, and needs the model and brand to be filled already for
// the second FMA unit.
void ExtractStateFeatures(TCpuSource& source, TCpuInfo& info) {
  const uint32_t ecx1 = info.Leaves[ciLeaf1].ECX;
  // OSXSAVE tells that the system has enabled XGETBV. Executing it without that raises an
  // invalid-opcode exception, so XCR0 must not be read outside this branch.
  if (Bit(ecx1, 26) && Bit(ecx1, 27)) {  // XSAVE and OSXSAVE
    info.Xcr0 = source.ReadXcr0();
    info.OsSse = Bit(static_cast<uint32_t>(info.Xcr0), 1);
    // XCR0 bit 1 is the SSE state and bit 2 the AVX state, 0xE0 the three AVX-512 parts and
    // 0x60000 the two AMX parts. Each mask includes the one before: XCR0 = 0xE7 sets OsSse, OsAvx
    // and OsAvx512 but not OsAmx.
    info.OsAvx = (info.Xcr0 & 0x6) == 0x6;
    info.OsAvx512 = (info.Xcr0 & 0xE6) == 0xE6;
    info.OsAmx = (info.Xcr0 & 0x600E6) == 0x600E6;
    if (info.OsSse) ApplyRules(info, kSseRules);
  } else {
    // Without XCR0 the system is asked about each SSE generation instead. This branch sets no flag
    // but OsSse.
    for (size_t i = 0; i < std::size(kOsSseQueries); ++i)
      if (source.OsFeaturePresent(kOsSseQueries[i])) info.Features.Include(kOsSseFeatures[i]);
    info.OsSse = info.Features.Has(F::SSE);
  }
  if (info.OsAvx) ApplyRules(info, kAvxRules);
  if (info.OsAvx512) {
    ApplyRules(info, kAvx512Rules);
    if (HasAvx512SecondFma(info.Model, info.Brand)) info.Features.Include(F::AVX512_SECOND_FMA);
  }
  if (info.OsAmx) ApplyRules(info, kAmxRules);
}

// These bits are read for AMD and Hygon only. It must run after the vendor kind is known and after
// ExtractStateFeatures, because SSE4A depends on OsSse and FMA4 on OsAvx; UAI depends on neither.
void ExtractAmdFeatures(TCpuInfo& info) {
  if (info.VendorKind != cvAmd && info.VendorKind != cvHygon) return;
  const uint32_t ecx = info.Leaves[ciExt1].ECX;
  if (info.OsSse && Bit(ecx, 6)) info.Features.Include(F::SSE4A);
  if (info.OsAvx && Bit(ecx, 16)) info.Features.Include(F::FMA4);
  if (Bit(info.Leaves[ciExt21].EAX, 7)) info.Features.Include(F::UAI);
}

// Linear search for an exact key; a model not listed gives UNKNOWN rather than the nearest
// relative.
template <size_t N>
TArch FindArch(const TArchKey (&keys)[N], uint32_t key) {
  for (const TArchKey& row : keys)
    if (row.Key == key) return row.Arch;
  return TArch::UNKNOWN;
}

// Resolves the three keys that several generations share by stepping, and leaves the rest to the
// table. Key 0x655 with stepping 7 is INTEL_CCL, with stepping 4 INTEL_SKL.
TArch IntelArch(uint32_t key, uint32_t stepping) {
  switch (key) {
    case 0x655:
      return stepping == 6 || stepping == 7 ? TArch::INTEL_CCL : TArch::INTEL_SKL;
    case 0x68E:
      // Only the four listed steppings are told apart; another one gives UNKNOWN, whereas 0x655
      // and 0x69E give an answer for every stepping.
      switch (stepping) {
        case 9: return TArch::INTEL_KBL;
        case 10: return TArch::INTEL_CFL;
        case 11: return TArch::INTEL_WHL;
        case 12: return TArch::INTEL_CML;
        default: return TArch::UNKNOWN;
      }
    case 0x69E:
      return stepping < 10 ? TArch::INTEL_KBL : TArch::INTEL_CFL;
    default:
      return FindArch(kIntelKeys, key);
  }
}

// ============================================================ OS readings

class TProcessorSource final : public TCpuSource {
 public:
  // The source for the real machine. The subleaf goes into ECX, which leaf 7 needs to tell its
  // subleaves 0 and 1 apart.
  TCpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) override {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    return {a, b, c, d};
  }
  uint64_t ReadXcr0() override {
    uint32_t low = 0, high = 0;
    // ECX = 0 selects XCR0; the result comes back split over EDX:EAX. The caller must have checked
    // OSXSAVE.
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t{high} << 32) | low;
  }
  bool OsFeaturePresent(DWORD feature) override {
    return IsProcessorFeaturePresent(feature) != FALSE;
  }
};

// The local static is initialised on the first call, once even when several threads arrive
// together. It is never changed afterwards, so the reference can be read without a lock for the
// rest of the process.
const TCpuInfo& Cpu() {
  static const TCpuInfo info = [] {
    TProcessorSource source;
    return ReadCpuInfo(source);
  }();
  return info;
}

using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);

// The real version record: RtlGetVersion is not shimmed by the manifest.
bool ReadVersionRecord(OSVERSIONINFOEXW& record) {
  // Looked up at run time; when the module or the function is not found, the result is false and
  // the record is left untouched.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  FARPROC proc = ntdll != nullptr ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
  if (proc == nullptr) return false;
  auto rtlGetVersion = reinterpret_cast<TRtlGetVersion>(reinterpret_cast<void (*)()>(proc));
  record = {};
  // The size must be set after clearing and must be that of the EX structure: it tells
  // RtlGetVersion to fill the service pack and product type fields too.
  record.dwOSVersionInfoSize = sizeof(record);
  // RtlGetVersion returns an NTSTATUS, where 0 is success, unlike the BOOL of most Windows calls.
  return rtlGetVersion(reinterpret_cast<OSVERSIONINFOW*>(&record)) == 0;
}

// The results of one detection, kept together so that they are replaced and copied as a unit.
struct TWindowsCache {
  OSVERSIONINFOEXW Record{};
  SYSTEM_INFO System{};
  DWORD ProductType = 0;
  TWindowsDecision Decision;
  THypervisorKind Hypervisor = hkNone;
};

// Not recursive: code run while it is held must not call Windows or a getter built on it.
// DetectHypervisor and IsServerWindows stay clear of it.
std::mutex gWindowsLock;
TWindowsCache gWindows;  // guarded by gWindowsLock

// The caller holds gWindowsLock. All values are collected in a local record and published by one
// assignment at the end, also when the version record could not be read; then just the hypervisor
// kind has been determined.
void DetectWindowsLocked() {
  TWindowsCache cache;
  // Wine is tested first and wins over a hypervisor found through CPUID, so Wine inside a virtual
  // machine is reported as hkWine.
  cache.Hypervisor = wine_get_version() != nullptr ? hkWine : DetectHypervisor();
  if (ReadVersionRecord(cache.Record)) {
    const OSVERSIONINFOEXW& r = cache.Record;
    if (!GetProductInfo(r.dwMajorVersion, r.dwMinorVersion, r.wServicePackMajor,
                        r.wServicePackMinor, &cache.ProductType))
      cache.ProductType = 0;
    // From 5.1 on the native call exists. In a 32-bit process on 64-bit Windows GetSystemInfo
    // would describe the emulated x86 processor, and Is64Bit would come out false.
    if (r.dwMajorVersion > 5 || (r.dwMajorVersion == 5 && r.dwMinorVersion >= 1))
      GetNativeSystemInfo(&cache.System);
    else
      GetSystemInfo(&cache.System);
    const bool nt = r.dwPlatformId == VER_PLATFORM_WIN32_NT;
    cache.Decision = DecideWindowsVersion(r, cache.System.wProcessorArchitecture,
                                          nt && IsServerWindows());
  }
  gWindows = cache;
}

// Detects on first use and returns a copy, so the caller reads it after the lock is released.
// While the version is wvUnknown each call detects again.
TWindowsCache Windows() {
  std::lock_guard<std::mutex> lock(gWindowsLock);
  if (gWindows.Decision.Version == wvUnknown) DetectWindowsLocked();
  return gWindows;
}

// Turns each byte into the character of the same code. Without keepAll the text ends at the first
// zero byte: the id "KVMKVMKVM" with three zeros gives 9 characters, with keepAll 12.
std::wstring WidenBytes(const char* bytes, size_t count, bool keepAll) {
  if (!keepAll) count = std::find(bytes, bytes + count, '\0') - bytes;
  std::wstring text;
  // The step through uint8_t prevents sign extension where char is signed: byte 0xE9 becomes
  // U+00E9, not 0xFFE9.
  for (size_t i = 0; i < count; ++i) text += static_cast<wchar_t>(static_cast<uint8_t>(bytes[i]));
  return text;
}

std::wstring FpuRecord(const wchar_t* label) {
  return std::wstring(label) + L" FPU " + IntToHexWidth8(ReadFpuControlWord()) + L" " +
         IntToHexWidth8(ReadMxcsr());
}

}  // namespace

// ============================================================ decisions

TWindows10Release Windows10ReleaseFromBuild(DWORD build) {
  // The number of rows not above the build is the release. For build 20000 the first larger row is
  // 22000 at index 15, so the result is 15, the same as for 19045. The table must stay sorted, and
  // since row 0 holds build 0 the result is at least 1.
  const DWORD* end = std::end(kReleaseFirstBuilds);
  const DWORD* next = std::upper_bound(std::begin(kReleaseFirstBuilds), end, build);
  return static_cast<TWindows10Release>(next - std::begin(kReleaseFirstBuilds));
}

// Decides from its arguments alone. A platform other than NT returns the defaults of
// TWindowsDecision, and so does the version field for number pairs not listed.
TWindowsDecision DecideWindowsVersion(const OSVERSIONINFOEXW& record, WORD nativeArchitecture,
                                      bool serverQuery) {
  TWindowsDecision d;
  if (record.dwPlatformId != VER_PLATFORM_WIN32_NT) return d;
  d.Is64Bit = nativeArchitecture == kArchitectureAmd64;
  // The starting value, kept for 10 and later, 6.3, 5.0 and 5.1. For 6.0 to 6.2 and for 5.2 the
  // product type of the record replaces it below.
  d.Server = serverQuery;
  const DWORD major = record.dwMajorVersion, minor = record.dwMinorVersion;
  const bool serverProduct = record.wProductType != VER_NT_WORKSTATION;
  if (major >= 10) {
    // Windows 11 still reports major version 10, so the build decides: 19045 is wv10 with release
    // 15, 22631 is wv11 with release 18.
    d.Version = record.dwBuildNumber < 22000 ? wv10 : wv11;
    d.Release = Windows10ReleaseFromBuild(record.dwBuildNumber);
  } else if (major == 6) {
    constexpr TWindowsVersion kSix[] = {wvVista, wv7, wv8, wv81};
    // The minor version is the index: 6.1 is wv7 and 6.3 is wv81. The bound keeps a minor version
    // of 4 or more from reading past the array.
    if (minor < std::size(kSix)) d.Version = kSix[minor];
    if (minor <= 2) d.Server = serverProduct;
  } else if (major == 5) {
    if (minor == 0) d.Version = wv2000;
    // 5.2 counts as wvXP as well; the server edition with that number differs from it only in
    // Server.
    if (minor == 1 || minor == 2) d.Version = wvXP;
    if (minor == 2) d.Server = serverProduct;
  }
  return d;
}

// Zero bytes throughout mean that no hypervisor named itself, which must be tested first;
// otherwise it would end as hkOther, the answer for an id that is present but not listed.
THypervisorKind HypervisorKindFromVendorId(const TCpuVendorId& id) {
  if (std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; })) return hkNone;
  for (const THypervisorId& row : kHypervisorIds)
    if (std::memcmp(row.Id, id.data(), id.size()) == 0) return row.Kind;
  return hkOther;
}

// Exact comparison over the whole id, including the spaces in "  Shanghai  ". The position plus
// one is the TCpuVendorKind; no match gives cvOther.
int CpuVendorKindFromId(const TCpuVendorId& id) {
  for (size_t i = 0; i < std::size(kCpuVendorIds); ++i)
    if (std::memcmp(kCpuVendorIds[i], id.data(), id.size()) == 0) return static_cast<int>(i) + 1;
  return cvOther;
}

// The vendor picks the table before the key is looked up, as equal keys mean different processors
// for different vendors. The stepping matters for Intel only.
TCpuMicroarchitecture CpuMicroarchitectureFor(int vendorKind, uint32_t family, uint32_t model,
                                              uint32_t stepping) {
  const uint32_t key = family * 256 + model;
  switch (vendorKind) {
    case cvIntel: return IntelArch(key, stepping);
    case cvAmd: return FindArch(kAmdKeys, key);
    case cvHygon: return FindArch(kHygonKeys, key);
    case cvCentaur:
    case cvShanghai: return FindArch(kZhaoxinKeys, key);
    case cvVirtual: return TArch::VIRTUAL_CPU;
    default: return TArch::UNKNOWN;
  }
}

// Skylake-SP Xeons: Silver and Bronze have one FMA unit, so have the Gold
// 5xxx models (except the 5x22 and 53xx ones), the Xeon W-210x and the Xeon
// D-21xx; the brand string is read by position ("Intel(R) Xeon(R) Gold 5122").
// Cannon Lake and Ice Lake clients have one as well.
bool HasAvx512SecondFma(uint32_t model, const TCpuBrand& brand) {
  if (model == 0x55) {
    // Position 9 follows "Intel(R) ". For a brand such as "Intel(R) Core(TM) ..." it is not "X",
    // and the answer is true without looking at the model number.
    if (brand[9] != 'X') return true;
    if (brand[17] == 'S' || brand[17] == 'B') return false;
    // The model number starts at position 22. 5122 has "2" at 24 and 25 and gives true; 5118 has
    // "1" at 24 and gives false; a 53xx gives true through position 23. Gold numbers not starting
    // with 5 reach the final true.
    if (brand[17] == 'G' && brand[22] == '5')
      return brand[23] == '3' || (brand[24] == '2' && brand[25] == '2');
    if (brand[17] == 'W' && brand[21] == '0') return false;
    if (brand[17] == 'D' && brand[19] == '2' && brand[20] == '1') return false;
    return true;
  }
  return model != 0x66 && model != 0x7D && model != 0x7E;
}

// The order is binding: the leaves feed all later steps, the vendor kind is needed by the AMD step
// and the architecture, the model by the second FMA test, and the Os flags by the AMD step.
TCpuInfo ReadCpuInfo(TCpuSource& source) {
  TCpuInfo info;
  info.Features.Include(F::CPU);
  ReadLeaves(source, info);
  info.VendorKind = CpuVendorKindFromId(info.VendorId);
  DecodeSignature(info);
  ApplyRules(info, kPlainRules);
  ExtractStateFeatures(source, info);
  ExtractAmdFeatures(info);
  info.Microarchitecture =
      CpuMicroarchitectureFor(info.VendorKind, info.Family, info.Model, info.Stepping);
  return info;
}

// Eight features per byte, lowest bit first: value 21 is bit 5 of byte 2. There is no range check,
// so the value must be below TCpuFeature::Count.
bool TCpuFeatureSet::Has(TCpuFeature feature) const {
  const auto i = static_cast<unsigned>(feature);
  return (Bytes[i / 8] >> (i % 8)) & 1u;
}

void TCpuFeatureSet::Include(TCpuFeature feature) {
  const auto i = static_cast<unsigned>(feature);
  Bytes[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
}

// Any value is accepted; one beyond the table gives "UNKNOWN".
const char* CpuMicroarchitectureName(TCpuMicroarchitecture value) {
  const auto i = static_cast<size_t>(value);
  return i < std::size(kArchNames) ? kArchNames[i] : kArchNames[0];
}

// Here a value beyond the table gives an empty text, not a placeholder name.
const char* CpuFeatureName(TCpuFeature feature) {
  const auto i = static_cast<size_t>(feature);
  return i < std::size(kFeatureNames) ? kFeatureNames[i] : "";
}

// Lists the names in enum order. It starts at 1 because value 0, "CPU", is included for every
// processor and would say nothing.
std::wstring CpuFeatureNames(const TCpuFeatureSet& features) {
  TUnicodeStringDynArray names;
  for (size_t i = 1; i < std::size(kFeatureNames); ++i)
    if (features.Has(static_cast<TCpuFeature>(i)))
      names.push_back(WidenBytes(kFeatureNames[i], std::strlen(kFeatureNames[i]), true));
  return JoinStrings(names, L",");
}

// ============================================================ Windows

void DetectWindowsVersion() {
  // Unlike Windows, which detects on demand, this repeats the detection each time and replaces the
  // cached values.
  std::lock_guard<std::mutex> lock(gWindowsLock);
  DetectWindowsLocked();
}

// Each getter takes its own copy. Two getters called in a row can therefore see different
// detections if DetectWindowsVersion runs in between.
TWindowsVersion GetWindowsVersion() { return Windows().Decision.Version; }
TWindows10Release GetWindows10Release() { return Windows().Decision.Release; }
THypervisorKind GetHypervisorKind() { return Windows().Hypervisor; }
bool IsServerOS() { return Windows().Decision.Server; }
bool Is64BitWindows() { return Windows().Decision.Is64Bit; }
DWORD GetProductType() { return Windows().ProductType; }
void GetOSVersionInfo(OSVERSIONINFOEXW& info) { info = Windows().Record; }

// Relies on the enumerators of TWindowsVersion being declared from older to newer.
bool WindowsVersionAtLeast(TWindowsVersion version) {
  return GetWindowsVersion() >= version;
}

// Asks whether the product type equals workstation and negates the answer, so domain controllers
// count as servers too. It does not use the cache, which lets DetectWindowsLocked call it with the
// lock held.
bool IsServerWindows() {
  OSVERSIONINFOEXW wanted{};
  wanted.dwOSVersionInfoSize = sizeof(wanted);
  wanted.wProductType = VER_NT_WORKSTATION;
  const DWORDLONG condition = VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL);
  return !VerifyVersionInfoW(&wanted, VER_PRODUCT_TYPE, condition);
}

// The answer cannot change while the process runs, so it is asked once. A failing call counts as
// false and is kept as well.
bool IsWow64() {
  static const bool wow64 = [] {
    BOOL result = FALSE;
    return IsWow64Process(GetCurrentProcess(), &result) && result;
  }();
  return wow64;
}

// Looks at the CPUID id only and so does not report hkWine; GetHypervisorKind adds that.
THypervisorKind DetectHypervisor() {
  return HypervisorKindFromVendorId(Cpu().HypervisorVendorId);
}

// ============================================================ processor

void DetectCPU() { Cpu(); }

// An index outside 0..ciCount - 1 gives zeroed registers instead of reading past the cache.
TCpuidRegs GetCachedCpuid(int index) {
  return index >= 0 && index < ciCount ? Cpu().Leaves[index] : TCpuidRegs{};
}

TCpuFeatureSet GetCpuFeatureSet() { return Cpu().Features; }
TCpuMicroarchitecture GetCpuMicroarchitecture() { return Cpu().Microarchitecture; }

std::wstring GetCpuMicroarchitectureName() {
  const char* name = CpuMicroarchitectureName(Cpu().Microarchitecture);
  return WidenBytes(name, std::strlen(name), true);
}

std::wstring GetCpuFeatureNames() { return CpuFeatureNames(Cpu().Features); }

std::wstring GetCpuVendorId(bool keepAll) {
  const TCpuVendorId& id = Cpu().VendorId;
  return WidenBytes(reinterpret_cast<const char*>(id.data()), id.size(), keepAll);
}

// A brand shorter than the field is padded with zeros, so the text is cut at the first one; a
// brand filling the whole field needs no terminator.
std::wstring GetCpuBrandString() {
  const TCpuBrand& brand = Cpu().Brand;
  return WidenBytes(brand.data(), brand.size(), false);
}

TCpuVendorId GetHypervisorVendorId() { return Cpu().HypervisorVendorId; }

std::wstring GetHypervisorVendorText(bool keepAll) {
  const TCpuVendorId& id = Cpu().HypervisorVendorId;
  return WidenBytes(reinterpret_cast<const char*>(id.data()), id.size(), keepAll);
}

// Works on the calling thread only, since both control registers are saved per thread. The
// returned text holds the values before and after the change.
std::wstring ResetFPUControlWords() {
  // Must be read before the writes below, or the old values are lost.
  const std::wstring before = FpuRecord(L"Default");
  // All exceptions masked, sticky flags cleared.
  const uint32_t csr = (ReadMxcsr() | 0x1F80u) & ~0x3Fu;
  // 0x27F masks the six x87 exceptions and selects 53-bit precision and rounding to nearest.
  // Unlike MXCSR, the whole word is replaced.
  WriteFpuControlWord(0x27F);
  WriteMxcsr(csr);
  return before + L"; " + FpuRecord(L"Set");
}
