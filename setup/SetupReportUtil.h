// SetupReportUtil: the setup's problem-report creator: the setup's ini file
// as the settings file, the client's ini file, log file and "Chrome.log" as
// the extra files, the pack prefix "SetupVelClient" and the setup's release
// channel. Reads the setup's settings object (main thread before the
// thread starts; the thread reads the paths only).
#pragma once

#include <cstdint>
#include <string>

#include "setup/ReportUtil.h"

class TSetupReportCreator : public TReportCreator {
 public:
  // channel: 0 live, 1 beta, 2 alpha.
  explicit TSetupReportCreator(uint8_t channel, TReportThreadClass threadClass = &NewReportThread);

  std::wstring CreatorClassName() const override { return L"TSetupReportCreator"; }
  int64_t Query64() override;
  void Uploaded(uint32_t value1, uint32_t value2) override;
  void GetSettingsFile(std::wstring& path) override;
  uint8_t GetChannel() override;
  void GetPackPrefix(std::wstring& text) override;
  void GetExtraFiles(TUnicodeStringList& files) override;

 private:
  uint8_t FChannel;
  std::wstring FSettingsFile;
  TUnicodeStringList FExtraFiles;
};
