// TransportUtil: the asynchronous HTTP service over libcurl.
//
// A caller hands THttpService a request (RequestUrl, or QueueHttpRequest
// with a full THttpRequestContext). The service queues it as a channel,
// starts at most 50 transfers at a time, advances each running transfer by
// one non-blocking step per pump run (the 45 ms timer pool runs the pump of
// an asynchronous service), and calls the request's OnReceived with a
// THttpReceiveContext when the transfer has ended. The callback always comes
// from the pump, never from the queueing call. The service keeps the server's
// clock from the "Date:" header, reports a conditional request that the
// server answered with an older file as 304, and tells listeners when the
// network goes away (connect and resolve failures) and comes back.
//
// A program uses a descendant of THttpService made by its HTTP service
// singleton (THttpServiceSingleton, registered process-wide), which gives
// the trace level and the user-agent text and configures every transfer
// (proxy, TLS) just before it starts. Without a registered singleton
// transfers run unconfigured.
//
// While the trace level is not 0 the service writes every finished request
// (and, at level 2, curl's trace) into its traffic log, TTrafficLog.
//
// Threads: a service and everything it calls back run on the thread that
// made it (the main thread in the client); nothing here is locked. A service
// made on the main thread uses the process-wide curl share; one made on
// another thread has a share of its own. The singleton registry and the
// process-wide share belong to the main thread.
// Ownership: the service owns its channels; a request's body is copied when
// it is queued (the caller keeps its stream); the receive context's Body
// belongs to the service and is valid during the callback only. Never free a
// service from inside one of its callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/BaseObject.h"
#include "common/DateTimeConvert.h"
#include "common/DebugUtil.h"
#include "common/Streams.h"
#include "common/StringLists.h"
#include "common/TimerUtil.h"
#include "net/CurlAPI.h"
#include "net/CurlUtil.h"

class THttpService;
class THttpChannel;
struct THttpReceiveContext;

// Completion callback of a request (on the service's thread).
using THttpReceivedEvent = std::function<void(THttpReceiveContext& context)>;
// Called after every perform step of a running transfer; false ends it (the
// request is then answered with CURLE_ABORTED_BY_CALLBACK).
using THttpProgressEvent = std::function<bool(TEasyCurl& easy)>;
// May rewrite the URL when the request is queued.
using THttpPrepareUrlEvent = std::function<void(std::wstring& url, THttpService& service)>;

// Whether one request goes by the anti-block proxy rules: as the program's
// singleton is configured, or forced off or on for this request alone (the
// access probe asks one request through the proxy, whatever the setting).
enum class THttpAntiBlock : uint8_t { Default, Off, On };

// What a caller asks for. Defaults: InitHttpRequestContext.
struct THttpRequestContext {
  std::wstring Url;
  TStream* Body = nullptr;        // non-empty: POST; copied when queued
  bool NoBody = false;            // headers only (HEAD)
  int64_t RangeFrom = 0;          // a range is asked when either bound is
  int64_t RangeTo = 0;            // not 0 (both bytes included)
  int64_t IfModifiedSince = 0;    // seconds since 1970 (UTC); 0: unconditional
  THttpReceivedEvent OnReceived;
  THttpProgressEvent OnProgress;
  THttpPrepareUrlEvent OnPrepareUrl;
  TObject* Tag = nullptr;         // handed back in the receive context
  bool TagOwned = false;          // the service frees the tag (see the context)
  bool AtHead = false;            // started ahead of the running transfers
  TRawByteStringDynArray Headers; // "Name: value" lines
  bool NoCache = false;           // "Pragma: no-cache", no condition
  bool Gzip = true;               // accept gzip-encoded answers
  int32_t MaxRedirects = 1;       // 0: redirects are not followed
  int32_t LowSpeedTime = 0;       // seconds; 0: not set
  int32_t LowSpeedLimit = 0;      // bytes per second; 0: not set
  bool Trace = false;             // collect curl's trace for this request
  int32_t SslVersion = 0;         // CURLOPT_SSLVERSION; 0: not set
  std::string HostKey;            // key of the per-host limit; empty: none
  int32_t HostLimit = 0;          // a host runs at most HostLimit + 1 at once
  bool PipeWait = false;          // CURLOPT_PIPEWAIT
  THttpAntiBlock AntiBlock = THttpAntiBlock::Default;
};

// The choices of THttpService::RequestUrl that callers name; the rest of
// the request is the service's defaults (InitRequestContext).
struct TRequestUrlOptions {
  int64_t IfModifiedSince = 0;  // seconds since 1970 (UTC); 0: unconditional
  bool TagOwned = false;        // the service frees the tag
  bool AtHead = false;          // started ahead of the running transfers
  bool NoCache = false;         // "Pragma: no-cache", no condition
  THttpAntiBlock AntiBlock = THttpAntiBlock::Default;
};

