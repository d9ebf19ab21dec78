// SystemIds: the three 64-bit identifiers of the computer, derived once per
// process from the firmware's system UUID (SMBIOS, else WMI's
// Win32_ComputerSystemProduct), the installation's MachineGuid, the serial
// number of the system volume and the processor signature:
//   identifier 1 ("UserId"):   fold(M) XOR volume serial
//   identifier 2 ("UserId2"):  identifier 1 XOR fold(U)   (statistics "user_id2=")
//   identifier 3 ("DeviceId"): CRC-64/WE of M, U, serial, CPUID(1).EDX, CPUID(1).EAX
// where M and U are 16-byte GUIDs in memory layout and fold(x) is the XOR of
// their two little-endian 64-bit halves. Texts are unsigned decimal.
//
// Threads: the values are plain process globals computed at the first call
// and never locked: make the first call on the main thread before other
// threads ask. The WMI fallback runs on a worker thread (TCSProduct) for at
// most 30,000 ms.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "common/ThreadUtil.h"

using TGuidBytes = std::array<uint8_t, 16>;

// Asks WMI for the UUID of Win32_ComputerSystemProduct on its own thread.
class TCSProduct : public TThreadEx {
 public:
  TCSProduct() : TThreadEx(false, 2000) {}
  ~TCSProduct() override { StopThread(); }
  std::wstring UUID;

 protected:
  void Execute() override;
};

// The WMI source of the system UUID (the bare UUID text, empty when none).
// The default starts a TCSProduct and waits up to 30,000 ms.
using TCSProductUuidSource = std::function<std::wstring()>;
// Replaces the source (empty: the default); returns the previous one. Tests.
TCSProductUuidSource SetCSProductUuidSource(TCSProductUuidSource source);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" to its memory layout (first
// three parts little-endian); either case; false for any other shape.
bool GuidTextToBytes(const std::wstring& text, TGuidBytes& bytes);
// The memory layout as upper-case GUID text in braces.
std::wstring GuidBytesToText(const TGuidBytes& bytes);

std::wstring GetSystemUuidText();
// Replaces the cached text (an invalid non-empty text is cleared), then
// GetSystemUuidText.
std::wstring SetSystemUuidText(const std::wstring& text);
std::wstring ReadMachineGuidText();
TGuidBytes GetMachineGuid();
std::wstring GetSystemDriveRoot();
bool GetSystemVolumeSerial(uint32_t& serial);

uint64_t ComputeMachineId1();
uint64_t ComputeMachineId2();
uint64_t ComputeMachineId3();
// The folds and the CRC over given inputs (what the Compute routines feed).
uint64_t FoldGuid(const TGuidBytes& guid);
uint64_t MachineId3Of(const TGuidBytes& machineGuid, const TGuidBytes& systemUuid,
                      uint32_t volumeSerial, uint32_t cpuidEdx, uint32_t cpuidEax);

// Computes the three identifiers at the first call only.
void GetMachineIds();
std::wstring GetUserIdText();
std::wstring GetMachineIdText();
std::wstring GetDeviceIdText();

// Forgets every cached value (tests).
void ResetSystemIdsForTest();
