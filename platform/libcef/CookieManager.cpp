#include "platform/libcef/CookieManager.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/libcef/Chromium.h"
#include "platform/libcef/CookieJar.h"
#include "platform/libcef/Counted.h"
#include "platform/libcef/Runtime.h"
#include "platform/libcef/StandInLog.h"

namespace standin {
namespace {

std::string Utf8(const cef_string_t* s) { return Utf8Of(TextOf(s)); }

void SetText(const std::string& utf8, cef_string_t* out) {
  cef_string_utf8_to_utf16(utf8.data(), utf8.size(), out);
}

// The thread that talks to the browser for the jar: one queue, run in order.
// It ends after a few idle seconds and the next task starts a new one:
// cookies are touched in bursts (a page load, a log-in), and a parked thread
// keeps its stack for the whole session.
class TJarThread {
 public:
  void Push(std::function<void()> fn) {
    std::lock_guard<std::mutex> guard(FLock);
    FQueue.push_back(std::move(fn));
    if (!FRunning) {
      FRunning = true;
      // Detached: the holder is never destroyed, and a thread that ends
      // leaves nothing to join.
      std::thread([this] { Run(); }).detach();
    }
    FChanged.notify_all();
  }

 private:
  static constexpr auto kIdleEnd = std::chrono::seconds(5);

  void Run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(FLock);
        if (!FChanged.wait_for(lock, kIdleEnd, [this] { return !FQueue.empty(); })) {
          FRunning = false;  // under the lock: the next Push starts a new thread
          return;
        }
        fn = std::move(FQueue.front());
        FQueue.pop_front();
      }
      try {
        fn();
      } catch (const std::exception& e) {
        StandInLog(std::string("cookies: a jar task failed: ") + e.what());
      }
    }
  }
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<std::function<void()>> FQueue;
  bool FRunning = false;
};

// Never destroyed: a task may still run on its thread when the process ends.
TJarThread& JarThread() {
  static TJarThread* const thread = new TJarThread;
  return *thread;
}

TCookieData FromEngine(const cef_cookie_t& c) {
  TCookieData cookie;
  cookie.Name = Utf8(&c.name);
  cookie.Value = Utf8(&c.value);
  cookie.Domain = Utf8(&c.domain);
  cookie.Path = Utf8(&c.path);
  cookie.Secure = c.secure != 0;
  cookie.HttpOnly = c.httponly != 0;
  cookie.HasExpires = c.has_expires != 0;
  if (cookie.HasExpires) cef_time_to_doublet(&c.expires, &cookie.Expires);
  cookie.SameSite = c.same_site;
  return cookie;
}

// An engine cookie record holding copies of cookie's texts; Clear frees them.
struct TEngineCookie {
  cef_cookie_t C{};
  explicit TEngineCookie(const TCookieData& cookie) {
    SetText(cookie.Name, &C.name);
    SetText(cookie.Value, &C.value);
    SetText(cookie.Domain, &C.domain);
    SetText(cookie.Path, &C.path);
    C.secure = cookie.Secure;
    C.httponly = cookie.HttpOnly;
    cef_time_now(&C.creation);
    C.last_access = C.creation;
    C.has_expires = cookie.HasExpires;
    if (cookie.HasExpires) cef_time_from_doublet(cookie.Expires, &C.expires);
    C.same_site = static_cast<cef_cookie_same_site_t>(cookie.SameSite);
    C.priority = CEF_COOKIE_PRIORITY_MEDIUM;
  }
  ~TEngineCookie() {
    cef_string_utf16_clear(&C.name);
    cef_string_utf16_clear(&C.value);
    cef_string_utf16_clear(&C.domain);
    cef_string_utf16_clear(&C.path);
  }
  TEngineCookie(const TEngineCookie&) = delete;
  TEngineCookie& operator=(const TEngineCookie&) = delete;
};

// A reference held by a std::function (released with the last copy).
template <class T>
std::shared_ptr<T> Hold(T* p) {
  return std::shared_ptr<T>(p, [](T* q) { ReleaseOf(q); });
}

void CompleteLater(cef_completion_callback_t* callback) {
  if (!callback) return;
  auto held = Hold(callback);
  if (!PostUITask([held] { held->on_complete(held.get()); })) held.reset();
}

// Calls the visitor for every cookie on the UI thread, then deletes the
// cookies it asked to delete (jar thread); the visitor is released on the UI
// thread once they are gone, so its release tells that the visit is over.
void Visit(const std::shared_ptr<cef_cookie_visitor_t>& visitor,
           const std::vector<TCookieData>& cookies) {
  std::vector<TCookieData> doomed;
  const int total = static_cast<int>(cookies.size());
  for (int i = 0; i < total; ++i) {
    TEngineCookie engine(cookies[static_cast<size_t>(i)]);
    int deleteCookie = 0;
    const int more = visitor->visit(visitor.get(), &engine.C, i, total, &deleteCookie);
    if (deleteCookie) doomed.push_back(cookies[static_cast<size_t>(i)]);
    if (!more) break;
  }
  if (doomed.empty()) return;
  JarThread().Push([doomed, held = visitor]() mutable {
    SharedCookieJar().Remove(doomed);
    if (!PostUITask([held] {})) held.reset();  // the last release, on the UI thread
  });
}

