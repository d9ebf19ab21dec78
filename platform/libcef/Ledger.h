// Ledger: the stand-in's account of every object it hands out (user-free
// strings, string lists and maps, later the engine objects) and takes back.
// A take-back of an object that is not out is an over-release: it is counted
// and the object is left alone. cef_shutdown writes the report.
//
// Threads: any; one lock around the account.
#pragma once

#include <string>

namespace ledger {

enum TKind {
  lkUserFreeString,
  lkStringList,
  lkStringMap,
  lkStringMultimap,
  lkCommandLine,
  lkKindCount
};

// Records ptr as handed out.
void HandOut(TKind kind, const void* ptr);
// True when ptr was out (it is taken back); false counts an over-release.
bool TakeBack(TKind kind, const void* ptr);

// One line per kind: "<kind>: out N, back M, leaked K, over-released J"; a
// last line "ledger clean" or "ledger: leaks or over-releases".
std::string Report();
// The report written by the last cef_shutdown (empty before).
std::string LastReport();
// Writes the report to the file named by VEL_LIBCEF_LEDGER (when set) and to
// the debugger, and keeps it for LastReport.
void WriteReport();

}  // namespace ledger
