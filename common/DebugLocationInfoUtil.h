// DebugLocationInfoUtil: turns a code address into a readable location
// (unit, procedure, source line and file, offsets) for the stack listings,
// and formats one stack line.
//
// One debug-information source is kept per module, made on the first lookup
// that finds one: the module's map file beside it (DebugMapUtil.h) first,
// then the system's symbol engine (DebugSymbolsUtil.h). A module for which
// neither works keeps no source, so a map file that appears later is found
// at the next lookup.
// Threads: any thread; every lookup of the process runs under one lock.
// Failures: no source or a failing lookup gives an empty location (false);
// nothing is raised or logged.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/BaseObject.h"

class TDebugInfoSource;
class TMapScanner;

// One location.
struct TLocationInfo {
  const void* Address = nullptr;
  std::wstring UnitName;
  std::wstring ProcedureName;
  int32_t OffsetFromProcName = 0;    // bytes from the procedure's start
  int32_t LineNumber = 0;            // 0 = none
  int32_t OffsetFromLineNumber = 0;  // bytes from the start of the line's code
  std::wstring SourceName;
  TDebugInfoSource* DebugInfo = nullptr;  // the source that answered (not owned)
  std::wstring BinaryFileName;            // path of the module file
};

// The debug information of one module.
class TDebugInfoSource : public TObject {
 public:
  explicit TDebugInfoSource(HMODULE module) : FModule(module) {}
  HMODULE Module() const { return FModule; }
  // The offset from the start of the first section: address - module - 0x1000.
  virtual uintptr_t ModuleOffset(const void* address) const;
  // True when this source can answer for its module.
  virtual bool InitializeSource() = 0;
  virtual bool GetLocationInfo(const void* address, TLocationInfo& info) = 0;

 private:
  HMODULE FModule;
};

// The module's map file: its path with the extension ".map".
class TDebugInfoMap : public TDebugInfoSource {
 public:
  explicit TDebugInfoMap(HMODULE module);
  ~TDebugInfoMap() override;
  // True when the map file exists; it is mapped and scanned then.
  bool InitializeSource() override;
  bool GetLocationInfo(const void* address, TLocationInfo& info) override;
  const TMapScanner* Scanner() const { return FScanner.get(); }

 private:
  std::unique_ptr<TMapScanner> FScanner;
};

// The location of a code address; an empty record (false) when none.
TLocationInfo GetLocationInfo(const void* address);
bool GetLocationInfo(const void* address, TLocationInfo& info);
// Frees every source (unit cleanup); the next lookup starts afresh.
void ClearLocationInfoSources();

// "Unit.Procedure", then for a line number " (Line n, "source"[ + k])",
// then, with addLineOffset, " + 0x<hex>" (" - 0x<hex>" for a negative
// offset). addProcedureLine adds k, the lines from the procedure's start.
std::wstring FormatLocationText(const TLocationInfo& info, bool addLineOffset,
                                bool addProcedureLine);

// Listing options of one stack line.
using TStackListOptions = uint8_t;
constexpr TStackListOptions sloModuleName = 1;    // "{module}" padded
constexpr TStackListOptions sloLocation = 2;      // look up the location
constexpr TStackListOptions sloLineOffset = 4;    // " + 0x.." from the line
constexpr TStackListOptions sloProcLine = 8;      // " + n" lines from the procedure
constexpr TStackListOptions sloModuleOffset = 16; // "(offset) " in front

// One stack line:
//   [(<module offset>) ][<address>][{<module file name padded>}][ <location>]
// The address has the width of a pointer; the module offset is address -
// module - 0x1000 as 8 hexadecimal digits. A location that is asked for and
// not found switches the module offset on.
std::wstring FormatStackLine(const void* address, TStackListOptions options);
