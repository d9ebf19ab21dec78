/*
 * Carries texts that game pages post from the engine's IO thread to the user-interface thread and
 * hands each one to the shell or the plug-ins. FilterTabResourceRequest reads the posted bytes and
 * queues them, and Drain pops them one by one into DispatchClientAlert. FLock guards the texts and
 * the wake link, and it is released before a hook, the link or a dispatch is called, so those may
 * post again without a deadlock.
 */
#include "client/shell/PageBridge.h"

#include <memory>
#include <utility>

#include "client/browser/CEFWrapClient.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "client/shell/PluginInstance.h"
#include "client/shell/SelectLanguage.h"
#include "common/DebugUtil.h"
#include "common/Streams.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "common/ThreadCheck.h"
#include "net/EncodingUtil.h"

namespace {

const wchar_t AlertPrefix[] = L"ClientAlert:";

// With the hook set nothing is stored here; the settings are only the fallback.
void SetNick(const std::wstring& nick) {
  if (PageBridgeHooks().SetNick) {
    PageBridgeHooks().SetNick(nick);
  } else if (AppSettings()) {
    AppSettings()->SetLastMyNick(nick);
  }
}

// The text is stored before the signal, so the hook can already read the new FarmText.
void FarmFailed(const std::wstring& text) {
  if (AppSettings()) AppSettings()->FarmText = text;
  if (PageBridgeHooks().SignalFarmFinish) PageBridgeHooks().SignalFarmFinish();
}

// An empty code ends the list of languages. Case is ignored, and a code that is not listed changes
// nothing.
void PageLanguage(const std::wstring& code) {
  for (uint8_t language = 0; !LanguageCode(language).empty(); ++language) {
    if (CompareTextIgnoreCase(LanguageCode(language), code) != 0) continue;
    GetLanguageOptions().ApplyNewLanguage(language, dcsPage);
    return;
  }
}

}  // namespace

// The slots are read without a lock, some of them on the engine's IO thread, so they have to be
// filled before requests arrive.
TPageBridgeHooks& PageBridgeHooks() {
  static TPageBridgeHooks hooks;
  return hooks;
}

// "ClientAlert:Nick:Ann" leaves "Nick:Ann" in rest and "Ann" in value. The answer is true even
// when no plug-in recognised the text.
bool DispatchClientAlert(const std::wstring& text) {
  std::wstring rest;
  if (!SplitAfterPrefix(text, AlertPrefix, rest)) return false;
  std::wstring value;
  TAppSettings* settings = AppSettings();
  if (SplitAfterPrefix(rest, L"FarmFailed:", value)) {
    FarmFailed(value);
  } else if (SplitAfterPrefix(rest, L"Nick:", value)) {
    SetNick(value);
  } else if (SplitAfterPrefix(rest, L"UserId:", value)) {
    if (settings) settings->UserIdText = value;
  } else if (settings && (settings->Features & cfPageLanguage) &&
             SplitAfterPrefix(rest, L"Lang:", value)) {
    PageLanguage(value);
  } else {
    // Plug-ins get the text without "ClientAlert:" but with their own prefix still on it. A
    // "Lang:" text also ends up here when there are no settings or the cfPageLanguage bit is off.
    for (TPluginInstance* plugin : RegisteredPlugins()) plugin->PageMessage(rest);
  }
  return true;
}

bool IsBridgeHostAllowed(const std::wstring& url) {
  std::wstring host;
  return AppSettings() && AppSettings()->GetGameDomainHost(url, host);
}

// ---------------------------------------------------------------- queue

void TBridgeQueue::Post(const std::wstring& text) {
  // Read under the same lock as the push: a queue that already held texts has been announced
  // before or waits for Bind, and Drain runs until it is empty, so one request covers a whole
  // burst.
  bool wasEmpty = false;
  {
    std::lock_guard<std::mutex> lock(FLock);
    wasEmpty = FTexts.empty();
    FTexts.push_back(text);
  }
  if (wasEmpty) RequestDrain();
}

void TBridgeQueue::RequestDrain() {
  if (PageBridgeHooks().RequestDrain) {
    PageBridgeHooks().RequestDrain();
    return;
  }
  // The copy keeps the link object alive if Unbind clears FWakeLink on another thread meanwhile.
  std::shared_ptr<TUIThreadQueueLink> link;
  {
    std::lock_guard<std::mutex> lock(FLock);
    link = FWakeLink;
  }
  if (link) link->Post([] { PageBridgeQueue().Drain(); }, L"TBridgeDrain");
}

