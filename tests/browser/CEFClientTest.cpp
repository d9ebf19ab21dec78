// The browser client without an engine: events and delegate operations
// reached through the handler objects, neutral answers without either, the
// view-rectangle floor, the load-error texts and page URL, and the
// disconnect that IO-thread callbacks race.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/browser/CEFClient.h"
#include "client/browser/CEFClientProbe.h"
#include "client/browser/CEFVCL.h"
#include "client/browser/CEFWrapOwnProbe.h"
#include "common/Exceptions.h"
#include "common/SysInfoUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "platform/cefapi/NetErrorList.h"
#include "tests/browser/CefTestSupport.h"
#include "tests/support/TestLog.h"

namespace {

// Calls the browser client the way the engine would: a test builds a TChromiumClient, takes
// handler objects from its CefClient, turns them into C structures with Engine and calls their
// function pointers. A callback goes to the assigned event if there is one, otherwise to the
// Delegate, and otherwise gets a neutral answer. Each structure taken through Engine carries a
// reference that Drop must give back, even when the client is already gone. The load-error tests
// also check the page texts and URL directly, and the last test deletes a control while threads
// are calling its handler. GoogleTest owns the environment registered here and sets it up before
// the first test runs.
auto* const Bound = static_cast<ceftest::TBoundStandIn*>(
    ::testing::AddGlobalTestEnvironment(new ceftest::TBoundStandIn));

// The C structure of a handler slot, with the reference the engine would get.
template <class C, class I>
C* Engine(const TCefPtr<I>& handler) {
  // The cast is unchecked, so C has to be the structure that belongs to this handler.
  return static_cast<C*>(handler->Wrap());
}
// Gives back the one reference that Engine obtained. The structure must not be used afterwards, as
// this may have been the last one.
template <class C>
void Drop(C* p) {
  p->base.release(&p->base);
}

TEST(ChromiumClient, HandlerObjectsForwardToTheEventsAndAnswerNeutrallyWithout) {
  TChromiumClient client;
  auto* ex = static_cast<TCefClientExOwn*>(client.CefClient.get());
  ASSERT_NE(nullptr, ex);
  // A new client offers no audio handler, which is why the table of handlers further down has no
  // audio case.
  EXPECT_EQ(nullptr, ex->AudioHandler.get());
  cef_life_span_handler_t* life = Engine<cef_life_span_handler_t>(ex->GetLifeSpanHandler());
  cef_load_handler_t* load = Engine<cef_load_handler_t>(ex->GetLoadHandler());
  cef_display_handler_t* display = Engine<cef_display_handler_t>(ex->GetDisplayHandler());
  // No events: do_close answers 0 and nothing is called.
  EXPECT_EQ(0, life->do_close(life, nullptr));
  std::vector<std::wstring> seen;
  // Assigned after the structures were fetched: the handlers look the event up at each call, so
  // the order of the two does not matter.
  client.FDoClose = [&](TBaseChromiumClient* sender, const TCefPtr<ICefBrowser>&) {
    EXPECT_EQ(&client, sender);
    seen.push_back(L"do_close");
    return true;
  };
  client.FOnLoadEnd = [&](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                          const TCefPtr<ICefFrame>&, int status) {
    seen.push_back(L"end:" + std::to_wstring(status));
  };
  client.FOnTitleChange = [&](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                              const std::wstring& title) { seen.push_back(L"title:" + title); };
  const std::wstring title = L"Hello";
  // Borrows the buffer of title. The null destructor tells the receiver there is nothing to free,
  // and title must outlive the call.
  cef_string_t t = {const_cast<char16*>(title.c_str()), title.size(), nullptr};
  // The event's true crosses the C interface as 1, where the same call gave 0 before the event was
  // assigned.
  EXPECT_EQ(1, life->do_close(life, nullptr));
  load->on_load_end(load, nullptr, nullptr, 404);
  display->on_title_change(display, nullptr, &t);
  // Comparing the whole list checks the order and the arguments, and that no event ran twice.
  EXPECT_EQ((std::vector<std::wstring>{L"do_close", L"end:404", L"title:Hello"}), seen);
  Drop(life);
  Drop(load);
  Drop(display);
}

TEST(ChromiumClient, NoEventsGivesTheEngineItsDefaults) {
  TChromiumClient client;
  TCefPtr<ICefBrowser> none;
  TCefPtr<ICefFrame> noFrame;
  TCefPtr<ICefClient> popupClient;
  TCefPtr<ICefDictionaryValue> extra;
  bool noScript = false, suppress = false;
  // False lets the popup go ahead, and false from OnJsdialog below leaves the dialog to the
  // engine.
  EXPECT_FALSE(client.OnBeforePopup(none, noFrame, L"http://x/", L"", WOD_NEW_POPUP, true,
                                    nullptr, nullptr, popupClient, nullptr, extra, noScript));
  EXPECT_FALSE(client.OnJsdialog(none, L"http://x/", JSDIALOGTYPE_CONFIRM, L"?", L"", nullptr,
                                 suppress));
  // A null handler means the request is loaded in the default way.
  EXPECT_EQ(nullptr, client.GetResourceRequestHandler(none, noFrame, nullptr, 1, 0, L"", suppress).get());
}

TEST(ChromiumClient, EveryHandlerCallbackReachesTheDelegateOperationOfItsName) {
  testsupport::TCapturingDebug log;  // the load error's log line
  TChromiumClient client;
  std::vector<std::string> calls;
  // The probe writes the name of each operation it receives into calls, which is all the cases
  // compare.
  cefprobe::TClientDelegateProbe probe(calls);
  client.Delegate = &probe;
  auto* ex = static_cast<TCefClientExOwn*>(client.CefClient.get());
  // Each driver calls every callback of the structure in the engine's order.
  struct TCase {
    const char* Handler;
    std::function<void()> Drive;
    // The names in the order they must arrive; a handler's own sub-objects count too, as with
    // GetAccessibilityHandler in the render case.
    std::vector<std::string> Want;
  };
  // Each driver fetches its structure anew and drops it, so the cases share only the client, the
  // probe and the list of calls.
  const TCase cases[] = {
      {"context menu",
       [&] {
         auto* d = Engine<cef_context_menu_handler_t>(ex->GetContextMenuHandler());
         cefprobe::DriveContextMenuHandler(d);
         Drop(d);
       },
       {"OnBeforeContextMenu", "RunContextMenu", "OnContextMenuCommand", "OnContextMenuDismissed"}},
      {"dialog",
       [&] {
         auto* d = Engine<cef_dialog_handler_t>(ex->GetDialogHandler());
         cefprobe::DriveDialogHandler(d);
         Drop(d);
       },
       {"OnFileDialog"}},
      {"display",
       [&] {
         auto* d = Engine<cef_display_handler_t>(ex->GetDisplayHandler());
         cefprobe::DriveDisplayHandler(d);
         Drop(d);
       },
       {"OnAddressChange", "OnTitleChange", "OnFaviconUrlChange", "OnFullscreenModeChange",
        "OnTooltip", "OnStatusMessage", "OnConsoleMessage", "OnAutoResize",
        "OnLoadingProgressChange", "OnCursorChange"}},
      {"download",
       [&] {
         auto* d = Engine<cef_download_handler_t>(ex->GetDownloadHandler());
         cefprobe::DriveDownloadHandler(d);
         Drop(d);
       },
       {"OnBeforeDownload", "OnDownloadUpdated"}},
      {"drag",
       [&] {
         auto* d = Engine<cef_drag_handler_t>(ex->GetDragHandler());
         cefprobe::DriveDragHandler(d);
         Drop(d);
       },
       {"OnDragEnter", "OnDraggableRegionsChanged"}},
      {"find",
       [&] {
         auto* d = Engine<cef_find_handler_t>(ex->GetFindHandler());
         cefprobe::DriveFindHandler(d);
         Drop(d);
       },
       {"OnFindResult"}},
      {"focus",
       [&] {
         auto* d = Engine<cef_focus_handler_t>(ex->GetFocusHandler());
         cefprobe::DriveFocusHandler(d);
         Drop(d);
       },
       {"OnTakeFocus", "OnSetFocus", "OnGotFocus"}},
      {"JS dialog",
       [&] {
         auto* d = Engine<cef_jsdialog_handler_t>(ex->GetJsdialogHandler());
         cefprobe::DriveJsdialogHandler(d);
         Drop(d);
       },
       {"OnJsdialog", "OnBeforeUnloadDialog", "OnResetDialogState", "OnDialogClosed"}},
      {"keyboard",
       [&] {
         auto* d = Engine<cef_keyboard_handler_t>(ex->GetKeyboardHandler());
         cefprobe::DriveKeyboardHandler(d);
         Drop(d);
       },
       {"OnPreKeyEvent", "OnKeyEvent"}},
      {"life span",
       [&] {
         auto* d = Engine<cef_life_span_handler_t>(ex->GetLifeSpanHandler());
         cefprobe::DriveLifeSpanHandler(d);
         Drop(d);
       },
       {"OnBeforePopup", "OnAfterCreated", "DoClose", "OnBeforeClose"}},
      {"load",
       [&] {
         auto* d = Engine<cef_load_handler_t>(ex->GetLoadHandler());
         cefprobe::DriveLoadHandler(d);
         Drop(d);
       },
       {"OnLoadingStateChange", "OnLoadStart", "OnLoadEnd", "OnLoadError"}},
      {"render",
       [&] {
         auto* d = Engine<cef_render_handler_t>(ex->GetRenderHandler());
         cefprobe::DriveRenderHandler(d);
         Drop(d);
       },
       {"GetAccessibilityHandler", "GetRootScreenRect", "GetViewRect", "GetScreenPoint",
        "GetScreenInfo", "OnPopupShow", "OnPopupSize", "OnPaint", "OnAcceleratedPaint",
        "StartDragging", "UpdateDragCursor", "OnScrollOffsetChanged",
        "OnImeCompositionRangeChanged", "OnTextSelectionChanged", "OnVirtualKeyboardRequested"}},
      {"request",
       [&] {
         auto* d = Engine<cef_request_handler_t>(ex->GetRequestHandler());
         cefprobe::DriveRequestHandler(d);
         Drop(d);
       },
       {"OnBeforeBrowse", "OnOpenUrlFromTab", "GetResourceRequestHandler", "GetAuthCredentials",
        "OnQuotaRequest", "OnCertificateError", "OnSelectClientCertificate", "OnPluginCrashed",
        "OnRenderViewReady", "OnRenderProcessTerminated", "OnDocumentAvailableInMainFrame"}},
  };
  for (const TCase& c : cases) {
    // The list is shared, so names left from the previous handler would fail this one.
    calls.clear();
    c.Drive();
    // Equality of the lists catches a missing, extra or swapped call, such as OnTitleChange
    // arriving under OnAddressChange.
    EXPECT_EQ(c.Want, calls) << c.Handler;
  }
}

TEST(ChromiumClient, AnAssignedEventTakesPrecedenceOverTheDelegate) {
  // The delegate answers do_close and the error page; the event, once
  // assigned, answers do_close alone.
  struct TDelegate : TChromiumClientDelegate {
    std::vector<std::wstring>* Seen = nullptr;
    TBaseChromiumClient* Sender = nullptr;
    bool DoClose(TBaseChromiumClient* sender, const TCefPtr<ICefBrowser>&) override {
      Sender = sender;
      Seen->push_back(L"delegate:close");
      return true;
    }
    // The title arrives already filled in and is passed by reference, so the owner may keep it or
    // replace it. It is recorded here to show the default.
    void OnLoadErrorPage(TChromiumClient*, const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                         int code, const std::wstring&, const std::wstring&, std::wstring& title,
                         std::wstring&, std::wstring&) override {
      Seen->push_back(L"delegate:page " + std::to_wstring(code) + L" " + title);
    }
  };
  testsupport::TCapturingDebug log;  // the load error's log line
  TChromiumClient client;
  std::vector<std::wstring> seen;
  TDelegate delegate;
  delegate.Seen = &seen;
  client.Delegate = &delegate;
  auto* ex = static_cast<TCefClientExOwn*>(client.CefClient.get());
  cef_life_span_handler_t* life = Engine<cef_life_span_handler_t>(ex->GetLifeSpanHandler());
  EXPECT_EQ(1, life->do_close(life, nullptr));
  EXPECT_EQ(&client, delegate.Sender);
  // No error-page event is assigned, so the call falls through to the delegate and records
  // "delegate:page -105 Page failed to load".
  client.OnLoadError(nullptr, nullptr, static_cast<cef_errorcode_t>(-105), L"x", L"http://a/");
  // Answers false where the delegate answers true, so the change from 1 to 0 shows whose answer
  // was used.
  client.FDoClose = [&](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&) {
    seen.push_back(L"event:close");
    return false;
  };
  EXPECT_EQ(0, life->do_close(life, nullptr));
  EXPECT_EQ((std::vector<std::wstring>{L"delegate:close", L"delegate:page -105 Page failed to load",
                                       L"event:close"}),
            seen);
  // Without either: the neutral answer.
  client.FDoClose = nullptr;
  client.Delegate = nullptr;
  EXPECT_EQ(0, life->do_close(life, nullptr));
  // Still the three entries from before: the last do_close reached neither the event nor the
  // delegate.
  EXPECT_EQ(3u, seen.size());
  Drop(life);
}

// Width and height are raised to 4 separately: -3 by 10 becomes 4 by 10, and 800 by 0 becomes 800
// by 4. Sizes already large enough pass unchanged.
TEST(ChromiumClient, ViewRectangleOfNothingReachesTheEngineAsFourByFour) {
  struct TCase {
    int W, H, WantW, WantH;
  } cases[] = {{0, 0, 4, 4}, {-3, 10, 4, 10}, {800, 0, 800, 4}, {640, 480, 640, 480}};
  for (const TCase& c : cases) {
    TChromiumClient client;
    client.FGetViewRect = [&](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&, cef_rect_t* r) {
      r->width = c.W;
      r->height = c.H;
    };
    auto* ex = static_cast<TCefClientExOwn*>(client.CefClient.get());
    cef_render_handler_t* render = Engine<cef_render_handler_t>(ex->GetRenderHandler());
    // 99 is not a wanted value in the table, so a rectangle that was never written back fails in
    // every case.
    cef_rect_t rect = {1, 2, 99, 99};
    render->get_view_rect(render, nullptr, &rect);
    EXPECT_EQ(c.WantW, rect.width) << c.W << "x" << c.H;
    EXPECT_EQ(c.WantH, rect.height) << c.W << "x" << c.H;
    Drop(render);
  }
}

TEST(ChromiumClient, HandlersKeptByTheEngineGoQuietAfterTheClientIsFreed) {
  testsupport::TCapturingDebug log;
  int calls = 0;
  // Declared outside the block so that the structures, and the references they carry, outlive the
  // client.
  cef_load_handler_t* load = nullptr;
  cef_life_span_handler_t* life = nullptr;
  {
    TChromiumClient client;
    client.FOnLoadEnd = [&](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                            const TCefPtr<ICefFrame>&, int) { ++calls; };
    // The result is true whenever the event runs, so the 0 expected from do_close below can only
    // come from a handler that no longer reaches the client.
    client.FDoClose = [&](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&) { return ++calls > 0; };
    auto* ex = static_cast<TCefClientExOwn*>(client.CefClient.get());
    load = Engine<cef_load_handler_t>(ex->GetLoadHandler());
    life = Engine<cef_life_span_handler_t>(ex->GetLifeSpanHandler());
  }
  EXPECT_TRUE(log.Has(L"CEF not initialized")) << "closing without an engine container";
  // The reference keeps the handler object valid, but its client is destroyed; the call has to end
  // in the handler without touching it.
  load->on_load_end(load, nullptr, nullptr, 200);
  EXPECT_EQ(0, life->do_close(life, nullptr));
  EXPECT_EQ(0, calls);
  Drop(load);
  Drop(life);
}

TEST(LoadErrorPage, LoadErrorLogsAndAsksTheOwnerForThePageTexts) {
  // Logging and the page are decided separately: -3 skips only the log line, while a closing
  // client skips the log, the event and the page.
  struct TCase {
    const char* Name;
    int Code;
    bool Closing;
    bool WantLog;
    bool WantPage;
  } cases[] = {
      {"name not resolved", -105, false, true, true},
      {"aborted: no log line, still a page", -3, false, false, true},
      {"while closing: nothing", -105, true, false, false},
  };
  for (const TCase& c : cases) {
    testsupport::TCapturingDebug log;
    TChromiumClient client;
    client.Closing = c.Closing;
    int errors = 0;
    std::wstring description;
    // Counted apart from the page event, because an aborted load must still report its error once.
    client.FOnLoadError = [&](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                              const TCefPtr<ICefFrame>&, cef_errorcode_t, const std::wstring&,
                              const std::wstring&) { ++errors; };
    client.FOnLoadErrorPage = [&](TChromiumClient*, const TCefPtr<ICefBrowser>&,
                                  const TCefPtr<ICefFrame>&, int, const std::wstring&,
                                  const std::wstring&, std::wstring& title, std::wstring& text,
                                  std::wstring& desc) {
      // The owner gets default texts to edit: a fixed title, an empty text and the description
      // built from the code.
      EXPECT_EQ(L"Page failed to load", title) << c.Name;
      EXPECT_EQ(L"", text) << c.Name;
      description = desc;
    };
    client.OnLoadError(nullptr, nullptr, static_cast<cef_errorcode_t>(c.Code), L"net::ERR_X",
                       L"http://a.invalid/");
    EXPECT_EQ(c.Closing ? 0 : 1, errors) << c.Name;
    EXPECT_EQ(c.WantLog, log.Has(L"LoadError Url=\"http://a.invalid/\" " +
                                 std::to_wstring(c.Code) + L" net::ERR_X"))
        << c.Name;
    // While closing, the page event is not called, so description keeps its initial empty value.
    EXPECT_EQ(c.WantPage ? NetErrorDescription(c.Code) : L"", description) << c.Name;
    client.Closing = false;  // the destructor's own log lines are not the case's
  }
}

TEST(ChromiumClient, BeforeCloseMarksTheBrowserClosedAndLogsWhatTheEventThrows) {
  testsupport::TCapturingDebug log;
  TChromiumClient client;
  client.FOnBeforeClose = [](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&) {
    // Thrown inside a call made through a C structure. It has to be caught and logged before it
    // gets back to the caller, which cannot handle a C++ exception.
    throw Exception(L"owner failed");
  };
  auto* ex = static_cast<TCefClientExOwn*>(client.CefClient.get());
  cef_life_span_handler_t* life = Engine<cef_life_span_handler_t>(ex->GetLifeSpanHandler());
  life->on_before_close(life, nullptr);
  // The mark is set although the event threw, so a failing owner cannot leave the browser looking
  // open.
  EXPECT_TRUE(client.BrowserClosed);
  EXPECT_TRUE(log.Has(L"Exception:")) << "the exception's class name is logged";
  Drop(life);
}

TEST(LoadErrorPage, DescriptionNamesTheErrorFromTheList) {
  size_t count = 0;
  const TNetErrorEntry* all = NetErrorEntries(count);
  EXPECT_EQ(-1, all[0].Code);
  EXPECT_STREQ("IO_PENDING", all[0].Name);
  EXPECT_EQ(-808, all[count - 1].Code);
  EXPECT_STREQ("DNS_SECURE_RESOLVER_HOSTNAME_RESOLUTION_FAILED", all[count - 1].Name);
  // Codes must fall strictly from entry to entry, which also rules out duplicates. Gaps are
  // allowed, as -28 shows below.
  for (size_t i = 1; i < count; ++i) EXPECT_LT(all[i].Code, all[i - 1].Code) << all[i].Name;
  struct TCase {
    int Code;
    const wchar_t* Want;
  } cases[] = {
      {-105, L"ERROR -105 (NAME_NOT_RESOLVED)\r\nThe server's name could not be found."},
      {-3, L"ERROR -3 (ABORTED)\r\nThe operation was cancelled, usually by the user."},
      {-381, L"ERROR -381 (QUIC_GOAWAY_REQUEST_CAN_BE_RETRIED)\r\nThe server's GOAWAY says the request "
             L"was not processed: safe to retry on another connection."},
      {-28, L"ERROR -28"},    // a gap of the list
      {-900, L"ERROR -900"},  // outside it
      {5, L"ERROR 5"},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Want, NetErrorDescription(c.Code)) << c.Code;
}

TEST(LoadErrorPage, UrlCarriesTheHtmlAsPercentEncodedBase64) {
  // The line break inside the description becomes a br element, and an empty text still yields its
  // empty paragraph.
  const std::wstring html = LoadErrorPageHtml(L"Page failed to load", L"",
                                              NetErrorDescription(-105));
  EXPECT_EQ(L"<html><head><meta charset=\"UTF-8\"><style>h4 {margin: 0}</style><style>p {margin: "
            L"0}</style></head><body><h4>Page failed to load</h4><p></p><p style=\"margin-top: "
            L"10px\">ERROR -105 (NAME_NOT_RESOLVED)<br/>The server's name could not be "
            L"found.</p></body></html>",
            html);
  // Bytes that Base64 turns into "+", "/" and "=" (and a non-ASCII text).
  const std::wstring page = LoadErrorPageHtml(L"\u00fc\u00ff\u00fe?>", L"x", L"y");
  const std::wstring url = LoadErrorPageUrl(page);
  const std::wstring prefix = L"data:text/html;base64,";
  ASSERT_EQ(prefix, url.substr(0, prefix.size()));
  std::string encoded;
  // Narrowing loses nothing here, since percent-encoded Base64 is plain ASCII.
  for (wchar_t ch : url.substr(prefix.size())) encoded += static_cast<char>(ch);
  // These three have a meaning of their own in URLs, so none may appear unescaped.
  EXPECT_EQ(std::string::npos, encoded.find_first_of("+/=")) << encoded;
  // Passes if at least one of the two is found. npos is the largest size_t, which acts as -1: with
  // both absent the sum is -1 - 1 + 1, npos again; with only one found, at 40, it is 40.
  EXPECT_NE(std::string::npos, encoded.find("%2B") + encoded.find("%2F") + 1);
  std::string base64;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      // For "%2B" the two digits after the sign are read as hexadecimal, giving 0x2B, a plus sign.
      // The extra step of 2 and the loop's own step pass all three characters.
      base64 += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      base64 += encoded[i];
    }
  }
  // The full round trip shows that the page was encoded as UTF-8 and that no character was lost on
  // the way.
  EXPECT_EQ(page, Utf8ToText(Base64DecodeBytes(base64)));
}

