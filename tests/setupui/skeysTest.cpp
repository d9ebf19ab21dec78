// Key commands from virtual keys and typed characters, the edit commands'
// shortcut texts, and wheel records built from message deltas with the
// remainder kept between messages.
#include "setup/ui/skeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// These must stay constant expressions: Ctrl | Shift is an int, and the braces in the tables below
// accept it as a uint8_t because the compiler can see that the value fits.
constexpr uint8_t Shift = msShift, Alt = msAlt, Ctrl = msCtrl, Win = msWindows;

struct TKeyCase {
  const char* Name;
  uint16_t Key;
  uint8_t Modifiers;
  TKeyAction Expected;
};

TEST(SKeys, VirtualKeysGiveTheirCommands) {
  // Modifiers have no common rule, so each key has rows for its own. Alt cancels Backspace, Left
  // and Delete, but Ctrl+Alt+Tab still gives 6 and Enter ignores Alt and Ctrl. Ctrl+C and Space
  // give 0 here because their commands come from the typed character, in the next test.
  const TKeyCase cases[] = {
      {"Backspace", 8, 0, 19},         {"Ctrl+Backspace", 8, Ctrl, 20},
      {"Alt+Backspace", 8, Alt, 0},    {"Ctrl+Shift+Backspace", 8, Ctrl | Shift, 20},
      {"Tab", 9, 0, 5},                {"Shift+Tab", 9, Shift, 5},
      {"Ctrl+Tab", 9, Ctrl, 6},        {"Ctrl+Alt+Tab", 9, Ctrl | Alt, 6},
      {"Enter", 13, Alt | Ctrl, 23},   {"Escape", 27, Shift, 24},
      {"Page Up", 33, 0, 27},          {"Page Down", 34, Ctrl, 28},
      {"End", 35, Shift, 18},          {"Home", 36, 0, 17},
      {"Left", 37, 0, 3},              {"Shift+Left", 37, Shift, 3},
      {"Ctrl+Shift+Left", 37, Ctrl | Shift, 7},
      {"Alt+Left", 37, Alt, 0},        {"Win+Left", 37, Win, 0},
      {"Up", 38, Alt, 1},              {"Right", 39, 0, 4},
      {"Ctrl+Right", 39, Ctrl, 8},     {"Ctrl+Alt+Right", 39, Ctrl | Alt, 0},
      {"Down", 40, Ctrl, 2},           {"Shift+Insert", 45, Shift, 13},
      {"Ctrl+Insert", 45, Ctrl, 12},   {"Ctrl+Shift+Insert", 45, Ctrl | Shift, 0},
      {"Insert", 45, 0, 0},            {"Shift+Delete", 46, Shift, 9},
      {"Delete", 46, 0, 21},           {"Ctrl+Delete", 46, Ctrl, 22},
      {"Ctrl+Shift+Delete", 46, Ctrl | Shift, 22},
      {"Alt+Delete", 46, Alt, 0},      {"Alt+F4", 115, Alt, 26},
      {"Alt+Shift+F4", 115, Alt | Shift, 26},
      {"F4", 115, 0, 35},              {"Ctrl+F4", 115, Ctrl, 35},
      {"F5", 116, 0, 54},              {"Shift+F5", 116, Shift, 54},
      {"Ctrl+F5", 116, Ctrl, 36},      {"F1", 112, 0, 32},
      {"F19", 130, Alt, 50},           {"F20", 131, 0, 0},
      {"Numpad +", 107, Ctrl, 51},     {"Numpad -", 109, 0, 52},
      {"- key", 189, Ctrl, 52},        {"= key", 187, 0, 53},
      {"C key", 'C', Ctrl, 0},         {"Space key", 32, 0, 0},
  };
  for (const TKeyCase& c : cases)
    EXPECT_EQ(GetKeyAction(c.Key, c.Modifiers), c.Expected) << c.Name;
}

struct TCharCase {
  const char* Name;
  // With Ctrl held, a letter arrives as its place in the alphabet: C is 3, V is 22, Z is 26.
  wchar_t Character;
  uint8_t Modifiers;
  TKeyAction Expected;
};

TEST(SKeys, TypedCharactersAddTheirCommands) {
  // Shift does not change the character, so the modifiers decide: 19 is command 29 with Ctrl and
  // 30 with Ctrl+Shift. For C and V the added Shift leaves no command at all.
  const TCharCase cases[] = {
      {"Ctrl+C", 3, Ctrl, 10},          {"Ctrl+Shift+C", 3, Ctrl | Shift, 0},
      {"Ctrl+V", 22, Ctrl, 11},         {"Ctrl+Shift+V", 22, Ctrl | Shift, 0},
      {"Ctrl+X", 24, Ctrl, 9},          {"Ctrl+A", 1, Ctrl, 16},
      {"Ctrl+F", 6, Ctrl, 31},          {"Ctrl+S", 19, Ctrl, 29},
      {"Ctrl+Shift+S", 19, Ctrl | Shift, 30},
      {"Ctrl+Z", 26, Ctrl, 14},         {"Ctrl+Shift+Z", 26, Ctrl | Shift, 15},
      {"Space", L' ', 0, 25},           {"Shift+Space", L' ', Shift, 25},
      {"letter c", L'c', 0, 0},         {"Ctrl+B", 2, Ctrl, 0},
  };
  for (const TCharCase& c : cases)
    EXPECT_EQ(GetCharKeyAction(c.Character, c.Modifiers), c.Expected) << c.Name;
}

