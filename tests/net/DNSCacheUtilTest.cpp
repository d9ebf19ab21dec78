/*
 * Checks the address cache in three settings: alone on a fake Winsock resolver, with rules read
 * from a file beside the program, and under real libcurl transfers to a loopback server. The fake
 * counts its calls and releases and tracks the chains still out, which shows whether an answer
 * came from the cache, a rule or the resolver. Its functions reach their state through one global
 * pointer, so that must be set before a lookup and stay valid until the cache is gone. Time in the
 * fixture is a plain number that tests move forward.
 */
#include "net/DNSCacheUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/OSUtil.h"
#include "net/EncodingUtil.h"
#include "net/IPRulesScheme.h"
#include "net/TransportUtil.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"

namespace {

// ---------------------------------------------------------------- a fake Winsock resolver

struct TFakeResolver {
  // Guards Live and the lookup in Answers while resolver threads run. Tests fill Answers without
  // it, before they start threads.
  std::mutex Lock;
  std::map<std::string, std::vector<std::string>> Answers;  // host -> dotted addresses
  // Counts failed lookups too, so an unchanged count after a repeated question means that the
  // cache answered it.
  std::atomic<int> Calls{0};
  std::atomic<int> Frees{0};
  // Heads of the chains handed out and not yet freed. The fixture expects this to be empty at the
  // end of each test.
  std::set<addrinfo*> Live;
  // Lookups of "slow.test" wait for the gate; Entered counts them.
  HANDLE Gate = nullptr;
  std::atomic<int> Entered{0};
};
// The cache takes plain function pointers with Winsock's signatures, which leave no room for a
// context argument. The fakes therefore find their state here.
TFakeResolver* Fake = nullptr;

// Builds a chain of IPv4 nodes from Answers, in list order, or returns 11001 (WSAHOST_NOT_FOUND)
// for an unknown host and leaves the result pointer alone.
int WSAAPI FakeGetAddrInfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  (void)service;
  ++Fake->Calls;
  std::string host = node ? node : "";
  if (host == "slow.test") {
    ++Fake->Entered;
    // The wait comes before Lock is taken, so other names can still be resolved meanwhile. It ends
    // after 10 seconds even if nobody opens the gate.
    WaitForSingleObject(Fake->Gate, 10000);
  }
  std::lock_guard<std::mutex> guard(Fake->Lock);
  auto found = Fake->Answers.find(host);
  if (found == Fake->Answers.end()) return 11001;
  addrinfo* head = nullptr;
  // Points at the place where the next node's address belongs: first head itself, later the
  // ai_next of the node added last.
  addrinfo** tail = &head;
  for (const std::string& ip : found->second) {
    auto* node2 = new addrinfo{};
    auto* sa = new sockaddr_in{};
    sa->sin_family = AF_INET;
    sa->sin_port = htons(443);
    ParseIPv4(ip, sa->sin_addr);
    node2->ai_family = AF_INET;
    node2->ai_socktype = hints ? hints->ai_socktype : 0;
    node2->ai_addrlen = sizeof(sockaddr_in);
    node2->ai_addr = reinterpret_cast<sockaddr*>(sa);
    // As with the real getaddrinfo, only the first node carries the canonical name.
    if (!head) {
      std::string canon = "canon." + host;
      node2->ai_canonname = new char[canon.size() + 1];
      std::memcpy(node2->ai_canonname, canon.c_str(), canon.size() + 1);
    }
    *tail = node2;
    tail = &node2->ai_next;
  }
  Fake->Live.insert(head);
  *result = head;
  return 0;
}

// Each delete mirrors an allocation in FakeGetAddrInfo, and ai_next is read before its node goes.
// Only chains built by that function may be passed in.
void WSAAPI FakeFreeAddrInfo(addrinfo* list) {
  ++Fake->Frees;
  std::lock_guard<std::mutex> guard(Fake->Lock);
  Fake->Live.erase(list);
  while (list) {
    addrinfo* next = list->ai_next;
    delete reinterpret_cast<sockaddr_in*>(list->ai_addr);
    delete[] list->ai_canonname;
    delete list;
    list = next;
  }
}

std::unique_ptr<TMemoryStream> StreamOf(const std::string& bytes) {
  auto s = std::make_unique<TMemoryStream>();
  s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Writing leaves the position at the end, so it is set back for the reader to see the bytes.
  s->SetPosition(0);
  return s;
}