// ---------------------------------------------------------------- the disconnect race

// A client subclass whose members an IO-thread callback uses; its
// destructor marks them gone.
struct TRaceState {
  // Kept outside the client, so that a callback arriving too late can still read it after the
  // client is freed.
  std::atomic<bool> Gone{false};
  std::atomic<int> Calls{0};
  // Counts signs of a callback overlapping the destruction. One bad call can add more than one,
  // but the test only asks for zero.
  std::atomic<int> SawGone{0};
};

// Stands for an owner's subclass with data of its own. Such data dies before the base class
// destructor runs, so callbacks must be cut off before destruction of the client begins.
class TRaceClient : public TChromiumClient {
 public:
  // The 64 elements of 7 add up to 448, a sum the callback can check to notice freed or
  // overwritten memory.
  explicit TRaceClient(TRaceState& state) : FState(state), FData(64, 7) {}
  // This body runs before FData is destroyed, so Gone is already set when the members start to
  // disappear.
  ~TRaceClient() override { FState.Gone = true; }
  TCefPtr<ICefResourceRequestHandler> GetResourceRequestHandler(
      const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&, const TCefPtr<ICefRequest>&, int, int,
      const std::wstring&, bool&) override {
    // Checked on entry and again after the sum: the first finds a call that began too late, the
    // second a destruction that started during the call.
    if (FState.Gone) ++FState.SawGone;
    int sum = 0;
    for (int v : FData) sum += v;  // the subclass's members, in use
    if (sum != 64 * 7 || FState.Gone) ++FState.SawGone;
    ++FState.Calls;
    return nullptr;
  }

