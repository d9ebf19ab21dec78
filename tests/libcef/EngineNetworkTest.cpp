// The engine's cookies through the real stand-in and the binding's wrappers
// (TCefCookieManagerRef, TCefCookieVisitorOwn, TCefSetCookieCallbackOwn),
// in step with the jar of the browser behind the stand-in: a cookie set with
// SetCookie is sent by a page's next request and by a URL request (checked at
// the server); cookies set by a page's answer and by a URL request's answer
// are seen by VisitUrlCookies; the visitor's delete flag and DeleteCookies
// remove them. Also the request contexts and their preferences.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/browser/CEFUtil.h"
#include "client/browser/CEFWrapOwn.h"
#include "tests/browser/CefTestSupport.h"
#include "tests/browser/StandInEngine.h"
#include "tests/libcef/RawClient.h"
#include "tests/support/UnixShell.h"

namespace {

using ceftest::StandInFolder;

// This program is also the watchdog sub-process of the stand-in.
const int SubProcessHook =
    testsupport::RunAsEngineSubProcess(IsCefSubProcess(), ceftest::StandInFolder());

using ceftest::ReleaseArg;

// Copies char by char, so it is right for ASCII only, which covers the URLs the fixture builds.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Calls tells "no answer yet" from "answered with a failure": the fixture's SetCookie waits for
// Calls and only then reads Success.
class TSetCallback : public TCefSetCookieCallbackOwn {
 public:
  void OnComplete(bool success) override {
    ++Calls;
    Success = success;
  }
  int Calls = 0;
  bool Success = false;
};

// A callback at the level of the C struct. The function stored in S captures nothing, as a C
// function pointer requires, and gets back to its object through Of.
class TDeleteCallback : public ceftest::TFake<cef_delete_cookies_callback_t> {
 public:
  TDeleteCallback() {
    S.on_complete = [](cef_delete_cookies_callback_t* s, int n) CEF_CALLBACK {
      static_cast<TDeleteCallback*>(Of(s))->Deleted = n;
    };
  }
  // -1 means not answered yet. 0 is a real answer (nothing deleted), so the waits test for >= 0.
  int Deleted = -1;
};

// What a visit saw: "name=value" of every cookie, the counts, the total.
struct TVisit {
  std::vector<std::wstring> Seen;
  std::vector<int> Counts;
  int Total = -1;
  // Set by the visitor's destructor. It marks the end of a visit even when no cookie was there and
  // Visit was never called.
  bool Released = false;
};

// Records into a TVisit of the test; deletes the cookies named Doomed.
class TVisitor : public TCefCookieVisitorOwn {
 public:
  // Keeps a reference to out, so the TVisit must live until the engine has let go of the visitor.
  TVisitor(TVisit& out, const std::wstring& doomed) : FOut(out), FDoomed(doomed) {}
  bool Visit(TCefCookieWrap* cookie, int count, int total, bool& deleteCookie) override {
    FOut.Seen.push_back(cookie->Name->ToString() + L"=" + cookie->Value->ToString());
    FOut.Counts.push_back(count);
    FOut.Total = total;
    deleteCookie = cookie->Name->ToString() == FDoomed;
    // True asks for the next cookie; false would end the visit early and leave Seen incomplete.
    return true;
  }
  ~TVisitor() override { FOut.Released = true; }

