/*
 * Packs the client's diagnostics into a gzipped tar, keeps a copy on disk and uploads it in
 * chunks, from a dialog or when a server answer asks for it. CollectAndSendLogs is the main path:
 * it builds the bundle in memory, saves it and posts it, while the form shows each step.
 * CheckLogRequest queries the server and may offer the dialog, show a message or start a
 * TFileSendThread, which sends a smaller bundle with one file. Requests, message boxes and folders
 * come from TSendLogsShell, which must outlive those threads because they hold a reference to it.
 */
#include "client/services/SendLogsFrm.h"

#include <commctrl.h>

#include <atomic>
#include <memory>

#include "client/services/i18n.h"
#include "common/CompressUtil.h"
#include "common/DateTimeConvert.h"
#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/ShellUtil.h"
#include "common/StringLists.h"
#include "common/SysInfoUtil.h"
#include "common/TarUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "common/ThreadUtil.h"
#include "net/EncodingUtil.h"

namespace {

const wchar_t* const LogTag = L"SendLogs";
// Raised by TFileSendThread's constructor and lowered by its destructor; atomic because the two
// can run on different threads.
std::atomic<int32_t> RunningFileSenders{0};


// Widens byte by byte, which is right for ASCII alone; callers pass the output of UrlEncode.
std::wstring AsciiText(const std::string& bytes) { return std::wstring(bytes.begin(), bytes.end()); }

void AddTextEntry(TStream& target, const TUnicodeStringList& list, const std::string& name) {
  AddTarStringList(target, list, name, GetUnixTimeNow());
}

// A report of SysInfoUtil as one text entry; a failing report leaves an
// entry with what it had.
void AddReportEntry(TStream& target, const std::string& name,
                    const std::function<void(TUnicodeStringList&)>& report) {
  TUnicodeStringList list;
  try {
    report(list);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, std::wstring(LogTag) + L" " + Utf8ToText(name));
  }
  AddTextEntry(target, list, name);
}

// The bytes of the stream from its start.
std::string StreamBytes(TStream& stream) {
  // Reads the whole stream and rewinds it first, so the same bundle can be read by SaveBundleCopy
  // and again by the upload.
  std::string bytes(static_cast<size_t>(stream.GetStreamSize()), '\0');
  stream.SetPosition(0);
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

// Needs both a 2xx status and a body that begins with "OK": 200 with "OK 17" passes, 200 with "O"
// or with an empty body does not.
bool Accepted(int32_t status, const std::string& answer) {
  return status >= 200 && status <= 299 && answer.size() > 1 && answer.compare(0, 2, "OK") == 0;
}

// Fills the template in the order nick, version, "client"; the nick is URL-encoded from its UTF-8
// bytes.
std::wstring UploadUrl(TSendLogsShell& shell, const std::wstring& nick) {
  return FillUrlTemplate(shell.GetSendLogsUrlTemplate(),
                         {AsciiText(UrlEncode(TextToUtf8(nick))), shell.GetVersionText(), L"client"});
}

// Sends the chunks to url (any thread).
bool UploadBundleTo(TSendLogsShell& shell, const std::wstring& url, TStream& bundle) {
  std::string bytes = StreamBytes(bundle);
  // An empty bundle counts as a failed upload. This is how a build that failed in
  // CollectAndSendLogs ends up as not accepted.
  if (bytes.empty() || url.empty()) return false;
  std::wstring chunkUrl = url;
  // Chunks go one after another, each after the previous was accepted; the last may be shorter. A
  // bundle of two and a half chunks takes three requests. A refusal stops the rest.
  for (size_t offset = 0; offset < bytes.size(); offset += SendLogsChunkSize) {
    TMemoryStream answer;
    int32_t status = shell.ExecuteWebUrlRequest(
        chunkUrl, "POST", bytes.substr(offset, SendLogsChunkSize), answer);
    std::string text = StreamBytes(answer);
    if (!Accepted(status, text)) {
      GlobalDebug().Error(L"Upload refused at byte " + std::to_wstring(offset) + L": status " +
                              std::to_wstring(status),
                          LogTag);
      return false;
    }
    // The first answer carries an id after "OK" and one separator: "OK 17" gives "17", and later
    // chunks go to the URL with "&date=17" added. An answer of three characters or fewer gives an
    // empty id.
    if (offset == 0) {
      std::string id = text.size() > 3 ? text.substr(3) : std::string();
      chunkUrl = url + L"&date=" + AsciiText(UrlEncode(id));
    }
  }
  return true;
}

// Builds and uploads the bundle for one file. The URL, path and nick are copied, so the caller's
// strings may go away while it runs.
class TFileSendThread : public TBaseThread {
 public:
  TFileSendThread(TSendLogsShell& shell, const std::wstring& url, const std::wstring& path,
                  const std::wstring& nick)
      : TBaseThread(true), FShell(shell), FUrl(url), FPath(path), FNick(nick) {
    // Counted at construction, so FileSendThreadCount includes a thread that has not started yet.
    ++RunningFileSenders;
  }
  ~TFileSendThread() override { --RunningFileSenders; }

 protected:
  void Execute() override {
    SetCurrentThreadName(L"TFileSendThread");
    // Without a nick nothing is built, sent or logged.
    if (FNick.empty()) return;
    // Keeps a failure, such as the missing zlib library, inside the thread: it is logged and the
    // thread ends.
    try {
      TMemoryStream bundle;
      BuildSingleFileBundle(FNick, FPath, bundle);
      bool sent = UploadBundleTo(FShell, FUrl, bundle);
      GlobalDebug().Message(L"File " + FPath + (sent ? L" sent" : L" not sent"), LogTag);
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, L"TFileSendThread");
    }
  }

 private:
  TSendLogsShell& FShell;
  std::wstring FUrl;
  std::wstring FPath;
  std::wstring FNick;
};

