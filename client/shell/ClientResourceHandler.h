// ClientResourceHandler: the engine resource handler of a content package
// file that the cache does not have yet (fetched through the engine and
// stored in the cache when complete).
//
// Threads: engine IO thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "client/browser/CEFWrap.h"
#include "client/shell/EngineRequests.h"
#include "common/DateTimeConvert.h"
#include "common/Streams.h"

// Stores a fetched package file in the content cache (host key, path key,
// body from position 0, its time); false when nothing was stored.
using TCacheStoreFunc = std::function<bool(const std::string& hostKey, const std::string& pathKey,
                                           TStream& body, TDateTime time)>;

class TCefResourceHandlerUrlRequestImplementation;

// A fetched answer that may be kept: the request succeeded with status 200
// and, when the answer gave a Content-Length, the body has that length.
bool IsCompleteFetchedAnswer(int32_t requestStatus, int32_t statusCode,
                             const TWebResponseInfo& info, int64_t bodyLength);

// The resource handler of a package file the cache does not have yet: it
// fetches the URL through the engine, streams what arrives to the page and
// stores a complete answer in the cache (an error page or a cut body is
// served but not stored). Engine IO thread only.
class TCefClientResourceHandler : public TCefResourceHandlerOwn {
 public:
  TCefClientResourceHandler(const std::wstring& url, const std::string& hostKey,
                            const std::string& pathKey, TCacheStoreFunc store);
  ~TCefClientResourceHandler() override;

  bool Open(const TCefPtr<ICefRequest>& request, bool& handleRequest,
            const TCefPtr<ICefCallback>& callback) override;
  bool ProcessRequest(const TCefPtr<ICefRequest>& request,
                      const TCefPtr<ICefCallback>& callback) override;
  void GetResponseHeaders(const TCefPtr<ICefResponse>& response, int64* responseLength,
                          std::wstring& redirectUrl) override;
  bool Skip(int64 bytesToSkip, int64* bytesSkipped,
            const TCefPtr<ICefResourceSkipCallback>& callback) override;
  bool Read(void* dataOut, int bytesToRead, int* bytesRead,
            const TCefPtr<ICefResourceReadCallback>& callback) override;
  bool ReadResponse(void* dataOut, int bytesToRead, int* bytesRead,
                    const TCefPtr<ICefCallback>& callback) override;
  void Cancel() override {}

  // The fetch's events (called by its URL request client).
  void FetchData(const void* data, size_t length);
  void FetchCompleted(int32_t requestStatus, int32_t statusCode,
                      const TKeyValueRecordDynArray& headers);

  bool Pending() const { return FPending; }
  bool Stored() const { return FStored; }
  int32_t StatusCode() const { return FStatusCode; }

 private:
  bool ReadBody(void* dataOut, int bytesToRead, int* bytesRead);

  bool FPending = true;
  bool FStored = false;
  int64_t FReadPosition = 0;
  TMemoryStream FBody;
  std::string FHostKey, FPathKey;
  TCacheStoreFunc FStore;
  TCefPtr<ICefUrlrequest> FUrlRequest;
  TCefPtr<ICefUrlrequestClient> FClient;
  TCefResourceHandlerUrlRequestImplementation* FFetchClient = nullptr;
  int32_t FStatusCode = 0;
  TWebResponseInfo FResponseInfo;
  TCefPtr<ICefCallback> FCallback;
  int32_t FRequestStatus = 0;
};
