/*
 * Drives the wizard window of the setup and, after the client's installation, the optional
 * download and unpacking of content archives. The pages are built once, and NextClick stores each
 * page's choices before the progress page starts the installation. FinishSetup then requests the
 * content list, and from there each Tick moves two activities forward: one download at a time on
 * the form's side and a worker thread that unpacks archives in list order. They share the count of
 * finished downloads and the unpacking progress, both behind locks, and ShowContentProgress turns
 * the state into captions, gauges and the final error.
 */
#include "setup/SetupGamesMainForm.h"

#include <exception>

#include "common/CompressUtil.h"
#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/FolderUtil.h"
#include "common/JSON.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TarUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "common/si18n.h"
#include "setup/FolderViewForm.h"
#include "setup/ui/sapplication.h"

namespace {

// Handed to the base class by the extraction thread's constructor, unlike TickWaitMs, which bounds
// the wait inside one tick of the window.
constexpr uint32_t ThreadDestroyWaitMs = 2000;
constexpr uint32_t TickWaitMs = 500;
// The worker waits this long when it has unpacked all that is downloaded, and only ReadyPollMs
// when a further archive is already there.
constexpr uint32_t IdleWaitMs = 5000;
constexpr uint32_t ReadyPollMs = 500;
const wchar_t* const SetupTag = L"Setup:";
// Ends with a blank because the file name is appended directly.
const wchar_t* const DownloadFailedText = L"Не удалось загрузить файл ";

// Skins of the wizard's elements.
constexpr TSkinId DialogButtonSkin = 12, FolderChooseSkin = 16, GaugeSkin = 23, GrayButtonSkin = 24,
                  LicenseCheckBoxSkin = 32, LicenseLabelSkin = 34, LicensePanelSkin = 35,
                  MessageFormEditSkin = 40, MessageFormSingleLineTextSkin = 41,
                  MessageFormTextSkin = 43;
// Label auto-size modes.
constexpr uint8_t AutoWidth = 2, AutoHeight = 3;
// The strip under the pages that holds the buttons.
constexpr double ButtonStripHeight = 60;
constexpr double ButtonWidth = 120, ButtonHeight = 30;

// Text after the last slash, used for messages: "content/list.json" gives "list.json", a text
// without a slash comes back whole, and one that ends in a slash gives an empty string.
std::wstring LastUrlPart(const std::wstring& url) {
  const size_t slash = url.find_last_of(L'/');
  return slash == std::wstring::npos ? url : url.substr(slash + 1);
}

// A name that stays one file inside the download and install folders.
bool IsSafeContentName(const std::wstring& name) {
  // An empty name would make the joined path the folder itself, and the two dot names would mean
  // the folder or its parent, so these are refused besides the component test.
  return !name.empty() && name != L"." && name != L".." && IsValidPathComponent(name);
}

}  // namespace

// ---- TGameSetupSettings

TUnicodeStringDynArray TGameSetupSettings::GetAppFiles() {
  // Each entry is both a resource name and a file name, so a name added here needs a resource of
  // the same name in the program, and an install folder without that file no longer counts as
  // installed.
  return {GetClientExeName(), L"7zxa.dll",     L"bass.dll",     L"libcurl.dll", L"QuillPatch.dll",
          L"xvid.ax",         L"xvidcore.dll", L"xvidvfw.dll",  L"zlib1.dll"};
}

// Ends with a backslash, as the base class requires of this value.
std::wstring TGameSetupSettings::GetDefaultInstallDir() {
  return GetKnownPath(kpkLocalAppData) + L"\\Kestrel\\";
}

// WM_USER + 20 (1024 + 20), in the range that a window class defines for itself; the number only
// works while the client's window handles the same one.
uint32_t TGameSetupSettings::GetCloseMessage() { return 1044; }

bool TGameSetupSettings::BigGetOption() { return true; }

// ---- the HTTP service classes

void TSetupHttpServiceSingleton::SetupEasyCurl(TEasyCurl&, bool) {}

TSetupHttpService::TSetupHttpService() : THttpService(true, L"", false) {}

uint8_t TSetupHttpService::GetTraceLevel() { return 0; }

// The text is the bare build number in decimal; the derived service puts its own prefix in front
// of it.
void TSetupHttpService::GetDefaultHeader(std::string& text) {
  text = std::to_string(SetupBuild);
}

// The base class fills the context first, so that its initialisation cannot overwrite the redirect
// limit set here.
void TSetupHttpService::InitRequestContext(THttpRequestContext& context) {
  THttpService::InitRequestContext(context);
  context.MaxRedirects = 2;
}

// Calls the direct base by its qualified name and prefixes the result: build 13 gives
// "VelInstaller/13".
void TVelSetupHttpService::GetDefaultHeader(std::string& text) {
  std::string inherited;
  TSetupHttpService::GetDefaultHeader(inherited);
  text = "VelInstaller/" + inherited;
}

// ---- the content list

bool ParseContentList(TStream* body, std::wstring& mainUrl, TContentArcFiles& files,
                      std::wstring& reason) {
  // Emptied first, so a refused list leaves no entries of an earlier one. mainUrl gives no such
  // promise: it may already hold a new value when the answer is false.
  files.clear();
  // A null body takes the same way out as text that cannot be parsed.
  std::unique_ptr<TJSONObject> root = body ? LoadJSONFromStream(*body) : nullptr;
  if (!root) {
    reason = L"the content list is not JSON";
    return false;
  }
  TJSONObject* list = root->GetObjectByName("files");
  mainUrl = root->GetString("main_url", L"");
  // An empty list is refused too, so after success there is at least one archive and the base
  // address is not empty.
  if (!list || list->Count() == 0 || mainUrl.empty()) {
    reason = L"the content list has no \"files\" or no \"main_url\"";
    return false;
  }
  // File addresses are made by plain joining, so the slash must be there: "data/content" becomes
  // "data/content/", and "a.tgz" then gives "data/content/a.tgz".
  if (mainUrl.back() != L'/') mainUrl += L'/';
  for (int32_t i = 0; i < list->Count(); ++i) {
    TContentArcFile file;
    if (TJSONObject* item = list->GetObject(i)) {
      file.Name = item->GetString("name", L"");
      // A missing size counts as 0, and since a download must match the listed size exactly, such
      // an entry is accepted only when the file is empty.
      file.Size = item->GetInt64("size", 0);
    }
    // One unusable name refuses the whole list. An entry for which GetObject answers null ends
    // here as well, because its name stayed empty.
    if (!IsSafeContentName(file.Name)) {
      reason = L"the content list names an archive \"" + file.Name + L"\"";
      files.clear();
      return false;
    }
    files.push_back(file);
  }
  return true;
}

