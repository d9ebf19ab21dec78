/*
 * Compresses and expands deflate and gzip data by pushing or pulling blocks through zlib. The gzip
 * classes handle header, trailer and CRC themselves and leave the raw deflate part to an inner
 * zlib stream, made on first use. When reading, the inner stream pulls from a feeder that keeps
 * back the last 8 source bytes, so the trailer is at hand once the data end. Writers need Finish,
 * directly or from the destructor, before their output is complete. GunzipMemoryStream goes its
 * own way and drives zlib straight over one memory block.
 */
#include "common/CompressUtil.h"

#include <algorithm>
#include <cstring>

#include "common/DateTimeConvert.h"
#include "common/DebugUtil.h"
#include "common/FormatUtil.h"
#include "common/PrivateHeap.h"

namespace {

[[noreturn]] void RaiseUnsupported(const wchar_t* operation) {
  throw ECompressionError(std::wstring(operation) + L" is not an supported operation.");
}

// Low byte first, as gzip stores its numbers: 0x12345678 is appended as 78 56 34 12.
void PutLE32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}

uint32_t GetLE32(const uint8_t* p) {
  // The top byte is widened to unsigned before the shift, because as an int a value of 0x80 or
  // more would run into the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}

// Runs a finishing step from a destructor: errors are logged, not raised.
template <class TFn>
void FinishQuietly(const wchar_t* tag, TFn fn) {
  // Destructors are noexcept by default, so an exception escaping from one would end the process.
  try {
    fn();
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, tag);
  }
}

}  // namespace

// ---------------------------------------------------------------- TCompressionStream

TCompressionStream::TCompressionStream(TStream* wrapped) : FStream(wrapped) {
  SetBufferSize(CompressionBufferSize);
}

// The qualified call names this class's own version; by now the derived parts are gone and an
// override could not run anyway.
TCompressionStream::~TCompressionStream() { TCompressionStream::SetBufferSize(0); }

int32_t TCompressionStream::Read(void*, int32_t) { RaiseUnsupported(L"read"); }
int32_t TCompressionStream::Write(const void*, int32_t) { RaiseUnsupported(L"write"); }
int64_t TCompressionStream::Seek(int64_t, TSeekOrigin) { RaiseUnsupported(L"seek"); }
void TCompressionStream::Reset() { RaiseUnsupported(L"reset"); }

int32_t TCompressionStream::SetBufferSize(int32_t n) {
  // The old contents are dropped, not carried over. Pointer and size are cleared before the new
  // allocation, so if that raises, the destructor does not free the old block a second time.
  PrivateHeapFree(PrivateHeapStreams, FBuffer);
  FBuffer = nullptr;
  FBufferSize = 0;
  if (n > 0) {
    FBuffer = static_cast<uint8_t*>(PrivateHeapAlloc(PrivateHeapStreams, n));
    FBufferSize = n;
  }
  return n;
}

void TCompressionStream::DoProgress() {
  if (OnProgress) OnProgress(*this);
}

// ---------------------------------------------------------------- TZLibCompressStream

TZLibCompressStream::TZLibCompressStream(TStream& target, int level, int windowBits)
    : TCompressStream(&target), FLevel(level), FWindowBits(windowBits) {
  if (!FBuffer) throw ECompressionError(L"Wrong buffer");
  if (FBufferSize == 0) throw ECompressionError(L"Wrong buffer size");
}

TZLibCompressStream::~TZLibCompressStream() {
  // Finish still needs the deflate state, so it has to run before deflateEnd releases it.
  FinishQuietly(L"TZLibCompressStream", [this] { Finish(); });
  if (FInitialized) ZLib.deflateEnd(&FZ);
}

// Sends count bytes to the target, then gives zlib the whole work buffer again. With a count of 0
// nothing is written and no progress is reported, but the output window is still rewound.
void TZLibCompressStream::FlushBuffer(int32_t count, int64_t& written) {
  if (count > 0) {
    FStream->WriteBuffer(FBuffer, count);
    written += count;
    DoProgress();
  }
  FZ.next_out = FBuffer;
  FZ.avail_out = static_cast<unsigned int>(FBufferSize);
}

