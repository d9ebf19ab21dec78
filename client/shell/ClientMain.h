// ClientMain: the client's start-up and shutdown, from the process start
// to its end (one routine called by the program block with the product's
// settings class).
//
// Start-up: settings and log, the engine sub-process role, the folder
// check, the maintenance switches ("-uninstall", "/updated",
// "-globalcleaning", "-updateonly"), the single-instance mutex and the
// hand-over to a running client, the run-time libraries (zlib1.dll,
// libcurl.dll with the DNS cache, the update library), the HTTP service,
// the update phase, the main window and its message loop, the restart.
// Shutdown: the fixed order S1 .. S11, run by every way the start ends.
// Units built separately are reached through ClientSeams (ClientSeams.h).
//
// Threads: main thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/shell/Common.h"

using TSettingsFactory = std::function<std::unique_ptr<TAppSettings>()>;

// Runs the client; the process exit code (0 in general; the engine's in a
// sub-process; the content update's result with "-updateonly", and 1 when
// the engine does not start there).
int32_t ClientMain(const TSettingsFactory& createSettings);

// The start-up pieces, public for tests.
// Logs the x87 and SSE control words ("Default"), sets 0x027F and the SSE
// masks, logs them again ("Set").
void SetFpuControl();
// Creates the named mutex of the settings' ProgramId (initially owned);
// lastError receives GetLastError right after the call.
HANDLE CreateInstanceMutex(const std::wstring& programId, DWORD& lastError);
// The error box for a run-time library that cannot be bound, then the file
// is deleted from the program folder.
void ReportMissingLibrary(const std::wstring& fileName);
