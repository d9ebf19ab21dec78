// LocationPluginFrm: the order and visibility of the main form's tool
// buttons. A check list shows the buttons in their order, ticked when
// visible; four buttons move the selected one to the top, up, down or to
// the bottom. OK stores order and visibility in section PluginsInfo.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/shell/ModalBaseFrm.h"
#include "platform/vcl/CheckLst.h"
#include "platform/vcl/StdCtrls.h"

struct TPluginButtonInfo {
  std::wstring Name;  // the key in PluginsInfo
  std::wstring Hint;  // the text in the list
  int32_t Order = 0;
  bool Visible = true;
};

// The main form's plug-in buttons, and the step that arranges them after a
// change (both filled by the main form; empty: no buttons).
std::function<std::vector<TPluginButtonInfo*>()>& PluginButtons();
std::function<void()>& ArrangePluginButtons();

class TLocationPluginForm : public TModalBaseForm {
 public:
  explicit TLocationPluginForm(vcl::TComponent* owner);
  vcl::TCheckListBox* ButtonList;
  vcl::TButton* TopButton;
  vcl::TButton* UpButton;
  vcl::TButton* DownButton;
  vcl::TButton* BottomButton;
  vcl::TButton* OkButton;
  vcl::TButton* CancelButton;

  // Moves the selected item to the position (with its tick; it stays
  // selected). Nothing without a selection, for a position outside the
  // list or for the same position.
  void MoveSelected(int target);
  void OkClick(::TObject* sender);

 private:
  std::vector<TPluginButtonInfo*> FButtons;
};
