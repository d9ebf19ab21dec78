// CacheV2: the local content cache. The static files of the game's pages
// (pictures, scripts, style sheets, movies) are kept on disk in packages;
// each package is one server-side file list with a build number, a set of
// host names whose URLs it covers and a folder. TCache maps a URL to a
// package entry, answers it from the file (200, or 304 by ETag and
// If-Modified-Since), fetches a missing file and stores it, and runs package
// updates, verifications and clean-ups with progress reports.
//
// The unit does not know the browser engine: network requests go through an
// injected synchronous request function (TCacheRequestFunc), and a look-up
// answers a plain TCacheAnswer that the engine's resource handlers turn into
// their answer. What depends on the client's settings is asked of a
// TCacheSettings object.
//
// Keys: byte strings in upper case (a-z to A-Z only). Host keys are the
// upper-cased host names, entry keys the upper-cased percent-encoded entry
// paths, always starting with "/".
//
// Threads: ServeResourceRequest, FindEntryForUrl, FetchMissing and PutStream
// may run on any thread (the engine's IO thread); package updates and
// verifications run on the main thread. One critical section guards the
// package lists, the host and folder indexes and every entry list; no
// network request runs under it. Files are written to a temporary name in
// the target folder and renamed when complete, and served files are opened
// so that a rename may replace them: a reader sees the old file or the new
// one, never a part of either.
// Ownership: the cache owns its packages (shared with a running update or
// verification), host branches and folders; a package owns its entries. Answers and look-up results own their streams.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/BaseObject.h"
#include "common/DateTimeConvert.h"
#include "common/DebugUtil.h"
#include "common/HandleUtil.h"
#include "common/HasherUtil.h"
#include "common/Streams.h"
#include "common/StringLists.h"
#include "common/Sync.h"

class TCache;
class TBaseCachePackage;
class TFileSystemCachePackage;

// One header line of a request or an answer, in order.
struct TCacheHeader {
  std::wstring Key;
  std::wstring Value;
};
using TCacheHeaders = std::vector<TCacheHeader>;

// Asked while a request waits; false stops waiting.
using TWebUrlRequestProcess = std::function<bool()>;

// What a synchronous request answers. StatusCode -1: the request did not
// complete.
struct TCacheFetchResult {
  int32_t StatusCode = -1;
  TCacheHeaders Headers;
};
// Sends a GET of url with the header lines and writes the body into body;
// returns when the request has ended (keepWaiting, when set, may end the
// wait early). Runs on the calling thread.
using TCacheRequestFunc =
    std::function<TCacheFetchResult(const std::wstring& url, const TCacheHeaders& headers,
                                    TStream& body, const TWebUrlRequestProcess& keepWaiting)>;

// The result of a URL look-up.
struct TCacheHandleParams {
  std::unique_ptr<TStream> Stream;  // none when the file is missing or invalid
  TDateTime Time = 0;
  std::string MimeType;
  TMD5Digest Digest{};
  std::string HostKey;
  std::string PathKey;
};

// Progress kinds (see TCache.SetProgress).
enum TCacheProgressKind : uint8_t {
  cpkCheckStarted = 0,     // package name, index / count
  cpkCheckEnded = 1,       // package name, value: CheckVersion result
  cpkFileObsolete = 2,     // file path, value 1 deleted / 0 not
  cpkDownloadStarted = 3,  // entry display path, value: entry size
  cpkDownloadEnded = 4,    // entry display path, value: size or -1 (failed)
  cpkEntry = 5,            // entry display path, index / count; false stops
};
// False asks the run to stop (only kind 5's answer is used).
using TCacheProgress =
    std::function<bool(uint8_t kind, const std::wstring& text, double fraction, int64_t value)>;

// Outcome of the last update run (TCache.UpdateResult); the number is the
// exit code of "-updateonly".
enum class TCacheUpdateResult : int32_t {
  AllGood = 0,
  PackageFailed = 1,  // failures and no download succeeded
  CheckFailed = 2,    // a version check failed
};

// Host prefix of the music-theme package, the one package that is updated
// while the user option SkipNonSilentUpdate is on.
extern const char MusicThemeHostPrefix[];

// What the cache asks of the client's settings. The base answers as a client
// with default settings does; the URL logs are written beside the program
// (".CacheUrl", ".RemoteUrl"). Called on the cache's callers' threads.
class TCacheSettings {
 public:
  TCacheSettings() = default;
  virtual ~TCacheSettings();
  TCacheSettings(const TCacheSettings&) = delete;
  TCacheSettings& operator=(const TCacheSettings&) = delete;