 private:
  TVisit& FOut;
  std::wstring FDoomed;
};

// A browser client that counts finished loads.
struct TLoadClient : ceftest::TRawClient {
  int Ends = 0;
  TLoadClient() {
    Load.Offered = true;
    Load.S.on_load_end = [](cef_load_handler_t*, cef_browser_t* b, cef_frame_t* f, int) CEF_CALLBACK {
      // The callback cannot capture this, so the client is found through CurrentAs. The browser
      // and the frame each arrive with a reference that the callee has to give back.
      ++CurrentAs<TLoadClient>()->Ends;
      ReleaseArg(b);
      ReleaseArg(f);
    };
  }
};

// A URL request client that keeps the body.
class TBodyClient : public TCefUrlrequestClientOwn {
 public:
  // Comes for a failed request as well, so Done says only that it is over; the tests judge the
  // result by Body.
  void OnRequestComplete(const TCefPtr<ICefUrlrequest>&) override { Done = true; }
  void OnUploadProgress(const TCefPtr<ICefUrlrequest>&, int64, int64) override {}
  void OnDownloadProgress(const TCefPtr<ICefUrlrequest>&, int64, int64) override {}
  // May come several times for one answer, so the pieces are appended in the order they arrive.
  void OnDownloadData(const TCefPtr<ICefUrlrequest>&, const void* data, size_t size) override {
    Body.append(static_cast<const char*>(data), size);
  }
  bool GetAuthCredentials(bool, const std::wstring&, int, const std::wstring&, const std::wstring&,
                          const TCefPtr<ICefAuthCallback>&) override {
    return false;
  }
  bool Done = false;
  std::string Body;
};

// A GET request of the program's own, with cookies allowed.
struct TCredentialRequest : ceftest::TFake<cef_request_t> {
  // To be set before the request is handed to the engine, which reads it through get_url.
  std::wstring Url;
  TCredentialRequest() {
    S.get_url = [](cef_request_t* s) CEF_CALLBACK { return Alloc(Me(s)->Url); };
    S.get_method = [](cef_request_t*) CEF_CALLBACK { return Alloc(L"GET"); };
    S.get_header_map = [](cef_request_t*, cef_string_multimap_t) CEF_CALLBACK {};
    S.get_post_data = [](cef_request_t*) CEF_CALLBACK -> cef_post_data_t* { return nullptr; };
    // Without this flag the engine neither sends the jar's cookies with the request nor stores
    // those of its answer.
    S.get_flags = [](cef_request_t*) CEF_CALLBACK { return int{UR_FLAG_ALLOW_STORED_CREDENTIALS}; };
  }
  static TCredentialRequest* Me(cef_request_t* s) { return static_cast<TCredentialRequest*>(Of(s)); }
  // The string returned belongs to the caller, who frees it. The last argument of the set call, 1,
  // makes a copy, so the result does not depend on text staying alive.
  static cef_string_userfree_t Alloc(const std::wstring& text) {
    cef_string_userfree_t s = cef_string_userfree_utf16_alloc();
    cef_string_utf16_set(text.c_str(), text.size(), s, 1);
    return s;
  }
};

using testsupport::ChromiumProcessesOf;

// Starts the engine for each test and shuts it down afterwards. With the external message pump the
// test's own thread drives the engine, so a test waits through Pump and never by blocking. Objects
// the engine may still call (Pages, Requests, Last) are members, because members outlive TearDown
// and with it the engine's shutdown.
class EngineNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    InitAppParams(Params);
    Params.EngineFolder = StandInFolder();
    Params.ExternalMessagePump = true;
    ASSERT_TRUE(InitializeCef(Params, L"", L"", L"", L"", L"", 0, L"", 0));
    Manager = TCefCookieManagerRef::Global(nullptr);
    ASSERT_TRUE(Manager);
  }
  // The order matters: the browser is closed and its reference given back before its parent window
  // goes, and the cookie manager is dropped before ShutdownCef, since no engine object may be held
  // past that call.
  void TearDown() override {
    if (Browser) {
      ceftest::CloseBrowser(Browser);
      // The condition never holds, so this simply runs the engine for 500 ms, in which the close
      // can finish.
      Pump([] { return false; }, 500);
      ReleaseArg(Browser);
    }
    if (Parent) DestroyWindow(Parent);
    Manager = nullptr;
    ShutdownCef();
    FreeCefContainer(false);
    EXPECT_EQ("", ChromiumProcessesOf(GetCurrentProcessId())) << "no Chromium outlives the test";
  }
  bool Pump(const std::function<bool()>& done, int timeoutMs = 20000) {
    return ceftest::PumpEngine(done, timeoutMs);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Server.Port()) + path;
  }
  // False when the engine refuses the cookie at once, when no answer comes in time, or when the
  // answer is a failure. The cookie has no domain, so it belongs to the host of the URL; the path
  // "/" makes it go with every path of the server.
  bool SetCookie(const std::wstring& name, const std::wstring& value) {
    TCefCookieWrap cookie;
    cookie.Name->Assign(name);
    cookie.Value->Assign(value);
    cookie.Path->Assign(L"/");
    auto* callback = new TSetCallback;
    // Holds the callback to the end of the method, so the raw pointer stays valid while Pump polls
    // it.
    TCefPtr<ICefSetCookieCallback> keep(callback);
    if (!Manager->SetCookie(Wide(Url("/")), &cookie, keep)) return false;
    return Pump([&] { return callback->Calls > 0; }) && callback->Success;
  }
  // An empty url visits the whole jar, any other just the cookies for that URL. Last is reset
  // first, so its counts and total belong to the latest visit.
  std::vector<std::wstring> Visit(const std::string& url, const std::wstring& doomed = L"") {
    Last = TVisit();
    {
      // The inner scope ends the test's own reference before the wait. Were it kept, the
      // destructor could not run, Released would stay false and Pump would time out.
      TCefPtr<ICefCookieVisitor> keep(new TVisitor(Last, doomed));
      // The true includes HttpOnly cookies.
      EXPECT_TRUE(url.empty() ? Manager->VisitAllCookies(keep)
                              : Manager->VisitUrlCookies(Wide(url), true, keep));
    }
    EXPECT_TRUE(Pump([&] { return Last.Released; })) << "the visitor is released after the visit";
    return Last.Seen;
  }
  std::string FetchWithCookies(const std::string& url) {
    // A deque does not move its elements when it grows at the end, so earlier requests keep the
    // address the engine was given.
    TCredentialRequest& request = Requests.emplace_back();
    request.Url = Wide(url);
    // Counted before the struct is handed over, as a struct passed to the engine carries a
    // reference with it.
    ++request.Refs;
    auto* client = new TBodyClient;
    TCefPtr<ICefUrlrequestClient> keep(client);
    TCefPtr<ICefUrlrequest> r =
        TCefUrlrequestRef::New(TCefRequestRef::UnWrap(&request.S), keep, nullptr);
    EXPECT_TRUE(r);
    // If no request was made, the first operand spares the wait for a completion that cannot come.
    EXPECT_TRUE(r && Pump([&] { return client->Done; })) << url;
    return client->Body;
  }
  // The first call makes the window and the browser, later ones navigate that browser. A failed
  // ASSERT leaves only this method; the calling test goes on.
  void Load(const std::string& url) {
    if (!Parent)
      Parent = CreateWindowExW(0, L"STATIC", L"cookies", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                               420, 320, nullptr, nullptr, nullptr, nullptr);
    // Taken before the navigation starts: with one load finished so far, the wait ends when Ends
    // reaches 2, and the earlier load cannot satisfy it.
    const int before = Pages.Ends;
    const std::wstring wide = Wide(url);
    if (!Browser) {
      cef_window_info_t info = {};
      info.style = WS_CHILD | WS_VISIBLE;
      info.parent_window = Parent;
      info.width = 400;
      info.height = 300;
      Browser = ceftest::CreateBrowser(info, Pages, wide);
      ASSERT_TRUE(Browser);
    } else {
      ceftest::NavigateMainFrame(Browser, wide);
    }
    ASSERT_TRUE(Pump([&] { return Pages.Ends > before; })) << url;
  }
  // Reads the file anew at each call, so it shows the requests logged up to now.
  std::string ServerLog() const {
    return testsupport::ReadFileBytes(Server.Folder().Path() + L"\\requests.log");
  }

  TAppParams Params;
  testsupport::TPythonServer Server{L"cookie_server.py"};
  TCefPtr<ICefCookieManager> Manager;
  TLoadClient Pages;
  HWND Parent = nullptr;
  // Holds a reference, which TearDown releases.
  cef_browser_t* Browser = nullptr;
  std::deque<TCredentialRequest> Requests;
  TVisit Last;
};

