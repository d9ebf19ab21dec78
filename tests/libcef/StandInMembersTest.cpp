// Every engine structure the stand-in hands out has all its function
// members set, since the program may call any member the engine offers (a
// null member is a call through a null pointer). Checked with the member
// table of the build on the objects of the engine's creators and on those a
// running browser hands its handlers (requests, post data, responses, their
// callbacks, a JavaScript dialog, the context menu, a download, an
// authentication); a fault names the structure and the member. Also: the
// generated "nothing" answers themselves, and the host members the
// program's windows call (move/resize notice, invalidate, request context)
// with the browser parts' reference answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client/browser/CEFUtil.h"
#include "platform/cefapi/CEFAPIMemberCheck.h"
#include "platform/cefapi/LibCefFill.h"
#include "tests/browser/CefTestSupport.h"
#include "tests/browser/StandInEngine.h"
#include "tests/libcef/RawClient.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UnixShell.h"

namespace {

using ceftest::StandInFolder;

// This program is also the watchdog sub-process of the stand-in.
const int SubProcessHook =
    testsupport::RunAsEngineSubProcess(IsCefSubProcess(), ceftest::StandInFolder());

using ceftest::Narrow;
using ceftest::TakeText;
// A borrowed engine string over text.
cef_string_t Str(const std::wstring& text) { return ceftest::EngineText(text); }

using ceftest::ReleaseArg;

// What the test met, from any thread: events as lines, and for each engine
// structure met its faults (null members, a wrong size).
class TSeen {
 public:
  // Sets down what is wrong with one engine object under its structure's name. It may be called
  // from the engine's threads, so the faults are gathered in a local set first and FLock is held
  // just for the merge. It neither takes nor releases a reference.
  template <class T>
  void Check(const T* s) {
    // A null object leaves no entry, so a creator that returns null shows up in Expect as a
    // structure that was not handed out.
    if (!s) return;
    std::set<std::string> faults;
    for (const std::string& member : cefmembers::NullMembers(*s)) faults.insert(member + " is null");
    // The size an object states about itself must equal the size of the structure in the headers
    // this test is built with. A difference means the two sides disagree about the layout, and
    // members would then be looked up at the wrong offsets.
    if (s->base.size != sizeof(T))
      faults.insert(std::string(cefmembers::NameOf(*s)) + ".base.size is " + std::to_string(s->base.size) +
                    ", not " + std::to_string(sizeof(T)));
    std::lock_guard<std::mutex> guard(FLock);
    // The subscript creates the entry even when faults is empty. Expect relies on this: a name
    // with an empty set means "met and without fault", a missing name means "not met". Objects of
    // one structure share one set, so a repeated fault is reported once.
    FStructs[cefmembers::NameOf(*s)].insert(faults.begin(), faults.end());
  }
  void Add(const std::string& line) { FLines.Add(line); }
  bool Has(const std::string& line) const { return FLines.Has(line); }
  std::string Joined() const { return FLines.Joined(); }
  // Fails for every fault met and for each structure of mustMeet never met.
  void Expect(const std::vector<std::string>& mustMeet) {
    // Held through the whole report. Joined may be called under it because it reads FLines and
    // does not take FLock, which is not recursive.
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& [name, faults] : FStructs)
      for (const std::string& fault : faults) ADD_FAILURE() << fault;
    for (const std::string& name : mustMeet)
      EXPECT_TRUE(FStructs.count(name)) << name << " was never handed out; events: " << Joined();
  }

 private:
  std::mutex FLock;  // FStructs
  ceftest::TEventLines FLines;
  std::map<std::string, std::set<std::string>> FStructs;
};
// The handlers below are plain C callbacks without captures, so they reach the record through this
// pointer. The fixture sets it before it starts the engine and clears it after the shutdown; Take
// and the handlers may run only in between.
TSeen* Seen = nullptr;

