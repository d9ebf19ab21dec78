// The eating window's set list: what each edit does to the sets, the
// pending new-set row and the selection, and which entry a picture place
// of a row stands for.
#include "client/tools/EatingSetList.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Builds eating sets through TEatingSetList, or straight through TEatingSets, and checks what the
// edits leave behind. The main test is a table: every case gets an empty TEatingSets and a list
// over it, runs its Edit, and then compares the sets, the pending new-set row and the selected row
// with the expected values. The list works on the caller's TEatingSets, so the results are read
// from there and only NewRow and Selected from the list. The two later tests look at the fields of
// an added entry, at renaming and at the mapping from picture places to entries.
TCurrentSet Item(const std::wstring& artikul, const std::wstring& actionCnt, const std::wstring& picture = L"") {
  TCurrentSet item;
  item.Id = L"id" + artikul;
  item.Artikul_id = artikul;
  item.Action_Cnt = actionCnt;
  item.Path = picture.empty() ? artikul + L".png" : picture;
  item.ItemTitle = L"title " + artikul;
  return item;
}

// One line per set: "name flags|artikul:uses ..." with flags as two digits.
std::vector<std::wstring> Describe(const TEatingSets& sets) {
  // The first digit is RemoveItems, the second RemoveDress. A placeholder entry has an empty
  // artikul and an empty count, so it prints as a bare ":"; "1 01|:" is set 1 with only
  // RemoveDress on and nothing but the placeholder.
  std::vector<std::wstring> lines;
  for (int32_t i = 0; i < sets.Count(); ++i) {
    std::wstring line = sets.Names[i] + L" " + sets.RemoveItems[i] + sets.RemoveDress[i] + L"|";
    for (size_t e = 0; e < sets.Artikuls[i].size(); ++e)
      line += (e ? L" " : L"") + sets.Artikuls[i][e] + L":" + sets.Cnts[i][e];
    lines.push_back(line);
  }
  return lines;
}

// Sets, NewRow and Selected are the state expected after Edit has run on an empty list. Rows are
// counted from 0 with the pending row after the last set; -1 means that no row is selected.
struct EditCase {
  const char* Name;
  std::function<void(TEatingSetList&)> Edit;
  std::vector<std::wstring> Sets;
  bool NewRow;
  int32_t Selected;
};

