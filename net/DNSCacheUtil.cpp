/*
 * Redirects the getaddrinfo and freeaddrinfo imports of libcurl and of a Chrome module to
 * replacements that answer from an in-process cache. An installer sets the container key, builds
 * the cache (which loads its rule schemes), publishes it in an atomic pointer and only then
 * patches the import slots. ResolveCached serves a stored chain or asks the real resolver without
 * holding the lock, then applies address overrides, valid-address masks and fallback addresses
 * before storing the result. Chains are counted per entry, so a caller must give each one back
 * through FreeCached. One lock per cache guards its answers, chain index and rules.
 */
#include "net/DNSCacheUtil.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/NOMXML.h"
#include "common/OSUtil.h"
#include "common/ProgramServices.h"
#include "common/TextConvert.h"
#include "net/EncodingUtil.h"
#include "net/IPRulesScheme.h"
#include "net/TransportUtil.h"

namespace {

constexpr int ErrHostNotFound = 11001;  // WSAHOST_NOT_FOUND
constexpr int ErrTryAgain = 11002;      // WSATRY_AGAIN
constexpr int ErrNoData = 11004;        // WSANO_DATA
constexpr int ErrNoCache = 995;         // the replacement runs without its cache
constexpr int ErrNoMemory = 8;          // WSA_NOT_ENOUGH_MEMORY

// Groups the three codes that mean no usable address came back. They start the FErrorLifetime of
// an entry and open the way to the fallback addresses in ResolveCached; other errors do neither.
bool IsNotFoundError(int error) {
  return error == ErrHostNotFound || error == ErrTryAgain || error == ErrNoData;
}

// The installed caches, read by the replacement functions on any thread.
std::atomic<TCurlAddrInfoCache*> GCurlCache{nullptr};
std::atomic<TChromeAddrInfoCache*> GChromeCache{nullptr};

// What the installers did, a program-wide service: tearing it down restores
// the patched import slots and frees the caches and the cached proxy rules.
struct TInstallState {
  std::string ContainerKey;
  bool CurlInstalled = false;
  // Each list records the patched slots with their old and new values for one import of one
  // module, so RestoreSlots can undo them separately.
  TIATPatchDatas CurlGetPatches, CurlFreePatches, ChromeGetPatches, ChromeFreePatches;
  void Uninstall();
  ~TInstallState();
};
TProgramService<TInstallState> GInstall(L"DNSCacheUtil");

// Shared body of both getaddrinfo replacements. The callers are C interfaces, so a std::exception
// is logged here and turned into a Winsock error code instead of unwinding through the calling
// library.
template <class TCache>
int ResolveThrough(TCache* cache, const char* node, const char* service, const addrinfo* hints,
                   addrinfo** result) {
  if (!cache) return ErrNoCache;
  try {
    return cache->ResolveCached(node, service, result, hints);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, cache->ClassName());
    return ErrNoMemory;
  }
}

template <class TCache>
void FreeThrough(TCache* cache, addrinfo* list) {
  // A null list ends here, so FreeCached can treat an unknown pointer as a chain of the real
  // resolver.
  if (!cache || !list) return;
  try {
    cache->FreeCached(list);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, cache->ClassName());
  }
}

int WSAAPI CurlGetAddrInfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  return ResolveThrough(GCurlCache.load(), node, service, hints, result);
}
void WSAAPI CurlFreeAddrInfo(addrinfo* list) { FreeThrough(GCurlCache.load(), list); }
int WSAAPI ChromeGetAddrInfo(const char* node, const char* service, const addrinfo* hints,
                             addrinfo** result) {
  return ResolveThrough(GChromeCache.load(), node, service, hints, result);
}
void WSAAPI ChromeFreeAddrInfo(addrinfo* list) { FreeThrough(GChromeCache.load(), list); }

// Puts the previous targets back into slots of modules that are still
// loaded (a module unloaded since has no slots left to restore).
void RestoreSlots(TIATPatchDatas& patches) {
  for (const TIATPatchData& patch : patches) {
    HMODULE owner = nullptr;
    // Looks up the module that contains the slot's address without raising its reference count, so
    // this check neither keeps the module loaded nor needs a matching FreeLibrary.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(patch.Slot), &owner))
      continue;
    // Writes only when the slot still holds our replacement. If something else has redirected the
    // import since, its value stays in place.
    if (*reinterpret_cast<const uintptr_t*>(patch.Slot) == patch.NewValue)
      WriteProtectedMemory(reinterpret_cast<void*>(patch.Slot), &patch.OldValue,
                           sizeof(patch.OldValue));
  }
  patches.clear();
}

