// The raw engine client of the stand-in's tests: the program's side of a
// browser written directly against the engine's C API, with the counting,
// the client's handler getters and the browser calls those tests share.
// A test fills in the members of the handlers it offers (captureless
// functions that find their test through TRawClient::Current) and releases
// the arguments it is handed, as the engine's contract asks; the client
// hands out a new reference of each offered handler from its getter.
// The handlers are called on the engine's UI and IO threads; the rest is
// test-thread only. The client outlives every browser it is handed to.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/browser/CEFAPI.h"

namespace ceftest {

// A handler structure of the test with an atomic count; it starts with the
// test's own reference and is never freed by its count (it lives as long
// as the test).
template <class T>
struct TRawHandler {
  T S{};
  std::atomic<int> Refs{1};
  // The client's getter hands this handler out (with a new reference).
  bool Offered = false;
  // When set, the client's getter answers this instead (a handler of the
  // program's own wrapper classes, which hands out its own reference).
  std::function<T*()> Instead;

  TRawHandler() {
    S.base.size = sizeof(T);
    S.base.add_ref = [](cef_base_ref_counted_t* b) CEF_CALLBACK { ++Of(b)->Refs; };
    S.base.release = [](cef_base_ref_counted_t* b) CEF_CALLBACK -> int { return --Of(b)->Refs == 0; };
  }
  TRawHandler(const TRawHandler&) = delete;
  TRawHandler& operator=(const TRawHandler&) = delete;
  static TRawHandler* Of(void* self) { return reinterpret_cast<TRawHandler*>(self); }
  // A new reference for the engine.
  T* Give() {
    ++Refs;
    return &S;
  }
  // What the client's getter answers: null when not offered.
  T* Hand() {
    if (Instead) return Instead();
    return Offered ? Give() : nullptr;
  }
  bool Used() const { return Offered || Instead; }
};

// Event lines of a test, added from any thread, in order.
class TEventLines {
 public:
  void Add(const std::string& line);
  bool Has(const std::string& line) const;
  int Count(const std::string& line) const;
  std::vector<std::string> Lines() const;
  void Clear();
  // Every line followed by " | ", each cut to maxLine characters.
  std::string Joined(size_t maxLine = std::string::npos) const;

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
};

// The client structure and its handlers. Only one client lives at a time
// (Current); a test derives from it for its own state.
class TRawClient {
 public:
  TRawClient();
  virtual ~TRawClient();
  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;

  // The living client, for the handlers' functions.
  static TRawClient* Current;
  template <class TTest>
  static TTest* CurrentAs() {
    return static_cast<TTest*>(Current);
  }

  // A new reference of the client structure for the engine; the getters
  // of the handlers offered by then are set, the others stay null.
  cef_client_t* Give();

  TRawHandler<cef_client_t> Client;
  TRawHandler<cef_life_span_handler_t> Life;
  TRawHandler<cef_load_handler_t> Load;
  TRawHandler<cef_display_handler_t> Display;
  TRawHandler<cef_jsdialog_handler_t> Dialogs;
  TRawHandler<cef_context_menu_handler_t> Menus;
  TRawHandler<cef_download_handler_t> Downloads;
  TRawHandler<cef_request_handler_t> Requests;
  TRawHandler<cef_keyboard_handler_t> Keys;
  TRawHandler<cef_find_handler_t> Finds;
  TRawHandler<cef_focus_handler_t> Focus;
  // Not a getter of the client: the request handler's answer, for tests
  // that hand it out from Requests.
  TRawHandler<cef_resource_request_handler_t> Resources;
};

// ------------------------------------------------------------- browser calls

// A borrowed engine string over text (which must outlive it).
inline cef_string_t EngineText(const std::wstring& text) {
  return {const_cast<char16*>(text.c_str()), text.size(), nullptr};
}
// The ASCII text of a user-free string, which is freed.
std::string TakeText(cef_string_userfree_t text);

// Window information for a visible child browser of parent, 400x300 at
// (x, y), with more window styles.
cef_window_info_t ChildBrowserInfo(HWND parent, DWORD moreStyles = 0, int x = 0, int y = 0);
// A browser on url with a new reference of client; context hands its
// reference over (null: the global context). Null when the engine fails.
cef_browser_t* CreateBrowser(const cef_window_info_t& info, TRawClient& client, const std::wstring& url,
                             cef_request_context_t* context = nullptr);
// Asks the browser's host to close the browser (force: without do_close's
// say); the browser's reference stays the caller's.
void CloseBrowser(cef_browser_t* browser, bool force = true);
// Loads url in, or runs code on, the browser's main frame.
void NavigateMainFrame(cef_browser_t* browser, const std::wstring& url);
void ExecuteInMainFrame(cef_browser_t* browser, const std::wstring& code);

}  // namespace ceftest