// What the callback gets.
struct THttpReceiveContext {
  int32_t ResponseCode = 0;     // HTTP status; 304 when synthesized; 0: no answer
  TCurlCode CurlResult = 0;     // CURLE_FAILED_INIT when it never started
  TMemoryStream* Body = nullptr;  // 200/206 only, at position 0; owned by
                                  // the service, valid during the callback
  TObject* Tag = nullptr;
  int64_t FileTime = 0;         // the server's file time (seconds since 1970);
                                // -1 or 0 when unknown
  std::string ContentType;
  std::wstring Url;             // as the caller gave it
  TRawByteStringDynArray Headers;  // the final answer's header block
  std::string Trace;            // curl's trace (empty unless tracing)
  std::string PrimaryIp;
  // An owned tag (TagOwned) belongs to the context during the callback: a
  // callback that keeps it moves it out; otherwise it is freed afterwards.
  std::unique_ptr<TObject> OwnedTag;
};

void InitHttpRequestContext(THttpRequestContext& context);
void ClearHttpReceiveContext(THttpReceiveContext& context);

// The HTTP traffic log: every finished request with its headers and bodies,
// and curl's trace pieces. Written by the service's thread only.
class TTrafficLog : public TBaseDebug {
 public:
  // Not the process logger; the file stays open.
  explicit TTrafficLog(const std::wstring& fileName);

  // An empty text does nothing; a text ending with CR or LF is taken as it
  // is, any other is followed by CR LF.
  void AddLine(const std::string& text);
  // Writes the pending text as one "Message" entry (asText) or as raw bytes,
  // then empties it.
  void FlushPending(bool asText);
  // The entry of a finished request; also one "Message" line in the process
  // log.
  void WriteTraffic(const std::string& name, TEasyCurl& easy, uint64_t durationMs);
  // One trace piece, under a heading line whenever name or type changes.
  void WriteCurl(const std::string& name, int32_t infoType, const std::string& data);

 private:
  std::string FLastTraceKey;
  std::string FPending;
};

class THttpService : public TObject {
 public:
  static constexpr size_t MaxActiveChannels = 50;
  // The interval of the pump's own timer while the service has channels
  // (the system's shortest window-message timer).
  static constexpr uint32_t BusyPumpIntervalMs = USER_TIMER_MINIMUM;
  // Posted to WakeWindow when a socket of the service's transfers can be
  // read or written, connected or closed.
  static constexpr UINT SocketWakeMessage = WM_APP + 1;

  // trafficLogName empty: "HttpTraffic.log"; unless nameIsFullPath the name
  // is taken in the program's folder. asynchronous: the 45 ms timer pool
  // (when it exists) runs PumpHttpService while the service has channels.
  THttpService(bool asynchronous, const std::wstring& trafficLogName, bool nameIsFullPath);
  // Unregisters from the timer pool and frees every channel without calling
  // back (owned tags are freed).
  ~THttpService() override;
  THttpService(const THttpService&) = delete;
  THttpService& operator=(const THttpService&) = delete;

  // ---- overridable slots
  // 0 off, 1 traffic log, 2 traffic log and curl's trace of every request.
  virtual uint8_t GetTraceLevel() = 0;
  // The user-agent text: a request without header lines of its own sends
  // the one line "User-Agent: " + text (none for an empty text).
  virtual void GetDefaultHeader(std::string& text);
  // May rewrite a queued URL and ask that the user's proxy is not used.
  virtual void PrepareUrl(std::wstring& url, bool& noUserProxy);
  // CURLMOPT_MAXCONNECTS of the multi handles; -1: curl's default, four per
  // transfer of a multi handle. Every transfer has a multi handle of its own
  // while all of them keep their connections in the share's one cache, so
  // the default would keep four connections for up to fifty transfers and
  // close the rest as they end: the service's own keeps what curl would for
  // one multi handle running all of its transfers.
  virtual int32_t GetMaxConnects();
  // The defaults of RequestUrl's context.
  virtual void InitRequestContext(THttpRequestContext& context);

  // ---- requests
  void RequestUrl(const std::wstring& url, TObject* tag, THttpReceivedEvent onReceived,
                  const TRequestUrlOptions& options = {});
  void QueueHttpRequest(THttpRequestContext& context);
  // The two requests of a ranged download (THttpBigGet): the service's
  // defaults with no tag, no condition, no-cache, queued at the end, and
  // gzip accepted only when asked. RequestHead fetches the headers only
  // (HEAD); RequestRange the bytes first..last, both included.
  void RequestHead(const std::wstring& url, bool gzip, THttpReceivedEvent onReceived);
  void RequestRange(const std::wstring& url, bool gzip, int64_t first, int64_t last,
                    THttpReceivedEvent onReceived);
  // One run: start queued channels, advance running ones, answer finished
  // ones. A run entered from a callback of a running one only answers.
  void PumpHttpService();
  // Makes or frees the traffic log for the trace level; true when tracing.
  bool UpdateTrafficLog();

