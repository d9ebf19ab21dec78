// HasherUtil: CRC-32, CRC-64, MD5 and SHA-256 digests behind one base class.
//
// Each algorithm is a family of interchangeable classes: a portable software
// class (SoftHasherUtil.h) and, for MD5 and SHA-256, two classes over the
// system's CNG hashing (BCryptHasherUtil.h). The first Create call of a family
// self-tests every candidate; the last one that passes serves the family for
// the rest of the process (reusable BCrypt object, else plain BCrypt, else
// software). Callers never name a concrete class:
//   std::unique_ptr<TMD5BaseHasher> h = CreateMD5Hasher();
//   TMD5Digest d = h->HashRawString(bytes);
//   std::wstring text = MD5DigestToHex(ThreadSHA256Hasher().HashFile(path, true));
//
// Instance contract: Reset, any number of Update calls (length 0 allowed),
// Final; Reset again to reuse the instance. An instance belongs to one
// thread at a time.
// Threads: the Create operations and the per-thread accessors may be called
// from any thread (the family choice is serialised). ThreadMD5Hasher and
// ThreadSHA256Hasher hand out the calling thread's own instance (owned by
// the unit, freed by FreeThreadHashers or when the thread ends).
// Errors: hashers raise Exception with fixed texts ("MD5 hasher not found",
// "Self-test error ...", "BCryptHashData 0000000C", "Unable to open file
// ..."). A candidate that fails its self-test is logged with the tag
// "Hasher:" and skipped.
//
// Digest texts are upper-case hexadecimal without separators; CRC texts are
// written as the number reads (most significant byte first), the byte-array
// digests in byte order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/BaseObject.h"
#include "common/Streams.h"

// Digest values, copied by value. CRCs are numbers (little-endian in memory),
// the others byte arrays in the algorithm's output order.
using TCRC32Digest = uint32_t;
using TCRC64Digest = uint64_t;
using TMD5Digest = std::array<uint8_t, 16>;
using TSHA1Digest = std::array<uint8_t, 20>;
using TSHA256Digest = std::array<uint8_t, 32>;
using TSHA512Digest = std::array<uint8_t, 64>;
static_assert(sizeof(TCRC32Digest) == 4 && sizeof(TCRC64Digest) == 8);
static_assert(sizeof(TMD5Digest) == 16 && sizeof(TSHA1Digest) == 20);
static_assert(sizeof(TSHA256Digest) == 32 && sizeof(TSHA512Digest) == 64);

// Default maximum read buffer of HashStream and HashFile.
constexpr int32_t DefaultHashBufferSize = 0x10000;

class TBaseHasher : public TObject {
 public:
  TBaseHasher() = default;
  TBaseHasher(const TBaseHasher&) = delete;
  TBaseHasher& operator=(const TBaseHasher&) = delete;

  virtual void Reset() = 0;
  virtual void Update(const void* data, size_t length) = 0;
  // Final, then the first min(count, digest size) bytes of the digest's
  // in-memory form.
  virtual void GetDigest(void* dest, size_t count) = 0;
  // Raises on the first sample that does not give the stored digest.
  virtual void SelfTest() = 0;
};

template <class TDigest>
class THasherGen : public TBaseHasher {
 public:
  using TDigestType = TDigest;

  void GetDigest(void* dest, size_t count) override;
  // Plain digests of two UTF-16 samples, the empty input, chunked stream
  // feeding and two HMACs (one with a key longer than the block).
  void SelfTest() override;

  virtual int32_t BlockSize() const = 0;
  // Raises "Self-test error ..." unless digest is the family's stored
  // result for sample index 0..3 (empty input, S1, HMAC(S1, S1),
  // HMAC(S3, S3)).
  virtual void CheckSample(const TDigest& digest, int index) const = 0;
  // The digest of the data fed since Reset.
  virtual TDigest Final() = 0;

