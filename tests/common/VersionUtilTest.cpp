/*
 * Exercises the version-resource code from both sides: BuildResource writes a complete resource
 * into memory with the unit's writers, and the tests parse it back, damage single length words or
 * keys in it, or store it in a copy of the test program and read it from there. NodeOffset, WordAt
 * and SetWord work on the raw bytes, so the tests can check or spoil a node by its key without
 * knowing where the writer put it. Two tests read real modules instead, and one of them takes
 * version.dll as the reference for the expected strings.
 */
#include "common/VersionUtil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/OSUtil.h"
#include "common/TextConvert.h"
#include "tests/support/TestSupport.h"

using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

namespace {

std::string Narrow(const std::wstring& s) { return TextToUtf8(s); }

// The string values the system's own reader (version.dll) finds for key in
// the file's first translation; empty when it finds none.
std::wstring SystemVersionString(const std::wstring& file, const std::wstring& key) {
  DWORD handle = 0;
  // The size has to be asked for first, because the caller supplies the buffer. Zero means the
  // file has no readable version resource, which gives the empty result.
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  if (size == 0) return std::wstring();
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return std::wstring();
  WORD* translation = nullptr;
  UINT length = 0;
  // One translation is two words, language and code page, so fewer than 4 bytes hold no complete
  // entry. The pointer returned points into block and is not freed on its own.
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &length) ||
      length < 4)
    return std::wstring();
  wchar_t path[128];
  swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1],
           key.c_str());
  wchar_t* value = nullptr;
  if (!VerQueryValueW(block.data(), path, reinterpret_cast<void**>(&value), &length) ||
      !value)
    return std::wstring();
  // Copied into the returned string up to the first zero character, while block, which owns the
  // memory, is still alive.
  return value;
}

TStringFileInfoPair Pair(const std::wstring& key, const std::wstring& value) {
  TStringFileInfoPair pair;
  pair.Key = key;
  pair.Value = value;
  return pair;
}

// The strings of one table: FileVersion is stored with its zero character,
// CompanyName without one, the product name under a lower-case key.
TStringFileInfoTables SampleTables(const std::wstring& version) {
  TStringFileInfoTable table;
  // The key repeats the first entry of SampleTranslations in hex: 0x0419 is the language and
  // 0x04B0 is 1200, the code page. The second table matches the second entry in the same way, with
  // 0x04E4 for 1252.
  table.Key = L"041904B0";
  // The zero is added as a separate character because a wide literal turned into a string ends at
  // its first zero, so one written inside the literal would be lost.
  table.Pairs = {Pair(L"FileVersion", version + std::wstring(1, L'\0')),
                 Pair(L"CompanyName", L"Vel Co"),
                 Pair(L"productname", std::wstring(L"Vel Product") + L'\0'),
                 Pair(L"FileDescription", std::wstring(L"Sample") + L'\0')};
  TStringFileInfoTable second;
  second.Key = L"040904E4";
  second.Pairs = {Pair(L"Comments", std::wstring(L"second") + L'\0')};
  return {table, second};
}

TTranslations SampleTranslations() {
  TTranslation translation;
  translation.Items = {{0x0419, 1200}, {0x0409, 1252}};
  return {translation};
}

// Holds the two node names that a test may replace to get a resource that is well formed except
// for that name. The defaults are the names the parser accepts.
struct TResourceShape {
  std::wstring RootKey = L"VS_VERSION_INFO";
  std::wstring StringsKey = L"StringFileInfo";
};

