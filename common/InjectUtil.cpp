/*
 * Finds and rewrites import slots of a module already loaded in this process. A module view first
 * checks the headers; the directory walkers then hand descriptors to a callback, which passes the
 * tables of a matching DLL to the thunk walker, and that one reports single slots. Finding and
 * patching share one matching routine, so they agree on which slots a request means and differ
 * just in the callback that receives a slot. Patching gathers its records locally and hands them
 * to the caller only on full success. Slot writes, the rollback included, go through
 * WriteProtectedMemory.
 */
#include "common/InjectUtil.h"

#include <cstring>

#include "common/DebugSysUtil.h"

namespace {

// A delay-load descriptor as the image holds it (32 bytes).
struct TDelayDescriptor {
  uint32_t Attributes;  // bit 0: the address fields are RVAs
  uint32_t DllName;
  // WalkDelayImports takes a 0 here as the end of the descriptor table.
  uint32_t ModuleHandle;
  uint32_t AddressTable;
  uint32_t NameTable;
  uint32_t BoundTable;
  uint32_t UnloadTable;
  uint32_t TimeStamp;
};
// The walkers step from one descriptor to the next with ++d over the mapped image, so a size that
// differs from the image's layout would misread every descriptor after the first.
static_assert(sizeof(TDelayDescriptor) == 32);
static_assert(sizeof(IMAGE_IMPORT_DESCRIPTOR) == 20);

#if defined(_WIN64)
// The top bit of a pointer-sized thunk marks an import by ordinal. In a 32-bit build 0x80000010 is
// ordinal 16, whereas 0x00002010 leads to a hint/name entry.
constexpr uintptr_t OrdinalFlag = IMAGE_ORDINAL_FLAG64;
constexpr uint16_t NativeMagic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
#else
constexpr uintptr_t OrdinalFlag = IMAGE_ORDINAL_FLAG32;
constexpr uint16_t NativeMagic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
#endif

// Folds just A to Z, whatever the locale, and turns null into an empty string, so a descriptor
// without a name can be compared like the others.
std::string AsciiLower(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string AsciiLower(const std::string& s) { return AsciiLower(s.c_str()); }

// Puts back every slot this request wrote (the records of slots that held
// the replacement already were not written).
void RestorePatchedSlots(const TIATPatchDatas& patches) {
  // Goes from the newest record to the oldest, undoing the writes in the reverse of their order.
  for (auto it = patches.rbegin(); it != patches.rend(); ++it) {
    if (it->OldValue == it->NewValue) continue;
    WriteProtectedMemory(reinterpret_cast<void*>(it->Slot), &it->OldValue, sizeof(uintptr_t));
  }
}

}  // namespace

// ================================================================ TModuleImage

TModuleImage::TModuleImage(HMODULE module) {
  if (!module) return;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  // Each header is probed for readability before a field of it is read, and e_lfanew is checked
  // before it is used to locate the NT headers.
  if (!IsReadableMemory(dos, sizeof(*dos)) || dos->e_magic != IMAGE_DOS_SIGNATURE ||
      dos->e_lfanew <= 0)
    return;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      reinterpret_cast<const uint8_t*>(module) + dos->e_lfanew);
  if (!IsReadableMemory(nt, sizeof(*nt)) || nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->FileHeader.SizeOfOptionalHeader != sizeof(IMAGE_OPTIONAL_HEADER) ||
      nt->OptionalHeader.Magic != NativeMagic)
    return;
  // The fields are set together after the last check, so a rejected module leaves all of them null
  // and IsValid can test Base alone.
  Base = reinterpret_cast<uintptr_t>(module);
  DosHeader = dos;
  NtHeaders = nt;
}

// RVA 0 means "absent" in the import structures. Mapping it to null rather than to Base keeps a
// missing table from being taken for the DOS header.
void* TModuleImage::RvaToPtr(uint32_t rva) const {
  return rva == 0 ? nullptr : reinterpret_cast<void*>(Base + rva);
}

// ================================================================ TIATModuleImage

