/*
 * Binds the IP rules document to typed nodes, turns its Proxy elements into a rule list kept for
 * the process, and serves that list to two consumers. ChildClass picks a node class by element
 * name and AddChildNode files the new child by type, so LoadAntiBlockRules can walk typed children
 * by index. LoadAntiBlockDomains fills the shared list on first use from the configuration file,
 * else from the built-in resource, and ClearAntiBlockDomains makes the next use build it again.
 * The lookup given to the HTTP layer and the auto-config script both take the first matching rule
 * in document order.
 */
#include "net/IPRulesScheme.h"

#include <windows.h>

#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/NOMXML.h"
#include "common/ProgramServices.h"
#include "common/SysInfoUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "net/ClientTransportUtil.h"
#include "net/DNSCacheUtil.h"
#include "net/EncodingUtil.h"

namespace {

const wchar_t* const LogTag = L"IPRulesScheme";

// The process list; Built stays set after a load that found no rules, so
// that a lookup per request does not search for the files again.
struct TProcessRules {
  bool Built = false;
  TAntiBlockDomainInfoDynArray Rules;
};

TProgramService<TProcessRules> GProcessRules(L"IPRulesScheme");

TProcessRules& ProcessRules() { return GProcessRules.Get(); }

// Letters, digits and ".:_-" only: the texts a rule writes into the script.
bool IsScriptSafe(const std::string& text) {
  // An empty text passes, which lets a rule without a protocol through.
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == ':' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool IsRuleScriptSafe(const TAntiBlockDomainInfo& rule) {
  // One unsuitable text rules out the whole rule; the script does not get a rule with some of its
  // domains missing.
  if (!IsScriptSafe(rule.Protocol) || !IsScriptSafe(rule.Proxy)) return false;
  for (const std::string& d : rule.Domains)
    if (!IsScriptSafe(d)) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- schema

TNOMNodeClass TXML_ComplexType_IP4Host::ChildClass(const std::wstring& name) {
  static const TNOMNodeClassMap Map[] = {
      {L"Domain", NewNOMNode<TXML_ComplexType_IP4Host_Domain>},
      {L"IP", NewNOMNode<TXML_ComplexType_IP4Host_IP>},
      {L"Port", NewNOMNode<TXML_ComplexType_IP4Host_Port>},
  };
  // The count is passed by hand and has to follow the number of entries in Map.
  return FindNodeClass(name, Map, 3);
}

int32_t TXML_ComplexType_IP4Host::AddChildNode(std::unique_ptr<TNOMNode> node) {
  // The plain pointer is taken first because the move below hands the node to the base class. The
  // typed lists only refer to nodes and do not own them.
  TNOMNode* raw = node.get();
  int32_t index = TNOMNode::AddChildNode(std::move(node));
  if (auto* d = dynamic_cast<TXML_ComplexType_IP4Host_Domain*>(raw)) FDomains.push_back(d);
  else if (auto* p = dynamic_cast<TXML_ComplexType_IP4Host_Port*>(raw)) FPorts.push_back(p);
  else if (auto* ip = dynamic_cast<TXML_ComplexType_IP4Host_IP*>(raw)) FIPs.push_back(ip);
  return index;
}

TNOMNodeClass TXML_ComplexType_ProxyDesc::ChildClass(const std::wstring& name) {
  static const TNOMNodeClassMap Map[] = {
      {L"Domain", NewNOMNode<TXML_ComplexType_ProxyDesc_Domain>},
  };
  return FindNodeClass(name, Map, 1);
}

int32_t TXML_ComplexType_ProxyDesc::AddChildNode(std::unique_ptr<TNOMNode> node) {
  // The cast has to come before the move, which leaves node null.
  auto* domain = dynamic_cast<TXML_ComplexType_ProxyDesc_Domain*>(node.get());
  int32_t index = TNOMNode::AddChildNode(std::move(node));
  if (domain) FDomains.push_back(domain);
  return index;
}

bool TXML_ComplexType_ProxyDesc::Validate() {
  // A missing Direct passes here and is later read as its default "0", which makes an ordinary
  // proxy rule.
  if (TNOMAttr* direct = FindAttr(L"Direct")) {
    if (!direct->IsInteger()) return false;
  }
  return TNOMNode::Validate();
}

TNOMNodeClass TXML_Root::ChildClass(const std::wstring& name) {
  static const TNOMNodeClassMap Map[] = {
      {L"IP4FailHost", NewNOMNode<TXML_Root_IP4FailHost>},
      {L"IP4ValidHost", NewNOMNode<TXML_Root_IP4ValidHost>},
      {L"Proxy", NewNOMNode<TXML_Root_Proxy>},
  };
  return FindNodeClass(name, Map, 3);
}

int32_t TXML_Root::AddChildNode(std::unique_ptr<TNOMNode> node) {
  TNOMNode* raw = node.get();
  int32_t index = TNOMNode::AddChildNode(std::move(node));
  if (auto* f = dynamic_cast<TXML_Root_IP4FailHost*>(raw)) FFailHosts.push_back(f);
  else if (auto* v = dynamic_cast<TXML_Root_IP4ValidHost*>(raw)) FValidHosts.push_back(v);
  else if (auto* p = dynamic_cast<TXML_Root_Proxy*>(raw)) FProxies.push_back(p);
  return index;
}

const TNOMNodeClassMap* IPRulesClassMap() {
  // The number of entries here has to equal IPRulesClassMapCount, which is passed along with the
  // map.
  static const TNOMNodeClassMap Map[] = {{L"Root", NewNOMNode<TXML_Root>}};
  return Map;
}

// ---------------------------------------------------------------- proxy rules

TAntiBlockDomainInfoDynArray LoadAntiBlockRules(TXML_Root& root) {
  TAntiBlockDomainInfoDynArray rules;
  for (int32_t i = 0; i < root.ProxyCount(); ++i) {
    TXML_Root_Proxy* element = root.Proxy(i);
    TAntiBlockDomainInfo rule;
    rule.Protocol = TextToUtf8(element->ProtocolAttr()->Value);
    rule.Proxy = TextToUtf8(element->ProxyAttr()->Value);
    rule.Direct = element->DirectAttr()->AsBool();
    // Returning an empty list also drops the rules already built, so one bad element voids the
    // document. LoadAntiBlockDomains then sees no rules and turns to the built-in ones.
    if (element->DomainCount() == 0 || rule.Proxy.empty()) return {};
    for (int32_t d = 0; d < element->DomainCount(); ++d) {
      std::string domain = TextToUtf8(element->Domain(d)->Value);
      if (domain.empty()) return {};
      rule.Domains.push_back(std::move(domain));
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

TAntiBlockDomainInfoDynArray LoadProxyRulesFromStream(TStream& stream) {
  try {
    std::wstring error;
    std::unique_ptr<TNOMNode> root =
        LoadNOMTree(stream, error, IPRulesClassMap(), IPRulesClassMapCount, 0);
    if (!root) {
      GlobalDebug().Error(error, LogTag);
      return {};
    }
    // This points into the tree that root owns. The rules hold their own UTF-8 texts, so the tree
    // may go when the function returns.
    auto* typed = dynamic_cast<TXML_Root*>(root.get());
    if (!typed) {
      GlobalDebug().Error(L"Wrong root type", LogTag);
      return {};
    }
    return LoadAntiBlockRules(*typed);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, LogTag);
    return {};
  }
}

std::unique_ptr<TStream> OpenBuiltInIPRules() {
  // A null name means the module of the running program itself; resource type 10 is RT_RCDATA.
  HMODULE module = GetModuleHandleW(nullptr);
  if (!FindResourceW(module, L"IPSPEC.XML", MAKEINTRESOURCEW(10))) return nullptr;
  return std::make_unique<TResourceStream>(module, L"IPSPEC.XML", MAKEINTRESOURCEW(10));
}

// Returns a reference to the shared list, not a copy. ClearAntiBlockDomains empties that same
// list, so a caller must not keep the reference or walk it across a clear.
const TAntiBlockDomainInfoDynArray& LoadAntiBlockDomains() {
  TProcessRules& list = ProcessRules();
  TAntiBlockDomainInfoDynArray& rules = list.Rules;
  if (list.Built) return rules;
  // Set before loading, so that a load that fails is not repeated at every lookup.
  list.Built = true;
  if (auto file = OpenFileStream(GetConfigIPRulesPath(), fomRead)) {
    try {
      // A damaged container gives null and leaves the rules empty, which leads to the built-in
      // ones below; a plain XML file is read as it is.
      if (auto plain = ReadScrambledStream(*file, IPRulesContainerKey()))
        rules = LoadProxyRulesFromStream(*plain);
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, LogTag);
    }
  }
  // Also reached when the file parsed well but has no Proxy element: a file cannot switch the
  // built-in rules off by being empty.
  if (rules.empty()) {
    try {
      if (auto builtIn = OpenBuiltInIPRules()) rules = LoadProxyRulesFromStream(*builtIn);
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, LogTag);
    }
  }
  return rules;
}

void ClearAntiBlockDomains() {
  // Never makes the list: this also runs while the services are torn down.
  if (TProcessRules* list = GProcessRules.Find()) {
    list->Rules.clear();
    list->Built = false;
  }
}

// An ordinary rule for "shop.test" covers that host and "a.shop.test" but not "myshop.test",
// because a dot is put in front before the endings are compared. A direct rule for "shop.test"
// covers that host alone; written ".shop.test" it covers the host and its subdomains. The script
// builder writes the same tests, so change both together.
bool MatchAntiBlockRule(const TAntiBlockDomainInfo& rule, const TUrlData& url) {
  if (!rule.Protocol.empty() && rule.Protocol != url.Scheme) return false;
  const std::string& h = url.Host;
  for (const std::string& d : rule.Domains) {
    if (d.empty()) continue;
    if (h == d) return true;
    if (!rule.Direct) {
      if (EndsWithRaw("." + d, h)) return true;
    } else if (d[0] == '.') {
      if (EndsWithRaw(d, h) || h == d.substr(1)) return true;
    }
  }
  return false;
}

void InstallAntiBlockRuleLookup() {
  SetAntiBlockRuleLookup([](const TUrlData& url, TAntiBlockProxyRule& found) {
    // The first match in document order wins, so narrow rules belong before wide ones. Without a
    // match, found is left as it was.
    for (const TAntiBlockDomainInfo& rule : LoadAntiBlockDomains()) {
      if (MatchAntiBlockRule(rule, url)) {
        found.Direct = rule.Direct;
        found.Proxy = rule.Proxy;
        return true;
      }
    }
    return false;
  });
}

// ---------------------------------------------------------------- auto-config script

std::string BuildProxyAutoConfigScript(const TAntiBlockDomainInfoDynArray& rules) {
  std::vector<std::string> lines;
  std::string indent;
  auto line = [&](const std::string& text) { lines.push_back(indent + text); };
  auto up = [&] { indent += "    "; };
  auto down = [&] { indent.resize(indent.size() >= 4 ? indent.size() - 4 : 0); };
  const std::string Q = "\"";

  line("function FindProxyForURL(url, host) {");
  up();
  for (const TAntiBlockDomainInfo& rule : rules) {
    // The texts go into script string literals without escaping, so the character check has to
    // come before anything of the rule is written.
    if (!IsRuleScriptSafe(rule)) {
      GlobalDebug().Error(L"Proxy rule left out of the auto-config script: " +
                              Utf8ToText(rule.Proxy),
                          LogTag);
      continue;
    }
    const bool hasProtocol = !rule.Protocol.empty();
    if (hasProtocol) {
      // One more than the protocol's length takes in the colon: "https" gives url.substring(0,
      // 6)=="https:".
      line("if (url.substring(0, " + std::to_string(rule.Protocol.size() + 1) + ")==" + Q +
           rule.Protocol + ":" + Q + ") {");
      up();
    }
    line("if (");
    up();
    for (size_t i = 0; i < rule.Domains.size(); ++i) {
      const std::string& d = rule.Domains[i];
      if (i > 0) line("||");
      if (d.empty()) continue;
      line("(host == " + Q + d + Q + ")");
      // These are the tests of MatchAntiBlockRule in script form; the two have to stay alike.
      if (!rule.Direct) {
        line("||");
        line("dnsDomainIs(host, " + Q + "." + d + Q + ")");
      } else if (d[0] == '.') {
        line("||");
        line("host.endsWith(" + Q + d + Q + ")");
        line("||");
        line("(host == " + Q + d.substr(1) + Q + ")");
      }
    }
    down();
    line(") {");
    up();
    if (rule.Direct) line("return " + Q + "DIRECT" + Q + ";");
    else line("return " + Q + "PROXY " + rule.Proxy + Q + ";");
    down();
    line("}");
    // Closes the protocol block. A URL with the right protocol but another host falls out of it
    // and goes on to the next rule.
    if (hasProtocol) {
      down();
      line("}");
    }
  }
  // Reached when no rule returned: such hosts are contacted without a proxy.
  line("return " + Q + "DIRECT" + Q + ";");
  down();
  line("}");

  std::string script;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) script += "\r\n";
    script += lines[i];
  }
  return script;
}

std::wstring BuildProxyAutoConfigFrom(const TAntiBlockDomainInfoDynArray& rules) {
  if (rules.empty()) return std::wstring();
  // Base64 text may hold "+", "/" and "=", which mean something else in a URL; UrlEncode turns "+"
  // into "%2B", for example.
  std::string url = "data:application/x-javascript-config;base64," +
                    UrlEncode(Base64EncodeBytes(BuildProxyAutoConfigScript(rules)));
  // Widening byte by byte is enough because the URL is pure ASCII by now.
  return std::wstring(url.begin(), url.end());
}

void BuildProxyAutoConfig(std::wstring& url) { url = BuildProxyAutoConfigFrom(LoadAntiBlockDomains()); }
