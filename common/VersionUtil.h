// VersionUtil: reading the version resource (VS_VERSION_INFO, RT_VERSION,
// name 1) of an executable or library without loading it for execution,
// and writing its blocks back into the resource layout.
//
// Resource layout: every node starts on a 4-byte boundary relative to the
// start of the resource: wLength (bytes of the node with its children),
// wValueLength, wType, the key (zero-terminated UTF-16), padding to 4, the
// value, padding, the children. The root's key is "VS_VERSION_INFO" and its
// value the 52-byte VS_FIXEDFILEINFO; its children are one "StringFileInfo"
// node (string tables keyed by language + code page as 8 hex digits, each
// holding strings whose value is wValueLength UTF-16 characters) and one
// "VarFileInfo" node ("Translation" nodes holding 16-bit language / code
// page pairs).
//
// Reading is strict: every node must lie inside its parent, and a string
// whose value runs past its own node, a root with another key or value
// length, and a child of another kind reject the resource as a whole.
//
// Threads: a TVersionInfo belongs to one thread; the free routines may be
// called from any thread.
// Failures: nothing raises; every failure gives false and empty outputs.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/BaseObject.h"

using TWordDynArray = std::vector<uint16_t>;

struct TStringFileInfoPair {
  uint16_t ValueType = 1;
  std::wstring Key;
  // Exactly wValueLength characters, normally ending with its zero character.
  std::wstring Value;
};
using TStringFileInfoPairs = std::vector<TStringFileInfoPair>;

struct TStringFileInfoTable {
  uint16_t ValueType = 1;
  std::wstring Key;  // language and code page, 8 hexadecimal digits
  TStringFileInfoPairs Pairs;  // in resource order
};
using TStringFileInfoTables = std::vector<TStringFileInfoTable>;

struct TTranslationItem {
  uint16_t Language = 0;
  uint16_t CodePage = 0;
};

struct TTranslation {
  uint16_t ValueType = 0;
  std::vector<TTranslationItem> Items;
};
using TTranslations = std::vector<TTranslation>;

class TVersionInfo;

// A child block of the root node.
class TBlock : public TObject {
 public:
  uint16_t BlockKind = 0;  // the child's wType
  // Reads the block's children from the cursor up to endOffset (the child
  // node's end, an offset into the data).
  virtual bool Read(TVersionInfo& info, uint32_t endOffset) = 0;
  virtual std::wstring GetKey() const = 0;
  // Writes the block's children at the cursor (the header of the block's
  // own node is the caller's).
  virtual void Write(TVersionInfo& info) = 0;
};

class TStringFileInfoBlock : public TBlock {
 public:
  TStringFileInfoTables Tables;
  bool Read(TVersionInfo& info, uint32_t endOffset) override;
  std::wstring GetKey() const override { return L"StringFileInfo"; }
  void Write(TVersionInfo& info) override;
};

class TVarFileInfoBlock : public TBlock {
 public:
  TTranslations Translations;
  bool Read(TVersionInfo& info, uint32_t endOffset) override;
  std::wstring GetKey() const override { return L"VarFileInfo"; }
  void Write(TVersionInfo& info) override;
};

class TVersionInfo : public TObject {
 public:
  // fileName empty: the resource is read from Module.
  TVersionInfo(const std::wstring& fileName, uint16_t language);
  // Frees the blocks, last first.
  ~TVersionInfo() override;
  TVersionInfo(const TVersionInfo&) = delete;
  TVersionInfo& operator=(const TVersionInfo&) = delete;

  // Finds the resource (RT_VERSION, name 1, Language) in the file (loaded as
  // a data file) or in Module, copies it into Data and parses it
  // (ParseData). False on any failure; blocks read so far stay in Blocks.
  bool Load();
  // Parses Data from offset 0 into FixedInfo, RootType and Blocks; Data is
  // released when it succeeds.
  bool ParseData();
  // The first string value, in block, table and string order, whose key
  // equals key ignoring case; empty when none.
  std::wstring GetValue(const std::wstring& key) const;

  // ---- the cursor over Data
  // Copies count bytes at the cursor and advances it; false (nothing
  // copied, cursor unchanged) when fewer remain.
  bool ReadBytes(void* buffer, uint32_t count);
  bool ReadWord(uint16_t& value);
  // Characters up to a zero character, which is consumed; false when the
  // data ends first.
  bool ReadWideString(std::wstring& value);
  // Moves the cursor to the next multiple of 4; false (cursor unchanged)
  // when that lies beyond the data.
  bool Align4();
  // Writes at the cursor, growing Data, and advances the cursor.
  void WriteBytes(const void* buffer, uint32_t count);
  void WriteWord(uint16_t value);
  // Overwrites bytes at offset; nothing when that would pass the end.
  void PatchBytes(uint32_t offset, const void* buffer, uint32_t count);
  void PatchWord(uint32_t offset, uint16_t value);
  // Zero bytes up to the next multiple of 4.
  void PadTo4();
  // The characters and one zero character.
  void WriteWideString(const std::wstring& value);

  std::wstring FileName;
  HMODULE Module = nullptr;
  uint16_t Language = 0;
  std::string Data;
  uint32_t Position = 0;
  std::array<uint8_t, 52> FixedInfo{};
  uint16_t RootType = 0;
  std::vector<std::unique_ptr<TBlock>> Blocks;  // owned

 private:
  bool CopyResource();
};

// The header of one node read by TVersionInfo's parsers: the cursor stands
// behind the key afterwards. False when the node does not fit inside limit
// (an offset into the data) or its header or key cannot be read.
struct TVersionNode {
  uint32_t Start = 0;
  uint32_t End = 0;  // Start + wLength
  uint16_t ValueLength = 0;
  uint16_t Type = 0;
  std::wstring Key;
  bool Read(TVersionInfo& info, uint32_t limit);
};

// Languages of the RT_VERSION resource 1 of the file, in the order the
// system lists them; empty when the file cannot be loaded.
TWordDynArray GetVersionLanguages(const std::wstring& fileName);
// The "FileVersion", "CompanyName", "ProductName" and "FileDescription"
// strings (without a trailing zero character) of the first language; true
// when the file version is not empty. All four are cleared first.
bool GetModuleVersionStrings(const std::wstring& fileName, std::wstring& fileVersion,
                             std::wstring& companyName, std::wstring& productName,
                             std::wstring& fileDescription);
// s without one last character when that is the zero character.
std::wstring CutTrailingNul(const std::wstring& s);
