// DynLoadUtil: binding DLLs at run time.
//
// TDynLoader builds a DLL's path, loads it and resolves exports, logging
// what went wrong ("Error" lines of the process logger). It lives for one
// binding routine; when an export was missing it frees the DLL again.
//
// TDllBinding is the bind / unbind pattern of every run-time binding: one
// module handle and one function pointer per export, filled all or nothing.
// Bind answers false (and binds nothing) when already bound, when the DLL
// cannot be loaded or when any export is missing (each missing one logged).
// After a failed Bind and after Unbind every registered pointer is null, so
// no pointer keeps the address of an unloaded DLL. Destruction unbinds.
//
// Threads: bindings run on the main thread during start-up and shutdown and
// are not guarded; the pointers are read afterwards from any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/BaseObject.h"

class TDynLoader : public TObject {
 public:
  // location empty: the path is fileName (system search order);
  // locationIsFolder: location + "\" (when missing) + fileName;
  // otherwise location is the DLL's complete path and fileName is unused.
  TDynLoader(const std::wstring& location, const std::wstring& fileName,
             bool locationIsFolder);
  // Frees the DLL when Failed is set; a loader that did not fail leaves it
  // loaded.
  ~TDynLoader() override;
  TDynLoader(const TDynLoader&) = delete;
  TDynLoader& operator=(const TDynLoader&) = delete;

  // LoadDllWithOptions (OSUtil.h) of the path; logs "Unable to load " +
  // path unless silent. Does not set Failed.
  bool Load(uint32_t options, bool silent);
  // The export's address or null. Without a module: logs "Unloaded " + path
  // and sets Failed. A missing required export logs "Unable to resolve " +
  // name + " from " + path and sets Failed; a missing optional one is
  // silent. name is UTF-8.
  FARPROC GetProc(const std::string& name, bool optional);

  HMODULE Module() const { return FModule; }
  const std::wstring& Path() const { return FPath; }
  bool Failed() const { return FFailed; }

 private:
  HMODULE FModule = nullptr;
  std::wstring FPath;
  bool FFailed = false;
};

class TDllBinding {
 public:
  explicit TDllBinding(const std::wstring& fileName) : FFileName(fileName) {}
  ~TDllBinding() { Unbind(); }
  TDllBinding(const TDllBinding&) = delete;
  TDllBinding& operator=(const TDllBinding&) = delete;

  // Registers an export (in the binding's fixed order) and the function
  // pointer it fills. Register every export before the first Bind.
  template <class F>
  void AddExport(const char* name, F*& slot) {
    slot = nullptr;
    FExports.push_back({name, [&slot](FARPROC p) {
                          slot = reinterpret_cast<F*>(reinterpret_cast<void*>(p));
                        }});
  }

  // Extra check of a loaded DLL, asked with every pointer filled; false
  // refuses the DLL (the check logs its own reason).
  using TAcceptCheck = std::function<bool()>;
  // location / locationIsFolder as for TDynLoader. True when this call
  // bound the DLL.
  bool Bind(const std::wstring& location, bool locationIsFolder,
            const TAcceptCheck& accept = nullptr);
  // Clears the pointers and the handle, then frees the DLL. Nothing when
  // not bound.
  void Unbind();

  bool IsBound() const { return FModule != nullptr; }
  HMODULE Module() const { return FModule; }
  const std::wstring& FileName() const { return FFileName; }

 private:
  struct TExport {
    const char* Name;
    std::function<void(FARPROC)> Store;
  };
  void ClearPointers();

  std::wstring FFileName;
  HMODULE FModule = nullptr;
  std::vector<TExport> FExports;
};
