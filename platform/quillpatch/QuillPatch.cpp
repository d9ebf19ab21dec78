// QuillPatch.dll: the update library of the client.
//
// The client binds the five exports, hands over its start record with
// Start, and then asks CheckVersion / Update with a query URL. Each request
// runs on a thread of the library: the manifest and the files are fetched
// through the client's DownloadRequest (the body comes back through
// DownloadCallback), every file is written under a temporary name through
// the client's file callbacks and checked, and only then are the files
// swapped in. The answers go back through OnUmsCheckVersion, IniSetVersion
// and OnUmsUpdate. Manifest format and result codes: README.md.
//
// The swap is journalled: before its first rename a journal naming the
// build and the swapped files is put in the program folder, and it is
// deleted only once the build's number is given to IniSetVersion. A swap
// cut short (the program killed between two renames) is finished or put
// back from the journal at the next Start or update.
#include <windows.h>
#include <bcrypt.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/quillpatch/QuillManifest.h"
#include "platform/quillpatch/QuillPatch.h"

#ifndef QUILLPATCH_API_VERSION
#define QUILLPATCH_API_VERSION 2
#endif

namespace {

// Answers of CheckVersion / Update when the request could not start.
constexpr uint8_t StartBusy = 1;
constexpr uint8_t StartNoQuery = 2;
constexpr uint8_t StartNotStarted = 3;
constexpr uint8_t StartNoThread = 4;
// OnUmsCheckVersion errors.
constexpr uint8_t CheckDownloadFailed = 10;
constexpr uint8_t CheckBadManifest = 11;
// OnUmsUpdate results.
constexpr uint8_t UpdateOk = 0;
constexpr uint8_t UpdateDownloadError = 1;
constexpr uint8_t UpdateFailure = 2;

constexpr DWORD DownloadWaitMs = 300000;
constexpr int32_t IoChunk = 65536;
constexpr int32_t ModeCreate = 0x0000;  // read+write, create always, others may read
constexpr int32_t ModeRead = 0x0001;    // read, open existing, others may read
const char* const NewSuffix = ".qpnew";
const char* const OldSuffix = ".qpold";
const char* const JournalName = "QuillPatch.journal";
const char* const JournalEnd = "# end\n";

// ---- state shared by the exports and the worker

struct TState {
  std::mutex Lock;
  bool Started = false;
  TQuillPatchStart Client{};  // Folder not used after Start
  std::string Folder;         // program folder, without a final "\"
  bool Busy = false;
  // The one download in flight.
  std::condition_variable DownloadDone;
  bool DownloadPending = false;
  bool DownloadFinished = false;
  bool DownloadOk = false;
  std::string DownloadBody;
};

TState& State() {
  static TState state;
  return state;
}

// ---- hashing (the system's SHA-256)

class TSha256 {
 public:
  TSha256() {
    if (BCryptOpenAlgorithmProvider(&FAlgorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0)
      BCryptCreateHash(FAlgorithm, &FHash, nullptr, 0, nullptr, 0, 0);
  }
  ~TSha256() {
    if (FHash) BCryptDestroyHash(FHash);
    if (FAlgorithm) BCryptCloseAlgorithmProvider(FAlgorithm, 0);
  }
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;
  void Add(const void* data, size_t size) {
    if (FHash && size) BCryptHashData(FHash, (PUCHAR)data, static_cast<ULONG>(size), 0);
  }
  // Empty when the system could not hash.
  std::string Text() {
    uint8_t digest[32];
    if (!FHash || BCryptFinishHash(FHash, digest, sizeof digest, 0) != 0) return {};
    return HexText(digest, sizeof digest);
  }

 private:
  BCRYPT_ALG_HANDLE FAlgorithm = nullptr;
  BCRYPT_HASH_HANDLE FHash = nullptr;
};

std::string Sha256Of(const std::string& data) {
  TSha256 hash;
  hash.Add(data.data(), data.size());
  return hash.Text();
}

// ---- client services used by the worker

const TQuillPatchStart& Client() { return State().Client; }

// Fetches a URL through the client; false when it failed or timed out.
bool Download(const std::string& url, std::string& body) {
  TState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.Lock);
    state.DownloadPending = true;
    state.DownloadFinished = false;
    state.DownloadBody.clear();
  }
  Client().DownloadRequest(url.c_str());
  std::unique_lock<std::mutex> lock(state.Lock);
  bool finished = state.DownloadDone.wait_for(lock, std::chrono::milliseconds(DownloadWaitMs),
                                              [&] { return state.DownloadFinished; });
  state.DownloadPending = false;
  if (!finished || !state.DownloadOk) return false;
  body.swap(state.DownloadBody);
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& data) {
  void* handle = Client().FileCreate(path.c_str(), ModeCreate);
  if (!handle) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < data.size();) {
    int32_t count = static_cast<int32_t>(std::min<size_t>(IoChunk, data.size() - done));
    int32_t written = Client().FileWrite(handle, data.data() + done, count);
    ok = written == count;
    done += count;
  }
  Client().FileClose(handle);
  return ok;
}

