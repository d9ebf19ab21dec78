// The cookie rules the stand-in applies itself (RFC 6265): Set-Cookie lines
// parsed for the URL that sent them, and which cookies go with a request to
// a URL, in which order. Plain functions of their arguments; any thread.
#pragma once

#include <string>
#include <vector>

namespace standin {

struct TCookieData {
  std::string Name, Value;
  std::string Domain;  // ".example.test" for a domain cookie, "example.test" host-only
  std::string Path = "/";
  bool Secure = false, HttpOnly = false;
  bool HasExpires = false;
  double Expires = 0;  // seconds since 1970 (UTC)
  int SameSite = 0;    // cef_cookie_same_site_t
};

// Parses a Set-Cookie line received from url at now (seconds since 1970);
// false when the line is malformed or its Domain does not cover the host.
bool ParseSetCookie(const std::string& line, const std::string& url, double now,
                    TCookieData& cookie);
// True when cookie goes with a request to url.
bool CookieMatchesUrl(const TCookieData& cookie, const std::string& url);

// True when a cookie of domain may be set from url: an empty domain (a
// host-only cookie of url's host), url's host itself, or a domain that url's
// host is in (with or without the leading ".").
bool DomainCoversUrl(const std::string& domain, const std::string& url);

// The Cookie header of cookies ("a=1; b=2").
std::string CookieHeader(const std::vector<TCookieData>& cookies);

}  // namespace standin
