// The stand-in's identity (version numbers and API hashes of the engine
// build it answers for), its thread helpers and its test controls.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "platform/cefapi/LibCefExports.h"
#include "platform/libcef/Ledger.h"
#include "platform/libcef/Runtime.h"

namespace {

// CEF 87.1.14, commit number 2292, Chromium 87.0.4280.141.
constexpr int kVersion[8] = {87, 1, 14, 2292, 87, 0, 4280, 141};

// Platform (Windows), universal and commit hashes of that build.
const char* const kApiHashes[3] = {"8a5523fec15255e2fb1de64deaa15dc3554b91e5",
                                   "7f349b7262bfe13bda037370004f56a6081e543b",
                                   "a29e9a36119251c167ae80fb9f8b09a582d7502b"};

// Test control: VEL_LIBCEF_VERSION="a.b.c.d.e.f.g.h" makes the stand-in
// answer those eight numbers instead.
bool OverriddenVersion(int entry, int& value) {
  wchar_t text[128];
  const DWORD n = GetEnvironmentVariableW(L"VEL_LIBCEF_VERSION", text, 128);
  if (n == 0 || n >= 128) return false;
  const wchar_t* p = text;
  for (int i = 0; i <= entry; ++i) {
    wchar_t* end = nullptr;
    const long v = std::wcstol(p, &end, 10);
    if (end == p) return false;
    if (i == entry) {
      value = static_cast<int>(v);
      return true;
    }
    if (*end != L'.') return false;
    p = end + 1;
  }
  return false;
}

}  // namespace

LIBCEF_EXPORT int cef_version_info(int entry) {
  if (entry < 0 || entry >= 8) return 0;
  int value;
  return OverriddenVersion(entry, value) ? value : kVersion[entry];
}

LIBCEF_EXPORT const char* cef_api_hash(int entry) {
  return entry >= 0 && entry < 3 ? kApiHashes[entry] : nullptr;
}

LIBCEF_EXPORT cef_platform_thread_id_t cef_get_current_platform_thread_id() {
  return GetCurrentThreadId();
}

LIBCEF_EXPORT cef_platform_thread_handle_t cef_get_current_platform_thread_handle() {
  return GetCurrentThreadId();
}

// Test control: copies the report of the last cef_shutdown (NUL-terminated,
// cut to size) and answers its full length.
LIBCEF_EXPORT size_t velcef_ledger_report(char* buffer, size_t size) {
  const std::string text = ledger::LastReport();
  if (buffer && size > 0) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
  }
  return text.size();
}

// Test control: the pid of the watchdog sub-process (0 for none).
LIBCEF_EXPORT unsigned long velcef_watchdog_pid() { return standin::WatchdogProcessId(); }