// Redirects the module's two imports to the replacements; on success the
// previous targets become the cache's real functions. When the second
// patch fails the first is undone, so the module keeps resolving through
// Winsock.
void PatchModule(TAddrInfoCache& cache, HMODULE module, uintptr_t getReplacement,
                 uintptr_t freeReplacement, TIATPatchDatas& getPatches,
                 TIATPatchDatas& freePatches) {
  if (!PatchModuleImport(module, "WS2_32.dll", "getaddrinfo", getReplacement, getPatches, false,
                         0)) {
    GlobalDebug().Error(L"Unable to intercept getaddrinfo", cache.ClassName());
    return;
  }
  if (!PatchModuleImport(module, "WS2_32.dll", "freeaddrinfo", freeReplacement, freePatches,
                         false, 0)) {
    GlobalDebug().Error(L"Unable to intercept freeaddrinfo", cache.ClassName());
    RestoreSlots(getPatches);
    return;
  }
  // Calling front() relies on a successful PatchModuleImport having recorded at least one slot.
  // The first recorded target serves as the real function for the whole cache.
  cache.SetRealFunctions(reinterpret_cast<TGetAddrInfoFunc>(getPatches.front().OldValue),
                         reinterpret_cast<TFreeAddrInfoFunc>(freePatches.front().OldValue));
}

bool ParsePort(const std::string& text, uint16_t& port) {
  // Five digits at most keep the sum at 99999 or less, so it can't overflow before the range test:
  // "443" gives 443, "70000" is refused, and so are signs, blanks and service names.
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// Builds the key form shared by all rule lists, for example "example.com_443". It has to match the
// shortKey that ResolveCached makes from host and port.
std::string AddressKey(const std::string& domain, int32_t port) {
  return domain + "_" + std::to_string(port);
}

}  // namespace

// ---------------------------------------------------------------- helpers

bool ParseIPv4(const std::string& text, in_addr& address) {
  uint8_t bytes[4];
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    size_t end = text.find('.', start);
    // The first three parts must be followed by a dot and the fourth must not, so both "1.2.3" and
    // "1.2.3.4.5" fail here.
    if ((part < 3) != (end != std::string::npos)) return false;
    std::string piece = text.substr(start, part < 3 ? end - start : std::string::npos);
    if (piece.empty() || piece.size() > 3) return false;
    uint32_t value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 255) return false;
    bytes[part] = static_cast<uint8_t>(value);
    start = end + 1;
  }
  // The bytes are stored in textual order, which is the network order in_addr uses; no byte swap
  // is needed. The output is written only after all four parts have passed.
  std::memcpy(&address, bytes, 4);
  return true;
}

bool TIP4ValidData::Matches(const in_addr& address) const {
  uint8_t bytes[4];
  std::memcpy(bytes, &address, 4);
  for (const auto& mask : Masks) {
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) ok = mask[i] == 255 || mask[i] == bytes[i];
    if (ok) return true;
  }
  return false;
}

std::wstring GetConfigIPRulesPath() { return GetExeFolder() + L"configIPSpec.xml"; }

const std::string& IPRulesContainerKey() { return GInstall.Get().ContainerKey; }

// ---------------------------------------------------------------- TAddrInfoCache

TAddrInfoCache::TAddrInfoCache(bool antiBlock, bool skipBuiltIn)
    : FAntiBlock(antiBlock), FSkipBuiltIn(skipBuiltIn) {
  // The built-in rules go in first and the configuration file second. LoadScheme replaces entries
  // with the same key, so the file wins over the built-in data and leaves other keys alone.
  if (!FSkipBuiltIn) {
    try {
      if (auto builtIn = OpenBuiltInIPRules()) LoadScheme(*builtIn);
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, ClassName());
    }
  }
  LoadConfigFile();
}

TAddrInfoCache::~TAddrInfoCache() {
  PurgeUnused();
  std::lock_guard<TCriticalSection> guard(FLock);
  for (auto& [key, entry] : FAnswers) {
    if (entry->RealList && FRealFreeAddrInfo) FRealFreeAddrInfo(entry->RealList);
    entry->RealList = nullptr;
  }
}

