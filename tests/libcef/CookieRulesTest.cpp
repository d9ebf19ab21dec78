// The stand-in's own cookie rules: Set-Cookie lines parsed for the URL that
// sent them (attributes, defaults, refused domains) and which cookies go
// with a request to a URL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/libcef/CookieRules.h"

namespace {

using standin::CookieMatchesUrl;
using standin::ParseSetCookie;
using standin::TCookieData;

// Seconds since 1970, handed to the parser as the current time, so that Max-Age=60 comes out as
// exactly kNow + 60 whatever the clock says.
constexpr double kNow = 1700000000;

// Without a Path attribute the path is the URL's up to its last slash: "/dir/page" gives "/dir",
// and "/page" gives "/". Without a Domain attribute the lower-cased host is kept with no leading
// dot; with one the domain gets a leading dot whether or not the line wrote it.
TEST(CookieRules, SetCookieLinesAreParsedForTheirUrl) {
  const struct {
    const char* Line;
    const char* Url;
    bool Ok;
    const char* Name;
    const char* Value;
    const char* Domain;
    const char* Path;
    bool Secure, HttpOnly, HasExpires;
    // Max-Age wins over Expires when a line has both. Max-Age=0 gives 1, a time long past, because
    // 0 goes with HasExpires false.
    double Expires;
    // In these rows 0 means that the line has no SameSite, 1 is None and 2 is Lax.
    int SameSite;
  } cases[] = {
      {"a=1", "http://site.test/dir/page", true, "a", "1", "site.test", "/dir", false, false, false, 0, 0},
      {"a=1", "http://site.test/page", true, "a", "1", "site.test", "/", false, false, false, 0, 0},
      {" b = two words ; Path=/x; Secure; HttpOnly; SameSite=Lax", "https://Site.Test/",
       true, "b", "two words", "site.test", "/x", true, true, false, 0, 2},
      {"c=3; Domain=.site.test", "http://www.site.test/", true, "c", "3", ".site.test", "/",
       false, false, false, 0, 0},
      {"c=3; Domain=site.test", "http://site.test/", true, "c", "3", ".site.test", "/", false,
       false, false, 0, 0},
      {"d=4; Max-Age=60; Expires=Wed, 09 Jun 2021 10:18:14 GMT", "http://site.test/", true, "d",
       "4", "site.test", "/", false, false, true, kNow + 60, 0},
      {"e=5; Expires=Wed, 09 Jun 2021 10:18:14 GMT", "http://site.test/", true, "e", "5",
       "site.test", "/", false, false, true, 1623233894, 0},
      {"f=6; Max-Age=0", "http://site.test/", true, "f", "6", "site.test", "/", false, false,
       true, 1, 0},
      {"g=; SameSite=None; Secure", "https://site.test/", true, "g", "", "site.test", "/", true,
       false, false, 0, 1},
      {"h=1; Domain=other.test", "http://site.test/", false, "", "", "", "", false, false, false, 0, 0},
      {"i=1; Domain=ite.test", "http://site.test/", false, "", "", "", "", false, false, false, 0, 0},
      {"no equals sign", "http://site.test/", false, "", "", "", "", false, false, false, 0, 0},
      {"=value", "http://site.test/", false, "", "", "", "", false, false, false, 0, 0},
      {"j=1", "not a url", false, "", "", "", "", false, false, false, 0, 0},
  };
  for (const auto& c : cases) {
    TCookieData cookie;
    ASSERT_EQ(ParseSetCookie(c.Line, c.Url, kNow, cookie), c.Ok) << c.Line;
    // A refused line is checked by the return value alone; the empty fields in its row are
    // fillers.
    if (!c.Ok) continue;
    EXPECT_EQ(cookie.Name, c.Name) << c.Line;
    EXPECT_EQ(cookie.Value, c.Value) << c.Line;
    EXPECT_EQ(cookie.Domain, c.Domain) << c.Line;
    EXPECT_EQ(cookie.Path, c.Path) << c.Line;
    EXPECT_EQ(cookie.Secure, c.Secure) << c.Line;
    EXPECT_EQ(cookie.HttpOnly, c.HttpOnly) << c.Line;
    EXPECT_EQ(cookie.HasExpires, c.HasExpires) << c.Line;
    EXPECT_EQ(cookie.Expires, c.Expires) << c.Line;
    EXPECT_EQ(cookie.SameSite, c.SameSite) << c.Line;
  }
}

TEST(CookieRules, CookiesGoOnlyWhereTheyBelong) {
  TCookieData host;
  host.Name = "h";
  host.Domain = "site.test";
  // A path matches only at a segment boundary: "/app" covers "/app" and "/app/x", but not
  // "/apple". Query and port play no part.
  host.Path = "/app";
  TCookieData domain = host;
  // The leading dot lets the cookie go to subdomains as well, while the bare "site.test" above is
  // for that host alone.
  domain.Domain = ".site.test";
  domain.Path = "/";
  TCookieData secure = domain;
  secure.Secure = true;
  const struct {
    const TCookieData* Cookie;
    const char* Url;
    bool Sent;
  } cases[] = {
      {&host, "http://site.test/app", true},
      {&host, "http://site.test/app/x?q=1", true},
      {&host, "http://site.test/apple", false},
      {&host, "http://site.test/", false},
      {&host, "http://www.site.test/app", false},
      {&host, "http://site.test:8080/app", true},
      {&domain, "http://www.site.test/", true},
      {&domain, "http://site.test/any", true},
      {&domain, "http://badsite.test/", false},
      {&secure, "http://site.test/", false},
      {&secure, "https://site.test/", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CookieMatchesUrl(*c.Cookie, c.Url), c.Sent) << c.Cookie->Domain << c.Cookie->Path
                                                          << " " << c.Url;
  // The header keeps the given order and both cookies of the same name; neither was given a value,
  // hence "h=" twice.
  EXPECT_EQ(standin::CookieHeader({host, domain}), "h=; h=");
  const struct {
    const char* Domain;
    bool Covers;
  } domains[] = {{"", true}, {"site.test", true}, {".site.test", true}, {"SITE.test", true},
                 {"www.site.test", false}, {"ite.test", false}, {".other.test", false}};
  for (const auto& d : domains)
    EXPECT_EQ(standin::DomainCoversUrl(d.Domain, "http://site.test/x"), d.Covers) << d.Domain;
}

}  // namespace
