/*
 * Tests gzip and zlib streams from both ends: what the writers make must come back from the
 * readers, standard tools must accept it, and damaged members must be refused. Helpers build
 * repeatable input from a seed, pack it in memory with GzipBytes and unpack it with GunzipBytes
 * or, where a failure is expected, GunzipError. The damage tests rely on the member layout: 10
 * header bytes, optional fields and header CRC, deflate data, then 8 trailer bytes. The zlib
 * functions sit in a table shared by the tests, so a test that unbinds it has to bind it again.
 */
#include "common/CompressUtil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/SoftHasherUtil.h"
#include "common/ZLibWinUtil.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/UnixShell.h"

namespace {

// Registered during static initialization, so that the environment is known before the tests run;
// googletest takes ownership of the object.
const auto* const ZLibEnv =
    ::testing::AddGlobalTestEnvironment(new testsupport::TZLibEnvironment);

// Takes the low byte of each generator value, so a seed gives the same bytes on every run and a
// longer result starts with the shorter one. Such data hardly compress.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Text-like data that compresses well.
std::string WordBytes(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"alpha ", "beta ", "gamma\r\n", "delta ", "sword ",
                                       "shield ", "potion\r\n"};
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n) s += kWords[gen() % 7];
  s.resize(n);
  return s;
}

std::string Bytes(const TCustomMemoryStream& s) {
  return std::string(static_cast<const char*>(s.Memory()), s.Size());
}

using TGzipSetup = std::function<void(TGZIPCompressionStream&)>;

std::string GzipBytes(const std::string& data, const TGzipSetup& setup = nullptr,
                      int level = 9) {
  // The target is declared outside the inner scope because the writer completes the member,
  // trailer included, in its destructor; reading the bytes before that would give a cut member.
  TMemoryStream out;
  {
    TGZIPCompressionStream gz(out, level);
    if (setup) setup(gz);
    if (!data.empty()) gz.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  }
  return Bytes(out);
}

std::unique_ptr<TMemoryStream> MemoryOf(const std::string& bytes) {
  auto s = std::make_unique<TMemoryStream>();
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Writing left the position at the end; without the rewind the reader would find no data.
  s->SetPosition(0);
  return s;
}

// Reads the whole member in reads of readSize bytes.
std::string GunzipBytes(const std::string& gz, int32_t readSize = 65536,
                        bool checkHeaderCrc = true) {
  TGZIPDecompressionStream reader(MemoryOf(gz), checkHeaderCrc);
  std::string out, buffer(readSize, '\0');
  for (;;) {
    int32_t n = reader.Read(buffer.data(), readSize);
    out.append(buffer.data(), n);
    // A short read marks the end. When the size is a multiple of readSize, one more read returning
    // 0 is needed: 100000 bytes in reads of 1000 take 100 full reads and an empty one.
    if (n < readSize) return out;
  }
}

// The message of the exception reading gz raises; "" when it reads fine.
std::wstring GunzipError(const std::string& gz, bool checkHeaderCrc = true) {
  try {
    GunzipBytes(gz, 65536, checkHeaderCrc);
    return L"";
  } catch (const Exception& e) {
    return e.Message();
  }
}

uint32_t LE32(const std::string& s, size_t at) {
  // Copied with memcpy because the offset need not be aligned; the byte order of the machine is
  // already the little-endian order of gzip.
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

int64_t UnixNowUtc() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  // FILETIME counts 100 ns steps from 1601, so dividing by 10000000 gives seconds, and 11644473600
  // is the number of seconds from 1601 to 1970.
  uint64_t t = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>(t / 10000000 - 11644473600ull);
}

// Cuts each wide character to a char, which is enough for the ASCII names and messages printed
// here.
std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

}  // namespace