// Checks an object the engine handed over, then releases its reference.
template <class T>
void Take(T* p) {
  // The check has to come first, since the release may drop the last reference and free the
  // object.
  Seen->Check(p);
  ReleaseArg(p);
}

// ---------------------------------------------------------------- the generated answers

template <class T>
T Filled() {
  // Value initialisation makes all members null, so whatever can be called afterwards was put
  // there by the fill. The base header of such an object is not set up for counting.
  T s{};
  standin::FillMissingMembers(s);
  return s;
}
// A member that is set before the fill. The test compares its address and does not call it, so the
// pointer it returns is never used as a browser.
cef_browser_t* CEF_CALLBACK KeptGetBrowser(cef_browser_host_t*) {
  return reinterpret_cast<cef_browser_t*>(&KeptGetBrowser);
}

TEST(StandInFill, SetsEveryNullFunctionMemberAndKeepsTheOnesSet) {
  ceftest::TFake<cef_browser_host_t> host;
  host.S.get_browser = &KeptGetBrowser;
  standin::FillMissingMembers(host.S);
  EXPECT_EQ(&KeptGetBrowser, host.S.get_browser);
  // The counting header is the object's own business.
  const std::vector<std::string> header = {"cef_browser_host_t.base.has_one_ref",
                                           "cef_browser_host_t.base.has_at_least_one_ref"};
  // Comparing the whole list checks both directions: a member the fill left out would add a name,
  // and a fill that touched the counting header would remove one.
  EXPECT_EQ(header, cefmembers::NullMembers(host.S));
}

TEST(StandInFill, AnswersNothingAndReleasesWhatItIsHanded) {
  // One generated answer per case: the function makes the call on a filled structure and returns
  // whether the answer was "nothing". Member names the case when it fails.
  struct TCase {
    const char* Member;
    std::function<bool()> AnswersNothing;
  };
  const TCase cases[] = {
      {"browser_host.notify_move_or_resize_started", [] {
         // These two return no value, so coming back from the calls is the whole check; a member
         // left null would crash here.
         cef_browser_host_t h = Filled<cef_browser_host_t>();
         h.notify_move_or_resize_started(&h);
         h.invalidate(&h, PET_VIEW);
         return true;
       }},
      {"browser_host.get_request_context", [] {
         cef_browser_host_t h = Filled<cef_browser_host_t>();
         return h.get_request_context(&h) == nullptr;
       }},
      {"browser_host.has_dev_tools", [] {
         cef_browser_host_t h = Filled<cef_browser_host_t>();
         return h.has_dev_tools(&h) == 0;
       }},
      {"browser_host.get_zoom_level", [] {
         cef_browser_host_t h = Filled<cef_browser_host_t>();
         return h.get_zoom_level(&h) == 0.0;
       }},
      {"frame.get_url (the empty string)", [] {
         cef_frame_t f = Filled<cef_frame_t>();
         // A null pointer is how the CEF interface returns an empty string, and callers have to
         // accept it as such.
         return f.get_url(&f) == nullptr;
       }},
      {"request.get_resource_type", [] {
         cef_request_t r = Filled<cef_request_t>();
         return r.get_resource_type(&r) == RT_MAIN_FRAME;
       }},
      {"download_item.get_start_time (a record)", [] {
         cef_download_item_t d = Filled<cef_download_item_t>();
         const cef_time_t t = d.get_start_time(&d), zero = {};
         // The record comes back by value, so all of its bytes are compared with a zeroed one.
         return std::memcmp(&t, &zero, sizeof t) == 0;
       }},
      {"browser.get_frame_identifiers (count 0)", [] {
         cef_browser_t b = Filled<cef_browser_t>();
         // Starts at the capacity of ids, as the interface asks, and not at 0. The 0 expected
         // below can therefore come only from the call.
         size_t count = 4;
         int64 ids[4] = {};
         b.get_frame_identifiers(&b, &count, ids);
         return count == 0;
       }},
      {"post_data.get_elements (count 0)", [] {
         cef_post_data_t p = Filled<cef_post_data_t>();
         size_t count = 2;
         cef_post_data_element_t* elements[2] = {};
         p.get_elements(&p, &count, elements);
         return count == 0;
       }},
      {"browser_host.run_file_dialog releases its callback", [] {
         cef_browser_host_t h = Filled<cef_browser_host_t>();
         ceftest::TFake<cef_run_file_dialog_callback_t> cb;
         // Passing an object to a CEF function hands over a reference, so even a function that
         // does nothing with the callback has to release it, or the object would leak. The count
         // of the fake must end at 0.
         h.run_file_dialog(&h, FILE_DIALOG_OPEN, nullptr, nullptr, nullptr, 0, &cb.S);
         return cb.Refs == 0;
       }},
      {"browser_host.show_dev_tools releases its client", [] {
         cef_browser_host_t h = Filled<cef_browser_host_t>();
         ceftest::TFake<cef_client_t> client;
         h.show_dev_tools(&h, nullptr, &client.S, nullptr, nullptr);
         return client.Refs == 0;
       }},
      {"context_menu_handler.on_before_context_menu releases all four", [] {
         cef_context_menu_handler_t m = Filled<cef_context_menu_handler_t>();
         ceftest::TFake<cef_browser_t> b;
         ceftest::TFake<cef_frame_t> f;
         ceftest::TFake<cef_context_menu_params_t> p;
         ceftest::TFake<cef_menu_model_t> model;
         m.on_before_context_menu(&m, &b.S, &f.S, &p.S, &model.S);
         return b.Refs + f.Refs + p.Refs + model.Refs == 0;
       }},
      {"v8value.execute_function releases the object and each argument", [] {
         cef_v8value_t v = Filled<cef_v8value_t>();
         ceftest::TFake<cef_v8value_t> object, a, b;
         // The null in the middle checks that the release loop skips an empty place and still goes
         // on to the last argument.
         cef_v8value_t* const args[] = {&a.S, nullptr, &b.S};
         return v.execute_function(&v, &object.S, 3, args) == nullptr &&
                object.Refs + a.Refs + b.Refs == 0;
       }},
  };
  for (const TCase& c : cases) EXPECT_TRUE(c.AnswersNothing()) << c.Member;
}

