/*
 * Checks the PE headers of images mapped in the process and builds lists of module address ranges
 * from them. The machine, size and section lookups start from PeNtHeadersOfSize, so they answer 0
 * or null for memory that holds no image. A list fills in its constructor or, when dynamic, as
 * FindModule meets new addresses. IsValidCodeAddr combines such a lookup with the current capture
 * options. GetModuleList hands lists out by shared pointer and may keep one behind a lock.
 */
#include "common/DebugModuleInfoUtil.h"

#include <psapi.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/DebugSysUtil.h"
#include "common/Exceptions.h"
#include "common/Sync.h"
#include "common/TextConvert.h"

std::atomic<uint8_t> StackCaptureOptions{scoStackAtRaise | scoFramesAtRaise | scoRawWalk};

namespace {

// Reads the NT headers of the given size behind a valid DOS header.
const uint8_t* PeNtHeadersOfSize(HMODULE module, size_t size) {
  if (!module) return nullptr;
  IMAGE_DOS_HEADER dos;
  if (!ReadMemory(module, &dos, sizeof(dos))) return nullptr;
  // e_lfanew is signed, so a zero or negative value would lead back to or before the DOS header.
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0) return nullptr;
  const auto* nt = reinterpret_cast<const uint8_t*>(module) + dos.e_lfanew;
  uint32_t signature = 0;
  // Only the signature is read here, but the whole size is checked because callers read other
  // fields through the returned pointer.
  if (!IsReadableMemory(nt, size) || !ReadMemory(nt, &signature, 4) ||
      signature != IMAGE_NT_SIGNATURE)
    return nullptr;
  return nt;
}

// The process-wide holder of the kept module list.
struct TGlobalModulesList {
  TCriticalSection Lock;
  std::shared_ptr<TModuleInfoList> Cached;
};

// The holder is built on the first call, so static initialisers of other units can already use it.
TGlobalModulesList& GlobalModules() {
  static TGlobalModulesList holder;
  return holder;
}

}  // namespace

// ================================================================ PE headers

const IMAGE_NT_HEADERS32* PeNtHeaders32(HMODULE module) {
  return reinterpret_cast<const IMAGE_NT_HEADERS32*>(
      PeNtHeadersOfSize(module, sizeof(IMAGE_NT_HEADERS32)));
}

const IMAGE_NT_HEADERS64* PeNtHeaders64(HMODULE module) {
  return reinterpret_cast<const IMAGE_NT_HEADERS64*>(
      PeNtHeadersOfSize(module, sizeof(IMAGE_NT_HEADERS64)));
}

// The 32-bit view serves for x64 images too, since the signature and FileHeader lie at the same
// offsets in both layouts.
int32_t PeMachineKind(HMODULE module) {
  const IMAGE_NT_HEADERS32* nt = PeNtHeaders32(module);
  if (!nt) return 0;
  if (nt->FileHeader.Machine == IMAGE_FILE_MACHINE_I386) return 1;
  if (nt->FileHeader.Machine == IMAGE_FILE_MACHINE_AMD64) return 2;
  return 0;
}

uint32_t PeImageSize(HMODULE module) {
  switch (PeMachineKind(module)) {
    case 1:
      return PeNtHeaders32(module)->OptionalHeader.SizeOfImage;
    case 2: {
      const IMAGE_NT_HEADERS64* nt = PeNtHeaders64(module);
      return nt ? nt->OptionalHeader.SizeOfImage : 0;
    }
    default:
      return 0;
  }
}

// The step uses SizeOfOptionalHeader and not the struct size, so it also fits 64-bit images, whose
// optional header is longer (240 bytes against 224).
const IMAGE_SECTION_HEADER* PeSectionHeaders(const IMAGE_NT_HEADERS32* headers) {
  if (!headers) return nullptr;
  return reinterpret_cast<const IMAGE_SECTION_HEADER*>(
      reinterpret_cast<const uint8_t*>(&headers->OptionalHeader) +
      headers->FileHeader.SizeOfOptionalHeader);
}

const IMAGE_SECTION_HEADER* PeFindSection(HMODULE module, const std::wstring& name) {
  const IMAGE_NT_HEADERS32* nt = PeNtHeaders32(module);
  if (!nt) return nullptr;
  // Section names are padded with zeros and have no terminator at full length, so all 8 bytes are
  // compared: ".text" becomes 5 characters and 3 zeros. A longer name is cut to 8 bytes.
  char wanted[IMAGE_SIZEOF_SHORT_NAME] = {};
  const std::string utf8 = TextToUtf8(name);
  std::memcpy(wanted, utf8.data(), std::min<size_t>(utf8.size(), sizeof(wanted)));
  const IMAGE_SECTION_HEADER* section = PeSectionHeaders(nt);
  const int count = nt->FileHeader.NumberOfSections;
  if (!IsReadableMemory(section, sizeof(IMAGE_SECTION_HEADER) * static_cast<size_t>(count)))
    return nullptr;
  for (int i = 0; i < count; ++i, ++section)
    if (std::memcmp(section->Name, wanted, sizeof(wanted)) == 0) return section;
  return nullptr;
}

