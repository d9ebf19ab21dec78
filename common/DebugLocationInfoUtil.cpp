/*
 * Turns a code address into a location by finding the loaded module that holds it and asking that
 * module's debug-information source. The sources sit in one process-wide list behind a lock; a
 * module without one gets the first candidate whose initialisation succeeds, and later lookups
 * reuse it. The formatting functions at the end take the lock only inside the lookup, and one
 * stack line may look up twice. Offsets count from the first section, not from the module's base.
 */
#include "common/DebugLocationInfoUtil.h"

#include <cwchar>
#include <mutex>
#include <vector>

#include "common/DebugMapUtil.h"
#include "common/DebugModuleInfoUtil.h"
#include "common/DebugSymbolsUtil.h"
#include "common/DebugSysUtil.h"
#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/Sync.h"

namespace {

// The map scanner keeps the same constant for its section addresses; the two must agree, or map
// lookups would be shifted.
constexpr uintptr_t FirstSectionRva = 0x1000;

using TSourceFactory = std::unique_ptr<TDebugInfoSource> (*)(HMODULE);

template <class T>
std::unique_ptr<TDebugInfoSource> MakeSource(HMODULE module) {
  return std::make_unique<T>(module);
}

// The source classes, in the order they are tried.
const TSourceFactory SourceClasses[] = {MakeSource<TDebugInfoMap>,
                                        MakeSource<TDebugInfoSymbols>};

struct TSourceList {
  TCriticalSection Lock;
  std::vector<std::unique_ptr<TDebugInfoSource>> Sources;
};

TSourceList& Sources() {
  static TSourceList list;
  return list;
}

std::wstring Hex(uint64_t value, int digits) {
  wchar_t buffer[24];
  swprintf(buffer, 24, L"%0*llX", digits, static_cast<unsigned long long>(value));
  return buffer;
}

// Minimal-width hexadecimal.
std::wstring HexShort(uint64_t value) {
  wchar_t buffer[24];
  swprintf(buffer, 24, L"%llX", static_cast<unsigned long long>(value));
  return buffer;
}

bool StartsWithNoCase(const std::wstring& s, const std::wstring& prefix) {
  if (s.size() < prefix.size()) return false;
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, s.c_str(),
                        static_cast<int>(prefix.size()), prefix.c_str(),
                        static_cast<int>(prefix.size())) == CSTR_EQUAL;
}

// The procedure name without a leading unit qualification.
std::wstring StripUnitPrefix(const std::wstring& unit, std::wstring proc) {
  if (!unit.empty() && proc.compare(0, unit.size() + 1, unit + L".") == 0)
    return proc.substr(unit.size() + 1);
  // A dotted unit may also appear in the procedure name by its tail alone: for unit "Vcl.Forms"
  // the tail is "Forms.", so "Forms.TForm.Show" becomes "TForm.Show". The search starts at 1 to
  // pass over a leading dot.
  const size_t dot = unit.size() > 1 ? unit.find(L'.', 1) : std::wstring::npos;
  if (dot != std::wstring::npos) {
    const std::wstring tail = unit.substr(dot + 1) + L".";
    if (StartsWithNoCase(proc, tail)) proc.erase(0, tail.size());
  }
  return proc;
}

// Looks the address up under the lock held by the caller.
bool LookupLocked(const void* address, TLocationInfo& info) {
  HMODULE module = ModuleFromAddress(address);
  if (!module || PeImageSize(module) == 0) return false;  // not in a loaded image
  TSourceList& list = Sources();
  TDebugInfoSource* source = nullptr;
  for (const auto& s : list.Sources)
    if (s->Module() == module) source = s.get();
  if (!source) {
    for (TSourceFactory make : SourceClasses) {
      std::unique_ptr<TDebugInfoSource> candidate = make(module);
      if (!candidate->InitializeSource()) continue;
      // The raw pointer stays good after the move: the list takes over ownership, and growing the
      // vector moves the owners, not the sources.
      source = candidate.get();
      list.Sources.push_back(std::move(candidate));
      break;
    }
  }
  return source && source->GetLocationInfo(address, info);
}

}  // namespace

// ================================================================ sources

uintptr_t TDebugInfoSource::ModuleOffset(const void* address) const {
  return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(FModule) -
         FirstSectionRva;
}

TDebugInfoMap::TDebugInfoMap(HMODULE module) : TDebugInfoSource(module) {}

