#include "client/shell/VelMainFrm.h"

#include "client/shell/ClientSeams.h"
#include "client/shell/SelectLanguage.h"
#include "common/TextUtil.h"

namespace {

// Hosts of the publisher's services (test names; the real ones are set at
// packaging).
const wchar_t ContentHost[] = L"content.vel.example";
const wchar_t WebSiteHost[] = L"www.vel.example";
const wchar_t PortalGameHost[] = L"portal.vel.example";
const wchar_t PaymentHost[] = L"pay.vel.example";

}  // namespace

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
  TAppSettings::InitProduct();
  Features = VelFeatures;
  GetLanguageOptions().SetCurrentLanguage(L"ru");
  if (ClientSeams().SetLanguage) ClientSeams().SetLanguage(0);
  ProgramId = L"vel_chrome_client";
  FlashTrustPath = std::wstring(L"\\") + PortalGameHost + L"\\images\\swf\\location_new.swf\\";
  ProductTitle = ClientText(535);
  ProductTitle2 = ClientText(536);
  ShortName = L"AD";
  ShortName2 = L"AD";
  MainFormClass = L"TVelClientForm";
  SkinFormClass = L"TSkinForm";
  ProjectId = 4;
  for (const TPluginClassEntry& entry : VelPluginClasses())
    if (entry.Create) AddPlugin(entry.Create());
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

void TVelAppSettings::FillUrlTemplates() {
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
  if (!ClientSeams().CacheAddPackage) return;
  const TGameWorlds worlds = GetGameWorlds();
  for (size_t k = 0; k < worlds.size(); ++k) {
    std::vector<std::wstring> hosts;
    for (const std::string& host : worlds[k].Hosts) hosts.push_back(Utf8ToText(host));
    const std::wstring game = std::to_wstring(2 * k + 1), info = std::to_wstring(2 * k + 2);
    ClientSeams().CacheAddPackage({ClientText(579), ExeFolder + L"Pub" + game, L"/",
                                   L"GameFileList", L"GameBuildList", ExeFolder + L"Build" + game,
                                   hosts});
    ClientSeams().CacheAddPackage({ClientText(580), ExeFolder + L"Pub" + info, L"/info/",
                                   L"InfoFileList", L"InfoBuildList", ExeFolder + L"Build" + info,
                                   hosts});
  }
}

std::wstring TVelAppSettings::GetLoginFieldName(int32_t kind) {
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
  if (base != 0) return base;
  if (url.find(L"/main.php") != std::wstring::npos) return 3;
  if (url == GetCurrentUrl(L"LoginPostUrl")) return 2;
  return 0;
}

namespace {

// Cuts every occurrence of prefix + " - " from the caption; the hint
// becomes label + ": " + caption.
void CutPrefix(int32_t prefix, int32_t label, std::wstring& caption, std::wstring& hint) {
  caption = ReplaceAll(caption, ClientText(prefix) + L" - ", L"", false);
  hint = ClientText(label) + L": " + caption;
}

}  // namespace

void TVelAppSettings::GetPageTitle(TGamePageKind kind, std::wstring& caption, std::wstring& hint) {
  switch (kind) {
    case gpkStart:
      caption = ClientText(535);
      hint = ClientText(538);
      break;
    case gpkPlayerInfo: {
      const std::wstring part = L" - " + ClientText(524);
      const size_t at = caption.find(part);
      if (at != std::wstring::npos && at > 0) {
        caption = caption.substr(0, at);
        hint = ClientText(524) + L": " + caption;
      }
      break;
    }
    case gpkInfoPortal: {
      static const std::pair<int32_t, int32_t> portals[] = {{539, 575}, {544, 574}, {541, 577}};
      for (const auto& [prefix, label] : portals) {
        if (caption.compare(0, ClientText(prefix).size() + 3, ClientText(prefix) + L" - ") == 0) {
          CutPrefix(prefix, label, caption, hint);
          return;
        }
      }
      if (caption.compare(0, ClientText(541).size(), ClientText(541)) == 0) {
        hint = caption;
        caption = ClientText(578);
      }
      break;
    }
    case gpkItem: CutPrefix(543, 569, caption, hint); break;
    case gpkAchievement: CutPrefix(546, 547, caption, hint); break;
    case gpkPet: CutPrefix(545, 549, caption, hint); break;
    case gpkCreature: CutPrefix(542, 548, caption, hint); break;
    default: break;
  }
}

bool TVelAppSettings::IsPaymentWaitPage(const std::wstring& url) {
  return url.find(std::wstring(PaymentHost) + L"/iframe2/wait.html") != std::wstring::npos;
}

std::wstring TVelAppSettings::GetSettingsXmlUrl() {
  return std::wstring(L"https://") + WebSiteHost + L"/client/updsvc/settings.xml";
}