 private:
  TRaceState& FState;
  std::vector<int> FData;
};

// Puts the racing client into a real control, so the test goes through the control's own teardown
// and not a bare delete of the client.
class TRaceControl : public TChromiumControl {
 public:
  TRaceControl(vcl::TComponent* owner, TRaceState& state) : TChromiumControl(owner), FState(state) {}

 protected:
  // The override uses FState, so it must not run before this class is constructed. The test calls
  // InitClient only after the constructor has returned.
  std::unique_ptr<TChromiumClient> CreateClient() override {
    return std::make_unique<TRaceClient>(FState);
  }

 private:
  TRaceState& FState;
};

TEST(ChromiumClient, IoThreadCallbacksRacingTheControlsDestructionNeverReachAFreedClient) {
  testsupport::TCapturingDebug log;  // "CEF not initialized" lines
  // The outcome depends on thread timing, so one round proves little. Each round has its own
  // state, control and threads.
  for (int round = 0; round < 150; ++round) {
    TRaceState state;
    auto* control = new TRaceControl(nullptr, state);
    control->InitClient();
    auto* ex = static_cast<TCefClientExOwn*>(control->Client()->CefClient.get());
    // This reference keeps the handler alive after the control is deleted, as the engine's would,
    // so the threads may go on calling it.
    TCefPtr<ICefRequestHandler> handler = ex->GetRequestHandler();
    std::atomic<bool> stop{false};
    std::atomic<int> afterFree{0};
    std::atomic<bool> freed{false};
    std::vector<std::thread> io;
    for (int t = 0; t < 3; ++t)
      io.emplace_back([&] {
        bool disable = false;
        while (!stop) {
          // A call that starts once the control is gone must not arrive.
          const bool late = freed;
          // Once freed is set, no call may get through from any of the threads, so Calls must
          // stand still. If late is true, any change in it is an error, whichever thread caused
          // it.
          const int before = state.Calls;
          handler->GetResourceRequestHandler(nullptr, nullptr, nullptr, 1, 0, L"", disable);
          if (late && state.Calls != before) ++afterFree;
        }
      });
    while (state.Calls < 20) Sleep(0);
    // The threads are in the middle of their calls here. The deletion has to keep new calls out
    // and let those already inside finish before the client's members go.
    delete control;
    // Set only after delete has returned; setting it earlier would count calls that were still
    // allowed.
    freed = true;
    // Leaves the threads time to call the handler with the control gone before they are told to
    // stop.
    Sleep(1);
    stop = true;
    // The threads use this round's locals by reference, so they must end before the round does.
    // The assertions also come after the join, because leaving the test with a joinable
    // std::thread would terminate the program.
    for (auto& th : io) th.join();
    ASSERT_EQ(0, state.SawGone) << "round " << round;
    ASSERT_EQ(0, afterFree) << "round " << round;
  }
}

}  // namespace
