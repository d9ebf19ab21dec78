/*
 * Tests the 7z extraction wrapper, largely on real archives that 7zz packs in a temporary folder
 * through a Unix shell, with the extracted files then compared with their sources. The library is
 * bound once for the whole program by a global environment, so the tests share that binding. An
 * archive object is opened first, then items are selected, then Extract writes the selection, and
 * handlers set on the object watch or steer that run. The value conversions and path rules are
 * checked on plain tables without an archive.
 */
#include "setup/SevenZipUtil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UnixShell.h"

namespace {

using testsupport::TCapturingDebug;
using testsupport::TTempFolder;
using testsupport::UnixPath;

// Binds 7zxa.dll before the first test and unbinds it after the last. A fatal failure in SetUp
// makes GoogleTest skip the tests, so a missing library shows up as one clear message and not as a
// failure in test after test.
class TSevenZipEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(BindSevenZipApi(GetExeFolder() + L"7zxa.dll", false, 0))
        << "7zxa.dll cannot be bound from the test folder";
  }
  void TearDown() override { UnbindSevenZipApi(); }
};
// Registration happens during static initialisation, before the tests are run. GoogleTest takes
// ownership of the environment and deletes it, so this pointer must not be deleted here.
const auto* const SevenZipEnv = ::testing::AddGlobalTestEnvironment(new TSevenZipEnvironment);

// Runs a shell script in the folder; the test fails with its output when it
// does not succeed.
void Shell(const TTempFolder& folder, const std::string& script) {
  // With set -e the script ends at its first failing command, so a failed 7zz or diff in the
  // middle reaches the exit code and is not hidden by later commands that succeed.
  testsupport::TUnixRunResult r =
      testsupport::RunUnixScript("set -e\ncd '" + UnixPath(folder.Path()) + "'\n" + script);
  // A failed ASSERT returns from this helper alone. The calling test is marked as failed but goes
  // on to its next line.
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
}

// A source tree with nested folders, Cyrillic names, an empty file, an
// empty folder, text and incompressible data, an executable-like file.
const char* const MakeSourceTree =
    "mkdir -p src/a/b/c src/empty \"src/$(printf '\\320\\277\\321\\200\\320\\270')\"\n"
    "head -c 300000 /dev/urandom > src/a/b/c/random.bin\n"
    "python3 -c \"import sys; sys.stdout.write(''.join('line %d of text\\n' % i for i in range(20000)))\""
    " > src/a/text.txt\n"
    ": > src/a/empty.txt\n"
    "printf 'MZ\\220\\000' > src/a/tool.exe; head -c 65536 /dev/urandom >> src/a/tool.exe\n"
    "printf 'cyrillic' > \"src/$(printf '\\320\\277\\321\\200\\320\\270')/$(printf '\\321\\204').txt\"\n"
    "touch -d '2021-03-04 05:06:07 UTC' src/a/text.txt\n";

// Extract writes selected items only, so each index is selected first. An empty archive skips the
// loop and still goes through Extract.
bool ExtractAll(TSevenZipDecompress& archive, const std::wstring& dest) {
  for (int32_t i = 0; i < archive.Count(); ++i) archive.SetSelected(i, true);
  return archive.Extract(dest);
}

// Opens without passwords, on the values that InitSevenZipOpenParams puts in. Tests that need
// passwords fill the parameters themselves.
bool OpenPlain(TSevenZipDecompress& archive, const std::wstring& file) {
  TSevenZipDecompressOpenParams params;
  InitSevenZipOpenParams(params);
  return archive.OpenFile(file, params);
}

