/*
 * Builds the element-to-class table once, on first use, and hands out the same instance
 * afterwards.
 */
#include "client/shell/InterComSelfServiceScheme.h"

const TNOMNodeClassMapDynArray& SelfServiceClassMap() {
  static const TNOMNodeClassMapDynArray map = {
      {L"SelfServiceAcknowledge", NewNOMNode<TXML_SelfServiceAcknowledge>},
      {L"SelfServiceProtocolCommand", NewNOMNode<TXML_SelfServiceProtocolCommand>},
  };
  return map;
}
