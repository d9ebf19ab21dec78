/*
 * Runs HTTP requests through curl in small steps on whichever thread pumps the service. A request
 * becomes a THttpChannel that moves from FQueued through FActive to FDone and ends in its
 * OnReceived callback; one that cannot start goes straight to FDone, so it is answered too.
 * PumpHttpService makes these moves and is called by the timer pool, by the service's own timer
 * and by socket messages, or directly by the owner. A process-wide registry holds the singleton,
 * which sets up the curl object of a transfer, and the curl share used by services created on the
 * main thread.
 */
#include "net/TransportUtil.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <random>

#include "common/Exceptions.h"
#include "common/OSUtil.h"
#include "common/ProgramServices.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "net/EncodingUtil.h"

namespace {

std::string StreamBytes(TStream* stream) {
  // A memory stream is copied straight from its buffer rather than read through.
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(stream))
    return std::string(static_cast<const char*>(memory->Memory()),
                       static_cast<size_t>(memory->Size()));
  return StreamToRawByteString(stream);
}

// Folds ASCII letters only, so the result does not depend on the locale. A string shorter than the
// prefix does not match.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (i >= s.size()) return false;
    char a = s[i], b = prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// The process's singleton and curl share, freed in this order at the end.
struct TTransportRegistry {
  std::unique_ptr<THttpServiceSingleton> Singleton;
  std::unique_ptr<TCurlShare> Share;
  ~TTransportRegistry() {
    Singleton.reset();
    Share.reset();
  }
};

TProgramService<TTransportRegistry> GRegistry(L"TransportUtil");

TTransportRegistry& Registry() { return GRegistry.Get(); }

std::minstd_rand& RandomEngine() {
  // Mixing in the process id gives two processes started at the same tick different sequences.
  static std::minstd_rand engine(static_cast<uint32_t>(TTickCount::Now()) ^
                                 (GetOwnProcessId() << 16));
  return engine;
}

}  // namespace

// ---------------------------------------------------------------- contexts

void InitHttpRequestContext(THttpRequestContext& context) { context = THttpRequestContext(); }

void ClearHttpReceiveContext(THttpReceiveContext& context) { context = THttpReceiveContext(); }

uint32_t HttpRandom(uint32_t range) {
  // Both bounds are inclusive, so a range of 10 gives 0 to 9. A range of 0 wraps to the full 32
  // bits.
  return std::uniform_int_distribution<uint32_t>(0, range - 1)(RandomEngine());
}

// ---------------------------------------------------------------- THttpChannel

// One request from queueing to its answer.
class THttpChannel : public TObject {
 public:
  THttpChannel(THttpService& service, bool noUserProxy, TRawByteStringDynArray headerLines,
               std::string url, const THttpRequestContext& context)
      : Service(service),
        Request(context),
        SentUrl(std::move(url)),
        SentHeaders(std::move(headerLines)),
        NoUserProxy(noUserProxy) {
    // The copy lets the caller free its stream once the request is queued. An empty body leaves
    // BodyCopy null, and no request body is set later.
    if (context.Body && context.Body->GetStreamSize() > 0) {
      BodyCopy = std::make_unique<TMemoryStream>();
      BodyCopy->CopyFrom(*context.Body, 0);
    }
    Request.Body = nullptr;  // the caller's stream is not used after this
    // Taken over here, so the tag is freed even when the request never runs. CompleteDoneChannels
    // hands it to the receive context.
    if (Request.TagOwned && Request.Tag) OwnedTag.reset(Request.Tag);
  }

  // The easy object; switches curl's trace on when it is wanted.
  TEasyCurl* Easy() {
    // Null until ConfigureChannelCurl has created Perform.
    TEasyCurl* easy = Perform ? Perform->Easy() : nullptr;
    if (easy && !TraceOn && (Request.Trace || Service.GetTraceLevel() == 2)) {
      // Capturing this is valid because the channel stays at one address: the lists move only its
      // unique_ptr.
      easy->OnTrace = [this](TEasyCurl&, TCurlEasyHandle*, int32_t infoType,
                             const std::string& text) { TracePiece(infoType, text); };
      TraceOn = easy->SetTrace(true);
    }
    return easy;
  }