// What one lookup answered.
struct TLookup {
  // -1 marks a lookup that was never made, as 0 means success.
  int Error = -1;
  addrinfo* List = nullptr;
  // Text taken at lookup time, so it can still be compared after the chain has been freed.
  std::vector<std::string> Addresses;  // "a.b.c.d:port"
};

std::string Describe(const addrinfo* n) {
  if (n->ai_family != AF_INET || !n->ai_addr) return "?";
  const auto* sa = reinterpret_cast<const sockaddr_in*>(n->ai_addr);
  const auto* b = reinterpret_cast<const uint8_t*>(&sa->sin_addr);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]) + ":" + std::to_string(ntohs(sa->sin_port));
}

class DNSCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake = &FFake;
    // Manual reset and closed at first: once set, it stays open and lets all waiting lookups
    // through.
    FFake.Gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    FFake.Answers["real.test"] = {"192.0.2.7"};
    FFake.Answers["two.test"] = {"192.0.2.1", "192.0.2.2"};
    MakeCache(false);
  }
  void TearDown() override {
    SetEvent(FFake.Gate);
    // The cache goes while Fake is still valid, and before Live is checked, so answers released by
    // its destructor count as returned.
    Cache.reset();
    EXPECT_TRUE(FFake.Live.empty()) << "every real answer went back to freeaddrinfo";
    CloseHandle(FFake.Gate);
    Fake = nullptr;
  }
  // The second constructor argument skips the built-in rules, so a test sees only what it loads
  // itself. The clock reads Now at each call, so changing Now is enough to age the entries.
  void MakeCache(bool antiBlock) {
    Cache = std::make_unique<TAddrInfoCache>(antiBlock, true);
    Cache->SetRealFunctions(&FakeGetAddrInfo, &FakeFreeAddrInfo);
    Cache->SetTickSource([this] { return Now; });
  }
  bool Load(const std::string& xml) { return Cache->LoadScheme(*StreamOf(xml)); }

  TLookup Resolve(const char* host, const char* service, bool withHints = true,
                  int family = AF_UNSPEC) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    TLookup r;
    // Without hints the cache gets a null pointer, a case that the override rules treat
    // differently.
    r.Error = Cache->ResolveCached(host, service, &r.List, withHints ? &hints : nullptr);
    for (const addrinfo* n = r.Error == 0 ? r.List : nullptr; n; n = n->ai_next)
      r.Addresses.push_back(Describe(n));
    return r;
  }
  void Free(const TLookup& r) {
    if (r.List) Cache->FreeCached(r.List);
  }
  // Returns the addresses as text, or a single "error N" entry, so success and failure can be
  // compared with one expected list.
  std::vector<std::string> ResolveAndFree(const char* host, const char* service) {
    TLookup r = Resolve(host, service);
    Free(r);
    if (r.Error != 0) return {"error " + std::to_string(r.Error)};
    return r.Addresses;
  }

  TFakeResolver FFake;
  uint64_t Now = 1000;
  std::unique_ptr<TAddrInfoCache> Cache;
};

using V = std::vector<std::string>;

TEST_F(DNSCacheTest, AnswersAreReusedUntilTheyExpire) {
  TLookup a = Resolve("real.test", "443");
  TLookup b = Resolve("real.test", "443");
  EXPECT_EQ(FFake.Calls, 1);
  // Both callers get the very same chain, so each has to release it once.
  EXPECT_EQ(a.List, b.List);
  EXPECT_EQ(a.Addresses, V{"192.0.2.7:443"});
  EXPECT_STREQ(a.List->ai_canonname, "canon.real.test");
  Free(a);
  EXPECT_EQ(FFake.Frees, 1) << "the real answer goes back at the first release";
  EXPECT_EQ(b.Addresses, V{"192.0.2.7:443"}) << "the copy outlives the real answer";
  Free(b);
  // The entry was made at 1000. At 600999 it is 599999 ms old and still served; one more
  // millisecond makes it 600000 and the resolver is asked again.
  Now += 599999;
  EXPECT_EQ(ResolveAndFree("real.test", "443"), V{"192.0.2.7:443"});
  EXPECT_EQ(FFake.Calls, 1) << "still served after both releases";
  Now += 1;
  ResolveAndFree("real.test", "443");
  EXPECT_EQ(FFake.Calls, 2) << "expired after 600000 ms";
}

