// The client's free routines: command-line look-ups, URL and byte-string
// routines (with the path check of the content cache), hot keys, tick
// arithmetic, the day of a chat time stamp, the Windows version warnings,
// the data folder and the IP rules refresh of the client's HTTP service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/shell/ClientUtils.h"
#include "common/FileUtil.h"
#include "net/DNSCacheUtil.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

// Calls the routines with literal inputs, mostly through row tables whose failing row is named by
// the streamed message. Tests that replace process-wide state (the folder opener, the data folder,
// the address cache) put it back as their last step, because that state outlives the test body.
// The final test instead drives the HTTP service against a local server: it sends a request, pumps
// the service until a log line shows that the answer was handled, then looks at the saved file.
// The helpers before it count log lines, build a rules document and decode what was saved.
TEST(ClientUtils, SwitchesMatchWholeParametersAndValuesMatchPrefixes) {
  const std::wstring line =
      L"\"C:\\Vel\\VelClient.exe\" /updated -updateonly url:https://game.vel.example/x "
      L"--shard_str=play.vel.test \"-firstlink=7 8\"";
  EXPECT_TRUE(IsSwitchPresentIn(line, L"-updated")) << "a leading / reads as -";
  EXPECT_TRUE(IsSwitchPresentIn(line, L"/updateonly"));
  // -update is a prefix of both -updated and -updateonly, so a prefix comparison would wrongly
  // answer true here.
  EXPECT_FALSE(IsSwitchPresentIn(line, L"-update")) << "whole parameters only";
  EXPECT_FALSE(IsSwitchPresentIn(line, L"-UPDATEONLY")) << "case-sensitive";
  EXPECT_FALSE(IsSwitchPresentIn(line, L"VelClient.exe")) << "the program name is no parameter";
  EXPECT_EQ(GetSwitchValueIn(line, L"url:"), L"https://game.vel.example/x");
  EXPECT_EQ(GetSwitchValueIn(line, L"--shard_str="), L"play.vel.test");
  // The quotes enclose the whole parameter, so they must be gone before the prefix is compared,
  // and the blank inside them must not end the value.
  EXPECT_EQ(GetSwitchValueIn(line, L"-firstlink="), L"7 8");
  EXPECT_EQ(GetSwitchValueIn(line, L"vel://"), L"");
}

TEST(ClientUtils, UrlPartsAreLowerCasedAndExtensionsKeepTheirCase) {
  struct TRow {
    const wchar_t* Url;
    const wchar_t* Host;
    const wchar_t* Path;
    const wchar_t* Ext;
  };
  // The first row shows the split: host and path come back lowered, but the extension is .JS as
  // written. The query stays in the path and is left out of the extension. In the last row neither
  // the dot in the folder a.b nor the one in the query counts, so the extension is empty.
  const TRow rows[] = {
      {L"https://Game.Vel.Example/JS/Common.JS?v=1", L"game.vel.example", L"/js/common.js?v=1", L".JS"},
      {L"http://game.vel.example", L"game.vel.example", L"", L""},
      {L"game.vel.example/dir/", L"game.vel.example", L"/dir/", L""},
      {L"http://h.test/a.b/file?x=y.z", L"h.test", L"/a.b/file?x=y.z", L""},
  };
  for (const TRow& row : rows) {
    EXPECT_EQ(GetUrlHost(row.Url), row.Host) << row.Url;
    EXPECT_EQ(GetUrlPath(row.Url), row.Path) << row.Url;
    EXPECT_EQ(GetUrlFileExt(row.Url), row.Ext) << row.Url;
  }
}

