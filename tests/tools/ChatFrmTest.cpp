// The chat log window on the Xvfb display: row colours, wrapping and the
// following of new lines, the filters, the search, the repeat rejection,
// the histories in the settings file, nick copying, and the files (a
// selection saved and opened in a second window, a clear there that leaves
// the plug-in's own log alone).
#include "client/tools/ChatFrm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "client/shell/ClientIni.h"
#include "common/DateTimeConvert.h"
#include "common/IniUtil.h"
#include "platform/vcl/Forms.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/WindowShot.h"
#include "tests/tools/ChatTestSupport.h"

namespace {

using testsupport::TTempFolder;
using TCh = TChatSendChannel;

// Registered before main runs. googletest takes ownership, so nothing here deletes it.
const auto* const ZLibEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TZLibEnvironment);

// One fixed moment serves as the records' default time and as the windows' current day, so these
// rows count as today's whenever the tests run.
constexpr int64_t Now = 1700000000;

// The caller receives the ownership and usually hands it straight on to AddChatRecord. Mind the
// order: Assign takes the text before the two names, Rec takes it after them, and the compiler
// cannot notice a swap of three strings.
std::unique_ptr<TChatRecord> Rec(uint32_t id, TCh channel, const std::wstring& from,
                                 const std::wstring& to, const std::wstring& msg,
                                 int64_t when = Now) {
  auto record = std::make_unique<TChatRecord>();
  record->Assign(id, when, msg, from, to, channel);
  return record;
}

// Returns a marker text when another program holds the clipboard, so a failure can be told from
// empty contents. The handle still belongs to the clipboard: it is unlocked but not freed.
std::wstring ClipboardText() {
  std::wstring text;
  if (!OpenClipboard(nullptr)) return L"<clipboard busy>";
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// The condition is never true, so this handles messages for the whole time given. Use it where a
// timer or a paint has to happen and there is no single state to wait for.
void Pump(DWORD ms = 200) {
  testsupport::PumpMessagesUntil([] { return false; }, ms);
}

class ChatFrmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs before every test, but Application may be initialised only once in the process.
    static bool initialized = false;
    if (!initialized) vcl::Application->Initialize();
    initialized = true;
    DiscardClientIni();
    SetClientIniFileForTests(FFolder.File(L"Client.ini"));
  }
  void TearDown() override {
    // The loaded settings are dropped and the path is taken back, so later code does not go on
    // using a file in this test's folder.
    DiscardClientIni();
    SetClientIniFileForTests(std::wstring());
  }

  // A window of its own records (a file window) unless records are given.
  vcl::TComponentPtr<TChatForm> MakeWindow(TChatData* records = nullptr, TChatLog* log = nullptr) {
    vcl::TComponentPtr<TChatForm> form(new TChatForm(nullptr));
    form->AfterConstruction();
    // The hooks are set before Setup, so whatever Setup calls already reaches the test and not the
    // real program.
    Wire(*form);
    form->Setup(nullptr, records, log);
    return form;
  }
  // The hooks refer to the fixture, so a window must not outlive its test. Nick and Answer are
  // read at the time of the call: a test can change them after the window has been made.
  void Wire(TChatForm& form) {
    form.PlayerNick = [this] { return Nick; };
    form.InsertIntoChat = [this](const std::wstring& text) { Typed.push_back(text); };
    form.ShowMessageBox = [this](const std::wstring& text, const std::wstring& caption,
                                 unsigned) {
      Boxes.push_back(caption + L": " + text);
      return Answer;
    };
    form.Today = [] { return UnixToLocalDateTime(Now); };
  }
  // Reads the rows that passed the filters, in display order, and not the complete record list.
  static std::vector<std::wstring> Shown(TChatForm& form) {
    std::vector<std::wstring> texts;
    for (int i = 0; i < form.ViewRecords().GetCount(); ++i)
      texts.push_back(form.ViewRecords().GetChatRecord(i)->Msg());
    return texts;
  }

  chattest::TEnglishTexts FTexts;
  TTempFolder FFolder;
  std::wstring Nick = L"Me";
  std::vector<std::wstring> Typed;
  std::vector<std::wstring> Boxes;
  int Answer = IDYES;  // what the player answers a question box
};