// Written members read back; the trailer holds the CRC-32 (the software
// CRC and zlib's agree) and the size.
TEST(CompressUtil, GzipRoundTrips) {
  struct Row {
    const char* name;
    std::string data;
  } rows[] = {
      {"one byte", "x"},
      {"random 100 KB", RandomBytes(100000, 1)},
      {"words 3 MB", WordBytes(3 * 1024 * 1024 + 5, 2)},
      {"zeros 300 KB", std::string(300 * 1024, '\0')},
  };
  for (const Row& row : rows) {
    std::string gz = GzipBytes(row.data);
    EXPECT_EQ(GunzipBytes(gz), row.data) << row.name;
    EXPECT_EQ(GunzipBytes(gz, 1000), row.data) << row.name << " in reads of 1000";
    uint32_t crc = TCRC32SoftHasher().HashRawString(row.data);
    EXPECT_EQ(ZLibCrc32(0, row.data.data(), row.data.size()), crc) << row.name;
    EXPECT_EQ(LE32(gz, gz.size() - 8), crc) << row.name;
    EXPECT_EQ(LE32(gz, gz.size() - 4), row.data.size()) << row.name;
  }
  // The software CRC-32 agrees with zlib's around the lengths where it
  // switches between its code paths, also from an unaligned start.
  const std::string data = RandomBytes(40000, 13);
  // The lengths sit on and next to multiples of 12288, some with a rest of 7: 24583 is 2 * 12288 +
  // 7 and 36871 is 3 * 12288 + 7. With the start moved by one byte, the longest still fits in the
  // 40000 bytes.
  for (size_t n : {7u, 8u, 12287u, 12288u, 12289u, 24583u, 36871u}) {
    EXPECT_EQ(TCRC32SoftHasher().HashBuffer(data.data() + 1, n), ZLibCrc32(0, data.data() + 1, n))
        << "length " << n;
  }
}

// With no Write, or a Write of nothing, the writer still makes a complete
// member: the 12-byte header of the default options, the empty deflate data
// and a zero trailer. MTIME is Unix time (UTC).
TEST(CompressUtil, EmptyMemberAndHeader) {
  for (bool writeNothing : {false, true}) {
    std::string gz = GzipBytes("", [&](TGZIPCompressionStream& s) {
      if (writeNothing) s.Write(nullptr, 0);
    });
    // 12 header bytes, 2 bytes of deflate data and 8 trailer bytes.
    ASSERT_EQ(gz.size(), 22u);
    EXPECT_EQ(gz.substr(0, 4), std::string("\x1F\x8B\x08\x02", 4));
    EXPECT_NEAR(static_cast<double>(LE32(gz, 4)), static_cast<double>(UnixNowUtc()), 5);
    // The first byte is the compression hint, 2 for level 9 here and 4 for level 1 below; the
    // second, FF, means an unknown system.
    EXPECT_EQ(gz.substr(8, 2), "\x02\xFF");
    // The header CRC is the low 16 bits of the CRC-32 over the 10 bytes before it, stored low byte
    // first.
    uint32_t headerCrc = ZLibCrc32(0, gz.data(), 10) & 0xFFFF;
    uint32_t stored = static_cast<uint8_t>(gz[10]) | (static_cast<uint8_t>(gz[11]) << 8);
    EXPECT_EQ(stored, headerCrc);
    EXPECT_EQ(gz.substr(12), std::string("\x03\x00\0\0\0\0\0\0\0\0", 10));
    EXPECT_EQ(GunzipBytes(gz), "");
  }
  std::string level1 = GzipBytes("abc", [](TGZIPCompressionStream& s) {
    // Without flags there is no header CRC, so the flag byte becomes 0. The system code 14 is not
    // written as given but comes out as FF.
    s.FlagMask = 0;
    s.OSCode = 14;
  }, 1);
  EXPECT_EQ(level1.substr(0, 4), std::string("\x1F\x8B\x08\x00", 4));
  EXPECT_EQ(level1.substr(8, 2), "\x04\xFF");
}

