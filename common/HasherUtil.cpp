/*
 * Computes CRC-32, CRC-64, MD5 and SHA-256 digests through whichever implementation of an
 * algorithm has passed its self-test. A Create call asks the family's registry, which on first use
 * runs the Choose function; that registers candidates one by one, and the last to pass SelfTest
 * becomes current. The instance then goes through Reset, Update and Final, directly or through the
 * Hash methods, and long files pass through a two-buffer reader thread. The registries are shared
 * by all threads, each under its own lock, while the per-thread instances hang on a fiber-local
 * slot and need none.
 */
#include "common/HasherUtil.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/BCryptHasherUtil.h"
#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/FileUtil.h"
#include "common/SoftHasherUtil.h"
#include "common/Streams.h"
#include "common/TextUtil.h"

namespace {

// ---------------------------------------------------------------- read-ahead

// Reads count bytes of a stream in pieces of bufferSize on a worker thread,
// one piece ahead of the caller, who takes them in order with Next. The
// stream is only touched by the worker until the reader is destroyed; a
// failure of the stream is raised again by Next.
class TReadAhead {
 public:
  TReadAhead(TStream& stream, int64_t count, int32_t bufferSize)
      : FStream(stream), FCount(count), FBufferSize(bufferSize) {
    for (TSlot& slot : FSlots) slot.Bytes.resize(static_cast<size_t>(bufferSize));
    // Started in the body, after both buffers have their size, because Run reads into them at
    // once.
    FWorker = std::thread([this] { Run(); });
  }
  ~TReadAhead() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      // Wakes a worker waiting for a free slot, so a caller that leaves early, for instance by an
      // exception in Update, does not hang in join. A Read already under way is still finished
      // first.
      FStop = true;
    }
    FChanged.notify_all();
    FWorker.join();
  }
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // The next piece (valid until the following call); length 0 at the end.
  std::pair<const uint8_t*, int32_t> Next() {
    std::unique_lock<std::mutex> lock(FLock);
    // A piece stays Full while the caller hashes it without the lock; freeing it only here keeps
    // the worker from overwriting it meanwhile.
    if (FTaken >= 0) {  // the piece handed out last time is free again
      FSlots[FTaken].Full = false;
      FChanged.notify_all();
    }
    TSlot& slot = FSlots[FNext];
    FChanged.wait(lock, [&] { return slot.Full || FFinished; });
    // Full is tested before the end and the error, so pieces read before a failure are still
    // delivered, and the exception comes after them.
    if (!slot.Full) {
      FTaken = -1;
      if (FError) std::rethrow_exception(FError);
      return {nullptr, 0};
    }
    FTaken = FNext;
    // Both sides start at slot 0 and alternate 0, 1, 0, 1, which keeps the pieces in stream order
    // without a queue.
    FNext ^= 1;
    return {slot.Bytes.data(), slot.Length};
  }

 private:
  struct TSlot {
    std::vector<uint8_t> Bytes;
    int32_t Length = 0;
    // Says who owns Bytes and Length: the worker while false, the caller while true. It changes
    // only under FLock, so the bytes themselves can be read and written outside it.
    bool Full = false;
  };

  void Run() {
    int index = 0;
    try {
      for (int64_t total = 0; total < FCount;) {
        TSlot& slot = FSlots[index];
        {
          std::unique_lock<std::mutex> lock(FLock);
          // With both slots full the worker sleeps here, which limits the read-ahead to two
          // buffers however slow the hashing is.
          FChanged.wait(lock, [&] { return !slot.Full || FStop; });
          if (FStop) break;
        }
        // Read runs without the lock, so Next can hand out the other slot in the meantime. The
        // request is cut to what is left of FCount, and a short read just makes a shorter piece.
        int32_t n = FStream.Read(slot.Bytes.data(),
                                 static_cast<int32_t>(std::min<int64_t>(FBufferSize, FCount - total)));
        // The stream ended before FCount bytes; Next then reports the end, and the digest covers
        // what was read.
        if (n <= 0) break;
        total += n;
        {
          std::lock_guard<std::mutex> lock(FLock);
          slot.Length = n;
          slot.Full = true;
        }
        FChanged.notify_all();
        index ^= 1;
      }
    } catch (...) {
      // An exception leaving a thread function would terminate the process, so it is kept for Next
      // to raise on the caller's thread.
      std::lock_guard<std::mutex> lock(FLock);
      FError = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(FLock);
      // Set after FError, so once Next sees the end it also sees the error that caused it.
      FFinished = true;
    }
    FChanged.notify_all();
  }

  TStream& FStream;
  const int64_t FCount;
  const int32_t FBufferSize;
  std::mutex FLock;
  std::condition_variable FChanged;
  TSlot FSlots[2];
  int FNext = 0;    // the slot Next hands out next
  int FTaken = -1;  // the slot the caller holds
  bool FStop = false, FFinished = false;
  std::exception_ptr FError;
  std::thread FWorker;
};

