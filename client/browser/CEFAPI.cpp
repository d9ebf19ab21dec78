/*
 * Binds the functions exported by libcef.dll to global pointers and accepts the library only if
 * its version numbers equal the ones this build requires. CheckCefLibrary drives the sequence:
 * load the DLL, resolve the exports, compare versions, then keep the handle. The pointers are
 * shared by the whole program, so calls through them have to wait for a successful load. The
 * numbers read on the way also fill placeholders in version texts.
 */
#include "client/browser/CEFAPI.h"

#include "common/DebugUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"

// One definition per export pointer, all null until LoadCefApi.
#define CEF_EXPORT_ENTRY(name) name##_fn name = nullptr;
#include "platform/cefapi/CEFAPIExports.inc"
#undef CEF_EXPORT_ENTRY

cef_string_utf16_set_fn cef_string_set = nullptr;
cef_string_utf16_clear_fn cef_string_clear = nullptr;
cef_string_userfree_utf16_alloc_fn cef_string_userfree_alloc = nullptr;
cef_string_userfree_utf16_free_fn cef_string_userfree_free = nullptr;
cef_string_ascii_to_utf16_fn cef_string_from_ascii = nullptr;
cef_string_utf16_to_utf8_fn cef_string_to_utf8 = nullptr;
cef_string_utf8_to_utf16_fn cef_string_from_utf8 = nullptr;
TCefStringCopyFn cef_string_to_utf16 = nullptr;
TCefStringCopyFn cef_string_from_utf16 = nullptr;
cef_string_utf16_to_wide_fn cef_string_to_wide = nullptr;
cef_string_wide_to_utf16_fn cef_string_from_wide = nullptr;

namespace {

const wchar_t* const kTag = L"CEF:";

// Not owned: the library set here must outlive the calls to ExpandCefVersionTemplate, or be
// replaced with null first.
const TCefLibrary* TemplateLibrary = nullptr;

// Only ever raises the flag, so one variable can gather the result of a whole run of exports.
template <class F>
void Resolve(HMODULE module, const char* name, F& slot, bool& failed) {
  slot = GetProcAs<F>(module, name);
  if (!slot) {
    GlobalDebug().Error(L"Unable to resolve " + Utf8ToText(name), kTag);
    failed = true;
  }
}

void SetAliases() {
  cef_string_set = cef_string_utf16_set;
  cef_string_clear = cef_string_utf16_clear;
  cef_string_userfree_alloc = cef_string_userfree_utf16_alloc;
  cef_string_userfree_free = cef_string_userfree_utf16_free;
  cef_string_from_ascii = cef_string_ascii_to_utf16;
  cef_string_to_utf8 = cef_string_utf16_to_utf8;
  cef_string_from_utf8 = cef_string_utf8_to_utf16;
  // Both sides are UTF-16 here, so one copying function serves both directions.
  cef_string_to_utf16 = cef_string_utf16_copy;
  cef_string_from_utf16 = cef_string_utf16_copy;
  cef_string_to_wide = cef_string_utf16_to_wide;
  cef_string_from_wide = cef_string_wide_to_utf16;
}

// The engine runs with every x87 exception masked; the word is not restored.
void MaskFpuExceptions() { WriteFpuControlWord(ReadFpuControlWord() | 0x3F); }

}  // namespace

// The final 1 asks the engine to copy the characters, so output does not depend on src staying
// alive.
int cef_string_utf16_copy(const char16* src, size_t length, cef_string_utf16_t* output) {
  return cef_string_utf16_set(src, length, output, 1);
}

// A missing export does not stop the loop, so one run logs every name that fails to resolve.
bool LoadCefApi(HMODULE module) {
  bool failed = false;
#define CEF_EXPORT_ENTRY(name) Resolve(module, #name, name, failed);
#include "platform/cefapi/CEFAPIExports.inc"
#undef CEF_EXPORT_ENTRY
  // Must follow the resolving, because the aliases copy the pointers' current values.
  SetAliases();
  return !failed;
}

// Joins slots 0, 6 and 3: if they held 3, 20 and 100, the text would be "3.20.100".
std::wstring GetCefVersionText() {
  return std::to_wstring(CefRequiredVersion[0]) + L"." + std::to_wstring(CefRequiredVersion[6]) +
         L"." + std::to_wstring(CefRequiredVersion[3]);
}

