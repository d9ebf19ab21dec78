// ChatFrm: the chat log window. It shows chat records in a two-column grid
// (time; sender, recipients and message), each row in its channel's colour
// and word-wrapped, filters them by channel (a toggle button per channel
// found by name), by the player's own nick and by words, searches up and
// down, copies nicks into the chat input ("prv[nick]" tags) or the
// clipboard, copies lines, saves the selected rows as a log file, opens
// saved log files in windows of their own and clears the log.
//
// Two kinds of window:
//   the main window   shows the plug-in's own log: its all-records list and
//                     log file belong to the caller (the chat host), which
//                     hands them to Setup; every new line comes through
//                     AddChatRecord; the save timer appends the new
//                     records every minute; closing only hides it;
//                     FlushChatLog runs when it is destroyed;
//   a file window     shows a log file the player opened: it owns its
//                     records, never writes any file by itself, has no
//                     save timer, and Clear empties only its own records.
// The search and filter boxes keep histories of at most 50 entries in the
// client settings file (sections [ChatPluginSearch], [ChatPluginFilter]);
// a stored Count outside 0..50 is read as the nearest bound.
//
// Threads: user-interface thread only. Ownership: a window's owner frees it
// (the application, or the chat host for the main window); every window is
// in ChatWindows() from Setup until it is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/shell/ModalBaseFrm.h"
#include "client/tools/ChatLog.h"
#include "client/tools/ChatRecord.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Grids.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"

class TChatInstance;

// The cell background of a channel's rows.
COLORREF ChatChannelColor(TChatSendChannel channel);
// The text colour of a channel's rows: grey for foreign lines, else black.
COLORREF ChatChannelTextColor(TChatSendChannel channel);
// Row height of a text textWidth pixels wide in a column colWidth wide:
// 15 per line + 2, lines = 1 + textWidth div (colWidth - 2).
int ChatRowHeight(int textWidth, int colWidth);
// The trimmed text split at every blank (two blanks give an empty word);
// no words for a blank text.
std::vector<std::wstring> SplitFilterWords(const std::wstring& text);
// Puts text first in a history box: nothing when it already is the first
// entry (exact); otherwise every entry equal to it without regard to case
// goes and it is inserted first. True when the entries changed.
bool PutHistoryFirst(vcl::TComboBox& box, const std::wstring& text);

constexpr int ChatHistoryLimit = 50;
constexpr int ChatRepeatIdWindow = 50;
constexpr int ChatRepeatRecordWindow = 30;
constexpr int ChatScrollMargin = 22;
constexpr uint32_t ChatSaveTimerMs = 60000;

class TChatForm : public TBaseForm {
 public:
  explicit TChatForm(vcl::TComponent* owner);
  ~TChatForm() override;

  // Prepares the window for the plug-in (chat may be null: every channel
  // then counts as available). records/log: the main window's all-records
  // list and its log file, both owned by the caller and outliving the
  // window; null for a window of its own (a file window).
  void Setup(TChatInstance* chat, TChatData* records = nullptr, TChatLog* log = nullptr);
  bool IsMainWindow() const { return FLog != nullptr; }
  TChatInstance* Chat() const { return FChat; }

  // ---- records
  // A new line: false (freed) when it repeats one of the last 50 ids or,
  // without id, Compare-equals one of the last 30 records. Otherwise added
  // and shown when it passes the filter (true either way).
  bool AddChatRecord(std::unique_ptr<TChatRecord> record);
  bool PassesViewFilter(const TChatRecord& record);
  void RebuildView();
  // From the selected row one step at a time up or down; selects the first
  // record containing text, else shows "not found". True when found.
  bool FindText(const std::wstring& text, bool upward);
  std::wstring CollectNicks(bool senders, bool recipients, const std::wstring& prefix,
                            const std::wstring& suffix, const std::wstring& separator);
  void SaveSearchHistory();

  // ---- files
  // Replaces this window's records with the file's (a file window).
  bool LoadChatLogFile(const std::wstring& path);
  // Writes the selected rows to path; false (logged) when it failed.
  bool SaveSelectedRows(const std::wstring& path);
  // A new window owned by the application showing the file; null when it
  // did not load.
  TChatForm* OpenLogWindow(const std::wstring& path);
  // The main window's minute: today moves on, the new records are appended.
  void SaveTimerTimer(::TObject* sender);
  // Empties this window's records (after the player confirmed); the main
  // window also writes its log file empty.
  void ClearRecords();

