// Times the stand-in's request interception from the program's side.
//   InterceptBench stream <MB> <runs>   the program's stream resource
//       handler's read loop over <MB> MB (64 KB reads, as the stand-in
//       reads) against one memcpy of the same buffer: "stream_read <ms>",
//       "memcpy <ms>" (medians)
//   InterceptBench bridge <posts>       a page posts to the bridge <posts>
//       times in turn, the handler answering from memory: "bridge <ms>",
//       the median round trip measured by the page
//   InterceptBench many <runs> [<base url>]   a page with 100 small scripts:
//       without a base URL the handler chain serves page and scripts; with
//       one they come from that server (fetched by the stand-in, or by
//       Chromium with VEL_LIBCEF_FETCH=chromium): "many <ms>", the median
//       time from navigation start to the load event, measured by the page
//   InterceptBench big <MB>             a page fetches <MB> MB answered by
//       the stream handler: "big <ms>" as the page measures it
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchTiming.h"
#include "client/browser/CEFUtil.h"
#include "client/browser/CEFWrapClient.h"
#include "client/shell/EnginesUtil.h"
#include "common/Streams.h"

namespace {

// A CEF callback struct with static lifetime. The reference calls do nothing because the object
// outlives the engine, and S{} leaves unset callbacks null, which CEF takes as default behaviour.
template <class T>
struct TStatic {
  T S{};
  TStatic() {
    // CEF reads the size to learn which layout of the struct it was given, so it has to be that of
    // the whole T, not of the base.
    S.base.size = sizeof(T);
    S.base.add_ref = [](cef_base_ref_counted_t*) CEF_CALLBACK {};
    S.base.release = [](cef_base_ref_counted_t*) CEF_CALLBACK -> int { return 0; };
  }
};
// In CEF's C interface an object passed to a callback or returned by a getter carries a reference
// that the receiver has to drop; without this call the browser would stay referenced at shutdown.
template <class T>
void ReleaseArg(T* p) {
  if (p && p->base.release) p->base.release(&p->base);
}

// Keeps ASCII and turns every other UTF-16 unit into '?', so the result has as many characters as
// the input.
std::string Narrow(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) out += static_cast<char>(c < 128 ? c : '?');
  return out;
}

std::string PathOf(const std::wstring& url) {
  const size_t host = url.find(L"://");
  const size_t path = url.find(L'/', host == std::wstring::npos ? 0 : host + 3);
  return path == std::wstring::npos ? "/" : Narrow(url.substr(path, url.find(L'?', path) - path));
}

// Each post is awaited before the next starts, so the times don't overlap. The median leaves the
// page through the title, which RunPage watches.
const char kBridgePage[] = R"(<!DOCTYPE html><html><head><title>Bridge</title></head><body><script>
function post(i) { return new Promise(done => { const x = new XMLHttpRequest();
  x.open('POST', '/client_alert_bridge.htm', true); x.onload = done; x.send('ClientAlert:' + i); }); }
(async () => { const n = +location.search.substring(1); const t = [];
  for (let i = 0; i < n; i++) { const s = performance.now(); await post(i); t.push(performance.now() - s); }
  t.sort((a, b) => a - b); document.title = 'done:' + t[t.length >> 1].toFixed(3); })();
</script></body></html>)";

// The clock stops once the whole body is in an ArrayBuffer. The byte count follows the time, so 3
// MB end in ":3145728" and a short body shows in the output.
const char kBigPage[] = R"(<!DOCTYPE html><html><head><title>Big</title></head><body><script>
const s = performance.now();
fetch('/big.bin').then(r => r.arrayBuffer()).then(b => {
  document.title = 'done:' + (performance.now() - s).toFixed(3) + ':' + b.byteLength; });
</script></body></html>)";

