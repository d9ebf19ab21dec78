// VelClient.exe: the program block. Wires the base library's start-up
// (crash dumps, exception hooks and stack reports), runs ClientMain with
// the product's settings class and ends through the ordinary exit, so the
// static objects and the program-wide services are torn down in order.
#include <windows.h>

#include "client/shell/ClientMain.h"
#include "client/shell/Common.h"
#include "client/shell/SelectLanguage.h"
#include "client/shell/VelMainFrm.h"
#include "common/CrashUtil.h"
#include "common/DebugHookExceptUtil.h"
#include "common/DebugStackInfoUtil.h"
#include "common/DebugSymbolsUtil.h"
#include "common/ProgramServices.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Unit start-up: the crash-dump writer with its file name beside the
  // program, the exception hooks and the stack blocks of the log's reports.
  // (The application exception event joins the user-interface layer.)
  InstallCrashDumpWriter();
  TVelAppSettings product;
  PrepareCrashDumpName(0, product.GetBuildNumber(), product.GetRevision());
  EnableExceptionHooks();
  InstallStackReportProviders();

  const int32_t exitCode = ClientMain(
      []() -> std::unique_ptr<TAppSettings> { return CreateAppSettings<TVelAppSettings>(); });

  // Unit finalisation: language options, the settings file, the services
  // still registered, the symbol engine; a normal end writes no dump.
  FreeLanguageOptions();
  FreeClientIni();
  TearDownProgramServices();
  DisableExceptionHooks();
  CleanupSymbols();
  ClearCrashDumpFileName();
  return exitCode;
}
