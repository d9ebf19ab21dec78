// The product's chat plug-in on a fake game page, clock and log: JSON chat
// lines into the log, private-message notices, system-text signals,
// automatic answers (also to a crafted nick), sending around instances,
// nick tags, macro hot keys and flood messages over many minutes.
#include "client/tools/VelChat.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/tools/ChatTestSupport.h"

namespace {

using chattest::TSentChat;

// A "FlashChat:" text of one line.
std::wstring FlashLine(const std::wstring& type, const std::wstring& from, const std::wstring& msg,
                       int64_t ctime, const std::vector<std::wstring>& recipients = {},
                       const std::wstring& extra = std::wstring()) {
  std::wstring list;
  for (const std::wstring& r : recipients)
    list += (list.empty() ? L"\"" : L",\"") + EscapeJsonText(r) + L"\"";
  // The nick, the message and the recipients are escaped, but type and extra go in as they are. A
  // caller's extra must be valid JSON text that begins with its own comma.
  return L"FlashChat:{\"code\":1,\"data\":{\"type\":\"" + type + L"\",\"from\":\"" +
         EscapeJsonText(from) + L"\",\"msg\":\"" + EscapeJsonText(msg) + L"\",\"ctime\":" +
         std::to_wstring(ctime) + L",\"recipient_list\":[" + list + L"]" + extra + L"}}";
}

// A test prepares the ini values and options, calls Start, posts page texts and moves the fake
// clock with Advance. The world collects what the plug-in logs, sends and signals, and the test
// compares those lists.
class VelChat : public ::testing::Test {
 protected:
  // Ini values the plug-in needs from the beginning are written before this call. World gets a
  // plain pointer while the fixture keeps ownership, and StartTick is the zero point for the flood
  // times.
  void Start() {
    Chat = std::make_unique<TVelChatInstance>(World.Host());
    World.Chat = Chat.get();
    Chat->Install();
    StartTick = World.Tick;
  }
  void AnswerAway() {
    // Time 0 asks for no idle time, so an answer is due at once. Private and clan lines are
    // answered with different texts.
    World.Ini.WriteString(L"Autoanswerw1", L"Mode", L"1");
    World.Ini.WriteString(L"Autoanswerw1", L"Time", L"0");
    World.Ini.WriteString(L"Autoanswerw1", L"PrivateMsg", L"Away");
    World.Ini.WriteString(L"Autoanswerw1", L"ClanMsg", L"brb");
  }
  // A line to the player, delivered to the log.
  void Receive(const std::wstring& type, const std::wstring& from, const std::wstring& msg) {
    // The new ctime keeps a line from being dropped as a repeat of an earlier one with the same
    // text. The 100 ms are what the log's queue waits before it delivers.
    World.Post(FlashLine(type, from, msg, ++Ctime, {World.Nick}));
    World.Advance(100);
  }

