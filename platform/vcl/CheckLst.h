// CheckLst: a list box with a check box before each item (owner-drawn);
// a click on the box or Space toggles the item and runs OnClickCheck.
//
// Threads: user-interface thread only.
#pragma once

#include "platform/vcl/StdCtrls.h"

namespace vcl {

class TCheckListBox : public TListBox {
 public:
  explicit TCheckListBox(TComponent* owner);

  // Each item keeps its own check state when others are added or removed.
  bool Checked(int index) const;
  void SetChecked(int index, bool value);
  TNotifyEvent OnClickCheck;
  void WndProc(TMessage& message) override;

 protected:
  void DrawItem(int index, const RECT& rect, TOwnerDrawState state) override;

 private:
  void Toggle(int index);
};

}  // namespace vcl
