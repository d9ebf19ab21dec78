// ClientTransportUtil: the configured HTTP service of a program.
//
// TClientHttpServiceSingleton is the process's HTTP service singleton with
// its settings: the anti-block proxy rules, the user's proxy, the trace
// level, the user-agent text and the statistics values. It makes the
// program's TClientHttpService (CreateService, overridable) and configures
// every transfer before it starts: no proxy, or the proxy of the first
// matching proxy rule, or the user's proxy; peer verification on Vista and
// later; no revocation checks; the CA certificates when a program set them.
//
// Two seams wait for units of their own:
//   - the proxy rules of the IP rules reach the transfer setup
//     through SetAntiBlockRuleLookup (nothing registered: no rule applies);
//   - the statistics sender (a TClientStatSender, made by CreateStatSender
//     only when a statistics URL is given) is flushed through
//     IHttpStatSender every 500 ms.
//
// Construction: make a singleton with MakeClientHttpServiceSingleton<T>,
// which runs AfterConstruction (the service factory is virtual, so it cannot
// run inside the constructor), then register it with
// SetHttpServiceSingleton.
// Threads: main thread only (creation, transfers' setup, the flush timer).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/UrlUtil.h"
#include "net/CurlUtil.h"
#include "net/GameIdsUtil.h"
#include "net/TransportUtil.h"

class TClientHttpServiceSingleton;

// The service of a TClientHttpServiceSingleton: trace level and user-agent
// text come from the singleton.
class TClientHttpService : public THttpService {
 public:
  TClientHttpService(TClientHttpServiceSingleton& singleton, bool asynchronous,
                     const std::wstring& trafficLogName, bool nameIsFullPath);

  uint8_t GetTraceLevel() override;
  // The singleton's AgentText, unchanged.
  void GetDefaultHeader(std::string& text) override;

  TClientHttpServiceSingleton& Singleton() const { return FSingleton; }

 private:
  TClientHttpServiceSingleton& FSingleton;
};

// A proxy rule of the IP rules, as the transfer setup uses it.
struct TAntiBlockProxyRule {
  bool Direct = false;  // the transfer goes without a proxy
  std::string Proxy;    // curl syntax, for a rule that is not direct
};
// Finds the first rule matching the URL's scheme and host; false when none
// matches (or there are no rules).
using TAntiBlockRuleLookup =
    std::function<bool(const TUrlData& url, TAntiBlockProxyRule& rule)>;
// Installed by the IP rules unit (main thread); empty removes it.
void SetAntiBlockRuleLookup(TAntiBlockRuleLookup lookup);

// What the singleton needs of its statistics sender.
class IHttpStatSender {
 public:
  virtual ~IHttpStatSender() = default;
  virtual void SendStatistics(bool force) = 0;
};

// The values a TClientHttpServiceSingleton starts with (its fields of the
// same names).
struct TClientHttpServiceSettings {
  bool AntiBlock = false;
  std::string UserProxy{};
  uint8_t TraceLevel = 0;
  std::string AgentText{};
  std::wstring StatUrl{};  // empty: no statistics
  std::wstring ExtraText1{};
  std::wstring ExtraText2{};
  int32_t BuildId = 0;
  int32_t RevisionId = 0;
  int32_t ChannelId = 0;
  int32_t ExtraValue = 0;
};

class TClientHttpServiceSingleton : public THttpServiceSingleton {
 public:
  // Stores the values; see AfterConstruction.
  explicit TClientHttpServiceSingleton(const TClientHttpServiceSettings& settings);
  // Unregisters the flush, frees the statistics sender, then the service.
  ~TClientHttpServiceSingleton() override;

  // Service := CreateService; with a statistics URL, StatSender :=
  // CreateStatSender; for an asynchronous service the flush is registered
  // on the 500 ms timer pool (when it exists).
  void AfterConstruction();

  // SetupRequestCurl with the singleton's own anti-block choice.
  void SetupEasyCurl(TEasyCurl& easy, bool useUserProxy) override;
  // No proxy, or the first matching proxy rule when anti-block is on (the
  // request's choice, else AntiBlock), or the user's proxy when allowed.
  void SetupRequestCurl(TEasyCurl& easy, bool useUserProxy, THttpAntiBlock antiBlock) override;

  // ---- overridable slots
  virtual std::unique_ptr<IHttpStatSender> CreateStatSender();
  // Base: an asynchronous TClientHttpService with the traffic log
  // "HttpTraffic.log" in the program's folder.
  virtual std::unique_ptr<TClientHttpService> CreateService();
  virtual std::string GetUserProxy();
  virtual uint8_t GetTraceLevel();
  // A copy of the process's game ids (CurrentGameIds).
  virtual void GetGameIds(TGameIds& ids);

  // The sender's SendStatistics, when there is a sender.
  void FlushStatistics(bool force);

  TClientHttpService* Service() const { return FService.get(); }
  IHttpStatSender* StatSender() const { return FStatSender.get(); }

  bool AntiBlock;
  std::string UserProxy;
  uint8_t TraceLevel;
  std::string AgentText;
  std::wstring StatUrl;
  int32_t BuildId;
  int32_t RevisionId;
  int32_t ChannelId;
  // Kept for descendants.
  int32_t ExtraValue;
  std::wstring ExtraText1;
  std::wstring ExtraText2;

 protected:
  // Whether peer certificates are verified (Vista and later).
  virtual bool PeerVerificationWanted();

 private:
  std::unique_ptr<TClientHttpService> FService;
  std::unique_ptr<IHttpStatSender> FStatSender;
  bool FFlushRegistered = false;
};

template <class T>
std::unique_ptr<T> MakeClientHttpServiceSingleton(const TClientHttpServiceSettings& settings) {
  auto singleton = std::make_unique<T>(settings);
  singleton->AfterConstruction();
  return singleton;
}

// The service of the registered singleton; null when none is registered.
// Raises Exception "Invalid class typecast" when the registered singleton
// is not a TClientHttpServiceSingleton.
TClientHttpService* GetClientHttpService();
