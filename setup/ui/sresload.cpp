/*
 * Finds a named RCDATA resource in the running program, locks its bytes and wraps them in a stream
 * that owns the loaded handle; a step that fails gives null.
 */
#include "setup/ui/sresload.h"

HMODULE ResourceModule() {
  static HMODULE module = GetModuleHandleW(nullptr);
  return module;
}

TResourceData::TResourceData(HGLOBAL handle, void* bytes, int32_t size) : FHandle(handle) {
  SetPointer(bytes, size);
}

TResourceData::~TResourceData() {
  if (FHandle) FreeResource(FHandle);
}

int32_t TResourceData::Write(const void*, int32_t) { return -1; }

std::unique_ptr<TResourceData> LoadResourceData(const std::wstring& name) {
  HMODULE module = ResourceModule();
  HRSRC info = FindResourceW(module, name.c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!info) return nullptr;
  HGLOBAL handle = LoadResource(module, info);
  if (!handle) return nullptr;
  DWORD size = SizeofResource(module, info);
  void* bytes = LockResource(handle);
  if (!bytes) {
    // No stream owns the handle yet, so it has to be released here.
    FreeResource(handle);
    return nullptr;
  }
  return std::make_unique<TResourceData>(handle, bytes, int32_t(size));
}
