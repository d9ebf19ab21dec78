// InterprocessWindow: the hidden top-level window through which a second
// start of the client reaches the running one, and the sender of its
// command record.
//
// The window has the class name the settings give ("VelClientInterprocess"
// in this product), so another process finds it with FindWindowW. It takes
// WM_COPYDATA messages with identifier 0 and exactly the 1818 bytes of the
// command record; anything else is logged ("Wrong Communication message
// length <n>") and refused. The record's command and text go to the
// handler. The product's skin form takes this role over when it exists;
// until then this small window stands in for it.
//
// Threads: main thread (the window's thread).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The command record (wire format between two processes, no padding).
#pragma pack(push, 1)
struct TInterprocessRecord {
  int32_t Kind;        // always 1
  int32_t Command;
  int32_t Argument1;
  int32_t Argument2;
  uint16_t Text[900];  // UTF-16LE, zero-padded
  uint16_t Terminator;
};
#pragma pack(pop)
static_assert(sizeof(TInterprocessRecord) == 1818);
static_assert(offsetof(TInterprocessRecord, Text) == 16);

using TInterprocessHandler = std::function<void(int32_t command, const std::wstring& text)>;

// A hidden window of that class; null (logged) when it cannot be made.
HWND CreateInterprocessWindow(const std::wstring& className, TInterprocessHandler handler);
void DestroyInterprocessWindow(HWND window);

// Sends the record with the command to target (synchronous: SendMessageTimeoutW
// with SMTO_BLOCK, 3000 ms; else PostMessage cannot carry it, so a short
// timeout of 100 ms is used). True when the receiver answered TRUE.
bool SendInterprocessCommand(HWND sender, HWND target, int32_t command, const std::wstring& text,
                             bool synchronous);
