// The engine's URL request (cef_urlrequest_create): the request is fetched
// by the stand-in itself (CurlFetch, on a thread of its own per request),
// and the client hears of it on the thread that created the request, through
// that thread's engine task queue: the UI thread (tasks run inside
// cef_do_message_loop_work) or the IO thread. Other threads cannot create
// requests (null, as the engine answers where it has no task runner).
//
// The client's calls, in order: on_download_progress and on_download_data
// as the body arrives (none with UR_FLAG_NO_DOWNLOAD_DATA), then
// on_request_complete, once, after which get_request_status answers
// UR_SUCCESS (an HTTP answer came, whatever its status), UR_CANCELED (after
// cancel) or UR_FAILED, get_request_error the engine's net error number and
// get_response the answer (null when no HTTP answer came). Until then the
// status is UR_IO_PENDING.
//
// Request flags: UR_FLAG_ALLOW_STORED_CREDENTIALS sends the jar's cookies
// and stores the answer's (CookieJar.h); UR_FLAG_STOP_ON_REDIRECT answers a
// redirect instead of following it. The request context may be null (the
// global context; every context shares the one jar).
//
// cef_shutdown cancels the requests still running and waits for their
// threads (bounded): CancelUrlRequests.
#pragma once

namespace standin {

// Cancels every running request and waits up to timeoutMs for their threads.
void CancelUrlRequests(int timeoutMs = 5000);

}  // namespace standin
