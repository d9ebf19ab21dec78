/*
 * Lets the user reorder and hide the main form's tool buttons. The constructor fetches the button
 * list through PluginButtons, sorts it by Order and fills a check list, whose items carry indexes
 * into FButtons. Moves change only the check list; OkClick alone writes the result to the button
 * records and the settings file, then calls ArrangePluginButtons. Cancelling therefore leaves the
 * buttons as they were.
 */
#include "client/shell/LocationPluginFrm.h"

#include <algorithm>

#include "client/shell/Common.h"

using namespace vcl;

namespace {

const wchar_t PluginsSection[] = L"PluginsInfo";

}  // namespace

// Returns a reference to the one shared function object, so the provider is installed by assigning
// to the result.
std::function<std::vector<TPluginButtonInfo*>()>& PluginButtons() {
  static std::function<std::vector<TPluginButtonInfo*>()> buttons;
  return buttons;
}

std::function<void()>& ArrangePluginButtons() {
  static std::function<void()> arrange;
  return arrange;
}

TLocationPluginForm::TLocationPluginForm(TComponent* owner) : TModalBaseForm(owner) {
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetCaption(ClientText(ctManagePlugins));
  // The form borrows these pointers: the button records must live until the form is gone, as
  // OkClick writes to them.
  if (PluginButtons()) FButtons = PluginButtons()();

  // Each button at the position its order gives; ties keep the list order.
  std::vector<int> byOrder(FButtons.size());
  for (size_t i = 0; i < byOrder.size(); ++i) byOrder[i] = static_cast<int>(i);
  // Sorts indexes rather than the buttons, so FButtons keeps its order and the indexes stay valid.
  // Orders 2, 0, 0 give 1, 2, 0.
  std::stable_sort(byOrder.begin(), byOrder.end(),
                   [this](int a, int b) { return FButtons[a]->Order < FButtons[b]->Order; });

  TLabel* measure = new TLabel(this);
  measure->SetVisible(false);
  measure->SetParent(this);
  int widest = 100;
  int labelHeight = 13;
  for (TPluginButtonInfo* button : FButtons) {
    const SIZE size = measure->MeasureText(button->Hint);
    widest = std::max<int>(widest, size.cx);
    labelHeight = std::max<int>(labelHeight, size.cy);
  }
  constexpr int BottomPanelHeight = 90;
  const int count = static_cast<int>(FButtons.size());
  SetClientWidth(2 * widest);
  // With labels 13 high, 20 buttons give 19 * 26 + 90 = 584, while 5 give 194 and are raised to
  // 280.
  SetClientHeight(std::max(280, std::max(0, count - 1) * 2 * labelHeight + BottomPanelHeight));

  ButtonList = new TCheckListBox(this);
  ButtonList->SetParent(this);
  ButtonList->SetBounds(8, 8, ClientWidth() - 56, ClientHeight() - 56);
  for (int index : byOrder) {
    // The item's object slot holds the index itself cast to a pointer, so it must never be
    // dereferenced or freed as an object.
    const int at = ButtonList->AddItem(FButtons[index]->Hint,
                                       reinterpret_cast<::TObject*>(static_cast<intptr_t>(index)));
    ButtonList->SetChecked(at, FButtons[index]->Visible);
  }
  // The target is a function, since it has to be worked out from the selection at the time of the
  // click.
  auto addMove = [this](const wchar_t* caption, int top, std::function<int()> target) {
    TButton* button = new TButton(this);
    button->SetCaption(caption);
    button->SetParent(this);
    button->SetBounds(ClientWidth() - 40, top, 32, 28);
    button->OnClick = [this, target](::TObject*) { MoveSelected(target()); };
    return button;
  };
  TopButton = addMove(L"\u2191\u2191", 8, [] { return 0; });
  // On the first item this yields -1, which MoveSelected rejects, so the button needs no disabling
  // at the ends of the list.
  UpButton = addMove(L"\u2191", 40, [this] { return ButtonList->ItemIndex() - 1; });
  DownButton = addMove(L"\u2193", 72, [this] { return ButtonList->ItemIndex() + 1; });
  BottomButton = addMove(L"\u2193\u2193", 104, [this] { return ButtonList->Count() - 1; });

  const TOkCancelButtons buttons = CreateOkCancelButtons(ClientWidth() / 2, ClientHeight() - 38);
  OkButton = buttons.Ok;
  CancelButton = buttons.Cancel;
  OkButton->OnClick = [this](::TObject* sender) { OkClick(sender); };
}

void TLocationPluginForm::MoveSelected(int target) {
  const int from = ButtonList->ItemIndex();
  if (from < 0 || target < 0 || target >= ButtonList->Count() || target == from) return;
  const std::wstring text = ButtonList->Items(from);
  ::TObject* object = ButtonList->Objects(from);
  const bool checked = ButtonList->Checked(from);
  // Because the item is deleted first, target is its final position in both directions: in A B C
  // D, moving A to 2 leaves B C D and then gives B C A D.
  ButtonList->DeleteItem(from);
  ButtonList->InsertItem(target, text, object);
  ButtonList->SetChecked(target, checked);
  ButtonList->SetItemIndex(target);
}

void TLocationPluginForm::OkClick(::TObject*) {
  TUnicodeIniFile& ini = ClientIni();
  for (int i = 0; i < ButtonList->Count(); ++i) {
    const auto index = static_cast<size_t>(reinterpret_cast<intptr_t>(ButtonList->Objects(i)));
    TPluginButtonInfo* button = FButtons[index];
    // Orders are renumbered from 0 without gaps, so former ties are settled by the order on
    // screen.
    button->Order = i;
    button->Visible = ButtonList->Checked(i);
    ini.WriteInteger(PluginsSection, button->Name + L"Order", i);
    ini.WriteBool(PluginsSection, button->Name, button->Visible);
  }
  ini.UpdateFile();
  // Called last, when all records hold their new order and visibility. Closing the dialog is left
  // to the OK button's modal result.
  if (ArrangePluginButtons()) ArrangePluginButtons()();
}