// Packs one source tree with each method and extracts it again. Checking the method text first
// proves that the archive really uses the wanted coder; otherwise a switch that 7zz took
// differently could leave a decoder untested while the comparison still passed.
TEST(SevenZipUtil, MethodsExtractByteIdentically) {
  TTempFolder folder(true);
  struct TCase {
    const char* Name;
    const char* Switches;
    const wchar_t* Method;  // part of the items' method text
  } cases[] = {
      {"lzma", "-m0=LZMA", L"LZMA:"},
      {"lzma2", "-m0=LZMA2 -mmt=4", L"LZMA2"},
      {"ppmd", "-m0=PPMd", L"PPMD"},
      {"bzip2", "-m0=BZip2", L"BZip2"},
      {"deflate", "-m0=Deflate", L"Deflate"},
      {"bcj2", "-m0=BCJ2 -m1=LZMA -m2=LZMA -m3=LZMA -mb0:1 -mb0s1:2 -mb0s2:3", L"BCJ2"},
  };
  // The archives are built in one script from one tree, so the random data is the same for each
  // case. The parentheses run each cd in a subshell, which keeps the next line starting from the
  // temporary folder.
  std::string script = MakeSourceTree;
  for (const TCase& c : cases)
    script += std::string("(cd src && 7zz a -bd ../") + c.Name + ".7z " + c.Switches +
              " . >/dev/null)\n";
  Shell(folder, script);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Widening char by char is enough because the case names are plain ASCII.
    std::wstring name(c.Name, c.Name + strlen(c.Name));
    TSevenZipDecompress archive;
    ASSERT_TRUE(OpenPlain(archive, folder.File(name + L".7z")));
    // One matching item is enough: folders and empty files have no packed data, so they cannot be
    // expected to name a coder.
    bool methodSeen = false;
    for (const TSevenZipDecompressItem& item : archive.Items())
      methodSeen |= item.Method.find(c.Method) != std::wstring::npos;
    EXPECT_TRUE(methodSeen);
    ASSERT_TRUE(ExtractAll(archive, folder.File(L"out-" + name)));
    // diff -r also fails on an entry found on one side only, so a lost empty folder or empty file
    // is noticed as well as changed bytes.
    Shell(folder, "diff -r src out-" + std::string(c.Name));
  }
}

TEST(SevenZipUtil, ItemPropertiesAndTimes) {
  TTempFolder folder(true);
  Shell(folder, std::string(MakeSourceTree) + "(cd src && 7zz a -bd ../a.7z . >/dev/null)\n");
  TSevenZipDecompress archive;
  ASSERT_TRUE(OpenPlain(archive, folder.File(L"a.7z")));
  // -1 stands for not found, and the ASSERT below stops the test before it could be used as an
  // index.
  int32_t text = -1;
  for (int32_t i = 0; i < archive.Count(); ++i)
    if (archive.Items()[i].Path == L"a\\text.txt") text = i;
  ASSERT_GE(text, 0);
  const TSevenZipDecompressItem& item = archive.Items()[text];
  EXPECT_FALSE(item.IsFolder);
  // The text has 20000 lines of 14 fixed characters plus the digits of the number: 280000 + 88890
  // = 368890 bytes, above the limit checked here.
  EXPECT_GT(item.Size, 300000u);
  EXPECT_NE(item.CRC, 0u);
  // 7zz stores Unix modes in the high half of the attributes (0x8000 flag
  // set): values above 2^31 must be read.
  EXPECT_GT(item.Attributes, 0x80000000u);
  archive.SetSelected(text, true);
  // -1 and Count() lie just outside the valid range 0 to Count() - 1. Neither may disturb the
  // selection of the text file.
  archive.SetSelected(-1, true);  // ignored
  archive.SetSelected(archive.Count(), true);
  ASSERT_TRUE(archive.Extract(folder.File(L"out")));
  EXPECT_EQ(archive.GetItemPath(text), folder.File(L"out\\a\\text.txt"));
  EXPECT_EQ(archive.GetItemPath(archive.Count()), L"");
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(folder.File(L"out\\a\\text.txt").c_str(),
                                   GetFileExInfoStandard, &data));
  SYSTEMTIME st;
  // The result is in UTC, as is the time given to touch, so the expected hour 5 holds in whatever
  // time zone the machine is set to.
  FileTimeToSystemTime(&data.ftLastWriteTime, &st);
  EXPECT_EQ(st.wYear, 2021);
  EXPECT_EQ(st.wMonth, 3);
  EXPECT_EQ(st.wHour, 5);
  EXPECT_EQ(st.wSecond, 7);
  EXPECT_EQ(CompareFileTime(&data.ftCreationTime, &data.ftLastWriteTime), 0);
  // Only the selected item was written.
  EXPECT_FALSE(FileExistsTimed(folder.File(L"out\\a\\tool.exe")));
}

