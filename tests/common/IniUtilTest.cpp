/*
 * Pins down the INI class by exact bytes: the form it writes, how it reads values, encodings,
 * notifications, failed loads and saves, the digest stream and use by several threads. Most tests
 * make a round trip: WriteFileBytes puts raw bytes in a temporary folder, Open loads them, calls
 * change the object, and ReadFileBytes shows what was saved. A save comes from UpdateFile or
 * FlushToFile, from each change under AutoSave, or from the destructor, so the inner blocks mark
 * the point after which the file can be compared. FuzzSupport.h replaces the program's operator
 * new and delete, which lets the mutation test look for heap blocks left behind.
 */
#include "common/IniUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/HasherUtil.h"
#include "common/TextConvert.h"
#include "tests/common/FuzzSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestLog.h"

using testsupport::TCapturingDebug;

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

namespace {

// Gives UTF-16 with the low byte first, after the mark FF FE: U+0416 becomes 16 04. A wchar_t is
// one 16-bit unit on Windows, so a surrogate pair passes through as two units.
std::string Utf16(const std::wstring& text) {
  std::string bytes("\xFF\xFE", 2);
  for (wchar_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// The object is owned by the caller, who decides with a scope or reset() when the destructor runs
// and saves pending changes.
std::unique_ptr<TUnicodeIniFile> Open(const std::wstring& path,
                                      const TIniFileOptions& options = {}) {
  return std::make_unique<TUnicodeIniFile>(path, options);
}

// Loads the bytes from a file and writes them back at once.
std::string Resave(const std::wstring& path, const std::string& bytes,
                   TIniEncoding encoding = ieDetect) {
  // UpdateFile is called although no value was changed, so the result is the loader's view of the
  // bytes in written form. The temporary object is gone at the end of its statement, before the
  // file is read back.
  WriteFileBytes(path, bytes);
  Open(path, {.Encoding = encoding})->UpdateFile();
  return ReadFileBytes(path);
}

// Keeps the order of the file and any duplicates, so the tests can compare both; comment keys do
// not appear.
std::vector<std::wstring> Keys(TUnicodeIniFile& ini, const std::wstring& section) {
  TUnicodeStringList list;
  ini.ReadSection(section, list);
  std::vector<std::wstring> keys;
  for (int32_t i = 0; i < list.Count(); ++i) keys.push_back(list.Get(i));
  return keys;
}

// Returns the 16 raw digest bytes, not hex text, because that is what the Tamper stream holds.
std::string Md5Bytes(const std::string& bytes) {
  TMD5Digest d = ThreadMD5Hasher().HashRawString(bytes);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// Records every change notification; reads the object back from inside it.
class TRecordingIni : public TUnicodeIniFile {
 public:
  using TUnicodeIniFile::TUnicodeIniFile;
  std::vector<std::wstring> Calls;

 protected:
  void Changed(TIniChangeKind kind, const std::wstring& section, const std::wstring& key,
               const std::wstring& value, const std::wstring& oldLine) override {
    std::wstring now = ReadString(section, key, L"<none>");
    // The fields are kind, section, key, new value, old line and the value read back. In the
    // records expected below, kind 0 is a new key, 1 a changed line and 2 a deletion; rewriting
    // Key=v1 as KEY gives 1|main|KEY|v1|Key=v1|v1.
    Calls.push_back(std::to_wstring(kind) + L"|" + section + L"|" + key + L"|" + value +
                    L"|" + oldLine + L"|" + now);
  }
};

}  // namespace

// ---------------------------------------------------------------- helpers and hashes

TEST(IniUtil, CutAtLineBreakAndCommentKeys) {
  // The NUL row states its length, because a string built from a plain pointer would end before
  // the NUL and test nothing.
  struct Row {
    std::wstring In, Cut;
  } rows[] = {{L"abc", L"abc"},          {L"a\rb", L"a"},       {L"a\nb", L"a"},
              {L"a\vb", L"a"},           {L"a\fb", L"a"},       {L"a\x2028z", L"a"},
              {L"a\x2029z", L"a"},       {std::wstring(L"a\0b", 3), L"a"},
              {L"\r\nx", L""},           {L"tab\tkept", L"tab\tkept"}};
  for (const Row& r : rows) EXPECT_EQ(CutAtLineBreak(r.In), r.Cut) << r.In;

  // Leading spaces are skipped before the comment sign is looked for, but a tab is not, so a tab
  // before the semicolon makes an ordinary key.
  struct KeyRow {
    std::wstring Key;
    bool Comment;
  } keys[] = {{L"#x", true}, {L";x", true}, {L"   ;x", true}, {L"\t;x", false},
              {L"a#", false}, {L"", false}, {L"   ", false}};
  for (const KeyRow& r : keys) EXPECT_EQ(IsCommentKey(r.Key), r.Comment) << "[" << r.Key << "]";
}

TEST(IniUtil, StringHashFindsNewestAndFreesLongChains) {
  // h = c xor rotl(h, 2): "AB" -> 0x42 xor 0x104.
  EXPECT_EQ(TUnicodeStringHash::HashOf(L"AB"), 0x146u);
  EXPECT_EQ(TUnicodeStringHash::HashOf(L""), 0u);

  auto hash = std::make_unique<TUnicodeStringHash>();
  hash->Add(L"KEY", 1);
  hash->Add(L"OTHER", 2);
  hash->Add(L"KEY", 3);
  // KEY was added with 1 and then with 3; the later item hides the earlier. A text that is absent
  // gives -1.
  EXPECT_EQ(hash->ValueOf(L"KEY"), 3);
  EXPECT_EQ(hash->ValueOf(L"key"), -1) << "texts compare exactly";
  EXPECT_EQ(hash->ValueOf(L"OTHER"), 2);
  // Find returns the place of the link rather than the item, so for an unknown text the result can
  // be dereferenced and holds null.
  EXPECT_EQ(*hash->Find(L"NONE"), nullptr);
  hash->Clear();
  EXPECT_EQ(hash->ValueOf(L"KEY"), -1);

  // One chain of 300,000 items: freeing it must not recurse per item.
  for (int32_t i = 0; i < 300000; ++i) hash->Add(L"same", i);
  EXPECT_EQ(hash->ValueOf(L"same"), 299999);
  hash.reset();
}

TEST(IniUtil, HashedListIndexesGoStaleOnEveryChange) {
  THashedUnicodeStringList list;
  list.AddObject(L"Alpha=1", nullptr);
  list.AddObject(L"comment line", nullptr);
  list.AddObject(L"alpha=2", nullptr);
  // The second argument asks to use the index as it stands. If the list has changed since the
  // index was built the answer is -2, which differs from -1 for a text that is not there; false
  // rebuilds the index first.
  EXPECT_EQ(list.IndexOf(L"ALPHA=1", true), -2) << "stale index is not rebuilt";
  EXPECT_EQ(list.IndexOfName(L"ALPHA", true), -2);
  EXPECT_EQ(list.IndexOf(L"ALPHA=1", false), 0);
  EXPECT_EQ(list.IndexOfName(L"ALPHA", false), 2) << "the last duplicate wins";
  EXPECT_EQ(list.IndexOfName(L"comment line", false), -1) << "lines without = have no name";
  // The index was rebuilt by the lookup two steps up and the list has not changed since, so asking
  // with true now gets a real answer.
  EXPECT_EQ(list.IndexOf(L"COMMENT LINE", true), 1);

  // Replacing item 2 takes the later alpha away, so after the rebuild the name leads to item 0
  // again.
  list.Put(2, L"beta=2");
  EXPECT_EQ(list.IndexOfName(L"alpha", true), -2);
  EXPECT_EQ(list.IndexOfName(L"alpha", false), 0);
  // Deleting item 0 moves beta=2 from 2 to 1; a stale index would still point past the end.
  list.Delete(0);
  EXPECT_EQ(list.IndexOf(L"beta=2", true), -2);
  EXPECT_EQ(list.IndexOfName(L"BETA", false), 1);
  EXPECT_EQ(list.IndexOfName(L"alpha", false), -1);
}

// ---------------------------------------------------------------- file format

TEST(IniUtil, WritesTheNormalisedForm) {
  TTempFolder dir;
  // A line with an equals sign has its key trimmed even if it is a comment, while one without
  // keeps its leading blanks. The NUL row needs its length of 16 (5 + 5 + 1 + 5), or the text
  // would stop at the NUL. The literals are split after \x0B and \x0C because a hex escape
  // swallows following hex digits, and c and d are such digits.
  struct Row {
    const char* Name;
    std::string In, Out;
  } rows[] = {
      {"head lines and empty lines go", "; head\r\nx=1\r\n\r\n[A]\r\n\r\na=1\r\n   \r\nb=2\r\n",
       "[A]\r\na=1\r\nb=2\r\n"},
      {"blanks before = trimmed, after kept", "[Main]\r\n  key  =  value  \r\n",
       "[Main]\r\nkey=  value  \r\n"},
      {"a line without = is kept as it is", "[A]\r\n  ; comment = x\r\n  just text\r\n",
       "[A]\r\n; comment= x\r\n  just text\r\n"},
      {"section names trimmed, empty allowed", "  [  Sec  ]  \r\n[]\r\nk=v\r\n",
       "[Sec]\r\n\r\n[]\r\nk=v\r\n"},
      {"duplicate sections kept", "[S]\r\na=1\r\n[s]\r\na=2\r\n",
       "[S]\r\na=1\r\n\r\n[s]\r\na=2\r\n"},
      {"every line break kind", "[A]\na=1\rb=2\x0B" "c=3\x0C" "d=4\r\n",
       "[A]\r\na=1\r\nb=2\r\nc=3\r\nd=4\r\n"},
      {"a NUL ends the text", std::string("[A]\r\na=1\r\n\0b=2\r\n", 16), "[A]\r\na=1\r\n"},
      {"no sections: nothing", "a=1\r\nb=2", ""},
      {"tab before = trimmed", "[A]\r\nk\t=v\r\n", "[A]\r\nk=v\r\n"},
  };
  // The encoding is named rather than detected, so these rows test the text rules alone.
  for (const Row& r : rows)
    EXPECT_EQ(Resave(dir.File(L"format.ini"), r.In, ieAnsi), r.Out) << r.Name;
}

TEST(IniUtil, ReadsValuesAsStoredWithoutRegardToCase) {
  TTempFolder dir;
  std::wstring path = dir.File(L"read.ini");
  WriteFileBytes(path,
                 "[Main]\r\nName = spaced \r\nNum = 42\r\nTrail=42 \r\nHex=0x1F\r\nBare=0x\r\n"
                 "Dollar=$ff\r\nNeg=-7\r\nPlus=+8\r\nBig=2147483648\r\nMin=-2147483648\r\n"
                 "HexAll=0xFFFFFFFF\r\nText=abc\r\n#hidden=1\r\n  ;also=2\r\nEmpty=\r\n"
                 "Long=9223372036854775807\r\nOn=1\r\nOff=0\r\n");
  auto ini = Open(path);
  // Blanks after the equals sign belong to the value. A number may have them in front but not
  // behind: "Num = 42" holds " 42" and reads as 42, while "Trail=42 " gives the default.
  struct Row {
    const wchar_t* Key;
    std::wstring String;  // "<def>" when the default comes back
    int32_t Int;          // default -99
    int64_t Int64;        // default -99
  } rows[] = {
      {L"name", L" spaced ", -99, -99},  {L"NUM", L" 42", 42, 42},
      {L"Trail", L"42 ", -99, -99},      {L"Hex", L"0x1F", 31, 31},
      {L"Bare", L"0x", -99, -99},        {L"Dollar", L"$ff", 255, 255},
      {L"Neg", L"-7", -7, -7},           {L"Plus", L"+8", 8, 8},
      {L"Big", L"2147483648", -99, 2147483648LL},
      {L"Min", L"-2147483648", INT32_MIN, INT32_MIN},
      {L"HexAll", L"0xFFFFFFFF", -1, 0xFFFFFFFFLL},
      {L"Text", L"abc", -99, -99},       {L"#hidden", L"<def>", -99, -99},
      {L";also", L"<def>", -99, -99},    {L"  ;also", L"<def>", -99, -99},
      {L"Empty", L"", -99, -99},         {L"Long", L"9223372036854775807", -99, INT64_MAX},
      {L"Missing", L"<def>", -99, -99},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ini->ReadString(L"main", r.Key, L"<def>"), r.String) << r.Key;
    // Hex digits are taken as a bit pattern: 0xFFFFFFFF is -1 in 32 bits and 4294967295 in 64.
    // Decimal text must fit the type, so 2147483648 gives the default here and its value in
    // ReadInt64.
    EXPECT_EQ(ini->ReadInteger(L"MAIN", r.Key, -99), r.Int) << r.Key;
    EXPECT_EQ(ini->ReadInt64(L"Main", r.Key, -99), r.Int64) << r.Key;
    // The text "<def>" in a row also says that the key must not exist. #hidden=1 has an equals
    // sign and still counts as a comment, so neither the reads nor ValueExists see it.
    EXPECT_EQ(ini->ValueExists(L"Main", r.Key), r.String != L"<def>") << r.Key;
  }
  EXPECT_EQ(ini->ReadString(L"Nope", L"Num", L"d"), L"d");
  EXPECT_EQ(ini->ReadString(L" Main", L"Num", L"d"), L"d") << "names are used as given";
  EXPECT_TRUE(ini->ReadBool(L"Main", L"On", false));
  EXPECT_FALSE(ini->ReadBool(L"Main", L"Off", true));
  // "abc" is no number, so the default comes back; asking with both defaults shows that the result
  // is not a fixed one.
  EXPECT_TRUE(ini->ReadBool(L"Main", L"Text", true));
  EXPECT_FALSE(ini->ReadBool(L"Main", L"Text", false));
  EXPECT_EQ(Keys(*ini, L"MAIN"),
            (std::vector<std::wstring>{L"Name", L"Num", L"Trail", L"Hex", L"Bare", L"Dollar",
                                       L"Neg", L"Plus", L"Big", L"Min", L"HexAll", L"Text",
                                       L"Empty", L"Long", L"On", L"Off"}));
  EXPECT_TRUE(ini->SectionExists(L"main"));
  EXPECT_FALSE(ini->SectionExists(L"other"));
  EXPECT_FALSE(ini->IsEmpty());
  // Reading must not mark the object as changed, or its destructor would rewrite files that were
  // just read.
  EXPECT_FALSE(ini->Modified());
}

TEST(IniUtil, DuplicatesAreReachedLastAndKeptInPlace) {
  TTempFolder dir;
  std::wstring path = dir.File(L"dup.ini");
  WriteFileBytes(path, "[S]\r\nk=1\r\nk=2\r\n[T]\r\nx=0\r\n[s]\r\nk=3\r\nk=4\r\n");
  {
    auto ini = Open(path);
    // [S] and [s] are the same name. The last section wins and in it the last key, which gives 4
    // rather than 1, 2 or 3.
    EXPECT_EQ(ini->ReadString(L"S", L"k", L""), L"4");
    EXPECT_EQ(Keys(*ini, L"s"), (std::vector<std::wstring>{L"k", L"k"}));
    // Changes the line that reads reach, k=4, and gives it the new spelling K; the other three
    // duplicates stay as they were.
    ini->WriteString(L"S", L"K", L"5");
    ini->DeleteKey(L"T", L"x");
    // A section without keys does not count as existing, yet its heading stays in the file and
    // keeps the object from being empty.
    EXPECT_TRUE(ini->SectionExists(L"T") == false);
    EXPECT_FALSE(ini->IsEmpty());
  }
  EXPECT_EQ(ReadFileBytes(path), "[S]\r\nk=1\r\nk=2\r\n\r\n[T]\r\n\r\n[s]\r\nk=3\r\nK=5\r\n");
  {
    auto ini = Open(path);
    // Removes one section, the last of that name, so the value 2 from the first [S] becomes
    // visible.
    ini->EraseSection(L"s");
    EXPECT_EQ(ini->ReadString(L"S", L"k", L""), L"2") << "the first section shows again";
    ini->EraseSection(L"S");
    // The empty section T can still be erased, although SectionExists denied it above.
    ini->EraseSection(L"t");
    EXPECT_TRUE(ini->IsEmpty());
  }
  EXPECT_EQ(ReadFileBytes(path), "");
}

// ---------------------------------------------------------------- writing

TEST(IniUtil, WritesNotifyAndChangeOnlyWhatDiffers) {
  // An empty path makes an object without a file, so nothing but the changes themselves can cause
  // notifications.
  TRecordingIni ini(L"");
  ini.WriteString(L"Main", L"Key", L"v1");
  ini.WriteString(L"MAIN", L"Other", L"v2");
  EXPECT_TRUE(ini.Modified());
  ini.WriteString(L"main", L"KEY", L"v1");   // case alone counts
  ini.WriteString(L"main", L"KEY", L"v1");   // identical: nothing
  // Section, key and value are each cut at their first line break, leaving A, k and v. A break
  // kept inside would start a new line in the file and load back as something else.
  ini.WriteString(L"A\r\nB", L"k\nx", L"v\x2028w");
  ini.WriteInteger(L"Num", L"i", -5);
  ini.WriteInt64(L"Num", L"j", INT64_MIN);
  ini.WriteBool(L"Num", L"b", true);
  ini.DeleteKey(L"main", L"other");
  ini.DeleteKey(L"main", L"absent");
  // Erasing a section gives one notification with an empty key, not one for every key in it.
  ini.EraseSection(L"a");
  ini.EraseSection(L"absent");
  // Twelve calls give nine records: the identical write, the absent key and the absent section are
  // silent.
  EXPECT_EQ(ini.Calls, (std::vector<std::wstring>{
                           L"0|Main|Key|v1||v1",
                           L"0|MAIN|Other|v2||v2",
                           L"1|main|KEY|v1|Key=v1|v1",
                           L"0|A|k|v||v",
                           L"0|Num|i|-5||-5",
                           L"0|Num|j|-9223372036854775808||-9223372036854775808",
                           L"0|Num|b|1||1",
                           L"2|main|other|||<none>",
                           L"2|a||||<none>",
                       }));
  EXPECT_EQ(ini.ReadInt64(L"num", L"J", 0), INT64_MIN);
  EXPECT_EQ(ini.ReadInteger(L"num", L"I", 0), -5);
}

TEST(IniUtil, DefaultWritesDeleteTheKey) {
  TUnicodeIniFile ini(L"");
  ini.WriteString(L"S", L"s", L"x");
  ini.WriteInteger(L"S", L"i", 3);
  ini.WriteBool(L"S", L"b", true);
  ini.WriteStringDef(L"S", L"s", L"Def", L"def");  // case-sensitive: written
  // A value equal to the default removes the key instead of storing it, so i and b go and s, which
  // differs in case, stays.
  ini.WriteIntegerDef(L"S", L"i", 7, 7);
  ini.WriteBoolDef(L"S", L"b", false, false);
  EXPECT_EQ(Keys(ini, L"S"), (std::vector<std::wstring>{L"s"}));
  EXPECT_EQ(ini.ReadString(L"S", L"s", L""), L"Def");
  // Now the value matches the default exactly and s goes too, while 8 against 7 and true against
  // false are stored again.
  ini.WriteStringDef(L"S", L"s", L"def", L"def");
  ini.WriteIntegerDef(L"S", L"i", 8, 7);
  ini.WriteBoolDef(L"S", L"b", true, false);
  EXPECT_EQ(Keys(ini, L"S"), (std::vector<std::wstring>{L"i", L"b"}));
  EXPECT_EQ(ini.ReadString(L"S", L"b", L""), L"1");
}

TEST(IniUtil, SavesAtOnceOnlyWithAutoSave) {
  TTempFolder dir;
  std::wstring path = dir.File(L"auto.ini");
  {
    auto ini = Open(path, {.AutoSave = true});
    ini->WriteString(L"A", L"k", L"1");
    // Under AutoSave the file is written before the call returns, so nothing is pending.
    EXPECT_FALSE(ini->Modified());
    EXPECT_EQ(ReadFileBytes(path), "[A]\r\nk=1\r\n");
    ini->DeleteKey(L"A", L"k");
    // Deleting the last key leaves the section's heading in the file.
    EXPECT_EQ(ReadFileBytes(path), "[A]\r\n");
  }
  {
    auto ini = Open(path);
    ini->WriteString(L"A", L"k", L"2");
    EXPECT_EQ(ReadFileBytes(path), "[A]\r\n");
    ini->FlushToFile();
    EXPECT_EQ(ReadFileBytes(path), "[A]\r\nk=2\r\n");
    // Left unsaved on purpose, so that the end of the block has something to write.
    ini->WriteString(L"A", L"k", L"3");
  }
  EXPECT_EQ(ReadFileBytes(path), "[A]\r\nk=3\r\n") << "the destructor saves";

  TUnicodeIniFile memory(L"", {.AutoSave = true});
  memory.WriteString(L"A", L"k", L"v");
  memory.UpdateFile();
  EXPECT_EQ(memory.ReadString(L"A", L"k", L""), L"v");
  EXPECT_TRUE(memory.Modified()) << "a memory-only object never saves";
}

TEST(IniUtil, ReadOnlyObjectsNeverWriteOthersClearTheAttribute) {
  TTempFolder dir;
  std::wstring path = dir.File(L"ro.ini");
  WriteFileBytes(path, "[A]\r\nk=1\r\n");
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
  {
    // ReadOnly overrides AutoSave: the change stays in memory and is still marked as pending, and
    // neither the write nor the destructor touches the file or its attribute.
    auto ini = Open(path, {.AutoSave = true, .ReadOnly = true});
    ini->WriteString(L"A", L"k", L"2");
    EXPECT_TRUE(ini->Modified());
    EXPECT_TRUE(IsReadOnlyFile(path));
  }
  EXPECT_EQ(ReadFileBytes(path), "[A]\r\nk=1\r\n");
  {
    auto ini = Open(path, {.AutoSave = true});
    // The attribute is already gone after opening, before anything has been changed.
    EXPECT_FALSE(IsReadOnlyFile(path));
    ini->WriteString(L"A", L"k", L"2");
  }
  EXPECT_EQ(ReadFileBytes(path), "[A]\r\nk=2\r\n");
}

// ---------------------------------------------------------------- encodings

TEST(IniUtil, EncodingsFollowTheMarkAndTheField) {
  TTempFolder dir;
  std::wstring path = dir.File(L"enc.ini");
  // Contains a Cyrillic letter and a surrogate pair, which a Western code page cannot hold, so a
  // detour through ANSI would show in the bytes.
  const std::wstring text = L"[S]\r\nk=\x0416\x20AC\xD83D\xDE00\r\n";
  struct Row {
    const char* Name;
    std::string In;
    // Asked goes in through the options and After is what the object reports once loaded. ieDetect
    // takes on what the file's mark shows, and no mark means ANSI; a named encoding leaves the
    // text readable by its mark but makes the save convert it.
    TIniEncoding Asked, After;
    std::string Out;
  } rows[] = {
      {"UTF-16 kept", Utf16(text), ieDetect, ieUtf16LE, Utf16(text)},
      {"UTF-8 kept (nothing lost)", "\xEF\xBB\xBF" + TextToUtf8(text), ieDetect, ieUtf8,
       "\xEF\xBB\xBF" + TextToUtf8(text)},
      {"ANSI kept", "[S]\r\nk=caf\xE9\r\n", ieDetect, ieAnsi, "[S]\r\nk=caf\xE9\r\n"},
      {"ANSI to UTF-16", "[S]\r\nk=caf\xE9\r\n", ieUtf16LE, ieUtf16LE,
       Utf16(L"[S]\r\nk=caf\xE9\r\n")},
      {"UTF-16 to UTF-8", Utf16(text), ieUtf8, ieUtf8, "\xEF\xBB\xBF" + TextToUtf8(text)},
      {"UTF-8 to ANSI", "\xEF\xBB\xBF[S]\r\nk=caf\xC3\xA9\r\n", ieAnsi, ieAnsi,
       "[S]\r\nk=caf\xE9\r\n"},
      {"FF FE alone is an empty UTF-16 file", "\xFF\xFE", ieDetect, ieUtf16LE, "\xFF\xFE"},
      {"FF alone is ANSI", "\xFF", ieDetect, ieAnsi, ""},
      {"odd UTF-16 tail ignored", Utf16(L"[S]\r\nk=v") + "\x41", ieDetect, ieUtf16LE,
       Utf16(L"[S]\r\nk=v\r\n")},
      {"empty file is ANSI", "", ieDetect, ieAnsi, ""},
  };
  for (const Row& r : rows) {
    WriteFileBytes(path, r.In);
    auto ini = Open(path, {.Encoding = r.Asked});
    EXPECT_EQ(ini->Encoding(), r.After) << r.Name;
    // Saves without any change to the settings, so a difference in the bytes comes from the
    // encoding and the normal form alone.
    ini->UpdateFile();
    EXPECT_EQ(ReadFileBytes(path), r.Out) << r.Name;
  }
  DeleteFileW(path.c_str());
  auto fresh = Open(path);
  EXPECT_EQ(fresh->Encoding(), ieDetect) << "no file: the field stays";
  // With no file to learn from the field stays ieDetect, and such an object is saved as ANSI
  // without a mark.
  fresh->WriteString(L"S", L"k", L"caf\xE9");
  fresh->UpdateFile();
  EXPECT_EQ(ReadFileBytes(path), "[S]\r\nk=caf\xE9\r\n");
  // The encoding can be changed on a live object; the next save writes the whole text in the new
  // one.
  fresh->SetEncoding(ieUtf16LE);
  fresh->UpdateFile();
  EXPECT_EQ(ReadFileBytes(path), Utf16(L"[S]\r\nk=caf\xE9\r\n"));
}

TEST(IniUtil, AnyBytesLoadAndSaveToAFixedPoint) {
  TTempFolder dir;
  std::wstring path = dir.File(L"fuzz.ini");
  // One seed for each encoding: ANSI, UTF-16 and UTF-8 with its mark.
  std::vector<std::string> seeds = {
      "[Main]\r\nName = value\r\n;c\r\n[Other]\r\nk=v\r\n",
      Utf16(L"[S]\r\nk=\x0416\r\n[T]\r\na = b\r\n"),
      "\xEF\xBB\xBF[S]\r\nk=\xD0\x96\xE2\x82\xAC\r\n",
  };
  // The tokens aim at the format: brackets, breaks, a NUL, the marks, and single bytes that can
  // leave a broken UTF-8 sequence or half a surrogate pair. The seed is fixed, so input number i
  // is the same in every run. The NUL is built with a length, since a plain literal would give an
  // empty token.
  fuzzsupport::TMutator mutator(seeds,
                                {"[", "]", "=", "\r\n", "\n", std::string(1, '\0'), "\xFF\xFE",
                                 "\xEF\xBB\xBF", "\xD8", "\xDC", "\xC3", "#", ";", " "},
                                2024);
  Resave(path, seeds[0]);  // warm-up: one-time allocations
  // Taken after the seeds, the mutator and the warm-up have made their blocks. The strings of the
  // loop live for one pass, so any growth comes from loading and saving.
  const int64_t before = fuzzsupport::LiveBlocks.load();
  for (int i = 0; i < 600; ++i) {
    std::string input = mutator.Next();
    std::string once, twice;
    ASSERT_NO_THROW(once = Resave(path, input)) << "input " << i;
    ASSERT_NO_THROW(twice = Resave(path, once)) << "input " << i;
    // The first save may well change the bytes, because it normalises them. Saving its own output
    // again must change nothing, or a file would drift with every run.
    ASSERT_EQ(once, twice) << "input " << i << " is not stable after one save";
  }
  EXPECT_EQ(fuzzsupport::LiveBlocks.load(), before) << "heap blocks left behind";
}

// ---------------------------------------------------------------- failures

// A file locked through the load is neither saved over with defaults nor
// left without this run's changes: the first save after it is free reads it
// and makes the changes on its settings.
TEST(IniUtil, LockedFileIsSavedWithThisRunsChangesOnceItIsFree) {
  TTempFolder dir;
  std::wstring path = dir.File(L"locked.ini");
  const std::string original = Utf16(L"[Main]\r\nImportant=1\r\nOld=x\r\n[Gone]\r\na=1\r\n");
  WriteFileBytes(path, original);
  TCapturingDebug log;
  // A share mode of 0 makes every other attempt to open the file fail until this handle is closed.
  HANDLE lock = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  auto ini = Open(path, {.AutoSave = true});
  EXPECT_TRUE(ini->LoadFailed());
  EXPECT_TRUE(ini->IsEmpty());
  ini->WriteString(L"Main", L"Other", L"2");  // auto-save: refused while locked
  ini->DeleteKey(L"Main", L"Old");            // not in memory, made on the file later
  ini->EraseSection(L"Gone");
  ini->WriteString(L"New", L"k", L"v");
  EXPECT_TRUE(ini->Modified());
  EXPECT_TRUE(ini->LoadFailed());
  // Has to come before the comparison, because ReadFileBytes could not open the file either.
  CloseHandle(lock);
  EXPECT_EQ(ReadFileBytes(path), original) << "nothing written while locked";
  ASSERT_FALSE(log.Lines.empty());
  for (const std::wstring& line : log.Lines) {
    // rfind with start position 0 can match at the beginning alone, so this tests a prefix.
    EXPECT_EQ(line.rfind(L"Error: TUnicodeIniFile ", 0), 0u) << TextToUtf8(line);
    EXPECT_NE(line.find(path), std::wstring::npos) << TextToUtf8(line);
  }

  // Reads the file now that it is free, repeats the remembered changes on it and saves.
  // Important=1 survives though it was never in memory, Old and the section Gone disappear,
  // Other=2 joins Main, and New follows at the end. UTF-16 comes from the file, as no encoding was
  // asked for.
  ini->FlushToFile();
  EXPECT_FALSE(ini->Modified());
  EXPECT_FALSE(ini->LoadFailed());
  EXPECT_EQ(ReadFileBytes(path),
            Utf16(L"[Main]\r\nImportant=1\r\nOther=2\r\n\r\n[New]\r\nk=v\r\n"))
      << "the file's settings, this run's changes and its encoding";
  // AutoSave writes this one directly; the keys read below show that the earlier changes were not
  // made a second time.
  ini->WriteString(L"Main", L"Later", L"3");  // from now on an ordinary object
  ini.reset();
  auto again = Open(path);
  EXPECT_EQ(Keys(*again, L"Main"), (std::vector<std::wstring>{L"Important", L"Other", L"Later"}));

  // A missing file is no failure: the first save creates it.
  DeleteFileW(path.c_str());
  auto fresh = Open(path, {.AutoSave = true});
  EXPECT_FALSE(fresh->LoadFailed());
  fresh->WriteString(L"A", L"k", L"v");
  EXPECT_EQ(ReadFileBytes(path), "[A]\r\nk=v\r\n");
}

// A save never leaves a torn file: the new bytes go to a file of their own
// that replaces the old one whole. A reader that had the old file open
// keeps reading the old file; the folder holds no temporary file after.
TEST(IniUtil, SaveReplacesTheFileWhole) {
  TTempFolder dir;
  std::wstring path = dir.File(L"swap.ini");
  // Far longer than the new text, so a save into the same file would show up in what the open
  // reader sees.
  const std::string old = "[A]\r\nlong=" + std::string(5000, 'x') + "\r\n";
  WriteFileBytes(path, old);
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
  // Sharing deletion is what allows the file to be replaced while this handle is open; the handle
  // then stays with the old content.
  HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  {
    auto ini = Open(path);
    ini->DeleteKey(L"A", L"long");
    ini->WriteString(L"A", L"k", L"v");
    ini->UpdateFile();
    EXPECT_FALSE(ini->Modified());
  }
  // Ten bytes more than the old file, so extra content would be noticed as well. The handle has
  // not been read from yet, so the whole read happens after the save.
  std::string seen(old.size() + 10, '\0');
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(reader, seen.data(), static_cast<DWORD>(seen.size()), &read, nullptr));
  CloseHandle(reader);
  seen.resize(read);
  EXPECT_EQ(seen, old) << "the old file was never written into";
  EXPECT_EQ(ReadFileBytes(path), "[A]\r\nk=v\r\n");
  EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u)
      << "the file keeps its attributes";
  TUnicodeStringList files;
  EnumerateFolder(dir.Path(), files, efoFiles, L"*");
  // One file means that the temporary one is gone.
  EXPECT_EQ(files.Count(), 1) << TextToUtf8(files.GetText());

