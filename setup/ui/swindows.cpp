/*
 * Walks the calling thread's top-level windows to disable them around a modal show or to pick one
 * to activate, and ties new windows to their form objects. The disabling callback finds its pass
 * through a global pointer, while the activation callback gets its state through lParam. A form
 * must be set before its window is created, because the first message takes it and clears the
 * slot.
 */
#include "setup/ui/swindows.h"

#include <exception>

#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/TextUtil.h"
#include "setup/ui/sapplication.h"

namespace {

// State of the enumeration callbacks (main thread only).
struct TDisableState {
  const THwndDynArray* Keep = nullptr;
  TDisabledWindowList Head;
};
TDisableState* GDisable = nullptr;

struct TActivateState {
  HWND Skip = nullptr;
  HWND FirstNormal = nullptr;
  HWND FirstTopmost = nullptr;
};

IApplicationForm* GFormBeingCreated = nullptr;

bool Listed(const THwndDynArray& list, HWND window) {
  return std::find(list.begin(), list.end(), window) != list.end();
}

BOOL CALLBACK DisableOne(HWND window, LPARAM) {
  TDisableState& state = *GDisable;
  // Windows already disabled stay off the list, so a nested pass cannot later enable what an outer
  // pass disabled.
  if (Listed(*state.Keep, window) || !IsWindowVisible(window) || !IsWindowEnabled(window))
    return TRUE;
  auto node = std::make_unique<TDisabledWindow>();
  node->Window = window;
  node->Next = std::move(state.Head);
  // Linked before the window is disabled, so a failed allocation leaves no disabled window
  // unlisted.
  state.Head = std::move(node);
  EnableWindow(window, FALSE);
  return TRUE;
}

BOOL CALLBACK NoteCandidate(HWND window, LPARAM lParam) {
  auto& state = *reinterpret_cast<TActivateState*>(lParam);
  if (window == state.Skip || !IsWindowVisible(window) || !IsWindowEnabled(window)) return TRUE;
  const bool topmost = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  if (topmost) {
    if (!state.FirstTopmost) state.FirstTopmost = window;
  } else if (!state.FirstNormal) {
    state.FirstNormal = window;
  }
  return TRUE;
}

std::wstring HandleHex(HWND window) {
  wchar_t text[24];
  swprintf(text, 24, L"%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(window)));
  return text;
}

}  // namespace

TDisabledWindowList DisableThreadWindows(const THwndDynArray& keepEnabled) {
  TDisableState state;
  state.Keep = &keepEnabled;
  TDisableState* saved = GDisable;  // a nested modal show keeps the outer pass
  GDisable = &state;
  try {
    EnumThreadWindows(GetCurrentThreadId(), DisableOne, 0);
  } catch (...) {
    GDisable = saved;
    // The list lives in this frame, so it must be used up before the exception leaves.
    EnableWindows(std::move(state.Head));
    throw;
  }
  GDisable = saved;
  return std::move(state.Head);
}

void EnableWindows(TDisabledWindowList list) {
  while (list) {
    if (IsWindow(list->Window)) EnableWindow(list->Window, TRUE);
    // Next is detached before the old node is freed, so a long list is freed in a loop, not by
    // nested destructors.
    list = std::move(list->Next);
  }
}

HWND FindWindowToActivate(HWND skip) {
  TActivateState state;
  state.Skip = skip;
  EnumThreadWindows(GetCurrentThreadId(), NoteCandidate, reinterpret_cast<LPARAM>(&state));
  // If a topmost window is met first and a normal one second, the normal one is still answered.
  return state.FirstNormal ? state.FirstNormal : state.FirstTopmost;
}

void SetFormBeingCreated(IApplicationForm* form) { GFormBeingCreated = form; }

IApplicationForm* FormBeingCreated() { return GFormBeingCreated; }

LRESULT CALLBACK InitialWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  IApplicationForm* form = GFormBeingCreated;
  if (!form) return DefWindowProcW(window, message, wParam, lParam);
  form->AttachWindow(window);
  WNDPROC procedure = form->WindowProcedure();
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
  // Cleared before the message is forwarded, so a window created while the form handles it is not
  // bound to this form too.
  GFormBeingCreated = nullptr;
  // The new procedure takes effect only from the next message, so this one is passed on by hand.
  return CallWindowProcW(procedure, window, message, wParam, lParam);
}

std::wstring LiveChildWindowText(const std::wstring& parentClass, HWND child) {
  std::wstring text = L"Destroying parent " + parentClass + L" before child: ";
  if (TApplication* app = Application())
    if (IApplicationForm* form = app->FindFormByHandle(child)) text += form->FormClassName() + L" ";
  return text + HandleHex(child);
}

BOOL CALLBACK ReportLiveChildWindow(HWND window, LPARAM lParam) {
  auto* parent = reinterpret_cast<IApplicationForm*>(lParam);
  try {
    // Thrown and caught here so that the log gets an exception object and the enumeration goes on
    // to the next child.
    throw Exception(LiveChildWindowText(parent ? parent->FormClassName() : std::wstring(), window));
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e);
  }
  return TRUE;
}
