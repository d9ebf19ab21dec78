// Benchmark of the chat log file:
//   - loading a log of 100,000 records (100 appended blocks of 1,000);
//   - appending 1,000 new records as one block to that log;
//   - importing a log of 100,000 records (half of them already present)
//     into a log of 100,000, with the sort and the rewrite (and each half
//     alone).
// Each figure is the median of several runs, printed as "<name> <ms> ms".
// The 100,000-record log stays in the folder for the Python reader of the
// script beside this program.
// Usage: ChatLogBench <runs> <folder>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/BenchTiming.h"
#include "client/tools/ChatLog.h"

namespace {

constexpr int Records = 100000;
constexpr int PerBlock = 1000;

using bench::MedianMs;

void Report(const char* name, double ms) {
  std::printf("%s %.1f ms\n", name, ms);
  std::fflush(stdout);
}

TChatRecord* MakeRecord(int i) {
  static const wchar_t* const texts[] = {
      L"\u041f\u0440\u0438\u0432\u0435\u0442 \u0432\u0441\u0435\u043c, \u043a\u0442\u043e \u0438\u0434\u0451\u0442 \u0432 \u043f\u043e\u0434\u0437\u0435\u043c\u0435\u043b\u044c\u0435?",
      L"selling a sword +5 and a shield, whisper me",
      L"\u0441\u0431\u043e\u0440 \u0443 \u0432\u043e\u0440\u043e\u0442 \u0447\u0435\u0440\u0435\u0437 5 \u043c\u0438\u043d\u0443\u0442",
      L"ok",
  };
  auto* record = new TChatRecord;
  record->Assign(0, 1700000000 + i * 3, std::wstring(texts[i % 4]) + L" #" + std::to_wstring(i),
                 L"Wanderer" + std::to_wstring(i % 97), i % 5 ? L"" : L"Guard,Smith",
                 static_cast<TChatSendChannel>(i % ChatChannelCount));
  return record;
}

// A log of `count` records from `first` on, written as blocks of PerBlock.
void WriteLog(const std::wstring& path, int first, int count) {
  DeleteFileW(path.c_str());
  TChatData data(true);
  for (int i = 0; i < count; ++i) {
    data.Add(MakeRecord(first + i));
    if (data.GetCount() - data.UnsavedRecIndex() == PerBlock) AppendChatLogBlock(path, data);
  }
  AppendChatLogBlock(path, data);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  if (argc < 3) {
    std::fprintf(stderr, "usage: ChatLogBench <runs> <folder>\n");
    return 2;
  }
  std::string folderBytes = argv[2];
  const std::wstring folder(folderBytes.begin(), folderBytes.end());
  const std::wstring own = folder + L"\\ChatLog.chat";
  const std::wstring other = folder + L"\\other.chat";
  const std::wstring work = folder + L"\\work.chat";
  WriteLog(own, 0, Records);
  WriteLog(other, Records / 2, Records);

  int loaded = 0;
  Report("load-100k", MedianMs(runs, [&] {
           TChatData data(true);
           LoadChatLogFile(own, data, false);
           loaded = data.GetCount();
         }));
  if (loaded != Records) std::fprintf(stderr, "loaded %d records\n", loaded);

  {
    CopyFileW(own.c_str(), work.c_str(), FALSE);
    TChatData data(true);
    LoadChatLogFile(work, data, false);
    int next = 2 * Records;
    Report("append-1000", MedianMs(runs, [&] {
             for (int i = 0; i < PerBlock; ++i) data.Add(MakeRecord(next++));
             AppendChatLogBlock(work, data);
           }));
  }

  int added = 0;
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    CopyFileW(own.c_str(), work.c_str(), FALSE);
    TChatData data(true);
    TChatLog log(work, data);
    log.LoadOwnLog();
    times.push_back(MedianMs(1, [&] { added = log.ImportChatLogFile(other); }));
  }
  std::sort(times.begin(), times.end());
  Report("import-100k", times[times.size() / 2]);

  // Its two halves: the merge (load with the duplicate check, sort) and the
  // rewrite of the merged 150,000 records.
  {
    TChatData data(true);
    LoadChatLogFile(own, data, false);
    Report("import-merge-only", MedianMs(1, [&] {
             LoadChatLogFile(other, data, true);
             data.Sort();
           }));
    Report("rewrite-150k", MedianMs(runs, [&] { SaveChatLogFile(work, data); }));
    TMemoryStream block;
    Report("saveall-150k", MedianMs(runs, [&] {
             block.Clear();
             data.SaveAll(block);
           }));
    Report("encode-150k", MedianMs(1, [&] { TChatData::EncodeBlock(block); }));
  }
  if (added != Records / 2) std::fprintf(stderr, "imported %d records\n", added);
  DeleteFileW(work.c_str());
  DeleteFileW(other.c_str());
  return 0;
}
