/*
 * Runs the tabbed browser of the game window. TTabList owns the tabs and answers the page
 * control's events; each TTab owns a sheet with a browser and a find panel, and hears from the
 * browser through TClientEvents. Shortcuts and sign-in prompts are queued and carried out by the
 * list's 20 ms timer, outside key handling and engine callbacks. A tab becomes used with its first
 * load, and an unused spare is kept at the end for the next page. CloseTab picks and activates a
 * successor before it destroys a tab.
 */
#include "client/shell/TabListUtil.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "client/shell/AuthCredentialsFrm.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/EnginesUtil.h"
#include "client/shell/Options.h"
#include "client/shell/PageBridge.h"
#include "client/shell/PluginInstance.h"
#include "client/shell/PopupBrowserUtil.h"
#include "client/shell/TabPopups.h"
#include "client/shell/ModalBaseFrm.h"
#include "client/shell/StoredCredentials.h"
#include "common/DateTimeConvert.h"
#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/FolderUtil.h"
#include "common/PathUtil.h"
#include "common/TextConvert.h"
#include "net/EncodingUtil.h"
#include "platform/vcl/Clipbrd.h"

namespace {

TTabList* GTabList = nullptr;
// Tells whether the last left Ctrl press was the one Windows makes up for AltGr. HandleKey sets
// it, and it stays until the next left Ctrl press.
bool GAltGr = false;

using vcl::scAlt;
using vcl::scCtrl;
using vcl::scShift;

// One command and up to two shortcuts for it; 0 in the second place means there is no second one.
struct TShortCutRule {
  vcl::TShortCut Keys[2];
  TTabCommand Command;
};
// The order in which a key is compared.
const TShortCutRule ShortCutRules[] = {
    {{VK_F3, 0}, tcFindNext},
    {{scShift | VK_F3, 0}, tcFindPrevious},
    {{scCtrl | 'F', 0}, tcShowFind},
    {{scCtrl | 'N', scCtrl | 'T'}, tcNewTab},
    {{VK_F5, 0}, tcReload},
    {{scCtrl | VK_F5, 0}, tcReloadIgnoreCache},
    {{scAlt | 'M', 0}, tcMinimizeToTray},
    {{scCtrl | VK_F4, scCtrl | 'W'}, tcCloseTab},
    {{scCtrl | scShift | 'W', 0}, tcCloseOtherTabs},
    {{scCtrl | VK_TAB, 0}, tcNextTab},
    {{scCtrl | scShift | VK_TAB, 0}, tcPreviousTab},
};

// Text ids of the shell's texts used here.
constexpr int32_t TextCloseHint = 20;
constexpr int32_t TextFindPanel = 415;

}  // namespace

// ---------------------------------------------------------------- rules

int32_t TabCommandOfShortCut(vcl::TShortCut shortCut) {
  // 0 is the value for no key. The answer for no match is -1, because a command can itself be 0 or
  // above and HandleKey tests for that.
  if (shortCut == 0) return -1;
  for (const TShortCutRule& rule : ShortCutRules)
    if (rule.Keys[0] == shortCut || (rule.Keys[1] != 0 && rule.Keys[1] == shortCut))
      return rule.Command;
  return -1;
}

// A new tab can be opened from anywhere in the window, and the two find steps must also work while
// the focus is in the find box, which is not part of the browser.
bool TabCommandNeedsBrowserFocus(TTabCommand command) {
  return command != tcNewTab && command != tcFindNext && command != tcFindPrevious;
}

// Builds a VCL shortcut from a key message: the low byte is the virtual key and the modifiers are
// added as flags. W with Shift and Ctrl held gives scCtrl | scShift | 'W', which the rules map to
// tcCloseOtherTabs.
vcl::TShortCut KeyMessageToShortCutOf(UINT message, WPARAM wParam, LPARAM lParam, bool shiftDown,
                                      bool ctrlDown, bool altGr) {
  const vcl::TShortCut key = static_cast<vcl::TShortCut>(wParam & 0xFF);
  if (key == 0) return 0;
  vcl::TShortCut shortCut = key;
  if (shiftDown) shortCut |= scShift;
  // Windows reports AltGr as Ctrl plus Alt. Ctrl is left out then, so that typing a character with
  // AltGr isn't taken for a Ctrl shortcut.
  if (ctrlDown && !altGr) shortCut |= scCtrl;
  // Either sign is enough for Alt: the system key message, or bit 29 of lParam, the context code.
  if (message == WM_SYSKEYDOWN || (lParam & (1 << 29))) shortCut |= scAlt;
  return shortCut;
}

bool AltGrActive() { return GAltGr; }

// VCL colours have blue in the high byte, so 0xFF0000 is blue and 0x0000FF is red. DrawTab uses
// the result for the caption text.
uint32_t TabCaptionColor(TGamePageKind kind) {
  switch (kind) {
    case gpkOther: case gpkStart: case gpkNotGame: case gpkGameForms:
      return 0x000000;
    case gpkPlayerInfo: case gpkClan: case gpkWorldMap: case gpkFriends: case gpkPunishment:
      return 0xFF0000;
    case gpkInfoPortal:
      return 0x006890;
    case gpkInstance:
      return 0x008000;
    case gpkFight:
      return 0x0000FF;
    default:
      return 0x000080;  // 6-10, 14, 16
  }
}

void MakeTabCaption(TAppSettings& settings, TGamePageKind kind, const std::wstring& title,
                    bool closable, std::wstring& caption, std::wstring& hint) {
  caption = title;
  hint = title;
  // The page title is the starting value for both texts; the settings can replace either one for
  // this kind of page.
  settings.GetPageTitle(kind, caption, hint);
  // With a maximum of 10, a caption of 15 characters becomes its first 9 characters and three
  // dots. A maximum of 0 or less turns the cut off. The hint keeps its full length.
  const int32_t maximum = settings.GetMaxTabTitleLength();
  if (maximum > 0 && static_cast<int32_t>(caption.size()) > maximum)
    caption = caption.substr(0, static_cast<size_t>(maximum - 1)) + L"...";
  // The VCL splits a hint at the bar into a short and a long part, so a bar inside a title would
  // cut the text that is shown.
  std::replace(hint.begin(), hint.end(), L'|', L'/');
  // The spaces widen the tab to make room for the close cross that DrawTab paints. RunTabMenuItem
  // takes them off again before it copies the caption.
  if (closable) caption += L"     ";
}

void TabMenuKindTexts(TGamePageKind kind, int32_t& closeKind, int32_t& closeOthers) {
  // The row is the page kind's number, so the rows must stay in the order of TGamePageKind. Each
  // row has the text ids for closing the tabs of that kind and for closing the others;
  // UpdateTabMenu hides an entry whose id is 0.
  static const int32_t texts[19][2] = {
      {0, 0},     {0, 94},    {95, 96},   {119, 120}, {121, 122}, {123, 124}, {97, 98},
      {99, 100},  {101, 102}, {103, 104}, {105, 106}, {125, 126}, {107, 108}, {109, 110},
      {111, 112}, {113, 114}, {115, 116}, {117, 118}, {0, 0}};
  // A kind above gpkGameForms takes row 0, which has no texts.
  const int index = kind <= gpkGameForms ? kind : 0;
  closeKind = texts[index][0];
  closeOthers = texts[index][1];
}

// Called on the engine's IO thread. A page can ask several times for the same sign-in while its
// parts load, so a request with the same key and tab number as a waiting one is dropped and the
// player sees one prompt.
bool TTabAuthQueue::Add(const TTabAuthCredential& entry) {
  std::lock_guard<std::mutex> lock(FLock);
  for (const TTabAuthCredential& queued : FEntries)
    if (queued.Key == entry.Key && queued.TabNumber == entry.TabNumber) return false;
  FEntries.push_back(entry);
  return true;
}

// Takes the oldest entry first and moves it out under the lock, so the lock isn't held while the
// prompt is open.
bool TTabAuthQueue::Take(TTabAuthCredential& entry) {
  std::lock_guard<std::mutex> lock(FLock);
  if (FEntries.empty()) return false;
  entry = std::move(FEntries.front());
  FEntries.erase(FEntries.begin());
  return true;
}

int32_t TTabAuthQueue::Count() {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int32_t>(FEntries.size());
}

// This text is the key in the cache, in the ini file and in LastAutoAuthKey. Pairs already stored
// under the present format are no longer found if it changes.
std::wstring AuthKeyOf(const std::wstring& host, const std::wstring& realm, const std::wstring& scheme) {
  return host + L"_" + realm + L"_" + scheme;
}

