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
//   TFolderChooseForm    the modal dialog: a path edit over the tree, the
//                        new-folder and default-folder buttons, OK and
//                        Cancel. OK (or Enter) checks the folder and
//                        answers it as a full path with a trailing "\";
//                        a problem is shown at the edit and the form stays.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup/FolderTree.h"
#include "setup/Skin.h"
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
  // The right button's menu (its one entry shows the folder in Explorer);
  // null until first shown.
  TPopupMenu* Menu() const { return FMenu.get(); }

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

struct TFolderChooseOptions {
  std::wstring Title;
  std::wstring InitialFolder;
  uint8_t TreeOptions = 0;
  bool CreationAllowed = true;
  std::wstring DefaultFolder;
  int32_t WriteTest = 0;
  // An extra check before the built-in one: false rejects the path with
  // its message.
  std::function<bool(const std::wstring& path, std::wstring& message)> CheckCallback;
};
void InitFolderChooseOptions(TFolderChooseOptions& options);

// Made with CreateForm (skin FolderChoose, the calling form as owner), then
// SetOptions, then ShowModal: 2 when a folder was chosen.
class TFolderChooseForm : public TDialogForm {
 public:
  // ops: the tree's look-ups (null: the system's; not owned).
  explicit TFolderChooseForm(TFolderTreeOps* ops = nullptr) : FOps(ops) {}
  std::wstring ClassName() const override { return L"TFolderChooseForm"; }
  const TSkinClassRef& RequiredSkinClass() const override;            // 31
  uint32_t GetFormFlags() override;                                   // 65
  void InitializeForm() override;                                     // 76
  void SetModalResult(int32_t result) override;                       // 99
  bool IsSizeable() override { return true; }                         // 104
  void SizeChanged() override;                                        // 10
  uint32_t GetCaptionButtons() override { return cbClose; }           // 111

  void SetOptions(const TFolderChooseOptions& options);
  // The edit's text as a full path with a trailing "\"; empty stays empty.
  std::wstring GetChosenPath();
  void TreeChanged();
  void DefaultClicked();
  void NewFolderClicked();
  // The folder in the edit is usable (it then holds the checked folder).
  bool CheckPath();
  // Shows a problem at a control; the last one is kept for a look.
  void Advise(TVisualElement& control, const std::wstring& message);

  TEdit* PathEdit = nullptr;
  TFolderTreeView* Tree = nullptr;
  TButton* OkButton = nullptr;
  TButton* CancelButton = nullptr;
  TButton* DefaultButton = nullptr;
  TButton* NewFolderButton = nullptr;
  std::wstring LastAdvice;
  TVisualElement* LastAdviceControl = nullptr;

 private:
  void Layout();
  TFolderChooseFormSkin& ChooserSkin() const { return *static_cast<TFolderChooseFormSkin*>(Skin); }

  TFolderTreeOps* FOps;
  std::function<bool(const std::wstring&, std::wstring&)> FCheckCallback;
  std::wstring FInitialFolder;
  std::wstring FSuffix = L"\\";
  bool FCreationAllowed = true;
  std::wstring FDefaultFolder;
  int32_t FWriteTest = 0;
};
