#include "client/browser/CEFWrapClient.h"

#include <atomic>
#include <cstring>
#include <utility>

namespace {
std::atomic<int32_t> LiveClients{0};

// The slot's handler disconnected (when it can be), then dropped.
template <class I>
void DropSlot(TCefPtr<I>& slot) {
  // The cast goes sideways from the handler interface to an unrelated base, so it needs the
  // object's run-time type; it gives null for an empty slot or a handler without ICefDisconnector.
  // Disconnect must come before the reset: the slot's reference keeps the handler alive during the
  // call, and the reset may free it. If the engine still holds a reference, the handler lives on,
  // but already disconnected.
  if (auto* d = dynamic_cast<ICefDisconnector*>(slot.get())) d->Disconnect();
  slot.reset();
}
}  // namespace

int32_t CefClientExCount() { return LiveClients.load(); }

// ---------------------------------------------------------------- default handlers

bool TFakeCefJsdialogHandlerImp::OnJsdialog(const TCefPtr<ICefBrowser>&, const std::wstring&,
                                            cef_jsdialog_type_t, const std::wstring&,
                                            const std::wstring&,
                                            const TCefPtr<ICefJsdialogCallback>& callback,
                                            bool&) {
  CefCheckThread(TID_UI, L"TFakeCefJsdialogHandlerImp.OnJsdialog");
  // Answers before returning, so the page's script does not wait for a user. The default prompt
  // text is ignored: a prompt yields an empty string, a confirm yields true. Returning true tells
  // the engine that the dialog is dealt with and that it must not show its own.
  if (callback) callback->Cont(true, std::wstring());
  return true;
}

bool TFakeCefJsdialogHandlerImp::OnBeforeUnloadDialog(
    const TCefPtr<ICefBrowser>&, const std::wstring&, bool,
    const TCefPtr<ICefJsdialogCallback>& callback) {
  CefCheckThread(TID_UI, L"TFakeCefJsdialogHandlerImp.OnBeforeUnloadDialog");
  // Success here means that the page may be left, so a beforeunload handler cannot hold up a
  // reload or a close.
  if (callback) callback->Cont(true, std::wstring());
  return true;
}

// Nothing to reset: each dialog is answered within its own call and no callback is kept.
void TFakeCefJsdialogHandlerImp::OnResetDialogState(const TCefPtr<ICefBrowser>&) {
  CefCheckThread(TID_UI, L"TFakeCefJsdialogHandlerImp.OnResetDialogState");
}

void TFakeCefJsdialogHandlerImp::OnDialogClosed(const TCefPtr<ICefBrowser>&) {
  CefCheckThread(TID_UI, L"TFakeCefJsdialogHandlerImp.OnDialogClosed");
}

TCefPtr<ICefAccessibilityHandler> TFakeCefRenderHandlerImp::GetAccessibilityHandler() {
  CefCheckThread(TID_UI, L"TFakeCefRenderHandlerImp.GetAccessibilityHandler");
  return nullptr;
}

bool TFakeCefRenderHandlerImp::GetRootScreenRect(const TCefPtr<ICefBrowser>&, cef_rect_t* rect) {
  CefCheckThread(TID_UI, L"TFakeCefRenderHandlerImp.GetRootScreenRect");
  *rect = cef_rect_t{};
  // False makes the engine fall back to the rectangle from GetViewRect.
  return false;
}

// The engine needs a non-empty view rectangle even when nothing is displayed, so the size must not
// become 0.
void TFakeCefRenderHandlerImp::GetViewRect(const TCefPtr<ICefBrowser>&, cef_rect_t* rect) {
  CefCheckThread(TID_UI, L"TFakeCefRenderHandlerImp.GetViewRect");
  *rect = cef_rect_t{0, 0, 4, 4};
}