  // A file that does not exist yet is made the same way.
  const std::wstring fresh = dir.File(L"fresh.ini");
  // The temporary object is destroyed at the end of this statement, and its destructor creates the
  // file.
  Open(fresh)->WriteString(L"B", L"k", L"1");
  auto made = Open(fresh);
  made->WriteString(L"B", L"k", L"2");
  made->UpdateFile();
  EXPECT_EQ(ReadFileBytes(fresh), "[B]\r\nk=2\r\n");
}

TEST(IniUtil, FailedSaveStaysModifiedForTheNextTry) {
  TTempFolder dir;
  std::wstring path = dir.File(L"busy.ini");
  // Opened while there is no file, so the load does not count as failed and just the save meets
  // the obstacle.
  auto ini = Open(path, {.AutoSave = true});
  // Another reader that does not share writing: the save cannot open.
  WriteFileBytes(path, "");
  // Others may read but not write or delete, so the save can neither write into the file nor
  // replace it, while ReadFileBytes still works.
  HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // The automatic save fails without an exception. The change stays marked as pending, which is
  // what makes the later flush try again.
  ini->WriteString(L"A", L"k", L"v");
  EXPECT_TRUE(ini->Modified());
  EXPECT_EQ(ReadFileBytes(path), "");
  CloseHandle(reader);
  ini->FlushToFile();
  EXPECT_FALSE(ini->Modified());
  EXPECT_EQ(ReadFileBytes(path), "[A]\r\nk=v\r\n");
}

