/*
 * Installs the client in two stages. A worker thread unpacks two 7z archives and the client's
 * program files, then the main thread's tick runs the remaining steps one at a time: shortcuts,
 * uninstall entry, ini values, and last the client program's move to its final name. The earlier
 * client program is deleted first and the new one put in place last, so its presence marks a
 * complete installation. The thread reports back through its success and failure flags, its error
 * text and the progress pair under FProgressLock, while the tick alone moves the installation from
 * step to step. A failure on either side ends in InstallFailed.
 */
#include "setup/SetupMainForm.h"

#include <exception>
#include <vector>

#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/ProductNames.h"
#include "common/RegistryUtil.h"
#include "common/ShellUtil.h"
#include "common/si18n.h"
#include "common/FolderUtil.h"
#include "setup/CommonUtil.h"
#include "setup/ReportForm.h"
#include "setup/SetupReportUtil.h"
#include "setup/YesNoFrm.h"
#include "setup/ui/sapplication.h"
#include "setup/ui/sfonts.h"

const wchar_t* const EngineVersionFolder = L"Chrome\\87.4280.2292";
const wchar_t* const UninstallKeyPath =
    L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" VEL_SETUP_UNINSTALL_KEY_NAME;
const wchar_t* const PublisherName = L"Kestrel LLC";
const wchar_t* const PublisherPortalUrl = L"https://games.velgame.example/";

