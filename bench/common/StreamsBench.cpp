// Benchmark of the memory stream and the sorted string list against the
// standard containers:
//   - appending 500 MB in 64 KB writes to TMemoryStream and to a
//     std::vector<char>;
//   - 100,000 inserts into a sorted TUnicodeStringList and into a
//     std::map (random and ascending keys), then 100,000 lookups.
// Each figure is the median of several runs. Usage: StreamsBench [runs] [MB]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/Streams.h"
#include "common/StringLists.h"
#include "bench/support/BenchTiming.h"

namespace {

using bench::MedianMs;

void Report(const char* what, double ms, double megabytes = 0) {
  if (megabytes > 0)
    std::printf("%-58s median %9.1f ms  (%7.0f MB/s)\n", what, ms, megabytes / (ms / 1000));
  else
    std::printf("%-58s median %9.1f ms\n", what, ms);
  std::fflush(stdout);
}

void BenchAppend(int runs, int megabytes) {
  const int32_t chunk = 64 * 1024;
  const int64_t total = int64_t{megabytes} * 1024 * 1024;
  std::vector<char> data(chunk, 'x');
  bool failed = false;
  double stream = MedianMs(runs, [&] {
    try {
      TMemoryStream s;
      for (int64_t done = 0; done < total; done += chunk) s.WriteBuffer(data.data(), chunk);
    } catch (const Exception&) {
      failed = true;
    }
  });
  if (failed) std::printf("TMemoryStream: out of memory at %d MB\n", megabytes);
  failed = false;
  double vector = MedianMs(runs, [&] {
    try {
      std::vector<char> v;
      for (int64_t done = 0; done < total; done += chunk)
        v.insert(v.end(), data.begin(), data.end());
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) std::printf("std::vector: out of memory at %d MB\n", megabytes);
  char title[100];
  std::snprintf(title, sizeof(title), "append %d MB in 64 KB writes: TMemoryStream", megabytes);
  Report(title, stream, megabytes);
  std::snprintf(title, sizeof(title), "append %d MB in 64 KB writes: std::vector<char>", megabytes);
  Report(title, vector, megabytes);
}

std::vector<std::wstring> MakeKeys(int count, bool ascending) {
  std::vector<std::wstring> keys;
  std::mt19937 random(1234);
  for (int i = 0; i < count; ++i) {
    wchar_t buffer[32];
    std::swprintf(buffer, 32, L"item/%08d/%05u", ascending ? i : static_cast<int>(random() % 100000000),
                  static_cast<unsigned>(i % 100000));
    keys.emplace_back(buffer);
  }
  return keys;
}

void BenchSortedList(int runs, int count, bool ascending) {
  std::vector<std::wstring> keys = MakeKeys(count, ascending);
  std::vector<std::wstring> probes = keys;
  std::shuffle(probes.begin(), probes.end(), std::mt19937(99));
  const char* order = ascending ? "ascending" : "random";
  char title[100];
  long found = 0;

  double listInsert = MedianMs(runs, [&] {
    TUnicodeStringList list;
    list.SetSorted(true);
    for (int i = 0; i < count; ++i) list.AddObject(keys[i], reinterpret_cast<TObject*>(static_cast<intptr_t>(i) + 1));
  });
  double mapInsert = MedianMs(runs, [&] {
    std::map<std::wstring, TObject*> map;
    for (int i = 0; i < count; ++i) map.emplace(keys[i], reinterpret_cast<TObject*>(static_cast<intptr_t>(i) + 1));
  });

  TUnicodeStringList list;
  list.SetSorted(true);
  std::map<std::wstring, TObject*> map;
  for (int i = 0; i < count; ++i) {
    list.AddObject(keys[i], reinterpret_cast<TObject*>(static_cast<intptr_t>(i) + 1));
    map.emplace(keys[i], reinterpret_cast<TObject*>(static_cast<intptr_t>(i) + 1));
  }
  double listLookup = MedianMs(runs, [&] {
    for (const std::wstring& k : probes) found += list.IndexOf(k) >= 0;
  });
  double mapLookup = MedianMs(runs, [&] {
    for (const std::wstring& k : probes) found += map.find(k) != map.end();
  });
  if (found != static_cast<long>(probes.size()) * runs * 2) std::printf("lookup mismatch\n");

  std::snprintf(title, sizeof(title), "%dk %s inserts: sorted TUnicodeStringList", count / 1000, order);
  Report(title, listInsert);
  std::snprintf(title, sizeof(title), "%dk %s inserts: std::map", count / 1000, order);
  Report(title, mapInsert);
  std::snprintf(title, sizeof(title), "%dk lookups: sorted TUnicodeStringList", count / 1000);
  Report(title, listLookup);
  std::snprintf(title, sizeof(title), "%dk lookups: std::map", count / 1000);
  Report(title, mapLookup);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  int megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;
  std::printf("runs per figure: %d\n", runs);
  BenchAppend(runs, megabytes);
  BenchSortedList(runs, 100000, false);
  BenchSortedList(runs, 100000, true);
  return 0;
}
