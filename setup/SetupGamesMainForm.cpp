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

namespace {

constexpr uint32_t ThreadDestroyWaitMs = 2000;
constexpr uint32_t TickWaitMs = 500;
constexpr uint32_t IdleWaitMs = 5000;
constexpr uint32_t ReadyPollMs = 500;
const wchar_t* const SetupTag = L"Setup:";
const wchar_t* const DownloadFailedText = L"Не удалось загрузить файл ";

std::wstring LastUrlPart(const std::wstring& url) {
  const size_t slash = url.find_last_of(L'/');
  return slash == std::wstring::npos ? url : url.substr(slash + 1);
}

// A name that stays one file inside the download and install folders.
bool IsSafeContentName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && IsValidPathComponent(name);
}

}  // namespace

// ---- TGameSetupSettings

TUnicodeStringDynArray TGameSetupSettings::GetAppFiles() {
  return {GetClientExeName(), L"7zxa.dll",     L"bass.dll",     L"libcurl.dll", L"QuillPatch.dll",
          L"xvid.ax",         L"xvidcore.dll", L"xvidvfw.dll",  L"zlib1.dll"};
}

std::wstring TGameSetupSettings::GetDefaultInstallDir() {
  return GetKnownPath(kpkLocalAppData) + L"\\Kestrel\\";
}

uint32_t TGameSetupSettings::GetCloseMessage() { return 1044; }

bool TGameSetupSettings::BigGetOption() { return true; }

// ---- the HTTP service classes

void TSetupHttpServiceSingleton::SetupEasyCurl(TEasyCurl&, bool) {}

TSetupHttpService::TSetupHttpService() : THttpService(true, L"", false) {}

uint8_t TSetupHttpService::GetTraceLevel() { return 0; }

void TSetupHttpService::GetDefaultHeader(std::string& text) {
  text = std::to_string(SetupBuild);
}

void TSetupHttpService::InitRequestContext(THttpRequestContext& context) {
  THttpService::InitRequestContext(context);
  context.MaxRedirects = 2;
}

void TVelSetupHttpService::GetDefaultHeader(std::string& text) {
  std::string inherited;
  TSetupHttpService::GetDefaultHeader(inherited);
  text = "VelInstaller/" + inherited;
}

// ---- the content list

