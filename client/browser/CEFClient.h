// CEFClient: one browser's owner and the handler objects the engine calls
// for it (part of the unit CEFUtil, in a file pair of its own).
//
// The road of a callback: the engine calls a handler's C structure; the
// skeleton (CEFWrapOwn) converts the arguments and calls the handler class
// below; the handler calls the matching virtual operation of its client
// (TBaseChromiumClient); the operation calls the owner's event or answers
// the neutral value (0, false, null) so that the engine applies its own
// default.
//
// Events are std::function fields named F + the operation's name
// (FOnLoadEnd, FDoClose); each receives the client as Sender, then the
// callback's arguments in the engine's order.
//
// Threads: the client is made, used and freed on the main thread, which is
// the engine's UI thread (external message pump). Callbacks arrive on the
// UI thread, except the request handler's GetResourceRequestHandler,
// GetAuthCredentials and OnQuotaRequest, which the engine calls on its IO
// thread: their events must not touch the user interface, and must not wait
// for the UI thread (a disconnect waits for them, below).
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

// ---------------------------------------------------------------- the base client

// The engine's per-browser callbacks as assignable events. Main thread
// (engine UI thread) but for the three IO-thread operations named above.
class TBaseChromiumClient {
 public:
  TBaseChromiumClient() = default;
  virtual ~TBaseChromiumClient() = default;
  TBaseChromiumClient(const TBaseChromiumClient&) = delete;
  TBaseChromiumClient& operator=(const TBaseChromiumClient&) = delete;

