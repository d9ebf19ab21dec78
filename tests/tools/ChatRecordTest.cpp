#include "client/tools/ChatRecord.h"

#include <gtest/gtest.h>

TEST(ChatRecord, EveryChannelNameLeadsBackToItsChannel) {
  for (int i = 0; i < ChatChannelCount; ++i) {
    const auto channel = static_cast<TChatSendChannel>(i);
    TChatSendChannel back = TChatSendChannel::csUnknown;
    ASSERT_TRUE(ChatChannelOfName(ChatChannelName(channel), back)) << i;
    EXPECT_EQ(channel, back) << ChatChannelName(channel);
  }
  TChatSendChannel none = TChatSendChannel::csClan;
  EXPECT_FALSE(ChatChannelOfName(L"location", none));
  EXPECT_EQ(TChatSendChannel::csClan, none);
}

TEST(ChatRecord, CompareIgnoresOnlyTheMessageId) {
  TChatRecord a;
  a.Assign(1, 100, L"hi", L"Ann", L"Bob", TChatSendChannel::csClan);
  TChatRecord b;
  b.Assign(2, 100, L"hi", L"Ann", L"Bob", TChatSendChannel::csClan);
  EXPECT_TRUE(a.Compare(b));
  const struct {
    const char* name;
    int64_t when;
    const wchar_t* msg;
    const wchar_t* from;
    const wchar_t* to;
    TChatSendChannel channel;
  } rows[] = {
      {"time", 101, L"hi", L"Ann", L"Bob", TChatSendChannel::csClan},
      {"message", 100, L"hI", L"Ann", L"Bob", TChatSendChannel::csClan},
      {"sender", 100, L"hi", L"Anne", L"Bob", TChatSendChannel::csClan},
      {"recipients", 100, L"hi", L"Ann", L"", TChatSendChannel::csClan},
      {"channel", 100, L"hi", L"Ann", L"Bob", TChatSendChannel::csTrade},
  };
  for (const auto& row : rows) {
    b.Assign(1, row.when, row.msg, row.from, row.to, row.channel);
    EXPECT_FALSE(a.Compare(b)) << row.name;
  }
}
