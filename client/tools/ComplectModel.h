// ComplectModel: the equipment sets of the game tools and their data file.
//   TBaseItem     one set: a name and parallel lists (line i of every list
//                 describes item i): Ids, Imgs, Artikuls, Cnts, Key;
//   TSlotItem     a pocket set, adds Nums, Types and SortedImgs (Imgs in
//                 pocket order for the menus, RebuildSortedImgs);
//   TDressItem    a clothing set;
//   TComplectSets the pocket sets and the clothing sets (owned, in the
//                 order of the window's lists and menus) and "Clothes.dat"
//                 version 7: LoadSets appends what the file holds, SaveSets
//                 writes both lists;
// The file is written through TToolDataFile (ToolDataFile.h): whole or not
// at all, a file that did not load completely kept as <name>.bak.
// A damaged file never yields a partly read set: a set count larger than
// the bytes left could hold ends reading, and a set is kept only when all
// its strings were read.
//
// Threads: user-interface thread (the plug-in's); the objects hold no
// thread state of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/tools/ToolDataFile.h"
#include "common/BaseObject.h"
#include "common/Streams.h"

using TItemLines = std::vector<std::wstring>;

// Every line followed by CR LF; "" for no lines.
std::wstring LinesToText(const TItemLines& lines);
// Splits at CR LF, CR or LF; "" gives no lines; a last line without a break
// counts.
TItemLines TextToLines(const std::wstring& text);
// The natural order of the shell (digit runs compare as numbers), as
// StrCmpLogicalW answers it: <0, 0, >0.
int CompareLogical(const std::wstring& a, const std::wstring& b);
// The decimal text of the smallest whole number >= count + 1 that is not in
// names.
std::wstring NextFreeSetName(const std::vector<std::wstring>& names);

class TBaseItem : public TObject {
 public:
  ~TBaseItem() override = default;
  std::wstring Name;
  TItemLines Ids, Imgs, Artikuls, Cnts, Key;
  // Removes line i of every list that has it (the lists stay parallel).
  virtual void RemoveAt(size_t i);
  // Appends one line to every list of the set.
  virtual void AddEmptyLine();
};

class TSlotItem : public TBaseItem {
 public:
  TItemLines Nums, Types, SortedImgs;
  void RemoveAt(size_t i) override;
  void AddEmptyLine() override;
  // For i below the smaller count of Nums and Types: Types[i] + "_" +
  // Nums[i], sorted in natural order; SortedImgs gets Imgs[i] in that order
  // (an i that Imgs does not reach is skipped).
  void RebuildSortedImgs();
};

class TDressItem : public TBaseItem {};

// Bits of TComplectSets::LoadSets.
constexpr int32_t ckClothing = 1;
constexpr int32_t ckPockets = 2;

class TComplectSets {
 public:
  static constexpr int32_t FileVersion = 7;
  std::vector<std::unique_ptr<TSlotItem>> Slots;
  std::vector<std::unique_ptr<TDressItem>> Dresses;

  // Appends the sets of the kinds found in the file. True when the file was
  // read to its end as a version-7 file; false for a missing file (nothing
  // marked) and for one that exists but did not load completely (marked, so
  // the next save keeps it as ".bak"). Exceptions are logged, not raised.
  bool LoadSets(int32_t kinds, const std::wstring& path);
  // Writes both lists; false when the file could not be replaced.
  bool SaveSets(const std::wstring& path);
  // The file's bytes of both lists.
  void WriteTo(TMemoryStream& stream) const;
  // The name for a new set of the kind.
  std::wstring NextSlotName() const;
  std::wstring NextDressName() const;

  TToolDataFile& DataFile() { return FFile; }

 private:
  bool ReadFrom(TStream& stream, int32_t kinds);
  TToolDataFile FFile;
};

// Reads one set count: a signed 32-bit integer between 0 and the number of
// records of at least minRecordBytes the stream still holds; -1 otherwise.
int32_t ReadSetCount(TStream& stream, int32_t minRecordBytes);