TEST(ClientUtils, HostsMatchADomainOnlyWholeOrAsSubdomain) {
  struct TRow {
    const wchar_t* Host;
    bool Match;
  };
  // A match needs equality, ignoring case, or a dot right before the domain. xgame.vel.example
  // ends with the same text but has no dot there, and game.vel.example.evil.net has the domain at
  // the wrong end.
  const TRow rows[] = {
      {L"game.vel.example", true},        {L"GAME.Vel.Example", true},
      {L"www.game.vel.example", true},    {L"game.vel.example.evil.net", false},
      {L"xgame.vel.example", false},      {L"vel.example", false},
      {L"", false},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(HostMatchesDomain(row.Host, L"game.vel.example"), row.Match) << row.Host;
  // Each string ends with the empty string, so a bare suffix comparison would let an empty domain
  // match; it has to be refused separately.
  EXPECT_FALSE(HostMatchesDomain(L"game.vel.example", L""));
}

TEST(ClientUtils, PercentEncodingAndDecoding) {
  // The byte 0x80 becomes %80 directly, with no conversion to UTF-8 first. Z follows it in the
  // literal because a hex digit there would be read as part of the escape.
  EXPECT_EQ(PercentEncode("a b&c=d\x80Z9?"), "a%20b%26c%3Dd%80Z9%3F");
  // The set decides about characters such as &, which now stays, but the byte 0xC0 is escaped even
  // when the set is empty.
  EXPECT_EQ(PercentEncodeSet("a&b\xC0", TByteSet()), "a&b%C0") << "empty reserved set";
  struct TRow {
    const char* In;
    const char* Out;
  };
  // An escape needs two hex digits of either case: %4a is 0x4A, J. An incomplete or invalid one is
  // copied through unchanged, so %41% gives A and then the lone percent sign.
  const TRow rows[] = {{"%41%4a", "AJ"}, {"%4", "%4"}, {"%", "%"}, {"%zz1", "%zz1"},
                       {"a%2", "a%2"}, {"%41%", "A%"}};
  for (const TRow& row : rows) EXPECT_EQ(PercentDecode(row.In), row.Out) << row.In;
}

TEST(ClientUtils, SafeFileNamesRefuseTraversalDrivesAndSpecialBytes) {
  struct TRow {
    const char* Path;
    bool Safe;
  };
  // A path segment that is exactly . or .. is refused, while ..a and b.. pass because they merely
  // contain dots. The percent sign is refused itself, so an encoded dot cannot get through
  // undecoded. The two bytes C3 A9 are valid UTF-8 and still refused.
  const TRow rows[] = {
      {"js/common.js", true},      {"IMAGES/A-B_C.PNG", true},  {"a/./b", false},
      {"../x", false},             {"a/../../x", false},        {"a/..", false},
      {"..", false},               {"/abs/path", false},        {"\\abs", false},
      {"c:/x", false},             {"a\\b", false},             {"a%2e", false},
      {"a?b", false},              {"a*b", false},              {"a\x01", false},
      {"\xC3\xA9", false},         {"..a/b..", true},
  };
  for (const TRow& row : rows) EXPECT_EQ(IsSafeFileName(row.Path), row.Safe) << row.Path;
}

TEST(ClientUtils, TokensPrefixesAndQueryBreakers) {
  std::string source = "abc|def|";
  // The token and its separator are cut from source in place. Without a separator the result is
  // empty and source stays whole, so a caller must take the last piece from source itself.
  EXPECT_EQ(SplitOffAnsiToken("|", source), "abc");
  EXPECT_EQ(source, "def|");
  std::string none = "nothing";
  EXPECT_EQ(SplitOffAnsiToken("|", none), "");
  EXPECT_EQ(none, "nothing");
  std::wstring rest;
  EXPECT_TRUE(SplitAfterPrefix(L"Nick:Someone", L"Nick:", rest));
  EXPECT_EQ(rest, L"Someone");
  EXPECT_FALSE(SplitAfterPrefix(L"nick:Someone", L"Nick:", rest));
  const std::wstring plain = AddRandomQueryParam(L"http://h.test/s.xml");
  // rfind with start position 0 is a starts-with comparison; the random tail is left unchecked.
  // The separator is ? for a plain URL and & when a query is already there.
  EXPECT_EQ(plain.rfind(L"http://h.test/s.xml?", 0), 0u) << plain;
  const std::wstring query = AddRandomQueryParam(L"http://h.test/s.xml?a=1");
  EXPECT_EQ(query.rfind(L"http://h.test/s.xml?a=1&", 0), 0u) << query;
  EXPECT_EQ(AnsiUpperCaseAscii("/js/common.js\xe9"), "/JS/COMMON.JS\xe9");
}

TEST(ClientUtils, HotKeysTicksAndComplements) {
  // The modifiers are bits above the low byte that holds the virtual key, so they combine with OR.
  // A bare key gains Alt, Shift or Ctrl alone becomes Ctrl+Shift, and Ctrl+Alt together gives 0,
  // no hot key.
  constexpr uint16_t shift = 0x2000, ctrl = 0x4000, alt = 0x8000, f5 = VK_F5;
  EXPECT_EQ(NormalizeHotKey(f5), alt | f5);
  EXPECT_EQ(NormalizeHotKey(ctrl | alt | f5), 0);
  EXPECT_EQ(NormalizeHotKey(shift | f5), ctrl | shift | f5);
  EXPECT_EQ(NormalizeHotKey(ctrl | f5), ctrl | shift | f5);
  EXPECT_EQ(NormalizeHotKey(0), 0);
  // The unsigned difference survives the wrap: 16 ticks from 0xFFFFFFF0 to zero plus 5 more make
  // 21, which covers an interval of 20 but not one of 22. Comparing now with start plus interval
  // directly would not be reliable here.
  EXPECT_TRUE(TimeElapsed(5, 0xFFFFFFF0u, 20)) << "across the wrap";
  EXPECT_FALSE(TimeElapsed(5, 0xFFFFFFF0u, 22));
  EXPECT_EQ(NotIfNegative(5), 5);
  EXPECT_EQ(NotIfNegative(-1), 0);
  // The bitwise complement is taken, not the negation: ~(-6) is 5 and ~(-1) is 0.
  EXPECT_EQ(NotIfNegative(-6), 5);
}

// A chat time stamp of the server's clock lands on the day that puts it
// within 12 hours of the local time it is read at.
TEST(ClientUtils, ChatTimeStampsLandOnTheDayNearestTheirHour) {
  struct TRow {
    const wchar_t* Stamp;
    int Month, Day, Hour, Minute, Second;  // read at this local time of 2026
    int WantDayOffset;                     // from the day read
  };
  // The stamp's full hour is compared with the time of reading. 23:59 read at 11:30 counts as
  // 23:00, 11.5 hours ahead, and stays today; read at 10:00 it is 13 hours ahead, so it belongs to
  // yesterday. Text without a valid hour and colon falls back to the day read.
  const TRow rows[] = {
      {L"23:15", 3, 15, 0, 30, 0, -1},   // just after midnight: last night
      {L"01:05", 3, 15, 23, 50, 0, +1},  // just before midnight: the coming night
      {L"12:00", 3, 15, 12, 0, 0, 0},
      {L"10:00:59", 3, 15, 11, 0, 0, 0},
      {L"00:00", 3, 15, 11, 59, 59, 0},  // 12 hours ahead at most stays today
      {L"00:00", 3, 15, 12, 0, 1, +1},   // beyond that it is tomorrow's midnight
      {L"23:59", 3, 15, 11, 30, 0, 0},   // only the hour counts
      {L"23:59", 3, 15, 10, 0, 0, -1},
      {L" 9:15", 3, 15, 23, 0, 0, +1},   // blanks around the hour are read past
      {L"23:40", 1, 1, 0, 10, 0, -1},    // back across the year's start
      {L"ab:10", 3, 15, 0, 30, 0, 0},    // no hour: today
      {L"24:00", 3, 15, 23, 50, 0, 0},
      {L"-5:00", 3, 15, 23, 50, 0, 0},
      {L"7", 3, 15, 23, 50, 0, 0},
      {L"", 3, 15, 0, 10, 0, 0},
  };
  for (const TRow& row : rows) {
    TDateTime now = 0, day = 0;
    ASSERT_TRUE(TryMakeDateTime(2026, row.Month, row.Day, row.Hour, row.Minute, row.Second, 0, now));
    ASSERT_TRUE(TryMakeDateTime(2026, row.Month, row.Day, 0, 0, 0, 0, day));
    // TDateTime counts days, so adding the offset moves by whole days and crosses the year's start
    // without special handling.
    EXPECT_EQ(DateOfDayTimeAt(row.Stamp, now), day + row.WantDayOffset)
        << testing::PrintToString(std::wstring(row.Stamp)) << " read at " << row.Month << "-" << row.Day << " "
        << row.Hour << ":" << row.Minute << ":" << row.Second;
  }
  // Read now, the current hour is today.
  SYSTEMTIME t{};
  GetLocalTime(&t);
  TDateTime today = 0;
  ASSERT_TRUE(TryMakeDateTime(t.wYear, t.wMonth, t.wDay, 0, 0, 0, 0, today));
  // The day's last minute is left out because midnight could pass between this reading of the
  // clock and the one inside DateOfDayTime.
  if (t.wHour != 23 || t.wMinute != 59) {
    EXPECT_EQ(DateOfDayTime(std::to_wstring(t.wHour) + L":00"), today);
  }
}

TEST(ClientUtils, ServicePackWarnings) {
  OSVERSIONINFOEXW info{};
  info.dwPlatformId = VER_PLATFORM_WIN32_NT;
  info.dwMajorVersion = 5;
  info.dwMinorVersion = 1;
  EXPECT_TRUE(IsXpWithoutServicePack2Of(info));
  // Up to here the zeroed structure left this text empty, which reads as no service pack.
  wcscpy(info.szCSDVersion, L"Service Pack 3");
  EXPECT_FALSE(IsXpWithoutServicePack2Of(info));
  // The text still says Service Pack 3 during the Vista checks, and build 6000 warns all the same:
  // Vista is judged by its build number, XP by the text.
  info.dwMajorVersion = 6;
  info.dwMinorVersion = 0;
  info.dwBuildNumber = 6000;
  EXPECT_TRUE(IsVistaWithoutServicePack1Of(info));
  info.dwBuildNumber = 6001;
  EXPECT_FALSE(IsVistaWithoutServicePack1Of(info));
  EXPECT_FALSE(IsXpWithoutServicePack2()) << "the test system is newer";
  EXPECT_FALSE(IsVistaWithoutServicePack1());
}

TEST(ClientUtils, ShellOpenFolderMakesTheFolderOnlyWhenAsked) {
  testsupport::TTempFolder temp;
  std::vector<std::wstring> opened;
  // The hook records the folder instead of opening a window. It captures a local vector by
  // reference, so it must be removed before the test returns.
  ShellOpenFolderForTests() = [&](HWND, const std::wstring& folder) {
    opened.push_back(folder);
    return true;
  };
  const std::wstring made = temp.File(L"a\\b");
  EXPECT_TRUE(ShellOpenFolder(nullptr, made, true));
  EXPECT_TRUE(FolderExistsTimed(made)) << "parents made too";
  const std::wstring absent = temp.File(L"c");
  // This path already ends in a backslash while the first did not; both must reach the opener with
  // exactly one.
  ShellOpenFolder(nullptr, absent + L"\\", false);
  EXPECT_FALSE(FolderExistsTimed(absent));
  EXPECT_EQ(opened, (std::vector<std::wstring>{made + L"\\", absent + L"\\"})) << "one trailing backslash";
  ShellOpenFolderForTests() = nullptr;
}

TEST(ClientUtils, PopupMenuItemsAreAppendedWithTheirHandlers) {
  vcl::TComponentPtr<vcl::TPopupMenu> menu(new vcl::TPopupMenu(nullptr));
  int clicks = 0;
  vcl::TMenuItem* first = AddPopupMenuItem(menu.get(), L"Settings", true, [&](TObject*) { ++clicks; });
  // A caption of a single hyphen is the VCL form of a separator line, and the null handler must
  // leave OnClick empty.
  vcl::TMenuItem* line = AddPopupMenuItem(menu.get(), L"-", false, nullptr);
  ASSERT_EQ(menu->Items()->Count(), 2);
  EXPECT_EQ(menu->Items()->Items(0), first);
  EXPECT_EQ(menu->Items()->Items(1), line);
  EXPECT_EQ(first->Owner(), menu.get());
  EXPECT_TRUE(first->Default());
  EXPECT_FALSE(line->Default());
  EXPECT_TRUE(line->IsLine());
  EXPECT_FALSE(line->OnClick);
  first->Click();
  EXPECT_EQ(clicks, 1);
}

TEST(ClientUtils, DataFolderIsMadeInTempElseNamedInRoaming) {
  testsupport::TTempFolder temp;
  ResetDataFolderForTests(temp.Path());
  const std::wstring folder = GetDataFolder(L"3");
  EXPECT_EQ(folder, temp.Path() + L"\\ClientUtilsTest3\\Cache");
  EXPECT_TRUE(FolderExistsTimed(folder));
  // The argument counts at the first call after a reset; later calls return the remembered folder
  // whatever they pass.
  EXPECT_EQ(GetDataFolder(L"other"), folder) << "kept for the run";
  // A temporary folder below a file cannot take the cache folder.
  testsupport::WriteFileBytes(temp.File(L"blocker"), "x");
  // A file cannot have subfolders, so making the cache folder fails and the roaming path is
  // chosen. That path is merely named, not created.
  ResetDataFolderForTests(temp.File(L"blocker"));
  const std::wstring fallback = GetDataFolder(L"3");
  EXPECT_NE(fallback.find(L"\\Quarrystone\\ClientUtilsTest3\\Cache"), std::wstring::npos) << fallback;
  EXPECT_FALSE(FolderExistsTimed(fallback));
  ResetDataFolderForTests(L"");
}

// ---------------------------------------------------------------- the IP rules refresh

namespace {

// Counts matching lines, not occurrences, so a caller can compare the number before and after an
// action.
int Count(const testsupport::TCapturingDebug& log, const std::wstring& text) {
  int n = 0;
  for (const std::wstring& line : log.Lines)
    if (line.find(text) != std::wstring::npos) ++n;
  return n;
}

std::string Rules(const std::string& host) {
  return "<Root><IP4FailHost><Domain>" + host +
         "</Domain><Port>443</Port><IP>127.0.0.1</IP></IP4FailHost></Root>";
}

// Returns an empty string for a container that cannot be read, which then fails the comparison
// with the expected rules instead of crashing.
std::string Unscrambled(const std::wstring& path) {
  TMemoryStream file;
  const std::string bytes = testsupport::ReadFileBytes(path);
  file.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  file.SetPosition(0);
  std::unique_ptr<TMemoryStream> plain = ReadScrambledStream(file, IPRulesContainerKey());
  if (!plain) return std::string();
  std::string text(static_cast<size_t>(plain->GetStreamSize()), '\0');
  plain->SetPosition(0);
  if (!text.empty()) plain->ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
  return text;
}

}  // namespace

// A changed file is loaded and saved scrambled; an unchanged one is skipped;
// a refused one (and a 404) is not saved; an answer to an older request is
// ignored.
TEST(IpSpecRefresh, OnlyNewAcceptedRulesAreStored) {
  ASSERT_TRUE(testsupport::BindTestCurl());
  testsupport::TCapturingDebug log;
  log.Verbose = true;
  testsupport::TPythonServer server(L"ipspec_server.py");
  testsupport::TTempFolder folder;
  // The received rules are handed to this cache, which accepts or refuses them, so it must be
  // installed before the first refresh.
  InstallCurlAddrInfoCache(false, true, "ipspec-test-key");
  ASSERT_TRUE(CurlAddrInfoCache() != nullptr);
  auto singleton = MakeClientHttpServiceSingleton<TBrowserClientHttpServiceSingleton>(
      {.BuildId = 13, .RevisionId = 1});
  TBrowserClientHttpService& service = *singleton->BrowserService();
  service.SpecUrl =
      L"http://127.0.0.1:" + std::to_wstring(server.Port()) + L"/torrents/ipspec.xml";
  service.SavePath = folder.File(L"configIPSpec.xml");
  const std::wstring served = server.Folder().File(L"ipspec.xml");
  auto refresh = [&] {
    // Earlier answers are already in the log, so the count is taken before the request and
    // completion means one line more. That line also appears for skipped, refused and missing
    // files, so a true result says handled, not saved.
    const int before = Count(log, L"Got ipspec");
    service.RequestIpSpec();
    return testsupport::StepUntil([&] { service.PumpHttpService(); },
                                  [&] { return Count(log, L"Got ipspec") > before; });
  };
  auto saved = [&] {
    return GetFileAttributesW(service.SavePath.c_str()) != INVALID_FILE_ATTRIBUTES;
  };

  testsupport::WriteFileBytes(served, Rules("one.test"));
  ASSERT_TRUE(refresh());
  EXPECT_TRUE(log.Has(L"Load " + service.SpecUrl));
  ASSERT_TRUE(saved());
  EXPECT_EQ(Unscrambled(service.SavePath), Rules("one.test"));
  EXPECT_NE(testsupport::ReadFileBytes(service.SavePath), Rules("one.test"));

  // With the saved copy gone, its absence after the next refresh proves that nothing was written.
  DeleteFileW(service.SavePath.c_str());
  ASSERT_TRUE(refresh());  // the same file again: skipped
  EXPECT_FALSE(saved());

  // The content differs from the last answer, so it is not skipped as unchanged and reaches the
  // cache's own check.
  testsupport::WriteFileBytes(served, "<Other/>");
  ASSERT_TRUE(refresh());  // refused by the name cache
  EXPECT_FALSE(saved());

  DeleteFileW(served.c_str());
  ASSERT_TRUE(refresh());  // 404: no body
  EXPECT_FALSE(saved());

  // An answer that carries an older request's number changes nothing.
  THttpReceiveContext late{};
  TMemoryStream body;
  const std::string newer = Rules("two.test");
  body.WriteBuffer(newer.data(), static_cast<int32_t>(newer.size()));
  late.Body = &body;
  // The request number travels as an integer inside the Tag pointer and must not be dereferenced.
  // One below the current count marks an answer that has been overtaken.
  late.Tag = reinterpret_cast<TObject*>(static_cast<uintptr_t>(service.IpSpecRequests() - 1));
  const int before = Count(log, L"Got ipspec");
  service.IpSpecReceived(late);
  EXPECT_EQ(Count(log, L"Got ipspec"), before);
  EXPECT_FALSE(saved());
  late.Tag = reinterpret_cast<TObject*>(static_cast<uintptr_t>(service.IpSpecRequests()));
  service.IpSpecReceived(late);  // the latest one counts
  EXPECT_EQ(Unscrambled(service.SavePath), newer);

  // The service goes first, so that none is left using the address caches when they are
  // uninstalled.
  singleton.reset();
  UninstallAddrInfoCaches();
}
