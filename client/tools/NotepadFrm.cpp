/*
 * Keeps the player's notes in memory, stores them in a binary file and edits them in a
 * grid-and-memo window. The plug-in owns the notes; the form reaches them through Plugin and maps
 * grid row r to note r - 1, with one empty row after the last note. Typing sets FModified, and
 * StoreEditedNote copies the memo into the note and saves, so it has to run before the selection
 * moves or a search reads the notes. FUpdating marks changes the form makes itself, which the grid
 * and memo handlers then ignore.
 */
#include "client/tools/NotepadFrm.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>

#include "client/shell/BaseClientFrm.h"
#include "client/shell/BaseClientSkin.h"
#include "client/shell/ClientIni.h"
#include "client/shell/Common.h"
#include "client/tools/ReminderFrm.h"
#include "client/tools/ToolDataFile.h"
#include "common/DebugUtil.h"
#include "common/IniUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Grids.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"

using namespace vcl;

namespace {

const wchar_t SearchSection[] = L"NotepadSearch";

// LowerCaseText of every UTF-16 code unit (it lowers code unit by code
// unit), made once: the search lowers the notes through it instead of
// making lowered copies of them.
const wchar_t* LowerCaseTable() {
  // Holds one entry for each 16-bit value, so an index cast to uint16_t is always in range. The
  // first search pays for building it.
  static const std::wstring table = [] {
    std::wstring all(0x10000, L'\0');
    for (size_t c = 0; c < all.size(); ++c) all[c] = static_cast<wchar_t>(c);
    return LowerCaseText(all);
  }();
  return table.data();
}

std::wstring TwoDigits(int value) {
  wchar_t text[8];
  // Only the last two digits are kept, so the year 2024 gives "24" and 7 gives "07".
  swprintf(text, 8, L"%02d", value % 100);
  return text;
}

// "YY-MM-DD HH:NN".
std::wstring NoteTimeText(TDateTime when) {
  int y, mo, d, h, mi, s, ms;
  // A time that cannot be decoded leaves the grid cell empty.
  if (!TryDecodeDateTime(when, y, mo, d, h, mi, s, ms)) return std::wstring();
  return TwoDigits(y) + L"-" + TwoDigits(mo) + L"-" + TwoDigits(d) + L" " + TwoDigits(h) + L":" +
         TwoDigits(mi);
}

// A note's least size in the file: its time and a length byte.
constexpr size_t MinNoteBytes = 8 + 1;

}  // namespace

// ---------------------------------------------------------------- TNotepadRecord

