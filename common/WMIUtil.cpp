/*
 * Connects to a local WMI namespace and feeds the rows of WQL queries to a callback, one at a
 * time. ComInitializeForWmi must succeed on the thread first; the TLocalWMIService constructor
 * then goes from locator to connection to proxy blanket, and Query works through the resulting
 * FServices. A failing step in the constructor leaves FServices null, which is how Query and
 * Connected recognise an unusable object.
 */
#include "common/WMIUtil.h"

#include <oleauto.h>

#include "common/ComUtil.h"
#include "common/DebugUtil.h"
#include "common/TextUtil.h"
#include "common/WBEMApi.h"

namespace {

TComSecurityHook ComSecurityHook = nullptr;

HRESULT InitializeComSecurity() {
  if (ComSecurityHook) return ComSecurityHook();
  return CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                              RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
}

}  // namespace

TComSecurityHook SetComSecurityHookForTest(TComSecurityHook hook) {
  TComSecurityHook previous = ComSecurityHook;
  ComSecurityHook = hook;
  return previous;
}

void ReportWmiError(HRESULT code, const std::wstring& text) {
  GlobalDebug().Error(text + L": " + IntToHexWidth8(static_cast<uint32_t>(code)), L"WMI:");
}

bool ComInitializeForWmi() {
  // A thread that already entered a single-threaded apartment gets RPC_E_CHANGED_MODE here, which
  // counts as failure.
  HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(result)) {
    ReportWmiError(result, L"Unable to init COM");
    return false;
  }
  result = InitializeComSecurity();
  if (FAILED(result) && result != RPC_E_TOO_LATE) {
    ReportWmiError(result, L"Unable to init COM security");
    // Balances the CoInitializeEx above, because after a false result the caller does not call
    // ComUninitializeForWmi.
    CoUninitialize();
    return false;
  }
  return true;
}

void ComUninitializeForWmi() { CoUninitialize(); }

TLocalWMIService::TLocalWMIService(const std::wstring& wmiNamespace) {
  HRESULT result = CoCreateInstance(CLSID_VelWbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_VelWbemLocator,
                                    reinterpret_cast<void**>(FLocator.ReleaseAndGetAddressOf()));
  if (FAILED(result) || !FLocator) {
    FLocator.Reset();
    ReportWmiError(result, L"Failed to create IWbemLocator object");
    return;
  }
  TBstr name(wmiNamespace);
  result = FLocator->ConnectServer(name.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                   FServices.ReleaseAndGetAddressOf());
  if (FAILED(result) || !FServices) {
    FServices.Reset();
    FLocator.Reset();
    ReportWmiError(result, L"Could not connect");
    return;
  }
  // The blanket belongs to this one proxy; the impersonation level lets WMI act under the caller's
  // identity when it answers queries.
  result = CoSetProxyBlanket(FServices.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                             RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                             EOAC_NONE);
  if (FAILED(result)) {
    FServices.Reset();
    FLocator.Reset();
    ReportWmiError(result, L"Could not set proxy blanket");
  }
}

bool TLocalWMIService::Query(const std::wstring& wql, TWmiRowCallback callback, void* context) {
  if (!FServices) return false;
  TBstr language(L"WQL");
  TBstr text(wql);
  Microsoft::WRL::ComPtr<IEnumWbemClassObject> enumerator;
  HRESULT result = FServices->ExecQuery(language.Get(), text.Get(),
                                        WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                        nullptr, enumerator.GetAddressOf());
  if (FAILED(result)) {
    ReportWmiError(result, L"Query for operating system name failed");
    return false;
  }
  if (!enumerator) return false;
  for (;;) {
    // A fresh pointer per pass releases the row once the callback is done, also when the callback
    // throws.
    Microsoft::WRL::ComPtr<IWbemClassObject> row;
    ULONG returned = 0;
    result = enumerator->Next(WBEM_INFINITE, 1, row.GetAddressOf(), &returned);
    if (FAILED(result)) {
      ReportWmiError(result, L"Query enum failed");
      return false;
    }
    // At the end of the rows Next gives a success code with a count of zero, so FAILED does not
    // catch it and the count has to decide.
    if (returned == 0 || !row) return true;
    if (callback) callback(context, row.Get());
  }
}
