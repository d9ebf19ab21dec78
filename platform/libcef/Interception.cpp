/*
 * Handles requests that the browser pauses through the Fetch domain and the login challenges that
 * come with them. EnableInterception turns the events on for a session; OnFetchEvent then sorts
 * them. A paused navigation goes through the UI thread, where the client may cancel it, and
 * otherwise on to StartResourceJob like other requests; a challenge goes to the IO thread and is
 * answered through a counted callback. Commands are sent without waiting for their replies. The
 * session is held by plain pointer, so it must outlive posted tasks and callbacks.
 */
#include "platform/libcef/Interception.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>

#include "platform/libcef/Browser.h"
#include "platform/libcef/Counted.h"
#include "platform/libcef/FrameDecoder.h"
#include "platform/libcef/ResourceJob.h"
#include "platform/libcef/Runtime.h"
#include "platform/libcef/StandInLog.h"

namespace standin {
namespace {

void Log(const std::string& text) { StandInLog("interception: " + text); }

// "Document" is split by frame and the table settles the types it lists. The favicon test is
// reached just for the remaining types and compares the last 12 characters, so a URL with a query
// after the name is a plain subresource.
cef_resource_type_t ResourceTypeOf(const std::string& type, bool mainFrame, const std::string& url) {
  static const std::map<std::string, cef_resource_type_t> kTypes = {
      {"Stylesheet", RT_STYLESHEET}, {"Script", RT_SCRIPT},      {"Image", RT_IMAGE},
      {"Font", RT_FONT_RESOURCE},    {"Media", RT_MEDIA},        {"XHR", RT_XHR},
      {"Fetch", RT_XHR},             {"Ping", RT_PING},          {"Prefetch", RT_PREFETCH},
      {"CSPViolationReport", RT_CSP_REPORT}};
  if (type == "Document") return mainFrame ? RT_MAIN_FRAME : RT_SUB_FRAME;
  auto it = kTypes.find(type);
  if (it != kTypes.end()) return it->second;
  if (url.size() >= 12 && url.compare(url.size() - 12, 12, "/favicon.ico") == 0) return RT_FAVICON;
  return RT_SUB_RESOURCE;
}

// The request of a Fetch event as the handlers see it.
TRequestData RequestOf(const json& params, const std::string& mainFrameId) {
  const json& r = params["request"];
  TRequestData d;
  // The protocol delivers the fragment apart from the URL; the handlers get both joined.
  d.Url = r.value("url", "") + r.value("urlFragment", "");
  d.Method = r.value("method", "GET");
  const json headers = r.value("headers", json::object());
  for (const auto& h : headers.items())
    d.Headers.emplace_back(h.key(), h.value().is_string() ? h.value().get<std::string>() : h.value().dump());
  // The entries are preferred because their base64 carries binary bodies unchanged; postData is
  // plain text.
  if (r.contains("postDataEntries")) {
    d.HasBody = true;
    for (const json& e : r["postDataEntries"]) d.Body += DecodeBase64(e.value("bytes", ""));
  } else if (r.contains("postData")) {
    d.HasBody = true;
    d.Body = r.value("postData", "");
  } else {
    // The browser may report a body without sending it; HasBody is then true while Body stays
    // empty.
    d.HasBody = r.value("hasPostData", false);
  }
  d.ResourceType = ResourceTypeOf(params.value("resourceType", ""),
                                  params.value("frameId", "") == mainFrameId, d.Url);
  d.Identifier = NextRequestIdentifier();
  return d;
}

// ---------------------------------------------------------------- authentication

struct TAuthCallback {
  cef_auth_callback_t S{};
  std::atomic<int> Refs{1};
  std::atomic<bool> Answered{false};
  // Not owned. It must outlive the last reference to the callback, since even the destructor may
  // send through it.
  TDevToolsSession* Session = nullptr;
  std::string SessionId, RequestId;