TEST_F(DNSCacheTest, NotFoundIsKeptTenSeconds) {
  EXPECT_EQ(Resolve("missing.test", "80").Error, 11001);
  // Failures expire much sooner: at an age of 9999 ms the stored error is repeated, at 10000 the
  // resolver is called a second time.
  Now += 9999;
  EXPECT_EQ(Resolve("missing.test", "80").Error, 11001);
  EXPECT_EQ(FFake.Calls, 1);
  Now += 1;
  Resolve("missing.test", "80");
  EXPECT_EQ(FFake.Calls, 2);
}

TEST_F(DNSCacheTest, ExpiredEntryInUseIsStillServed) {
  TLookup held = Resolve("real.test", "443");
  // 700000 ms is past the 600000 limit, but the chain is still held by a caller. The cache hands
  // out the same chain rather than replacing it.
  Now += 700000;
  TLookup again = Resolve("real.test", "443");
  EXPECT_EQ(FFake.Calls, 1);
  EXPECT_EQ(again.List, held.List);
  Free(held);
  Free(again);
}

TEST_F(DNSCacheTest, ServiceNamesShareEntries) {
  ResolveAndFree("real.test", "https");
  ResolveAndFree("real.test", "443");
  ResolveAndFree("real.test", "http");
  ResolveAndFree("real.test", nullptr);
  ResolveAndFree("real.test", "80");
  // Two entries for five lookups: "https" and 443 share one, while "http", 80 and a null service
  // share the other.
  EXPECT_EQ(FFake.Calls, 2);
}

const char* const OverrideRules =
    "<Root>"
    "<IP4FailHost><Domain>real.test</Domain><Domain>missing.test</Domain><Port>443</Port>"
    "<IP>10.9.9.9</IP></IP4FailHost>"
    "<IP4ValidHost><Domain>real.test</Domain><Domain>ok.test</Domain><Port>443</Port>"
    "<IP>10.255.255.255</IP><IP>192.0.2.255</IP></IP4ValidHost>"
    "<IP4ValidHost><Domain>two.test</Domain><Port>443</Port><IP>10.255.255.255</IP></IP4ValidHost>"
    "<Proxy Proxy='10.1.2.3' Protocol='https' Direct='1'>"
    "<Domain>exact.test</Domain><Domain>.example.com</Domain></Proxy>"
    "<Proxy Proxy='not.an.ip.address' Direct='1'><Domain>named.test</Domain></Proxy>"
    "</Root>";

TEST_F(DNSCacheTest, ValidMasksAndFailOver) {
  ASSERT_TRUE(Load(
      "<Root><IP4FailHost><Domain>real.test</Domain><Port>443</Port><IP>10.9.9.9</IP>"
      "</IP4FailHost><IP4ValidHost><Domain>real.test</Domain><Domain>two.test</Domain>"
      "<Port>443</Port><Port>80</Port><IP>10.255.255.255</IP></IP4ValidHost></Root>"));
  EXPECT_EQ(ResolveAndFree("real.test", "443"), V{"10.9.9.9:443"}) << "rejected, fail-over";
  EXPECT_EQ(ResolveAndFree("real.test", "80"), V{"error 11001"}) << "rejected, no fail-over";
  EXPECT_EQ(ResolveAndFree("missing.test", "443"), V{"error 11001"});
  FFake.Answers["two.test"] = {"10.1.1.1", "192.0.2.2"};
  EXPECT_EQ(ResolveAndFree("two.test", "443"), V{"error 11001"}) << "one node outside the masks";
  FFake.Answers["ok.test"] = {"10.1.1.1"};
  EXPECT_EQ(ResolveAndFree("ok.test", "443"), V{"10.1.1.1:443"}) << "no masks for ok.test";
}