// Lines of the check's answer (CR LF, LF or CR).
std::vector<std::string> AnswerLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  // CR LF is taken as one break by skipping the LF, so "ab\r\nl" gives "ab" and "l". Empty lines
  // between breaks are kept, which keeps the positions CheckLogRequest relies on; an empty rest at
  // the end is dropped.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::wstring TrimBlanks(const std::wstring& s) {
  size_t first = s.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return std::wstring();
  // The first search proved that a non-blank exists, so the second finds one too. For " a b " they
  // give 1 and 3, hence a length of 3.
  return s.substr(first, s.find_last_not_of(L" \t\r\n") - first + 1);
}

// The gzip stream needs zlib1.dll.
void CheckZLibBound() {
  if (!ZLibBound()) throw Exception(L"zlib1.dll is not loaded");
}

void StripMark(std::string& s, char mark) {
  if (!s.empty() && s[0] == mark) s.erase(0, 1);
}

}  // namespace

// ---------------------------------------------------------------- shell

TSendLogsShell::~TSendLogsShell() = default;
std::wstring TSendLogsShell::ProgramPath() { return GetModulePath(); }
std::wstring TSendLogsShell::TempFolder() { return GetTempFolder(); }
int TSendLogsShell::ShowMessageBox(const std::wstring& text, const std::wstring& caption,
                                   UINT flags) {
  // The box has no owner window; MB_TOPMOST keeps it above the other windows.
  return MessageBoxText(nullptr, text, caption, flags | MB_TOPMOST);
}
void TSendLogsShell::ProcessMessages() {
  MSG msg;
  // Empties the queue without waiting, so windows repaint during a long job. It dispatches clicks
  // and timer messages too, so handlers can run in the middle of CollectAndSendLogs.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// ---------------------------------------------------------------- URLs

std::wstring FillUrlTemplate(const std::wstring& urlTemplate,
                             const std::vector<std::wstring>& arguments) {
  // Each "%s" takes the next argument and inserted text is not scanned again. Placeholders without
  // an argument vanish, so "a=%s&b=%s" with one argument "1" gives "a=1&b="; surplus arguments are
  // ignored. Any other percent sign is kept, as in "%20".
  std::wstring out;
  size_t next = 0;
  for (size_t i = 0; i < urlTemplate.size(); ++i) {
    if (urlTemplate[i] == L'%' && i + 1 < urlTemplate.size() && urlTemplate[i + 1] == L's') {
      if (next < arguments.size()) out += arguments[next];
      ++next;
      ++i;
    } else {
      out += urlTemplate[i];
    }
  }
  return out;
}

// ---------------------------------------------------------------- bundles

void BuildLogBundle(const TLogBundleInput& input, TStream& target, const TLogBundleStep& step) {
  // Throws before anything is written to target.
  CheckZLibBound();
  // The step callback is optional. Its ids are text ids, which the form passes to I18NText for its
  // progress label.
  auto report = [&](uint16_t id) {
    if (step) step(id);
  };
  // Level 9 is zlib's strongest compression. The stream lives until this function returns, so
  // target is to be read after that.
  TGZIPCompressionStream gz(target, 9);
  const std::wstring& program = input.ProgramPath;

  report(513);
  TUnicodeStringList description;
  description.Add(L"Nick: " + input.Nick);
  description.Add(L"App: " + program);
  description.Add(L"Description: " + input.Description);
  AddTextEntry(gz, description, "Description.txt");
  report(514);
  AddReportEntry(gz, "ProcessList.txt", [](TUnicodeStringList& l) { GetProcessesReport(l, false); });
  report(515);
  AddReportEntry(gz, "ServiceList.txt", [](TUnicodeStringList& l) { GetServicesReport(l); });
  AddReportEntry(gz, "Troubles.txt", [](TUnicodeStringList& l) { GetTroublesReport(l); });
  report(516);
  // The client's own files sit beside the program and share its base name: for C:\Game\Client.exe
  // this is C:\Game\Client.CacheUrl. The given entry name makes the archive independent of the
  // program's name.
  AddTarFile(gz, ReplaceExtension(program, L".CacheUrl"), "CacheUrl.log");
  report(517);
  AddTarFile(gz, ReplaceExtension(program, L".RemoteUrl"), "RemoteUrl.log");
  AddTarFile(gz, ReplaceExtension(program, L".PHUpdateLog"), "PHUpdateLog.log");
  report(518);
  AddTarFile(gz, ReplaceExtension(program, L".ini"));
  report(519);
  AddTarFile(gz, ReplaceExtension(program, L".log"));

  const std::wstring folder = IncludeTrailingSlash(ExtractFolderPart(program));
  TUnicodeStringList files;
  // Searches the program folder without the recursive flag that the Unity folder below gets.
  EnumerateFolder(folder, files, efoFiles, L"*");
  for (int32_t i = 0; i < files.Count(); ++i) {
    const std::wstring& file = files.Get(i);
    std::wstring ext = ExtractExtensionPart(file);
    // Upper-cased so that "crash.dmp" and "CRASH.DMP" both match.
    for (wchar_t& c : ext) c = static_cast<wchar_t>(towupper(c));
    if (ext == L".DMP") AddTarFile(gz, file);
  }

  const std::wstring unity = IncludeTrailingSlash(input.TempFolder) + L"UnityWebPlayer\\log";
  // Step 520 is reported only if this folder exists, so the number of steps varies.
  if (FolderExistsTimed(unity)) {
    report(520);
    TUnicodeStringList logs;
    // Subfolders are searched too, but the entries drop their levels: a\x.txt is stored as
    // /Unity/x.txt.
    EnumerateFolder(unity, logs, efoFiles | efoRecursive, L"*");
    for (int32_t i = 0; i < logs.Count(); ++i)
      AddTarFile(gz, logs.Get(i),
                 "/Unity/" + TextToCodePage(CP_ACP, ExtractFileNamePart(logs.Get(i))));
  }
  // Must follow the last entry, since a tar reader stops at the end mark.
  WriteTarEnd(gz);
}

// Runs on the file thread and so takes no step callback. The description entry records the nick
// and the full path the file came from.
void BuildSingleFileBundle(const std::wstring& nick, const std::wstring& path, TStream& target) {
  CheckZLibBound();
  TGZIPCompressionStream gz(target, 9);
  TUnicodeStringList description;
  description.Add(L"Nick: " + nick);
  description.Add(L"File name: " + path);
  AddTextEntry(gz, description, "Description.txt");
  AddTarFile(gz, path);
  WriteTarEnd(gz);
}

// Reports failure with an empty path instead of an exception, so a copy that cannot be saved does
// not stop the upload.
std::wstring SaveBundleCopy(const std::wstring& programFolder, TStream& bundle) {
  try {
    std::wstring folder = IncludeTrailingSlash(programFolder) + L"SendLogs\\";
    if (!FolderExistsTimed(folder)) ForceFolder(folder);
    // Tests the folder itself again, so it does not matter how ForceFolder reports a failure.
    if (!FolderExistsTimed(folder)) return std::wstring();
    std::wstring path;
    // Takes the first free number: with Submit0 and Submit2 present the copy becomes Submit1.
    // Existing copies are not replaced.
    for (int i = 0;; ++i) {
      path = folder + L"Submit" + std::to_wstring(i) + L".tar.gz";
      if (!FileExistsTimed(path)) break;
    }
    std::string bytes = StreamBytes(bundle);
    std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomCreate);
    if (!file) throw Exception(L"Cannot create " + path);
    // An empty bundle skips the write but still leaves an empty file under its number.
    if (!bytes.empty()) file->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return path;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, LogTag);
    return std::wstring();
  }
}

