// SoftHasherUtil: the portable software hashers of the hasher families
// (HasherUtil.h). Callers normally get them through the families' Create
// operations; they are named here for the family choice and for tests.
//
//   TCRC32SoftHasher  CRC-32/ISO-HDLC (zlib, gzip): reflected 0xEDB88320,
//                     preset and final xor 0xFFFFFFFF
//   TCRC64SoftHasher  CRC-64/WE: 0x42F0E1EBA9EA3693 most significant bit
//                     first, preset and final xor all ones
//   TMD5SoftHasher    MD5 (RFC 1321)
//   TSHA256SoftHasher SHA-256 (FIPS 180-4); Final wipes the context
//
// Final leaves the CRC registers as they are (a CRC may be read twice);
// MD5 and SHA-256 need a Reset before the next digest.
// Threads: an instance belongs to one thread at a time; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/HasherUtil.h"

class TCRC32SoftHasher : public TCRC32BaseHasher {
 public:
  static std::unique_ptr<TCRC32BaseHasher> New();
  void Reset() override { FRegister = 0xFFFFFFFFu; }
  void Update(const void* data, size_t length) override;
  TCRC32Digest Final() override { return FRegister ^ 0xFFFFFFFFu; }

 private:
  uint32_t FRegister = 0;
};

class TCRC64SoftHasher : public TCRC64BaseHasher {
 public:
  static std::unique_ptr<TCRC64BaseHasher> New();
  void Reset() override { FRegister = ~uint64_t{0}; }
  void Update(const void* data, size_t length) override;
  TCRC64Digest Final() override { return ~FRegister; }

 private:
  uint64_t FRegister = 0;
};

class TMD5SoftHasher : public TMD5BaseHasher {
 public:
  static std::unique_ptr<TMD5BaseHasher> New();
  void Reset() override;
  void Update(const void* data, size_t length) override;
  TMD5Digest Final() override;

 private:
  uint32_t FState[4] = {};
  uint64_t FByteCount = 0;
  uint8_t FBuffer[64] = {};
};

class TSHA256SoftHasher : public TSHA256BaseHasher {
 public:
  static std::unique_ptr<TSHA256BaseHasher> New();
  ~TSHA256SoftHasher() override;
  void Reset() override;
  void Update(const void* data, size_t length) override;
  TSHA256Digest Final() override;

 private:
  void Wipe();

  uint32_t FState[8] = {};
  uint64_t FBitCount = 0;
  uint8_t FBuffer[64] = {};
  uint32_t FFill = 0;
};

// Class references of the software hashers.
TCRC32BaseHasherClass CRC32SoftHasherClass();
TCRC64BaseHasherClass CRC64SoftHasherClass();
TMD5BaseHasherClass MD5SoftHasherClass();
TSHA256BaseHasherClass SHA256SoftHasherClass();
