/*
 * Shows a dialog that builds a problem report and then saves it to a folder the user picks. The
 * constructor starts the creator and lets a timer pool drive it. ReportProgress stores the numbers
 * that Tick shows on the gauge, and ReportFinished swaps the progress panel for the result panel
 * or closes the form. OkClicked checks the folder, saves the pack and closes the dialog only when
 * both succeed. FLock guards the progress numbers and the finish.
 */
#include "setup/ReportForm.h"

#include <exception>
#include <mutex>

#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/FolderUtil.h"
#include "common/PathUtil.h"
#include "common/TimerUtil.h"
#include "common/si18n.h"
#include "setup/FolderViewForm.h"
#include "setup/YesNoFrm.h"
#include "setup/ui/sapplication.h"
#include "setup/ui/sedit.h"
#include "setup/ui/shtmllabel.h"

namespace {

// Skin ids of the form and its elements.
constexpr TSkinId FolderChooseSkin = 16;
constexpr TSkinId GaugeSkin = 23;
constexpr TSkinId DialogButtonSkin = 12;
constexpr TSkinId MessageFormEditSkin = 40;
constexpr TSkinId MessageFormTextSkin = 43;
constexpr TSkinId MessageFormTextHtmlSkin = 44;
constexpr TSkinId WhitePanelSkin = 61;

// The client area and the lengths of the layout, in logical pixels.
constexpr double ClientWidth = 500, ClientHeight = 200;
constexpr double Inset = 20, ButtonHeight = 30;

constexpr uint16_t ReportOptions = DefaultReportOptions | 0x3002;
constexpr uint32_t ReportTimerMs = 2000;

const wchar_t* const ReportTag = L"Report:";

std::wstring Trimmed(const std::wstring& text) {
  size_t first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return std::wstring();
  size_t last = text.find_last_not_of(L" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

// Returns an empty text when the folder can be used, otherwise the message to show. The argument
// is replaced by the expanded path, with its trailing slash, only on success; after a failure the
// caller still has what the user typed.
std::wstring CheckReportFolder(std::wstring& folder) {
  std::wstring path = Trimmed(folder);
  if (path.empty()) return SI18NText(102);
  std::wstring normal = path;
  if (!IsValidPathSyntax(normal)) return SI18NText(99);
  path = IncludeTrailingSlash(path);
  // A path without a drive or share, such as "reports\new", is refused here instead of being
  // resolved against the current folder.
  if (ExtractDriveOrShare(path).empty()) return SI18NText(103);
  std::wstring expanded = ExpandPath(normal);
  if (expanded.empty()) expanded = normal;
  expanded = IncludeTrailingSlash(expanded);
  // Read before the helper is made, because the helper can create the folder. Afterwards it could
  // no longer be told whether message 96 (existing folder) or 97 (new folder) applies.
  bool existed = FolderExistsTimed(expanded);
  TInstallFolderHelper helper(expanded, static_cast<uint8_t>(fwtCreateFolder));
  std::wstring systemFolder;
  if (helper.IsSystemFolder(systemFolder)) return SI18NFormat(101, {systemFolder});
  if (helper.IsUsable()) {
    folder = expanded;
    return std::wstring();
  }
  // Takes away the folders made for the test, so a refused path leaves none of them behind. The
  // message names the path as typed, not the expanded one.
  helper.RemoveCreatedFolders();
  return SI18NFormat(existed ? 96 : 97, {path});
}

// ---------------------------------------------------------------- TGeneratingReportForm

TGeneratingReportForm::TGeneratingReportForm(TReportCreatorClass creatorClass, TTimerPool* pool,
                                             TReportThreadClass threadClass)
    : FCreator(creatorClass(threadClass)), FPool(pool ? pool : TimerPool2000()) {
  // The creator reaches the application through its seams: a request made
  // while the application goes down is dropped, and a saved pack is shown
  // selected in Explorer. A creator class may bring its own.
  if (!FCreator->ApplicationClosing)
    FCreator->ApplicationClosing = [] {
      TApplication* app = Application();
      return !app || app->State() >= 2;
    };
  if (!FCreator->OpenUrl)
    FCreator->OpenUrl = [](const std::wstring& url) {
      if (TApplication* app = Application()) app->OpenUrl(url, false);
    };
  FCreator->OnProgress = [this](int32_t step, int32_t total) { ReportProgress(step, total); };
  FCreator->OnFinished = [this](bool success) { ReportFinished(success); };
  // Started only after the seams and events are set, so nothing the creator does from here on
  // finds them empty.
  FCreator->Start(nullptr, ReportOptions, 0, 0);
  // The pool calls Process again and again, which moves the creator on. The form is the key under
  // which the destructor removes the entry.
  if (FPool) FPool->Add(this, [this](TObject*) { FCreator->Process(); });
}

TGeneratingReportForm::~TGeneratingReportForm() {
  // Removed first, because the timer callback uses FCreator, which is reset below.
  if (FPool) FPool->Remove(this);
  // The creator waits for a running report thread; its events must find
  // nothing of this form any more.
  FCreator->OnProgress = nullptr;
  FCreator->OnFinished = nullptr;
  FCreator.reset();
}

void TGeneratingReportForm::InitializeForm() {
  PlaceAt(ClientToWindowSize(ClientWidth, ClientHeight), nullptr, pmCentreOnMonitor, mrMonitor);
  TDialogForm::InitializeForm();
  SetCaption(SI18NText(1) + L" - " + SI18NText(19));
  // Read after PlaceAt has sized the window, since all positions below are derived from this
  // rectangle.
  const TRectF c = GetClientRectF();

  ProgressPanel = CreateElement<TPanel>(WhitePanelSkin, this);
  ProgressPanel->SetName(L"LicensePanel");
  ProgressPanel->SetBounds(c);
  ProgressTitle = CreateElement<THtmlLabel>(MessageFormTextHtmlSkin, ProgressPanel);
  ProgressTitle->SetName(L"ProgressTitle");
  ProgressTitle->SetBounds({c.Left, c.Top + Inset, c.Right, c.Top + Inset + 40});
  ProgressTitle->SetText(SI18NText(20));
  Gauge = CreateElement<TAnimatedGauge>(GaugeSkin, ProgressPanel);
  const TRectF title = ProgressTitle->GetBounds();
  Gauge->SetBounds({title.Left, title.Bottom + 8, title.Right, title.Bottom + 8 + 6});
  Gauge->SetMin(0);
  // Stands until the first Tick puts the stored total in its place.
  Gauge->SetMax(7);
  Gauge->SetPosition(0);
  Gauge->SetAnchor(ProgressPanel, AnchorLeft | AnchorTop | AnchorRight | AnchorBottom, 0.5f);

  ResultPanel = CreateElement<TPanel>(WhitePanelSkin, this);
  ResultPanel->SetName(L"LicensePanel");
  ResultPanel->SetBounds(c);
  // Both panels fill the same rectangle; this one stays hidden until ReportFinished swaps them.
  ResultPanel->SetVisible(false);
  PathLabel = CreateElement<TLabel>(MessageFormTextSkin, ResultPanel);
  PathLabel->SetName(L"PathLabel");
  PathLabel->SetBounds({c.Left, c.Top + Inset, c.Right - Inset, c.Top + Inset + 25});
  PathLabel->SetCaption(SI18NText(21));
  // The height of 25 above is provisional. The translated text may wrap, so its height is measured
  // at the label's own width, and the edit below is placed from the result.
  const double labelBottom = c.Top + Inset + PathLabel->CalcTextSize(c.Right - Inset - c.Left).Y;
  PathLabel->SetBounds({c.Left, c.Top + Inset, c.Right - Inset, labelBottom});
  PathEdit = CreateElement<TEdit>(MessageFormEditSkin, ResultPanel);
  PathEdit->SetName(L"PathEdit");
  const double editTop = labelBottom + 5;
  // Ends 110 from the right edge; the button beside it starts at 100, which leaves a gap of 10.
  PathEdit->SetBounds({c.Left, editTop, c.Right - 110, editTop + ButtonHeight});
  PathEdit->SetText(FInitialPath);
  ChooseButton = CreateElement<TButton>(DialogButtonSkin, ResultPanel);
  ChooseButton->SetName(L"PathChooseBtn");
  ChooseButton->SetBounds({c.Right - 100, editTop, c.Right, editTop + ButtonHeight});
  ChooseButton->SetCaption(SI18NText(29));
  ChooseButton->OnClick = [this](TVisualElement&) { ChooseClicked(); };

  // Belongs to the form, not to a panel, so it works both while the report is built and after. The
  // OK button belongs to the result panel and appears with it.
  CancelButton = CreateElement<TButton>(DialogButtonSkin, this);
  CancelButton->SetName(L"CancelButton");
  CancelButton->SetBounds({c.Right - 120, c.Bottom - ButtonHeight, c.Right, c.Bottom});
  CancelButton->SetCaption(SI18NText(59));
  CancelButton->OnClick = [this](TVisualElement&) { CancelClicked(); };
  OkButton = CreateElement<TButton>(DialogButtonSkin, ResultPanel);
  OkButton->SetName(L"OkButton");
  // Runs from 250 to 130 left of the right edge: 120 wide like the cancel button, with a gap of 10
  // between them.
  OkButton->SetBounds({c.Right - 250, c.Bottom - ButtonHeight, c.Right - 130, c.Bottom});
  OkButton->SetCaption(SI18NText(58));
  OkButton->OnClick = [this](TVisualElement&) { OkClicked(); };

  Show();
}

void TGeneratingReportForm::SetPath(const std::wstring& folder) {
  // Kept as well as shown, because before InitializeForm there is no edit; the edit then takes its
  // first text from here.
  FInitialPath = folder;
  if (PathEdit) PathEdit->SetText(folder);
}

std::wstring TGeneratingReportForm::GetPath() const { return PathEdit ? PathEdit->GetText() : FInitialPath; }

void TGeneratingReportForm::ReportProgress(int32_t step, int32_t total) {
  // Only stores the numbers; the gauge itself is moved by Tick, which reads both under the same
  // lock and so never pairs a step with another call's total.
  std::lock_guard<TCriticalSection> lock(FLock);
  FProgressStep = step;
  FProgressTotal = total;
}

void TGeneratingReportForm::Tick() {
  TDialogForm::Tick();
  // Does nothing once the result panel has taken over. FInTick turns away a nested call made while
  // the gauge is being changed.
  if (FInTick || !ProgressPanel || !ProgressPanel->Visible) return;
  FInTick = true;
  {
    std::lock_guard<TCriticalSection> lock(FLock);
    Gauge->SetPosition(FProgressStep);
    Gauge->SetMax(FProgressTotal);
  }
  FInTick = false;
}

void TGeneratingReportForm::ReportFinished(bool success) {
  std::lock_guard<TCriticalSection> lock(FLock);
  FFinished = true;
  if (success && ProgressPanel) {
    ProgressPanel->SetVisible(false);
    ResultPanel->SetVisible(true);
    // With the focus on OK, the suggested folder can be accepted from the keyboard.
    SetFocusedControl(OkButton);
    Invalidate();
    return;
  }
  GlobalDebug().Error(L"Create a report failed", ReportTag);
  if (!ClosePending) Close();
}

void TGeneratingReportForm::CancelClicked() {
  // A visible progress panel means the pack is still being built, so the work is cancelled too.
  // Once the result shows, only the form closes.
  if (ProgressPanel && ProgressPanel->Visible) FCreator->Cancel();
  // Read after Cancel, so a close that is already under way is not asked for twice.
  if (!ClosePending) Close();
}

void TGeneratingReportForm::ChooseClicked() {
  TFolderChooseForm* chooser = CreateForm<TFolderChooseForm>(FolderChooseSkin, this, ChooserOps);
  TFolderChooseOptions options;
  InitFolderChooseOptions(options);
  options.Title = SI18NText(22);
  // The typed text goes in unchecked; OkClicked checks whatever is in the edit at the end.
  options.InitialFolder = PathEdit->GetText();
  options.TreeOptions = ftoNoCdRom;
  options.CreationAllowed = true;
  options.WriteTest = fwtCreateFolder;
  chooser->SetOptions(options);
  chooser->ShowModalAsync(nullptr, nullptr);
  // A closed chooser belongs to the application, which frees it later.
  if (chooser->ShowModal() == 2) PathEdit->SetText(chooser->GetChosenPath());
}

void TGeneratingReportForm::OkClicked() {
  std::wstring folder = PathEdit->GetText();
  // May replace folder with its expanded form, which is then shown in the edit and used for
  // saving.
  const std::wstring problem = CheckReportFolder(folder);
  if (!problem.empty()) {
    LastProblem = problem;
    PathEdit->ShowAdvice(problem, adRight);
    return;
  }
  PathEdit->SetText(folder);
  if (!SavePack(folder)) {
    // The form stays open with its pack, so the user can choose another folder and press OK again.
    TellSaveFailure(folder);
    return;
  }
  LastProblem.clear();
  // The same value that ChooseClicked takes from the folder chooser as an accepted choice.
  SetModalResult(2);
}

// The pack into the folder; a pack that could not be written whole is
// removed again, and the pack stays in memory for another try.
bool TGeneratingReportForm::SavePack(const std::wstring& folder) {
  try {
    return FCreator->SaveToFile(folder);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, ReportTag);
  }
  // Reached only after an exception. SaveToFile was given just the folder, so the creator is asked
  // for the file name to delete.
  std::wstring name;
  FCreator->BuildReportPackName(name);
  DeleteFileForced(IncludeTrailingSlash(folder) + name);
  return false;
}

void TGeneratingReportForm::TellSaveFailure(const std::wstring& folder) {
  GlobalDebug().Error(L"The report was not saved to " + folder, ReportTag);
  LastProblem = SI18NFormat(96, {folder});
  TOkForm* dialog = ShowOkMessage(SI18NText(60), LastProblem, std::wstring(), {}, this, false);
  SaveFailureDialog = dialog;
  // Clears the pointer when the message closes, so SaveFailureDialog does not refer to a closed
  // dialog.
  dialog->OnClose = [this](TMessageForm&) { SaveFailureDialog = nullptr; };
}
