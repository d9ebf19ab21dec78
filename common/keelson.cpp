/*
 * Keeps a program running where a delay-loaded DLL or function is absent, by answering the
 * delay-load helper's failure notifications with local routines. A static object installs
 * DelayLoadFailureHook early in start-up and, in the program module only, narrows the process's
 * DLL search order. On a failure the hook consults the table of GetDelayFallbacks, first to stand
 * in for the DLL and then to supply the function; what the table does not list goes to the hook
 * kept in gPreviousHook. The fallbacks mostly just report failure in the manner of the function
 * they replace, while FbGetTickCount64 computes a usable answer.
 */
#include "common/keelson.h"

#include <atomic>
#include <cstddef>
#include <cstring>

// The image base of the module this code is linked into (set by the linker).
extern "C" IMAGE_DOS_HEADER __ImageBase;

// Referenced by the link options of the library so that this unit (and with it
// its start-up) is linked into every program even when nothing calls it.
extern "C" int KeelsonUnitAnchor;
// Takes its C linkage from the declaration above, so link options can name it without C++ name
// mangling. A rename here has to be repeated in those options.
int KeelsonUnitAnchor = 0;

namespace {

// Negative as a LONG (-1073741822), so a status test that asks for a value >= 0 reads it as
// failure.
constexpr LONG kStatusNotImplemented = static_cast<LONG>(0xC0000002);
// For functions that return their error code directly: it is not zero, so a comparison with
// ERROR_SUCCESS fails.
constexpr DWORD kCallNotImplemented = ERROR_CALL_NOT_IMPLEMENTED;  // 120
constexpr DWORD kSafeSearchFlags = 0xC00;  // SEARCH_SYSTEM32 | SEARCH_USER_DIRS

// The text handed to SetDllDirectoryW: empty, not absent.
const wchar_t kSafeDllDirectory[] = L"";

// The hook that was installed before this unit's own; null when there was none. It is
// constant-initialised, like the tick state below, so it is valid before any constructor runs,
// including that of gKeelsonUnit.
std::atomic<PfnDliHook> gPreviousHook{nullptr};

// ---- GetTickCount64 fallback state ----------------------------------------

// Null stands for GetTickCount (whose imported address is no constant).
std::atomic<TTickSource> gTickSource{nullptr};
// The part of the 64-bit count above the 32-bit tick, a multiple of 2^32.
std::atomic<uint64_t> gTickBase{0};
// The tick of the latest call; a lower one in the next call is taken as a wrap.
std::atomic<uint32_t> gLastTick{0};

// ---- Stack size of a routine, from its type --------------------------------

#if defined(__i386__)
template <typename R, typename... A>
constexpr uint32_t StackBytes(R(__stdcall*)(A...)) {
  // A stdcall routine removes its own arguments, each rounded up to a multiple of 4 bytes. A
  // 1-byte BOOLEAN thus counts 4 and a ULONG64 counts 8. The trailing 0u gives an empty argument
  // list the result 0.
  return ((static_cast<uint32_t>((sizeof(A) + 3) & ~std::size_t{3})) + ... + 0u);
}
template <typename R, typename... A>
constexpr uint32_t StackBytes(R(__cdecl*)(A...)) {
  return 0;  // the caller removes the arguments
}
#else
// One calling convention, arguments in registers first: nothing to match.
template <typename F>
constexpr uint32_t StackBytes(F) {
  return 0;
}
#endif

// Goes through void (*)(), the generic function pointer type, so that compilers do not warn about
// casting between unrelated function types. The pointer may be called only through the type of the
// function it stands for.
template <typename F>
FARPROC AsFarProc(F routine) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(routine));
}

// ---- Fallback routines ------------------------------------------------------
// Each has the calling convention and argument list of the function it
// stands for, so it removes the same number of bytes from the stack.

// ntdll.dll (the first two are Wine's cdecl exports)
const char* __cdecl FbWineGetVersion() { return nullptr; }
// Writes neither output, so a caller has to preset both pointers if it reads them afterwards.
void __cdecl FbWineGetHostVersion(const char**, const char**) {}
// Five arguments of 4 bytes make 20 bytes of stack on 32-bit Windows. The returned length is not
// written.
LONG WINAPI FbNtWow64QueryInformationProcess64(HANDLE, DWORD, void*, ULONG, ULONG*) {
  return kStatusNotImplemented;
}
// The two ULONG64 arguments take 8 bytes each, so the stack size is 4 + 8 + 4 + 8 + 4 = 28.
// Declaring them as 32-bit values would leave the caller's stack 8 bytes off.
LONG WINAPI FbNtWow64ReadVirtualMemory64(HANDLE, ULONG64, void*, ULONG64, ULONG64*) {
  return kStatusNotImplemented;
}

