// CEFClient: one browser's owner and the handler objects the engine calls
// for it (part of the unit CEFUtil, in a file pair of its own).
//
// The road of a callback: the engine calls a handler's C structure; the
// skeleton (CEFWrapOwn) converts the arguments and calls the handler class
// (generated, CEFClientBase.h); the handler calls the matching virtual
// operation of its client (TBaseChromiumClient); the operation calls the
// owner's event or delegate, or answers the neutral value (0, false, null)
// so that the engine applies its own default.
//
// Events are std::function fields named F + the operation's name
// (FOnLoadEnd, FDoClose); each receives the client as Sender, then the
// callback's arguments in the engine's order. A consumer that answers many
// callbacks sets a delegate instead (TChromiumClientDelegate: one virtual
// per operation, with the same arguments, answering the neutral value) and
// overrides only what it uses; an assigned event takes precedence over the
// delegate.
//
// Threads: the client is made, used and freed on the main thread, which is
// the engine's UI thread (external message pump). Callbacks arrive on the
// UI thread, except the request handler's GetResourceRequestHandler,
// GetAuthCredentials and OnQuotaRequest, which the engine calls on its IO
// thread (marked io= in CEFClient.handlers): their events and delegate
// operations must not touch the user interface, and must not wait for the
// UI thread (a disconnect waits for them, below).
//
// Lifetime: the engine may keep handler objects alive after the client is
// gone. The client's destruction disconnects them (Disconnect); from then on
// they answer every callback with the neutral value. A disconnect waits for
// the IO-thread callbacks running at that moment, so none of them is left
// holding a freed client; the UI-thread callbacks run on the disconnecting
// thread itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/browser/CEFUtil.h"
#include "client/browser/CEFWrap.h"
#include "client/browser/CEFWrapClient.h"

// ---------------------------------------------------------------- the generated part

// TBaseChromiumClientDelegate, TBaseChromiumClient (the events F +
// operation name, the delegate and the virtual operations) and the handler
// classes TCef<Name>Imp, generated from the member table for the structures
// listed in CEFClient.handlers.
#include "client/browser/CEFClientBase.h"

// ---------------------------------------------------------------- handler objects

// The render handler the client hands out: a view of 0 or less in either
// direction reaches the engine as 4.
class TCefRenderHandlerExImp : public TCefRenderHandlerImp {
 public:
  using TCefRenderHandlerImp::TCefRenderHandlerImp;
  void GetViewRect(const TCefPtr<ICefBrowser>& browser, cef_rect_t* rect) override;
};

class TChromiumClient;

// The client's C-level object: one handler object of each kind in the slots
// of TCefClientExOwn (the audio slot stays empty), all bound to one client.
class TCefClientExImp : public TCefClientExOwn {
 public:
  explicit TCefClientExImp(TChromiumClient* client);
  // To the client's OnProcessMessageReceived; false once disconnected.
  bool OnProcessMessageReceived(const TCefPtr<ICefBrowser>& browser,
                                const TCefPtr<ICefFrame>& frame, cef_process_id_t source_process,
                                const TCefPtr<ICefProcessMessage>& message) override;
  // Forgets the client, then disconnects every handler (TCefClientExOwn).
  void Disconnect() override;

 private:
  TChromiumClient* FClient;
};

// ---------------------------------------------------------------- the browser client

// The delegate of a TChromiumClient: the engine's callbacks and the
// client's own two events, each answering the neutral value.
class TChromiumClientDelegate : public TBaseChromiumClientDelegate {
 public:
  // As FOnLoadErrorPage.
  virtual void OnLoadErrorPage(TChromiumClient* /*Sender*/, const TCefPtr<ICefBrowser>& /*browser*/,
                               const TCefPtr<ICefFrame>& /*frame*/, int /*errorCode*/,
                               const std::wstring& /*errorText*/,
                               const std::wstring& /*failedUrl*/, std::wstring& /*Title*/,
                               std::wstring& /*Text*/, std::wstring& /*Description*/) {}
  // As FOnProcessMessageReceived.
  virtual void OnProcessMessageReceived(TChromiumClient* /*Sender*/,
                                        const TCefPtr<ICefBrowser>& /*browser*/,
                                        const TCefPtr<ICefFrame>& /*frame*/,
                                        cef_process_id_t /*sourceProcess*/,
                                        const TCefPtr<ICefProcessMessage>& /*message*/) {}
};

// One browser's owner: creates the browser, loads URLs into it, shows an
// error page for failed loads and closes the browser when it is freed.
// Main thread.
class TChromiumClient : public TBaseChromiumClient {
 public:
  TChromiumClient();
  // BeforeDestruction when the owner did not call it.
  ~TChromiumClient() override;

