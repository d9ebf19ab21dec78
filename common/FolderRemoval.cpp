/*
 * Deletes a folder tree entry by entry through a replaceable set of file operations, and deals
 * with entries that cannot be deleted. DeleteFolderTree lists the tree once and walks the list in
 * order, so contents must be listed before their folder. An entry that fails goes to MoveAside,
 * which renames it and schedules it for the next restart. What cannot be scheduled lands in a
 * locked, process-wide list that TakeDeleteOnExitList later hands over. The script writer is a
 * separate route: it leaves the deleting to a command file.
 */
#include "common/FolderRemoval.h"

#include <windows.h>

#include <atomic>
#include <mutex>

#include "common/FileUtil.h"
#include "common/HandleUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/Streams.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"

namespace {

TFolderRemovalOps SystemOps;
std::atomic<TFolderRemovalOps*> CurrentOps{&SystemOps};

std::mutex DeleteOnExitLock;
std::unique_ptr<TUnicodeStringList> DeleteOnExitList;

TFolderRemovalOps& Ops() { return *CurrentOps.load(); }

bool PathExists(const std::wstring& path) {
  return FileExistsTimed(path) || FolderExistsTimed(path);
}

// The first of nameFor(L"1"), nameFor(L"2"), ... that does not exist yet.
template <class NameFor>
std::wstring FirstFreeName(NameFor nameFor) {
  // Gaps are filled: with 1 and 3 taken, the answer is the name for 2.
  for (uint64_t i = 1;; ++i) {
    std::wstring name = nameFor(UInt64ToText(i));
    if (!PathExists(name)) return name;
  }
}

// path is folder itself or lies inside it (case ignored).
bool IsSameOrInside(const std::wstring& folder, const std::wstring& path) {
  const std::wstring f = ExcludeTrailingSlash(folder);
  const std::wstring p = ExcludeTrailingSlash(path);
  // An empty folder would turn the prefix below into a lone "\", which every share path starts
  // with.
  if (f.empty()) return false;
  // The added "\" keeps "C:\Data2" from counting as inside "C:\Data".
  return CompareTextIgnoreCase(f, p) == 0 || StartsWith(f + L"\\", p, false);
}

// The state of one DeleteFolderTree call.
struct TTreeRemoval {
  std::wstring Root;
  std::vector<std::wstring> Kept;
  int64_t Counter = 0;
  std::wstring TempPrefix;  // T: temporary folder + "a" + tick + "_"
  std::wstring TempDrive;
  std::wstring AsideFolder;  // A: empty until needed

  bool IsKept(const std::wstring& item) const {
    for (const std::wstring& k : Kept)
      if (IsSameOrInside(k, item)) return true;
    return false;
  }
  // A folder above a kept path cannot go (it is not empty): leave it.
  bool HoldsKept(const std::wstring& folder) const {
    for (const std::wstring& k : Kept)
      if (IsSameOrInside(folder, k)) return true;
    return false;
  }
  std::wstring AsideStem(const std::wstring& item);
  bool MoveAside(bool isFolder, std::wstring item);
};

// Picks the start of the new name on the item's own drive where it can, because MoveReplacing
// cannot move a folder across drives. For the third item, MoveAside's final number gives
// "C:\Temp\a345678_31" on the temporary drive, or "D:\App.DEL1\3del1" when the root is "D:\App".
std::wstring TTreeRemoval::AsideStem(const std::wstring& item) {
  const std::wstring drive = ExtractDriveOrShare(ExpandPath(item));
  const std::wstring count = UInt64ToText(static_cast<uint64_t>(Counter));
  if (CompareFileNames(drive, TempDrive) == 0) return TempPrefix + count;
  // Made once per DeleteFolderTree call, at the first item that needs it, and shared by later
  // ones.
  if (AsideFolder.empty()) {
    const std::wstring base = ExcludeTrailingSlash(ExpandPath(Root)) + L".DEL";
    AsideFolder =
        IncludeTrailingSlash(FirstFreeName([&](const std::wstring& n) { return base + n; }));
    AddToDeleteOnExit(AsideFolder, true);
    ForceFolder(AsideFolder);
  }
  // If the folder could not be created, the item is renamed where it is: "x.dll" becomes
  // "x.dll.del1".
  if (FolderExistsTimed(AsideFolder)) return AsideFolder + count + L"del";
  return item + L".del";
}

bool TTreeRemoval::MoveAside(bool isFolder, std::wstring item) {
  // Goes up per item, so two items of one call get different stems.
  ++Counter;
  item = ExcludeTrailingSlash(item);
  const std::wstring stem = AsideStem(item);
  const std::wstring target =
      FirstFreeName([&](const std::wstring& n) { return stem + n; });
  // When even the rename fails, the item stays in place and success depends on scheduling it
  // there.
  if (!Ops().MoveReplacing(item, target)) return Ops().DeleteAtRestart(item);
  if (!Ops().DeleteAtRestart(target)) AddToDeleteOnExit(target, isFolder);
  return true;
}

// Each round waits, tries every folder and only then checks them, so one remaining folder repeats
// the whole round. The code page is switched to UTF-8 first, because the paths below it are
// written in UTF-8.
std::string ScriptText(const std::vector<std::wstring>& folders) {
  std::wstring text = L"chcp 65001\r\n:loop\r\ntimeout 2";
  for (const std::wstring& f : folders) text += L"\r\nrmdir /s /q \"" + f + L"\"";
  for (const std::wstring& f : folders) text += L"\r\nif exist \"" + f + L"\" goto loop";
  return TextToUtf8(text);
}

}  // namespace

