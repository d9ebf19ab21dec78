// DebugMapUtil: reads a module's detailed map file into sorted tables of
// segment classes, segments, procedure names, line numbers and source files,
// and answers locations for addresses of the module.
//
// The map file (UTF-8 text; lines end with CR LF or LF) holds, in order:
//   a class table      " Start  Length  Name  Class" then rows
//                      " 0001:00401000 0002B4C8H .text   CODE"
//   "Detailed map of segments"
//                      " 0001:00000000 00000090 C=CODE S=.text G=(none) M=Unit ALIGN=4"
//   "Address Publics by Name"   (rows skipped)
//   "Address Publics by Value"  " 0001:000000A0       Unit.Procedure"
//   blocks "Line numbers for Unit(Source.cpp) segment .text" with pairs
//                      "    42 0001:000000A0    43 0001:000000A9"
// Numbers are hexadecimal with an optional trailing "H", line numbers
// decimal, addresses "segment:offset". A missing header consumes the rest of
// the file. VAs are offsets from the module's first section (the address
// minus the module handle minus 0x1000).
//
// The file is mapped, not copied; names are decoded when a lookup needs them
// and then kept. Threads: a scanner is read-only after its constructor; the
// lookups (which fill the name caches) run under the location lock of
// DebugLocationInfoUtil.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/DebugLocationInfoUtil.h"
#include "common/DebugSysUtil.h"

// A name inside the mapped file, decoded (UTF-8) on first use.
class TMapStringCache {
 public:
  TMapStringCache() = default;
  TMapStringCache(const char* text, uint32_t length) : FText(text), FLength(length) {}
  const std::wstring& Get() const;
  // The raw bytes as written.
  std::string Raw() const { return std::string(FText ? FText : "", FLength); }

 private:
  const char* FText = nullptr;
  uint32_t FLength = 0;
  mutable bool FDecoded = false;
  mutable std::wstring FValue;
};

struct TMapSegmentClass {
  uint16_t Segment = 0;
  uint64_t Start = 0;          // as written in the map
  uint64_t StartInMemory = 0;  // from the module's section header (0 without one)
  uint64_t VA = 0;             // relative to the first section
  uint64_t Length = 0;
  TMapStringCache SectionName;
  TMapStringCache GroupName;
  bool Tls = false;
};

struct TMapSegment {
  uint16_t Segment = 0;
  uint64_t StartVA = 0;
  uint64_t EndVA = 0;         // StartVA + length
  TMapStringCache UnitToken;  // the token after M= as written
};

struct TMapProcName {
  uint16_t Segment = 0;
  uint64_t VA = 0;
  TMapStringCache Name;
};

struct TMapLineNumber {
  uint16_t Segment = 0;
  uint64_t VA = 0;
  int32_t LineNumber = 0;
};

class TMapScanner : public TObject {
 public:
  // Maps the file (read-only; others may read) and scans it at once. With a
  // module the classes' VAs come from its section headers of the same names.
  // A file that cannot be opened gives empty tables.
  TMapScanner(const std::wstring& mapFileName, HMODULE module);

  // False when no unit holds the VA; else unit, procedure and offset, line
  // and offset, and source name.
  bool LocationInfo(uint64_t va, TLocationInfo& info) const;

  // Unit name of the segment holding the VA (empty when none).
  std::wstring ModuleNameFromAddr(uint64_t va) const;
  // Start VA of that segment, -1 when none.
  int64_t ModuleStartFromAddr(uint64_t va) const;
  // The procedure at or below the VA inside the unit; empty when none.
  std::wstring ProcNameFromAddr(uint64_t va, int32_t& offset) const;
  // The line at or below the VA inside the unit; 0 when none.
  int32_t LineNumberFromAddr(uint64_t va, int32_t& offset) const;
  // The source file of the VA; the segment's unit token when none.
  std::wstring SourceNameFromAddr(uint64_t va) const;

  const std::vector<TMapSegmentClass>& Classes() const { return FClasses; }
  const std::vector<TMapSegment>& Segments() const { return FSegments; }
  const std::vector<TMapProcName>& ProcNames() const { return FProcNames; }
  const std::vector<TMapLineNumber>& LineNumbers() const { return FLineNumbers; }
  const std::vector<TMapProcName>& SourceNames() const { return FSourceNames; }
  // Line-number pairs dropped because no class holds their address.
  int32_t LineNumberErrors() const { return FLineNumberErrors; }

 private:
  class TCursor;
  void Scan();
  bool ScanClasses(TCursor& c);
  bool ScanSegments(TCursor& c);
  bool ScanPublicsByName(TCursor& c);
  bool ScanPublicsByValue(TCursor& c);
  void ScanLineNumbers(TCursor& c);
  void SortTables();
  void ApplySectionHeaders();
  // VA of a map address; false when no class holds it.
  bool AddressToVA(uint16_t segment, uint64_t offset, uint64_t& va) const;
  uint64_t MapToVA(uint64_t x) const;
  int32_t SegmentIndex(uint64_t va) const;
  std::wstring UnitNameOf(const TMapSegment& segment) const;

  std::unique_ptr<TFileMappingStream> FStream;
  HMODULE FModule;
  std::vector<TMapSegmentClass> FClasses;
  std::vector<TMapSegment> FSegments;
  std::vector<TMapProcName> FProcNames;
  std::vector<TMapLineNumber> FLineNumbers;
  std::vector<TMapProcName> FSourceNames;
  int32_t FLineNumberErrors = 0;
  mutable int32_t FLastSegment = -1;
};
