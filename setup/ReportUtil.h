// ReportUtil: the program layer of the problem-report packs: TReportThread
// adds the OS, language, release line and channel lines to Report.txt;
// TReportCreator fills the equipment text with the CPU lines, names the
// pack with the program's prefix and reports the end through OnFinished.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "setup/BaseReportUtil.h"

class TReportThread : public TBaseReportThread {
 public:
  using TBaseReportThread::TBaseReportThread;
  void FillReport(TUnicodeStringList& lines) override;
  std::wstring ThreadClassName() const override { return L"TReportThread"; }
};

// The thread class of the setup's reports.
std::unique_ptr<TBaseReportThread> NewReportThread(TBaseReportCreator& creator,
                                                   const std::string& equipment,
                                                   const TUnicodeStringList& extraLines,
                                                   uint16_t options);

// "cpu_vendor_id: ", "cpu_microarch: ", "processor: ", "cpu_features: "
// lines joined with CR LF, UTF-8.
std::string GetEquipmentStatText();

class TReportCreator : public TBaseReportCreator {
 public:
  using TBaseReportCreator::TBaseReportCreator;

  std::wstring CreatorClassName() const override { return L"TReportCreator"; }

  bool CanStart() override;
  void Starting() override;
  void Finished(bool success) override;
  void BuildReportPackName(std::wstring& name) override;
  int32_t GetChannelId() override;

  // On the main thread at the end of a request.
  std::function<void(bool success)> OnFinished;
};
