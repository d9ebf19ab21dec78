/*
 * Fetches each HTTP request on a detached thread of its own and reports to the program on the
 * engine thread that asked for it. cef_urlrequest_create determines that thread, NewUrlRequest
 * turns the program's request into a TFetchRequest, and Start launches RunFetch, which passes
 * data, progress and finally the answer through PostToCreator. The result fields are written only
 * in Complete, on the creating thread, without a lock. The set of running requests is shared
 * between threads under its own lock, and CancelUrlRequests uses it to stop them and wait.
 */
#include "platform/libcef/UrlRequest.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/libcef/Counted.h"
#include "platform/libcef/CookieJar.h"
#include "platform/libcef/CurlFetch.h"
#include "platform/libcef/NetObjects.h"
#include "platform/libcef/Runtime.h"
#include "platform/libcef/StandInLog.h"

namespace standin {
namespace {

void Log(const std::string& text) { StandInLog("url request: " + text); }

// The answer as an engine response.
cef_response_t* NewUrlResponse(const TFetchResponse& answer) {
  TResponseData d;
  d.Error = answer.Error;
  d.Status = answer.Status;
  d.StatusText = answer.StatusText;
  d.MimeType = answer.MimeType();
  const std::string type = answer.Header("Content-Type");
  const size_t cs = type.find("charset=");
  // For "text/html; charset=utf-8; x=y", cs is 11 and the next semicolon is at 24, so 5 characters
  // are taken from 19: "utf-8". With no later semicolon, find gives npos, the count stays huge and
  // substr takes the rest.
  if (cs != std::string::npos) d.Charset = type.substr(cs + 8, type.find(';', cs) - cs - 8);
  d.Url = answer.FinalUrl;
  d.Headers = answer.Headers;
  return NewResponse(d);
}

// The fetch of a request the program made (read through its members).
TFetchRequest ReadFetchRequest(cef_request_t* request, int& flags) {
  const TRequestData d = ReadRequest(request);
  TFetchRequest fetch;
  fetch.Url = d.Url;
  fetch.Method = d.Method.empty() ? "GET" : d.Method;
  fetch.Headers = d.Headers;
  fetch.Body = d.Body;
  flags = d.Flags;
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
  // Used across threads: cancel and the shutdown set it while CurlFetch holds a pointer to it, and
  // Complete reads it afterwards.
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
  // Plain pointers without a reference of their own; each is valid while listed because the fetch
  // thread holds one.
  std::set<TUrlRequest*> Requests;
};
TRunning& Running() {
  static TRunning* const running = new TRunning;  // never destroyed: threads may outlive exit
  return *running;
}

cef_request_t* CEF_CALLBACK GetRequest(cef_urlrequest_t* s) {
  // The caller receives a reference of its own here, as in GetClient and GetResponse, and has to
  // release it.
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
  // This reference keeps the request alive while the task waits in the queue, even if the fetch
  // thread has ended by then. The task gives it back after fn; when posting fails, the task never
  // runs, so it is given back below.
  AddRefOf(&r->S);
  auto task = [r, fn = std::move(fn)] {
    fn(r);
    ReleaseOf(&r->S);
  };
  if (!(r->OnUI ? PostUITask(task) : PostIOTask(task))) ReleaseOf(&r->S);
}

void Complete(TUrlRequest* r, const TFetchResponse& answer) {
  r->Error = answer.Error;
  // The error decides first: a cancel that arrives after the fetch succeeded still ends as
  // UR_SUCCESS. A 404 without a fetch error is also UR_SUCCESS, with its response set.
  if (answer.Error == 0)
    r->Status = UR_SUCCESS;
  else
    r->Status = r->Cancel.Cancelled() ? UR_CANCELED : UR_FAILED;
  if (answer.Status > 0) r->Response = NewUrlResponse(answer);
  if (r->Client && r->Client->on_request_complete) {
    // The callee takes over one reference to each object argument, so one is added before the
    // call; the data and progress callbacks do the same.
    AddRefOf(&r->S);
    r->Client->on_request_complete(r->Client, &r->S);
  }
}

void RunFetch(TUrlRequest* r) {
  TFetchRequest fetch = r->Fetch;
  if (r->DeliverData) {
    fetch.OnData = [r](const char* data, size_t size) {
      // The data is copied because the client sees it later, on another thread, when curl's buffer
      // may have been reused.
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
  // The client has had the body in pieces, and Complete uses only the status, headers and other
  // details, so the bytes need not travel along.
  if (r->DeliverData) answer->Body.clear();
  // Posted after CurlFetch has returned, so it queues behind the data and progress tasks of this
  // fetch.
  PostToCreator(r, [answer](TUrlRequest* q) { Complete(q, *answer); });
}

void Start(TUrlRequest* r) {
  TRunning& running = Running();
  {
    std::lock_guard<std::mutex> guard(running.Lock);
    // Listed before the thread starts; otherwise a quick fetch could erase itself first and leave
    // a stale entry behind.
    running.Requests.insert(r);
  }
  AddRefOf(&r->S);  // the fetch thread's reference
  std::thread([r] {
    // An exception leaving a thread's function would terminate the whole process.
    try {
      RunFetch(r);
    } catch (const std::exception& e) {
      Log(std::string("fetch failed: ") + e.what());
    }
    TRunning& running = Running();
    {
      std::lock_guard<std::mutex> guard(running.Lock);
      // Erased before the reference is released, so CancelUrlRequests, which walks the set under
      // the same lock, cannot meet a destroyed request.
      running.Requests.erase(r);
    }
    running.Changed.notify_all();
    ReleaseOf(&r->S);
  }).detach();
}

cef_urlrequest_t* NewUrlRequest(cef_request_t* request, cef_urlrequest_client_t* client, bool onUI) {
  auto* r = new TUrlRequest;
  InitCounted(r);
  // Both references are taken over from the caller without adding any; the destructor releases
  // them.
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
  // The lock keeps the listed requests alive during this loop. The wait below then lets go of it,
  // so that the fetch threads can erase themselves.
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
    // The references passed in belong to this function, so a refusal has to release them too.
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
