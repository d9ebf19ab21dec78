// The stand-in's engine runtime: initialisation, the UI thread (the thread
// that called cef_initialize; its tasks run only inside
// cef_do_message_loop_work), the IO thread, the pump-scheduling worker, the
// sub-processes and the shutdown.
//
// Sub-processes: the browser process starts its own executable with
// "--type=watchdog", its command line's switches and "--parent-pid=<pid>",
// after the browser-process handler's on_before_child_process_launch. The
// watchdog ends when the browser process shuts the engine down (exit code
// 0) or dies without doing so (exit code 2, after it ended the browser
// behind the stand-in). A bad watchdog command line exits 1, an unknown
// process type 1.
#pragma once

#include <functional>
#include <string>

namespace standin {

// Exit codes of the sub-process jobs.
constexpr int kExitShutdown = 0;
constexpr int kExitBadCommandLine = 1;
constexpr int kExitBrowserGone = 2;

// Hands fn to the UI thread (it runs inside cef_do_message_loop_work);
// false when the runtime is not running (fn is dropped).
bool PostUITask(std::function<void()> fn);
bool OnUIThread();
// Hands fn to the IO thread; false when the runtime is not running.
bool PostIOTask(std::function<void()> fn);
bool OnIOThread();

class TChromium;
// The browser behind the stand-in, started on first use (UI thread); null
// when it cannot be started or the runtime is not running.
TChromium* SharedChromium();

// The user agent and the language list of the running engine (UTF-8; the
// browser weighs the list itself).
std::string EngineUserAgent();
std::string EngineAcceptLanguage();

// The agent the pages and fetches give when the program sets none: the
// engine's own, with the program's product version in place of Chrome's.
std::wstring DefaultUserAgent(const std::wstring& productVersion);
// The Accept-Language of the settings' list, else of the locale ("de-DE":
// "de-DE,de,en-US,en"), else English.
std::wstring AcceptLanguageOf(const std::wstring& list, const std::wstring& locale);
// The Accept-Language header of such a list ("de-DE,de;q=0.9,en-US;q=0.8").
std::wstring AcceptLanguageHeader(const std::wstring& list);

// Test control: the pid of the watchdog started by cef_initialize (0 for none).
unsigned long WatchdogProcessId();

}  // namespace standin
