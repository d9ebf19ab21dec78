// The second process of the WM_COPYDATA tests.
//   CopyDataReceiver <folder>
// Makes a message-only window and writes its handle (decimal) to
// <folder>\hwnd. Every WM_COPYDATA it gets is written raw to
// <folder>\msg<n>.bin (n from 1), preceded by a 12-byte header: wParam,
// dwData, cbData (32-bit each); then the message is answered with TRUE.
// A record with command 97 keeps the receiver busy for 4 s before it
// answers; command 98 destroys the window (the process goes on until the
// time limit or the "stop" file); command 99 ends the process.
// Ends by itself after 120 s.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>

#include "client/services/GameClientCall.h"

namespace {

std::wstring Folder;
int MessageCount = 0;

void WriteBytes(const std::wstring& path, const void* data, DWORD size) {
  std::wstring temporary = path + L".tmp";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, data, size, &written, nullptr);
  CloseHandle(file);
  MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void SaveMessage(WPARAM wParam, const COPYDATASTRUCT* data) {
  std::string bytes(12, '\0');
  uint32_t header[3] = {static_cast<uint32_t>(wParam), static_cast<uint32_t>(data->dwData),
                        data->cbData};
  bytes.assign(reinterpret_cast<const char*>(header), sizeof header);
  if (data->lpData) bytes.append(static_cast<const char*>(data->lpData), data->cbData);
  ++MessageCount;
  WriteBytes(Folder + L"\\msg" + std::to_wstring(MessageCount) + L".bin", bytes.data(),
             static_cast<DWORD>(bytes.size()));
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA) return DefWindowProcW(window, message, wParam, lParam);
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  SaveMessage(wParam, data);
  TCopyDataRecord record;
  std::wstring text;
  if (ReadCopyDataRecord(data, record, text)) {
    if (record.Command == 97) Sleep(4000);
    if (record.Command == 98) DestroyWindow(window);
    if (record.Command == 99) PostQuitMessage(0);
  }
  return TRUE;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 2;
  Folder = argv[1];
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"VelCopyDataReceiver";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, windowClass.hInstance, nullptr);
  if (!window) return 3;
  std::string text = std::to_string(reinterpret_cast<uintptr_t>(window)) + "\n";
  WriteBytes(Folder + L"\\hwnd", text.data(), static_cast<DWORD>(text.size()));
  const std::wstring stopFile = Folder + L"\\stop";
  const DWORD start = GetTickCount();
  for (;;) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return 0;
      DispatchMessageW(&msg);
    }
    if (GetFileAttributesW(stopFile.c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
    if (GetTickCount() - start > 120000) return 4;
  }
}
