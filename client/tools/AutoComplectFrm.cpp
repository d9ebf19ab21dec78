/*
 * Keeps named sets of items to be used together, lets the user edit them in a window and applies
 * one from that window or from a popup menu. Init loads the stored sets into Sets, while
 * RefreshCurrentItems asks the site for the items usable now and fills the left list from them.
 * Edits go through List, which works on the same Sets; SetsChanged then redraws the set list and
 * reads the selection back. Using a set runs through bEatClick and FApplier, whose InProgress flag
 * also guards the reading of items. The constructor only builds the controls, so Init has to run
 * before the form is of use.
 */
#include "client/tools/AutoComplectFrm.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include "client/services/ClientTextIds.h"
#include "client/services/i18n.h"
#include "client/shell/BaseClientFrm.h"
#include "client/shell/BaseClientSkin.h"
#include "client/shell/ClientIni.h"
#include "client/shell/Common.h"
#include "client/shell/ModalBaseFrm.h"
#include "client/tools/FullComplectUseCnt.h"
#include "platform/vcl/Controls.h"

namespace {

const wchar_t BoundsSection[] = L"TAutoComplectForm";

// Init reads and SaveEatingSets writes through this one function, so both follow the same choice
// of section. Without a settings object the plain name is used.
std::wstring IniSection() {
  return AppSettings() ? AppSettings()->ChooseIniSection(L"AutoComplect", false, L"") : L"AutoComplect";
}

}  // namespace

// ---------------------------------------------------------------- TAutoComplectInstance

TAutoComplectInstance::TAutoComplectInstance(const std::wstring& className) : TPluginInstance(className) {}

// The form goes while this object is still whole, because its destructor saves the sets and asks
// this instance for the file path.
TAutoComplectInstance::~TAutoComplectInstance() { FForm.reset(); }

// A repeated call sets the button's handler again but keeps the form that is already there, with
// its sets. When the main window or the button is not found, the form is still created.
void TAutoComplectInstance::Install() {
  TClientForm* main = ClientForm();
  if (auto* food = main ? dynamic_cast<vcl::TControl*>(main->FindComponent(L"FoodSpeedButton")) : nullptr) {
    // FForm is looked up at each click, so the handler can be set before the form exists.
    food->OnClick = [this](::TObject*) {
      if (FForm) FForm->ShowEatingMenu();
    };
    TClientForm::SetComponentAvailable(food, true);
  }
  if (!FForm) {
    FForm.reset(new TAutoComplectForm(nullptr));
    FForm->AfterConstruction();
    // Init comes last because it captions controls built by the constructor and needs this
    // instance for the site and the file path.
    FForm->Init(this);
  }
}

std::unique_ptr<TObject> MakeVelAutoComplectInstance() { return std::make_unique<TVelAutoComplectInstance>(); }

// ---------------------------------------------------------------- TAutoComplectForm

TAutoComplectForm::TAutoComplectForm(vcl::TComponent* owner) : vcl::TForm(owner) {
  SetFormStyle(vcl::fsStayOnTop);
  SetBorderStyle(vcl::bsSizeToolWin);
  SetBounds(0, 0, 640, 420);
  SetShowHint(true);
  BuildControls();
  // Saving can drop sets, which shifts the rows after them, so the list is refilled and the
  // selection read back before the bounds are written.
  OnClose = [this](::TObject*, vcl::TCloseAction&) {
    SaveEatingSets();
    FillSetList();
    SelectionChanged();
    SaveBounds();
  };
}

// FInstance is null until Init has run. Then no sets were loaded and DataFilePath is empty, so the
// sets are not written.
TAutoComplectForm::~TAutoComplectForm() {
  // The sets are kept also when the program ends with the window open.
  if (FInstance) SaveEatingSets();
  SaveBounds();
}

