// SetupGamesMainForm: the game installer's layer of the setup: its settings
// class TGameSetupSettings (the client's nine program files, the maker's
// default install folder and the game-content list of a product), the
// setup's HTTP service classes, and the installer wizard TSetupGamesMainForm.
//
// The wizard: a 637 x 488 dialog with five pages shown one at a time
// (Welcome, Path, Tasks, Progress, Last) over Back, Next and Cancel. Next
// checks the install folder (Path) and the download folder (Tasks, when the
// download box is ticked) with ValidateInstallPath and shows a problem as an
// advice balloon at the edit; the Progress page makes the folders and starts
// the installation; the Last page's End starts the client when asked and
// ends the setup. The pages are made by InitializeForm, so the content
// phase below also works on an object that never got a window.
//
// The content phase (after the client is installed, when the download box
// is ticked): the content list (JSON: "main_url", "files" of {"name",
// "size"}) is fetched; every archive not yet complete in the download folder
// (a file of the listed size) is downloaded in 1 MiB ranges (THttpBigGet)
// and checked against its listed size; TContentFilesExtractThread unpacks
// each complete archive (a .tar.gz) into the install folder while the next
// one downloads, and deletes it afterwards when asked. When all are
// unpacked, GoToLastPage shows the Last page. The client's ini values are
// written by the installation before this phase, so a failed download
// leaves them in place.
//
// Refused rather than waited on: a content list that is not JSON, lacks
// "files" or "main_url", is empty, or names an archive by anything but a
// single valid file name; the phase then fails with a message. A damaged
// archive (gzip, tar), a cancelled unpack or a thread that ends by an
// exception fails the phase, and that archive is kept.
//
// Threads: the form, the HTTP service and the download run on the main
// thread (ContentTick is the wizard's tick); the extraction thread reads the
// list (written before it starts) and the downloaded count (download-index
// lock) and writes its progress under the content progress lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Streams.h"
#include "common/Sync.h"
#include "common/ThreadUtil.h"
#include "net/TransportUtil.h"
#include "setup/HttpBigGetUtil.h"
#include "setup/SetupAppUtil.h"
#include "setup/SetupMainForm.h"
#include "setup/ui/sedit.h"

class TGameSetupSettings : public TSetupSettings {
 public:
  // The client program file, then "7zxa.dll", "bass.dll", "libcurl.dll",
  // "QuillPatch.dll", "xvid.ax", "xvidcore.dll", "xvidvfw.dll", "zlib1.dll".
  TUnicodeStringDynArray GetAppFiles() override;
  // Local application data + "\Kestrel\".
  std::wstring GetDefaultInstallDir() override;
  uint32_t GetCloseMessage() override;

  // ---- the game layer's own operations
  virtual std::wstring GetClientName() = 0;
  virtual std::wstring GetContentListUrl() = 0;
  // Whether the content download's header and range requests ask for gzip.
  virtual bool BigGetOption();
};

// ---- the setup's HTTP service

// The process's HTTP singleton of the setup: no proxy, no TLS options per
// request.
class TSetupHttpServiceSingleton : public THttpServiceSingleton {
 public:
  void SetupEasyCurl(TEasyCurl& easy, bool useUserProxy) override;
};

// Pumped by the 45 ms timer pool; no traffic log; user agent "13";
// redirects followed up to 2.
class TSetupHttpService : public THttpService {
 public:
  TSetupHttpService();
  uint8_t GetTraceLevel() override;
  void GetDefaultHeader(std::string& text) override;
  void InitRequestContext(THttpRequestContext& context) override;
};

// The product's service: user agent "VelInstaller/13".
class TVelSetupHttpService : public TSetupHttpService {
 public:
  void GetDefaultHeader(std::string& text) override;
};

// ---- the content list

struct TContentArcFile {
  std::wstring Name;
  int64_t Size = 0;
};
using TContentArcFiles = std::vector<TContentArcFile>;

// Reads the content list; false (with the reason) when it is unusable.
bool ParseContentList(TStream* body, std::wstring& mainUrl, TContentArcFiles& files,
                      std::wstring& reason);

