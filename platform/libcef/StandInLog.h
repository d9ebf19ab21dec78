// The stand-in's log: each line goes to the debugger output and, when the
// environment variable VEL_LIBCEF_LOG names a file, is appended to it.
// Any thread.
#pragma once

#include <string>

namespace standin {

void StandInLog(const std::string& line);

}  // namespace standin
