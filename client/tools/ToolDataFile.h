// ToolDataFile: the one way the game tools write and read their data files
// ("Clothes.dat", "AutoComplect.dat", "Reminder.dat", "NotepadData.dat",
// exported notes, the chat log saved whole).
//   WriteToolDataFile  the new content goes to <name>~tmp beside the target
//                      (the folder is created), is flushed to the disk and
//                      replaces the target in one step (SwapInFile), so a
//                      reader, or a program killed at any moment, sees the
//                      old file or the new one, never a part and never an
//                      empty file; a read-only target is made writable
//                      once. With keepBackup an existing target is first
//                      copied to <name>.bak. Any failing step is logged
//                      under the caller's tag, leaves the target as it was
//                      and removes the temporary file.
//   ReadToolDataFile   the whole file as bytes.
//   TToolDataFile      remembers the files that were found but did not load
//                      whole; its Replace keeps such a file as <name>.bak
//                      before the first save overwrites it.
//
// Threads: any thread, one writer per file (the tools call it on the
// user-interface thread); TToolDataFile objects are not shared.
#pragma once

#include <set>
#include <string>

#include "common/Streams.h"

// Writes bytes to path as described above; false when any step failed (the
// old file is then unchanged).
bool WriteToolDataFile(const std::wstring& path, const std::string& bytes, bool keepBackup,
                       const std::wstring& tag = L"ToolDataFile");
// The whole file; false when it cannot be opened or read whole (bytes then
// holds what was read).
bool ReadToolDataFile(const std::wstring& path, std::string& bytes);

class TToolDataFile {
 public:
  // The file at path was found but did not load completely: keep it as
  // path + ".bak" before the first Replace overwrites it.
  void MarkIncomplete(const std::wstring& path);
  bool IsMarkedIncomplete(const std::wstring& path) const;
  // WriteToolDataFile of the stream's bytes, with the backup of a marked
  // file (the mark is cleared when the write succeeds).
  bool Replace(const std::wstring& path, TMemoryStream& content, const std::wstring& tag);

 private:
  std::set<std::wstring> FIncomplete;  // upper-case paths
};