  chattest::TEnglishTexts Texts;
  chattest::TChatWorld World;
  // Declared after World, so it is destroyed before the host it was built on.
  std::unique_ptr<TVelChatInstance> Chat;
  uint32_t StartTick = 0;
  int64_t Ctime = 1700000000;
};

// Nine lines are posted and six arrive. The second "hello" equals the first down to its ctime and
// is dropped, and the text that is not JSON and the one without data leave no trace. The type is
// matched without regard to case, so "USER" is private, and a type without a channel is logged as
// Unknown.
TEST_F(VelChat, JsonLinesReachTheLogInOrderUnderTheirChannel) {
  World.Notice.BeepOnMessage = true;
  Start();
  const std::wstring lines[] = {
      FlashLine(L"area", L"Ann", L"hello", 100),
      FlashLine(L"USER", L"Bob", L"psst", 101, {L"Me"}),
      FlashLine(L"help", L"Sys", L"?", 102),
      FlashLine(L"kingdom", L"Kim", L"&quot;all&quot; &amp;nbsp; &amp;lt;", 103),
      FlashLine(L"area", L"Ann", L"hello", 100),  // a repeat
      FlashLine(L"clan", L"Cid", L"to three", 104, {L"a", L"b", L"c"}),
      L"FlashChat:not json",
      L"FlashChat:{\"code\":1}",
      FlashLine(L"trade", L"Dan", L"%5B%5Bitem%2012%5D%5D and %5b%5bITEM%2012%5d%5d, %5B%5Bpet%207%5D%5D",
                105, {},
                L",\"macroses\":{\"0\":{\"macro_type\":\"item\",\"key_id\":\"12\",\"title\":\"Sword\","
                L"\"nick\":\"Ann\",\"level\":5},\"1\":{\"macro_type\":\"pet\",\"key_id\":\"7\","
                L"\"title\":\"Cat\"}}"),
  };
  for (const std::wstring& line : lines) World.Post(line);
  World.Advance(99);
  EXPECT_TRUE(World.Log.empty()) << "the queue waits for its timer";
  World.Advance(1);
  // Entities are decoded once, so "&amp;lt;" becomes "&lt;" and not "<". Recipients come out in
  // reverse order. A macro becomes its title, with nick and level if it has them, and a space:
  // "SwordAnn[5] " and the text's own space make two. The lower-case form of the item macro is
  // left as it was.
  const std::vector<std::wstring> expected = {
      L"Location Ann>: hello",
      L"Private Bob>Me: psst",
      L"Unknown Sys>: ?",
      L"King Kim>: \"all\" &nbsp; &lt;",
      L"Clan Cid>c,b,a: to three",
      L"Trade Dan>: SwordAnn[5]  and %5b%5bITEM%2012%5d%5d, Cat ",
  };
  EXPECT_EQ(expected, World.LogLines());
  EXPECT_EQ(101, World.Log[1]->When());
  // One sound for six logged lines: the private line is the one that raises a notice.
  EXPECT_EQ(std::vector<std::wstring>{L"sound SND_PRVMSGRECEIVED"}, World.Notices);
}

// Polling needs both a nick and the main tab. The first second lacks the nick and the second lacks
// the tab, so the count is still 0 after two timer periods.
TEST_F(VelChat, ThePageIsAskedForChatEverySecondOnceTheNickIsKnown) {
  World.Nick.clear();
  Start();
  World.Advance(1000);
  World.Nick = L"Me";
  World.MainTab = false;
  World.Advance(1000);
  EXPECT_EQ(0, World.Polls);
  World.MainTab = true;
  for (int i = 0; i < 3; ++i) World.Advance(1000);
  EXPECT_EQ(3, World.Polls);
}

// Each option is tried with modes that do and do not allow it: the flash comes with mode 2 but not
// 1, the balloon with 3 but not 2, and the sound with both 1 and 2.
TEST_F(VelChat, PrivateLinesRaiseTheNoticesTheOptionsAskFor) {
  Start();
  const struct {
    bool beep, blink, tray;
    uint8_t mode;
    std::vector<std::wstring> notices;
  } rows[] = {
      {true, false, false, 1, {L"sound SND_PRVMSGRECEIVED"}},
      {false, true, false, 2, {L"flash"}},
      {false, true, false, 1, {}},
      {false, false, true, 3, {L"balloon Incoming chat message|Message from Bob: hi", L"tray 2"}},
      {false, false, true, 2, {}},
      {true, true, true, 2, {L"sound SND_PRVMSGRECEIVED", L"flash"}},
  };
  for (const auto& row : rows) {
    // Set after Start and changed for each row, so the options have to be looked up when a line
    // arrives and not kept from the installation.
    World.Notice = {row.beep, row.blink, row.tray, row.mode};
    World.Notices.clear();
    // The player is second in the list, so looking at the first recipient alone would miss the
    // notice.
    World.Post(FlashLine(L"user", L"Bob", L"hi", ++Ctime, {L"Zed", World.Nick}));
    World.Post(FlashLine(L"user", L"Bob", L"hi", ++Ctime, {L"me"}));  // not the player's nick
    World.Advance(100);
    EXPECT_EQ(row.notices, World.Notices) << row.beep << row.blink << row.tray << int(row.mode);
  }
}

// A text has to come on the system channel to count: the same words from the clan match nothing.
// The item text must also stand at the beginning, since "Получено: " in front of it prevents the
// match. Feature bit 0x4 decides whether the start and end of a fight are signalled, while the
// duel invitation is signalled without it.
TEST_F(VelChat, SystemLinesRaiseTheirSignals) {
  Start();
  const std::wstring battle =
      L"  Для того, чтобы подтвердить свое участие в поле битвы, нажмите СЮДА";
  const struct {
    const wchar_t* type;
    std::wstring text;
    uint32_t features;
    int32_t match;
    std::vector<TChatSignal> signals;
    bool farmText;
  } rows[] = {
      {L"aux", L"Вы получили вещь «Меч»", 0x4, 3, {TChatSignal::FarmFinish}, true},
      {L"aux", L"Сегодня Вы добыли 5 руды", 0x4, 3, {TChatSignal::FarmFinish}, true},
      {L"aux", L"Получено: Вы получили вещь", 0x4, 0, {}, false},
      {L"clan", L"Вы получили вещь «Меч»", 0x4, 0, {}, false},
      {L"aux", battle, 0x4, 1, {TChatSignal::InstanceStart}, false},
      {L"aux", L"Через 5 минут начнется событие «Осада»", 0x4, 2, {TChatSignal::BeforeInstance}, true},
      {L"aux", L"У вас новое письмо от игрока Ann", 0x4, 4, {TChatSignal::Mail}, true},
      {L"aux", L"Начался бой", 0x4, 6, {TChatSignal::FightStarted}, false},
      {L"aux", L"Начался бой", 0, 6, {}, false},
      {L"aux", L"Ann пригласил вас на дуэль.", 0, 5, {TChatSignal::Fight}, false},
      {L"aux", L"Окончен бой", 0x4, 7, {TChatSignal::ResetFight}, false},
      {L"aux", L"Окончен бой", 0, 7, {}, false},
      {L"clan", L"Окончен бой", 0x4, 0, {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text) + " " + std::to_string(row.features));
    World.Features = row.features;
    World.Signals.clear();
    World.FarmText.clear();
    World.Post(FlashLine(row.type, L"", row.text, ++Ctime));
    World.Advance(100);
    std::vector<TChatSignal> signals;
    // A signal carries the whole line unchanged, including the two leading spaces of the battle
    // text.
    for (const auto& [signal, text] : World.Signals) {
      signals.push_back(signal);
      EXPECT_EQ(row.text, text);
    }
    EXPECT_EQ(row.signals, signals);
    EXPECT_EQ(row.farmText ? row.text : std::wstring(), World.FarmText);
    const TChatSendChannel channel =
        row.type == std::wstring(L"aux") ? TChatSendChannel::csSystem : TChatSendChannel::csClan;
    // The match number does not depend on the features: a fight's start gives 6 even in the row
    // where no signal is raised.
    EXPECT_EQ(row.match, Chat->MatchSystemText(row.text, channel));
  }
  // A repeat raises nothing.
  World.Signals.clear();
  // The 13 rows each raised Ctime by one, so Ctime - 12 is the time of the first row, and the line
  // repeats it exactly.
  World.Post(FlashLine(L"aux", L"", L"Вы получили вещь «Меч»", Ctime - 12));
  World.Advance(100);
  EXPECT_TRUE(World.Signals.empty());
}

// Three lines within a minute get one answer, and "BOB" counts as the same sender as "Bob". The
// limit is kept per sender, since Cid is answered within the same minute.
TEST_F(VelChat, AnAutomaticAnswerGoesOnceAMinuteToASender) {
  AnswerAway();
  Start();
  Receive(L"user", L"Bob", L"are you there?");
  Receive(L"user", L"Bob", L"hello?");
  Receive(L"user", L"BOB", L"hello!!");  // the same sender, other case
  ASSERT_EQ(1u, World.Sent.size());
  EXPECT_EQ(L"user", World.Sent[0].Type);
  EXPECT_EQ(std::vector<std::wstring>{L"Bob"}, World.Sent[0].Recipients);
  EXPECT_EQ(L"Autoreply: Away", World.Sent[0].Msg);

  // Without this rule two players with automatic answers would keep answering each other.
  Receive(L"user", L"Amy", L"Autoreply: gone fishing");  // an answer is not answered
  Receive(L"clan", L"Cid", L"ping");  // to the sender in the same channel
  ASSERT_EQ(2u, World.Sent.size());
  EXPECT_EQ(L"clan", World.Sent[1].Type);
  EXPECT_EQ(std::vector<std::wstring>{L"Cid"}, World.Sent[1].Recipients);
  EXPECT_EQ(L"Autoreply: brb", World.Sent[1].Msg);

  // One millisecond past the minute, so Bob can be answered again.
  World.Advance(60001);
  Receive(L"user", L"Bob", L"still away?");
  ASSERT_EQ(3u, World.Sent.size());
  EXPECT_EQ(L"Bob", World.Sent[2].Recipients.at(0));

  // Idle time: with 3 minutes asked, a player active a minute ago gets none.
  World.Ini.WriteString(L"Autoanswerw1", L"Time", L"3");
  // The changed ini value takes effect through this call, without a new Start.
  Chat->WorldChanged();
  World.Idle = 1;
  Receive(L"user", L"Eve", L"hi");
  World.Idle = 3;
  // The wait keeps the once-a-minute limit out of the result, so the idle time of 3 alone decides.
  World.Advance(60001);
  Receive(L"user", L"Eve", L"hi again");
  ASSERT_EQ(4u, World.Sent.size());
  EXPECT_EQ(L"Eve", World.Sent[3].Recipients.at(0));
}

// The answer reaches the page as a script with the nick inside a string literal. The nicks hold
// what could end such a literal: both kinds of quotes, a backslash, line breaks and U+2028, which
// JavaScript counts as a line terminator. The page has to get back exactly the nick that was
// posted.
TEST_F(VelChat, ACraftedNickGetsTheAnswerIntactAndStaysInItsLiteral) {
  AnswerAway();
  Start();
  const std::wstring nicks[] = {
      L"O'Brien\\\n\"x\"",
      L"\"}); alert(1); //",
      L"'); alert(1); ('",
      std::wstring(L"a") + wchar_t(0x2028) + L"b\r",
  };
  // The nicks differ, so the once-a-minute limit does not hold back the later answers although the
  // clock moves just 100 ms per line.
  for (const std::wstring& nick : nicks) {
    World.Sent.clear();
    Receive(L"user", nick, L"hey");
    ASSERT_EQ(1u, World.Sent.size()) << ::testing::PrintToString(nick);
    EXPECT_EQ(std::vector<std::wstring>{nick}, World.Sent[0].Recipients);
    EXPECT_EQ(L"Autoreply: Away", World.Sent[0].Msg);
  }
  // The scripts the page ran all read as intended (checked by the page).
  EXPECT_FALSE(World.Scripts.empty());
}

// Location and trade texts are dropped inside an instance, while clan and private texts still go
// out. Group search has no type to send under, so it stays unsent outside an instance too.
TEST_F(VelChat, InstancesStopLocationAndTradeTextsOnly) {
  Start();
  const struct {
    const wchar_t* inInstance;
    TChatSendChannel channel;
    const wchar_t* type;  // nullptr: not sent
  } rows[] = {
      {L"true", TChatSendChannel::csLocation, nullptr},
      {L"true", TChatSendChannel::csTrade, nullptr},
      {L"true", TChatSendChannel::csClan, L"clan"},
      {L"true", TChatSendChannel::csPrivate, L"user"},
      {L"false", TChatSendChannel::csLocation, L"area"},
      {L"false", TChatSendChannel::csTrade, L"trade"},
      {L"false", TChatSendChannel::csGroupSearch, nullptr},  // no table row
  };
  for (const auto& row : rows) {
    World.InInstance = row.inInstance;
    World.Sent.clear();
    Chat->SendChatText(L"wts sword", row.channel);
    // The send is completed by pending work, so the queue has to run before Sent is read.
    World.Pump();
    SCOPED_TRACE(std::wstring(row.inInstance) + L" " + ChatChannelName(row.channel));
    if (!row.type) {
      EXPECT_TRUE(World.Sent.empty());
      continue;
    }
    ASSERT_EQ(1u, World.Sent.size());
    EXPECT_EQ(row.type, World.Sent[0].Type);
    EXPECT_EQ(L"wts sword", World.Sent[0].Msg);
  }
}

// A leading "to[...]" adds a recipient and keeps the channel, while one "prv[...]" among the tags
// turns the whole text private, even from the raid channel. Tags and the spaces around them are
// removed from the message. Without a complete tag at the start, as in "sprv potions" or "to[Ann
// hi", the text goes out as typed.
TEST_F(VelChat, AddresseesGoToTheRecipientListAndSeveralLinesAreNeverSent) {
  Start();
  const struct {
    std::wstring text;
    TChatSendChannel channel;
    const wchar_t* type;
    std::vector<std::wstring> recipients;
    const wchar_t* msg;  // nullptr: not sent
  } rows[] = {
      {L"prv[Ann] hi", TChatSendChannel::csClan, L"user", {L"Ann"}, L"hi"},
      {L"  to[Ann] to[Bob]  hi", TChatSendChannel::csClan, L"clan", {L"Ann", L"Bob"}, L"hi"},
      {L"to[Ann] prv[Bob] hi", TChatSendChannel::csRaid, L"user", {L"Ann", L"Bob"}, L"hi"},
      {L"sprv potions", TChatSendChannel::csTrade, L"trade", {}, L"sprv potions"},
      {L"to[Ann hi", TChatSendChannel::csClan, L"clan", {}, L"to[Ann hi"},
      {L"two\nlines", TChatSendChannel::csClan, nullptr, {}, nullptr},
      {L"prv[Ann] a\rb", TChatSendChannel::csClan, nullptr, {}, nullptr},
      {std::wstring(L"a") + wchar_t(0x2029) + L"b", TChatSendChannel::csClan, nullptr, {}, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text));
    World.Sent.clear();
    World.Scripts.clear();
    Chat->SendChatText(row.text, row.channel);
    World.Pump();
    // A text with a line break is refused before any script runs, which is a stronger check than
    // finding nothing in Sent. U+2029 counts as a line break like \n and \r.
    if (!row.msg) {
      EXPECT_TRUE(World.Scripts.empty());
      continue;
    }
    ASSERT_EQ(1u, World.Sent.size());
    EXPECT_EQ(row.type, World.Sent[0].Type);
    EXPECT_EQ(row.recipients, World.Sent[0].Recipients);
    EXPECT_EQ(row.msg, World.Sent[0].Msg);
  }
  // Without the main tab there is no page to run the script in, so the text is dropped.
  World.MainTab = false;
  Chat->SendChatText(L"nobody listens", TChatSendChannel::csClan);
  EXPECT_TRUE(World.Scripts.empty());
}

