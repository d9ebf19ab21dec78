// The settings object of the product: construction from the command line
// and the ini, the default-removal rule of the setters, the domain list
// (built-in, configClient.xml, the download), the URL templates, the page
// classification, the script patches, the content packages and the
// language. The built-in list is this test program's own SETTINGS.XML
// resource (client/settings.xml).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/shell/ClientSeams.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "client/shell/SelectLanguage.h"
#include "client/shell/VelMainFrm.h"
#include "common/FileUtil.h"
#include "common/Streams.h"
#include "net/EncodingUtil.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace {

// The two hosts differ only in the case of one letter, so refusing this list proves that hosts are
// compared without regard to case.
const char DuplicateList[] =
    "<Settings><Domains DefaultTechWorldId=\"1\">"
    "<Domain Host=\"a.vel.test\" TechWorldId=\"1\"/>"
    "<Domain Host=\"A.vel.test\" TechWorldId=\"2\"/>"
    "</Domains></Settings>";
// Well-formed XML with an empty domain list, to separate the check for content from the check for
// syntax.
const char EmptyList[] = "<Settings><Domains/></Settings>";
// The default tech world 7 belongs to the second domain, so choosing the default cannot be
// confused with taking the first entry. Game world 1 holds the first and third domains, which
// makes grouping by world visible.
const char TwoWorldList[] =
    "<Settings><Domains DefaultTechWorldId=\"7\">"
    "<Domain Host=\"one.vel.test\" GameWorldId=\"1\" TechWorldId=\"3\"/>"
    "<Domain Host=\"two.vel.test\" Caption=\"Two\" GameWorldId=\"2\" TechWorldId=\"7\"/>"
    "<Domain Host=\"three.vel.test\" GameWorldId=\"1\" TechWorldId=\"4\"/>"
    "</Domains></Settings>";

