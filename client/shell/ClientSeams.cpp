/*
 * Holds the process-wide table of function slots and the terminating flag, and reports which slots
 * were left empty. The table starts out unfilled, and ClientSeams() hands out a reference to that
 * one object, so what the program assigns at setup is what the shell later calls. UnsetClientHooks
 * only tests the slots and calls none of them. There is no lock around the table or the flag, so
 * the filling has to be finished before other code reads it.
 */
#include "client/shell/ClientSeams.h"

#include <utility>

namespace {

TClientSeams GSeams;
// Once set, the flag stays set until ResetApplicationTerminated clears it.
bool GTerminated = false;

}  // namespace

TClientSeams& ClientSeams() { return GSeams; }

std::vector<std::wstring> UnsetClientHooks(const std::vector<TNamedSlot>& furtherSlots) {
  const TClientSeams& s = GSeams;
  // This table is kept by hand: a slot added to TClientSeams is reported only after it gets a row
  // here. A std::function converts to true when it holds a callable, while the restart state is
  // made of plain pointers, which are compared with null. PageSignal and PHMenuItemClick have no
  // row, so leaving them empty is not reported.
  const TNamedSlot slots[] = {
      {L"Text", static_cast<bool>(s.Text)},
      {L"SetLanguage", static_cast<bool>(s.SetLanguage)},
      {L"RunEngineSubProcess", static_cast<bool>(s.RunEngineSubProcess)},
      {L"EngineExitCode", static_cast<bool>(s.EngineExitCode)},
      {L"StartCef", static_cast<bool>(s.StartCef)},
      {L"FreeProbeBrowser", static_cast<bool>(s.FreeProbeBrowser)},
      {L"ShutdownBrowserEngine", static_cast<bool>(s.ShutdownBrowserEngine)},
      {L"KillOrphanRenderers", static_cast<bool>(s.KillOrphanRenderers)},
      {L"DeleteTempFolders", static_cast<bool>(s.DeleteTempFolders)},
      {L"WaitForRestartMutex", static_cast<bool>(s.WaitForRestartMutex)},
      {L"CreateRestartMutex", static_cast<bool>(s.CreateRestartMutex)},
      {L"ClearEngineDiskCache", static_cast<bool>(s.ClearEngineDiskCache)},
      {L"DeleteFlashSharedObjects", static_cast<bool>(s.DeleteFlashSharedObjects)},
      {L"CreateAppHandlers", static_cast<bool>(s.CreateAppHandlers)},
      {L"FreeAppHandlers", static_cast<bool>(s.FreeAppHandlers)},
      {L"CacheClear", static_cast<bool>(s.CacheClear)},
      {L"CacheAddPackage", static_cast<bool>(s.CacheAddPackage)},
      {L"CacheResetPackages", static_cast<bool>(s.CacheResetPackages)},
      {L"VerifyContentPackages", static_cast<bool>(s.VerifyContentPackages)},
      {L"UpdateContentPackages", static_cast<bool>(s.UpdateContentPackages)},
      {L"BindUpdateLibrary", static_cast<bool>(s.BindUpdateLibrary)},
      {L"RunUpdatePhaseCheck", static_cast<bool>(s.RunUpdatePhaseCheck)},
      {L"DownloadSettings", static_cast<bool>(s.DownloadSettings)},
      {L"RunContentUpdate", static_cast<bool>(s.RunContentUpdate)},
      {L"WaitWithMessages", static_cast<bool>(s.WaitWithMessages)},
      {L"ShowSplash", static_cast<bool>(s.ShowSplash)},
      {L"FreeSplash", static_cast<bool>(s.FreeSplash)},
      {L"FreeUpdateProcessor", static_cast<bool>(s.FreeUpdateProcessor)},
      {L"BuildClientAlertScript", static_cast<bool>(s.BuildClientAlertScript)},
      {L"UpdateClientProtocol", static_cast<bool>(s.UpdateClientProtocol)},
      {L"RunMainForm", static_cast<bool>(s.RunMainForm)},
      {L"MainFormWindow", static_cast<bool>(s.MainFormWindow)},
      {L"RunUninstall", static_cast<bool>(s.RunUninstall)},
      {L"TryActivateRunningInstance", static_cast<bool>(s.TryActivateRunningInstance)},
      {L"ProcessProtocolCommand", static_cast<bool>(s.ProcessProtocolCommand)},
      {L"UsingAntiBlock", static_cast<bool>(s.UsingAntiBlock)},
      {L"SetSkipNonSilentUpdate", static_cast<bool>(s.SetSkipNonSilentUpdate)},
      {L"RestartRequested", s.RestartRequested != nullptr},
      {L"StartAborted", s.StartAborted != nullptr},
      {L"RestartElevated", s.RestartElevated != nullptr},
      {L"RestartParameters", s.RestartParameters != nullptr},
  };
  // Names come out in table order: with only Text and ShowSplash empty, the result starts with
  // those two, followed by the caller's unfilled slots.
  std::vector<std::wstring> unset;
  for (const auto& [name, filled] : slots)
    if (!filled) unset.push_back(name);
  for (const auto& [name, filled] : furtherSlots)
    if (!filled) unset.push_back(name);
  return unset;
}

bool ApplicationTerminated() { return GTerminated; }
void MarkApplicationTerminated() { GTerminated = true; }
void ResetApplicationTerminated() { GTerminated = false; }
