// StatRootUtil: the statistics sender. Short text lines about the program's
// life (events with counters, and lines of other kinds) are queued and
// posted in batches, one line per item, to a statistics endpoint through the
// HTTP service. Equal event lines merge into one line with a repeat count;
// every batch carries the CRC-32 of its body ("&chksum=", lower-case hex)
// and, unless forced, an order number ("&ord="); a failed batch is queued
// again and the send interval backs off from 2,000 ms to 150,000 ms.
//
// TStatRootSender is the common part; TClientStatSender binds it to the
// program's TClientHttpServiceSingleton (made by a singleton's
// CreateStatSender, flushed every 500 ms).
//
// Threads: items may be recorded on any thread (the queues are under the
// sender's lock); SendStatistics and the request callbacks belong to the
// main thread.
// Ownership: items are shared (std::shared_ptr); a batch in flight belongs
// to its request (an owned tag) until the callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/BaseObject.h"
#include "common/SoftHasherUtil.h"
#include "common/Streams.h"
#include "common/Sync.h"
#include "net/ClientTransportUtil.h"
#include "net/GameIdsUtil.h"
#include "net/TransportUtil.h"

// Flag bits of an item.
constexpr uint8_t sifNoRequeue = 1;  // not queued again after a failed send
constexpr uint8_t sifUserIds = 2;    // the line carries the user ids
constexpr uint8_t sifGrouped = 4;    // merged with an equal line

// Kinds: 0 "EV", 1 "BITS", 2 "GST", 3 "MRR", 4 "HW6", 5 "PING", 6 "SPD",
// 7 "UID", 8 "LSR".
std::wstring StatKindPrefix(uint8_t kind);

// One statistics line.
class IStatDataItem {
 public:
  virtual ~IStatDataItem() = default;
  virtual TObject* GetObject() = 0;
  virtual uint8_t GetKind() = 0;
  virtual uint8_t GetItemFlags() = 0;
  // Takes the other item into this one when they are equal lines.
  virtual bool TryMerge(IStatDataItem& other) = 0;
  virtual void GetText(std::wstring& text) = 0;
};
using TStatDataItemRef = std::shared_ptr<IStatDataItem>;
using TIStatDataItemDynArray = std::vector<TStatDataItemRef>;

// A plain line: prefix of the kind, TAB, text. Never grouped.
class TStatDataItem : public TObject, public IStatDataItem {
 public:
  TStatDataItem(uint8_t kind, uint8_t flags, const std::wstring& text);
  TObject* GetObject() override { return this; }
  uint8_t GetKind() override { return FKind; }
  uint8_t GetItemFlags() override { return FFlags; }
  bool TryMerge(IStatDataItem&) override { return false; }
  void GetText(std::wstring& text) override;

 private:
  uint8_t FKind;
  uint8_t FFlags;
  std::wstring FText;
};

// One event line (kind 0, flags 6).
class TStatEventDataItem : public TObject, public IStatDataItem {
 public:
  // now: seconds since 1970 (UTC).
  TStatEventDataItem(const std::wstring& eventText, const std::wstring& extraText, int64_t now);
  TObject* GetObject() override { return this; }
  uint8_t GetKind() override { return 0; }
  uint8_t GetItemFlags() override { return sifUserIds | sifGrouped; }
  bool TryMerge(IStatDataItem& other) override;
  void GetText(std::wstring& text) override;

  std::wstring EventText;
  std::wstring ExtraText;
  int32_t Sequence;
  int64_t FirstTime;
  int64_t LastTime;
  int32_t Count = 1;
};

// One batch in flight.
class TStatRootSendingInfo : public TObject {
 public:
  TStatRootSendingInfo(std::unique_ptr<TMemoryStream> body, TIStatDataItemDynArray items,
                       bool force)
      : Body(std::move(body)), Items(std::move(items)), Force(force) {}
  std::unique_ptr<TMemoryStream> Body;
  TIStatDataItemDynArray Items;
  bool Force;
};

// UTF-8 form; CR LF -> "|", then TAB, LF, CR -> "|", other bytes below 0x20
// removed.
std::wstring SanitizeStatText(const std::wstring& text);

