// Benchmark of the content cache's answer to one resource request from a
// package of 50,000 entries (URL look-up, file check by time and size, the
// header list, reading the whole file and closing it) against reading the
// same file with one CreateFileW / ReadFile / CloseHandle. 1,000 of the
// entries have files (20 KB each); the requests go round them. Each figure
// is the median of the per-request times. Usage: CacheBench [requests]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/services/CacheV2.h"
#include "common/FileUtil.h"
#include "common/HasherUtil.h"

namespace {

// Builds a throwaway package in the temporary folder, registers it with a cache and times two ways
// of reading the same files. The list, the files and the request URLs share one layout, so a
// change to the path scheme must be made in EntryPath, MakePackage and main together. The request
// loop adds one time per pass to each of two lists, whose medians give the ratio. The exit code is
// 0 when the median cache answer takes under 1 ms, 2 when it does not, and 1 when a request is not
// served.
constexpr int Entries = 50000;
constexpr int Files = 1000;
constexpr int FileSize = 20 * 1024;
constexpr int64_t ListTime = 1600000000;

using Clock = std::chrono::steady_clock;

// Sorts its own copy, so the caller's list keeps its order. An even count takes the upper middle
// value: 5000 times give index 2500. The list must not be empty, which main's minimum of 10
// requests ensures.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::wstring BenchFolder() {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH, temp);
  // The process id keeps the folders of runs going on at the same time apart.
  std::wstring folder = std::wstring(temp) + L"CacheBench" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::string EntryPath(int i) {
  return "img/set" + std::to_string(i % 100) + "/pic" + std::to_string(i) + ".gif";
}

// The list of 50,000 entries and the files of the first 1,000.
void MakePackage(const std::wstring& folder) {
  // The list holds Unix seconds and the files take a TDateTime in days, so both forms come from
  // ListTime and denote the same moment.
  const TDateTime time = UnixEpochDateTime + static_cast<double>(ListTime) / 86400.0;
  std::string list = std::to_string(Entries) + "\r\n";
  std::string content(FileSize, 'c');
  for (int i = 0; i < Entries; ++i) {
    // The eight digits, 10000000 to 10049999, overwrite the start in place: the size stays 20480
    // bytes while each entry gets its own MD5.
    content.replace(0, 8, std::to_string(10000000 + i));
    const std::wstring md5 = MD5DigestToHex(ThreadMD5Hasher().HashRawString(content));
    list += EntryPath(i) + "\t" + std::to_string(ListTime) + "\t" + std::to_string(FileSize) +
            "\t" + std::string(md5.begin(), md5.end()) + "\r\n";
    // Entries from 1000 on stay in the list, to give the look-up its full size, but have no file
    // and are never requested.
    if (i >= Files) continue;
    std::wstring file = folder + L"\\Pub\\img\\set" + std::to_wstring(i % 100);
    ForceFolder(file);
    file += L"\\pic" + std::to_wstring(i) + L".gif";
    auto stream = OpenFileStream(file, fomCreate);
    stream->WriteBuffer(content.data(), FileSize);
    // The stream is closed before the time is set, because closing a written file can still update
    // its last write time.
    stream.reset();
    SetFileDateTime(file, time);
  }
  auto stream = OpenFileStream(folder + L"\\Build.lst", fomCreate);
  stream->WriteBuffer(list.data(), static_cast<int32_t>(list.size()));
  stream = OpenFileStream(folder + L"\\Build.ver", fomCreate);
  stream->WriteBuffer("1\r\n1\r\n", 6);
}

// Headers as a page's image request brings them.
TCacheHeaders RequestHeaders() {
  return {{L"Accept", L"image/avif,image/webp,image/apng,image/*,*/*;q=0.8"},
          {L"Referer", L"http://pub.test/main.php"},
          {L"User-Agent", L"Mozilla/5.0 (Windows NT 10.0) Chrome/87.0.4280.141"},
          {L"Accept-Language", L"ru-RU,ru;q=0.9"},
          {L"Cookie", L"session=0123456789abcdef; lang=ru"}};
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(10, std::atoi(argv[1])) : 5000;
  const std::wstring folder = BenchFolder();
  MakePackage(folder);

  TCacheSettings settings;
  TCache cache(nullptr, settings);
  const Clock::time_point loadStart = Clock::now();
  cache.AddPackage(std::make_unique<TFileSystemCachePackage>(
      L"Pub", std::vector<std::string>{"pub.test"}, folder + L"\\Build", L"", L"", "/",
      folder + L"\\Pub", 0, ""));
  const double loadMs = std::chrono::duration<double, std::milli>(Clock::now() - loadStart).count();

  const TCacheHeaders headers = RequestHeaders();
  std::vector<char> buffer(64 * 1024);
  std::vector<double> served, read;
  int64_t bytes = 0;
  for (int r = 0; r < requests; ++r) {
    // 7919 has no common factor with 1000, so 1000 requests in a row touch each file once, in a
    // scattered order: 0, 919, 838, 757 and so on.
    const int i = (r * 7919) % Files;
    const std::string path = EntryPath(i);
    const std::wstring url = L"http://pub.test/" + std::wstring(path.begin(), path.end());
    Clock::time_point start = Clock::now();
    {
      // The answer lives in this inner block so that its destruction falls within the measured
      // time.
      TCacheAnswer answer;
      cache.ServeResourceRequest(url, headers, answer);
      if (answer.Kind != TCacheAnswerKind::Stream || answer.StatusCode != 200) {
        std::printf("not served from the cache: %ls\n", url.c_str());
        return 1;
      }
      int32_t got = 0;
      while ((got = answer.Stream->Read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0)
        bytes += got;
    }
    served.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    const std::wstring file = folder + L"\\Pub\\img\\set" + std::to_wstring(i % 100) + L"\\pic" +
                              std::to_wstring(i) + L".gif";
    start = Clock::now();
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD done = 0;
    ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &done, nullptr);
    CloseHandle(h);
    read.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // Both ways of reading count, so a request adds 2 x 20480 bytes and the default 5000 requests
    // give 204800000.
    bytes += done;
  }
  const double servedMs = Median(served), readMs = Median(read);
  std::printf("package of %d entries registered (list read and sorted) in %.1f ms\n", Entries,
              loadMs);
  std::printf("%-58s median %8.4f ms\n", "cache answer per request (look-up, check, read, close)",
              servedMs);
  std::printf("%-58s median %8.4f ms\n", "one CreateFileW + ReadFile + CloseHandle", readMs);
  std::printf("%-58s %8.1f x\n", "ratio", readMs > 0 ? servedMs / readMs : 0.0);
  std::printf("(%d requests, %lld bytes)\n", requests, static_cast<long long>(bytes));
  // The cache lets go of its package before the files under it are deleted.
  cache.Clear();
  TUnicodeStringList entries;
  EnumerateFolder(folder, entries, efoFiles | efoFolders | efoRecursive, L"*");
  for (int32_t i = 0; i < entries.Count(); ++i)
    if (EnumEntryKind(entries.GetObject(i)) == EnumEntryFolder)
      RemoveFolder(entries.Get(i));
    else
      DeleteFileForced(entries.Get(i));
  RemoveFolder(folder);
  return servedMs < 1.0 ? 0 : 2;
}