TEST(IniUtil, MappedFileIsZeroFilledAndDigestCoversTheTail) {
  TTempFolder dir;
  std::wstring path = dir.File(L"mapped.ini");
  std::string old = "[A]\r\nlong=" + std::string(200, 'x') + "\r\n";
  WriteFileBytes(path, old);
  // The share mode leaves out deletion, so the file cannot be swapped for a new one, and Windows
  // refuses to shorten a file that has a mapped view. What remains is writing into the old file at
  // its old length.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  {
    auto ini = Open(path, {.TamperCheck = true});
    ini->DeleteKey(L"A", L"long");
    ini->WriteString(L"A", L"k", L"v");
    ini->FlushToFile();
    EXPECT_FALSE(ini->Modified());
  }
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(file);
  std::string bytes = ReadFileBytes(path);
  const std::string text = "[A]\r\nk=v\r\n";
  ASSERT_EQ(bytes.size(), old.size());
  // The old file has 212 bytes and the new text 10, so 202 zero bytes must follow. Without them
  // the rest of the long line would be loaded again.
  EXPECT_EQ(bytes, text + std::string(old.size() - text.size(), '\0'));
  // The digest includes the zero bytes; one of the text alone would make the next load report the
  // file as tampered with.
  EXPECT_EQ(ReadFileBytes(path + L":Tamper"), Md5Bytes(bytes));
  auto again = Open(path, {.TamperCheck = true});
  EXPECT_FALSE(again->Tampered());
  // A NUL ends the text on loading, so the filling adds no keys.
  EXPECT_EQ(Keys(*again, L"A"), (std::vector<std::wstring>{L"k"}));
}