class TStatRootSender : public TObject, public IHttpStatSender {
 public:
  static constexpr size_t MaxGroupedItems = 1000;
  static constexpr size_t MaxPlainItems = 2000;

  TStatRootSender();
  ~TStatRootSender() override = default;
  TStatRootSender(const TStatRootSender&) = delete;
  TStatRootSender& operator=(const TStatRootSender&) = delete;

  virtual const wchar_t* ClassName() const { return L"TStatRootSender"; }

  // Any thread.
  void RecordStatEvent(int32_t eventNumber, const TGameIds& gameIds, uint64_t tag,
                       uint64_t tag2, uint64_t tag3, uint64_t tag4, uint64_t tag5,
                       const std::wstring& extraInfo);
  void AddStatItem(const TStatDataItemRef& item);
  // Main thread.
  void SendStatistics(bool force) override;
  // The answer of a batch (main thread): keeps the result, resets or backs
  // off the interval, queues the items of a failed batch again.
  void SendResult(int32_t status, const std::string& errorText,
                  std::unique_ptr<TStatRootSendingInfo> info);

  // ---- overridable slots
  virtual void GetSendUrl(std::wstring& url) = 0;
  virtual void FormatGameIds(const TGameIds& ids, std::wstring& text);
  virtual void GetEventName(int32_t n, std::wstring& text);
  virtual void GetUserIds(const TGameIds& ids, uint8_t& idType, std::wstring& vid,
                          std::wstring& firstLogin, std::wstring& uid) = 0;
  virtual void GetExtraText(const TGameIds& ids, std::wstring& text) = 0;
  virtual uint64_t GetSendInterval() { return 2000; }
  virtual uint64_t GetMaxSendInterval() { return 150000; }
  virtual bool MainThreadOnly() { return true; }
  virtual bool IsBusy() = 0;
  virtual void SendBody(const std::wstring& url, std::unique_ptr<TStatRootSendingInfo> info) = 0;
  // Milliseconds of the send clock (TTickCount::Now; tests give their own).
  virtual uint64_t GetTick();
  // Seconds since 1970 (UTC) of new event items.
  virtual int64_t GetUnixTime();

  // ---- state, for reports and tests
  uint64_t SendInterval() const { return FSendInterval; }
  int32_t OrderNumber() const { return FOrderNumber; }
  int32_t LastResultCode() const { return FLastResultCode; }
  size_t GroupedCount();
  size_t PlainCount();

 private:
  std::atomic<bool> FItemsSeen{false};
  int32_t FLastResultCode = -3;
  std::string FLastErrorText;
  TCriticalSection FLock;
  TIStatDataItemDynArray FGrouped;
  TIStatDataItemDynArray FPlain;
  int32_t FOrderNumber = 1;
  bool FThreadWarned = false;
  uint64_t FSendInterval;
  bool FOverflowWarned = false;
  TCRC32SoftHasher FHasher;
  uint64_t FLastSendTick;
};

// The sender of a TClientHttpServiceSingleton.
class TClientStatSender : public TStatRootSender {
 public:
  explicit TClientStatSender(TClientHttpServiceSingleton& singleton);
  const wchar_t* ClassName() const override { return L"TClientStatSender"; }

  // StatUrl?user_id2=<machine id>&build_id=..&revision_id=..&stand=3&os=0&channel_id=..
  void GetSendUrl(std::wstring& url) override;
  void GetUserIds(const TGameIds& ids, uint8_t& idType, std::wstring& vid,
                  std::wstring& firstLogin, std::wstring& uid) override;
  void GetExtraText(const TGameIds& ids, std::wstring& text) override;
  bool IsBusy() override { return FOutstanding > 0; }
  void SendBody(const std::wstring& url, std::unique_ptr<TStatRootSendingInfo> info) override;
  void OnSendResult(THttpReceiveContext& context);
  virtual bool OmitBodyInErrorLog(THttpReceiveContext& context);

  int32_t Outstanding() const { return FOutstanding; }

 private:
  TClientHttpServiceSingleton& FSingleton;
  int32_t FOutstanding = 0;
};