void TAutoComplectForm::BuildControls() {
  auto panel = [this](vcl::TWinControl* parent, vcl::TAlign align, int size) {
    auto* p = new vcl::TPanel(this);
    p->SetParent(parent);
    p->SetAlign(align);
    // Alignment stretches the other dimension, so only the free one is set: the height for top and
    // bottom panels, the width for side columns.
    if (align == vcl::alTop || align == vcl::alBottom)
      p->SetHeight(size);
    else
      p->SetWidth(size);
    p->SetBevelOuter(vcl::bvNone);
    return p;
  };
  pTop = panel(this, vcl::alTop, 58);
  pBottom = panel(this, vcl::alBottom, 36);
  rgFilterShowItems = new vcl::TRadioGroup(this);
  rgFilterShowItems->SetParent(pTop);
  rgFilterShowItems->SetBounds(4, 2, 420, 52);
  rgFilterShowItems->SetColumns(4);
  eName = new vcl::TEdit(this);
  eName->SetParent(pTop);
  eName->SetBounds(428, 20, 94, 21);
  bRename = new vcl::TButton(this);
  bRename->SetParent(pTop);
  bRename->SetBounds(526, 18, 106, 25);
  lbCurrent = new vcl::TListBox(this);
  lbCurrent->SetParent(this);
  lbCurrent->SetAlign(vcl::alLeft);
  lbCurrent->SetWidth(150);
  pButtons = panel(this, vcl::alLeft, 36);
  pMove = panel(this, vcl::alRight, 36);
  lbSets = new vcl::TListBox(this);
  lbSets->SetParent(this);
  lbSets->SetAlign(vcl::alClient);
  for (vcl::TListBox* list : {lbCurrent, lbSets}) {
    list->SetStyle(vcl::lbOwnerDrawFixed);
    // The row height belongs together with the drawing and the hit test: DrawSetRow and
    // DrawCurrentRow put 30-pixel pictures one pixel inside the row. Change these numbers
    // together.
    list->SetItemHeight(32);
  }
  auto speed = [this](vcl::TWinControl* parent, int index, const wchar_t* caption) {
    auto* b = new vcl::TSpeedButton(this);
    b->SetParent(parent);
    // Buttons of 30 pixels stand 34 apart, starting at 4; index 5 gives a top of 4 + 34 * 5 = 174.
    b->SetBounds(3, 4 + 34 * index, 30, 30);
    b->SetCaption(caption);
    return b;
  };
  bAddItem = speed(pButtons, 0, L">>");
  // This button and the next stay blank here; Init gives them a skin picture or, without one, a
  // letter.
  bRemoveItems = speed(pButtons, 1, L"");
  bRemoveDress = speed(pButtons, 2, L"");
  bSaveEating = speed(pButtons, 3, L"+");
  bEatingDelete = speed(pButtons, 4, L"X");
  bRefresh = speed(pButtons, 5, L"R");
  bUpper = speed(pMove, 0, L"|^");
  bUp = speed(pMove, 1, L"^");
  bDown = speed(pMove, 2, L"v");
  bBottom = speed(pMove, 3, L"|v");
  chkAskForConfirmation = new vcl::TCheckBox(this);
  chkAskForConfirmation->SetParent(pBottom);
  chkAskForConfirmation->SetBounds(6, 8, 260, 21);
  bEat = new vcl::TButton(this);
  bEat->SetParent(pBottom);
  bEat->SetAlign(vcl::alRight);
  bEat->SetWidth(100);

  lbCurrent->OnDrawItem = [this](vcl::TListBox*, int index, const RECT& rect, vcl::TOwnerDrawState state) {
    DrawCurrentRow(index, rect, (state & vcl::odSelected) != 0);
  };
  lbSets->OnDrawItem = [this](vcl::TListBox*, int index, const RECT& rect, vcl::TOwnerDrawState state) {
    DrawSetRow(index, rect, (state & vcl::odSelected) != 0);
  };
  lbSets->OnClick = [this](::TObject*) { SelectionChanged(); };
  // A double click edits the entry under it, once, after the list has
  // handled the click (the list reports double clicks two ways).
  lbSets->WindowProc = [this, proc = lbSets->WindowProc](vcl::TMessage& message) {
    // This is the list's previous window procedure. Without this call the list would no longer
    // handle its own messages.
    proc(message);
    if (message.Msg == WM_LBUTTONDBLCLK) {
      // LOWORD and HIWORD are unsigned, so the cast keeps coordinates left of or above the client
      // area negative: 0xFFFF becomes -1, not 65535.
      FPos = POINT{static_cast<int16_t>(LOWORD(message.LParam)), static_cast<int16_t>(HIWORD(message.LParam))};
      EditEntryAt(FPos);
    }
  };
  lbSets->OnMouseMove = [this](::TObject*, vcl::TShiftState, int x, int y) {
    const std::wstring hint = SetHintAt(POINT{x, y});
    // The hint is set only when it differs, so moving within one picture does not set it again.
    if (hint != lbSets->Hint()) lbSets->SetHint(hint);
  };
  lbCurrent->OnMouseMove = [this](::TObject*, vcl::TShiftState, int x, int y) {
    const int row = lbCurrent->ItemAtPos(POINT{x, y});
    std::wstring hint;
    // Only the picture column, the first 32 pixels, shows a hint. List rows and FView share their
    // index because FillCurrentList adds one row for each item in order.
    if (x < 32 && row >= 0 && row < static_cast<int>(FView.size())) hint = FView[row]->ItemTitle;
    std::replace(hint.begin(), hint.end(), L'\x0001', L'\r');
    if (hint != lbCurrent->Hint()) lbCurrent->SetHint(hint);
  };
  auto on = [](vcl::TControl* control, std::function<void()> run) {
    control->OnClick = [run](::TObject*) { run(); };
  };
  on(bAddItem, [this] {
    if (TCurrentSet* item = SelectedCurrentItem()) {
      List.AddElement(*item);
      SetsChanged();
    }
  });
  on(bRemoveItems, [this] {
    // The argument tells the two flags apart: false from this button, true from bRemoveDress.
    List.ToggleFlag(false);
    SetsChanged();
  });
  on(bRemoveDress, [this] {
    List.ToggleFlag(true);
    SetsChanged();
  });
  on(bSaveEating, [this] {
    List.AddNewSet();
    SetsChanged();
  });
  on(bEatingDelete, [this] {
    List.DeleteSelected();
    SetsChanged();
  });
  on(bRefresh, [this] { RefreshCurrentItems(true); });
  // The four buttons pass a target row, which is not clamped here. On the first row bUp passes -1
  // and on the last set bDown passes Sets.Count(), so the range is left to MoveSelected.
  on(bUpper, [this] { List.MoveSelected(0); SetsChanged(); });
  on(bUp, [this] { List.MoveSelected(List.Selected - 1); SetsChanged(); });
  on(bDown, [this] { List.MoveSelected(List.Selected + 1); SetsChanged(); });
  on(bBottom, [this] { List.MoveSelected(Sets.Count() - 1); SetsChanged(); });
  on(bRename, [this] {
    List.Rename(eName->Text());
    SetsChanged();
  });
  on(bEat, [this] { bEatClick(); });
  on(chkAskForConfirmation, [this] { Confirmation = chkAskForConfirmation->Checked(); });
  on(rgFilterShowItems, [this] {
    // The order of the radio items is the numbering of Filter, so the index is stored as it is.
    Filter = rgFilterShowItems->ItemIndex();
    FillCurrentList();
  });
  FBoundsTimer = new vcl::TTimer(this);
  FBoundsTimer->SetInterval(1000);
  FBoundsTimer->SetOnTimer([this](::TObject*) { SaveBounds(); });
}

