// DebugSysUtil: small routines shared by the debugging units (stack walks,
// module list, map files, symbol lookups): the current frame and stack
// pointers, the thread's stack top and exception-registration chain, the
// module of an address, guarded memory reads, a read-only memory-mapped file
// stream, a binary search and a quicksort over arrays of records, and
// byte-string comparisons.
//
// Threads: every routine may be called from any thread; a mapped stream
// belongs to one thread at a time.
// Failures give null / false / -1; nothing here raises for a bad address.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/FileUtil.h"
#include "common/HandleUtil.h"
#include "common/Streams.h"

// ---------------------------------------------------------------- the stack

// The frame pointer of the function this is written in (always inlined): on
// i686 its EBP, the head of the frame chain; on x86_64 an address inside its
// frame (the stack walks there unwind by the function tables and use it only
// as a lower bound).
__attribute__((always_inline)) inline void* GetFramePointer() {
  return __builtin_frame_address(0);
}

// The stack pointer of the function this is written in (always inlined).
__attribute__((always_inline)) inline void* GetStackPointer() {
  void* sp;
#if defined(__i386__)
  __asm__ volatile("movl %%esp, %0" : "=r"(sp));
#else
  __asm__ volatile("movq %%rsp, %0" : "=r"(sp));
#endif
  return sp;
}

// The calling thread's stack base (the highest address, exclusive) from its
// thread information block.
void* GetStackTop();
// The head of the thread's chain of exception-registration records (i686;
// the end marker is 0xFFFFFFFF). x86_64 has no such chain (handlers are
// found through the function tables): null there.
void* GetExceptionChainHead();

// ---------------------------------------------------------------- modules

// The module this library is linked into (the program, or a DLL holding it).
HMODULE OwnModule();

// The allocation base of the region holding the address when that region is
// committed (for an address in a loaded image: its module handle); else null.
HMODULE ModuleFromAddress(const void* address);
// A module of the program itself: the executable, or the module holding this
// library (the same module when the library is linked into the program).
bool IsRegisteredModule(HMODULE module);

// ---------------------------------------------------------------- memory

// True when size bytes at address are committed and readable now (checked
// with VirtualQuery; no fault is raised for a bad address).
bool IsReadableMemory(const void* address, size_t size);
// Copies size bytes when IsReadableMemory allows it; false otherwise.
bool ReadMemory(const void* address, void* buffer, size_t size);

// ---------------------------------------------------------------- mapped files

// The whole of a file mapped into memory as the stream's memory block. The
// view never reaches back into the file: read-only, or copy-on-write for the
// read-write access mode. The stream never grows.
class TFileMappingStream : public TCustomMemoryStream {
 public:
  ~TFileMappingStream() override;
  const char* StreamClassName() const override { return "TFileMappingStream"; }

  // Copies into a copy-on-write view at the position only when all of it
  // fits before the end; otherwise (or on a read-only view) writes nothing
  // and returns 0.
  int32_t Write(const void* buffer, int32_t count) override;
  // Unmaps the view, closes the mapping and the file; the size becomes 0.
  void Close();

 private:
  friend std::unique_ptr<TFileMappingStream> OpenFileMappingStream(
      const std::wstring& path, TFileOpenMode mode);
  TFileMappingStream() = default;

  TFileHandleOwner FFile;
  THandleOwner FMapping;
  bool FWritable = false;
};

// Opens the file with the mode (FileUtil.h) and maps all of it: with the
// read-write access mode (low four bits 3) a copy-on-write view, otherwise a
// read-only one. None when anything fails (what was opened is closed again);
// an empty file cannot be mapped and gives none.
std::unique_ptr<TFileMappingStream> OpenFileMappingStream(const std::wstring& path,
                                                          TFileOpenMode mode);

// ---------------------------------------------------------------- arrays

// Bisection over items sorted ascending by compare(item, key) (negative,
// zero, positive). The index of an item equal to the key (the first one the
// bisection meets); when there is none, with nearest the index of the last
// item below the key, else -1 (also -1 for an empty array).
template <class T, class K, class C>
int32_t SearchSortedArray(const std::vector<T>& items, C compare, bool nearest,
                          const K& key) {
  int32_t lo = 0;
  int32_t hi = static_cast<int32_t>(items.size()) - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int64_t c = compare(items[static_cast<size_t>(mid)], key);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nearest ? hi : -1;  // hi: the last item below the key, or -1
}

// In-place quicksort (middle element as pivot; not stable) by
// compare(a, b) (negative, zero, positive).
template <class T, class C>
void SortArray(std::vector<T>& items, C compare) {
  if (items.size() < 2) return;
  std::vector<std::pair<int32_t, int32_t>> ranges{{0, static_cast<int32_t>(items.size()) - 1}};
  while (!ranges.empty()) {
    auto [l, r] = ranges.back();
    ranges.pop_back();
    while (l < r) {
      int32_t i = l, j = r;
      const T pivot = items[static_cast<size_t>(l + (r - l) / 2)];
      do {
        while (compare(items[static_cast<size_t>(i)], pivot) < 0) ++i;
        while (compare(items[static_cast<size_t>(j)], pivot) > 0) --j;
        if (i <= j) {
          if (i != j) std::swap(items[static_cast<size_t>(i)], items[static_cast<size_t>(j)]);
          ++i;
          --j;
        }
      } while (i <= j);
      // The smaller part next, the larger one later: the range list stays short.
      if (j - l < r - i) {
        if (i < r) ranges.push_back({i, r});
        r = j;
      } else {
        if (l < j) ranges.push_back({l, j});
        l = i;
      }
    }
  }
}

// ---------------------------------------------------------------- byte strings

// count bytes of a and b compared by the user-default locale (CompareStringA),
// ignoring case when asked.
bool SameTextAnsi(const char* a, const char* b, int32_t count, bool ignoreCase);
// Compares byte by byte (unsigned) up to the first difference, a terminating
// 0 or maxCount bytes: negative, zero or positive.
int32_t StrLCompAnsi(const char* a, const char* b, size_t maxCount);
