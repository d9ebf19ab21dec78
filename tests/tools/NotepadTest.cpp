// The notepad: its file (round trip, a file cut short keeps only whole
// notes and is kept as ".bak" at the next save), the forward search across
// notes, the search history in the settings file, the export as UTF-8 with
// a byte-order mark opened through the program registered for ".txt", and
// the window (an edit saved on leaving the editor, New, close and destroy;
// typing in the empty row makes a note; a picture of it).
#include "client/tools/NotepadFrm.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/shell/ClientIni.h"
#include "common/FileUtil.h"
#include "common/IniUtil.h"
#include "common/TextConvert.h"
#include "platform/vcl/Grids.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/WindowShot.h"
#include "tests/tools/ChatTestSupport.h"

namespace {

using testsupport::TTempFolder;

// Tests the notepad from its data up to its window: the note file, the search and its history, the
// export, and then TNotepadForm driven by messages. TNotepadWorld sends the plug-in's data to a
// temporary folder and fixes its clock, so a second world over the same folder stands for the next
// start of the program. The window tests may also swap the client settings file and the message
// box; these are shared by the whole process, so each test that changes them puts them back, after
// its forms are gone.
void Pump(DWORD ms) { testsupport::PumpFor(ms); }

// A TDateTime counts days from 30 December 1899, so this is 14 March 2025 and a quarter of a day,
// 06:00; the grid test expects "25-03-14 06:00". The fraction .25 is exact in binary, so the value
// can be compared with ==.
constexpr TDateTime Created = 45730.25;

class TNotepadWorld {
 public:
  explicit TNotepadWorld(const std::wstring& folder) {
    // The folder is set before the plug-in is made, so nothing can reach the real data folder.
    SetPluginDataFolderForTests(folder, L"VelClient.exe");
    Plugin = std::make_unique<TNotepadInstance>();
    Plugin->Now = [] { return Created; };
  }
  // The folder setting is global, so the end of one world also ends it for another that is still
  // alive. Ask an outer world for its path before an inner one goes away.
  ~TNotepadWorld() { SetPluginDataFolderForTests(L"", L""); }
  void Add(const std::wstring& content) { Plugin->NewNote().Content = content; }