  // ---- events (F + operation name), in the order of the operations
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const TCefPtr<ICefFrame>& frame, const TCefPtr<ICefContextMenuParams>& params,
                     const TCefPtr<ICefMenuModel>& model)>
      FOnBeforeContextMenu;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const TCefPtr<ICefFrame>& frame, const TCefPtr<ICefContextMenuParams>& params,
                     const TCefPtr<ICefMenuModel>& model,
                     const TCefPtr<ICefRunContextMenuCallback>& callback)>
      FRunContextMenu;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const TCefPtr<ICefFrame>& frame, const TCefPtr<ICefContextMenuParams>& params,
                     int command_id, cef_event_flags_t event_flags)>
      FOnContextMenuCommand;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const TCefPtr<ICefFrame>& frame)>
      FOnContextMenuDismissed;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     cef_file_dialog_mode_t mode, const std::wstring& title,
                     const std::wstring& default_file_path, TCefStringListWrap* accept_filters,
                     int selected_accept_filter, const TCefPtr<ICefFileDialogCallback>& callback)>
      FOnFileDialog;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const TCefPtr<ICefFrame>& frame, const std::wstring& url)>
      FOnAddressChange;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const std::wstring& title)>
      FOnTitleChange;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     TCefStringListWrap* icon_urls)>
      FOnFaviconUrlChange;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     bool fullscreen)>
      FOnFullscreenModeChange;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     std::wstring& text)>
      FOnTooltip;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const std::wstring& value)>
      FOnStatusMessage;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     cef_log_severity_t level, const std::wstring& message,
                     const std::wstring& source, int line)>
      FOnConsoleMessage;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const cef_size_t* new_size)>
      FOnAutoResize;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     double progress)>
      FOnLoadingProgressChange;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     cef_cursor_handle_t cursor, cef_cursor_type_t type,
                     const cef_cursor_info_t* custom_cursor_info)>
      FOnCursorChange;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const TCefPtr<ICefDownloadItem>& download_item,
                     const std::wstring& suggested_name,
                     const TCefPtr<ICefBeforeDownloadCallback>& callback)>
      FOnBeforeDownload;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const TCefPtr<ICefDownloadItem>& download_item,
                     const TCefPtr<ICefDownloadItemCallback>& callback)>
      FOnDownloadUpdated;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const TCefPtr<ICefDragData>& dragData, cef_drag_operations_mask_t mask)>
      FOnDragEnter;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const TCefPtr<ICefFrame>& frame,
                     const std::vector<cef_draggable_region_t>& regions)>
      FOnDraggableRegionsChanged;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     int identifier, int count, const cef_rect_t* selectionRect,
                     int activeMatchOrdinal, bool finalUpdate)>
      FOnFindResult;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser, int next)>
      FOnTakeFocus;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     cef_focus_source_t source)>
      FOnSetFocus;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser)> FOnGotFocus;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const std::wstring& origin_url, cef_jsdialog_type_t dialog_type,
                     const std::wstring& message_text, const std::wstring& default_prompt_text,
                     const TCefPtr<ICefJsdialogCallback>& callback, bool& suppress_message)>
      FOnJsdialog;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const std::wstring& message_text, bool is_reload,
                     const TCefPtr<ICefJsdialogCallback>& callback)>
      FOnBeforeUnloadDialog;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser)>
      FOnResetDialogState;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser)>
      FOnDialogClosed;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const cef_key_event_t* event, cef_event_handle_t os_event,
                     bool& is_keyboard_shortcut)>
      FOnPreKeyEvent;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const cef_key_event_t* event, cef_event_handle_t os_event)>
      FOnKeyEvent;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const TCefPtr<ICefFrame>& frame, const std::wstring& target_url,
                     const std::wstring& target_frame_name,
                     cef_window_open_disposition_t target_disposition, bool user_gesture,
                     const cef_popup_features_t* popupFeatures, TCefWindowInfoWrap* windowInfo,
                     TCefPtr<ICefClient>& client, TCefBrowserSettingsWrap* settings,
                     TCefPtr<ICefDictionaryValue>& extra_info, bool& no_javascript_access)>
      FOnBeforePopup;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser)>
      FOnAfterCreated;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser)> FDoClose;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser)>
      FOnBeforeClose;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     bool isLoading, bool canGoBack, bool canGoForward)>
      FOnLoadingStateChange;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const TCefPtr<ICefFrame>& frame, cef_transition_type_t transition_type)>
      FOnLoadStart;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const TCefPtr<ICefFrame>& frame, int httpStatusCode)>
      FOnLoadEnd;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const TCefPtr<ICefFrame>& frame, cef_errorcode_t errorCode,
                     const std::wstring& errorText, const std::wstring& failedUrl)>
      FOnLoadError;
  std::function<TCefPtr<ICefAccessibilityHandler>(TBaseChromiumClient* Sender)>
      FGetAccessibilityHandler;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     cef_rect_t* rect)>
      FGetRootScreenRect;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     cef_rect_t* rect)>
      FGetViewRect;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser, int viewX,
                     int viewY, int* screenX, int* screenY)>
      FGetScreenPoint;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     cef_screen_info_t* screen_info)>
      FGetScreenInfo;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser, int show)>
      FOnPopupShow;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const cef_rect_t* rect)>
      FOnPopupSize;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     cef_paint_element_type_t type, const std::vector<cef_rect_t>& dirtyRects,
                     const void* buffer, int width, int height)>
      FOnPaint;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     cef_paint_element_type_t type, const std::vector<cef_rect_t>& dirtyRects,
                     void* shared_handle)>
      FOnAcceleratedPaint;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const TCefPtr<ICefDragData>& drag_data, cef_drag_operations_mask_t allowed_ops,
                     int x, int y)>
      FStartDragging;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     cef_drag_operations_mask_t operation)>
      FUpdateDragCursor;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser, double x,
                     double y)>
      FOnScrollOffsetChanged;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const cef_range_t* selected_range,
                     const std::vector<cef_rect_t>& character_bounds)>
      FOnImeCompositionRangeChanged;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const std::wstring& selected_text, const cef_range_t* selected_range)>
      FOnTextSelectionChanged;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     cef_text_input_mode_t input_mode)>
      FOnVirtualKeyboardRequested;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const TCefPtr<ICefFrame>& frame, const TCefPtr<ICefRequest>& request,
                     bool user_gesture, bool is_redirect)>
      FOnBeforeBrowse;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const TCefPtr<ICefFrame>& frame, const std::wstring& target_url,
                     cef_window_open_disposition_t target_disposition, bool user_gesture)>
      FOnOpenUrlFromTab;
  std::function<TCefPtr<ICefResourceRequestHandler>(
      TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
      const TCefPtr<ICefFrame>& frame, const TCefPtr<ICefRequest>& request, int is_navigation,
      int is_download, const std::wstring& request_initiator, bool& disable_default_handling)>
      FGetResourceRequestHandler;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const std::wstring& origin_url, bool isProxy, const std::wstring& host,
                     int port, const std::wstring& realm, const std::wstring& scheme,
                     const TCefPtr<ICefAuthCallback>& callback)>
      FGetAuthCredentials;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const std::wstring& origin_url, int64 new_size,
                     const TCefPtr<ICefRequestCallback>& callback)>
      FOnQuotaRequest;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     cef_errorcode_t cert_error, const std::wstring& request_url,
                     const TCefPtr<ICefSslinfo>& ssl_info,
                     const TCefPtr<ICefRequestCallback>& callback)>
      FOnCertificateError;
  std::function<bool(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser, bool isProxy,
                     const std::wstring& host, int port,
                     const std::vector<TCefPtr<ICefX509certificate>>& certificates,
                     const TCefPtr<ICefSelectClientCertificateCallback>& callback)>
      FOnSelectClientCertificate;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     const std::wstring& plugin_path)>
      FOnPluginCrashed;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser)>
      FOnRenderViewReady;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser,
                     cef_termination_status_t status)>
      FOnRenderProcessTerminated;
  std::function<void(TBaseChromiumClient* Sender, const TCefPtr<ICefBrowser>& browser)>
      FOnDocumentAvailableInMainFrame;

  // ---- operations
  virtual void OnBeforeContextMenu(const TCefPtr<ICefBrowser>& browser,
                                   const TCefPtr<ICefFrame>& frame,
                                   const TCefPtr<ICefContextMenuParams>& params,
                                   const TCefPtr<ICefMenuModel>& model);
  virtual bool RunContextMenu(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                              const TCefPtr<ICefContextMenuParams>& params,
                              const TCefPtr<ICefMenuModel>& model,
                              const TCefPtr<ICefRunContextMenuCallback>& callback);
  virtual bool OnContextMenuCommand(const TCefPtr<ICefBrowser>& browser,
                                    const TCefPtr<ICefFrame>& frame,
                                    const TCefPtr<ICefContextMenuParams>& params, int command_id,
                                    cef_event_flags_t event_flags);
  virtual void OnContextMenuDismissed(const TCefPtr<ICefBrowser>& browser,
                                      const TCefPtr<ICefFrame>& frame);
  virtual bool OnFileDialog(const TCefPtr<ICefBrowser>& browser, cef_file_dialog_mode_t mode,
                            const std::wstring& title, const std::wstring& default_file_path,
                            TCefStringListWrap* accept_filters, int selected_accept_filter,
                            const TCefPtr<ICefFileDialogCallback>& callback);
  virtual void OnAddressChange(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                               const std::wstring& url);
  virtual void OnTitleChange(const TCefPtr<ICefBrowser>& browser, const std::wstring& title);
  virtual void OnFaviconUrlChange(const TCefPtr<ICefBrowser>& browser,
                                  TCefStringListWrap* icon_urls);
  virtual void OnFullscreenModeChange(const TCefPtr<ICefBrowser>& browser, bool fullscreen);
  virtual bool OnTooltip(const TCefPtr<ICefBrowser>& browser, std::wstring& text);
  virtual void OnStatusMessage(const TCefPtr<ICefBrowser>& browser, const std::wstring& value);
  virtual bool OnConsoleMessage(const TCefPtr<ICefBrowser>& browser, cef_log_severity_t level,
                                const std::wstring& message, const std::wstring& source, int line);
  virtual bool OnAutoResize(const TCefPtr<ICefBrowser>& browser, const cef_size_t* new_size);
  virtual void OnLoadingProgressChange(const TCefPtr<ICefBrowser>& browser, double progress);
  virtual bool OnCursorChange(const TCefPtr<ICefBrowser>& browser, cef_cursor_handle_t cursor,
                              cef_cursor_type_t type, const cef_cursor_info_t* custom_cursor_info);
  virtual void OnBeforeDownload(const TCefPtr<ICefBrowser>& browser,
                                const TCefPtr<ICefDownloadItem>& download_item,
                                const std::wstring& suggested_name,
                                const TCefPtr<ICefBeforeDownloadCallback>& callback);
  virtual void OnDownloadUpdated(const TCefPtr<ICefBrowser>& browser,
                                 const TCefPtr<ICefDownloadItem>& download_item,
                                 const TCefPtr<ICefDownloadItemCallback>& callback);
  virtual bool OnDragEnter(const TCefPtr<ICefBrowser>& browser,
                           const TCefPtr<ICefDragData>& dragData, cef_drag_operations_mask_t mask);
  virtual void OnDraggableRegionsChanged(const TCefPtr<ICefBrowser>& browser,
                                         const TCefPtr<ICefFrame>& frame,
                                         const std::vector<cef_draggable_region_t>& regions);
  virtual void OnFindResult(const TCefPtr<ICefBrowser>& browser, int identifier, int count,
                            const cef_rect_t* selectionRect, int activeMatchOrdinal,
                            bool finalUpdate);
  virtual void OnTakeFocus(const TCefPtr<ICefBrowser>& browser, int next);
  virtual bool OnSetFocus(const TCefPtr<ICefBrowser>& browser, cef_focus_source_t source);
  virtual void OnGotFocus(const TCefPtr<ICefBrowser>& browser);
  virtual bool OnJsdialog(const TCefPtr<ICefBrowser>& browser, const std::wstring& origin_url,
                          cef_jsdialog_type_t dialog_type, const std::wstring& message_text,
                          const std::wstring& default_prompt_text,
                          const TCefPtr<ICefJsdialogCallback>& callback, bool& suppress_message);
  virtual bool OnBeforeUnloadDialog(const TCefPtr<ICefBrowser>& browser,
                                    const std::wstring& message_text, bool is_reload,
                                    const TCefPtr<ICefJsdialogCallback>& callback);
  virtual void OnResetDialogState(const TCefPtr<ICefBrowser>& browser);
  virtual void OnDialogClosed(const TCefPtr<ICefBrowser>& browser);
  virtual bool OnPreKeyEvent(const TCefPtr<ICefBrowser>& browser, const cef_key_event_t* event,
                             cef_event_handle_t os_event, bool& is_keyboard_shortcut);
  virtual bool OnKeyEvent(const TCefPtr<ICefBrowser>& browser, const cef_key_event_t* event,
                          cef_event_handle_t os_event);
  virtual bool OnBeforePopup(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                             const std::wstring& target_url, const std::wstring& target_frame_name,
                             cef_window_open_disposition_t target_disposition, bool user_gesture,
                             const cef_popup_features_t* popupFeatures,
                             TCefWindowInfoWrap* windowInfo, TCefPtr<ICefClient>& client,
                             TCefBrowserSettingsWrap* settings,
                             TCefPtr<ICefDictionaryValue>& extra_info, bool& no_javascript_access);
  virtual void OnAfterCreated(const TCefPtr<ICefBrowser>& browser);
  virtual bool DoClose(const TCefPtr<ICefBrowser>& browser);
  virtual void OnBeforeClose(const TCefPtr<ICefBrowser>& browser);
  virtual void OnLoadingStateChange(const TCefPtr<ICefBrowser>& browser, bool isLoading,
                                    bool canGoBack, bool canGoForward);
  virtual void OnLoadStart(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                           cef_transition_type_t transition_type);
  virtual void OnLoadEnd(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                         int httpStatusCode);
  virtual void OnLoadError(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                           cef_errorcode_t errorCode, const std::wstring& errorText,
                           const std::wstring& failedUrl);
  virtual TCefPtr<ICefAccessibilityHandler> GetAccessibilityHandler();
  virtual bool GetRootScreenRect(const TCefPtr<ICefBrowser>& browser, cef_rect_t* rect);
  virtual void GetViewRect(const TCefPtr<ICefBrowser>& browser, cef_rect_t* rect);
  virtual bool GetScreenPoint(const TCefPtr<ICefBrowser>& browser, int viewX, int viewY,
                              int* screenX, int* screenY);
  virtual bool GetScreenInfo(const TCefPtr<ICefBrowser>& browser, cef_screen_info_t* screen_info);
  virtual void OnPopupShow(const TCefPtr<ICefBrowser>& browser, int show);
  virtual void OnPopupSize(const TCefPtr<ICefBrowser>& browser, const cef_rect_t* rect);
  virtual void OnPaint(const TCefPtr<ICefBrowser>& browser, cef_paint_element_type_t type,
                       const std::vector<cef_rect_t>& dirtyRects, const void* buffer, int width,
                       int height);
  virtual void OnAcceleratedPaint(const TCefPtr<ICefBrowser>& browser,
                                  cef_paint_element_type_t type,
                                  const std::vector<cef_rect_t>& dirtyRects, void* shared_handle);
  virtual bool StartDragging(const TCefPtr<ICefBrowser>& browser,
                             const TCefPtr<ICefDragData>& drag_data,
                             cef_drag_operations_mask_t allowed_ops, int x, int y);
  virtual void UpdateDragCursor(const TCefPtr<ICefBrowser>& browser,
                                cef_drag_operations_mask_t operation);
  virtual void OnScrollOffsetChanged(const TCefPtr<ICefBrowser>& browser, double x, double y);
  virtual void OnImeCompositionRangeChanged(const TCefPtr<ICefBrowser>& browser,
                                            const cef_range_t* selected_range,
                                            const std::vector<cef_rect_t>& character_bounds);
  virtual void OnTextSelectionChanged(const TCefPtr<ICefBrowser>& browser,
                                      const std::wstring& selected_text,
                                      const cef_range_t* selected_range);
  virtual void OnVirtualKeyboardRequested(const TCefPtr<ICefBrowser>& browser,
                                          cef_text_input_mode_t input_mode);
  virtual bool OnBeforeBrowse(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                              const TCefPtr<ICefRequest>& request, bool user_gesture,
                              bool is_redirect);
  virtual bool OnOpenUrlFromTab(const TCefPtr<ICefBrowser>& browser,
                                const TCefPtr<ICefFrame>& frame, const std::wstring& target_url,
                                cef_window_open_disposition_t target_disposition,
                                bool user_gesture);
  virtual TCefPtr<ICefResourceRequestHandler> GetResourceRequestHandler(
      const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
      const TCefPtr<ICefRequest>& request, int is_navigation, int is_download,
      const std::wstring& request_initiator, bool& disable_default_handling);
  virtual bool GetAuthCredentials(const TCefPtr<ICefBrowser>& browser,
                                  const std::wstring& origin_url, bool isProxy,
                                  const std::wstring& host, int port, const std::wstring& realm,
                                  const std::wstring& scheme,
                                  const TCefPtr<ICefAuthCallback>& callback);
  virtual bool OnQuotaRequest(const TCefPtr<ICefBrowser>& browser, const std::wstring& origin_url,
                              int64 new_size, const TCefPtr<ICefRequestCallback>& callback);
  virtual bool OnCertificateError(const TCefPtr<ICefBrowser>& browser, cef_errorcode_t cert_error,
                                  const std::wstring& request_url,
                                  const TCefPtr<ICefSslinfo>& ssl_info,
                                  const TCefPtr<ICefRequestCallback>& callback);
  virtual bool OnSelectClientCertificate(
      const TCefPtr<ICefBrowser>& browser, bool isProxy, const std::wstring& host, int port,
      const std::vector<TCefPtr<ICefX509certificate>>& certificates,
      const TCefPtr<ICefSelectClientCertificateCallback>& callback);
  virtual void OnPluginCrashed(const TCefPtr<ICefBrowser>& browser,
                               const std::wstring& plugin_path);
  virtual void OnRenderViewReady(const TCefPtr<ICefBrowser>& browser);
  virtual void OnRenderProcessTerminated(const TCefPtr<ICefBrowser>& browser,
                                         cef_termination_status_t status);
  virtual void OnDocumentAvailableInMainFrame(const TCefPtr<ICefBrowser>& browser);

  // Null until the browser exists; dropped when it is closed.
  TCefPtr<ICefBrowser> Browser;

  // Names the class in log lines.
  virtual std::wstring ClassName() const { return L"TBaseChromiumClient"; }
};

