// Spin: a numeric edit with up/down arrows (the native up-down control
// inside a native edit). Value stays within MinValue..MaxValue; typed text
// that is not a number reads as MinValue.
//
// Threads: user-interface thread only.
#pragma once

#include "platform/vcl/StdCtrls.h"

namespace vcl {

class TSpinEdit : public TEdit {
 public:
  explicit TSpinEdit(TComponent* owner);

  int MinValue() const { return FMinValue; }
  void SetMinValue(int value);
  int MaxValue() const { return FMaxValue; }
  void SetMaxValue(int value);
  int Increment() const { return FIncrement; }
  void SetIncrement(int value);
  int Value() const;
  void SetValue(int value);

  void WndProc(TMessage& message) override;

 protected:
  void CreateWnd() override;
  void Resize() override;

 private:
  int Clamp(int value) const;
  void PlaceArrows();

  HWND FUpDown = nullptr;
  int FMinValue = 0;
  int FMaxValue = 100;
  int FIncrement = 1;
};

}  // namespace vcl