// kernel32.dll
HRESULT WINAPI FbSetThreadDescription(HANDLE, const wchar_t*) { return E_NOTIMPL; }
// The text pointer is not written; a caller must look at the HRESULT before it reads or frees the
// text.
HRESULT WINAPI FbGetThreadDescription(HANDLE, wchar_t**) { return E_NOTIMPL; }
// A caller that asks for the needed size first gets 0 and so has no table to fetch.
UINT WINAPI FbGetSystemFirmwareTable(DWORD, DWORD, void*, DWORD) { return 0; }
BOOL WINAPI FbGetProductInfo(DWORD, DWORD, DWORD, DWORD, DWORD*) { return FALSE; }
// FALSE says that redirection was not switched off. The old value behind the pointer stays
// unwritten, so it may be handed to the revert call only after a TRUE answer.
BOOL WINAPI FbWow64DisableWow64FsRedirection(void**) { return FALSE; }
BOOL WINAPI FbWow64RevertWow64FsRedirection(void*) { return FALSE; }
// A length of 0 is this function's failure answer; the buffer is left untouched.
DWORD WINAPI FbGetFinalPathNameByHandleW(HANDLE, wchar_t*, DWORD, DWORD) { return 0; }
BOOL WINAPI FbSetDefaultDllDirectories(DWORD) { return FALSE; }
// The real function reports failure with INVALID_HANDLE_VALUE and not with null, so the fallback
// must do the same for the caller's test to work.
HANDLE WINAPI FbPowerCreateRequest(void*) { return INVALID_HANDLE_VALUE; }
BOOL WINAPI FbPowerSetRequest(HANDLE, DWORD) { return FALSE; }
BOOL WINAPI FbPowerClearRequest(HANDLE, DWORD) { return FALSE; }

// A 64-bit count from the 32-bit tick: the base grows by 2^32 whenever the
// tick is lower than the last one seen, so the count keeps rising across the
// wrap as long as it is read at least once per wrap period.
ULONGLONG WINAPI FbGetTickCount64() {
  // Read once, so that the null test and the call use the same pointer even if
  // SetFallbackTickSource changes it in between.
  const TTickSource source = gTickSource.load(std::memory_order_relaxed);
  const uint32_t now = source != nullptr ? source() : GetTickCount();
  // Example: with a last tick of 0xFFFFFFF0, a base of 0 and a new tick of 0x10, the base becomes
  // 0x100000000 and the result 0x100000010, which is 32 ms later. An equal tick is no wrap, so
  // several calls within one tick leave the base alone.
  if (now < gLastTick.load(std::memory_order_relaxed))
    gTickBase.fetch_add(uint64_t{1} << 32, std::memory_order_relaxed);
  gLastTick.store(now, std::memory_order_relaxed);
  return gTickBase.load(std::memory_order_relaxed) + now;
}

// version.dll
DWORD WINAPI FbGetFileVersionInfoSizeW(const wchar_t*, DWORD*) { return 0; }
// Callers normally ask for the size first, and the size of 0 from the fallback above already tells
// them that there is no version data to read or query.
BOOL WINAPI FbGetFileVersionInfoW(const wchar_t*, DWORD, DWORD, void*) { return FALSE; }
BOOL WINAPI FbVerQueryValueW(const void*, const wchar_t*, void**, UINT*) { return FALSE; }

// user32.dll
BOOL WINAPI FbSetProcessDpiAwarenessContext(void*) { return FALSE; }
BOOL WINAPI FbSetProcessDPIAware() { return FALSE; }
BOOL WINAPI FbUpdateLayeredWindowIndirect(HWND, const void*) { return FALSE; }

// shcore.dll
HRESULT WINAPI FbSetProcessDpiAwareness(DWORD) { return E_NOTIMPL; }
// The two DPI values are not written, so the caller needs a default of its own for this failure.
HRESULT WINAPI FbGetDpiForMonitor(HMONITOR, DWORD, UINT*, UINT*) { return E_NOTIMPL; }