TEST_F(EngineNetwork, SetCookieIsSentByThePageAndByUrlRequests) {
  ASSERT_TRUE(SetCookie(L"kestrel", L"k1"));
  Load(Url("/page"));
  // A log line is the path, a tab and the cookies. The line end in the searched text shows that no
  // further cookie followed.
  EXPECT_NE(ServerLog().find("/page\tkestrel=k1\n"), std::string::npos) << ServerLog();
  EXPECT_EQ(FetchWithCookies(Url("/cookie")), "kestrel=k1");
}

// The jar's thread ends after a few idle seconds; the next operation starts
// a new one, and nothing queued in between is lost.
TEST_F(EngineNetwork, CookieOperationsAfterAnIdlePauseStillReachTheJar) {
  ASSERT_TRUE(SetCookie(L"before", L"b1"));
  // Pumps instead of sleeping, so the engine keeps running during the pause.
  Pump([] { return false; }, 7000);
  ASSERT_TRUE(SetCookie(L"after", L"a2"));
  std::vector<std::wstring> seen = Visit(Url("/"));
  // Sorted, since the order of the visit is not what is tested here.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"after=a2", L"before=b1"}));
}

TEST_F(EngineNetwork, CookiesSetByAnswersAreVisitedAndDeleted) {
  // The parameter c is a percent-encoded Set-Cookie value, here "page=p1; Path=/". The next
  // request gives c twice and so sets two cookies with one answer.
  Load(Url("/set?c=page%3Dp1%3B%20Path%3D%2F"));
  EXPECT_EQ(FetchWithCookies(Url("/set?c=fetched%3Df2%3B%20Path%3D%2F&c=other%3Do3%3B%20Path%3D%2F")),
            "set");
  std::vector<std::wstring> seen = Visit(Url("/"));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"fetched=f2", L"other=o3", L"page=p1"}));
  // The count is the cookie's index from 0, while the total is the same in each call: three
  // cookies give 0, 1, 2 and 3.
  EXPECT_EQ(Last.Counts, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Last.Total, 3);

  // The visitor's delete flag, then DeleteCookies of one name and of all.
  Visit(Url("/"), L"other");
  seen = Visit(Url("/"));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), L"other=o3"), 0);
  TDeleteCallback deleted;
  // The callback lives on the stack, so the test must wait for its answer before the scope ends.
  ++deleted.Refs;
  ASSERT_TRUE(Manager->DeleteCookies(Wide(Url("/")), L"page", CefUnWrapAny(&deleted.S.base)));
  ASSERT_TRUE(Pump([&] { return deleted.Deleted >= 0; }));
  EXPECT_EQ(deleted.Deleted, 1);
  EXPECT_EQ(Visit(Url("/")), std::vector<std::wstring>{L"fetched=f2"});
  EXPECT_EQ(FetchWithCookies(Url("/cookie")), "fetched=f2");
  TDeleteCallback all;
  ++all.Refs;
  ASSERT_TRUE(Manager->DeleteCookies(L"", L"", CefUnWrapAny(&all.S.base)));
  ASSERT_TRUE(Pump([&] { return all.Deleted >= 0; }));
  // Of the three cookies, "other" went by the visitor's flag and "page" by its name, so only
  // "fetched" is left to delete.
  EXPECT_EQ(all.Deleted, 1);
  EXPECT_TRUE(Visit("").empty());
}

