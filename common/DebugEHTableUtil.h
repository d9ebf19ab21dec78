// DebugEHTableUtil: what the C++ run time's exception tables say about the
// frames of the calling thread's stack, for the exception-frame listings of
// DebugStackInfoUtil.
//
// GCC's mingw-w64 run time keeps no handler records on the stack for C++
// code: each function with cleanups or catch clauses has a language-specific
// data area (LSDA) whose call-site table maps the code ranges of the
// function to a landing pad and a chain of actions (cleanup, catch clauses
// with their type_info, noexcept clauses). Its frames are found
// through the function tables and the personality routine on x86_64 and
// through the DWARF unwinder on i686.
//
// Threads: any thread; each call reads the calling thread's own stack.
#pragma once

#include <cstdint>
#include <functional>
#include <typeinfo>
#include <vector>

// What a frame does with an exception passing through it.
struct TEHFrameInfo {
  uintptr_t LandingPad = 0;    // where the frame's cleanups and catches start
  bool HasCleanup = false;     // destructors (or other cleanups) run there
  bool HasNoexcept = false;  // a noexcept clause
  // The catch clauses in order; null stands for catch (...).
  std::vector<const std::type_info*> CatchTypes;
};

// Reads the call-site entry of ip (an address inside the call instruction)
// from the LSDA of the function starting at regionStart. False when the
// table has no entry with a landing pad for ip, or cannot be read.
bool ReadEHFrameInfo(const uint8_t* lsda, uintptr_t regionStart, uintptr_t ip,
                     TEHFrameInfo& info);

// One frame of the stack that has a language handler.
struct TEHFrame {
  uintptr_t FrameAddress = 0;  // the frame's establisher frame / CFA (a stack address)
  uintptr_t Ip = 0;            // an address inside the call that is running
  uintptr_t Handler = 0;       // the handler routine; 0 when not known (i686)
  const uint8_t* Lsda = nullptr;  // for C++ frames
  uintptr_t RegionStart = 0;      // start of the function
  bool CxxFrame = false;          // the handler is the C++ personality routine
};

// Visits, innermost first, the frames above the caller that have a language
// handler, until the visitor answers false or the stack ends.
void EnumEHFrames(const std::function<bool(const TEHFrame&)>& visit);

// True when thrown or one of its base classes has the same mangled name as
// caught (names compared exactly, so classes of other modules match).
bool TypeMatchesByName(const std::type_info& thrown, const std::type_info& caught);
