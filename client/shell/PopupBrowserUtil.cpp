/*
 * Routes each window a page wants to open: into a pop-up form with its own browser, or into an
 * invisible browser that exists only to catch the first navigation, pass its URL on and be closed.
 * TabListBeforePopup picks the route and fills in the engine's window info and client. For a real
 * pop-up it builds TChromePopupForm first and makes the form's browser control the parent of the
 * engine's window. Pop-ups opened from such a form come back through the same function.
 */
#include "client/shell/PopupBrowserUtil.h"

#include "client/shell/Common.h"
#include "client/shell/PageBridge.h"
#include "client/shell/PopupOwner.h"
#include "client/shell/TabPopups.h"
#include "common/DebugUtil.h"
#include "common/OSUtil.h"

namespace {

void OpenInTab(const std::wstring& url, bool background) {
  if (TPopupOwner* owner = PopupOwner()) owner->OpenPopupInTab(url, background);
}

// Stays all zero when there is no owner or the owner has no window.
RECT MainFormRect() {
  RECT rect{};
  if (TPopupOwner* owner = PopupOwner())
    if (HWND window = owner->PopupOwnerWindow()) GetWindowRect(window, &rect);
  return rect;
}

}  // namespace

// ---------------------------------------------------------------- pop-up window

void TPopupChromiumClient::OnAfterCreated(const TCefPtr<ICefBrowser>& browser) {
  // Stored first, so whatever the base runs for this event can already reach the browser.
  SetBrowser(browser);
  TChromiumClient::OnAfterCreated(browser);
}

std::unique_ptr<TChromiumClient> TPopupBrowser::CreateClient() {
  return std::make_unique<TPopupChromiumClient>();
}

TChromePopupForm::TChromePopupForm(vcl::TComponent* owner) : TPopupBaseForm(owner) {
  // The form is made without an owner and no pointer to it is kept after routing, so closing has
  // to free it.
  OnClose = [](TObject*, vcl::TCloseAction& action) { action = vcl::caFree; };
}

TChromePopupForm::~TChromePopupForm() {
  // The engine may hold the handler longer than the form lives. Its hooks work on Browser as their
  // owner, so it is disconnected before Browser is deleted.
  if (auto* handler = dynamic_cast<TClientResourceRequestHandler*>(ResourceRequestHandler.get()))
    handler->Disconnect();
  ResourceRequestHandler = nullptr;
  delete Browser;
  Browser = nullptr;
}

// The client's callbacks are all set before HandleNeeded creates the control's window, so no early
// event is missed. An exception is logged and not passed on, so the caller has to check Browser
// afterwards.
void TChromePopupForm::SetupBrowser(const RECT& rect) {
  try {
    SetBounds(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    SetCaption(L"");
    Show();
    Browser = new TPopupBrowser(this);
    Browser->InitClient();
    Browser->SetName(L"PopupBrowser");
    Browser->SetParent(this);
    Browser->SetBounds(0, 0, ClientWidth(), ClientHeight());
    Browser->SetAlign(vcl::alClient);
    Browser->SetDoubleBuffered(false);
    auto* handler = new TClientResourceRequestHandler(Browser);
    handler->ResourceHandlerHook = FilterTabResourceRequest;
  handler->BeforeResourceLoadHook = [](TObject*, const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                                       const TCefPtr<ICefRequest>& request,
                                       const TCefPtr<ICefRequestCallback>&) {
    return AddAcceptLanguageHeader(request);
  };
    ResourceRequestHandler = TCefPtr<ICefResourceRequestHandler>(handler);
    TChromiumClient* client = Browser->Client();
    client->FOnTitleChange = [this](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                                    const std::wstring& title) { SetCaption(title); };
    client->FOnAfterCreated = [this](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&) {
      // The width ends up unchanged; the two size changes make the client-aligned browser control
      // lay itself out again now that the browser exists.
      SetWidth(Width() + 1);
      SetWidth(Width() - 1);
    };
    client->FGetResourceRequestHandler =
        [this](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
               const TCefPtr<ICefRequest>&, int, int, const std::wstring&, bool&) {
          return ResourceRequestHandler;
        };
    client->FOnBeforePopup = [](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                                const TCefPtr<ICefFrame>&, const std::wstring& url,
                                const std::wstring&, cef_window_open_disposition_t disposition,
                                bool, const cef_popup_features_t* features,
                                TCefWindowInfoWrap* windowInfo, TCefPtr<ICefClient>& client,
                                TCefBrowserSettingsWrap*, TCefPtr<ICefDictionaryValue>&, bool&) {
      return TabListBeforePopup(url, disposition, features, windowInfo, client);
    };
    client->FOnLoadErrorPage = [](TChromiumClient*, const TCefPtr<ICefBrowser>&,
                                  const TCefPtr<ICefFrame>&, int code, const std::wstring& text,
                                  const std::wstring& url, std::wstring& title, std::wstring& body,
                                  std::wstring& description) {
      if (TPopupOwner* owner = PopupOwner())
        owner->LogLoadError(url, text, code, title, body, description);
    };
    // The caller needs the window handle at once, as the parent for the engine's window.
    Browser->HandleNeeded();
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"TChromePopupForm.SetupBrowser");
  }
}

