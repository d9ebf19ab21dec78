// BaseClientFrm: TClientForm, the framework of the client's main window:
// the main menu and its commands, the tray icon and the window modes, full
// screen with an auto-hiding top panel, the Win+C hot key, the window
// geometry kept in the settings file, the URL box with its history and the
// player-name list, the timers of the main window and their services
// (ClientFormServices), window message 1044 (the setup asks an older
// client to close) and the close and destroy order.
//
// The product form (VelMainFrm) builds the top panel; Loaded finds the
// required controls by name and raises Exception "Application Error" when
// one is missing. The tabs are reached through IClientFormTabs: the tab
// list (TabListUtil) on the page control "MainPageControl", or what a
// registered factory makes (tests). The form frees its tabs in FormClose,
// before the start-up shuts the engine down.
//
// Threads: user-interface thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/browser/CEFWrap.h"
#include "client/shell/ClientFormServices.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/DownloadsFrm.h"
#include "client/shell/LocationPluginFrm.h"
#include "client/shell/ModalBaseFrm.h"
#include "common/SysInfoUtil.h"
#include "common/UIThreadQueue.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"

class TClientForm;

// What the main window asks of its tabs.
class TTab;

class IClientFormTabs {
 public:
  virtual ~IClientFormTabs() = default;
  // A free tab in the foreground with the URL loaded (FirstShow).
  virtual void OpenStartUrl(const std::wstring& url) = 0;
  virtual void LoadInActive(const std::wstring& url) = 0;
  virtual void LoadInMain(const std::wstring& url) = 0;
  virtual void OpenInNewTab(const std::wstring& url) = 0;
  virtual std::wstring ActiveDisplayUrl() = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual void Reload() = 0;
  virtual void ReloadMain() = 0;
  // Runs a script in the main tab (false: there is none).
  virtual bool ExecuteInMain(const std::wstring& script) = 0;
  virtual bool HasPages() = 0;
  virtual void ActivateFirst() = 0;
  // Frees every tab (the engine's browsers close).
  virtual void ClearTabs() = 0;
  // The player's nick as the game page reported it (empty: not yet).
  virtual std::wstring Nick() = 0;
  // The pages' downloads, and whether they changed since the last call.
  virtual std::vector<TDownloadRow> Downloads() = 0;
  virtual bool TakeDownloadsChanged() = 0;
};
using TClientFormTabsFactory = std::function<std::unique_ptr<IClientFormTabs>(TClientForm&)>;
TClientFormTabsFactory& ClientFormTabsFactory();

// The connection statistics log the main window keeps (a tools unit that
// the program block registers): at creation the previous run's summary is
// taken for the statistics report and a fresh log is started; the quality
// timer appends a sample (memory and processor load of the sampler) every
// SampleInterval ms. Empty slots: no log is kept. A slot that raises is
// logged and the window goes on.
struct TClientFormStatsLog {
  std::function<void(TStatsReportSummary& summary)> Aggregate;
  std::function<void()> Reset;
  std::function<void(uint32_t memorySize, double cpuLoading)> Append;
  DWORD SampleInterval = StatsSampleIntervalMs;  // tests shorten it
};
TClientFormStatsLog& ClientFormStatsLog();

// Window modes (read by the alert signals).
enum TClientWindowMode : uint8_t {
  cwmNormal = 1, cwmMinimized = 2, cwmTray = 3, cwmMaximized = 4, cwmFullScreen = 5
};

// The window message with which the setup asks a running client to close.
constexpr UINT WM_CLIENT_CLOSE_REQUEST = 1044;

class TClientForm : public TBaseForm {
 public:
  explicit TClientForm(vcl::TComponent* owner);
  ~TClientForm() override;

  // ---- virtual operations of the framework
  virtual void CheckAuthorization() {}
  virtual void ResizeChatPanel(int32_t height) = 0;
  virtual std::wstring GetFoodButtonHint();
  // Shows the form and loads the start URL into a free tab (once).
  virtual void FirstShow();