int32_t TNotepadRecord::SearchLowered(const std::wstring& lowered, int32_t start) const {
  if (lowered.empty()) return -1;
  // A start of -1 gives 0 and a start of 4 gives 5, so passing the last hit finds the next one,
  // even when the two overlap.
  const size_t from = start < 0 ? 0 : static_cast<size_t>(start) + 1;
  const size_t length = lowered.size();
  // The sizes are unsigned: from is checked first so that the subtraction cannot wrap, and the
  // second test keeps last below from wrapping too. With "abc", from 2 and a text of 2 units, 3 -
  // 2 = 1 is less than 2 and the answer is -1.
  if (from > Content.size() || Content.size() - from < length) return -1;
  const wchar_t* lower = LowerCaseTable();
  const wchar_t* text = Content.data();
  const wchar_t first = lowered[0];
  const size_t last = Content.size() - length;
  for (size_t i = from; i <= last; ++i) {
    // Most positions fail on the first unit, so the inner loop runs only where that one matches.
    if (lower[static_cast<uint16_t>(text[i])] != first) continue;
    size_t k = 1;
    while (k < length && lower[static_cast<uint16_t>(text[i + k])] == lowered[k]) ++k;
    if (k == length) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TNotepadRecord::Search(const std::wstring& text, int32_t start) const {
  return SearchLowered(LowerCaseText(text), start);
}

TNoteHit FindInNotes(const TNotepadNotes& notes, const std::wstring& text, int32_t current,
                     int32_t selStart, int32_t selLength) {
  TNoteHit hit;
  if (text.empty() || current < 0) return hit;
  const std::wstring lowered = LowerCaseText(text);
  const int32_t count = static_cast<int32_t>(notes.size());
  // With the caret at 5 and no selection, start is 4 and the search begins at 5; with a selection
  // at 5 it begins at 6, so repeating a search leaves the hit just selected. For the empty row
  // current equals count and the loop does not run.
  for (int32_t i = current; i < count; ++i) {
    // Search looks from start + 1: the selection start itself is searched
    // without a selection, the next position with one.
    const int32_t start = i == current ? (selLength > 0 ? selStart : selStart - 1) : -1;
    const int32_t at = notes[i]->SearchLowered(lowered, start);
    if (at >= 0) return {i, at};
  }
  return hit;
}

// ---------------------------------------------------------------- search history

void AddSearchHistory(std::vector<std::wstring>& history, const std::wstring& text) {
  if (text.empty()) return;
  const std::wstring lowered = LowerCaseText(text);
  // Equal entries go before the insert, so repeating a text moves it to the front in its newest
  // spelling and the list does not grow.
  history.erase(std::remove_if(history.begin(), history.end(),
                               [&](const std::wstring& s) { return LowerCaseText(s) == lowered; }),
                history.end());
  history.insert(history.begin(), text);
  // The newest text is at the front, so a 51st entry pushes out the oldest.
  if (history.size() > static_cast<size_t>(SearchHistoryLimit)) history.resize(SearchHistoryLimit);
}

std::vector<std::wstring> ReadSearchHistory(TUnicodeIniFile& ini) {
  const int32_t count =
      std::clamp<int32_t>(ini.ReadInteger(SearchSection, L"Count", 0), 0, SearchHistoryLimit);
  std::vector<std::wstring> history;
  for (int32_t i = 0; i < count; ++i) {
    const std::wstring text = ini.ReadString(SearchSection, L"s" + std::to_wstring(i), L"");
    // A missing or empty entry is skipped without ending the loop, so the list can be shorter than
    // the stored count.
    if (!text.empty()) history.push_back(text);
  }
  return history;
}

void WriteSearchHistory(TUnicodeIniFile& ini, const std::vector<std::wstring>& history) {
  // Without the erase, a list that shrank from 10 to 3 entries would leave "s3" to "s9" behind in
  // the section.
  ini.EraseSection(SearchSection);
  const int32_t count = std::min<int32_t>(static_cast<int32_t>(history.size()), SearchHistoryLimit);
  for (int32_t i = 0; i < count; ++i)
    ini.WriteString(SearchSection, L"s" + std::to_wstring(i), history[i]);
  ini.WriteInteger(SearchSection, L"Count", count);
  ini.UpdateFile();
}

// ---------------------------------------------------------------- export

bool ExportNoteFile(const std::wstring& path, const std::wstring& content) {
  std::string bytes = "\xEF\xBB\xBF";
  bytes += TextToUtf8(content);
  return WriteToolDataFile(path, bytes, false, L"ExportNoteFile");
}

bool OpenExportedFile(const std::wstring& path) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success by a value above 32; lower values are error codes.
  return result > 32;
}

// ---------------------------------------------------------------- TNotepadInstance

TNotepadInstance::TNotepadInstance() : TPluginInstance(L"TNotepadInstance") {
  Now = [] { return UnixToLocalDateTime(GetUnixTimeNow()); };
}

TNotepadInstance::~TNotepadInstance() {
  // The form goes first because its destructor may still store an edited note, which uses Notes
  // and SaveData. Now is declared after NotepadForm, so left to member order it would be destroyed
  // before the form.
  NotepadForm.reset();
  Notes.clear();
}

// The layout is an int32 count, then for each note its time as a double and its text. Parse reads
// in the same order, so the two must change together.
std::string TNotepadInstance::Serialize() const {
  std::string out;
  AppendToolData<int32_t>(out, static_cast<int32_t>(Notes.size()));
  for (const auto& note : Notes) {
    AppendToolData<double>(out, note->When);
    AppendToolDataString(out, note->Content);
  }
  return out;
}

bool TNotepadInstance::Parse(const std::string& bytes) {
  TToolDataReader reader(bytes);
  int32_t count = 0;
  // An empty input counts as a whole file without notes; one to three bytes are too short for the
  // count and report failure.
  if (!reader.Read(count)) return bytes.empty();
  if (count < 0) return false;
  // A count of 1000 with 90 bytes left can be at most 90 / 9 = 10 notes: whole becomes false, yet
  // up to 10 notes are still read.
  bool whole = static_cast<uint64_t>(count) <= reader.Left() / MinNoteBytes;
  const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(reader.Left() / MinNoteBytes));
  for (int64_t i = 0; i < n; ++i) {
    auto note = std::make_unique<TNotepadRecord>();
    // The note joins the list only after both reads succeed, so a cut-off last note is dropped and
    // the ones before it stay.
    if (!reader.Read(note->When) || !reader.ReadString(note->Content)) {
      whole = false;
      break;
    }
    Notes.push_back(std::move(note));
  }
  // Bytes left over after the last note also count as an incomplete read.
  return whole && reader.Left() == 0;
}

