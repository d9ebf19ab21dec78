// Every request of every page through the stand-in: the Fetch domain of a
// page session pauses each request at the request stage ("*"), and each
// paused request runs the client's handler chain (ResourceJob.h); an HTTP
// authentication challenge asks the client's request handler for
// credentials (get_auth_credentials on the IO thread) and its callback
// answers the page.
//
// Threads: EnableInterception from any thread but the session's reader;
// OnFetchEvent on the reader thread (it only hands work to the IO thread).
#pragma once

#include <string>

#include "platform/cefapi/LibCefExports.h"
#include "platform/libcef/DevTools.h"

namespace standin {

// Turns interception on for a page session (before the page runs).
void EnableInterception(TDevToolsSession& session, const std::string& sessionId);

// A "Fetch." event of the page session; browser is a new reference the
// call takes over. mainFrameId tells a navigation of the page from one of
// a sub-frame.
void OnFetchEvent(TDevToolsSession& session, const std::string& sessionId, cef_browser_t* browser,
                  const std::string& method, const json& params, const std::string& mainFrameId);

}  // namespace standin
