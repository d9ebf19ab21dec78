// ComplectFrm: the equipment-set plug-in and its menus.
//   TComplectInstance  the plug-in: "Clothes.dat" per game world (the sets
//                      of ComplectModel), import of the older client's
//                      clothing or pocket sets, Install hooking the main
//                      window's DressSpeedButton, SlotsSpeedButton and
//                      ComplectSettingsMenuItem. TVelComplectInstance is the
//                      product's class (it overrides nothing).
//   TComplectForm      owns the pop-up menu of the two buttons (owner-drawn
//                      set entries with their pictures), the picture cache,
//                      the selected set of each kind, and the actions:
//                      saving the character's current state as a new set,
//                      renaming, deleting, putting a set on (ComplectApply)
//                      and taking everything of a kind off. The window's
//                      bounds are kept under "TComplectForm": moved or
//                      resized, they are saved by a timer of ten seconds,
//                      on closing and when the window is destroyed.
//
// Threads: user-interface thread only. A set being applied keeps the
// menus shut (FRedressInProgress): the engine's wait handles messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/shell/ItemImages.h"
#include "client/shell/PluginInstance.h"
#include "client/tools/ComplectApply.h"
#include "client/tools/ComplectModel.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"

class TComplectForm;

class TComplectInstance : public TPluginInstance {
 public:
  explicit TComplectInstance(const std::wstring& className = L"TComplectInstance");
  ~TComplectInstance() override;

  std::wstring GetDataFileName() override { return L"Clothes.dat"; }
  bool IsPerWorld() override { return true; }
  void LoadFromFile(const std::wstring& path) override { LoadSets(ckClothing | ckPockets, path); }
  void SaveData() override { SaveSets(); }
  void Install() override;
  void WorldChanged() override;
  void Stop() override;
  std::wstring GetDisplayName() override;
  bool CanImportSettings() override { return true; }
  bool ImportSettings(const std::wstring& section) override;
  void ListImportSections(TImportPluginInfoArray& list) override;

  void LoadSets(int32_t kinds, const std::wstring& path) { Sets.LoadSets(kinds, path); }
  void SaveSets() { Sets.SaveSets(GetDataFilePath()); }
  TComplectForm* Form() const { return FForm.get(); }

  TComplectSets Sets;
  // The site the sets are applied against (the engine's unless a test
  // puts another one in before Install).
  std::unique_ptr<TComplectSite> Site;

 private:
  vcl::TComponentPtr<TComplectForm> FForm;
};

class TVelComplectInstance : public TComplectInstance {
 public:
  TVelComplectInstance() : TComplectInstance(L"TVelComplectInstance") {}
};

class TComplectForm : public vcl::TForm {
 public:
  explicit TComplectForm(vcl::TComponent* owner);
  ~TComplectForm() override;

  void Init(TComplectInstance* instance);
  void ShowDressMenu();
  void ShowSlotMenu();
  // The menus' items (rebuilt by the Show... operations).
  vcl::TPopupMenu* Menu() const { return FMenu; }
  void BuildDressMenu();
  void BuildSlotMenu();

  int32_t ApplyClothingSet(TDressItem* set);
  int32_t ApplyPocketSet(TSlotItem* set);

  // The window's actions on the selected set of a kind (-1: none). A new
  // set saved (from the window or from a menu) gets its row in the
  // window's list, selected.
  void bSaveDressClick();
  void bSaveSlotsClick();
  void bDressPutOnClick();
  void bSlotPutOnClick();
  void bDressTakeOffClick() { ApplyClothingSet(nullptr); }
  void bSlotTakeOffClick() { ApplyPocketSet(nullptr); }
  void RenameDress(const std::wstring& name);
  void RenameSlot(const std::wstring& name);
  void DeleteDress();
  void DeleteSlot();
  int32_t DressIndex = -1, SlotIndex = -1;

  // The window "Saving sets": a page per kind with the save button, the
  // name field and the rename button on top, the set list (rows of 32
  // pixels: the set's pictures at 30 x 30, then its name) and the put-on,
  // remove-all and delete buttons below.
  vcl::TPageControl* PageControl;
  vcl::TTabSheet *tsDress, *tsSlots;
  vcl::TListBox *lbDress, *lbSlots;
  vcl::TEdit *eDress, *eSlot;
  vcl::TButton *bSaveDress, *bSaveSlots, *bDress, *bSlot, *bDressPutOn, *bSlotPutOn, *bDressDelete,
      *bSlotDelete, *bDressTakeOff, *bSlotTakeOff;
  // Fills both lists from the sets and selects DressIndex / SlotIndex.
  void FillLists();

  bool FRedressInProgress() const { return FApplier && FApplier->InProgress; }
  // The item pictures of the menus and the lists, by file name.
  TItemImageCache& ImageCache() { return FImgAliases; }
  void RefreshGamePage();
  bool NeedSavePos() const { return FNeedSavePos; }
  vcl::TTimer* FBoundsTimer;

  void WndProc(vcl::TMessage& message) override;

 private:
  void AddSetItem(const std::wstring& caption, const TItemLines* pictures, std::function<void()> click);
  void AddItem(const std::wstring& caption, std::function<void()> click);
  void DrawSetItem(vcl::TMenuItem* item, vcl::TCanvas& canvas, const RECT& rect, bool selected,
                   const TItemLines& pictures);
  TComplectSite& Site();
  void MakePage(vcl::TTabSheet*& sheet, vcl::TListBox*& list, vcl::TEdit*& edit, vcl::TButton*& save,
                vcl::TButton*& rename, vcl::TButton*& putOn, vcl::TButton*& takeOff, vcl::TButton*& remove);
  void DrawRow(vcl::TListBox* list, int index, const RECT& rect, bool selected);
  void SelectionChanged();
  void SaveBounds();

  TComplectInstance* FInstance = nullptr;
  vcl::TPopupMenu* FMenu = nullptr;
  TItemImageCache FImgAliases;
  TEngineComplectSite FEngineSite;
  std::unique_ptr<TComplectApplier> FApplier;
  bool FNeedSavePos = false;
};

// The main window's plug-in factory of the product class.
std::unique_ptr<TObject> MakeVelComplectInstance();
