/*
 * Reads the raw firmware table in the constructor and splits it into descriptors that point into
 * the client's own copy. FComplete is set only when the walk reaches type 127, and FindStructure
 * answers null without it, so a truncated table gives no structures to its callers.
 */
#include "net/SMBIOSUtil.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace {

uint32_t SystemFirmwareTable(uint32_t provider, uint32_t tableId, void* buffer, uint32_t size) {
  return GetSystemFirmwareTable(provider, tableId, buffer, size);
}

TFirmwareTableReader& Reader() {
  static TFirmwareTableReader reader = SystemFirmwareTable;
  return reader;
}

}  // namespace

TFirmwareTableReader SetFirmwareTableReader(TFirmwareTableReader reader) {
  TFirmwareTableReader previous = Reader();
  Reader() = reader ? std::move(reader) : TFirmwareTableReader(SystemFirmwareTable);
  return previous;
}

TSMBIOSClient::TSMBIOSClient() {
  if (LoadRawTable()) ParseStructures();
}

bool TSMBIOSClient::LoadRawTable() {
  const TFirmwareTableReader& reader = Reader();
  const uint32_t size = reader(RawSMBIOSProvider, 0, nullptr, 0);
  if (size <= sizeof(TSMBIOSHeader)) return false;
  std::vector<uint8_t> buffer(size);
  const uint32_t got = reader(RawSMBIOSProvider, 0, buffer.data(), size);
  // The table may change between the two calls: a result above size means that it no longer fits
  // the buffer.
  if (got <= sizeof(TSMBIOSHeader) || got > size) return false;
  std::memcpy(&FHeader, buffer.data(), sizeof(FHeader));
  const int32_t rest = static_cast<int32_t>(got - sizeof(TSMBIOSHeader));
  return FTable.Write(buffer.data() + sizeof(TSMBIOSHeader), rest) == rest;
}

void TSMBIOSClient::ParseStructures() {
  if (FHeader.MajorVersion < 2) return;
  const auto* t = static_cast<const uint8_t*>(FTable.Memory());
  const size_t s = static_cast<size_t>(FTable.Size());
  size_t p = 0;
  while (p + 4 <= s) {
    const size_t length = t[p + 1];
    if (p + length + 2 > s) return;
    TSMBIOSTableDesc desc;
    desc.Formatted = t + p;
    // The strings follow the formatted area and end with a double NUL. With p 0, length 27 and the
    // strings "A" and "B", that pair sits at 30 and 31, so the next structure starts at 32.
    size_t q = p + length;
    size_t start = q;
    for (;;) {
      if (q > s - 2) return;
      if (t[q] == 0 && t[q + 1] == 0) break;
      if (t[q] == 0) {
        desc.Strings.push_back(reinterpret_cast<const char*>(t + start));
        start = q + 1;
      }
      ++q;
    }
    // Adds the last string; a structure without strings gets one empty entry here.
    desc.Strings.push_back(reinterpret_cast<const char*>(t + start));
    const uint8_t type = t[p];
    FStructures.push_back(std::move(desc));
    p = q + 2;
    if (type == 127) {
      FComplete = true;
      return;
    }
  }
}

const TSMBIOSTableDesc* TSMBIOSClient::FindStructure(uint8_t type, uint8_t minLength) const {
  if (!FComplete) return nullptr;
  for (const TSMBIOSTableDesc& desc : FStructures) {
    if (desc.Type() != type) continue;
    return desc.Length() < minLength ? nullptr : &desc;
  }
  return nullptr;
}
