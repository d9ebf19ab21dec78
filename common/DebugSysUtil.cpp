/*
 * Reads the process's own memory layout through the thread information block and VirtualQuery, and
 * maps whole files as memory streams. ReadMemory copies only after IsReadableMemory has checked
 * the whole range region by region. OpenFileMappingStream opens, measures and maps in that order,
 * storing each handle in the stream at once, so that an early return releases it through the
 * destructor and Close.
 */
#include "common/DebugSysUtil.h"

#include <winternl.h>

#include <cstring>

namespace {

// Used as a mask because Protect can carry modifier bits beside the base value. Plain PAGE_EXECUTE
// is left out, as it does not grant reading.
constexpr DWORD ReadableProtections = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                                      PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                                      PAGE_EXECUTE_WRITECOPY;

}  // namespace

HMODULE OwnModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&OwnModule), &module);
  return module;
}

void* GetStackTop() {
  return reinterpret_cast<NT_TIB*>(NtCurrentTeb())->StackBase;
}

void* GetExceptionChainHead() {
#if defined(__i386__)
  return reinterpret_cast<NT_TIB*>(NtCurrentTeb())->ExceptionList;
#else
  return nullptr;
#endif
}

HMODULE ModuleFromAddress(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(address, &info, sizeof(info)) != sizeof(info)) return nullptr;
  if (info.State != MEM_COMMIT) return nullptr;
  // An image is split into regions of differing protection, which all share one AllocationBase;
  // BaseAddress would give only the section.
  return static_cast<HMODULE>(info.AllocationBase);
}

bool IsRegisteredModule(HMODULE module) {
  if (!module) return false;
  static const HMODULE program = GetModuleHandleW(nullptr);
  static const HMODULE own = OwnModule();
  return module == program || module == own;
}

bool IsReadableMemory(const void* address, size_t size) {
  if (!address || size == 0) return false;
  // Each query covers one region, so a range may need several. For address 0x1FF0 and size 0x20
  // the end is 0x2010; when the first region ends at 0x2000, the second query starts there.
  auto p = reinterpret_cast<uintptr_t>(address);
  const uintptr_t end = p + size;
  // A range that wraps past the top of the address space would otherwise skip the loop and pass as
  // readable.
  if (end < p) return false;
  while (p < end) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<const void*>(p), &info, sizeof(info)) != sizeof(info))
      return false;
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) ||
        !(info.Protect & ReadableProtections))
      return false;
    const uintptr_t regionEnd = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (regionEnd <= p) return false;
    p = regionEnd;
  }
  return true;
}

bool ReadMemory(const void* address, void* buffer, size_t size) {
  if (!IsReadableMemory(address, size)) return false;
  std::memcpy(buffer, address, size);
  return true;
}

// ================================================================ TFileMappingStream

TFileMappingStream::~TFileMappingStream() { Close(); }

int32_t TFileMappingStream::Write(const void* buffer, int32_t count) {
  // Comparing with the room left avoids overflow in position plus count. With size 100 and
  // position 90, a count of 10 is copied and 11 writes nothing.
  if (!FMemory || !FWritable || count <= 0 || FPosition < 0 || count > FSize - FPosition) return 0;
  std::memcpy(static_cast<char*>(FMemory) + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

// Repeated calls are harmless, since the fields are left empty.
void TFileMappingStream::Close() {
  if (FMemory) UnmapViewOfFile(FMemory);
  FMemory = nullptr;
  FMapping.reset();
  FFile.reset();
  FSize = 0;
  FPosition = 0;
  FWritable = false;
}

std::unique_ptr<TFileMappingStream> OpenFileMappingStream(const std::wstring& path,
                                                          TFileOpenMode mode) {
  std::unique_ptr<TFileMappingStream> stream(new TFileMappingStream());
  stream->FFile.reset(FileOpenByMode(path, mode));
  if (stream->FFile.get() == INVALID_HANDLE_VALUE) return nullptr;
  DWORD high = 0;
  const DWORD low = GetFileSize(stream->FFile.get(), &high);
  // INVALID_FILE_SIZE can also be a real low half, so GetLastError decides. The upper limit keeps
  // the size within the stream's int32_t.
  if ((low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || high != 0 || low == 0 ||
      low > 0x7FFFFFFF)
    return nullptr;  // the destructor closes the file
  const bool copyOnWrite = (mode & 0x0F) == fomReadWrite;
  stream->FMapping.reset(CreateFileMappingW(stream->FFile.get(), nullptr,
                                            copyOnWrite ? PAGE_WRITECOPY : PAGE_READONLY, 0, 0,
                                            nullptr));
  if (!stream->FMapping) return nullptr;
  void* view = MapViewOfFile(stream->FMapping.get(), copyOnWrite ? FILE_MAP_COPY : FILE_MAP_READ,
                             0, 0, 0);
  if (!view) return nullptr;
  stream->SetPointer(view, static_cast<int32_t>(low));
  stream->FWritable = copyOnWrite;
  return stream;
}

// ================================================================ byte strings

bool SameTextAnsi(const char* a, const char* b, int32_t count, bool ignoreCase) {
  // CompareStringA returns 0 on failure, which counts as different here.
  return CompareStringA(LOCALE_USER_DEFAULT, ignoreCase ? NORM_IGNORECASE : 0, a, count, b,
                        count) == CSTR_EQUAL;
}

int32_t StrLCompAnsi(const char* a, const char* b, size_t maxCount) {
  return std::strncmp(a, b, maxCount);  // unsigned bytes, up to a 0
}
