/*
 * Keeps a list of timed reminders, announces those that fall due and lets the user edit them in a
 * grid. The form's timer calls CheckReminders twice a second, also while the window is hidden; a
 * due record is announced through the Host functions and then moved to its next time or disabled.
 * Changes to the list end in SortAndSave followed by RefreshGrid, so that the file, the record
 * order and the grid rows agree. Loading goes through Parse, which keeps what it can of a damaged
 * file, and KeepBackupOnSave carries that damage forward to the next save. Record times are kept
 * as local time.
 */
#include "client/tools/ReminderFrm.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/shell/BaseClientFrm.h"
#include "client/shell/BaseClientSkin.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "client/shell/TabListUtil.h"
#include "client/tools/ChatUtil.h"
#include "client/tools/EditReminderFrm.h"
#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/PathUtil.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Grids.h"

using namespace vcl;

namespace {

// TDateTime counts days, so a minute is 1/1440 and periods are fractions of a day.
constexpr double MinutesPerDay = 1440.0;
// A record's least size: two doubles, two flags and a length byte.
constexpr size_t MinRecordBytes = 8 + 8 + 1 + 1 + 1;

std::wstring TwoDigits(int value) {
  wchar_t text[8];
  // The remainder shortens years to their last two digits, 2031 to "31", and keeps the result
  // within the buffer.
  swprintf(text, 8, L"%02d", value % 100);
  return text;
}

// Used with a stable sort, so reminders due at the same moment keep their relative order.
bool SortsBefore(const std::unique_ptr<TReminderRecord>& a,
                 const std::unique_ptr<TReminderRecord>& b) {
  return a->When < b->When;
}

}  // namespace


// ---------------------------------------------------------------- data files

bool TToolDataReader::ReadString(std::wstring& text) {
  uint8_t shortLength = 0;
  if (!Read(shortLength)) return false;
  int64_t length = shortLength;
  // A length byte of 255 is a marker, not a length: the real length follows as 32 bits. A text of
  // 300 characters starts with the bytes FF 2C 01 00 00, followed by 600 bytes of text.
  if (shortLength == 255) {
    int32_t longLength = 0;
    if (!Read(longLength)) return false;
    length = longLength;
  }
  // Characters take two bytes each. The length is checked against the bytes left before the
  // resize, so a damaged length can neither cause a huge allocation nor a read past the end.
  if (length < 0 || static_cast<uint64_t>(length) * 2 > Left()) return false;
  text.resize(static_cast<size_t>(length));
  if (length) std::memcpy(text.data(), FBytes.data() + FPos, static_cast<size_t>(length) * 2);
  FPos += static_cast<size_t>(length) * 2;
  return true;
}

void AppendToolDataString(std::string& out, const std::wstring& text) {
  const size_t n = text.size();
  // The short form ends at 254 because 255 is the marker that ReadString looks for. A text of
  // exactly 255 characters therefore takes the long form.
  if (n < 255) {
    AppendToolData<uint8_t>(out, static_cast<uint8_t>(n));
  } else {
    AppendToolData<uint8_t>(out, 255);
    AppendToolData<int32_t>(out, static_cast<int32_t>(n));
  }
  out.append(reinterpret_cast<const char*>(text.data()), n * 2);
}

// ---------------------------------------------------------------- helpers

bool IsRepeatingPeriod(double period) { return std::isfinite(period) && period > 0; }

// Moves a past due time forward by whole periods, which keeps its time of day for daily reminders
// however late the check comes. A time that is not past, or a period that does not repeat, is
// returned unchanged.
TDateTime AdvanceDueTime(TDateTime when, double period, TDateTime now) {
  if (!IsRepeatingPeriod(period) || !(when < now)) return when;
  // Jumping in one step avoids a loop over missed periods. With when 10.0, period 1.0 and now 12.5
  // the quotient 2.5 rounds up to 3, giving 13.0.
  const double steps = std::ceil((now - when) / period);
  TDateTime next = when + steps * period;
  // Rounding may leave the sum a hair short of now.
  if (next < now) next += period;
  // If the sum overflows, the old time is kept rather than storing an infinite one.
  return std::isfinite(next) ? next : when;
}