int32_t TZLibCompressStream::Write(const void* buffer, int32_t count) {
  // The set-up happens before the count is looked at, so a Write of 0 bytes just prepares the
  // stream; TGZIPCompressionStream::Start relies on this. FInitialized is set only after success,
  // so deflateEnd never runs on a state that was not made.
  if (!FInitialized) {
    CheckZLibResult(ZLib.deflateInit2_(&FZ, FLevel, zlibDeflated, FWindowBits, 8,
                                       zlibDefaultStrategy, ZLibHeaderVersion,
                                       static_cast<int>(sizeof(TZStream))));
    FInitialized = true;
    FZ.next_out = FBuffer;
    FZ.avail_out = static_cast<unsigned int>(FBufferSize);
  }
  if (count <= 0) return 0;
  FZ.next_in = static_cast<const uint8_t*>(buffer);
  FZ.avail_in = static_cast<unsigned int>(count);
  int64_t written = 0;
  // Leaves once zlib has taken the input, which does not mean that the output has reached the
  // target: a partly filled work buffer waits for a later Write or for Finish. A full one is
  // flushed at once, so the next deflate call always has room.
  while (FZ.avail_in > 0) {
    CheckZLibResult(ZLib.deflate(&FZ, zlibNoFlush));
    if (FZ.avail_out == 0) FlushBuffer(FBufferSize, written);
  }
  FConsumed += count;
  return count;
}

int64_t TZLibCompressStream::Seek(int64_t offset, TSeekOrigin origin) {
  // FConsumed counts uncompressed input, not bytes written to the target, and Reset does not set
  // it back.
  if (offset == 0 && origin == soCurrent) return FConsumed;
  if (offset == 0 && origin == soBeginning && FConsumed == 0) return 0;
  RaiseUnsupported(L"seek");
}

int64_t TZLibCompressStream::Finish() {
  if (!FInitialized || FFinished) return 0;
  FZ.next_in = nullptr;
  FZ.avail_in = 0;
  int64_t written = 0;
  // A full buffer without the end mark means zlib holds more, so it is flushed and deflate is
  // called again. If the end falls exactly on a full buffer, the loop stops with avail_out 0 and
  // the flush below writes the whole buffer.
  for (;;) {
    int result = CheckZLibResult(ZLib.deflate(&FZ, zlibFinish));
    if (FZ.avail_out > 0 || result == zlibStreamEnd) break;
    FlushBuffer(FBufferSize, written);
  }
  FlushBuffer(FBufferSize - static_cast<int32_t>(FZ.avail_out), written);
  FFinished = true;
  return written;
}

void TZLibCompressStream::Reset() {
  if (!FInitialized) return;
  // Finish does nothing if the data were already ended; either way the work buffer is empty when
  // deflateReset starts the new data.
  Finish();
  CheckZLibResult(ZLib.deflateReset(&FZ));
  FFinished = false;
}

// ---------------------------------------------------------------- TZLibDecompressStream

TZLibDecompressStream::TZLibDecompressStream(TStream& source, int windowBits)
    : TDecompressStream(source), FWindowBits(windowBits) {}

TZLibDecompressStream::TZLibDecompressStream(std::unique_ptr<TStream> source, int windowBits)
    : TDecompressStream(std::move(source)), FWindowBits(windowBits) {}

TZLibDecompressStream::~TZLibDecompressStream() {
  if (!FInitialized) return;
  // The source was read in whole buffers and may stand too far on: with 100 bytes left in avail_in
  // it is moved back by 100. The value is widened before the minus sign, since negating it as
  // unsigned would give a huge positive offset. An owned source is still alive here, because the
  // base class releases it later.
  if (FZ.avail_in > 0)
    FinishQuietly(L"TZLibDecompressStream",
                  [this] { FStream->Seek(-int64_t{FZ.avail_in}, soCurrent); });
  ZLib.inflateEnd(&FZ);
}

