/*
 * Stores answers as small text-headed files and reads them back while they are fresh. KeepAnswer
 * asks KeepSeconds for the lifetime and writes the expiry time, the URL, the status, the headers
 * and the body; CachedAnswer parses the same lines in the same order, so the two must change
 * together. Both work on a copy of the folder name taken under a lock, and the lock is not held
 * during file access. What cannot be read or does not fit counts as a miss.
 */
#include "platform/libcef/HttpCache.h"

#include <windows.h>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/libcef/Ascii.h"
#include "platform/libcef/Counted.h"
#include "platform/libcef/StandInLog.h"

namespace standin {
namespace {

// 16 MiB, the limit for a body in KeepSeconds; ReadWhole allows 65536 bytes more for the lines
// before it.
constexpr size_t kMaxEntryBytes = 16 << 20;
// First line of an entry. CachedAnswer rejects a file that starts otherwise, so changing this text
// invalidates the entries already stored.
const char kMagic[] = "VELCACHE 1";

std::mutex gFolderLock;
std::wstring gFolder;

std::wstring Folder() {
  std::lock_guard<std::mutex> guard(gFolderLock);
  return gFolder;
}

// The fragment is not part of the key: "page#a" and "page#b" share the entry "page". Without a
// '#', find gives npos and substr keeps the whole URL.
std::string KeyOf(const std::string& url) { return url.substr(0, url.find('#')); }

// Two URLs can get the same name; the later one then overwrites the file, and CachedAnswer tells
// them apart by the key stored inside.
std::wstring EntryPath(const std::wstring& folder, const std::string& key) {
  unsigned long long hash = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ULL;
  wchar_t name[32];
  swprintf(name, 32, L"f_%016llx", hash);
  return folder + L"\\" + name;
}

// Answers an empty string for a missing, empty, oversized or partly read file; the caller then
// finds no first line and treats it as a miss.
std::string ReadWhole(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::string out;
  LARGE_INTEGER size = {};
  if (GetFileSizeEx(f, &size) && size.QuadPart > 0 && size.QuadPart <= static_cast<LONGLONG>(kMaxEntryBytes) + 65536) {
    out.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!ReadFile(f, out.data(), static_cast<DWORD>(out.size()), &read, nullptr) || read != out.size()) out.clear();
  }
  CloseHandle(f);  // by hand: the stand-in builds without common/
  return out;
}

bool WriteWhole(const std::wstring& path, const std::string& bytes) {
  const std::wstring temp = path + L".new";
  // Opened without sharing, so a second writer of the same entry fails here instead of mixing its
  // bytes into the file.
  HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(f);  // by hand: the stand-in builds without common/
  if (ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  DeleteFileW(temp.c_str());
  return false;
}

// The request wants an answer from the network.
bool WantsFresh(const TFetchRequest& request) {
  for (const auto& h : request.Headers) {
    const std::string name = AsciiLower(h.first), value = AsciiLower(h.second);
    if (name == "cache-control" &&
        (value.find("no-cache") != std::string::npos || value.find("no-store") != std::string::npos ||
         value.find("max-age=0") != std::string::npos))
      return true;
    if (name == "pragma" && value.find("no-cache") != std::string::npos) return true;
  }
  return false;
}

// A line of text up to the next "\n" from pos (pos moves past it).
bool NextLine(const std::string& text, size_t& pos, std::string& line) {
  const size_t end = text.find('\n', pos);
  if (end == std::string::npos) return false;
  line = text.substr(pos, end - pos);
  pos = end + 1;
  return true;
}

}  // namespace

void SetHttpCacheFolder(const std::wstring& folder) {
  std::lock_guard<std::mutex> guard(gFolderLock);
  // Trailing separators go because EntryPath adds its own.
  gFolder = folder;
  while (!gFolder.empty() && (gFolder.back() == L'\\' || gFolder.back() == L'/')) gFolder.pop_back();
}

long long KeepSeconds(const TFetchResponse& answer) {
  if (answer.Error != 0 || answer.Status != 200 || answer.Body.size() > kMaxEntryBytes) return 0;
  const std::string vary = AsciiLower(answer.Header("Vary"));
  // An answer that varies by other headers would need those in the key. Accept-Encoding alone does
  // no harm, as the body is kept decoded.
  if (!vary.empty() && TrimBlanks(vary, " \t") != "accept-encoding") return 0;
  const std::string control = AsciiLower(answer.Header("Cache-Control"));
  if (control.find("no-store") != std::string::npos || control.find("no-cache") != std::string::npos)
    return 0;
  const size_t maxAge = control.find("max-age=");
  // For "public, max-age=600" the match is at 8, so the number is read from 16 and gives 600. A
  // '-' just before the match means a longer directive name, which is not used. A negative age
  // becomes 0.
  if (maxAge != std::string::npos && (maxAge == 0 || control[maxAge - 1] != '-'))
    return std::max(0LL, std::atoll(control.c_str() + maxAge + 8));
  const std::string expires = answer.Header("Expires");
  if (expires.empty()) return 0;
  const time_t when = curl_getdate(expires.c_str(), nullptr);
  // curl_getdate gives -1 for a date it cannot parse, which counts as already expired.
  if (when <= 0) return 0;
  const std::string date = answer.Header("Date");
  const time_t served = date.empty() ? std::time(nullptr) : curl_getdate(date.c_str(), nullptr);
  // Expires is measured against the server's own Date, so a local clock that is off does not
  // change the lifetime: ten minutes between the two give 600. The local time stands in when Date
  // is missing or unreadable.
  return std::max(0LL, static_cast<long long>(when - (served > 0 ? served : std::time(nullptr))));
}

std::optional<TFetchResponse> CachedAnswer(const TFetchRequest& request) {
  const std::wstring folder = Folder();
  if (folder.empty() || request.Method != "GET" || !request.Body.empty() || WantsFresh(request))
    return std::nullopt;
  const std::string key = KeyOf(request.Url);
  const std::string text = ReadWhole(EntryPath(folder, key));
  size_t pos = 0;
  std::string line;
  if (!NextLine(text, pos, line) || line != kMagic) return std::nullopt;
  if (!NextLine(text, pos, line) || std::atoll(line.c_str()) <= static_cast<long long>(std::time(nullptr)))
    return std::nullopt;  // stale
  if (!NextLine(text, pos, line) || line != key) return std::nullopt;  // another URL of that hash
  TFetchResponse answer;
  if (!NextLine(text, pos, line)) return std::nullopt;
  answer.Status = std::atoi(line.c_str());
  const size_t space = line.find(' ');
  // Of "200 OK" atoi reads 200 up to the space, and the rest after it is the text.
  answer.StatusText = space == std::string::npos ? std::string() : line.substr(space + 1);
  while (NextLine(text, pos, line) && !line.empty()) {
    const size_t colon = line.find(':');
    if (colon != std::string::npos) answer.Headers.emplace_back(line.substr(0, colon), TrimBlanks(line.substr(colon + 1), " \t"));
  }
  // An empty line means the header block was complete. If the file ended earlier, line still holds
  // the last non-empty line and the entry is refused.
  if (line.empty() && answer.Status == 200) {
    answer.Body = text.substr(pos);
    // The stored key lacks the fragment, so the URL comes from the request.
    answer.FinalUrl = request.Url;
    return answer;
  }
  return std::nullopt;
}

void KeepAnswer(const TFetchRequest& request, const TFetchResponse& answer) {
  const std::wstring folder = Folder();
  if (folder.empty() || request.Method != "GET" || !request.Body.empty()) return;
  const long long seconds = KeepSeconds(answer);
  if (seconds <= 0) return;
  const std::string key = KeyOf(request.Url);
  // The key takes exactly one line of the entry; a line break in it would shift the lines after
  // it.
  if (key.find('\n') != std::string::npos) return;
  // The expiry is stored as an absolute time: an answer good for 600 seconds gets now + 600, and
  // CachedAnswer compares that with its own clock.
  std::string entry = std::string(kMagic) + "\n" + std::to_string(static_cast<long long>(std::time(nullptr)) + seconds) +
                      "\n" + key + "\n" + std::to_string(answer.Status) + " " + answer.StatusText + "\n";
  for (const auto& h : answer.Headers) {
    // Cookies are set by the network's answer only; the body is kept decoded.
    const std::string name = AsciiLower(h.first);
    if (name == "set-cookie" || name == "content-encoding" || name == "content-length" ||
        name == "transfer-encoding" || h.second.find('\n') != std::string::npos)
      continue;
    entry += h.first + ": " + h.second + "\n";
  }
  entry += "\n" + answer.Body;
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring index = folder + L"\\index";
  // Written once, when it is missing; later entries leave it alone.
  if (GetFileAttributesW(index.c_str()) == INVALID_FILE_ATTRIBUTES) WriteWhole(index, kMagic);
  if (!WriteWhole(EntryPath(folder, key), entry)) StandInLog("cache: cannot keep " + key.substr(0, 100));
}

}  // namespace standin
