// OSDetect: one-time detection of the Windows version and release, server or
// workstation, 64-bit Windows and WOW64, Wine or the hypervisor underneath,
// and the processor (vendor, brand, microarchitecture, a 74-entry feature set
// checked against the state the operating system saves).
//
// Each detection runs on its first use and keeps its result for the life of
// the process (the Windows detection runs again while its result is still
// unknown). Any thread may call any routine; the caches are filled under a
// lock or as function statics, and racing first calls compute the same
// values.
//
// The decisions themselves (version and release tables, hypervisor ids,
// microarchitecture keys, feature extraction from CPUID leaves and XCR0) are
// the routines of the last section: they take the raw readings as arguments
// and touch neither the OS nor the processor.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------- Windows

// Ordered: "at least" comparisons are meaningful.
enum TWindowsVersion : uint8_t {
  wvUnknown,  // not detected, not NT, or a version not listed
  wv2000,     // 5.0
  wvXP,       // 5.1 and 5.2
  wvVista,    // 6.0
  wv7,        // 6.1
  wv8,        // 6.2
  wv81,       // 6.3
  wv10,       // 10.0 and later, build below 22000
  wv11,       // 10.0 and later, build 22000 and above
};

// The Windows 10/11 release by build number, 1 to 18; 0 below major 10.
using TWindows10Release = uint8_t;

// Value 4 is never produced.
enum THypervisorKind : uint8_t {
  hkNone = 0,  // twelve zero bytes: also a physical machine
  hkWine = 1,
  hkOther = 2,
  hkVMwareOrVirtualBox = 3,
  hkParallels = 5,
  hkXen = 6,
  hkHyperV = 7,
  hkKVM = 8,
  hkBhyve = 9,
  hkPlaykey = 10,
  hkNvpHv = 11,
  hkProxmox = 12,
};

// The extended version record, in its full form.
static_assert(sizeof(OSVERSIONINFOEXW) == 284);

// Fills the Windows cache: the real version (RtlGetVersion, not shimmed by
// the manifest), product type, native system information, 64-bit and server
// flags, version and release, and the hypervisor kind (Wine first).
void DetectWindowsVersion();

TWindowsVersion GetWindowsVersion();
TWindows10Release GetWindows10Release();
// Wine when ntdll exports a working wine_get_version, else DetectHypervisor.
THypervisorKind GetHypervisorKind();
bool WindowsVersionAtLeast(TWindowsVersion version);
bool IsServerOS();
bool Is64BitWindows();     // native processor architecture is AMD64
DWORD GetProductType();    // from GetProductInfo, 0 when unavailable
void GetOSVersionInfo(OSVERSIONINFOEXW& info);

// The system's own check (the product type is not workstation): true on
// server editions. Not cached.
bool IsServerWindows();
// Whether this process runs under WOW64; cached, false when the query fails.
bool IsWow64();
// From the CPU's hypervisor vendor id alone (zero without a hypervisor).
THypervisorKind DetectHypervisor();

// ---------------------------------------------------------------- processor

struct TCpuidRegs {
  uint32_t EAX = 0;
  uint32_t EBX = 0;
  uint32_t ECX = 0;
  uint32_t EDX = 0;
};
static_assert(sizeof(TCpuidRegs) == 16);

// The cached CPUID results by index; a leaf that was not read stays zero.
enum TCpuidIndex : int {
  ciLeaf0,          // leaf 0
  ciLeaf1,          // leaf 1
  ciLeaf2,          // leaf 2
  ciLeaf7Sub0,      // leaf 7 subleaf 0
  ciLeaf7Sub1,      // leaf 7 subleaf 1
  ciHypervisor,     // 0x40000000
  ciExtMax,         // 0x80000000
  ciExt1,           // 0x80000001
  ciBrand1,         // 0x80000002
  ciBrand2,         // 0x80000003
  ciBrand3,         // 0x80000004
  ciExt21,          // 0x80000021
  ciCount
};

enum class TCpuMicroarchitecture : uint8_t {
  UNKNOWN, ZHAOXIN_ZHANGJIANG, ZHAOXIN_WUDAOKOU, ZHAOXIN_LUJIAZUI, ZHAOXIN_YONGFENG,
  INTEL_80486, INTEL_P5, INTEL_LAKEMONT, INTEL_CORE, INTEL_PNR, INTEL_NHM,
  INTEL_ATOM_BNL, INTEL_WSM, INTEL_SNB, INTEL_IVB, INTEL_ATOM_SMT, INTEL_HSW,
  INTEL_BDW, INTEL_SKL, INTEL_CCL, INTEL_ATOM_GMT, INTEL_ATOM_GMT_PLUS,
  INTEL_ATOM_TMT, INTEL_KBL, INTEL_CFL, INTEL_WHL, INTEL_CML, INTEL_CNL,
  INTEL_ICL, INTEL_TGL, INTEL_SPR, INTEL_ADL, INTEL_RCL, INTEL_RPL,
  INTEL_KNIGHTS_M, INTEL_KNIGHTS_L, INTEL_KNIGHTS_F, INTEL_KNIGHTS_C,
  INTEL_NETBURST, AMD_HAMMER, AMD_K10, AMD_K11, AMD_K12, AMD_BOBCAT,
  AMD_PILEDRIVER, AMD_STREAMROLLER, AMD_EXCAVATOR, AMD_BULLDOZER, AMD_JAGUAR,
  AMD_PUMA, AMD_ZEN, AMD_ZEN_PLUS, AMD_ZEN2, AMD_ZEN3, AMD_ZEN4, VIRTUAL_CPU,
  Count
};