TEST_F(DNSCacheTest, FailOverForNamesThatDoNotResolve) {
  ASSERT_TRUE(Load(
      "<Root><IP4FailHost><Domain>missing.test</Domain><Port>8080</Port>"
      "<IP>127.0.0.2</IP><IP>127.0.0.3</IP></IP4FailHost></Root>"));
  TLookup r = Resolve("missing.test", "8080");
  ASSERT_EQ(r.Error, 0);
  // Compared as sets, so the order of the fail-over addresses doesn't matter. The nodes carry the
  // requested port 8080, not the fake's 443.
  EXPECT_EQ(std::set<std::string>(r.Addresses.begin(), r.Addresses.end()),
            (std::set<std::string>{"127.0.0.2:8080", "127.0.0.3:8080"}));
  EXPECT_EQ(r.List->ai_socktype, SOCK_STREAM);
  EXPECT_EQ(r.List->ai_addrlen, sizeof(sockaddr_in));
  Free(r);
  EXPECT_EQ(Resolve("missing.test", "8080", true, AF_INET6).Error, 11001)
      << "IPv6 lookups are not answered from IPv4 lists";
}

TEST_F(DNSCacheTest, DirectRulesOverrideWithAntiBlock) {
  MakeCache(true);
  ASSERT_TRUE(Load(OverrideRules));
  FFake.Answers["exact.test"] = {"192.0.2.99"};
  FFake.Answers["named.test"] = {"192.0.2.98"};
  FFake.Answers["example.com"] = {"192.0.2.97"};
  // The https proxy rule works on port 443 only, so port 80 shows the fake's answer.
  // ".example.com" covers the domain itself and names below it, but not notexample.com, which
  // merely ends alike. A proxy given by name instead of address can't override anything.
  struct Case {
    const char* host;
    const char* port;
    V expect;
  } cases[] = {
      {"exact.test", "443", {"10.1.2.3:443"}},
      {"exact.test", "80", {"192.0.2.99:443"}},
      {"example.com", "443", {"10.1.2.3:443"}},
      {"a.b.example.com", "443", {"10.1.2.3:443"}},
      {"example.com", "80", {"192.0.2.97:443"}},
      {"notexample.com", "443", {"error 11001"}},
      {"named.test", "80", {"192.0.2.98:443"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResolveAndFree(c.host, c.port), c.expect) << c.host << ":" << c.port;
  // A lookup without hints is never overridden.
  TLookup plain = Resolve("exact.test", "443", false);
  // The same name and port were overridden in the loop above, so that answer must not be served to
  // a lookup without hints.
  EXPECT_EQ(plain.Addresses, V{"192.0.2.99:443"});
  Free(plain);
}

TEST_F(DNSCacheTest, OverridesNeedAntiBlock) {
  // The fixture's cache is built with the first flag false; the same rules then load without error
  // but leave the real answer in place.
  ASSERT_TRUE(Load(OverrideRules));
  FFake.Answers["exact.test"] = {"192.0.2.99"};
  EXPECT_EQ(ResolveAndFree("exact.test", "443"), V{"192.0.2.99:443"});
}

TEST_F(DNSCacheTest, FailedLoadsKeepWhatWasLoaded) {
  const std::string good =
      "<Root><IP4FailHost><Domain>missing.test</Domain><Port>443</Port><IP>10.9.9.9</IP>"
      "</IP4FailHost></Root>";
  ASSERT_TRUE(Load(good));
  TMD5Digest digest = CreateMD5Hasher()->HashRawString(good);
  EXPECT_TRUE(SameMD5Digest(Cache->LoadedDigest(), digest));
  // In turn: an unclosed document, a wrong root element, an empty text and something that isn't
  // XML. Rules and digest must both survive each of them.
  const char* bad[] = {"<Root><IP4FailHost>", "<Other/>", "", "plain text"};
  for (const char* xml : bad) EXPECT_FALSE(Load(xml)) << xml;
  EXPECT_TRUE(SameMD5Digest(Cache->LoadedDigest(), digest));
  EXPECT_EQ(ResolveAndFree("missing.test", "443"), V{"10.9.9.9:443"});
}

TEST_F(DNSCacheTest, MalformedHostsAreSkipped) {
  // Each of the first four blocks has one defect: port 0, an empty domain, an IP that is a name,
  // and no IP. Loading still succeeds, and the good block for d.test after them must take effect.
  ASSERT_TRUE(Load(
      "<Root>"
      "<IP4FailHost><Domain>a.test</Domain><Port>0</Port><IP>10.0.0.1</IP></IP4FailHost>"
      "<IP4FailHost><Domain></Domain><Port>443</Port><IP>10.0.0.1</IP></IP4FailHost>"
      "<IP4FailHost><Domain>b.test</Domain><Port>443</Port><IP>b.test</IP></IP4FailHost>"
      "<IP4FailHost><Domain>c.test</Domain><Port>443</Port></IP4FailHost>"
      "<IP4FailHost><Domain>d.test</Domain><Port>443</Port><IP>10.0.0.4</IP></IP4FailHost>"
      "</Root>"));
  EXPECT_EQ(ResolveAndFree("a.test", "0"), V{"error 11001"});
  EXPECT_EQ(ResolveAndFree("b.test", "443"), V{"error 11001"});
  EXPECT_EQ(ResolveAndFree("c.test", "443"), V{"error 11001"});
  EXPECT_EQ(ResolveAndFree("d.test", "443"), V{"10.0.0.4:443"});
}

TEST(ParseIPv4, OnlyDottedDecimalAddresses) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"127.0.0.1", true},   {"255.255.255.255", true}, {"1.2.3", false},
               {"1.2.3.4.5", false},  {"a.b.c.d", false},        {"1.2.3.256", false},
               {"1..3.4", false},     {"1.2.3.4 ", false},       {"", false}};
  for (const Case& c : cases) {
    in_addr a{};
    EXPECT_EQ(ParseIPv4(c.text, a), c.ok) << c.text;
  }
  in_addr a{};
  ASSERT_TRUE(ParseIPv4("10.20.30.40", a));
  // 10, 20, 30 and 40 are 0x0A, 0x14, 0x1E and 0x28; the result is in network byte order.
  EXPECT_EQ(a.s_addr, htonl(0x0A141E28));
}

