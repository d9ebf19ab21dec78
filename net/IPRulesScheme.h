// IPRulesScheme: the IP rules, a small XML document that tells the
// network layer how to reach the game's servers on networks that block or
// misresolve them:
//   <Root>
//     <IP4FailHost><Domain>h</Domain><Port>443</Port><IP>a.b.c.d</IP></IP4FailHost>
//     <IP4ValidHost>... same children; an IP byte 255 matches any value</IP4ValidHost>
//     <Proxy Proxy="host:port" Protocol="https" Direct="0"><Domain>d</Domain></Proxy>
//   </Root>
// The schema classes bind the document; the proxy rules (TAntiBlockDomainInfo)
// are built from its Proxy elements, matched against URLs for the HTTP
// layer's transfers and turned into the proxy auto-config script of the
// browser engine. The DNS cache (DNSCacheUtil) consumes the fail-over,
// valid-host and direct entries.
//
// Sources: the built-in RCDATA resource "IPSPEC.XML" of the program and the
// downloaded copy "configIPSpec.xml" beside the program (GetConfigIPRulesPath,
// read through the scrambled container with the DNS cache's container key),
// which takes precedence.
//
// Threads: the process rule list is built and used on the main thread; the
// DNS cache clears it (ClearAntiBlockDomains) after a successful load.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/NOM.h"
#include "common/Streams.h"
#include "common/UrlUtil.h"

// ---------------------------------------------------------------- schema

class TXML_ComplexType_IP4Host_Domain : public TNOMNode {
 public:
  using TNOMNode::TNOMNode;
};
class TXML_ComplexType_IP4Host_Port : public TNOMNode {
 public:
  using TNOMNode::TNOMNode;
};
class TXML_ComplexType_IP4Host_IP : public TNOMNode {
 public:
  using TNOMNode::TNOMNode;
};
class TXML_ComplexType_ProxyDesc_Domain : public TNOMNode {
 public:
  using TNOMNode::TNOMNode;
};

// A fail-over or valid host: Domain, Port and IP children.
class TXML_ComplexType_IP4Host : public TNOMNode {
 public:
  using TNOMNode::TNOMNode;
  TNOMNodeClass ChildClass(const std::wstring& name) override;
  int32_t AddChildNode(std::unique_ptr<TNOMNode> node) override;

  int32_t DomainCount() const { return static_cast<int32_t>(FDomains.size()); }
  TXML_ComplexType_IP4Host_Domain* Domain(int32_t i) const { return FDomains[static_cast<size_t>(i)]; }
  int32_t PortCount() const { return static_cast<int32_t>(FPorts.size()); }
  TXML_ComplexType_IP4Host_Port* Port(int32_t i) const { return FPorts[static_cast<size_t>(i)]; }
  int32_t IPCount() const { return static_cast<int32_t>(FIPs.size()); }
  TXML_ComplexType_IP4Host_IP* IP(int32_t i) const { return FIPs[static_cast<size_t>(i)]; }

 private:
  std::vector<TXML_ComplexType_IP4Host_Domain*> FDomains;
  std::vector<TXML_ComplexType_IP4Host_Port*> FPorts;
  std::vector<TXML_ComplexType_IP4Host_IP*> FIPs;
};
class TXML_Root_IP4FailHost : public TXML_ComplexType_IP4Host {
 public:
  using TXML_ComplexType_IP4Host::TXML_ComplexType_IP4Host;
};
class TXML_Root_IP4ValidHost : public TXML_ComplexType_IP4Host {
 public:
  using TXML_ComplexType_IP4Host::TXML_ComplexType_IP4Host;
};

// A proxy rule: attributes Proxy, Protocol, Direct (default "0"); Domain
// children.
class TXML_ComplexType_ProxyDesc : public TNOMNode {
 public:
  using TNOMNode::TNOMNode;
  TNOMNodeClass ChildClass(const std::wstring& name) override;
  int32_t AddChildNode(std::unique_ptr<TNOMNode> node) override;
  // False when Direct is present and not an integer; else the children's.
  bool Validate() override;

  // The attribute of that name, created (declared) when absent; the last
  // one counts when it occurs more than once.
  TNOMAttr* ProxyAttr() { return DeclaredAttr(L"Proxy", std::wstring()); }
  TNOMAttr* ProtocolAttr() { return DeclaredAttr(L"Protocol", std::wstring()); }
  TNOMAttr* DirectAttr() { return DeclaredAttr(L"Direct", NOMZeroText); }

