/*
 * Collects statistics items, merges repeated events and posts them in batches, putting failed
 * items back. RecordStatEvent builds an event, and AddStatItem files it under FLock in the grouped
 * or the plain queue. SendStatistics empties both queues into one body and passes it to SendBody;
 * the outcome returns through SendResult, which sets the pause before the next batch. The result
 * code and error text travel in the LSR line of the following batch. TClientStatSender supplies
 * the URL, blank user ids and the HTTP transfer.
 */
#include "net/StatRootUtil.h"

#include <ctime>
#include <mutex>

#include "common/DebugUtil.h"
#include "common/OSUtil.h"
#include "common/TextConvert.h"
#include "net/EncodingUtil.h"
#include "net/SystemIds.h"

namespace {

std::atomic<int32_t> GStatSequence{0};

std::wstring Num(int64_t n) { return std::to_wstring(n); }

}  // namespace

std::wstring StatKindPrefix(uint8_t kind) {
  static const wchar_t* const Prefixes[] = {L"EV",   L"BITS", L"GST", L"MRR", L"HW6",
                                            L"PING", L"SPD",  L"UID", L"LSR"};
  return kind < 9 ? Prefixes[kind] : L"";
}

// Tabs separate the fields of a statistics line and a line feed ends it, so neither may remain
// inside a value. "a", CR LF, "b", tab, "c" becomes "a|b|c": the CR LF pair gives a single bar.
// Other control bytes below 0x20 are dropped.
std::wstring SanitizeStatText(const std::wstring& text) {
  if (text.empty()) return text;
  std::string bytes = TextToUtf8(text);
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Bytes of multi-byte UTF-8 characters are 0x80 and up; without the unsigned cast below, a
    // signed char would make them look like control bytes.
    const char c = bytes[i];
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      out += '|';
      ++i;
    } else if (c == '\t' || c == '\n' || c == '\r') {
      out += '|';
    } else if (static_cast<uint8_t>(c) >= 0x20) {
      out += c;
    }
  }
  return Utf8ToText(out);
}

// ---------------------------------------------------------------- items

TStatDataItem::TStatDataItem(uint8_t kind, uint8_t flags, const std::wstring& text)
    : FKind(kind), FFlags(static_cast<uint8_t>(flags & ~sifGrouped)), FText(text) {}

void TStatDataItem::GetText(std::wstring& text) { text = StatKindPrefix(FKind) + L"\t" + FText; }

// The sequence number comes from one counter for the whole process, raised before use, so the
// first event gets 1.
TStatEventDataItem::TStatEventDataItem(const std::wstring& eventText,
                                       const std::wstring& extraText, int64_t now)
    : EventText(eventText),
      ExtraText(extraText),
      Sequence(++GStatSequence),
      FirstTime(now),
      LastTime(now) {}

// Only events with equal texts merge; time and number are not part of the comparison. Taking the
// minimum and maximum makes the order of merging irrelevant, which matters when a failed older
// event meets a newer one: numbers 7 and 3 give 3, and their counts add up.
bool TStatEventDataItem::TryMerge(IStatDataItem& other) {
  auto* event = dynamic_cast<TStatEventDataItem*>(other.GetObject());
  if (!event || event->EventText != EventText || event->ExtraText != ExtraText) return false;
  Sequence = std::min(Sequence, event->Sequence);
  FirstTime = std::min(FirstTime, event->FirstTime);
  LastTime = std::max(LastTime, event->LastTime);
  Count += event->Count;
  return true;
}

void TStatEventDataItem::GetText(std::wstring& text) {
  const int64_t span = LastTime - FirstTime;
  // The two large values are markers above the 32-bit limit, so they cannot be mistaken for a real
  // span. Times 100 and 160 give 60.
  const int64_t repsec = span < 0 ? 3000000001LL : span > 2147483647LL ? 3000000002LL : span;
  text = L"EV\t" + EventText + L"\tscnt:" + Num(Sequence) + L"\tclts:" + Num(FirstTime) + L"\t" +
         ExtraText + L"\trepcnt:" + Num(Count) + L"\trepsec:" + Num(repsec);
}

// ---------------------------------------------------------------- TStatRootSender

TStatRootSender::TStatRootSender() : FSendInterval(2000), FLastSendTick(TTickCount::Now()) {}

uint64_t TStatRootSender::GetTick() { return TTickCount::Now(); }

int64_t TStatRootSender::GetUnixTime() { return static_cast<int64_t>(std::time(nullptr)); }

void TStatRootSender::FormatGameIds(const TGameIds& ids, std::wstring& text) {
  text = Num(ids.GameType) + L"." + Num(ids.DistributionId);
}

