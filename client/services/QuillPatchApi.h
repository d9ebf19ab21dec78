// QuillPatchApi: the run-time binding of the update library QuillPatch.dll.
//
// BindQuillPatchApi loads the library from a folder, resolves its five
// exports and keeps it only when it reports interface version 2.
// StartQuillPatch hands it the start record: the program folder, the four
// client callbacks (forwarded to the handlers given here) and the thirteen
// file-system callbacks, thin wrappers over the library's file units with
// UTF-8 paths. The update processor then calls QuillPatch.CheckVersion,
// QuillPatch.Update and QuillPatch.DownloadCallback.
//
// Threads: binding, unbinding and StartQuillPatch run on the main thread;
// the library may call any callback from threads of its own, so the handlers
// given to StartQuillPatch must be safe to call from any thread. The file
// callbacks keep no state; each handle is one stream object used by one
// caller at a time.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/quillpatch/QuillPatch.h"

// The interface version the client accepts.
constexpr int32_t QuillPatchApiVersion = 2;

// The resolved exports; null while unbound.
struct TQuillPatchFunctions {
  TQpStart* Start;
  TQpGetAPIVer* GetAPIVer;
  TQpCheckVersion* CheckVersion;
  TQpUpdate* Update;
  TQpDownloadCallback* DownloadCallback;
};
extern TQuillPatchFunctions QuillPatch;

// Handlers of the four client callbacks (called on the library's threads).
using TOnUmsCheckVersionEvent =
    std::function<void(uint8_t error, int32_t newBuild, uint8_t updateAvailable)>;
using TOnUmsUpdateEvent = std::function<void(uint8_t result)>;
using TIniSetVersionEvent = std::function<void(int32_t version)>;
using TDownloadRequestEvent = std::function<void(const std::string& url)>;

// Binds "QuillPatch.dll" (folder / folder flag as for TDynLoader). False when
// already bound, when the DLL or an export is missing, or when "GetAPIVer"
// does not answer 2 (the DLL is then freed again).
bool BindQuillPatchApi(const std::wstring& folder, bool folderIsFolder);
void UnbindQuillPatchApi();
bool IsQuillPatchBound();

// 0 without calling anything when the library is not bound. Otherwise keeps
// the handlers, fills the start record and answers the library's Start.
// A nil pointer handed to OnUmsCheckVersion counts as build -1, one handed
// to IniSetVersion is ignored; DownloadRequest answers 1.
int32_t StartQuillPatch(const std::wstring& folder, TOnUmsCheckVersionEvent onCheckVersion,
                        TOnUmsUpdateEvent onUpdate, TIniSetVersionEvent iniSetVersion,
                        TDownloadRequestEvent downloadRequest);

// Fills the record as StartQuillPatch does (size, the folder text, all
// callbacks); the folder text must outlive the record's use.
void InitQuillPatchStart(TQuillPatchStart& start, const std::string& folderUtf8);
