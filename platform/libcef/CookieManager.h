// The engine's global cookie manager (cef_cookie_manager_t) over the shared
// jar (CookieJar.h): cef_cookie_manager_get_global_manager, visiting all or
// a URL's cookies, setting and deleting cookies, flushing.
//
// Threads: the manager's functions may be called on any thread while the
// runtime runs. Their work is done on a jar thread of the stand-in (the
// browser is started on the UI thread first when needed); visitors and
// completion callbacks are called on the UI thread, afterwards, in the order
// the calls were made. A visitor is released once the visit is over.
#pragma once

#include <functional>

namespace standin {

// Runs work on the jar thread after the browser runs, then done on the UI
// thread; false when the runtime does not run (nothing is called).
bool RunOnJarThread(std::function<void()> work, std::function<void()> done);

}  // namespace standin
