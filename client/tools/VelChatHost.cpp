#include "client/tools/VelChatHost.h"

#include <windows.h>
#include <mmsystem.h>

#include <string>
#include <utility>

#include "client/shell/BaseClientFrm.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "client/shell/Options.h"
#include "client/shell/TabListUtil.h"
#include "client/tools/ChatLog.h"
#include "client/tools/ChatOptions.h"
#include "client/tools/VelChat.h"
#include "common/DateTimeConvert.h"
#include "common/DebugUtil.h"
#include "platform/vcl/ExtCtrls.h"

namespace {

constexpr uint32_t LogSaveTimerMs = 60000;

// The main chat log of the running plug-in: its records, its file and the
// minute timer that appends new records.
class TMainChatLog {
 public:
  TMainChatLog() : FTimer(nullptr) {
    FTimer.SetInterval(LogSaveTimerMs);
    FTimer.SetOnTimer([this](TObject*) { Append(); });
    FTimer.SetEnabled(false);
  }
  ~TMainChatLog() { Close(0); }

  // Opens the log of the current world; the open log of another world is
  // written and closed first.
  void Open(TChatInstance& chat) {
    const std::wstring path = chat.GetDataFilePath();
    if (FLog && FLog->Path() == path) return;
    Close(ObsoletePeriod(chat));
    FLog = std::make_unique<TChatLog>(path, FRecords);
    if (!FLog->LoadOwnLog() && FLog->LoadedIncomplete())
      GlobalDebug().Error(L"Chat log read incompletely: " + path);
    FTimer.SetEnabled(true);
  }
  // Writes the whole file (records older than obsoletePeriod days are
  // dropped) and forgets the records.
  void Close(int obsoletePeriod) {
    FTimer.SetEnabled(false);
    if (!FLog) return;
    if (!FLog->FlushChatLog(obsoletePeriod))
      GlobalDebug().Error(L"Chat log not written: " + FLog->Path());
    FLog.reset();
    FRecords.Clear();
  }
  bool Add(std::unique_ptr<TChatRecord> record) {
    if (!FLog || FRecords.Exists(*record)) return false;
    FRecords.Add(record.release());
    return true;
  }
  void Import(const std::wstring& path) {
    if (FLog) FLog->ImportChatLogFile(path);
  }
  TChatData& Records() { return FRecords; }

  static int ObsoletePeriod(TChatInstance& chat) {
    return chat.LogOptions ? chat.LogOptions->ObsoletePeriod() : 0;
  }

 private:
  void Append() {
    if (FLog && FLog->AppendNewRecords() < 0)
      GlobalDebug().Error(L"Chat log block not appended: " + FLog->Path());
  }

