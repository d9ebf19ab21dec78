/*
 * Each wrapper first runs the bind step, which loads the DLL on demand and stores its function
 * addresses in one shared record, then calls through the stored pointer. A non-null module handle
 * in that record marks the binding as done. A function can still be missing after a successful
 * bind, so the wrappers test their own pointer as well.
 */
#include "common/UIAutomationAPI.h"

#include "common/OSUtil.h"
#include "common/PathUtil.h"

namespace {

using TUiaDisconnectProvider = HRESULT(WINAPI*)(IRawElementProviderSimple*);
using TUiaHostProviderFromHwnd = HRESULT(WINAPI*)(HWND, IRawElementProviderSimple**);
using TUiaReturnRawElementProvider = LRESULT(WINAPI*)(HWND, WPARAM, LPARAM,
                                                      IRawElementProviderSimple*);

struct TUiaBinding {
  HMODULE Module = nullptr;
  TUiaDisconnectProvider DisconnectProvider = nullptr;
  TUiaHostProviderFromHwnd HostProviderFromHwnd = nullptr;
  TUiaReturnRawElementProvider ReturnRawElementProvider = nullptr;
  std::wstring TestFolder;
};

TUiaBinding& Binding() {
  static TUiaBinding binding;
  return binding;
}

template <class T>
T Lookup(HMODULE module, const char* name) {
  return GetProcAs<T>(module, name);
}

}  // namespace

bool BindUIAutomationCore() {
  TUiaBinding& b = Binding();
  if (b.Module) return true;
  std::wstring folder = b.TestFolder.empty() ? GetSystemFolder() : b.TestFolder;
  if (!folder.empty()) folder = IncludeTrailingSlash(folder);
  HMODULE module = LoadLibraryW((folder + L"UIAutomationCore.dll").c_str());
  if (!module) return false;
  b.DisconnectProvider = Lookup<TUiaDisconnectProvider>(module, "UiaDisconnectProvider");
  b.HostProviderFromHwnd = Lookup<TUiaHostProviderFromHwnd>(module, "UiaHostProviderFromHwnd");
  b.ReturnRawElementProvider =
      Lookup<TUiaReturnRawElementProvider>(module, "UiaReturnRawElementProvider");
  // Set last, after the lookups. From here on later calls return early, so a function not found
  // now stays null until the DLL is unbound.
  b.Module = module;
  return true;
}

HRESULT CallUiaDisconnectProvider(IRawElementProviderSimple* provider) {
  // The bind must come first, since it fills the pointer tested after it. S_FALSE passes
  // SUCCEEDED, so callers that need to know whether the call was made must compare the code
  // itself.
  if (!BindUIAutomationCore() || !Binding().DisconnectProvider) return S_FALSE;
  return Binding().DisconnectProvider(provider);
}

HRESULT CallUiaHostProviderFromHwnd(HWND window, IRawElementProviderSimple** provider) {
  // Cleared before the bind, so a caller that gets S_FALSE finds null and not a stale pointer.
  if (provider) *provider = nullptr;
  if (!BindUIAutomationCore() || !Binding().HostProviderFromHwnd) return S_FALSE;
  return Binding().HostProviderFromHwnd(window, provider);
}

HRESULT UiaHostProviderFromHwndSafe(HWND window, IRawElementProviderSimple** provider) {
  return CallUiaHostProviderFromHwnd(window, provider);
}

LRESULT CallUiaReturnRawElementProvider(HWND window, WPARAM wParam, LPARAM lParam,
                                        IRawElementProviderSimple* provider) {
  if (!BindUIAutomationCore() || !Binding().ReturnRawElementProvider) return 0;
  return Binding().ReturnRawElementProvider(window, wParam, lParam, provider);
}

// The folder is read only while loading, so it has no effect on a DLL already bound; it also
// survives unbinding.
void SetUIAutomationCoreFolderForTest(const std::wstring& folder) { Binding().TestFolder = folder; }

void UnbindUIAutomationCoreForTest() {
  TUiaBinding& b = Binding();
  if (b.Module) FreeLibrary(b.Module);
  // The null handle makes the next wrapper call load again; the function pointers would otherwise
  // point into an unloaded module.
  b.Module = nullptr;
  b.DisconnectProvider = nullptr;
  b.HostProviderFromHwnd = nullptr;
  b.ReturnRawElementProvider = nullptr;
}