TEST(IniUtil, TamperStreamHoldsTheDigestOfTheFile) {
  TTempFolder dir;
  std::wstring path = dir.File(L"tamper.ini");
  {
    auto ini = Open(path, {.AutoSave = true, .Encoding = ieUtf16LE, .TamperCheck = true});
    EXPECT_FALSE(ini->Tampered()) << "no file: nothing checked";
    ini->WriteString(L"A", L"k", L"v");
  }
  std::string bytes = ReadFileBytes(path);
  EXPECT_EQ(bytes, Utf16(L"[A]\r\nk=v\r\n"));
  // The colon names an alternate data stream of the same file, so the digest needs no second file;
  // the volume must support such streams, as NTFS does.
  EXPECT_EQ(ReadFileBytes(path + L":Tamper"), Md5Bytes(bytes));
  EXPECT_FALSE(Open(path, {.TamperCheck = true})->Tampered());
  EXPECT_FALSE(Open(path)->Tampered()) << "the check is off";

  // The file ends in 0D 00 0A 00, so this is the high byte of the carriage return: one bit turns
  // U+000D into U+010D.
  bytes[bytes.size() - 3] ^= 1;
  WriteFileBytes(path, bytes);
  EXPECT_TRUE(Open(path, {.TamperCheck = true})->Tampered()) << "one byte changed";
  // These 15 bytes are right for the present content, so it is the missing sixteenth alone that
  // makes the check fail.
  WriteFileBytes(path + L":Tamper", Md5Bytes(bytes).substr(0, 15));
  EXPECT_TRUE(Open(path, {.TamperCheck = true})->Tampered()) << "short stream";
  WriteFileBytes(path + L":Tamper", Md5Bytes(bytes) + "extra");
  EXPECT_FALSE(Open(path, {.TamperCheck = true})->Tampered()) << "first 16 bytes count";
  // Deletes the stream and leaves the file itself in place, so a missing digest counts as
  // tampering.
  DeleteFileW((path + L":Tamper").c_str());
  EXPECT_TRUE(Open(path, {.TamperCheck = true})->Tampered()) << "no stream";
}

