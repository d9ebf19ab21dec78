/*
 * Shows one reminder for editing and writes it back on OK. EditReminder loads the record into the
 * controls and runs the dialog modally; btnOkClick then stores the controls into that same record.
 * Due times are held in local time, and server time is just another way of showing them in the
 * pickers, so they are converted on the way in and out. The pickers and the delay fields describe
 * one moment, and leaving a control on one side recomputes the other. Moments are day counts with
 * the time of day as the fraction, so an hour is 1/24 and a minute 1/1440.
 */
#include "client/tools/EditReminderFrm.h"

#include <windows.h>

#include <cmath>
#include <cwctype>

#include "client/shell/Common.h"
#include "client/tools/ReminderFrm.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/StdCtrls.h"

using namespace vcl;

namespace {

constexpr double MinutesPerDay = 1440.0;

// The form is the owner and so frees the control; the parent is the window the control sits in and
// its bounds are measured from.
template <class T>
T* Place(TEditReminderForm* form, TWinControl* parent, int l, int t, int w, int h,
         const std::wstring& text = std::wstring()) {
  auto* c = new T(form);
  c->SetParent(parent);
  c->SetBounds(l, t, w, h);
  if (!text.empty()) c->SetText(text);
  return c;
}

}  // namespace

// Leaves value untouched on failure. An empty text and a lone sign are refused, while "-0" passes
// even when negatives are not allowed.
bool ParseWholeNumber(const std::wstring& text, bool allowNegative, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  if (i == text.size()) return false;
  int64_t n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    n = n * 10 + (text[i] - L'0');
    // Checked after each digit, so n cannot overflow however long the text is. The limit applies
    // before the sign, so -2147483647 passes and -2147483648 does not.
    if (n > 0x7FFFFFFF) return false;
  }
  if (negative && n > 0 && !allowNegative) return false;
  value = static_cast<int32_t>(negative ? -n : n);
  return true;
}

TEditReminderForm::TEditReminderForm(vcl::TComponent* owner, TReminderInstance* plugin)
    : TBaseForm(owner), Plugin(plugin) {
  SetName(L"EditReminderForm");
  SetCaption(ClientText(596));
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetClientWidth(420);
  SetClientHeight(330);
  Now = [] { return UnixToLocalDateTime(GetUnixTimeNow()); };

  gbActivation = Place<TGroupBox>(this, this, 8, 4, 404, 96, ClientText(597));
  rbRemindAt = Place<TRadioButton>(this, gbActivation, 10, 20, 130, 20, ClientText(599));
  dtpDate = Place<TDateTimePicker>(this, gbActivation, 145, 18, 110, 22);
  dtpTime = Place<TDateTimePicker>(this, gbActivation, 260, 18, 104, 22);
  dtpTime->SetKind(dtkTime);
  // Radio buttons exclude each other within one parent. These two sit on the form and not in
  // gbActivation, so choosing a time base does not clear the choice between rbRemindAt and
  // rbRemindAfter.
  rbLocalTime = Place<TRadioButton>(this, this, 153, 104, 120, 20, ClientText(607));
  rbServerTime = Place<TRadioButton>(this, this, 280, 104, 120, 20, ClientText(606));
  rbRemindAfter = Place<TRadioButton>(this, gbActivation, 10, 56, 130, 20, ClientText(600));
  const auto delayRow = [this](TWinControl* parent, int top, TEdit*& d, TEdit*& h, TEdit*& m) {
    d = Place<TEdit>(this, parent, 145, top, 36, 22, L"0");
    Place<TLabel>(this, parent, 184, top + 3, 40, 16, ClientText(602));
    h = Place<TEdit>(this, parent, 228, top, 36, 22, L"0");
    Place<TLabel>(this, parent, 267, top + 3, 40, 16, ClientText(603));
    m = Place<TEdit>(this, parent, 311, top, 36, 22, L"0");
    Place<TLabel>(this, parent, 350, top + 3, 50, 16, ClientText(604));
  };
  delayRow(gbActivation, 54, eAfterDays, eAfterHours, eAfterMinutes);

  gbReactivation = Place<TGroupBox>(this, this, 8, 128, 404, 80, ClientText(598));
  cbRemindPeriodically =
      Place<TCheckBox>(this, gbReactivation, 10, 20, 200, 20, ClientText(601));
  cbEnabled = Place<TCheckBox>(this, gbReactivation, 260, 20, 130, 20, ClientText(42));
  delayRow(gbReactivation, 46, ePeriodDays, ePeriodHours, ePeriodMinutes);

  lContent = Place<TLabel>(this, this, 8, 214, 300, 16, ClientText(605) + L":");
  mContent = Place<TMemo>(this, this, 8, 232, 404, 56);
  const TOkCancelButtons buttons = CreateOkCancelButtons(210, 296, 5, false);
  buttons.Ok->OnClick = [this](::TObject*) { btnOkClick(); };

  rbRemindAt->OnClick = [this](::TObject*) { UpdateRemindKind(); };
  rbRemindAfter->OnClick = [this](::TObject*) { UpdateRemindKind(); };
  rbLocalTime->OnClick = [this](::TObject*) { TimeBaseChanged(false); };
  rbServerTime->OnClick = [this](::TObject*) { TimeBaseChanged(true); };
  cbRemindPeriodically->OnClick = [this](::TObject*) {
    // Matches StoreRecord, which saves a reminder without a period as not disabled.
    if (!cbRemindPeriodically->Checked()) cbEnabled->SetChecked(true);
    UpdatePeriodControls();
  };
  dtpDate->OnExit = [this](::TObject*) { UpdateAfterFields(); };
  dtpTime->OnExit = [this](::TObject*) { UpdateAfterFields(); };
  for (TEdit* field : {eAfterDays, eAfterHours, eAfterMinutes})
    field->OnExit = [this, field](::TObject*) { FieldExit(field, true); };
  for (TEdit* field : {ePeriodDays, ePeriodHours, ePeriodMinutes})
    field->OnExit = [this, field](::TObject*) { FieldExit(field, false); };
}

