/*
 * Supplies what is particular to this product: a settings class with its addresses, cache
 * packages, plug-ins and page titles, and a main window class with its top panel and server menu.
 * The settings side fills tables that other code later queries by key. The window side reads those
 * settings when the user changes server or the login is checked. WireVelMainForm hands the shell
 * three entry points, and RunVelMainForm creates the window and pumps messages until the program
 * ends; protocol addresses that arrive earlier wait in a list.
 */
#include "client/shell/VelMainFrm.h"

#include <iterator>
#include <vector>

#include "client/shell/BaseClientSkin.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/EngineRequests.h"
#include "client/shell/SelectDomainFrm.h"
#include "client/shell/SelectLanguage.h"
#include "client/shell/VelAboutFrm.h"
#include "common/DebugUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "platform/vcl/Forms.h"

namespace {

// Hosts of the publisher's services (test names; the real ones are set at
// packaging).
const wchar_t ContentHost[] = L"content.vel.example";
const wchar_t WebSiteHost[] = L"www.vel.example";
const wchar_t PortalGameHost[] = L"portal.vel.example";
const wchar_t PaymentHost[] = L"pay.vel.example";

}  // namespace

// Returns a reference to one shared list whose creators all start as null. A plug-in takes part
// only if its Create is filled in before InitProduct runs, because InitProduct passes over the
// empty entries.
std::vector<TPluginClassEntry>& VelPluginClasses() {
  static std::vector<TPluginClassEntry> classes = {
      {L"TScreenCamInstance", nullptr},       {L"TScreenshotsInstance", nullptr},
      {L"TReminderInstance", nullptr},        {L"TNotepadInstance", nullptr},
      {L"TFavoritesInstance", nullptr},       {L"TVelChatInstance", nullptr},
      {L"TVelComplectInstance", nullptr},     {L"TVelAutoComplectInstance", nullptr},
      {L"TVelRadioInstance", nullptr},
  };
  return classes;
}

void TVelAppSettings::InitProduct() {
  // The inherited set-up runs first, so that the product's values below are the ones that remain.
  TAppSettings::InitProduct();
  Features = VelFeatures;
  // The language is chosen before the titles below are fetched with ClientText, since they are
  // fetched once and stored.
  GetLanguageOptions().SetCurrentLanguage(L"ru");
  if (ClientSeams().SetLanguage) ClientSeams().SetLanguage(0);
  ProgramId = L"vel_chrome_client";
  FlashTrustPath = std::wstring(L"\\") + PortalGameHost + L"\\images\\swf\\location_new.swf\\";
  ProductTitle = ClientText(ctProductTitle);
  ProductTitle2 = ClientText(ctProductShortcutTitle);
  ShortName = L"AD";
  ShortName2 = L"AD";
  MainFormClass = L"TVelClientForm";
  SkinFormClass = L"TSkinForm";
  ProjectId = 4;
  for (const TPluginClassEntry& entry : VelPluginClasses())
    if (entry.Create) AddPlugin(entry.Create());
  // Without this seam no substitution is registered and the two chat functions stay as the server
  // sent them. With it, each entry holds the script's path, the function's opening line, a loop
  // line from it and the alert script built for its tag.
  if (const auto& build = ClientSeams().BuildClientAlertScript) {
    const std::string prv = build("ChatPrvTag:", "JSON.stringify(arguments)");
    const std::string to = build("ChatToTag:", "JSON.stringify(arguments)");
    JsSubstitutions.push_back({"/JS/COMMON.JS", "function userPrvTag() {",
                               "\t\tfor (i = 0; i < arguments.length; i++) chatFrame.chatPrvTag(arguments[i]);",
                               prv});
    JsSubstitutions.push_back({"/JS/COMMON.JS", "function userToTag() {",
                               "\t\tfor (i = 0; i < arguments.length; i++) chatFrame.chatToTag(arguments[i]);",
                               to});
  }
}

