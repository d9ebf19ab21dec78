// PopupBrowserUtil: the engine's new windows of the tabs.
//   TChromePopupForm        a pop-up window with its TPopupBrowser, whose
//                           client (TPopupChromiumClient) keeps the browser
//                           the engine made for it.
//   TNewTabPopupClientHandler / TNewTabPopupRequestHandler
//                           the client of an invisible pop-up: its first
//                           navigation is cancelled and goes to a tab (or
//                           the system browser); then the pop-up closes.
//   TabListBeforePopup      where a tab's or pop-up's new window goes (the
//                           routing table of TabPopups) and the records the
//                           engine makes it with.
//   TEngineBrowserProcessHandler, TCustomRenderProcessHandler
//                           the engine's process-level handlers.
//   TCloseBrowserTask       one browser waiting to be closed by the main
//                           form.
//
// Threads: engine UI thread = the program's main thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "client/browser/CEFVCL.h"
#include "client/shell/EnginesUtil.h"
#include "client/shell/PopupBaseFrm.h"

class TPopupChromiumClient : public TChromiumClient {
 public:
  std::wstring ClassName() const override { return L"TPopupChromiumClient"; }
  // Keeps the browser, then the event.
  void OnAfterCreated(const TCefPtr<ICefBrowser>& browser) override;
};

class TPopupBrowser : public TChromiumControl {
 public:
  using TChromiumControl::TChromiumControl;
  std::wstring ClassName() const override { return L"TPopupBrowser"; }

 protected:
  std::unique_ptr<TChromiumClient> CreateClient() override;
};

class TChromePopupForm : public TPopupBaseForm {
 public:
  explicit TChromePopupForm(vcl::TComponent* owner);
  ~TChromePopupForm() override;

  // The form at the rectangle with its browser control hooked to the tab
  // list; exceptions are logged and the form stays as far as it got.
  void SetupBrowser(const RECT& rect);
  TCefPtr<ICefClient> GetCefClient();

  TCefPtr<ICefResourceRequestHandler> ResourceRequestHandler;
  TPopupBrowser* Browser = nullptr;

 protected:
  void WndProc(vcl::TMessage& message) override;

 private:
  void NotifyMoveOrResize();
};

class TNewTabPopupRequestHandler : public TCefRequestHandlerDefaultImp {
 public:
  explicit TNewTabPopupRequestHandler(bool background) : Background(background) {}
  // Always cancels: the URL goes to a tab or the system browser, then the
  // pop-up's browser is closed.
  bool OnBeforeBrowse(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                      const TCefPtr<ICefRequest>& request, bool userGesture,
                      bool isRedirect) override;
  // Engine IO thread. An engine that asks for the first request before (or
  // without) reporting the navigation: that request is the navigation and
  // is redirected the same way (on the user-interface thread). Every
  // request of the pop-up is answered empty, so nothing of it reaches the
  // network.
  TCefPtr<ICefResourceRequestHandler> GetResourceRequestHandler(
      const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
      const TCefPtr<ICefRequest>& request, int isNavigation, int isDownload,
      const std::wstring& requestInitiator, bool& disableDefaultHandling) override;
  const bool Background;

 private:
  // The first navigation was redirected (by either road).
  std::atomic<bool> FRedirected{false};
};

class TNewTabPopupClientHandler : public TCefClientExOwn {
 public:
  explicit TNewTabPopupClientHandler(bool background);
  const bool Background;
};

// TTabList.OnBeforePopup: fills the window information and client of the
// new browser; always false (the engine makes the pop-up).
bool TabListBeforePopup(const std::wstring& targetUrl, cef_window_open_disposition_t disposition,
                        const cef_popup_features_t* features, TCefWindowInfoWrap* windowInfo,
                        TCefPtr<ICefClient>& client);

// Closes a browser outside the callback that asked for it (the tab list's
// close queue, else a task of the engine's UI thread).
void QueueBrowserClose(const TCefPtr<ICefBrowser>& browser);

class TCloseBrowserTask : public TObject {
 public:
  explicit TCloseBrowserTask(TCefPtr<ICefBrowser> browser) : Browser(std::move(browser)) {}
  TCefPtr<ICefBrowser> Browser;
};

class TEngineBrowserProcessHandler : public TChromeBrowserProcessHandler {
 public:
  // The child's program is this program.
  void OnBeforeChildProcessLaunch(const TCefPtr<ICefCommandLine>& commandLine) override;
};

class TCustomRenderProcessHandler : public TCefRenderProcessHandlerOwn {
 public:
  void OnWebKitInitialized() override {}
  void OnBrowserCreated(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefDictionaryValue>&) override {}
  void OnBrowserDestroyed(const TCefPtr<ICefBrowser>&) override {}
  TCefPtr<ICefLoadHandler> GetLoadHandler() override { return nullptr; }
  void OnContextCreated(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                        const TCefPtr<ICefV8context>&) override {}
  void OnContextReleased(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                         const TCefPtr<ICefV8context>&) override {}
  void OnUncaughtException(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                           const TCefPtr<ICefV8context>&, const TCefPtr<ICefV8exception>&,
                           const TCefPtr<ICefV8stackTrace>&) override {}
  void OnFocusedNodeChanged(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                            const TCefPtr<ICefDomnode>&) override {}
  bool OnProcessMessageReceived(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                                cef_process_id_t, const TCefPtr<ICefProcessMessage>&) override {
    return false;
  }
};