std::wstring AuthDisplayTextOf(const std::wstring& host, const std::wstring& realm,
                               const std::wstring& scheme) {
  return host + L" \"" + realm + L"\" Type:" + scheme;
}

// Prefills the prompt with the stored pair, so that after a refused sign-in the player can correct
// it. The results are set when the player confirms and stay untouched on cancel.
bool AskAuthCredentials(const std::wstring& key, const std::wstring& displayText, std::wstring& user,
                        std::wstring& password) {
  TAuthCredentialsForm form(nullptr);
  form.SetCaption(displayText);
  std::wstring storedUser, storedPassword;
  ReadStoredAuthCredential(key, storedUser, storedPassword);
  form.UserEdit->SetText(storedUser);
  form.PasswordEdit->SetText(storedPassword);
  // A cancelled prompt is remembered: the probe browser then stops asking
  // with the stored pair.
  TAppSettings* settings = AppSettings();
  if (settings) settings->AuthCancelled = false;
  if (form.ShowModal() != vcl::mrOk) {
    if (settings) settings->AuthCancelled = true;
    return false;
  }
  user = form.UserEdit->Text();
  password = form.PasswordEdit->Text();
  // Has to happen before the caller reloads the tab: the reloaded page's request takes the pair
  // from the cache that this fills.
  SaveAuthCredential(key, user, password);
  return true;
}

// A prompt set here takes the place of AskAuthCredentials; while it is empty, RunAuthPrompt uses
// the built-in one.
TAuthPrompt& TabAuthPrompt() {
  static TAuthPrompt prompt;
  return prompt;
}

// ---------------------------------------------------------------- controls

void TGameChromiumControl::CreateWnd() {
  TChromiumControl::CreateWnd();
  // A control that isn't showing gets its window without a browser, and BrowserNeeded makes the
  // browser later. The test of Client()->Browser keeps a second one from being made when the
  // window is created again.
  if (Showing() && CefContainerExists() && Client() && !Client()->Browser) Client()->CreateBrowser(L"");
}

void TGameChromiumControl::BrowserNeeded() {
  // The window has to exist first. Making it can already create the browser through CreateWnd,
  // hence the second look at Client()->Browser.
  HandleNeeded();
  if (CefContainerExists() && Client() && !Client()->Browser) Client()->CreateBrowser(L"");
}

void TGameChromiumControl::GetWindowInfo(TChromiumClient* sender, bool isPopup,
                                         TCefWindowInfoWrap* windowInfo,
                                         TCefPtr<ICefDictionaryValue>& extraInfo,
                                         TCefBrowserSettingsWrap* settings) {
  // Applied before the inherited call while the browser is being set up. Tabs use the list's one
  // context and so share cookies and preferences; popups are left as they are.
  if (!isPopup && sender && TabList()) {
    sender->RequestContext = TabList()->GetRequestContext();
    AllowPluginsIn(sender->RequestContext);
  }
  TChromiumControl::GetWindowInfo(sender, isPopup, windowInfo, extraInfo, settings);
}

// Runs for each new tab browser, but since the tabs share a context, it returns early once the
// preference is 1. A context without the preference, or one where it isn't an integer, is left
// alone.
void AllowPluginsIn(const TCefPtr<ICefRequestContext>& context) {
  static const wchar_t name[] = L"profile.default_content_setting_values.plugins";
  if (!context || !context->HasPreference(name)) return;
  TCefPtr<ICefValue> value = context->GetPreference(name);
  if (!value || value->GetType() != VTYPE_INT || value->GetInt() == 1) return;
  GlobalDebug().Debug(name, L"========");
  std::wstring error;
  if (!value->SetInt(1) || !context->SetPreference(name, value, error))
    GlobalDebug().Error(error, std::wstring(L"SetPreference:") + name + L":");
}

void TClientPageControl::WndProc(vcl::TMessage& message) {
  // The inherited handler converts between the control's outer rectangle and its page area. With
  // wParam 0 the page area grows by 4 on each side to cover the border; the opposite conversion
  // shrinks by the same 4, so that the two stay each other's inverse.
  if (message.Msg == TCM_ADJUSTRECT && Borderless) {
    vcl::TPageControl::WndProc(message);
    RECT* rect = reinterpret_cast<RECT*>(message.LParam);
    const int d = message.WParam ? -4 : 4;
    InflateRect(rect, d, d);
    return;
  }
  // This message comes before the click changes the page, so the browser of the clicked tab can
  // get its full size first. It has no client coordinates of its own, so the cursor position is
  // read.
  if (message.Msg == WM_MOUSEACTIVATE && OnMouseActivateTab) {
    POINT point;
    GetCursorPos(&point);
    ::ScreenToClient(Handle(), &point);
    const int index = IndexOfTabAt(point.x, point.y);
    if (index >= 0 && TabSheet(index) != ActivePage()) OnMouseActivateTab(index);
  }
  vcl::TPageControl::WndProc(message);
}

// ---------------------------------------------------------------- TTab

TTab::TTab(TTabList* owner) : Owner(owner) {
  // Numbers count up and are not reused, so a number kept after its tab has closed, as in
  // OpenerNumber or a queued sign-in, finds no tab instead of a wrong one.
  Number = ++owner->TabCounter;
  if (TAppSettings* settings = AppSettings()) settings->LoadLoginOnce();
  Sheet = new TBrowserTabSheet(owner->PageControl);
  Sheet->Tab = this;
  Sheet->SetPageControl(owner->PageControl);
  Sheet->SetTabVisible(owner->TabsVisible);
  Browser = new TGameChromiumControl(Sheet);
  // Makes the client object whose Delegate HookClient sets below.
  Browser->InitClient();
  Browser->SetName(L"Browser" + std::to_wstring(Number));
  Browser->SetParent(Sheet);
  Browser->SetBounds(0, 0, Sheet->ClientWidth(), Sheet->ClientHeight());
  Browser->SetAlign(vcl::alClient);
  Browser->SetDoubleBuffered(false);
  HookClient();
  // The hooks filter requests and add the language header. The engine can hold its own reference
  // to this object beyond the tab's life, which is why the destructor disconnects it.
  auto* handler = new TClientResourceRequestHandler(Browser);
  handler->ResourceHandlerHook = FilterTabResourceRequest;
  handler->BeforeResourceLoadHook = [](TObject*, const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                                       const TCefPtr<ICefRequest>& request,
                                       const TCefPtr<ICefRequestCallback>&) {
    return AddAcceptLanguageHeader(request);
  };
  ResourceRequestHandler = TCefPtr<ICefResourceRequestHandler>(handler);
  CreateFindPanel();
  // The first tab becomes the main tab, which CloseTab refuses to close and which serves as the
  // last choice of successor.
  if (!owner->MainTab) {
    owner->MainTab = this;
    owner->ActiveTab = this;
  }
  // Started by DoClose. Its tick closes the tab after the engine's callback has returned, since
  // destroying the browser inside its own callback would pull it from under the caller.
  CloseTimer = new vcl::TTimer(Sheet);
  CloseTimer->SetEnabled(false);
  CloseTimer->SetInterval(20);
  CloseTimer->SetOnTimer([this](TObject*) { CloseTimerTick(); });
}

TTab::~TTab() {
  // Comes first because the engine may still call the handler, which was made with a pointer to
  // the browser control deleted below.
  if (auto* handler = dynamic_cast<TClientResourceRequestHandler*>(ResourceRequestHandler.get()))
    handler->Disconnect();
  ResourceRequestHandler = nullptr;
  // Set before the browser goes, so that an OnBeforeClose during the deletion doesn't ask the list
  // to close this tab a second time.
  Destroying = true;
  CloseTimer->SetEnabled(false);
  // GetBrowser goes through the control, so the engine's browser has to be handed to the form's
  // close queue before the control is deleted.
  if (TCefPtr<ICefBrowser> browser = GetBrowser(); browser && Owner->Events.QueueBrowserClose)
    Owner->Events.QueueBrowserClose(browser);
  delete Browser;
  Browser = nullptr;
  Sheet->SetTabVisible(false);
  Sheet->Hide();
  // The find panel and the close timer belong to the sheet and go with it, so neither may be used
  // after this.
  delete Sheet;
  if (Owner->MainTab == this) Owner->MainTab = nullptr;
  if (Owner->ActiveTab == this) Owner->ActiveTab = nullptr;
}