// Rasapi32.dll
DWORD WINAPI FbRasSetCredentialsW(const wchar_t*, const wchar_t*, void*, BOOL) {
  return kCallNotImplemented;
}
// Neither the buffer size nor the connection count is written, so they mean nothing after this
// error.
DWORD WINAPI FbRasEnumConnectionsW(void*, DWORD*, DWORD*) { return kCallNotImplemented; }
DWORD WINAPI FbRasGetConnectStatusW(HANDLE, void*) { return kCallNotImplemented; }

// Wlanapi.dll
DWORD WINAPI FbWlanOpenHandle(DWORD, void*, DWORD*, HANDLE*) { return kCallNotImplemented; }
DWORD WINAPI FbWlanCloseHandle(HANDLE, void*) { return kCallNotImplemented; }
// The list pointer stays unwritten, so it must not be walked or freed after the error.
DWORD WINAPI FbWlanEnumInterfaces(HANDLE, void*, void**) { return kCallNotImplemented; }
DWORD WINAPI FbWlanQueryInterface(HANDLE, const GUID*, DWORD, void*, DWORD*, void**, DWORD*) {
  return kCallNotImplemented;
}
DWORD WINAPI FbWlanGetNetworkBssList(HANDLE, const GUID*, const void*, DWORD, BOOL, void*,
                                     void**) {
  return kCallNotImplemented;
}
DWORD WINAPI FbWlanGetInterfaceCapability(HANDLE, const GUID*, void*, void**) {
  return kCallNotImplemented;
}
// Nothing to free: none of the Wlan fallbacks hands out memory.
void WINAPI FbWlanFreeMemory(void*) {}

// Rstrtmgr.dll
DWORD WINAPI FbRmStartSession(DWORD*, DWORD, wchar_t*) { return kCallNotImplemented; }
DWORD WINAPI FbRmEndSession(DWORD) { return kCallNotImplemented; }
DWORD WINAPI FbRmRegisterResources(DWORD, UINT, const wchar_t**, UINT, void*, UINT,
                                   const wchar_t**) {
  return kCallNotImplemented;
}
// The counts and the reboot reasons are left as the caller set them; only the return value tells
// that no list was made.
DWORD WINAPI FbRmGetList(DWORD, UINT*, UINT*, void*, DWORD*) { return kCallNotImplemented; }

// shell32.dll
HRESULT WINAPI FbSHGetKnownFolderPath(const GUID*, DWORD, HANDLE, wchar_t**) {
  return E_NOTIMPL;
}
HRESULT WINAPI FbSHQueryUserNotificationState(DWORD*) { return E_NOTIMPL; }
HRESULT WINAPI FbSHCreateItemFromParsingName(const wchar_t*, void*, const GUID*, void**) {
  return E_NOTIMPL;
}
// Clears the result as COM functions do on failure, so that a caller which tests or releases the
// pointer finds null. A null result pointer is tolerated.
HRESULT WINAPI FbSHCreateShellItemArray(const void*, void*, UINT, const void*, void** result) {
  if (result) *result = nullptr;
  return E_NOTIMPL;
}
HRESULT WINAPI FbShell_NotifyIconGetRect(const void*, RECT*) { return E_NOTIMPL; }
HRESULT WINAPI FbSHCreateShellItemArrayFromIDLists(UINT, const void*, void** result) {
  if (result) *result = nullptr;
  return E_NOTIMPL;
}

// advapi32.dll
LONG WINAPI FbRegDeleteKeyExW(HKEY, const wchar_t*, DWORD, DWORD) { return kCallNotImplemented; }
LONG WINAPI FbRegRenameKey(HKEY, const wchar_t*, const wchar_t*) { return kCallNotImplemented; }

// bcrypt.dll
LONG WINAPI FbBCryptOpenAlgorithmProvider(void**, const wchar_t*, const wchar_t*, ULONG) {
  return kStatusNotImplemented;
}
// The bcrypt fallbacks fail alike at every step from opening to closing, and none writes a handle
// or a length, so a caller's clean-up must depend on the handles it really obtained.
LONG WINAPI FbBCryptCloseAlgorithmProvider(void*, ULONG) { return kStatusNotImplemented; }
LONG WINAPI FbBCryptGetProperty(void*, const wchar_t*, UCHAR*, ULONG, ULONG*, ULONG) {
  return kStatusNotImplemented;
}
LONG WINAPI FbBCryptCreateHash(void*, void**, UCHAR*, ULONG, UCHAR*, ULONG, ULONG) {
  return kStatusNotImplemented;
}
LONG WINAPI FbBCryptHashData(void*, UCHAR*, ULONG, ULONG) { return kStatusNotImplemented; }
LONG WINAPI FbBCryptFinishHash(void*, UCHAR*, ULONG, ULONG) { return kStatusNotImplemented; }
LONG WINAPI FbBCryptDestroyHash(void*) { return kStatusNotImplemented; }

