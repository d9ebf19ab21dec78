/*
 * Computes MD5 and SHA-256 digests through the Windows BCrypt API. Four process-wide slots, one
 * plain and one reusable per algorithm, hold providers that are opened on first use and then
 * shared by the hashers. A hasher's constructor requires its slot and raises if it is unusable,
 * while the Prepare functions only report that. A plain hash object makes a new BCrypt hash at
 * each Reset and destroys it in Finish; a reusable one keeps a single hash for its whole life.
 */
#include "common/BCryptHasherUtil.h"

#include <algorithm>
#include <mutex>

#include "common/Exceptions.h"
#include "common/TextUtil.h"

namespace {

constexpr LONG kStatusNotFound = static_cast<LONG>(0xC0000225);  // STATUS_NOT_FOUND

// One provider slot: the record and the status of its last open.
struct TProviderSlot {
  const wchar_t* Algorithm;
  uint32_t Flags;
  // The digest size in bytes that the algorithm must report, 16 for MD5 and 32 for SHA-256;
  // PrepareSlot refuses a provider that reports another.
  uint32_t DigestLength;
  TBCryptHashProvider Provider;
  LONG Status = kStatusNotFound;
};

// Guards the opening of all four slots, so two threads making their first hasher cannot both open
// the same provider.
std::mutex ProviderLock;
TProviderSlot MD5Plain{L"MD5", 0, 16, {}};
TProviderSlot MD5Reusable{L"MD5", BCRYPT_HASH_REUSABLE_FLAG, 16, {}};
TProviderSlot SHA256Plain{L"SHA256", 0, 32, {}};
TProviderSlot SHA256Reusable{L"SHA256", BCRYPT_HASH_REUSABLE_FLAG, 32, {}};

[[noreturn]] void RaiseStatus(const wchar_t* function, LONG status) {
  throw Exception(std::wstring(function) + L" " + IntToHexWidth8(static_cast<uint32_t>(status)));
}

void Check(const wchar_t* function, NTSTATUS status) {
  if (status < 0) RaiseStatus(function, status);
}

// Opens the slot's provider unless it is open; true when it is usable.
bool PrepareSlot(TProviderSlot& slot) {
  std::lock_guard<std::mutex> guard(ProviderLock);
  // A failed open leaves the handle null, so the next call tries again; an open provider is kept
  // and never reopened.
  if (!slot.Provider.Handle) slot.Status = OpenBCryptHashProvider(slot.Provider, slot.Algorithm,
                                                                  slot.Flags);
  // The provider stays open here, but the negative status makes this call and every later one
  // report the slot as unusable.
  if (slot.Provider.Handle && slot.Provider.HashDigestLength != slot.DigestLength)
    slot.Status = kStatusNotFound;
  return slot.Status >= 0;
}

const TBCryptHashProvider& RequireSlot(TProviderSlot& slot) {
  if (!PrepareSlot(slot)) RaiseStatus(L"BCryptOpenAlgorithmProvider", slot.Status);
  return slot.Provider;
}

// Succeeds only if the property fills exactly four bytes. On a size mismatch status can still be a
// success code, which is why the caller substitutes kStatusNotFound.
bool GetUInt32Property(BCRYPT_ALG_HANDLE handle, const wchar_t* name, uint32_t& value,
                       NTSTATUS& status) {
  ULONG got = 0;
  ULONG v = 0;
  status = BCryptGetProperty(handle, name, reinterpret_cast<PUCHAR>(&v), sizeof v, &got, 0);
  value = v;
  return status >= 0 && got == sizeof v;
}

}  // namespace

LONG OpenBCryptHashProvider(TBCryptHashProvider& provider, const wchar_t* algorithm,
                            uint32_t flags) {
  // Cleared first and filled only after both lengths are read, so a failed open leaves no half-set
  // record behind.
  provider = TBCryptHashProvider{};
  BCRYPT_ALG_HANDLE handle = nullptr;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, flags);
  if (status < 0 || !handle) return status < 0 ? status : kStatusNotFound;
  uint32_t objectLength = 0, digestLength = 0;
  if (!GetUInt32Property(handle, BCRYPT_OBJECT_LENGTH, objectLength, status) ||
      !GetUInt32Property(handle, BCRYPT_HASH_LENGTH, digestLength, status)) {
    // The handle has not been stored in the record yet, so it would leak if it were not closed
    // here.
    BCryptCloseAlgorithmProvider(handle, 0);
    return status < 0 ? status : kStatusNotFound;
  }
  provider.Handle = handle;
  provider.ObjectLength = objectLength;
  provider.HashDigestLength = digestLength;
  return 0;
}

bool PrepareMD5BCryptProvider(bool reusable) {
  return PrepareSlot(reusable ? MD5Reusable : MD5Plain);
}

bool PrepareSHA256BCryptProvider(bool reusable) {
  return PrepareSlot(reusable ? SHA256Reusable : SHA256Plain);
}

// ---------------------------------------------------------------- hash object

