// InjectUtil: redirects calls that a loaded module makes through its import
// address table. PatchModuleImport writes a replacement address into every
// import slot of a module that matches a DLL name and a function name (or
// ordinal) and hands back one record per slot with the slot's address and
// its previous content (the previous target, which a replacement calls to
// pass a request on).
//
// Images: the process's own kind only (PE32 in a 32-bit program, PE32+ in a
// 64-bit one); the descriptors are the same, the thunks are pointer-sized.
// Undo: a slot is restored by writing its record's OldValue back into Slot
// with WriteProtectedMemory. A request that fails half-way restores the
// slots it had already patched, so no slot is left calling a replacement
// whose caller never learned the previous target.
// Threads: no lock. Patch once, at start-up or right after loading the
// target module, before the patched calls can run on other threads (the
// slot write is one aligned pointer store).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/BaseObject.h"

// One patched slot.
struct TIATPatchData {
  uintptr_t OldValue;  // the slot's content before the patch (the previous target)
  uintptr_t NewValue;  // the replacement written
  uintptr_t Slot;      // address of the import slot itself
};
#if defined(__i386__)
static_assert(sizeof(TIATPatchData) == 12);
#endif
// In the order in which the slots were met (import tables order).
using TIATPatchDatas = std::vector<TIATPatchData>;

// The state of one patch request.
struct TIATPatchCookie {
  uintptr_t NewValue = 0;
  bool Found = false;
  TIATPatchDatas Datas;
};

// A read-only view of a loaded module of the process's own image kind.
class TModuleImage : public TObject {
 public:
  // Valid when the DOS header says "MZ", the NT headers at e_lfanew say
  // "PE\0\0" and the optional header is the process's own kind (size 224
  // and Magic 0x10B in a 32-bit program, 240 and 0x20B in a 64-bit one).
  // Otherwise every field is null.
  explicit TModuleImage(HMODULE module);

  bool IsValid() const { return Base != 0; }
  // Null for 0, else Base + rva.
  void* RvaToPtr(uint32_t rva) const;

  uintptr_t Base = 0;
  const IMAGE_DOS_HEADER* DosHeader = nullptr;
  const IMAGE_NT_HEADERS* NtHeaders = nullptr;
};

// Called per import descriptor: the DLL name, the import address table and
// the name table (null when the descriptor has none); rvaBased tells a
// delay-load descriptor's address form (always true for normal imports).
// False stops the walk.
using TImportDescriptorCallback = std::function<bool(
    const char* dllName, uintptr_t* addressTable, const uintptr_t* nameTable, bool rvaBased)>;
// Called per import entry: the address-table slot, the name (null for an
// import by ordinal), the hint and the ordinal (0 for a named import).
// False stops the walk.
using TImportEntryCallback = std::function<bool(uintptr_t* slot, const char* name,
                                                uint16_t hint, uint16_t ordinal)>;

class TIATModuleImage : public TModuleImage {
 public:
  explicit TIATModuleImage(HMODULE module) : TModuleImage(module) {}

  // Walks the import directory while FirstThunk is not 0; true (nothing
  // walked) without a directory or with one smaller than a descriptor.
  // False when a callback answered false.
  bool WalkImports(const TImportDescriptorCallback& callback) const;
  // The same over the delay-load directory (while the module-handle cell
  // field is not 0); with attribute bit 0 the fields are RVAs, otherwise
  // absolute addresses.
  bool WalkDelayImports(const TImportDescriptorCallback& callback) const;
  // Steps the name and address tables together until a 0 name entry. A
  // null name table answers false. rvaBased: the hint/name entries are RVAs
  // (else absolute addresses, old delay-load descriptors).
  bool WalkThunks(const uintptr_t* nameTable, uintptr_t* addressTable, bool rvaBased,
                  const TImportEntryCallback& callback) const;

  // The request, stored lower-case.
  std::string DllName;
  std::string FunctionName;
  uint16_t Ordinal = 0;
};

// Redirects the module's imports of functionName (or, when it is empty, of
// the ordinal) from dllName (both compared without regard to case) to
// newValue. Only when nothing is found in the normal imports and
// alsoDelayLoad is set, the delay-load imports are searched too. True when
// at least one slot was found and every found slot now holds newValue; the
// records then describe the slots (a slot that held newValue already records
// OldValue == NewValue and is not written). False: nothing found, an invalid
// image, or a failed write (the slots patched by this request are restored
// first); the records are then empty.
bool PatchModuleImport(HMODULE module, const std::string& dllName,
                       const std::string& functionName, uintptr_t newValue,
                       TIATPatchDatas& patches, bool alsoDelayLoad, uint16_t ordinal);

// The import slots that PatchModuleImport would patch with the same request
// (same matching rules), in table order; empty for none or an invalid image.
std::vector<uintptr_t*> FindModuleImportSlots(HMODULE module, const std::string& dllName,
                                              const std::string& functionName,
                                              bool alsoDelayLoad, uint16_t ordinal);

// Copies size bytes to address after making the range writable, restores the
// old protection and flushes the instruction cache over the range. False for
// a null address or source, size 0, or when the range cannot be made
// writable (nothing is written then).
bool WriteProtectedMemory(void* address, const void* source, size_t size);

// Test seam: while set, WriteProtectedMemory asks it first and fails
// (writing nothing) for every address it answers true for. Returns the
// previous one; null switches the seam off. Set it only while no other
// thread patches.
using TWriteFaultCheck = bool (*)(const void* address);
TWriteFaultCheck SetWriteProtectedMemoryFault(TWriteFaultCheck check);
