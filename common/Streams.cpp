/*
 * Streams over file handles, memory blocks and module resources share a base class that builds
 * exact transfers, size queries and copying from the virtual Read, Write and Seek. Read and Write
 * may handle fewer bytes than asked and answer 0 at the end or on failure; ReadBuffer and
 * WriteBuffer loop over them and turn a lack of progress into an exception. Memory streams keep
 * size and position as 32-bit values and allow a position outside the data, which is checked on
 * access and not in Seek. The growing memory stream changes its block through ChangeCapacity,
 * which keeps pointer, capacity, size and position consistent.
 */
#include "common/Streams.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/PrivateHeap.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"

namespace {

constexpr int32_t CopyBufferSize = 61440;
const wchar_t* const OutOfMemoryText =
    L"Out of memory while expanding memory stream";

// Clamps instead of wrapping, so that a huge seek offset can't turn into a small or opposite
// position.
int32_t SaturateToInt32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// A copy buffer from private heap 0, freed on every way out.
class TCopyBuffer {
 public:
  explicit TCopyBuffer(int32_t size)
      : FData(static_cast<char*>(PrivateHeapAlloc(PrivateHeapStreams, size))) {}
  // An exception leaving a destructor would end the program, so a failure to free is swallowed.
  ~TCopyBuffer() {
    try {
      PrivateHeapFree(PrivateHeapStreams, FData);
    } catch (...) {
    }
  }
  // A copy would free the same block twice.
  TCopyBuffer(const TCopyBuffer&) = delete;
  TCopyBuffer& operator=(const TCopyBuffer&) = delete;
  char* Data() const { return FData; }

 private:
  char* FData;
};

}  // namespace

// ------------------------------------------------------------------ TStream

int64_t TStream::GetStreamSize() {
  // Measures by seeking to the end and back, so it needs a seekable stream and leaves the position
  // where it was.
  int64_t position = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) {}

// CopyFrom asks this before each chunk; an override that answers false stops the copy.
bool TStream::Progress(int64_t) { return true; }

int64_t TStream::Seek(int64_t, TSeekOrigin) {
  throw EStreamError(Utf8ToText(StreamClassName()) + L".Seek not implemented");
}

int64_t TStream::GetPosition() { return Seek(0, soCurrent); }

void TStream::SetPosition(int64_t position) { Seek(position, soBeginning); }

// A short read is continued. On an exception the bytes already read stay consumed.
void TStream::ReadBuffer(void* buffer, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    int32_t n = Read(static_cast<char*>(buffer) + done, count - done);
    if (n <= 0) throw EReadError(L"Stream read error");
    done += n;
  }
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    int32_t n = Write(static_cast<const char*>(buffer) + done, count - done);
    if (n <= 0) throw EWriteError(L"Stream write error");
    done += n;
  }
}

// A count of 0 means the whole source from its start, a positive count starts at the current
// position, and a negative one copies nothing. The answer is the number of bytes copied. A memory
// source that ends early gives a smaller number, while other sources raise EReadError from
// ReadBuffer.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count < 0) return 0;
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetStreamSize();
    if (count <= 0) return 0;
  }
  // A memory source is written straight from its block without a copy buffer, in one piece and
  // with a single Progress call whose answer is ignored.
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&source)) {
    int64_t n = 0;
    int32_t position = memory->Position();
    if (position >= 0) {
      n = std::min<int64_t>(count, int64_t{memory->Size()} - position);
      if (n > 0) {
        WriteBuffer(static_cast<const char*>(memory->Memory()) + position,
                    static_cast<int32_t>(n));
        // The source moves on only after the write succeeded, as nothing has read from it.
        memory->Seek(n, soCurrent);
      }
    }
    Progress(0);
    return n > 0 ? n : 0;
  }
  // 100000 bytes go as chunks of 61440 and 38560; a smaller count gets a buffer of just its own
  // size.
  const int64_t bufferSize = std::min<int64_t>(count, CopyBufferSize);
  TCopyBuffer buffer(static_cast<int32_t>(bufferSize));
  int64_t remaining = count;
  while (remaining > 0) {
    if (!Progress(remaining)) return count - remaining;
    int32_t chunk = static_cast<int32_t>(std::min(bufferSize, remaining));
    source.ReadBuffer(buffer.Data(), chunk);
    WriteBuffer(buffer.Data(), chunk);
    remaining -= chunk;
  }
  Progress(0);
  return count;
}

// ------------------------------------------------------------ THandleStream

int32_t THandleStream::Read(void* buffer, int32_t count) {
  DWORD done = 0;
  // A failure answers 0 just like the end of the file; callers of Read can't tell them apart.
  if (count <= 0 || !ReadFile(FHandle, buffer, static_cast<DWORD>(count), &done, nullptr))
    return 0;
  return static_cast<int32_t>(done);
}

