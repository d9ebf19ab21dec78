// Helpers of the browser binding and engine stand-in tests: the built
// stand-in engine library, a temporary program folder with the engine folder
// inside it, the binding loaded once for tests that need the engine's string
// functions, and engine and wide texts as ASCII.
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

// The ASCII text of a wide text, '?' for every other character (event
// records and failure messages).
inline std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += static_cast<char>(c < 128 ? c : '?');
  return out;
}
// The same of an engine string; "" for a null one.
inline std::string Narrow(const cef_string_t* text) {
  return text && text->str ? Narrow(std::wstring(text->str, text->length)) : "";
}

// Releases the reference of an engine object that a raw C callback was
// handed (null allowed).
template <class T>
void ReleaseArg(T* object) {
  if (object && object->base.release) object->base.release(&object->base);
}

// A visible top-level window of the given size to parent a browser of the
// raw engine interface; closing it destroys it.
inline LRESULT CALLBACK ParentWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CLOSE) {
    DestroyWindow(hwnd);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}
inline HWND CreateParentWindow(const wchar_t* title, int width, int height) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = &ParentWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"CefTestParent";
  RegisterClassW(&wc);  // fails harmlessly when already registered
  return CreateWindowExW(0, wc.lpszClassName, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, width,
                         height, nullptr, nullptr, wc.hInstance, nullptr);
}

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

// An engine object of structure T with a counted reference header; it
// starts with the one reference the engine hands over.
template <class T>
struct TFake {
  T S{};
  int Refs = 1;
  TFake() {
    S.base.size = sizeof(T);
    S.base.add_ref = &AddRef;
    S.base.release = &Release;
  }
  static TFake* Of(void* self) { return reinterpret_cast<TFake*>(self); }
  static void CEF_CALLBACK AddRef(cef_base_ref_counted_t* self) { ++Of(self)->Refs; }
  static int CEF_CALLBACK Release(cef_base_ref_counted_t* self) {
    return --Of(self)->Refs == 0 ? 1 : 0;
  }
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
