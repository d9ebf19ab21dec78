// Benchmark of bass.dll's decoding step (TFeedDecoder over libmpg123, the
// code the library runs for every stream): an MP3 file fed in 8 KiB pieces,
// as the socket reader does, decoded to 16-bit stereo. Prints the median
// wall time of several runs as "bass-decode <ms> ms <audio seconds> s".
// Usage: DecodeBench <runs> <file.mp3>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/BenchTiming.h"
#include "platform/bass/BassDecoder.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: DecodeBench <runs> <file.mp3>\n");
    return 2;
  }
  const int runs = _wtoi(argv[1]);
  std::ifstream in(argv[2], std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.empty()) {
    std::fprintf(stderr, "DecodeBench: cannot read the file\n");
    return 1;
  }
  double audioSeconds = 0;
  bool failed = false;
  const double ms = bench::MedianMs(runs, [&] {
    bass::TFeedDecoder decoder;
    std::vector<int16_t> pcm;
    size_t samples = 0;
    failed |= !decoder.Open();
    for (size_t at = 0; at < file.size() && !failed; at += 8192) {
      failed |= !decoder.Feed(file.data() + at, std::min<size_t>(8192, file.size() - at), pcm);
      samples += pcm.size();
      pcm.clear();  // the library hands the samples on as it goes
    }
    if (decoder.Rate() > 0) audioSeconds = static_cast<double>(samples) / 2 / decoder.Rate();
  });
  if (failed || audioSeconds == 0) {
    std::fprintf(stderr, "DecodeBench: the file did not decode\n");
    return 1;
  }
  std::printf("bass-decode %.1f ms %.1f s\n", ms, audioSeconds);
  return 0;
}
