/*
 * Turns the engine's callback-driven URL requests into blocking calls. ExecuteWebUrlRequest builds
 * the engine request from a params record, gives the engine a client that writes status, headers
 * and body back into that same record, and loops on KeepWaiting until RequestStatus leaves 0 and
 * 2. The other request functions fill a record, call it and pick out what they need. A record goes
 * through ResetWebUrlRequestParams before it is filled, because that also installs the default
 * message pump.
 */
#include "client/shell/EngineRequests.h"

#include <cerrno>
#include <cwchar>

#include "client/browser/CEFUtil.h"
#include "client/shell/Common.h"
#include "common/DateTimeConvert.h"
#include "common/DebugUtil.h"
#include "common/NOMXML.h"
#include "common/TextConvert.h"

namespace {

// Accepts the text only when it is a decimal number to its end and fits 64 bits: "1024" gives
// 1024, while "12x" stops at the x and a number too large sets errno, so both return false. On
// failure value keeps what it held.
bool ParseInt64(const std::wstring& text, int64_t& value) {
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  // wcstoll sets errno on a range error but does not clear it on success, so a value left by an
  // earlier call would make a good number look bad.
  errno = 0;
  const long long parsed = std::wcstoll(text.c_str(), &end, 10);
  if (errno != 0 || !end || *end != L'\0') return false;
  value = parsed;
  return true;
}

// The URL request client of one ExecuteWebUrlRequest; Detach cuts it from
// the caller's record, so late callbacks change nothing.
class TCefWebUrlRequestClientImplementation : public TCefUrlrequestClientOwn {
 public:
  explicit TCefWebUrlRequestClientImplementation(TWebUrlRequestParams* owner) : FOwner(owner) {}
  void Detach() { FOwner = nullptr; }

  void OnRequestComplete(const TCefPtr<ICefUrlrequest>& request) override {
    if (!FOwner || !request) return;
    if (TCefPtr<ICefResponse> response = request->GetResponse()) {
      FOwner->StatusCode = response->GetStatus();
      FOwner->StatusText = response->GetStatusText();
      FOwner->MimeType = response->GetMimeType();
      FOwner->ResponseHeaders = GetResponseHeaders(response);
    }
    // Written last, since a status other than 0 and 2 is what ends the loop in
    // ExecuteWebUrlRequest. It is written without a response too; StatusCode then stays as it was.
    FOwner->RequestStatus = static_cast<int32_t>(request->GetRequestStatus());
  }
  void OnUploadProgress(const TCefPtr<ICefUrlrequest>&, int64, int64) override {}
  void OnDownloadProgress(const TCefPtr<ICefUrlrequest>&, int64, int64) override {}
  void OnDownloadData(const TCefPtr<ICefUrlrequest>&, const void* data, size_t length) override {
    if (FOwner && FOwner->ResponseStream && data && length)
      FOwner->ResponseStream->Write(data, static_cast<int32_t>(length));
  }
  bool GetAuthCredentials(bool, const std::wstring&, int, const std::wstring&, const std::wstring&,
                          const TCefPtr<ICefAuthCallback>&) override {
    return false;
  }

 private:
  TWebUrlRequestParams* FOwner;
};

constexpr int kAllowStoredCredentials = 8;  // UR_FLAG_ALLOW_STORED_CREDENTIALS

// The request of the params; null when the engine refuses one of its parts.
TCefPtr<ICefRequest> BuildEngineRequest(const TWebUrlRequestParams& params) {
  TCefPtr<ICefRequest> request = TCefRequestRef::New();
  if (!request) return nullptr;
  request->SetUrl(params.Url);
  request->SetMethod(params.Method);
  int flags = 0;
  // With a body present AllowCredentialsWithoutBody is not looked at; only AllowCredentials can
  // then set the flag.
  if (!params.PostData.empty()) {
    TCefPtr<ICefPostData> post = TCefPostDataRef::New();
    TCefPtr<ICefPostDataElement> element = TCefPostDataElementRef::New();
    if (!post || !element) return nullptr;
    element->SetToBytes(params.PostData.size(), params.PostData.data());
    post->AddElement(element);
    request->SetPostData(post);
  } else if (params.AllowCredentialsWithoutBody) {
    flags |= kAllowStoredCredentials;
  }
  if (params.AllowCredentials) flags |= kAllowStoredCredentials;
  if (flags) request->SetFlags(flags);
  return request;
}

// Without a stream the position stays 0, so the stall watch then sees progress only in a change of
// status.
int64_t StreamPosition(const TWebUrlRequestParams& params) {
  return params.ResponseStream ? params.ResponseStream->GetPosition() : 0;
}

}  // namespace

