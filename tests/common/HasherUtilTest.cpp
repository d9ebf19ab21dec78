/*
 * Checks the hashing classes from four sides: known digests, agreement of the software classes
 * with the BCrypt ones, the choice a family makes among its candidates, and the instances kept per
 * thread. Most digests are compared as upper-case hex text, so the conversion functions are
 * exercised along with the hashing. A family's candidate list is shared by all threads of the
 * process, so the tests that replace one use the HasherChoice fixture, which puts the built-in
 * list back. Such a test installs its list first and asks for a hasher afterwards.
 */
#include "common/HasherUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/BCryptHasherUtil.h"
#include "common/Exceptions.h"
#include "common/FileUtil.h"
#include "common/SoftHasherUtil.h"
#include "tests/support/TestSupport.h"

namespace {

// The seed fixes the bytes: the standard lays down the output sequence of mt19937, so a failing
// length can be repeated exactly. Each character takes the low eight bits of one draw.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Feeds data in random chunk sizes (including empty ones).
template <class THasher>
auto HashChunked(THasher& h, const std::string& data, uint32_t seed) {
  // A generator of its own, so the chunk sizes depend on this seed alone and not on how the data
  // was made.
  std::mt19937 gen(seed);
  h.Reset();
  size_t pos = 0;
  while (pos < data.size()) {
    // The remainder gives sizes from 0 to 299. A size of 0 feeds an empty chunk and leaves pos
    // where it is for the next pass; the minimum keeps the last chunk inside the data.
    size_t n = std::min<size_t>(gen() % 300, data.size() - pos);
    h.Update(data.data() + pos, n);
    pos += n;
  }
  return h.Final();
}

// Cuts every wide character to one byte, which suits the ASCII class names and hex texts it is
// given here for messages.
std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// A CRC-32 that gives wrong digests, to show that a failing candidate is
// never chosen.
class TBrokenCRC32Hasher : public TCRC32BaseHasher {
 public:
  // Has the form of the creator function that a candidate entry holds beside its name;
  // FailingCandidates passes its address.
  static std::unique_ptr<TCRC32BaseHasher> New() { return std::make_unique<TBrokenCRC32Hasher>(); }
  void Reset() override { FSoft.Reset(); }
  void Update(const void* d, size_t n) override { FSoft.Update(d, n); }
  // One flipped bit is enough to make the digest wrong for every input, while Reset and Update
  // work as usual.
  TCRC32Digest Final() override { return FSoft.Final() ^ 1; }

 private:
  TCRC32SoftHasher FSoft;
};

// An MD5 that counts its live instances, to see per-thread instances freed.
std::atomic<int> LiveCountingMD5{0};
// Hashes exactly like the software MD5, so it passes as a candidate; the constructor and
// destructor just keep the count. The count is atomic because sixteen threads create and destroy
// instances at the same time.
class TCountingMD5Hasher : public TMD5SoftHasher {
 public:
  static std::unique_ptr<TMD5BaseHasher> New() { return std::make_unique<TCountingMD5Hasher>(); }
  TCountingMD5Hasher() { ++LiveCountingMD5; }
  // An override, so the count also drops when an instance is deleted through the TMD5BaseHasher
  // pointer that New returns.
  ~TCountingMD5Hasher() override { --LiveCountingMD5; }
};

// Restores the built-in choice of every family after a test changed it.
class HasherChoice : public ::testing::Test {
 protected:
  // Runs after a failed assertion too. The thread's own hashers were made from the list the test
  // installed, so they are freed here as well; otherwise a later test on this thread would be
  // handed them. CRC64 is missing because no test here replaces its candidates.
  void TearDown() override {
    FreeThreadHashers();
    ResetCRC32FamilyForTest(nullptr);
    ResetMD5FamilyForTest(nullptr);
    ResetSHA256FamilyForTest(nullptr);
  }
};

}  // namespace

