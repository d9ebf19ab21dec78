/*
 * Wraps libcurl's handles in objects that run one HTTP transfer at a time. A TEasyCurl holds the
 * options, the streams and the callbacks of a transfer, and a TPerformEasyCurl drives it through a
 * multi handle, which may come from the pool of a TCurlShare. The caller sets up the easy object,
 * calls StartPerform, repeats Perform while it returns true, and then calls FinishPerform, which
 * fetches the result and detaches the handle. During Perform libcurl calls back into the
 * TEasyCurl, which moves data between libcurl and the streams. CurlGlobalInit must have succeeded
 * before these objects are made, or they stay without a handle.
 */
#include "net/CurlUtil.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>

#include "common/DateTimeConvert.h"
#include "common/DebugUtil.h"

namespace {

// Announced body lengths from here on are not reserved ahead.
constexpr int64_t MaxReservedResponse = int64_t{1} << 30;

const wchar_t* const ShareTag = L"TCurlShare";
const wchar_t* const SListTag = L"TCurlSList";
const wchar_t* const PerformTag = L"TPerformEasyCurl";

// Set while this thread runs curl_multi_perform: a callback that runs a
// message loop must not re-enter curl on the same thread.
thread_local bool InsidePerform = false;

// The destructor clears the flag instead of restoring an earlier value. That suffices because
// Perform returns before making a second scope on a thread whose flag is already set.
class TInsidePerformScope {
 public:
  TInsidePerformScope() { InsidePerform = true; }
  ~TInsidePerformScope() { InsidePerform = false; }
  TInsidePerformScope(const TInsidePerformScope&) = delete;
  TInsidePerformScope& operator=(const TInsidePerformScope&) = delete;
};

// curl_share_setopt is bound for integers and data pointers but not for callbacks, so the lock
// functions travel as data pointers.
template <class F>
const void* CallbackPointer(F function) {
  return reinterpret_cast<const void*>(function);
}

template <class F>
TCurlAnyCallback AnyCallback(F function) {
  return reinterpret_cast<TCurlAnyCallback>(function);
}

bool StartsWithStatusLine(const char* data, size_t length) {
  return length >= 5 && std::memcmp(data, "HTTP/", 5) == 0;
}

void TruncateStream(TStream& stream) {
  stream.SetSize(0);
  stream.Seek(0, soBeginning);
}

}  // namespace

bool InsideCurlMultiPerform() { return InsidePerform; }

// ---------------------------------------------------------------- TCurlShare

TCurlShare::TCurlShare() {
  if (!CurlGlobalInitDone()) {
    GlobalDebug().Error(L"CURL not initialized", ShareTag);
    return;
  }
  // Made before the share handle, so multi handles are still pooled when curl_share_init fails.
  FPool = std::make_unique<TFIFOContainer>(CreateFIFOItem<TFIFOItem>, 1000);
  FHandle = Curl.curl_share_init();
  if (!FHandle) {
    GlobalDebug().Error(L"curl_share_init is nil", ShareTag);
    return;
  }
  auto setPointer = [this](int32_t option, const void* value) {
    return Curl.curl_share_setopt_pointer(FHandle, option, value);
  };
  auto setShare = [this](int32_t kind) {
    return Curl.curl_share_setopt_int32(FHandle, CURLSHOPT_SHARE, kind);
  };
  // The lock functions and their user pointer are set before any data is shared. The chain must
  // stop at the first failure, because CheckShareOption has then freed the handle and cleared
  // FHandle, which the next call would use.
  if (!CheckShareOption(L"CURLSHOPT_USERDATA", setPointer(CURLSHOPT_USERDATA, this), false) ||
      !CheckShareOption(L"CURLSHOPT_LOCKFUNC",
                        setPointer(CURLSHOPT_LOCKFUNC, CallbackPointer(&LockData)), false) ||
      !CheckShareOption(L"CURLSHOPT_UNLOCKFUNC",
                        setPointer(CURLSHOPT_UNLOCKFUNC, CallbackPointer(&UnlockData)),
                        false) ||
      !CheckShareOption(L"CURLSHOPT_SHARE CURL_LOCK_DATA_DNS", setShare(CURL_LOCK_DATA_DNS),
                        true) ||
      !CheckShareOption(L"CURLSHOPT_SHARE CURL_LOCK_DATA_SSL_SESSION",
                        setShare(CURL_LOCK_DATA_SSL_SESSION), true) ||
      !CheckShareOption(L"CURLSHOPT_SHARE CURL_LOCK_DATA_CONNECT",
                        setShare(CURL_LOCK_DATA_CONNECT), true))
    return;
  CheckShareOption(L"CURLSHOPT_SHARE CURL_LOCK_DATA_PSL", setShare(CURL_LOCK_DATA_PSL), true);
}