// Each refusal shows in the return value, so no callback is needed. Each case has a single fault:
// the URL, the missing name, or a domain that does not cover 127.0.0.1.
TEST_F(EngineNetwork, BadArgumentsAreRefusedAtOnce) {
  TCefCookieWrap cookie;
  cookie.Name->Assign(L"n");
  EXPECT_FALSE(Manager->SetCookie(L"not a url", &cookie, nullptr));
  TCefCookieWrap nameless;
  EXPECT_FALSE(Manager->SetCookie(Wide(Url("/")), &nameless, nullptr));
  TCefCookieWrap foreign;
  foreign.Name->Assign(L"n");
  foreign.Domain->Assign(L".other.test");
  EXPECT_FALSE(Manager->SetCookie(Wide(Url("/")), &foreign, nullptr));
  EXPECT_FALSE(Manager->VisitUrlCookies(L"not a url", true, nullptr));
}

// Told once on the UI thread that its context is ready.
class TContextHandler : public TCefRequestContextHandlerOwn {
 public:
  void OnRequestContextInitialized(const TCefPtr<ICefRequestContext>& context) override {
    ++Calls;
    OnUI = cef_currently_on(TID_UI) != 0;
    // Makes a cycle, as the context holds its handler too; the test has to clear this field at its
    // end.
    Context = context;
  }
  bool OnBeforePluginLoad(const std::wstring&, const std::wstring&, int, const std::wstring&,
                          const TCefPtr<ICefWebPluginInfo>&, cef_plugin_policy_t*) override {
    return false;
  }
  TCefPtr<ICefResourceRequestHandler> GetResourceRequestHandler(
      const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&, const TCefPtr<ICefRequest>&, int,
      int, const std::wstring&, bool&) override {
    return nullptr;
  }
  int Calls = 0;
  bool OnUI = false;
  TCefPtr<ICefRequestContext> Context;
};