// ---------------------------------------------------------------- the engine's objects

// The program's side of a browser: every object the stand-in hands its
// handlers is checked and released; the bridge URL is answered by the
// test's resource handler, everything else by the page server.
struct TWalkClient : ceftest::TRawClient {
  ceftest::TRawHandler<cef_resource_handler_t> Bridge;
  std::wstring DownloadTarget;
  // One flag for the whole client: cleared when the bridge handler is given out and set by its
  // first read. It fits one bridge request at a time; two that overlap would share it.
  std::atomic<bool> BridgeAnswered{false};  // IO thread

  // Gives the callbacks their client, since a captureless lambda has no other way to reach its
  // members.
  static TWalkClient* Self() { return CurrentAs<TWalkClient>(); }

  TWalkClient();
  void SetUpHandlers();
  void SetUpRequests();
};

TWalkClient::TWalkClient() {
  // Resources and Bridge are not in this list because they are given out per request, by
  // get_resource_request_handler and get_resource_handler.
  for (bool* offered : {&Life.Offered, &Display.Offered, &Dialogs.Offered, &Menus.Offered, &Downloads.Offered,
                        &Requests.Offered})
    *offered = true;
  SetUpHandlers();
  SetUpRequests();
}

// Each callback owns one reference to every object it is handed and must release it exactly once.
// Objects that are not needed go straight to Take; those still to be called are checked first and
// released after the last call.
void TWalkClient::SetUpHandlers() {
  Life.S.on_before_close = [](cef_life_span_handler_t*, cef_browser_t* b) CEF_CALLBACK {
    // TearDown waits for this line before it lets go of the browser and shuts the engine down.
    Seen->Add("before_close");
    Take(b);
  };
  Display.S.on_title_change = [](cef_display_handler_t*, cef_browser_t* b, const cef_string_t* title) CEF_CALLBACK {
    Seen->Add("title:" + Narrow(title));
    Take(b);
  };
  Dialogs.S.on_jsdialog = [](cef_jsdialog_handler_t*, cef_browser_t* b, const cef_string_t*, cef_jsdialog_type_t,
                             const cef_string_t* message, const cef_string_t*, cef_jsdialog_callback_t* cb,
                             int*) CEF_CALLBACK -> int {
    Take(b);
    Seen->Check(cb);
    // Accepts the dialog without a prompt text. The page's script stands still in alert until this
    // answer, and the 1 returned below tells the engine that the program deals with the dialog
    // itself.
    cb->cont(cb, 1, nullptr);
    ReleaseArg(cb);
    Seen->Add("dialog:" + Narrow(message));
    return 1;
  };
  Menus.S.on_before_context_menu = [](cef_context_menu_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                      cef_context_menu_params_t* params, cef_menu_model_t* model) CEF_CALLBACK {
    Take(b);
    Take(f);
    Take(params);
    Take(model);
  };
  // Shown by the program: cancelled at once (no pop-up menu of the stand-in).
  Menus.S.run_context_menu = [](cef_context_menu_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                cef_context_menu_params_t* params, cef_menu_model_t* model,
                                cef_run_context_menu_callback_t* cb) CEF_CALLBACK -> int {
    Take(b);
    Take(f);
    Take(params);
    Take(model);
    Seen->Check(cb);
    // Ends the menu without a command. The engine then reports the dismissal, which is the event
    // the test waits for.
    cb->cancel(cb);
    ReleaseArg(cb);
    return 1;
  };
  Menus.S.on_context_menu_dismissed = [](cef_context_menu_handler_t*, cef_browser_t* b, cef_frame_t* f) CEF_CALLBACK {
    Take(b);
    Take(f);
    Seen->Add("menu_dismissed");
  };
  Downloads.S.on_before_download = [](cef_download_handler_t*, cef_browser_t* b, cef_download_item_t* item,
                                      const cef_string_t*, cef_before_download_callback_t* cb) CEF_CALLBACK {
    Take(b);
    Take(item);
    Seen->Check(cb);
    // Borrows the characters of DownloadTarget, a member of the client, so they stay valid during
    // the call to cont. The 0 there asks for no "save as" dialog.
    const cef_string_t target = Str(Self()->DownloadTarget);
    cb->cont(cb, &target, 0);
    ReleaseArg(cb);
  };
  Downloads.S.on_download_updated = [](cef_download_handler_t*, cef_browser_t* b, cef_download_item_t* item,
                                       cef_download_item_callback_t* cb) CEF_CALLBACK {
    Take(b);
    Take(cb);
    Seen->Check(item);
    // This callback comes repeatedly while a download proceeds, so the event is added only once
    // the item says it is complete. The item is released after that question, not before.
    if (item->is_complete(item)) Seen->Add("download_complete");
    ReleaseArg(item);
  };
}