// ------------------------------------------------------------ system ops

bool TFolderRemovalOps::RemoveFolder(const std::wstring& path) { return ::RemoveFolder(path); }

bool TFolderRemovalOps::DeleteOneFile(const std::wstring& path) { return DeleteFileForced(path); }

bool TFolderRemovalOps::MoveReplacing(const std::wstring& from, const std::wstring& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// A null target together with this flag tells Windows to delete the path at the next start, which
// needs administrator rights.
bool TFolderRemovalOps::DeleteAtRestart(const std::wstring& path) {
  return MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
}

void SetFolderRemovalOps(TFolderRemovalOps* ops) { CurrentOps = ops ? ops : &SystemOps; }

// ------------------------------------------------------------ tree removal

bool DeleteFolderTree(const std::wstring& root, const std::vector<std::wstring>& keptPaths,
                      bool moveAside, const TFolderRemovalProgress& progress) {
  if (!FolderExistsTimed(root)) return true;
  TTreeRemoval state;
  state.Root = root;
  state.Kept = keptPaths;
  // The remainder keeps the tick part to six digits at most: 12345678 gives "a345678_".
  state.TempPrefix = IncludeTrailingSlash(GetTempFolder()) + L"a" +
                     UInt64ToText(TTickCount::Now() % 1000000) + L"_";
  state.TempDrive = ExtractDriveOrShare(state.TempPrefix);

  bool result = true;
  try {
    TUnicodeStringList list;
    EnumerateFolder(root, list, efoFolders | efoFiles | efoRecursive | efoLowerCase, L"*");
    // A kept folder at or below root takes root off the list. A kept file does not, but HoldsKept
    // then skips root in the loop.
    bool keepsRootFolder = false;
    for (const std::wstring& k : keptPaths)
      if (IsSameOrInside(root, k) && FolderExistsTimed(k)) keepsRootFolder = true;
    if (!keepsRootFolder)
      list.AddObject(ExcludeTrailingSlash(root),
                     reinterpret_cast<TObject*>(static_cast<intptr_t>(EnumEntryFolder)));
    const int32_t count = list.Count();
    for (int32_t i = 0; i < count; ++i) {
      const std::wstring& item = list.Get(i);
      if (state.IsKept(item)) continue;
      const bool isFolder = EnumEntryKind(list.GetObject(i)) == EnumEntryFolder;
      if (isFolder) {
        // Reported for folders only. With five entries the root, at index 4, reports (4, 4).
        if (progress) progress(count - 1, i);
        if (state.HoldsKept(item)) continue;
        if (Ops().RemoveFolder(item)) continue;
      } else if (Ops().DeleteOneFile(item)) {
        continue;
      }
      // A failure is remembered but does not stop the loop, so the remaining entries are still
      // tried.
      if (!moveAside || !state.MoveAside(isFolder, item)) result = false;
    }
  } catch (...) {
    if (progress) progress(0, 0);
    throw;
  }
  if (progress) progress(0, 0);
  return result;
}

// -------------------------------------------------------- delete on exit

void AddToDeleteOnExit(const std::wstring& path, bool isFolder) {
  std::lock_guard<std::mutex> lock(DeleteOnExitLock);
  if (!DeleteOnExitList) DeleteOnExitList = std::make_unique<TUnicodeStringList>();
  // The object slot carries the kind as a number, not a pointer to an object, so it must not be
  // dereferenced or freed.
  DeleteOnExitList->AddObject(
      path, reinterpret_cast<TObject*>(static_cast<intptr_t>(isFolder ? EnumEntryFolder
                                                                       : EnumEntryFile)));
}

std::unique_ptr<TUnicodeStringList> TakeDeleteOnExitList() {
  std::lock_guard<std::mutex> lock(DeleteOnExitLock);
  // Moving leaves the global null, so a second call gets null until something is added again,
  // which starts a new list.
  return std::move(DeleteOnExitList);
}

// ---------------------------------------------------------- removal script

std::wstring WriteFolderRemovalScript(const std::vector<std::wstring>& folders) {
  const std::wstring temp = IncludeTrailingSlash(GetTempFolder());
  if (!FolderExistsTimed(temp)) return std::wstring();
  std::vector<std::wstring> kept;
  for (const std::wstring& f : folders) {
    // Made absolute because the script may run with another current folder. Existence is tested
    // before "%" is doubled, since only the undoubled text names the real folder.
    std::wstring path = ExcludeTrailingSlash(ExpandPath(f));
    // A quote would end the script's quoting; no folder name holds one.
    if (path.empty() || path.find(L'"') != std::wstring::npos) continue;
    // In a script "%" starts a variable: "%%" stands for one "%".
    if (FolderExistsTimed(path)) kept.push_back(ReplaceAll(path, L"%", L"%%", false));
  }
  if (kept.empty()) return std::wstring();
  const std::wstring name =
      FirstFreeName([&](const std::wstring& n) { return temp + L"DelMe" + n + L".cmd"; });
  const std::string bytes = ScriptText(kept);
  TFileHandleOwner h(FileOpenByMode(name, fomCreate));
  if (h.get() == INVALID_HANDLE_VALUE) return std::wstring();
  DWORD written = 0;
  const bool ok = WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                            nullptr) && written == bytes.size();
  // Closed before the name is returned, so the caller can open or run the script at once.
  h.reset();
  return ok ? name : std::wstring();
}
