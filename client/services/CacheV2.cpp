/*
 * Answers resource requests from files kept on disk and keeps those files in step with lists
 * fetched from a server. ServeResourceRequest looks up a package entry by host and path and
 * streams its file when valid; otherwise it returns a Fetch answer, which FetchMissing turns into
 * a download that is stored and served. UpdateContentPackages and VerifyPackages run one at a time
 * behind a busy flag and first let each package compare builds. FLock guards the entry, host and
 * folder lists and is taken again by nested calls, so it must be re-entrant. Entry pointers are
 * good only while it is held.
 */
#include "client/services/CacheV2.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>

#include "common/Exceptions.h"
#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "net/EncodingUtil.h"
#include "net/TransportUtil.h"

// A package whose own host prefix equals this text is still updated while SkipNonSilentUpdate is
// on; see UpdateContentPackages.
const char MusicThemeHostPrefix[] = "MUSIC.CONTENT";

namespace {

const wchar_t CacheTag[] = L"Cache:";
// A time given in a query must lie after this date to count, so a small number such as 5, which
// would be a moment in 1970, leaves the entry alone.
constexpr TDateTime Year1980 = 29221.0;
constexpr int32_t CopyBlockSize = 0x100000;
constexpr int32_t DigestBufferSize = 4096;

// Seconds between two dates; the comparison allows for the rounding of the
// day fractions (a date is a double of days).
double SecondsApart(TDateTime a, TDateTime b) { return std::fabs(a - b) * 86400.0; }
// With a limit of 1, dates exactly one second apart already count as apart. The callers that want
// equal times therefore accept a difference below one second, never one second itself.
bool AtLeastSecondsApart(TDateTime a, TDateTime b, double seconds) {
  return SecondsApart(a, b) >= seconds - 1e-4;
}

// Changes the letters A to Z alone, so the bytes of UTF-8 sequences pass through unharmed.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return s;
}

bool SameTextAscii(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && CompareTextIgnoreCase(a, b) == 0;
}

// A whole decimal number, optionally signed; nothing else around it.
bool ParseInt64(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  const char* first = text.data();
  // std::from_chars takes a leading minus but no plus, so the plus is stepped over here.
  if (*first == '+') ++first;
  // A number too large for int64_t comes back with an error code and is refused. The end pointer
  // must reach the end of the text, so "12" is a number and "12 " or "12a" is not.
  const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size() && first != ptr;
}

// The lines of a body split at LF (a CR before the LF is dropped).
std::vector<std::string> SplitLines(const std::string& body) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A final LF adds no empty line: "2\r\na\r\nb\r\n" gives "2", "a" and "b". Empty lines in the
  // middle are kept, and ParseCacheList counts them.
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    size_t stop = end;
    if (stop > start && body[stop - 1] == '\r') --stop;
    lines.emplace_back(body, start, stop - start);
    start = end + 1;
  }
  return lines;
}

// Reads the number at the top of a list or of a version answer. CRs and blanks at the end of the
// line are cut first, because ParseInt64 accepts nothing after the digits. Text without an LF is
// taken as one line.
bool FirstLineNumber(const std::string& body, int64_t& value) {
  size_t end = body.find('\n');
  std::string line = body.substr(0, end);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return ParseInt64(line, value);
}

// The extra characters that PercentEncode is to escape in entry paths. The set is built at the
// first call and shared afterwards; the language makes that first call safe between threads.
const TByteSet& CacheReservedSet() {
  static const TByteSet set = [] {
    TByteSet s;
    for (char c : std::string("%&*+<=>?[]")) s.set(static_cast<uint8_t>(c));
    return s;
  }();
  return set;
}

// A digest of zeros means that none is known. Such an entry is then judged by time and size alone,
// and its answers carry no ETag.
bool IsZeroDigest(const TMD5Digest& digest) {
  return std::all_of(digest.begin(), digest.end(), [](uint8_t b) { return b == 0; });
}

// One day is 1.0, so 43200 seconds give the epoch plus 0.5.
TDateTime UnixToUtcDateTime(int64_t seconds) {
  return UnixEpochDateTime + static_cast<double>(seconds) / 86400.0;
}

TDateTime UtcNow() { return UnixToUtcDateTime(GetUnixTimeNow()); }

