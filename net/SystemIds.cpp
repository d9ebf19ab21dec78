/*
 * Derives three 64-bit numbers that identify the computer and caches them, with their decimal
 * texts, in process globals. The text getters go through GetMachineIds, which calls the three
 * Compute functions once; those gather the machine GUID, the volume serial, the system UUID and
 * CPUID leaf 1. The UUID text has a cache of its own, filled from the firmware table or else from
 * a replaceable WMI source. A UUID set after the ids were computed does not reach the cached ids
 * until ResetSystemIdsForTest clears them.
 */
#include "net/SystemIds.h"

#include <cstring>

#include "common/ComUtil.h"
#include "common/DebugUtil.h"
#include "common/OSDetect.h"
#include "common/OSUtil.h"
#include "common/RegistryUtil.h"
#include "common/SoftHasherUtil.h"
#include "common/TextUtil.h"
#include "common/WMIUtil.h"
#include "net/SMBIOSUtil.h"

namespace {

const wchar_t* const LogTag = L"SystemIds";
const wchar_t* const ZeroGuidText = L"{00000000-0000-0000-0000-000000000000}";

// Empty means not determined yet. When both sources give nothing the zero GUID text is stored
// instead, so the lookup is not repeated.
std::wstring GSystemUuidText;
bool GIdsComputed = false;
uint64_t GIds[3] = {0, 0, 0};
std::wstring GIdTexts[3];

void OnCSProductRow(void* context, IWbemClassObject* row) {
  auto* uuid = static_cast<std::wstring*>(context);
  VARIANT value;
  VariantInit(&value);
  if (row->Get(L"UUID", 0, &value, nullptr, nullptr) == S_OK) {
    VARIANT text;
    VariantInit(&text);
    // A value that will not convert to a string clears the result, so the text of a previous row
    // is not kept.
    if (SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR)) && text.bstrVal)
      *uuid = text.bstrVal;
    else
      uuid->clear();
    VariantClear(&text);
  }
  VariantClear(&value);
}

std::wstring DefaultCSProductUuid() {
  auto thread = NewThread<TCSProduct>();
  // The worker writes UUID itself, so it is read only after the thread has finished. A timeout
  // gives the same empty text as no answer.
  if (thread->WaitFinished(30000)) return thread->UUID;
  return std::wstring();
}

TCSProductUuidSource& CSProductSource() {
  static TCSProductUuidSource source = DefaultCSProductUuid;
  return source;
}

uint64_t ReadLE64(const uint8_t* p) {
  uint64_t v = 0;
  // Goes from the last byte down so that p[0] ends up lowest: bytes 01 02 and six zeros give
  // 0x0201.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

TGuidBytes SystemUuidBytes() {
  if (GSystemUuidText.empty()) SetSystemUuidText(std::wstring());
  TGuidBytes u{};
  // Text that does not parse counts as all zeros, and the XOR then leaves identifier 2 equal to
  // identifier 1.
  if (!GuidTextToBytes(GSystemUuidText, u)) u.fill(0);
  return u;
}

}  // namespace

void TCSProduct::Execute() {
  try {
    SetCurrentThreadName(L"TCSProduct");
    if (!ComInitializeForWmi()) return;
    {
      // The inner block destroys the WMI object before COM is closed on this thread.
      TLocalWMIService wmi(L"ROOT\\CIMV2");
      wmi.Query(L"SELECT UUID FROM Win32_ComputerSystemProduct", OnCSProductRow, &UUID);
    }
    ComUninitializeForWmi();
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"TCSProduct");
  }
}

TCSProductUuidSource SetCSProductUuidSource(TCSProductUuidSource source) {
  TCSProductUuidSource previous = CSProductSource();
  CSProductSource() = source ? std::move(source) : TCSProductUuidSource(DefaultCSProductUuid);
  return previous;
}

bool GuidTextToBytes(const std::wstring& text, TGuidBytes& bytes) {
  // {8-4-4-4-12}
  if (text.size() != 38 || text.front() != L'{' || text.back() != L'}' || text[9] != L'-' ||
      text[14] != L'-' || text[19] != L'-' || text[24] != L'-')
    return false;
  // Without braces and dashes 32 digits remain, which must convert to exactly 16 bytes.
  const std::wstring digits = text.substr(1, 8) + text.substr(10, 4) + text.substr(15, 4) +
                              text.substr(20, 4) + text.substr(25, 12);
  uint8_t raw[16];
  if (HexToBytes(digits, raw, 16) != 16) return false;
  // Text order to memory layout: the first three parts are little-endian.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // Text starting "{00112233-4455-6677-" gives the bytes 33 22 11 00 55 44 77 66; the last eight
  // keep their order.
  for (int i = 0; i < 16; ++i) bytes[static_cast<size_t>(i)] = raw[order[i]];
  return true;
}

std::wstring GuidBytesToText(const TGuidBytes& bytes) {
  GUID guid;
  std::memcpy(&guid, bytes.data(), sizeof(guid));
  return GuidToText(guid);
}

