/*
 * Four checksum and digest hashers share one pattern: Reset loads the starting state, Update may
 * be called with pieces of any length, and Final closes the calculation and answers the result.
 * The CRC pair keep just a register and consume their input at once, using tables built at compile
 * time. MD5 and SHA-256 work on 64-byte blocks, so their Update passes through FeedBlocks, which
 * holds back an incomplete block until more bytes arrive. Their Final feeds the padding through
 * the same Update, which makes the last block run before the state is read.
 */
#include "common/SoftHasherUtil.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

// ---------------------------------------------------------------- CRC tables

// Table k answers the register change of a byte followed by k zero bytes, so
// that eight bytes are folded per step (the same result as the byte step).
using TCrc32Tables = std::array<std::array<uint32_t, 256>, 8>;

// Runs at compile time, because the result initializes a constexpr table. Table 0 has to be
// complete first, since the tables after it are derived from it.
constexpr TCrc32Tables MakeCrc32Tables() {
  TCrc32Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    // The polynomial is in reflected form, so bits leave at the low end and the register shifts
    // right.
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    t[0][i] = r;
  }
  // Feeding one more zero byte to an entry of table k - 1 gives the entry of table k: shift out
  // the low byte and xor in that byte's table 0 value.
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i)
      t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
constexpr TCrc32Tables kCrc32 = MakeCrc32Tables();

// Unlike the CRC-32 tables this one is most significant bit first: the index byte starts in the
// top eight bits, bits leave at the top and the register shifts left. The two table styles can't
// be mixed.
constexpr std::array<uint64_t, 256> MakeCrc64Table() {
  std::array<uint64_t, 256> t{};
  for (uint64_t i = 0; i < 256; ++i) {
    uint64_t r = i << 56;
    for (int bit = 0; bit < 8; ++bit)
      r = (r >> 63) ? (r << 1) ^ 0x42F0E1EBA9EA3693ull : r << 1;
    t[i] = r;
  }
  return t;
}
constexpr std::array<uint64_t, 256> kCrc64 = MakeCrc64Table();

// The copy through memcpy permits any alignment, which matters because callers pass addresses
// inside arbitrary input.
inline uint32_t LoadLE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // the targets are little-endian
}

// Eight bytes through the CRC-32 register (the same as eight byte steps).
inline uint32_t Crc32Step8(uint32_t r, const uint8_t* p) {
  // The old register only meets the first four bytes. Byte 0 is still followed by seven others, so
  // it uses table 7, and byte 7 is followed by none, so it uses table 0.
  uint32_t lo = LoadLE32(p) ^ r, hi = LoadLE32(p + 4);
  return kCrc32[7][lo & 0xFF] ^ kCrc32[6][(lo >> 8) & 0xFF] ^ kCrc32[5][(lo >> 16) & 0xFF] ^
         kCrc32[4][lo >> 24] ^ kCrc32[3][hi & 0xFF] ^ kCrc32[2][(hi >> 8) & 0xFF] ^
         kCrc32[1][(hi >> 16) & 0xFF] ^ kCrc32[0][hi >> 24];
}

// Large inputs run as three independent registers over three adjacent
// spans of kCrc32Span bytes (so that the processor overlaps their table
// look-ups), joined afterwards: the register is linear, so running r over
// A B C equals Advance2(r over A) ^ Advance1(0 over B) ^ (0 over C), where
// AdvanceN feeds N spans of zero bytes. Each advance is a table per register
// byte.
constexpr size_t kCrc32Span = 4096;

struct TCrc32Advance {
  uint32_t Table[4][256];

  // Feeding zeros is linear, so it is enough to advance each of the 32 single-bit registers and
  // combine them. That costs 32 * zeroBytes byte steps, 131072 for one span, which is why the
  // objects are built once and kept.
  explicit TCrc32Advance(size_t zeroBytes) {
    uint32_t basis[32];
    for (int bit = 0; bit < 32; ++bit) {
      uint32_t r = uint32_t{1} << bit;
      for (size_t i = 0; i < zeroBytes; ++i) r = kCrc32[0][r & 0xFF] ^ (r >> 8);
      basis[bit] = r;
    }
    for (int k = 0; k < 4; ++k)
      for (uint32_t b = 0; b < 256; ++b) {
        // The entry is the xor of the advanced bits set in b. For k = 1 and b = 5 (bits 0 and 2)
        // it is basis[8] ^ basis[10].
        uint32_t v = 0;
        for (int j = 0; j < 8; ++j)
          if (b & (1u << j)) v ^= basis[8 * k + j];
        Table[k][b] = v;
      }
  }

