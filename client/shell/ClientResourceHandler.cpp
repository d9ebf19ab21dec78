/*
 * Answers a browser resource request by fetching the URL through a separate CEF URL request and
 * replaying the result. The constructor starts the fetch, whose client passes the data to
 * FetchData and the end to FetchCompleted; these fill FBody and offer a complete answer to the
 * store callback. ProcessRequest holds the page back until FetchCompleted clears FPending; then
 * the headers come from the fetched response and the reads copy from FBody.
 */
#include "client/shell/ClientResourceHandler.h"

#include <algorithm>
#include <cstring>

#include "client/browser/CEFUtil.h"
#include "common/DebugUtil.h"

// The URL request client of a TCefClientResourceHandler; Detach cuts it from
// the handler, so late callbacks change nothing.
class TCefResourceHandlerUrlRequestImplementation : public TCefUrlrequestClientOwn {
 public:
  explicit TCefResourceHandlerUrlRequestImplementation(TCefClientResourceHandler* owner)
      : FOwner(owner) {}
  void Detach() { FOwner = nullptr; }

  void OnRequestComplete(const TCefPtr<ICefUrlrequest>& request) override {
    if (!FOwner || !request) return;
    int32_t status = 0;
    TKeyValueRecordDynArray headers;
    // Without a response the status stays 0 and the headers stay empty, so the answer cannot count
    // as complete.
    if (TCefPtr<ICefResponse> response = request->GetResponse()) {
      status = response->GetStatus();
      headers = GetResponseHeaders(response);
    }
    FOwner->FetchCompleted(static_cast<int32_t>(request->GetRequestStatus()), status, headers);
  }
  void OnUploadProgress(const TCefPtr<ICefUrlrequest>&, int64, int64) override {}
  void OnDownloadProgress(const TCefPtr<ICefUrlrequest>&, int64, int64) override {}
  void OnDownloadData(const TCefPtr<ICefUrlrequest>&, const void* data, size_t length) override {
    if (FOwner) FOwner->FetchData(data, length);
  }
  bool GetAuthCredentials(bool, const std::wstring&, int, const std::wstring&, const std::wstring&,
                          const TCefPtr<ICefAuthCallback>&) override {
    return false;
  }

 private:
  TCefClientResourceHandler* FOwner;
};

// A negative ContentLength skips the length check. With a ContentLength of 1000, a body of 600
// bytes is rejected and one of 1000 accepted.
bool IsCompleteFetchedAnswer(int32_t requestStatus, int32_t statusCode,
                             const TWebResponseInfo& info, int64_t bodyLength) {
  if (requestStatus != 1 || statusCode != 200) return false;
  return info.ContentLength < 0 || info.ContentLength == bodyLength;
}

TCefClientResourceHandler::TCefClientResourceHandler(const std::wstring& url,
                                                     const std::string& hostKey,
                                                     const std::string& pathKey,
                                                     TCacheStoreFunc store)
    : FHostKey(hostKey), FPathKey(pathKey), FStore(std::move(store)) {
  // FClient holds the reference that keeps this object alive; the plain pointer is there for
  // Detach.
  FFetchClient = new TCefResourceHandlerUrlRequestImplementation(this);
  FClient = TCefPtr<ICefUrlrequestClient>(FFetchClient);
  TCefPtr<ICefRequest> request = CefContainerExists() ? TCefRequestRef::New() : nullptr;
  if (request) {
    request->SetUrl(url);
    request->SetMethod(L"GET");
    FUrlRequest = TCefUrlrequestRef::New(request, FClient, nullptr);
  }
  if (!FUrlRequest) {
    // Refused by the engine: no callback will come; the page gets the failure.
    GlobalDebug().Error(L"Http request refused by the engine: " + url);
    // No callback is held yet, so ProcessRequest will continue at once and the reads end with an
    // empty body. Status 4 is not 1, so nothing is stored.
    FetchCompleted(4, 0, TKeyValueRecordDynArray());
  }
}

TCefClientResourceHandler::~TCefClientResourceHandler() {
  // The engine may hold the client longer than the handler lives; its callbacks would then use a
  // dangling FOwner.
  if (FFetchClient) FFetchClient->Detach();
}