void TWalkClient::SetUpRequests() {
  Requests.S.get_resource_request_handler =
      [](cef_request_handler_t*, cef_browser_t* b, cef_frame_t* f, cef_request_t* r, int, int, const cef_string_t*,
         int*) CEF_CALLBACK {
        Take(b);
        Take(f);
        Take(r);
        // All requests go through the one Resources handler, which decides in get_resource_handler
        // who answers.
        return Self()->Resources.Give();
      };
  Requests.S.get_auth_credentials = [](cef_request_handler_t*, cef_browser_t* b, const cef_string_t*, int,
                                       const cef_string_t*, int, const cef_string_t*, const cef_string_t*,
                                       cef_auth_callback_t* cb) CEF_CALLBACK -> int {
    Take(b);
    Seen->Check(cb);
    // The engine strings below only point into these two, so both must live until cont has
    // returned.
    const std::wstring user = L"vel", password = L"secret";
    const cef_string_t u = Str(user), p = Str(password);
    cb->cont(cb, &u, &p);
    ReleaseArg(cb);
    return 1;
  };
  Resources.S.on_before_resource_load = [](cef_resource_request_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                           cef_request_t* r, cef_request_callback_t* cb) CEF_CALLBACK {
    Take(b);
    Take(f);
    Take(r);
    Take(cb);
    // The request goes on at once, so the callback above could be released without being called.
    return RV_CONTINUE;
  };
  Resources.S.get_resource_handler = [](cef_resource_request_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                        cef_request_t* r) CEF_CALLBACK -> cef_resource_handler_t* {
    Take(b);
    Take(f);
    // The address has to be read before Take gives the request away. The search matches anywhere
    // in it, so "/client_alert_bridge.htm?x=1" counts as the bridge too.
    const bool bridge = TakeText(r->get_url(r)).find("/client_alert_bridge.htm") != std::string::npos;
    Take(r);
    // Null leaves the request to the engine's own loading, which fetches it from the page server.
    if (!bridge) return nullptr;
    // Cleared before the handler goes out. Left true by an earlier request, it would make the
    // first read report the end and the page would get an empty answer.
    Self()->BridgeAnswered = false;
    return Self()->Bridge.Give();
  };
  Resources.S.on_resource_response = [](cef_resource_request_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                        cef_request_t* r, cef_response_t* response) CEF_CALLBACK -> int {
    Take(b);
    Take(f);
    Take(r);
    Take(response);
    return 0;
  };
  Resources.S.on_resource_load_complete = [](cef_resource_request_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                             cef_request_t* r, cef_response_t* response, cef_urlrequest_status_t,
                                             int64) CEF_CALLBACK {
    Take(b);
    Take(f);
    Take(r);
    Take(response);
  };
  // The bridge answers "ok" after walking the post's data.
  Bridge.S.open = [](cef_resource_handler_t*, cef_request_t* r, int* handle, cef_callback_t* cb) CEF_CALLBACK -> int {
    // Null for a request without a body; otherwise a reference of its own that is released below,
    // after the elements.
    cef_post_data_t* post = r->get_post_data(r);
    if (post) {
      std::vector<cef_post_data_element_t*> elements(post->get_element_count(post));
      // Goes in as the room in the vector and comes back as the number of elements written. The
      // loop goes by the returned value, as places beyond it hold no object.
      size_t count = elements.size();
      post->get_elements(post, &count, elements.data());
      for (size_t i = 0; i < count; ++i) Take(elements[i]);
    }
    Take(post);
    Take(r);
    // Not needed for a later go-ahead: handle set to 1 together with the result 1 says that the
    // request is dealt with at once.
    Take(cb);
    *handle = 1;
    return 1;
  };
  Bridge.S.get_response_headers = [](cef_resource_handler_t*, cef_response_t* response, int64* length,
                                     cef_string_t*) CEF_CALLBACK {
    Seen->Check(response);
    const std::wstring mime = L"text/plain";
    const cef_string_t m = Str(mime);
    // Status, type and the length of 2 describe the body that read delivers, so a change of the
    // text "ok" there needs a new length here.
    response->set_status(response, 200);
    response->set_mime_type(response, &m);
    *length = 2;
    ReleaseArg(response);
  };
  Bridge.S.read = [](cef_resource_handler_t*, void* data, int size, int* read,
                     cef_resource_read_callback_t* cb) CEF_CALLBACK -> int {
    Take(cb);
    *read = 0;
    // The first read finds false, sets the flag and delivers: read becomes 2 and the result is 1.
    // The second finds true and returns 0 with read still 0, which ends the body. A buffer under 2
    // bytes ends it as well.
    if (Self()->BridgeAnswered.exchange(true) || size < 2) return 0;
    std::memcpy(data, "ok", 2);
    *read = 2;
    return 1;
  };
}