  int32_t DomainCount() const { return static_cast<int32_t>(FDomains.size()); }
  TXML_ComplexType_ProxyDesc_Domain* Domain(int32_t i) const { return FDomains[static_cast<size_t>(i)]; }

 private:
  std::vector<TXML_ComplexType_ProxyDesc_Domain*> FDomains;
};
class TXML_Root_Proxy : public TXML_ComplexType_ProxyDesc {
 public:
  using TXML_ComplexType_ProxyDesc::TXML_ComplexType_ProxyDesc;
};

class TXML_Root : public TNOMNode {
 public:
  using TNOMNode::TNOMNode;
  TNOMNodeClass ChildClass(const std::wstring& name) override;
  int32_t AddChildNode(std::unique_ptr<TNOMNode> node) override;

  int32_t IP4FailHostCount() const { return static_cast<int32_t>(FFailHosts.size()); }
  TXML_Root_IP4FailHost* IP4FailHost(int32_t i) const { return FFailHosts[static_cast<size_t>(i)]; }
  int32_t IP4ValidHostCount() const { return static_cast<int32_t>(FValidHosts.size()); }
  TXML_Root_IP4ValidHost* IP4ValidHost(int32_t i) const { return FValidHosts[static_cast<size_t>(i)]; }
  int32_t ProxyCount() const { return static_cast<int32_t>(FProxies.size()); }
  TXML_Root_Proxy* Proxy(int32_t i) const { return FProxies[static_cast<size_t>(i)]; }

 private:
  std::vector<TXML_Root_IP4FailHost*> FFailHosts;
  std::vector<TXML_Root_IP4ValidHost*> FValidHosts;
  std::vector<TXML_Root_Proxy*> FProxies;
};

// The class map of a document: "Root" -> TXML_Root.
const TNOMNodeClassMap* IPRulesClassMap();
constexpr int32_t IPRulesClassMapCount = 1;

// ---------------------------------------------------------------- proxy rules

// One proxy rule; texts are UTF-8.
struct TAntiBlockDomainInfo {
  std::string Protocol;              // empty: any scheme
  std::vector<std::string> Domains;
  std::string Proxy;                 // curl syntax; a dotted IPv4 for a direct rule
  bool Direct = false;
};
using TAntiBlockDomainInfoDynArray = std::vector<TAntiBlockDomainInfo>;

// One rule per Proxy element, in document order; empty as a whole when any
// Proxy element has no Domain, an empty Proxy attribute or an empty Domain.
TAntiBlockDomainInfoDynArray LoadAntiBlockRules(TXML_Root& root);
// Reads the document from the stream's position; empty (and logged) when it
// does not parse, has another root or raises.
TAntiBlockDomainInfoDynArray LoadProxyRulesFromStream(TStream& stream);
// The process list, built on first use from "configIPSpec.xml", else from
// the built-in resource; an empty list is kept as well.
const TAntiBlockDomainInfoDynArray& LoadAntiBlockDomains();
// Forgets the process list (the next use builds it again).
void ClearAntiBlockDomains();
// True when the rule applies to the URL (scheme and host; exact, case-sensitive).
bool MatchAntiBlockRule(const TAntiBlockDomainInfo& rule, const TUrlData& url);
// Registers the process list's lookup with the HTTP layer's transfer setup
// (SetAntiBlockRuleLookup of ClientTransportUtil). Main thread.
void InstallAntiBlockRuleLookup();

// The proxy auto-config script of the rules: a "data:" URL with the script
// in Base64, or empty without rules. A rule whose protocol, domains or proxy
// text hold characters other than letters, digits and ".:_-" is left out
// (and logged), so a document cannot inject script.
std::wstring BuildProxyAutoConfigFrom(const TAntiBlockDomainInfoDynArray& rules);
// The same over LoadAntiBlockDomains.
void BuildProxyAutoConfig(std::wstring& url);
// The script text alone (lines joined with CR LF), for BuildProxyAutoConfigFrom.
std::string BuildProxyAutoConfigScript(const TAntiBlockDomainInfoDynArray& rules);

// The built-in rules: the RCDATA resource "IPSPEC.XML" of the
// program; null when the program carries none.
std::unique_ptr<TStream> OpenBuiltInIPRules();