namespace {

constexpr uint32_t ThreadDestroyWaitMs = 2000;
constexpr uint32_t TickWaitMs = 500;
// A fixed figure in KB, not measured from the installed files: 0x21000 is 135168 KB, or 132 MB.
constexpr int32_t EstimatedSizeKB = 0x21000;
constexpr int32_t LanguageRussian = 1049;
constexpr int32_t TextCacheCapacity = 100000;

// Text of nothing but blanks gives an empty string, which ValidateInstallPath relies on to tell a
// missing path.
std::wstring Trimmed(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return std::wstring();
  const size_t last = text.find_last_not_of(L" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The problem-report dialog, started in folder: answers its modal result
// (2 when the pack was saved) and leaves the folder it ended with in
// folder.
int32_t ShowReportDialog(uint8_t channel, std::wstring& folder) {
  constexpr TSkinId SimpleFormSkin = 57;
  // The channel is captured by value, so the form can call this creator at any time without
  // depending on this function's variables.
  TReportCreatorClass creatorClass = [channel](TReportThreadClass thread) -> std::unique_ptr<TReportCreator> {
    return std::make_unique<TSetupReportCreator>(channel, thread);
  };
  TGeneratingReportForm* form = CreateForm<TGeneratingReportForm>(SimpleFormSkin, nullptr, creatorClass);
  form->SetPath(folder);
  form->ShowModalAsync(nullptr, nullptr);
  // A closed dialog belongs to the application, which frees it later.
  const int32_t result = form->ShowModal();
  if (result == mrOk) folder = form->GetPath();
  return result;
}

}  // namespace

// ---- the folder check

bool ValidateInstallPath(std::wstring& path, std::wstring& error) {
  // The checks work on a copy: path changes only on success, to the expanded form with a trailing
  // backslash, and error is set only on failure.
  std::wstring text = Trimmed(path);
  if (text.empty()) {
    error = SI18NText(102);
    return false;
  }
  // A path without a drive is told as such, not as a syntax problem (the
  // syntax check refuses every path without a drive).
  if (ExtractDriveOrShare(IncludeTrailingSlash(text)).empty()) {
    error = SI18NText(103);
    return false;
  }
  if (!IsValidPathSyntax(text)) {
    error = SI18NText(99);
    return false;
  }
  text = IncludeTrailingSlash(text);
  // An expansion that yields nothing falls back to the typed text, so the folder tests below never
  // run on an empty path.
  std::wstring expanded = ExpandPath(text);
  if (expanded.empty()) expanded = text;
  expanded = IncludeTrailingSlash(expanded);
  // The folders the test makes: the folder and its missing parents,
  // deepest first.
  std::vector<std::wstring> made;
  // Whether the folder was there before: a drive's root stops the list
  // above, so an empty list does not tell it (the root of a missing drive).
  const bool existed = FolderExistsTimed(expanded);
  for (std::wstring folder = ExcludeTrailingSlash(expanded);
       !folder.empty() && !IsRootPath(folder) && !FolderExistsTimed(folder);
       folder = ExcludeTrailingSlash(ExtractFolderPart(folder)))
    made.push_back(folder);
  bool usable = false;
  {
    // The helper lives in its own block so that its destructor has run before the removal loop
    // starts.
    TInstallFolderHelper folder(expanded, static_cast<uint8_t>(fwtCreateFolder));
    std::wstring systemFolder;
    if (folder.IsSystemFolder(systemFolder)) {
      error = SI18NFormat(101, {systemFolder});
      return false;
    }
    usable = folder.IsUsable();
  }
  // The helper keeps a folder that passed; the check leaves none behind
  // (the Progress page makes the install folder for good).
  for (const std::wstring& folder : made)
    if (FolderExistsTimed(folder) && !RemoveDirectoryW(folder.c_str())) break;
  if (usable) {
    path = expanded;
    return true;
  }
  // The message depends on whether the folder existed before the test, and it quotes the path as
  // typed, trimmed and with a trailing backslash, not the expanded one.
  error = SI18NFormat(existed ? 96 : 97, {text});
  return false;
}

// ---- TChromeEngineDecompress

TChromeEngineDecompress::TChromeEngineDecompress(TSetupMainForm& form, TBaseThread& thread)
    : FForm(form) {
  // The item's path is appended without a separator, so the folder given to Extract must end in a
  // backslash.
  OnGetItemPath = [](const std::wstring& folder, const TSevenZipDecompressItem& item,
                     std::wstring& path) { path = folder + item.Path; };
  // BaseOffset is read at each call, so it may be set after construction but must be set before
  // Extract. The thread is held by reference and must outlive this object. The -1 leaves the total
  // unchanged.
  OnProgress = [this, &thread](int64_t, int64_t bytes) {
    if (bytes >= 0) FForm.SetExtractProgress(BaseOffset + bytes, -1);
    if (const uint32_t pause = InstallPauseMs()) Sleep(pause);
    // A stop request cancels inside the library (E_ABORT).
    return !thread.Terminated();
  };
}

// ---- TClientFilesExtractThread

TClientFilesExtractThread::TClientFilesExtractThread(const std::wstring& installFolder,
                                                     TSetupMainForm& form)
    : TThreadEx(false, ThreadDestroyWaitMs),
      FForm(form),
      FInstallFolder(IncludeTrailingSlash(installFolder)) {}

// Stopped here and not left to the base destructor, because Execute uses members of this class
// that are gone by the time the base destructor runs.
TClientFilesExtractThread::~TClientFilesExtractThread() { StopThread(); }

// The flag is stored as the last act, after FErrorText is written, so the main thread can read the
// text once it sees the flag. An exception not derived from std::exception leaves both flags
// unset; ExtractionTick catches that case through Finished.
void TClientFilesExtractThread::Execute() {
  bool ok = false;
  try {
    SetCurrentThreadName(L"TClientFilesExtractThread");
    FErrorText.clear();
    SetPriority(tpNormal);
    ok = Extract();
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"TClientFilesExtractThread");
    ok = false;
  }
  if (ok)
    FSucceeded.store(true);
  else
    FFailed.store(true);
}

// Selects every item and adds up their sizes for the gauge. On failure total is left alone and
// FErrorText gets the message for the user.
bool TClientFilesExtractThread::OpenArchive(TChromeEngineDecompress& archive,
                                            const std::wstring& path, int64_t& total) {
  TSevenZipDecompressOpenParams params;
  InitSevenZipOpenParams(params);
  if (!archive.OpenFile(path, params)) {
    GlobalDebug().Error(L"Chrome.decompress.Open failed. FileName=" + path);
    FErrorText = SI18NFormat(11, {path});
    return false;
  }
  total = 0;
  for (int32_t i = 0; i < archive.Count(); ++i) {
    archive.SetSelected(i, true);
    total += static_cast<int64_t>(archive.Items()[i].Size);
  }
  return true;
}

bool TClientFilesExtractThread::Extract() {
  GlobalDebug().Message(L"decompress started");
  // While the new files are written the folder must not count as installed:
  // the client program of an earlier installation goes first (a running
  // one was closed by the mode decision).
  const std::wstring client = FInstallFolder + FForm.Settings().GetClientExeName();
  // A missing client is no error. If the deletion fails, FErrorText stays empty and the user sees
  // only the general failure text.
  if (FileExistsTimed(client) && !DeleteFileForced(client)) {
    GlobalDebug().LastError(L"Unable to remove the earlier client program " + client);
    return false;
  }
  TChromeEngineDecompress engine(FForm, *this);
  TChromeEngineDecompress flash(FForm, *this);
  const std::wstring folder = FForm.GetInstallerFilesFolder();
  const std::wstring enginePath = folder + L"bin.7z";
  const std::wstring flashPath = folder + L"binFlash.7z";
  int64_t total1 = 0, total2 = 0;
  // Both archives are opened before either is unpacked: the gauge needs the combined total from
  // the start, and an unreadable second archive then fails the run before any engine file is
  // written.
  if (!OpenArchive(engine, enginePath, total1)) return false;
  // The second archive continues the count of the first: with totals of 300 and 100, 50 bytes into
  // the second one shows as 350 of 400.
  flash.BaseOffset = total1;
  if (!OpenArchive(flash, flashPath, total2)) return false;
  FForm.SetExtractProgress(-1, total1 + total2);

  const std::wstring engineFolder = FForm.GetEngineFolder();
  ForceFolder(engineFolder);
  if (!engine.Extract(IncludeTrailingSlash(engineFolder))) {
    GlobalDebug().Error(L"Chrome.decompress.Extract failed. FileName=" + enginePath);
    FErrorText = SI18NFormat(12, {enginePath});
    return false;
  }
  // GetEngineFolder returns no trailing backslash, so this literal brings its own at both ends.
  const std::wstring flashFolder = engineFolder + L"\\Flash\\";
  ForceFolder(flashFolder);
  if (!flash.Extract(flashFolder)) {
    GlobalDebug().Error(L"Flash.decompress.Extract failed. FileName=" + flashPath);
    FErrorText = SI18NFormat(12, {flashPath});
    return false;
  }
  // The progress callback sees a stop request only while an archive is unpacking, so one that
  // arrives at the very end is checked here, before the program files are written.
  if (Terminated()) return false;
  // The client program stays under its side name: the tick moves it into
  // place as the installation's last step.
  if (!ExtractAppFiles(FInstallFolder, FForm.Settings().GetAppFiles(),
                       FForm.Settings().GetClientExeName()))
    return false;
  GlobalDebug().Message(L"Chrome decompress finished");
  return true;
}

// ---- TSetupMainForm

TSetupMainForm::TSetupMainForm(TSetupSettings& settings, uint8_t channel)
    : FSettings(settings), FChannel(channel) {
  TextBlobCacheCapacity = TextCacheCapacity;
}

// A modal dialog opened from inside ExtractionTick, as InstallFailed does, keeps messages flowing
// and can bring further ticks. Busy lets those run the inherited part only. It must be cleared on
// an exception too, or the installation would never advance again.
void TSetupMainForm::Tick() {
  TDialogForm::Tick();
  if (Busy) return;
  Busy = true;
  try {
    ExtractionTick();
  } catch (...) {
    Busy = false;
    throw;
  }
  Busy = false;
}

void TSetupMainForm::EndSetup() {
  Close();
  if (TApplication* app = Application()) app->Terminate();
}

void TSetupMainForm::CancelForm() {
  TYesNoForm* dialog = ShowYesNoHtmlMessage(Caption, SI18NText(5), std::wstring(), this, {});
  // Cancelling during the installation leaves the thread to the form's
  // destruction.
  if (dialog && dialog->ShowModal() == mrOk) EndSetup();
}

// OK in the dialog means that the user wants a problem report. A dialog that could not be made
// counts as mrNone, and no report follows.
int32_t TSetupMainForm::ShowSetupError(const std::wstring& text) {
  TYesNoForm* dialog = ShowYesNoMessage(SI18NFormat(15, {Caption}),
                                        text + L"\r\n\r\n" + SI18NText(18), this, {});
  const int32_t result = dialog ? dialog->ShowModal() : mrNone;
  if (result == mrOk) CreateSetupReport();
  return result;
}

// The folder is remembered only when the pack was saved. False covers both a cancelled dialog and
// an error, which is logged.
bool TSetupMainForm::CreateSetupReport() {
  try {
    std::wstring folder = FSettings.GetReportPath();
    if (ShowReportDialog(FChannel, folder) != mrOk) return false;
    FSettings.SetReportPath(folder);
    return true;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"Report:");
    return false;
  }
}

