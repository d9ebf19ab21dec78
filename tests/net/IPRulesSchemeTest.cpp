/*
 * Checks the path of proxy rules from XML to use: parsing into a rule list, matching a rule
 * against a URL, and generating a proxy auto-config script, bare or wrapped in a data URL. Parsing
 * refuses the whole list on one bad rule, whereas script generation drops just the offending rule.
 * The last test loads the built-in rules through the shared list, which it clears before and
 * after.
 */
#include "net/IPRulesScheme.h"

#include <gtest/gtest.h>

#include <string>

#include "common/FileUtil.h"
#include "net/DNSCacheUtil.h"
#include "net/EncodingUtil.h"

namespace {

TAntiBlockDomainInfoDynArray RulesOf(const std::string& xml) {
  TMemoryStream s;
  s.WriteBuffer(xml.data(), static_cast<int32_t>(xml.size()));
  s.SetPosition(0);
  return LoadProxyRulesFromStream(s);
}

// Elements other than Proxy are skipped without spoiling the list, and a missing Protocol reads as
// an empty string.
TEST(IPRules, ReadsProxyElementsInOrder) {
  auto rules = RulesOf(
      "<Root><Proxy Proxy='p.test:3128' Protocol='https'><Domain>a.test</Domain>"
      "<Domain>b.test</Domain></Proxy>"
      "<IP4FailHost><Domain>x</Domain><Port>1</Port><IP>1.2.3.4</IP></IP4FailHost>"
      "<Proxy Proxy='10.0.0.1' Direct='0' Direct='1'><Domain>.c.test</Domain></Proxy></Root>");
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].Protocol, "https");
  EXPECT_EQ(rules[0].Proxy, "p.test:3128");
  EXPECT_EQ(rules[0].Domains, (std::vector<std::string>{"a.test", "b.test"}));
  EXPECT_FALSE(rules[0].Direct);
  EXPECT_EQ(rules[1].Protocol, "");
  EXPECT_TRUE(rules[1].Direct) << "the last of repeated attributes counts";
}

// The bad inputs are, in turn, a rule without domains, one without a Proxy attribute, an empty
// domain, a wrong root name and an unclosed root. Except in the third, a well-formed 'p:1' rule is
// present too, which shows that no partial list is returned.
TEST(IPRules, OneBadRuleEmptiesTheWholeList) {
  const char* cases[] = {
      "<Root><Proxy Proxy='p:1'><Domain>a</Domain></Proxy><Proxy Proxy='p:2'/></Root>",
      "<Root><Proxy Proxy='p:1'><Domain>a</Domain></Proxy><Proxy><Domain>b</Domain></Proxy></Root>",
      "<Root><Proxy Proxy='p:1'><Domain></Domain></Proxy></Root>",
      "<Other><Proxy Proxy='p:1'><Domain>a</Domain></Proxy></Other>",
      "<Root><Proxy Proxy='p:1'><Domain>a</Domain></Proxy>",
  };
  for (const char* xml : cases) EXPECT_TRUE(RulesOf(xml).empty()) << xml;
}

// Direct is optional, but when present its value is checked: "1" is accepted and "yes" is refused.
TEST(IPRules, ProxyDescValidatesDirect) {
  TXML_Root_Proxy good(L"Proxy"), bad(L"Proxy"), absent(L"Proxy");
  good.AddAttr(std::make_unique<TNOMAttr>(L"Direct", L"1", 0));
  bad.AddAttr(std::make_unique<TNOMAttr>(L"Direct", L"yes", 0));
  EXPECT_TRUE(good.Validate());
  EXPECT_FALSE(bad.Validate());
  EXPECT_TRUE(absent.Validate());
}