TEST_F(ChatFrmTest, SetupNumbersTheToggleButtonsAndTimesOnlyTheMainWindow) {
  // Declared before the windows so that they are destroyed after them: a main window still writes
  // its log while it is being destroyed.
  TChatData records(true);
  TChatLog log(FFolder.File(L"ChatLog.chatw1"), records);
  auto file = MakeWindow();
  auto main = MakeWindow(&records, &log);
  for (TChatForm* form : {file.get(), main.get()}) {
    // The channel buttons in channel order from 101, then Mine, the word
    // filter and the search, each in a group of its own; all channels on.
    int expected = 101;
    // The unknown and foreign channels have no button and do not use up a number, so the group
    // numbers run on without a gap.
    for (int i = 0; i < ChatChannelCount; ++i) {
      vcl::TSpeedButton* button = form->ChannelButton(static_cast<TCh>(i));
      const auto channel = static_cast<TCh>(i);
      EXPECT_EQ(button == nullptr, channel == TCh::csUnknown || channel == TCh::csForeign) << i;
      if (!button) continue;
      // Speed buttons that share a group exclude each other. A group for each button, together
      // with AllowAllUp, lets every button be pressed and lifted on its own.
      EXPECT_EQ(button->GroupIndex(), expected++) << i;
      EXPECT_TRUE(button->Down()) << i;
      EXPECT_TRUE(button->AllowAllUp()) << i;
    }
    EXPECT_EQ(form->ChannelButton(TCh::csLocation), form->LocationSpeedButton);
    EXPECT_EQ(form->ChannelButton(TCh::csKing), form->KingSpeedButton);
    // After the loop, expected is the first number behind the last channel button.
    EXPECT_EQ(form->MineSpeedButton->GroupIndex(), expected);
    EXPECT_EQ(form->TextFilterSpeedButton->GroupIndex(), expected + 1);
    EXPECT_EQ(form->FindSpeedButton->GroupIndex(), expected + 2);
    for (vcl::TSpeedButton* button :
         {form->MineSpeedButton, form->TextFilterSpeedButton, form->FindSpeedButton})
      EXPECT_FALSE(button->Down());
    // Both kinds of window have the interval of one minute; what sets the main window apart is
    // that its timer is running.
    EXPECT_EQ(form->SaveTimer->Interval(), 60000u);
    EXPECT_EQ(form->Grid->ColWidths(0), 35);
    EXPECT_LE(form->Grid->ColWidths(0) + form->Grid->ColWidths(1), form->Grid->ClientWidth())
        << "the text column fits beside the scroll bar";
  }
  EXPECT_FALSE(file->SaveTimer->Enabled());
  EXPECT_TRUE(main->SaveTimer->Enabled());
}

