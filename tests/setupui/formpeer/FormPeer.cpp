// FormPeer.exe: the other program that looks at a form's window for the
// form tests (run to completion, exit code 0 on success).
//   FormPeer info <window> <file>  writes what another process sees of the
//                                  window (decimal handle), one "key=value"
//                                  line each: class, style and exstyle (hex),
//                                  visible (0/1), showcmd (of the placement),
//                                  rect (left,top,right,bottom); exit code 3
//                                  when the handle is no window
//   FormPeer send <window> <message> <wparam> <lparam> [file]
//                                  sends the message (decimal numbers) and
//                                  writes its result to the file when given
//   FormPeer post <window> <message> <wparam> <lparam>
//                                  posts the message (unsigned decimal
//                                  numbers, so a full 32-bit wparam passes)
//   FormPeer copydata <window> <number> <file>
//                                  sends WM_COPYDATA with that number as its
//                                  data and writes the result
//   FormPeer poschanging <window> <x> <y> <cx> <cy> <flags> <file>
//                                  sends WM_WINDOWPOSCHANGING with that
//                                  proposal and writes what the window made
//                                  of it: "x y cx cy"
//   FormPeer sizing <window> <edge> <left> <top> <right> <bottom> <file>
//                                  sends WM_SIZING with that rectangle and
//                                  writes the answer: "left top right bottom"
//   FormPeer enabled <window> <file>
//                                  writes 1 when the window is enabled, else 0
//   FormPeer clipset <file>        puts the file's UTF-16LE text on the
//                                  clipboard (CF_UNICODETEXT)
//   FormPeer clipget <file>        writes the clipboard's Unicode text to the
//                                  file as UTF-16LE (empty when there is none)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

long Number(const wchar_t* text) { return wcstol(text, nullptr, 10); }

bool WriteLine(const wchar_t* path, long a, long b, long c, long d) {
  FILE* f = _wfopen(path, L"wb");
  if (!f) return false;
  fprintf(f, "%ld %ld %ld %ld\n", a, b, c, d);
  return fclose(f) == 0;
}

bool ClipboardSet(const wchar_t* path) {
  FILE* f = _wfopen(path, L"rb");
  if (!f) return false;
  std::wstring text;
  wchar_t c;
  while (fread(&c, sizeof c, 1, f) == 1) text += c;
  fclose(f);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (!block) return false;
  memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(block);
  if (!OpenClipboard(nullptr)) {
    GlobalFree(block);
    return false;
  }
  EmptyClipboard();
  bool set = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
  if (!set) GlobalFree(block);
  CloseClipboard();
  return set;
}

bool ClipboardGet(const wchar_t* path) {
  std::wstring text;
  if (OpenClipboard(nullptr)) {
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      if (const wchar_t* p = static_cast<const wchar_t*>(GlobalLock(data))) text = p;
      GlobalUnlock(data);
    }
    CloseClipboard();
  }
  FILE* f = _wfopen(path, L"wb");
  if (!f) return false;
  fwrite(text.data(), sizeof(wchar_t), text.size(), f);
  return fclose(f) == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  if (std::wstring(argv[1]) == L"clipset") return ClipboardSet(argv[2]) ? 0 : 4;
  if (std::wstring(argv[1]) == L"clipget") return ClipboardGet(argv[2]) ? 0 : 4;
  HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(_wcstoui64(argv[2], nullptr, 10)));
  if (!IsWindow(window)) return 3;
  const std::wstring verb = argv[1];
  if (verb == L"send" && argc >= 6) {
    const LRESULT result =
        SendMessageW(window, UINT(Number(argv[3])), WPARAM(Number(argv[4])), LPARAM(Number(argv[5])));
    if (argc < 7) return 0;
    return WriteLine(argv[6], long(result), 0, 0, 0) ? 0 : 4;
  }
  if (verb == L"post" && argc >= 6) {
    const auto number = [](const wchar_t* text) { return _wcstoui64(text, nullptr, 10); };
    return PostMessageW(window, UINT(number(argv[3])), WPARAM(number(argv[4])), LPARAM(number(argv[5]))) ? 0 : 4;
  }
  if (verb == L"copydata" && argc >= 5) {
    long data = Number(argv[3]);
    COPYDATASTRUCT copy{1, sizeof data, &data};
    const LRESULT result = SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
    return WriteLine(argv[4], long(result), 0, 0, 0) ? 0 : 4;
  }
  if (verb == L"poschanging" && argc >= 9) {
    WINDOWPOS pos{window, nullptr, int(Number(argv[3])), int(Number(argv[4])), int(Number(argv[5])),
                  int(Number(argv[6])), UINT(Number(argv[7]))};
    SendMessageW(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    return WriteLine(argv[8], pos.x, pos.y, pos.cx, pos.cy) ? 0 : 4;
  }
  if (verb == L"sizing" && argc >= 9) {
    RECT r{Number(argv[4]), Number(argv[5]), Number(argv[6]), Number(argv[7])};
    SendMessageW(window, WM_SIZING, WPARAM(Number(argv[3])), reinterpret_cast<LPARAM>(&r));
    return WriteLine(argv[8], r.left, r.top, r.right, r.bottom) ? 0 : 4;
  }
  if (verb == L"enabled" && argc >= 4) return WriteLine(argv[3], IsWindowEnabled(window) ? 1 : 0, 0, 0, 0) ? 0 : 4;
  if (verb != L"info" || argc < 4) return 2;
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
