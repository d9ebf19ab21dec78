// The sub-frames of a page through the stand-in, with a real browser behind
// it and every page answered by the program's own stream handlers: a page
// holding an iframe reports the frame's load start and load end (with the
// frame's URL, name, parent, status and an identifier of its own) before
// its own load end; a frame added later, one whose document is missing and
// one navigated by the program report theirs after the page's; script run
// in a frame object runs in that frame; a removed frame's object turns
// invalid.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/browser/CEFUtil.h"
#include "client/browser/CEFWrapClient.h"
#include "client/shell/EnginesUtil.h"
#include "common/Streams.h"
#include "tests/browser/CefTestSupport.h"
#include "tests/browser/StandInEngine.h"
#include "tests/libcef/RawClient.h"

namespace {

using ceftest::Narrow;
using ceftest::ReleaseArg;
using ceftest::StandInFolder;

// This program is also the watchdog sub-process of the stand-in.
const int SubProcessHook =
    testsupport::RunAsEngineSubProcess(IsCefSubProcess(), ceftest::StandInFolder());

const std::string Site = "http://frames.test";

// The pages of the test, by path (query cut off); any other path is 404.
const std::map<std::string, std::string>& Pages() {
  static const std::map<std::string, std::string> pages = {
      {"/outer",
       "<!DOCTYPE html><html><head><title>Outer</title></head><body>"
       "<iframe id=\"chat\" name=\"chatframe\" src=\"/inner?n=1\"></iframe></body></html>"},
      {"/inner",
       "<!DOCTYPE html><html><head><title>Inner</title></head><body>"
       "<script>var innerValue = 'in';</script>inner</body></html>"},
      {"/nested",
       "<!DOCTYPE html><html><body><iframe name=\"deep\" src=\"/inner?n=deep\"></iframe></body></html>"},
      {"/plain", "<!DOCTYPE html><html><head><title>Plain</title></head><body>plain</body></html>"},
  };
  return pages;
}

std::string PathOf(const std::wstring& url) {
  const size_t host = url.find(L"://");
  const size_t path = url.find(L'/', host == std::wstring::npos ? 0 : host + 3);
  const std::string rest = path == std::wstring::npos ? "/" : Narrow(url.substr(path));
  return rest.substr(0, rest.find('?'));
}

// Every request answered here from the table above.
class TPagesHandler : public TCefResourceRequestHandlerOwn {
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
    auto found = Pages().find(PathOf(request->GetUrl()));
    const std::string body = found != Pages().end() ? found->second : "<html><body>missing</body></html>";
    auto stream = std::make_unique<TMemoryStream>();
    stream->Write(body.data(), static_cast<int32_t>(body.size()));
    stream->SetPosition(0);
    const bool ok = found != Pages().end();
    return TCefPtr<ICefResourceHandler>(new TCefStreamResourceHandler(
        std::move(stream), ok ? 200 : 404, ok ? L"OK" : L"Not Found", L"text/html", {}));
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

class TPagesRequestHandler : public TCefRequestHandlerDefaultImp {
 public:
  TCefPtr<TPagesHandler> Resources{new TPagesHandler};
  TCefPtr<ICefResourceRequestHandler> GetResourceRequestHandler(const TCefPtr<ICefBrowser>&,
                                                                const TCefPtr<ICefFrame>&,
                                                                const TCefPtr<ICefRequest>&, int, int,
                                                                const std::wstring&, bool&) override {
    return Resources;
  }
};

std::string TakeUrl(cef_frame_t* frame) { return ceftest::TakeText(frame->get_url(frame)); }

// The raw client: each load start and end as a line "start|end:main|sub:
// status:path?query:name", titles as "title:..."; the sub-frames' objects
// are kept (with their references) in the order their loads ended.
struct TTestClient : ceftest::TRawClient {
  TCefPtr<TPagesRequestHandler> Handler{new TPagesRequestHandler};
  ceftest::TEventLines Events;
  std::vector<cef_frame_t*> SubFrames;
  int64 MainIdentifier = 0;

  static TTestClient* Self() { return CurrentAs<TTestClient>(); }