// ---------------------------------------------------------------- handler objects

// A handler's link to its client: a plain pointer, cleared by Disconnect.
// UI-thread callbacks read it directly (Disconnect runs on that thread);
// IO-thread callbacks go through CallLocked, which holds a shared lock for
// the whole call, and Disconnect takes the lock exclusively, so it waits for
// them and none of them starts on a client that is being freed.
class TCefClientLink : public ICefDisconnector {
 public:
  explicit TCefClientLink(TBaseChromiumClient* client) : FClient(client) {}
  // Main thread (engine UI thread). Waits for running IO-thread calls.
  void Disconnect() override;
  // The client, null once disconnected. UI thread.
  TBaseChromiumClient* Client() const { return FClient; }

 protected:
  ~TCefClientLink() override = default;
  // Calls call(client) under the shared lock; R() when disconnected.
  template <class R, class F>
  R CallLocked(F&& call) {
    AcquireSRWLockShared(&FLock);
    struct TUnlock {
      SRWLOCK* Lock;
      ~TUnlock() { ReleaseSRWLockShared(Lock); }
    } unlock{&FLock};
    TBaseChromiumClient* const client = FClient;
    if (!client) return R();
    return call(client);
  }

 private:
  SRWLOCK FLock = SRWLOCK_INIT;
  TBaseChromiumClient* FClient;
};

