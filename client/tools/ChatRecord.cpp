#include "client/tools/ChatRecord.h"

namespace {

const wchar_t* const ChannelNames[ChatChannelCount] = {
    L"Location", L"Trade",   L"Clan",    L"Group",   L"GroupSearch", L"Alliance", L"Raid",
    L"Private",  L"Unknown", L"System",  L"Foreign", L"King",        L"Fraction",
};

}  // namespace

const wchar_t* ChatChannelName(TChatSendChannel channel) {
  const auto index = static_cast<size_t>(channel);
  return index < ChatChannelCount ? ChannelNames[index] : L"Unknown";
}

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