TEST(EatingSetListTest, EditsChangeSetsRowsAndSelection) {
  const EditCase cases[] = {
      {"an item with nothing selected makes set 1 with it",
       [](TEatingSetList& l) { l.AddElement(Item(L"9", L"1")); }, {L"1 00|9:1"}, false, 0},
      {"the same item that takes uses counts up instead of a second entry",
       [](TEatingSetList& l) {
         // The first call makes set 1; the next two find artikul 9 there and raise its count from
         // 1 to 3.
         l.AddElement(Item(L"9", L"1"));
         l.AddElement(Item(L"9", L"1"));
         l.AddElement(Item(L"9", L"1"));
       },
       {L"1 00|9:3"}, false, 0},
      {"an item that takes no uses is added again as its own entry",
       [](TEatingSetList& l) {
         l.AddElement(Item(L"5", L"0"));
         l.AddElement(Item(L"5", L"0"));
       },
       {L"1 00|5:0 5:0"}, false, 0},
      {"the new-set row takes the next item into a new set",
       [](TEatingSetList& l) {
         // The pending row becomes set 2 at row 1, so NewRow is false again and the selection
         // stays on that row.
         l.AddElement(Item(L"5", L"0"));
         l.AddNewSet();
         l.AddElement(Item(L"9", L"1"));
       },
       {L"1 00|5:0", L"2 00|9:1"}, false, 1},
      {"a second new-set row is not added",
       [](TEatingSetList& l) {
         // Without any set the pending row is row 0, which is why Selected is 0 although Sets is
         // empty.
         l.AddNewSet();
         l.AddNewSet();
       },
       {}, true, 0},
      {"a flag on the new-set row makes a placeholder set",
       [](TEatingSetList& l) {
         l.AddNewSet();
         l.ToggleFlag(true);
       },
       {L"1 01|:"}, false, 0},
      {"an item replaces the placeholder entry",
       [](TEatingSetList& l) {
         // The flag alone makes set 1 with a placeholder. The item must take the placeholder's
         // place, or the line would read "1 10|: 9:1".
         l.ToggleFlag(false);
         l.AddElement(Item(L"9", L"1"));
       },
       {L"1 10|9:1"}, false, 0},
      {"a flag toggles back",
       [](TEatingSetList& l) {
         l.AddElement(Item(L"5", L"0"));
         l.ToggleFlag(false);
         l.ToggleFlag(false);
         l.ToggleFlag(true);
       },
       {L"1 01|5:0"}, false, 0},
      {"deleting a set selects the row above",
       [](TEatingSetList& l) {
         l.AddElement(Item(L"5", L"0"));
         l.AddNewSet();
         l.AddElement(Item(L"6", L"0"));
         l.AddNewSet();
         l.AddElement(Item(L"7", L"0"));
         // Row 1 is set 2. After its deletion the names stay 1 and 3: sets are not renumbered.
         l.Selected = 1;
         l.DeleteSelected();
       },
       {L"1 00|5:0", L"3 00|7:0"}, false, 0},
      {"deleting the first set keeps the first row selected",
       [](TEatingSetList& l) {
         l.AddElement(Item(L"5", L"0"));
         l.AddNewSet();
         l.AddElement(Item(L"6", L"0"));
         l.Selected = 0;
         l.DeleteSelected();
       },
       {L"2 00|6:0"}, false, 0},
      {"deleting the new-set row, then the last set, leaves no selection",
       [](TEatingSetList& l) {
         // Set 1 is row 0 and the pending row is row 1. The first delete drops the pending row and
         // moves the selection to row 0, so the second one deletes the set itself.
         l.AddElement(Item(L"5", L"0"));
         l.AddNewSet();
         l.DeleteSelected();
         l.DeleteSelected();
       },
       {}, false, -1},
      {"moves: to the top, down one, out of range does nothing",
       [](TEatingSetList& l) {
         for (const wchar_t* a : {L"5", L"6", L"7"}) {
           l.AddNewSet();
           l.AddElement(Item(a, L"0"));
         }
         // The loop leaves the sets 1, 2, 3 with row 2 selected. Moving to 0 gives 3, 1, 2, then
         // moving to 1 gives 1, 3, 2; the targets 3 and -1 lie outside rows 0 to 2 and change
         // nothing.
         l.MoveSelected(0);
         l.MoveSelected(1);
         l.MoveSelected(3);
         l.MoveSelected(-1);
       },
       {L"1 00|5:0", L"3 00|7:0", L"2 00|6:0"}, false, 1},
      {"the last entry of a flagged set becomes the placeholder",
       [](TEatingSetList& l) {
         l.AddElement(Item(L"5", L"0"));
         l.ToggleFlag(true);
         l.DeleteEntry(0, 0);
       },
       {L"1 01|:"}, false, 0},
      {"the last entry of an unflagged set takes the set with it",
       [](TEatingSetList& l) {
         l.AddElement(Item(L"5", L"0"));
         l.AddNewSet();
         l.AddElement(Item(L"6", L"0"));
         l.AddElement(Item(L"7", L"0"));
         // After entry 0 (artikul 6) is gone, artikul 7 is the new entry 0, so the same call
         // empties set 2. The set goes too and the selection falls back to row 0.
         l.DeleteEntry(1, 0);
         l.DeleteEntry(1, 0);
       },
       {L"1 00|5:0"}, false, 0},
      {"uses are kept within 1 ... 1000",
       [](TEatingSetList& l) {
         l.AddElement(Item(L"9", L"1"));
         l.AddElement(Item(L"8", L"1"));
         l.AddElement(Item(L"7", L"1"));
         l.SetUses(0, 0, 1000);
         l.SetUses(0, 1, 1001);
         l.SetUses(0, 2, 0);
       },
       {L"1 00|9:1000 8:1000 7:1"}, false, 0},
      {"closing drops the new-set row and the sets without entries and flags",
       [](TEatingSetList& l) {
         l.ToggleFlag(true);
         l.ToggleFlag(true);
         // Removing the entry on TEatingSets directly leaves an empty set 1 standing; the list's
         // own DeleteEntry would have taken the unflagged set along.
         l.Sets.RemoveEntry(0, 0);
         l.AddNewSet();  // not after an empty set
         EXPECT_FALSE(l.NewRow);
         // Without a selection the item starts set 2 instead of filling the empty set 1, so
         // DropEmpty has both an empty set and a pending row to drop.
         l.Selected = -1;
         l.AddElement(Item(L"5", L"0"));
         l.AddNewSet();
         l.DropEmpty();
       },
       {L"2 00|5:0"}, false, -1},
  };
  for (const EditCase& c : cases) {
    TEatingSets sets;
    TEatingSetList list(sets);
    c.Edit(list);
    EXPECT_EQ(Describe(sets), c.Sets) << c.Name;
    EXPECT_EQ(list.NewRow, c.NewRow) << c.Name;
    EXPECT_EQ(list.Selected, c.Selected) << c.Name;
    // A set is spread over parallel lists that share one index, so an edit has to add, move or
    // delete in all of them alike.
    for (const auto* lines : {&sets.Imgs, &sets.Ids, &sets.ActionCnts, &sets.Cnts, &sets.Hints})
      EXPECT_EQ(lines->size(), sets.Names.size()) << c.Name;
    EXPECT_EQ(sets.RemoveItems.size(), sets.Names.size()) << c.Name;
  }
}