void ResetWebResponseInfo(TWebResponseInfo& info) { info = TWebResponseInfo(); }

// When a header is repeated the later line wins, but a Content-Length that does not parse leaves
// the earlier value, or the -1 for absent, in place.
void ParseWebResponseInfo(const TKeyValueRecordDynArray& headers, TWebResponseInfo& info) {
  for (const TKeyValueRecord& header : headers) {
    if (header.Key == L"Connection" && header.Value == L"Keep-Alive") {
      info.KeepAlive = 1;
    } else if (header.Key == L"Content-Length") {
      int64_t length = 0;
      if (ParseInt64(header.Value, length)) info.ContentLength = length;
    } else if (header.Key == L"Date") {
      info.Date = ParseRFC822Date(TextToUtf8(header.Value));
    } else if (header.Key == L"Last-Modified") {
      info.LastModified = ParseRFC822Date(TextToUtf8(header.Value));
    }
  }
}

std::unique_ptr<TNOMNode> ParseItemsXml(TStream& body) {
  // Writing the answer left the position behind the last byte, so the parser would find nothing
  // without going back to the start.
  body.SetPosition(0);
  std::wstring error;
  std::unique_ptr<TNOMNode> root = LoadNOMTree(body, error, nullptr, 0, 0);
  if (!error.empty()) GlobalDebug().Error(L"Items answer: " + error);
  if (!root || root->Name != L"items") return nullptr;
  return root;
}

std::unique_ptr<TNOMNode> RequestItemsXml(const std::wstring& urlOrKey, bool isKey) {
  TWebUrlRequestParams params;
  ResetWebUrlRequestParams(params);
  params.Url = isKey ? (AppSettings() ? AppSettings()->GetCurrentUrl(urlOrKey) : std::wstring())
                     : urlOrKey;
  params.Method = L"POST";
  params.PostData = "<?xml version=\"1.0\" encoding=\"utf-8\"?><ItemsRequest/>";
  params.AllowCredentials = true;
  TMemoryStream body;
  params.ResponseStream = &body;
  ExecuteWebUrlRequest(params);
  // The integer division lets 200 to 299 through; the -1 of a request that did not succeed gives 0
  // and is turned away as well.
  if (params.StatusCode / 100 != 2) return nullptr;
  return ParseItemsXml(body);
}

TKeyValueRecordDynArray GetRequestHeaders(const TCefPtr<ICefRequest>& request) {
  TCefStringMultimapWrap map;
  if (request) request->GetHeaderMap(&map);
  return map.Pairs();
}

TKeyValueRecordDynArray GetResponseHeaders(const TCefPtr<ICefResponse>& response) {
  TCefStringMultimapWrap map;
  if (response) response->GetHeaderMap(&map);
  return map.Pairs();
}

void ResetWebUrlRequestParams(TWebUrlRequestParams& params) {
  params = TWebUrlRequestParams();
  // Without settings the function answers false, which breaks off the wait at its first pass.
  params.KeepWaiting = [] { return AppSettings() ? AppSettings()->HandleMessageOnce() : false; };
}

void TWebUrlRequestProgress::Note(int64_t now, int32_t status, int64_t position) {
  // LastStatus starts at -1, which differs from the 0 of a reset record, so the first call counts
  // as progress and starts the clock.
  if (status != LastStatus || position != LastPosition) LastProgress = now;
  LastStatus = status;
  LastPosition = position;
}