// A kind of data this libcurl cannot share is accepted and simply stays unshared: code 5 for
// CURL_LOCK_DATA_PSL returns true. The same code for CURLSHOPT_LOCKFUNC frees the share, since
// sharing without locks would let threads corrupt the data.
bool TCurlShare::CheckShareOption(const wchar_t* optionText, TCurlShareCode code,
                                  bool dataKind) {
  if (code == CURLSHE_OK) return true;
  if (dataKind && (code == CURLSHE_BAD_OPTION || code == CURLSHE_NOT_BUILT_IN)) return true;
  GlobalDebug().Error(L"curl_share_setopt " + std::wstring(optionText) + L" " +
                          std::to_wstring(code),
                      ShareTag);
  Curl.curl_share_cleanup(FHandle);
  FHandle = nullptr;
  return false;
}

TCurlShare::~TCurlShare() {
  if (!CurlApiBound()) return;  // the process is ending: the DLL is gone
  if (FHandle) {
    // libcurl refuses to free a share that an easy handle still uses, so the transfers attached to
    // it must be gone before this object. Their destructors also hand multi handles back to it.
    TCurlShareCode code = Curl.curl_share_cleanup(FHandle);
    if (code != CURLSHE_OK)
      GlobalDebug().Error(L"curl_share_cleanup " + std::to_wstring(code), ShareTag);
    FHandle = nullptr;
  }
  if (!FPool) return;
  while (FPool->Count() > 0) {
    auto* multi = static_cast<TCurlMultiHandle*>(FPool->TakeItem());
    try {
      if (multi) Curl.curl_multi_cleanup(multi);
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, ShareTag);
    }
  }
}

// The kind of data and the access mode are ignored: one lock serves them all, and it guards the
// pool of multi handles as well.
void __cdecl TCurlShare::LockData(TCurlEasyHandle*, int32_t, int32_t, void* user) {
  static_cast<TCurlShare*>(user)->FLock.Enter();
}

void __cdecl TCurlShare::UnlockData(TCurlEasyHandle*, int32_t, void* user) {
  static_cast<TCurlShare*>(user)->FLock.Leave();
}

// The handle belongs to the caller until PushMulti returns it. Null means the pool has none, and
// TPerformEasyCurl then creates its own.
TCurlMultiHandle* TCurlShare::PopMulti() {
  std::lock_guard<TCriticalSection> guard(FLock);
  if (!FPool || FPool->Count() == 0) return nullptr;
  return static_cast<TCurlMultiHandle*>(FPool->TakeItem());
}

// Takes over the handle, which must have no easy handle attached any more. Without a pool it is
// freed at once.
void TCurlShare::PushMulti(TCurlMultiHandle* multi) {
  std::lock_guard<TCriticalSection> guard(FLock);
  if (FPool && multi) {
    FPool->Push(multi);
  } else if (multi && CurlApiBound()) {
    Curl.curl_multi_cleanup(multi);
  }
}

// ---------------------------------------------------------------- TCurlSList

TCurlSList::~TCurlSList() {
  if (FList && CurlApiBound()) Curl.curl_slist_free_all(FList);
}

void TCurlSList::AddStrings(const TRawByteStringDynArray& lines) {
  for (const std::string& line : lines) {
    // libcurl copies the text and returns the head of the list. On failure it returns null and
    // leaves the existing list intact, so FList is assigned only on success and the lines added
    // before the failure are kept.
    TCurlSListNode* list = Curl.curl_slist_append(FList, line.c_str());
    if (!list) {
      GlobalDebug().Error(L"curl_slist_append is nil", SListTag);
      return;
    }
    FList = list;
  }
}

// ---------------------------------------------------------------- TEasyCurl

TEasyCurl::TEasyCurl() {
  if (!CurlGlobalInitDone()) {
    GlobalDebug().Error(L"CURL not initialized", L"TEasyCurl");
    return;
  }
  FHandle = Curl.curl_easy_init();
  if (!FHandle) {
    GlobalDebug().Error(L"curl_easy_init is nil", L"TEasyCurl");
    return;
  }
  // A failure up to here leaves Handle() null, by which TPerformEasyCurl recognises an unusable
  // object and drops it. The streams are made afterwards, and Reset takes a missing FOwnResponse
  // as the sign of a failed construction.
  if (!InstallCallbacks()) {
    ReleaseHandle();
    return;
  }
  FOwnRequestBody = std::make_unique<TMemoryStream>();
  FOwnResponse = std::make_unique<TMemoryStream>();
  FHeaderStream = std::make_unique<TMemoryStream>();
  Reset();
}

TEasyCurl::~TEasyCurl() { ReleaseHandle(); }