  // [Main] NoContentUpdate: existing files are taken without checks.
  virtual bool NoContentUpdate() { return false; }
  // [Main] Landing: update runs download nothing.
  virtual bool Landing() { return false; }
  // [Main] DoLogUrls: answered URLs go to the URL logs.
  virtual bool DoLogUrls() { return false; }
  // The current domain: host name, number and URL templates by key (with the
  // domain's host in place); empty when missing.
  virtual std::wstring CurrentDomainHost() { return std::wstring(); }
  virtual int32_t CurrentDomainNumber() { return 0; }
  virtual std::wstring GetDomainUrl(const std::wstring& key);
  // May rewrite (or replace) the stream of an answer before it is served.
  virtual void ApplyJsSubstitutions(TCacheHandleParams& params);
  // Restricted runs update only the paths of the easy-update list.
  virtual bool IsAllowedCacheEntry(const std::string& path, bool restricted);
  virtual bool SkipCachePackage(const std::wstring& listUrlKey);
  // The user option SkipNonSilentUpdate.
  virtual bool SkipNonSilentUpdate() { return false; }
  // Handles the pending window messages of the calling thread.
  virtual void ProcessMessages();
  // Appends the URL and CR LF as raw bytes to the ".CacheUrl" log (answered
  // from the cache) or the ".RemoteUrl" log.
  virtual void LogUrl(bool fromCache, const std::string& url);

 private:
  std::mutex FLogLock;
  std::unique_ptr<TBaseDebug> FCacheUrlLog;
  std::unique_ptr<TBaseDebug> FRemoteUrlLog;
};

// One line of a file list.
class TCachePackageEntry : public TObject {
 public:
  std::wstring DisplayPath;  // before percent-encoding, when that changed it
  std::string Path;          // base path + list path, percent-encoded
  TDateTime Time = 0;        // UTC
  int64_t Size = -1;         // -1: unknown
  TMD5Digest Digest{};       // all zero: unknown

  virtual std::string GetMimeType() const;
  std::wstring GetDisplayPath() const;
};

class TCacheHostEntry : public TObject {
 public:
  explicit TCacheHostEntry(const std::string& host) : HostName(host) {}
  std::string HostName;
};

// The packages that cover one host, in registration order (not owned).
class THostBranchEntry : public TObject {
 public:
  std::vector<TBaseCachePackage*> Packages;
};

// A folder and the packages stored in it (not owned).
class TFileSystemFolder : public TObject {
 public:
  explicit TFileSystemFolder(const std::wstring& path) : Path(path) {}
  std::wstring Path;  // with a trailing "\"
  std::vector<TFileSystemCachePackage*> Packages;
};

// A file stream that closes its handle when destroyed.
class TCacheFileStream : public THandleStream {
 public:
  explicit TCacheFileStream(TFileHandleOwner handle)
      : THandleStream(handle.get()), FOwner(std::move(handle)) {}
  const char* StreamClassName() const override { return "TCacheFileStream"; }

 private:
  TFileHandleOwner FOwner;
};

// Results of StoreEntryChecked.
enum class TCacheStoreResult {
  Stored,
  Mismatch,  // time or size differ from the list: not stored (a fetch for a
             // page goes on; an update run counts it as a failed download)
  Failed,    // the file could not be written or its digest is wrong
};

class TBaseCachePackage : public TObject {
 public:
  // Raises Exception "Wrong class params" when no host is left (a host whose
  // key is present already is logged as "DUPE HOST: " and dropped).
  TBaseCachePackage(const std::wstring& name, const std::vector<std::string>& hosts,
                    int32_t domainNumber, const std::string& ownHostPrefix);
  ~TBaseCachePackage() override;

  // Stream on a valid file of the entry, or none. Under the cache lock.
  virtual std::unique_ptr<TStream> OpenEntryStream(TCachePackageEntry& entry) = 0;
  // Writes the entry's file from the stream (at its start). Outside the lock.
  virtual TCacheStoreResult StoreEntry(const TCachePackageEntry& entry, TStream& stream) = 0;
  // 0 error, 1 current, 2 outdated.
  virtual int32_t CheckVersion() = 0;
  // Empty when the existing file is valid. Under the cache lock.
  virtual void GetEntryUrl(TCachePackageEntry& entry, const std::string& baseHost,
                           std::string& url) = 0;
  virtual void CommitVersion() = 0;
  virtual void Refresh() {}
  virtual void AttachToCache(TCache& cache);
  void GetBaseUrl(std::string& host);

