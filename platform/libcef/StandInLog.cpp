/*
 * Builds one prefixed line, sends it to the debugger and, if a log file is named, appends it there
 * under a lock.
 */
#include "platform/libcef/StandInLog.h"

#include <windows.h>

#include <mutex>

namespace standin {

void StandInLog(const std::string& line) {
  const std::string text = "libcef stand-in: " + line + "\n";
  OutputDebugStringA(text.c_str());
  char path[MAX_PATH];
  const DWORD n = GetEnvironmentVariableA("VEL_LIBCEF_LOG", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  // Never destroyed, so a thread that logs during process exit still finds the mutex.
  static std::mutex* const lock = new std::mutex;
  std::lock_guard<std::mutex> guard(*lock);
  HANDLE f = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);  // by hand: the stand-in builds without common/
}

}  // namespace standin
