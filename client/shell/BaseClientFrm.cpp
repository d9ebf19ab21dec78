/*
 * Builds and runs the client's main window: menus, status bar, tool buttons, tabs, tray icon and
 * full-screen mode. The constructor makes the menus, panels and timers and hooks the form into the
 * shared seams; Loaded looks up the skin's controls, and FormCreate, which needs both, wires them,
 * makes the tab list and starts the timers. After FirstShow the work comes from timers, hooks and
 * window messages. Jobs that touch browsers or cookies wait until the engine's message pump has
 * been left. Closing has two steps: FormClose saves the state and ends the application,
 * FormDestroy stops the timers and takes the hooks back.
 */
#include "client/shell/BaseClientFrm.h"

#include <mmsystem.h>
#include <psapi.h>
#include <shellapi.h>

#include <algorithm>

#include "client/browser/CEFUtil.h"
#include "client/shell/ChatPanelHeightFrm.h"
#include "client/shell/ClientFormTabs.h"
#include "client/shell/ClientOptionsFrm.h"
#include "client/shell/ClientOptionsSignalsFrm.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "client/shell/DownloadsFrm.h"
#include "client/shell/EngineRequests.h"
#include "client/shell/EnginesUtil.h"
#include "client/shell/LocationPluginFrm.h"
#include "client/shell/LoginSettingsFrm.h"
#include "client/shell/Options.h"
#include "client/shell/PageBridge.h"
#include "client/shell/PluginInstance.h"
#include "client/shell/Skin.h"
#include "client/shell/TabListUtil.h"
#include "client/shell/TabPopups.h"
#include "common/DateTimeConvert.h"
#include "common/DebugUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/Streams.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "common/ThreadCheck.h"
#include "platform/vcl/Clipbrd.h"
#include "net/TransportUtil.h"

using namespace vcl;

namespace {

const wchar_t LogTag[] = L"ClientForm";
// The current main window, set by the constructor and cleared by the destructor. The answer
// handler in BanDetectTick compares it with its own form before it touches members, because an
// answer can come after the form has gone.
TClientForm* GClientForm = nullptr;
// The flag Restart raises when ClientSeams().RestartRequested points to no other flag.
bool GRestartFlag = false;
constexpr int MaxListEntries = 50;

TAppSettings& Settings() { return *AppSettings(); }

std::wstring Trim(const std::wstring& text) {
  // Text of blanks alone gives an empty string through the early return. Otherwise the part from
  // the first to the last other character is kept: for "  ab " first is 2 and last is 3, so 3 - 2
  // + 1 = 2 characters remain.
  const size_t first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return std::wstring();
  return text.substr(first, text.find_last_not_of(L" \t\r\n") - first + 1);
}

// A mask of several bits is met by any one of them, which ApplyMenuVisibility uses for the sound
// menu. Without settings no feature is on, so this may be asked before they exist, while
// Settings() may not.
bool HasFeature(uint32_t bit) { return AppSettings() && (Settings().Features & bit) != 0; }

// Moves text to the top of a combo box's items (case-insensitive
// duplicates removed), keeping at most MaxListEntries.
void PutFirst(TComboBox& box, const std::wstring& text) {
  // Only an exact match at the top ends the work here. If the top item differs in case alone, it
  // is deleted below and comes back in the new spelling. With the items "a", "B", "c", the text
  // "b" gives "b", "a", "c".
  if (box.Count() > 0 && box.Items(0) == text) return;
  // Runs from the end because a deletion moves the later items up; going forward, the item after a
  // deleted one would be skipped.
  for (int i = box.Count() - 1; i >= 0; --i)
    if (CompareTextIgnoreCase(box.Items(i), text) == 0) box.DeleteItem(i);
  box.InsertItem(0, text);
  while (box.Count() > MaxListEntries) box.DeleteItem(box.Count() - 1);
}

// Runs a dialog of the window modally and frees it; its modal result.
template <class T>
TModalResult RunModal(TComponent* owner) {
  TComponentPtr<T> dialog(new T(owner));
  // Called by hand because a base constructor cannot reach an override of the derived dialog. Code
  // here that makes a dialog with new has to make this call before showing it.
  dialog->AfterConstruction();
  return dialog->ShowModal();
}

}  // namespace

// Hands out a reference to one shared function object, empty until somebody assigns it. An
// assignment has to come before FormCreate, which reads it once to make the tab list.
TClientFormTabsFactory& ClientFormTabsFactory() {
  static TClientFormTabsFactory factory;
  return factory;
}

// One shared set of callbacks. StartStatsLog and AppendStatsSample test each callback before
// calling it, so a log with none set simply records nothing.
TClientFormStatsLog& ClientFormStatsLog() {
  static TClientFormStatsLog log;
  return log;
}

TClientForm* ClientForm() { return GClientForm; }

// ---------------------------------------------------------------- construction

TClientForm::TClientForm(TComponent* owner) : TBaseForm(owner) {
  OnShow = nullptr;  // the framework's own FormShow (no topmost band)
  GClientForm = this;
  BuildStatusBar();
  BuildMenus();
  TrayIcon = new TTrayIcon(this);
  TrayIcon->SetName(L"TrayIcon");
  TrayIcon->BalloonFlags = bfInfo;
  TrayIcon->OnClick = [this](::TObject*) { RestoreFromTray(); };
  // Must run before the cookie hook below can be called, since that hook switches two of these
  // timers. They are created switched off, so no job runs before FormCreate or a later event
  // starts it.
  BuildTimers();
  // The first tab's page signals (fight, instance) reach this window.
  ClientSeams().PageSignal = [this](TPageSignal signal) { HandlePageSignal(signal); };
  // A page that switched the server: the save its load end started would
  // look for the game's cookie on the new server, not find it there yet and
  // clear the kept one before the restore could take it over. The restore
  // reloads the main tab, whose load end saves again.
  if (AppSettings())
    Settings().StartCookieRestore = [this] {
      SaveCookieTimer->SetEnabled(false);
      SetCookieTimer->SetEnabled(true);
    };
  // The access-problem fix restarts the client through this window and
  // says so only while the window can be seen.
  OptionsHost().MainFormMinimized = [this] {
    return FInTray || (HandleAllocated() && IsIconic(Handle())) || !Visible();
  };
  OptionsHost().Restart = [this] { Restart(); };
}

TClientForm::~TClientForm() {
  // The hooks are taken back only while this form is still the current one. If another form has
  // been constructed meanwhile, the hooks belong to it and must stay.
  if (GClientForm == this) {
    GClientForm = nullptr;
    ClientSeams().PageSignal = nullptr;
    if (AppSettings()) AppSettings()->StartCookieRestore = nullptr;
    OptionsHost().MainFormMinimized = nullptr;
    OptionsHost().Restart = nullptr;
  }
}

TMenuItem* TClientForm::AddItem(TMenuItem* parent, const std::wstring& name, int32_t text,
                                std::function<void()> click, TShortCut shortCut) {
  auto* item = new TMenuItem(this);
  item->SetName(name);
  // The sign of text chooses the caption: a positive value is a text id, a negative one makes a
  // separator, and 0 leaves the caption empty for the caller to set.
  item->SetCaption(text > 0 ? ClientText(text) : (text < 0 ? L"-" : std::wstring()));
  if (shortCut) item->SetShortCut(shortCut);
  // The item keeps its own copy of the click function, so lambdas made on the caller's stack stay
  // usable. What they capture by reference or pointer must still outlive the item.
  if (click) item->OnClick = [click](::TObject*) { click(); };
  if (parent) parent->Add(item);
  return item;
}

