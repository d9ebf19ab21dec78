/*
 * Checks what happens when a delay-loaded DLL or export is missing: DelayLoadFailureHook must
 * supply a fallback for listed imports and hand the rest to an earlier hook. The tests first call
 * the hook directly with hand-made DelayLoadInfo records, and compare its table with the .def
 * files. They then call single fallbacks through typed pointers from FallbackAs, and finally make
 * real delayed calls. gPrevious and gFakeTick are shared globals, so a test sets them before use,
 * and the replaced hook or tick source is put back afterwards.
 */
#include "common/keelson.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

// Functions of the delay-import libraries that mingw's headers do not give
// in a usable form; declared here with their real argument lists.
struct TDispatcherOptions {
  // Callers pass the size of the structure, 12 bytes. It travels by value, so in a 32-bit build
  // all 12 lie on the stack and belong to what a fallback must remove on return.
  DWORD Size;
  DWORD ThreadType;
  DWORD ApartmentType;
};
extern "C" {
// With dllimport, calls and address-taking both go through the import slot that the delay loader
// fills. That lets a test see what was bound by taking the function's address.
__declspec(dllimport) HRESULT WINAPI CreateDispatcherQueueController(TDispatcherOptions options,
                                                                     void** controller);
__declspec(dllimport) DWORD WINAPI GetNetworkConnectivityHint(void* hint);
}

namespace {

// Read while this unit's ordinary static objects are built: keelson's
// start-up must have run before.
const PfnDliHook gHookSeenAtStaticInit = __pfnDliFailureHook2;

// The address of __ImageBase is this module's handle. When the hook answers a missing DLL with it,
// the delay loader goes on to look for the export there, does not find it and calls the hook again
// with dliFailGetProc, which is where the fallback is handed over.
const FARPROC kOwnModule = reinterpret_cast<FARPROC>(&__ImageBase);

template <typename F>
FARPROC AsProc(F function) {
  // Going through void (*)() is the route that GCC accepts without a warning about incompatible
  // function types.
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

DelayLoadInfo ByName(const char* dll, const char* function) {
  // The braces zero the fields not set below. The two names are stored as pointers, so the strings
  // have to outlive the record.
  DelayLoadInfo info{};
  info.cb = sizeof(info);
  info.szDll = dll;
  info.dlp.fImportByName = TRUE;
  info.dlp.szProcName = function;
  return info;
}

DelayLoadInfo ByOrdinal(const char* dll, DWORD ordinal) {
  DelayLoadInfo info{};
  info.cb = sizeof(info);
  info.szDll = dll;
  // The ordinal shares its storage with the name pointer, so this flag has to be tested first:
  // read as a name, ordinal 5 would be the address 5.
  info.dlp.fImportByName = FALSE;
  info.dlp.dwOrdinal = ordinal;
  return info;
}

FARPROC Fallback(const char* function) {
  // The DLL name can be arbitrary because a missing export is answered by its function name alone.
  DelayLoadInfo info = ByName("any.dll", function);
  return DelayLoadFailureHook(dliFailGetProc, &info);
}

template <typename F>
F FallbackAs(const char* function) {
  // F must repeat the export's calling convention and arguments exactly, or a 32-bit call would
  // leave the stack unbalanced. EXPECT is used because the fatal ASSERT form cannot stand in a
  // function that returns a value.
  FARPROC routine = Fallback(function);
  EXPECT_NE(routine, nullptr) << function;
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(routine));
}

// A hook installed before ours: records its calls and answers a set value.
struct TPreviousHookRecord {
  std::vector<std::pair<unsigned, PDelayLoadInfo>> Calls;
  FARPROC Answer = nullptr;
};
TPreviousHookRecord gPrevious;

FARPROC WINAPI RecordingHook(unsigned notify, PDelayLoadInfo info) {
  gPrevious.Calls.emplace_back(notify, info);
  return gPrevious.Answer;
}

class DelayLoadHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record is global and would otherwise carry calls and an answer over from the test
    // before.
    gPrevious = {};
    FSaved = SetPreviousFailureHook(&RecordingHook);
  }
  void TearDown() override { SetPreviousFailureHook(FSaved); }

 private:
  PfnDliHook FSaved = nullptr;
};