// The values become tags one by one; the empty string and the number 7 are skipped. Broken JSON
// adds nothing, and the prefix must match in case, so "chattotag:" is ignored. The clock is not
// moved, so these texts do not wait in a queue as chat lines do.
TEST_F(VelChat, NickTagsGoIntoTheChatInput) {
  Start();
  World.Post(L"ChatPrvTag:{\"0\":\"Ann\",\"1\":\"\",\"2\":7,\"3\":\"B'o\\\"b\"}");
  World.Post(L"ChatToTag:{\"0\":\"Cid\"}");
  World.Post(L"ChatToTag:{broken");
  World.Post(L"chattotag:{\"0\":\"Dan\"}");
  const std::vector<std::wstring> expected = {L"prv[Ann] ", L"prv[B'o\"b] ", L"to[Cid] "};
  EXPECT_EQ(expected, World.Inputs);
}

// The shortcuts are stored as decimal text, so 0x4041 is written as "16449". The second text has
// quotes, a backslash and a closing tag, and has to arrive in the input unchanged.
TEST_F(VelChat, MacroHotKeysTypeTheirTextThroughTheActionQueue) {
  World.Ini.WriteString(L"ChatMacrow1", L"Count", L"3");
  World.Ini.WriteString(L"ChatMacrow1", L"Name0", L"hello all");
  World.Ini.WriteString(L"ChatMacrow1", L"ShortCut0", std::to_wstring(0x4041));
  World.Ini.WriteString(L"ChatMacrow1", L"Name1", L"it's \"quoted\" \\ </b>");
  World.Ini.WriteString(L"ChatMacrow1", L"ShortCut1", std::to_wstring(0x6042));
  World.Ini.WriteString(L"ChatMacrow1", L"Name2", L"never by key");
  Start();
  // The third macro has no shortcut, and key 0 must not set it off. HotKey returns whether the key
  // belongs to a macro, so 0x4043 is left to others.
  const struct {
    uint16_t key;
    bool taken;
  } keys[] = {{0x4041, true}, {0x6042, true}, {0, false}, {0x4043, false}};
  for (const auto& key : keys) EXPECT_EQ(key.taken, Chat->HotKey(key.key)) << key.key;
  EXPECT_TRUE(World.Inputs.empty()) << "typed on the next tick";
  // Both waiting texts are typed within this one step of 20 ms, in the order of the keys, and the
  // input is focused once for each.
  World.Advance(20);
  const std::vector<std::wstring> expected = {L"hello all", L"it's \"quoted\" \\ </b>"};
  EXPECT_EQ(expected, World.Inputs);
  EXPECT_EQ(2, World.Focused);
}