bool TEasyCurl::InstallCallbacks() {
  struct TCallbackOption {
    const wchar_t* Name;
    int32_t Option;
    TCurlAnyCallback Callback;
  };
  const TCallbackOption callbacks[] = {
      {L"CURLOPT_SEEKFUNCTION", CURLOPT_SEEKFUNCTION, AnyCallback(&SeekCallback)},
      {L"CURLOPT_READFUNCTION", CURLOPT_READFUNCTION, AnyCallback(&ReadCallback)},
      {L"CURLOPT_WRITEFUNCTION", CURLOPT_WRITEFUNCTION, AnyCallback(&WriteCallback)},
      {L"CURLOPT_HEADERFUNCTION", CURLOPT_HEADERFUNCTION, AnyCallback(&HeaderCallback)},
  };
  for (const TCallbackOption& c : callbacks) {
    if (!CheckCode(c.Name, Curl.curl_easy_setopt_callback(FHandle, c.Option, c.Callback)))
      return false;
  }
  const std::pair<const wchar_t*, int32_t> dataOptions[] = {
      {L"CURLOPT_HEADERDATA", CURLOPT_HEADERDATA},
      {L"CURLOPT_WRITEDATA", CURLOPT_WRITEDATA},
      {L"CURLOPT_READDATA", CURLOPT_READDATA},
      {L"CURLOPT_SEEKDATA", CURLOPT_SEEKDATA},
  };
  // Each callback receives this object as its user pointer, so the object must stay at the same
  // address as long as the handle lives.
  for (const auto& [name, option] : dataOptions) {
    if (!CheckCode(name, Curl.curl_easy_setopt_pointer(FHandle, option, this))) return false;
  }
  return true;
}

// Does nothing while a transfer is attached, since libcurl may be using the streams. Returns to
// the object's own streams and forgets the header lines; options already set on the curl handle,
// such as the URL or the range, and the time condition stay in force.
void TEasyCurl::Reset() {
  if (FBusy || !FOwnResponse) return;
  FOwnRequestBody->Clear();
  FOwnResponse->Clear();
  FHeaderStream->Clear();
  FRequestBody = FOwnRequestBody.get();
  FResponse = FOwnResponse.get();
  FClearResponseOnHeader = true;
  FHeaderLines.clear();
  FTransferResult = CURLE_OK;
}

void TEasyCurl::ReleaseHandle() {
  if (!FHandle) return;
  if (CurlApiBound()) {
    // Drops the options first, so that the cleanup no longer holds callbacks pointing into an
    // object that is being destroyed.
    Curl.curl_easy_reset(FHandle);
    Curl.curl_easy_cleanup(FHandle);
  }
  FHandle = nullptr;
}

bool TEasyCurl::CheckHandle(const wchar_t* setter) const {
  if (FHandle) return true;
  GlobalDebug().Error(std::wstring(setter) + L" Handle is nil", ClassName());
  return false;
}

bool TEasyCurl::CheckCode(const wchar_t* optionName, TCurlCode code) const {
  if (code == CURLE_OK) return true;
  GlobalDebug().Error(L"curl_easy_setopt " + std::wstring(optionName) + L" " +
                          std::to_wstring(code),
                      ClassName());
  return false;
}

bool TEasyCurl::SetInt(const wchar_t* setter, const wchar_t* optionName, int32_t option,
                       int32_t value) {
  return CheckHandle(setter) &&
         CheckCode(optionName, Curl.curl_easy_setopt_int32(FHandle, option, value));
}

bool TEasyCurl::SetPointer(const wchar_t* setter, const wchar_t* optionName, int32_t option,
                           const void* value) {
  return CheckHandle(setter) &&
         CheckCode(optionName, Curl.curl_easy_setopt_pointer(FHandle, option, value));
}

bool TEasyCurl::SetInt64(const wchar_t* setter, const wchar_t* optionName, int32_t option,
                         int64_t value) {
  return CheckHandle(setter) &&
         CheckCode(optionName, Curl.curl_easy_setopt_int64(FHandle, option, value));
}

bool TEasyCurl::SetUrl(const std::string& url) {
  FUrl = url;
  return SetPointer(L"SetUrl", L"CURLOPT_URL", CURLOPT_URL, FUrl.c_str());
}

// To libcurl an empty text means no proxy at all, even if an environment variable names one.
bool TEasyCurl::SetProxy(const std::string& proxy) {
  FProxy = proxy;
  return SetPointer(L"SetProxy", L"CURLOPT_PROXY", CURLOPT_PROXY, FProxy.c_str());
}

// An empty text makes libcurl offer every encoding it was built with and decode the answer itself.
bool TEasyCurl::SetEncoding(const std::string& encoding) {
  FEncoding = encoding;
  return SetPointer(L"SetEncoding", L"CURLOPT_ACCEPT_ENCODING", CURLOPT_ACCEPT_ENCODING,
                    FEncoding.c_str());
}