TEST_F(EngineNetwork, ContextHandlerHearsOfItsContextOnTheUIThread) {
  auto* handler = new TContextHandler;
  TCefPtr<ICefRequestContextHandler> keep(handler);
  TCefPtr<ICefRequestContext> shared =
      TCefRequestContextRef::Shared(TCefRequestContextRef::Global(), keep);
  ASSERT_TRUE(shared);
  EXPECT_EQ(handler->Calls, 0) << "told afterwards, not during the creation";
  ASSERT_TRUE(Pump([&] { return handler->Calls > 0; }));
  // Runs on for 100 ms so that a second, unwanted call would show in the count.
  Pump([] { return false; }, 100);
  EXPECT_EQ(handler->Calls, 1);
  EXPECT_TRUE(handler->OnUI);
  EXPECT_TRUE(handler->Context && handler->Context->IsSame(shared));
  TCefPtr<ICefRequestContextHandler> got = shared->GetHandler();
  auto* ref = dynamic_cast<TCefRequestContextHandlerRef*>(got.get());
  ASSERT_TRUE(ref);
  // GetHandler gives a wrapper, not the test's object itself, so the structs beneath are compared
  // instead of the wrappers.
  EXPECT_EQ(ref->Data(), handler->Data()) << "the handler the context was made with";
  handler->Context = nullptr;
}

