// HandleUtil: one owner for an operating-system handle, closed when the
// owner goes out of scope or is given another handle.
//
// TUniqueHandle<Traits> is movable, never copyable. Traits name the handle
// type, its empty value and the routine that closes it; the kinds below cover
// the program's handles. A kernel handle's "no handle" is null for most
// creators (events, mutexes, processes, threads, mappings, tokens) and
// INVALID_HANDLE_VALUE for files and snapshots: each kind starts empty with
// its own value, and neither value is ever passed to the closing routine (so
// the current process's pseudo-handle is not closed either).
//
// Threads: an owner is used by one thread at a time, like the handle itself.
#pragma once

#include <windows.h>

#include <utility>

template <typename Traits>
class TUniqueHandle {
 public:
  using THandleType = typename Traits::THandleType;

  TUniqueHandle() = default;
  explicit TUniqueHandle(THandleType handle) : FHandle(handle) {}
  ~TUniqueHandle() { Close(); }

  TUniqueHandle(const TUniqueHandle&) = delete;
  TUniqueHandle& operator=(const TUniqueHandle&) = delete;
  TUniqueHandle(TUniqueHandle&& other) noexcept : FHandle(other.release()) {}
  TUniqueHandle& operator=(TUniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  THandleType get() const { return FHandle; }
  bool Valid() const { return Traits::IsValid(FHandle); }
  explicit operator bool() const { return Valid(); }

  // Gives the handle up without closing it; the owner is empty afterwards.
  THandleType release() {
    return std::exchange(FHandle, Traits::Empty());
  }
  // Closes the handle held (if any) and takes `handle`.
  void reset(THandleType handle = Traits::Empty()) {
    THandleType old = std::exchange(FHandle, handle);
    if (Traits::IsValid(old) && old != handle) Traits::Close(old);
  }

 private:
  void Close() {
    if (Traits::IsValid(FHandle)) Traits::Close(FHandle);
  }

  THandleType FHandle = Traits::Empty();
};

// Kernel handles closed by CloseHandle. Empty is the kind's "no handle".
template <HANDLE (*EmptyValue)()>
struct TKernelHandleTraits {
  using THandleType = HANDLE;
  static HANDLE Empty() { return EmptyValue(); }
  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { ::CloseHandle(h); }
};
inline HANDLE NullHandleValue() { return nullptr; }
inline HANDLE InvalidHandleValue() { return INVALID_HANDLE_VALUE; }

// Events, mutexes, processes, threads, mappings, tokens: empty is null.
using THandleOwner = TUniqueHandle<TKernelHandleTraits<NullHandleValue>>;
// CreateFile and CreateToolhelp32Snapshot: empty is INVALID_HANDLE_VALUE.
using TFileHandleOwner = TUniqueHandle<TKernelHandleTraits<InvalidHandleValue>>;

// FindFirstFile handles, closed by FindClose.
struct TFindHandleTraits {
  using THandleType = HANDLE;
  static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { ::FindClose(h); }
};
using TFindHandleOwner = TUniqueHandle<TFindHandleTraits>;

// Registry keys opened or created by the program, closed by RegCloseKey.
struct TRegKeyTraits {
  using THandleType = HKEY;
  static HKEY Empty() { return nullptr; }
  static bool IsValid(HKEY h) { return h != nullptr; }
  static void Close(HKEY h) { ::RegCloseKey(h); }
};
using TRegKeyOwner = TUniqueHandle<TRegKeyTraits>;
