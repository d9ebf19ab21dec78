/*
 * Fills the Curl pointer table from libcurl.dll and supplies the memory functions that libcurl
 * works with. BindCurlApi has to succeed first, then CurlGlobalInit, before the other entry points
 * are of use; teardown runs the other way round, with global cleanup while the pointers still
 * exist and the DLL freed afterwards. Blocks that libcurl frees pass from CurlFree into a
 * lock-protected spare list, from which CurlMalloc serves later requests of the same size.
 * CurlReleaseSpareBuffers empties that list, also at the end of global cleanup.
 */
#include "net/CurlAPI.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/DebugUtil.h"
#include "common/DynLoadUtil.h"
#include "common/OSUtil.h"
#include "common/ProgramServices.h"

TCurlFunctions Curl{};

namespace {

bool GlobalInitDone = false;

// The binding of libcurl.dll: 22 exports into 27 pointers, in their fixed
// order (the variadic setters once per value type).
class TCurlBinding : public TDllBinding {
 public:
  TCurlBinding() : TDllBinding(L"libcurl.dll") {
    AddExport("curl_global_init", Curl.curl_global_init);
    AddExport("curl_global_cleanup", Curl.curl_global_cleanup);
    AddExport("curl_version", Curl.curl_version);
    AddExport("curl_slist_append", Curl.curl_slist_append);
    AddExport("curl_slist_free_all", Curl.curl_slist_free_all);
    AddExport("curl_easy_init", Curl.curl_easy_init);
    AddExport("curl_easy_cleanup", Curl.curl_easy_cleanup);
    AddExport("curl_easy_reset", Curl.curl_easy_reset);
    AddExport("curl_easy_setopt", Curl.curl_easy_setopt_int32);
    AddExport("curl_easy_setopt", Curl.curl_easy_setopt_pointer);
    AddExport("curl_easy_setopt", Curl.curl_easy_setopt_int64);
    AddExport("curl_easy_setopt", Curl.curl_easy_setopt_callback);
    AddExport("curl_easy_getinfo", Curl.curl_easy_getinfo);
    AddExport("curl_multi_init", Curl.curl_multi_init);
    AddExport("curl_multi_add_handle", Curl.curl_multi_add_handle);
    AddExport("curl_multi_remove_handle", Curl.curl_multi_remove_handle);
    AddExport("curl_multi_perform", Curl.curl_multi_perform);
    AddExport("curl_multi_cleanup", Curl.curl_multi_cleanup);
    AddExport("curl_multi_info_read", Curl.curl_multi_info_read);
    AddExport("curl_multi_timeout", Curl.curl_multi_timeout);
    AddExport("curl_multi_fdset", Curl.curl_multi_fdset);
    AddExport("curl_multi_setopt", Curl.curl_multi_setopt_int32);
    AddExport("curl_multi_setopt", Curl.curl_multi_setopt_pointer);
    AddExport("curl_share_init", Curl.curl_share_init);
    AddExport("curl_share_setopt", Curl.curl_share_setopt_int32);
    AddExport("curl_share_setopt", Curl.curl_share_setopt_pointer);
    AddExport("curl_share_cleanup", Curl.curl_share_cleanup);
    AddExport("curl_easy_strerror", Curl.curl_easy_strerror);
  }
  ~TCurlBinding() {
    // Has to precede Unbind, because the cleanup calls through a pointer of Curl that Unbind
    // clears.
    CurlGlobalCleanup();
    Unbind();
  }
};

TProgramService<TCurlBinding> GCurlBinding(L"CurlAPI");

// ---- libcurl's memory
// libcurl allocates through these (curl_global_init_mem). A block carries
// its size in a header in front of it. Large blocks (a transfer's receive
// buffer) are not given back when freed but kept as spares for the next
// transfer: a fresh large block costs a new mapping whose every page faults
// in on first use, which under wine's socket layer is paid on every
// transfer. CurlReleaseSpareBuffers gives the spares back.
using TCurlMallocCallback = void*(__cdecl*)(size_t size);
using TCurlFreeCallback = void(__cdecl*)(void* block);
using TCurlReallocCallback = void*(__cdecl*)(void* block, size_t size);
using TCurlStrdupCallback = char*(__cdecl*)(const char* text);
using TCurlCallocCallback = void*(__cdecl*)(size_t count, size_t size);
using TCurlGlobalInitMem = TCurlCode(__cdecl*)(int32_t flags, TCurlMallocCallback,
                                               TCurlFreeCallback, TCurlReallocCallback,
                                               TCurlStrdupCallback, TCurlCallocCallback);

// 8 bytes on 32-bit and 16 on 64-bit; the size itself takes up just the first size_t of it.
constexpr size_t CurlBlockHeader = 2 * sizeof(void*);  // keeps malloc's alignment
// 256 KiB, compared with the size libcurl asked for, without the header.
constexpr size_t CurlLargeBlock = 0x40000;             // kept as a spare from here on
constexpr size_t CurlMaxSpares = 64;

std::mutex SpareLock;
std::vector<void*> Spares;  // headers of free large blocks
// Copy of Spares.size(), written under SpareLock but read without it, so that the common empty
// case takes no lock. A stale value costs at most a missed reuse or a needless lock, since the
// vector itself is touched only under the lock.
std::atomic<size_t> SpareCount{0};

size_t& BlockSize(void* header) { return *static_cast<size_t*>(header); }

void* __cdecl CurlMalloc(size_t size) {
  // Without this check the sum below could wrap: on 32-bit, 0xFFFFFFFC + 8 gives 4, a tiny block
  // for a huge request.
  if (size > SIZE_MAX - CurlBlockHeader) return nullptr;
  void* header = nullptr;
  if (size >= CurlLargeBlock && SpareCount.load(std::memory_order_relaxed) > 0) {
    std::lock_guard<std::mutex> lock(SpareLock);
    // Searches from the most recently freed block backwards. The size must match exactly: a spare
    // of 300000 bytes does not serve a request for 262144.
    for (size_t i = Spares.size(); i-- > 0;) {
      if (BlockSize(Spares[i]) != size) continue;
      header = Spares[i];
      Spares.erase(Spares.begin() + static_cast<ptrdiff_t>(i));
      SpareCount.store(Spares.size(), std::memory_order_relaxed);
      break;
    }
  }
  if (!header) header = std::malloc(size + CurlBlockHeader);
  if (!header) return nullptr;
  BlockSize(header) = size;
  return static_cast<char*>(header) + CurlBlockHeader;
}

void __cdecl CurlFree(void* block) {
  if (!block) return;
  void* header = static_cast<char*>(block) - CurlBlockHeader;
  if (BlockSize(header) >= CurlLargeBlock) {
    std::lock_guard<std::mutex> lock(SpareLock);
    // With the list full, the block falls through to std::free, so at most CurlMaxSpares blocks
    // are held back.
    if (Spares.size() < CurlMaxSpares) {
      Spares.push_back(header);
      SpareCount.store(Spares.size(), std::memory_order_relaxed);
      return;
    }
  }
  std::free(header);
}

void* __cdecl CurlRealloc(void* block, size_t size) {
  if (!block) return CurlMalloc(size);
  void* header = static_cast<char*>(block) - CurlBlockHeader;
  size_t old = BlockSize(header);
  // As soon as the old or the new size is large, the block moves through CurlMalloc and CurlFree
  // so that the spares take part. Growing from 200000 to 300000 bytes copies 200000 bytes;
  // shrinking copies just the new size. If no memory is left, the old block stays valid, as
  // callers of realloc expect.
  if (old >= CurlLargeBlock || size >= CurlLargeBlock) {
    void* moved = CurlMalloc(size);
    if (!moved) return nullptr;
    std::memcpy(moved, block, old < size ? old : size);
    CurlFree(block);
    return moved;
  }
  void* grown = std::realloc(header, size + CurlBlockHeader);
  if (!grown) return nullptr;
  BlockSize(grown) = size;
  return static_cast<char*>(grown) + CurlBlockHeader;
}

char* __cdecl CurlStrdup(const char* text) {
  size_t length = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(CurlMalloc(length));
  if (copy) std::memcpy(copy, text, length);
  return copy;
}

void* __cdecl CurlCalloc(size_t count, size_t size) {
  // Rejects a product that would wrap: on 32-bit, 0x10000 * 0x10000 gives 0. The test for zero
  // also keeps the division defined.
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* block = CurlMalloc(count * size);
  // The clearing cannot be left out, because a reused spare still holds the bytes of an earlier
  // transfer.
  if (block) std::memset(block, 0, count * size);
  return block;
}

TCurlBinding& CurlBinding() { return GCurlBinding.Get(); }

}  // namespace

