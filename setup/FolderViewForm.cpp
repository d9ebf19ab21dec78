/*
 * Shows the folder tree as an indented list and wraps it in a dialog with a path edit. The tree
 * view copies the expanded part of the item tree into FRows and Items, whose indices must match,
 * so each change of the tree's shape is followed by Rebuild. A changed row goes through OnChange
 * to the form, which writes the path into its edit. OK then either finishes a pending folder name
 * or checks the edit's text, and the form closes only when that succeeds. The form's controls are
 * made in InitializeForm, so SetOptions must come after it.
 */
#include "setup/FolderViewForm.h"

#include <algorithm>

#include "common/FolderUtil.h"
#include "common/PathUtil.h"
#include "common/ShellUtil.h"
#include "common/si18n.h"
#include "setup/ui/sforms.h"
#include "setup/ui/simage.h"
#include "setup/ui/sinput.h"
#include "setup/ui/spopupmenu.h"
#include "setup/ui/sscrollbar.h"

namespace {

constexpr TI18NTextId InvalidNameText = 105;
constexpr TI18NTextId ExplorerText = 104;

}  // namespace

// ---------------------------------------------------------------- TFolderTreeViewEdit

bool TFolderTreeViewEdit::KeyAction(const TKeyRecord& rec) {
  // Both keys count as handled even when EndEdit refuses the name, so TEdit does not see them
  // while a tree is attached.
  if (Tree && (rec.Action == kaEnter || rec.Action == kaEscape)) {
    Tree->EndEdit(rec.Action == kaEnter);
    return true;
  }
  return TEdit::KeyAction(rec);
}

// ---------------------------------------------------------------- TFolderTreeView

TFolderTreeView::~TFolderTreeView() {
  FMenu.reset();
  // The rows go before the items they name.
  FRows.clear();
  // Reset by hand while FRows still exists: members die in reverse order, so FRows would go before
  // FRoot, and ItemFreed could then search a destroyed vector.
  FRoot.reset();
}

const TSkinClassRef& TFolderTreeView::RequiredSkinClass() const {
  // TreeSkin casts Skin to this class without checking, so the two must name the same type.
  return SkinClassOf<TFolderTreeViewSkin>();
}

void TFolderTreeView::Init(const std::wstring& startPath, uint8_t treeOptions,
                           TFolderTreeOps* ops) {
  // The options and look-ups count on the first call only; later calls just select the path.
  if (!FInitialized) {
    FInitialized = true;
    FEdit = CreateElement<TFolderTreeViewEdit>(TreeSkin().EditSkinId, Parent ? Parent : this);
    FEdit->Tree = this;
    // A visible edit is what EndEdit takes as a naming in progress, so it starts hidden.
    FEdit->SetVisible(false);
    FRoot = std::make_unique<TRootItem>(treeOptions, ops,
                                        [this](TTreeItem* item) { ItemFreed(item); });
  }
  SelectPath(startPath);
}

// The row is set to null, not erased, so the later rows keep their indices until the next Rebuild.
// A freed selected row leaves no selection, and OnChange is not told here.
void TFolderTreeView::ItemFreed(TTreeItem* item) {
  auto it = std::find(FRows.begin(), FRows.end(), item);
  if (it == FRows.end()) return;
  if (it - FRows.begin() == ItemIndex) ItemIndex = -1;
  *it = nullptr;
}

void TFolderTreeView::SelectPath(const std::wstring& path) {
  if (!FRoot) return;
  TTreeItem* item = FRoot->OpenPath(path);
  Rebuild();
  // When the path led only to the root, its first child is selected instead. Without one the item
  // becomes null, which clears the selection.
  if (item == FRoot.get()) {
    item = FRoot->HasChildren() && FRoot->Expanded && !FRoot->Children().empty()
               ? FRoot->Children().front().get()
               : nullptr;
  }
  SelectItem(item, true);
  CenterSelection();
}

// The selection is carried over as an item, since row numbers shift: with row 5 selected, opening
// three children under row 2 makes it row 8. If a collapse removed its row, the nearest ancestor
// with a row takes over. ItemIndex is -1 before the item is selected again, so OnChange fires even
// when the row number ends up the same.
void TFolderTreeView::Rebuild() {
  if (!FRoot) return;
  TTreeItem* selected = SelectedItem();
  FRoot->CollectRows(FRows);
  Items->Clear();
  for (TTreeItem* row : FRows) Items->Add(row->DisplayText);
  ItemIndex = -1;
  ItemsChanged();
  SelectItem(selected, false);
}