bool ParseContentList(TStream* body, std::wstring& mainUrl, TContentArcFiles& files,
                      std::wstring& reason) {
  files.clear();
  std::unique_ptr<TJSONObject> root = body ? LoadJSONFromStream(*body) : nullptr;
  if (!root) {
    reason = L"the content list is not JSON";
    return false;
  }
  TJSONObject* list = root->GetObjectByName("files");
  mainUrl = root->GetString("main_url", L"");
  if (!list || list->Count() == 0 || mainUrl.empty()) {
    reason = L"the content list has no \"files\" or no \"main_url\"";
    return false;
  }
  if (mainUrl.back() != L'/') mainUrl += L'/';
  for (int32_t i = 0; i < list->Count(); ++i) {
    TContentArcFile file;
    if (TJSONObject* item = list->GetObject(i)) {
      file.Name = item->GetString("name", L"");
      file.Size = item->GetInt64("size", 0);
    }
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

TContentFilesExtractThread::~TContentFilesExtractThread() { StopThread(); }

void TContentFilesExtractThread::Report(int64_t done) {
  if (FProgress) FProgress(FHandled, done, FCurrentTotal);
}

void TContentFilesExtractThread::Execute() {
  bool allOk = true;
  try {
    SetCurrentThreadName(L"TContentFilesExtractThread");
    SetPriority(tpNormal);
    const int64_t count = static_cast<int64_t>(FFiles.size());
    while (!Terminated()) {
      Report(0);
      if (FHandled < FDownloadedCount()) {
        allOk = Unpack(FFiles[static_cast<size_t>(FHandled)].Name) && allOk;
        ++FHandled;
      }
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
  FSucceeded.store(allOk);
  FFailed.store(!allOk);
}

bool TContentFilesExtractThread::Unpack(const std::wstring& name) {
  const std::wstring path = FDownloadFolder + name;
  std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomRead);
  if (!file) {
    GlobalDebug().Error(L"Unable to open the content archive " + path);
    return false;
  }
  bool ok = false;
  try {
    TGZIPDecompressionStream2 reader(std::move(file), true);
    ok = ReadTarFileArchive(
        reader, ExcludeTrailingSlash(FInstallFolder),
        [this](int64_t position, int64_t size) {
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

TSetupGamesMainForm::~TSetupGamesMainForm() { StopContent(); }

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

void TSetupGamesMainForm::GoToLastPage() {
  CreateClientIniFile();
  FContentState = ccsDone;
}

void TSetupGamesMainForm::ContentFailed(const std::wstring& message) {
  FContentError = message;
  FContentState = ccsFailed;
  FDownloadActive = false;
  FreeDownload();
}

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
  FDownloadActive = true;
  while (GetDownloadedCount() < static_cast<int32_t>(FContentFiles.size()) &&
         IsContentFileComplete(static_cast<size_t>(GetDownloadedCount())))
    ContentFileDownloaded();
}

bool TSetupGamesMainForm::IsContentFileComplete(size_t index) {
  const std::wstring path = GetContentFilePath(index);
  return FileExistsTimed(path) &&
         FileSizeOrDefault(path, false, -1) == FContentFiles[index].Size;
}

void TSetupGamesMainForm::ContentFileDownloaded() {
  {
    std::lock_guard<TCriticalSection> lock(FDownloadIndexLock);
    ++FDownloadedCount;
  }
  if (!FContentThread) StartContentExtraction();
  if (FDownloadActive && GetDownloadedCount() >= static_cast<int32_t>(FContentFiles.size())) {
    FDownloadActive = false;
    FDownloadDisplayVisible = false;
  }
}

void TSetupGamesMainForm::DownloadNextContentFile(size_t index) {
  const TContentArcFile& file = FContentFiles[index];
  FProgressTitle = SI18NFormat(43, {std::to_wstring(index + 1),
                                    std::to_wstring(FContentFiles.size()), file.Name});
  FFileStream.reset();
  ForceFolder(ExcludeTrailingSlash(GetContentFolder()));
  FFileStream = OpenFileStream(GetContentFilePath(index), fomCreate | fomShareReadWrite);
  if (!FFileStream) {
    ContentFailed(DownloadFailedText + file.Name);
    GlobalDebug().Error(L"Unable to create " + GetContentFilePath(index), SetupTag);
    return;
  }
  FDownloadIndex = index;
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

void TSetupGamesMainForm::FreeDownload() {
  // Called from the download's own events: the object goes on the next tick.
  if (FBigGet) FFinishedBigGet = std::move(FBigGet);
  FFileStream.reset();
}

void TSetupGamesMainForm::DownloadDone() {
  FreeDownload();
  // The file must be exactly the listed archive.
  if (!IsContentFileComplete(FDownloadIndex)) {
    const int64_t size = FileSizeOrDefault(GetContentFilePath(FDownloadIndex), false, -1);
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
  ContentFailed(DownloadFailedText + name + L"\r\n" + message);
  // A partly written archive is not left to look complete later.
  DeleteFileForced(GetContentFilePath(FDownloadIndex));
}

void TSetupGamesMainForm::StartContentExtraction() {
  FContentThread = NewThread<TContentFilesExtractThread>(
      GetContentFolder(), [this] { return GetDownloadedCount(); },
      [this](int64_t index, int64_t done, int64_t total) {
        SetContentExtractProgress(index, done, total);
      },
      FDeleteArchives, FContentFiles, Settings().GetInstallPath());
  FExtractionStarted = true;
}

void TSetupGamesMainForm::ContentTick() {
  FFinishedBigGet.reset();
  if (FContentState != ccsRunning) return;
  if (FExtractionStarted) ExtractionStep();
  if (FContentState == ccsRunning && FDownloadActive) DownloadStep();
}

void TSetupGamesMainForm::ExtractionStep() {
  int64_t index, done, total;
  GetContentExtractProgress(index, done, total);
  if (index >= 0 && index < static_cast<int64_t>(FContentFiles.size()))
    FContentExtractLabel =
        SI18NFormat(32, {std::to_wstring(index + 1), std::to_wstring(FContentFiles.size()),
                         FContentFiles[static_cast<size_t>(index)].Name});
  if (!FContentThread) return;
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
    ContentFailed(L"");
  }
}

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
  FBigGet.reset();
  FFinishedBigGet.reset();
  FFileStream.reset();
  FContentThread.reset();
  FDownloadActive = false;
}

void TSetupGamesMainForm::SetDownloadProgress(int64_t total, int64_t done) {
  SetExtractProgress(done, total);
}

int32_t TSetupGamesMainForm::GetDownloadedCount() {
  std::lock_guard<TCriticalSection> lock(FDownloadIndexLock);
  return FDownloadedCount;
}

void TSetupGamesMainForm::SetContentExtractProgress(int64_t index, int64_t done, int64_t total) {
  std::lock_guard<TCriticalSection> lock(FContentProgressLock);
  FExtractIndex = index;
  if (done >= 0) FContentDone = done;
  if (total >= 0) FContentTotal = total;
}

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
