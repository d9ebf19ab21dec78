// CrashUtil: a minidump when an exception escapes every handler.
//
// InstallCrashDumpWriter binds MiniDumpWriteDump of DbgHelp.dll and installs
// the top-level exception filter WriteCrashDump; PrepareCrashDumpName chooses
// the dump's name in the program folder:
//   dump<N>[build<B>][rev<R>]src<S>.dmp
// (build / rev only when above 0). The name is fixed again when the dump is
// written: the file is created only when it does not exist yet, going on to
// the next free number, so two processes of one program never overwrite each
// other's dump. A normal program end clears the name first, so nothing that
// fails during the final exit leaves a dump.
//
// Threads: install and prepare at start-up on the main thread; the filter
// runs on the thread whose exception was not handled and allocates nothing.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// Numbers tried by PrepareCrashDumpName and by the filter: 0 .. 1000.
constexpr uint32_t MaxCrashDumpNumber = 1000;

// Nothing when installed already; stops (no filter) when DbgHelp.dll or its
// export is missing.
void InstallCrashDumpWriter();
bool CrashDumpWriterInstalled();
// Takes the first N (0 .. 1000) whose file does not exist; all taken: 1000.
void PrepareCrashDumpName(uint8_t sourceCode, int32_t build, int32_t revision);
// Sets the dump path (at most 260 characters; a longer path sets no name).
// The number in it is where the filter starts looking for a free name.
void SetCrashDumpFileName(const std::wstring& path);
void ClearCrashDumpFileName();
// The prepared path; empty when no dump is written.
std::wstring GetCrashDumpFileName();
// The top-level filter: writes the dump (exception stream when pointers are
// given) and answers EXCEPTION_EXECUTE_HANDLER in every case.
LONG WINAPI WriteCrashDump(EXCEPTION_POINTERS* pointers);
