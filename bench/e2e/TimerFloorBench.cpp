// The idle floor of the client's CPU figure: a bare Win32 program with one
// hidden window and a 10 ms SetTimer, idle in its GetMessage loop (the pump
// of the client's engine runs on the same period).
//   TimerFloorBench [seconds]     (default 30)
// After 2 s of warm-up it reads its own Linux process's CPU time (user and
// system, /proc/self/stat through drive Z:, as the client's figure is read),
// runs its loop for the given seconds and prints "cpu-percent <share of one
// core>" and "ticks <timer messages seen>".
#include <windows.h>

#include <cstdio>

#include "bench/support/LinuxProcess.h"

namespace {

const UINT_PTR kTimerId = 1;
int Ticks = 0;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && wParam == kTimerId) {
    ++Ticks;
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Runs the message loop until the given tick count has passed.
void Loop(ULONGLONG until) {
  MSG message;
  while (GetTickCount64() < until && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int seconds = argc > 1 ? _wtoi(argv[1]) : 30;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"TTimerFloor";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 100, 100,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
  if (!window || !SetTimer(window, kTimerId, 10, nullptr)) return 1;
  Loop(GetTickCount64() + 2000);
  const double cpu0 = bench::LinuxCpuSeconds(L"self");
  Ticks = 0;
  Loop(GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000);
  const double cpu1 = bench::LinuxCpuSeconds(L"self");
  if (cpu0 < 0 || cpu1 < 0) {
    std::printf("cpu-percent n/a\n");
    return 1;
  }
  std::printf("cpu-percent %.2f\nticks %d\n", (cpu1 - cpu0) / seconds * 100, Ticks);
  KillTimer(window, kTimerId);
  DestroyWindow(window);
  return 0;
}