// The tab's answers to its browser client's callbacks. Main thread, but for
// GetResourceRequestHandler and GetAuthCredentials (engine IO thread).
class TTab::TClientEvents : public TChromiumClientDelegate {
 public:
  // customMenu: the option DefaultBrowserMenuShow was off; the context menu
  // and its commands go to the form.
  TClientEvents(TTab* tab, bool customMenu) : Tab(tab), CustomMenu(customMenu) {}

  void OnAddressChange(TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                       const TCefPtr<ICefFrame>& frame, const std::wstring& url) override {
    // Addresses of frames inside the page are ignored; a missing frame counts as the main one.
    if (frame && !frame->IsMain()) return;
    Tab->Url = url;
    Tab->UpdateCaption();
  }
  void OnTitleChange(TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                     const std::wstring& title) override {
    Tab->Title = title;
    Tab->UpdateCaption();
  }
  void OnStatusMessage(TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                       const std::wstring& value) override {
    if (Tab->Owner->Events.StatusChanged) Tab->Owner->Events.StatusChanged(Tab, value);
  }
  void OnLoadingStateChange(TBaseChromiumClient*, const TCefPtr<ICefBrowser>&, bool, bool back,
                            bool forward) override {
    // Stored before UpdateCaption, because its TitleChanged event is what tells the form to look
    // at the tab again.
    Tab->CanGoBack = back;
    Tab->CanGoForward = forward;
    Tab->UpdateCaption();
  }
  void OnLoadEnd(TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                 const TCefPtr<ICefFrame>& frame, int) override {
    Tab->OnLoadEnd(frame);
  }
  void OnLoadErrorPage(TChromiumClient*, const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                       int code, const std::wstring& text, const std::wstring& url,
                       std::wstring& title, std::wstring& body,
                       std::wstring& description) override {
    Tab->Owner->LogLoadError(url, text, code, title, body, description);
  }
  void OnRenderProcessTerminated(TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                                 cef_termination_status_t status) override {
    // The page is gone; the tab stays (a new load starts a new page).
    GlobalDebug().Error(L"tab " + std::to_wstring(Tab->Number) + L" url=<" + Tab->Url +
                            L"> status=<" + std::to_wstring(static_cast<int>(status)) + L">",
                        L"OnRenderProcessTerminated:");
  }
  bool DoClose(TBaseChromiumClient*, const TCefPtr<ICefBrowser>&) override {
    // True tells the engine that the close is handled here, so it doesn't close the window itself;
    // the timer then closes the tab.
    Tab->CloseTimer->SetEnabled(true);
    return true;
  }
  void OnBeforeClose(TBaseChromiumClient*, const TCefPtr<ICefBrowser>& browser) override {
    // Nothing is left to do when the tab is already being destroyed. A popup's close must not take
    // the tab with it, and the main tab stays.
    if (Tab->Destroying || (browser && browser->IsPopup()) || Tab->Owner->MainTab == Tab) return;
    Tab->Owner->CloseTab(Tab, -1);
  }
  TCefPtr<ICefResourceRequestHandler> GetResourceRequestHandler(
      TBaseChromiumClient*, const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
      const TCefPtr<ICefRequest>&, int, int, const std::wstring&, bool&) override {
    return Tab->ResourceRequestHandler;
  }
  bool GetAuthCredentials(TBaseChromiumClient*, const TCefPtr<ICefBrowser>&, const std::wstring&,
                          bool, const std::wstring& host, int, const std::wstring& realm,
                          const std::wstring& scheme,
                          const TCefPtr<ICefAuthCallback>& callback) override {
    return Tab->GetAuthCredentials(host, realm, scheme, callback);
  }
  void OnBeforeDownload(TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                        const TCefPtr<ICefDownloadItem>& item, const std::wstring& name,
                        const TCefPtr<ICefBeforeDownloadCallback>& callback) override {
    Tab->Owner->DownloadStarting(item, name, callback);
  }
  void OnDownloadUpdated(TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                         const TCefPtr<ICefDownloadItem>& item,
                         const TCefPtr<ICefDownloadItemCallback>&) override {
    Tab->Owner->DownloadUpdated(item);
  }
  bool OnJsdialog(TBaseChromiumClient*, const TCefPtr<ICefBrowser>&, const std::wstring&,
                  cef_jsdialog_type_t type, const std::wstring& text, const std::wstring&,
                  const TCefPtr<ICefJsdialogCallback>& callback, bool&) override {
    return Tab->OnJsDialog(type, text, callback);
  }
  void OnBeforeContextMenu(TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                           const TCefPtr<ICefFrame>& frame,
                           const TCefPtr<ICefContextMenuParams>& params,
                           const TCefPtr<ICefMenuModel>& model) override {
    if (!CustomMenu) return;
    // Kept so that a command chosen from the menu can act on the frame that was clicked; the
    // list's destructor releases it.
    Tab->Owner->MenuFrame = frame;
    if (Tab->Owner->Events.ContextMenu) Tab->Owner->Events.ContextMenu(Tab, frame, params, model);
  }
  bool OnContextMenuCommand(TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                            const TCefPtr<ICefFrame>& frame,
                            const TCefPtr<ICefContextMenuParams>& params, int commandId,
                            cef_event_flags_t) override {
    return CustomMenu && Tab->Owner->Events.ContextMenuCommand &&
           Tab->Owner->Events.ContextMenuCommand(Tab, frame, params, commandId);
  }
  bool OnBeforePopup(TBaseChromiumClient*, const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                     const std::wstring& url, const std::wstring&,
                     cef_window_open_disposition_t disposition, bool,
                     const cef_popup_features_t* features, TCefWindowInfoWrap* windowInfo,
                     TCefPtr<ICefClient>& client, TCefBrowserSettingsWrap*,
                     TCefPtr<ICefDictionaryValue>&, bool&) override {
    return TabListBeforePopup(url, disposition, features, windowInfo, client);
  }
  bool OnOpenUrlFromTab(TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                        const TCefPtr<ICefFrame>&, const std::wstring& url,
                        cef_window_open_disposition_t disposition, bool) override {
    if (!AppSettings()) return false;
    return OpenUrlFromTab(*AppSettings(), url, disposition,
                          [tab = Tab](const std::wstring& target, bool background) {
                            // The target goes into a spare tab, and LoadURL marks that tab as
                            // used.
                            tab->Owner->GetFreeTab(background)->LoadURL(target);
                          });
  }
  bool OnBeforeBrowse(TBaseChromiumClient*, const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                      const TCefPtr<ICefRequest>& request, bool, bool) override {
    // True cancels the navigation in the tab, which is the case when the address was handed to the
    // external browser.
    return request && AppSettings() &&
           ExternalBrowserNavigation(*AppSettings(), request->GetMethod(), request->GetUrl());
  }

 private:
  TTab* const Tab;
  const bool CustomMenu;
};

void TTab::HookClient() {
  // The menu option is read once here, so a change applies to tabs made later. The client gets a
  // bare pointer; the destructor deletes the browser in its body, before the member that owns this
  // object is released.
  ClientEvents = std::make_unique<TClientEvents>(this, !GetOptions().DefaultBrowserMenuShow);
  Browser->Client()->Delegate = ClientEvents.get();
}

bool TTab::OnJsDialog(int type, const std::wstring& text,
                      const TCefPtr<ICefJsdialogCallback>& callback) {
  // False leaves confirm and prompt dialogs to the engine.
  if (type != JSDIALOGTYPE_ALERT) return false;
  // An alert can be a message from the page to the client. The text is shown in a box when no
  // handler takes it.
  if (!DispatchClientAlert(text)) {
    const std::wstring title = AppSettings() ? AppSettings()->ProductTitle : std::wstring();
    ShowDialogMessage(text, title, MB_OK | MB_ICONINFORMATION);
  }
  // The page's script waits in its alert call until this answer comes.
  if (callback) callback->Cont(true, std::wstring());
  SetBrowserFocus(true);
  return true;
}