class TCefContextMenuHandlerImp : public TCefContextMenuHandlerOwn, public TCefClientLink {
 public:
  explicit TCefContextMenuHandlerImp(TBaseChromiumClient* client) : TCefClientLink(client) {}
  void OnBeforeContextMenu(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                           const TCefPtr<ICefContextMenuParams>& params,
                           const TCefPtr<ICefMenuModel>& model) override;
  bool RunContextMenu(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                      const TCefPtr<ICefContextMenuParams>& params,
                      const TCefPtr<ICefMenuModel>& model,
                      const TCefPtr<ICefRunContextMenuCallback>& callback) override;
  bool OnContextMenuCommand(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                            const TCefPtr<ICefContextMenuParams>& params, int command_id,
                            cef_event_flags_t event_flags) override;
  void OnContextMenuDismissed(const TCefPtr<ICefBrowser>& browser,
                              const TCefPtr<ICefFrame>& frame) override;
};

class TCefDialogHandlerImp : public TCefDialogHandlerOwn, public TCefClientLink {
 public:
  explicit TCefDialogHandlerImp(TBaseChromiumClient* client) : TCefClientLink(client) {}
  bool OnFileDialog(const TCefPtr<ICefBrowser>& browser, cef_file_dialog_mode_t mode,
                    const std::wstring& title, const std::wstring& default_file_path,
                    TCefStringListWrap* accept_filters, int selected_accept_filter,
                    const TCefPtr<ICefFileDialogCallback>& callback) override;
};