TEST_F(VelChat, FloodMessagesKeepTheirIntervalsAndGaps) {
  // A channel can be given by name or by number: the third entry's "1" sends to trade. The fourth
  // entry is complete but has Run 0, so its text must not appear.
  const std::pair<const wchar_t*, const wchar_t*> keys[] = {
      {L"Run1", L"1"}, {L"Msg1", L"clan ad"},   {L"Channel1", L"Clan"},  {L"Interval1", L"4"},
      {L"Run2", L"1"}, {L"Msg2", L"trade 4"},   {L"Channel2", L"Trade"}, {L"Interval2", L"4"},
      {L"Run3", L"1"}, {L"Msg3", L"trade 10"},  {L"Channel3", L"1"},     {L"Interval3", L"10"},
      {L"Run4", L"0"}, {L"Msg4", L"off"},       {L"Channel4", L"Clan"},  {L"Interval4", L"4"},
  };
  for (const auto& [key, value] : keys) World.Ini.WriteString(L"ChatFloodw1", key, value);
  Start();
  // Steps of 5 seconds add up to 1200 s, so the send times below are multiples of 5.
  for (int i = 0; i < 20 * 12; ++i) World.Advance(5000);  // 20 minutes

  // Seconds after the start, channel, text. The two trade entries run at 8
  // and 10 minutes (two of them) and keep 210 s apart; the clan entry every
  // 4 minutes waits 5 s when a trade text went out in the same tick.
  const struct {
    // "trade 10" is due at 600 s but waits until 480 + 210 = 690. The clan text is due at 480,
    // gives way to the trade text and goes at 485; its next turns count from there, 485 + 240 =
    // 725 and 725 + 240 = 965. "trade 4" returns at 480 + 480 = 960.
    uint32_t second;
    const wchar_t* type;
    const wchar_t* msg;
  } expected[] = {
      {240, L"clan", L"clan ad"}, {480, L"trade", L"trade 4"},  {485, L"clan", L"clan ad"},
      {690, L"trade", L"trade 10"}, {725, L"clan", L"clan ad"}, {960, L"trade", L"trade 4"},
      {965, L"clan", L"clan ad"},
  };
  // The sizes have to agree before the loop uses the index of one list in the other.
  ASSERT_EQ(std::size(expected), World.Sent.size());
  for (size_t i = 0; i < World.Sent.size(); ++i) {
    const TSentChat& sent = World.Sent[i];
    EXPECT_EQ(expected[i].second, (sent.Tick - StartTick) / 1000) << i;
    EXPECT_EQ(expected[i].type, sent.Type) << i;
    EXPECT_EQ(expected[i].msg, sent.Msg) << i;
  }
  // Inside an instance the trade texts are dropped, but their turn passes.
  World.InInstance = L"true";
  // Both trade entries have a turn in the next ten minutes, at 690 + 600 = 1290 and 960 + 480 =
  // 1440, so dropped texts are really put to the test.
  const size_t before = World.Sent.size();
  for (int i = 0; i < 10 * 12; ++i) World.Advance(5000);
  for (size_t i = before; i < World.Sent.size(); ++i) EXPECT_EQ(L"clan", World.Sent[i].Type);
  // The loop above would pass with nothing sent; this makes sure the clan text, due at 965 + 240 =
  // 1205, went on.
  EXPECT_GT(World.Sent.size(), before);
}