  const std::wstring& Name() const { return FName; }
  int32_t DomainNumber() const { return FDomainNumber; }
  const std::string& OwnHostPrefix() const { return FOwnHostPrefix; }
  TRawByteStringList& Hosts() { return FHosts; }
  // Entry key -> TCachePackageEntry (owned). Under the cache lock.
  TRawByteStringList& Entries() { return FEntries; }
  TCache* Cache() const { return FCache; }

 protected:
  TRawByteStringList FHosts;
  TRawByteStringList FEntries;
  std::wstring FName;
  int32_t FDomainNumber = 0;
  std::string FOwnHostPrefix;
  TCache* FCache = nullptr;
};

// A package whose files live in a folder.
//
// List file (file base + ".lst"): the server's list, stored byte for byte.
// Line 0 is the number N of entry lines; at least N lines must follow. Each
// entry line is "path TAB unix-time[.fraction] [TAB size [TAB md5]]": the
// path relative to the base path with "/" separators, the time in Unix
// seconds (the fraction is ignored), the size in bytes and the MD5 as 32
// hexadecimal digits (other forms: size -1, digest zero). Lines without a
// path or time, and paths that could leave the folder or are no safe file
// names ("Unsafe file name: " in the log), are skipped; of two equal keys
// the first stays ("DUPE: " in the log).
// Version file (file base + ".ver"): the list build and the committed build,
// one decimal number per line, CR LF. While a new list replaces the list
// file, the version file names list build -1, so that a list without its
// version file is never taken for the committed build's list.
// The version and list URLs are the current domain's URL templates named by
// the version and list URL keys, with the domain's host replaced by the
// package's base host and a random query number.
class TFileSystemCachePackage : public TBaseCachePackage {
 public:
  // fileBase: full path of the list and version files without extension
  // (".lst", ".ver"); folder: the package's folder.
  TFileSystemCachePackage(const std::wstring& name, const std::vector<std::string>& hosts,
                          const std::wstring& fileBase, const std::wstring& versionUrlKey,
                          const std::wstring& listUrlKey, const std::string& basePath,
                          const std::wstring& folder, int32_t domainNumber,
                          const std::string& ownHostPrefix);

  std::unique_ptr<TStream> OpenEntryStream(TCachePackageEntry& entry) override;
  TCacheStoreResult StoreEntry(const TCachePackageEntry& entry, TStream& stream) override;
  int32_t CheckVersion() override;
  void GetEntryUrl(TCachePackageEntry& entry, const std::string& baseHost,
                   std::string& url) override;
  void CommitVersion() override;
  void AttachToCache(TCache& cache) override;

  // The entry's file: the folder + the path without its first "/" and with
  // "\" for "/". Empty when the result would lie outside the folder.
  std::wstring MapEntryPath(const std::string& path) const;
  // The open file handle of the entry when its file is valid, else
  // INVALID_HANDLE_VALUE (by time and size, else by digest, then stamped).
  TFileHandleOwner OpenValidEntryFile(TCachePackageEntry& entry);
  // Reads the list and version files (at registration).
  void LoadFiles();
  // Fetches the server's build and, when it differs, the new list.
  bool FetchServerVersion();

  const std::wstring& FolderPath() const { return FFolderPath; }
  const std::wstring& ListFileName() const { return FListFileName; }
  const std::wstring& VersionFileName() const { return FVersionFileName; }
  const std::wstring& ListUrlKey() const { return FListUrlKey; }
  int32_t ListBuild() const { return FListBuild; }
  int32_t CommittedBuild() const { return FCommittedBuild; }

 private:
  std::string BuildServerUrl(const std::wstring& key);
  bool WriteVersionFile();
  void ReadVersionFile();
  void ReuseFilesByDigest(TRawByteStringList& oldList);
  void ReleaseOldEntries(TRawByteStringList& oldList);

  std::string FBasePath;
  std::wstring FListFileName;
  std::wstring FVersionFileName;
  std::wstring FVersionUrlKey;
  std::wstring FListUrlKey;
  int32_t FListBuild = -1;
  int32_t FCommittedBuild = -1;
  std::wstring FFolderPath;
  TFileSystemFolder* FFolder = nullptr;
};

// What ServeResourceRequest answers.
enum class TCacheAnswerKind {
  None,    // not a cached URL: the engine loads it itself
  Fetch,   // a package file that is missing: fetch it (FetchMissing)
  Stream,  // an answer from the cache: status, headers and body
};
struct TCacheAnswer {
  TCacheAnswerKind Kind = TCacheAnswerKind::None;
  int32_t StatusCode = 0;  // 200 or 304 (or the fetched answer's status)
  std::wstring StatusText;
  std::string MimeType;
  TCacheHeaders Headers;
  std::unique_ptr<TStream> Stream;  // the body, at its start
  // Of a Fetch answer: what to fetch and where it goes.
  std::wstring Url;
  std::string HostKey;
  std::string PathKey;
};

