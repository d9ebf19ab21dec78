// What the tests of real setup forms share: the built-in skins' ids by
// name, a key typed, input made again when another window took the
// foreground (and the support library's PumpFor, which serves the thread's
// windows for a while).
// Test-thread only.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "setup/ui/SkinGen.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

// The id of a built-in skin by its full name ("TDialogFormSkin_MessageForm");
// 0, and a test failure, when there is none.
inline TSkinId BuiltinSkinId(const std::string& name) {
  for (TSkinId id = 1; id <= 62; ++id)
    if (SkinClasses[id].Name && name == SkinClasses[id].Name) return id;
  ADD_FAILURE() << "no skin " << name;
  return 0;
}

// One key pressed and released with SendInput: it goes to the window in
// front.
inline void SendKey(WORD vk) {
  INPUT in[2]{};
  for (int i = 0; i < 2; ++i) {
    in[i].type = INPUT_KEYBOARD;
    in[i].ki.wVk = vk;
    in[i].ki.dwFlags = i ? KEYEVENTF_KEYUP : 0;
  }
  SendInput(2, in, sizeof(INPUT));
}

// Another program's window can take the foreground while a test types or
// clicks (the input then goes to that window). Makes the input up to tries
// times: before each try the window is brought back to the front when
// another window has it, then makeInput(attempt) (attempt counting from 0)
// makes the input and answers whether it was the last try needed, telling
// from whether the window kept the foreground and whether the input came
// out right. Answers whether the window was in front after the last try.
inline bool RetryInFront(HWND window, const std::function<bool(int attempt)>& makeInput, int tries = 3) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (GetForegroundWindow() != window) {
      SetForegroundWindow(window);
      SetFocus(window);
      PumpFor(120);
    }
    if (makeInput(attempt)) break;
  }
  return GetForegroundWindow() == window;
}

}  // namespace testsupport