int32_t TZLibDecompressStream::Read(void* buffer, int32_t count) {
  if (!FInitialized) {
    CheckZLibResult(ZLib.inflateInit2_(&FZ, FWindowBits, ZLibHeaderVersion,
                                       static_cast<int>(sizeof(TZStream))));
    FInitialized = true;
  }
  if (FEnded || count <= 0) return 0;
  FZ.next_out = static_cast<uint8_t*>(buffer);
  FZ.avail_out = static_cast<unsigned int>(count);
  while (FZ.avail_out > 0) {
    // At the source's end inflate is called once more with no input, as it may still hold output
    // that did not fit earlier. If it can make no progress at all, zlib reports a buffer error,
    // which is how truncated data show up.
    bool sourceEnded = false;  // then inflate gives whatever it still holds
    if (FZ.avail_in == 0) {
      int32_t n = FStream->Read(FBuffer, FBufferSize);
      sourceEnded = n <= 0;
      if (!sourceEnded) {
        FZ.next_in = FBuffer;
        FZ.avail_in = static_cast<unsigned int>(n);
      }
    }
    FEnded = CheckZLibResult(ZLib.inflate(&FZ, zlibNoFlush)) == zlibStreamEnd;
    DoProgress();
    if (FEnded || sourceEnded) break;
  }
  // What zlib left unfilled is the shortfall: a count of 4096 with avail_out 1000 gives 3096
  // bytes.
  int32_t produced = count - static_cast<int32_t>(FZ.avail_out);
  FProduced += produced;
  return produced;
}

int64_t TZLibDecompressStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == soCurrent) return FProduced;
  RaiseUnsupported(L"seek");
}

// ---------------------------------------------------------------- TDelegatedStream

int32_t TDelegatedStream::Read(void* buffer, int32_t count) {
  return OnRead ? OnRead(*this, buffer, count) : -1;
}
int32_t TDelegatedStream::Write(const void* buffer, int32_t count) {
  return OnWrite ? OnWrite(*this, buffer, count) : -1;
}
int64_t TDelegatedStream::Seek(int64_t offset, TSeekOrigin origin) {
  return OnSeek ? OnSeek(*this, offset, origin) : -1;
}
void TDelegatedStream::SetSize(int64_t newSize) {
  if (OnSetSize) OnSetSize(*this, newSize);
}

// ---------------------------------------------------------------- gzip writer

TGZIPCompressionStream::TGZIPCompressionStream(TStream& target, int level)
    : TCompressStream(&target), FLevel(level) {
  SetBufferSize(0);  // the inner deflate stream has the work buffer
}

TGZIPCompressionStream::~TGZIPCompressionStream() {
  FinishQuietly(L"TGZIPCompressionStream", [this] { Finish(); });
}

