// SendLogsFrm: bug-report bundles, their upload and the periodic log check.
//
// A bundle is a tar archive inside a gzip stream (level 9) with the
// player's description, the process, service and trouble reports, the URL
// logs, the settings and log files, crash dumps and the Unity player's logs
// (BuildLogBundle). A copy is kept as "SendLogs\Submit<i>.tar.gz" beside the
// program (SaveBundleCopy); the upload sends it in POST chunks of 512000
// bytes (UploadBundle). The log check (CheckLogRequest) asks the game's log
// service whether to collect and send a bundle, show a message or upload
// one file (SendFileInBackground). CollectAndSendLogs is the work of the
// dialog's send step.
//
// URL templates are filled by FillUrlTemplate: each "%s", left to right,
// takes the next argument literally (no other "%" sequence means anything,
// and an argument is never scanned again).
//
// What the unit needs of the client shell (the engine's synchronous URL
// request, the settings, message boxes, the dialog) goes through
// TSendLogsShell.
//
// Threads: the main thread, except the single-file sender TFileSendThread,
// which builds and uploads its bundle on its own thread with its own
// streams and calls only the shell's request and the texts it was given.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/Streams.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

// Bytes per upload POST.
constexpr int32_t SendLogsChunkSize = 512000;

class TSendLogsShell {
 public:
  virtual ~TSendLogsShell();
  // The synchronous request through the browser engine: GET (method empty
  // or "GET") or "POST" with postData as the body; the answer's body goes
  // into response. The status code, -1 when the request did not complete.
  // Main thread, and the thread of TFileSendThread.
  virtual int32_t ExecuteWebUrlRequest(const std::wstring& url, const std::string& method,
                                       const std::string& postData, TStream& response) = 0;
  // The current domain's URL templates (host in place); empty when missing.
  virtual std::wstring GetSendLogsUrlTemplate() = 0;
  virtual std::wstring GetCheckUrlTemplate() = 0;
  // The version text sent with uploads.
  virtual std::wstring GetVersionText() = 0;
  virtual std::wstring GetCurrentShortName() = 0;
  // [Main] LastMyNick and LogHash; SetLogHash stores a changed hash.
  virtual std::wstring LastNick() = 0;
  virtual std::wstring LogHash() = 0;
  virtual void SetLogHash(const std::wstring& hash) = 0;
  // The program's full path (GetModulePath).
  virtual std::wstring ProgramPath();
  // The client's data folder (roaming application data).
  virtual std::wstring DataFolder() = 0;
  // The temporary folder (its "UnityWebPlayer\log" holds the Unity logs).
  virtual std::wstring TempFolder();
  // The application's message box (topmost); the button pressed.
  virtual int ShowMessageBox(const std::wstring& text, const std::wstring& caption, UINT flags);
  // Opens the bug-report dialog with the nick filled in and its sending
  // started at once (the check's "l" order).
  virtual void ShowSendLogsDialog(const std::wstring& nick, bool sendAtOnce) = 0;
  // Handles the pending window messages (between progress steps).
  virtual void ProcessMessages();
};

// Each "%s" of the template, left to right, replaced by the next argument
// (an empty text once the arguments are used up); everything else copied.
std::wstring FillUrlTemplate(const std::wstring& urlTemplate,
                             const std::vector<std::wstring>& arguments);

// What a full bundle holds beside the program's files.
struct TLogBundleInput {
  std::wstring Nick;
  std::wstring Description;
  std::wstring ProgramPath;  // the program's full path
  std::wstring TempFolder;   // with or without a trailing "\"
};
// Called with the text id of each collecting step, before its entry.
using TLogBundleStep = std::function<void(uint16_t textId)>;

// Writes the full bundle (.tar.gz) into target. Files that cannot be
// opened are left out; other errors of a file are logged and skipped.
void BuildLogBundle(const TLogBundleInput& input, TStream& target, const TLogBundleStep& step);
// The single-file bundle: "Description.txt" with the nick and the file
// name, then the file under its own name.
void BuildSingleFileBundle(const std::wstring& nick, const std::wstring& path, TStream& target);

// Saves the bundle as "Submit<i>.tar.gz" (the smallest free i from 0) in
// the program folder's "SendLogs" (made when missing). The path written,
// empty on failure (logged).
std::wstring SaveBundleCopy(const std::wstring& programFolder, TStream& bundle);

