// The manifest reader of QuillPatch.dll (compiled into this test from
// platform/quillpatch/).
#include "platform/quillpatch/QuillManifest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The form is what counts here: 64 hex digits, the length of a SHA-256 digest. Nothing is hashed
// in these tests.
const std::string Digest(64, 'a');
const std::string Query = "http://127.0.0.1:8080/upd/manifest.txt?build=7&mode=1";

}  // namespace

// A relative base is resolved against the folder of the query URL, with the file name and
// parameters dropped: "files/9" after "/upd/manifest.txt?build=7" gives "/upd/files/9/". An
// absolute base replaces that address altogether.
TEST(QuillManifest, FilesAreFoundByTheBase) {
  struct TCase {
    const char* Name;
    std::string BaseLine;
    std::string Url;
  };
  const TCase cases[] = {
      {"no base: the query's folder", "", "http://127.0.0.1:8080/upd/a/b%20c.dll"},
      {"relative base", "base files/9", "http://127.0.0.1:8080/upd/files/9/a/b%20c.dll"},
      {"absolute base", "base http://127.0.0.1:9/x/", "http://127.0.0.1:9/x/a/b%20c.dll"},
  };
  for (const TCase& c : cases) {
    TQuillManifest manifest;
    std::string reason;
    // Also covers what the reader has to skip or accept: a comment, blank lines (an empty BaseLine
    // leaves one more) and CRLF line ends. The path is the rest of the line, so it may contain a
    // space.
    std::string text = "# comment\r\nquillpatch 1\r\n\r\nbuild 9\r\n" + c.BaseLine +
                       "\r\nfile 12 " + Digest + " a/b c.dll\r\n";
    ASSERT_TRUE(ParseQuillManifest(text, Query, manifest, reason)) << c.Name << ": " << reason;
    EXPECT_EQ(manifest.Build, 9) << c.Name;
    ASSERT_EQ(manifest.Files.size(), 1u) << c.Name;
    EXPECT_EQ(manifest.Files[0].Path, "a/b c.dll") << c.Name;
    EXPECT_EQ(manifest.Files[0].Size, 12) << c.Name;
    EXPECT_EQ(FileUrl(manifest, manifest.Files[0]), c.Url) << c.Name;
  }
}

// Each text breaks one rule, such as a repeated build, an empty or "." path segment, a backslash,
// a missing path or an unknown keyword. 99999999999 and 3000000000 both exceed 2147483647, the
// largest signed 32-bit number, and 'g' is no hex digit.
TEST(QuillManifest, RefusesWhatIsNotAManifest) {
  const std::string file = "file 1 " + Digest + " ";
  const std::string cases[] = {
      "",
      "quillpatch 2\nbuild 1\n",
      "quillpatch 1\nbuild 1\nbuild 2\n",
      "quillpatch 1\nbuild -1\n",
      "quillpatch 1\nbuild 99999999999\n",
      "quillpatch 1\nbuild 1\nfile 3000000000 " + Digest + " a\n",
      "quillpatch 1\nbuild 1\n" + file + "a//b\n",
      "quillpatch 1\nbuild 1\n" + file + "a/./b\n",
      "quillpatch 1\nbuild 1\n" + file + "a\\b\n",
      "quillpatch 1\nbuild 1\n" + file + "\n",
      "quillpatch 1\nbuild 1\nfile 1 " + std::string(64, 'g') + " a\n",
      "quillpatch 1\nbuild 1\nmirror x\n",
  };
  for (const std::string& text : cases) {
    TQuillManifest manifest;
    // New for each case, so a reason left by the case before cannot pass the check below.
    std::string reason;
    EXPECT_FALSE(ParseQuillManifest(text, Query, manifest, reason)) << text;
    EXPECT_FALSE(reason.empty()) << text;
  }
}

TEST(QuillManifest, QueryParameters) {
  EXPECT_EQ(QueryParameter(Query, "build"), 7);
  EXPECT_EQ(QueryParameter(Query, "mode"), 1);
  // The whole name must match, so "xbuild" does not count, and the fragment after '#' is not
  // searched: the result is 6, not 5 or 9.
  EXPECT_EQ(QueryParameter("http://h/m?xbuild=5&build=6#build=9", "build"), 6);
  // A value that is no number gives 0, just like a missing parameter.
  EXPECT_EQ(QueryParameter("http://h/m?build=abc", "build"), 0);
  EXPECT_EQ(QueryParameter("http://h/m", "build"), 0);
}

// The client's own update query names its build "version" and asks for a
// reload with version -1; the library's own names win when both are there.
TEST(QuillManifest, ClientQueriesGiveTheBuildAndTheReloadWish) {
  struct TCase {
    const char* Url;
    int32_t Build;
    bool Reload;
  };
  // Version -1 is a wish and not a number to keep, so Build becomes 0 there. With the library's
  // own names, mode=1 asks for the reload.
  const TCase cases[] = {
      {"https://h/u.php?project=P&version=13&revision=9&line=&backdisabled=1", 13, false},
      {"https://h/u.php?project=P&version=-1&revision=9&line=&backdisabled=1", 0, true},
      {"http://h/m?build=7&mode=1", 7, true},
      {"http://h/m?build=7&version=3", 7, false},
      {"http://h/m?version=x", 0, false},
      {"http://h/m", 0, false},
  };
  for (const TCase& c : cases) {
    const TQuillQuery query = ReadQuillQuery(c.Url);
    EXPECT_EQ(query.Build, c.Build) << c.Url;
    EXPECT_EQ(query.Reload, c.Reload) << c.Url;
  }
}

// Encoding works on UTF-8 bytes, so the one letter D0 9F becomes "%D0%9F", while '/', '~', '-',
// '_' and '.' stay as they are. The manifest is filled by hand, without the parser.
TEST(QuillManifest, CyrillicPathsArePercentEncoded) {
  TQuillManifest manifest;
  manifest.Base = "http://h/f/";
  TQuillFile file;
  file.Path = "\xD0\x9F/x~y-z_1.dat";
  EXPECT_EQ(FileUrl(manifest, file), "http://h/f/%D0%9F/x~y-z_1.dat");
}