// A complete version resource written with the unit's own writers.
std::string BuildResource(const TStringFileInfoTables& tables, const TTranslations& translations,
                          const TResourceShape& shape = TResourceShape()) {
  TVersionInfo out(L"", 0);
  const uint32_t root = out.Position;
  // Placeholder for the node's total length, which is known only after the children are written;
  // PatchWord replaces it at the end. The next two words are the length of the value, 52 bytes for
  // the fixed block, and the type, 0 for a binary value.
  out.WriteWord(0xDEAD);
  out.WriteWord(52);
  out.WriteWord(0);
  out.WriteWideString(shape.RootKey);
  out.PadTo4();
  // The remaining 48 bytes are zero. ReadsWhatItWrote looks for the first byte, 0xBD, in FixedInfo
  // after parsing.
  uint8_t fixed[52] = {0xBD, 0x04, 0xEF, 0xFE};
  out.WriteBytes(fixed, sizeof(fixed));

  out.PadTo4();
  // Taken after the padding, so the length patched in later counts from the node's own first byte
  // and leaves out the filler before it.
  const uint32_t strings = out.Position;
  out.WriteWord(0xDEAD);
  out.WriteWord(0);
  out.WriteWord(1);
  out.WriteWideString(shape.StringsKey);
  TStringFileInfoBlock stringBlock;
  stringBlock.Tables = tables;
  stringBlock.Write(out);
  // Has to come before the next PadTo4, otherwise the filler in front of VarFileInfo would be
  // counted as part of this node.
  out.PatchWord(strings, static_cast<uint16_t>(out.Position - strings));

  out.PadTo4();
  const uint32_t vars = out.Position;
  out.WriteWord(0xDEAD);
  out.WriteWord(0);
  out.WriteWord(1);
  out.WriteWideString(L"VarFileInfo");
  TVarFileInfoBlock varBlock;
  varBlock.Translations = translations;
  varBlock.Write(out);
  out.PatchWord(vars, static_cast<uint16_t>(out.Position - vars));
  // Patched last because the root's length covers the fixed block and both children. All lengths
  // are 16-bit words, so a resource built here has to stay below 64 KB.
  out.PatchWord(root, static_cast<uint16_t>(out.Position - root));
  return out.Data;
}

// Offset of the node whose key is key (the key follows the 6-byte header).
size_t NodeOffset(const std::string& data, const std::wstring& key) {
  // The search includes the key's terminating zero, two bytes per character, so a key does not
  // match the beginning of a longer one. The first match in the data wins.
  std::string bytes(reinterpret_cast<const char*>(key.c_str()), (key.size() + 1) * 2);
  const size_t at = data.find(bytes);
  EXPECT_NE(at, std::string::npos) << Narrow(key);
  return at - 6;
}

uint16_t WordAt(const std::string& data, size_t offset) {
  // The casts to uint8_t stop sign extension: with a signed char, a low byte of 0xB0 would turn
  // into a negative number and overwrite the high byte in the OR.
  return static_cast<uint16_t>(static_cast<uint8_t>(data[offset]) |
                               (static_cast<uint8_t>(data[offset + 1]) << 8));
}

void SetWord(std::string& data, size_t offset, uint16_t value) {
  data[offset] = static_cast<char>(value & 0xFF);
  data[offset + 1] = static_cast<char>(value >> 8);
}

bool Parse(const std::string& data, TVersionInfo& info) {
  // Puts the bytes where ParseData expects them, so a test can parse a resource from memory
  // without a file or a call to Load.
  info.Data = data;
  return info.ParseData();
}

// Writes a version resource per language into a copy of this program.
std::wstring FileWithResources(const TTempFolder& folder,
                               const std::vector<std::pair<WORD, std::string>>& resources) {
  // The name is fixed and CopyFileW may overwrite, so a second call with the same folder replaces
  // the first file. A test that needs two such files needs two folders.
  const std::wstring path = folder.File(L"withversion.exe");
  EXPECT_TRUE(CopyFileW(GetExePath().c_str(), path.c_str(), FALSE));
  // TRUE drops the resources the copied program already has, so the copy holds just the languages
  // passed in, and no version resource at all for an empty list.
  HANDLE update = BeginUpdateResourceW(path.c_str(), TRUE);
  EXPECT_NE(update, nullptr);
  for (const auto& [language, bytes] : resources)
    EXPECT_TRUE(UpdateResourceW(update, RT_VERSION, MAKEINTRESOURCEW(1), language,
                                const_cast<char*>(bytes.data()),
                                static_cast<DWORD>(bytes.size())));
  // FALSE commits the collected updates; TRUE would discard them. The file is changed only by this
  // call.
  EXPECT_TRUE(EndUpdateResourceW(update, FALSE));
  return path;
}

}  // namespace