// ---------------------------------------------------------------- threads

TEST(IniUtil, ReadersSeeConsistentValuesWhileAWriterChangesIndexes) {
  TUnicodeIniFile ini(L"");
  for (int i = 0; i < 200; ++i)
    ini.WriteString(L"S", L"k" + std::to_wstring(i), L"v" + std::to_wstring(i));
  std::atomic<int> wrong{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      // Runs while the writer is busy and for at least 2000 passes, so a reader does real work
      // even if the writer finishes early.
      for (int n = 0; writing.load() || n < 2000; ++n) {
        // 7 and 200 share no factor, so each reader visits all 200 keys in 200 passes; t shifts
        // the readers against each other.
        int i = (n * 7 + t) % 200;
        // The writer leaves the keys k0 to k199 alone, so any other answer means that a lookup met
        // an index in the middle of a change.
        if (ini.ReadString(L"s", L"K" + std::to_wstring(i), L"") != L"v" + std::to_wstring(i))
          ++wrong;
        // The T sections appear during the run, so both -1, not there yet, and i are right
        // answers.
        if (ini.ReadInteger(L"T" + std::to_wstring(i), L"x", -1) != -1 &&
            ini.ReadInteger(L"T" + std::to_wstring(i), L"x", -1) != i)
          ++wrong;
      }
    });
  for (int j = 0; j < 300; ++j) {
    ini.WriteString(L"S", L"n" + std::to_wstring(j), L"w");
    ini.WriteInteger(L"T" + std::to_wstring(j % 200), L"x", j % 200);
    // Deletes 100 of the 300 new keys (j = 0, 3, up to 297) while the readers look up others in
    // the same section.
    if (j % 3 == 0) ini.DeleteKey(L"S", L"n" + std::to_wstring(j));
  }
  // Must come before the joins, since the readers loop for as long as the flag is set.
  writing = false;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // 200 original keys and 300 - 100 = 200 of the added ones.
  EXPECT_EQ(Keys(ini, L"S").size(), 200u + 200u);
}

