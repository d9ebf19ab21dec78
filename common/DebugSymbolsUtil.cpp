/*
 * Turns code addresses into procedure names, source files and line numbers through a symbol DLL
 * that is loaded and bound at run time. The bound entries, the DLL name and two status flags form
 * one process-wide state behind a lock. InitSymbols must succeed before the queries can answer,
 * since they do no binding themselves and return false while no engine is bound. A query runs
 * through the wide entry when the DLL exports it, otherwise through the ANSI one, with the text
 * converted. TDebugInfoSymbols sits on top: it makes its module known to the engine, then fills a
 * location from a symbol query and an optional line query.
 */
#include "common/DebugSymbolsUtil.h"

#include <cstddef>
#include <mutex>
#include <vector>

#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/TextConvert.h"

namespace {

// ---- the engine's records (published layouts)

#if defined(_WIN64)
using TSymAddr = DWORD64;
#else
using TSymAddr = DWORD;
#endif

// The engine writes straight into these records, so field order and widths must stay as they are.
// Only the character type differs between the wide and ANSI forms, which lets one template serve
// both.
template <class TChar>
struct TSymModuleInfo {
  DWORD SizeOfStruct;
  TSymAddr BaseOfImage;
  DWORD ImageSize;
  DWORD TimeDateStamp;
  DWORD CheckSum;
  DWORD NumSyms;
  DWORD SymType;
  TChar ModuleName[32];
  TChar ImageName[256];
  TChar LoadedImageName[256];
};
using TSymModuleInfoW = TSymModuleInfo<WCHAR>;
using TSymModuleInfoA = TSymModuleInfo<CHAR>;

template <class TChar>
struct TSymSymbol {
  DWORD SizeOfStruct;
  TSymAddr Address;
  DWORD Size;
  DWORD Flags;
  DWORD MaxNameLength;
  // First character of a name that runs on past the record; QuerySymbol allocates the room behind
  // it.
  TChar Name[1];
};

template <class TChar>
struct TSymLine {
  DWORD SizeOfStruct;
  PVOID Key;
  DWORD LineNumber;
  // Set by the engine to point at its text, so QueryLine copies the string while the caller still
  // holds the lock.
  TChar* FileName;
  TSymAddr Address;
};

#if defined(__i386__)
static_assert(sizeof(TSymModuleInfoW) == 1116);
static_assert(sizeof(TSymModuleInfoA) == 572);
static_assert(offsetof(TSymSymbol<WCHAR>, Name) == 20);
// The engine checks SizeOfStruct against the padded C size of its record
// (24 bytes, not the 21 or 22 bytes up to the first name character).
static_assert(sizeof(TSymSymbol<CHAR>) == 24 && sizeof(TSymSymbol<WCHAR>) == 24);
static_assert(sizeof(TSymLine<CHAR>) == 20);
#endif

constexpr DWORD MaxSymbolName = 1000;
constexpr DWORD SymTypeNone = 0;
constexpr DWORD SymTypeExport = 4;

// ---- the bound entries

using TSymInitialize = BOOL(WINAPI*)(HANDLE, PCSTR, BOOL);
using TSymInitializeW = BOOL(WINAPI*)(HANDLE, PCWSTR, BOOL);
using TSymGetOptions = DWORD(WINAPI*)();
using TSymSetOptions = DWORD(WINAPI*)(DWORD);
using TSymCleanup = BOOL(WINAPI*)(HANDLE);
using TSymGetSymFromAddr = BOOL(WINAPI*)(HANDLE, TSymAddr, TSymAddr*, TSymSymbol<CHAR>*);
using TSymGetSymFromAddrW = BOOL(WINAPI*)(HANDLE, TSymAddr, TSymAddr*, TSymSymbol<WCHAR>*);
using TSymGetModuleInfo = BOOL(WINAPI*)(HANDLE, TSymAddr, TSymModuleInfoA*);
using TSymGetModuleInfoW = BOOL(WINAPI*)(HANDLE, TSymAddr, TSymModuleInfoW*);
using TSymLoadModule = TSymAddr(WINAPI*)(HANDLE, HANDLE, PCSTR, PCSTR, TSymAddr, DWORD);
using TSymGetLineFromAddr = BOOL(WINAPI*)(HANDLE, TSymAddr, PDWORD, TSymLine<CHAR>*);
using TSymGetLineFromAddrW = BOOL(WINAPI*)(HANDLE, TSymAddr, PDWORD, TSymLine<WCHAR>*);

// A null pointer means that the entry is not bound. Replacing the whole record with a fresh one is
// how unbinding clears every entry at once.
struct TSymbolEngine {
  HMODULE Module = nullptr;
  TSymInitialize SymInitialize = nullptr;
  TSymInitializeW SymInitializeW = nullptr;
  TSymGetOptions SymGetOptions = nullptr;
  TSymSetOptions SymSetOptions = nullptr;
  TSymCleanup SymCleanup = nullptr;
  TSymGetSymFromAddr SymGetSymFromAddr = nullptr;
  TSymGetSymFromAddrW SymGetSymFromAddrW = nullptr;
  TSymGetModuleInfo SymGetModuleInfo = nullptr;
  TSymGetModuleInfoW SymGetModuleInfoW = nullptr;
  TSymLoadModule SymLoadModule = nullptr;
  TSymGetLineFromAddr SymGetLineFromAddr = nullptr;
  TSymGetLineFromAddrW SymGetLineFromAddrW = nullptr;
};

struct TSymbolState {
  // Recursive because InitSymbols calls BindSymbolEngine, which calls UnbindSymbolEngine, and each
  // of them takes the lock again on the same thread.
  std::recursive_mutex Lock;
  TSymbolEngine Engine;
  std::wstring DllName = L"imagehlp.dll";
  // Remembers a failed bind so that InitSymbols does not try to load the DLL again for each
  // module; CleanupSymbols resets it.
  bool BindFailed = false;
  bool Initialized = false;
};

TSymbolState& State() {
  static TSymbolState state;
  return state;
}

template <class F>
void Resolve(HMODULE module, const char* name, F& slot) {
  slot = GetProcAs<F>(module, name);
}

#if defined(_WIN64)
// Adjacent literals join, so on 64-bit targets "SymLoadModule" becomes "SymLoadModule64", the
// entry that takes the 64-bit addresses of TSymAddr.
#define VEL_SYM64(name) name "64"
#else
#define VEL_SYM64(name) name
#endif

TSymAddr AddressOf(const void* p) { return static_cast<TSymAddr>(reinterpret_cast<uintptr_t>(p)); }

// The engine's texts in either form, as wide text.
std::wstring EngineText(const WCHAR* s) { return s ? s : L""; }
// Overload resolution on the record's character type picks this form for ANSI records, where the
// bytes are in the system's ANSI code page. Null gives an empty text in both forms.
std::wstring EngineText(const CHAR* s) { return CodePageToText(CP_ACP, s ? s : ""); }

// One call of the wide or the ANSI form of each query; the record differs
// only in its character type.
template <class TChar>
bool QueryModuleInfo(BOOL(WINAPI* query)(HANDLE, TSymAddr, TSymModuleInfo<TChar>*), HANDLE process,
                     HMODULE module, uint64_t& baseOfImage, uint32_t& symType) {
  TSymModuleInfo<TChar> info{};
  // The size tells the engine which record layout it was handed, so it has to be set before the
  // call.
  info.SizeOfStruct = sizeof(info);
  if (!query(process, AddressOf(module), &info)) return false;
  baseOfImage = info.BaseOfImage;
  symType = info.SymType;
  return true;
}

template <class TChar>
bool QuerySymbol(BOOL(WINAPI* query)(HANDLE, TSymAddr, TSymAddr*, TSymSymbol<TChar>*),
                 HANDLE process, const void* address, uint64_t& displacement,
                 std::wstring& name) {
  // Room for the header, MaxSymbolName characters and a terminator. On i686 the wide form takes 20
  // + 2 * 1001 = 2022 bytes and the ANSI form 20 + 1001 = 1021. The vector starts zeroed, so a
  // name that fills all 1000 characters still ends in a null.
  std::vector<uint8_t> buffer(offsetof(TSymSymbol<TChar>, Name) +
                              sizeof(TChar) * (MaxSymbolName + 1));
  auto* symbol = reinterpret_cast<TSymSymbol<TChar>*>(buffer.data());
  // The size of the fixed record, not of the buffer; the space for the name is announced
  // separately in MaxNameLength, in characters.
  symbol->SizeOfStruct = sizeof(TSymSymbol<TChar>);
  symbol->MaxNameLength = MaxSymbolName;
  TSymAddr offset = 0;
  if (!query(process, AddressOf(address), &offset, symbol)) return false;
  name = EngineText(symbol->Name);
  displacement = offset;
  return true;
}

template <class TChar>
bool QueryLine(BOOL(WINAPI* query)(HANDLE, TSymAddr, PDWORD, TSymLine<TChar>*), HANDLE process,
               const void* address, std::wstring& fileName, uint32_t& displacement,
               uint32_t& lineNumber) {
  TSymLine<TChar> line{};
  line.SizeOfStruct = sizeof(line);
  DWORD offset = 0;
  if (!query(process, AddressOf(address), &offset, &line)) return false;
  fileName = EngineText(line.FileName);
  lineNumber = line.LineNumber;
  displacement = offset;
  return true;
}

}  // namespace

