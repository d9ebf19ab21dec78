/*
 * Checks chat records and the conversions around them: channel names and old codes, times of day,
 * display texts, searching and the stored byte layout. A record is filled by Assign and then read
 * through its other methods, mostly from tables with one case per row. The channel names matter
 * beyond display, since the stream stores a channel by its name and loading has to find it again.
 * The tests share no state and can run in any order.
 */
#include "client/tools/ChatRecord.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/FormatUtil.h"

TEST(ChatRecord, EveryChannelNameLeadsBackToItsChannel) {
  // The cast relies on the channel values running from 0 without gaps up to ChatChannelCount.
  for (int i = 0; i < ChatChannelCount; ++i) {
    const auto channel = static_cast<TChatSendChannel>(i);
    TChatSendChannel back = TChatSendChannel::csUnknown;
    ASSERT_TRUE(ChatChannelOfName(ChatChannelName(channel), back)) << i;
    EXPECT_EQ(channel, back) << ChatChannelName(channel);
  }
  // Starts with a channel other than the default guess, so that a failed lookup that wrote to its
  // output would be noticed. The caller's value has to survive.
  TChatSendChannel none = TChatSendChannel::csClan;
  EXPECT_FALSE(ChatChannelOfName(L"location", none));
  EXPECT_EQ(TChatSendChannel::csClan, none);
}

TEST(ChatRecord, CompareIgnoresOnlyTheMessageId) {
  TChatRecord a;
  a.Assign(1, 100, L"hi", L"Ann", L"Bob", TChatSendChannel::csClan);
  TChatRecord b;
  b.Assign(2, 100, L"hi", L"Ann", L"Bob", TChatSendChannel::csClan);
  EXPECT_TRUE(a.Compare(b));
  // Each row differs from the first record in exactly one field, and the loop gives it the same
  // message id, so an equal id cannot make up for a difference. The message row differs in case
  // only.
  const struct {
    const char* name;
    int64_t when;
    const wchar_t* msg;
    const wchar_t* from;
    const wchar_t* to;
    TChatSendChannel channel;
  } rows[] = {
      {"time", 101, L"hi", L"Ann", L"Bob", TChatSendChannel::csClan},
      {"message", 100, L"hI", L"Ann", L"Bob", TChatSendChannel::csClan},
      {"sender", 100, L"hi", L"Anne", L"Bob", TChatSendChannel::csClan},
      {"recipients", 100, L"hi", L"Ann", L"", TChatSendChannel::csClan},
      {"channel", 100, L"hi", L"Ann", L"Bob", TChatSendChannel::csTrade},
  };
  for (const auto& row : rows) {
    b.Assign(1, row.when, row.msg, row.from, row.to, row.channel);
    EXPECT_FALSE(a.Compare(b)) << row.name;
  }
}

TEST(ChatRecord, TextsOfTheLogWindow) {
  // The arrow depends on the recipients alone: without a sender it still appears, after a leading
  // space. The colon disappears only when both names are empty, and an empty message keeps "Ann:
  // ".
  const struct {
    const wchar_t* from;
    const wchar_t* to;
    const wchar_t* msg;
    const wchar_t* display;
  } rows[] = {
      {L"Ann", L"Bob,Cid", L"hi", L"Ann \u00BB Bob,Cid: hi"},
      {L"Ann", L"", L"hi", L"Ann: hi"},
      {L"", L"Bob", L"hi", L" \u00BB Bob: hi"},
      {L"", L"", L"system text", L"system text"},
      {L"Ann", L"", L"", L"Ann: "},
  };
  for (const auto& row : rows) {
    TChatRecord record;
    record.Assign(0, 1700000000, row.msg, row.from, row.to, TChatSendChannel::csClan);
    EXPECT_EQ(row.display, record.DisplayText()) << row.display;
    // The expected time comes from the record's own local time, so the check holds in any time
    // zone.
    EXPECT_EQ(FormatDateTimeDefault(L"t", record.LocalTime()) + L" " + row.display,
              record.CopyLine())
        << row.display;
  }
}

TEST(ChatRecord, ContainsLooksInMessageSenderAndRecipientsIgnoringCase) {
  TChatRecord record;
  record.Assign(0, 1, L"Сбор у Ворот", L"Ann", L"Bob,Cid", TChatSendChannel::csClan);
  // Recipients are searched as one joined text, so "b,c" is found across the comma in "Bob,Cid".
  // "Ann,Bob" would span two fields and is not found, and the channel name is not searched. An
  // empty text matches.
  const struct {
    const wchar_t* text;
    bool found;
  } rows[] = {
      {L"ворот", true}, {L"СБОР", true}, {L"aNN", true}, {L"b,c", true},
      {L"", true},      {L"clan", false}, {L"Ann,Bob", false},
  };
  for (const auto& row : rows) EXPECT_EQ(row.found, record.Contains(row.text)) << row.text;
}

