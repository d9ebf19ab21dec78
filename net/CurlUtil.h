// CurlUtil: small wrappers over the bound libcurl (CurlAPI.h) for the HTTP
// service:
//   TCurlShare        one curl share handle (DNS cache, TLS sessions,
//                     connections, public suffixes) and a pool of idle multi
//                     handles, so connections outlive single requests;
//   TCurlSList        a curl header list;
//   TEasyCurl         one easy handle with its request-body, response and
//                     header streams, its callbacks and one setter per option;
//   TPerformEasyCurl  runs one TEasyCurl inside one multi handle, one
//                     non-blocking step per Perform call.
//
// Failures: nothing here raises. Every failure is one "Error" line of the
// process log tagged with the class name, and a false result, a null handle
// or a zero value. No C++ exception crosses into libcurl: the callbacks
// catch and log.
// Threads: the objects belong to the thread that owns the HTTP service (the
// main thread in the client). The share's one lock serialises curl's use of
// the shared data between all easy handles attached to it.
// Ownership: a TPerformEasyCurl owns its TEasyCurl; a TEasyCurl owns its own
// streams but not the streams set with SetRequestBodyStream /
// SetResponseStream, which must outlive the transfer. A TCurlShare must
// outlive every easy handle attached to it and every perform object using
// its pool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/BaseObject.h"
#include "common/Containers.h"
#include "common/Streams.h"
#include "common/StringLists.h"
#include "common/Sync.h"
#include "net/CurlAPI.h"

class TCurlShare : public TObject {
 public:
  // Without a successful CurlGlobalInit: logs "CURL not initialized" and
  // has no handle. A share option that fails is logged and leaves the
  // object without a handle (data kinds the library was built without are
  // accepted).
  TCurlShare();
  // Cleans up the share handle, then every pooled multi handle.
  ~TCurlShare() override;
  TCurlShare(const TCurlShare&) = delete;
  TCurlShare& operator=(const TCurlShare&) = delete;

  TCurlShareHandle* Handle() const { return FHandle; }
  // Under the lock: the oldest idle multi handle, or null.
  TCurlMultiHandle* PopMulti();
  // Under the lock: puts a multi handle (with no easy handle in it) back.
  void PushMulti(TCurlMultiHandle* multi);
  int32_t PooledCount() const { return FPool ? FPool->Count() : 0; }

 private:
  static void __cdecl LockData(TCurlEasyHandle* handle, int32_t data, int32_t access,
                               void* user);
  static void __cdecl UnlockData(TCurlEasyHandle* handle, int32_t data, void* user);
  bool CheckShareOption(const wchar_t* optionText, TCurlShareCode code, bool dataKind);

  TCriticalSection FLock;
  std::unique_ptr<TFIFOContainer> FPool;
  TCurlShareHandle* FHandle = nullptr;
};

class TCurlSList : public TObject {
 public:
  TCurlSList() = default;
  ~TCurlSList() override;
  TCurlSList(const TCurlSList&) = delete;
  TCurlSList& operator=(const TCurlSList&) = delete;

  // Appends every line, in order.
  void AddStrings(const TRawByteStringDynArray& lines);
  TCurlSListNode* List() const { return FList; }

 private:
  TCurlSListNode* FList = nullptr;
};

class TEasyCurl;
// Notification after a read, write or header callback did its work.
using TEasyCurlNotify = std::function<void(TEasyCurl& easy)>;
// Trace piece of curl's verbose output: (object, handle, info type, data).
using TEasyCurlTrace = std::function<void(TEasyCurl& easy, TCurlEasyHandle* handle,
                                          int32_t infoType, const std::string& text)>;

// One easy handle for exactly one transfer.
class TEasyCurl : public TObject {
 public:
  // Without a successful CurlGlobalInit: "CURL not initialized", no handle.
  // Otherwise the handle with its four callbacks; a failing option is
  // logged and the handle released at once.
  TEasyCurl();
  // Releases the handle.
  ~TEasyCurl() override;
  TEasyCurl(const TEasyCurl&) = delete;
  TEasyCurl& operator=(const TEasyCurl&) = delete;

