// The built engine stand-in for test programs that start the engine: its
// folder, and the sub-process entry (the stand-in starts the program that
// loaded it again, as its watchdog). Test-thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "client/browser/CEFUtil.h"

namespace ceftest {

inline std::wstring StandInFolder() {
  return std::wstring(VEL_BINARY_DIR) + L"\\platform\\libcef";
}

// When this program was started as an engine sub-process, runs it and ends
// the program with its exit code; otherwise answers 0. Called from a
// namespace-scope initialiser, before the tests' main.
inline int RunAsEngineSubProcess(bool isSubProcess) {
  if (!isSubProcess) return 0;
  TAppParams params;
  InitAppParams(params);
  params.EngineFolder = StandInFolder();
  ExecuteCefSubProcess(params);
  ExitProcess(static_cast<UINT>(CefSubProcessExitCode()));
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
