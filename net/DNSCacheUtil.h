// DNSCacheUtil: the name-resolution cache of libcurl.dll and of the browser
// engine's libcef.dll.
//
// The getaddrinfo and freeaddrinfo imports that a module takes from
// "WS2_32.dll" are redirected (PatchModuleImport, InjectUtil) to this unit.
// A lookup is answered from earlier answers when possible (answers are
// reused for 600,000 ms, "not found" errors for 10,000 ms); otherwise the
// real getaddrinfo runs, outside the cache's lock, and its answer is kept.
// The IP rules (IPRulesScheme) pins names to fixed addresses (exact
// and suffix overrides), rejects real answers outside expected address masks
// and supplies fail-over addresses when a name cannot be resolved.
//
// Use: InstallCurlAddrInfoCache right after binding libcurl (before the
// first transfer); InstallChromeAddrInfoCache with libcef.dll's handle right
// after the engine library is loaded; LoadScheme of both caches with every
// newly downloaded rules file; UninstallAddrInfoCaches at shutdown, after
// the last lookup (it puts the original imports back).
//
// Threads: the replacements run on any thread of libcurl or of the engine;
// every access to the cache's lists and entries is under its lock. A chain
// handed out by getaddrinfo stays valid until its freeaddrinfo (in-use
// counts). Installing, loading and uninstalling belong to the main thread.
// Ownership: a cache owns its lists, entries and the real answers it keeps;
// the process globals own the two caches.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/BaseObject.h"
#include "common/HasherUtil.h"
#include "common/InjectUtil.h"
#include "common/Streams.h"
#include "common/Sync.h"

#if defined(__i386__)
static_assert(sizeof(addrinfo) == 32, "the 32-bit Winsock addrinfo");
static_assert(sizeof(sockaddr_in) == 16);
#endif

class TXML_ComplexType_IP4Host;
class TAddrInfoData;

// Winsock's own signatures.
using TGetAddrInfoFunc = int(WSAAPI*)(const char* node, const char* service,
                                      const addrinfo* hints, addrinfo** result);
using TFreeAddrInfoFunc = void(WSAAPI*)(addrinfo* list);

// One node of a chain handed out: the addrinfo (first, so the chain's
// pointers are the containers' addresses), the bytes its pointers point to
// and the owning entry.
struct TAddrInfoContainer {
  addrinfo Info{};
  std::string CanonName;
  std::string Address;
  TAddrInfoData* Owner = nullptr;
};

// One cached answer.
class TAddrInfoData : public TObject {
 public:
  int32_t Error = 0;  // Winsock error; 0 = success
  std::vector<std::unique_ptr<TAddrInfoContainer>> Containers;  // ai_next-linked
  uint64_t Created = 0;   // tick at creation
  uint64_t Lifetime = 0;  // ms
  int32_t InUse = 0;      // callers holding the chain
  std::string Host;
  std::string Port;
  addrinfo* RealList = nullptr;  // released at the first Release
};

// IPv4 addresses in the order in which they are handed out.
class TIP4NameToAddressData : public TObject {
 public:
  std::vector<in_addr> Addresses;
};

// 4-byte masks; a mask byte 255 matches any value.
class TIP4ValidData : public TObject {
 public:
  std::vector<std::array<uint8_t, 4>> Masks;
  bool Matches(const in_addr& address) const;
};

class TAddrInfoCache : public TObject {
 public:
  // One parsed IP4FailHost or IP4ValidHost element.
  struct TIP4HostData {
    std::vector<std::string> Domains;  // UTF-8
    std::vector<int32_t> Ports;
    std::vector<in_addr> Addresses;
  };

  static constexpr uint64_t DefaultAnswerLifetime = 600000;
  static constexpr uint64_t DefaultErrorLifetime = 10000;
  static constexpr size_t PurgeThreshold = 300;

  // Unless skipBuiltIn, loads the program's built-in rules file; then
  // the configuration file (LoadConfigFile).
  TAddrInfoCache(bool antiBlock, bool skipBuiltIn);
  // PurgeUnused, then frees every entry (kept real answers go back to the
  // real freeaddrinfo).
  ~TAddrInfoCache() override;
  TAddrInfoCache(const TAddrInfoCache&) = delete;
  TAddrInfoCache& operator=(const TAddrInfoCache&) = delete;

  // The name for log lines.
  virtual const wchar_t* ClassName() const { return L"TAddrInfoCache"; }

  // Reads GetConfigIPRulesPath through the container (key of the process)
  // and loads it; errors are logged and swallowed.
  void LoadConfigFile();
  // Loads a rules file from the stream (from position 0). False (and
  // the lists unchanged) when it does not parse or has another root.
  bool LoadScheme(TStream& stream);
  // The MD5 of the last rules file loaded with success (zero before).
  TMD5Digest LoadedDigest() const;