  static std::string Line(const char* what, cef_frame_t* f, int status) {
    const std::string url = TakeUrl(f);
    const std::string name = ceftest::TakeText(f->get_name(f));
    return std::string(what) + (f->is_main(f) ? ":main:" : ":sub:") + std::to_string(status) + ":" +
           (url.rfind(Site, 0) == 0 ? url.substr(Site.size()) : url) + ":" + name;
  }

  TTestClient() {
    Load.Offered = Display.Offered = Life.Offered = true;
    Requests.Instead = [this] { return static_cast<cef_request_handler_t*>(Handler->Wrap()); };
    Load.S.on_load_start = [](cef_load_handler_t*, cef_browser_t* b, cef_frame_t* f,
                              cef_transition_type_t) CEF_CALLBACK {
      Self()->Events.Add(Line("start", f, 0));
      ReleaseArg(b);
      ReleaseArg(f);
    };
    Load.S.on_load_end = [](cef_load_handler_t*, cef_browser_t* b, cef_frame_t* f, int status) CEF_CALLBACK {
      Self()->Events.Add(Line("end", f, status));
      if (f->is_main(f)) {
        Self()->MainIdentifier = f->get_identifier(f);
        ReleaseArg(f);
      } else {
        Self()->SubFrames.push_back(f);  // keeps the reference
      }
      ReleaseArg(b);
    };
    Display.S.on_title_change = [](cef_display_handler_t*, cef_browser_t* b, const cef_string_t* title) CEF_CALLBACK {
      Self()->Events.Add("title:" + Narrow(title));
      ReleaseArg(b);
    };
    Life.S.on_before_close = [](cef_life_span_handler_t*, cef_browser_t* b) CEF_CALLBACK {
      Self()->Events.Add("before_close");
      ReleaseArg(b);
    };
  }
  ~TTestClient() override {
    for (cef_frame_t* f : SubFrames) ReleaseArg(f);
  }
};

class SubFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    InitAppParams(Params);
    Params.EngineFolder = StandInFolder();
    Params.ExternalMessagePump = true;
    ASSERT_TRUE(InitializeCef(Params, L"", L"", L"", L"", L"", 0, L"", 0));
    Parent = ceftest::CreateParentWindow(L"Sub-frame test", 500, 400);
    ASSERT_NE(nullptr, Parent);
  }
  void TearDown() override {
    if (Browser) {
      ceftest::CloseBrowser(Browser);
      Pump([&] { return Client->Events.Has("before_close"); }, 10000);
      ReleaseArg(Browser);
    }
    if (IsWindow(Parent)) DestroyWindow(Parent);
    Client.reset();
    ShutdownCef();
    FreeCefContainer(false);
  }
  bool Pump(const std::function<bool()>& done, int timeoutMs = 20000) {
    return ceftest::PumpEngine(done, timeoutMs);
  }
  bool WaitFor(const std::string& line) {
    return Pump([&] { return Client->Events.Has(line); });
  }
  void Open(const std::string& path) {
    Browser = ceftest::CreateBrowser(ceftest::ChildBrowserInfo(Parent), *Client,
                                     std::wstring(Site.begin(), Site.end()) + std::wstring(path.begin(), path.end()));
    ASSERT_NE(nullptr, Browser);
  }
  void Execute(const std::string& code) {
    ceftest::ExecuteInMainFrame(Browser, std::wstring(code.begin(), code.end()));
  }
  std::vector<std::string> LoadLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : Client->Events.Lines())
      if (line.rfind("start:", 0) == 0 || line.rfind("end:", 0) == 0) lines.push_back(line);
    return lines;
  }

  TAppParams Params;
  std::unique_ptr<TTestClient> Client = std::make_unique<TTestClient>();
  HWND Parent = nullptr;
  cef_browser_t* Browser = nullptr;
};

}  // namespace

