// WBEMApi: the COM interfaces of Windows Management Instrumentation that
// the WMI client uses (IWbemLocator, IWbemServices, IEnumWbemClassObject,
// IWbemClassObject, from the platform's own declarations) and the class id
// of the WBEM locator, defined here so that no GUID library is needed.
#pragma once

#include <windows.h>
#include <wbemcli.h>

// {4590F811-1D3A-11D0-891F-00AA004B2E24}: the in-process WBEM locator.
extern const CLSID CLSID_VelWbemLocator;
// The interface ids, from the declarations' own uuids.
extern const IID IID_VelWbemLocator;
extern const IID IID_VelWbemClassObject;
