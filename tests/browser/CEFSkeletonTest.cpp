// The 24 handler skeletons driven by a fake engine through their C
// structures: every callback reaches its operation in the engine's order,
// null out-arguments log their texts and skip the operation, references and
// in-out values cross the border as the binding's rules say, and an
// exception never leaves a callback.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/browser/CEFWrap.h"
#include "client/browser/CEFWrapOwnProbe.h"
#include "tests/browser/CefTestSupport.h"
#include "tests/support/TestLog.h"

namespace {

// GoogleTest takes ownership of the environment and deletes it itself, so nothing here may.
// Registering it from a static initializer puts it in place before the tests start, and its set-up
// runs before the first of them.
auto* const Bound = static_cast<ceftest::TBoundStandIn*>(
    ::testing::AddGlobalTestEnvironment(new ceftest::TBoundStandIn));

using Calls = std::vector<std::string>;

using ceftest::Narrow;
using namespace cefprobe;

// ---------------------------------------------------------------- the member table

std::string CamelOf(const std::string& name) {
  // Turns a C name into the spelling used by the classes: the first letter and each letter after
  // an underscore go up, and the underscores vanish. "life_span_handler" becomes
  // "LifeSpanHandler", while "jsdialog_handler" has no inner break and becomes "JsdialogHandler".
  std::string out;
  bool up = true;
  for (char c : name) {
    if (c == '_') {
      up = true;
    } else {
      // The cast to unsigned char is needed because toupper is undefined for negative values,
      // which a plain char can hold.
      out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      up = false;
    }
  }
  return out;
}

// "TCef<Name>Own" -> expected "<Class>.<Operation>" list, read from the
// member table itself (structures marked own, members in table order).
std::map<std::string, Calls> ExpectedFromTable() {
  // The source directory arrives as a wide Windows path. Backslashes become slashes and a leading
  // "Z:" is cut, so "Z:\src\x" ends as "/src/x", a path from the root.
  std::string path = Narrow(std::wstring(VEL_SOURCE_DIR) + L"\\platform\\cefapi\\CEFAPI.members");
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.rfind("Z:", 0) == 0) path = path.substr(2);
  // An unopened table is not reported here: the first getline fails, the map stays empty, and the
  // test's count of 24 structures catches it.
  std::ifstream in(path);
  std::map<std::string, Calls> out;
  std::string line, current;
  while (std::getline(in, line)) {
    // The parser is a small state machine over lines. A struct line sets or clears the current
    // class, indented lines with a parenthesis add members to it, and a blank line or the exports
    // section ends it.
    if (line.rfind("struct ", 0) == 0) {
      std::istringstream words(line);
      std::string w, cname;
      words >> w >> cname;
      // Cleared before the flags are read, so a structure without the word "own" leaves no current
      // class and its members are passed over. The name is cut by four characters in front and two
      // behind: "cef_load_handler_t" has 18, the 12 from position 4 are "load_handler", and the
      // key becomes "TCefLoadHandlerOwn".
      current.clear();
      while (words >> w)
        if (w == "own") current = "TCef" + CamelOf(cname.substr(4, cname.size() - 6)) + "Own";
      // Indexing the map creates the entry at once, so an own structure counts towards the 24 even
      // if no member line follows.
      if (!current.empty()) out[current];
    } else if (!current.empty() && line.rfind("  ", 0) == 0 && line.find('(') != std::string::npos &&
               line.rfind("  =", 0) != 0) {
      // The member name is what stands between the last space or star and the first parenthesis. "
      // cef_load_handler_t* get_load_handler(" gives "get_load_handler", which is then recorded as
      // "TCefClientOwn.GetLoadHandler" when the client is current.
      const std::string head = line.substr(0, line.find('('));
      out[current].push_back(current + "." + CamelOf(head.substr(head.find_last_of(" *") + 1)));
    } else if (line.empty() || line.rfind("exports", 0) == 0) {
      current.clear();
    }
  }
  return out;
}