void TStatRootSender::GetEventName(int32_t n, std::wstring& text) {
  text = L"Event: {" + Num(n) + L"}";
}

size_t TStatRootSender::GroupedCount() {
  std::lock_guard<TCriticalSection> guard(FLock);
  return FGrouped.size();
}

size_t TStatRootSender::PlainCount() {
  std::lock_guard<TCriticalSection> guard(FLock);
  return FPlain.size();
}

void TStatRootSender::RecordStatEvent(int32_t eventNumber, const TGameIds& gameIds, uint64_t tag,
                                      uint64_t tag2, uint64_t tag3, uint64_t tag4,
                                      uint64_t tag5, const std::wstring& extraInfo) {
  uint8_t idType = 0;
  std::wstring vid, firstLogin, uid, extra;
  GetUserIds(gameIds, idType, vid, firstLogin, uid);
  GetExtraText(gameIds, extra);
  // This text and extraText decide whether two events merge, so a value that changes with every
  // call would keep them all apart.
  const std::wstring eventText =
      L"gtype:" + Num(gameIds.GameType) + L"\tgdistr:" + Num(gameIds.DistributionId) +
      L"\tev:" + Num(eventNumber) + L"\t1l:" + SanitizeStatText(firstLogin) + L"\tpers:" +
      SanitizeStatText(extra) + L"\tuidtyp:" + Num(idType) + L"\tuid:" + SanitizeStatText(uid) +
      L"\tvid:" + SanitizeStatText(vid);
  const std::wstring extraText =
      L"extinf:" + SanitizeStatText(extraInfo) + L"\ttag:" + std::to_wstring(tag) + L"\ttag2:" +
      std::to_wstring(tag2) + L"\ttag3:" + std::to_wstring(tag3) + L"\ttag4:" +
      std::to_wstring(tag4) + L"\ttag5:" + std::to_wstring(tag5);
  AddStatItem(std::make_shared<TStatEventDataItem>(eventText, extraText, GetUnixTime()));

  std::wstring line;
  GetEventName(eventNumber, line);
  // Zero tags are left out of the log line only; the statistics line carries all five.
  if (tag != 0) line += L" " + std::to_wstring(tag);
  if (tag2 != 0) line += L" tag2=" + std::to_wstring(tag2);
  if (tag3 != 0) line += L" tag3=" + std::to_wstring(tag3);
  if (tag4 != 0) line += L" tag4=" + std::to_wstring(tag4);
  if (tag5 != 0) line += L" tag5=" + std::to_wstring(tag5);
  std::wstring ids;
  FormatGameIds(gameIds, ids);
  line += L" " + ids;
  if (!extraInfo.empty()) line += L" " + extraInfo;
  GlobalDebug().Message(line);
}

void TStatRootSender::AddStatItem(const TStatDataItemRef& item) {
  FItemsSeen = true;
  bool overflow = false;
  uint8_t droppedKind = 0;
  {
    std::lock_guard<TCriticalSection> guard(FLock);
    if (item->GetItemFlags() & sifGrouped) {
      // Tries the newest items first, and before the size check, so a repeated event is still
      // counted when the queue is full.
      for (auto it = FGrouped.rbegin(); it != FGrouped.rend(); ++it)
        if ((*it)->TryMerge(*item)) return;
      if (FGrouped.size() < MaxGroupedItems) {
        FGrouped.push_back(item);
      } else if (!FOverflowWarned) {
        FOverflowWarned = true;
        GlobalDebug().RaiseAndLog(L"Too many PH statistic grouped items", ClassName());
      }
      return;
    }
    if (FPlain.size() < MaxPlainItems) {
      FPlain.push_back(item);
      return;
    }
    overflow = true;
    // Kept for the report below, which is made after the lock is released because RecordStatEvent
    // comes back into AddStatItem and takes FLock again. Passing the kind as tag keeps reports
    // about different kinds apart.
    droppedKind = item->GetKind();
  }
  if (overflow)
    RecordStatEvent(999, CurrentGameIds(), droppedKind, 0, 0, 0, 0, std::wstring());
}

