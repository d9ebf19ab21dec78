/*
 * Shows the chat macros in a modal list and lets the user create, edit and delete them. The list
 * box sorts its rows, so each row carries the index of its macro in FOptions.Macros, and the
 * handlers go through that index instead of the row number. A change is made in FOptions, saved,
 * and followed by a refill of the list, since the stored indexes are only valid for the vector
 * they were filled from. Setup has to run after construction and before the dialog is shown.
 */
#include "client/tools/ChatMacroListFrm.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "client/shell/Common.h"
#include "client/tools/ChatNewMacroFrm.h"
#include "client/tools/ChatOptions.h"
#include "client/tools/ChatUtil.h"
#include "platform/vcl/Menus.h"

using namespace vcl;

namespace {

// An item's object is its macro's index, not an object.
TObject* IndexObject(int32_t index) {
  // Widened to pointer size first so that the cast back in ItemMacro returns the same number.
  // Index 0 becomes a null pointer, which is a valid entry here; the pointer must not be
  // dereferenced.
  return reinterpret_cast<TObject*>(static_cast<intptr_t>(index));
}

}  // namespace

TChatMacroListForm::TChatMacroListForm(TComponent* owner, TMacroOptions& options)
    : TBaseForm(owner), FOptions(options) {
  SetName(L"ChatMacroListForm");
  SetBorderStyle(bsSizeToolWin);
  SetBorderIcons(biSystemMenu);
  SetPosition(poOwnerFormCenter);
  SetClientWidth(492);
  SetClientHeight(176);
  lAll = new TListBox(this);
  lAll->SetName(L"lAll");
  lAll->SetParent(this);
  lAll->SetBounds(8, 8, 392, 160);
  lAll->SetAnchors(akLeft | akTop | akRight | akBottom);
  lAll->SetSorted(true);
  lAll->OnDblClick = [this](::TObject* sender) { lAllDblClick(sender); };
  CreateButton = CreateSideButton(L"CreateButton", 8);
  CreateButton->OnClick = [this](::TObject* sender) { CreateButtonClick(sender); };
  EditButton = CreateSideButton(L"EditButton", 39);
  // Enter triggers Edit, and Escape triggers the close button through SetCancel below.
  EditButton->SetDefault(true);
  EditButton->OnClick = [this](::TObject* sender) { EditButtonClick(sender); };
  DeleteButton = CreateSideButton(L"DeleteButton", 70);
  DeleteButton->OnClick = [this](::TObject* sender) { DeleteButtonClick(sender); };
  CloseButton = CreateSideButton(L"CloseButton", 143);
  CloseButton->SetAnchors(akRight | akBottom);
  CloseButton->SetCancel(true);
  // A modal result on the button ends ShowModal by itself, so it needs no click handler.
  CloseButton->SetModalResult(mrOk);
  TSizeConstraints limits;
  limits.MinWidth = 500;
  limits.MinHeight = 200;
  SetConstraints(limits);
  // Creating and editing both get their dialog from this replaceable function; the caller owns the
  // returned form and holds it in a TComponentPtr.
  MakeMacroForm = [](TChatMacroListForm& owner) {
    auto* form = new TNewChatMacroForm(&owner);
    form->AfterConstruction();
    return form;
  };
}

void TChatMacroListForm::Setup() {
  SetCaption(ClientText(167));
  CloseButton->SetCaption(ClientText(19));
  DeleteButton->SetCaption(ClientText(23));
  EditButton->SetCaption(ClientText(22));
  CreateButton->SetCaption(ClientText(21));
  // Restored bounds would be overridden by centring on the owner, so the position mode changes
  // when there are any.
  if (RestoreFormBounds(*this, Name())) SetPosition(poDesigned);
  FillList(0);
}

int32_t TChatMacroListForm::ItemMacro(int item) const {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(lAll->Objects(item)));
}

void TChatMacroListForm::FillList(int32_t select) {
  // A negative argument keeps the current selection. It has to be read before ClearItems, which
  // removes the rows and their indexes.
  if (select < 0) {
    const int item = lAll->ItemIndex();
    select = item >= 0 && item < lAll->Count() ? ItemMacro(item) : 0;
  }
  lAll->ClearItems();
  const TMacros& macros = FOptions.Macros;
  for (size_t i = 0; i < macros.size(); ++i)
    lAll->AddItem(ShortCutToText(macros[i].ShortCut) + L" : " + macros[i].Msg,
                  IndexObject(static_cast<int32_t>(i)));
  // The sorted row of a macro is not known in advance: macro 2 may well sit in row 0. So the rows
  // are searched for the stored index.
  for (int item = 0; item < lAll->Count(); ++item)
    if (ItemMacro(item) == select) lAll->SetItemIndex(item);
}

// Checks the row and the index stored in it, so a result other than -1 can be used on
// FOptions.Macros directly.
int32_t TChatMacroListForm::SelectedMacro() const {
  const int item = lAll->ItemIndex();
  if (item < 0 || item >= static_cast<int>(FOptions.Macros.size())) return -1;
  const int32_t macro = ItemMacro(item);
  return macro >= 0 && macro < static_cast<int32_t>(FOptions.Macros.size()) ? macro : -1;
}

void TChatMacroListForm::CreateButtonClick(::TObject*) {
  TComponentPtr<TNewChatMacroForm> form(MakeMacroForm(*this));
  form->HotKey->SetHotKey(0);
  // Any other way of leaving the dialog adds no macro and saves nothing.
  if (form->ShowModal() != mrOk) return;
  FOptions.Macros.push_back({form->HotKey->HotKey(), form->eMsg->Text()});
  FOptions.Save(std::wstring());
  FillList(static_cast<int32_t>(FOptions.Macros.size()) - 1);
}

void TChatMacroListForm::EditButtonClick(::TObject*) {
  const int32_t macro = SelectedMacro();
  if (macro < 0) return;
  TComponentPtr<TNewChatMacroForm> form(MakeMacroForm(*this));
  // The dialog edits its own copy of the text and hotkey; the macro changes only after mrOk.
  form->eMsg->SetText(FOptions.Macros[macro].Msg);
  form->HotKey->SetHotKey(FOptions.Macros[macro].ShortCut);
  if (form->ShowModal() != mrOk) return;
  FOptions.Macros[macro].Msg = form->eMsg->Text();
  FOptions.Macros[macro].ShortCut = form->HotKey->HotKey();
  FOptions.Save(std::wstring());
  FillList(macro);
}

void TChatMacroListForm::DeleteButtonClick(::TObject*) {
  const int32_t macro = SelectedMacro();
  if (macro < 0) return;
  FOptions.Macros.erase(FOptions.Macros.begin() + macro);
  FOptions.Save(std::wstring());
  // Selects the macro that moved into the gap, or the new last one: deleting index 2 of 3 selects
  // 1. With none left the minimum is -1, which FillList would take as "keep the selection", hence
  // the 0.
  FillList(std::max<int32_t>(0, std::min(macro, static_cast<int32_t>(FOptions.Macros.size()) - 1)));
}

void TChatMacroListForm::lAllDblClick(::TObject* sender) { EditButtonClick(sender); }

void TChatMacroListForm::DoClose(TCloseAction& action) {
  TBaseForm::DoClose(action);
  // Stored under the same name that Setup restores from.
  SaveFormBounds(*this, Name());
}

void TChatInstance::ShowMacroListDialog() {
  if (!MacroOptions) return;
  TComponentPtr<TChatMacroListForm> form(new TChatMacroListForm(Application, *MacroOptions));
  form->AfterConstruction();
  form->Setup();
  form->ShowModal();
}
