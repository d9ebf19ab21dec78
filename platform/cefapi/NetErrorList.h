// NetErrorList: the engine's network error numbers (Chromium 87's list, from
// -1 IO_PENDING to -808 DNS_SECURE_RESOLVER_HOSTNAME_RESOLUTION_FAILED) with
// their names (without "ERR_") and a one-line description each. Plain data
// without dependencies, shared by the browser binding (the load-error page)
// and the engine stand-in (error names to numbers). Any thread.
#pragma once

#include <cstddef>

struct TNetErrorEntry {
  int Code;                 // negative
  const char* Name;         // "NAME_NOT_RESOLVED"
  const char* Description;  // one line, ASCII
};

// The whole list, ordered by falling code (-1 first).
const TNetErrorEntry* NetErrorEntries(size_t& count);
// Null for a code without an entry.
const TNetErrorEntry* FindNetError(int code);
// By name without "ERR_"; null when unknown.
const TNetErrorEntry* FindNetErrorByName(const char* name);
