// Skin: the product's skin form: the base pictures plus the product's own
// (tool, chat, splash and tray pictures) and the skin values of the update
// splash window (section "TUpdateSplashForm").
//
// Threads: user-interface thread only.
#pragma once

#include <windows.h>

#include <string>

#include "client/shell/BaseClientSkin.h"

class TSkinForm : public TBaseClientSkinForm {
 public:
  using TBaseClientSkinForm::TBaseClientSkinForm;
  // The base, then the product's pictures and the splash's skin values.
  void AfterConstruction() override;
};

// The skin form the settings made (null before CreateSkinForm and after
// shutdown).
TBaseClientSkinForm* SkinForm();
void SetSkinForm(TBaseClientSkinForm* form);

// A 16 x 16 icon of the skin picture of that name (the tray's); null when
// there is no skin or no such picture. The caller destroys it.
HICON MakeSkinIcon(const std::wstring& name);
