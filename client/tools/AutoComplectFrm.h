// AutoComplectFrm: the eating-set plug-in and its menu.
//   TAutoComplectInstance  Install hooks the main window's FoodSpeedButton
//                          and creates the form once; the sets of the world
//                          current then stay until the program ends.
//                          TVelAutoComplectInstance is the product's class.
//   TAutoComplectForm      the window " Remembering sets": the eating sets
//                          ("AutoComplect.dat", EatingModel), the items
//                          usable now (RefreshCurrentItems: all, and by the
//                          display filter) in the left list, the sets in
//                          the right list (rows of 32 pixels: the flag
//                          icons, the entries' pictures, grey for an item
//                          not usable now, with their number of uses, then
//                          the name), the edits of EatingSetList on the
//                          buttons, the number of uses of an entry by a
//                          double click on its picture (TfFullComplectUseCnt
//                          or the delete question), the owner-drawn set
//                          menu, using a set (bEatClick: the optional
//                          confirmation, then EatingApply) and the settings
//                          [AutoComplect] Filter and Confirmation. The sets
//                          are written when the window closes and when it
//                          is destroyed (SaveEatingSets), after the sets
//                          without entries and flags were dropped; moved
//                          or resized, its bounds are saved by a timer of
//                          one second and on closing.
//
// Threads: user-interface thread only. ReEatingInProgress keeps reading and
// using apart while the engine's wait handles messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/shell/ItemImages.h"
#include "client/shell/PluginInstance.h"
#include "client/tools/EatingApply.h"
#include "client/tools/EatingModel.h"
#include "client/tools/EatingSetList.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"

class TAutoComplectForm;

class TAutoComplectInstance : public TPluginInstance {
 public:
  explicit TAutoComplectInstance(const std::wstring& className = L"TAutoComplectInstance");
  ~TAutoComplectInstance() override;
  void Install() override;
  TAutoComplectForm* Form() const { return FForm.get(); }
  // The site the sets are used against (the engine's unless a test puts
  // another one in before Install).
  std::unique_ptr<TComplectSite> Site;

 private:
  vcl::TComponentPtr<TAutoComplectForm> FForm;
};

class TVelAutoComplectInstance : public TAutoComplectInstance {
 public:
  TVelAutoComplectInstance() : TAutoComplectInstance(L"TVelAutoComplectInstance") {}
};

class TAutoComplectForm : public vcl::TForm {
 public:
  explicit TAutoComplectForm(vcl::TComponent* owner);
  ~TAutoComplectForm() override;

  void Init(TAutoComplectInstance* instance);
  // Reads the usable items with status texts, then shows the window.
  void Show();
  void ShowEatingMenu();
  void BuildEatingMenu();
  vcl::TPopupMenu* Menu() const { return FMenu; }
  // Selects set index and uses it (asking first when Confirmation is on).
  void OnEating(int32_t index);
  void bEatClick();
  std::vector<std::wstring> ApplyEatingSet(int32_t index);
  void RefreshCurrentItems(bool withStatus);
  // Drops the sets without entries and flags, writes the file of the
  // current world and the two settings.
  void SaveEatingSets();
  std::wstring DataFilePath() const;
  // A double click at client point pos of the set list: the number of
  // uses of the entry whose picture is there, or its deletion.
  void EditEntryAt(POINT pos);
  // The hint of the set-list picture at pos ("" when none), U+0001 shown
  // as a line break.
  std::wstring SetHintAt(POINT pos) const;
  // The item pictures by file name (LoadItemImage's cache).
  TItemImageCache& ImageCache() { return FImgAliases; }
  // Refills the set list from the sets and the selection.
  void FillSetList();
  // Refills the usable-item list from the display filter's view.
  void FillCurrentList();
  // The usable item selected in the left list, or null.
  TCurrentSet* SelectedCurrentItem() const;

  TEatingSets Sets;
  TEatingSetList List{Sets};
  int32_t Filter = 0;         // 0 effects, 1 items, 2 others, 3 all
  bool Confirmation = false;  // ask before a set is used
  std::vector<std::unique_ptr<TCurrentSet>> FCurList;
  std::vector<TCurrentSet*> FCurListDress, FCurListEffect, FCurListOther;
  std::vector<std::wstring> FIsApply;
  bool ReEatingInProgress() const { return FApplier && FApplier->InProgress; }
  bool NeedSavePos() const { return FNeedSavePos; }

  vcl::TPanel *pTop, *pBottom, *pButtons, *pMove;
  vcl::TRadioGroup* rgFilterShowItems;
  vcl::TEdit* eName;
  vcl::TButton *bRename, *bEat;
  vcl::TListBox *lbCurrent, *lbSets;
  vcl::TSpeedButton *bAddItem, *bRemoveItems, *bRemoveDress, *bSaveEating, *bEatingDelete, *bRefresh;
  vcl::TSpeedButton *bUpper, *bUp, *bDown, *bBottom;
  vcl::TCheckBox* chkAskForConfirmation;
  vcl::TTimer* FBoundsTimer;

  void WndProc(vcl::TMessage& message) override;

 private:
  void BuildControls();
  void DrawSetItem(vcl::TMenuItem* item, vcl::TCanvas& canvas, const RECT& rect, bool selected, int32_t index);
  void DrawSetRow(int index, const RECT& rect, bool selected);
  void DrawCurrentRow(int index, const RECT& rect, bool selected);
  // Draws picture name at 30 x 30 (grey: through CreateGrayBitmap).
  void DrawPicture(vcl::TCanvas& canvas, const std::wstring& name, const RECT& place, bool grey);
  void SetsChanged();
  void SelectionChanged();
  void SaveBounds();
  TComplectSite& Site();
  TAutoComplectInstance* FInstance = nullptr;
  vcl::TPopupMenu* FMenu = nullptr;
  TItemImageCache FImgAliases;
  TItemImageCache FGrayImages;
  vcl::TBitmap* FRemoveItemBitmap = nullptr;
  vcl::TBitmap* FRemoveDressBitmap = nullptr;
  std::vector<TCurrentSet*> FView;
  TEngineComplectSite FEngineSite;
  std::unique_ptr<TEatingApplier> FApplier;
  bool FNeedSavePos = false;
  POINT FPos{};  // where the set list was last double-clicked
};

std::unique_ptr<TObject> MakeVelAutoComplectInstance();
