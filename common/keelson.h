// keelson: delayed imports of optional system functions, their fallback
// routines and the hardening of the DLL search order.
//
// The functions listed in GetDelayFallbacks() are linked through delay-import
// libraries (see common/delayimp/*.def), so they are bound at their first
// call. When their DLL or the export is missing, DelayLoadFailureHook hands the
// loader a fallback routine that returns the function's ordinary failure
// result (FALSE, 0, nil, 120, E_NOTIMPL or STATUS_NOT_IMPLEMENTED), so callers
// see a plain failure instead of an exception raised by the loader. Callers
// must not read output arguments that a fallback leaves untouched.
//
// Start-up (a static initializer that runs before every other unit of the
// library): installs the hook; in a program (not a DLL) also empties the DLL
// directory, restricts the default search to System32 and user folders and
// preloads version.dll, sspicli.dll and msasn1.dll. Finalisation puts the
// previous hook back. The hook and the fallbacks may run on any thread.
#pragma once

#include <windows.h>
// delayimp.h needs the image types of windows.h above it.
#include <delayimp.h>

#include <cstdint>
#include <span>

// The delay-load failure hook (notification 3 = DLL not loaded: answers the
// program's own module for a listed DLL and function; notification 4 = export
// missing: answers the fallback of a listed function name, imported by name).
// Anything else goes to the hook that was installed before, whose answer is
// passed on.
FARPROC WINAPI DelayLoadFailureHook(unsigned notify, PDelayLoadInfo info);

// The text given to SetDllDirectoryW at start-up: always empty, never null.
// The DLL loading helpers pass it again to restore the search order.
const wchar_t* GetSafeDllDirectory();

// One row of the fallback table. StackBytes is the number of argument bytes
// the routine removes from the stack in a 32-bit build (0 for the cdecl Wine
// exports, and always 0 in a 64-bit build); it equals the @N decoration of the
// export in the delay-import definitions.
struct TDelayFallback {
  const char* DllName;
  const char* FunctionName;
  FARPROC Routine;
  uint32_t StackBytes;
};

// The 96 rows, grouped by DLL in the order the hook compares DLL names.
std::span<const TDelayFallback> GetDelayFallbacks();

// Test seam: replaces the hook kept from before ours (the one that unlisted
// failures are handed to and that finalisation puts back); returns it.
PfnDliHook SetPreviousFailureHook(PfnDliHook hook);

// Test seam: the 32-bit tick source of the GetTickCount64 fallback
// (GetTickCount by default). Returns the previous source. Not thread-safe
// against a concurrent fallback call.
using TTickSource = DWORD(WINAPI*)();
TTickSource SetFallbackTickSource(TTickSource source);

// Exports of Wine's ntdll, bound through the delay-import library; without
// Wine they resolve to the fallbacks (nil text / outputs left untouched).
extern "C" {
__declspec(dllimport) const char* __cdecl wine_get_version(void);
__declspec(dllimport) void __cdecl wine_get_host_version(const char** sysname,
                                                         const char** release);
}
