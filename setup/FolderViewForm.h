// FolderViewForm: the setup's folder chooser.
//   TFolderTreeView      the folder tree, an indented list box whose rows
//                        are the expanded part of a TRootItem tree: plus
//                        and minus boxes, virtual rows in the skin's third
//                        text colour, space / "+" / "-" toggle, expand and
//                        collapse, a double click or a click on the box
//                        toggles, the right button offers the folder in
//                        Explorer; a new folder is named in place.
//   TFolderTreeViewEdit  the in-place edit of a new folder's name: Enter
//                        accepts, Escape cancels.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup/FolderTree.h"
#include "setup/ui/sedit.h"
#include "setup/ui/slistbox.h"

class TFolderTreeView;
class TPopupMenu;

class TFolderTreeViewEdit : public TEdit {
 public:
  std::wstring ClassName() const override { return L"TFolderTreeViewEdit"; }
  bool KeyAction(const TKeyRecord& rec) override;                     // 23
  TFolderTreeView* Tree = nullptr;
};

class TFolderTreeView : public TListBox {
 public:
  // Told a problem of the in-place edit (the edit, the setup text).
  using TAdvice = std::function<void(TVisualElement& control, const std::wstring& message)>;

  ~TFolderTreeView() override;
  std::wstring ClassName() const override { return L"TFolderTreeView"; }
  void ChangeScale(int32_t oldDpi) override;                          // 4
  void MouseMove(TPoint point, const TMouseRecord& rec) override;     // 19
  void MouseDown(TPoint point, const TMouseRecord& rec) override;     // 22
  bool KeyAction(const TKeyRecord& rec) override;                     // 23
  void KeyChar(wchar_t character) override;                           // 24
  const TSkinClassRef& RequiredSkinClass() const override;            // 31
  void DrawItem(int32_t index, const TRect& textRect) override;       // 61
  int32_t GetItemIndent(int32_t index) override;                      // 64
  TBGRAColor GetItemColor(int32_t index) override;                    // 68

  // The first call makes the in-place edit and the root (ops: null for the
  // system's look-ups); every call opens and selects the path.
  void Init(const std::wstring& startPath, uint8_t treeOptions, TFolderTreeOps* ops = nullptr);
  void SelectPath(const std::wstring& path);
  void Rebuild();
  // The row of the item or of its nearest ancestor with a row.
  void SelectItem(TTreeItem* item, bool scroll);
  void CenterSelection();
  TTreeItem* SelectedItem() const;
  TTreeItem* RowItem(int32_t index) const;
  // The selected item's full path; empty without a selection.
  std::wstring SelectedPath() const;
  // Toggles the selected item ("+" only expands, "-" only collapses).
  void ToggleSelected(wchar_t how);
  // A new folder under the selected item, named in place.
  void NewFolder();
  // Ends the in-place naming; false keeps the edit open with its problem
  // told through OnAdvice.
  bool EndEdit(bool accept);
  void ShowExplorerMenu(TPoint point);

  TFolderTreeViewSkin& TreeSkin() const { return *static_cast<TFolderTreeViewSkin*>(Skin); }
  TRootItem* Root() const { return FRoot.get(); }
  TFolderTreeViewEdit* Edit() const { return FEdit; }

  bool CreationAllowed = true;
  int32_t WriteTest = 0;
  bool Editing = false;
  // OnChange (the list box's) tells a change of the selected row.
  TAdvice OnAdvice;
  // The name of the folder being made and the path of its parent.
  std::wstring NewName, NewParentPath;

 private:
  void PlaceEdit();
  void SetSelection(int32_t index, bool scroll);
  void ItemFreed(TTreeItem* item);

  std::unique_ptr<TRootItem> FRoot;
  std::vector<TTreeItem*> FRows;
  TFolderTreeViewEdit* FEdit = nullptr;
  std::unique_ptr<TPopupMenu> FMenu;
  bool FInitialized = false;
};
