// TabListUtil: the main window's browser tabs.
//   TTabList            the one tab manager of the program (TabList()): its
//                       tabs on an owner-drawn page control, the shortcuts
//                       turned into a queue of tab commands, the 20 ms timer
//                       (authentication prompt, plug-in ticks, commands),
//                       the bridge queue's wake on this thread (bound for
//                       the list's life), the tab menu and the
//                       authentication queue under its lock.
//   TTab                one browser tab: its sheet, browser control, find
//                       panel and close timer. The first tab (the main tab)
//                       shows the game and never closes; one tab that is not
//                       yet used always stands at the end (the spare tab).
//   TGameChromiumControl, TBrowserTabSheet, TClientPageControl
//                       the controls of a tab and the strip.
// The pure rules (shortcut codes, captions, colours, menu texts, the
// authentication queue) are free functions and classes tested on their own.
//
// Threads: user-interface thread, except TTab::GetAuthCredentials (engine IO
// thread), which touches only the authentication queue (under its lock)
// and the stored-credential cache (under its own lock).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/browser/CEFVCL.h"
#include "client/shell/Common.h"
#include "client/shell/DownloadsFrm.h"
#include "client/shell/PopupOwner.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"

// ---------------------------------------------------------------- rules

enum TTabCommand : uint8_t {
  tcNewTab = 0, tcReload = 1, tcReloadIgnoreCache = 2, tcCloseTab = 3, tcCloseOtherTabs = 4,
  tcNextTab = 5, tcPreviousTab = 6, tcShowFind = 7, tcFindNext = 8, tcFindPrevious = 9,
  tcMinimizeToTray = 10,
};

// The command of a shortcut (checked in the order F3, Shift+F3, Ctrl+F,
// Ctrl+N/Ctrl+T, F5, Ctrl+F5, Alt+M, Ctrl+F4/Ctrl+W, Ctrl+Shift+W,
// Ctrl+Tab, Ctrl+Shift+Tab), or -1.
int32_t TabCommandOfShortCut(vcl::TShortCut shortCut);
// Commands 1-7 and 10 are queued only with the focus inside a browser.
bool TabCommandNeedsBrowserFocus(TTabCommand command);
// A key message as a shortcut: the key; Shift when down; Ctrl when down
// and not from AltGr; Alt for WM_SYSKEYDOWN or bit 29 of lParam.
vcl::TShortCut KeyMessageToShortCutOf(UINT message, WPARAM wParam, LPARAM lParam, bool shiftDown,
                                      bool ctrlDown, bool altGr);
// The program-wide AltGr flag (set by the tab list for a Ctrl key that
// comes with a right Alt of the same time).
bool AltGrActive();
// Caption colour of a page kind (0x00BBGGRR).
uint32_t TabCaptionColor(TGamePageKind kind);
// The tab caption and hint of a title: the product's page title, cut to
// (maximum - 1) characters + "...", "|" → "/" in the hint, five blanks
// appended for a closable tab's close button.
void MakeTabCaption(TAppSettings& settings, TGamePageKind kind, const std::wstring& title,
                    bool closable, std::wstring& caption, std::wstring& hint);
// Text ids of tab menu items 4 (close this kind) and 5 (close other kinds);
// 0 for none.
void TabMenuKindTexts(TGamePageKind kind, int32_t& closeKind, int32_t& closeOthers);

// One queued HTTP-authentication prompt.
struct TTabAuthCredential {
  std::wstring Key, DisplayText;
  int32_t TabNumber = 0;
};

// The queue between the engine's IO thread and the tab timer. Any thread.
class TTabAuthQueue {
 public:
  // False when the same key and tab number are queued already.
  bool Add(const TTabAuthCredential& entry);
  // The first entry, taken out; false when empty.
  bool Take(TTabAuthCredential& entry);
  int32_t Count();

 private:
  std::mutex FLock;
  std::vector<TTabAuthCredential> FEntries;
};

