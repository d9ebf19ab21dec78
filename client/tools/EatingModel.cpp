/*
 * Keeps the sets as nine lists in which index i means the same set, and moves them to and from a
 * versioned binary file. Every edit that adds, removes or moves a set therefore touches all nine,
 * and every edit of an entry touches the six inner lists. Load appends through AddSet and then
 * fills the new element, while Save builds the stream in memory before FFile replaces the file.
 * Set indices are not checked here, so callers must pass valid ones.
 */
#include "client/tools/EatingModel.h"

#include <exception>
#include <utility>

#include "client/shell/PluginInstance.h"
#include "common/DebugUtil.h"
#include "common/FileUtil.h"

namespace {

const wchar_t LogTag[] = L"TAutoComplectForm";

template <typename T>
void EraseAt(std::vector<T>& list, int32_t i) {
  list.erase(list.begin() + i);
}

// to is the final position, counted after the removal: moving 0 to 2 in A B C D leaves B C D and
// then B C A D. The last index works too, as it then equals the end.
template <typename T>
void MoveAt(std::vector<T>& list, int32_t from, int32_t to) {
  T item = std::move(list[from]);
  list.erase(list.begin() + from);
  list.insert(list.begin() + to, std::move(item));
}

}  // namespace

void TEatingSets::AddSet(const std::wstring& name, const std::wstring& removeItems,
                         const std::wstring& removeDress) {
  Names.push_back(name);
  RemoveItems.push_back(removeItems);
  RemoveDress.push_back(removeDress);
  // Each inner list gets an empty element, so AddEntry and ReadFrom can index the new set at once.
  for (auto* list : {&Imgs, &Ids, &Artikuls, &ActionCnts, &Cnts, &Hints}) list->emplace_back();
}

void TEatingSets::DeleteSet(int32_t i) {
  EraseAt(Names, i);
  EraseAt(RemoveItems, i);
  EraseAt(RemoveDress, i);
  for (auto* list : {&Imgs, &Ids, &Artikuls, &ActionCnts, &Cnts, &Hints}) EraseAt(*list, i);
}

void TEatingSets::MoveSet(int32_t from, int32_t to) {
  MoveAt(Names, from, to);
  MoveAt(RemoveItems, from, to);
  MoveAt(RemoveDress, from, to);
  for (auto* list : {&Imgs, &Ids, &Artikuls, &ActionCnts, &Cnts, &Hints}) MoveAt(*list, from, to);
}

void TEatingSets::AddEntry(int32_t i, const std::wstring& img, const std::wstring& id,
                           const std::wstring& artikul, const std::wstring& actionCnt,
                           const std::wstring& cnt, const std::wstring& hint) {
  Imgs[i].push_back(img);
  Ids[i].push_back(id);
  Artikuls[i].push_back(artikul);
  ActionCnts[i].push_back(actionCnt);
  Cnts[i].push_back(cnt);
  Hints[i].push_back(hint);
}

void TEatingSets::RemoveEntry(int32_t i, size_t e) {
  // Checked list by list, because the line lists of a loaded set come from separate strings and
  // may differ in length.
  for (auto* list : {&Imgs, &Ids, &Artikuls, &ActionCnts, &Cnts, &Hints})
    if (e < (*list)[i].size()) (*list)[i].erase((*list)[i].begin() + static_cast<std::ptrdiff_t>(e));
}

bool TEatingSets::IsEmptySet(int32_t i) const {
  return Artikuls[i].empty() && Imgs[i].empty() && RemoveItems[i] != L"1" && RemoveDress[i] != L"1";
}

// The empty test must come first, as it guards the access to element 0.
bool TEatingSets::IsPlaceholder(int32_t i) const { return Artikuls[i].empty() || Artikuls[i][0].empty(); }

bool TEatingSets::ReadFrom(TStream& stream) {
  int32_t version = 0;
  stream.ReadBuffer(&version, sizeof version);
  if (version != FileVersion) return false;
  // Nine is the number of strings per set, counted as at least one byte each.
  const int32_t count = ReadSetCount(stream, 9);
  if (count < 0) return false;
  for (int32_t n = 0; n < count; ++n) {
    // All nine strings are read before AddSet, because the name and flags come last in the record.
    // If reading throws midway, no half-filled set is left in the lists.
    std::wstring texts[9];
    for (std::wstring& text : texts) text = ReadStreamString(stream);
    AddSet(texts[6], texts[7], texts[8]);
    const int32_t i = Count() - 1;
    Imgs[i] = TextToLines(texts[0]);
    Ids[i] = TextToLines(texts[1]);
    Artikuls[i] = TextToLines(texts[2]);
    ActionCnts[i] = TextToLines(texts[3]);
    Cnts[i] = TextToLines(texts[4]);
    Hints[i] = TextToLines(texts[5]);
  }
  return true;
}

bool TEatingSets::Load(const std::wstring& path) {
  auto file = OpenFileStream(path, fomRead | fomShareReadWrite);
  if (!file) {
    // A file that exists but cannot be opened is marked like a damaged one; a missing file is not.
    if (FileExistsTimed(path)) FFile.MarkIncomplete(path);
    return false;
  }
  bool complete = false;
  try {
    complete = ReadFrom(*file);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, LogTag);
  }
  if (!complete) FFile.MarkIncomplete(path);
  return complete;
}

void TEatingSets::WriteTo(TMemoryStream& stream) const {
  const int32_t version = FileVersion, count = Count();
  stream.WriteBuffer(&version, sizeof version);
  stream.WriteBuffer(&count, sizeof count);
  for (int32_t i = 0; i < count; ++i) {
    // This order is the one ReadFrom expects in texts 0 to 5, with name and flags as 6 to 8. A
    // placeholder's empty line is written as a bare CR LF, so it comes back as one empty line and
    // not as no entry.
    for (const auto* list : {&Imgs, &Ids, &Artikuls, &ActionCnts, &Cnts, &Hints})
      WriteStreamString(stream, LinesToText((*list)[i]));
    WriteStreamString(stream, Names[i]);
    WriteStreamString(stream, RemoveItems[i]);
    WriteStreamString(stream, RemoveDress[i]);
  }
}

bool TEatingSets::Save(const std::wstring& path) {
  TMemoryStream content;
  WriteTo(content);
  return FFile.Replace(path, content, LogTag);
}