// Creates the menus with the form as owner, before the skin's controls and the tabs exist. The
// click functions therefore read members such as FTabs and PlayerNameComboBox when they run, not
// now. The names given here matter too: Loaded finds some of these menus and items again by name.
void TClientForm::BuildMenus() {
  MainMenu = new TMainMenu(this);
  MainMenu->SetName(L"MainMenu");
  TMenuItem* root = MainMenu->Items();
  MainMenuItem = AddItem(root, L"MainMenuItem", 448, nullptr);
  // Tag 1 marks a top-level item that ToggleFullScreen hides on entering full screen and shows on
  // leaving. ApplyMenuVisibility sets the tag back to 0 for items that are hidden for good.
  MainMenuItem->SetTag(1);
  MinimizeToTrayMenuItem = AddItem(MainMenuItem, L"MinimizeToTrayMenuItem", 0,
                                   [this] { MinimizeToTray(); });
  // The part after the tab is only text beside the caption. The key itself is registered in
  // FormCreate and handled in WndProc, since a menu shortcut would not work while another program
  // has the focus.
  MinimizeToTrayMenuItem->SetCaption(ClientText(ctMinimizeToTray) + L"\tWin+C");
  FullScreenMenuItem = AddItem(MainMenuItem, L"FullScreenMenuItem", 326,
                               [this] { ToggleFullScreen(); }, ShortCut(VK_F11, 0));
  DownloadsMenuItem = AddItem(MainMenuItem, L"DownloadsMenuItem", 502, [this] { ShowDownloads(); });
  PluginsOptionsMenuItem = AddItem(MainMenuItem, L"PluginsOptionsMenuItem", 714,
                                   [this] { RunModal<TLocationPluginForm>(this); });
  ImportPluginSettingsMenuItem = AddItem(MainMenuItem, L"ImportPluginSettingsMenuItem", 59, nullptr);
  ClientOptionsMenuItem = AddItem(MainMenuItem, L"ClientOptionsMenuItem", 327, [this] {
    // The dialog reports two things: whether it was accepted and whether a change needs a restart.
    // After a cancel nothing is touched; otherwise the settings that show in this window are
    // applied at once, with the status bar kept hidden in full screen.
    const auto [accepted, restart] = ShowClientOptionsDialog(this);
    if (!accepted) return;
    TopPanel->SetVisible(true);
    ConnectionStatusPanel->SetWidth(Settings().DebugLevel > 0 ? 200 : 32);
    MainStatusBar->SetVisible(GetOptions().ShowStatusBar && !InFullScreen());
    if (restart) Restart();
  });
  ConnectionSettingsMenuItem = AddItem(MainMenuItem, L"ConnectionSettingsMenuItem", 328, [] {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    // Both the program and the libraries are named with the full system folder, so the search path
    // plays no part. The last argument, 4, opens the connections page of the Internet properties.
    const std::wstring folder = IncludeTrailingSlash(system);
    ShellExecuteW(nullptr, L"open", (folder + L"rundll32.exe").c_str(),
                  (folder + L"shell32.dll,Control_RunDLL " + folder + L"inetcpl.cpl,,4").c_str(),
                  nullptr, SW_SHOWNORMAL);
  });
  ClientLineMenuItem = AddItem(MainMenuItem, L"ClientLineMenuItem", 687, nullptr);
  ClientProdLineMenuItem = AddItem(ClientLineMenuItem, L"ClientProdLineMenuItem", 688,
                                   [this] { ChooseUpdateLine(0); });
  ClientAlphaLineMenuItem = AddItem(ClientLineMenuItem, L"ClientAlphaLineMenuItem", 690,
                                    [this] { ChooseUpdateLine(2); });
  LoginSettingsMenuItem = AddItem(MainMenuItem, L"LoginSettingsMenuItem", 153,
                                  [] { ShowLoginSettingsDialog(); });
  // The tools' settings, in the tools' order (their plug-ins set the
  // clicks).
  FavoritesSettingsMenuItem = AddItem(MainMenuItem, L"FavoritesSettingsMenuItem", 217, nullptr);
  ScreenshotsSettingsMenuItem = AddItem(MainMenuItem, L"ScreenshotsSettingsMenuItem", 423, nullptr);
  // The click function is looked up when the item is chosen, so a plug-in may set it long after
  // the menu was built. Until then a click does nothing.
  ScreenCamSettingsMenuItem = AddItem(MainMenuItem, L"ScreenCamSettingsMenuItem", 432, [this] {
    if (ScreenCamSettingsClick) ScreenCamSettingsClick();
  });
  ComplectSettingsMenuItem = AddItem(MainMenuItem, L"ComplectSettingsMenuItem", 446, nullptr);
  ChatSettingsMenuItem = AddItem(MainMenuItem, L"ChatSettingsMenuItem", 496, [this] {
    if (ChatSettingsClick) ChatSettingsClick();
  });
  CacheSettingsMenuItem = AddItem(MainMenuItem, L"CacheSettingsMenuItem", 457,
                                  [this] { RunLocalCleaning(); });
  AddItem(MainMenuItem, L"", -1, nullptr);
  ExitMenuItem = AddItem(MainMenuItem, L"ExitMenuItem", 329, [this] { Close(); },
                         ShortCut(VK_F4, ssAlt));
  SoundMenuItem = AddItem(root, L"SoundMenuItem", 244,
                          [this] { RunModal<TClientOptionsSignalsForm>(this); });
  SoundMenuItem->SetTag(1);
  ChatHeightServiceMenuItem = AddItem(root, L"ChatHeightServiceMenuItem", 320, nullptr);
  ChatHeightServiceMenuItem->SetTag(1);
  ToggleChatMode2MenuItem =
      AddItem(ChatHeightServiceMenuItem, L"ToggleChatMode2MenuItem", 330,
              [this] { SetChatMode(ToggleChatMode(FChatMode, 2)); }, ShortCut(VK_F7, 0));
  ToggleChatMode3MenuItem =
      AddItem(ChatHeightServiceMenuItem, L"ToggleChatMode3MenuItem", 331,
              [this] { SetChatMode(ToggleChatMode(FChatMode, 3)); }, ShortCut(VK_F8, 0));
  AddItem(ChatHeightServiceMenuItem, L"ChatPanelHeightFormMenuItem", 332,
          [this] { RunModal<TChatPanelHeightForm>(this); });
  HelpMenuItem = AddItem(root, L"HelpMenuItem", 322, nullptr);
  HelpMenuItem->SetTag(1);
  AboutMenuItem = AddItem(HelpMenuItem, L"AboutMenuItem", 334,
                          [this] {
    // The dialog's class comes from the settings as a factory function. When there is none, the
    // item does nothing; otherwise the smart pointer frees the dialog after it closes.
    if (const TAppSettings::TFormFactory make = Settings().GetAboutFormClass()) {
      TComponentPtr<TCustomForm> dialog(make(this));
      dialog->AfterConstruction();
      dialog->ShowModal();
    }
  });
  ErrorMenuItem = AddItem(root, L"ErrorMenuItem", 323, nullptr);
  ErrorMenuItem->SetTag(1);
  LocalCleaningMenuItem = AddItem(ErrorMenuItem, L"LocalCleaningMenuItem", 457,
                                  [this] { RunLocalCleaning(); });
  GlobalCleaningMenuItem = AddItem(ErrorMenuItem, L"GlobalCleaningMenuItem", 458,
                                   [this] { RunGlobalCleaning(); });
  BugReportMenuItem = AddItem(ErrorMenuItem, L"BugReportMenuItem", 335, [this] {
    // The tab list is tested because this item exists from the constructor on, while FTabs is made
    // only in FormCreate and dropped again in FormDestroy.
    if (FTabs) FTabs->OpenInNewTab(Settings().GetBugReportUrlTemplate());
  });
  SendLogsMenuItem = AddItem(ErrorMenuItem, L"SendLogsMenuItem", 25,
                             [this] { ShowSendLogsDialog(FSendLogsShell, this); });
  DebugMenuItem = AddItem(root, L"DebugMenuItem", 452, nullptr);
  DebugMenuItem->SetTag(1);
  LogUrlsMenuItem = AddItem(DebugMenuItem, L"LogUrlsMenuItem", 453, [this] {
    Settings().SetDoLogUrls(!Settings().DoLogUrls);
    LogUrlsMenuItem->SetChecked(Settings().DoLogUrls);
  });
  OpenChromeConsoleMenuItem = AddItem(DebugMenuItem, L"OpenChromeConsoleMenuItem", 0, [this] {
    // The engine's remote-debugging page on this machine.
    if (Settings().RemoteDebuggingPort > 0)
      OpenInSystemBrowser(L"http://localhost:" + std::to_wstring(Settings().RemoteDebuggingPort));
  });
  OpenChromeConsoleMenuItem->SetCaption(L"Chrome console");
  PHMenuItem = AddItem(root, L"PHMenuItem", 685,
                       [] { if (ClientSeams().PHMenuItemClick) ClientSeams().PHMenuItemClick(); });
  PHMenuItem->SetTag(1);

  TrayPopupMenu = new TPopupMenu(this);
  TrayPopupMenu->SetName(L"TrayPopupMenu");
  TrayPopupMenu->SetAutoPopup(false);
  RestoreFromTrayMenuItem = AddItem(TrayPopupMenu->Items(), L"RestoreFromTrayMenuItem", 0,
                                    [this] { RestoreFromTray(); });
  RestoreFromTrayMenuItem->SetCaption(ClientText(ctRestore));
  AddItem(TrayPopupMenu->Items(), L"", -1, nullptr);
  QuitMenuItem = AddItem(TrayPopupMenu->Items(), L"QuitMenuItem", 329, [this] { Close(); });

  // The player-name box's menu: its edit's clipboard commands.
  InfoPopupMenu = new TPopupMenu(this);
  InfoPopupMenu->SetName(L"InfoPopupMenu");
  // Sends one command to the edit window inside the combo box. The box's own handle would not do,
  // as the text and the selection belong to that child window of class Edit. The lambda captures
  // only the form, so the copies in the menu items stay valid after BuildMenus returns.
  auto edit = [this](UINT message) {
    if (!PlayerNameComboBox) return;
    HWND box = FindWindowExW(PlayerNameComboBox->Handle(), nullptr, L"Edit", nullptr);
    // Select all needs a range, from 0 to -1, which an edit takes as its whole text; the clipboard
    // messages take no parameters.
    if (message == EM_SETSEL)
      SendMessageW(box, EM_SETSEL, 0, -1);
    else
      SendMessageW(box, message, 0, 0);
  };
  TMenuItem* copy = AddItem(InfoPopupMenu->Items(), L"InfoCopyMenuItem", 33, [edit] { edit(WM_COPY); });
  TMenuItem* paste = AddItem(InfoPopupMenu->Items(), L"InfoPasteMenuItem", 34, [edit] { edit(WM_PASTE); });
  TMenuItem* cut = AddItem(InfoPopupMenu->Items(), L"InfoCutMenuItem", 36, [edit] { edit(WM_CUT); });
  TMenuItem* all = AddItem(InfoPopupMenu->Items(), L"InfoSelectAllMenuItem", 37,
                           [edit] { edit(EM_SETSEL); });
  AddItem(InfoPopupMenu->Items(), L"", -1, nullptr);
  AddItem(InfoPopupMenu->Items(), L"InfoClearHistoryMenuItem", 0, [this] {
    if (PlayerNameComboBox) PlayerNameComboBox->ClearItems();
  })->SetCaption(L"Clear history");
  // Updates the items just before the menu opens. Copy and cut need a selection, that is an end
  // beyond its start: from 2 to 5 enables them, from 3 to 3 is a bare caret and disables them.
  InfoPopupMenu->OnPopup = [this, copy, paste, cut, all](::TObject*) {
    if (!PlayerNameComboBox) return;
    HWND box = FindWindowExW(PlayerNameComboBox->Handle(), nullptr, L"Edit", nullptr);
    DWORD from = 0, to = 0;
    SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    copy->SetEnabled(to > from);
    cut->SetEnabled(to > from);
    paste->SetEnabled(IsClipboardFormatAvailable(CF_UNICODETEXT));
    all->SetEnabled(!PlayerNameComboBox->Text().empty());
  };
  pmContext = new TPopupMenu(this);
  pmContext->SetName(L"pmContext");
  AddItem(pmContext->Items(), L"pmBack", 14, [this] { FTabs->GoBack(); });
  AddItem(pmContext->Items(), L"pmForward", 17, [this] { FTabs->GoForward(); });
  AddItem(pmContext->Items(), L"pmRefresh", 633, [this] { FTabs->Reload(); });
  AddItem(pmContext->Items(), L"pmCopy", 33, [this] { ExecuteBrowserContextCommand(5); });
  AddItem(pmContext->Items(), L"pmPaste", 34, [this] { ExecuteBrowserContextCommand(6); });
  AddItem(pmContext->Items(), L"pmOpenLinkInNewTab", 625, [this] { ExecuteBrowserContextCommand(3); });
  AddItem(pmContext->Items(), L"pmOpenLinkInBrowser", 626, [this] { ExecuteBrowserContextCommand(4); });
  AddItem(pmContext->Items(), L"pmCopyLink", 629, [this] { ExecuteBrowserContextCommand(2); });
  BuildBrowserPopupMenu();
}