TEST_F(ChatFrmTest, RowsArePaintedInChannelColoursAndLongLinesWrap) {
  auto form = MakeWindow();
  form->Show();
  form->AddChatRecord(Rec(1, TCh::csTrade, L"Ann", L"", L"selling a sword"));
  form->AddChatRecord(Rec(2, TCh::csPrivate, L"Bob", L"Me", L"hello"));
  // Sixty words are far more than one line of the text column holds, so this row has to wrap.
  std::wstring longText;
  for (int i = 0; i < 60; ++i) longText += L"word" + std::to_wstring(i) + L" ";
  form->AddChatRecord(Rec(3, TCh::csLocation, L"Cid", L"", longText));
  form->AddChatRecord(Rec(4, TCh::csLocation, L"Dan", L"", L"last"));
  // Row heights are worked out while messages are handled, so the picture and the height checks
  // have to wait for this.
  Pump();
  testsupport::TWindowShot shot = testsupport::ShootWindow(form->Grid->Handle());
  testsupport::SavePng(testsupport::ShootWindow(form->Handle()),
                       std::wstring(VEL_BINARY_DIR) + L"\\ChatForm.png");
  const auto pixelOf = [&](int row) {
    const RECT cell = form->Grid->CellRect(1, row);
    // One pixel inside the left edge at half height, to hit the background and not the text.
    return shot.At(cell.left + 1, (cell.top + cell.bottom) / 2);
  };
  struct Case {
    int Row;
    uint32_t Rgb;
  };
  // A selected row is drawn 48 darker in each colour part: 0xFF - 0x30 = 0xCF. The last row is the
  // selected one because the selection followed the new lines.
  const Case cases[] = {
      {0, 0xFFFFD0},  // Trade
      {1, 0xFFD7D7},  // Private
      {2, 0xFFFFFF},  // Location
      {3, 0xCFCFCF},  // Location, selected: 48 darker
  };
  for (const Case& c : cases) EXPECT_EQ(pixelOf(c.Row), c.Rgb) << "row " << c.Row;
  // A row is 15 pixels per text line plus 2: one line gives 17, two lines give 32. The long row
  // needs at least two, and without the 2 its height must be a multiple of 15.
  EXPECT_EQ(form->Grid->RowHeights(0), 17);
  EXPECT_GE(form->Grid->RowHeights(2), 32) << "the long line wraps";
  EXPECT_EQ((form->Grid->RowHeights(2) - 2) % 15, 0);
  // A first row beyond the last one means that the range of rows waiting for their height is
  // empty.
  EXPECT_GT(form->PendingFirstRow(), form->PendingLastRow()) << "heights done";
}

TEST_F(ChatFrmTest, ANewLineMovesTheSelectionOnlyFromTheLastRow) {
  struct Case {
    int SelectBefore;  // -1: the last row
    int SelectedAfter;
  };
  // The thirty lines fill rows 0 to 29, so the new line is row 30. From row 29 the selection moves
  // on to it; from row 3 it stays.
  for (const Case& c : {Case{-1, 30}, Case{3, 3}}) {
    auto form = MakeWindow();
    // Thirty rows of 17 pixels need 510, so a window this low has to scroll and a jump of the view
    // would be noticed.
    form->SetBounds(0, 0, 600, 200);
    form->Show();
    for (uint32_t i = 1; i <= 30; ++i)
      form->AddChatRecord(Rec(i, TCh::csLocation, L"Ann", L"", L"line " + std::to_wstring(i)));
    // Finishes the heights of the first thirty rows; otherwise the pending range checked below
    // would still contain them.
    Pump(100);
    if (c.SelectBefore >= 0) {
      form->Grid->SetRow(c.SelectBefore);
      // Set after the row, because selecting a row can scroll the grid by itself.
      form->Grid->SetTopRow(c.SelectBefore);
    }
    const int top = form->Grid->TopRow();
    form->AddChatRecord(Rec(100, TCh::csLocation, L"Ann", L"", L"new"));
    EXPECT_EQ(form->Grid->Row(), c.SelectedAfter) << c.SelectBefore;
    if (c.SelectBefore >= 0) {
      EXPECT_EQ(form->Grid->TopRow(), top) << "the view does not jump";
    }
    EXPECT_EQ(form->PendingFirstRow(), 30) << "only the new row's height is pending";
    EXPECT_EQ(form->PendingLastRow(), 30);
  }
}

TEST_F(ChatFrmTest, TheTimeColumnWidensWhileTheTopRowIsFromAnotherDay) {
  auto form = MakeWindow();
  form->SetBounds(0, 0, 600, 200);
  form->Show();
  const int total = form->Grid->ColWidths(0) + form->Grid->ColWidths(1);
  // Rows 0 to 19 are three days old and rows 20 to 39 are from today. Three full days put the old
  // rows on another calendar day in every time zone.
  for (uint32_t i = 1; i <= 20; ++i)
    form->AddChatRecord(Rec(i, TCh::csLocation, L"Ann", L"", L"old " + std::to_wstring(i),
                            Now - 3 * 86400));
  for (uint32_t i = 21; i <= 40; ++i)
    form->AddChatRecord(Rec(i, TCh::csLocation, L"Ann", L"", L"new " + std::to_wstring(i)));
  Pump(100);
  struct Case {
    int Top;
    int Width;
  };
  // Top rows 0 and 5 are old and need 64 pixels, row 25 is from today and needs 35. The last case
  // shows that the column widens again. The text column gives up or takes back the 29 pixels, so
  // the sum stays the same.
  for (const Case& c : {Case{0, 64}, Case{25, 35}, Case{5, 64}}) {
    form->Grid->SetTopRow(c.Top);
    EXPECT_EQ(form->Grid->ColWidths(0), c.Width) << c.Top;
    EXPECT_EQ(form->Grid->ColWidths(0) + form->Grid->ColWidths(1), total) << c.Top;
  }
}

