// Opening a large folder in the folder chooser's tree: a folder of N
// subfolders (made in the temporary folder, removed at the end) opened
// from the tree's root and expanded, as the chooser does when it shows the
// folder, its rows collected and the rows a chooser shows at once drawn
// (whether each has subfolders); against a bare FindFirstFileW listing of the
// same folder; and the tree once more without the shell's display names,
// which shows what they cost. Prints the medians.
//   FolderOpenBench [subfolders] [runs]
// Output: "subfolders=<n>", "tree_open_ms=<median>",
// "tree_open_no_shell_names_ms=<median>", "findfirst_ms=<median>".
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/BenchTiming.h"
#include "common/FolderRemoval.h"
#include "common/OSUtil.h"
#include "setup/FolderTree.h"

namespace {

constexpr int ShownRows = 30;

int ListBare(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.cFileName[0] != L'.') ++count;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return count;
}

// The system's look-ups without the shell's display names.
class TNoShellNames : public TFolderTreeOps {
 public:
  std::wstring DisplayName(const std::wstring&) override { return std::wstring(); }
};

double OpenInTree(const std::wstring& folder, int runs, TFolderTreeOps* ops, size_t& rows) {
  return bench::MedianMs(runs, [&] {
    TRootItem root(ftoNoCdRom, ops, nullptr);
    TTreeItem* item = root.OpenPath(folder);
    item->Expand();
    std::vector<TTreeItem*> list;
    root.CollectRows(list);
    rows = list.size();
    // The rows a chooser shows at once, drawn with their plus boxes.
    auto at = std::find(list.begin(), list.end(), item);
    for (int i = 0; i < ShownRows && at != list.end(); ++i, ++at) (*at)->HasChildren();
  });
}

}  // namespace

int main() {
  const int count = CommandLineParamCount() > 1 ? std::stoi(CommandLineParam(1)) : 5000;
  const int runs = CommandLineParamCount() > 2 ? std::stoi(CommandLineParam(2)) : 5;
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  const std::wstring folder =
      std::wstring(temp, n) + L"FolderOpenBench-" + std::to_wstring(GetCurrentProcessId());
  if (!CreateDirectoryW(folder.c_str(), nullptr)) {
    std::fprintf(stderr, "cannot create the folder\n");
    return 1;
  }
  for (int i = 0; i < count; ++i)
    CreateDirectoryW((folder + L"\\folder " + std::to_wstring(i)).c_str(), nullptr);

  size_t rows = 0;
  const double tree = OpenInTree(folder, runs, nullptr, rows);
  TNoShellNames noShellNames;
  const double plain = OpenInTree(folder, runs, &noShellNames, rows);
  int listed = 0;
  const double bare = bench::MedianMs(runs, [&] { listed = ListBare(folder); });
  DeleteFolderTree(folder, {}, false);
  if (listed != count || rows < static_cast<size_t>(count)) {
    std::fprintf(stderr, "listed %d folders, %u rows\n", listed, static_cast<unsigned>(rows));
    return 1;
  }
  std::printf("subfolders=%d\ntree_open_ms=%.1f\ntree_open_no_shell_names_ms=%.1f\nfindfirst_ms=%.1f\n",
              count, tree, plain, bare);
  return 0;
}