// dwmapi.dll
HRESULT WINAPI FbDwmIsCompositionEnabled(BOOL*) { return E_NOTIMPL; }
// The dwmapi fallbacks report failure without touching their outputs; for a caller this is the
// same as a system without desktop composition.
HRESULT WINAPI FbDwmExtendFrameIntoClientArea(HWND, const void*) { return E_NOTIMPL; }
HRESULT WINAPI FbDwmSetWindowAttribute(HWND, DWORD, const void*, DWORD) { return E_NOTIMPL; }
HRESULT WINAPI FbDwmGetWindowAttribute(HWND, DWORD, void*, DWORD) { return E_NOTIMPL; }

// authz.dll
BOOL WINAPI FbAuthzInitializeResourceManager(DWORD, void*, void*, void*, const wchar_t*,
                                             void**) {
  return FALSE;
}
BOOL WINAPI FbAuthzFreeResourceManager(void*) { return FALSE; }
// The LUID is passed by value and takes 8 bytes, which makes 32 bytes of stack for the seven
// arguments.
BOOL WINAPI FbAuthzInitializeContextFromSid(DWORD, void*, void*, LARGE_INTEGER*, LUID, void*,
                                            void**) {
  return FALSE;
}
BOOL WINAPI FbAuthzFreeContext(void*) { return FALSE; }
BOOL WINAPI FbAuthzAccessCheck(DWORD, void*, void*, void*, void*, void*, DWORD, void*, void*) {
  return FALSE;
}

// iphlpapi.dll
DWORD WINAPI FbGetIfEntry2(void*) { return kCallNotImplemented; }
DWORD WINAPI FbGetNetworkConnectivityHint(void*) { return kCallNotImplemented; }

// pdh.dll
LONG WINAPI FbPdhOpenQueryW(const wchar_t*, DWORD_PTR, void**) { return kCallNotImplemented; }
// Leaves both lists and both lengths unwritten. A caller that asks for the lengths first has to
// stop at the error and must not allocate from them.
LONG WINAPI FbPdhEnumObjectItemsW(const wchar_t*, const wchar_t*, const wchar_t*, wchar_t*,
                                  DWORD*, wchar_t*, DWORD*, DWORD, DWORD) {
  return kCallNotImplemented;
}
LONG WINAPI FbPdhAddCounterW(void*, const wchar_t*, DWORD_PTR, void**) {
  return kCallNotImplemented;
}
LONG WINAPI FbPdhAddEnglishCounterW(void*, const wchar_t*, DWORD_PTR, void**) {
  return kCallNotImplemented;
}
LONG WINAPI FbPdhGetFormattedCounterValue(void*, DWORD, DWORD*, void*) {
  return kCallNotImplemented;
}
LONG WINAPI FbPdhCollectQueryData(void*) { return kCallNotImplemented; }
LONG WINAPI FbPdhExpandWildCardPathW(const wchar_t*, const wchar_t*, wchar_t*, DWORD*, DWORD) {
  return kCallNotImplemented;
}
LONG WINAPI FbPdhCloseQuery(void*) { return kCallNotImplemented; }
LONG WINAPI FbPdhRemoveCounter(void*) { return kCallNotImplemented; }
// The BOOLEAN is 1 byte but fills a 4-byte stack slot, so the four arguments count as 16 bytes.
LONG WINAPI FbPdhGetCounterInfoW(void*, BOOLEAN, DWORD*, void*) { return kCallNotImplemented; }

// Crypt32.dll
void* WINAPI FbCertOpenSystemStoreW(ULONG_PTR, const wchar_t*) { return nullptr; }
BOOL WINAPI FbCertCloseStore(void*, DWORD) { return FALSE; }
// Null is also the normal end of the enumeration, so a loop over the certificates ends before its
// first pass.
const void* WINAPI FbCertEnumCertificatesInStore(void*, const void*) { return nullptr; }
DWORD WINAPI FbCertGetNameStringW(const void*, DWORD, DWORD, void*, wchar_t*, DWORD) {
  return 0;
}
BOOL WINAPI FbCertGetIntendedKeyUsage(DWORD, void*, BYTE*, DWORD) { return FALSE; }
BOOL WINAPI FbCertGetEnhancedKeyUsage(const void*, DWORD, void*, DWORD*) { return FALSE; }
BOOL WINAPI FbCertFreeCertificateContext(const void*) { return FALSE; }
BOOL WINAPI FbCryptBinaryToStringA(const BYTE*, DWORD, DWORD, char*, DWORD*) { return FALSE; }

