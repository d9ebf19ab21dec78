/*
 * Hooks the equipment-set commands into the main window and runs the window and pop-up menus
 * behind them. Install connects the main window's controls to one form, whose Init loads the sets
 * and fills the lists. Window and menus work on the same data: the plug-in's Sets and the form's
 * DressIndex and SlotIndex. A menu entry stores its index, lets FillLists carry it into the list
 * box, and then calls the same action as the window's button. Changes to the sets are written to
 * disk first, and the lists are refilled afterwards so that rows, indexes and name fields agree
 * again.
 */
#include "client/tools/ComplectFrm.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "client/services/ClientTextIds.h"
#include "client/services/i18n.h"
#include "client/shell/BaseClientFrm.h"
#include "client/shell/Common.h"
#include "client/shell/ModalBaseFrm.h"
#include "common/FileUtil.h"
#include "platform/vcl/Controls.h"

namespace {

// Init restores and SaveBounds saves under this one name; if the two differed, the stored bounds
// would not be found again.
const wchar_t BoundsSection[] = L"TComplectForm";

// The main window's control of that name, or null.
vcl::TControl* MainControl(const wchar_t* name) {
  // The cast of a null pointer is null again, so a missing main window, an unknown name and a
  // component that is not a control all give null, and Install leaves that hook out.
  TClientForm* main = ClientForm();
  return main ? dynamic_cast<vcl::TControl*>(main->FindComponent(name)) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- TComplectInstance

TComplectInstance::TComplectInstance(const std::wstring& className) : TPluginInstance(className) {}

// The form keeps a plain pointer to this object and its applier a reference to the site, so the
// form has to go while both still exist.
TComplectInstance::~TComplectInstance() { FForm.reset(); }

// May run repeatedly, since WorldChanged calls it again: the handlers are simply assigned anew.
// Each handler looks at FForm when clicked, not when installed, so a click without a form, as
// after Stop, does nothing.
void TComplectInstance::Install() {
  if (vcl::TControl* dress = MainControl(L"DressSpeedButton")) {
    dress->OnClick = [this](::TObject*) {
      if (FForm) FForm->ShowDressMenu();
    };
    TClientForm::SetComponentAvailable(dress, true);
  }
  if (vcl::TControl* slots = MainControl(L"SlotsSpeedButton")) {
    slots->OnClick = [this](::TObject*) {
      if (FForm) FForm->ShowSlotMenu();
    };
    TClientForm::SetComponentAvailable(slots, true);
  }
  if (TClientForm* main = ClientForm(); main && main->ComplectSettingsMenuItem) {
    main->ComplectSettingsMenuItem->OnClick = [this](::TObject*) {
      if (FForm) FForm->Show();
    };
    TClientForm::SetComponentAvailable(main->ComplectSettingsMenuItem, true);
  }
  // The form is created only when there is none. Init, which loads the sets, therefore runs once
  // per form and not on every Install.
  if (!FForm) {
    FForm.reset(new TComplectForm(nullptr));
    FForm->AfterConstruction();
    FForm->Init(this);
  }
}

// The base class handles the change of world first; Install then renews the hooks and creates the
// form again if Stop had removed it.
void TComplectInstance::WorldChanged() {
  TPluginInstance::WorldChanged();
  Install();
}

// Empties the sets in memory only and writes no set file here. Destroying the form still saves a
// pending change of its bounds, which does not need the sets.
void TComplectInstance::Stop() {
  Sets.Slots.clear();
  Sets.Dresses.clear();
  FForm.reset();
}

std::wstring TComplectInstance::GetDisplayName() {
  return I18NText(ctClothingSets) + L"/" + I18NText(ctEquippingPockets);
}

// Reads one kind of set from the file at GetDataFilePathFor(false) and then saves the sets to the
// plug-in's current data file. A missing source file or an unknown section returns false before
// anything is loaded or saved.
bool TComplectInstance::ImportSettings(const std::wstring& section) {
  const std::wstring older = GetDataFilePathFor(false);
  if (!FileExistsTimed(older)) return false;
  if (section == L"DressPlugin")
    LoadSets(ckClothing, older);
  else if (section == L"SlotsPlugin")
    LoadSets(ckPockets, older);
  else
    return false;
  SaveSets();
  return true;
}

// The section names must match the ones ImportSettings compares exactly, including case, or the
// import of that entry returns false.
void TComplectInstance::ListImportSections(TImportPluginInfoArray& list) {
  AddImportInfo(I18NText(ctClothingSets), L"DressPlugin", list);
  AddImportInfo(I18NText(ctEquippingPockets), L"SlotsPlugin", list);
}

std::unique_ptr<TObject> MakeVelComplectInstance() { return std::make_unique<TVelComplectInstance>(); }

// ---------------------------------------------------------------- TComplectForm

TComplectForm::TComplectForm(vcl::TComponent* owner) : vcl::TForm(owner) {
  SetFormStyle(vcl::fsStayOnTop);
  SetBounds(0, 0, 420, 300);
  Font().SetName(L"Arial");
  PageControl = new vcl::TPageControl(this);
  PageControl->SetParent(this);
  PageControl->SetAlign(vcl::alClient);
  // MakePage assigns the members through reference parameters and attaches each sheet to
  // PageControl, so PageControl must exist before these calls and the handlers below can only be
  // set after them.
  MakePage(tsDress, lbDress, eDress, bSaveDress, bDress, bDressPutOn, bDressTakeOff, bDressDelete);
  MakePage(tsSlots, lbSlots, eSlot, bSaveSlots, bSlot, bSlotPutOn, bSlotTakeOff, bSlotDelete);
  auto on = [](vcl::TButton* button, std::function<void()> run) {
    button->OnClick = [run](::TObject*) { run(); };
  };
  on(bSaveDress, [this] { bSaveDressClick(); });
  on(bSaveSlots, [this] { bSaveSlotsClick(); });
  // RenameDress, RenameSlot, DeleteDress and DeleteSlot change only the sets and the indexes, so
  // these handlers refill the lists themselves. The save actions above already end with FillLists.
  on(bDress, [this] { RenameDress(eDress->Text()); FillLists(); });
  on(bSlot, [this] { RenameSlot(eSlot->Text()); FillLists(); });
  on(bDressPutOn, [this] { bDressPutOnClick(); });
  on(bSlotPutOn, [this] { bSlotPutOnClick(); });
  on(bDressTakeOff, [this] { bDressTakeOffClick(); });
  on(bSlotTakeOff, [this] { bSlotTakeOffClick(); });
  on(bDressDelete, [this] { DeleteDress(); FillLists(); });
  on(bSlotDelete, [this] { DeleteSlot(); FillLists(); });
  // Clears the active control on a page change, so that a control of the page just left does not
  // remain the active one.
  PageControl->OnChange = [this](::TObject*) { SetActiveControl(nullptr); };
  FBoundsTimer = new vcl::TTimer(this);
  FBoundsTimer->SetInterval(10000);
  // Dragging sends many move messages; they only set a flag, and the timer turns them into at most
  // one save per interval.
  FBoundsTimer->SetOnTimer([this](::TObject*) { SaveBounds(); });
  OnClose = [this](::TObject*, vcl::TCloseAction&) { SaveBounds(); };
}

void TComplectForm::WndProc(vcl::TMessage& message) {
  vcl::TForm::WndProc(message);
  // Moves and size changes of a hidden window are not counted, so placing the form before it is
  // shown does not cause a save.
  if ((message.Msg == WM_MOVE || message.Msg == WM_SIZE) && Visible()) FNeedSavePos = true;
}

// Called by the timer, on closing and by the destructor. The flag is cleared with the first save,
// so further calls without a new move write nothing.
void TComplectForm::SaveBounds() {
  if (!FNeedSavePos) return;
  FNeedSavePos = false;
  SaveFormBounds(*this, BoundsSection);
}

// Builds one page for either kind and hands the controls back through the references. Captions are
// left empty here; Init sets them.
void TComplectForm::MakePage(vcl::TTabSheet*& sheet, vcl::TListBox*& list, vcl::TEdit*& edit, vcl::TButton*& save,
                             vcl::TButton*& rename, vcl::TButton*& putOn, vcl::TButton*& takeOff,
                             vcl::TButton*& remove) {
  sheet = new vcl::TTabSheet(this);
  sheet->SetPageControl(PageControl);
  auto* top = new vcl::TPanel(this);
  top->SetParent(sheet);
  top->SetAlign(vcl::alTop);
  top->SetHeight(32);
  top->SetBevelOuter(vcl::bvNone);
  auto* bottom = new vcl::TPanel(this);
  bottom->SetParent(sheet);
  bottom->SetAlign(vcl::alBottom);
  bottom->SetHeight(34);
  bottom->SetBevelOuter(vcl::bvNone);
  auto button = [this](vcl::TWinControl* parent, int left, int width) {
    auto* b = new vcl::TButton(this);
    b->SetParent(parent);
    b->SetBounds(left, 4, width, 25);
    return b;
  };
  save = button(top, 4, 100);
  edit = new vcl::TEdit(this);
  edit->SetParent(top);
  edit->SetBounds(108, 6, 180, 21);
  rename = button(top, 292, 90);
  list = new vcl::TListBox(this);
  list->SetParent(sheet);
  list->SetAlign(vcl::alClient);
  list->SetStyle(vcl::lbOwnerDrawFixed);
  // A row of 32 pixels holds the 30 pixel pictures of DrawRow with one pixel free above and below;
  // change the two together.
  list->SetItemHeight(32);
  list->OnDrawItem = [this](vcl::TListBox* control, int index, const RECT& rect, vcl::TOwnerDrawState state) {
    DrawRow(control, index, rect, (state & vcl::odSelected) != 0);
  };
  list->OnClick = [this](::TObject*) { SelectionChanged(); };
  putOn = button(bottom, 4, 100);
  takeOff = button(bottom, 108, 100);
  remove = button(bottom, 212, 100);
}

// Draws a row of either list; the list pointer decides which sets the index refers to. The
// background is filled before the set is looked up, so a row whose set is already gone is drawn
// blank.
void TComplectForm::DrawRow(vcl::TListBox* list, int index, const RECT& rect, bool selected) {
  vcl::TCanvas& canvas = list->Canvas();
  HDC dc = canvas.Handle();
  FillRect(dc, &rect, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  SetBkMode(dc, TRANSPARENT);
  const TBaseItem* set = nullptr;
  if (list == lbDress && index < static_cast<int>(FInstance->Sets.Dresses.size()))
    set = FInstance->Sets.Dresses[index].get();
  if (list == lbSlots && index < static_cast<int>(FInstance->Sets.Slots.size()))
    set = FInstance->Sets.Slots[index].get();
  if (!set) return;
  int x = rect.left + 1;
  for (const std::wstring& name : set->Imgs) {
    if (vcl::TBitmap* bitmap = LoadItemImage(name, FImgAliases))
      bitmap->Draw(canvas, RECT{x, rect.top + 1, x + 30, rect.top + 31});
    // The position advances even when no picture could be loaded, so a gap marks the item. With
    // rect.left 0 and three items the pictures start at 1, 33 and 65, and the name at 101.
    x += 32;
  }
  // A set without pictures still leaves one picture's width free, so its name lines up with that
  // of a set with one item.
  if (set->Imgs.empty()) x += 32;
  RECT text{x + 4, rect.top, rect.right, rect.bottom};
  DrawTextW(dc, set->Name.c_str(), static_cast<int>(set->Name.size()), &text,
            DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS);
}

// Copies the list boxes' selection into DressIndex and SlotIndex and shows the selected names.
// Both kinds are read on every call, whichever list was clicked; without a selection the name
// field becomes empty.
void TComplectForm::SelectionChanged() {
  DressIndex = lbDress->ItemIndex();
  SlotIndex = lbSlots->ItemIndex();
  auto& dresses = FInstance->Sets.Dresses;
  auto& slots = FInstance->Sets.Slots;
  eDress->SetText(DressIndex >= 0 && DressIndex < static_cast<int32_t>(dresses.size()) ? dresses[DressIndex]->Name
                                                                                       : std::wstring());
  eSlot->SetText(SlotIndex >= 0 && SlotIndex < static_cast<int32_t>(slots.size()) ? slots[SlotIndex]->Name
                                                                                  : std::wstring());
}

void TComplectForm::FillLists() {
  if (!FInstance) return;
  // Taken before the lists are cleared: clearing loses their selection, and SelectionChanged at
  // the end overwrites both indexes with what the lists then report.
  const int32_t dress = DressIndex, slot = SlotIndex;
  lbDress->ClearItems();
  for (const auto& set : FInstance->Sets.Dresses) lbDress->AddItem(set->Name);
  lbSlots->ClearItems();
  for (const auto& set : FInstance->Sets.Slots) lbSlots->AddItem(set->Name);
  // An index past the last row becomes -1, so with two sets an index of 2 ends as no selection.
  lbDress->SetItemIndex(dress < lbDress->Count() ? dress : -1);
  lbSlots->SetItemIndex(slot < lbSlots->Count() ? slot : -1);
  SelectionChanged();
}

TComplectForm::~TComplectForm() { SaveBounds(); }

// The site set in the instance takes precedence over the form's own engine site. Before Init there
// is no instance, and the engine site is used.
TComplectSite& TComplectForm::Site() {
  return FInstance && FInstance->Site ? *FInstance->Site : static_cast<TComplectSite&>(FEngineSite);
}

void TComplectForm::Init(TComplectInstance* instance) {
  FInstance = instance;
  SetCaption(L" " + I18NText(ctSavingSets));
  tsDress->SetCaption(I18NText(ctClothingPage));
  tsSlots->SetCaption(I18NText(ctPocketsPage));
  bSaveDress->SetCaption(I18NText(ctSaveDress));
  bSaveSlots->SetCaption(I18NText(ctSavePotions));
  bDress->SetCaption(I18NText(ctRename));
  bSlot->SetCaption(I18NText(ctRename));
  bDressPutOn->SetCaption(I18NText(ctPutOn));
  bSlotPutOn->SetCaption(I18NText(ctEquipPockets));
  bDressDelete->SetCaption(I18NText(ctDelete));
  bSlotDelete->SetCaption(I18NText(ctDelete));
  bDressTakeOff->SetCaption(I18NText(ctRemoveAll));
  bSlotTakeOff->SetCaption(I18NText(ctRemoveAll));
  FMenu = new vcl::TPopupMenu(this);
  // The applier keeps this reference for as long as it lives, while other callers ask Site() each
  // time. Replacing the instance's Site after Init would not reach the applier.
  FApplier = std::make_unique<TComplectApplier>(Site());
  RestoreFormBounds(*this, BoundsSection);
  // Restoring the bounds is not a change by the user, so whatever it flagged is dropped.
  FNeedSavePos = false;
  FInstance->LoadData();
  // The sets must be loaded by now: the first set of each kind is preselected, or -1 when there is
  // none, and FillLists carries that into the lists.
  DressIndex = FInstance->Sets.Dresses.empty() ? -1 : 0;
  SlotIndex = FInstance->Sets.Slots.empty() ? -1 : 0;
  FillLists();
}

// An empty click function leaves the entry without a handler; the menus use that with the caption
// "-", which makes a separator.
void TComplectForm::AddItem(const std::wstring& caption, std::function<void()> click) {
  auto* item = new vcl::TMenuItem(this);
  item->SetCaption(caption);
  if (click) item->OnClick = [click](::TObject*) { click(); };
  FMenu->Items()->Add(item);
}

void TComplectForm::AddSetItem(const std::wstring& caption, const TItemLines* pictures,
                               std::function<void()> click) {
  auto* item = new vcl::TMenuItem(this);
  item->SetCaption(caption);
  item->OnClick = [click](::TObject*) { click(); };
  const size_t count = pictures->size();
  // Adds room for the pictures to the width passed in: three pictures and a width of 100 give 78 +
  // 100 + 4 = 182. The 26 pixels per picture must match the step in DrawSetItem.
  item->OnMeasureItem = [count](vcl::TMenuItem*, vcl::TCanvas&, int& width, int& height) {
    width = static_cast<int>(26 * count) + width + 4;
    height = 26;
  };
  // Only the pointer is captured, so the picture list must outlive the entry. ShowDressMenu and
  // ShowSlotMenu rebuild the entries before each pop-up, which renews the pointers.
  item->OnDrawItem = [this, pictures](vcl::TMenuItem* sender, vcl::TCanvas& canvas, const RECT& rect, bool selected) {
    DrawSetItem(sender, canvas, rect, selected, *pictures);
  };
  FMenu->Items()->Add(item);
}

void TComplectForm::DrawSetItem(vcl::TMenuItem* item, vcl::TCanvas& canvas, const RECT& rect, bool selected,
                                const TItemLines& pictures) {
  HDC dc = canvas.Handle();
  FillRect(dc, &rect, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
  SetBkMode(dc, TRANSPARENT);
  int x = rect.left + 3;
  for (const std::wstring& name : pictures) {
    if (vcl::TBitmap* bitmap = LoadItemImage(name, FImgAliases)) {
      // Centres the 24 pixel picture in the entry; at the measured height of 26 it starts one
      // pixel below the top.
      const int top = rect.top + (rect.bottom - rect.top - 24) / 2;
      bitmap->Draw(canvas, RECT{x, top, x + 24, top + 24});
    }
    x += 26;
  }
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  // The entry is drawn in the system's menu font. If that cannot be read or created, font stays
  // null and the text uses the font already selected in the canvas.
  HFONT font = SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)
                   ? CreateFontIndirectW(&metrics.lfMenuFont)
                   : nullptr;
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  RECT text{x, rect.top, rect.right, rect.bottom};
  std::wstring caption = item->Caption();
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  if (const std::wstring keys = vcl::ShortCutToText(item->ShortCut()); !keys.empty())
    DrawTextW(dc, keys.c_str(), static_cast<int>(keys.size()), &text, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
  if (font) {
    // The old font goes back first, because a GDI font must not be deleted while it is selected
    // into a device context.
    SelectObject(dc, old);
    DeleteObject(font);
  }
}

void TComplectForm::BuildDressMenu() {
  FMenu->Items()->Clear();
  AddItem(I18NText(ctRemoveAll), [this] { ApplyClothingSet(nullptr); });
  AddItem(L"-", nullptr);
  auto& dresses = FInstance->Sets.Dresses;
  // Each entry captures its position, not the set. On a click DressIndex is set before FillLists,
  // which selects that row and writes the same index back, and bDressPutOnClick then reads it.
  for (size_t i = 0; i < dresses.size(); ++i)
    AddSetItem(dresses[i]->Name, &dresses[i]->Imgs, [this, i] {
      DressIndex = static_cast<int32_t>(i);
      FillLists();
      bDressPutOnClick();
    });
  AddItem(L"-", nullptr);
  AddItem(I18NText(ctSaveDress), [this] { bSaveDressClick(); });
  AddItem(L"-", nullptr);
  AddItem(I18NText(ctSettingsEllipsis), [this] {
    PageControl->SetActivePage(tsDress);
    Show();
  });
  FMenu->Rebuild();
}

void TComplectForm::BuildSlotMenu() {
  FMenu->Items()->Clear();
  AddItem(I18NText(ctRemoveAll), [this] { ApplyPocketSet(nullptr); });
  AddItem(L"-", nullptr);
  auto& slots = FInstance->Sets.Slots;
  // The entries show SortedImgs, while the window's list draws Imgs, so a pocket set's pictures
  // can appear in a different order in the two places.
  for (size_t i = 0; i < slots.size(); ++i)
    AddSetItem(slots[i]->Name, &slots[i]->SortedImgs, [this, i] {
      SlotIndex = static_cast<int32_t>(i);
      FillLists();
      bSlotPutOnClick();
    });
  AddItem(L"-", nullptr);
  AddItem(I18NText(ctSavePotions), [this] { bSaveSlotsClick(); });
  AddItem(L"-", nullptr);
  AddItem(I18NText(ctSettingsEllipsis), [this] {
    PageControl->SetActivePage(tsSlots);
    Show();
  });
  FMenu->Rebuild();
}

// The menu is built anew for each opening, so it shows sets saved, renamed or deleted since the
// last one. Popup gets the cursor's screen coordinates.
void TComplectForm::ShowDressMenu() {
  if (FRedressInProgress()) return;
  BuildDressMenu();
  POINT cursor{};
  GetCursorPos(&cursor);
  FMenu->Popup(cursor.x, cursor.y);
}

void TComplectForm::ShowSlotMenu() {
  if (FRedressInProgress()) return;
  BuildSlotMenu();
  POINT cursor{};
  GetCursorPos(&cursor);
  FMenu->Popup(cursor.x, cursor.y);
}

int32_t TComplectForm::ApplyClothingSet(TDressItem* set) { return FApplier->ApplyClothingSet(set); }
int32_t TComplectForm::ApplyPocketSet(TSlotItem* set) { return FApplier->ApplyPocketSet(set); }
void TComplectForm::RefreshGamePage() { Site().RunPageScript(RefreshGamePageScript); }

void TComplectForm::bDressPutOnClick() {
  auto& dresses = FInstance->Sets.Dresses;
  // Nothing happens without a valid selection. Past this check the applier gets the stored set
  // itself, not a copy, because it may fill in empty artikuls.
  if (DressIndex < 0 || DressIndex >= static_cast<int32_t>(dresses.size())) return;
  FApplier->ApplyClothingSet(dresses[DressIndex].get());
}

void TComplectForm::bSlotPutOnClick() {
  auto& slots = FInstance->Sets.Slots;
  // A valid selection goes to PutOnPocketSet and not to ApplyPocketSet, because only the former
  // repeats a run that left items out.
  if (SlotIndex < 0 || SlotIndex >= static_cast<int32_t>(slots.size())) return;
  FApplier->PutOnPocketSet(slots[SlotIndex].get());
}

void TComplectForm::bSaveDressClick() {
  // Time-out 0 keeps this text up during the synchronous request; the error or the closing text
  // below replaces it.
  Site().Status(I18NText(ctReadingBackpack), 0xFFFFFF, 0);
  std::unique_ptr<TNOMNode> root = Site().RequestItems(L"ComplectService", true);
  if (!root) {
    Site().BackpackError();
    return;
  }
  auto set = std::make_unique<TDressItem>();
  ReadWornClothing(*root, *set);
  // Ids are not kept, since ResolveArtikuls assigns them again when the set is applied. Key stays,
  // unlike in a pocket set.
  set->Ids.clear();
  set->Cnts.clear();
  // The name is chosen while the new set is not yet in the list, so it is worked out from the
  // earlier sets alone.
  set->Name = FInstance->Sets.NextDressName();
  FInstance->Sets.Dresses.push_back(std::move(set));
  FInstance->SaveSets();
  Site().Status(I18NText(ctSavedBang), 0xFFFFFF, 1200);
  // The new set is the last one; the index must be set before FillLists, which takes the row to
  // select from it.
  DressIndex = static_cast<int32_t>(FInstance->Sets.Dresses.size()) - 1;
  FillLists();
}

void TComplectForm::bSaveSlotsClick() {
  Site().Status(I18NText(ctReadingPotions), 0xFFFFFF, 0);
  std::unique_ptr<TNOMNode> root = Site().RequestItems(L"ComplectService", true);
  if (!root) {
    Site().BackpackError();
    return;
  }
  auto set = std::make_unique<TSlotItem>();
  ReadPocketItems(*root, *set);
  // Ids and Key are dropped, but counts, pocket numbers and types stay: putting a potion on needs
  // its pocket number and kind for the URL.
  set->Ids.clear();
  set->Key.clear();
  // SortedImgs is what the pocket menu draws, so it has to be derived from the pictures just read.
  set->RebuildSortedImgs();
  set->Name = FInstance->Sets.NextSlotName();
  FInstance->Sets.Slots.push_back(std::move(set));
  FInstance->SaveSets();
  Site().Status(I18NText(ctSavedBang), 0xFFFFFF, 1200);
  SlotIndex = static_cast<int32_t>(FInstance->Sets.Slots.size()) - 1;
  FillLists();
}

// Stores the name as given, without comparing it with other sets, and saves at once. The list row
// keeps the old text until the caller runs FillLists.
void TComplectForm::RenameDress(const std::wstring& name) {
  auto& dresses = FInstance->Sets.Dresses;
  if (DressIndex < 0 || DressIndex >= static_cast<int32_t>(dresses.size())) return;
  dresses[DressIndex]->Name = name;
  FInstance->SaveSets();
}

void TComplectForm::RenameSlot(const std::wstring& name) {
  auto& slots = FInstance->Sets.Slots;
  if (SlotIndex < 0 || SlotIndex >= static_cast<int32_t>(slots.size())) return;
  slots[SlotIndex]->Name = name;
  FInstance->SaveSets();
}

void TComplectForm::DeleteDress() {
  auto& dresses = FInstance->Sets.Dresses;
  if (DressIndex < 0 || DressIndex >= static_cast<int32_t>(dresses.size())) return;
  dresses.erase(dresses.begin() + DressIndex);
  FInstance->SaveSets();
  // The index stays on the set that moved up, or goes to the new last one: deleting index 2 of
  // three sets gives min(2, 1) = 1, and deleting the only set gives -1.
  DressIndex = std::min(DressIndex, static_cast<int32_t>(dresses.size()) - 1);
}

// Works like DeleteDress for the pocket sets; here too the caller must run FillLists so that the
// list loses the row.
void TComplectForm::DeleteSlot() {
  auto& slots = FInstance->Sets.Slots;
  if (SlotIndex < 0 || SlotIndex >= static_cast<int32_t>(slots.size())) return;
  slots.erase(slots.begin() + SlotIndex);
  FInstance->SaveSets();
  SlotIndex = std::min(SlotIndex, static_cast<int32_t>(slots.size()) - 1);
}
