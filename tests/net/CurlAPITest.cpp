#include "net/CurlAPI.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/DebugUtil.h"
#include "common/OSUtil.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"

namespace {

std::string LogText(const std::wstring& path) { return testsupport::ReadFileBytes(path); }

}  // namespace

// The whole life of the binding in one process: refusals leave nothing
// bound, a good binding is kept against a second bind, global init and
// cleanup follow the flag, unbinding clears every pointer.
TEST(CurlApiTest, BindingLifeCycle) {
  testsupport::TTempFolder folder;
  auto logger = std::make_unique<TBaseDebug>(folder.File(L"curl.log"), true, false);
  ASSERT_FALSE(CurlApiBound());

  EXPECT_FALSE(CurlGlobalInit()) << "nothing to initialise while unbound";
  EXPECT_NE(LogText(logger->FileName()).find("curl_global_init is nil"), std::string::npos);

  // A DLL of that name without the exports (zlib under the wrong name).
  testsupport::TTempFolder fake;
  ASSERT_TRUE(CopyFileW(testsupport::ProgramZLibPath().c_str(), fake.File(L"libcurl.dll").c_str(), FALSE));
  EXPECT_FALSE(BindCurlApi(fake.Path(), true));
  EXPECT_FALSE(CurlApiBound());
  EXPECT_EQ(CurlModule(), nullptr);
  EXPECT_EQ(Curl.curl_easy_init, nullptr);
  std::string log = LogText(logger->FileName());
  EXPECT_NE(log.find("Unable to resolve curl_global_init from " +
                     testsupport::NarrowText(fake.File(L"libcurl.dll"))),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Unable to resolve curl_easy_strerror from"), std::string::npos);
  EXPECT_EQ(GetModuleHandleW(fake.File(L"libcurl.dll").c_str()), nullptr)
      << "the refused DLL is unloaded";

  // A full path that does not exist (folder flag clear).
  EXPECT_FALSE(BindCurlApi(fake.File(L"missing.dll"), false));
  EXPECT_NE(LogText(logger->FileName())
                .find("Unable to load " + testsupport::NarrowText(fake.File(L"missing.dll"))),
            std::string::npos);

  ASSERT_TRUE(BindCurlApi(GetExeFolder(), true));
  HMODULE module = CurlModule();
  ASSERT_NE(module, nullptr);
  EXPECT_FALSE(BindCurlApi(GetExeFolder(), true)) << "already bound";
  EXPECT_EQ(CurlModule(), module) << "a second bind keeps the binding";
  EXPECT_EQ(std::string(Curl.curl_version()).rfind("libcurl/", 0), 0u);
  EXPECT_NE(Curl.curl_easy_setopt_int32, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(Curl.curl_easy_setopt_int32),
            reinterpret_cast<void*>(Curl.curl_easy_setopt_callback))
      << "the typed setters are one export";
  EXPECT_EQ(std::string(Curl.curl_easy_strerror(CURLE_COULDNT_CONNECT)),
            "Couldn't connect to server");

  EXPECT_FALSE(CurlGlobalInitDone());
  EXPECT_TRUE(CurlGlobalInit());
  EXPECT_TRUE(CurlGlobalInit()) << "once per process";
  CurlGlobalCleanup();
  EXPECT_FALSE(CurlGlobalInitDone());
  EXPECT_TRUE(CurlGlobalInit()) << "initialised again after a cleanup";

  UnbindCurlApi();
  EXPECT_FALSE(CurlApiBound());
  EXPECT_FALSE(CurlGlobalInitDone()) << "unbinding cleans up first";
  EXPECT_EQ(Curl.curl_version, nullptr);
  EXPECT_EQ(Curl.curl_easy_setopt_int64, nullptr);
  EXPECT_EQ(Curl.curl_share_setopt_pointer, nullptr);
}
