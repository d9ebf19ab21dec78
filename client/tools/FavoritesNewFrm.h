// FavoritesNewFrm: the new-favourite dialog (TNewFavoriteForm): a name, a
// URL and a hot key. A typed hot key is normalised at once
// (NormalizeHotKey). OK refuses an empty name, then an empty URL, each with
// a warning; Cancel adds nothing. The dialog keeps its bounds in the
// settings section "NewFavoriteForm".
//
// Threads: user-interface thread only.
#pragma once

#include <string>

#include "client/shell/ModalBaseFrm.h"
#include "client/tools/FavoritesUtil.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/StdCtrls.h"

class TNewFavoriteForm : public TBaseForm {
 public:
  explicit TNewFavoriteForm(vcl::TComponent* owner);

  // Fills the editors (the hot key cleared), focuses the URL and shows the
  // dialog modally; when accepted appends the entry to list and returns
  // true.
  bool Execute(TFavorites& list, const std::wstring& name, const std::wstring& url);
  void HotKeyChange(::TObject* sender);
  void OkButtonClick(::TObject* sender);

  vcl::TLabel* NameLabel;
  vcl::TEdit* NameEdit;
  vcl::TLabel* UrlLabel;
  vcl::TEdit* UrlEdit;
  vcl::TLabel* HotkeyLabel;
  vcl::THotKey* HotKey;
  vcl::TButton* OkButton;
  vcl::TButton* CancelButton;

 protected:
  // The texts and the saved bounds.
  void DoCreate() override;
  void DoClose(vcl::TCloseAction& action) override;
};