// Writing leaves the position at the end, so the stream is rewound for a reader to start at the
// first byte.
std::unique_ptr<TMemoryStream> StreamOf(const std::string& bytes) {
  auto stream = std::make_unique<TMemoryStream>();
  if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// Uses the same key as ReadScrambled, which lets a test place a list that the settings object can
// decode or read back what it stored.
void WriteScrambled(const std::wstring& path, const std::string& plain) {
  auto source = StreamOf(plain);
  auto scrambled = WriteScrambledStream(*source, ConfigClientKey());
  std::string bytes(static_cast<size_t>(scrambled->GetStreamSize()), '\0');
  scrambled->SetPosition(0);
  scrambled->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  testsupport::WriteFileBytes(path, bytes);
}

// A missing or damaged file gives an empty string, so a failed read shows up as a failed
// comparison.
std::string ReadScrambled(const std::wstring& path) {
  auto file = StreamOf(testsupport::ReadFileBytes(path));
  auto plain = ReadScrambledStream(*file, ConfigClientKey());
  if (!plain) return std::string();
  std::string bytes(static_cast<size_t>(plain->GetStreamSize()), '\0');
  plain->SetPosition(0);
  if (!bytes.empty()) plain->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

// A fresh ini, configClient.xml path and command line for each test; the
// settings made by Make are the process's settings while they live.
class SettingsTest : public ::testing::Test {
 protected:
  // The reset comes before the redirections so that they apply to fresh state. Ini, domain list
  // and data folder all point into the temporary folder, which keeps a test away from the user's
  // own files.
  void SetUp() override {
    shelltest::ResetShellGlobals();
    SetClientIniFileForTests(Folder.File(L"VelClient.ini"));
    SetConfigClientFileForTests(Folder.File(L"configClient.xml"));
    TAppSettings::SetCommandLineForTests(L"VelClient.exe");
    ResetDataFolderForTests(Folder.Path());
  }
  // The globals are reset while the settings object still exists, because SetAppSettings
  // registered a raw pointer to it.
  void TearDown() override {
    shelltest::ResetShellGlobals();
    Settings.reset();
  }

  TVelAppSettings& Make(const std::wstring& commandLine = L"VelClient.exe") {
    TAppSettings::SetCommandLineForTests(commandLine);
    // The new object is complete before the assignment destroys the previous one. A reference from
    // an earlier Make is dangling afterwards, so tests that call Make again must use the new
    // result.
    Settings = CreateAppSettings<TVelAppSettings>();
    SetAppSettings(Settings.get());
    return *Settings;
  }
  std::string Ini() {
    // Changes may still be held in memory, so they are flushed before the file's bytes are read.
    ClientIni().FlushToFile();
    return testsupport::ReadFileBytes(Folder.File(L"VelClient.ini"));
  }
  void WriteIni(const std::string& text) {
    // The loaded ini is dropped before the file is replaced; otherwise the next read would still
    // answer from the old values.
    FreeClientIni();
    testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"), text);
  }
  std::vector<std::wstring> Hosts() {
    std::vector<std::wstring> hosts;
    for (int32_t i = 0; i < Settings->GetDomainCount(); ++i) hosts.push_back(Settings->GetDomain(i)->Host);
    return hosts;
  }

  testsupport::TTempFolder Folder;
  testsupport::TCapturingDebug Log;
  std::unique_ptr<TVelAppSettings> Settings;
};

}  // namespace

TEST_F(SettingsTest, BuiltInListGivesDomainsTemplatesAndTheProductValues) {
  TVelAppSettings& s = Make();
  EXPECT_EQ(Hosts(), (std::vector<std::wstring>{L"game.vel.example", L"game2.vel.example", L"play.vel.test"}));
  ASSERT_NE(s.CurrentDomain, nullptr);
  EXPECT_EQ(s.CurrentDomain->Host, L"game.vel.example");
  // The scheme belongs to the URL template, not the domain: this one gives http while the start
  // page of the same host gives https.
  EXPECT_EQ(s.GetPlayerInfoUrl(), L"http://game.vel.example/user_info.php?nick=");
  EXPECT_EQ(s.GetDomain(2)->GetUrl(L"GameFileList"), L"http://play.vel.test/client/updsvc/hashlist.txt");
  EXPECT_EQ(s.GetStartUrl(), L"https://game.vel.example/");
  // An address for which no template is available comes back empty instead of raising an error.
  EXPECT_EQ(s.GetPlayerEffectsInfoUrl(), L"");
  EXPECT_EQ(s.Features, 0x2741FFu);
  EXPECT_EQ(s.ProgramId, L"vel_chrome_client");
  EXPECT_EQ(s.GetWindowClassName(), L"VelClientInterprocess");
  EXPECT_EQ(s.GetSettingsRegistryKey(), L"Software\\Quarrystone\\Proj4");
  EXPECT_EQ(s.WorldText(), L"1");
  EXPECT_EQ(GetLanguageOptions().CurrentLanguage(), L"ru");
  // The prefix alone is compared; the rest of the suffix is left open.
  EXPECT_EQ(s.GetUserAgentSuffix().rfind(L" extopen/1 Client/", 0), 0u) << s.GetUserAgentSuffix();
  EXPECT_TRUE(s.Plugins.empty()) << "no plug-in unit is linked into this test";
}

TEST_F(SettingsTest, CommandLineChoosesDomainAndStartUrl) {
  struct TRow {
    const wchar_t* CommandLine;
    const wchar_t* Domain;
    const wchar_t* StartUrl;
  };
  // Each row starts with game2.vel.example in the ini. An unknown --shard_str host leads to the
  // built-in default, not back to the ini's domain. -firstlink appends its number as site_id to
  // the start page, and an explicit url: wins over it without changing the domain.
  const TRow rows[] = {
      {L"x.exe --shard_str=play.vel.test", L"play.vel.test", L"https://play.vel.test/"},
      {L"x.exe --shard_str=nowhere.test", L"game.vel.example", L"https://game.vel.example/"},
      {L"x.exe -firstlink=42", L"game2.vel.example", L"https://game2.vel.example/?site_id=42"},
      {L"x.exe url:http://a.test/p -firstlink=42", L"game2.vel.example", L"http://a.test/p"},
  };
  for (const TRow& row : rows) {
    WriteIni("[Main]\r\nCurrentDomain=game2.vel.example\r\n");
    // The domain list outlives a settings object, so it is dropped to let each row build its own.
    ResetDomainsCache();
    TVelAppSettings& s = Make(row.CommandLine);
    EXPECT_EQ(s.CurrentDomain->Host, row.Domain) << row.CommandLine;
    EXPECT_EQ(s.GetStartUrl(), row.StartUrl) << row.CommandLine;
  }
  WriteIni("[Main]\r\nCurrentDomain=game2.vel.example\r\n");
  EXPECT_EQ(Make().CurrentDomain->Host, L"game2.vel.example") << "the ini's domain without a switch";
  WriteIni("[Main]\r\nCurrentDomain=gone.vel.test\r\n");
  Make();
  EXPECT_EQ(ClientIni().ReadString(L"Main", L"CurrentDomain", L""), L"game.vel.example")
      << "an unknown domain is replaced by the default and written back";
}

TEST_F(SettingsTest, UpdateLineAndQuery) {
  struct TRow {
    const char* Value;
    uint8_t Line;
    bool KeyKept;
    const char* LineName;
  };
  const TRow rows[] = {{"5", 0, false, ""}, {"-1", 0, false, ""}, {"2", 2, true, "alpha"},
                       {"1", 1, true, "beta"}, {"x", 0, false, ""}};
  for (const TRow& row : rows) {
    WriteIni(std::string("[Main]\r\nUMSLine=") + row.Value + "\r\n");
    TVelAppSettings& s = Make();
    EXPECT_EQ(s.UpdateLine, row.Line) << row.Value;
    EXPECT_EQ(Ini().find("UMSLine") != std::string::npos, row.KeyKept) << row.Value;
    EXPECT_EQ(s.BuildUpdateQuery(false),
              std::string("https://content.vel.example/chrome4/update.php?project=Velclient&version=13"
                          "&revision=69291&line=") + row.LineName + "&backdisabled=1")
        << row.Value;
  }
  // This is the settings object of the last row. Enabling the way back turns backdisabled from 1
  // to 0, while the true argument replaces version 13 with -1; the two are independent.
  Settings->SetTempBackEnabled(true);
  EXPECT_NE(Settings->BuildUpdateQuery(true).find("&version=-1&"), std::string::npos);
  EXPECT_NE(Settings->BuildUpdateQuery(true).find("&backdisabled=0"), std::string::npos);
}

TEST_F(SettingsTest, SettersRemoveKeysThatEqualTheirDefaults) {
  TVelAppSettings& s = Make();
  // Taken after construction, which itself writes keys. Comparing with this text later shows that
  // the setters left no trace.
  const std::string before = Ini();
  s.SetChatPanelHeights(L"100;0;300");
  s.SetLastMyNick(L"Hero");
  const std::string changed = Ini();
  EXPECT_NE(changed.find("ChatPanelHeights=100;0;300"), std::string::npos);
  EXPECT_NE(changed.find("LastMyNick=Hero"), std::string::npos);
  // 200;1;360 is the default, so this call removes the key written above instead of storing the
  // value. A changed default would therefore reach users who had never chosen another value.
  s.SetChatPanelHeights(L"200;1;360");
  s.SetLastMyNick(L"");
  s.SetUpdateLine(0);
  s.SetTempBackEnabled(false);
  s.SetDoLogUrls(false);
  s.SetLogHash(L"");
  // -1 is the default for the update version. The value 15 below goes to a section of its own,
  // under the project's name, not to Main.
  s.SetUpdateVersion(-1);
  EXPECT_EQ(Ini(), before) << "only keys that differ from their defaults remain";
  s.SetUpdateVersion(15);
  EXPECT_NE(Ini().find("[QryUpdateService]\r\nVelclient=15"), std::string::npos);
  // Only CurrentDomain and CurrentLanguage differ after construction.
  EXPECT_EQ(before, "[Main]\r\nCurrentDomain=game.vel.example\r\nCurrentLanguage=ru\r\n");
}

TEST_F(SettingsTest, GameDomainHostsMatchWholeLabelsOnly) {
  TVelAppSettings& s = Make();
  struct TRow {
    const wchar_t* Url;
    bool Game;
    TGamePageKind Kind;
  };
  // A host counts when it equals a configured one or ends with it after a dot, so
  // evilgame.vel.example fails. The page kind comes from the path: the third row stays a clan page
  // although its query contains /main.php. Port 8443 is ignored there because the configured host
  // names none.
  const TRow rows[] = {
      {L"https://game.vel.example/main.php", true, gpkStart},
      {L"https://www.game.vel.example/info/news/1", true, gpkInfoPortal},
      {L"https://game.vel.example:8443/clan_info.php?x=/main.php", true, gpkClan},
      {L"https://game.vel.example.evil.net/main.php", false, gpkNotGame},
      {L"https://evilgame.vel.example/main.php", false, gpkNotGame},
      {L"https://other.test/user_info.php", false, gpkNotGame},
      {L"http://play.vel.test/pet_info.php?id=1", true, gpkPet},
      {L"http://play.vel.test/user_iframe.php?external=1", true, gpkGameForms},
      {L"http://play.vel.test/nothing.php", true, gpkOther},
  };
  for (const TRow& row : rows) {
    std::wstring host;
    EXPECT_EQ(s.GetGameDomainHost(row.Url, host), row.Game) << row.Url;
    EXPECT_EQ(s.GetPageKind(row.Url), row.Kind) << row.Url;
  }
  // A configured host with a port (a local world) matches on that port only.
  WriteScrambled(Folder.File(L"configClient.xml"),
                 "<Settings><Domains DefaultTechWorldId=\"1\">"
                 "<Domain Host=\"127.0.0.1:8443\" TechWorldId=\"1\"/>"
                 "<Domain Host=\"play.vel.test\" TechWorldId=\"2\"/></Domains></Settings>");
  // The first Make left the built-in list in the cache; without this reset the new file would not
  // be looked at.
  ResetDomainsCache();
  TVelAppSettings& ported = Make();
  // Once the configured host has a port, both 8444 and a URL without a port are refused. The
  // second domain has no port and therefore accepts 8080.
  const std::pair<const wchar_t*, bool> portRows[] = {
      {L"https://127.0.0.1:8443/main.php", true},
      {L"https://127.0.0.1:8444/main.php", false},
      {L"https://127.0.0.1/main.php", false},
      {L"http://play.vel.test:8080/main.php", true},
  };
  for (const auto& [url, game] : portRows) {
    std::wstring host;
    EXPECT_EQ(ported.GetGameDomainHost(url, host), game) << url;
  }
}

TEST_F(SettingsTest, TheCurrentDomainFollowsGamePagesOnly) {
  TVelAppSettings& s = Make();
  int cookieRestores = 0;
  // The hook counts how often a cookie restore is started, which tells the two kinds of switch
  // apart.
  s.StartCookieRestore = [&] { ++cookieRestores; };
  s.UpdateDomainFromUrl(L"https://game.vel.example.evil.net/");
  EXPECT_EQ(s.CurrentDomain->Host, L"game.vel.example");
  EXPECT_EQ(cookieRestores, 0);
  s.UpdateDomainFromUrl(L"http://play.vel.test/main.php");
  EXPECT_EQ(s.CurrentDomain->Host, L"play.vel.test");
  // A switch caused by a page leaves this flag set for later work, and the world text keeps the
  // first choice although the domain is now another one.
  EXPECT_TRUE(s.PendingDomainUpdate);
  EXPECT_EQ(s.WorldText(), L"1") << "the world first selected in this run";
  EXPECT_EQ(cookieRestores, 1) << "a page's switch leaves the cookies to the main form's timer";
  // The stored login belongs to the tech world: a switch to another one
  // reads it again (with that domain's short name), one to the same keeps it.
  s.SwitchDomainByHost(L"game.vel.example", false);
  EXPECT_EQ(cookieRestores, 1) << "the menu's switch sets the cookies at once";
  // Written before the switch, so that the login read for the new tech world can pick it up.
  ClientIni().WriteString(L"Login", L"EmailAD2", L"second@vel.test");
  s.SwitchDomainByHost(L"game2.vel.example", false);
  EXPECT_EQ(s.Login.Email, L"second@vel.test");
  // The stored value is changed behind the object's back: if LoadLoginOnce read again, the address
  // would become the changed one.
  ClientIni().WriteString(L"Login", L"EmailAD2", L"changed@vel.test");
  s.LoadLoginOnce();
  EXPECT_EQ(s.Login.Email, L"second@vel.test") << "read once per tech world";
}

TEST_F(SettingsTest, LoginStatesAndTabTitles) {
  TVelAppSettings& s = Make();
  // The start page gives 1, also as index.php with a query. login.php gives 2 on an exact match,
  // so a query turns it into 0, and main.php gives 3.
  EXPECT_EQ(s.GetLoginState(L"https://game.vel.example/"), 1);
  EXPECT_EQ(s.GetLoginState(L"https://game.vel.example/index.php?a=1"), 1);
  EXPECT_EQ(s.GetLoginState(L"https://game.vel.example/main.php"), 3);
  EXPECT_EQ(s.GetLoginState(L"https://game.vel.example/login.php"), 2);
  EXPECT_EQ(s.GetLoginState(L"https://game.vel.example/login.php?x"), 0);
  // The part before the hyphen is the name: it becomes the short caption, and the hint puts the
  // kind of page in front of it.
  std::wstring caption = L"Hero - Character info", hint = caption;
  s.GetPageTitle(gpkPlayerInfo, caption, hint);
  EXPECT_EQ(caption, L"Hero");
  EXPECT_EQ(hint, L"Character info: Hero");
  // With three parts the last is the name and the middle one the kind, which is lowered at its
  // start. The hint still holds the previous result and must be overwritten.
  caption = L"Amber Dominion info portal - Items info - Sword";
  s.GetPageTitle(gpkItem, caption, hint);
  EXPECT_EQ(caption, L"Sword");
  EXPECT_EQ(hint, L"items info: Sword");
  caption = L"Amber Dominion online game - News";
  // For the portal the news title is replaced by a fixed text, and the hint keeps the full
  // original title.
  s.GetPageTitle(gpkInfoPortal, caption, hint);
  EXPECT_EQ(caption, L"All news");
  EXPECT_EQ(hint, L"Amber Dominion online game - News");
}

TEST_F(SettingsTest, AStoredListIsUsedOnlyWhenItIsUsable) {
  struct TRow {
    const char* Name;
    std::string Plain;  // empty: a damaged container
    std::vector<std::wstring> Hosts;
  };
  const std::vector<std::wstring> builtIn = {L"game.vel.example", L"game2.vel.example", L"play.vel.test"};
  // The list is taken whole or not at all: one duplicate host discards the other entries too and
  // brings back the built-in list.
  const TRow rows[] = {
      {"two worlds", TwoWorldList, {L"one.vel.test", L"two.vel.test", L"three.vel.test"}},
      {"duplicate host", DuplicateList, builtIn},
      {"no domain", EmptyList, builtIn},
      {"not XML", "<Settings><Domains>", builtIn},
      {"damaged", "", builtIn},
  };
  for (const TRow& row : rows) {
    // These bytes are written without scrambling, so decoding fails before any XML is seen.
    if (row.Plain.empty())
      testsupport::WriteFileBytes(Folder.File(L"configClient.xml"), "ROX damaged");
    else
      WriteScrambled(Folder.File(L"configClient.xml"), row.Plain);
    ResetDomainsCache();
    // The previous Make wrote its current domain to the ini; clearing it keeps the rows
    // independent.
    WriteIni("");
    Make();
    EXPECT_EQ(Hosts(), row.Hosts) << row.Name;
  }
  WriteScrambled(Folder.File(L"configClient.xml"), TwoWorldList);
  // The ini still names game.vel.example from the last row. That host is not in this list, so the
  // default has to be chosen.
  ResetDomainsCache();
  TVelAppSettings& s = Make();
  EXPECT_EQ(s.CurrentDomain->Host, L"two.vel.test") << "DefaultTechWorldId picks the default";
  EXPECT_EQ(s.GetDomain(0)->Caption, L"one.vel.test") << "caption defaults to the host";
  EXPECT_EQ(s.GetDomain(1)->Caption, L"Two");
  const TGameWorlds worlds = s.GetGameWorlds();
  // Three domains give two worlds. The first and third share GameWorldId 1 and are joined although
  // another domain stands between them.
  ASSERT_EQ(worlds.size(), 2u);
  EXPECT_EQ(worlds[0].Hosts, (std::vector<std::string>{"one.vel.test", "three.vel.test"}));
}

TEST_F(SettingsTest, DownloadedListIsCheckedBeforeItIsStored) {
  TVelAppSettings& s = Make();
  const std::wstring file = Folder.File(L"configClient.xml");
  // The stream is a temporary that is destroyed at the end of this statement, so the settings must
  // finish with it during the call.
  s.SettingsDownloaded(200, StreamOf(DuplicateList).get());
  // A missing file reads as an empty string, so this comparison means that no file was created.
  EXPECT_EQ(testsupport::ReadFileBytes(file), "") << "a duplicate host is never stored";
  EXPECT_EQ(Hosts().size(), 3u);
  EXPECT_TRUE(Log.Has(L"duplicate host")) << "the refusal is logged";
  s.SettingsDownloaded(200, StreamOf(EmptyList).get());
  EXPECT_EQ(testsupport::ReadFileBytes(file), "");
  s.SettingsDownloaded(404, StreamOf(TwoWorldList).get());
  EXPECT_EQ(testsupport::ReadFileBytes(file), "") << "only status 200 counts";

  s.SettingsDownloaded(200, StreamOf(TwoWorldList).get());
  // The file holds the scrambled form; decoding it must return the downloaded bytes exactly.
  EXPECT_EQ(ReadScrambled(file), TwoWorldList);
  EXPECT_EQ(Hosts(), (std::vector<std::wstring>{L"one.vel.test", L"two.vel.test", L"three.vel.test"}));
  ASSERT_NE(s.CurrentDomain, nullptr) << "the old current domain is gone: the default is chosen";
  EXPECT_EQ(s.CurrentDomain->Host, L"two.vel.test");
  EXPECT_EQ(s.GetPlayerInfoUrl(), L"http://two.vel.test/user_info.php?nick=");

  // The same bytes again neither write the file nor rebuild the list.
  DeleteFileW(file.c_str());
  TDomainDesc* current = s.CurrentDomain;
  s.SettingsDownloaded(200, StreamOf(TwoWorldList).get());
  EXPECT_EQ(testsupport::ReadFileBytes(file), "");
  EXPECT_EQ(s.CurrentDomain, current);
}

TEST_F(SettingsTest, ProductPackagesPerGameWorld) {
  std::vector<TCachePackageDesc> packages;
  // Packages are registered while the settings are constructed, so the hook has to be in place
  // before Make.
  ClientSeams().CacheAddPackage = [&](const TCachePackageDesc& p) { packages.push_back(p); };
  WriteScrambled(Folder.File(L"configClient.xml"), TwoWorldList);
  TVelAppSettings& s = Make();
  ASSERT_EQ(packages.size(), 4u);
  const wchar_t* folders[] = {L"Pub1", L"Pub2", L"Pub3", L"Pub4"};
  // Two worlds with two packages each make four. Even indexes are the game files under /, odd ones
  // the info files under /info/; folder and build numbers run from 1 across all worlds.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(packages[i].ContentFolder, s.ExeFolder + folders[i]);
    EXPECT_EQ(packages[i].VersionFileBase, s.ExeFolder + L"Build" + std::to_wstring(i + 1));
    EXPECT_EQ(packages[i].ListUrlKey, i % 2 ? L"InfoFileList" : L"GameFileList");
    EXPECT_EQ(packages[i].PathPrefix, i % 2 ? L"/info/" : L"/");
  }
  // Index 2 is the first package of the second world, whose single host is two.vel.test.
  EXPECT_EQ(packages[2].Hosts, (std::vector<std::wstring>{L"two.vel.test"}));
  EXPECT_TRUE(s.SkipCachePackage(L"InfoFileList"));
  EXPECT_FALSE(s.SkipCachePackage(L"GameFileList"));
}

