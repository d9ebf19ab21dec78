/*
 * Tests the tar writer and reader by exact byte layout, by round trip and by exchange with GNU tar
 * and Python's tarfile. On the main path TarGz lets a callback append entries to a gzip stream and
 * adds the end blocks, Extract unpacks the result into a temporary folder, and the test compares
 * the files found there. Layout checks skip gzip and look at the raw tar bytes in a TMemoryStream,
 * which has to be rewound before the reader gets it. A refused, cancelled or incomplete archive
 * shows as a false result, while files extracted earlier stay on disk.
 */
#include "common/TarUtil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/CompressUtil.h"
#include "common/DateTimeConvert.h"
#include "common/FileUtil.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/UnixShell.h"

namespace {

// The initializer runs before main, so the environment is registered in time for RUN_ALL_TESTS.
// GoogleTest owns the object from then on, so it must not be deleted here.
const auto* const ZLibEnv =
    ::testing::AddGlobalTestEnvironment(new testsupport::TZLibEnvironment);

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

// The standard fixes the output of mt19937, so a seed gives the same bytes in each run; the cast
// keeps the low 8 bits of each number.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Copies the whole stream whatever its position is. The explicit length keeps the NUL bytes that
// tar headers and padding are full of.
std::string Bytes(const TCustomMemoryStream& s) {
  return std::string(static_cast<const char*>(s.Memory()), s.Size());
}

std::unique_ptr<TMemoryStream> MemoryOf(const std::string& bytes) {
  auto s = std::make_unique<TMemoryStream>();
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Writing leaves the position at the end, so without this a consumer reading from the current
  // position would get nothing.
  s->SetPosition(0);
  return s;
}

void AddBytes(TStream& target, const std::string& name, const std::string& data,
              int64_t mtime = 1700000000) {
  // The temporary stream lives until the end of this statement, long enough for the call to read
  // it.
  AddTarStream(target, *MemoryOf(data), name, mtime);
}

// A .tar.gz made by build, ended by WriteTarEnd.
std::string TarGz(const std::function<void(TStream&)>& build) {
  TMemoryStream out;
  {
    // The inner scope destroys the compressor before out is copied, so that output it still holds
    // and the gzip trailer are included.
    TGZIPCompressionStream gz(out, 9);
    build(gz);
    WriteTarEnd(gz);
  }
  return Bytes(out);
}

// Returns the reader's verdict only. False does not mean an empty folder, as entries unpacked
// before the failure remain.
bool Extract(const std::string& tarGz, const std::wstring& folder,
             const TTarProgress& progress = nullptr, const TTarCancel& cancel = nullptr) {
  TGZIPDecompressionStream2 reader(MemoryOf(tarGz), true);
  return ReadTarFileArchive(reader, folder, progress, cancel);
}

// Meant for trace labels only, as it loses information: a code unit from 0x80 up becomes "?".
std::string Narrow(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// A source whose reported size differs from what it delivers (a file that
// shrinks or grows while it is packed).
class TChangingStream : public TStream {
 public:
  TChangingStream(int64_t reportedSize, std::string data)
      : FReported(reportedSize), FData(std::move(data)) {}
  int64_t GetStreamSize() override { return FReported; }
  int32_t Read(void* buffer, int32_t count) override {
    // Delivery follows FData and ignores FReported. With 600 bytes of data and 1000 reported,
    // reads yield 600 bytes in total and then 0, which signals the end.
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, FData.size() - FPos));
    std::memcpy(buffer, FData.data() + FPos, n);
    FPos += n;
    return n;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPos = static_cast<size_t>(origin == soBeginning ? offset : FPos + offset);
    return static_cast<int64_t>(FPos);
  }

 private:
  int64_t FReported;
  std::string FData;
  size_t FPos = 0;
};

}  // namespace