  // Reset, Update, Final.
  TDigest HashBuffer(const void* data, size_t length);
  TDigest HashRawString(const std::string& bytes);
  // The UTF-16LE code units, no terminator, no byte-order mark.
  TDigest HashText(const std::wstring& text);
  // Size - Position bytes from the position (fromCurrent) or the whole
  // stream, read maxBufferSize bytes at a time; the position is restored,
  // also when an exception passes. A position past the end hashes nothing.
  // A file stream of more than two buffers is read by a worker thread, one
  // buffer ahead of the hashing, while this call waits; the caller's thread
  // hashes and gets the stream's exceptions.
  TDigest HashStream(TStream& stream, int32_t maxBufferSize = DefaultHashBufferSize,
                     bool fromCurrent = false);
  // The whole file. Raises "Unable to open file " + path; quiet swallows
  // every error and answers the digest of empty input instead.
  TDigest HashFile(const std::wstring& path, bool quiet,
                   int32_t maxBufferSize = DefaultHashBufferSize);

 private:
  // RFC 2104 over this instance, block size BlockSize().
  TDigest Hmac(const std::string& key, const std::string& message);

  std::unique_ptr<uint8_t[]> FKeyBlock;  // HMAC key block of the self-test
};

extern template class THasherGen<TCRC32Digest>;
extern template class THasherGen<TCRC64Digest>;
extern template class THasherGen<TMD5Digest>;
extern template class THasherGen<TSHA1Digest>;
extern template class THasherGen<TSHA256Digest>;
extern template class THasherGen<TSHA512Digest>;

// Family bases: block size and stored self-test results. CRC-32C, SHA-1 and
// SHA-512 have no implementation; their bases exist for the digest forms.
class TCRC32BaseHasher : public THasherGen<TCRC32Digest> {
 public:
  int32_t BlockSize() const override;
  void CheckSample(const TCRC32Digest& digest, int index) const override;
};
class TCRC32CBaseHasher : public THasherGen<TCRC32Digest> {
 public:
  int32_t BlockSize() const override;
  void CheckSample(const TCRC32Digest& digest, int index) const override;
};
class TCRC64BaseHasher : public THasherGen<TCRC64Digest> {
 public:
  int32_t BlockSize() const override;
  void CheckSample(const TCRC64Digest& digest, int index) const override;
};
class TMD5BaseHasher : public THasherGen<TMD5Digest> {
 public:
  int32_t BlockSize() const override;
  void CheckSample(const TMD5Digest& digest, int index) const override;
};
class TSHA1BaseHasher : public THasherGen<TSHA1Digest> {
 public:
  int32_t BlockSize() const override;
  void CheckSample(const TSHA1Digest& digest, int index) const override;
};
class TSHA256BaseHasher : public THasherGen<TSHA256Digest> {
 public:
  int32_t BlockSize() const override;
  void CheckSample(const TSHA256Digest& digest, int index) const override;
};
class TSHA512BaseHasher : public THasherGen<TSHA512Digest> {
 public:
  int32_t BlockSize() const override;
  void CheckSample(const TSHA512Digest& digest, int index) const override;
};

// A class reference of a family: its name (for logs and tests) and its
// constructor. Create may raise (a BCrypt object that cannot be made).
template <class TBase>
struct THasherClassRef {
  const wchar_t* Name = nullptr;
  std::unique_ptr<TBase> (*Create)() = nullptr;
};
using TCRC32BaseHasherClass = THasherClassRef<TCRC32BaseHasher>;
using TCRC32CBaseHasherClass = THasherClassRef<TCRC32CBaseHasher>;
using TCRC64BaseHasherClass = THasherClassRef<TCRC64BaseHasher>;
using TMD5BaseHasherClass = THasherClassRef<TMD5BaseHasher>;
using TSHA1BaseHasherClass = THasherClassRef<TSHA1BaseHasher>;
using TSHA256BaseHasherClass = THasherClassRef<TSHA256BaseHasher>;
using TSHA512BaseHasherClass = THasherClassRef<TSHA512BaseHasher>;
using TCRC32BaseHasherClassDynArray = std::vector<TCRC32BaseHasherClass>;
using TCRC32CBaseHasherClassDynArray = std::vector<TCRC32CBaseHasherClass>;
using TCRC64BaseHasherClassDynArray = std::vector<TCRC64BaseHasherClass>;
using TMD5BaseHasherClassDynArray = std::vector<TMD5BaseHasherClass>;
using TSHA1BaseHasherClassDynArray = std::vector<TSHA1BaseHasherClass>;
using TSHA256BaseHasherClassDynArray = std::vector<TSHA256BaseHasherClass>;
using TSHA512BaseHasherClassDynArray = std::vector<TSHA512BaseHasherClass>;