// ---------------------------------------------------------------- text forms

std::wstring BytesToHex(const uint8_t* p, size_t n) {
  static const wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring s(2 * n, L'0');
  // The high half of the byte comes first: 0x3C gives "3C".
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = kDigits[p[i] >> 4];
    s[2 * i + 1] = kDigits[p[i] & 15];
  }
  return s;
}

// Exactly 2n hexadecimal digits into n bytes.
bool HexToBytesExact(const std::wstring& text, uint8_t* p, size_t n) {
  // The length is tested first, so text with an odd or wrong digit count is refused before any
  // conversion.
  return text.size() == 2 * n && HexToBytes(text, p, static_cast<int>(n)) == static_cast<int>(n);
}

// A CRC text is the number as written: its first pair is the top byte.
template <class TNumber>
bool HexToNumber(const std::wstring& text, TNumber& value) {
  uint8_t bytes[sizeof(TNumber)];
  if (!HexToBytesExact(text, bytes, sizeof bytes)) return false;
  TNumber v = 0;
  // For "1CFB1A9A" v grows as 1C, 1CFB, 1CFB1A, 1CFB1A9A. It is built apart from value, which
  // stays unchanged when the text is refused.
  for (uint8_t b : bytes) v = static_cast<TNumber>((v << 8) | b);
  value = v;
  return true;
}

template <class TNumber>
std::wstring NumberToHex(TNumber value) {
  uint8_t bytes[sizeof(TNumber)];
  // The shift starts at the top byte, for a 32-bit number 24, 16, 8, 0, so the text does not
  // depend on the byte order in memory.
  for (size_t i = 0; i < sizeof bytes; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (8 * (sizeof bytes - 1 - i)));
  return BytesToHex(bytes, sizeof bytes);
}

// One text form per digest type, for the self-test.
std::wstring DigestText(uint32_t d) { return NumberToHex(d); }
std::wstring DigestText(uint64_t d) { return NumberToHex(d); }
template <size_t N>
std::wstring DigestText(const std::array<uint8_t, N>& d) {
  return BytesToHex(d.data(), N);
}
bool DigestFromText(const std::wstring& s, uint32_t& d) { return HexToNumber(s, d); }
bool DigestFromText(const std::wstring& s, uint64_t& d) { return HexToNumber(s, d); }
template <size_t N>
bool DigestFromText(const std::wstring& s, std::array<uint8_t, N>& d) {
  // Decoded into a local first, because a conversion that fails midway must not leave d half
  // written.
  std::array<uint8_t, N> bytes;
  if (!HexToBytesExact(s, bytes.data(), N)) return false;
  d = bytes;
  return true;
}

// ---------------------------------------------------------------- self-test data

// Stored results per family: empty input, S1, HMAC(S1, S1), HMAC(S3, S3).
using TSampleTexts = const wchar_t* const[4];
TSampleTexts kCRC32Samples = {L"00000000", L"1CFB1A9A", L"3E746BC2", L"44089EFD"};
TSampleTexts kCRC32CSamples = {L"00000000", L"49828936", L"37C403F9", L"E9399BDE"};
TSampleTexts kCRC64Samples = {L"0000000000000000", L"B340EC491EAAB652", L"081A360CC47922C6",
                              L"A7368029F7F23629"};
