/*
 * Hands a command to a running instance over a pipe and waits for its acknowledgement.
 * TryActivateRunningInstanceOn drives the order: connect, send, wait. The reply arrives on the
 * pipe thread, where the dispatch map sets FAcknowledged, which the waiting thread polls under the
 * shared lock.
 */
#include "client/shell/InterComSelfService.h"

#include <atomic>
#include <mutex>

#include "client/shell/InterComSelfServiceScheme.h"
#include "common/DebugUtil.h"
#include "common/HasherUtil.h"
#include "common/TextUtil.h"

namespace {

// Tells clients of one process apart; the first gets number 1.
std::atomic<int32_t> ClientCounter{0};

class TAcknowledgeContainer : public TICXmlDispatchContainer {
 public:
  explicit TAcknowledgeContainer(bool& acknowledged) : FAcknowledged(acknowledged) {}
  bool Dispatch(TNOMNode*, TICDispatchClient&) override {
    FAcknowledged = true;  // the caller holds the lock
    return true;
  }

 private:
  bool& FAcknowledged;
};

}  // namespace

std::wstring GetSelfServicePipeName(const std::wstring& projectName, const std::wstring& folder) {
  const std::wstring lower = LowerCaseText(folder);
  const TMD5Digest digest = CreateMD5Hasher()->HashBuffer(lower.data(), lower.size() * 2);
  return projectName + L"_" + UpperCaseText(MD5DigestToHex(digest));
}

TBaseSelfServiceClient::TBaseSelfServiceClient(const std::wstring& pipeName)
    : FPipeName(pipeName) {
  FDispatchMap.Register(L"SelfServiceAcknowledge",
                        std::make_unique<TAcknowledgeContainer>(FAcknowledged));
  FAddress.Words[0] = static_cast<int32_t>(GetCurrentProcessId());
  FAddress.Words[1] = ++ClientCounter;
  FAddress.Words[3] = SelfServiceRole;
  FDispatchClient = std::make_unique<TICDispatchClient>(nullptr, FAddress);
  // Created last, because its thread starts at once and may call MessageArrived, which needs the
  // map and the dispatch client.
  FPipeClient = std::make_unique<TICClient>(
      FPipeName, &FLock,
      [this](std::unique_ptr<TICMessage>& message) { return MessageArrived(message); }, FAddress);
}

// Ends the pipe thread first, since its callback uses the other members.
TBaseSelfServiceClient::~TBaseSelfServiceClient() { FPipeClient.reset(); }

// Runs on the pipe thread with FLock already held. Returning true keeps messages out of the queue
// for Pop, including those that are not XML.
bool TBaseSelfServiceClient::MessageArrived(std::unique_ptr<TICMessage>& message) {
  if (message->Kind == icmXml)
    FDispatchMap.Dispatch(*message->Data, *FDispatchClient, SelfServiceClassMap());
  message.reset();
  return true;
}

bool TBaseSelfServiceClient::SendProtocolCommand(const std::wstring& text) {
  auto node = std::make_unique<TXML_SelfServiceProtocolCommand>(L"SelfServiceProtocolCommand");
  node->SetText(text);
  auto data = std::make_shared<TICMessageMemoryStreamData>(std::move(node));
  // Clearing and sending form one step under the lock; clearing after the send could erase the
  // reply to this command. Send locks FLock again on this thread, so the lock must be re-entrant.
  std::lock_guard<TCriticalSection> lock(FLock);
  FAcknowledged = false;
  return FPipeClient->Send(std::make_unique<TICMessage>(icmXml, data, FAddress));
}

bool TBaseSelfServiceClient::WaitConnected(uint64_t ms) {
  const uint64_t start = GetTickCount64();
  for (;;) {
    // Tested before the time, so even ms 0 gets one look at the connection.
    if (FPipeClient->IsConnected()) return true;
    if (GetTickCount64() - start >= ms) return false;
    Sleep(10);
  }
}

bool TBaseSelfServiceClient::WaitAcknowledge(uint64_t ms) {
  const uint64_t start = GetTickCount64();
  while (FPipeClient->IsConnected()) {
    {
      std::lock_guard<TCriticalSection> lock(FLock);
      if (FAcknowledged) return true;
    }
    if (GetTickCount64() - start >= ms) return false;
    Sleep(10);
  }
  // The peer may acknowledge and close between two polls, so the flag is read once more after the
  // connection is gone.
  std::lock_guard<TCriticalSection> lock(FLock);
  return FAcknowledged;
}

THandOverResult TryActivateRunningInstanceOn(const std::wstring& pipeName,
                                             const std::wstring& command, uint64_t connectMs,
                                             uint64_t acknowledgeMs) {
  if (command.empty()) return THandOverResult::NoCommand;
  TBaseSelfServiceClient client(pipeName);
  // The result can be ignored: if there is still no connection, the send below returns false and
  // the outcome is Failed. With the defaults the two waits take about 10 seconds at most.
  client.WaitConnected(connectMs);
  if (client.SendProtocolCommand(command) && client.WaitAcknowledge(acknowledgeMs))
    return THandOverResult::Acknowledged;
  GlobalDebug().Error(L"Failed to send ProtocolCommand: " + command, L"TryActivateRunningInstance:");
  return THandOverResult::Failed;
}