TEST_F(SettingsTest, CommonScriptIsPatchedOnlyAtTheExactLine) {
  // A simple builder with a readable result, so the expected text below depends on the prefix and
  // expression passed in and not on the real alert script.
  ClientSeams().BuildClientAlertScript = [](const std::string& prefix, const std::string& expression) {
    return "post('" + prefix + "' + " + expression + ");";
  };
  TVelAppSettings& s = Make();
  EXPECT_EQ(s.GetNickScript(), L"if (top.myNick) post('Nick:' + top.myNick);");
  // The first function contains the target line with two tabs, the second a similar line with four
  // blanks. The first must be replaced and the second left alone.
  const std::string script =
      "function userPrvTag() {\r\n"
      "\t\tfor (i = 0; i < arguments.length; i++) chatFrame.chatPrvTag(arguments[i]);\r\n"
      "}\r\n"
      "function userToTag() {\r\n"
      "    for (i = 0; i < arguments.length; i++) chatFrame.chatToTag(arguments[i]);\r\n"
      "}";
  std::unique_ptr<TStream> content = StreamOf(script);
  // The stream is passed by reference to its owning pointer and may be exchanged for another one,
  // so the size is asked for afterwards and raw pointers to the old stream must not be kept.
  s.ApplyJsSubstitutions(content, "/JS/COMMON.JS");
  std::string out(static_cast<size_t>(content->GetStreamSize()), '\0');
  content->SetPosition(0);
  content->ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
  EXPECT_NE(out.find("function userPrvTag() {\r\npost('ChatPrvTag:' + JSON.stringify(arguments));\r\n}"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("    for (i = 0;"), std::string::npos) << "other indentation: not patched";
  std::unique_ptr<TStream> other = StreamOf(script);
  // The same address after the call proves that the stream was not copied or replaced.
  TStream* before = other.get();
  s.ApplyJsSubstitutions(other, "/JS/OTHER.JS");
  EXPECT_EQ(other.get(), before) << "other files are served as they are";
}

TEST_F(SettingsTest, LanguageCodeIsStoredLowerCased) {
  Make();
  GetLanguageOptions().SetCurrentLanguage(L"EN");
  EXPECT_EQ(GetLanguageOptions().CurrentLanguage(), L"EN");
  EXPECT_EQ(ClientIni().ReadString(L"Main", L"CurrentLanguage", L""), L"en");
  // The look-up of the locale is case-sensitive: EN finds no entry and is returned as it is, while
  // en becomes en-US.
  EXPECT_EQ(Settings->GetLocaleCode(), L"EN") << "the code as given until the next start";
  GetLanguageOptions().SetCurrentLanguage(L"en");
  EXPECT_EQ(Settings->GetLocaleCode(), L"en-US");
  // Index 3 stands for es. Indexes run up to 16, and 17 gives an empty code instead of reading
  // past the end.
  GetLanguageOptions().ApplyNewLanguage(3, dcsPage);
  EXPECT_EQ(ClientIni().ReadString(L"Main", L"CurrentLanguage", L""), L"es");
  EXPECT_EQ(Settings->CurrentDomain->Host, L"game.vel.example") << "no domain for the language";
  EXPECT_EQ(LanguageCode(16), L"vi");
  EXPECT_EQ(LanguageCode(17), L"");
}

TEST_F(SettingsTest, ConstructionFailsWithoutAUsableDomain) {
  SetBuiltInSettingsModuleForTests(GetModuleHandleW(L"kernel32.dll"));  // no SETTINGS.XML there
  // Both sources are now useless: the stored list has a duplicate host and the module has no
  // built-in one, so there is nothing left to fall back on.
  WriteScrambled(Folder.File(L"configClient.xml"), DuplicateList);
  try {
    Make();
    ADD_FAILURE() << "constructed without a domain";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), L"ApplicationError");
  }
  // The exception is caught above, so this line is reached in either case and later tests get the
  // built-in list back.
  SetBuiltInSettingsModuleForTests(nullptr);
}