  void TracePiece(int32_t infoType, const std::string& data) {
    std::wstring name = TEasyCurl::InfoTypeName(infoType);
    // A heading is written only when the kind of data changes, so consecutive pieces of one kind
    // run on under a single heading.
    if (name != LastTraceName) {
      TraceText += "CURL: " + TextToUtf8(name) + "\r\n";
      LastTraceName = name;
    }
    TraceText += data;
    if (Service.UpdateTrafficLog()) Service.TrafficLog()->WriteCurl("", infoType, data);
  }

  // A plain reference: the service clears its three lists in its destructor, so queued and running
  // channels end before it does.
  THttpService& Service;
  THttpRequestContext Request;
  std::string SentUrl;
  TRawByteStringDynArray SentHeaders;
  bool NoUserProxy;
  std::unique_ptr<TMemoryStream> BodyCopy;
  std::unique_ptr<TObject> OwnedTag;
  std::unique_ptr<TPerformEasyCurl> Perform;
  std::string TraceText;
  std::wstring LastTraceName;
  bool TraceOn = false;
  // Set when OnProgress returned false; the transfer must then not be reported as a success.
  bool Cancelled = false;
  // 0 marks a channel that never started, which is answered with CURLE_FAILED_INIT.
  uint64_t StartTick = 0;
  // The socket that wakes the service for this transfer (WatchSockets).
  SOCKET WatchedSocket = INVALID_SOCKET;
  uint64_t EndTick = 0;
};

// ---------------------------------------------------------------- TTrafficLog

TTrafficLog::TTrafficLog(const std::wstring& fileName) : TBaseDebug(fileName, false, true) {}

void TTrafficLog::AddLine(const std::string& text) {
  if (text.empty()) return;
  FPending += text;
  // Header lines that already end in a line break do not get a second one.
  if (text.back() != '\n' && text.back() != '\r') FPending += "\r\n";
}

void TTrafficLog::FlushPending(bool asText) {
  if (FPending.empty()) return;
  // Text goes out as one message without its trailing line breaks. Bodies and headers take the raw
  // path, so their bytes are not converted from UTF-8.
  if (asText) {
    std::wstring text = Utf8ToText(FPending);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    Message(text);
  } else {
    Raw(FPending);
  }
  FPending.clear();
}

void TTrafficLog::WriteTraffic(const std::string& name, TEasyCurl& easy, uint64_t durationMs) {
  AddLine("Name: " + name + "; Duration: " + std::to_string(durationMs));
  AddLine("Request Url: " + easy.GetUrl());
  AddLine("Request Headers:");
  for (const std::string& line : easy.HeaderLinesToSend()) AddLine(line);
  std::string requestBody = StreamBytes(easy.RequestBodyStream());
  AddLine("Request Body(" + std::to_string(requestBody.size()) + "):");
  if (!requestBody.empty()) {
    // The flushes on both sides of the body keep its raw bytes apart from the text lines in
    // FPending.
    FlushPending(true);
    AddLine(requestBody);
    FlushPending(false);
  }
  int32_t status = easy.GetResponseCode();
  AddLine("Response Code: " + std::to_string(status) +
          " CURLE:" + std::to_string(easy.TransferResult()));
  FlushPending(true);
  std::string headers = StreamBytes(easy.HeaderStream());
  AddLine("Response Headers(" + std::to_string(headers.size()) + "):");
  if (!headers.empty()) {
    FlushPending(true);
    AddLine(headers);
    FlushPending(false);
  }
  size_t bodySize = 0;
  // Only a response held in memory is logged; for any other stream the summary line shows size 0.
  if (auto* body = dynamic_cast<TMemoryStream*>(easy.ResponseStream())) {
    std::string bytes = StreamBytes(body);
    bodySize = bytes.size();
    AddLine("Response Body(" + std::to_string(bodySize) + "):");
    if (!bytes.empty()) {
      FlushPending(true);
      AddLine(bytes);
      FlushPending(false);
    }
  }
  FlushPending(true);
  GlobalDebug().Message(L"Traffic Url:" + Utf8ToText(easy.GetUrl()) +
                        L" Result:" + std::to_wstring(status) +
                        L" Size:" + std::to_wstring(bodySize));
  // Forgets the last trace key, so the next curl piece after this record gets its heading again.
  FLastTraceKey = "-";
}