// A domain matches the host itself or a subdomain of it, with the dot as boundary, so
// "notexample.com" fails although it ends in "example.com". The leading dot of the direct rule
// still lets the bare host match. Letter case counts in the host, and an empty protocol accepts
// both http and https.
TEST(IPRules, Matching) {
  TAntiBlockDomainInfo proxy{"", {"example.com"}, "p:1", false};
  TAntiBlockDomainInfo direct{"", {".example.com"}, "10.0.0.1", true};
  TAntiBlockDomainInfo httpOnly{"http", {"example.com"}, "p:1", false};
  struct Case {
    const TAntiBlockDomainInfo* rule;
    const char* url;
    bool match;
  } cases[] = {
      {&proxy, "http://example.com/", true},
      {&proxy, "http://a.example.com/", true},
      {&proxy, "http://notexample.com/", false},
      {&proxy, "http://Example.com/", false},
      {&direct, "http://example.com/", true},
      {&direct, "http://a.example.com/", true},
      {&direct, "http://notexample.com/", false},
      {&httpOnly, "https://example.com/", false},
      {&httpOnly, "http://example.com/", true},
      {&proxy, "https://example.com/", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchAntiBlockRule(*c.rule, ParseUrl(c.url)), c.match) << c.url;
}

// Undoes the two layers of the data URL in reverse order: first the percent escapes, then the
// Base64. A wrong prefix is reported but does not stop the decoding.
std::string DecodePac(const std::wstring& url) {
  const std::wstring prefix = L"data:application/x-javascript-config;base64,";
  EXPECT_EQ(url.substr(0, prefix.size()), prefix);
  std::string b64;
  for (size_t i = prefix.size(); i < url.size(); ++i) {
    if (url[i] == L'%') {
      b64 += static_cast<char>(std::stoi(std::string(url.begin() + i + 1, url.begin() + i + 3), nullptr, 16));
      // Skips the two hex digits; the loop's own increment passes the percent sign. "%2B" thus
      // yields one '+'.
      i += 2;
    } else {
      b64 += static_cast<char>(url[i]);
    }
  }
  static const std::string A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Only the low bits of v matter; older ones shift out of the unsigned value harmlessly. For
  // "Zg", the values 25 and 32 give 12 bits: the upper 8 are 0x66, 'f', and the remaining 4 wait
  // for the next character.
  uint32_t v = 0;
  int bits = 0;
  for (char c : b64) {
    // Padding ends the data, and leftover bits, fewer than 8, are dropped.
    if (c == '=') break;
    v = (v << 6) | static_cast<uint32_t>(A.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  return out;
}

TEST(ProxyAutoConfig, DirectRuleScript) {
  TAntiBlockDomainInfoDynArray rules{{"", {"d.test"}, "10.0.0.1", true}};
  std::wstring url = BuildProxyAutoConfigFrom(rules);
  // The search starts at the comma because the media type before it contains a slash of its own.
  EXPECT_EQ(url.find_first_of(L"+/=", url.find(L',')), std::wstring::npos)
      << "the Base64 text is percent-encoded";
  // For a direct rule whose domain has no leading dot, the script tests equality alone, with no
  // subdomain test.
  EXPECT_EQ(DecodePac(url),
            "function FindProxyForURL(url, host) {\r\n"
            "    if (\r\n"
            "        (host == \"d.test\")\r\n"
            "    ) {\r\n"
            "        return \"DIRECT\";\r\n"
            "    }\r\n"
            "    return \"DIRECT\";\r\n"
            "}");
  // Without rules there is no URL at all, rather than a script that just returns DIRECT.
  EXPECT_EQ(BuildProxyAutoConfigFrom({}), L"");
}

// The two kinds of rule produce different tests. A proxy rule pairs equality with dnsDomainIs on
// the domain with a dot put before it; a direct rule with a leading dot uses endsWith and adds the
// bare name. A protocol wraps its rule in an outer condition, where 6 is the length of "https:"
// with the colon. Rules keep their list order, so the first match decides.
TEST(ProxyAutoConfig, ProtocolAndProxyRule) {
  TAntiBlockDomainInfoDynArray rules{{"https", {"a.test", ".b.test"}, "p.test:8080", false},
                                     {"", {".c.test"}, "10.0.0.2", true}};
  EXPECT_EQ(BuildProxyAutoConfigScript(rules),
            "function FindProxyForURL(url, host) {\r\n"
            "    if (url.substring(0, 6)==\"https:\") {\r\n"
            "        if (\r\n"
            "            (host == \"a.test\")\r\n"
            "            ||\r\n"
            "            dnsDomainIs(host, \".a.test\")\r\n"
            "            ||\r\n"
            "            (host == \".b.test\")\r\n"
            "            ||\r\n"
            "            dnsDomainIs(host, \"..b.test\")\r\n"
            "        ) {\r\n"
            "            return \"PROXY p.test:8080\";\r\n"
            "        }\r\n"
            "    }\r\n"
            "    if (\r\n"
            "        (host == \".c.test\")\r\n"
            "        ||\r\n"
            "        host.endsWith(\".c.test\")\r\n"
            "        ||\r\n"
            "        (host == \"c.test\")\r\n"
            "    ) {\r\n"
            "        return \"DIRECT\";\r\n"
            "    }\r\n"
            "    return \"DIRECT\";\r\n"
            "}");
}

TEST(ProxyAutoConfig, RulesThatCouldInjectScriptAreLeftOut) {
  TAntiBlockDomainInfo safe{"", {"ok.test"}, "p.test:1", false};
  // The values end up inside quoted script strings, so a quote in the domain, proxy or protocol
  // could close the string early. A space in a domain also disqualifies its rule.
  const TAntiBlockDomainInfo unsafe[] = {
      {"", {"x\"); alert(1); (\""}, "p.test:1", false},
      {"", {"ok.test"}, "p.test:1\";}", false},
      {"ht\"tp", {"ok.test"}, "p.test:1", false},
      {"", {"a b.test"}, "p.test:1", false},
  };
  const std::string clean = BuildProxyAutoConfigScript({safe});
  // The rejected rule comes first, so equality with the script of the good rule alone shows that
  // it leaves no trace and does not stop later rules.
  for (const TAntiBlockDomainInfo& rule : unsafe)
    EXPECT_EQ(BuildProxyAutoConfigScript({rule, safe}), clean) << rule.Proxy;
}

// Without "configIPSpec.xml" the rules come from the built-in resource.
TEST(IPRules, BuiltInRulesIsTheFallback) {
  // A configuration file on disk would take precedence, and the checks below would then describe
  // that file instead.
  ASSERT_FALSE(FileExistsTimed(GetConfigIPRulesPath())) << "the test folder holds no copy";
  auto builtIn = OpenBuiltInIPRules();
  ASSERT_TRUE(builtIn) << "IPSPEC.XML is linked into the test program";
  // Clearing first keeps rules loaded by an earlier test from satisfying the checks.
  ClearAntiBlockDomains();
  const auto& rules = LoadAntiBlockDomains();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].Protocol, "https");
  EXPECT_FALSE(rules[0].Direct);
  // Leaves no loaded rules behind for later tests. The reference above may point into the cleared
  // list, so it must not be read after this.
  ClearAntiBlockDomains();
}

}  // namespace
