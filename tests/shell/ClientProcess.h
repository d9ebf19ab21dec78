// Helpers of the tests that run the real VelClient.exe: the started
// program with its exit code, and its message boxes found by process,
// read and answered through window messages. Header-only; test thread only.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace shelltest {

class TClientProcess {
 public:
  TClientProcess(const std::wstring& exe, const std::wstring& folder, const std::wstring& arguments) {
    std::wstring command = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &FInfo))
      ADD_FAILURE() << "cannot start VelClient.exe: " << GetLastError();
  }
  ~TClientProcess() {
    if (FInfo.hProcess && WaitForSingleObject(FInfo.hProcess, 0) == WAIT_TIMEOUT) {
      ADD_FAILURE() << "VelClient.exe was still running";
      TerminateProcess(FInfo.hProcess, 99);
      WaitForSingleObject(FInfo.hProcess, 5000);
    }
    if (FInfo.hProcess) CloseHandle(FInfo.hProcess);
    if (FInfo.hThread) CloseHandle(FInfo.hThread);
  }
  // The exit code; 1000 when it did not end in time.
  DWORD Wait(DWORD ms = 60000) {
    if (!FInfo.hProcess || WaitForSingleObject(FInfo.hProcess, ms) != WAIT_OBJECT_0) return 1000;
    DWORD code = 1001;
    GetExitCodeProcess(FInfo.hProcess, &code);
    return code;
  }
  DWORD Id() const { return FInfo.dwProcessId; }

 private:
  PROCESS_INFORMATION FInfo{};
};

struct TFoundBox {
  DWORD ProcessId;
  HWND Window = nullptr;
};

inline BOOL CALLBACK FindBoxOf(HWND window, LPARAM parameter) {
  auto* found = reinterpret_cast<TFoundBox*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  if (owner == found->ProcessId && std::wstring(className) == L"#32770" && IsWindowVisible(window)) {
    found->Window = window;
    return FALSE;
  }
  return TRUE;
}

inline BOOL CALLBACK CollectText(HWND window, LPARAM parameter) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  *reinterpret_cast<std::wstring*>(parameter) += std::wstring(text) + L"\n";
  return TRUE;
}

inline HWND WaitForBox(DWORD processId) {
  for (int i = 0; i < 600; ++i) {
    TFoundBox found{processId};
    EnumWindows(FindBoxOf, reinterpret_cast<LPARAM>(&found));
    if (found.Window) return found.Window;
    Sleep(100);
  }
  return nullptr;
}

inline std::wstring BoxText(HWND box) {
  std::wstring text;
  EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(&text));
  return text;
}

// Presses a button of a message box (IDOK, IDYES, IDNO...).
inline void PressButton(HWND box, int button) {
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
}

}  // namespace shelltest