bool TWebUrlRequestProgress::Stalled(int64_t now) {
  // With the last progress at 100, a call at 129 answers false and one at 130 true; the count then
  // starts again at 130, so a request that hangs is reported about every 30 s and not at each
  // pass.
  if (now - LastProgress < 30) return false;
  LastProgress = now;
  return true;
}

void ExecuteWebUrlRequest(TWebUrlRequestParams& params) {
  TCefPtr<ICefRequest> request = CefContainerExists() ? BuildEngineRequest(params) : nullptr;
  if (request && !params.RequestHeaders.empty()) {
    TCefStringMultimapWrap map;
    map.AppendAll(params.RequestHeaders);
    request->SetHeaderMap(&map);
  }
  // clientRef keeps the object alive for the whole function, which is what lets the raw pointer be
  // used for Detach at the end.
  auto* client = new TCefWebUrlRequestClientImplementation(&params);
  TCefPtr<ICefUrlrequestClient> clientRef(client);
  TCefPtr<ICefUrlrequest> urlRequest;
  if (request) urlRequest = TCefUrlrequestRef::New(request, clientRef, nullptr);
  if (!urlRequest) {
    // No callback can come: the request has failed, now.
    GlobalDebug().Error(L"Http request refused by the engine: " + params.Url);
    client->Detach();
    params.RequestStatus = 4;
    params.StatusCode = -1;
    return;
  }
  TWebUrlRequestProgress progress;
  progress.Note(GetUnixTimeNow(), params.RequestStatus, StreamPosition(params));
  while (params.RequestStatus == 0 || params.RequestStatus == 2) {
    const int64_t now = GetUnixTimeNow();
    // Note runs before Stalled with the same time, so progress made during the last pass restarts
    // the 30 s before they are tested.
    progress.Note(now, params.RequestStatus, StreamPosition(params));
    if (progress.Stalled(now))
      GlobalDebug().Message(L"Http request state not changed:" + params.Url + L"  State:" +
                            std::to_wstring(params.RequestStatus) + L"   Position:" +
                            std::to_wstring(StreamPosition(params)));
    // A false answer leaves the loop with RequestStatus still at 0 or 2, which the check after the
    // loop turns into a StatusCode of -1.
    if (params.KeepWaiting && !params.KeepWaiting()) break;
  }
  ParseWebResponseInfo(params.ResponseHeaders, params.ResponseInfo);
  // An HTTP status that had already arrived is replaced too, so callers can judge the outcome by
  // StatusCode alone.
  if (params.RequestStatus != 1) params.StatusCode = -1;
  // The engine may hold its reference to the client beyond this call, while the record belongs to
  // the caller and may be gone by then.
  client->Detach();
}

TCacheFetchResult EngineCacheRequest(const std::wstring& url, const TCacheHeaders& headers,
                                     TStream& body, const TWebUrlRequestProcess& keepWaiting) {
  TWebUrlRequestParams params;
  ResetWebUrlRequestParams(params);
  params.Url = url;
  for (const TCacheHeader& header : headers) params.RequestHeaders.push_back({header.Key, header.Value});
  params.ResponseStream = &body;
  // An empty keepWaiting keeps the default pump that the reset installed.
  if (keepWaiting) params.KeepWaiting = keepWaiting;
  ExecuteWebUrlRequest(params);
  TCacheFetchResult result;
  result.StatusCode = params.StatusCode;
  for (const TKeyValueRecord& header : params.ResponseHeaders)
    result.Headers.push_back({header.Key, header.Value});
  return result;
}

void RequestWebUrl(const std::wstring& url) {
  TWebUrlRequestParams params;
  ResetWebUrlRequestParams(params);
  params.Url = url;
  params.AllowCredentials = true;
  TMemoryStream body;
  params.ResponseStream = &body;
  ExecuteWebUrlRequest(params);
}