bool BindCurlApi(const std::wstring& folder, bool folderIsFolder) {
  return CurlBinding().Bind(folder, folderIsFolder);
}

void UnbindCurlApi() {
  CurlGlobalCleanup();
  CurlBinding().Unbind();
}

HMODULE CurlModule() { return CurlBinding().Module(); }

bool CurlApiBound() { return CurlBinding().IsBound(); }

bool CurlGlobalInit() {
  if (GlobalInitDone) return true;
  if (!Curl.curl_global_init) {
    GlobalDebug().Error(L"curl_global_init is nil");
    return false;
  }
  // The same initialisation, with libcurl's memory going through the
  // functions above when the library offers it.
  auto initMem = GetProcAs<TCurlGlobalInitMem>(CurlModule(), "curl_global_init_mem");
  // The five functions go in as one set: CurlFree and CurlRealloc step back over the header that
  // CurlMalloc put in front, so they must not receive blocks of another allocator.
  TCurlCode code = initMem ? initMem(CURL_GLOBAL_ALL, &CurlMalloc, &CurlFree, &CurlRealloc,
                                     &CurlStrdup, &CurlCalloc)
                           : Curl.curl_global_init(CURL_GLOBAL_ALL);
  if (code == CURLE_OK) {
    GlobalInitDone = true;
  } else {
    GlobalDebug().Error(L"curl_global_init " + std::to_wstring(code));
  }
  return GlobalInitDone;
}

void CurlGlobalCleanup() {
  if (!GlobalInitDone) return;
  GlobalInitDone = false;
  if (Curl.curl_global_cleanup) Curl.curl_global_cleanup();
  // Comes last, because blocks that libcurl frees during its cleanup can still land in the spare
  // list.
  CurlReleaseSpareBuffers();
}

bool CurlGlobalInitDone() { return GlobalInitDone; }

void CurlReleaseSpareBuffers() {
  if (SpareCount.load(std::memory_order_relaxed) == 0) return;
  std::vector<void*> spares;
  {
    std::lock_guard<std::mutex> lock(SpareLock);
    // Takes the whole list over under the lock and frees it outside, so other threads' allocations
    // do not wait for the heap.
    spares.swap(Spares);
    SpareCount.store(0, std::memory_order_relaxed);
  }
  for (void* header : spares) std::free(header);
}
