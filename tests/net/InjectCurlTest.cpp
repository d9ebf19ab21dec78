// The import patching of common/InjectUtil against the real libcurl.dll: the
// name resolution of libcurl is redirected through its import table, as the
// network layer's DNS cache does it.
#include "common/InjectUtil.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "common/OSUtil.h"
#include "net/CurlAPI.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"

namespace {

using TGetAddrInfo = int(WSAAPI*)(const char*, const char*, const ADDRINFOA*, ADDRINFOA**);
using TFreeAddrInfo = void(WSAAPI*)(ADDRINFOA*);

// Atomic because the test thread stores these while libcurl's resolver thread reads them. Both
// must be filled before the first transfer, since the hooks call through them without a null
// check.
std::atomic<uintptr_t> PreviousGetAddrInfo{0};
std::atomic<uintptr_t> PreviousFreeAddrInfo{0};
std::atomic<int> ResolvedTestNames{0};
std::atomic<int> FreedResults{0};

// Answers every "*.test" name with 127.0.0.1 (through the previous target,
// so that the result is one that freeaddrinfo can free); passes other names
// on. Runs on libcurl's resolver thread.
int WSAAPI GetAddrInfoHook(const char* node, const char* service, const ADDRINFOA* hints,
                           ADDRINFOA** result) {
  const auto previous = reinterpret_cast<TGetAddrInfo>(PreviousGetAddrInfo.load());
  // getaddrinfo permits a null node, but constructing a std::string from null is undefined.
  const std::string name = node ? node : "";
  // The size test keeps the suffix comparison in range and demands at least one character before
  // ".test".
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".test") == 0) {
    ++ResolvedTestNames;
    // Only the node is replaced; service and hints pass through, so the port of the URL still
    // applies.
    return previous("127.0.0.1", service, hints, result);
  }
  return previous(node, service, hints, result);
}

void WSAAPI FreeAddrInfoHook(ADDRINFOA* info) {
  ++FreedResults;
  reinterpret_cast<TFreeAddrInfo>(PreviousFreeAddrInfo.load())(info);
}

// libcurl may deliver the body in several pieces, hence the append. Returning anything but the
// full byte count would make it abort the transfer with a write error.
size_t __cdecl CollectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

// The order matters: patch both imports, store the previous targets, run the transfer, then
// restore the slots. libcurl.dll stays loaded in the process, so a slot left patched would keep
// sending later lookups to these hooks.
TEST(InjectCurl, ResolverOfLibcurlRedirected) {
  ASSERT_TRUE(testsupport::BindTestCurl());
  HMODULE curl = CurlModule();
  ASSERT_NE(curl, nullptr);

  TIATPatchDatas getPatches, freePatches;
  ASSERT_TRUE(PatchModuleImport(curl, "WS2_32.dll", "getaddrinfo",
                                reinterpret_cast<uintptr_t>(&GetAddrInfoHook), getPatches, true,
                                0));
  PreviousGetAddrInfo = getPatches[0].OldValue;
  // The module name is spelled in another case than above, and both calls must succeed, so the
  // lookup has to ignore case.
  ASSERT_TRUE(PatchModuleImport(curl, "ws2_32.dll", "freeaddrinfo",
                                reinterpret_cast<uintptr_t>(&FreeAddrInfoHook), freePatches,
                                true, 0));
  PreviousFreeAddrInfo = freePatches[0].OldValue;
  HMODULE winsock = GetModuleHandleW(L"ws2_32.dll");
  ASSERT_NE(winsock, nullptr);
  // Shows that the slot held the real Winsock function beforehand, so the hook forwards straight
  // to it.
  EXPECT_EQ(getPatches[0].OldValue,
            reinterpret_cast<uintptr_t>(GetProcAddress(winsock, "getaddrinfo")))
      << "the previous target is the resolver of Winsock";

  testsupport::TPythonServer server(L"http_canned_server.py");
  // The tick count varies the name between runs, making a cached answer unlikely. The .test domain
  // is reserved and does not normally resolve, so reaching the local server depends on the hook.
  const std::string url =
      "http://cache-" + std::to_string(GetTickCount()) + ".test:" + std::to_string(server.Port()) +
      "/hello";
  TCurlEasyHandle* easy = Curl.curl_easy_init();
  ASSERT_NE(easy, nullptr);
  std::string body;
  Curl.curl_easy_setopt_pointer(easy, CURLOPT_URL, url.c_str());
  // An empty string turns proxies off, including those from environment variables; with a proxy,
  // libcurl might not resolve the host name itself.
  Curl.curl_easy_setopt_pointer(easy, CURLOPT_PROXY, "");
  Curl.curl_easy_setopt_callback(easy, CURLOPT_WRITEFUNCTION,
                                 reinterpret_cast<TCurlAnyCallback>(&CollectBody));
  Curl.curl_easy_setopt_pointer(easy, CURLOPT_WRITEDATA, &body);
  // Together these two abort a transfer that stays below 1 byte per second for 20 seconds, so a
  // stalled server fails the test instead of hanging it.
  Curl.curl_easy_setopt_int32(easy, CURLOPT_LOW_SPEED_LIMIT, 1);
  Curl.curl_easy_setopt_int32(easy, CURLOPT_LOW_SPEED_TIME, 20);
  // The blocking transfer (not among the programs' bound entry points).
  using TEasyPerform = TCurlCode(__cdecl*)(TCurlEasyHandle*);
  const auto perform = GetProcAs<TEasyPerform>(curl, "curl_easy_perform");
  ASSERT_NE(perform, nullptr);
  // Blocks until the transfer ends, so the body is complete when it is checked below.
  const TCurlCode code = perform(easy);
  long status = 0;
  // The status has to be read before the cleanup, which destroys the handle.
  Curl.curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  Curl.curl_easy_cleanup(easy);

  EXPECT_EQ(code, CURLE_OK) << Curl.curl_easy_strerror(code);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "hello");
  EXPECT_GE(ResolvedTestNames.load(), 1) << "libcurl resolved through the hook";
  EXPECT_GE(FreedResults.load(), 1) << "and freed the answer through the other hook";

  // Undo: the slots call Winsock again.
  for (const TIATPatchData& p : getPatches)
    ASSERT_TRUE(WriteProtectedMemory(reinterpret_cast<void*>(p.Slot), &p.OldValue, sizeof(uintptr_t)));
  // Each slot gets back its own saved value. Import table pages may be read-only, hence the
  // protected write instead of a plain assignment.
  for (const TIATPatchData& p : freePatches)
    ASSERT_TRUE(WriteProtectedMemory(reinterpret_cast<void*>(p.Slot), &p.OldValue, sizeof(uintptr_t)));
  // Reads the live slot again to confirm that the restored address really arrived there.
  EXPECT_EQ(*reinterpret_cast<uintptr_t*>(getPatches[0].Slot), getPatches[0].OldValue);
}