// Fills the table of addresses looked up by key. {Domain} stays in the text as a placeholder.
// Several entries are no addresses: the two control names, and the pieces beginning with & that
// continue a query.
void TVelAppSettings::FillUrlTemplates() {
  // Ends in "artifact_id=", so the id has to be appended as the last thing before any further
  // parameter.
  static const wchar_t PutOn[] =
      L"http://{Domain}/action_run.php?code=PUT_ON&url_error=error.php&url_success=about%3ablank&artifact_id=";
  static const wchar_t PutOff[] =
      L"http://{Domain}/action_run.php?code=PUT_OFF&url_error=error.php&url_success=about%3ablank&artifact_id=";
  static const std::pair<const wchar_t*, const wchar_t*> templates[] = {
      {L"StartUrl", L"https://{Domain}/"},
      {L"BugReportUrlTemplate", L"http://{Domain}/info/library/index.php?obj=cat&id=209"},
      {L"SendLogsUrlTemplate", L"http://{Domain}/info/client/sl.php?nick=%s&version=%s"},
      {L"SendStatsServer", L"http://{Domain}/info/client/"},
      {L"CheckUrlTemplate", L"http://{Domain}/info/client/cl.php?nick=%s&hash=%s"},
      {L"PlayerInfoUrl", L"http://{Domain}/user_info.php?nick="},
      {L"GameBuildList", L"http://{Domain}/client/updsvc/buildver.txt"},
      {L"GameFileList", L"http://{Domain}/client/updsvc/hashlist.txt"},
      {L"InfoBuildList", L"http://{Domain}/info/client/updsvc/buildver.txt"},
      {L"InfoFileList", L"http://{Domain}/info/client/updsvc/hashlist.txt"},
      {L"LoginStartUrl2", L"https://{Domain}/index.php"},
      {L"LoginPostUrl", L"https://{Domain}/login.php"},
      {L"VerificationAuthorizationUrl", L"http://{Domain}/user_conf.php"},
      {L"LoginControlName", L"login"},
      {L"PasswordControlName", L"passwd"},
      {L"ComplectPutOnDress", PutOn},
      {L"ComplectPutOffDress", PutOff},
      {L"ComplectPutOnSlot", PutOn},
      {L"ComplectPutOffSlot", PutOff},
      {L"ComplectParamSlot", L"&in[slot_num]="},
      {L"ComplectParamVariantSlot", L"&in[variant_effect]=1"},
      {L"ComplectService", L"http://{Domain}/user_conf.php?mode=artifacts"},
      {L"SActionEating", L"http://{Domain}/user_conf.php?mode=do_action&artifact_id="},
      {L"OnEating", L"&action_cnt="},
      {L"FoodService", L"http://{Domain}/user_conf.php?mode=action_artifacts"},
  };
  for (const auto& [key, value] : templates) SetUrlTemplate(key, value);
}

void TVelAppSettings::FillCachePackages() {
  // The packages go nowhere but to this seam, so without it there is nothing to prepare.
  if (!ClientSeams().CacheAddPackage) return;
  const TGameWorlds worlds = GetGameWorlds();
  for (size_t k = 0; k < worlds.size(); ++k) {
    std::vector<std::wstring> hosts;
    for (const std::string& host : worlds[k].Hosts) hosts.push_back(Utf8ToText(host));
    // Each world gets an odd number for the game and an even one for the info portal: world 0 uses
    // Pub1 and Pub2, world 1 uses Pub3 and Pub4. The numbers follow the position in the list, so
    // reordering the worlds would tie folders already on disk to another world.
    const std::wstring game = std::to_wstring(2 * k + 1), info = std::to_wstring(2 * k + 2);
    ClientSeams().CacheAddPackage({ClientText(ctInGameGraphics), ExeFolder + L"Pub" + game, L"/",
                                   L"GameFileList", L"GameBuildList", ExeFolder + L"Build" + game,
                                   hosts});
    // Same hosts as the game package; the /info/ prefix and the separate list and build keys set
    // it apart.
    ClientSeams().CacheAddPackage({ClientText(ctInfoportalGraphicsUpdate),
                                   ExeFolder + L"Pub" + info, L"/info/", L"InfoFileList",
                                   L"InfoBuildList", ExeFolder + L"Build" + info, hosts});
  }
}