class TCefDisplayHandlerImp : public TCefDisplayHandlerOwn, public TCefClientLink {
 public:
  explicit TCefDisplayHandlerImp(TBaseChromiumClient* client) : TCefClientLink(client) {}
  void OnAddressChange(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                       const std::wstring& url) override;
  void OnTitleChange(const TCefPtr<ICefBrowser>& browser, const std::wstring& title) override;
  void OnFaviconUrlchange(const TCefPtr<ICefBrowser>& browser,
                          TCefStringListWrap* icon_urls) override;
  void OnFullscreenModeChange(const TCefPtr<ICefBrowser>& browser, bool fullscreen) override;
  bool OnTooltip(const TCefPtr<ICefBrowser>& browser, std::wstring& text) override;
  void OnStatusMessage(const TCefPtr<ICefBrowser>& browser, const std::wstring& value) override;
  bool OnConsoleMessage(const TCefPtr<ICefBrowser>& browser, cef_log_severity_t level,
                        const std::wstring& message, const std::wstring& source, int line) override;
  bool OnAutoResize(const TCefPtr<ICefBrowser>& browser, const cef_size_t* new_size) override;
  void OnLoadingProgressChange(const TCefPtr<ICefBrowser>& browser, double progress) override;
  bool OnCursorChange(const TCefPtr<ICefBrowser>& browser, cef_cursor_handle_t cursor,
                      cef_cursor_type_t type, const cef_cursor_info_t* custom_cursor_info) override;
};

