// Benchmark of the settings file against the system's profile API:
//   - 10,000 ReadString calls on a 2,000-key file (UTF-16 and ANSI) against
//     10,000 GetPrivateProfileStringW calls on the same file, same keys;
//   - load + save of a 1 MB file (UTF-16 and ANSI) against a plain read and
//     a write-through write of the same bytes (the I/O floor).
// Each figure is the median of several runs. Usage: IniBench [runs]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/IniUtil.h"
#include "bench/support/BenchTiming.h"

namespace {

// The report titles in BenchLookups spell out "2,000 keys" and "10,000" as plain text, so a change
// to any of these three constants needs the same change there. The key count is Sections ×
// KeysPerSection, 20 × 100.
constexpr int Lookups = 10000;
constexpr int Sections = 20;
constexpr int KeysPerSection = 100;  // 2,000 keys

using bench::MedianMs;

void Report(const char* what, double ms) {
  std::printf("%-62s median %9.2f ms\n", what, ms);
  std::fflush(stdout);
}

void ReportRatio(const char* what, double slow, double fast) {
  // A zero divisor prints 0.0 instead of dividing. With 50 ms against 2 ms the line shows 25.0 x;
  // a figure below 1 means the first contender was the quicker one.
  std::printf("%-62s %9.1f x\n", what, fast > 0 ? slow / fast : 0.0);
  std::fflush(stdout);
}

// The process id in the name keeps two benchmarks running at once out of each other's files.
// GetTempPathW ends its result with a backslash, so the name is appended directly.
std::wstring BenchFolder() {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + L"IniBench" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::wstring SectionName(int s) { return L"Section" + std::to_wstring(s); }
std::wstring KeyName(int k) { return L"SettingKey" + std::to_wstring(k); }

// Writes a file of the given sections and keys through the object itself.
void MakeFile(const std::wstring& path, TIniEncoding encoding, int sections, int keys,
              int valueLength) {
  // Starts from no file, so keys left by an earlier one cannot mix into the new content.
  DeleteFileW(path.c_str());
  TUnicodeIniFile ini(path, {.Encoding = encoding});
  std::wstring filler(static_cast<size_t>(valueLength), L'v');
  // Each value is the key's running number followed by the filler, which makes all values in the
  // file distinct: section 3, key 7 with 100 keys a section and a filler of 8 gives "307vvvvvvvv".
  for (int s = 0; s < sections; ++s)
    for (int k = 0; k < keys; ++k)
      ini.WriteString(SectionName(s), KeyName(k), std::to_wstring(s * keys + k) + filler);
  ini.UpdateFile();
}

struct TLookup {
  std::wstring Section, Key;
};

// The fixed seed gives both encodings and all contenders the same sequence. Keys may repeat, but
// the remainders stay within 0-19 and 0-99, so each lookup names a key that MakeFile wrote.
std::vector<TLookup> RandomLookups() {
  std::mt19937 random(1234);
  std::vector<TLookup> lookups;
  for (int i = 0; i < Lookups; ++i)
    lookups.push_back({SectionName(static_cast<int>(random() % Sections)),
                       KeyName(static_cast<int>(random() % KeysPerSection))});
  return lookups;
}

void BenchLookups(const std::wstring& folder, TIniEncoding encoding, const char* label,
                  int runs) {
  std::wstring path = folder + L"\\lookups.ini";
  MakeFile(path, encoding, Sections, KeysPerSection, 8);
  std::vector<TLookup> lookups = RandomLookups();
  // Summing the lengths uses each result, so the compiler cannot drop the lookups as dead code.
  size_t sink = 0;

  // Constructed outside the timed body, so this first figure leaves out the cost of opening the
  // file; the next one builds a new object in each run to include it.
  TUnicodeIniFile ini(path, {.ReadOnly = true});
  double ours = MedianMs(runs, [&] {
    for (const TLookup& l : lookups) sink += ini.ReadString(l.Section, l.Key, L"").size();
  });
  double oursWithLoad = MedianMs(runs, [&] {
    TUnicodeIniFile fresh(path, {.ReadOnly = true});
    for (const TLookup& l : lookups) sink += fresh.ReadString(l.Section, l.Key, L"").size();
  });
  double api = MedianMs(runs, [&] {
    // The longest value has 12 characters, four digits and eight of filler, so nothing is
    // truncated here.
    wchar_t buffer[256];
    for (const TLookup& l : lookups)
      sink += GetPrivateProfileStringW(l.Section.c_str(), l.Key.c_str(), L"", buffer, 256,
                                       path.c_str());
  });
  if (sink == 0) std::printf("no values found\n");

  char title[128];
  std::snprintf(title, sizeof title, "%s, 2,000 keys: 10,000 ReadString", label);
  Report(title, ours);
  std::snprintf(title, sizeof title, "%s, 2,000 keys: load + 10,000 ReadString", label);
  Report(title, oursWithLoad);
  std::snprintf(title, sizeof title, "%s, 2,000 keys: 10,000 GetPrivateProfileStringW", label);
  Report(title, api);
  std::snprintf(title, sizeof title, "%s: GetPrivateProfileStringW / ReadString", label);
  ReportRatio(title, api, ours);
  std::snprintf(title, sizeof title, "%s: GetPrivateProfileStringW / (load + ReadString)", label);
  ReportRatio(title, api, oursWithLoad);
  DeleteFileW(path.c_str());
}

// Returns an empty string when the file cannot be opened. The size is passed to a single ReadFile
// call as a 32-bit count, so this suits files below 4 GB.
std::string ReadAll(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         0, nullptr);
  std::string bytes;
  if (h == INVALID_HANDLE_VALUE) return bytes;
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  bytes.resize(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  if (!bytes.empty()) ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(h);
  // Trims the buffer to what was really read; a failed or short read leaves no padding zeros
  // behind.
  bytes.resize(got);
  return bytes;
}

void WriteThrough(const std::wstring& path, const std::string& bytes) {
  // OPEN_ALWAYS keeps an existing file's content, so SetEndOfFile must follow the write to cut off
  // any longer old tail. Without the write-through flag, mostly the copy into the system cache
  // would be timed.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_ALWAYS, FILE_FLAG_WRITE_THROUGH, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  SetEndOfFile(h);
  CloseHandle(h);
}

void BenchLoadSave(const std::wstring& folder, TIniEncoding encoding, const char* label,
                   int runs) {
  std::wstring path = folder + L"\\large.ini";
  // About 1 MB: 200 sections of 100 keys, values sized for the encoding.
  const int valueLength = encoding == ieUtf16LE ? 5 : 31;
  // The 20,000 lines take about 50 bytes each in both encodings: some 25 characters of two bytes
  // in UTF-16, or about 51 single bytes in ANSI.
  MakeFile(path, encoding, 200, 100, valueLength);
  const std::string bytes = ReadAll(path);

  double ours = MedianMs(runs, [&] {
    TUnicodeIniFile ini(path);
    ini.UpdateFile();
  });
  // ReadAll runs as an argument, so its handle is closed before WriteThrough opens the same file
  // for writing. It puts back the bytes it read, so it cannot hide a change made by the load and
  // save before it.
  double floor = MedianMs(runs, [&] { WriteThrough(path, ReadAll(path)); });
  if (ReadAll(path) != bytes) std::printf("%s: the file changed on load + save\n", label);

  char title[128];
  std::snprintf(title, sizeof title, "%s, %.2f MB: TUnicodeIniFile load + save", label,
                static_cast<double>(bytes.size()) / (1024 * 1024));
  Report(title, ours);
  std::snprintf(title, sizeof title, "%s, %.2f MB: plain read + write-through write", label,
                static_cast<double>(bytes.size()) / (1024 * 1024));
  Report(title, floor);
  std::snprintf(title, sizeof title, "%s: load + save / plain read + write", label);
  ReportRatio(title, ours, floor);
  DeleteFileW(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, and max lifts that and negative counts to one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::wstring folder = BenchFolder();
  BenchLookups(folder, ieUtf16LE, "UTF-16", runs);
  BenchLookups(folder, ieAnsi, "ANSI", runs);
  BenchLoadSave(folder, ieUtf16LE, "UTF-16", runs);
  BenchLoadSave(folder, ieAnsi, "ANSI", runs);
  // Succeeds only on an empty folder, which is why each benchmark deletes its own file first.
  RemoveDirectoryW(folder.c_str());
  return 0;
}
