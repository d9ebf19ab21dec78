// ChatMacroListFrm: the chat macro list (TChatMacroListForm). The list
// shows one item per macro, "<hot key text> : <macro text>", sorted by that
// text; each item carries its macro's index, so editing or deleting the
// selected item acts on the macro it carries, whatever its place in the
// list. New and Edit open a TNewChatMacroForm; every change is saved into
// the current world's macro options at once. The dialog keeps its bounds
// in the settings section "ChatMacroListForm". Opened by
// TChatInstance::ShowMacroListDialog.
//
// Threads: user-interface thread only. The dialog keeps a reference to the
// macro options, which outlive it.
#pragma once

#include <cstdint>
#include <functional>

#include "client/shell/ModalBaseFrm.h"
#include "platform/vcl/StdCtrls.h"

class TMacroOptions;
class TNewChatMacroForm;

class TChatMacroListForm : public TBaseForm {
 public:
  TChatMacroListForm(vcl::TComponent* owner, TMacroOptions& options);

  // Texts, the saved bounds and the list (macro 0 selected).
  void Setup();
  // Rebuilds the list and selects the item of that macro; a negative index
  // keeps the macro of the selected item.
  void FillList(int32_t select);
  // The macro index an item carries.
  int32_t ItemMacro(int item) const;
  void CreateButtonClick(::TObject* sender);
  void EditButtonClick(::TObject* sender);
  void DeleteButtonClick(::TObject* sender);
  void lAllDblClick(::TObject* sender);
  // Makes the macro dialog (the list dialog owns it); tests may replace it.
  std::function<TNewChatMacroForm*(TChatMacroListForm& owner)> MakeMacroForm;

  vcl::TListBox* lAll;
  vcl::TButton* CreateButton;
  vcl::TButton* EditButton;
  vcl::TButton* DeleteButton;
  vcl::TButton* CloseButton;

 protected:
  void DoClose(vcl::TCloseAction& action) override;

 private:
  // The selected item's macro index when it is inside the macros, else -1.
  int32_t SelectedMacro() const;
  TMacroOptions& FOptions;
};
