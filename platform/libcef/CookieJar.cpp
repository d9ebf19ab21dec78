/*
 * Turns cookie reads and writes into DevTools calls on the running browser's session. Reads all go
 * through GetAll, which lets waiting threads share one answer under FReadLock; GetForUrl and
 * Delete then filter that answer with the rules of CookieRules. Writes all end in Store, deletions
 * included, since a deletion is the write of an expired cookie. The last answer is kept only for
 * the callers that waited for it, so a later call asks the browser again.
 */
#include "platform/libcef/CookieJar.h"

#include <ctime>

#include "platform/libcef/Chromium.h"
#include "platform/libcef/StandInLog.h"

namespace standin {
namespace {

constexpr int kJarTimeoutMs = 10000;

void Log(const std::string& text) { StandInLog("cookies: " + text); }

// The numbers must agree with SameSiteOf and with ParseSetCookie. Null for any other value lets
// ToDevTools leave the field out.
const char* SameSiteName(int sameSite) {
  switch (sameSite) {
    case 1: return "None";
    case 2: return "Lax";
    case 3: return "Strict";
    default: return nullptr;
  }
}

int SameSiteOf(const std::string& name) {
  return name == "None" ? 1 : name == "Lax" ? 2 : name == "Strict" ? 3 : 0;
}

TCookieData FromDevTools(const json& c) {
  TCookieData cookie;
  cookie.Name = c.value("name", "");
  cookie.Value = c.value("value", "");
  cookie.Domain = c.value("domain", "");
  cookie.Path = c.value("path", "/");
  cookie.Secure = c.value("secure", false);
  cookie.HttpOnly = c.value("httpOnly", false);
  // A reply without "session" counts as a session cookie, and "expires" is then not read.
  cookie.HasExpires = !c.value("session", true);
  cookie.Expires = cookie.HasExpires ? c.value("expires", 0.0) : 0.0;
  cookie.SameSite = SameSiteOf(c.value("sameSite", ""));
  return cookie;
}

// The DevTools cookie parameter of a cookie: a host-only cookie is tied to a
// URL of its host, a domain cookie names its domain.
json ToDevTools(const TCookieData& cookie) {
  json p = {{"name", cookie.Name}, {"value", cookie.Value}, {"path", cookie.Path},
            {"secure", cookie.Secure}, {"httpOnly", cookie.HttpOnly}};
  if (!cookie.Domain.empty() && cookie.Domain[0] == '.')
    p["domain"] = cookie.Domain;
  else
    p["url"] = std::string(cookie.Secure ? "https://" : "http://") + cookie.Domain + cookie.Path;
  // Without "expires" the browser keeps the cookie for the session only.
  if (cookie.HasExpires) p["expires"] = cookie.Expires;
  if (const char* sameSite = SameSiteName(cookie.SameSite)) p["sameSite"] = sameSite;
  return p;
}

bool Succeeded(const json& reply) { return reply.is_object() && reply.contains("result"); }

// Sends the whole list in one call, so one result stands for all of it; false also when no browser
// session runs.
bool Store(const std::vector<TCookieData>& cookies) {
  TDevToolsSession* session = RunningBrowserSession();
  if (!session) return false;
  json list = json::array();
  for (const TCookieData& c : cookies) list.push_back(ToDevTools(c));
  const json reply = session->Call("Storage.setCookies", {{"cookies", list}}, "", kJarTimeoutMs);
  if (!Succeeded(reply)) Log("the browser refused the cookies: " + reply.dump());
  return Succeeded(reply);
}

}  // namespace

// Callers that ask at once share one read: a caller takes the answer of the
// first read sent after it asked, never of one already under way (which
// may predate a cookie the page set just before its request).
bool TCookieJar::GetAll(std::vector<TCookieData>& cookies) {
  cookies.clear();
  std::unique_lock<std::mutex> lock(FReadLock);
  // With read 4 under way FReadsSent is 4, so callers arriving now all want 5. When 4 ends, one of
  // them sends 5 and the others wait for it. A caller that wakes late may find a higher number
  // done, which is fresher still.
  const uint64_t wanted = FReadsSent + 1;
  while (FReadsDone < wanted) {
    if (FReading) {
      FReadEnded.wait(lock);
      continue;
    }
    FReading = true;
    FReadsSent = wanted;
    // The lock is dropped for the blocking call so that others can register their wish meanwhile;
    // FReading keeps them from sending a second read.
    lock.unlock();
    std::vector<TCookieData> read;
    bool ok = false;
    if (TDevToolsSession* session = RunningBrowserSession()) {
      const json reply = session->Call("Storage.getCookies", json::object(), "", kJarTimeoutMs);
      ok = Succeeded(reply);
      if (ok)
        for (const json& c : reply["result"].value("cookies", json::array())) read.push_back(FromDevTools(c));
    }
    lock.lock();
    FReading = false;
    FReadsDone = wanted;
    FLastRead = std::move(read);
    FLastReadOk = ok;
    FReadEnded.notify_all();
  }
  // A failed read fails for every caller that shared it, and leaves their list empty.
  if (!FLastReadOk) return false;
  cookies = FLastRead;
  return true;
}

bool TCookieJar::GetForUrl(const std::string& url, bool includeHttpOnly,
                           std::vector<TCookieData>& cookies) {
  std::vector<TCookieData> all;
  if (!GetAll(all)) return false;
  cookies.clear();
  for (const TCookieData& c : all)
    if ((includeHttpOnly || !c.HttpOnly) && CookieMatchesUrl(c, url)) cookies.push_back(c);
  // Longer paths first; the browser's order otherwise.
  std::stable_sort(cookies.begin(), cookies.end(), [](const TCookieData& a, const TCookieData& b) {
    return a.Path.size() > b.Path.size();
  });
  return true;
}

bool TCookieJar::Set(const std::string& url, const TCookieData& cookie) {
  const TUrlParts target = SplitUrl(url);
  if (target.Host.empty() || cookie.Name.empty()) return false;
  TCookieData c = cookie;
  if (c.Domain.empty()) {
    c.Domain = target.Host;
  } else if (c.Domain[0] != '.' && c.Domain != target.Host) {
    c.Domain = "." + c.Domain;  // a domain given for another host names a domain cookie
  }
  if (c.Path.empty()) {
    const size_t last = target.Path.rfind('/');
    // "/a/b/c" gives "/a/b"; "/c" gives "/". TCookieData starts with "/", so only a Path emptied
    // by the caller gets here.
    c.Path = last == std::string::npos || last == 0 ? "/" : target.Path.substr(0, last);
  }
  return Store({c});
}

int TCookieJar::Delete(const std::string& url, const std::string& name) {
  std::vector<TCookieData> all;
  if (!GetAll(all)) return -1;
  std::vector<TCookieData> gone;
  for (const TCookieData& c : all) {
    if (!url.empty() && !CookieMatchesUrl(c, url)) continue;
    // The name narrows the choice only together with a URL; with an empty url every cookie is
    // taken, whatever the name.
    if (!url.empty() && !name.empty() && c.Name != name) continue;
    gone.push_back(c);
  }
  if (gone.empty()) return 0;
  // The count is that of the cookies sent for removal; a refused write gives -1, like a failed
  // read.
  return Remove(gone) ? static_cast<int>(gone.size()) : -1;
}

bool TCookieJar::Remove(std::vector<TCookieData> cookies) {
  // An expired cookie replaces (deletes) the one with its name, domain and path.
  for (TCookieData& c : cookies) {
    c.Value.clear();
    c.HasExpires = true;
    // One second after the start of 1970, so long past; HasExpires must be set too, or ToDevTools
    // would leave the date out.
    c.Expires = 1;
  }
  return cookies.empty() || Store(cookies);
}

std::string TCookieJar::CookieHeaderFor(const std::string& url) {
  std::vector<TCookieData> cookies;
  // HttpOnly cookies are included because this is for a request header. A failed read looks the
  // same as no matching cookie: an empty string.
  return GetForUrl(url, true, cookies) ? CookieHeader(cookies) : std::string();
}

void TCookieJar::StoreSetCookies(const std::string& url, const std::vector<std::string>& lines) {
  std::vector<TCookieData> cookies;
  // One clock reading for all lines, so equal Max-Age values expire together.
  const double now = static_cast<double>(std::time(nullptr));
  for (const std::string& line : lines) {
    TCookieData c;
    if (ParseSetCookie(line, url, now, c))
      cookies.push_back(c);
    else
      Log("Set-Cookie refused for " + url + ": " + line);
  }
  if (!cookies.empty()) Store(cookies);
}

// The fetches use the shared jar from the start.
const bool kJarInstalled = (SharedCookieJar(), true);

TCookieJar& SharedCookieJar() {
  // The static's initialiser runs once even when threads race here, so the jar is installed for
  // the fetches exactly once.
  static TCookieJar* const jar = [] {
    auto* j = new TCookieJar;  // never destroyed: fetches may outlive static destruction
    SetFetchCookieJar(j);
    return j;
  }();
  return *jar;
}

}  // namespace standin
