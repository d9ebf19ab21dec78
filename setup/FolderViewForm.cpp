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
  FRoot.reset();
}

const TSkinClassRef& TFolderTreeView::RequiredSkinClass() const {
  return SkinClassOf<TFolderTreeViewSkin>();
}

void TFolderTreeView::Init(const std::wstring& startPath, uint8_t treeOptions,
                           TFolderTreeOps* ops) {
  if (!FInitialized) {
    FInitialized = true;
    FEdit = CreateElement<TFolderTreeViewEdit>(TreeSkin().EditSkinId, Parent ? Parent : this);
    FEdit->Tree = this;
    FEdit->SetVisible(false);
    FRoot = std::make_unique<TRootItem>(treeOptions, ops,
                                        [this](TTreeItem* item) { ItemFreed(item); });
  }
  SelectPath(startPath);
}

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
  if (item == FRoot.get()) {
    item = FRoot->HasChildren() && FRoot->Expanded && !FRoot->Children().empty()
               ? FRoot->Children().front().get()
               : nullptr;
  }
  SelectItem(item, true);
  CenterSelection();
}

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

TTreeItem* TFolderTreeView::RowItem(int32_t index) const {
  return index >= 0 && index < static_cast<int32_t>(FRows.size()) ? FRows[index] : nullptr;
}

TTreeItem* TFolderTreeView::SelectedItem() const { return RowItem(ItemIndex); }

std::wstring TFolderTreeView::SelectedPath() const {
  TTreeItem* item = SelectedItem();
  return item ? item->FullPath() : std::wstring();
}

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
  int32_t visible = (client.bottom - client.top + h - 1) / h;
  ScrollBar->SetPosition(std::max(0, ItemIndex - visible / 2) * h);
  Invalidate();
}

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
  if (!EndEdit(true)) return;
  int32_t index = -1;
  if (ItemAtPos(point, index) && RowItem(index)) {
    TFolderTreeViewSkin& s = TreeSkin();
    int32_t left = GetItemsRect(false).left + Form->GetSkinLength(s.TextLeftMargin);
    int32_t indent = left + GetItemIndent(index);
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
  FEdit->SetBoundsPx(TRect{left, row.top, std::max<LONG>(left + 1, row.right), row.bottom});
}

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

bool TFolderTreeView::EndEdit(bool accept) {
  if (!FEdit || !FEdit->Visible) {
    Editing = false;
    return true;
  }
  TTreeItem* parent = FRoot->FindRowItem(NewParentPath);
  if (!parent) {
    NewName.clear();
    SetSelection(-1, false);
    Rebuild();
  } else if (accept) {
    std::wstring name = FEdit->GetText();
    std::wstring path = NewParentPath + L"\\" + name, message;
    bool valid = IsValidPathComponent(name);
    if (!valid)
      message = SI18NText(InvalidNameText);
    else
      valid = CheckChosenFolder(path, message, CreationAllowed, WriteTest);
    if (!valid) {
      PlaceEdit();
      if (OnAdvice) OnAdvice(*FEdit, message);
      if (Form) Form->SetFocusedControl(FEdit);
      return false;
    }
    NewName = ExtractFileNamePart(ExcludeTrailingSlash(path));
    if (TTreeItem* item = SelectedItem(); item && item->Virtual) item->Rename(NewName);
    parent->Expand();
    Rebuild();
    SelectItem(parent->FindChild(NewName), true);
  } else {
    NewName.clear();
    parent->Expand();
    SelectItem(parent, true);
    Rebuild();
  }
  FEdit->SetVisible(false);
  Editing = false;
  if (Form) Form->SetFocusedControl(this);
  if (OnChange) OnChange(*this);
  return true;
}