// ---- TContentFilesExtractThread

TContentFilesExtractThread::TContentFilesExtractThread(
    const std::wstring& downloadFolder, TDownloadedCountEvent downloadedCount,
    TProgressEvent progress, bool deleteArchives, const TContentArcFiles& files,
    const std::wstring& installFolder)
    : TThreadEx(false, ThreadDestroyWaitMs),
      FDownloadedCount(std::move(downloadedCount)),
      FDownloadFolder(IncludeTrailingSlash(downloadFolder)),
      FInstallFolder(IncludeTrailingSlash(installFolder)),
      FDeleteArchives(deleteArchives),
      FProgress(std::move(progress)),
      FFiles(files) {}

// The thread is stopped here and not left to the base destructor, because Execute uses fields of
// this class, which are gone by the time the base destructor runs.
TContentFilesExtractThread::~TContentFilesExtractThread() { StopThread(); }

// Runs on the worker thread. The total is the one last stored by the tar callback, so the call
// with 0 at the start of a turn may still carry the previous archive's total.
void TContentFilesExtractThread::Report(int64_t done) {
  if (FProgress) FProgress(FHandled, done, FCurrentTotal);
}

// Unpacks the archives strictly in list order, following the download count. With 3 archives and 1
// downloaded it unpacks index 0, sets FHandled to 1, and waits, since the count is also 1; once
// the count is 2 or 3 it goes on with index 1. It leaves the loop when all are handled or the
// thread is terminated.
void TContentFilesExtractThread::Execute() {
  bool allOk = true;
  try {
    SetCurrentThreadName(L"TContentFilesExtractThread");
    SetPriority(tpNormal);
    const int64_t count = static_cast<int64_t>(FFiles.size());
    while (!Terminated()) {
      Report(0);
      if (FHandled < FDownloadedCount()) {
        // Unpack stands on the left of the "and" so that it runs even after an earlier failure:
        // one bad archive makes the result a failure but does not keep the others from being
        // unpacked.
        allOk = Unpack(FFiles[static_cast<size_t>(FHandled)].Name) && allOk;
        ++FHandled;
      }
      // Tested before waiting, so that the thread ends right after the last archive.
      if (FHandled >= count) break;
      if (FDownloadedCount() == FHandled)
        WaitWake(IdleWaitMs);
      else
        Sleep(ReadyPollMs);
    }
    // Stopped before every archive was unpacked.
    if (FHandled < count) allOk = false;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"TContentFilesExtractThread");
    allOk = false;
  }
  // Stored last, so a form that sees either flag knows that no archive is still being unpacked. An
  // exception not derived from std::exception passes by this point and leaves both flags unset,
  // which ExtractionStep covers by asking Finished.
  FSucceeded.store(allOk);
  FFailed.store(!allOk);
}

// Unpacks one archive into the install folder; true only when the tar and the rest of the stream
// were read without an error. Failures are logged here, and the caller only gathers the result.
bool TContentFilesExtractThread::Unpack(const std::wstring& name) {
  const std::wstring path = FDownloadFolder + name;
  std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomRead);
  if (!file) {
    GlobalDebug().Error(L"Unable to open the content archive " + path);
    return false;
  }
  bool ok = false;
  try {
    // The reader takes over the file stream and ends with the try block, so it no longer holds the
    // archive when the deletion at the end of the method runs.
    TGZIPDecompressionStream2 reader(std::move(file), true);
    ok = ReadTarFileArchive(
        reader, ExcludeTrailingSlash(FInstallFolder),
        [this](int64_t position, int64_t size) {
          // Stored before Report, which passes this field on as the total.
          FCurrentTotal = size;
          Report(position);
        },
        [this] { return Terminated(); });
    // Read what follows the tar's end, so that the data CRC is checked.
    char rest[4096];
    while (ok && reader.Read(rest, sizeof(rest)) > 0) {
    }
  } catch (const EUncompressCrcEror&) {
    GlobalDebug().Error(L"Uncompress resource file failed, CRC error, aFileName=" + path);
    ok = false;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"Uncompress resource file failed, aFileName=" + path);
    ok = false;
  }
  if (!ok) {
    GlobalDebug().Error(L"Unpacking failed, the archive is kept: " + path);
    return false;
  }
  if (FDeleteArchives) DeleteFileForced(path);
  return true;
}

// ---- TSetupGamesMainForm

TSetupGamesMainForm::TSetupGamesMainForm(TGameSetupSettings& settings, uint8_t channel,
                                         THttpService& service)
    : TSetupMainForm(settings, channel), FGameSettings(settings), FService(service) {}

// The worker and the download call back into this object, so both must have ended before its
// fields go.
TSetupGamesMainForm::~TSetupGamesMainForm() { StopContent(); }

// Must come before the progress page is shown: ShowPage creates the download folder from these
// values, and FinishSetup decides by them whether there is a content phase at all.
void TSetupGamesMainForm::SetContentOptions(bool download, const std::wstring& downloadFolder,
                                            bool deleteArchives) {
  FDownloadContent = download;
  FDownloadFolder = downloadFolder;
  FDeleteArchives = deleteArchives;
}

void TSetupGamesMainForm::PrepareClientIniFile(TUnicodeIniFile& ini) {
  ini.WriteInteger(L"QryUpdateService", FGameSettings.GetClientName(),
                   static_cast<int32_t>(SetupBuild));
  ini.WriteIntegerDef(L"Main", L"UMSLine", Channel(), 0);
}

