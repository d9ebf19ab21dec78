/*
 * Builds the alerts dialog from one static table that ties each check box text to a TOptions
 * getter and setter, grouped by feature bit. The constructor measures the captions, places and
 * loads the boxes and sizes the form around them; OkClick walks the same groups and calls the
 * setters. Both ask FeatureSet, so the values of a hidden group are neither loaded nor
 * overwritten.
 */
#include "client/shell/ClientOptionsSignalsFrm.h"

#include <algorithm>

#include "client/shell/Common.h"
#include "client/shell/Options.h"

using namespace vcl;

namespace {

constexpr int RowHeight = 25;
constexpr int GroupHeight = 50;

struct TBoxDesc {
  int32_t TextId;
  bool (TOptions::*Get)() const;
  void (TOptions::*Set)(bool);
};
struct TGroupDesc {
  uint32_t FeatureBit;
  std::vector<TBoxDesc> Boxes;
};

// The order here is the display order. Another box in a group needs only an entry in this table,
// since measuring, layout, loading and saving all loop over it.
const std::vector<TGroupDesc>& GroupDescs() {
  static const std::vector<TGroupDesc> groups = {
      {cfFightSignals,
       {{237, &TOptions::GetBeepOnFight, &TOptions::SetBeepOnFight},
        {236, &TOptions::GetBlinkTaskBar, &TOptions::SetBlinkTaskBar}}},
      {cfInstanceSignals,
       {{242, &TOptions::GetBeepOnInstance, &TOptions::SetBeepOnInstance},
        {239, &TOptions::GetBlinkTaskBarInstance, &TOptions::SetBlinkTaskBarInstance}}},
      {cfBeforeInstanceSignals,
       {{243, &TOptions::GetBeepOnBeforeInstance, &TOptions::SetBeepOnBeforeInstance},
        {240, &TOptions::GetBlinkTaskBarBeforeInstance,
         &TOptions::SetBlinkTaskBarBeforeInstance}}},
      {cfFarmSignals,
       {{721, &TOptions::GetBeepOnFarmFinish, &TOptions::SetBeepOnFarmFinish},
        {722, &TOptions::GetBlinkTaskBarOnFarmFinish, &TOptions::SetBlinkTaskBarOnFarmFinish}}},
      {cfMailSignals,
       {{723, &TOptions::GetBeepOnMailGet, &TOptions::SetBeepOnMailGet},
        {724, &TOptions::GetBlinkMailGet, &TOptions::SetBlinkMailGet}}},
      {cfMessageSignals,
       {{185, &TOptions::GetBeepOnMessage, &TOptions::SetBeepOnMessage},
        {189, &TOptions::GetBlinkOnMessage, &TOptions::SetBlinkOnMessage},
        {190, &TOptions::GetTrayHintOnMessage, &TOptions::SetTrayHintOnMessage}}},
  };
  return groups;
}

// False while AppSettings() is null, which hides the whole group box.
bool FeatureSet(uint32_t bit) { return AppSettings() && (AppSettings()->Features & bit) != 0; }

}  // namespace

TClientOptionsSignalsForm::TClientOptionsSignalsForm(TComponent* owner)
    : TModalBaseForm(owner) {
  TOptions& options = GetOptions();
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetCaption(ClientText(ctAlertsSettings));

  // The widest caption, measured with a hidden label.
  TLabel* measure = new TLabel(this);
  measure->SetVisible(false);
  measure->SetParent(this);
  int widest = 0;
  // Hidden groups are measured too, so the width does not depend on the features.
  for (const TGroupDesc& desc : GroupDescs())
    for (const TBoxDesc& box : desc.Boxes)
      widest = std::max<int>(widest, measure->MeasureText(ClientText(box.TextId)).cx);

  SignalsBox = new TGroupBox(this);
  SignalsBox->SetParent(this);
  int top = 18;  // inside the group box
  for (const TGroupDesc& desc : GroupDescs()) {
    TSignalGroup group;
    group.FeatureBit = desc.FeatureBit;
    const bool shown = FeatureSet(desc.FeatureBit);
    int row = top;
    for (const TBoxDesc& boxDesc : desc.Boxes) {
      TCheckBox* box = new TCheckBox(this);
      box->SetCaption(ClientText(boxDesc.TextId));
      box->SetParent(SignalsBox);
      box->SetBounds(8, row, widest + 25, 19);
      // A hidden group still gets its boxes, but top does not move past them, so the next group
      // starts on the same row.
      box->SetVisible(shown);
      if (shown) box->SetChecked((options.*boxDesc.Get)());
      group.Boxes.push_back({box, boxDesc.Get, boxDesc.Set});
      row += RowHeight;
    }
    // Two boxes take 2 * 25 = 50 and three take 75; GroupHeight is the minimum. With all six
    // groups shown, top ends at 18 + 5 * 50 + 75 = 343.
    if (shown) top += std::max(GroupHeight, row - top);
    Groups.push_back(std::move(group));
  }
  // Bevels between the groups that are shown.
  int shownGroups = 0;
  for (TSignalGroup& group : Groups) {
    if (!FeatureSet(group.FeatureBit)) continue;
    // The first shown group gets no line; each later one gets it 4 pixels above its first box.
    if (shownGroups++ > 0) {
      TBevel* bevel = new TBevel(this);
      bevel->SetShape(bsTopLine);
      bevel->SetParent(SignalsBox);
      bevel->SetBounds(6, group.Boxes.front().Box->Top() - 4, widest + 18, 2);
    }
  }
  SignalsBox->SetBounds(3, 8, widest + 40, top + 4);
  SignalsBox->SetVisible(shownGroups > 0);

  // The group box starts at 3 and is widest + 40 wide, so 46 leaves 3 pixels on the right as well.
  SetClientWidth(widest + 46);
  // With top at 343 the group box is 347 high and panelTop is 8 + 347 + 8 = 363.
  const int panelTop = shownGroups > 0 ? SignalsBox->Top() + SignalsBox->Height() + 8 : 8;
  SetHeight(panelTop + 85);
  const TOkCancelButtons buttons = CreateOkCancelButtons(Width() / 2, Height() - 70);
  OkButton = buttons.Ok;
  CancelButton = buttons.Cancel;
  OkButton->OnClick = [this](::TObject* sender) { OkClick(sender); };
}

void TClientOptionsSignalsForm::OkClick(::TObject*) {
  TOptions& options = GetOptions();
  for (const TSignalGroup& group : Groups) {
    if (!FeatureSet(group.FeatureBit)) continue;
    for (const TSignalBox& box : group.Boxes) (options.*box.Set)(box.Box->Checked());
  }
}