TEST(VersionUtil, ReadsWhatItWrote) {
  const std::string data = BuildResource(SampleTables(L"1.0"), SampleTranslations());
  TVersionInfo info(L"", 0);
  ASSERT_TRUE(Parse(data, info));
  // A successful parse gives up the raw bytes; from here on the values live in FixedInfo and
  // Blocks.
  EXPECT_TRUE(info.Data.empty());
  EXPECT_EQ(info.FixedInfo[0], 0xBD);
  ASSERT_EQ(info.Blocks.size(), 2u);
  auto* strings = dynamic_cast<TStringFileInfoBlock*>(info.Blocks[0].get());
  auto* vars = dynamic_cast<TVarFileInfoBlock*>(info.Blocks[1].get());
  ASSERT_TRUE(strings && vars);
  EXPECT_EQ(strings->BlockKind, 1);
  const TStringFileInfoTables expected = SampleTables(L"1.0");
  ASSERT_EQ(strings->Tables.size(), expected.size());
  for (size_t t = 0; t < expected.size(); ++t) {
    EXPECT_EQ(strings->Tables[t].Key, expected[t].Key);
    ASSERT_EQ(strings->Tables[t].Pairs.size(), expected[t].Pairs.size());
    for (size_t p = 0; p < expected[t].Pairs.size(); ++p) {
      EXPECT_EQ(strings->Tables[t].Pairs[p].Key, expected[t].Pairs[p].Key);
      EXPECT_EQ(strings->Tables[t].Pairs[p].Value, expected[t].Pairs[p].Value)
          << Narrow(expected[t].Pairs[p].Key);
    }
  }
  ASSERT_EQ(vars->Translations.size(), 1u);
  ASSERT_EQ(vars->Translations[0].Items.size(), 2u);
  EXPECT_EQ(vars->Translations[0].Items[1].Language, 0x0409);
  EXPECT_EQ(vars->Translations[0].Items[1].CodePage, 1252);

  // Keys match ignoring case; the value keeps its zero character.
  EXPECT_EQ(info.GetValue(L"PRODUCTNAME"), std::wstring(L"Vel Product") + L'\0');
  // This string exists only in the second table, so the lookup has to go on past the first one.
  EXPECT_EQ(info.GetValue(L"comments"), std::wstring(L"second") + L'\0');
  EXPECT_EQ(info.GetValue(L"Missing"), L"");
}

TEST(VersionUtil, WrittenTableNodeLayout) {
  TStringFileInfoTable table;
  table.Key = L"040904B0";
  table.Pairs = {Pair(L"FileVersion", std::wstring(L"2.5") + L'\0')};
  TVersionInfo out(L"", 0);
  out.WriteWord(0x1111);  // the table then starts at 4 after padding
  TStringFileInfoBlock block;
  block.Tables = {table};
  block.Write(out);

  const std::string& d = out.Data;
  ASSERT_EQ(WordAt(d, 2), 0);  // padding before the table
  const size_t tableStart = 4;
  // The table's length runs from its own start to the end of the data: 68 - 4 = 64 bytes, without
  // the padding in front of it.
  EXPECT_EQ(WordAt(d, tableStart), d.size() - tableStart);
  const size_t pairStart = NodeOffset(d, L"FileVersion");
  EXPECT_EQ(pairStart % 4, 0u);
  EXPECT_EQ(WordAt(d, pairStart), d.size() - pairStart);
  // The value length of a string counts characters, not bytes: 4 here, although the value takes up
  // 8 bytes.
  EXPECT_EQ(WordAt(d, pairStart + 2), 4);  // "2.5" and its zero character
  const size_t valueStart = pairStart + 6 + sizeof(L"FileVersion");
  // Rounds up to a multiple of 4. The table's header and key take 6 + 18 bytes, so the pair starts
  // at 28; its header and 24-byte key end at 58, and the value starts at 60.
  const size_t alignedValue = (valueStart + 3) & ~size_t{3};
  EXPECT_EQ(d.size() - alignedValue, 8u);
  EXPECT_EQ(WordAt(d, alignedValue), L'2');
}