  virtual std::wstring ClassName() const { return L"TEasyCurl"; }

  TCurlEasyHandle* Handle() const { return FHandle; }
  // Nothing while busy; else empties the own streams and makes them current,
  // sets clear-response-on-header, empties the header lines and the result.
  void Reset();
  // curl_easy_reset and curl_easy_cleanup; the handle becomes null.
  void ReleaseHandle();

  // ---- setters: false (with a log line) when there is no handle or curl
  // refuses the option.
  bool SetUrl(const std::string& url);
  // An empty text sets no proxy (also against the environment).
  bool SetProxy(const std::string& proxy);
  bool SetEncoding(const std::string& encoding);
  bool SetGzip() { return SetEncoding("gzip"); }
  // Follows redirects when n != 0, at most n of them.
  bool SetRedirect(int32_t n);
  bool SetBigBuffer(int32_t size);
  // "from-to"; a negative bound clears the range.
  bool SetRange(int64_t from, int64_t to);
  // Attaches the share's handle (null detaches).
  bool SetShare(TCurlShare* share);
  bool SetSSLOptions(int32_t options);
  bool SetSSLVersion(int32_t version);
  bool SetSSLVerifyPeer(bool verify);
  bool SetPipeWait(bool wait);
  // The blob must stay valid while curl may use it (or carry the copy flag).
  bool SetCAInfoBlob(const TCurlBlob* blob);
  bool SetLowSpeedLimit(int32_t bytesPerSecond);
  bool SetLowSpeedTime(int32_t seconds);
  // The 64-bit value, or its low 32 bits for a library without the 64-bit
  // option. An if-modified-since condition is not left to libcurl (which
  // turns a full answer whose file time equals the condition time into a
  // 304 without body): the easy object sends the "If-Modified-Since" line
  // itself (unless the header lines hold one) and keeps the condition for
  // the caller's own decision (TimeCondition, TimeValue). Other conditions
  // are libcurl's.
  bool SetTimeCondition(int32_t condition, int64_t value);
  // value != 0: if-modified-since value; 0: no condition.
  bool SetIfModifiedSince(int64_t value);
  // curl's verbose output through the debug callback to OnTrace.
  bool SetTrace(bool on);

  // Ignored while busy.
  void SetHeaders(const TRawByteStringDynArray& lines);
  // stream null: no body wanted (the request asks for headers only).
  void SetResponseStream(TStream* stream, bool clearOnHeader);
  void SetRequestBodyStream(TStream* stream) { FRequestBody = stream; }

  // ---- state
  const std::string& GetUrl() const { return FUrl; }
  int32_t GetResponseCode();
  std::string GetContentType();
  std::string GetPrimaryIp();
  // Seconds since 1970; -1 when the server gave none, 0 on failure.
  int64_t GetFileTime();
  // The lines of the last header block: status line first, its empty
  // terminating line last.
  TRawByteStringDynArray GetHeaderLines() const;
  static std::wstring InfoTypeName(int32_t infoType);

  TMemoryStream* OwnRequestBody() const { return FOwnRequestBody.get(); }
  TMemoryStream* OwnResponse() const { return FOwnResponse.get(); }
  TMemoryStream* HeaderStream() const { return FHeaderStream.get(); }
  TStream* RequestBodyStream() const { return FRequestBody; }
  TStream* ResponseStream() const { return FResponse; }
  const TRawByteStringDynArray& HeaderLinesToSend() const { return FHeaderLines; }
  int64_t TimeValue() const { return FTimeValue; }
  int32_t TimeCondition() const { return FTimeCondition; }
  TCurlCode TransferResult() const { return FTransferResult; }
  void SetTransferResult(TCurlCode result) { FTransferResult = result; }
  bool Busy() const { return FBusy; }

  // Called by TPerformEasyCurl.StartPerform: POST with the request body
  // when it is not empty (else GET), headers only without a response
  // stream, the file time asked for, the header list built.
  bool BeforePerform();

  TEasyCurlNotify OnRead;
  TEasyCurlNotify OnWrite;
  TEasyCurlNotify OnHeader;
  TEasyCurlTrace OnTrace;