TEST_F(ChatFrmTest, ChannelButtonsMineAndWordsFilterTheRows) {
  struct Case {
    const char* Name;
    std::vector<TCh> Up;  // channel buttons lifted
    bool Mine;
    std::wstring Nick;
    std::wstring Words;  // empty: the word filter is off
    std::vector<std::wstring> Shown;
  };
  // "Mine" keeps lines from or to the player, and does nothing while the nick is empty. Words are
  // compared without regard to case and must all occur; two blanks in a row leave an empty word
  // between them, which matches nothing. In the last case "to clan" is found through its sender
  // Me, as its text does not contain the word.
  const std::vector<Case> cases = {
      {"everything", {}, false, L"Me", L"", {L"buy ore", L"hi Me", L"to clan", L"sys", L"odd"}},
      {"trade hidden", {TCh::csTrade}, false, L"Me", L"", {L"hi Me", L"to clan", L"sys", L"odd"}},
      {"two hidden", {TCh::csClan, TCh::csSystem}, false, L"Me", L"", {L"buy ore", L"hi Me", L"odd"}},
      {"mine", {}, true, L"Me", L"", {L"hi Me", L"to clan"}},
      {"mine without a nick", {}, true, L"", L"", {L"buy ore", L"hi Me", L"to clan", L"sys", L"odd"}},
      {"one word", {}, false, L"Me", L"ORE", {L"buy ore"}},
      {"all words", {}, false, L"Me", L"hi me", {L"hi Me"}},
      {"two blanks match nothing", {}, false, L"Me", L"hi  me", {}},
      {"words and channels", {TCh::csPrivate}, false, L"Me", L"me", {L"to clan"}},
  };
  for (const Case& c : cases) {
    auto form = MakeWindow();
    Nick = c.Nick;
    form->AddChatRecord(Rec(1, TCh::csTrade, L"Ann", L"", L"buy ore"));
    form->AddChatRecord(Rec(2, TCh::csPrivate, L"Bob", L"Me", L"hi Me"));
    form->AddChatRecord(Rec(3, TCh::csClan, L"Me", L"", L"to clan"));
    form->AddChatRecord(Rec(4, TCh::csSystem, L"", L"", L"sys"));
    // Without a button this channel cannot be hidden, so the line stays in every case where only
    // channels are filtered.
    form->AddChatRecord(Rec(5, TCh::csUnknown, L"Eve", L"", L"odd"));  // no button
    for (TCh channel : c.Up) {
      // Setting the button down or up does not run its click handler, so the handler that rebuilds
      // the rows is called explicitly here and below.
      form->ChannelButton(channel)->SetDown(false);
      form->ChannelSpeedButtonClick(form->ChannelButton(channel));
    }
    form->MineSpeedButton->SetDown(c.Mine);
    form->ChannelSpeedButtonClick(form->MineSpeedButton);
    // Skipped without words, because switching the filter on with an empty text opens the error
    // box checked at the end.
    if (!c.Words.empty()) {
      form->FilterComboBox->SetText(c.Words);
      form->TextFilterSpeedButton->SetDown(true);
      form->TextFilterSpeedButtonClick(form->TextFilterSpeedButton);
    }
    EXPECT_EQ(Shown(*form), c.Shown) << c.Name;
  }
  // No words: a message, and the filter button comes up again.
  auto form = MakeWindow();
  // Blanks alone count as no words at all.
  form->FilterComboBox->SetText(L"   ");
  form->TextFilterSpeedButton->SetDown(true);
  form->TextFilterSpeedButtonClick(form->TextFilterSpeedButton);
  EXPECT_FALSE(form->TextFilterSpeedButton->Down());
  EXPECT_EQ(Boxes, std::vector<std::wstring>{L"Error: Filter string is not defined"});
}