bool TFakeCefRenderHandlerImp::GetScreenPoint(const TCefPtr<ICefBrowser>&, int, int,
                                              int* screenX, int* screenY) {
  CefCheckThread(TID_UI, L"TFakeCefRenderHandlerImp.GetScreenPoint");
  *screenX = 0;
  *screenY = 0;
  // False reports that no translation was made; the zeros only give the outputs a defined value.
  return false;
}

bool TFakeCefRenderHandlerImp::GetScreenInfo(const TCefPtr<ICefBrowser>&,
                                             cef_screen_info_t* screen_info) {
  CefCheckThread(TID_UI, L"TFakeCefRenderHandlerImp.GetScreenInfo");
  // Clears the whole record first, so that fields not set below, such as the colour depths and the
  // available rectangle, are 0 and not leftovers.
  std::memset(screen_info, 0, sizeof(*screen_info));
  // At scale 1 one view unit is one pixel, so the 4 x 4 view needs a buffer of only 4 x 4 pixels.
  screen_info->device_scale_factor = 1.0f;
  screen_info->rect.width = 2;
  screen_info->rect.height = 2;
  return true;
}

void TFakeCefRenderHandlerImp::OnPopupShow(const TCefPtr<ICefBrowser>&, int) {
  CefCheckThread(TID_UI, L"TFakeCefRenderHandlerImp.OnPopupShow");
}
void TFakeCefRenderHandlerImp::OnPopupSize(const TCefPtr<ICefBrowser>&, const cef_rect_t*) {
  CefCheckThread(TID_UI, L"TFakeCefRenderHandlerImp.OnPopupSize");
}
void TFakeCefRenderHandlerImp::OnPaint(const TCefPtr<ICefBrowser>&, cef_paint_element_type_t,
                                       const std::vector<cef_rect_t>&, const void*, int, int) {
  CefCheckThread(TID_UI, L"TFakeCefRenderHandlerImp.OnPaint");
}
void TFakeCefRenderHandlerImp::OnAcceleratedPaint(const TCefPtr<ICefBrowser>&,
                                                  cef_paint_element_type_t,
                                                  const std::vector<cef_rect_t>&, void*) {
  CefCheckThread(TID_UI, L"TFakeCefRenderHandlerImp.OnAcceleratedPaint");
}
bool TFakeCefRenderHandlerImp::StartDragging(const TCefPtr<ICefBrowser>&,
                                             const TCefPtr<ICefDragData>&,
                                             cef_drag_operations_mask_t, int, int) {
  CefCheckThread(TID_UI, L"TFakeCefRenderHandlerImp.StartDragging");
  // False aborts the drag, so no end-of-drag report is owed to the engine.
  return false;
}
void TFakeCefRenderHandlerImp::UpdateDragCursor(const TCefPtr<ICefBrowser>&,
                                                cef_drag_operations_mask_t) {
  CefCheckThread(TID_UI, L"TFakeCefRenderHandlerImp.UpdateDragCursor");
}
void TFakeCefRenderHandlerImp::OnScrollOffsetChanged(const TCefPtr<ICefBrowser>&, double,
                                                     double) {
  CefCheckThread(TID_UI, L"TFakeCefRenderHandlerImp.OnScrollOffsetChanged");
}
void TFakeCefRenderHandlerImp::OnImeCompositionRangeChanged(const TCefPtr<ICefBrowser>&,
                                                            const cef_range_t*,
                                                            const std::vector<cef_rect_t>&) {
  CefCheckThread(TID_UI, L"TFakeCefRenderHandlerImp.OnImeCompositionRangeChanged");
}
void TFakeCefRenderHandlerImp::OnTextSelectionChanged(const TCefPtr<ICefBrowser>&,
                                                      const std::wstring&, const cef_range_t*) {
  CefCheckThread(TID_UI, L"TFakeCefRenderHandlerImp.OnTextSelectionChanged");
}
void TFakeCefRenderHandlerImp::OnVirtualKeyboardRequested(const TCefPtr<ICefBrowser>&,
                                                          cef_text_input_mode_t) {
  CefCheckThread(TID_UI, L"TFakeCefRenderHandlerImp.OnVirtualKeyboardRequested");
}