// Starts the engine anew for each test and takes it down again, with a parent window for the
// browser. The tests drive the engine's message loop themselves through Pump, as the parameters
// ask for an external one.
class StandInMembers : public ::testing::Test {
 protected:
  void SetUp() override {
    Seen = &FSeen;
    InitAppParams(Params);
    Params.EngineFolder = StandInFolder();
    Params.ExternalMessagePump = true;
    // If this fails, the test body is skipped but TearDown still runs, so TearDown has to cope
    // with Browser and Parent being null.
    ASSERT_TRUE(InitializeCef(Params, L"", L"", L"", L"", L"", 0, L"", 0));
    Parent = ceftest::CreateParentWindow(L"Members test", 500, 400);
    ASSERT_NE(nullptr, Parent);
  }
  // The order matters: the browser is closed and given up to 10 seconds to report it, then its
  // last reference here and the parent window go, and the engine is shut down after that. Seen is
  // cleared late because callbacks may still arrive until then.
  void TearDown() override {
    if (Browser) {
      ceftest::CloseBrowser(Browser);
      Pump([&] { return FSeen.Has("before_close"); }, 10000);
      ReleaseArg(Browser);
    }
    if (IsWindow(Parent)) DestroyWindow(Parent);
    ShutdownCef();
    FreeCefContainer(false);
    Seen = nullptr;
    EXPECT_EQ("", testsupport::ChromiumProcessesOf(GetCurrentProcessId())) << "no Chromium outlives the test";
  }
  bool Pump(const std::function<bool()>& done, int timeoutMs = 20000) {
    return ceftest::PumpEngine(done, timeoutMs);
  }
  bool WaitFor(const std::string& line) {
    return Pump([&] { return FSeen.Has(line); });
  }
  // A browser in the parent window (no page for an empty URL); context
  // hands its reference over (null: the global context).
  void Open(const std::wstring& url, cef_request_context_t* context = nullptr) {
    Browser = ceftest::CreateBrowser(ceftest::ChildBrowserInfo(Parent), Client, url, context);
    ASSERT_NE(nullptr, Browser);
  }
  void Run(const std::wstring& code) { ceftest::ExecuteInMainFrame(Browser, code); }
  std::wstring Page(const wchar_t* path) const {
    return L"http://127.0.0.1:" + std::to_wstring(Server.Port()) + path;
  }