// Parses a file list (the list file, see TFileSystemCachePackage): false when
// line 0 is no count N or fewer than N lines follow. Otherwise entries (sorted, without
// duplicates; the caller frees the objects) holds the lines' entries.
bool ParseCacheList(const std::string& body, const std::string& basePath,
                    const std::wstring& listFileName, TRawByteStringList& entries);

class TCache : public TObject {
 public:
  // request: the synchronous request function; settings: the client's
  // settings (not owned; they outlive the cache).
  TCache(TCacheRequestFunc request, TCacheSettings& settings);
  ~TCache() override;
  TCache(const TCache&) = delete;
  TCache& operator=(const TCache&) = delete;

  // ---- registration (main thread)
  void AddPackage(std::unique_ptr<TBaseCachePackage> package);
  void ResetPackages();
  void Clear();
  TFileSystemFolder* FindOrAddFolder(const std::wstring& path);
  THostBranchEntry* GetHost(const std::string& key);

  // ---- look-ups (any thread)
  // Under the lock: the first package of the host whose entries hold the key.
  bool FindPackageEntry(const std::string& hostKey, const std::string& pathKey,
                        TCachePackageEntry*& entry, TBaseCachePackage*& package);
  bool FindEntryForUrl(const std::string& url, TCacheHandleParams& params);
  // One resource request of a page: see TCacheAnswerKind. False for None.
  bool ServeResourceRequest(const std::wstring& url, const TCacheHeaders& requestHeaders,
                            TCacheAnswer& answer);
  // The fallback fetch of a Fetch answer: fetches the URL, stores a 2xx body
  // (PutStream) and turns the answer into a Stream answer with the fetched
  // status, headers and body.
  void FetchMissing(TCacheAnswer& answer);
  // Stores the body of an entry fetched elsewhere; false when nothing was
  // stored.
  bool PutStream(const std::string& hostKey, const std::string& pathKey, TStream& stream,
                 TDateTime time);

  // ---- update runs (main thread)
  void UpdateContentPackages(bool checkOnly, bool restricted);
  void VerifyPackages(bool skipCheck);
  TCacheUpdateResult UpdateResult() const { return FUpdateResult; }
  bool TryBeginBusy();
  void EndBusy();

  // ---- used by the packages
  TCacheStoreResult StoreEntryChecked(TBaseCachePackage& package, TCachePackageEntry& entry,
                                      TStream& stream, TDateTime time);
  bool ReportProgress(uint8_t kind, const std::wstring& text, double fraction, int64_t value);
  TCacheFetchResult Request(const std::wstring& url, TStream& body);
  TCacheSettings& Settings() const { return FSettings; }
  TCriticalSection& Lock() { return FLock; }
  TDateTime TimeTolerance() const { return FTimeTolerance; }

  void SetProgress(TCacheProgress progress) { FProgress = std::move(progress); }
  void SetKeepWaiting(TWebUrlRequestProcess keepWaiting) { FKeepWaiting = std::move(keepWaiting); }
  // A copy of the package list (under the lock): runs keep their packages
  // alive when a Clear comes in while they pump messages.
  std::vector<std::shared_ptr<TBaseCachePackage>> Packages();

 private:
  void BuildAnswerHeaders(const TCacheHandleParams& params, TCacheHeaders& headers);
  bool IsNotModified(const TCacheHandleParams& params, const TCacheHeaders& requestHeaders);
  bool UpdatePackageEntries(TBaseCachePackage& package, bool restricted, bool& anySucceeded);
  void CleanFolder(const std::wstring& path,
                   const std::vector<std::shared_ptr<TBaseCachePackage>>& packages);

  TCacheRequestFunc FRequest;
  TCacheSettings& FSettings;
  TCriticalSection FLock;
  std::vector<std::shared_ptr<TBaseCachePackage>> FPackages;
  TRawByteStringList FHosts;
  TDateTime FTimeTolerance = 20.0 / 86400.0;
  TUnicodeStringListCaseInsensitive FFolders;
  TCacheUpdateResult FUpdateResult = TCacheUpdateResult::AllGood;
  bool FBusy = false;
  TCacheProgress FProgress;
  TWebUrlRequestProcess FKeepWaiting;
  std::string FTimeQueryPrefix = "?UX=";
};