void TNotepadInstance::LoadFromFile(const std::wstring& path) {
  std::string bytes;
  const bool read = ReadToolDataFile(path, bytes);
  // Parse comes first in the inner test so that the bytes of a partly failed read still yield
  // their notes. A failed read without any bytes sets no flag and logs nothing.
  if ((read || !bytes.empty()) && (!Parse(bytes) || !read)) {
    KeepBackupOnSave = true;
    GlobalDebug().Error(L"Notepad file read incompletely: " + path);
  }
}

void TNotepadInstance::SaveData() {
  const std::wstring path = GetDataFilePath();
  // The flag is cleared only after a successful write, so a failed save asks for the backup again
  // next time.
  if (WriteToolDataFile(path, Serialize(), KeepBackupOnSave, L"TNotepadInstance"))
    KeepBackupOnSave = false;
  else
    GlobalDebug().Error(L"Notepad file not written: " + path);
}

void TNotepadInstance::Install() {
  TPluginInstance::Install();
  // The notes are loaded before the form is made, since its constructor fills the grid from them.
  LoadData();
  if (TClientForm* form = ClientForm()) {
    if (auto* button = dynamic_cast<TSpeedButton*>(form->FindComponent(L"NotepadSpeedButton"))) {
      button->OnClick = [this](::TObject*) { ShowNotepad(); };
      TClientForm::SetComponentAvailable(button, true);
    }
  }
  NotepadForm = std::make_unique<TNotepadForm>(nullptr, this);
}

std::wstring TNotepadInstance::GetDisplayName() { return ClientText(202); }

bool TNotepadInstance::ImportSettings(const std::wstring& section) {
  const bool result = TPluginInstance::ImportSettings(section);
  // The form exists only after Install. The grid is rebuilt whatever the result, and the selection
  // moves to the empty row.
  if (NotepadForm) NotepadForm->RebuildGrid(NoteCount() + 1);
  return result;
}

// The list holds pointers, so the returned reference stays valid while the list grows, until that
// note is deleted. Nothing is saved here; that is left to the caller.
TNotepadRecord& TNotepadInstance::NewNote() {
  auto note = std::make_unique<TNotepadRecord>();
  note->When = Now ? Now() : 0;
  Notes.push_back(std::move(note));
  return *Notes.back();
}

void TNotepadInstance::DeleteNote(int32_t index) {
  if (index >= 0 && index < NoteCount()) Notes.erase(Notes.begin() + index);
}

void TNotepadInstance::ShowNotepad() {
  if (!NotepadForm) return;
  NotepadForm->Show();
  NotepadForm->BringToFront();
}

// ---------------------------------------------------------------- TNotepadForm

