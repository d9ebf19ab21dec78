// WMIUtil: a minimal client of Windows Management Instrumentation on the
// local machine: COM set-up for a worker thread, a connection to a local
// namespace and WQL queries that hand every result row to a callback.
//
// Use on one thread, in this order:
//   if (ComInitializeForWmi()) {
//     { TLocalWMIService wmi(L"ROOT\\CIMV2");
//       wmi.Query(L"SELECT SerialNumber FROM Win32_BIOS", OnRow, context); }
//     ComUninitializeForWmi();
//   }
// The apartment is multithreaded; a service object is used only by the
// thread that created it and freed before ComUninitializeForWmi.
// Failures: every COM failure is logged through ReportWmiError (tag "WMI:")
// and becomes a false result or an unusable object; nothing raises.
// Exceptions raised by a callback pass out of Query to its caller.
#pragma once

#include <windows.h>
#include <wbemcli.h>
#include <wrl/client.h>

#include <string>

#include "common/BaseObject.h"

// Called once per result row; row is valid only during the call.
using TWmiRowCallback = void (*)(void* context, IWbemClassObject* row);

// CoInitializeEx (multithreaded; "already initialised" counts as success)
// and the process's COM security (default authentication, impersonation;
// security already set earlier in the process counts as success). False
// when either fails; COM is then not left initialised by this call.
bool ComInitializeForWmi();
// CoUninitialize, once after a successful ComInitializeForWmi, same thread.
void ComUninitializeForWmi();

// Tests only: replaces the process-security call of ComInitializeForWmi
// (null: the real CoInitializeSecurity). Returns the previous hook.
using TComSecurityHook = HRESULT (*)();
TComSecurityHook SetComSecurityHookForTest(TComSecurityHook hook);

// "Error" line tagged "WMI:": text + ": " + the code as 8 upper-case
// hexadecimal digits.
void ReportWmiError(HRESULT code, const std::wstring& text);

class TLocalWMIService : public TObject {
 public:
  // Creates the locator, connects to the namespace (for example
  // "ROOT\\CIMV2") and sets the proxy blanket. Never raises: on failure the
  // object is unusable (Query answers false).
  explicit TLocalWMIService(const std::wstring& wmiNamespace);
  TLocalWMIService(const TLocalWMIService&) = delete;
  TLocalWMIService& operator=(const TLocalWMIService&) = delete;

  // Runs the WQL query (forward only, returning immediately) and calls the
  // callback for each row, waiting for each row as long as it takes. True
  // when every row was handed over (also when there were none).
  bool Query(const std::wstring& wql, TWmiRowCallback callback, void* context);

  bool Connected() const { return FServices != nullptr; }

 private:
  Microsoft::WRL::ComPtr<IWbemLocator> FLocator;
  Microsoft::WRL::ComPtr<IWbemServices> FServices;
};
