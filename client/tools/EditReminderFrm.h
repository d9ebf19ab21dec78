// EditReminderFrm: the edit dialog of one reminder, TEditReminderForm. The
// due time is entered either as a moment ("Remind at": a date and a time
// of day, in local or server time) or as a delay from now ("Remind after":
// days, hours, minutes); a repetition period in days, hours and minutes
// with an on/off switch; the text. OK stores the dialog into the record
// field by field and stays open at the first field that does not hold a
// whole number. Period fields take only numbers of 0 and above: a negative
// period is refused like a field that is not a number.
//
// Threads: user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/shell/ModalBaseFrm.h"
#include "common/DateTimeConvert.h"

namespace vcl {
class TCheckBox;
class TDateTimePicker;
class TEdit;
class TGroupBox;
class TLabel;
class TMemo;
class TRadioButton;
class TWinControl;
}  // namespace vcl

class TReminderInstance;
class TReminderRecord;

// A whole number of the text (optional sign, digits, no other character,
// within 32 bits); with allowNegative false a negative number is refused.
bool ParseWholeNumber(const std::wstring& text, bool allowNegative, int32_t& value);

class TEditReminderForm : public TBaseForm {
 public:
  TEditReminderForm(vcl::TComponent* owner, TReminderInstance* plugin);

  void LoadRecord(const TReminderRecord& record);
  // Stores the dialog into the record in the order of the fields; false
  // (the dialog stays open, the record keeps what was stored so far) when a
  // number field does not parse.
  bool StoreRecord(TReminderRecord& record);

  // The moment the pickers show, in their time base.
  TDateTime PickerMoment() const;
  void SetPickerMoment(TDateTime moment);
  // Recomputes the delay fields from the pickers (a moment in the past
  // leaves them as they are).
  void UpdateAfterFields();
  void UpdateRemindKind();
  void UpdatePeriodControls();
  void TimeBaseChanged(bool toServer);

  vcl::TGroupBox *gbActivation = nullptr, *gbReactivation = nullptr;
  vcl::TRadioButton *rbRemindAt = nullptr, *rbRemindAfter = nullptr;
  vcl::TRadioButton *rbLocalTime = nullptr, *rbServerTime = nullptr;
  vcl::TDateTimePicker *dtpDate = nullptr, *dtpTime = nullptr;
  vcl::TEdit *eAfterDays = nullptr, *eAfterHours = nullptr, *eAfterMinutes = nullptr;
  vcl::TCheckBox *cbRemindPeriodically = nullptr, *cbEnabled = nullptr;
  vcl::TEdit *ePeriodDays = nullptr, *ePeriodHours = nullptr, *ePeriodMinutes = nullptr;
  vcl::TLabel* lContent = nullptr;
  vcl::TMemo* mContent = nullptr;
  TReminderInstance* Plugin = nullptr;
  // The current local time (tests set a clock of their own).
  std::function<TDateTime()> Now;

 private:
  void FieldExit(vcl::TEdit* field, bool allowNegative);
  bool ReadField(vcl::TEdit* field, bool allowNegative, int32_t& value);
  void btnOkClick();
  TReminderRecord* FRecord = nullptr;
  bool FServerShown = false;
};