// ---------------------------------------------------------------- TCefClientExOwn

TCefClientExOwn::TCefClientExOwn()
    : DefaultRenderHandler(new TFakeCefRenderHandlerImp),
      DefaultJsdialogHandler(new TFakeCefJsdialogHandlerImp) {
  // Counted only after both default handlers exist. If creating one throws, the destructor does
  // not run, and the count is still right.
  LiveClients.fetch_add(1);
}

// The count drops before the members are destroyed, so handlers may still be releasing when it
// reaches 0. Slots that are still filled are only released here; their handlers get no Disconnect
// call.
TCefClientExOwn::~TCefClientExOwn() { LiveClients.fetch_sub(1); }

// Kind forms the interface name, the method name and the log text: AudioHandler gives
// ICefAudioHandler, GetAudioHandler and "TCefClientExOwn.GetAudioHandler". The slot argument may
// be any expression of that pointer type. Returning by value adds a reference, so the caller's
// handler survives a later Disconnect.
#define VEL_CLIENT_GETTER(Kind, slot)                             \
  TCefPtr<ICef##Kind> TCefClientExOwn::Get##Kind() {               \
    CefCheckThread(TID_UI, L"TCefClientExOwn.Get" L## #Kind);      \
    return slot;                                                   \
  }
// An empty slot gives null, which leaves that area to the engine's own behaviour. The JS dialog
// and render fallbacks are chosen anew on each call, so filling or dropping a slot takes effect at
// the next request.
VEL_CLIENT_GETTER(AudioHandler, AudioHandler)
VEL_CLIENT_GETTER(ContextMenuHandler, ContextMenuHandler)
VEL_CLIENT_GETTER(DialogHandler, DialogHandler)
VEL_CLIENT_GETTER(DisplayHandler, DisplayHandler)
VEL_CLIENT_GETTER(DownloadHandler, DownloadHandler)
VEL_CLIENT_GETTER(DragHandler, DragHandler)
VEL_CLIENT_GETTER(FindHandler, FindHandler)
VEL_CLIENT_GETTER(FocusHandler, FocusHandler)
VEL_CLIENT_GETTER(JsdialogHandler, JsdialogHandler ? JsdialogHandler : DefaultJsdialogHandler)
VEL_CLIENT_GETTER(KeyboardHandler, KeyboardHandler)
VEL_CLIENT_GETTER(LifeSpanHandler, LifeSpanHandler)
VEL_CLIENT_GETTER(LoadHandler, LoadHandler)
VEL_CLIENT_GETTER(RenderHandler, RenderHandler ? RenderHandler : DefaultRenderHandler)
VEL_CLIENT_GETTER(RequestHandler, RequestHandler)
#undef VEL_CLIENT_GETTER

bool TCefClientExOwn::OnProcessMessageReceived(const TCefPtr<ICefBrowser>&,
                                               const TCefPtr<ICefFrame>&, cef_process_id_t,
                                               const TCefPtr<ICefProcessMessage>&) {
  CefCheckThread(TID_UI, L"TCefClientExOwn.OnProcessMessageReceived");
  return false;
}

// Can be called again without effect, since emptied slots are skipped. A slot added to the class
// needs its own line here, or its handler stays attached to its owner.
void TCefClientExOwn::Disconnect() {
  CefCheckThread(TID_UI, L"TCefClientExOwn.Disconnect");
  DropSlot(ContextMenuHandler);
  DropSlot(DialogHandler);
  DropSlot(DisplayHandler);
  DropSlot(DownloadHandler);
  DropSlot(DragHandler);
  DropSlot(FocusHandler);
  DropSlot(JsdialogHandler);
  DropSlot(KeyboardHandler);
  DropSlot(LifeSpanHandler);
  DropSlot(LoadHandler);
  DropSlot(RenderHandler);
  DropSlot(RequestHandler);
  DropSlot(FindHandler);
  DropSlot(AudioHandler);
}

