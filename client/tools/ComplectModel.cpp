/*
 * Reads and writes the two lists of sets as one binary stream, and holds the line and naming
 * helpers they share. A file starts with the version, then come the pocket records and the
 * clothing records, each group behind its own count. Loading walks every record in that order and
 * keeps the kinds asked for. Saving builds the whole stream in memory and hands it to FFile, which
 * also learns from loading whether a file was read incompletely. ReadFrom and WriteTo must
 * therefore name the same strings in the same order.
 */
#include "client/tools/ComplectModel.h"

#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "client/shell/PluginInstance.h"
#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/PathUtil.h"
#include "common/TextUtil.h"

namespace {

const wchar_t LogTag[] = L"TComplectInstance";

// An index past the end is ignored, because the lists of a set may differ in length: a loaded
// pocket set has no Ids or Key lines.
void RemoveLine(TItemLines& lines, size_t i) {
  if (i < lines.size()) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
}

int32_t ReadInt32(TStream& stream) {
  int32_t value = 0;
  stream.ReadBuffer(&value, sizeof value);
  return value;
}

void WriteInt32(TStream& stream, int32_t value) { stream.WriteBuffer(&value, sizeof value); }

template <typename T>
std::vector<std::wstring> NamesOf(const std::vector<std::unique_ptr<T>>& sets) {
  std::vector<std::wstring> names;
  for (const auto& set : sets) names.push_back(set->Name);
  return names;
}

}  // namespace

std::wstring LinesToText(const TItemLines& lines) {
  std::wstring text;
  for (const std::wstring& line : lines) text += line + L"\r\n";
  return text;
}

// The inverse of LinesToText for lines that hold no break themselves, empty lines included.
// "a\r\n\r\nb" gives "a", "" and "b": the break at 1 moves start to 3, the break at 3 yields the
// empty line and moves start to 5, and the rest has no break.
TItemLines TextToLines(const std::wstring& text) {
  TItemLines lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // CR LF is skipped as one break; stepping over the CR alone would add an empty line after each
    // line.
    start = end + ((text[end] == L'\r' && end + 1 < text.size() && text[end + 1] == L'\n') ? 2 : 1);
  }
  return lines;
}

int CompareLogical(const std::wstring& a, const std::wstring& b) {
  return StrCmpLogicalW(a.c_str(), b.c_str());
}

std::wstring NextFreeSetName(const std::vector<std::wstring>& names) {
  // Starting at count + 1 skips gaps lower down: for "1" and "3" the first try is 3, which is
  // taken, so the answer is "4". The loop ends because names is finite.
  for (size_t n = names.size() + 1;; ++n) {
    const std::wstring name = std::to_wstring(n);
    if (std::find(names.begin(), names.end(), name) == names.end()) return name;
  }
}

// ---------------------------------------------------------------- sets

void TBaseItem::RemoveAt(size_t i) {
  for (TItemLines* list : {&Ids, &Imgs, &Artikuls, &Cnts, &Key}) RemoveLine(*list, i);
}

void TBaseItem::AddEmptyLine() {
  for (TItemLines* list : {&Ids, &Imgs, &Artikuls, &Cnts, &Key}) list->emplace_back();
}

void TSlotItem::RemoveAt(size_t i) {
  TBaseItem::RemoveAt(i);
  // SortedImgs is left alone, as its positions follow the sorted order and not i.
  // RebuildSortedImgs brings it up to date.
  RemoveLine(Nums, i);
  RemoveLine(Types, i);
}

void TSlotItem::AddEmptyLine() {
  TBaseItem::AddEmptyLine();
  Nums.emplace_back();
  Types.emplace_back();
}

void TSlotItem::RebuildSortedImgs() {
  std::vector<std::pair<std::wstring, size_t>> order;
  const size_t count = std::min(Nums.size(), Types.size());
  // The index travels with the key so the picture can be found after sorting. Types b, a, a with
  // Nums 1, 10, 2 give b_1, a_10, a_2, which sort to a_2, a_10, b_1 and so to Imgs 2, 1, 0.
  for (size_t i = 0; i < count; ++i) order.emplace_back(Types[i] + L"_" + Nums[i], i);
  // Stable, so items with equal keys keep their order in the set.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return CompareLogical(a.first, b.first) < 0; });
  SortedImgs.clear();
  for (const auto& entry : order)
    if (entry.second < Imgs.size()) SortedImgs.push_back(Imgs[entry.second]);
}