// Byte layout of the writer: header fields, data blocks and padding, name
// cut, end blocks.
TEST(TarUtil, WriterLayout) {
  TMemoryStream tar;
  AddBytes(tar, "zero.txt", "");
  AddBytes(tar, "block.bin", std::string(512, 'b'));
  AddBytes(tar, "over.bin", std::string(513, 'o'));
  AddBytes(tar, std::string(120, 'n'), "x");
  WriteTarEnd(tar);
  const std::string t = Bytes(tar);
  // Offsets that the checks below rely on: zero.txt has its header at 0 and no data; block.bin has
  // its header at 512 and data at 1024; over.bin has its header at 1536 and data at 2048, padded
  // up to 3072; the long name's header is at 3072 and its one data block at 3584; the end blocks
  // start at 4096. The total is 5120.
  ASSERT_EQ(t.size(), 512u + (512 + 512) + (512 + 1024) + (512 + 512) + 1024);

  const std::string h = t.substr(0, 512);
  EXPECT_EQ(h.substr(0, 9), std::string("zero.txt\0", 9));
  // The 8-byte fields hold a blank-padded octal number, then a blank and a NUL. The 12-byte size
  // and time fields below hold eleven places and a blank, without a NUL.
  EXPECT_EQ(h.substr(100, 8), std::string("   777 \0", 8));
  EXPECT_EQ(h.substr(108, 8), std::string("     0 \0", 8));
  EXPECT_EQ(h.substr(116, 8), std::string("     0 \0", 8));
  EXPECT_EQ(h.substr(124, 12), "          0 ");
  EXPECT_EQ(h.substr(136, 12), "14524770400 ");  // 1700000000
  EXPECT_EQ(h[156], '0');
  EXPECT_EQ(h.substr(257, 6), std::string(6, '\0'));  // no "ustar" magic
  uint32_t sum = 0;
  // The checksum counts its own field, bytes 148 to 155, as eight blanks, because the sum is not
  // known until the other bytes are. Bytes are added as unsigned, so the cast matters for values
  // from 0x80 up.
  for (int i = 0; i < 512; ++i) sum += i >= 148 && i < 156 ? ' ' : static_cast<uint8_t>(h[i]);
  int64_t stored = 0;
  ASSERT_TRUE(ParseOctal(h.data() + 148, 8, stored));
  EXPECT_EQ(stored, sum);
  EXPECT_EQ(h.substr(154, 2), std::string(" \0", 2));

  EXPECT_EQ(t.substr(512, 12), std::string("block.bin\0\0\0", 12));  // header right after
  EXPECT_EQ(t.substr(1024, 512), std::string(512, 'b'));            // no padding
  EXPECT_EQ(t.substr(2048, 513), std::string(513, 'o'));
  EXPECT_EQ(t.substr(2048 + 513, 511), std::string(511, '\0'));     // 511 zeros
  EXPECT_EQ(t.substr(3072, 100), std::string(99, 'n') + '\0');      // cut to 99 bytes
  EXPECT_EQ(t.substr(t.size() - 1024), std::string(1024, '\0'));

  TMemoryStream empty;
  WriteTarEnd(empty);
  EXPECT_EQ(Bytes(empty), std::string(1024, '\0'));
  // An archive made of end blocks alone is complete, so the reader must report success for it.
  TTempFolder folder;
  empty.SetPosition(0);
  EXPECT_TRUE(ReadTarFileArchive(empty, folder.File(L"out")));
}

