// The engine's net error numbers by the browser's error names
// ("net::ERR_NAME_NOT_RESOLVED" → -105). Any thread.
#pragma once

#include <string>

namespace standin {

// -2 (ERR_FAILED) for a name not in the table.
int NetErrorCode(const std::string& errorText);

}  // namespace standin
