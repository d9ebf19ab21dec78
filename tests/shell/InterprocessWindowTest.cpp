// The hidden window that a second start finds by class name: the command
// record arrives with its command and text; a message of another size or
// identifier is refused and logged; the one-message pump of the settings
// ends every wait loop once the application terminates.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/services/GameClientCall.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/InterprocessWindow.h"
#include "tests/support/TestLog.h"

TEST(InterprocessWindow, FoundByClassAndReceivesTheCommandRecord) {
  testsupport::TCapturingDebug log;
  std::vector<std::pair<int32_t, std::wstring>> received;
  HWND window = CreateInterprocessWindow(L"VelTestInterprocess", [&](int32_t command, const std::wstring& text) {
    received.emplace_back(command, text);
  });
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(FindWindowW(L"VelTestInterprocess", nullptr), window);
  EXPECT_FALSE(IsWindowVisible(window));

  EXPECT_TRUE(SendCopyDataMessage(nullptr, window, 6, 0, 0, L"", true));
  EXPECT_TRUE(SendCopyDataMessage(nullptr, window, 9, 0, 0, L"vel://open?x=1", true));
  EXPECT_TRUE(SendCopyDataMessage(nullptr, window, 10, 0, 0, std::wstring(901, L'x'), true));
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0], std::make_pair(6, std::wstring()));
  EXPECT_EQ(received[1], std::make_pair(9, std::wstring(L"vel://open?x=1")));
  EXPECT_EQ(received[2], std::make_pair(10, std::wstring())) << "an over-long text is not sent";

  struct TRow {
    ULONG_PTR Id;
    DWORD Size;
    const wchar_t* Logged;
  };
  // Identifier 0 with a wrong size is logged; another identifier is not a
  // command of ours and is ignored without a line.
  const TRow rows[] = {{0, 1817, L"Wrong Communication message length 1817"},
                       {0, 1819, L"Wrong Communication message length 1819"},
                       {0, 0, L"Wrong Communication message length 0"},
                       {1, 1818, nullptr}};
  std::vector<char> buffer(2000, 0);
  reinterpret_cast<TCopyDataRecord*>(buffer.data())->Kind = 1;
  for (const TRow& row : rows) {
    log.Lines.clear();
    COPYDATASTRUCT data{row.Id, row.Size, buffer.data()};
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), FALSE) << row.Size;
    if (row.Logged) EXPECT_TRUE(log.Has(row.Logged)) << row.Size;
    else EXPECT_TRUE(log.Lines.empty()) << row.Id;
  }
  log.Lines.clear();
  EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, 0), FALSE) << "no data record";
  EXPECT_TRUE(log.Lines.empty());
  EXPECT_EQ(received.size(), 3u) << "refused messages reach no handler";
  DestroyInterprocessWindow(window);
  EXPECT_EQ(FindWindowW(L"VelTestInterprocess", nullptr), nullptr);
}
