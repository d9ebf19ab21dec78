// Binds zlib1.dll for the tests that need it, as the programs do: the DLL
// (Debian's libz-mingw-w64 build for the test target) is copied next to the
// test programs by the build and bound from there. Header-only, so that it links with the
// common library of the test itself.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/OSUtil.h"
#include "common/ZLibWinUtil.h"

namespace testsupport {

// Binds the DLL beside the program unless bound; true when zlib is bound.
inline bool BindTestZLib() {
  if (ZLibBound()) return true;
  return BindZLib(GetExeFolder(), true);
}

// Register with ::testing::AddGlobalTestEnvironment.
class TZLibEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(BindTestZLib()) << "zlib1.dll cannot be bound"; }
};

}  // namespace testsupport
