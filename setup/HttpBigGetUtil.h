// HttpBigGetUtil: the setup's additions to the network units: THttpBigGet,
// the download of one large file into a stream in byte ranges through the
// HTTP service (the setup's game-content archives), and the texts of the
// first and third machine identifiers.
//
// Start sends a header-only request for the size ("Content-Length:"); a
// file of at least the range size is then fetched in ranges of at most the
// range size, one request at a time, each starting where the bytes received
// so far end; a smaller file, or one whose size is not announced, comes in
// one GET. The blocks are appended to the output stream in file order.
//
// A range is taken only from a 206 answer. A 200 answer to a range request
// is the whole file: it is accepted only while nothing was received yet
// (then it ends the download), and after earlier blocks it fails the
// download (code 5) rather than appending a second copy. A 206 with an
// empty body asks for the same range again, at most EmptyRangeRetries
// times in a row, then fails with code 5.
//
// Threads: everything runs on the thread that pumps the service; the events
// arrive there. The caller may free the object from OnDone or OnError (the
// object touches nothing of itself afterwards), or at any other time on that
// thread: answers that arrive for a freed object are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/BaseObject.h"
#include "common/Streams.h"
#include "net/TransportUtil.h"

class THttpBigGet : public TObject {
 public:
  static constexpr int32_t EmptyRangeRetries = 3;
  static constexpr int32_t ErrorWholeFile = 4;
  static constexpr int32_t ErrorBlock = 5;

  using TProgressEvent = std::function<void(int64_t received, int64_t total)>;
  using TErrorEvent =
      std::function<void(int32_t code, const std::wstring& text, THttpReceiveContext& context)>;
  using TDataEvent = std::function<void(bool ok, TMemoryStream& block)>;
  using TDoneEvent = std::function<void()>;

  // Stores the values; starts nothing. The service and the output stream
  // (may be null) are not owned and must outlive the download.
  THttpBigGet(const std::wstring& url, THttpService& service, TStream* output,
              uint32_t rangeSize, bool gzip);
  ~THttpBigGet() override;
  THttpBigGet(const THttpBigGet&) = delete;
  THttpBigGet& operator=(const THttpBigGet&) = delete;

  // Queues the header-only request.
  void Start();

  TProgressEvent OnProgress;
  TErrorEvent OnError;
  TDataEvent OnData;
  TDoneEvent OnDone;

  int64_t Received() const { return FReceived; }
  int64_t Total() const { return FTotal; }
  const std::wstring& Url() const { return FUrl; }

 private:
  void HeadDone(THttpReceiveContext& context);
  void RequestNextRange();
  void RangeDone(THttpReceiveContext& context);
  void WholeFileDone(THttpReceiveContext& context);
  // Appends the block, reports it; false when it was not appended.
  void TakeBlock(TMemoryStream& body);
  void Fail(int32_t code, const std::wstring& text, THttpReceiveContext& context);
  // A callback that does nothing once this object is gone.
  THttpReceivedEvent Bind(void (THttpBigGet::*method)(THttpReceiveContext&));

  uint32_t FRangeSize;
  std::wstring FUrl;
  int64_t FReceived = 0;
  int64_t FBlockLength = 0;
  int64_t FTotal = 0;
  TStream* FOutput;
  bool FGzip;
  THttpService& FService;
  int32_t FEmptyRanges = 0;
  std::shared_ptr<THttpBigGet*> FSelf;
};

// The announced size of a header block: the last "Content-Length:" line
// (name in any case) whose value reads as a 64-bit integer; 0 when none.
int64_t ContentLengthOfHeaders(const TRawByteStringDynArray& headers);

// The decimal texts of the first and third machine identifiers (computed
// once per process), beside GetMachineIdText's second.
void GetMachineId1Text(std::wstring& text);
void GetMachineId3Text(std::wstring& text);