void TGZIPCompressionStream::WriteHeader() {
  // Text and header CRC bits come straight from the mask, while the other three also need a
  // non-empty field. The default mask 0x1E with only FileName set gives flags 0x0A.
  uint8_t flags = FlagMask & (gzfText | gzfHeaderCrc);
  if ((FlagMask & gzfExtra) && !ExtraField.empty()) flags |= gzfExtra;
  if ((FlagMask & gzfName) && !FileName.empty()) flags |= gzfName;
  if ((FlagMask & gzfComment) && !Comment.empty()) flags |= gzfComment;
  // The length is stored in two bytes, so 65535 is the largest that fits.
  if ((flags & gzfExtra) && ExtraField.size() > 65535)
    throw ECompressionError(L"gzip: extra field is too long");
  // Both strings are ended by a zero byte in the header, so an embedded one would cut the text
  // short and shift everything after it. They are tested even when the mask leaves them out.
  for (const std::string* text : {&FileName, &Comment})
    if (text->find('\0') != std::string::npos)
      throw ECompressionError(L"gzip: the string contains null chars");

  uint32_t mtime = ModifiedTime;
  if (UseCurrentTime) {  // Unix time (UTC); 0 (no time) outside 32 bits
    int64_t now = GetUnixTimeNow();
    mtime = now > 0 && now <= 0xFFFFFFFF ? static_cast<uint32_t>(now) : 0;
  }
  std::string h = "\x1F\x8B\x08";
  h += static_cast<char>(flags);
  PutLE32(h, mtime);
  // The extra-flags byte: 4 marks the fastest level, 2 the strongest, 0 anything between.
  h += static_cast<char>(FLevel == 1 ? 4 : FLevel == 9 ? 2 : 0);
  h += static_cast<char>(OSCode <= 13 ? OSCode : 255);
  // Extra field, name, comment and CRC must follow in this order, because a reader finds each one
  // only by walking past those before it.
  if (flags & gzfExtra) {
    h += static_cast<char>(ExtraField.size() & 0xFF);
    h += static_cast<char>(ExtraField.size() >> 8);
    h += ExtraField;
  }
  if (flags & gzfName) h.append(FileName).push_back('\0');
  if (flags & gzfComment) h.append(Comment).push_back('\0');
  if (flags & gzfHeaderCrc) {
    // Covers each header byte so far, including the flags, so it has to come last; only the low 16
    // bits are stored.
    uint32_t crc = ZLibCrc32(0, h.data(), h.size());
    h += static_cast<char>(crc & 0xFF);
    h += static_cast<char>((crc >> 8) & 0xFF);
  }
  FStream->WriteBuffer(h.data(), static_cast<int32_t>(h.size()));
  FHeaderWritten = true;
}

// The header and the inner deflate stream, once.
void TGZIPCompressionStream::Start() {
  if (FInner) return;
  if (!FHeaderWritten) WriteHeader();
  FInner = std::make_unique<TZLibCompressStream>(*FStream, FLevel, -15);
  FInner->OnProgress = [this](TCompressionStream&) { DoProgress(); };
  // Without this call the inner Finish would take the stream as unused and write nothing, and an
  // empty member would lack its deflate data.
  FInner->Write(nullptr, 0);  // initialises the deflate stream
}

int32_t TGZIPCompressionStream::Write(const void* buffer, int32_t count) {
  Start();
  if (count <= 0) return 0;
  FInner->Write(buffer, count);
  // CRC and size describe the uncompressed data and move on only after the inner Write succeeded.
  FCrc = ZLibCrc32(FCrc, buffer, static_cast<size_t>(count));
  FSize += static_cast<uint32_t>(count);
  return count;
}

int64_t TGZIPCompressionStream::Finish() {
  if (FTrailerWritten) return 0;
  Start();
  int64_t written = FInner->Finish();
  std::string trailer;
  PutLE32(trailer, FCrc);
  PutLE32(trailer, FSize);
  FStream->WriteBuffer(trailer.data(), 8);
  FTrailerWritten = true;
  // Counts the bytes written by the inner Finish and the trailer, not the header or blocks flushed
  // by earlier writes.
  return written + 8;
}

void TGZIPCompressionStream::Reset() {
  if (FInner) FInner->Reset();
  FCrc = 0;
  FSize = 0;
}

// ---------------------------------------------------------------- gzip reader

TGZIPDecompressionStream::TGZIPDecompressionStream(TStream& source, bool checkHeaderCrc)
    : TDecompressStream(source) {
  SetBufferSize(0);
  // Puts the source back where it stood, so that ReadHeader starts at the first header byte.
  ReadExpectedSize();
  ReadHeader(checkHeaderCrc);
}

TGZIPDecompressionStream::TGZIPDecompressionStream(std::unique_ptr<TStream> source,
                                                   bool checkHeaderCrc)
    : TDecompressStream(std::move(source)) {
  SetBufferSize(0);
  ReadExpectedSize();
  ReadHeader(checkHeaderCrc);
}

