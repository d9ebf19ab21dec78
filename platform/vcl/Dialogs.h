// Dialogs: the system's open and save file dialogs and the folder dialog.
//   TOpenDialog  Filter ("Text files|*.txt|All files|*.*"), FilterIndex
//                (1-based), InitialDir, DefaultExt, Title, Options; Execute
//                answers true with FileName (and Files when several may be
//                chosen);
//   TSaveDialog  the same, asking before an existing file is replaced when
//                ofOverwritePrompt is set;
//   SelectDirectory  a folder chooser.
//
// The dialogs are modal to the active form (or the application window);
// the application counts them as a modal level while they show.
// Threads: user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"

namespace vcl {

enum TOpenOption : uint16_t {
  ofOverwritePrompt = 1, ofFileMustExist = 2, ofPathMustExist = 4, ofAllowMultiSelect = 8,
  ofHideReadOnly = 16, ofNoChangeDir = 32,
};
using TOpenOptions = uint16_t;

class TOpenDialog : public TComponent {
 public:
  explicit TOpenDialog(TComponent* owner) : TComponent(owner) {}

  std::wstring FileName;
  std::vector<std::wstring> Files;
  std::wstring Filter;
  int FilterIndex = 1;
  std::wstring InitialDir;
  std::wstring DefaultExt;
  std::wstring Title;
  TOpenOptions Options = ofHideReadOnly | ofNoChangeDir;

  // Shows the dialog; false when cancelled (FileName unchanged).
  virtual bool Execute();

 protected:
  bool Run(bool save);
};

class TSaveDialog : public TOpenDialog {
 public:
  explicit TSaveDialog(TComponent* owner) : TOpenDialog(owner) {}
  bool Execute() override { return Run(true); }
};

// Lets the user choose a folder below root ("": the whole shell);
// true with directory set to it.
bool SelectDirectory(const std::wstring& caption, const std::wstring& root,
                     std::wstring& directory);

// The filter text as the system wants it: "|" becomes NUL, ending in two.
std::wstring MakeFilter(const std::wstring& filter);
// The file names of a multiple-selection result (folder, NUL, names...).
std::vector<std::wstring> SplitMultiSelect(const wchar_t* buffer);

}  // namespace vcl
