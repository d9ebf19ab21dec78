// Helpers of the HTTP client tests: binds libcurl.dll as the programs do
// (the build copies the DLL and the zlib1.dll it needs beside the test
// programs), pumps messages or a service until a condition holds, and
// builds loopback URLs. Header-only, so that it links with the network
// library of the test itself.
// Test-thread only.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/OSUtil.h"
#include "net/CurlAPI.h"

namespace testsupport {

// Binds libcurl.dll from the test program's folder unless bound; runs the
// global initialisation. True when curl is ready.
inline bool BindTestCurl() {
  if (!CurlApiBound() && !BindCurlApi(GetExeFolder(), true)) return false;
  return CurlGlobalInit();
}

// Register with ::testing::AddGlobalTestEnvironment.
class TCurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(BindTestCurl())
        << "libcurl.dll cannot be bound from the test folder (is VEL_DEPS_DIR set?)";
  }
  void TearDown() override { UnbindCurlApi(); }
};

// Runs the thread's messages (timers included) until done() or the limit.
inline bool PumpMessagesUntil(const std::function<bool()>& done, DWORD limitMs = 20000) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > limitMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  return true;
}

// Calls step() every few milliseconds until done() or the limit.
inline bool StepUntil(const std::function<void()>& step, const std::function<bool()>& done,
                      DWORD limitMs = 20000) {
  DWORD start = GetTickCount();
  for (;;) {
    step();
    if (done()) return true;
    if (GetTickCount() - start > limitMs) return false;
    Sleep(5);
  }
}

// "http://127.0.0.1:<port>" + path (the scheme may be given).
inline std::wstring LoopbackUrl(int port, const std::wstring& path,
                                const std::wstring& scheme = L"http") {
  return scheme + L"://127.0.0.1:" + std::to_wstring(port) + path;
}

// The bytes the canned test servers send as a body: byte i is i % 251.
inline std::string CannedBytes(size_t from, size_t count) {
  std::string s;
  s.reserve(count);
  for (size_t i = from; i < from + count; ++i) s += static_cast<char>(i % 251);
  return s;
}

inline std::string NarrowText(const std::wstring& s) { return std::string(s.begin(), s.end()); }

}  // namespace testsupport