TEST(KeelsonStartUp, HookIsInPlaceBeforeOtherStaticObjects) {
  EXPECT_EQ(gHookSeenAtStaticInit, &DelayLoadFailureHook);
  EXPECT_EQ(__pfnDliFailureHook2, &DelayLoadFailureHook);
  ASSERT_NE(GetSafeDllDirectory(), nullptr);
  EXPECT_STREQ(GetSafeDllDirectory(), L"");
  // Preloaded by bare name under the hardened search order.
  EXPECT_NE(GetModuleHandleW(L"sspicli.dll"), nullptr);
}

// Every listed function: a missing DLL under its exact name gets this module,
// a missing export gets the fallback whatever the DLL's name.
TEST_F(DelayLoadHookTest, AnswersEveryListedImport) {
  std::set<std::string> dlls;
  for (const TDelayFallback& row : GetDelayFallbacks()) {
    SCOPED_TRACE(std::string(row.DllName) + "!" + row.FunctionName);
    dlls.insert(row.DllName);
    DelayLoadInfo missingDll = ByName(row.DllName, row.FunctionName);
    EXPECT_EQ(DelayLoadFailureHook(dliFailLoadLib, &missingDll), kOwnModule);
    // The foreign DLL name shows that for exports the function name decides, while the missing DLL
    // above is asked for under its listed spelling.
    DelayLoadInfo missingExport = ByName("SomeOther.DLL", row.FunctionName);
    EXPECT_NE(row.Routine, nullptr);
    EXPECT_EQ(DelayLoadFailureHook(dliFailGetProc, &missingExport), row.Routine);
  }
  // Both totals are fixed, so adding or removing a fallback means changing them here. The set
  // counts a DLL once however many rows it has.
  EXPECT_EQ(GetDelayFallbacks().size(), 96u);
  EXPECT_EQ(dlls.size(), 20u);
  EXPECT_TRUE(gPrevious.Calls.empty());
}

// The delay-import definitions and the fallback table list the same imports,
// and (32-bit) each fallback removes the bytes the export's decoration says.
TEST(DelayImportDefinitions, MatchFallbackTable) {
  // Keyed by DLL and function, with the argument bytes as value, so that the final comparison
  // finds entries missing on either side as well as differing sizes.
  std::map<std::pair<std::string, std::string>, uint32_t> defined;
  WIN32_FIND_DATAW found;
  const std::wstring folder = testsupport::SourcePath(L"common\\delayimp");
  HANDLE search = FindFirstFileW((folder + L"\\*.def").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // FindFirstFileW has already delivered the first file, so the body runs before the next one is
  // requested.
  do {
    const std::string text = testsupport::ReadFileBytes(folder + L"\\" + found.cFileName);
    std::string dll;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // The last line may lack a newline; it then ends with the text, and start moves past the end
      // to stop the loop.
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == ';' || line == "EXPORTS") continue;
      if (line.rfind("LIBRARY ", 0) == 0) {
        // The name begins at 9, after the eight characters of the keyword with its space and the
        // opening quote. For LIBRARY "dwmapi.dll" the line has 20 characters, and 20 - 10 leaves
        // the ten of the name. Later exports are filed under it, so this line has to precede them.
        dll = line.substr(9, line.size() - 10);  // between the quotes
        continue;
      }
      const size_t at = line.find('@');
      // A line Name@12 gives 12 bytes. Without an @ the size is 0 and the whole line is the name.
      const uint32_t bytes = at == std::string::npos ? 0 : std::stoul(line.substr(at + 1));
      defined[{dll, line.substr(0, at)}] = bytes;
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);

  std::map<std::pair<std::string, std::string>, uint32_t> listed;
  for (const TDelayFallback& row : GetDelayFallbacks())
    listed[{row.DllName, row.FunctionName}] = row.StackBytes;
  // Only 32-bit callees remove their arguments from the stack, so in a 64-bit build the sizes from
  // the files are set to 0 before the comparison.
  if (sizeof(void*) == 8)
    for (auto& entry : defined) entry.second = 0;  // no stack decoration
  EXPECT_EQ(defined, listed);
}