// 100 scripts whose names carry the run, so that no run reads the cache.
std::string ManyPage(const std::string& run) {
  std::string page = "<!DOCTYPE html><html><head><title>Many</title>";
  for (int i = 0; i < 100; ++i) page += "<script src=\"/r/" + run + "-" + std::to_string(i) + ".js\"></script>";
  // onload waits for the scripts, each of which adds 1 to window.c; performance.now() counts from
  // the navigation start. A complete run gives a title like "done:12.345:100".
  page += "</head><body><script>window.onload = () => { document.title = 'done:' + "
          "performance.now().toFixed(3) + ':' + window.c; };</script></body></html>";
  return page;
}

// Builds a 200 response that owns its stream. The write length is an int32_t, so a body has to
// stay below 2 GiB.
TCefPtr<ICefResourceHandler> Answer(const std::string& body, const wchar_t* mime) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->Write(body.data(), static_cast<int32_t>(body.size()));
  // Writing leaves the position at the end, where the handler would find nothing to read.
  stream->SetPosition(0);
  return TCefPtr<ICefResourceHandler>(new TCefStreamResourceHandler(std::move(stream), 200, L"OK", mime, {}));
}

// Filled by main before the page is loaded, as the request for /big.bin takes its body from here.
std::string BigBody;
bool Serve = true;  // the handler chain answers (else the network)

// Only GetResourceHandler takes part in the benchmark; the other overrides let the load go on
// unchanged.
class TBenchResources : public TCefResourceRequestHandlerOwn {
 public:
  TCefPtr<ICefCookieAccessFilter> GetCookieAccessFilter(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                                                        const TCefPtr<ICefRequest>&) override {
    return nullptr;
  }
  cef_return_value_t OnBeforeResourceLoad(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                                          const TCefPtr<ICefRequest>&, const TCefPtr<ICefRequestCallback>&) override {
    return RV_CONTINUE;
  }
  TCefPtr<ICefResourceHandler> GetResourceHandler(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                                                  const TCefPtr<ICefRequest>& request) override {
    // A null handler makes the engine load the resource itself.
    if (!Serve) return nullptr;
    const std::wstring url = request->GetUrl();
    const std::string path = PathOf(url);
    if (path == "/client_alert_bridge.htm") return Answer("ok", L"text/plain");
    if (path == "/bridge") return Answer(kBridgePage, L"text/html");
    if (path == "/big") return Answer(kBigPage, L"text/html");
    if (path == "/big.bin") return Answer(BigBody, L"application/octet-stream");
    if (path == "/many") {
      const size_t q = url.find(L'?');
      // The query becomes the run's name: "/many?3" asks for "/r/3-0.js" to "/r/3-99.js".
      return Answer(ManyPage(q == std::wstring::npos ? "0" : Narrow(url.substr(q + 1))), L"text/html");
    }
    if (path.rfind("/r/", 0) == 0) return Answer("window.c=(window.c||0)+1;", L"text/javascript");
    // Other requests, such as one for an icon, get an empty answer instead of going out to the
    // network.
    return Answer("", L"text/plain");
  }
  void OnResourceRedirect(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&, const TCefPtr<ICefRequest>&,
                          const TCefPtr<ICefResponse>&, std::wstring&) override {}
  bool OnResourceResponse(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&, const TCefPtr<ICefRequest>&,
                          const TCefPtr<ICefResponse>&) override {
    return false;
  }
  TCefPtr<ICefResponseFilter> GetResourceResponseFilter(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                                                        const TCefPtr<ICefRequest>&,
                                                        const TCefPtr<ICefResponse>&) override {
    return nullptr;
  }
  void OnResourceLoadComplete(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&, const TCefPtr<ICefRequest>&,
                              const TCefPtr<ICefResponse>&, cef_urlrequest_status_t, int64) override {}
  void OnProtocolExecution(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&, const TCefPtr<ICefRequest>&,
                           bool&) override {}
};