// A list path that may become a file below the package folder: no "\",
// no ":" and no empty, "." or ".." segment. Every other byte is taken: the
// entry's path is percent-encoded (letters of other scripts, % & * + < > ?
// and control bytes become %XX), so it names a file inside the folder.
bool IsSafeListPath(const std::string& path) {
  if (path.find_first_of("\\:") != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    const std::string_view segment(path.data() + start,
                                   (end == std::string::npos ? path.size() : end) - start);
    // The last segment is tested too, so "a/b/" fails on its empty end, just as "a//b" and "/a"
    // do. A list path therefore never starts with "/", and the base path put before it has to
    // supply that slash, because MapEntryPath demands one.
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// Resolves relative parts, "." and ".." by text alone; the file need not exist. MapEntryPath
// compares the results to see where a path really leads.
std::wstring FullPathOf(const std::wstring& path) {
  return CallBufferApi(MAX_PATH, [&](wchar_t* buffer, uint32_t size) -> int64_t {
    return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
  });
}

// A name in the folder that no entry uses: "~" + process, thread and a
// counter + ".tmp".
std::wstring TempNameIn(const std::wstring& folder) {
  static std::atomic<uint32_t> counter{0};
  // The name lies in the folder of the later target, so putting it in place is a rename on the
  // same volume and not a copy. Process, thread and counter keep simultaneous writers apart.
  return IncludeTrailingSlash(folder) + L"~" + std::to_wstring(GetOwnProcessId()) + L"_" +
         std::to_wstring(CurrentThreadId()) + L"_" + std::to_wstring(++counter) + L".tmp";
}

// Copies the whole stream into a new file in blocks of 1 MiB, sets its size
// and, when time is given, its times. False (the file removed) on any
// failure.
bool WriteStreamToFile(const std::wstring& path, TStream& stream, const FILETIME* time) {
  TFileHandleOwner owner(FileOpenByMode(path, fomCreate | fomShareExclusive));
  if (owner.get() == INVALID_HANDLE_VALUE) return false;
  HANDLE handle = owner.get();
  bool ok = false;
  try {
    THandleStream file(handle);
    const int64_t size = stream.GetStreamSize();
    stream.SetPosition(0);
    // The extra byte keeps the buffer non-empty for a stream of size 0. The loop is then skipped
    // and an empty file results. A stream of 2.5 MiB is copied as 1, 1 and 0.5 MiB.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(size, CopyBlockSize)) + 1);
    int64_t copied = 0;
    while (copied < size) {
      const auto chunk = static_cast<int32_t>(std::min<int64_t>(size - copied, CopyBlockSize));
      stream.ReadBuffer(buffer.data(), chunk);
      file.WriteBuffer(buffer.data(), chunk);
      copied += chunk;
    }
    file.SetSize(size);
    // The times are set after the last write, because writing would move the last-write time
    // again. OpenValidEntryFile depends on that time to recognise the file.
    ok = !time || SetFileTime(handle, time, time, time);
  } catch (const std::exception& e) {
    GlobalDebug().Error(L"Cannot write " + path, CacheTag);
    GlobalDebug().Exception(&e, CacheTag);
  }
  // The handle shares nothing, so it must be closed before the file can be deleted, or renamed by
  // the caller.
  owner.reset();
  if (!ok) DeleteFileForced(path);
  return ok;
}

// Puts temp in the place of target. A target that is being served (open
// with delete sharing) cannot be replaced in one step everywhere: it is then
// moved to a temporary name first and deleted (its readers keep reading it).
bool ReplaceWith(const std::wstring& temp, const std::wstring& target) {
  if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  // Saved at once, since the calls that follow may overwrite the thread's last error before it is
  // logged.
  DWORD error = GetLastError();
  if (FileExistsTimed(target)) {
    const std::wstring old = TempNameIn(ExtractFolderPart(target));
    if (MovePath(target, old)) {
      if (MovePath(temp, target)) {
        DeleteFileForced(old);
        return true;
      }
      error = GetLastError();
      // The new file could not take the name, so the old one gets it back and the target is not
      // left missing.
      MovePath(old, target);
    }
  }
  GlobalDebug().Error(L"Cannot rename " + temp + L" to " + target + L": " +
                          SysErrorMessage(error),
                      CacheTag);
  DeleteFileForced(temp);
  return false;
}

// Writes bytes to a temporary name beside path and renames it over path.
bool WriteFileReplacing(const std::wstring& path, const std::string& bytes) {
  const std::wstring temp = TempNameIn(ExtractFolderPart(path));
  TCustomMemoryStream view;
  // The stream only borrows the bytes, which must outlive it. The cast drops const for the
  // signature; the stream is merely read here. The length goes through int32_t, so the text has to
  // stay below 2 GiB.
  view.SetPointer(const_cast<char*>(bytes.data()), static_cast<int32_t>(bytes.size()));
  return WriteStreamToFile(temp, view, nullptr) && ReplaceWith(temp, path);
}

// ok tells a file that could not be opened from an empty one, as both return an empty string.
// Sharing read and delete lets ReplaceWith move the file aside while it is being read here.
std::string ReadWholeFile(const std::wstring& path, bool& ok) {
  std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomRead | fomShareReadDelete);
  ok = file != nullptr;
  return ok ? StreamToRawByteString(file.get()) : std::string();
}

// One line of a list: path TAB unix-time[.fraction] [TAB size [TAB md5]].
TCachePackageEntry* ParseListLine(const std::string& line, const std::string& basePath) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  if (fields.size() < 2 || fields[0].empty()) return nullptr;
  // The fraction is cut off, not rounded. "logo.gif", "86400.75" and "2048" give an entry dated
  // one day after the epoch with 2048 bytes and no digest.
  std::string timeText = fields[1].substr(0, fields[1].find('.'));
  int64_t unixTime = 0;
  if (!ParseInt64(timeText, unixTime)) return nullptr;
  if (!IsSafeListPath(fields[0])) {
    GlobalDebug().Message(L"Unsafe file name: " + Utf8ToText(fields[0]), CacheTag);
    return nullptr;
  }
  auto* entry = new TCachePackageEntry;
  const std::string raw = basePath + fields[0];
  // The encoded path is used for the look-up key, for the download URL and for the file name on
  // disk alike, so these three always agree. DisplayPath is filled only when encoding changed
  // something.
  entry->Path = PercentEncode(raw, CacheReservedSet());
  if (entry->Path != raw) entry->DisplayPath = Utf8ToText(raw);
  entry->Time = UnixToUtcDateTime(unixTime);
  int64_t size = -1;
  // A size or digest that is missing or unreadable does not reject the line. The entry keeps its
  // initial value and is checked less strictly later.
  if (fields.size() >= 3 && ParseInt64(fields[2], size) && size >= 0) entry->Size = size;
  if (fields.size() >= 4 && fields[3].size() == 32) {
    TMD5Digest digest{};
    if (HexToMD5Digest(Utf8ToText(fields[3]), digest)) entry->Digest = digest;
  }
  return entry;
}

// Takes the first Last-Modified header, whatever its letter case. Without one the result is 0,
// which is far from a normal list time, so StoreEntryChecked refuses to store such an answer.
TDateTime LastModifiedOf(const TCacheHeaders& headers) {
  for (const TCacheHeader& h : headers)
    if (SameTextAscii(h.Key, L"Last-Modified")) return ParseRFC822Date(TextToUtf8(h.Value));
  return 0;
}

// The extension with its dot of the URL's last path segment (query cut off).
std::string UrlFileExt(const std::string& url) {
  std::string path = url.substr(0, url.find('?'));
  const size_t slash = path.rfind('/');
  const std::string segment = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = segment.rfind('.');
  return dot == std::string::npos ? std::string() : segment.substr(dot);
}

// Put into the query so that repeated requests differ in their URL and an HTTP cache on the way
// does not answer with an older body.
std::string RandomQueryNumber() { return std::to_string(HttpRandom(0x7FFFFFFF)); }

}  // namespace

// ================================================================ helpers

