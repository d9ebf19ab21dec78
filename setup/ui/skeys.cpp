/*
 * Turns virtual keys, typed control characters and wheel deltas into the commands and wheel
 * records that controls act on. A key goes through a table first and through the F-key range only
 * when the table has nothing for it; typed characters take their own path. The one state that
 * lasts between calls is the wheel remainder, which the caller owns and passes in again with the
 * next message.
 */
#include "setup/ui/skeys.h"

namespace {

constexpr uint16_t vkBack = 8, vkTab = 9, vkReturn = 13, vkEscape = 27, vkPrior = 33,
                   vkNext = 34, vkEnd = 35, vkHome = 36, vkLeft = 37, vkUp = 38, vkRight = 39,
                   vkDown = 40, vkInsert = 45, vkDelete = 46, vkF1 = 112, vkF4 = 115, vkF5 = 116,
                   vkF19 = 130, vkAdd = 107, vkSubtract = 109, vkOemPlus = 187, vkOemMinus = 189;

constexpr int32_t WheelDelta = 120;

// The command of the key table; 0 when the combination means nothing.
TKeyAction TableAction(uint16_t key, uint8_t modifiers) {
  const uint8_t m = modifiers & ~msShift;  // Ctrl means Ctrl with or without Shift
  switch (key) {
    case vkBack:
      return m == 0 ? kaBackspace : m == msCtrl ? kaDeleteWordBack : kaNone;
    case vkTab:
      // Tests the Ctrl bit alone, so Ctrl+Alt+Tab gives kaCtrlTab too.
      return (m & msCtrl) ? kaCtrlTab : kaTab;
    case vkReturn:
      return kaEnter;
    case vkEscape:
      return kaEscape;
    case vkPrior:
      return kaPageUp;
    case vkNext:
      return kaPageDown;
    case vkEnd:
      return kaEnd;
    case vkHome:
      return kaHome;
    case vkLeft:
      return m == 0 ? kaLeft : m == msCtrl ? kaWordLeft : kaNone;
    case vkUp:
      return kaUp;
    case vkRight:
      return m == 0 ? kaRight : m == msCtrl ? kaWordRight : kaNone;
    case vkDown:
      return kaDown;
    case vkInsert:
      // Compares the whole modifier state, Shift included: Ctrl+Shift+Insert matches neither and
      // gives kaNone.
      return modifiers == msShift ? kaPasteInsert : modifiers == msCtrl ? kaCopyInsert : kaNone;
    case vkDelete:
      // Must come before the next test: m has lost its Shift bit, so Shift+Delete would pass as m
      // == 0 and delete instead of cut.
      if (modifiers == msShift) return kaCut;
      return m == 0 ? kaDelete : m == msCtrl ? kaDeleteWord : kaNone;
    case vkF4:
      return m == msAlt ? kaAltF4 : kaNone;
    case vkF5:
      return m == 0 ? kaRefresh : kaNone;
    case vkAdd:
      return kaZoomIn;
    case vkSubtract:
    case vkOemMinus:
      return kaZoomOut;
    case vkOemPlus:
      return kaZoomReset;
    default:
      return kaNone;
  }
}

}  // namespace

TKeyAction GetKeyAction(uint16_t virtualKey, uint8_t modifiers) {
  TKeyAction action = TableAction(virtualKey, modifiers);
  // F keys the table left alone map by offset whatever the modifiers: F4 without Alt gives 32 + 3
  // = 35. Plain F5 is already kaRefresh, but Ctrl+F5 comes through here as 36.
  if (action == kaNone && virtualKey >= vkF1 && virtualKey <= vkF19)
    action = static_cast<TKeyAction>(kaF1 + (virtualKey - vkF1));
  return action;
}

std::wstring GetKeyActionShortcutText(TKeyAction action) {
  switch (action) {
    case kaCut:
      return L"Ctrl+X";
    case kaCopy:
      return L"Ctrl+C";
    case kaPaste:
      return L"Ctrl+V";
    case kaSelectAll:
      return L"Ctrl+A";
    default:
      return std::wstring();
  }
}

TKeyAction GetCharKeyAction(wchar_t character, uint8_t modifiers) {
  // Ctrl+S is character 19 with or without Shift, so only the modifier state can tell save from
  // save as.
  const bool shift = (modifiers & msShift) != 0;
  switch (character) {
    case 1:
      return shift ? kaNone : kaSelectAll;
    case 3:
      return shift ? kaNone : kaCopy;
    case 6:
      return shift ? kaNone : kaFind;
    case 19:
      return shift ? kaSaveAs : kaSave;
    case 22:
      return shift ? kaNone : kaPaste;
    case 24:
      return shift ? kaNone : kaCut;
    case 26:
      return shift ? kaRedo : kaUndo;
    case 32:
      return kaSpace;
    default:
      return kaNone;
  }
}

TWheelInfo MakeWheelInfo(uint8_t kind, int32_t steps) {
  TWheelInfo info;
  info.Horizontal = kind;
  info.Notches = steps;
  info.Amount = steps;
  return info;
}

int32_t TakeWheelNotches(int32_t& remainder, int32_t delta) {
  // A delta is a 16-bit value and the remainder stays below one notch
  // between calls: no overflow.
  remainder += delta;
  // With 100 left over, a delta of 40 makes 140: one notch, and 20 stays. A delta of -120 on a
  // remainder of 80 gives no notch and leaves -40.
  int32_t notches = 0;
  while (remainder >= WheelDelta) {
    remainder -= WheelDelta;
    ++notches;
  }
  while (remainder <= -WheelDelta) {
    remainder += WheelDelta;
    --notches;
  }
  return notches;
}

TWheelInfo MakeWheelRecord(int32_t& remainder, int32_t delta, bool horizontal, int32_t lines) {
  TWheelInfo info;
  info.Horizontal = horizontal ? 1 : 0;
  info.RawDelta = delta;
  int32_t notches = TakeWheelNotches(remainder, delta);
  if (!horizontal) {
    info.Page = lines == -1 ? 1 : 0;
    notches = -notches;
  }
  // Must follow the page test, which needs the original -1. For a vertical delta of -120 and 3
  // lines, Notches is 1 and Amount 3.
  if (lines < 1) lines = 1;
  info.Notches = notches;
  info.Amount = notches * lines;
  return info;
}