  // Not answered by the program: the challenge is cancelled (the page gets
  // the server's 401), so no request waits forever.
  ~TAuthCallback() { Answer("CancelAuth", "", ""); }
  void Answer(const char* response, const std::string& user, const std::string& password) {
    // The exchange lets exactly one answer through, whichever thread comes first. A later cont or
    // cancel, and the destructor after an answer, do nothing.
    if (Answered.exchange(true)) return;
    json challenge = {{"response", response}};
    if (std::string(response) == "ProvideCredentials") {
      challenge["username"] = user;
      challenge["password"] = password;
    }
    Session->Send("Fetch.continueWithAuth", {{"requestId", RequestId}, {"authChallengeResponse", challenge}},
                  SessionId);
  }
};

cef_auth_callback_t* NewAuthCallback(TDevToolsSession& session, const std::string& sessionId,
                                     const std::string& requestId) {
  auto* cb = new TAuthCallback;
  InitCounted(cb);
  cb->Session = &session;
  cb->SessionId = sessionId;
  cb->RequestId = requestId;
  cb->S.cont = [](cef_auth_callback_t* self, const cef_string_t* user, const cef_string_t* password) CEF_CALLBACK {
    CountedOf<TAuthCallback>(self)->Answer("ProvideCredentials", Utf8Of(TextOf(user)), Utf8Of(TextOf(password)));
  };
  cb->S.cancel = [](cef_auth_callback_t* self) CEF_CALLBACK {
    CountedOf<TAuthCallback>(self)->Answer("CancelAuth", "", "");
  };
  return &cb->S;
}

// Host and port of an origin ("http://host:port").
void SplitOrigin(const std::string& origin, std::string& host, int& port) {
  const size_t scheme = origin.find("://");
  std::string rest = scheme == std::string::npos ? origin : origin.substr(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  port = origin.rfind("https", 0) == 0 ? 443 : 80;
  const size_t colon = rest.rfind(':');
  // A ']' after the last colon means that the colon belongs to a bracketed IPv6 address and no
  // port follows. Brackets stay part of the host.
  if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
    port = std::atoi(rest.c_str() + colon + 1);
    rest.resize(colon);
  }
  host = rest;
}

// IO thread: asks the client's request handler; cancelled when none answers.
void AskCredentials(TDevToolsSession& session, const std::string& sessionId, cef_browser_t* browser,
                    const json& params) {
  const json& c = params["authChallenge"];
  cef_auth_callback_t* cb = NewAuthCallback(session, sessionId, params.value("requestId", ""));
  cef_request_handler_t* rh = RequestHandlerOf(browser);
  int handled = 0;
  if (rh && rh->get_auth_credentials) {
    std::string hostName;
    int port = 0;
    SplitOrigin(c.value("origin", ""), hostName, port);
    // These strings back the views below and must live until get_auth_credentials returns.
    const std::wstring origin = WideOf(c.value("origin", "")), h = WideOf(hostName),
                       realm = WideOf(c.value("realm", "")), scheme = WideOf(c.value("scheme", ""));
    const cef_string_t o = ViewOf(origin), hs = ViewOf(h), r = ViewOf(realm), s = ViewOf(scheme);
    AddRefOf(browser);
    // One reference goes to the handler, while the one from creation stays here, so cb can still
    // be used after the call even if the program has released its own.
    AddRefOf(cb);
    handled = rh->get_auth_credentials(rh, browser, &o, c.value("source", "Server") == "Proxy", &hs, port, &r,
                                       &s, cb);
  }
  ReleaseOf(rh);
  // A zero result means the program will not answer, so the challenge is cancelled at once. After
  // a nonzero one the program may answer later through its own reference.
  if (!handled) CountedOf<TAuthCallback>(cb)->Answer("CancelAuth", "", "");
  ReleaseOf(cb);
}

// UI thread: the request handler's on_before_browse for a navigation; true
// when it cancels it.
bool BeforeBrowseCancels(const TPausedRequest& paused) {
  cef_request_handler_t* rh = RequestHandlerOf(paused.Browser);
  int cancel = 0;
  if (rh && rh->on_before_browse && paused.Browser) {
    // The handler gets its own browser reference; the one in paused is still needed by the caller
    // afterwards.
    AddRefOf(paused.Browser);
    cef_frame_t* frame = paused.Browser->get_main_frame(paused.Browser);
    cancel = rh->on_before_browse(rh, paused.Browser, frame, NewRequest(paused.Request), 0, 0);
  }
  ReleaseOf(rh);
  return cancel != 0;
}

}  // namespace

void EnableInterception(TDevToolsSession& session, const std::string& sessionId) {
  // The pattern "*" at the Request stage pauses requests before they are sent, and each then waits
  // until it is continued, fulfilled or failed. Without handleAuthRequests no Fetch.authRequired
  // event would arrive.
  session.Send("Fetch.enable",
               {{"patterns", json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})},
                {"handleAuthRequests", true}},
               sessionId);
}

// Takes over the caller's reference to browser. Each path has to pass it on or release it:
// StartResourceJob receives it inside paused, a cancelled navigation and a challenge release it in
// their tasks, and an event of another kind releases it at the end.
void OnFetchEvent(TDevToolsSession& session, const std::string& sessionId, cef_browser_t* browser,
                  const std::string& method, const json& params, const std::string& mainFrameId) {
  if (method == "Fetch.requestPaused") {
    TPausedRequest paused;
    paused.Session = &session;
    paused.SessionId = sessionId;
    paused.RequestId = params.value("requestId", "");
    paused.NetworkId = params.value("networkId", "");
    paused.Browser = browser;
    paused.Request = RequestOf(params, mainFrameId);
    paused.IsNavigation = params.value("resourceType", "") == "Document";
    // A navigation is the program's to cancel first (UI thread).
    if (paused.IsNavigation && PostUITask([paused] {
          if (!BeforeBrowseCancels(paused)) {
            StartResourceJob(paused);
            return;
          }
          // The paused request must still be finished when the client cancels it, or it would hang
          // in the browser.
          paused.Session->Send("Fetch.failRequest",
                               {{"requestId", paused.RequestId}, {"errorReason", "Aborted"}},
                               paused.SessionId);
          ReleaseOf(paused.Browser);
        }))
      return;
    StartResourceJob(std::move(paused));
    return;
  }
  if (method == "Fetch.authRequired") {
    TDevToolsSession* s = &session;
    const std::string id = sessionId;
    // params is copied because the task runs after this call has returned. If posting fails, the
    // task's ReleaseOf does not run, so the reference is released here instead.
    if (!PostIOTask([s, id, browser, params] {
          AskCredentials(*s, id, browser, params);
          ReleaseOf(browser);
        })) {
      Log("an authentication challenge after the shutdown");
      ReleaseOf(browser);
    }
    return;
  }
  ReleaseOf(browser);
}

}  // namespace standin
