// CEFWrapClient: the program-side engine objects the browser client builds
// on: the client object with its handler slots (TCefClientExOwn), the two
// default handlers, and the stream resource handler.
//
// Threads: the client object's getters and Disconnect run on the engine's UI
// thread and check it in their first line; construction and destruction on
// whichever thread drops the last reference (the live count is atomic). The
// stream resource handler runs on the engine's IO thread and checks it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/browser/CEFWrap.h"
#include "common/Streams.h"

// An engine-facing object that can forget its owner before it dies (the
// engine may keep it alive longer).
class ICefDisconnector {
 public:
  virtual void Disconnect() = 0;

 protected:
  virtual ~ICefDisconnector() = default;
};

// Live TCefClientExOwn objects (from the end of construction to the start of
// destruction). Any thread.
int32_t CefClientExCount();

// Answers every JS dialog itself: success with an empty text; never shows one.
class TFakeCefJsdialogHandlerImp : public TCefJsdialogHandlerOwn {
 public:
  bool OnJsdialog(const TCefPtr<ICefBrowser>& browser, const std::wstring& origin_url,
                  cef_jsdialog_type_t dialog_type, const std::wstring& message_text,
                  const std::wstring& default_prompt_text,
                  const TCefPtr<ICefJsdialogCallback>& callback, bool& suppress_message) override;
  bool OnBeforeUnloadDialog(const TCefPtr<ICefBrowser>& browser, const std::wstring& message_text,
                            bool is_reload, const TCefPtr<ICefJsdialogCallback>& callback) override;
  void OnResetDialogState(const TCefPtr<ICefBrowser>& browser) override;
  void OnDialogClosed(const TCefPtr<ICefBrowser>& browser) override;
};

// A 4 x 4 view at scale 1.0 that paints nowhere.
class TFakeCefRenderHandlerImp : public TCefRenderHandlerOwn {
 public:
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

// The client object the engine asks for a browser's handlers. Subclasses fill
// the slots; each getter hands its slot out (the skeleton adds the engine's
// reference), the JS dialog and render getters fall back to the defaults.
class TCefClientExOwn : public TCefClientOwn, public ICefDisconnector {
 public:
  TCefClientExOwn();
  ~TCefClientExOwn() override;

  TCefPtr<ICefAudioHandler> GetAudioHandler() override;
  TCefPtr<ICefContextMenuHandler> GetContextMenuHandler() override;
  TCefPtr<ICefDialogHandler> GetDialogHandler() override;
  TCefPtr<ICefDisplayHandler> GetDisplayHandler() override;
  TCefPtr<ICefDownloadHandler> GetDownloadHandler() override;
  TCefPtr<ICefDragHandler> GetDragHandler() override;
  TCefPtr<ICefFindHandler> GetFindHandler() override;
  TCefPtr<ICefFocusHandler> GetFocusHandler() override;
  TCefPtr<ICefJsdialogHandler> GetJsdialogHandler() override;
  TCefPtr<ICefKeyboardHandler> GetKeyboardHandler() override;
  TCefPtr<ICefLifeSpanHandler> GetLifeSpanHandler() override;
  TCefPtr<ICefLoadHandler> GetLoadHandler() override;
  TCefPtr<ICefRenderHandler> GetRenderHandler() override;
  TCefPtr<ICefRequestHandler> GetRequestHandler() override;
  // False: not handled.
  bool OnProcessMessageReceived(const TCefPtr<ICefBrowser>& browser,
                                const TCefPtr<ICefFrame>& frame, cef_process_id_t source_process,
                                const TCefPtr<ICefProcessMessage>& message) override;

  // Each of the 14 slots in declaration order: Disconnect when the handler
  // is an ICefDisconnector, then the slot is dropped. The defaults stay.
  void Disconnect() override;

  // UI thread. Handler slots, in declaration order.
  TCefPtr<ICefContextMenuHandler> ContextMenuHandler;
  TCefPtr<ICefDialogHandler> DialogHandler;
  TCefPtr<ICefDisplayHandler> DisplayHandler;
  TCefPtr<ICefDownloadHandler> DownloadHandler;
  TCefPtr<ICefDragHandler> DragHandler;
  TCefPtr<ICefFocusHandler> FocusHandler;
  TCefPtr<ICefJsdialogHandler> JsdialogHandler;
  TCefPtr<ICefKeyboardHandler> KeyboardHandler;
  TCefPtr<ICefLifeSpanHandler> LifeSpanHandler;
  TCefPtr<ICefLoadHandler> LoadHandler;
  TCefPtr<ICefRenderHandler> RenderHandler;
  TCefPtr<ICefRequestHandler> RequestHandler;
  TCefPtr<ICefFindHandler> FindHandler;
  TCefPtr<ICefAudioHandler> AudioHandler;
  // Created with the object, kept by Disconnect.
  TCefPtr<ICefRenderHandler> DefaultRenderHandler;
  TCefPtr<ICefJsdialogHandler> DefaultJsdialogHandler;
};

// Answers one engine resource request from a stream (owned, served once from
// its current position) with a fixed status, status text, MIME type and
// header list. IO thread.
class TCefStreamResourceHandler : public TCefResourceHandlerOwn {
 public:
  TCefStreamResourceHandler(std::unique_ptr<TStream> stream, int statusCode,
                            const std::wstring& statusText, const std::wstring& mimeType,
                            const TKeyValueRecordDynArray& headers);

  // Handled at once: handle_request true, result true.
  bool Open(const TCefPtr<ICefRequest>& request, bool& handle_request,
            const TCefPtr<ICefCallback>& callback) override;
  bool ProcessRequest(const TCefPtr<ICefRequest>& request,
                      const TCefPtr<ICefCallback>& callback) override;
  // Status, status text, MIME type, the header map when there are headers;
  // length -1 (read to the end); the redirect URL untouched.
  void GetResponseHeaders(const TCefPtr<ICefResponse>& response, int64* response_length,
                          std::wstring& redirectUrl) override;
  // Fails with -2.
  bool Skip(int64 bytes_to_skip, int64* bytes_skipped,
            const TCefPtr<ICefResourceSkipCallback>& callback) override;
  // Up to bytes_to_read bytes from the stream; true while bytes came.
  bool Read(void* data_out, int bytes_to_read, int* bytes_read,
            const TCefPtr<ICefResourceReadCallback>& callback) override;
  // Fails with -2.
  bool ReadResponse(void* data_out, int bytes_to_read, int* bytes_read,
                    const TCefPtr<ICefCallback>& callback) override;
  void Cancel() override;

  const std::unique_ptr<TStream> Stream;
  const int StatusCode;
  const std::wstring StatusText;
  const std::wstring MimeType;
  const TKeyValueRecordDynArray Headers;
};