// The key of an authentication: host + "_" + realm + "_" + scheme; the
// prompt's text: host, blank, the realm in double quotes, blank, "Type:"
// and the scheme.
std::wstring AuthKeyOf(const std::wstring& host, const std::wstring& realm, const std::wstring& scheme);
std::wstring AuthDisplayTextOf(const std::wstring& host, const std::wstring& realm,
                               const std::wstring& scheme);
// The HTTP-authentication prompt (TAuthCredentialsForm, stored values
// filled in, changes stored); false when not accepted.
bool AskAuthCredentials(const std::wstring& key, const std::wstring& displayText, std::wstring& user,
                        std::wstring& password);
// The prompt the tab timer opens (empty: AskAuthCredentials). Tests.
using TAuthPrompt = std::function<bool(const std::wstring& key, const std::wstring& displayText,
                                       std::wstring& user, std::wstring& password)>;
TAuthPrompt& TabAuthPrompt();

// ---------------------------------------------------------------- controls

class TTab;
class TTabList;

// The browser control of a tab: creates its browser once its window exists
// (when the engine runs).
class TGameChromiumControl : public TChromiumControl {
 public:
  using TChromiumControl::TChromiumControl;
  std::wstring ClassName() const override { return L"TGameChromiumControl"; }
  // The control's window and its browser (with an empty URL) when the
  // client has none yet.
  void BrowserNeeded();

 protected:
  // The browser comes with the window only when the control shows: the
  // spare tab at the end gets its browser when it is taken or shown, not
  // while it waits unseen.
  void CreateWnd() override;
  // The tab list's shared request context for the new browser, with
  // plug-ins allowed; then the inherited window information.
  void GetWindowInfo(TChromiumClient* sender, bool isPopup, TCefWindowInfoWrap* windowInfo,
                     TCefPtr<ICefDictionaryValue>& extraInfo,
                     TCefBrowserSettingsWrap* settings) override;
};

// Sets the plug-in content setting of the context to 1 (allowed) when it
// is another integer; logged.
void AllowPluginsIn(const TCefPtr<ICefRequestContext>& context);

class TBrowserTabSheet : public vcl::TTabSheet {
 public:
  using vcl::TTabSheet::TTabSheet;
  TTab* Tab = nullptr;
  // Tells the strip that the caption changed (re-measure).
  void CaptionChanged() { TextChanged(); }
};

class TClientPageControl : public vcl::TPageControl {
 public:
  using vcl::TPageControl::TPageControl;
  // The settings' borderless flag: the pages take the 4-pixel border too.
  bool Borderless = false;
  // WM_MOUSEACTIVATE over a tab that is not the active page.
  std::function<void(int tabIndex)> OnMouseActivateTab;
  void WndProc(vcl::TMessage& message) override;
};

// ---------------------------------------------------------------- tabs

// What the main form gives the tab list.
struct TTabListFormEvents {
  std::function<void(TTab* tab)> TitleChanged;
  std::function<void(TTab* tab, const std::wstring& text)> StatusChanged;
  std::function<void()> MinimizeToTray;
  // The engine browser of a tab that goes (empty: closed with its control).
  std::function<void(const TCefPtr<ICefBrowser>& browser)> QueueBrowserClose;
  // Makes the control the form's active control.
  std::function<void(vcl::TWinControl* control)> SetActiveControl;
  // The browser's context menu and its commands (only while the option
  // DefaultBrowserMenuShow is off).
  std::function<void(TTab* tab, const TCefPtr<ICefFrame>& frame,
                     const TCefPtr<ICefContextMenuParams>& params, const TCefPtr<ICefMenuModel>& model)>
      ContextMenu;
  std::function<bool(TTab* tab, const TCefPtr<ICefFrame>& frame,
                     const TCefPtr<ICefContextMenuParams>& params, int commandId)>
      ContextMenuCommand;
  // A page of the main kind ended loading: the cookie-save timer starts.
  std::function<void()> StartCookieSave;
  // The active tab changed, by a click on its tab or by the program (a new
  // tab, Ctrl+Tab, a close): the form updates its URL box and navigation.
  std::function<void()> ActiveTabChanged;
};