std::wstring GetSystemUuidText() {
  if (GSystemUuidText.empty()) {
    try {
      TSMBIOSClient smbios;
      if (const TSMBIOSTableDesc* info = smbios.FindStructure(1, 27)) {
        TGuidBytes uuid;
        // The firmware bytes are taken as memory layout already, without swapping.
        std::memcpy(uuid.data(), info->Formatted + 8, 16);
        GSystemUuidText = GuidBytesToText(uuid);
      } else {
        GlobalDebug().Error(L"Unable to get SMBIOS SystemInformation", LogTag);
      }
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, LogTag);
      // An empty text sends control on to the WMI source below.
      GSystemUuidText.clear();
    }
  }
  if (GSystemUuidText.empty()) {
    try {
      std::wstring text = ZeroGuidText;
      std::wstring uuid = CSProductSource()();
      if (!uuid.empty()) text = L"{" + uuid + L"}";
      else GlobalDebug().Error(L"Unable to get CSProduct UUID", LogTag);
      // Storing the zero text on failure spares later calls another wait for WMI. After an
      // exception the text stays empty, and the next call tries both sources again.
      GSystemUuidText = text;
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, LogTag);
      GSystemUuidText.clear();
    }
  }
  return GSystemUuidText;
}

std::wstring SetSystemUuidText(const std::wstring& text) {
  TGuidBytes ignored;
  // The condition covers both tests: an empty text passes as it is, a malformed one becomes empty,
  // and either makes GetSystemUuidText look the value up again.
  GSystemUuidText = text.empty() || GuidTextToBytes(text, ignored) ? text : std::wstring();
  return GetSystemUuidText();
}

std::wstring ReadMachineGuidText() {
  // The two access masks differ only in the 0x100 bit. The first one that yields a non-empty value
  // wins.
  for (uint32_t access : {0x20019u, 0x20119u}) {
    TUnicodeRegistry registry(access);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!registry.OpenKeyReadOnly(L"\\SOFTWARE\\Microsoft\\Cryptography")) continue;
    std::wstring text = registry.ReadString(L"MachineGuid");
    if (!text.empty()) return text;
  }
  return std::wstring();
}

TGuidBytes GetMachineGuid() {
  TGuidBytes m{};
  const std::wstring text = ReadMachineGuidText();
  if (text.empty() || !GuidTextToBytes(L"{" + text + L"}", m)) {
    m.fill(0);
    // The substitute folds to 1, so identifier 1 is then 1 XOR the volume serial.
    m[0] = 1;
  }
  return m;
}

std::wstring GetSystemDriveRoot() {
  std::wstring root = GetEnvVar(L"SystemDrive");
  if (root.empty()) root = L"c:";
  // GetVolumeInformationW needs the trailing backslash: "C:" becomes "C:\".
  if (root.back() != L'\\') root += L'\\';
  return root;
}

bool GetSystemVolumeSerial(uint32_t& serial) {
  wchar_t volumeName[261];
  DWORD volumeSerial = 0;
  // Keeps Windows from showing an error box when the drive is not ready. The mode is process-wide,
  // so the previous one is put back.
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
  const BOOL ok = GetVolumeInformationW(GetSystemDriveRoot().c_str(), volumeName, 261,
                                        &volumeSerial, nullptr, nullptr, nullptr, 0);
  SetErrorMode(previous);
  serial = volumeSerial;
  return ok != FALSE;
}

uint64_t FoldGuid(const TGuidBytes& guid) { return ReadLE64(guid.data()) ^ ReadLE64(guid.data() + 8); }

uint64_t MachineId3Of(const TGuidBytes& machineGuid, const TGuidBytes& systemUuid,
                      uint32_t volumeSerial, uint32_t cpuidEdx, uint32_t cpuidEax) {
  // The CRC runs over 44 bytes (16 + 16 + 4 + 4 + 4). Changing the order or a width would change
  // the identifier of every computer.
  TCRC64SoftHasher crc;
  crc.Reset();
  crc.Update(machineGuid.data(), 16);
  crc.Update(systemUuid.data(), 16);
  crc.Update(&volumeSerial, 4);
  crc.Update(&cpuidEdx, 4);
  crc.Update(&cpuidEax, 4);
  return crc.Final();
}

uint64_t ComputeMachineId1() {
  uint64_t value = FoldGuid(GetMachineGuid());
  uint32_t serial = 0;
  // The serial is 32 bits wide, so only the low half of the value changes; without a serial the
  // plain fold stands.
  if (GetSystemVolumeSerial(serial)) value ^= serial;
  return value;
}

uint64_t ComputeMachineId2() { return ComputeMachineId1() ^ FoldGuid(SystemUuidBytes()); }

uint64_t ComputeMachineId3() {
  uint32_t serial = 0;
  if (!GetSystemVolumeSerial(serial)) serial = 0;
  const TCpuidRegs leaf1 = GetCachedCpuid(ciLeaf1);
  return MachineId3Of(GetMachineGuid(), SystemUuidBytes(), serial, leaf1.EDX, leaf1.EAX);
}

void GetMachineIds() {
  if (GIdsComputed) return;
  GIds[0] = ComputeMachineId1();
  GIds[1] = ComputeMachineId2();
  GIds[2] = ComputeMachineId3();
  for (int i = 0; i < 3; ++i) GIdTexts[i] = std::to_wstring(GIds[i]);
  // Set last, so an exception in a Compute call leaves the cache marked empty and the next call
  // starts over.
  GIdsComputed = true;
}

std::wstring GetUserIdText() {
  GetMachineIds();
  return GIdTexts[0];
}

std::wstring GetMachineIdText() {
  GetMachineIds();
  return GIdTexts[1];
}

std::wstring GetDeviceIdText() {
  GetMachineIds();
  return GIdTexts[2];
}

void ResetSystemIdsForTest() {
  // The UUID text must go along with the flag, or the next computation would reuse it.
  GSystemUuidText.clear();
  GIdsComputed = false;
  for (int i = 0; i < 3; ++i) {
    GIds[i] = 0;
    GIdTexts[i].clear();
  }
}