TEST(CompressUtil, GzipHeaderOptions) {
  // The length is given because the data contain a zero byte, at which a plain literal would end.
  const std::string extra("AB\0\x01", 4);
  std::string gz = GzipBytes("payload", [&](TGZIPCompressionStream& s) {
    s.FileName = "name.txt";
    s.Comment = "a comment";
    s.ExtraField = extra;
    s.UseCurrentTime = false;
    s.ModifiedTime = 0x12345678;
    s.OSCode = 3;
  });
  EXPECT_EQ(static_cast<uint8_t>(gz[3]), gzfHeaderCrc | gzfExtra | gzfName | gzfComment);
  EXPECT_EQ(gz[9], 3);
  // The header fields are available right after construction, before any Read.
  TGZIPDecompressionStream reader(MemoryOf(gz), true);
  EXPECT_EQ(reader.FileName(), "name.txt");
  EXPECT_EQ(reader.Comment(), "a comment");
  EXPECT_EQ(reader.ExtraField(), extra);
  EXPECT_EQ(reader.ModifiedTime(), 0x12345678u);

  struct Row {
    const char* name;
    TGzipSetup setup;
    const wchar_t* error;
  } rows[] = {
      {"zero in name", [](TGZIPCompressionStream& s) { s.FileName = std::string("a\0b", 3); },
       L"gzip: the string contains null chars"},
      {"zero in comment", [](TGZIPCompressionStream& s) { s.Comment = std::string("\0", 1); },
       L"gzip: the string contains null chars"},
      {"extra too long", [](TGZIPCompressionStream& s) { s.ExtraField.assign(65536, 'e'); },
       L"gzip: extra field is too long"},
  };
  for (const Row& row : rows) {
    TMemoryStream out;
    TGZIPCompressionStream gz(out, 9);
    // Runs outside the try block: setting a bad option must not raise, the first write must. The
    // extra field of 65536 bytes is one more than its 16-bit length can express.
    row.setup(gz);
    try {
      gz.WriteBuffer("x", 1);
      ADD_FAILURE() << row.name;
    } catch (const ECompressionError& e) {
      EXPECT_EQ(e.Message(), row.error) << row.name;
    }
  }
}

// GNU gzip and Python read what the writer makes (name, header CRC, MTIME).
TEST(CompressUtil, StandardToolsReadOurGzip) {
  testsupport::TTempFolder folder(true);
  std::string data = WordBytes(2 * 1024 * 1024, 3) + RandomBytes(300000, 4);
  testsupport::WriteFileBytes(folder.File(L"orig.bin"), data);
  testsupport::WriteFileBytes(folder.File(L"ours.gz"), GzipBytes(data, [](auto& s) {
                                s.FileName = "orig.bin";
                              }));
  std::string dir = testsupport::ShellQuote(testsupport::UnixPath(folder.Path()));
  // With "set -e" the first failing command ends the script, so a single exit code covers every
  // check; a pipeline counts by its last command, here cmp or grep.
  testsupport::TUnixRunResult r = testsupport::RunUnixScript(
      "set -e\ncd " + dir +
      "\ngzip -t ours.gz\ngzip -dc ours.gz | cmp - orig.bin\n"
      "gzip -lN ours.gz | grep -q 'orig.bin'\n"
      "python3 -c \"import gzip, time, sys\n"
      "f = gzip.open('ours.gz'); d = f.read()\n"
      "assert d == open('orig.bin', 'rb').read(), 'data'\n"
      "assert abs(f.mtime - time.time()) < 60, 'mtime %d' % f.mtime\"\n");
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
}

// The reader takes what GNU gzip and Python write, including a header with
// name, comment, extra field and header CRC made by hand.
TEST(CompressUtil, ReadsStandardToolsGzip) {
  testsupport::TTempFolder folder(true);
  std::string data = RandomBytes(700000, 5) + WordBytes(1500000, 6);
  testsupport::WriteFileBytes(folder.File(L"orig.bin"), data);
  std::string dir = testsupport::ShellQuote(testsupport::UnixPath(folder.Path()));
  // The handmade header has flag byte 1E, for header CRC, extra field, name and comment together.
  // The fields follow in the order extra, name, comment, CRC, and the CRC covers everything before
  // it.
  testsupport::TUnixRunResult r = testsupport::RunUnixScript(
      "set -e\ncd " + dir +
      "\ngzip -9 -c orig.bin > gnu.gz\ngzip -1 -n -c orig.bin > gnu-n.gz\n"
      "python3 -c \"import gzip, zlib, struct\n"
      "d = open('orig.bin', 'rb').read()\n"
      "with open('py.gz', 'wb') as f:\n"
      "    with gzip.GzipFile(filename='orig.bin', mode='wb', fileobj=f, mtime=1234) as g: "
      "g.write(d)\n"
      "h = b'\\x1f\\x8b\\x08\\x1e' + struct.pack('<I', 99) + b'\\x00\\x03'\n"
      "h += struct.pack('<H', 3) + b'xyz' + b'hand.bin\\x00' + b'made by hand\\x00'\n"
      "h += struct.pack('<H', zlib.crc32(h) & 0xffff)\n"
      "c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
      "body = c.compress(d) + c.flush()\n"
      "open('hand.gz', 'wb').write(h + body + struct.pack('<II', zlib.crc32(d), len(d)))\"\n");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  for (const wchar_t* name : {L"gnu.gz", L"gnu-n.gz", L"py.gz", L"hand.gz"}) {
    std::string gz = testsupport::ReadFileBytes(folder.File(name));
    EXPECT_EQ(GunzipBytes(gz), data) << Narrow(name);
  }
  TGZIPDecompressionStream hand(MemoryOf(testsupport::ReadFileBytes(folder.File(L"hand.gz"))),
                                true);
  EXPECT_EQ(hand.FileName(), "hand.bin");
  EXPECT_EQ(hand.Comment(), "made by hand");
  EXPECT_EQ(hand.ExtraField(), "xyz");
}

