// NotepadFrm: the player's notes.
//   TNotepadRecord    one note: its creation time (never changed) and text;
//                     Search finds a text without regard to case.
//   TNotepadInstance  the plug-in: the notes of all worlds in
//                     "NotepadData.dat" (written through a temporary file
//                     swapped in at once; a file not loaded whole is kept as
//                     ".bak" before its first overwrite; a count beyond what
//                     the file's bytes can hold is not believed and a note is
//                     kept only when read whole).
//   FindInNotes       the forward search across notes: from the editor's
//                     selection in the current note, then each later note
//                     from its start; earlier notes are not searched.
//   The search history: newest first, at most SearchHistoryLimit texts, in
//   the settings section [NotepadSearch] ("Count", "s0"...); a stored count
//   outside 0..50 is clamped.
//   ExportNoteFile    a note as UTF-8 with a byte-order mark.
//   TNotepadForm      the window: grid of notes (and an empty row for a new
//                     note), splitter, editor, search box with history,
//                     export through the grid's context menu.
//
// The model works without a window: tests make a TNotepadInstance and call
// its operations without Install.
//
// Threads: user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/shell/ModalBaseFrm.h"
#include "client/shell/PluginInstance.h"
#include "common/DateTimeConvert.h"

class TUnicodeIniFile;

namespace vcl {
class TComboBox;
class TLabel;
class TMemo;
class TPanel;
class TPopupMenu;
class TSpeedButton;
class TSplitter;
class TStringGrid;
}  // namespace vcl

constexpr int32_t SearchHistoryLimit = 50;

class TNotepadRecord : public TObject {
 public:
  TDateTime When = 0;
  std::wstring Content;

  // The 0-based position of text in Content (case ignored) looking from
  // start + 1 (start -1: from the beginning); -1 when absent.
  int32_t Search(const std::wstring& text, int32_t start) const;
  // The same with the text already lowered (LowerCaseText). Content is
  // lowered character by character as it is compared; no copy is made.
  int32_t SearchLowered(const std::wstring& lowered, int32_t start) const;
};

using TNotepadNotes = std::vector<std::unique_ptr<TNotepadRecord>>;

struct TNoteHit {
  int32_t Note = -1;
  int32_t Position = -1;
};

// The search of the window: in note current from selStart (one further
// when selLength > 0), then in each later note from its start. Note -1
// when none holds the text (or the text is empty).
TNoteHit FindInNotes(const TNotepadNotes& notes, const std::wstring& text, int32_t current,
                     int32_t selStart, int32_t selLength);

// Removes the entries equal to text (case ignored) and puts text first;
// nothing for an empty text. The list keeps at most SearchHistoryLimit.
void AddSearchHistory(std::vector<std::wstring>& history, const std::wstring& text);
std::vector<std::wstring> ReadSearchHistory(TUnicodeIniFile& ini);
// Erases the section and writes the first SearchHistoryLimit entries.
void WriteSearchHistory(TUnicodeIniFile& ini, const std::vector<std::wstring>& history);

// Writes the text as UTF-8 after EF BB BF, replacing any old content;
// false when the file cannot be written.
bool ExportNoteFile(const std::wstring& path, const std::wstring& content);
// Opens the file with the shell verb "open" in a normal window.
bool OpenExportedFile(const std::wstring& path);

class TNotepadForm;

class TNotepadInstance : public TPluginInstance {
 public:
  TNotepadInstance();
  ~TNotepadInstance() override;

  std::wstring GetDataFileName() override { return L"NotepadData.dat"; }
  void LoadFromFile(const std::wstring& path) override;
  void SaveData() override;
  void Install() override;
  std::wstring GetDisplayName() override;
  bool CanImportSettings() override { return true; }
  bool ImportSettings(const std::wstring& section) override;

  TNotepadRecord& NewNote();
  TNotepadRecord& GetNote(int32_t index) { return *Notes[index]; }
  int32_t NoteCount() const { return static_cast<int32_t>(Notes.size()); }
  void DeleteNote(int32_t index);
  void ShowNotepad();

  std::string Serialize() const;
  // Appends the notes read whole; false when the bytes were not read whole.
  bool Parse(const std::string& bytes);

  TNotepadNotes Notes;
  std::unique_ptr<TNotepadForm> NotepadForm;
  bool KeepBackupOnSave = false;
  // The local time of a new note (tests set a clock of their own).
  std::function<TDateTime()> Now;
};

class TNotepadForm : public TBaseForm {
 public:
  TNotepadForm(vcl::TComponent* owner, TNotepadInstance* plugin);
  ~TNotepadForm() override;

  // Rebuilds the grid from the notes and selects row (clamped).
  void RebuildGrid(int32_t row);
  // The selected note; NoteCount() for the empty row.
  int32_t CurrentNote() const;
  // Stores a modified editor into the current note (making one for the
  // empty row), saves the file and refreshes the row.
  void StoreEditedNote();
  void NewClick();
  void DeleteClick();
  // Runs the search of the search box; false when nothing was found (the
  // message was shown).
  bool SearchClick();
  // Exports note index to the file the user chooses (ExportFileName when
  // set) and opens it.
  void ExportNote(int32_t index);
  void SaveHistory();

  vcl::TPanel* ToolPanel = nullptr;
  vcl::TSpeedButton *NewButton = nullptr, *DeleteButton = nullptr, *SearchButton = nullptr;
  vcl::TLabel* SearchLabel = nullptr;
  vcl::TComboBox* SearchCombo = nullptr;
  vcl::TStringGrid* Grid = nullptr;
  vcl::TSplitter* Splitter = nullptr;
  vcl::TMemo* Editor = nullptr;
  vcl::TPopupMenu* GridMenu = nullptr;
  TNotepadInstance* Plugin = nullptr;
  // Tests: the export's file name instead of the save dialog.
  std::function<bool(std::wstring&)> ExportFileName;

 private:
  void FillRow(int32_t index);
  void SelectRow(int32_t row);
  void EditorChanged();
  void GridResize();
  void FormClosed();
  bool FUpdating = false;
  bool FModified = false;
  int32_t FMenuNote = -1;
};

// The plug-in as the program makes it.
std::unique_ptr<TObject> MakeNotepadInstance();
