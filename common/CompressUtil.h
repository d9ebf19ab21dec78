// CompressUtil: deflate and gzip (RFC 1952) streams over zlib1.dll
// (ZLibWinUtil.h; bind it before creating a stream).
//
//   TZLibCompressStream      deflate writer (zlib or raw data by window bits)
//   TZLibDecompressStream    inflate reader
//   TGZIPCompressionStream   gzip writer: one member; freeing it (or Finish)
//                            completes the data
//   TGZIPDecompressionStream gzip reader of one member; reads the header at
//                            construction, checks the data CRC at the end and
//                            refuses data after the member
//   TGZIPDecompressionStream2 the reader with Size = the trailer's size
//                            field and Position = bytes produced
//   GunzipMemoryStream       one gzip body in memory to memory
//
// Writing:
//   { TGZIPCompressionStream gz(file, 9); gz.WriteBuffer(p, n); }
// Reading:
//   TGZIPDecompressionStream gz(file, true);
//   while ((n = gz.Read(buf, size)) == size) ...
//
// Ownership: writers never own their target; readers own their source when
// constructed with a std::unique_ptr. The wrapped stream must outlive the
// compression stream.
// Threads: a stream belongs to one thread at a time.
// Errors: exceptions (ECompressionError with the texts below, EZLibError for
// zlib codes, EUncompressCrcEror for a data CRC mismatch); GunzipMemoryStream
// answers false instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/Exceptions.h"
#include "common/Streams.h"
#include "common/ZLibWinUtil.h"

// "read is not an supported operation." and the other texts of the streams.
class ECompressionError : public Exception {
 public:
  using Exception::Exception;
};
// "gzip: CRC failed, data are damaged".
class EUncompressCrcEror : public Exception {
 public:
  using Exception::Exception;
};

// Work buffer of every stream (from private heap 0).
constexpr int32_t CompressionBufferSize = 0x20000;

class TCompressionStream : public TStream {
 public:
  using TProgressEvent = std::function<void(TCompressionStream& sender)>;

  // wrapped: the target of a writer, the source of a reader (not owned here).
  explicit TCompressionStream(TStream* wrapped);
  ~TCompressionStream() override;
  const char* StreamClassName() const override { return "TCompressionStream"; }

  // Raise "read is not an supported operation.", "write ...", "seek ...".
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // Replaces the work buffer by one of n bytes (none for 0); returns n.
  virtual int32_t SetBufferSize(int32_t n);
  // Raises "reset is not an supported operation.".
  virtual void Reset();
  // Calls OnProgress when set.
  virtual void DoProgress();

  TProgressEvent OnProgress;

 protected:
  TStream* FStream;
  uint8_t* FBuffer = nullptr;
  int32_t FBufferSize = 0;
};

// The writing side; Finish completes the data and answers the bytes it
// wrote. The subclasses' destructors run it.
class TCompressStream : public TCompressionStream {
 public:
  using TCompressionStream::TCompressionStream;
  virtual int64_t Finish() = 0;
};

// The reading side; owns its source when given one by std::unique_ptr.
class TDecompressStream : public TCompressionStream {
 public:
  explicit TDecompressStream(TStream& source) : TCompressionStream(&source) {}
  explicit TDecompressStream(std::unique_ptr<TStream> source)
      : TCompressionStream(source.get()), FOwnedSource(std::move(source)) {}

 protected:
  std::unique_ptr<TStream> FOwnedSource;
};

class TZLibCompressStream : public TCompressStream {
 public:
  // windowBits 15: zlib data; -15: raw deflate data (gzip's inner stream).
  TZLibCompressStream(TStream& target, int level, int windowBits = 15);
  // Finish (errors logged), then deflateEnd.
  ~TZLibCompressStream() override;
  const char* StreamClassName() const override { return "TZLibCompressStream"; }

  // Compresses count bytes; full work buffers go to the target.
  int32_t Write(const void* buffer, int32_t count) override;
  // Seek(0, soCurrent): the bytes consumed; Seek(0, soBeginning) before the
  // first byte: 0; anything else raises.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // Ends the deflate data once (nothing before the first Write).
  int64_t Finish() override;
  // Finish, then deflateReset: the next Write starts new data on the target.
  void Reset() override;

 private:
  void FlushBuffer(int32_t count, int64_t& written);

  int FLevel;
  int FWindowBits;
  TZStream FZ{};
  bool FInitialized = false;
  bool FFinished = false;
  int64_t FConsumed = 0;
};

class TZLibDecompressStream : public TDecompressStream {
 public:
  TZLibDecompressStream(TStream& source, int windowBits = 15);
  TZLibDecompressStream(std::unique_ptr<TStream> source, int windowBits = 15);
  // Seeks the source back by the input not consumed (so that it stands
  // right after the compressed data), inflateEnd, frees an owned source.
  ~TZLibDecompressStream() override;
  const char* StreamClassName() const override { return "TZLibDecompressStream"; }

  // Up to count bytes; fewer only at the end of the compressed data (0
  // after it). Truncated data raise "zlib returned: buffer error".
  int32_t Read(void* buffer, int32_t count) override;
  // Seek(0, soCurrent): the bytes produced; anything else raises.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  bool StreamEnded() const { return FEnded; }
  // Input read from the source but not consumed by the inflater.
  int32_t PendingInput() const { return static_cast<int32_t>(FZ.avail_in); }

 private:
  int FWindowBits;
  TZStream FZ{};
  bool FInitialized = false;
  bool FEnded = false;
  int64_t FProduced = 0;
};

