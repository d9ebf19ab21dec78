/*
 * Exercises the folder tree and the check of a chosen install folder on real folders in a
 * temporary directory, while drives, shell names and write permission come from scripted look-ups.
 * A test builds a TRootItem on these look-ups, lets OpenPath walk down to the temporary folder and
 * then reads the items' flags, texts and children. Expand lists the disk anew, so the tests change
 * folders between two calls and watch rows come and go. The look-ups of the install check are set
 * for the whole process, so they have to be cleared after use.
 */
#include "setup/FolderTree.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/FolderUtil.h"
#include "common/PathUtil.h"
#include "common/si18n.h"
#include "setup/ui/SetupTexts.h"
#include "tests/support/TestSupport.h"

namespace {

// Drives and shell names as a test says; folders are the real disk's.
class TScriptedTreeOps : public TFolderTreeOps {
 public:
  // A drive exists for the tree when its letter has an entry here. Keys must be capital letters,
  // because the mask below shifts by their distance from A.
  std::map<wchar_t, uint32_t> Types;
  std::map<std::wstring, std::wstring> Names;  // path -> shell name
  uint32_t LogicalDrives() override {
    uint32_t mask = 0;
    // Bit 0 is A:, as in GetLogicalDrives, so D alone gives 1 << 3 = 8.
    for (const auto& [letter, type] : Types) mask |= 1u << (letter - L'A');
    return mask;
  }
  // Takes the drive letter from the first character, so the root must not be empty.
  uint32_t DriveType(const std::wstring& root) override { return Types[root[0]]; }
  std::vector<std::wstring> Asked;  // the paths the shell was asked for
  std::vector<std::wstring> Marked;  // folders as if marked read-only
  // Adds the marked paths to the real attribute rule instead of replacing it. The path must match
  // an entry of Marked exactly, case included.
  bool MayNameOtherwise(const std::wstring& path, uint32_t attributes) override {
    return TFolderTreeOps::MayNameOtherwise(path, attributes) ||
           std::find(Marked.begin(), Marked.end(), path) != Marked.end();
  }
  // Notes the path before answering, so that a test can also prove which folders were never asked
  // about. A path without a scripted name gets an empty string.
  std::wstring DisplayName(const std::wstring& path) override {
    Asked.push_back(path);
    auto it = Names.find(path);
    return it == Names.end() ? std::wstring() : it->second;
  }
};

// One flag answers for all folders, so the outcome of a check does not hang on the rights or the
// volume of the machine that runs the test.
class TScriptedInstallOps : public TInstallFolderOps {
 public:
  bool Writable = true;
  bool IsWritable(const std::wstring&, uint32_t) override { return Writable; }
  std::wstring FileSystemName(const std::wstring&) override { return L"NTFS"; }
};

// Makes one level only, so parents must be made first. A failed ASSERT_TRUE leaves just this
// helper: the failure is recorded, but the caller goes on.
void MakeFolder(const std::wstring& path) { ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)); }

// Renders the rows in the order CollectRows gives them: two spaces per level of depth, the text
// shown, and a star for a virtual row. A virtual row "x" at depth 2 becomes four spaces followed
// by "x*".
std::vector<std::wstring> RowTexts(TRootItem& root) {
  std::vector<TTreeItem*> rows;
  root.CollectRows(rows);
  std::vector<std::wstring> texts;
  for (TTreeItem* row : rows)
    texts.push_back(std::wstring(row->Depth() * 2, L' ') + row->DisplayText +
                    (row->Virtual ? L"*" : L""));
  return texts;
}

// A prepared folder tree under the prefix's C: drive:
//   base\alpha\inner, base\Beta, base\gamma (hidden folder .hidden left out)
class FolderTree : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallSetupTexts();
    MakeFolder(Base.File(L"alpha"));
    // The one subfolder that tells alpha from gamma when HasChildren is checked.
    MakeFolder(Base.File(L"alpha\\inner"));
    MakeFolder(Base.File(L"Beta"));
    MakeFolder(Base.File(L"gamma"));
    MakeFolder(Base.File(L"hidden"));
    // The attribute hides the folder, not its name; without it the listings would have a fourth
    // child.
    SetFileAttributesW(Base.File(L"hidden").c_str(), FILE_ATTRIBUTE_HIDDEN);
    // The temporary folder has to lie on C:, since a path on a drive that is not scripted opens as
    // virtual rows.
    Ops.Types[L'C'] = DRIVE_FIXED;
  }
  // The look-ups installed by a test are a local object of its body, so the pointer is dangling by
  // now and must be dropped before another test uses it. This runs even when an ASSERT ended the
  // body early.
  void TearDown() override { SetInstallFolderOps(nullptr); }

  testsupport::TTempFolder Base;
  // The trees keep working through a pointer to this object. As a member it outlives the roots,
  // which are locals of the test bodies.
  TScriptedTreeOps Ops;
};