// The last page is the one built last. With the state at done, further ticks leave the content
// alone.
void TSetupGamesMainForm::GoToLastPage() {
  // The client's ini values were written with the client's installation.
  FContentState = ccsDone;
  if (!Pages.empty()) ShowPage(static_cast<int32_t>(Pages.size()) - 1);
}

// Only records the failure and drops the download; the window is closed by ShowContentProgress,
// which sees the state on a tick. An empty message means ending without a message box. The
// extraction thread is not touched here and ends with StopContent at the latest.
void TSetupGamesMainForm::ContentFailed(const std::wstring& message) {
  FContentError = message;
  FContentState = ccsFailed;
  FDownloadActive = false;
  FreeDownload();
}

// Enters the content phase, or goes straight to the last page when no content was chosen. The
// phase and the running state are set before the request is made, so that a state set by its
// answer is not overwritten afterwards.
void TSetupGamesMainForm::FinishSetup() {
  if (!FDownloadContent) {
    GoToLastPage();
    return;
  }
  FContentPhase = true;
  FContentState = ccsRunning;
  const std::wstring url = FGameSettings.GetContentListUrl();
  FProgressTitle = SI18NFormat(44, {LastUrlPart(url)});
  FDownloadDisplayVisible = true;
  FService.RequestUrl(url, nullptr,
                     [this](THttpReceiveContext& context) { ParseGameContentList(context); },
                     {.NoCache = true});
}

// Takes the answer of the list request. An answer without a usable body fails the content phase
// with the reason in the message; otherwise the archives already on disk are counted before
// anything is downloaded.
void TSetupGamesMainForm::ParseGameContentList(THttpReceiveContext& context) {
  std::wstring reason;
  if (!ParseContentList(context.Body, FBaseUrl, FContentFiles, reason)) {
    GlobalDebug().Error(L"Content list unusable: " + reason + L" ResponseCode=" +
                            std::to_wstring(context.ResponseCode) + L" url=" + context.Url,
                        SetupTag);
    ContentFailed(DownloadFailedText + LastUrlPart(context.Url) + L"\r\n" + reason);
    return;
  }
  SetDownloadProgress(-1, 0);
  // Set before the loop, because ContentFileDownloaded clears it with the last archive. With 3
  // archives of which the first 2 are on disk, the count becomes 2 and the flag stays for the
  // third; with all 3 there, the flag falls and nothing is downloaded.
  FDownloadActive = true;
  while (GetDownloadedCount() < static_cast<int32_t>(FContentFiles.size()) &&
         IsContentFileComplete(static_cast<size_t>(GetDownloadedCount())))
    ContentFileDownloaded();
}

// Compares existence and size only, not the contents. An unreadable size becomes -1, which differs
// from any listed size of 0 or more, so such a file counts as incomplete.
bool TSetupGamesMainForm::IsContentFileComplete(size_t index) {
  const std::wstring path = GetContentFilePath(index);
  return FileExistsTimed(path) &&
         FileSizeOrDefault(path, false, -1) == FContentFiles[index].Size;
}

// Keeps the rule that the count is also the index of the next archive: all entries below it are on
// disk with the listed size. The lock is needed because the worker reads the count.
void TSetupGamesMainForm::ContentFileDownloaded() {
  {
    std::lock_guard<TCriticalSection> lock(FDownloadIndexLock);
    ++FDownloadedCount;
  }
  // The first finished archive starts the worker, so unpacking runs beside the remaining
  // downloads.
  if (!FContentThread) StartContentExtraction();
  if (FDownloadActive && GetDownloadedCount() >= static_cast<int32_t>(FContentFiles.size())) {
    FDownloadActive = false;
    FDownloadDisplayVisible = false;
  }
}

// Starts the download of one archive; its end arrives through OnDone or OnError, and the next
// archive is chosen on a later tick.
void TSetupGamesMainForm::DownloadNextContentFile(size_t index) {
  const TContentArcFile& file = FContentFiles[index];
  FProgressTitle = SI18NFormat(43, {std::to_wstring(index + 1),
                                    std::to_wstring(FContentFiles.size()), file.Name});
  // An earlier stream is closed before a new file is opened.
  FFileStream.reset();
  ForceFolder(ExcludeTrailingSlash(GetContentFolder()));
  FFileStream = OpenFileStream(GetContentFilePath(index), fomCreate | fomShareReadWrite);
  if (!FFileStream) {
    ContentFailed(DownloadFailedText + file.Name);
    GlobalDebug().Error(L"Unable to create " + GetContentFilePath(index), SetupTag);
    return;
  }
  // Set before Start, since the events tell no index and DownloadDone and DownloadFailed rely on
  // this field.
  FDownloadIndex = index;
  // The download gets a plain pointer while the form keeps owning the stream, so the stream must
  // stay until the download has stopped writing.
  FBigGet = std::make_unique<THttpBigGet>(GetContentFileUrl(index), FService, FFileStream.get(),
                                          ContentRangeSize, FGameSettings.BigGetOption());
  FBigGet->OnProgress = [this](int64_t received, int64_t total) {
    SetDownloadProgress(total, received);
  };
  FBigGet->OnError = [this](int32_t code, const std::wstring& text,
                            THttpReceiveContext& context) {
    DownloadFailed(code, text, &context);
  };
  FBigGet->OnDone = [this] { DownloadDone(); };
  FBigGet->Start();
}

// Parks the download object and closes its file. A second call is harmless: FBigGet is then empty,
// and the test keeps the parked object from being replaced, and so destroyed, while its own event
// is still running.
void TSetupGamesMainForm::FreeDownload() {
  // Called from the download's own events: the object goes on the next tick.
  if (FBigGet) FFinishedBigGet = std::move(FBigGet);
  FFileStream.reset();
}

void TSetupGamesMainForm::DownloadDone() {
  // Comes first so that the file is closed before its size is read.
  FreeDownload();
  // The file must be exactly the listed archive.
  if (!IsContentFileComplete(FDownloadIndex)) {
    const int64_t size = FileSizeOrDefault(GetContentFilePath(FDownloadIndex), false, -1);
    // Reported with code 0 and no response context, so the log line carries zeros and the address
    // is built from the list.
    DownloadFailed(0, L"size " + std::to_wstring(size) + L" instead of " +
                          std::to_wstring(FContentFiles[FDownloadIndex].Size),
                   nullptr);
    return;
  }
  ContentFileDownloaded();
}

