/*
 * Tests the content cache from the parsing of lists to whole update runs. Register writes a list
 * file and a version file into a temporary folder and hands a package over them to TCache; a
 * canned server then stands in for the network. The list is the reference throughout: its time,
 * size and digest decide whether a file is served, fetched or stored, and a build is committed
 * when its files are in. Results are read back from answers, from the disk, from the server's
 * request log and from the captured log. Table tests that register again reset Cache first, so
 * that each row starts with a single package.
 */
#include "client/services/CacheV2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "common/FileUtil.h"
#include "common/HasherUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "tests/services/CacheV2Fixture.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

using namespace cachetest;

namespace {

// 20 bytes, a number that the progress test expects in its events. CssB is 20 bytes long as well,
// so size alone cannot tell the two apart.
const std::string GifA = "GIF89a-first-picture";
const std::string CssB = "body { color: red; }";

// Holds one cache over a temporary folder: Build1.lst and Build1.ver keep the package's state, and
// the Pub1 folder beside them keeps its files. A test that needs a fresh look at the disk resets
// Cache and registers again.
class CacheV2Test : public ::testing::Test {
 protected:
  std::wstring FileOf(const std::wstring& relative) const {
    return Root.File(L"Pub1\\" + relative);
  }
  std::wstring ListFile() const { return Root.File(L"Build1.lst"); }
  std::wstring VersionFile() const { return Root.File(L"Build1.ver"); }

  // Writes the list and version files and registers the package.
  TFileSystemCachePackage* Register(const std::string& list, int listBuild = 1,
                                    int committed = 1) {
    // Both files must be on disk before the package is added, since its entries and builds are
    // read from them.
    testsupport::WriteFileBytes(ListFile(), list);
    // First line the build of the list, second line the build whose files are all in.
    // Register(list, 3, 2) writes 3 and 2: the list is current but its files are still to be
    // fetched.
    testsupport::WriteFileBytes(VersionFile(), std::to_string(listBuild) + "\r\n" +
                                                   std::to_string(committed) + "\r\n");
    // An existing cache is kept, so a second Register without a reset would add a second package
    // for the same hosts.
    if (!Cache) Cache = std::make_unique<TCache>(Server.Func(), Settings);
    auto package = std::make_unique<TFileSystemCachePackage>(
        L"Pub1", std::vector<std::string>{"pub.test", "cdn.test"}, Root.File(L"Build1"),
        L"GameBuildList", L"GameFileList", "/", Root.File(L"Pub1"), 0, "");
    // Taken before the move, because the cache owns the package afterwards. The pointer is good
    // until Cache is reset or cleared.
    TFileSystemCachePackage* result = package.get();
    Cache->AddPackage(std::move(package));
    return result;
  }

  // The standard package: two entries, both files valid on disk.
  TFileSystemCachePackage* RegisterStandard() {
    // On disk the name keeps its percent-encoding, while the list line below has a plain space.
    // Both files get exactly the list's times, so they count as valid without being hashed.
    EXPECT_TRUE(PutFile(FileOf(L"img\\a%20b.gif"), GifA, UtcOf(T0)));
    EXPECT_TRUE(PutFile(FileOf(L"css\\b.css"), CssB, UtcOf(T0 + 60)));
    return Register(ListOf({ListLine("img/a b.gif", T0, GifA), ListLine("css/b.css", T0 + 60, CssB)}));
  }

  // The key is the upper-case path with its leading slash, such as /A.GIF. The cache keeps
  // ownership of the entry; null means that no package lists it.
  TCachePackageEntry* Entry(const std::string& key) {
    TCachePackageEntry* entry = nullptr;
    TBaseCachePackage* package = nullptr;
    return Cache->FindPackageEntry("PUB.TEST", key, entry, package) ? entry : nullptr;
  }

  // Drops the returned bool, as answer.Kind tells the outcome: Stream for a valid file, Fetch for
  // a listed file that is absent or invalid, None for a URL outside the packages.
  TCacheAnswer Serve(const std::wstring& url, const TCacheHeaders& headers = {}) {
    TCacheAnswer answer;
    Cache->ServeResourceRequest(url, headers, answer);
    return answer;
  }