// An added item keeps its picture, id, artikul, action count and hint; the
// renamed set is the selected one, and the new-set row has no name.
TEST(EatingSetListTest, AddedEntryAndRename) {
  TEatingSets sets;
  TEatingSetList list(sets);
  // The explicit picture differs from the default "12.png", which shows that the path itself is
  // kept.
  list.AddElement(Item(L"12", L"0", L"cloak.gif"));
  EXPECT_EQ(sets.Imgs[0], TItemLines{L"cloak.gif"});
  EXPECT_EQ(sets.Ids[0], TItemLines{L"id12"});
  EXPECT_EQ(sets.ActionCnts[0], TItemLines{L"0"});
  EXPECT_EQ(sets.Hints[0], TItemLines{L"title 12"});
  list.Rename(L"Morning");
  list.AddNewSet();
  // The pending row is selected here and stands for no set, hence SelectedSet() is -1 and the name
  // "Morning" stays.
  list.Rename(L"ignored");
  EXPECT_EQ(sets.Names, (std::vector<std::wstring>{L"Morning"}));
  EXPECT_TRUE(list.IsNewRow(1));
  EXPECT_EQ(list.SelectedSet(), -1);
}

// Picture places: the flag icons come first; a place stands for the first
// entry with the picture shown there; a placeholder set has none.
TEST(EatingSetListTest, PicturePlacesFindTheFirstEntryWithThatPicture) {
  TEatingSets sets;
  sets.AddSet(L"1", L"1", L"0");
  sets.AddEntry(0, L"a.png", L"1", L"10", L"0", L"0", L"");
  sets.AddEntry(0, L"b.png", L"2", L"11", L"1", L"4", L"");
  sets.AddEntry(0, L"a.png", L"3", L"10", L"0", L"0", L"");
  sets.AddSet(L"2", L"1", L"1");
  sets.AddEntry(1, L"", L"", L"", L"", L"", L"");
  // Set 0 has one flag icon, at place 0, so its entries begin at place 1. Place 3 shows a.png of
  // entry 2 but answers 0, the first entry with that picture; place 4 is past the end. Set 1 has
  // two icons and a placeholder, and set 2 does not exist, so those give -1.
  struct Case {
    int32_t Set, Place, Entry;
  } const cases[] = {{0, 0, -1}, {0, 1, 0}, {0, 2, 1}, {0, 3, 0}, {0, 4, -1}, {1, 0, -1}, {1, 2, -1}, {2, 0, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(EntryAtPicture(sets, c.Set, c.Place), c.Entry) << c.Set << " place " << c.Place;
  EXPECT_EQ(FlagIconCount(sets, 1), 2);
}

}  // namespace