bool ParseCacheList(const std::string& body, const std::string& basePath,
                    const std::wstring& listFileName, TRawByteStringList& entries) {
  std::vector<std::string> lines = SplitLines(body);
  int64_t count = 0;
  // The first line states how many lines must follow at least, which catches a body that was cut
  // short: "3" followed by two lines is refused. Nothing has been allocated yet, so a refused list
  // leaves the caller's list untouched.
  if (lines.empty() || !FirstLineNumber(body, count) || count < 0 ||
      static_cast<int64_t>(lines.size()) - 1 < count)
    return false;
  std::vector<std::pair<std::string, TCachePackageEntry*>> parsed;
  parsed.reserve(lines.size());
  // Lines beyond the stated count are read as well, and a line that does not parse is skipped
  // without failing the list. The key is the path in upper case, the form that PathKeyOf and
  // CleanFolder build for their look-ups.
  for (size_t i = 1; i < lines.size(); ++i)
    if (TCachePackageEntry* entry = ParseListLine(lines[i], basePath))
      parsed.emplace_back(AsciiUpperCaseRaw(entry->Path), entry);
  // The sort is stable, so among entries with equal keys the one that came first in the body stays
  // in front and survives; the later ones are deleted below.
  std::stable_sort(parsed.begin(), parsed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  entries.SetSorted(false);
  entries.SetDuplicates(dupAccept);
  int64_t total = 0;
  for (size_t i = 0; i < parsed.size(); ++i) {
    if (i > 0 && parsed[i].first == parsed[i - 1].first) {
      GlobalDebug().Message(L"DUPE: " + parsed[i].second->GetDisplayPath() + L" " + listFileName,
                            CacheTag);
      delete parsed[i].second;
      parsed[i].second = nullptr;
      continue;
    }
    if (parsed[i].second->Size > 0) total += parsed[i].second->Size;
    // From here on the list's items point to the entries, and the caller has to free them or pass
    // them on.
    entries.AddObject(parsed[i].first, parsed[i].second);
  }
  // The items are in key order already; the sort of SetSorted keeps it.
  entries.SetSorted(true);
  GlobalDebug().Message(L"overrallSize: " + std::to_wstring(total) + L" " + listFileName,
                        CacheTag);
  return true;
}

// ================================================================ settings

TCacheSettings::~TCacheSettings() = default;

// The default knows no URL. BuildServerUrl then returns an empty text and CheckVersion reports
// failure, so a derived class has to supply the addresses before packages can be updated.
std::wstring TCacheSettings::GetDomainUrl(const std::wstring&) { return std::wstring(); }

void TCacheSettings::ApplyJsSubstitutions(TCacheHandleParams&) {}

// By default an unrestricted run may download every entry and a restricted one none. The path
// arrives in lower case.
bool TCacheSettings::IsAllowedCacheEntry(const std::string&, bool restricted) {
  return !restricted;
}

bool TCacheSettings::SkipCachePackage(const std::wstring&) { return false; }

void TCacheSettings::ProcessMessages() {
  MSG msg;
  // Handles what is waiting in the calling thread's queue and returns without blocking.
  // UpdatePackageEntries calls it between entries so that windows of this thread keep responding
  // during a long update.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void TCacheSettings::LogUrl(bool fromCache, const std::string& url) {
  // Both logs are created at their first line, so the lock covers the creation as well as the
  // write. They lie beside the program under its name with another extension.
  std::lock_guard<std::mutex> guard(FLogLock);
  std::unique_ptr<TBaseDebug>& log = fromCache ? FCacheUrlLog : FRemoteUrlLog;
  if (!log)
    log = std::make_unique<TBaseDebug>(
        ReplaceExtension(GetExePath(), fromCache ? L".CacheUrl" : L".RemoteUrl"), false, false);
  log->Raw(url + "\r\n");
}

// ================================================================ entries

std::string TCachePackageEntry::GetMimeType() const {
  // Backslash and colon are searched along with the dot so that a dot before them is not taken for
  // an extension. "/js/a.min.js" gives ".JS", which is found in the table; an unlisted or missing
  // extension ends as a plain byte stream.
  const size_t pos = Path.find_last_of(".\\:");
  std::string ext;
  if (pos != std::string::npos && Path[pos] == '.') ext = AsciiUpperCaseRaw(Path.substr(pos));
  static const std::pair<const char*, const char*> Table[] = {
      {".JPG", "image/jpeg"},   {".JPEG", "image/jpeg"},
      {".GIF", "image/gif"},    {".JS", "application/x-javascript"},
      {".SWF", "application/x-shockwave-flash"},
      {".CSS", "text/css"},     {".XML", "application/xml"},
      {".HTML", "text/html"},   {".JSP", "text/html"},
      {".PLIST", "text/xml"},
  };
  for (const auto& [extension, mime] : Table)
    if (ext == extension) return mime;
  return "application/octet-stream";
}

std::wstring TCachePackageEntry::GetDisplayPath() const {
  return DisplayPath.empty() ? Utf8ToText(Path) : DisplayPath;
}

// ================================================================ TBaseCachePackage

TBaseCachePackage::TBaseCachePackage(const std::wstring& name,
                                     const std::vector<std::string>& hosts,
                                     int32_t domainNumber, const std::string& ownHostPrefix)
    : FName(name), FDomainNumber(domainNumber), FOwnHostPrefix(ownHostPrefix) {
  FHosts.SetSorted(true);
  FHosts.SetDuplicates(dupError);
  FEntries.SetSorted(true);
  FEntries.SetDuplicates(dupAccept);
  for (const std::string& host : hosts) {
    const std::string key = AsciiUpperCaseRaw(host);
    int32_t index = 0;
    // The list raises an error on duplicates, so a repeated host, compared without letter case, is
    // looked for first and skipped.
    if (FHosts.Find(key, index)) {
      GlobalDebug().Message(L"DUPE HOST: " + Utf8ToText(host), CacheTag);
      continue;
    }
    FHosts.AddObject(key, new TCacheHostEntry(host));
  }
  // GetBaseUrl falls back to the first host and would have none to return from an empty list.
  if (FHosts.Count() == 0) throw Exception(L"Wrong class params");
}

TBaseCachePackage::~TBaseCachePackage() {
  FHosts.FreeObjectsAndClear();
  FEntries.FreeObjectsAndClear();
}

void TBaseCachePackage::AttachToCache(TCache& cache) {
  FCache = &cache;
  // A page's URL is looked up by its host without the port: so is a
  // package host given with one ("127.0.0.1:8080").
  for (int32_t i = 0; i < FHosts.Count(); ++i) {
    // The keys were put in upper case by the constructor, matching the HostKey made from a URL.
    // The branch keeps a plain pointer to this package, which the cache drops in Clear before the
    // package itself.
    const std::string& host = FHosts.Get(i);
    cache.GetHost(host.substr(0, host.find(':')))->Packages.push_back(this);
  }
}

// Chooses the host for downloads: the package's own prefix, else the first host containing the
// current domain, else the first host. Hosts stand in key order, not in the order given to the
// constructor.
void TBaseCachePackage::GetBaseUrl(std::string& host) {
  if (!FOwnHostPrefix.empty()) {
    host = FOwnHostPrefix;
    return;
  }
  const std::string domain =
      FCache ? AsciiUpperCaseRaw(TextToUtf8(FCache->Settings().CurrentDomainHost())) : std::string();
  for (int32_t i = 0; i < FHosts.Count(); ++i)
    if (FHosts.Get(i).find(domain) != std::string::npos) {
      host = FHosts.Get(i);
      return;
    }
  host = FHosts.Get(0);
}

// ================================================================ TFileSystemCachePackage

TFileSystemCachePackage::TFileSystemCachePackage(
    const std::wstring& name, const std::vector<std::string>& hosts, const std::wstring& fileBase,
    const std::wstring& versionUrlKey, const std::wstring& listUrlKey,
    const std::string& basePath, const std::wstring& folder, int32_t domainNumber,
    const std::string& ownHostPrefix)
    : TBaseCachePackage(name, hosts, domainNumber, ownHostPrefix),
      FBasePath(basePath),
      FVersionUrlKey(versionUrlKey),
      FListUrlKey(listUrlKey),
      FFolderPath(IncludeTrailingSlash(folder)) {
  // Without a file base both names stay empty. Such a package loads nothing at start, and
  // FetchServerVersion refuses a new list because it could not be written.
  if (!fileBase.empty()) {
    FListFileName = fileBase + L".lst";
    FVersionFileName = fileBase + L".ver";
  }
}

// Turns an entry path into a file name: "/img/a.gif" below "C:\c\" becomes "C:\c\img\a.gif". An
// empty result means refusal, and callers must test for it. Escapes such as %20 are not decoded,
// so they appear in the file's name.
std::wstring TFileSystemCachePackage::MapEntryPath(const std::string& path) const {
  if (path.size() < 2 || path[0] != '/') return std::wstring();
  std::wstring relative = Utf8ToText(path.substr(1));
  std::replace(relative.begin(), relative.end(), L'/', L'\\');
  const std::wstring file = FFolderPath + relative;
  // The resolved path must stay inside the folder, whatever the text held.
  const std::wstring folder = IncludeTrailingSlash(FullPathOf(FFolderPath));
  const std::wstring full = FullPathOf(file);
  // The folder ends in a backslash, so "C:\cache2\x" does not pass for a file inside "C:\cache\".
  // A result no longer than the folder is the folder itself. A colon could name a drive or an NTFS
  // stream and is refused too.
  if (folder.size() <= 1 || full.size() <= folder.size() ||
      CompareTextIgnoreCase(full.substr(0, folder.size()), folder) != 0 ||
      relative.find(L':') != std::wstring::npos) {
    GlobalDebug().Message(L"Unsafe file name: " + Utf8ToText(path), CacheTag);
    return std::wstring();
  }
  return file;
}

// Decides whether the file on disk is the one the list describes, trying the cheap tests first:
// time with size, then the digest. An invalid handle means missing or outdated, and the caller
// then downloads the file.
TFileHandleOwner TFileSystemCachePackage::OpenValidEntryFile(TCachePackageEntry& entry) {
  const std::wstring file = MapEntryPath(entry.Path);
  if (file.empty()) return TFileHandleOwner();
  TFileHandleOwner handle(FileOpenByMode(file, fomRead | fomShareReadDelete));
  if (handle.get() == INVALID_HANDLE_VALUE) return handle;
  FILETIME lastWrite;
  TDateTime fileTime = 0;
  if (!GetFileTime(handle.get(), nullptr, nullptr, &lastWrite) ||
      !FileTimeToDateTime(lastWrite, fileTime))
    return TFileHandleOwner();
  // With updates switched off, whatever file exists is accepted, even when it no longer matches
  // the list.
  if (FCache && FCache->Settings().NoContentUpdate()) return handle;
  // The tolerance is a fraction of a day. With the 20 seconds used without a cache, a file 15
  // seconds off passes on time and needs only the right size, while one 25 seconds off must match
  // by digest.
  const TDateTime tolerance = FCache ? FCache->TimeTolerance() : 20.0 / 86400.0;
  LARGE_INTEGER size{};
  if (!AtLeastSecondsApart(fileTime, entry.Time, tolerance * 86400.0)) {
    if (entry.Size < 0 || (GetFileSizeEx(handle.get(), &size) && size.QuadPart == entry.Size))
      return handle;
    return TFileHandleOwner();
  }
  // The time differs: only the digest can accept the file.
  if (entry.Size < 0 || IsZeroDigest(entry.Digest)) return TFileHandleOwner();
  TMD5Digest digest{};
  try {
    THandleStream stream(handle.get());
    digest = ThreadMD5Hasher().HashStream(stream, DigestBufferSize);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, CacheTag);
  }
  // If hashing threw, the digest is still zero. It then cannot equal the entry's, which is known
  // to be non-zero here, and the file is rejected.
  if (!SameMD5Digest(digest, entry.Digest)) return TFileHandleOwner();
  FILETIME stamp;
  if (!TDateTimeToFileTime(stamp, entry.Time)) {
    // Hashing moved the file pointer to the end, and the caller wants to read from the start.
    SetFilePointer(handle.get(), 0, nullptr, FILE_BEGIN);
    return handle;
  }
  // Stamped with the list's time, the file is recognised by its time alone
  // from now on.
  handle.reset();
  // The read handle had to be closed before this, as it does not share writing. If the file cannot
  // be opened or stamped, it is still returned; the next call merely has to hash it again.
  TFileHandleOwner writer(FileOpenByMode(file, fomReadWrite | fomShareReadDelete));
  if (writer.get() != INVALID_HANDLE_VALUE) SetFileTime(writer.get(), &stamp, &stamp, &stamp);
  writer.reset();
  return TFileHandleOwner(FileOpenByMode(file, fomRead | fomShareReadDelete));
}

