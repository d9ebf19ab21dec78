/*
 * Answers which proxy a URL should use by running a proxy script in a page of the running browser.
 * LoadProxyScript only records the script's URL; the first ProxyOfUrl reads the text, has a page
 * made with the helpers and the script in it, and evaluates FindProxyForURL there. Later calls
 * reuse the page for as long as the same browser session runs. One lock guards all of this state
 * and is held through the fetch and the browser's answers, so callers are served one at a time.
 * Every failure ends in an empty answer, meaning a direct connection.
 */
#include "platform/libcef/ProxyScript.h"

#include <cctype>
#include <mutex>

#include "platform/libcef/Ascii.h"
#include "platform/libcef/Chromium.h"
#include "platform/libcef/CurlFetch.h"
#include "platform/libcef/DevTools.h"
#include "platform/libcef/FrameDecoder.h"
#include "platform/libcef/StandInLog.h"

namespace standin {
namespace {

// The helper functions a proxy script may call.
const char kPrelude[] = R"JS(
function isPlainHostName(h){return h.indexOf('.')<0}
function dnsDomainIs(h,d){return h.length>=d.length&&h.substring(h.length-d.length)===d}
function localHostOrDomainIs(h,d){return h===d||d.lastIndexOf(h+'.',0)===0}
function dnsResolve(h){if(/^\d+\.\d+\.\d+\.\d+$/.test(h))return h;return h==='localhost'?'127.0.0.1':null}
function isResolvable(h){return dnsResolve(h)!==null}
function myIpAddress(){return '127.0.0.1'}
function dnsDomainLevels(h){return h.split('.').length-1}
function convert_addr(a){var p=a.split('.');return ((p[0]<<24)|(p[1]<<16)|(p[2]<<8)|p[3])>>>0}
function isInNet(h,p,m){var a=dnsResolve(h);if(!a)return false;
  return (convert_addr(a)&convert_addr(m))>>>0===(convert_addr(p)&convert_addr(m))>>>0}
function shExpMatch(s,e){return new RegExp('^'+e.replace(/[.+^${}()|[\]\\]/g,'\\$&')
  .replace(/\*/g,'.*').replace(/\?/g,'.')+'$').test(s)}
function weekdayRange(){return true}
function dateRange(){return true}
function timeRange(){return true}
)JS";

void Log(const std::string& text) { StandInLog("proxy script: " + text); }

struct TScriptState {
  std::mutex Lock;  // held while the script is read and while one URL is asked
  std::string Url;
  bool Loaded = false;   // the script was read (or could not be)
  std::string Script;
  TDevToolsSession* Session = nullptr;  // where the script runs
  std::string SessionId;
  bool Complained = false;
};

TScriptState& State() {
  // Never destroyed, so a thread still asking while the process exits finds the lock and the text
  // intact.
  static auto* const state = new TScriptState;
  return *state;
}

std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a '%' with two hex digits after it is decoded: "%41" gives "A", while "100%" and "%zz"
    // stay as they are. The cast matters because isxdigit is undefined for negative char values.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      // Skips the two digits; the loop's own step passes the '%'.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void Complain(TScriptState& s, const std::string& why) {
  // One message per loaded script: after the first failure the later ones are silent, whatever
  // their reason, until LoadProxyScript clears the flag.
  if (s.Complained) return;
  s.Complained = true;
  Log(why + "; requests go direct");
}

// Reads the script once (lock held).
void ReadScript(TScriptState& s) {
  if (s.Loaded) return;
  // Set before the attempt, so a script that cannot be read is not fetched again for each URL.
  s.Loaded = true;
  if (s.Url.rfind("data:", 0) == 0) {
    s.Script = DataUrlText(s.Url);
  } else {
    TFetchRequest request;
    request.Url = s.Url;
    request.UseCookieJar = false;
    request.TimeoutMs = 30000;
    const TFetchResponse answer = CurlFetch(request);
    if (answer.Error == 0 && answer.Status == 200) s.Script = answer.Body;
  }
  if (s.Script.empty()) Complain(s, "cannot read " + s.Url.substr(0, 80));
}