void SplitPeriod(double period, int32_t& days, int32_t& hours, int32_t& minutes) {
  days = hours = minutes = 0;
  // The upper bound of a million days keeps the minute total and the day count well inside their
  // integer types. Outside the range the three results stay zero.
  if (!IsRepeatingPeriod(period) || period > 1e6) return;
  // Rounding to whole minutes first absorbs the inexact fraction. A period of 1.5 days is 2160
  // minutes, which splits into 1 day, 12 hours and 0 minutes.
  int64_t total = std::llround(period * MinutesPerDay);
  days = static_cast<int32_t>(total / 1440);
  total %= 1440;
  hours = static_cast<int32_t>(total / 60);
  minutes = static_cast<int32_t>(total % 60);
}

// Zero parts are left out, so a reminder that does not repeat gives an empty text, as does a
// period that rounds to zero minutes.
std::wstring PeriodText(double period) {
  int32_t days, hours, minutes;
  SplitPeriod(period, days, hours, minutes);
  std::wstring text;
  if (days > 0) text += std::to_wstring(days) + ClientText(612);
  if (hours > 0) text += std::to_wstring(hours) + ClientText(613);
  if (minutes > 0) text += std::to_wstring(minutes) + ClientText(614);
  return text;
}

std::wstring ReminderDateText(TDateTime when) {
  int y, mo, d, h, mi, s, ms;
  if (!TryDecodeDateTime(when, y, mo, d, h, mi, s, ms)) return std::wstring();
  return TwoDigits(d) + L"." + TwoDigits(mo) + L"." + TwoDigits(y) + L" " + TwoDigits(h) + L":" +
         TwoDigits(mi);
}

std::wstring ReminderTimeText(TDateTime when, TDateTime now) {
  // The whole part of a TDateTime is the day, so equal floors mean the same date and the time
  // alone is enough.
  if (std::floor(when) == std::floor(now)) {
    int y, mo, d, h, mi, s, ms;
    if (TryDecodeDateTime(when, y, mo, d, h, mi, s, ms)) return TwoDigits(h) + L":" + TwoDigits(mi);
  }
  return ReminderDateText(when);
}

std::wstring ReminderHeaderText(const std::wstring& content) {
  // At most 100 characters, ended earlier by the first carriage return, so that a long or
  // multi-line text fits one grid cell.
  std::wstring text = content.substr(0, 100);
  const size_t cr = text.find(L'\r');
  if (cr != std::wstring::npos) text.resize(cr);
  return text;
}

// ---------------------------------------------------------------- TReminderInstance

TReminderInstance::TReminderInstance(TReminderHost host)
    : TPluginInstance(L"TReminderInstance"), Host(std::move(host)) {}

TReminderInstance::~TReminderInstance() {
  // The form goes first because its timer and its grid reach back into this object and its
  // records.
  ReminderForm.reset();
  Reminders.clear();
}

TDateTime TReminderInstance::Now() const {
  // A caller can supply its own clock through Host; otherwise the system time is converted to
  // local time.
  return Host.Now ? Host.Now() : UnixToLocalDateTime(GetUnixTimeNow());
}

std::string TReminderInstance::Serialize() const {
  std::string out;
  // The layout is a version, a count and then the records, in the field order that Parse reads
  // back. A record with the text "Hi" takes 8 + 8 + 1 + 1 + 1 + 4 = 23 bytes, 31 with the header.
  // Any change here needs the same change in Parse.
  AppendToolData<int32_t>(out, 1);
  AppendToolData<int32_t>(out, static_cast<int32_t>(Reminders.size()));
  for (const auto& r : Reminders) {
    AppendToolData<double>(out, r->When);
    AppendToolData<double>(out, r->Period);
    AppendToolData<uint8_t>(out, r->Disabled ? 1 : 0);
    AppendToolData<uint8_t>(out, r->ServerTime ? 1 : 0);
    AppendToolDataString(out, r->Content);
  }
  return out;
}

// Appends the records it can read to Reminders and returns whether the bytes were read whole.
// Records before a damaged spot are kept even when the result is false. The list is not cleared
// first, so it should be empty on entry.
bool TReminderInstance::Parse(const std::string& bytes) {
  TToolDataReader reader(bytes);
  int32_t version = 0, count = 0;
  // No bytes at all is a valid empty list, while a header cut short is damage.
  if (!reader.Read(version) || !reader.Read(count)) return bytes.empty();
  if (count < 0) return false;
  // The count cannot exceed what the bytes left can hold.
  bool whole = static_cast<uint64_t>(count) <= reader.Left() / MinRecordBytes;
  const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(reader.Left() / MinRecordBytes));
  for (int64_t i = 0; i < n; ++i) {
    auto r = std::make_unique<TReminderRecord>();
    uint8_t disabled = 0, serverTime = 0;
    if (!reader.Read(r->When) || !reader.Read(r->Period) || !reader.Read(disabled) ||
        !reader.Read(serverTime) || !reader.ReadString(r->Content)) {
      whole = false;
      break;
    }
    r->Disabled = disabled != 0;
    r->ServerTime = serverTime != 0;
    Reminders.push_back(std::move(r));
  }
  std::stable_sort(Reminders.begin(), Reminders.end(), SortsBefore);
  // Bytes left over after the last record also count as damage.
  return whole && reader.Left() == 0;
}