std::unique_ptr<TStream> TFileSystemCachePackage::OpenEntryStream(TCachePackageEntry& entry) {
  TFileHandleOwner handle = OpenValidEntryFile(entry);
  if (handle.get() == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<TCacheFileStream>(std::move(handle));
}

// The digest is checked before the disk is touched, so a wrong body never replaces a good file.
// The content then goes to a temporary file stamped with the list's time and is renamed, so
// readers see the old file or the complete new one.
TCacheStoreResult TFileSystemCachePackage::StoreEntry(const TCachePackageEntry& entry,
                                                      TStream& stream) {
  const std::wstring file = MapEntryPath(entry.Path);
  FILETIME time;
  if (file.empty() || !TDateTimeToFileTime(time, entry.Time)) return TCacheStoreResult::Failed;
  if (!IsZeroDigest(entry.Digest)) {
    stream.SetPosition(0);
    const TMD5Digest digest = ThreadMD5Hasher().HashStream(stream, DigestBufferSize);
    if (!SameMD5Digest(digest, entry.Digest)) {
      GlobalDebug().Error(L"Digest mismatch: " + entry.GetDisplayPath() + L" " +
                              MD5DigestToHex(digest),
                          CacheTag);
      return TCacheStoreResult::Failed;
    }
  }
  const std::wstring folder = ExtractFolderPart(file);
  ForceFolder(folder);
  const std::wstring temp = TempNameIn(folder);
  if (!WriteStreamToFile(temp, stream, &time)) return TCacheStoreResult::Failed;
  return ReplaceWith(temp, file) ? TCacheStoreResult::Stored : TCacheStoreResult::Failed;
}

void TFileSystemCachePackage::ReadVersionFile() {
  bool ok = false;
  // The first line is the build of the list on disk, the second the build whose files are
  // complete. If either cannot be read, both stay at the -1 set by LoadFiles.
  const std::vector<std::string> lines = SplitLines(ReadWholeFile(FVersionFileName, ok));
  int64_t list = 0, committed = 0;
  if (ok && lines.size() >= 2 && ParseInt64(lines[0], list) && ParseInt64(lines[1], committed)) {
    FListBuild = static_cast<int32_t>(list);
    FCommittedBuild = static_cast<int32_t>(committed);
  }
}

bool TFileSystemCachePackage::WriteVersionFile() {
  if (FVersionFileName.empty()) return false;
  return WriteFileReplacing(FVersionFileName, std::to_string(FListBuild) + "\r\n" +
                                                  std::to_string(FCommittedBuild) + "\r\n");
}

// Runs once while the package is attached. The builds start at -1, which stands for none, so the
// first check fetches a list when the server answers with an ordinary build number.
void TFileSystemCachePackage::LoadFiles() {
  FListBuild = -1;
  FCommittedBuild = -1;
  if (FListFileName.empty()) return;
  try {
    bool ok = false;
    const std::string body = ReadWholeFile(FListFileName, ok);
    TRawByteStringList parsed;
    if (ok && ParseCacheList(body, FBasePath, FListFileName, parsed)) {
      // Ownership of the entries passes from parsed to FEntries. Sorting is off while they are
      // added, as they already come in key order. The version file is read only after this, so a
      // build number is never kept without its list.
      FEntries.FreeObjectsAndClear();
      FEntries.SetSorted(false);
      for (int32_t i = 0; i < parsed.Count(); ++i)
        FEntries.AddObject(parsed.Get(i), parsed.GetObject(i));
      FEntries.SetSorted(true);
      if (!FVersionFileName.empty()) ReadVersionFile();
    } else {
      parsed.FreeObjectsAndClear();
    }
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, CacheTag);
  }
}

void TFileSystemCachePackage::AttachToCache(TCache& cache) {
  TBaseCachePackage::AttachToCache(cache);
  LoadFiles();
  FFolder = cache.FindOrAddFolder(FFolderPath);
  FFolder->Packages.push_back(this);
}

// Returns 0 when the check failed, 1 when list and files are complete, and 2 when files are
// outstanding. With list build 12 and committed build 11 the answer is 2, until CommitVersion
// makes both 12.
int32_t TFileSystemCachePackage::CheckVersion() {
  if (!FetchServerVersion()) return 0;
  return FListBuild == FCommittedBuild ? 1 : 2;
}

// To be called only after an update in which no entry failed. Once both builds agree, later runs
// no longer look at the individual files.
void TFileSystemCachePackage::CommitVersion() {
  FCommittedBuild = FListBuild;
  WriteVersionFile();
}

// An empty URL tells the caller that the file on disk is valid and needs no download. The handle
// from the test is closed within the statement, so it is not held during the request.
void TFileSystemCachePackage::GetEntryUrl(TCachePackageEntry& entry, const std::string& baseHost,
                                          std::string& url) {
  url.clear();
  if (OpenValidEntryFile(entry).get() != INVALID_HANDLE_VALUE) return;
  url = "http://" + baseHost + entry.Path + "?" + RandomQueryNumber();
}

