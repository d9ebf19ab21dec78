// The chat option sets in the client settings file: flood entries (minimum
// intervals, the trade rule, old channel numbers), macros (a hostile count),
// automatic answers (a missing section), the log's retention, keys equal to
// their default removed, and the take-over from another settings file.
#include "client/tools/ChatOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/IniUtil.h"
#include "tests/support/TestSupport.h"

namespace {

// The product's rules: six entries, at least 4 minutes, sending to Location,
// Trade, Clan, Group, Alliance, Raid and Private.
TFloodRules ProductRules() {
  TFloodRules rules;
  rules.EntryCount = 6;
  rules.MinInterval = 4;
  // Channels are listed by exclusion: whatever the switch does not name can be sent to, so a
  // channel added to the enum becomes sendable here until it gets a case.
  rules.IsAvailableForSending = [](TChatSendChannel c) {
    switch (c) {
      case TChatSendChannel::csGroupSearch:
      case TChatSendChannel::csUnknown:
      case TChatSendChannel::csSystem:
      case TChatSendChannel::csForeign:
      case TChatSendChannel::csKing:
      case TChatSendChannel::csFraction:
        return false;
      default:
        return true;
    }
  };
  return rules;
}

// Every test starts with a fresh settings object and world 1. Store holds only a pointer to Ini
// and a function that reads World at the time of the call, so a test changes worlds by assigning
// World and then calling LoadCurrentWorld. Option objects are locals of the test body and end
// before the members they point to.
class ChatOptions : public ::testing::Test {
 protected:
  ChatOptions() : Ini(std::wstring()) {
    Store.Ini = &Ini;
    Store.WorldText = [this] { return World; };
  }
  void Write(const std::wstring& section, const std::vector<std::pair<std::wstring, std::wstring>>& keys) {
    for (const auto& [key, value] : keys) Ini.WriteString(section, key, value);
  }

