/*
 * Pins the byte-level behaviour of the scrambled container, the URL encoder and the code-page
 * conversions. The helpers load a string into a memory stream, run the writer or reader on it and
 * turn the resulting stream back into a string, with a null stream shown as "<null>". One string
 * comparison can therefore tell a refusal from an empty result, a pass-through and a decoded text.
 */
#include "net/EncodingUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/TextConvert.h"

namespace {

std::unique_ptr<TMemoryStream> StreamOf(const std::string& bytes) {
  auto s = std::make_unique<TMemoryStream>();
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

std::string Bytes(const std::unique_ptr<TMemoryStream>& s) {
  return s ? StreamToRawByteString(s.get()) : std::string("<null>");
}

std::string Scramble(const std::string& plain, const std::string& key) {
  auto in = StreamOf(plain);
  return Bytes(WriteScrambledStream(*in, key));
}

std::string Unscramble(const std::string& data, const std::string& key) {
  auto in = StreamOf(data);
  return Bytes(ReadScrambledStream(*in, key));
}

const std::string Plain = "<Root><IP4FailHost/></Root>";
const std::string Key = "k3y";

TEST(ScrambledContainer, LayoutIsMagicDigestAndXoredPayload) {
  std::string c = Scramble(Plain, Key);
  // The header takes 19 bytes, 3 of magic and 16 of MD5 digest; the payload keeps the length of
  // the plain text.
  ASSERT_EQ(c.size(), Plain.size() + 19);
  EXPECT_EQ(c.substr(0, 3), "ROX");
  // The digest covers the plain text, not the XORed bytes, so a reader can check it only after
  // undoing the XOR.
  TMD5Digest md5 = CreateMD5Hasher()->HashRawString(Plain);
  EXPECT_EQ(c.substr(3, 16), std::string(reinterpret_cast<const char*>(md5.data()), 16));
  // The key index restarts at the payload, not at the header: c[19] pairs with 'k', c[22] with 'k'
  // again.
  for (size_t i = 0; i < Plain.size(); ++i)
    EXPECT_EQ(static_cast<char>(c[19 + i] ^ Key[i % Key.size()]), Plain[i]) << i;
}

TEST(ScrambledContainer, RoundTripAndRefusals) {
  std::string c = Scramble(Plain, Key);
  EXPECT_EQ(Unscramble(c, Key), Plain);
  // A wrong key decodes to other bytes, whose digest no longer matches, so the reader gives null,
  // not garbage.
  EXPECT_EQ(Unscramble(c, "other"), "<null>");

  // Offset 25 is payload byte 6 and offset 5 is digest byte 2, so each flipped bit hits a
  // different part. At 20 bytes the data is just long enough to count as a container, and the
  // digest check refuses it.
  struct Case {
    const char* name;
    std::string data;
  } damaged[] = {
      {"payload byte changed", c.substr(0, 25) + char(c[25] ^ 1) + c.substr(26)},
      {"digest byte changed", c.substr(0, 5) + char(c[5] ^ 0x80) + c.substr(6)},
      {"payload truncated", c.substr(0, c.size() - 1)},
      {"header only plus one byte", c.substr(0, 20)},
  };
  for (const Case& d : damaged) EXPECT_EQ(Unscramble(d.data, Key), "<null>") << d.name;
}

// Data is decoded only when it has the magic, more than 19 bytes and a non-empty key; otherwise it
// comes back unchanged, not as null.
TEST(ScrambledContainer, PlainDataPassesThrough) {
  struct Case {
    const char* name;
    std::string data;
    std::string key;
  } cases[] = {
      {"plain XML", Plain, Key},
      {"XML with byte-order mark", "\xEF\xBB\xBF" + Plain, Key},
      {"RO followed by another byte", "ROY" + std::string(30, 'x'), Key},
      {"exactly 19 bytes", "ROX" + std::string(16, 'z'), Key},
      {"no key", Scramble(Plain, Key), ""},
      {"empty", "", Key},
  };
  for (const Case& c : cases) EXPECT_EQ(Unscramble(c.data, c.key), c.data) << c.name;
  // Without a key, and for empty data, the writer copies.
  EXPECT_EQ(Scramble(Plain, ""), Plain);
  EXPECT_EQ(Scramble("", Key), "");
}

TEST(ScrambledContainer, ResultStartsAtPositionZero) {
  auto in = StreamOf(Plain);
  // Starting at 7 shows that the writer takes the whole stream: the round trip still returns all
  // of Plain.
  in->SetPosition(7);
  auto out = WriteScrambledStream(*in, Key);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->GetPosition(), 0);
  auto back = ReadScrambledStream(*out, Key);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetPosition(), 0);
  EXPECT_EQ(Bytes(back), Plain);
}

// Escapes use uppercase hex, and a space becomes %20, not a plus sign. Quote, backslash, backtick,
// braces and byte 7F stay as they are, while the percent sign is escaped, so encoding twice
// changes the text again.
TEST(UrlEncoding, UnsafeBytesOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a b/c=d", "a%20b%2Fc%3Dd"},
      {"~\"-._\\^`{|}", "~\"-._\\^`{|}"},
      {"+/=", "%2B%2F%3D"},
      {"!#$%&'()*,:;<>?@[]", "%21%23%24%25%26%27%28%29%2A%2C%3A%3B%3C%3E%3F%40%5B%5D"},
      {std::string("\x01\x7F\x80\xFF", 4), "%01\x7F%80%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;
  EXPECT_EQ(UrlEncodeUtf8(L"\u044f x"), L"%D1%8F%20x");
}

TEST(CodePages, Cp1251AndUtf8) {
  EXPECT_EQ(CodePageToText(1251, "\xCF\xF0\xE8"), L"\u041f\u0440\u0438");
  EXPECT_EQ(TextToCodePage(1251, L"\u041f\u0440\u0438"), "\xCF\xF0\xE8");
  EXPECT_EQ(TextToUtf8(L"\u0416"), "\xD0\x96");
  EXPECT_EQ(Utf8ToText("\xD0\x96"), L"\u0416");
  EXPECT_EQ(CodePageToText(1251, ""), L"");
}

}  // namespace
