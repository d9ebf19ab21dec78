// The disk cache of the pages' requests, in the folder the program's
// settings name (cache_path): an answer that may be kept (GET, status 200,
// a max-age or an Expires in the future, no no-store, no Vary beyond
// Accept-Encoding) is stored as one file "f_<hash>" there, beside an
// "index" file, so that the cache outlives the engine and the client's
// daily cleaning of those names empties it. A fresh entry answers a later
// request without the network, unless the request asks for a fresh answer
// (Cache-Control: no-cache or max-age=0, Pragma: no-cache). Stale entries
// are fetched again (no revalidation).
//
// Threads: any; files are written whole under a new name and then moved
// into place, so a reader never sees half an entry.
#pragma once

#include <optional>
#include <string>

#include "platform/libcef/CurlFetch.h"

namespace standin {

// The folder of the cache ("" none: nothing is kept or found).
void SetHttpCacheFolder(const std::wstring& folder);

// The kept answer for the request, when there is a fresh one.
std::optional<TFetchResponse> CachedAnswer(const TFetchRequest& request);

// Keeps the answer to the request when it may be kept.
void KeepAnswer(const TFetchRequest& request, const TFetchResponse& answer);

// How long an answer may be kept, in seconds from now (0: not at all).
long long KeepSeconds(const TFetchResponse& answer);

}  // namespace standin