  uint32_t operator()(uint32_t r) const {
    return Table[0][r & 0xFF] ^ Table[1][(r >> 8) & 0xFF] ^ Table[2][(r >> 16) & 0xFF] ^
           Table[3][r >> 24];
  }
};

uint32_t Crc32ThreeSpans(uint32_t r, const uint8_t* p) {
  // Built on the first large input and shared by later calls; the language makes the
  // initialization of local statics thread-safe.
  static const TCrc32Advance advance1(kCrc32Span), advance2(2 * kCrc32Span);
  // Only the first span continues the caller's register. The other two start at 0, otherwise the
  // old register would be counted more than once in the join.
  uint32_t a = r, b = 0, c = 0;
  const uint8_t* pb = p + kCrc32Span;
  const uint8_t* pc = p + 2 * kCrc32Span;
  // Steps by 8, so kCrc32Span has to stay a multiple of 8.
  for (size_t i = 0; i < kCrc32Span; i += 8) {
    a = Crc32Step8(a, p + i);
    b = Crc32Step8(b, pb + i);
    c = Crc32Step8(c, pc + i);
  }
  // The first register still has two spans to pass and the second has one; the third already
  // stands at the end.
  return advance2(a) ^ advance1(b) ^ c;
}
inline uint32_t LoadBE32(const uint8_t* p) { return __builtin_bswap32(LoadLE32(p)); }
// MD5 stores its words little-endian and needs no swap; SHA-256 reads its message and writes its
// digest big-endian through these two helpers.
inline void StoreBE32(uint8_t* p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// ---------------------------------------------------------------- MD5

inline uint32_t Md5F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t Md5G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t Md5H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t Md5I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// The round function and the shift are template arguments, so each step can be compiled with both
// fixed. The sums wrap modulo 2^32, as MD5 requires.
template <uint32_t (*F)(uint32_t, uint32_t, uint32_t), int S>
inline void Md5Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t) {
  a = std::rotl(a + F(b, c, d) + x + t, S) + b;
}

