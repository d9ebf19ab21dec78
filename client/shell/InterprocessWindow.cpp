/*
 * Receives commands from other processes through a hidden window and hands them to a per-window
 * handler. CreateInterprocessWindow registers the class, makes the window and stores its handler
 * in one map keyed by window handle; WindowProc passes WM_COPYDATA to HandleCopyData, which checks
 * the record, looks the handler up and calls it. DestroyInterprocessWindow removes the map entry
 * and then the window.
 */
#include "client/shell/InterprocessWindow.h"

#include <map>

#include "client/services/GameClientCall.h"
#include "common/DebugUtil.h"

namespace {

const wchar_t LogTag[] = L"InterprocessWindow";

std::map<HWND, TInterprocessHandler>& Handlers() {
  static std::map<HWND, TInterprocessHandler> handlers;
  return handlers;
}

LRESULT HandleCopyData(HWND window, const COPYDATASTRUCT* data) {
  // Another identifier, or no data record: not a command of ours, ignored.
  if (!data || data->dwData != 0) return FALSE;
  TCopyDataRecord record;
  std::wstring text;
  // The size is compared first, so ReadCopyDataRecord only sees data of exactly the record's
  // length.
  if (data->cbData != sizeof(TCopyDataRecord) || !ReadCopyDataRecord(data, record, text)) {
    GlobalDebug().Error(L"Wrong Communication message length " + std::to_wstring(data->cbData),
                        LogTag);
    return FALSE;
  }
  auto it = Handlers().find(window);
  if (it != Handlers().end() && it->second) {
    // The call goes through a copy, because a handler may destroy this window, and that erases the
    // map entry it was started from.
    TInterprocessHandler handler = it->second;
    // A C++ exception must not leave a window procedure, so it ends here in the log; the sender
    // still gets TRUE.
    try {
      handler(record.Command, text);
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, LogTag);
    }
  }
  return TRUE;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA)
    return HandleCopyData(window, reinterpret_cast<const COPYDATASTRUCT*>(lParam));
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND CreateInterprocessWindow(const std::wstring& className, TInterprocessHandler handler) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = className.c_str();
  // An already registered class is accepted, so a window can be created again after an earlier one
  // was destroyed.
  if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    GlobalDebug().LastError(L"RegisterClassExW " + className, LogTag);
    return nullptr;
  }
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, className.c_str(), L"", WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) {
    GlobalDebug().LastError(L"CreateWindowExW " + className, LogTag);
    return nullptr;
  }
  // Messages sent while CreateWindowExW is still running find no entry here and reach no handler.
  Handlers()[window] = std::move(handler);
  return window;
}

void DestroyInterprocessWindow(HWND window) {
  if (!window) return;
  Handlers().erase(window);
  DestroyWindow(window);
}
