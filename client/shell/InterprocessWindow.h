// InterprocessWindow: the hidden top-level window through which a second
// start of the client reaches the running one, and the sender of its
// command record.
//
// The window has the class name the settings give ("VelClientInterprocess"
// in this product), so another process finds it with FindWindowW. It takes
// WM_COPYDATA messages with identifier 0 and exactly the 1818 bytes of the
// command record; anything else is logged ("Wrong Communication message
// length <n>") and refused. The record's command and text go to the
// handler. The record and its sender are the client services' WM_COPYDATA
// hand-over (GameClientCall). The product's skin form takes this role over
// when it exists; until then this small window stands in for it.
//
// Threads: main thread (the window's thread).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

using TInterprocessHandler = std::function<void(int32_t command, const std::wstring& text)>;

// A hidden window of that class; null (logged) when it cannot be made.
HWND CreateInterprocessWindow(const std::wstring& className, TInterprocessHandler handler);
void DestroyInterprocessWindow(HWND window);

