/*
 * Runs the receiving end of the self-service pipe from one shared state, a server and a queue. A
 * first message makes the server post DrainServer through the queue; the drain runs the registered
 * handler, which acknowledges, checks the URL and passes it to deliver.
 */
#include "client/shell/ClientInterComUtil.h"

#include "client/shell/Common.h"
#include "client/shell/InterComSelfService.h"
#include "client/shell/InterComSelfServiceScheme.h"
#include "common/DebugUtil.h"
#include "common/TextUtil.h"
#include "common/ThreadCheck.h"
#include "common/UIThreadQueue.h"

namespace {

const wchar_t LogTag[] = L"SelfService";

struct TSelfServiceState {
  std::unique_ptr<TClientICDispatchServer> Server;
  std::unique_ptr<TUIThreadQueue> Queue;  // wakes the drain on this thread
};

TSelfServiceState& State() {
  static TSelfServiceState state;
  return state;
}

// Work of the queue: at most 30 ms of messages a pass; what is left gets
// another pass after the messages queued meanwhile.
void DrainServer() {
  TSelfServiceState& state = State();
  if (!state.Server) return;
  state.Server->ProcessMessages(30);
  // The handlers run inside ProcessMessages and call deliver, which may have changed the state, so
  // both pointers are tested again before another pass is posted.
  if (state.Server && state.Queue && state.Server->ReceivedCount() > 0)
    state.Queue->Post(&DrainServer, L"TSelfServiceDrain");
}

bool StartsWithText(const std::wstring& text, const std::wstring& prefix) {
  return text.size() > prefix.size() && LowerCaseText(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

std::unique_ptr<TICDispatchClient> TClientICDispatchServer::CreateClient(
    int32_t role, const TICAddress& address) {
  if (role == SelfServiceRole) return std::make_unique<TSelfServiceInterComClient>(this, address);
  return TICDispatchServer::CreateClient(role, address);
}

TNOMNodeClassMapDynArray TSelfServiceInterComClient::GetClassMap() {
  return SelfServiceClassMap();
}

bool IsAcceptedProtocolUrl(TAppSettings& settings, const std::wstring& url) {
  if (!StartsWithText(url, L"http://") && !StartsWithText(url, L"https://")) return false;
  std::wstring host;
  return settings.GetGameDomainHost(url, host);
}

void StartSelfServiceServer(const std::wstring& pipeName, TAppSettings& settings,
                            std::function<void(const std::wstring& url)> deliver) {
  CheckUiThread(L"StartSelfServiceServer");
  StopSelfServiceServer();
  auto server = std::make_unique<TClientICDispatchServer>(pipeName, true);
  TClientICDispatchServer* raw = server.get();
  // The handler keeps this pointer, so the settings must outlive the server; ClientMain stops the
  // server before it frees them.
  TAppSettings* owner = &settings;
  server->RegisterHandler(
      L"SelfServiceProtocolCommand", SelfServiceRole,
      [] { return State().Server != nullptr; },
      [raw, owner, deliver](TICDispatchClient& client, TNOMNode& node) {
        // The answer goes out before the URL is checked, so a sender is acknowledged even when its
        // command is then dropped.
        raw->SendXml(client.Address,
                     std::make_unique<TXML_SelfServiceAcknowledge>(L"SelfServiceAcknowledge"));
        auto* command = dynamic_cast<TXML_SelfServiceProtocolCommand*>(&node);
        // A node of another class yields an empty URL, which fails the check below.
        const std::wstring url = command ? command->GetText() : std::wstring();
        if (!IsAcceptedProtocolUrl(*owner, url)) {
          GlobalDebug().Error(L"Protocol command dropped: " + url, LogTag);
          return true;
        }
        GlobalDebug().Message(L"Protocol command: " + url, LogTag);
        if (deliver) deliver(url);
        return true;
      });
  State().Queue = std::make_unique<TUIThreadQueue>(L"TSelfService");
  State().Server = std::move(server);
  // The queue has to exist by now, because the callback captures its link.
  State().Server->SetOnFirstReceived(
      [link = State().Queue->Link()] { link->Post(&DrainServer, L"TSelfServiceDrain"); });
}

void StopSelfServiceServer() {
  State().Server.reset();  // its thread has ended: no more wakes
  State().Queue.reset();
}

TClientICDispatchServer* SelfServiceServer() { return State().Server.get(); }
