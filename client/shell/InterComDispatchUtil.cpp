/*
 * Turns queued pipe messages into calls of registered handlers. ProcessMessages pops messages and
 * Handle keeps one client object per peer address, made at init and erased at disconnect. Blobs
 * gather on that client until an XML message arrives, whose root name selects a container that
 * checks role and filter before it calls the handler. A handler may call ProcessMessages again, so
 * state held across a dispatch has to be looked up anew.
 */
#include "client/shell/InterComDispatchUtil.h"

#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/NOMXML.h"
#include "common/Streams.h"

namespace {

const wchar_t LogTag[] = L"TICDispatchServer";

class TClientEventContainer : public TICXmlDispatchContainer {
 public:
  TClientEventContainer(int32_t role, TICDispatchServer::TFilter filter,
                        TICDispatchServer::THandler handler)
      : FRole(role), FFilter(std::move(filter)), FHandler(std::move(handler)) {}
  // A wrong role returns false, which the map logs as a protocol error. A message refused by the
  // client or the filter returns true: it counts as handled, though the handler was not called.
  bool Dispatch(TNOMNode* node, TICDispatchClient& client) override {
    if (FRole != client.Address.Words[3]) {
      GlobalDebug().Error(L"Wrong Role: ref=" + std::to_wstring(FRole) + L" vs " +
                          std::to_wstring(client.Address.Words[3]));
      return false;
    }
    if (!client.AcceptMessage() || (FFilter && !FFilter())) {
      GlobalDebug().Error(node ? L"Drop " + node->Name : std::wstring(L"Drop event"));
      return true;
    }
    return node && FHandler && FHandler(client, *node);
  }

 private:
  int32_t FRole;
  TICDispatchServer::TFilter FFilter;
  TICDispatchServer::THandler FHandler;
};

}  // namespace

void TICXmlDispatchMap::Register(const std::wstring& root,
                                 std::unique_ptr<TICXmlDispatchContainer> container) {
  // A second registration for the same root replaces the first, so a root name serves one role at
  // a time.
  FItems[root] = std::move(container);
}

bool TICXmlDispatchMap::Dispatch(const IICMessageData& body, TICDispatchClient& client,
                                 const TNOMNodeClassMapDynArray& classMap) {
  TMemoryStream stream;
  if (body.GetSize()) stream.WriteBuffer(body.GetData(), static_cast<int32_t>(body.GetSize()));
  // Writing leaves the position at the end; without the rewind the parser would find nothing to
  // read.
  stream.SetPosition(0);
  std::wstring error;
  std::unique_ptr<TNOMNode> root = LoadNOMTree(stream, error, classMap.data(),
                                               static_cast<int32_t>(classMap.size()), 0);
  if (!root) {
    GlobalDebug().Error(error.empty() ? std::wstring(L"No root element") : error);
    return false;
  }
  auto found = FItems.find(root->Name);
  if (found == FItems.end()) {
    GlobalDebug().Error(L"Unmapped " + root->Name);
    return false;
  }
  // The tree belongs to root and is freed on return, so a handler must not keep pointers to its
  // nodes.
  if (found->second->Dispatch(root.get(), client)) return true;
  GlobalDebug().Error(L"Protocol error " + root->Name);
  return false;
}

TICDispatchServer::~TICDispatchServer() = default;

void TICDispatchServer::RegisterHandler(const std::wstring& root, int32_t role, TFilter filter,
                                        THandler handler) {
  FMap.Register(root, std::make_unique<TClientEventContainer>(role, std::move(filter),
                                                              std::move(handler)));
}

std::unique_ptr<TICDispatchClient> TICDispatchServer::CreateClient(int32_t,
                                                                   const TICAddress& address) {
  return std::make_unique<TICDispatchClient>(this, address);
}

void TICDispatchServer::SendXml(const TICAddress& address, std::unique_ptr<TNOMNode> node) {
  auto data = std::make_shared<TICMessageMemoryStreamData>(std::move(node));
  SendMessage(std::make_unique<TICMessage>(icmXml, data, address));
}

void TICDispatchServer::Handle(TICMessage& message) {
  auto found = FClients.find(message.Address);
  switch (message.Kind) {
    case icmInit:
      // A repeated init keeps the existing client and its blobs, and only calls Connected again.
      if (found == FClients.end())
        found = FClients.emplace(message.Address,
                                 CreateClient(message.Address.Words[3], message.Address)).first;
      found->second->Connected();
      break;
    case icmDisconnect:
      if (found != FClients.end()) {
        found->second->Disconnected();
        FClients.erase(found);
      }
      break;
    case icmBlob:
      // Blobs come ahead of the XML message they belong to. After blob, blob, XML the handler
      // finds two entries in Blobs. Messages from an address without an init are ignored.
      if (found != FClients.end()) found->second->Blobs.push_back(message.Data);
      break;
    case icmXml:
      if (found != FClients.end()) {
        TICDispatchClient& client = *found->second;
        FMap.Dispatch(*message.Data, client, client.GetClassMap());
        // The handler may have run a nested drain that freed the client.
        auto again = FClients.find(message.Address);
        // Cleared even if the dispatch failed, so old blobs do not leak into the next XML message.
        if (again != FClients.end()) again->second->Blobs.clear();
      }
      break;
  }
}

void TICDispatchServer::ProcessMessages(uint64_t limitMs) {
  // A handler that drains the queue again arrives here with FDepth 1 and logs "Reenter 1". This is
  // reported once per server, and the nested drain still goes ahead.
  if (FDepth > 0 && !FReentryReported) {
    FReentryReported = true;
    const Exception reentry(L"Reenter " + std::to_wstring(FDepth));
    GlobalDebug().Exception(&reentry, LogTag);
  }
  ++FDepth;
  const uint64_t start = GetTickCount64();
  try {
    while (std::unique_ptr<TICMessage> message = Pop()) {
      Handle(*message);
      // Checked after each message, so at least one queued message is handled however small the
      // limit, and a slow handler can overrun it.
      if (limitMs && GetTickCount64() - start >= limitMs) break;
    }
  } catch (...) {
    // Restores the depth, or a later outermost call would pass for a nested one. The message that
    // threw is already off the queue.
    --FDepth;
    throw;
  }
  --FDepth;
}