TDateTime TEditReminderForm::PickerMoment() const {
  // The day comes from one picker and the fraction from the other: a date of 45000.75 and a time
  // of 45123.25 give 45000.25.
  const double time = dtpTime->DateTime();
  return std::floor(dtpDate->DateTime()) + (time - std::floor(time));
}

void TEditReminderForm::SetPickerMoment(TDateTime moment) {
  dtpDate->SetDateTime(moment);
  dtpTime->SetDateTime(moment);
}

void TEditReminderForm::UpdateAfterFields() {
  TDateTime moment = PickerMoment();
  // Now() is local, so a server moment has to be converted before the two are subtracted.
  if (rbServerTime->Checked() && Plugin) moment = Plugin->ServerToLocalTime(moment);
  const double minutes = std::round((moment - Now()) * MinutesPerDay);
  // Written as a negation so that a NaN is turned away too. The upper bound keeps the day count
  // well within what ParseWholeNumber accepts.
  if (!(minutes >= 0) || minutes > 1e9) return;
  const int64_t total = static_cast<int64_t>(minutes);
  // For example, 2165 minutes become 1 day, 12 hours (725 / 60) and 5 minutes.
  eAfterDays->SetText(std::to_wstring(total / 1440));
  eAfterHours->SetText(std::to_wstring(total % 1440 / 60));
  eAfterMinutes->SetText(std::to_wstring(total % 60));
}

void TEditReminderForm::UpdateRemindKind() {
  const bool at = rbRemindAt->Checked();
  dtpDate->SetEnabled(at);
  dtpTime->SetEnabled(at);
  rbLocalTime->SetEnabled(at);
  rbServerTime->SetEnabled(at);
  eAfterDays->SetEnabled(!at);
  eAfterHours->SetEnabled(!at);
  eAfterMinutes->SetEnabled(!at);
}

void TEditReminderForm::UpdatePeriodControls() {
  const bool on = cbRemindPeriodically->Checked();
  for (TEdit* field : {ePeriodDays, ePeriodHours, ePeriodMinutes}) field->SetEnabled(on);
  cbEnabled->SetEnabled(on);
}

void TEditReminderForm::TimeBaseChanged(bool toServer) {
  // FServerShown is the base the pickers currently hold. Without this test a second click on the
  // chosen button would convert the moment twice.
  if (toServer == FServerShown || !Plugin) return;
  FServerShown = toServer;
  const TDateTime moment = PickerMoment();
  SetPickerMoment(toServer ? Plugin->LocalToServerTime(moment) : Plugin->ServerToLocalTime(moment));
  UpdateAfterFields();
}