// Deflate data that end exactly at the end of a 128 KiB feed are a valid
// member; a byte after the trailer is still refused.
TEST(CompressUtil, DeflateDataEndingAtFeedBoundary) {
  std::string data, gz;
  // Looks for an input length whose packed data fill one feed exactly. Random bytes grow slightly
  // when packed, so the wanted length lies a little below the buffer size; 12 and 8 are the header
  // and trailer sizes.
  for (size_t n = CompressionBufferSize - 100; n < CompressionBufferSize + 100; ++n) {
    data = RandomBytes(n, 7);
    gz = GzipBytes(data);
    if (gz.size() - 12 - 8 == static_cast<size_t>(CompressionBufferSize)) break;
  }
  // The loop may also end without a match, so the size is checked again before the result is used.
  ASSERT_EQ(gz.size() - 12 - 8, static_cast<size_t>(CompressionBufferSize));
  EXPECT_EQ(GunzipBytes(gz), data);
  // Here the output buffer is full as soon as the last data byte is out, so the end of the member
  // is met by the next read, which must return 0.
  EXPECT_EQ(GunzipBytes(gz, static_cast<int32_t>(data.size())), data);
  EXPECT_EQ(GunzipError(gz + "x"), L"gzip: internal error");
}

TEST(CompressUtil, DamagedGzipIsRefused) {
  const std::string data = WordBytes(50000, 8);
  const std::string good = GzipBytes(data);
  const std::string plain = GzipBytes(data, [](auto& s) { s.FlagMask = 0; });  // 10-byte header
  std::string flipped = good;
  // A changed bit in the middle hits the deflate data. Either zlib notices it or the data unpack
  // to something else and the CRC fails, hence two accepted texts.
  flipped[good.size() / 2] ^= 0x10;
  std::string badCrc = good;
  badCrc[good.size() - 8] ^= 1;
  std::string badHeaderCrc = good;
  // Byte 10 is the first byte of the header CRC, as the default header has no optional fields
  // before it.
  badHeaderCrc[10] ^= 1;
  std::string badId = good;
  badId[1] = '\x8C';
  std::string badMethod = good;
  badMethod[2] = 7;
  // The two short rows use the 10-byte header: 17 bytes are one less than header plus trailer
  // need, while 18 bytes have both but no deflate data, so the failure comes from zlib.
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<std::wstring> errors;  // any of them; empty: any error
  } rows[] = {
      {"invalid id", badId, {L"gzip: Invalid ID (ID1=1F; ID2=8C)"}},
      {"method", badMethod, {L"gzip: unsupported compression method (7)"}},
      {"17 bytes", plain.substr(0, 17), {L"gzip: data are truncated"}},
      {"18 bytes", plain.substr(0, 10) + plain.substr(plain.size() - 8),
       {L"zlib returned: buffer error"}},
      {"second member", good + GzipBytes("more"), {L"gzip: internal error"}},
      {"flipped bit", flipped,
       {L"zlib returned: data error", L"gzip: CRC failed, data are damaged"}},
      {"data crc", badCrc, {L"gzip: CRC failed, data are damaged"}},
      {"header crc", badHeaderCrc, {L"gzip: CRC failed, header is damaged"}},
      {"cut in half", good.substr(0, good.size() / 2), {}},
  };
  for (const Row& row : rows) {
    std::wstring error = GunzipError(row.bytes);
    EXPECT_NE(error, L"") << row.name;
    if (!row.errors.empty()) {
      EXPECT_NE(std::find(row.errors.begin(), row.errors.end(), error), row.errors.end())
          << row.name << ": " << Narrow(error);
    }
  }
  EXPECT_EQ(GunzipError(badHeaderCrc, false), L"");  // header CRC not asked for
  try {
    GunzipBytes(badCrc);
  } catch (const EUncompressCrcEror&) {
  } catch (...) {
    ADD_FAILURE() << "the data CRC error is an EUncompressCrcEror";
  }
}

