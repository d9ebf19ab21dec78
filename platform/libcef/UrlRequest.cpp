#include "platform/libcef/UrlRequest.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/libcef/Counted.h"
#include "platform/libcef/CookieJar.h"
#include "platform/libcef/CurlFetch.h"
#include "platform/libcef/NetErrors.h"
#include "platform/libcef/Runtime.h"
#include "platform/libcef/StandInLog.h"

namespace standin {
namespace {

void Log(const std::string& text) { StandInLog("url request: " + text); }

std::string Utf8(const std::wstring& s) {
  if (s.empty()) return {};
  const int len = static_cast<int>(s.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), len, out.data(), n, nullptr, nullptr);
  return out;
}
std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  const int len = static_cast<int>(s.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), len, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), len, out.data(), n);
  return out;
}
// Takes a user-free string's text and frees it.
std::string Take(cef_string_userfree_t s) {
  const std::string text = Utf8(TextOf(s));
  if (s) cef_string_userfree_utf16_free(s);
  return text;
}

// ---------------------------------------------------------------- response

// The answer of a URL request: filled once by the stand-in, then read-only.
struct TResponse {
  cef_response_t S{};
  std::atomic<long> Refs{1};
  int Error = 0, Status = 0;
  std::wstring StatusText, MimeType, Charset, Url;
  std::vector<std::pair<std::wstring, std::wstring>> Headers;
};
TResponse* Resp(cef_response_t* s) { return CountedOf<TResponse>(s); }

int CEF_CALLBACK RespIsReadOnly(cef_response_t*) { return 1; }
cef_errorcode_t CEF_CALLBACK RespGetError(cef_response_t* s) {
  return static_cast<cef_errorcode_t>(Resp(s)->Error);
}
void CEF_CALLBACK RespSetError(cef_response_t*, cef_errorcode_t) {}
int CEF_CALLBACK RespGetStatus(cef_response_t* s) { return Resp(s)->Status; }
void CEF_CALLBACK RespSetStatus(cef_response_t*, int) {}
cef_string_userfree_t CEF_CALLBACK RespGetStatusText(cef_response_t* s) {
  return UserFreeOf(Resp(s)->StatusText);
}
cef_string_userfree_t CEF_CALLBACK RespGetMimeType(cef_response_t* s) {
  return UserFreeOf(Resp(s)->MimeType);
}
cef_string_userfree_t CEF_CALLBACK RespGetCharset(cef_response_t* s) {
  return UserFreeOf(Resp(s)->Charset);
}
void CEF_CALLBACK RespSetText(cef_response_t*, const cef_string_t*) {}
cef_string_userfree_t CEF_CALLBACK RespGetHeaderByName(cef_response_t* s, const cef_string_t* name) {
  const std::wstring key = TextOf(name);
  for (const auto& h : Resp(s)->Headers)
    if (CompareStringOrdinal(h.first.c_str(), -1, key.c_str(), -1, TRUE) == CSTR_EQUAL)
      return UserFreeOf(h.second);
  return nullptr;
}
void CEF_CALLBACK RespSetHeaderByName(cef_response_t*, const cef_string_t*, const cef_string_t*, int) {}
void CEF_CALLBACK RespGetHeaderMap(cef_response_t* s, cef_string_multimap_t map) {
  for (const auto& h : Resp(s)->Headers) {
    const cef_string_t key = ViewOf(h.first), value = ViewOf(h.second);
    cef_string_multimap_append(map, &key, &value);
  }
}
void CEF_CALLBACK RespSetHeaderMap(cef_response_t*, cef_string_multimap_t) {}
cef_string_userfree_t CEF_CALLBACK RespGetUrl(cef_response_t* s) { return UserFreeOf(Resp(s)->Url); }

cef_response_t* NewUrlResponse(const TFetchResponse& answer) {
  auto* r = new TResponse;
  InitCounted(r);
  r->Error = answer.Error;
  r->Status = answer.Status;
  r->StatusText = Wide(answer.StatusText);
  r->MimeType = Wide(answer.MimeType());
  const std::string type = answer.Header("Content-Type");
  const size_t cs = type.find("charset=");
  if (cs != std::string::npos) r->Charset = Wide(type.substr(cs + 8, type.find(';', cs) - cs - 8));
  r->Url = Wide(answer.FinalUrl);
  for (const auto& h : answer.Headers) r->Headers.emplace_back(Wide(h.first), Wide(h.second));
  cef_response_t& s = r->S;
  s.is_read_only = &RespIsReadOnly;
  s.get_error = &RespGetError;
  s.set_error = &RespSetError;
  s.get_status = &RespGetStatus;
  s.set_status = &RespSetStatus;
  s.get_status_text = &RespGetStatusText;
  s.set_status_text = &RespSetText;
  s.get_mime_type = &RespGetMimeType;
  s.set_mime_type = &RespSetText;
  s.get_charset = &RespGetCharset;
  s.set_charset = &RespSetText;
  s.get_header_by_name = &RespGetHeaderByName;
  s.set_header_by_name = &RespSetHeaderByName;
  s.get_header_map = &RespGetHeaderMap;
  s.set_header_map = &RespSetHeaderMap;
  s.get_url = &RespGetUrl;
  s.set_url = &RespSetText;
  return &r->S;
}