// One call the hook must decline. Names have to match with their case, and for a missing DLL the
// function must be listed under that very DLL; ordinals and notifications other than the two
// failures are declined too.
struct THookRejectCase {
  const char* Name;
  unsigned Notify;
  DelayLoadInfo Info;
};

TEST_F(DelayLoadHookTest, RejectsWhatIsNotListedAndHandsItOn) {
  const THookRejectCase cases[] = {
      {"DLL name in another case", dliFailLoadLib,
       ByName("DWMAPI.DLL", "DwmIsCompositionEnabled")},
      {"function name in another case", dliFailLoadLib,
       ByName("dwmapi.dll", "dwmIsCompositionEnabled")},
      {"function listed for another DLL", dliFailLoadLib,
       ByName("dwmapi.dll", "GetTickCount64")},
      {"unlisted DLL", dliFailLoadLib, ByName("missing.dll", "GetTickCount64")},
      {"DLL import by ordinal", dliFailLoadLib, ByOrdinal("dwmapi.dll", 100)},
      {"export by ordinal", dliFailGetProc, ByOrdinal("kernel32.dll", 5)},
      {"export name in another case", dliFailGetProc, ByName("kernel32.dll", "gettickcount64")},
      {"unlisted export", dliFailGetProc, ByName("kernel32.dll", "CreateFileW")},
      {"other notification", dliNotePreLoadLibrary, ByName("dwmapi.dll", "DwmFlush")},
      {"other notification, listed", dliNotePreGetProcAddress,
       ByName("kernel32.dll", "GetTickCount64")},
  };
  for (const THookRejectCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The hook takes a pointer to a record it may change, so it gets a copy. The earlier hook must
    // then receive this same address, not a copy of its own.
    DelayLoadInfo info = c.Info;
    gPrevious = {};
    EXPECT_EQ(DelayLoadFailureHook(c.Notify, &info), nullptr);
    ASSERT_EQ(gPrevious.Calls.size(), 1u);
    EXPECT_EQ(gPrevious.Calls[0].first, c.Notify);
    EXPECT_EQ(gPrevious.Calls[0].second, &info);
  }
}

TEST_F(DelayLoadHookTest, PassesOnTheEarlierHooksAnswer) {
  // Serves merely as a recognisable address; it is compared and not called.
  gPrevious.Answer = AsProc(&GetTickCount);
  DelayLoadInfo info = ByName("kernel32.dll", "CreateFileW");
  EXPECT_EQ(DelayLoadFailureHook(dliFailGetProc, &info), gPrevious.Answer);

  // With no earlier hook the answer for an unlisted import is null, which leaves the delay loader
  // to report the failure itself.
  SetPreviousFailureHook(nullptr);
  EXPECT_EQ(DelayLoadFailureHook(dliFailGetProc, &info), nullptr);
}

// ---------------------------------------------------------------- fallbacks

DWORD gFakeTick = 0;
DWORD WINAPI FakeTick() { return gFakeTick; }

// The 32-bit tick goes from FFFFFF00 to 100 over the wrap: 100 hex up to the wrap and 100 after
// it, so the 64-bit count must grow by 200 hex. The later step from 100 to 5100 adds 5000 without
// another wrap.
TEST(KeelsonFallbacks, TickCount64KeepsRisingAcrossTheWrap) {
  using TGetTickCount64 = ULONGLONG(WINAPI*)();
  auto tick64 = FallbackAs<TGetTickCount64>("GetTickCount64");
  TTickSource saved = SetFallbackTickSource(&FakeTick);

  gFakeTick = 0xFFFFFF00u;
  const ULONGLONG beforeWrap = tick64();
  // Compares the low half alone, since the upper half depends on wraps counted before this test.
  EXPECT_EQ(beforeWrap & 0xFFFFFFFFu, 0xFFFFFF00u);
  EXPECT_EQ(tick64(), beforeWrap) << "same tick, same count";
  gFakeTick = 0x100;
  const ULONGLONG afterWrap = tick64();
  EXPECT_EQ(afterWrap - beforeWrap, 0x200u);
  gFakeTick = 0x5100;
  EXPECT_EQ(tick64() - afterWrap, 0x5000u);

  SetFallbackTickSource(saved);
  // Setting a source returns the one it replaces, so this second call proves that the original was
  // back in place.
  EXPECT_EQ(SetFallbackTickSource(saved), saved);
}