void TAutoComplectForm::WndProc(vcl::TMessage& message) {
  vcl::TForm::WndProc(message);
  // Moving and sizing only raise a flag, and the timer does the writing, so a drag with many
  // messages leads to one write a second at most. Changes made while the window is hidden do not
  // count.
  if ((message.Msg == WM_MOVE || message.Msg == WM_SIZE) && Visible()) FNeedSavePos = true;
}

void TAutoComplectForm::SaveBounds() {
  if (!FNeedSavePos) return;
  FNeedSavePos = false;
  SaveFormBounds(*this, BoundsSection);
}

// Init hands the result to FApplier once, while RefreshCurrentItems asks anew at each call. An
// instance's own Site therefore has to be in place before Init and stay there.
TComplectSite& TAutoComplectForm::Site() {
  return FInstance && FInstance->Site ? *FInstance->Site : static_cast<TComplectSite&>(FEngineSite);
}

std::wstring TAutoComplectForm::DataFilePath() const {
  return FInstance ? FInstance->GetNamedDataFilePath(L"AutoComplect.dat", true) : std::wstring();
}

void TAutoComplectForm::Init(TAutoComplectInstance* instance) {
  // Set first, because Site() and DataFilePath() below depend on it.
  FInstance = instance;
  SetCaption(I18NText(ctRememberingSets));
  const std::pair<vcl::TControl*, TI18NTextId> hints[] = {
      {bAddItem, ctAddElement},        {bSaveEating, ctAddNewSet},  {bEatingDelete, ctDeleteSet},
      {bRemoveItems, ctEmptyPocketsBeforeUse}, {bRemoveDress, ctRemoveClothingBeforeUse},
      {bRefresh, ctRefresh},           {bUpper, ctMoveSetToTop},    {bUp, ctMoveSetUp},
      {bDown, ctMoveSetDown},          {bBottom, ctMoveSetToBottom}};
  for (const auto& [control, text] : hints) control->SetHint(I18NText(text));
  bRename->SetCaption(I18NText(ctRename));
  bEat->SetCaption(I18NText(ctApplySet));
  chkAskForConfirmation->SetCaption(I18NText(ctRequestConfirmation));
  {
    // The check box: 20 pixels wider than its text; the window at least
    // that + 100 wide and 420 high.
    HDC dc = GetDC(nullptr);
    // The text is measured in the stock GUI font on a screen DC. The old font has to be selected
    // back before the DC is released.
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    const std::wstring text = chkAskForConfirmation->Caption();
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    chkAskForConfirmation->SetWidth(size.cx + 20);
    // The minimum width never falls below 460: a text of 200 pixels gives 320, so 460 is used,
    // while one of 400 gives 520.
    SetConstraints(vcl::TSizeConstraints{std::max<int>(size.cx + 20 + 100, 460), 420, 0, 0});
  }
  rgFilterShowItems->SetCaption(I18NText(ctDisplayFilter));
  // The order must match the cases of FillCurrentList: 0 effects, 1 items, 2 others, 3 all.
  rgFilterShowItems->SetItems({I18NText(ctEffectsFilter), I18NText(ctItemsFilter), I18NText(ctOthersFilter),
                               I18NText(ctAllItems)});
  const std::wstring section = IniSection();
  Filter = ClientIni().ReadInteger(section, L"Filter", 0);
  Confirmation = ClientIni().ReadBool(section, L"Confirmation", false);
  // A stored value outside 0 to 3 selects "all", which is also what the default case of
  // FillCurrentList shows for it.
  rgFilterShowItems->SetItemIndex(Filter >= 0 && Filter <= 3 ? Filter : 3);
  chkAskForConfirmation->SetChecked(Confirmation);
  FMenu = new vcl::TPopupMenu(this);
  FApplier = std::make_unique<TEatingApplier>(Site());
  Sets.Load(DataFilePath());
  // The form keeps bare pointers into the skin's images and does not own them, so those images
  // have to outlive it.
  if (TAppSettings* settings = AppSettings(); settings && settings->SkinFormObject) {
    if (TSkinImage* image = settings->SkinFormObject->FindImage(L"iRemoveItem")) FRemoveItemBitmap = &image->Picture;
    if (TSkinImage* image = settings->SkinFormObject->FindImage(L"iRemoveDress")) FRemoveDressBitmap = &image->Picture;
  }
  if (FRemoveItemBitmap) bRemoveItems->Glyph().Assign(*FRemoveItemBitmap);
  else bRemoveItems->SetCaption(L"P");
  if (FRemoveDressBitmap) bRemoveDress->Glyph().Assign(*FRemoveDressBitmap);
  else bRemoveDress->SetCaption(L"D");
  RestoreFormBounds(*this, BoundsSection);
  FillSetList();
  // Placing the window from its stored bounds is not a move by the user, so nothing is left to
  // save.
  FNeedSavePos = false;
}

