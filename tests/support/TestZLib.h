// Binds zlib1.dll for the tests that need it, as the programs do: the DLL
// (Debian's libz-mingw-w64 build for the test target) is copied next to the
// test program and bound from there. Header-only, so that it links with the
// common library of the test itself.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/OSUtil.h"
#include "common/ZLibWinUtil.h"

namespace testsupport {

inline std::wstring HostZLibPath() {
#if defined(__x86_64__)
  return L"Z:\\usr\\x86_64-w64-mingw32\\lib\\zlib1.dll";
#else
  return L"Z:\\usr\\i686-w64-mingw32\\lib\\zlib1.dll";
#endif
}

// Copies the DLL unless it is there already (another test program may have
// it loaded) and binds it; true when zlib is bound afterwards.
inline bool BindTestZLib() {
  if (ZLibBound()) return true;
  std::wstring target = GetExeFolder() + L"zlib1.dll";
  CopyFileW(HostZLibPath().c_str(), target.c_str(), TRUE);
  return BindZLib(GetExeFolder(), true);
}

// Register with ::testing::AddGlobalTestEnvironment.
class TZLibEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(BindTestZLib()) << "zlib1.dll cannot be bound"; }
};

}  // namespace testsupport