TEST_F(DNSCacheTest, PurgeKeepsEntriesInUse) {
  FFake.Answers["held.test"] = {"192.0.2.5"};
  TLookup held = Resolve("held.test", "443");
  // With the held entry this makes 301 answers, all of the same age since Now doesn't move. The
  // purge therefore goes by use, not by expiry.
  for (int i = 0; i < 300; ++i) {
    std::string host = "h" + std::to_string(i) + ".test";
    FFake.Answers[host] = {"192.0.2.6"};
    ResolveAndFree(host.c_str(), "443");
  }
  EXPECT_EQ(Cache->AnswerCount(), 1u) << "the 301st entry's release purged the unused ones";
  EXPECT_EQ(held.Addresses, V{"192.0.2.5:443"});
  // Reads the chain itself again, whereas Addresses is only text copied before the purge.
  EXPECT_EQ(Describe(held.List), "192.0.2.5:443");
  Free(held);
}

TEST_F(DNSCacheTest, ForeignChainsGoToTheRealFreeaddrinfo) {
  addrinfo* foreign = nullptr;
  addrinfo hints{};
  // Fetched straight from the fake, so the cache has never seen this chain and must pass it on
  // instead of looking for an entry of its own.
  ASSERT_EQ(FakeGetAddrInfo("real.test", "443", &hints, &foreign), 0);
  Cache->FreeCached(foreign);
  EXPECT_EQ(FFake.Frees, 1);
}

TEST_F(DNSCacheTest, TheRealResolverRunsOutsideTheLock) {
  FFake.Answers["slow.test"] = {"192.0.2.44"};
  TLookup first, second;
  std::thread a([&] { first = Resolve("slow.test", "443"); });
  std::thread b([&] { second = Resolve("slow.test", "443"); });
  // Both threads can only be inside the resolver together if the cache holds no lock across that
  // call.
  ASSERT_TRUE(testsupport::StepUntil([] {}, [&] { return FFake.Entered == 2; }, 10000))
      << "both lookups reach the real resolver at once";
  // Another name resolves while both wait inside the real resolver.
  std::atomic<bool> done{false};
  std::thread c([&] {
    ResolveAndFree("real.test", "443");
    done = true;
  });
  // Waits while the gate is still shut, so success proves that real.test wasn't held up by the
  // slow lookups. The outcome is checked after the joins, when first and second are complete.
  bool otherDone = testsupport::StepUntil([] {}, [&] { return done.load(); }, 10000);
  SetEvent(FFake.Gate);
  a.join();
  b.join();
  c.join();
  EXPECT_TRUE(otherDone);
  EXPECT_EQ(first.List, second.List) << "the later answer gives way to the first";
  EXPECT_EQ(first.Addresses, V{"192.0.2.44:443"});
  EXPECT_EQ(FFake.Frees, 2) << "the later real answer of slow.test and the one of real.test";
  Free(first);
  Free(second);
}

