/*
 * Runs one table of URLs through the narrow and the wide parser, checks that both cut them into
 * the same seven parts, and joins the wide parts again with BuildUrl. The later tests edit or
 * clear parts first. Query and Fragment keep their "?" and "#", while "://", "@" and the port's
 * ":" belong to no part and are put back when building.
 */
#include "common/UrlUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copies character by character, which is enough for the plain ASCII text used here.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

struct TUrlCase {
  const char* url;
  TUrlData parts;  // Scheme, UserInfo, Host, Port, Path, Query, Fragment
  bool joinsBack;
};

// The last "@" ends the user info and the first ":" after it starts the port, so "a@b@c:1:2/p"
// gives "a@b", "c" and "1:2". A "#" ahead of "?" takes the rest as fragment, except at the very
// start, where "#a" becomes the host.
const TUrlCase UrlCases[] = {
    {"https://user:pa:ss@host.test:8443/a/b.htm?x=1&y=/z#frag?q",
     {"https", "user:pa:ss", "host.test", "8443", "/a/b.htm", "?x=1&y=/z", "#frag?q"}, true},
    {"host/p", {"", "", "host", "", "/p", "", ""}, true},
    {"h?x=/y", {"", "", "h", "", "", "?x=/y", ""}, true},
    {"h#a?b", {"", "", "h", "", "", "", "#a?b"}, true},
    {"file:///c/x", {"file", "", "/c/x", "", "", "", ""}, true},
    {"#a?b", {"", "", "#a", "", "", "?b", ""}, true},
    {"a@b@c:1:2/p", {"", "a@b", "c", "1:2", "/p", "", ""}, true},
    {"http://h:port/", {"http", "", "h", "port", "/", "", ""}, true},
    {"http://:8080/x", {"http", "", "", "8080", "/x", "", ""}, true},
    {"http://user@/x", {"http", "user", "", "", "/x", "", ""}, true},
    {"", {"", "", "", "", "", "", ""}, true},
    {"http://", {"http", "", "", "", "", "", ""}, false},
    // Bracketed IPv6 hosts keep their brackets; the port follows "]:".
    {"[::1]:8080", {"", "", "[::1]", "8080", "", "", ""}, true},
    {"http://[::1]:8080/x", {"http", "", "[::1]", "8080", "/x", "", ""}, true},
    {"[fe80::1]", {"", "", "[fe80::1]", "", "", "", ""}, true},
    {"ws://u:p@[2001:db8::7]:1/a?b#c", {"ws", "u:p", "[2001:db8::7]", "1", "/a", "?b", "#c"}, true},
    {"[::1]x:5", {"", "", "[::1]x:5", "", "", "", ""}, true},
};

void ExpectParts(const TUrlData& got, const TUrlData& want, const std::string& label) {
  EXPECT_EQ(got.Scheme, want.Scheme) << label;
  EXPECT_EQ(got.UserInfo, want.UserInfo) << label;
  EXPECT_EQ(got.Host, want.Host) << label;
  EXPECT_EQ(got.Port, want.Port) << label;
  EXPECT_EQ(got.Path, want.Path) << label;
  EXPECT_EQ(got.Query, want.Query) << label;
  EXPECT_EQ(got.Fragment, want.Fragment) << label;
}

TEST(UrlUtilTest, ParsesBothKindsAlike) {
  for (const TUrlCase& c : UrlCases) {
    ExpectParts(ParseUrl(c.url), c.parts, c.url);
    TUnicodeUrlData w = ParseUnicodeUrl(Widen(c.url));
    EXPECT_EQ(w.Scheme, Widen(c.parts.Scheme)) << c.url;
    EXPECT_EQ(w.UserInfo, Widen(c.parts.UserInfo)) << c.url;
    EXPECT_EQ(w.Host, Widen(c.parts.Host)) << c.url;
    EXPECT_EQ(w.Port, Widen(c.parts.Port)) << c.url;
    EXPECT_EQ(w.Path, Widen(c.parts.Path)) << c.url;
    EXPECT_EQ(w.Query, Widen(c.parts.Query)) << c.url;
    EXPECT_EQ(w.Fragment, Widen(c.parts.Fragment)) << c.url;
    if (c.joinsBack) {
      EXPECT_EQ(BuildUrl(w), Widen(c.url)) << c.url;
    }
  }
}

TEST(UrlUtilTest, BuildsFromEditedParts) {
  TUnicodeUrlData d = ParseUnicodeUrl(L"http://h.test:81/p?old=1");
  // The new value brings its own "?", since BuildUrl adds none.
  d.Query = L"?new=2";
  d.Port.clear();
  EXPECT_EQ(BuildUrl(d), L"http://h.test/p?new=2");
  d.Host.clear();
  EXPECT_EQ(BuildUrl(d), L"http/p?new=2");  // no host, no port: no "://"
  d.Port = L"99";
  EXPECT_EQ(BuildUrl(d), L"http://:99/p?new=2");
  d.Scheme.clear();
  // Without a scheme the "://" goes too, but the port keeps its colon.
  EXPECT_EQ(BuildUrl(d), L":99/p?new=2");
}

TEST(UrlUtilTest, ClearEmptiesEveryPart) {
  // This URL fills all seven parts, so a part that was not cleared would show.
  TUrlData d = ParseUrl("https://u@h:1/p?q#f");
  ClearUrlData(d);
  ExpectParts(d, TUrlData{}, "cleared");
  TUnicodeUrlData w = ParseUnicodeUrl(L"https://u@h:1/p?q#f");
  ClearUrlData(w);
  EXPECT_EQ(BuildUrl(w), L"");
}

}  // namespace