// ---------------------------------------------------------------- the request's data

std::string PostBody(cef_post_data_t* post) {
  std::string body;
  if (!post) return body;
  size_t count = post->get_element_count(post);
  std::vector<cef_post_data_element_t*> elements(count, nullptr);
  if (count) post->get_elements(post, &count, elements.data());
  for (size_t i = 0; i < count; ++i) {
    cef_post_data_element_t* e = elements[i];
    if (!e) continue;
    if (e->get_type(e) == PDE_TYPE_BYTES) {
      std::string bytes(e->get_bytes_count(e), '\0');
      bytes.resize(e->get_bytes(e, bytes.size(), bytes.data()));
      body += bytes;
    } else if (e->get_type(e) == PDE_TYPE_FILE) {
      cef_string_userfree_t file = e->get_file(e);
      std::ifstream in(std::filesystem::path(TextOf(file)), std::ios::binary);
      if (file) cef_string_userfree_utf16_free(file);
      body.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ReleaseOf(e);
  }
  ReleaseOf(post);
  return body;
}

TFetchRequest ReadFetchRequest(cef_request_t* request, int& flags) {
  TFetchRequest fetch;
  fetch.Url = Take(request->get_url(request));
  fetch.Method = Take(request->get_method(request));
  if (fetch.Method.empty()) fetch.Method = "GET";
  cef_string_multimap_t map = cef_string_multimap_alloc();
  request->get_header_map(request, map);
  for (size_t i = 0, n = cef_string_multimap_size(map); i < n; ++i) {
    cef_string_t key = {}, value = {};
    cef_string_multimap_key(map, i, &key);
    cef_string_multimap_value(map, i, &value);
    fetch.Headers.emplace_back(Utf8(TextOf(&key)), Utf8(TextOf(&value)));
    cef_string_utf16_clear(&key);
    cef_string_utf16_clear(&value);
  }
  cef_string_multimap_free(map);
  fetch.Body = PostBody(request->get_post_data(request));
  flags = request->get_flags(request);
  fetch.UseCookieJar = (flags & UR_FLAG_ALLOW_STORED_CREDENTIALS) != 0;
  fetch.FollowRedirects = (flags & UR_FLAG_STOP_ON_REDIRECT) == 0;
  return fetch;
}

// ---------------------------------------------------------------- the URL request

struct TUrlRequest {
  cef_urlrequest_t S{};
  std::atomic<long> Refs{1};
  ~TUrlRequest() {
    ReleaseOf(Request);
    ReleaseOf(Client);
    ReleaseOf(Response);
  }
  // Set at creation.
  cef_request_t* Request = nullptr;
  cef_urlrequest_client_t* Client = nullptr;
  bool OnUI = true;  // else the IO thread
  bool DeliverData = true;
  TFetchRequest Fetch;
  TFetchCancel Cancel;
  // The creating thread's state, written there only.
  cef_urlrequest_status_t Status = UR_IO_PENDING;
  int Error = 0;
  cef_response_t* Response = nullptr;
};
TUrlRequest* Req(cef_urlrequest_t* s) { return CountedOf<TUrlRequest>(s); }

// The requests whose fetch runs, for the shutdown.
struct TRunning {
  std::mutex Lock;
  std::condition_variable Changed;
  std::set<TUrlRequest*> Requests;
};
TRunning& Running() {
  static TRunning* const running = new TRunning;  // never destroyed: threads may outlive exit
  return *running;
}

cef_request_t* CEF_CALLBACK GetRequest(cef_urlrequest_t* s) {
  AddRefOf(Req(s)->Request);
  return Req(s)->Request;
}
cef_urlrequest_client_t* CEF_CALLBACK GetClient(cef_urlrequest_t* s) {
  AddRefOf(Req(s)->Client);
  return Req(s)->Client;
}
cef_urlrequest_status_t CEF_CALLBACK GetRequestStatus(cef_urlrequest_t* s) { return Req(s)->Status; }
cef_errorcode_t CEF_CALLBACK GetRequestError(cef_urlrequest_t* s) {
  return static_cast<cef_errorcode_t>(Req(s)->Error);
}
cef_response_t* CEF_CALLBACK GetResponse(cef_urlrequest_t* s) {
  AddRefOf(Req(s)->Response);
  return Req(s)->Response;
}
int CEF_CALLBACK ResponseWasCached(cef_urlrequest_t*) { return 0; }
void CEF_CALLBACK CancelRequest(cef_urlrequest_t* s) { Req(s)->Cancel.Cancel(); }

// Runs fn on the creating thread with a reference to the request.
void PostToCreator(TUrlRequest* r, std::function<void(TUrlRequest*)> fn) {
  AddRefOf(&r->S);
  auto task = [r, fn = std::move(fn)] {
    fn(r);
    ReleaseOf(&r->S);
  };
  if (!(r->OnUI ? PostUITask(task) : PostIOTask(task))) ReleaseOf(&r->S);
}

void Complete(TUrlRequest* r, const TFetchResponse& answer) {
  r->Error = answer.Error;
  if (answer.Error == 0)
    r->Status = UR_SUCCESS;
  else
    r->Status = r->Cancel.Cancelled() ? UR_CANCELED : UR_FAILED;
  if (answer.Status > 0) r->Response = NewUrlResponse(answer);
  if (r->Client && r->Client->on_request_complete) {
    AddRefOf(&r->S);
    r->Client->on_request_complete(r->Client, &r->S);
  }
}

void RunFetch(TUrlRequest* r) {
  TFetchRequest fetch = r->Fetch;
  if (r->DeliverData) {
    fetch.OnData = [r](const char* data, size_t size) {
      auto bytes = std::make_shared<std::string>(data, size);
      PostToCreator(r, [bytes](TUrlRequest* q) {
        if (!q->Client || !q->Client->on_download_data) return;
        AddRefOf(&q->S);
        q->Client->on_download_data(q->Client, &q->S, bytes->data(), bytes->size());
      });
    };
  }
  fetch.OnProgress = [r](int64_t current, int64_t total) {
    PostToCreator(r, [current, total](TUrlRequest* q) {
      if (!q->Client || !q->Client->on_download_progress) return;
      AddRefOf(&q->S);
      q->Client->on_download_progress(q->Client, &q->S, current, total);
    });
  };
  auto answer = std::make_shared<TFetchResponse>(CurlFetch(fetch, &r->Cancel));
  if (r->DeliverData) answer->Body.clear();
  PostToCreator(r, [answer](TUrlRequest* q) { Complete(q, *answer); });
}

void Start(TUrlRequest* r) {
  TRunning& running = Running();
  {
    std::lock_guard<std::mutex> guard(running.Lock);
    running.Requests.insert(r);
  }
  AddRefOf(&r->S);  // the fetch thread's reference
  std::thread([r] {
    try {
      RunFetch(r);
    } catch (const std::exception& e) {
      Log(std::string("fetch failed: ") + e.what());
    }
    TRunning& running = Running();
    {
      std::lock_guard<std::mutex> guard(running.Lock);
      running.Requests.erase(r);
    }
    running.Changed.notify_all();
    ReleaseOf(&r->S);
  }).detach();
}

cef_urlrequest_t* NewUrlRequest(cef_request_t* request, cef_urlrequest_client_t* client, bool onUI) {
  auto* r = new TUrlRequest;
  InitCounted(r);
  r->Request = request;
  r->Client = client;
  r->OnUI = onUI;
  int flags = 0;
  r->Fetch = ReadFetchRequest(request, flags);
  r->DeliverData = (flags & UR_FLAG_NO_DOWNLOAD_DATA) == 0;
  cef_urlrequest_t& s = r->S;
  s.get_request = &GetRequest;
  s.get_client = &GetClient;
  s.get_request_status = &GetRequestStatus;
  s.get_request_error = &GetRequestError;
  s.get_response = &GetResponse;
  s.response_was_cached = &ResponseWasCached;
  s.cancel = &CancelRequest;
  return &r->S;
}

}  // namespace