  TSeen FSeen;
  TAppParams Params;
  testsupport::TPythonServer Server{L"intercept_server.py"};
  TWalkClient Client;
  HWND Parent = nullptr;
  cef_browser_t* Browser = nullptr;
};

TEST_F(StandInMembers, ObjectsOfTheEnginesCreatorsHaveEveryMember) {
  // Structure is both the label of the case and the name that must turn up in the record, so it
  // has to match the name in the member table.
  struct TCase {
    const char* Structure;
    std::function<void()> Make;
  };
  const TCase cases[] = {
      {"cef_command_line_t", [] {
         Take(cef_command_line_create());
         cef_command_line_t* global = cef_command_line_get_global();
         Take(global->copy(global));
         // The global object is taken last because the copy above is made through it.
         Take(global);
       }},
      {"cef_request_t", [] { Take(cef_request_create()); }},
      {"cef_response_t", [] { Take(cef_response_create()); }},
      {"cef_post_data_t", [] {
         cef_post_data_t* post = cef_post_data_create();
         cef_post_data_element_t* element = cef_post_data_element_create();
         element->set_to_bytes(element, 3, "abc");
         post->add_element(post, element);  // takes the reference
         size_t count = 1;
         cef_post_data_element_t* got = nullptr;
         // Hands out a further reference to the element, which is why got is released although the
         // one from the creator went to the post data.
         post->get_elements(post, &count, &got);
         if (count == 1) Take(got);
         Take(post);
       }},
      {"cef_post_data_element_t", [] { Take(cef_post_data_element_create()); }},
      {"cef_request_context_t", [] {
         cef_request_context_t* global = cef_request_context_get_global_context();
         // Checked without a release, because the next call consumes this reference; Take here
         // would release it twice.
         Seen->Check(global);
         Take(cef_create_context_shared(global, nullptr));  // takes global's reference
         Take(cef_request_context_create_context(nullptr, nullptr));
       }},
      {"cef_cookie_manager_t", [] {
         Take(cef_cookie_manager_get_global_manager(nullptr));
         cef_request_context_t* global = cef_request_context_get_global_context();
         Take(global->get_cookie_manager(global, nullptr));
         ReleaseArg(global);
       }},
      {"cef_value_t", [] {
         Take(cef_value_create());
         cef_request_context_t* global = cef_request_context_get_global_context();
         const std::wstring name = L"intl.accept_languages";
         const cef_string_t n = Str(name);
         // A value that comes from the engine's preferences, beside the one made by the plain
         // creator: both kinds must be complete.
         Take(global->get_preference(global, &n));
         ReleaseArg(global);
       }},
      {"cef_binary_value_t", [] { Take(cef_binary_value_create("ab", 2)); }},
      {"cef_dictionary_value_t", [] {
         cef_dictionary_value_t* dict = cef_dictionary_value_create();
         const std::wstring key = L"d";
         const cef_string_t k = Str(key);
         // The new inner dictionary passes into the outer one, so it is not released here. Reading
         // it back gives an object that came by another way than the creator, and that one is
         // checked and released.
         dict->set_dictionary(dict, &k, cef_dictionary_value_create());
         Take(dict->get_dictionary(dict, &k));
         Take(dict);
       }},
      {"cef_list_value_t", [] {
         cef_list_value_t* list = cef_list_value_create();
         list->set_list(list, 0, cef_list_value_create());
         Take(list->get_list(list, 0));
         Take(list);
       }},
      {"cef_urlrequest_t", [this] {
         // The request needs to finish, not to succeed, so it goes to a local port where a refusal
         // is expected. Creating the URL request consumes this reference.
         cef_request_t* request = cef_request_create();
         const std::wstring url = L"http://127.0.0.1:9/refused";
         const cef_string_t u = Str(url);
         request->set_url(request, &u);
         cef_urlrequest_t* r = cef_urlrequest_create(request, nullptr, nullptr);
         // A fatal failure in here leaves just this function; the loop goes on with the next case.
         ASSERT_NE(nullptr, r);
         // There is no client to be told of the end, so the status is polled while the engine's
         // work is pumped. After 10 seconds the objects are checked whatever the status.
         Pump([r] { return r->get_request_status(r) != UR_IO_PENDING; }, 10000);
         Take(r->get_request(r));
         Take(r->get_response(r));
         Take(r);
       }},
  };
  std::vector<std::string> made;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Structure);
    c.Make();
    made.push_back(c.Structure);
  }
  // Reports once for all cases, so one incomplete structure does not hide the others.
  FSeen.Expect(made);
}