// Each case spoils one thing in a resource that otherwise parses, so a rejection can be put down
// to that one change. The lambdas edit a copy and leave good intact for the cases after them.
TEST(VersionUtil, RejectsMalformedResources) {
  const TStringFileInfoTables tables = SampleTables(L"1.0");
  const TTranslations translations = SampleTranslations();
  const std::string good = BuildResource(tables, translations);
  struct TCase {
    const char* Name;
    std::function<std::string()> Make;
  };
  const TCase cases[] = {
      {"string value running into the next string", [&] {
         std::string d = good;
         const size_t node = NodeOffset(d, L"FileVersion");
         // The stored length of "1.0" with its zero is 4 characters; 12 makes the value reach 16
         // bytes further, beyond the end of its own node.
         SetWord(d, node + 2, static_cast<uint16_t>(WordAt(d, node + 2) + 8));
         return d;
       }},
      {"string value running past its table", [&] {
         std::string d = good;
         const size_t node = NodeOffset(d, L"Comments");
         // The real value is "second" and its zero, 7 characters. 200 characters are 400 bytes,
         // which go far beyond the end of the second table.
         SetWord(d, node + 2, 200);
         return d;
       }},
      {"string node shorter than its header", [&] {
         std::string d = good;
         // A header alone takes 6 bytes, so a total length of 2 cannot be true. A reader that
         // trusted it would step to a position inside the same header.
         SetWord(d, NodeOffset(d, L"CompanyName"), 2);
         return d;
       }},
      {"table longer than its block", [&] {
         std::string d = good;
         const size_t block = NodeOffset(d, L"StringFileInfo");
         const size_t table = NodeOffset(d, L"040904E4");
         // block plus its length is the block's end, so the table now ends 4 bytes after it.
         // VarFileInfo follows there, so the table still lies inside the data and only the check
         // against the parent can catch it.
         SetWord(d, table, static_cast<uint16_t>(block + WordAt(d, block) - table + 4));
         return d;
       }},
      {"child longer than the root", [&] {
         std::string d = good;
         SetWord(d, NodeOffset(d, L"VarFileInfo"), 0x4000);
         return d;
       }},
      {"root longer than the data", [&] { return good.substr(0, good.size() - 8); }},
      {"root value length not 52", [&] {
         std::string d = good;
         // The root starts at offset 0, which puts its value length in the second word, at offset
         // 2.
         SetWord(d, 2, 50);
         return d;
       }},
      {"other root key", [&] {
         TResourceShape shape;
         shape.RootKey = L"VS_VERSION_INFX";
         return BuildResource(tables, translations, shape);
       }},
      {"unknown child node", [&] {
         TResourceShape shape;
         shape.StringsKey = L"StringFileInfX";
         return BuildResource(tables, translations, shape);
       }},
      {"Var node not named Translation", [&] {
         std::string d = good;
         const size_t node = NodeOffset(d, L"Translation");
         // Skips the 6-byte header and ten 2-byte characters, so the last letter of the key
         // changes and all lengths stay right.
         SetWord(d, node + 6 + 2 * 10, L'x');
         return d;
       }},
      {"empty data", [] { return std::string(); }},
  };
  for (const TCase& c : cases) {
    TVersionInfo info(L"", 0);
    EXPECT_FALSE(Parse(c.Make(), info)) << c.Name;
  }
}

TEST(VersionUtil, ReadsOwnExecutableResource) {
  const std::wstring exe = GetExePath();
  DWORD handle = 0;
  if (GetFileVersionInfoSizeW(exe.c_str(), &handle) == 0)
    GTEST_SKIP() << "the test program was built without its version resource";
  ASSERT_EQ(GetVersionLanguages(exe), TWordDynArray{0x0409});
  std::wstring version, company, product, description;
  ASSERT_TRUE(GetModuleVersionStrings(exe, version, company, product, description));
  EXPECT_EQ(version, L"1.2.3.4");
  EXPECT_EQ(company, L"Vel Test Company");
  EXPECT_EQ(product, L"Vel Test Product");
  EXPECT_EQ(description, L"Version reader fixture");
}

