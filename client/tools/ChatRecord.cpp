/*
 * Holds one chat line, converts it for display and search, and reads and writes it in the chat
 * log's record layouts. Loading accepts the old layout, with day number, channel code and ANSI
 * texts, as well as the current one, but saving writes only the current one, so an old record is
 * converted once it is saved again. Channels are stored by name, which makes the name table part
 * of the file format. The local time is derived from FWhen on demand and cached.
 */
#include "client/tools/ChatRecord.h"

#include <windows.h>

#include <cmath>

#include "client/shell/PluginInstance.h"
#include "common/FormatUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"

namespace {

// Indexed by the enum value, so the order must follow TChatSendChannel. The names are stored in
// log records and settings; changing one makes existing data unreadable under that channel.
const wchar_t* const ChannelNames[ChatChannelCount] = {
    L"Location", L"Trade",   L"Clan",    L"Group",   L"GroupSearch", L"Alliance", L"Raid",
    L"Private",  L"Unknown", L"System",  L"Foreign", L"King",        L"Fraction",
};

// An old record's 8-bit string: the data-string length, then that many
// bytes in the system's ANSI code page, bounded by dataEnd.
std::string ReadOldString(TStream& stream, int64_t dataEnd) {
  uint8_t shortLength = 0;
  stream.ReadBuffer(&shortLength, 1);
  int32_t n = shortLength;
  // A length byte of 255 is a marker, not a length: the real length follows in four bytes. A
  // 5-byte text starts with 5, a 300-byte text with 255 and then 300.
  if (shortLength == 255) stream.ReadBuffer(&n, 4);
  // Measured after the length was read, so only the text itself must fit. The check comes before
  // the allocation, so a damaged length cannot request a huge buffer.
  const int64_t left = dataEnd - stream.GetPosition();
  if (n < 0 || n > left)
    throw Exception(L"Wrong chat log datas: SizeRead = " + std::to_wstring(n) + L" Size = " +
                    std::to_wstring(left < 0 ? 0 : left));
  std::string text(static_cast<size_t>(n), '\0');
  if (n > 0) stream.ReadBuffer(text.data(), n);
  return text;
}

// One or two decimal digits at text[pos]; advances pos.
bool ReadTimeField(const std::string& text, size_t& pos, int& value) {
  size_t digits = 0;
  value = 0;
  // Stops after two digits and leaves a third one unread; in "123:00" the caller then finds "3"
  // where a colon or the end should be and refuses the text.
  while (pos < text.size() && digits < 2 && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  return digits > 0;
}

}  // namespace

TChatSendChannel ChatChannelOfOldCode(uint8_t code) {
  // Codes 0 to 9 need a table because their order differs from the enum: old code 3 is Private,
  // while enum value 3 is Group.
  static const TChatSendChannel oldCodes[10] = {
      TChatSendChannel::csLocation, TChatSendChannel::csTrade,  TChatSendChannel::csClan,
      TChatSendChannel::csPrivate,  TChatSendChannel::csGroup,  TChatSendChannel::csSystem,
      TChatSendChannel::csForeign,  TChatSendChannel::csRaid,   TChatSendChannel::csAlliance,
      TChatSendChannel::csKing,
  };
  if (code < 10) return oldCodes[code];
  if (code < ChatChannelCount) return static_cast<TChatSendChannel>(code);
  return TChatSendChannel::csFraction;
}

bool ParseChatTimeOfDay(const std::string& text, TDateTime& timeOfDay) {
  size_t pos = text.find_first_not_of(' ');
  if (pos == std::string::npos) return false;
  int parts[3] = {0, 0, 0};
  int count = 0;
  while (count < 3) {
    if (!ReadTimeField(text, pos, parts[count])) return false;
    ++count;
    if (pos >= text.size() || text[pos] != ':') break;
    ++pos;
  }
  // Only blanks may follow the last field, and an hour alone is not a time.
  if (text.find_first_not_of(' ', pos) != std::string::npos || count < 2) return false;
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return false;
  // A date-time value counts days, so the time is a fraction of 86400 seconds: "9:05" gives 32700
  // / 86400, about 0.378. The output is set only on success.
  timeOfDay = (parts[0] * 3600 + parts[1] * 60 + parts[2]) / 86400.0;
  return true;
}

const wchar_t* ChatChannelName(TChatSendChannel channel) {
  const auto index = static_cast<size_t>(channel);
  return index < ChatChannelCount ? ChannelNames[index] : L"Unknown";
}

// On failure the channel argument is left untouched, so callers can preset their fallback in it.
bool ChatChannelOfName(const std::wstring& name, TChatSendChannel& channel) {
  for (int i = 0; i < ChatChannelCount; ++i) {
    if (name == ChannelNames[i]) {
      channel = static_cast<TChatSendChannel>(i);
      return true;
    }
  }
  return false;
}

void TChatRecord::Assign(uint32_t msgId, int64_t when, const std::wstring& msg,
                         const std::wstring& from, const std::wstring& to,
                         TChatSendChannel channel) {
  FMsgId = msgId;
  FWhen = when;
  FMsg = msg;
  FFrom = from;
  FTo = to;
  FChannel = channel;
}

bool TChatRecord::Compare(const TChatRecord& other) const {
  return FMsg == other.FMsg && FWhen == other.FWhen && FChannel == other.FChannel &&
         FTo == other.FTo && FFrom == other.FFrom;
}

TDateTime TChatRecord::LocalTime() const {
  // Comparing with the time the cache was made for means that Assign and LoadFromStream need not
  // reset it; a changed FWhen is enough.
  if (FInternalDateWhen != FWhen) {
    FInternalDateTime = UnixToLocalDateTime(FWhen);
    FInternalDateWhen = FWhen;
  }
  return FInternalDateTime;
}

// The whole part of a date-time is the day, the fraction the time: 45000.75 gives 45000.
TDateTime TChatRecord::Day() const { return std::floor(LocalTime()); }

std::wstring TChatRecord::DisplayText() const {
  std::wstring text = FFrom;
  // With sender A, recipient B and message "hi" the result is "A » B: hi"; without recipients it
  // is "A: hi".
  if (!FTo.empty()) text += L" \u00BB " + FTo;
  if (text.empty()) return FMsg;
  return text + L": " + FMsg;
}

std::wstring TChatRecord::CopyLine() const {
  return FormatDateTimeDefault(L"t", LocalTime()) + L" " + DisplayText();
}

bool TChatRecord::Contains(const std::wstring& text) const {
  const std::wstring needle = LowerCaseText(text);
  return LowerCaseText(FMsg).find(needle) != std::wstring::npos ||
         LowerCaseText(FFrom).find(needle) != std::wstring::npos ||
         LowerCaseText(FTo).find(needle) != std::wstring::npos;
}

void TChatRecord::LoadFromStream(TStream& stream, int version, int64_t dataEnd) {
  // Every version except 1 is read in the current layout. The order of the reads must match
  // SaveToStream exactly, since the fields carry no tags.
  if (version != 1) {
    stream.ReadBuffer(&FWhen, 8);
    TChatSendChannel channel = TChatSendChannel::csUnknown;
    // A name that no channel has does not reject the record; the line is kept under csUnknown.
    if (!ChatChannelOfName(ReadChatLogString(stream, dataEnd), channel))
      channel = TChatSendChannel::csUnknown;
    FChannel = channel;
    FMsg = ReadChatLogString(stream, dataEnd);
    FFrom = ReadChatLogString(stream, dataEnd);
    FTo = ReadChatLogString(stream, dataEnd);
    return;
  }
  uint32_t day = 0;
  stream.ReadBuffer(&day, 4);
  uint8_t code = 0;
  stream.ReadBuffer(&code, 1);
  const std::string timeText = ReadOldString(stream, dataEnd);
  FMsg = CodePageToText(CP_ACP, ReadOldString(stream, dataEnd));
  FFrom = CodePageToText(CP_ACP, ReadOldString(stream, dataEnd));
  FTo = CodePageToText(CP_ACP, ReadOldString(stream, dataEnd));
  FChannel = ChatChannelOfOldCode(code);
  FKind = static_cast<uint8_t>(FChannel);
  // Fallback for a day number outside the date range: FWhen then keeps the raw number instead of a
  // converted time.
  FWhen = day;
  TDateTime timeOfDay = 0;
  // An unreadable time text costs only the time of day; the record keeps its date at midnight.
  if (!ParseChatTimeOfDay(timeText, timeOfDay)) timeOfDay = 0;
  const TDateTime date = static_cast<TDateTime>(day);
  if (date >= 1.0 && date <= MaxDateTimeValue) FWhen = DateTimeToUnix(date + timeOfDay);
}

// The message id is not written, so a loaded record does not get it back from the file.
void TChatRecord::SaveToStream(TStream& stream) const {
  stream.WriteBuffer(&FWhen, 8);
  WriteStreamString(stream, ChatChannelName(FChannel));
  WriteStreamString(stream, FMsg);
  WriteStreamString(stream, FFrom);
  WriteStreamString(stream, FTo);
}
