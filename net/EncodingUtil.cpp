/*
 * Scrambles and unscrambles whole streams in memory with a repeating XOR key, and percent-encodes
 * text for URLs. A scrambled stream is a magic, the MD5 of the plain bytes, then the XORed bytes.
 * Reader and writer both fall back to a plain copy when scrambling does not apply, so callers must
 * be ready for either form and for a null result.
 */
#include "net/EncodingUtil.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/OSUtil.h"
#include "common/TextConvert.h"

namespace {

// Sizes stay below 2^31, so the casts to int32_t in both stream functions cannot overflow.
constexpr int64_t MaxScrambledSize = int64_t(1) << 31;
constexpr int32_t CopyBufferSize = 1 << 20;
const char ScrambledMagic[3] = {'R', 'O', 'X'};

}  // namespace

// Copies from position 0, wherever the caller left the stream; a std::exception on the way gives
// null, an empty source an empty stream.
std::unique_ptr<TMemoryStream> CopyStreamToMemory(TStream& stream) {
  try {
    auto result = std::make_unique<TMemoryStream>();
    stream.SetPosition(0);
    std::vector<char> buffer(CopyBufferSize);
    for (;;) {
      int32_t n = stream.Read(buffer.data(), CopyBufferSize);
      if (n <= 0) break;
      result->WriteBuffer(buffer.data(), n);
    }
    result->SetPosition(0);
    return result;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// XOR is its own inverse, so the same call scrambles and restores. The key must not be empty; both
// callers test that first.
void XorWithKey(void* buffer, size_t length, const std::string& key) {
  auto* p = static_cast<uint8_t*>(buffer);
  const size_t keyLength = key.size();
  for (size_t i = 0, k = 0; i < length; ++i) {
    p[i] ^= static_cast<uint8_t>(key[k]);
    if (++k == keyLength) k = 0;
  }
}

TMD5Digest Md5Of(const void* buffer, size_t length) {
  if (CurrentThreadId() == GetMainThreadId()) return ThreadMD5Hasher().HashBuffer(buffer, length);
  return CreateMD5Hasher()->HashBuffer(buffer, length);
}

std::unique_ptr<TMemoryStream> WriteScrambledStream(TStream& stream, const std::string& key) {
  const int64_t size = stream.GetStreamSize();
  if (key.empty() || size <= 0 || size >= MaxScrambledSize) return CopyStreamToMemory(stream);
  auto result = std::make_unique<TMemoryStream>();
  result->SetSize(ScrambledHeaderSize + size);
  stream.SetPosition(0);
  auto* base = static_cast<uint8_t*>(result->Memory());
  stream.ReadBuffer(base + ScrambledHeaderSize, static_cast<int32_t>(size));
  uint8_t* payload = base + ScrambledHeaderSize;
  // The digest must be taken before the XOR, since the reader compares it with the restored bytes.
  TMD5Digest digest = Md5Of(payload, static_cast<size_t>(size));
  XorWithKey(payload, static_cast<size_t>(size), key);
  std::memcpy(base, ScrambledMagic, sizeof(ScrambledMagic));
  std::memcpy(base + sizeof(ScrambledMagic), digest.data(), digest.size());
  result->SetPosition(0);
  return result;
}

std::unique_ptr<TMemoryStream> ReadScrambledStream(TStream& stream, const std::string& key) {
  const int64_t size = stream.GetStreamSize();
  if (key.empty() || size >= MaxScrambledSize || size <= ScrambledHeaderSize)
    return CopyStreamToMemory(stream);
  uint8_t header[ScrambledHeaderSize];
  stream.SetPosition(0);
  if (stream.Read(header, ScrambledHeaderSize) != ScrambledHeaderSize) return nullptr;
  // Without the magic the content counts as plain and is returned unchanged.
  if (std::memcmp(header, ScrambledMagic, sizeof(ScrambledMagic)) != 0)
    return CopyStreamToMemory(stream);
  const int32_t payloadSize = static_cast<int32_t>(size - ScrambledHeaderSize);
  auto result = std::make_unique<TMemoryStream>();
  // Continues right behind the header, where the Read above left the position.
  if (result->CopyFrom(stream, payloadSize) != payloadSize) return nullptr;
  auto* payload = static_cast<uint8_t*>(result->Memory());
  XorWithKey(payload, static_cast<size_t>(payloadSize), key);
  TMD5Digest digest = Md5Of(payload, static_cast<size_t>(payloadSize));
  // A wrong key or damaged payload ends here as null.
  if (std::memcmp(digest.data(), header + sizeof(ScrambledMagic), digest.size()) != 0)
    return nullptr;
  result->SetPosition(0);
  return result;
}

std::string PercentEncode(const std::string& bytes, const TByteSet& set) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    // Byte 0xE9 becomes "%E9": high half 14, low half 9. The unsigned cast keeps such bytes from
    // being negative indexes.
    if (b <= 0x20 || b >= 0x80 || set.test(b)) {
      out += '%';
      out += Hex[b >> 4];
      out += Hex[b & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

const TByteSet& UrlUnsafeSet() {
  static const TByteSet set = [] {
    TByteSet s;
    // '%' is in the set, so encoding twice turns "%20" into "%2520".
    for (char c : std::string(" !#$%&'()*+,/:;<=>?@[]")) s.set(static_cast<uint8_t>(c));
    return s;
  }();
  return set;
}

std::string UrlEncode(const std::string& bytes) { return PercentEncode(bytes, UrlUnsafeSet()); }

std::wstring UrlEncodeUtf8(const std::wstring& text) {
  std::string encoded = UrlEncode(TextToUtf8(text));
  // The encoded text is pure ASCII, so widening char by char loses nothing.
  return std::wstring(encoded.begin(), encoded.end());
}