TSampleTexts kMD5Samples = {
    L"D41D8CD98F00B204E9800998ECF8427E", L"28BB180AFBAE687A6519753790441059",
    L"E182EE43D4F2AD79419D60A45049AAFD", L"E961CB314242C98EC8E60D8B17D17690"};
TSampleTexts kSHA1Samples = {
    L"DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", L"7E82D1E847464F9F0851DF220E4689A9BD612A76",
    L"ECC40B202EF58733885E9AFA216CC3D930A6A5F8", L"0B0FCAEADEED58CA6B1C6ED061CD13138A2C6C99"};
TSampleTexts kSHA256Samples = {
    L"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
    L"A6069238DECBC9CC2F32D8F745A637499852F7E4F0C44ABB08EB30831BBA42E5",
    L"708B3931D448F2F4B67B6AEF9A92C653CEB8137F0BDA8D6F17D7095E558DB48B",
    L"7D19188182F219614A291FC45ABF0FB3B63FC956C309A57E2422BD4120EB0329"};
// Each text is two adjacent literals that join into 128 digits, the 64 bytes of the digest.
TSampleTexts kSHA512Samples = {
    L"CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE"
    L"47D0D13C5D85F2B0FF8318D2877EEC2F63B931BD47417A81A538327AF927DA3E",
    L"B5D98F891D554B86B33FB09FAEBE61E525F5A86DF0596F532641F320596D611D"
    L"61BE7A706A5DA3F4AD96EA9D5148CC58761F53BB603800DE756A3214E980B0B8",
    L"8EA7D2BB42C0FC97E2E57F5CEED5804A2EEC47AE9B7A4631B09D4902D8C773D8"
    L"4BBD520E0392F5E7E847D652E05DD0F23D62D8EE2E1F25038A9DBC0173D7CB05",
    L"46D984354677C80F8CC42238C2FC5DF838FA9B7ACF4EFB9118F2B4EB353E129D"
    L"788D83CFE0EFB94680410C7CF1357D6447D88700A4364481C1D999A871218D04"};

template <class TDigest>
void CheckSampleText(const TDigest& digest, int index, TSampleTexts& samples) {
  std::wstring expected = index >= 0 && index < 4 ? samples[index] : L"";
  TDigest reference{};
  // The stored text is turned into a digest and compared as a value; a text that does not parse
  // raises too, so a damaged sample cannot count as a pass.
  if (!DigestFromText(expected, reference)) throw Exception(L"Self-test error " + expected);
  if (reference != digest)
    throw Exception(L"Self-test error ref=" + expected + L" sample=" + DigestText(digest));
}

// S1: "Test 1234" as UTF-16LE; S3: S1 doubled five times (32 copies).
std::string SampleS1() {
  static const wchar_t kText[] = L"Test 1234";
  // Nine characters of two bytes make 18; the terminator is left out.
  return std::string(reinterpret_cast<const char*>(kText), 18);
}
std::string SampleS3() {
  std::string s = SampleS1();
  // 18 bytes doubled five times are 576, longer than both block sizes in use (64 and 128), so as
  // an HMAC key S3 takes the path that hashes the key first.
  for (int i = 0; i < 5; ++i) s += s;
  return s;
}

// ---------------------------------------------------------------- family registry

// The candidates of one family and its current class. Choose and Register
// run under the family's lock (Choose registers, so the lock is re-entrant).
template <class TBase>
struct THasherFamily {
  std::recursive_mutex Lock;
  std::vector<THasherClassRef<TBase>> Candidates;
  std::optional<THasherClassRef<TBase>> Current;
  std::vector<THasherClassRef<TBase>> Offer;  // tests only
  bool HasOffer = false;