TEST(KeelsonFallbacks, AnswerFailuresAndTouchOnlyTheOutputsTheyClear) {
  // A made-up address that is not memory. An output that still holds it was left alone, and a
  // fallback that followed it would most likely crash.
  void* const sentinel = reinterpret_cast<void*>(0x1234);

  using TCreateArray = HRESULT(WINAPI*)(const void*, void*, UINT, const void*, void**);
  void* array = sentinel;
  EXPECT_EQ(FallbackAs<TCreateArray>("SHCreateShellItemArray")(nullptr, nullptr, 0, nullptr, &array),
            E_NOTIMPL);
  EXPECT_EQ(array, nullptr);
  // The output pointer itself may be null, so the fallback has to test it before clearing.
  EXPECT_EQ(FallbackAs<TCreateArray>("SHCreateShellItemArray")(nullptr, nullptr, 0, nullptr, nullptr),
            E_NOTIMPL);

  using TFromIdLists = HRESULT(WINAPI*)(UINT, const void*, void**);
  array = sentinel;
  EXPECT_EQ(FallbackAs<TFromIdLists>("SHCreateShellItemArrayFromIDLists")(0, nullptr, &array),
            E_NOTIMPL);
  EXPECT_EQ(array, nullptr);

  using TActivationFactory = HRESULT(WINAPI*)(void*, const GUID*, void**);
  void* factory = sentinel;
  EXPECT_EQ(FallbackAs<TActivationFactory>("RoGetActivationFactory")(nullptr, nullptr, &factory),
            E_NOTIMPL);
  EXPECT_EQ(factory, nullptr);

  using TDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, DWORD, UINT*, UINT*);
  UINT dpiX = 7, dpiY = 8;
  EXPECT_EQ(FallbackAs<TDpiForMonitor>("GetDpiForMonitor")(nullptr, 0, &dpiX, &dpiY), E_NOTIMPL);
  // These outputs keep their values, unlike the interface pointers above, so a caller has to look
  // at the result before using them.
  EXPECT_EQ(dpiX, 7u);
  EXPECT_EQ(dpiY, 8u);

  using THostVersion = void(__cdecl*)(const char**, const char**);
  const char* sysname = "kept";
  const char* release = "kept";
  FallbackAs<THostVersion>("wine_get_host_version")(&sysname, &release);
  EXPECT_STREQ(sysname, "kept");
  EXPECT_STREQ(release, "kept");

  using TWineVersion = const char*(__cdecl*)();
  EXPECT_EQ(FallbackAs<TWineVersion>("wine_get_version")(), nullptr);

  using TWlanOpen = DWORD(WINAPI*)(DWORD, void*, DWORD*, HANDLE*);
  HANDLE wlan = sentinel;
  DWORD negotiated = 5;
  EXPECT_EQ(FallbackAs<TWlanOpen>("WlanOpenHandle")(2, nullptr, &negotiated, &wlan), 120u);
  EXPECT_EQ(wlan, sentinel);
  using TWlanFree = void(WINAPI*)(void*);
  // Must do nothing with its argument, as the sentinel was never allocated.
  FallbackAs<TWlanFree>("WlanFreeMemory")(sentinel);

  using TPowerCreate = HANDLE(WINAPI*)(void*);
  // A failed call to this function is reported by INVALID_HANDLE_VALUE and not by null, so the
  // fallback has to follow suit.
  EXPECT_EQ(FallbackAs<TPowerCreate>("PowerCreateRequest")(nullptr), INVALID_HANDLE_VALUE);
  using THashData = LONG(WINAPI*)(void*, UCHAR*, ULONG, ULONG);
  EXPECT_EQ(static_cast<ULONG>(FallbackAs<THashData>("BCryptHashData")(nullptr, nullptr, 0, 0)),
            0xC0000002u);
  using TRenameKey = LONG(WINAPI*)(HKEY, const wchar_t*, const wchar_t*);
  EXPECT_EQ(FallbackAs<TRenameKey>("RegRenameKey")(nullptr, L"a", L"b"), 120);
  using TSetDescription = HRESULT(WINAPI*)(HANDLE, const wchar_t*);
  EXPECT_EQ(FallbackAs<TSetDescription>("SetThreadDescription")(nullptr, L"x"), E_NOTIMPL);
  using TOpenStore = void*(WINAPI*)(ULONG_PTR, const wchar_t*);
  EXPECT_EQ(FallbackAs<TOpenStore>("CertOpenSystemStoreW")(0, L"MY"), nullptr);
  using TDllDirectories = BOOL(WINAPI*)(DWORD);
  EXPECT_FALSE(FallbackAs<TDllDirectories>("SetDefaultDllDirectories")(0xC00));
}

