// ClientInterComUtil: the running client's side of the self-service
// protocol: the dispatch server on the program folder's pipe (made only by
// the first instance of a product with a URL protocol), its handler of
// "SelfServiceProtocolCommand" for role-7 peers, and the drain on the
// user-interface thread: the server thread wakes it through a
// TUIThreadQueue when a message arrives (at most 30 ms a pass, then
// another pass; a posted message, so it also runs inside modal loops).
//
// A handed-over command is acknowledged and then accepted only when it is
// an http or https URL on a game-domain host (a web page can start links of
// the protocol with any text); others are logged and dropped.
//
// Threads: user-interface thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/shell/InterComDispatchUtil.h"

class TAppSettings;

// The server that makes TSelfServiceInterComClient for role 7.
class TClientICDispatchServer : public TICDispatchServer {
 public:
  using TICDispatchServer::TICDispatchServer;
  std::unique_ptr<TICDispatchClient> CreateClient(int32_t role,
                                                  const TICAddress& address) override;
};

class TSelfServiceInterComClient : public TICDispatchClient {
 public:
  using TICDispatchClient::TICDispatchClient;
  TNOMNodeClassMapDynArray GetClassMap() override;
};

// http or https, and a game-domain host of the settings.
bool IsAcceptedProtocolUrl(TAppSettings& settings, const std::wstring& url);

// Makes the server on pipeName with the protocol handler (accepted URLs go
// to deliver) and its drain queue. Replaces a server made before.
void StartSelfServiceServer(const std::wstring& pipeName, TAppSettings& settings,
                            std::function<void(const std::wstring& url)> deliver);
// Frees the server and its drain queue (idempotent).
void StopSelfServiceServer();
// The server while it runs (tests).
TClientICDispatchServer* SelfServiceServer();