std::wstring CefEngineFolderOf(const std::wstring& programFolder) {
  return IncludeTrailingSlash(programFolder) + L"Chrome\\" + GetCefVersionText();
}

bool TCefLibrary::CheckCefLibrary(const std::wstring& engineFolder,
                                  TAfterLibraryLoaded afterLoaded) {
  const std::wstring folder =
      IncludeTrailingSlash(engineFolder.empty() ? GetExeFolder() : engineFolder);
  const std::wstring path = folder + L"libcef.dll";
  // Done before the load, so that the DLL's own start-up code already runs with the exceptions
  // masked.
  MaskFpuExceptions();
  HMODULE module = LoadDllWithOptions(path, ldoOwnFolderFirst);
  if (!module) {
    GlobalDebug().Debug(L"ChromePath " + path, kTag);
    return false;
  }
  bool ok = false;
  try {
    ok = CheckLoaded(module);
  } catch (...) {
    FreeDll(module);
    throw;
  }
  if (!ok) {
    FreeDll(module);
    return false;
  }
  // Stored only after every check has passed, so a rejected module, already freed above, is never
  // left for UnloadLibrary to free again.
  LibraryHandle = module;
  if (afterLoaded) afterLoaded(module);
  return true;
}

bool TCefLibrary::CheckLoaded(HMODULE module) {
  if (!LoadCefApi(module)) return false;
  // All eight numbers are read before any is compared, so VersionInfo is complete even after a
  // mismatch.
  for (int i = 0; i < 8; ++i) VersionInfo[i] = cef_version_info(i);
  for (int i = 0; i < 8; ++i) {
    if (VersionInfo[i] != CefRequiredVersion[i]) {
      GlobalDebug().Error(L"CEF Version mismatch", kTag);
      return false;
    }
  }
  for (int i = 0; i < 3; ++i) {
    const char* hash = cef_api_hash(i);
    // A null hash is kept as an empty text; the hashes are recorded for the placeholders and do
    // not affect the result.
    ApiHashes[i] = hash ? hash : "";
  }
  return true;
}

std::wstring TCefLibrary::ExpandLibraryValues(const std::wstring& text) const {
  std::wstring result = text;
  for (int i = 0; i < 8; ++i)
    result = ReplaceAll(result, L"%CEF_VERSION_INFO" + std::to_wstring(i) + L"%",
                        std::to_wstring(VersionInfo[i]), false);
  for (int i = 0; i < 3; ++i)
    result = ReplaceAll(result, L"%CEF_API_HASH" + std::to_wstring(i) + L"%",
                        Utf8ToText(ApiHashes[i]), false);
  return result;
}

void TCefLibrary::UnloadLibrary() {
  if (!LibraryHandle) return;
  FreeDll(LibraryHandle);
  LibraryHandle = nullptr;
}

void SetCefTemplateLibrary(const TCefLibrary* library) { TemplateLibrary = library; }

std::wstring ExpandCefVersionTemplate(const std::wstring& text) {
  static const struct {
    const wchar_t* Name;
    int Value;
  } kFixed[] = {
      {L"%CEF_VERSION_MAJOR%", CefRequiredVersion[0]},
      {L"%CEF_VERSION_MINOR%", CefRequiredVersion[1]},
      {L"%CEF_VERSION_PATCH%", CefRequiredVersion[2]},
      {L"%CEF_COMMIT_NUMBER%", CefRequiredVersion[3]},
      {L"%COPYRIGHT_YEAR%", CefCopyrightYear},
      {L"%CHROME_VERSION_MAJOR%", CefRequiredVersion[4]},
      {L"%CHROME_VERSION_MINOR%", CefRequiredVersion[5]},
      {L"%CHROME_VERSION_BUILD%", CefRequiredVersion[6]},
      {L"%CHROME_VERSION_PATCH%", CefRequiredVersion[7]},
  };
  // With no library set, the %CEF_VERSION_INFO0% and %CEF_API_HASH0% kinds of placeholder stay in
  // the text, while the fixed names below are still replaced.
  std::wstring result = TemplateLibrary ? TemplateLibrary->ExpandLibraryValues(text) : text;
  for (const auto& f : kFixed) result = ReplaceAll(result, f.Name, std::to_wstring(f.Value), false);
  return result;
}