// One row per skeleton: its probe driven through every function pointer.
template <class P, class D>
Calls DriveProbe(D drive) {
  // The probe writes into this vector, so it is declared before keep and outlives the probe. With
  // keep holding the one reference, a count of 1 after the drive means that every reference taken
  // during the callbacks was given back.
  Calls calls;
  auto* probe = new P(calls);
  TCefPtr<ICefBase> keep(probe);
  drive(probe->Data());
  EXPECT_EQ(1, probe->RefCount()) << "the engine keeps no reference";
  return calls;
}
// One name yields the map key, the probe class and the drive function: SKELETON(Task) pairs
// "TCefTaskOwn" with TCefTaskOwnProbe and DriveTask. A new skeleton needs all of these to exist
// under the same spelling.
#define SKELETON(Name) \
  {"TCef" #Name "Own", [] { return DriveProbe<TCef##Name##OwnProbe>(&Drive##Name); }}

// The keys must match what CamelOf makes of the C names, hence Jsdialog and Urlrequest rather than
// JsDialog and UrlRequest. A key spelled otherwise is not found by the lookup in the test.
const std::map<std::string, std::function<Calls()>> Skeletons = {
    SKELETON(App),
    SKELETON(BrowserProcessHandler),
    SKELETON(Client),
    SKELETON(ContextMenuHandler),
    SKELETON(CookieVisitor),
    SKELETON(SetCookieCallback),
    SKELETON(DialogHandler),
    SKELETON(DisplayHandler),
    SKELETON(DownloadHandler),
    SKELETON(DragHandler),
    SKELETON(FindHandler),
    SKELETON(FocusHandler),
    SKELETON(JsdialogHandler),
    SKELETON(KeyboardHandler),
    SKELETON(LifeSpanHandler),
    SKELETON(LoadHandler),
    SKELETON(RenderHandler),
    SKELETON(RenderProcessHandler),
    SKELETON(RequestContextHandler),
    SKELETON(RequestHandler),
    SKELETON(ResourceHandler),
    SKELETON(ResourceRequestHandler),
    SKELETON(Task),
    SKELETON(UrlrequestClient),
};

// Compares two independent sources: the call list read from the member table and the list the
// probes record when their function pointers are driven.
TEST(CefSkeletons, EveryCallbackReachesItsOperationInEngineOrder) {
  const auto expected = ExpectedFromTable();
  ASSERT_EQ(24u, expected.size());
  size_t callbacks = 0;
  for (const auto& [cls, calls] : expected) {
    const auto row = Skeletons.find(cls);
    // Has to be an ASSERT, since the next line dereferences the iterator and the end iterator must
    // not be read.
    ASSERT_NE(Skeletons.end(), row) << cls;
    // Whole lists are compared, so a missing, extra, repeated or swapped call fails, not just a
    // wrong name.
    EXPECT_EQ(calls, row->second()) << cls;
    callbacks += calls.size();
  }
  // The fixed total also notices a callback that went missing from the table and the drive
  // function together, which the comparison of lists would accept. It has to be changed along with
  // the table.
  EXPECT_EQ(124u, callbacks);
}

// Checks that the structure reports its own size and that the way back from a structure to its
// object depends on the class asked for.
TEST(CefSkeletons, StructureSizesAndTypeCheckedRecovery) {
  Calls calls;
  auto* own = new TCefTaskOwnProbe(calls);
  TCefPtr<ICefBase> task(own);
  // cef_task_t: the base's size field and four functions, then execute
  // (24 bytes in the 32-bit program).
  EXPECT_EQ(6 * sizeof(void*), own->Data()->base.size);
  // The same data pointer gives the object for its real class and null for another one, so a
  // caller of FromDataAs has to be ready for null.
  EXPECT_EQ(own, TCefBaseOwn::FromDataAs<TCefTaskOwn>(own->Data()));
  EXPECT_EQ(nullptr, TCefBaseOwn::FromDataAs<TCefAppOwn>(own->Data()));
  // A structure of one kind passed as another: logged, never called.
  testsupport::TCapturingDebug log;
  // Both structures begin with the same base, so counting references works even through the wrong
  // type. It is the recovery of the program object that has to notice the mismatch.
  auto* wrong = reinterpret_cast<cef_app_t*>(own->Data());
  wrong->base.add_ref(&wrong->base);
  auto* app = new TCefAppOwnProbe(calls);
  TCefPtr<ICefBase> keepApp(app);
  // The function pointer comes from the app's structure but the self argument is the task's. The
  // callback must go by self, find no app behind it, log that and call neither object.
  app->Data()->get_browser_process_handler(wrong);
  wrong->base.release(&wrong->base);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(log.Has(L"No program object behind TCefAppOwn.GetBrowserProcessHandler"));
}

// ---------------------------------------------------------------- unassigned texts

struct TUnassignedRow {
  // Holds the message without its "Error: CEF: " prefix, which the test puts in front before
  // comparing.
  const wchar_t* Text;
  std::function<void(Calls&)> Call;  // the callback with the null out-argument
};

// Creates a probe and returns its C structure. The caller supplies keep, because the returned
// pointer is valid only while some reference holds the probe; a local pointer here would release
// it on return.
template <class P>
auto* Make(Calls& calls, TCefPtr<ICefBase>& keep) {
  auto* p = new P(calls);
  keep = TCefPtr<ICefBase>(p);
  return p->Data();
}

// Valid targets for the arguments that are not under test, so that a row leaves a single checked
// argument null. Rect also serves as a read buffer; its four ints are larger than the 4 bytes
// those rows ask for.
cef_rect_t Rect{};
cef_key_event_t Key{};
cef_popup_features_t Features{};
int Int = 0;

// The statement passed in sees the probe's structure as d, and keep holds the probe until the
// statement has run. The L"" in front widens the literal, so the rows can be written with narrow
// text.
#define ROW(Probe, text, ...)                                    \
  TUnassignedRow {                                               \
    L"" text, [](Calls& calls) {                                 \
      TCefPtr<ICefBase> keep;                                    \
      auto* d = Make<Probe>(calls, keep);                        \
      __VA_ARGS__;                                               \
    }                                                            \
  }

// A callback with two checked arguments has a row for each, with the other one filled: the two
// GetScreenPoint rows null aScreenX and aScreenY in turn. Null browsers, frames and strings appear
// in many rows and must not be logged. Callbacks with a result answer 0 or null when the operation
// is skipped.
const TUnassignedRow UnassignedRows[] = {
    ROW(TCefBrowserProcessHandlerOwnProbe,
        "Unassigned CefBrowserProcessHandlerGetCookieableSchemes aIncludeDefaults",
        d->get_cookieable_schemes(d, nullptr, nullptr)),
    ROW(TCefCookieVisitorOwnProbe, "Unassigned CefCookieVisitorVisit aDeleteCookie",
        EXPECT_EQ(0, d->visit(d, nullptr, 0, 1, nullptr))),
    ROW(TCefDisplayHandlerOwnProbe, "Unassigned CefDisplayHandlerOnAutoResize aNewSize",
        EXPECT_EQ(0, d->on_auto_resize(d, nullptr, nullptr))),
    ROW(TCefDisplayHandlerOwnProbe, "Unassigned CefDisplayHandlerOnCursorChange aCustomCursorInfo",
        EXPECT_EQ(0, d->on_cursor_change(d, nullptr, nullptr, CT_POINTER, nullptr))),
    ROW(TCefFindHandlerOwnProbe, "Unassigned CefFindHandlerOnFindResult aSelectionRect",
        d->on_find_result(d, nullptr, 1, 1, nullptr, 1, 1)),
    ROW(TCefJsdialogHandlerOwnProbe, "Unassigned CefJsdialogHandlerOnJsdialog aSuppressMessage",
        EXPECT_EQ(0, d->on_jsdialog(d, nullptr, nullptr, JSDIALOGTYPE_ALERT, nullptr, nullptr,
                                    nullptr, nullptr))),
    ROW(TCefKeyboardHandlerOwnProbe, "Unassigned CefKeyboardHandlerOnPreKeyEvent aEvent",
        EXPECT_EQ(0, d->on_pre_key_event(d, nullptr, nullptr, nullptr, &Int))),
    ROW(TCefKeyboardHandlerOwnProbe,
        "Unassigned CefKeyboardHandlerOnPreKeyEvent aIsKeyboardShortcut",
        EXPECT_EQ(0, d->on_pre_key_event(d, nullptr, &Key, nullptr, nullptr))),
    ROW(TCefKeyboardHandlerOwnProbe, "Unassigned CefKeyboardHandlerOnKeyEvent aEvent",
        EXPECT_EQ(0, d->on_key_event(d, nullptr, nullptr, nullptr))),
    ROW(TCefLifeSpanHandlerOwnProbe, "Unassigned CefLifeSpanHandlerOnBeforePopup aPopupFeatures",
        EXPECT_EQ(0, d->on_before_popup(d, nullptr, nullptr, nullptr, nullptr, WOD_NEW_POPUP, 1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, &Int))),
    ROW(TCefLifeSpanHandlerOwnProbe,
        "Unassigned CefLifeSpanHandlerOnBeforePopup aNoJavascriptAccess",
        EXPECT_EQ(0, d->on_before_popup(d, nullptr, nullptr, nullptr, nullptr, WOD_NEW_POPUP, 1,
                                        &Features, nullptr, nullptr, nullptr, nullptr, nullptr))),
    ROW(TCefRenderHandlerOwnProbe, "Unassigned CefRenderHandlerGetRootScreenRect aRect",
        EXPECT_EQ(0, d->get_root_screen_rect(d, nullptr, nullptr))),
    ROW(TCefRenderHandlerOwnProbe, "Unassigned CefRenderHandlerGetViewRect aRect",
        d->get_view_rect(d, nullptr, nullptr)),
    ROW(TCefRenderHandlerOwnProbe, "Unassigned CefRenderHandlerGetScreenPoint aScreenX",
        EXPECT_EQ(0, d->get_screen_point(d, nullptr, 1, 2, nullptr, &Int))),
    ROW(TCefRenderHandlerOwnProbe, "Unassigned CefRenderHandlerGetScreenPoint aScreenY",
        EXPECT_EQ(0, d->get_screen_point(d, nullptr, 1, 2, &Int, nullptr))),
    ROW(TCefRenderHandlerOwnProbe, "Unassigned CefRenderHandlerGetScreenInfo aScreenInfo",
        EXPECT_EQ(0, d->get_screen_info(d, nullptr, nullptr))),
    ROW(TCefRenderHandlerOwnProbe, "Unassigned CefRenderHandlerOnPopupSize aRect",
        d->on_popup_size(d, nullptr, nullptr)),
    ROW(TCefRenderHandlerOwnProbe,
        "Unassigned CefRenderHandlerOnImeCompositionRangeChanged aSelectedRange",
        d->on_ime_composition_range_changed(d, nullptr, nullptr, 1, &Rect)),
    ROW(TCefRenderHandlerOwnProbe,
        "Unassigned CefRenderHandlerOnTextSelectionChanged aSelectedRange",
        d->on_text_selection_changed(d, nullptr, nullptr, nullptr)),
    ROW(TCefRequestContextHandlerOwnProbe,
        "Unassigned CefRequestContextHandlerGetResourceRequestHandler aDisableDefaultHandling",
        EXPECT_EQ(nullptr,
                  d->get_resource_request_handler(d, nullptr, nullptr, nullptr, 1, 0, nullptr,
                                                  nullptr))),
    ROW(TCefRequestHandlerOwnProbe,
        "Unassigned CefRequestHandlerGetResourceRequestHandler aDisableDefaultHandling",
        EXPECT_EQ(nullptr,
                  d->get_resource_request_handler(d, nullptr, nullptr, nullptr, 1, 0, nullptr,
                                                  nullptr))),
    ROW(TCefResourceHandlerOwnProbe, "Unassigned CefResourceHandlerOpen aHandleRequest",
        EXPECT_EQ(0, d->open(d, nullptr, nullptr, nullptr))),
    ROW(TCefResourceHandlerOwnProbe,
        "Unassigned CefResourceHandlerGetResponseHeaders aResponseLength",
        d->get_response_headers(d, nullptr, nullptr, nullptr)),
    ROW(TCefResourceHandlerOwnProbe, "Unassigned CefResourceHandlerSkip aBytesSkipped",
        EXPECT_EQ(0, d->skip(d, 5, nullptr, nullptr))),
    ROW(TCefResourceHandlerOwnProbe, "Unassigned CefResourceHandlerRead aBytesRead",
        EXPECT_EQ(0, d->read(d, &Rect, 4, nullptr, nullptr))),
    ROW(TCefResourceHandlerOwnProbe, "Unassigned CefResourceHandlerReadResponse aBytesRead",
        EXPECT_EQ(0, d->read_response(d, &Rect, 4, nullptr, nullptr))),
    ROW(TCefResourceRequestHandlerOwnProbe,
        "Unassigned CefResourceRequestHandlerOnProtocolExecution aAllowOsExecution",
        d->on_protocol_execution(d, nullptr, nullptr, nullptr, nullptr)),
};

TEST(CefSkeletons, NullOutArgumentsLogTheirTextAndSkipTheOperation) {
  // A row added here needs this number raised and its text present in CefUnassignedTexts.
  ASSERT_EQ(27u, std::size(UnassignedRows));
  std::set<std::wstring> texts;
  for (const TUnassignedRow& row : UnassignedRows) {
    // A fresh capture for each row, so the count of lines below belongs to this call alone.
    testsupport::TCapturingDebug log;
    Calls calls;
    row.Call(calls);
    EXPECT_TRUE(calls.empty()) << Narrow(row.Text);
    // Exactly one line is allowed: a second would mean that another null argument was reported
    // too. The ASSERT also guards the access to the first line that follows.
    ASSERT_EQ(1u, log.Lines.size()) << Narrow(row.Text);
    EXPECT_EQ(std::wstring(L"Error: CEF: ") + row.Text, log.Lines[0]);
    // A text used by two rows collapses into one entry, so the set falls short of the 27 in the
    // generated table and the comparison fails.
    texts.insert(row.Text);
  }
  // The generated table holds the same 27 texts.
  EXPECT_EQ(texts, std::set<std::wstring>(std::begin(CefUnassignedTexts),
                                          std::end(CefUnassignedTexts)));
}

// ---------------------------------------------------------------- conversions

// A client whose load handler getter answers Handler; OnPopup's operation
// replaces the client with Replacement.
class TGetterClient : public TCefClientOwnProbe {
 public:
  using TCefClientOwnProbe::TCefClientOwnProbe;
  TCefPtr<ICefLoadHandler> GetLoadHandler() override { return Handler; }
  // The throw that the exception test sends towards the C border.
  TCefPtr<ICefRequestHandler> GetRequestHandler() override { throw Exception(L"boom"); }
  TCefPtr<ICefLoadHandler> Handler;
};

// Follows the reference count through a getter: the Handler field holds 1, the getter adds one for
// the engine to make 2, and the engine's release brings it back to 1.
TEST(CefSkeletons, HandlerGettersHandOutOneNewReference) {
  Calls calls;
  auto* client = new TGetterClient(calls);
  TCefPtr<ICefBase> keep(client);
  // Handler is still empty here, so the getter must translate an empty pointer to a null structure
  // pointer.
  EXPECT_EQ(nullptr, client->Data()->get_load_handler(client->Data())) << "nil gives null";
  auto* handler = new TCefLoadHandlerOwnProbe(calls);
  client->Handler = TCefPtr<ICefLoadHandler>(handler);
  cef_load_handler_t* got = client->Data()->get_load_handler(client->Data());
  EXPECT_EQ(handler->Data(), got);
  EXPECT_EQ(2, handler->RefCount()) << "the slot's and the engine's";
  got->base.release(&got->base);
  EXPECT_EQ(1, handler->RefCount());
}

// The engine's side is C and cannot handle a C++ exception, so the callback has to end it. The
// caller then sees the same null that an absent handler gives; only the log, with class, operation
// and message, tells the two apart.
TEST(CefSkeletons, AnExceptionNeverLeavesACallback) {
  testsupport::TCapturingDebug log;
  Calls calls;
  auto* client = new TGetterClient(calls);
  TCefPtr<ICefBase> keep(client);
  EXPECT_EQ(nullptr, client->Data()->get_request_handler(client->Data()));
  EXPECT_TRUE(log.Has(L"CEF: Exception in TCefClientOwn.GetRequestHandler: boom"));
}

class TPopupHandler : public TCefLifeSpanHandlerOwnProbe {
 public:
  using TCefLifeSpanHandlerOwnProbe::TCefLifeSpanHandlerOwnProbe;
  bool OnBeforePopup(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&, const std::wstring& url,
                     const std::wstring&, cef_window_open_disposition_t, bool,
                     const cef_popup_features_t*, TCefWindowInfoWrap* windowInfo,
                     TCefPtr<ICefClient>& client, TCefBrowserSettingsWrap*,
                     TCefPtr<ICefDictionaryValue>&, bool& noJavascriptAccess) override {
    SeenUrl = url;
    // Noted before the assignment below overwrites the argument, to show that the engine's client
    // arrived as a non-null object.
    SeenOldClient = client != nullptr;
    // Writes through the wrapper into the record it stands for, so the test can see 640 in its own
    // structure without any copying back.
    if (windowInfo) windowInfo->Record()->width = 640;
    // An empty Replacement clears the client, which is the second case the test runs.
    client = Replacement;
    noJavascriptAccess = true;
    return true;
  }
  TCefPtr<ICefClient> Replacement;
  std::wstring SeenUrl;
  bool SeenOldClient = false;
};

TEST(CefSkeletons, OnBeforePopupCanReplaceOrClearTheClient) {
  Calls calls;
  auto* h = new TPopupHandler(calls);
  TCefPtr<ICefBase> keep(h);
  auto* replacement = new TCefClientOwnProbe(calls);
  // The first round replaces the client, the second clears it. The engine's side is built anew
  // each time, so no value carries over.
  for (bool replace : {true, false}) {
    // The Replacement field is the only owner of the replacement between rounds. Setting it to
    // null in the second round drops that reference, so the raw pointer must not be used from then
    // on.
    h->Replacement = replace ? TCefPtr<ICefClient>(replacement) : nullptr;
    // The fake starts with one reference, which stands for the one the engine passes in with the
    // in-out argument.
    ceftest::TFake<cef_client_t> engineClient;
    cef_client_t* client = &engineClient.S;
    cef_popup_features_t features{};
    cef_window_info_t info{};
    int noJs = 0;
    TCefStringWrap url(L"http://127.0.0.1/pop");
    EXPECT_EQ(1, h->Data()->on_before_popup(h->Data(), nullptr, nullptr, url.Target(), nullptr,
                                            WOD_NEW_POPUP, 1, &features, &info, &client, nullptr,
                                            nullptr, &noJs));
    EXPECT_TRUE(h->SeenOldClient);
    EXPECT_EQ(L"http://127.0.0.1/pop", h->SeenUrl);
    // The reference that came in belongs to the callback, which has to release it when it puts
    // another client or null in its place: 1 goes to 0.
    EXPECT_EQ(0, engineClient.Refs) << "the engine's old client was released";
    EXPECT_EQ(1, noJs);
    EXPECT_EQ(640, info.width) << "the window information is the engine's record";
    if (replace) {
      EXPECT_EQ(replacement->Data(), client);
      // One reference in Replacement and one written out with the pointer; any wrapper used during
      // the call is gone. The release below gives back the engine's share.
      EXPECT_EQ(2, replacement->RefCount()) << "the handler's and the engine's";
      client->base.release(&client->base);
    } else {
      EXPECT_EQ(nullptr, client);
    }
  }
}

class TRedirectHandler : public TCefResourceRequestHandlerOwnProbe {
 public:
  using TCefResourceRequestHandlerOwnProbe::TCefResourceRequestHandlerOwnProbe;
  void OnResourceRedirect(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                          const TCefPtr<ICefRequest>&, const TCefPtr<ICefResponse>&,
                          std::wstring& newUrl) override {
    // Copied before the assignment, so the test can check the incoming text and the outgoing one
    // separately.
    Seen = newUrl;
    newUrl = L"http://127.0.0.1/moved";
  }
  void OnProtocolExecution(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                           const TCefPtr<ICefRequest>&, bool& allow) override {
    SeenAllow = allow;
    // Inverts the value, so a callback that failed to write back would leave the input unchanged
    // and be noticed for both inputs.
    allow = !allow;
  }
  std::wstring Seen;
  bool SeenAllow = false;
};

TEST(CefSkeletons, InOutTextsAndBooleansAreWrittenBack) {
  Calls calls;
  auto* h = new TRedirectHandler(calls);
  TCefPtr<ICefBase> keep(h);
  // The engine's string lives in this wrapper, and the callback gets its address. The new text
  // must replace the old in that same string, which is why the result is read from url afterwards.
  TCefStringWrap url(L"http://127.0.0.1/old");
  h->Data()->on_resource_redirect(h->Data(), nullptr, nullptr, nullptr, nullptr, url.Target());
  EXPECT_EQ(L"http://127.0.0.1/old", h->Seen);
  EXPECT_EQ(L"http://127.0.0.1/moved", url.ToString());
  // Both values are needed: 0 must come back as 1 and 1 as 0. A border that wrote a constant would
  // pass one round only.
  for (int allow : {0, 1}) {
    int value = allow;
    h->Data()->on_protocol_execution(h->Data(), nullptr, nullptr, nullptr, &value);
    EXPECT_EQ(allow != 0, h->SeenAllow);
    EXPECT_EQ(allow ? 0 : 1, value);
  }
}

class TTenBytes : public TCefResourceHandlerOwnProbe {
 public:
  using TCefResourceHandlerOwnProbe::TCefResourceHandlerOwnProbe;
  // The count is a plain pointer here, not a reference to a converted copy, so the write goes
  // straight to the engine's variable.
  bool Read(void*, int, int* bytesRead, const TCefPtr<ICefResourceReadCallback>&) override {
    *bytesRead = 10;
    return true;
  }
};

TEST(CefSkeletons, ReadAnswersOneWithTheEnginesVariableSet) {
  Calls calls;
  auto* h = new TTenBytes(calls);
  TCefPtr<ICefBase> keep(h);
  char buffer[16];
  // Starts at a value the operation does not produce, so the 10 can only come from the callback.
  // The result of 1 is the C form of true and is separate from the count.
  int bytesRead = -1;
  EXPECT_EQ(1, h->Data()->read(h->Data(), buffer, 16, &bytesRead, nullptr));
  EXPECT_EQ(10, bytesRead);
}

}  // namespace
