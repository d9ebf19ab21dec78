/*
 * Defines the COM class and interface ids for reaching WMI's objects.
 */
#include "common/WBEMApi.h"

const CLSID CLSID_VelWbemLocator = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const IID IID_VelWbemLocator = __uuidof(IWbemLocator);
const IID IID_VelWbemClassObject = __uuidof(IWbemClassObject);