// Null stands both for an index out of range, such as -1 for no selection, and for a row whose
// item was freed, so callers must test the answer.
TTreeItem* TFolderTreeView::RowItem(int32_t index) const {
  return index >= 0 && index < static_cast<int32_t>(FRows.size()) ? FRows[index] : nullptr;
}

TTreeItem* TFolderTreeView::SelectedItem() const { return RowItem(ItemIndex); }

std::wstring TFolderTreeView::SelectedPath() const {
  TTreeItem* item = SelectedItem();
  return item ? item->FullPath() : std::wstring();
}

// OnChange comes last, so a listener that asks for SelectedPath already gets the new row.
// Selecting the same index again redraws but tells nobody.
void TFolderTreeView::SetSelection(int32_t index, bool scroll) {
  bool differs = index != ItemIndex;
  ItemIndex = index;
  ItemsChanged();
  if (scroll) ScrollToItem(false);
  Invalidate();
  if (differs && OnChange) OnChange(*this);
}

void TFolderTreeView::SelectItem(TTreeItem* item, bool scroll) {
  for (; item; item = item->Parent) {
    auto it = std::find(FRows.begin(), FRows.end(), item);
    if (it != FRows.end()) {
      SetSelection(static_cast<int32_t>(it - FRows.begin()), scroll);
      return;
    }
  }
  SetSelection(-1, false);
}

void TFolderTreeView::CenterSelection() {
  if (!ScrollBar || ItemIndex < 0) return;
  int32_t h = std::max(1, ItemHeightPx());
  TRect client;
  GetClientRect(client);
  // Rounded up so that a partly shown row counts. With a client height of 400 and rows of 30,
  // visible is 429 / 30 = 14, and row 20 gives position (20 - 7) * 30 = 390. Row 3 would give a
  // negative position and is held at 0.
  int32_t visible = (client.bottom - client.top + h - 1) / h;
  ScrollBar->SetPosition(std::max(0, ItemIndex - visible / 2) * h);
  Invalidate();
}

// Collapsing only clears the flag and keeps the children in memory, while expanding lists them
// from the disk again.
void TFolderTreeView::ToggleSelected(wchar_t how) {
  TTreeItem* item = SelectedItem();
  if (!item) return;
  if (how == L'+')
    item->Expand();
  else if (how == L'-')
    item->Expanded = false;
  else
    item->Toggle();
  Rebuild();
}

int32_t TFolderTreeView::GetItemIndent(int32_t index) {
  TTreeItem* item = RowItem(index);
  if (!item || !Form) return 0;
  TFolderTreeViewSkin& s = TreeSkin();
  // An item of depth 1 gets Indent1 alone; one of depth 3 gets Indent1 plus twice Indent2.
  return Form->GetSkinLength(s.Indent1) + (item->Depth() - 1) * Form->GetSkinLength(s.Indent2);
}

TBGRAColor TFolderTreeView::GetItemColor(int32_t index) {
  TTreeItem* item = RowItem(index);
  if (item && item->Virtual && index != ItemIndex) return TreeSkin().ThirdTextColor;
  return TListBox::GetItemColor(index);
}

void TFolderTreeView::DrawItem(int32_t index, const TRect& textRect) {
  TTreeItem* item = RowItem(index);
  TImage* buffer = Form ? Form->BackBuffer() : nullptr;
  if (!item || !buffer) return;
  TFolderTreeViewSkin& s = TreeSkin();
  int32_t indent = GetItemIndent(index);
  if (item->HasChildren())
    if (TImage* box = Form->GetSkinImage(item->Expanded ? s.MinusBox : s.PlusBox)) {
      // The box starts one Indent2 left of the text, the same strip that MouseDown tests; the two
      // must change together.
      int32_t x = textRect.left + indent - Form->GetSkinLength(s.Indent2);
      int32_t y = (textRect.top + textRect.bottom - box->Height) / 2;
      buffer->DrawImagePixelOp({x, y}, box, BlendPixelOp, 0);
    }
  TRect text = textRect;
  text.left += indent;
  TListBox::DrawItem(index, text);
}

