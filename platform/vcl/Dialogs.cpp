/*
 * Runs the system's open, save and folder dialogs modally and hands their results back to the
 * caller. Both paths choose an owner window, hold a modal level only while the dialog is up, and
 * return false on cancel or failure. For files, the filter and the starting name are packed into
 * the zero-separated buffers the system expects, and the returned buffer is split again into full
 * paths.
 */
#include "platform/vcl/Dialogs.h"

#include <windows.h>

#include <commdlg.h>
#include <shlobj.h>

#include "platform/vcl/Forms.h"

namespace vcl {

namespace {

HWND DialogOwner() {
  // Testing HandleAllocated first matters because Handle would create a missing window.
  if (Screen->ActiveForm() && Screen->ActiveForm()->HandleAllocated())
    return Screen->ActiveForm()->Handle();
  return Application->Handle();
}

// Counts the dialog as a modal level while it shows.
class TModalScope {
 public:
  TModalScope() { Application->ModalStarted(); }
  ~TModalScope() { Application->ModalFinished(); }
  // A copy would call ModalFinished twice for one ModalStarted.
  TModalScope(const TModalScope&) = delete;
  TModalScope& operator=(const TModalScope&) = delete;
};

constexpr DWORD FileBufferChars = 32768;

}  // namespace

// "Text|*.txt" becomes Text, zero, *.txt, zero, zero: the first added zero ends the last string,
// the second ends the list.
std::wstring MakeFilter(const std::wstring& filter) {
  std::wstring result = filter;
  for (wchar_t& c : result)
    if (c == L'|') c = L'\0';
  result.push_back(L'\0');
  result.push_back(L'\0');
  return result;
}

// One string is already a full path and is returned unchanged; an empty buffer gives an empty
// list. With several, the first is the folder: "C:\Docs", "a.txt", "b.txt" give "C:\Docs\a.txt"
// and "C:\Docs\b.txt".
std::vector<std::wstring> SplitMultiSelect(const wchar_t* buffer) {
  std::vector<std::wstring> parts;
  for (const wchar_t* p = buffer; *p; p += wcslen(p) + 1) parts.emplace_back(p);
  if (parts.size() <= 1) return parts;
  std::wstring folder = parts[0];
  // A drive root such as "C:\" already ends in a backslash.
  if (folder.back() != L'\\') folder += L'\\';
  std::vector<std::wstring> files;
  for (size_t i = 1; i < parts.size(); ++i) files.push_back(folder + parts[i]);
  return files;
}

bool TOpenDialog::Execute() { return Run(false); }

bool TOpenDialog::Run(bool save) {
  std::vector<wchar_t> buffer(FileBufferChars, L'\0');
  // copy writes no terminator; the limit keeps the buffer's last zero in place.
  FileName.copy(buffer.data(), std::min<size_t>(FileName.size(), FileBufferChars - 1));
  const std::wstring filter = MakeFilter(Filter);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = DialogOwner();
  ofn.lpstrFilter = Filter.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = static_cast<DWORD>(FilterIndex);
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = FileBufferChars;
  ofn.lpstrInitialDir = InitialDir.empty() ? nullptr : InitialDir.c_str();
  ofn.lpstrTitle = Title.empty() ? nullptr : Title.c_str();
  ofn.lpstrDefExt = DefaultExt.empty() ? nullptr : DefaultExt.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING;
  if (Options & ofOverwritePrompt) ofn.Flags |= OFN_OVERWRITEPROMPT;
  if (Options & ofFileMustExist) ofn.Flags |= OFN_FILEMUSTEXIST;
  if (Options & ofPathMustExist) ofn.Flags |= OFN_PATHMUSTEXIST;
  if (Options & ofAllowMultiSelect) ofn.Flags |= OFN_ALLOWMULTISELECT;
  if (Options & ofHideReadOnly) ofn.Flags |= OFN_HIDEREADONLY;
  if (Options & ofNoChangeDir) ofn.Flags |= OFN_NOCHANGEDIR;
  bool ok;
  {
    TModalScope modal;
    ok = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  }
  // FileName, Files and FilterIndex keep their old values here.
  if (!ok) return false;
  FilterIndex = static_cast<int>(ofn.nFilterIndex);
  Files = (Options & ofAllowMultiSelect) ? SplitMultiSelect(buffer.data())
                                         : std::vector<std::wstring>{buffer.data()};
  FileName = Files.empty() ? std::wstring(buffer.data()) : Files[0];
  return true;
}

bool SelectDirectory(const std::wstring& caption, const std::wstring& root,
                     std::wstring& directory) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  BROWSEINFOW info{};
  info.hwndOwner = DialogOwner();
  PIDLIST_ABSOLUTE rootList = nullptr;
  // If the root cannot be parsed, pidlRoot stays null and browsing starts at the desktop.
  if (!root.empty() && SUCCEEDED(SHParseDisplayName(root.c_str(), nullptr, &rootList, 0, nullptr)))
    info.pidlRoot = rootList;
  info.lpszTitle = caption.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE chosen;
  {
    TModalScope modal;
    chosen = SHBrowseForFolderW(&info);
  }
  bool ok = false;
  if (chosen) {
    wchar_t path[MAX_PATH] = {};
    ok = SHGetPathFromIDListW(chosen, path) != 0;
    if (ok) directory = path;
    CoTaskMemFree(chosen);
  }
  if (rootList) CoTaskMemFree(rootList);
  // S_FALSE (COM already initialised) also needs its matching CoUninitialize; a failed call must
  // not have one.
  if (SUCCEEDED(init)) CoUninitialize();
  return ok;
}

}  // namespace vcl