// 0 turns following off. With 5, a sixth redirect ends the transfer with CURLE_TOO_MANY_REDIRECTS;
// -1 follows without a limit.
bool TEasyCurl::SetRedirect(int32_t n) {
  return SetInt(L"SetRedirect", L"CURLOPT_FOLLOWLOCATION", CURLOPT_FOLLOWLOCATION,
                n != 0 ? 1 : 0) &&
         SetInt(L"SetRedirect", L"CURLOPT_MAXREDIRS", CURLOPT_MAXREDIRS, n);
}

bool TEasyCurl::SetBigBuffer(int32_t size) {
  return SetInt(L"SetBigBuffer", L"CURLOPT_BUFFERSIZE", CURLOPT_BUFFERSIZE, size);
}

// Both ends are included: 0 and 99 give "0-99", which is 100 bytes. A negative value at either end
// removes the range, so a range with an open end cannot be asked for here.
bool TEasyCurl::SetRange(int64_t from, int64_t to) {
  if (from < 0 || to < 0) {
    FRange.clear();
    return SetPointer(L"SetRange", L"CURLOPT_RANGE", CURLOPT_RANGE, nullptr);
  }
  FRange = std::to_string(from) + "-" + std::to_string(to);
  return SetPointer(L"SetRange", L"CURLOPT_RANGE", CURLOPT_RANGE, FRange.c_str());
}

// Null detaches the handle from its share, which has to happen before the share can be freed.
bool TEasyCurl::SetShare(TCurlShare* share) {
  return SetPointer(L"SetShare", L"CURLOPT_SHARE", CURLOPT_SHARE,
                    share ? share->Handle() : nullptr);
}

bool TEasyCurl::SetSSLOptions(int32_t options) {
  return SetInt(L"SetSSLOptions", L"CURLOPT_SSL_OPTIONS", CURLOPT_SSL_OPTIONS, options);
}

bool TEasyCurl::SetSSLVersion(int32_t version) {
  return SetInt(L"SetSSLVersion", L"CURLOPT_SSLVERSION", CURLOPT_SSLVERSION, version);
}

bool TEasyCurl::SetSSLVerifyPeer(bool verify) {
  return SetInt(L"SetSSLVerifyPeer", L"CURLOPT_SSL_VERIFYPEER", CURLOPT_SSL_VERIFYPEER,
                verify ? 1 : 0);
}

bool TEasyCurl::SetPipeWait(bool wait) {
  return SetInt(L"SetPipeWait", L"CURLOPT_PIPEWAIT", CURLOPT_PIPEWAIT, wait ? 1 : 0);
}

// If the blob's Flags are 0, its bytes must stay in place for as long as the handle may use them.
bool TEasyCurl::SetCAInfoBlob(const TCurlBlob* blob) {
  return SetPointer(L"SetCAInfoBlob", L"CURLOPT_CAINFO_BLOB", CURLOPT_CAINFO_BLOB, blob);
}

// Works together with SetLowSpeedTime: a transfer slower than this limit for that many seconds
// ends with CURLE_OPERATION_TIMEDOUT. 0 for either one switches the check off.
bool TEasyCurl::SetLowSpeedLimit(int32_t bytesPerSecond) {
  return SetInt(L"SetLowSpeedLimit", L"CURLOPT_LOW_SPEED_LIMIT", CURLOPT_LOW_SPEED_LIMIT,
                bytesPerSecond);
}

bool TEasyCurl::SetLowSpeedTime(int32_t seconds) {
  return SetInt(L"SetLowSpeedTime", L"CURLOPT_LOW_SPEED_TIME", CURLOPT_LOW_SPEED_TIME,
                seconds);
}

// An if-modified-since condition is remembered here, but libcurl is told CURL_TIMECOND_NONE.
// BeforePerform writes the request header itself, and libcurl does not withhold a body after
// comparing dates on its own. Other conditions go to libcurl unchanged.
bool TEasyCurl::SetTimeCondition(int32_t condition, int64_t value) {
  const int32_t curlCondition = condition == CURL_TIMECOND_IFMODSINCE ? CURL_TIMECOND_NONE
                                                                      : condition;
  if (!SetInt(L"SetTimeCondition", L"CURLOPT_TIMECONDITION", CURLOPT_TIMECONDITION,
              curlCondition))
    return false;
  FTimeCondition = condition;
  TCurlCode code = Curl.curl_easy_setopt_int64(FHandle, CURLOPT_TIMEVALUE_LARGE, value);
  const wchar_t* name = L"CURLOPT_TIMEVALUE_LARGE";
  // This libcurl lacks the 64-bit option, so the low 32 bits of the value go through the older
  // one.
  if (code == CURLE_UNKNOWN_OPTION) {
    code = Curl.curl_easy_setopt_int32(FHandle, CURLOPT_TIMEVALUE,
                                       static_cast<int32_t>(value & 0xFFFFFFFF));
    name = L"CURLOPT_TIMEVALUE";
  }
  if (!CheckCode(name, code)) return false;
  FTimeValue = value;
  return true;
}