TEST(SevenZipUtil, VolumesAndEmptyArchive) {
  TTempFolder folder(true);
  // The random data alone is 300000 + 65536 bytes and does not compress. Two volumes of 150k hold
  // 307200 bytes and three hold 460800, so exactly three volumes are expected. The empty archive
  // is made by adding a file and deleting it again.
  Shell(folder, std::string(MakeSourceTree) +
                    "(cd src && 7zz a -bd -v150k ../v.7z . >/dev/null)\n"
                    "test -f v.7z.003 && test ! -f v.7z.004 && test ! -f v.7z\n"
                    "(cd src && 7zz a -bd ../e.7z a/empty.txt >/dev/null)\n"
                    "7zz d -bd e.7z '*' -r >/dev/null\n");
  {
    // The plain name v.7z does not exist on disk, as the script has checked, so the open has to
    // find the numbered volumes from it. The block ends the object's life before a volume is
    // deleted further down.
    TSevenZipDecompress archive;
    ASSERT_TRUE(OpenPlain(archive, folder.File(L"v.7z")));
    ASSERT_TRUE(ExtractAll(archive, folder.File(L"out-v")));
    Shell(folder, "diff -r src out-v");
  }
  {
    TSevenZipDecompress archive;
    ASSERT_TRUE(OpenPlain(archive, folder.File(L"e.7z")));
    // No items is a valid archive and not an error: Extract succeeds and still creates the
    // destination folder.
    EXPECT_EQ(archive.Count(), 0);
    EXPECT_TRUE(archive.Extract(folder.File(L"out-e")));
    EXPECT_TRUE(FolderExistsTimed(folder.File(L"out-e")));
  }
  // A gap in the volumes ends the list after the first: not an archive.
  ASSERT_TRUE(DeleteFileW(folder.File(L"v.7z.002").c_str()));
  TCapturingDebug log;
  TSevenZipDecompress archive;
  EXPECT_FALSE(OpenPlain(archive, folder.File(L"v.7z")));
  EXPECT_TRUE(log.Has(L"IInArchive.Open: "));
  // The same object is used again after a failed open. A missing file is logged differently from a
  // file that exists but is not an archive.
  EXPECT_FALSE(OpenPlain(archive, folder.File(L"missing.7z")));
  EXPECT_TRUE(log.Has(L"Unable to open "));
}

// The switch -mhe=on encrypts the headers too, so the item list cannot be read without the
// password. That is why a wrong password already fails at OpenFile and not first at Extract.
TEST(SevenZipUtil, PasswordsAndRepeatedOpen) {
  TTempFolder folder(true);
  Shell(folder, std::string(MakeSourceTree) +
                    "(cd src && 7zz a -bd -psecret -mhe=on ../p.7z . >/dev/null)\n");
  TCapturingDebug log;
  TSevenZipDecompress archive;
  TSevenZipDecompressOpenParams params;
  InitSevenZipOpenParams(params);
  params.Passwords = {L"wrong"};
  EXPECT_FALSE(archive.OpenFile(folder.File(L"p.7z"), params));
  // A failed open leaves the object openable; the second password opens it.
  params.Passwords = {L"wrong", L"secret"};
  params.Threads = 2;
  ASSERT_TRUE(archive.OpenFile(folder.File(L"p.7z"), params));
  bool encrypted = false;
  for (const TSevenZipDecompressItem& item : archive.Items()) encrypted |= item.Encrypted;
  EXPECT_TRUE(encrypted);
  EXPECT_FALSE(archive.OpenFile(folder.File(L"p.7z"), params));  // already open
  // The refused second open must leave the archive that is already open, with its password, fit
  // for extraction.
  ASSERT_TRUE(ExtractAll(archive, folder.File(L"out")));
  Shell(folder, "diff -r src out");
}

