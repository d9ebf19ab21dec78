// The context menu of a stand-in browser: what lies under the pointer (as
// the page reported it), the engine's menu parameters and menu model over
// it, the client's context-menu handler asked before the menu shows, the
// menu shown as a Win32 pop-up menu, and the chosen command run by the
// client or by the browser's built-in commands.
//
// Threads: UI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "platform/cefapi/LibCefExports.h"

namespace standin {

// What the page reported for the point (client coordinates of the window).
struct TContextPoint {
  int X = 0, Y = 0;
  std::wstring LinkUrl;
  std::wstring ImageUrl;
  std::wstring SelectionText;
  std::wstring PageUrl;
  std::wstring FrameUrl;
  bool Editable = false;
};

// The script that reports a TContextPoint for the point (x, y) as JSON
// text: {"link","image","selection","page","frame","editable"}.
std::string ContextPointScript(int x, int y);
// Fills point from that JSON text (X and Y stay); false when it does not
// parse.
bool ParseContextPoint(const std::string& jsonText, TContextPoint& point);

// Runs a whole context menu: the default model for the point, the client's
// on_before_context_menu, its run_context_menu (when it shows the menu
// itself) or a pop-up menu over window, the command (the client's
// on_context_menu_command, else builtIn), then on_context_menu_dismissed.
// browser and frame are borrowed; a reference is added for each handler
// call. builtIn runs the engine's own command ids (back, reload, copy...).
void RunContextMenu(cef_client_t* client, cef_browser_t* browser, cef_frame_t* frame, HWND window,
                    const TContextPoint& point, const std::function<void(int)>& builtIn);

}  // namespace standin
