// StatusFrm: the status window that the equipment and eating tools show
// while they talk to the game site: a fixed notice above a coloured status
// line. One window, made on first use (owner the application) and kept
// until the application ends; a close timer hides it again.
//
// Status colours (VCL colour values, 0xBBGGRR): white while working,
// StatusTakingOffColor when taking items off, StatusPuttingOnColor when
// putting items on or using them, StatusSuccessColor, StatusFailureColor,
// and StatusExceptionColor for an exception.
#pragma once

#include <cstdint>
#include <string>

#include "client/shell/ModalBaseFrm.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

constexpr vcl::TColor StatusWorkingColor = 0xFFFFFF;
constexpr vcl::TColor StatusTakingOffColor = 0xDDE6FF;
constexpr vcl::TColor StatusPuttingOnColor = 0xDDFFFE;
constexpr vcl::TColor StatusSuccessColor = 0xDDFFF0;
constexpr vcl::TColor StatusFailureColor = 0xA0B0FF;
constexpr vcl::TColor StatusExceptionColor = 0x0000FF;

class TStatusForm : public TBaseForm {
 public:
  explicit TStatusForm(vcl::TComponent* owner);
  vcl::TLabel* NoticeLabel;
  vcl::TPanel* StatusPanel;
  vcl::TTimer* CloseTimer;
  // Hides the window; bounds the player changed are stored first.
  void HideKeepingPlace();

 private:
  vcl::TBounds FShownBounds;
};

// Empty text: hides the window. A time-out above 0 hides it again after
// that many milliseconds; 0 leaves it open until the next empty text.
void ShowStatusText(const std::wstring& text, vcl::TColor color, uint32_t timeoutMs);
// The backpack error in the failure colour for 3 seconds.
void ShowBackpackError();
// The window once made, else null.
TStatusForm* StatusForm();
