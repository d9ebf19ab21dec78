// EngineRequests: synchronous HTTP requests through the browser engine (its
// cookies, proxy and name resolution): the request record, the wait that
// pumps application messages until the request ends, the items answer of
// the game site, the content cache's request function and the header maps
// of engine requests and responses.
//
// Threads: main thread (the wait pumps its messages); ParseWebResponseInfo,
// ParseItemsXml and the header maps anywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/browser/CEFWrap.h"
#include "client/services/CacheV2.h"
#include "common/DateTimeConvert.h"
#include "common/NOM.h"
#include "common/Streams.h"

// What the header lines of an answer say.
struct TWebResponseInfo {
  uint8_t KeepAlive = 0;
  int64_t ContentLength = -1;  // -1: absent
  TDateTime Date = 0;          // 0: absent
  TDateTime LastModified = 0;
};
void ResetWebResponseInfo(TWebResponseInfo& info);
// "Connection: Keep-Alive", "Content-Length" (a 64-bit integer), "Date" and
// "Last-Modified" (RFC 822); names compared exactly.
void ParseWebResponseInfo(const TKeyValueRecordDynArray& headers, TWebResponseInfo& info);

// Request status of the engine: 0 not finished, 1 success, 2 I/O pending,
// 3 cancelled, 4 failed.
struct TWebUrlRequestParams {
  std::wstring Url;
  std::wstring Method = L"GET";
  std::string PostData;
  TKeyValueRecordDynArray RequestHeaders;  // extra header lines
  TStream* ResponseStream = nullptr;  // the caller's; may be null
  TWebUrlRequestProcess KeepWaiting;  // false ends the wait
  int32_t StatusCode = 0;             // -1: the request did not succeed
  TKeyValueRecordDynArray ResponseHeaders;
  TWebResponseInfo ResponseInfo;
  std::wstring StatusText, MimeType;
  bool AllowCredentialsWithoutBody = false;
  bool AllowCredentials = false;
  int32_t RequestStatus = 0;
};

// Every field to its default; KeepWaiting handles one application message
// (the settings' HandleMessageOnce) and answers whether to go on.
void ResetWebUrlRequestParams(TWebUrlRequestParams& params);
// Sends the request through the engine (its cookies, proxy and name
// resolution) and waits, pumping messages through KeepWaiting, until it
// ends. A request the engine refuses to create (or no engine at all) ends
// at once with RequestStatus 4 and StatusCode -1.
void ExecuteWebUrlRequest(TWebUrlRequestParams& params);
// A GET with stored credentials; the body is read and dropped.
void RequestWebUrl(const std::wstring& url);
// A POST of '<?xml version="1.0" encoding="utf-8"?><ItemsRequest/>' with
// stored credentials to the URL (isKey: the current domain's URL template
// of that key). The root of a 2xx answer named "items" (exactly), else null;
// a parse error is logged.
std::unique_ptr<TNOMNode> RequestItemsXml(const std::wstring& urlOrKey, bool isKey);
// The root of an items answer body (from its start), or null.
std::unique_ptr<TNOMNode> ParseItemsXml(TStream& body);
// The content cache's request function: a GET through the engine with the
// header lines, the body into body; StatusCode -1 when it did not complete.
TCacheFetchResult EngineCacheRequest(const std::wstring& url, const TCacheHeaders& headers,
                                     TStream& body, const TWebUrlRequestProcess& keepWaiting);
// The header map of an engine request or response as name/value pairs.
TKeyValueRecordDynArray GetRequestHeaders(const TCefPtr<ICefRequest>& request);
TKeyValueRecordDynArray GetResponseHeaders(const TCefPtr<ICefResponse>& response);

// The "Http request state not changed:" watch of the wait: true (and the
// time noted) when the state or the stream position changed since the
// last pass; Stalled answers whether 30 s passed without progress (and
// restarts the count).
struct TWebUrlRequestProgress {
  int32_t LastStatus = -1;
  int64_t LastPosition = -1;
  int64_t LastProgress = 0;
  void Note(int64_t now, int32_t status, int64_t position);
  bool Stalled(int64_t now);
};