void TStatRootSender::SendStatistics(bool force) {
  if (MainThreadOnly() && CurrentThreadId() != GetMainThreadId()) {
    if (!FThreadWarned) {
      FThreadWarned = true;
      GlobalDebug().RaiseAndLog(L"Process from non-main thread", ClassName());
    }
    return;
  }
  // Skips the locking below for as long as nothing has been recorded.
  if (!FItemsSeen) return;
  if (force) GlobalDebug().Debug(L"Force send starting", ClassName());
  // A forced send waits neither for a running transfer nor for the interval.
  if (!force) {
    if (IsBusy()) return;
    const uint64_t now = GetTick();
    // The first test guards the unsigned subtraction: a tick before the last send would wrap to a
    // huge difference and pass as a long wait.
    if (now < FLastSendTick || now - FLastSendTick < FSendInterval) return;
  }
  TIStatDataItemDynArray items;
  {
    std::lock_guard<TCriticalSection> guard(FLock);
    if (force)
      GlobalDebug().Debug(L"Force send GrpCount=" + Num(static_cast<int64_t>(FGrouped.size())) +
                              L" NonGrpCount=" + Num(static_cast<int64_t>(FPlain.size())),
                          ClassName());
    if (FGrouped.empty() && FPlain.empty()) return;
    bool hasIds = false;
    for (const auto* queue : {&FGrouped, &FPlain})
      for (const auto& item : *queue) hasIds = hasIds || (item->GetItemFlags() & sifUserIds);
    // Makes sure that the batch names its user: when no queued item carries user ids, a UID line
    // is added.
    if (!hasIds) {
      uint8_t idType = 0;
      std::wstring vid, firstLogin, uid;
      GetUserIds(CurrentGameIds(), idType, vid, firstLogin, uid);
      FPlain.push_back(std::make_shared<TStatDataItem>(
          7, sifNoRequeue | sifUserIds, L"uidtyp:" + Num(idType) + L"\tuid:" + SanitizeStatText(uid)));
    }
    // Describes how the previous batch fared. It is marked against requeueing, since the next
    // batch makes its own.
    FPlain.push_back(std::make_shared<TStatDataItem>(
        8, sifNoRequeue,
        L"code:" + Num(FLastResultCode) + L"\terr:" + SanitizeStatText(Utf8ToText(FLastErrorText))));
    // From here on -2 stands until SendResult stores a new outcome.
    FLastResultCode = -2;
    FLastErrorText.clear();
    // Grouped items come first in the batch, then the plain ones. The lock ends with this block,
    // before SendBody, which may call SendResult at once and so add items again.
    items = std::move(FGrouped);
    items.insert(items.end(), FPlain.begin(), FPlain.end());
    FGrouped.clear();
    FPlain.clear();
  }
  auto body = std::make_unique<TMemoryStream>();
  for (const auto& item : items) {
    std::wstring text;
    item->GetText(text);
    std::string line = TextToUtf8(text) + "\n";
    body->WriteBuffer(line.data(), static_cast<int32_t>(line.size()));
  }
  body->SetPosition(0);
  const void* data = body->Memory();
  const size_t size = static_cast<size_t>(body->Size());
  TCRC32Digest crc;
  // The kept hasher is used only when sending is bound to the main thread; otherwise two threads
  // could be in it at the same time.
  if (MainThreadOnly()) {
    crc = FHasher.HashBuffer(data, size);
  } else {
    TCRC32SoftHasher fresh;
    crc = fresh.HashBuffer(data, size);
  }
  wchar_t hex[16];
  swprintf(hex, 16, L"%x", crc);
  std::wstring url;
  GetSendUrl(url);
  url += L"&chksum=" + std::wstring(hex);
  if (!force) url += L"&ord=" + Num(FOrderNumber);
  // The sending info takes over body and items, so data must not be used after this call.
  SendBody(url, std::make_unique<TStatRootSendingInfo>(std::move(body), std::move(items), force));
  FLastSendTick = GetTick();
}

void TStatRootSender::SendResult(int32_t status, const std::string& errorText,
                                 std::unique_ptr<TStatRootSendingInfo> info) {
  FLastResultCode = status;
  FLastErrorText = errorText;
  if (status >= 200 && status <= 399) {
    FSendInterval = GetSendInterval();
    // Only a delivered, unforced batch moves the number on; after a failure the next unforced
    // batch carries the same one.
    if (info && !info->Force) ++FOrderNumber;
    return;
  }
  if (info) {
    // Goes through AddStatItem, so a returned event can merge with equal ones recorded meanwhile,
    // and the queue limits apply again.
    for (const auto& item : info->Items)
      if (!(item->GetItemFlags() & sifNoRequeue)) AddStatItem(item);
  }
  // The pause at least reaches the normal interval, then doubles up to the maximum. With 10000 as
  // normal and 60000 as maximum, failures in a row starting from 2000 give 10000, 20000, 40000 and
  // 60000.
  if (FSendInterval < GetSendInterval()) FSendInterval = GetSendInterval();
  else FSendInterval = std::min(FSendInterval * 2, GetMaxSendInterval());
}

// ---------------------------------------------------------------- TClientStatSender