// Defined here, where TMapScanner is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
TDebugInfoMap::~TDebugInfoMap() = default;

bool TDebugInfoMap::InitializeSource() {
  const std::wstring mapFile = ReplaceExtension(GetModulePath(Module()), L".map");
  if (!FileExistsTimed(mapFile)) return false;
  FScanner = std::make_unique<TMapScanner>(mapFile, Module());
  return true;
}

bool TDebugInfoMap::GetLocationInfo(const void* address, TLocationInfo& info) {
  if (!FScanner || !FScanner->LocationInfo(ModuleOffset(address), info)) return false;
  info.Address = address;
  // Not owned by the caller's record: the pointer is good only until ClearLocationInfoSources
  // frees this source.
  info.DebugInfo = this;
  info.BinaryFileName = GetModulePath(Module());
  return true;
}

// ================================================================ lookups

bool GetLocationInfo(const void* address, TLocationInfo& info) {
  info = TLocationInfo();
  TSourceList& list = Sources();
  // Held for the whole lookup, since sources also change while answering: the map scanner decodes
  // names and remembers its last segment in const methods.
  std::lock_guard<TCriticalSection> lock(list.Lock);
  try {
    if (LookupLocked(address, info)) return true;
  } catch (...) {
    // A failing lookup gives an empty location.
  }
  // A lookup that fails or throws midway may have filled some fields already, so they are cleared
  // again.
  info = TLocationInfo();
  return false;
}

TLocationInfo GetLocationInfo(const void* address) {
  TLocationInfo info;
  GetLocationInfo(address, info);
  return info;
}

void ClearLocationInfoSources() {
  TSourceList& list = Sources();
  std::lock_guard<TCriticalSection> lock(list.Lock);
  list.Sources.clear();
}

std::wstring FormatLocationText(const TLocationInfo& info, bool addLineOffset,
                                bool addProcedureLine) {
  std::wstring text = info.UnitName.empty() ? std::wstring() : info.UnitName + L".";
  text += StripUnitPrefix(info.UnitName, info.ProcedureName);
  if (info.LineNumber <= 0) return text;
  text += L" (Line " + std::to_wstring(info.LineNumber) + L", \"" + info.SourceName + L"\"";
  if (addProcedureLine && info.Address) {
    const auto* start = static_cast<const uint8_t*>(info.Address) - info.OffsetFromProcName;
    TLocationInfo first;
    if (GetLocationInfo(start, first) && first.LineNumber > 0)
      text += L" + " + std::to_wstring(info.LineNumber - first.LineNumber);
  }
  text += L")";
  if (addLineOffset) {
    // A negative offset is widened to 64 bits before the negation, so that the lowest 32-bit value
    // cannot overflow.
    if (info.OffsetFromLineNumber >= 0)
      text += L" + 0x" + HexShort(static_cast<uint32_t>(info.OffsetFromLineNumber));
    else
      text += L" - 0x" + HexShort(static_cast<uint64_t>(-int64_t{info.OffsetFromLineNumber}));
  }
  return text;
}

std::wstring FormatStackLine(const void* address, TStackListOptions options) {
  HMODULE module = ModuleFromAddress(address);
  // An address in no module falls back to the main program, so name and offset then refer to it.
  // The reference count is left alone, and nothing has to be freed.
  if (!module || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                     static_cast<LPCWSTR>(address), &module))
    module = GetModuleHandleW(nullptr);
  std::wstring text;
  if (options & sloModuleName) {
    text = L"{" + ExtractFileNamePart(GetModulePath(module));
    while (text.size() <= 20) text += L' ';
    text += L"}";
  }
  text = L"[" + Hex(reinterpret_cast<uintptr_t>(address), sizeof(void*) * 2) + L"]" + text;
  if (options & sloLocation) {
    TLocationInfo info;
    if (GetLocationInfo(address, info))
      text += L" " + FormatLocationText(info, (options & sloLineOffset) != 0,
                                        (options & sloProcLine) != 0);
    else
      options |= sloModuleOffset;
  }
  // Tested after the location because a failed lookup above switches the option on. With the
  // module at 0x400000, address 0x401234 shows as "(00000234) ".
  if (options & sloModuleOffset) {
    const uintptr_t offset = reinterpret_cast<uintptr_t>(address) -
                             reinterpret_cast<uintptr_t>(module) - FirstSectionRva;
    text = L"(" + Hex(static_cast<uint32_t>(offset), 8) + L") " + text;
  }
  return text;
}