TEST_F(SettingsTest, FlashConfigIsWrittenOnceWithExactBytes) {
  TVelAppSettings& s = Make();
  s.WriteFlashConfig();
  const std::wstring path =
      GetDataFolder(L"3") + L"\\Pepper Data\\Shockwave Flash\\System\\mms.cfg";
  EXPECT_EQ(testsupport::ReadFileBytes(path), "EOLUinstallDisable=1\r\nAllowListUrlPattern=*:*\r\n");
  // Other content is put in place to show that the next call restores the exact text, so a manual
  // change to this file does not last.
  testsupport::WriteFileBytes(path, "changed");
  s.WriteFlashConfig();
  EXPECT_EQ(testsupport::ReadFileBytes(path), "EOLUinstallDisable=1\r\nAllowListUrlPattern=*:*\r\n");
}

TEST_F(SettingsTest, MarkersSectionsAndVolumeId) {
  TVelAppSettings& s = Make();
  struct TRow {
    const wchar_t* In;
    const wchar_t* Out;
  };
  // Removing the first parameter must move the ? to the next one, as p?x=2 shows, and a fragment
  // is kept. The value has to be exactly 1; extbrowser=10 is another parameter value and stays.
  const TRow rows[] = {
      {L"https://a.test/p?extbrowser=1", L"https://a.test/p"},
      {L"https://a.test/p?extbrowser=1&x=2", L"https://a.test/p?x=2"},
      {L"https://a.test/p?x=2&extbrowser=1#f", L"https://a.test/p?x=2#f"},
      {L"https://a.test/p?extbrowser=10", L"https://a.test/p?extbrowser=10"},
  };
  for (const TRow& row : rows) EXPECT_EQ(s.RemoveExternalBrowserMarker(row.In), row.Out) << row.In;
  // Either the host or the marker parameter qualifies a URL. The same host name inside a path does
  // not, as the third check shows.
  EXPECT_TRUE(s.IsSocialLoginUrl(L"https://oauth.social-a.example/authorize?x"));
  EXPECT_TRUE(s.IsSocialLoginUrl(L"https://game.vel.example/pay?extbrowser=1"));
  EXPECT_FALSE(s.IsSocialLoginUrl(L"https://game.vel.example/oauth.social-a.example"));

  // The old section is chosen while it has content, the new one has none and the flag allows it.
  // Once NewSets has a key it wins, so existing settings remain readable until new ones are
  // stored.
  ClientIni().WriteString(L"OldSets", L"a", L"1");
  EXPECT_EQ(s.ChooseIniSection(L"NewSets", true, L"OldSets"), L"OldSets");
  EXPECT_EQ(s.ChooseIniSection(L"NewSets", false, L"OldSets"), L"NewSets");
  ClientIni().WriteString(L"NewSets", L"a", L"1");
  EXPECT_EQ(s.ChooseIniSection(L"NewSets", true, L"OldSets"), L"NewSets");

  const std::wstring id = s.GetVolumeIdText();
  // The serial is written as eight hex digits with leading zeros, so 0 reads 00000000 and the text
  // has a fixed length.
  EXPECT_EQ(id.size(), 8u) << "wine answers the serial 0, which still reads";
  EXPECT_EQ(id.find_first_not_of(L"0123456789ABCDEF"), std::wstring::npos) << id;
  EXPECT_EQ(s.GetCookiesKey(), L"Software\\Quarrystone\\Proj4\\Cookies");
}