  // The self-test runs under the lock, so other threads wait until the verdict is in. Each pass
  // overwrites Current, hence the last accepted class wins; a failed one leaves the earlier choice
  // standing.
  bool Register(const THasherClassRef<TBase>& hasherClass) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    if (!TestHasherClass(hasherClass)) return false;
    Candidates.push_back(hasherClass);
    Current = hasherClass;
    return true;
  }

  // Registers the offered classes when a test set some; true if it did.
  bool RegisterOffer() {
    if (!HasOffer) return false;
    // Results are ignored here: if no offered class passes, Current stays empty and CheckChosen
    // raises. An empty offer ends the same way and does not fall back to the built-in classes.
    for (const THasherClassRef<TBase>& c : Offer) Register(c);
    return true;
  }

  void CheckChosen(const wchar_t* notFound) {
    if (!Current) throw Exception(notFound);
  }

  // The lock is taken up to three deep on one thread: here, in choose and in Register. If choose
  // raises, Current is still empty and the next call tries again.
  std::unique_ptr<TBase> Create(void (*choose)()) {
    THasherClassRef<TBase> chosen;
    {
      std::lock_guard<std::recursive_mutex> guard(Lock);
      if (!Current) choose();
      // Current is set here, since choose ends with CheckChosen. The reference is copied so that
      // the instance can be built outside the lock and slow constructors do not hold up other
      // threads.
      chosen = *Current;
    }
    return chosen.Create();
  }

  std::vector<THasherClassRef<TBase>> List() {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    return Candidates;
  }

  const wchar_t* CurrentName() {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    return Current ? Current->Name : nullptr;
  }

  // The offer is copied, so the caller's list need not outlive the call. Instances already handed
  // out, the per-thread ones included, keep their old class.
  void ResetForTest(const std::vector<THasherClassRef<TBase>>* offer) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    Candidates.clear();
    Current.reset();
    HasOffer = offer != nullptr;
    Offer = offer ? *offer : std::vector<THasherClassRef<TBase>>();
  }
};

// One lock per family, so self-testing the candidates of one does not block users of another.
THasherFamily<TCRC32BaseHasher> CRC32Family;
THasherFamily<TCRC64BaseHasher> CRC64Family;
THasherFamily<TMD5BaseHasher> MD5Family;
THasherFamily<TSHA256BaseHasher> SHA256Family;

// The calling thread's instances, in a fiber-local slot of their own rather
// than a C++ thread_local: mingw-w64 runs thread_local destructors at thread
// exit in no fixed order with the release of the thread's emulated TLS
// block, and under load a destructor ran on freed memory. The slot's
// callback frees what a thread left when it ends; worker threads free
// theirs earlier through FreeThreadHashers.
struct TThreadHashers {
  std::unique_ptr<TMD5BaseHasher> MD5;
  std::unique_ptr<TSHA256BaseHasher> SHA256;
};

// Windows calls this with the slot's value when a thread ends, if that value is not null.
void WINAPI FreeThreadHashersSlot(void* data) { delete static_cast<TThreadHashers*>(data); }

DWORD ThreadHashersSlot() {
  // The static is initialised once even when threads race, and all of them use the same index. A
  // failed allocation is kept as well, so it is not tried again.
  static const DWORD slot = FlsAlloc(FreeThreadHashersSlot);
  return slot;
}

TThreadHashers& ThreadHashers() {
  DWORD slot = ThreadHashersSlot();
  if (slot == FLS_OUT_OF_INDEXES) throw Exception(L"No thread slot for the hashers");
  auto* hashers = static_cast<TThreadHashers*>(FlsGetValue(slot));
  if (!hashers) {
    hashers = new TThreadHashers;
    // Until the slot holds the pointer, nothing else would free the object, so it is deleted here
    // on failure.
    if (!FlsSetValue(slot, hashers)) {
      delete hashers;
      throw Exception(L"No thread slot for the hashers");
    }
  }
  return *hashers;
}

}  // namespace

// ---------------------------------------------------------------- THasherGen

template <class TDigest>
void THasherGen<TDigest>::GetDigest(void* dest, size_t count) {
  // Final ends the computation, so Reset must come before the next data. With count above the
  // digest size, the rest of dest stays untouched.
  TDigest digest = Final();
  std::memcpy(dest, &digest, std::min(count, sizeof digest));
}

template <class TDigest>
TDigest THasherGen<TDigest>::HashBuffer(const void* data, size_t length) {
  // Resetting first discards anything fed earlier, so a computation in progress on the same
  // instance is lost.
  Reset();
  Update(data, length);
  return Final();
}

