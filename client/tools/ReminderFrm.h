// ReminderFrm: the reminders of the main window.
//   TReminderRecord    one reminder: the next due time (local time), the
//                      repetition period in days (0: none), off or on, the
//                      time base it was entered in and its text.
//   TReminderInstance  the plug-in: up to ReminderLimit reminders of all
//                      worlds in "Reminder.dat", kept sorted by due time;
//                      the check (CheckReminders) that announces at most one
//                      due reminder per call and at least 4 s after the last
//                      announcement, as a private chat line to the player
//                      with a sound and a window signal.
//   TReminderForm      the list window: a grid of the reminders, New, Edit
//                      and Delete, and the 500 ms timer that runs the check.
//   The file is written with WriteToolDataFile (ToolDataFile.h): the old or
//   the new file, never a part; a file that was not loaded whole is kept as
//   "<name>.bak" before its first overwrite.
//
// The model (the list, its file, the check, the texts) works without a
// window: tests make a TReminderInstance with a host of their own and never
// call Install. A period that is not above 0 or not finite means no
// repetition; an overdue repeating reminder advances in one step to the
// first due time that is not earlier than now.
//
// Threads: user-interface thread only.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/shell/ModalBaseFrm.h"
#include "client/shell/PluginInstance.h"
#include "client/tools/ToolDataFile.h"
#include "common/DateTimeConvert.h"

namespace vcl {
class TPanel;
class TSpeedButton;
class TStringGrid;
class TTimer;
}  // namespace vcl

class TMemoryStream;

constexpr int32_t ReminderLimit = 20;
// The least time between two announcements, milliseconds.
constexpr uint32_t ReminderGapMs = 4000;

class TReminderRecord : public TObject {
 public:
  TDateTime When = 0;
  double Period = 0;
  bool Disabled = false;
  bool ServerTime = false;
  std::wstring Content;
};

// The period is a repetition: finite and above 0.
bool IsRepeatingPeriod(double period);
// The first due time when + k * period (k >= 1 whole) that is not earlier
// than now, in one computation; when itself for no repetition or a when
// not earlier than now.
TDateTime AdvanceDueTime(TDateTime when, double period, TDateTime now);
// Days, hours and minutes of a period (minutes rounded).
void SplitPeriod(double period, int32_t& days, int32_t& hours, int32_t& minutes);
// "<d> d. <h> h. <m> m. " with the parts above 0; empty for none.
std::wstring PeriodText(double period);
// "DD.MM.YY HH:NN".
std::wstring ReminderDateText(TDateTime when);
// "HH:NN" on the date of now, else ReminderDateText.
std::wstring ReminderTimeText(TDateTime when, TDateTime now);
// The grid's text of a content: its first 100 characters, cut before the
// first carriage return.
std::wstring ReminderHeaderText(const std::wstring& content);

// A little-endian reader over a data file's bytes that never reads past
// their end (the bytes outlive the reader).
class TToolDataReader {
 public:
  explicit TToolDataReader(const std::string& bytes) : FBytes(bytes) {}
  size_t Left() const { return FBytes.size() - FPos; }
  template <class T>
  bool Read(T& value) {
    if (Left() < sizeof(T)) return false;
    std::memcpy(&value, FBytes.data() + FPos, sizeof(T));
    FPos += sizeof(T);
    return true;
  }
  // A data-file string: a length byte (255: a 32-bit length follows) and
  // that many UTF-16LE code units; false when the bytes do not hold it.
  bool ReadString(std::wstring& text);

 private:
  const std::string& FBytes;
  size_t FPos = 0;
};

template <class T>
void AppendToolData(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}
void AppendToolDataString(std::string& out, const std::wstring& text);


// A flat 26 x 26 tool button of a tool window at left in panel: the skin's
// picture named image, or, without one, the text hint as its caption at
// captionWidth (the hint either way).
vcl::TSpeedButton* MakeToolWindowButton(vcl::TComponent* owner, vcl::TWinControl* panel, int left,
                                        const wchar_t* image, int32_t hint, int captionWidth);