// Hands the same resource handler to every request, so no handler set-up per request enters the
// times.
class TBenchRequests : public TCefRequestHandlerDefaultImp {
 public:
  TCefPtr<TBenchResources> Resources{new TBenchResources};
  TCefPtr<ICefResourceRequestHandler> GetResourceRequestHandler(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                                                                const TCefPtr<ICefRequest>&, int, int,
                                                                const std::wstring&, bool&) override {
    return Resources;
  }
};

TStatic<cef_client_t> Client;
TStatic<cef_display_handler_t> Display;
// A plain pointer, set before the browser exists and not deleted, so no destructor releases the
// handler after ShutdownCef.
TCefPtr<TBenchRequests>* Requests = nullptr;
// Written by on_title_change and polled by RunPage.
std::wstring Title;

std::wstring EngineFolder() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring folder(self);
  return folder.substr(0, folder.find_last_of(L'\\')) + L"\\platform\\libcef";
}

// Loads url and waits for a title "done:..."; what follows "done:".
std::string RunPage(cef_browser_t*& browser, const std::wstring& url) {
  // Has to come before the navigation: the "done:" of the previous run would end the wait at once.
  Title.clear();
  // Borrows the buffer of url; the null destructor keeps CEF from freeing it.
  const cef_string_t u = {const_cast<char16*>(url.c_str()), url.size(), nullptr};
  // The first call creates the browser with url as its first page; later calls navigate that same
  // browser.
  if (!browser) {
    cef_window_info_t info = {};
    info.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    info.width = 800;
    info.height = 600;
    browser = cef_browser_host_create_browser_sync(&info, &Client.S, &u, nullptr, nullptr, nullptr);
    if (!browser) return "";
  } else {
    cef_frame_t* frame = browser->get_main_frame(browser);
    frame->load_url(frame, &u);
    ReleaseArg(frame);
  }
  const DWORD start = GetTickCount();
  // The unsigned difference stays right when the tick count wraps. After 120 seconds the wait is
  // given up.
  while (Title.rfind(L"done:", 0) != 0 && GetTickCount() - start < 120000) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    // With the external message pump the engine's work on this thread advances through this call.
    DoCefMessageLoopWork();
    Sleep(0);
  }
  return Narrow(Title.size() > 5 ? Title.substr(5) : L"");
}