// The error code is part of the message text.
void TSetupGamesMainForm::DownloadFailed(int32_t, const std::wstring& message,
                                         THttpReceiveContext* context) {
  // Also reached from DownloadDone for a file of the wrong size; the index still names the archive
  // that was being downloaded.
  const std::wstring name = FContentFiles[FDownloadIndex].Name;
  std::wstring log = L"Download failed: " + message;
  std::wstring headers = L"Headers: ";
  if (context) {
    log += L" ResponseCode=" + std::to_wstring(context->ResponseCode) + L" CurlResult=" +
           std::to_wstring(context->CurlResult) + L" url=" + context->Url;
    for (const std::string& line : context->Headers) headers += L"\r\n" + Utf8ToText(line);
  } else {
    log += L" ResponseCode=0 CurlResult=0 url=" + GetContentFileUrl(FDownloadIndex);
  }
  GlobalDebug().Error(log, SetupTag);
  GlobalDebug().Error(headers, SetupTag);
  // Closes the file as well, which has to happen before it is deleted below.
  ContentFailed(DownloadFailedText + name + L"\r\n" + message);
  // A partly written archive is not left to look complete later.
  DeleteFileForced(GetContentFilePath(FDownloadIndex));
}

// The two callbacks run on the worker thread, so they may only use members guarded by a lock: the
// download count and the extraction progress.
void TSetupGamesMainForm::StartContentExtraction() {
  FContentThread = NewThread<TContentFilesExtractThread>(
      GetContentFolder(), [this] { return GetDownloadedCount(); },
      [this](int64_t index, int64_t done, int64_t total) {
        SetContentExtractProgress(index, done, total);
      },
      FDeleteArchives, FContentFiles, Settings().GetInstallPath());
  FExtractionStarted = true;
}

// One step of the content phase, called from Tick. Unpacking is looked at before downloading, so a
// failed extraction starts no further download.
void TSetupGamesMainForm::ContentTick() {
  // Here no event of the parked download is on the call stack any more, so it can be destroyed.
  FFinishedBigGet.reset();
  if (FContentState != ccsRunning) return;
  if (FExtractionStarted) ExtractionStep();
  // The state is tested again because ExtractionStep may have set it to done or failed.
  if (FContentState == ccsRunning && FDownloadActive) DownloadStep();
}

void TSetupGamesMainForm::ExtractionStep() {
  int64_t index, done, total;
  GetContentExtractProgress(index, done, total);
  // The index is -1 until the worker's first report, and no label is made then. For display it
  // counts from 1: index 0 of 3 is shown as 1 and 3.
  if (index >= 0 && index < static_cast<int64_t>(FContentFiles.size()))
    FContentExtractLabel =
        SI18NFormat(32, {std::to_wstring(index + 1), std::to_wstring(FContentFiles.size()),
                         FContentFiles[static_cast<size_t>(index)].Name});
  if (!FContentThread) return;
  // Success implies that every archive was downloaded and unpacked, because the worker succeeds
  // only after handling the full count; so it is enough to end the content phase.
  if (FContentThread->Succeeded()) {
    FContentThread->TerminateAndWait(TickWaitMs);
    FContentThread.reset();
    GoToLastPage();
    return;
  }
  // A thread that ended without setting a flag ended by an exception.
  if (FContentThread->Failed() || FContentThread->Finished()) {
    GlobalDebug().Error(L"Extract the content failed, installation aborted");
    FContentThread->TerminateAndWait(TickWaitMs);
    FContentThread.reset();
    // The empty text lets the setup close without a message, as the cause is already in the log.
    ContentFailed(L"");
  }
}

// Keeps a single download at a time. An archive already complete on disk is only counted, and the
// one after it is looked at on the next tick.
void TSetupGamesMainForm::DownloadStep() {
  if (FBigGet) return;
  const size_t next = static_cast<size_t>(GetDownloadedCount());
  if (next >= FContentFiles.size()) return;
  if (IsContentFileComplete(next))
    ContentFileDownloaded();
  else
    DownloadNextContentFile(next);
}

void TSetupGamesMainForm::StopContent() {
  // The download goes before the stream it holds a plain pointer to. Freeing the thread object
  // stops the worker, whose callbacks use this form.
  FBigGet.reset();
  FFinishedBigGet.reset();
  FFileStream.reset();
  FContentThread.reset();
  FDownloadActive = false;
}

// Mind the order: this method takes the total first, while SetExtractProgress and the download's
// progress event take the done bytes first.
void TSetupGamesMainForm::SetDownloadProgress(int64_t total, int64_t done) {
  SetExtractProgress(done, total);
}

// Called on the main thread and, through the callback, on the worker thread.
int32_t TSetupGamesMainForm::GetDownloadedCount() {
  std::lock_guard<TCriticalSection> lock(FDownloadIndexLock);
  return FDownloadedCount;
}

// The index is always stored, but a negative done or total keeps the former value; the call with
// three times -1 in InitializeForm thus resets only the index.
void TSetupGamesMainForm::SetContentExtractProgress(int64_t index, int64_t done, int64_t total) {
  std::lock_guard<TCriticalSection> lock(FContentProgressLock);
  FExtractIndex = index;
  if (done >= 0) FContentDone = done;
  if (total >= 0) FContentTotal = total;
}

// The three values are copied under one lock, so they belong to the same report.
void TSetupGamesMainForm::GetContentExtractProgress(int64_t& index, int64_t& done,
                                                    int64_t& total) {
  std::lock_guard<TCriticalSection> lock(FContentProgressLock);
  index = FExtractIndex;
  done = FContentDone;
  total = FContentTotal;
}

std::wstring TSetupGamesMainForm::GetContentFolder() const {
  return IncludeTrailingSlash(FDownloadFolder);
}