// The thread holds a reference to this form and writes its progress here, so it is freed before
// the form's members are destroyed.
TSetupMainForm::~TSetupMainForm() { FExtractThread.reset(); }

// Does nothing while a thread object exists, so a repeated call can't start a second extraction
// into the same folder.
void TSetupMainForm::StartClientInstallation() {
  if (FExtractThread) return;
  FInstallState = cisExtracting;
  SetInstallStep(isFiles);
  FExtractThread = NewThread<TClientFilesExtractThread>(FSettings.GetInstallPath(), *this);
}

// Only asks the thread to stop and returns at once. The cancelled extraction sets the failure
// flag, so a later tick handles it through InstallFailed like any other failure.
void TSetupMainForm::StopClientInstallation() {
  if (FExtractThread) FExtractThread->Terminate();
}

// Called from the tick once the thread has set a flag or finished, so the wait, limited to 500 ms
// because it holds up the window, has little left to cover.
void TSetupMainForm::FreeExtractThread() {
  if (!FExtractThread) return;
  FExtractThread->TerminateAndWait(TickWaitMs);
  FExtractThread.reset();
}

void TSetupMainForm::ExtractionTick() {
  if (ProgressGauge) {
    int64_t done, total;
    GetExtractProgress(done, total);
    ShowGaugeProgress(*ProgressGauge, done, total);
  }
  // Relies on the order of TInstallStep: the steps after isFiles belong to the main thread, and by
  // then the extraction thread has been freed. One step runs per tick, each at least
  // InstallPauseMs after the previous one. Once the state becomes cisInstalled or cisFailed, this
  // branch no longer applies.
  if (FInstallState == cisExtracting && FInstallStep > isFiles) {
    if (GetTickCount() - FInstallStepTick >= InstallPauseMs()) RunInstallStep();
    return;
  }
  if (!FExtractThread) return;
  if (FExtractThread->Succeeded()) {
    FreeExtractThread();
    SetInstallStep(isShortcuts);
    return;
  }
  // A thread that ended without setting a flag ended by an exception.
  if (FExtractThread->Failed() || FExtractThread->Finished()) {
    // Copied before the thread that owns the text is freed.
    const std::wstring detail = FExtractThread->ErrorText();
    FreeExtractThread();
    InstallFailed(detail);
  }
}

