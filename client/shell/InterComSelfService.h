// InterComSelfService: the starting side of the self-service protocol. A
// client started with a URL of its own protocol while another client of
// the same program folder runs hands the command over the folder's pipe
// and waits for the acknowledgement.
//
// Pipe name: the project name + "_" + the upper-case MD5 digest of the
// lower-cased program folder (with its trailing "\") as UTF-16LE bytes.
// Sender address: word 0 the process id (so concurrent starters never
// share an address and each gets its own acknowledgement), word 1 the
// client's number in the process, word 3 the role 7.
//
// Threads: the owner's thread; the acknowledgement arrives on the pipe
// client's thread and is read under the shared lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/shell/ClientSeams.h"
#include "client/shell/InterComClientUtil.h"
#include "client/shell/InterComDispatchUtil.h"

constexpr int32_t SelfServiceRole = 7;

// projectName + "_" + 32 upper-case hex digits (no "\\.\pipe\" prefix).
std::wstring GetSelfServicePipeName(const std::wstring& projectName, const std::wstring& folder);

class TBaseSelfServiceClient : public TObject {
 public:
  // Connects at once on the pipe client's thread.
  explicit TBaseSelfServiceClient(const std::wstring& pipeName);
  ~TBaseSelfServiceClient() override;

  bool SendProtocolCommand(const std::wstring& text);
  bool WaitConnected(uint64_t ms);
  bool WaitAcknowledge(uint64_t ms);
  const TICAddress& Address() const { return FAddress; }

 private:
  bool MessageArrived(std::unique_ptr<TICMessage>& message);

  TCriticalSection FLock;
  TICXmlDispatchMap FDispatchMap;
  TICAddress FAddress;
  std::wstring FPipeName;
  bool FAcknowledged = false;
  std::unique_ptr<TICDispatchClient> FDispatchClient;
  std::unique_ptr<TICClient> FPipeClient;
};

// The hand-over: NoCommand without a command; Acknowledged when sent and
// acknowledged; Failed otherwise (logged). The client is freed in every case.
THandOverResult TryActivateRunningInstanceOn(const std::wstring& pipeName,
                                             const std::wstring& command,
                                             uint64_t connectMs = 5000,
                                             uint64_t acknowledgeMs = 5000);