// ---------------------------------------------------------------- upload

bool UploadBundle(TSendLogsShell& shell, const std::wstring& nick, TStream& bundle) {
  return UploadBundleTo(shell, UploadUrl(shell, nick), bundle);
}

// Runs entirely on the calling thread and returns after the user has closed the result box.
// savedPath may be null; it receives an empty text when no copy was saved.
bool CollectAndSendLogs(TSendLogsShell& shell, const std::wstring& nick,
                        const std::wstring& description, const TLogBundleStep& step,
                        std::wstring* savedPath) {
  auto report = [&](uint16_t id) {
    if (step) step(id);
    // Lets the new progress text appear before the next slow part begins.
    shell.ProcessMessages();
  };
  TMemoryStream bundle;
  TLogBundleInput input{nick, description, shell.ProgramPath(), shell.TempFolder()};
  try {
    BuildLogBundle(input, bundle, report);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, LogTag);
    // Drops a half-written archive. The flow still goes on: the empty bundle is refused by
    // UploadBundleTo and the user gets the warning box.
    bundle.Clear();
  }
  report(521);
  // Saved before the upload, so the copy remains when the server refuses the bundle.
  std::wstring saved = SaveBundleCopy(ExtractFolderPart(input.ProgramPath), bundle);
  if (savedPath) *savedPath = saved;
  report(522);
  bool accepted = UploadBundle(shell, nick, bundle);
  if (accepted)
    shell.ShowMessageBox(I18NText(276), I18NText(12), MB_OK | MB_ICONINFORMATION);
  else
    shell.ShowMessageBox(I18NText(277), I18NText(12), MB_OK | MB_ICONWARNING);
  return accepted;
}

