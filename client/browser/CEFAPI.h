// CEFAPI: the engine library (libcef.dll, CEF 87.1.14, Chromium
// 87.0.4280.141) bound at run time through its C interface.
//
// The program does not link the engine. LoadCefApi fills one process-wide
// function pointer per export (164, in the engine's resolution order; their
// declarations are generated from CEFAPI.members into CEFAPIExports.h) and
// the eleven aliases of the generic string functions, which in this UTF-16
// build map onto the UTF-16 exports. TCefLibrary loads the library from the
// engine folder, binds it and accepts it only when its version numbers are
// the ones this binding was written for.
//
// Threads: loading runs on the main thread before any engine thread exists;
// the pointers are written once and only read afterwards.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/cefapi/CEFAPIExports.h"
#include "platform/cefapi/CEFAPIStructs.h"
#include "platform/cefapi/CEFAPITypes.h"

// The structures the program implements (its handler skeletons): header plus
// one pointer per callback.
#if defined(__i386__)
static_assert(sizeof(cef_app_t) == 40);
static_assert(sizeof(cef_browser_process_handler_t) == 44);
static_assert(sizeof(cef_client_t) == 80);
static_assert(sizeof(cef_context_menu_handler_t) == 36);
static_assert(sizeof(cef_cookie_visitor_t) == 24);
static_assert(sizeof(cef_dialog_handler_t) == 24);
static_assert(sizeof(cef_display_handler_t) == 60);
static_assert(sizeof(cef_download_handler_t) == 28);
static_assert(sizeof(cef_drag_handler_t) == 28);
static_assert(sizeof(cef_find_handler_t) == 24);
static_assert(sizeof(cef_focus_handler_t) == 32);
static_assert(sizeof(cef_jsdialog_handler_t) == 36);
static_assert(sizeof(cef_keyboard_handler_t) == 28);
static_assert(sizeof(cef_life_span_handler_t) == 36);
static_assert(sizeof(cef_load_handler_t) == 36);
static_assert(sizeof(cef_render_handler_t) == 80);
static_assert(sizeof(cef_render_process_handler_t) == 56);
static_assert(sizeof(cef_request_context_handler_t) == 32);
static_assert(sizeof(cef_request_handler_t) == 64);
static_assert(sizeof(cef_resource_handler_t) == 48);
static_assert(sizeof(cef_resource_request_handler_t) == 52);
static_assert(sizeof(cef_set_cookie_callback_t) == 24);
static_assert(sizeof(cef_task_t) == 24);
static_assert(sizeof(cef_urlrequest_client_t) == 40);
#endif

// ---------------------------------------------------------------- aliases

// The generic string functions of the engine, bound by LoadCefApi.
extern cef_string_utf16_set_fn cef_string_set;
extern cef_string_utf16_clear_fn cef_string_clear;
extern cef_string_userfree_utf16_alloc_fn cef_string_userfree_alloc;
extern cef_string_userfree_utf16_free_fn cef_string_userfree_free;
extern cef_string_ascii_to_utf16_fn cef_string_from_ascii;
extern cef_string_utf16_to_utf8_fn cef_string_to_utf8;
extern cef_string_utf8_to_utf16_fn cef_string_from_utf8;
using TCefStringCopyFn = int (*)(const char16* src, size_t length, cef_string_utf16_t* output);
extern TCefStringCopyFn cef_string_to_utf16;
extern TCefStringCopyFn cef_string_from_utf16;
extern cef_string_utf16_to_wide_fn cef_string_to_wide;
extern cef_string_wide_to_utf16_fn cef_string_from_wide;

// Sets output to a copy of the characters (cef_string_utf16_set with copy 1).
int cef_string_utf16_copy(const char16* src, size_t length, cef_string_utf16_t* output);

// ---------------------------------------------------------------- binding

// Resolves every export of the already loaded library, in order; each
// missing one logs "Unable to resolve <name>" (tag "CEF:") and the loop goes
// on. Sets the aliases. True when all 164 were found.
bool LoadCefApi(HMODULE module);

// Number of exports resolved by name and of aliases.
constexpr int CefApiExportCount = 164;
constexpr int CefApiAliasCount = 11;

// The version this binding was written against: CEF major, minor, patch,
// commit number, Chromium major, minor, build, patch.
constexpr int CefRequiredVersion[8] = {87, 1, 14, 2292, 87, 0, 4280, 141};
constexpr int CefCopyrightYear = 2021;

// "87.4280.2292": the name of the engine folder below the program folder.
std::wstring GetCefVersionText();
// programFolder + "Chrome\" + GetCefVersionText(), without a trailing "\":
// the engine folder of an installation.
std::wstring CefEngineFolderOf(const std::wstring& programFolder);

// Called with libcef.dll's module handle once the library passed its checks.
using TAfterLibraryLoaded = void (*)(HMODULE module);

// The library part of the engine container: the loaded and checked
// libcef.dll, its version numbers and API hashes. Main thread.
class TCefLibrary {
 public:
  TCefLibrary() = default;
  TCefLibrary(const TCefLibrary&) = delete;
  TCefLibrary& operator=(const TCefLibrary&) = delete;
  // Keeps the library loaded (the engine may still run code of it);
  // UnloadLibrary frees it.
  virtual ~TCefLibrary() = default;

  // Loads engineFolder (the program folder when empty) + "libcef.dll",
  // binds it and checks its version; on success keeps the handle and calls
  // afterLoaded. On any failure the library is unloaded again.
  bool CheckCefLibrary(const std::wstring& engineFolder, TAfterLibraryLoaded afterLoaded);
  // Replaces "%CEF_VERSION_INFO<i>%" (i = 0..7) and "%CEF_API_HASH<i>%"
  // (i = 0..2) by the values read from the library.
  std::wstring ExpandLibraryValues(const std::wstring& text) const;
  void UnloadLibrary();

  HMODULE LibraryHandle = nullptr;
  int VersionInfo[8] = {};
  std::string ApiHashes[3];

 private:
  bool CheckLoaded(HMODULE module);
};

// The library whose values ExpandCefVersionTemplate uses first (the engine
// container's, while one exists); null for none.
void SetCefTemplateLibrary(const TCefLibrary* library);
// The template with the library's values (when a library is set) and the
// fixed version placeholders replaced (case-sensitive).
std::wstring ExpandCefVersionTemplate(const std::wstring& text);