TAppSettings::TFormFactory TVelAppSettings::GetAboutFormClass() {
  // Hands out a factory instead of a form, so each call makes a new box that belongs to the owner
  // passed in.
  return [](vcl::TComponent* owner) -> vcl::TCustomForm* { return new TAboutForm(owner); };
}

std::wstring TVelAppSettings::GetLoginFieldName(int32_t kind) {
  // Kind 1 has no case and gets the empty text, like any unknown kind.
  switch (kind) {
    case 0: return L"Login";
    case 2: return L"Password";
    case 3: return L"top.myNick";
    default: return std::wstring();
  }
}

std::wstring TVelAppSettings::GetUpdateUrl() {
  return std::wstring(L"https://") + ContentHost +
         (DebugClient ? L"/chrome4/debug/update.php" : L"/chrome4/update.php");
}

uint8_t TVelAppSettings::GetLoginState(const std::wstring& url) {
  const uint8_t base = TAppSettings::GetLoginState(url);
  // The inherited answer wins; the product's own pages are looked at only when it is 0.
  if (base != 0) return base;
  // Found anywhere in the address, so a query behind it does not matter. The login address below
  // has to match as a whole: with a query added it would give 0.
  if (url.find(L"/main.php") != std::wstring::npos) return 3;
  if (url == GetCurrentUrl(L"LoginPostUrl")) return 2;
  return 0;
}

namespace {

// Cuts every occurrence of prefix + " - " from the caption; the hint
// becomes label + ": " + caption.
void CutPrefix(int32_t prefix, int32_t label, std::wstring& caption, std::wstring& hint) {
  // The caption is cut first and the hint built from the result: with prefix "Item" and label
  // "Thing", "Item - Sword" becomes "Sword" and the hint "Thing: Sword".
  caption = ReplaceAll(caption, ClientText(prefix) + L" - ", L"", false);
  hint = ClientText(label) + L": " + caption;
}

}  // namespace

// Caption and hint are both input and output: a kind without a case, or a caption without the
// expected text, leaves them as they came.
void TVelAppSettings::GetPageTitle(TGamePageKind kind, std::wstring& caption, std::wstring& hint) {
  switch (kind) {
    case gpkStart:
      caption = ClientText(ctProductTitle);
      hint = ClientText(ctGameClientTitle);
      break;
    case gpkPlayerInfo: {
      const std::wstring part = L" - " + ClientText(ctCharacterInfo);
      const size_t at = caption.find(part);
      // The test for at > 0 keeps a caption that starts with the separator from being cut down to
      // nothing. Otherwise the name in front is kept: "Bob" followed by the separator and the
      // label gives "Bob".
      if (at != std::wstring::npos && at > 0) {
        caption = caption.substr(0, at);
        hint = ClientText(ctCharacterInfo) + L": " + caption;
      }
      break;
    }
    case gpkInfoPortal: {
      // Pairs of text numbers: the prefix to look for, then the label for the hint.
      static const std::pair<int32_t, int32_t> portals[] = {{539, 575}, {544, 574}, {541, 577}};
      for (const auto& [prefix, label] : portals) {
        // The 3 counts the characters of " - ", so a prefix of 4 letters compares the first 7
        // characters. A shorter caption simply does not match. Only the start is tested here,
        // because an ordinary title may hold the same words further on.
        if (caption.compare(0, ClientText(prefix).size() + 3, ClientText(prefix) + L" - ") == 0) {
          CutPrefix(prefix, label, caption, hint);
          return;
        }
      }
      if (caption.compare(0, ClientText(ctGameNewsTitle).size(),
                          ClientText(ctGameNewsTitle)) == 0) {
        // The hint takes the full headline before the caption is overwritten; in the other order
        // the headline would be lost.
        hint = caption;
        caption = ClientText(ctAllNews);
      }
      break;
    }
    // These four kinds are not tested for the prefix first: a caption without it stays whole, and
    // the hint still gets its label.
    case gpkItem: CutPrefix(543, 569, caption, hint); break;
    case gpkAchievement: CutPrefix(546, 547, caption, hint); break;
    case gpkPet: CutPrefix(545, 549, caption, hint); break;
    case gpkCreature: CutPrefix(542, 548, caption, hint); break;
    default: break;
  }
}