// ---------------------------------------------------------------- the loader

FARPROC SystemExport(const wchar_t* dll, const char* function) {
  // The module is not released again, so the address returned stays valid for the comparison.
  HMODULE module = LoadLibraryW(dll);
  return module != nullptr ? GetProcAddress(module, function) : nullptr;
}

TEST(KeelsonDelayedCalls, WineVersionAnswersLikeTheExport) {
  using TWineVersion = const char*(__cdecl*)();
  // Looked up without the delay loader, as an independent reference. Wine's ntdll exports the
  // function and the Windows one does not, so both branches below can occur.
  auto real = reinterpret_cast<TWineVersion>(
      reinterpret_cast<void (*)()>(SystemExport(L"ntdll.dll", "wine_get_version")));
  const char* version = wine_get_version();
  if (real == nullptr) {
    EXPECT_EQ(version, nullptr);
  } else {
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, real());
  }
}

TEST(KeelsonDelayedCalls, MissingDllUnderListedNameGetsItsFallback) {
  // The fallback is reached only where the DLL is absent, so the test is skipped on systems that
  // have it.
  HMODULE present = LoadLibraryW(L"CoreMessaging.dll");
  if (present != nullptr) {
    FreeLibrary(present);
    GTEST_SKIP() << "CoreMessaging.dll exists on this system";
  }
  void* controller = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(CreateDispatcherQueueController({sizeof(TDispatcherOptions), 2, 0}, &controller),
            E_NOTIMPL);
  EXPECT_EQ(controller, reinterpret_cast<void*>(0x1234));
  // The fallback is bound in place of the import: the second call goes there.
  EXPECT_EQ(AsProc(&CreateDispatcherQueueController),
            Fallback("CreateDispatcherQueueController"));
  EXPECT_EQ(CreateDispatcherQueueController({sizeof(TDispatcherOptions), 2, 0}, &controller),
            E_NOTIMPL);
}

TEST(KeelsonDelayedCalls, MissingExportOfLoadedDllGetsItsFallback) {
  if (SystemExport(L"iphlpapi.dll", "GetNetworkConnectivityHint") != nullptr)
    GTEST_SKIP() << "iphlpapi.dll exports GetNetworkConnectivityHint here";
  // The call has to come before the address is compared, because the slot is bound to the fallback
  // by the first use.
  EXPECT_EQ(GetNetworkConnectivityHint(nullptr), 120u);
  EXPECT_EQ(AsProc(&GetNetworkConnectivityHint),
            Fallback("GetNetworkConnectivityHint"));
}

TEST(KeelsonDelayedCalls, PresentExportIsBoundToTheSystemFunction) {
  // This first call makes the loader fill the slot; after it the address must be the system's own
  // export and not the fallback of the same name.
  const ULONGLONG before = GetTickCount64();
  EXPECT_EQ(AsProc(&GetTickCount64),
            SystemExport(L"kernel32.dll", "GetTickCount64"));
  EXPECT_GE(GetTickCount64(), before);
}

}  // namespace