// Performs the current step and names the next. Shortcuts, the uninstall entry and the ini values
// don't stop the installation when they go wrong; only the last move of the client program can
// fail it.
void TSetupMainForm::RunInstallStep() {
  const std::wstring client = FSettings.GetClientExePath();
  switch (FInstallStep) {
    case isShortcuts:
      // The shortcuts already point to the client's final path, although the program still has its
      // side name at this moment.
      CreateShortcuts(FSettings.GetProductName(), client);
      SetInstallStep(isUninstallEntry);
      break;
    case isUninstallEntry:
      // The version is read from the side file because the client is not yet under its final name.
      WriteUninstallEntry(SideFilePath(client));
      SetInstallStep(isClientSettings);
      break;
    case isClientSettings:
      // Written with the client, not after the content phase: a failed
      // download leaves an installed client with its settings.
      CreateClientIniFile();
      SetInstallStep(isClientInPlace);
      break;
    case isClientInPlace:
      // On failure the step stays at isClientInPlace, but the state becomes cisFailed, so later
      // ticks don't try the move again.
      if (!PutSideFileInPlace(client)) {
        InstallFailed(L"");
        return;
      }
      // Step and state are final before FinishSetup is called, because a derived wizard overrides
      // it to carry on from an installed client.
      SetInstallStep(isDone);
      FInstallState = cisInstalled;
      FinishSetup();
      break;
    default:
      break;
  }
}