void TTab::CreateFindPanel() {
  const std::wstring n = std::to_wstring(Number);
  FindPanel = new vcl::TPanel(Sheet);
  FindPanel->SetName(L"FindPanel" + n);
  FindPanel->SetParent(Sheet);
  FindPanel->SetBevelOuter(vcl::bvNone);
  FindPanel->SetCaption(L"");
  FindPanel->SetShowCaption(false);
  // Places the 500 pixel panel at the right edge, clear of the page's scroll bar and borders. The
  // right anchor then keeps that distance when the window is resized.
  const int left = Sheet->ClientWidth() - 500 - GetSystemMetrics(SM_CXVSCROLL) -
                   2 * GetSystemMetrics(SM_CXEDGE);
  FindPanel->SetBounds(left, 0, 500, 26);
  FindPanel->SetAnchors(vcl::akTop | vcl::akRight);
  FindPanel->SetHint(ClientText(TextFindPanel));
  FindPanel->Hide();
  FindEdit = new vcl::TEdit(FindPanel);
  FindEdit->SetName(L"FindEdit" + n);
  FindEdit->SetParent(FindPanel);
  FindEdit->SetBounds(3, 3, 430, 20);
  FindEdit->SetHint(ClientText(ctTextToFind));
  FindEdit->OnKeyDown = [this](TObject*, WORD& key, vcl::TShiftState) {
    if (key == VK_RETURN) {
      FindText(FindNext);
      key = 0;
    } else if (key == VK_ESCAPE) {
      CloseFind();
      key = 0;
    } else {
      // Other keys may change the search text, so the next search starts afresh instead of
      // stepping on from the last match.
      FindContinue = false;
    }
  };
  const struct {
    vcl::TButton** Button;
    const wchar_t* Name;
    const wchar_t* Caption;
    int32_t Hint;
  } buttons[] = {{&FindPrev, L"FindPrev", L"5", 417},
                 {&FindNext, L"FindNext", L"6", 418},
                 {&FindClose, L"FindClose", L"r", 419}};
  // The edit box ends at 433, so the buttons start at 435, 456 and 477 and the last one ends at
  // 497, inside the panel's 500.
  int x = 3 + 430 + 2;
  for (const auto& b : buttons) {
    auto* button = new vcl::TButton(FindPanel);
    button->SetName(std::wstring(b.Name) + n);
    button->SetParent(FindPanel);
    button->SetCaption(b.Caption);
    // The captions 5, 6 and r are shown in this font as an up arrow, a down arrow and a cross.
    button->Font().SetName(L"Webdings");
    button->SetBounds(x, 2, 20, 22);
    button->SetHint(ClientText(b.Hint));
    x += 21;
    *b.Button = button;
  }
  FindNext->SetTabStop(false);
  FindClose->SetTabStop(false);
  FindPrev->OnClick = [this](TObject*) { FindText(FindPrev); };
  FindNext->OnClick = [this](TObject*) { FindText(FindNext); };
  FindClose->OnClick = [this](TObject*) { CloseFind(); };
}

TCefPtr<ICefBrowser> TTab::GetBrowser() const {
  return Browser ? Browser->GetBrowser() : TCefPtr<ICefBrowser>();
}

void TTab::LoadURL(const std::wstring& url) {
  if (Browser) {
    // A tab that hasn't been shown may have no browser yet, so it is made before the address is
    // passed on.
    Browser->BrowserNeeded();
    Browser->Client()->LoadURL(url);
  }
  MarkUsed();
}

// Keeps an unused tab at the end of the list. With tabs 1 (used) and 2 (spare), a load into 2
// marks it as used, sees that the last tab is now used and makes tab 3 as the new spare.
void TTab::MarkUsed() {
  if (Used) return;
  // Set before the look at the last tab, which may be this one; otherwise no new spare would be
  // made.
  Used = true;
  if (!Owner->Tabs.empty() && Owner->Tabs.back()->Used) Owner->CreateTab();
  UpdateCaption();
}

// Excludes the first sheet and the unused spare. The caption spaces, the cross, the menu entries
// and the close commands go by this answer.
bool TTab::IsClosable() const { return Sheet->TabIndex() > 0 && Used; }

void TTab::Reload() {
  if (TCefPtr<ICefBrowser> b = GetBrowser()) b->Reload();
}
void TTab::ReloadIgnoreCache() {
  if (TCefPtr<ICefBrowser> b = GetBrowser()) b->ReloadIgnoreCache();
}
void TTab::GoBack() {
  if (TCefPtr<ICefBrowser> b = GetBrowser()) b->GoBack();
}
void TTab::GoForward() {
  if (TCefPtr<ICefBrowser> b = GetBrowser()) b->GoForward();
}

void TTab::SetBrowserFocus(bool focus) {
  TCefPtr<ICefBrowser> b = GetBrowser();
  if (!b) return;
  if (TCefPtr<ICefBrowserHost> host = b->GetHost()) host->SetFocus(focus);
}

void TTab::SetBrowserVisible(bool visible) {
  if (!Browser) return;
  if (visible) {
    Browser->SetAlign(vcl::alClient);
    Browser->SetBounds(0, 0, Sheet->ClientWidth(), Sheet->ClientHeight());
  } else {
    // The alignment is taken off first, because the layout would stretch the browser over the
    // sheet again. The window stays at 1 x 1 instead of being hidden, and it gives up the focus.
    Browser->SetAlign(vcl::alNone);
    Browser->SetBounds(0, 0, 1, 1);
  }
  SetBrowserFocus(visible);
}

void TTab::ExecuteJavaScript(const std::wstring& code, const std::wstring& scriptUrl, int startLine) {
  TCefPtr<ICefBrowser> b = GetBrowser();
  if (!b) return;
  if (TCefPtr<ICefFrame> frame = b->GetMainFrame()) frame->ExecuteJavaScript(code, scriptUrl, startLine);
}

// Shows percent codes as characters of code page 1251: %CF becomes the byte 0xCF and then the
// letter П. Url itself stays encoded for loading.
std::wstring TTab::GetDisplayUrl() const {
  const std::string bytes = TextToCodePage(1251, Url);
  return CodePageToText(1251, PercentDecode(bytes));
}

HWND TTab::GetBrowserWindow() const {
  TCefPtr<ICefBrowser> b = GetBrowser();
  if (!b) return nullptr;
  TCefPtr<ICefBrowserHost> host = b->GetHost();
  return host ? host->GetWindowHandle() : nullptr;
}

// In screen coordinates; an empty rectangle when the tab has no browser.
RECT TTab::GetBrowserBounds() const {
  if (!Browser) return RECT{};
  const POINT origin = Browser->ClientToScreen({0, 0});
  return RECT{origin.x, origin.y, origin.x + Browser->ClientWidth(), origin.y + Browser->ClientHeight()};
}

POINT TTab::BrowserClientToScreen(POINT point) const {
  return Browser ? Browser->ClientToScreen(point) : POINT{};
}

POINT TTab::GetBrowserScreenOrigin() const { return BrowserClientToScreen({0, 0}); }

void TTab::UpdateCaption() {
  TAppSettings* settings = AppSettings();
  if (!settings) return;
  // The first sheet counts as the start page whatever its address is. Kind then decides the
  // caption colour, the menu texts and which tabs CloseTabsOfKind takes.
  Kind = Sheet->PageIndex() == 0 ? gpkStart : settings->GetPageKind(Url);
  std::wstring caption, hint;
  // The caption depends on IsClosable and so on the sheet's position, which is why CloseTab
  // refreshes all remaining tabs.
  MakeTabCaption(*settings, Kind, Title, IsClosable(), caption, hint);
  Sheet->SetCaption(caption);
  Sheet->SetHint(hint);
  if (Owner->Events.TitleChanged) Owner->Events.TitleChanged(this);
}

void TTab::OnLoadEnd(const TCefPtr<ICefFrame>& frame) {
  const std::wstring url = frame ? frame->GetUrl() : Url;
  TAppSettings* settings = AppSettings();
  // Runs for inner frames as well. The login handling and the focus step need the main frame,
  // while the plugins hear of every load with that frame's own address.
  const bool main = !frame || frame->IsMain();
  if (main && settings && Kind == gpkStart) {
    if (Owner->Events.StartCookieSave) Owner->Events.StartCookieSave();
    settings->UpdateDomainFromUrl(url);
    if (settings->GetLoginState(url) == 3) {
      settings->LoggedIn = true;
      if (frame) frame->ExecuteJavaScript(settings->GetNickScript(), L"about:blank", 0);
    }
  } else if (main && FocusOnLoad) {
    SetBrowserFocus(true);
    // The wish for focus is used up by one load, so that later loads in this tab don't take the
    // focus from where the player is typing.
    FocusOnLoad = false;
  }
  if (Number == 1 && settings) settings->CheckPageSignals(url);
  for (TPluginInstance* plugin : RegisteredPlugins()) plugin->PageLoaded(url);
}

