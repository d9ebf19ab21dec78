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

// The library's side of the boundary: every export and callback uses the C
// calling convention; paths are zero-terminated UTF-8; booleans are bytes.
extern "C" {
typedef void(__cdecl TQpOnUmsCheckVersion)(uint8_t error, const int32_t* newBuild,
                                           uint8_t updateAvailable);
typedef void(__cdecl TQpOnUmsUpdate)(uint8_t result);
typedef void(__cdecl TQpIniSetVersion)(const int32_t* version);
typedef int32_t(__cdecl TQpDownloadRequest)(const char* url);
typedef void*(__cdecl TQpFileCreate)(const char* path, int32_t mode);
typedef int64_t(__cdecl TQpFileGetSize)(void* handle);
typedef int32_t(__cdecl TQpFileRead)(void* handle, void* buffer, int32_t count);
typedef int32_t(__cdecl TQpFileWrite)(void* handle, const void* buffer, int32_t count);
typedef void(__cdecl TQpFileClose)(void* handle);
typedef uint8_t(__cdecl TQpPathCheck)(const char* path);
typedef uint8_t(__cdecl TQpRenameFile)(const char* oldPath, const char* newPath);
typedef int32_t(__cdecl TQpCompareFileName)(const char* path1, const char* path2);

// The start record (little-endian, 32-bit pointers).
struct TQuillPatchStart {
  uint32_t Size;  // always 76
  const char* Folder;  // program folder, valid during the Start call
  TQpOnUmsCheckVersion* OnUmsCheckVersion;
  TQpOnUmsUpdate* OnUmsUpdate;
  TQpIniSetVersion* IniSetVersion;
  TQpDownloadRequest* DownloadRequest;
  TQpFileCreate* FileCreate;
  TQpFileGetSize* FileGetSize;
  TQpFileRead* FileRead;
  TQpFileWrite* FileWrite;
  TQpFileClose* FileClose;
  TQpPathCheck* FileExists;
  TQpRenameFile* RenameFile;
  TQpPathCheck* DeleteFile;
  TQpPathCheck* DirectoryExists;
  TQpPathCheck* CreateDirectory;
  TQpPathCheck* RemoveDirectory;
  TQpPathCheck* ForceDirectories;
  TQpCompareFileName* CompareFileName;
};

typedef int32_t(__cdecl TQpStart)(const TQuillPatchStart* start);
typedef int32_t(__cdecl TQpGetAPIVer)();
typedef uint8_t(__cdecl TQpCheckVersion)(const char* query);
typedef uint8_t(__cdecl TQpUpdate)(const char* query);
typedef void(__cdecl TQpDownloadCallback)(const void* data, int32_t size);
}

// The programs are 32-bit; the 64-bit test build has the same record with
// 8-byte pointers (both sides of the boundary are built alike).
#if !defined(_WIN64)
static_assert(sizeof(TQuillPatchStart) == 76);
static_assert(offsetof(TQuillPatchStart, OnUmsCheckVersion) == 8);
static_assert(offsetof(TQuillPatchStart, DownloadRequest) == 20);
static_assert(offsetof(TQuillPatchStart, FileCreate) == 24);
static_assert(offsetof(TQuillPatchStart, CompareFileName) == 72);
#endif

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