void TReminderInstance::LoadFromFile(const std::wstring& path) {
  std::string bytes;
  const bool read = ReadToolDataFile(path, bytes);
  // Bytes delivered by a failed read are still parsed, so part of the list can be recovered.
  // Either kind of failure sets the flag that SaveData passes on with the next write.
  if (read || !bytes.empty()) {
    if (!Parse(bytes) || !read) {
      KeepBackupOnSave = true;
      GlobalDebug().Error(L"Reminder file read incompletely: " + path);
    }
  } else if (FileExistsTimed(path)) {
    // The file exists but gave nothing. Without the flag the next save would treat it like a first
    // save, although its contents were never seen.
    KeepBackupOnSave = true;
  }
  RefreshGrid();
}

void TReminderInstance::SaveData() {
  const std::wstring path = GetDataFilePath();
  // The flag is cleared after a successful write only, so a failed save leaves the request for a
  // backup standing for the next attempt.
  if (WriteToolDataFile(path, Serialize(), KeepBackupOnSave, L"TReminderInstance"))
    KeepBackupOnSave = false;
  else
    GlobalDebug().Error(L"Reminder file not written: " + path);
}

std::wstring TReminderInstance::GetDisplayName() { return ClientText(412); }

TDateTime TReminderInstance::LocalToServerTime(TDateTime date) {
  if (Host.LocalToServer) return Host.LocalToServer(date);
  return UTCToServerTime(LocalTimeToUTC(date));
}

TDateTime TReminderInstance::ServerToLocalTime(TDateTime date) {
  if (Host.ServerToLocal) return Host.ServerToLocal(date);
  return UTCToLocalDateTime(ServerTimeToUTC(date));
}

std::wstring TReminderInstance::AnnouncementText(const TReminderRecord& r, TDateTime now) {
  const std::wstring nick = Host.PageNick ? Host.PageNick() : std::wstring();
  // An empty result tells Announce to send no chat line; the other signals still happen.
  if (nick.empty()) return std::wstring();
  std::wstring text = L"prv[" + nick + L"]";
  // Up to ten minutes late counts as on time. A reminder for 14:00 announced at 14:05 gets the
  // short wording, while at 14:30 the text also names 14:00 as the due time.
  if (now - r.When <= 10.0 / MinutesPerDay)
    text += ClientText(617) + L": ";
  else
    text += ClientText(616) + L" " + ReminderTimeText(r.When, now) + L": ";
  return text + r.Content;
}

// Chat and sound do not depend on the window. The extra signal does: a minimised window flashes,
// one in the tray shows a balloon and an animated icon, and in other modes nothing is added.
void TReminderInstance::Announce(const TReminderRecord& r, TDateTime now) {
  const std::wstring text = AnnouncementText(r, now);
  if (!text.empty() && Host.SendChat) Host.SendChat(text);
  if (Host.PlaySoundResource) Host.PlaySoundResource(L"SND_REMIND");
  const int32_t mode = Host.WindowMode ? Host.WindowMode() : cwmNormal;
  if (mode == cwmMinimized) {
    if (Host.FlashMainWindow) Host.FlashMainWindow();
  } else if (mode == cwmTray) {
    if (Host.ShowTrayBalloon) Host.ShowTrayBalloon(ClientText(617), r.Content);
    if (Host.SetTrayAnimation) Host.SetTrayAnimation(1);
  }
}