// Builds the page menu from a table and files its items in BrowserMenuItems under their command
// numbers. PrepareBrowserContextMenu shows and hides them by these numbers, and
// ExecuteBrowserContextCommand carries them out, so the three must agree. The table covers 0 to 11
// without a gap; a missing number would leave an item that the other methods cannot use.
void TClientForm::BuildBrowserPopupMenu() {
  BrowserPopupMenu = new TPopupMenu(this);
  BrowserPopupMenu->SetName(L"BrowserPopupMenu");
  BrowserPopupMenu->SetAutoPopup(false);
  struct TEntry {
    const wchar_t* Name;
    int32_t Text;     // 0: a separator
    int32_t Command;
  };
  static constexpr TEntry entries[] = {
      {L"bpUndo", 38, 7},          {L"bpRedo", -1, 8},           {L"", 0, -1},
      {L"bpCut", 36, 9},           {L"bpCopy", 33, 5},           {L"bpPaste", 34, 6},
      {L"bpDelete", 23, 10},       {L"", 0, -1},                 {L"bpSelectAll", 37, 11},
      {L"", 0, -1},                {L"bpCopyLink", 629, 2},      {L"bpOpenLinkInTab", 625, 3},
      {L"bpOpenLinkInBrowser", 626, 4}, {L"", 0, -1},            {L"bpBack", 14, 0},
      {L"bpForward", 17, 1},
  };
  for (const TEntry& entry : entries) {
    if (entry.Text == 0) {
      auto* separator = new TMenuItem(this);
      separator->SetCaption(L"-");
      BrowserPopupMenu->Items()->Add(separator);
      continue;
    }
    const int32_t command = entry.Command;
    // The negative text of the Redo entry is raised to 0, because AddItem would take a negative
    // value for a separator. The entry gets its fixed caption afterwards.
    TMenuItem* item = AddItem(BrowserPopupMenu->Items(), entry.Name, std::max(entry.Text, 0),
                              [this, command] { ExecuteBrowserContextCommand(command); });
    if (entry.Text < 0) item->SetCaption(L"Redo");  // no translated text of its own
    BrowserMenuItems[command] = item;
  }
}

// The two left panels are added before the client-aligned one, which takes the room they leave;
// its width of 100 is only a starting value. FormCreate later sets the connection panel's width to
// 200 or 32 by the debug level.
void TClientForm::BuildStatusBar() {
  MainStatusBar = new TPanel(this);
  MainStatusBar->SetName(L"MainStatusBar");
  MainStatusBar->SetAlign(alBottom);
  MainStatusBar->SetHeight(18);
  MainStatusBar->SetBevelOuter(bvNone);
  MainStatusBar->SetShowCaption(false);
  MainStatusBar->SetParent(this);
  auto panel = [this](const wchar_t* name, TAlign align, int width) {
    auto* p = new TPanel(this);
    p->SetName(name);
    p->SetShowCaption(false);
    p->SetBevelOuter(bvLowered);
    p->SetWidth(width);
    p->SetAlign(align);
    p->SetParent(MainStatusBar);
    return p;
  };
  ConnectionStatusPanel = panel(L"ConnectionStatusPanel", alLeft, 185);
  ScreenCamStatusPanel = panel(L"ScreenCamStatusPanel", alLeft, 190);
  BrowserStatusPanel = panel(L"BrowserStatusPanel", alClient, 100);
  ConnectionStatusLabel = new TLabel(this);
  ConnectionStatusLabel->SetName(L"ConnectionStatusLabel");
  ConnectionStatusLabel->SetBounds(20, 2, 160, 14);
  ConnectionStatusLabel->SetParent(ConnectionStatusPanel);
  BrowserStatusLabel = new TLabel(this);
  BrowserStatusLabel->SetName(L"BrowserStatusLabel");
  BrowserStatusLabel->SetBounds(4, 2, 400, 14);
  BrowserStatusLabel->SetParent(BrowserStatusPanel);
}

// Creates a timer that belongs to the form and runs job on each tick. It is enabled last, when the
// interval and the handler are in place. An exception derived from std::exception is logged and
// ends only that tick, so the timer goes on.
vcl::TTimer* TClientForm::AddTimer(uint32_t interval, bool enabled, std::function<void()> job) {
  auto* timer = new vcl::TTimer(this);
  timer->SetEnabled(false);
  timer->SetInterval(interval);
  timer->SetOnTimer([job](::TObject*) {
    try {
      job();
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, LogTag);
    }
  });
  timer->SetEnabled(enabled);
  return timer;
}

// Creates the form's timers, each of them stopped. Some run periodically after FormCreate has
// started them; others are one-shot and switch themselves off in their job. A job that must stay
// out of the engine's message pump returns early with its timer still on, so the next tick tries
// again.
void TClientForm::BuildTimers() {
  AutoUpdateTimer = AddTimer(600000, false, [this] { AutoUpdateTick(); });
  UpdateFormTimer = AddTimer(1000, false, [this] {
    RefreshDownloads();
    SaveGeometryWhenMoved();
  });
  CheckLogTimer = AddTimer(20000, false, [this] { CheckLogTick(); });
  TopControlsTimer = AddTimer(300, false, [this] { TopControlsTick(); });
  // A single late attempt for full screen entered before there was a page. The mode is tested
  // again because the user may have left it within the 300 ms.
  FullScreenWithTopControlsTimer = AddTimer(300, false, [this] {
    FullScreenWithTopControlsTimer->SetEnabled(false);
    if (InFullScreen()) ExpandPageControl(true);
  });
  QualityTimer = AddTimer(1000, false, [this] { QualityTick(); });
  BanDetectTimer = AddTimer(TAccessProbe::FirstIntervalMs, false, [this] { BanDetectTick(); });
  BanFixTimer = AddTimer(300, false, [this] { BanFixTick(); });
  ContextMenuTimer = AddTimer(20, false, [this] {
    if (IsInCefMessagePump()) return;
    ContextMenuTimer->SetEnabled(false);
    PopUpBrowserContextMenu();
  });
  SaveCookieTimer = AddTimer(100, false, [this] {
    if (IsInCefMessagePump()) return;
    // Switched off before the work, not after it, so that a request made while the cookies are
    // being saved starts the timer again and is not lost.
    SaveCookieTimer->SetEnabled(false);
    SaveCookies();
  });
  SetCookieTimer = AddTimer(100, false, [this] {
    if (IsInCefMessagePump()) return;
    SetCookieTimer->SetEnabled(false);
    // The cookies go in before the main tab is reloaded, so that the new request can already carry
    // them.
    RestoreCookies();
    if (FTabs) FTabs->ReloadMain();
  });
  AuthorizationTimer = AddTimer(300000, false, [this] { CheckAuthorization(); });
  IpSpecTimer = AddTimer(IpSpecRefreshMs, false, [] { RequestIpSpecRefresh(); });
  // The browsers of closed tabs and pop-ups are let go outside the engine's
  // message pump (their last release may run the engine's clean-up).
  CloseBrowserTimer = AddTimer(20, false, [this] {
    if (IsInCefMessagePump()) return;
    CloseBrowserTimer->SetEnabled(false);
    std::vector<TCefPtr<ICefBrowser>> released;
    // The swap empties the queue before anything is released; the browsers go when the local
    // vector leaves scope. A browser queued by such a release lands in the member, not in the
    // vector being destroyed, and starts the timer again.
    released.swap(FCloseBrowsers);
  });
}

template <class T>
T* TClientForm::Optional(const std::wstring& name) {
  // Gives null both when no component has the name and when the one found is of another type, so
  // callers need just one test.
  return dynamic_cast<T*>(FindComponent(name));
}

template <class T>
T* TClientForm::Required(const std::wstring& name) {
  T* found = Optional<T>(name);
  if (!found) {
    // The log names the control, while the exception carries only a general text. A skin without a
    // control that the form depends on thus stops the start here and not at a later null pointer.
    GlobalDebug().Error(L"Required control missing: " + name, LogTag);
    throw Exception(L"Application Error");
  }
  return found;
}

// Takes the skin's controls into the members. Required ones raise an exception when absent; the
// player controls are demanded only with their features switched on, so code that uses them has to
// test for null. The lookups whose result is dropped only check that the component exists under
// that name and type.
void TClientForm::Loaded() {
  NavBackSpeedButton = Required<TSpeedButton>(L"NavBackSpeedButton");
  NavForwardSpeedButton = Required<TSpeedButton>(L"NavForwardSpeedButton");
  NavGoSpeedButton = Required<TSpeedButton>(L"NavGoSpeedButton");
  NavRefreshSpeedButton = Required<TSpeedButton>(L"NavRefreshSpeedButton");
  UrlComboBox = Required<TComboBoxEx>(L"UrlComboBox");
  Required<TMainMenu>(L"MainMenu");
  Required<TPopupMenu>(L"TrayPopupMenu");
  TopPanel = Required<TPanel>(L"TopPanel");
  MainButtonsPanel = Required<TPanel>(L"MainButtonsPanel");
  Required<TMenuItem>(L"ClientLineMenuItem");
  Required<TMenuItem>(L"HelpMenuItem");
  Required<TMenuItem>(L"ErrorMenuItem");
  if (HasFeature(cfPlayerInfo)) {
    NavInfoSpeedButton = Required<TSpeedButton>(L"NavInfoSpeedButton");
    PlayerNameComboBox = Required<TComboBox>(L"PlayerNameComboBox");
    if (HasFeature(cfEffectsInfo))
      NavEffectsInfoSpeedButton = Required<TSpeedButton>(L"NavEffectsInfoSpeedButton");
  }
  if (HasFeature(cfPrivateMessage)) PrvSpeedButton = Required<TSpeedButton>(L"PrvSpeedButton");
  FullScreenSpeedButton = Optional<TSpeedButton>(L"FullScreenSpeedButton");
  FoodSpeedButton = Optional<TSpeedButton>(L"FoodSpeedButton");
  // The page control is not looked up but created here, aligned to the room the other controls
  // leave. MakeTabList later needs it to be a TClientPageControl.
  MainPageControl = new TClientPageControl(this);
  MainPageControl->SetName(L"MainPageControl");
  MainPageControl->SetAlign(alClient);
  MainPageControl->SetShowHint(true);
  MainPageControl->SetParent(this);
}

void TClientForm::DoCreate() {
  // The form's own setup comes before the inherited step, so whatever that step triggers finds the
  // tabs, buttons and timers ready.
  FormCreate();
  TBaseForm::DoCreate();
}

void TClientForm::SetComponentAvailable(TComponent* component, bool available) {
  // A null component matches neither cast and is passed over. FormCreate relies on this when it
  // hands in lookups of buttons that a skin may not have.
  if (auto* item = dynamic_cast<TMenuItem*>(component)) {
    item->SetEnabled(available);
    item->SetVisible(available);
  } else if (auto* control = dynamic_cast<TControl*>(component)) {
    control->SetEnabled(available);
    control->SetVisible(available);
  }
}

