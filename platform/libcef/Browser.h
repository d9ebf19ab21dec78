// A browser of the stand-in: the engine's browser, host and main-frame
// objects over one page target of the browser behind the stand-in, a real
// child window that shows the target's screencast frames (double-buffered)
// and forwards mouse, wheel, keys and text to it, and the client's load,
// display, life-span and dialog handlers called on the UI thread in the
// engine's order.
//
// Threads: created and closed on the UI thread; DevTools events arrive on
// the session's reader thread, which decodes frames and hands everything
// else to the UI thread. The three engine objects share one reference
// count; the browser lives while any of them is referenced.
//
// Life: create → on_after_created → ... → close_browser → do_close →
// (window destroyed) → on_before_close, each once.
#pragma once

#include "client/browser/LibCefExports.h"

namespace standin {

// cef_browser_host_create_browser_sync's work (UI thread); null on failure.
cef_browser_t* CreateBrowser(const cef_window_info_t* info, cef_client_t* client,
                             const cef_string_t* url);

// The request handler of one of the stand-in's browsers (any thread): the
// one its client gave when the browser started or its last load began, with
// a new reference; null when none or closed.
cef_request_handler_t* RequestHandlerOf(cef_browser_t* browser);

}  // namespace standin