// Takes a copy, since it sorts. An even count gives the upper middle value, v[2] of four; no
// values give 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int StreamBench(int megabytes, int runs) {
  const size_t size = static_cast<size_t>(megabytes) * 1024 * 1024;
  std::string source(size, 'x');
  for (size_t i = 0; i < size; ++i) source[i] = static_cast<char>(i * 131);
  // Each read asks for 64 KiB, even the last one at offset size, so the spare room keeps the
  // requested range inside the buffer. The vector's zero fill also touches the memory before the
  // timing.
  std::vector<char> target(size + 65536);
  std::vector<double> reads;
  for (int run = 0; run < std::max(runs, 1); ++run) {
    // The handler and its stream are made first: only the read loop is timed.
    auto stream = std::make_unique<TMemoryStream>();
    stream->Reserve(static_cast<int64_t>(size));
    stream->Write(source.data(), static_cast<int32_t>(size));
    stream->SetPosition(0);
    TCefPtr<ICefResourceHandler> h(
        new TCefStreamResourceHandler(std::move(stream), 200, L"OK", L"application/octet-stream", {}));
    // The loop goes through the C struct, the way the engine calls the handler, so the wrapper's
    // cost is part of the time.
    cef_resource_handler_t* c = static_cast<cef_resource_handler_t*>(h->Wrap());
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    // Both the write offset and the total; a read that returns 0 or delivers no bytes ends the
    // loop.
    size_t used = 0;
    int got = 0;
    while (c->read(c, target.data() + used, 65536, &got, nullptr) && got > 0) used += static_cast<size_t>(got);
    QueryPerformanceCounter(&t1);
    c->base.release(&c->base);
    if (used != size) std::printf("short read %u\n", static_cast<unsigned>(used));
    // Ticks to milliseconds: 25000 ticks at 10 MHz are 2.5 ms.
    reads.push_back(1000.0 * static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(f.QuadPart));
  }
  const double read = Median(reads);
  // The lower bound to compare with: the same number of bytes moved in one call.
  const double copy = bench::MedianMs(runs, [&] { std::memcpy(target.data(), source.data(), size); });
  std::printf("stream_read %.3f\nmemcpy %.3f\n", read, copy);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The engine starts this program again for its child processes, whose command line is not the
  // benchmark's, so this comes before the arguments are read.
  if (IsCefSubProcess()) {
    TAppParams params;
    InitAppParams(params);
    params.EngineFolder = EngineFolder();
    ExecuteCefSubProcess(params);
    return CefSubProcessExitCode();
  }
  if (argc < 3) return 1;
  const std::string mode = argv[1];
  const int count = std::atoi(argv[2]);
  // Needs no browser, so it returns before the engine is started; count is the megabytes here.
  if (mode == "stream") return StreamBench(count, argc > 3 ? std::atoi(argv[3]) : 5);
  TAppParams params;
  InitAppParams(params);
  params.EngineFolder = EngineFolder();
  params.ExternalMessagePump = true;
  if (!InitializeCef(params, L"", L"", L"", L"", L"", 0, L"", 0)) return 2;
  Requests = new TCefPtr<TBenchRequests>(new TBenchRequests);
  Client.S.get_display_handler = [](cef_client_t*) CEF_CALLBACK -> cef_display_handler_t* { return &Display.S; };
  // CEF wants plain function pointers, so the lambdas capture nothing and reach their state
  // through globals.
  Client.S.get_request_handler = [](cef_client_t*) CEF_CALLBACK -> cef_request_handler_t* {
    return static_cast<cef_request_handler_t*>((*Requests)->Wrap());
  };
  Display.S.on_title_change = [](cef_display_handler_t*, cef_browser_t* b, const cef_string_t* t) CEF_CALLBACK {
    Title.assign(t->str, t->length);
    ReleaseArg(b);
  };
  cef_browser_t* browser = nullptr;
  if (mode == "bridge") {
    // The page reads the number of posts from its query.
    std::printf("bridge %s\n", RunPage(browser, L"http://bench.test/bridge?" + std::to_wstring(count)).c_str());
  } else if (mode == "big") {
    BigBody.assign(static_cast<size_t>(count) * 1024 * 1024, 'b');
    std::printf("big %s\n", RunPage(browser, L"http://bench.test/big").c_str());
  } else if (mode == "many") {
    std::wstring base = L"http://bench.test";
    if (argc > 3) {
      // Set before the first load, so that the page itself also comes from the server.
      Serve = false;
      const std::string b = argv[3];
      base.assign(b.begin(), b.end());
    }
    std::vector<double> times;
    for (int run = 0; run <= count; ++run) {
      const std::string got = RunPage(browser, base + L"/many?" + std::to_wstring(run));
      // A run where scripts are missing is reported, with its time still counted.
      if (got.find(":100") == std::string::npos) std::printf("run %d: %s\n", run, got.c_str());
      // atof stops at the second colon: "12.345:100" gives 12.345.
      if (run > 0) times.push_back(std::atof(got.c_str()));  // the first run warms up
    }
    std::printf("many %.3f\n", Median(times));
  }
  std::fflush(stdout);
  if (browser) {
    cef_browser_host_t* host = browser->get_host(browser);
    // The 1 forces the close, so no page handler can hold it up.
    host->close_browser(host, 1);
    ReleaseArg(host);
    ReleaseArg(browser);
  }
  // Comes after the host and browser references are dropped, as CEF expects no live objects at
  // shutdown.
  ShutdownCef();
  return 0;
}