TEST_F(StandInMembers, ObjectsOfABrowserAndItsHandlersHaveEveryMember) {
  testsupport::TTempFolder folder;
  Client.DownloadTarget = folder.File(L"saved.bin");
  // A post through the program's resource handler.
  Open(Page(L"/bridge"));
  // The title carries the status and the text the bridge handler gave, 200 and "ok", so by now the
  // post has passed through open, get_response_headers and read. The later steps need this page,
  // hence the hard stop.
  ASSERT_TRUE(WaitFor("title:bridge:200:ok")) << FSeen.Joined();
  Seen->Check(Browser);
  cef_browser_host_t* host = Browser->get_host(Browser);
  Seen->Check(host);  // a null member is named, not called
  if (host->get_request_context) Take(host->get_request_context(host));
  Take(host->get_browser(host));
  Take(host);
  cef_frame_t* frame = Browser->get_focused_frame(Browser);
  Take(frame->get_browser(frame));
  Take(frame);
  // A dialog, then the context menu of the page.
  Run(L"alert('walk')");
  EXPECT_TRUE(WaitFor("dialog:walk")) << FSeen.Joined();
  host = Browser->get_host(Browser);
  const HWND window = host->get_window_handle(host);
  ReleaseArg(host);
  // The click is sent straight to the browser's window, so neither the real mouse nor the focus
  // matters. The point is in the window's own coordinates and lies well inside the 500 by 400
  // parent.
  SendMessageW(window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(40, 40));
  SendMessageW(window, WM_RBUTTONUP, 0, MAKELPARAM(40, 40));
  EXPECT_TRUE(WaitFor("menu_dismissed")) << FSeen.Joined();
  // A download, then a page behind HTTP authentication.
  Run(L"location.href='/links'");
  // Waited for before the next navigation, so that the download is finished when the page changes.
  EXPECT_TRUE(WaitFor("download_complete")) << FSeen.Joined();
  Run(L"location.href='/auth'");
  // This title belongs to the page behind the login, so it shows that the credentials from
  // get_auth_credentials were accepted.
  EXPECT_TRUE(WaitFor("title:Authed")) << FSeen.Joined();
  // The list keeps the walk honest: if a step stops leading to one of these structures, the test
  // fails by its name instead of quietly checking less.
  FSeen.Expect({"cef_browser_t", "cef_browser_host_t", "cef_frame_t", "cef_request_context_t", "cef_request_t",
                "cef_request_callback_t", "cef_post_data_t", "cef_post_data_element_t", "cef_callback_t",
                "cef_response_t", "cef_resource_read_callback_t", "cef_jsdialog_callback_t",
                "cef_context_menu_params_t", "cef_menu_model_t", "cef_run_context_menu_callback_t",
                "cef_download_item_t", "cef_before_download_callback_t", "cef_download_item_callback_t",
                "cef_auth_callback_t"});
}