bool TEasyCurl::SetIfModifiedSince(int64_t value) {
  return value != 0 ? SetTimeCondition(CURL_TIMECOND_IFMODSINCE, value)
                    : SetTimeCondition(CURL_TIMECOND_NONE, 0);
}

// Both options are needed, since libcurl calls the debug function only while verbose mode is on.
// Switching off also takes the callback away.
bool TEasyCurl::SetTrace(bool on) {
  if (!SetInt(L"SetTrace", L"CURLOPT_VERBOSE", CURLOPT_VERBOSE, on ? 1 : 0)) return false;
  TCurlCode code = Curl.curl_easy_setopt_callback(
      FHandle, CURLOPT_DEBUGFUNCTION, on ? AnyCallback(&DebugCallback) : nullptr);
  return CheckCode(L"CURLOPT_DEBUGFUNCTION", code) &&
         SetPointer(L"SetTrace", L"CURLOPT_DEBUGDATA", CURLOPT_DEBUGDATA, this);
}

// Ignored while a transfer is attached. The lines take effect in the next BeforePerform, which
// builds the curl list from them.
void TEasyCurl::SetHeaders(const TRawByteStringDynArray& lines) {
  if (!FBusy) FHeaderLines = lines;
}

// The stream is not owned and must outlive the transfer. Null means that no body is wanted, and
// BeforePerform then asks for headers alone. With clearOnHeader set, a new status line empties the
// stream, so anything already in it is lost.
void TEasyCurl::SetResponseStream(TStream* stream, bool clearOnHeader) {
  FResponse = stream;
  FClearResponseOnHeader = clearOnHeader;
}

bool TEasyCurl::GetInfo(const wchar_t* getter, const wchar_t* infoName, int32_t info,
                        void* value) {
  if (!FHandle) {
    GlobalDebug().Error(std::wstring(getter) + L" Handle is nil", ClassName());
    return false;
  }
  TCurlCode code = Curl.curl_easy_getinfo(FHandle, info, value);
  if (code == CURLE_OK) return true;
  GlobalDebug().Error(L"curl_easy_getinfo " + std::wstring(infoName) + L" " +
                          std::to_wstring(code),
                      ClassName());
  return false;
}

int32_t TEasyCurl::GetResponseCode() {
  // libcurl writes a C long through the pointer. The result is 0 both when the query fails and
  // when no answer has arrived yet.
  long code = 0;
  if (!GetInfo(L"GetResponseCode", L"CURLINFO_RESPONSE_CODE", CURLINFO_RESPONSE_CODE, &code))
    return 0;
  return code;
}

std::string TEasyCurl::GetContentType() {
  // The text belongs to the easy handle and may vanish with its next use, so it is returned as a
  // copy. It stays null when the answer had no such header.
  const char* text = nullptr;
  if (!GetInfo(L"GetContentType", L"CURLINFO_CONTENT_TYPE", CURLINFO_CONTENT_TYPE, &text) ||
      !text)
    return std::string();
  return text;
}

std::string TEasyCurl::GetPrimaryIp() {
  const char* text = nullptr;
  if (!GetInfo(L"GetPrimaryIp", L"CURLINFO_PRIMARY_IP", CURLINFO_PRIMARY_IP, &text) || !text)
    return std::string();
  return text;
}

int64_t TEasyCurl::GetFileTime() {
  if (!FHandle) {
    GlobalDebug().Error(L"GetFileTime Handle is nil", ClassName());
    return 0;
  }
  int64_t time = 0;
  TCurlCode code = Curl.curl_easy_getinfo(FHandle, CURLINFO_FILETIME_T, &time);
  // These two codes mean that this libcurl does not know the 64-bit query, so the 32-bit one is
  // tried. A time the server did not send comes back as -1, which is passed on as it is; 0 stands
  // for a failed query.
  if (code == CURLE_UNKNOWN_OPTION || code == CURLE_BAD_FUNCTION_ARGUMENT) {
    long time32 = 0;
    code = Curl.curl_easy_getinfo(FHandle, CURLINFO_FILETIME, &time32);
    time = time32;
  }
  if (code == CURLE_OK) return time;
  GlobalDebug().Error(L"curl_easy_getinfo CURLINFO_FILETIME* " + std::to_wstring(code),
                      ClassName());
  return 0;
}

