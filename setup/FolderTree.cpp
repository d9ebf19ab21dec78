/*
 * Keeps a tree of drives and folders that is read from the system as it is opened, and checks a
 * folder chosen as an installation target. Expanding an item calls Refresh, which matches its
 * children against the drives or folders now present; OpenPath does this for the parts of a path
 * in turn. A child item is made with plain new and attaches itself to its parent, which owns it
 * from then on and passes down the root, the shared holder of look-ups and options. Refreshing can
 * free items, so row lists taken earlier must be collected again.
 */
#include "setup/FolderTree.h"

#include <windows.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "common/FileUtil.h"
#include "common/FolderUtil.h"
#include "common/PathUtil.h"
#include "common/StringLists.h"
#include "common/TextUtil.h"
#include "common/si18n.h"
#include "setup/ui/sapplication.h"

namespace {

constexpr TI18NTextId NewFolderText = 94;

// A folder listing that never throws: a drive that cannot be read simply
// shows no children.
void ListSubfolders(const std::wstring& folder, TUnicodeStringList& list, bool firstOnly) {
  TEnumerateFolderOptions options = efoFolders | efoSkipHiddenSystem | efoNamesOnly;
  if (firstOnly) options |= efoFirstOnly;
  try {
    EnumerateFolder(IncludeTrailingSlash(folder), list, options, L"*");
  } catch (...) {
  }
}

struct TFolderEntry {
  std::wstring Name;
  uint32_t Attributes;
};

// The subfolders with their attributes, hidden and system ones left out;
// never throws either.
void ListSubfolderEntries(const std::wstring& folder, std::vector<TFolderEntry>& entries) {
  TUnicodeSearchRec rec;
  try {
    if (!FindFirstRec(IncludeTrailingSlash(folder) + L"*", rec)) return;
    do {
      if (!(rec.Attr & FILE_ATTRIBUTE_DIRECTORY) ||
          (rec.Attr & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) || rec.Name == L"." || rec.Name == L"..")
        continue;
      entries.push_back({rec.Name, rec.Attr});
    } while (FindNextRec(rec));
  } catch (...) {
  }
  FindCloseRec(rec);
}

// A folder name in capitals, the key of a case-blind look-up.
std::wstring CaseKey(const std::wstring& name) {
  std::wstring key = name;
  if (!key.empty()) CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  return key;
}

}  // namespace

