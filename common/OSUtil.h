// OSUtil: the thin layer over the process: environment and system folders,
// the command line, the program's own path, thread and process ids,
// millisecond tick stamps, thread names and DLL loading.
// (Path text: PathUtil.h; files and folders: FileUtil.h.)
//
// State: the program path and folder, the main thread's id (both taken when
// the unit starts) and the main thread's remembered name.
// Threads: every routine may be called from any thread; the main-thread name
// is written only by the main thread.
// Failures give false / empty / none; nothing raises.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/Exceptions.h"
#include "common/StringLists.h"

// Error lines of the OS layer and the streams go through this hook; the log
// writer sets it (tag, text). Unset: nothing is written.
using TLogErrorHook = void (*)(const wchar_t* tag, const std::wstring& text);
extern TLogErrorHook LogErrorHook;
void LogOSError(const wchar_t* tag, const std::wstring& text);

// An operating-system error; Message is the system's text for ErrorCode.
class EOSError : public Exception {
 public:
  EOSError(uint32_t errorCode, const std::wstring& message)
      : Exception(message), ErrorCode(errorCode) {}
  uint32_t ErrorCode;
};
// The system's message text for an error code (trailing line break removed).
std::wstring SysErrorMessage(uint32_t errorCode);
// Raises EOSError for GetLastError.
[[noreturn]] void RaiseLastOSError();

// Calls api(buffer, size) with a buffer of firstSize characters; when the
// answer is larger than the buffer, once more with the size asked for. The
// result is cut at the first NUL; 0 (or less) is a failure and gives "".
using TBufferApi = std::function<int64_t(wchar_t* buffer, uint32_t size)>;
std::wstring CallBufferApi(uint32_t firstSize, const TBufferApi& api);

std::wstring GetTempFolder();   // with its trailing "\"
std::wstring GetSystemFolder();
std::wstring ExpandEnvVars(const std::wstring& s);
std::wstring GetEnvVar(const std::wstring& name);  // empty when unset
std::wstring GetLongPath(const std::wstring& s);   // empty on failure
// File path of a loaded module (null = the program).
std::wstring GetModulePath(HMODULE module = nullptr);
std::string GetModulePathAnsi(HMODULE module = nullptr);  // system code page
// Adds every "NAME=value" of the process environment except the per-drive
// entries starting with "=". False when the block cannot be had.
bool GetEnvironmentList(TUnicodeStringList& list);

// One command-line token (quotes group, are removed, and never escape);
// returns the rest of the text after the token.
std::wstring_view ParseNextParam(std::wstring_view text, std::wstring& token);
// 0: the program's module path; i >= 1: the i-th token after the program
// name; empty when the tokens run out.
std::wstring CommandLineParam(int32_t i);
int32_t CommandLineParamCount();
// The same over a given command line (program name token first).
std::wstring CommandLineParamOf(const std::wstring& commandLine, int32_t i);
int32_t CommandLineParamCountOf(const std::wstring& commandLine);

std::wstring GetExePath();
std::wstring GetExeFolder();  // with a trailing "\"
void SetExePath(const std::wstring& path);

uint32_t CurrentThreadId();
uint32_t GetMainThreadId();
uint32_t GetOwnProcessId();

// A 64-bit millisecond stamp of the system's tick counter; zero = not started.
struct TTickCount {
  uint64_t FValue = 0;

  static uint64_t Now();
  void Start() { FValue = Now(); }
  void Clear() { FValue = 0; }
  bool IsZero() const { return FValue == 0; }
  // Milliseconds since the stamp.
  uint64_t Elapsed() const { return Now() - FValue; }
  // True when not started or at least ms have passed.
  bool Expired(uint64_t ms) const { return IsZero() || Elapsed() >= ms; }
};

// Sets the thread's description and tells an attached debugger the name.
void SetCurrentThreadName(const std::wstring& name);
std::wstring GetCurrentThreadName();

// The calling thread's x87 control word and SSE control/status register.
uint16_t ReadFpuControlWord();
void WriteFpuControlWord(uint16_t cw);
uint32_t ReadMxcsr();
void WriteMxcsr(uint32_t value);

// Options of LoadDllWithOptions.
constexpr uint32_t ldoQuietKeepFpu = 1;    // no error boxes; FPU/SSE modes kept
constexpr uint32_t ldoOwnFolderFirst = 2;  // the DLL's folder as DLL directory
// The module handle or null.
HMODULE LoadDllWithOptions(const std::wstring& path, uint32_t options);
bool FreeDll(HMODULE module);
FARPROC GetProcAddressAnsi(HMODULE module, const std::string& name);
// The export `name` of `module` as a function pointer of type F, or null
// (also for a null module). The one place where an export's address becomes
// a typed function pointer: the cast goes through void*, which GCC accepts
// for every function type on both targets.
template <class F>
F GetProcAs(HMODULE module, const char* name) {
  return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                : nullptr;
}