class TCefDownloadHandlerImp : public TCefDownloadHandlerOwn, public TCefClientLink {
 public:
  explicit TCefDownloadHandlerImp(TBaseChromiumClient* client) : TCefClientLink(client) {}
  void OnBeforeDownload(const TCefPtr<ICefBrowser>& browser,
                        const TCefPtr<ICefDownloadItem>& download_item,
                        const std::wstring& suggested_name,
                        const TCefPtr<ICefBeforeDownloadCallback>& callback) override;
  void OnDownloadUpdated(const TCefPtr<ICefBrowser>& browser,
                         const TCefPtr<ICefDownloadItem>& download_item,
                         const TCefPtr<ICefDownloadItemCallback>& callback) override;
};

class TCefDragHandlerImp : public TCefDragHandlerOwn, public TCefClientLink {
 public:
  explicit TCefDragHandlerImp(TBaseChromiumClient* client) : TCefClientLink(client) {}
  bool OnDragEnter(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefDragData>& dragData,
                   cef_drag_operations_mask_t mask) override;
  void OnDraggableRegionsChanged(const TCefPtr<ICefBrowser>& browser,
                                 const TCefPtr<ICefFrame>& frame,
                                 const std::vector<cef_draggable_region_t>& regions) override;
};

class TCefFindHandlerImp : public TCefFindHandlerOwn, public TCefClientLink {
 public:
  explicit TCefFindHandlerImp(TBaseChromiumClient* client) : TCefClientLink(client) {}
  void OnFindResult(const TCefPtr<ICefBrowser>& browser, int identifier, int count,
                    const cef_rect_t* selectionRect, int activeMatchOrdinal,
                    bool finalUpdate) override;
};