  // The Winsock-shaped entry points of the replacements.
  int ResolveCached(const char* node, const char* service, addrinfo** result,
                    const addrinfo* hints);
  // freeaddrinfo of a chain: the owner's Release. A chain this cache did not
  // hand out goes to the real freeaddrinfo.
  void FreeCached(addrinfo* list);
  // Removes every entry not in use.
  void PurgeUnused();

  // The real functions (the previous import targets); set by the
  // installers, or by tests.
  void SetRealFunctions(TGetAddrInfoFunc getAddrInfo, TFreeAddrInfoFunc freeAddrInfo);
  // Tick source of the lifetimes (TTickCount::Now unless a test sets one).
  void SetTickSource(std::function<uint64_t()> source);

  // Parses one fail-over or valid host element; false ("Wrong data" logged)
  // on a missing or empty Domain, a missing or non-positive Port, or a
  // missing or malformed IP.
  bool ParseHost(TXML_ComplexType_IP4Host& element, TIP4HostData& data);

  // For tests and reports.
  size_t AnswerCount();
  bool AntiBlock() const { return FAntiBlock; }
  bool SkipBuiltIn() const { return FSkipBuiltIn; }

 private:
  using TAnswers = std::map<std::string, std::unique_ptr<TAddrInfoData>>;
  using TAddressLists = std::map<std::string, std::unique_ptr<TIP4NameToAddressData>>;

  int Take(TAddrInfoData& entry, addrinfo** result);
  void Release(TAddrInfoData& entry);
  void FreeEntry(std::unique_ptr<TAddrInfoData> entry);
  // Locked: the override, fail-over or nothing for a fresh real answer.
  const TIP4NameToAddressData* FindOverride(const std::string& shortKey);
  std::unique_ptr<TAddrInfoData> Synthesize(const TIP4NameToAddressData& addresses,
                                            const addrinfo& hints, const std::string& port);
  std::unique_ptr<TAddrInfoData> CopyRealAnswer(int error, addrinfo* list);
  void SetAddresses(TAddressLists& lists, const std::string& key,
                    const std::vector<in_addr>& addresses);
  uint64_t Now() const;

  TCriticalSection FLock;
  TAnswers FAnswers;
  TAddressLists FExactOverrides;
  TAddressLists FSuffixOverrides;
  TAddressLists FFailHosts;
  std::map<std::string, std::unique_ptr<TIP4ValidData>> FValidMasks;
  // The first container of every entry that has one -> the entry.
  std::map<const addrinfo*, TAddrInfoData*> FChains;
  TGetAddrInfoFunc FRealGetAddrInfo = nullptr;
  TFreeAddrInfoFunc FRealFreeAddrInfo = nullptr;
  bool FAntiBlock;
  bool FSkipBuiltIn;
  uint64_t FAnswerLifetime = DefaultAnswerLifetime;
  uint64_t FErrorLifetime = DefaultErrorLifetime;
  TMD5Digest FLoadedDigest{};
  std::function<uint64_t()> FTickSource;
};

// The cache of libcurl.dll.
class TCurlAddrInfoCache : public TAddrInfoCache {
 public:
  using TAddrInfoCache::TAddrInfoCache;
  const wchar_t* ClassName() const override { return L"TCurlAddrInfoCache"; }
};
// The cache of the browser engine's libcef.dll.
class TChromeAddrInfoCache : public TAddrInfoCache {
 public:
  using TAddrInfoCache::TAddrInfoCache;
  const wchar_t* ClassName() const override { return L"TChromeAddrInfoCache"; }
};

// Once per process (later calls do nothing): keeps the container key,
// creates the libcurl cache and patches libcurl.dll's imports when that
// module is loaded.
void InstallCurlAddrInfoCache(bool antiBlock, bool skipBuiltIn, const std::string& containerKey);
// Does nothing while the engine's cache exists: keeps the container key,
// creates the engine's cache and patches the given module's imports.
void InstallChromeAddrInfoCache(bool antiBlock, bool skipBuiltIn, HMODULE module,
                                const std::string& containerKey);
// Puts the patched imports back and frees both caches.
void UninstallAddrInfoCaches();
TCurlAddrInfoCache* CurlAddrInfoCache();
TChromeAddrInfoCache* ChromeAddrInfoCache();

// The program's folder + "configIPSpec.xml".
std::wstring GetConfigIPRulesPath();
// The container key given to the installers (empty: plain XML).
const std::string& IPRulesContainerKey();

// A dotted IPv4 address: exactly four parts, each one to three decimal
// digits with a value up to 255 (a host name is not an address).
bool ParseIPv4(const std::string& text, in_addr& address);