// Size and Position of the second reader class; position queries and
// unsupported operations of the streams.
TEST(CompressUtil, PositionsAndUnsupportedOperations) {
  const std::string data = WordBytes(400000, 9);
  const std::string gz = GzipBytes(data);
  TGZIPDecompressionStream2 reader(MemoryOf(gz), true);
  // The unpacked size is known before the first Read, and asking for it leaves the position at 0.
  EXPECT_EQ(reader.GetStreamSize(), 400000);
  EXPECT_EQ(reader.GetPosition(), 0);
  std::string buffer(150000, '\0');
  int64_t total = 0;
  // 400000 bytes arrive as 150000, 150000 and 100000; the next read returns 0 and ends the loop.
  for (int32_t n; (n = reader.Read(buffer.data(), 150000)) > 0;) {
    total += n;
    EXPECT_EQ(reader.GetPosition(), total);
  }
  EXPECT_EQ(total, 400000);

  auto expectError = [](const std::function<void()>& fn, const std::wstring& text) {
    try {
      fn();
      ADD_FAILURE() << "no exception for " << Narrow(text);
    } catch (const ECompressionError& e) {
      EXPECT_EQ(e.Message(), text);
    }
  };
  TMemoryStream out;
  TZLibCompressStream z(out, 6);
  // Seeking to the start is accepted while nothing was written. After 1000 bytes only the query,
  // offset 0 from the current position, still works on this stream; the gzip writer refuses even
  // that.
  EXPECT_EQ(z.Seek(0, soBeginning), 0);
  z.WriteBuffer(data.data(), 1000);
  EXPECT_EQ(z.Seek(0, soCurrent), 1000);
  expectError([&] { z.Seek(0, soBeginning); }, L"seek is not an supported operation.");
  expectError([&] { z.Seek(5, soCurrent); }, L"seek is not an supported operation.");
  TGZIPCompressionStream gzw(out, 9);
  expectError([&] { gzw.Seek(0, soCurrent); }, L"seek is not an supported operation.");
  expectError([&] { char c; gzw.Read(&c, 1); }, L"read is not an supported operation.");
  expectError([&] { reader.Write("x", 1); }, L"write is not an supported operation.");
  expectError([&] { reader.Reset(); }, L"reset is not an supported operation.");
  expectError([&] { reader.Seek(0, soEnd); }, L"seek is not an supported operation.");
}

// zlib data: Reset starts a second stream on the same target; a reader
// leaves its source right after the data it consumed, so a second reader
// continues there.
TEST(CompressUtil, ZLibStreamsResetAndSeekBack) {
  const std::string first = WordBytes(300000, 10), second = RandomBytes(200000, 11);
  TMemoryStream packed;
  int progress = 0;
  {
    TZLibCompressStream z(packed, 6);
    z.OnProgress = [&](TCompressionStream&) { ++progress; };
    z.WriteBuffer(first.data(), static_cast<int32_t>(first.size()));
    z.Reset();
    z.WriteBuffer(second.data(), static_cast<int32_t>(second.size()));
    EXPECT_GT(z.Finish(), 0);
    // A second Finish has nothing left to write and returns 0.
    EXPECT_EQ(z.Finish(), 0);
  }
  EXPECT_GT(progress, 0);
  std::string bytes = Bytes(packed);
  EXPECT_EQ(bytes[0], '\x78');
  packed.SetPosition(0);
  for (const std::string* expected : {&first, &second}) {
    TZLibDecompressStream z(packed);
    // The buffer is 10 bytes larger than the data, so Read has to stop at the end of its own zlib
    // stream and not run on into the second one.
    std::string out(expected->size() + 10, '\0');
    EXPECT_EQ(z.Read(out.data(), static_cast<int32_t>(out.size())),
              static_cast<int32_t>(expected->size()));
    out.resize(expected->size());
    EXPECT_EQ(out, *expected);
    EXPECT_EQ(z.Seek(0, soCurrent), static_cast<int64_t>(expected->size()));
  }
  EXPECT_EQ(packed.Position(), packed.Size());
}