// Announces at most one reminder per call and returns whether it did. Others that are due wait for
// a later tick after the gap. Nothing is announced until the settings hold a nick.
bool TReminderInstance::CheckReminders() {
  if (!Host.SettingsNick || Host.SettingsNick().empty()) return false;
  const TDateTime now = Now();
  const uint32_t tick = Host.TickCount ? Host.TickCount() : GetTickCount();
  // Unsigned subtraction gives the right gap even when the tick counter wraps. From a last tick of
  // 0xFFFFFFF0 to a tick of 100 it yields 116.
  if (static_cast<uint32_t>(tick - LastAnnounceTick) <= ReminderGapMs) return false;
  bool announced = false;
  for (auto& r : Reminders) {
    if (!(now > r->When)) continue;
    if (!r->Disabled) {
      // Must come before the due time is moved, since the text is built from the time that was
      // missed.
      Announce(*r, now);
      announced = true;
    }
    // A one-time reminder is disabled instead of removed, so it stays in the list for the user to
    // reuse. A disabled repeating one is moved on silently, and the loop goes on to the next
    // record.
    if (IsRepeatingPeriod(r->Period))
      r->When = AdvanceDueTime(r->When, r->Period, now);
    else
      r->Disabled = true;
    if (announced) {
      LastAnnounceTick = tick;
      break;
    }
  }
  if (announced) {
    // The new due time can change the record's place, so the list is sorted before the grid is
    // filled again.
    SortAndSave();
    RefreshGrid();
  }
  return announced;
}

void TReminderInstance::SortAndSave() {
  std::stable_sort(Reminders.begin(), Reminders.end(), SortsBefore);
  SaveData();
}

bool TReminderInstance::AddReminder(std::unique_ptr<TReminderRecord> record) {
  // At the limit the record is refused and, being owned by the parameter, freed on return.
  if (Count() >= ReminderLimit) return false;
  Reminders.push_back(std::move(record));
  SortAndSave();
  RefreshGrid();
  return true;
}

void TReminderInstance::DeleteReminder(int32_t index) {
  // An index out of range is ignored, which leaves the file untouched.
  if (index < 0 || index >= Count()) return;
  Reminders.erase(Reminders.begin() + index);
  SortAndSave();
  RefreshGrid();
}

void TReminderInstance::RefreshGrid() {
  if (ReminderForm) ReminderForm->RefreshGrid();
}

void TReminderInstance::ShowList() {
  GlobalDebug().Message(L"Reminder list shown", L"Reminder:");
  if (!ReminderForm) return;
  ReminderForm->Show();
  ReminderForm->BringToFront();
}

void TReminderInstance::Install() {
  TPluginInstance::Install();
  if (TClientForm* form = ClientForm()) {
    if (auto* button = dynamic_cast<TSpeedButton*>(form->FindComponent(L"ReminderSpeedButton"))) {
      TClientForm::SetComponentAvailable(button, true);
      button->OnClick = [this](::TObject*) { ShowList(); };
    }
  }
  // RefreshGrid does nothing without the window, so making it before LoadData lets the loaded
  // records reach the grid.
  ReminderForm = std::make_unique<TReminderForm>(nullptr, this);
  LoadData();
  GlobalDebug().Message(L"Reminders loaded: " + std::to_wstring(Count()), L"Reminder:");
}

// ---------------------------------------------------------------- TReminderForm

vcl::TSpeedButton* MakeToolWindowButton(vcl::TComponent* owner, vcl::TWinControl* panel, int left,
                                        const wchar_t* image, int32_t hint, int captionWidth) {
  // The owner given here frees the button, so callers keep a plain pointer.
  auto* b = new TSpeedButton(owner);
  b->SetParent(panel);
  b->SetBounds(left, 2, 26, 26);
  b->SetFlat(true);
  b->SetHint(ClientText(hint));
  b->SetShowHint(true);
  TSkinImage* picture = nullptr;
  if (TBaseClientSkinForm* skin = AppSettings() ? AppSettings()->SkinFormObject : nullptr)
    picture = skin->FindImage(image);
  // A skin may be absent, lack the image or hold an empty one. In these cases the hint text
  // becomes the caption and the button is widened to fit it.
  if (picture && !picture->Picture.Empty()) {
    b->Glyph().Assign(picture->Picture);
  } else {
    b->SetCaption(ClientText(hint));  // without the skin's picture
    b->SetWidth(captionWidth);
  }
  return b;
}