void TAddrInfoCache::SetRealFunctions(TGetAddrInfoFunc getAddrInfo,
                                      TFreeAddrInfoFunc freeAddrInfo) {
  std::lock_guard<TCriticalSection> guard(FLock);
  FRealGetAddrInfo = getAddrInfo;
  FRealFreeAddrInfo = freeAddrInfo;
}

void TAddrInfoCache::SetTickSource(std::function<uint64_t()> source) {
  std::lock_guard<TCriticalSection> guard(FLock);
  FTickSource = std::move(source);
}

// Gives the time in the unit that Created and Lifetime are compared in. ResolveCached calls it
// with FLock held, so a replaced tick source runs under that lock.
uint64_t TAddrInfoCache::Now() const { return FTickSource ? FTickSource() : TTickCount::Now(); }

size_t TAddrInfoCache::AnswerCount() {
  std::lock_guard<TCriticalSection> guard(FLock);
  return FAnswers.size();
}

TMD5Digest TAddrInfoCache::LoadedDigest() const {
  // The const_cast is needed because the guard locks a non-const section while this getter is
  // const; the digest itself is only copied.
  std::lock_guard<TCriticalSection> guard(const_cast<TCriticalSection&>(FLock));
  return FLoadedDigest;
}

void TAddrInfoCache::LoadConfigFile() {
  try {
    auto file = OpenFileStream(GetConfigIPRulesPath(), fomRead);
    if (!file) return;
    // Reading depends on the container key, so the installer has to store that key before it
    // constructs a cache. A missing file or a null result just leaves the rules as they are.
    if (auto plain = ReadScrambledStream(*file, IPRulesContainerKey())) LoadScheme(*plain);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, ClassName());
  }
}

// Hands out an entry and counts the loan. An entry without containers, such as a cached error,
// yields a null list and isn't counted, because the caller gets no chain to free. Call it with
// FLock held.
int TAddrInfoCache::Take(TAddrInfoData& entry, addrinfo** result) {
  if (result) *result = nullptr;
  if (!entry.Containers.empty()) {
    if (result) *result = &entry.Containers.front()->Info;
    ++entry.InUse;
  }
  return entry.Error;
}

void TAddrInfoCache::Release(TAddrInfoData& entry) {
  // The chain handed out consists of copies, so the resolver's own list can go at the first
  // release even while other callers still use the entry.
  if (entry.RealList) {
    if (FRealFreeAddrInfo) FRealFreeAddrInfo(entry.RealList);
    entry.RealList = nullptr;
  }
  // A surplus free is logged and leaves the count alone, so InUse can't drop below zero and hide a
  // later loan.
  if (entry.InUse <= 0) {
    GlobalDebug().Error(L"freeaddrinfo of a chain not in use: " +
                            Utf8ToText(entry.Host + "_" + entry.Port),
                        ClassName());
    return;
  }
  --entry.InUse;
  // The purge can destroy this very entry when its count has just reached zero, so nothing may
  // touch the entry after this line. PurgeUnused locks FLock again on the same thread, which the
  // critical section has to allow.
  if (FAnswers.size() > PurgeThreshold) PurgeUnused();
}

void TAddrInfoCache::FreeCached(addrinfo* list) {
  std::unique_lock<TCriticalSection> guard(FLock);
  // Chains are recognised by the address of their first node, the pointer Take handed out. Passing
  // a later node of a chain would not find its entry.
  auto found = FChains.find(list);
  if (found != FChains.end()) {
    Release(*found->second);
    return;
  }
  // Not one of ours: a chain of the real resolver.
  TFreeAddrInfoFunc realFree = FRealFreeAddrInfo;
  // The real function pointer was copied under the lock, which is then dropped so that the real
  // free doesn't hold up other threads.
  guard.unlock();
  if (realFree) realFree(list);
}

// Removes the chain from the index while the address of its first node is still valid; the
// containers die with the entry on return. The caller must erase the emptied slot in FAnswers, as
// both callers do, and must hold FLock.
void TAddrInfoCache::FreeEntry(std::unique_ptr<TAddrInfoData> entry) {
  if (!entry->Containers.empty()) FChains.erase(&entry->Containers.front()->Info);
  if (entry->RealList && FRealFreeAddrInfo) FRealFreeAddrInfo(entry->RealList);
  entry->RealList = nullptr;
}

