// The engine's net error numbers by the browser's error names
// ("net::ERR_NAME_NOT_RESOLVED" → -105). Any thread.
#pragma once

#include <string>

namespace standin {

// -2 (ERR_FAILED) for a name not in the table.
int NetErrorCode(const std::string& errorText);
// The browser's text of a net error number ("net::ERR_CERT_AUTHORITY_INVALID"
// for -202; "net::ERR_FAILED" for a number not in the table).
std::string NetErrorText(int code);

}  // namespace standin