 private:
  friend class TPerformEasyCurl;

  bool CheckHandle(const wchar_t* setter) const;
  bool CheckCode(const wchar_t* optionName, TCurlCode code) const;
  bool SetInt(const wchar_t* setter, const wchar_t* optionName, int32_t option,
              int32_t value);
  bool SetPointer(const wchar_t* setter, const wchar_t* optionName, int32_t option,
                  const void* value);
  bool SetInt64(const wchar_t* setter, const wchar_t* optionName, int32_t option,
                int64_t value);
  bool GetInfo(const wchar_t* getter, const wchar_t* infoName, int32_t info, void* value);
  bool InstallCallbacks();
  void HeaderReceived(const char* data, size_t length);
  // Before the first body bytes of an answer: room for its announced length.
  void ReserveResponse();

  static size_t __cdecl WriteCallback(char* data, size_t size, size_t count, void* user);
  static size_t __cdecl ReadCallback(char* data, size_t size, size_t count, void* user);
  static size_t __cdecl HeaderCallback(char* data, size_t size, size_t count, void* user);
  static int __cdecl SeekCallback(void* user, int64_t offset, int origin);
  static int __cdecl DebugCallback(TCurlEasyHandle* handle, int32_t infoType, char* data,
                                   size_t size, void* user);

  TCurlEasyHandle* FHandle = nullptr;
  std::unique_ptr<TMemoryStream> FOwnRequestBody;
  std::unique_ptr<TMemoryStream> FOwnResponse;
  TStream* FRequestBody = nullptr;
  TStream* FResponse = nullptr;
  bool FClearResponseOnHeader = true;
  bool FResponseReserved = false;  // ReserveResponse done for this answer
  std::unique_ptr<TMemoryStream> FHeaderStream;
  TRawByteStringDynArray FHeaderLines;
  std::unique_ptr<TCurlSList> FHeaderList;
  std::string FUrl;
  std::string FProxy;
  std::string FEncoding;
  std::string FRange;
  int64_t FTimeValue = 0;
  int32_t FTimeCondition = 0;
  TCurlCode FTransferResult = CURLE_OK;
  bool FBusy = false;
};

// The class of the easy object a perform object makes.
using TEasyCurlClass = std::unique_ptr<TEasyCurl> (*)();
template <class T>
std::unique_ptr<TEasyCurl> CreateEasyCurl() {
  return std::make_unique<T>();
}

// Runs one TEasyCurl in one multi handle without blocking.
class TPerformEasyCurl : public TObject {
 public:
  // share may be null (the multi handle is then made and cleaned up here);
  // maxConnects < 0 passes -1 (curl's default); easyClass null: TEasyCurl.
  // Without a successful CurlGlobalInit: "CURL not initialized", no multi
  // and no easy object. An easy object without a handle is freed at once.
  TPerformEasyCurl(TCurlShare* share, int32_t maxConnects, TEasyCurlClass easyClass);
  // FinishPerform, detaches and frees the easy object, then hands the multi
  // handle back to the share's pool (or cleans it up).
  ~TPerformEasyCurl() override;
  TPerformEasyCurl(const TPerformEasyCurl&) = delete;
  TPerformEasyCurl& operator=(const TPerformEasyCurl&) = delete;

  // BeforePerform and curl_multi_add_handle; a failure runs FinishPerform.
  bool StartPerform();
  // One non-blocking step; true while the transfer is still running. While
  // this thread is already inside curl_multi_perform (a callback that runs
  // a message loop), answers true at once and touches nothing.
  bool Perform();
  // Takes the transfer's result from the multi handle's messages and
  // removes the easy handle from the multi handle.
  void FinishPerform();

  TEasyCurl* Easy() const { return FEasy.get(); }
  TCurlMultiHandle* Multi() const { return FMulti; }
  TCurlShare* Share() const { return FShare; }

 private:
  TCurlMultiHandle* FMulti = nullptr;
  TCurlShare* FShare = nullptr;
  std::unique_ptr<TEasyCurl> FEasy;
};

// Whether this thread is inside curl_multi_perform (for tests and traces).
bool InsideCurlMultiPerform();