void TTrafficLog::WriteCurl(const std::string& name, int32_t infoType, const std::string& data) {
  std::string typeName = TextToUtf8(TEasyCurl::InfoTypeName(infoType));
  if (typeName.empty()) return;
  std::string key = name + typeName;
  // The key joins name and kind, so a change of either starts a new heading.
  if (key != FLastTraceKey) {
    AddLine(name.empty() ? "CURL: " + typeName : "Name: " + name + "; CURL: " + typeName);
    FLastTraceKey = key;
  }
  AddLine(data);
  FlushPending(false);
}

// ---------------------------------------------------------------- THttpService

THttpService::THttpService(bool asynchronous, const std::wstring& trafficLogName,
                           bool nameIsFullPath) {
  FTrafficLogFileName = trafficLogName.empty() ? L"HttpTraffic.log" : trafficLogName;
  if (!nameIsFullPath) FTrafficLogFileName = GetExeFolder() + FTrafficLogFileName;
  // A service created on another thread gets its own share, which keeps its curl state apart from
  // that of the main thread.
  if (CurrentThreadId() == GetMainThreadId()) {
    FShare = ProcessCurlShare();
  } else {
    FOwnShare = std::make_unique<TCurlShare>();
    FShare = FOwnShare.get();
  }
  if (asynchronous) {
    FAsynchronous = true;
    // Without a timer pool there is neither timer nor wake window, and the owner has to call
    // PumpHttpService itself.
    if (TimerPool45()) {
      FBusyTimer = std::make_unique<TTimer>(BusyPumpIntervalMs);
      // Starts disabled; UpdateBusyTimer enables it when the first request is queued.
      FBusyTimer->ChangeEnabled(false);
      FBusyTimer->SetOnTimer([this](TObject*) { BusyPump(); });
      FWakeWindow = AllocateUtilWindow(TWindowMethod::Of<&THttpService::WakeProc>(this));
    }
  }
}

THttpService::~THttpService() {
  // Everything that can call the pump goes first (window, timer, pool entry), so no pump runs
  // while the lists are being emptied.
  if (FWakeWindow) DeallocateUtilWindow(FWakeWindow);
  FWakeWindow = nullptr;
  FBusyTimer.reset();
  if (FInPool) {
    if (TTimerPool* pool = TimerPool45()) pool->Remove(this);
  }
  // Requests still in the lists end without a callback, and the tags they own are freed with them.
  // The share goes after the channels because their curl objects use it.
  FDone.clear();
  FActive.clear();
  FQueued.clear();
  FOwnShare.reset();
  FTrafficLog.reset();
}

void THttpService::GetDefaultHeader(std::string& text) { text.clear(); }

void THttpService::PrepareUrl(std::wstring&, bool&) {}

int32_t THttpService::GetMaxConnects() { return 4 * static_cast<int32_t>(MaxActiveChannels); }

void THttpService::InitRequestContext(THttpRequestContext& context) {
  InitHttpRequestContext(context);
}

void THttpService::RequestUrl(const std::wstring& url, TObject* tag,
                              THttpReceivedEvent onReceived, const TRequestUrlOptions& options) {
  THttpRequestContext context;
  InitRequestContext(context);
  context.Url = url;
  context.Tag = tag;
  context.IfModifiedSince = options.IfModifiedSince;
  context.OnReceived = std::move(onReceived);
  context.TagOwned = options.TagOwned;
  context.AtHead = options.AtHead;
  context.NoCache = options.NoCache;
  context.AntiBlock = options.AntiBlock;
  QueueHttpRequest(context);
}