// What the plug-in reaches outside itself; every member may be empty.
struct TReminderHost {
  std::function<TDateTime()> Now;                 // local time
  std::function<uint32_t()> TickCount;            // milliseconds
  std::function<std::wstring()> SettingsNick;     // [Main] "LastMyNick"
  std::function<std::wstring()> PageNick;         // reported during this run
  std::function<void(const std::wstring&)> SendChat;  // channel 0
  std::function<void(const std::wstring&)> PlaySoundResource;
  std::function<int32_t()> WindowMode;            // TClientWindowMode
  std::function<void()> FlashMainWindow;
  std::function<void(const std::wstring&, const std::wstring&)> ShowTrayBalloon;
  std::function<void(int32_t)> SetTrayAnimation;
  std::function<TDateTime(TDateTime)> LocalToServer;  // empty: the client's conversion
  std::function<TDateTime(TDateTime)> ServerToLocal;
};

class TReminderForm;

class TReminderInstance : public TPluginInstance {
 public:
  explicit TReminderInstance(TReminderHost host);
  ~TReminderInstance() override;

  // ---- operations of TPluginInstance
  std::wstring GetDataFileName() override { return L"Reminder.dat"; }
  // Appends the reminders of the file that were read whole (sorted in),
  // then refills the grid.
  void LoadFromFile(const std::wstring& path) override;
  void SaveData() override;
  // Shows the main window's button and makes the list window (the program
  // only: tests of the model do not install).
  void Install() override;
  std::wstring GetDisplayName() override;
  bool CanImportSettings() override { return true; }

  // ---- operations of the reminders
  virtual TDateTime LocalToServerTime(TDateTime date);
  virtual TDateTime ServerToLocalTime(TDateTime date);

  // The 500 ms check; true when a reminder was announced (then the list
  // was sorted, saved and the grid refilled).
  bool CheckReminders();
  // Builds the chat line of an announcement ("prv[nick]..."); empty
  // without a page nick.
  std::wstring AnnouncementText(const TReminderRecord& r, TDateTime now);
  void SortAndSave();
  // Takes the record (sorted in); false when the list is full.
  bool AddReminder(std::unique_ptr<TReminderRecord> record);
  void DeleteReminder(int32_t index);
  int32_t Count() const { return static_cast<int32_t>(Reminders.size()); }
  TReminderRecord& Reminder(int32_t index) { return *Reminders[index]; }
  void ShowList();

  // The file's bytes of the list, and the parse of such bytes (appending);
  // Parse answers false when the bytes were not read whole.
  std::string Serialize() const;
  bool Parse(const std::string& bytes);

  std::vector<std::unique_ptr<TReminderRecord>> Reminders;
  std::unique_ptr<TReminderForm> ReminderForm;
  // Tick of the last announcement, 0 at start.
  uint32_t LastAnnounceTick = 0;
  // The file was not loaded whole: the next save keeps it as ".bak".
  bool KeepBackupOnSave = false;
  TReminderHost Host;

 private:
  TDateTime Now() const;
  void Announce(const TReminderRecord& r, TDateTime now);
  void RefreshGrid();
};

class TReminderForm : public TBaseForm {
 public:
  TReminderForm(vcl::TComponent* owner, TReminderInstance* plugin);
  ~TReminderForm() override;

  void RefreshGrid();
  void CreateTBItemClick(::TObject* sender);
  void EditTBItemClick(::TObject* sender);
  void DeleteTBItemClick(::TObject* sender);
  // The selected reminder's index; -1 for the header or the empty row.
  int32_t SelectedIndex() const;

  vcl::TPanel* TopPanel = nullptr;
  vcl::TSpeedButton *CreateButton = nullptr, *DeleteButton = nullptr, *EditButton = nullptr;
  vcl::TStringGrid* Grid = nullptr;
  vcl::TTimer* CheckTimer = nullptr;
  TReminderInstance* Plugin = nullptr;
  int32_t GridExtraWidth = 0;
  // Tests answer the limit's message box and the edit dialog here.
  std::function<bool(TReminderRecord&)> EditHook;

 private:
  void GridResize();
  bool Edit(TReminderRecord& record);
};

// Shows the edit dialog for the record; true when closed with OK.
bool EditReminder(TReminderInstance* plugin, TReminderRecord& record);

// The plug-in as the program makes it (host over the running client).
std::unique_ptr<TObject> MakeReminderInstance();
