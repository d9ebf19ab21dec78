#include "common/OSUtil.h"

#include <mutex>
#include <vector>

#include "common/PathUtil.h"
#include "common/TextConvert.h"
#include "common/keelson.h"

TLogErrorHook LogErrorHook = nullptr;

namespace {

constexpr DWORD ThreadNameExceptionCode = 0x406D1388;

struct TProgramState {
  std::mutex Lock;
  std::wstring ExePath;
  std::wstring ExeFolder;
  std::wstring MainThreadName;
};

TProgramState& ProgramState() {
  static TProgramState state;
  return state;
}

DWORD MainThreadIdValue() {
  static const DWORD id = GetCurrentThreadId();
  return id;
}

// The unit's start: main thread id and program path are taken while the
// program initialises (on its main thread).
struct TUnitStart {
  TUnitStart() {
    MainThreadIdValue();
    (void)GetExePath();
  }
};
const TUnitStart UnitStart;

std::once_flag ExePathOnce;

void EnsureExePath() {
  std::call_once(ExePathOnce, [] {
    std::wstring path = ExpandPath(CommandLineParam(0));
    std::lock_guard<std::mutex> lock(ProgramState().Lock);
    if (ProgramState().ExePath.empty()) {
      ProgramState().ExePath = path;
      ProgramState().ExeFolder = IncludeTrailingSlash(ExtractFolderPart(path));
    }
  });
}

using TSetThreadDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using TGetThreadDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

FARPROC Kernel32Proc(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel ? GetProcAddress(kernel, name) : nullptr;
}

LONG CALLBACK SwallowThreadNameException(PEXCEPTION_POINTERS info) {
  if (info && info->ExceptionRecord &&
      info->ExceptionRecord->ExceptionCode == ThreadNameExceptionCode)
    return EXCEPTION_CONTINUE_EXECUTION;
  return EXCEPTION_CONTINUE_SEARCH;
}

// Tells an attached debugger the thread's name; without one the
// notification is swallowed here.
void RaiseThreadNameNotification(const std::string& ansiName) {
  // The debugger's record: type 0x1000, the name, -1 (the calling thread),
  // flags 0; four argument words in a 32-bit program.
  struct TThreadNameInfo {
    DWORD Type;
    LPCSTR Name;
    DWORD ThreadId;
    DWORD Flags;
  } info = {0x1000, ansiName.c_str(), static_cast<DWORD>(-1), 0};
  PVOID handler = AddVectoredExceptionHandler(1, SwallowThreadNameException);
  if (!handler) return;
  RaiseException(ThreadNameExceptionCode, 0, sizeof(info) / sizeof(ULONG_PTR),
                 reinterpret_cast<const ULONG_PTR*>(&info));
  RemoveVectoredExceptionHandler(handler);
}

}  // namespace

// ---------------------------------------------------------------- FPU and SSE

