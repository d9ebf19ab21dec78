/*
 * Deletes the files and folders on the delete-on-exit list, started by a static object's
 * destructor or by an explicit call. It takes ownership of the list first, so a second run finds
 * nothing to do. Entries are handled in list order, and folders that still exist afterwards go to
 * a removal script. The script is run by the installed starter or, without one, by a hidden
 * cmd.exe.
 */
#include "common/DeleteOnExit.h"

#include <windows.h>

#include <memory>
#include <mutex>

#include "common/FileUtil.h"
#include "common/FolderRemoval.h"
#include "common/PathUtil.h"
#include "common/ShellUtil.h"
#include "common/StringLists.h"

namespace {

std::mutex StarterLock;
TDeleteScriptStarter Starter;

// The starter is copied under the lock and called after its release, so a starter that itself
// calls SetDeleteScriptStarter cannot deadlock.
void StartScript(const std::wstring& scriptPath) {
  TDeleteScriptStarter starter;
  {
    std::lock_guard<std::mutex> lock(StarterLock);
    starter = Starter;
  }
  if (starter) {
    starter(scriptPath);
    return;
  }
  ShellExecuteSafe(L"open", L"cmd.exe", L"/C " + QuotePath(scriptPath), std::wstring(), SW_HIDE);
}

// Runs the processing when the library is finalised. Its constructor is
// not constant, so it is destroyed before the list it processes.
class TDeleteOnExitFinalizer {
 public:
  TDeleteOnExitFinalizer() { FArmed = true; }
  ~TDeleteOnExitFinalizer() {
    if (FArmed) DeleteOnExitFinalization();
  }

 private:
  bool FArmed = false;
};
TDeleteOnExitFinalizer Finalizer;

}  // namespace

void SetDeleteScriptStarter(TDeleteScriptStarter starter) {
  std::lock_guard<std::mutex> lock(StarterLock);
  Starter = std::move(starter);
}

void RunDeleteScript(const std::vector<std::wstring>& folders) {
  const std::wstring script = WriteFolderRemovalScript(folders);
  if (!script.empty()) StartScript(script);
}

void DeleteOnExitFinalization() {
  std::unique_ptr<TUnicodeStringList> list = TakeDeleteOnExitList();
  if (!list) return;
  std::vector<std::wstring> remaining;
  // RemoveDirectoryW takes only empty folders, so a folder's contents must stand before it in the
  // list.
  for (int32_t i = 0; i < list->Count(); ++i) {
    const std::wstring& path = list->Get(i);
    if (EnumEntryKind(list->GetObject(i)) == EnumEntryFolder)
      RemoveDirectoryW(path.c_str());
    else
      DeleteFileForced(path);
  }
  for (int32_t i = 0; i < list->Count(); ++i)
    if (EnumEntryKind(list->GetObject(i)) == EnumEntryFolder && FolderExistsTimed(list->Get(i)))
      remaining.push_back(list->Get(i));
  if (!remaining.empty()) RunDeleteScript(remaining);
}