// A blank page of the running browser with the script in it (lock held).
bool EnsurePage(TScriptState& s) {
  TDevToolsSession* session = RunningBrowserSession();
  if (!session) {
    Complain(s, "no browser runs");
    return false;
  }
  // The page lives in one browser run. A different session means the browser was started anew, so
  // the old session id is worthless and a new page is made.
  if (s.Session == session && !s.SessionId.empty()) return true;
  s.Session = nullptr;
  s.SessionId.clear();
  const json created = session->Call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}}, "");
  const std::string targetId = created.contains("result") ? created["result"].value("targetId", "") : "";
  const json attached =
      targetId.empty() ? json() : session->Call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, "");
  const std::string sessionId = attached.contains("result") ? attached["result"].value("sessionId", "") : "";
  if (sessionId.empty()) {
    Complain(s, "no page for the script");
    return false;
  }
  // Chromium can hold a new page until this command; the evaluation below needs a page that runs.
  session->Send("Runtime.runIfWaitingForDebugger", json::object(), sessionId);
  // The helpers come first, so a function of the same name in the script replaces them. The line
  // break before ";0" ends a trailing // comment of the script, and the 0 keeps the result a plain
  // number.
  const json loaded = session->Call("Runtime.evaluate",
                                    {{"expression", std::string(kPrelude) + "\n" + s.Script + "\n;0"}}, sessionId);
  if (!loaded.contains("result") || loaded["result"].contains("exceptionDetails")) {
    Complain(s, "the script does not run");
    return false;
  }
  // Recorded only after the script ran without an exception, so a page where it failed is never
  // asked for a proxy.
  s.Session = session;
  s.SessionId = sessionId;
  return true;
}

std::string HostOf(const std::string& url) {
  const size_t scheme = url.find("://");
  std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  // The colons of an IPv6 address are no port separator: "[::1]:80" gives "::1".
  if (!rest.empty() && rest[0] == '[') return AsciiLower(rest.substr(1, rest.find(']') - 1));
  return AsciiLower(rest.substr(0, rest.find(':')));
}

}  // namespace

std::string DataUrlText(const std::string& url) {
  if (url.rfind("data:", 0) != 0) return {};
  const size_t comma = url.find(',');
  if (comma == std::string::npos) return {};
  const std::string head = url.substr(5, comma - 5);
  // Percent signs are decoded before base64, so "%3D" turns back into the "=" padding that the
  // base64 text needs.
  const std::string body = PercentDecoded(url.substr(comma + 1));
  return head.size() >= 7 && head.substr(head.size() - 7) == ";base64" ? DecodeBase64(body) : body;
}

std::string ProxyOfScriptAnswer(const std::string& answer) {
  size_t pos = 0;
  while (pos <= answer.size()) {
    size_t end = answer.find(';', pos);
    if (end == std::string::npos) end = answer.size();
    const std::string entry = TrimBlanks(answer.substr(pos, end - pos));
    // When no ';' is left, end is the text's size and pos goes one past it, which ends the loop.
    pos = end + 1;
    const size_t space = entry.find_first_of(" \t");
    const std::string kind = AsciiLower(entry.substr(0, space));
    const std::string where = space == std::string::npos ? std::string() : TrimBlanks(entry.substr(space));
    // Entries count in order: "DIRECT; PROXY a:1" gives "", while "PROXY a:1; DIRECT" gives "a:1".
    // Unknown kinds and entries without an address are passed over.
    if (kind == "direct") return {};
    if (where.empty()) continue;
    if (kind == "proxy" || kind == "http") return where;
    if (kind == "https") return "https://" + where;
    if (kind == "socks" || kind == "socks4") return "socks4://" + where;
    if (kind == "socks5") return "socks5://" + where;
  }
  return {};
}

void LoadProxyScript(const std::string& pacUrl) {
  TScriptState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.Url = pacUrl;
  s.Loaded = false;
  s.Script.clear();
  s.Session = nullptr;
  s.SessionId.clear();
  s.Complained = false;
}

bool HasProxyScript() {
  TScriptState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  return !s.Url.empty();
}

std::string ProxyOfUrl(const std::string& url) {
  TScriptState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  if (s.Url.empty()) return {};
  ReadScript(s);
  if (s.Script.empty() || !EnsurePage(s)) return {};
  // Dumping as JSON quotes and escapes both arguments, so a quote in the URL cannot end the string
  // literal. String() turns any answer into text: null becomes "null", which ProxyOfScriptAnswer
  // reads as no proxy.
  const json answer = s.Session->Call(
      "Runtime.evaluate",
      {{"expression", "String(FindProxyForURL(" + json(url).dump() + "," + json(HostOf(url)).dump() + "))"},
       {"returnByValue", true}},
      s.SessionId);
  if (!answer.contains("result") || answer["result"].contains("exceptionDetails")) {
    Complain(s, "FindProxyForURL failed for " + url.substr(0, 80));
    return {};
  }
  return ProxyOfScriptAnswer(answer["result"]["result"].value("value", ""));
}

}  // namespace standin