// ---------------------------------------------------------------- log check

bool IsPathInsideFolder(const std::wstring& path, const std::wstring& folder) {
  // The colon search below starts at index 2 to let the drive colon at index 1 pass: C:\a.txt goes
  // on, C:\a.txt:s is refused.
  if (path.empty() || folder.empty()) return false;
  // Streams and device names are no files of the folder.
  if (path.find(L':', 2) != std::wstring::npos || path.compare(0, 4, L"\\\\?\\") == 0 ||
      path.compare(0, 4, L"\\\\.\\") == 0)
    return false;
  std::wstring fullPath = ExpandPath(path);
  std::wstring fullFolder = IncludeTrailingSlash(ExpandPath(folder));
  if (fullPath.empty() || fullFolder.size() < 4 || fullPath.size() <= fullFolder.size())
    return false;
  // Compares just the leading part, as long as the folder, and ignores case: c:\game\a.ini lies in
  // C:\Game\.
  return CompareStringOrdinal(fullPath.c_str(), static_cast<int>(fullFolder.size()),
                              fullFolder.c_str(), static_cast<int>(fullFolder.size()),
                              TRUE) == CSTR_EQUAL;
}

// Asks the server whether it wants something from this client. Line one of the answer is a hash,
// line two an order whose first character selects the action. Each early return leaves the stored
// hash as it was, so the next check sends the same one.
void CheckLogRequest(TSendLogsShell& shell) {
  std::wstring nick = shell.LastNick();
  // Short name and nick are joined with a semicolon and turned to the ANSI code page before
  // encoding, unlike the UTF-8 nick of the upload URL.
  std::string who = TextToCodePage(CP_ACP, shell.GetCurrentShortName() + L";" + nick);
  std::wstring url =
      FillUrlTemplate(shell.GetCheckUrlTemplate(), {AsciiText(UrlEncode(who)), shell.LogHash()});
  if (url.empty()) return;
  TMemoryStream answer;
  int32_t status = shell.ExecuteWebUrlRequest(url, "GET", std::string(), answer);
  if (status < 200 || status > 299) return;
  std::vector<std::string> lines = AnswerLines(StreamBytes(answer));
  // Guarantees that order[0] exists.
  if (lines.size() < 2 || lines[1].empty()) return;
  std::string hash = lines[0];
  // Strips at most one of each mark, in this order: "*=ab" becomes "ab", while "=*ab" becomes
  // "*ab".
  StripMark(hash, '*');
  StripMark(hash, '=');
  StripMark(hash, '+');
  const std::string& order = lines[1];
  switch (order[0]) {
    case 'l':
      if (shell.ShowMessageBox(I18NText(283), I18NText(282), MB_YESNO | MB_ICONQUESTION) == IDYES)
        shell.ShowSendLogsDialog(nick, true);
      break;
    case 'a':
      // The text follows the letter directly: "aHello" shows "Hello", a lone "a" shows nothing.
      if (order.size() > 1)
        shell.ShowMessageBox(Utf8ToText(order.substr(1)), I18NText(492),
                             MB_OK | MB_ICONINFORMATION);
      break;
    case 'g': {
      // The path is everything after the first blank, so it may contain blanks itself. Fewer than
      // two characters there end the order without a send.
      size_t blank = order.find(' ');
      if (blank == std::string::npos || order.size() - blank - 1 < 2) break;
      std::wstring path = Utf8ToText(order.substr(blank + 1));
      std::wstring programFolder = ExtractFolderPart(shell.ProgramPath());
      // The file must lie in the program folder or the data folder; another path is logged and not
      // sent.
      if (IsPathInsideFolder(path, programFolder) || IsPathInsideFolder(path, shell.DataFolder()))
        SendFileInBackground(shell, path, nick);
      else
        GlobalDebug().Error(L"Refused to send a file outside the client's folders: " + path,
                            LogTag);
      break;
    }
    default:
      break;
  }
  // Reached for unknown letters, refused paths and a declined question too, so an answer counts as
  // handled whatever came of its order.
  shell.SetLogHash(Utf8ToText(hash));
}

