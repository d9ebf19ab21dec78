// Extraction speed of TSevenZipDecompress over 7zxa.dll (beside the
// program): opens the archive, selects every item and extracts it into a
// fresh folder, several times; prints the median.
//   SevenZipBench <archive> <destination folder> [runs] [threads]
// threads: the reader's "MT" property (0, the default: not set).
// Output: "items=<n>", "bytes=<unpacked bytes>", "extract_ms=<median>".
#include <windows.h>

#include <cstdio>
#include <string>

#include "bench/support/BenchTiming.h"
#include "common/FolderRemoval.h"
#include "common/OSUtil.h"
#include "setup/SevenZipUtil.h"

int main() {
  const std::wstring archive = CommandLineParam(1);
  const std::wstring dest = CommandLineParam(2);
  const int runs = CommandLineParamCount() > 3 ? std::stoi(CommandLineParam(3)) : 3;
  const uint32_t threads = CommandLineParamCount() > 4 ? std::stoul(CommandLineParam(4)) : 0;
  if (archive.empty() || dest.empty()) {
    std::fprintf(stderr, "usage: SevenZipBench <archive> <destination folder> [runs]\n");
    return 2;
  }
  if (!BindSevenZipApi(GetExeFolder() + L"7zxa.dll", false, 0)) {
    std::fprintf(stderr, "7zxa.dll cannot be bound\n");
    return 1;
  }
  bool ok = true;
  int32_t items = 0;
  uint64_t bytes = 0;
  const double ms = bench::MedianMs(runs, [&] {
    DeleteFolderTree(dest, {}, false);
    TSevenZipDecompress reader;
    TSevenZipDecompressOpenParams params;
    InitSevenZipOpenParams(params);
    params.Threads = threads;
    if (!reader.OpenFile(archive, params)) {
      ok = false;
      return;
    }
    items = reader.Count();
    bytes = 0;
    for (int32_t i = 0; i < items; ++i) {
      reader.SetSelected(i, true);
      bytes += reader.Items()[i].Size;
    }
    ok = reader.Extract(dest) && ok;
  });
  UnbindSevenZipApi();
  if (!ok) {
    std::fprintf(stderr, "extraction failed\n");
    return 1;
  }
  std::printf("items=%d\nbytes=%llu\nextract_ms=%.0f\n", items,
              static_cast<unsigned long long>(bytes), ms);
  return 0;
}