// A stream whose operations are handed to events. Without a handler Read,
// Write and Seek answer -1 and SetSize does nothing.
class TDelegatedStream : public TStream {
 public:
  std::function<int64_t(TDelegatedStream& sender, int64_t offset, TSeekOrigin origin)> OnSeek;
  std::function<int32_t(TDelegatedStream& sender, void* buffer, int32_t count)> OnRead;
  std::function<int32_t(TDelegatedStream& sender, const void* buffer, int32_t count)> OnWrite;
  std::function<void(TDelegatedStream& sender, int64_t newSize)> OnSetSize;

  const char* StreamClassName() const override { return "TDelegatedStream"; }
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
};

// gzip header flag bits.
constexpr uint8_t gzfText = 0x01;
constexpr uint8_t gzfHeaderCrc = 0x02;
constexpr uint8_t gzfExtra = 0x04;
constexpr uint8_t gzfName = 0x08;
constexpr uint8_t gzfComment = 0x10;

class TGZIPCompressionStream : public TCompressStream {
 public:
  TGZIPCompressionStream(TStream& target, int level);
  // Finish (errors logged); the target is not owned.
  ~TGZIPCompressionStream() override;
  const char* StreamClassName() const override { return "TGZIPCompressionStream"; }

  // Header options; set them before the first Write.
  uint8_t FlagMask = gzfHeaderCrc | gzfExtra | gzfName | gzfComment;  // FLG bits allowed
  bool UseCurrentTime = true;  // MTIME = now (Unix time, UTC), else ModifiedTime
  uint32_t ModifiedTime = 0;
  uint8_t OSCode = 15;  // 0..13 written as is, 14 and 15 as 255 (unknown)
  std::string ExtraField;
  std::string FileName;
  std::string Comment;

  // The header on the first call, then the data through the deflate stream.
  int32_t Write(const void* buffer, int32_t count) override;
  // Ends the member: header and empty deflate data if nothing was written,
  // the end of the deflate data, and once the trailer (CRC-32, size).
  int64_t Finish() override;
  // Ends the inner deflate data and restarts CRC and size.
  void Reset() override;

 private:
  void Start();
  void WriteHeader();

  int FLevel;
  std::unique_ptr<TZLibCompressStream> FInner;
  uint32_t FCrc = 0;
  uint32_t FSize = 0;  // modulo 2^32
  bool FHeaderWritten = false;
  bool FTrailerWritten = false;
};

class TGZIPDecompressionStream : public TDecompressStream {
 public:
  using TSizeProgressEvent = std::function<void(int64_t expected, int64_t produced)>;

  // The source stands at the start of the gzip data and can seek (the size
  // field is read from its end). Reads and checks the header (with its CRC
  // when checkHeaderCrc and the header carries one).
  TGZIPDecompressionStream(TStream& source, bool checkHeaderCrc);
  TGZIPDecompressionStream(std::unique_ptr<TStream> source, bool checkHeaderCrc);
  ~TGZIPDecompressionStream() override;
  const char* StreamClassName() const override { return "TGZIPDecompressionStream"; }

  // Up to count bytes; fewer once the member's data end, when the data CRC
  // is checked and nothing may follow the member ("gzip: internal error").
  int32_t Read(void* buffer, int32_t count) override;

  // The trailer's size field (the data size modulo 2^32).
  int64_t ExpectedSize() const { return FExpectedSize; }
  int64_t Produced() const { return FProduced; }
  const std::string& FileName() const { return FFileName; }
  const std::string& Comment() const { return FComment; }
  const std::string& ExtraField() const { return FExtraField; }
  uint32_t ModifiedTime() const;
  TSizeProgressEvent OnSizeProgress;

 private:
  void ReadExpectedSize();
  void ReadHeader(bool checkHeaderCrc);
  void ReadHeaderBytes(void* buffer, int32_t count, bool feedCrc);
  std::string ReadZeroTerminated(bool feedCrc);
  // The feeder of the inflater: source bytes without the last 8 (trailer).
  int32_t ReadCompressed(uint8_t* buffer, int32_t count);
  int32_t ReadSource(uint8_t* buffer, int32_t count);
  void CheckEnd();

  uint8_t FHeader[10] = {};
  uint8_t FHeld[8] = {};
  std::unique_ptr<TDelegatedStream> FFeeder;
  std::unique_ptr<TZLibDecompressStream> FInner;
  std::string FFileName, FComment, FExtraField;
  uint32_t FHeaderCrc = 0;
  uint32_t FCrc = 0;
  int64_t FExpectedSize = 0;
  int64_t FProduced = 0;
  bool FFeederStarted = false;
  bool FSourceEnded = false;
  bool FEndChecked = false;
  bool FCheckDataCrc = true;
};

class TGZIPDecompressionStream2 : public TGZIPDecompressionStream {
 public:
  using TGZIPDecompressionStream::TGZIPDecompressionStream;
  const char* StreamClassName() const override { return "TGZIPDecompressionStream2"; }
  // ExpectedSize.
  int64_t GetStreamSize() override { return ExpectedSize(); }
  // Seek(0, soCurrent): the bytes produced; anything else raises.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
};

// Largest output GunzipMemoryStream accepts by default.
constexpr int32_t GunzipMemoryLimit = 0x40000000;

// Unpacks the gzip member held in source into target (grown from 1024
// bytes by doubling, then cut to the output). False without raising for a
// bad header (target untouched), for damaged or truncated data, an output
// that does not match the trailer's CRC-32 and size, and for output beyond
// maxSize (target size 0; it is refused before the target grows past it).
bool GunzipMemoryStream(TCustomMemoryStream& source, TMemoryStream& target,
                        int32_t maxSize = GunzipMemoryLimit);