std::string TFileSystemCachePackage::BuildServerUrl(const std::wstring& key) {
  TCacheSettings& settings = FCache->Settings();
  std::wstring url = settings.GetDomainUrl(key);
  if (url.empty()) return std::string();
  // A URL that already has a query gets "&" before the number, others "?". The current domain's
  // host is then replaced by the package's own, so the request goes where the package is
  // published.
  url += (url.find(L'?', 1) != std::wstring::npos ? L"&" : L"?") + Utf8ToText(RandomQueryNumber());
  std::string baseHost;
  GetBaseUrl(baseHost);
  const std::string domainHost = TextToUtf8(settings.CurrentDomainHost());
  return ReplaceAllRaw(TextToUtf8(url), domainHost, baseHost);
}

bool TFileSystemCachePackage::FetchServerVersion() {
  if (!FCache) return false;
  const std::string versionUrl = BuildServerUrl(FVersionUrlKey);
  if (versionUrl.empty()) return false;
  TMemoryStream versionBody;
  // Any status from 200 to 299 counts as success. The requests are made without the lock, since
  // they may take long and pages must still be served meanwhile.
  if (FCache->Request(Utf8ToText(versionUrl), versionBody).StatusCode / 100 != 2) return false;
  int64_t serverBuild = 0;
  if (!FirstLineNumber(StreamToRawByteString(&versionBody), serverBuild)) return false;
  GlobalDebug().Message(L"Content: " + FListFileName + L" cur=" + std::to_wstring(FListBuild) +
                        L" new=" + std::to_wstring(serverBuild));
  // An equal build needs no new list, but files may still be outstanding; CheckVersion finds that
  // by comparing with the committed build.
  if (serverBuild == FListBuild) return true;

  const std::string listUrl = BuildServerUrl(FListUrlKey);
  if (listUrl.empty()) return false;
  TMemoryStream listBody;
  if (FCache->Request(Utf8ToText(listUrl), listBody).StatusCode / 100 != 2) return false;
  const std::string body = StreamToRawByteString(&listBody);
  // The new list replaces the old one only when it parses and is on disk:
  // a broken answer or a failed write leaves entries, files and builds alone.
  TRawByteStringList parsed;
  if (!ParseCacheList(body, FBasePath, FListFileName, parsed)) {
    GlobalDebug().Error(L"Content: list refused: " + FListFileName, CacheTag);
    return false;
  }
  // The version file first names no list build, then the list is replaced:
  // a program ended between the two writes leaves a list that is never
  // taken for the committed build's (the next run fetches it again).
  if (FListFileName.empty() ||
      !WriteFileReplacing(FVersionFileName, "-1\r\n" + std::to_string(FCommittedBuild) + "\r\n") ||
      !WriteFileReplacing(FListFileName, body)) {
    WriteVersionFile();  // the old builds back, beside the old list
    GlobalDebug().Error(L"Content: list not written: " + FListFileName, CacheTag);
    parsed.FreeObjectsAndClear();
    return false;
  }
  TRawByteStringList oldList;
  {
    std::lock_guard<TCriticalSection> guard(FCache->Lock());
    // The old entries move to oldList, and Clear then drops the pointers without freeing the
    // objects. They are needed below to find reusable and obsolete files, and ReleaseOldEntries
    // frees them.
    for (int32_t i = 0; i < FEntries.Count(); ++i)
      oldList.AddObject(FEntries.Get(i), FEntries.GetObject(i));
    FEntries.Clear();
    FEntries.SetSorted(false);
    for (int32_t i = 0; i < parsed.Count(); ++i)
      FEntries.AddObject(parsed.Get(i), parsed.GetObject(i));
    FEntries.SetSorted(true);
    FListBuild = static_cast<int32_t>(serverBuild);
  }
  // Replaces the -1 with the new list build. The committed build stays behind, for example 12 and
  // 11, so a program ended during the downloads resumes them at its next run.
  WriteVersionFile();
  {
    std::lock_guard<TCriticalSection> guard(FCache->Lock());
    Refresh();
  }
  // The order matters: files are copied to their new names before ReleaseOldEntries deletes those
  // that are no longer listed.
  ReuseFilesByDigest(oldList);
  ReleaseOldEntries(oldList);
  return true;
}

// Saves downloads when a file was renamed on the server: a path new to the list whose digest
// matches an old entry gets a copy of that entry's file. If several old entries share a digest,
// the first path is used.
void TFileSystemCachePackage::ReuseFilesByDigest(TRawByteStringList& oldList) {
  std::map<std::wstring, std::string> oldByDigest;  // digest text -> old path
  for (int32_t i = 0; i < oldList.Count(); ++i) {
    auto* old = static_cast<TCachePackageEntry*>(oldList.GetObject(i));
    if (!IsZeroDigest(old->Digest)) oldByDigest.emplace(MD5DigestToHex(old->Digest), old->Path);
  }
  std::vector<std::pair<std::string, std::string>> copies;  // from, to
  {
    std::lock_guard<TCriticalSection> guard(FCache->Lock());
    for (int32_t i = 0; i < FEntries.Count(); ++i) {
      int32_t index = 0;
      auto* entry = static_cast<TCachePackageEntry*>(FEntries.GetObject(i));
      if (oldList.Find(FEntries.Get(i), index) || entry->Size <= 0 || IsZeroDigest(entry->Digest))
        continue;
      auto found = oldByDigest.find(MD5DigestToHex(entry->Digest));
      if (found != oldByDigest.end()) copies.emplace_back(found->second, entry->Path);
    }
  }
  // The copying is done outside the lock. CopyFileW keeps the source's last-write time, so
  // OpenValidEntryFile may find it differing from the list and then checks the digest. A failed
  // copy costs no more than a download.
  for (const auto& [from, to] : copies) {
    const std::wstring source = MapEntryPath(from), target = MapEntryPath(to);
    if (source.empty() || target.empty() || FileExistsTimed(target)) continue;
    const std::wstring folder = ExtractFolderPart(target);
    ForceFolder(folder);
    const std::wstring temp = TempNameIn(folder);
    if (!CopyFileW(source.c_str(), temp.c_str(), TRUE) || !MovePath(temp, target))
      DeleteFileForced(temp);
  }
}

// Paths are collected under the lock and the files deleted after it. A path that is still listed
// keeps its file even if its content changed, as the update replaces it later. The entries are
// freed last, because their paths are read here.
void TFileSystemCachePackage::ReleaseOldEntries(TRawByteStringList& oldList) {
  std::vector<std::wstring> obsolete;
  {
    std::lock_guard<TCriticalSection> guard(FCache->Lock());
    for (int32_t i = 0; i < oldList.Count(); ++i) {
      int32_t index = 0;
      if (FEntries.Find(oldList.Get(i), index)) continue;
      const std::wstring file =
          MapEntryPath(static_cast<TCachePackageEntry*>(oldList.GetObject(i))->Path);
      if (!file.empty()) obsolete.push_back(file);
    }
  }
  for (const std::wstring& file : obsolete)
    if (FileExistsTimed(file) && DeleteFileForced(file))
      FCache->ReportProgress(cpkFileObsolete, file, 0, 1);
  oldList.FreeObjectsAndClear();
}

// ================================================================ TCache

TCache::TCache(TCacheRequestFunc request, TCacheSettings& settings)
    : FRequest(std::move(request)), FSettings(settings) {
  FHosts.SetSorted(true);
  FHosts.SetDuplicates(dupError);
  FFolders.SetSorted(true);
  FFolders.SetDuplicates(dupError);
}

