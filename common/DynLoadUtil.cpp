/*
 * Loads a DLL, fills the registered function pointers from its exports and undoes everything when
 * a step fails. Bind drives a local TDynLoader through path, load and exports, then asks the
 * optional accept check; only full success stores the module in FModule. After a missing export
 * the loader's destructor frees the DLL, while after a refused check Bind must free it.
 */
#include "common/DynLoadUtil.h"

#include "common/DebugUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"

TDynLoader::TDynLoader(const std::wstring& location, const std::wstring& fileName,
                       bool locationIsFolder) {
  if (location.empty())
    FPath = fileName;
  else if (locationIsFolder)
    FPath = IncludeTrailingSlash(location) + fileName;
  else
    FPath = location;
}

TDynLoader::~TDynLoader() {
  if (FFailed && FModule) FreeDll(FModule);
}

bool TDynLoader::Load(uint32_t options, bool silent) {
  FModule = LoadDllWithOptions(FPath, options);
  if (!FModule && !silent) GlobalDebug().Error(L"Unable to load " + FPath);
  return FModule != nullptr;
}

FARPROC TDynLoader::GetProc(const std::string& name, bool optional) {
  if (!FModule) {
    GlobalDebug().Error(L"Unloaded " + FPath);
    FFailed = true;
    return nullptr;
  }
  FARPROC proc = GetProcAddressAnsi(FModule, name);
  if (!proc && !optional) {
    GlobalDebug().Error(L"Unable to resolve " + Utf8ToText(name) + L" from " + FPath);
    FFailed = true;
  }
  return proc;
}

bool TDllBinding::Bind(const std::wstring& location, bool locationIsFolder,
                       const TAcceptCheck& accept) {
  if (FModule) return false;
  TDynLoader loader(location, FFileName, locationIsFolder);
  if (!loader.Load(0, false)) return false;
  // The loop goes on after a miss, so one attempt logs each missing export.
  for (const TExport& e : FExports) e.Store(loader.GetProc(e.Name, false));
  bool ok = !loader.Failed();
  if (ok && accept) {
    try {
      ok = accept();
    } catch (...) {
      // The loader has not failed here, so its destructor would leave the DLL loaded; it is freed
      // by hand, after the pointers are null.
      ClearPointers();
      FreeDll(loader.Module());
      throw;
    }
    if (!ok) FreeDll(loader.Module());  // the loader did not fail: free here
  }
  if (!ok) {
    ClearPointers();
    return false;  // a failed loader frees the DLL as it goes
  }
  FModule = loader.Module();
  return true;
}

void TDllBinding::Unbind() {
  if (!FModule) return;
  // The local copy keeps the handle for FreeDll, since FModule and the pointers are cleared first.
  HMODULE module = FModule;
  FModule = nullptr;
  ClearPointers();
  FreeDll(module);
}

void TDllBinding::ClearPointers() {
  for (const TExport& e : FExports) e.Store(nullptr);
}
