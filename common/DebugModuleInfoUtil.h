// DebugModuleInfoUtil: which loaded module holds an address, and whether the
// address counts as code of the program, for the stack walks; plus reading
// the PE headers of loaded modules.
//
// A module list is made per walk (GetModuleList) and dropped afterwards, so
// modules loaded later are seen by later walks; with capture bit 16 one list
// is kept and shared instead.
// Threads: the PE readers may be called from any thread. One
// TModuleInfoList belongs to one walk (one thread); GetModuleList may be
// called from any thread.
// Failures: unreadable or non-PE memory gives null headers, image size 0 and
// no list entry; nothing here raises for a bad address.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/BaseObject.h"

// ---------------------------------------------------------------- capture options

// Process-wide capture options of the stack recording (the programs use 7):
constexpr uint8_t scoStackAtRaise = 1;     // capture a stack at every raise
constexpr uint8_t scoFramesAtRaise = 2;    // capture the exception frames at every raise
constexpr uint8_t scoRawWalk = 4;          // walk raw (with a frame list beside it)
constexpr uint8_t scoAllModulesCode = 8;   // every loaded module counts as code
constexpr uint8_t scoKeepModuleList = 16;  // keep the module list between captures
extern std::atomic<uint8_t> StackCaptureOptions;

// ---------------------------------------------------------------- PE headers

// NT headers of a loaded 32-bit / 64-bit image, or null: the DOS header must
// be readable, start with "MZ" and have a non-zero e_lfanew, the NT headers
// there must be readable (248 / 264 bytes) and start with "PE\0\0".
const IMAGE_NT_HEADERS32* PeNtHeaders32(HMODULE module);
const IMAGE_NT_HEADERS64* PeNtHeaders64(HMODULE module);
// 1 for an i386 image, 2 for an x64 image, 0 otherwise.
int32_t PeMachineKind(HMODULE module);
// SizeOfImage from the header of the image's kind; 0 when none.
uint32_t PeImageSize(HMODULE module);
// The first section header (behind the optional header); null for null.
const IMAGE_SECTION_HEADER* PeSectionHeaders(const IMAGE_NT_HEADERS32* headers);
// The section header whose 8-byte name equals the UTF-8 form of name
// (case-sensitive), or null.
const IMAGE_SECTION_HEADER* PeFindSection(HMODULE module, const std::wstring& name);

// ---------------------------------------------------------------- module list

class TModuleInfo : public TObject {
 public:
  uintptr_t StartAddr = 0;  // the module handle
  uint32_t Size = 0;        // SizeOfImage
  uintptr_t EndAddr = 0;    // StartAddr + Size - 1, the last byte
  bool SystemModule = false;  // one of the program's own modules
};

class TModuleInfoList : public TObject {
 public:
  // Unless dynamic, filled at once: with systemModulesOnly the program's own
  // modules (each a system module); otherwise every module of the process,
  // flagged by IsRegisteredModule.
  TModuleInfoList(bool dynamicBuild, bool systemModulesOnly);

  // Appends the module holding the address when it is an image (size > 0).
  void AddModule(const void* address, bool systemModule);
  // AddModule unless a listed module already holds the address.
  void AddIfMissing(const void* address, bool systemModule);
  // The first listed module holding the address; a dynamic list adds the
  // module when missing (not as a system module). Null when none.
  const TModuleInfo* FindModule(const void* address);
  bool IsValidModuleAddress(const void* address) { return FindModule(address) != nullptr; }
  // With capture bit 8 any listed module; otherwise only a system module.
  bool IsValidCodeAddr(const void* address);

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const TModuleInfo& Item(int32_t index) const { return *FItems[static_cast<size_t>(index)]; }
  bool DynamicBuild() const { return FDynamicBuild; }
  bool SystemModulesOnly() const { return FSystemModulesOnly; }

 private:
  // The first listed module holding the address, or null (never adds).
  const TModuleInfo* FindListed(const void* address) const;

  std::vector<std::unique_ptr<TModuleInfo>> FItems;
  bool FDynamicBuild;
  bool FSystemModulesOnly;
};

// The module list of one walk: the kept list when capture bit 16 is set and
// one exists; else a new list (not dynamic; the program's own modules only
// unless capture bit 8 is set), kept only with bit 16. Drop it after the walk.
std::shared_ptr<TModuleInfoList> GetModuleList();
// Drops the kept list (unit cleanup; the next GetModuleList makes a new one).
void ClearModuleListCache();