void TAddrInfoCache::PurgeUnused() {
  std::lock_guard<TCriticalSection> guard(FLock);
  for (auto it = FAnswers.begin(); it != FAnswers.end();) {
    if (it->second->InUse <= 0) {
      FreeEntry(std::move(it->second));
      it = FAnswers.erase(it);
    } else {
      ++it;
    }
  }
}

// Tries the exact key, then ever shorter suffixes. For "a.b.com_443" these are ".a.b.com_443",
// ".b.com_443" and ".com_443", so the longest matching suffix wins. Because a dot is put in front
// first, a rule for ".b.com" also covers the host "b.com" itself. The pointer belongs to the rule
// lists, so use it only under FLock.
const TIP4NameToAddressData* TAddrInfoCache::FindOverride(const std::string& shortKey) {
  auto exact = FExactOverrides.find(shortKey);
  if (exact != FExactOverrides.end()) return exact->second.get();
  std::string key = "." + shortKey;
  for (;;) {
    auto suffix = FSuffixOverrides.find(key);
    if (suffix != FSuffixOverrides.end()) return suffix->second.get();
    size_t dot = key.find('.', 1);
    if (dot == std::string::npos) return nullptr;
    key.erase(0, dot);
  }
}

std::unique_ptr<TAddrInfoData> TAddrInfoCache::Synthesize(const TIP4NameToAddressData& addresses,
                                                          const addrinfo& hints,
                                                          const std::string& port) {
  auto entry = std::make_unique<TAddrInfoData>();
  uint16_t portNumber = 0;
  // A service that isn't a plain number, such as "ftp", gives port 0 in the made-up addresses.
  if (!ParsePort(port, portNumber)) portNumber = 0;
  for (const in_addr& address : addresses.Addresses) {
    auto container = std::make_unique<TAddrInfoContainer>();
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(portNumber);
    socketAddress.sin_addr = address;
    container->Address.assign(reinterpret_cast<const char*>(&socketAddress),
                              sizeof(socketAddress));
    container->Info.ai_family = AF_INET;
    container->Info.ai_socktype = hints.ai_socktype;
    container->Info.ai_protocol = 0;
    container->Info.ai_addrlen = sizeof(sockaddr_in);
    container->Owner = entry.get();
    entry->Containers.push_back(std::move(container));
  }
  return entry;
}

std::unique_ptr<TAddrInfoData> TAddrInfoCache::CopyRealAnswer(int error, addrinfo* list) {
  auto entry = std::make_unique<TAddrInfoData>();
  entry->Error = error;
  if (error != 0) return entry;
  for (const addrinfo* node = list; node; node = node->ai_next) {
    auto container = std::make_unique<TAddrInfoContainer>();
    // This copies the node's pointers too. The name is redirected to our own copy just below, and
    // ai_addr keeps pointing into the resolver's list until ResolveCached relinks the chain.
    container->Info = *node;
    container->Info.ai_next = nullptr;
    if (node->ai_canonname) {
      container->CanonName = node->ai_canonname;
      container->Info.ai_canonname = container->CanonName.data();
    }
    if (node->ai_addr && node->ai_addrlen > 0)
      container->Address.assign(reinterpret_cast<const char*>(node->ai_addr), node->ai_addrlen);
    container->Owner = entry.get();
    entry->Containers.push_back(std::move(container));
  }
  // The entry takes over the resolver's list, which Release, FreeEntry or the destructor gives
  // back through the real free function.
  entry->RealList = list;
  return entry;
}