// api-ms-win-core-winrt-l1-1-0.dll
HRESULT WINAPI FbRoInitialize(DWORD) { return E_NOTIMPL; }
// Has nothing to undo, because the RoInitialize fallback sets nothing up.
void WINAPI FbRoUninitialize() {}
HRESULT WINAPI FbRoGetActivationFactory(void*, const GUID*, void** factory) {
  if (factory) *factory = nullptr;
  return E_NOTIMPL;
}

// api-ms-win-core-winrt-string-l1-1-0.dll
HRESULT WINAPI FbWindowsCreateString(const wchar_t*, UINT32, void**) { return E_NOTIMPL; }
// Takes any handle and frees nothing, as the create fallback above makes no string.
HRESULT WINAPI FbWindowsDeleteString(void*) { return E_NOTIMPL; }

// CoreMessaging.dll: the options record (size, thread type, apartment type)
// is passed by value.
struct TDispatcherQueueOptions {
  DWORD Size;
  DWORD ThreadType;
  DWORD ApartmentType;
};
// The record's 12 bytes lie on the stack themselves, so with the pointer behind them the fallback
// below removes 16 bytes. A change in the record's size would unbalance the stack of the 32-bit
// caller, which this check turns into a build error.
static_assert(sizeof(TDispatcherQueueOptions) == 12);
HRESULT WINAPI FbCreateDispatcherQueueController(TDispatcherQueueOptions, void**) {
  return E_NOTIMPL;
}

// wininet.dll
BOOL WINAPI FbInternetCloseHandle(void*) { return FALSE; }
BOOL WINAPI FbInternetCrackUrlW(const wchar_t*, DWORD, DWORD, void*) { return FALSE; }
void* WINAPI FbHttpOpenRequestW(void*, const wchar_t*, const wchar_t*, const wchar_t*,
                                const wchar_t*, const wchar_t**, DWORD, DWORD_PTR) {
  return nullptr;
}
BOOL WINAPI FbHttpSendRequestW(void*, const wchar_t*, DWORD, void*, DWORD) { return FALSE; }
// The WORD port fills a 4-byte stack slot like the other arguments, which gives 32 bytes for the
// eight of them.
void* WINAPI FbInternetConnectW(void*, const wchar_t*, WORD, const wchar_t*, const wchar_t*,
                                DWORD, DWORD, DWORD_PTR) {
  return nullptr;
}
// A null handle is this function's failure answer, so a caller stops here before it tries to
// connect or open a request.
void* WINAPI FbInternetOpenA(const char*, DWORD, const char*, const char*, DWORD) {
  return nullptr;
}
BOOL WINAPI FbInternetSetOptionW(void*, DWORD, void*, DWORD) { return FALSE; }
BOOL WINAPI FbHttpQueryInfoW(void*, DWORD, void*, DWORD*, DWORD*) { return FALSE; }

// ---- Table lookups ------------------------------------------------------------