TEST_F(ChatFrmTest, SearchSelectsTheNextMatchUpOrDown) {
  auto form = MakeWindow();
  const wchar_t* lines[] = {L"apple", L"pear", L"Apple pie", L"plum", L"apple juice"};
  for (uint32_t i = 0; i < 5; ++i) form->AddChatRecord(Rec(i + 1, TCh::csLocation, L"Ann", L"", lines[i]));
  struct Case {
    int From;
    std::wstring Text;
    bool Up;
    int Selected;  // -1: not found, the selection stays
  };
  // The search begins beside the selected row and does not wrap: from row 0, "APPLE" downwards
  // skips row 0 and finds row 2, while "apple" upwards finds nothing. The last case matches the
  // sender, since none of the texts contains "ann".
  const Case cases[] = {
      {0, L"APPLE", false, 2}, {2, L"apple", false, 4}, {4, L"apple", true, 2},
      {2, L"apple", true, 0},  {0, L"apple", true, -1}, {1, L"kiwi", false, -1},
      {0, L"ann", false, 1},
  };
  for (const Case& c : cases) {
    form->Grid->SetRow(c.From);
    Boxes.clear();
    EXPECT_EQ(form->FindText(c.Text, c.Up), c.Selected >= 0);
    // A failed search must leave the selection where it was.
    EXPECT_EQ(form->Grid->Row(), c.Selected >= 0 ? c.Selected : c.From);
    if (c.Selected < 0) {
      EXPECT_EQ(Boxes, std::vector<std::wstring>{L"Search complete: String \"" + c.Text +
                                                 L"\" not found"});
    }
  }
  form->SearchComboBox->SetText(L"");
  Boxes.clear();
  // The empty text is refused in DoTextSearch, the step that the buttons use, and not in FindText;
  // the button passed in decides the direction.
  form->DoTextSearch(form->SearchDownButton);
  EXPECT_EQ(Boxes, std::vector<std::wstring>{L"Error: Search string is not defined"});
}

TEST_F(ChatFrmTest, RepeatsAreRejectedWithinTheirWindows) {
  struct Case {
    const char* Name;
    int Between;  // other lines between the two
    bool WithId;
    bool Accepted;
  };
  // An id is compared with the last 50 lines, a line without an id with the last 30. With 49 lines
  // between, the first line is the 50th from the end and still counts; with 50 between it is the
  // 51st and the repeat is accepted.
  const Case cases[] = {
      {"same id right after", 0, true, false},
      {"same id 49 lines later", 49, true, false},
      {"same id 50 lines later", 50, true, true},
      {"same line without id", 0, false, false},
      {"same line 29 lines later", 29, false, false},
      {"same line 30 lines later", 30, false, true},
  };
  for (const Case& c : cases) {
    auto form = MakeWindow();
    // An id of 0 stands for a line without one; such a line is compared by its content.
    const uint32_t id = c.WithId ? 7 : 0;
    // With an id the text differs: only the id makes it a repeat.
    EXPECT_TRUE(form->AddChatRecord(Rec(id, TCh::csLocation, L"Ann", L"", L"first")));
    // The filler lines differ in id, sender and text, so they are accepted themselves and only
    // push the first line further back.
    for (int i = 0; i < c.Between; ++i)
      form->AddChatRecord(Rec(1000 + i, TCh::csLocation, L"Bob", L"", L"x" + std::to_wstring(i)));
    EXPECT_EQ(form->AddChatRecord(Rec(id, TCh::csLocation, L"Ann", L"",
                                      c.WithId ? L"second" : L"first")),
              c.Accepted)
        << c.Name;
  }
  // A filtered-out line is accepted but not shown.
  auto form = MakeWindow();
  form->TradeSpeedButton->SetDown(false);
  form->RebuildView();
  // The result says whether the line was taken into the log, not whether it can be seen: the
  // complete list grows while the view stays empty.
  EXPECT_TRUE(form->AddChatRecord(Rec(1, TCh::csTrade, L"Ann", L"", L"wts")));
  EXPECT_EQ(form->AllRecords().GetCount(), 1);
  EXPECT_EQ(form->ViewRecords().GetCount(), 0);
}

