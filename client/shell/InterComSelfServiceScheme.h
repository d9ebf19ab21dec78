// InterComSelfServiceScheme: the two XML messages of the self-service
// protocol and their element-to-class map.
#pragma once

#include <string>

#include "common/NOM.h"

// <SelfServiceProtocolCommand Text="..."/>: the protocol command handed to
// the running client.
class TXML_SelfServiceProtocolCommand : public TNOMNode {
 public:
  using TNOMNode::TNOMNode;
  std::wstring GetText() { return DeclaredAttr(L"Text", std::wstring())->Value; }
  void SetText(const std::wstring& text) { DeclaredAttr(L"Text", std::wstring())->SetValue(text); }
};

// <SelfServiceAcknowledge/>: the running client got the command.
class TXML_SelfServiceAcknowledge : public TNOMNode {
 public:
  using TNOMNode::TNOMNode;
};

// "SelfServiceAcknowledge", "SelfServiceProtocolCommand" (sorted).
const TNOMNodeClassMapDynArray& SelfServiceClassMap();