void TTab::CloseTimerTick() {
  // A tick can come while the engine is working through its messages. The timer stays on, so the
  // close is tried again 20 ms later.
  if (IsInCefMessagePump()) return;
  CloseTimer->SetEnabled(false);
  // CloseTab destroys this tab and its timer, so nothing that uses the tab may follow.
  if (Owner->MainTab != this) Owner->CloseTab(this, -1);
}

void TTab::ShowFind() {
  FindPanel->Show();
  FindPanel->BringToFront();
  if (FindEdit->CanFocus()) FindEdit->SetFocus();
}

// The button passed in gives the direction: FindPrev searches backwards and the others forwards.
// FindContinue is false for the first search of a text and true afterwards, so repeated calls step
// from match to match.
void TTab::FindText(vcl::TButton* button) {
  if (TCefPtr<ICefBrowser> b = GetBrowser()) {
    if (TCefPtr<ICefBrowserHost> host = b->GetHost())
      host->Find(1, FindEdit->Text(), button != FindPrev, false, FindContinue);
  }
  FindContinue = true;
  if (FindEdit->CanFocus()) FindEdit->SetFocus();
}

void TTab::CloseFind() {
  FindPanel->Hide();
  if (TCefPtr<ICefBrowser> b = GetBrowser()) {
    // True also clears the selection that the search left in the page.
    if (TCefPtr<ICefBrowserHost> host = b->GetHost()) host->StopFinding(true);
  }
  // Gives the keyboard back to the page, since the find box that had it is now hidden.
  if (HWND window = GetBrowserWindow()) SendMessageW(window, WM_SETFOCUS, 0, 0);
}

// Called on the engine's IO thread, where no prompt can be shown. The first request for a key is
// answered from the cache and the key is remembered. If the same key comes again next, the pair
// was refused: the memory is cleared, a prompt is queued and false cancels the request. After the
// prompt the tab reloads, and the new pair is taken from the cache because no key is remembered.
bool TTab::GetAuthCredentials(const std::wstring& host, const std::wstring& realm,
                              const std::wstring& scheme, const TCefPtr<ICefAuthCallback>& callback) {
  const std::wstring key = AuthKeyOf(host, realm, scheme);
  {
    // Tabs share the remembered key, so test and change have to happen under one lock.
    // FindAuthCredential takes the cache's lock inside it; code that needs both must keep this
    // order.
    std::lock_guard<std::mutex> lock(Owner->LastAutoAuthLock);
    std::wstring user, password;
    if (key != Owner->LastAutoAuthKey && FindAuthCredential(key, user, password)) {
      Owner->LastAutoAuthKey = key;
      if (callback) callback->Cont(user, password);
      return true;
    }
    Owner->LastAutoAuthKey.clear();
  }
  Owner->AuthQueue.Add(TTabAuthCredential{key, AuthDisplayTextOf(host, realm, scheme), Number});
  return false;
}

// ---------------------------------------------------------------- TTabList

TTabList::TTabList(TClientPageControl* pageControl, TTabListFormEvents events)
    : PageControl(pageControl), Events(std::move(events)) {
  GTabList = this;
  SetPopupOwner(this);
  // PageChanged passes the event on to this earlier handler, and the destructor puts it back.
  FPreviousChange = PageControl->OnChange;
  PageControl->OnChange = [this](TObject*) { PageChanged(); };
  PageControl->OnChanging = [this](TObject*, bool& allow) { PageChanging(allow); };
  PageControl->OnDrawTab = [this](vcl::TPageControl* control, int index, const RECT& rect,
                                  bool active) { DrawTab(control, index, rect, active); };
  PageControl->OnMouseMove = [this](TObject*, vcl::TShiftState, int x, int y) { TabMouseMove(x, y); };
  PageControl->OnMouseUp = [this](TObject*, vcl::TMouseButton button, vcl::TShiftState, int x,
                                  int y) { TabMouseUp(button, x, y); };
  PageControl->OnMouseDown = [this](TObject*, vcl::TMouseButton button, vcl::TShiftState, int x,
                                    int y) { TabMouseDown(button, false, x, y); };
  PageControl->OnDblClick = [this](TObject*) {
    // The double-click event brings no position, so the cursor's is converted to the page
    // control's coordinates.
    POINT p;
    GetCursorPos(&p);
    ::ScreenToClient(PageControl->Handle(), &p);
    TabMouseDown(vcl::mbLeft, true, p.x, p.y);
  };
  // A negative x stands for outside all tabs and clears the hover state and the hint.
  PageControl->OnMouseLeave = [this](TObject*) { TabMouseMove(-1, -1); };
  PageControl->OnMouseActivateTab = [this](int index) {
    if (auto* sheet = dynamic_cast<TBrowserTabSheet*>(PageControl->TabSheet(index)))
      if (sheet->Tab) sheet->Tab->SetBrowserVisible(true);
  };
  BuildTabMenu();
  for (const TShortCutRule& rule : ShortCutRules)
    for (vcl::TShortCut key : rule.Keys)
      if (key) ShortCuts.push_back(key);
  TabTimer = std::make_unique<vcl::TTimer>(nullptr);
  TabTimer->SetInterval(20);
  TabTimer->SetOnTimer([this](TObject*) { TimerTick(); });
  TabTimer->SetEnabled(true);
  // The hooks set here and the key handler below hold this list's pointer, so the destructor has
  // to clear them.
  PageBridgeHooks().SetNick = [this](const std::wstring& nick) { SetNick(nick); };
  PageBridgeQueue().Bind();
  if (AppHandlers()) AppHandlers()->TabListHandleKey = [this](MSG& msg) { HandleKey(msg); };
}

TTabList::~TTabList() {
  MenuFrame = nullptr;
  // The timer, the hooks and the control's events are cut off before the tabs go. Otherwise a
  // tick, a key or a page change caused by deleting a sheet would work on a half-destroyed list.
  TabTimer.reset();
  if (AppHandlers()) AppHandlers()->TabListHandleKey = nullptr;
  PageBridgeHooks().SetNick = nullptr;
  PageBridgeQueue().Unbind();
  PageControl->OnChange = FPreviousChange;
  PageControl->OnChanging = nullptr;
  PageControl->OnDrawTab = nullptr;
  PageControl->OnMouseMove = nullptr;
  PageControl->OnMouseUp = nullptr;
  PageControl->OnMouseDown = nullptr;
  PageControl->OnDblClick = nullptr;
  PageControl->OnMouseLeave = nullptr;
  PageControl->OnMouseActivateTab = nullptr;
  // Events is still intact here, and the tabs' destructors need its QueueBrowserClose.
  ClearTabs();
  RequestContext = nullptr;
  TabMenu.reset();
  // The two global pointers are cleared if they still mean this list, so that a list made in the
  // meantime keeps its place.
  if (PopupOwner() == this) SetPopupOwner(nullptr);
  if (GTabList == this) GTabList = nullptr;
}

TTabList* TabList() { return GTabList; }

void TTabList::OpenPopupInTab(const std::wstring& url, bool background) {
  GetFreeTab(background)->LoadURL(url);
}

HWND TTabList::PopupOwnerWindow() {
  // Asking for the handle of a control without a window would create one, so that is tested first.
  if (!PageControl || !PageControl->HandleAllocated()) return nullptr;
  return GetAncestor(PageControl->Handle(), GA_ROOT);
}

bool TTabList::QueuePopupBrowserClose(const TCefPtr<ICefBrowser>& browser) {
  // False tells the caller that the form has no close queue and the browser was not taken.
  if (!Events.QueueBrowserClose) return false;
  Events.QueueBrowserClose(browser);
  return true;
}

void TTabList::BuildTabMenu() {
  TabMenu = std::make_unique<vcl::TPopupMenu>(nullptr);
  TabMenu->SetAutoPopup(false);
  // The 0 entries are items 4 and 5, whose texts depend on the page and are set by UpdateTabMenu.
  // The order here, the indexes in UpdateTabMenu and the case numbers in RunTabMenuItem, one
  // higher than the index, have to match.
  static const int32_t captions[7] = {128, 93, 424, 0, 0, 127, 135};
  for (int32_t i = 0; i < 7; ++i) {
    auto* item = new vcl::TMenuItem(TabMenu.get());
    if (captions[i]) item->SetCaption(ClientText(captions[i]));
    if (i == 1) item->SetShortCut(scCtrl | VK_F4);
    const int32_t number = i + 1;
    item->OnClick = [this, number](TObject*) { RunTabMenuItem(number); };
    TabMenu->Items()->Add(item);
    TabMenuItems.push_back(item);
  }
}

