// A stand-in of an installed VelClient.exe for the launcher tests: a
// top-level window of the class TVelClientForm and a version resource
// (ClientStandIn.rc). Every event is appended as a line to the file beside
// the program named after it with ".events" added:
//   "started <arguments>" at start, "ready" once its window is shown (or
//   left hidden), "1044" when message 1044 arrives.
//   (no argument)   closes its window and ends on message 1044
//   -ignore1044     ignores message 1044 (must be terminated)
//   -hang           stops serving messages once its window exists
//   -minimized      shows its window minimised
//   -hidden         never shows its window
#include <windows.h>

#include <string>

namespace {

constexpr UINT CloseMessage = 1044;
std::wstring Mode;

void AddEvent(const std::wstring& line) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  HANDLE file = CreateFileW((std::wstring(path) + L".events").c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string bytes;
  for (wchar_t c : line + L"\r\n") bytes += static_cast<char>(c);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == CloseMessage) {
    AddEvent(L"1044");
    if (Mode != L"-ignore1044") DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The command line after the program's own name.
std::wstring Arguments() {
  const wchar_t* p = GetCommandLineW();
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ') ++p;
  }
  while (*p == L' ') ++p;
  return p;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  Mode = Arguments();
  AddEvent(L"started " + Mode);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"TVelClientForm";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, L"TVelClientForm", L"Client stand-in", WS_OVERLAPPEDWINDOW,
                                40, 40, 300, 200, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  if (Mode == L"-minimized") ShowWindow(window, SW_SHOWMINIMIZED);
  else if (Mode != L"-hidden") ShowWindow(window, SW_SHOWNORMAL);
  AddEvent(L"ready");
  if (Mode == L"-hang") {
    AddEvent(L"hanging");
    Sleep(120000);
    return 0;
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