TEST(VersionUtil, AgreesWithSystemReaderOnSystemLibraries) {
  // The system's reader picks a language of its own; compare on libraries
  // with one version language and load every language of the others.
  int compared = 0;
  for (const wchar_t* name : {L"kernel32.dll", L"user32.dll", L"shell32.dll", L"ole32.dll",
                              L"advapi32.dll", L"comctl32.dll", L"version.dll"}) {
    const std::wstring file = GetSystemFolder() + L"\\" + name;
    const TWordDynArray languages = GetVersionLanguages(file);
    ASSERT_FALSE(languages.empty()) << Narrow(name);
    for (uint16_t language : languages) {
      TVersionInfo info(file, language);
      EXPECT_TRUE(info.Load()) << Narrow(name) << " language " << language;
      EXPECT_NE(info.GetValue(L"FileVersion"), L"") << Narrow(name) << " language " << language;
    }
    // With several languages the system's reader may choose another one than
    // GetModuleVersionStrings, and the texts could differ without either being wrong.
    if (languages.size() != 1) continue;
    ++compared;
    std::wstring version, company, product, description;
    ASSERT_TRUE(GetModuleVersionStrings(file, version, company, product, description))
        << Narrow(name);
    EXPECT_EQ(version, SystemVersionString(file, L"FileVersion")) << Narrow(name);
    EXPECT_EQ(company, SystemVersionString(file, L"CompanyName")) << Narrow(name);
    EXPECT_EQ(product, SystemVersionString(file, L"ProductName")) << Narrow(name);
    EXPECT_EQ(description, SystemVersionString(file, L"FileDescription")) << Narrow(name);
  }
  // Keeps the test from passing without a real comparison if nearly all the libraries turn out to
  // have several languages.
  EXPECT_GE(compared, 2);
}

TEST(VersionUtil, ReadsFirstOfTwoLanguagesFromFile) {
  TTempFolder folder;
  const std::wstring file = FileWithResources(
      folder, {{0x0419, BuildResource(SampleTables(L"ru 1.0"), SampleTranslations())},
               {0x0409, BuildResource(SampleTables(L"en 1.0"), SampleTranslations())}});
  const TWordDynArray languages = GetVersionLanguages(file);
  ASSERT_EQ(languages.size(), 2u);
  std::wstring version, company, product, description;
  ASSERT_TRUE(GetModuleVersionStrings(file, version, company, product, description));
  // The order in which the file lists its languages is not assumed; the test only requires that
  // the strings come from the first one reported.
  EXPECT_EQ(version, languages[0] == 0x0419 ? L"ru 1.0" : L"en 1.0");
  EXPECT_EQ(company, L"Vel Co");
  EXPECT_EQ(product, L"Vel Product");  // stored with its zero character
  EXPECT_EQ(description, L"Sample");

  TVersionInfo other(file, languages[1]);
  ASSERT_TRUE(other.Load());
  EXPECT_EQ(CutTrailingNul(other.GetValue(L"FileVersion")),
            languages[1] == 0x0419 ? L"ru 1.0" : L"en 1.0");
}

TEST(VersionUtil, FailuresGiveFalseAndEmptyTexts) {
  TTempFolder folder;
  std::string bad = BuildResource(SampleTables(L"1.0"), SampleTranslations());
  const size_t node = NodeOffset(bad, L"FileVersion");
  SetWord(bad, node + 2, static_cast<uint16_t>(WordAt(bad, node + 2) + 8));
  const std::wstring malformed = FileWithResources(folder, {{0x0409, bad}});
  const std::wstring notAModule = folder.File(L"plain.dll");
  WriteFileBytes(notAModule, "not a module");
  // A second folder is needed because FileWithResources reuses its file name and would overwrite
  // the malformed module.
  TTempFolder other;
  const std::wstring noResource = FileWithResources(other, {});

  for (const std::wstring& file : {malformed, notAModule, noResource, folder.File(L"none.dll")}) {
    // Starting from "x" shows that a failed call clears the four texts and does not merely leave
    // them alone.
    std::wstring version = L"x", company = L"x", product = L"x", description = L"x";
    EXPECT_FALSE(GetModuleVersionStrings(file, version, company, product, description))
        << Narrow(file);
    EXPECT_EQ(version + company + product + description, L"") << Narrow(file);
  }
  EXPECT_TRUE(GetVersionLanguages(folder.File(L"none.dll")).empty());
}

TEST(VersionUtil, CutTrailingNulRemovesOneZeroCharacter) {
  // The length is passed explicitly, since the string would otherwise end at the first zero. Of
  // the two zeros one has to remain.
  EXPECT_EQ(CutTrailingNul(std::wstring(L"a\0\0", 3)), std::wstring(L"a\0", 2));
  EXPECT_EQ(CutTrailingNul(L"ab"), L"ab");
  EXPECT_EQ(CutTrailingNul(L""), L"");
}