TEST(TarUtil, OctalFields) {
  char f[12];
  FormatOctal64(f, 0, 12);
  EXPECT_EQ(std::string(f, 12), "          0 ");
  // The largest value that eleven octal digits can hold; it leaves no room for padding.
  // WriterKeepsHeaderSize tests the next value up, which is refused.
  FormatOctal64(f, 8589934591, 12);  // 8^11 - 1
  EXPECT_EQ(std::string(f, 12), "77777777777 ");
  FormatOctalField(f, 0777);
  EXPECT_EQ(std::string(f, 8), std::string("   777 \0", 8));
  // Parsing stops at a NUL, so the "x" in "12\0x" does no harm, while a letter or a 9 in front of
  // it is an error. In the last row the set top bit of the first byte selects binary: the 2 stands
  // at index 7 with four bytes after it, so the value is 2 * 256^4, or 2 << 32.
  struct Row {
    std::string field;
    bool ok;
    int64_t value;
  } rows[] = {
      {"  1234 ", true, 01234},
      {std::string("0000644\0", 8), true, 0644},
      {std::string("12\0x", 4), true, 012},
      {"12a", false, 0},
      {"9", false, 0},
      {std::string("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12), true, int64_t{2} << 32},  // base-256
  };
  for (const Row& row : rows) {
    int64_t v = -1;
    EXPECT_EQ(ParseOctal(row.field.data(), static_cast<int>(row.field.size()), v), row.ok)
        << row.field;
    // On failure the output argument must keep its old value, here -1.
    EXPECT_EQ(v, row.ok ? row.value : -1) << row.field;
  }
}

// Entries written by every writer come back through the gzip reader; the
// file entry carries the file's date; a missing file is skipped.
TEST(TarUtil, RoundTrip) {
  TTempFolder source;
  const std::wstring log = source.File(L"\x0436\x0443\x0440\x043D\x0430\x043B.log");
  const std::string logData = RandomBytes(300000, 1);
  WriteFileBytes(log, logData);
  TDateTime date = 0;
  ASSERT_TRUE(TryMakeDateTime(2021, 3, 4, 5, 6, 7, 0, date));
  ASSERT_TRUE(SetFileDateTime(log, date));
  // The accented letter makes the encoding of the list visible in the bytes compared below.
  TUnicodeStringList lines;
  lines.Add(L"first \x00E9");
  lines.Add(L"second");

  std::string tarGz = TarGz([&](TStream& gz) {
    AddTarFile(gz, log);
    AddTarFile(gz, source.File(L"missing.log"));
    AddTarFile(gz, log, "logs/renamed.log");
    AddTarStringList(gz, lines, "info/list.txt", 0);
    AddBytes(gz, "empty.bin", "");
  });
  TTempFolder target;
  int progressCalls = 0;
  ASSERT_TRUE(Extract(tarGz, target.Path(), [&](int64_t position, int64_t size) {
    ++progressCalls;
    EXPECT_LE(position, size);
  }));
  // Five additions make four entries, as the missing file writes none, and progress is reported
  // once for each entry.
  EXPECT_EQ(progressCalls, 4);
  EXPECT_EQ(ReadFileBytes(target.File(L"\x0436\x0443\x0440\x043D\x0430\x043B.log")), logData);
  EXPECT_EQ(ReadFileBytes(target.File(L"logs\\renamed.log")), logData);
  // A string list is stored as UTF-8 with a byte order mark, with CR LF between lines and none
  // after the last.
  EXPECT_EQ(ReadFileBytes(target.File(L"info\\list.txt")),
            "\xEF\xBB\xBF" "first \xC3\xA9\r\nsecond");
  EXPECT_TRUE(FileExistsTimed(target.File(L"empty.bin")));
  EXPECT_FALSE(FileExistsTimed(target.File(L"missing.log")));

  TMemoryStream tar;
  AddTarFile(tar, log);
  int64_t mtime = 0;
  // Offset 136 is the modification time in the first header, and this uncompressed archive starts
  // with that header.
  ASSERT_TRUE(ParseOctal(static_cast<const char*>(tar.Memory()) + 136, 12, mtime));
  EXPECT_EQ(mtime, 1614834367);  // 2021-03-04 05:06:07 UTC
}

// GNU tar and Python's tarfile list and extract what the writer makes.
TEST(TarUtil, StandardToolsReadOurArchive) {
  TTempFolder folder(true);
  const std::string a = RandomBytes(70000, 2), b = "hello\n";
  WriteFileBytes(folder.File(L"ours.tar.gz"), TarGz([&](TStream& gz) {
                   AddBytes(gz, "dir/a.bin", a);
                   // A time other than the AddBytes default, so the Python check below proves that
                   // the argument reaches the header.
                   AddBytes(gz, "b.txt", b, 1600000000);
                   AddBytes(gz, "\xD0\xB6.txt", b);
                 }));
  WriteFileBytes(folder.File(L"a.bin"), a);
  std::string dir = testsupport::ShellQuote(testsupport::UnixPath(folder.Path()));
  // With "set -e" the script stops at the first failing command, so one exit code covers all
  // steps, including the Python asserts. The shell's $(...) drops the trailing newline, which is
  // why b.txt compares equal to plain hello.
  testsupport::TUnixRunResult r = testsupport::RunUnixScript(
      "set -e\ncd " + dir +
      "\nmkdir x && tar -xzf ours.tar.gz -C x\ncmp x/dir/a.bin a.bin\n"
      "test \"$(cat x/b.txt)\" = hello\ntest -f \"x/$(printf '\\320\\266').txt\"\n"
      "python3 -c \"import tarfile\n"
      "t = tarfile.open('ours.tar.gz')\n"
      "names = t.getnames()\n"
      "assert names == ['dir/a.bin', 'b.txt', '\\u0436.txt'], names\n"
      "m = t.getmember('b.txt')\n"
      "assert m.mtime == 1600000000 and m.mode == 0o777 and m.isfile(), (m.mtime, m.mode)\n"
      "assert t.extractfile('dir/a.bin').read() == open('a.bin', 'rb').read()\"\n");
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
}

// The reader extracts what GNU tar (its own and the pax format) and Python
// (pax and ustar with the name prefix) write: long and non-ASCII names,
// folders, empty files and exact blocks.
TEST(TarUtil, ReadsStandardToolsArchives) {
  TTempFolder folder(true);
  std::string dir = testsupport::ShellQuote(testsupport::UnixPath(folder.Path()));
  // The folder path has 60 + 1 + 50 = 111 characters, and the file below it brings that to 156.
  // Both exceed the 100-byte name field, so the tools have to use their long-name extensions or
  // the ustar prefix.
  const std::string longDir = std::string(60, 'd') + "/" + std::string(50, 'e');
  testsupport::TUnixRunResult r = testsupport::RunUnixScript(
      "set -e\ncd " + dir + "\nmkdir -p src/" + longDir + " src/emptydir\n" +
      "head -c 100000 /dev/urandom > src/" + longDir + "/" + std::string(40, 'f') + ".bin\n" +
      "head -c 512 /dev/urandom > src/block.bin\n: > src/empty.txt\n"
      "printf 'x' > \"src/$(printf '\\320\\266')\"\n"
      "tar -czf gnu.tar.gz -C src .\n"
      "tar --format=posix -czf pax.tar.gz -C src .\n"
      "python3 -c \"import tarfile\n"
      "for fmt, name in ((tarfile.PAX_FORMAT, 'pypax.tar.gz'), "
      "(tarfile.USTAR_FORMAT, 'pyustar.tar.gz')):\n"
      "    with tarfile.open(name, 'w:gz', format=fmt) as t:\n"
      "        t.add('src/" + longDir + "', arcname='" + longDir + "')\n"
      "        t.add('src/block.bin', arcname='block.bin')\"\n");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  std::wstring longPath;
  // Widening char by char is enough because this path is pure ASCII.
  for (char c : longDir + "/" + std::string(40, 'f') + ".bin") longPath += c == '/' ? L'\\' : c;
  // The contents come from /dev/urandom, so the expected bytes have to be read back from the
  // source folder.
  const std::string big = ReadFileBytes(folder.File(L"src\\" + longPath));
  const std::string block = ReadFileBytes(folder.File(L"src\\block.bin"));
  // Makes sure the reference is the complete file before the extracted copies are compared with
  // it.
  ASSERT_EQ(big.size(), 100000u);
  struct Row {
    const wchar_t* name;
    bool wholeTree;  // made by GNU tar from the whole source folder
  } rows[] = {{L"gnu.tar.gz", true},
              {L"pax.tar.gz", true},
              {L"pypax.tar.gz", false},
              {L"pyustar.tar.gz", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.name));
    // A new folder per archive, so files from an earlier row cannot satisfy the checks.
    TTempFolder target;
    ASSERT_TRUE(Extract(ReadFileBytes(folder.File(row.name)), target.Path()));
    EXPECT_EQ(ReadFileBytes(target.File(longPath)), big);
    EXPECT_EQ(ReadFileBytes(target.File(L"block.bin")), block);
    // The Python archives hold only the long folder and block.bin, so the other entries can be
    // expected from GNU tar alone.
    if (row.wholeTree) {
      EXPECT_TRUE(FolderExistsTimed(target.File(L"emptydir")));
      EXPECT_TRUE(FileExistsTimed(target.File(L"empty.txt")));
      EXPECT_EQ(ReadFileBytes(target.File(L"\x0436")), "x");
    }
  }
}

// Entries whose names would leave the target folder stop the extraction;
// what came before stays, nothing is written outside.
TEST(TarUtil, UnsafeNamesAreRefused) {
  const char* names[] = {"../evil.txt", "a/../../evil.txt", "..", "/evil.txt", "\\evil.txt",
                         "C:/evil.txt", "c:evil.txt", "ok.txt:evil", "a/b/..\\..\\..\\evil.txt",
                         // text that the system resolves to a parent folder
                         ".. /evil.txt", "a/.. /.. /evil.txt",
                         // device names, also with an extension or trailing blanks
                         "nul", "CON", "a/aux.txt", "COM1", "lpt9.log", "prn ", "a/conout$"};
  for (const char* name : names) {
    TTempFolder base;
    // The target lies two levels below base, so names that climb one or two levels would still
    // land inside the temporary folder, where the checks below look. For example,
    // "a/../../evil.txt" would end up as t\evil.txt.
    std::wstring target = base.File(L"t\\u");
    std::string tarGz = TarGz([&](TStream& gz) {
      AddBytes(gz, "first.txt", "1");
      AddBytes(gz, name, "evil");
    });
    EXPECT_FALSE(Extract(tarGz, target)) << name;
    // The entry in front proves that extraction had started and that the name under test is what
    // stopped it.
    EXPECT_EQ(ReadFileBytes(target + L"\\first.txt"), "1") << name;
    EXPECT_FALSE(FileExistsTimed(base.File(L"t\\evil.txt"))) << name;
    EXPECT_FALSE(FileExistsTimed(base.File(L"evil.txt"))) << name;
  }
  TTempFolder base;
  // Parts that are just "." are harmless and get dropped, so this entry arrives as a\b.txt.
  EXPECT_TRUE(Extract(TarGz([](TStream& gz) { AddBytes(gz, "./a/./b.txt", "b"); }),
                      base.Path()));
  EXPECT_EQ(ReadFileBytes(base.File(L"a\\b.txt")), "b");
  // An overlong encoding of "/" is invalid UTF-8, not a folder separator.
  TTempFolder overlong;
  // A lax decoder would turn C0 AF into 0x2F, the slash. The literal is split because "b" is a hex
  // digit and would otherwise become part of the escape.
  EXPECT_TRUE(Extract(TarGz([](TStream& gz) { AddBytes(gz, "a\xC0\xAF" "b.txt", "b"); }),
                      overlong.Path()));
  EXPECT_FALSE(FileExistsTimed(overlong.File(L"a\\b.txt")));
}

// The reader ends at the end block, not at the gzip size field (which only
// holds the size modulo 2^32): a size field far below the data does not
// stop it early, and data without an end block are not a success.
TEST(TarUtil, ReadsToTheEndBlock) {
  std::string tarGz = TarGz([](TStream& gz) {
    AddBytes(gz, "one.bin", RandomBytes(5000, 3));
    AddBytes(gz, "two.bin", RandomBytes(7000, 4));
    AddBytes(gz, "three.bin", "3");
  });
  std::string wrapped = tarGz;
  const uint32_t small = 1024;  // as for 4 GiB + 1024 bytes of data
  // The last four bytes of a gzip stream are the size field, stored low byte first, which is also
  // the byte order in memory on Windows. The tar data really take 15360 bytes: 5632 + 7680 + 1024
  // for the entries and 1024 for the end.
  std::memcpy(wrapped.data() + wrapped.size() - 4, &small, 4);
  TTempFolder target;
  std::vector<int64_t> sizes;
  EXPECT_TRUE(Extract(wrapped, target.Path(), [&](int64_t position, int64_t size) {
    // Must hold even though the size field claims only 1024 bytes.
    EXPECT_LE(position, size);
    sizes.push_back(size);
  }));
  EXPECT_EQ(ReadFileBytes(target.File(L"three.bin")), "3");
  EXPECT_EQ(sizes.size(), 3u);

  TMemoryStream noEnd;
  {
    // Uses the compressor directly because TarGz would add the end blocks.
    TGZIPCompressionStream gz(noEnd, 9);
    AddBytes(gz, "one.bin", "1");
  }
  TTempFolder target2;
  EXPECT_FALSE(Extract(Bytes(noEnd), target2.Path()));
  EXPECT_EQ(ReadFileBytes(target2.File(L"one.bin")), "1");
}

// An entry holds exactly the size in its header: a shrinking source is
// padded with zeros, a growing one cut, and the next entry stays intact.
// Sizes the header cannot hold are refused before anything is written.
TEST(TarUtil, WriterKeepsHeaderSize) {
  std::string tarGz = TarGz([](TStream& gz) {
    // Reports 1000 bytes but delivers 600, so the writer has to supply 400 zeros to match the
    // header it has already written.
    TChangingStream shrunk(1000, std::string(600, 's'));
    AddTarStream(gz, shrunk, "shrunk.log", 0);
    TChangingStream grown(1000, std::string(5000, 'g'));
    AddTarStream(gz, grown, "grown.log", 0);
    // Would be misread if either entry before it took up more or fewer blocks than its header
    // announces.
    AddBytes(gz, "after.txt", "intact");
  });
  TTempFolder target;
  ASSERT_TRUE(Extract(tarGz, target.Path()));
  EXPECT_EQ(ReadFileBytes(target.File(L"shrunk.log")),
            std::string(600, 's') + std::string(400, '\0'));
  EXPECT_EQ(ReadFileBytes(target.File(L"grown.log")), std::string(1000, 'g'));
  EXPECT_EQ(ReadFileBytes(target.File(L"after.txt")), "intact");

  TMemoryStream tar;
  // 8 << 30 is 8589934592, or 8^11, one more than eleven octal digits can express.
  TChangingStream huge(int64_t{8} << 30, "");
  EXPECT_THROW(AddTarStream(tar, huge, "huge.bin", 0), ETarError);
  EXPECT_EQ(tar.Size(), 0);
}

TEST(TarUtil, ReaderFailures) {
  TMemoryStream badSize;
  AddBytes(badSize, "a.txt", "a");
  WriteTarEnd(badSize);
  // Byte 130 lies inside the size field, which covers bytes 124 to 135, and "z" is not an octal
  // digit.
  static_cast<char*>(badSize.Memory())[130] = 'z';
  // The first row passes on only the damaged 512-byte header. The second is an ordinary file entry
  // with data whose name ends in "/", which the reader refuses.
  struct Row {
    const char* name;
    std::string tarGz;
  } rows[] = {
      {"letter in size", TarGz([&](TStream& gz) { gz.WriteBuffer(badSize.Memory(), 512); })},
      {"file named like a folder", TarGz([](TStream& gz) { AddBytes(gz, "dir/", "x"); })},
  };
  for (const Row& row : rows) {
    TTempFolder target;
    EXPECT_FALSE(Extract(row.tarGz, target.Path())) << row.name;
  }

  std::string twoFiles = TarGz([](TStream& gz) {
    AddBytes(gz, "a.txt", "a");
    AddBytes(gz, "b.txt", "b");
  });
  TTempFolder cancelled;
  // The callback asks to cancel from its first call, so not even the first file may appear.
  EXPECT_FALSE(Extract(twoFiles, cancelled.Path(), nullptr, [] { return true; }));
  EXPECT_FALSE(FileExistsTimed(cancelled.File(L"a.txt")));

  // A folder entry (GNU style, with "/") creates the folder and no file.
  TMemoryStream tar;
  TTarParam dirEntry;
  InitTarParam(dirEntry, "made/dir/", 0, 0);
  // Type 5 marks a folder in the tar format. No data blocks belong to the entry, so the end blocks
  // may follow the header directly.
  dirEntry.FileType = 5;
  WriteTarHeader(tar, dirEntry);
  WriteTarEnd(tar);
  tar.SetPosition(0);
  TTempFolder withDir;
  // The reader takes any stream, so a plain tar works without the gzip layer.
  EXPECT_TRUE(ReadTarFileArchive(tar, withDir.Path()));
  EXPECT_TRUE(FolderExistsTimed(withDir.File(L"made\\dir")));
}
