// The Windows root certificate stores as a CA bundle: every certificate of
// the "ROOT" system stores of the current user and of the local machine,
// once each, PEM-encoded one after the other (the form libcurl takes).
//
// Threads: any thread; it reads the stores as they are at the call.
#pragma once

#include <string>

namespace standin {

// "" when neither store can be opened.
std::string SystemRootsPem();

}  // namespace standin
