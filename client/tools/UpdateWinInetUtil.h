// UpdateWinInetUtil: one HTTP or HTTPS download through the system's
// internet library (WinINet), with the system's proxy configuration, proxy
// credentials asked for on demand, a length check and gzip bodies unpacked.
// Used for the partner launcher's installer, which comes from the
// publisher's host through whatever proxy the user's system is set up for.
//
// Threads: any thread; the call blocks until the transfer has ended. The
// callbacks run on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/Streams.h"

// Asked while the proxy answers 407: retry is false the first time and true
// afterwards. False stops asking (the 407 answer stands); true with a user
// name and password sends the request again with them.
using TProxyCredentialsCallback =
    std::function<bool(bool retry, std::wstring& user, std::wstring& password)>;
// After every read of the body: the bytes read so far and the announced
// length (-1 when none was given).
using TDownloadProgressCallback = std::function<void(int64_t received, int64_t contentLength)>;

// Largest body DownloadOverWinInet keeps in memory.
constexpr int64_t WinInetBodyLimit = 0x40000000;

// GET into target, or HEAD when target is null. contentLength receives the
// announced Content-Length (-1 when none). An https URL is fetched over TLS
// with the server's certificate checked by the system.
// True only when:
//   - the URL splits and the request is sent and answered with a 2xx status
//     (a 407 that the credentials callback did not resolve is a failure);
//   - HEAD: a Content-Length was given;
//   - GET: every read succeeded, the body matches the Content-Length when
//     one was given, and a body sent with the "gzip" encoding unpacks.
// On success target holds the (unpacked) body from its position on, and its
// position is set to 0. Nothing is written to target before the whole body
// has arrived and checked out; a target that refuses the bytes raises as
// its WriteBuffer does.
bool DownloadOverWinInet(const std::wstring& url, TStream* target, int64_t& contentLength,
                         const TProxyCredentialsCallback& credentials = nullptr,
                         const TDownloadProgressCallback& progress = nullptr);