TNotepadForm::TNotepadForm(vcl::TComponent* owner, TNotepadInstance* plugin)
    : TBaseForm(owner), Plugin(plugin) {
  SetName(L"NotepadForm");
  SetCaption(ClientText(202));
  SetFormStyle(fsStayOnTop);
  SetBorderStyle(bsSizeToolWin);
  SetBounds(220, 180, 560, 420);
  ToolPanel = new TPanel(this);
  ToolPanel->SetParent(this);
  ToolPanel->SetAlign(alTop);
  ToolPanel->SetHeight(30);
  NewButton = MakeToolWindowButton(this, ToolPanel, 2, L"NotepadCreateImage", 26, 84);
  DeleteButton = MakeToolWindowButton(this, ToolPanel, 30, L"NotepadDeleteImage", 27, 84);
  SearchLabel = new TLabel(this);
  SearchLabel->SetParent(ToolPanel);
  SearchLabel->SetBounds(66, 8, 60, 16);
  SearchLabel->SetCaption(ClientText(51) + L":");
  SearchCombo = new TComboBox(this);
  SearchCombo->SetParent(ToolPanel);
  SearchCombo->SetBounds(128, 4, 220, 22);
  SearchCombo->SetDropDownCount(16);
  // Places the controls by their actual widths instead of the fixed positions above. Each line
  // uses the Left and Width of the control before it, so the order matters.
  DeleteButton->SetLeft(NewButton->Left() + NewButton->Width() + 2);
  SearchLabel->SetLeft(DeleteButton->Left() + DeleteButton->Width() + 10);
  SearchCombo->SetLeft(SearchLabel->Left() + SearchLabel->Width() + 2);
  SearchButton = MakeToolWindowButton(this, ToolPanel, SearchCombo->Left() + SearchCombo->Width() + 4,
                                      L"NotepadSearchImage", 53, 84);
  NewButton->OnClick = [this](::TObject*) { NewClick(); };
  DeleteButton->OnClick = [this](::TObject*) { DeleteClick(); };
  SearchButton->OnClick = [this](::TObject*) { SearchClick(); };
  SearchCombo->OnKeyDown = [this](::TObject*, WORD& key, TShiftState) {
    if (key == VK_RETURN) {
      key = 0;
      SearchClick();
    }
  };

  Grid = new TStringGrid(this);
  Grid->SetParent(this);
  Grid->SetAlign(alTop);
  Grid->SetHeight(150);
  Grid->SetColCount(2);
  Grid->SetFixedRows(1);
  Grid->SetDefaultRowHeight(16);
  Grid->SetOptions(goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goColSizing |
                   goRowSelect);
  Grid->SetColWidths(0, 110);
  // StoreEditedNote finds its note through Grid->Row(), so this relies on the grid still standing
  // on the old row here; the new row arrives as a parameter and is loaded afterwards.
  Grid->OnSelectCell = [this](::TObject*, int, int row, bool& canSelect) {
    canSelect = true;
    if (FUpdating) return;
    StoreEditedNote();
    SelectRow(row);
  };
  GridMenu = new TPopupMenu(this);
  // The menu is opened by hand in OnMouseUp, which lets it appear on note rows only and records
  // the clicked note in FMenuNote first.
  GridMenu->SetAutoPopup(false);
  auto* exportItem = new TMenuItem(this);
  exportItem->SetCaption(ClientText(206));
  exportItem->OnClick = [this](::TObject*) { ExportNote(FMenuNote); };
  GridMenu->Items()->Add(exportItem);
  Grid->OnMouseUp = [this](::TObject*, TMouseButton button, TShiftState, int x, int y) {
    int col = 0, row = 0;
    if (button != mbRight || !Grid->MouseToCell(x, y, col, row)) return;
    if (row < 1 || row > Plugin->NoteCount()) return;
    FMenuNote = row - 1;
    POINT p{x, y};
    ::ClientToScreen(Grid->Handle(), &p);
    GridMenu->Popup(p.x, p.y);
  };

  Splitter = new TSplitter(this);
  Splitter->SetParent(this);
  Splitter->SetAlign(alTop);
  // Controls aligned to the top stack by their Top value, so this puts the splitter below the
  // grid.
  Splitter->SetTop(Grid->Top() + Grid->Height());
  Splitter->SetHeight(4);
  Editor = new TMemo(this);
  Editor->SetParent(this);
  Editor->SetAlign(alClient);
  Editor->SetScrollBars(ssVertical);
  Editor->SetWantTabs(true);
  Editor->OnChange = [this](::TObject*) { EditorChanged(); };
  Editor->OnExit = [this](::TObject*) { StoreEditedNote(); };

  OnResize = [this](::TObject*) { GridResize(); };
  OnClose = [this](::TObject*, TCloseAction&) { FormClosed(); };
  RestoreFormBounds(*this, L"NotepadForm");
  for (const std::wstring& text : ReadSearchHistory(ClientIni())) SearchCombo->AddItem(text);
  RebuildGrid(Plugin->NoteCount() + 1);
  GridResize();
}