TEST_F(SettingsTest, OneMessagePumpEndsWaitLoopsOnceTheApplicationTerminates) {
  TVelAppSettings& s = Make();
  ResetApplicationTerminated();
  // A message-only window is a target for posted messages without showing anything, and WM_NULL
  // has no effect beyond being taken from the queue.
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  PostMessageW(window, WM_NULL, 0, 0);
  EXPECT_TRUE(s.HandleMessageOnce());
  EXPECT_TRUE(s.HandleMessageOnce()) << "idle: still waiting";
  EXPECT_TRUE(s.IdleSeen);
  PostQuitMessage(0);
  // True means keep waiting. The pass that takes the quit message still returns true; the end is
  // reported from the next call on.
  EXPECT_TRUE(s.HandleMessageOnce()) << "the quit is seen in this pass";
  EXPECT_FALSE(s.HandleMessageOnce()) << "terminating: every wait loop ends";
  ResetApplicationTerminated();
  // With an empty queue the first pass is idle and starts the termination, the second one reports
  // it.
  s.TerminateOnIdle = true;
  EXPECT_TRUE(s.HandleMessageOnce());
  EXPECT_FALSE(s.HandleMessageOnce());
  // The depth must return to zero, also after the passes that returned false; a leftover count
  // would look like a pump still running.
  EXPECT_EQ(s.PumpDepth, 0);
  // The terminated state belongs to the process and would end the wait loops of later tests at
  // once.
  ResetApplicationTerminated();
  DestroyWindow(window);
}

