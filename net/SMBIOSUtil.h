// SMBIOSUtil: the raw SMBIOS table of the firmware (GetSystemFirmwareTable,
// provider 'RSMB'), split into its structures and their strings.
//
// Threads: a client belongs to one thread; the firmware reader may be
// replaced (tests) only while no client is being made.
// Ownership: the client owns its table; the descriptors point into it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/BaseObject.h"
#include "common/Streams.h"

// One structure: its formatted area (byte 0 type, byte 1 length, bytes 2-3
// handle) and its strings (NUL-terminated, inside the table).
struct TSMBIOSTableDesc {
  const uint8_t* Formatted = nullptr;
  std::vector<const char*> Strings;

  uint8_t Type() const { return Formatted[0]; }
  uint8_t Length() const { return Formatted[1]; }
};

// The 8 bytes in front of the structure table.
#pragma pack(push, 1)
struct TSMBIOSHeader {
  uint8_t CallingMethod;
  uint8_t MajorVersion;
  uint8_t MinorVersion;
  uint8_t DmiRevision;
  uint32_t Length;  // not used
};
#pragma pack(pop)
static_assert(sizeof(TSMBIOSHeader) == 8);

// GetSystemFirmwareTable's shape: bytes written (or needed), 0 on failure.
using TFirmwareTableReader =
    std::function<uint32_t(uint32_t provider, uint32_t tableId, void* buffer, uint32_t size)>;
// Replaces the reader of new clients (an empty one restores the system's);
// returns the previous one. For tests.
TFirmwareTableReader SetFirmwareTableReader(TFirmwareTableReader reader);

class TSMBIOSClient : public TObject {
 public:
  static constexpr uint32_t RawSMBIOSProvider = 0x52534D42;  // 'RSMB'

  // LoadRawTable, and when that succeeds ParseStructures.
  TSMBIOSClient();

  // The table through the reader: size first, then the bytes; true when
  // more than the 8 header bytes arrived and all went into the table.
  bool LoadRawTable();
  // Walks the structures until the end-of-table structure (type 127).
  void ParseStructures();
  // The first structure of that type when the walk was complete, unless its
  // formatted area is shorter than minLength.
  const TSMBIOSTableDesc* FindStructure(uint8_t type, uint8_t minLength) const;

  const TSMBIOSHeader& Header() const { return FHeader; }
  const std::vector<TSMBIOSTableDesc>& Structures() const { return FStructures; }
  bool Complete() const { return FComplete; }

 private:
  TSMBIOSHeader FHeader{};
  TMemoryStream FTable;
  std::vector<TSMBIOSTableDesc> FStructures;
  bool FComplete = false;
};