// Splits the collected header bytes at CRLF, CR or LF and returns the lines of the last answer.
// The empty line that ends a block is kept as an entry, because the test for a following answer
// looks for it: "HTTP/1.1 200 OK", "A: 1" and the blank line give three entries.
TRawByteStringDynArray TEasyCurl::GetHeaderLines() const {
  TRawByteStringDynArray lines;
  if (!FHeaderStream) return lines;
  const char* p = static_cast<const char*>(FHeaderStream->Memory());
  const char* end = p + FHeaderStream->Size();
  while (p < end) {
    const char* lineEnd = p;
    while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
    std::string line(p, lineEnd);
    // A new status line after a finished block starts the next answer
    // (trailer lines after a chunked body stay with their answer).
    if (!lines.empty() && lines.back().empty() && line.compare(0, 5, "HTTP/") == 0)
      lines.clear();
    lines.push_back(std::move(line));
    p = lineEnd;
    // CR followed by LF counts as one line end; otherwise each header would be followed by an
    // empty entry.
    if (p < end && *p == '\r') {
      ++p;
      if (p < end && *p == '\n') ++p;
    } else if (p < end) {
      ++p;  // LF
    }
  }
  return lines;
}

std::wstring TEasyCurl::InfoTypeName(int32_t infoType) {
  static const wchar_t* const names[] = {L"Info",    L"Header In",   L"Header Out",
                                         L"Data In", L"Data Out",    L"SSL Data In",
                                         L"SSL Data Out"};
  if (infoType < 0 || infoType > 6) return std::wstring();
  return names[infoType];
}

namespace {

// A line of the header lines starts with the name (compared without regard
// to case).
bool HasHeaderLine(const TRawByteStringDynArray& lines, const std::string& name) {
  for (const std::string& line : lines)
    if (line.size() >= name.size() &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          // The casts matter for bytes above 127: tolower is undefined for negative values.
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      return true;
  return false;
}

}  // namespace

// Turns the fields into request options just before the handle is attached. The method follows
// from the streams: a body that is not empty makes a POST, anything else a GET, and a missing
// response stream drops the body of the answer.
bool TEasyCurl::BeforePerform() {
  if (!CheckHandle(L"BeforePerform")) return false;
  const wchar_t* const setter = L"BeforePerform";
  int64_t bodySize = FRequestBody ? FRequestBody->GetStreamSize() : 0;
  if (bodySize > 0) {
    // Whoever filled the stream usually left its position at the end; without the rewind,
    // ReadCallback would find nothing to send.
    FRequestBody->SetPosition(0);
    if (!SetInt(setter, L"CURLOPT_POST", CURLOPT_POST, 1) ||
        !SetInt64(setter, L"CURLOPT_POSTFIELDSIZE_LARGE", CURLOPT_POSTFIELDSIZE_LARGE, bodySize))
      return false;
  } else if (!SetInt(setter, L"CURLOPT_HTTPGET", CURLOPT_HTTPGET, 1)) {
    return false;
  }
  // Has to follow CURLOPT_HTTPGET, because setting that option clears CURLOPT_NOBODY again.
  if (!FResponse && !SetInt(setter, L"CURLOPT_NOBODY", CURLOPT_NOBODY, 1)) return false;
  // Without this option libcurl does not collect the document's time, and GetFileTime would have
  // nothing to report.
  if (!SetInt(setter, L"CURLOPT_FILETIME", CURLOPT_FILETIME, 1)) return false;
  FHeaderList.reset();
  // Works on a copy, so the added condition line does not pile up in FHeaderLines from one
  // transfer to the next.
  TRawByteStringDynArray lines = FHeaderLines;
  // A header the caller supplied takes precedence. The date counts in days, hence the division by
  // 86400: a value of 86400 is one day after the epoch and gives Fri, 02 Jan 1970 00:00:00 GMT.
  if (FTimeCondition == CURL_TIMECOND_IFMODSINCE && FTimeValue != 0 &&
      !HasHeaderLine(lines, "If-Modified-Since:"))
    lines.push_back("If-Modified-Since: " +
                    FormatRFC1123Date(UnixEpochDateTime + static_cast<double>(FTimeValue) / 86400));
  if (!lines.empty()) {
    FHeaderList = std::make_unique<TCurlSList>();
    FHeaderList->AddStrings(lines);
  }
  // libcurl keeps the pointer without copying the list, so FHeaderList must live until the handle
  // is detached. Null removes the list of an earlier transfer.
  return SetPointer(setter, L"CURLOPT_HTTPHEADER", CURLOPT_HTTPHEADER,
                    FHeaderList ? FHeaderList->List() : nullptr);
}

// A status line starts a new answer (a redirect, an interim or a proxy
// answer before the final one): the headers collected so far and, when
// asked, the body received so far belong to the earlier answer. Other lines
// (including the trailers after a chunked body) are only appended.
void TEasyCurl::HeaderReceived(const char* data, size_t length) {
  if (StartsWithStatusLine(data, length)) {
    // The next answer has a length of its own, so its first body bytes may reserve again.
    FResponseReserved = false;
    FHeaderStream->Clear();
    if (FResponse && FClearResponseOnHeader) TruncateStream(*FResponse);
  }
  FHeaderStream->WriteBuffer(data, static_cast<int32_t>(length));
}

// A memory-stream body would otherwise grow step by step, each step
// reallocating and copying what arrived so far (steps of at most 10 MB: a
// 100 MB body is copied many times over). With the length the answer
// announces, the block is made that large once; size and position stay as
// they are, so what the stream holds is the same either way. Lengths of a
// gigabyte or more, or a block that cannot be had, leave the growth as it
// was.
void TEasyCurl::ReserveResponse() {
  // Set before anything can fail, so the attempt is made once per answer and not for each piece of
  // data.
  FResponseReserved = true;
  auto* memory = dynamic_cast<TMemoryStream*>(FResponse);
  int64_t length = -1;
  if (!memory || Curl.curl_easy_getinfo(FHandle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                                        &length) != CURLE_OK)
    return;
  if (length <= 0 || length >= MaxReservedResponse) return;
  try {
    // Counts from the current position, so that data already in front is kept: at position 1000 an
    // announced 5000 bytes reserve 6000. For a compressed body the announced length is the
    // compressed one, and the stream may still grow beyond it.
    memory->Reserve(memory->GetPosition() + length);
  } catch (const std::exception&) {
  }
}

size_t __cdecl TEasyCurl::WriteCallback(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<TEasyCurl*>(user);
  // Exceptions must not unwind through libcurl's C code, so each callback catches them and answers
  // with a value libcurl understands.
  try {
    size_t length = size * count;
    // Without a response stream the data counts as taken and is dropped. If the stream stores
    // fewer bytes than it was given, the smaller number makes libcurl end the transfer with
    // CURLE_WRITE_ERROR.
    size_t taken = length;
    if (length > 0 && self->FResponse) {
      if (!self->FResponseReserved) self->ReserveResponse();
      taken = static_cast<size_t>(self->FResponse->Write(data, static_cast<int32_t>(length)));
    }
    if (self->OnWrite) self->OnWrite(*self);
    return taken;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, self->ClassName());
  } catch (...) {
  }
  return 0;
}