  TChatData FRecords{true};
  std::unique_ptr<TChatLog> FLog;
  vcl::TTimer FTimer;
};

TMainChatLog* GMainChatLog = nullptr;

void RunSignal(TChatSignal signal, const std::wstring& text) {
  TClientForm* form = ClientForm();
  if (!form) return;
  switch (signal) {
    case TChatSignal::InstanceStart: form->SignalInstanceStart(); break;
    case TChatSignal::BeforeInstance: form->SignalBeforeInstance(text); break;
    case TChatSignal::FarmFinish: form->SignalFarmFinish(text); break;
    case TChatSignal::Mail: form->SignalMail(text); break;
    case TChatSignal::Fight: form->SignalFight(); break;
    case TChatSignal::FightStarted: form->FightStarted(); break;
    case TChatSignal::ResetFight: form->ResetFightSignal(); break;
  }
}

// What the host's functions share: the main chat log and the plug-in, set
// once it exists (the functions are called only after its construction).
struct TChatLink {
  TMainChatLog Log;
  TChatInstance* Chat = nullptr;
};

TChatHost MakeHost(const std::shared_ptr<TChatLink>& link) {
  TChatHost host;
  host.UnixNow = [] { return GetUnixTimeNow(); };
  host.TickCount = [] { return static_cast<uint32_t>(GetTickCount()); };
  host.IdleMinutes = [] {
    TTabList* tabs = TabList();
    if (!tabs || tabs->LastActivity == 0) return 0.0;
    return (UnixToLocalDateTime(GetUnixTimeNow()) - tabs->LastActivity) * 1440.0;
  };
  host.PlayerNick = [] { return TabList() ? TabList()->Nick : std::wstring(); };
  host.MainTabExists = [] { return TabList() && TabList()->MainTab; };
  host.RunScript = [](const std::wstring& code) {
    if (TabList() && TabList()->MainTab) TabList()->MainTab->ExecuteJavaScript(code);
  };
  host.FocusBrowser = [] {
    if (TabList() && TabList()->MainTab) TabList()->MainTab->SetBrowserFocus(true);
  };
  // The log is made on its first use: a received record, the menu, a world
  // change or an import.
  host.AddChatRecord = [link](std::unique_ptr<TChatRecord> record) {
    if (link->Chat) link->Log.Open(*link->Chat);
    return link->Log.Add(std::move(record));
  };
  host.OpenChatWindow = [link] {
    if (link->Chat) link->Log.Open(*link->Chat);
  };
  host.CloseChatWindows = [link] {
    if (link->Chat) link->Log.Close(TMainChatLog::ObsoletePeriod(*link->Chat));
  };
  host.ImportChatLogFile = [link](const std::wstring& path) {
    if (!link->Chat) return;
    link->Log.Open(*link->Chat);
    link->Log.Import(path);
  };
  host.NoticeOptions = [] {
    TChatNoticeOptions options;
    TOptions& o = GetOptions();
    options.BeepOnMessage = o.GetBeepOnMessage();
    options.BlinkOnMessage = o.GetBlinkOnMessage();
    options.TrayHintOnMessage = o.GetTrayHintOnMessage();
    if (TClientForm* form = ClientForm()) options.WindowMode = form->WindowMode();
    return options;
  };
  host.PlaySound = [](const std::wstring& name) {
    PlaySoundW(name.c_str(), GetModuleHandleW(nullptr), SND_RESOURCE | SND_ASYNC | SND_NODEFAULT);
  };
  host.FlashMainWindow = [] { FlashMainWindow(); };
  host.ShowTrayBalloon = [](const std::wstring& title, const std::wstring& text) {
    if (TClientForm* form = ClientForm()) form->ShowTrayBalloon(title, text);
  };
  host.SetTrayAnimation = [](int32_t kind) {
    if (TClientForm* form = ClientForm()) form->SetTrayAnimation(kind);
  };
  host.Signal = RunSignal;
  host.SetFarmText = [](const std::wstring& text) {
    if (TAppSettings* settings = AppSettings()) settings->FarmText = text;
  };
  host.FeatureMask = [] { return AppSettings() ? AppSettings()->Features : 0u; };
  host.UnescapeChatText = AppSettings() && AppSettings()->DecodeChatEntities();
  return host;
}

// The product plug-in with the main chat log it owns.
class TVelChatWithLog : public TVelChatInstance {
 public:
  explicit TVelChatWithLog(const std::shared_ptr<TChatLink>& link)
      : TVelChatInstance(MakeHost(link)), FLink(link) {
    FLink->Chat = this;
    GMainChatLog = &FLink->Log;
  }
  ~TVelChatWithLog() override {
    GMainChatLog = nullptr;
    FLink->Log.Close(TMainChatLog::ObsoletePeriod(*this));
    FLink->Chat = nullptr;
  }

 private:
  std::shared_ptr<TChatLink> FLink;
};

}  // namespace

std::unique_ptr<TObject> MakeVelChatInstance() {
  return std::make_unique<TVelChatWithLog>(std::make_shared<TChatLink>());
}

TChatData* VelChatRecords() { return GMainChatLog ? &GMainChatLog->Records() : nullptr; }
