/*
 * Maps the channel names of the game's chat page to send channels and rules on which channels the
 * plug-in may use. The base class does the chat work and asks these overrides for the table and
 * the permissions.
 */
#include "client/tools/VelChat.h"

#include <iterator>

namespace {

const TFlashChannelName VelChannelTable[] = {
    {L"area", TChatSendChannel::csLocation}, {L"trade", TChatSendChannel::csTrade},
    {L"clan", TChatSendChannel::csClan},     {L"user", TChatSendChannel::csPrivate},
    {L"party", TChatSendChannel::csGroup},   {L"aux", TChatSendChannel::csSystem},
    {L"raid", TChatSendChannel::csRaid},     {L"ally", TChatSendChannel::csAlliance},
    {L"kingdom", TChatSendChannel::csKing},
};

}  // namespace

TVelChatInstance::TVelChatInstance(TChatHost host)
    : TChatInstance(L"TVelChatInstance", std::move(host)) {}

// System and King are receive-only, so the answer turns on forSending; a channel not named here,
// csUnknown included, is refused both ways.
bool TVelChatInstance::IsChannelAvailable(TChatSendChannel channel, bool forSending) {
  switch (channel) {
    case TChatSendChannel::csLocation:
    case TChatSendChannel::csTrade:
    case TChatSendChannel::csClan:
    case TChatSendChannel::csGroup:
    case TChatSendChannel::csAlliance:
    case TChatSendChannel::csRaid:
    case TChatSendChannel::csPrivate:
      return true;
    case TChatSendChannel::csSystem:
    case TChatSendChannel::csKing:
      return !forSending;
    default:
      return false;
  }
}

int32_t TVelChatInstance::ChannelTableCount() {
  return static_cast<int32_t>(std::size(VelChannelTable));
}

TFlashChannelName TVelChatInstance::ChannelTableEntry(int32_t index) {
  // With nine rows, 0 to 8 are valid; -1 or 9 yields csUnknown instead of reading outside the
  // table.
  if (index < 0 || index >= ChannelTableCount()) return {L"", TChatSendChannel::csUnknown};
  return VelChannelTable[index];
}