size_t __cdecl TEasyCurl::ReadCallback(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<TEasyCurl*>(user);
  try {
    size_t length = size * count;
    // Returning 0 tells libcurl that the body has ended, which is also the answer when there is no
    // body stream. The request is capped at INT32_MAX because the stream counts in 32 bits.
    size_t read = 0;
    if (length > 0 && self->FRequestBody)
      read = static_cast<size_t>(self->FRequestBody->Read(
          data, static_cast<int32_t>(std::min<size_t>(length, INT32_MAX))));
    if (self->OnRead) self->OnRead(*self);
    return read;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, self->ClassName());
  } catch (...) {
  }
  // Not 0, which would pass for a regular end of the body; this value ends the transfer with
  // CURLE_ABORTED_BY_CALLBACK.
  return CURL_READFUNC_ABORT;
}

size_t __cdecl TEasyCurl::HeaderCallback(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<TEasyCurl*>(user);
  try {
    size_t length = size * count;
    if (length > 0) self->HeaderReceived(data, length);
    // Runs after the line has been stored, so the handler already finds it in GetHeaderLines.
    if (self->OnHeader) self->OnHeader(*self);
    return length;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, self->ClassName());
  } catch (...) {
  }
  return 0;
}

int __cdecl TEasyCurl::SeekCallback(void* user, int64_t offset, int origin) {
  auto* self = static_cast<TEasyCurl*>(user);
  try {
    if (!self->FRequestBody) return CURL_SEEKFUNC_FAIL;
    // libcurl seeks when it has to send the body again, for instance after a redirect. The cast
    // relies on TSeekOrigin using the numbers of SEEK_SET, SEEK_CUR and SEEK_END.
    self->FRequestBody->Seek(offset, static_cast<TSeekOrigin>(origin));
    return CURL_SEEKFUNC_OK;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, self->ClassName());
  } catch (...) {
  }
  return CURL_SEEKFUNC_FAIL;
}

int __cdecl TEasyCurl::DebugCallback(TCurlEasyHandle* handle, int32_t infoType, char* data,
                                     size_t size, void* user) {
  auto* self = static_cast<TEasyCurl*>(user);
  try {
    // Copied with its explicit size, because the data is not zero-terminated and may be binary.
    if (self->OnTrace) self->OnTrace(*self, handle, infoType, std::string(data, size));
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, self->ClassName());
  } catch (...) {
  }
  // libcurl expects 0 here, so a failing trace handler does not disturb the transfer.
  return 0;
}

// ---------------------------------------------------------------- TPerformEasyCurl