TEST_F(SubFrames, PageWithAFrameReportsTheFramesLoadBeforeItsOwnEnd) {
  Open("/outer");
  ASSERT_TRUE(WaitFor("end:main:200:/outer:")) << Client->Events.Joined();
  const std::vector<std::string> want = {"start:main:0:/outer:", "start:sub:0:/inner?n=1:chatframe",
                                         "end:sub:200:/inner?n=1:chatframe", "end:main:200:/outer:"};
  EXPECT_EQ(want, LoadLines()) << Client->Events.Joined();
  ASSERT_EQ(Client->SubFrames.size(), 1u);
  cef_frame_t* frame = Client->SubFrames[0];
  EXPECT_TRUE(frame->is_valid(frame));
  EXPECT_NE(frame->get_identifier(frame), Client->MainIdentifier);
  cef_frame_t* parent = frame->get_parent(frame);
  ASSERT_NE(parent, nullptr);
  EXPECT_TRUE(parent->is_main(parent));
  EXPECT_EQ(parent->get_identifier(parent), Client->MainIdentifier);
  ReleaseArg(parent);
  cef_browser_t* owner = frame->get_browser(frame);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->get_identifier(owner), Browser->get_identifier(Browser));
  ReleaseArg(owner);
  // Script of the frame object runs in the frame: only there is innerValue
  // defined, and its location is the frame's.
  const std::wstring code = L"parent.document.title = 'ran:' + location.pathname + ':' + innerValue";
  const cef_string_t text = ceftest::EngineText(code);
  frame->execute_java_script(frame, &text, nullptr, 0);
  EXPECT_TRUE(WaitFor("title:ran:/inner:in")) << Client->Events.Joined();
  // Removed from the page, the frame's object is no longer valid.
  Execute("document.getElementById('chat').remove()");
  EXPECT_TRUE(Pump([&] { return !frame->is_valid(frame); }, 10000));
}

TEST_F(SubFrames, FramesLoadedAfterThePageReportTheirOwnEndsWithTheirStatus) {
  Open("/plain");
  ASSERT_TRUE(WaitFor("end:main:200:/plain:")) << Client->Events.Joined();
  struct TCase {
    const char* Script;
    const char* End;
  };
  const TCase cases[] = {
      {"var f = document.createElement('iframe'); f.src = '/inner?late'; document.body.appendChild(f)",
       "end:sub:200:/inner?late:"},
      {"var g = document.createElement('iframe'); g.src = '/gone'; document.body.appendChild(g)",
       "end:sub:404:/gone:"},
      {"var h = document.createElement('iframe'); h.src = '/nested'; document.body.appendChild(h)",
       "end:sub:200:/inner?n=deep:deep"},
  };
  for (const TCase& c : cases) {
    Execute(c.Script);
    EXPECT_TRUE(WaitFor(c.End)) << c.Script << "\n" << Client->Events.Joined();
  }
  // The frame inside the nested page has that page's frame as its parent.
  cef_frame_t* deep = nullptr;
  for (cef_frame_t* f : Client->SubFrames)
    if (TakeUrl(f).find("n=deep") != std::string::npos) deep = f;
  ASSERT_NE(deep, nullptr);
  cef_frame_t* parent = deep->get_parent(deep);
  ASSERT_NE(parent, nullptr);
  EXPECT_FALSE(parent->is_main(parent));
  EXPECT_NE(TakeUrl(parent).find("/nested"), std::string::npos);
  ReleaseArg(parent);
  // The program sends the first frame elsewhere: the same frame (its
  // identifier) ends a second load, at the new URL.
  cef_frame_t* first = Client->SubFrames[0];
  const int64 id = first->get_identifier(first);
  const std::wstring next = std::wstring(Site.begin(), Site.end()) + L"/inner?again";
  const cef_string_t url = ceftest::EngineText(next);
  first->load_url(first, &url);
  ASSERT_TRUE(WaitFor("end:sub:200:/inner?again:")) << Client->Events.Joined();
  EXPECT_EQ(Client->SubFrames.back()->get_identifier(Client->SubFrames.back()), id);
  EXPECT_EQ(TakeUrl(first), Site + "/inner?again");
  // A new page: the old page's frames are gone.
  ceftest::NavigateMainFrame(Browser, std::wstring(Site.begin(), Site.end()) + L"/outer");
  ASSERT_TRUE(WaitFor("end:main:200:/outer:")) << Client->Events.Joined();
  EXPECT_FALSE(first->is_valid(first));
  EXPECT_FALSE(deep->is_valid(deep));
}