const wchar_t* InstallStepName(TInstallStep step) {
  switch (step) {
    case isNone: return L"none";
    case isFiles: return L"files";
    case isShortcuts: return L"shortcuts";
    case isUninstallEntry: return L"uninstall entry";
    case isClientSettings: return L"client settings";
    case isClientInPlace: return L"client in place";
    case isDone: return L"done";
  }
  return L"?";
}

// The log line comes first because it needs the old step. Storing the tick restarts the pause that
// ExtractionTick waits out before the next step.
void TSetupMainForm::SetInstallStep(TInstallStep step) {
  GlobalDebug().Message(std::wstring(L"Installation step: ") + InstallStepName(FInstallStep) +
                        L" -> " + InstallStepName(step));
  FInstallStep = step;
  FInstallStepTick = GetTickCount();
}

// The state is set before the dialog opens, so whatever runs meanwhile already sees the failure.
// Without a window, the state and FSetupError are the whole report and the setup is not ended
// here.
void TSetupMainForm::InstallFailed(const std::wstring& detail) {
  FSetupError = SI18NText(17);
  if (!detail.empty()) FSetupError += L"\r\n" + detail;
  GlobalDebug().Error(L"Extract failed, installation aborted");
  FInstallState = cisFailed;
  // The window tells the failure and ends the setup.
  if (WindowHandle()) {
    if (ProgressGauge) ProgressGauge->Animating = false;
    ShowSetupError(FSetupError);
    EndSetup();
  }
}

// A value of -1 means not known yet and leaves the gauge as it is. Unchanged values are skipped,
// so a tick without progress causes no repaint.
void TSetupMainForm::ShowGaugeProgress(TAnimatedGauge& gauge, int64_t done, int64_t total) {
  if (done != -1 && static_cast<double>(done) != gauge.Position)
    gauge.SetPosition(static_cast<double>(done));
  if (total != -1 && static_cast<double>(total) != gauge.Maximum) {
    gauge.SetMax(static_cast<double>(total));
    Invalidate();
  }
}

// A negative argument keeps the stored value, so the total and the done count can be set
// separately: (-1, 400) sets only the total, (350, -1) only the count. The lock keeps the reader
// from seeing a half-updated pair.
void TSetupMainForm::SetExtractProgress(int64_t done, int64_t total) {
  std::lock_guard<TCriticalSection> lock(FProgressLock);
  if (done >= 0) FExtractDone = done;
  if (total >= 0) FExtractTotal = total;
}

void TSetupMainForm::GetExtractProgress(int64_t& done, int64_t& total) {
  std::lock_guard<TCriticalSection> lock(FProgressLock);
  done = FExtractDone;
  total = FExtractTotal;
}

// The result has no trailing backslash: D:\Vel gives D:\Vel\Chrome\87.4280.2292.
std::wstring TSetupMainForm::GetEngineFolder() {
  return IncludeTrailingSlash(FSettings.GetInstallPath()) + EngineVersionFolder;
}

std::wstring TSetupMainForm::GetInstallerFilesFolder() { return InstallerFilesPath(); }

