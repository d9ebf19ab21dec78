/*
 * Turns the window's edits into changes of Sets while keeping Selected and NewRow in step with
 * them. Row numbers equal set indices, and the pending row has the number Sets.Count(). Adding an
 * item or toggling a flag first asks TargetSet for a set, which creates one when no saved set is
 * selected. The other edits check their index and do nothing when it is out of range.
 */
#include "client/tools/EatingSetList.h"

#include <algorithm>
#include <exception>
#include <string>

int32_t TEatingSetList::NewSet() {
  Sets.AddSet(Sets.NextName(), L"0", L"0");
  // The pending row turns into the set just added: with 3 saved sets it was row 3, and the new set
  // has index 3 as well.
  NewRow = false;
  Selected = Sets.Count() - 1;
  return Selected;
}

int32_t TEatingSetList::TargetSet(bool& created) {
  created = SelectedSet() < 0;
  return created ? NewSet() : Selected;
}

void TEatingSetList::AddElement(const TCurrentSet& item) {
  bool created = false;
  const int32_t set = TargetSet(created);
  auto& artikuls = Sets.Artikuls[set];
  const auto same = std::find(artikuls.begin(), artikuls.end(), item.Artikul_id);
  // Only an item with action count "1" is counted up; another one with a known artikul gets a
  // further entry.
  if (!created && same != artikuls.end() && item.Action_Cnt == L"1") {
    std::wstring& uses = Sets.Cnts[set][same - artikuls.begin()];
    int32_t n = 0;
    try {
      n = std::stoi(uses);
    } catch (const std::exception&) {
      // A text that does not start with a number counts as 0, so this use makes it "1".
      n = 0;
    }
    uses = std::to_wstring(n + 1);
    return;
  }
  if (Sets.IsPlaceholder(set))
    for (size_t e = Sets.Artikuls[set].size(); e > 0; --e) Sets.RemoveEntry(set, e - 1);
  // The action count also serves as the first number of uses, so a countable item starts at "1".
  Sets.AddEntry(set, item.Path, item.Id, item.Artikul_id, item.Action_Cnt, item.Action_Cnt, item.ItemTitle);
}

void TEatingSetList::ToggleFlag(bool dress) {
  bool created = false;
  const int32_t set = TargetSet(created);
  if (created) Sets.AddEntry(set, L"", L"", L"", L"", L"", L"");
  std::wstring& flag = dress ? Sets.RemoveDress[set] : Sets.RemoveItems[set];
  // Anything other than "1" counts as off and becomes "1".
  flag = flag == L"1" ? L"0" : L"1";
}

void TEatingSetList::AddNewSet() {
  if (NewRow) return;
  if (Sets.Count() > 0 && Sets.IsEmptySet(Sets.Count() - 1)) return;
  NewRow = true;
  Selected = Sets.Count();
}

void TEatingSetList::DeleteSelected() {
  if (IsNewRow(Selected))
    NewRow = false;
  else if (SelectedSet() >= 0)
    Sets.DeleteSet(Selected);
  else
    return;
  // RowCount is taken after the deletion. Of three rows, deleting row 2 selects 1, and deleting
  // row 0 selects the new row 0.
  Selected = RowCount() == 0 ? -1 : std::max(Selected - 1, 0);
}

void TEatingSetList::MoveSelected(int32_t target) {
  const int32_t from = SelectedSet();
  if (from < 0 || target < 0 || target >= Sets.Count() || target == from) return;
  Sets.MoveSet(from, target);
  Selected = target;
}

void TEatingSetList::Rename(const std::wstring& name) {
  if (SelectedSet() >= 0) Sets.Names[Selected] = name;
}

void TEatingSetList::SetUses(int32_t set, size_t entry, int32_t uses) {
  if (set < 0 || set >= Sets.Count() || entry >= Sets.Cnts[set].size()) return;
  Sets.Cnts[set][entry] = std::to_wstring(std::clamp(uses, 1, 1000));
}

void TEatingSetList::DeleteEntry(int32_t set, size_t entry) {
  if (set < 0 || set >= Sets.Count() || entry >= Sets.Artikuls[set].size()) return;
  const bool flagged = Sets.RemoveItems[set] == L"1" || Sets.RemoveDress[set] == L"1";
  // Removing the last entry would delete the set and its flag with it, so its lines are emptied
  // instead.
  if (Sets.Artikuls[set].size() == 1 && flagged) {
    for (auto* list : {&Sets.Imgs, &Sets.Ids, &Sets.Artikuls, &Sets.ActionCnts, &Sets.Cnts, &Sets.Hints})
      (*list)[set][0].clear();
    return;
  }
  Sets.RemoveEntry(set, entry);
  if (Sets.Artikuls[set].empty()) {
    // DeleteSelected acts on Selected, which may be another row at this point.
    Selected = set;
    DeleteSelected();
  }
}

void TEatingSetList::DropEmpty() {
  // Must run before NewRow is cleared, since IsNewRow depends on it.
  if (NewRow && IsNewRow(Selected)) Selected = -1;
  NewRow = false;
  // Going backwards keeps the indices still to be checked valid. When set 1 goes while row 3 is
  // selected, Selected becomes 2 and still means the same set.
  for (int32_t i = Sets.Count() - 1; i >= 0; --i)
    if (Sets.IsEmptySet(i)) {
      Sets.DeleteSet(i);
      if (Selected == i) Selected = -1;
      else if (Selected > i) --Selected;
    }
}

int32_t FlagIconCount(const TEatingSets& sets, int32_t set) {
  return (sets.RemoveItems[set] == L"1" ? 1 : 0) + (sets.RemoveDress[set] == L"1" ? 1 : 0);
}

int32_t EntryAtPicture(const TEatingSets& sets, int32_t set, int32_t place) {
  if (set < 0 || set >= sets.Count() || sets.IsPlaceholder(set)) return -1;
  const int32_t e = place - FlagIconCount(sets, set);
  const TItemLines& imgs = sets.Imgs[set];
  if (e < 0 || e >= static_cast<int32_t>(imgs.size())) return -1;
  // Equal pictures lead to the first entry: with both flags on and pictures a, b, a, place 4 gives
  // e = 2 and the answer 0.
  return static_cast<int32_t>(std::find(imgs.begin(), imgs.end(), imgs[e]) - imgs.begin());
}