class TTab : public TObject {
 public:
  explicit TTab(TTabList* owner);
  ~TTab() override;
  TTab(const TTab&) = delete;
  TTab& operator=(const TTab&) = delete;

  void LoadURL(const std::wstring& url);
  void MarkUsed();
  bool IsClosable() const;
  void Reload();
  void ReloadIgnoreCache();
  void GoBack();
  void GoForward();
  void SetBrowserFocus(bool focus);
  void SetBrowserVisible(bool visible);
  // Runs code in the main frame; nothing without a browser or main frame.
  void ExecuteJavaScript(const std::wstring& code, const std::wstring& scriptUrl = L"about:blank",
                         int startLine = 0);
  std::wstring GetDisplayUrl() const;
  HWND GetBrowserWindow() const;
  // Geometry of the browser control: its client rectangle on the screen,
  // the screen position of one of its client points and of its top-left
  // corner. Without a control: an empty rectangle and (0, 0).
  RECT GetBrowserBounds() const;
  POINT BrowserClientToScreen(POINT point) const;
  POINT GetBrowserScreenOrigin() const;
  TCefPtr<ICefBrowser> GetBrowser() const;
  void UpdateCaption();
  // The alert road: a bridge text is dispatched silently; any other alert
  // is shown in an information box. Other dialogs: the engine's default.
  bool OnJsDialog(int type, const std::wstring& text, const TCefPtr<ICefJsdialogCallback>& callback);
  void ShowFind();
  void FindText(vcl::TButton* button);
  void CloseFind();
  // Engine IO thread: stored credentials once per key, else a queued
  // prompt (the request is cancelled; the prompt's reload retries it).
  bool GetAuthCredentials(const std::wstring& host, const std::wstring& realm,
                          const std::wstring& scheme, const TCefPtr<ICefAuthCallback>& callback);

  TCefPtr<ICefResourceRequestHandler> ResourceRequestHandler;
  bool Used = false;
  bool FocusOnLoad = false;
  bool Destroying = false;
  TTabList* Owner;
  int32_t Number = 0;
  int32_t OpenerNumber = 0;
  TBrowserTabSheet* Sheet = nullptr;
  TGameChromiumControl* Browser = nullptr;
  std::wstring Url, Title;
  bool CanGoBack = false, CanGoForward = false;
  TGamePageKind Kind = gpkOther;
  vcl::TPanel* FindPanel = nullptr;
  vcl::TEdit* FindEdit = nullptr;
  vcl::TButton* FindPrev = nullptr;
  vcl::TButton* FindNext = nullptr;
  vcl::TButton* FindClose = nullptr;
  bool FindContinue = false;
  vcl::TTimer* CloseTimer = nullptr;

 private:
  class TClientEvents;
  // Answers the browser client's callbacks through ClientEvents.
  void HookClient();
  void CreateFindPanel();
  void OnLoadEnd(const TCefPtr<ICefFrame>& frame);
  void CloseTimerTick();

  // The tab's delegate of its browser client (freed after the browser).
  std::unique_ptr<TChromiumClientDelegate> ClientEvents;
};

class TTabList : public TObject, public TPopupOwner {
 public:
  TTabList(TClientPageControl* pageControl, TTabListFormEvents events);
  ~TTabList() override;
  TTabList(const TTabList&) = delete;
  TTabList& operator=(const TTabList&) = delete;