// Copy stores the bytes unchanged, so MARKER can be found in the archive file. bad.bin is 6 + 256
// * 40 = 10246 bytes, so offset 100 falls inside its data. Flipping that byte keeps sizes and
// headers intact and leaves the checksum as what fails.
TEST(SevenZipUtil, CorruptItemIsDeletedAndOthersKept) {
  TTempFolder folder(true);
  // Stored (not compressed), not solid: the damage hits one item's CRC.
  Shell(folder,
        "mkdir src\nhead -c 5000 /dev/urandom > src/good.bin\n"
        "python3 -c \"open('src/bad.bin','wb').write(b'MARKER' + bytes(range(256)) * 40)\"\n"
        "(cd src && 7zz a -bd -m0=Copy -ms=off ../c.7z good.bin bad.bin >/dev/null)\n"
        "python3 -c \"d = bytearray(open('c.7z','rb').read()); i = d.index(b'MARKER'); "
        "d[i + 100] ^= 0xFF; open('c.7z','wb').write(d)\"\n");
  TCapturingDebug log;
  TSevenZipDecompress archive;
  std::vector<std::wstring> failed;
  archive.OnItemFailed = [&](std::wstring& path) { failed.push_back(path); };
  ASSERT_TRUE(OpenPlain(archive, folder.File(L"c.7z")));
  // Extract reports false when an item fails, yet it goes on with the rest: good.bin is compared
  // at the end.
  EXPECT_FALSE(ExtractAll(archive, folder.File(L"out")));
  std::wstring bad = folder.File(L"out\\bad.bin");
  ASSERT_EQ(failed, std::vector<std::wstring>{bad});
  EXPECT_TRUE(log.Has(L"Error: Failed operation 3 " + bad + L" destFolder=" +
                      folder.File(L"out\\")));
  EXPECT_FALSE(FileExistsTimed(bad));
  Shell(folder, "cmp src/good.bin out/good.bin");
}

// Checks that a false result from OnProgress ends the extraction soon, drops the unfinished file
// and keeps the finished one.
TEST(SevenZipUtil, CancelStopsWithinOneProgressStep) {
  TTempFolder folder(true);
  // One small file, then a large one that is being written at the cancel.
  Shell(folder, "mkdir src\nhead -c 1000 /dev/urandom > src/a.bin\n"
                "head -c 24000000 /dev/urandom > src/b.bin\n"
                "(cd src && 7zz a -bd -m0=LZMA2 -mmt=1 ../big.7z a.bin b.bin >/dev/null)\n");
  TCapturingDebug log;
  TSevenZipDecompress archive;
  int afterCancel = 0;
  bool cancelled = false;
  bool largeOpen = false;
  // The handler returns true without setting a stream, so the file is still written to disk in the
  // default way. It serves here just to notice when b.bin is begun.
  archive.OnCreateFile = [&](const std::wstring& path, std::unique_ptr<TStream>&) {
    largeOpen |= path.find(L"b.bin") != std::wstring::npos;
    return true;
  };
  // Cancelling waits until b.bin is open and over 2000000 bytes are reported, which puts the stop
  // well inside its 24000000 bytes. Calls after that are counted, and one late call is tolerated.
  archive.OnProgress = [&](int64_t, int64_t bytes) {
    if (cancelled) ++afterCancel;
    if (largeOpen && bytes > 2000000) cancelled = true;
    return !cancelled;
  };
  ASSERT_TRUE(OpenPlain(archive, folder.File(L"big.7z")));
  EXPECT_FALSE(ExtractAll(archive, folder.File(L"out")));
  EXPECT_TRUE(cancelled);
  EXPECT_LE(afterCancel, 1);
  EXPECT_FALSE(log.Has(L"IInArchive.Extract"));
  // The item in progress leaves no partial file; the finished one stays.
  EXPECT_TRUE(log.Has(L"Error: Failed operation 255 " + folder.File(L"out\\b.bin")));
  EXPECT_FALSE(FileExistsTimed(folder.File(L"out\\b.bin")));
  Shell(folder, "cmp src/a.bin out/a.bin");
}