TGZIPDecompressionStream::~TGZIPDecompressionStream() {
  // The inner destructor may seek in its source to give back unused input, so the feeder must
  // still exist; having no OnSeek handler, it just answers -1.
  FInner.reset();  // before the feeder it reads from
  FFeeder.reset();
}

uint32_t TGZIPDecompressionStream::ModifiedTime() const { return GetLE32(FHeader + 4); }

void TGZIPDecompressionStream::ReadExpectedSize() {
  int64_t start = FStream->GetPosition();
  try {
    uint8_t tail[8];
    FStream->Seek(-8, soEnd);
    FStream->ReadBuffer(tail, 8);
    // The last 8 bytes are the CRC followed by the size, hence the offset of 4.
    FExpectedSize = GetLE32(tail + 4);
  } catch (...) {
    FStream->SetPosition(start);
    throw;
  }
  FStream->SetPosition(start);
}

void TGZIPDecompressionStream::ReadHeaderBytes(void* buffer, int32_t count, bool feedCrc) {
  FStream->ReadBuffer(buffer, count);
  if (feedCrc) FHeaderCrc = ZLibCrc32(FHeaderCrc, buffer, static_cast<size_t>(count));
}

std::string TGZIPDecompressionStream::ReadZeroTerminated(bool feedCrc) {
  std::string s;
  for (;;) {
    char c;
    ReadHeaderBytes(&c, 1, feedCrc);
    if (c == '\0') return s;
    s += c;
  }
}

void TGZIPDecompressionStream::ReadHeader(bool checkHeaderCrc) {
  ReadHeaderBytes(FHeader, 10, checkHeaderCrc);
  if (FHeader[0] != 0x1F || FHeader[1] != 0x8B)
    throw ECompressionError(
        FormatText(L"gzip: Invalid ID (ID1=%.2x; ID2=%.2x)", {FHeader[0], FHeader[1]}));
  if (FHeader[2] != 8)
    throw ECompressionError(
        FormatText(L"gzip: unsupported compression method (%d)", {FHeader[2]}));
  const uint8_t flags = FHeader[3];
  if (flags & gzfExtra) {
    uint8_t length[2];
    ReadHeaderBytes(length, 2, checkHeaderCrc);
    // Low byte first: 2C 01 gives a length of 300.
    FExtraField.resize(length[0] | (length[1] << 8));
    if (!FExtraField.empty())
      ReadHeaderBytes(FExtraField.data(), static_cast<int32_t>(FExtraField.size()),
                      checkHeaderCrc);
  }
  if (flags & gzfName) FFileName = ReadZeroTerminated(checkHeaderCrc);
  if (flags & gzfComment) FComment = ReadZeroTerminated(checkHeaderCrc);
  if (flags & gzfHeaderCrc) {
    // These two bytes are not fed into the CRC they hold. They are read even when no check is
    // wanted, so that the source ends up at the deflate data.
    uint8_t stored[2];
    ReadHeaderBytes(stored, 2, false);
    if (checkHeaderCrc && uint32_t(stored[0] | (stored[1] << 8)) != (FHeaderCrc & 0xFFFF))
      throw ECompressionError(L"gzip: CRC failed, header is damaged");
  }
}

// Reads until count bytes came or the source gave nothing.
int32_t TGZIPDecompressionStream::ReadSource(uint8_t* buffer, int32_t count) {
  int32_t total = 0;
  // ReadCompressed takes a short total as the end of the source, so a source that merely delivers
  // in small pieces must be asked again.
  while (total < count) {
    int32_t n = FStream->Read(buffer + total, count - total);
    if (n <= 0) break;
    total += n;
  }
  return total;
}

