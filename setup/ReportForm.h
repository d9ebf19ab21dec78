// ReportForm: the dialog that makes a problem-report pack and saves it
// where the user wants.
//   TGeneratingReportForm  starts the report when it is made and shows an
//                      animated gauge of its progress; when the pack is
//                      ready it shows a folder field with a choose button
//                      (the folder chooser), and OK checks the folder, saves
//                      the pack there, shows it selected in Explorer
//                      (through the application) and ends with modal
//                      result 2. A save that fails is told in an OK dialog
//                      and the result panel stays, the pack still in
//                      memory, so another folder can be tried. Cancel
//                      cancels a running report and closes the form.
//   CheckReportFolder  the check of the folder typed for the pack: syntax,
//                      drive, system folders, creation and the folder
//                      write test; a missing folder is created with its
//                      missing parents and kept when usable.
//
// Threads: main thread only, except ReportProgress, which the report
// thread calls and which only stores two numbers under the form's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/Sync.h"
#include "setup/ReportUtil.h"
#include "setup/Skin.h"

class TEdit;
class TFolderTreeOps;
class TForm;
class THtmlLabel;
class TTimerPool;

// Empty when the folder is usable; folder then holds the expanded folder
// with a trailing "\". Otherwise the setup text of the first problem
// (folder unchanged; folders the check created are removed again).
std::wstring CheckReportFolder(std::wstring& folder);

// Makes the report creator of a form with the thread class it is given
// (the setup's: TSetupReportCreator).
using TReportCreatorClass = std::function<std::unique_ptr<TReportCreator>(TReportThreadClass threadClass)>;

// Made with CreateForm (skin SimpleForm, no owner form); it shows itself.
class TGeneratingReportForm : public TDialogForm {
 public:
  // The creator is made at once and its report started; pool advances it
  // (null: the application's 2000 ms pool; not owned, must outlive the
  // form). threadClass: the report thread (tests hold it).
  TGeneratingReportForm(TReportCreatorClass creatorClass, TTimerPool* pool = nullptr,
                        TReportThreadClass threadClass = &NewReportThread);
  ~TGeneratingReportForm() override;
  std::wstring ClassName() const override { return L"TGeneratingReportForm"; }
  uint32_t GetFormFlags() override { return ffAppWindow; }            // 65
  void InitializeForm() override;                                     // 76
  void Tick() override;                                               // 78

  void SetPath(const std::wstring& folder);
  std::wstring GetPath() const;

  // Report thread: stores the step and the total.
  void ReportProgress(int32_t step, int32_t total);
  // Main thread, from the creator: success shows the result panel, failure
  // logs and closes the form.
  void ReportFinished(bool success);
  void CancelClicked();
  void ChooseClicked();
  void OkClicked();

  TReportCreator& Creator() const { return *FCreator; }

  TPanel* ProgressPanel = nullptr;
  THtmlLabel* ProgressTitle = nullptr;
  TAnimatedGauge* Gauge = nullptr;
  TPanel* ResultPanel = nullptr;
  TLabel* PathLabel = nullptr;
  TEdit* PathEdit = nullptr;
  TButton* ChooseButton = nullptr;
  TButton* CancelButton = nullptr;
  TButton* OkButton = nullptr;
  // The dialog telling a failed save while it is open (owned by this form).
  TForm* SaveFailureDialog = nullptr;
  // The last problem told: a folder check's at the edit, or a failed save.
  std::wstring LastProblem;
  // The folder chooser's look-ups (null: the system's; not owned).
  TFolderTreeOps* ChooserOps = nullptr;

 private:
  bool SavePack(const std::wstring& folder);
  void TellSaveFailure(const std::wstring& folder);

  std::unique_ptr<TReportCreator> FCreator;
  TTimerPool* FPool;
  bool FInTick = false;
  bool FFinished = false;
  TCriticalSection FLock;
  int32_t FProgressStep = 0;
  int32_t FProgressTotal = 10;
  std::wstring FInitialPath;
};