void TAutoComplectForm::Show() {
  // The items are read before the window appears. If a read or a use is already running, the
  // refresh returns at once and the window is shown with what it has.
  RefreshCurrentItems(true);
  vcl::TForm::Show();
}

void TAutoComplectForm::SaveEatingSets() {
  // This changes Sets in memory, not just the file, so a caller whose list stays in use has to
  // refill it, as OnClose does.
  List.DropEmpty();
  Sets.Save(DataFilePath());
  const std::wstring section = IniSection();
  // The defaults 0 and false repeat those Init reads with; keep both pairs equal.
  ClientIni().WriteIntegerDef(section, L"Filter", Filter, 0);
  ClientIni().WriteBoolDef(section, L"Confirmation", Confirmation, false);
}

// The item belongs to FCurList, which the next RefreshCurrentItems clears, so the pointer must not
// be kept beyond that.
TCurrentSet* TAutoComplectForm::SelectedCurrentItem() const {
  const int row = lbCurrent->ItemIndex();
  return row >= 0 && row < static_cast<int>(FView.size()) ? FView[row] : nullptr;
}

// The order matters: FillSetList carries List.Selected into the list box, then SelectionChanged
// reads the box back and updates the name field. The other way round, the box's old row would
// overwrite the selection an edit has just made.
void TAutoComplectForm::SetsChanged() {
  FillSetList();
  SelectionChanged();
}