TTab* TTabList::CreateTab() {
  // The tab's constructor runs before the tab is in the list, so FindTabByNumber can't find it
  // until this line is done.
  Tabs.push_back(std::make_unique<TTab>(this));
  TTab* tab = Tabs.back().get();
  tab->UpdateCaption();
  return tab;
}

// Takes the first unused tab, normally the spare at the end, or makes one. The tab stays unused
// until LoadURL, so two calls without a load between them can return the same tab.
TTab* TTabList::GetFreeTab(bool background) {
  TTab* tab = nullptr;
  for (const auto& t : Tabs)
    if (!t->Used) {
      tab = t.get();
      break;
    }
  if (!tab) tab = CreateTab();
  // SuccessorOf can go back to this tab when the new one closes; 0 means that there is none.
  tab->OpenerNumber = ActiveTab && ActiveTab != tab ? ActiveTab->Number : 0;
  if (background) {
    // The sheet isn't shown, so its browser has to be made explicitly for the page to load. It is
    // then kept at 1 x 1 until the tab is activated.
    tab->Browser->BrowserNeeded();
    tab->SetBrowserVisible(false);
  } else {
    ActivateTab(tab);
  }
  return tab;
}

void TTabList::OpenUrl(const std::wstring& url, bool inNewTab) {
  TTab* tab = (inNewTab || Tabs.empty()) ? GetFreeTab(false) : ActiveTab;
  // With no active tab there is nothing to load into, so a free one is used after all.
  if (!tab) tab = GetFreeTab(false);
  tab->LoadURL(url);
}

TTab* TTabList::SuccessorOf(TTab* tab, int32_t successorNumber) {
  // A successor asked for by number comes before the option, unless it has closed or is the tab
  // being closed.
  if (successorNumber != -1)
    if (TTab* found = FindTabByNumber(successorNumber); found && found != tab) return found;
  const int32_t index = tab->Sheet->PageIndex();
  TTab* successor = nullptr;
  switch (GetOptions().CloseWindowMode) {
    case 1: {
      // The last index belongs to the spare. With five tabs, closing index 2 goes right to 3, but
      // closing 3 goes left to 2 because index 4 is the spare.
      const int32_t last = TabCount() - 1;
      successor = index + 1 >= last ? TabByIndex(index - 1) : TabByIndex(index + 1);
      break;
    }
    case 2:
      // If the opener has closed meanwhile, or there was none, nothing is found and the main tab
      // is used below.
      successor = FindTabByNumber(tab->OpenerNumber);
      break;
    default:
      break;
  }
  if (!successor || successor == tab) successor = MainTab;
  return successor;
}

// Destroys the tab, so the caller's pointer is dead afterwards. The main tab and null are ignored.
void TTabList::CloseTab(TTab* tab, int32_t successorNumber) {
  if (!tab || tab == MainTab) return;
  TTab* successor = SuccessorOf(tab, successorNumber);
  // Activated while the closing tab still exists, so that the page control isn't left to choose a
  // page itself when the sheet disappears.
  if (successor && successor != tab) ActivateTab(successor);
  if (ActiveTab == tab) ActiveTab = nullptr;
  auto it = std::find_if(Tabs.begin(), Tabs.end(), [tab](const auto& t) { return t.get() == tab; });
  if (it == Tabs.end()) return;
  // The tab is taken out of the list before it is destroyed, so anything its destructor sets off
  // meets a list that no longer has it.
  std::unique_ptr<TTab> owned = std::move(*it);
  Tabs.erase(it);
  owned.reset();
  // Tabs to the right have moved down by one, so the hover index may now lie past the end.
  if (HoverIndex >= TabCount()) HoverIndex = -1;
  for (const auto& t : Tabs) t->UpdateCaption();
}

void TTabList::ActivateTab(TTab* tab) {
  if (!tab || PageControl->ActivePage() == tab->Sheet) return;
  // The browser gets its full size before its sheet is shown.
  tab->SetBrowserVisible(true);
  PageControl->SetActivePage(tab->Sheet);
  // Setting the page from code doesn't raise the control's OnChange, so the follow-up work is
  // called directly.
  PageChanged();
}

void TTabList::ActivateTabIndex(int32_t index) { ActivateTab(TabByIndex(index)); }
void TTabList::ActivateFirstTab() { ActivateTabIndex(0); }

TTab* TTabList::FindTabByNumber(int32_t number) const {
  for (const auto& t : Tabs)
    if (t->Number == number) return t.get();
  return nullptr;
}

// Goes by the sheet's place in the page control, not by the position in Tabs.
TTab* TTabList::TabByIndex(int32_t index) const {
  for (const auto& t : Tabs)
    if (t->Sheet->PageIndex() == index) return t.get();
  return nullptr;
}

void TTabList::ReloadMainTab() {
  if (MainTab) MainTab->Reload();
}

TCefPtr<ICefRequestContext> TTabList::GetRequestContext() {
  // Made once, on the first request after the engine is ready, on top of the global context's
  // storage. Before that the result is null.
  if (!RequestContext && CefContainerExists())
    RequestContext = TCefRequestContextRef::Shared(
        TCefRequestContextRef::Global(),
        TCefPtr<ICefRequestContextHandler>(new TCefRequestContextHandlerImp()));
  return RequestContext;
}

// ---------------------------------------------------------------- downloads

