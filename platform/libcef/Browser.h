// A browser of the stand-in: the engine's browser, host and main-frame
// objects over one page target of the browser behind the stand-in, a real
// child window that shows the target's screencast frames (double-buffered)
// and forwards mouse, wheel, keys and text to it, and the client's load,
// display, life-span and dialog handlers called on the UI thread in the
// engine's order (the loads of the page's sub-frames too, SubFrames.h).
//
// Threads: created and closed on the UI thread; DevTools events arrive on
// the session's reader thread, which decodes frames and hands everything
// else to the UI thread. The three engine objects share one reference
// count; the browser lives while any of them is referenced.
//
// Life: create → on_after_created → ... → close_browser → do_close →
// (window destroyed) → on_before_close, each once.
#pragma once

#include <string>

#include "platform/cefapi/LibCefExports.h"

namespace standin {

// cef_browser_host_create_browser_sync's work (UI thread); null on failure.
// Takes over the reference of context, which the browser keeps (null: the
// global context; a pop-up gets its opener's).
cef_browser_t* CreateBrowser(const cef_window_info_t* info, cef_client_t* client,
                             const cef_string_t* url, cef_request_context_t* context);

// The request handler of one of the stand-in's browsers (any thread): the
// one its client gave when the browser started or its last load began, with
// a new reference; null when none or closed.
cef_request_handler_t* RequestHandlerOf(cef_browser_t* browser);

// The open browser of a page target (its main frame has the target's id),
// with a new reference; null when none. Any thread.
cef_browser_t* BrowserOfTarget(const std::string& targetId);

}  // namespace standin
