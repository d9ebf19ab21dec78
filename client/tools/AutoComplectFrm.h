// AutoComplectFrm: the eating-set plug-in and its menu.
//   TAutoComplectInstance  Install hooks the main window's FoodSpeedButton
//                          and creates the form once; the sets of the world
//                          current then stay until the program ends.
//                          TVelAutoComplectInstance is the product's class.
//   TAutoComplectForm      the eating sets ("AutoComplect.dat", EatingModel),
//                          the items usable now (RefreshCurrentItems: all,
//                          and by filter), the owner-drawn set menu, using a
//                          set (bEatClick: the optional confirmation, then
//                          EatingApply) and the settings [AutoComplect]
//                          Filter and Confirmation. The sets are written
//                          when the window closes (SaveEatingSets), after
//                          the sets without entries and flags were dropped.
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
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"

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

  TEatingSets Sets;
  int32_t SetIndex = -1;
  int32_t Filter = 0;         // 0 effects, 1 items, 2 others, 3 all
  bool Confirmation = false;  // ask before a set is used
  std::vector<std::unique_ptr<TCurrentSet>> FCurList;
  std::vector<TCurrentSet*> FCurListDress, FCurListEffect, FCurListOther;
  std::vector<std::wstring> FIsApply;
  bool ReEatingInProgress() const { return FApplier && FApplier->InProgress; }

 private:
  void DrawSetItem(vcl::TMenuItem* item, vcl::TCanvas& canvas, const RECT& rect, bool selected, int32_t index);
  TComplectSite& Site();
  TAutoComplectInstance* FInstance = nullptr;
  vcl::TPopupMenu* FMenu = nullptr;
  TItemImageCache FImgAliases;
  TEngineComplectSite FEngineSite;
  std::unique_ptr<TEatingApplier> FApplier;
};

std::unique_ptr<TObject> MakeVelAutoComplectInstance();