std::wstring DownloadTarget(const std::wstring& folder, const std::wstring& suggestedName,
                            const std::vector<TDownloadRow>& others) {
  std::wstring name = suggestedName;
  // Replaces control characters and those Windows forbids in names: a/b?.zip becomes a_b_.zip. As
  // slashes go too, a suggested name can't lead into another folder.
  for (wchar_t& c : name)
    if (c < 32 || std::wstring_view(L"\"*/:<>?\\|").find(c) != std::wstring_view::npos) c = L'_';
  // Windows drops trailing dots and spaces; a name of only those is none.
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  if (name.empty()) name = L"download";
  const size_t dot = name.rfind(L'.');
  // The number goes before the last extension, as in report (2).pdf. A name whose only dot comes
  // first, such as .zip, counts as all stem and becomes .zip (2).
  const std::wstring stem = dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
  const std::wstring extension = stem.size() == name.size() ? std::wstring() : name.substr(dot);
  const std::wstring base = IncludeTrailingSlash(folder);
  for (int32_t n = 1;; ++n) {
    const std::wstring path =
        base + (n == 1 ? name : stem + L" (" + std::to_wstring(n) + L")" + extension);
    // A download already in the list may not have its file on disk yet, so its target is avoided
    // as well. The comparison ignores case, as Windows file names do.
    const bool headedThere = std::any_of(others.begin(), others.end(), [&](const TDownloadRow& row) {
      return CompareStringOrdinal(row.FileName.c_str(), -1, path.c_str(), -1, TRUE) == CSTR_EQUAL;
    });
    if (!headedThere && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return path;
  }
}

void TTabList::DownloadStarting(const TCefPtr<ICefDownloadItem>& item,
                                const std::wstring& suggestedName,
                                const TCefPtr<ICefBeforeDownloadCallback>& callback) {
  if (!item || !callback) return;
  const std::wstring folder = GetKnownPath(kpkDownloads);
  if (!folder.empty()) ForceFolder(folder);
  TDownloadRow row;
  row.Id = item->GetId();
  row.Name = suggestedName;
  row.Total = item->GetTotalBytes();
  row.FileName = DownloadTarget(folder, suggestedName, Downloads);
  GlobalDebug().Message(L"Download " + std::to_wstring(row.Id) + L" of " + item->GetUrl() +
                            L" to " + row.FileName,
                        L"TabList");
  // The row is added before the engine is told to go on, so that progress reports find it by its
  // id.
  Downloads.push_back(row);
  DownloadsChanged = true;
  // False makes the engine save to this path without its own file dialog.
  callback->Cont(row.FileName, false);
}

void TTabList::DownloadUpdated(const TCefPtr<ICefDownloadItem>& item) {
  if (!item) return;
  const uint32_t id = item->GetId();
  auto row = std::find_if(Downloads.begin(), Downloads.end(),
                          [id](const TDownloadRow& r) { return r.Id == id; });
  // A report for an id without a row is dropped; rows are added in DownloadStarting alone.
  if (row == Downloads.end()) return;
  row->Received = item->GetReceivedBytes();
  row->Total = item->GetTotalBytes();
  if (item->IsComplete() || item->IsCanceled())
    GlobalDebug().Message(L"Download " + std::to_wstring(id) +
                              (item->IsComplete() ? L" complete" : L" cancelled"),
                          L"TabList");
  DownloadsChanged = true;
}

void TTabList::SetNick(const std::wstring& nick) {
  Nick = nick;
  if (AppSettings()) AppSettings()->SetLastMyNick(nick);
}

bool TTabList::FocusInBrowser() const {
  // The focused window inside the engine is not a VCL control, so the search goes up the parents
  // to the first one that is. From the find box that is the edit itself, which gives false.
  for (HWND window = GetFocus(); window; window = GetParent(window)) {
    if (vcl::TWinControl* control = vcl::TWinControl::FindControl(window))
      return dynamic_cast<TChromiumControl*>(control) != nullptr;
  }
  return false;
}

bool TTabList::HandleKey(const MSG& msg) {
  // Keys, mouse messages and window activation count as player activity, even if no shortcut
  // follows.
  if ((msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) ||
      (msg.message >= WM_MOUSEFIRST && msg.message <= 0x20E) || msg.message == WM_ACTIVATE)
    LastActivity = UnixToLocalDateTime(GetUnixTimeNow());
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  // For AltGr Windows sends a made-up left Ctrl and then the right Alt with the same time stamp.
  // The next message is looked at without removing it; the bit 0x1000000 marks the right-hand key,
  // so it must be clear on Ctrl and set on Alt.
  if (msg.wParam == VK_CONTROL && !(msg.lParam & 0x1000000)) {
    MSG next;
    GAltGr = PeekMessageW(&next, msg.hwnd, msg.message, msg.message, PM_NOREMOVE) &&
             next.wParam == VK_MENU && next.time == msg.time && (next.lParam & 0x1000000);
  }
  const vcl::TShortCut shortCut =
      KeyMessageToShortCutOf(msg.message, msg.wParam, msg.lParam, GetKeyState(VK_SHIFT) < 0,
                             GetKeyState(VK_CONTROL) < 0, GAltGr);
  const int32_t command = TabCommandOfShortCut(shortCut);
  if (command >= 0) {
    const auto c = static_cast<TTabCommand>(command);
    // Queued instead of run, because closing a tab here could destroy the window whose key message
    // is still being handled.
    if (!TabCommandNeedsBrowserFocus(c) || FocusInBrowser()) CommandQueue.push_back(c);
    return true;
  }
  // Plugins are asked after the client's own shortcuts, and the first one that takes the key ends
  // the search.
  for (TPluginInstance* plugin : RegisteredPlugins())
    if (plugin->HotKey(shortCut)) return true;
  return false;
}

void TTabList::RunAuthPrompt() {
  TTabAuthCredential entry;
  if (!AuthQueue.Take(entry) || FPromptOpen) return;
  // The prompt runs its own message loop, in which the timer goes on ticking; the flag stops a
  // second prompt from opening on top.
  FPromptOpen = true;
  std::wstring user, password;
  bool accepted = false;
  try {
    accepted = TabAuthPrompt() ? TabAuthPrompt()(entry.Key, entry.DisplayText, user, password)
                               : AskAuthCredentials(entry.Key, entry.DisplayText, user, password);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"TTabList.AuthPrompt");
  }
  // Reached after an exception too, since the catch above ends it; a flag left set would block all
  // later prompts.
  FPromptOpen = false;
  if (accepted)
    if (TTab* tab = FindTabByNumber(entry.TabNumber)) tab->Reload();
}

void TTabList::TimerTick() {
  RunAuthPrompt();
  for (TPluginInstance* plugin : RegisteredPlugins()) plugin->ProcessActions();
  std::vector<TTabCommand> commands;
  // The queue is emptied into a local list first. A command that runs a message loop can let
  // HandleKey add to the queue, and that mustn't disturb this loop.
  commands.swap(CommandQueue);
  for (TTabCommand command : commands) {
    // A failing command is logged by itself, so the ones after it still run.
    try {
      ExecuteCommand(command);
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, L"TTabList.Command");
    }
  }
}

void TTabList::ExecuteCommand(TTabCommand command) {
  const int32_t count = PageControl->PageCount();
  const int32_t index = PageControl->ActivePageIndex();
  switch (command) {
    case tcNewTab:
      GetFreeTab(false);
      break;
    case tcReload:
      if (ActiveTab) ActiveTab->Reload();
      break;
    case tcReloadIgnoreCache:
      if (ActiveTab) ActiveTab->ReloadIgnoreCache();
      break;
    case tcCloseTab:
      if (ActiveTab && ActiveTab->IsClosable()) CloseTab(ActiveTab, -1);
      break;
    case tcCloseOtherTabs:
      CloseOtherTabs();
      break;
    case tcNextTab:
      if (count > 0) ActivateTabIndex((index + 1) % count);
      break;
    case tcPreviousTab:
      // Adding count keeps the value from going below 0: with three pages, going back from index 0
      // gives (0 + 3 - 1) % 3 = 2, the last one.
      if (count > 0) ActivateTabIndex((index + count - 1) % count);
      break;
    case tcShowFind:
      if (ActiveTab) ActiveTab->ShowFind();
      break;
    case tcFindNext:
    case tcFindPrevious:
      // A step makes sense while the find panel is open; with the panel closed the key does
      // nothing.
      if (ActiveTab && ActiveTab->FindPanel->Visible()) {
        if (ActiveTab->FindEdit->CanFocus()) ActiveTab->FindEdit->SetFocus();
        ActiveTab->FindText(command == tcFindNext ? ActiveTab->FindNext : ActiveTab->FindPrev);
      }
      break;
    case tcMinimizeToTray:
      if (Events.MinimizeToTray) Events.MinimizeToTray();
      break;
  }
}

void TTabList::CloseOtherTabs() {
  TTab* active = ActiveTab;
  const int32_t successor = active ? active->Number : -1;
  // Goes from the end to the start, because CloseTab erases the entry and moves those behind it.
  // IsClosable spares the first tab and the spare.
  for (int32_t i = TabCount() - 1; i >= 0; --i) {
    TTab* tab = Tabs[static_cast<size_t>(i)].get();
    // Naming the active tab as successor keeps it in front, whatever the close option says.
    if (tab != active && tab->IsClosable()) CloseTab(tab, successor);
  }
}

void TTabList::CloseTabsOfKind(TGamePageKind kind, bool sameKind) {
  TTab* active = ActiveTab;
  // When the tabs of this kind are closed, the active one may be among them, so the option chooses
  // the successor. When the others are closed, the active tab stays in front.
  const int32_t successor = sameKind || !active ? -1 : active->Number;
  for (int32_t i = TabCount() - 1; i >= 0; --i) {
    TTab* tab = Tabs[static_cast<size_t>(i)].get();
    // With sameKind true this passes over tabs of other kinds, and with false over those of this
    // kind.
    if (!tab->IsClosable() || (tab->Kind == kind) != sameKind) continue;
    CloseTab(tab, successor);
  }
}

// The follow-up of every page change, from the control's event or called directly after
// SetActivePage. ActiveTab is taken from the sheet first, because the steps below and the form's
// handlers use it.
void TTabList::PageChanged() {
  if (auto* sheet = dynamic_cast<TBrowserTabSheet*>(PageControl->ActivePage())) {
    ActiveTab = sheet->Tab;
    // A tab that is shown for the first time gets its browser here.
    if (ActiveTab && ActiveTab->Browser) ActiveTab->Browser->BrowserNeeded();
    if (Events.SetActiveControl && ActiveTab) Events.SetActiveControl(ActiveTab->Browser);
  }
  for (const auto& t : Tabs)
    if (t.get() != ActiveTab && t->Used && t.get() != MainTab) t->SetBrowserVisible(false);
  if (FPreviousChange) FPreviousChange(PageControl);
  if (!Tabs.empty()) Tabs.back()->Sheet->CaptionChanged();
  if (Events.ActiveTabChanged) Events.ActiveTabChanged();
}

void TTabList::PageChanging(bool& allowChange) {
  POINT p;
  GetCursorPos(&p);
  ::ScreenToClient(PageControl->Handle(), &p);
  const int index = PageControl->IndexOfTabAt(p.x, p.y);
  // Refuses the change when the click is on a cross, so a background tab can be closed on mouse-up
  // without coming to the front first.
  if (index >= 0 && OnCloseButton(index, p.x, p.y)) allowChange = false;
}

