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

std::wstring ReplaceAll(std::wstring s, const std::wstring& from, const std::wstring& to) {
  for (size_t at = s.find(from); at != std::wstring::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace

// ---------------------------------------------------------------- base client operations

void TBaseChromiumClient::OnBeforeContextMenu(const TCefPtr<ICefBrowser>& browser,
                                              const TCefPtr<ICefFrame>& frame,
                                              const TCefPtr<ICefContextMenuParams>& params,
                                              const TCefPtr<ICefMenuModel>& model) {
  if (FOnBeforeContextMenu) FOnBeforeContextMenu(this, browser, frame, params, model);
}

bool TBaseChromiumClient::RunContextMenu(const TCefPtr<ICefBrowser>& browser,
                                         const TCefPtr<ICefFrame>& frame,
                                         const TCefPtr<ICefContextMenuParams>& params,
                                         const TCefPtr<ICefMenuModel>& model,
                                         const TCefPtr<ICefRunContextMenuCallback>& callback) {
  if (FRunContextMenu) return FRunContextMenu(this, browser, frame, params, model, callback);
  return false;
}

bool TBaseChromiumClient::OnContextMenuCommand(const TCefPtr<ICefBrowser>& browser,
                                               const TCefPtr<ICefFrame>& frame,
                                               const TCefPtr<ICefContextMenuParams>& params,
                                               int command_id, cef_event_flags_t event_flags) {
  if (FOnContextMenuCommand)
    return FOnContextMenuCommand(this, browser, frame, params, command_id, event_flags);
  return false;
}

void TBaseChromiumClient::OnContextMenuDismissed(const TCefPtr<ICefBrowser>& browser,
                                                 const TCefPtr<ICefFrame>& frame) {
  if (FOnContextMenuDismissed) FOnContextMenuDismissed(this, browser, frame);
}

bool TBaseChromiumClient::OnFileDialog(const TCefPtr<ICefBrowser>& browser,
                                       cef_file_dialog_mode_t mode, const std::wstring& title,
                                       const std::wstring& default_file_path,
                                       TCefStringListWrap* accept_filters,
                                       int selected_accept_filter,
                                       const TCefPtr<ICefFileDialogCallback>& callback) {
  if (FOnFileDialog)
    return FOnFileDialog(this, browser, mode, title, default_file_path, accept_filters,
                         selected_accept_filter, callback);
  return false;
}

void TBaseChromiumClient::OnAddressChange(const TCefPtr<ICefBrowser>& browser,
                                          const TCefPtr<ICefFrame>& frame,
                                          const std::wstring& url) {
  if (FOnAddressChange) FOnAddressChange(this, browser, frame, url);
}

void TBaseChromiumClient::OnTitleChange(const TCefPtr<ICefBrowser>& browser,
                                        const std::wstring& title) {
  if (FOnTitleChange) FOnTitleChange(this, browser, title);
}

void TBaseChromiumClient::OnFaviconUrlChange(const TCefPtr<ICefBrowser>& browser,
                                             TCefStringListWrap* icon_urls) {
  if (FOnFaviconUrlChange) FOnFaviconUrlChange(this, browser, icon_urls);
}

void TBaseChromiumClient::OnFullscreenModeChange(const TCefPtr<ICefBrowser>& browser,
                                                 bool fullscreen) {
  if (FOnFullscreenModeChange) FOnFullscreenModeChange(this, browser, fullscreen);
}

bool TBaseChromiumClient::OnTooltip(const TCefPtr<ICefBrowser>& browser, std::wstring& text) {
  if (FOnTooltip) return FOnTooltip(this, browser, text);
  return false;
}

void TBaseChromiumClient::OnStatusMessage(const TCefPtr<ICefBrowser>& browser,
                                          const std::wstring& value) {
  if (FOnStatusMessage) FOnStatusMessage(this, browser, value);
}

bool TBaseChromiumClient::OnConsoleMessage(const TCefPtr<ICefBrowser>& browser,
                                           cef_log_severity_t level, const std::wstring& message,
                                           const std::wstring& source, int line) {
  if (FOnConsoleMessage) return FOnConsoleMessage(this, browser, level, message, source, line);
  return false;
}

bool TBaseChromiumClient::OnAutoResize(const TCefPtr<ICefBrowser>& browser,
                                       const cef_size_t* new_size) {
  if (FOnAutoResize) return FOnAutoResize(this, browser, new_size);
  return false;
}

void TBaseChromiumClient::OnLoadingProgressChange(const TCefPtr<ICefBrowser>& browser,
                                                  double progress) {
  if (FOnLoadingProgressChange) FOnLoadingProgressChange(this, browser, progress);
}

bool TBaseChromiumClient::OnCursorChange(const TCefPtr<ICefBrowser>& browser,
                                         cef_cursor_handle_t cursor, cef_cursor_type_t type,
                                         const cef_cursor_info_t* custom_cursor_info) {
  if (FOnCursorChange) return FOnCursorChange(this, browser, cursor, type, custom_cursor_info);
  return false;
}

void TBaseChromiumClient::OnBeforeDownload(const TCefPtr<ICefBrowser>& browser,
                                           const TCefPtr<ICefDownloadItem>& download_item,
                                           const std::wstring& suggested_name,
                                           const TCefPtr<ICefBeforeDownloadCallback>& callback) {
  if (FOnBeforeDownload) FOnBeforeDownload(this, browser, download_item, suggested_name, callback);
}

void TBaseChromiumClient::OnDownloadUpdated(const TCefPtr<ICefBrowser>& browser,
                                            const TCefPtr<ICefDownloadItem>& download_item,
                                            const TCefPtr<ICefDownloadItemCallback>& callback) {
  if (FOnDownloadUpdated) FOnDownloadUpdated(this, browser, download_item, callback);
}

bool TBaseChromiumClient::OnDragEnter(const TCefPtr<ICefBrowser>& browser,
                                      const TCefPtr<ICefDragData>& dragData,
                                      cef_drag_operations_mask_t mask) {
  if (FOnDragEnter) return FOnDragEnter(this, browser, dragData, mask);
  return false;
}

void TBaseChromiumClient::OnDraggableRegionsChanged(
    const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
    const std::vector<cef_draggable_region_t>& regions) {
  if (FOnDraggableRegionsChanged) FOnDraggableRegionsChanged(this, browser, frame, regions);
}

void TBaseChromiumClient::OnFindResult(const TCefPtr<ICefBrowser>& browser, int identifier,
                                       int count, const cef_rect_t* selectionRect,
                                       int activeMatchOrdinal, bool finalUpdate) {
  if (FOnFindResult)
    FOnFindResult(this, browser, identifier, count, selectionRect, activeMatchOrdinal, finalUpdate);
}

void TBaseChromiumClient::OnTakeFocus(const TCefPtr<ICefBrowser>& browser, int next) {
  if (FOnTakeFocus) FOnTakeFocus(this, browser, next);
}

bool TBaseChromiumClient::OnSetFocus(const TCefPtr<ICefBrowser>& browser,
                                     cef_focus_source_t source) {
  if (FOnSetFocus) return FOnSetFocus(this, browser, source);
  return false;
}

void TBaseChromiumClient::OnGotFocus(const TCefPtr<ICefBrowser>& browser) {
  if (FOnGotFocus) FOnGotFocus(this, browser);
}

bool TBaseChromiumClient::OnJsdialog(const TCefPtr<ICefBrowser>& browser,
                                     const std::wstring& origin_url,
                                     cef_jsdialog_type_t dialog_type,
                                     const std::wstring& message_text,
                                     const std::wstring& default_prompt_text,
                                     const TCefPtr<ICefJsdialogCallback>& callback,
                                     bool& suppress_message) {
  if (FOnJsdialog)
    return FOnJsdialog(this, browser, origin_url, dialog_type, message_text, default_prompt_text,
                       callback, suppress_message);
  return false;
}

bool TBaseChromiumClient::OnBeforeUnloadDialog(const TCefPtr<ICefBrowser>& browser,
                                               const std::wstring& message_text, bool is_reload,
                                               const TCefPtr<ICefJsdialogCallback>& callback) {
  if (FOnBeforeUnloadDialog)
    return FOnBeforeUnloadDialog(this, browser, message_text, is_reload, callback);
  return false;
}

void TBaseChromiumClient::OnResetDialogState(const TCefPtr<ICefBrowser>& browser) {
  if (FOnResetDialogState) FOnResetDialogState(this, browser);
}

void TBaseChromiumClient::OnDialogClosed(const TCefPtr<ICefBrowser>& browser) {
  if (FOnDialogClosed) FOnDialogClosed(this, browser);
}

bool TBaseChromiumClient::OnPreKeyEvent(const TCefPtr<ICefBrowser>& browser,
                                        const cef_key_event_t* event, cef_event_handle_t os_event,
                                        bool& is_keyboard_shortcut) {
  if (FOnPreKeyEvent) return FOnPreKeyEvent(this, browser, event, os_event, is_keyboard_shortcut);
  return false;
}

bool TBaseChromiumClient::OnKeyEvent(const TCefPtr<ICefBrowser>& browser,
                                     const cef_key_event_t* event, cef_event_handle_t os_event) {
  if (FOnKeyEvent) return FOnKeyEvent(this, browser, event, os_event);
  return false;
}

bool TBaseChromiumClient::OnBeforePopup(
    const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
    const std::wstring& target_url, const std::wstring& target_frame_name,
    cef_window_open_disposition_t target_disposition, bool user_gesture,
    const cef_popup_features_t* popupFeatures, TCefWindowInfoWrap* windowInfo,
    TCefPtr<ICefClient>& client, TCefBrowserSettingsWrap* settings,
    TCefPtr<ICefDictionaryValue>& extra_info, bool& no_javascript_access) {
  if (FOnBeforePopup)
    return FOnBeforePopup(this, browser, frame, target_url, target_frame_name, target_disposition,
                          user_gesture, popupFeatures, windowInfo, client, settings, extra_info,
                          no_javascript_access);
  return false;
}

void TBaseChromiumClient::OnAfterCreated(const TCefPtr<ICefBrowser>& browser) {
  if (FOnAfterCreated) FOnAfterCreated(this, browser);
}

bool TBaseChromiumClient::DoClose(const TCefPtr<ICefBrowser>& browser) {
  if (FDoClose) return FDoClose(this, browser);
  return false;
}

void TBaseChromiumClient::OnBeforeClose(const TCefPtr<ICefBrowser>& browser) {
  if (FOnBeforeClose) FOnBeforeClose(this, browser);
}

void TBaseChromiumClient::OnLoadingStateChange(const TCefPtr<ICefBrowser>& browser, bool isLoading,
                                               bool canGoBack, bool canGoForward) {
  if (FOnLoadingStateChange)
    FOnLoadingStateChange(this, browser, isLoading, canGoBack, canGoForward);
}

void TBaseChromiumClient::OnLoadStart(const TCefPtr<ICefBrowser>& browser,
                                      const TCefPtr<ICefFrame>& frame,
                                      cef_transition_type_t transition_type) {
  if (FOnLoadStart) FOnLoadStart(this, browser, frame, transition_type);
}

void TBaseChromiumClient::OnLoadEnd(const TCefPtr<ICefBrowser>& browser,
                                    const TCefPtr<ICefFrame>& frame, int httpStatusCode) {
  if (FOnLoadEnd) FOnLoadEnd(this, browser, frame, httpStatusCode);
}

void TBaseChromiumClient::OnLoadError(const TCefPtr<ICefBrowser>& browser,
                                      const TCefPtr<ICefFrame>& frame, cef_errorcode_t errorCode,
                                      const std::wstring& errorText,
                                      const std::wstring& failedUrl) {
  if (FOnLoadError) FOnLoadError(this, browser, frame, errorCode, errorText, failedUrl);
}

TCefPtr<ICefAccessibilityHandler> TBaseChromiumClient::GetAccessibilityHandler() {
  if (FGetAccessibilityHandler) return FGetAccessibilityHandler(this);
  return nullptr;
}

bool TBaseChromiumClient::GetRootScreenRect(const TCefPtr<ICefBrowser>& browser, cef_rect_t* rect) {
  if (FGetRootScreenRect) return FGetRootScreenRect(this, browser, rect);
  return false;
}

void TBaseChromiumClient::GetViewRect(const TCefPtr<ICefBrowser>& browser, cef_rect_t* rect) {
  if (FGetViewRect) FGetViewRect(this, browser, rect);
}

bool TBaseChromiumClient::GetScreenPoint(const TCefPtr<ICefBrowser>& browser, int viewX, int viewY,
                                         int* screenX, int* screenY) {
  if (FGetScreenPoint) return FGetScreenPoint(this, browser, viewX, viewY, screenX, screenY);
  return false;
}

bool TBaseChromiumClient::GetScreenInfo(const TCefPtr<ICefBrowser>& browser,
                                        cef_screen_info_t* screen_info) {
  if (FGetScreenInfo) return FGetScreenInfo(this, browser, screen_info);
  return false;
}

void TBaseChromiumClient::OnPopupShow(const TCefPtr<ICefBrowser>& browser, int show) {
  if (FOnPopupShow) FOnPopupShow(this, browser, show);
}

void TBaseChromiumClient::OnPopupSize(const TCefPtr<ICefBrowser>& browser, const cef_rect_t* rect) {
  if (FOnPopupSize) FOnPopupSize(this, browser, rect);
}

void TBaseChromiumClient::OnPaint(const TCefPtr<ICefBrowser>& browser,
                                  cef_paint_element_type_t type,
                                  const std::vector<cef_rect_t>& dirtyRects, const void* buffer,
                                  int width, int height) {
  if (FOnPaint) FOnPaint(this, browser, type, dirtyRects, buffer, width, height);
}

void TBaseChromiumClient::OnAcceleratedPaint(const TCefPtr<ICefBrowser>& browser,
                                             cef_paint_element_type_t type,
                                             const std::vector<cef_rect_t>& dirtyRects,
                                             void* shared_handle) {
  if (FOnAcceleratedPaint) FOnAcceleratedPaint(this, browser, type, dirtyRects, shared_handle);
}

bool TBaseChromiumClient::StartDragging(const TCefPtr<ICefBrowser>& browser,
                                        const TCefPtr<ICefDragData>& drag_data,
                                        cef_drag_operations_mask_t allowed_ops, int x, int y) {
  if (FStartDragging) return FStartDragging(this, browser, drag_data, allowed_ops, x, y);
  return false;
}

void TBaseChromiumClient::UpdateDragCursor(const TCefPtr<ICefBrowser>& browser,
                                           cef_drag_operations_mask_t operation) {
  if (FUpdateDragCursor) FUpdateDragCursor(this, browser, operation);
}

void TBaseChromiumClient::OnScrollOffsetChanged(const TCefPtr<ICefBrowser>& browser, double x,
                                                double y) {
  if (FOnScrollOffsetChanged) FOnScrollOffsetChanged(this, browser, x, y);
}

void TBaseChromiumClient::OnImeCompositionRangeChanged(
    const TCefPtr<ICefBrowser>& browser, const cef_range_t* selected_range,
    const std::vector<cef_rect_t>& character_bounds) {
  if (FOnImeCompositionRangeChanged)
    FOnImeCompositionRangeChanged(this, browser, selected_range, character_bounds);
}

void TBaseChromiumClient::OnTextSelectionChanged(const TCefPtr<ICefBrowser>& browser,
                                                 const std::wstring& selected_text,
                                                 const cef_range_t* selected_range) {
  if (FOnTextSelectionChanged)
    FOnTextSelectionChanged(this, browser, selected_text, selected_range);
}

void TBaseChromiumClient::OnVirtualKeyboardRequested(const TCefPtr<ICefBrowser>& browser,
                                                     cef_text_input_mode_t input_mode) {
  if (FOnVirtualKeyboardRequested) FOnVirtualKeyboardRequested(this, browser, input_mode);
}

bool TBaseChromiumClient::OnBeforeBrowse(const TCefPtr<ICefBrowser>& browser,
                                         const TCefPtr<ICefFrame>& frame,
                                         const TCefPtr<ICefRequest>& request, bool user_gesture,
                                         bool is_redirect) {
  if (FOnBeforeBrowse)
    return FOnBeforeBrowse(this, browser, frame, request, user_gesture, is_redirect);
  return false;
}

bool TBaseChromiumClient::OnOpenUrlFromTab(const TCefPtr<ICefBrowser>& browser,
                                           const TCefPtr<ICefFrame>& frame,
                                           const std::wstring& target_url,
                                           cef_window_open_disposition_t target_disposition,
                                           bool user_gesture) {
  if (FOnOpenUrlFromTab)
    return FOnOpenUrlFromTab(this, browser, frame, target_url, target_disposition, user_gesture);
  return false;
}

TCefPtr<ICefResourceRequestHandler> TBaseChromiumClient::GetResourceRequestHandler(
    const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
    const TCefPtr<ICefRequest>& request, int is_navigation, int is_download,
    const std::wstring& request_initiator, bool& disable_default_handling) {
  if (FGetResourceRequestHandler)
    return FGetResourceRequestHandler(this, browser, frame, request, is_navigation, is_download,
                                      request_initiator, disable_default_handling);
  return nullptr;
}

bool TBaseChromiumClient::GetAuthCredentials(const TCefPtr<ICefBrowser>& browser,
                                             const std::wstring& origin_url, bool isProxy,
                                             const std::wstring& host, int port,
                                             const std::wstring& realm, const std::wstring& scheme,
                                             const TCefPtr<ICefAuthCallback>& callback) {
  if (FGetAuthCredentials)
    return FGetAuthCredentials(this, browser, origin_url, isProxy, host, port, realm, scheme,
                               callback);
  return false;
}

bool TBaseChromiumClient::OnQuotaRequest(const TCefPtr<ICefBrowser>& browser,
                                         const std::wstring& origin_url, int64 new_size,
                                         const TCefPtr<ICefRequestCallback>& callback) {
  if (FOnQuotaRequest) return FOnQuotaRequest(this, browser, origin_url, new_size, callback);
  return false;
}

bool TBaseChromiumClient::OnCertificateError(const TCefPtr<ICefBrowser>& browser,
                                             cef_errorcode_t cert_error,
                                             const std::wstring& request_url,
                                             const TCefPtr<ICefSslinfo>& ssl_info,
                                             const TCefPtr<ICefRequestCallback>& callback) {
  if (FOnCertificateError)
    return FOnCertificateError(this, browser, cert_error, request_url, ssl_info, callback);
  return false;
}

bool TBaseChromiumClient::OnSelectClientCertificate(
    const TCefPtr<ICefBrowser>& browser, bool isProxy, const std::wstring& host, int port,
    const std::vector<TCefPtr<ICefX509certificate>>& certificates,
    const TCefPtr<ICefSelectClientCertificateCallback>& callback) {
  if (FOnSelectClientCertificate)
    return FOnSelectClientCertificate(this, browser, isProxy, host, port, certificates, callback);
  return false;
}

void TBaseChromiumClient::OnPluginCrashed(const TCefPtr<ICefBrowser>& browser,
                                          const std::wstring& plugin_path) {
  if (FOnPluginCrashed) FOnPluginCrashed(this, browser, plugin_path);
}

void TBaseChromiumClient::OnRenderViewReady(const TCefPtr<ICefBrowser>& browser) {
  if (FOnRenderViewReady) FOnRenderViewReady(this, browser);
}

void TBaseChromiumClient::OnRenderProcessTerminated(const TCefPtr<ICefBrowser>& browser,
                                                    cef_termination_status_t status) {
  if (FOnRenderProcessTerminated) FOnRenderProcessTerminated(this, browser, status);
}

void TBaseChromiumClient::OnDocumentAvailableInMainFrame(const TCefPtr<ICefBrowser>& browser) {
  if (FOnDocumentAvailableInMainFrame) FOnDocumentAvailableInMainFrame(this, browser);
}
// ---------------------------------------------------------------- handler objects

void TCefClientLink::Disconnect() {
  CefCheckThread(TID_UI, L"TCefClientLink.Disconnect");
  AcquireSRWLockExclusive(&FLock);
  FClient = nullptr;
  ReleaseSRWLockExclusive(&FLock);
}

void TCefContextMenuHandlerImp::OnBeforeContextMenu(const TCefPtr<ICefBrowser>& browser,
                                                    const TCefPtr<ICefFrame>& frame,
                                                    const TCefPtr<ICefContextMenuParams>& params,
                                                    const TCefPtr<ICefMenuModel>& model) {
  CefCheckThread(TID_UI, L"TCefContextMenuHandlerImp.OnBeforeContextMenu");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnBeforeContextMenu(browser, frame, params, model);
}

bool TCefContextMenuHandlerImp::RunContextMenu(
    const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
    const TCefPtr<ICefContextMenuParams>& params, const TCefPtr<ICefMenuModel>& model,
    const TCefPtr<ICefRunContextMenuCallback>& callback) {
  CefCheckThread(TID_UI, L"TCefContextMenuHandlerImp.RunContextMenu");
  TBaseChromiumClient* const c = Client();
  return c ? c->RunContextMenu(browser, frame, params, model, callback) : false;
}

bool TCefContextMenuHandlerImp::OnContextMenuCommand(const TCefPtr<ICefBrowser>& browser,
                                                     const TCefPtr<ICefFrame>& frame,
                                                     const TCefPtr<ICefContextMenuParams>& params,
                                                     int command_id,
                                                     cef_event_flags_t event_flags) {
  CefCheckThread(TID_UI, L"TCefContextMenuHandlerImp.OnContextMenuCommand");
  TBaseChromiumClient* const c = Client();
  return c ? c->OnContextMenuCommand(browser, frame, params, command_id, event_flags) : false;
}

void TCefContextMenuHandlerImp::OnContextMenuDismissed(const TCefPtr<ICefBrowser>& browser,
                                                       const TCefPtr<ICefFrame>& frame) {
  CefCheckThread(TID_UI, L"TCefContextMenuHandlerImp.OnContextMenuDismissed");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnContextMenuDismissed(browser, frame);
}

bool TCefDialogHandlerImp::OnFileDialog(const TCefPtr<ICefBrowser>& browser,
                                        cef_file_dialog_mode_t mode, const std::wstring& title,
                                        const std::wstring& default_file_path,
                                        TCefStringListWrap* accept_filters,
                                        int selected_accept_filter,
                                        const TCefPtr<ICefFileDialogCallback>& callback) {
  CefCheckThread(TID_UI, L"TCefDialogHandlerImp.OnFileDialog");
  TBaseChromiumClient* const c = Client();
  return c ? c->OnFileDialog(browser, mode, title, default_file_path, accept_filters,
                             selected_accept_filter, callback)
           : false;
}

void TCefDisplayHandlerImp::OnAddressChange(const TCefPtr<ICefBrowser>& browser,
                                            const TCefPtr<ICefFrame>& frame,
                                            const std::wstring& url) {
  CefCheckThread(TID_UI, L"TCefDisplayHandlerImp.OnAddressChange");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnAddressChange(browser, frame, url);
}

void TCefDisplayHandlerImp::OnTitleChange(const TCefPtr<ICefBrowser>& browser,
                                          const std::wstring& title) {
  CefCheckThread(TID_UI, L"TCefDisplayHandlerImp.OnTitleChange");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnTitleChange(browser, title);
}

void TCefDisplayHandlerImp::OnFaviconUrlchange(const TCefPtr<ICefBrowser>& browser,
                                               TCefStringListWrap* icon_urls) {
  CefCheckThread(TID_UI, L"TCefDisplayHandlerImp.OnFaviconUrlchange");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnFaviconUrlChange(browser, icon_urls);
}

void TCefDisplayHandlerImp::OnFullscreenModeChange(const TCefPtr<ICefBrowser>& browser,
                                                   bool fullscreen) {
  CefCheckThread(TID_UI, L"TCefDisplayHandlerImp.OnFullscreenModeChange");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnFullscreenModeChange(browser, fullscreen);
}

bool TCefDisplayHandlerImp::OnTooltip(const TCefPtr<ICefBrowser>& browser, std::wstring& text) {
  CefCheckThread(TID_UI, L"TCefDisplayHandlerImp.OnTooltip");
  TBaseChromiumClient* const c = Client();
  return c ? c->OnTooltip(browser, text) : false;
}

void TCefDisplayHandlerImp::OnStatusMessage(const TCefPtr<ICefBrowser>& browser,
                                            const std::wstring& value) {
  CefCheckThread(TID_UI, L"TCefDisplayHandlerImp.OnStatusMessage");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnStatusMessage(browser, value);
}

bool TCefDisplayHandlerImp::OnConsoleMessage(const TCefPtr<ICefBrowser>& browser,
                                             cef_log_severity_t level, const std::wstring& message,
                                             const std::wstring& source, int line) {
  CefCheckThread(TID_UI, L"TCefDisplayHandlerImp.OnConsoleMessage");
  TBaseChromiumClient* const c = Client();
  return c ? c->OnConsoleMessage(browser, level, message, source, line) : false;
}

bool TCefDisplayHandlerImp::OnAutoResize(const TCefPtr<ICefBrowser>& browser,
                                         const cef_size_t* new_size) {
  CefCheckThread(TID_UI, L"TCefDisplayHandlerImp.OnAutoResize");
  TBaseChromiumClient* const c = Client();
  return c ? c->OnAutoResize(browser, new_size) : false;
}

void TCefDisplayHandlerImp::OnLoadingProgressChange(const TCefPtr<ICefBrowser>& browser,
                                                    double progress) {
  CefCheckThread(TID_UI, L"TCefDisplayHandlerImp.OnLoadingProgressChange");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnLoadingProgressChange(browser, progress);
}

bool TCefDisplayHandlerImp::OnCursorChange(const TCefPtr<ICefBrowser>& browser,
                                           cef_cursor_handle_t cursor, cef_cursor_type_t type,
                                           const cef_cursor_info_t* custom_cursor_info) {
  CefCheckThread(TID_UI, L"TCefDisplayHandlerImp.OnCursorChange");
  TBaseChromiumClient* const c = Client();
  return c ? c->OnCursorChange(browser, cursor, type, custom_cursor_info) : false;
}

void TCefDownloadHandlerImp::OnBeforeDownload(const TCefPtr<ICefBrowser>& browser,
                                              const TCefPtr<ICefDownloadItem>& download_item,
                                              const std::wstring& suggested_name,
                                              const TCefPtr<ICefBeforeDownloadCallback>& callback) {
  CefCheckThread(TID_UI, L"TCefDownloadHandlerImp.OnBeforeDownload");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnBeforeDownload(browser, download_item, suggested_name, callback);
}

void TCefDownloadHandlerImp::OnDownloadUpdated(const TCefPtr<ICefBrowser>& browser,
                                               const TCefPtr<ICefDownloadItem>& download_item,
                                               const TCefPtr<ICefDownloadItemCallback>& callback) {
  CefCheckThread(TID_UI, L"TCefDownloadHandlerImp.OnDownloadUpdated");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnDownloadUpdated(browser, download_item, callback);
}

bool TCefDragHandlerImp::OnDragEnter(const TCefPtr<ICefBrowser>& browser,
                                     const TCefPtr<ICefDragData>& dragData,
                                     cef_drag_operations_mask_t mask) {
  CefCheckThread(TID_UI, L"TCefDragHandlerImp.OnDragEnter");
  TBaseChromiumClient* const c = Client();
  return c ? c->OnDragEnter(browser, dragData, mask) : false;
}

void TCefDragHandlerImp::OnDraggableRegionsChanged(
    const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
    const std::vector<cef_draggable_region_t>& regions) {
  CefCheckThread(TID_UI, L"TCefDragHandlerImp.OnDraggableRegionsChanged");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnDraggableRegionsChanged(browser, frame, regions);
}

void TCefFindHandlerImp::OnFindResult(const TCefPtr<ICefBrowser>& browser, int identifier,
                                      int count, const cef_rect_t* selectionRect,
                                      int activeMatchOrdinal, bool finalUpdate) {
  CefCheckThread(TID_UI, L"TCefFindHandlerImp.OnFindResult");
  TBaseChromiumClient* const c = Client();
  if (c)
    c->OnFindResult(browser, identifier, count, selectionRect, activeMatchOrdinal, finalUpdate);
}

void TCefFocusHandlerImp::OnTakeFocus(const TCefPtr<ICefBrowser>& browser, int next) {
  CefCheckThread(TID_UI, L"TCefFocusHandlerImp.OnTakeFocus");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnTakeFocus(browser, next);
}

bool TCefFocusHandlerImp::OnSetFocus(const TCefPtr<ICefBrowser>& browser,
                                     cef_focus_source_t source) {
  CefCheckThread(TID_UI, L"TCefFocusHandlerImp.OnSetFocus");
  TBaseChromiumClient* const c = Client();
  return c ? c->OnSetFocus(browser, source) : false;
}

void TCefFocusHandlerImp::OnGotFocus(const TCefPtr<ICefBrowser>& browser) {
  CefCheckThread(TID_UI, L"TCefFocusHandlerImp.OnGotFocus");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnGotFocus(browser);
}

bool TCefJsdialogHandlerImp::OnJsdialog(const TCefPtr<ICefBrowser>& browser,
                                        const std::wstring& origin_url,
                                        cef_jsdialog_type_t dialog_type,
                                        const std::wstring& message_text,
                                        const std::wstring& default_prompt_text,
                                        const TCefPtr<ICefJsdialogCallback>& callback,
                                        bool& suppress_message) {
  CefCheckThread(TID_UI, L"TCefJsdialogHandlerImp.OnJsdialog");
  TBaseChromiumClient* const c = Client();
  return c ? c->OnJsdialog(browser, origin_url, dialog_type, message_text, default_prompt_text,
                           callback, suppress_message)
           : false;
}

bool TCefJsdialogHandlerImp::OnBeforeUnloadDialog(const TCefPtr<ICefBrowser>& browser,
                                                  const std::wstring& message_text, bool is_reload,
                                                  const TCefPtr<ICefJsdialogCallback>& callback) {
  CefCheckThread(TID_UI, L"TCefJsdialogHandlerImp.OnBeforeUnloadDialog");
  TBaseChromiumClient* const c = Client();
  return c ? c->OnBeforeUnloadDialog(browser, message_text, is_reload, callback) : false;
}

void TCefJsdialogHandlerImp::OnResetDialogState(const TCefPtr<ICefBrowser>& browser) {
  CefCheckThread(TID_UI, L"TCefJsdialogHandlerImp.OnResetDialogState");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnResetDialogState(browser);
}

void TCefJsdialogHandlerImp::OnDialogClosed(const TCefPtr<ICefBrowser>& browser) {
  CefCheckThread(TID_UI, L"TCefJsdialogHandlerImp.OnDialogClosed");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnDialogClosed(browser);
}

bool TCefKeyboardHandlerImp::OnPreKeyEvent(const TCefPtr<ICefBrowser>& browser,
                                           const cef_key_event_t* event,
                                           cef_event_handle_t os_event,
                                           bool& is_keyboard_shortcut) {
  CefCheckThread(TID_UI, L"TCefKeyboardHandlerImp.OnPreKeyEvent");
  TBaseChromiumClient* const c = Client();
  return c ? c->OnPreKeyEvent(browser, event, os_event, is_keyboard_shortcut) : false;
}

bool TCefKeyboardHandlerImp::OnKeyEvent(const TCefPtr<ICefBrowser>& browser,
                                        const cef_key_event_t* event, cef_event_handle_t os_event) {
  CefCheckThread(TID_UI, L"TCefKeyboardHandlerImp.OnKeyEvent");
  TBaseChromiumClient* const c = Client();
  return c ? c->OnKeyEvent(browser, event, os_event) : false;
}

bool TCefLifeSpanHandlerImp::OnBeforePopup(
    const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
    const std::wstring& target_url, const std::wstring& target_frame_name,
    cef_window_open_disposition_t target_disposition, bool user_gesture,
    const cef_popup_features_t* popupFeatures, TCefWindowInfoWrap* windowInfo,
    TCefPtr<ICefClient>& client, TCefBrowserSettingsWrap* settings,
    TCefPtr<ICefDictionaryValue>& extra_info, bool& no_javascript_access) {
  CefCheckThread(TID_UI, L"TCefLifeSpanHandlerImp.OnBeforePopup");
  TBaseChromiumClient* const c = Client();
  return c ? c->OnBeforePopup(browser, frame, target_url, target_frame_name, target_disposition,
                              user_gesture, popupFeatures, windowInfo, client, settings, extra_info,
                              no_javascript_access)
           : false;
}

void TCefLifeSpanHandlerImp::OnAfterCreated(const TCefPtr<ICefBrowser>& browser) {
  CefCheckThread(TID_UI, L"TCefLifeSpanHandlerImp.OnAfterCreated");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnAfterCreated(browser);
}

bool TCefLifeSpanHandlerImp::DoClose(const TCefPtr<ICefBrowser>& browser) {
  CefCheckThread(TID_UI, L"TCefLifeSpanHandlerImp.DoClose");
  TBaseChromiumClient* const c = Client();
  return c ? c->DoClose(browser) : false;
}

void TCefLifeSpanHandlerImp::OnBeforeClose(const TCefPtr<ICefBrowser>& browser) {
  CefCheckThread(TID_UI, L"TCefLifeSpanHandlerImp.OnBeforeClose");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnBeforeClose(browser);
}

void TCefLoadHandlerImp::OnLoadingStateChange(const TCefPtr<ICefBrowser>& browser, bool isLoading,
                                              bool canGoBack, bool canGoForward) {
  CefCheckThread(TID_UI, L"TCefLoadHandlerImp.OnLoadingStateChange");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnLoadingStateChange(browser, isLoading, canGoBack, canGoForward);
}

void TCefLoadHandlerImp::OnLoadStart(const TCefPtr<ICefBrowser>& browser,
                                     const TCefPtr<ICefFrame>& frame,
                                     cef_transition_type_t transition_type) {
  CefCheckThread(TID_UI, L"TCefLoadHandlerImp.OnLoadStart");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnLoadStart(browser, frame, transition_type);
}

void TCefLoadHandlerImp::OnLoadEnd(const TCefPtr<ICefBrowser>& browser,
                                   const TCefPtr<ICefFrame>& frame, int httpStatusCode) {
  CefCheckThread(TID_UI, L"TCefLoadHandlerImp.OnLoadEnd");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnLoadEnd(browser, frame, httpStatusCode);
}

void TCefLoadHandlerImp::OnLoadError(const TCefPtr<ICefBrowser>& browser,
                                     const TCefPtr<ICefFrame>& frame, cef_errorcode_t errorCode,
                                     const std::wstring& errorText, const std::wstring& failedUrl) {
  CefCheckThread(TID_UI, L"TCefLoadHandlerImp.OnLoadError");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnLoadError(browser, frame, errorCode, errorText, failedUrl);
}

TCefPtr<ICefAccessibilityHandler> TCefRenderHandlerImp::GetAccessibilityHandler() {
  CefCheckThread(TID_UI, L"TCefRenderHandlerImp.GetAccessibilityHandler");
  TBaseChromiumClient* const c = Client();
  return c ? c->GetAccessibilityHandler() : TCefPtr<ICefAccessibilityHandler>();
}

bool TCefRenderHandlerImp::GetRootScreenRect(const TCefPtr<ICefBrowser>& browser,
                                             cef_rect_t* rect) {
  CefCheckThread(TID_UI, L"TCefRenderHandlerImp.GetRootScreenRect");
  TBaseChromiumClient* const c = Client();
  return c ? c->GetRootScreenRect(browser, rect) : false;
}

void TCefRenderHandlerImp::GetViewRect(const TCefPtr<ICefBrowser>& browser, cef_rect_t* rect) {
  CefCheckThread(TID_UI, L"TCefRenderHandlerImp.GetViewRect");
  TBaseChromiumClient* const c = Client();
  if (c) c->GetViewRect(browser, rect);
}

bool TCefRenderHandlerImp::GetScreenPoint(const TCefPtr<ICefBrowser>& browser, int viewX, int viewY,
                                          int* screenX, int* screenY) {
  CefCheckThread(TID_UI, L"TCefRenderHandlerImp.GetScreenPoint");
  TBaseChromiumClient* const c = Client();
  return c ? c->GetScreenPoint(browser, viewX, viewY, screenX, screenY) : false;
}

bool TCefRenderHandlerImp::GetScreenInfo(const TCefPtr<ICefBrowser>& browser,
                                         cef_screen_info_t* screen_info) {
  CefCheckThread(TID_UI, L"TCefRenderHandlerImp.GetScreenInfo");
  TBaseChromiumClient* const c = Client();
  return c ? c->GetScreenInfo(browser, screen_info) : false;
}

void TCefRenderHandlerImp::OnPopupShow(const TCefPtr<ICefBrowser>& browser, int show) {
  CefCheckThread(TID_UI, L"TCefRenderHandlerImp.OnPopupShow");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnPopupShow(browser, show);
}

void TCefRenderHandlerImp::OnPopupSize(const TCefPtr<ICefBrowser>& browser,
                                       const cef_rect_t* rect) {
  CefCheckThread(TID_UI, L"TCefRenderHandlerImp.OnPopupSize");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnPopupSize(browser, rect);
}

void TCefRenderHandlerImp::OnPaint(const TCefPtr<ICefBrowser>& browser,
                                   cef_paint_element_type_t type,
                                   const std::vector<cef_rect_t>& dirtyRects, const void* buffer,
                                   int width, int height) {
  CefCheckThread(TID_UI, L"TCefRenderHandlerImp.OnPaint");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnPaint(browser, type, dirtyRects, buffer, width, height);
}

void TCefRenderHandlerImp::OnAcceleratedPaint(const TCefPtr<ICefBrowser>& browser,
                                              cef_paint_element_type_t type,
                                              const std::vector<cef_rect_t>& dirtyRects,
                                              void* shared_handle) {
  CefCheckThread(TID_UI, L"TCefRenderHandlerImp.OnAcceleratedPaint");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnAcceleratedPaint(browser, type, dirtyRects, shared_handle);
}

bool TCefRenderHandlerImp::StartDragging(const TCefPtr<ICefBrowser>& browser,
                                         const TCefPtr<ICefDragData>& drag_data,
                                         cef_drag_operations_mask_t allowed_ops, int x, int y) {
  CefCheckThread(TID_UI, L"TCefRenderHandlerImp.StartDragging");
  TBaseChromiumClient* const c = Client();
  return c ? c->StartDragging(browser, drag_data, allowed_ops, x, y) : false;
}

void TCefRenderHandlerImp::UpdateDragCursor(const TCefPtr<ICefBrowser>& browser,
                                            cef_drag_operations_mask_t operation) {
  CefCheckThread(TID_UI, L"TCefRenderHandlerImp.UpdateDragCursor");
  TBaseChromiumClient* const c = Client();
  if (c) c->UpdateDragCursor(browser, operation);
}

void TCefRenderHandlerImp::OnScrollOffsetChanged(const TCefPtr<ICefBrowser>& browser, double x,
                                                 double y) {
  CefCheckThread(TID_UI, L"TCefRenderHandlerImp.OnScrollOffsetChanged");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnScrollOffsetChanged(browser, x, y);
}

void TCefRenderHandlerImp::OnImeCompositionRangeChanged(
    const TCefPtr<ICefBrowser>& browser, const cef_range_t* selected_range,
    const std::vector<cef_rect_t>& character_bounds) {
  CefCheckThread(TID_UI, L"TCefRenderHandlerImp.OnImeCompositionRangeChanged");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnImeCompositionRangeChanged(browser, selected_range, character_bounds);
}

void TCefRenderHandlerImp::OnTextSelectionChanged(const TCefPtr<ICefBrowser>& browser,
                                                  const std::wstring& selected_text,
                                                  const cef_range_t* selected_range) {
  CefCheckThread(TID_UI, L"TCefRenderHandlerImp.OnTextSelectionChanged");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnTextSelectionChanged(browser, selected_text, selected_range);
}

void TCefRenderHandlerImp::OnVirtualKeyboardRequested(const TCefPtr<ICefBrowser>& browser,
                                                      cef_text_input_mode_t input_mode) {
  CefCheckThread(TID_UI, L"TCefRenderHandlerImp.OnVirtualKeyboardRequested");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnVirtualKeyboardRequested(browser, input_mode);
}

bool TCefRequestHandlerImp::OnBeforeBrowse(const TCefPtr<ICefBrowser>& browser,
                                           const TCefPtr<ICefFrame>& frame,
                                           const TCefPtr<ICefRequest>& request, bool user_gesture,
                                           bool is_redirect) {
  CefCheckThread(TID_UI, L"TCefRequestHandlerImp.OnBeforeBrowse");
  TBaseChromiumClient* const c = Client();
  return c ? c->OnBeforeBrowse(browser, frame, request, user_gesture, is_redirect) : false;
}

bool TCefRequestHandlerImp::OnOpenUrlfromTab(const TCefPtr<ICefBrowser>& browser,
                                             const TCefPtr<ICefFrame>& frame,
                                             const std::wstring& target_url,
                                             cef_window_open_disposition_t target_disposition,
                                             bool user_gesture) {
  CefCheckThread(TID_UI, L"TCefRequestHandlerImp.OnOpenUrlfromTab");
  TBaseChromiumClient* const c = Client();
  return c ? c->OnOpenUrlFromTab(browser, frame, target_url, target_disposition, user_gesture)
           : false;
}

TCefPtr<ICefResourceRequestHandler> TCefRequestHandlerImp::GetResourceRequestHandler(
    const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
    const TCefPtr<ICefRequest>& request, int is_navigation, int is_download,
    const std::wstring& request_initiator, bool& disable_default_handling) {
  CefCheckThread(TID_IO, L"TCefRequestHandlerImp.GetResourceRequestHandler");
  return CallLocked<TCefPtr<ICefResourceRequestHandler>>([&](TBaseChromiumClient* c) {
    return c->GetResourceRequestHandler(browser, frame, request, is_navigation, is_download,
                                        request_initiator, disable_default_handling);
  });
}

bool TCefRequestHandlerImp::GetAuthCredentials(const TCefPtr<ICefBrowser>& browser,
                                               const std::wstring& origin_url, bool isProxy,
                                               const std::wstring& host, int port,
                                               const std::wstring& realm,
                                               const std::wstring& scheme,
                                               const TCefPtr<ICefAuthCallback>& callback) {
  CefCheckThread(TID_IO, L"TCefRequestHandlerImp.GetAuthCredentials");
  return CallLocked<bool>([&](TBaseChromiumClient* c) {
    return c->GetAuthCredentials(browser, origin_url, isProxy, host, port, realm, scheme, callback);
  });
}

bool TCefRequestHandlerImp::OnQuotaRequest(const TCefPtr<ICefBrowser>& browser,
                                           const std::wstring& origin_url, int64 new_size,
                                           const TCefPtr<ICefRequestCallback>& callback) {
  CefCheckThread(TID_IO, L"TCefRequestHandlerImp.OnQuotaRequest");
  return CallLocked<bool>([&](TBaseChromiumClient* c) {
    return c->OnQuotaRequest(browser, origin_url, new_size, callback);
  });
}

bool TCefRequestHandlerImp::OnCertificateError(const TCefPtr<ICefBrowser>& browser,
                                               cef_errorcode_t cert_error,
                                               const std::wstring& request_url,
                                               const TCefPtr<ICefSslinfo>& ssl_info,
                                               const TCefPtr<ICefRequestCallback>& callback) {
  CefCheckThread(TID_UI, L"TCefRequestHandlerImp.OnCertificateError");
  TBaseChromiumClient* const c = Client();
  return c ? c->OnCertificateError(browser, cert_error, request_url, ssl_info, callback) : false;
}

bool TCefRequestHandlerImp::OnSelectClientCertificate(
    const TCefPtr<ICefBrowser>& browser, bool isProxy, const std::wstring& host, int port,
    const std::vector<TCefPtr<ICefX509certificate>>& certificates,
    const TCefPtr<ICefSelectClientCertificateCallback>& callback) {
  CefCheckThread(TID_UI, L"TCefRequestHandlerImp.OnSelectClientCertificate");
  TBaseChromiumClient* const c = Client();
  return c ? c->OnSelectClientCertificate(browser, isProxy, host, port, certificates, callback)
           : false;
}

void TCefRequestHandlerImp::OnPluginCrashed(const TCefPtr<ICefBrowser>& browser,
                                            const std::wstring& plugin_path) {
  CefCheckThread(TID_UI, L"TCefRequestHandlerImp.OnPluginCrashed");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnPluginCrashed(browser, plugin_path);
}

void TCefRequestHandlerImp::OnRenderViewReady(const TCefPtr<ICefBrowser>& browser) {
  CefCheckThread(TID_UI, L"TCefRequestHandlerImp.OnRenderViewReady");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnRenderViewReady(browser);
}

void TCefRequestHandlerImp::OnRenderProcessTerminated(const TCefPtr<ICefBrowser>& browser,
                                                      cef_termination_status_t status) {
  CefCheckThread(TID_UI, L"TCefRequestHandlerImp.OnRenderProcessTerminated");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnRenderProcessTerminated(browser, status);
}

void TCefRequestHandlerImp::OnDocumentAvailableInMainFrame(const TCefPtr<ICefBrowser>& browser) {
  CefCheckThread(TID_UI, L"TCefRequestHandlerImp.OnDocumentAvailableInMainFrame");
  TBaseChromiumClient* const c = Client();
  if (c) c->OnDocumentAvailableInMainFrame(browser);
}

void TCefRenderHandlerExImp::GetViewRect(const TCefPtr<ICefBrowser>& browser, cef_rect_t* rect) {
  TCefRenderHandlerImp::GetViewRect(browser, rect);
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
  if (FDestructionStarted) return;
  FDestructionStarted = true;
  Closing = true;
  if (!CefContainerExists()) {
    CefLog(L"CEF not initialized");
  } else {
    auto event = std::make_shared<TCEFEvent>();
    RunOnCefUIThread(event, [this](TCEFEvent& e) { DoCloseBrowser(e); });
  }
  // When the engine refused the work (it is shutting down) or runs no more,
  // the handler objects it may still hold must forget this client all the
  // same.
  DisconnectCefClient();
  Browser = nullptr;
}

void TChromiumClient::DoCloseBrowser(TCEFEvent& event) {
  if (Browser) {
    if (!BrowserClosed) {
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
  settings.Record()->size = sizeof(cef_browser_settings_t);
  TCefWindowInfoWrap windowInfo;
  TCefPtr<ICefDictionaryValue> extraInfo;
  if (FOnGetWindowInfo) FOnGetWindowInfo(this, false, &windowInfo, extraInfo, &settings);
  Browser = TCefBrowserHostRef::CreateBrowserSync(&windowInfo, CefClient, event.Url, &settings,
                                                  extraInfo, RequestContext);
  event.SetEvent();
}

void TChromiumClient::LoadURL(const std::wstring& url) {
  if (Closing || !Browser) return;
  TCefPtr<ICefFrame> frame = Browser->GetMainFrame();
  if (!frame) return;
  if (url.empty()) GlobalDebug().RaiseAndLog(L"Load empty URL", L"CEF:");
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
  if (FOnLoadErrorPage)
    FOnLoadErrorPage(this, browser, frame, errorCode, errorText, failedUrl, Title, Text,
                     Description);
}

bool TChromiumClient::OnProcessMessageReceived(const TCefPtr<ICefBrowser>& browser,
                                               const TCefPtr<ICefFrame>& frame,
                                               cef_process_id_t sourceProcess,
                                               const TCefPtr<ICefProcessMessage>& message) {
  if (FOnProcessMessageReceived)
    FOnProcessMessageReceived(this, browser, frame, sourceProcess, message);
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
    TCefPtr<ICefDictionaryValue> noExtraInfo;
    FOnGetWindowInfo(this, true, windowInfo, noExtraInfo, settings);
  }
  return TBaseChromiumClient::OnBeforePopup(
      browser, frame, target_url, target_frame_name, target_disposition, user_gesture,
      popupFeatures, windowInfo, client, settings, extra_info, no_javascript_access);
}

void TChromiumClient::OnBeforeClose(const TCefPtr<ICefBrowser>& browser) {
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
  if (code != -3)
    CefLog(L"LoadError Url=\"" + failedUrl + L"\" " + std::to_wstring(code) + L" " + errorText);
  std::wstring title = L"Page failed to load";
  std::wstring text;
  std::wstring description = NetErrorDescription(code);
  OnLoadErrorPage(browser, frame, code, errorText, failedUrl, title, text, description);
  if (description.empty() || !frame) return;
  frame->LoadUrl(LoadErrorPageUrl(LoadErrorPageHtml(title, text, description)));
}

// ---------------------------------------------------------------- error page

std::wstring NetErrorDescription(int code) {
  std::wstring out = L"ERROR " + std::to_wstring(code);
  const TNetErrorEntry* entry = FindNetError(code);
  if (!entry) return out;
  return out + L" (" + Utf8ToText(entry->Name) + L")\r\n" + Utf8ToText(entry->Description);
}

std::wstring LoadErrorPageHtml(const std::wstring& title, const std::wstring& text,
                               const std::wstring& description) {
  return L"<html><head><meta charset=\"UTF-8\"><style>h4 {margin: 0}</style><style>p {margin: "
         L"0}</style></head><body><h4>" +
         title + L"</h4>" + L"<p>" + text + L"</p><p style=\"margin-top: 10px\">" +
         ReplaceAll(description, L"\r\n", L"<br/>") + L"</p></body></html>";
}

std::wstring LoadErrorPageUrl(const std::wstring& html) {
  return L"data:text/html;base64," + Utf8ToText(UrlEncode(Base64EncodeBytes(TextToUtf8(html))));
}
