/*
 * Checks TUnicodeRegistry against the real registry under HKEY_CURRENT_USER, in both directions:
 * values written through it are read back with plain API calls and with reg.exe, and values stored
 * with plain API calls are read through it. The RegistryUtil fixture gives every test a scratch
 * key named after the process, held open in FKey for the raw calls, while the class under test
 * opens the same key by the path in FPath. Tests that need refused or missing system calls install
 * a TRefusingOps with SetRegistryOps, and TearDown takes it out again before removing the keys.
 */
#include "common/RegistryUtil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/OSDetect.h"
#include "common/OSUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "tests/support/TestSupport.h"

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;

namespace {

std::string Narrow(const std::wstring& s) { return TextToUtf8(s); }

// Runs a command line and answers what it wrote to its standard output.
std::string RunAndCapture(const std::wstring& commandLine) {
  // TRUE makes both pipe ends inheritable, which the child needs to write into writeEnd; the call
  // on readEnd below takes that end back out, so the child gets only the write side.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return std::string();
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  // Error output shares the pipe, so a complaint from the tool ends up in the returned text and
  // from there in the test's failure message.
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  // CreateProcessW may modify the command line it is given, so it gets a writable copy and not the
  // caller's constant string.
  std::wstring line = commandLine;
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                     CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  // Has to happen before the read loop: ReadFile reports the end of the pipe only once the last
  // write handle is closed, so with this one still open the loop would wait forever after the
  // child has ended.
  CloseHandle(writeEnd);
  std::string output;
  if (started) {
    char buffer[4096];
    DWORD read = 0;
    // Reading comes before waiting for the process. The other way round, a child with more output
    // than the pipe holds would block on its write and not finish.
    while (ReadFile(readEnd, buffer, sizeof(buffer), &read, nullptr) && read > 0)
      output.append(buffer, read);
    WaitForSingleObject(process.hProcess, 30000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(readEnd);
  return output;
}

// The type and data columns of one value as "reg query" lists them.
std::string RegQueryLine(const std::wstring& keyPath, const std::wstring& value) {
  // Only the key path is quoted, so a value name containing a space would be split into two
  // arguments.
  const std::string output = RunAndCapture(L"reg.exe query \"HKCU\\" + keyPath + L"\" /v " + value);
  // The tool sets each column off with four spaces; searching for the name with its separators
  // lets the result start right at the type column.
  const std::string name = "    " + Narrow(value) + "    ";
  const size_t at = output.find(name);
  if (at == std::string::npos) return "(not listed) " + output;
  // When no line break follows, end is npos and the count becomes huge, which substr cuts down to
  // the rest of the text.
  const size_t end = output.find_first_of("\r\n", at);
  return output.substr(at + name.size(), end - at - name.size());
}

// A value as it is stored, without interpretation. Bytes stays empty for a missing value.
struct TRawValue {
  DWORD Type = REG_NONE;
  std::vector<uint8_t> Bytes;
};

// Asks twice: the first call learns the size, the second fetches the data, and the last resize
// keeps just the byte count the second call reported.
TRawValue QueryRaw(HKEY key, const std::wstring& name) {
  TRawValue value;
  DWORD size = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &value.Type, nullptr, &size) != 0)
    return value;
  value.Bytes.resize(size);
  RegQueryValueExW(key, name.c_str(), nullptr, &value.Type, value.Bytes.data(), &size);
  value.Bytes.resize(size);
  return value;
}

// Gives the UTF-16 bytes the registry holds for a string: L"42" becomes 34 00 32 00 00 00, six
// bytes, or four without the terminator. Copying the extra character is allowed because c_str()
// ends with a zero.
std::vector<uint8_t> WideBytes(const std::wstring& s, bool withZero = true) {
  const size_t count = s.size() + (withZero ? 1 : 0);
  std::vector<uint8_t> bytes(count * 2);
  memcpy(bytes.data(), s.c_str(), bytes.size());
  return bytes;
}

// Uses the system call directly, so the answer depends neither on the class under test nor on the
// operations a test has installed.
bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != 0) return false;
  RegCloseKey(key);
  return true;
}