bool TIATModuleImage::WalkImports(const TImportDescriptorCallback& callback) const {
  if (!IsValid()) return false;
  const IMAGE_DATA_DIRECTORY& dir =
      NtHeaders->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0 || dir.Size < sizeof(IMAGE_IMPORT_DESCRIPTOR)) return true;
  for (auto* d = static_cast<const IMAGE_IMPORT_DESCRIPTOR*>(RvaToPtr(dir.VirtualAddress));
       d->FirstThunk != 0; ++d) {
    // The descriptor is passed on with its RVAs already turned into pointers; a table whose RVA is
    // 0 arrives as null.
    if (!callback(static_cast<const char*>(RvaToPtr(d->Name)),
                  static_cast<uintptr_t*>(RvaToPtr(d->FirstThunk)),
                  static_cast<const uintptr_t*>(RvaToPtr(d->OriginalFirstThunk)), true))
      return false;
  }
  return true;
}

bool TIATModuleImage::WalkDelayImports(const TImportDescriptorCallback& callback) const {
  if (!IsValid()) return false;
  const IMAGE_DATA_DIRECTORY& dir =
      NtHeaders->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
  if (dir.VirtualAddress == 0 || dir.Size == 0) return true;
  for (auto* d = static_cast<const TDelayDescriptor*>(RvaToPtr(dir.VirtualAddress));
       d->ModuleHandle != 0; ++d) {
    const bool rvaBased = (d->Attributes & 1) != 0;
    // Both forms turn a 0 field into null. In the absolute form the 32-bit field is widened to
    // pointer size without adding Base.
    auto address = [&](uint32_t field) -> void* {
      return rvaBased ? RvaToPtr(field) : reinterpret_cast<void*>(uintptr_t{field});
    };
    if (!callback(static_cast<const char*>(address(d->DllName)),
                  static_cast<uintptr_t*>(address(d->AddressTable)),
                  static_cast<const uintptr_t*>(address(d->NameTable)), rvaBased))
      return false;
  }
  return true;
}

bool TIATModuleImage::WalkThunks(const uintptr_t* nameTable, uintptr_t* addressTable,
                                 bool rvaBased, const TImportEntryCallback& callback) const {
  // The name table is required because the loader overwrites the address table with resolved
  // targets; after that only the name table still tells which function a slot belongs to.
  if (!nameTable || !addressTable) return false;
  // Entry i of the name table describes slot i of the address table, so both pointers have to
  // advance together, also past ordinal entries.
  for (; *nameTable != 0; ++nameTable, ++addressTable) {
    const uintptr_t entry = *nameTable;
    if (entry & OrdinalFlag) {
      if (!callback(addressTable, nullptr, 0, static_cast<uint16_t>(entry & 0xFFFF)))
        return false;
      continue;
    }
    const auto* byName = static_cast<const IMAGE_IMPORT_BY_NAME*>(
        rvaBased ? RvaToPtr(static_cast<uint32_t>(entry)) : reinterpret_cast<void*>(entry));
    if (!callback(addressTable, reinterpret_cast<const char*>(byName->Name), byName->Hint, 0))
      return false;
  }
  return true;
}

// ================================================================ patching

namespace {

// Visits every import slot of the module that matches the request: the
// normal imports, then (only when nothing matched there and alsoDelayLoad is
// set) the delay-load imports. visit answers false to stop the walk. False
// for an invalid image.
bool WalkMatchingSlots(HMODULE module, const std::string& dllName,
                       const std::string& functionName, bool alsoDelayLoad, uint16_t ordinal,
                       const std::function<bool(uintptr_t* slot)>& visit) {
  // The image object also carries the request, folded to lower case once here; the callbacks fold
  // just the names read from the module.
  TIATModuleImage image(module);
  image.DllName = AsciiLower(dllName);
  image.FunctionName = AsciiLower(functionName);
  image.Ordinal = ordinal;
  if (!image.IsValid()) return false;
  bool found = false, stopped = false;
  const TImportEntryCallback onEntry = [&](uintptr_t* slot, const char* name, uint16_t,
                                           uint16_t entryOrdinal) {
    // An empty function name selects matching by ordinal. With a function name given, an import by
    // ordinal never matches, since its name arrives as null.
    const bool match = image.FunctionName.empty()
                           ? entryOrdinal == image.Ordinal
                           : name && AsciiLower(name) == image.FunctionName;
    if (!match) return true;
    found = true;
    stopped = !visit(slot);
    return !stopped;  // on: every matching slot of the module
  };
  const TImportDescriptorCallback onDescriptor =
      [&](const char* name, uintptr_t* addressTable, const uintptr_t* nameTable,
          bool rvaBased) {
        // Other DLLs are passed over with true, which keeps the walk going, so a second descriptor
        // for the same DLL is searched as well.
        if (AsciiLower(name) != image.DllName) return true;
        return image.WalkThunks(nameTable, addressTable, rvaBased, onEntry);
      };
  image.WalkImports(onDescriptor);
  // The stopped flag keeps a walk that visit has ended from starting again in the delay-load
  // table.
  if (!stopped && !found && alsoDelayLoad) image.WalkDelayImports(onDescriptor);
  return true;
}

}  // namespace