// The switch -spf makes 7zz keep the path as given, so the archive holds an item that leads out of
// its folder.
TEST(SevenZipUtil, ItemOutsideTheFolderIsRefused) {
  TTempFolder folder(true);
  Shell(folder, "mkdir -p w/sub\necho outside > w/x\necho inside > w/sub/y\n"
                "(cd w/sub && 7zz a -bd -spf ../../dots.7z ../x y >/dev/null)\n");
  TCapturingDebug log;
  TSevenZipDecompress archive;
  ASSERT_TRUE(OpenPlain(archive, folder.File(L"dots.7z")));
  // Without this check the test could pass for the wrong reason, on an archive whose paths 7zz had
  // already cleaned.
  bool hasDots = false;
  for (const TSevenZipDecompressItem& item : archive.Items())
    hasDots |= item.Path.find(L"..") != std::wstring::npos;
  ASSERT_TRUE(hasDots) << "7zz did not keep the '..' path";
  // The destination is one level down, so an escaping ..\x would land in out\x, still within the
  // temporary folder where its absence can be checked.
  EXPECT_FALSE(ExtractAll(archive, folder.File(L"out\\deep")));
  EXPECT_FALSE(FileExistsTimed(folder.File(L"out\\x")));
  EXPECT_TRUE(log.Has(L"Refused item path"));
  // A handler's path outside the folder is refused as well.
  TSevenZipDecompress second;
  // The path a handler supplies replaces the one from the archive, so it has to meet the same rule
  // about the destination folder.
  second.OnGetItemPath = [&](const std::wstring&, const TSevenZipDecompressItem&,
                             std::wstring& path) { path = folder.File(L"elsewhere.txt"); };
  ASSERT_TRUE(OpenPlain(second, folder.File(L"dots.7z")));
  EXPECT_FALSE(ExtractAll(second, folder.File(L"out2")));
  EXPECT_FALSE(FileExistsTimed(folder.File(L"elsewhere.txt")));
}

// A stream that writes at most half of every block.
class TShortStream : public TMemoryStream {
 public:
  // Counts the calls, which shows how many attempts the extraction made.
  int Writes = 0;
  // Returns the halved count that was really written, so the caller sees a short write and not an
  // error code. A block of one byte gives 1 / 2 = 0, which is no progress at all.
  int32_t Write(const void* buffer, int32_t count) override {
    ++Writes;
    return TMemoryStream::Write(buffer, count / 2);
  }
};

// A stream that keeps writing short must not trap the extraction in an endless loop. Without a
// handler it gives up after four writes; with one, the handler decides after each short write
// whether to try again.
TEST(SevenZipUtil, ShortWritesAreRetriedBoundedly) {
  TTempFolder folder(true);
  Shell(folder, "mkdir src\nhead -c 100000 /dev/urandom > src/a.bin\n"
                "(cd src && 7zz a -bd ../s.7z a.bin >/dev/null)\n");
  for (bool withHandler : {false, true}) {
    SCOPED_TRACE(withHandler ? "handler" : "default");
    TCapturingDebug log;
    TSevenZipDecompress archive;
    TShortStream* stream = nullptr;
    archive.OnCreateFile = [&](const std::wstring&, std::unique_ptr<TStream>& out) {
      auto s = std::make_unique<TShortStream>();
      // Ownership passes to the archive with the move, so this raw pointer may dangle after
      // Extract. It is compared with null there and must not be dereferenced.
      stream = s.get();
      out = std::move(s);
      return true;
    };
    archive.OnFileDone = [&](std::unique_ptr<TStream>& s) {
      // The cast holds because OnCreateFile above supplied the stream, and it made a TShortStream.
      EXPECT_EQ(static_cast<TShortStream*>(s.get())->Writes, withHandler ? 3 : 4);
    };
    int asked = 0;
    if (withHandler)
      archive.OnWriteError = [&](TStream&, bool notDiskFull) {
        EXPECT_TRUE(notDiskFull);
        // Answers true at the first and second question and false at the third, so there are three
        // writes and three questions in the handler case.
        return ++asked < 3;
      };
    ASSERT_TRUE(OpenPlain(archive, folder.File(L"s.7z")));
    EXPECT_FALSE(ExtractAll(archive, folder.File(L"out")));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(asked, withHandler ? 3 : 0);
    EXPECT_TRUE(log.Has(L"Write error "));
  }
}