namespace {

// A BOOL(void) export of the visual-style library; false when it is missing.
bool AskThemeLibrary(const char* name) {
  HMODULE library = LoadLibraryW(L"uxtheme.dll");
  if (!library) return false;
  auto* call = GetProcAs<BOOL(WINAPI*)()>(library, name);
  const bool answer = call && call();
  FreeLibrary(library);
  return answer;
}

}  // namespace

bool TClientForm::ThemesAvailable() {
  HMODULE library = LoadLibraryW(L"uxtheme.dll");
  // The library is loaded only to see whether it is there and is released at once, which gives
  // back the reference just taken.
  if (library) FreeLibrary(library);
  return library != nullptr;
}

// Both answers must be yes: the application is drawn with visual styles, and the user has a theme
// switched on. The library is asked the second question only after a yes to the first.
bool TClientForm::ThemesEnabled() { return AskThemeLibrary("IsAppThemed") && AskThemeLibrary("IsThemeActive"); }

// Fits the menus to the features, the debug level and the addresses that are set. It has to run
// before the first ToggleFullScreen, because its last step settles which top-level items that
// method may show again.
void TClientForm::ApplyMenuVisibility() {
  TAppSettings& s = Settings();
  BugReportMenuItem->SetVisible(HasFeature(cfBugReport) && !s.GetBugReportUrlTemplate().empty());
  SendLogsMenuItem->SetVisible(HasFeature(cfBugReport) && !s.GetSendLogsUrlTemplate().empty());
  LoginSettingsMenuItem->SetVisible(HasFeature(cfLoginSettings));
  DebugMenuItem->SetVisible(s.DebugLevel > 2);
  ChatHeightServiceMenuItem->SetVisible(HasFeature(cfChatPanelHeight));
  if (!HasFeature(cfChatPanelHeight)) {
    // Hiding the menu is not enough to stop F7 and F8: FindAnyShortCut also finds hidden items, so
    // in full screen the keys would still change the chat mode.
    ToggleChatMode2MenuItem->SetShortCut(0);
    ToggleChatMode3MenuItem->SetShortCut(0);
  }
  SoundMenuItem->SetVisible(HasFeature(cfFightSignals | cfInstanceSignals | cfSoundMenu));
  PHMenuItem->SetVisible(HasFeature(cfPartnerLauncher));
  LogUrlsMenuItem->SetChecked(s.DoLogUrls);
  ClientLineMenuItem->SetVisible(HasFeature(cfUpdateLineMenu) && s.DebugLevel > 3);
  ClientProdLineMenuItem->SetChecked(s.UpdateLine == 0);
  ClientAlphaLineMenuItem->SetChecked(s.UpdateLine == 2);
  GlobalCleaningMenuItem->SetVisible(false);
  // Without this step, leaving full screen would show items that the features have switched off,
  // since ToggleFullScreen makes each item with tag 1 visible again.
  TMenuItem* root = MainMenu->Items();
  for (int i = 0; i < root->Count(); ++i)
    if (root->Items(i)->Tag() == 1 && !root->Items(i)->Visible()) root->Items(i)->SetTag(0);
}

// Finishes the window after Loaded. The order matters in several places: the tab list is made
// before the button clicks that use it, tools are switched off before the plug-ins install
// themselves, and the tool buttons are arranged after that. The hot key and the resize and close
// handlers come last.
void TClientForm::FormCreate() {
  TAppSettings& s = Settings();
  FProbe.SetProblemType = [](int32_t type) {
    GetOptions().SetInetAccessProblemType(static_cast<uint8_t>(type));
  };
  FProbe.GetProblemType = [] { return static_cast<int32_t>(GetOptions().InetAccessProblemType); };
  // Both timers start together, but BanFixTick does nothing while the detecting timer runs. The
  // fix is thus applied only after the probe has come to its end.
  BanDetectTimer->SetEnabled(true);
  BanFixTimer->SetEnabled(true);
  MainStatusBar->SetVisible(GetOptions().ShowStatusBar);
  ApplyMenuVisibility();
  ConnectionStatusPanel->SetWidth(s.DebugLevel > 0 ? 200 : 32);
  if (s.DebugLevel == 0) ConnectionStatusLabel->SetCaption(std::wstring());
  ScreenCamStatusPanel->SetVisible(false);
  SetMenu(MainMenu);
  TSizeConstraints limits;
  limits.MinWidth = 640;
  limits.MinHeight = 480;
  SetConstraints(limits);
  FStartTick = GetTickCount();
  FLastSample = FStartTick;
  RestoreGeometry();
  // The member keeps the number of earlier starts and the file gets one more: on the first start
  // the counter is 0 and 1 is stored. StatsReportUrl reports the member.
  StartCounter = ClientIni().ReadInteger(L"Main", L"StartCounter", 0);
  ClientIni().WriteInteger(L"Main", L"StartCounter", StartCounter + 1);
  SetCaption(s.ProductTitle);
  TrayIcon->SetHint(s.ProductTitle);
  TrayIcon->BalloonHint = s.ProductTitle;
  TrayIcon->SetPopupMenu(TrayPopupMenu);
  UpdateTrayIcon();
  BuildTrayIconLists();
  BuildFullScreenControls();
  LoadLists();
  UrlComboBox->SetAutoCompleteOptions(acoAutoSuggest | acoAutoAppend);
  UrlComboBox->OnKeyDown = [this](::TObject*, WORD& key, TShiftState) { UrlBoxKeyDown(key); };
  UrlComboBox->OnCloseUp = [this](::TObject*) {
    // The index is negative when the list closes without a choice; then nothing is loaded.
    if (UrlComboBox->ItemIndex() >= 0 && FTabs)
      FTabs->LoadInActive(UrlComboBox->Items(UrlComboBox->ItemIndex()));
  };
  // The box starts disabled and is enabled only by ActiveTabChanged, when a tab other than the
  // main one becomes active.
  UrlComboBox->SetEnabled(false);
  // A factory set from outside comes first. When it is empty or returns null, MakeTabList supplies
  // the list, so the navigation buttons wired below can use FTabs without a test.
  FTabs = ClientFormTabsFactory() ? ClientFormTabsFactory()(*this) : nullptr;
  if (!FTabs) FTabs = MakeTabList();
  if (PlayerNameComboBox) {
    PlayerNameComboBox->SetPopupMenu(InfoPopupMenu);
    PlayerNameComboBox->OnKeyPress = [this](::TObject*, wchar_t& key) {
      if (key != L'\r') return;
      // Clearing the character marks Enter as handled, so the edit does not process it as well.
      key = 0;
      ShowPlayerInfo(false);
    };
  }
  if (NavInfoSpeedButton) NavInfoSpeedButton->OnClick = [this](::TObject*) { ShowPlayerInfo(false); };
  if (NavEffectsInfoSpeedButton)
    NavEffectsInfoSpeedButton->OnClick = [this](::TObject*) { ShowPlayerInfo(true); };
  if (PrvSpeedButton) PrvSpeedButton->SetHint(ClientText(ctPrivateMessage));
  NavBackSpeedButton->OnClick = [this](::TObject*) { FTabs->GoBack(); };
  NavForwardSpeedButton->OnClick = [this](::TObject*) { FTabs->GoForward(); };
  NavRefreshSpeedButton->OnClick = [this](::TObject*) { FTabs->Reload(); };
  NavGoSpeedButton->OnClick = [this](::TObject*) { NavigateFromUrlBox(); };
  // Tool buttons wait for their plug-ins (full screen has none).
  for (const wchar_t* name : {L"FoodSpeedButton", L"ChatSpeedButton", L"DressSpeedButton",
                              L"SlotsSpeedButton", L"FavoritesSpeedButton", L"NotepadSpeedButton",
                              L"RadioSpeedButton", L"ReminderSpeedButton", L"ScreenCamSpeedButton",
                              L"ScreenshotsSpeedButton", L"MusicSpeedButton",
                              L"SuperstrikeSpeedButton"})
    SetComponentAvailable(FindComponent(name), false);
  // So do the settings items of the tools.
  SetComponentAvailable(ChatSettingsMenuItem, false);
  SetComponentAvailable(FavoritesSettingsMenuItem, false);
  SetComponentAvailable(ComplectSettingsMenuItem, false);
  SetComponentAvailable(ScreenshotsSettingsMenuItem, false);
  SetComponentAvailable(ScreenCamSettingsMenuItem, false);
  if (FoodSpeedButton) FoodSpeedButton->SetHint(GetFoodButtonHint());
  if (FullScreenSpeedButton) {
    FullScreenSpeedButton->OnClick = [this](::TObject*) { ToggleFullScreen(); };
    FullScreenSpeedButton->SetHint(ClientText(ctFullscreen));
    if (SkinForm())
      if (TSkinImage* image = SkinForm()->FindImage(L"FullScreenOnImage"))
        FullScreenSpeedButton->Glyph().Assign(image->Picture);
  }
  // Has to follow the block that switches the tools off; in the other order, that block would
  // disable again whatever a plug-in had just made available. BuildPluginButtons comes later
  // still, so that hints set during the installation reach its list.
  for (const std::unique_ptr<TObject>& plugin : s.Plugins)
    if (auto* instance = dynamic_cast<TPluginInstance*>(plugin.get())) instance->Install();
  // The option is in minutes and counts as at least 1, so a stored 0 cannot make the timer run
  // without pause. A value of 30 gives 30 * 60000 = 1800000 ms.
  AutoUpdateTimer->SetInterval(static_cast<uint32_t>(std::max(GetOptions().AutoUpdateInterval, 1)) * 60000);
  AutoUpdateTimer->SetEnabled(!s.NoContentUpdate && static_cast<bool>(ClientSeams().RunContentUpdate));
  UpdateFormTimer->SetEnabled(true);
  CheckLogTimer->SetEnabled(true);
  QualityTimer->SetEnabled(true);
  IpSpecTimer->SetEnabled(true);
  // The IP rules are refreshed now, then every two hours; the sampler of
  // memory and processor load runs for the form's life.
  RequestIpSpecRefresh();
  FSysInfo = NewThread<TSysInfoThread>();
  StartStatsLog();
  FEvents = std::make_unique<TUIThreadQueue>(L"TClientForm", [] { return !IsInCefMessagePump(); });
  BuildPluginButtons();
  // The atom serves as the hot key's number, which WM_HOTKEY brings back in WParam. It stays in
  // use until FormDestroy, which first unregisters the key and then deletes the atom.
  FHotKey = GlobalAddAtomW(L"Hotkey2");
  // Key code 67 is the letter C. A failure is only logged, since the tray commands in the menus
  // work without the key.
  if (!RegisterHotKey(Handle(), FHotKey, MOD_WIN, 67))
    GlobalDebug().Message(L"Win+C is held by another program", LogTag);
  // Set this late, so that the size changes made during the setup above do not run FormResize.
  OnResize = [this](::TObject*) { FormResize(); };
  OnClose = [this](::TObject*, TCloseAction& action) { FormClose(action); };
  Application->OnMinimize = [this](::TObject*) { MinimizeRequested(); };
  Application->OnRestore = [this](::TObject*) { FormResize(); };
}