bool SendFileInBackground(TSendLogsShell& shell, const std::wstring& path,
                          const std::wstring& nick) {
  // A blank URL template turns the sending off. The result true means that the thread was started,
  // not that the file arrived.
  if (TrimBlanks(shell.GetSendLogsUrlTemplate()).empty()) return false;
  TFileSendThread* thread =
      NewThread<TFileSendThread>(shell, UploadUrl(shell, nick), path, nick).release();
  // Set before Start, because the thread may finish and free itself at once; after Start the
  // pointer must not be used.
  thread->SetFreeOnTerminate(true);
  thread->Start();
  return true;
}

int32_t FileSendThreadCount() { return RunningFileSenders.load(); }

// ---------------------------------------------------------------- the dialog

TSendLogsProgressBar::TSendLogsProgressBar(vcl::TComponent* owner) : vcl::TWinControl(owner) {
  // Registers the progress bar window class, which must exist before CreateWnd makes a window of
  // it.
  INITCOMMONCONTROLSEX init{sizeof(init), ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&init);
  SetBounds(0, 0, 150, 17);
}

void TSendLogsProgressBar::CreateParams(vcl::TCreateParams& params) {
  vcl::TWinControl::CreateParams(params);
  // Set after the base call, which fills the parameters first.
  params.SuperClassName = PROGRESS_CLASSW;
}

