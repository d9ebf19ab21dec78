/*
 * Supplies the setup's part of a problem report: the constructor copies the needed paths out of
 * the settings object once, and the getters for files later answer from these copies alone.
 */
#include "setup/SetupReportUtil.h"

#include "setup/SetupAppUtil.h"

// Without a settings object the settings path stays empty and the list of extra files has no
// entry.
TSetupReportCreator::TSetupReportCreator(uint8_t channel, TReportThreadClass threadClass)
    : TReportCreator(threadClass), FChannel(channel) {
  // The paths are read here, on the main thread, for the report thread.
  if (TSetupSettings* settings = SetupSettings()) {
    FSettingsFile = settings->GetSetupIniPath();
    FExtraFiles.Add(settings->GetClientIniPath());
    FExtraFiles.Add(settings->GetClientLogPath());
    FExtraFiles.Add(settings->GetChromeLogPath());
  }
}

int64_t TSetupReportCreator::Query64() { return 0; }

void TSetupReportCreator::Uploaded(uint32_t, uint32_t) {}

void TSetupReportCreator::GetSettingsFile(std::wstring& path) { path = FSettingsFile; }

uint8_t TSetupReportCreator::GetChannel() { return FChannel; }

void TSetupReportCreator::GetPackPrefix(std::wstring& text) { text = L"SetupVelClient"; }

void TSetupReportCreator::GetExtraFiles(TUnicodeStringList& files) {
  for (int32_t i = 0; i < FExtraFiles.Count(); ++i) files.Add(FExtraFiles.Get(i));
}