// Makes the real tab list and gives it its ways back into the form as a set of callbacks. They
// capture the form, so the list must not outlive it; FormDestroy drops the list. With a page
// control of another type, a list without tabs takes its place.
std::unique_ptr<IClientFormTabs> TClientForm::MakeTabList() {
  auto* pages = dynamic_cast<TClientPageControl*>(MainPageControl);
  if (!pages) return NewNoTabs();
  TTabListFormEvents events;
  events.TitleChanged = [this](TTab* tab) {
    // Titles of background tabs are ignored, since the address box and the buttons describe the
    // active tab only.
    if (TabList() && tab == TabList()->ActiveTab) UpdateNavigation();
  };
  events.StatusChanged = [this](TTab*, const std::wstring& text) {
    BrowserStatusLabel->SetCaption(text);
  };
  events.MinimizeToTray = [this] { MinimizeToTray(); };
  // The list cannot save cookies directly; it only starts the timer, whose job waits until the
  // message pump has been left.
  events.StartCookieSave = [this] { SaveCookieTimer->SetEnabled(true); };
  events.QueueBrowserClose = [this](const TCefPtr<ICefBrowser>& browser) { QueueBrowserClose(browser); };
  events.ContextMenu = [this](TTab* tab, const TCefPtr<ICefFrame>& frame,
                              const TCefPtr<ICefContextMenuParams>& params,
                              const TCefPtr<ICefMenuModel>& model) {
    PrepareBrowserContextMenu(tab, frame, params, model);
  };
  events.ContextMenuCommand = [this](TTab*, const TCefPtr<ICefFrame>&,
                                     const TCefPtr<ICefContextMenuParams>&, int commandId) {
    // The result tells the engine whether the command was dealt with here; a number outside the
    // menu's own range gives false.
    return ExecuteBrowserContextCommand(commandId);
  };
  events.SetActiveControl = [this](TWinControl* control) {
    if (control->CanFocus()) SetActiveControl(control);
  };
  events.ActiveTabChanged = [this] {
    TTabList* list = TabList();
    if (!list) return;
    UrlComboBox->SetEnabled(list->ActiveTab && list->ActiveTab != list->MainTab);
    UpdateNavigation();
  };
  PageBridgeHooks().SignalFarmFinish = [this] { SignalFarmFinish(Settings().FarmText); };
  return NewTabListTabs(pages, std::move(events));
}

// Brings the address box and the navigation buttons in line with the active tab. It is called when
// the active tab or its title changes and does nothing while there is no active tab.
void TClientForm::UpdateNavigation() {
  TTabList* list = TabList();
  if (!list || !list->ActiveTab) return;
  TTab* tab = list->ActiveTab;
  const std::wstring url = tab->GetDisplayUrl();
  UrlComboBox->SetText(url);
  // The main tab's address is shown but not kept in the history, and neither is an empty address.
  // PutFirst moves a known address to the top instead of adding it twice.
  if (tab != list->MainTab && !url.empty()) PutFirst(*UrlComboBox, url);
  // Once the player's name is known, the main tab holds the running game. Back and forward are
  // then blocked there, whatever the page itself would allow.
  const bool nickKnown = tab == list->MainTab && !list->Nick.empty();
  NavBackSpeedButton->SetEnabled(!nickKnown && tab->CanGoBack);
  NavForwardSpeedButton->SetEnabled(!nickKnown && tab->CanGoForward);
  NavGoSpeedButton->SetEnabled(tab != list->MainTab);
}

// Collects the tool buttons that the panel really has, reads their stored order and visibility,
// and offers them to other code through two hooks. A button without a stored order gets its place
// in the collection so far, so a new profile starts in the panel's own order.
void TClientForm::BuildPluginButtons() {
  static const wchar_t* const names[] = {
      L"FoodSpeedButton",     L"ChatSpeedButton",     L"DressSpeedButton",
      L"SlotsSpeedButton",    L"FavoritesSpeedButton", L"NotepadSpeedButton",
      L"RadioSpeedButton",    L"ReminderSpeedButton", L"ScreenCamSpeedButton",
      L"ScreenshotsSpeedButton", L"FullScreenSpeedButton", L"MusicSpeedButton"};
  TUnicodeIniFile& ini = ClientIni();
  FPluginButtons.clear();
  for (int i = 0; i < MainButtonsPanel->ControlCount(); ++i) {
    auto* button = dynamic_cast<TSpeedButton*>(MainButtonsPanel->Controls(i));
    if (!button) continue;
    for (const wchar_t* name : names) {
      if (button->Name() != name) continue;
      TPluginButton entry;
      entry.Info.Name = name;
      entry.Info.Hint = button->Hint().empty() ? name : button->Hint();
      entry.Info.Order = ini.ReadInteger(L"PluginsInfo", entry.Info.Name + L"Order",
                                         static_cast<int32_t>(FPluginButtons.size()));
      entry.Info.Visible = ini.ReadBool(L"PluginsInfo", entry.Info.Name, true);
      entry.Button = button;
      FPluginButtons.push_back(entry);
    }
  }
  // The stable sort leaves buttons with equal numbers in panel order. The numbers are then
  // rewritten without gaps and stored: 0, 4, 4 become 0, 1, 2.
  std::stable_sort(FPluginButtons.begin(), FPluginButtons.end(),
                   [](const TPluginButton& a, const TPluginButton& b) {
                     return a.Info.Order < b.Info.Order;
                   });
  for (size_t i = 0; i < FPluginButtons.size(); ++i) {
    FPluginButtons[i].Info.Order = static_cast<int32_t>(i);
    ini.WriteInteger(L"PluginsInfo", FPluginButtons[i].Info.Name + L"Order",
                     static_cast<int32_t>(i));
  }
  // The pointers lead into the vector's slots. ArrangeToolButtons sorts that vector, after which a
  // pointer may describe another button, so callers should fetch the list again after arranging.
  PluginButtons() = [this] {
    std::vector<TPluginButtonInfo*> list;
    for (TPluginButton& entry : FPluginButtons) list.push_back(&entry.Info);
    return list;
  };
  ArrangePluginButtons() = [this] { ArrangeToolButtons(); };
  ArrangeToolButtons();
}

// Places the visible buttons from the panel's right edge to the left, starting with the last in
// order, so the order reads from left to right. It sorts first because a caller may have changed
// the order numbers through the pointers it was given.
void TClientForm::ArrangeToolButtons() {
  std::stable_sort(FPluginButtons.begin(), FPluginButtons.end(),
                   [](const TPluginButton& a, const TPluginButton& b) {
                     return a.Info.Order < b.Info.Order;
                   });
  int right = MainButtonsPanel->ClientWidth();
  for (auto it = FPluginButtons.rbegin(); it != FPluginButtons.rend(); ++it) {
    TSpeedButton* button = it->Button;
    if (!it->Info.Visible) button->SetVisible(false);
    // A button that is hidden for any reason, such as a tool that no plug-in has made available,
    // takes no room, so no gap appears.
    if (!button->Visible()) continue;
    // Each button uses its width plus 3 pixels. In a panel 300 wide, a 24-pixel button moves right
    // to 273 and sits from 275 to 299; the next one goes to 246 and sits from 248 to 272.
    right -= button->Width() + 3;
    button->SetBounds(right + 2, button->Top(), button->Width(), button->Height());
  }
}

// Builds the minimize, restore and close buttons that replace the caption bar in full screen. The
// panel is one pixel wide in the normal window; ToggleFullScreen widens it to 59, enough for the
// last button, which ends at 41 + 16 = 57.
void TClientForm::BuildFullScreenControls() {
  FullScreenControlsPanel = new TPanel(this);
  FullScreenControlsPanel->SetName(L"FullScreenControlsPanel");
  FullScreenControlsPanel->SetBevelOuter(bvNone);
  FullScreenControlsPanel->SetShowCaption(false);
  FullScreenControlsPanel->SetAlign(alRight);
  FullScreenControlsPanel->SetWidth(1);
  FullScreenControlsPanel->SetParent(TopPanel);
  struct TButtonDesc {
    const wchar_t* Name;
    int Left;
    const wchar_t* Image;
    std::function<void()> Click;
  };
  const TButtonDesc buttons[] = {
      {L"MinimizeSpeedButton", 3, L"MinimizeFormImage", [] { Application->Minimize(); }},
      {L"MaximizeSpeedButton", 21, L"MaximizeFormImage", [this] { ToggleFullScreen(); }},
      {L"CloseSpeedButton", 41, L"CloseFormImage", [this] { Close(); }}};
  for (const TButtonDesc& desc : buttons) {
    auto* button = new TSpeedButton(this);
    button->SetName(desc.Name);
    button->SetFlat(true);
    button->SetBounds(desc.Left, 3, 16, 18);
    if (SkinForm())
      if (TSkinImage* image = SkinForm()->FindImage(desc.Image)) button->Glyph().Assign(image->Picture);
    auto click = desc.Click;
    button->OnClick = [click](::TObject*) { click(); };
    button->SetParent(FullScreenControlsPanel);
  }
}

void TClientForm::RestoreGeometry() {
  if (RestoreFormBounds(*this, Name())) {
    // Taken before the window is maximized, so it holds the normal bounds. SaveGeometryWhenMoved
    // then sees no change and does not write back what has just been read.
    FLastSaved = BoundsRect();
    const int state = ClientIni().ReadInteger(L"fMain", L"State", 0);
    if (state == wsMaximized) SetWindowState(wsMaximized);
    return;
  }
  const TMonitor monitor = Screen->MonitorFromPoint(POINT{0, 0});
  const TBounds& work = monitor.WorkareaRect;
  // Without stored bounds the window gets 1060 by 800, cut to the primary monitor's work area:
  // with 1024 by 728 available it becomes exactly that size.
  SetBounds(0, 0, std::min(1060, work.Width), std::min(800, work.Height));
}

void TClientForm::ShowDownloads() {
  // The window is created on first use and then kept. It gets a function and not a list, so each
  // refresh reads the downloads as they are at that moment.
  if (!FDownloads) {
    FDownloads = new TDownloadsForm(this, [this] { return FTabs->Downloads(); });
    FDownloads->AfterConstruction();
  }
  FDownloads->Show();
  FDownloads->BringToFront();
}