  // ---- operations
  static void SetComponentAvailable(vcl::TComponent* component, bool available);
  // Whether the system's visual styles exist, and are on for this program.
  static bool ThemesAvailable();
  static bool ThemesEnabled();
  void Restart();
  void MinimizeToTray();
  void RestoreFromTray();
  void MinimizeRequested();
  void ToggleFullScreen();
  bool InFullScreen() const { return BorderStyle() == vcl::bsNone; }
  void SetTrayAnimation(int32_t kind);
  void ShowTrayBalloon(const std::wstring& title, const std::wstring& text);
  void SetChatMode(int32_t mode);
  int32_t ChatMode() const { return FChatMode; }
  // The page reported the player's nick (the log check waits for it).
  void NickReported(const std::wstring& nick) { FNick = nick; }
  void NavigateFromUrlBox();
  void ShowPlayerInfo(bool effects);
  // A protocol command handed over by a later start: queued to the form's
  // work queue, which runs it outside the engine's message pump.
  void PostProtocolCommand(const std::wstring& command);
  // The engine asks for a tab's context menu: the engine's model is
  // emptied and BrowserPopupMenu pops up a moment later at the point.
  void PrepareBrowserContextMenu(TTab* tab, const TCefPtr<ICefFrame>& frame,
                                 const TCefPtr<ICefContextMenuParams>& params,
                                 const TCefPtr<ICefMenuModel>& model);
  // 0 back, 1 forward, 2 copy link, 3 open link in a tab, 4 open link in
  // the system browser, 5 copy, 6 paste, 7 undo, 8 redo, 9 cut, 10 delete,
  // 11 select all; false for any other id.
  bool ExecuteBrowserContextCommand(int32_t commandId);
  // Keeps the browser until the close-browser timer lets it go.
  void QueueBrowserClose(const TCefPtr<ICefBrowser>& browser);
  void RunLocalCleaning();
  // Asks first (text 459); yes: the cache and the log go and the client
  // restarts with "-globalcleaning".
  void RunGlobalCleaning();

  // ---- alert signals
  void SignalFight();
  void SignalMail(const std::wstring& text);
  void SignalFarmFinish(const std::wstring& text);
  void SignalBeforeInstance(const std::wstring& text);
  void SignalInstanceStart();
  void BlinkOrBalloon(const std::wstring& text);
  void FightStarted();
  void InstanceStarted();
  // A page signal of the first tab.
  void HandlePageSignal(TPageSignal signal);
  void ResetFightSignal() { FFightSignalled = false; }
  void ResetInstanceSignal() { FInstanceSignalled = false; }

  // ---- state (tests read it)
  TClientWindowMode WindowMode() const { return FWindowMode; }
  bool InTray() const { return FInTray; }
  bool TopControlsShown() const { return FTopControlsShown; }
  std::wstring StatsReportUrl();
  TAccessProbe& AccessProbe() { return FProbe; }
  IClientFormTabs* Tabs() const { return FTabs.get(); }
  // The downloads window once opened (null before).
  TDownloadsForm* DownloadsWindow() const { return FDownloads; }
  TStatsReportSummary StatsSummary;
  int32_t StartCounter = 0;

  // ---- the tool plug-ins' hooks, filled by each plug-in when it installs
  // (hidden and disabled until it makes its item available)
  // ChatSettingsMenuItem's click: the chat plug-in's log options.
  std::function<void()> ChatSettingsClick;
  // ScreenCamSettingsMenuItem's click: the screen capture's settings.
  std::function<void()> ScreenCamSettingsClick;

  // ---- controls the product provides (found by Loaded)
  vcl::TSpeedButton *NavBackSpeedButton = nullptr, *NavForwardSpeedButton = nullptr,
                    *NavGoSpeedButton = nullptr, *NavRefreshSpeedButton = nullptr,
                    *NavInfoSpeedButton = nullptr, *NavEffectsInfoSpeedButton = nullptr,
                    *PrvSpeedButton = nullptr, *FullScreenSpeedButton = nullptr,
                    *FoodSpeedButton = nullptr;
  vcl::TComboBoxEx* UrlComboBox = nullptr;
  vcl::TComboBox* PlayerNameComboBox = nullptr;
  vcl::TPanel *TopPanel = nullptr, *MainButtonsPanel = nullptr;
  vcl::TPageControl* MainPageControl = nullptr;  // a TClientPageControl

  // ---- the framework's own components
  vcl::TPanel *MainStatusBar, *ConnectionStatusPanel, *ScreenCamStatusPanel, *BrowserStatusPanel;
  vcl::TLabel *ConnectionStatusLabel, *BrowserStatusLabel;
  vcl::TPanel* FullScreenControlsPanel = nullptr;
  vcl::TTrayIcon* TrayIcon;
  vcl::TPopupMenu *TrayPopupMenu, *InfoPopupMenu, *pmContext;
  // The browser context menu (the engine's own is not shown); its items by
  // command id (ExecuteBrowserContextCommand).
  vcl::TPopupMenu* BrowserPopupMenu;
  vcl::TMenuItem* BrowserMenuItems[12] = {};
  vcl::TImageList *EventIcons = nullptr, *MessageIcons = nullptr;  // tray animation
  vcl::TMainMenu* MainMenu;
  vcl::TMenuItem *MainMenuItem, *MinimizeToTrayMenuItem, *FullScreenMenuItem,
      *DownloadsMenuItem, *PluginsOptionsMenuItem, *ImportPluginSettingsMenuItem,
      *ClientOptionsMenuItem, *ConnectionSettingsMenuItem, *ClientLineMenuItem,
      *ClientProdLineMenuItem, *ClientAlphaLineMenuItem, *LoginSettingsMenuItem,
      *FavoritesSettingsMenuItem = nullptr, *ScreenshotsSettingsMenuItem = nullptr, *ScreenCamSettingsMenuItem = nullptr,
      *ChatSettingsMenuItem, *ComplectSettingsMenuItem = nullptr,
      *CacheSettingsMenuItem, *ExitMenuItem, *SoundMenuItem, *ChatHeightServiceMenuItem,
      *ToggleChatMode2MenuItem, *ToggleChatMode3MenuItem, *HelpMenuItem, *AboutMenuItem,
      *ErrorMenuItem, *LocalCleaningMenuItem, *GlobalCleaningMenuItem, *BugReportMenuItem,
      *SendLogsMenuItem, *DebugMenuItem, *LogUrlsMenuItem, *OpenChromeConsoleMenuItem, *PHMenuItem,
      *RestoreFromTrayMenuItem, *QuitMenuItem;
  vcl::TTimer *AutoUpdateTimer, *UpdateFormTimer, *CheckLogTimer, *TopControlsTimer,
      *FullScreenWithTopControlsTimer, *QualityTimer, *BanDetectTimer, *BanFixTimer,
      *ContextMenuTimer, *SaveCookieTimer, *SetCookieTimer, *AuthorizationTimer,
      *IpSpecTimer, *CloseBrowserTimer;

