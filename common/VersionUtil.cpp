/*
 * Reads a module's version resource into a tree of blocks, tables and values, and writes the
 * blocks' contents back as nodes. Load copies the resource into Data, and ParseData walks it with
 * the shared cursor Position. Each node reader gets the end of its parent as a limit and leaves
 * the cursor at its own end, so a bad length in one node cannot lead into its neighbours. The
 * Write methods append at the same cursor and fill in each node's length once its contents are
 * written. GetValue searches the parsed tree, so it needs a successful Load first.
 */
#include "common/VersionUtil.h"

#include <cstring>

#include "common/TextUtil.h"

namespace {

// Size of VS_FIXEDFILEINFO, the root node's value.
constexpr uint32_t FixedInfoSize = 52;

// Rounds up to a multiple of 4, counted from the start of Data: 5 gives 8, and 8 stays 8.
uint32_t AlignedUp(uint32_t offset) { return (offset + 3) & ~3u; }

// The loop step of the node readers: true when the next child would start
// at or beyond end (the parent is complete); otherwise moves the cursor to
// the next child's 4-byte boundary.
bool ChildrenDone(TVersionInfo& info, uint32_t end) {
  const uint32_t next = AlignedUp(info.Position);
  // Padding at the parent's end is not taken for a child: with the cursor at 30 and end at 32,
  // next is 32 and the loop stops. The cursor stays put, so the callers set it to the node's end
  // themselves.
  if (next >= end) return true;
  info.Position = next;
  return false;
}

// Moves the cursor to the value of a node: the next 4-byte boundary, which
// must still lie inside the node.
bool SeekValue(TVersionInfo& info, const TVersionNode& node) {
  const uint32_t next = AlignedUp(info.Position);
  if (next > node.End) return false;
  info.Position = next;
  return true;
}

bool ReadStringPair(TVersionInfo& info, uint32_t tableEnd, TStringFileInfoPair& pair) {
  TVersionNode node;
  if (!node.Read(info, tableEnd)) return false;
  pair.ValueType = node.Type;
  pair.Key = node.Key;
  pair.Value.clear();
  if (node.ValueLength > 0) {
    // The value must end inside its own node, not in the nodes after it.
    const uint32_t bytes = uint32_t{node.ValueLength} * 2;
    // SeekValue comes first: it leaves the cursor at or before node.End, so the unsigned
    // subtraction cannot wrap. ValueLength counts 16-bit characters here, so a length of 4 needs 8
    // bytes.
    if (!SeekValue(info, node) || bytes > node.End - info.Position) return false;
    pair.Value.resize(node.ValueLength);
    if (!info.ReadBytes(pair.Value.data(), bytes)) return false;
  }
  // Skips whatever follows the value inside the node, so the next sibling is looked for from the
  // right place.
  info.Position = node.End;
  return true;
}

bool ReadStringTable(TVersionInfo& info, uint32_t blockEnd, TStringFileInfoTable& table) {
  TVersionNode node;
  if (!node.Read(info, blockEnd)) return false;
  table.ValueType = node.Type;
  table.Key = node.Key;
  while (!ChildrenDone(info, node.End)) {
    TStringFileInfoPair pair;
    if (!ReadStringPair(info, node.End, pair)) return false;
    table.Pairs.push_back(std::move(pair));
  }
  info.Position = node.End;
  return true;
}

bool ReadTranslation(TVersionInfo& info, uint32_t blockEnd, TTranslation& translation) {
  TVersionNode node;
  if (!node.Read(info, blockEnd) || node.Key != L"Translation") return false;
  translation.ValueType = node.Type;
  if (SeekValue(info, node)) {
    // The item count comes from the node's end, not from ValueLength. In a node of length 36 that
    // starts at 0, header and key end at 30 and the value starts at 32, which leaves one item of 4
    // bytes. A remainder of 1 to 3 bytes is skipped.
    while (node.End - info.Position >= 4) {
      TTranslationItem item;
      if (!info.ReadWord(item.Language) || !info.ReadWord(item.CodePage)) return false;
      translation.Items.push_back(item);
    }
  }
  info.Position = node.End;
  return true;
}

// The match is exact, including case. A null answer makes ParseData reject the whole resource.
std::unique_ptr<TBlock> MakeBlock(const std::wstring& key) {
  if (key == L"StringFileInfo") return std::make_unique<TStringFileInfoBlock>();
  if (key == L"VarFileInfo") return std::make_unique<TVarFileInfoBlock>();
  return nullptr;
}

// Writes a node header with a placeholder length; answers the node's start.
uint32_t BeginNode(TVersionInfo& info, uint16_t valueLength, uint16_t type,
                   const std::wstring& key) {
  // Padding goes in before the start is taken, so it counts towards the parent's length but not
  // towards this node's or the previous sibling's.
  info.PadTo4();
  const uint32_t start = info.Position;
  info.WriteWord(0xDEAD);
  info.WriteWord(valueLength);
  info.WriteWord(type);
  info.WriteWideString(key);
  return start;
}

void EndNode(TVersionInfo& info, uint32_t start) {
  // The length runs from the node's first byte to the cursor, so it covers header, key, value and
  // children. Inner nodes must be ended before outer ones.
  info.PatchWord(start, static_cast<uint16_t>(info.Position - start));
}

BOOL CALLBACK CollectVersionLanguage(HMODULE, LPCWSTR type, LPCWSTR, WORD language,
                                     LONG_PTR param) {
  // The type may be a string pointer instead of a number, so that is ruled out before the
  // comparison.
  if (IS_INTRESOURCE(type) && type == RT_VERSION)
    reinterpret_cast<TWordDynArray*>(param)->push_back(language);
  return TRUE;
}

// Mapped as data only: no code of the module runs. The caller releases the handle with
// FreeLibrary.
HMODULE LoadAsDataFile(const std::wstring& fileName) {
  return LoadLibraryExW(fileName.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

// The languages of the module's RT_VERSION resource 1.
TWordDynArray VersionLanguagesOf(HMODULE module) {
  TWordDynArray languages;
  // When the module has no such resource the callback is not run and the list stays empty.
  EnumResourceLanguagesW(module, RT_VERSION, MAKEINTRESOURCEW(1), CollectVersionLanguage,
                         reinterpret_cast<LONG_PTR>(&languages));
  return languages;
}

}  // namespace

// ---------------------------------------------------------------- nodes

bool TVersionNode::Read(TVersionInfo& info, uint32_t limit) {
  Start = info.Position;
  uint16_t length = 0;
  if (!info.ReadWord(length) || !info.ReadWord(ValueLength) || !info.ReadWord(Type))
    return false;
  End = Start + length;
  // A length below 6 would not even cover the three header words just read.
  if (length < 6 || End > limit) return false;
  // ReadWideString is bounded only by Data, so a key that runs past its own node is caught by the
  // comparison afterwards.
  return info.ReadWideString(Key) && info.Position <= End;
}

bool TStringFileInfoBlock::Read(TVersionInfo& info, uint32_t endOffset) {
  while (!ChildrenDone(info, endOffset)) {
    TStringFileInfoTable table;
    if (!ReadStringTable(info, endOffset, table)) return false;
    Tables.push_back(std::move(table));
  }
  return true;
}

// Writes the tables only, not the block's own header; Read likewise starts behind that header.
void TStringFileInfoBlock::Write(TVersionInfo& info) {
  for (const TStringFileInfoTable& table : Tables) {
    const uint32_t tableStart = BeginNode(info, 0, table.ValueType, table.Key);
    for (const TStringFileInfoPair& pair : table.Pairs) {
      // The value length is given in characters, as ReadStringPair expects, while WriteBytes below
      // takes bytes.
      const uint32_t pairStart = BeginNode(
          info, static_cast<uint16_t>(pair.Value.size()), pair.ValueType, pair.Key);
      info.PadTo4();
      info.WriteBytes(pair.Value.data(), static_cast<uint32_t>(pair.Value.size() * 2));
      EndNode(info, pairStart);
    }
    EndNode(info, tableStart);
  }
}

bool TVarFileInfoBlock::Read(TVersionInfo& info, uint32_t endOffset) {
  while (!ChildrenDone(info, endOffset)) {
    TTranslation translation;
    if (!ReadTranslation(info, endOffset, translation)) return false;
    Translations.push_back(std::move(translation));
  }
  return true;
}

void TVarFileInfoBlock::Write(TVersionInfo& info) {
  for (const TTranslation& translation : Translations) {
    // Here the value length is in bytes, unlike that of a string pair: two items give 8.
    const uint32_t start = BeginNode(
        info, static_cast<uint16_t>(translation.Items.size() * 4), translation.ValueType,
        L"Translation");
    info.PadTo4();
    for (const TTranslationItem& item : translation.Items) {
      info.WriteWord(item.Language);
      info.WriteWord(item.CodePage);
    }
    EndNode(info, start);
  }
}

// ---------------------------------------------------------------- TVersionInfo

TVersionInfo::TVersionInfo(const std::wstring& fileName, uint16_t language)
    : FileName(fileName), Language(language) {}

TVersionInfo::~TVersionInfo() {
  while (!Blocks.empty()) Blocks.pop_back();
}

bool TVersionInfo::CopyResource() {
  HMODULE module = Module;
  if (!FileName.empty()) {
    // A handle loaded here is freed before returning; with an empty FileName the Module set by the
    // caller is used and left loaded.
    module = LoadAsDataFile(FileName);
    if (!module) return false;
  }
  bool copied = false;
  if (HRSRC info = FindResourceExW(module, RT_VERSION, MAKEINTRESOURCEW(1), Language)) {
    const DWORD size = SizeofResource(module, info);
    HGLOBAL handle = LoadResource(module, info);
    const void* bytes = handle ? LockResource(handle) : nullptr;
    if (bytes && size > 0) {
      // The bytes are copied because the locked pointer is no longer valid once the module is
      // freed.
      Data.assign(static_cast<const char*>(bytes), size);
      copied = true;
    }
  }
  if (!FileName.empty()) FreeLibrary(module);
  return copied;
}

bool TVersionInfo::Load() { return CopyResource() && ParseData(); }

bool TVersionInfo::ParseData() {
  Position = 0;
  TVersionNode root;
  if (!root.Read(*this, static_cast<uint32_t>(Data.size()))) return false;
  RootType = root.Type;
  if (root.ValueLength != FixedInfoSize || root.Key != L"VS_VERSION_INFO") return false;
  // ReadBytes checks against the end of Data only, so the cursor is compared with the root's end
  // as well.
  if (!SeekValue(*this, root) || !ReadBytes(FixedInfo.data(), FixedInfoSize) ||
      Position > root.End)
    return false;
  while (!ChildrenDone(*this, root.End)) {
    TVersionNode child;
    if (!child.Read(*this, root.End)) return false;
    std::unique_ptr<TBlock> block = MakeBlock(child.Key);
    if (!block) return false;
    block->BlockKind = child.Type;
    // The block is stored before it is read, so after a failed parse Blocks may hold a partly
    // filled one. Callers must go by the result.
    Blocks.push_back(std::move(block));
    if (!Blocks.back()->Read(*this, child.End)) return false;
    Position = child.End;
  }
  // The tree holds its own copies, so the raw bytes can go. After a failure they stay.
  Data.clear();
  Data.shrink_to_fit();
  return true;
}

// The first match in block and table order wins, whatever the table's language, and key case is
// ignored. An empty result means either a missing key or an empty value. A terminating null
// counted in the value is still there.
std::wstring TVersionInfo::GetValue(const std::wstring& key) const {
  for (const std::unique_ptr<TBlock>& block : Blocks) {
    const auto* strings = dynamic_cast<const TStringFileInfoBlock*>(block.get());
    if (!strings) continue;
    for (const TStringFileInfoTable& table : strings->Tables)
      for (const TStringFileInfoPair& pair : table.Pairs)
        if (CompareTextIgnoreCase(pair.Key, key) == 0) return pair.Value;
  }
  return std::wstring();
}

bool TVersionInfo::ReadBytes(void* buffer, uint32_t count) {
  // Comparing with the remaining size avoids overflow in a sum, and the first test keeps the
  // subtraction from wrapping. With 10 bytes and the cursor at 8, a request for 4 fails and the
  // cursor stays at 8.
  if (Position > Data.size() || count > Data.size() - Position) return false;
  if (count > 0) std::memcpy(buffer, Data.data() + Position, count);
  Position += count;
  return true;
}

bool TVersionInfo::ReadWord(uint16_t& value) {
  uint8_t bytes[2];
  if (!ReadBytes(bytes, 2)) return false;
  // Low byte first: 0x34, 0x12 gives 0x1234.
  value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

bool TVersionInfo::ReadWideString(std::wstring& value) {
  const uint32_t start = Position;
  std::wstring text;
  for (uint16_t c = 0;;) {
    if (!ReadWord(c)) {
      // Without a terminating null the cursor goes back and value is left untouched.
      Position = start;
      return false;
    }
    if (c == 0) break;
    text.push_back(static_cast<wchar_t>(c));
  }
  value = std::move(text);
  return true;
}

bool TVersionInfo::Align4() {
  const uint32_t next = AlignedUp(Position);
  if (next > Data.size()) return false;
  Position = next;
  return true;
}

void TVersionInfo::WriteBytes(const void* buffer, uint32_t count) {
  // Data grows only when the write passes its end; otherwise existing bytes are overwritten.
  if (Data.size() < size_t{Position} + count) Data.resize(size_t{Position} + count);
  if (count > 0) std::memcpy(Data.data() + Position, buffer, count);
  Position += count;
}

void TVersionInfo::WriteWord(uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  WriteBytes(bytes, 2);
}

// Neither moves the cursor nor grows Data, so EndNode can fill in a length while writing goes on
// at the end. A range outside Data is ignored.
void TVersionInfo::PatchBytes(uint32_t offset, const void* buffer, uint32_t count) {
  if (offset > Data.size() || count > Data.size() - offset) return;
  if (count > 0) std::memcpy(Data.data() + offset, buffer, count);
}

void TVersionInfo::PatchWord(uint32_t offset, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  PatchBytes(offset, bytes, 2);
}

void TVersionInfo::PadTo4() {
  static const uint8_t zeros[4] = {};
  // At 30 this writes two zero bytes, at 32 none.
  WriteBytes(zeros, AlignedUp(Position) - Position);
}

void TVersionInfo::WriteWideString(const std::wstring& value) {
  for (wchar_t c : value) WriteWord(static_cast<uint16_t>(c));
  WriteWord(0);
}

// ---------------------------------------------------------------- free routines

TWordDynArray GetVersionLanguages(const std::wstring& fileName) {
  HMODULE module = LoadAsDataFile(fileName);
  if (!module) return TWordDynArray();
  TWordDynArray languages = VersionLanguagesOf(module);
  FreeLibrary(module);
  return languages;
}

// Removes one null at most, so a value stored with its terminator compares and prints as plain
// text.
std::wstring CutTrailingNul(const std::wstring& s) {
  if (!s.empty() && s.back() == L'\0') return s.substr(0, s.size() - 1);
  return s;
}

bool GetModuleVersionStrings(const std::wstring& fileName, std::wstring& fileVersion,
                             std::wstring& companyName, std::wstring& productName,
                             std::wstring& fileDescription) {
  // Cleared first, so a file that cannot be loaded or parsed leaves all four empty.
  fileVersion.clear();
  companyName.clear();
  productName.clear();
  fileDescription.clear();
  // One load of the file serves both the language look-up and the resource.
  HMODULE module = LoadAsDataFile(fileName);
  if (!module) return false;
  const TWordDynArray languages = VersionLanguagesOf(module);
  // The empty file name makes CopyResource use the handle set below instead of loading the file
  // again. The first language found is taken.
  TVersionInfo info(std::wstring(), languages.empty() ? 0 : languages.front());
  info.Module = module;
  const bool loaded = !languages.empty() && info.Load();
  // Load has copied the resource by now, so GetValue no longer needs the module.
  FreeLibrary(module);
  if (!loaded) return false;
  fileVersion = CutTrailingNul(info.GetValue(L"FileVersion"));
  companyName = CutTrailingNul(info.GetValue(L"CompanyName"));
  productName = CutTrailingNul(info.GetValue(L"ProductName"));
  fileDescription = CutTrailingNul(info.GetValue(L"FileDescription"));
  // Only the file version decides the result; the other three may be empty on success.
  return !fileVersion.empty();
}