int TAddrInfoCache::ResolveCached(const char* node, const char* service, addrinfo** result,
                                  const addrinfo* hints) {
  const std::string host = node ? node : "";
  std::string port = service ? service : "80";
  // Both names become numbers so that "https" and "443" share one entry and match rule keys such
  // as "example.com_443". The real resolver still gets the caller's own text.
  if (port == "http") port = "80";
  else if (port == "https") port = "443";
  // The raw bytes of the hints become part of the key, so requests that differ in family, socket
  // type or flags don't share an answer. Without hints this part is empty.
  const std::string hintsPart =
      hints ? std::string(reinterpret_cast<const char*>(hints), sizeof(addrinfo)) : std::string();
  const std::string shortKey = host + "_" + port;
  const std::string key = shortKey + "_" + hintsPart;

  TGetAddrInfoFunc realGet;
  {
    std::lock_guard<TCriticalSection> guard(FLock);
    auto found = FAnswers.find(key);
    if (found != FAnswers.end()) {
      TAddrInfoData& entry = *found->second;
      // An entry on loan is served even past its lifetime, because replacing it would free memory
      // that a caller still reads. Only an expired entry that nobody holds is dropped and resolved
      // anew.
      if (entry.InUse > 0 || Now() - entry.Created < entry.Lifetime) return Take(entry, result);
      FreeEntry(std::move(found->second));
      FAnswers.erase(found);
    }
    realGet = FRealGetAddrInfo;
  }
  // Without a real resolver the lookup fails as host not found, and nothing is stored, so a later
  // call can still succeed.
  if (!realGet) return ErrHostNotFound;

  addrinfo* list = nullptr;
  // The real lookup may block for long, so it runs without the lock. Several threads can therefore
  // resolve the same key at once.
  int error = realGet(node, service, hints, &list);
  if (error != 0) list = nullptr;
  // Taken from the resolver's own code, before masks and fallbacks change the outcome. An entry
  // built from fallback addresses after such an error thus still gets FErrorLifetime.
  const bool notFound = IsNotFoundError(error);

  std::lock_guard<TCriticalSection> guard(FLock);
  auto found = FAnswers.find(key);
  // Another thread stored an answer in the meantime. Its entry stays, since its chain may be on
  // loan already, and our own list is freed.
  if (found != FAnswers.end()) {
    if (list && FRealFreeAddrInfo) FRealFreeAddrInfo(list);
    return Take(*found->second, result);
  }

  std::unique_ptr<TAddrInfoData> entry;
  // Rules apply only to requests that can take IPv4 addresses with socket type 0, 1 or 2.
  // Everything else, including a call without hints, gets the real answer unchanged.
  if (hints && (hints->ai_family == AF_UNSPEC || hints->ai_family == AF_INET) &&
      hints->ai_socktype >= 0 && hints->ai_socktype <= 2) {
    const TIP4NameToAddressData* addresses = FindOverride(shortKey);
    if (!addresses) {
      auto masks = FValidMasks.find(shortKey);
      if (masks != FValidMasks.end() && error == 0) {
        bool rejected = false;
        for (const addrinfo* n = list; n && !rejected; n = n->ai_next) {
          // Masks judge IPv4 nodes only; other families pass. A single IPv4 address outside the
          // masks rejects the whole answer.
          if (n->ai_family != AF_INET) continue;
          rejected = !n->ai_addr || n->ai_addrlen < sizeof(sockaddr_in) ||
                     !masks->second->Matches(reinterpret_cast<const sockaddr_in*>(n->ai_addr)->sin_addr);
        }
        if (rejected) {
          // A rejected answer is treated like an unknown host, which makes the fallback list just
          // below eligible for it.
          error = ErrHostNotFound;
          if (list && FRealFreeAddrInfo) FRealFreeAddrInfo(list);
          list = nullptr;
        }
      }
      if (IsNotFoundError(error)) {
        auto fail = FFailHosts.find(shortKey);
        if (fail != FFailHosts.end()) addresses = fail->second.get();
      }
    }
    if (addresses && !addresses->Addresses.empty()) {
      entry = Synthesize(*addresses, *hints, port);
      // The list goes along with the made-up entry so that it is freed with it; it is null if the
      // lookup failed or was rejected.
      entry->RealList = list;
    }
  }
  if (!entry) entry = CopyRealAnswer(error, list);
  entry->Created = Now();
  entry->Lifetime = notFound ? FErrorLifetime : FAnswerLifetime;
  entry->Host = host;
  entry->Port = port;
  // Linking waits until the container vector is complete. The nodes live in separately allocated
  // containers, so their addresses stay valid when the entry moves into the map.
  for (size_t i = 0; i + 1 < entry->Containers.size(); ++i)
    entry->Containers[i]->Info.ai_next = &entry->Containers[i + 1]->Info;
  for (auto& container : entry->Containers) {
    // Points each node at the entry's own address bytes. Without this, copied nodes would still
    // refer to the resolver's list, which the first Release frees.
    if (!container->Address.empty())
      container->Info.ai_addr = reinterpret_cast<sockaddr*>(container->Address.data());
    else
      container->Info.ai_addr = nullptr;
  }
  // The raw pointer is taken before the move and stays valid, since moving the unique_ptr doesn't
  // move the entry. Error entries have no first node and so get no index record.
  TAddrInfoData* raw = entry.get();
  if (!raw->Containers.empty()) FChains[&raw->Containers.front()->Info] = raw;
  FAnswers[key] = std::move(entry);
  return Take(*raw, result);
}

