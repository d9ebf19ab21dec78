// What the setup's installation tests read back of an installation: the
// target of a shortcut (through IShellLinkW; the caller has COM
// initialised) and the values of the per-user uninstall entry (through
// RegQueryValueExW). Test-thread only.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>

#include "setup/SetupMainForm.h"

namespace setuptest {

inline std::wstring LinkTarget(const std::wstring& link) {
  IShellLinkW* shellLink = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shellLink))))
    return L"(no shell link object)";
  std::wstring target = L"(not loaded)";
  IPersistFile* file = nullptr;
  if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(link.c_str(), STGM_READ))) {
      wchar_t path[MAX_PATH] = {};
      shellLink->GetPath(path, MAX_PATH, nullptr, 0);
      target = path;
    }
    file->Release();
  }
  shellLink->Release();
  return target;
}

struct TRegValue {
  DWORD Type = 0;
  std::wstring Text;
  DWORD Number = 0;
};

inline bool ReadUninstallValue(const wchar_t* name, TRegValue& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, UninstallKeyPath + 1, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  BYTE data[2048] = {};
  DWORD size = sizeof(data) - 2;
  LONG result = RegQueryValueExW(key, name, nullptr, &value.Type, data, &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return false;
  if (value.Type == REG_SZ) value.Text = reinterpret_cast<const wchar_t*>(data);
  if (value.Type == REG_DWORD) value.Number = *reinterpret_cast<const DWORD*>(data);
  return true;
}

// A text value of the uninstall entry; empty when absent or not text.
inline std::wstring UninstallText(const wchar_t* name) {
  TRegValue value;
  return ReadUninstallValue(name, value) && value.Type == REG_SZ ? value.Text : std::wstring();
}

inline bool UninstallEntryExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, UninstallKeyPath + 1, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

}  // namespace setuptest
