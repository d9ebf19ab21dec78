/*
 * Downloads one file through the HTTP service as a chain of callbacks. Start asks for the headers,
 * and HeadDone chooses between ranges and a single GET from the announced size. In range mode
 * RangeDone hands each block to TakeBlock and asks for the next one, so FReceived is both the
 * progress and the next offset. Bind wraps each callback so that an answer for a destroyed object
 * does nothing. The download ends in OnDone or, through Fail, in OnError.
 */
#include "setup/HttpBigGetUtil.h"

#include <cctype>
#include <charconv>

#include "common/DebugUtil.h"
#include "net/SystemIds.h"

namespace {

bool IsContentLengthLine(const std::string& line, std::string& rest) {
  static const char prefix[] = "content-length:";
  const size_t n = sizeof(prefix) - 1;
  if (line.size() < n) return false;
  // The prefix is already lower case, so only the line's character is converted. The cast keeps
  // bytes above 127 from reaching tolower as negative values, which is undefined.
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
  rest = line.substr(n);
  return true;
}

// Cuts spaces and control characters, such as a trailing CR, which would make the number parse
// stop early.
std::string TrimRaw(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

int64_t ContentLengthOfHeaders(const TRawByteStringDynArray& headers) {
  int64_t total = 0;
  for (const std::string& line : headers) {
    std::string rest;
    if (!IsContentLengthLine(line, rest)) continue;
    const std::string value = TrimRaw(rest);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole value must be a number: "1200" counts, "1200x" and an empty value leave the total
    // as it was. A later valid line replaces an earlier one.
    if (ec == std::errc() && end == value.data() + value.size() && !value.empty()) total = n;
  }
  return total;
}

THttpBigGet::THttpBigGet(const std::wstring& url, THttpService& service, TStream* output,
                         uint32_t rangeSize, bool gzip)
    : FRangeSize(rangeSize),
      FUrl(url),
      FOutput(output),
      FGzip(gzip),
      FService(service),
      FSelf(std::make_shared<THttpBigGet*>(this)) {}

// Clears the shared cell, so a callback that still holds it during the destruction finds null.
THttpBigGet::~THttpBigGet() { *FSelf = nullptr; }

THttpReceivedEvent THttpBigGet::Bind(void (THttpBigGet::*method)(THttpReceiveContext&)) {
  // Weak, so that a queued callback does not keep the cell alive after the object is gone.
  std::weak_ptr<THttpBigGet*> self = FSelf;
  return [self, method](THttpReceiveContext& context) {
    std::shared_ptr<THttpBigGet*> alive = self.lock();
    if (alive && *alive) ((*alive)->*method)(context);
  };
}

void THttpBigGet::Start() { FService.RequestHead(FUrl, FGzip, Bind(&THttpBigGet::HeadDone)); }

void THttpBigGet::HeadDone(THttpReceiveContext& context) {
  FTotal = ContentLengthOfHeaders(context.Headers);
  if (OnProgress) OnProgress(0, FTotal);
  // A size of 0, meaning none was announced, is below any usable range size and goes to the single
  // GET, as does a range size of 0.
  if (FTotal >= static_cast<int64_t>(FRangeSize) && FRangeSize > 0) {
    FReceived = 0;
    RequestNextRange();
    return;
  }
  FService.RequestUrl(FUrl, nullptr, Bind(&THttpBigGet::WholeFileDone),
                      {.TagOwned = true, .NoCache = true});
}

void THttpBigGet::RequestNextRange() {
  // The end offset is inclusive, hence the -1. With a total of 2500 and a range size of 1000 the
  // requests are 0-999, 1000-1999 and 2000-2499.
  FBlockLength = std::min<int64_t>(FTotal - FReceived, FRangeSize);
  FService.RequestRange(FUrl, FGzip, FReceived, FReceived + FBlockLength - 1,
                        Bind(&THttpBigGet::RangeDone));
}

void THttpBigGet::Fail(int32_t code, const std::wstring& text, THttpReceiveContext& context) {
  GlobalDebug().Error(L"THttpBigGet: " + text + L" ResponseCode=" +
                      std::to_wstring(context.ResponseCode) + L" received=" +
                      std::to_wstring(FReceived) + L" url=" + FUrl);
  if (OnError) OnError(code, text, context);  // may free this object
}

void THttpBigGet::TakeBlock(TMemoryStream& body) {
  FReceived += body.Size();
  if (FOutput && body.Size() > 0) FOutput->WriteBuffer(body.Memory(), body.Size());
  if (OnProgress) OnProgress(FReceived, FTotal);
  if (OnData) OnData(true, body);
  // The block is emptied after OnData returns, so a handler must copy what it wants to keep.
  body.Clear();
}

void THttpBigGet::RangeDone(THttpReceiveContext& context) {
  TMemoryStream* body = context.Body;
  const bool partial = body && context.ResponseCode == 206;
  // A whole-file answer to a range request: the file itself while nothing
  // was received yet, never a block to add after earlier ones.
  const bool wholeFile = body && context.ResponseCode == 200 && FReceived == 0;
  if (!partial && !wholeFile) {
    Fail(ErrorBlock, L"Error: download file block", context);
    return;
  }
  if (partial && body->Size() == 0) {
    // With three retries, the fourth empty answer in a row fails the download.
    if (++FEmptyRanges > EmptyRangeRetries) {
      Fail(ErrorBlock, L"Error: download file block", context);
      return;
    }
    RequestNextRange();
    return;
  }
  // Any block with data starts the count of empty answers again.
  FEmptyRanges = 0;
  TakeBlock(*body);
  if (partial && FReceived < FTotal) {
    RequestNextRange();
    return;
  }
  if (OnDone) OnDone();  // may free this object
}

void THttpBigGet::WholeFileDone(THttpReceiveContext& context) {
  if (!context.Body) {
    Fail(ErrorWholeFile, L"Error: download file", context);
    return;
  }
  if (OnProgress) OnProgress(FTotal, FTotal);
  TMemoryStream& body = *context.Body;
  // Set rather than added, so Received gives the real body size even when no size was announced.
  FReceived = body.Size();
  if (FOutput && body.Size() > 0) FOutput->WriteBuffer(body.Memory(), body.Size());
  if (OnData) OnData(true, body);
  if (OnDone) OnDone();  // may free this object
}

void GetMachineId1Text(std::wstring& text) {
  GetMachineIds();
  text = GetUserIdText();
}

void GetMachineId3Text(std::wstring& text) {
  GetMachineIds();
  text = GetDeviceIdText();
}
