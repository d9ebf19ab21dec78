// The stand-in's fetch of a page's request that no resource handler
// answers: CurlFetch on a worker thread (so the IO thread never waits for
// the network), the answer handed back on the IO thread. As in the browser,
// at most six fetches talk to one server at a time (scheme, host and port);
// the others wait their turn. Workers are reused while fetches keep coming
// and end after a few idle seconds.
//
// Test control: VEL_LIBCEF_FETCH=chromium lets Chromium fetch such requests
// itself (the comparison of the benchmarks).
//
// Threads: StartPageFetch from any thread; done runs on the IO thread (it
// is dropped when the runtime has stopped). CancelPageFetches from the
// shutdown.
#pragma once

#include <functional>
#include <string>

#include "platform/libcef/CurlFetch.h"

namespace standin {

// True when the stand-in fetches url itself (http and https), not Chromium.
bool FetchesItself(const std::string& url);

void StartPageFetch(TFetchRequest request, std::function<void(const TFetchResponse&)> done);

// Cancels the queued and running fetches and waits up to timeoutMs for them
// and for the workers to end (the shutdown).
void CancelPageFetches(int timeoutMs = 5000);

// The protocol's error reason for one of the engine's net error numbers
// ("NameNotResolved" for -105...; "Failed" for the rest).
std::string FetchErrorReason(int netError);

}  // namespace standin