// The SHA-256 text of a file read through the client; empty when it cannot
// be read or its size differs.
std::string FileDigest(const std::string& path, int64_t expectedSize) {
  void* handle = Client().FileCreate(path.c_str(), ModeRead);
  if (!handle) return {};
  std::string digest;
  if (Client().FileGetSize(handle) == expectedSize) {
    TSha256 hash;
    std::vector<char> buffer(IoChunk);
    int64_t total = 0;
    for (int32_t got; (got = Client().FileRead(handle, buffer.data(), IoChunk)) > 0;) {
      hash.Add(buffer.data(), got);
      total += got;
    }
    if (total == expectedSize) digest = hash.Text();
  }
  Client().FileClose(handle);
  return digest;
}

bool Exists(const std::string& path) { return Client().FileExists(path.c_str()) != 0; }

// The whole file read through the client; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& data) {
  data.clear();
  void* handle = Client().FileCreate(path.c_str(), ModeRead);
  if (!handle) return false;
  const int64_t size = Client().FileGetSize(handle);
  std::vector<char> buffer(IoChunk);
  for (int32_t got; (got = Client().FileRead(handle, buffer.data(), IoChunk)) > 0;)
    data.append(buffer.data(), static_cast<size_t>(got));
  Client().FileClose(handle);
  return size == static_cast<int64_t>(data.size());
}

void DeleteIfExists(const std::string& path) {
  if (Exists(path)) Client().DeleteFile(path.c_str());
}

