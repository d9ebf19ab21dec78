// EatingModel: the eating sets of the game tools and "AutoComplect.dat".
//   TEatingSets  the sets as parallel lists, one element per set, in the
//                order of the window's set list and of the menu: Names, the
//                two flags RemoveItems (empty every pocket first) and
//                RemoveDress (take all clothing off first), "1" or "0", and
//                six lists of per-set line lists, parallel by entry: Imgs,
//                Ids, Artikuls, ActionCnts, Cnts (number of uses) and Hints.
//                A set may hold one placeholder entry whose six lines are
//                all empty: a set that only empties pockets or takes
//                clothing off.
// The file (version 8): the set count, then per set nine data-file strings:
// the six list texts, the name and the two flags. Reading and writing
// follow the rules of TToolDataFile (ComplectModel.h): a temporary file
// swapped in, a ".bak" of a file that did not load completely, set counts
// bounded by the bytes left, and only whole sets kept.
//
// Threads: user-interface thread (the eating window's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/tools/ComplectModel.h"

class TEatingSets {
 public:
  static constexpr int32_t FileVersion = 8;
  std::vector<std::wstring> Names, RemoveItems, RemoveDress;
  std::vector<TItemLines> Imgs, Ids, Artikuls, ActionCnts, Cnts, Hints;

  int32_t Count() const { return static_cast<int32_t>(Names.size()); }
  // Appends a set with its flags and no entry.
  void AddSet(const std::wstring& name, const std::wstring& removeItems, const std::wstring& removeDress);
  // Removes set i from every list.
  void DeleteSet(int32_t i);
  // Moves set from to position to (both valid).
  void MoveSet(int32_t from, int32_t to);
  // Appends one entry to set i.
  void AddEntry(int32_t i, const std::wstring& img, const std::wstring& id, const std::wstring& artikul,
                const std::wstring& actionCnt, const std::wstring& cnt, const std::wstring& hint);
  // Removes entry e of set i from its six lists.
  void RemoveEntry(int32_t i, size_t e);
  // Set i holds no entry and neither flag is "1".
  bool IsEmptySet(int32_t i) const;
  // Set i is a placeholder set: its first artikul is empty (or it has none).
  bool IsPlaceholder(int32_t i) const;
  std::wstring NextName() const { return NextFreeSetName(Names); }

  // Appends the file's sets; true when it was read whole as version 8
  // (false for a missing file, and for a damaged one, which is marked so
  // the next save keeps it as ".bak"). Exceptions are logged.
  bool Load(const std::wstring& path);
  bool Save(const std::wstring& path);
  void WriteTo(TMemoryStream& stream) const;
  TToolDataFile& DataFile() { return FFile; }

 private:
  bool ReadFrom(TStream& stream);
  TToolDataFile FFile;
};

// An item the character can use now (an element of the usable-item list).
class TBaseCurrentSet : public TObject {
 public:
  std::wstring Id, Artikul_id;
  bool Staticid = false;  // a stack: stays usable after one use
  std::wstring Filter;    // "DRESS", "OTHER" or "EFFECT"
};

class TCurrentSet : public TBaseCurrentSet {
 public:
  std::wstring Path, Count_items, Action_Cnt, ItemTitle;
};