// Owns the scratch key. FKey stays open for the whole test, so raw reads and writes work whatever
// the registry object under test does with its own handle.
class RegistryUtil : public ::testing::Test {
 protected:
  void SetUp() override {
    FPath = L"Software\\VelRegistryTest\\" + UInt64ToText(GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, FPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &FKey, nullptr),
              0);
  }
  void TearDown() override {
    // The installed operations are a local object of the test body and are gone by now, so the
    // pointer to them must be dropped, also when a failed assertion left the test early.
    SetRegistryOps(nullptr);
    RegCloseKey(FKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\VelRegistryTest");
  }
  // Stores the bytes exactly as given, which allows data a normal string write would not produce,
  // such as text without its terminator.
  void SetRaw(const std::wstring& name, DWORD type, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(RegSetValueExW(FKey, name.c_str(), 0, type, bytes.data(),
                             static_cast<DWORD>(bytes.size())),
              0);
  }

  std::wstring FPath;
  HKEY FKey = nullptr;
};

// Refuses every open whose access mask (without the view bits) is not in
// Allowed; can report RegDeleteKeyExW as missing.
class TRefusingOps : public TRegistryOps {
 public:
  // Holds masks without view bits, whereas Tried records each mask just as it was passed, view
  // bits included.
  std::set<REGSAM> Allowed;
  std::vector<REGSAM> Tried;
  bool NoDeleteKeyEx = false;
  LONG OpenKey(HKEY parent, const std::wstring& name, REGSAM access, HKEY& result) override {
    Tried.push_back(access);
    // The view bits are masked off first, so allowing KEY_QUERY_VALUE also allows KEY_QUERY_VALUE
    // | KEY_WOW64_64KEY.
    if (!Allowed.count(access & ~RegistryViewMask)) return ERROR_ACCESS_DENIED;
    return TRegistryOps::OpenKey(parent, name, access, result);
  }
  LONG DeleteKeyEx(HKEY parent, const std::wstring& name, REGSAM view) override {
    if (NoDeleteKeyEx) return ERROR_CALL_NOT_IMPLEMENTED;
    return TRegistryOps::DeleteKeyEx(parent, name, view);
  }
};

}  // namespace

// Each value is written through the class and then compared three ways: type, raw bytes, and for
// ASCII data the line that reg.exe prints.
TEST_F(RegistryUtil, WrittenValuesReadBackThroughSystemAndRegTool) {
  TUnicodeRegistry reg;
  ASSERT_TRUE(reg.OpenKey(L"\\" + FPath, false));
  const uint8_t binary[] = {0x01, 0xAB};
  const std::wstring expand = L"%SystemRoot%\\vel";
  ASSERT_TRUE(reg.WriteString(L"Text", L"hello world"));
  ASSERT_TRUE(reg.WriteString(L"Unicode", L"\x041F\x0440\x0438\x0432\x0435\x0442"));
  ASSERT_TRUE(reg.WriteString(L"Empty", L""));
  ASSERT_TRUE(reg.WriteInteger(L"Number", 255));
  ASSERT_TRUE(reg.WriteInteger(L"Negative", -1));
  ASSERT_TRUE(reg.PutData(L"Bytes", binary, rdBinary, sizeof(binary)));
  // The size is in bytes and includes the terminator: 16 characters plus one, times two, makes 34.
  ASSERT_TRUE(reg.PutData(L"Expand", expand.c_str(), rdExpandString,
                          static_cast<uint32_t>((expand.size() + 1) * 2)));

  struct TCase {
    const wchar_t* Name;
    DWORD Type;
    std::vector<uint8_t> Bytes;
    const char* RegLine;  // null: not compared with the tool (non-ASCII)
  };
  // Numbers are stored low byte first, so 255 is FF 00 00 00, and -1 fills all four bytes and is
  // listed as 0xffffffff. The empty string still stores its two-byte terminator.
  const TCase cases[] = {
      {L"Text", REG_SZ, WideBytes(L"hello world"), "REG_SZ    hello world"},
      {L"Unicode", REG_SZ, WideBytes(L"\x041F\x0440\x0438\x0432\x0435\x0442"), nullptr},
      {L"Empty", REG_SZ, WideBytes(L""), "REG_SZ    "},
      {L"Number", REG_DWORD, {0xFF, 0, 0, 0}, "REG_DWORD    0xff"},
      {L"Negative", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, "REG_DWORD    0xffffffff"},
      {L"Bytes", REG_BINARY, {0x01, 0xAB}, "REG_BINARY    01AB"},
      {L"Expand", REG_EXPAND_SZ, WideBytes(expand), "REG_EXPAND_SZ    %SystemRoot%\\vel"},
  };
  for (const TCase& c : cases) {
    const TRawValue raw = QueryRaw(FKey, c.Name);
    EXPECT_EQ(raw.Type, c.Type) << Narrow(c.Name);
    EXPECT_EQ(raw.Bytes, c.Bytes) << Narrow(c.Name);
    if (c.RegLine) {
      EXPECT_EQ(RegQueryLine(FPath, c.Name), c.RegLine) << Narrow(c.Name);
    }
  }
  EXPECT_EQ(reg.ReadString(L"Unicode"), L"\x041F\x0440\x0438\x0432\x0435\x0442");
  // The stored value is the unsigned pattern 0xffffffff and has to come back as a signed -1.
  EXPECT_EQ(reg.ReadInteger(L"Negative"), -1);
}