// Hands out the source with the last 8 bytes held back, so that the
// inflater never sees the trailer and the trailer is known at the end.
int32_t TGZIPDecompressionStream::ReadCompressed(uint8_t* buffer, int32_t count) {
  if (count < 8 || FSourceEnded) return 0;  // the inflater asks for its buffer size
  if (!FFeederStarted) {
    FFeederStarted = true;
    if (ReadSource(FHeld, 8) < 8) throw ECompressionError(L"gzip: data are truncated");
  }
  // The bytes held back last time go out first, then new ones are held. With count 100 and 150
  // source bytes, the first call returns 100 and holds 8; the second has 50, keeps the last 8 and
  // returns 42, in all 142.
  std::memcpy(buffer, FHeld, 8);
  int32_t total = 8 + ReadSource(buffer + 8, count - 8);
  int32_t more = total == count ? ReadSource(FHeld, 8) : 0;
  if (total == count && more == 8) return count;
  // The source has ended: the trailer is the last 8 of everything read.
  FSourceEnded = true;
  uint8_t trailer[8];
  // The trailer may straddle both buffers. With count 100 and 105 source bytes, more is 5, so 3
  // bytes come from the end of buffer and 97 are returned. It is put together in a separate array
  // because FHeld is itself one of the inputs.
  int32_t fromBuffer = 8 - more;
  std::memcpy(trailer, buffer + total - fromBuffer, fromBuffer);
  std::memcpy(trailer + fromBuffer, FHeld, more);
  std::memcpy(FHeld, trailer, 8);
  return total - fromBuffer;
}

// At the end of the deflate data: nothing may follow the member (an input
// the inflater did not consume, or source data behind the held trailer;
// the source is probed when the data ended exactly at a feed boundary), and
// the data CRC must match the trailer.
void TGZIPDecompressionStream::CheckEnd() {
  if (FInner->PendingInput() > 0) throw ECompressionError(L"gzip: internal error");
  if (!FSourceEnded) {
    // FHeld is full but may not be the real end yet; one further source byte would prove that
    // something follows the member.
    uint8_t probe;
    if (FStream->Read(&probe, 1) > 0) throw ECompressionError(L"gzip: internal error");
    FSourceEnded = true;
  }
  if (FCheckDataCrc && FCrc != GetLE32(FHeld))
    throw EUncompressCrcEror(L"gzip: CRC failed, data are damaged");
}

int32_t TGZIPDecompressionStream::Read(void* buffer, int32_t count) {
  if (!FInner) {
    FFeeder = std::make_unique<TDelegatedStream>();
    FFeeder->OnRead = [this](TDelegatedStream&, void* p, int32_t n) {
      return ReadCompressed(static_cast<uint8_t*>(p), n);
    };
    // Negative window bits select raw deflate, since the header has been read already and the
    // feeder withholds the trailer.
    FInner = std::make_unique<TZLibDecompressStream>(*FFeeder, -15);
    FInner->OnProgress = [this](TCompressionStream&) { DoProgress(); };
  }
  int32_t n = FInner->Read(buffer, count);
  FProduced += n;
  // Must precede CheckEnd, which compares the finished CRC. The inner stream delivers its last
  // bytes in the same call that reports the end.
  FCrc = ZLibCrc32(FCrc, buffer, static_cast<size_t>(std::max(n, 0)));
  if (FInner->StreamEnded() && !FEndChecked) {
    // Set before the check, so the source is probed and the CRC compared only once, however often
    // Read is called after the end.
    FEndChecked = true;
    CheckEnd();
  }
  if (n < count && !FInner->StreamEnded()) throw ECompressionError(L"gzip: data are truncated");
  if (OnSizeProgress) OnSizeProgress(FExpectedSize, FProduced);
  return n;
}

int64_t TGZIPDecompressionStream2::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == soCurrent) return Produced();
  return TGZIPDecompressionStream::Seek(offset, origin);
}

// ---------------------------------------------------------------- GunzipMemoryStream

