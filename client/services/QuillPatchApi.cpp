/*
 * Binds the exports of QuillPatch.dll into one global function table and gives the library a
 * record of C callbacks. The client callbacks fetch the current handlers from a slot under a mutex
 * and forward to them; the file callbacks turn UTF-8 paths and opaque handles into calls on the
 * file helpers. BindQuillPatchApi must succeed before StartQuillPatch, which stores the handlers
 * before it calls Start, so a callback raised during Start already finds them.
 */
#include "client/services/QuillPatchApi.h"

#include <memory>
#include <mutex>

#include "common/DebugUtil.h"
#include "common/DynLoadUtil.h"
#include "common/Exceptions.h"
#include "common/FileUtil.h"
#include "common/PathUtil.h"
#include "common/Streams.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"

TQuillPatchFunctions QuillPatch{};

namespace {

const wchar_t* const LogTag = L"QuillPatch:";

// Ties each export name to its pointer in QuillPatch. Binding, unbinding and the bound test all go
// through the single instance from Binding().
class TQuillPatchBinding : public TDllBinding {
 public:
  TQuillPatchBinding() : TDllBinding(L"QuillPatch.dll") {
    AddExport("Start", QuillPatch.Start);
    AddExport("GetAPIVer", QuillPatch.GetAPIVer);
    AddExport("CheckVersion", QuillPatch.CheckVersion);
    AddExport("Update", QuillPatch.Update);
    AddExport("DownloadCallback", QuillPatch.DownloadCallback);
  }
};

TQuillPatchBinding& Binding() {
  static TQuillPatchBinding binding;
  return binding;
}

// ---- the client callbacks: forwarded to the handlers of StartQuillPatch

struct THandlers {
  // Each of these may be empty; a callback tests its own handler before calling it.
  TOnUmsCheckVersionEvent OnCheckVersion;
  TOnUmsUpdateEvent OnUpdate;
  TIniSetVersionEvent IniSetVersion;
  TDownloadRequestEvent DownloadRequest;
};

// Guards the slot, not the handlers: they run after the lock is released.
std::mutex HandlersLock;
std::shared_ptr<const THandlers>& HandlersSlot() {
  static std::shared_ptr<const THandlers> handlers;
  return handlers;
}

// Returns a counted copy, so a set of handlers stays alive while a callback uses it, even if
// StartQuillPatch swaps in another. As the lock is already free by then, a handler can call
// StartQuillPatch without a deadlock.
std::shared_ptr<const THandlers> CurrentHandlers() {
  std::lock_guard<std::mutex> lock(HandlersLock);
  return HandlersSlot();
}

// Runs a callback body; nothing may raise into the library's code.
template <class F>
void Guarded(const wchar_t* name, F&& body) {
  // An exception ends the body early and the caller's preset result stands: a failing size query,
  // for example, still answers -1.
  try {
    body();
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, std::wstring(LogTag) + L" " + name);
  } catch (...) {
    GlobalDebug().Error(std::wstring(name) + L" raised", LogTag);
  }
}

void __cdecl QpOnUmsCheckVersion(uint8_t error, const int32_t* newBuild, uint8_t available) {
  Guarded(L"OnUmsCheckVersion", [&] {
    auto handlers = CurrentHandlers();
    if (handlers && handlers->OnCheckVersion)
      handlers->OnCheckVersion(error, newBuild ? *newBuild : -1, available);
  });
}

void __cdecl QpOnUmsUpdate(uint8_t result) {
  Guarded(L"OnUmsUpdate", [&] {
    auto handlers = CurrentHandlers();
    if (handlers && handlers->OnUpdate) handlers->OnUpdate(result);
  });
}

void __cdecl QpIniSetVersion(const int32_t* version) {
  Guarded(L"IniSetVersion", [&] {
    auto handlers = CurrentHandlers();
    if (version && handlers && handlers->IniSetVersion) handlers->IniSetVersion(*version);
  });
}

int32_t __cdecl QpDownloadRequest(const char* url) {
  Guarded(L"DownloadRequest", [&] {
    auto handlers = CurrentHandlers();
    if (handlers && handlers->DownloadRequest) handlers->DownloadRequest(url ? url : "");
  });
  // Guarded passes no result out, so this is the answer even when no handler is set or the handler
  // raised.
  return 1;
}

// ---- the file-system callbacks

std::wstring PathText(const char* path) { return path ? Utf8ToText(path) : std::wstring(); }

// The library receives its yes or no as one byte, 1 or 0.
uint8_t Bool(bool value) { return value ? 1 : 0; }

TStream* Stream(void* handle) { return static_cast<TStream*>(handle); }

void* __cdecl QpFileCreate(const char* path, int32_t mode) {
  void* handle = nullptr;
  Guarded(L"FileCreate", [&] {
    // The mode is tested before the cast to TFileOpenMode; -1 and 65536 both leave the handle
    // null.
    if (mode < 0 || mode > 0xFFFF) return;
    // Release hands the stream to the library, which owns it until it calls QpFileClose.
    handle = OpenFileStream(PathText(path), static_cast<TFileOpenMode>(mode)).release();
  });
  return handle;
}

int64_t __cdecl QpFileGetSize(void* handle) {
  // Stands for a null handle or an exception, so that 0 can mean an empty file.
  int64_t size = -1;
  Guarded(L"FileGetSize", [&] {
    if (handle) size = Stream(handle)->GetStreamSize();
  });
  return size;
}