  // ---- network state
  // Set when a transfer could not resolve or connect; cleared by the next
  // success. The listeners are called (sender = the service) on each change.
  bool NetworkFailure = false;
  std::vector<TNotifyEvent> NetworkStateListeners;
  void FireNetworkStateChanged();
  // Appends "_c_" + a random number to the URL of no-cache requests.
  bool CacheBuster = false;

  // ---- state
  // UTC time of the last "Date:" header (0 until one was seen).
  TDateTime ServerTime() const { return FServerTime; }
  const std::wstring& TrafficLogFileName() const { return FTrafficLogFileName; }
  TTrafficLog* TrafficLog() const { return FTrafficLog.get(); }
  bool Asynchronous() const { return FAsynchronous; }
  TCurlShare* Share() const { return FShare; }
  size_t QueuedCount() const { return FQueued.size(); }
  size_t ActiveCount() const { return FActive.size(); }
  int32_t HostActiveCount(const std::string& hostKey) const;
  // True while the service runs its pump on the pool and on its own shorter
  // timer (an asynchronous service, while it has channels).
  bool SelfPumping() const { return FBusyTimer && FBusyTimer->Enabled(); }
  // The hidden window that the sockets of a self-pumping service wake (null
  // for the others).
  HWND WakeWindow() const { return FWakeWindow; }

 private:
  friend class THttpChannel;

  void StartQueuedChannels();
  void AdvanceActiveChannels();
  void CompleteDoneChannels();
  bool ConfigureChannelCurl(THttpChannel& channel, TCurlShare* share, int32_t maxConnects);
  void FillReceiveContext(THttpChannel& channel, TEasyCurl& easy,
                          THttpReceiveContext& context);
  void TakeServerTime(const TRawByteStringDynArray& headers);
  void ReleaseHostSlot(const std::string& hostKey);
  void UpdateBusyTimer();
  void BusyPump();
  void WakeProc(TWindowMessage& message);
  void WatchSockets();

  std::unique_ptr<TCurlShare> FOwnShare;
  TCurlShare* FShare = nullptr;
  std::unique_ptr<TTrafficLog> FTrafficLog;
  std::vector<std::unique_ptr<THttpChannel>> FActive;
  std::vector<std::unique_ptr<THttpChannel>> FQueued;
  std::vector<std::unique_ptr<THttpChannel>> FDone;
  std::map<std::string, int32_t> FHostCounts;
  std::wstring FTrafficLogFileName;
  TDateTime FServerTime = 0;
  bool FAsynchronous = false;
  bool FInPumpSteps = false;
  // Registered with the 45 ms pool: while the service has channels.
  bool FInPool = false;
  // An asynchronous service on the 45 ms pool also pumps itself on this
  // shorter timer while it has channels (stopped when it has none).
  std::unique_ptr<TTimer> FBusyTimer;
  // Between ticks, a socket that is ready wakes the service at once: a
  // transfer step (the answer of a small request, the next range of a
  // download) waits for its data, not for the next tick.
  HWND FWakeWindow = nullptr;
};

// The per-program owner of the HTTP layer: configures every transfer.
class THttpServiceSingleton : public TObject {
 public:
  // Seeds the random numbers of the cache buster once.
  THttpServiceSingleton();
  // Frees the process-wide curl share and runs CurlGlobalCleanup.
  ~THttpServiceSingleton() override;
  THttpServiceSingleton(const THttpServiceSingleton&) = delete;
  THttpServiceSingleton& operator=(const THttpServiceSingleton&) = delete;

  // Called for every transfer just before it starts.
  virtual void SetupEasyCurl(TEasyCurl& easy, bool useUserProxy) = 0;
  // The same with the request's own anti-block choice; the base ignores the
  // choice (a singleton without proxy rules has nothing to choose).
  virtual void SetupRequestCurl(TEasyCurl& easy, bool useUserProxy, THttpAntiBlock antiBlock);
  // Called after every transfer that ended with curl result 0.
  virtual void TransferSucceeded(TEasyCurl& easy);

  // CA certificates (PEM) handed to curl for every transfer; none until a
  // program sets them.
  void SetCACertificates(const std::string& pem);
  const TCurlBlob& CABlob() const { return FCABlob; }

 private:
  std::string FCAData;
  TCurlBlob FCABlob{nullptr, 0, 0};
};

// Registers the process's singleton (main thread); raises Exception
// "HttpServiceSingleton already assigned" when one is registered.
void SetHttpServiceSingleton(std::unique_ptr<THttpServiceSingleton> singleton);
THttpServiceSingleton* GetHttpServiceSingleton();
// Frees the registered singleton (also done when the process ends).
void FreeHttpServiceSingleton();

// The share of the services made on the main thread, made on first use.
TCurlShare* ProcessCurlShare();
void FreeProcessCurlShare();

// A random number 0 <= n < range of the HTTP layer (range > 0).
uint32_t HttpRandom(uint32_t range);