namespace {

// Records every size the unpacking routine gives its target.
class TSizeRecorder : public TMemoryStream {
 public:
  std::vector<int64_t> Sizes;
  void SetSize(int64_t newSize) override {
    Sizes.push_back(newSize);
    TMemoryStream::SetSize(newSize);
  }
};

}  // namespace

TEST(CompressUtil, GunzipMemoryStream) {
  const std::string data = WordBytes(5000, 12);
  const std::string gz = GzipBytes(data, [](auto& s) {
    s.FileName = "n";
    s.Comment = "c";
    s.ExtraField = "e";
  });
  TSizeRecorder target;
  ASSERT_TRUE(GunzipMemoryStream(*MemoryOf(gz), target));
  EXPECT_EQ(Bytes(target), data);
  // The target starts at 1024 and doubles while the data do not fit, up to 8192, and is then cut
  // to the real 5000 bytes.
  EXPECT_EQ(target.Sizes, (std::vector<int64_t>{1024, 2048, 4096, 8192, 5000}));

  std::string badFlags = gz;
  badFlags[3] = 0x20;
  std::string damaged = gz;
  damaged[gz.size() / 2] ^= 0x55;
  // The header of this member takes 19 bytes: 10 fixed, 3 for the extra field, 2 each for name,
  // comment and CRC. The first 20 bytes therefore leave one byte, too few for a trailer, and the
  // member is refused early.
  struct Row {
    const char* name;
    std::string bytes;
    int32_t limit;
    bool untouched;  // refused before the target was touched
  } rows[] = {
      {"9 bytes", gz.substr(0, 9), GunzipMemoryLimit, true},
      {"reserved flag", badFlags, GunzipMemoryLimit, true},
      {"no trailer", gz.substr(0, 20), GunzipMemoryLimit, true},
      {"damaged", damaged, GunzipMemoryLimit, false},
      {"truncated", gz.substr(0, gz.size() - 100), GunzipMemoryLimit, false},
      {"over the limit", gz, 4096, false},
  };
  for (const Row& row : rows) {
    TMemoryStream out;
    // Old content shows how far the routine got: an early refusal keeps it, a failure during
    // unpacking leaves the target empty.
    out.WriteBuffer("keep", 4);
    EXPECT_FALSE(GunzipMemoryStream(*MemoryOf(row.bytes), out, row.limit)) << row.name;
    EXPECT_EQ(Bytes(out), row.untouched ? "keep" : "") << row.name;
  }
  TMemoryStream exact;
  // The limit is inclusive: 5000 bytes pass a limit of 5000, although plain doubling would have
  // gone to 8192.
  EXPECT_TRUE(GunzipMemoryStream(*MemoryOf(gz), exact, 5000));
  EXPECT_EQ(Bytes(exact), data);
}

TEST(CompressUtil, ZLibBindingAndResults) {
  EXPECT_FALSE(BindZLib(GetExeFolder(), true));  // already bound
  UnbindZLib();
  EXPECT_FALSE(ZLibBound());
  EXPECT_EQ(ZLib.inflate, nullptr);
  EXPECT_FALSE(BindZLib(GetExeFolder() + L"missing", true));
  EXPECT_FALSE(ZLibBound());
  // Binds the library again after the failed attempt, which left the table unbound; tests that run
  // later need it.
  EXPECT_TRUE(BindZLib(GetExeFolder(), true));
  EXPECT_STREQ(ZLib.zlibVersion(), "1.2.13");

  struct Row {
    int code;
    const wchar_t* text;
  } rows[] = {
      {-1, L"zlib returned: ERRNO"},         {-2, L"zlib returned: Stream error"},
      {-3, L"zlib returned: data error"},    {-4, L"zlib returned: memory error"},
      {-5, L"zlib returned: buffer error"},  {-6, L"zlib returned: version error"},
      {-7, L"zLib returned: unknown error (-7)"},
  };
  for (const Row& row : rows) {
    try {
      CheckZLibResult(row.code);
      ADD_FAILURE() << row.code;
    } catch (const EZLibError& e) {
      EXPECT_EQ(e.Message(), row.text);
    }
  }
  // A result that is not an error is handed back unchanged.
  EXPECT_EQ(CheckZLibResult(2), 2);
}