void TSendLogsProgressBar::CreateWnd() {
  vcl::TWinControl::CreateWnd();
  // SetMax and SetPosition may have run while there was no window and then only stored their
  // values, so both are applied here. The range goes first because the control limits a position
  // to its current range.
  SendMessageW(Handle(), PBM_SETRANGE32, 0, FMax);
  SendMessageW(Handle(), PBM_SETPOS, static_cast<WPARAM>(FPosition), 0);
}

void TSendLogsProgressBar::SetMax(int32_t value) {
  FMax = value;
  if (HandleAllocated()) SendMessageW(Handle(), PBM_SETRANGE32, 0, FMax);
}

void TSendLogsProgressBar::SetPosition(int32_t value) {
  // Clamped to 0..FMax: with a maximum of 11, 15 becomes 11 and -1 becomes 0.
  FPosition = std::min(std::max(value, 0), FMax);
  if (HandleAllocated()) SendMessageW(Handle(), PBM_SETPOS, static_cast<WPARAM>(FPosition), 0);
}

namespace {

template <class T>
T* AddControl(vcl::TComponent* owner, vcl::TWinControl* parent, const wchar_t* name, int left,
              int top, int width, int height) {
  // The control belongs to owner from here on, so the returned pointer is not for the caller to
  // delete.
  T* control = new T(owner);
  control->SetName(name);
  control->SetParent(parent);
  control->SetBounds(left, top, width, height);
  return control;
}

}  // namespace

// Builds the form in code. The nick panel and the progress panel cover the same area, and
// FormCreate and CollectAndSend switch between them by visibility.
TSendLogsForm::TSendLogsForm(vcl::TComponent* owner, TSendLogsShell& shell)
    : vcl::TForm(owner), FShell(shell) {
  using namespace vcl;
  SetBorderStyle(bsDialog);
  SetBorderIcons(0);
  SetPosition(poOwnerFormCenter);
  SetClientWidth(DesignWidth);
  SetClientHeight(DesignHeight);
  NickPanel = AddControl<TPanel>(this, this, L"NickPanel", 0, 0, DesignWidth, 110);
  NickPanel->SetBevelOuter(bvNone);
  NickLabel = AddControl<TLabel>(this, NickPanel, L"NickLabel", 12, 10, 450, 16);
  NickEdit = AddControl<TEdit>(this, NickPanel, L"NickEdit", 12, 28, 453, 21);
  DescriptionLabel = AddControl<TLabel>(this, NickPanel, L"DescriptionLabel", 12, 58, 450, 16);
  DescriptionEdit = AddControl<TEdit>(this, NickPanel, L"DescriptionEdit", 12, 76, 453, 21);
  ProgressPanel = AddControl<TPanel>(this, this, L"ProgressPanel", 0, 0, DesignWidth, 110);
  ProgressPanel->SetBevelOuter(bvNone);
  ProgressLabel = AddControl<TLabel>(this, ProgressPanel, L"ProgressLabel", 12, 24, 450, 16);
  ProgressBar = AddControl<TSendLogsProgressBar>(this, ProgressPanel, L"ProgressBar", 12, 48,
                                                 453, 18);
  ProgressBar->SetStep(1);
  OkButton = AddControl<TButton>(this, this, L"OkButton", 296, 120, 80, 25);
  OkButton->SetDefault(true);
  CancelButton = AddControl<TButton>(this, this, L"CancelButton", 385, 120, 80, 25);
  CancelButton->SetCancel(true);
  Timer1 = new vcl::TTimer(this);
  Timer1->SetName(L"Timer1");
  Timer1->SetInterval(50);
  // Stays off until FormShow, so an automatic send cannot begin before the dialog is on screen.
  Timer1->SetEnabled(false);
  Timer1->SetOnTimer([this](TObject* sender) { Timer1Timer(sender); });
  OkButton->OnClick = [this](TObject* sender) { OkButtonClick(sender); };
  CancelButton->OnClick = [this](TObject* sender) { CancelButtonClick(sender); };
  OnCreate = [this](TObject* sender) { FormCreate(sender); };
  OnShow = [this](TObject* sender) { FormShow(sender); };
}