namespace {

void InitBigGetContext(THttpService& service, THttpRequestContext& context,
                       const std::wstring& url, bool gzip, THttpReceivedEvent onReceived) {
  service.InitRequestContext(context);
  context.Url = url;
  context.OnReceived = std::move(onReceived);
  context.TagOwned = true;
  // Besides the no-cache header this drops If-Modified-Since, so the answer cannot turn into a 304
  // by date.
  context.NoCache = true;
  context.Gzip = gzip;
}

}  // namespace

void THttpService::RequestHead(const std::wstring& url, bool gzip,
                               THttpReceivedEvent onReceived) {
  THttpRequestContext context;
  InitBigGetContext(*this, context, url, gzip, std::move(onReceived));
  context.NoBody = true;
  QueueHttpRequest(context);
}

void THttpService::RequestRange(const std::wstring& url, bool gzip, int64_t first, int64_t last,
                                THttpReceivedEvent onReceived) {
  THttpRequestContext context;
  InitBigGetContext(*this, context, url, gzip, std::move(onReceived));
  context.RangeFrom = first;
  context.RangeTo = last;
  QueueHttpRequest(context);
}

void THttpService::QueueHttpRequest(THttpRequestContext& context) {
  TRawByteStringDynArray headers = context.Headers;
  // Headers from the context replace the default User-Agent altogether; it is added only to an
  // empty list.
  if (headers.empty()) {
    std::string agent;
    GetDefaultHeader(agent);
    if (!agent.empty()) headers.push_back("User-Agent: " + agent);
  }
  std::wstring url = context.Url;
  if (context.NoCache) {
    headers.push_back("Pragma: no-cache");
    // The random parameter makes the address new to caches on the way: "/a" becomes "/a?_c_123"
    // and "/a?x=1" becomes "/a?x=1&_c_123".
    if (CacheBuster)
      url += (url.find(L'?') == std::wstring::npos ? L"?_c_" : L"&_c_") +
             std::to_wstring(HttpRandom(0x7FFFFFFF));
  }
  // The request's hook sees the address with the cache parameter, and PrepareUrl then has the last
  // word on address and proxy. context.Url keeps the original, which is what the callback gets.
  if (context.OnPrepareUrl) context.OnPrepareUrl(url, *this);
  bool noUserProxy = false;
  PrepareUrl(url, noUserProxy);
  // Only queues: no curl object exists until a pump starts the channel, so the callback cannot run
  // inside this call.
  FQueued.push_back(std::make_unique<THttpChannel>(*this, noUserProxy, std::move(headers),
                                                   TextToUtf8(url), context));
  UpdateBusyTimer();
}

// A tick of the busy timer: one run, and when transfers that ended in it
// made room for queued ones, a second run at once that starts them (rather
// than a tick later).
void THttpService::BusyPump() {
  size_t active = FActive.size();
  PumpHttpService();
  // With a limit of at least 4, going from 4 active to 3 gives a second run. Going from 3 to 3
  // does not, even if one transfer ended and another started.
  if (!FQueued.empty() && FActive.size() < std::min(active, MaxActiveChannels))
    PumpHttpService();
}

// A socket's readiness comes as a posted message, ahead of input, paint and
// timer messages; while the user's input or a paint waits, the wake leaves
// the step to the next tick, so a fast transfer cannot hold the window
// loop. Errors stay here, as they do for a tick.
void THttpService::WakeProc(TWindowMessage& message) {
  if (message.Msg != SocketWakeMessage) {
    message.Result = DefWindowProcW(FWakeWindow, message.Msg, message.WParam, message.LParam);
    return;
  }
  message.Result = 0;
  // FInPumpSteps is set when a handler inside a step dispatches messages. The high word of
  // GetQueueStatus tells what is waiting in the queue now, the low word only what arrived since
  // the last look.
  if (FInPumpSteps || HIWORD(GetQueueStatus(QS_INPUT | QS_PAINT)) != 0) return;
  try {
    PumpHttpService();
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"THttpService");
  }
}