// Windows looks for a folder's desktop.ini, where a different display name can come from, only if
// the folder is marked read-only or system. For other folders the shell look-up can be skipped.
// ListSubfolderEntries already drops system folders, so in ListFolders the read-only bit decides.
bool ShellMayNameOtherwise(uint32_t attributes) {
  return (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

// ---------------------------------------------------------------- TFolderTreeOps

uint32_t TFolderTreeOps::LogicalDrives() { return GetLogicalDrives(); }

uint32_t TFolderTreeOps::DriveType(const std::wstring& root) { return GetDriveTypeW(root.c_str()); }

std::wstring TFolderTreeOps::DisplayName(const std::wstring& path) {
  return TApplication::GetFileDisplayName(path);
}

bool TFolderTreeOps::MayNameOtherwise(const std::wstring&, uint32_t attributes) {
  return ShellMayNameOtherwise(attributes);
}

// ---------------------------------------------------------------- TTreeItem

TTreeItem::TTreeItem(TTreeItem* parent, bool childrenKnown, bool hasChildren,
                     const std::wstring& name, const std::wstring& displayText, bool shellNames,
                     const std::wstring& path)
    : Parent(parent), ShellNames(shellNames), DisplayText(displayText), Name(name),
      ChildrenKnown(childrenKnown), FHasChildren(hasChildren) {
  // A path replaces the name and text passed in. For C:\Users the name is Users and, if the shell
  // calls the folder Benutzer, the text becomes "Benutzer (Users)"; an empty or equal shell name
  // leaves the plain name.
  if (!path.empty()) {
    std::wstring folder = ExtractFolderPart(path);
    Name = path.substr(folder.size());
    ParentPath = folder.empty() ? folder : IncludeTrailingSlash(folder);
    DisplayText = Name;
    if (shellNames && parent && parent->Root) {
      std::wstring shellName = parent->Root->Ops().DisplayName(path);
      if (!shellName.empty() && shellName != Name) DisplayText = shellName + L" (" + Name + L")";
    }
  }
  if (parent) {
    parent->FChildren.emplace_back(this);
    parent->FChildrenMade = true;
    parent->FHasChildren = true;
    parent->ChildrenKnown = true;
    Root = parent->Root;
  }
}

TTreeItem::~TTreeItem() {
  // Children first, each telling the root, then this item.
  while (!FChildren.empty()) FChildren.pop_back();
  if (Root && Root != this) Root->ItemFreed(this);
}

int32_t TTreeItem::Depth() {
  if (FDepth < 0) FDepth = Parent ? Parent->Depth() + 1 : 0;
  return FDepth;
}

// Reads the folder again each time, so reopening it shows what has changed. Children not yet
// probed are only flagged; ProbeChildren later does the look-up for one item and clears its flag.
void TTreeItem::Expand() {
  Refresh();
  // A folder of thousands of subfolders would read each of them here.
  for (auto& child : FChildren) child->FProbeDue = !child->FProbed;
  Expanded = true;
}

void TTreeItem::Toggle() {
  if (Expanded)
    Expanded = false;
  else
    Expand();
}

// Works by mark and sweep: the children are marked stale, the listing clears the mark on those it
// finds and adds new ones, and the rest are removed. With A and B in the tree and B and C on disk,
// A goes, B stays with its own children and Expanded state, and C is added. Virtual items, made
// for paths not found on disk, are not marked and so survive.
void TTreeItem::Refresh() {
  FChildrenMade = true;
  for (auto& child : FChildren) child->Stale = !child->Virtual;
  if (Parent)
    ListFolders();
  else
    ListDrives();
  // Runs backwards because a removal shifts only the items after it, which have been checked
  // already.
  for (size_t i = FChildren.size(); i-- > 0;)
    if (FChildren[i]->Stale) RemoveChild(FChildren[i].get());
  SortChildren();
  FHasChildren = !FChildren.empty();
  ChildrenKnown = true;
}

void TTreeItem::ListFolders() {
  std::vector<TFolderEntry> entries;
  ListSubfolderEntries(FullPath(), entries);
  // The children already listed, by their name in capitals: a folder of
  // thousands of subfolders is matched in one pass.
  std::unordered_map<std::wstring, TTreeItem*> known;
  known.reserve(FChildren.size());
  for (const auto& child : FChildren) known.emplace(CaseKey(child->Name), child.get());
  std::wstring base = IncludeTrailingSlash(FullPath());
  for (const TFolderEntry& entry : entries) {
    if (!known.empty()) {
      auto it = known.find(CaseKey(entry.Name));
      if (it != known.end()) {
        it->second->Stale = false;
        continue;
      }
    }
    // The shell is asked only for a folder it may name otherwise; the new
    // item joins FChildren itself and hands shell names on to its own
    // children either way.
    const std::wstring path = base + entry.Name;
    bool ask = ShellNames && Root->Ops().MayNameOtherwise(path, entry.Attributes);
    auto* child = new TTreeItem(this, false, false, std::wstring(), std::wstring(), ask, path);
    child->ShellNames = ShellNames;
  }
}

void TTreeItem::ListDrives() {
  uint32_t drives = Root->Ops().LogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    // Bit 0 stands for A:, so a mask of 12 (bits 2 and 3) lists C: and D:.
    if (!(drives & (1u << letter))) continue;
    std::wstring name = std::wstring(1, static_cast<wchar_t>(L'A' + letter)) + L":";
    switch (Root->Ops().DriveType(name + L"\\")) {
      case DRIVE_FIXED:
        // Folders inherit this setting from their drive, so only those on fixed drives can show a
        // shell name; on the other kinds they show their plain names.
        AddDrive(name, true);
        break;
      case DRIVE_CDROM:
        if (!(Root->TreeOptions & ftoNoCdRom)) AddDrive(name, false);
        break;
      case DRIVE_REMOVABLE:
      case DRIVE_REMOTE:
      case DRIVE_RAMDISK:
        AddDrive(name, false);
        break;
      default:
        break;
    }
  }
}

void TTreeItem::AddDrive(const std::wstring& name, bool shellNames) {
  if (TTreeItem* existing = FindChild(name)) {
    existing->Stale = false;
    return;
  }
  std::wstring display = Root->Ops().DisplayName(name);
  if (display.empty()) display = name;
  // A new drive is taken to have children without listing its folders, so it can be opened at
  // once; the Refresh made on expanding it puts the real answer in place.
  new TTreeItem(this, true, true, name, display, shellNames, std::wstring());
}

void TTreeItem::ProbeChildren() {
  FProbeDue = false;
  // The disk is asked at most once per item, and one name is enough for the answer. A folder that
  // cannot be read gives no names and so counts as having no children.
  if (FProbed) return;
  FProbed = true;
  // A drive knows it has children from the start and is never probed.
  if (ChildrenKnown) return;
  TUnicodeStringList names;
  ListSubfolders(FullPath(), names, true);
  FHasChildren = names.Count() > 0;
  ChildrenKnown = true;
}

TTreeItem* TTreeItem::FindChild(const std::wstring& name) const {
  for (const auto& child : FChildren)
    if (CompareTextIgnoreCase(child->Name, name) == 0) return child.get();
  return nullptr;
}

// Items directly under the root are drives and sort by name, so "System (C:)" comes before "Data
// (D:)"; by display text they would change places. Deeper items sort by the text shown.
const std::wstring& TTreeItem::SortKey() const { return Parent && !Parent->Parent ? Name : DisplayText; }

void TTreeItem::SortChildren() {
  std::stable_sort(FChildren.begin(), FChildren.end(), [](const auto& a, const auto& b) {
    return CompareTextIgnoreCase(a->SortKey(), b->SortKey()) < 0;
  });
}

void TTreeItem::Rename(const std::wstring& name) {
  Name = name;
  DisplayText = name;
}

void TTreeItem::RemoveChild(TTreeItem* child) {
  auto it = std::find_if(FChildren.begin(), FChildren.end(),
                         [child](const auto& p) { return p.get() == child; });
  if (it == FChildren.end()) return;
  std::unique_ptr<TTreeItem> owned = std::move(*it);
  // The item leaves the list before it is destroyed, so code called through the root's ItemFreed
  // during the destruction no longer finds it among the children.
  FChildren.erase(it);
  owned.reset();
}

void TTreeItem::MoveToFront(TTreeItem* child) {
  auto it = std::find_if(FChildren.begin(), FChildren.end(),
                         [child](const auto& p) { return p.get() == child; });
  if (it != FChildren.end()) std::rotate(FChildren.begin(), it, it + 1);
}

// ---------------------------------------------------------------- TRootItem

TRootItem::TRootItem(uint8_t treeOptions, TFolderTreeOps* ops, TItemFreed onItemFreed)
    : TTreeItem(nullptr, false, false, std::wstring(), std::wstring(), false, std::wstring()),
      TreeOptions(treeOptions), FOps(ops), FOnItemFreed(std::move(onItemFreed)) {
  if (!FOps) {
    FOwnOps = std::make_unique<TFolderTreeOps>();
    FOps = FOwnOps.get();
  }
  Root = this;
}

TRootItem::~TRootItem() {
  // The children go while the look-ups and the notice are still here.
  while (!FChildren.empty()) FChildren.pop_back();
  FOnItemFreed = nullptr;
}

// Expands each item before looking for the next part in it, so the search sees the current
// contents. For C:\Work\New with no New on disk, the root, C: and Work are expanded, and New is
// added as a Virtual item, which keeps later refreshes from removing it. The last item is returned
// unexpanded unless ftoFileName is set.
TTreeItem* TRootItem::OpenPath(const std::wstring& path) {
  std::wstring rest = ExcludeTrailingSlash(path);
  TTreeItem* current = this;
  std::wstring accumulated;
  size_t start = 0;
  while (true) {
    size_t end = rest.find(L'\\', start);
    std::wstring part = rest.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    current->Expand();
    // An empty path, or one starting with a backslash, ends at the root; a doubled backslash
    // further on ends at the folder before it.
    if (part.empty()) break;
    accumulated = accumulated.empty() ? part : accumulated + L"\\" + part;
    TTreeItem* child = current->FindChild(part);
    if (!child) {
      child = current == this
                  ? new TTreeItem(current, true, false, part, part, false, std::wstring())
                  : new TTreeItem(current, false, false, std::wstring(), std::wstring(), false,
                                  accumulated);
      child->Virtual = true;
      current->SortChildren();
    }
    current = child;
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  if ((TreeOptions & ftoFileName) && current != this) current->Expand();
  return current;
}

// Searches only the rows on view, so an item below a collapsed folder is not found and gives null.
TTreeItem* TRootItem::FindRowItem(const std::wstring& fullPath) {
  std::vector<TTreeItem*> rows;
  CollectRows(rows);
  for (size_t i = rows.size(); i-- > 0;)
    if (CompareTextIgnoreCase(rows[i]->FullPath(), fullPath) == 0) return rows[i];
  return nullptr;
}

void TRootItem::CollectRows(std::vector<TTreeItem*>& rows) {
  rows.clear();
  if (HasChildren()) CollectRowsOf(*this, rows);
}

void TRootItem::CollectRowsOf(TTreeItem& item, std::vector<TTreeItem*>& rows) {
  for (const auto& child : item.Children()) {
    rows.push_back(child.get());
    if (child->Expanded) CollectRowsOf(*child, rows);
  }
}

std::wstring TRootItem::NewFolderName(const TTreeItem& parent) {
  std::wstring base = SI18NText(NewFolderText);
  std::wstring name = base;
  // Numbering starts at 2: the plain name, then "name (2)", "name (3)". Only children already in
  // the tree are compared, not the disk.
  for (int n = 2; parent.FindChild(name); ++n) name = base + L" (" + std::to_wstring(n) + L")";
  return name;
}

TTreeItem* TRootItem::AddNewFolder(TTreeItem& parent, const std::wstring& name,
                                   bool creationAllowed) {
  parent.Expand();
  auto* child = new TTreeItem(&parent, false, false, std::wstring(), std::wstring(), false,
                              parent.FullPath() + L"\\" + name);
  // Nothing is created on disk here. With creationAllowed the item is an ordinary one, which the
  // next Refresh keeps only if the folder exists by then; otherwise it is Virtual and stays. That
  // Refresh also sorts it away from the front.
  child->Virtual = !creationAllowed;
  parent.MoveToFront(child);
  return child;
}

// ---------------------------------------------------------------- CheckChosenFolder

bool CheckChosenFolder(std::wstring& path, std::wstring& message, bool creationAllowed,
                       int32_t writeTest) {
  message.clear();
  std::wstring folder = path;
  if (!IsValidPathSyntax(folder)) {
    message = SI18NText(99);
    return false;
  }
  // When creation is not allowed, a missing folder is refused here, before the helper below can
  // create it.
  if (!creationAllowed && !FolderExistsTimed(folder)) {
    message = SI18NFormat(100, {path});
    return false;
  }
  std::wstring expanded = ExpandPath(folder);
  if (expanded.empty()) expanded = folder;
  expanded = IncludeTrailingSlash(expanded);
  // Noted before the helper is made, since the helper may create the folder; afterwards the two
  // final messages, 96 for an existing folder and 97 for a new one, could not be told apart.
  bool existed = FolderExistsTimed(expanded);
  TInstallFolderHelper helper(expanded, static_cast<uint8_t>(writeTest));
  std::wstring systemFolder;
  if (helper.IsSystemFolder(systemFolder)) {
    message = SI18NFormat(101, {systemFolder});
    return false;  // the helper removes what it created
  }
  if (helper.IsUsable()) {
    // The caller's path changes only on success, to the expanded form with its trailing backslash;
    // after a refusal it still holds what was entered.
    path = expanded;
    return true;
  }
  message = SI18NFormat(existed ? 96 : 97, {path});
  helper.RemoveCreatedFolders();
  return false;
}
