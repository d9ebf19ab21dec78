// sautomationcreator: the UI-test recorder. While the application's
// recording switch is on, every mouse press in a form becomes one line of a
// UI-test script in "UIAutomationCreator.log" beside the program: the
// deepest provider under the press is found through the providers (as a
// test driver would see them), and the line finds it again by the chain of
// automation ids from the outermost form down (and by the chain of names
// when an id could not be read), then repeats the click:
//   PHCommon.GetPHElementByAutoId(true, "TSetupMainForm", "Minimize").RightClick();
// A group of lines that starts a minute or more after the previous line is
// preceded by a timestamped "-----" line.
// Threads: main thread only (the form's mouse handling).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/DebugUtil.h"
#include "setup/ui/sautomationdefs.h"
#include "setup/ui/simage.h"

class TVisualElement;
struct TMouseRecord;

class TUIALog : public TBaseDebug {
 public:
  // Seconds on the Unix clock.
  using TUnixClock = std::function<int64_t()>;
  // Not the process logger; Debug lines written. Without a clock the
  // application's Unix clock.
  explicit TUIALog(const std::wstring& fileName, TUnixClock clock = {});

  // The line (and, when an id could not be read, the name line and an empty
  // line) for one press at the screen point on the element.
  void RecordClick(TPoint screenPoint, const TMouseRecord& rec, TVisualElement& element);
  // The deepest provider under the screen point at or below the provider,
  // referenced: children in index order, the first whose rectangle holds
  // the point (after a successful clickable-point request) is entered.
  IRawElementProviderSimple* FindDeepestProvider(IRawElementProviderSimple* provider, TPoint screenPoint);

  // Message level: "-----" first when the last line is a minute old or
  // there is none, then the text as it is with CR LF, without a stamp.
  void Log(TBaseDebugLevel level, const std::wstring& text) override;

  int64_t LastLineTime = 0;  // seconds on the Unix clock; 0 before the first line

 private:
  int64_t Now() const;
  TUnixClock FClock;
};

// The process's recorder log, made on the first call: <program folder>
// "UIAutomationCreator.log"; freed at the end of the process.
TUIALog& GetUIALog();