TEST_F(VelChat, ProductAnswers) {
  Start();
  // Viewing is wider than sending: system and king lines can be shown but not written, and four
  // channels allow neither.
  const struct {
    TChatSendChannel channel;
    bool send, view;
  } rows[] = {
      {TChatSendChannel::csLocation, true, true},    {TChatSendChannel::csTrade, true, true},
      {TChatSendChannel::csClan, true, true},        {TChatSendChannel::csGroup, true, true},
      {TChatSendChannel::csGroupSearch, false, false}, {TChatSendChannel::csAlliance, true, true},
      {TChatSendChannel::csRaid, true, true},        {TChatSendChannel::csPrivate, true, true},
      {TChatSendChannel::csUnknown, false, false},   {TChatSendChannel::csSystem, false, true},
      {TChatSendChannel::csForeign, false, false},   {TChatSendChannel::csKing, false, true},
      {TChatSendChannel::csFraction, false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.send, Chat->IsChannelAvailable(row.channel, true)) << ChatChannelName(row.channel);
    EXPECT_EQ(row.view, Chat->IsChannelAvailable(row.channel, false)) << ChatChannelName(row.channel);
  }
  EXPECT_EQ(L"TVelChatInstanceWaitJS:", Chat->WaitJsPrefix);
  EXPECT_EQ(L"Chat log", Chat->GetDisplayName());
  EXPECT_EQ(L"ChatLog.chat", Chat->GetDataFileName());
  // Gaps are in milliseconds; 210000 is the 210 s that held back the second trade text in the
  // flood test.
  EXPECT_EQ(210000u, Chat->MinChannelGap(TChatSendChannel::csTrade));
  EXPECT_EQ(45000u, Chat->MinChannelGap(TChatSendChannel::csRaid));
}

}  // namespace