bool SameText(const char* a, const char* b) {
  // Null equals nothing, not even null, so an import by ordinal, which has no name, matches no
  // row. The comparison is case-sensitive: a DLL name in the table has to be spelled exactly as in
  // the import descriptor, for example "Rasapi32.dll" with its capital R.
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// The listed function name of an import by name, else null.
const char* ImportName(const DelayLoadInfo& info) {
  // The name and the ordinal share a union, so szProcName may be read only when fImportByName is
  // set.
  return info.dlp.fImportByName ? info.dlp.szProcName : nullptr;
}

// Both names must match in the same row. A function that is not listed does not cause its DLL to
// be replaced, even if other functions of that DLL are listed.
bool IsListedImport(const char* dll, const char* function) {
  for (const TDelayFallback& row : GetDelayFallbacks())
    if (SameText(row.DllName, dll) && SameText(row.FunctionName, function)) return true;
  return false;
}

// Looks by function name alone, which is enough as long as no two rows share a name. A new row
// whose name already exists under another DLL would never be reached, because the first match
// wins.
FARPROC FindFallback(const char* function) {
  for (const TDelayFallback& row : GetDelayFallbacks())
    if (SameText(row.FunctionName, function)) return row.Routine;
  return nullptr;
}

// ---- Unit start-up and finalisation --------------------------------------------

bool IsProgramModule() {
  // A module's handle is its base address, and null asks for the handle of the process's
  // executable. The two differ when this unit is linked into a DLL.
  return GetModuleHandleW(nullptr) == reinterpret_cast<HMODULE>(&__ImageBase);
}

// Changes the whole process, so it is called only in the program's own module. The order matters:
// the search rules are set before the DLLs are loaded by bare name, otherwise the loads would
// still use the former rules. No result is checked, so start-up goes on when a step fails.
void HardenDllSearchOrder() {
  SetDllDirectoryW(kSafeDllDirectory);
  // Bound through the delayed import: without it the fallback answers FALSE.
  SetDefaultDllDirectories(kSafeSearchFlags);
  // Loaded once by bare name under the new order and kept for the process.
  for (const wchar_t* name : {L"version.dll", L"sspicli.dll", L"msasn1.dll"})
    LoadLibraryW(name);
}

struct TKeelsonUnit {
  TKeelsonUnit() {
    // Swaps the helper's hook pointer in one atomic step and returns the former hook, so it can be
    // kept for chaining.
    auto previous = InterlockedExchangePointer(
        reinterpret_cast<PVOID*>(&__pfnDliFailureHook2),
        reinterpret_cast<PVOID>(&DelayLoadFailureHook));
    gPreviousHook.store(reinterpret_cast<PfnDliHook>(previous));
    // The hook has to be in place first: HardenDllSearchOrder reaches SetDefaultDllDirectories
    // through a delayed import, and where kernel32.dll lacks it the hook supplies the fallback.
    if (IsProgramModule()) HardenDllSearchOrder();
  }
  // Puts back whatever gPreviousHook holds by then, which is another value if
  // SetPreviousFailureHook was called. From here on the fallback table is no longer consulted for
  // this module.
  ~TKeelsonUnit() {
    InterlockedExchangePointer(reinterpret_cast<PVOID*>(&__pfnDliFailureHook2),
                               reinterpret_cast<PVOID>(gPreviousHook.load()));
  }
};

// Priority 101 is the first one open to programs: this runs before the
// static objects of every other unit and is destroyed after them.
__attribute__((init_priority(101))) TKeelsonUnit gKeelsonUnit;

}  // namespace