// The new name takes effect at the next bind only. Once InitSymbols has succeeded or has recorded
// a failed bind, CleanupSymbols has to run before it will load the other DLL.
std::wstring SetSymbolEngineDllName(const std::wstring& fileName) {
  std::lock_guard<std::recursive_mutex> lock(State().Lock);
  std::wstring previous = State().DllName;
  State().DllName = fileName;
  return previous;
}

bool BindSymbolEngine() {
  TSymbolState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.Lock);
  // Releases an earlier binding first, so that its module reference is not lost when the table is
  // overwritten.
  UnbindSymbolEngine();
  HMODULE module = LoadDllWithOptions(s.DllName, ldoQuietKeepFpu);
  if (!module) return false;
  TSymbolEngine& e = s.Engine;
  e.Module = module;
  Resolve(module, "SymInitialize", e.SymInitialize);
  Resolve(module, "SymInitializeW", e.SymInitializeW);
  Resolve(module, "SymGetOptions", e.SymGetOptions);
  Resolve(module, "SymSetOptions", e.SymSetOptions);
  Resolve(module, "SymCleanup", e.SymCleanup);
  Resolve(module, VEL_SYM64("SymGetSymFromAddr"), e.SymGetSymFromAddr);
  Resolve(module, VEL_SYM64("SymGetSymFromAddrW"), e.SymGetSymFromAddrW);
  Resolve(module, VEL_SYM64("SymGetModuleInfo"), e.SymGetModuleInfo);
  Resolve(module, VEL_SYM64("SymGetModuleInfoW"), e.SymGetModuleInfoW);
  Resolve(module, VEL_SYM64("SymLoadModule"), e.SymLoadModule);
  Resolve(module, VEL_SYM64("SymGetLineFromAddr"), e.SymGetLineFromAddr);
  Resolve(module, VEL_SYM64("SymGetLineFromAddrW"), e.SymGetLineFromAddrW);
  // Each query needs at least one of its two forms. The line entries are left out on purpose:
  // without them LineFromAddr returns false and locations still carry a procedure name.
  const bool complete = e.SymGetOptions && e.SymSetOptions && e.SymCleanup && e.SymLoadModule &&
                        (e.SymInitialize || e.SymInitializeW) &&
                        (e.SymGetSymFromAddr || e.SymGetSymFromAddrW) &&
                        (e.SymGetModuleInfo || e.SymGetModuleInfoW);
  if (!complete) UnbindSymbolEngine();
  return complete;
}

