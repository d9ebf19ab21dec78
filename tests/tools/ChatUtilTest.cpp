// The chat plug-in's text routines (script literals that hold any text,
// entity decoding in one pass, the page's escapes, chat HTML as text) and
// the HTML protocol, through a plug-in of that protocol: lines with their
// channel markers, recipients, smileys and links, the ignore list, the time
// of day, sending and the chat input.
#include "client/tools/ChatUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/DateTimeConvert.h"
#include "tests/tools/ChatTestSupport.h"

namespace {

using chattest::ScanScript;

// Texts that break a script literal that is not escaped.
const std::wstring NastyTexts[] = {
    L"plain",
    L"O'Brien",
    L"back\\slash",
    L"\\'",
    L"quote\" and 'single'",
    L"line\nbreak",
    L"cr\rlf",
    std::wstring(L"ls") + wchar_t(0x2028) + L"ps" + wchar_t(0x2029),
    L"'); alert(1); ('",
    L"\"}]}); alert(1); //",
    L"tab\tand \x01 bell\x07",
    L"</script><b>",
    L"",
};

// QuoteJsText supplies the quotes itself. The scan must find exactly one literal: a text that
// closed its quote early would leave a second literal, unpaired brackets or a different value.
TEST(ChatScripts, QuotedTextReadsBackAsItself) {
  for (const std::wstring& text : NastyTexts) {
    const chattest::TJsScan scan = ScanScript(L"f(" + QuoteJsText(text) + L");");
    ASSERT_TRUE(scan.Ok) << scan.Error << " for " << ::testing::PrintToString(text);
    ASSERT_EQ(1u, scan.Strings.size());
    EXPECT_EQ(text, scan.Strings[0]);
  }
}

TEST(ChatScripts, JsonEscapedTextReadsBackAsItself) {
  for (const std::wstring& text : NastyTexts) {
    // EscapeJsonText returns the text without quotes, so they are added here. The scan therefore
    // finds two literals, the key "msg" and then the text.
    const chattest::TJsScan scan = ScanScript(L"f({\"msg\":\"" + EscapeJsonText(text) + L"\"});");
    ASSERT_TRUE(scan.Ok) << scan.Error << " for " << ::testing::PrintToString(text);
    ASSERT_EQ(2u, scan.Strings.size());
    EXPECT_EQ(text, scan.Strings[1]);
  }
  // Pins the exact form, which reading back cannot do: a slash gets a backslash too, a line break
  // uses its short escape, and other control characters use four hex digits.
  EXPECT_EQ(L"a\\/b\\\"c\\\\d\\n\\u0001", EscapeJsonText(L"a/b\"c\\d\n\x01"));
}

TEST(ChatTexts, EntitiesAreDecodedInOnePass) {
  // Text produced by decoding is not decoded again: the second row ends as a visible entity, not
  // as a space. Names are case-sensitive and need their semicolon; anything else stays as it is.
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } rows[] = {
      {L"&quot;hi&quot; &lt;b&gt;", L"\"hi\" <b>"},
      {L"&amp;nbsp;", L"&nbsp;"},
      {L"&amp;lt;", L"&lt;"},
      {L"a&nbsp;b", L"a b"},
      {L"&AMP; &amp &", L"&AMP; &amp &"},
      {L"&amp;&amp;", L"&&"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.out, DecodeHtmlEntities(row.in)) << row.in;
}

TEST(ChatTexts, PageEscapesAreUndone) {
  // The form with u takes four hex digits and the short one takes two. A malformed or cut-off
  // escape stays as plain text, so the end of the text has to be checked before digits are read.
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } rows[] = {
      {L"%u041F%u0440%u0438", L"При"},
      {L"100%25 sure%21", L"100% sure!"},
      {L"%zz and %u12", L"%zz and %u12"},
      {L"end %4", L"end %4"},
      {L"%", L"%"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.out, UnescapeChatText(row.in)) << row.in;
}

TEST(ChatTexts, ChatHtmlBecomesText) {
  // A smiley becomes its name between colons, without the vel_ prefix and the extension. A link
  // keeps its address in brackets unless the address is just "#". Tags go before entities are
  // decoded, which is why the escaped script tag in the fifth row survives as text.
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } rows[] = {
      {L"hi <a href=\"#\"><img src=\"/images/data/smiles/vel_smile.gif\"></a>!", L"hi :smile:!"},
      {L"see <a href=\"http://x.test/p\" target=\"_blank\">page</a>", L"see page[http://x.test/p]"},
      {L"<a href=\"#\" onclick=\"f()\">Ann</a>", L"Ann"},
      {L"<B>bold</b> <I>it</i> <span class=\"x\">s</span> <div>d</div>", L"bold it s d"},
      {L"&amp;lt;b&amp;gt; &lt;script&gt;", L"&lt;b&gt; <script>"},
      {L"<a href=\"#\">open", L"open"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.out, StripChatHtml(row.in)) << row.in;
}

TEST(ChatTexts, LineBreaksAndTimesOfDay) {
  for (const wchar_t* text : {L"a\nb", L"a\rb", L"a\x2028", L"\x2029", L"a\x0B"})
    EXPECT_TRUE(HasLineBreak(text)) << ::testing::PrintToString(std::wstring(text));
  // Tabs, quotes and backslashes do not count as line breaks, so texts with them stay on one line.
  EXPECT_FALSE(HasLineBreak(L"one line\t'\"\\"));

  double fraction = 0;
  EXPECT_TRUE(TryParseChatTime(L"12:30", fraction));
  // The result is a fraction of a day, so 12:30 is 12.5 hours out of 24.
  EXPECT_DOUBLE_EQ(12.5 / 24, fraction);
  EXPECT_TRUE(TryParseChatTime(L"0:00:30", fraction));
  EXPECT_DOUBLE_EQ(30.0 / 86400, fraction);
  for (const wchar_t* bad : {L"24:00", L"12", L"12:60", L"a:b", L"1:2:3:4", L"", L"123:00"})
    EXPECT_FALSE(TryParseChatTime(bad, fraction)) << bad;
}

// ---------------------------------------------------------------- HTML protocol

// A plug-in of the HTML protocol with the base table and answers.
class THtmlChat : public TChatInstance {
 public:
  explicit THtmlChat(TChatHost host) : TChatInstance(L"THtmlChat", std::move(host)) {}
  // This answer selects the HTML protocol in the base class.
  bool IsJsonMode() override { return false; }
  // Goes by the order of the enum: channels after Private are unavailable, which the sending test
  // uses with Raid.
  bool IsChannelAvailable(TChatSendChannel channel, bool) override {
    return static_cast<int>(channel) <= static_cast<int>(TChatSendChannel::csPrivate);
  }
};

class HtmlChat : public ::testing::Test {
 protected:
  // World.Chat has to be set before the plug-in runs a script, because the fake page reads the
  // wait prefix through that pointer.
  void SetUp() override {
    Chat = std::make_unique<THtmlChat>(World.Host());
    World.Chat = Chat.get();
    Chat->Install();
  }
  chattest::TEnglishTexts Texts;
  // Declared before Chat so that it is destroyed after it: the host functions given to the plug-in
  // point into this object.
  chattest::TChatWorld World;
  std::unique_ptr<THtmlChat> Chat;
};

// The chat frame's lines.
const wchar_t ChatLog[] =
    // private, from Ann to the player, with a smiley and a link
    L"<msg_info id=\"msg101\" nick=\"Ann\"><span class=\"cml_prv\"><a href=\"#\">12:34</a> "
    L"<a href=\"#\">Ann</a> <a href=\"#\">'Me'</a>&nbsp;:&nbsp;</span><span class=\"t\">hi "
    L"<a href=\"#\"><img src=\"/images/data/smiles/vel_smile.gif\"></a> see "
    L"<a href=\"http://x.test/p\">page</a> &amp;lt;b&amp;gt;</span><msg_end>"
    // ignored sender
    L"<msg_info id=\"msg102\" nick=\"Troll\"><span class=\"cml_loc\"><a href=\"#\">12:35</a>"
    L"&nbsp;&nbsp;</span><span class=\"t\">buy gold</span><msg_end>"
    // location; a clan marker later in the message does not count
    L"<msg_info id=\"msgX\" nick=\"Bob\"><span class=\"cml_loc\"><a href=\"#\">12:36</a>"
    L"&nbsp;&nbsp;</span><span class=\"t\"><b>bold</b> <span class=\"cml_cln\">x</span></span>"
    L"<msg_end>"
    // a system line: the div marker
    L"<div class=\"cml_spc\"><msg_info id=\"msg104\"><a href=\"#\">not a time</a></b>&nbsp;&nbsp;"
    L"</span><span class=\"s\">Вы получили вещь «Щит»</span></div><msg_end>"
    // no marker at all, and an unfinished line at the end
    L"<msg_info id=\"msg105\" nick=\"Cid\">odd<msg_end>"
    L"<msg_info id=\"msg106\" nick=\"Dan\"><span class=\"cml_trd\">cut";

TEST_F(HtmlChat, LinesReachTheLogWithTheirMarkersRecipientsAndSmileys) {
  World.Notice.BeepOnMessage = true;
  // The log goes into a JSON string and so has to be escaped first. Ignored nicks are separated by
  // a bar.
  World.ChatDataAnswer =
      L"{\"ignoreTxt\":\"Troll|Spam\",\"logTxt\":\"" + EscapeJsonText(ChatLog) + L"\"}";
  // Only the chat data page triggers a request; the main page must not run any script.
  Chat->PageLoaded(L"http://game.test/main.php");
  EXPECT_TRUE(World.Scripts.empty());
  Chat->PageLoaded(L"http://game.test/cht_data.php?r=1");
  ASSERT_EQ(1u, World.Scripts.size());
  // Pump hands over the answer, and Advance then runs the plug-in's tick. Its 100 ms add no whole
  // second, so World.Unix stays the same, and the later check that a line without a time got the
  // current one depends on that.
  World.Pump();
  World.Advance(100);

  // Six lines go in and four come out: Troll is on the ignore list and Dan's line has no end mark.
  // Bob stays in Location because the first marker counts, and Cid's line, having no marker, gives
  // Unknown with an empty message.
  const std::vector<std::wstring> expected = {
      L"Private Ann>Me: hi :smile: see page[http://x.test/p] &lt;b&gt;",
      L"Location Bob>: bold x",
      L"System >: Вы получили вещь «Щит»",
      L"Unknown Cid>: ",
  };
  EXPECT_EQ(expected, World.LogLines());
  ASSERT_EQ(4u, World.Log.size());
  EXPECT_EQ(101u, World.Log[0]->MsgId());
  EXPECT_EQ(0u, World.Log[1]->MsgId());  // "msgX" is not a number
  // Four lines were logged, but only the private one makes a sound.
  EXPECT_EQ(std::vector<std::wstring>{L"sound SND_PRVMSGRECEIVED"}, World.Notices);
  ASSERT_EQ(1u, World.Signals.size());
  EXPECT_EQ(TChatSignal::FarmFinish, World.Signals[0].first);

  // 12:34 on the day within 12 hours of now; a text that is no time: now.
  const double local = UnixToLocalDateTime(World.Log[0]->When());
  const double fraction = local - std::floor(local);
  EXPECT_NEAR(12 * 60 + 34, fraction * 24 * 60, 0.01);
  EXPECT_LE(std::llabs(World.Log[0]->When() - World.Unix), 12 * 3600);
  EXPECT_EQ(World.Unix, World.Log[2]->When());

  // The same data again holds only repeats.
  Chat->PageLoaded(L"http://game.test/cht_data.php?r=2");
  World.Pump();
  World.Advance(100);
  EXPECT_EQ(4u, World.Log.size());
  EXPECT_EQ(1u, World.Notices.size());
}

TEST_F(HtmlChat, NoRequestWithoutNickOrMainTabAndNoneInBrokenAnswers) {
  World.Nick.clear();
  Chat->PageLoaded(L"http://game.test/cht_data.php");
  // The nick is restored first, so the missing main tab is the only thing that can hold back the
  // second request.
  World.Nick = L"Me";
  World.MainTab = false;
  Chat->PageLoaded(L"http://game.test/cht_data.php");
  EXPECT_TRUE(World.Scripts.empty());
  World.MainTab = true;
  // Covers text that is no JSON, a log of the wrong type and a root that is not an object. Each
  // answer is delivered on its own, and the ten seconds afterwards give delayed work time to run.
  for (const wchar_t* answer : {L"not json", L"{\"logTxt\":5}", L"[]"}) {
    World.ChatDataAnswer = answer;
    Chat->PageLoaded(L"http://game.test/cht_data.php");
    World.Pump();
  }
  World.Advance(10000);
  EXPECT_TRUE(World.Log.empty());
}

TEST_F(HtmlChat, SendingAndTypingKeepTheTextInItsLiteral) {
  // Holds a quote and a backslash, either of which would damage a literal that is not escaped. The
  // fake page also checks every script it is given, so broken quoting fails there as well.
  const std::wstring nick = L"O'Hara\\";
  Chat->SendChatText(L"prv[" + nick + L"] hi", TChatSendChannel::csClan);
  Chat->SendChatText(L"two\nlines", TChatSendChannel::csClan);
  Chat->SendChatText(L"raid", TChatSendChannel::csRaid);
  // Three calls leave two sends, made at once without a tick. The text with a line break is not
  // sent, and Raid, which this plug-in does not offer, goes out with code 0.
  ASSERT_EQ(2u, World.Sent.size());
  EXPECT_EQ(L"prv[" + nick + L"] hi", World.Sent[0].Msg);
  EXPECT_EQ(L"4", World.Sent[0].Type);
  EXPECT_EQ(L"0", World.Sent[1].Type);

  // Typing, unlike sending, accepts a line break. The flag in the second call puts the new text in
  // front of what the input already holds, which the script check below confirms.
  Chat->InsertIntoChatInput(L"it's \"mine\"\n", false);
  Chat->InsertIntoChatInput(L"to[Bob] ", true);
  World.Pump();
  EXPECT_EQ((std::vector<std::wstring>{L"it's \"mine\"\n", L"to[Bob] "}), World.Inputs);
  EXPECT_NE(std::wstring::npos, World.Scripts.back().find(L"'to[Bob] ' + input.value"));
  // Each insertion gives the browser the focus once; sending does not.
  EXPECT_EQ(2, World.Focused);
}

}  // namespace