TPerformEasyCurl::TPerformEasyCurl(TCurlShare* share, int32_t maxConnects,
                                   TEasyCurlClass easyClass)
    : FShare(share) {
  if (!CurlGlobalInitDone()) {
    GlobalDebug().Error(L"CURL not initialized", PerformTag);
    return;
  }
  if (share) FMulti = share->PopMulti();
  if (!FMulti) FMulti = Curl.curl_multi_init();
  if (!FMulti) {
    GlobalDebug().Error(L"curl_multi_init is nil", PerformTag);
    return;
  }
  // Set on pooled handles too, since an earlier user may have left another limit. Negative values
  // become -1. A failure is logged and otherwise ignored, as the transfer works without the limit.
  TCurlMultiCode code = Curl.curl_multi_setopt_int32(FMulti, CURLMOPT_MAXCONNECTS,
                                                     maxConnects < 0 ? -1 : maxConnects);
  if (code != CURLM_OK)
    GlobalDebug().Error(L"curl_multi_setopt_int32 CURLMOPT_MAXCONNECTS " +
                            std::to_wstring(code),
                        PerformTag);
  FEasy = easyClass ? easyClass() : std::make_unique<TEasyCurl>();
  // From here on a non-null FEasy has a valid handle, which StartPerform relies on.
  if (FEasy && !FEasy->Handle()) FEasy.reset();
  if (FEasy && share) FEasy->SetShare(share);
}

TPerformEasyCurl::~TPerformEasyCurl() {
  if (!CurlApiBound()) return;  // the process is ending: the DLL is gone
  if (FEasy) {
    // The order matters: the easy handle leaves the multi handle, then the share, and is freed
    // before the multi handle goes back to the pool. The next user of that handle must not find a
    // foreign transfer in it.
    FinishPerform();
    if (FShare) FEasy->SetShare(nullptr);
    FEasy.reset();
  }
  if (!FMulti) return;
  if (FShare)
    FShare->PushMulti(FMulti);
  else
    Curl.curl_multi_cleanup(FMulti);
  FMulti = nullptr;
}

bool TPerformEasyCurl::StartPerform() {
  if (!FMulti) {
    GlobalDebug().Error(L"StartPerform Handle is nil", PerformTag);
    return false;
  }
  if (!FEasy) {
    GlobalDebug().Error(L"StartPerform EasyCurl is nil", PerformTag);
    return false;
  }
  if (!FEasy->BeforePerform()) {
    FinishPerform();
    return false;
  }
  TCurlMultiCode code = Curl.curl_multi_add_handle(FMulti, FEasy->Handle());
  if (code != CURLM_OK) {
    GlobalDebug().Error(L"curl_multi_add_handle " + std::to_wstring(code), PerformTag);
    FinishPerform();
    return false;
  }
  // Set only once the handle is attached. From now on Reset and SetHeaders hold off, and
  // FinishPerform knows that there is a handle to remove.
  FEasy->FBusy = true;
  return true;
}

// Moves the transfer on as far as it can go without waiting. True means it is still running and
// Perform must be called again; false means it has ended or curl_multi_perform failed, and
// FinishPerform is due.
bool TPerformEasyCurl::Perform() {
  if (!FMulti) {
    GlobalDebug().Error(L"Perform Handle is nil", PerformTag);
    return false;
  }
  // A message loop run inside a callback can arrive here again. The answer "still running" keeps
  // that inner caller from finishing a transfer that is in the middle of a callback.
  if (InsidePerform) return true;
  int running = 0;
  TCurlMultiCode code;
  {
    TInsidePerformScope scope;
    do {
      code = Curl.curl_multi_perform(FMulti, &running);
    } while (code == CURLM_CALL_MULTI_PERFORM);
  }
  return code == CURLM_OK && running > 0;
}

void TPerformEasyCurl::FinishPerform() {
  if (!FMulti) {
    GlobalDebug().Error(L"FinishPerform Handle is nil", PerformTag);
    return;
  }
  if (!FEasy) {
    GlobalDebug().Error(L"FinishPerform EasyCurl is nil", PerformTag);
    return;
  }
  int queued = 0;
  // The messages have to be read before the handle is removed, because removal discards its
  // message. Messages that do not belong to the current transfer are skipped.
  while (TCurlMsg* message = Curl.curl_multi_info_read(FMulti, &queued)) {
    if (FEasy->FBusy && message->Msg == CURLMSG_DONE &&
        message->EasyHandle == FEasy->Handle()) {
      FEasy->FTransferResult = message->Data.Result;
      break;
    }
  }
  // Makes a repeated call harmless, as well as one after a failed StartPerform or from the
  // destructor.
  if (!FEasy->FBusy) return;
  Curl.curl_multi_remove_handle(FMulti, FEasy->Handle());
  FEasy->FBusy = false;
  // The header list may go only now, after the removal, since libcurl was using its memory until
  // then.
  FEasy->FHeaderList.reset();
}