// Sends the bundle from its start in chunks of SendLogsChunkSize bytes,
// each a POST to the URL of the send-logs template (nick as percent-encoded
// UTF-8, the version text, "client"); the chunks after the first go to that
// URL + "&date=" + the percent-encoded identifier the first answer gave
// ("OK" + one separator + identifier). True when every chunk was accepted
// (status 200-299, an answer longer than one byte starting with "OK");
// false at the first refused chunk and for an empty bundle.
bool UploadBundle(TSendLogsShell& shell, const std::wstring& nick, TStream& bundle);

// The dialog's send step: collects the bundle (steps reported through
// step, one per text id 513 ... 522), saves its copy and uploads it; shows
// the result box. True when the upload was accepted. savedPath (when given)
// receives the copy's path.
bool CollectAndSendLogs(TSendLogsShell& shell, const std::wstring& nick,
                        const std::wstring& description, const TLogBundleStep& step,
                        std::wstring* savedPath = nullptr);

// The periodic log check (main thread, no modal window open): asks the
// check URL and carries out the order of the answer's second line ("l"
// collect and send after the player agreed, "a" the administration's
// message, "g" upload one file of the program or data folder); the first
// line becomes the new LogHash when an order line is present.
void CheckLogRequest(TSendLogsShell& shell);

// True when path, made full, lies inside folder (after its normalisation):
// ".." and other tricks that leave it are refused.
bool IsPathInsideFolder(const std::wstring& path, const std::wstring& folder);

// Starts TFileSendThread with the path and the nick when the send-logs
// template is not empty. False when nothing was started.
bool SendFileInBackground(TSendLogsShell& shell, const std::wstring& path,
                          const std::wstring& nick);
// Single-file senders that have not finished (for tests and shutdown).
int32_t FileSendThreadCount();

// ---------------------------------------------------------------- the dialog

// The common controls' progress bar (Max, Position, Step, StepIt).
class TSendLogsProgressBar : public vcl::TWinControl {
 public:
  explicit TSendLogsProgressBar(vcl::TComponent* owner);
  int32_t Max() const { return FMax; }
  void SetMax(int32_t value);
  int32_t Position() const { return FPosition; }
  void SetPosition(int32_t value);
  void SetStep(int32_t value) { FStep = value; }
  void StepIt() { SetPosition(FPosition + FStep); }

 protected:
  void CreateParams(vcl::TCreateParams& params) override;
  void CreateWnd() override;

 private:
  int32_t FMax = 100;
  int32_t FPosition = 0;
  int32_t FStep = 1;
};

// The bug-report dialog (main thread): the nick and the address of a forum
// page that describes the problem; OK collects, saves and sends the bundle
// with a progress panel. A dialog whose tag is 1 when it is shown starts
// collecting and sending at once (the log check's "l" order).
class TSendLogsForm : public vcl::TForm {
 public:
  static constexpr int DesignWidth = 477;
  static constexpr int DesignHeight = 305;

  // The shell is not owned and outlives the dialog. Create builds the
  // dialog and runs its OnCreate (FormCreate).
  TSendLogsForm(vcl::TComponent* owner, TSendLogsShell& shell);
  static vcl::TComponentPtr<TSendLogsForm> Create(vcl::TComponent* owner, TSendLogsShell& shell);

  vcl::TPanel* NickPanel;
  vcl::TLabel* NickLabel;
  vcl::TEdit* NickEdit;
  vcl::TLabel* DescriptionLabel;
  vcl::TEdit* DescriptionEdit;
  vcl::TPanel* ProgressPanel;
  vcl::TLabel* ProgressLabel;
  TSendLogsProgressBar* ProgressBar;
  vcl::TButton* OkButton;
  vcl::TButton* CancelButton;
  vcl::TTimer* Timer1;

  void FormCreate(TObject* sender);
  void FormShow(TObject* sender);
  void Timer1Timer(TObject* sender);
  void OkButtonClick(TObject* sender);
  void CancelButtonClick(TObject* sender);
  // Collects, saves and sends the bundle; the dialog's result becomes OK.
  // Nothing for an empty nick.
  void CollectAndSend();
  // The upload's answer of the last CollectAndSend.
  bool LastSendAccepted() const { return FLastSendAccepted; }

 private:
  TSendLogsShell& FShell;
  bool FLastSendAccepted = false;
};

// Creates the dialog (owner: the main window), fills the nick, focuses it
// and shows it modally; with sendAtOnce the progress panel is shown and the
// dialog starts sending as soon as it is on the screen. Its modal result.
vcl::TModalResult ShowSendLogsDialog(TSendLogsShell& shell, vcl::TCustomForm* owner,
                                     const std::wstring& nick, bool sendAtOnce);
// The main window's menu command: the dialog with the last nick.
vcl::TModalResult ShowSendLogsDialog(TSendLogsShell& shell, vcl::TCustomForm* owner);
