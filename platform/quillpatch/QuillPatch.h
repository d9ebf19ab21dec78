// QuillPatch: the boundary of the update library QuillPatch.dll, shared by
// the library and the client's run-time binding (QuillPatchApi in the
// client's services): the start record the client hands over, the callbacks
// in it and the types of the five exports. The contract of each export and
// callback is in README.md beside this file. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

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
