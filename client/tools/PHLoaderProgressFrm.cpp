/*
 * Takes the user from a menu click to the partner launcher's catalogue, installing the launcher
 * first when it is missing. PHMenuItemClick either opens the catalogue or shows the modal window,
 * whose timer calls PHMenuItemClick again once the launcher is detected. The window, the download
 * thread and later windows meet through two atomic flags: the thread raises InstallerReady, and a
 * timer tick consumes it to start the installer. DownloadRunning is claimed before a thread is
 * made and cleared as the thread's last step. What differs between program and other callers comes
 * in through the functions of TPartnerLauncher.
 */
#include "client/tools/PHLoaderProgressFrm.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "client/shell/Common.h"
#include "client/tools/PlayHarborDetectUtil.h"
#include "client/tools/UpdateWinInetUtil.h"
#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/PathUtil.h"
#include "common/ShellUtil.h"
#include "common/si18n.h"

using namespace vcl;

const wchar_t* const PartnerCatalogueUrl = L"kestrelplay://catalog/0";
const wchar_t* const PartnerSilentInstallParameters = L"-silentinstall ext=";

namespace {

const wchar_t* const LogTag = L"PHLoader";
constexpr uint32_t LaunchIntervalMs = 500;
constexpr int WidthMargin = 45;

// Both flags live outside the window because a download can outlast the window that started it. A
// window opened later then finds the running download, or its result, instead of starting a second
// one.
std::atomic<bool> DownloadRunning{false};
std::atomic<bool> InstallerReady{false};

// INVALID_FILE_ATTRIBUTES has every bit set, so it must be ruled out before the directory bit is
// tested. A folder under the installer's name does not count as a file.
bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The stream's bytes into a new temporary file of the folder; its name, or
// empty (nothing left behind) when the file cannot be made or written.
std::wstring WriteTempFile(const std::wstring& folder, TMemoryStream& body) {
  const std::wstring temp = CreateUniqueTempFile(folder, L"PH");
  if (temp.empty()) {
    GlobalDebug().LastError(L"Cannot create a temporary file in " + folder, LogTag);
    return std::wstring();
  }
  // The inner block closes the stream before the file is renamed by the caller or deleted below,
  // because Windows can refuse either while a handle is open.
  bool written = false;
  {
    std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(temp, fomCreate);
    if (file) {
      const int32_t size = body.Size();
      // An empty body counts as written without calling Write. Otherwise a short write, say 4096
      // of 10000 bytes, is a failure.
      written = size == 0 || file->Write(body.Memory(), size) == size;
      if (!written) GlobalDebug().LastError(L"Cannot write " + temp, LogTag);
      // The data is flushed to the disk before the file gets its final name, so the name does not
      // appear ahead of the contents.
      written = written && FlushFileBuffers(file->Handle());
    }
  }
  if (written) return temp;
  DeleteFileForced(temp);
  return std::wstring();
}

}  // namespace

// The strings are copied but Log is borrowed from the settings object. Without settings the URL
// and path stay empty and Log stays null, while the functions are still filled in.
TPartnerLauncher ProductPartnerLauncher() {
  TPartnerLauncher launcher;
  if (TAppSettings* settings = AppSettings()) {
    launcher.InstallerUrl = settings->PartnerInstallerUrl;
    launcher.InstallerPath = settings->PartnerInstallerPath;
    launcher.Log = settings->PartnerUpdateLog.get();
  }
  launcher.Detect = [] { return DetectPlayHarborInstall(); };
  launcher.OpenCatalogue = [](const std::wstring& url) { ShellExecuteOpen(url, L"", L""); };
  launcher.StartInstaller = [](const std::wstring& file, const std::wstring& parameters) {
    return ShellExecuteOpen(file, parameters, ExtractFolderPart(file));
  };
  launcher.LanguageCode = [] { return std::wstring(I18NLanguageCodes[SI18NLanguage()]); };
  return launcher;
}

// ---------------------------------------------------------------- download

bool PartnerDownloadRunning() { return DownloadRunning.load(); }
bool PartnerInstallerReady() { return InstallerReady.load(); }
void SetPartnerInstallerReady(bool value) { InstallerReady.store(value); }

