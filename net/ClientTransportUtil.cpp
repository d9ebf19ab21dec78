/*
 * Configures the client's HTTP requests and owns the service and the optional statistics sender
 * behind them. The service holds a reference to its singleton and asks it for the trace level and
 * header text. AfterConstruction creates both objects and, for an asynchronous service, registers
 * a periodic statistics flush that the destructor removes. SetupRequestCurl prepares a handle's
 * proxy and TLS options, consulting a rule lookup that is installed separately and shared by the
 * whole process.
 */
#include "net/ClientTransportUtil.h"

#include "common/Exceptions.h"
#include "common/OSDetect.h"
#include "common/TimerUtil.h"
#include "net/StatRootUtil.h"

namespace {

TAntiBlockRuleLookup& RuleLookup() {
  static TAntiBlockRuleLookup lookup;
  return lookup;
}

}  // namespace

void SetAntiBlockRuleLookup(TAntiBlockRuleLookup lookup) { RuleLookup() = std::move(lookup); }

// ---------------------------------------------------------------- TClientHttpService

TClientHttpService::TClientHttpService(TClientHttpServiceSingleton& singleton,
                                       bool asynchronous, const std::wstring& trafficLogName,
                                       bool nameIsFullPath)
    : THttpService(asynchronous, trafficLogName, nameIsFullPath), FSingleton(singleton) {}

uint8_t TClientHttpService::GetTraceLevel() { return FSingleton.GetTraceLevel(); }

// Replaces whatever the caller had in the text rather than appending to it.
void TClientHttpService::GetDefaultHeader(std::string& text) { text = FSingleton.AgentText; }

// ---------------------------------------------------------------- TClientHttpServiceSingleton

TClientHttpServiceSingleton::TClientHttpServiceSingleton(
    const TClientHttpServiceSettings& settings)
    : AntiBlock(settings.AntiBlock),
      UserProxy(settings.UserProxy),
      TraceLevel(settings.TraceLevel),
      AgentText(settings.AgentText),
      StatUrl(settings.StatUrl),
      BuildId(settings.BuildId),
      RevisionId(settings.RevisionId),
      ChannelId(settings.ChannelId),
      ExtraValue(settings.ExtraValue),
      ExtraText1(settings.ExtraText1),
      ExtraText2(settings.ExtraText2) {}

TClientHttpServiceSingleton::~TClientHttpServiceSingleton() {
  // The timer entry goes first because its callback captures this and reaches FStatSender. The
  // pool is fetched again and may be null by now.
  if (FFlushRegistered) {
    if (TTimerPool* pool = TimerPool500()) pool->Remove(this);
  }
  FStatSender.reset();
  FService.reset();
}

// Must run after construction, since the constructor only copies settings. An empty StatUrl leaves
// no sender; the flush is still registered, but then does nothing.
void TClientHttpServiceSingleton::AfterConstruction() {
  FService = CreateService();
  if (!StatUrl.empty()) FStatSender = CreateStatSender();
  if (FService && FService->Asynchronous()) {
    if (TTimerPool* pool = TimerPool500()) {
      // Registered under this, the same key the destructor passes to Remove. False makes each tick
      // an unforced flush.
      pool->Add(this, [this](TObject*) { FlushStatistics(false); });
      FFlushRegistered = true;
    }
  }
}

std::unique_ptr<IHttpStatSender> TClientHttpServiceSingleton::CreateStatSender() {
  return std::make_unique<TClientStatSender>(*this);
}

std::unique_ptr<TClientHttpService> TClientHttpServiceSingleton::CreateService() {
  // The true argument requests an asynchronous service, which is what leads AfterConstruction to
  // register the flush.
  return std::make_unique<TClientHttpService>(*this, true, std::wstring(), false);
}

std::string TClientHttpServiceSingleton::GetUserProxy() { return UserProxy; }

uint8_t TClientHttpServiceSingleton::GetTraceLevel() { return TraceLevel; }

void TClientHttpServiceSingleton::GetGameIds(TGameIds& ids) { ids = CurrentGameIds(); }

bool TClientHttpServiceSingleton::PeerVerificationWanted() {
  return WindowsVersionAtLeast(wvVista);
}

void TClientHttpServiceSingleton::FlushStatistics(bool force) {
  if (FStatSender) FStatSender->SendStatistics(force);
}

void TClientHttpServiceSingleton::SetupEasyCurl(TEasyCurl& easy, bool useUserProxy) {
  SetupRequestCurl(easy, useUserProxy, THttpAntiBlock::Default);
}

// Proxy choices are applied in rising priority, so the last one set wins: with a rule proxy A and
// a user proxy B, the request uses B. The handle's URL must be set beforehand, because the rule
// lookup parses it.
void TClientHttpServiceSingleton::SetupRequestCurl(TEasyCurl& easy, bool useUserProxy,
                                                   THttpAntiBlock antiBlock) {
  // Default follows the singleton's setting; On enables the rules for this request, and any other
  // value disables them.
  const bool useRules =
      antiBlock == THttpAntiBlock::Default ? AntiBlock : antiBlock == THttpAntiBlock::On;
  // Clears a proxy left from an earlier use of the handle; a Direct rule or no matching rule then
  // leaves it empty.
  easy.SetProxy(std::string());
  if (useRules && RuleLookup()) {
    TAntiBlockProxyRule rule;
    if (RuleLookup()(ParseUrl(easy.GetUrl()), rule) && !rule.Direct) easy.SetProxy(rule.Proxy);
  }
  if (useUserProxy) {
    std::string userProxy = GetUserProxy();
    if (!userProxy.empty()) easy.SetProxy(userProxy);
  }
  easy.SetSSLVerifyPeer(PeerVerificationWanted());
  // Tells curl to skip certificate revocation checks on TLS backends that support the option.
  easy.SetSSLOptions(CURLSSLOPT_NO_REVOKE);
  // With an empty blob the handle's CA setting is left as it was.
  if (CABlob().Length > 0) easy.SetCAInfoBlob(&CABlob());
}

TClientHttpService* GetClientHttpService() {
  THttpServiceSingleton* singleton = GetHttpServiceSingleton();
  if (!singleton) return nullptr;
  auto* client = dynamic_cast<TClientHttpServiceSingleton*>(singleton);
  // A singleton of another type is an error and throws, whereas a missing one just gives null.
  if (!client) throw Exception(L"Invalid class typecast");
  return client->Service();
}