TCache::~TCache() { Clear(); }

void TCache::AddPackage(std::unique_ptr<TBaseCachePackage> package) {
  std::lock_guard<TCriticalSection> guard(FLock);
  FPackages.push_back(std::move(package));
  FPackages.back()->AttachToCache(*this);
}

// Returns a copy, so a caller can walk the packages during slow requests without the lock, and
// each stays alive even if Clear runs meanwhile.
std::vector<std::shared_ptr<TBaseCachePackage>> TCache::Packages() {
  std::lock_guard<TCriticalSection> guard(FLock);
  return FPackages;
}

void TCache::ResetPackages() {
  std::lock_guard<TCriticalSection> guard(FLock);
  for (auto& package : FPackages) package->Refresh();
}

void TCache::Clear() {
  std::lock_guard<TCriticalSection> guard(FLock);
  // Folders and host branches hold plain pointers to the packages, so they go first.
  FFolders.FreeObjectsAndClear();
  FHosts.FreeObjectsAndClear();
  FPackages.clear();
}

// Packages with the same path share one folder object. CleanFolder relies on this, since a file
// may be deleted only when none of them lists it.
TFileSystemFolder* TCache::FindOrAddFolder(const std::wstring& path) {
  std::lock_guard<TCriticalSection> guard(FLock);
  int32_t index = 0;
  if (FFolders.Find(path, index)) return static_cast<TFileSystemFolder*>(FFolders.GetObject(index));
  auto* folder = new TFileSystemFolder(path);
  FFolders.AddObject(path, folder);
  return folder;
}

// Creates the branch when the host is new, so it serves for attaching packages. Look-ups go
// through FindPackageEntry, which adds nothing.
THostBranchEntry* TCache::GetHost(const std::string& key) {
  std::lock_guard<TCriticalSection> guard(FLock);
  int32_t index = 0;
  if (FHosts.Find(key, index)) return static_cast<THostBranchEntry*>(FHosts.GetObject(index));
  auto* branch = new THostBranchEntry;
  FHosts.AddObject(key, branch);
  return branch;
}

bool TCache::FindPackageEntry(const std::string& hostKey, const std::string& pathKey,
                              TCachePackageEntry*& entry, TBaseCachePackage*& package) {
  // When several packages of a host list the same path, the one attached first wins. The lock
  // taken here ends with the call, so the caller must hold it too for as long as it uses the
  // entry, because a list update may free it.
  std::lock_guard<TCriticalSection> guard(FLock);
  entry = nullptr;
  package = nullptr;
  int32_t index = 0;
  if (!FHosts.Find(hostKey, index)) return false;
  for (TBaseCachePackage* candidate :
       static_cast<THostBranchEntry*>(FHosts.GetObject(index))->Packages) {
    int32_t at = 0;
    if (candidate->Entries().Find(pathKey, at)) {
      entry = static_cast<TCachePackageEntry*>(candidate->Entries().GetObject(at));
      package = candidate;
      return true;
    }
  }
  return false;
}

namespace {

// The parts of a URL the look-up needs: host, path and query.
void SplitCacheUrl(const std::string& url, std::string& host, std::string& path,
                   std::string& query) {
  const size_t scheme = url.find("://");
  const std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
  const size_t slash = rest.find('/');
  if (slash == 0 || slash == std::string::npos) {
    host = rest;
    path.clear();
  } else {
    host = rest.substr(0, slash);
    path = rest.substr(slash);
  }
  const size_t mark = path.find('?');
  query.clear();
  if (mark != std::string::npos && mark != 0) {
    query = path.substr(mark);
    path.resize(mark);
  }
  // The user part is removed before the port, since it may contain a colon itself and the host
  // would be cut at the wrong place.
  const size_t at = host.rfind('@');
  if (at != std::string::npos) host.erase(0, at + 1);
  const size_t colon = host.find(':');
  if (colon != std::string::npos) host.resize(colon);
}

std::string PathKeyOf(const std::string& path) {
  // Runs of slashes shrink to one and an escaped apostrophe becomes a plain one, so "/a//b%27s.js"
  // is looked up as "/A/B'S.JS".
  std::string key;
  key.reserve(path.size());
  for (char c : path)
    if (c != '/' || key.empty() || key.back() != '/') key += c;
  return ReplaceAllRaw(AsciiUpperCaseRaw(key), "%27", "'");
}

}  // namespace

// True means that the URL belongs to a package, even when no valid file exists; params.Stream is
// then null. The keys are filled in either way, and the caller needs them to store a download.
bool TCache::FindEntryForUrl(const std::string& url, TCacheHandleParams& params) {
  std::string host, path, query;
  SplitCacheUrl(url, host, path, query);
  params.HostKey = AsciiUpperCaseRaw(host);
  params.PathKey = PathKeyOf(path);
  // The time prefix is compared with this upper-case text from the question mark on, so it must be
  // in upper case itself. The number has to end the query, or it is ignored.
  query = AsciiUpperCaseRaw(query);
  std::lock_guard<TCriticalSection> guard(FLock);
  TCachePackageEntry* entry = nullptr;
  TBaseCachePackage* package = nullptr;
  if (!FindPackageEntry(params.HostKey, params.PathKey, entry, package)) return false;
  int64_t unixTime = 0;
  if (query.size() > FTimeQueryPrefix.size() && query.compare(0, FTimeQueryPrefix.size(),
                                                              FTimeQueryPrefix) == 0 &&
      ParseInt64(query.substr(FTimeQueryPrefix.size()), unixTime)) {
    const TDateTime time = UnixToUtcDateTime(unixTime);
    if (time > Year1980 && AtLeastSecondsApart(time, entry->Time, 1)) {
      // The page asks for another version than the list names. Size and digest described the old
      // content and are forgotten, so only a file with the new time is valid now. The change lives
      // in memory and is not written to the list file.
      entry->Time = time;
      entry->Size = -1;
      ClearMD5Digest(entry->Digest);
    }
  }
  params.Stream = package->OpenEntryStream(*entry);
  if (params.Stream) {
    // Copied while the lock is held, so the answer can be built later without touching the entry.
    params.Time = entry->Time;
    params.MimeType = entry->GetMimeType();
    params.Digest = entry->Digest;
  }
  return true;
}

// Either a matching digest or a matching time is enough. The header names are compared exactly,
// letter case included.
bool TCache::IsNotModified(const TCacheHandleParams& params,
                           const TCacheHeaders& requestHeaders) {
  TDateTime since = 0;
  bool hasNoneMatch = false;
  std::wstring noneMatch;
  for (const TCacheHeader& header : requestHeaders) {
    if (header.Key == L"If-Modified-Since") since = ParseRFC822Date(TextToUtf8(header.Value));
    if (header.Key == L"If-None-Match") {
      hasNoneMatch = true;
      noneMatch = header.Value;
    }
  }
  // An entry without a digest has no ETag, so nothing matches it.
  if (hasNoneMatch && !IsZeroDigest(params.Digest) && noneMatch == MD5DigestToHex(params.Digest))
    return true;
  // Dates up to 1000 days, among them the 0 that stands for no header, count as absent.
  return since > 1000 && !AtLeastSecondsApart(since, params.Time, 1);
}

