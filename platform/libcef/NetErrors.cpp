#include "platform/libcef/NetErrors.h"

#include "client/browser/NetErrorList.h"

namespace standin {

int NetErrorCode(const std::string& errorText) {
  const size_t at = errorText.find("ERR_");
  if (at == std::string::npos) return -2;
  const TNetErrorEntry* entry = FindNetErrorByName(errorText.substr(at + 4).c_str());
  return entry ? entry->Code : -2;
}

}  // namespace standin
