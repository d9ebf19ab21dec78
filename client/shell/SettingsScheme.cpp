/*
 * Turns the domain list document into plain records. The node classes say which child elements get
 * their own type and check the attributes; ParseSettingsXml loads the tree with them, copies it
 * out through ReadDomainsSettings and adds a digest of the stream. The records hold their own
 * strings, so they outlive the tree. ValidateDomainsSettings is a separate step that parsing does
 * not run, so a caller must ask for it before relying on the list.
 */
#include "client/shell/SettingsScheme.h"

#include "common/DebugUtil.h"
#include "common/NOMXML.h"
#include "common/TextUtil.h"

namespace {

const wchar_t LogTag[] = L"SettingsScheme";

}  // namespace

bool TXML_Settings_Domains_Domain::Validate() {
  TNOMAttr* host = FindAttr(L"Host");
  TNOMAttr* tech = FindAttr(L"TechWorldId");
  if (!host || !tech || !tech->IsInteger()) return false;
  // A missing GameWorldId passes, because its accessor declares the default "1"; only a present,
  // non-integer value is refused.
  if (TNOMAttr* game = FindAttr(L"GameWorldId"); game && !game->IsInteger()) return false;
  return TNOMNode::Validate();
}

TNOMNodeClass TXML_Settings_Domains::ChildClass(const std::wstring& name) {
  static const TNOMNodeClassMap Map[] = {{L"Domain", NewNOMNode<TXML_Settings_Domains_Domain>}};
  return FindNodeClass(name, Map, 1);
}

int32_t TXML_Settings_Domains::AddChildNode(std::unique_ptr<TNOMNode> node) {
  // The pointer is taken before the move empties node. FDomains holds unowned pointers to the
  // Domain children only, in the order they were added.
  auto* domain = dynamic_cast<TXML_Settings_Domains_Domain*>(node.get());
  const int32_t index = TNOMNode::AddChildNode(std::move(node));
  if (domain) FDomains.push_back(domain);
  return index;
}

bool TXML_Settings_Domains::Validate() {
  if (TNOMAttr* id = FindAttr(L"DefaultTechWorldId"); id && !id->IsInteger()) return false;
  return TNOMNode::Validate();
}

TNOMNodeClass TXML_Settings::ChildClass(const std::wstring& name) {
  static const TNOMNodeClassMap Map[] = {{L"Domains", NewNOMNode<TXML_Settings_Domains>}};
  return FindNodeClass(name, Map, 1);
}

TXML_Settings_Domains* TXML_Settings::GetDomains() const {
  return dynamic_cast<TXML_Settings_Domains*>(FindChild(L"Domains"));
}

const TNOMNodeClassMap* SettingsClassMap() {
  static const TNOMNodeClassMap Map[] = {{L"Settings", NewNOMNode<TXML_Settings>}};
  return Map;
}

TMD5Digest EmptyDomainsDigest() {
  const std::wstring text = L"empty";
  // The hash runs over the raw characters without the terminator: five letters of two bytes each
  // on Windows, so ten bytes.
  std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  return CreateMD5Hasher()->HashRawString(bytes);
}

void ReadDomainsSettings(TXML_Settings& root, int32_t& defaultIndex,
                         TDomainSettingsArray& domains) {
  domains.clear();
  defaultIndex = -1;
  TXML_Settings_Domains* list = root.GetDomains();
  // A document without a Domains element is no error here: the result is an empty list with index
  // -1, which ValidateDomainsSettings later reports as "no domain".
  if (!list) return;
  const int32_t defaultTech = list->DefaultTechWorldId()->AsInteger();
  for (int32_t i = 0; i < list->DomainCount(); ++i) {
    TXML_Settings_Domains_Domain* element = list->GetDomain(i);
    TDomainSettings domain;
    domain.Host = element->Host()->Value;
    domain.Caption = element->Caption()->Value;
    domain.ShortName = element->ShortName()->Value;
    if (domain.Caption.empty()) domain.Caption = domain.Host;
    if (domain.ShortName.empty()) domain.ShortName = domain.Host;
    domain.GameWorldId = element->GameWorldId()->AsInteger();
    domain.TechWorldId = element->TechWorldId()->AsInteger();
    // Only the first match counts, and the size before the push is this domain's index. Tech ids
    // 3, 5, 5 with default 5 give 1; with default 9 nothing matches and the fallback below gives
    // 0.
    if (defaultIndex < 0 && domain.TechWorldId == defaultTech)
      defaultIndex = static_cast<int32_t>(domains.size());
    domains.push_back(std::move(domain));
  }
  if (defaultIndex < 0 && !domains.empty()) defaultIndex = 0;
}

bool ParseSettingsXml(TStream& stream, TDomainsSettings& settings) {
  try {
    stream.SetPosition(0);
    std::wstring error;
    std::unique_ptr<TNOMNode> root =
        LoadNOMTree(stream, error, SettingsClassMap(), SettingsClassMapCount, 0);
    if (!root) {
      GlobalDebug().Error(error.empty() ? L"Empty document" : error, LogTag);
      return false;
    }
    auto* settingsRoot = dynamic_cast<TXML_Settings*>(root.get());
    if (!settingsRoot) {
      GlobalDebug().Error(L"Wrong root type", LogTag);
      return false;
    }
    // Filled apart and moved out only at the end, so an exception on the way leaves the caller's
    // settings untouched.
    TDomainsSettings parsed;
    ReadDomainsSettings(*settingsRoot, parsed.DefaultIndex, parsed.Domains);
    // Loading has moved the stream's position; without this rewind the digest would not cover the
    // whole stream.
    stream.SetPosition(0);
    parsed.Digest = CreateMD5Hasher()->HashStream(stream, 4096);
    settings = std::move(parsed);
    return true;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, LogTag);
    return false;
  }
}

std::wstring ValidateDomainsSettings(const TDomainsSettings& settings) {
  if (settings.Domains.empty()) return L"no domain";
  std::vector<std::wstring> seen;
  for (const TDomainSettings& domain : settings.Domains) {
    if (domain.Host.empty()) return L"empty host";
    const std::wstring key = LowerCaseText(domain.Host);
    // Compares the lower-cased keys but reports the host as written: "A.b" followed by "a.B"
    // yields "duplicate host a.B".
    for (const std::wstring& other : seen)
      if (other == key) return L"duplicate host " + domain.Host;
    seen.push_back(key);
  }
  return std::wstring();
}
