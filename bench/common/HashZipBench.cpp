// Benchmark of the hashers and the gzip/tar writers (run by
// run-hash-zip-bench.sh, which times the command-line tools beside it):
//   - MD5 and SHA-256 of a file through HashFile: the software classes and
//     the family's chosen class (the system's CNG hashing where present);
//   - CRC-32 of the same data in memory: the software class against zlib's
//     crc32 (zlib1.dll);
//   - gzip of a file at a given level into a file;
//   - tar + gzip of every file of a folder into a file.
// Each figure is the median of several runs, printed as "<key> <ms>".
// Usage: HashZipBench runs hashFile gzipFile tarFolder outFolder zlibFolder
//        [level...]   (no level: the hashes only)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/CompressUtil.h"
#include "common/FileUtil.h"
#include "common/HasherUtil.h"
#include "common/OSUtil.h"
#include "common/SoftHasherUtil.h"
#include "common/TarUtil.h"
#include "common/ZLibWinUtil.h"
#include "bench/support/BenchTiming.h"

namespace {

using bench::MedianMs;

void Report(const char* key, double ms) {
  std::printf("%s %.1f\n", key, ms);
  std::fflush(stdout);
}

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

void BenchHashes(int runs, const std::wstring& path) {
  const int32_t buffer = 1 << 20;
  TMD5SoftHasher md5;
  TSHA256SoftHasher sha;
  std::unique_ptr<TMD5BaseHasher> md5Chosen = CreateMD5Hasher();
  std::unique_ptr<TSHA256BaseHasher> shaChosen = CreateSHA256Hasher();
  std::printf("# chosen: %s, %s\n", Narrow(CurrentMD5HasherName()).c_str(),
              Narrow(CurrentSHA256HasherName()).c_str());
  std::printf("# md5 %s\n", Narrow(MD5DigestToHex(md5.HashFile(path, false, buffer))).c_str());
  std::printf("# sha256 %s\n",
              Narrow(SHA256DigestToHex(sha.HashFile(path, false, buffer))).c_str());
  Report("md5_soft_file", MedianMs(runs, [&] { md5.HashFile(path, false, buffer); }));
  Report("md5_chosen_file", MedianMs(runs, [&] { md5Chosen->HashFile(path, false, buffer); }));
  Report("sha256_soft_file", MedianMs(runs, [&] { sha.HashFile(path, false, buffer); }));
  Report("sha256_chosen_file",
         MedianMs(runs, [&] { shaChosen->HashFile(path, false, buffer); }));
}

void BenchCrc(int runs, const std::wstring& path) {
  std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomRead);
  if (!file) return;
  std::string data(static_cast<size_t>(file->GetStreamSize()), '\0');
  file->ReadBuffer(data.data(), static_cast<int32_t>(data.size()));
  TCRC32SoftHasher crc;
  uint32_t soft = crc.HashRawString(data), zlib = ZLibCrc32(0, data.data(), data.size());
  std::printf("# crc32 %08X %s\n", soft, soft == zlib ? "(same as zlib)" : "(DIFFERS FROM ZLIB)");
  Report("crc32_soft_memory", MedianMs(runs, [&] { crc.HashRawString(data); }));
  Report("crc32_zlib_memory", MedianMs(runs, [&] { ZLibCrc32(0, data.data(), data.size()); }));
  TMD5SoftHasher md5;
  TSHA256SoftHasher sha;
  Report("md5_soft_memory", MedianMs(runs, [&] { md5.HashRawString(data); }));
  Report("sha256_soft_memory", MedianMs(runs, [&] { sha.HashRawString(data); }));
}

void BenchGzip(int runs, const std::wstring& input, const std::wstring& output, int level) {
  std::string key = "gzip" + std::to_string(level) + "_file";
  Report(key.c_str(), MedianMs(runs, [&] {
           std::unique_ptr<TUnicodeFileStream> in = OpenFileStream(input, fomRead);
           std::unique_ptr<TUnicodeFileStream> out = OpenFileStream(output, fomCreate);
           TGZIPCompressionStream gz(*out, level);
           gz.CopyFrom(*in, 0);
         }));
}

void BenchTarGz(int runs, const std::wstring& folder, const std::wstring& output, int level) {
  TUnicodeStringList files;
  EnumerateFolder(folder, files, efoFiles | efoRecursive, L"*");
  files.Sort();
  std::string key = "targz" + std::to_string(level) + "_folder";
  Report(key.c_str(), MedianMs(runs, [&] {
           std::unique_ptr<TUnicodeFileStream> out = OpenFileStream(output, fomCreate);
           TGZIPCompressionStream gz(*out, level);
           for (int32_t i = 0; i < files.Count(); ++i) {
             std::string name = Narrow(files.Get(i).substr(folder.size() + 1));
             std::replace(name.begin(), name.end(), '\\', '/');
             AddTarFile(gz, files.Get(i), name);
           }
           WriteTarEnd(gz);
         }));
}

}  // namespace

int main() {
  if (CommandLineParamCount() < 6) {
    std::printf("usage: HashZipBench runs hashFile gzipFile tarFolder outFolder zlibFolder "
                "[level...]\n");
    return 2;
  }
  int runs = std::max(1, _wtoi(CommandLineParam(1).c_str()));
  std::wstring hashFile = CommandLineParam(2), gzipFile = CommandLineParam(3);
  std::wstring tarFolder = CommandLineParam(4), outFolder = CommandLineParam(5);
  if (!BindZLib(CommandLineParam(6), true)) {
    std::printf("zlib1.dll not found in %s\n", Narrow(CommandLineParam(6)).c_str());
    return 1;
  }
  BenchHashes(runs, hashFile);
  BenchCrc(runs, hashFile);
  for (int32_t i = 7; i <= CommandLineParamCount(); ++i) {
    int level = _wtoi(CommandLineParam(i).c_str());
    BenchGzip(runs, gzipFile, outFolder + L"\\ours.gz", level);
    BenchTarGz(runs, tarFolder, outFolder + L"\\ours.tar.gz", level);
  }
  return 0;
}