// ---------------------------------------------------------------- TCefStreamResourceHandler

TCefStreamResourceHandler::TCefStreamResourceHandler(std::unique_ptr<TStream> stream,
                                                     int statusCode,
                                                     const std::wstring& statusText,
                                                     const std::wstring& mimeType,
                                                     const TKeyValueRecordDynArray& headers)
    : Stream(std::move(stream)),
      StatusCode(statusCode),
      StatusText(statusText),
      MimeType(mimeType),
      Headers(headers) {}

bool TCefStreamResourceHandler::Open(const TCefPtr<ICefRequest>&, bool& handle_request,
                                     const TCefPtr<ICefCallback>&) {
  CefCheckThread(TID_IO, L"TCefStreamResourceHandler.Open");
  // With both values true the engine goes on at once, so the callback is not needed and is not
  // kept.
  handle_request = true;
  return true;
}

bool TCefStreamResourceHandler::ProcessRequest(const TCefPtr<ICefRequest>&,
                                               const TCefPtr<ICefCallback>&) {
  CefCheckThread(TID_IO, L"TCefStreamResourceHandler.ProcessRequest");
  // Older entry point that the engine uses only when Open declines the request; false cancels it.
  return false;
}

void TCefStreamResourceHandler::GetResponseHeaders(const TCefPtr<ICefResponse>& response,
                                                   int64* response_length, std::wstring&) {
  CefCheckThread(TID_IO, L"TCefStreamResourceHandler.GetResponseHeaders");
  if (response) {
    response->SetStatus(StatusCode);
    response->SetStatusText(StatusText);
    response->SetMimeType(MimeType);
    // Without headers the response's own map is left alone instead of being replaced by an empty
    // one.
    if (!Headers.empty()) {
      // A multimap keeps repeated names, so two Set-Cookie pairs both stay. It is freed at the end
      // of this block, right after the call that hands it over.
      TCefStringMultimapWrap map;
      map.AppendAll(Headers);
      response->SetHeaderMap(&map);
    }
  }
  *response_length = -1;
}

bool TCefStreamResourceHandler::Skip(int64, int64* bytes_skipped,
                                     const TCefPtr<ICefResourceSkipCallback>&) {
  CefCheckThread(TID_IO, L"TCefStreamResourceHandler.Skip");
  *bytes_skipped = -2;
  // A negative count with false reports failure, so a request that needs leading bytes skipped
  // fails instead of getting data from the wrong position.
  return false;
}

bool TCefStreamResourceHandler::Read(void* data_out, int bytes_to_read, int* bytes_read,
                                     const TCefPtr<ICefResourceReadCallback>&) {
  // A missing stream or a size of 0 or less counts as no data, and the stream is not touched.
  CefCheckThread(TID_IO, L"TCefStreamResourceHandler.Read");
  *bytes_read = bytes_to_read <= 0 || !Stream ? 0 : Stream->Read(data_out, bytes_to_read);
  // False with a count of 0 ends the response. A stream with 10 bytes left, read 4 at a time,
  // gives 4, 4 and 2 with true, then 0 with false.
  return *bytes_read > 0;
}

bool TCefStreamResourceHandler::ReadResponse(void*, int, int* bytes_read,
                                             const TCefPtr<ICefCallback>&) {
  CefCheckThread(TID_IO, L"TCefStreamResourceHandler.ReadResponse");
  *bytes_read = -2;
  // Older counterpart of Read, which does the serving here; this one takes nothing from the
  // stream, so its position is unchanged.
  return false;
}

// The stream is not closed here; it is freed with this object when the last reference goes.
void TCefStreamResourceHandler::Cancel() {
  CefCheckThread(TID_IO, L"TCefStreamResourceHandler.Cancel");
}
