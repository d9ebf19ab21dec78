// The browser behind the stand-in: a Chromium started headless with a
// profile folder of its own, driven over its DevTools protocol on
// 127.0.0.1.
//
// Where the binary is: the environment variable VEL_LIBCEF_CHROMIUM, else
// the first line of "chromium.path" beside libcef.dll, else Debian's
// browser binary /usr/lib/chromium/chromium (its start script
// /usr/bin/chromium where the binary is elsewhere) through wine's Z: drive.
//
// The profile folder is "VelCef.<browser pid>" in the temporary folder, so
// the watchdog finds the browser of a dead browser process from its pid.
// Wine gives no usable handle to a Linux process: the browser is ended
// over DevTools (Browser.close) and, where that is not enough, by the Linux
// pids whose command line names the profile folder.
//
// Threads: Start and Stop on the UI thread; the session is thread-safe.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/libcef/DevTools.h"

namespace standin {

std::wstring ChromiumBinary();
std::wstring ProfileFolder(DWORD browserPid);
// The path as the Linux side (the browser) sees it under wine; unchanged
// elsewhere.
std::wstring NativePath(const std::wstring& path);

// What the program's engine settings and command line make of the
// browser's own command line.
struct TChromiumOptions {
  // The program's switches in order (name without dashes, value); those the
  // stand-in must own (the profile, the DevTools port, headless) are left
  // out, and the stand-in's own are added only where the program gave none.
  std::vector<std::pair<std::wstring, std::wstring>> Switches;
  std::wstring UserAgent;       // "--user-agent"
  std::wstring Locale;          // "--lang"
  std::wstring AcceptLanguage;  // "--accept-lang"
  std::wstring LogFile;         // "--log-file" with logging on (a Windows path)
  int LogSeverity = 0;          // the engine's severity (99: no log)
  int DebuggingPort = 0;        // 0: any free port
};

// The browser's command line after its binary (tested on its own).
std::wstring ChromiumArguments(const TChromiumOptions& options, const std::wstring& profile);

class TChromium {
 public:
  // Starts the browser and connects to its browser target; false (logged)
  // when it does not come up within timeoutMs.
  bool Start(const TChromiumOptions& options, int timeoutMs = 20000);
  // Closes the browser and waits until its processes are gone (bounded);
  // removes the profile folder. The session is closed but stays valid for
  // browsers that outlive the shutdown.
  void Stop();
  bool Running() const { return FSession && FSession->IsOpen(); }
  TDevToolsSession& Session() { return *FSession; }
  int Port() const { return FPort; }
  // Set once the browsers listen to the browser target's events.
  bool BrowserTargetWatched = false;

 private:
  std::unique_ptr<TDevToolsSession> FSession;
  std::wstring FProfile;
  int FPort = 0;
};

// Ends the browser started for the browser process browserPid (the
// watchdog's job when that process died): Browser.close over DevTools,
// then a kill of the processes still running after timeoutMs.
void EndChromiumOf(DWORD browserPid, int timeoutMs = 3000);

// The browser target's session of the browser now running, for any thread
// (null when none runs). The session stays valid after the browser stops
// (its commands then fail).
TDevToolsSession* RunningBrowserSession();

// Linux pids of the processes whose command line holds the profile folder
// of browserPid (empty where there is no /proc).
std::wstring LinuxPidsOf(DWORD browserPid);

}  // namespace standin