// Each running transfer's sockets (connecting, sending or receiving) report
// their readiness to the wake window; a socket is watched once per
// transfer. The sockets are non-blocking already, as curl keeps them.
void THttpService::WatchSockets() {
  if (!FWakeWindow || !Curl.curl_multi_fdset) return;
  fd_set read, write, except;
  for (const auto& channel : FActive) {
    // Each channel has a multi handle of its own, so the sets filled below hold only this
    // transfer's sockets.
    TCurlMultiHandle* multi = channel->Perform ? channel->Perform->Multi() : nullptr;
    int maxFd = -1;
    FD_ZERO(&read);
    FD_ZERO(&write);
    FD_ZERO(&except);
    if (!multi || Curl.curl_multi_fdset(multi, &read, &write, &except, &maxFd) != 0) continue;
    for (const fd_set* set : {&read, &write}) {
      // A Winsock fd_set is a counted array of handles, so it is walked by index and not by
      // testing socket numbers.
      for (u_int i = 0; i < std::min<u_int>(set->fd_count, FD_SETSIZE); ++i) {
        const SOCKET socket = set->fd_array[i];
        // A socket found in both sets is registered once, because the first set has already
        // recorded it.
        if (socket == channel->WatchedSocket) continue;
        WSAAsyncSelect(socket, FWakeWindow, SocketWakeMessage,
                       FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
        channel->WatchedSocket = socket;
      }
    }
  }
}

// The 45 ms pool bounds the latency of every step of a transfer: a small
// file needs a few steps, so a batch of them would wait mostly for ticks.
// While there are channels the service therefore runs the same pump on a
// timer of its own as well. Without channels the pump has nothing to do:
// the service then leaves the pool as well as stopping its timer, so that
// an idle service never wakes the thread (the pool rests once nobody is on
// it, and a program's window loop otherwise woke 22 times a second for
// nothing).
void THttpService::UpdateBusyTimer() {
  // No timer means that the service is pumped by its owner, so there is nothing to switch.
  if (!FBusyTimer) return;
  // Finished channels count too, so an answer still waiting in FDone gets another pump.
  const bool busy = !FActive.empty() || !FQueued.empty() || !FDone.empty();
  try {
    if (busy != FInPool) {
      // Set first: a refused system timer still leaves the registration
      // linked, and it must be removed all the same.
      FInPool = busy;
      if (TTimerPool* pool = TimerPool45()) {
        if (busy)
          pool->Add(this, [this](TObject*) { PumpHttpService(); });
        else
          pool->Remove(this);
      }
    }
    FBusyTimer->ChangeEnabled(busy);
  } catch (const std::exception& e) {
    // A refused system timer: the other of the two still pumps, and the
    // next change of the channels tries again.
    GlobalDebug().Exception(&e, L"THttpService");
  }
}

bool THttpService::UpdateTrafficLog() {
  // The level is read at each call, so tracing can be switched while the program runs; level 0
  // closes the log.
  if (GetTraceLevel() == 0) {
    FTrafficLog.reset();
    return false;
  }
  if (!FTrafficLog) FTrafficLog = std::make_unique<TTrafficLog>(FTrafficLogFileName);
  return true;
}

void THttpService::FireNetworkStateChanged() {
  // Works on a copy, because a listener may add or remove entries while it is being called.
  std::vector<TNotifyEvent> listeners = NetworkStateListeners;
  for (const TNotifyEvent& listener : listeners) {
    if (listener) listener(this);
  }
}

int32_t THttpService::HostActiveCount(const std::string& hostKey) const {
  auto it = FHostCounts.find(hostKey);
  return it == FHostCounts.end() ? 0 : it->second;
}

void THttpService::ReleaseHostSlot(const std::string& hostKey) {
  // A request without a host key was never counted, so it has no slot to give back.
  if (hostKey.empty()) return;
  auto it = FHostCounts.find(hostKey);
  // An entry that reaches zero is erased, so the map holds only hosts with running transfers.
  if (it != FHostCounts.end() && --it->second <= 0) FHostCounts.erase(it);
}

void THttpService::PumpHttpService() {
  if (!FInPumpSteps) {
    // A nested call, as from an OnProgress handler that pumps, skips the steps because the outer
    // call is still walking the lists. The scope object clears the flag even when a step throws.
    struct TStepsScope {
      bool& Flag;
      explicit TStepsScope(bool& flag) : Flag(flag) { Flag = true; }
      ~TStepsScope() { Flag = false; }
    } scope(FInPumpSteps);
    StartQueuedChannels();
    AdvanceActiveChannels();
  }
  // Callbacks run with the flag clear, so a handler may queue a new request and pump until that
  // one is answered.
  CompleteDoneChannels();
  UpdateBusyTimer();
  // Comes after the steps, since it is there that curl opens its sockets.
  WatchSockets();
  // Nothing left to do: the receive buffers kept for further transfers go
  // back to the system.
  if (FActive.empty() && FQueued.empty() && FDone.empty()) CurlReleaseSpareBuffers();
}

// Channels of a host at its limit stay queued; the others overtake them in
// their own order.
void THttpService::StartQueuedChannels() {
  size_t i = 0;
  while (FActive.size() < MaxActiveChannels && i < FQueued.size()) {
    const THttpRequestContext& request = FQueued[i]->Request;
    if (!request.HostKey.empty() && HostActiveCount(request.HostKey) > request.HostLimit) {
      ++i;
      continue;
    }
    std::unique_ptr<THttpChannel> channel = std::move(FQueued[i]);
    // The index stays where it is: erasing moves the next queued channel into this place.
    FQueued.erase(FQueued.begin() + static_cast<ptrdiff_t>(i));
    bool started = ConfigureChannelCurl(*channel, FShare, GetMaxConnects()) &&
                   channel->Perform->StartPerform();
    // No start tick and no host slot have been set at this point, so the channel is answered as a
    // failed start and there is no slot to release.
    if (!started) {
      FDone.push_back(std::move(channel));
      continue;
    }
    channel->StartTick = TTickCount::Now();
    if (!channel->Request.HostKey.empty()) ++FHostCounts[channel->Request.HostKey];
    // Puts the started channel first in the stepping order; it does not let it overtake others in
    // the queue.
    if (channel->Request.AtHead)
      FActive.insert(FActive.begin(), std::move(channel));
    else
      FActive.push_back(std::move(channel));
  }
}

void THttpService::AdvanceActiveChannels() {
  size_t i = 0;
  while (i < FActive.size()) {
    THttpChannel& channel = *FActive[i];
    bool running = channel.Perform->Perform();
    // The handler is asked only while the transfer still runs, so it cannot cancel one that has
    // just finished.
    if (running && channel.Request.OnProgress) {
      TEasyCurl* easy = channel.Perform->Easy();
      if (easy && !channel.Request.OnProgress(*easy)) {
        running = false;
        channel.Cancelled = true;
      }
    }
    if (running) {
      ++i;
      continue;
    }
    std::unique_ptr<THttpChannel> done = std::move(FActive[i]);
    FActive.erase(FActive.begin() + static_cast<ptrdiff_t>(i));
    // The slot is released before the callback, so a request for the same host can take it on the
    // next pump.
    ReleaseHostSlot(done->Request.HostKey);
    done->Perform->FinishPerform();
    done->EndTick = TTickCount::Now();
    TEasyCurl* easy = done->Perform->Easy();
    // A cancelled transfer may still carry CURLE_OK, which the callback would take for success. A
    // real curl error is kept.
    if (done->Cancelled && easy && easy->TransferResult() == CURLE_OK)
      easy->SetTransferResult(CURLE_ABORTED_BY_CALLBACK);
    FDone.push_back(std::move(done));
  }
}

void THttpService::CompleteDoneChannels() {
  while (!FDone.empty()) {
    // Taken off the list before the callback, so a nested pump inside the handler cannot deliver
    // it a second time.
    std::unique_ptr<THttpChannel> channel = std::move(FDone.front());
    FDone.erase(FDone.begin());
    THttpReceiveContext context;
    context.Tag = channel->Request.Tag;
    context.Url = channel->Request.Url;
    TEasyCurl* easy = channel->Perform ? channel->Perform->Easy() : nullptr;
    if (!easy || channel->StartTick == 0)
      context.CurlResult = CURLE_FAILED_INIT;
    else
      FillReceiveContext(*channel, *easy, context);
    if (channel->Request.OnReceived) {
      // The context now owns the tag. Unless the handler moves it out, it is freed when this round
      // of the loop ends; without a handler the channel frees it.
      context.OwnedTag = std::move(channel->OwnedTag);
      channel->Request.OnReceived(context);
    }
  }
}

void THttpService::FillReceiveContext(THttpChannel& channel, TEasyCurl& easy,
                                      THttpReceiveContext& context) {
  // The traffic record is written first, while the response stream is still as the transfer left
  // it.
  if (UpdateTrafficLog()) FTrafficLog->WriteTraffic("", easy, channel.EndTick - channel.StartTick);
  context.CurlResult = easy.TransferResult();
  context.PrimaryIp = easy.GetPrimaryIp();
  int64_t fileTime = easy.GetFileTime();
  if (context.CurlResult == CURLE_OK) {
    // Listeners hear only of changes: the first success after a failure calls them, further
    // successes do not.
    if (NetworkFailure) {
      NetworkFailure = false;
      FireNetworkStateChanged();
    }
    if (THttpServiceSingleton* singleton = GetHttpServiceSingleton())
      singleton->TransferSucceeded(easy);
    context.ResponseCode = easy.GetResponseCode();
    if (context.ResponseCode == 200 || context.ResponseCode == 206) {
      if (auto* body = dynamic_cast<TMemoryStream*>(easy.ResponseStream())) {
        // Writing has left the position at the end, so the stream is rewound for the handler.
        body->SetPosition(0);
        // The stream belongs to the channel's curl object and lives only as long as the callback;
        // a handler that needs the data later must copy it.
        context.Body = body;
      }
      // Covers a server that ignores the date condition and sends the file anyway: a file time of
      // 100 against a condition of 200 is reported as 304 without a body. Equal times are not
      // converted.
      if (easy.TimeCondition() == CURL_TIMECOND_IFMODSINCE && easy.TimeValue() != 0 &&
          fileTime > 0 && fileTime < easy.TimeValue()) {
        context.ResponseCode = 304;
        context.Body = nullptr;
      }
    }
  } else if ((context.CurlResult == CURLE_COULDNT_RESOLVE_PROXY ||
              context.CurlResult == CURLE_COULDNT_RESOLVE_HOST ||
              context.CurlResult == CURLE_COULDNT_CONNECT) &&
             !NetworkFailure) {
    // Only failures to resolve or connect count as a lost network. Other errors, such as a
    // timeout, leave the flag as it was.
    NetworkFailure = true;
    FireNetworkStateChanged();
  }
  context.Headers = easy.GetHeaderLines();
  TakeServerTime(context.Headers);
  context.FileTime = fileTime;
  context.ContentType = easy.GetContentType();
  context.Trace = channel.TraceText;
}

void THttpService::TakeServerTime(const TRawByteStringDynArray& headers) {
  for (const std::string& line : headers) {
    if (!StartsWithNoCase(line, "Date: ")) continue;
    TDateTime time = ParseRFC822Date(line.substr(6));
    // A date that cannot be parsed leaves the previous server time in place. Only the first Date
    // line is looked at.
    if (time != 0) FServerTime = time;
    return;
  }
}

bool THttpService::ConfigureChannelCurl(THttpChannel& channel, TCurlShare* share,
                                        int32_t maxConnects) {
  // A channel is configured once; a second call is refused rather than replacing a curl object
  // that may be in use.
  if (channel.Perform) return false;
  channel.Perform = std::make_unique<TPerformEasyCurl>(share, maxConnects, nullptr);
  // Goes through Easy() so that a wanted trace is switched on before the transfer starts.
  TEasyCurl* easy = channel.Easy();
  if (!easy) return false;
  const THttpRequestContext& request = channel.Request;
  easy->SetHeaders(channel.SentHeaders);
  easy->SetUrl(channel.SentUrl);
  easy->SetBigBuffer(0x100000);
  if (request.PipeWait) easy->SetPipeWait(true);
  // NoCache wins over a given date, since the condition could otherwise suppress the fresh copy
  // that was asked for.
  if (!request.NoCache) easy->SetIfModifiedSince(request.IfModifiedSince);
  if (request.Gzip) easy->SetGzip();
  easy->SetRedirect(request.MaxRedirects);
  // Runs before the request's speed and SSL settings, so these are applied on top of what the
  // singleton chose.
  if (THttpServiceSingleton* singleton = GetHttpServiceSingleton())
    singleton->SetupRequestCurl(*easy, !channel.NoUserProxy, request.AntiBlock);
  if (channel.BodyCopy) easy->OwnRequestBody()->CopyFrom(*channel.BodyCopy, 0);
  if (request.NoBody) easy->SetResponseStream(nullptr, true);
  // Both ends 0 mean no range. A range from 0 to 99 is still set, because its end is not 0.
  if (request.RangeFrom != 0 || request.RangeTo != 0)
    easy->SetRange(request.RangeFrom, request.RangeTo);
  // For these three settings 0 means not given, and the value already in the curl object stays.
  if (request.LowSpeedTime != 0) easy->SetLowSpeedTime(request.LowSpeedTime);
  if (request.LowSpeedLimit != 0) easy->SetLowSpeedLimit(request.LowSpeedLimit);
  if (request.SslVersion != 0) easy->SetSSLVersion(request.SslVersion);
  return true;
}

// ---------------------------------------------------------------- singleton

THttpServiceSingleton::THttpServiceSingleton() { RandomEngine(); }

THttpServiceSingleton::~THttpServiceSingleton() {
  // The share has to be released before curl's global cleanup, after which no curl handle may be
  // used.
  FreeProcessCurlShare();
  CurlGlobalCleanup();
}

void THttpServiceSingleton::TransferSucceeded(TEasyCurl&) {}

// The base version ignores the anti-block value and applies only the common setup.
void THttpServiceSingleton::SetupRequestCurl(TEasyCurl& easy, bool useUserProxy,
                                             THttpAntiBlock) {
  SetupEasyCurl(easy, useUserProxy);
}

void THttpServiceSingleton::SetCACertificates(const std::string& pem) {
  FCAData = pem;
  // The blob points into FCAData, so the string must outlive the transfers that use it, and the
  // pointer must be set again whenever the string changes.
  FCABlob.Data = FCAData.empty() ? nullptr : FCAData.data();
  FCABlob.Length = FCAData.size();
  FCABlob.Flags = 0;  // curl reads the singleton's copy
}

void SetHttpServiceSingleton(std::unique_ptr<THttpServiceSingleton> singleton) {
  // An existing singleton is not replaced silently; it has to be freed first.
  if (Registry().Singleton) throw Exception(L"HttpServiceSingleton already assigned");
  Registry().Singleton = std::move(singleton);
}

THttpServiceSingleton* GetHttpServiceSingleton() { return Registry().Singleton.get(); }

void FreeHttpServiceSingleton() {
  // Moved out of the registry before it is destroyed, so code that runs during the destruction
  // already finds no singleton.
  std::unique_ptr<THttpServiceSingleton> doomed = std::move(Registry().Singleton);
}

TCurlShare* ProcessCurlShare() {
  // Created at first use, so a call after FreeProcessCurlShare makes a new share.
  if (!Registry().Share) Registry().Share = std::make_unique<TCurlShare>();
  return Registry().Share.get();
}

void FreeProcessCurlShare() {
  // The registry is emptied first here as well. Transfers attached to the share must have ended,
  // since curl refuses to free a share still in use.
  std::unique_ptr<TCurlShare> doomed = std::move(Registry().Share);
}