int32_t THandleStream::Write(const void* buffer, int32_t count) {
  DWORD done = 0;
  // The file layer's test mode may shorten the write (a full disk).
  count = TakeFileWriteBudget(count);
  if (count <= 0 || !WriteFile(FHandle, buffer, static_cast<DWORD>(count), &done, nullptr))
    return 0;
  return static_cast<int32_t>(done);
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  // The origin is handed to SetFilePointerEx unchanged, so the enum has to keep the values of
  // FILE_BEGIN, FILE_CURRENT and FILE_END.
  if (origin > soEnd) return -1;
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(FHandle, distance, &result, origin)) return -1;
  return result.QuadPart;
}

void THandleStream::SetSize(int64_t newSize) {
  // SetEndOfFile cuts or extends at the current file pointer, so the seek must come first. The
  // position is left at the new end.
  if (Seek(newSize, soBeginning) < 0 || !SetEndOfFile(FHandle))
    RaiseLastOSError();
}

// ------------------------------------------------------- TUnicodeFileStream

TUnicodeFileStream::~TUnicodeFileStream() {
  if (FHandle == INVALID_HANDLE_VALUE || FHandle == nullptr) return;
  TTickCount started;
  started.Start();
  // THandleStream's handle is borrowed by its other users; this stream owns it.
  CloseHandle(FHandle);
  RecordFileTiming(TFileTimingKind::FileStreamDestroy, started.Elapsed());
}

TDateTime TUnicodeFileStream::GetFileDate() const {
  FILETIME lastWrite;
  TDateTime result = 0;
  if (FHandle == INVALID_HANDLE_VALUE || FHandle == nullptr ||
      !GetFileTime(FHandle, nullptr, nullptr, &lastWrite) ||
      !FileTimeToDateTime(lastWrite, result))
    return 0;
  return result;
}

// ------------------------------------------------------ TCustomMemoryStream

void TCustomMemoryStream::SetPointer(void* memory, int32_t size) {
  // Neither frees the old block nor moves the position; ownership is the derived class's concern.
  FMemory = memory;
  FSize = size;
}

int32_t TCustomMemoryStream::Read(void* buffer, int32_t count) {
  // Seek may have left the position before the start or past the end; both read nothing. After
  // this test the subtraction below can't overflow.
  if (FPosition < 0 || count < 0 || FPosition >= FSize) return 0;
  int32_t n = std::min(count, FSize - FPosition);
  if (n > 0) std::memcpy(buffer, static_cast<char*>(FMemory) + FPosition, n);
  FPosition += n;
  return n;
}

int32_t TCustomMemoryStream::Write(const void*, int32_t) { return 0; }

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning:
      FPosition = SaturateToInt32(offset);
      break;
    case soCurrent:
      FPosition = SaturateToInt32(int64_t{FPosition} + offset);
      break;
    case soEnd:
      FPosition = SaturateToInt32(int64_t{FSize} + offset);
      break;
  }
  return FPosition;
}

// Writes all the data whatever the position is, and leaves the position alone.
void TCustomMemoryStream::SaveToStream(TStream& dest) {
  if (FSize > 0) dest.WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const std::wstring& path) {
  std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomCreate);
  if (!file) throw Exception(L"Unable to create file " + path);
  SaveToStream(*file);
}

// ------------------------------------------------------------ TMemoryStream

TMemoryStream::~TMemoryStream() {
  try {
    Clear();
  } catch (...) {
  }
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (FPosition < 0 || count < 0) return 0;
  // Added in 64 bits, since position plus count can exceed the 32-bit range.
  int64_t end = int64_t{FPosition} + count;
  if (end <= 0) return 0;
  if (end > INT32_MAX) throw EStreamError(OutOfMemoryText);
  if (end > FSize) {
    if (end > FCapacity) ChangeCapacity(CalcCapacity(static_cast<int32_t>(end)));
    // Bytes between the old end and a position beyond it read as zeros.
    if (FPosition > FSize)
      std::memset(static_cast<char*>(FMemory) + FSize, 0, FPosition - FSize);
    // Set only after the capacity is there, so a failed allocation leaves the old size valid.
    FSize = static_cast<int32_t>(end);
  }
  std::memcpy(static_cast<char*>(FMemory) + FPosition, buffer, count);
  FPosition = static_cast<int32_t>(end);
  return count;
}

// Grows by an eighth, at least 128 bytes and at most 10000000, or straight to the need if that is
// more. From 0 a need of 1 gives 128; from 8000 a need of 8001 gives 9000.
int32_t TMemoryStream::CalcCapacity(int32_t needed) {
  if (FCapacity >= needed) return FCapacity;
  int64_t delta = std::clamp<int64_t>(FCapacity / 8, 128, 10000000);
  int64_t result = std::max<int64_t>(int64_t{FCapacity} + delta, needed);
  return static_cast<int32_t>(std::min<int64_t>(result, INT32_MAX));
}

