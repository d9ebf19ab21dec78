// The reminders without a window: the check on a clock and tick count of
// the test (announcement order and gap, the period advance, the texts and
// window signals), the file's round trip, a file cut short (whole records
// only, the original kept as ".bak" at the next save) and a write that
// fails half-way (the old file stays).
#include "client/tools/ReminderFrm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "client/shell/BaseClientFrm.h"
#include "client/tools/EditReminderFrm.h"
#include "common/FileUtil.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Grids.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/WindowShot.h"
#include "tests/tools/ChatTestSupport.h"

namespace {

using testsupport::TTempFolder;

void Pump(DWORD ms) { testsupport::PumpFor(ms); }

// A TDateTime counts days as a double, so a minute is 1/1440 of a day and an hour 1/24. Neither
// has an exact binary form, which is why due times that went through arithmetic are compared with
// a tolerance further down.
constexpr double Minute = 1.0 / 1440;
constexpr double Hour = 1.0 / 24;
// 14.03.2025 12:00 local time.
constexpr TDateTime Noon = 45730.5;

// One chat line together with the test's tick count when it was sent, so that the gap between two
// announcements can be measured.
struct TAnnouncement {
  uint32_t Tick;
  std::wstring Chat;
};

// A reminder plug-in on the test's clock, tick count, nicks and signals.
class TReminderWorld {
 public:
  // Sets the plug-in's data folder first and then gives the plug-in callbacks that read this
  // object's members at the moment of the call. A test can therefore change the nick, the window
  // mode or the clock after construction. The callbacks hold this object's address, so it must not
  // be copied or moved.
  explicit TReminderWorld(const std::wstring& folder) {
    SetPluginDataFolderForTests(folder, L"VelClient.exe");
    TReminderHost host;
    host.Now = [this] { return Now; };
    host.TickCount = [this] { return Tick; };
    host.SettingsNick = [this] { return SettingsNick; };
    host.PageNick = [this] { return PageNick; };
    host.SendChat = [this](const std::wstring& text) { Chat.push_back({Tick, text}); };
    host.PlaySoundResource = [this](const std::wstring& name) { Sounds.push_back(name); };
    host.WindowMode = [this] { return Mode; };
    host.FlashMainWindow = [this] { Signals.push_back(L"flash"); };
    host.ShowTrayBalloon = [this](const std::wstring& title, const std::wstring& text) {
      Signals.push_back(L"balloon " + title + L": " + text);
    };
    host.SetTrayAnimation = [this](int32_t kind) {
      Signals.push_back(L"animation " + std::to_wstring(kind));
    };
    Plugin = std::make_unique<TReminderInstance>(std::move(host));
  }
  // The data folder is set through a free function, not per plug-in. Two worlds alive together
  // must use the same folder, and the first one to end clears the setting for both.
  ~TReminderWorld() { SetPluginDataFolderForTests(L"", L""); }

  // Appends without sorting or saving. The returned reference stays good while the list grows or
  // is reordered, because the list holds pointers to the records; it dangles once the record is
  // removed.
  TReminderRecord& Add(TDateTime when, double period, const std::wstring& content) {
    auto r = std::make_unique<TReminderRecord>();
    r->When = when;
    r->Period = period;
    r->Content = content;
    TReminderRecord& ref = *r;
    Plugin->Reminders.push_back(std::move(r));
    return ref;
  }
  // Runs the 500 ms check for ms milliseconds of the test's clock.
  void Run(uint32_t ms) {
    // A span that is not a multiple of 500 is rounded up to a whole step: Run(700) makes two
    // checks.
    for (uint32_t t = 0; t < ms; t += 500) {
      // Both clocks move before the check, so the first check of a new world sees tick 100500 and
      // half a second past noon, not noon itself.
      Tick += 500;
      Now += 500.0 / 86400000.0;
      Plugin->CheckReminders();
    }
  }

