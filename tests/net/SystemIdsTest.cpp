/*
 * Checks how the machine's identity values are derived, cached and converted between GUID text and
 * bytes. The SystemIdsTest fixture puts a built firmware table and a fixed WMI answer behind two
 * hooks and resets the cached values, so its tests compute from known sources. Two other tests
 * read the machine GUID of the installation and ask WMI on a worker thread, and so depend on the
 * system they run on.
 */
#include "net/SystemIds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/SMBIOSUtil.h"

namespace {

// A firmware table whose System Information structure carries the UUID
// bytes 00 01 .. 0F at offset 8.
std::string SystemInfoTable(bool withSystemInfo) {
  // The explicit counts keep the NUL bytes, at which a plain literal would end.
  std::string t = std::string("\0\x03\x04\0", 4) + std::string(4, '\0');
  if (withSystemInfo) {
    std::string s(27, '\0');
    s[0] = 1;
    s[1] = 27;
    for (int i = 0; i < 16; ++i) s[8 + i] = char(i);
    t += s + std::string(2, '\0');
  }
  // The end structure has type 0x7F = 127 and length 4, followed by a double NUL. A table without
  // one counts as incomplete and answers nothing.
  t += std::string("\x7F\x04\0\0\0\0", 6);
  return t;
}

// Injects the firmware table and the WMI answer, and forgets the cached
// values before and after.
class SystemIdsTest : public ::testing::Test {
 protected:
  // Call it once per test, before the first identifier is asked for. A second call would save the
  // test's own hooks as the previous ones, and TearDown would then leave them installed.
  void Inject(bool withSystemInfo, std::wstring wmiUuid) {
    FTable = SystemInfoTable(withSystemInfo);
    FPreviousReader = SetFirmwareTableReader(
        [this](uint32_t, uint32_t, void* buffer, uint32_t size) -> uint32_t {
          // The size is returned in every case, but bytes are copied only into a buffer that can
          // hold them all.
          if (buffer && size >= FTable.size()) std::memcpy(buffer, FTable.data(), FTable.size());
          return static_cast<uint32_t>(FTable.size());
        });
    // The text is captured by value because the source is called after Inject has returned; the
    // counter is reached through this.
    FPreviousWmi = SetCSProductUuidSource([this, wmiUuid] {
      ++WmiCalls;
      return wmiUuid;
    });
    ResetSystemIdsForTest();
  }
  void TearDown() override {
    SetFirmwareTableReader(FPreviousReader);
    SetCSProductUuidSource(FPreviousWmi);
    ResetSystemIdsForTest();
  }
  int WmiCalls = 0;