// ---------------------------------------------------------------- TComplectSets

int32_t ReadSetCount(TStream& stream, int32_t minRecordBytes) {
  const int32_t count = ReadInt32(stream);
  const int64_t left = stream.GetStreamSize() - stream.GetPosition();
  // The product is taken in 64 bits so a huge count cannot wrap round and pass. With 6 bytes per
  // record and 599 left, 100 is refused and 99 accepted.
  if (count < 0 || static_cast<int64_t>(count) * minRecordBytes > left) return -1;
  return count;
}

bool TComplectSets::ReadFrom(TStream& stream, int32_t kinds) {
  if (ReadInt32(stream) != FileVersion) return false;
  // Six strings make up a pocket record, counted here as at least one byte each.
  const int32_t slots = ReadSetCount(stream, 6);
  if (slots < 0) return false;
  for (int32_t i = 0; i < slots; ++i) {
    auto set = std::make_unique<TSlotItem>();
    set->Imgs = TextToLines(ReadStreamString(stream));
    set->Cnts = TextToLines(ReadStreamString(stream));
    set->Nums = TextToLines(ReadStreamString(stream));
    set->Types = TextToLines(ReadStreamString(stream));
    set->Artikuls = TextToLines(ReadStreamString(stream));
    set->Name = ReadStreamString(stream);
    // The strings are read even for a kind not asked for, since the clothing records can only be
    // reached by passing over these. SortedImgs is not stored and is rebuilt here.
    if (kinds & ckPockets) {
      set->RebuildSortedImgs();
      Slots.push_back(std::move(set));
    }
  }
  const int32_t dresses = ReadSetCount(stream, 4);
  if (dresses < 0) return false;
  for (int32_t i = 0; i < dresses; ++i) {
    auto set = std::make_unique<TDressItem>();
    set->Artikuls = TextToLines(ReadStreamString(stream));
    set->Imgs = TextToLines(ReadStreamString(stream));
    set->Key = TextToLines(ReadStreamString(stream));
    set->Name = ReadStreamString(stream);
    if (kinds & ckClothing) Dresses.push_back(std::move(set));
  }
  return true;
}

bool TComplectSets::LoadSets(int32_t kinds, const std::wstring& path) {
  auto file = OpenFileStream(path, fomRead | fomShareReadWrite);
  if (!file) {
    if (FileExistsTimed(path)) FFile.MarkIncomplete(path);
    return false;
  }
  // Stays false when ReadFrom throws, so an exception and a refused count both end in
  // MarkIncomplete. Sets read before that point remain in the lists.
  bool complete = false;
  try {
    complete = ReadFrom(*file, kinds);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, LogTag);
  }
  if (!complete) FFile.MarkIncomplete(path);
  return complete;
}

void TComplectSets::WriteTo(TMemoryStream& stream) const {
  WriteInt32(stream, FileVersion);
  // Both lists are written as they stand: an object loaded with one kind only writes a count of 0
  // for the other.
  WriteInt32(stream, static_cast<int32_t>(Slots.size()));
  for (const auto& set : Slots) {
    WriteStreamString(stream, LinesToText(set->Imgs));
    WriteStreamString(stream, LinesToText(set->Cnts));
    WriteStreamString(stream, LinesToText(set->Nums));
    WriteStreamString(stream, LinesToText(set->Types));
    WriteStreamString(stream, LinesToText(set->Artikuls));
    WriteStreamString(stream, set->Name);
  }
  WriteInt32(stream, static_cast<int32_t>(Dresses.size()));
  for (const auto& set : Dresses) {
    WriteStreamString(stream, LinesToText(set->Artikuls));
    WriteStreamString(stream, LinesToText(set->Imgs));
    WriteStreamString(stream, LinesToText(set->Key));
    WriteStreamString(stream, set->Name);
  }
}

bool TComplectSets::SaveSets(const std::wstring& path) {
  TMemoryStream content;
  WriteTo(content);
  return FFile.Replace(path, content, LogTag);
}

std::wstring TComplectSets::NextSlotName() const { return NextFreeSetName(NamesOf(Slots)); }
std::wstring TComplectSets::NextDressName() const { return NextFreeSetName(NamesOf(Dresses)); }
