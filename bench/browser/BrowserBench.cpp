// Times the stand-in browser from the program's side: navigate → load end,
// and an execute_java_script round trip (the script sets the title; the
// round trip ends when on_title_change reports it).
//   BrowserBench <page url> <runs>
// Prints "navigate <median ms>" and "script <median ms>".
//   BrowserBench <page url> host <seconds> <out file>
// The stand-in alone hosting the page, as the client hosts its game page:
// after the load end it idles <seconds> with a 10 ms pump timer, then
// writes "private-mib <MiB>" (its anonymous resident memory, read from its
// Linux process) and "tree-mib <MiB>" (the same with the engine's processes:
// Chromium's and the stand-in's watchdog, proportional shares) to the file.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/LinuxProcess.h"
#include "client/browser/CEFUtil.h"

namespace {

template <class T>
struct TStatic {
  T S{};
  TStatic() {
    S.base.size = sizeof(T);
    S.base.add_ref = [](cef_base_ref_counted_t*) CEF_CALLBACK {};
    S.base.release = [](cef_base_ref_counted_t*) CEF_CALLBACK -> int { return 0; };
  }
};

template <class T>
void ReleaseArg(T* p) {
  if (p && p->base.release) p->base.release(&p->base);
}

TStatic<cef_client_t> Client;
TStatic<cef_load_handler_t> Load;
TStatic<cef_display_handler_t> Display;
int LoadEnds = 0;
std::wstring Title;

void Pump(const std::atomic<bool>* never, int& counter, int want) {
  (void)never;
  while (counter < want) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    DoCefMessageLoopWork();
    Sleep(0);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Anonymous resident memory of this process in MiB (wine runs it as one
// Linux process); -1 when unreadable.
double PrivateMiB() {
  FILE* f = _wfopen(L"Z:\\proc\\self\\status", L"r");
  if (!f) return -1;
  char line[256];
  double kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "RssAnon:", 8) == 0) kib = std::atof(line + 8);
  std::fclose(f);
  return kib < 0 ? -1 : kib / 1024;
}

// Idles the seconds with the client's pump: a 10 ms timer whose ticks run
// the engine's work, messages waited for in between.
void IdleWithPump(int seconds) {
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, nullptr);
  const DWORD end = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
  MSG msg;
  while (static_cast<int32_t>(end - GetTickCount()) > 0 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER && msg.wParam == timer) DoCefMessageLoopWork();
    DispatchMessageW(&msg);
  }
  KillTimer(nullptr, timer);
}

// Closes the browser (forced) and shuts the engine down.
void CloseAndShutDown(cef_browser_t* browser, cef_frame_t* frame) {
  ReleaseArg(frame);
  cef_browser_host_t* host = browser->get_host(browser);
  host->close_browser(host, 1);
  ReleaseArg(host);
  ReleaseArg(browser);
  ShutdownCef();
}

double Now() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return 1000.0 * static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

cef_string_t View(const std::wstring& s) {
  cef_string_t v = {};
  v.str = const_cast<char16*>(s.c_str());
  v.length = s.size();
  return v;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (IsCefSubProcess()) {
    TAppParams params;
    InitAppParams(params);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self);
    params.EngineFolder = folder.substr(0, folder.find_last_of(L'\\')) + L"\\platform\\libcef";
    ExecuteCefSubProcess(params);
    return CefSubProcessExitCode();
  }
  if (argc < 3) return 1;
  const std::wstring url = argv[1];
  const int runs = _wtoi(argv[2]);
  TAppParams params;
  InitAppParams(params);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder(self);
  params.EngineFolder = folder.substr(0, folder.find_last_of(L'\\')) + L"\\platform\\libcef";
  params.ExternalMessagePump = true;
  if (!InitializeCef(params, L"", L"", L"", L"", L"", 0, L"", 0)) return 2;
  Client.S.get_load_handler = [](cef_client_t*) CEF_CALLBACK -> cef_load_handler_t* { return &Load.S; };
  Client.S.get_display_handler = [](cef_client_t*) CEF_CALLBACK -> cef_display_handler_t* {
    return &Display.S;
  };
  Load.S.on_load_end = [](cef_load_handler_t*, cef_browser_t* b, cef_frame_t* f, int) CEF_CALLBACK {
    ++LoadEnds;
    ReleaseArg(b);
    ReleaseArg(f);
  };
  Display.S.on_title_change = [](cef_display_handler_t*, cef_browser_t* b,
                                 const cef_string_t* t) CEF_CALLBACK {
    Title.assign(t->str, t->length);
    ReleaseArg(b);
  };
  cef_window_info_t info = {};
  info.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  info.width = 800;
  info.height = 600;
  const cef_string_t first = View(url);
  cef_browser_t* browser = cef_browser_host_create_browser_sync(&info, &Client.S, &first, nullptr, nullptr, nullptr);
  if (!browser) return 3;
  cef_frame_t* frame = browser->get_main_frame(browser);
  Pump(nullptr, LoadEnds, 1);
  if (std::wstring(argv[2]) == L"host" && argc >= 5) {
    IdleWithPump(_wtoi(argv[3]));
    if (FILE* out = _wfopen(argv[4], L"w")) {
      std::fprintf(out, "private-mib %.2f\n", PrivateMiB());
      const double engine = bench::EngineAnonymousBytes(GetCurrentProcessId());
      if (engine >= 0) std::fprintf(out, "tree-mib %.2f\n", PrivateMiB() + engine / 1048576);
      std::fclose(out);
    }
    CloseAndShutDown(browser, frame);
    return 0;
  }
  std::vector<double> navigate, script;
  for (int i = 0; i < runs; ++i) {
    const std::wstring u = url + L"?" + std::to_wstring(i);
    const cef_string_t v = View(u);
    const double t0 = Now();
    const int want = LoadEnds + 1;
    frame->load_url(frame, &v);
    Pump(nullptr, LoadEnds, want);
    navigate.push_back(Now() - t0);
  }
  for (int i = 0; i < runs; ++i) {
    const std::wstring want = L"r" + std::to_wstring(i);
    const std::wstring code = L"document.title='" + want + L"'";
    const cef_string_t c = View(code);
    const double t0 = Now();
    frame->execute_java_script(frame, &c, nullptr, 0);
    while (Title != want) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      DoCefMessageLoopWork();
      Sleep(0);
    }
    script.push_back(Now() - t0);
  }
  std::printf("navigate %.3f\nscript %.3f\n", Median(navigate), Median(script));
  std::fflush(stdout);
  CloseAndShutDown(browser, frame);
  return 0;
}
