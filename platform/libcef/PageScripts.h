// What the stand-in's browsers put into every page and read back from it:
// the scripts added to each new document and the bindings they report
// through (title changes, the link under the mouse, modified clicks on
// links), the find script, the schemes the browser loads itself, the
// features of a window.open call and the console calls of a page.
//
// Threads: any (constant data and pure functions).
#pragma once

#include <string>

#include "platform/cefapi/LibCefExports.h"
#include "platform/libcef/DevTools.h"

namespace standin {

// Reports document.title whenever it changes.
extern const char* const TitleBinding;
extern const char* const TitleScript;
// Reports the link under the mouse (its URL, "" when none).
extern const char* const StatusBinding;
extern const char* const StatusScript;
// A Ctrl, Shift or middle click on a link is reported (a JSON text with
// url, ctrl, shift, middle) instead of being followed: the program chooses
// where it opens.
extern const char* const OpenBinding;
extern const char* const OpenScript;

// A function of (text, match case, backwards): the page selects the next
// match (window.find) and answers the number of matches and the selected
// one's rectangle ({found, count, rect}).
extern const char* const FindScript;

// Schemes the browser loads itself; a page's navigation to any other goes
// to the program's protocol handler.
bool BrowserScheme(const std::string& url);

// "width=300" and friends of window.open's feature list.
void ReadPopupFeatures(const json& list, cef_popup_features_t& features);

// A console call of a page (Runtime.consoleAPICalled) as the display
// handler hears it: severity, the arguments' text and where it was made.
struct TConsoleCall {
  cef_log_severity_t Level = LOGSEVERITY_INFO;
  std::string Text, Source;
  int Line = 0;
};
TConsoleCall ReadConsoleCall(const json& params);

}  // namespace standin
