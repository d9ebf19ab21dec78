// SettingsScheme: the domain list file "settings.xml" of the client:
//   <Settings>
//     <Domains DefaultTechWorldId="0">
//       <Domain Host="h" Caption="c" ShortName="s" GameWorldId="1" TechWorldId="3"/>
//     </Domains>
//   </Settings>
// The schema classes bind the document; ParseSettingsXml turns a stream into
// a TDomainsSettings record (the domains in document order, the default
// index and the MD5 digest of the bytes); ValidateDomainsSettings refuses a
// list that the client cannot work with (no domain, an empty or a repeated
// host).
//
// Threads: none of its own; callers use it on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/HasherUtil.h"
#include "common/NOM.h"
#include "common/Streams.h"

class TXML_Settings_Domains_Domain : public TNOMNode {
 public:
  using TNOMNode::TNOMNode;
  TNOMAttr* Host() { return DeclaredAttr(L"Host", std::wstring()); }
  TNOMAttr* Caption() { return DeclaredAttr(L"Caption", std::wstring()); }
  TNOMAttr* ShortName() { return DeclaredAttr(L"ShortName", std::wstring()); }
  TNOMAttr* GameWorldId() { return DeclaredAttr(L"GameWorldId", L"1"); }
  TNOMAttr* TechWorldId() { return DeclaredAttr(L"TechWorldId", NOMZeroText); }
  // A Host, an integer TechWorldId, and GameWorldId an integer when present.
  bool Validate() override;
};

class TXML_Settings_Domains : public TNOMNode {
 public:
  using TNOMNode::TNOMNode;
  TNOMNodeClass ChildClass(const std::wstring& name) override;
  int32_t AddChildNode(std::unique_ptr<TNOMNode> node) override;
  // DefaultTechWorldId absent or an integer; then the children's.
  bool Validate() override;

  TXML_Settings_Domains_Domain* GetDomain(int32_t i) const {
    return FDomains[static_cast<size_t>(i)];
  }
  int32_t DomainCount() const { return static_cast<int32_t>(FDomains.size()); }
  TNOMAttr* DefaultTechWorldId() { return DeclaredAttr(L"DefaultTechWorldId", NOMZeroText); }

 private:
  std::vector<TXML_Settings_Domains_Domain*> FDomains;
};

class TXML_Settings : public TNOMNode {
 public:
  using TNOMNode::TNOMNode;
  TNOMNodeClass ChildClass(const std::wstring& name) override;
  // The "Domains" child or null.
  TXML_Settings_Domains* GetDomains() const;
};

// "Settings" -> TXML_Settings.
const TNOMNodeClassMap* SettingsClassMap();
constexpr int32_t SettingsClassMapCount = 1;

struct TDomainSettings {
  std::wstring Host;
  std::wstring Caption;
  std::wstring ShortName;
  int32_t TechWorldId = 0;
  int32_t GameWorldId = 0;
};
using TDomainSettingsArray = std::vector<TDomainSettings>;

struct TDomainsSettings {
  TDomainSettingsArray Domains;
  int32_t DefaultIndex = -1;
  TMD5Digest Digest{};
};

// The MD5 of the UTF-16LE bytes of "empty": the digest of no list.
TMD5Digest EmptyDomainsDigest();

// The domains of a parsed document in document order; Caption and ShortName
// default to the host. defaultIndex: the first domain whose TechWorldId is
// the default tech world id, else 0, or -1 without domains.
void ReadDomainsSettings(TXML_Settings& root, int32_t& defaultIndex, TDomainSettingsArray& domains);

// Reads the stream (from its start) into settings. False, with settings
// unchanged and the reason logged, when it does not parse, has another
// root or raises. The digest is the MD5 of the whole stream.
bool ParseSettingsXml(TStream& stream, TDomainsSettings& settings);

// Empty when the list can be used; otherwise why not ("no domain",
// "empty host", "duplicate host <h>"). Hosts compare without case.
std::wstring ValidateDomainsSettings(const TDomainsSettings& settings);