std::wstring TSetupGamesMainForm::GetContentFilePath(size_t index) const {
  return GetContentFolder() + FContentFiles[index].Name;
}

std::wstring TSetupGamesMainForm::GetContentFileUrl(size_t index) const {
  return FBaseUrl + FContentFiles[index].Name;
}

// ---- the wizard's window

TRectF TSetupGamesMainForm::PageRect() {
  // Pages end 60 units above the bottom of the window: a client area of 500 units in height leaves
  // 440 for them.
  TRectF c = GetClientRectF();
  c.Bottom -= ButtonStripHeight;
  return c;
}

// The order matters: the window gets its size before the pages, which take their bounds from the
// client area; the pages are built in the order of the wp constants, which serve as indexes into
// Pages; and the first page is shown last, because ShowPage also sets up the buttons. Busy stays
// set until the progress page is shown, so Tick does no content work before then.
void TSetupGamesMainForm::InitializeForm() {
  Busy = true;
  {
    std::lock_guard<TCriticalSection> lock(FDownloadIndexLock);
    FDownloadedCount = 0;
  }
  SetContentExtractProgress(-1, -1, -1);
  SetCaption(SI18NText(0));
  PlaceAt(ClientToWindowSize(SetupFormWidth, SetupFormHeight), nullptr, pmCentreOnMonitor, 0);
  TSetupMainForm::InitializeForm();
  const std::wstring title = SI18NFormat(2, {std::to_wstring(SetupBuild)});
  BuildWelcomePage(title);
  BuildPathPage(title);
  BuildTasksPage(title);
  BuildProgressPage(title);
  BuildLastPage(title);
  BuildButtons();
  ShowPage(wpWelcome);
}

// Adds a hidden page at the end of Pages; its position there is its page number, so the order of
// calls decides the order of the wizard.
TPanel* TSetupGamesMainForm::MakePage(const wchar_t* name) {
  TPanel* page = CreateElement<TPanel>(LicensePanelSkin, this);
  page->SetName(name);
  page->SetBounds(PageRect());
  page->SetVisible(false);
  Pages.push_back(page);
  return page;
}

// A picture the skin does not carry would fail every paint of the form:
// its element is left out.
static bool SkinHasPicture(const wchar_t* name) {
  TSkinLibrary* library = SkinLibrary();
  return library && library->FindSkinResource(name) != nullptr;
}

// Answers null when the skin lacks the picture. The pages do not use the result and keep the space
// at the right (82 units) free either way.
TScaledImageElement* TSetupGamesMainForm::MakeWizardLogo(TPanel* page) {
  const TRectF p = PageRect();
  if (!SkinHasPicture(L"WizardLogo.png")) return nullptr;
  auto* logo = CreateElement<TScaledImageElement>(0, page, std::wstring(L"WizardLogo.png"));
  logo->SetName(L"WizardImage");
  logo->SetBounds({p.Right - 82, p.Top + 2, p.Right - 2, p.Top + 82});
  return logo;
}

// Takes the left 200 units over the full page height; the welcome and last pages start their text
// 20 units to the right of that.
TScaledImageElement* TSetupGamesMainForm::MakeWizardPicture(TPanel* page) {
  const TRectF p = PageRect();
  if (!SkinHasPicture(L"WizardImage.png")) return nullptr;
  auto* picture = CreateElement<TScaledImageElement>(0, page, std::wstring(L"WizardImage.png"));
  picture->SetName(L"WizardImage");
  picture->SetBounds({p.Left, p.Top, p.Left + 200, p.Bottom});
  return picture;
}

// Caption and bounds are set before auto-size, so that the text and the width are known when it is
// switched on. With 0 the bounds stay as given, and callers that need a fitting height call
// FitLabelHeight.
TLabel* TSetupGamesMainForm::MakeLabel(TVisualElement* parent, TSkinId skinId, const wchar_t* name,
                                       const std::wstring& caption, const TRectF& bounds,
                                       uint8_t autoSize) {
  TLabel* label = CreateElement<TLabel>(skinId, parent);
  label->SetName(name);
  label->SetCaption(caption);
  label->SetBounds(bounds);
  if (autoSize) label->SetAutoSize(autoSize);
  return label;
}

// A measured label: the height its text needs for its width.
static void FitLabelHeight(TLabel* label) {
  // Must run before the label's bottom is read for placing the next element.
  label->SetHeightPx(label->MeasureText(label->GetWidthPx()).y);
}

TCheckBox* TSetupGamesMainForm::MakeCheckBox(TVisualElement* parent, const wchar_t* name,
                                             const std::wstring& caption, double left, double top,
                                             double width, bool checked) {
  TCheckBox* box = CreateElement<TCheckBox>(LicenseCheckBoxSkin, parent);
  box->SetName(name);
  box->SetCaption(caption);
  box->SetChecked(checked);
  box->SetBounds({left, top, left + width, top + 20});
  // Replaces the provisional height of 20 by what the caption needs at this width.
  box->SetHeightPx(box->CalcSize(box->GetWidthPx()).y);
  return box;
}

TButton* TSetupGamesMainForm::MakeButton(TVisualElement* parent, TSkinId skinId, const wchar_t* name,
                                         const std::wstring& caption, const TRectF& bounds) {
  TButton* button = CreateElement<TButton>(skinId, parent);
  button->SetName(name);
  button->SetCaption(caption);
  button->SetBounds(bounds);
  return button;
}

void TSetupGamesMainForm::BuildWelcomePage(const std::wstring& title) {
  const TRectF p = PageRect();
  TPanel* page = MakePage(L"WelcomePanel");
  MakeWizardPicture(page);
  const double left = p.Left + 200 + 20;
  TLabel* head = MakeLabel(page, LicenseLabelSkin, L"WelcomeTitleLabel",
                           L"Вас приветствует Мастер установки " + title,
                           {left, p.Top + 30, p.Right - 20, p.Top + 54}, AutoHeight);
  // Taken from the finished heading, whose height depends on its wrapped text; the other pages
  // stack their elements in the same way.
  const double top = head->GetBottom() + 30;
  MakeLabel(page, MessageFormTextSkin, L"WelcomeTextLabel",
            L"Программа установит " + title +
                L" на Ваш компьютер.\r\n\r\nНажмите \"Далее\", чтобы продолжить, или \"Отмена\", "
                L"чтобы выйти из программы установки",
            {left, top, p.Right - 20, top + 25}, AutoHeight);
}

