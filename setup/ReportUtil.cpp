/*
 * Builds the program-specific part of a problem report on top of the base thread and creator. The
 * creator supplies the CPU text before a report starts, the thread asks its creator for the
 * channel while it writes the lines, and the result at the end goes to a callback.
 */
#include "setup/ReportUtil.h"

#include "common/OSDetect.h"
#include "common/SysInfoUtil.h"
#include "common/TextConvert.h"
#include "common/si18n.h"
#include "setup/PackUtil.h"

void TReportThread::FillReport(TUnicodeStringList& lines) {
  TBaseReportThread::FillReport(lines);
  std::wstring os = GetOSVersionText();
  TRealWindowsVersion real{};
  if (GetRealWindowsVersion(real)) os += L" (FAKED)";
  lines.Add(L"OS: " + os);
  const int language = SI18NLanguage();
  lines.Add(L"LangId: " + std::wstring(I18NLanguageCodes[static_cast<size_t>(language)]));
  const wchar_t* const lines3[] = {L"main", L"beta", L"alpha"};
  const uint8_t channel = FCreator.GetChannel();
  // A channel above 2 has no name here and is written as "main", which also keeps the index inside
  // the array; channel 1 gives "beta".
  lines.Add(L"Line: " + std::wstring(lines3[channel < 3 ? channel : 0]));
  lines.Add(L"ChannelId: " + std::to_wstring(FCreator.GetChannelId()));
}

std::unique_ptr<TBaseReportThread> NewReportThread(TBaseReportCreator& creator,
                                                   const std::string& equipment,
                                                   const TUnicodeStringList& extraLines,
                                                   uint16_t options) {
  return std::make_unique<TReportThread>(creator, equipment, extraLines, options);
}

std::string GetEquipmentStatText() {
  const std::wstring text = L"cpu_vendor_id: " + GetCpuVendorId() + L"\r\ncpu_microarch: " +
                            GetCpuMicroarchitectureName() + L"\r\nprocessor: " +
                            GetCpuBrandString() + L"\r\ncpu_features: " + GetCpuFeatureNames();
  return TextToUtf8(text);
}

bool TReportCreator::CanStart() {
  // The CPU text is made only when none was set, so a text given earlier is kept.
  if (Equipment().empty()) SetEquipment(GetEquipmentStatText());
  return true;
}

void TReportCreator::Starting() {}

void TReportCreator::Finished(bool success) {
  if (OnFinished) OnFinished(success);
}

void TReportCreator::BuildReportPackName(std::wstring& name) {
  std::wstring prefix, base;
  GetPackPrefix(prefix);
  // The qualified call gets the base name; prefix "A" and base "B" give "A_B".
  TBaseReportCreator::BuildReportPackName(base);
  name = prefix + L"_" + base;
}

int32_t TReportCreator::GetChannelId() { return 69; }
