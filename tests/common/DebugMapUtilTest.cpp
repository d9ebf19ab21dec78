/*
 * Runs the map file scanner over three inputs: a small fixture with odd entries, a damaged copy of
 * it, and the map of the running test program. The first two pass no module, so addresses are
 * plain offsets. The last passes the program's handle and looks up a code address taken at run
 * time. Each lookup fills a TLocationInfo whose fields are compared with known values.
 */
#include "common/DebugMapUtil.h"

#include <gtest/gtest.h>

#include <string>

#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "tests/support/TestSupport.h"

namespace {

// The edge cases of the map format in one file (no module: VAs are taken
// relative to the first class's start).
std::wstring EdgeMap() { return testsupport::SourcePath(L"tests\\common\\fixtures\\debug-map-edge.map"); }

struct TExpected {
  const char* name;
  uint64_t va;
  const wchar_t* unit;
  const wchar_t* proc;
  int32_t procOffset;
  int32_t line;
  int32_t lineOffset;
  const wchar_t* source;
};

// Cuts each wide character down to a char, so the result is right for ASCII only; it just feeds
// failure messages.
std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// Set by MapKnownFunction when it runs, so it is valid only after that call.
int KnownLine = 0;

// Must stay out of line: inlined, it would return the address its caller returns to instead of one
// inside the caller.
__attribute__((noinline)) const void* ReturnAddress() { return __builtin_return_address(0); }

// An address inside the call on the line KnownLine of this function.
__attribute__((noinline)) const void* MapKnownFunction() {
  // The call has to stay on the very next line; even a comment between the two would make
  // KnownLine wrong.
  KnownLine = __LINE__ + 1;
  const void* back = ReturnAddress();
  // A return address points behind the call, where the code of the next line may already begin.
  // One byte less lies inside the call itself.
  return static_cast<const uint8_t*>(back) - 1;
}

}  // namespace

TEST(DebugMapUtil, EdgeCasesOfTheFormat) {
  TMapScanner map(EdgeMap(), nullptr);
  ASSERT_EQ(map.Classes().size(), 3u);
  EXPECT_EQ(map.Classes()[0].Length, 0x2000u) << "hexadecimal with a trailing H";
  EXPECT_EQ(map.Classes()[1].VA, 0x2000u) << "relative to the first class's start";
  EXPECT_TRUE(map.Classes()[2].Tls);
  EXPECT_EQ(map.Classes()[2].Length, 0x10u) << "a trailing h";
  EXPECT_EQ(map.Segments().size(), 4u);
  EXPECT_EQ(map.ProcNames().size(), 5u) << "the public without a class is dropped";
  EXPECT_EQ(map.LineNumberErrors(), 1);
  EXPECT_EQ(map.LineNumbers().size(), 7u) << "no block after other text is read";
  EXPECT_EQ(map.SourceNames().size(), 2u);

  const TExpected cases[] = {
      {"unit with path and .obj", 0x1C, L"UnitA", L"UnitA.First", 0xC, 11, 4,
       L"C:\\src\\UnitA.cpp"},
      {"name cut at (", 0x44, L"UnitA", L"Second", 4, 20, 4, L"C:\\src\\UnitA.cpp"},
      {"below the unit's first procedure", 0x105, L"Unit B", L"", 0, 0, 0, L"Unit B.pas"},
      {"blanks in names", 0x125, L"Unit B", L"UnitB proc with blanks", 5, 100, 5, L"unitb.pas"},
      {"dotted unit", 0x310, L"Ns.UnitC", L"UnitC.Third", 0, 0, 0, L"Ns.UnitC"},
      {"data segment", 0x2004, L"UnitA", L"", 0, 0, 0, L"UnitA"},
  };
  for (const TExpected& c : cases) {
    TLocationInfo info;
    ASSERT_TRUE(map.LocationInfo(c.va, info)) << c.name;
    EXPECT_EQ(info.UnitName, c.unit) << c.name;
    EXPECT_EQ(info.ProcedureName, c.proc) << c.name;
    EXPECT_EQ(info.OffsetFromProcName, c.procOffset) << c.name;
    EXPECT_EQ(info.LineNumber, c.line) << c.name;
    EXPECT_EQ(info.OffsetFromLineNumber, c.lineOffset) << c.name;
    EXPECT_EQ(info.SourceName, c.source) << c.name;
  }
  TLocationInfo none;
  EXPECT_FALSE(map.LocationInfo(0x500, none)) << "no unit holds it";
  // The start of the unit that holds the address comes back, 0x100 for 0x150 below, or -1 when
  // there is none.
  EXPECT_EQ(map.ModuleStartFromAddr(0x500), -1);
  EXPECT_EQ(map.ModuleStartFromAddr(0x150), 0x100);
}

TEST(DebugMapUtil, MissingHeaderConsumesTheRest) {
  testsupport::TTempFolder folder;
  std::string text = testsupport::ReadFileBytes(EdgeMap());
  const size_t at = text.find("Detailed map of segments");
  ASSERT_NE(at, std::string::npos);
  // Both spellings have eight letters, so only the header changes. The classes stand before it and
  // are still read.
  text.replace(at, 8, "Detalied");
  testsupport::WriteFileBytes(folder.File(L"broken.map"), text);
  TMapScanner map(folder.File(L"broken.map"), nullptr);
  EXPECT_EQ(map.Classes().size(), 3u);
  EXPECT_TRUE(map.Segments().empty());
  EXPECT_TRUE(map.ProcNames().empty()) << "the later sections are not read";
  EXPECT_TRUE(map.LineNumbers().empty());

  // A map that does not exist gives an empty scanner, not an exception.
  TMapScanner missing(folder.File(L"none.map"), nullptr);
  EXPECT_TRUE(missing.Classes().empty());
}

// The build writes the program's own map file beside it from the linker's
// output; its sections match the loaded image.
TEST(DebugMapUtil, MapOfThisProgram) {
  HMODULE program = GetModuleHandleW(nullptr);
  const std::wstring path = ReplaceExtension(GetModulePath(program), L".map");
  ASSERT_TRUE(FileExistsTimed(path)) << "the build writes " << Narrow(path);
  TMapScanner map(path, program);
  ASSERT_FALSE(map.Classes().empty());
  EXPECT_EQ(map.Classes()[0].SectionName.Get(), L".text");
  EXPECT_EQ(map.Classes()[0].StartInMemory, reinterpret_cast<uintptr_t>(program) + 0x1000);
  EXPECT_GT(map.ProcNames().size(), 100u);
  EXPECT_EQ(map.LineNumberErrors(), 0);

  const void* at = MapKnownFunction();
  // Map addresses count from the start of the first class, which the check above places 0x1000
  // past the module base, so both are subtracted.
  const uint64_t va = reinterpret_cast<uintptr_t>(at) - reinterpret_cast<uintptr_t>(program) - 0x1000;
  TLocationInfo info;
  ASSERT_TRUE(map.LocationInfo(va, info));
  EXPECT_EQ(info.UnitName, L"DebugMapUtilTest");
  EXPECT_EQ(info.ProcedureName, L"{anonymous}::MapKnownFunction");
  EXPECT_GT(info.OffsetFromProcName, 0);
  EXPECT_EQ(info.LineNumber, KnownLine);
  EXPECT_NE(info.SourceName.find(L"DebugMapUtilTest.cpp"), std::wstring::npos)
      << Narrow(info.SourceName);
}
