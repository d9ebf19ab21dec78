// The sub-frames of one browser of the stand-in: the frames a page holds
// (iframes, at any depth), as its page session's events describe them, and
// the engine's frame objects handed out for them.
//
// The table follows the session's events (DevTools frame ids): a frame is
// known from its first attach or navigation until it is detached or its
// page goes; a committed navigation waits for its load end, which comes
// when the frame stops loading, with the HTTP status of its document.
//
// A frame object (cef_frame_t) answers is_main false, the frame's current
// URL and name, an identifier of its own (the browser's id in the upper 32
// bits), its parent (the main frame or another sub-frame) and its browser;
// execute_java_script and load_url run in the frame's own script context;
// is_valid turns false once the frame is gone. Each object holds a
// reference to its browser, so the table (a member of the browser) outlives
// every object handed out for it; objects are made afresh for each report
// (the identifier, not the address, tells frames apart).
//
// Threads: the event routines run on the session's reader thread, the
// frame objects on any thread; one lock guards the table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/cefapi/LibCefExports.h"

namespace standin {

class TSubFrames {
 public:
  // Runs script text in a script context of the page (any thread).
  using TEvaluate = std::function<void(int contextId, const std::string& code)>;
  TSubFrames(int browserId, TEvaluate evaluate);
  TSubFrames(const TSubFrames&) = delete;
  TSubFrames& operator=(const TSubFrames&) = delete;

  // ---- the page session's events (reader thread)
  // Page.frameAttached: the frame and its parent.
  void Attached(const std::string& id, const std::string& parentId);
  // Page.frameStartedLoading of a frame: a new document is on its way.
  void StartedLoading(const std::string& id);
  // Network.responseReceived of a frame's document.
  void DocumentStatus(const std::string& id, int status);
  // Page.frameNavigated of a sub-frame: its navigation committed (an error
  // page of the browser is not a load: false, nothing to report).
  bool Navigated(const std::string& id, const std::string& parentId, const std::string& name,
                 const std::string& url);
  // Page.frameStoppedLoading: true, with the status, when a committed
  // navigation of that sub-frame has ended (its load end is due).
  bool StoppedLoading(const std::string& id, int& status);
  // Page.frameDetached: the frame and those below it are gone.
  void Detached(const std::string& id);
  // The main frame navigated: every sub-frame of the old page is gone.
  void PageChanged(const std::string& mainFrameId);
  // Runtime.executionContextCreated / Destroyed / contextsCleared.
  void ContextCreated(const std::string& frameId, int contextId);
  void ContextDestroyed(int contextId);
  void ContextsCleared();

  // ---- frame objects (any thread)
  // A new frame object of a known sub-frame, holding a new reference of
  // browser (which the caller keeps); null when the frame is unknown.
  cef_frame_t* FrameObject(const std::string& id, cef_browser_t* browser);
  bool IsKnown(const std::string& id) const;
  bool IsMainFrameId(const std::string& id) const;

  // What a frame object reads (empty/0 once the frame is gone).
  struct TFrameInfo {
    bool Known = false;
    int64_t Identifier = 0;
    std::string ParentId, Name, Url;
    int ContextId = 0;
  };
  TFrameInfo Info(const std::string& id) const;
  // Runs code in the frame's script context; false when it has none.
  bool EvaluateIn(const std::string& id, const std::string& code);

 private:
  struct TFrame {
    int64_t Identifier = 0;
    std::string ParentId, Name, Url;
    int Status = 0;
    int ContextId = 0;
    bool LoadPending = false;  // navigated, load end not yet reported
  };
  TFrame& Entry(const std::string& id);  // under FLock
  void RemoveBelow(const std::string& id);  // under FLock

  const int FBrowserId;
  const TEvaluate FEvaluate;
  mutable std::mutex FLock;
  std::map<std::string, TFrame> FFrames;
  std::string FMainFrameId;
  uint32_t FNextNumber = 1;
};

}  // namespace standin
