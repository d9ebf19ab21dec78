// sresload: read-only streams over resources compiled into the program
// (skin pictures, fonts, fonts.xml).
//
// Threads: main thread only.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "common/Streams.h"

// The program's own module, remembered on first use.
HMODULE ResourceModule();

// A memory stream over the locked bytes of one loaded resource. Read-only:
// Write answers -1. Destruction frees the resource handle.
class TResourceData : public TCustomMemoryStream {
 public:
  TResourceData(HGLOBAL handle, void* bytes, int32_t size);
  ~TResourceData() override;
  const char* StreamClassName() const override { return "TResourceData"; }

  int32_t Write(const void* buffer, int32_t count) override;
  HGLOBAL Handle() const { return FHandle; }

 private:
  HGLOBAL FHandle;
};

// The RCDATA resource of that name in ResourceModule (the lookup ignores
// case), or null when it is missing or cannot be loaded. Nothing is logged.
std::unique_ptr<TResourceData> LoadResourceData(const std::wstring& name);
