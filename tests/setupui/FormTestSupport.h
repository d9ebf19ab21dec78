// What the tests of real setup forms share: serving the thread's windows
// for a while, and the built-in skins' ids by name.
// Test-thread only.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "setup/ui/SkinGen.h"

namespace testsupport {

// Serves the thread's windows for a while (the application's timer ticks
// come as messages too).
inline void PumpFor(DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  MSG msg;
  do {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(2);
  } while (GetTickCount64() < end);
}

// The id of a built-in skin by its full name ("TDialogFormSkin_MessageForm");
// 0, and a test failure, when there is none.
inline TSkinId BuiltinSkinId(const std::string& name) {
  for (TSkinId id = 1; id <= 62; ++id)
    if (SkinClasses[id].Name && name == SkinClasses[id].Name) return id;
  ADD_FAILURE() << "no skin " << name;
  return 0;
}

}  // namespace testsupport