TReminderForm::TReminderForm(vcl::TComponent* owner, TReminderInstance* plugin)
    : TBaseForm(owner), Plugin(plugin) {
  SetName(L"ReminderForm");
  SetCaption(ClientText(412));
  SetFormStyle(fsStayOnTop);
  SetBorderStyle(bsSizeToolWin);
  SetBounds(200, 200, 580, 260);
  TSizeConstraints limits;
  limits.MinWidth = 461;
  limits.MinHeight = 193;
  SetConstraints(limits);
  TopPanel = new TPanel(this);
  TopPanel->SetParent(this);
  TopPanel->SetAlign(alTop);
  TopPanel->SetHeight(30);
  CreateButton = MakeToolWindowButton(this, TopPanel, 2, L"ReminderCreateImage", 21, 64);
  DeleteButton = MakeToolWindowButton(this, TopPanel, 30, L"ReminderDeleteImage", 23, 64);
  EditButton = MakeToolWindowButton(this, TopPanel, 58, L"ReminderEditImage", 22, 64);
  // The fixed positions above suit 26 pixel picture buttons: 2, 30 and 58. With 64 pixel caption
  // buttons they would overlap, so the positions are worked out again from the real widths and
  // become 2, 68 and 134.
  DeleteButton->SetLeft(CreateButton->Left() + CreateButton->Width() + 2);
  EditButton->SetLeft(DeleteButton->Left() + DeleteButton->Width() + 2);
  CreateButton->OnClick = [this](::TObject* s) { CreateTBItemClick(s); };
  DeleteButton->OnClick = [this](::TObject* s) { DeleteTBItemClick(s); };
  EditButton->OnClick = [this](::TObject* s) { EditTBItemClick(s); };
  Grid = new TStringGrid(this);
  Grid->SetParent(this);
  Grid->SetAlign(alClient);
  Grid->SetColCount(4);
  Grid->SetRowCount(2);
  Grid->SetFixedRows(1);
  Grid->SetDefaultRowHeight(16);
  Grid->SetOptions(goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goColSizing |
                   goRowSelect);
  const int widths[] = {125, 108, 35, 295};
  for (int c = 0; c < 4; ++c) Grid->SetColWidths(c, widths[c]);
  Grid->SetCells(0, 0, ClientText(610));
  Grid->SetCells(1, 0, ClientText(611));
  Grid->SetCells(2, 0, L" " + ClientText(413));
  Grid->SetCells(3, 0, L" " + ClientText(605));
  Grid->OnDblClick = [this](::TObject* s) { EditTBItemClick(s); };
  Grid->OnKeyDown = [this](::TObject* s, WORD& key, TShiftState) {
    if (key == VK_RETURN) EditTBItemClick(s);
  };
  // What the grid needs beyond its columns, measured while the form still has its default size. It
  // must be taken before RestoreFormBounds changes the width, because GridResize relies on it
  // afterwards.
  GridExtraWidth = Grid->Width() - (widths[0] + widths[1] + widths[2] + widths[3]);
  OnResize = [this](::TObject*) { GridResize(); };
  OnClose = [this](::TObject*, TCloseAction&) { SaveFormBounds(*this, L"ReminderForm"); };
  // OnResize is already set at this point, so a restored size can adjust the last column too.
  RestoreFormBounds(*this, L"ReminderForm");
  CheckTimer = new vcl::TTimer(this);
  CheckTimer->SetInterval(500);
  CheckTimer->SetOnTimer([this](::TObject*) {
    // The exception is logged here so that it does not leave the timer callback and the next tick
    // can try again.
    try {
      if (Plugin) Plugin->CheckReminders();
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, L"Reminder:");
    }
  });
  CheckTimer->SetEnabled(true);
  RefreshGrid();
}

TReminderForm::~TReminderForm() {
  // The timer is owned by the form and is destroyed after this body, so it is stopped first to
  // keep a tick from reaching a form being taken apart.
  if (CheckTimer) CheckTimer->SetEnabled(false);
}

void TReminderForm::GridResize() {
  if (!Grid) return;
  const int used = Grid->ColWidths(0) + Grid->ColWidths(1) + Grid->ColWidths(2);
  // The last column takes the width that is left. If the grid was 572 wide at the start, the extra
  // is 572 - 563 = 9; at 672 the column gets 672 - 9 - 268 = 395. It never shrinks below 20.
  Grid->SetColWidths(3, std::max(20, Grid->Width() - GridExtraWidth - used));
}

