#include "client/shell/InterprocessWindow.h"

#include <cstring>
#include <map>
#include <memory>

#include "common/DebugUtil.h"

namespace {

const wchar_t LogTag[] = L"InterprocessWindow";

std::map<HWND, TInterprocessHandler>& Handlers() {
  static std::map<HWND, TInterprocessHandler> handlers;
  return handlers;
}

LRESULT HandleCopyData(HWND window, const COPYDATASTRUCT* data) {
  if (!data || data->dwData != 0 || data->cbData != sizeof(TInterprocessRecord)) {
    GlobalDebug().Error(L"Wrong Communication message length " +
                            std::to_wstring(data ? data->cbData : 0),
                        LogTag);
    return FALSE;
  }
  TInterprocessRecord record;
  std::memcpy(&record, data->lpData, sizeof record);
  if (record.Kind != 1) return FALSE;
  std::wstring text;
  for (uint16_t c : record.Text) {
    if (c == 0) break;
    text += static_cast<wchar_t>(c);
  }
  auto it = Handlers().find(window);
  if (it != Handlers().end() && it->second) {
    TInterprocessHandler handler = it->second;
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
  Handlers()[window] = std::move(handler);
  return window;
}

void DestroyInterprocessWindow(HWND window) {
  if (!window) return;
  Handlers().erase(window);
  DestroyWindow(window);
}

bool SendInterprocessCommand(HWND sender, HWND target, int32_t command, const std::wstring& text,
                             bool synchronous) {
  auto record = std::make_unique<TInterprocessRecord>();
  std::memset(record.get(), 0, sizeof *record);
  record->Kind = 1;
  record->Command = command;
  if (!text.empty() && text.size() <= 900)
    for (size_t i = 0; i < text.size(); ++i) record->Text[i] = static_cast<uint16_t>(text[i]);
  COPYDATASTRUCT data{};
  data.dwData = 0;
  data.cbData = sizeof *record;
  data.lpData = record.get();
  DWORD_PTR result = 0;
  const UINT timeout = synchronous ? 3000 : 100;
  if (!SendMessageTimeoutW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                           reinterpret_cast<LPARAM>(&data), SMTO_BLOCK, timeout, &result)) {
    GlobalDebug().LastError(L"SendMsgToHWnd", LogTag);
    return false;
  }
  return result != 0;
}
