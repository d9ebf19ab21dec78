// Helpers of the browser binding tests: the built stand-in engine library,
// a temporary program folder with the engine folder inside it, and the
// binding loaded once for tests that need the engine's string functions.
// Test-thread only.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "client/browser/CEFAPI.h"
#include "tests/support/TestSupport.h"

namespace ceftest {

// The stand-in as built, and its test build that lacks two exports.
inline std::wstring StandInPath() {
  return std::wstring(VEL_BINARY_DIR) + L"\\platform\\libcef\\libcef.dll";
}
inline std::wstring LackingStandInPath() {
  return std::wstring(VEL_BINARY_DIR) + L"\\platform\\libcef-lacking\\libcef.dll";
}

// A temporary program folder whose engine folder ("Chrome\87.4280.2292")
// holds a copy of a stand-in build.
class TProgramFolder {
 public:
  explicit TProgramFolder(const std::wstring& dll = StandInPath()) {
    EngineFolder = CefEngineFolderOf(FFolder.Path());
    CreateDirectoryW((FFolder.Path() + L"\\Chrome").c_str(), nullptr);
    CreateDirectoryW(EngineFolder.c_str(), nullptr);
    EXPECT_TRUE(CopyFileW(dll.c_str(), DllPath().c_str(), FALSE));
  }
  std::wstring EngineFolder;  // without a trailing "\"
  std::wstring DllPath() const { return EngineFolder + L"\\libcef.dll"; }

 private:
  testsupport::TTempFolder FFolder;
};

// Environment variables of the stand-in, set for one scope.
class TEnvVar {
 public:
  TEnvVar(const wchar_t* name, const wchar_t* value) : FName(name) {
    SetEnvironmentVariableW(name, value);
  }
  ~TEnvVar() { SetEnvironmentVariableW(FName, nullptr); }

 private:
  const wchar_t* FName;
};

// Loads the stand-in for the whole test program and binds the API table.
class TBoundStandIn : public ::testing::Environment {
 public:
  void SetUp() override {
    Module = LoadLibraryW(StandInPath().c_str());
    ASSERT_NE(nullptr, Module);
    ASSERT_TRUE(LoadCefApi(Module));
  }
  HMODULE Module = nullptr;
};

}  // namespace ceftest