void TSetupGamesMainForm::BuildPathPage(const std::wstring& title) {
  const TRectF p = PageRect();
  TPanel* page = MakePage(L"PathPanel");
  MakeWizardLogo(page);
  const double logoLeft = p.Right - 82;
  TLabel* head = MakeLabel(page, LicenseLabelSkin, L"PathPanelTitle", SI18NText(26),
                           {p.Left + 20, p.Top + 10, logoLeft - 20, p.Top + 34}, AutoHeight);
  double left = head->GetLeft() + 20, top = head->GetBottom() + 10;
  TLabel* text = MakeLabel(page, MessageFormTextSkin, L"PathTextLabel", SI18NFormat(24, {title}),
                           {left, top, logoLeft - 20, top + 25}, AutoHeight);
  top = text->GetBottom() + 50;
  TLabel* hint = MakeLabel(page, MessageFormTextSkin, L"PathLabel", SI18NText(25),
                           {text->GetLeft(), top, p.Right - 20, top + 25}, 0);
  FitLabelHeight(hint);
  top = hint->GetBottom() + 5;
  PathEdit = CreateElement<TEdit>(MessageFormEditSkin, page);
  PathEdit->SetName(L"PathEdit");
  // Leaves 110 units for a gap of 10 and a button of 100, so the button ends flush with the hint
  // above: with a hint 400 wide the edit takes 290 and the button runs from 300 to 400.
  PathEdit->SetBounds({hint->GetLeft(), top, hint->GetLeft() + hint->GetWidth() - 110, top + 30});
  PathEdit->SetText(Settings().GetInstallPath());
  left = PathEdit->GetRight() + 10;
  GamesPathChooseBtn = MakeButton(page, DialogButtonSkin, L"GamesPathChooseBtn", SI18NText(29),
                                  {left, top, left + 100, top + 30});
  GamesPathChooseBtn->OnClick = [this](TVisualElement&) { ChooseFolder(SI18NText(40), PathEdit); };
}

void TSetupGamesMainForm::BuildTasksPage(const std::wstring& title) {
  const TRectF p = PageRect();
  TPanel* page = MakePage(L"TasksPanel");
  MakeWizardLogo(page);
  const double logoLeft = p.Right - 82;
  TLabel* head = MakeLabel(page, LicenseLabelSkin, L"TasksPanelTitle", SI18NText(34),
                           {p.Left + 20, p.Top + 10, logoLeft - 20, p.Top + 34}, AutoHeight);
  const double x = head->GetLeft() + 20;
  double top = head->GetBottom() + 10;
  TLabel* text = MakeLabel(page, MessageFormTextSkin, L"TasksTextLabel", SI18NText(35),
                           {x, top, logoLeft - 20, top + 25}, AutoHeight);
  top = text->GetBottom() + 50;
  TLabel* first = MakeLabel(page, MessageFormTextSkin, L"TasksLabel", SI18NFormat(36, {title}),
                            {x, top, p.Right - 20, top + 25}, 0);
  FitLabelHeight(first);
  top = first->GetBottom() + 20;
  TLabel* second = MakeLabel(page, MessageFormTextSkin, L"TasksLabel", SI18NText(31),
                             {x, top, p.Right - 20, top + 25}, 0);
  FitLabelHeight(second);
  // Starts with the choice stored in the setup ini.
  TasksDownloadContentCheckBox =
      MakeCheckBox(page, L"TasksDownloadContentCheckBox", SI18NText(37), x,
                   second->GetBottom() + 10, second->GetWidth(), Settings().ReadDownloadContent());
  TasksDownloadContentCheckBox->OnClick = [this](TVisualElement&) { DownloadBoxChanged(); };
  const double x2 = TasksDownloadContentCheckBox->GetLeft() + 30;
  top = TasksDownloadContentCheckBox->GetBottom() + 10;
  TasksDownloadPathLabel = MakeLabel(page, MessageFormTextSkin, L"TasksDownloadPathLabel",
                                     SI18NText(38), {x2, top, p.Right - 20, top + 25}, 0);
  top = TasksDownloadPathLabel->GetBottom() + 6;
  // Stays empty here; NextClick fills it when the path page is left.
  TasksDownloadPathEdit = CreateElement<TEdit>(MessageFormEditSkin, page);
  TasksDownloadPathEdit->SetName(L"TasksDownloadPathEdit");
  TasksDownloadPathEdit->SetBounds(
      {x2, top, x2 + TasksDownloadPathLabel->GetWidth() - 110, top + 30});
  const double left = TasksDownloadPathEdit->GetRight() + 10;
  TasksDownloadPathChooseButton =
      MakeButton(page, DialogButtonSkin, L"TasksDownloadPathChooseButton", SI18NText(29),
                 {left, top, left + 100, top + 30});
  TasksDownloadPathChooseButton->OnClick = [this](TVisualElement&) {
    ChooseFolder(SI18NText(41), TasksDownloadPathEdit);
  };
  TasksDeleteArcContentFilesCheckBox =
      MakeCheckBox(page, L"TasksDeleteArcContentFilesCheckBox", SI18NText(33), x2,
                   TasksDownloadPathChooseButton->GetBottom() + 10, second->GetWidth(),
                   Settings().ReadDeleteContentArc());
  // The box got its state before its click handler was attached, so the dependent elements are
  // brought in line once by hand.
  DownloadBoxChanged();
}