bool TVelAppSettings::IsPaymentWaitPage(const std::wstring& url) {
  // A search inside the address, so the scheme in front and a query behind make no difference.
  return url.find(std::wstring(PaymentHost) + L"/iframe2/wait.html") != std::wstring::npos;
}

std::wstring TVelAppSettings::GetSettingsXmlUrl() {
  return std::wstring(L"https://") + WebSiteHost + L"/client/updsvc/settings.xml";
}

// ---------------------------------------------------------------- TVelClientForm

namespace {

using namespace vcl;

// The first frame of a two-frame glyph strip of the program's resources.
void LoadGlyph(TSpeedButton& button, const std::wstring& name) {
  TBitmap strip;
  // A missing resource leaves the button without a picture; the button itself still works.
  if (!LoadResourceBitmap(name, strip)) return;
  // The frames lie side by side, so a strip 32 pixels wide gives a glyph of 16.
  const int width = strip.Width() / 2;
  button.Glyph().SetPixelFormat(pf24bit);
  // The glyph needs its size before the copy, as BitBlt can only draw inside the bitmap that is
  // there.
  button.Glyph().SetSize(width, strip.Height());
  BitBlt(button.Glyph().Canvas().Handle(), 0, 0, width, strip.Height(), strip.Canvas().Handle(), 0,
         0, SRCCOPY);
}

}  // namespace

TVelClientForm::TVelClientForm(TComponent* owner) : TClientForm(owner) {
  SetName(L"VelClientForm");
  SetPosition(poDesigned);
  SetBounds(171, 240, 1064, 560);
  // The client size is set after the outer bounds and so has the last word. Its width of 1048 is
  // the one the panel's coordinates are worked out for, which is why the panel is built last.
  SetClientWidth(1048);
  SetClientHeight(502);
  SetDoubleBuffered(true);
  Font().SetName(L"Segoe UI");
  Font().SetHeight(-11);
  BuildTopPanel();
}

