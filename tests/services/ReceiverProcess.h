// The helper program CopyDataReceiver.exe (built beside the tests) run as a
// second process: it owns a message-only window whose handle it reports and
// saves every WM_COPYDATA it gets (see copydatareceiver/CopyDataReceiver.cpp).
// Header-only; test thread only.
#pragma once

#include <windows.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace testsupport {

class TReceiverProcess {
 public:
  // Runs the program from exePath (default: the built one) with folder as
  // its working folder for the handle and message files.
  explicit TReceiverProcess(const std::wstring& folder, std::wstring exePath = std::wstring())
      : FFolder(folder) {
    if (exePath.empty()) exePath = std::wstring(VEL_BINARY_DIR) + L"\\CopyDataReceiver.exe";
    std::wstring command = L"\"" + exePath + L"\" \"" + folder + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!CreateProcessW(exePath.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &FProcess))
      return;
    for (int i = 0; i < 300 && !FWindow; ++i) {  // up to 30 s
      std::string text = ReadFileBytes(folder + L"\\hwnd");
      if (!text.empty() && text.back() == '\n')
        FWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(text)));
      else
        Sleep(100);
    }
  }
  ~TReceiverProcess() {
    if (!FProcess.hProcess) return;
    try {
      WriteFileBytes(FFolder + L"\\stop", "stop\n");
    } catch (...) {
    }
    if (WaitForSingleObject(FProcess.hProcess, 5000) != WAIT_OBJECT_0)
      TerminateProcess(FProcess.hProcess, 1);
    WaitForSingleObject(FProcess.hProcess, 5000);
    CloseHandle(FProcess.hThread);
    CloseHandle(FProcess.hProcess);
  }
  TReceiverProcess(const TReceiverProcess&) = delete;
  TReceiverProcess& operator=(const TReceiverProcess&) = delete;

  HWND Window() const { return FWindow; }
  // The bytes of message n (from 1): a 12-byte header (wParam, dwData,
  // cbData) and the data; empty when it has not arrived within the limit.
  std::string Message(int n, DWORD limitMs = 10000) const {
    std::wstring path = FFolder + L"\\msg" + std::to_wstring(n) + L".bin";
    for (DWORD waited = 0;; waited += 20) {
      std::string bytes = ReadFileBytes(path);
      if (!bytes.empty() || waited >= limitMs) return bytes;
      Sleep(20);
    }
  }

 private:
  std::wstring FFolder;
  PROCESS_INFORMATION FProcess{};
  HWND FWindow = nullptr;
};

}  // namespace testsupport
