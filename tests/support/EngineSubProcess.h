// The engine sub-process entry of the programs that start the engine stand-in
// from their own code (test programs and benchmarks): the stand-in starts
// the program that loaded it again, as its watchdog, and that start must
// run the engine's sub-process and end before the program's own main.
// Header-only; called from a namespace-scope initialiser.
#pragma once

#include <windows.h>

#include <string>

#include "client/browser/CEFUtil.h"

namespace testsupport {

// When this program was started as an engine sub-process, runs it with the
// engine in engineFolder and ends the program with its exit code;
// otherwise answers 0.
inline int RunAsEngineSubProcess(bool isSubProcess, const std::wstring& engineFolder) {
  if (!isSubProcess) return 0;
  TAppParams params;
  InitAppParams(params);
  params.EngineFolder = engineFolder;
  ExecuteCefSubProcess(params);
  ExitProcess(static_cast<UINT>(CefSubProcessExitCode()));
}

}  // namespace testsupport