bool StartVisit(cef_cookie_visitor_t* visitor, std::function<bool(std::vector<TCookieData>&)> get) {
  if (!visitor) return false;
  auto held = Hold(visitor);
  auto cookies = std::make_shared<std::vector<TCookieData>>();
  return RunOnJarThread([cookies, get] { get(*cookies); }, [held, cookies] { Visit(held, *cookies); });
}

// The manager: one object for the process, never freed.
struct TCookieManager {
  cef_cookie_manager_t S{};
  std::atomic<long> Refs{1};
};

void CEF_CALLBACK SetSupportedSchemes(cef_cookie_manager_t*, cef_string_list_t, int,
                                      cef_completion_callback_t* callback) {
  CompleteLater(callback);
}

int CEF_CALLBACK VisitAllCookies(cef_cookie_manager_t*, cef_cookie_visitor_t* visitor) {
  return StartVisit(visitor, [](std::vector<TCookieData>& out) {
    return SharedCookieJar().GetAll(out);
  });
}

int CEF_CALLBACK VisitUrlCookies(cef_cookie_manager_t*, const cef_string_t* url, int includeHttpOnly,
                                 cef_cookie_visitor_t* visitor) {
  const std::string target = Utf8(url);
  if (SplitUrl(target).Host.empty()) {
    ReleaseOf(visitor);
    return 0;
  }
  return StartVisit(visitor, [target, includeHttpOnly](std::vector<TCookieData>& out) {
    return SharedCookieJar().GetForUrl(target, includeHttpOnly != 0, out);
  });
}

int CEF_CALLBACK SetCookie(cef_cookie_manager_t*, const cef_string_t* url, const cef_cookie_t* cookie,
                           cef_set_cookie_callback_t* callback) {
  auto held = callback ? Hold(callback) : nullptr;
  const std::string target = Utf8(url);
  if (!cookie || SplitUrl(target).Host.empty() || Utf8(&cookie->name).empty()) return 0;
  const TCookieData data = FromEngine(*cookie);
  if (!DomainCoversUrl(data.Domain, target)) return 0;  // a cookie for another site
  auto ok = std::make_shared<bool>(false);
  return RunOnJarThread([ok, target, data] { *ok = SharedCookieJar().Set(target, data); },
                        [ok, held, target] {
                          if (!*ok) StandInLog("cookies: not set for " + target);
                          if (held) held->on_complete(held.get(), *ok);
                        });
}

int CEF_CALLBACK DeleteCookies(cef_cookie_manager_t*, const cef_string_t* url,
                               const cef_string_t* name, cef_delete_cookies_callback_t* callback) {
  auto held = callback ? Hold(callback) : nullptr;
  const std::string target = Utf8(url), cookieName = Utf8(name);
  if (!target.empty() && SplitUrl(target).Host.empty()) return 0;
  auto count = std::make_shared<int>(0);
  return RunOnJarThread(
      [count, target, cookieName] { *count = SharedCookieJar().Delete(target, cookieName); },
      [count, held] {
        if (held) held->on_complete(held.get(), *count < 0 ? 0 : *count);
      });
}

int CEF_CALLBACK FlushStore(cef_cookie_manager_t*, cef_completion_callback_t* callback) {
  // The jar is the browser's; it writes its store itself.
  CompleteLater(callback);
  return 1;
}

void CEF_CALLBACK ManagerAddRef(cef_base_ref_counted_t* self) {
  ++reinterpret_cast<TCookieManager*>(self)->Refs;
}
int CEF_CALLBACK ManagerRelease(cef_base_ref_counted_t* self) {
  --reinterpret_cast<TCookieManager*>(self)->Refs;  // the process keeps the last reference
  return 0;
}
int CEF_CALLBACK ManagerHasOneRef(cef_base_ref_counted_t* self) {
  return reinterpret_cast<TCookieManager*>(self)->Refs == 1;
}
int CEF_CALLBACK ManagerHasRefs(cef_base_ref_counted_t*) { return 1; }

TCookieManager& GlobalManager() {
  static TCookieManager* const manager = [] {
    auto* m = new TCookieManager;
    m->S.base.size = sizeof(m->S);
    m->S.base.add_ref = &ManagerAddRef;
    m->S.base.release = &ManagerRelease;
    m->S.base.has_one_ref = &ManagerHasOneRef;
    m->S.base.has_at_least_one_ref = &ManagerHasRefs;
    m->S.set_supported_schemes = &SetSupportedSchemes;
    m->S.visit_all_cookies = &VisitAllCookies;
    m->S.visit_url_cookies = &VisitUrlCookies;
    m->S.set_cookie = &SetCookie;
    m->S.delete_cookies = &DeleteCookies;
    m->S.flush_store = &FlushStore;
    FillMissingMembers(m->S);
    return m;
  }();
  return *manager;
}

}  // namespace

bool RunOnJarThread(std::function<void()> work, std::function<void()> done) {
  return PostUITask([work = std::move(work), done = std::move(done)]() mutable {
    if (!SharedChromium()) StandInLog("cookies: no browser, the jar is empty");
    JarThread().Push([work = std::move(work), done = std::move(done)]() mutable {
      work();
      PostUITask(std::move(done));
    });
  });
}

}  // namespace standin

LIBCEF_EXPORT cef_cookie_manager_t* cef_cookie_manager_get_global_manager(
    cef_completion_callback_t* callback) {
  standin::TCookieManager& manager = standin::GlobalManager();
  standin::CompleteLater(callback);
  ++manager.Refs;
  return &manager.S;
}