int32_t __cdecl QpFileRead(void* handle, void* buffer, int32_t count) {
  // Remains the answer for a null handle or buffer, a count of 0 or less, and an exception.
  int32_t done = 0;
  Guarded(L"FileRead", [&] {
    if (handle && buffer && count > 0) done = Stream(handle)->Read(buffer, count);
  });
  return done;
}

int32_t __cdecl QpFileWrite(void* handle, const void* buffer, int32_t count) {
  int32_t done = 0;
  Guarded(L"FileWrite", [&] {
    if (handle && buffer && count > 0) done = Stream(handle)->Write(buffer, count);
  });
  return done;
}

void __cdecl QpFileClose(void* handle) {
  // Ends the ownership that QpFileCreate gave away, so the handle must not be used again. A null
  // handle does nothing.
  Guarded(L"FileClose", [&] { delete Stream(handle); });
}

uint8_t __cdecl QpFileExists(const char* path) {
  // The null test comes first: a null path answers 0 without a look at the disk. The path
  // callbacks below do the same, except QpCompareFileName.
  return Bool(path && FileExistsTimed(PathText(path)));
}

uint8_t __cdecl QpRenameFile(const char* oldPath, const char* newPath) {
  return Bool(oldPath && newPath && MovePath(PathText(oldPath), PathText(newPath)));
}

uint8_t __cdecl QpDeleteFile(const char* path) {
  return Bool(path && DeleteFileForced(PathText(path)));
}

uint8_t __cdecl QpDirectoryExists(const char* path) {
  return Bool(path && FolderExistsTimed(PathText(path)));
}

uint8_t __cdecl QpCreateDirectory(const char* path) {
  // Creates the last level only and answers 0 when the folder already exists or its parent is
  // missing; QpForceDirectories goes through ForceFolder instead.
  return Bool(path && CreateDirectoryW(PathText(path).c_str(), nullptr));
}

uint8_t __cdecl QpRemoveDirectory(const char* path) {
  // Windows removes a folder this way only when it is empty, so a folder with content answers 0.
  return Bool(path && RemoveDirectoryW(PathText(path).c_str()));
}

uint8_t __cdecl QpForceDirectories(const char* path) {
  return Bool(path && ForceFolder(PathText(path)));
}

int32_t __cdecl QpCompareFileName(const char* path1, const char* path2) {
  // A null path is compared as an empty text.
  return CompareFileNames(PathText(path1), PathText(path2));
}

}  // namespace

bool BindQuillPatchApi(const std::wstring& folder, bool folderIsFolder) {
  // The check runs once the exports are resolved, since it calls through QuillPatch.GetAPIVer. A
  // library that answers 3 is logged and refused.
  return Binding().Bind(folder, folderIsFolder, [] {
    int32_t version = QuillPatch.GetAPIVer();
    if (version == QuillPatchApiVersion) return true;
    GlobalDebug().Error(L"Unsupported QuillPatch API version " + std::to_wstring(version),
                        LogTag);
    return false;
  });
}

void UnbindQuillPatchApi() { Binding().Unbind(); }

bool IsQuillPatchBound() { return Binding().IsBound(); }

void InitQuillPatchStart(TQuillPatchStart& start, const std::string& folderUtf8) {
  // Clears the whole record first, so a field not set below is zero.
  start = TQuillPatchStart{};
  start.Size = sizeof(TQuillPatchStart);
  start.Folder = folderUtf8.c_str();
  start.OnUmsCheckVersion = QpOnUmsCheckVersion;
  start.OnUmsUpdate = QpOnUmsUpdate;
  start.IniSetVersion = QpIniSetVersion;
  start.DownloadRequest = QpDownloadRequest;
  start.FileCreate = QpFileCreate;
  start.FileGetSize = QpFileGetSize;
  start.FileRead = QpFileRead;
  start.FileWrite = QpFileWrite;
  start.FileClose = QpFileClose;
  start.FileExists = QpFileExists;
  start.RenameFile = QpRenameFile;
  start.DeleteFile = QpDeleteFile;
  start.DirectoryExists = QpDirectoryExists;
  start.CreateDirectory = QpCreateDirectory;
  start.RemoveDirectory = QpRemoveDirectory;
  start.ForceDirectories = QpForceDirectories;
  start.CompareFileName = QpCompareFileName;
}

int32_t StartQuillPatch(const std::wstring& folder, TOnUmsCheckVersionEvent onCheckVersion,
                        TOnUmsUpdateEvent onUpdate, TIniSetVersionEvent iniSetVersion,
                        TDownloadRequestEvent downloadRequest) {
  if (!IsQuillPatchBound()) return 0;
  auto handlers = std::make_shared<THandlers>();
  handlers->OnCheckVersion = std::move(onCheckVersion);
  handlers->OnUpdate = std::move(onUpdate);
  handlers->IniSetVersion = std::move(iniSetVersion);
  handlers->DownloadRequest = std::move(downloadRequest);
  {
    // Held for the swap alone. A second start replaces the whole set, while callbacks already
    // running keep the set they fetched.
    std::lock_guard<std::mutex> lock(HandlersLock);
    HandlersSlot() = std::move(handlers);
  }
  // The text and the record are locals of this call, so both last until Start has returned.
  std::string folderUtf8 = TextToUtf8(folder);
  TQuillPatchStart start;
  InitQuillPatchStart(start, folderUtf8);
  return QuillPatch.Start(&start);
}