TCefPtr<ICefClient> TChromePopupForm::GetCefClient() {
  return Browser ? Browser->Client()->GetCefClient() : TCefPtr<ICefClient>();
}

// Lets the engine dismiss or move drop-down lists that belong to the old window position. Does
// nothing until the browser exists.
void TChromePopupForm::NotifyMoveOrResize() {
  if (!Browser) return;
  if (TCefPtr<ICefBrowser> browser = Browser->GetBrowser())
    if (TCefPtr<ICefBrowserHost> host = browser->GetHost()) host->NotifyMoveOrResizeStarted();
}

void TChromePopupForm::WndProc(vcl::TMessage& message) {
  // On closing the engine is told first, because the base's handling may end the form; on size and
  // move it is told afterwards, when the new bounds apply.
  if (message.Msg == WM_CLOSE) NotifyMoveOrResize();
  TPopupBaseForm::WndProc(message);
  if (message.Msg == WM_SIZE || message.Msg == WM_MOVE) NotifyMoveOrResize();
}

// ---------------------------------------------------------------- invisible pop-up

bool TNewTabPopupRequestHandler::OnBeforeBrowse(const TCefPtr<ICefBrowser>& browser,
                                                const TCefPtr<ICefFrame>&,
                                                const TCefPtr<ICefRequest>& request, bool, bool) {
  try {
    // This callback and GetResourceRequestHandler share FRedirected: whichever comes first passes
    // the URL on, and the atomic exchange keeps it to one redirect even across threads.
    if (!FRedirected.exchange(true) && request && AppSettings())
      RedirectPopupNavigation(*AppSettings(), request->GetUrl(), Background, OpenInTab);
    QueueBrowserClose(browser);
  } catch (...) {
    CefLogCallbackException(L"TNewTabPopupRequestHandler.OnBeforeBrowse");
  }
  // True cancels the navigation, also after an exception, so the invisible browser does not load
  // the page itself.
  return true;
}

TCefPtr<ICefResourceRequestHandler> TNewTabPopupRequestHandler::GetResourceRequestHandler(
    const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>&,
    const TCefPtr<ICefRequest>& request, int, int, const std::wstring&, bool&) {
  try {
    // The engine makes this call on its IO thread, so the redirect and the close are posted to the
    // user-interface thread. The lambda holds copies of the URL and the flag and a reference to
    // the browser, and does not depend on this handler still being alive then.
    if (request && !FRedirected.exchange(true)) {
      const std::wstring url = request->GetUrl();
      const bool background = Background;
      TCefPtr<ICefBrowser> kept = browser;
      if (TCefContainer* container = GlobalCefContainer())
        container->PostToUIThread(std::make_unique<TCEFUIThreadEvent>(
            std::make_shared<TCEFEvent>(), [url, background, kept](TCEFEvent& event) {
              if (AppSettings()) RedirectPopupNavigation(*AppSettings(), url, background, OpenInTab);
              QueueBrowserClose(kept);
              event.SetEvent();
            }));
    }
    // Static, so it outlives every handler the engine still holds.
    static TObject owner;  // the hooks run while the handler has an owner
    auto* answer = new TClientResourceRequestHandler(&owner);
    // Each request of the invisible browser gets the empty local answer, so nothing is fetched for
    // it.
    answer->ResourceHandlerHook = [](TObject*, const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                                     const TCefPtr<ICefRequest>&) { return MakeBridgeAnswer(); };
    return TCefPtr<ICefResourceRequestHandler>(answer);
  } catch (...) {
    CefLogCallbackException(L"TNewTabPopupRequestHandler.GetResourceRequestHandler");
    return nullptr;
  }
}