TEST(SKeys, OnlyTheEditCommandsHaveShortcutTexts) {
  EXPECT_EQ(GetKeyActionShortcutText(kaCut), L"Ctrl+X");
  EXPECT_EQ(GetKeyActionShortcutText(kaCopy), L"Ctrl+C");
  EXPECT_EQ(GetKeyActionShortcutText(kaPaste), L"Ctrl+V");
  EXPECT_EQ(GetKeyActionShortcutText(kaSelectAll), L"Ctrl+A");
  // 12 and 13 are what Ctrl+Insert and Shift+Insert give in the first table, and 14 is Ctrl+Z;
  // having a key does not give a command a text. The cast makes a failure print a number even if
  // the type is character-sized.
  for (TKeyAction other : {0, 12, 13, 14, 21, 25, 26, 255})
    EXPECT_EQ(GetKeyActionShortcutText(other), L"") << int(other);
}

// Deltas, Notches and Amounts run in parallel, one entry per message. The loop takes its length
// from Deltas and indexes the other two unchecked, so a new row needs three lists of equal length.
struct TWheelCase {
  const char* Name;
  bool Horizontal;
  int32_t Lines;
  std::vector<int32_t> Deltas;
  std::vector<int32_t> Notches;  // per message
  std::vector<int32_t> Amounts;
  int32_t Remainder;             // after the last message
  uint8_t Page;
};

TEST(SKeys, WheelRecordsKeepTheRemainderBetweenMessages) {
  // 120 units make a notch, and a vertical delta changes sign. In "remainder kept", 100 gives no
  // notch, then 100 + 100 = 200 gives one and leaves 80. Amount is the notches times the lines, so
  // -240 at 3 lines gives 2 and 6.
  const TWheelCase cases[] = {
      {"three fine steps down", false, 3, {40, 40, 40}, {0, 0, -1}, {0, 0, -3}, 0, 0},
      {"one double notch up", false, 3, {-240}, {2}, {6}, 0, 0},
      {"remainder kept", false, 1, {100, 100}, {0, -1}, {0, -1}, 80, 0},
      {"back and forth", false, 1, {60, -60, -120}, {0, 0, 1}, {0, 0, 1}, 0, 0},
      {"lines below one count as one", false, 0, {120}, {-1}, {-1}, 0, 0},
      {"page scrolling", false, -1, {120}, {-1}, {-1}, 0, 1},
      {"horizontal keeps the sign", true, 2, {120, 60, 60}, {1, 0, 1}, {2, 0, 2}, 0, 0},
      {"horizontal never pages", true, -1, {-120}, {-1}, {-1}, 0, 0},
  };
  for (const TWheelCase& c : cases) {
    // Starts at 0 for each case and is then handed to every message of it, since MakeWheelRecord
    // both reads and updates it.
    int32_t remainder = 0;
    for (size_t i = 0; i < c.Deltas.size(); ++i) {
      TWheelInfo info = MakeWheelRecord(remainder, c.Deltas[i], c.Horizontal, c.Lines);
      EXPECT_EQ(info.Notches, c.Notches[i]) << c.Name << " message " << i;
      EXPECT_EQ(info.Amount, c.Amounts[i]) << c.Name << " message " << i;
      EXPECT_EQ(info.RawDelta, c.Deltas[i]) << c.Name;
      EXPECT_EQ(info.Horizontal, c.Horizontal ? 1 : 0) << c.Name;
      // With -1 lines a vertical record sets Page and its amount counts pages; a horizontal one
      // leaves Page at 0 and counts a single line per notch.
      EXPECT_EQ(info.Page, c.Page) << c.Name;
    }
    EXPECT_EQ(remainder, c.Remainder) << c.Name;
  }
}

TEST(SKeys, MakeWheelInfoSetsKindNotchesAndAmount) {
  // The kind comes first, then the notches. No message stands behind this record, so RawDelta
  // stays 0 and the amount equals the notches.
  TWheelInfo info = MakeWheelInfo(1, -1);
  EXPECT_EQ(info.Horizontal, 1);
  EXPECT_EQ(info.Notches, -1);
  EXPECT_EQ(info.Amount, -1);
  EXPECT_EQ(info.Page, 0);
  EXPECT_EQ(info.RawDelta, 0);
}

}  // namespace