bool TCefClientResourceHandler::Open(const TCefPtr<ICefRequest>&, bool& handleRequest,
                                     const TCefPtr<ICefCallback>&) {
  // This pair of results makes CEF go on to ProcessRequest.
  handleRequest = false;
  return false;
}

bool TCefClientResourceHandler::ProcessRequest(const TCefPtr<ICefRequest>&,
                                               const TCefPtr<ICefCallback>& callback) {
  if (FPending) {
    FCallback = callback;
  } else if (callback) {
    callback->Cont();
  }
  return true;
}

void TCefClientResourceHandler::GetResponseHeaders(const TCefPtr<ICefResponse>& response,
                                                   int64* responseLength, std::wstring&) {
  // -1 tells CEF that the length is unknown, so it reads until a read reports the end.
  if (responseLength) *responseLength = -1;
  if (!response || !FUrlRequest) return;
  TCefPtr<ICefResponse> fetched = FUrlRequest->GetResponse();
  if (!fetched) return;
  response->SetStatus(fetched->GetStatus());
  response->SetStatusText(fetched->GetStatusText());
  response->SetMimeType(fetched->GetMimeType());
  TCefStringMultimapWrap map;
  fetched->GetHeaderMap(&map);
  response->SetHeaderMap(&map);
}

bool TCefClientResourceHandler::Skip(int64, int64* bytesSkipped,
                                     const TCefPtr<ICefResourceSkipCallback>&) {
  if (bytesSkipped) *bytesSkipped = -2;
  return false;
}

bool TCefClientResourceHandler::ReadBody(void* dataOut, int bytesToRead, int* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  const int64_t available = FBody.Size() - FReadPosition;
  // With no bytes left, true means more may come and false means the end. With 10 bytes held and 8
  // read, a request for 4096 copies 2, and the next one returns here.
  if (available <= 0) return FPending;
  const int count = static_cast<int>(std::min<int64_t>(bytesToRead, available));
  if (dataOut && count > 0)
    std::memcpy(dataOut, static_cast<const char*>(FBody.Memory()) + FReadPosition,
                static_cast<size_t>(count));
  FReadPosition += count;
  if (bytesRead) *bytesRead = count;
  return true;
}

bool TCefClientResourceHandler::Read(void* dataOut, int bytesToRead, int* bytesRead,
                                     const TCefPtr<ICefResourceReadCallback>&) {
  return ReadBody(dataOut, bytesToRead, bytesRead);
}

bool TCefClientResourceHandler::ReadResponse(void* dataOut, int bytesToRead, int* bytesRead,
                                             const TCefPtr<ICefCallback>& callback) {
  // With no unread bytes the read below returns 0 bytes and true, and CEF waits for this callback,
  // which FetchCompleted calls.
  if (FPending && FReadPosition >= FBody.Size()) FCallback = callback;
  return ReadBody(dataOut, bytesToRead, bytesRead);
}

void TCefClientResourceHandler::FetchData(const void* data, size_t length) {
  if (!data || !length) return;
  // Reads go by FReadPosition and the memory itself, so moving the stream position to append does
  // not disturb them.
  FBody.SetPosition(FBody.Size());
  FBody.WriteBuffer(data, static_cast<int32_t>(length));
}

void TCefClientResourceHandler::FetchCompleted(int32_t requestStatus, int32_t statusCode,
                                               const TKeyValueRecordDynArray& headers) {
  FRequestStatus = requestStatus;
  FStatusCode = statusCode;
  ResetWebResponseInfo(FResponseInfo);
  ParseWebResponseInfo(headers, FResponseInfo);
  // Only a complete 200 answer is kept: an error page or a cut body would
  // stay in the cache as the package file.
  if (FStore && IsCompleteFetchedAnswer(requestStatus, statusCode, FResponseInfo, FBody.Size())) {
    // Appending left the position at the end; the store callback gets the stream from its start.
    FBody.SetPosition(0);
    FStored = FStore(FHostKey, FPathKey, FBody, FResponseInfo.LastModified);
  }
  // This must come before Cont, since the reads that follow use the flag to tell waiting from the
  // end.
  FPending = false;
  if (FCallback) {
    TCefPtr<ICefCallback> callback = std::move(FCallback);
    FCallback = nullptr;
    callback->Cont();
  }
}