void TAutoComplectForm::SelectionChanged() {
  const int row = lbSets->ItemIndex();
  List.Selected = row >= 0 && row < List.RowCount() ? row : -1;
  eName->SetText(List.SelectedSet() >= 0 ? Sets.Names[List.Selected] : std::wstring());
}

void TAutoComplectForm::FillSetList() {
  lbSets->ClearItems();
  // A row for a new set has no name in Sets to read, so it is added with an empty text.
  for (int32_t row = 0; row < List.RowCount(); ++row)
    lbSets->AddItem(List.IsNewRow(row) ? std::wstring() : Sets.Names[row]);
  // After a deletion the old selection can lie past the end: with Selected 4 and only 4 rows left,
  // nothing is selected.
  lbSets->SetItemIndex(List.Selected < lbSets->Count() ? List.Selected : -1);
}

void TAutoComplectForm::FillCurrentList() {
  // An item whose filter is none of DRESS, OTHER and EFFECT is in FCurList only, so it appears
  // just under the default case.
  switch (Filter) {
    case 0: FView = FCurListEffect; break;
    case 1: FView = FCurListDress; break;
    case 2: FView = FCurListOther; break;
    default:
      FView.clear();
      for (const auto& item : FCurList) FView.push_back(item.get());
  }
  lbCurrent->ClearItems();
  for (TCurrentSet* item : FView) lbCurrent->AddItem(item->Count_items);
  // The first row is selected, so bAddItem has an item to add without a click in the list.
  lbCurrent->SetItemIndex(FView.empty() ? -1 : 0);
}

void TAutoComplectForm::DrawPicture(vcl::TCanvas& canvas, const std::wstring& name, const RECT& place, bool grey) {
  vcl::TBitmap* bitmap = LoadItemImage(name, FImgAliases);
  if (!bitmap) return;
  // The grey copy is made once for each picture name and then reused. If making it fails, nothing
  // is stored: the coloured picture is drawn and the next paint tries again.
  if (grey) {
    auto found = FGrayImages.find(name);
    if (found == FGrayImages.end()) {
      try {
        found = FGrayImages.emplace(name, CreateGrayBitmap(*bitmap)).first;
      } catch (const std::exception&) {
        found = FGrayImages.end();
      }
    }
    if (found != FGrayImages.end()) bitmap = found->second.get();
  }
  bitmap->Draw(canvas, place);
}