void TCache::BuildAnswerHeaders(const TCacheHandleParams& params, TCacheHeaders& headers) {
  headers.clear();
  headers.push_back({L"From-Client-Cache", L"1"});
  headers.push_back({L"Server", L"cache"});
  // "Cache-Control" with its hyphen: a header name with a blank is no HTTP
  // header, and the engine refuses the whole answer (the page never gets
  // the file).
  headers.push_back({L"Cache-Control", L"no-cache"});
  headers.push_back({L"Date", Utf8ToText(FormatRFC1123Date(UtcNow()))});
  // The same limit as in IsNotModified, so a time that could not be matched later is not sent. The
  // ETag is the bare hexadecimal digest without quotes, which is the text compared there.
  if (params.Time > 1000) headers.push_back({L"Last-Modified", Utf8ToText(FormatRFC1123Date(params.Time))});
  if (!IsZeroDigest(params.Digest)) headers.push_back({L"ETag", MD5DigestToHex(params.Digest)});
}

// False means that no package knows the URL and the caller must handle it elsewhere. A Fetch
// answer has no body yet and carries the keys for FetchMissing, so the slow download is not done
// here.
bool TCache::ServeResourceRequest(const std::wstring& url, const TCacheHeaders& requestHeaders,
                                  TCacheAnswer& answer) {
  answer = TCacheAnswer();
  const std::string utf8 = TextToUtf8(url);
  TCacheHandleParams params;
  const bool known = FindEntryForUrl(utf8, params);
  if (known && !params.Stream) {
    answer.Kind = TCacheAnswerKind::Fetch;
    answer.Url = url;
    answer.HostKey = params.HostKey;
    answer.PathKey = params.PathKey;
  } else if (known) {
    // Runs before the comparison and the headers, since it receives params by reference and may
    // change what they are made from.
    FSettings.ApplyJsSubstitutions(params);
    const bool notModified = IsNotModified(params, requestHeaders);
    answer.Kind = TCacheAnswerKind::Stream;
    answer.MimeType = params.MimeType;
    BuildAnswerHeaders(params, answer.Headers);
    if (notModified) {
      // The file is closed, as a 304 sends no content. An empty stream takes its place so that a
      // Stream answer always has one.
      params.Stream.reset();
      answer.Stream = std::make_unique<TMemoryStream>();
      answer.StatusCode = 304;
      answer.StatusText = L"Not Modified";
    } else {
      params.Stream->SetPosition(0);
      answer.Stream = std::move(params.Stream);
      answer.StatusCode = 200;
      answer.StatusText = L"OK";
    }
  }
  if (FSettings.DoLogUrls()) FSettings.LogUrl(answer.Kind == TCacheAnswerKind::Stream, utf8);
  return answer.Kind != TCacheAnswerKind::None;
}

// Does nothing unless the answer asks for a fetch. The body is passed to the page even when it
// could not be stored, so a mismatch with the list costs only another download next time.
void TCache::FetchMissing(TCacheAnswer& answer) {
  if (answer.Kind != TCacheAnswerKind::Fetch) return;
  auto body = std::make_unique<TMemoryStream>();
  TCacheFetchResult result;
  if (FRequest) result = FRequest(answer.Url, TCacheHeaders(), *body, TWebUrlRequestProcess());
  if (result.StatusCode / 100 == 2)
    PutStream(answer.HostKey, answer.PathKey, *body, LastModifiedOf(result.Headers));
  answer.Kind = TCacheAnswerKind::Stream;
  answer.StatusCode = result.StatusCode;
  answer.Headers = result.Headers;
  for (const TCacheHeader& h : result.Headers)
    if (SameTextAscii(h.Key, L"Content-Type"))
      answer.MimeType = TextToUtf8(h.Value.substr(0, h.Value.find(L';')));
  // Storing has read the stream to some other position, and the page needs it from the start.
  body->SetPosition(0);
  answer.Stream = std::move(body);
}

bool TCache::PutStream(const std::string& hostKey, const std::string& pathKey, TStream& stream,
                       TDateTime time) {
  std::lock_guard<TCriticalSection> guard(FLock);
  TCachePackageEntry* entry = nullptr;
  TBaseCachePackage* package = nullptr;
  if (!FindPackageEntry(hostKey, pathKey, entry, package)) return false;
  return StoreEntryChecked(*package, *entry, stream, time) == TCacheStoreResult::Stored;
}

// Accepts a download only if its date is within a second of the list's and its size equals the
// listed one, when that is known. For a listed size of 2048, a body of 2047 bytes is a Mismatch.
// The lock keeps the entry alive while the file is written.
TCacheStoreResult TCache::StoreEntryChecked(TBaseCachePackage& package, TCachePackageEntry& entry,
                                            TStream& stream, TDateTime time) {
  std::lock_guard<TCriticalSection> guard(FLock);
  if (AtLeastSecondsApart(time, entry.Time, 1)) return TCacheStoreResult::Mismatch;
  if (entry.Size >= 0 && stream.GetStreamSize() != entry.Size) return TCacheStoreResult::Mismatch;
  stream.SetPosition(0);
  try {
    return package.StoreEntry(entry, stream);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, CacheTag);
    return TCacheStoreResult::Failed;
  }
}

// A false result asks for a stop. UpdatePackageEntries heeds it when announcing an entry; the
// other reports ignore it. Without a callback the work goes on.
bool TCache::ReportProgress(uint8_t kind, const std::wstring& text, double fraction,
                            int64_t value) {
  return FProgress ? FProgress(kind, text, fraction, value) : true;
}

TCacheFetchResult TCache::Request(const std::wstring& url, TStream& body) {
  if (!FRequest) return TCacheFetchResult();
  return FRequest(url, TCacheHeaders(), body, FKeepWaiting);
}

// Never waits: a second run is turned away at once. The lock alone could not prevent one, as it is
// re-entrant and a message handled during an update may start another on the same thread.
bool TCache::TryBeginBusy() {
  std::lock_guard<TCriticalSection> guard(FLock);
  if (FBusy) return false;
  FBusy = true;
  return true;
}

void TCache::EndBusy() {
  std::lock_guard<TCriticalSection> guard(FLock);
  FBusy = false;
}

namespace {

// Clears the busy flag on every way out, exceptions included. It does not set the flag, so it must
// be created only after TryBeginBusy returned true; otherwise it would end another caller's run.
class TBusyScope {
 public:
  explicit TBusyScope(TCache& cache) : FCache(cache) {}
  ~TBusyScope() { FCache.EndBusy(); }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  TCache& FCache;
};

}  // namespace

void TCache::UpdateContentPackages(bool checkOnly, bool restricted) {
  if (!TryBeginBusy()) return;
  TBusyScope busy(*this);
  FUpdateResult = TCacheUpdateResult::AllGood;
  const std::vector<std::shared_ptr<TBaseCachePackage>> packages = Packages();
  for (size_t i = 0; i < packages.size(); ++i) {
    TBaseCachePackage& package = *packages[i];
    // Domain number 0 belongs to all domains; packages of another domain are passed over.
    if (package.DomainNumber() != 0 && package.DomainNumber() != FSettings.CurrentDomainNumber())
      continue;
    const bool named = !package.Name().empty();
    if (named)
      ReportProgress(cpkCheckStarted, package.Name(),
                     static_cast<double>(i) / static_cast<double>(packages.size()), 0);
    const int32_t check = package.CheckVersion();
    if (named) ReportProgress(cpkCheckEnded, package.Name(), 0, check);
    // One failed check ends the whole run, so the packages after it are not looked at.
    if (check == 0) {
      FUpdateResult = TCacheUpdateResult::CheckFailed;
      return;
    }
    // A package skipped here or below keeps its older committed build, so the next check reports
    // it as outdated again.
    if (check == 1 || checkOnly || FSettings.Landing()) continue;
    auto* fileSystem = dynamic_cast<TFileSystemCachePackage*>(&package);
    if (fileSystem && FSettings.SkipCachePackage(fileSystem->ListUrlKey())) continue;
    if (FSettings.SkipNonSilentUpdate() && package.OwnHostPrefix() != MusicThemeHostPrefix)
      continue;
    bool anySucceeded = false;
    // A partial success is neither committed nor reported as PackageFailed. If 9 of 10 files were
    // stored, the next run finds those 9 valid and requests just the missing one.
    if (UpdatePackageEntries(package, restricted, anySucceeded))
      package.CommitVersion();
    else if (!anySucceeded)
      FUpdateResult = TCacheUpdateResult::PackageFailed;
  }
}