uint16_t ReadFpuControlWord() {
  uint16_t cw = 0;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

void WriteFpuControlWord(uint16_t cw) { asm volatile("fldcw %0" : : "m"(cw)); }

uint32_t ReadMxcsr() {
  uint32_t value = 0;
  asm volatile("stmxcsr %0" : "=m"(value));
  return value;
}

void WriteMxcsr(uint32_t value) { asm volatile("ldmxcsr %0" : : "m"(value)); }

// ------------------------------------------------------------------- errors

void LogOSError(const wchar_t* tag, const std::wstring& text) {
  TLogErrorHook hook = LogErrorHook;
  if (hook) hook(tag, text);
}

std::wstring SysErrorMessage(uint32_t errorCode) {
  wchar_t* buffer = nullptr;
  DWORD len = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, errorCode, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = len && buffer ? std::wstring(buffer, len) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' ||
                           text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  return text;
}

void RaiseLastOSError() {
  DWORD code = GetLastError();
  std::wstring message = SysErrorMessage(code);
  if (message.empty())
    message = L"System Error. Code: " + std::to_wstring(code);
  throw EOSError(code, message);
}

// -------------------------------------------------- environment and folders

std::wstring CallBufferApi(uint32_t firstSize, const TBufferApi& api) {
  std::vector<wchar_t> buffer(firstSize + 1, L'\0');
  int64_t result = api(buffer.data(), firstSize);
  if (result > static_cast<int64_t>(firstSize) && result < 0x7FFFFFFF) {
    uint32_t size = static_cast<uint32_t>(result);
    buffer.assign(size + 1, L'\0');
    result = api(buffer.data(), size);
    if (result > static_cast<int64_t>(size)) return std::wstring();
  }
  if (result <= 0) return std::wstring();
  buffer.back() = L'\0';
  return std::wstring(buffer.data());
}

std::wstring GetTempFolder() {
  return CallBufferApi(MAX_PATH, [](wchar_t* b, uint32_t n) {
    return static_cast<int64_t>(GetTempPathW(n, b));
  });
}

std::wstring GetSystemFolder() {
  return CallBufferApi(MAX_PATH, [](wchar_t* b, uint32_t n) {
    return static_cast<int64_t>(GetSystemDirectoryW(b, n));
  });
}

std::wstring ExpandEnvVars(const std::wstring& s) {
  return CallBufferApi(MAX_PATH, [&](wchar_t* b, uint32_t n) {
    return static_cast<int64_t>(ExpandEnvironmentStringsW(s.c_str(), b, n));
  });
}

std::wstring GetEnvVar(const std::wstring& name) {
  if (name.empty()) return std::wstring();
  return CallBufferApi(1024, [&](wchar_t* b, uint32_t n) {
    return static_cast<int64_t>(GetEnvironmentVariableW(name.c_str(), b, n));
  });
}

std::wstring GetLongPath(const std::wstring& s) {
  if (s.empty()) return std::wstring();
  return CallBufferApi(MAX_PATH, [&](wchar_t* b, uint32_t n) {
    return static_cast<int64_t>(GetLongPathNameW(s.c_str(), b, n));
  });
}

std::wstring GetModulePath(HMODULE module) {
  return CallBufferApi(MAX_PATH, [&](wchar_t* b, uint32_t n) {
    return static_cast<int64_t>(GetModuleFileNameW(module, b, n));
  });
}

std::string GetModulePathAnsi(HMODULE module) {
  return TextToCodePage(CP_ACP, GetModulePath(module));
}

bool GetEnvironmentList(TUnicodeStringList& list) {
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return false;
  for (const wchar_t* p = block; *p;) {
    std::wstring entry(p);
    if (entry[0] != L'=') list.Add(entry);
    p += entry.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return true;
}

// ------------------------------------------------------------- command line

std::wstring_view ParseNextParam(std::wstring_view text, std::wstring& token) {
  token.clear();
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (text[i] >= 1 && text[i] <= 32)
      ++i;
    else if (text[i] == L'"' && i + 1 < n && text[i + 1] == L'"')
      i += 2;
    else
      break;
  }
  while (i < n && text[i] > 32) {
    if (text[i] == L'"') {
      ++i;
      while (i < n && text[i] != L'"' && text[i] != 0) token += text[i++];
      if (i < n && text[i] == L'"') ++i;
    } else {
      token += text[i++];
    }
  }
  return text.substr(i);
}

std::wstring CommandLineParamOf(const std::wstring& commandLine, int32_t i) {
  if (i < 0) return std::wstring();
  std::wstring token;
  std::wstring_view rest = ParseNextParam(commandLine, token);
  for (int32_t k = 1; k <= i; ++k) {
    rest = ParseNextParam(rest, token);
    if (token.empty()) break;
  }
  return token;
}

int32_t CommandLineParamCountOf(const std::wstring& commandLine) {
  std::wstring token;
  std::wstring_view rest = ParseNextParam(commandLine, token);
  int32_t count = 0;
  for (;;) {
    rest = ParseNextParam(rest, token);
    if (token.empty()) return count;
    ++count;
  }
}

std::wstring CommandLineParam(int32_t i) {
  if (i == 0) return GetModulePath(nullptr);
  const wchar_t* line = GetCommandLineW();
  return CommandLineParamOf(line ? line : L"", i);
}

int32_t CommandLineParamCount() {
  const wchar_t* line = GetCommandLineW();
  return CommandLineParamCountOf(line ? line : L"");
}

// ------------------------------------------------------ program and threads

std::wstring GetExePath() {
  EnsureExePath();
  std::lock_guard<std::mutex> lock(ProgramState().Lock);
  return ProgramState().ExePath;
}

std::wstring GetExeFolder() {
  EnsureExePath();
  std::lock_guard<std::mutex> lock(ProgramState().Lock);
  return ProgramState().ExeFolder;
}

void SetExePath(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(ProgramState().Lock);
  ProgramState().ExePath = path;
  ProgramState().ExeFolder = IncludeTrailingSlash(ExtractFolderPart(path));
}

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

uint32_t GetMainThreadId() { return MainThreadIdValue(); }

uint32_t GetOwnProcessId() { return GetCurrentProcessId(); }

uint64_t TTickCount::Now() { return GetTickCount64(); }

void SetCurrentThreadName(const std::wstring& name) {
  try {
    if (CurrentThreadId() == GetMainThreadId()) {
      std::lock_guard<std::mutex> lock(ProgramState().Lock);
      ProgramState().MainThreadName = name;
    }
    auto setDescription = reinterpret_cast<TSetThreadDescription>(
        reinterpret_cast<void*>(Kernel32Proc("SetThreadDescription")));
    if (setDescription) setDescription(GetCurrentThread(), name.c_str());
    std::string ansiName = TextToCodePage(CP_ACP, name);
    if (!ansiName.empty()) RaiseThreadNameNotification(ansiName);
  } catch (...) {
  }
}

std::wstring GetCurrentThreadName() {
  auto getDescription = reinterpret_cast<TGetThreadDescription>(
      reinterpret_cast<void*>(Kernel32Proc("GetThreadDescription")));
  PWSTR description = nullptr;
  if (getDescription && SUCCEEDED(getDescription(GetCurrentThread(), &description))) {
    std::wstring result = description ? description : L"";
    if (description) LocalFree(description);
    return result;
  }
  if (CurrentThreadId() == GetMainThreadId()) {
    std::lock_guard<std::mutex> lock(ProgramState().Lock);
    return ProgramState().MainThreadName;
  }
  return std::wstring();
}

// -------------------------------------------------------------- DLL loading

HMODULE LoadDllWithOptions(const std::wstring& path, uint32_t options) {
  const bool ownFolder = (options & ldoOwnFolderFirst) != 0;
  const bool quiet = (options & ldoQuietKeepFpu) != 0;
  if (ownFolder)
    SetDllDirectoryW(IncludeTrailingSlash(ExtractFolderPart(path)).c_str());
  UINT oldErrorMode = 0;
  uint16_t fpuControl = 0;
  uint32_t mxcsr = 0;
  if (quiet) {
    oldErrorMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    fpuControl = ReadFpuControlWord();
    mxcsr = ReadMxcsr();
  }
  HMODULE module = LoadLibraryW(path.c_str());
  if (quiet) {
    WriteMxcsr(mxcsr);
    WriteFpuControlWord(fpuControl);
    SetErrorMode(oldErrorMode);
  }
  if (ownFolder) SetDllDirectoryW(GetSafeDllDirectory());
  return module;
}

bool FreeDll(HMODULE module) { return module && FreeLibrary(module); }

FARPROC GetProcAddressAnsi(HMODULE module, const std::string& name) {
  if (!module) return nullptr;
  return GetProcAddress(module, name.c_str());
}
