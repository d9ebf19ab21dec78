// SysInfoUtil: diagnostic facts about the machine as plain-text reports for
// log files and bug reports: files (size, date, version, SHA-256), processes
// (command lines, working sets, modules), services, drives with the file
// timing maxima of the OS layer, a one-line description of the operating
// system, the Winsock catalogue, known troublesome modules, and a hard
// process termination with diagnostics. Beside them: a background sampler
// of the program's own memory and CPU use, and Base64.
//
// Reports append lines to the caller's list, one fact per line; an empty
// line is an empty string. Every step is guarded by its own condition: a
// system call that fails leaves its lines out (or writes the stated
// placeholder) and never ends the report. Under wine several sections come
// back empty; that is a result, not an error.
//
// Threads: the reports and queries run on the caller's thread and keep no
// state. TSysInfoThread writes its sample under its own lock; GetInfo may be
// called from any thread.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/DateTimeConvert.h"
#include "common/StringLists.h"
#include "common/Sync.h"
#include "common/ThreadUtil.h"

// ---------------------------------------------------------------- files

// The four numbers of a "FileVersion" text.
using TFileVersionParts = std::array<uint32_t, 4>;

// Splits a version text at "."; each of the first four parts gives the
// decimal number it starts with (blanks before it skipped; 0 when it does
// not start with a digit, and for a missing part). Also answers how many
// parts the text has. Pure text work.
void VersionTextToParts(const std::wstring& text, TFileVersionParts& parts,
                        int* partCount = nullptr);
// The parts of the file's version resource "FileVersion" text; false (parts
// all 0) without a version text.
bool GetFileVersionParts(const std::wstring& file, TFileVersionParts& parts);
// The parts joined by ".", else defaultText.
std::wstring GetFileVersionText(const std::wstring& file, const std::wstring& defaultText);
// Opens the file for reading (shared, existing only): its full 64-bit size
// (-1 when it cannot be opened) and its last-write time as a calendar date
// without a time-zone change (UTC). True when all steps worked.
bool GetFileInfo(const std::wstring& file, TDateTime& lastWrite, int64_t& size);
// "Path: ", "File Size: ", "Last Modified: " (user's short date, long time)
// and "File Version: " lines; the middle ones only when known.
void GetFileReport(TUnicodeStringList& list, const std::wstring& file);
// "File SHA256: " + 64 upper-case hexadecimal digits, or "File SHA256: not
// opened". A read error after the open is logged and adds nothing.
void GetFileHashReport(TUnicodeStringList& list, const std::wstring& file);

// ---------------------------------------------------------------- volumes

// The volume root of a path (with its trailing "\"); empty on failure.
std::wstring GetVolumePathText(const std::wstring& path);
// The logical drive roots ("C:\"), empty entries dropped.
TUnicodeStringDynArray GetLogicalDriveList();
// The first device name of a drive ("C:"); empty on failure.
std::wstring QueryDosDeviceText(const std::wstring& drive);
// A drive ("C:") and its first device name ("\Device\HarddiskVolume2").
struct TDriveDevice {
  std::wstring Drive;
  std::wstring Device;
};
using TDriveDeviceList = std::vector<TDriveDevice>;
// The logical drives in order with their device names.
TDriveDeviceList GetDriveDevices();
// "\Device\HarddiskVolume2\x" -> "C:\x" by the first drive whose device
// name is a case-sensitive prefix of the path ending at a "\" or at the
// path's end; empty when none matches. Pure.
std::wstring MapDevicePath(const std::wstring& devicePath, const TDriveDeviceList& devices);
// MapDevicePath over GetDriveDevices.
std::wstring DevicePathToDosPath(const std::wstring& devicePath);

// ---------------------------------------------------------------- processes

