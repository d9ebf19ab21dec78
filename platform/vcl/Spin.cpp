/*
 * Keeps a number as the text of an edit and lets arrows or keys step it. The text is the only
 * store of the value: Value parses and clamps it on each read, and SetValue writes the clamped
 * number back. Range and increment live in fields, so they can be set before the window exists;
 * CreateWnd then hands them to the up-down control.
 */
#include "platform/vcl/Spin.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <string>

namespace vcl {

TSpinEdit::TSpinEdit(TComponent* owner) : TEdit(owner) {
  SetText(L"0");
}

int TSpinEdit::Clamp(int value) const {
  // A maximum below the minimum switches limiting off; std::clamp requires its low bound not to
  // exceed the high one.
  if (FMaxValue < FMinValue) return value;
  return std::clamp(value, FMinValue, FMaxValue);
}

void TSpinEdit::SetMinValue(int value) {
  FMinValue = value;
  if (FUpDown) SendMessageW(FUpDown, UDM_SETRANGE32, FMinValue, FMaxValue);
  SetValue(Value());
}

void TSpinEdit::SetMaxValue(int value) {
  FMaxValue = value;
  if (FUpDown) SendMessageW(FUpDown, UDM_SETRANGE32, FMinValue, FMaxValue);
  SetValue(Value());
}

void TSpinEdit::SetIncrement(int value) {
  FIncrement = std::max(1, value);
  if (FUpDown) {
    UDACCEL accel{0, static_cast<UINT>(FIncrement)};
    SendMessageW(FUpDown, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&accel));
  }
}

int TSpinEdit::Value() const {
  const std::wstring text = Text();
  wchar_t* end = nullptr;
  const long value = std::wcstol(text.c_str(), &end, 10);
  // Text with anything left after the digits reads as the minimum: with 0..100, "12x" gives 0,
  // while "250" gives 100.
  if (text.empty() || (end && *end != L'\0')) return Clamp(FMinValue);
  return Clamp(static_cast<int>(value));
}

void TSpinEdit::SetValue(int value) { SetText(std::to_wstring(Clamp(value))); }

void TSpinEdit::CreateWnd() {
  TEdit::CreateWnd();
  FUpDown = CreateWindowExW(0, UPDOWN_CLASSW, L"",
                            WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT | UDS_ARROWKEYS |
                                UDS_NOTHOUSANDS,
                            0, 0, 0, 0, Handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!FUpDown) return;
  SendMessageW(FUpDown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(Handle()), 0);
  SendMessageW(FUpDown, UDM_SETRANGE32, FMinValue, FMaxValue);
  SendMessageW(FUpDown, UDM_SETPOS32, 0, Value());
  SetIncrement(FIncrement);
  PlaceArrows();
}

void TSpinEdit::PlaceArrows() {
  if (!FUpDown) return;
  RECT r;
  GetClientRect(Handle(), &r);
  const int width = std::min<int>(16, r.right);
  MoveWindow(FUpDown, r.right - width, 0, width, r.bottom, TRUE);
  SendMessageW(Handle(), EM_SETMARGINS, EC_RIGHTMARGIN, MAKELPARAM(0, width + 1));
}

void TSpinEdit::Resize() {
  PlaceArrows();
  TEdit::Resize();
}

void TSpinEdit::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_KEYDOWN:
      // Up and down step the value also where the arrows do not see keys.
      if (m.WParam == VK_UP || m.WParam == VK_DOWN) {
        SetValue(Value() + (m.WParam == VK_UP ? FIncrement : -FIncrement));
        if (FUpDown) SendMessageW(FUpDown, UDM_SETPOS32, 0, Value());
        m.Result = 0;
        return;
      }
      break;
    case WM_KILLFOCUS:
      TEdit::WndProc(m);
      // Typed text turns into the number it reads as.
      SetValue(Value());
      return;
    case WM_NCDESTROY:
      // The arrows are a child window of the edit and already gone here, so nothing may be sent to
      // the old handle.
      FUpDown = nullptr;
      break;
    default:
      break;
  }
  TEdit::WndProc(m);
}

}  // namespace vcl