 protected:
  void Loaded() override;
  void DoCreate() override;
  void DoDestroy() override;
  void WndProc(vcl::TMessage& message) override;
  // The menu's shortcuts also while full screen hides the menu bar.
  bool IsShortCut(vcl::TMessage& message) override;

  void FormCreate();
  void FormShow();
  void FormResize();
  void FormClose(vcl::TCloseAction& action);
  void FormDestroy();

 private:
  template <class T>
  T* Required(const std::wstring& name);
  template <class T>
  T* Optional(const std::wstring& name);
  vcl::TMenuItem* AddItem(vcl::TMenuItem* parent, const std::wstring& name, int32_t text,
                          std::function<void()> click, vcl::TShortCut shortCut = 0);
  vcl::TTimer* AddTimer(uint32_t interval, bool enabled, std::function<void()> job);
  void BuildMenus();
  void BuildBrowserPopupMenu();
  // The update line's menu items (0 production, 2 alpha): asks, stores the
  // line and restarts.
  void ChooseUpdateLine(int32_t line);
  void PopUpBrowserContextMenu();
  void BuildStatusBar();
  void BuildTimers();
  void BuildFullScreenControls();
  void ApplyMenuVisibility();
  void RestoreGeometry();
  void SaveGeometryWhenMoved();
  void ShowDownloads();
  void RefreshDownloads();
  void LoadLists();
  void SaveLists();
  void SetFullScreenTopControls(bool on);
  void ExpandPageControl(bool expand);
  void TopControlsTick();
  void CheckLogTick();
  void AutoUpdateTick();
  void QualityTick();
  // The previous run's statistics log into StatsSummary, then a new log.
  void StartStatsLog();
  void AppendStatsSample(const TSysInfoSample& sample);
  void BanDetectTick();
  void BanFixTick();
  void UrlBoxKeyDown(WORD& key);
  std::unique_ptr<IClientFormTabs> MakeTabList();
  // The tool buttons of the top panel in their stored order (PluginsInfo).
  void BuildPluginButtons();
  void ArrangeToolButtons();
  // The URL box and the navigation buttons for the active tab.
  void UpdateNavigation();
  void UpdateTrayIcon();
  void BuildTrayIconLists();
  void PlayAlert(const wchar_t* sound);

  struct TPluginButton {
    TPluginButtonInfo Info;
    vcl::TSpeedButton* Button = nullptr;
  };
  std::vector<TPluginButton> FPluginButtons;
  TDownloadsForm* FDownloads = nullptr;
  size_t FDownloadCount = 0;
  std::unique_ptr<IClientFormTabs> FTabs;
  // Work handed to the form (protocol commands); drained on this thread,
  // never inside the engine's message pump.
  std::unique_ptr<TUIThreadQueue> FEvents;
  TAccessProbe FProbe;
  TClientSendLogsShell FSendLogsShell;
  std::unique_ptr<TSysInfoThread> FSysInfo;
  std::vector<TCefPtr<ICefBrowser>> FCloseBrowsers;
  // The last browser context menu: its link texts and screen point.
  std::wstring FContextCopyText, FContextOpenText;
  POINT FContextPoint{};
  TClientWindowMode FWindowMode = cwmNormal;
  bool FInTray = false;
  vcl::TWindowState FSavedState = vcl::wsNormal;
  bool FTopControlsShown = true;
  vcl::TBounds FPageBounds;
  vcl::TBounds FLastSaved;
  DWORD FStartTick = 0;
  DWORD FLastSample = 0;
  ATOM FHotKey = 0;
  int32_t FChatMode = 0;
  bool FFightSignalled = false, FInstanceSignalled = false;
  bool FFirstShown = false, FClosed = false, FInFix = false;
  std::wstring FNick;
};

// The one main window while it exists.
TClientForm* ClientForm();