void TFolderTreeView::MouseMove(TPoint point, const TMouseRecord& rec) {
  if (Editing) return;
  TListBox::MouseMove(point, rec);
}

void TFolderTreeView::MouseDown(TPoint point, const TMouseRecord& rec) {
  // Done before the row is looked up, because ending the naming can rebuild the rows and make an
  // index stale. A refused name swallows the click.
  if (!EndEdit(true)) return;
  int32_t index = -1;
  if (ItemAtPos(point, index) && RowItem(index)) {
    TFolderTreeViewSkin& s = TreeSkin();
    int32_t left = GetItemsRect(false).left + Form->GetSkinLength(s.TextLeftMargin);
    int32_t indent = left + GetItemIndent(index);
    // With left at 10, Indent1 20 and Indent2 16, an item of depth 2 has its text at 46 and its
    // box strip from 30 to 45. A click there toggles the item without selecting it.
    int32_t boxLeft = indent - Form->GetSkinLength(s.Indent2);
    if (rec.Button == 1 && point.x >= boxLeft && point.x < indent) {
      RowItem(index)->Toggle();
      Rebuild();
      return;
    }
    if (rec.Button == 1 && rec.DoubleClick && point.x >= indent) {
      SetItemIndex(index, false);
      RowItem(index)->Toggle();
      Rebuild();
      return;
    }
    if (rec.Button == 2) {
      // Selected first, because the menu is built for the selected item.
      SetItemIndex(index, false);
      ShowExplorerMenu(point);
      return;
    }
  }
  TListBox::MouseDown(point, rec);
}

void TFolderTreeView::ShowExplorerMenu(TPoint point) {
  TTreeItem* item = SelectedItem();
  auto* form = dynamic_cast<TForm*>(Form);
  if (!item || !form) return;
  // The menu entry keeps its own copy of the path, so it still works if the item is freed before
  // the entry is clicked.
  std::wstring path = item->FullPath();
  FMenu = std::make_unique<TPopupMenu>();
  FMenu->Name = L"DirPopupMenu";
  FMenu->AddItem(SI18NText(ExplorerText), [path](TMenuItem&) {
    ShellExecuteSafe(L"open", L"explorer", IncludeTrailingSlash(path), std::wstring(), 1);
  });
  PopupMenu(form, *FMenu, {point.x, point.y, point.x, point.y}, pmBeside);
}

bool TFolderTreeView::KeyAction(const TKeyRecord& rec) {
  // Space arrives as a character too, which toggles.
  if (rec.Action == kaSpace) return true;
  return TListBox::KeyAction(rec);
}

void TFolderTreeView::KeyChar(wchar_t character) {
  if (character == L' ' || character == L'+' || character == L'-') {
    ToggleSelected(character);
    return;
  }
  TListBox::KeyChar(character);
}

void TFolderTreeView::ChangeScale(int32_t oldDpi) {
  TListBox::ChangeScale(oldDpi);
  if (FEdit && FEdit->Visible) PlaceEdit();
}

void TFolderTreeView::PlaceEdit() {
  if (!FEdit || ItemIndex < 0) return;
  TRect row = GetItemRect(ItemIndex);
  int32_t left = GetItemsRect(false).left + Form->GetSkinLength(TreeSkin().TextLeftMargin) +
                 GetItemIndent(ItemIndex);
  // A deep indent can pass the row's right edge; the edit then still gets a width of one pixel.
  FEdit->SetBoundsPx(TRect{left, row.top, std::max<LONG>(left + 1, row.right), row.bottom});
}

// Does nothing without a selection. The parent's path is stored, not its pointer, and EndEdit
// looks the item up again. The child needs its row, selection and scroll position before
// PlaceEdit, which reads ItemIndex and the row's rectangle.
void TFolderTreeView::NewFolder() {
  TTreeItem* parent = SelectedItem();
  if (!parent || !FRoot) return;
  NewName = TRootItem::NewFolderName(*parent);
  NewParentPath = parent->FullPath();
  TTreeItem* child = FRoot->AddNewFolder(*parent, NewName, CreationAllowed);
  Rebuild();
  SelectItem(child, true);
  CenterSelection();
  PlaceEdit();
  FEdit->SetText(NewName);
  FEdit->SelectAll();
  FEdit->SetVisible(true);
  FEdit->SetAnchor(this, AnchorLeft | AnchorTop, 0);
  if (Form) Form->SetFocusedControl(FEdit);
  Editing = true;
}

