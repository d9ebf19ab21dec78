/*
 * Sends command records to a window of a separate receiver process and compares the bytes that
 * arrive there with records built by hand. The fixture starts the receiver; a test sends, then
 * asks for a message by its number, counted from 1, and gets a 12-byte header (sender, dwData,
 * size) followed by the 1818-byte record. Failed sends are recognized by the false result and the
 * captured log. The last test needs no process and checks the reading side on records in memory.
 */
#include "client/services/GameClientCall.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "common/DebugUtil.h"
#include "tests/services/ReceiverProcess.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

using testsupport::TCapturingDebug;
using testsupport::TReceiverProcess;
using testsupport::TTempFolder;

namespace {

// Not a real window: the value just has to turn up again in the header that the receiver reports.
const HWND Sender = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x00012345));

// Lowest byte first, whatever the compiler's struct layout: 0x12345678 is written as 78 56 34 12.
void PutInt32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The record as the wire format lays it out, written byte by byte.
std::string ExpectedRecord(int32_t command, int32_t argument1, int32_t argument2,
                           const std::wstring& text) {
  std::string out;
  PutInt32(out, 1);
  PutInt32(out, static_cast<uint32_t>(command));
  PutInt32(out, static_cast<uint32_t>(argument1));
  PutInt32(out, static_cast<uint32_t>(argument2));
  // A text over 900 characters is left out as a whole, not cut, so its field stays zero.
  if (text.size() <= 900)
    for (wchar_t c : text) {
      out += static_cast<char>(c & 0xFF);
      out += static_cast<char>(c >> 8);
    }
  // Four integers take 16 bytes and the text field 1802, which is 900 characters and a terminator
  // at two bytes each.
  out.resize(1818, '\0');
  return out;
}

std::string ExpectedHeader(HWND sender) {
  std::string out;
  PutInt32(out, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sender)));
  PutInt32(out, 0);
  PutInt32(out, 1818);
  return out;
}

class GameClientCallTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can use the window
  // without checking it.
  void SetUp() override { ASSERT_NE(FReceiver.Window(), nullptr) << "receiver did not start"; }

  TCapturingDebug FLog;
  // Must stay declared before FReceiver, whose initializer uses the folder's path.
  TTempFolder FFolder;
  TReceiverProcess FReceiver{FFolder.Path()};
};

}  // namespace

TEST_F(GameClientCallTest, TheReceiverGetsExactlyTheRecord) {
  struct TCase {
    const char* Name;
    std::wstring Text;
  };
  const TCase cases[] = {
      {"empty text", L""},
      {"short text with Cyrillic", L"url:vel://open?x=1 \x041F\x0440\x0438\x0432\x0435\x0442"},
      {"900 characters", std::wstring(899, L'a') + L"\x044F"},
      {"901 characters", std::wstring(901, L'b')},
  };
  int n = 0;
  for (const TCase& c : cases) {
    // The command differs per case (7, 8, 9, 10), so a message left from an earlier case cannot
    // match. The -1 checks that a negative argument arrives as four FF bytes.
    const int32_t command = 7 + n, argument1 = -1, argument2 = 0x12345678;
    ASSERT_TRUE(SendCopyDataMessage(Sender, FReceiver.Window(), command, argument1, argument2,
                                    c.Text, true))
        << c.Name;
    std::string message = FReceiver.Message(++n);
    ASSERT_EQ(message.size(), 12u + 1818u) << c.Name;
    EXPECT_EQ(message.substr(0, 12), ExpectedHeader(Sender)) << c.Name;
    EXPECT_EQ(message.substr(12), ExpectedRecord(command, argument1, argument2, c.Text))
        << c.Name;
  }
  // The 900-character text fills the field up to the two terminating bytes.
  std::string full = FReceiver.Message(3).substr(12);
  // The last character starts at 16 + 899 * 2 = 1814, and 0x044F is stored as 4F 04.
  EXPECT_EQ(full.substr(1814, 2), std::string("\x4F\x04", 2));
  EXPECT_EQ(full.substr(1816), std::string(2, '\0'));
  // The send with 901 characters succeeds, yet after the header (12) and the integers (16) there
  // are just zeros.
  EXPECT_EQ(FReceiver.Message(4).substr(12 + 16), std::string(1802, '\0'));
}