template <class TDigest>
TDigest THasherGen<TDigest>::HashRawString(const std::string& bytes) {
  return HashBuffer(bytes.data(), bytes.size());
}

template <class TDigest>
TDigest THasherGen<TDigest>::HashText(const std::wstring& text) {
  static_assert(sizeof(wchar_t) == 2, "UTF-16 code units");
  // Counts bytes, not characters: "ab" feeds the four bytes 61 00 62 00.
  return HashBuffer(text.data(), text.size() * 2);
}

template <class TDigest>
TDigest THasherGen<TDigest>::HashStream(TStream& stream, int32_t maxBufferSize,
                                        bool fromCurrent) {
  int64_t size = stream.GetStreamSize();
  int64_t start = stream.GetPosition();
  // A position past the end would give a negative count; it becomes 0.
  int64_t count = std::max<int64_t>(fromCurrent ? size - start : size, 0);
  // A limit of zero or less is raised to 1, and a short stream gets a buffer of just its own size.
  // For count 0 the buffer is empty and neither path reads.
  int32_t bufferSize = static_cast<int32_t>(std::min<int64_t>(count, std::max(maxBufferSize, 1)));
  Reset();
  try {
    if (!fromCurrent) stream.SetPosition(0);
    // With the default 65536-byte buffer, 300000 bytes exceed 131072 and go to the worker as four
    // full pieces and one of 37856, if each read is filled. 100000 bytes are read here as 65536
    // and 34464. Streams that are not handle streams, such as the memory stream of the self-test,
    // take the plain loop at any size. The product is 64-bit, so a huge buffer size cannot
    // overflow it.
    if (count > 2 * int64_t{bufferSize} && dynamic_cast<THandleStream*>(&stream)) {
      // A file is read on a worker while the bytes before are hashed.
      TReadAhead reader(stream, count, bufferSize);
      for (;;) {
        auto [data, n] = reader.Next();
        if (n <= 0) break;
        Update(data, static_cast<size_t>(n));
      }
    } else {
      std::vector<uint8_t> buffer(bufferSize);
      for (int64_t total = 0; total < count;) {
        int32_t n = stream.Read(buffer.data(),
                                static_cast<int32_t>(std::min<int64_t>(bufferSize, count - total)));
        if (n <= 0) break;
        Update(buffer.data(), n);
        total += n;
      }
    }
  } catch (...) {
    // Unwinding has already destroyed the reader and joined its worker, so the stream belongs to
    // this thread again and may be moved.
    stream.SetPosition(start);
    throw;
  }
  stream.SetPosition(start);
  return Final();
}

template <class TDigest>
TDigest THasherGen<TDigest>::HashFile(const std::wstring& path, bool quiet,
                                      int32_t maxBufferSize) {
  try {
    std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomRead);
    if (!file) throw Exception(L"Unable to open file " + path);
    return HashStream(*file, maxBufferSize, false);
  } catch (const std::exception&) {
    // Raised again for a caller who wants the error; with quiet, a file that cannot be read and an
    // empty file give the same digest.
    if (!quiet) throw;
  }
  // The failure may have come after part of the file was hashed; without this Reset those bytes
  // would end up in the digest.
  Reset();
  return Final();
}

template <class TDigest>
TDigest THasherGen<TDigest>::Hmac(const std::string& key, const std::string& message) {
  const size_t blockSize = static_cast<size_t>(BlockSize());
  // Kept for later calls, as the block size is fixed per class. The memset below then matters
  // twice: it pads a short key with zeros and wipes the block left by the previous call.
  if (!FKeyBlock) FKeyBlock = std::make_unique<uint8_t[]>(blockSize);
  uint8_t* block = FKeyBlock.get();
  std::memset(block, 0, blockSize);
  if (key.size() > blockSize) {
    // Uses this same instance, so it must be done before the inner pass begins. A key of exactly
    // the block size is not hashed.
    TDigest keyDigest = HashRawString(key);
    std::memcpy(block, &keyDigest, std::min(sizeof keyDigest, blockSize));
  } else {
    std::memcpy(block, key.data(), key.size());
  }
  for (size_t i = 0; i < blockSize; ++i) block[i] ^= 0x36;
  Reset();
  Update(block, blockSize);
  Update(message.data(), message.size());
  TDigest inner = Final();
  // Turns the inner pad into the outer one without the key: a key byte 0x54 became 0x62 and now
  // becomes 0x08, which is 0x54 ^ 0x5C.
  for (size_t i = 0; i < blockSize; ++i) block[i] ^= 0x6A;  // 0x36 ^ 0x6A = 0x5C
  // One instance does both passes, so inner had to be taken with Final before this Reset.
  Reset();
  Update(block, blockSize);
  Update(&inner, sizeof inner);  // a CRC as its little-endian bytes
  return Final();
}