void TReminderForm::RefreshGrid() {
  if (!Grid || !Plugin) return;
  const int32_t n = Plugin->Count();
  // One row for the header and at least one below it, because a grid must keep a row that is not
  // fixed. Three reminders give 4 rows, none gives 2.
  Grid->SetRowCount(std::max(n, 1) + 1);
  // With an empty list the loop below writes nothing, so the row is cleared here to remove the
  // last deleted reminder.
  for (int c = 0; c < 4; ++c) Grid->SetCells(c, 1, std::wstring());
  for (int32_t i = 0; i < n; ++i) {
    const TReminderRecord& r = Plugin->Reminder(i);
    // The stored time is local; a reminder marked as server time is converted for display and
    // labelled as such.
    std::wstring when = ReminderDateText(r.ServerTime ? Plugin->LocalToServerTime(r.When) : r.When);
    if (r.ServerTime) when += L" (" + ClientText(615) + L")";
    Grid->SetCells(0, i + 1, when);
    Grid->SetCells(1, i + 1, PeriodText(r.Period));
    Grid->SetCells(2, i + 1, ClientText(r.Disabled ? 414 : 413));
    Grid->SetCells(3, i + 1, ReminderHeaderText(r.Content));
  }
}

int32_t TReminderForm::SelectedIndex() const {
  if (!Grid || !Plugin) return -1;
  // Row 0 is the header, so row 1 is record 0. With an empty list the blank row is still
  // selectable, and the comparison with Count turns it into -1.
  const int32_t index = Grid->Row() - 1;
  return index >= 0 && index < Plugin->Count() ? index : -1;
}

bool TReminderForm::Edit(TReminderRecord& record) {
  // The hook replaces the edit dialog, for example to drive the form without user input.
  if (EditHook) return EditHook(record);
  return EditReminder(Plugin, record);
}

void TReminderForm::CreateTBItemClick(::TObject*) {
  // Checked before the dialog opens so that the user does not fill in a reminder that AddReminder
  // would then refuse.
  if (Plugin->Count() >= ReminderLimit) {
    ShowDialogMessage(ClientText(608), ClientText(609), MB_OK);
    return;
  }
  auto record = std::make_unique<TReminderRecord>();
  if (Edit(*record)) Plugin->AddReminder(std::move(record));
}

void TReminderForm::EditTBItemClick(::TObject*) {
  const int32_t index = SelectedIndex();
  if (index < 0) return;
  if (Edit(Plugin->Reminder(index))) {
    // The record was edited in place and its time may have changed, so the order and the grid rows
    // have to be renewed together.
    Plugin->SortAndSave();
    RefreshGrid();
  }
}

void TReminderForm::DeleteTBItemClick(::TObject*) {
  const int32_t index = SelectedIndex();
  if (index >= 0) Plugin->DeleteReminder(index);
}

// ---------------------------------------------------------------- the program's plug-in

std::unique_ptr<TObject> MakeReminderInstance() {
  // Binds the plug-in to the running program. The settings, tabs, chat and main form are looked up
  // at each call and tested for null, so a reminder falling due while one of them is absent skips
  // that part.
  TReminderHost host;
  host.Now = [] { return UnixToLocalDateTime(GetUnixTimeNow()); };
  host.TickCount = [] { return static_cast<uint32_t>(GetTickCount()); };
  host.SettingsNick = [] { return AppSettings() ? AppSettings()->LastMyNick : std::wstring(); };
  host.PageNick = [] { return TabList() ? TabList()->Nick : std::wstring(); };
  host.SendChat = [](const std::wstring& text) {
    if (TChatInstance* chat = FindChatInstance())
      chat->SendChatText(text, static_cast<TChatSendChannel>(0));
  };
  host.PlaySoundResource = [](const std::wstring& name) {
    // The sound is a resource of the program's own module. SND_ASYNC returns at once, so the timer
    // tick does not wait for it to finish.
    PlaySoundW(name.c_str(), GetModuleHandleW(nullptr), SND_RESOURCE | SND_ASYNC);
  };
  host.WindowMode = [] {
    TClientForm* form = ClientForm();
    return form ? static_cast<int32_t>(form->WindowMode()) : static_cast<int32_t>(cwmNormal);
  };
  host.FlashMainWindow = [] { FlashMainWindow(0); };
  host.ShowTrayBalloon = [](const std::wstring& title, const std::wstring& text) {
    if (TClientForm* form = ClientForm()) form->ShowTrayBalloon(title, text);
  };
  host.SetTrayAnimation = [](int32_t kind) {
    if (TClientForm* form = ClientForm()) form->SetTrayAnimation(kind);
  };
  return std::make_unique<TReminderInstance>(std::move(host));
}