// One process (or, in a module list, one module: path and version only).
struct TDiagProcessInfo {
  uint32_t ProcessId = 0;
  uint32_t ParentProcessId = 0;
  std::wstring ImagePath;
  std::wstring FileVersion;  // may be empty
  std::wstring CommandLine;  // may be empty
};
using TDiagProcessInfoList = std::vector<TDiagProcessInfo>;

// OpenProcess (not inheritable) with each access mask in order until one
// works; null when none does. The caller closes the handle.
HANDLE OpenProcessWithAccessList(std::initializer_list<DWORD> accessList, uint32_t processId);
// The module's file path (null: the main module, with the image-file name
// mapped from its device path as second choice), in its long form when it
// has one. Empty on failure.
std::wstring GetProcessImagePath(HANDLE process, HMODULE module);
// The command line from the target's process parameters, cut at its first
// NUL; a native 64-bit target of a WOW64 process is read through the 64-bit
// view. Empty on any failure. The handle needs query and VM-read access.
std::wstring GetProcessCommandLine(HANDLE process);
// Ends the process (up to three attempts, sleeping 400, 800, 1200 ms after
// failed ones) with log lines tagged "TerminateApp:". False when it could
// not be opened at the first attempt or all attempts failed; true when it
// was terminated or had already ended. Does not wait for the end.
bool TerminateApp(uint32_t processId);
// Tests only: replaces the TerminateProcess call of TerminateApp (null: the
// real one). Returns the previous hook.
using TTerminateProcessHook = BOOL(WINAPI*)(HANDLE process, UINT exitCode);
TTerminateProcessHook SetTerminateProcessHookForTest(TTerminateProcessHook hook);
// Per process of a snapshot: "Caption: ", "Process Id: ", and unless
// namesOnly: the image file's report and hash, "Command Line: ",
// "Working set: " and "Modules:" with the indented module reports. Blocks
// are separated by an empty line.
void GetProcessesReport(TUnicodeStringList& list, bool namesOnly);
// Every process but id 0 that opens for queries and has an image path.
TDiagProcessInfoList GetDiagProcessList(bool withVersions, bool withCommandLines);
// The modules of a process (path and version text filled), empty when the
// snapshot fails.
TDiagProcessInfoList GetModuleList(uint32_t processId);
TDiagProcessInfoList GetOwnModuleList();

// ---------------------------------------------------------------- services

// The named bits in their fixed order joined by " " (may be empty).
std::wstring ServiceTypeText(uint32_t typeBits);
// "SERVICE_STOPPED" .. "SERVICE_PAUSED"; other values as a number.
std::wstring ServiceStateText(uint32_t state);
// "SERVICE_BOOT_START" .. "SERVICE_DISABLED"; other values as a number.
std::wstring ServiceStartTypeText(uint32_t startType);
// Per service: "ServiceName: ", "DisplayName: ", "ServiceType: ", "State: "
// and, when its configuration can be read, "StartType: " and the non-empty
// ones of "PathName: ", "LoadOrderGroup: ", "Dependencies: ",
// "ServiceStartName: ". Blocks are separated by an empty line.
void GetServicesReport(TUnicodeStringList& list);

// ---------------------------------------------------------------- system

struct TRealWindowsVersion {
  uint32_t Major = 0;
  uint32_t Minor = 0;
  uint32_t Build = 0;
};
static_assert(sizeof(TRealWindowsVersion) == 12);

// The version of kernel32.dll's file against the reported one: true when
// its major or minor differs. False without a reported major version or a
// file-version text (version zeroed).
bool GetRealWindowsVersion(TRealWindowsVersion& version);