  TTab* CreateTab();
  TTab* GetFreeTab(bool background);
  void OpenUrl(const std::wstring& url, bool inNewTab);
  // successorNumber -1: by the close mode of the options.
  void CloseTab(TTab* tab, int32_t successorNumber);
  void ActivateTab(TTab* tab);
  void ActivateTabIndex(int32_t index);
  void ActivateFirstTab();
  TTab* FindTabByNumber(int32_t number) const;
  TTab* TabByIndex(int32_t index) const;
  int32_t TabCount() const { return static_cast<int32_t>(Tabs.size()); }
  void ReloadMainTab();
  // The request context of every tab browser: on first use a context
  // sharing the global one's storage with the shell's handler. Null
  // without the engine.
  TCefPtr<ICefRequestContext> GetRequestContext();
  void SetNick(const std::wstring& nick);
  bool HandleKey(const MSG& message);
  void ClearTabs();
  void TimerTick();
  void PageChanged();
  // The strip's events.
  void DrawTab(vcl::TPageControl* control, int tabIndex, const RECT& rect, bool active);
  void TabMouseMove(int x, int y);
  void TabMouseUp(vcl::TMouseButton button, int x, int y);
  void TabMouseDown(vcl::TMouseButton button, bool doubleClick, int x, int y);
  void PageChanging(bool& allowChange);
  // The tab menu's items, on the active tab (menu item 1-7).
  void RunTabMenuItem(int32_t item);
  void UpdateTabMenu();
  void CloseTabsOfKind(TGamePageKind kind, bool sameKind);
  void CloseOtherTabs();
  // The load-error page of every tab and pop-up.
  void LogLoadError(const std::wstring& url, const std::wstring& errorText, int errorCode,
                    std::wstring& title, std::wstring& text, std::wstring& description) override;
  // ---- the pop-ups' owner
  void OpenPopupInTab(const std::wstring& url, bool background) override;
  HWND PopupOwnerWindow() override;
  // Through the form's QueueBrowserClose event; false without one.
  bool QueuePopupBrowserClose(const TCefPtr<ICefBrowser>& browser) override;
  void ReleaseMenuFrame() override { MenuFrame = nullptr; }
  // A page's download: saved in the player's downloads folder under the
  // suggested name (made unique), then its progress kept for the
  // downloads window.
  void DownloadStarting(const TCefPtr<ICefDownloadItem>& item, const std::wstring& suggestedName,
                        const TCefPtr<ICefBeforeDownloadCallback>& callback);
  void DownloadUpdated(const TCefPtr<ICefDownloadItem>& item);

  TCefPtr<ICefRequestContext> RequestContext;
  TClientPageControl* PageControl;
  std::vector<std::unique_ptr<TTab>> Tabs;
  std::unique_ptr<vcl::TPopupMenu> TabMenu;
  std::vector<vcl::TMenuItem*> TabMenuItems;  // items 1-7
  int32_t HoverIndex = -1;
  bool HoverOnClose = false;
  std::unique_ptr<vcl::TTimer> TabTimer;
  TTabAuthQueue AuthQueue;
  int32_t TabCounter = 0;
  TTab* ActiveTab = nullptr;
  TTab* MainTab = nullptr;
  TTabListFormEvents Events;
  std::vector<vcl::TShortCut> ShortCuts;
  std::vector<TTabCommand> CommandQueue;
  TDateTime LastActivity = 0;
  std::wstring Nick;
  // The frame of the last browser context menu (the form's edit commands);
  // released when the menu closes without a command.
  TCefPtr<ICefFrame> MenuFrame;
  bool TabsVisible = true;
  // The downloads in their start order; the flag is set by every start and
  // progress report and cleared by the main form.
  std::vector<TDownloadRow> Downloads;
  bool DownloadsChanged = false;
  // The last key answered with stored credentials (IO thread).
  std::wstring LastAutoAuthKey;
  std::mutex LastAutoAuthLock;

 private:
  void ExecuteCommand(TTabCommand command);
  void RunAuthPrompt();
  bool FocusInBrowser() const;
  TTab* SuccessorOf(TTab* tab, int32_t successorNumber);
  bool OnCloseButton(int tabIndex, int x, int y);
  void UpdateHover(int x, int y);
  void BuildTabMenu();

  vcl::TNotifyEvent FPreviousChange;
  bool FPromptOpen = false;
};

// The program's tab list (null when none exists).
TTabList* TabList();

// Where a download named so by its page goes in the folder: the name with
// anything a file name cannot hold replaced by "_" ("download" when
// nothing is left), and " (2)", " (3)"... before the extension while a file
// of that name exists or another download is headed there.
std::wstring DownloadTarget(const std::wstring& folder, const std::wstring& suggestedName,
                            const std::vector<TDownloadRow>& others);