// True means that no naming is pending any more, so callers may go on; that includes the case
// where none was running.
bool TFolderTreeView::EndEdit(bool accept) {
  if (!FEdit || !FEdit->Visible) {
    Editing = false;
    return true;
  }
  TTreeItem* parent = FRoot->FindRowItem(NewParentPath);
  if (!parent) {
    NewName.clear();
    // The selection is cleared before Rebuild, which would otherwise carry the old one over.
    SetSelection(-1, false);
    Rebuild();
  } else if (accept) {
    std::wstring name = FEdit->GetText();
    std::wstring path = NewParentPath + L"\\" + name, message;
    // The name is checked on its own first; only a valid one reaches CheckChosenFolder, which may
    // create the folder.
    bool valid = IsValidPathComponent(name);
    if (!valid)
      message = SI18NText(InvalidNameText);
    else
      valid = CheckChosenFolder(path, message, CreationAllowed, WriteTest);
    // Editing stays true and the new child stays in the tree, so the user can correct the name and
    // try again.
    if (!valid) {
      PlaceEdit();
      if (OnAdvice) OnAdvice(*FEdit, message);
      if (Form) Form->SetFocusedControl(FEdit);
      return false;
    }
    NewName = ExtractFileNamePart(ExcludeTrailingSlash(path));
    // A virtual child survives the relisting below, so it needs its final name first or FindChild
    // would miss it. A child that is not virtual is instead matched against the disk, where the
    // check has made the folder.
    if (TTreeItem* item = SelectedItem(); item && item->Virtual) item->Rename(NewName);
    parent->Expand();
    Rebuild();
    SelectItem(parent->FindChild(NewName), true);
  } else {
    NewName.clear();
    parent->Expand();
    // Selected among the old rows; Rebuild then finds the parent's new row.
    SelectItem(parent, true);
    Rebuild();
  }
  FEdit->SetVisible(false);
  Editing = false;
  if (Form) Form->SetFocusedControl(this);
  // Told once the edit is hidden and Editing is false, so the listener sees the finished state.
  if (OnChange) OnChange(*this);
  return true;
}

// ---------------------------------------------------------------- TFolderChooseForm

