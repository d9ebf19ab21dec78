// Benchmark of the memory stream and the sorted string list against the
// standard containers:
//   - appending 500 MB in 64 KB writes to TMemoryStream and to a
//     std::vector<char>, in turn (at least 5 pairs; median and spread of
//     each and of the ratio);
//   - 100,000 inserts into a sorted TUnicodeStringList and into a
//     std::map (random and ascending keys), then 100,000 lookups.
// Each figure is the median of several runs. Usage: StreamsBench [runs] [MB]
#include <windows.h>

#include <algorithm>
#include <chrono>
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

// Leaving megabytes at 0 omits the throughput. Otherwise the milliseconds are turned into seconds
// first: 500 MB in 250 ms prints 2000 MB/s.
void Report(const char* what, double ms, double megabytes = 0) {
  if (megabytes > 0)
    std::printf("%-58s median %9.1f ms  (%7.0f MB/s)\n", what, ms, megabytes / (ms / 1000));
  else
    std::printf("%-58s median %9.1f ms\n", what, ms);
  std::fflush(stdout);
}

// The steady clock is immune to system time changes. Objects local to the body are destroyed
// before the second reading, so freeing their memory is part of the time.
double TimeMs(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// "median [min-max]" of the values.
std::string Spread(std::vector<double> values) {
  // Sorts a copy, so the caller's list keeps its pair order. The list must not be empty, and with
  // an even count the upper middle value is taken: of six values, the fourth.
  std::sort(values.begin(), values.end());
  char text[80];
  std::snprintf(text, sizeof text, "%.2f [%.2f-%.2f]", values[values.size() / 2], values.front(),
                values.back());
  return text;
}

// The stream and the vector in turn, `runs` pairs (at least 5); the ratio
// is taken pair by pair.
void BenchAppend(int runs, int megabytes) {
  const int32_t chunk = 64 * 1024;
  // Widened before multiplying, because 2048 MB would already overflow a 32-bit int. A megabyte is
  // exactly 16 chunks, so the loops below append precisely this total.
  const int64_t total = int64_t{megabytes} * 1024 * 1024;
  std::vector<char> data(chunk, 'x');
  bool streamFailed = false, vectorFailed = false;
  std::vector<double> streamMs, vectorMs, ratios;
  // Alternating the two contenders spreads slow drift in the machine's load over both, where
  // running one after the other would favour one side.
  for (int pair = 0; pair < std::max(runs, 5); ++pair) {
    double stream = TimeMs([&] {
      // Running out of memory ends only this timing. Its shortened time still enters the figures,
      // so the out-of-memory lines printed above them tell how to read the result.
      try {
        TMemoryStream s;
        for (int64_t done = 0; done < total; done += chunk) s.WriteBuffer(data.data(), chunk);
      } catch (const Exception&) {
        streamFailed = true;
      }
    });
    double vector = TimeMs([&] {
      try {
        std::vector<char> v;
        for (int64_t done = 0; done < total; done += chunk)
          v.insert(v.end(), data.begin(), data.end());
      } catch (const std::bad_alloc&) {
        vectorFailed = true;
      }
    });
    streamMs.push_back(stream);
    vectorMs.push_back(vector);
    // Below 1 means the stream was faster. The median of these ratios need not equal the ratio of
    // the two medians.
    ratios.push_back(stream / vector);
  }
  if (streamFailed) std::printf("TMemoryStream: out of memory at %d MB\n", megabytes);
  if (vectorFailed) std::printf("std::vector: out of memory at %d MB\n", megabytes);
  std::printf("append %d MB in 64 KB writes, %d pairs, ms median [min-max]:\n", megabytes,
              static_cast<int>(ratios.size()));
  std::printf("  TMemoryStream      %s\n", Spread(streamMs).c_str());
  std::printf("  std::vector<char>  %s\n", Spread(vectorMs).c_str());
  std::printf("  ratio              %s\n", Spread(ratios).c_str());
  std::fflush(stdout);
}

// Zero padding makes text order match number order, so ascending keys really arrive sorted, as in
// "item/00000042/00042". Random numbers may repeat, but the suffix i % 100000 keeps keys unique
// for counts up to 100,000.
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
  // Shuffled with a fixed seed, so lookups do not follow the insertion order and are the same in
  // each run.
  std::shuffle(probes.begin(), probes.end(), std::mt19937(99));
  const char* order = ascending ? "ascending" : "random";
  char title[100];
  long found = 0;

  double listInsert = MedianMs(runs, [&] {
    TUnicodeStringList list;
    // Switched on before the first add, so the figure covers keeping the order during the inserts
    // and not one sort at the end.
    list.SetSorted(true);
    // The object pointer is only a number in disguise and must never be dereferenced; adding 1
    // keeps the first one from being null.
    for (int i = 0; i < count; ++i) list.AddObject(keys[i], reinterpret_cast<TObject*>(static_cast<intptr_t>(i) + 1));
  });
  double mapInsert = MedianMs(runs, [&] {
    std::map<std::wstring, TObject*> map;
    for (int i = 0; i < count; ++i) map.emplace(keys[i], reinterpret_cast<TObject*>(static_cast<intptr_t>(i) + 1));
  });

  // The containers filled in the timed bodies are gone by now, so the lookups get their own pair,
  // filled outside any timing.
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
  // Each probe is a stored key, so both containers must find all of them in each run: 100,000 × 5
  // × 2 gives 1,000,000. This relies on MedianMs calling its body exactly `runs` times.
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
  // The size is a whole number of megabytes, at least 1, and applies only to the append test; the
  // list tests use a fixed 100,000 keys.
  int megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;
  std::printf("runs per figure: %d\n", runs);
  BenchAppend(runs, megabytes);
  BenchSortedList(runs, 100000, false);
  BenchSortedList(runs, 100000, true);
  return 0;
}