TNewTabPopupClientHandler::TNewTabPopupClientHandler(bool background) : Background(background) {
  RequestHandler = TCefPtr<ICefRequestHandler>(new TNewTabPopupRequestHandler(background));
}

void QueueBrowserClose(const TCefPtr<ICefBrowser>& browser) {
  if (!browser) return;
  // The owner may take over the close; only when there is none or it declines is the close posted
  // below.
  if (TPopupOwner* owner = PopupOwner(); owner && owner->QueuePopupBrowserClose(browser)) return;
  TCefContainer* container = GlobalCefContainer();
  if (!container) return;
  TCefPtr<ICefBrowser> kept = browser;
  container->PostToUIThread(std::make_unique<TCEFUIThreadEvent>(
      std::make_shared<TCEFEvent>(), [kept](TCEFEvent& event) {
        // Posted and not called directly, as the caller may be inside a callback of this same
        // browser. True forces the close without letting the page's unload prompt stop it.
        if (TCefPtr<ICefBrowserHost> host = kept->GetHost()) host->CloseBrowser(true);
        event.SetEvent();
      }));
}

// ---------------------------------------------------------------- routing

bool TabListBeforePopup(const std::wstring& targetUrl, cef_window_open_disposition_t disposition,
                        const cef_popup_features_t* features, TCefWindowInfoWrap* windowInfo,
                        TCefPtr<ICefClient>& client) {
  // The result is false on each path, which lets the engine go on creating the browser with the
  // changed info and client. Without settings or window info nothing is changed and the engine's
  // own pop-up opens.
  TAppSettings* settings = AppSettings();
  if (!settings || !windowInfo) return false;
  // A copy, zeroed when the engine gives no features, so that the position can be corrected below.
  cef_popup_features_t requested = features ? *features : cef_popup_features_t{};
  cef_window_info_t* info = windowInfo->Record();
  const TPopupRoute route = ChoosePopupTarget(*settings, targetUrl, disposition, requested);
  if (route.Target == TPopupTarget::SystemBrowser) {
    info->windowless_rendering_enabled = 1;
    info->style &= ~WS_VISIBLE;  // never shown, also by an engine that makes a window
    client = TCefPtr<ICefClient>(new TNewTabPopupClientHandler(false));
    return false;
  }
  // Windows reports -32000, -32000 for a minimised window, so such a position would put the pop-up
  // off the screen. Both values must match; -32000, 50 is kept.
  if (requested.x == -32000 && requested.y == -32000) requested.x = requested.y = 0;
  if (route.Target == TPopupTarget::Tab) {
    info->windowless_rendering_enabled = 1;
    info->style &= ~WS_VISIBLE;
    client = TCefPtr<ICefClient>(new TNewTabPopupClientHandler(route.Background));
    info->x = requested.x;
    info->y = requested.y;
    info->width = requested.width;
    info->height = requested.height;
    return false;
  }
  TPopupGeometry geometry = SystemPopupGeometry(MainFormRect());
  // Style, extended style and menu are taken before the lines below overwrite them; read later,
  // they would describe the child window and not the pop-up the page asked for.
  geometry.Style = info->style;
  geometry.ExStyle = info->ex_style;
  geometry.Menu = info->menu != nullptr;
  const RECT rect = PopupWindowRect(requested, settings->IsSmallPopupUrl(targetUrl), route.Payment,
                                    geometry);
  info->ex_style = 0;
  // The engine's window sits inside the form's browser control, hence a child style and the
  // position 0, 0.
  info->style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP;
  auto* form = new TChromePopupForm(nullptr);
  form->SetupBrowser(rect);
  info->x = 0;
  info->y = 0;
  // The full rectangle is only the fallback for a form without a browser; otherwise the control's
  // client size replaces it, which leaves out the form's frame.
  info->width = rect.right - rect.left;
  info->height = rect.bottom - rect.top;
  if (form->Browser) {
    info->parent_window = form->Browser->Handle();
    info->width = form->Browser->ClientWidth();
    info->height = form->Browser->ClientHeight();
  }
  client = form->GetCefClient();
  return false;
}

// ---------------------------------------------------------------- process handlers

void TEngineBrowserProcessHandler::OnBeforeChildProcessLaunch(
    const TCefPtr<ICefCommandLine>& commandLine) {
  // Makes the engine start its child processes from this program's own executable.
  if (commandLine) commandLine->SetProgram(GetExePath());
}