vcl::TComponentPtr<TSendLogsForm> TSendLogsForm::Create(vcl::TComponent* owner,
                                                       TSendLogsShell& shell) {
  vcl::TComponentPtr<TSendLogsForm> form(new TSendLogsForm(owner, shell));
  // Called after the constructor has assigned OnCreate, so FormCreate finds its controls in place.
  form->AfterConstruction();
  return form;
}

void TSendLogsForm::FormCreate(TObject*) {
  SetClientHeight(155);
  ProgressLabel->SetCaption(L"");
  ProgressPanel->SetVisible(false);
  NickPanel->SetVisible(true);
  NickPanel->SetTop(0);
  SetCaption(I18NText(340));
  NickLabel->SetCaption(I18NText(338));
  DescriptionLabel->SetCaption(I18NText(339));
  OkButton->SetCaption(I18NText(15));
  CancelButton->SetCaption(I18NText(16));
}

// The timer then ticks every 50 ms, but a tick has no effect unless Tag is 1.
void TSendLogsForm::FormShow(TObject*) { Timer1->SetEnabled(true); }

void TSendLogsForm::Timer1Timer(TObject*) {
  if (Tag() != 1) return;
  // Cleared before the send, since CollectAndSendLogs pumps messages and a further tick would
  // otherwise start a second run inside the first.
  SetTag(0);
  CollectAndSend();
}

void TSendLogsForm::OkButtonClick(TObject*) {
  // Without a nick the dialog stays open for input.
  if (NickEdit->Text().empty()) return;
  CollectAndSend();
  SetModalResult(vcl::mrOk);
}

void TSendLogsForm::CancelButtonClick(TObject*) { SetModalResult(vcl::mrCancel); }

void TSendLogsForm::CollectAndSend() {
  std::wstring nick = NickEdit->Text();
  if (nick.empty()) return;
  ProgressPanel->SetVisible(true);
  NickPanel->SetVisible(false);
  // Clicks are dispatched during the send as well; disabled buttons keep them from starting a
  // second run or closing the dialog.
  OkButton->SetEnabled(false);
  CancelButton->SetEnabled(false);
  // The build reports seven steps, or eight with the Unity folder, and CollectAndSendLogs adds
  // two, which stays within 11.
  ProgressBar->SetMax(11);
  ProgressBar->SetPosition(0);
  auto step = [this](uint16_t id) {
    ProgressLabel->SetCaption(I18NText(id));
    ProgressBar->StepIt();
  };
  try {
    FLastSendAccepted = CollectAndSendLogs(FShell, nick, DescriptionEdit->Text(), step);
  } catch (...) {
    // After an exception the dialog remains usable, and the exception goes on to the caller.
    OkButton->SetEnabled(true);
    CancelButton->SetEnabled(true);
    throw;
  }
  OkButton->SetEnabled(true);
  CancelButton->SetEnabled(true);
  // Closes the dialog on the timer route too, which does not pass through OkButtonClick. The
  // result is mrOk even for a refused upload; FLastSendAccepted holds the real outcome.
  SetModalResult(vcl::mrOk);
}

vcl::TModalResult ShowSendLogsDialog(TSendLogsShell& shell, vcl::TCustomForm* owner,
                                     const std::wstring& nick, bool sendAtOnce) {
  vcl::TComponentPtr<TSendLogsForm> dialog = TSendLogsForm::Create(owner, shell);
  dialog->NickEdit->SetText(nick);
  dialog->SetActiveControl(dialog->NickEdit);
  if (sendAtOnce) {
    dialog->ProgressPanel->SetVisible(true);
    // Read by the first timer tick after the dialog is shown, which starts the send without a
    // click. With an empty nick that tick clears the tag and sends nothing.
    dialog->SetTag(1);
  }
  return dialog->ShowModal();
}

// Offers the last used nick and waits for the user to press OK.
vcl::TModalResult ShowSendLogsDialog(TSendLogsShell& shell, vcl::TCustomForm* owner) {
  return ShowSendLogsDialog(shell, owner, shell.LastNick(), false);
}