// ================================================================ TModuleInfoList

TModuleInfoList::TModuleInfoList(bool dynamicBuild, bool systemModulesOnly)
    : FDynamicBuild(dynamicBuild), FSystemModulesOnly(systemModulesOnly) {
  if (dynamicBuild) return;
  if (systemModulesOnly) {
    AddIfMissing(GetModuleHandleW(nullptr), true);
    // When this code is linked into the main program both addresses lie in one module, and
    // AddIfMissing then lists it once.
    AddIfMissing(ModuleFromAddress(reinterpret_cast<const void*>(&GetModuleList)), true);
    return;
  }
  std::vector<HMODULE> modules(256);
  DWORD needed = 0;
  for (;;) {
    const DWORD bytes = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    if (!EnumProcessModules(GetCurrentProcess(), modules.data(), bytes, &needed)) return;
    // A full buffer is retried with spare room for modules loaded meanwhile: 300 modules do not
    // fit in 256 entries, so the next try has 316.
    if (needed <= bytes) break;
    modules.resize(needed / sizeof(HMODULE) + 16);
  }
  modules.resize(needed / sizeof(HMODULE));
  for (HMODULE module : modules) AddModule(module, IsRegisteredModule(module));
}

void TModuleInfoList::AddModule(const void* address, bool systemModule) {
  HMODULE module = ModuleFromAddress(address);
  if (!module) return;
  const uint32_t size = PeImageSize(module);
  if (size == 0) return;
  auto info = std::make_unique<TModuleInfo>();
  info->StartAddr = reinterpret_cast<uintptr_t>(module);
  info->Size = size;
  // The end is inclusive: start 0x400000 with size 0x5000 gives 0x404FFF.
  info->EndAddr = info->StartAddr + size - 1;
  info->SystemModule = systemModule;
  // Each entry has its own allocation, so pointers returned by FindModule stay valid when the
  // vector grows.
  FItems.push_back(std::move(info));
}

const TModuleInfo* TModuleInfoList::FindListed(const void* address) const {
  const auto a = reinterpret_cast<uintptr_t>(address);
  for (const auto& item : FItems)
    if (item->StartAddr <= a && a <= item->EndAddr) return item.get();
  return nullptr;
}

void TModuleInfoList::AddIfMissing(const void* address, bool systemModule) {
  if (!FindListed(address)) AddModule(address, systemModule);
}

const TModuleInfo* TModuleInfoList::FindModule(const void* address) {
  if (const TModuleInfo* listed = FindListed(address)) return listed;
  if (!FDynamicBuild || !address) return nullptr;
  const size_t before = FItems.size();
  AddModule(address, false);
  // AddModule reports nothing back; an unchanged count means that the address belongs to no usable
  // image.
  if (FItems.size() == before) return nullptr;
  const TModuleInfo* added = FItems.back().get();
  const auto a = reinterpret_cast<uintptr_t>(address);
  return added->StartAddr <= a && a <= added->EndAddr ? added : nullptr;
}

bool TModuleInfoList::IsValidCodeAddr(const void* address) {
  const TModuleInfo* info = FindModule(address);
  if (!info) return false;
  return (StackCaptureOptions.load() & scoAllModulesCode) || info->SystemModule;
}

// ================================================================ global list

std::shared_ptr<TModuleInfoList> GetModuleList() {
  TGlobalModulesList& holder = GlobalModules();
  // The lock is held while the list is built, so threads arriving together share one kept list.
  std::lock_guard<TCriticalSection> lock(holder.Lock);
  if (holder.Cached) return holder.Cached;
  const uint8_t options = StackCaptureOptions.load();
  auto list = std::make_shared<TModuleInfoList>(false, !(options & scoAllModulesCode));
  if (options & scoKeepModuleList) holder.Cached = list;
  return list;
}

void ClearModuleListCache() {
  TGlobalModulesList& holder = GlobalModules();
  std::lock_guard<TCriticalSection> lock(holder.Lock);
  // This releases only the holder's reference; a walk that still has the list goes on using it.
  holder.Cached.reset();
}