class TContentFilesExtractThread : public TThreadEx {
 public:
  using TDownloadedCountEvent = std::function<int32_t()>;
  using TProgressEvent = std::function<void(int64_t index, int64_t done, int64_t total)>;

  // Starts at once; waits up to 2000 ms for the thread when freed.
  TContentFilesExtractThread(const std::wstring& downloadFolder,
                             TDownloadedCountEvent downloadedCount, TProgressEvent progress,
                             bool deleteArchives, const TContentArcFiles& files,
                             const std::wstring& installFolder);
  ~TContentFilesExtractThread() override;

  bool Failed() const { return FFailed.load(); }
  bool Succeeded() const { return FSucceeded.load(); }

 protected:
  void Execute() override;

 private:
  bool Unpack(const std::wstring& name);
  void Report(int64_t done);

  TDownloadedCountEvent FDownloadedCount;
  std::wstring FDownloadFolder;
  std::wstring FInstallFolder;
  bool FDeleteArchives;
  std::atomic<bool> FFailed{false};
  std::atomic<bool> FSucceeded{false};
  int64_t FHandled = 0;
  int64_t FCurrentTotal = 0;
  TProgressEvent FProgress;
  const TContentArcFiles& FFiles;
};

// The content phase as the wizard polls it.
enum TContentState : uint8_t {
  ccsNone = 0,     // not started
  ccsRunning = 1,  // list requested, downloading or unpacking
  ccsDone = 2,     // GoToLastPage was called
  ccsFailed = 3,   // SetupError holds the message (may be empty: extraction)
};

// The wizard's pages, in their order.
enum TWizardPage : int32_t { wpWelcome = 0, wpPath = 1, wpTasks = 2, wpProgress = 3, wpLast = 4 };
using TWizardPanels = std::vector<TPanel*>;

class TSetupGamesMainForm : public TSetupMainForm {
 public:
  static constexpr uint32_t ContentRangeSize = 0x100000;

  // service: the wizard's HTTP service (not owned), pumped on this thread.
  TSetupGamesMainForm(TGameSetupSettings& settings, uint8_t channel, THttpService& service);
  ~TSetupGamesMainForm() override;

  // ---- the wizard's window
  std::wstring ClassName() const override { return L"TSetupGamesMainForm"; }
  // Caption, size and place, the inherited dialog, the pages, the buttons;
  // the first page shows.
  void InitializeForm() override;                                     // 76
  // The installation's tick, then the content phase's steps.
  void Tick() override;                                               // 78
  uint32_t GetCaptionButtons() override { return cbClose | cbMinimize; }  // 111
  bool ShowsLogo() override { return true; }                          // 121

  void ShowPage(int32_t index);
  void NextClick();
  void BackClick();
  // The folder chooser for the edit; OK puts the chosen folder in it.
  void ChooseFolder(const std::wstring& title, TEdit* edit);
  // Enables the three elements of the download by the download box.
  void DownloadBoxChanged();
  int32_t CurrentPage() const { return FCurrentPage; }
  // Rectangle of the pages (the client area less the button strip), logical.
  TRectF PageRect();

  TWizardPanels Pages;
  TButton* CancelBtn = nullptr;
  TButton* BackBtn = nullptr;
  TEdit* PathEdit = nullptr;
  TButton* GamesPathChooseBtn = nullptr;
  TCheckBox* TasksDownloadContentCheckBox = nullptr;
  TLabel* TasksDownloadPathLabel = nullptr;
  TEdit* TasksDownloadPathEdit = nullptr;
  TButton* TasksDownloadPathChooseButton = nullptr;
  TCheckBox* TasksDeleteArcContentFilesCheckBox = nullptr;
  TPanel* ContentPanel = nullptr;
  TLabel* ContentExtractProgressLabel = nullptr;
  TAnimatedGauge* ContentExtractProgressGauge = nullptr;
  TCheckBox* LastLaunchClientCheckBox = nullptr;
  // The last advice shown at an edit, and the edit.
  std::wstring LastAdvice;
  TEdit* LastAdviceEdit = nullptr;

  // The Tasks page's choices.
  void SetContentOptions(bool download, const std::wstring& downloadFolder,
                         bool deleteArchives);

  // [QryUpdateService] client name = 13; [Main] UMSLine = channel.
  void PrepareClientIniFile(TUnicodeIniFile& ini) override;