// ---------------------------------------------------------------- the system's profile API

TEST(IniUtil, ProfileApiReadsWhatWeWrite) {
  TTempFolder dir;
  const std::wstring values[] = {L"plain", L"caf\xE9", L"\x0416\x20AC\x4E2D"};
  struct Row {
    const wchar_t* Name;
    TIniEncoding Encoding;
    int Values;  // how many of the sample values the encoding carries
  } rows[] = {{L"ansi.ini", ieAnsi, 2}, {L"utf16.ini", ieUtf16LE, 3}, {L"utf8.ini", ieUtf8, 3}};
  for (const Row& r : rows) {
    std::wstring path = dir.File(r.Name);
    {
      // The inner block ends before the system reads the file, so the destructor has saved
      // everything by then.
      auto ini = Open(path, {.Encoding = r.Encoding});
      for (int s = 0; s < 3; ++s)
        for (int k = 0; k < r.Values; ++k)
          ini->WriteString(L"Section" + std::to_wstring(s), L"Key" + std::to_wstring(k),
                           values[k]);
      ini->WriteString(L"Section1", L"Empty", L"");
    }
    for (int s = 0; s < 3; ++s) {
      std::wstring section = L"Section" + std::to_wstring(s);
      for (int k = 0; k < r.Values; ++k) {
        wchar_t buffer[256];
        // Asks for key0 where Key0 was written, as the system ignores case too. The returned count
        // leaves out the closing NUL.
        DWORD n = GetPrivateProfileStringW(section.c_str(), (L"key" + std::to_wstring(k)).c_str(),
                                           L"<missing>", buffer, 256, path.c_str());
        EXPECT_EQ(std::wstring(buffer, n), values[k]) << r.Name << " " << section << " " << k;
      }
    }
    wchar_t buffer[256];
    DWORD n = GetPrivateProfileStringW(L"Section1", L"Empty", L"<missing>", buffer, 256,
                                       path.c_str());
    EXPECT_EQ(std::wstring(buffer, n), L"") << r.Name;
    // A null key name asks for all key names of the section, each followed by a NUL.
    n = GetPrivateProfileStringW(L"Section1", nullptr, L"", buffer, 256, path.c_str());
    std::wstring keys(buffer, n);
    // The lengths count those NULs: Key0 and Key1 take 5 each and Empty 6, which makes 16, and
    // Key2 brings it to 21. They are given because the NULs would end a plain literal early.
    EXPECT_EQ(keys, r.Values == 2 ? std::wstring(L"Key0\0Key1\0Empty\0", 16)
                                  : std::wstring(L"Key0\0Key1\0Key2\0Empty\0", 21))
        << r.Name;
  }
}

