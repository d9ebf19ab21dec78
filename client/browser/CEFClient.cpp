/*
 * Owns one browser from creation to forced close and answers the engine callbacks that need more
 * than a plain event. Creation and closing are work items that RunOnCefUIThread runs on the
 * engine's UI thread, and each signals its event last. Callbacks come the other way, from handler
 * objects bound to the client; they are disconnected through CefClient before the client goes,
 * because the engine may still hold them. A failed load becomes texts the owner may edit, then
 * HTML, then a data URL loaded into the same frame.
 */
#include "client/browser/CEFClient.h"

#include <exception>
#include <memory>
#include <utility>

#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/SysInfoUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "net/EncodingUtil.h"
#include "platform/cefapi/NetErrorList.h"

namespace {

// The class name of the exception being handled (call only inside a catch).
std::wstring CurrentExceptionClassName() {
  try {
    throw;
  } catch (const Exception& e) {
    return e.ClassName();
  } catch (const std::exception&) {
    return L"std::exception";
  } catch (...) {
    return L"unknown exception";
  }
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, since an empty one would match without end.
std::wstring ReplaceAll(std::wstring s, const std::wstring& from, const std::wstring& to) {
  for (size_t at = s.find(from); at != std::wstring::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace

// ---------------------------------------------------------------- handler objects

void TCefRenderHandlerExImp::GetViewRect(const TCefPtr<ICefBrowser>& browser, cef_rect_t* rect) {
  TCefRenderHandlerImp::GetViewRect(browser, rect);
  // Each side is corrected alone: 800 x 0 becomes 800 x 4, and 0 x 0 becomes 4 x 4.
  if (!rect) return;
  if (rect->width <= 0) rect->width = 4;
  if (rect->height <= 0) rect->height = 4;
}

// ---------------------------------------------------------------- client object

TCefClientExImp::TCefClientExImp(TChromiumClient* client) : FClient(client) {
  ContextMenuHandler = TCefPtr<ICefContextMenuHandler>(new TCefContextMenuHandlerImp(client));
  DialogHandler = TCefPtr<ICefDialogHandler>(new TCefDialogHandlerImp(client));
  DisplayHandler = TCefPtr<ICefDisplayHandler>(new TCefDisplayHandlerImp(client));
  DownloadHandler = TCefPtr<ICefDownloadHandler>(new TCefDownloadHandlerImp(client));
  DragHandler = TCefPtr<ICefDragHandler>(new TCefDragHandlerImp(client));
  FocusHandler = TCefPtr<ICefFocusHandler>(new TCefFocusHandlerImp(client));
  JsdialogHandler = TCefPtr<ICefJsdialogHandler>(new TCefJsdialogHandlerImp(client));
  KeyboardHandler = TCefPtr<ICefKeyboardHandler>(new TCefKeyboardHandlerImp(client));
  LifeSpanHandler = TCefPtr<ICefLifeSpanHandler>(new TCefLifeSpanHandlerImp(client));
  LoadHandler = TCefPtr<ICefLoadHandler>(new TCefLoadHandlerImp(client));
  RenderHandler = TCefPtr<ICefRenderHandler>(new TCefRenderHandlerExImp(client));
  RequestHandler = TCefPtr<ICefRequestHandler>(new TCefRequestHandlerImp(client));
  FindHandler = TCefPtr<ICefFindHandler>(new TCefFindHandlerImp(client));
}

bool TCefClientExImp::OnProcessMessageReceived(const TCefPtr<ICefBrowser>& browser,
                                               const TCefPtr<ICefFrame>& frame,
                                               cef_process_id_t source_process,
                                               const TCefPtr<ICefProcessMessage>& message) {
  CefCheckThread(TID_UI, L"TCefClientExImp.OnProcessMessageReceived");
  return FClient && FClient->OnProcessMessageReceived(browser, frame, source_process, message);
}

void TCefClientExImp::Disconnect() {
  FClient = nullptr;
  TCefClientExOwn::Disconnect();
}

// ---------------------------------------------------------------- browser client

TChromiumClient::TChromiumClient() {
  CefClient = TCefPtr<ICefClient>(new TCefClientExImp(this));
}

TChromiumClient::~TChromiumClient() {
  BeforeDestruction();
}

void TChromiumClient::BeforeDestruction() {
  // The flag makes later calls, the destructor's included, return at once. Closing is set before
  // any engine work because callbacks can still arrive while the browser closes.
  if (FDestructionStarted) return;
  FDestructionStarted = true;
  Closing = true;
  if (!CefContainerExists()) {
    CefLog(L"CEF not initialized");
  } else {
    // The call's result is not needed: if DoCloseBrowser ran, CefClient is null and the disconnect
    // below finds nothing to do.
    auto event = std::make_shared<TCEFEvent>();
    RunOnCefUIThread(event, [this](TCEFEvent& e) { DoCloseBrowser(e); });
  }
  // When the engine refused the work (it is shutting down) or runs no more,
  // the handler objects it may still hold must forget this client all the
  // same.
  DisconnectCefClient();
  Browser = nullptr;
}

// The handlers stay connected during CloseBrowser, so callbacks made from within it still reach
// the client. The event is set last, because the waiting thread may go on to free the client as
// soon as it wakes.
void TChromiumClient::DoCloseBrowser(TCEFEvent& event) {
  if (Browser) {
    if (!BrowserClosed) {
      // A failed close is logged and not passed on, so the disconnect and the event below still
      // happen.
      try {
        Browser->GetHost()->CloseBrowser(true);
      } catch (...) {
        CefLog(CurrentExceptionClassName() + L":" + CurrentUrl);
      }
    }
    Browser = nullptr;
  }
  DisconnectCefClient();
  event.SetEvent();
}

void TChromiumClient::DisconnectCefClient() {
  if (!CefClient) return;
  // Dropping the reference alone would not be enough, since the engine may hold its own;
  // Disconnect clears the back pointers first.
  if (auto* d = dynamic_cast<ICefDisconnector*>(CefClient.get())) d->Disconnect();
  CefClient = nullptr;
}

void TChromiumClient::CreateBrowser(const std::wstring& url) {
  if (Browser) {
    CefLog(L"Browser already exists");
    return;
  }
  if (!CefContainerExists()) {
    CefLog(L"CEF not initialized");
    return;
  }
  auto event = std::make_shared<TCEFCreateBrowserEvent>();
  event->Url = url;
  RunOnCefUIThread(
      event, [this](TCEFEvent& e) { DoCreateBrowser(static_cast<TCEFCreateBrowserEvent&>(e)); });
}

void TChromiumClient::DoCreateBrowser(TCEFCreateBrowserEvent& event) {
  TCefBrowserSettingsWrap settings;
  // The engine reads size to tell which layout of the record it was given.
  settings.Record()->size = sizeof(cef_browser_settings_t);
  TCefWindowInfoWrap windowInfo;
  TCefPtr<ICefDictionaryValue> extraInfo;
  if (FOnGetWindowInfo) FOnGetWindowInfo(this, false, &windowInfo, extraInfo, &settings);
  // Browser is set before the event wakes the waiting CreateBrowser. A null result is stored as it
  // is, and later LoadURL calls then do nothing.
  Browser = TCefBrowserHostRef::CreateBrowserSync(&windowInfo, CefClient, event.Url, &settings,
                                                  extraInfo, RequestContext);
  event.SetEvent();
}

void TChromiumClient::LoadURL(const std::wstring& url) {
  if (Closing || !Browser) return;
  TCefPtr<ICefFrame> frame = Browser->GetMainFrame();
  if (!frame) return;
  if (url.empty()) GlobalDebug().RaiseAndLog(L"Load empty URL", L"CEF:");
  // The frame's address has to be read before LoadUrl starts to replace it. CurrentUrl is the
  // address asked for, not one reached through a redirect.
  PreviousUrl = frame->GetUrl();
  frame->LoadUrl(url);
  CurrentUrl = url;
  LoadTick = GetTickCount64();
}

void TChromiumClient::SetBrowser(const TCefPtr<ICefBrowser>& browser) {
  if (Browser) {
    CefLog(L"Browser already exists");
    return;
  }
  Browser = browser;
}

void TChromiumClient::OnLoadErrorPage(const TCefPtr<ICefBrowser>& browser,
                                      const TCefPtr<ICefFrame>& frame, int errorCode,
                                      const std::wstring& errorText, const std::wstring& failedUrl,
                                      std::wstring& Title, std::wstring& Text,
                                      std::wstring& Description) {
  // The three texts arrive with their defaults and may be changed in place. A delegate of another
  // class fails the cast, and the defaults stand.
  if (FOnLoadErrorPage)
    FOnLoadErrorPage(this, browser, frame, errorCode, errorText, failedUrl, Title, Text,
                     Description);
  else if (auto* d = dynamic_cast<TChromiumClientDelegate*>(Delegate))
    d->OnLoadErrorPage(this, browser, frame, errorCode, errorText, failedUrl, Title, Text,
                       Description);
}

bool TChromiumClient::OnProcessMessageReceived(const TCefPtr<ICefBrowser>& browser,
                                               const TCefPtr<ICefFrame>& frame,
                                               cef_process_id_t sourceProcess,
                                               const TCefPtr<ICefProcessMessage>& message) {
  if (FOnProcessMessageReceived)
    FOnProcessMessageReceived(this, browser, frame, sourceProcess, message);
  else if (auto* d = dynamic_cast<TChromiumClientDelegate*>(Delegate))
    d->OnProcessMessageReceived(this, browser, frame, sourceProcess, message);
  return false;
}

bool TChromiumClient::OnBeforePopup(const TCefPtr<ICefBrowser>& browser,
                                    const TCefPtr<ICefFrame>& frame, const std::wstring& target_url,
                                    const std::wstring& target_frame_name,
                                    cef_window_open_disposition_t target_disposition,
                                    bool user_gesture, const cef_popup_features_t* popupFeatures,
                                    TCefWindowInfoWrap* windowInfo, TCefPtr<ICefClient>& client,
                                    TCefBrowserSettingsWrap* settings,
                                    TCefPtr<ICefDictionaryValue>& extra_info,
                                    bool& no_javascript_access) {
  if (FOnGetWindowInfo) {
    // A dictionary the event assigns here is dropped; extra_info goes to the base operation as it
    // came in. The event runs first, so the base operation sees the window records it filled in.
    TCefPtr<ICefDictionaryValue> noExtraInfo;
    FOnGetWindowInfo(this, true, windowInfo, noExtraInfo, settings);
  }
  return TBaseChromiumClient::OnBeforePopup(
      browser, frame, target_url, target_frame_name, target_disposition, user_gesture,
      popupFeatures, windowInfo, client, settings, extra_info, no_javascript_access);
}

void TChromiumClient::OnBeforeClose(const TCefPtr<ICefBrowser>& browser) {
  // Set before the event, so that DoCloseBrowser does not close the browser a second time even if
  // the event throws.
  BrowserClosed = true;
  try {
    TBaseChromiumClient::OnBeforeClose(browser);
  } catch (...) {
    CefLog(CurrentExceptionClassName() + L":");
  }
}

void TChromiumClient::OnLoadError(const TCefPtr<ICefBrowser>& browser,
                                  const TCefPtr<ICefFrame>& frame, cef_errorcode_t errorCode,
                                  const std::wstring& errorText, const std::wstring& failedUrl) {
  if (Closing) return;
  TBaseChromiumClient::OnLoadError(browser, frame, errorCode, errorText, failedUrl);
  const int code = static_cast<int>(errorCode);
  // Code -3 is only kept out of the log; it takes the same road to the error page as the others.
  if (code != -3)
    CefLog(L"LoadError Url=\"" + failedUrl + L"\" " + std::to_wstring(code) + L" " + errorText);
  std::wstring title = L"Page failed to load";
  std::wstring text;
  std::wstring description = NetErrorDescription(code);
  OnLoadErrorPage(browser, frame, code, errorText, failedUrl, title, text, description);
  // NetErrorDescription gives at least the number, so the description is empty only when the event
  // or delegate cleared it. That is the way to suppress the page.
  if (description.empty() || !frame) return;
  frame->LoadUrl(LoadErrorPageUrl(LoadErrorPageHtml(title, text, description)));
}

// ---------------------------------------------------------------- error page

std::wstring NetErrorDescription(int code) {
  std::wstring out = L"ERROR " + std::to_wstring(code);
  const TNetErrorEntry* entry = FindNetError(code);
  // A code missing from the list yields the number alone: 9999, if unlisted, gives "ERROR 9999".
  if (!entry) return out;
  return out + L" (" + Utf8ToText(entry->Name) + L")\r\n" + Utf8ToText(entry->Description);
}

std::wstring LoadErrorPageHtml(const std::wstring& title, const std::wstring& text,
                               const std::wstring& description) {
  // Only a carriage return with its line feed becomes a break, and only in the description; line
  // ends in title and text stay as they are.
  return L"<html><head><meta charset=\"UTF-8\"><style>h4 {margin: 0}</style><style>p {margin: "
         L"0}</style></head><body><h4>" +
         title + L"</h4>" + L"<p>" + text + L"</p><p style=\"margin-top: 10px\">" +
         ReplaceAll(description, L"\r\n", L"<br/>") + L"</p></body></html>";
}

std::wstring LoadErrorPageUrl(const std::wstring& html) {
  // The UTF-8 bytes match the charset named in the page's head. Base64 can contain '+', '/' and
  // '=', which is why it is URL-encoded here.
  return L"data:text/html;base64," + Utf8ToText(UrlEncode(Base64EncodeBytes(TextToUtf8(html))));
}