// Downloads the entries of an outdated package whose files are not valid;
// true when no entry failed (every download was stored).
bool TCache::UpdatePackageEntries(TBaseCachePackage& package, bool restricted,
                                  bool& anySucceeded) {
  std::string baseHost;
  package.GetBaseUrl(baseHost);
  baseHost = LowerAscii(baseHost);
  // The keys are copied because the lock is released between the steps and entries may disappear
  // meanwhile. Each step therefore finds its entry again by key and skips it if it is gone.
  std::vector<std::string> keys;
  {
    std::lock_guard<TCriticalSection> guard(FLock);
    for (int32_t i = 0; i < package.Entries().Count(); ++i) keys.push_back(package.Entries().Get(i));
  }
  bool failed = false;
  TTickCount lastPump;
  lastPump.Start();
  for (size_t k = 0; k < keys.size(); ++k) {
    if (lastPump.Expired(10)) {
      FSettings.ProcessMessages();
      lastPump.Start();
    }
    std::wstring display;
    std::string url;
    int64_t size = -1;
    {
      std::lock_guard<TCriticalSection> guard(FLock);
      int32_t index = 0;
      if (!package.Entries().Find(keys[k], index)) continue;
      display = static_cast<TCachePackageEntry*>(package.Entries().GetObject(index))->GetDisplayPath();
    }
    if (!ReportProgress(cpkEntry, display,
                        static_cast<double>(k) / static_cast<double>(keys.size()), 0)) {
      // Stopping counts as a failure, so the version is not committed with files outstanding.
      failed = true;
      break;
    }
    {
      std::lock_guard<TCriticalSection> guard(FLock);
      int32_t index = 0;
      if (!package.Entries().Find(keys[k], index)) continue;
      auto& entry = *static_cast<TCachePackageEntry*>(package.Entries().GetObject(index));
      size = entry.Size;
      if (FSettings.IsAllowedCacheEntry(LowerAscii(entry.Path), restricted))
        package.GetEntryUrl(entry, baseHost, url);
    }
    // The file is already valid or the entry is not allowed in this run; neither counts as a
    // failure.
    if (url.empty()) continue;
    const std::string ext = UrlFileExt(url);
    // Videos are left out of the update without counting as failed. They can still be fetched when
    // a page asks for them.
    if (ext == ".ogv" || ext == ".mp4") continue;
    ReportProgress(cpkDownloadStarted, display, 0, size);
    TMemoryStream body;
    const TCacheFetchResult result = Request(Utf8ToText(url), body);
    bool ok = result.StatusCode / 100 == 2;
    if (ok) {
      // Only a stored file counts: an answer that does not match the list
      // leaves the file missing, so the version must not be committed.
      std::lock_guard<TCriticalSection> guard(FLock);
      int32_t index = 0;
      if (package.Entries().Find(keys[k], index)) {
        const TCacheStoreResult stored = StoreEntryChecked(
            package, *static_cast<TCachePackageEntry*>(package.Entries().GetObject(index)), body,
            LastModifiedOf(result.Headers));
        if (stored == TCacheStoreResult::Mismatch)
          GlobalDebug().Error(L"Not stored (time or size differ from the list): " + display,
                              CacheTag);
        ok = stored == TCacheStoreResult::Stored;
      }
    }
    if (ok)
      anySucceeded = true;
    else
      failed = true;
    // A failed download reports -1. A stored file whose listed size is unknown reports the same
    // value.
    ReportProgress(cpkDownloadEnded, display, 0, ok ? size : -1);
  }
  return !failed;
}

void TCache::VerifyPackages(bool skipCheck) {
  if (!TryBeginBusy()) return;
  TBusyScope busy(*this);
  const std::vector<std::shared_ptr<TBaseCachePackage>> packages = Packages();
  // Each folder's path with the packages stored in it.
  std::vector<std::pair<std::wstring, std::vector<std::shared_ptr<TBaseCachePackage>>>> folders;
  {
    std::lock_guard<TCriticalSection> guard(FLock);
    for (int32_t i = 0; i < FFolders.Count(); ++i) {
      auto* folder = static_cast<TFileSystemFolder*>(FFolders.GetObject(i));
      folders.emplace_back(folder->Path, std::vector<std::shared_ptr<TBaseCachePackage>>());
      // The folder's plain pointers are matched with shared ones, which keep the packages alive
      // once the lock is released.
      for (const auto& package : packages)
        if (std::find(folder->Packages.begin(), folder->Packages.end(), package.get()) !=
            folder->Packages.end())
          folders.back().second.push_back(package);
    }
  }
  if (!skipCheck)
    for (size_t i = 0; i < packages.size(); ++i) {
      ReportProgress(cpkCheckStarted, packages[i]->Name(),
                     static_cast<double>(i) / static_cast<double>(packages.size()), 0);
      const int32_t check = packages[i]->CheckVersion();
      ReportProgress(cpkCheckEnded, packages[i]->Name(), 0, check);
      // A failed check ends the run before anything is deleted, as the lists in memory may then be
      // out of date. With skipCheck the lists are used as they are.
      if (check == 0) return;
    }
  for (const auto& [path, folderPackages] : folders) CleanFolder(path, folderPackages);
}

// Deletes every file under the folder that no package of the folder lists.
void TCache::CleanFolder(const std::wstring& path,
                         const std::vector<std::shared_ptr<TBaseCachePackage>>& packages) {
  TUnicodeStringList files;
  EnumerateFolder(path, files, efoFiles | efoRecursive, L"*");
  for (int32_t i = 0; i < files.Count(); ++i) {
    const std::wstring& file = files.Get(i);
    if (file.size() <= path.size()) continue;
    // The path ends in a backslash, so "C:\c\img\a.gif" below "C:\c\" leaves "img\a.gif", which
    // becomes the key "/IMG/A.GIF".
    const std::wstring relative = file.substr(path.size());
    std::string key = "/" + TextToUtf8(relative);
    std::replace(key.begin(), key.end(), '\\', '/');
    key = AsciiUpperCaseRaw(ReplaceAllRaw(key, "//", "/"));
    bool listed = false;
    {
      std::lock_guard<TCriticalSection> guard(FLock);
      for (const auto& package : packages) {
        int32_t index = 0;
        if (package->Entries().Find(key, index)) listed = true;
      }
    }
    // What no package lists is deleted, including temporary files left by an ended program, so
    // nothing else may be kept below this folder. If its packages have no entries, the folder is
    // emptied. A file that cannot be deleted is reported with 0 and the loop continues.
    if (listed) continue;
    const bool deleted = DeleteFileForced(file);
    ReportProgress(cpkFileObsolete, relative, 0, deleted ? 1 : 0);
  }
}
