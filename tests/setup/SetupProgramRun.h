// Runs a copy of VelSetup.exe to its end for the setup's tests: a system
// message box it shows is read (caption and texts), optionally saved as a
// picture, and closed with its OK button; when it shows another window (the
// wizard), its message loop is ended with WM_QUIT, so the program goes
// through its clean-up and exits the ordinary way. Test-thread only.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "common/PathUtil.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowShot.h"

namespace setuptest {

struct TProgramRun {
  DWORD ExitCode = 1000;                   // 1000: not started or did not end
  std::vector<std::wstring> MessageBoxes;  // caption + "|" + texts
};

// The texts of a dialog's static controls, one after the other.
inline std::wstring DialogTexts(HWND dialog) {
  std::wstring texts;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM param) WINAPI -> BOOL {
        wchar_t name[32] = {};
        GetClassNameW(child, name, 32);
        if (lstrcmpiW(name, L"Static") != 0) return TRUE;
        wchar_t text[1024] = {};
        GetWindowTextW(child, text, 1024);
        *reinterpret_cast<std::wstring*>(param) += text;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// The visible top-level windows of a process: a message box, or another.
struct TProcessWindows {
  DWORD ProcessId;
  HWND MessageBox = nullptr;
  HWND Other = nullptr;
};

inline void FindProcessWindows(TProcessWindows& found) {
  EnumWindows(
      [](HWND window, LPARAM param) WINAPI -> BOOL {
        auto& f = *reinterpret_cast<TProcessWindows*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != f.ProcessId || !IsWindowVisible(window)) return TRUE;
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        (std::wstring(name) == L"#32770" ? f.MessageBox : f.Other) = window;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
}

// shot: a file name in the build folder for the picture of a message box
// (none when empty).
inline TProgramRun RunSetupProgram(const std::wstring& program, const std::wstring& shot = L"",
                                   DWORD limitMs = 120000) {
  TProgramRun run;
  std::wstring line = L"\"" + program + L"\"";
  STARTUPINFOW info{};
  info.cb = sizeof(info);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      ExtractFolderPart(program).c_str(), &info, &process)) {
    ADD_FAILURE() << "cannot start the program";
    return run;
  }
  for (DWORD start = GetTickCount(); GetTickCount() - start < limitMs;) {
    if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) break;
    TProcessWindows found{process.dwProcessId};
    FindProcessWindows(found);
    if (found.MessageBox) {
      wchar_t caption[256] = {};
      GetWindowTextW(found.MessageBox, caption, 256);
      run.MessageBoxes.push_back(std::wstring(caption) + L"|" + DialogTexts(found.MessageBox));
      if (!shot.empty()) {
        testsupport::PumpFor(300);  // painted
        testsupport::SavePng(testsupport::ShootWindow(found.MessageBox, true),
                             ExtractFolderPart(GetModulePath()) + shot);
      }
      SendMessageW(found.MessageBox, WM_COMMAND, IDOK, 0);
      WaitForSingleObject(process.hProcess, 2000);
    } else if (found.Other) {
      PostThreadMessageW(process.dwThreadId, WM_QUIT, 0, 0);
    }
  }
  if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &run.ExitCode);
  } else {
    ADD_FAILURE() << "the program did not end";
    TerminateProcess(process.hProcess, 1000);
    WaitForSingleObject(process.hProcess, 5000);
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return run;
}

}  // namespace setuptest
