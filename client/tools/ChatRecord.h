// ChatRecord: the chat channels and one chat line as the chat plug-in
// receives it, the chat log windows show it and the chat log file keeps it.
//   TChatSendChannel  the 13 channels, in their fixed order; each has a
//                     fixed name (ini key prefix, channel key of the log
//                     file).
//   TChatRecord       one line: when (Unix seconds, UTC), message, sender,
//                     recipients ("," separated), channel; its texts for the
//                     log window; its record in the chat log file
//                     (LoadFromStream reads the current layout and the old
//                     one, SaveToStream writes the current one).
//
// Threads: user-interface thread only, like the plug-in and the windows.
#pragma once

#include <cstdint>
#include <string>

#include "common/BaseObject.h"
#include "common/DateTimeConvert.h"
#include "common/Streams.h"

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

  // The time as a local date and time, cached until the time changes.
  TDateTime LocalTime() const;
  // LocalTime cut to its whole day.
  TDateTime Day() const;
  // The sender, " » " and the recipients when there are any, then ": " and
  // the message; the message alone when sender and recipients are empty.
  std::wstring DisplayText() const;
  // The local time in the short time format, a blank, DisplayText.
  std::wstring CopyLine() const;
  // The text occurs, in lower case, in the message, the sender or the
  // recipients (an empty text occurs everywhere).
  bool Contains(const std::wstring& text) const;

  // Reads one record of a log block of the given layout version (1 or 2)
  // from the stream's position; the record ends at the latest at dataEnd.
  // Raises Exception "Wrong chat log datas: SizeRead = <n> Size = <left>"
  // for a string longer than the bytes left and EReadError for a short
  // stream; the record is then incomplete and must be dropped.
  // Version 1: the day number gives the date, the time text "hh:nn[:ss]"
  // the time of day (read the same way in every locale; a text that does
  // not read as a time gives midnight); the old channel code is kept in
  // Kind and mapped to its channel.
  void LoadFromStream(TStream& stream, int version, int64_t dataEnd);
  // Writes the current layout: when (8 bytes), channel name, message,
  // sender, recipients as data strings.
  void SaveToStream(TStream& stream) const;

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
  // Cache of LocalTime; a time no record has until the first call.
  mutable int64_t FInternalDateWhen = INT64_MIN;
  mutable TDateTime FInternalDateTime = 0;
  uint32_t FMsgId = 0;
  int64_t FWhen = 0;
  std::wstring FMsg;
  std::wstring FFrom;
  std::wstring FTo;
  TChatSendChannel FChannel = TChatSendChannel::csUnknown;
  uint8_t FKind = 0;
};

// The channel of an old record's channel code: 0 Location, 1 Trade, 2 Clan,
// 3 Private, 4 Group, 5 System, 6 Foreign, 7 Raid, 8 Alliance, 9 King, 10
// to 12 the channel of that number (Foreign, King, Fraction), above 12
// Fraction.
TChatSendChannel ChatChannelOfOldCode(uint8_t code);
// The time of day of an old record's time text: "h:n" or "h:n:s" with one
// or two digits each (blanks around it ignored), hours 0..23, minutes and
// seconds 0..59. False for anything else.
bool ParseChatTimeOfDay(const std::string& text, TDateTime& timeOfDay);
