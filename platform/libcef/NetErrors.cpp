/*
 * Translates between error texts and numbers through the net error table, falling back to -2 or
 * FAILED.
 */
#include "platform/libcef/NetErrors.h"

#include "platform/cefapi/NetErrorList.h"

namespace standin {

int NetErrorCode(const std::string& errorText) {
  const size_t at = errorText.find("ERR_");
  if (at == std::string::npos) return -2;
  // The table is searched without the prefix: "net::ERR_FAILED" is looked up as "FAILED".
  const TNetErrorEntry* entry = FindNetErrorByName(errorText.substr(at + 4).c_str());
  return entry ? entry->Code : -2;
}

std::string NetErrorText(int code) {
  const TNetErrorEntry* entry = FindNetError(code);
  return std::string("net::ERR_") + (entry ? entry->Name : "FAILED");
}

}  // namespace standin