// A new download opens the downloads window; progress refreshes it.
void TClientForm::RefreshDownloads() {
  if (!FTabs->TakeDownloadsChanged()) return;
  // Only a different number of downloads brings the window to the front; progress alone refreshes
  // its rows without taking the focus.
  const size_t count = FTabs->Downloads().size();
  if (count != FDownloadCount) {
    FDownloadCount = count;
    ShowDownloads();
  }
  if (FDownloads) FDownloads->RefreshRows();
}

void TClientForm::SaveGeometryWhenMoved() {
  // Bounds are stored only from the normal state. Those of a maximized, minimized or full-screen
  // window would replace the size to which the user wants to return.
  if (WindowState() != wsNormal || InFullScreen() || IsIconic(Handle())) return;
  if (BoundsRect() == FLastSaved) return;
  FLastSaved = BoundsRect();
  SaveFormBounds(*this, Name());
}

void TClientForm::LoadLists() {
  TUnicodeIniFile& ini = ClientIni();
  for (int i = 0;; ++i) {
    std::wstring value;
    // The history has no count: reading ends at the first missing number. SaveLists must therefore
    // number its entries without gaps, while the player names are read by their stored count.
    if (!ini.TryReadString(L"History", L"v" + std::to_wstring(i), value)) break;
    UrlComboBox->AddItem(value);
  }
  if (!PlayerNameComboBox) return;
  const int count = ini.ReadInteger(L"PlayerInfo", L"Count", 0);
  for (int i = 0; i < count; ++i)
    PlayerNameComboBox->AddItem(ini.ReadString(L"PlayerInfo", L"Name" + std::to_wstring(i), L""));
}

void TClientForm::SaveLists() {
  TUnicodeIniFile& ini = ClientIni();
  if (PlayerNameComboBox) {
    // The sections are erased first, so that entries of an earlier, longer list do not stay
    // behind. In the history LoadLists would read them on after the new ones.
    ini.EraseSection(L"PlayerInfo");
    const int count = std::min(PlayerNameComboBox->Count(), MaxListEntries);
    ini.WriteInteger(L"PlayerInfo", L"Count", count);
    for (int i = 0; i < count; ++i)
      ini.WriteString(L"PlayerInfo", L"Name" + std::to_wstring(i), PlayerNameComboBox->Items(i));
  }
  ini.EraseSection(L"History");
  int written = 0;
  for (int i = 0; i < UrlComboBox->Count() && written < MaxListEntries; ++i) {
    // Empty items are left out and do not use up a number: "a", "", "b" are stored as v0 and v1,
    // which keeps the numbering free of gaps.
    if (UrlComboBox->Items(i).empty()) continue;
    ini.WriteString(L"History", L"v" + std::to_wstring(written++), UrlComboBox->Items(i));
  }
}

// ---------------------------------------------------------------- showing and modes

void TClientForm::FirstShow() {
  // Later calls do nothing, so the start address is opened once. FormShow is called by hand here
  // because the constructor cleared the OnShow handler.
  if (FFirstShown) return;
  FFirstShown = true;
  Show();
  FormShow();
  // Waiting messages are handled before the first page is loaded, which lets the window appear and
  // settle its size first.
  Application->ProcessMessages();
  FTabs->OpenStartUrl(Settings().GetStartUrl());
  Settings().UrlParam.clear();
}

void TClientForm::FormShow() {
  // The mode is tested because ToggleFullScreen only switches: called in full screen, it would
  // leave it.
  if (ClientIni().ReadBool(L"fMain", L"FullScreen", false) && !InFullScreen()) ToggleFullScreen();
}

void TClientForm::FormResize() {
  // The first test that holds decides. A full-screen window that is minimized thus keeps
  // cwmFullScreen, and one hidden in the tray is not taken for a minimized one.
  if (InFullScreen())
    FWindowMode = cwmFullScreen;
  else if (FInTray)
    FWindowMode = cwmTray;
  else if (IsIconic(Handle()))
    FWindowMode = cwmMinimized;
  else
    FWindowMode = WindowState() == wsMaximized ? cwmMaximized : cwmNormal;
  // An expanded page control follows the form's new size.
  if (InFullScreen() && MainPageControl && MainPageControl->Align() == alCustom &&
      !IsIconic(Handle()))
    ExpandPageControl(true);
}

// Switches between the normal window and a borderless one over the whole screen. Drawing is off
// during the many steps, so the half-changed window is not seen, and the full redraw at the end,
// with frame and children, makes up for what was not painted.
void TClientForm::ToggleFullScreen() {
  SendMessageW(Handle(), WM_SETREDRAW, FALSE, 0);
  const bool entering = !InFullScreen();
  TMenuItem* root = MainMenu->Items();
  // Items with tag 1 are hidden on entering and shown on leaving. Their shortcuts go on working in
  // full screen through IsShortCut, which also searches hidden items.
  for (int i = 0; i < root->Count(); ++i)
    if (root->Items(i)->Tag() == 1) root->Items(i)->SetVisible(!entering);
  if (!entering) {
    // The border and the menu return before the old state, so the window takes that state with its
    // normal frame.
    SetBorderStyle(bsSizeable);
    SetMenu(MainMenu);
    SetWindowState(FSavedState);
    FWindowMode = FSavedState == wsMaximized ? cwmMaximized : cwmNormal;
    MainStatusBar->SetVisible(GetOptions().ShowStatusBar);
    FullScreenControlsPanel->SetWidth(1);
    SetFullScreenTopControls(false);
  } else {
    // The earlier state has to be read before the lines below change it. Leaving full screen
    // returns to it, and FormClose stores it instead of the full-screen one.
    FSavedState = WindowState();
    MainStatusBar->SetVisible(false);
    // A maximized window goes through the normal state first, so that the maximizing after the
    // loss of the border is a real change and the size is worked out anew for a borderless window.
    if (WindowState() == wsMaximized) SetWindowState(wsNormal);
    SetMenu(nullptr);
    SetBorderStyle(bsNone);
    SetWindowState(wsMaximized);
    FullScreenControlsPanel->SetWidth(59);
    FWindowMode = cwmFullScreen;
    SetFullScreenTopControls(true);
  }
  SendMessageW(Handle(), WM_SETREDRAW, TRUE, 0);
  RedrawWindow(Handle(), nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

// Applies the full-screen choice to the top panel and the pages. With auto-hide and at least one
// page, the panel goes away and the timer watches the mouse to bring it back. Without a page the
// panel stays, as nothing would fill its place. Without auto-hide only the page control grows, at
// once or, if no page exists yet, through the delayed timer.
void TClientForm::SetFullScreenTopControls(bool on) {
  FTopControlsShown = !on;
  if (FullScreenSpeedButton) {
    FullScreenSpeedButton->SetDown(on);
    if (SkinForm())
      if (TSkinImage* image = SkinForm()->FindImage(on ? L"FullScreenOffImage" : L"FullScreenOnImage"))
        FullScreenSpeedButton->Glyph().Assign(image->Picture);
  }
  const bool autoHide = GetOptions().AutoHideTopPanelInFullScreen;
  if (autoHide) {
    TopControlsTimer->SetEnabled(on);
    if (FTabs->HasPages()) {
      TopPanel->SetVisible(!on);
      ExpandPageControl(on);
    } else {
      TopPanel->SetVisible(true);
      FTopControlsShown = true;
    }
  } else if (FTabs->HasPages()) {
    ExpandPageControl(on);
  } else if (on) {
    FullScreenWithTopControlsTimer->SetEnabled(true);
  }
  if (!on) TopPanel->SetVisible(true);
}

void TClientForm::ExpandPageControl(bool expand) {
  if (!MainPageControl) return;
  // Going back needs no stored size: with the client alignment the form places the control again
  // by itself.
  if (!expand) {
    MainPageControl->SetAlign(alClient);
    return;
  }
  // The active page's content fills the form: the control is placed by
  // hand so that its frame (and, with the top panel hidden, its tab strip)
  // lies outside the form.
  FPageBounds = MainPageControl->BoundsRect();
  vcl::TTabSheet* page = MainPageControl->ActivePage();
  const int32_t left = page ? -page->Left() : 0;
  const int32_t top = GetOptions().AutoHideTopPanelInFullScreen ? (page ? -page->Top() : 0)
                                                                : MainPageControl->Top();
  MainPageControl->SetAlign(alCustom);
  // With a page at 4, 24 inside its control and a client area of 1920 by 1080, hidden top controls
  // give left -4, top -24, width 1928 and height 1108. The page then starts at 0, 0 and the frame
  // reaches 4 pixels past the right and bottom edges. With the panel kept and the control at top
  // 30, the height is 1080 - 30 + 4 = 1054.
  MainPageControl->SetBounds(left, top, ClientWidth() - 2 * left, ClientHeight() - top - left);
}

void TClientForm::TopControlsTick() {
  if (!InFullScreen()) return;
  POINT cursor{};
  GetCursorPos(&cursor);
  // The two limits differ on purpose of use: the panel appears above row 10 and goes only below
  // row 55. Between them nothing changes, so it stays while the mouse is on it and does not
  // flicker at one border.
  if (cursor.y < 10 && !FTopControlsShown) {
    FTopControlsShown = true;
    TopPanel->SetVisible(true);
  } else if (cursor.y > 55 && FTopControlsShown && FTabs->HasPages()) {
    FTopControlsShown = false;
    TopPanel->SetVisible(false);
  }
}

// ---------------------------------------------------------------- navigation

void TClientForm::UrlBoxKeyDown(WORD& key) {
  if (key == VK_RETURN) {
    // Clearing the key marks it as handled, so the combo box does not act on it as well. Escape
    // below drops the typed text and puts the active tab's address back.
    key = 0;
    NavigateFromUrlBox();
  } else if (key == VK_ESCAPE) {
    key = 0;
    UrlComboBox->SetText(FTabs->ActiveDisplayUrl());
  }
}

void TClientForm::NavigateFromUrlBox() {
  std::wstring text = UrlComboBox->Text();
  if (text.empty()) return;
  // A text such as "C:\a", at least four characters long, counts as a local path and is loaded as
  // typed; encoding it as a name would spoil it.
  const bool drivePath = text.size() >= 4 && iswalpha(text[0]) && text[1] == L':' && text[2] == L'\\';
  if (!drivePath) {
    // The value after the first "=", or the whole text when there is none.
    const size_t eq = text.find(L'=');
    const size_t from = eq == std::wstring::npos ? 0 : eq + 1;
    // Only the part after the first "=" is encoded: in "page?name=A B" the start up to "=" stays
    // and "A B" is encoded. A further "=" belongs to the value and is encoded with it.
    text = text.substr(0, from) + Settings().EncodeNickForUrl(text.substr(from));
  }
  FTabs->LoadInActive(text);
}

void TClientForm::ShowPlayerInfo(bool effects) {
  if (!PlayerNameComboBox) return;
  const std::wstring name = Trim(PlayerNameComboBox->Text());
  if (name.empty()) return;
  // The trimmed name is used for the list, the box and the address, so blanks around it neither
  // make a second entry nor reach the server.
  PutFirst(*PlayerNameComboBox, name);
  PlayerNameComboBox->SetText(name);
  const std::wstring base =
      effects ? Settings().GetPlayerEffectsInfoUrl() : Settings().GetPlayerInfoUrl();
  FTabs->OpenInNewTab(base + Settings().EncodeNickForUrl(name));
}

// ---------------------------------------------------------------- services

std::wstring TClientForm::GetFoodButtonHint() { return ClientText(ctAutoEating); }

void TClientForm::SetChatMode(int32_t mode) {
  // The mode is kept even when no height belongs to it or the resizing fails. The next F7 or F8 is
  // worked out from this value.
  FChatMode = mode;
  try {
    int32_t height = 0;
    if (ChatPanelHeightFor(Settings().GetChatPanelHeights(), mode, height)) ResizeChatPanel(height);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, LogTag);
  }
}

// Collects what the start report carries and has the address built from it. The name comes from
// CheckLogTick and the summary from StartStatsLog, so both must have run before. Without a current
// domain the three world fields keep their defaults.
std::wstring TClientForm::StatsReportUrl() {
  TAppSettings& s = Settings();
  TStatsReportInput in;
  in.Server = s.GetSendStatsServer();
  in.ProjectId = s.ProjectId;
  in.StartCounter = StartCounter;
  in.WindowsVersion = GetVersion();
  in.LocaleId = GetUserDefaultLCID();
  in.TimeZoneBias = GetLocalTimeBias();
  in.Nick = FNick;
  in.Summary = StatsSummary;
  if (s.CurrentDomain) {
    in.TechWorldId = s.CurrentDomain->TechWorldId;
    in.GameWorldId = s.CurrentDomain->GameWorldId;
    in.ShortName = s.CurrentDomain->ShortName;
  }
  in.VersionText = s.GetVersionText();
  in.VolumeIdText = s.GetVolumeIdText();
  in.SeveralDomains = s.GetDomainCount() > 1;
  return BuildStatsReportUrl(in);
}

void TClientForm::CheckLogTick() {
  // Keeps the first name the tabs report; a later change of player does not alter it.
  if (FNick.empty() && FTabs) FNick = FTabs->Nick();
  // Until the name is known and no dialog is open, the timer stays on and tries again after 20
  // seconds. After that the job runs once: it stops its own timer, asks about the logs, sends the
  // report and starts the authorization timer.
  if (Application->ModalLevel() > 0 || FNick.empty()) return;
  CheckLogTimer->SetEnabled(false);
  CheckLogRequest(FSendLogsShell);
  TWebUrlRequestParams params;
  ResetWebUrlRequestParams(params);
  params.Url = StatsReportUrl();
  ExecuteWebUrlRequest(params);
  AuthorizationTimer->SetEnabled(true);
}

void TClientForm::AutoUpdateTick() {
  if (Application->ModalLevel() > 0) {
    // An open dialog postpones the update instead of skipping it: the timer comes back every 10
    // seconds until the dialog is closed, and the next successful tick sets the option's interval
    // again.
    AutoUpdateTimer->SetInterval(10000);
    return;
  }
  AutoUpdateTimer->SetInterval(static_cast<uint32_t>(std::max(GetOptions().AutoUpdateInterval, 1)) * 60000);
  if (ClientSeams().RunContentUpdate) ClientSeams().RunContentUpdate();
}

void TClientForm::QualityTick() {
  TSysInfoSample sample;
  if (FSysInfo) FSysInfo->GetInfo(sample);
  // A size of 0 means that nothing has been measured yet, so the label waits. The size is shown in
  // whole kilobytes: 104857600 bytes become 102400 KB.
  if (Settings().DebugLevel > 0 && sample.WorkingSetSize > 0) {
    ConnectionStatusLabel->SetCaption(
        ReplaceAll(ClientText(ctMemoryUsage), L"%s",
                   std::to_wstring(sample.WorkingSetSize / 1024) + L" KB", false));
    ConnectionStatusLabel->SetVisible(true);
  }
  // Every five minutes a sample (memory, processor load) for the
  // statistics log.
  const DWORD now = GetTickCount();
  if (StatsSampleDue(now, FLastSample, ClientFormStatsLog().SampleInterval)) {
    // FormCreate starts this value at the creation time, so the first sample falls one interval
    // after the start.
    FLastSample = now;
    AppendStatsSample(sample);
  }
  if (HasFeature(cfDomainUpdate)) Settings().ApplyPendingDomainUpdate();
}

void TClientForm::StartStatsLog() {
  TClientFormStatsLog& log = ClientFormStatsLog();
  try {
    // The old samples are summed up before the log is emptied, as the report needs them. If the
    // summing fails, the exception skips the reset and the samples stay in the log.
    if (log.Aggregate) log.Aggregate(StatsSummary);
    if (log.Reset) log.Reset();
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, LogTag);
  }
}

