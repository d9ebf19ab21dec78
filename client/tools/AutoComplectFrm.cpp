#include "client/tools/AutoComplectFrm.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "client/services/ClientTextIds.h"
#include "client/services/i18n.h"
#include "client/shell/BaseClientFrm.h"
#include "client/shell/ClientIni.h"
#include "client/shell/Common.h"
#include "client/shell/ModalBaseFrm.h"
#include "platform/vcl/Controls.h"

namespace {

const wchar_t BoundsSection[] = L"TAutoComplectForm";

std::wstring IniSection() {
  return AppSettings() ? AppSettings()->ChooseIniSection(L"AutoComplect", false, L"") : L"AutoComplect";
}

}  // namespace

// ---------------------------------------------------------------- TAutoComplectInstance

TAutoComplectInstance::TAutoComplectInstance(const std::wstring& className) : TPluginInstance(className) {}

TAutoComplectInstance::~TAutoComplectInstance() { FForm.reset(); }

void TAutoComplectInstance::Install() {
  TClientForm* main = ClientForm();
  if (auto* food = main ? dynamic_cast<vcl::TControl*>(main->FindComponent(L"FoodSpeedButton")) : nullptr) {
    food->OnClick = [this](::TObject*) {
      if (FForm) FForm->ShowEatingMenu();
    };
    TClientForm::SetComponentAvailable(food, true);
  }
  if (!FForm) {
    FForm.reset(new TAutoComplectForm(nullptr));
    FForm->AfterConstruction();
    FForm->Init(this);
  }
}

std::unique_ptr<TObject> MakeVelAutoComplectInstance() { return std::make_unique<TVelAutoComplectInstance>(); }

// ---------------------------------------------------------------- TAutoComplectForm

TAutoComplectForm::TAutoComplectForm(vcl::TComponent* owner) : vcl::TForm(owner) {
  SetFormStyle(vcl::fsStayOnTop);
  SetBounds(0, 0, 420, 420);
  OnClose = [this](::TObject*, vcl::TCloseAction&) { SaveEatingSets(); };
}

TAutoComplectForm::~TAutoComplectForm() = default;

TComplectSite& TAutoComplectForm::Site() {
  return FInstance && FInstance->Site ? *FInstance->Site : static_cast<TComplectSite&>(FEngineSite);
}

std::wstring TAutoComplectForm::DataFilePath() const {
  return FInstance ? FInstance->GetNamedDataFilePath(L"AutoComplect.dat", true) : std::wstring();
}

void TAutoComplectForm::Init(TAutoComplectInstance* instance) {
  FInstance = instance;
  SetCaption(I18NText(ctRememberingSets));
  const std::wstring section = IniSection();
  Filter = ClientIni().ReadInteger(section, L"Filter", 0);
  Confirmation = ClientIni().ReadBool(section, L"Confirmation", false);
  FMenu = new vcl::TPopupMenu(this);
  FApplier = std::make_unique<TEatingApplier>(Site());
  Sets.Load(DataFilePath());
  RestoreFormBounds(*this, BoundsSection);
}

void TAutoComplectForm::SaveEatingSets() {
  for (int32_t i = Sets.Count() - 1; i >= 0; --i)
    if (Sets.IsEmptySet(i)) Sets.DeleteSet(i);
  Sets.Save(DataFilePath());
  const std::wstring section = IniSection();
  ClientIni().WriteIntegerDef(section, L"Filter", Filter, 0);
  ClientIni().WriteBoolDef(section, L"Confirmation", Confirmation, false);
}

void TAutoComplectForm::BuildEatingMenu() {
  FMenu->Items()->Clear();
  auto add = [this](const std::wstring& caption) {
    auto* item = new vcl::TMenuItem(this);
    item->SetCaption(caption);
    FMenu->Items()->Add(item);
    return item;
  };
  add(I18NText(ctAddSet))->OnClick = [this](::TObject*) { Show(); };
  add(L"-");
  for (int32_t i = 0; i < Sets.Count(); ++i) {
    vcl::TMenuItem* item = add(Sets.Names[i]);
    item->SetTag(i);
    item->OnClick = [this, i](::TObject*) { OnEating(i); };
    item->OnMeasureItem = [this, i](vcl::TMenuItem*, vcl::TCanvas&, int& width, int& height) {
      int pictures = (Sets.RemoveItems[i] == L"1") + (Sets.RemoveDress[i] == L"1");
      if (!Sets.IsPlaceholder(i)) pictures += static_cast<int>(Sets.Imgs[i].size());
      width = 26 * pictures + width + 44;
      height = 26;
    };
    item->OnDrawItem = [this, i](vcl::TMenuItem* sender, vcl::TCanvas& canvas, const RECT& rect, bool selected) {
      DrawSetItem(sender, canvas, rect, selected, i);
    };
  }
  add(L"-");
  add(L"-");
  FMenu->Rebuild();
}