  // Closing (once): sets Closing, closes the browser with force on the
  // engine UI thread (unless the engine reported on_before_close already),
  // then disconnects every handler object and drops CefClient. Owners call
  // it before they free the client: a subclass's members are gone by the
  // time the base destructor runs, and handler objects must be disconnected
  // before that (an IO-thread callback may be running in a subclass).
  void BeforeDestruction();

  std::wstring ClassName() const override { return L"TChromiumClient"; }

  // Set when the engine reports on_before_close.
  bool BrowserClosed = false;
  // The TCefClientExImp; dropped at close.
  TCefPtr<ICefClient> CefClient;
  // Recorded by LoadURL.
  std::wstring PreviousUrl;
  std::wstring CurrentUrl;
  // GetTickCount64 of the last LoadURL.
  uint64_t LoadTick = 0;
  // Set when closing starts; blocks LoadURL and the error page.
  bool Closing = false;
  // The request context of the browser CreateBrowser makes (null: the
  // engine's global one); the window information event may set it.
  TCefPtr<ICefRequestContext> RequestContext;

  // Asked before any browser of this client is created (the window control
  // sets it). For a pop-up the records are the engine's own.
  std::function<void(TChromiumClient* Sender, bool IsPopup, TCefWindowInfoWrap* windowInfo,
                     TCefPtr<ICefDictionaryValue>& extraInfo, TCefBrowserSettingsWrap* settings)>
      FOnGetWindowInfo;
  // The texts of the load-error page; the owner may change them.
  std::function<void(TChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const TCefPtr<ICefFrame>& frame, int errorCode, const std::wstring& errorText,
                     const std::wstring& failedUrl, std::wstring& Title, std::wstring& Text,
                     std::wstring& Description)>
      FOnLoadErrorPage;
  std::function<void(TChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const TCefPtr<ICefFrame>& frame, cef_process_id_t sourceProcess,
                     const TCefPtr<ICefProcessMessage>& message)>
      FOnProcessMessageReceived;

  // Fires FOnLoadErrorPage, else the delegate's when it is a
  // TChromiumClientDelegate.
  virtual void OnLoadErrorPage(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                               int errorCode, const std::wstring& errorText,
                               const std::wstring& failedUrl, std::wstring& Title,
                               std::wstring& Text, std::wstring& Description);
  // Fires FOnProcessMessageReceived, else the delegate's when it is a
  // TChromiumClientDelegate; always false.
  virtual bool OnProcessMessageReceived(const TCefPtr<ICefBrowser>& browser,
                                        const TCefPtr<ICefFrame>& frame,
                                        cef_process_id_t sourceProcess,
                                        const TCefPtr<ICefProcessMessage>& message);

  // FOnGetWindowInfo for the pop-up's records, then the event.
  bool OnBeforePopup(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                     const std::wstring& target_url, const std::wstring& target_frame_name,
                     cef_window_open_disposition_t target_disposition, bool user_gesture,
                     const cef_popup_features_t* popupFeatures, TCefWindowInfoWrap* windowInfo,
                     TCefPtr<ICefClient>& client, TCefBrowserSettingsWrap* settings,
                     TCefPtr<ICefDictionaryValue>& extra_info, bool& no_javascript_access) override;
  // Sets BrowserClosed, then the event (its exceptions are logged).
  void OnBeforeClose(const TCefPtr<ICefBrowser>& browser) override;
  // The event, a log line (not for -3) and the error page.
  void OnLoadError(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                   cef_errorcode_t errorCode, const std::wstring& errorText,
                   const std::wstring& failedUrl) override;

  // Creates the browser on the engine UI thread and waits for it.
  void CreateBrowser(const std::wstring& url);
  // Loads url into the main frame (nothing while closing or without one).
  void LoadURL(const std::wstring& url);
  // Keeps a browser the engine made on its own (pop-ups).
  void SetBrowser(const TCefPtr<ICefBrowser>& browser);
  TCefPtr<ICefClient> GetCefClient() const { return CefClient; }

 private:
  void DoCreateBrowser(TCEFCreateBrowserEvent& event);
  void DoCloseBrowser(TCEFEvent& event);
  void DisconnectCefClient();

  bool FDestructionStarted = false;
};

// ---------------------------------------------------------------- the error page

// "ERROR <code>", and for a code in the list " (<name>)\r\n<description>".
std::wstring NetErrorDescription(int code);
// The page's HTML for the three texts ("\r\n" in the description become
// "<br/>").
std::wstring LoadErrorPageHtml(const std::wstring& title, const std::wstring& text,
                               const std::wstring& description);
// "data:text/html;base64," + the URL-encoded Base64 of the page's UTF-8.
std::wstring LoadErrorPageUrl(const std::wstring& html);