bool DownloadPartnerInstaller(const std::wstring& url, const std::wstring& path,
                              TBaseDebug* log) {
  // Reports to the process log and, when given, the side log, and returns false so that a failing
  // step can log and leave in one statement.
  const auto fail = [&](const std::wstring& text) {
    GlobalDebug().Error(text, LogTag);
    if (log) log->Error(text, LogTag);
    return false;
  };
  if (log) log->Message(L"Downloading " + url, LogTag);
  TMemoryStream body;
  int64_t contentLength = -1;
  if (!DownloadOverWinInet(url, &body, contentLength))
    return fail(L"The installer download failed: " + url);
  // Using the target's own folder keeps the temporary and final names on one volume, where a file
  // can be renamed without copying its contents.
  const std::wstring temp = WriteTempFile(ExcludeTrailingSlash(ExtractFolderPart(path)), body);
  if (temp.empty()) return fail(L"The installer cannot be written beside " + path);
  if (!SwapInFile(temp, path)) {
    // The error is logged before the temporary file is deleted, since the deletion can change the
    // system's last error code.
    GlobalDebug().LastError(L"Cannot put the installer under " + path, LogTag);
    DeleteFileForced(temp);
    return fail(L"The installer cannot be put under " + path);
  }
  const std::wstring done = L"The installer is saved: " + path + L" (" +
                            std::to_wstring(body.Size()) + L" bytes)";
  GlobalDebug().Debug(done, LogTag);
  if (log) log->Message(done, LogTag);
  return true;
}

TPHDownloadThread::TPHDownloadThread(const std::wstring& url, const std::wstring& path,
                                     TBaseDebug* log)
    : TBaseThread(true), FUrl(url), FPath(path), FLog(log) {
  // StartOnce has already set this flag. Setting it here as well covers a thread object made
  // directly.
  DownloadRunning.store(true);
}

bool TPHDownloadThread::StartOnce(const std::wstring& url, const std::wstring& path,
                                  TBaseDebug* log) {
  bool expected = false;
  // The plain load is a shortcut; the exchange decides. If two callers both read false, one
  // changes it to true and the other gets false back and starts nothing.
  if (DownloadRunning.load() || !DownloadRunning.compare_exchange_strong(expected, true))
    return false;
  try {
    TPHDownloadThread* thread = NewThread<TPHDownloadThread>(url, path, log).release();
    // The thread frees itself when it ends, which may happen right after Start, so the pointer
    // must not be used after that call.
    thread->SetFreeOnTerminate(true);
    thread->Start();
  } catch (const Exception& e) {
    GlobalDebug().Error(L"The download thread did not start: " + e.Message(), LogTag);
    // Execute will not run to clear the flag in this case. Left set, it would block later
    // downloads for the rest of the process.
    DownloadRunning.store(false);
    return false;
  }
  return true;
}

void TPHDownloadThread::Execute() {
  bool ready = false;
  try {
    ready = DownloadPartnerInstaller(FUrl, FPath, FLog);
  } catch (const Exception& e) {
    GlobalDebug().Error(L"The installer download raised: " + e.Message(), LogTag);
  }
  // The result is published before the running flag is cleared, so whoever sees the download ended
  // can already see that the installer is ready.
  if (ready) InstallerReady.store(true);
  DownloadRunning.store(false);
}

// ---------------------------------------------------------------- window

TPHLoaderProgressForm::TPHLoaderProgressForm(TComponent* owner, TPartnerLauncher launcher)
    : TBaseForm(owner), FLauncher(std::move(launcher)) {
  SetName(L"PHLoaderProgressForm");
  SetBorderStyle(bsToolWindow);
  SetPosition(poScreenCenter);
  SetClientWidth(300);
  SetClientHeight(72);
  lProgress = new TLabel(this);
  lProgress->SetName(L"lProgress");
  lProgress->SetParent(this);
  lProgress->SetBounds(8, 10, 100, 13);
  // This label stays hidden and serves to measure the width of the window caption in FormShow.
  lTest = new TLabel(this);
  lTest->SetName(L"lTest");
  lTest->SetParent(this);
  lTest->SetVisible(false);
  bControl = new TButton(this);
  bControl->SetName(L"bControl");
  bControl->SetParent(this);
  bControl->SetBounds(112, 38, 75, 25);
  // Escape presses this button, and its modal result then ends ShowModal without stopping a
  // download.
  bControl->SetCancel(true);
  bControl->SetModalResult(mrCancel);
  PHLaunch = new vcl::TTimer(this);
  PHLaunch->SetName(L"PHLaunch");
  PHLaunch->SetEnabled(false);
  PHLaunch->SetInterval(LaunchIntervalMs);
  PHLaunch->SetOnTimer([this](::TObject* sender) { PHLaunchTimer(sender); });
  OnShow = [this](::TObject* sender) { FormShow(sender); };
}