void CancelUrlRequests(int timeoutMs) {
  TRunning& running = Running();
  std::unique_lock<std::mutex> lock(running.Lock);
  for (TUrlRequest* r : running.Requests) r->Cancel.Cancel();
  if (!running.Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return running.Requests.empty(); }))
    Log("requests still running at the shutdown");
}

}  // namespace standin

LIBCEF_EXPORT cef_urlrequest_t* cef_urlrequest_create(cef_request_t* request,
                                                      cef_urlrequest_client_t* client,
                                                      cef_request_context_t* request_context) {
  standin::ReleaseOf(request_context);  // every context shares the one jar
  const bool onUI = cef_currently_on(TID_UI) != 0;
  if (!request || (!onUI && !cef_currently_on(TID_IO))) {
    standin::Log(request ? "refused: not created on the UI or IO thread" : "refused: no request");
    standin::ReleaseOf(request);
    standin::ReleaseOf(client);
    return nullptr;
  }
  cef_urlrequest_t* created = standin::NewUrlRequest(request, client, onUI);
  standin::TUrlRequest* r = standin::CountedOf<standin::TUrlRequest>(created);
  // The jar is the browser's: it runs before a request that carries cookies.
  if (r->Fetch.UseCookieJar && onUI) {
    standin::SharedChromium();
    standin::SharedCookieJar();
  }
  standin::Start(r);
  return created;
}