// Each case gets its own look-ups and root with D: as the single drive. The listed drives show
// their scripted shell name whatever their type, but just the fixed one has ShellNames set for the
// folders below it.
TEST_F(FolderTree, DrivesAreListedByType) {
  struct TCase {
    uint32_t Type;
    uint8_t Options;
    bool Listed;
    bool ShellNames;
  } cases[] = {
      {DRIVE_FIXED, 0, true, true},         {DRIVE_CDROM, 0, true, false},
      {DRIVE_CDROM, ftoNoCdRom, false, false}, {DRIVE_REMOVABLE, 0, true, false},
      {DRIVE_REMOTE, 0, true, false},       {DRIVE_RAMDISK, 0, true, false},
      {DRIVE_NO_ROOT_DIR, 0, false, false}, {DRIVE_UNKNOWN, 0, false, false},
  };
  for (const TCase& c : cases) {
    TScriptedTreeOps ops;
    ops.Types[L'D'] = c.Type;
    ops.Names[L"D:"] = L"Data (D:)";
    TRootItem root(c.Options, &ops, nullptr);
    root.Expand();
    TTreeItem* drive = root.FindChild(L"D:");
    // The options are cast to int because a uint8_t would be printed as a character.
    ASSERT_EQ(drive != nullptr, c.Listed) << "type " << c.Type << " options " << int(c.Options);
    if (!drive) continue;
    EXPECT_EQ(drive->DisplayText, L"Data (D:)");
    EXPECT_EQ(drive->ShellNames, c.ShellNames) << "type " << c.Type;
    EXPECT_TRUE(drive->HasChildren());
    EXPECT_EQ(drive->Depth(), 1);
    EXPECT_EQ(drive->FullPath(), L"D:");
  }
}

// Follows one folder through opening, expanding, collapsing and a change on the disk.
TEST_F(FolderTree, OpeningAPathExpandsItAndCollapseHidesTheRows) {
  TRootItem root(0, &Ops, nullptr);
  // The trailing backslash must not count as one more, empty part of the path.
  TTreeItem* item = root.OpenPath(Base.Path() + L"\\");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(CompareFileNames(item->FullPath(), Base.Path()), 0);
  EXPECT_FALSE(item->Virtual);
  // OpenPath opens the ancestors but leaves the target itself closed, so the Toggle below expands
  // it.
  EXPECT_FALSE(item->Expanded);
  EXPECT_TRUE(item->HasChildren());

  item->Toggle();
  ASSERT_TRUE(item->Expanded);
  std::vector<std::wstring> names;
  for (const auto& child : item->Children()) names.push_back(child->Name);
  // Sorted ignoring case; the hidden folder is left out.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"alpha", L"Beta", L"gamma"}));
  // The children answer this without having been expanded themselves, and the name is found in
  // another case.
  EXPECT_TRUE(item->FindChild(L"ALPHA")->HasChildren());
  EXPECT_FALSE(item->FindChild(L"gamma")->HasChildren());
  EXPECT_EQ(item->FindChild(L"alpha")->Depth(), item->Depth() + 1);

  std::vector<std::wstring> expanded = RowTexts(root);
  item->Toggle();
  EXPECT_FALSE(item->Expanded);
  std::vector<std::wstring> collapsed = RowTexts(root);
  // The three rows are alpha, Beta and gamma. The folder inner is not among them, because alpha
  // was never expanded.
  EXPECT_EQ(expanded.size(), collapsed.size() + 3);
  // Built as RowTexts would indent a child of the item, so the comparison below really could
  // match.
  std::wstring indent(static_cast<size_t>(item->Depth() + 1) * 2, L' ');
  for (const std::wstring& text : collapsed) EXPECT_NE(text, indent + L"alpha");

  // A folder gone from the disk leaves at the next expand, and the tree
  // hears of it.
  std::vector<std::wstring> freed;
  // The callback copies the name because the item is on its way out. The list is declared before
  // the tree, so it outlives the callback that writes to it.
  TRootItem watched(0, &Ops, [&](TTreeItem* gone) { freed.push_back(gone->Name); });
  TTreeItem* again = watched.OpenPath(Base.Path());
  // gamma must have been listed once before its removal, or there would be no item to free.
  again->Expand();
  ASSERT_TRUE(RemoveDirectoryW(Base.File(L"gamma").c_str()));
  again->Expand();
  EXPECT_EQ(again->FindChild(L"gamma"), nullptr);
  // Exactly one name: the items of folders that still exist are not reported as freed by the new
  // listing.
  EXPECT_EQ(freed, std::vector<std::wstring>{L"gamma"});
}