// Creates one instance, runs its SelfTest three times and frees it. False
// (the exception logged with the tag "Hasher:") when anything raised.
template <class TBase>
bool TestHasherClass(const THasherClassRef<TBase>& hasherClass);

// New instance of the family's chosen class; the caller owns it. The first
// call chooses the family; while no candidate passes, every call raises
// "CRC32 hasher not found" (CRC64, MD5, SHA256 likewise).
std::unique_ptr<TCRC32BaseHasher> CreateCRC32Hasher();
std::unique_ptr<TCRC64BaseHasher> CreateCRC64Hasher();
std::unique_ptr<TMD5BaseHasher> CreateMD5Hasher();
std::unique_ptr<TSHA256BaseHasher> CreateSHA256Hasher();

// Choosing: registers the candidates in order of preference.
void ChooseCRC32Hasher();
void ChooseCRC64Hasher();
void ChooseMD5Hasher();
void ChooseSHA256Hasher();
// Self-tests the class; when it passes, appends it to the candidates and
// makes it the current class.
bool RegisterCRC32Hasher(const TCRC32BaseHasherClass& hasherClass);
bool RegisterCRC64Hasher(const TCRC64BaseHasherClass& hasherClass);
bool RegisterMD5Hasher(const TMD5BaseHasherClass& hasherClass);
bool RegisterSHA256Hasher(const TSHA256BaseHasherClass& hasherClass);

// The accepted candidates (in order) and the current class's name (null
// while unchosen). For reports and tests.
TCRC32BaseHasherClassDynArray CRC32HasherCandidates();
TCRC64BaseHasherClassDynArray CRC64HasherCandidates();
TMD5BaseHasherClassDynArray MD5HasherCandidates();
TSHA256BaseHasherClassDynArray SHA256HasherCandidates();
const wchar_t* CurrentCRC32HasherName();
const wchar_t* CurrentCRC64HasherName();
const wchar_t* CurrentMD5HasherName();
const wchar_t* CurrentSHA256HasherName();

// Tests only: forgets the family's choice. With an offer, the next choice
// registers the offered classes instead of the built-in ones; without one
// (nullptr) the built-in ones again.
void ResetCRC32FamilyForTest(const TCRC32BaseHasherClassDynArray* offer);
void ResetCRC64FamilyForTest(const TCRC64BaseHasherClassDynArray* offer);
void ResetMD5FamilyForTest(const TMD5BaseHasherClassDynArray* offer);
void ResetSHA256FamilyForTest(const TSHA256BaseHasherClassDynArray* offer);

// The calling thread's instance, created on first use; never free it.
TMD5BaseHasher& ThreadMD5Hasher();
TSHA256BaseHasher& ThreadSHA256Hasher();
// Frees the calling thread's instances (worker threads call it when their
// body ends; otherwise they go when the thread ends).
void FreeThreadHashers();

// Text forms. The From-text operations accept either case and answer false
// unless the text has exactly the digit count and only hexadecimal pairs.
std::wstring CRC32DigestToHex(TCRC32Digest digest);
std::wstring CRC64DigestToHex(TCRC64Digest digest);
std::wstring MD5DigestToHex(const TMD5Digest& digest);
std::wstring SHA1DigestToHex(const TSHA1Digest& digest);
std::wstring SHA256DigestToHex(const TSHA256Digest& digest);
std::wstring SHA512DigestToHex(const TSHA512Digest& digest);
bool HexToCRC32Digest(const std::wstring& text, TCRC32Digest& digest);
bool HexToCRC64Digest(const std::wstring& text, TCRC64Digest& digest);
bool HexToMD5Digest(const std::wstring& text, TMD5Digest& digest);
bool HexToSHA1Digest(const std::wstring& text, TSHA1Digest& digest);
bool HexToSHA256Digest(const std::wstring& text, TSHA256Digest& digest);
bool HexToSHA512Digest(const std::wstring& text, TSHA512Digest& digest);

bool SameMD5Digest(const TMD5Digest& a, const TMD5Digest& b);
bool SameSHA1Digest(const TSHA1Digest& a, const TSHA1Digest& b);
bool SameSHA256Digest(const TSHA256Digest& a, const TSHA256Digest& b);
bool SameSHA512Digest(const TSHA512Digest& a, const TSHA512Digest& b);
void ClearMD5Digest(TMD5Digest& digest);