bool UnbindSymbolEngine() {
  TSymbolState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.Lock);
  HMODULE module = s.Engine.Module;
  // The table is emptied before the DLL is freed, so no entry is left pointing into unloaded code.
  s.Engine = TSymbolEngine();
  if (!module) return false;
  FreeDll(module);
  return true;
}

// Appends the values in the order of the environment list, without removing duplicates. With the
// folder C:\app and the entry "_NT_SYMBOL_PATH=D:\sym" the result is "C:\app;D:\sym". The name
// match is case-sensitive, and an entry shorter than the prefix simply does not match.
std::wstring BuildSymbolSearchPath(const std::wstring& currentFolder,
                                   const TUnicodeStringList& environment) {
  static const std::wstring prefixes[] = {L"_NT_SYMBOL_PATH=", L"_NT_ALTERNATE_SYMBOL_PATH="};
  std::wstring path = currentFolder;
  for (int32_t i = 0; i < environment.Count(); ++i) {
    const std::wstring& entry = environment.Get(i);
    for (const std::wstring& prefix : prefixes)
      if (entry.compare(0, prefix.size(), prefix) == 0)
        path += L";" + entry.substr(prefix.size());
  }
  return path;
}

bool InitSymbols() {
  TSymbolState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.Lock);
  // Makes repeated calls cheap: a success and a failed bind are both final until CleanupSymbols. A
  // failed engine initialisation sets neither flag, so the next call starts over.
  if (s.BindFailed || s.Initialized) return s.Initialized;
  s.BindFailed = !BindSymbolEngine();
  if (s.BindFailed) return false;
  TUnicodeStringList environment;
  GetEnvironmentList(environment);
  const std::wstring path = BuildSymbolSearchPath(GetCurrentFolder(), environment);
  TSymbolEngine& e = s.Engine;
  // FALSE keeps the engine from loading symbols for every module of the process; InitializeSource
  // loads them one module at a time instead.
  const BOOL ok = e.SymInitializeW
                      ? e.SymInitializeW(GetCurrentProcess(), path.c_str(), FALSE)
                      : e.SymInitialize(GetCurrentProcess(), TextToCodePage(CP_ACP, path).c_str(),
                                        FALSE);
  // Ends with bits 0x2 and 0x100 clear and bits 0x10, 0x200 and 0x2000 set, and keeps all others.
  // For example, options 0x106 become 0x2214.
  if (ok) e.SymSetOptions((e.SymGetOptions() & ~0x2312u) | 0x2210u);
  s.Initialized = ok != FALSE;
  if (!s.Initialized) UnbindSymbolEngine();
  return s.Initialized;
}

