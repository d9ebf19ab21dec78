// DeleteOnExit: what happens to the delete-on-exit list (FolderRemoval.h)
// at program end. Every listed folder is removed and every listed file
// deleted; folders that still stay (a file in them is locked) are handed to
// the folder-removal script, which keeps retrying after the program has
// gone.
//
// The processing runs once, at the library's finalisation; a program that
// must be sure of it calls DeleteOnExitFinalization at the end of its main
// routine (a second run finds the list gone and does nothing).
// Threads: the main thread, at program end.
// Failures: deletions ignore their results; nothing raises.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Processes and frees the delete-on-exit list; nothing when there is none.
void DeleteOnExitFinalization();

// Writes the folder-removal script for the folders and starts it hidden
// ("cmd.exe /C <script>"); nothing when no script was written.
void RunDeleteScript(const std::vector<std::wstring>& folders);

// Starts a written script. Tests give their own (generated scripts are
// never run there); null restores the system's.
using TDeleteScriptStarter = std::function<void(const std::wstring& scriptPath)>;
void SetDeleteScriptStarter(TDeleteScriptStarter starter);
