/*
 * Keeps a table of a page's sub-frames, fed by frame and script-context events, and hands out
 * engine frame objects that look themselves up in it. An object holds the frame's id and the few
 * values it must still give once the frame is gone; name, parent and context are read from the
 * table at each call. A load passes from StartedLoading through DocumentStatus and Navigated to
 * StoppedLoading, which reports it once. Entry and RemoveBelow expect their caller to hold FLock.
 */
#include "platform/libcef/SubFrames.h"

#include <atomic>
#include <utility>
#include <vector>

#include "platform/libcef/Counted.h"
#include "platform/libcef/DevTools.h"

namespace standin {
namespace {

// One engine frame object of a sub-frame.
struct TSubFrameObject {
  cef_frame_t S{};
  std::atomic<int> Refs{1};
  // Not owned: the table must outlive every frame object, since nearly all callbacks go through
  // it.
  TSubFrames* Table = nullptr;
  std::string Id;
  int64_t Identifier = 0;
  std::string LastUrl;             // what the frame showed when the object was made
  cef_browser_t* Browser = nullptr;  // a reference, for the object's life
  ~TSubFrameObject() { ReleaseOf(Browser); }
};

TSubFrameObject* Of(cef_frame_t* self) { return CountedOf<TSubFrameObject>(self); }

std::string Utf8(const cef_string_t* s) { return Utf8Of(TextOf(s)); }

int CEF_CALLBACK SIsValid(cef_frame_t* self) { return Of(self)->Table->IsKnown(Of(self)->Id); }
int CEF_CALLBACK SIsMain(cef_frame_t*) { return 0; }
int CEF_CALLBACK SIsFocused(cef_frame_t*) { return 0; }
int64 CEF_CALLBACK SGetIdentifier(cef_frame_t* self) { return Of(self)->Identifier; }
cef_string_userfree_t CEF_CALLBACK SGetName(cef_frame_t* self) {
  return UserFreeOf(WideOf(Of(self)->Table->Info(Of(self)->Id).Name));
}
cef_string_userfree_t CEF_CALLBACK SGetUrl(cef_frame_t* self) {
  const TSubFrames::TFrameInfo info = Of(self)->Table->Info(Of(self)->Id);
  return UserFreeOf(WideOf(info.Known ? info.Url : Of(self)->LastUrl));
}
cef_browser_t* CEF_CALLBACK SGetBrowser(cef_frame_t* self) {
  AddRefOf(Of(self)->Browser);
  return Of(self)->Browser;
}
// Null once the table has dropped this frame, because Info then gives an empty parent id.
// Otherwise the result is the browser's main frame or a newly made object for the parent
// sub-frame.
cef_frame_t* CEF_CALLBACK SGetParent(cef_frame_t* self) {
  TSubFrameObject* o = Of(self);
  const std::string parent = o->Table->Info(o->Id).ParentId;
  if (parent.empty()) return nullptr;
  if (o->Table->IsMainFrameId(parent)) return o->Browser->get_main_frame(o->Browser);
  return o->Table->FrameObject(parent, o->Browser);
}
void CEF_CALLBACK SExecuteJavaScript(cef_frame_t* self, const cef_string_t* code, const cef_string_t*, int) {
  Of(self)->Table->EvaluateIn(Of(self)->Id, Utf8(code));
}
void CEF_CALLBACK SLoadUrl(cef_frame_t* self, const cef_string_t* url) {
  // Dumping the URL as JSON makes it a quoted script string, so quotes and backslashes in it
  // cannot end the literal. Without a script context in the frame, nothing is loaded.
  Of(self)->Table->EvaluateIn(Of(self)->Id, "location.href=" + json(Utf8(url)).dump());
}

}  // namespace

TSubFrames::TSubFrames(int browserId, TEvaluate evaluate)
    : FBrowserId(browserId), FEvaluate(std::move(evaluate)) {}

// Finds or creates the frame's entry; an Identifier of 0 marks a new one. The browser id fills the
// upper 32 bits and a running number the lower: browser 3 with number 5 gives 12884901893.
TSubFrames::TFrame& TSubFrames::Entry(const std::string& id) {
  TFrame& frame = FFrames[id];
  if (frame.Identifier == 0)
    frame.Identifier = (static_cast<int64_t>(FBrowserId) << 32) | FNextNumber++;
  return frame;
}

// Gathers the frame and all its descendants before erasing, as erasing inside the range loop would
// break its iterator. With B under A and C under B, the list grows from A to A, B, C. It is walked
// by index because push_back may move its storage.
void TSubFrames::RemoveBelow(const std::string& id) {
  std::vector<std::string> gone{id};
  for (size_t i = 0; i < gone.size(); ++i)
    for (const auto& entry : FFrames)
      if (entry.second.ParentId == gone[i]) gone.push_back(entry.first);
  for (const std::string& g : gone) FFrames.erase(g);
}

void TSubFrames::Attached(const std::string& id, const std::string& parentId) {
  std::lock_guard<std::mutex> guard(FLock);
  if (id == FMainFrameId) return;
  Entry(id).ParentId = parentId;
}

void TSubFrames::StartedLoading(const std::string& id) {
  std::lock_guard<std::mutex> guard(FLock);
  auto it = FFrames.find(id);
  // Forgets the previous document's status, so a load that gets none reports 0.
  if (it != FFrames.end()) it->second.Status = 0;
}

void TSubFrames::DocumentStatus(const std::string& id, int status) {
  std::lock_guard<std::mutex> guard(FLock);
  if (id == FMainFrameId) return;
  Entry(id).Status = status;
}

bool TSubFrames::Navigated(const std::string& id, const std::string& parentId, const std::string& name,
                           const std::string& url) {
  std::lock_guard<std::mutex> guard(FLock);
  TFrame& frame = Entry(id);
  frame.ParentId = parentId;
  frame.Name = name;
  // The browser's error page takes the place of a failed load: the frame keeps its former Url, and
  // with no load pending StoppedLoading returns false.
  if (url.rfind("chrome-error:", 0) == 0) {
    frame.LoadPending = false;
    return false;
  }
  frame.Url = url;
  frame.LoadPending = true;
  return true;
}

bool TSubFrames::StoppedLoading(const std::string& id, int& status) {
  std::lock_guard<std::mutex> guard(FLock);
  auto it = FFrames.find(id);
  if (it == FFrames.end() || !it->second.LoadPending) return false;
  // Cleared so that a second stop without a new navigation returns false and leaves status
  // untouched.
  it->second.LoadPending = false;
  status = it->second.Status;
  return true;
}

void TSubFrames::Detached(const std::string& id) {
  std::lock_guard<std::mutex> guard(FLock);
  RemoveBelow(id);
}

void TSubFrames::PageChanged(const std::string& mainFrameId) {
  std::lock_guard<std::mutex> guard(FLock);
  FMainFrameId = mainFrameId;
  // Frame objects made for the old page stay usable but turn invalid, as their ids are no longer
  // known.
  FFrames.clear();
}

void TSubFrames::ContextCreated(const std::string& frameId, int contextId) {
  std::lock_guard<std::mutex> guard(FLock);
  auto it = FFrames.find(frameId);
  if (it != FFrames.end()) it->second.ContextId = contextId;
}

void TSubFrames::ContextDestroyed(int contextId) {
  std::lock_guard<std::mutex> guard(FLock);
  for (auto& entry : FFrames)
    if (entry.second.ContextId == contextId) entry.second.ContextId = 0;
}

void TSubFrames::ContextsCleared() {
  std::lock_guard<std::mutex> guard(FLock);
  for (auto& entry : FFrames) entry.second.ContextId = 0;
}

bool TSubFrames::IsKnown(const std::string& id) const {
  std::lock_guard<std::mutex> guard(FLock);
  return FFrames.count(id) != 0;
}

bool TSubFrames::IsMainFrameId(const std::string& id) const {
  std::lock_guard<std::mutex> guard(FLock);
  return !id.empty() && id == FMainFrameId;
}

TSubFrames::TFrameInfo TSubFrames::Info(const std::string& id) const {
  std::lock_guard<std::mutex> guard(FLock);
  TFrameInfo info;
  auto it = FFrames.find(id);
  if (it == FFrames.end()) return info;
  info.Known = true;
  info.Identifier = it->second.Identifier;
  info.ParentId = it->second.ParentId;
  info.Name = it->second.Name;
  info.Url = it->second.Url;
  info.ContextId = it->second.ContextId;
  return info;
}

bool TSubFrames::EvaluateIn(const std::string& id, const std::string& code) {
  // Info releases FLock before FEvaluate runs, so the evaluator may call back into this table
  // without a deadlock.
  const int context = Info(id).ContextId;
  if (context == 0 || !FEvaluate) return false;
  FEvaluate(context, code);
  return true;
}

// The new object starts with one reference, which belongs to the caller, and holds its own
// reference on the browser until it is destroyed.
cef_frame_t* TSubFrames::FrameObject(const std::string& id, cef_browser_t* browser) {
  const TFrameInfo info = Info(id);
  if (!info.Known || !browser) return nullptr;
  auto* o = new TSubFrameObject;
  InitCounted(o);
  o->Table = this;
  o->Id = id;
  o->Identifier = info.Identifier;
  o->LastUrl = info.Url;
  AddRefOf(browser);
  o->Browser = browser;
  cef_frame_t& f = o->S;
  f.is_valid = &SIsValid;
  f.is_main = &SIsMain;
  f.is_focused = &SIsFocused;
  f.get_identifier = &SGetIdentifier;
  f.get_name = &SGetName;
  f.get_url = &SGetUrl;
  f.get_browser = &SGetBrowser;
  f.get_parent = &SGetParent;
  f.execute_java_script = &SExecuteJavaScript;
  f.load_url = &SLoadUrl;
  return &o->S;
}

}  // namespace standin
