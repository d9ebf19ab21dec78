// UtilWindow: hidden utility windows whose messages go to an (object,
// method) pair, and the window-procedure thunks behind them.
//
// A thunk is a small piece of generated code that the system calls as a
// plain window procedure; it passes the address of its method pair to one
// common stub, which builds a TWindowMessage, calls the method and returns
// the message's Result. Thunks come from code pages of 314 slots; each page
// is written once while it is not executable and then made execute/read
// only, the method pairs live in separate read/write memory, so no page is
// ever writable and executable. The same thunk layout serves 32-bit x86
// and x86-64 builds (13-byte slots on both).
//
// Hidden windows are message-only windows of the class "TPUtilWindow" (a
// class with DefWindowProcW as its procedure), so they and their timers
// work without a display; messages are delivered on the thread that made
// the window.
//
// Threads: the thunk pool is locked and may be used from any thread; a
// window and its method belong to the thread that made the window.
// Ownership: the caller owns what it gets (a thunk until
// FreeWindowProcInstance, a window until DeallocateUtilWindow) and keeps the
// method's object alive for as long.
// Failures: a thunk or window that cannot be made answers null with an
// error line in the log; nothing raises.
#pragma once

#include <windows.h>

#include <cstdint>

// What a routed window procedure hands to its method; Result starts at 0
// and is what the window procedure returns. The window handle is not part
// of it: the method's object knows its window.
struct TWindowMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};
#if defined(__i386__)
static_assert(sizeof(TWindowMessage) == 16);
#endif

// A method pair: Code(Data, message). Assigned when Code is not null.
struct TWindowMethod {
  using TCode = void (*)(void* data, TWindowMessage& message);
  TCode Code = nullptr;
  void* Data = nullptr;

  bool Assigned() const { return Code != nullptr; }
  bool operator==(const TWindowMethod&) const = default;

  // The pair for object->*Member(message):
  //   TWindowMethod::Of<&TMyClass::WndProc>(this)
  template <auto Member, class T>
  static TWindowMethod Of(T* object) {
    return {[](void* data, TWindowMessage& message) {
              (static_cast<T*>(data)->*Member)(message);
            },
            object};
  }
};

// Slots per thunk page.
constexpr int32_t ThunksPerPage = 314;

// A window procedure that calls the method; null when no page could be
// made. A new page is made when no slot is free.
WNDPROC MakeWindowProcInstance(const TWindowMethod& method);
// Gives the slot back; null and addresses that are not a thunk in use are
// ignored.
void FreeWindowProcInstance(WNDPROC thunk);
// Releases every page none of whose slots is in use (also done when the
// program ends).
void ReleaseFreeInstancePages();
// Thunks in use and pages held (for diagnostics and tests).
int32_t WindowProcInstanceCount();
int32_t WindowProcInstancePageCount();

// A hidden message-only window of the class "TPUtilWindow"; when the method
// is assigned, the window's procedure becomes a thunk of it (messages sent
// while the window is being made go to DefWindowProcW). Null on failure.
HWND AllocateUtilWindow(const TWindowMethod& method);
// Destroys the window and frees its thunk. Null is ignored.
void DeallocateUtilWindow(HWND window);
