// FormPeer.exe: the other program that looks at a form's window for the
// form tests (run to completion, exit code 0 on success).
//   FormPeer info <window> <file>  writes what another process sees of the
//                                  window (decimal handle), one "key=value"
//                                  line each: class, style and exstyle (hex),
//                                  visible (0/1), showcmd (of the placement),
//                                  rect (left,top,right,bottom); exit code 3
//                                  when the handle is no window
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 4 || wcscmp(argv[1], L"info") != 0) return 2;
  HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(_wcstoui64(argv[2], nullptr, 10)));
  if (!IsWindow(window)) return 3;
  wchar_t className[300] = {};
  GetClassNameW(window, className, 300);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  GetWindowPlacement(window, &placement);
  RECT rect{};
  GetWindowRect(window, &rect);
  char narrowClass[900] = {};
  WideCharToMultiByte(CP_UTF8, 0, className, -1, narrowClass, sizeof narrowClass, nullptr, nullptr);
  FILE* f = _wfopen(argv[3], L"wb");
  if (!f) return 4;
  fprintf(f, "class=%s\nstyle=%08lX\nexstyle=%08lX\nvisible=%d\nshowcmd=%u\nrect=%ld,%ld,%ld,%ld\n", narrowClass,
           static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE)),
           static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE)), IsWindowVisible(window) ? 1 : 0,
           placement.showCmd, rect.left, rect.top, rect.right, rect.bottom);
  return fclose(f) == 0 ? 0 : 4;
}
