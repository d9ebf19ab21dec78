// DebugSymbolsUtil: the system's symbol engine (imagehlp.dll), bound at run
// time, and the debug-information source built on it for modules without a
// map file (PDB or embedded debug information such as DWARF, which the
// engine reads under wine).
//
// Both the wide and the ANSI forms of the engine's functions are bound where
// they exist; the wide form is used when present. A 64-bit program binds the
// engine's 64-bit entries (SymGetSymFromAddr64 ...) under the same roles.
// Threads: the engine is not thread-safe; every call here runs under the
// location lock of DebugLocationInfoUtil (the routines also take a lock of
// their own, so a direct call from a test is safe too).
// Failures: a missing or failing engine function gives false; nothing is
// raised or logged.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/DebugLocationInfoUtil.h"
#include "common/StringLists.h"

// Loads imagehlp.dll (no error boxes) and resolves its entries. Complete when
// SymGetOptions, SymSetOptions, SymCleanup and SymLoadModule exist and one
// form each of SymInitialize, SymGetSymFromAddr and SymGetModuleInfo; the
// line functions are optional. False (nothing kept) otherwise.
bool BindSymbolEngine();
// Frees the library and clears every entry; true when one was loaded.
bool UnbindSymbolEngine();
// Binds and initialises the engine for the current process once: the search
// path is BuildSymbolSearchPath of the current folder and the environment;
// the options lose SYMOPT_UNDNAME and SYMOPT_NO_UNQUALIFIED_LOADS and gain
// SYMOPT_LOAD_LINES, SYMOPT_FAIL_CRITICAL_ERRORS and
// SYMOPT_INCLUDE_32BIT_MODULES. After a failed binding every later call
// answers false at once; after a successful initialisation true at once.
bool InitSymbols();
// SymCleanup (when initialised) and UnbindSymbolEngine; the next InitSymbols
// starts afresh. True when nothing was initialised, else SymCleanup's result.
bool CleanupSymbols();

// The current folder, then the value of every environment entry starting
// with "_NT_SYMBOL_PATH=" or "_NT_ALTERNATE_SYMBOL_PATH=" (exact prefixes)
// in the order of the list, joined with ";".
std::wstring BuildSymbolSearchPath(const std::wstring& currentFolder,
                                   const TUnicodeStringList& environment);

bool SymbolModuleInfo(HANDLE process, HMODULE module, uint64_t& baseOfImage,
                      uint32_t& symType);
bool SymbolFromAddr(HANDLE process, const void* address, uint64_t& displacement,
                    std::wstring& name);
bool LineFromAddr(HANDLE process, const void* address, std::wstring& fileName,
                  uint32_t& displacement, uint32_t& lineNumber);
// SymLoadModule of the module's file at its handle.
bool LoadSymbolModule(HANDLE process, HMODULE module);

// Test seam: the file name bound by BindSymbolEngine ("imagehlp.dll");
// returns the previous one.
std::wstring SetSymbolEngineDllName(const std::wstring& fileName);

// The symbol engine as a debug-information source.
class TDebugInfoSymbols : public TDebugInfoSource {
 public:
  explicit TDebugInfoSymbols(HMODULE module) : TDebugInfoSource(module) {}
  // True when the engine has the module (loading it when needed) with real
  // symbols: neither none (SymType 0) nor exports only (4).
  bool InitializeSource() override;
  // Procedure (the symbol) and, when the engine has them, line and source
  // file; no unit name.
  bool GetLocationInfo(const void* address, TLocationInfo& info) override;
};