void TVelClientForm::BuildTopPanel() {
  // No pointer to these controls is kept here: the form owns and frees them, and their names are
  // what remains to find them by.
  auto* top = new TPanel(this);
  top->SetName(L"TopPanel");
  top->SetShowCaption(false);
  top->SetBounds(0, 0, 1048, 33);
  top->SetAlign(alTop);
  top->SetParent(this);
  auto* buttons = new TPanel(this);
  buttons->SetName(L"MainButtonsPanel");
  buttons->SetShowCaption(false);
  buttons->SetBevelOuter(bvNone);
  buttons->SetDoubleBuffered(true);
  // The panel has its full design width before any button is placed, because a control anchored to
  // the right keeps the distance to the edge that it has at the design size.
  buttons->SetBounds(0, 0, 1048, 33);
  buttons->SetParent(top);
  auto speed = [this, buttons](const wchar_t* name, int left, int top, int width, int height,
                               TAnchors anchors, const wchar_t* glyph) {
    auto* b = new TSpeedButton(this);
    b->SetName(name);
    b->SetFlat(true);
    b->SetShowHint(true);
    b->SetParent(buttons);
    b->SetBounds(left, top, width, height);
    b->SetAnchors(anchors);
    if (glyph) LoadGlyph(*b, glyph);
    return b;
  };
  const TAnchors topLeft = akLeft | akTop, topRight = akTop | akRight;
  speed(L"NavBackSpeedButton", 1, 1, 26, 29, topLeft, L"NavBackGlyph")->SetHint(ClientText(ctBack));
  speed(L"NavForwardSpeedButton", 30, 1, 26, 29, topLeft, L"NavForwardGlyph")
      ->SetHint(ClientText(ctForward));
  speed(L"NavRefreshSpeedButton", 62, 1, 26, 29, topLeft, L"NavRefreshGlyph")
      ->SetHint(ClientText(ctRefreshPage));
  auto* url = new TComboBoxEx(this);
  url->SetName(L"UrlComboBox");
  url->SetParent(buttons);
  url->SetBounds(98, 5, 365, 22);
  url->SetAnchors(akLeft | akTop | akRight);
  url->SetDropDownCount(20);
  url->SetShowHint(true);
  speed(L"NavGoSpeedButton", 469, 1, 26, 29, topRight, L"NavGoGlyph")->SetHint(ClientText(ctGo));
  auto* names = new TComboBox(this);
  names->SetName(L"PlayerNameComboBox");
  names->SetParent(buttons);
  names->SetBounds(499, 5, 163, 21);
  names->SetAnchors(topRight);
  names->SetDropDownCount(24);
  speed(L"NavInfoSpeedButton", 666, 1, 26, 29, topRight, L"NavInfoGlyph");
  speed(L"PrvSpeedButton", 696, 1, 26, 29, topRight, L"PrvGlyph");
  // The tool buttons, right-aligned in this order, each 2 + 26 + 1 wide,
  // each with its own glyph (a flat button without one is an empty square).
  const struct {
    const wchar_t* Name;
    const wchar_t* Glyph;
  } tools[] = {{L"FoodSpeedButton", L"FoodGlyph"},
               {L"ChatSpeedButton", L"ChatGlyph"},
               {L"DressSpeedButton", L"DressGlyph"},
               {L"SlotsSpeedButton", L"SlotsGlyph"},
               {L"FavoritesSpeedButton", L"FavoritesGlyph"},
               {L"NotepadSpeedButton", L"NotepadGlyph"},
               {L"ReminderSpeedButton", L"ReminderGlyph"},
               {L"ScreenshotsSpeedButton", L"ScreenshotsGlyph"},
               {L"RadioSpeedButton", L"RadioGlyph"},
               {L"ScreenCamSpeedButton", L"ScreenCamGlyph"},
               {L"FullScreenSpeedButton", L"FullScreenGlyph"}};
  const int count = static_cast<int>(std::size(tools));
  for (int i = 0; i < count; ++i) {
    // With 11 tools the first stands at 1048 - 11 * 29 + 2 = 731, clear of the button before it,
    // which ends at 722. The last stands at 1021 and ends at 1047, one pixel from the edge.
    TSpeedButton* b = speed(tools[i].Name, 1048 - (count - i) * 29 + 2, 1, 26, 31, topRight,
                            tools[i].Glyph);
    // The last entry, full screen, is the one left visible. A tool added behind it would take that
    // place and hide it.
    if (i != count - 1) b->SetVisible(false);  // shown by its plug-in
  }
  // Only now does the panel follow its parent's size, with the design positions already fixed.
  buttons->SetAlign(alClient);
}

void TVelClientForm::DoCreate() {
  // The inherited step goes first, since the lines below change the menu that the base class
  // provides.
  TClientForm::DoCreate();
  ImportPluginSettingsMenuItem->SetVisible(false);
  // With a single domain there is nothing to choose, so the menu item is not made.
  if (AppSettings() && AppSettings()->GetDomainCount() > 1) {
    ServerMenuItem = new TMenuItem(this);
    ServerMenuItem->SetName(L"ServerMenuItem");
    ServerMenuItem->SetCaption(ClientText(ctServerSelection));
    ServerMenuItem->SetTag(1);
    ServerMenuItem->OnClick = [this](::TObject*) { SelectServer(); };
    // Index 1 makes it the second entry of the main menu.
    MainMenu->Items()->Insert(1, ServerMenuItem);
  }
}