std::vector<uintptr_t*> FindModuleImportSlots(HMODULE module, const std::string& dllName,
                                              const std::string& functionName,
                                              bool alsoDelayLoad, uint16_t ordinal) {
  std::vector<uintptr_t*> slots;
  WalkMatchingSlots(module, dllName, functionName, alsoDelayLoad, ordinal, [&](uintptr_t* slot) {
    slots.push_back(slot);
    return true;
  });
  return slots;
}

bool PatchModuleImport(HMODULE module, const std::string& dllName,
                       const std::string& functionName, uintptr_t newValue,
                       TIATPatchDatas& patches, bool alsoDelayLoad, uint16_t ordinal) {
  patches.clear();
  TIATPatchCookie cookie;
  cookie.NewValue = newValue;
  bool writeFailed = false;
  const bool valid =
      WalkMatchingSlots(module, dllName, functionName, alsoDelayLoad, ordinal,
                        [&](uintptr_t* slot) {
                          // The record is taken before the write, which destroys the old value.
                          // When the write fails its record is popped again, so the list holds
                          // just the slots that now contain the new value. With three matches and
                          // a failure on the third, two records remain for the rollback.
                          cookie.Found = true;
                          cookie.Datas.push_back(
                              {*slot, cookie.NewValue, reinterpret_cast<uintptr_t>(slot)});
                          // A slot that already holds the new value counts as a success without a
                          // write, so repeating a request succeeds and yields records with equal
                          // old and new values.
                          if (*slot == cookie.NewValue ||
                              WriteProtectedMemory(slot, &cookie.NewValue, sizeof(uintptr_t)))
                            return true;
                          cookie.Datas.pop_back();
                          cookie.Found = false;
                          writeFailed = true;
                          return false;
                        });
  if (!valid) return false;
  if (writeFailed) {
    // The slots written so far would call a replacement whose caller never
    // learns their previous targets: put them back.
    RestorePatchedSlots(cookie.Datas);
    return false;
  }
  if (!cookie.Found) return false;
  patches = std::move(cookie.Datas);
  return true;
}

namespace {
TWriteFaultCheck WriteFault = nullptr;
}  // namespace

TWriteFaultCheck SetWriteProtectedMemoryFault(TWriteFaultCheck check) {
  // Returning the previous hook lets a caller put it back when done, so uses can be nested.
  TWriteFaultCheck previous = WriteFault;
  WriteFault = check;
  return previous;
}

bool WriteProtectedMemory(void* address, const void* source, size_t size) {
  if (!address || !source || size == 0) return false;
  // Asked before the protection is touched, so a simulated failure leaves the page exactly as it
  // was.
  if (WriteFault && WriteFault(address)) return false;
  DWORD oldProtect = 0;
  if (!VirtualProtect(address, size, PAGE_READWRITE, &oldProtect)) return false;
  std::memcpy(address, source, size);
  // VirtualProtect fails when it gets no place to store the old protection, so the variable is
  // needed although its value is not used.
  DWORD ignored = 0;
  VirtualProtect(address, size, oldProtect, &ignored);
  FlushInstructionCache(GetCurrentProcess(), address, size);
  return true;
}