std::string TargetPath(const TQuillFile& file) {
  std::string path = State().Folder + "\\" + file.Path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string ParentFolder(const std::string& path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// ---- the journal of a swap

std::string JournalPath() { return State().Folder + "\\" + JournalName; }

bool Matches(const std::string& path, const TQuillFile& file) {
  return Exists(path) && FileDigest(path, file.Size) == file.Sha256;
}

void DeleteJournal() {
  DeleteIfExists(JournalPath() + NewSuffix);
  DeleteIfExists(JournalPath());
}

// ---- the update run

struct TStaged {
  std::string Target;
  TQuillFile File;
  bool Swapped = false;
  bool HadOld = false;
};

bool ManifestFor(const std::string& query, TQuillManifest& manifest, uint8_t& failure) {
  std::string body, reason;
  if (!Download(query, body)) return failure = UpdateDownloadError, false;
  if (!ParseQuillManifest(body, query, manifest, reason)) return failure = UpdateFailure, false;
  for (size_t i = 0; i < manifest.Files.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (Client().CompareFileName(TargetPath(manifest.Files[i]).c_str(),
                                   TargetPath(manifest.Files[j]).c_str()) == 0)
        return failure = UpdateFailure, false;
  return true;
}

// Downloads, checks and writes "<target>.qpnew"; the failure code or 0.
uint8_t StageFile(const TQuillManifest& manifest, const TQuillFile& file, bool reload,
                  std::vector<TStaged>& staged) {
  std::string target = TargetPath(file);
  DeleteIfExists(target + NewSuffix);
  DeleteIfExists(target + OldSuffix);  // left by an earlier run
  if (!reload && Exists(target) && FileDigest(target, file.Size) == file.Sha256) return 0;
  std::string body;
  if (!Download(FileUrl(manifest, file), body)) return UpdateDownloadError;
  if (static_cast<int64_t>(body.size()) != file.Size || Sha256Of(body) != file.Sha256)
    return UpdateFailure;
  std::string parent = ParentFolder(target);
  if (!parent.empty() && !Client().DirectoryExists(parent.c_str()) &&
      !Client().ForceDirectories(parent.c_str()))
    return UpdateFailure;
  staged.push_back({target, file});
  std::string temporary = target + NewSuffix;
  if (!WriteWholeFile(temporary, body) || FileDigest(temporary, file.Size) != file.Sha256)
    return UpdateFailure;
  return 0;
}

// The journal is a manifest of the build and the files being swapped in,
// ended by the line "# end". It is written under a temporary name, read
// back and only then renamed into place, so a journal found is whole.
bool WriteJournal(int32_t build, const std::vector<TStaged>& staged) {
  std::string text = "quillpatch 1\nbuild " + std::to_string(build) + "\n";
  for (const TStaged& s : staged)
    text += "file " + std::to_string(s.File.Size) + " " + s.File.Sha256 + " " + s.File.Path + "\n";
  text += JournalEnd;
  const std::string journal = JournalPath(), temporary = journal + NewSuffix;
  DeleteJournal();
  std::string back;
  return WriteWholeFile(temporary, text) && ReadWholeFile(temporary, back) && back == text &&
         Client().RenameFile(temporary.c_str(), journal.c_str());
}

// The journal in place, read whole; false when there is none or it is cut.
bool ReadJournal(TQuillManifest& manifest) {
  const std::string journal = JournalPath();
  const size_t endSize = std::strlen(JournalEnd);
  std::string text, reason;
  return Exists(journal) && ReadWholeFile(journal, text) && text.size() >= endSize &&
         text.compare(text.size() - endSize, std::string::npos, JournalEnd) == 0 &&
         ParseQuillManifest(text, "file:///", manifest, reason);
}

// Swaps in every file of a journal still staged; false when a rename fails.
bool FinishSwap(const std::vector<TStaged>& files) {
  for (const TStaged& s : files) {
    const std::string staged = s.Target + NewSuffix, old = s.Target + OldSuffix;
    if (!Exists(staged)) continue;
    if (Exists(s.Target)) {
      DeleteIfExists(old);  // the old file is still in place: a ".qpold" is a stray
      if (!Client().RenameFile(s.Target.c_str(), old.c_str())) return false;
    }
    if (!Client().RenameFile(staged.c_str(), s.Target.c_str())) return false;
  }
  return true;
}

// Puts back the old file of every file of a journal.
void PutBackSwap(const std::vector<TStaged>& files) {
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    const std::string staged = it->Target + NewSuffix, old = it->Target + OldSuffix;
    if (Exists(staged)) {
      if (!Exists(it->Target) && Exists(old))
        Client().RenameFile(old.c_str(), it->Target.c_str());
      Client().DeleteFile(staged.c_str());
    } else if (Exists(old) && Client().DeleteFile(it->Target.c_str())) {
      Client().RenameFile(old.c_str(), it->Target.c_str());
    }
  }
}

// Finishes or puts back a swap that a journal names. Each file of it is in
// one of these states: not swapped ("<file>" old or, after the first
// rename, missing; "<file>.qpnew" staged), or swapped ("<file>" new,
// "<file>.qpold" the old one until it is deleted). When every staged file
// is there and whole, the swap is finished and the build given to
// IniSetVersion; otherwise every old file is put back.
void Recover() {
  const std::string journal = JournalPath();
  DeleteIfExists(journal + NewSuffix);  // cut before it was in place: no swap began
  if (!Exists(journal)) return;
  TQuillManifest manifest;
  if (!ReadJournal(manifest)) {
    Client().DeleteFile(journal.c_str());  // never put in place by the library
    return;
  }
  std::vector<TStaged> files;
  for (const TQuillFile& file : manifest.Files) files.push_back({TargetPath(file), file});
  bool whole = true;
  for (const TStaged& s : files) {
    const std::string staged = s.Target + NewSuffix;
    whole = whole && (Exists(staged) ? Matches(staged, s.File) : Matches(s.Target, s.File));
  }
  if (whole && FinishSwap(files)) {
    Client().IniSetVersion(&manifest.Build);
    for (const TStaged& s : files) DeleteIfExists(s.Target + OldSuffix);  // a running one stays
  } else {
    PutBackSwap(files);
  }
  Client().DeleteFile(journal.c_str());
}

// Puts back what was swapped and removes what was staged.
void RollBack(std::vector<TStaged>& staged) {
  for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
    if (it->Swapped) {
      if (Client().DeleteFile(it->Target.c_str()) && it->HadOld)
        Client().RenameFile((it->Target + OldSuffix).c_str(), it->Target.c_str());
    } else if (it->HadOld && !Exists(it->Target)) {
      Client().RenameFile((it->Target + OldSuffix).c_str(), it->Target.c_str());
    }
    DeleteIfExists(it->Target + NewSuffix);
  }
}

// A file in use (a running program) cannot be replaced but can be renamed:
// the old file moves aside first.
bool SwapIn(int32_t build, std::vector<TStaged>& staged) {
  if (!staged.empty() && !WriteJournal(build, staged)) return false;
  for (TStaged& s : staged) {
    s.HadOld = Exists(s.Target);
    if (s.HadOld && !Client().RenameFile(s.Target.c_str(), (s.Target + OldSuffix).c_str()))
      return s.HadOld = false, false;
    if (!Client().RenameFile((s.Target + NewSuffix).c_str(), s.Target.c_str())) return false;
    s.Swapped = true;
  }
  for (TStaged& s : staged)
    if (s.HadOld) Client().DeleteFile((s.Target + OldSuffix).c_str());  // a running one stays
  return true;
}

uint8_t RunUpdate(const std::string& query, int32_t& build) {
  Recover();  // a swap cut short by an earlier run
  TQuillManifest manifest;
  uint8_t failure = 0;
  if (!ManifestFor(query, manifest, failure)) return failure;
  bool reload = ReadQuillQuery(query).Reload;
  std::vector<TStaged> staged;
  for (const TQuillFile& file : manifest.Files) {
    failure = StageFile(manifest, file, reload, staged);
    if (failure != 0) {
      RollBack(staged);
      return failure;
    }
  }
  if (!SwapIn(manifest.Build, staged)) {
    RollBack(staged);
    DeleteJournal();
    return UpdateFailure;
  }
  build = manifest.Build;
  return UpdateOk;
}

// ---- worker threads

struct TRequest {
  bool IsUpdate;
  std::string Query;
};

void EndRequest() {
  std::lock_guard<std::mutex> lock(State().Lock);
  State().Busy = false;
}

void RunCheck(const std::string& query) {
  std::string body, reason;
  TQuillManifest manifest;
  uint8_t error = 0;
  if (!Download(query, body)) error = CheckDownloadFailed;
  else if (!ParseQuillManifest(body, query, manifest, reason)) error = CheckBadManifest;
  int32_t build = error ? -1 : manifest.Build;
  uint8_t available = !error && manifest.Build > ReadQuillQuery(query).Build ? 1 : 0;
  EndRequest();  // the client may start the next request from the callback
  Client().OnUmsCheckVersion(error, &build, available);
}

void RunRequest(const TRequest& request) {
  if (!request.IsUpdate) return RunCheck(request.Query);
  int32_t build = 0;
  uint8_t result = RunUpdate(request.Query, build);
  if (result == UpdateOk) {
    Client().IniSetVersion(&build);
    DeleteJournal();  // the swap is whole and its build recorded
  }
  EndRequest();
  Client().OnUmsUpdate(result);
}

DWORD WINAPI WorkerProc(void* parameter) {
  TRequest* request = static_cast<TRequest*>(parameter);
  RunRequest(*request);
  delete request;
  // The thread holds a reference of the library, so an unbind while it
  // returns cannot pull the code from under it.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&WorkerProc), &self);
  FreeLibraryAndExitThread(self, 0);
}

uint8_t StartRequest(bool isUpdate, const char* query) {
  TState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.Lock);
    if (!state.Started) return StartNotStarted;
    if (!query || !*query) return StartNoQuery;
    if (state.Busy) return StartBusy;
    state.Busy = true;
  }
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&WorkerProc), &self);
  auto* request = new TRequest{isUpdate, query};
  HANDLE thread = CreateThread(nullptr, 0, WorkerProc, request, 0, nullptr);
  if (!thread) {
    delete request;
    if (self) FreeLibrary(self);
    EndRequest();
    return StartNoThread;
  }
  CloseHandle(thread);  // the worker runs detached and ends the request itself
  return 0;
}

