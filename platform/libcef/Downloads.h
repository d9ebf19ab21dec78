// Downloads of the pages: the browser saves each download under its guid in
// a folder of the profile ("Downloads"); its start and progress reach the
// client's download handler on the UI thread, as the engine reports them:
// on_before_download (whose callback's cont names the file, an empty name
// keeps the suggested one in the default folder), then on_download_updated
// for the progress and the end. A finished download is moved to the name
// given to cont; one never continued is removed and reported cancelled.
// The item callback's cancel stops the download.
//
// Threads: WatchDownloads from any thread but the session's reader;
// OnDownloadEvent on the reader thread (it hands everything to the UI
// thread).
#pragma once

#include <string>

#include "platform/libcef/DevTools.h"

namespace standin {

// Turns the browser's download events on (the browser target's session).
void WatchDownloads(TDevToolsSession& browserSession);

// A "Browser.download..." event of the browser target.
void OnDownloadEvent(const std::string& method, const json& params);

}  // namespace standin
