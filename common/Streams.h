// Streams: the library's byte streams. TStream (buffered copy, exact-count
// reads and writes), THandleStream over an open file handle,
// TUnicodeFileStream (the stream every file open of the library returns),
// TCustomMemoryStream over a memory block, the growable TMemoryStream whose
// blocks come from private heap 0, and the read-only TResourceStream.
//
// Ownership: THandleStream does not close its handle; TUnicodeFileStream
// owns and closes it. TMemoryStream owns its block; a TCustomMemoryStream
// given a block by SetPointer does not. TResourceStream owns the loaded
// resource.
// Threads: no locks; a stream belongs to one thread at a time.
// Errors: exceptions with the fixed texts below; on an exception the stream
// keeps its state from before the failing step.
// Offsets, sizes and positions are signed 64-bit in the interface; memory
// streams keep them as signed 32-bit.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/BaseObject.h"
#include "common/DateTimeConvert.h"
#include "common/Exceptions.h"

enum TSeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// "%s.Seek not implemented", "Out of memory while expanding memory stream",
// "Can't write to a read-only resource stream".
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EFilerError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// "Stream read error"
class EReadError : public EFilerError {
 public:
  using EFilerError::EFilerError;
};
// "Stream write error"
class EWriteError : public EFilerError {
 public:
  using EFilerError::EFilerError;
};
// "Resource %s not found"
class EResNotFound : public Exception {
 public:
  using Exception::Exception;
};
class TStream : public TObject {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  ~TStream() override = default;

  // Class name used in error texts.
  virtual const char* StreamClassName() const { return "TStream"; }

  // Seek(0, soCurrent), Seek(0, soEnd) as the size, then seeks back.
  virtual int64_t GetStreamSize();
  // No effect in TStream.
  virtual void SetSize(int64_t newSize);
  // Asked by CopyFrom on the destination; false stops the copy.
  virtual bool Progress(int64_t remaining);
  // Up to count bytes; the number read (0 at the end).
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Up to count bytes; the number written.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // The new position. TStream raises EStreamError "%s.Seek not implemented".
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin);

  int64_t GetPosition();
  void SetPosition(int64_t position);
  // Exactly count bytes or EReadError / EWriteError.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // Copies count bytes (0 = the whole source from its start) from the
  // source's position into this stream; the number copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

class THandleStream : public TStream {
 public:
  explicit THandleStream(HANDLE handle) : FHandle(handle) {}
  const char* StreamClassName() const override { return "THandleStream"; }

  HANDLE Handle() const { return FHandle; }
  // A failed system call counts as 0 bytes.
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // -1 when the move fails.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // Ends the file at newSize; raises EOSError on failure.
  void SetSize(int64_t newSize) override;

 protected:
  HANDLE FHandle;
};

// Made by OpenFileStream (FileUtil.h); owns and closes its handle.
class TUnicodeFileStream : public THandleStream {
 public:
  explicit TUnicodeFileStream(HANDLE handle) : THandleStream(handle) {}
  ~TUnicodeFileStream() override;
  const char* StreamClassName() const override { return "TUnicodeFileStream"; }

  // Last-write time of the open file as UTC; 0 when it cannot be read.
  TDateTime GetFileDate() const;
};

class TCustomMemoryStream : public TStream {
 public:
  TCustomMemoryStream() = default;
  const char* StreamClassName() const override { return "TCustomMemoryStream"; }

  // Sets block and size (not owned here); the position is unchanged.
  void SetPointer(void* memory, int32_t size);
  void* Memory() const { return FMemory; }
  int32_t Size() const { return FSize; }
  int32_t Position() const { return FPosition; }

  int32_t Read(void* buffer, int32_t count) override;
  // A view over a block writes nothing.
  int32_t Write(const void* buffer, int32_t count) override;
  // No clamping: a position past the end is allowed (Read then gives 0).
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // WriteBuffer of the whole block.
  virtual void SaveToStream(TStream& dest);
  // Mode 0 (create or overwrite); Exception "Unable to create file " + path.
  void SaveToFile(const std::wstring& path);

 protected:
  void* FMemory = nullptr;
  int32_t FSize = 0;
  int32_t FPosition = 0;
};

class TMemoryStream : public TCustomMemoryStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  const char* StreamClassName() const override { return "TMemoryStream"; }

  int32_t Capacity() const { return FCapacity; }
  // Grows by CalcCapacity; a gap left by a seek past the end reads as zeros.
  int32_t Write(const void* buffer, int32_t count) override;
  // The capacity becomes exactly newSize; new bytes read as zeros.
  void SetSize(int64_t newSize) override;
  // Frees the block; size and position 0.
  void Clear();
  // Makes the capacity at least capacity bytes (nothing when it already is)
  // without changing size, position or contents, so that writes up to there
  // do not reallocate. Raises as Write does when no block can be had.
  void Reserve(int64_t capacity);

 protected:
  // The block for the new capacity (private heap 0): the same block when it
  // is large enough and not more than twice the capacity, none for 0. A
  // growing block at least doubles. Raises when no block can
  // be had.
  virtual void* Realloc(int32_t newCapacity);
  // capacity + max(128, min(capacity div 8, 10,000,000)), at least needed.
  virtual int32_t CalcCapacity(int32_t needed);
  void ChangeCapacity(int32_t newCapacity);

  int32_t FCapacity = 0;
  // The size of the block under FMemory (Realloc), at least FCapacity.
  int32_t FBlockSize = 0;
};

// A resource of a loaded module, read-only.
class TResourceStream : public TCustomMemoryStream {
 public:
  // name and type may be integer ids (MAKEINTRESOURCEW). Raises EResNotFound
  // "Resource %s not found".
  TResourceStream(HMODULE module, const wchar_t* name, const wchar_t* type);
  ~TResourceStream() override;
  const char* StreamClassName() const override { return "TResourceStream"; }

  // Raises EStreamError "Can't write to a read-only resource stream".
  int32_t Write(const void* buffer, int32_t count) override;

 private:
  HRSRC FResInfo = nullptr;
  HGLOBAL FHandle = nullptr;
};

// The whole stream from its start as bytes; empty for no stream.
std::string StreamToRawByteString(TStream* stream);