void TSetupGamesMainForm::BuildProgressPage(const std::wstring& title) {
  const TRectF p = PageRect();
  TPanel* page = MakePage(L"ProgressPanel");
  MakeWizardLogo(page);
  const double logoLeft = p.Right - 82;
  TLabel* head = MakeLabel(page, LicenseLabelSkin, L"ProgressPanelTitle", L"Установка...",
                           {p.Left + 20, p.Top + 10, logoLeft - 20, p.Top + 34}, AutoHeight);
  double top = head->GetBottom() + 10;
  TLabel* text = MakeLabel(page, MessageFormTextSkin, L"ProgressTextLabel",
                           L"Пожалуйста, подождите, пока " + title + L" установится на Ваш компьютер",
                           {head->GetLeft() + 20, top, logoLeft - 20, top + 25}, AutoHeight);
  const double left = text->GetLeft();
  top = text->GetBottom() + 50;
  ProgressTitleLabel = MakeLabel(page, MessageFormSingleLineTextSkin, L"ProgressTitle",
                            L"Установка файлов клиента игры", {left, top, p.Right - 20, top + 25},
                            AutoWidth);
  top = ProgressTitleLabel->GetBottom() + 4;
  ProgressGauge = CreateElement<TAnimatedGauge>(GaugeSkin, page);
  ProgressGauge->SetName(L"ProgressGauge");
  ProgressGauge->SetBounds({left, top, p.Right - 20, top + 6});
  ProgressGauge->SetAnchor(page, AnchorLeft | AnchorTop | AnchorRight | AnchorBottom, 0.5f);
  ProgressGauge->Animating = true;
  ProgressGauge->StartTimer();

  ContentPanel = CreateElement<TPanel>(LicensePanelSkin, page);
  ContentPanel->SetName(L"ProgressPanel");
  ContentPanel->SetBounds({page->GetLeft(), ProgressGauge->GetBottom() + 8, page->GetRight(),
                           page->GetBottom()});
  // Shown by ShowContentProgress once the extraction has started, so a setup without content never
  // displays the second gauge.
  ContentPanel->SetVisible(false);
  top = ContentPanel->GetTop() + 8;
  ContentExtractProgressLabel =
      MakeLabel(ContentPanel, MessageFormSingleLineTextSkin, L"ContentExtractProgressLabel",
                SI18NFormat(32, {L"", L"", L"..."}), {left, top, p.Right - 20, top + 25}, AutoWidth);
  top = ContentExtractProgressLabel->GetBottom() + 4;
  ContentExtractProgressGauge = CreateElement<TAnimatedGauge>(GaugeSkin, ContentPanel);
  ContentExtractProgressGauge->SetName(L"ContentExtractProgressGauge");
  ContentExtractProgressGauge->SetBounds({left, top, p.Right - 20, top + 6});
  ContentExtractProgressGauge->SetAnchor(ContentPanel,
                                         AnchorLeft | AnchorTop | AnchorRight | AnchorBottom, 0.5f);
  ContentExtractProgressGauge->Animating = true;
  ContentExtractProgressGauge->StartTimer();
}

void TSetupGamesMainForm::BuildLastPage(const std::wstring& title) {
  const TRectF p = PageRect();
  TPanel* page = MakePage(L"LastPanel");
  MakeWizardPicture(page);
  const double left = p.Left + 200 + 20;
  TLabel* head = MakeLabel(page, LicenseLabelSkin, L"LastTitleLabel",
                           L"Завершение Мастера установки " + title,
                           {left, p.Top + 30, p.Right - 20, p.Top + 54}, AutoHeight);
  double top = head->GetBottom() + 30;
  TLabel* text = MakeLabel(
      page, MessageFormTextSkin, L"LastTextLabel",
      L"Программа " + title +
          L" установлена на Ваш компьютер. Приложение можно запустить с помощью "
          L"соответствующего ярлыка\r\n\r\nНажмите \"Завершить\", чтобы выйти из программы "
          L"установки",
      {left, top, p.Right - 20, top + 25}, AutoHeight);
  // Checked from the start; NextClick reads it on the last page to decide whether the client is
  // launched.
  LastLaunchClientCheckBox = MakeCheckBox(page, L"LastLaunchClientCheckBox", SI18NFormat(39, {title}),
                                          left, text->GetBottom() + 20, text->GetWidth(), true);
}

// Places the buttons from right to left. In a client area 600 wide, Cancel runs from 460 to 580,
// Next from 328 to 448 and Back from 202 to 322. They belong to the form and not to a page, so
// they survive page changes.
void TSetupGamesMainForm::BuildButtons() {
  const TRectF c = GetClientRectF();
  const double top = c.Bottom - 46;
  double left = c.Right - 140;
  CancelBtn = MakeButton(this, GrayButtonSkin, L"Cancel", SI18NText(59),
                         {left, top, left + ButtonWidth, top + ButtonHeight});
  CancelBtn->OnClick = [this](TVisualElement&) { CancelForm(); };
  left -= ButtonWidth + 12;
  NextBtn = MakeButton(this, DialogButtonSkin, L"NextBtn", SI18NText(27),
                       {left, top, left + ButtonWidth, top + ButtonHeight});
  NextBtn->OnClick = [this](TVisualElement&) { NextClick(); };
  left -= ButtonWidth + 6;
  BackBtn = MakeButton(this, DialogButtonSkin, L"BackBtn", SI18NText(28),
                       {left, top, left + ButtonWidth, top + ButtonHeight});
  BackBtn->OnClick = [this](TVisualElement&) { BackClick(); };
  BackBtn->SetVisible(false);
}

// Enables the folder and deletion controls only while the download is chosen; elements not yet
// made are skipped.
void TSetupGamesMainForm::DownloadBoxChanged() {
  const bool on = TasksDownloadContentCheckBox && TasksDownloadContentCheckBox->Checked;
  for (TVisualElement* element :
       std::initializer_list<TVisualElement*>{TasksDownloadPathEdit, TasksDownloadPathChooseButton,
                                              TasksDeleteArcContentFilesCheckBox})
    if (element) element->SetEnabled(on);
}