class TCefFocusHandlerImp : public TCefFocusHandlerOwn, public TCefClientLink {
 public:
  explicit TCefFocusHandlerImp(TBaseChromiumClient* client) : TCefClientLink(client) {}
  void OnTakeFocus(const TCefPtr<ICefBrowser>& browser, int next) override;
  bool OnSetFocus(const TCefPtr<ICefBrowser>& browser, cef_focus_source_t source) override;
  void OnGotFocus(const TCefPtr<ICefBrowser>& browser) override;
};

class TCefJsdialogHandlerImp : public TCefJsdialogHandlerOwn, public TCefClientLink {
 public:
  explicit TCefJsdialogHandlerImp(TBaseChromiumClient* client) : TCefClientLink(client) {}
  bool OnJsdialog(const TCefPtr<ICefBrowser>& browser, const std::wstring& origin_url,
                  cef_jsdialog_type_t dialog_type, const std::wstring& message_text,
                  const std::wstring& default_prompt_text,
                  const TCefPtr<ICefJsdialogCallback>& callback, bool& suppress_message) override;
  bool OnBeforeUnloadDialog(const TCefPtr<ICefBrowser>& browser, const std::wstring& message_text,
                            bool is_reload, const TCefPtr<ICefJsdialogCallback>& callback) override;
  void OnResetDialogState(const TCefPtr<ICefBrowser>& browser) override;
  void OnDialogClosed(const TCefPtr<ICefBrowser>& browser) override;
};

class TCefKeyboardHandlerImp : public TCefKeyboardHandlerOwn, public TCefClientLink {
 public:
  explicit TCefKeyboardHandlerImp(TBaseChromiumClient* client) : TCefClientLink(client) {}
  bool OnPreKeyEvent(const TCefPtr<ICefBrowser>& browser, const cef_key_event_t* event,
                     cef_event_handle_t os_event, bool& is_keyboard_shortcut) override;
  bool OnKeyEvent(const TCefPtr<ICefBrowser>& browser, const cef_key_event_t* event,
                  cef_event_handle_t os_event) override;
};

class TCefLifeSpanHandlerImp : public TCefLifeSpanHandlerOwn, public TCefClientLink {
 public:
  explicit TCefLifeSpanHandlerImp(TBaseChromiumClient* client) : TCefClientLink(client) {}
  bool OnBeforePopup(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                     const std::wstring& target_url, const std::wstring& target_frame_name,
                     cef_window_open_disposition_t target_disposition, bool user_gesture,
                     const cef_popup_features_t* popupFeatures, TCefWindowInfoWrap* windowInfo,
                     TCefPtr<ICefClient>& client, TCefBrowserSettingsWrap* settings,
                     TCefPtr<ICefDictionaryValue>& extra_info, bool& no_javascript_access) override;
  void OnAfterCreated(const TCefPtr<ICefBrowser>& browser) override;
  bool DoClose(const TCefPtr<ICefBrowser>& browser) override;
  void OnBeforeClose(const TCefPtr<ICefBrowser>& browser) override;
};

class TCefLoadHandlerImp : public TCefLoadHandlerOwn, public TCefClientLink {
 public:
  explicit TCefLoadHandlerImp(TBaseChromiumClient* client) : TCefClientLink(client) {}
  void OnLoadingStateChange(const TCefPtr<ICefBrowser>& browser, bool isLoading, bool canGoBack,
                            bool canGoForward) override;
  void OnLoadStart(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                   cef_transition_type_t transition_type) override;
  void OnLoadEnd(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                 int httpStatusCode) override;
  void OnLoadError(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                   cef_errorcode_t errorCode, const std::wstring& errorText,
                   const std::wstring& failedUrl) override;
};