TEST_F(GameClientCallTest, AsynchronousSendArrivesAndItsThreadIsFreedLater) {
  ASSERT_TRUE(SendCopyDataMessage(nullptr, FReceiver.Window(), CopyDataBringToFront, 0, 0,
                                  L"async", false));
  std::string message = FReceiver.Message(1);
  ASSERT_EQ(message.size(), 12u + 1818u);
  EXPECT_EQ(message.substr(12), ExpectedRecord(CopyDataBringToFront, 0, 0, L"async"));
  EXPECT_EQ(message.substr(0, 12), ExpectedHeader(nullptr));
  // The finished thread is freed by the next send.
  for (int i = 0; i < 100 && CopyDataSendingThreadCount() > 0; ++i) {
    Sleep(20);
    // Sent synchronously, so that the call clears finished threads without starting another. The
    // loop allows about 2 seconds.
    ASSERT_TRUE(SendCopyDataMessage(nullptr, FReceiver.Window(), 1, 0, 0, L"", true));
  }
  EXPECT_EQ(CopyDataSendingThreadCount(), 0);
}

TEST_F(GameClientCallTest, ADestroyedWindowAnswersFalse) {
  // After command 98 the same handle must no longer accept messages. Waiting for the message first
  // makes sure that the receiver has got the command.
  ASSERT_TRUE(SendCopyDataMessage(Sender, FReceiver.Window(), 98, 0, 0, L"", true));
  ASSERT_FALSE(FReceiver.Message(1).empty());
  EXPECT_FALSE(SendCopyDataMessage(Sender, FReceiver.Window(), 1, 0, 0, L"", true));
  EXPECT_TRUE(FLog.Has(L"Error: SendMsgToHWnd"));
  EXPECT_FALSE(SendCopyDataMessage(Sender, nullptr, 1, 0, 0, L"", true)) << "no window";
}

TEST_F(GameClientCallTest, AReceiverThatDoesNotAnswerIn3SecondsGivesFalse) {
  // The receiver answers TRUE after 4 s: false means the send gave up first.
  const DWORD start = GetTickCount();
  EXPECT_FALSE(SendCopyDataMessage(Sender, FReceiver.Window(), 97, 0, 0, L"", true));
  // The unsigned difference stays right when GetTickCount wraps around; 2500 leaves slack below
  // the 3 seconds.
  EXPECT_GE(GetTickCount() - start, 2500u) << "it waited for the receiver";
  EXPECT_TRUE(FLog.Has(L"Error: SendMsgToHWnd"));
}

TEST_F(GameClientCallTest, OtherThreadsMayNotSend) {
  // Starts as true so that the check fails if the worker never stores a result. It is read after
  // join, so there is no race.
  bool sent = true;
  std::thread worker([&] {
    sent = SendCopyDataMessage(Sender, FReceiver.Window(), 1, 0, 0, L"x", true);
  });
  worker.join();
  EXPECT_FALSE(sent);
  EXPECT_TRUE(FLog.Has(L"Sending message from non main thread"));
  EXPECT_TRUE(FReceiver.Message(1, 300).empty()) << "nothing was sent";
}

TEST(GameClientCallRecord, ReadingChecksTheMessage) {
  TCopyDataRecord record;
  FillCopyDataRecord(record, 6, 1, 2, L"front");
  COPYDATASTRUCT data{0, sizeof record, &record};
  TCopyDataRecord read;
  std::wstring text;
  ASSERT_TRUE(ReadCopyDataRecord(&data, read, text));
  EXPECT_EQ(read.Command, 6);
  EXPECT_EQ(text, L"front");
  COPYDATASTRUCT shortData{0, sizeof record - 2, &record};
  EXPECT_FALSE(ReadCopyDataRecord(&shortData, read, text)) << "short";
  COPYDATASTRUCT otherData{5, sizeof record, &record};
  EXPECT_FALSE(ReadCopyDataRecord(&otherData, read, text)) << "dwData";
  // data still points at this record, so the change is seen without building a new message.
  record.Kind = 2;
  EXPECT_FALSE(ReadCopyDataRecord(&data, read, text)) << "kind";
  EXPECT_FALSE(ReadCopyDataRecord(nullptr, read, text));
}