TEST_F(ChatFrmTest, HistoriesKeepTheNewestFiftyAndClampTheStoredCount) {
  {
    auto form = MakeWindow();
    // The window has no rows, so every search fails, yet the text still enters the history. The
    // "not found" reports go to the test's hook and open no box.
    for (int i = 0; i < 60; ++i) {
      form->SearchComboBox->SetText(L"text " + std::to_wstring(i));
      form->DoTextSearch(form->SearchDownButton);
    }
    form->SearchComboBox->SetText(L"TEXT 3");  // the same without regard to case
    form->DoTextSearch(form->SearchUpButton);
    for (int i = 0; i < 60; ++i) {
      form->FilterComboBox->SetText(L"word " + std::to_wstring(i));
      form->TextFilterSpeedButton->SetDown(true);
      form->TextFilterSpeedButtonClick(form->TextFilterSpeedButton);
    }
    form->SaveSearchHistory();
  }
  // A separate reader on the same file, so the checks see what was stored and not what the window
  // remembers. With "TEXT 3" in front, 49 places are left for "text 59" down to "text 11"; the
  // filter words have no such extra entry and reach down to "word 10".
  TUnicodeIniFile stored(FFolder.File(L"Client.ini"));
  EXPECT_EQ(stored.ReadInteger(L"ChatPluginSearch", L"Count", -1), 50);
  EXPECT_EQ(stored.ReadString(L"ChatPluginSearch", L"s0", L""), L"TEXT 3");
  EXPECT_EQ(stored.ReadString(L"ChatPluginSearch", L"s1", L""), L"text 59");
  EXPECT_EQ(stored.ReadString(L"ChatPluginSearch", L"s49", L""), L"text 11");
  EXPECT_FALSE(stored.ValueExists(L"ChatPluginSearch", L"s50"));
  EXPECT_EQ(stored.ReadInteger(L"ChatPluginFilter", L"Count", -1), 50);
  EXPECT_EQ(stored.ReadString(L"ChatPluginFilter", L"s0", L""), L"word 59");
  EXPECT_EQ(stored.ReadString(L"ChatPluginFilter", L"s49", L""), L"word 10");
  EXPECT_FALSE(stored.ValueExists(L"ChatPluginFilter", L"s50"));
  {
    // A new window has to load both lists from the file, newest entry first.
    auto form = MakeWindow();
    ASSERT_EQ(form->SearchComboBox->Count(), 50);
    EXPECT_EQ(form->SearchComboBox->Items(1), L"text 59");
    ASSERT_EQ(form->FilterComboBox->Count(), 50);
    EXPECT_EQ(form->FilterComboBox->Items(0), L"word 59");
  }
  // Count values from the file outside 0..50.
  struct Case {
    int Count;
    int Entries;
  };
  // 500 is cut to 50 and -3 becomes 0. With a count of 2 only two entries are read although sixty
  // are stored, so within the limits the count decides and not the keys found.
  for (const Case& c : {Case{500, 50}, Case{-3, 0}, Case{2, 2}}) {
    ClientIni().EraseSection(L"ChatPluginFilter");
    ClientIni().WriteInteger(L"ChatPluginFilter", L"Count", c.Count);
    for (int i = 0; i < 60; ++i) ClientIni().WriteString(L"ChatPluginFilter", L"s" + std::to_wstring(i), L"w");
    auto form = MakeWindow();
    EXPECT_EQ(form->FilterComboBox->Count(), c.Entries) << c.Count;
  }
}