class TCefRenderHandlerImp : public TCefRenderHandlerOwn, public TCefClientLink {
 public:
  explicit TCefRenderHandlerImp(TBaseChromiumClient* client) : TCefClientLink(client) {}
  TCefPtr<ICefAccessibilityHandler> GetAccessibilityHandler() override;
  bool GetRootScreenRect(const TCefPtr<ICefBrowser>& browser, cef_rect_t* rect) override;
  void GetViewRect(const TCefPtr<ICefBrowser>& browser, cef_rect_t* rect) override;
  bool GetScreenPoint(const TCefPtr<ICefBrowser>& browser, int viewX, int viewY, int* screenX,
                      int* screenY) override;
  bool GetScreenInfo(const TCefPtr<ICefBrowser>& browser, cef_screen_info_t* screen_info) override;
  void OnPopupShow(const TCefPtr<ICefBrowser>& browser, int show) override;
  void OnPopupSize(const TCefPtr<ICefBrowser>& browser, const cef_rect_t* rect) override;
  void OnPaint(const TCefPtr<ICefBrowser>& browser, cef_paint_element_type_t type,
               const std::vector<cef_rect_t>& dirtyRects, const void* buffer, int width,
               int height) override;
  void OnAcceleratedPaint(const TCefPtr<ICefBrowser>& browser, cef_paint_element_type_t type,
                          const std::vector<cef_rect_t>& dirtyRects, void* shared_handle) override;
  bool StartDragging(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefDragData>& drag_data,
                     cef_drag_operations_mask_t allowed_ops, int x, int y) override;
  void UpdateDragCursor(const TCefPtr<ICefBrowser>& browser,
                        cef_drag_operations_mask_t operation) override;
  void OnScrollOffsetChanged(const TCefPtr<ICefBrowser>& browser, double x, double y) override;
  void OnImeCompositionRangeChanged(const TCefPtr<ICefBrowser>& browser,
                                    const cef_range_t* selected_range,
                                    const std::vector<cef_rect_t>& character_bounds) override;
  void OnTextSelectionChanged(const TCefPtr<ICefBrowser>& browser,
                              const std::wstring& selected_text,
                              const cef_range_t* selected_range) override;
  void OnVirtualKeyboardRequested(const TCefPtr<ICefBrowser>& browser,
                                  cef_text_input_mode_t input_mode) override;
};

class TCefRequestHandlerImp : public TCefRequestHandlerOwn, public TCefClientLink {
 public:
  explicit TCefRequestHandlerImp(TBaseChromiumClient* client) : TCefClientLink(client) {}
  bool OnBeforeBrowse(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                      const TCefPtr<ICefRequest>& request, bool user_gesture,
                      bool is_redirect) override;
  bool OnOpenUrlfromTab(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                        const std::wstring& target_url,
                        cef_window_open_disposition_t target_disposition,
                        bool user_gesture) override;
  TCefPtr<ICefResourceRequestHandler> GetResourceRequestHandler(
      const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
      const TCefPtr<ICefRequest>& request, int is_navigation, int is_download,
      const std::wstring& request_initiator, bool& disable_default_handling) override;
  bool GetAuthCredentials(const TCefPtr<ICefBrowser>& browser, const std::wstring& origin_url,
                          bool isProxy, const std::wstring& host, int port,
                          const std::wstring& realm, const std::wstring& scheme,
                          const TCefPtr<ICefAuthCallback>& callback) override;
  bool OnQuotaRequest(const TCefPtr<ICefBrowser>& browser, const std::wstring& origin_url,
                      int64 new_size, const TCefPtr<ICefRequestCallback>& callback) override;
  bool OnCertificateError(const TCefPtr<ICefBrowser>& browser, cef_errorcode_t cert_error,
                          const std::wstring& request_url, const TCefPtr<ICefSslinfo>& ssl_info,
                          const TCefPtr<ICefRequestCallback>& callback) override;
  bool OnSelectClientCertificate(
      const TCefPtr<ICefBrowser>& browser, bool isProxy, const std::wstring& host, int port,
      const std::vector<TCefPtr<ICefX509certificate>>& certificates,
      const TCefPtr<ICefSelectClientCertificateCallback>& callback) override;
  void OnPluginCrashed(const TCefPtr<ICefBrowser>& browser,
                       const std::wstring& plugin_path) override;
  void OnRenderViewReady(const TCefPtr<ICefBrowser>& browser) override;
  void OnRenderProcessTerminated(const TCefPtr<ICefBrowser>& browser,
                                 cef_termination_status_t status) override;
  void OnDocumentAvailableInMainFrame(const TCefPtr<ICefBrowser>& browser) override;
};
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

  // Fires FOnLoadErrorPage.
  virtual void OnLoadErrorPage(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
                               int errorCode, const std::wstring& errorText,
                               const std::wstring& failedUrl, std::wstring& Title,
                               std::wstring& Text, std::wstring& Description);
  // Fires FOnProcessMessageReceived; always false.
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