namespace {

// Offset of the deflate data of the gzip member in p[0..size); -1 when the
// header is not acceptable.
int64_t SkipGzipHeader(const uint8_t* p, int64_t size) {
  // Flag values from 32 up use bits that gzip reserves, so such a header is refused.
  if (size < 10 || p[0] != 0x1F || p[1] != 0x8B || p[2] != 8 || p[3] >= 32) return -1;
  const uint8_t flags = p[3];
  int64_t at = 10;
  if (flags & gzfExtra) {
    if (size - at < 2) return -1;
    int64_t length = p[at] | (p[at + 1] << 8);
    if (size - at < length + 2) return -1;
    at += length + 2;
  }
  for (uint8_t flag : {gzfName, gzfComment}) {
    if (!(flags & flag)) continue;
    // If nothing is left to search, memchr gets length 0 and finds nothing, which also ends in -1.
    const void* zero = std::memchr(p + at, 0, static_cast<size_t>(size - at));
    if (!zero) return -1;
    at = static_cast<const uint8_t*>(zero) - p + 1;
  }
  if (flags & gzfHeaderCrc) at += 2;
  // The CRC step may have moved past the end, but the signed difference then turns negative and
  // fails this test. Passing it guarantees room for the 8-byte trailer.
  return size - at >= 8 ? at : -1;
}

}  // namespace

bool GunzipMemoryStream(TCustomMemoryStream& source, TMemoryStream& target, int32_t maxSize) {
  const uint8_t* p = static_cast<const uint8_t*>(source.Memory());
  const int64_t size = source.Size();
  int64_t start = p ? SkipGzipHeader(p, size) : -1;
  if (start < 0) return false;
  TZStream z{};
  z.next_in = p + start;
  // Only the deflate data are offered: the length leaves out the header before start and the 8
  // trailer bytes.
  z.avail_in = static_cast<unsigned int>(size - 8 - start);
  bool ok = false;
  bool initialized = false;
  try {
    int32_t capacity = std::min<int32_t>(1024, maxSize);
    target.SetSize(capacity);
    initialized = ZLib.inflateInit2_ &&
        ZLib.inflateInit2_(&z, -15, ZLibHeaderVersion, static_cast<int>(sizeof z)) == zlibOk;
    if (!initialized) {
      target.SetSize(0);
      return false;
    }
    z.next_out = static_cast<uint8_t*>(target.Memory());
    z.avail_out = static_cast<unsigned int>(capacity);
    int result = zlibOk;
    while (result == zlibOk) {
      if (z.avail_out == 0) {
        // Leaving here keeps result at zlibOk, so the trailer test is skipped and the target is
        // emptied below.
        if (capacity >= maxSize) break;  // more output than allowed
        int32_t produced = capacity;
        // Doubles from 1024 to 2048 and so on, capped at maxSize. The product is taken in 64 bits
        // because twice 0x40000000 no longer fits an int32_t. Growing may move the memory, so
        // next_out is worked out afresh from the new base.
        capacity = static_cast<int32_t>(std::min<int64_t>(int64_t{capacity} * 2, maxSize));
        target.SetSize(capacity);
        z.next_out = static_cast<uint8_t*>(target.Memory()) + produced;
        z.avail_out = static_cast<unsigned int>(capacity - produced);
      }
      result = ZLib.inflate(&z, zlibSyncFlush);
    }
    if (result == zlibStreamEnd) {  // the trailer must match the output
      int32_t produced = capacity - static_cast<int32_t>(z.avail_out);
      const uint8_t* trailer = p + size - 8;
      // Both trailer fields must agree before the target is cut from its grown capacity to the
      // real output size.
      ok = GetLE32(trailer) == ZLibCrc32(0, target.Memory(), static_cast<size_t>(produced)) &&
           GetLE32(trailer + 4) == static_cast<uint32_t>(produced);
      if (ok) target.SetSize(produced);
    }
  } catch (const std::exception& e) {  // no memory for the output
    GlobalDebug().Exception(&e, L"GunzipMemoryStream");
  }
  // Stands after the catch so that the inflate state is released on the failing path as well.
  if (initialized) ZLib.inflateEnd(&z);
  if (!ok) target.SetSize(0);
  return ok;
}