void TAutoComplectForm::DrawSetItem(vcl::TMenuItem* item, vcl::TCanvas& canvas, const RECT& rect, bool selected,
                                    int32_t index) {
  HDC dc = canvas.Handle();
  FillRect(dc, &rect, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
  SetBkMode(dc, TRANSPARENT);
  const int top = rect.top + (rect.bottom - rect.top - 24) / 2;
  int x = rect.left + 3;
  if (index < Sets.Count() && !Sets.IsPlaceholder(index)) {
    for (size_t e = 0; e < Sets.Imgs[index].size(); ++e, x += 26) {
      if (vcl::TBitmap* bitmap = LoadItemImage(Sets.Imgs[index][e], FImgAliases))
        bitmap->Draw(canvas, RECT{x, top, x + 24, top + 24});
      const std::wstring uses = e < Sets.Cnts[index].size() ? Sets.Cnts[index][e] : L"0";
      if (uses != L"0" && !uses.empty()) TextOutW(dc, x + 1, top + 12, uses.c_str(), static_cast<int>(uses.size()));
    }
  }
  RECT text{x + 4, rect.top, rect.right, rect.bottom};
  const std::wstring caption = item->Caption();
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
}

void TAutoComplectForm::ShowEatingMenu() {
  if (ReEatingInProgress()) return;
  BuildEatingMenu();
  POINT cursor{};
  GetCursorPos(&cursor);
  FMenu->Popup(cursor.x, cursor.y);
}

void TAutoComplectForm::OnEating(int32_t index) {
  SetIndex = index;
  bEatClick();
}

void TAutoComplectForm::bEatClick() {
  if (SetIndex < 0 || SetIndex >= Sets.Count()) return;
  if (Confirmation &&
      ShowDialogMessage(I18NText(ctUseThisSet), I18NText(ctConfirmationCaption), MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  ApplyEatingSet(SetIndex);
  RefreshCurrentItems(false);
}

std::vector<std::wstring> TAutoComplectForm::ApplyEatingSet(int32_t index) {
  return FApplier->ApplyEatingSet(Sets.Ids[index], Sets.Artikuls[index], Sets.ActionCnts[index], Sets.Cnts[index],
                                  Sets.RemoveItems[index], Sets.RemoveDress[index]);
}

void TAutoComplectForm::RefreshCurrentItems(bool withStatus) {
  if (!FApplier || FApplier->InProgress) return;
  FApplier->InProgress = true;
  FCurList.clear();
  FCurListDress.clear();
  FCurListEffect.clear();
  FCurListOther.clear();
  FIsApply.clear();
  if (withStatus) Site().Status(I18NText(ctReadingPotions), 0xFFFFFF, 0);
  std::unique_ptr<TNOMNode> root = Site().RequestItems(L"FoodService", true);
  if (!root) {
    if (withStatus) Site().Status(I18NText(ctBackpackUnavailable), 0xA0B0FF, 3000);
    FApplier->InProgress = false;
    return;
  }
  if (withStatus) Site().Status(I18NText(ctReadingPotions), 0xFFFFFF, 1);
  for (int32_t i = 0; i < root->ChildCount(); ++i) {
    const TNOMNode& child = *root->Child(i);
    const std::wstring artikul = ItemAttr(child, L"artikul_id"), filter = ItemAttr(child, L"filter");
    if (std::find(FIsApply.begin(), FIsApply.end(), artikul) != FIsApply.end() && filter != L"DRESS") continue;
    auto item = std::make_unique<TCurrentSet>();
    item->Path = ItemAttr(child, L"picture");
    item->Id = ItemAttr(child, L"id");
    item->Artikul_id = artikul;
    item->Count_items = ItemAttr(child, L"cnt");
    item->Staticid = !item->Count_items.empty();
    item->Filter = filter;
    item->Action_Cnt = ItemAttr(child, L"action_cnt");
    if (item->Action_Cnt.empty()) item->Action_Cnt = L"0";
    item->ItemTitle = ItemAttr(child, L"title");
    const std::wstring durability = ItemAttr(child, L"durability");
    if (!durability.empty())
      item->ItemTitle += L"\x0001" + I18NText(ctStateLabel) + L" " + durability + L"/" +
                         ItemAttr(child, L"durability_max");
    const std::pair<const wchar_t*, TI18NTextId> details[] = {{L"enchant_title", ctImprovementLabel},
                                                               {L"sec_enchant_title", ctEnchantmentLabel},
                                                               {L"third_enchant_title", ctThirdEnchantmentLabel}};
    for (const auto& [key, label] : details)
      if (const std::wstring value = ItemAttr(child, key); !value.empty())
        item->ItemTitle += L"\x0001" + I18NText(label) + L" " + value;
    FIsApply.push_back(artikul);
    if (filter == L"DRESS") FCurListDress.push_back(item.get());
    else if (filter == L"OTHER") FCurListOther.push_back(item.get());
    else if (filter == L"EFFECT") FCurListEffect.push_back(item.get());
    FCurList.push_back(std::move(item));
  }
  for (int32_t s = 0; s < Sets.Count(); ++s)
    for (size_t e = 0; e < Sets.Artikuls[s].size(); ++e)
      for (TCurrentSet* dress : FCurListDress)
        if (dress->Artikul_id == Sets.Artikuls[s][e] && e < Sets.Ids[s].size() && dress->Id == Sets.Ids[s][e] &&
            e < Sets.Hints[s].size())
          Sets.Hints[s][e] = dress->ItemTitle;
  FApplier->InProgress = false;
}
