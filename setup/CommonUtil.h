// CommonUtil: helpers shared by the setup's units. TDebugModeClass: the
// debug-mode flags of the client's [Main] DebugMode value, numbers 1 to 999
// written as "n;n;..." in ascending order.
// Threads: an object belongs to one thread.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

class TDebugModeClass {
 public:
  // Clears every flag and sets those of the text (parts that are not numbers
  // count as 0 and set nothing).
  void Parse(const std::wstring& text);
  // Ignored unless 0 < number < 1000.
  void SetFlag(int32_t number, bool on);
  bool Flag(int32_t number) const;
  bool AnySet() const { return FAnySet; }
  // The set flags in ascending order joined by ";", cached until a change.
  const std::wstring& Text();

 private:
  std::bitset<1000> FFlags;
  std::wstring FText;
  bool FTextValid = true;
  bool FAnySet = false;
};
