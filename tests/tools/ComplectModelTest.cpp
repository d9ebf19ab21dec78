// The equipment and eating sets and their files: list texts, the pockets'
// natural order, new names, "Clothes.dat" and "AutoComplect.dat" written
// and read back, damaged and older files (kept as ".bak", only whole sets
// read), and a save that fails half-way leaving the old file in place.
#include "client/tools/ComplectModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/shell/PluginInstance.h"
#include "client/tools/EatingModel.h"
#include "common/FileUtil.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace {

// Compares the set models in memory and on disk with hand-written expectations. The first test
// checks the text and ordering helpers through tables of cases, without files. The fixture tests
// build sets, save them below a temporary folder, and then load them into fresh objects or compare
// raw bytes, so a matching mistake in writing and reading cannot hide. Damage is made by editing
// or cutting good bytes, and a full disk by a write budget. Every row names itself when it fails.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(ComplectModel, ListTextsNaturalOrderAndNewNames) {
  // A line end closes a line and does not open another: two CRLF pairs give two empty lines, and
  // "a\r\nb\r\n" gives two lines, not three. A lone CR or LF counts as a line end too.
  struct {
    const wchar_t* Text;
    TItemLines Lines;
  } const texts[] = {
      {L"", {}},
      {L"a\r\nb\r\n", {L"a", L"b"}},
      {L"a\rb\nc", {L"a", L"b", L"c"}},
      {L"\r\n\r\n", {L"", L""}},
  };
  for (const auto& c : texts) EXPECT_EQ(TextToLines(c.Text), c.Lines) << Narrow(c.Text);
  // Every line gets its own CRLF, the last one included, so an empty last line survives the way to
  // text and back.
  EXPECT_EQ(LinesToText({L"a", L""}), L"a\r\n\r\n");

  // Order goes by kind, then by number as a value: as text "10" would come before "2". In the
  // third row only two numbers exist, so the third type and picture "c" drop out. In the last row
  // number 1 sorts first but has no picture, which leaves just "a".
  struct {
    const char* Name;
    TItemLines Types, Nums, Imgs, Sorted;
  } const pockets[] = {
      {"numbers as numbers",
       {L"EFFECT", L"EFFECT", L"EFFECT"},
       {L"10", L"2", L"1"},
       {L"ten", L"two", L"one"},
       {L"one", L"two", L"ten"}},
      {"kinds first",
       {L"VARIANT_EFFECT", L"EFFECT"},
       {L"1", L"3"},
       {L"v1", L"e3"},
       {L"e3", L"v1"}},
      {"shorter of types and numbers", {L"EFFECT", L"EFFECT", L"EFFECT"}, {L"2", L"1"}, {L"a", L"b", L"c"}, {L"b", L"a"}},
      {"pictures that run out", {L"EFFECT", L"EFFECT"}, {L"2", L"1"}, {L"a"}, {L"a"}},
  };
  for (const auto& c : pockets) {
    TSlotItem set;
    set.Types = c.Types;
    set.Nums = c.Nums;
    set.Imgs = c.Imgs;
    set.RebuildSortedImgs();
    EXPECT_EQ(set.SortedImgs, c.Sorted) << c.Name;
  }

  // The expected names fit a search that starts at the number of sets plus one and goes up past
  // taken names. {"1", "3"} starts at 3, finds it taken and gives 4, so the gap at 2 is not
  // filled; {"3", "4", "7"} starts at 4 and gives 5.
  struct {
    std::vector<std::wstring> Names;
    const wchar_t* Next;
  } const names[] = {
      {{}, L"1"}, {{L"2", L"3"}, L"4"}, {{L"1", L"3"}, L"4"}, {{L"x", L"y"}, L"3"}, {{L"3", L"4", L"7"}, L"5"},
  };
  for (const auto& c : names) EXPECT_EQ(NextFreeSetName(c.Names), c.Next);
}

class ComplectFilesTest : public ::testing::Test {
 protected:
  // One pocket set and two clothing sets. The pocket numbers run against the kinds, so a sort by
  // number alone would put p2.png first. The empty article and the Cyrillic name check that
  // neither is lost in the file.
  static TComplectSets TwoKinds() {
    TComplectSets sets;
    auto slot = std::make_unique<TSlotItem>();
    slot->Name = L"Potions";
    slot->Imgs = {L"p1.png", L"p2.png"};
    slot->Cnts = {L"5", L"3"};
    slot->Nums = {L"2", L"1"};
    slot->Types = {L"EFFECT", L"VARIANT_EFFECT"};
    slot->Artikuls = {L"700", L""};
    sets.Slots.push_back(std::move(slot));
    for (const wchar_t* name : {L"Battle", L"\x0411\x043e\x0439"}) {
      auto dress = std::make_unique<TDressItem>();
      dress->Name = name;
      dress->Artikuls = {L"100", L"200"};
      dress->Imgs = {L"helm.png", L"mail.png"};
      dress->Key = {L"k1", L"k2"};
      sets.Dresses.push_back(std::move(dress));
    }
    return sets;
  }
  std::string Bytes(const TComplectSets& sets) {
    TMemoryStream stream;
    sets.WriteTo(stream);
    // The length is passed along because the bytes contain zeros, at which a plain C string would
    // end.
    return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.GetStreamSize()));
  }
  testsupport::TTempFolder Folder;
  testsupport::TCapturingDebug Log;
};

