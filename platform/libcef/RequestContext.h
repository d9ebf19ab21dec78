// The engine's request contexts (cef_request_context_t): the global
// context, contexts of their own (cef_request_context_create_context) and
// contexts sharing another's storage (cef_create_context_shared). A
// context's storage holds its preferences; every context uses the one
// cookie jar of the browser behind the stand-in (get_cookie_manager answers
// the global manager).
//
// Preferences known to the stand-in (has_preference true, defaults):
// "profile.default_content_setting_values.plugins" integer 2 (block),
// "intl.accept_languages" string "en-US,en", "enable_do_not_track" Boolean
// false, "webkit.webprefs.javascript_enabled" Boolean true. set_preference
// runs on the UI thread only, keeps the type of the preference (a null value
// restores the default) and gives an error text when it refuses.
//
// resolve_host looks the origin's host name up (a URL's host, or the text
// itself) through libcef.dll's own getaddrinfo import, so that the
// program's engine DNS cache sees it, on a worker thread, and tells the
// callback on the UI thread: ERR_NONE with the addresses, or
// ERR_NAME_NOT_RESOLVED (-105) with an empty list.
//
// Threads: any, except set_preference (UI thread). A handler's
// on_request_context_initialized and resolve_host's callback are called on
// the UI thread.
#pragma once

namespace standin {}  // the exports only