// Answers the block for the new capacity and updates only FBlockSize; ChangeCapacity stores the
// pointer and the capacity.
void* TMemoryStream::Realloc(int32_t newCapacity) {
  if (newCapacity == FCapacity) return FMemory;
  if (newCapacity <= 0) {
    PrivateHeapFree(PrivateHeapStreams, FMemory);
    FBlockSize = 0;
    return nullptr;
  }
  // The capacity follows CalcCapacity, whose step stops growing at 10 MB;
  // the block under it at least doubles, so that a stream filled by many
  // small writes is copied a bounded number of times, not once every 10 MB.
  // A capacity under half the block gives the rest back.
  if (FMemory && newCapacity <= FBlockSize && newCapacity >= FBlockSize / 2) return FMemory;
  // With a block of 1000, a capacity of 1100 allocates 2000. After that 1500 keeps the block,
  // while 900 is under half and shrinks it to exactly 900.
  int64_t blockSize = newCapacity;
  if (FMemory && newCapacity > FBlockSize)
    blockSize = std::min<int64_t>(std::max<int64_t>(newCapacity, int64_t{FBlockSize} * 2),
                                  INT32_MAX);
  void* block = FMemory;
  if (FCapacity == 0 || !block)
    block = PrivateHeapAlloc(PrivateHeapStreams, blockSize);
  else
    PrivateHeapRealloc(PrivateHeapStreams, block, blockSize);
  if (!block) throw EStreamError(OutOfMemoryText);
  FBlockSize = static_cast<int32_t>(blockSize);
  return block;
}

void TMemoryStream::ChangeCapacity(int32_t newCapacity) {
  // Realloc may throw, so it runs before any of the fields below change.
  FMemory = Realloc(newCapacity);
  FCapacity = newCapacity;
  if (FSize > newCapacity) FSize = newCapacity;
  if (FPosition > newCapacity) FPosition = newCapacity;
}

// Sets the capacity to exactly the new size, without the slack Write adds. Added bytes are zeroed,
// and a position past the new end is pulled back to it.
void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0 || newSize > INT32_MAX) throw EStreamError(OutOfMemoryText);
  int32_t n = static_cast<int32_t>(newSize);
  int32_t oldPosition = FPosition, oldSize = FSize;
  ChangeCapacity(n);
  if (n > oldSize) std::memset(static_cast<char*>(FMemory) + oldSize, 0, n - oldSize);
  FSize = n;
  if (oldPosition > n) FPosition = n;
}

// Only ever raises the capacity; size and position stay as they are.
void TMemoryStream::Reserve(int64_t capacity) {
  if (capacity <= FCapacity) return;
  if (capacity > INT32_MAX) throw EStreamError(OutOfMemoryText);
  ChangeCapacity(static_cast<int32_t>(capacity));
}

void TMemoryStream::Clear() {
  ChangeCapacity(0);
  FSize = 0;
  FPosition = 0;
}

// ---------------------------------------------------------- TResourceStream

TResourceStream::TResourceStream(HMODULE module, const wchar_t* name,
                                 const wchar_t* type) {
  FResInfo = FindResourceW(module, name, type);
  if (FResInfo) FHandle = LoadResource(module, FResInfo);
  void* data = FHandle ? LockResource(FHandle) : nullptr;
  if (!data) {
    // The name may be an integer id packed into the pointer, which must not be read as text; it is
    // then shown as a number.
    std::wstring nameText = IS_INTRESOURCE(name)
        ? std::to_wstring(reinterpret_cast<uintptr_t>(name))
        : std::wstring(name ? name : L"");
    throw EResNotFound(L"Resource " + nameText + L" not found");
  }
  // The stream reads the module's resource data in place, so the module must stay loaded while the
  // stream is used.
  SetPointer(data, static_cast<int32_t>(SizeofResource(module, FResInfo)));
}

TResourceStream::~TResourceStream() {
  if (FHandle) FreeResource(FHandle);
}

int32_t TResourceStream::Write(const void*, int32_t) {
  throw EStreamError(L"Can't write to a read-only resource stream");
}

// ------------------------------------------------------------------ helpers

std::string StreamToRawByteString(TStream* stream) {
  if (!stream) return std::string();
  // Rewinding comes first because GetStreamSize returns to the position it finds, and the read has
  // to start at 0.
  stream->Seek(0, soBeginning);
  int64_t size = stream->GetStreamSize();
  if (size <= 0) return std::string();
  if (size > INT32_MAX) throw EOutOfMemory();
  std::string bytes(static_cast<size_t>(size), '\0');
  // A single Read, not ReadBuffer: a short result trims the string instead of raising an error.
  int32_t got = stream->Read(&bytes[0], static_cast<int32_t>(size));
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}