// What the one-line description is made of.
struct TOSVersionFacts {
  OSVERSIONINFOEXW Record{};
  DWORD ProductType = 0;             // GetProductInfo, 0 when unknown
  bool Is64Bit = false;
  bool Server = false;
  std::wstring HypervisorVendor;     // empty without one
  std::wstring WineVersion;          // empty when not under wine
  std::wstring WineHostSystem;       // each may be empty
  std::wstring WineHostRelease;
};
// "Windows 10.0 sp0.0 b19045 pt1 pi48 x64 server Hypervisor ... WINE ..."
// ("Unknown Windows OS" for major version 0). Pure.
std::wstring OSVersionTextOf(const TOSVersionFacts& facts);
// The facts of this machine (cached detection of OSDetect, wine's exports).
TOSVersionFacts GetOSVersionFacts();
// OSVersionTextOf(GetOSVersionFacts()); an exception on the way appends
// "exception: " + its message to what was built.
std::wstring GetOSVersionText();
// The file timing maxima, an empty line, then per drive root: the root,
// " DriveType: " and, each when its call works, the volume, space and
// cluster lines; an empty line after each drive.
void GetDrivesReport(TUnicodeStringList& list);

// ---------------------------------------------------------------- Winsock, troubles

struct TWinsockLayerProvider {
  GUID ProviderId{};
  std::wstring ProtocolName;
  std::wstring ProviderPath;  // as stored: environment variables unexpanded
};
using TWinsockLayerProviders = std::vector<TWinsockLayerProvider>;

// The protocol entries of the Winsock catalogue with their provider paths;
// failures are logged with the tag "SysInfo: " and skip the entry (or end
// the enumeration).
TWinsockLayerProviders EnumWinsockProviders();
// "Protocol: ", "GUID: " ({...} upper case), "Path: " and an empty line per
// provider; skipStandard leaves out the two standard system providers.
void AddLspLines(TUnicodeStringList& list, const TWinsockLayerProviders& providers,
                 bool skipStandard);
void GetLspReport(TUnicodeStringList& list, bool skipStandard);
// The product of a known troublesome module by its file name (lower case
// compared); empty when unknown.
std::wstring KnownModuleProduct(const std::wstring& modulePath);
// "Found <path> : <product>" per known module, each exact line once.
void AddKnownModuleLines(TUnicodeStringList& list, const TDiagProcessInfoList& modules);
// The version of NVIDIA's network access manager from the registry; -1
// when it is not installed or has no version.
int32_t GetNvidiaNetworkVersion();
// Known modules of this process, the NVIDIA network manager version and
// the non-standard Winsock providers ("Unknown LSP:").
void GetTroublesReport(TUnicodeStringList& list);

// ---------------------------------------------------------------- sampler

// The published sample of TSysInfoThread.
struct TSysInfoSample {
  uint64_t WorkingSetSize = 0;  // bytes
  uint64_t PagefileUsage = 0;   // bytes
  double CpuLoad = -1.0;        // percent of all processors; -1 until measured
};
static_assert(sizeof(TSysInfoSample) == 24);

// Samples the program's own working set, page-file usage and CPU load every
// 5000 ms (or sooner when woken) at the lowest priority. Made with
// NewThread<TSysInfoThread>(); starts at once. Destruction stops the body
// (at most 2000 ms, then the thread is killed) and then waits up to another
// 2000 ms for the thread itself to end. Owner: the main window; GetInfo
// from any thread.
class TSysInfoThread : public TThreadEx {
 public:
  TSysInfoThread();
  ~TSysInfoThread() override;
  // A copy of the published sample.
  void GetInfo(TSysInfoSample& sample);

 protected:
  void Execute() override;

 private:
  TCriticalSection FLock;
  TSysInfoSample FSample;  // under FLock
  // Thread-private sampler state (100-ns units).
  uint64_t FLastSystemTime = 0;
  uint64_t FLastProcessTime = 0;
  uint32_t FProcessorCount = 1;
};

// ---------------------------------------------------------------- Base64

// RFC 4648, standard alphabet, "=" padding.
std::string Base64EncodeBytes(const std::string& bytes);
// Skips every character outside the alphabet (padding, line breaks, bytes
// of 0x80 and above); a rest of 3 or 2 characters gives 2 or 1 bytes.
std::string Base64DecodeBytes(const std::string& text);
