// Stored credentials and the protocol registration: the digit scramble,
// its key in the registry, the [Login] and [AuthCredentials] values and the
// five registry keys of the URL protocol, read back with RegQueryValueExW.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "client/shell/StoredCredentials.h"
#include "client/shell/VelMainFrm.h"
#include "common/OSUtil.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace {

// Checks that scrambled text comes back only with its own key and undamaged digits, that logins
// and site credentials survive storage without their password appearing in the settings file, and
// that the URL protocol registration writes exact registry values. Registry results are read
// through QueryValue, which uses the Windows calls directly, so an error in the client's own
// registry code cannot hide itself. It returns a TRegValue, whose Found flag tells a missing value
// from an empty string or a zero. The scramble tests need no setup; the others run on a fixture
// with its own folder and settings object.
struct TRegValue {
  DWORD Type = 0;
  std::wstring Text;
  DWORD Number = 0;
  bool Found = false;
};

// A missing key, a missing value and a value larger than the 2048-byte buffer all come back with
// Found false.
TRegValue QueryValue(const std::wstring& path, const wchar_t* name) {
  TRegValue value;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
  BYTE buffer[2048] = {};
  DWORD size = sizeof buffer;
  if (RegQueryValueExW(key, name, nullptr, &value.Type, buffer, &size) == ERROR_SUCCESS) {
    value.Found = true;
    if (value.Type == REG_DWORD) memcpy(&value.Number, buffer, 4);
    // The size is in bytes and counts the terminating null: "x" is stored as 4 bytes, and 4 / 2 -
    // 1 gives one character.
    if (value.Type == REG_SZ) value.Text = std::wstring(reinterpret_cast<wchar_t*>(buffer), size / 2 - 1);
  }
  RegCloseKey(key);
  return value;
}

}  // namespace

TEST(Scramble, RoundTripsAndRefusesDamagedValues) {
  const uint32_t key = 0x1A2B3C4D;
  // The last text's UTF-8 bytes sum to 21120: the check is taken mod 10000.
  const std::vector<std::wstring> texts = {
      L"p", L"secret pass", L"\u043f\u0430\u0440\u043e\u043b\u044c \u2713", std::wstring(60, L'\u044f')};
  for (const std::wstring& text : texts) {
    const std::wstring scrambled = ScrambleWithKey(key, text);
    EXPECT_EQ(UnscrambleWithKey(key, scrambled), text);
    // The other key differs in one bit of each byte, so every text byte decodes wrongly whichever
    // key byte it meets: p would turn into q, with sum 113 against the stored 112.
    EXPECT_NE(UnscrambleWithKey(key ^ 0x01010101, scrambled), text) << "another key";
  }
  // "A" = 0x41 XOR byte 1 of the key (0x3C) = 125; sum 65.
  EXPECT_EQ(ScrambleWithKey(key, L"A"), L"1250065");
  // No bytes means no three-digit groups, just the four check digits for a sum of 0.
  EXPECT_EQ(ScrambleWithKey(key, L""), L"0000");
  const std::wstring good = ScrambleWithKey(key, L"abc");
  std::wstring badGroup = good;
  // Three letters scramble to three groups of three digits plus four check digits; position 3
  // starts the second group.
  badGroup.replace(3, 3, L"abc");
  std::wstring badCheck = good;
  // Changes the last check digit but keeps it a digit, with 9 wrapping to 0, so the sum is wrong
  // while the form is still right.
  badCheck.back() = badCheck.back() == L'9' ? L'0' : static_cast<wchar_t>(badCheck.back() + 1);
  // Each of these must give an empty text. "1234" has room for a check number but no groups, and
  // the sum of nothing is 0, not 1234.
  const std::pair<const char*, std::wstring> refused[] = {
      {"group abc", badGroup}, {"check number", badCheck}, {"four characters", L"1234"},
      {"not digits at the end", good.substr(0, good.size() - 1) + L"x"}, {"empty", L""}};
  for (const auto& [name, text] : refused)
    EXPECT_EQ(UnscrambleWithKey(key, text), L"") << name;
}

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shelltest::ResetShellGlobals();
    SetClientIniFileForTests(Folder.File(L"VelClient.ini"));
    SetConfigClientFileForTests(Folder.File(L"configClient.xml"));
    TAppSettings::SetCommandLineForTests(L"VelClient.exe");
    ResetDataFolderForTests(Folder.Path());
    Settings = CreateAppSettings<TVelAppSettings>();
    SetAppSettings(Settings.get());
    // Removes a scramble key left by an earlier run, so the test sees one being made.
    RegDeleteTreeW(HKEY_CURRENT_USER, Settings->GetSettingsRegistryKey().c_str());
  }
  void TearDown() override {
    // The globals are reset while the settings object they were given still exists; it is freed
    // afterwards.
    shelltest::ResetShellGlobals();
    Settings.reset();
  }
  std::string Ini() {
    ClientIni().FlushToFile();
    return testsupport::ReadFileBytes(Folder.File(L"VelClient.ini"));
  }

  testsupport::TTempFolder Folder;
  testsupport::TCapturingDebug Log;
  std::unique_ptr<TVelAppSettings> Settings;
};

