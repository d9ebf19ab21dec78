// FolderTree: the folder chooser's tree of folders, without any window.
//   TTreeItem       one folder (or drive) of the tree, listed from the disk
//                   on demand: its children are made when it is first
//                   expanded and listed again on every expand. A virtual
//                   item stands for a part of a typed path that is not on
//                   disk yet; it survives every listing.
//   TRootItem       the tree's root: the computer's drives by type, the
//                   tree options, the look-ups (drives, shell names) and the
//                   notice given when an item is freed.
//   TFolderTreeOps  the system look-ups of the tree; tests replace them.
//
// The rows a tree view shows are the expanded part of the tree
// (TRootItem::CollectRows), each indented by its depth.
//
// CheckChosenFolder: the chooser's check of a chosen folder (syntax,
// existence, system folders, creation and the write test); it answers the
// setup text of the first problem.
//
// Threads: main thread only. Ownership: an item owns its children; the
// root owns the whole tree.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Tree options.
constexpr uint8_t ftoNoCdRom = 1;      // CD-ROM drives are left out
constexpr uint8_t ftoFileName = 2;     // the initial path ends with a file name

class TFolderTreeOps {
 public:
  virtual ~TFolderTreeOps() = default;
  // GetLogicalDrives.
  virtual uint32_t LogicalDrives();
  // GetDriveTypeW of a root folder such as "C:\".
  virtual uint32_t DriveType(const std::wstring& root);
  // The shell's display name of a path; empty when the shell has none.
  virtual std::wstring DisplayName(const std::wstring& path);
  // Whether the shell may name the listed folder otherwise, so that it is
  // asked (ShellMayNameOtherwise of its attributes).
  virtual bool MayNameOtherwise(const std::wstring& path, uint32_t attributes);
};

class TRootItem;

class TTreeItem {
 public:
  // Joins parent's children (parent may be null only for the root). With a
  // path, the parent path is its folder part with a trailing "\" and the
  // name the rest; the display text is the name, or with shell names
  // "<shell name> (<name>)" when the shell names the folder otherwise.
  TTreeItem(TTreeItem* parent, bool childrenKnown, bool hasChildren, const std::wstring& name,
            const std::wstring& displayText, bool shellNames, const std::wstring& path);
  virtual ~TTreeItem();
  TTreeItem(const TTreeItem&) = delete;
  TTreeItem& operator=(const TTreeItem&) = delete;

  std::wstring FullPath() const { return ParentPath + Name; }
  // Once the parent is expanded, the first call probes the disk
  // (ProbeChildren): only the items asked about, the rows drawn, are read.
  bool HasChildren() {
    if (FProbeDue) ProbeChildren();
    return ChildrenKnown && FHasChildren;
  }
  int32_t Depth();
  // Refresh, every child's probe made due (HasChildren), expanded.
  void Expand();
  // An expanded item collapses; a collapsed one expands.
  void Toggle();
  // Lists the drives (root) or the subfolders again: children no longer on
  // disk are freed, virtual ones stay; sorted.
  void Refresh();
  // Once per item: whether the folder has any subfolder.
  void ProbeChildren();
  // Ignoring case; null when missing.
  TTreeItem* FindChild(const std::wstring& name) const;
  void SortChildren();
  void Rename(const std::wstring& name);
  // Frees the child (and its subtree).
  void RemoveChild(TTreeItem* child);
  // Moves the child to the front of the children.
  void MoveToFront(TTreeItem* child);
  const std::vector<std::unique_ptr<TTreeItem>>& Children() const { return FChildren; }
  bool ChildrenMade() const { return FChildrenMade; }

  std::wstring ParentPath;
  TTreeItem* Parent = nullptr;
  bool Expanded = false;
  bool Virtual = false;
  bool ShellNames = false;
  std::wstring DisplayText;
  std::wstring Name;
  bool ChildrenKnown = false;
  TRootItem* Root = nullptr;
  bool Stale = false;

 protected:
  friend class TRootItem;
  void ListFolders();
  void ListDrives();
  void AddDrive(const std::wstring& name, bool shellNames);
  const std::wstring& SortKey() const;

  std::vector<std::unique_ptr<TTreeItem>> FChildren;
  bool FChildrenMade = false;
  bool FHasChildren = false;
  bool FProbed = false;
  bool FProbeDue = false;
  int32_t FDepth = -1;
};

class TRootItem : public TTreeItem {
 public:
  using TItemFreed = std::function<void(TTreeItem* item)>;
  // ops: null for the system's look-ups (not owned otherwise; must outlive
  // the tree). onItemFreed: told of every item freed while the root lives.
  TRootItem(uint8_t treeOptions, TFolderTreeOps* ops, TItemFreed onItemFreed);
  ~TRootItem() override;

  // Opens the path from the root: expands each item on the way, makes a
  // virtual child for every part not on disk and answers the last item
  // (with ftoFileName expanded too); the root when the path leads nowhere.
  TTreeItem* OpenPath(const std::wstring& path);
  // The item whose full path equals the path (ignoring case) among the
  // rows, searched from the last row up; null when none.
  TTreeItem* FindRowItem(const std::wstring& fullPath);
  // The rows of the expanded part of the tree, depth-first.
  void CollectRows(std::vector<TTreeItem*>& rows);
  // The name offered for a new folder under parent: setup text 94, then
  // with " (2)", " (3)"... while parent has a child of that name.
  static std::wstring NewFolderName(const TTreeItem& parent);
  // Expands parent and puts a child for the new folder in front of its
  // children (virtual unless creation is allowed).
  TTreeItem* AddNewFolder(TTreeItem& parent, const std::wstring& name, bool creationAllowed);

  uint8_t TreeOptions;
  TFolderTreeOps& Ops() { return *FOps; }
  void ItemFreed(TTreeItem* item) {
    if (FOnItemFreed) FOnItemFreed(item);
  }

 private:
  void CollectRowsOf(TTreeItem& item, std::vector<TTreeItem*>& rows);
  std::unique_ptr<TFolderTreeOps> FOwnOps;
  TFolderTreeOps* FOps;
  TItemFreed FOnItemFreed;
};

// Whether the shell may show a folder of these attributes under a name of
// its own: only a folder marked read-only or system, the mark that makes
// the shell read the folder's own settings (where a localised name lives).
// Every other folder shows its plain name, and the shell is not asked:
// asking it for each of thousands of subfolders made a large folder open
// slowly.
bool ShellMayNameOtherwise(uint32_t attributes);

// Write-test flags as TInstallFolderHelper takes them. True when the folder
// is usable; path then holds the expanded folder (creation allowed keeps
// what the check created). False with the setup text of the problem.
bool CheckChosenFolder(std::wstring& path, std::wstring& message, bool creationAllowed,
                       int32_t writeTest);
