// Helpers of the user-interface layer's window tests: the application
// object made once, message pumping with a time limit, posting keys the
// way the keyboard delivers them, and a screenshot of the Xvfb display.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace vcltest {

// Application->Initialize() once per program.
void EnsureApplication();

// Handles messages until done() answers true or timeoutMs passes; answers
// done() at the end.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 3000);

// Posts WM_KEYDOWN (and WM_KEYUP) of a virtual key to a window.
void PostKey(HWND window, WORD key);

// Saves the Xvfb screen as <build folder>/<name>.png (from the Linux side,
// with ImageMagick's import), cut to the window's rectangle when one is
// given (other test programs may show windows at the same time); answers
// the Unix path or "" on failure.
std::string SaveScreenshot(const std::string& name, HWND window = nullptr);

}  // namespace vcltest