namespace {

// A minimal plug-in that remembers the name it was made for, so the order of creation can be read
// back.
class TNamedPlugin : public TObject {
 public:
  explicit TNamedPlugin(std::wstring name) : Name(std::move(name)) {}
  std::wstring Name;
};

}  // namespace

TEST_F(SettingsTest, PluginsThatExistAreRegisteredInTheProductOrder) {
  std::vector<TPluginClassEntry>& classes = VelPluginClasses();
  ASSERT_EQ(classes.size(), 9u);
  EXPECT_EQ(std::wstring(classes[0].ClassName), L"TScreenCamInstance");
  EXPECT_EQ(std::wstring(classes[8].ClassName), L"TVelRadioInstance");
  // The factories are filled in from the last to the first, so the order found below must come
  // from the table and not from the order of assignment.
  for (size_t i : {8u, 5u, 0u})
    classes[i].Create = [i] { return std::make_unique<TNamedPlugin>(VelPluginClasses()[i].ClassName); };
  TVelAppSettings& s = Make();
  // The table is shared by the process, so the factories are cleared right after use and before a
  // failing assertion can leave the test.
  for (auto& entry : classes) entry.Create = nullptr;
  ASSERT_EQ(s.Plugins.size(), 3u);
  // The cast holds because the three factories above are the ones that made these objects.
  EXPECT_EQ(static_cast<TNamedPlugin*>(s.Plugins[0].get())->Name, L"TScreenCamInstance");
  EXPECT_EQ(static_cast<TNamedPlugin*>(s.Plugins[1].get())->Name, L"TVelChatInstance");
  EXPECT_EQ(static_cast<TNamedPlugin*>(s.Plugins[2].get())->Name, L"TVelRadioInstance");
  s.FreePlugins();
  EXPECT_TRUE(s.Plugins.empty());
}

