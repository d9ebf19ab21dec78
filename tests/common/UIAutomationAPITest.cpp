#include "common/UIAutomationAPI.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "common/OSUtil.h"
#include "tests/support/TestSupport.h"

using testsupport::TTempFolder;

namespace {

// Puts the binding back to the system folder when a test ends.
class UIAutomationAPI : public ::testing::Test {
 protected:
  void TearDown() override {
    UnbindUIAutomationCoreForTest();
    SetUIAutomationCoreFolderForTest(std::wstring());
  }
};

TEST_F(UIAutomationAPI, WithoutTheDllEveryCallIsNeutralAndTriesAgain) {
  TTempFolder folder;
  UnbindUIAutomationCoreForTest();
  SetUIAutomationCoreFolderForTest(folder.Path());
  IRawElementProviderSimple* provider = reinterpret_cast<IRawElementProviderSimple*>(1);
  EXPECT_EQ(CallUiaHostProviderFromHwnd(nullptr, &provider), S_FALSE);
  EXPECT_EQ(provider, nullptr);
  EXPECT_EQ(CallUiaReturnRawElementProvider(nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(CallUiaDisconnectProvider(nullptr), S_FALSE);
  EXPECT_FALSE(BindUIAutomationCore());

  // A DLL appears without any of the three functions: it is loaded on the
  // next call, and the wrappers stay neutral.
  ASSERT_TRUE(CopyFileW(testsupport::ProgramZLibPath().c_str(), folder.File(L"UIAutomationCore.dll").c_str(), FALSE));
  provider = reinterpret_cast<IRawElementProviderSimple*>(1);
  EXPECT_EQ(UiaHostProviderFromHwndSafe(nullptr, &provider), S_FALSE);
  EXPECT_EQ(provider, nullptr);
  EXPECT_TRUE(BindUIAutomationCore());
  EXPECT_EQ(CallUiaReturnRawElementProvider(nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(CallUiaDisconnectProvider(nullptr), S_FALSE);
  UnbindUIAutomationCoreForTest();
}

TEST_F(UIAutomationAPI, SystemDllServesAHostProviderForAWindow) {
  ASSERT_TRUE(BindUIAutomationCore());
  EXPECT_TRUE(BindUIAutomationCore());
  HWND window = CreateWindowExW(0, L"STATIC", L"uia", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  IRawElementProviderSimple* provider = nullptr;
  HRESULT result = CallUiaHostProviderFromHwnd(window, &provider);
  EXPECT_EQ(result, S_OK);
  ASSERT_NE(provider, nullptr);
  ProviderOptions options{};
  EXPECT_EQ(provider->get_ProviderOptions(&options), S_OK);
  EXPECT_TRUE(options & ProviderOptions_ServerSideProvider);
  provider->Release();
  // A window that has no provider of its own answers nothing.
  EXPECT_EQ(CallUiaReturnRawElementProvider(window, WM_GETOBJECT, 0, nullptr), 0);
  DestroyWindow(window);
}

}  // namespace
