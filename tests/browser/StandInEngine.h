// The built engine stand-in for test programs that start the engine: its
// folder (for the sub-process entry, tests/support/EngineSubProcess.h) and
// a pump of its UI work. Test-thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "client/browser/CEFUtil.h"
#include "tests/support/EngineSubProcess.h"

namespace ceftest {

inline std::wstring StandInFolder() {
  return std::wstring(VEL_BINARY_DIR) + L"\\platform\\libcef";
}

// Runs this thread's window messages and the engine's UI work until done()
// answers true (true) or timeoutMs have passed (false).
inline bool PumpEngine(const std::function<bool()>& done, int timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    DoCefMessageLoopWork();
    if (done()) return true;
    if (GetTickCount() - start > static_cast<DWORD>(timeoutMs)) return false;
    Sleep(5);
  }
}

}  // namespace ceftest
