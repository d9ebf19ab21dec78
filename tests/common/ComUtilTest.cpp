/*
 * Checks how COM failures turn into exceptions: the result check lets success codes pass and
 * raises an EOleSysError with code and text for a failure, and a failed class creation adds the
 * class id to that text. The creation test makes its failing call on a thread where COM was not
 * started, then starts COM on the test thread for the working case.
 */
#include "common/ComUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/OSUtil.h"
#include "common/TextConvert.h"

TEST(ComUtil, ResultChecksAndErrorTexts) {
  EXPECT_NO_THROW(CheckOleResult(S_OK));
  EXPECT_NO_THROW(CheckOleResult(S_FALSE));
  try {
    CheckOleResult(E_FAIL);
    ADD_FAILURE() << "E_FAIL must raise";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode, E_FAIL);
    const std::wstring system = SysErrorMessage(static_cast<uint32_t>(E_FAIL));
    EXPECT_EQ(e.Message(), system.empty() ? L"OLE error 80004005" : system);
  }
  EOleSysError unknown(L"", static_cast<HRESULT>(0xA0001234u));
  EXPECT_EQ(unknown.Message(), L"OLE error A0001234");
  EXPECT_EQ(unknown.ClassName(), L"EOleSysError");
  EXPECT_EQ(EOleSysError(L"given", E_FAIL).Message(), L"given");
}

TEST(ComUtil, CreateComObjectNamesTheFailingClass) {
  // A thread without COM fails at once (an unknown class would make wine
  // start its RPC service to look for a local server).
  const GUID shellLink = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  HRESULT code = S_OK;
  std::wstring message;
  std::thread([&] {
    try {
      CreateComObject(shellLink);
    } catch (const EOleSysError& e) {
      code = e.ErrorCode;
      message = e.Message();
    }
  }).join();
  EXPECT_EQ(code, CO_E_NOTINITIALIZED);
  const std::wstring suffix = L", ClassID: {00021401-0000-0000-C000-000000000046}";
  ASSERT_GT(message.size(), suffix.size());
  EXPECT_EQ(message.substr(message.size() - suffix.size()), suffix)
      << TextToUtf8(message);

  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  Microsoft::WRL::ComPtr<IUnknown> link = CreateComObject(shellLink);
  EXPECT_NE(link.Get(), nullptr);
  // The object has to be released while COM is still running, so the pointer is emptied before
  // CoUninitialize and not by its destructor at the end of the scope.
  link.Reset();
  CoUninitialize();
}