// The calls of the program's pop-up form (WM_SIZE, WM_MOVE, WM_CLOSE) and
// its request context; the browser, its host and its frame count as one
// object that has references while any is held.
TEST_F(StandInMembers, HostAnswersTheProgramsWindowCallsAndPartsCountTheirReferences) {
  cef_request_context_t* context = cef_request_context_create_context(nullptr, nullptr);
  // Creating the browser consumes one reference. The second keeps context usable for the
  // comparison below and is released after it.
  context->base.add_ref(&context->base);  // one for the browser
  Open(L"", context);
  cef_browser_host_t* host = Browser->get_host(Browser);
  ASSERT_EQ(std::vector<std::string>{}, cefmembers::NullMembers(*host));
  host->notify_move_or_resize_started(host);
  host->invalidate(host, PET_VIEW);
  host->was_resized(host);
  EXPECT_TRUE(IsWindow(host->get_window_handle(host))) << "the browser goes on after the calls";
  cef_request_context_t* got = host->get_request_context(host);
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(0, got->is_global(got));
  // The call takes over the reference to got, so got is not released here, while context still is.
  EXPECT_EQ(1, context->is_same(context, got)) << "the context the browser was created with";
  ReleaseArg(context);

  cef_frame_t* frame = Browser->get_main_frame(Browser);
  struct TPart {
    const char* Name;
    cef_base_ref_counted_t* Base;
  } const parts[] = {{"browser", &Browser->base}, {"host", &host->base}, {"frame", &frame->base}};
  // Runs while the test holds all three parts. Since they share one count, each part must deny
  // being the last reference, even though the test holds just one to it.
  for (const TPart& p : parts) {
    EXPECT_EQ(1, p.Base->has_at_least_one_ref(p.Base)) << p.Name;
    EXPECT_EQ(0, p.Base->has_one_ref(p.Base)) << p.Name << " (the test and the window hold more)";
  }
  // The browser's own reference stays with the fixture, which releases it in TearDown after the
  // close.
  ReleaseArg(frame);
  ReleaseArg(host);
}

}  // namespace