// The downloaded copy beside the program, read through the container with
// the installers' key; the program path points at a folder of the test.
class TProgramFolder {
 public:
  // Saves the real program path before redirecting it. The destructor puts it back, so later tests
  // see the true folder.
  TProgramFolder() : FSaved(GetExePath()) { SetExePath(FFolder.File(L"Program.exe")); }
  ~TProgramFolder() { SetExePath(FSaved); }
  void Write(const std::string& bytes) { testsupport::WriteFileBytes(GetConfigIPRulesPath(), bytes); }

 private:
  testsupport::TTempFolder FFolder;
  std::wstring FSaved;
};

TEST(DNSCacheConfigFile, ScrambledCopyIsReadWithTheInstallersKey) {
  TProgramFolder program;
  const std::string spec =
      "<Root><IP4FailHost><Domain>cfg.test</Domain><Port>443</Port><IP>10.7.7.7</IP>"
      "</IP4FailHost><Proxy Proxy='10.7.7.8' Direct='1'><Domain>d.test</Domain></Proxy></Root>";
  // Scrambled with the same key that is passed to the installer below; without its last byte the
  // container must be refused.
  std::string container = StreamToRawByteString(WriteScrambledStream(*StreamOf(spec), "key").get());
  struct Case {
    const char* name;
    std::string file;
    bool loaded;
  } cases[] = {
      {"container", container, true},
      {"plain file", spec, true},
      {"damaged container", container.substr(0, container.size() - 1), false},
  };
  for (const Case& c : cases) {
    program.Write(c.file);
    InstallChromeAddrInfoCache(false, true, nullptr, "key");
    TChromeAddrInfoCache* cache = ChromeAddrInfoCache();
    ASSERT_TRUE(cache) << c.name;
    // Knows no hosts, so a lookup of cfg.test can succeed only through the rule read from the
    // file.
    TFakeResolver fake;
    Fake = &fake;
    cache->SetRealFunctions(&FakeGetAddrInfo, &FakeFreeAddrInfo);
    addrinfo hints{};
    addrinfo* list = nullptr;
    int error = cache->ResolveCached("cfg.test", "443", &list, &hints);
    EXPECT_EQ(error, c.loaded ? 0 : 11001) << c.name;
    if (list) {
      EXPECT_EQ(Describe(list), "10.7.7.7:443") << c.name;
      cache->FreeCached(list);
    }
    // Comes before Fake is cleared, so the cache never outlives the resolver it calls.
    UninstallAddrInfoCaches();
    Fake = nullptr;
    // The proxy rules come from the same copy, else from the built-in one.
    ClearAntiBlockDomains();
    // The list is cleared before and after, so each case reads its own file. The damaged container
    // yields neither of its rules, and the proxy falls back to the built-in one.
    const auto& rules = LoadAntiBlockDomains();
    ASSERT_EQ(rules.size(), 1u) << c.name;
    EXPECT_EQ(rules[0].Proxy, c.loaded ? "10.7.7.8" : "proxy.velgame.example:3128") << c.name;
    ClearAntiBlockDomains();
  }
}

TEST(DNSCacheConfigFile, BuiltInRulesIsLoadedUnlessSkipped) {
  TProgramFolder program;
  TFakeResolver fake;
  Fake = &fake;
  // The program folder has no rules file and the fake knows no hosts, so the name resolves only
  // when the built-in rules are loaded.
  for (bool skip : {false, true}) {
    TAddrInfoCache cache(false, skip);
    cache.SetRealFunctions(&FakeGetAddrInfo, &FakeFreeAddrInfo);
    addrinfo hints{};
    addrinfo* list = nullptr;
    EXPECT_EQ(cache.ResolveCached("stat.velgame.example", "443", &list, &hints), skip ? 11001 : 0);
    if (list) cache.FreeCached(list);
  }
  Fake = nullptr;
}

// ---------------------------------------------------------------- end to end, real libcurl

class TLoopbackService : public THttpService {
 public:
  TLoopbackService() : THttpService(false, L"", false) {}
  uint8_t GetTraceLevel() override { return 0; }
};