// An open archive with nothing selected counts as success and does not even announce a total,
// whereas Extract on an object that was never opened fails.
TEST(SevenZipUtil, NothingSelectedCallsNothing) {
  TTempFolder folder(true);
  Shell(folder, "echo x > a.txt\n7zz a -bd n.7z a.txt >/dev/null\n");
  TSevenZipDecompress archive;
  bool called = false;
  ASSERT_TRUE(OpenPlain(archive, folder.File(L"n.7z")));
  archive.OnTotal = [&](int64_t, int64_t) { return called = true; };
  EXPECT_TRUE(archive.Extract(folder.File(L"out")));
  EXPECT_FALSE(called);
  TSevenZipDecompress unopened;
  EXPECT_FALSE(unopened.Extract(folder.File(L"out")));
}

// Fills the whole 8-byte union through its 64-bit member; on Windows' little-endian layout a
// narrower type reads the low bytes. For example, VT_I4 with 0xFFFFFFFF is -1. The types used here
// own no memory, so the value needs no PropVariantClear.
PROPVARIANT Variant(VARTYPE type, uint64_t bits) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = type;
  v.uhVal.QuadPart = bits;
  return v;
}

// Numbers convert only if the target can hold them. A negative VT_I4 is refused for 32 bits but
// sign-extended for 64, so -1 becomes UINT64_MAX. An empty value counts as 0, while booleans and
// file times are refused as numbers.
TEST(SevenZipUtil, PropertyValueConversion) {
  struct TCase {
    const char* Name;
    PROPVARIANT Value;
    bool Ok32;
    uint32_t Value32;
    bool Ok64;
    uint64_t Value64;
  } cases[] = {
      {"empty", Variant(VT_EMPTY, 0), true, 0, true, 0},
      {"ui4 above 2^31", Variant(VT_UI4, 0x81A48020), true, 0x81A48020, true, 0x81A48020},
      {"ui4 max", Variant(VT_UI4, 0xFFFFFFFF), true, 0xFFFFFFFF, true, 0xFFFFFFFF},
      {"i4 negative", Variant(VT_I4, 0xFFFFFFFF), false, 0, true, UINT64_MAX},
      {"ui8 high half", Variant(VT_UI8, 0x100000000), false, 0, true, 0x100000000},
      {"ui8 low half", Variant(VT_UI8, 0xFFFFFFFF), true, 0xFFFFFFFF, true, 0xFFFFFFFF},
      {"ui2", Variant(VT_UI2, 0xFFFF), true, 0xFFFF, true, 0xFFFF},
      {"bool", Variant(VT_BOOL, 0xFFFF), false, 0, false, 0},
      {"filetime", Variant(VT_FILETIME, 5), false, 0, false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // 7 differs from each expected result, so a conversion that returned true without storing
    // anything, such as for the empty value, would be caught.
    uint32_t v32 = 7;
    uint64_t v64 = 7;
    EXPECT_EQ(SevenZipPropToUInt32(c.Value, v32), c.Ok32);
    if (c.Ok32) {
      EXPECT_EQ(v32, c.Value32);
    }
    EXPECT_EQ(SevenZipPropToUInt64(c.Value, v64), c.Ok64);
    if (c.Ok64) {
      EXPECT_EQ(v64, c.Value64);
    }
  }
  std::wstring text;
  EXPECT_TRUE(SevenZipPropToText(Variant(VT_I4, 0xFFFFFFFF), text));
  EXPECT_EQ(text, L"-1");
  EXPECT_FALSE(SevenZipPropToText(Variant(VT_BOOL, 1), text));
  bool flag = false;
  // 0xFFFF is VARIANT_TRUE, -1 as a 16-bit value, and not 1.
  EXPECT_TRUE(SevenZipPropToBool(Variant(VT_BOOL, 0xFFFF), flag));
  EXPECT_TRUE(flag);
  EXPECT_FALSE(SevenZipPropToBool(Variant(VT_UI4, 1), flag));
}

// Both slashes count as separators. Dots inside a name, as in a..b.txt, are fine, but parts made
// of dots are refused, also with a trailing space, because Windows can drop trailing dots and
// spaces. A colon is refused since it can mean a drive or an alternate stream.
TEST(SevenZipUtil, ItemPathChecks) {
  struct TCase {
    const wchar_t* Path;
    bool Safe;
  } cases[] = {
      {L"a.txt", true},          {L"dir\\sub\\a.txt", true}, {L"dir/a.txt", true},
      {L"a..b.txt", true},       {L"..\\x", false},          {L"../x", false},
      {L"a\\..\\..\\x", false},  {L"\\abs", false},          {L"/abs", false},
      {L"C:\\x", false},         {L"C:x", false},            {L"a.txt:stream", false},
      {L"a\\...\\x", false},     {L"a\\.. \\x", false},      {L"", false},
      {L"a\\.\\b", false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IsSafeArchiveItemPath(c.Path), c.Safe) << testing::PrintToString(std::wstring(c.Path));
  // The comparison ignores case and takes the folder with or without its last backslash. It
  // resolves .. first, so C:\t\..\b.txt is really C:\b.txt, and it must stop at a separator, or
  // C:\tt would pass as part of C:\t. The folder itself is not inside itself.
  EXPECT_TRUE(IsPathInsideFolder(L"C:\\t\\a\\b.txt", L"C:\\t\\"));
  EXPECT_TRUE(IsPathInsideFolder(L"C:\\T\\A.txt", L"c:\\t"));
  EXPECT_FALSE(IsPathInsideFolder(L"C:\\t\\..\\b.txt", L"C:\\t\\"));
  EXPECT_FALSE(IsPathInsideFolder(L"C:\\tt\\b.txt", L"C:\\t"));
  EXPECT_FALSE(IsPathInsideFolder(L"C:\\t\\", L"C:\\t\\"));
}

// Walks through the ways binding can be refused: already bound, a library without the needed
// exports, and a library that is not there.
TEST(SevenZipUtil, BindingNeedsEverySevenExport) {
  TCapturingDebug log;
  EXPECT_FALSE(BindSevenZipApi(GetExeFolder() + L"7zxa.dll", false, 0));  // already bound
  UnbindSevenZipApi();
  EXPECT_FALSE(SevenZipApiBound());
  void* object = nullptr;
  // While nothing is bound, the call has to return an error code and not jump through an unset
  // function pointer.
  EXPECT_EQ(SevenZipCreateObject(CLSID_CFormat7z, IID_IInArchive, &object), E_UNEXPECTED);
  // This library can be loaded but has no CreateObject, so the failure comes at resolving, and the
  // half-done binding must not count as bound.
  EXPECT_FALSE(BindSevenZipApi(GetExeFolder() + L"zlib1.dll", false, 0));
  EXPECT_TRUE(log.Has(L"Unable to resolve CreateObject from "));
  EXPECT_FALSE(SevenZipApiBound());
  EXPECT_FALSE(BindSevenZipApi(GetExeFolder() + L"none.dll", false, 0));
  EXPECT_FALSE(BindSevenZipApi(GetExeFolder(), true, 0));  // the default name, 7za.dll
  // The binding is shared by the whole program, so it is restored here; otherwise tests that run
  // after this one could not open archives.
  ASSERT_TRUE(BindSevenZipApi(GetExeFolder() + L"7zxa.dll", false, 0));
  EXPECT_TRUE(SevenZipApiBound());
}

}  // namespace