// Covers how each stored type looks through the text, number and display readers, including data
// of the wrong type for the reader.
TEST_F(RegistryUtil, ReadsValuesWrittenBySystem) {
  SetRaw(L"Digits", REG_SZ, WideBytes(L"42"));
  SetRaw(L"Letter", REG_SZ, WideBytes(L"x"));
  // The reader must not rely on a stored terminator: these two bytes still have to read as "7".
  SetRaw(L"NoZero", REG_SZ, WideBytes(L"7", false));
  SetRaw(L"Dword", REG_DWORD, {0xFF, 0, 0, 0});
  SetRaw(L"Binary", REG_BINARY, {0x01, 0xAB});
  SetRaw(L"Long", REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8});
  SetRaw(L"Expand", REG_EXPAND_SZ, WideBytes(L"%TEMP%\\a"));
  // One string "a", its terminator and the terminator of the list, six bytes in all.
  SetRaw(L"Multi", REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0});
  SetRaw(L"Zero", REG_BINARY, {});

  TUnicodeRegistry reg(KEY_READ);
  ASSERT_TRUE(reg.OpenKey(L"\\" + FPath, false));
  struct TCase {
    const wchar_t* Name;
    const wchar_t* String;
    int32_t Integer;
    const wchar_t* Text;
    const wchar_t* ExportText;
  };
  // ReadString answers only for string types and ReadInteger turns digit strings and DWORDs into
  // numbers; anything else gives an empty string or 0 without an exception. The export form
  // differs from the plain one just for numbers and bytes: 255 becomes dword:000000FF, and 01,AB
  // gets the hex: prefix. A zero-length value and a missing one look alike here, so the checks
  // after the loop tell them apart.
  const TCase cases[] = {
      {L"Digits", L"42", 42, L"42", L"42"},
      {L"Letter", L"x", 0, L"x", L"x"},
      {L"NoZero", L"7", 7, L"7", L"7"},
      {L"Dword", L"", 255, L"255", L"dword:000000FF"},
      {L"Binary", L"", 0, L"01,AB", L"hex:01,AB"},
      {L"Long", L"", 0, L"01,02,03,04,05,06,07,08", L"hex:01,02,03,04,05,06,07,08"},
      {L"Expand", L"%TEMP%\\a", 0, L"%TEMP%\\a", L"%TEMP%\\a"},
      {L"Multi", L"", 0, L"61,00,00,00,00,00", L"hex:61,00,00,00,00,00"},
      {L"Zero", L"", 0, L"", L""},
      {L"Missing", L"", 0, L"", L""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(reg.ReadString(c.Name), c.String) << Narrow(c.Name);
    EXPECT_EQ(reg.ReadInteger(c.Name), c.Integer) << Narrow(c.Name);
    EXPECT_EQ(reg.GetValueText(c.Name, false), c.Text) << Narrow(c.Name);
    EXPECT_EQ(reg.GetValueText(c.Name, true), c.ExportText) << Narrow(c.Name);
  }
  TRegDataInfo info;
  ASSERT_TRUE(reg.GetDataInfo(L"Long", info));
  EXPECT_EQ(info.RegData, rdBinary);
  EXPECT_EQ(info.DataSize, 8u);
  // -1 marks a missing value, since 0 is a valid size. The reason is read from LastError right
  // afterwards, before another call can replace it.
  EXPECT_EQ(reg.GetDataSize(L"Missing"), -1);
  EXPECT_EQ(reg.LastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(reg.ValueExists(L"Zero"));
  EXPECT_FALSE(reg.ValueExists(L"Missing"));
}

TEST_F(RegistryUtil, KeyPathsAndCurrentKey) {
  TUnicodeRegistry reg;
  ASSERT_TRUE(reg.OpenKey(L"\\" + FPath, false));
  EXPECT_EQ(reg.CurrentPath(), FPath);
  // Without a leading "\" the path continues from the current key, and true creates both missing
  // levels.
  ASSERT_TRUE(reg.OpenKey(L"A\\B", true));
  EXPECT_EQ(reg.CurrentPath(), FPath + L"\\A\\B");
  EXPECT_TRUE(KeyExists(FPath + L"\\A\\B"));
  ASSERT_TRUE(reg.WriteString(L"V", L"b"));

  // A missing key leaves the current key as it was.
  EXPECT_FALSE(reg.OpenKey(L"Missing", false));
  EXPECT_EQ(reg.LastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(reg.CurrentPath(), FPath + L"\\A\\B");
  EXPECT_EQ(reg.ReadString(L"V"), L"b");

  // A leading "\" starts from the root and becomes the whole path.
  ASSERT_TRUE(reg.OpenKey(L"\\" + FPath + L"\\A", false));
  EXPECT_EQ(reg.CurrentPath(), FPath + L"\\A");

  reg.CloseKey();
  EXPECT_EQ(reg.CurrentKey(), nullptr);
  EXPECT_EQ(reg.CurrentPath(), L"");
  ASSERT_TRUE(reg.OpenKey(FPath, false));  // relative to the root now
  EXPECT_EQ(reg.CurrentPath(), FPath);

  // Changing the root also closes the open key, because a path relative to the old root means
  // nothing under the new one.
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_EQ(reg.CurrentKey(), nullptr);
  EXPECT_EQ(reg.RootKey(), HKEY_LOCAL_MACHINE);
}

// Checks the order of the masks tried and which one the object keeps afterwards.
TEST_F(RegistryUtil, OpenKeyReadOnlyFallsBackToNarrowerMasks) {
  TRefusingOps ops;
  // Only the narrowest mask passes, so the two wider attempts must fail first.
  ops.Allowed = {KEY_QUERY_VALUE};
  SetRegistryOps(&ops);
  TUnicodeRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(L"\\" + FPath));
  // After a successful fallback the object keeps the mask that worked, not the one it was
  // constructed with.
  EXPECT_EQ(reg.Access(), static_cast<uint32_t>(KEY_QUERY_VALUE));
  // From wide to narrow: KEY_READ is 0x20019, 0x20009 is the same without KEY_NOTIFY, and the last
  // can only query values.
  EXPECT_EQ(ops.Tried, (std::vector<REGSAM>{KEY_READ, 0x20009, KEY_QUERY_VALUE}));
  EXPECT_EQ(reg.CurrentPath(), FPath);

  // With every mask refused, the object must keep its original access and have no key open.
  ops.Allowed.clear();
  TUnicodeRegistry refused(KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  EXPECT_FALSE(refused.OpenKeyReadOnly(L"\\" + FPath));
  EXPECT_EQ(refused.Access(), static_cast<uint32_t>(KEY_ALL_ACCESS | KEY_WOW64_64KEY));
  EXPECT_EQ(refused.CurrentKey(), nullptr);
  // The view bits go with every mask tried.
  EXPECT_EQ(ops.Tried.back(), static_cast<REGSAM>(KEY_QUERY_VALUE | KEY_WOW64_64KEY));
}

TEST_F(RegistryUtil, DeleteKeyTreeRemovesNestedKeys) {
  // Runs the same deletion with and without RegDeleteKeyExW, as both routes must leave the same
  // result.
  for (bool withoutDeleteKeyEx : {false, true}) {
    SCOPED_TRACE(withoutDeleteKeyEx ? "RegDeleteKeyW fallback" : "RegDeleteKeyExW");
    TRefusingOps ops;
    ops.Allowed = {KEY_ALL_ACCESS, 0x20009};
    ops.NoDeleteKeyEx = withoutDeleteKeyEx;
    SetRegistryOps(&ops);
    // The system's delete calls refuse a key that still has subkeys, so T has branches two and
    // three levels deep that must go from the bottom up. Keep is a sibling that has to survive.
    for (const wchar_t* sub : {L"\\T\\a\\x", L"\\T\\a\\y\\z", L"\\T\\b", L"\\Keep"}) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (FPath + sub).c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr),
                0);
      RegCloseKey(key);
    }
    TUnicodeRegistry reg;
    ASSERT_TRUE(reg.OpenKey(L"\\" + FPath, false));
    EXPECT_TRUE(reg.KeyExistsForRead(L"T\\a\\y"));
    // Probing for a key must not narrow the mask the object uses for its later calls.
    EXPECT_EQ(reg.Access(), static_cast<uint32_t>(KEY_ALL_ACCESS));
    EXPECT_TRUE(reg.DeleteKeyTree(L"T"));
    EXPECT_FALSE(KeyExists(FPath + L"\\T"));
    EXPECT_TRUE(KeyExists(FPath + L"\\Keep"));
    EXPECT_FALSE(reg.KeyExistsForRead(L"T"));
    EXPECT_EQ(reg.CurrentPath(), FPath);  // the current key is kept
    EXPECT_TRUE(reg.WriteString(L"StillOpen", L"1"));
    // T is already gone, and deleting a missing tree counts as a failure.
    EXPECT_FALSE(reg.DeleteKeyTree(L"T"));
    // ops ends with this pass of the loop, so it is uninstalled before it is destroyed.
    SetRegistryOps(nullptr);
  }
}