 private:
  std::string FTable;
  TFirmwareTableReader FPreviousReader;
  TCSProductUuidSource FPreviousWmi;
};

TEST_F(SystemIdsTest, SystemUuidFromSMBIOS) {
  Inject(true, L"WMI-NOT-ASKED");
  // The first three fields are stored low byte first, so the bytes 00 01 02 03 read 03020100. The
  // last eight bytes appear in their stored order.
  EXPECT_EQ(GetSystemUuidText(), L"{03020100-0504-0706-0809-0A0B0C0D0E0F}");
  EXPECT_EQ(WmiCalls, 0);
}

TEST_F(SystemIdsTest, SystemUuidFallsBackToWMI) {
  Inject(false, L"4C4C4544-0042-3510-8051-B4C04F564433");
  // The WMI text comes without braces, and they are added here.
  EXPECT_EQ(GetSystemUuidText(), L"{4C4C4544-0042-3510-8051-B4C04F564433}");
  GetSystemUuidText();
  EXPECT_EQ(WmiCalls, 1) << "computed once";
}

TEST_F(SystemIdsTest, NoUuidAnywhereGivesTheZeroGuid) {
  Inject(false, L"");
  EXPECT_EQ(GetSystemUuidText(), L"{00000000-0000-0000-0000-000000000000}");
}

TEST_F(SystemIdsTest, SetSystemUuidTextRefusesMalformedText) {
  Inject(true, L"");
  EXPECT_EQ(SetSystemUuidText(L"{11111111-2222-3333-4444-555555555555}"),
            L"{11111111-2222-3333-4444-555555555555}");
  // A refused text does not leave the value set before in place: the answer is the firmware's UUID
  // again.
  EXPECT_EQ(SetSystemUuidText(L"not a guid"), L"{03020100-0504-0706-0809-0A0B0C0D0E0F}");
}

TEST_F(SystemIdsTest, IdentifiersAreComputedOnceFromTheirSources) {
  Inject(true, L"");
  GetMachineIds();
  const std::wstring id1 = GetUserIdText(), id2 = GetMachineIdText(), id3 = GetDeviceIdText();
  for (const std::wstring& id : {id1, id2, id3}) {
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of(L"0123456789"), std::wstring::npos) << "unsigned decimal";
  }
  TGuidBytes u;
  ASSERT_TRUE(GuidTextToBytes(GetSystemUuidText(), u));
  // Identifier 2 is identifier 1 combined by XOR with the folded UUID. Identifier 1 does not
  // depend on the UUID, as its check after the reset shows.
  EXPECT_EQ(std::stoull(id2), std::stoull(id1) ^ FoldGuid(u));
  // Another UUID changes identifiers 2 and 3 only once the cache is reset.
  SetSystemUuidText(L"{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(GetMachineIdText(), id2);
  ResetSystemIdsForTest();
  SetSystemUuidText(L"{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(GetUserIdText(), id1);
  EXPECT_NE(GetMachineIdText(), id2);
  EXPECT_NE(GetDeviceIdText(), id3);
}

TEST(SystemIds, MachineGuidOfTheInstallation) {
  const std::wstring text = ReadMachineGuidText();
  TGuidBytes m;
  ASSERT_TRUE(GuidTextToBytes(L"{" + text + L"}", m)) << "wine's prefix has one: " << testing::PrintToString(text);
  EXPECT_EQ(GetMachineGuid(), m);
}

TEST(SystemIds, GuidTextConversions) {
  TGuidBytes b;
  ASSERT_TRUE(GuidTextToBytes(L"{03020100-0504-0706-0809-0a0b0c0d0e0f}", b));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[static_cast<size_t>(i)], i);
  EXPECT_EQ(GuidBytesToText(b), L"{03020100-0504-0706-0809-0A0B0C0D0E0F}");
  // In order: empty, without braces, a G that is no hex digit, and a text of the right length, 38,
  // whose dashes are in the wrong places.
  const wchar_t* bad[] = {L"", L"03020100-0504-0706-0809-0A0B0C0D0E0F",
                          L"{03020100-0504-0706-0809-0A0B0C0D0E0G}",
                          L"{030201000504-0706-0809-0A0B0C0D0E0F0}"};
  for (const wchar_t* text : bad) EXPECT_FALSE(GuidTextToBytes(text, b)) << testing::PrintToString(std::wstring(text));
}

TEST(SystemIds, FoldsAndDeviceIdCrc) {
  TGuidBytes m, u;
  for (int i = 0; i < 16; ++i) {
    m[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    u[static_cast<size_t>(i)] = static_cast<uint8_t>(16 + i);
  }
  // The expected number is 0x0808080808080808, the XOR of the two 8-byte halves: 0 with 8, 1 with
  // 9 and so on each give 8.
  EXPECT_EQ(FoldGuid(m), 578721382704613384ull);
  // CRC-64/WE over M, U, serial, CPUID(1).EDX, CPUID(1).EAX (little-endian).
  EXPECT_EQ(MachineId3Of(m, u, 0x11223344, 0xBFEBFBFF, 0x000906EA), 6778576692195156326ull);
}

}  // namespace

namespace {

// The WMI source itself, on its worker thread (bounded wait).
TEST(CSProduct, AsksWmiForTheSystemUuid) {
  auto thread = NewThread<TCSProduct>();
  // UUID belongs to the worker until it has finished, so it is read only after this wait.
  ASSERT_TRUE(thread->WaitFinished(30000));
  TGuidBytes bytes;
  EXPECT_TRUE(GuidTextToBytes(L"{" + thread->UUID + L"}", bytes))
      << testing::PrintToString(thread->UUID);
}

}  // namespace
