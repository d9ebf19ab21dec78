// The form tests' side of the peer program (formpeer/FormPeer.cpp): runs it
// while this thread keeps serving its windows, so the messages the peer
// sends reach them, and reads its answers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace testsupport {

// Runs the peer while this thread serves its windows; its exit code, -1
// when it could not be started or did not end within a minute. On a busy
// display wine now and then fails to start a program: a peer that did not
// start, or ended by a fault before it could answer, is run once more.
inline int RunPeerServing(const std::wstring& arguments) {
  const std::wstring exe = std::wstring(VEL_BINARY_DIR) + L"\\FormPeer.exe";
  int code = -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::wstring command = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      code = -1;
      continue;
    }
    code = -1;
    for (int rounds = 0; rounds < 6000; ++rounds) {
      if (MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 10, QS_ALLINPUT) == WAIT_OBJECT_0) {
        DWORD exit = 0;
        GetExitCodeProcess(pi.hProcess, &exit);
        code = int(exit);
        break;
      }
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    if (code == -1) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (code != -1 && (uint32_t(code) & 0xC0000000u) != 0xC0000000u) break;
  }
  return code;
}

// What another program's SendMessage of the message answers.
inline long PeerSendResult(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  testsupport::TTempFolder temp;
  const std::wstring out = temp.File(L"answer.txt");
  if (RunPeerServing(L"send " + std::to_wstring(uintptr_t(window)) + L" " + std::to_wstring(message) + L" " +
                     std::to_wstring(wParam) + L" " + std::to_wstring(lParam) + L" \"" + out + L"\"") != 0)
    return -1000;
  std::istringstream in(testsupport::ReadFileBytes(out));
  long value = -1000;
  in >> value;
  return value;
}

// Another program posts the message; true when it was posted. The message
// is served while the peer runs (and by any later pumping).
inline bool PeerPost(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return RunPeerServing(L"post " + std::to_wstring(uintptr_t(window)) + L" " + std::to_wstring(message) + L" " +
                        std::to_wstring(uint64_t(uint32_t(wParam))) + L" " +
                        std::to_wstring(uint64_t(uint32_t(lParam)))) == 0;
}

// Whether the window is enabled, as another program's IsWindowEnabled
// answers; -1 when the peer failed.
inline int PeerIsEnabled(HWND window) {
  TTempFolder temp;
  const std::wstring out = temp.File(L"answer.txt");
  if (RunPeerServing(L"enabled " + std::to_wstring(uintptr_t(window)) + L" \"" + out + L"\"") != 0) return -1;
  std::istringstream in(ReadFileBytes(out));
  int value = -1;
  in >> value;
  return value;
}

// The screen's pixels under a rectangle (BGRA, alpha ignored).
inline std::vector<uint32_t> ScreenPixels(const RECT& r) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  std::vector<uint32_t> pixels(size_t(w) * h);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, dib);
  BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  memcpy(pixels.data(), bits, pixels.size() * 4);
  SelectObject(memory, old);
  DeleteObject(dib);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

}  // namespace testsupport
