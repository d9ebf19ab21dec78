// A small program with the client's engine entry, for the runtime tests:
// started with "--type=..." it is an engine sub-process (the entry the
// client's start-up uses) and exits with the engine's code; otherwise it is
// a browser process that starts the engine with the external pump, pumps it
// for "--run-ms=<n>" milliseconds, shuts it down (not with "--no-shutdown")
// and exits 100 (101 when the engine did not start).
//
// The engine folder comes from VEL_TEST_ENGINE_FOLDER. The browser process
// runs with DisableGpu set, and its handler adds "vel-launch-mark" to every
// child's command line.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "client/browser/CEFUtil.h"
#include "common/OSUtil.h"

namespace {

class TProgramHandler : public TCefBrowserProcessHandlerOwn {
 public:
  void GetCookieableSchemes(TCefStringListWrap*, bool&) override {}
  void OnContextInitialized() override {}
  void OnBeforeChildProcessLaunch(const TCefPtr<ICefCommandLine>& line) override {
    if (line) line->AppendSwitch(L"vel-launch-mark");
  }
  TCefPtr<ICefBase> GetPrintHandler() override { return nullptr; }
  void OnScheduleMessagePumpWork(int64) override { ScheduleCefMessageLoopWork(); }
  TCefPtr<ICefClient> GetDefaultClient() override { return nullptr; }
};

std::wstring EngineFolder() {
  wchar_t text[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableW(L"VEL_TEST_ENGINE_FOLDER", text, MAX_PATH * 2);
  return n > 0 && n < MAX_PATH * 2 ? std::wstring(text, n) : std::wstring();
}

int RunMs() {
  for (int32_t i = 1; i <= CommandLineParamCount(); ++i) {
    const std::wstring p = CommandLineParam(i);
    if (p.rfind(L"--run-ms=", 0) == 0) return std::wcstol(p.c_str() + 9, nullptr, 10);
  }
  return 0;
}

bool HasParam(const std::wstring& name) {
  for (int32_t i = 1; i <= CommandLineParamCount(); ++i)
    if (CommandLineParam(i) == name) return true;
  return false;
}

}  // namespace

int main() {
  TAppParams params;
  InitAppParams(params);
  params.EngineFolder = EngineFolder();
  params.ExternalMessagePump = true;
  if (ExecuteCefSubProcess(params)) return CefSubProcessExitCode();

  params.DisableGpu = true;
  params.BrowserProcessHandler = TCefPtr<ICefBrowserProcessHandler>(new TProgramHandler);
  if (!InitializeCef(params, L"", L"", L"", L"", L"", 0, L"", 0)) return 101;
  const DWORD end = GetTickCount() + RunMs();
  while (static_cast<int>(end - GetTickCount()) > 0) {
    DoCefMessageLoopWork();
    Sleep(10);
  }
  if (!HasParam(L"--no-shutdown")) ShutdownCef();
  return 100;
}
