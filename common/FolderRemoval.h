// FolderRemoval: deleting folder trees that may hold locked files, moving
// locked items out of the way, the process-wide delete-on-exit list and the
// folder-removal command script.
//
// Threads: DeleteFolderTree and WriteFolderRemovalScript may run on any
// thread (each call has its own state); the delete-on-exit list is guarded.
// Failures answer false / empty; exceptions of the progress callback and of
// the file operations propagate (after the final progress call).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/StringLists.h"

// Progress of DeleteFolderTree: (total, current); (0, 0) marks the end.
using TFolderRemovalProgress = std::function<void(int64_t total, int64_t current)>;

// Deletes root's contents and root itself, contents before their folder.
// Items under a kept path (and the folders above a kept path) stay. With
// moveAside, a locked item is renamed out of the way (into the temporary
// folder when on its drive, else into a sibling folder root.DEL<i>) and
// scheduled for deletion at the next restart (or at program exit when that
// cannot be scheduled). True when everything that should go is gone or
// moved, and when root does not exist.
bool DeleteFolderTree(const std::wstring& root, const std::vector<std::wstring>& keptPaths,
                      bool moveAside, const TFolderRemovalProgress& progress = nullptr);

// Adds a path (kind: folder or file) to the delete-on-exit list.
void AddToDeleteOnExit(const std::wstring& path, bool isFolder);
// Hands the delete-on-exit list over to its processor at program end; each
// item's object is a kind marker (EnumEntryFile / EnumEntryFolder of
// FileUtil.h). Null when nothing was ever added.
std::unique_ptr<TUnicodeStringList> TakeDeleteOnExitList();

// Writes "DelMe<i>.cmd" into the temporary folder: a UTF-8 command script
// that retries "rmdir /s /q" every 2 seconds until every given folder that
// exists now is gone. Paths holding a double quote are left out; "%" is
// doubled so the script removes exactly the named folder. Answers the
// script's path, or empty when there is no temporary folder, no given
// folder exists, or the file cannot be fully written. The script is not run.
std::wstring WriteFolderRemovalScript(const std::vector<std::wstring>& folders);

// The file operations under the folder removal. Tests install their own to
// simulate locked items; SetFolderRemovalOps(nullptr) restores the system's.
// Install before any removal runs; the object must outlive its use.
class TFolderRemovalOps {
 public:
  virtual ~TFolderRemovalOps() = default;
  virtual bool RemoveFolder(const std::wstring& path);
  virtual bool DeleteOneFile(const std::wstring& path);  // read-only too
  // Renames, replacing an existing target.
  virtual bool MoveReplacing(const std::wstring& from, const std::wstring& to);
  virtual bool DeleteAtRestart(const std::wstring& path);
};
void SetFolderRemovalOps(TFolderRemovalOps* ops);
