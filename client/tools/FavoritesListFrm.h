// FavoritesListFrm: the favourites list dialog (TFavoritesListForm). It
// edits a working copy of the list: a list box of names beside New,
// Delete, Up, Down, Save and Cancel, and the name, URL and hot-key editors
// of the selected entry below it. Editing writes into the selected entry
// at once; Up and Down swap it with its neighbour and keep it selected;
// Delete asks first and keeps the order of the others; New runs the
// new-favourite dialog on the copy. Save hands the copy back, Cancel
// drops it. The dialog keeps its bounds in the settings section
// "FavoritesListForm".
//
// Threads: user-interface thread only.
#pragma once

#include <cstdint>

#include "client/shell/ModalBaseFrm.h"
#include "client/tools/FavoritesUtil.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

class TNewFavoriteForm;

class TFavoritesListForm : public TBaseForm {
 public:
  // newForm: the new-favourite dialog New runs (not owned).
  TFavoritesListForm(vcl::TComponent* owner, TNewFavoriteForm* newForm);

  // Copies the list in and shows the dialog modally; Save copies the
  // edited list back and returns true.
  bool Execute(TFavorites& list);
  // Rebuilds the list box from the copy: the selection kept when still
  // valid, else the last entry; the editors and buttons follow.
  void Refresh();
  int32_t Selected() const;
  void NewClick();
  void DeleteClick();
  void UpClick();
  void DownClick();

  TFavorites Favorites;
  TNewFavoriteForm* NewForm;
  vcl::TListBox* ListBox;
  vcl::TButton *NewButton, *DeleteButton, *UpButton, *DownButton, *SaveButton, *CancelButton;
  vcl::TPanel* EditorPanel;
  vcl::TLabel *NameLabel, *UrlLabel, *HotkeyLabel;
  vcl::TEdit *NameEdit, *UrlEdit;
  vcl::THotKey* HotKey;

 protected:
  void DoCreate() override;
  void DoClose(vcl::TCloseAction& action) override;

 private:
  void ShowSelected();
  void UpdateButtons();
  void EditorChanged();
  void Move(int32_t from, int32_t to);
  bool FFilling = false;
};