// The key is opened with KEY_READ, so the system itself refuses the write with error 5. The inner
// block ends the logger before the log file is read.
TEST_F(RegistryUtil, FailedWriteIsLoggedWithItsCode) {
  TTempFolder folder;
  const std::wstring logFile = folder.File(L"registry.log");
  {
    TBaseDebug logger(logFile, true, false);
    TUnicodeRegistry reg(KEY_READ);
    ASSERT_TRUE(reg.OpenKey(L"\\" + FPath, false));
    EXPECT_FALSE(reg.WriteString(L"Locked", L"x"));
    EXPECT_EQ(reg.LastError(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(reg.ValueExists(L"Locked"));
  }
  const std::string log = ReadFileBytes(logFile);
  EXPECT_NE(log.find("UnicodeRegistry: PutData Locked GetLastError=5 0x00000005"),
            std::string::npos)
      << log;
}

// The flag asks for the 64-bit view, which has to be named only by a 32-bit process on 64-bit
// Windows; elsewhere the mask stays as given.
TEST_F(RegistryUtil, ViewFlagAddsWow64KeyOnlyUnderWow64) {
  TUnicodeRegistry reg(KEY_READ, true);
  EXPECT_EQ(reg.Access(), static_cast<uint32_t>(KEY_READ | (IsWow64() ? KEY_WOW64_64KEY : 0)));
  TUnicodeRegistry plain(KEY_READ, false);
  EXPECT_EQ(plain.Access(), static_cast<uint32_t>(KEY_READ));
}

// The second argument is the index of the last byte, not a count: 3 lists four bytes, 0 lists one,
// and -1 leaves only the prefix.
TEST(RegistryUtilText, BytesToHexList) {
  const uint8_t bytes[] = {0x00, 0x0F, 0xF0, 0xFF};
  EXPECT_EQ(TUnicodeRegistry::BytesToHexList(bytes, 3, L"hex:"), L"hex:00,0F,F0,FF");
  EXPECT_EQ(TUnicodeRegistry::BytesToHexList(bytes, 0, L""), L"00");
  EXPECT_EQ(TUnicodeRegistry::BytesToHexList(bytes, -1, L"hex:"), L"hex:");
}