// Builds a row from the function's name, so that the text, the address and the stack size cannot
// drift apart. RmEndSession, for example, gives "RmEndSession", &FbRmEndSession and 4 bytes on
// 32-bit Windows. The name must be the exact export name, with a routine called Fb plus that name;
// the two Wine rows are written out because their routines are named differently.
#define KEELSON_ROW(dll, name) \
  { dll, #name, AsFarProc(&Fb##name), StackBytes(&Fb##name) }

// The table is a static inside the function, so it is ready at the first call, even when the hook
// needs it during early start-up before other static objects exist. A new fallback needs a routine
// with the exact signature of the real function and a row here; without the row the hook cannot
// find it.
std::span<const TDelayFallback> GetDelayFallbacks() {
  static const TDelayFallback kRows[] = {
      {"ntdll.dll", "wine_get_version", AsFarProc(&FbWineGetVersion),
       StackBytes(&FbWineGetVersion)},
      {"ntdll.dll", "wine_get_host_version", AsFarProc(&FbWineGetHostVersion),
       StackBytes(&FbWineGetHostVersion)},
      KEELSON_ROW("ntdll.dll", NtWow64QueryInformationProcess64),
      KEELSON_ROW("ntdll.dll", NtWow64ReadVirtualMemory64),
      KEELSON_ROW("kernel32.dll", SetThreadDescription),
      KEELSON_ROW("kernel32.dll", GetThreadDescription),
      KEELSON_ROW("kernel32.dll", SetDefaultDllDirectories),
      KEELSON_ROW("kernel32.dll", GetSystemFirmwareTable),
      KEELSON_ROW("kernel32.dll", GetProductInfo),
      KEELSON_ROW("kernel32.dll", GetTickCount64),
      KEELSON_ROW("kernel32.dll", Wow64DisableWow64FsRedirection),
      KEELSON_ROW("kernel32.dll", Wow64RevertWow64FsRedirection),
      KEELSON_ROW("kernel32.dll", GetFinalPathNameByHandleW),
      KEELSON_ROW("kernel32.dll", PowerCreateRequest),
      KEELSON_ROW("kernel32.dll", PowerSetRequest),
      KEELSON_ROW("kernel32.dll", PowerClearRequest),
      KEELSON_ROW("version.dll", GetFileVersionInfoSizeW),
      KEELSON_ROW("version.dll", GetFileVersionInfoW),
      KEELSON_ROW("version.dll", VerQueryValueW),
      KEELSON_ROW("user32.dll", SetProcessDpiAwarenessContext),
      KEELSON_ROW("user32.dll", SetProcessDPIAware),
      KEELSON_ROW("user32.dll", UpdateLayeredWindowIndirect),
      KEELSON_ROW("shcore.dll", SetProcessDpiAwareness),
      KEELSON_ROW("shcore.dll", GetDpiForMonitor),
      KEELSON_ROW("Rasapi32.dll", RasSetCredentialsW),
      KEELSON_ROW("Rasapi32.dll", RasEnumConnectionsW),
      KEELSON_ROW("Rasapi32.dll", RasGetConnectStatusW),
      KEELSON_ROW("Wlanapi.dll", WlanOpenHandle),
      KEELSON_ROW("Wlanapi.dll", WlanCloseHandle),
      KEELSON_ROW("Wlanapi.dll", WlanEnumInterfaces),
      KEELSON_ROW("Wlanapi.dll", WlanQueryInterface),
      KEELSON_ROW("Wlanapi.dll", WlanGetNetworkBssList),
      KEELSON_ROW("Wlanapi.dll", WlanGetInterfaceCapability),
      KEELSON_ROW("Wlanapi.dll", WlanFreeMemory),
      KEELSON_ROW("Rstrtmgr.dll", RmStartSession),
      KEELSON_ROW("Rstrtmgr.dll", RmEndSession),
      KEELSON_ROW("Rstrtmgr.dll", RmRegisterResources),
      KEELSON_ROW("Rstrtmgr.dll", RmGetList),
      KEELSON_ROW("shell32.dll", SHGetKnownFolderPath),
      KEELSON_ROW("shell32.dll", SHQueryUserNotificationState),
      KEELSON_ROW("shell32.dll", SHCreateItemFromParsingName),
      KEELSON_ROW("shell32.dll", SHCreateShellItemArray),
      KEELSON_ROW("shell32.dll", Shell_NotifyIconGetRect),
      KEELSON_ROW("shell32.dll", SHCreateShellItemArrayFromIDLists),
      KEELSON_ROW("advapi32.dll", RegDeleteKeyExW),
      KEELSON_ROW("advapi32.dll", RegRenameKey),
      KEELSON_ROW("bcrypt.dll", BCryptOpenAlgorithmProvider),
      KEELSON_ROW("bcrypt.dll", BCryptCloseAlgorithmProvider),
      KEELSON_ROW("bcrypt.dll", BCryptGetProperty),
      KEELSON_ROW("bcrypt.dll", BCryptCreateHash),
      KEELSON_ROW("bcrypt.dll", BCryptHashData),
      KEELSON_ROW("bcrypt.dll", BCryptFinishHash),
      KEELSON_ROW("bcrypt.dll", BCryptDestroyHash),
      KEELSON_ROW("dwmapi.dll", DwmIsCompositionEnabled),
      KEELSON_ROW("dwmapi.dll", DwmExtendFrameIntoClientArea),
      KEELSON_ROW("dwmapi.dll", DwmSetWindowAttribute),
      KEELSON_ROW("dwmapi.dll", DwmGetWindowAttribute),
      KEELSON_ROW("authz.dll", AuthzInitializeResourceManager),
      KEELSON_ROW("authz.dll", AuthzFreeResourceManager),
      KEELSON_ROW("authz.dll", AuthzInitializeContextFromSid),
      KEELSON_ROW("authz.dll", AuthzFreeContext),
      KEELSON_ROW("authz.dll", AuthzAccessCheck),
      KEELSON_ROW("iphlpapi.dll", GetIfEntry2),
      KEELSON_ROW("iphlpapi.dll", GetNetworkConnectivityHint),
      KEELSON_ROW("pdh.dll", PdhOpenQueryW),
      KEELSON_ROW("pdh.dll", PdhEnumObjectItemsW),
      KEELSON_ROW("pdh.dll", PdhAddCounterW),
      KEELSON_ROW("pdh.dll", PdhAddEnglishCounterW),
      KEELSON_ROW("pdh.dll", PdhGetFormattedCounterValue),
      KEELSON_ROW("pdh.dll", PdhCollectQueryData),
      KEELSON_ROW("pdh.dll", PdhExpandWildCardPathW),
      KEELSON_ROW("pdh.dll", PdhCloseQuery),
      KEELSON_ROW("pdh.dll", PdhRemoveCounter),
      KEELSON_ROW("pdh.dll", PdhGetCounterInfoW),
      KEELSON_ROW("Crypt32.dll", CertOpenSystemStoreW),
      KEELSON_ROW("Crypt32.dll", CertCloseStore),
      KEELSON_ROW("Crypt32.dll", CertEnumCertificatesInStore),
      KEELSON_ROW("Crypt32.dll", CertGetNameStringW),
      KEELSON_ROW("Crypt32.dll", CertGetIntendedKeyUsage),
      KEELSON_ROW("Crypt32.dll", CertGetEnhancedKeyUsage),
      KEELSON_ROW("Crypt32.dll", CertFreeCertificateContext),
      KEELSON_ROW("Crypt32.dll", CryptBinaryToStringA),
      KEELSON_ROW("api-ms-win-core-winrt-l1-1-0.dll", RoInitialize),
      KEELSON_ROW("api-ms-win-core-winrt-l1-1-0.dll", RoUninitialize),
      KEELSON_ROW("api-ms-win-core-winrt-l1-1-0.dll", RoGetActivationFactory),
      KEELSON_ROW("api-ms-win-core-winrt-string-l1-1-0.dll", WindowsCreateString),
      KEELSON_ROW("api-ms-win-core-winrt-string-l1-1-0.dll", WindowsDeleteString),
      KEELSON_ROW("CoreMessaging.dll", CreateDispatcherQueueController),
      KEELSON_ROW("wininet.dll", InternetCloseHandle),
      KEELSON_ROW("wininet.dll", InternetCrackUrlW),
      KEELSON_ROW("wininet.dll", HttpOpenRequestW),
      KEELSON_ROW("wininet.dll", HttpSendRequestW),
      KEELSON_ROW("wininet.dll", InternetConnectW),
      KEELSON_ROW("wininet.dll", InternetOpenA),
      KEELSON_ROW("wininet.dll", InternetSetOptionW),
      KEELSON_ROW("wininet.dll", HttpQueryInfoW),
  };
  return kRows;
}

#undef KEELSON_ROW

// For a missing DLL the helper takes the result as the module handle, for a missing function as
// its address. Example: without pdh.dll, the first call of PdhOpenQueryW brings dliFailLoadLib and
// gets this module's handle; the helper finds no such export in it, reports dliFailGetProc and
// receives FbPdhOpenQueryW. A DLL that loads but lacks the function starts at the second step.
// This relies on the module not exporting a listed name itself.
FARPROC WINAPI DelayLoadFailureHook(unsigned notify, PDelayLoadInfo info) {
  if (info != nullptr) {
    const char* function = ImportName(*info);
    // A listed DLL that is missing: stand in with this module, so the loader
    // comes back with notification 4 for each of its functions.
    if (notify == dliFailLoadLib && IsListedImport(info->szDll, function))
      return reinterpret_cast<FARPROC>(&__ImageBase);
    // Also reached for unlisted functions of a DLL that was replaced earlier; they find no row and
    // go on to the previous hook.
    if (notify == dliFailGetProc && function != nullptr)
      if (FARPROC fallback = FindFallback(function)) return fallback;
  }
  // Other notifications, imports by ordinal and unlisted names end here. With null as the answer
  // the helper raises its own exception for the failed import.
  PfnDliHook previous = gPreviousHook.load();
  return previous != nullptr ? previous(notify, info) : nullptr;
}

const wchar_t* GetSafeDllDirectory() { return kSafeDllDirectory; }

// Null selects GetTickCount again, and the result is never null, so it can be passed back to
// restore the former source. The base and the last tick are kept: if the new source starts below
// the last tick seen, the next call counts that as a wrap and adds 2^32.
TTickSource SetFallbackTickSource(TTickSource source) {
  const TTickSource previous = gTickSource.exchange(source);
  return previous != nullptr ? previous : &GetTickCount;
}

// Replaces only the hook that unresolved failures are passed on to; DelayLoadFailureHook itself
// stays installed. The destructor of gKeelsonUnit later installs the hook set here.
PfnDliHook SetPreviousFailureHook(PfnDliHook hook) { return gPreviousHook.exchange(hook); }
