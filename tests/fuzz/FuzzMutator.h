// The mutation runner's input maker: deterministic damaged copies of a small
// corpus of valid inputs. The same seed gives the same inputs in the same
// order, on every machine and in both builds.
//
// Each input is one seed (or a splice of two) with one to four stacked
// changes: bit flips, byte overwrites, inserted and deleted runs, repeated
// blocks, truncation, interesting integers (0, -1, 0x7fffffff, 0x80000000,
// 0xffff...) written at offsets that look like length fields (binary or as
// digits), and tokens of the format.
//
// Threads: one object per thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace fuzz {

class TFuzzMutator {
 public:
  TFuzzMutator(std::vector<std::string> seeds, std::vector<std::string> tokens, uint32_t seed)
      : FSeeds(std::move(seeds)), FTokens(std::move(tokens)), FRandom(seed) {
    if (FSeeds.empty()) FSeeds.emplace_back();
  }

  std::string Next() {
    std::string data = FSeeds[Below(FSeeds.size())];
    if (FSeeds.size() > 1 && Below(8) == 0) data = Splice(data, FSeeds[Below(FSeeds.size())]);
    for (size_t n = 1 + Below(4); n > 0; --n) Mutate(data);
    return data;
  }

 private:
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(FRandom() % n); }
  char RandomByte() { return static_cast<char>(FRandom()); }
  // A run length, mostly short, sometimes a block or two.
  size_t RunLength() { return Below(4) == 0 ? 1 + Below(1024) : 1 + Below(16); }

  static std::string Splice(const std::string& a, const std::string& b) {
    return a.substr(0, a.size() / 2) + b.substr(b.size() / 2);
  }

  void Mutate(std::string& data) {
    const size_t at = Below(data.size() + 1);
    switch (Below(10)) {
      case 0:  // bit flips
        for (size_t n = 1 + Below(4); n > 0 && !data.empty(); --n)
          data[Below(data.size())] ^= static_cast<char>(1 << Below(8));
        break;
      case 1:  // byte overwrites
        for (size_t n = 1 + Below(4); n > 0 && !data.empty(); --n)
          data[Below(data.size())] = RandomByte();
        break;
      case 2:  // an inserted run: random bytes or one byte repeated
        if (Below(2) == 0) {
          std::string run(RunLength(), '\0');
          for (char& c : run) c = RandomByte();
          data.insert(at, run);
        } else {
          data.insert(at, RunLength(), RandomByte());
        }
        break;
      case 3:  // a deleted run
        if (at < data.size()) data.erase(at, RunLength());
        break;
      case 4:  // a repeated block
        if (at < data.size()) {
          const std::string block = data.substr(at, RunLength());
          for (size_t n = 1 + Below(Below(8) == 0 ? 64 : 3); n > 0; --n) data.insert(at, block);
        }
        break;
      case 5:  // truncation
        data.resize(at);
        break;
      case 6:
      case 7:
        WriteInteger(data);
        break;
      default:  // a token of the format
        if (!FTokens.empty()) data.insert(at, FTokens[Below(FTokens.size())]);
        break;
    }
  }

  // Offsets whose bytes could be a length: a little-endian 16- or 32-bit
  // value between 1 and the input's size, or the start of a run of digits.
  std::vector<size_t> LengthLikeOffsets(const std::string& data) const {
    std::vector<size_t> offsets;
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(data[i])); };
    for (size_t i = 0; i + 2 <= data.size(); ++i) {
      const uint32_t v16 = byte(i) | byte(i + 1) << 8;
      uint32_t v32 = v16;
      if (i + 4 <= data.size()) v32 |= byte(i + 2) << 16 | byte(i + 3) << 24;
      const bool digitStart = data[i] >= '0' && data[i] <= '9' &&
                              (i == 0 || data[i - 1] < '0' || data[i - 1] > '9');
      if ((v16 >= 1 && v16 <= data.size()) || (v32 >= 1 && v32 <= data.size()) || digitStart)
        offsets.push_back(i);
    }
    return offsets;
  }

  void WriteInteger(std::string& data) {
    static const uint64_t values[] = {0,          1,          0x7f,       0x80,
                                      0xff,       0x7fff,     0x8000,     0xffff,
                                      0x7fffffff, 0x80000000, 0xffffffff, 0x100000000ull,
                                      0x7fffffffffffffffull,  0xffffffffffffffffull};
    const uint64_t value = values[Below(std::size(values))];
    const std::vector<size_t> offsets = LengthLikeOffsets(data);
    size_t at = offsets.empty() ? Below(data.size() + 1) : offsets[Below(offsets.size())];
    switch (Below(3)) {
      case 0: {  // binary, little- or big-endian, 1/2/4/8 bytes
        static const size_t widths[] = {1, 2, 4, 8};
        const size_t width = widths[Below(4)];
        const bool big = Below(2) == 0;
        if (data.size() < at + width) data.resize(at + width, '\0');
        for (size_t i = 0; i < width; ++i)
          data[at + (big ? width - 1 - i : i)] = static_cast<char>(value >> (8 * i));
        break;
      }
      case 1:  // decimal text, signed 32-bit view, over the digits there
        ReplaceDigits(data, at, std::to_string(static_cast<int32_t>(value)));
        break;
      default: {  // octal text (tar's fields)
        char text[32];
        std::snprintf(text, sizeof text, "%llo", static_cast<unsigned long long>(value));
        ReplaceDigits(data, at, text);
        break;
      }
    }
  }

  static void ReplaceDigits(std::string& data, size_t at, const std::string& text) {
    size_t end = at;
    while (end < data.size() && data[end] >= '0' && data[end] <= '9') ++end;
    if (end == at) end = std::min(data.size(), at + text.size());  // overwrite in place
    data.replace(at, end - at, text);
  }

  std::vector<std::string> FSeeds;
  std::vector<std::string> FTokens;
  std::mt19937 FRandom;
};

}  // namespace fuzz