  TUnicodeIniFile Ini;
  std::wstring World = L"1";
  TChatOptionsStore Store;
};

TEST_F(ChatOptions, FloodEntriesLoadWithTheProductsRules) {
  // File keys count from 1 while the flood accessors count from 0, so Run1 is read as
  // GetFloodRun(0). Entries 5 and 6 hold nothing but a channel, which shows the defaults of the
  // other values: not running, no text, 10 minutes.
  Write(L"ChatFloodw1", {{L"Run1", L"1"}, {L"Msg1", L"short"}, {L"Interval1", L"1"}, {L"Channel1", L"Clan"},
                         {L"Run2", L"1"}, {L"Msg2", L"t4"}, {L"Interval2", L"4"}, {L"Channel2", L"1"},
                         {L"Run3", L"1"}, {L"Msg3", L"t10"}, {L"Interval3", L"10"}, {L"Channel3", L"Trade"},
                         {L"Run4", L"0"}, {L"Msg4", L"idle trade"}, {L"Interval4", L"4"}, {L"Channel4", L"Trade"},
                         {L"Channel5", L"9"}, {L"Channel6", L"258"}});
  TFloodOptions flood(Store, ProductRules());
  // The minimum grows with the running entries of a channel. Trade has two, so each needs 4 * 2 =
  // 8 minutes: the stored 4 becomes 8 and the stored 10 already suffices. A channel that cannot be
  // sent to falls back to Location.
  const struct {
    bool run;
    const wchar_t* msg;
    TChatSendChannel channel;
    int32_t interval;
  } expected[] = {
      {true, L"short", TChatSendChannel::csClan, 4},      // raised to the minimum
      {true, L"t4", TChatSendChannel::csTrade, 8},        // old number 1; two running trade entries
      {true, L"t10", TChatSendChannel::csTrade, 10},
      {false, L"idle trade", TChatSendChannel::csTrade, 4},  // not running: not counted
      {false, L"", TChatSendChannel::csLocation, 10},     // 9 (System) cannot be sent to
      {false, L"", TChatSendChannel::csClan, 10},         // 258: low byte 2
  };
  ASSERT_EQ(6, flood.Count());
  for (int i = 0; i < 6; ++i) {
    // Labels a failure with the entry's number as the file's keys count it.
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(expected[i].run, flood.GetFloodRun(i));
    EXPECT_EQ(expected[i].msg, flood.GetFloodMsg(i));
    EXPECT_EQ(expected[i].channel, flood.GetFloodChannel(i));
    EXPECT_EQ(expected[i].interval, flood.GetFloodInterval(i));
  }
  EXPECT_EQ(3, flood.TotalActiveCount());
  // Entries that do not run are left out, so "idle trade" is missing although its channel matches;
  // the others keep their order.
  const TFloodRecords trade = flood.GetActiveFloods(TChatSendChannel::csTrade);
  ASSERT_EQ(2u, trade.size());
  EXPECT_EQ(L"t4", trade[0].Msg);
  EXPECT_EQ(8u, trade[0].Interval);
  // The only Location entry is the fifth, and it is not running.
  EXPECT_FALSE(flood.NeedRunTimer(TChatSendChannel::csLocation));

  // Saved back: names instead of numbers, defaults removed.
  flood.Save(std::wstring());
  // The "-" default makes a missing key fail the comparison instead of passing unnoticed.
  EXPECT_EQ(L"Trade", Ini.ReadString(L"ChatFloodw1", L"Channel2", L"-"));
  EXPECT_EQ(L"Clan", Ini.ReadString(L"ChatFloodw1", L"Channel6", L"-"));
  // Run4 was in the file as "0". It equals the default, so saving must delete the existing key,
  // not merely skip writing it.
  EXPECT_FALSE(Ini.ValueExists(L"ChatFloodw1", L"Run4"));
  EXPECT_FALSE(Ini.ValueExists(L"ChatFloodw1", L"Interval5"));
  EXPECT_FALSE(Ini.ValueExists(L"ChatFloodw1", L"Msg5"));
  // The raised interval is what gets stored, not the 4 that was read.
  EXPECT_EQ(8, Ini.ReadInteger(L"ChatFloodw1", L"Interval2", 0));
}

TEST_F(ChatOptions, MacroCountIsKeptWithinBounds) {
  // Count alone decides how many macros are made, as no Name or ShortCut keys exist here. Negative
  // and unreadable counts give none, and a huge one stops at 1000, so a damaged file cannot force
  // a giant allocation.
  const struct {
    const wchar_t* count;
    size_t macros;
  } rows[] = {{L"2", 2}, {L"-5", 0}, {L"999999999", 1000}, {L"x", 0}};
  for (const auto& row : rows) {
    Ini.WriteString(L"ChatMacrow1", L"Count", row.count);
    // The constructor does the loading, so each row needs a new object.
    TMacroOptions macros(Store);
    EXPECT_EQ(row.macros, macros.Macros.size()) << row.count;
  }
}

TEST_F(ChatOptions, MacrosRoundTripAndDefaultsAreRemoved) {
  TMacroOptions macros(Store);
  EXPECT_TRUE(macros.Macros.empty());
  // The second macro consists of default values only. It leaves no keys of its own, yet the reload
  // below must still find two macros, which works only because Count is stored.
  macros.Macros = {{0x4041, L"hello"}, {0, L""}};
  macros.Save(std::wstring());
  EXPECT_EQ(L"hello", Ini.ReadString(L"ChatMacrow1", L"Name0", L""));
  EXPECT_EQ(0x4041, Ini.ReadInteger(L"ChatMacrow1", L"ShortCut0", 0));
  EXPECT_FALSE(Ini.ValueExists(L"ChatMacrow1", L"Name1"));
  EXPECT_FALSE(Ini.ValueExists(L"ChatMacrow1", L"ShortCut1"));
  // Loading a world without a macro section empties the list. Automatic answers behave differently
  // and keep their values in that case.
  World = L"2";
  macros.LoadCurrentWorld();
  EXPECT_TRUE(macros.Macros.empty());
  World = L"1";
  macros.LoadCurrentWorld();
  ASSERT_EQ(2u, macros.Macros.size());
  EXPECT_EQ(0x4041, macros.Macros[0].ShortCut);
}

TEST_F(ChatOptions, AutoAnswersOfAMissingSectionStayAsTheyWere) {
  // A stored Time of 0 is a real value and must not be replaced by the default.
  Write(L"Autoanswerw1", {{L"Mode", L"1"}, {L"Time", L"0"}, {L"PrivateMsg", L"away"}});
  TAutoAnswerOptions answers(Store);
  EXPECT_EQ(amTime, answers.AutoAnswerMode());
  EXPECT_EQ(0, answers.AutoAnswerTime());
  EXPECT_EQ(L"away", answers.GetAA(TChatSendChannel::csPrivate));
  EXPECT_EQ(L"", answers.GetAA(TChatSendChannel::csClan));
  World = L"5";  // no section for this world
  answers.LoadCurrentWorld();
  EXPECT_EQ(amTime, answers.AutoAnswerMode());
  EXPECT_EQ(L"away", answers.GetAA(TChatSendChannel::csPrivate));
  // Off and 3 are the defaults, as the missing keys after Save show. The section is still created,
  // because the "away" text carried over from world 1 is written into world 5.
  answers.SetAutoAnswerMode(amOff);
  answers.SetAutoAnswerTime(3);
  answers.Save(std::wstring());
  EXPECT_TRUE(Ini.SectionExists(L"Autoanswerw5"));
  EXPECT_FALSE(Ini.ValueExists(L"Autoanswerw5", L"Mode"));
  EXPECT_FALSE(Ini.ValueExists(L"Autoanswerw5", L"Time"));
  EXPECT_EQ(L"away", Ini.ReadString(L"Autoanswerw5", L"PrivateMsg", L""));
}

TEST_F(ChatOptions, LogRetentionIsWrittenAtOnceWithoutItsDefault) {
  // The retention lives in one section shared by all worlds, so this class takes the settings
  // object itself and not the store.
  TLogOptions log(Ini);
  EXPECT_EQ(14, log.ObsoletePeriod());
  log.SetObsoletePeriod(30);
  EXPECT_EQ(30, Ini.ReadInteger(L"ChatPlugin", L"ObsoletePeriod", 0));
  // Going back to the default has to delete the key that holds 30; leaving it would bring the old
  // value back on the next load.
  log.SetObsoletePeriod(14);
  EXPECT_FALSE(Ini.ValueExists(L"ChatPlugin", L"ObsoletePeriod"));
}

TEST_F(ChatOptions, ImportTakesTheSectionsOfKnownWorlds) {
  testsupport::TTempFolder folder;
  const std::wstring older = folder.File(L"old.ini");
  {
    // The block ends the life of this settings object before Import opens the same file.
    TUnicodeIniFile other(older);
    other.WriteString(L"ChatMacrow2", L"Count", L"1");
    other.WriteString(L"ChatMacrow2", L"Name0", L"from two");
    other.WriteString(L"ChatMacrow9", L"Count", L"1");
    other.WriteString(L"ChatMacrow9", L"Name0", L"unknown world");
  }
  TMacroOptions macros(Store);
  // The list names the worlds to take over. World 1 is listed but has no section in the old file,
  // so none is created; world 9 has one but is not listed. The result is in Ini without a call to
  // Save.
  macros.Import(older, {L"1", L"2"});
  EXPECT_EQ(L"from two", Ini.ReadString(L"ChatMacrow2", L"Name0", L""));
  EXPECT_FALSE(Ini.SectionExists(L"ChatMacrow1"));
  EXPECT_FALSE(Ini.SectionExists(L"ChatMacrow9"));
}

TEST(ChatChannels, NamesAreMatchedExactly) {
  // The second argument is returned when no name matches, so "king" in lower case gives Location
  // and an empty name gives whatever the caller passed.
  EXPECT_EQ(TChatSendChannel::csKing, ChannelIndexByName(L"King", TChatSendChannel::csLocation));
  EXPECT_EQ(TChatSendChannel::csLocation, ChannelIndexByName(L"king", TChatSendChannel::csLocation));
  EXPECT_EQ(TChatSendChannel::csTrade, ChannelIndexByName(L"", TChatSendChannel::csTrade));
}

}  // namespace
