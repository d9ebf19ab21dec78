// InterComDispatchUtil: XML dispatch on top of the pipe server. A received
// XML body is parsed with the peer's class map and its root element picks
// the registered handler; a handler carries the peer role it serves and an
// optional filter. TICDispatchServer keeps one dispatch client per peer
// address (made at the peer's init, freed at its disconnect) and drains the
// server's queue on the calling thread (ProcessMessages).
//
// Threads: ProcessMessages, the handlers and RegisterHandler on one thread
// (the user-interface thread); SendXml from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/shell/InterComServerUtil.h"
#include "common/NOM.h"

class TICDispatchServer;

class TICDispatchClient : public TObject {
 public:
  TICDispatchClient(TICDispatchServer* server, const TICAddress& address)
      : Server(server), Address(address) {}
  virtual TNOMNodeClassMapDynArray GetClassMap() { return {}; }
  virtual bool AcceptMessage() { return true; }
  virtual void Connected() {}
  virtual void Disconnected() {}

  TICDispatchServer* Server;
  TICAddress Address;
  std::vector<TICData> Blobs;
};

class TICXmlDispatchContainer : public TObject {
 public:
  virtual bool Dispatch(TNOMNode* node, TICDispatchClient& client) = 0;
};

class TICXmlDispatchMap : public TObject {
 public:
  void Register(const std::wstring& root, std::unique_ptr<TICXmlDispatchContainer> container);
  // Parses the body and runs the root's container; false (logged) on a
  // parse error, an unmapped root or a refused message.
  bool Dispatch(const IICMessageData& body, TICDispatchClient& client,
                const TNOMNodeClassMapDynArray& classMap);

 private:
  std::map<std::wstring, std::unique_ptr<TICXmlDispatchContainer>> FItems;
};

class TICDispatchServer : public TICServer {
 public:
  using THandler = std::function<bool(TICDispatchClient& client, TNOMNode& node)>;
  using TFilter = std::function<bool()>;

  TICDispatchServer(const std::wstring& name, bool firstInstance)
      : TICServer(name, firstInstance) {}
  ~TICDispatchServer() override;

  void RegisterHandler(const std::wstring& root, int32_t role, TFilter filter, THandler handler);
  // Drains the received messages; limitMs 0: no time limit.
  void ProcessMessages(uint64_t limitMs);
  void SendXml(const TICAddress& address, std::unique_ptr<TNOMNode> node);
  // The dispatch client of a peer (made for its init message).
  virtual std::unique_ptr<TICDispatchClient> CreateClient(int32_t role,
                                                          const TICAddress& address);
  int32_t ClientCount() const { return static_cast<int32_t>(FClients.size()); }

 private:
  void Handle(TICMessage& message);

  std::map<TICAddress, std::unique_ptr<TICDispatchClient>, TICAddressLess> FClients;
  TICXmlDispatchMap FMap;
  int32_t FDepth = 0;
  bool FReentryReported = false;
};