  // ---- handlers
  void FormClose(::TObject* sender, vcl::TCloseAction& action);
  void FormShow(::TObject* sender);
  void FormResize(::TObject* sender);
  void TopPanelResize(::TObject* sender);
  void FindSpeedButtonClick(::TObject* sender);
  void TextFilterSpeedButtonClick(::TObject* sender);
  void ClearLogSpeedButtonClick(::TObject* sender);
  void OpenFileSpeedButtonClick(::TObject* sender);
  void SaveFileSpeedButtonClick(::TObject* sender);
  void ChannelSpeedButtonClick(::TObject* sender);
  void FilterComboBoxClick(::TObject* sender);
  void FilterComboBoxKeyPress(::TObject* sender, wchar_t& key);
  void DoTextSearch(::TObject* sender);
  void GridDrawCell(::TObject* sender, int col, int row, const RECT& rect,
                    vcl::TGridDrawState state);
  void GridMouseUp(::TObject* sender, vcl::TMouseButton button, vcl::TShiftState shift, int x,
                   int y);
  void GridTopLeftChanged(::TObject* sender);
  void CopySenderNickToChatMenuItemClick(::TObject* sender);
  void CopyReceiversNicksToChatMenuItemClick(::TObject* sender);
  void CopyAllNicksToChatMenuItemClick(::TObject* sender);
  void CopyMenuItemClick(::TObject* sender);
  void CopyAllNicksToBufferMenuItemClick(::TObject* sender);
  void CopyReceiversNicksToBufferMenuItemClick(::TObject* sender);

  // ---- seams (defaults: the running client)
  std::function<std::wstring()> PlayerNick;                  // the main tab's nick
  std::function<void(const std::wstring&)> InsertIntoChat;   // the plug-in's input
  std::function<int(const std::wstring&, const std::wstring&, unsigned)> ShowMessageBox;
  std::function<TDateTime()> Today;                          // null: the local date

  // ---- state (tests read it)
  TChatData& AllRecords() { return *FAllRecords; }
  TChatData& ViewRecords() { return FViewRecords; }
  // The shown record of a row; null beyond the view.
  TChatRecord* RowRecord(int row) const;
  vcl::TSpeedButton* ChannelButton(TChatSendChannel channel) const;
  // The row-height range still to compute (empty: first > last).
  int PendingFirstRow() const { return FHeightFirst; }
  int PendingLastRow() const { return FHeightLast; }

  // ---- controls
  vcl::TPanel *TopPanel, *ButtonPanel, *SearchPanel;
  vcl::TSpeedButton *OpenFileSpeedButton, *SaveFileSpeedButton, *ClearLogSpeedButton,
      *LocationSpeedButton, *TradeSpeedButton, *ClanSpeedButton, *GroupSpeedButton,
      *GroupSearchSpeedButton, *RaidSpeedButton, *AllianceSpeedButton, *FractionSpeedButton,
      *SystemSpeedButton, *PrivateSpeedButton, *KingSpeedButton, *MineSpeedButton,
      *FindSpeedButton, *TextFilterSpeedButton;
  vcl::TComboBox *FilterComboBox, *SearchComboBox;
  vcl::TLabel* SearchStringLabel;
  vcl::TButton *SearchUpButton, *SearchDownButton;
  vcl::TDrawGrid* Grid;
  vcl::TTimer* SaveTimer;
  vcl::TSaveDialog* SaveDialog1;
  vcl::TOpenDialog* OpenDialog1;
  vcl::TPopupMenu* PopupMenu1;
  vcl::TMenuItem *CopySenderNickToChatMenuItem, *CopyReceiversNicksToChatMenuItem,
      *CopyAllNicksToChatMenuItem, *N6, *CopyMenuItem, *CopyAllNicksToBufferMenuItem,
      *CopyReceiversNicksToBufferMenuItem;

 protected:
  void WndProc(vcl::TMessage& message) override;
  void BeforeDestruction() override;

 private:
  void CreateControls();
  vcl::TSpeedButton* AddSpeedButton(const std::wstring& name, bool toggles);
  void AddBevel();
  void LayoutButtons();
  void LoadButtonGlyph(vcl::TSpeedButton* button, const std::wstring& pictureName);
  void LoadHistory(vcl::TComboBox& box, const wchar_t* section);
  void StoreHistory(vcl::TComboBox& box, const wchar_t* section);
  void UpdateHistory(vcl::TComboBox& box, const std::wstring& text);
  TDateTime CurrentDay() const;
  int Message(int textId, const std::wstring& text, int captionId, unsigned flags);
  bool IsRepeat(const TChatRecord& record) const;
  void UpdateRowHeights();
  void CoverAllRows();
  void SetRowCountForView();
  void SelectRow(int row);
  std::wstring SelectedCopyLines();
  void ProcessMessages();

  TChatInstance* FChat = nullptr;
  std::unique_ptr<TChatData> FOwnRecords;
  TChatData* FAllRecords = nullptr;
  TChatLog* FLog = nullptr;
  TChatData FViewRecords{false};
  vcl::TSpeedButton* FChannelButtons[ChatChannelCount] = {};
  TDateTime FToday = 0;
  int FHeightFirst = 0, FHeightLast = -1;
  std::vector<std::wstring> FFilterWords;
  bool FSetUp = false;
};

// Every chat log window, oldest first.
std::vector<TChatForm*>& ChatWindows();
// Frees the file windows of the plug-in (null: of every plug-in), newest
// first; the main window's owner frees it.
void CloseChatWindows(TChatInstance* chat);