// An error here is logged and the installation goes on, so a client may end up installed without
// these values.
void TSetupMainForm::CreateClientIniFile() {
  try {
    TUnicodeIniFile ini(FSettings.GetClientIniPath(), {.AutoSave = true});
    PrepareClientIniFile(ini);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"CreateClientIniFile:");
  }
}

void TSetupMainForm::PrepareClientIniFile(TUnicodeIniFile& ini) {
  ini.WriteIntegerDef(L"Main", L"UMSLine", FChannel, 0);
  // Only channel 2 goes on to the debug flags.
  if (FChannel != 2) return;
  try {
    TDebugModeClass flags;
    // The existing flags are parsed and written back with flag 3 added, so the others are kept. A
    // failure here is only logged, after UMSLine has been written.
    flags.Parse(ini.ReadString(L"Main", L"DebugMode", L""));
    flags.SetFlag(3, true);
    ini.WriteStringDef(L"Main", L"DebugMode", flags.Text(), L"");
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"PrepareClientIniFile:");
  }
}

void TSetupMainForm::FinishSetup() {}

// ---- shortcuts and the uninstall entry

void CreateShortcuts(const std::wstring& name, const std::wstring& target) {
  const int kinds[] = {0, 2};  // desktop, Start-menu programs
  for (int kind : kinds) {
    // A folder that can't be found costs only its own shortcut; the loop goes on to the other
    // kind.
    const std::wstring folder = GetSpecialFolder(false, kind, false);
    if (folder.empty()) {
      GlobalDebug().Error(L"CreateShortcuts: no folder of kind " + std::to_wstring(kind));
      continue;
    }
    std::wstring saved;
    CreateShortcut(IncludeTrailingSlash(folder) + name + L".lnk", L"", target, L"", L"", target,
                   0, 0, 0, saved);
  }
}

void WriteUninstallEntry(const std::wstring& versionFile) {
  // Every problem in here ends in the log or a plain return, so the installation continues without
  // a complete entry.
  try {
    TSetupSettings* settings = SetupSettings();
    if (!settings) throw Exception(L"No setup settings");
    TUnicodeRegistry registry(KEY_ALL_ACCESS, false);
    // The entry is made for the current user, a part of the registry that can be written without
    // administrator rights.
    registry.SetRootKey(HKEY_CURRENT_USER);
    if (!registry.OpenKey(UninstallKeyPath, true)) return;
    // The parts start at zero, so a version that can't be read shows as 0.0.0.0.
    TFileVersionParts v{};
    GetFileVersionParts(versionFile, v);
    const std::wstring exe = settings->GetClientExePath();
    registry.WriteString(L"DisplayIcon", exe);
    registry.WriteString(L"DisplayName", settings->GetProductName());
    registry.WriteString(L"DisplayVersion", std::to_wstring(v[0]) + L"." + std::to_wstring(v[1]) +
                                                L"." + std::to_wstring(v[2]) + L"." +
                                                std::to_wstring(v[3]));
    registry.WriteInteger(L"MajorVersion", static_cast<int32_t>(v[0]));
    registry.WriteInteger(L"MinorVersion", static_cast<int32_t>(v[1]));
    registry.WriteInteger(L"VersionMajor", static_cast<int32_t>(v[2]));
    registry.WriteInteger(L"VersionMinor", static_cast<int32_t>(v[3]));
    registry.WriteString(L"InstallLocation", settings->GetInstallPath());
    registry.WriteString(L"Publisher", PublisherName);
    registry.WriteInteger(L"Language", LanguageRussian);
    // The quotes keep a path with spaces in one piece when Windows runs this command line.
    registry.WriteString(L"UninstallString", L"\"" + exe + L"\" -uninstall");
    registry.WriteString(L"URLInfoAbout", PublisherPortalUrl);
    registry.WriteInteger(L"NoModify", 1);
    registry.WriteInteger(L"NoRepair", 1);
    registry.WriteInteger(L"EstimatedSize", EstimatedSizeKB);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"RegInstallation");
  }
}