TClientStatSender::TClientStatSender(TClientHttpServiceSingleton& singleton)
    : FSingleton(singleton) {}

void TClientStatSender::GetSendUrl(std::wstring& url) {
  // The query string starts here, so SendStatistics can append its own parameters with "&".
  url = FSingleton.StatUrl + L"?user_id2=" + GetMachineIdText() +
        L"&build_id=" + Num(FSingleton.BuildId) + L"&revision_id=" + Num(FSingleton.RevisionId) +
        L"&stand=3&os=0&channel_id=" + Num(FSingleton.ChannelId);
}

void TClientStatSender::GetUserIds(const TGameIds&, uint8_t& idType, std::wstring& vid,
                                   std::wstring& firstLogin, std::wstring& uid) {
  idType = 0;
  vid.clear();
  firstLogin.clear();
  uid.clear();
}

void TClientStatSender::GetExtraText(const TGameIds&, std::wstring& text) { text.clear(); }

bool TClientStatSender::OmitBodyInErrorLog(THttpReceiveContext&) { return false; }

void TClientStatSender::SendBody(const std::wstring& url,
                                 std::unique_ptr<TStatRootSendingInfo> info) {
  TClientHttpService* service = GetClientHttpService();
  if (!service) {
    // No service to send with: the batch counts as failed and waits.
    SendResult(0, std::string(), std::move(info));
    return;
  }
  THttpRequestContext context;
  InitHttpRequestContext(context);
  context.Url = url;
  context.Body = info->Body.get();
  context.AtHead = info->Force;
  // The callback holds a bare pointer to the sender, which therefore has to outlive its queued
  // requests.
  context.OnReceived = [this](THttpReceiveContext& c) { OnSendResult(c); };
  context.MaxRedirects = 1;
  context.Trace = true;
  // In curl's header list a name with nothing after the colon removes that header; here it stops
  // the wait for "100 Continue".
  context.Headers = {"User-Agent: " + FSingleton.AgentText, "Connection: close",
                     "Content-Type: application/octet-stream", "Expect:"};
  // Gives up ownership, so info is null afterwards; Body and Force have to be read before this.
  // The body stays alive inside the tag.
  context.Tag = info.release();
  context.TagOwned = true;
  service->QueueHttpRequest(context);
  ++FOutstanding;
}

void TClientStatSender::OnSendResult(THttpReceiveContext& context) {
  --FOutstanding;
  // The cast leaves the object with the context for a moment; the release below makes info its
  // only owner. A tag of another type stays with the context.
  std::unique_ptr<TStatRootSendingInfo> info(
      dynamic_cast<TStatRootSendingInfo*>(context.OwnedTag.get()));
  if (info) context.OwnedTag.release();
  const int32_t status = context.ResponseCode;
  std::string errorText;
  // Stricter than SendResult: a 302 is logged here but counts as delivered there.
  if (status != 200) {
    std::wstring line = L"Unable to send " + std::wstring(ClassName()) + L" LinesCount=" +
                        Num(info ? static_cast<int64_t>(info->Items.size()) : 0) +
                        L" ResponseCode=" + Num(status) + L"\r\n" + context.Url;
    if (info && !OmitBodyInErrorLog(context)) {
      line += L" Body part:";
      size_t collected = 0;
      for (const auto& item : info->Items) {
        // Checked before each item, so the text that crosses the limit is still printed whole:
        // with items of 60 characters, two appear and then "and more".
        if (collected > 99) {
          line += L"\r\nand more";
          break;
        }
        std::wstring text;
        item->GetText(text);
        line += L"\r\n" + text;
        collected += text.size();
      }
    }
    GlobalDebug().Error(line);
    if (status == 0) {
      // The last three lines of at least two characters of curl's trace.
      const std::string& trace = context.Trace;
      size_t start = trace.size();
      int found = 0;
      size_t end = trace.size();
      // Walks backwards line by line. Shorter lines are not counted but stay in the result: for
      // the lines "one", "two", "x", "three", "four" the text starts at "two". With fewer than
      // three countable lines the whole trace is taken.
      while (end > 0 && found < 3) {
        size_t lineStart = trace.rfind('\n', end - 1);
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        std::string piece = trace.substr(lineStart, end - lineStart);
        while (!piece.empty() && (piece.back() == '\r' || piece.back() == '\n')) piece.pop_back();
        if (piece.size() >= 2) ++found;
        start = lineStart;
        end = lineStart == 0 ? 0 : lineStart - 1;
        if (lineStart == 0) break;
      }
      errorText = trace.substr(found < 3 ? 0 : start);
    }
  }
  SendResult(status, errorText, std::move(info));
}
