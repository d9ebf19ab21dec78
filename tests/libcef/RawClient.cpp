/*
 * Records test events under a lock and connects a test's handler structures to the engine's
 * browser calls. Creating a browser runs the client's Give, which fills the getter table from the
 * handlers in use at that moment. When the engine later calls a getter, it reaches the handler
 * through the shared Current pointer, so handlers must be set up before creation and the client
 * must still be alive. The remaining functions borrow strings for one call and release the host or
 * frame they fetched.
 */
#include "tests/libcef/RawClient.h"

#include "tests/browser/CefTestSupport.h"

namespace ceftest {

void TEventLines::Add(const std::string& line) {
  std::lock_guard<std::mutex> guard(FLock);
  FLines.push_back(line);
}

bool TEventLines::Has(const std::string& line) const {
  std::lock_guard<std::mutex> guard(FLock);
  for (const auto& l : FLines)
    if (l == line) return true;
  return false;
}

int TEventLines::Count(const std::string& line) const {
  std::lock_guard<std::mutex> guard(FLock);
  int n = 0;
  // The comparison yields 0 or 1, so duplicates each count: "a", "b", "a" gives 2 for "a".
  for (const auto& l : FLines) n += l == line;
  return n;
}

std::vector<std::string> TEventLines::Lines() const {
  std::lock_guard<std::mutex> guard(FLock);
  // The copy is made while the guard is held, so callers can iterate it while other threads keep
  // adding.
  return FLines;
}

void TEventLines::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FLines.clear();
}

std::string TEventLines::Joined(size_t maxLine) const {
  std::lock_guard<std::mutex> guard(FLock);
  std::string s;
  // With maxLine 3, "load" and "ok" become "loa | ok | "; the default npos keeps whole lines.
  for (const auto& l : FLines) s += l.substr(0, maxLine) + " | ";
  return s;
}

TRawClient* TRawClient::Current = nullptr;

TRawClient::TRawClient() { Current = this; }

TRawClient::~TRawClient() {
  // A client constructed later has already replaced Current, and destroying the older one must not
  // clear that registration.
  if (Current == this) Current = nullptr;
}

namespace {

// The getter when the handler is offered, else null.
template <class TGetter, class T>
TGetter GetterIfUsed(const TRawHandler<T>& handler, TGetter getter) {
  return handler.Used() ? getter : nullptr;
}

}  // namespace

cef_client_t* TRawClient::Give() {
  cef_client_t& c = Client.S;
  using TClient = cef_client_t;
  // The explicit decltype argument converts the captureless lambda to the field's function pointer
  // type; such a lambda cannot hold this, hence Current.
  c.get_life_span_handler = GetterIfUsed<decltype(c.get_life_span_handler)>(
      Life, [](TClient*) CEF_CALLBACK { return Current->Life.Hand(); });
  c.get_load_handler =
      GetterIfUsed<decltype(c.get_load_handler)>(Load, [](TClient*) CEF_CALLBACK { return Current->Load.Hand(); });
  c.get_display_handler = GetterIfUsed<decltype(c.get_display_handler)>(
      Display, [](TClient*) CEF_CALLBACK { return Current->Display.Hand(); });
  c.get_jsdialog_handler = GetterIfUsed<decltype(c.get_jsdialog_handler)>(
      Dialogs, [](TClient*) CEF_CALLBACK { return Current->Dialogs.Hand(); });
  c.get_context_menu_handler = GetterIfUsed<decltype(c.get_context_menu_handler)>(
      Menus, [](TClient*) CEF_CALLBACK { return Current->Menus.Hand(); });
  c.get_download_handler = GetterIfUsed<decltype(c.get_download_handler)>(
      Downloads, [](TClient*) CEF_CALLBACK { return Current->Downloads.Hand(); });
  c.get_request_handler = GetterIfUsed<decltype(c.get_request_handler)>(
      Requests, [](TClient*) CEF_CALLBACK { return Current->Requests.Hand(); });
  c.get_keyboard_handler = GetterIfUsed<decltype(c.get_keyboard_handler)>(
      Keys, [](TClient*) CEF_CALLBACK { return Current->Keys.Hand(); });
  c.get_find_handler =
      GetterIfUsed<decltype(c.get_find_handler)>(Finds, [](TClient*) CEF_CALLBACK { return Current->Finds.Hand(); });
  c.get_focus_handler =
      GetterIfUsed<decltype(c.get_focus_handler)>(Focus, [](TClient*) CEF_CALLBACK { return Current->Focus.Hand(); });
  // Every call rewrites the getters in the one shared structure, then adds a reference to it.
  return Client.Give();
}

std::string TakeText(cef_string_userfree_t text) {
  // Narrow has to read the text before the free below invalidates it.
  const std::string ascii = Narrow(text);
  if (text) cef_string_userfree_utf16_free(text);
  return ascii;
}

cef_window_info_t ChildBrowserInfo(HWND parent, DWORD moreStyles, int x, int y) {
  cef_window_info_t info = {};
  info.style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | moreStyles;
  info.parent_window = parent;
  info.x = x;
  info.y = y;
  info.width = 400;
  info.height = 300;
  return info;
}

cef_browser_t* CreateBrowser(const cef_window_info_t& info, TRawClient& client, const std::wstring& url,
                             cef_request_context_t* context) {
  const cef_string_t u = EngineText(url);
  // u only borrows url's buffer, which stays valid throughout this synchronous call.
  return cef_browser_host_create_browser_sync(&info, client.Give(), &u, nullptr, nullptr, context);
}

void CloseBrowser(cef_browser_t* browser, bool force) {
  cef_browser_host_t* host = browser->get_host(browser);
  host->close_browser(host, force ? 1 : 0);
  // get_host handed over a reference of its own, and skipping this would leak it.
  ReleaseArg(host);
}

void NavigateMainFrame(cef_browser_t* browser, const std::wstring& url) {
  cef_frame_t* frame = browser->get_main_frame(browser);
  const cef_string_t u = EngineText(url);
  frame->load_url(frame, &u);
  ReleaseArg(frame);
}

void ExecuteInMainFrame(cef_browser_t* browser, const std::wstring& code) {
  cef_frame_t* frame = browser->get_main_frame(browser);
  const cef_string_t c = EngineText(code);
  // No script URL is given, and line numbering starts at 0.
  frame->execute_java_script(frame, &c, nullptr, 0);
  ReleaseArg(frame);
}

}  // namespace ceftest