bool ValidStart(const TQuillPatchStart* start) {
  if (!start || start->Size != sizeof(TQuillPatchStart) || !start->Folder) return false;
  const void* const* callbacks = reinterpret_cast<const void* const*>(&start->OnUmsCheckVersion);
  for (size_t i = 0; i < 17; ++i)
    if (!callbacks[i]) return false;
  return true;
}

}  // namespace

extern "C" {

// 1: the record was taken; 0: it was refused (wrong size, a missing
// callback, or a request is running).
__declspec(dllexport) int32_t __cdecl Start(const TQuillPatchStart* start) {
  if (!ValidStart(start)) return 0;
  TState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.Lock);
    if (state.Busy) return 0;
    state.Client = *start;
    state.Client.Folder = nullptr;
    state.Folder = start->Folder;
    while (!state.Folder.empty() && (state.Folder.back() == '\\' || state.Folder.back() == '/'))
      state.Folder.pop_back();
    state.Started = true;
    state.Busy = true;  // no request while a cut swap is finished or put back
  }
  Recover();
  EndRequest();
  return 1;
}

__declspec(dllexport) int32_t __cdecl GetAPIVer() { return QUILLPATCH_API_VERSION; }

__declspec(dllexport) uint8_t __cdecl CheckVersion(const char* query) {
  return StartRequest(false, query);
}

#ifndef QUILLPATCH_OMIT_UPDATE
__declspec(dllexport) uint8_t __cdecl Update(const char* query) {
  return StartRequest(true, query);
}
#endif

__declspec(dllexport) void __cdecl DownloadCallback(const void* data, int32_t size) {
  TState& state = State();
  std::lock_guard<std::mutex> lock(state.Lock);
  if (!state.DownloadPending || state.DownloadFinished) return;
  state.DownloadOk = size >= 0 && (data || size == 0);
  if (state.DownloadOk && size > 0)
    state.DownloadBody.assign(static_cast<const char*>(data), static_cast<size_t>(size));
  state.DownloadFinished = true;
  state.DownloadDone.notify_all();
}

}  // extern "C"