  TDateTime Now = Noon;
  uint32_t Tick = 100000;
  std::wstring SettingsNick = L"Hero";
  std::wstring PageNick = L"Hero";
  int32_t Mode = cwmNormal;
  std::vector<TAnnouncement> Chat;
  std::vector<std::wstring> Sounds, Signals;
  // Declared last so that it is destroyed first, while the vectors and values its callbacks use
  // still exist.
  std::unique_ptr<TReminderInstance> Plugin;
};

// Both reminders are due at the first check, but a check announces one at most; the other has to
// wait until the gap has passed. The 12 seconds run here are 24 checks, enough for both and for
// showing that no third line follows.
TEST(Reminder, TwoDueTogetherComeInSortedOrderAtLeastFourSecondsApart) {
  chattest::TEnglishTexts texts;
  TTempFolder folder;
  TReminderWorld world(folder.Path());
  // The two due times are equal, so the list order alone decides which is announced first.
  world.Add(Noon - Minute, 0, L"first");
  world.Add(Noon - Minute, 0, L"second");
  world.Run(12000);
  ASSERT_EQ(world.Chat.size(), 2u);
  EXPECT_NE(world.Chat[0].Chat.find(L"first"), std::wstring::npos);
  EXPECT_NE(world.Chat[1].Chat.find(L"second"), std::wstring::npos);
  // The comparison is strict: a second line exactly ReminderGapMs after the first would fail.
  EXPECT_GT(world.Chat[1].Tick - world.Chat[0].Tick, ReminderGapMs);
  EXPECT_EQ(world.Sounds, (std::vector<std::wstring>{L"SND_REMIND", L"SND_REMIND"}));
  // Both are one-time reminders: announced once, then off and kept.
  ASSERT_EQ(world.Plugin->Count(), 2);
  EXPECT_TRUE(world.Plugin->Reminder(0).Disabled && world.Plugin->Reminder(1).Disabled);
}

// A reminder that missed many periods gives one announcement, not one for each missed period, and
// then moves to the first due time that is not past. With an hourly period and 5 h 10 min overdue
// it was due at 06:50, so the next time is 12:50, 50 minutes after noon.
TEST(Reminder, OverdueRepeatingReminderIsAnnouncedOnceAndMovesPastNow) {
  chattest::TEnglishTexts texts;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Repeats is false for a period of zero, below zero, not a number or infinite. Such a reminder
  // is treated as a one-time one: announced, switched off, and its due time left as it was.
  struct TCase {
    const char* Name;
    double Overdue;  // days before now
    double Period;
    bool Repeats;
    double Next;  // due time after the check, relative to now
  } cases[] = {
      {"hourly, 5 h 10 min overdue", 5 * Hour + 10 * Minute, Hour, true, 50 * Minute},
      {"daily, 3 days overdue", 3 + 2 * Hour, 1, true, 1 - 2 * Hour},
      {"every minute, a day overdue", 1, Minute, true, Minute},
      {"no period", Hour, 0, false, -Hour},
      {"negative period", Hour, -Hour, false, -Hour},
      {"not a number", Hour, nan, false, -Hour},
      {"infinite", Hour, inf, false, -Hour},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempFolder folder;
    TReminderWorld world(folder.Path());
    TReminderRecord& r = world.Add(Noon - c.Overdue, c.Period, L"drink");
    // Half a minute is 60 checks, yet shorter than the smallest period in the table. The
    // every-minute reminder moves to 12:01 and must not come up a second time within the run.
    world.Run(30000);
    ASSERT_EQ(world.Chat.size(), 1u);
    // The expected time text is computed for noon although the check ran half a second later. That
    // makes no difference here, as each case is at least an hour overdue, far from the ten-minute
    // limit below which the time is left out.
    EXPECT_EQ(world.Chat[0].Chat, L"prv[Hero]Reminder from " + ReminderTimeText(Noon - c.Overdue, Noon) +
                                      L": drink");
    // The moment of the first check, which is when the due time is advanced. The every-minute case
    // depends on it: a due time of exactly noon is already half a second past, so the next one is
    // 12:01.
    const TDateTime checkedAt = Noon + 500.0 / 86400000.0;
    EXPECT_EQ(r.Disabled, !c.Repeats);
    if (c.Repeats) {
      EXPECT_GE(r.When, checkedAt);
      // One period earlier would still be in the past, so the advance took the smallest number of
      // whole periods that suffices.
      EXPECT_LT(r.When - c.Period, checkedAt);
      EXPECT_NEAR(r.When - Noon, c.Next, 1e-6);
    } else {
      // Exact equality is right here, since the due time must not have been computed anew.
      EXPECT_EQ(r.When, Noon - c.Overdue);
    }
  }
}

// How late the reminder is picks the text: up to nine minutes late gives no time, eleven minutes
// gives 11:49, and a whole day adds the date. The window mode picks the signals: none for a normal
// window, a flash when minimized, a balloon and an animation in the tray.
TEST(Reminder, AnnouncementTextsAndWindowSignals) {
  chattest::TEnglishTexts texts;
  struct TCase {
    const char* Name;
    double Overdue;
    int32_t Mode;
    std::wstring PageNick;
    std::wstring Chat;  // empty: nothing sent
    std::vector<std::wstring> Signals;
  } cases[] = {
      {"within ten minutes", 9 * Minute, cwmNormal, L"Hero", L"prv[Hero]Reminder: tea", {}},
      {"later today", 11 * Minute, cwmMinimized, L"Hero", L"prv[Hero]Reminder from 11:49: tea",
       {L"flash"}},
      {"another day", 1, cwmTray, L"Hero", L"prv[Hero]Reminder from 13.03.25 12:00: tea",
       {L"balloon Reminder: tea", L"animation 1"}},
      {"no nick reported by the page", Minute, cwmNormal, L"", L"", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempFolder folder;
    TReminderWorld world(folder.Path());
    world.Mode = c.Mode;
    world.PageNick = c.PageNick;
    world.Add(Noon - c.Overdue, 0, L"tea");
    // Exactly one check, so the signals and the sound can be compared as complete lists.
    world.Run(500);
    if (c.Chat.empty()) {
      EXPECT_TRUE(world.Chat.empty());
    } else {
      ASSERT_EQ(world.Chat.size(), 1u);
      EXPECT_EQ(world.Chat[0].Chat, c.Chat);
    }
    EXPECT_EQ(world.Sounds.size(), 1u) << "the sound plays without a nick as well";
    EXPECT_EQ(world.Signals, c.Signals);
  }
}

TEST(Reminder, WithoutTheSettingsNickNothingIsEverDue) {
  chattest::TEnglishTexts texts;
  TTempFolder folder;
  TReminderWorld world(folder.Path());
  world.SettingsNick.clear();
  TReminderRecord& r = world.Add(Noon - Hour, Hour, L"x");
  world.Run(10000);
  EXPECT_TRUE(world.Chat.empty() && world.Sounds.empty());
  // The hourly reminder is not moved on silently either; it keeps its old due time, so it is not
  // lost while the nick is unknown.
  EXPECT_EQ(r.When, Noon - Hour);
}

// Units that are zero are left out, and the text ends with a space. Hours and minutes are inexact
// fractions of a day, so the conversion has to round: 2/24 + 5/1440 may lie slightly below 125
// minutes and must still give 2 h. 5 m.
TEST(Reminder, PeriodTexts) {
  chattest::TEnglishTexts texts;
  const struct {
    double Period;
    std::wstring Text;
  } cases[] = {
      {0, L""},
      {-1, L""},
      {Minute * 30, L"30 m. "},
      {Hour * 2 + Minute * 5, L"2 h. 5 m. "},
      {3, L"3 d. "},
      {1 + Hour + Minute, L"1 d. 1 h. 1 m. "},
  };
  for (const auto& c : cases) EXPECT_EQ(PeriodText(c.Period), c.Text) << c.Period;
}

TEST(Reminder, RemindersSurviveAReloadSorted) {
  TTempFolder folder;
  {
    TReminderWorld world(folder.Path());
    // Added in the wrong order, so that the reload shows the sorting.
    world.Add(Noon + 2, Hour, L"later");
    // 300 characters do not fit a length of one byte, and this letter lies outside Latin-1, so a
    // long text and a two-byte character are tested in one record.
    TReminderRecord& r = world.Add(Noon + 1, 0, std::wstring(300, L'\x0416'));
    r.ServerTime = true;
    r.Disabled = true;
    world.Plugin->SortAndSave();
  }
  // The first world had to end before this one starts, because its destructor clears the data
  // folder that this constructor sets.
  TReminderWorld world(folder.Path());
  world.Plugin->LoadData();
  ASSERT_EQ(world.Plugin->Count(), 2);
  const TReminderRecord& a = world.Plugin->Reminder(0);
  const TReminderRecord& b = world.Plugin->Reminder(1);
  // Compared exactly: the time is expected to come back from the file unchanged to the last bit.
  EXPECT_EQ(a.When, Noon + 1);
  EXPECT_EQ(a.Content, std::wstring(300, L'\x0416'));
  EXPECT_TRUE(a.ServerTime && a.Disabled);
  EXPECT_EQ(b.When, Noon + 2);
  EXPECT_EQ(b.Period, Hour);
  EXPECT_EQ(b.Content, L"later");
  // A file that was read whole asks for no backup, so the next save may simply replace it.
  EXPECT_FALSE(world.Plugin->KeepBackupOnSave);
  EXPECT_FALSE(FileExistsTimed(world.Plugin->GetDataFilePath() + L".bak"));
}

TEST(Reminder, AFileCutShortLoadsTheWholeRecordsAndIsKeptAsBackup) {
  // Three records: 8 + 3 * (18 + 1 + 2 * 5) bytes.
  std::string full;
  {
    TTempFolder folder;
    TReminderWorld world(folder.Path());
    // Texts of equal length make each record 29 bytes, so the cuts below can be worked out from
    // the sizes.
    for (const wchar_t* text : {L"alpha", L"bravo", L"charl"}) world.Add(Noon + 1, 0, text);
    full = world.Plugin->Serialize();
  }
  ASSERT_EQ(full.size(), 8u + 3 * 29);
  // The count takes bytes 4 to 7, lowest byte first. These values make it 2147483647 while three
  // records follow, so the loader must stop at the end of the bytes and must not reserve memory by
  // the count.
  std::string hugeCount = full;
  hugeCount[4] = '\xFF';
  hugeCount[5] = '\xFF';
  hugeCount[6] = '\xFF';
  hugeCount[7] = '\x7F';
  // The cuts by numbers: 12 bytes end halfway through the first 8-byte time; 8 + 29 + 25 = 62
  // bytes end after three of the five characters of the second text; 66 bytes end cleanly after
  // two records, but the count still says three.
  const struct {
    const char* Name;
    std::string Bytes;
    size_t Whole;
  } cases[] = {
      {"cut inside the count", full.substr(0, 6), 0},
      {"cut inside the first time", full.substr(0, 12), 0},
      {"cut inside the second text", full.substr(0, 8 + 29 + 25), 1},
      {"cut after two records", full.substr(0, 8 + 2 * 29), 2},
      {"a count far beyond the bytes", hugeCount, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempFolder folder;
    TReminderWorld world(folder.Path());
    const std::wstring path = world.Plugin->GetDataFilePath();
    // Nothing has been saved in this temporary folder yet, so the folder of the data file is made
    // by hand. It must match the path that GetDataFilePath gives.
    ForceFolder(folder.Path() + L"\\Quarrystone\\VelClient");
    testsupport::WriteFileBytes(path, c.Bytes);
    world.Plugin->LoadData();
    ASSERT_EQ(world.Plugin->Count(), static_cast<int32_t>(c.Whole));
    for (int32_t i = 0; i < world.Plugin->Count(); ++i) {
      EXPECT_EQ(world.Plugin->Reminder(i).When, Noon + 1) << "no record dated 1899";
      EXPECT_EQ(world.Plugin->Reminder(i).Content.size(), 5u);
    }
    // A half-read record with a time of zero would be long overdue and would be announced at the
    // first of these four checks.
    world.Run(2000);
    EXPECT_TRUE(world.Chat.empty()) << "nothing phantom is due";
    // Writes the whole records back as a new file. The damaged bytes must first have gone to the
    // .bak file, since this save replaces the last copy of them.
    world.Plugin->SaveData();
    EXPECT_EQ(testsupport::ReadFileBytes(path + L".bak"), c.Bytes);
    TReminderWorld again(folder.Path());
    again.Plugin->LoadData();
    EXPECT_EQ(again.Plugin->Count(), static_cast<int32_t>(c.Whole));
    EXPECT_FALSE(again.Plugin->KeepBackupOnSave) << "the new file is whole";
    // Only the first overwrite keeps the backup.
    testsupport::WriteFileBytes(path + L".bak", "older");
    // The marker written to the .bak file must survive this second save: the main file is whole by
    // now, and copying it over the backup would destroy the damaged original.
    world.Plugin->SaveData();
    EXPECT_EQ(testsupport::ReadFileBytes(path + L".bak"), "older");
  }
}

TEST(Reminder, AWriteThatFailsHalfWayLeavesTheOldFile) {
  TTempFolder folder;
  TReminderWorld world(folder.Path());
  world.Add(Noon, 0, L"kept");
  world.Plugin->SaveData();
  const std::wstring path = world.Plugin->GetDataFilePath();
  const std::string before = testsupport::ReadFileBytes(path);
  world.Add(Noon + 1, 0, std::wstring(2000, L'y'));
  // The first file is 8 + 18 + 1 + 8 = 35 bytes, but the new text alone needs 4000, so a budget of
  // 100 runs out in the middle of the second record.
  SetFileWriteBudget(100);
  world.Plugin->SaveData();
  // Put back before any check that could end the test, or the budget would also hit the writes of
  // later tests.
  SetFileWriteBudget(-1);
  EXPECT_EQ(testsupport::ReadFileBytes(path), before);
  WIN32_FIND_DATAW found;
  // The search gives an invalid handle when no name matches. The folder itself exists, as the old
  // file was just read from it, so this really means that there is no .tmp file.
  HANDLE search = FindFirstFileW((folder.Path() + L"\\Quarrystone\\VelClient\\*.tmp").c_str(), &found);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "no temporary file is left behind";
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

TEST(Reminder, TheAdvanceIsOneStepNeverALoop) {
  // A period of a millisecond, a century overdue: one computation.
  const TDateTime when = Noon - 36500;
  const double period = 1.0 / 86400000.0;
  // A century of milliseconds is 36500 * 86400000, about 3.15 million million periods. Adding them
  // one by one would hang the check that runs on the window's timer.
  const TDateTime next = AdvanceDueTime(when, period, Noon);
  EXPECT_GE(next, Noon);
  EXPECT_LT(next - period, Noon);
  EXPECT_EQ(AdvanceDueTime(Noon + 1, Hour, Noon), Noon + 1) << "not yet due";
}

// Message boxes of the dialogs answered OK and recorded.
class TRecordedMessages {
 public:
  // The hook is shared by all dialogs and the function stored in it points to this object, so the
  // destructor must take it out again. One recorder at a time: a second one would replace the
  // first.
  TRecordedMessages() {
    DialogMessageBox() = [this](const std::wstring& text, const std::wstring&, unsigned) {
      Texts.push_back(text);
      return IDOK;
    };
  }
  ~TRecordedMessages() { DialogMessageBox() = nullptr; }
  std::vector<std::wstring> Texts;
};

TEST(ReminderWindow, ListShowsTheRemindersAndNewEditDeleteKeepItSortedAndBounded) {
  chattest::TEnglishTexts texts;
  TRecordedMessages messages;
  ASSERT_TRUE(testsupport::BindTestZLib());
  TTempFolder folder;
  TReminderWorld world(folder.Path());
  // Affects the one record with ServerTime set: due on 16.03. at 12:00 local time, it is listed as
  // 10:00.
  world.Plugin->Host.LocalToServer = [](TDateTime t) { return t - 2 * Hour; };
  world.Add(Noon + 1, 1 + 2 * Hour + 30 * Minute, L"Water the plants\r\nin the garden");
  world.Add(Noon + 2, 0, L"Raid with the clan").ServerTime = true;
  world.Add(Noon + 3, Hour, L"Old one").Disabled = true;
  // The window fills its grid while it is constructed, so the records and the time conversion have
  // to be in place before this line.
  world.Plugin->ReminderForm = std::make_unique<TReminderForm>(nullptr, world.Plugin.get());
  TReminderForm* form = world.Plugin->ReminderForm.get();
  // Stopped so that no check runs while messages are pumped; the test calls the button handlers
  // directly.
  form->CheckTimer->SetEnabled(false);
  vcl::TStringGrid& grid = *form->Grid;
  ASSERT_EQ(grid.RowCount(), 4);
  const std::wstring rows[][4] = {
      {L" Time", L" Period ", L" On", L" Reminder text"},
      {L"15.03.25 12:00", L"1 d. 2 h. 30 m. ", L"On", L"Water the plants"},
      {L"16.03.25 10:00 (Server)", L"", L"On", L"Raid with the clan"},
      {L"17.03.25 12:00", L"1 h. ", L"Off", L"Old one"},
  };
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(grid.Cells(c, r), rows[r][c]) << r << "," << c;
  form->Show();
  Pump(300);
  testsupport::SavePng(testsupport::ShootWindow(form->Handle(), true),
                       std::wstring(VEL_BINARY_DIR) + L"\\ReminderFrm.png");

  // New: the edited record is sorted in and saved; Cancel drops it.
  form->EditHook = [](TReminderRecord& r) {
    r.When = Noon + 0.5;
    r.Content = L"soon";
    return true;
  };
  form->CreateTBItemClick(nullptr);
  ASSERT_EQ(world.Plugin->Count(), 4);
  EXPECT_EQ(world.Plugin->Reminder(0).Content, L"soon");
  EXPECT_EQ(grid.Cells(3, 1), L"soon");
  // The hook changes the record and then cancels, so the dialog must have worked on a record that
  // is not yet in the list.
  form->EditHook = [](TReminderRecord& r) {
    r.Content = L"dropped";
    return false;
  };
  form->CreateTBItemClick(nullptr);
  EXPECT_EQ(world.Plugin->Count(), 4);
  // Edit moves the record to its new place; Delete removes the selected one.
  form->EditHook = [](TReminderRecord& r) {
    r.When = Noon + 10;
    return true;
  };
  // Row 0 holds the titles, so row 1 is reminder 0. Its new time, ten days ahead, puts it behind
  // the other three, at index 3 and row 4, which is the row deleted next.
  grid.SetRow(1);
  form->EditTBItemClick(nullptr);
  EXPECT_EQ(world.Plugin->Reminder(3).Content, L"soon");
  grid.SetRow(4);
  form->DeleteTBItemClick(nullptr);
  ASSERT_EQ(world.Plugin->Count(), 3);
  EXPECT_EQ(world.Plugin->Reminder(2).Content, L"Old one");
  TReminderWorld reloaded(folder.Path());
  reloaded.Plugin->LoadData();
  EXPECT_EQ(reloaded.Plugin->Count(), 3) << "every change is saved";

  // The 21st reminder cannot be made.
  while (world.Plugin->Count() < ReminderLimit) world.Add(Noon + 20, 0, L"more");
  // The hook would accept, so the limit alone can stop the new record.
  form->EditHook = [](TReminderRecord&) { return true; };
  form->CreateTBItemClick(nullptr);
  EXPECT_EQ(world.Plugin->Count(), ReminderLimit);
  // This is the only message of the whole test: cancelling and deleting did not bring up a box
  // through this hook.
  EXPECT_EQ(messages.Texts,
            std::vector<std::wstring>{L"The total number of reminders can not be more than twenty"});
  // The window was given a bare pointer to the plug-in, so it is dropped while the plug-in is
  // still complete.
  world.Plugin->ReminderForm.reset();
}

TEST(ReminderWindow, EditDialogStoresWhatWasEnteredAndRefusesBadNumbers) {
  chattest::TEnglishTexts texts;
  ASSERT_TRUE(testsupport::BindTestZLib());
  TTempFolder folder;
  TReminderWorld world(folder.Path());
  // A When of 0 means that the due time is not checked. In the last case the delay is good and the
  // period is not, so the due time is stored although the dialog refuses.
  struct TCase {
    const char* Name;
    std::wstring After[3];  // days, hours, minutes
    bool Periodic;
    std::wstring Period[3];
    bool Enabled;
    bool Stored;
    double When;  // after now
    double Period_;
    bool Disabled;
  } cases[] = {
      {"remind after a minute", {L"0", L"0", L"1"}, false, {L"0", L"0", L"0"}, true, true, Minute, 0,
       false},
      {"after a day and two hours, every 90 minutes, off", {L"1", L"2", L"0"}, true,
       {L"0", L"1", L"30"}, false, true, 1 + 2 * Hour, 1.5 * Hour, true},
      {"a delay that is not a number", {L"0", L"x", L"1"}, false, {L"0", L"0", L"0"}, true, false, 0,
       0, false},
      {"a negative period", {L"0", L"0", L"5"}, true, {L"0", L"-1", L"0"}, true, false, 5 * Minute,
       0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordedMessages messages;
    TEditReminderForm form(nullptr, world.Plugin.get());
    // Set before LoadRecord, because the delay fields are computed from this clock on loading and
    // added to it on storing.
    form.Now = [] { return Noon; };
    TReminderRecord record;
    form.LoadRecord(record);
    form.rbRemindAfter->SetChecked(true);
    form.UpdateRemindKind();
    form.eAfterDays->SetText(c.After[0]);
    form.eAfterHours->SetText(c.After[1]);
    form.eAfterMinutes->SetText(c.After[2]);
    form.cbRemindPeriodically->SetChecked(c.Periodic);
    form.ePeriodDays->SetText(c.Period[0]);
    form.ePeriodHours->SetText(c.Period[1]);
    form.ePeriodMinutes->SetText(c.Period[2]);
    form.cbEnabled->SetChecked(c.Enabled);
    form.mContent->SetText(L"text");
    // StoreRecord writes field by field and returns false at the first bad number, without undoing
    // what it has written: the text, and perhaps the due time, are already changed. A caller that
    // must keep the old record has to pass a copy.
    EXPECT_EQ(form.StoreRecord(record), c.Stored);
    EXPECT_EQ(messages.Texts.size(), c.Stored ? 0u : 1u);
    if (!c.Stored) {
      EXPECT_EQ(messages.Texts[0], L"Enter numbers only!");
    }
    EXPECT_EQ(record.Content, L"text") << "stored before the failing field";
    if (c.When != 0) {
      EXPECT_NEAR(record.When, Noon + c.When, 1e-9);
    }
    EXPECT_NEAR(record.Period, c.Period_, 1e-9);
    EXPECT_EQ(record.Disabled, c.Disabled);
  }

  // Loading a repeating reminder due in 2 hours fills both rows; unchecking
  // the repetition makes it a one-time reminder, on.
  TReminderRecord record;
  record.When = Noon + 2 * Hour;
  record.Period = 1 + Hour;
  record.Disabled = true;
  record.Content = L"Check the auction";
  TEditReminderForm form(nullptr, world.Plugin.get());
  form.Now = [] { return Noon; };
  form.LoadRecord(record);
  EXPECT_TRUE(form.rbRemindAt->Checked());
  EXPECT_EQ(form.eAfterHours->Text(), L"2");
  EXPECT_EQ(form.ePeriodDays->Text(), L"1");
  EXPECT_EQ(form.ePeriodHours->Text(), L"1");
  EXPECT_FALSE(form.cbEnabled->Checked());
  form.Show();
  Pump(300);
  testsupport::SavePng(testsupport::ShootWindow(form.Handle(), true),
                       std::wstring(VEL_BINARY_DIR) + L"\\EditReminderFrm.png");
  form.cbRemindPeriodically->SetChecked(false);
  ASSERT_TRUE(form.StoreRecord(record));
  EXPECT_EQ(record.Period, 0);
  // The box for being on was clear when the record was loaded, yet the reminder ends up on:
  // without a period that box does not count.
  EXPECT_FALSE(record.Disabled);
  // The due time went through the pickers here, so the tolerance is wider: 1e-6 of a day is about
  // 86 ms.
  EXPECT_NEAR(record.When, Noon + 2 * Hour, 1e-6);
  form.Hide();
}

// The list window's own timer checks the reminders while the window is
// hidden, one announcement per check and at least 4 s apart.
TEST(ReminderWindow, TheHiddenWindowsTimerAnnouncesDueReminders) {
  chattest::TEnglishTexts texts;
  ASSERT_TRUE(testsupport::BindTestZLib());
  TTempFolder folder;
  TReminderWorld world(folder.Path());
  world.Add(Noon - Minute, 0, L"first");
  world.Add(Noon - Minute, 0, L"second");
  world.Plugin->ReminderForm = std::make_unique<TReminderForm>(nullptr, world.Plugin.get());
  ASSERT_FALSE(world.Plugin->ReminderForm->Visible());
  // The test's tick count moves 1 s each time the timer checks.
  world.Plugin->Host.TickCount = [&world] { return world.Tick += 1000; };
  // Waits for the real timer, up to about 15 seconds, and stops as soon as both lines have come.
  for (int i = 0; i < 150 && world.Chat.size() < 2; ++i) Pump(100);
  // Ends the timer before the results are read and before the tick callback's world goes away.
  world.Plugin->ReminderForm.reset();
  ASSERT_EQ(world.Chat.size(), 2u) << "the timer runs without the window shown";
  EXPECT_NE(world.Chat[0].Chat.find(L"first"), std::wstring::npos);
  EXPECT_GT(world.Chat[1].Tick - world.Chat[0].Tick, ReminderGapMs);
}

// "Remind at" in server time: the pickers show the due time in the
// server's base, OK stores it back in local time, and switching the time
// base converts what the pickers show.
TEST(ReminderWindow, RemindAtInServerTimeIsStoredInLocalTime) {
  chattest::TEnglishTexts texts;
  ASSERT_TRUE(testsupport::BindTestZLib());
  TTempFolder folder;
  TReminderWorld world(folder.Path());
  // The server is two hours behind the player.
  world.Plugin->Host.LocalToServer = [](TDateTime t) { return t - 2 * Hour; };
  world.Plugin->Host.ServerToLocal = [](TDateTime t) { return t + 2 * Hour; };
  TReminderRecord record;
  // 15.03. at 15:00 local time, thus 13:00 on the server. The pickers show the server time, while
  // the delay remains 1 day and 3 hours in local time.
  record.When = Noon + 1 + 3 * Hour;
  record.ServerTime = true;
  record.Content = L"Castle siege";
  TEditReminderForm form(nullptr, world.Plugin.get());
  form.Now = [] { return Noon; };
  form.LoadRecord(record);
  EXPECT_TRUE(form.rbRemindAt->Checked() && form.rbServerTime->Checked());
  EXPECT_NEAR(form.PickerMoment(), Noon + 1 + Hour, 1e-6) << "shown in server time";
  EXPECT_EQ(form.eAfterDays->Text(), L"1");
  EXPECT_EQ(form.eAfterHours->Text(), L"3") << "the delay counts from now in local time";
  // The player moves it to 18:30 server time of the same day.
  form.SetPickerMoment(Noon + 1 + 6.5 * Hour);
  ASSERT_TRUE(form.StoreRecord(record));
  // 18:30 on the server is 20:30 for the player, which is 8.5 hours after noon.
  EXPECT_NEAR(record.When, Noon + 1 + 8.5 * Hour, 1e-6);
  EXPECT_TRUE(record.ServerTime);
  // Back to local time: the pickers show the same moment in local time.
  form.rbLocalTime->SetChecked(true);
  // Turns the 18:30 in the pickers into 20:30. Without this step the old figure would be read as
  // local time and the reminder would move two hours earlier.
  form.TimeBaseChanged(false);
  EXPECT_NEAR(form.PickerMoment(), Noon + 1 + 8.5 * Hour, 1e-6);
  ASSERT_TRUE(form.StoreRecord(record));
  // The moment is the same as before the switch; only the flag for the time base has changed.
  EXPECT_NEAR(record.When, Noon + 1 + 8.5 * Hour, 1e-6);
  EXPECT_FALSE(record.ServerTime);
}

}  // namespace