// alpha exists and the two parts below it do not, so the chain upwards from the result is deeper
// (virtual), new one (virtual), alpha (real).
TEST_F(FolderTree, MissingPartsOfAPathBecomeVirtualRows) {
  TRootItem root(0, &Ops, nullptr);
  TTreeItem* last = root.OpenPath(Base.File(L"alpha\\new one\\deeper"));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Name, L"deeper");
  EXPECT_TRUE(last->Virtual);
  ASSERT_NE(last->Parent, nullptr);
  EXPECT_TRUE(last->Parent->Virtual);
  EXPECT_EQ(last->Parent->Name, L"new one");
  EXPECT_FALSE(last->Parent->Parent->Virtual);
  EXPECT_EQ(last->FullPath(), Base.File(L"alpha\\new one\\deeper"));

  // The virtual rows are shown after the real sibling and survive listing.
  TTreeItem* alpha = last->Parent->Parent;
  alpha->Expand();
  ASSERT_EQ(alpha->Children().size(), 2u);
  EXPECT_EQ(alpha->Children()[0]->Name, L"inner");
  EXPECT_EQ(alpha->Children()[1]->Name, L"new one");
  // Compares pointers: listing alpha must have kept the same virtual items, not made equal ones.
  // ALPHA in capitals still finds alpha.
  EXPECT_EQ(root.FindRowItem(Base.File(L"ALPHA\\new one\\deeper")), last);

  // A path that leads nowhere ends at the root; a missing drive is virtual.
  EXPECT_EQ(root.OpenPath(L""), &root);
  // Q: has no entry in Types, so both the drive and the folder x below it have to be made up.
  TTreeItem* missingDrive = root.OpenPath(L"Q:\\x");
  EXPECT_TRUE(missingDrive->Virtual);
  EXPECT_TRUE(missingDrive->Parent->Virtual);
  EXPECT_EQ(missingDrive->FullPath(), L"Q:\\x");
}

// The shell names a folder otherwise only when the folder is marked
// read-only or system (wine keeps no such mark on a folder: the test marks
// them through the look-ups); no other folder is asked about.
TEST_F(FolderTree, ShellNamesShowTheFolderNameInParentheses) {
  Ops.Marked = {Base.File(L"Beta"), Base.File(L"gamma")};
  Ops.Names[Base.File(L"Beta")] = L"Localised";
  // A shell name equal to the folder name is shown once, not as "gamma (gamma)".
  Ops.Names[Base.File(L"gamma")] = L"gamma";
  // alpha has a scripted name but no mark, so this text would surface if the tree asked without
  // looking at the mark.
  Ops.Names[Base.File(L"alpha")] = L"Never asked";
  TRootItem root(0, &Ops, nullptr);
  TTreeItem* item = root.OpenPath(Base.Path());
  // Forgets whatever was asked on the way down to the folder, so that the list holds the questions
  // of Expand alone.
  Ops.Asked.clear();
  item->Expand();
  EXPECT_EQ(item->FindChild(L"Beta")->DisplayText, L"Localised (Beta)");
  EXPECT_EQ(item->FindChild(L"gamma")->DisplayText, L"gamma");
  EXPECT_EQ(item->FindChild(L"alpha")->DisplayText, L"alpha");
  // The order of the questions does not matter here, just the set of paths.
  std::sort(Ops.Asked.begin(), Ops.Asked.end());
  EXPECT_EQ(Ops.Asked, (std::vector<std::wstring>{Base.File(L"Beta"), Base.File(L"gamma")}));
  Ops.Asked.clear();
  item->Expand();
  EXPECT_EQ(Ops.Asked, std::vector<std::wstring>{}) << "listed children are not asked again";
  // Sorted by the text shown.
  std::vector<std::wstring> shown;
  for (const auto& child : item->Children()) shown.push_back(child->DisplayText);
  // By its folder name Beta would stand second; as "Localised (Beta)" it moves behind gamma.
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"alpha", L"gamma", L"Localised (Beta)"}));
  // Without shell names (a removable drive) the name stays.
  TScriptedTreeOps removable = Ops;
  removable.Types[L'C'] = DRIVE_REMOVABLE;
  TRootItem plain(0, &removable, nullptr);
  TTreeItem* plainItem = plain.OpenPath(Base.Path());
  plainItem->Expand();
  EXPECT_EQ(plainItem->FindChild(L"Beta")->DisplayText, L"Beta");
}

// Tests the attribute rule without a disk: either mark is enough by itself, and bits such as
// ARCHIVE do not count.
TEST(FolderTreeShellNames, OnlyFoldersMarkedReadOnlyOrSystemMayBeNamedOtherwise) {
  const struct {
    uint32_t Attributes;
    bool May;
  } cases[] = {
      {FILE_ATTRIBUTE_DIRECTORY, false},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, false},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, true},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellMayNameOtherwise(c.Attributes), c.May) << std::hex << c.Attributes;
}

