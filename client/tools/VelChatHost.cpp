#include "client/tools/VelChatHost.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "client/shell/BaseClientFrm.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "client/shell/Options.h"
#include "client/shell/TabListUtil.h"
#include "client/tools/ChatFrm.h"
#include "client/tools/ChatLog.h"
#include "client/tools/ChatOptions.h"
#include "client/tools/VelChat.h"
#include "common/DateTimeConvert.h"
#include "common/DebugUtil.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"

namespace {

// The main chat log of the running plug-in: its records, its file and the
// main log window, which shows the records, takes every new line and
// appends the new records every minute.
class TMainChatLog {
 public:
  ~TMainChatLog() { Close(0); }

  // Opens the log of the current world and makes its main window; the
  // open log of another world is written and closed first.
  void Open(TChatInstance& chat) {
    const std::wstring path = chat.GetDataFilePath();
    if (FLog && FLog->Path() == path) return;
    Close(ObsoletePeriod(chat));
    FLog = std::make_unique<TChatLog>(path, FRecords);
    if (!FLog->LoadOwnLog() && FLog->LoadedIncomplete())
      GlobalDebug().Error(L"Chat log read incompletely: " + path);
    FWindow = new TChatForm(vcl::Application);
    FWindow->AfterConstruction();
    FWindow->Setup(&chat, &FRecords, FLog.get());
  }
  // Frees the log windows (the main one writes the whole file, records
  // older than obsoletePeriod days dropped) and forgets the records.
  void Close(int obsoletePeriod) {
    ::CloseChatWindows(nullptr);
    // The application may have freed the window first, at shutdown.
    const std::vector<TChatForm*>& windows = ChatWindows();
    if (FWindow && std::find(windows.begin(), windows.end(), FWindow) != windows.end())
      vcl::TComponent::Free(FWindow);
    FWindow = nullptr;
    if (!FLog) return;
    if (!FLog->FlushChatLog(obsoletePeriod))
      GlobalDebug().Error(L"Chat log not written: " + FLog->Path());
    FLog.reset();
    FRecords.Clear();
  }
  bool Add(std::unique_ptr<TChatRecord> record) {
    if (!FWindow) return false;
    return FWindow->AddChatRecord(std::move(record));
  }
  void Import(const std::wstring& path) {
    if (!FLog) return;
    FLog->ImportChatLogFile(path);
    if (FWindow) FWindow->RebuildView();
  }
  void ShowWindow() {
    if (FWindow) FWindow->Show();
  }
  TChatData& Records() { return FRecords; }

  static int ObsoletePeriod(TChatInstance& chat) {
    return chat.LogOptions ? chat.LogOptions->ObsoletePeriod() : 0;
  }

 private:
  TChatData FRecords{true};
  std::unique_ptr<TChatLog> FLog;
  TChatForm* FWindow = nullptr;
};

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

// The chat button's menu: the three option dialogs (through the hooks) and
// the log window; the button pops it up at its bottom-left corner.
// The menu outlives the plug-in (the main form owns it): its items reach
// the plug-in through the link, and do nothing once it is gone.
void InstallChatMenu(const std::shared_ptr<TChatLink>& link) {
  TClientForm* form = ClientForm();
  if (!form) return;
  auto* menu = new vcl::TPopupMenu(form);
  menu->SetName(L"ChatMenu");
  menu->SetAutoPopup(false);
  const auto add = [menu](int textId, int image, std::function<void()> click) {
    auto* item = new vcl::TMenuItem(menu);
    item->SetCaption(ClientText(textId));
    item->SetImageIndex(image);
    item->OnClick = [click](::TObject*) { click(); };
    menu->Items()->Add(item);
  };
  const auto dialog = [link](void (TChatInstance::*open)()) {
    return [link, open] {
      if (link->Chat) (link->Chat->*open)();
    };
  };
  add(162, 0, dialog(&TChatInstance::ShowAutoAnswerDialog));
  add(164, 1, dialog(&TChatInstance::ShowFloodDialog));
  add(166, 2, dialog(&TChatInstance::ShowMacroListDialog));
  add(173, 3, [link] {
    if (!link->Chat) return;
    link->Log.Open(*link->Chat);
    link->Log.ShowWindow();
  });
  if (auto* button = dynamic_cast<vcl::TSpeedButton*>(form->FindComponent(L"ChatSpeedButton"))) {
    button->OnClick = [menu, button](::TObject*) {
      const POINT corner = button->Parent()->ClientToScreen(
          POINT{button->Left(), button->Top() + button->Height()});
      menu->Popup(corner.x, corner.y);
    };
    button->OnMouseUp = [](::TObject*, vcl::TMouseButton, vcl::TShiftState, int, int) {};
    TClientForm::SetComponentAvailable(button, true);
  }
  form->ChatSettingsClick = dialog(&TChatInstance::ShowChatLogOptions);
  TClientForm::SetComponentAvailable(form->ChatSettingsMenuItem, true);
}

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
  host.InstallUi = [link](TChatInstance&) { InstallChatMenu(link); };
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
  }
  ~TVelChatWithLog() override {
    if (TClientForm* form = ClientForm()) form->ChatSettingsClick = nullptr;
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