TNotepadForm::~TNotepadForm() {
  // An exception leaving a destructor would end the program, so a failed last save is logged
  // instead.
  try {
    StoreEditedNote();
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"Notepad:");
  }
}

void TNotepadForm::GridResize() {
  // Column 1 takes what column 0 leaves: a client width of 540 with 110 for the time gives 428,
  // and never less than 40.
  if (Grid) Grid->SetColWidths(1, std::max(40, Grid->ClientWidth() - Grid->ColWidths(0) - 2));
}

void TNotepadForm::FillRow(int32_t index) {
  const TNotepadRecord& note = Plugin->GetNote(index);
  Grid->SetCells(0, index + 1, NoteTimeText(note.When));
  Grid->SetCells(1, index + 1, ReminderHeaderText(note.Content));
}

// Three notes make five rows: the heading, rows 1 to 3 and the empty row 4. FUpdating keeps SetRow
// from storing or loading through OnSelectCell; SelectRow then loads the memo once.
void TNotepadForm::RebuildGrid(int32_t row) {
  FUpdating = true;
  const int32_t n = Plugin->NoteCount();
  Grid->SetRowCount(n + 2);
  Grid->SetCells(0, 0, L" " + ClientText(204));
  Grid->SetCells(1, 0, L" " + ClientText(205));
  for (int32_t i = 0; i < n; ++i) FillRow(i);
  Grid->SetCells(0, n + 1, std::wstring());
  Grid->SetCells(1, n + 1, std::wstring());
  const int32_t selected = std::clamp(row, 1, n + 1);
  Grid->SetRow(selected);
  FUpdating = false;
  SelectRow(selected);
}

int32_t TNotepadForm::CurrentNote() const {
  const int32_t row = Grid->Row();
  if (row < 1 || row > Plugin->NoteCount()) return Plugin->NoteCount();
  return row - 1;
}

// Replaces the memo's text and clears FModified, so text still to be kept has to be stored
// beforehand. It leaves FUpdating false, whatever it was on entry.
void TNotepadForm::SelectRow(int32_t row) {
  FUpdating = true;
  const int32_t index = row - 1;
  Editor->SetText(index >= 0 && index < Plugin->NoteCount() ? Plugin->GetNote(index).Content
                                                            : std::wstring());
  FModified = false;
  FUpdating = false;
}

void TNotepadForm::EditorChanged() {
  if (FUpdating) return;
  FModified = true;
  // For an existing note only the flag is set; its Content stays as it was until StoreEditedNote.
  if (CurrentNote() < Plugin->NoteCount()) return;
  // Typing in the empty row makes the note at once and a new empty row.
  TNotepadRecord& note = Plugin->NewNote();
  note.Content = Editor->Text();
  FUpdating = true;
  const int32_t n = Plugin->NoteCount();
  Grid->SetRowCount(n + 2);
  FillRow(n - 1);
  Grid->SetCells(0, n + 1, std::wstring());
  Grid->SetCells(1, n + 1, std::wstring());
  // With three notes before, the new one is the fourth and lands on row 4. SelectRow is not
  // called, so the memo keeps its text and caret, and FModified stays true for the later save.
  Grid->SetRow(n);
  FUpdating = false;
}

void TNotepadForm::StoreEditedNote() {
  if (!FModified || !Plugin) return;
  FModified = false;
  int32_t index = CurrentNote();
  if (index >= Plugin->NoteCount()) {
    Plugin->NewNote();
    index = Plugin->NoteCount() - 1;
    RebuildGrid(index + 1);
  }
  Plugin->GetNote(index).Content = Editor->Text();
  Plugin->SaveData();
  FUpdating = true;
  FillRow(index);
  FUpdating = false;
}