// Covers both kinds of new row: a virtual one, and a placeholder for a folder that is about to be
// created.
TEST_F(FolderTree, NewFoldersAreNumberedFromTwo) {
  TRootItem root(0, &Ops, nullptr);
  TTreeItem* parent = root.OpenPath(Base.Path());
  std::wstring first = TRootItem::NewFolderName(*parent);
  EXPECT_EQ(first, SI18NText(94));
  TTreeItem* added = root.AddNewFolder(*parent, first, false);
  EXPECT_TRUE(added->Virtual);
  // The new row goes to the front instead of its sorted place.
  EXPECT_EQ(parent->Children().front().get(), added);
  // Nothing was made on the disk, so the number 2 shows that the virtual row already takes up the
  // first name.
  EXPECT_EQ(TRootItem::NewFolderName(*parent), SI18NText(94) + L" (2)");

  // With creation allowed the placeholder is a plain row, gone at the next
  // listing when the folder was never made.
  TRootItem other(0, &Ops, nullptr);
  TTreeItem* otherParent = other.OpenPath(Base.Path());
  TTreeItem* placeholder = other.AddNewFolder(*otherParent, first, true);
  EXPECT_FALSE(placeholder->Virtual);
  // This listing drops the item, so placeholder must not be used from here on.
  otherParent->Expand();
  EXPECT_EQ(otherParent->FindChild(first), nullptr);
  MakeFolder(Base.File(first));
  MakeFolder(Base.File(first + L" (2)"));
  otherParent->Expand();
  // The plain name and number 2 are both taken on the disk, which leaves 3 as the first free one.
  EXPECT_EQ(TRootItem::NewFolderName(*otherParent), SI18NText(94) + L" (3)");
}

// Gives CheckChosenFolder one path per outcome and checks the answer, the message and what is on
// the disk afterwards.
TEST_F(FolderTree, CheckChosenFolderAnswersTheFirstProblem) {
  TScriptedInstallOps installOps;
  SetInstallFolderOps(&installOps);
  // A plain file in the place of a parent folder: nothing can be created below it, which provokes
  // the "cannot be created" case.
  std::wstring file = Base.File(L"file.txt");
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);

  struct TCase {
    const char* Name;
    std::wstring Path;
    bool CreationAllowed;
    bool Writable;
    bool Valid;
    TI18NTextId Message;  // when not valid
    bool Created;         // the folder exists afterwards
  } cases[] = {
      {"bad syntax", Base.File(L"a|b"), true, true, false, 99, false},
      {"no drive", L"relative\\path", true, true, false, 99, false},
      {"missing without creation", Base.File(L"missing"), false, true, false, 100, false},
      {"system folder", std::wstring(windows) + L"\\sub", true, true, false, 101, false},
      {"not writable", Base.File(L"alpha"), true, false, false, 96, true},
      {"cannot be created", file + L"\\sub", true, true, false, 97, false},
      {"existing", Base.File(L"Beta"), false, true, true, 0, true},
      {"created with its parents", Base.File(L"made\\deeper"), true, true, true, 0, true},
  };
  for (const TCase& c : cases) {
    // The installed object is changed in place, so the next check sees the new answer without
    // another SetInstallFolderOps.
    installOps.Writable = c.Writable;
    // The check may rewrite the path it is given, so it works on a copy and c.Path stays for
    // comparison.
    std::wstring path = c.Path, message;
    bool valid = CheckChosenFolder(path, message, c.CreationAllowed, 2);
    EXPECT_EQ(valid, c.Valid) << c.Name;
    if (valid) {
      EXPECT_TRUE(message.empty()) << c.Name;
      // An accepted path comes back with a trailing backslash; a refused one must come back
      // unchanged, as the other branch checks.
      EXPECT_EQ(path.back(), L'\\') << c.Name;
      EXPECT_EQ(CompareFileNames(path, IncludeTrailingSlash(c.Path)), 0) << c.Name;
    } else {
      std::wstring expected = SI18NText(c.Message);
      // Compares up to the first percent sign, since inserted values follow there. In a text
      // without one, find returns npos and substr keeps the whole text.
      std::wstring head = expected.substr(0, expected.find(L'%'));
      EXPECT_EQ(message.substr(0, head.size()), head) << c.Name;
      EXPECT_EQ(path, c.Path) << c.Name;
    }
    DWORD attributes = GetFileAttributesW(c.Path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set and would pass the directory test, so it must be
    // ruled out first.
    bool exists = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    // Created means present, not newly made: alpha and Beta stem from SetUp, while made\deeper
    // must come from the check itself. The other refused paths must leave no folder behind.
    EXPECT_EQ(exists, c.Created) << c.Name;
  }
}

}  // namespace