// Published check values of every software algorithm, fed whole and in
// chunks of every size from 1 to 7.
TEST(HasherUtil, SoftwareKnownAnswers) {
  const std::string a1m(1000000, 'a');
  // The 55 and 56 byte rows sit on either side of the padding limit: 55 data bytes, the 0x80 byte
  // and the 8-byte length fill one 64-byte block exactly (55 + 1 + 8 = 64), while 56 bytes need a
  // second block. The 448-bit SHA-256 row is 56 bytes long for the same effect.
  struct Row {
    const char* name;
    std::string data;
    std::wstring expected;
  } rows[] = {
      {"crc32 check", "123456789", L"CBF43926"},
      {"crc64 check", "123456789", L"62EC59E3F1A4F00A"},
      {"md5 empty", "", L"D41D8CD98F00B204E9800998ECF8427E"},
      {"md5 abc", "abc", L"900150983CD24FB0D6963F7D28E17F72"},
      {"md5 alphabet", "abcdefghijklmnopqrstuvwxyz", L"C3FCD3D76192E4007DFB496CCA67E13B"},
      {"md5 80 digits", Repeat("1234567890", 8), L"57EDF4A22BE3C955AC49DA2E2107B67A"},
      {"md5 55 bytes", std::string(55, 'x'), L"04364420E25C512FD958A70738AA8F72"},
      {"md5 56 bytes", std::string(56, 'x'), L"668A72D5BA17F08E62DABCAFAD6DB14B"},
      {"sha256 empty", "", L"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {"sha256 abc", "abc", L"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {"sha256 448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       L"248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
      {"sha256 million a", a1m,
       L"CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
  };
  for (const Row& row : rows) {
    std::string name = row.name;
    // A generic lambda, because each algorithm has its own digest type and its own hex function.
    auto check = [&](auto& h, auto toHex) {
      EXPECT_EQ(toHex(h.HashRawString(row.data)), row.expected) << name;
      for (size_t step = 1; step <= 7; ++step) {
        h.Reset();
        // With step 4 the nine bytes of "123456789" arrive as 4, 4 and 1. An empty text gets no
        // Update at all, so Final straight after Reset must give the digest of no data.
        for (size_t i = 0; i < row.data.size(); i += step)
          h.Update(row.data.data() + i, std::min(step, row.data.size() - i));
        EXPECT_EQ(toHex(h.Final()), row.expected) << name << " step " << step;
      }
    };
    // The row's name selects the algorithm, so the prefix matters: a name that starts with none of
    // crc32, crc64 and md5 is hashed as SHA-256.
    if (name.starts_with("crc32")) {
      TCRC32SoftHasher h;
      check(h, CRC32DigestToHex);
    } else if (name.starts_with("crc64")) {
      TCRC64SoftHasher h;
      check(h, CRC64DigestToHex);
    } else if (name.starts_with("md5")) {
      TMD5SoftHasher h;
      check(h, MD5DigestToHex);
    } else {
      TSHA256SoftHasher h;
      check(h, SHA256DigestToHex);
    }
  }
}

// The software MD5 and SHA-256 agree with the system's on lengths around
// every block boundary and on a large buffer fed in random chunks.
TEST(HasherUtil, SoftwareMatchesBCrypt) {
  TMD5SoftHasher md5;
  TSHA256SoftHasher sha;
  TMD5BCryptHasher md5Sys;
  TSHA256BCryptHasher shaSys;
  // The range covers the block ends at 64, 128 and 192 and the padding limits at 56, 120 and 184.
  // The length also serves as the seed, so the message alone is enough to rebuild the data.
  for (size_t n = 0; n <= 200; ++n) {
    std::string data = RandomBytes(n, static_cast<uint32_t>(n));
    EXPECT_EQ(md5.HashRawString(data), md5Sys.HashRawString(data)) << "md5 length " << n;
    EXPECT_EQ(sha.HashRawString(data), shaSys.HashRawString(data)) << "sha256 length " << n;
  }
  // 3 MiB is a multiple of 64, so the 17 extra bytes leave a partial block for the end.
  std::string big = RandomBytes(3 * 1024 * 1024 + 17, 99);
  EXPECT_EQ(HashChunked(md5, big, 1), md5Sys.HashRawString(big));
  EXPECT_EQ(HashChunked(sha, big, 2), shaSys.HashRawString(big));
}

// Every class passes its own self-test; the BCrypt classes give the same
// digests as the software ones, and a reusable object throws away data fed
// before a Reset without Final.
TEST(HasherUtil, EveryClassSelfTestsAndReuses) {
  EXPECT_TRUE(TestHasherClass(CRC32SoftHasherClass()));
  EXPECT_TRUE(TestHasherClass(CRC64SoftHasherClass()));
  std::vector<TMD5BaseHasherClass> md5Classes = {MD5SoftHasherClass(), MD5BCryptHasherClass(),
                                                 MD5BCryptReusableHasherClass()};
  std::vector<TSHA256BaseHasherClass> shaClasses = {
      SHA256SoftHasherClass(), SHA256BCryptHasherClass(), SHA256BCryptReusableHasherClass()};
  const std::string first = "first data", second = RandomBytes(1000, 5);
  for (const auto& c : md5Classes) {
    // Adds the class name to every failure reported in this pass of the loop.
    SCOPED_TRACE(Narrow(c.Name));
    EXPECT_TRUE(TestHasherClass(c));
    std::unique_ptr<TMD5BaseHasher> h = c.Create();
    h->Reset();
    h->Update(first.data(), first.size());
    h->Reset();
    h->Update(second.data(), second.size());
    // The expected value comes from a fresh software object, so nothing left in the hasher under
    // test can influence it.
    EXPECT_EQ(h->Final(), TMD5SoftHasher().HashRawString(second));
    // Hashes again right after Final, without a Reset by the caller.
    EXPECT_EQ(h->HashRawString(first), TMD5SoftHasher().HashRawString(first));
  }
  for (const auto& c : shaClasses) {
    SCOPED_TRACE(Narrow(c.Name));
    EXPECT_TRUE(TestHasherClass(c));
    std::unique_ptr<TSHA256BaseHasher> h = c.Create();
    h->Reset();
    h->Update(first.data(), first.size());
    h->Reset();
    h->Update(second.data(), second.size());
    EXPECT_EQ(h->Final(), TSHA256SoftHasher().HashRawString(second));
  }
}

// With the system's hashing present the reusable BCrypt class is chosen,
// after the software and the plain BCrypt class were accepted.
TEST_F(HasherChoice, PrefersTheLastPassingCandidate) {
  // Both families are asked for a hasher first, so their choice has been made by the time the
  // lists and names below are read.
  ASSERT_NE(CreateMD5Hasher(), nullptr);
  ASSERT_NE(CreateSHA256Hasher(), nullptr);
  std::vector<std::wstring> md5, sha;
  for (const auto& c : MD5HasherCandidates()) md5.push_back(c.Name);
  for (const auto& c : SHA256HasherCandidates()) sha.push_back(c.Name);
  EXPECT_EQ(md5, (std::vector<std::wstring>{L"TMD5SoftHasher", L"TMD5BCryptHasher",
                                            L"TMD5BCryptReusableHasher"}));
  EXPECT_EQ(sha, (std::vector<std::wstring>{L"TSHA256SoftHasher", L"TSHA256BCryptHasher",
                                            L"TSHA256BCryptReusableHasher"}));
  EXPECT_STREQ(CurrentMD5HasherName(), L"TMD5BCryptReusableHasher");
  EXPECT_STREQ(CurrentSHA256HasherName(), L"TSHA256BCryptReusableHasher");
  EXPECT_EQ(CreateCRC32Hasher()->HashRawString("123456789"), 0xCBF43926u);
  EXPECT_STREQ(CurrentCRC32HasherName(), L"TCRC32SoftHasher");
  EXPECT_EQ(CreateCRC64Hasher()->HashRawString("123456789"), 0x62EC59E3F1A4F00Aull);
}

// Where only the software classes are offered (a system without CNG), the
// families hand out working software hashers, also per thread.
TEST_F(HasherChoice, SoftwareOnlyChoice) {
  TMD5BaseHasherClassDynArray md5Offer = {MD5SoftHasherClass()};
  TSHA256BaseHasherClassDynArray shaOffer = {SHA256SoftHasherClass()};
  ResetMD5FamilyForTest(&md5Offer);
  ResetSHA256FamilyForTest(&shaOffer);
  // ThreadSHA256Hasher returns the instance the thread already has, so one left from an earlier
  // test would hide the new list.
  FreeThreadHashers();
  std::unique_ptr<TMD5BaseHasher> md5 = CreateMD5Hasher();
  // The digest cannot tell the classes apart, since a BCrypt hasher gives the same one; the cast
  // checks the class itself.
  EXPECT_NE(dynamic_cast<TMD5SoftHasher*>(md5.get()), nullptr);
  EXPECT_EQ(MD5DigestToHex(md5->HashRawString("abc")), L"900150983CD24FB0D6963F7D28E17F72");
  TSHA256BaseHasher& sha = ThreadSHA256Hasher();
  EXPECT_NE(dynamic_cast<TSHA256SoftHasher*>(&sha), nullptr);
  EXPECT_EQ(SHA256DigestToHex(sha.HashRawString("abc")),
            L"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  EXPECT_NE(dynamic_cast<TMD5SoftHasher*>(&ThreadMD5Hasher()), nullptr);
}

// A family whose only candidate fails never hands out an instance, on every
// call; a failing candidate after a good one leaves the good one chosen.
TEST_F(HasherChoice, FailingCandidates) {
  TCRC32BaseHasherClassDynArray broken = {{L"TBrokenCRC32Hasher", &TBrokenCRC32Hasher::New}};
  ResetCRC32FamilyForTest(&broken);
  for (int i = 0; i < 2; ++i) {
    try {
      CreateCRC32Hasher();
      // Reached when the call returns normally; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), L"CRC32 hasher not found");
    }
  }
  // The list holds the candidates that passed, not those that were offered.
  EXPECT_TRUE(CRC32HasherCandidates().empty());
  // The broken class stands last, the place that wins when a candidate passes, so keeping the
  // software class proves the self-test decided.
  TCRC32BaseHasherClassDynArray mixed = {CRC32SoftHasherClass(), broken[0]};
  ResetCRC32FamilyForTest(&mixed);
  EXPECT_EQ(CreateCRC32Hasher()->HashRawString("123456789"), 0xCBF43926u);
  EXPECT_STREQ(CurrentCRC32HasherName(), L"TCRC32SoftHasher");
  EXPECT_EQ(CRC32HasherCandidates().size(), 1u);
  // The self-test's failure text names the stored and the computed digest.
  try {
    TBrokenCRC32Hasher().SelfTest();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    // The flipped lowest bit turns the final digit A (1010) into B (1011).
    EXPECT_EQ(e.Message(), L"Self-test error ref=1CFB1A9A sample=1CFB1A9B");
  }
}

TEST(HasherUtil, PerThreadInstances) {
  TMD5BaseHasher* mine = &ThreadMD5Hasher();
  EXPECT_EQ(mine, &ThreadMD5Hasher());
  TMD5BaseHasher* other = nullptr;
  TMD5Digest otherDigest{};
  std::thread t([&] {
    other = &ThreadMD5Hasher();
    otherDigest = other->HashRawString("abc");
    // Leaves other pointing at a freed object, so after the join just its address is used, and the
    // digest was copied beforehand. Both instances existed at the same time, so their addresses
    // must differ.
    FreeThreadHashers();
  });
  t.join();
  EXPECT_NE(other, mine);
  EXPECT_EQ(MD5DigestToHex(otherDigest), L"900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(SHA256DigestToHex(ThreadSHA256Hasher().HashText(L"Test 1234")),
            L"A6069238DECBC9CC2F32D8F745A637499852F7E4F0C44ABB08EB30831BBA42E5");
}

// Threads that end without FreeThreadHashers leave nothing behind, and many
// of them ending at once under load never crash at their exit.
TEST_F(HasherChoice, PerThreadInstancesFreedAtThreadEnd) {
  TMD5BaseHasherClassDynArray offer = {{L"TCountingMD5Hasher", &TCountingMD5Hasher::New}};
  ResetMD5FamilyForTest(&offer);
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([&] {
        if (MD5DigestToHex(ThreadMD5Hasher().HashRawString("abc")) ==
            L"900150983CD24FB0D6963F7D28E17F72")
          ++good;
      });
    }
    // The threads keep their hashers until they exit, so the live count means something only after
    // all of them have been joined.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(good, 16) << "round " << round;
    // The main thread asks for no MD5 hasher of its own here, so the right count is zero.
    EXPECT_EQ(LiveCountingMD5, 0) << "round " << round;
  }
}

TEST(HasherUtil, TextForms) {
  EXPECT_EQ(CRC32DigestToHex(0x1CFB1A9A), L"1CFB1A9A");
  EXPECT_EQ(CRC64DigestToHex(0x62EC59E3F1A4F00Aull), L"62EC59E3F1A4F00A");
  TCRC32Digest crc = 0;
  EXPECT_TRUE(HexToCRC32Digest(L"cbf43926", crc));
  EXPECT_EQ(crc, 0xCBF43926u);
  TCRC64Digest crc64 = 0;
  EXPECT_TRUE(HexToCRC64Digest(L"62EC59E3F1A4F00A", crc64));
  EXPECT_EQ(crc64, 0x62EC59E3F1A4F00Aull);

  struct Row {
    const wchar_t* text;
    bool ok;
  } rows[] = {
      {L"d41d8cd98f00b204e9800998ecf8427e", true},
      {L"D41D8CD98F00B204E9800998ECF8427E", true},
      {L"D41D8CD98F00B204E9800998ECF8427", false},    // 31 digits
      {L"D41D8CD98F00B204E9800998ECF8427E0", false},  // 33 digits
      {L"D41D8CD98F00B204E9800998ECF8427G", false},
      {L"", false},
  };
  for (const Row& row : rows) {
    TMD5Digest d{};
    // The fill shows that a refused text leaves the digest untouched: all 32 digits still read A,
    // where a half-converted one would begin with D41D.
    d.fill(0xAA);
    EXPECT_EQ(HexToMD5Digest(row.text, d), row.ok) << Narrow(row.text);
    EXPECT_EQ(MD5DigestToHex(d), row.ok ? L"D41D8CD98F00B204E9800998ECF8427E"
                                        : L"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")
        << Narrow(row.text);
  }
  TSHA256Digest sha{};
  EXPECT_FALSE(HexToSHA256Digest(L"00", sha));
  TMD5Digest a{}, b{};
  a[3] = 1;
  EXPECT_FALSE(SameMD5Digest(a, b));
  // b is all zeros, so the two can be equal again only if clearing wipes the 1 in a[3].
  ClearMD5Digest(a);
  EXPECT_TRUE(SameMD5Digest(a, b));
}

TEST(HasherUtil, StreamsAndFiles) {
  std::string data = RandomBytes(100, 7);
  TMemoryStream stream;
  stream.WriteBuffer(data.data(), 100);
  stream.SetPosition(10);
  TMD5SoftHasher h;
  // With true the hash starts at the current position and covers the last 90 of the 100 bytes;
  // with false, below, it covers the whole stream. Either way the position is back at 10
  // afterwards.
  EXPECT_EQ(h.HashStream(stream, 4096, true), h.HashRawString(data.substr(10)));
  EXPECT_EQ(stream.GetPosition(), 10);
  EXPECT_EQ(h.HashStream(stream, 1, false), h.HashRawString(data));
  EXPECT_EQ(stream.GetPosition(), 10);
  stream.SetPosition(500);  // past the end: nothing to hash
  EXPECT_EQ(h.HashStream(stream, 7, true), h.HashRawString(""));
  EXPECT_EQ(stream.GetPosition(), 500);

  testsupport::TTempFolder folder;
  std::wstring path = folder.File(L"data.bin");
  testsupport::WriteFileBytes(path, data);
  EXPECT_EQ(CreateSHA256Hasher()->HashFile(path, false, 3),
            TSHA256SoftHasher().HashRawString(data));
  std::wstring missing = folder.File(L"missing.bin");
  try {
    // With false a file that cannot be opened raises an exception; with true, as checked below,
    // the result is the MD5 of empty input.
    h.HashFile(missing, false);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), L"Unable to open file " + missing);
  }
  EXPECT_EQ(MD5DigestToHex(h.HashFile(missing, true)), L"D41D8CD98F00B204E9800998ECF8427E");

  // A file is read ahead of the hashing: every buffer size, from the start
  // or from the position, gives the digest of the bytes and gives the
  // position back.
  const std::string big = RandomBytes(200000, 9);
  const std::wstring bigPath = folder.File(L"big.bin");
  testsupport::WriteFileBytes(bigPath, big);
  // The sizes include one that is no multiple of 64 (99999) and one larger than what is left: from
  // position 1234 there are 198766 bytes, less than 200000.
  for (int32_t size : {64, 4096, 65536, 99999, 200000}) {
    std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(bigPath, fomRead);
    ASSERT_TRUE(file);
    file->SetPosition(1234);
    EXPECT_EQ(h.HashStream(*file, size, true), h.HashRawString(big.substr(1234))) << size;
    EXPECT_EQ(file->GetPosition(), 1234) << size;
    TSHA256SoftHasher sha;
    EXPECT_EQ(sha.HashStream(*file, size, false), TSHA256SoftHasher().HashRawString(big)) << size;
    EXPECT_EQ(file->GetPosition(), 1234) << size;
  }
  uint8_t partial[4] = {};
  h.Reset();
  h.Update("abc", 3);
  // Asks for 4 of the 16 digest bytes. The MD5 of "abc" begins 90 01 50 98, so the first byte is
  // 0x90 and the fourth 0x98.
  h.GetDigest(partial, 4);
  EXPECT_EQ(partial[0], 0x90);
  EXPECT_EQ(partial[3], 0x98);
}