namespace {

// The chooser's lengths in logical pixels: button width and height, gap,
// edit height.
constexpr double ButtonW = 112, ButtonH = 30, Gap = 20, EditH = 30;

std::wstring TrimmedText(const std::wstring& text) {
  size_t first = text.find_first_not_of(L" \t\r\n");
  // Text made only of blanks must stop here, since substr from npos would throw.
  if (first == std::wstring::npos) return std::wstring();
  size_t last = text.find_last_not_of(L" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

void InitFolderChooseOptions(TFolderChooseOptions& options) { options = TFolderChooseOptions(); }

const TSkinClassRef& TFolderChooseForm::RequiredSkinClass() const {
  return SkinClassOf<TFolderChooseFormSkin>();
}

uint32_t TFolderChooseForm::GetFormFlags() {
  return TDialogForm::GetFormFlags() | ffEscapeCancels | ffEnterConfirms;
}

void TFolderChooseForm::InitializeForm() {
  SIZE size = ClientToWindowSize(482, 582);
  PlaceAt(size, OwnerForm, 0, 1);
  SetSizeConstraints(ClientToWindowSize(500, 300), SIZE{0, 0});
  TDialogForm::InitializeForm();
  TFolderChooseFormSkin& s = ChooserSkin();
  PathEdit = CreateElement<TEdit>(s.EditSkinId, this);
  PathEdit->SetName(L"PathEdit");
  // A skin without a side button falls back to the plain button skin.
  DefaultButton = CreateElement<TButton>(s.SideButtonSkinId ? s.SideButtonSkinId : s.ButtonSkinId, this);
  DefaultButton->SetName(L"DefaultButton");
  DefaultButton->SetCaption(SI18NText(93));
  DefaultButton->OnClick = [this](TVisualElement&) { DefaultClicked(); };
  DefaultButton->SetVisible(false);
  Tree = CreateElement<TFolderTreeView>(s.TreeSkinId, this);
  Tree->SetName(L"FolderTree");
  Tree->OnAdvice = [this](TVisualElement& control, const std::wstring& message) {
    Advise(control, message);
  };
  NewFolderButton = CreateElement<TButton>(s.ButtonSkinId, this);
  NewFolderButton->SetName(L"NewFolderButton");
  NewFolderButton->SetCaption(SI18NText(92));
  NewFolderButton->OnClick = [this](TVisualElement&) { NewFolderClicked(); };
  OkButton = CreateElement<TButton>(s.DialogButtonSkinIds[0], this);
  OkButton->SetName(L"OkButton");
  OkButton->SetCaption(SI18NText(58));
  // SetModalResult checks the folder for this value only; Cancel's 3 passes straight through.
  OkButton->ModalResult = 2;
  CancelButton = CreateElement<TButton>(s.DialogButtonSkinIds[1], this);
  CancelButton->SetName(L"CancelButton");
  CancelButton->SetCaption(SI18NText(59));
  CancelButton->ModalResult = 3;
  Layout();
}

void TFolderChooseForm::Layout() {
  if (!PathEdit) return;
  TRectF c = GetClientRectF();
  PathEdit->SetBounds({c.Left, c.Top + Gap, c.Right, c.Top + Gap + EditH});
  PathEdit->SetAnchor(this, AnchorLeft | AnchorTop | AnchorBottom, 0);
  PathEdit->SetAnchor(this, AnchorRight, 1);
  // The tree starts 70 below the client top. With the default button shown, which sits directly
  // under the edit from 50 to 80, it starts at 100.
  double treeTop = c.Top + Gap + EditH + Gap;
  if (DefaultButton->Visible) {
    double top = c.Top + Gap + EditH;
    DefaultButton->SetBounds({c.Left, top, c.Right, top + ButtonH});
    DefaultButton->SetAnchor(this, AnchorLeft | AnchorTop | AnchorBottom, 0);
    DefaultButton->SetAnchor(this, AnchorRight, 1);
    treeTop = top + ButtonH + Gap;
  }
  Tree->SetBounds({c.Left, treeTop, c.Right, c.Bottom - ButtonH - Gap});
  Tree->SetAnchor(this, AnchorLeft | AnchorTop, 0);
  Tree->SetAnchor(this, AnchorRight | AnchorBottom, 1);
  NewFolderButton->SetBounds({c.Left, c.Bottom - ButtonH, c.Left + 150, c.Bottom});
  NewFolderButton->SetAnchor(this, AnchorLeft | AnchorRight, 0);
  NewFolderButton->SetAnchor(this, AnchorTop | AnchorBottom, 1);
  // The button spans from 244 to 132 left of the client's right edge, leaving 20 before Cancel,
  // which starts at 112.
  OkButton->SetBounds({c.Right - 2 * ButtonW - 20, c.Bottom - ButtonH, c.Right - ButtonW - 20, c.Bottom});
  OkButton->SetAnchor(this, AnchorLeft | AnchorRight | AnchorTop | AnchorBottom, 1);
  CancelButton->SetBounds({c.Right - ButtonW, c.Bottom - ButtonH, c.Right, c.Bottom});
  CancelButton->SetAnchor(this, AnchorLeft | AnchorRight | AnchorTop | AnchorBottom, 1);
}

void TFolderChooseForm::SizeChanged() {
  TDialogForm::SizeChanged();
  // Puts the button back in line with the tree's left edge, keeping its width. The null tests
  // cover a resize before the controls exist.
  if (NewFolderButton && Tree && NewFolderButton->BoundsRect.left != Tree->BoundsRect.left) {
    int32_t width = NewFolderButton->GetWidthPx();
    TRect r = NewFolderButton->BoundsRect;
    r.left = Tree->BoundsRect.left;
    r.right = r.left + width;
    NewFolderButton->SetBoundsPx(r);
  }
}

void TFolderChooseForm::SetOptions(const TFolderChooseOptions& options) {
  FInitialFolder = options.InitialFolder;
  TruncateToValidPath(FInitialFolder);
  FDefaultFolder = options.DefaultFolder;
  FCreationAllowed = options.CreationAllowed;
  FWriteTest = options.WriteTest;
  Tree->CreationAllowed = FCreationAllowed;
  Tree->WriteTest = FWriteTest;
  NewFolderButton->SetVisible(FCreationAllowed);
  DefaultButton->SetVisible(!FDefaultFolder.empty());
  SetCaption(options.Title);
  // Laid out again because the default button's visibility decides where the tree starts.
  Layout();
  std::wstring start = ExcludeTrailingSlash(FInitialFolder);
  FSuffix = L"\\";
  // The file name is split off and added again to each folder picked. "C:\Apps\Tool.exe" opens the
  // tree at "C:\Apps" with the suffix "\Tool.exe", so picking "D:\Data" shows "D:\Data\Tool.exe".
  if (options.TreeOptions & ftoFileName) {
    std::wstring name = ExtractFileNamePart(start);
    FSuffix = L"\\" + name;
    start = ExcludeTrailingSlash(start.substr(0, start.size() - name.size()));
  }
  Tree->Init(start, options.TreeOptions, FOps);
  Tree->OnChange = [this](TVisualElement&) { TreeChanged(); };
  SetFocusedControl(Tree);
  TreeChanged();
  // Set after TreeChanged, so the edit first shows the given folder and not the path built from
  // the tree's selection.
  PathEdit->SetText(FInitialFolder);
  FCheckCallback = options.CheckCallback;
}

std::wstring TFolderChooseForm::GetChosenPath() {
  std::wstring text = PathEdit->GetText();
  if (text.empty()) return text;
  std::wstring full = ExpandPath(text);
  // Text that cannot be expanded is answered as typed, with the slash added.
  return IncludeTrailingSlash(full.empty() ? text : full);
}

void TFolderChooseForm::TreeChanged() {
  std::wstring path = Tree->SelectedPath();
  PathEdit->SetText(path.empty() ? path : path + FSuffix);
}

void TFolderChooseForm::DefaultClicked() {
  PathEdit->SetText(FDefaultFolder);
  // The tree moves only to a folder that passed; otherwise the default stays in the edit with its
  // problem shown.
  if (CheckPath()) Tree->SelectPath(PathEdit->GetText());
}

void TFolderChooseForm::NewFolderClicked() {
  // A pending name is accepted first; if it is refused, no second folder is started.
  if (Tree->EndEdit(true)) Tree->NewFolder();
}

void TFolderChooseForm::Advise(TVisualElement& control, const std::wstring& message) {
  LastAdvice = message;
  LastAdviceControl = &control;
  // The problem is recorded even for a control that cannot display advice.
  if (auto* dialogControl = dynamic_cast<TDialogControl*>(&control)) dialogControl->ShowAdvice(message, adRight);
}

bool TFolderChooseForm::CheckPath() {
  std::wstring text = TrimmedText(PathEdit->GetText());
  // Written back at each stage, so the edit shows exactly the text that was checked.
  PathEdit->SetText(text);
  if (text.empty()) {
    Advise(*PathEdit, SI18NText(102));
    return false;
  }
  text = IncludeTrailingSlash(text);
  PathEdit->SetText(text);
  if (ExtractDriveOrShare(text).empty()) {
    Advise(*PathEdit, SI18NText(103));
    return false;
  }
  std::wstring message;
  // Asked before the built-in check, so a path it rejects never gets as far as having its folder
  // created.
  if (FCheckCallback && !FCheckCallback(text, message)) {
    Advise(*PathEdit, message);
    return false;
  }
  if (!CheckChosenFolder(text, message, FCreationAllowed, FWriteTest)) {
    Advise(*PathEdit, message);
    return false;
  }
  // The check has replaced the text with the expanded folder, which GetChosenPath then reads.
  PathEdit->SetText(text);
  return true;
}

void TFolderChooseForm::SetModalResult(int32_t result) {
  if (result == 2) {
    // During a naming, OK settles the name: EndEdit checks the new folder itself and its OnChange
    // puts the path into the edit. A failure returns without setting a result, so the form stays
    // open.
    bool accepted = Tree->Editing ? Tree->EndEdit(true) : CheckPath();
    if (!accepted) return;
  }
  TDialogForm::SetModalResult(result);
}