void TEditReminderForm::LoadRecord(const TReminderRecord& record) {
  // Keeps the caller's record, not a copy: btnOkClick writes through this pointer, so the record
  // must outlive the dialog and must not be a const object.
  FRecord = const_cast<TReminderRecord*>(&record);
  mContent->SetText(record.Content);
  // Set before the radio button, so that a click handler run by SetChecked finds the base
  // unchanged and converts nothing.
  FServerShown = record.ServerTime;
  (record.ServerTime ? rbServerTime : rbLocalTime)->SetChecked(true);
  rbRemindAt->SetChecked(true);
  // A When of 0 means no due time yet: the pickers start at the current time and the delay at
  // zero.
  if (record.When != 0) {
    SetPickerMoment(record.ServerTime && Plugin ? Plugin->LocalToServerTime(record.When)
                                                : record.When);
    UpdateAfterFields();
  } else {
    SetPickerMoment(Now());
    for (TEdit* field : {eAfterDays, eAfterHours, eAfterMinutes}) field->SetText(L"0");
  }
  int32_t days = 0, hours = 0, minutes = 0;
  const bool repeating = IsRepeatingPeriod(record.Period);
  if (repeating) SplitPeriod(record.Period, days, hours, minutes);
  // Goes before cbEnabled, because the click handler of this box can tick cbEnabled and would
  // override the value from the record.
  cbRemindPeriodically->SetChecked(repeating);
  cbEnabled->SetChecked(repeating ? !record.Disabled : true);
  ePeriodDays->SetText(std::to_wstring(days));
  ePeriodHours->SetText(std::to_wstring(hours));
  ePeriodMinutes->SetText(std::to_wstring(minutes));
  UpdateRemindKind();
  UpdatePeriodControls();
}

// On failure the field is reset to 0, the user is warned, and the focus returns to the field if it
// can take it.
bool TEditReminderForm::ReadField(TEdit* field, bool allowNegative, int32_t& value) {
  if (ParseWholeNumber(field->Text(), allowNegative, value)) return true;
  field->SetText(L"0");
  ShowDialogMessage(ClientText(595), Caption(), MB_OK | MB_ICONWARNING);
  if (field->HandleAllocated() && field->Enabled()) field->SetFocus();
  return false;
}

// allowNegative also tells the two groups apart: period fields are just checked, while a delay
// field goes on to move the pickers.
void TEditReminderForm::FieldExit(TEdit* field, bool allowNegative) {
  int32_t value = 0;
  if (!ReadField(field, allowNegative, value) || !allowNegative) return;
  int32_t d = 0, h = 0, m = 0;
  // Parsed without ReadField, so leaving one field brings up no warning about another. If one of
  // them does not parse, the pickers stay as they are.
  if (!ParseWholeNumber(eAfterDays->Text(), true, d) ||
      !ParseWholeNumber(eAfterHours->Text(), true, h) ||
      !ParseWholeNumber(eAfterMinutes->Text(), true, m))
    return;
  // Parts may be negative or exceed their usual range: 1 day and -2 hours give 22 hours from now.
  TDateTime moment = Now() + d + h / 24.0 + m / MinutesPerDay;
  if (rbServerTime->Checked() && Plugin) moment = Plugin->LocalToServerTime(moment);
  SetPickerMoment(moment);
}

bool TEditReminderForm::StoreRecord(TReminderRecord& record) {
  record.Content = mContent->Text();
  if (rbRemindAt->Checked()) {
    TDateTime moment = PickerMoment();
    // When is stored in local time whatever the pickers show; ServerTime just remembers the base
    // for the next LoadRecord.
    if (rbServerTime->Checked() && Plugin) moment = Plugin->ServerToLocalTime(moment);
    record.When = moment;
    record.ServerTime = rbServerTime->Checked();
  } else {
    int32_t d = 0, h = 0, m = 0;
    if (!ReadField(eAfterDays, true, d) || !ReadField(eAfterHours, true, h) ||
        !ReadField(eAfterMinutes, true, m))
      return false;
    // The delay counts from the moment OK is pressed, not from when the dialog opened or the field
    // was left.
    record.When = Now() + d + h / 24.0 + m / MinutesPerDay;
    record.ServerTime = false;
  }
  if (!cbRemindPeriodically->Checked()) {
    record.Period = 0;
    record.Disabled = false;
  } else {
    int32_t d = 0, h = 0, m = 0;
    if (!ReadField(ePeriodDays, false, d) || !ReadField(ePeriodHours, false, h) ||
        !ReadField(ePeriodMinutes, false, m))
      return false;
    // A period is a length in days: 1 day and 6 hours give 1.25.
    record.Period = d + h / 24.0 + m / MinutesPerDay;
    record.Disabled = !cbEnabled->Checked();
  }
  return true;
}

// The modal result is set only after a complete store, which is what keeps the dialog open after a
// refused field.
void TEditReminderForm::btnOkClick() {
  if (FRecord && StoreRecord(*FRecord)) SetModalResult(mrOk);
}

bool EditReminder(TReminderInstance* plugin, TReminderRecord& record) {
  TEditReminderForm form(nullptr, plugin);
  form.LoadRecord(record);
  return form.ShowModal() == mrOk;
}