template <class TDigest>
void THasherGen<TDigest>::SelfTest() {
  const std::string s1 = SampleS1();
  Reset();
  Update(s1.data(), s1.size());
  CheckSample(Final(), 1);
  Reset();
  // An Update of length 0 must leave the state as Reset made it, so the result has to be the
  // digest of empty input.
  Update(s1.data(), 0);
  CheckSample(Final(), 0);
  TMemoryStream stream;
  stream.WriteBuffer(s1.data(), static_cast<int32_t>(s1.size()));
  // The 18 bytes arrive in one piece, then in 18, 9 and 6, which exercises the collecting of
  // partial blocks. Passing false hashes from offset 0, wherever the writing left the position.
  for (int32_t bufferSize : {4096, 1, 2, 3}) CheckSample(HashStream(stream, bufferSize, false), 1);
  // S1 is shorter than a block, so this covers the zero-padded key, and the next HMAC the hashed
  // one.
  CheckSample(Hmac(s1, s1), 2);
  const std::string s3 = SampleS3();
  CheckSample(Hmac(s3, s3), 3);
}

// The member bodies exist only in this unit and the header declares these instances extern, so a
// new digest type needs a line in both places or it will not link.
template class THasherGen<TCRC32Digest>;
template class THasherGen<TCRC64Digest>;
template class THasherGen<TMD5Digest>;
template class THasherGen<TSHA1Digest>;
template class THasherGen<TSHA256Digest>;
template class THasherGen<TSHA512Digest>;

// ---------------------------------------------------------------- family bases

#define VEL_FAMILY_BASE(Class, Digest, Block, Samples)                   \
  int32_t Class::BlockSize() const { return Block; }                     \
  void Class::CheckSample(const Digest& digest, int index) const {       \
    CheckSampleText(digest, index, Samples);                             \
  }
// The third argument sets the HMAC padding, so changing it would make the stored HMAC samples of
// that family fail.
VEL_FAMILY_BASE(TCRC32BaseHasher, TCRC32Digest, 64, kCRC32Samples)
VEL_FAMILY_BASE(TCRC32CBaseHasher, TCRC32Digest, 64, kCRC32CSamples)
VEL_FAMILY_BASE(TCRC64BaseHasher, TCRC64Digest, 64, kCRC64Samples)
VEL_FAMILY_BASE(TMD5BaseHasher, TMD5Digest, 64, kMD5Samples)
VEL_FAMILY_BASE(TSHA1BaseHasher, TSHA1Digest, 64, kSHA1Samples)
VEL_FAMILY_BASE(TSHA256BaseHasher, TSHA256Digest, 64, kSHA256Samples)
VEL_FAMILY_BASE(TSHA512BaseHasher, TSHA512Digest, 128, kSHA512Samples)
#undef VEL_FAMILY_BASE

// ---------------------------------------------------------------- choosing

template <class TBase>
bool TestHasherClass(const THasherClassRef<TBase>& hasherClass) {
  try {
    // Inside the try because Create may raise too, which rejects the class just like a wrong
    // digest.
    std::unique_ptr<TBase> hasher = hasherClass.Create();
    // Repeated on one instance to show that it gives the same results when reused after Final.
    for (int run = 0; run < 3; ++run) hasher->SelfTest();
    return true;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"Hasher:");
    return false;
  }
}
template bool TestHasherClass(const TCRC32BaseHasherClass&);
template bool TestHasherClass(const TCRC64BaseHasherClass&);
template bool TestHasherClass(const TMD5BaseHasherClass&);
template bool TestHasherClass(const TSHA256BaseHasherClass&);

