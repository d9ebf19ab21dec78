// The network units let a program end the ordinary way: a child program
// uses them, returns from main and goes through its static destructors and
// the services' teardown, and must exit with code 0 (a use after free at
// exit would show as a fault). The teardown order itself is checked in
// process.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/OSUtil.h"
#include "common/ProgramServices.h"
#include "tests/support/TestSupport.h"

namespace {

DWORD RunChild(const std::wstring& arguments) {
  std::wstring command = L"\"" + GetExeFolder() + L"CleanExitProgram.exe\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start the child program: " << GetLastError();
    return 1000;
  }
  CloseHandle(process.hThread);
  DWORD code = 1001;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
    GetExitCodeProcess(process.hProcess, &code);
  else
    TerminateProcess(process.hProcess, 1002);
  CloseHandle(process.hProcess);
  return code;
}

}  // namespace

TEST(CleanExit, ProgramUsingTheNetworkUnitsExitsWithCodeZero) {
  testsupport::TPythonServer server(L"http_canned_server.py");
  const std::wstring port = std::to_wstring(server.Port());
  EXPECT_EQ(RunChild(port), 0u) << "left to the static destructors";
  EXPECT_EQ(RunChild(port + L" explicit"), 0u) << "torn down by the program";
}

// Services are torn down newest first, each once; a service made again
// after the teardown registers again; a failing teardown does not stop the
// older ones.
TEST(CleanExit, ServicesAreTornDownInReverseOrderOfCreation) {
  TearDownProgramServices();
  std::vector<std::wstring> order;
  static TProgramService<std::vector<int>> service(L"Numbers");
  RegisterProgramService(L"First", [&] { order.push_back(L"First"); });
  service.Get().push_back(1);
  RegisterProgramService(L"Failing", [&] {
    order.push_back(L"Failing");
    throw std::runtime_error("teardown failed");
  });
  RegisterProgramService(L"Last", [&] { order.push_back(L"Last"); });
  EXPECT_EQ(ProgramServiceNames(), L"First,Numbers,Failing,Last");
  TearDownProgramServices();
  EXPECT_EQ(order, (std::vector<std::wstring>{L"Last", L"Failing", L"First"}));
  EXPECT_EQ(service.Find(), nullptr);
  EXPECT_EQ(ProgramServiceNames(), L"");
  EXPECT_TRUE(service.Get().empty());
  EXPECT_EQ(ProgramServiceNames(), L"Numbers");
  TearDownProgramServices();
}
