// ClientLog: the client's log class TDebug, a TBaseDebug that takes the
// process-wide debug flag ([Main] Debug, set once at the start) as its
// verbosity and its echo to the debugger.
//
// Threads: the flag from any thread; a log object as TBaseDebug says.
#pragma once

#include <string>

#include "common/DebugUtil.h"

// The global debug flag ([Main] Debug): copied into every TDebug made.
void SetGlobalDebugFlag(bool on);
bool GlobalDebugFlag();

class TDebug : public TBaseDebug {
 public:
  TDebug(const std::wstring& fileName, bool makeGlobal, bool keepOpen);
};
