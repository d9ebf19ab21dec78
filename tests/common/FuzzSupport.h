// Helpers of the parsers' robustness tests: a counter of live heap blocks
// (this header replaces the global operator new and delete, so include it in
// exactly one source of a test program) and a deterministic mutator that
// derives damaged inputs from sample documents.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace fuzzsupport {

inline std::atomic<int64_t> LiveBlocks{0};

inline void* CountedAlloc(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  LiveBlocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}

inline void CountedFree(void* p) {
  if (!p) return;
  LiveBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

// Damaged copies of the seeds: bit flips, truncations, insertions of bytes
// or of the format's tokens, deletions and duplicated slices, one to three
// of them stacked.
class TMutator {
 public:
  TMutator(std::vector<std::string> seeds, std::vector<std::string> tokens, uint32_t seed)
      : FSeeds(std::move(seeds)), FTokens(std::move(tokens)), FRandom(seed) {}

  std::string Next() {
    std::string text = FSeeds[Below(FSeeds.size())];
    size_t steps = 1 + Below(3);
    for (size_t i = 0; i < steps; ++i) Mutate(text);
    return text;
  }

 private:
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(FRandom() % n); }

  void Mutate(std::string& text) {
    size_t at = Below(text.size() + 1);
    switch (Below(6)) {
      case 0:  // bit flips
        for (size_t n = 1 + Below(3); n > 0 && !text.empty(); --n)
          text[Below(text.size())] ^= static_cast<char>(1 << Below(8));
        break;
      case 1:  // truncation
        text.resize(at);
        break;
      case 2:  // a token
        text.insert(at, FTokens[Below(FTokens.size())]);
        break;
      case 3:  // random bytes
        for (size_t n = 1 + Below(4); n > 0; --n)
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(FRandom()));
        break;
      case 4:  // deletion
        text.erase(at, 1 + Below(16));
        break;
      default:  // a duplicated slice
        if (at < text.size()) text.insert(at, text.substr(at, 1 + Below(32)));
        break;
    }
  }

  std::vector<std::string> FSeeds;
  std::vector<std::string> FTokens;
  std::mt19937 FRandom;
};

}  // namespace fuzzsupport

// Replacements of the global allocation functions: every block counted.
void* operator new(std::size_t size) { return fuzzsupport::CountedAlloc(size); }
void* operator new[](std::size_t size) { return fuzzsupport::CountedAlloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return fuzzsupport::CountedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept { fuzzsupport::CountedFree(p); }
void operator delete[](void* p) noexcept { fuzzsupport::CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { fuzzsupport::CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { fuzzsupport::CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { fuzzsupport::CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { fuzzsupport::CountedFree(p); }