// Bit i of the feature set is bit i mod 8 of byte i div 8. "CPU" only marks
// that detection has run and is never listed by name.
enum class TCpuFeature : uint8_t {
  CPU, FPU, TSC, CX8, CLFSH, MMX, AES, ERMS, F16C, FMA4, FMA3, VAES,
  VPCLMULQDQ, BMI1, HLE, BMI2, RTM, RDSEED, CLFLUSHOPT, CLWB, SSE, SSE2, SSE3,
  SSSE3, SSE4_1, SSE4_2, SSE4A, AVX, AVX_VNNI, AVX2, AVX512F, AVX512CD,
  AVX512ER, AVX512PF, AVX512BW, AVX512DQ, AVX512VL, AVX512IFMA, AVX512VBMI,
  AVX512VBMI2, AVX512VNNI, AVX512BITALG, AVX512VPOPCNTDQ, AVX512_4VNNIW,
  AVX512_SECOND_FMA, AVX512_4FMAPS, AVX512_BF16, AVX512_VP2INTERSECT,
  AVX512_FP16, AMX_BF16, AMX_TILE, AMX_INT8, AMX_FP16, PCLMULQDQ, SMX, SGX,
  CX16, SHA, POPCNT, MOVBE, RDRND, DCA, SS, ADX, LZCNT, GFNI, MOVDIRI,
  MOVDIR64B, FS_REP_MOV, FZ_REP_MOVSB, FS_REP_STOSB, FS_REP_CMPSB_SCASB, LAM,
  UAI, Count
};

struct TCpuFeatureSet {
  std::array<uint8_t, 10> Bytes{};
  bool Has(TCpuFeature feature) const;
  void Include(TCpuFeature feature);
};
static_assert(sizeof(TCpuFeatureSet) == 10);

using TCpuVendorId = std::array<uint8_t, 12>;
using TCpuBrand = std::array<char, 48>;

// Fills the processor cache once; every getter below runs it first.
void DetectCPU();
TCpuidRegs GetCachedCpuid(int index);  // index: TCpuidIndex; zero when out of range
TCpuFeatureSet GetCpuFeatureSet();
TCpuMicroarchitecture GetCpuMicroarchitecture();
std::wstring GetCpuMicroarchitectureName();
// Names of all set features but "CPU", in table order, joined with ",".
std::wstring GetCpuFeatureNames();
// The 12-character vendor id, cut at the first NUL unless keepAll.
std::wstring GetCpuVendorId(bool keepAll = false);
// The 48-byte brand string cut at the first NUL (leading blanks kept).
std::wstring GetCpuBrandString();
TCpuVendorId GetHypervisorVendorId();
std::wstring GetHypervisorVendorText(bool keepAll = false);

// Sets the x87 control word to 0x27F and MXCSR to its value with all six
// exception masks set and the sticky flags cleared, for the calling thread.
// Returns "Default FPU <x87> <mxcsr>; Set FPU <x87> <mxcsr>" (8 hex digits
// each): the values before and after.
std::wstring ResetFPUControlWords();

// ---------------------------------------------------------------- decisions
// Pure routines over given readings, used by the detections above.

struct TWindowsDecision {
  TWindowsVersion Version = wvUnknown;
  TWindows10Release Release = 0;
  bool Server = false;
  bool Is64Bit = false;
};

// record: the extended version record; nativeArchitecture: the native
// system information's processor architecture; serverQuery: IsServerWindows.
TWindowsDecision DecideWindowsVersion(const OSVERSIONINFOEXW& record,
                                      WORD nativeArchitecture, bool serverQuery);
TWindows10Release Windows10ReleaseFromBuild(DWORD build);

THypervisorKind HypervisorKindFromVendorId(const TCpuVendorId& id);

// 1 "GenuineIntel", 2 "AuthenticAMD", 3 "HygonGenuine", 4 "CentaurHauls",
// 5 "  Shanghai  ", 6 "Virtual CPU ", 0 any other.
int CpuVendorKindFromId(const TCpuVendorId& id);
TCpuMicroarchitecture CpuMicroarchitectureFor(int vendorKind, uint32_t family,
                                              uint32_t model, uint32_t stepping);
// Whether a processor with AVX-512 has the second FMA unit.
bool HasAvx512SecondFma(uint32_t model, const TCpuBrand& brand);

// What the processor detection reads. Real: CPUID, XGETBV and
// IsProcessorFeaturePresent; tests give tables.
class TCpuSource {
 public:
  virtual ~TCpuSource() = default;
  virtual TCpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) = 0;
  virtual uint64_t ReadXcr0() = 0;  // only called when OSXSAVE is set
  virtual bool OsFeaturePresent(DWORD feature) = 0;
};

struct TCpuInfo {
  std::array<TCpuidRegs, ciCount> Leaves{};
  TCpuVendorId VendorId{};
  TCpuVendorId HypervisorVendorId{};
  TCpuBrand Brand{};
  int VendorKind = 0;
  uint32_t Family = 0;
  uint32_t Model = 0;
  uint32_t Stepping = 0;
  uint64_t Xcr0 = 0;
  bool OsSse = false;
  bool OsAvx = false;
  bool OsAvx512 = false;
  bool OsAmx = false;
  TCpuMicroarchitecture Microarchitecture = TCpuMicroarchitecture::UNKNOWN;
  TCpuFeatureSet Features;
};

// The whole processor detection over a source.
TCpuInfo ReadCpuInfo(TCpuSource& source);

const char* CpuMicroarchitectureName(TCpuMicroarchitecture value);
const char* CpuFeatureName(TCpuFeature feature);
std::wstring CpuFeatureNames(const TCpuFeatureSet& features);