TEST(IniUtil, LoadsWhatTheProfileApiWrites) {
  TTempFolder dir;
  for (bool unicode : {false, true}) {
    std::wstring path = dir.File(unicode ? L"api16.ini" : L"api.ini");
    // The system writes UTF-16 into a file that already has the mark and ANSI into one it creates
    // itself, so the file is prepared for the first case.
    if (unicode) WriteFileBytes(path, Utf16(L"[Main]\r\nFirst=1\r\n"));
    const std::wstring value = unicode ? L"\x0416\x4E2D" : L"caf\xE9";
    ASSERT_TRUE(WritePrivateProfileStringW(L"Main", L"Name", value.c_str(), path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Main", L"Count", L"12", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Second", L"Key", L"x=y", path.c_str()));
    // Writes Name a second time, with Count already behind it; the order of keys checked below
    // shows that the line was replaced in its place.
    ASSERT_TRUE(WritePrivateProfileStringW(L"Main", L"Name", L"again", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Third", L"A", value.c_str(), path.c_str()));
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, path.c_str());  // flush

    auto ini = Open(path);
    EXPECT_EQ(ini->Encoding(), unicode ? ieUtf16LE : ieAnsi);
    EXPECT_EQ(ini->ReadString(L"main", L"name", L""), L"again");
    EXPECT_EQ(ini->ReadInteger(L"MAIN", L"count", 0), 12);
    // The first equals sign separates key and value; the second belongs to the value.
    EXPECT_EQ(ini->ReadString(L"second", L"key", L""), L"x=y");
    EXPECT_EQ(ini->ReadString(L"third", L"a", L""), value);
    EXPECT_EQ(Keys(*ini, L"main"),
              unicode ? (std::vector<std::wstring>{L"First", L"Name", L"Count"})
                      : (std::vector<std::wstring>{L"Name", L"Count"}));
  }
}

// A process that must not write the file (an engine sub-process, a removed
// program folder) drops its changes: nothing is saved when it is freed, and
// a change after that is saved again.
TEST(IniUtil, ForgottenChangesAreNotSaved) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"forget.ini");
  WriteFileBytes(path, "[Main]\r\nA=1\r\n");
  {
    TUnicodeIniFile ini(path);
    ini.WriteString(L"Main", L"B", L"2");
    ini.ForgetChanges();
    // Forgetting clears the pending mark, so the destructor has nothing to save. The values stay
    // in memory.
    EXPECT_FALSE(ini.Modified());
  }
  EXPECT_EQ(ReadFileBytes(path), "[Main]\r\nA=1\r\n");
  {
    TUnicodeIniFile ini(path);
    ini.WriteString(L"Main", L"B", L"2");
    ini.ForgetChanges();
    // The new change makes the whole object due for saving, so B=2, forgotten but still in memory,
    // reaches the file together with C=3.
    ini.WriteString(L"Main", L"C", L"3");
  }
  EXPECT_EQ(ReadFileBytes(path), "[Main]\r\nA=1\r\nB=2\r\nC=3\r\n");
}
