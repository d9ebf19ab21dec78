// A program that uses the network units as the client does and then ends
// the ordinary way: main returns, static objects are destroyed, and the
// program-wide services are torn down in reverse order of creation.
//   CleanExitProgram <port> [explicit]
// binds libcurl.dll from its folder, installs the DNS cache, loads the
// built-in proxy rules, registers the HTTP service singleton and fetches
// http://127.0.0.1:<port>/hello. With "explicit" it tears the services
// down itself before returning, as the client's shutdown does.
// Exit codes: 0 all went well; 2 bad arguments; 3 libcurl could not be
// bound; 4 the fetch failed. A crash at exit gives wine's fault code.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/OSUtil.h"
#include "common/ProgramServices.h"
#include "common/TimerUtil.h"
#include "net/ClientTransportUtil.h"
#include "net/CurlAPI.h"
#include "net/DNSCacheUtil.h"
#include "net/IPRulesScheme.h"
#include "net/TransportUtil.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const int port = _wtoi(argv[1]);
  const bool tearDownFirst = argc > 2 && std::wstring(argv[2]) == L"explicit";
  if (!BindCurlApi(GetExeFolder(), true) || !CurlGlobalInit()) return 3;
  InstallCurlAddrInfoCache(true, false, "clean-exit-key");
  if (LoadAntiBlockDomains().empty()) std::fputs("no built-in proxy rules\n", stderr);
  InstallAntiBlockRuleLookup();
  SetHttpServiceSingleton(MakeClientHttpServiceSingleton<TClientHttpServiceSingleton>(
      {.AntiBlock = true, .AgentText = std::string("VelTest/1"), .BuildId = 13, .RevisionId = 7}));

  bool done = false;
  int32_t code = -1;
  THttpRequestContext context;
  TClientHttpService* service = GetClientHttpService();
  service->InitRequestContext(context);
  context.Url = L"http://127.0.0.1:" + std::to_wstring(port) + L"/hello";
  context.OnReceived = [&](THttpReceiveContext& received) {
    done = true;
    code = received.ResponseCode;
  };
  service->QueueHttpRequest(context);
  for (DWORD start = GetTickCount(); !done && GetTickCount() - start < 20000;) {
    service->PumpHttpService();
    Sleep(5);
  }
  std::fprintf(stderr, "clean exit: fetch answered %d; services %ls\n", static_cast<int>(code),
               ProgramServiceNames().c_str());
  if (tearDownFirst) TearDownProgramServices();
  return code == 200 ? 0 : 4;
}