// Written and read back; loading appends; the kinds choose what is kept.
TEST_F(ComplectFilesTest, SetsRoundTripAndLoadingAppends) {
  const std::wstring path = Folder.File(L"sub\\Clothes.datw1");
  TComplectSets written = TwoKinds();
  ASSERT_TRUE(written.SaveSets(path));
  const std::string bytes = testsupport::ReadFileBytes(path);
  EXPECT_EQ(bytes, Bytes(written));
  // Little-endian 32-bit numbers: version 7, then one pocket set. The explicit length 8 keeps the
  // embedded zeros in the expected string.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x07\0\0\0\x01\0\0\0", 8));

  TComplectSets read;
  EXPECT_TRUE(read.LoadSets(ckClothing | ckPockets, path));
  // The second load asks for pockets alone, so the pocket sets grow from one to two while the
  // clothing sets stay at two.
  EXPECT_TRUE(read.LoadSets(ckPockets, path));
  ASSERT_EQ(read.Slots.size(), 2u);
  ASSERT_EQ(read.Dresses.size(), 2u);
  EXPECT_EQ(read.Slots[1]->Artikuls, (TItemLines{L"700", L""}));
  // TwoKinds never fills SortedImgs, so this order was worked out while loading: EFFECT with
  // number 2 stands before VARIANT_EFFECT with number 1.
  EXPECT_EQ(read.Slots[0]->SortedImgs, (TItemLines{L"p1.png", L"p2.png"}));
  EXPECT_EQ(read.Dresses[1]->Name, L"\x0411\x043e\x0439");
  EXPECT_TRUE(read.Dresses[0]->Ids.empty());
  EXPECT_EQ(read.NextDressName(), L"3");
  EXPECT_FALSE(read.LoadSets(ckClothing, Folder.File(L"missing.dat")));
  // A finished save leaves no temporary file beside the target.
  EXPECT_FALSE(FileExistsTimed(Folder.File(L"sub\\Clothes.datw1~tmp")));
}

// Damaged files: an older version, a file cut inside a set, a count larger
// than the file. Only whole sets are read, and the first save keeps the
// file as ".bak" before it writes a version-7 file.
TEST_F(ComplectFilesTest, DamagedFilesKeepWholeSetsAndABackup) {
  const std::string good = Bytes(TwoKinds());
  std::string version6 = good;
  version6[0] = 6;
  std::string hugeCount = good;
  // Bytes 4 to 7 hold the pocket count, low byte first. They become 7F 00 00 10, that is
  // 0x1000007F or 268435583 sets, far more than the file can hold.
  hugeCount[4] = '\x7f';
  hugeCount[7] = '\x10';
  struct Case {
    const char* Name;
    std::string Bytes;
    size_t Slots, Dresses;
  } const cases[] = {
      {"version 6", version6, 0, 0},
      {"cut in the second clothing set", good.substr(0, good.size() - 3), 1, 1},
      {"cut in the pocket set", good.substr(0, 20), 0, 0},
      {"pocket count beyond the file", hugeCount, 0, 0},
  };
  for (const Case& c : cases) {
    const std::wstring path = Folder.File(L"Clothes.datw2");
    // All cases share one path, and the case before left a backup reading "kept", which must not
    // be there when this one starts.
    DeleteFileW((path + L".bak").c_str());
    testsupport::WriteFileBytes(path, c.Bytes);
    TComplectSets sets;
    // False reports the damage, yet the whole sets read before it stay in the object, as the two
    // counts below show.
    EXPECT_FALSE(sets.LoadSets(ckClothing | ckPockets, path)) << c.Name;
    EXPECT_EQ(sets.Slots.size(), c.Slots) << c.Name;
    EXPECT_EQ(sets.Dresses.size(), c.Dresses) << c.Name;
    ASSERT_TRUE(sets.SaveSets(path)) << c.Name;
    EXPECT_EQ(testsupport::ReadFileBytes(path + L".bak"), c.Bytes) << c.Name;
    EXPECT_EQ(testsupport::ReadFileBytes(path)[0], 7) << c.Name;
    // Only the first save keeps the damaged file.
    testsupport::WriteFileBytes(path + L".bak", "kept");
    // The same object saves again over a file that is now sound. A second backup would replace the
    // marker text.
    ASSERT_TRUE(sets.SaveSets(path)) << c.Name;
    EXPECT_EQ(testsupport::ReadFileBytes(path + L".bak"), "kept") << c.Name;
  }
  // A whole file leaves no backup.
  const std::wstring whole = Folder.File(L"Clothes.datw3");
  testsupport::WriteFileBytes(whole, good);
  TComplectSets sets;
  EXPECT_TRUE(sets.LoadSets(ckClothing | ckPockets, whole));
  ASSERT_TRUE(sets.SaveSets(whole));
  EXPECT_FALSE(FileExistsTimed(whole + L".bak"));
}