void TClientForm::AppendStatsSample(const TSysInfoSample& sample) {
  if (!ClientFormStatsLog().Append) return;
  // The working set's low 32 bits; a load not measured yet counts as none.
  const auto memory = static_cast<uint32_t>(sample.WorkingSetSize);
  const double load = sample.CpuLoad < 0 ? 0 : sample.CpuLoad;
  try {
    ClientFormStatsLog().Append(memory, load);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, LogTag);
  }
}

void TClientForm::BanDetectTick() {
  THttpAntiBlock route = THttpAntiBlock::Default;
  // The probe decides whether a request is due and through which route. Its interval is taken over
  // even when nothing is sent, as the tick may have changed it.
  const bool send = FProbe.Tick(route);
  BanDetectTimer->SetInterval(FProbe.Interval);
  if (!send) return;
  THttpService* service = GetClientHttpService();
  if (!service) {
    // No answer can come without a service, so the mark of a running request is removed here;
    // otherwise the probe would go on waiting for it.
    FProbe.Pending = false;
    return;
  }
  service->RequestUrl(
      Settings().GetBlockProbeUrl(), nullptr,
      [this](THttpReceiveContext& answer) {
        const bool success = answer.ResponseCode == 200 && answer.Body;
        if (success)
          GlobalDebug().Debug(Utf8ToText(StreamToRawByteString(answer.Body)), L"aContext:");
        // The answer may arrive after the form was destroyed. Up to here only the answer itself is
        // used; from here on members are, so a form that is no longer the current one stops.
        if (GClientForm != this) return;
        FProbe.Answered(success);
        BanDetectTimer->SetInterval(FProbe.Interval);
        // The probe ends the series by switching this timer off, which is the sign BanFixTick
        // waits for.
        BanDetectTimer->SetEnabled(FProbe.TimerEnabled);
      },
      {.TagOwned = true, .NoCache = true, .AntiBlock = route});
}

void TClientForm::BanFixTick() {
  if (BanDetectTimer->Enabled() || FInFix) return;
  FInFix = true;
  // The fix is tried once: the timer is off before the call, and FInFix keeps out a nested tick if
  // the fix runs a message loop of its own.
  BanFixTimer->SetEnabled(false);
  GetOptions().ApplyAccessProblemFix();
  FInFix = false;
}

// ---------------------------------------------------------------- browser context menu

void TClientForm::PrepareBrowserContextMenu(TTab* tab, const TCefPtr<ICefFrame>& frame,
                                            const TCefPtr<ICefContextMenuParams>& params,
                                            const TCefPtr<ICefMenuModel>& model) {
  // The engine's own menu is emptied so that it shows none. The form's menu is not opened here,
  // inside the engine's callback: its items are set up, the place and the frame are kept, and the
  // timer opens it after the message pump has been left.
  if (model) model->Clear();
  if (!params) return;
  const int32_t type = static_cast<int32_t>(params->GetTypeFlags());
  const int32_t edit = static_cast<int32_t>(params->GetEditStateFlags());
  TTabList* list = TabList();
  const bool pageMenu = (type & CM_TYPEFLAG_PAGE) != 0;
  const bool otherTab = tab && list && tab != list->MainTab;
  // Back and forward are offered only for a click on the page itself and in a tab other than the
  // main one, so the game cannot be left by this menu.
  BrowserMenuItems[0]->SetVisible(otherTab && pageMenu && tab->CanGoBack);
  BrowserMenuItems[1]->SetVisible(otherTab && pageMenu && tab->CanGoForward);
  FContextCopyText.clear();
  FContextOpenText.clear();
  if (type & CM_TYPEFLAG_MEDIA) FContextCopyText = params->GetSourceUrl();
  // Comes after the media case, so the link wins: for a picture inside a link, the link's address
  // is copied, not the picture's. A picture alone can be copied by address but not opened.
  if (type & CM_TYPEFLAG_LINK) FContextCopyText = FContextOpenText = params->GetLinkUrl();
  BrowserMenuItems[2]->SetVisible(!FContextCopyText.empty());
  BrowserMenuItems[3]->SetVisible(!FContextOpenText.empty());
  BrowserMenuItems[4]->SetVisible(!FContextOpenText.empty());
  const std::pair<int32_t, int32_t> editItems[] = {
      {7, CM_EDITFLAG_CAN_UNDO}, {8, CM_EDITFLAG_CAN_REDO},   {9, CM_EDITFLAG_CAN_CUT},
      {5, CM_EDITFLAG_CAN_COPY}, {6, CM_EDITFLAG_CAN_PASTE},  {10, CM_EDITFLAG_CAN_DELETE},
      {11, CM_EDITFLAG_CAN_SELECT_ALL}};
  for (const auto& [command, flag] : editItems) BrowserMenuItems[command]->SetVisible((edit & flag) != 0);
  // The engine's point is in the browser window's client coordinates.
  POINT point{params->GetXcoord(), params->GetYcoord()};
  HWND window = tab && tab->Browser && tab->Browser->HandleAllocated() ? tab->Browser->Handle() : nullptr;
  // Without a usable browser window, the mouse position stands in for the converted point.
  if (!window || !::ClientToScreen(window, &point)) GetCursorPos(&point);
  FContextPoint = point;
  // Kept for the command that may follow, because copy, paste and the other editing commands act
  // on the frame that was clicked.
  if (list) list->MenuFrame = frame;
  ContextMenuTimer->SetEnabled(true);
}