void TPHLoaderProgressForm::FormShow(::TObject* sender) {
  TModalBaseForm::FormShow(sender);
  SetCaption(ClientText(691));
  bControl->SetCaption(ClientText(16));
  lProgress->SetCaption(ClientText(692));
  const int captionWidth = lTest->MeasureText(Caption()).cx;
  // The window fits the wider of label and caption. With a label of 180 and a caption of 150
  // pixels the client width is 225, the label starts at 22 and the 75 pixel button at 75.
  SetClientWidth(std::max(lProgress->Width(), captionWidth) + WidthMargin);
  lProgress->SetLeft((ClientWidth() - lProgress->Width()) / 2);
  bControl->SetLeft((ClientWidth() - bControl->Width()) / 2);

  // The flag is set afresh from the disk at each showing. If the file is absent while an earlier
  // window's download still runs, StartOnce does nothing and that download raises the flag for
  // this window.
  InstallerReady.store(IsFile(FLauncher.InstallerPath));
  if (!InstallerReady.load())
    TPHDownloadThread::StartOnce(FLauncher.InstallerUrl, FLauncher.InstallerPath, FLauncher.Log);
  isRun = false;
  countprogress = 0;
  PHLaunch->SetEnabled(true);
}

void TPHLoaderProgressForm::CentreLabel() {
  lProgress->SetLeft((ClientWidth() - lProgress->Width()) / 2);
  lProgress->SetTop((ClientHeight() - lProgress->Height()) / 2);
}

void TPHLoaderProgressForm::PHLaunchTimer(::TObject*) {
  // Detection comes first on every tick, so the window also ends when the launcher was installed
  // by other means. The timer is stopped before the catalogue is opened so that no further tick
  // can enter this branch.
  if (FLauncher.Detect && FLauncher.Detect()) {
    PHLaunch->SetEnabled(false);
    PHMenuItemClick(FLauncher);
    SetModalResult(mrOk);
    return;
  }
  bool ready = true;
  // Testing and clearing the flag in one step makes one ready installer lead to one start. Later
  // ticks fail the exchange and go on polling for the launcher.
  if (InstallerReady.compare_exchange_strong(ready, false)) {
    isRun = true;
    bControl->SetVisible(false);
    lProgress->SetCaption(ClientText(693));
    CentreLabel();
    const std::wstring language = FLauncher.LanguageCode ? FLauncher.LanguageCode() : L"en";
    const std::wstring parameters = PartnerSilentInstallParameters + language;
    const std::wstring start = L"Starting " + FLauncher.InstallerPath + L" " + parameters;
    GlobalDebug().Debug(start, LogTag);
    if (FLauncher.Log) FLauncher.Log->Message(start, LogTag);
    const bool started =
        FLauncher.StartInstaller && FLauncher.StartInstaller(FLauncher.InstallerPath, parameters);
    if (FLauncher.StartInstaller && !started) {
      GlobalDebug().Error(L"The installer did not start: " + FLauncher.InstallerPath, LogTag);
      if (FLauncher.Log) FLauncher.Log->Error(L"The installer did not start", LogTag);
    }
    return;
  }
  // After the start the caption set above must stay, so the dots are no longer drawn.
  if (isRun) return;
  // Four ticks make one round: the bare text, then one, two and three dots. At 500 ms a tick the
  // round takes two seconds.
  if (countprogress == 0)
    lProgress->SetCaption(ClientText(692));
  else
    lProgress->SetCaption(lProgress->Caption() + L".");
  countprogress = (countprogress + 1) % 4;
}

void PHMenuItemClick(const TPartnerLauncher& launcher) {
  if (launcher.Detect && launcher.Detect()) {
    GlobalDebug().Debug(L"Opening the launcher's catalogue", LogTag);
    if (launcher.OpenCatalogue) launcher.OpenCatalogue(PartnerCatalogueUrl);
    return;
  }
  // The form has no owner, so this pointer frees it once ShowModal returns. The form keeps its own
  // copy of launcher.
  TComponentPtr<TPHLoaderProgressForm> form(new TPHLoaderProgressForm(nullptr, launcher));
  form->AfterConstruction();
  form->ShowModal();
}