  // Finds files named like ~1_2_3.tmp anywhere under the root. Tests expect none after a store,
  // whether it worked or not.
  std::vector<std::wstring> TempFiles() const {
    TUnicodeStringList list;
    EnumerateFolder(Root.Path(), list, efoFiles | efoRecursive, L"*");
    std::vector<std::wstring> names;
    for (int32_t i = 0; i < list.Count(); ++i) {
      const std::wstring name = ExtractFileNamePart(list.Get(i));
      // The length test must come before substr: for a shorter name, size() - 4 would wrap around
      // and substr would throw.
      if (name.rfind(L"~", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == L".tmp")
        names.push_back(list.Get(i));
    }
    return names;
  }

  // Members are destroyed in reverse order, so Cache goes first, while the server, the settings
  // and the folder it uses still exist. Keep Cache last.
  testsupport::TCapturingDebug Log;
  testsupport::TTempFolder Root;
  TTestCacheSettings Settings;
  TCannedServer Server;
  std::unique_ptr<TCache> Cache;
};

// Joins the keys in list order, each followed by a space, so a comparison checks the sorting as
// well as the content.
std::string Keys(const TRawByteStringList& list) {
  std::string out;
  for (int32_t i = 0; i < list.Count(); ++i) out += list.Get(i) + " ";
  return out;
}

}  // namespace

// The announced count is a lower limit on the lines given: two for three means a cut-off download
// and is refused, four for three is accepted and all four are taken. Lines are counted before they
// are judged, so the last row passes with 4 lines for 4 although just one of them yields an entry.
TEST_F(CacheV2Test, ListsAreReadOnlyWhenTheyHoldTheAnnouncedLines) {
  struct Row {
    const char* name;
    std::string body;
    bool accepted;
    std::string keys;
  } rows[] = {
      {"three announced, two given", "3\r\na\t1\r\nb\t2\r\n", false, ""},
      {"three announced, four given", "3\na\t1\nb\t2\nc\t3\nd\t4\n", true, "/A /B /C /D "},
      {"html answer", "<!DOCTYPE html>\n<html><body>502</body></html>\n", false, ""},
      {"empty", "", false, ""},
      {"negative count", "-1\n", false, ""},
      {"bad lines skipped", "4\nok\t5\nnotime\tx\n\t5\nonefield\n", true, "/OK "},
  };
  for (const Row& row : rows) {
    TRawByteStringList entries;
    EXPECT_EQ(row.accepted, ParseCacheList(row.body, "/", L"x.lst", entries)) << row.name;
    EXPECT_EQ(row.keys, Keys(entries)) << row.name;
    // The entries are separate objects attached to the list, so the test has to free them before
    // the list goes.
    entries.FreeObjectsAndClear();
  }
}

// The body announces 12 lines and gives 13. One is a duplicate and five are unsafe names, which
// leaves the seven keys compared below, in sorted order rather than in the order of the body.
TEST_F(CacheV2Test, ListFieldsDuplicatesAndUnsafeNames) {
  const std::string md5 = Md5Hex("x");
  // Lists may carry the digest in lower case; it must parse to the same digest as the upper-case
  // form.
  std::string lower = md5;
  for (char& c : lower) c = static_cast<char>(tolower(c));
  const std::string body =
      "12\n"
      "img/a b.gif\t1600000000.75\t5\t" + lower + "\n"
      "nosize.gif\t1600000000\tabc\t1234\n"
      "dupe.gif\t100\n"
      "DUPE.GIF\t200\n"
      "../../x.dll\t100\n"
      "a/./b.gif\t100\n"
      "a//b.gif\t100\n"
      "a\\b.gif\t100\n"
      "c:x.dll\t100\n"
      "per%41cent\t100\n"
      "q?.gif\t100\n"
      "it's.gif\t100\n"
      "\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.gif\t100\n";
  TRawByteStringList entries;
  ASSERT_TRUE(ParseCacheList(body, "/info/", L"x.lst", entries));
  // Letters of other scripts and % & * + < > ? are taken, percent-encoded.
  EXPECT_EQ("/INFO/%D0%BA%D0%B0%D1%80%D1%82%D0%B0.GIF /INFO/DUPE.GIF /INFO/IMG/A%20B.GIF "
            "/INFO/IT'S.GIF /INFO/NOSIZE.GIF /INFO/PER%2541CENT /INFO/Q%3F.GIF ",
            Keys(entries));
  int32_t i = 0;
  // Keys are upper-case so that look-ups ignore case, while Path keeps the case of the list and is
  // percent-encoded.
  ASSERT_TRUE(entries.Find("/INFO/IMG/A%20B.GIF", i));
  auto* e = static_cast<TCachePackageEntry*>(entries.GetObject(i));
  EXPECT_EQ("/info/img/a%20b.gif", e->Path);
  EXPECT_EQ(L"/info/img/a b.gif", e->GetDisplayPath());
  // The list said 1600000000.75; the fraction is dropped.
  EXPECT_DOUBLE_EQ(UtcOf(T0), e->Time);
  EXPECT_EQ(5, e->Size);
  EXPECT_EQ(md5, TextToUtf8(MD5DigestToHex(e->Digest)));
  ASSERT_TRUE(entries.Find("/INFO/NOSIZE.GIF", i));
  e = static_cast<TCachePackageEntry*>(entries.GetObject(i));
  // A size of abc becomes -1 and a digest of four digits becomes all zero: a bad optional field
  // loses its value but does not cost the entry.
  EXPECT_EQ(-1, e->Size);
  EXPECT_TRUE(e->DisplayPath.empty());
  EXPECT_EQ(TMD5Digest{}, e->Digest);
  // dupe.gif and DUPE.GIF share one key. The first line, with time 100, wins, and the second is
  // logged and dropped.
  ASSERT_TRUE(entries.Find("/INFO/DUPE.GIF", i));
  EXPECT_DOUBLE_EQ(UtcOf(100), static_cast<TCachePackageEntry*>(entries.GetObject(i))->Time)
      << "the first of two equal paths stays";
  ASSERT_TRUE(entries.Find("/INFO/%D0%BA%D0%B0%D1%80%D1%82%D0%B0.GIF", i));
  e = static_cast<TCachePackageEntry*>(entries.GetObject(i));
  EXPECT_EQ("/info/%D0%BA%D0%B0%D1%80%D1%82%D0%B0.gif", e->Path);
  EXPECT_EQ(L"/info/\x043A\x0430\x0440\x0442\x0430.gif", e->GetDisplayPath());
  entries.FreeObjectsAndClear();
  EXPECT_TRUE(Log.Has(L"Cache: DUPE: /info/DUPE.GIF x.lst"));
  // Each refused name is logged as it stood in the list: parent and dot segments, an empty
  // segment, a backslash and a drive colon.
  for (const wchar_t* name : {L"../../x.dll", L"a/./b.gif", L"a//b.gif", L"a\\b.gif", L"c:x.dll"})
    EXPECT_TRUE(Log.Has(std::wstring(L"Cache: Unsafe file name: ") + name)) << name;
}

// MapEntryPath is a second guard behind the list parser: it turns /img/a.gif into img\a.gif under
// the package folder and answers an empty path for whatever it refuses.
TEST_F(CacheV2Test, EntryPathsNeverLeaveThePackageFolder) {
  TFileSystemCachePackage* package = Register(ListOf({}));
  EXPECT_EQ(FileOf(L"img\\a.gif"), package->MapEntryPath("/img/a.gif"));
  // UTF-8 bytes are read as UTF-8, not one character per byte.
  EXPECT_EQ(FileOf(L"\x043A\x0430\x0440\x0442\x0430.gif"),
            package->MapEntryPath("/\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.gif"));
  // Besides the climbing paths, this refuses a path without a file name, one without the leading
  // slash, and ones that smuggle in a drive or a backslash.
  for (const char* path : {"/../x.dll", "/a/../../x.dll", "/", "", "x", "/c:\\x", "/..\\x"})
    EXPECT_EQ(L"", package->MapEntryPath(path)) << path;
}

// Hosts are compared without case, so A.TEST repeats a.test and two of the three remain. A package
// without hosts could not be reached by URL, and its constructor throws.
TEST_F(CacheV2Test, PackagesNeedHostsAndDropDuplicateHosts) {
  EXPECT_THROW(TFileSystemCachePackage(L"P", {}, L"", L"", L"", "/", Root.Path(), 0, ""),
               Exception);
  TFileSystemCachePackage package(L"P", {"a.test", "A.TEST", "b.test"}, L"", L"", L"", "/",
                                  Root.Path(), 0, "");
  EXPECT_EQ(2, package.Hosts().Count());
  EXPECT_TRUE(Log.Has(L"Cache: DUPE HOST: A.TEST"));
}

// The extension is taken from the last path segment, ignoring case: /d.gif/file has none.
// Extensions that the table does not know, .htm among them, fall back to application/octet-stream.
TEST_F(CacheV2Test, MimeTypesByExtension) {
  const std::pair<const char*, const char*> rows[] = {
      {"/a.jpg", "image/jpeg"}, {"/a.JPEG", "image/jpeg"}, {"/a.gif", "image/gif"},
      {"/a.js", "application/x-javascript"}, {"/a.swf", "application/x-shockwave-flash"},
      {"/a.css", "text/css"}, {"/a.xml", "application/xml"}, {"/a.html", "text/html"},
      {"/a.jsp", "text/html"}, {"/a.PLIST", "text/xml"}, {"/a.htm", "application/octet-stream"},
      {"/a", "application/octet-stream"}, {"/d.gif/file", "application/octet-stream"}};
  for (const auto& [path, mime] : rows) {
    TCachePackageEntry entry;
    entry.Path = path;
    EXPECT_EQ(mime, entry.GetMimeType()) << path;
  }
}

TEST_F(CacheV2Test, UrlsFindTheirEntries) {
  // Only it's.gif is put on disk. The rows for img/a b.gif still expect true, because a match
  // means that the list holds the entry and says nothing about its file.
  PutFile(FileOf(L"it's.gif"), GifA, UtcOf(T0));
  Register(ListOf({ListLine("img/a b.gif", T0, GifA), ListLine("it's.gif", T0, GifA)}));
  // User, port and query are dropped, repeated slashes are folded and the path is upper-cased, so
  // the second row reaches the same key as the first. %27 and a plain apostrophe meet in one key.
  // PathKey is filled in even when the look-up fails.
  struct Row {
    const char* url;
    bool known;
    const char* pathKey;
  } rows[] = {
      {"http://pub.test/img/a%20b.gif", true, "/IMG/A%20B.GIF"},
      {"https://user:pw@PUB.test:8080//img///A%20b.GIF?x=1", true, "/IMG/A%20B.GIF"},
      {"http://cdn.test/it%27s.gif", true, "/IT'S.GIF"},
      {"http://pub.test/it's.gif", true, "/IT'S.GIF"},
      {"http://other.test/img/a%20b.gif", false, "/IMG/A%20B.GIF"},
      {"http://pub.test/img/missing.gif", false, "/IMG/MISSING.GIF"},
      {"http://pub.test", false, ""},
  };
  for (const Row& row : rows) {
    TCacheHandleParams params;
    EXPECT_EQ(row.known, Cache->FindEntryForUrl(row.url, params)) << row.url;
    EXPECT_EQ(row.pathKey, params.PathKey) << row.url;
  }
  TCacheHandleParams params;
  ASSERT_TRUE(Cache->FindEntryForUrl("http://pub.test/it%27s.gif", params));
  // The file exists with the list's time and size, so the look-up also opens it.
  EXPECT_TRUE(params.Stream);
  EXPECT_EQ("image/gif", params.MimeType);
  EXPECT_DOUBLE_EQ(UtcOf(T0), params.Time);
}

// A UX query names a newer time for the file. It counts when it is a clean number later than the
// list's time: T0 + 3600 moves the entry by an hour, while 0, an earlier time, T0 itself, a
// trailing x and an empty value leave it alone. The name of the parameter ignores case.
TEST_F(CacheV2Test, TimeQueryChangesTheEntryOnlyForALaterDifferentTime) {
  struct Row {
    std::string query;
    bool changes;
  } rows[] = {
      {"?ux=" + std::to_string(T0 + 3600), true},
      {"?UX=0", false},
      {"?UX=" + std::to_string(300000000), false},  // 1979
      {"?UX=" + std::to_string(T0), false},
      {"?UX=" + std::to_string(T0 + 3600) + "x", false},
      {"?UX=", false},
  };
  for (const Row& row : rows) {
    // Needed for each row, because an accepted query changes the entry in memory and would carry
    // over to the next one.
    Cache.reset();
    Register(ListOf({ListLine("a.gif", T0, GifA)}));
    TCacheHandleParams params;
    ASSERT_TRUE(Cache->FindEntryForUrl("http://pub.test/a.gif" + row.query, params));
    TCachePackageEntry* entry = Entry("/A.GIF");
    ASSERT_TRUE(entry);
    // Half a second in days; rounding of the double stays far below it and the hour of the first
    // row far above.
    EXPECT_EQ(row.changes, std::fabs(entry->Time - UtcOf(T0)) > 0.5 / 86400) << row.query;
    // With the new time, the size (-1) and the digest (zero) of the list go too, since they
    // described the older content.
    EXPECT_EQ(row.changes ? -1 : static_cast<int64_t>(GifA.size()), entry->Size) << row.query;
    EXPECT_EQ(row.changes, entry->Digest == TMD5Digest{}) << row.query;
  }
}

TEST_F(CacheV2Test, ServesValidFilesWithTheFixedHeaderList) {
  RegisterStandard();
  Settings.LogUrls = true;
  TCacheAnswer answer = Serve(L"http://pub.test/img/a%20b.gif");
  ASSERT_EQ(TCacheAnswerKind::Stream, answer.Kind);
  EXPECT_EQ(200, answer.StatusCode);
  EXPECT_EQ(L"OK", answer.StatusText);
  EXPECT_EQ("image/gif", answer.MimeType);
  EXPECT_EQ(GifA, ReadAll(answer.Stream.get()));
  // ASSERT, not EXPECT, because the lines below index six headers. Their order is part of the
  // test.
  ASSERT_EQ(6u, answer.Headers.size());
  const wchar_t* names[] = {L"From-Client-Cache", L"Server", L"Cache-Control", L"Date",
                            L"Last-Modified", L"ETag"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(names[i], answer.Headers[i].Key);
  EXPECT_EQ(L"1", answer.Headers[0].Value);
  EXPECT_EQ(L"cache", answer.Headers[1].Value);
  EXPECT_EQ(L"no-cache", answer.Headers[2].Value);
  // Date is the present moment, so it is compared with a tolerance of five seconds.
  EXPECT_NEAR(UtcOf(GetUnixTimeNow()), ParseRFC822Date(TextToUtf8(answer.Headers[3].Value)),
              5.0 / 86400);
  // Last-Modified gives the list's time, T0. ETag below is the bare digest in hex, without the
  // usual quotes.
  EXPECT_EQ(L"Sun, 13 Sep 2020 12:26:40 GMT", answer.Headers[4].Value);
  EXPECT_EQ(Md5Hex(GifA), TextToUtf8(answer.Headers[5].Value));

  // The answer of the first request is passed in again on purpose: its Kind must go from Stream
  // back to None.
  EXPECT_FALSE(Cache->ServeResourceRequest(L"http://elsewhere.test/x.gif", {}, answer));
  EXPECT_EQ(TCacheAnswerKind::None, answer.Kind);
  // Both requests are logged, the served one with true and the one that no package knows with
  // false.
  ASSERT_EQ(2u, Settings.LoggedUrls.size());
  EXPECT_EQ(std::make_pair(true, std::string("http://pub.test/img/a%20b.gif")), Settings.LoggedUrls[0]);
  EXPECT_EQ(std::make_pair(false, std::string("http://elsewhere.test/x.gif")), Settings.LoggedUrls[1]);
}

TEST_F(CacheV2Test, NotModifiedByETagOrIfModifiedSince) {
  RegisterStandard();
  // This file gets a list line without a digest field below, for the rows about entries that have
  // none.
  PutFile(FileOf(L"nodigest.gif"), GifA, UtcOf(T0));
  Cache.reset();
  Register(ListOf({ListLine("img/a b.gif", T0, GifA),
                   "nodigest.gif\t" + std::to_string(T0) + "\t" + std::to_string(GifA.size()) + "\r\n"}));
  const std::wstring etag(MD5DigestToHex(ThreadMD5Hasher().HashRawString(GifA)));
  std::wstring lower = etag;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
  const std::wstring listDate = L"Sun, 13 Sep 2020 12:26:40 GMT";
  // Either condition is enough for 304: a wrong ETag with the right date still gives it. ETags are
  // compared as plain text, so lower case or quotes miss, and so does a header name in another
  // case. Of two equal headers the last one counts. The date must equal the list's time, as even a
  // second later gives 200.
  struct Row {
    const char* name;
    const wchar_t* url;
    TCacheHeaders headers;
    int32_t status;
  } rows[] = {
      {"exact etag", L"http://pub.test/img/a%20b.gif", {{L"If-None-Match", etag}}, 304},
      {"lower-case etag", L"http://pub.test/img/a%20b.gif", {{L"If-None-Match", lower}}, 200},
      {"quoted etag", L"http://pub.test/img/a%20b.gif", {{L"If-None-Match", L"\"" + etag + L"\""}}, 200},
      {"other etag, same date", L"http://pub.test/img/a%20b.gif",
       {{L"If-None-Match", L"X"}, {L"If-Modified-Since", listDate}}, 304},
      {"same date", L"http://pub.test/img/a%20b.gif", {{L"If-Modified-Since", listDate}}, 304},
      {"a second later", L"http://pub.test/img/a%20b.gif",
       {{L"If-Modified-Since", L"Sun, 13 Sep 2020 12:26:41 GMT"}}, 200},
      {"header name case", L"http://pub.test/img/a%20b.gif", {{L"if-none-match", etag}}, 200},
      {"last occurrence counts", L"http://pub.test/img/a%20b.gif",
       {{L"If-None-Match", etag}, {L"If-None-Match", L"X"}}, 200},
      {"no digest, zero etag", L"http://pub.test/nodigest.gif",
       {{L"If-None-Match", std::wstring(32, L'0')}}, 200},
  };
  for (const Row& row : rows) {
    TCacheAnswer answer = Serve(row.url, row.headers);
    ASSERT_EQ(TCacheAnswerKind::Stream, answer.Kind) << row.name;
    EXPECT_EQ(row.status, answer.StatusCode) << row.name;
    EXPECT_EQ(row.status == 304 ? "" : GifA, ReadAll(answer.Stream.get())) << row.name;
    EXPECT_EQ(row.status == 304 ? L"Not Modified" : L"OK", answer.StatusText) << row.name;
    // An entry without a digest sends no ETag, which leaves five headers. It must not match a
    // request tag of 32 zeros either, though that is how a zero digest would print.
    const bool digest = std::wstring(row.url).find(L"nodigest") == std::wstring::npos;
    EXPECT_EQ(digest ? 6u : 5u, answer.Headers.size()) << row.name;
    for (const TCacheHeader& h : answer.Headers) {
      if (!digest) {
        EXPECT_NE(L"ETag", h.Key) << row.name;
      }
    }
  }
}

TEST_F(CacheV2Test, FilesAreCheckedByTimeAndSizeElseByDigest) {
  // As long as GifA, so the size check passes and only hashing can tell the two apart.
  const std::string wrong(GifA.size(), 'x');
  // A wrong size is refused at once. With the right size, a file less than 20 s off the list's
  // time is taken unread, which is why wrong content at 19 s is served. From 20 s on the digest
  // decides, and a match stamps the file with the list's time so that later requests need not hash
  // it again. NoContentUpdate skips all of these checks.
  struct Row {
    const char* name;
    std::string content;
    int64_t offset;  // seconds off the list's time
    bool noUpdate;
    bool served;
    bool stamped;
  } rows[] = {
      {"same time", GifA, 0, false, true, false},
      {"19 s off, not hashed", wrong, 19, false, true, false},
      {"20 s off, wrong digest", wrong, 20, false, false, false},
      {"20 s off, right digest", GifA, 20, false, true, true},
      {"size differs", GifA + "!", 0, false, false, false},
      {"NoContentUpdate", "anything", 5000, true, true, false},
  };
  for (const Row& row : rows) {
    Cache.reset();
    Settings.NoUpdate = row.noUpdate;
    ASSERT_TRUE(PutFile(FileOf(L"a.gif"), row.content, UtcOf(T0 + row.offset)));
    Register(ListOf({ListLine("a.gif", T0, GifA)}));
    TCacheAnswer answer = Serve(L"http://pub.test/a.gif");
    EXPECT_EQ(row.served ? TCacheAnswerKind::Stream : TCacheAnswerKind::Fetch, answer.Kind)
        << row.name;
    if (row.served) {
      EXPECT_EQ(row.content, ReadAll(answer.Stream.get())) << row.name;
    }
    // Releases the served stream, and with it the file, before the time is read.
    answer = TCacheAnswer();
    // Without a stamp the file must keep the time it was written with: looking at it must not
    // change it.
    EXPECT_NEAR(UtcOf(row.stamped ? T0 : T0 + row.offset), FileTimeOf(FileOf(L"a.gif")),
                0.5 / 86400)
        << row.name;
  }
}

TEST_F(CacheV2Test, MissingFilesAreFetchedStoredAndServed) {
  Register(ListOf({ListLine("img/a b.gif", T0, GifA)}));
  // Requests use the encoded path. Last-Modified has to be the list's time, or the body would not
  // be stored.
  Server.Answers["/img/a%20b.gif"] = {200, GifA, UtcOf(T0)};
  TCacheAnswer answer = Serve(L"http://pub.test/img/a%20b.gif?r=1");
  ASSERT_EQ(TCacheAnswerKind::Fetch, answer.Kind);
  // A Fetch answer carries the host and path keys, with the query gone, so that FetchMissing can
  // store the body under the right entry. FetchMissing then turns the same answer into a Stream.
  EXPECT_EQ("PUB.TEST", answer.HostKey);
  EXPECT_EQ("/IMG/A%20B.GIF", answer.PathKey);
  Cache->FetchMissing(answer);
  ASSERT_EQ(TCacheAnswerKind::Stream, answer.Kind);
  EXPECT_EQ(200, answer.StatusCode);
  EXPECT_EQ(GifA, ReadAll(answer.Stream.get()));
  EXPECT_EQ(GifA, testsupport::ReadFileBytes(FileOf(L"img\\a%20b.gif")));
  EXPECT_NEAR(UtcOf(T0), FileTimeOf(FileOf(L"img\\a%20b.gif")), 0.5 / 86400);
  // The second request finds the stored file valid and needs no fetch.
  answer = Serve(L"http://pub.test/img/a%20b.gif");
  EXPECT_EQ(200, answer.StatusCode);
  EXPECT_EQ(L"From-Client-Cache", answer.Headers.at(0).Key);
  EXPECT_TRUE(TempFiles().empty());
}

// A body that does not match the list is not stored: a wrong time or size
// quietly, a wrong digest with a log line; nothing is left on disk.
TEST_F(CacheV2Test, StoringChecksTimeSizeAndDigest) {
  Register(ListOf({ListLine("a.gif", T0, GifA)}));
  struct Row {
    const char* name;
    std::string body;
    int64_t time;
  } rows[] = {
      {"wrong digest", std::string(GifA.size(), 'x'), T0},
      {"wrong size", GifA + "!", T0},
      {"a second off", GifA, T0 + 1},
  };
  for (const Row& row : rows) {
    TMemoryStream body;
    body.WriteBuffer(row.body.data(), static_cast<int32_t>(row.body.size()));
    EXPECT_FALSE(Cache->PutStream("PUB.TEST", "/A.GIF", body, UtcOf(row.time))) << row.name;
    EXPECT_FALSE(FileExistsTimed(FileOf(L"a.gif"))) << row.name;
    EXPECT_EQ(TCacheAnswerKind::Fetch, Serve(L"http://pub.test/a.gif").Kind) << row.name;
  }
  EXPECT_TRUE(Log.Has(L"Cache: Digest mismatch: /a.gif"));
  EXPECT_TRUE(TempFiles().empty());
  TMemoryStream good;
  good.WriteBuffer(GifA.data(), static_cast<int32_t>(GifA.size()));
  // 0.4 s off is still taken as the same time, while the full second in the table was not. This is
  // the slack for rounding in dates.
  EXPECT_TRUE(Cache->PutStream("PUB.TEST", "/A.GIF", good, UtcOf(T0) + 0.4 / 86400));
  // A path that the list does not hold is refused, however good the body.
  EXPECT_FALSE(Cache->PutStream("PUB.TEST", "/OTHER.GIF", good, UtcOf(T0)));
  EXPECT_EQ(TCacheAnswerKind::Stream, Serve(L"http://pub.test/a.gif").Kind);
}

// A full disk while storing: the partial file goes and the old file stays.
TEST_F(CacheV2Test, AFullDiskLeavesNoPartialFile) {
  const std::string big(300000, 'b');
  // Three bytes with a time one day early: invalid by size, so it is never served, but it must
  // survive a failed replacement.
  PutFile(FileOf(L"big.bin"), "old", UtcOf(T0 - 86400));
  // The line has no digest, so time and size alone decide about this body.
  Register(ListOf({"big.bin\t" + std::to_string(T0) + "\t" + std::to_string(big.size()) + "\r\n"}));
  TMemoryStream body;
  body.WriteBuffer(big.data(), static_cast<int32_t>(big.size()));
  // The write breaks off after 100000 of the 300000 bytes.
  SetFileWriteBudget(100000);
  const bool stored = Cache->PutStream("PUB.TEST", "/BIG.BIN", body, UtcOf(T0));
  // -1 lifts the limit; without this the second store below would fail too.
  SetFileWriteBudget(-1);
  EXPECT_FALSE(stored);
  EXPECT_EQ("old", testsupport::ReadFileBytes(FileOf(L"big.bin")));
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(TCacheAnswerKind::Fetch, Serve(L"http://pub.test/big.bin").Kind);
  // The same stream is passed again without a rewind, so a failed store must leave the body usable
  // for the next try.
  EXPECT_TRUE(Cache->PutStream("PUB.TEST", "/BIG.BIN", body, UtcOf(T0)));
  EXPECT_EQ(big, ReadAll(Serve(L"http://pub.test/big.bin").Stream.get()));
}

// A refreshed list that does not parse, or cannot be written, changes
// nothing: entries, files, the list file and the builds stay.
TEST_F(CacheV2Test, ABrokenOrUnwritableListKeepsThePackage) {
  struct Row {
    const char* name;
    std::string list;
    bool diskFull;
  } rows[] = {
      {"html answer", "<!DOCTYPE html>\n<html><body>Bad Gateway</body></html>\n", false},
      {"truncated", "5\r\nimg/a b.gif\t1600000000\r\ncss/b.css\t16", false},
      {"list file not written", ListOf({ListLine("new.gif", T0, "n")}), true},
  };
  for (const Row& row : rows) {
    Cache.reset();
    // Writes list, version and both files anew, so that each row starts from build 1.
    TFileSystemCachePackage* package = RegisterStandard();
    const std::string listBefore = testsupport::ReadFileBytes(ListFile());
    // Build 2 against the package's build 1 makes CheckVersion ask for the new list.
    Server.Answers["/buildver.txt"] = {200, "2\r\n"};
    Server.Answers["/hashlist.txt"] = {200, row.list};
    if (row.diskFull) SetFileWriteBudget(0);
    const int32_t check = package->CheckVersion();
    SetFileWriteBudget(-1);
    // 0 means that nothing is left to download: the old list still holds and its files are valid.
    EXPECT_EQ(0, check) << row.name;
    EXPECT_EQ(2, package->Entries().Count()) << row.name;
    EXPECT_EQ(1, package->ListBuild()) << row.name;
    EXPECT_EQ(listBefore, testsupport::ReadFileBytes(ListFile())) << row.name;
    EXPECT_EQ("1\r\n1\r\n", testsupport::ReadFileBytes(VersionFile())) << row.name;
    EXPECT_EQ(GifA, testsupport::ReadFileBytes(FileOf(L"img\\a%20b.gif"))) << row.name;
    EXPECT_EQ(CssB, testsupport::ReadFileBytes(FileOf(L"css\\b.css"))) << row.name;
    EXPECT_EQ(TCacheAnswerKind::Stream, Serve(L"http://pub.test/css/b.css").Kind) << row.name;
    EXPECT_TRUE(TempFiles().empty()) << row.name;
  }
  EXPECT_TRUE(Log.Has(L"Content: list refused"));
  EXPECT_TRUE(Log.Has(L"Content: list not written"));
}

// A new list whose version file was not written after it (a disk that fills
// at any byte of the two files, as a program ended between the writes
// would leave them) is never read back as the committed build's list: the
// package read again either names different list and committed builds or
// has every file of its list valid.
TEST_F(CacheV2Test, AListWithoutItsVersionFileIsNeverTakenAsCommitted) {
  const std::string list = ListOf({ListLine("new.gif", T0, "n")});
  // The list is 58 bytes, so the budget runs from 0 to 74 and the disk fills once at each byte.
  // The 16 extra bytes reach past the version file, which takes six for builds 2 and 1.
  for (int64_t budget = 0; budget <= static_cast<int64_t>(list.size()) + 16; ++budget) {
    Cache.reset();
    DeleteFileForced(FileOf(L"new.gif"));
    // Puts the package back to build 1, listed and committed, before each budget. new.gif is never
    // downloaded here, so build 2 must not pass as committed.
    TFileSystemCachePackage* package = RegisterStandard();
    Server.Answers["/buildver.txt"] = {200, "2\r\n"};
    Server.Answers["/hashlist.txt"] = {200, list};
    SetFileWriteBudget(budget);
    package->CheckVersion();
    SetFileWriteBudget(-1);
    // Drops the state in memory, so that the package below knows just what the two files say, as
    // after a restart.
    Cache.reset();
    auto reread = std::make_unique<TFileSystemCachePackage>(
        L"Pub1", std::vector<std::string>{"pub.test"}, Root.File(L"Build1"), L"GameBuildList",
        L"GameFileList", "/", Root.File(L"Pub1"), 0, "");
    TFileSystemCachePackage* again = reread.get();
    Cache = std::make_unique<TCache>(Server.Func(), Settings);
    Cache->AddPackage(std::move(reread));
    // Different builds are a good outcome: the package knows that work is left. Equal builds
    // promise that all files are there, and the loop below holds the package to that.
    if (again->ListBuild() != again->CommittedBuild()) continue;
    for (int32_t i = 0; i < again->Entries().Count(); ++i) {
      auto* entry = static_cast<TCachePackageEntry*>(again->Entries().GetObject(i));
      EXPECT_NE(nullptr, again->OpenEntryStream(*entry))
          << "budget " << budget << ": build " << again->CommittedBuild()
          << " taken as committed without " << entry->Path;
    }
  }
}

// An unsafe list entry is skipped: nothing is fetched for it, nothing is
// written or deleted outside the folder.
TEST_F(CacheV2Test, AnEscapingEntryIsNeverWrittenOrDeleted) {
  // Lies beside Pub1, exactly where ../x.dll would lead from the package folder.
  const std::wstring outside = Root.File(L"x.dll");
  testsupport::WriteFileBytes(outside, "precious");
  TFileSystemCachePackage* package = Register(ListOf({ListLine("../x.dll", T0, "evil")}), 1, 1);
  EXPECT_EQ(0, package->Entries().Count());
  Server.Answers["/buildver.txt"] = {200, "2\r\n"};
  Server.Answers["/hashlist.txt"] = {200, ListOf({ListLine("../../x.dll", T0, "evil"),
                                                  ListLine("ok.gif", T0, GifA)})};
  Server.Answers["/ok.gif"] = {200, GifA, UtcOf(T0)};
  // The server would answer the escaping path, so a request for it would show in the log and the
  // skipping cannot be mistaken for a 404.
  Server.Answers["/../../x.dll"] = {200, "evil", UtcOf(T0)};
  Cache->UpdateContentPackages(false, false);
  // The skipped line does not count as a failed download, so the run ends well with ok.gif as its
  // one entry.
  EXPECT_EQ(TCacheUpdateResult::AllGood, Cache->UpdateResult());
  EXPECT_EQ(1, package->Entries().Count());
  EXPECT_EQ("precious", testsupport::ReadFileBytes(outside));
  for (const std::string& request : Server.Requests())
    EXPECT_EQ(std::string::npos, request.find("x.dll")) << request;
  EXPECT_TRUE(Log.Has(L"Unsafe file name: ../../x.dll"));
  // The clean-up deletes files that no list holds. x.dll is such a file but lies outside the
  // package folder, so it must stay.
  Cache->VerifyPackages(true);
  EXPECT_EQ("precious", testsupport::ReadFileBytes(outside));
}

TEST_F(CacheV2Test, UpdateRunProgressAndOutcomes) {
  // -1 for both builds stands for a package that has nothing yet.
  TFileSystemCachePackage* package = Register(ListOf({}), -1, -1);
  Server.Answers["/buildver.txt"] = {200, "7\r\n"};
  Server.Answers["/hashlist.txt"] = {200, ListOf({ListLine("a.gif", T0, GifA),
                                                  ListLine("movie.mp4", T0, "mp4"),
                                                  ListLine("gone.gif", T0, "404")})};
  Server.Answers["/a.gif"] = {200, GifA, UtcOf(T0)};
  std::vector<std::string> events;
  Cache->SetProgress([&](uint8_t kind, const std::wstring& text, double, int64_t value) {
    events.push_back(std::to_string(kind) + " " + TextToUtf8(text) + " " +
                     std::to_string(value));
    if (kind == cpkDownloadStarted) {
      // Calls the update from inside itself. If the inner call ran, its events would show up in
      // the list compared below.
      Cache->UpdateContentPackages(false, false);  // busy: returns at once
      EXPECT_EQ(TCacheUpdateResult::AllGood, Cache->UpdateResult());
    }
    return true;
  });
  Cache->UpdateContentPackages(false, false);
  // Files come in key order. The 2 after Pub1 leaves out movie.mp4, which the run does not
  // download and which gets no event 3 or 4. Event 3 carries the size from the list, 20 and 3;
  // event 4 carries the size again, or -1 for the failed gone.gif.
  const std::vector<std::string> expected = {
      "0 Pub1 0", "1 Pub1 2",
      "5 /a.gif 0", "3 /a.gif 20", "4 /a.gif 20",
      "5 /gone.gif 0", "3 /gone.gif 3", "4 /gone.gif -1",
      "5 /movie.mp4 0"};
  EXPECT_EQ(expected, events);
  // One download failed, one succeeded: the version stays uncommitted.
  EXPECT_EQ(TCacheUpdateResult::AllGood, Cache->UpdateResult());
  // The list of build 7 is in use, but gone.gif keeps the committed build at -1, so the next run
  // tries again.
  EXPECT_EQ(7, package->ListBuild());
  EXPECT_EQ(-1, package->CommittedBuild());
  for (const std::string& request : Server.Requests())
    EXPECT_EQ(std::string::npos, request.find(".mp4")) << request;

  // Gone from the server and from the disk, a.gif now fails like gone.gif. With no success at all
  // the run reports PackageFailed; before, one success was enough for AllGood.
  Server.Answers.erase("/a.gif");
  DeleteFileForced(FileOf(L"a.gif"));
  Cache->UpdateContentPackages(false, false);
  EXPECT_EQ(TCacheUpdateResult::PackageFailed, Cache->UpdateResult())
      << "failures and no download";

  // A failing version request ends differently from failing downloads: CheckFailed.
  Server.Answers["/buildver.txt"] = {500, ""};
  Cache->UpdateContentPackages(false, false);
  EXPECT_EQ(TCacheUpdateResult::CheckFailed, Cache->UpdateResult());
}

// The domains may be reloaded (Clear) from a message that a run pumps: the
// run finishes on the packages it started with.
TEST_F(CacheV2Test, AClearDuringARunLeavesTheRunItsPackages) {
  // The list is already at the server's build 2, so the run goes straight to the two files. The
  // returned pointer is not kept, since Clear takes the package away from the cache.
  Register(ListOf({ListLine("a.gif", T0, GifA), ListLine("b.gif", T0, GifA)}), 2, 1);
  Server.Answers["/buildver.txt"] = {200, "2\r\n"};
  Server.Answers["/a.gif"] = {200, GifA, UtcOf(T0)};
  Server.Answers["/b.gif"] = {200, GifA, UtcOf(T0)};
  int downloads = 0;
  Cache->SetProgress([&](uint8_t kind, const std::wstring&, double, int64_t) {
    // Clears once, during the first download, so b.gif is fetched by a run whose packages the
    // cache has already let go.
    if (kind == cpkDownloadStarted && ++downloads == 1) Cache->Clear();
    return true;
  });
  Cache->UpdateContentPackages(false, false);
  EXPECT_EQ(2, downloads);
  EXPECT_EQ(TCacheUpdateResult::AllGood, Cache->UpdateResult());
  EXPECT_TRUE(FileExistsTimed(FileOf(L"b.gif")));
  // New requests no longer find the package, although the run finished its files and committed its
  // build.
  EXPECT_EQ(TCacheAnswerKind::None, Serve(L"http://pub.test/a.gif").Kind);
  EXPECT_EQ("2\r\n2\r\n", testsupport::ReadFileBytes(VersionFile()));
}

// Downloads that cannot be stored (a full disk, a wrong digest) count as
// failures: the version is not committed and the next run tries again.
TEST_F(CacheV2Test, UnstoredDownloadsLeaveTheVersionUncommitted) {
  struct Row {
    const char* name;
    std::string served;
    bool diskFull;
  } rows[] = {{"full disk", GifA, true}, {"wrong digest", std::string(GifA.size(), 'x'), false}};
  for (const Row& row : rows) {
    Cache.reset();
    DeleteFileForced(FileOf(L"a.gif"));
    // List build 3 and committed build 2: the list needs no fetching, but a.gif does.
    TFileSystemCachePackage* package = Register(ListOf({ListLine("a.gif", T0, GifA)}), 3, 2);
    Server.Answers["/buildver.txt"] = {200, "3\r\n"};
    Server.Answers["/a.gif"] = {200, row.served, UtcOf(T0)};
    Cache->SetProgress([&](uint8_t kind, const std::wstring&, double, int64_t) {
      // Set when the download begins, so that the version check before it is not touched. 10 bytes
      // hold half of GifA's 20.
      if (kind == cpkDownloadStarted && row.diskFull) SetFileWriteBudget(10);
      return true;
    });
    Cache->UpdateContentPackages(false, false);
    SetFileWriteBudget(-1);
    // The one download failed, so there is no success to make the run AllGood.
    EXPECT_EQ(TCacheUpdateResult::PackageFailed, Cache->UpdateResult()) << row.name;
    EXPECT_EQ(2, package->CommittedBuild()) << row.name;
    EXPECT_FALSE(FileExistsTimed(FileOf(L"a.gif"))) << row.name;
    EXPECT_TRUE(TempFiles().empty()) << row.name;
  }
}

// A 2xx answer whose body does not match the list (one byte short, other
// bytes of the same size, a Last-Modified off the list's time) stores
// nothing, so it counts as a failed download: the version stays uncommitted
// and the next run fetches that file again, while the file that was stored
// stays and is not fetched again.
TEST_F(CacheV2Test, AnAnswerThatDoesNotMatchTheListKeepsTheVersionUncommitted) {
  struct Row {
    const char* name;
    TCannedAnswer answer;
  } rows[] = {
      {"one byte short", {200, CssB.substr(0, CssB.size() - 1), UtcOf(T0 + 60)}},
      {"wrong digest", {200, std::string(CssB.size(), 'x'), UtcOf(T0 + 60)}},
      {"Last-Modified off the list", {200, CssB, UtcOf(T0 + 120)}},
  };
  for (const Row& row : rows) {
    Cache.reset();
    DeleteFileForced(FileOf(L"a.gif"));
    DeleteFileForced(FileOf(L"b.css"));
    TFileSystemCachePackage* package =
        Register(ListOf({ListLine("a.gif", T0, GifA), ListLine("b.css", T0 + 60, CssB)}), 5, 4);
    Server.Answers["/buildver.txt"] = {200, "5\r\n"};
    Server.Answers["/a.gif"] = {200, GifA, UtcOf(T0)};
    Server.Answers["/b.css"] = row.answer;
    Server.ClearRequests();
    Cache->UpdateContentPackages(false, false);
    // The result tells whether anything was downloaded, not whether the build is complete; for
    // that, look at the committed build.
    EXPECT_EQ(TCacheUpdateResult::AllGood, Cache->UpdateResult())
        << row.name << ": one download succeeded";
    EXPECT_EQ(4, package->CommittedBuild()) << row.name;
    EXPECT_EQ("5\r\n4\r\n", testsupport::ReadFileBytes(VersionFile())) << row.name;
    EXPECT_EQ(GifA, testsupport::ReadFileBytes(FileOf(L"a.gif"))) << row.name;
    EXPECT_FALSE(FileExistsTimed(FileOf(L"b.css"))) << row.name;
    EXPECT_TRUE(TempFiles().empty()) << row.name;

    // The site mended: the next run fetches only the missing file and
    // commits.
    Server.Answers["/b.css"] = {200, CssB, UtcOf(T0 + 60)};
    Server.ClearRequests();
    Cache->UpdateContentPackages(false, false);
    // An exact list: the version check comes first, the file list is already at build 5 and a.gif
    // is valid on disk, so b.css is the one file asked for.
    EXPECT_EQ((std::vector<std::string>{"/buildver.txt", "/b.css"}), Server.Requests()) << row.name;
    EXPECT_EQ(TCacheUpdateResult::AllGood, Cache->UpdateResult()) << row.name;
    EXPECT_EQ(5, package->CommittedBuild()) << row.name;
    EXPECT_EQ("5\r\n5\r\n", testsupport::ReadFileBytes(VersionFile())) << row.name;
    EXPECT_EQ(CssB, testsupport::ReadFileBytes(FileOf(L"b.css"))) << row.name;
  }
  // Only a mismatched answer and no stored file: the run reports the failed
  // package.
  Cache.reset();
  DeleteFileForced(FileOf(L"b.css"));
  Register(ListOf({ListLine("b.css", T0 + 60, CssB)}), 5, 4);
  // The answer that is one byte short. Without a.gif in the list there is no success to outweigh
  // it.
  Server.Answers["/b.css"] = rows[0].answer;
  Cache->UpdateContentPackages(false, false);
  EXPECT_EQ(TCacheUpdateResult::PackageFailed, Cache->UpdateResult());
  EXPECT_EQ("5\r\n4\r\n", testsupport::ReadFileBytes(VersionFile()));
}

// Settings and options that keep an outdated package from downloading.
TEST_F(CacheV2Test, RunsSkipPackagesAsTheSettingsSay) {
  class TSkippingSettings : public TTestCacheSettings {
   public:
    bool SkipList = false, SkipNonSilent = false, Allowed = true;
    int32_t Domain = 0;
    // Asked with the key of the list URL, not with the name of the package.
    bool SkipCachePackage(const std::wstring& key) override {
      return SkipList && key == L"GameFileList";
    }
    bool SkipNonSilentUpdate() override { return SkipNonSilent; }
    int32_t CurrentDomainNumber() override { return Domain; }
    // The restricted flag of the run is passed through. The entry is refused just when the run is
    // restricted and Allowed is off.
    bool IsAllowedCacheEntry(const std::string& path, bool restricted) override {
      EXPECT_EQ("/a.gif", path);
      return !restricted || Allowed;
    }
  };
  // The last two columns are the expectations: whether /buildver.txt was asked for once, and
  // whether a.gif arrived. All switches except the domain still let the version check happen and
  // stop the download alone. A package of another domain is not even checked, and the music prefix
  // is exempt from SkipNonSilentUpdate.
  struct Row {
    const char* name;
    bool checkOnly, restricted, landing, skipList, skipNonSilent, allowed;
    int32_t domain, packageDomain;
    std::string prefix;
    bool checked, downloads;
  } rows[] = {
      {"plain run", false, false, false, false, false, true, 0, 0, "", true, true},
      {"check only", true, false, false, false, false, true, 0, 0, "", true, false},
      {"Landing", false, false, true, false, false, true, 0, 0, "", true, false},
      {"SkipCachePackage", false, false, false, true, false, true, 0, 0, "", true, false},
      {"SkipNonSilentUpdate", false, false, false, false, true, true, 0, 0, "", true, false},
      {"SkipNonSilentUpdate, music", false, false, false, false, true, true, 0, 0,
       MusicThemeHostPrefix, true, true},
      {"restricted, not listed", false, true, false, false, false, false, 0, 0, "", true, false},
      {"restricted, listed", false, true, false, false, false, true, 0, 0, "", true, true},
      {"other domain", false, false, false, false, false, true, 2, 1, "", false, false},
      {"its domain", false, false, false, false, false, true, 1, 1, "", true, true},
  };
  for (const Row& row : rows) {
    TSkippingSettings settings;
    settings.LandingOn = row.landing;
    settings.SkipList = row.skipList;
    settings.SkipNonSilent = row.skipNonSilent;
    settings.Allowed = row.allowed;
    settings.Domain = row.domain;
    testsupport::WriteFileBytes(ListFile(), ListOf({ListLine("a.gif", T0, GifA)}));
    // Committed build 3 behind list build 4, with a.gif absent: a run that nothing holds back has
    // to download it.
    testsupport::WriteFileBytes(VersionFile(), "4\r\n3\r\n");
    DeleteFileForced(FileOf(L"a.gif"));
    // A cache of its own for each row, declared after the settings it refers to so that it is
    // destroyed before them.
    TCache cache(Server.Func(), settings);
    cache.AddPackage(std::make_unique<TFileSystemCachePackage>(
        L"Pub1", std::vector<std::string>{"pub.test"}, Root.File(L"Build1"), L"GameBuildList",
        L"GameFileList", "/", Root.File(L"Pub1"), row.packageDomain, row.prefix));
    Server.Answers["/buildver.txt"] = {200, "4\r\n"};
    Server.Answers["/a.gif"] = {200, GifA, UtcOf(T0)};
    Server.ClearRequests();
    cache.UpdateContentPackages(row.checkOnly, row.restricted);
    // Leaving a package out by a setting is not a failure.
    EXPECT_EQ(TCacheUpdateResult::AllGood, cache.UpdateResult()) << row.name;
    const std::vector<std::string> requests = Server.Requests();
    EXPECT_EQ(row.checked, std::count(requests.begin(), requests.end(), "/buildver.txt") == 1)
        << row.name;
    EXPECT_EQ(row.downloads, FileExistsTimed(FileOf(L"a.gif"))) << row.name;
  }
}

// The version and list URLs go to the package's host: its own prefix, else
// the first host holding the current domain's name, else its first host.
TEST_F(CacheV2Test, ServerUrlsUseThePackagesBaseHost) {
  struct Row {
    std::vector<std::string> hosts;
    std::string prefix;
    const wchar_t* expected;
  } rows[] = {
      {{"static.cdn.test", "img.game.test"}, "", L"http://IMG.GAME.TEST/buildver.txt?"},
      {{"b.cdn.test", "a.cdn.test"}, "", L"http://A.CDN.TEST/buildver.txt?"},
      {{"img.game.test"}, "own.test", L"http://own.test/buildver.txt?"},
  };
  for (const Row& row : rows) {
    TCache cache(Server.Func(), Settings);
    auto package = std::make_unique<TFileSystemCachePackage>(
        L"P", row.hosts, L"", L"GameBuildList", L"GameFileList", "/", Root.File(L"P"), 0,
        row.prefix);
    TFileSystemCachePackage* p = package.get();
    cache.AddPackage(std::move(package));
    Server.ClearRequests();
    // With the version request failing, CheckVersion stops there and returns 0, so exactly one URL
    // is logged.
    Server.Answers["/buildver.txt"] = {500, ""};
    EXPECT_EQ(0, p->CheckVersion());
    ASSERT_EQ(1u, Server.Urls().size());
    // Compares the start of the URL, as the query after the question mark is not part of the test.
    EXPECT_EQ(0u, Server.Urls()[0].find(row.expected)) << TextToUtf8(Server.Urls()[0]);
  }
}

// Without DoLogUrls handled by the product, the base writes the URLs beside
// the program.
TEST_F(CacheV2Test, UrlLogsAreWrittenBesideTheProgram) {
  const std::wstring cacheLog = ReplaceExtension(GetExePath(), L".CacheUrl");
  const std::wstring remoteLog = ReplaceExtension(GetExePath(), L".RemoteUrl");
  // Lines are appended, so logs left by an earlier run would spoil the comparison.
  DeleteFileForced(cacheLog);
  DeleteFileForced(remoteLog);
  {
    // The base class itself, since the test settings override LogUrl. Its scope ends before the
    // logs are read, so nothing is still held by the object.
    TCacheSettings settings;
    settings.LogUrl(true, "http://pub.test/a.gif");
    settings.LogUrl(false, "http://pub.test/b.gif");
    settings.LogUrl(true, "http://pub.test/c.gif");
  }
  EXPECT_EQ("http://pub.test/a.gif\r\nhttp://pub.test/c.gif\r\n", testsupport::ReadFileBytes(cacheLog));
  EXPECT_EQ("http://pub.test/b.gif\r\n", testsupport::ReadFileBytes(remoteLog));
  // These files lie beside the program, outside the temporary folder, so the test has to remove
  // them itself.
  DeleteFileForced(cacheLog);
  DeleteFileForced(remoteLog);
}

TEST_F(CacheV2Test, VerifyDeletesFilesNoListHolds) {
  RegisterStandard();
  PutFile(FileOf(L"img\\stray.gif"), "x", 0);
  // A temporary file left by an interrupted store is in no list either, so the clean-up must take
  // it like any other stray file.
  PutFile(FileOf(L"~1_2_3.tmp"), "partial", 0);
  std::vector<std::wstring> reported;
  Cache->SetProgress([&](uint8_t kind, const std::wstring& text, double, int64_t value) {
    // Takes just the events with value 1; the names come relative to the package folder, with
    // backslashes.
    if (kind == cpkFileObsolete && value == 1) reported.push_back(text);
    return true;
  });
  Cache->VerifyPackages(true);
  // The order in which files are found is not part of the test.
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ((std::vector<std::wstring>{L"img\\stray.gif", L"~1_2_3.tmp"}), reported);
  EXPECT_FALSE(FileExistsTimed(FileOf(L"img\\stray.gif")));
  EXPECT_TRUE(FileExistsTimed(FileOf(L"img\\a%20b.gif")));
  EXPECT_TRUE(FileExistsTimed(FileOf(L"css\\b.css")));
  // The list file lies beside the package folder, not in it, and must stay.
  EXPECT_TRUE(FileExistsTimed(ListFile()));
}

// A worker looks the entry up and reads the whole answer while the main
// thread stores new bodies: each answer is all of one body, never a mix.
TEST_F(CacheV2Test, LookupsDuringStoresSeeOldOrNewNeverTorn) {
  const int32_t size = 2 * 1024 * 1024;
  const std::string bodyA(size, 'A'), bodyB(size, 'B');
  // The line has no digest, so both bodies, equal in size and time, may be stored. With a digest
  // one of them would be refused.
  Register(ListOf({"big.bin\t" + std::to_string(T0) + "\t" + std::to_string(size) + "\r\n"}));
  std::atomic<bool> stop{false};
  std::atomic<int> missing{0}, torn{0}, seenA{0}, seenB{0};
  std::thread worker([&] {
    while (!stop.load()) {
      TCacheAnswer answer;
      Cache->ServeResourceRequest(L"http://pub.test/big.bin", {}, answer);
      if (answer.Kind != TCacheAnswerKind::Stream) {
        // Expected until the first store has finished, so this count is not checked at the end.
        ++missing;
        continue;
      }
      // Reads the whole 2 MiB while the main thread may be replacing the file, which is when a mix
      // would show.
      const std::string got = ReadAll(answer.Stream.get());
      if (got == bodyA) ++seenA;
      else if (got == bodyB) ++seenB;
      else ++torn;
    }
  });
  // Even passes store A and odd ones B, so the twelfth, with i = 11, leaves B on disk.
  for (int i = 0; i < 12; ++i) {
    const std::string& body = i % 2 ? bodyB : bodyA;
    TMemoryStream stream;
    stream.WriteBuffer(body.data(), size);
    Cache->PutStream("PUB.TEST", "/BIG.BIN", stream, UtcOf(T0));
    // Gives the worker time to see this body before the next store replaces it.
    Sleep(20);
  }
  Sleep(50);
  stop = true;
  // Nothing between the start of the thread and this line may return early: destroying a thread
  // that was not joined ends the program.
  worker.join();
  EXPECT_EQ(0, torn.load());
  // The worker often holds the served file open during a store, and the rename has to work all the
  // same.
  EXPECT_FALSE(Log.Has(L"Cannot rename")) << "every store replaced the served file";
  EXPECT_GT(seenA.load(), 0) << "the old state was seen";
  EXPECT_GT(seenB.load(), 0) << "the new state was seen";
  EXPECT_EQ(bodyB, testsupport::ReadFileBytes(FileOf(L"big.bin")));
  EXPECT_TRUE(TempFiles().empty());
}