// A save that fails half-way (a full disk) leaves the old file as it was.
TEST_F(ComplectFilesTest, FailedSaveLeavesTheOldFile) {
  const std::wstring path = Folder.File(L"Clothes.datw4");
  ASSERT_TRUE(TwoKinds().SaveSets(path));
  const std::string before = testsupport::ReadFileBytes(path);
  TComplectSets bigger = TwoKinds();
  // The long name alone takes far more than the 100 bytes allowed below, so the write has to stop
  // part-way.
  bigger.Dresses[0]->Name = std::wstring(4000, L'x');
  SetFileWriteBudget(100);
  EXPECT_FALSE(bigger.SaveSets(path));
  // The budget outlives the call, so it is lifted before anything else is written. The check above
  // is an EXPECT, which lets the test reach this line even when it fails.
  SetFileWriteBudget(-1);
  EXPECT_EQ(testsupport::ReadFileBytes(path), before);
  EXPECT_FALSE(FileExistsTimed(path + L"~tmp"));

  TEatingSets eating;
  eating.AddSet(L"1", L"0", L"0");
  eating.AddEntry(0, std::wstring(4000, L'p'), L"5", L"9", L"0", L"0", L"hint");
  const std::wstring eatingPath = Folder.File(L"AutoComplect.datw4");
  testsupport::WriteFileBytes(eatingPath, "old");
  SetFileWriteBudget(100);
  EXPECT_FALSE(eating.Save(eatingPath));
  SetFileWriteBudget(-1);
  EXPECT_EQ(testsupport::ReadFileBytes(eatingPath), "old");
}

// Eating sets: nine strings per set, the placeholder entry, the order of
// sets after moves; a damaged file keeps its whole sets and a backup.
TEST_F(ComplectFilesTest, EatingSetsRoundTripAndDamage) {
  TEatingSets sets;
  sets.AddSet(L"1", L"1", L"0");
  sets.AddEntry(0, L"", L"", L"", L"", L"", L"");  // placeholder
  sets.AddSet(L"Food", L"0", L"1");
  // The escape ends at "S", which is no hexadecimal digit, so a single character of value 1 parts
  // the name from the state.
  sets.AddEntry(1, L"bread.png", L"5", L"9", L"1", L"3", L"Bread\x0001State: 1/2");
  sets.AddEntry(1, L"water.png", L"6", L"10", L"0", L"0", L"Water");
  sets.AddSet(L"3", L"0", L"0");
  // Moves "Food" to the front. From here the placeholder set "1" has index 1 and the set "3",
  // which has no entries, index 2.
  sets.MoveSet(1, 0);
  EXPECT_EQ(sets.Names, (std::vector<std::wstring>{L"Food", L"1", L"3"}));
  EXPECT_TRUE(sets.IsPlaceholder(1));
  // A placeholder is an entry with empty strings, so its set does not count as empty.
  EXPECT_FALSE(sets.IsEmptySet(1));
  EXPECT_TRUE(sets.IsEmptySet(2));
  EXPECT_EQ(sets.NextName(), L"4");

  const std::wstring path = Folder.File(L"AutoComplect.datw1");
  ASSERT_TRUE(sets.Save(path));
  TEatingSets read;
  EXPECT_TRUE(read.Load(path));
  EXPECT_EQ(read.Names, sets.Names);
  // The flags must travel with their sets: "1" was added first with this flag on, and after the
  // move it is second.
  EXPECT_EQ(read.RemoveItems, (std::vector<std::wstring>{L"0", L"1", L"0"}));
  EXPECT_EQ(read.RemoveDress, (std::vector<std::wstring>{L"1", L"0", L"0"}));
  EXPECT_EQ(read.Hints[0], (TItemLines{L"Bread\x0001State: 1/2", L"Water"}));
  EXPECT_EQ(read.Cnts[0], (TItemLines{L"3", L"0"}));
  EXPECT_EQ(read.Artikuls[1], (TItemLines{L""}));

  const std::string bytes = testsupport::ReadFileBytes(path);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x08\0\0\0\x03\0\0\0", 8));
  const std::wstring cut = Folder.File(L"AutoComplect.datw2");
  // Two bytes less cut into the last set, "3", so the two sets before it are still read.
  testsupport::WriteFileBytes(cut, bytes.substr(0, bytes.size() - 2));
  TEatingSets partial;
  EXPECT_FALSE(partial.Load(cut));
  EXPECT_EQ(partial.Names, (std::vector<std::wstring>{L"Food", L"1"}));
  ASSERT_TRUE(partial.Save(cut));
  EXPECT_EQ(testsupport::ReadFileBytes(cut + L".bak"), bytes.substr(0, bytes.size() - 2));
  sets.DeleteSet(0);
  EXPECT_EQ(sets.Names, (std::vector<std::wstring>{L"1", L"3"}));
  // The lists run in parallel by set index, so a deletion has to shorten the pictures along with
  // the names.
  EXPECT_EQ(sets.Imgs.size(), 2u);
}

}  // namespace