TEST_F(ChatFrmTest, NicksGoToTheChatInputAndTheClipboardOnceEach) {
  auto form = MakeWindow();
  // The names are untidy on purpose: Bob is also a receiver in another spelling, Ann occurs twice,
  // Cid has blanks around him and one receiver is empty.
  form->AddChatRecord(Rec(1, TCh::csPrivate, L"Bob", L"bob, Ann", L"hi"));
  form->AddChatRecord(Rec(2, TCh::csLocation, L" Cid ", L"ANN,,Dan", L"yo"));
  form->Grid->SetSelection({0, 0, 1, 1});
  // Row by row the sender comes first, then the receivers. Names are trimmed, empty ones are
  // skipped and repeats are dropped without regard to case, keeping the first spelling: "Bob" when
  // senders are included, "bob" when only receivers are copied.
  form->CopyAllNicksToChatMenuItemClick(nullptr);
  form->CopySenderNickToChatMenuItemClick(nullptr);
  form->CopyReceiversNicksToChatMenuItemClick(nullptr);
  EXPECT_EQ(Typed, (std::vector<std::wstring>{L"prv[Bob] prv[Ann] prv[Cid] prv[Dan]",
                                              L"prv[Bob] prv[Cid]",
                                              L"prv[bob] prv[Ann] prv[Dan]"}));
  struct Case {
    void (TChatForm::*Click)(::TObject*);
    std::wstring Text;
  };
  const Case cases[] = {
      {&TChatForm::CopyAllNicksToBufferMenuItemClick, L"Bob,Ann,Cid,Dan"},
      {&TChatForm::CopyReceiversNicksToBufferMenuItemClick, L"bob,Ann,Dan"},
  };
  for (const Case& c : cases) {
    (form.get()->*c.Click)(nullptr);
    EXPECT_EQ(ClipboardText(), c.Text);
  }
  // The selection is given as left, top, right, bottom, so this is row 1 alone.
  form->Grid->SetSelection({0, 1, 1, 1});
  form->CopyMenuItemClick(nullptr);
  const std::wstring line = ClipboardText();
  // Copying a line keeps the names as they were received, with blanks and the empty receiver; only
  // the nick commands tidy them. The text is searched for and not compared as a whole, because
  // more may stand before the sender.
  EXPECT_NE(line.find(L" Cid  \u00BB ANN,,Dan: yo\r\n"), std::wstring::npos) << line;
  EXPECT_EQ(line.find(L"Bob"), std::wstring::npos);
}

TEST_F(ChatFrmTest, SavedRowsOpenInASecondWindowWhoseClearLeavesTheOwnLogAlone) {
  TChatData records(true);
  const std::wstring ownLog = FFolder.File(L"ChatLog.chatw1");
  TChatLog log(ownLog, records);
  auto main = MakeWindow(&records, &log);
  ASSERT_TRUE(main->IsMainWindow());
  for (uint32_t i = 1; i <= 4; ++i)
    main->AddChatRecord(Rec(i, TCh::csClan, L"Ann", L"", L"line " + std::to_wstring(i)));
  // The timer's handler is called directly, so the test need not wait a minute.
  main->SaveTimerTimer(nullptr);  // the minute's append writes the own log
  // The reference for the comparisons below. It must not be empty, or "unchanged" would prove
  // nothing.
  const std::string ownBytes = testsupport::ReadFileBytes(ownLog);
  ASSERT_FALSE(ownBytes.empty());

  main->Grid->SetSelection({0, 1, 1, 2});
  const std::wstring saved = FFolder.File(L"part.chat");
  ASSERT_TRUE(main->SaveSelectedRows(saved));
  // The window is returned as a plain pointer and is freed by hand further down.
  TChatForm* second = main->OpenLogWindow(saved);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->IsMainWindow());
  EXPECT_FALSE(second->SaveTimer->Enabled());
  EXPECT_EQ(second->Left(), main->Left() + 30);
  EXPECT_EQ(Shown(*second), (std::vector<std::wstring>{L"line 2", L"line 3"}));
  EXPECT_EQ(second->Caption(), L" Chat log (part.chat)");

  // Answer is still IDYES, so the question is confirmed. The clear empties this window's records
  // only: the main window, the own log and the file it was opened from keep their contents.
  second->ClearLogSpeedButtonClick(nullptr);  // confirmed
  EXPECT_EQ(second->AllRecords().GetCount(), 0);
  EXPECT_EQ(records.GetCount(), 4) << "the main window keeps its records";
  EXPECT_EQ(testsupport::ReadFileBytes(ownLog), ownBytes) << "the own log is not written";
  EXPECT_EQ(testsupport::ReadFileBytes(saved).empty(), false);
  vcl::TComponent::Free(second);

  // A clear the player declines changes nothing.
  Answer = IDNO;
  main->ClearLogSpeedButtonClick(nullptr);
  EXPECT_EQ(main->ViewRecords().GetCount(), 4);
  EXPECT_EQ(testsupport::ReadFileBytes(ownLog), ownBytes);
  // The main window's clear empties the own log.
  Answer = IDYES;
  main->ClearLogSpeedButtonClick(nullptr);
  // The log is loaded again into an empty list, so the test depends on the records it holds and
  // not on the file being zero bytes long.
  TChatData reread(true);
  LoadChatLogFile(ownLog, reread, false);
  EXPECT_EQ(reread.GetCount(), 0);
  EXPECT_EQ(main->ViewRecords().GetCount(), 0);
}

