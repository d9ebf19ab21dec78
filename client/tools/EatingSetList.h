// EatingSetList: the rows of the eating window's set list and the edits
// made on them.
//   TEatingSetList  the saved sets (TEatingSets) as rows, in order, and at
//                   most one pending new-set row after them; Selected is
//                   the selected row (-1: none). The edits follow the
//                   window's buttons: adding an item usable now (a new set
//                   on the new-set row, or with no row selected; a further
//                   use of an entry that takes a number of uses; a new
//                   entry otherwise, in place of a placeholder entry),
//                   toggling the two flags (a new set gets a placeholder
//                   entry; no item usable now is needed, so the flag lists
//                   always stay parallel to the sets), adding the new-set
//                   row, deleting and moving sets, renaming, and the
//                   entries' number of uses and deletion (a set's last
//                   entry becomes a placeholder while a flag is set; a set
//                   left without entries is deleted like a set).
//   EntryAtPicture  the entry a picture place of a set row stands for.
//
// Threads: user-interface thread (the eating window's).
#pragma once

#include <cstdint>
#include <string>

#include "client/tools/EatingModel.h"

class TEatingSetList {
 public:
  explicit TEatingSetList(TEatingSets& sets) : Sets(sets) {}

  TEatingSets& Sets;
  bool NewRow = false;    // the new-set row follows the saved sets
  int32_t Selected = -1;  // the selected row, -1: none

  int32_t RowCount() const { return Sets.Count() + (NewRow ? 1 : 0); }
  bool IsNewRow(int32_t row) const { return NewRow && row == Sets.Count(); }
  // The selected row when it is a saved set, else -1.
  int32_t SelectedSet() const { return Selected >= 0 && Selected < Sets.Count() ? Selected : -1; }

  // Add element: the item goes into the selected set (see above); the set
  // it went into becomes selected.
  void AddElement(const TCurrentSet& item);
  // Empty pockets before use (dress false) / take clothing off (true).
  void ToggleFlag(bool dress);
  // Add new set: the new-set row, unless it is there already or the last
  // set is empty (no entry, no flag).
  void AddNewSet();
  // Delete set: the selected set or the new-set row; the row above (the
  // first when the first went) becomes selected, none when no row is left.
  void DeleteSelected();
  // Moves the selected saved set to the saved-set row target.
  void MoveSelected(int32_t target);
  // The selected saved set's name.
  void Rename(const std::wstring& name);
  // The entry's number of uses (1 ... 1000).
  void SetUses(int32_t set, size_t entry, int32_t uses);
  // Deletes the entry (see above).
  void DeleteEntry(int32_t set, size_t entry);
  // Closing the window: the sets without entries and flags and the
  // new-set row go.
  void DropEmpty();

 private:
  // Makes a new saved set with both flags "0" and selects it.
  int32_t NewSet();
  // The set to edit: the selected saved set, or a new one (on the new-set
  // row or with no row selected).
  int32_t TargetSet(bool& created);
};

// Picture place (0-based, from the row's left) of set row set -> the first
// entry with the picture shown there, or -1 (a flag icon or no picture).
int32_t EntryAtPicture(const TEatingSets& sets, int32_t set, int32_t place);
// The number of flag icons a set row shows before its entries' pictures.
int32_t FlagIconCount(const TEatingSets& sets, int32_t set);