void TVelClientForm::SelectServer() {
  TAppSettings& settings = *AppSettings();
  TComponentPtr<TSelectDomainForm> dialog(new TSelectDomainForm(this));
  dialog->AfterConstruction();
  dialog->SetSelectedDomain(settings.CurrentDomain);
  // Leaves everything as it was when the dialog is cancelled or closed without a chosen domain.
  if (dialog->ShowModal() != mrOk || !dialog->SelectedDomain()) return;
  // The switch has to come before the next two steps: the start page and the content update are
  // both meant for the new domain.
  settings.SwitchDomainByHost(dialog->SelectedDomain()->Host, false);
  if (Tabs()) Tabs()->LoadInMain(settings.GetStartUrl());
  if (ClientSeams().RunContentUpdate) ClientSeams().RunContentUpdate();
}

void TVelClientForm::CheckAuthorization() {
  if (FCheckingAuthorization) GlobalDebug().Error(L"InVerificationAuthorizationTimer");
  FCheckingAuthorization = true;
  try {
    RequestWebUrl(AppSettings()->GetCurrentUrl(L"VerificationAuthorizationUrl"));
  } catch (...) {
    // The flag must fall on an exception too, or the next call would be reported as a nested one.
    FCheckingAuthorization = false;
    throw;
  }
  FCheckingAuthorization = false;
}

void TVelClientForm::ResizeChatPanel(int32_t height) {
  // The height goes in as a plain decimal number, so 240 runs "{ top.chat_resize(240); }" in the
  // main tab.
  if (Tabs()) Tabs()->ExecuteInMain(L"{ top.chat_resize(" + std::to_wstring(height) + L"); }");
}

std::wstring TVelClientForm::GetFoodButtonHint() { return ClientText(ctAutoApplication); }

// Protocol URLs handed over before the main window exists (during the
// update phase): the main tab opens them once the window is there.
namespace {
std::vector<std::wstring>& PendingProtocolCommands() {
  static std::vector<std::wstring> commands;
  return commands;
}
}  // namespace

void RunVelMainForm() {
  // Application owns the new form, but the loop below asks ClientForm() instead of this pointer,
  // because the form may be destroyed while a message is handled.
  auto* form = Application->CreateForm<TVelClientForm>();
  form->FirstShow();
  // The waiting addresses are posted in the order they arrived, after the first showing, and then
  // cleared so that none is opened twice.
  for (const std::wstring& url : PendingProtocolCommands()) form->PostProtocolCommand(url);
  PendingProtocolCommands().clear();
  // Ends on either termination flag or when the form is gone; ClientForm() is read again on each
  // round.
  while (!Application->Terminated() && !ApplicationTerminated() && ClientForm())
    Application->HandleMessage();
  // If a termination flag ended the loop, the form can still exist and is freed here.
  if (ClientForm()) TComponent::Free(ClientForm());
}

// The lambdas capture nothing and look up ClientForm() when they are called, so they can be set
// long before the window exists.
void WireVelMainForm() {
  TClientSeams& seams = ClientSeams();
  seams.RunMainForm = &RunVelMainForm;
  seams.MainFormWindow = []() -> HWND {
    // HandleAllocated is asked first, because in the VCL reading Handle creates the window when
    // there is none yet.
    return ClientForm() && ClientForm()->HandleAllocated() ? ClientForm()->Handle() : nullptr;
  };
  seams.ProcessProtocolCommand = [](const std::wstring& url) {
    if (ClientForm()) {
      ClientForm()->PostProtocolCommand(url);
    } else {
      GlobalDebug().Message(L"Protocol command kept until the main window opens: " + url);
      // Kept in order of arrival for RunVelMainForm, which posts the list once the window has been
      // shown.
      PendingProtocolCommands().push_back(url);
    }
  };
}