  std::unique_ptr<TNotepadInstance> Plugin;
};

TEST(Notepad, NotesSurviveAReload) {
  TTempFolder folder;
  // 254 + 2 + 300 = 556 characters, more than a single length byte can state, with a line break
  // and letters outside Latin-1 in the text.
  const std::wstring longNote = std::wstring(254, L'a') + L"\r\n" + std::wstring(300, L'\x044F');
  {
    TNotepadWorld world(folder.Path());
    world.Add(L"short");
    world.Add(longNote);
    // An empty note is still a note and has to come back as one, in its place.
    world.Add(L"");
    world.Plugin->SaveData();
  }
  TNotepadWorld world(folder.Path());
  world.Plugin->LoadData();
  ASSERT_EQ(world.Plugin->NoteCount(), 3);
  EXPECT_EQ(world.Plugin->GetNote(0).Content, L"short");
  EXPECT_EQ(world.Plugin->GetNote(1).Content, longNote);
  EXPECT_EQ(world.Plugin->GetNote(2).Content, L"");
  EXPECT_EQ(world.Plugin->GetNote(1).When, Created);
  // A file that was read whole needs no backup at the next save.
  EXPECT_FALSE(world.Plugin->KeepBackupOnSave);
}

TEST(Notepad, AFileCutShortLoadsTheWholeNotesAndIsKeptAsBackup) {
  std::string full;
  {
    TTempFolder folder;
    TNotepadWorld world(folder.Path());
    for (const wchar_t* text : {L"one", L"two", L"six"}) world.Add(text);
    // Only the bytes are needed here; every case below writes its own damaged copy into a fresh
    // folder.
    full = world.Plugin->Serialize();
  }
  // 4 + 3 * (8 + 1 + 6) bytes.
  ASSERT_EQ(full.size(), 4u + 3 * 15);
  std::string hugeCount = full;
  // Changes only the stated count, which becomes far larger than 3, while the bytes still hold
  // three whole notes.
  hugeCount[3] = '\x7F';
  // Whole is the number of notes that can be read completely. 9 bytes are the count and 5 of the 8
  // time bytes, so none; 48 bytes lack the last byte of the third text, so two.
  const struct {
    const char* Name;
    std::string Bytes;
    int32_t Whole;
  } cases[] = {
      {"only part of the count", full.substr(0, 2), 0},
      {"cut inside the first note's time", full.substr(0, 9), 0},
      {"cut inside the last text", full.substr(0, full.size() - 1), 2},
      {"a count far beyond the bytes", hugeCount, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempFolder folder;
    TNotepadWorld world(folder.Path());
    const std::wstring path = world.Plugin->GetDataFilePath();
    // Nothing has been saved in this folder yet, so the data folder has to be made before the
    // damaged file can be written.
    ForceFolder(folder.Path() + L"\\Quarrystone\\VelClient");
    testsupport::WriteFileBytes(path, c.Bytes);
    world.Plugin->LoadData();
    ASSERT_EQ(world.Plugin->NoteCount(), c.Whole) << "no phantom empty note";
    world.Plugin->SaveData();
    // The backup must equal the damaged file byte for byte, since the bytes that could not be read
    // exist nowhere else after the save.
    EXPECT_EQ(testsupport::ReadFileBytes(path + L".bak"), c.Bytes);
    // The file written by the save is whole again: it gives the same notes and asks for no further
    // backup.
    TNotepadWorld again(folder.Path());
    again.Plugin->LoadData();
    EXPECT_EQ(again.Plugin->NoteCount(), c.Whole);
    EXPECT_FALSE(again.Plugin->KeepBackupOnSave);
  }
}

TEST(Notepad, SearchFindsEachOccurrenceThenLaterNotesThenNothing) {
  TTempFolder folder;
  TNotepadWorld world(folder.Path());
  world.Add(L"no match here");
  world.Add(L"The Sword and the sword");
  world.Add(L"nothing");
  world.Add(L"a SWORD at last");
  // In "The Sword and the sword" the hits are at 4 and 18. Note 2 has none, and in note 3 the word
  // starts at 2. After that the search ends with -1 and does not wrap round to the start.
  struct TStep {
    int32_t Note, Position;
  } steps[] = {{1, 4}, {1, 18}, {3, 2}, {-1, -1}};
  // The search starts in note 1 with the caret at 0; each hit selects the
  // found text, as the window does.
  int32_t current = 1, selStart = 0, selLength = 0;
  for (const TStep& step : steps) {
    const TNoteHit hit = FindInNotes(world.Plugin->Notes, L"sWord", current, selStart, selLength);
    EXPECT_EQ(hit.Note, step.Note);
    EXPECT_EQ(hit.Position, step.Position);
    if (hit.Note < 0) break;
    current = hit.Note;
    selStart = hit.Position;
    // The length of "sWord". With the hit selected, the next search must go on behind it; with
    // length 0 the same position would find the same hit again.
    selLength = 5;
  }
  // A start of 4 with nothing selected finds the hit at 4, whereas the steps above, with 5
  // characters selected there, went on to 18. Current 4 is one past the last of the four notes,
  // the empty row.
  const struct {
    int32_t Current, SelStart, SelLength, Note, Position;
  } starts[] = {
      {1, 4, 0, 1, 4},    // the caret before a hit finds it
      {1, 5, 0, 1, 18},   // the caret inside it moves on
      {2, 0, 0, 3, 2},    // notes above the current are not searched
      {4, 0, 0, -1, -1},  // the empty row
  };
  for (const auto& s : starts) {
    const TNoteHit hit = FindInNotes(world.Plugin->Notes, L"SWORD", s.Current, s.SelStart, s.SelLength);
    EXPECT_EQ(hit.Note, s.Note) << s.Current << " " << s.SelStart;
    EXPECT_EQ(hit.Position, s.Position) << s.Current << " " << s.SelStart;
  }
  // Search looks for hits after the given position, so -1 lets a hit at 0 count, and starting at 3
  // passes over the hit at 3.
  EXPECT_EQ(world.Plugin->GetNote(0).Search(L"MATCH", -1), 3);
  EXPECT_EQ(world.Plugin->GetNote(0).Search(L"match", 3), -1);
}

// The search lowers letters of every script as the system does, finds a
// text ending the note, and searches the text as it is now.
TEST(Notepad, SearchIgnoresCaseInEveryScriptAndFollowsEdits) {
  // The Latin-1 case starts at 0 and so skips the word at 0 and finds the one at 9. In the last
  // case "c" stands at 2, the start itself, which no longer counts.
  const struct {
    const wchar_t *Content, *Text;
    int32_t Start, Position;
  } cases[] = {
      {L"\u041a\u0442\u043e \u0438\u0434\u0451\u0442 \u0432 \u041f\u041e\u0414\u0417\u0415\u041c\u0415\u041b\u042c\u0415?",
       L"\u043f\u043e\u0434\u0437\u0435\u043c\u0435\u043b\u044c\u0435", -1, 11},  // Cyrillic
      {L"\u0401\u041b\u041a\u0410", L"\u0451\u043b\u043a\u0430", -1, 0},           // Yo
      {L"\u0397 \u03a3\u039f\u03a6\u0399\u0391", L"\u03c3\u03bf\u03c6\u03b9\u03b1", -1, 2},  // Greek
      {L"GR\u00dcN und gr\u00fcn", L"gr\u00fcn", 0, 9},                                    // Latin-1
      {L"abc", L"BC", -1, 1},                                                              // at the end
      {L"abc", L"ABCD", -1, -1},                                                           // longer
      {L"abc", L"c", 2, -1},                                                               // past it
  };
  for (const auto& c : cases) {
    TNotepadRecord note;
    note.Content = c.Content;
    EXPECT_EQ(note.Search(c.Text, c.Start), c.Position) << testing::PrintToString(std::wstring(c.Content));
  }
  TNotepadRecord note;
  // The same record is changed after a search, so a lowered copy kept from the first text would
  // give 6 or nothing instead of 4.
  note.Content = L"first SWORD";
  EXPECT_EQ(note.Search(L"sword", -1), 6);
  note.Content = L"the Sword was moved";
  EXPECT_EQ(note.Search(L"sword", -1), 4) << "the edited text is searched";
}

TEST(Notepad, TheNewestFiftySearchesComeBackAtTheNextStart) {
  TTempFolder folder;
  const std::wstring iniPath = folder.File(L"client.ini");
  {
    std::vector<std::wstring> history;
    // Every new text goes to the top. Of text0 to text59 the newest fifty stay, text59 down to
    // text10.
    for (int i = 0; i < 60; ++i) AddSearchHistory(history, L"text" + std::to_wstring(i));
    // Equal to text59 but for case, so it replaces that entry with the new spelling and the list
    // does not grow; text10 is therefore still the last.
    AddSearchHistory(history, L"TEXT59");
    TUnicodeIniFile ini(iniPath);
    WriteSearchHistory(ini, history);
  }
  TUnicodeIniFile ini(iniPath);
  const std::vector<std::wstring> history = ReadSearchHistory(ini);
  ASSERT_EQ(history.size(), 50u);
  EXPECT_EQ(history.front(), L"TEXT59") << "a repeated text moves to the top once";
  EXPECT_EQ(history[1], L"text58");
  EXPECT_EQ(history.back(), L"text10");
  // A negative or unreadable count reads as no history, and 1000 is held to the limit of 50.
  const struct {
    const wchar_t* Count;
    size_t Read;
  } counts[] = {{L"-5", 0}, {L"1000", 50}, {L"3", 3}, {L"x", 0}};
  for (const auto& c : counts) {
    ini.WriteString(L"NotepadSearch", L"Count", c.Count);
    EXPECT_EQ(ReadSearchHistory(ini).size(), c.Read) << c.Count;
  }
}

// The ".txt" program of the export test: this test program again, which
// writes its command line to the file NOTEPAD_RECORD names.
TEST(NotepadRecorder, RecordsItsCommandLine) {
  wchar_t out[MAX_PATH];
  // In an ordinary run the variable is not set and the test skips itself; the export test sets it
  // for the process it starts.
  if (!GetEnvironmentVariableW(L"NOTEPAD_RECORD", out, MAX_PATH))
    GTEST_SKIP() << "only started by the export test";
  testsupport::WriteFileBytes(out, TextToUtf8(GetCommandLineW()));
}

// Makes ".txt" open with the command in this run's prefix; the destructor
// gives ".txt" its former program back.
class TTxtProgram {
 public:
  // The extension points to a program id and the id to its command, so two default values are
  // written. The former id is read first, as the first write replaces it.
  explicit TTxtProgram(const std::wstring& command) {
    wchar_t old[256] = {};
    DWORD size = sizeof(old);
    if (RegGetValueW(HKEY_CLASSES_ROOT, L".txt", nullptr, RRF_RT_REG_SZ, nullptr, old, &size) ==
        ERROR_SUCCESS)
      FOld = old;
    SetDefault(L".txt", ProgId);
    SetDefault(std::wstring(ProgId) + L"\\shell\\open\\command", command);
  }
  ~TTxtProgram() {
    // ".txt" gets its old id back before the test's own key is deleted, so it does not point to a
    // key that is gone in between.
    if (!FOld.empty()) SetDefault(L".txt", FOld);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, ProgId);
  }

 private:
  static constexpr const wchar_t* ProgId = L"VelNotepadTest.txt";
  static void SetDefault(const std::wstring& keyName, const std::wstring& value) {
    HKEY key;
    // A failed assertion leaves only this function, which is enough to keep the unset key handle
    // from being used.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the closing zero: two bytes for each character plus one
    // more.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * 2));
    RegCloseKey(key);
  }
  std::wstring FOld;
};

TEST(Notepad, ExportWritesUtf8WithABomAndOpensItWithTheTxtProgram) {
  TTempFolder folder;
  const std::wstring file = folder.File(L"note export.txt");
  const std::wstring record = folder.File(L"opened.txt.log");
  // The old file is longer than the new text, which takes 25 bytes, so an export that did not cut
  // it off would leave some of the x behind.
  testsupport::WriteFileBytes(file, std::string(500, 'x'));
  ASSERT_TRUE(ExportNoteFile(file, L"\x041F\x0440\x0438\x0432\x0435\x0442 1\r\nline 2"));
  EXPECT_EQ(testsupport::ReadFileBytes(file),
            "\xEF\xBB\xBF\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 1\r\nline 2");

  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The filter makes the started copy run nothing but the recorder. The quotes around %1 keep the
  // file name, which has a space in it, as one argument.
  TTxtProgram program(L"\"" + std::wstring(self) +
                      L"\" --gtest_filter=NotepadRecorder.RecordsItsCommandLine \"%1\"");
  // A new process takes over the environment as it is when it starts, so the variable has to be
  // set before the file is opened.
  SetEnvironmentVariableW(L"NOTEPAD_RECORD", record.c_str());
  EXPECT_TRUE(OpenExportedFile(file));
  SetEnvironmentVariableW(L"NOTEPAD_RECORD", nullptr);
  // Waits up to 600 times 100 ms, a minute, because the other process starts in its own time;
  // messages are handled meanwhile.
  for (int i = 0; i < 600 && !FileExistsTimed(record); ++i) Pump(100);
  EXPECT_TRUE(FileExistsTimed(record)) << "the program for \".txt\" ran";
  // The record can exist before its content is written, so the other process gets a moment to
  // finish.
  Pump(300);
  EXPECT_NE(testsupport::ReadFileBytes(record).find("note export.txt"), std::string::npos)
      << testsupport::ReadFileBytes(record);
}

// An edit of a stored note reaches the file when the editor is left, before
// New, when the window closes and when it is destroyed; before that the
// file does not hold it.
TEST(Notepad, AnEditedNoteIsSavedOnLeavingNewCloseAndDestroy) {
  chattest::TEnglishTexts texts;
  ASSERT_TRUE(testsupport::BindTestZLib());
  // Trigger takes the unique_ptr itself by reference so that the last case can destroy the window.
  const struct {
    const char* Name;
    std::function<void(std::unique_ptr<TNotepadForm>&)> Trigger;
  } cases[] = {
      {"leaving the editor", [](auto& form) { form->Editor->Perform(vcl::CM_EXIT); }},
      {"New", [](auto& form) { form->NewClick(); }},
      {"closing the window", [](auto& form) { form->Close(); }},
      {"destroying the window", [](auto& form) { form.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempFolder folder;
    // Settings loaded earlier are dropped first, so the window works on this case's own file.
    DiscardClientIni();
    SetClientIniFileForTests(folder.File(L"client.ini"));
    TNotepadWorld world(folder.Path());
    world.Add(L"first");
    world.Add(L"second");
    world.Plugin->SaveData();
    auto form = std::make_unique<TNotepadForm>(nullptr, world.Plugin.get());
    form->Show();
    // Row 0 is the heading, so row 2 is note 1, "second".
    form->Grid->SetRow(2);
    ASSERT_EQ(form->Editor->Text(), L"second");
    // The caret is at the start of the text, so the typed character makes "!second".
    SendMessageW(form->Editor->Handle(), WM_CHAR, L'!', 0);
    Pump(50);
    const std::wstring path = world.Plugin->GetDataFilePath();
    {
      // A separate instance reads the file, so the check sees what is on disk and not the notes
      // held in memory.
      TNotepadInstance before;
      before.LoadFromFile(path);
      ASSERT_EQ(before.NoteCount(), 2);
      EXPECT_EQ(before.GetNote(1).Content, L"second") << "not saved while typing";
    }
    c.Trigger(form);
    TNotepadInstance after;
    after.LoadFromFile(path);
    ASSERT_EQ(after.NoteCount(), 2) << "the edit changes the note, it makes none";
    EXPECT_EQ(after.GetNote(1).Content, L"!second");
    EXPECT_EQ(after.GetNote(1).When, Created);
    EXPECT_EQ(after.GetNote(0).Content, L"first");
    // The form goes before the settings and the world it uses; in the destroying case it is
    // already null and this does nothing.
    form.reset();
    DiscardClientIni();
    SetClientIniFileForTests(std::wstring());
  }
}

// Sixty searches in the window: closing it keeps the newest fifty in the
// settings file, and the next window's search box offers exactly those.
TEST(Notepad, TheWindowKeepsTheNewestFiftySearchesForTheNextStart) {
  chattest::TEnglishTexts texts;
  ASSERT_TRUE(testsupport::BindTestZLib());
  int notFound = 0;
  // Counts the boxes: none of the sixty words is in the only note, so each search must show one.
  // The function refers to a local variable and is taken out at the end of the test.
  DialogMessageBox() = [&](const std::wstring&, const std::wstring&, unsigned) {
    ++notFound;
    return IDOK;
  };
  TTempFolder folder;
  DiscardClientIni();
  SetClientIniFileForTests(folder.File(L"client.ini"));
  TNotepadWorld world(folder.Path());
  world.Add(L"nothing to find");
  {
    auto form = std::make_unique<TNotepadForm>(nullptr, world.Plugin.get());
    for (int i = 0; i < 60; ++i) {
      form->SearchCombo->SetText(L"word" + std::to_wstring(i));
      form->SearchClick();
    }
    EXPECT_EQ(notFound, 60);
    form->Close();
  }
  {
    // Closing wrote the file itself.
    TUnicodeIniFile ini(folder.File(L"client.ini"));
    EXPECT_EQ(ini.ReadString(L"NotepadSearch", L"Count", L""), L"50");
    EXPECT_EQ(ini.ReadString(L"NotepadSearch", L"s0", L""), L"word59");
    // Fifty entries are s0 to s49, so s50 must not be in the file.
    EXPECT_EQ(ini.ReadString(L"NotepadSearch", L"s50", L"none"), L"none");
  }
  // The next start reads the file anew.
  DiscardClientIni();
  SetClientIniFileForTests(folder.File(L"client.ini"));
  auto again = std::make_unique<TNotepadForm>(nullptr, world.Plugin.get());
  ASSERT_EQ(again->SearchCombo->Count(), 50);
  EXPECT_EQ(again->SearchCombo->Items(0), L"word59");
  EXPECT_EQ(again->SearchCombo->Items(49), L"word10");
  again.reset();
  DiscardClientIni();
  SetClientIniFileForTests(std::wstring());
  DialogMessageBox() = nullptr;
}

TEST(Notepad, TypingInTheEmptyRowMakesANoteAndTheWindowShowsIt) {
  chattest::TEnglishTexts texts;
  ASSERT_TRUE(testsupport::BindTestZLib());
  std::vector<std::wstring> messages;
  DialogMessageBox() = [&](const std::wstring& text, const std::wstring&, unsigned) {
    messages.push_back(text);
    return IDOK;
  };
  TTempFolder folder;
  TNotepadWorld world(folder.Path());
  world.Add(L"Buy arrows\r\nand bread");
  world.Add(L"Meet the clan at 20:00");
  auto form = std::make_unique<TNotepadForm>(nullptr, world.Plugin.get());
  // The window under test belongs to this test through form; the plug-in holds none of its own.
  world.Plugin->NotepadForm.reset();
  form->Show();
  Pump(200);
  // Four rows: the heading, two notes and the empty row. The grid shows just the first line of a
  // note, and CurrentNote equal to the number of notes means the empty row.
  EXPECT_EQ(form->Grid->RowCount(), 4);
  EXPECT_EQ(form->Grid->Cells(1, 1), L"Buy arrows");
  EXPECT_EQ(form->Grid->Cells(0, 1), L"25-03-14 06:00");
  EXPECT_EQ(form->CurrentNote(), 2) << "the empty row is current at the start";
  // "H" makes note 2 and "i" goes into that same note. The grid gains one row, since a new empty
  // row follows the note.
  for (wchar_t c : std::wstring(L"Hi")) SendMessageW(form->Editor->Handle(), WM_CHAR, c, 0);
  ASSERT_EQ(world.Plugin->NoteCount(), 3) << "the first key makes the note";
  EXPECT_EQ(form->Grid->RowCount(), 5);
  EXPECT_EQ(form->CurrentNote(), 2);
  // Puts the editor's text into the note and writes the file, which the second world below reads
  // back.
  form->StoreEditedNote();
  EXPECT_EQ(world.Plugin->GetNote(2).Content, L"Hi");
  EXPECT_EQ(form->Grid->Cells(1, 3), L"Hi");
  TNotepadWorld reloaded(folder.Path());
  reloaded.Plugin->LoadData();
  EXPECT_EQ(reloaded.Plugin->NoteCount(), 3) << "stored notes are saved";
  form->SearchCombo->SetText(L"CLAN");
  EXPECT_FALSE(form->SearchClick()) << "the note above the current one is not searched";
  EXPECT_EQ(messages, std::vector<std::wstring>{L"String \"CLAN\" not found"});
  // Row 1 is note 0. From there the search goes forward into note 1 and selects "clan" at position
  // 9 of "Meet the clan at 20:00".
  form->Grid->SetRow(1);
  EXPECT_TRUE(form->SearchClick());
  EXPECT_EQ(form->CurrentNote(), 1);
  EXPECT_EQ(form->Editor->SelStart(), 9);
  Pump(300);
  testsupport::SavePng(testsupport::ShootWindow(form->Handle(), true),
                       std::wstring(VEL_BINARY_DIR) + L"\\NotepadFrm.png");
  form.reset();
  DialogMessageBox() = nullptr;
}

}  // namespace