  // ---- the content phase (main thread)
  void FinishSetup() override;
  void ParseGameContentList(THttpReceiveContext& context);
  bool IsContentFileComplete(size_t index);
  void ContentFileDownloaded();
  void DownloadNextContentFile(size_t index);
  void DownloadDone();
  void DownloadFailed(int32_t code, const std::wstring& message, THttpReceiveContext* context);
  void StartContentExtraction();
  // The download step and the extraction step of the wizard's tick.
  void ContentTick();
  // Ends the content phase early (the download and the thread are freed).
  void StopContent();
  virtual void GoToLastPage();

  // ---- counters (any thread)
  void SetDownloadProgress(int64_t total, int64_t done);
  int32_t GetDownloadedCount();
  void SetContentExtractProgress(int64_t index, int64_t done, int64_t total);
  void GetContentExtractProgress(int64_t& index, int64_t& done, int64_t& total);

  // ---- paths
  std::wstring GetContentFolder() const;  // with a trailing backslash
  std::wstring GetContentFilePath(size_t index) const;
  std::wstring GetContentFileUrl(size_t index) const;

  // ---- what the wizard shows
  TContentState ContentState() const { return FContentState; }
  const std::wstring& ContentError() const { return FContentError; }
  const std::wstring& ProgressTitle() const { return FProgressTitle; }
  bool DownloadDisplayVisible() const { return FDownloadDisplayVisible; }
  const std::wstring& ContentExtractLabel() const { return FContentExtractLabel; }
  const TContentArcFiles& ContentFiles() const { return FContentFiles; }
  bool ExtractionStarted() const { return FExtractionStarted; }

 private:
  void ContentFailed(const std::wstring& message);
  void Advise(TEdit* edit, const std::wstring& message);
  // The content phase's state on the Progress page; a failure ends it.
  void ShowContentProgress();
  TPanel* MakePage(const wchar_t* name);
  TScaledImageElement* MakeWizardLogo(TPanel* page);
  TScaledImageElement* MakeWizardPicture(TPanel* page);
  TLabel* MakeLabel(TVisualElement* parent, TSkinId skinId, const wchar_t* name,
                    const std::wstring& caption, const TRectF& bounds, uint8_t autoSize);
  TCheckBox* MakeCheckBox(TVisualElement* parent, const wchar_t* name, const std::wstring& caption,
                          double left, double top, double width, bool checked);
  TButton* MakeButton(TVisualElement* parent, TSkinId skinId, const wchar_t* name,
                      const std::wstring& caption, const TRectF& bounds);
  void BuildWelcomePage(const std::wstring& title);
  void BuildPathPage(const std::wstring& title);
  void BuildTasksPage(const std::wstring& title);
  void BuildProgressPage(const std::wstring& title);
  void BuildLastPage(const std::wstring& title);
  void BuildButtons();
  void DownloadStep();
  void ExtractionStep();
  void FreeDownload();

  TGameSetupSettings& FGameSettings;
  THttpService& FService;
  bool FDownloadContent = false;
  std::wstring FDownloadFolder;
  bool FDeleteArchives = false;

  bool FContentPhase = false;
  bool FDownloadActive = false;
  bool FExtractionStarted = false;
  TCriticalSection FDownloadIndexLock;
  int32_t FDownloadedCount = 0;
  std::wstring FBaseUrl;
  TContentArcFiles FContentFiles;
  std::unique_ptr<TContentFilesExtractThread> FContentThread;
  std::unique_ptr<THttpBigGet> FBigGet;
  std::unique_ptr<THttpBigGet> FFinishedBigGet;  // freed on the next tick
  std::unique_ptr<TStream> FFileStream;
  size_t FDownloadIndex = 0;
  TCriticalSection FContentProgressLock;
  int64_t FExtractIndex = -1;
  int64_t FContentDone = -1;
  int64_t FContentTotal = -1;

  int32_t FCurrentPage = 0;
  bool FEnded = false;
  TContentState FContentState = ccsNone;
  std::wstring FContentError;
  std::wstring FProgressTitle;
  bool FDownloadDisplayVisible = false;
  std::wstring FContentExtractLabel;
};