constexpr uint32_t kMd5T[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

// Message word of step i (0..63): i, 5i + 1, 3i + 5, 7i (mod 16) by round.
constexpr uint8_t kMd5Word[64] = {
    0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
    1, 6, 11, 0,  5,  10, 15, 4,  9,  14, 3,  8,  13, 2,  7,  12,
    5, 8, 11, 14, 1,  4,  7,  10, 13, 0,  3,  6,  9,  12, 15, 2,
    0, 7, 14, 5,  12, 3,  10, 1,  8,  15, 6,  13, 4,  11, 2,  9,
};

// One round: steps first..first+15 with the round's function and shifts.
template <uint32_t (*F)(uint32_t, uint32_t, uint32_t), int S0, int S1, int S2, int S3>
inline void Md5Round(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t x[16],
                     int first) {
  // Each step overwrites one variable, and the next step names them shifted by one place. After
  // four steps the names are back in their first order, hence the stride of 4.
  for (int i = first; i < first + 16; i += 4) {
    Md5Step<F, S0>(a, b, c, d, x[kMd5Word[i]], kMd5T[i]);
    Md5Step<F, S1>(d, a, b, c, x[kMd5Word[i + 1]], kMd5T[i + 1]);
    Md5Step<F, S2>(c, d, a, b, x[kMd5Word[i + 2]], kMd5T[i + 2]);
    Md5Step<F, S3>(b, c, d, a, x[kMd5Word[i + 3]], kMd5T[i + 3]);
  }
}

void Md5Block(uint32_t state[4], const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  Md5Round<Md5F, 7, 12, 17, 22>(a, b, c, d, x, 0);
  Md5Round<Md5G, 5, 9, 14, 20>(a, b, c, d, x, 16);
  Md5Round<Md5H, 4, 11, 16, 23>(a, b, c, d, x, 32);
  Md5Round<Md5I, 6, 10, 15, 21>(a, b, c, d, x, 48);
  // The block's result is added to the previous state, not stored over it; this chains the blocks.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// ---------------------------------------------------------------- SHA-256

constexpr uint32_t kSha256K[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};
constexpr uint32_t kSha256Init[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                     0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// One round; the callers rotate the roles of the eight working variables
// instead of moving their values.
inline void Sha256Round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f,
                        uint32_t g, uint32_t& h, uint32_t kw) {
  // Only d and h are written. The expression with g is a bitwise choice (f where e has a 1, else
  // g), and the last one below is the majority of a, b and c.
  uint32_t t1 = h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) +
                (g ^ (e & (f ^ g))) + kw;
  d += t1;
  h = t1 + (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) +
      ((a & b) | (c & (a | b)));
}

// Message word i (16..63) in the 16-word window.
inline uint32_t Sha256Expand(uint32_t w[16], int i) {
  uint32_t w15 = w[(i - 15) & 15], w2 = w[(i - 2) & 15];
  uint32_t s0 = std::rotr(w15, 7) ^ std::rotr(w15, 18) ^ (w15 >> 3);
  uint32_t s1 = std::rotr(w2, 17) ^ std::rotr(w2, 19) ^ (w2 >> 10);
  return w[i & 15] += s1 + w[(i - 7) & 15] + s0;
}

// Forced inline so that the body is compiled anew inside each wrapper, with that wrapper's target
// instructions.
[[gnu::always_inline]] inline void Sha256BlockBody(uint32_t state[8], const uint8_t* block) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = LoadBE32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  // Eight rounds bring the rotated names back to their starting order, so the loop advances by 8.
  // The first 16 rounds use the message words as loaded.
  for (int i = 0; i < 16; i += 8) {
    Sha256Round(a, b, c, d, e, f, g, h, kSha256K[i] + w[i]);
    Sha256Round(h, a, b, c, d, e, f, g, kSha256K[i + 1] + w[i + 1]);
    Sha256Round(g, h, a, b, c, d, e, f, kSha256K[i + 2] + w[i + 2]);
    Sha256Round(f, g, h, a, b, c, d, e, kSha256K[i + 3] + w[i + 3]);
    Sha256Round(e, f, g, h, a, b, c, d, kSha256K[i + 4] + w[i + 4]);
    Sha256Round(d, e, f, g, h, a, b, c, kSha256K[i + 5] + w[i + 5]);
    Sha256Round(c, d, e, f, g, h, a, b, kSha256K[i + 6] + w[i + 6]);
    Sha256Round(b, c, d, e, f, g, h, a, kSha256K[i + 7] + w[i + 7]);
  }
  for (int i = 16; i < 64; i += 8) {
    Sha256Round(a, b, c, d, e, f, g, h, kSha256K[i] + Sha256Expand(w, i));
    Sha256Round(h, a, b, c, d, e, f, g, kSha256K[i + 1] + Sha256Expand(w, i + 1));
    Sha256Round(g, h, a, b, c, d, e, f, kSha256K[i + 2] + Sha256Expand(w, i + 2));
    Sha256Round(f, g, h, a, b, c, d, e, kSha256K[i + 3] + Sha256Expand(w, i + 3));
    Sha256Round(e, f, g, h, a, b, c, d, kSha256K[i + 4] + Sha256Expand(w, i + 4));
    Sha256Round(d, e, f, g, h, a, b, c, kSha256K[i + 5] + Sha256Expand(w, i + 5));
    Sha256Round(c, d, e, f, g, h, a, b, kSha256K[i + 6] + Sha256Expand(w, i + 6));
    Sha256Round(b, c, d, e, f, g, h, a, kSha256K[i + 7] + Sha256Expand(w, i + 7));
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void Sha256BlockPlain(uint32_t state[8], const uint8_t* block) { Sha256BlockBody(state, block); }

using TSha256BlockFn = void (*)(uint32_t state[8], const uint8_t* block);

#if defined(__i386__) || defined(__x86_64__)
// The same block compiled for processors with BMI2: its rotate (rorx)
// leaves its source alone, which saves a move in each of the six rotations
// of a round; about a fifth faster on x86-64 and a tenth on x86.
__attribute__((target("bmi2"))) void Sha256BlockBmi2(uint32_t state[8], const uint8_t* block) {
  Sha256BlockBody(state, block);
}

TSha256BlockFn ChooseSha256Block() {
  // Prepares the processor data that the next call reads; it is required when this runs before
  // static constructors have done so.
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2") ? &Sha256BlockBmi2 : &Sha256BlockPlain;
}
#else
TSha256BlockFn ChooseSha256Block() { return &Sha256BlockPlain; }
#endif

// The block function for this processor, chosen once.
TSha256BlockFn Sha256Block() {
  static const TSha256BlockFn chosen = ChooseSha256Block();
  return chosen;
}

// Feeds bytes through a 64-byte block buffer holding `fill` bytes.
template <class TBlockFn>
void FeedBlocks(const uint8_t* p, size_t length, uint8_t buffer[64], uint32_t& fill,
                TBlockFn block) {
  // An unfinished block must be completed before whole blocks can be taken straight from the
  // input. With fill 60 and length 200, 4 bytes complete the buffer, three blocks run directly
  // from p and the last 4 bytes are kept.
  if (fill > 0) {
    size_t take = std::min<size_t>(64 - fill, length);
    std::memcpy(buffer + fill, p, take);
    fill += static_cast<uint32_t>(take);
    p += take;
    length -= take;
    if (fill < 64) return;
    block(buffer);
    fill = 0;
  }
  for (; length >= 64; p += 64, length -= 64) block(p);
  std::memcpy(buffer, p, length);
  // On return fill is below 64, so a full block never waits in the buffer. MakeFinalPad depends on
  // this.
  fill = static_cast<uint32_t>(length);
}

// The closing padding of MD5 and SHA-256 for a buffer holding `fill`
// bytes: 0x80, zeros up to 56 mod 64, then the message length in bits in
// the digest's byte order. Answers the length to feed.
size_t MakeFinalPad(uint8_t (&pad)[72], uint32_t fill, uint64_t bits, bool bigEndian) {
  // The length needs 8 bytes at the end of a block. With fill 55 the pad is 1 + 8 = 9 bytes and
  // ends at 64; with fill 56 there is no room left, so it is 64 + 8 = 72 bytes and ends at 128.
  // That is the longest case and sets the array size.
  const size_t zeroEnd = (fill < 56 ? 56 : 120) - fill;
  std::memset(pad, 0, sizeof pad);
  pad[0] = 0x80;
  for (int i = 0; i < 8; ++i)
    pad[zeroEnd + i] = static_cast<uint8_t>(bits >> (bigEndian ? 56 - 8 * i : 8 * i));
  return zeroEnd + 8;
}

}  // namespace

// ---------------------------------------------------------------- CRC-32

std::unique_ptr<TCRC32BaseHasher> TCRC32SoftHasher::New() {
  // The register of a new object is 0, not the preset, so Reset has to come before the first
  // Update.
  return std::make_unique<TCRC32SoftHasher>();
}

void TCRC32SoftHasher::Update(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t r = FRegister;
  // Each loop leaves the next one less than its own step. 12301 bytes make one pass of 12288, one
  // step of 8 and five single bytes.
  for (; length >= 3 * kCrc32Span; p += 3 * kCrc32Span, length -= 3 * kCrc32Span)
    r = Crc32ThreeSpans(r, p);
  for (; length >= 8; p += 8, length -= 8) r = Crc32Step8(r, p);
  for (; length > 0; ++p, --length) r = kCrc32[0][(r ^ *p) & 0xFF] ^ (r >> 8);
  FRegister = r;
}

// ---------------------------------------------------------------- CRC-64

std::unique_ptr<TCRC64BaseHasher> TCRC64SoftHasher::New() {
  return std::make_unique<TCRC64SoftHasher>();
}

void TCRC64SoftHasher::Update(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t r = FRegister;
  // The top byte of the register selects the entry, matching the table's bit order.
  for (; length > 0; ++p, --length) r = kCrc64[(r >> 56) ^ *p] ^ (r << 8);
  FRegister = r;
}

// ---------------------------------------------------------------- MD5

std::unique_ptr<TMD5BaseHasher> TMD5SoftHasher::New() {
  return std::make_unique<TMD5SoftHasher>();
}

// The buffer needs no clearing, since a byte count of 0 marks all of it as unused.
void TMD5SoftHasher::Reset() {
  FState[0] = 0x67452301;
  FState[1] = 0xEFCDAB89;
  FState[2] = 0x98BADCFE;
  FState[3] = 0x10325476;
  FByteCount = 0;
}

void TMD5SoftHasher::Update(const void* data, size_t length) {
  // The fill level isn't stored but derived from the byte count, so it has to be taken before the
  // count grows.
  uint32_t fill = static_cast<uint32_t>(FByteCount & 63);
  FByteCount += length;
  FeedBlocks(static_cast<const uint8_t*>(data), length, FBuffer, fill,
             [this](const uint8_t* block) { Md5Block(FState, block); });
}

TMD5Digest TMD5SoftHasher::Final() {
  uint8_t pad[72];
  // The arguments are evaluated before Update runs, so the length in the pad is that of the
  // message alone, although Update then counts the padding too.
  Update(pad, MakeFinalPad(pad, static_cast<uint32_t>(FByteCount & 63), FByteCount * 8, false));
  TMD5Digest digest;
  std::memcpy(digest.data(), FState, 16);  // little-endian words
  return digest;
}

// ---------------------------------------------------------------- SHA-256

std::unique_ptr<TSHA256BaseHasher> TSHA256SoftHasher::New() {
  return std::make_unique<TSHA256SoftHasher>();
}

TSHA256SoftHasher::~TSHA256SoftHasher() { Wipe(); }

void TSHA256SoftHasher::Wipe() {
  // Writes through volatile pointers can't be dropped by the compiler as dead stores, which it
  // could otherwise do when the object is about to be destroyed.
  volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(FBuffer);
  for (size_t i = 0; i < sizeof FBuffer; ++i) p[i] = 0;
  volatile uint32_t* s = FState;
  for (int i = 0; i < 8; ++i) s[i] = 0;
  FBitCount = 0;
  FFill = 0;
}

void TSHA256SoftHasher::Reset() {
  std::memcpy(FState, kSha256Init, sizeof FState);
  FBitCount = 0;
  FFill = 0;
}

void TSHA256SoftHasher::Update(const void* data, size_t length) {
  FBitCount += uint64_t{length} * 8;
  // Fetched once per call, so the blocks of one Update don't repeat the check of the static.
  const TSha256BlockFn blockFn = Sha256Block();
  FeedBlocks(static_cast<const uint8_t*>(data), length, FBuffer, FFill,
             [this, blockFn](const uint8_t* block) { blockFn(FState, block); });
}

TSHA256Digest TSHA256SoftHasher::Final() {
  uint8_t pad[72];
  Update(pad, MakeFinalPad(pad, FFill, FBitCount, true));
  TSHA256Digest digest;
  // The digest must be copied out before Wipe clears the state.
  for (int i = 0; i < 8; ++i) StoreBE32(digest.data() + 4 * i, FState[i]);
  Wipe();
  return digest;
}

// ---------------------------------------------------------------- class references

TCRC32BaseHasherClass CRC32SoftHasherClass() {
  // Pairs a name with the factory function; no hasher is created until the factory is called.
  return {L"TCRC32SoftHasher", &TCRC32SoftHasher::New};
}
TCRC64BaseHasherClass CRC64SoftHasherClass() {
  return {L"TCRC64SoftHasher", &TCRC64SoftHasher::New};
}
TMD5BaseHasherClass MD5SoftHasherClass() { return {L"TMD5SoftHasher", &TMD5SoftHasher::New}; }
TSHA256BaseHasherClass SHA256SoftHasherClass() {
  return {L"TSHA256SoftHasher", &TSHA256SoftHasher::New};
}