TBCryptHashObject::TBCryptHashObject(const TBCryptHashProvider& provider, bool reusable)
    : FProvider(provider),
      FObject(std::make_unique<uint8_t[]>(std::max<uint32_t>(provider.ObjectLength, 1))),
      FReusable(reusable) {
  // The reusable hash is created once, here, in the object's own buffer; a plain object gets its
  // hash from Reset.
  if (FReusable)
    Check(L"BCryptCreateHash",
          BCryptCreateHash(FProvider.Handle, &FHash, FObject.get(), FProvider.ObjectLength,
                           nullptr, 0, BCRYPT_HASH_REUSABLE_FLAG));
}

// The body runs before the members are destroyed, so the hash goes while the FObject buffer that
// holds its state still exists.
TBCryptHashObject::~TBCryptHashObject() {
  if (FHash) BCryptDestroyHash(FHash);
}

void TBCryptHashObject::Destroy() {
  BCRYPT_HASH_HANDLE hash = FHash;
  // Forgotten before the call is checked, so that if Check raises, the destructor does not destroy
  // the same handle a second time.
  FHash = nullptr;
  Check(L"BCryptDestroyHash", BCryptDestroyHash(hash));
}

void TBCryptHashObject::Reset() {
  if (FReusable) {
    // BCrypt returns a reusable hash to its starting state when it is finished, so pending data is
    // dropped by finishing into a scratch buffer; 64 bytes hold either digest. With nothing fed,
    // there is nothing to drop.
    if (FDataFed) {
      uint8_t scratch[64];
      Finish(scratch, FProvider.HashDigestLength);
    }
    return;
  }
  if (FHash) Destroy();
  Check(L"BCryptCreateHash", BCryptCreateHash(FProvider.Handle, &FHash, FObject.get(),
                                              FProvider.ObjectLength, nullptr, 0, 0));
}

void TBCryptHashObject::Update(const void* data, size_t length) {
  if (!FHash) return;
  if (FReusable) FDataFed = true;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    // BCryptHashData takes a 32-bit length, so larger input goes in parts of at most 1 GiB: 2.5
    // GiB is fed as 1, 1 and 0.5.
    ULONG part = static_cast<ULONG>(std::min<size_t>(length, 0x40000000));
    Check(L"BCryptHashData", BCryptHashData(FHash, const_cast<PUCHAR>(p), part, 0));
    p += part;
    length -= part;
  }
}

// Without a live hash this returns and leaves out untouched. A plain object is in that state after
// each Finish until the next Reset.
void TBCryptHashObject::Finish(uint8_t* out, uint32_t size) {
  if (!FHash) return;
  Check(L"BCryptFinishHash", BCryptFinishHash(FHash, out, size, 0));
  if (FReusable) FDataFed = false;
  else Destroy();
}

// ---------------------------------------------------------------- classes

TMD5BCryptHasher::TMD5BCryptHasher() : TMD5BCryptHasher(false) {}
TMD5BCryptHasher::TMD5BCryptHasher(bool reusable)
    : FObject(RequireSlot(reusable ? MD5Reusable : MD5Plain), reusable) {}

std::unique_ptr<TMD5BaseHasher> TMD5BCryptHasher::New() {
  return std::make_unique<TMD5BCryptHasher>();
}
std::unique_ptr<TMD5BaseHasher> TMD5BCryptReusableHasher::New() {
  return std::make_unique<TMD5BCryptReusableHasher>();
}

// The digest starts zeroed, so a second call on a plain hasher without a Reset in between returns
// all zeros, not the earlier digest.
TMD5Digest TMD5BCryptHasher::Final() {
  TMD5Digest digest{};
  FObject.Finish(digest.data(), static_cast<uint32_t>(digest.size()));
  return digest;
}

TSHA256BCryptHasher::TSHA256BCryptHasher() : TSHA256BCryptHasher(false) {}
TSHA256BCryptHasher::TSHA256BCryptHasher(bool reusable)
    : FObject(RequireSlot(reusable ? SHA256Reusable : SHA256Plain), reusable) {}

std::unique_ptr<TSHA256BaseHasher> TSHA256BCryptHasher::New() {
  return std::make_unique<TSHA256BCryptHasher>();
}
std::unique_ptr<TSHA256BaseHasher> TSHA256BCryptReusableHasher::New() {
  return std::make_unique<TSHA256BCryptReusableHasher>();
}

TSHA256Digest TSHA256BCryptHasher::Final() {
  TSHA256Digest digest{};
  FObject.Finish(digest.data(), static_cast<uint32_t>(digest.size()));
  return digest;
}

TMD5BaseHasherClass MD5BCryptHasherClass() {
  return {L"TMD5BCryptHasher", &TMD5BCryptHasher::New};
}
TMD5BaseHasherClass MD5BCryptReusableHasherClass() {
  return {L"TMD5BCryptReusableHasher", &TMD5BCryptReusableHasher::New};
}
TSHA256BaseHasherClass SHA256BCryptHasherClass() {
  return {L"TSHA256BCryptHasher", &TSHA256BCryptHasher::New};
}
TSHA256BaseHasherClass SHA256BCryptReusableHasherClass() {
  return {L"TSHA256BCryptReusableHasher", &TSHA256BCryptReusableHasher::New};
}