TEST(ChatRecord, LocalTimeFollowsTheTime) {
  TChatRecord record;
  // One record is reused and the last time repeats the first, so a local time left over from an
  // earlier Assign would show up. Day is the local time with its fraction cut off, which is
  // midnight of that day.
  for (const int64_t when : {int64_t{0}, int64_t{86400 * 365}, int64_t{1700000000}, int64_t{0}}) {
    record.Assign(0, when, L"m", L"", L"", TChatSendChannel::csClan);
    EXPECT_DOUBLE_EQ(UnixToLocalDateTime(when), record.LocalTime()) << when;
    EXPECT_DOUBLE_EQ(std::floor(UnixToLocalDateTime(when)), record.Day()) << when;
  }
}

TEST(ChatRecord, OldChannelCodes) {
  // Several codes share a channel: 6 and 10 are Foreign, 9 and 11 are King. The rows from 12 up to
  // 255 give Fraction, so a high code still yields a channel.
  const struct {
    uint8_t code;
    TChatSendChannel channel;
  } rows[] = {
      {0, TChatSendChannel::csLocation}, {1, TChatSendChannel::csTrade},
      {2, TChatSendChannel::csClan},     {3, TChatSendChannel::csPrivate},
      {4, TChatSendChannel::csGroup},    {5, TChatSendChannel::csSystem},
      {6, TChatSendChannel::csForeign},  {7, TChatSendChannel::csRaid},
      {8, TChatSendChannel::csAlliance}, {9, TChatSendChannel::csKing},
      {10, TChatSendChannel::csForeign}, {11, TChatSendChannel::csKing},
      {12, TChatSendChannel::csFraction}, {13, TChatSendChannel::csFraction},
      {200, TChatSendChannel::csFraction}, {255, TChatSendChannel::csFraction},
  };
  // The plus turns the byte into an int, so a failure prints a number and not a character.
  for (const auto& row : rows) EXPECT_EQ(row.channel, ChatChannelOfOldCode(row.code)) << +row.code;
}

TEST(ChatRecord, OldTimeTextsReadTheSameInEveryLocale) {
  // Hours and minutes are required, seconds are optional, and one-digit parts and outer blanks are
  // accepted. A dot or a PM mark is refused, so the result cannot depend on regional settings.
  const struct {
    const char* text;
    bool ok;
    int seconds;
  } rows[] = {
      {"14:05", true, 14 * 3600 + 5 * 60},
      {"09:30:15", true, 9 * 3600 + 30 * 60 + 15},
      {"7:5", true, 7 * 3600 + 5 * 60},
      {" 23:59:59 ", true, 86399},
      {"0:00", true, 0},
      {"24:00", false, 0},
      {"12:60", false, 0},
      {"12:00:60", false, 0},
      {"12", false, 0},
      {"12:", false, 0},
      {"12:00:00:00", false, 0},
      {"12.30", false, 0},
      {"2:30 PM", false, 0},
      {"123:00", false, 0},
      {"", false, 0},
  };
  for (const auto& row : rows) {
    TDateTime time = -1;
    EXPECT_EQ(row.ok, ParseChatTimeOfDay(row.text, time)) << row.text;
    if (row.ok) {
      // Times are fractions of a day: 14:05 is 50700 seconds, and 50700 / 86400 is about 0.5868.
      // The tolerance is below a tenth of a millisecond.
      EXPECT_NEAR(row.seconds / 86400.0, time, 1e-9) << row.text;
    }
  }
}

TEST(ChatRecord, FileLayoutOfARecord) {
  TChatRecord record;
  record.Assign(9, 0x0102030405060708, L"hi", L"A", L"", TChatSendChannel::csClan);
  TMemoryStream stream;
  record.SaveToStream(stream);
  // The time takes 8 bytes, lowest first; each text is a count byte followed by two bytes per
  // character. That makes 8 + 9 + 5 + 3 + 1 = 26. The length must be given because the data
  // contains zero bytes, and the literals are split after the counts because C and A would
  // otherwise be read as further hex digits.
  const std::string expected("\x08\x07\x06\x05\x04\x03\x02\x01"   // when
                             "\x04" "C\0l\0a\0n\0"                    // channel name
                             "\x02" "h\0i\0"                            // message
                             "\x01" "A\0"                                // sender
                             "\x00",                                     // no recipients
                             26);
  EXPECT_EQ(expected, std::string(static_cast<const char*>(stream.Memory()),
                                  static_cast<size_t>(stream.Size())));
  // Saving left the position at the end, so loading needs the rewind.
  stream.SetPosition(0);
  TChatRecord back;
  back.LoadFromStream(stream, 2, stream.Size());
  EXPECT_TRUE(record.Compare(back));
  // The id 9 is not part of the stored data, and Compare ignores ids, so this needs its own check.
  EXPECT_EQ(0u, back.MsgId());
}