// Registering a class before the first Create call makes it current, so Create no longer runs
// Choose and the built-in candidates are not tried. Later on it replaces the class for new
// instances only.
bool RegisterCRC32Hasher(const TCRC32BaseHasherClass& c) { return CRC32Family.Register(c); }
bool RegisterCRC64Hasher(const TCRC64BaseHasherClass& c) { return CRC64Family.Register(c); }
bool RegisterMD5Hasher(const TMD5BaseHasherClass& c) { return MD5Family.Register(c); }
bool RegisterSHA256Hasher(const TSHA256BaseHasherClass& c) { return SHA256Family.Register(c); }

void ChooseCRC32Hasher() {
  // Held across the whole choice, so no other thread sees a family with only some of its
  // candidates tried.
  std::lock_guard<std::recursive_mutex> guard(CRC32Family.Lock);
  if (!CRC32Family.RegisterOffer()) RegisterCRC32Hasher(CRC32SoftHasherClass());
  CRC32Family.CheckChosen(L"CRC32 hasher not found");
}

void ChooseCRC64Hasher() {
  std::lock_guard<std::recursive_mutex> guard(CRC64Family.Lock);
  if (!CRC64Family.RegisterOffer()) RegisterCRC64Hasher(CRC64SoftHasherClass());
  CRC64Family.CheckChosen(L"CRC64 hasher not found");
}

void ChooseMD5Hasher() {
  std::lock_guard<std::recursive_mutex> guard(MD5Family.Lock);
  if (!MD5Family.RegisterOffer()) {
    // The order runs from least to most preferred. If the reusable class fails its self-test, the
    // plain BCrypt class stays current, and if that fails too, the software one.
    RegisterMD5Hasher(MD5SoftHasherClass());
    // The flag must match the class registered: false for the plain one, true for the reusable
    // one. A provider that cannot be prepared only drops its own candidate.
    if (PrepareMD5BCryptProvider(false)) RegisterMD5Hasher(MD5BCryptHasherClass());
    if (PrepareMD5BCryptProvider(true)) RegisterMD5Hasher(MD5BCryptReusableHasherClass());
  }
  MD5Family.CheckChosen(L"MD5 hasher not found");
}

void ChooseSHA256Hasher() {
  std::lock_guard<std::recursive_mutex> guard(SHA256Family.Lock);
  if (!SHA256Family.RegisterOffer()) {
    RegisterSHA256Hasher(SHA256SoftHasherClass());
    if (PrepareSHA256BCryptProvider(false)) RegisterSHA256Hasher(SHA256BCryptHasherClass());
    if (PrepareSHA256BCryptProvider(true))
      RegisterSHA256Hasher(SHA256BCryptReusableHasherClass());
  }
  SHA256Family.CheckChosen(L"SHA256 hasher not found");
}

std::unique_ptr<TCRC32BaseHasher> CreateCRC32Hasher() {
  return CRC32Family.Create(&ChooseCRC32Hasher);
}
std::unique_ptr<TCRC64BaseHasher> CreateCRC64Hasher() {
  return CRC64Family.Create(&ChooseCRC64Hasher);
}
std::unique_ptr<TMD5BaseHasher> CreateMD5Hasher() { return MD5Family.Create(&ChooseMD5Hasher); }
std::unique_ptr<TSHA256BaseHasher> CreateSHA256Hasher() {
  return SHA256Family.Create(&ChooseSHA256Hasher);
}

// These queries do not trigger a choice: before the first one the lists are empty.
TCRC32BaseHasherClassDynArray CRC32HasherCandidates() { return CRC32Family.List(); }
TCRC64BaseHasherClassDynArray CRC64HasherCandidates() { return CRC64Family.List(); }
TMD5BaseHasherClassDynArray MD5HasherCandidates() { return MD5Family.List(); }
TSHA256BaseHasherClassDynArray SHA256HasherCandidates() { return SHA256Family.List(); }
const wchar_t* CurrentCRC32HasherName() { return CRC32Family.CurrentName(); }
const wchar_t* CurrentCRC64HasherName() { return CRC64Family.CurrentName(); }
const wchar_t* CurrentMD5HasherName() { return MD5Family.CurrentName(); }
const wchar_t* CurrentSHA256HasherName() { return SHA256Family.CurrentName(); }

