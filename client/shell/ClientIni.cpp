/*
 * Holds one lazily opened settings object per process. FreeClientIni and DiscardClientIni both end
 * its life, so references from ClientIni() must not be kept across them; the next ClientIni() call
 * reads the file anew.
 */
#include "client/shell/ClientIni.h"

#include <exception>
#include <memory>

#include "client/shell/ClientUtils.h"
#include "common/DebugUtil.h"

namespace {

std::unique_ptr<TUnicodeIniFile> GIni;
std::wstring GIniOverride;

}  // namespace

TUnicodeIniFile& ClientIni() {
  if (!GIni) {
    const std::wstring path = GIniOverride.empty() ? GetIniFileName() : GIniOverride;
    GIni = std::make_unique<TUnicodeIniFile>(path);
  }
  return *GIni;
}

void FreeClientIni() {
  if (!GIni) return;
  try {
    // A failed save is logged, and the object is freed all the same.
    GIni->FlushToFile();
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"FreeClientIni");
  }
  GIni.reset();
}

void DiscardClientIni() {
  if (GIni) GIni->ForgetChanges();
  GIni.reset();
}

void SetClientIniFileForTests(const std::wstring& path) {
  GIni.reset();
  GIniOverride = path;
}