// Preferences and contexts need no browser.
TEST_F(EngineNetwork, RequestContextsSharePreferencesTheirWay) {
  TCefPtr<ICefRequestContext> global = TCefRequestContextRef::Global();
  ASSERT_TRUE(global);
  TCefPtr<ICefRequestContext> shared = TCefRequestContextRef::Shared(global, nullptr);
  ASSERT_TRUE(shared);
  EXPECT_TRUE(global->IsGlobal());
  EXPECT_FALSE(shared->IsGlobal());
  EXPECT_TRUE(global->IsSame(TCefRequestContextRef::Global()));
  EXPECT_FALSE(global->IsSame(shared));
  EXPECT_TRUE(shared->IsSharingWith(global));
  cef_request_context_settings_t settings = {};
  // The engine reads the size to know the struct's layout, so it is set before the call.
  settings.size = sizeof(settings);
  TCefPtr<ICefRequestContext> own =
      TCefRequestContextRef::UnWrap(cef_request_context_create_context(&settings, nullptr));
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->IsSharingWith(global));
  EXPECT_TRUE(shared->GetCookieManager(nullptr));

  // The client's sequence: read the plug-in setting, set it to 1 when it is not.
  const std::wstring plugins = L"profile.default_content_setting_values.plugins";
  ASSERT_TRUE(shared->HasPreference(plugins));
  TCefPtr<ICefValue> value = shared->GetPreference(plugins);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->GetType(), VTYPE_INT);
  EXPECT_NE(value->GetInt(), 1);
  ASSERT_TRUE(value->SetInt(1));
  std::wstring error;
  EXPECT_TRUE(shared->SetPreference(plugins, value, error)) << error;
  EXPECT_EQ(error, L"");
  // Set through shared and read through global: both now give 1, while own keeps its default.
  EXPECT_EQ(global->GetPreference(plugins)->GetInt(), 1) << "shared storage";
  EXPECT_NE(own->GetPreference(plugins)->GetInt(), 1) << "a storage of its own";
  // All of them as nested dictionaries by the parts of their names; without
  // the defaults only the changed one.
  const auto pluginsIn = [](const TCefPtr<ICefDictionaryValue>& all) -> TCefPtr<ICefValue> {
    // Each step passes on a null, so a missing level gives a null result for the caller to check
    // and no crash.
    TCefPtr<ICefDictionaryValue> profile = all ? all->GetDictionary(L"profile") : nullptr;
    TCefPtr<ICefDictionaryValue> values = profile ? profile->GetDictionary(L"default_content_setting_values") : nullptr;
    return values ? values->GetValue(L"plugins") : nullptr;
  };
  TCefPtr<ICefDictionaryValue> changed = global->GetAllPreferences(false);
  ASSERT_TRUE(changed);
  // Counts the top level only: the one changed preference lies under "profile", hence 1.
  EXPECT_EQ(changed->GetSize(), 1u);
  ASSERT_TRUE(pluginsIn(changed));
  EXPECT_EQ(pluginsIn(changed)->GetInt(), 1);
  EXPECT_EQ(own->GetAllPreferences(false)->GetSize(), 0u) << "nothing changed there";
  ASSERT_TRUE(pluginsIn(own->GetAllPreferences(true)));
  EXPECT_NE(pluginsIn(own->GetAllPreferences(true))->GetInt(), 1);

  // Refusals give an error text.
  TCefPtr<ICefValue> text = TCefValueRef::UnWrap(cef_value_create());
  ASSERT_TRUE(text->SetString(L"yes"));
  EXPECT_EQ(text->GetString(), L"yes");
  const struct {
    const wchar_t* Name;
    // The first row has a known name with a string where an int belongs, the second a usable value
    // under an unknown name.
    TCefPtr<ICefValue> Value;
  } refused[] = {{plugins.c_str(), text}, {L"no.such.preference", value}};
  for (const auto& r : refused) {
    // Cleared each time, so that the text checked below comes from this refusal and not from the
    // one before.
    error.clear();
    EXPECT_FALSE(shared->SetPreference(r.Name, r.Value, error)) << r.Name;
    EXPECT_NE(error, L"") << r.Name;
  }
  EXPECT_FALSE(shared->HasPreference(L"no.such.preference"));
  EXPECT_FALSE(shared->GetPreference(L"no.such.preference"));
  // Starts as true, so only a real refusal on the worker can make it false; join makes the result
  // readable here.
  bool fromWorker = true;
  std::thread([&] { fromWorker = shared->SetPreference(plugins, value, error); }).join();
  EXPECT_FALSE(fromWorker) << "preferences are set on the UI thread";
  // A null value restores the default.
  EXPECT_TRUE(global->SetPreference(plugins, nullptr, error));
  // Reset through global and seen through shared: the 1 set above is gone and the default, 2, is
  // back.
  EXPECT_EQ(shared->GetPreference(plugins)->GetInt(), 2);
}

}  // namespace