void ResetCRC32FamilyForTest(const TCRC32BaseHasherClassDynArray* offer) {
  CRC32Family.ResetForTest(offer);
}
void ResetCRC64FamilyForTest(const TCRC64BaseHasherClassDynArray* offer) {
  CRC64Family.ResetForTest(offer);
}
void ResetMD5FamilyForTest(const TMD5BaseHasherClassDynArray* offer) {
  MD5Family.ResetForTest(offer);
}
void ResetSHA256FamilyForTest(const TSHA256BaseHasherClassDynArray* offer) {
  SHA256Family.ResetForTest(offer);
}

// ---------------------------------------------------------------- per-thread instances

TMD5BaseHasher& ThreadMD5Hasher() {
  TThreadHashers& hashers = ThreadHashers();
  // If creation raises, the member stays null and the next call tries again. Callers on one thread
  // share the instance, so a Hash call made between another's Reset and Final destroys that
  // computation.
  if (!hashers.MD5) hashers.MD5 = CreateMD5Hasher();
  return *hashers.MD5;
}

TSHA256BaseHasher& ThreadSHA256Hasher() {
  TThreadHashers& hashers = ThreadHashers();
  if (!hashers.SHA256) hashers.SHA256 = CreateSHA256Hasher();
  return *hashers.SHA256;
}

void FreeThreadHashers() {
  DWORD slot = ThreadHashersSlot();
  if (slot == FLS_OUT_OF_INDEXES) return;
  auto* hashers = static_cast<TThreadHashers*>(FlsGetValue(slot));
  if (!hashers) return;
  // Cleared before the delete, so the callback at thread end does not free the object a second
  // time and a later access builds a new one.
  FlsSetValue(slot, nullptr);
  delete hashers;
}

// ---------------------------------------------------------------- text forms

std::wstring CRC32DigestToHex(TCRC32Digest digest) { return NumberToHex(digest); }
std::wstring CRC64DigestToHex(TCRC64Digest digest) { return NumberToHex(digest); }
std::wstring MD5DigestToHex(const TMD5Digest& digest) { return DigestText(digest); }
std::wstring SHA1DigestToHex(const TSHA1Digest& digest) { return DigestText(digest); }
std::wstring SHA256DigestToHex(const TSHA256Digest& digest) { return DigestText(digest); }
std::wstring SHA512DigestToHex(const TSHA512Digest& digest) { return DigestText(digest); }

// As with the other From-text functions, digest keeps its old value when the answer is false.
bool HexToCRC32Digest(const std::wstring& text, TCRC32Digest& digest) {
  return HexToNumber(text, digest);
}
bool HexToCRC64Digest(const std::wstring& text, TCRC64Digest& digest) {
  return HexToNumber(text, digest);
}
bool HexToMD5Digest(const std::wstring& text, TMD5Digest& digest) {
  return DigestFromText(text, digest);
}
bool HexToSHA1Digest(const std::wstring& text, TSHA1Digest& digest) {
  return DigestFromText(text, digest);
}
bool HexToSHA256Digest(const std::wstring& text, TSHA256Digest& digest) {
  return DigestFromText(text, digest);
}
bool HexToSHA512Digest(const std::wstring& text, TSHA512Digest& digest) {
  return DigestFromText(text, digest);
}

bool SameMD5Digest(const TMD5Digest& a, const TMD5Digest& b) { return a == b; }
bool SameSHA1Digest(const TSHA1Digest& a, const TSHA1Digest& b) { return a == b; }
bool SameSHA256Digest(const TSHA256Digest& a, const TSHA256Digest& b) { return a == b; }
bool SameSHA512Digest(const TSHA512Digest& a, const TSHA512Digest& b) { return a == b; }
void ClearMD5Digest(TMD5Digest& digest) { digest.fill(0); }