// Returns true when there was nothing to clean up. SymCleanup has to run before the unbind, which
// drops its pointer and the DLL.
bool CleanupSymbols() {
  TSymbolState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.Lock);
  bool result = true;
  if (s.Initialized && s.Engine.SymCleanup)
    result = s.Engine.SymCleanup(GetCurrentProcess()) != FALSE;
  s.Initialized = false;
  s.BindFailed = false;
  UnbindSymbolEngine();
  return result;
}

// The outputs are zeroed first, so a failed query leaves no stale values. When the wide entry
// exists its answer is final; a failure is not retried through the ANSI one.
bool SymbolModuleInfo(HANDLE process, HMODULE module, uint64_t& baseOfImage,
                      uint32_t& symType) {
  TSymbolState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.Lock);
  baseOfImage = 0;
  symType = 0;
  if (s.Engine.SymGetModuleInfoW)
    return QueryModuleInfo(s.Engine.SymGetModuleInfoW, process, module, baseOfImage, symType);
  if (s.Engine.SymGetModuleInfo)
    return QueryModuleInfo(s.Engine.SymGetModuleInfo, process, module, baseOfImage, symType);
  return false;
}

bool SymbolFromAddr(HANDLE process, const void* address, uint64_t& displacement,
                    std::wstring& name) {
  TSymbolState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.Lock);
  displacement = 0;
  name.clear();
  if (s.Engine.SymGetSymFromAddrW)
    return QuerySymbol(s.Engine.SymGetSymFromAddrW, process, address, displacement, name);
  if (s.Engine.SymGetSymFromAddr)
    return QuerySymbol(s.Engine.SymGetSymFromAddr, process, address, displacement, name);
  return false;
}

bool LineFromAddr(HANDLE process, const void* address, std::wstring& fileName,
                  uint32_t& displacement, uint32_t& lineNumber) {
  TSymbolState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.Lock);
  fileName.clear();
  displacement = 0;
  lineNumber = 0;
  if (s.Engine.SymGetLineFromAddrW)
    return QueryLine(s.Engine.SymGetLineFromAddrW, process, address, fileName, displacement,
                     lineNumber);
  if (s.Engine.SymGetLineFromAddr)
    return QueryLine(s.Engine.SymGetLineFromAddr, process, address, fileName, displacement,
                     lineNumber);
  return false;
}

bool LoadSymbolModule(HANDLE process, HMODULE module) {
  TSymbolState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.Lock);
  if (!s.Engine.SymLoadModule) return false;
  const std::string path = GetModulePathAnsi(module);
  // The module handle is the module's load address, so passing it as the base makes the engine's
  // addresses match those of the running process.
  return s.Engine.SymLoadModule(process, nullptr, path.c_str(), nullptr, AddressOf(module), 0) !=
         0;
}

// ================================================================ TDebugInfoSymbols

bool TDebugInfoSymbols::InitializeSource() {
  if (!InitSymbols()) return false;
  uint64_t base = 0;
  uint32_t symType = 0;
  // Asks before loading, because the engine may already know the module. Loading alone tells
  // nothing about the symbols found, hence the second query.
  bool known = SymbolModuleInfo(GetCurrentProcess(), Module(), base, symType);
  if (!known && LoadSymbolModule(GetCurrentProcess(), Module()))
    known = SymbolModuleInfo(GetCurrentProcess(), Module(), base, symType);
  // Export-only symbols are turned down as well as none, so a module counts as covered only when
  // the engine found some other kind of symbol information.
  return known && base != 0 && symType != SymTypeNone && symType != SymTypeExport;
}

// Leaves info untouched when no symbol is found. A missing line is no failure: the result is still
// true and the three line fields keep what the caller had in them.
bool TDebugInfoSymbols::GetLocationInfo(const void* address, TLocationInfo& info) {
  uint64_t displacement = 0;
  std::wstring name;
  if (!SymbolFromAddr(GetCurrentProcess(), address, displacement, name)) return false;
  info.DebugInfo = this;
  info.Address = address;
  info.BinaryFileName = GetModulePath(Module());
  // Distance from the symbol's start: an address of 0x401234 inside a procedure at 0x401200 gives
  // 52.
  info.OffsetFromProcName = static_cast<int32_t>(displacement);
  info.ProcedureName = name;
  std::wstring fileName;
  uint32_t lineDisplacement = 0, lineNumber = 0;
  if (LineFromAddr(GetCurrentProcess(), address, fileName, lineDisplacement, lineNumber)) {
    info.LineNumber = static_cast<int32_t>(lineNumber);
    info.SourceName = fileName;
    info.OffsetFromLineNumber = static_cast<int32_t>(lineDisplacement);
  }
  return true;
}