TEST_F(ChatFrmTest, ClosingHidesTheMainWindowAndItsDestructionWritesTheLog) {
  TChatData records(true);
  const std::wstring ownLog = FFolder.File(L"ChatLog.chatw1");
  TChatLog log(ownLog, records);
  auto main = MakeWindow(&records, &log);
  const int64_t now = GetUnixTimeNow();  // kept by the retention at the flush
  for (uint32_t i = 1; i <= 3; ++i)
    main->AddChatRecord(Rec(i, TCh::csClan, L"Ann", L"", L"line " + std::to_wstring(i), now));
  main->SearchComboBox->SetText(L"ore");
  main->DoTextSearch(main->SearchDownButton);
  main->Show();
  // Closing the main window only hides it: it stays in ChatWindows and goes on holding the log.
  // Messages are handled before the checks, so that a delayed release would be noticed.
  main->Close();
  Pump(100);
  EXPECT_FALSE(main->Visible()) << "hidden";
  EXPECT_NE(std::find(ChatWindows().begin(), ChatWindows().end(), main.get()), ChatWindows().end())
      << "not freed";
  EXPECT_EQ(TUnicodeIniFile(FFolder.File(L"Client.ini")).ReadString(L"ChatPluginSearch", L"s0", L""),
            L"ore")
      << "the histories are saved on close";
  // The lines are still only in memory, since the timer has not fired and closing does not write
  // the log. This also shows that the file checked below comes from the destruction.
  EXPECT_TRUE(testsupport::ReadFileBytes(ownLog).empty()) << "nothing written before the minute";

  // Destroys the window while log and records still exist, which the last write needs.
  main.reset();  // the plug-in stops
  EXPECT_TRUE(ChatWindows().empty());
  TChatData reread(true);
  LoadChatLogFile(ownLog, reread, false);
  ASSERT_EQ(reread.GetCount(), 3) << "the destruction flushed the log";
  EXPECT_EQ(reread.GetChatRecord(2)->Msg(), L"line 3");

  // A window opened from the file is freed by its close.
  auto owner = MakeWindow();
  TChatForm* opened = owner->OpenLogWindow(ownLog);
  ASSERT_NE(opened, nullptr);
  ASSERT_EQ(ChatWindows().size(), 2u);
  // The window is freed while the messages are handled, not inside Close, hence the wait. The
  // pointer must not be used after this; only the owner is left in the list.
  opened->Close();
  Pump(100);
  EXPECT_EQ(ChatWindows().size(), 1u) << "a file window is freed when closed";
}

}  // namespace