TEST_F(SettingsTest, CommandSixBringsTheMainWindowBack) {
  TVelAppSettings& s = Make();
  s.CopyDataReceived(6, L"");  // no main window: nothing happens
  HWND window = CreateWindowExW(0, L"STATIC", L"main", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                                nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // Before this hook there is no main window to find, which is why the first call above must do
  // nothing.
  ClientSeams().MainFormWindow = [window] { return window; };
  ShowWindow(window, SW_SHOWMINIMIZED);
  s.CopyDataReceived(5, L"");
  EXPECT_TRUE(IsIconic(window)) << "other commands are ignored";
  s.CopyDataReceived(6, L"");
  EXPECT_FALSE(IsIconic(window));
  EXPECT_TRUE(IsWindowVisible(window));
  DestroyWindow(window);
}

namespace {

// A product whose templates can be switched off after construction.
class TTemplateLessSettings : public TVelAppSettings {
 public:
  // Broken starts as false, so construction gets its templates normally; setting it later makes
  // the next rebuild of the list come out without them.
  void FillUrlTemplates() override {
    if (!Broken) TVelAppSettings::FillUrlTemplates();
  }
  bool Broken = false;
};

}  // namespace

TEST_F(SettingsTest, DownloadedListWithoutPlayerInfoTemplateIsRefused) {
  // This object belongs to the test and not to the fixture, so the registered pointer has to be
  // cleared before it goes out of scope.
  auto s = CreateAppSettings<TTemplateLessSettings>();
  SetAppSettings(s.get());
  TDomainDesc* current = s->CurrentDomain;
  s->Broken = true;
  s->SettingsDownloaded(200, StreamOf(TwoWorldList).get());
  EXPECT_EQ(testsupport::ReadFileBytes(Folder.File(L"configClient.xml")), "");
  // The downloaded list passes the checks on its content and fails when its addresses are needed.
  // The equal pointer shows that the old domain object was kept, not rebuilt with the same host.
  EXPECT_EQ(s->CurrentDomain, current) << "the old list and domain stay";
  EXPECT_EQ(s->GetDomainCount(), 3);
  EXPECT_EQ(s->GetPlayerInfoUrl(), L"http://game.vel.example/user_info.php?nick=");
  EXPECT_TRUE(Log.Has(L"no usable current domain"));
  SetAppSettings(nullptr);
}
