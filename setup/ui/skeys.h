// skeys: key commands and the wheel record of the skinned framework.
//   GetKeyAction              a virtual key and the modifier state -> the
//                             key command (TKeyAction) that forms and
//                             controls act on;
//   GetKeyActionShortcutText  the shortcut text shown beside the edit
//                             commands of a context menu;
//   GetCharKeyAction          the key command a typed character adds (Ctrl+C
//                             typed as character 3 is copy);
//   MakeWheelInfo, TakeWheelNotches
//                             the wheel record a form hands to elements and
//                             the wheel remainder that keeps the units below
//                             one notch between messages.
//
// Pure functions over their arguments (the modifier state is read by the
// caller, TApplication::GetModifierState); any thread.
#pragma once

#include <cstdint>
#include <string>

// A key command; 0 = none. Codes made from keys are listed in
// GetKeyAction; the form makes further ones from typed characters.
using TKeyAction = uint8_t;

constexpr TKeyAction kaNone = 0;
constexpr TKeyAction kaUp = 1;
constexpr TKeyAction kaDown = 2;
constexpr TKeyAction kaLeft = 3;
constexpr TKeyAction kaRight = 4;
constexpr TKeyAction kaTab = 5;
constexpr TKeyAction kaCtrlTab = 6;
constexpr TKeyAction kaWordLeft = 7;
constexpr TKeyAction kaWordRight = 8;
constexpr TKeyAction kaCut = 9;
constexpr TKeyAction kaCopy = 10;
constexpr TKeyAction kaPaste = 11;
constexpr TKeyAction kaCopyInsert = 12;
constexpr TKeyAction kaPasteInsert = 13;
constexpr TKeyAction kaUndo = 14;
constexpr TKeyAction kaRedo = 15;
constexpr TKeyAction kaSelectAll = 16;
constexpr TKeyAction kaHome = 17;
constexpr TKeyAction kaEnd = 18;
constexpr TKeyAction kaBackspace = 19;
constexpr TKeyAction kaDeleteWordBack = 20;
constexpr TKeyAction kaDelete = 21;
constexpr TKeyAction kaDeleteWord = 22;
constexpr TKeyAction kaEnter = 23;
constexpr TKeyAction kaEscape = 24;
constexpr TKeyAction kaSpace = 25;
constexpr TKeyAction kaAltF4 = 26;
constexpr TKeyAction kaPageUp = 27;
constexpr TKeyAction kaPageDown = 28;
constexpr TKeyAction kaSave = 29;
constexpr TKeyAction kaSaveAs = 30;
constexpr TKeyAction kaFind = 31;
constexpr TKeyAction kaF1 = 32;  // F1..F19 give 32..50
constexpr TKeyAction kaZoomIn = 51;
constexpr TKeyAction kaZoomOut = 52;
constexpr TKeyAction kaZoomReset = 53;
constexpr TKeyAction kaRefresh = 54;

// Modifier-state bits (TApplication::GetModifierState).
constexpr uint8_t msShift = 1;
constexpr uint8_t msAlt = 2;
constexpr uint8_t msCtrl = 4;
constexpr uint8_t msWindows = 8;

// The key command of a virtual key pressed with the modifier state; 0 for
// a combination that means nothing. Typed characters (Ctrl+C, Space...) are
// not keys here: the form turns them into commands itself.
TKeyAction GetKeyAction(uint16_t virtualKey, uint8_t modifiers);
// "Ctrl+X", "Ctrl+C", "Ctrl+V", "Ctrl+A" for cut, copy, paste and select
// all; empty for any other command.
std::wstring GetKeyActionShortcutText(TKeyAction action);

// The key command a typed character adds after it went to the form as a
// character: 1 (Ctrl+A) select all, 3 (Ctrl+C) copy, 6 (Ctrl+F) find,
// 22 (Ctrl+V) paste, 24 (Ctrl+X) cut, each only without Shift; 19 (Ctrl+S)
// save, with Shift save as; 26 (Ctrl+Z) undo, with Shift redo; 32 (space)
// space; 0 for every other character.
TKeyAction GetCharKeyAction(wchar_t character, uint8_t modifiers);

// One wheel event as elements get it; all zero at first.
struct TWheelInfo {
  uint8_t Horizontal = 0;  // the kind: 1 horizontal wheel, 0 vertical
  int32_t Notches = 0;     // whole steps of 120 units; positive = down or right
  int32_t Amount = 0;      // notches x scroll lines (or characters)
  uint8_t Page = 0;        // the system scrolls a page per notch
  int32_t RawDelta = 0;    // the message's delta
};

// Kind, notches and amount set to steps (+1 or -1 per notch).
TWheelInfo MakeWheelInfo(uint8_t kind, int32_t steps);

// Adds a message's delta to the remainder and takes whole notches of 120
// out of it (towards zero), so the units below one notch wait for the next
// message: three deltas of 40 give 0, 0 and 1 notches.
int32_t TakeWheelNotches(int32_t& remainder, int32_t delta);

// The record of one wheel message: notches from the remainder; a vertical
// wheel turns them around (a wheel turned towards the user, negative
// delta, scrolls down) and pages when lines is -1 (WHEEL_PAGESCROLL).
// lines: the system's scroll lines (vertical) or characters (horizontal);
// below 1 counts as 1.
TWheelInfo MakeWheelRecord(int32_t& remainder, int32_t delta, bool horizontal, int32_t lines);