bool TAddrInfoCache::ParseHost(TXML_ComplexType_IP4Host& element, TIP4HostData& data) {
  data = TIP4HostData();
  // At least one domain, port and address are required. The loops stop at the first bad value, so
  // after a false result the data may be partly filled and must not be used.
  bool ok = element.DomainCount() > 0 && element.PortCount() > 0 && element.IPCount() > 0;
  for (int32_t i = 0; ok && i < element.DomainCount(); ++i) {
    std::string domain = TextToUtf8(element.Domain(i)->Value);
    ok = !domain.empty();
    data.Domains.push_back(std::move(domain));
  }
  for (int32_t i = 0; ok && i < element.PortCount(); ++i) {
    const TNOMNode* port = element.Port(i);
    int32_t value = 0;
    if (port->IsInteger()) {
      // Conversion can still throw for a number too large for an int; such a value becomes 0 and
      // fails the test below.
      try {
        value = std::stoi(port->Value);
      } catch (const std::exception&) {
        value = 0;
      }
    }
    ok = value > 0;
    data.Ports.push_back(value);
  }
  for (int32_t i = 0; ok && i < element.IPCount(); ++i) {
    in_addr address{};
    ok = ParseIPv4(TextToUtf8(element.IP(i)->Value), address);
    data.Addresses.push_back(address);
  }
  if (!ok) GlobalDebug().Message(L"Wrong data", ClassName());
  return ok;
}

void TAddrInfoCache::SetAddresses(TAddressLists& lists, const std::string& key,
                                  const std::vector<in_addr>& addresses) {
  // A random order, drawn once per load: each address gets a random number
  // below 100000 as a text sort key.
  std::vector<std::pair<std::string, in_addr>> keyed;
  for (const in_addr& address : addresses)
    keyed.emplace_back(std::to_string(HttpRandom(100000)), address);
  // The keys compare as text, so "9" sorts after "10000"; that doesn't matter, as only a shuffled
  // order is wanted. Each call draws anew, so ports 80 and 443 of one host may list the same
  // addresses in different orders.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto data = std::make_unique<TIP4NameToAddressData>();
  for (const auto& [sortKey, address] : keyed) data->Addresses.push_back(address);
  lists[key] = std::move(data);
}

bool TAddrInfoCache::LoadScheme(TStream& stream) {
  std::lock_guard<TCriticalSection> guard(FLock);
  try {
    stream.SetPosition(0);
    std::wstring errorText;
    std::unique_ptr<TNOMNode> tree =
        LoadNOMTree(stream, errorText, IPRulesClassMap(), IPRulesClassMapCount, 0);
    if (!tree && !errorText.empty()) {
      GlobalDebug().Error(errorText, ClassName());
      return false;
    }
    // A null tree without an error text also ends up here, since the cast of null gives null, and
    // is reported as a wrong root.
    auto* root = dynamic_cast<TXML_Root*>(tree.get());
    if (!root) {
      GlobalDebug().Error(L"Wrong root type", ClassName());
      return false;
    }
    // Everything is read first and then merged, so a failure leaves the
    // lists as they were.
    TAddressLists failHosts, exact, suffix;
    std::map<std::string, std::unique_ptr<TIP4ValidData>> masks;
    TIP4HostData host;
    for (int32_t i = 0; i < root->IP4FailHostCount(); ++i) {
      if (!ParseHost(*root->IP4FailHost(i), host)) continue;
      // Each domain is combined with each port: two domains and two ports give four keys, each
      // with its own shuffled list.
      for (const std::string& domain : host.Domains)
        for (int32_t port : host.Ports) SetAddresses(failHosts, AddressKey(domain, port), host.Addresses);
    }
    for (int32_t i = 0; i < root->IP4ValidHostCount(); ++i) {
      if (!ParseHost(*root->IP4ValidHost(i), host)) continue;
      for (const std::string& domain : host.Domains)
        for (int32_t port : host.Ports) {
          auto data = std::make_unique<TIP4ValidData>();
          for (const in_addr& address : host.Addresses) {
            std::array<uint8_t, 4> mask;
            std::memcpy(mask.data(), &address, 4);
            data->Masks.push_back(mask);
          }
          masks[AddressKey(domain, port)] = std::move(data);
        }
    }
    if (FAntiBlock) {
      for (const TAntiBlockDomainInfo& rule : LoadAntiBlockRules(*root)) {
        in_addr address{};
        // Only direct rules whose proxy field is a plain IPv4 address can serve as a name
        // override; host names fail the parse and are skipped.
        if (!rule.Direct || !ParseIPv4(rule.Proxy, address)) continue;
        const std::string portSuffix = rule.Protocol == "https" ? "_443" : "_80";
        for (const std::string& domain : rule.Domains) {
          // A leading dot marks a suffix rule, so ".example.com" goes to the list FindOverride
          // walks and "example.com" to the exact one.
          TAddressLists& target = !domain.empty() && domain[0] == '.' ? suffix : exact;
          SetAddresses(target, domain + portSuffix, {address});
        }
      }
    }
    // Hashing comes before the merge because it may throw, and by then the lists must not have
    // changed.
    TMD5Digest digest = CreateMD5Hasher()->HashStream(stream);
    // The merge replaces equal keys and keeps the rest. Stored answers aren't touched, so new
    // rules reach an already cached host only once its entry has been dropped.
    for (auto& [k, v] : failHosts) FFailHosts[k] = std::move(v);
    for (auto& [k, v] : exact) FExactOverrides[k] = std::move(v);
    for (auto& [k, v] : suffix) FSuffixOverrides[k] = std::move(v);
    for (auto& [k, v] : masks) FValidMasks[k] = std::move(v);
    FLoadedDigest = digest;
    ClearAntiBlockDomains();
    return true;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, ClassName());
    return false;
  }
}