bool TTabList::OnCloseButton(int tabIndex, int x, int y) {
  auto* sheet = dynamic_cast<TBrowserTabSheet*>(PageControl->TabSheet(tabIndex));
  if (!sheet || !sheet->Tab || !sheet->Tab->IsClosable()) return false;
  const RECT r = PageControl->TabRect(tabIndex);
  // For a tab whose right edge is 100, top 0 and bottom 24, this covers x 82 to 97 and y 2 to 21.
  // It has to fit the cross that DrawTab paints.
  return r.right - 19 < x && x < r.right - 2 && r.top + 1 < y && y < r.bottom - 2;
}

void TTabList::DrawTab(vcl::TPageControl* control, int tabIndex, const RECT& rect, bool active) {
  vcl::TCanvas& canvas = control->Canvas();
  auto* sheet = dynamic_cast<TBrowserTabSheet*>(control->TabSheet(tabIndex));
  canvas.Brush().Color = vcl::clBtnFace;
  canvas.FillRect(rect);
  const bool closable = sheet && sheet->Tab && sheet->Tab->IsClosable();
  canvas.Font().SetColor(static_cast<vcl::TColor>(sheet && sheet->Tab ? TabCaptionColor(sheet->Tab->Kind) : 0));
  // The text ends 15 pixels before the right edge on a closable tab, so a long caption isn't drawn
  // under the cross.
  RECT text{rect.left + 3, rect.top, closable ? rect.right - 15 : rect.right - 1, rect.bottom};
  SetBkMode(canvas.Handle(), TRANSPARENT);
  canvas.DrawText(sheet ? sheet->Caption() : std::wstring(), text,
                  DT_SINGLELINE | DT_LEFT | DT_VCENTER | DT_NOPREFIX);
  if (!closable) return;
  // The cross is drawn as two lines within 3 to 11 pixels of this corner, which lies slightly
  // differently on the active tab.
  const int x = active ? rect.right - 20 : rect.right - 18;
  const int y = active ? rect.top + 4 : rect.top + 3;
  const bool hot = HoverIndex == tabIndex && HoverOnClose;
  HPEN pen = CreatePen(PS_SOLID, 2, hot ? RGB(0xD0, 0x20, 0x20) : RGB(0x60, 0x60, 0x60));
  HGDIOBJ old = SelectObject(canvas.Handle(), pen);
  MoveToEx(canvas.Handle(), x + 3, y + 3, nullptr);
  LineTo(canvas.Handle(), x + 11, y + 11);
  MoveToEx(canvas.Handle(), x + 11, y + 3, nullptr);
  LineTo(canvas.Handle(), x + 3, y + 11);
  // The old pen goes back first, because a pen still selected in the canvas can't be deleted.
  SelectObject(canvas.Handle(), old);
  DeleteObject(pen);
}

void TTabList::UpdateHover(int x, int y) {
  const int index = x < 0 ? -1 : PageControl->IndexOfTabAt(x, y);
  const bool onClose = index >= 0 && OnCloseButton(index, x, y);
  // Leaves when nothing changed, so that moving the mouse within one tab doesn't repaint the whole
  // control each time.
  if (index == HoverIndex && onClose == HoverOnClose) return;
  HoverIndex = index;
  HoverOnClose = onClose;
  PageControl->Invalidate();
  std::wstring hint;
  if (index >= 0) {
    if (onClose) {
      hint = ClientText(TextCloseHint);
    } else if (vcl::TTabSheet* sheet = PageControl->TabSheet(index)) {
      hint = sheet->Hint();
    }
  }
  PageControl->SetHint(hint);
}

void TTabList::TabMouseMove(int x, int y) { UpdateHover(x, y); }

void TTabList::TabMouseUp(vcl::TMouseButton button, int x, int y) {
  // The decision below uses HoverIndex and HoverOnClose, so they are brought up to the release
  // position first.
  UpdateHover(x, y);
  if (button != vcl::mbLeft || HoverIndex < 0 || !HoverOnClose) return;
  auto* sheet = dynamic_cast<TBrowserTabSheet*>(PageControl->TabSheet(HoverIndex));
  if (!sheet || !sheet->Tab) return;
  TTab* tab = sheet->Tab;
  // Closing a background tab keeps the active one in front; for the active tab itself, -1 leaves
  // the choice to the option.
  CloseTab(tab, tab == ActiveTab || !ActiveTab ? -1 : ActiveTab->Number);
  // Another tab may now lie under the cursor, so its hover state and hint are worked out again.
  UpdateHover(x, y);
}

void TTabList::TabMouseDown(vcl::TMouseButton button, bool doubleClick, int x, int y) {
  const int index = PageControl->IndexOfTabAt(x, y);
  if (index < 0) return;
  auto* sheet = dynamic_cast<TBrowserTabSheet*>(PageControl->TabSheet(index));
  if (!sheet || !sheet->Tab) return;
  if (button == vcl::mbRight) {
    // The menu's commands work on ActiveTab, so the clicked tab is activated before the menu is
    // filled and shown.
    PageControl->SetActivePage(sheet);
    PageChanged();
    UpdateTabMenu();
    POINT p{x, y};
    ::ClientToScreen(PageControl->Handle(), &p);
    TabMenu->Popup(p.x, p.y);
  } else if (button == vcl::mbLeft && doubleClick && sheet->Tab->IsClosable()) {
    CloseTab(sheet->Tab, -1);
  }
}

// Sets visibility and texts for the active tab just before the menu opens. The indexes count from
// 0, one below the item numbers of RunTabMenuItem.
void TTabList::UpdateTabMenu() {
  TTab* tab = ActiveTab;
  if (!tab) return;
  int32_t closeKind = 0, closeOthers = 0;
  TabMenuKindTexts(tab->Kind, closeKind, closeOthers);
  TabMenuItems[1]->SetVisible(tab->IsClosable());
  // Hidden where closing tabs of this kind makes no sense: on a tab that can't be closed, for the
  // kind gpkOther, or when the kind has no text.
  TabMenuItems[3]->SetVisible(tab->IsClosable() && tab->Kind != gpkOther && closeKind != 0);
  if (closeKind) TabMenuItems[3]->SetCaption(ClientText(closeKind));
  TabMenuItems[4]->SetVisible(tab->Kind != gpkOther && closeOthers != 0);
  if (closeOthers) TabMenuItems[4]->SetCaption(ClientText(closeOthers));
  TabMenuItems[5]->SetVisible(tab->Kind == gpkPlayerInfo);
}

void TTabList::RunTabMenuItem(int32_t item) {
  TTab* tab = ActiveTab;
  if (!tab) return;
  switch (item) {
    case 1: tab->Reload(); break;
    case 2: if (tab->IsClosable()) CloseTab(tab, -1); break;
    case 3: CloseOtherTabs(); break;
    case 4: CloseTabsOfKind(tab->Kind, true); break;
    case 5: CloseTabsOfKind(tab->Kind, false); break;
    case 6: {
      std::wstring caption = tab->Sheet->Caption();
      // Takes off the spaces added for the close cross; a caption of spaces alone is copied as an
      // empty text.
      const size_t end = caption.find_last_not_of(L' ');
      caption = end == std::wstring::npos ? std::wstring() : caption.substr(0, end + 1);
      vcl::Clipboard().SetAsText(caption);
      break;
    }
    case 7: vcl::Clipboard().SetAsText(tab->Url); break;
    default: break;
  }
}

void TTabList::LogLoadError(const std::wstring& url, const std::wstring& errorText, int errorCode,
                            std::wstring& title, std::wstring& text, std::wstring& description) {
  GlobalDebug().Error(L"url=<" + url + L"> err=<" + errorText + L"> err_code=<" +
                          std::to_wstring(errorCode) + L">",
                      L"OnCustomLoadError:");
  // -3 is Chromium's code for an aborted load, for example one replaced by a new navigation. That
  // is no failure to tell the player about, so the texts of the error page are emptied.
  if (errorCode == -3) {
    title.clear();
    text.clear();
    description.clear();
  }
}

// Destroys from the last tab to the first, so the main tab, made first, goes last. Each tab leaves
// the list before its destructor runs, as in CloseTab.
void TTabList::ClearTabs() {
  while (!Tabs.empty()) {
    std::unique_ptr<TTab> last = std::move(Tabs.back());
    Tabs.pop_back();
    last.reset();
  }
  ActiveTab = nullptr;
  MainTab = nullptr;
}
