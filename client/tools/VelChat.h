// VelChat: the product's chat plug-in TVelChatInstance (class name
// "TVelChatInstance", the page's script answers carry it): the JSON protocol
// of the game's Flash chat, the product's channel table ("area", "trade",
// "clan", "user", "party", "aux", "raid", "ally", "kingdom"), the channels
// it can send to and show, three skipped links in HTML lines and flood
// intervals of at least 4 minutes.
//
// Threads: user-interface thread only, as TChatInstance.
#pragma once

#include "client/tools/ChatUtil.h"

class TVelChatInstance : public TChatInstance {
 public:
  explicit TVelChatInstance(TChatHost host);

  bool IsJsonMode() override { return true; }
  // Sending: Location, Trade, Clan, Group, Alliance, Raid and Private; the
  // log window shows System and King as well.
  bool IsChannelAvailable(TChatSendChannel channel, bool forSending) override;
  int32_t HtmlLinkSkipCount() override { return 3; }
  int32_t MinFloodInterval() override { return 4; }
  int32_t ChannelTableCount() override;
  TFlashChannelName ChannelTableEntry(int32_t index) override;
};