TEST_F(CredentialsTest, ScrambleKeyIsAPerUserRegistryValueAndPasswordsRoundTrip) {
  // The first request for a name creates its registry value, which the next line then finds.
  const uint32_t key = GetScrambleKey(L"PanelkeyZ");
  const TRegValue stored = QueryValue(Settings->GetSettingsRegistryKey(), L"PanelkeyZ");
  ASSERT_TRUE(stored.Found);
  EXPECT_EQ(stored.Type, static_cast<DWORD>(REG_DWORD));
  EXPECT_NE(stored.Number, 0u);
  // Wine answers the volume serial 0: the key is the registry value.
  DWORD serial = 1;
  GetVolumeInformationW(GetExePath().substr(0, 3).c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
  // The key is the stored number XORed with the serial of the volume the program runs from, so a
  // serial of 0 leaves the number itself.
  EXPECT_EQ(key, stored.Number ^ serial);
  EXPECT_EQ(GetScrambleKey(L"PanelkeyZ"), key) << "made once";
  // Each name has a registry value of its own and so a different key.
  EXPECT_NE(GetScrambleKey(L"HarbourLanterns7"), key);

  SaveLoginValues({L"me@mail.test", L"north", L"p\u00e4ss 1"});
  const std::string ini = Ini();
  EXPECT_NE(ini.find("EmailAD=me@mail.test"), std::string::npos) << ini;
  // Looks for the plain ASCII tail alone, so the check does not depend on how the accented letter
  // is encoded in the file.
  EXPECT_EQ(ini.find("ss 1"), std::string::npos) << "the password is scrambled: " << ini;
  const TLoginValues loaded = LoadLoginValues();
  EXPECT_EQ(loaded.Email, L"me@mail.test");
  EXPECT_EQ(loaded.Domain, L"north");
  EXPECT_EQ(loaded.Password, L"p\u00e4ss 1");
}

TEST_F(CredentialsTest, LoginFallsBackToTheKeysWithoutSuffix) {
  // Plants the unsuffixed keys by hand, the password scrambled under the same key name that
  // loading uses.
  ClientIni().WriteString(L"Login", L"Email", L"old@mail.test");
  ClientIni().WriteString(L"Login", L"Password", ScrambleText(L"PanelkeyZ", L"old"));
  TLoginValues loaded = LoadLoginValues();
  EXPECT_EQ(loaded.Email, L"old@mail.test");
  EXPECT_EQ(loaded.Password, L"old");
  SaveLoginValues({L"new@mail.test", L"", L"new"});
  loaded = LoadLoginValues();
  EXPECT_EQ(loaded.Email, L"new@mail.test") << "the suffixed keys win once saved";
  EXPECT_EQ(loaded.Password, L"new");
}

TEST_F(CredentialsTest, AuthCredentialsAreStoredScrambledAndCachedUnderTheLock) {
  std::wstring user, password;
  EXPECT_FALSE(FindAuthCredential(L"site|realm", user, password));
  SaveAuthCredential(L"site|realm", L"bob", L"hunter2");
  EXPECT_NE(Ini().find("site|realm_username=bob"), std::string::npos) << Ini();
  EXPECT_EQ(Ini().find("hunter2"), std::string::npos);
  // Reads the stored entry, whose password is scrambled, so getting the plain text back shows that
  // it is unscrambled on the way.
  ReadStoredAuthCredential(L"site|realm", user, password);
  EXPECT_EQ(password, L"hunter2");
  // Readers on other threads while the user-interface thread stores.
  std::thread reader([] {
    std::wstring u, p;
    for (int i = 0; i < 2000; ++i) FindAuthCredential(L"site|realm", u, p);
  });
  // The 2000 stores go round ten names, k0 to k9, so the reader meets both new entries and
  // overwritten ones.
  for (int i = 0; i < 2000; ++i) StoreAuthCredential(L"k" + std::to_wstring(i % 10), L"u", L"p");
  reader.join();
  // Looked up after the reader has ended: the stores under other names must have left this entry
  // alone.
  ASSERT_TRUE(FindAuthCredential(L"site|realm", user, password));
  EXPECT_EQ(user, L"bob");
  EXPECT_EQ(password, L"hunter2");
}

TEST_F(CredentialsTest, ProtocolKeysReadBackExactly) {
  const std::wstring program = L"C:\\Games\\Vel Client\\VelClient.exe";
  UpdateClientProtocol(L"veltest", L"Vel", program);
  struct TRow {
    std::wstring Path;
    const wchar_t* Name;
    DWORD Type;
    std::wstring Text;
    DWORD Number;
  };
  const std::wstring ie = L"Software\\Microsoft\\Internet Explorer\\";
  // An empty name means the key's default value. The program path contains a space, so it is
  // quoted in the icon and command values; unquoted, the command could be split at "Vel". AppName
  // and AppPath are the same path divided at its last backslash.
  const TRow rows[] = {
      {L"Software\\Classes\\veltest", L"", REG_SZ, L"URL:Vel Protocol", 0},
      {L"Software\\Classes\\veltest", L"URL Protocol", REG_SZ, L"", 0},
      {L"Software\\Classes\\veltest\\DefaultIcon", L"", REG_SZ, L"\"" + program + L"\",0", 0},
      {L"Software\\Classes\\veltest\\shell\\open\\command", L"", REG_SZ,
       L"\"" + program + L"\" \"%1\"", 0},
      {ie + L"ProtocolExecute\\veltest", L"WarnOnOpen", REG_DWORD, L"", 0},
      {ie + L"Low Rights\\ElevationPolicy\\{E476CAEC-7A3C-46BA-9FEB-7578577129E7}", L"AppName",
       REG_SZ, L"VelClient.exe", 0},
      {ie + L"Low Rights\\ElevationPolicy\\{E476CAEC-7A3C-46BA-9FEB-7578577129E7}", L"AppPath",
       REG_SZ, L"C:\\Games\\Vel Client", 0},
      {ie + L"Low Rights\\ElevationPolicy\\{E476CAEC-7A3C-46BA-9FEB-7578577129E7}", L"Policy",
       REG_DWORD, L"", 3},
  };
  for (const TRow& row : rows) {
    const TRegValue value = QueryValue(row.Path, row.Name);
    const std::wstring whereText = row.Path + L" " + row.Name;
    const std::string where(whereText.begin(), whereText.end());
    ASSERT_TRUE(value.Found) << where;
    EXPECT_EQ(value.Type, row.Type) << where;
    if (row.Type == REG_SZ) EXPECT_EQ(value.Text, row.Text) << where;
    else EXPECT_EQ(value.Number, row.Number) << where;
  }
  // A value changed by hand is put back by the next registration.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\veltest\\DefaultIcon", 0,
                          KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // The 4 bytes are one UTF-16 character and its terminating null.
  RegSetValueExW(key, L"", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4);
  RegCloseKey(key);
  UpdateClientProtocol(L"veltest", L"Vel", program);
  EXPECT_EQ(QueryValue(L"Software\\Classes\\veltest\\DefaultIcon", L"").Text,
            L"\"" + program + L"\",0");
  UpdateClientProtocol(L"", L"Vel", program);  // no scheme: nothing
  // The registration wrote to the registry of the user running the tests, and TearDown does not
  // remove this tree.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\veltest");
}