void TBridgeQueue::Bind() {
  CheckUiThread(L"TBridgeQueue.Bind");
  Unbind();
  FWake = std::make_unique<TUIThreadQueue>(L"TBridgeQueue");
  {
    std::lock_guard<std::mutex> lock(FLock);
    FWakeLink = FWake->Link();
  }
  // Texts that came in while unbound woke nobody, and later posts would find the queue non-empty
  // and not ask either, so the request has to be made here.
  if (Count() > 0) RequestDrain();
}

// The shared link goes first, so no poster can pick it up once the wake itself is being freed.
void TBridgeQueue::Unbind() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FWakeLink.reset();
  }
  FWake.reset();
}

void TBridgeQueue::Drain() {
  CheckUiThread(L"TBridgeQueue.Drain");
  if (FDraining) return;
  FDraining = true;
  for (;;) {
    std::wstring text;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FTexts.empty()) break;
      text = std::move(FTexts.front());
      FTexts.pop_front();
    }
    // An exception that escaped would leave FDraining true, and every later Drain would return at
    // once.
    try {
      DispatchClientAlert(text);
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, L"DispatchClientAlert");
    }
  }
  FDraining = false;
}

int32_t TBridgeQueue::Count() {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int32_t>(FTexts.size());
}

void TBridgeQueue::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  FTexts.clear();
}

TBridgeQueue& PageBridgeQueue() {
  static TBridgeQueue queue;
  return queue;
}

// ---------------------------------------------------------------- the filter

std::string ReadFirstPostDataBytes(const TCefPtr<ICefRequest>& request) {
  TCefPtr<ICefPostData> postData = request->GetPostData();
  if (!postData || postData->GetElementCount() == 0) return std::string();
  // The engine fills as many elements as the vector holds.
  std::vector<TCefPtr<ICefPostDataElement>> elements(postData->GetElementCount());
  postData->GetElements(elements);
  if (elements.empty() || !elements[0]) return std::string();
  const size_t count = elements[0]->GetBytesCount();
  if (count == 0) return std::string();
  std::string bytes(count, '\0');
  // Cuts the buffer to what was really copied, so no trailing zero bytes get into the text.
  bytes.resize(elements[0]->GetBytes(count, bytes.data()));
  return bytes;
}

TCefPtr<ICefResourceHandler> MakeBridgeAnswer() {
  const TKeyValueRecordDynArray headers{{L"Server", L"bridge"}, {L"Cache-Control", L"no-cache"}};
  return TCefPtr<ICefResourceHandler>(new TCefStreamResourceHandler(
      std::make_unique<TMemoryStream>(), 200, L"OK", L"text/plain", headers));
}

TCefPtr<ICefResourceHandler> FilterTabResourceRequest(TObject* /*sender*/,
                                                      const TCefPtr<ICefBrowser>& browser,
                                                      const TCefPtr<ICefFrame>& frame,
                                                      const TCefPtr<ICefRequest>& request) {
  if (!request) return nullptr;
  const std::wstring url = request->GetUrl();
  const std::wstring ext = GetUrlFileExt(url);
  if (ext == L".ogv" || ext == L".mp4") {
    GlobalDebug().Debug(L"ext: " + ext + L" url: " + url, L"Exclude:");
    return nullptr;
  }
  if (url.find(ClientAlertBridgePath) == std::wstring::npos) {
    if (PageBridgeHooks().ServeFromCache) return PageBridgeHooks().ServeFromCache(browser, frame, request);
    return nullptr;
  }
  const std::string bytes = ReadFirstPostDataBytes(request);
  if (!bytes.empty()) {
    // The page that posts: its frame, else its referrer (a frame whose
    // first load has not committed yet has no URL), else the request.
    std::wstring page = frame ? frame->GetUrl() : std::wstring();
    if (page.empty()) page = request->GetReferrerUrl();
    if (page.empty()) page = url;
    if (IsBridgeHostAllowed(url) && IsBridgeHostAllowed(page)) {
      // Queued before the answer is returned, so a page's synchronous posts enter the queue in the
      // order it made them.
      PageBridgeQueue().Post(Utf8ToText(bytes));
    } else {
      GlobalDebug().Error(L"post from a page outside the game dropped: " + page, L"Bridge:");
    }
  }
  return MakeBridgeAnswer();
}