// Draws from left to right in places of 32 pixels. With both flags and three entries, the flags
// start at 1 and 33, the entries at 65, 97 and 129, and the name at 161 + 4 = 165, counted from
// the row's left edge.
void TAutoComplectForm::DrawSetRow(int index, const RECT& rect, bool selected) {
  vcl::TCanvas& canvas = lbSets->Canvas();
  HDC dc = canvas.Handle();
  FillRect(dc, &rect, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  SetBkMode(dc, TRANSPARENT);
  // A row beyond the stored sets, such as the one for a new set, gets its background only.
  if (index < 0 || index >= Sets.Count()) return;
  int x = rect.left + 1;
  const auto place = [&rect](int left) { return RECT{left, rect.top + 1, left + 30, rect.top + 31}; };
  if (Sets.RemoveItems[index] == L"1") {
    if (FRemoveItemBitmap) FRemoveItemBitmap->Draw(canvas, place(x));
    // The place is taken even when there is no bitmap, so the entries stay where the hit test
    // counts them.
    x += 32;
  }
  if (Sets.RemoveDress[index] == L"1") {
    if (FRemoveDressBitmap) FRemoveDressBitmap->Draw(canvas, place(x));
    x += 32;
  }
  if (!Sets.IsPlaceholder(index)) {
    for (size_t e = 0; e < Sets.Imgs[index].size(); ++e, x += 32) {
      const std::wstring& artikul = Sets.Artikuls[index][e];
      // FIsApply is empty until a refresh has filled it, so before that each entry is drawn grey.
      const bool usable = std::find(FIsApply.begin(), FIsApply.end(), artikul) != FIsApply.end();
      DrawPicture(canvas, Sets.Imgs[index][e], place(x), !usable);
      // Cnts can be shorter than Imgs; a missing number counts as "0", and neither "0" nor an
      // empty text is drawn.
      const std::wstring uses = e < Sets.Cnts[index].size() ? Sets.Cnts[index][e] : L"0";
      if (!uses.empty() && uses != L"0") {
        SetTextColor(dc, RGB(255, 255, 0));
        TextOutW(dc, x + 2, rect.top + 16, uses.c_str(), static_cast<int>(uses.size()));
      }
    }
  }
  // With no flags and no pictures, one blank place is left, so the name starts at 33 + 4 = 37 from
  // the left edge.
  if (x == rect.left + 1) x += 32;
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  RECT text{x + 4, rect.top, rect.right, rect.bottom};
  DrawTextW(dc, Sets.Names[index].c_str(), static_cast<int>(Sets.Names[index].size()), &text,
            DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS);
}

void TAutoComplectForm::DrawCurrentRow(int index, const RECT& rect, bool selected) {
  vcl::TCanvas& canvas = lbCurrent->Canvas();
  HDC dc = canvas.Handle();
  FillRect(dc, &rect, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  SetBkMode(dc, TRANSPARENT);
  if (index < 0 || index >= static_cast<int>(FView.size())) return;
  DrawPicture(canvas, FView[index]->Path, RECT{rect.left + 1, rect.top + 1, rect.left + 31, rect.top + 31}, false);
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  RECT text{rect.left + 36, rect.top, rect.right, rect.bottom};
  const std::wstring& count = FView[index]->Count_items;
  DrawTextW(dc, count.c_str(), static_cast<int>(count.size()), &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
}

// The picture place of a set-list point: its row and the 32-pixel place.
namespace {
// Places start one pixel in and repeat every 32, of which the last two are a gap. With the row's
// left edge at 0, x = 40 gives 39 / 32 = place 1, while x = 32 leaves a remainder of 31 and fails.
// The place may lie beyond the last picture, so callers check it with EntryAtPicture.
bool PictureAt(const vcl::TListBox& list, POINT pos, int32_t& row, int32_t& place) {
  row = list.ItemAtPos(pos);
  if (row < 0) return false;
  const RECT rect = list.ItemRect(row);
  place = (pos.x - rect.left - 1) / 32;
  return pos.x >= rect.left + 1 && (pos.x - rect.left - 1) % 32 < 30;
}
}  // namespace

std::wstring TAutoComplectForm::SetHintAt(POINT pos) const {
  int32_t row = -1, place = 0;
  if (!PictureAt(*lbSets, pos, row, place)) return std::wstring();
  const int32_t entry = EntryAtPicture(Sets, row, place);
  if (entry < 0) return std::wstring();
  const int32_t shown = place - FlagIconCount(Sets, row);  // the entry drawn there
  // Hints can be shorter than the row of pictures; a missing one gives an empty hint.
  std::wstring hint = Sets.Hints[row].size() > static_cast<size_t>(shown) ? Sets.Hints[row][shown] : std::wstring();
  std::replace(hint.begin(), hint.end(), L'\x0001', L'\r');
  return hint;
}

void TAutoComplectForm::EditEntryAt(POINT pos) {
  int32_t row = -1, place = 0;
  if (!PictureAt(*lbSets, pos, row, place)) return;
  const int32_t entry = EntryAtPicture(Sets, row, place);
  if (entry < 0) return;
  const std::wstring uses = Sets.Cnts[row][entry];
  // Only an entry with a number of uses opens the number dialog; for "0" or an empty text there is
  // just the question whether to delete it.
  if (!uses.empty() && uses != L"0") {
    int32_t current = 1;
    try {
      // stoi throws on a text that is no number or is too large, and the dialog then starts from
      // 1.
      current = std::stoi(uses);
    } catch (const std::exception&) {
      current = 1;
    }
    // These two globals carry the values into the dialog and its answer back. They are set before
    // it is created, so an earlier deletion request cannot count again, and they outlast the
    // dialog, which is freed before the answer is used.
    FullComplectUseCount = current;
    FullComplectDeleteEntry = false;
    vcl::TComponentPtr<TfFullComplectUseCnt> dialog(new TfFullComplectUseCnt(nullptr));
    dialog->AfterConstruction();
    const vcl::TModalResult result = dialog->ShowModal();
    dialog.reset();
    // Checked ahead of the modal result, so a deletion request counts however the dialog was
    // closed.
    if (FullComplectDeleteEntry) {
      FullComplectDeleteEntry = false;
      List.DeleteEntry(row, entry);
    } else if (result == vcl::mrOk) {
      List.SetUses(row, entry, FullComplectUseCount);
    }
  } else if (ShowDialogMessage(I18NText(ctDeleteElementQuestion), I18NText(ctConfirmationCaption),
                               MB_YESNO | MB_ICONQUESTION) == IDYES) {
    List.DeleteEntry(row, entry);
  }
  SetsChanged();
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
    // The index is captured by value and fits only the sets as they are now, which is why
    // ShowEatingMenu builds the menu anew each time.
    item->OnClick = [this, i](::TObject*) { OnEating(i); };
    item->OnMeasureItem = [this, i](vcl::TMenuItem*, vcl::TCanvas&, int& width, int& height) {
      int pictures = (Sets.RemoveItems[i] == L"1") + (Sets.RemoveDress[i] == L"1");
      if (!Sets.IsPlaceholder(i)) pictures += static_cast<int>(Sets.Imgs[i].size());
      // Adds 26 pixels for each picture, flags included, to the width passed in: one flag, two
      // entries and a width of 80 give 78 + 80 + 44 = 202.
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

// Uses a smaller grid than the window's list: pictures of 24 pixels every 26. Two entries start at
// 3 and 29 from the left edge, and the caption at 55 + 4 = 59.
void TAutoComplectForm::DrawSetItem(vcl::TMenuItem* item, vcl::TCanvas& canvas, const RECT& rect, bool selected,
                                    int32_t index) {
  HDC dc = canvas.Handle();
  FillRect(dc, &rect, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
  SetBkMode(dc, TRANSPARENT);
  // Centres the picture in the height; a row of 26 pixels leaves one above and one below.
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
  // bEatClick takes its set from List, so the menu's choice is first made the selection, by the
  // same two steps as in SetsChanged.
  List.Selected = index;
  FillSetList();
  SelectionChanged();
  bEatClick();
}

void TAutoComplectForm::bEatClick() {
  const int32_t index = List.SelectedSet();
  if (index < 0) return;
  // Any answer other than Yes, closing the box included, leaves the set unused.
  if (Confirmation &&
      ShowDialogMessage(I18NText(ctUseThisSet), I18NText(ctConfirmationCaption), MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  ApplyEatingSet(index);
  // Using a set changes what is left, so the items are read again, here without status texts. This
  // also clears the selection.
  RefreshCurrentItems(false);
}

// Hands over the set's parallel lists, in which one position describes one entry. The index is not
// checked here and must be a set in Sets; bEatClick makes sure of that through SelectedSet.
std::vector<std::wstring> TAutoComplectForm::ApplyEatingSet(int32_t index) {
  return FApplier->ApplyEatingSet(Sets.Ids[index], Sets.Artikuls[index], Sets.ActionCnts[index], Sets.Cnts[index],
                                  Sets.RemoveItems[index], Sets.RemoveDress[index]);
}

void TAutoComplectForm::RefreshCurrentItems(bool withStatus) {
  if (!FApplier || FApplier->InProgress) return;
  // The flag is FApplier's own, so a read also counts as running for ReEatingInProgress, which
  // keeps the menu closed meanwhile.
  FApplier->InProgress = true;
  FCurList.clear();
  FCurListDress.clear();
  FCurListEffect.clear();
  FCurListOther.clear();
  FIsApply.clear();
  if (withStatus) Site().Status(I18NText(ctReadingPotions), 0xFFFFFF, 0);
  std::unique_ptr<TNOMNode> root = Site().RequestItems(L"FoodService", true);
  // Without an answer the flag has to be dropped here too, or the menu and later refreshes would
  // stay blocked.
  if (!root) {
    if (withStatus) Site().Status(I18NText(ctBackpackUnavailable), 0xA0B0FF, 3000);
    FApplier->InProgress = false;
    return;
  }
  if (withStatus) Site().Status(I18NText(ctReadingPotions), 0xFFFFFF, 1);
  for (int32_t i = 0; i < root->ChildCount(); ++i) {
    const TNOMNode& child = *root->Child(i);
    const std::wstring artikul = ItemAttr(child, L"artikul_id"), filter = ItemAttr(child, L"filter");
    // Items of one artikul_id are listed once, except DRESS, where each piece has its own id and
    // state. Two EFFECT children with the same artikul_id give one row, two DRESS children give
    // two.
    if (std::find(FIsApply.begin(), FIsApply.end(), artikul) != FIsApply.end() && filter != L"DRESS") continue;
    auto item = std::make_unique<TCurrentSet>();
    item->Path = ItemAttr(child, L"picture");
    item->Id = ItemAttr(child, L"id");
    item->Artikul_id = artikul;
    item->Count_items = ItemAttr(child, L"cnt");
    item->Staticid = !item->Count_items.empty();
    item->Filter = filter;
    item->Action_Cnt = ItemAttr(child, L"action_cnt");
    // A missing action_cnt is stored as "0", so the field is never empty.
    if (item->Action_Cnt.empty()) item->Action_Cnt = L"0";
    item->ItemTitle = ItemAttr(child, L"title");
    const std::wstring durability = ItemAttr(child, L"durability");
    // U+0001 parts the lines of the title; the hints turn it into a line break. Durability 5 of 10
    // adds a line with the label and "5/10".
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
    // The views take the bare pointer before the item is moved into FCurList. Moving the
    // unique_ptr leaves the object where it is, so the pointer stays good.
    if (filter == L"DRESS") FCurListDress.push_back(item.get());
    else if (filter == L"OTHER") FCurListOther.push_back(item.get());
    else if (filter == L"EFFECT") FCurListEffect.push_back(item.get());
    FCurList.push_back(std::move(item));
  }
  // A piece of dress carries its state in its title, so the hints of stored sets are renewed from
  // the items just read. Both artikul and id must match, since several pieces can share an
  // artikul. Ids and Hints may be shorter than Artikuls, hence the bounds checks.
  for (int32_t s = 0; s < Sets.Count(); ++s)
    for (size_t e = 0; e < Sets.Artikuls[s].size(); ++e)
      for (TCurrentSet* dress : FCurListDress)
        if (dress->Artikul_id == Sets.Artikuls[s][e] && e < Sets.Ids[s].size() && dress->Id == Sets.Ids[s][e] &&
            e < Sets.Hints[s].size())
          Sets.Hints[s][e] = dress->ItemTitle;
  FillCurrentList();
  // The list box, List.Selected and the name field are cleared together so that they agree.
  lbSets->SetItemIndex(-1);
  List.Selected = -1;
  eName->SetText(L"");
  // The rows have not changed, but FIsApply has, and it decides which pictures are grey, so a
  // repaint is enough.
  lbSets->Invalidate();
  FApplier->InProgress = false;
}
