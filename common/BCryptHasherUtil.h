// BCryptHasherUtil: the MD5 and SHA-256 hashers over the system's CNG hashing
// (bcrypt.dll, a delayed import: without it every call fails and only the
// software hashers qualify).
//
//   TMD5BCryptHasher / TSHA256BCryptHasher: a new hash object per digest
//     (made by Reset, destroyed by Final).
//   TMD5BCryptReusableHasher / TSHA256BCryptReusableHasher: one hash object
//     made at construction with BCRYPT_HASH_REUSABLE_FLAG, ready again after
//     every finish; Reset after data without Final throws the pending digest
//     away.
//
// Providers: one plain and one reusable provider per algorithm, opened on
// first use and kept for the rest of the process.
// Threads: providers are opened under a lock; an instance belongs to one
// thread at a time.
// Errors: a failing call raises Exception "<function> <status as 8 upper-case
// hex digits>" ("BCryptHashData C0000008").
#pragma once

#include <windows.h>

#include <bcrypt.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/HasherUtil.h"

// An opened algorithm provider; all zero when it could not be opened.
struct TBCryptHashProvider {
  BCRYPT_ALG_HANDLE Handle = nullptr;
  uint32_t ObjectLength = 0;
  uint32_t HashDigestLength = 0;
};

// BCryptOpenAlgorithmProvider(algorithm, no implementation, flags), then
// the "ObjectLength" and "HashDigestLength" properties. Any failure zeroes
// the record (closing what was opened) and answers the failing status;
// 0 on success.
LONG OpenBCryptHashProvider(TBCryptHashProvider& provider, const wchar_t* algorithm,
                            uint32_t flags);

// Opens the algorithm's plain or reusable provider once; true when it is
// open and reports the algorithm's digest length (16 for MD5, 32 for
// SHA-256).
bool PrepareMD5BCryptProvider(bool reusable);
bool PrepareSHA256BCryptProvider(bool reusable);

// One CNG hash object of a provider, with the plain or the reusable life
// cycle described above.
class TBCryptHashObject {
 public:
  TBCryptHashObject(const TBCryptHashProvider& provider, bool reusable);
  ~TBCryptHashObject();
  TBCryptHashObject(const TBCryptHashObject&) = delete;
  TBCryptHashObject& operator=(const TBCryptHashObject&) = delete;

  void Reset();
  void Update(const void* data, size_t length);
  // Writes size bytes of the digest; the plain object leaves out untouched
  // when no Reset made a hash handle.
  void Finish(uint8_t* out, uint32_t size);

 private:
  void Destroy();

  const TBCryptHashProvider& FProvider;
  std::unique_ptr<uint8_t[]> FObject;  // ObjectLength bytes
  BCRYPT_HASH_HANDLE FHash = nullptr;
  bool FReusable;
  bool FDataFed = false;  // reusable: data since the last finish
};

class TMD5BCryptHasher : public TMD5BaseHasher {
 public:
  // Raises when the provider cannot be opened.
  TMD5BCryptHasher();
  static std::unique_ptr<TMD5BaseHasher> New();
  void Reset() override { FObject.Reset(); }
  void Update(const void* data, size_t length) override { FObject.Update(data, length); }
  TMD5Digest Final() override;

 protected:
  explicit TMD5BCryptHasher(bool reusable);
  TBCryptHashObject FObject;
};

class TMD5BCryptReusableHasher : public TMD5BCryptHasher {
 public:
  TMD5BCryptReusableHasher() : TMD5BCryptHasher(true) {}
  static std::unique_ptr<TMD5BaseHasher> New();
};

class TSHA256BCryptHasher : public TSHA256BaseHasher {
 public:
  TSHA256BCryptHasher();
  static std::unique_ptr<TSHA256BaseHasher> New();
  void Reset() override { FObject.Reset(); }
  void Update(const void* data, size_t length) override { FObject.Update(data, length); }
  TSHA256Digest Final() override;

 protected:
  explicit TSHA256BCryptHasher(bool reusable);
  TBCryptHashObject FObject;
};

class TSHA256BCryptReusableHasher : public TSHA256BCryptHasher {
 public:
  TSHA256BCryptReusableHasher() : TSHA256BCryptHasher(true) {}
  static std::unique_ptr<TSHA256BaseHasher> New();
};

// Class references.
TMD5BaseHasherClass MD5BCryptHasherClass();
TMD5BaseHasherClass MD5BCryptReusableHasherClass();
TSHA256BaseHasherClass SHA256BCryptHasherClass();
TSHA256BaseHasherClass SHA256BCryptReusableHasherClass();