// One GET of http://<name>:<port>/hello through a fresh service.
struct TGetResult {
  bool Done = false;
  int32_t Code = 0;
  // Like Done, this start value shows that the callback never ran: -1 is no curl code.
  TCurlCode Result = -1;
  std::string Body, Ip;
};
TGetResult GetHello(const std::string& name, int port) {
  TLoopbackService service;
  TGetResult r;
  const std::string url = "http://" + name + ":" + std::to_string(port) + "/hello";
  service.RequestUrl(std::wstring(url.begin(), url.end()), nullptr,
                     [&](THttpReceiveContext& c) {
                       r.Done = true;
                       r.Code = c.ResponseCode;
                       r.Result = c.CurlResult;
                       r.Body = c.Body ? StreamToRawByteString(c.Body) : "";
                       r.Ip = c.PrimaryIp;
                     });
  // Pumps the service until the callback has filled r. If the wait ends first, r keeps its
  // defaults and the caller sees Done as false.
  testsupport::StepUntil([&] { service.PumpHttpService(); }, [&] { return r.Done; });
  return r;
}

// Tick count plus counter gives a name not used earlier in this run, so no cached answer can stand
// in for it. The counter separates names made in the same tick, and the .test domain is reserved,
// so public DNS doesn't know it.
std::string FreshName(const char* prefix) {
  static int counter = 0;
  return prefix + std::to_string(GetTickCount()) + "-" + std::to_string(++counter) + ".test";
}

std::unique_ptr<TMemoryStream> FailOverRules(const std::string& name, int port) {
  return StreamOf("<Root><IP4FailHost><Domain>" + name + "</Domain><Port>" +
                  std::to_string(port) + "</Port><IP>127.0.0.1</IP></IP4FailHost></Root>");
}

TEST(CurlAddrInfoCacheEndToEnd, FreshTestNameReachesLoopbackThroughFailOver) {
  ASSERT_TRUE(testsupport::BindTestCurl());
  testsupport::TPythonServer server(L"http_canned_server.py");
  InstallCurlAddrInfoCache(false, true, "");
  TCurlAddrInfoCache* cache = CurlAddrInfoCache();
  ASSERT_TRUE(cache);
  const std::string name = FreshName("curl");
  // The name resolves nowhere else, so the 200 below proves that libcurl's lookup went through the
  // cache and its fail-over address.
  ASSERT_TRUE(cache->LoadScheme(*FailOverRules(name, server.Port())));
  TGetResult r = GetHello(name, server.Port());
  ASSERT_TRUE(r.Done);
  EXPECT_EQ(r.Code, 200);
  EXPECT_EQ(r.Body, "hello");
  EXPECT_EQ(r.Ip, "127.0.0.1");
  EXPECT_GE(cache->AnswerCount(), 1u);
  UninstallAddrInfoCaches();
  EXPECT_EQ(CurlAddrInfoCache(), nullptr);
}

// The engine's installer patches the module it is given; libcurl.dll stands
// in for the engine library here. Uninstalling puts Winsock back.
TEST(CurlAddrInfoCacheEndToEnd, EngineCacheServesTheModuleItIsInstalledOn) {
  ASSERT_TRUE(testsupport::BindTestCurl());
  testsupport::TPythonServer server(L"http_canned_server.py");
  // libcurl.dll has to be loaded by now, or GetModuleHandleW would return null; the bind call
  // above sees to that.
  InstallChromeAddrInfoCache(false, true, GetModuleHandleW(L"libcurl.dll"), "");
  TChromeAddrInfoCache* cache = ChromeAddrInfoCache();
  ASSERT_TRUE(cache);
  const std::string name = FreshName("engine");
  ASSERT_TRUE(cache->LoadScheme(*FailOverRules(name, server.Port())));
  TGetResult r = GetHello(name, server.Port());
  EXPECT_EQ(r.Code, 200);
  EXPECT_EQ(r.Body, "hello");
  UninstallAddrInfoCaches();
  EXPECT_EQ(ChromeAddrInfoCache(), nullptr);
  // A new name without a rule now has to fail in the lookup itself, which leaves the HTTP code at
  // 0 because no server was reached.
  TGetResult after = GetHello(FreshName("after"), server.Port());
  ASSERT_TRUE(after.Done);
  EXPECT_EQ(after.Code, 0);
  EXPECT_EQ(after.Result, 6) << "CURLE_COULDNT_RESOLVE_HOST: the real resolver again";
}

}  // namespace
