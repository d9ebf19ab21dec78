/*
 * Parses Set-Cookie lines and decides which cookies fit a URL, without any shared state.
 * ParseSetCookie splits a line, lets ApplyAttribute record each attribute, and only then fills in
 * defaults and checks the domain. Throughout, a leading dot in Domain marks a domain cookie and
 * its absence a host-only one; the dot is stripped before DomainMatches compares names.
 */
#include "platform/libcef/CookieRules.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/libcef/Ascii.h"
#include "platform/libcef/CurlFetch.h"

namespace standin {
namespace {

// The directory of a request path, the default path of its cookies.
std::string DefaultPath(const std::string& path) {
  // "/a/b" gives "/a", and "/a" gives "/".
  if (path.empty() || path[0] != '/') return "/";
  const size_t last = path.rfind('/');
  return last == 0 ? "/" : path.substr(0, last);
}

bool DomainMatches(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(),
                                                      domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// Needs a non-empty cookiePath. "/docs" covers "/docs/a" but not "/docsets"; past the first two
// tests requestPath is the longer one, so the index is in range.
bool PathMatches(const std::string& requestPath, const std::string& cookiePath) {
  if (requestPath == cookiePath) return true;
  if (requestPath.rfind(cookiePath, 0) != 0) return false;
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

void ApplyAttribute(const std::string& name, const std::string& value, double now,
                    TCookieData& cookie, bool& hasMaxAge) {
  // Max-Age wins in either order: a later Expires is skipped, an earlier one overwritten.
  if (name == "expires" && !hasMaxAge) {
    const time_t t = curl_getdate(value.c_str(), nullptr);
    // An unreadable date is ignored, and the cookie stays a session cookie unless something else
    // sets its expiry.
    if (t != -1) {
      cookie.HasExpires = true;
      cookie.Expires = static_cast<double>(t);
    }
  } else if (name == "max-age") {
    char* end = nullptr;
    const long seconds = std::strtol(value.c_str(), &end, 10);
    // The whole value must be a number, so "60x" is ignored.
    if (!value.empty() && *end == 0) {
      hasMaxAge = true;
      cookie.HasExpires = true;
      // With now at 1000, "60" gives 1060; zero or less gives a moment long past, which makes the
      // cookie expired.
      cookie.Expires = seconds <= 0 ? 1.0 : now + static_cast<double>(seconds);
    }
  } else if (name == "domain" && !value.empty()) {
    // "Example.test" and ".example.test" both become ".example.test".
    cookie.Domain = "." + AsciiLower(value[0] == '.' ? value.substr(1) : value);
  } else if (name == "path" && !value.empty() && value[0] == '/') {
    cookie.Path = value;
  } else if (name == "secure") {
    cookie.Secure = true;
  } else if (name == "httponly") {
    cookie.HttpOnly = true;
  } else if (name == "samesite") {
    const std::string v = AsciiLower(value);
    cookie.SameSite = v == "none" ? 1 : v == "lax" ? 2 : v == "strict" ? 3 : 0;
  }
}

}  // namespace

bool ParseSetCookie(const std::string& line, const std::string& url, double now,
                    TCookieData& cookie) {
  const TUrlParts target = SplitUrl(url);
  if (target.Host.empty()) return false;
  cookie = TCookieData();
  cookie.Path.clear();  // the default comes from the URL unless a Path is given
  size_t end = line.find(';');
  const std::string pair = line.substr(0, end);
  // Only the first "=" splits, so "a=b=c" is name "a" with value "b=c".
  const size_t eq = pair.find('=');
  if (eq == std::string::npos) return false;
  cookie.Name = TrimBlanks(pair.substr(0, eq), " \t");
  cookie.Value = TrimBlanks(pair.substr(eq + 1), " \t");
  if (cookie.Name.empty()) return false;
  bool hasMaxAge = false;
  while (end != std::string::npos) {
    const size_t next = line.find(';', end + 1);
    const std::string attribute = line.substr(end + 1, next == std::string::npos ? next : next - end - 1);
    const size_t aeq = attribute.find('=');
    // An attribute without "=", such as Secure, is all name and gets an empty value.
    ApplyAttribute(AsciiLower(TrimBlanks(attribute.substr(0, aeq), " \t")),
                   aeq == std::string::npos ? std::string() : TrimBlanks(attribute.substr(aeq + 1), " \t"), now,
                   cookie, hasMaxAge);
    end = next;
  }
  // Checked after the loop because a repeated Domain replaces the earlier one.
  if (cookie.Domain.empty())
    cookie.Domain = target.Host;  // host-only
  else if (!DomainMatches(target.Host, cookie.Domain.substr(1)))
    return false;
  if (cookie.Path.empty()) cookie.Path = DefaultPath(target.Path);
  return true;
}

bool CookieMatchesUrl(const TCookieData& cookie, const std::string& url) {
  const TUrlParts target = SplitUrl(url);
  if (target.Host.empty()) return false;
  if (cookie.Secure && target.Scheme != "https") return false;
  const bool hostOnly = cookie.Domain.empty() || cookie.Domain[0] != '.';
  // A host-only cookie needs the very same host; subdomains do not get it.
  if (hostOnly ? target.Host != cookie.Domain : !DomainMatches(target.Host, cookie.Domain.substr(1)))
    return false;
  return PathMatches(target.Path.empty() ? "/" : target.Path, cookie.Path.empty() ? "/" : cookie.Path);
}

bool DomainCoversUrl(const std::string& domain, const std::string& url) {
  const std::string host = SplitUrl(url).Host;
  if (host.empty()) return false;
  if (domain.empty()) return true;
  // Lower-cased because this domain comes from the caller, not through ApplyAttribute.
  return DomainMatches(host, AsciiLower(domain[0] == '.' ? domain.substr(1) : domain));
}

std::string CookieHeader(const std::vector<TCookieData>& cookies) {
  std::string header;
  for (const TCookieData& c : cookies) {
    if (!header.empty()) header += "; ";
    header += c.Name + "=" + c.Value;
  }
  return header;
}

}  // namespace standin