void TSetupGamesMainForm::ShowPage(int32_t index) {
  // An index outside the wizard is ignored, so the current page stays.
  if (index < 0 || index >= static_cast<int32_t>(Pages.size())) return;
  for (size_t i = 0; i < Pages.size(); ++i) Pages[i]->SetVisible(static_cast<int32_t>(i) == index);
  FCurrentPage = index;
  // No way back from the progress page, as the installation has begun by then, nor from the last
  // page.
  if (BackBtn) BackBtn->SetVisible(index != wpWelcome && index != wpProgress && index != wpLast);
  if (CancelBtn) CancelBtn->SetVisible(index != wpLast);
  if (NextBtn) {
    NextBtn->SetVisible(index != wpProgress);
    NextBtn->SetCaption(SI18NText(index == wpTasks ? 30 : index == wpLast ? 42 : 27));
    if (index == wpWelcome) NextBtn->SetEnabled(true);
  }
  // Showing this page is what starts the installation, so it must be entered only after the
  // folders and options have been stored. Both folders are made before the work begins.
  if (index == wpProgress) {
    ForceFolder(ExcludeTrailingSlash(Settings().GetInstallPath()));
    if (FDownloadContent) ForceFolder(ExcludeTrailingSlash(FDownloadFolder));
    StartClientInstallation();
    // Ends the hold set in InitializeForm; from here on Tick runs the content steps.
    Busy = false;
  }
  Invalidate();
}

void TSetupGamesMainForm::Advise(TEdit* edit, const std::wstring& message) {
  LastAdvice = message;
  LastAdviceEdit = edit;
  edit->ShowAdvice(message, adRight);
}

// Stores the current page's input and moves on by one page. Refused input shows advice at its edit
// and returns, leaving the page as it is.
void TSetupGamesMainForm::NextClick() {
  switch (FCurrentPage) {
    case wpLast:
      // A failed launch is told to the user, but the setup ends all the same.
      if (LastLaunchClientCheckBox && LastLaunchClientCheckBox->Checked &&
          !Settings().LaunchClient())
        ShowSetupError(L"Не удалось запустить " + Settings().GetProductName() + L".");
      EndSetup();
      return;
    case wpPath: {
      std::wstring path = PathEdit->GetText(), error;
      if (!ValidateInstallPath(path, error)) {
        Advise(PathEdit, error);
        return;
      }
      // The validated path is written back, since ValidateInstallPath works on the variable itself
      // and may have changed it.
      PathEdit->SetText(path);
      Settings().SetInstallPath(path);
      // Only an empty field is filled, so a folder entered earlier survives going back and coming
      // forward again.
      if (TasksDownloadPathEdit->GetText().empty())
        TasksDownloadPathEdit->SetText(Settings().GetDownloadPath());
      break;
    }
    case wpTasks: {
      const bool download = TasksDownloadContentCheckBox->Checked;
      const bool deleteArchives = TasksDeleteArcContentFilesCheckBox->Checked;
      // Both choices are stored before the folder is checked, so they are kept even when the
      // folder is refused.
      Settings().WriteDownloadContent(download);
      Settings().WriteDeleteContentArc(deleteArchives);
      std::wstring folder = TasksDownloadPathEdit->GetText();
      // Without a download the folder text goes on unchecked, which does no harm because the
      // folder is used only when the download option is on.
      if (download) {
        std::wstring error;
        if (!ValidateInstallPath(folder, error)) {
          Advise(TasksDownloadPathEdit, error);
          return;
        }
        TasksDownloadPathEdit->SetText(folder);
        Settings().SetDownloadPath(folder);
      }
      SetContentOptions(download, folder, deleteArchives);
      break;
    }
    default:
      break;
  }
  ShowPage(FCurrentPage + 1);
}

void TSetupGamesMainForm::BackClick() { ShowPage(FCurrentPage - 1); }

// Runs the folder dialog modally, starting from the edit's current text, and frees it on return.
void TSetupGamesMainForm::ChooseFolder(const std::wstring& title, TEdit* edit) {
  std::unique_ptr<TFolderChooseForm> chooser(CreateForm<TFolderChooseForm>(FolderChooseSkin, this));
  TFolderChooseOptions options;
  InitFolderChooseOptions(options);
  options.Title = title;
  options.InitialFolder = edit->GetText();
  options.TreeOptions = 1;
  options.CreationAllowed = true;
  options.WriteTest = 2;
  chooser->SetOptions(options);
  // Only the result 2 takes the chosen folder over; any other leaves the edit as it was.
  if (chooser->ShowModal() == 2) edit->SetText(chooser->GetChosenPath());
}

// The base class gets its tick in every case, the content part only when no other tick is inside
// it and the setup has not ended. Busy stops re-entry, for instance when a message box shown from
// here runs its own message loop and the timer fires again.
void TSetupGamesMainForm::Tick() {
  TSetupMainForm::Tick();
  if (Busy || FEnded) return;
  Busy = true;
  try {
    ContentTick();
    // The window is looked up after the content step, and without one there is nothing to update.
    if (WindowHandle()) ShowContentProgress();
  } catch (...) {
    // Without this reset an exception would leave Busy set, and no later tick would do any content
    // work.
    Busy = false;
    throw;
  }
  Busy = false;
}

// Copies the state of the content phase to the progress page on the main thread. Captions are set
// only when they differ, which avoids needless work on each tick.
void TSetupGamesMainForm::ShowContentProgress() {
  if (!FContentPhase || !ProgressTitleLabel) return;
  if (!FProgressTitle.empty() && ProgressTitleLabel->Caption != FProgressTitle)
    ProgressTitleLabel->SetCaption(FProgressTitle);
  if (FExtractionStarted && !ContentPanel->Visible) ContentPanel->SetVisible(true);
  if (!FContentExtractLabel.empty() && ContentExtractProgressLabel->Caption != FContentExtractLabel)
    ContentExtractProgressLabel->SetCaption(FContentExtractLabel);
  int64_t index, done, total;
  GetContentExtractProgress(index, done, total);
  ShowGaugeProgress(*ContentExtractProgressGauge, done, total);
  if (FContentState == ccsFailed) {
    // Set before the message box opens, so that ticks arriving while it is open neither show the
    // error again nor end the setup a second time.
    FEnded = true;
    ProgressGauge->Animating = false;
    // A failed extraction was logged and is not told.
    if (!FContentError.empty()) ShowSetupError(FContentError);
    EndSetup();
  }
}