// Makes no note yet: it moves to the empty row, where the first change in the memo creates one.
void TNotepadForm::NewClick() {
  StoreEditedNote();
  RebuildGrid(Plugin->NoteCount() + 1);
  // Focus can only go to a window that exists and is visible.
  if (Editor->HandleAllocated() && Visible()) Editor->SetFocus();
}

void TNotepadForm::DeleteClick() {
  const int32_t index = CurrentNote();
  if (index >= Plugin->NoteCount()) return;
  // Drops unsaved typing, which would otherwise be stored into the note that moves up to this
  // index.
  FModified = false;
  Plugin->DeleteNote(index);
  // Deleting index 1 of three selects row 2, now the former third note; deleting the last one
  // selects the empty row.
  RebuildGrid(index + 1);
  Plugin->SaveData();
}

bool TNotepadForm::SearchClick() {
  const std::wstring text = SearchCombo->Text();
  if (text.empty()) return false;
  std::vector<std::wstring> history;
  for (int i = 0; i < SearchCombo->Count(); ++i) history.push_back(SearchCombo->Items(i));
  AddSearchHistory(history, text);
  SearchCombo->ClearItems();
  for (const std::wstring& entry : history) SearchCombo->AddItem(entry);
  // Rebuilding the list may disturb the edit text, so the searched text is put back.
  SearchCombo->SetText(text);
  // FindInNotes reads the notes, not the memo, so pending typing has to be stored first.
  StoreEditedNote();
  const TNoteHit hit = FindInNotes(Plugin->Notes, text, CurrentNote(), Editor->SelStart(),
                                   Editor->SelLength());
  if (hit.Note < 0) {
    std::wstring message = ClientText(52);
    const size_t mark = message.find(L"%s");
    // Only the first "%s" is replaced, and as plain text, so a percent sign typed by the player
    // has no effect.
    if (mark != std::wstring::npos) message.replace(mark, 2, text);
    ShowDialogMessage(message, ClientText(202), MB_OK | MB_ICONINFORMATION);
    return false;
  }
  if (hit.Note != CurrentNote()) {
    // The guard keeps OnSelectCell out, and SelectRow loads the found note before the selection is
    // set in it.
    FUpdating = true;
    Grid->SetRow(hit.Note + 1);
    FUpdating = false;
    SelectRow(hit.Note + 1);
  }
  Editor->SetSelStart(hit.Position);
  // Lowering works unit by unit, so the hit is as long as the typed text. The selection also makes
  // the next search begin one position further.
  Editor->SetSelLength(static_cast<int>(text.size()));
  return true;
}

void TNotepadForm::ExportNote(int32_t index) {
  // The menu's note number was recorded when it opened, so it is checked against the current
  // count.
  if (index < 0 || index >= Plugin->NoteCount()) return;
  std::wstring path;
  if (ExportFileName) {
    if (!ExportFileName(path)) return;
  } else {
    TSaveDialog dialog(nullptr);
    dialog.Title = ClientText(206);
    dialog.Filter = L"*.txt|*.txt";
    dialog.DefaultExt = L"txt";
    if (!dialog.Execute()) return;
    path = dialog.FileName;
  }
  if (!ExportNoteFile(path, Plugin->GetNote(index).Content)) {
    GlobalDebug().Error(L"Notepad export not written: " + path);
    return;
  }
  OpenExportedFile(path);
}

void TNotepadForm::SaveHistory() {
  std::vector<std::wstring> history;
  // The combo box holds the only copy of the history while the window lives; its order is the
  // saved order.
  for (int i = 0; i < SearchCombo->Count(); ++i) history.push_back(SearchCombo->Items(i));
  WriteSearchHistory(ClientIni(), history);
}

// Closing also saves the window bounds and the search history; the destructor stores only the
// edited note.
void TNotepadForm::FormClosed() {
  StoreEditedNote();
  SaveFormBounds(*this, L"NotepadForm");
  SaveHistory();
}

std::unique_ptr<TObject> MakeNotepadInstance() { return std::make_unique<TNotepadInstance>(); }
