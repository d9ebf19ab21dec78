// ClientOptionsSignalsFrm: the alerts dialog. One group box lists the
// signal groups the product offers (fight start, instance entered, coming
// event, resource gathered, mail arrived, personal message), each a set of
// check boxes for sound, taskbar blink (and tray hint); a group whose
// feature bit is clear is left out and the rows below it move up. OK
// writes only the groups that are shown.
#pragma once

#include <cstdint>
#include <vector>

#include "client/shell/ModalBaseFrm.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

class TOptions;

class TClientOptionsSignalsForm : public TModalBaseForm {
 public:
  explicit TClientOptionsSignalsForm(vcl::TComponent* owner);

  struct TSignalBox {
    vcl::TCheckBox* Box;
    bool (TOptions::*Get)() const;
    void (TOptions::*Set)(bool);
  };
  struct TSignalGroup {
    uint32_t FeatureBit;
    std::vector<TSignalBox> Boxes;
    vcl::TBevel* Bevel = nullptr;  // below the group; none after the last
  };

  vcl::TGroupBox* SignalsBox;
  std::vector<TSignalGroup> Groups;
  vcl::TButton* OkButton;
  vcl::TButton* CancelButton;

  void OkClick(::TObject* sender);
};
