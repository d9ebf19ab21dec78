// ChatRecord: the chat channels and one chat line as the chat plug-in
// receives it, the chat log windows show it and the chat log file keeps it.
//   TChatSendChannel  the 13 channels, in their fixed order; each has a
//                     fixed name (ini key prefix, channel key of the log
//                     file).
//   TChatRecord       one line: when (Unix seconds, UTC), message, sender,
//                     recipients ("," separated), channel.
//
// Threads: user-interface thread only, like the plug-in and the windows.
#pragma once

#include <cstdint>
#include <string>

#include "common/BaseObject.h"

enum class TChatSendChannel : uint8_t {
  csLocation,
  csTrade,
  csClan,
  csGroup,
  csGroupSearch,
  csAlliance,
  csRaid,
  csPrivate,
  csUnknown,
  csSystem,
  csForeign,
  csKing,
  csFraction,
};
constexpr int ChatChannelCount = 13;

// "Location" ... "Fraction".
const wchar_t* ChatChannelName(TChatSendChannel channel);
// The channel of a name (exact match); false for a name no channel has.
bool ChatChannelOfName(const std::wstring& name, TChatSendChannel& channel);

class TChatRecord : public TObject {
 public:
  void Assign(uint32_t msgId, int64_t when, const std::wstring& msg, const std::wstring& from,
              const std::wstring& to, TChatSendChannel channel);
  // Same message, time, channel, recipients and sender (the page's message
  // id is not compared).
  bool Compare(const TChatRecord& other) const;

  uint32_t MsgId() const { return FMsgId; }
  int64_t When() const { return FWhen; }
  const std::wstring& Msg() const { return FMsg; }
  const std::wstring& FromStr() const { return FFrom; }
  const std::wstring& ToStr() const { return FTo; }
  TChatSendChannel Channel() const { return FChannel; }
  // The old channel code of a record read from an old log block; 0 otherwise.
  uint8_t Kind() const { return FKind; }
  void SetKind(uint8_t kind) { FKind = kind; }

 private:
  int64_t FInternalDateWhen = 0;
  double FInternalDateTime = 0;
  uint32_t FMsgId = 0;
  int64_t FWhen = 0;
  std::wstring FMsg;
  std::wstring FFrom;
  std::wstring FTo;
  TChatSendChannel FChannel = TChatSendChannel::csUnknown;
  uint8_t FKind = 0;

};