// ---------------------------------------------------------------- installers

void InstallCurlAddrInfoCache(bool antiBlock, bool skipBuiltIn, const std::string& containerKey) {
  TInstallState& state = GInstall.Get();
  if (state.CurlInstalled) return;
  state.CurlInstalled = true;
  // Must come before the cache is constructed, because the constructor reads the rules file with
  // this key.
  state.ContainerKey = containerKey;
  auto* cache = new TCurlAddrInfoCache(antiBlock, skipBuiltIn);
  // Published before the patch, so a call that arrives through a redirected slot already finds the
  // cache.
  GCurlCache.store(cache);
  if (HMODULE module = GetModuleHandleW(L"libcurl.dll"))
    PatchModule(*cache, module, reinterpret_cast<uintptr_t>(&CurlGetAddrInfo),
                reinterpret_cast<uintptr_t>(&CurlFreeAddrInfo), state.CurlGetPatches,
                state.CurlFreePatches);
}

void InstallChromeAddrInfoCache(bool antiBlock, bool skipBuiltIn, HMODULE module,
                                const std::string& containerKey) {
  // The guard here is the cache pointer, not a flag, so this installer can run again after an
  // uninstall. CurlInstalled stays set, so the curl installer can't.
  if (GChromeCache.load()) return;
  TInstallState& state = GInstall.Get();
  state.ContainerKey = containerKey;
  auto* cache = new TChromeAddrInfoCache(antiBlock, skipBuiltIn);
  GChromeCache.store(cache);
  if (module)
    PatchModule(*cache, module, reinterpret_cast<uintptr_t>(&ChromeGetAddrInfo),
                reinterpret_cast<uintptr_t>(&ChromeFreeAddrInfo), state.ChromeGetPatches,
                state.ChromeFreePatches);
}

namespace {

// Puts the original imports back and frees the caches; the key stays for
// later loads of the rules file.
void TInstallState::Uninstall() {
  // Slots are restored before the caches are deleted, so that new lookups go to the previous
  // targets again. Patch lists are emptied and the pointers exchanged for null, which makes a
  // second call do nothing.
  RestoreSlots(CurlGetPatches);
  RestoreSlots(CurlFreePatches);
  RestoreSlots(ChromeGetPatches);
  RestoreSlots(ChromeFreePatches);
  delete GCurlCache.exchange(nullptr);
  delete GChromeCache.exchange(nullptr);
}

TInstallState::~TInstallState() {
  Uninstall();
  ClearAntiBlockDomains();
}

}  // namespace

void UninstallAddrInfoCaches() {
  if (TInstallState* state = GInstall.Find()) state->Uninstall();
}

// Null before installation and after an uninstall. The cache remains owned by this unit, so
// callers must not delete it or keep the pointer across an uninstall.
TCurlAddrInfoCache* CurlAddrInfoCache() { return GCurlCache.load(); }
TChromeAddrInfoCache* ChromeAddrInfoCache() { return GChromeCache.load(); }
