// VelClient.exe: the program block. Wires the base library's start-up
// (crash dumps, exception hooks and stack reports) and the client services
// that are part of this build into the shell's seams, runs ClientMain with
// the product's settings class and ends through the ordinary exit, so the
// static objects and the program-wide services are torn down in order.
#include <windows.h>

#include "client/services/QuillPatchApi.h"
#include "client/services/i18n.h"
#include "client/shell/ClientMain.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/Common.h"
#include "client/shell/Options.h"
#include "client/shell/PageBridge.h"
#include "client/shell/TabPopups.h"
#include "client/shell/InterComSelfService.h"
#include "client/shell/StoredCredentials.h"
#include "client/shell/UninstallUtils.h"
#include "client/shell/UpdatePhase.h"
#include "client/shell/EngineStart.h"
#include "client/shell/SelectLanguage.h"
#include "client/shell/VelMainFrm.h"
#include "client/tools/AutoComplectFrm.h"
#include "client/tools/ComplectFrm.h"
#include "client/tools/FavoritesUtil.h"
#include "client/tools/NotepadFrm.h"
#include "client/tools/PHLoaderProgressFrm.h"
#include "client/tools/Radio.h"
#include "client/tools/ReminderFrm.h"
#include "client/tools/ScreenCamUtil.h"
#include "client/tools/ScreenshotMaker.h"
#include "client/tools/StatsUtil.h"
#include "client/tools/VelChatHost.h"
#include "common/CrashUtil.h"
#include "common/DebugHookExceptUtil.h"
#include "common/DebugStackInfoUtil.h"
#include "common/DebugSymbolsUtil.h"
#include "common/OSUtil.h"
#include "common/ProgramServices.h"
#include "common/si18n.h"

namespace {

#if defined(VEL_HAVE_BASS)
// The radio plays through the imported bass.dll beside the program.
TBassApi ImportedBassApi() {
  TBassApi api;
  api.Init = BASS_Init;
  api.ErrorGetCode = BASS_ErrorGetCode;
  api.Free = BASS_Free;
  api.StreamCreateURL = BASS_StreamCreateURL;
  api.ChannelIsActive = BASS_ChannelIsActive;
  api.ChannelPlay = BASS_ChannelPlay;
  api.ChannelSetAttribute = BASS_ChannelSetAttribute;
  api.StreamFree = BASS_StreamFree;
  return api;
}
#endif

// The client services of this build: the translated texts, the update
// library's binding, the update phase with its splash window, the content
// cache and the tool plug-ins. (The application object routes its
// exception event to the log, AppException, once the user-interface layer
// is linked in.)
void WireClientServices() {
  TClientSeams& seams = ClientSeams();
  InstallClientTexts();
  seams.Text = [](int32_t id) { return I18NText(static_cast<TI18NTextId>(id)); };
  seams.SetLanguage = [](int32_t language) {
    SetI18NLanguage(static_cast<TI18NLanguage>(language));
  };
  seams.BindUpdateLibrary = [] { return BindQuillPatchApi(GetExeFolder(), true); };
  seams.UsingAntiBlock = [] { return GetOptions().GetUsingAntiBlock(); };
  seams.SetSkipNonSilentUpdate = [](bool value) { GetOptions().SetSkipNonSilentUpdate(value); };
  seams.RunUninstall = [] { RunUninstall(); };
  seams.BuildClientAlertScript = BuildClientAlertScriptUtf8;
  seams.TryActivateRunningInstance = [] {
    TAppSettings& settings = *AppSettings();
    return TryActivateRunningInstanceOn(
        GetSelfServicePipeName(settings.GetProjectName(), settings.ExeFolder),
        settings.GetProtocolCommand());
  };
  seams.UpdateClientProtocol = [] {
    const TProtocolDesc protocol = AppSettings()->GetProtocolDesc();
    UpdateClientProtocol(protocol.Scheme, protocol.DisplayName, GetExePath());
  };
  WireEngineSeams();
  WireUpdatePhaseSeams();
  WireVelMainForm();
  RegisterClientFormStatsLog();
  seams.PHMenuItemClick = [] { PHMenuItemClick(ProductPartnerLauncher()); };
  // The tool plug-ins of this build.
  for (TPluginClassEntry& entry : VelPluginClasses()) {
    if (std::wstring(entry.ClassName) == L"TVelChatInstance") entry.Create = MakeVelChatInstance;
    if (std::wstring(entry.ClassName) == L"TScreenCamInstance") entry.Create = MakeScreenCamInstance;
    if (std::wstring(entry.ClassName) == L"TReminderInstance") entry.Create = MakeReminderInstance;
    if (std::wstring(entry.ClassName) == L"TNotepadInstance") entry.Create = MakeNotepadInstance;
    if (std::wstring(entry.ClassName) == L"TFavoritesInstance") entry.Create = MakeFavoritesInstance;
    if (std::wstring(entry.ClassName) == L"TScreenshotsInstance") entry.Create = MakeScreenshotsInstance;
    if (std::wstring(entry.ClassName) == L"TVelComplectInstance") entry.Create = MakeVelComplectInstance;
    if (std::wstring(entry.ClassName) == L"TVelAutoComplectInstance") entry.Create = MakeVelAutoComplectInstance;
#if defined(VEL_HAVE_BASS)
    if (std::wstring(entry.ClassName) == L"TVelRadioInstance") entry.Create = [] {
      return MakeVelRadioInstance(ImportedBassApi());
    };
#endif
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Unit start-up: the crash-dump writer with its file name beside the
  // program, the exception hooks and the stack blocks of the log's reports.
  InstallCrashDumpWriter();
  TVelAppSettings product;
  PrepareCrashDumpName(0, product.GetBuildNumber(), product.GetRevision());
  EnableExceptionHooks();
  InstallStackReportProviders();
  WireClientServices();
  // The application's pop-up menu list tells the engine about menu loops.
  vcl::SetPopupList(std::make_unique<TPopupListEx>());

  const int32_t exitCode = ClientMain(
      []() -> std::unique_ptr<TAppSettings> { return CreateAppSettings<TVelAppSettings>(); });

  vcl::SetPopupList(std::make_unique<vcl::TPopupList>());
  // Unit finalisation: the content cache, language options, the settings
  // file, the services still registered, the symbol engine; a normal end
  // writes no dump.
  FreeContentCache();
  FreeLanguageOptions();
  FreeOptions();
  FreeClientIni();
  TearDownProgramServices();
  DisableExceptionHooks();
  CleanupSymbols();
  ClearCrashDumpFileName();
  return exitCode;
}