void TClientForm::PopUpBrowserContextMenu() {
  // A separator shows only between two groups that have visible items; a
  // menu whose items are all hidden is not shown.
  bool any = false;
  TMenuItem* separator = nullptr;
  TMenuItem* items = BrowserPopupMenu->Items();
  for (int i = 0; i < items->Count(); ++i) {
    TMenuItem* item = items->Items(i);
    if (item->Caption() == L"-") {
      item->SetVisible(false);
      // Only remembered here; the next visible item shows it. Leading and trailing separators
      // therefore stay hidden, and of two in a row the later replaces the earlier, so one line is
      // drawn.
      if (any) separator = item;
    } else if (item->Visible()) {
      if (separator) separator->SetVisible(true);
      separator = nullptr;
      any = true;
    }
  }
  auto* popups = dynamic_cast<TPopupListEx*>(&vcl::PopupList());
  if (any) BrowserPopupMenu->Popup(FContextPoint.x, FContextPoint.y);
  // A chosen item's command waits for the menu window: the frame stays for
  // it (released after it); otherwise it goes now.
  MSG waiting{};
  if (any && PeekMessageW(&waiting, vcl::PopupList().Window(), WM_COMMAND, WM_COMMAND, PM_NOREMOVE)) {
    if (popups) popups->CommandFollows = true;
  } else if (TTabList* list = TabList()) {
    list->MenuFrame = nullptr;
  }
}

// Carries out a command by its number in the table of BuildBrowserPopupMenu. Numbers 2 to 4 use
// the texts that PrepareBrowserContextMenu left, and 5 to 11 the kept frame; a command whose text
// or frame is missing does nothing but still counts as handled.
bool TClientForm::ExecuteBrowserContextCommand(int32_t commandId) {
  TTabList* list = TabList();
  // The local pointer holds a reference of its own, so the frame lives to the end of the command
  // even if the list lets go of it meanwhile.
  const TCefPtr<ICefFrame> frame = list ? list->MenuFrame : nullptr;
  switch (commandId) {
    case 0: FTabs->GoBack(); break;
    case 1: FTabs->GoForward(); break;
    case 2:
      if (!FContextCopyText.empty()) Clipboard().SetAsText(FContextCopyText);
      break;
    case 3:
      if (!FContextOpenText.empty()) FTabs->OpenInNewTab(FContextOpenText);
      break;
    case 4:
      if (!FContextOpenText.empty()) OpenInSystemBrowser(FContextOpenText);
      break;
    case 5: if (frame) frame->Copy(); break;
    case 6: if (frame) frame->Paste(); break;
    case 7: if (frame) frame->Undo(); break;
    case 8: if (frame) frame->Redo(); break;
    case 9: if (frame) frame->Cut(); break;
    case 10: if (frame) frame->Del(); break;
    case 11: if (frame) frame->SelectAll(); break;
    default: return false;
  }
  return true;
}

void TClientForm::ChooseUpdateLine(int32_t line) {
  TAppSettings& s = Settings();
  // Repeats the debug-level condition of the menu item and ignores a choice of the line already in
  // use, so no question or restart follows without a change.
  if (s.DebugLevel <= 3 || s.UpdateLine == line) return;
  if (ShowClientMessageBox(ClientText(ctConfirmUpdateLineRestart), s.ProductTitle,
                           MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  s.SwitchUpdateLine(line);
  Restart();
}

void TClientForm::QueueBrowserClose(const TCefPtr<ICefBrowser>& browser) {
  if (!browser) return;
  // Holding the reference here puts off the last release until the timer's job runs outside the
  // message pump. Null pointers are refused above.
  FCloseBrowsers.push_back(browser);
  CloseBrowserTimer->SetEnabled(true);
}

void TClientForm::PostProtocolCommand(const std::wstring& command) {
  CheckUiThread(L"TClientForm.PostProtocolCommand");
  // The queue exists only between FormCreate and FormDestroy; a command outside that time is
  // dropped.
  if (!FEvents) return;
  FEvents->Post(std::make_unique<TProcessProtocolCommandEvent>(
      command, [] { return IsInCefMessagePump(); },
      [this](const std::wstring& text) {
        // The first tab is brought forward before the load, and a window in the tray is restored
        // after it, so the user ends up in front of the page that was asked for.
        FTabs->ActivateFirst();
        FTabs->LoadInMain(text);
        if (FInTray) RestoreFromTray();
        Settings().BringMainFormToFront();
      }));
}

void TClientForm::RunLocalCleaning() {
  // The packages are checked (not with content updates off) and their
  // folders cleaned of files no package holds.
  if (ClientSeams().VerifyContentPackages)
    ClientSeams().VerifyContentPackages(Settings().NoContentUpdate);
  if (ClientSeams().ClearEngineDiskCache) ClientSeams().ClearEngineDiskCache();
  if (ClientSeams().DeleteFlashSharedObjects) ClientSeams().DeleteFlashSharedObjects();
  DeleteFileW(GetLogFileName().c_str());
}

void TClientForm::RunGlobalCleaning() {
  const std::wstring text =
      ReplaceAll(ClientText(ctConfirmGlobalCleaning), L"%s", Application->Title(), false);
  if (Application->MessageBox(text, Application->Title(), MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
    return;
  // Passes false whatever NoContentUpdate says, unlike the local cleaning. The rest is left to the
  // next start through the flag below, which has to be set before Restart closes the form.
  if (ClientSeams().VerifyContentPackages) ClientSeams().VerifyContentPackages(false);
  DeleteFileW(GetLogFileName().c_str());
  Settings().CleaningOnRestart = true;
  Restart();
}

// ---------------------------------------------------------------- messages, closing

namespace {

// The enabled item with the shortcut, hidden ones and their parents included.
TMenuItem* FindAnyShortCut(TMenuItem* item, TShortCut shortCut) {
  // A disabled item hides its whole branch from the search. Tools switched off by
  // SetComponentAvailable are disabled as well as hidden, so their shortcuts stay dead.
  if (!item->Enabled()) return nullptr;
  if (item->ShortCut() == shortCut && item->Parent()) return item;
  for (int i = 0; i < item->Count(); ++i)
    if (TMenuItem* found = FindAnyShortCut(item->Items(i), shortCut)) return found;
  return nullptr;
}

}  // namespace

bool TClientForm::IsShortCut(TMessage& message) {
  if (TBaseForm::IsShortCut(message)) return true;
  // The wider search is needed only in full screen, where ToggleFullScreen has removed the menu
  // and hidden its top items. It lets F11 leave the mode again.
  if (!InFullScreen()) return false;
  TShiftState shift = 0;
  if (GetKeyState(VK_SHIFT) < 0) shift |= ssShift;
  if (GetKeyState(VK_CONTROL) < 0) shift |= ssCtrl;
  // Bit 29 of a key message is set while Alt is held down; Shift and Ctrl are read from the
  // keyboard state, where a negative value means pressed.
  if (message.LParam & (1 << 29)) shift |= ssAlt;
  TMenuItem* item =
      FindAnyShortCut(MainMenu->Items(), ShortCut(static_cast<WORD>(message.WParam), shift));
  if (!item) return false;
  item->Click();
  return true;
}

void TClientForm::WndProc(TMessage& message) {
  // The atom is tested for 0 first, so that before the registration or after FormDestroy no
  // message with WParam 0 can match.
  if (message.Msg == WM_HOTKEY && FHotKey && message.WParam == FHotKey) {
    if (FInTray)
      RestoreFromTray();
    else
      MinimizeToTray();
  }
  TBaseForm::WndProc(message);
  if (message.Msg == WM_CLIENT_CLOSE_REQUEST) {
    GlobalDebug().Message(L"Close requested by message 1044", LogTag);
    Close();
  }
}

void TClientForm::Restart() {
  // The flag is raised where the start code left a pointer, or else in the local one. FormClose is
  // then called directly, and the action it sets is not used.
  if (!ClientSeams().RestartRequested) ClientSeams().RestartRequested = &GRestartFlag;
  *ClientSeams().RestartRequested = true;
  TCloseAction action = caFree;
  FormClose(action);
}

void TClientForm::FormClose(TCloseAction& action) {
  action = caFree;
  if (FClosed) return;
  // The first call does the work, later ones only set the action. Restart and the normal closing
  // both end here, and without the flag the second would save lists and state again while the tabs
  // are already cleared.
  FClosed = true;
  TUnicodeIniFile& ini = ClientIni();
  const bool full = InFullScreen();
  // In full screen the window's own state is the borderless maximized one, so the state from
  // before is stored. RestoreGeometry and FormShow read the two values separately at the next
  // start.
  ini.WriteIntegerDef(L"fMain", L"State", full ? FSavedState : WindowState(), 0);
  ini.WriteBoolDef(L"fMain", L"FullScreen", full, false);
  SaveLists();
  // The settings are written out before the tabs are cleared, so trouble while closing pages
  // cannot cost the saved state.
  ini.UpdateFile();
  if (FTabs) FTabs->ClearTabs();
  Settings().TerminateOnIdle = true;
  MarkApplicationTerminated();
}

void TClientForm::DoDestroy() {
  // The form's members are taken down before the inherited step, the reverse of their use: the
  // parts go while the window's controls still exist.
  FormDestroy();
  TBaseForm::DoDestroy();
}

void TClientForm::FormDestroy() {
  // Stopped first because their jobs use the tab list, the sampler and the queue released below;
  // some, such as the downloads refresh, do so without testing for null.
  for (vcl::TTimer* timer : {AutoUpdateTimer, UpdateFormTimer, CheckLogTimer, TopControlsTimer,
                        FullScreenWithTopControlsTimer, QualityTimer, BanDetectTimer, BanFixTimer,
                        ContextMenuTimer, SaveCookieTimer, SetCookieTimer,
                        AuthorizationTimer, IpSpecTimer, CloseBrowserTimer})
    timer->SetEnabled(false);
  if (FHotKey) {
    // The handle is asked for only if it exists, since reading it could otherwise create a window
    // just to close it again.
    UnregisterHotKey(HandleAllocated() ? Handle() : nullptr, FHotKey);
    GlobalDeleteAtom(FHotKey);
    FHotKey = 0;
  }
  // These hooks and the ones below capture the form, and their owners live on after it, so they
  // are emptied before the members go.
  Application->OnMinimize = nullptr;
  Application->OnRestore = nullptr;
  PageBridgeHooks().SignalFarmFinish = nullptr;
  PluginButtons() = nullptr;
  ArrangePluginButtons() = nullptr;
  TrayIcon->SetVisible(false);
  FTabs.reset();
  // Comes after the tab list, which can still hand over browsers through its callback while it is
  // being destroyed.
  FCloseBrowsers.clear();
  FSysInfo.reset();
  FEvents.reset();
  GlobalDebug().Message(L"Client Quit", LogTag);
}
