/*
 * Feeds hand-built firmware tables to TSMBIOSClient and checks what it parses out of them. Table
 * and Structure lay out the raw bytes, and TInjectedTable puts them behind the firmware reader
 * hook for one scope. A client made inside that scope reads the injected bytes, so the table is
 * set up before the client in both tests.
 */
#include "net/SMBIOSUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A firmware table: the 8 header bytes and the structures.
std::string Table(uint8_t major, const std::string& structures) {
  std::string t;
  t += char(0);
  t += char(major);
  t += char(4);
  t += char(0);
  // The length counts the structures only, not the 8 header bytes before them, and is copied in
  // the machine's own byte order.
  uint32_t length = static_cast<uint32_t>(structures.size());
  t.append(reinterpret_cast<const char*>(&length), 4);
  return t + structures;
}

// One structure: type, a formatted area of `length` bytes, then strings.
std::string Structure(uint8_t type, uint8_t length, const std::string& strings = std::string(2, '\0')) {
  std::string s(length, '\0');
  s[0] = char(type);
  s[1] = char(length);
  // From offset 4 on, a byte tells its own offset: byte 8 holds 0x48. Bytes 2 and 3 stay zero.
  for (size_t i = 4; i < length; ++i) s[i] = char(0x40 + i);
  return s + strings;
}

const std::string End = Structure(127, 4);

// Installs a table as the firmware's for one scope.
class TInjectedTable {
 public:
  explicit TInjectedTable(std::string table) : FTable(std::move(table)) {
    // The lambda holds this, so the object must not be destroyed while its reader is installed;
    // the destructor puts the earlier reader back.
    FPrevious = SetFirmwareTableReader([this](uint32_t provider, uint32_t id, void* buffer,
                                              uint32_t size) -> uint32_t {
      if (provider != TSMBIOSClient::RawSMBIOSProvider || id != 0) return 0;
      // A null buffer asks for the size; a buffer smaller than the table gets 0 and no bytes.
      if (!buffer) return static_cast<uint32_t>(FTable.size());
      if (size < FTable.size()) return 0;
      std::memcpy(buffer, FTable.data(), FTable.size());
      return static_cast<uint32_t>(FTable.size());
    });
  }
  ~TInjectedTable() { SetFirmwareTableReader(FPrevious); }

 private:
  std::string FTable;
  TFirmwareTableReader FPrevious;
};

TEST(SMBIOSClient, WalksStructuresAndStrings) {
  // The explicit count of 8 keeps the NULs inside the literal: two strings, each with its NUL, and
  // the NUL that closes the set.
  TInjectedTable table(Table(2, Structure(0, 24, std::string("abc\0de\0\0", 8)) +
                                    Structure(1, 27) + Structure(1, 30) + End));
  TSMBIOSClient client;
  ASSERT_TRUE(client.Complete());
  ASSERT_EQ(client.Structures().size(), 4u);
  const auto& bios = client.Structures()[0];
  ASSERT_EQ(bios.Strings.size(), 2u);
  EXPECT_STREQ(bios.Strings[0], "abc");
  EXPECT_STREQ(bios.Strings[1], "de");
  ASSERT_EQ(client.Structures()[1].Strings.size(), 1u);
  EXPECT_STREQ(client.Structures()[1].Strings[0], "") << "no strings: one empty string";
  // The second argument is a minimum length. The first type 1 structure has 27 bytes, so 27 finds
  // it, while 28 finds nothing although the second one has 30.
  const TSMBIOSTableDesc* system = client.FindStructure(1, 27);
  ASSERT_TRUE(system);
  EXPECT_EQ(system, &client.Structures()[1]) << "the first of its type";
  EXPECT_EQ(client.FindStructure(1, 28), nullptr) << "later ones of the type are not considered";
  EXPECT_EQ(client.FindStructure(2, 4), nullptr);
}

TEST(SMBIOSClient, IncompleteOrOldTablesAnswerNothing) {
  // The "length past the end" row declares 0x40 = 64 bytes for its last structure but supplies 4.
  // All rows but "header only" hold a 27-byte type 1 structure, so a null from FindStructure comes
  // from the state of the table.
  struct Case {
    const char* name;
    std::string table;
  } cases[] = {
      {"no end structure", Table(2, Structure(1, 27))},
      {"strings without double NUL", Table(2, Structure(1, 27, "abc"))},
      {"length past the end", Table(2, Structure(1, 27) + std::string("\x7F\x40\0\0", 4))},
      {"version 1", Table(1, Structure(1, 27) + End)},
      {"header only", Table(2, "")},
  };
  for (const Case& c : cases) {
    TInjectedTable table(c.table);
    TSMBIOSClient client;
    EXPECT_FALSE(client.Complete()) << c.name;
    EXPECT_EQ(client.FindStructure(1, 27), nullptr) << c.name;
  }
}

}  // namespace
