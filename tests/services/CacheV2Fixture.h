// Shared pieces of the content cache tests: settings with public switches,
// a canned request function, list lines and digests.
// Test-thread only (the canned server and the URL log are locked, so a
// worker thread may use them too).
#pragma once

#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/services/CacheV2.h"
#include "common/FileUtil.h"
#include "common/HasherUtil.h"
#include "common/PathUtil.h"
#include "common/Streams.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"

namespace cachetest {

// The time of day is 12:26:40 UTC; the header tests spell this moment out as text, so a change
// here must change them too.
constexpr int64_t T0 = 1600000000;  // 2020-09-13, a list time

// A TDateTime counts days, so seconds are divided by 86400: T0 gives 18518 whole days and 44800 s,
// which is 12:26:40.
inline TDateTime UtcOf(int64_t unixSeconds) {
  return UnixEpochDateTime + static_cast<double>(unixSeconds) / 86400.0;
}

inline std::string Md5Hex(const std::string& bytes) {
  return TextToUtf8(MD5DigestToHex(ThreadMD5Hasher().HashRawString(bytes)));
}

// "path TAB time TAB size TAB md5" (size and md5 of the content).
inline std::string ListLine(const std::string& path, int64_t time, const std::string& content) {
  // Size and digest come from content, so a test makes a mismatch by serving or storing other
  // bytes than the ones it lists here.
  return path + "\t" + std::to_string(time) + "\t" + std::to_string(content.size()) + "\t" +
         Md5Hex(content) + "\r\n";
}

inline std::string ListOf(const std::vector<std::string>& lines) {
  // The count goes first because the parser refuses a list with fewer lines than announced; an
  // empty vector gives just a 0 line.
  std::string body = std::to_string(lines.size()) + "\r\n";
  for (const std::string& line : lines) body += line;
  return body;
}

// A file with content and a last-write time (UTC).
inline bool PutFile(const std::wstring& path, const std::string& content, TDateTime time) {
  ForceFolder(ExtractFolderPart(path));
  std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomCreate);
  if (!file) return false;
  if (!content.empty()) file->WriteBuffer(content.data(), static_cast<int32_t>(content.size()));
  // Closes the file before the stamp, so that no later write through this stream can move its
  // time.
  file.reset();
  // Time 0 keeps the time that writing gave the file.
  return time == 0 || SetFileDateTime(path, time);
}

// Gives 0 when the file cannot be opened; the share mode lets it open a file that another stream
// still holds.
inline TDateTime FileTimeOf(const std::wstring& path) {
  std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomRead | fomShareReadWrite);
  return file ? file->GetFileDate() : 0;
}

class TTestCacheSettings : public TCacheSettings {
 public:
  std::wstring DomainHost = L"game.test";
  std::map<std::wstring, std::wstring> Urls = {
      {L"GameBuildList", L"http://game.test/buildver.txt"},
      {L"GameFileList", L"http://game.test/hashlist.txt"}};
  bool NoUpdate = false;
  bool LandingOn = false;
  bool LogUrls = false;
  // Guards LoggedUrls in LogUrl, as a worker thread may serve URLs; a test reads the vector
  // without it, when nothing else is logging.
  std::mutex LogLock;
  std::vector<std::pair<bool, std::string>> LoggedUrls;

  bool NoContentUpdate() override { return NoUpdate; }
  bool Landing() override { return LandingOn; }
  bool DoLogUrls() override { return LogUrls; }
  std::wstring CurrentDomainHost() override { return DomainHost; }
  std::wstring GetDomainUrl(const std::wstring& key) override {
    // An unknown key gives an empty URL, not a throw.
    auto found = Urls.find(key);
    return found == Urls.end() ? std::wstring() : found->second;
  }
  void ProcessMessages() override {}
  void LogUrl(bool fromCache, const std::string& url) override {
    std::lock_guard<std::mutex> guard(LogLock);
    LoggedUrls.emplace_back(fromCache, url);
  }
};

struct TCannedAnswer {
  int32_t Status = 200;
  std::string Body;
  // 0 sends no Last-Modified header.
  TDateTime LastModified = 0;
};

// Answers by path (host and query ignored); unknown paths get 404.
class TCannedServer {
 public:
  std::map<std::string, TCannedAnswer> Answers;

  TCacheRequestFunc Func() {
    // The function keeps a pointer to this server, so the server must outlive the cache that holds
    // the function.
    return [this](const std::wstring& url, const TCacheHeaders&, TStream& body,
                  const TWebUrlRequestProcess&) {
      std::string path(url.begin(), url.end());
      const size_t scheme = path.find("://");
      if (scheme != std::string::npos) path = path.substr(path.find('/', scheme + 3));
      path = path.substr(0, path.find('?'));
      TCacheFetchResult result;
      // Covers the reading of Answers as well, but tests fill that map without the lock, so they
      // must do it while no request runs.
      std::lock_guard<std::mutex> guard(FLock);
      // Logged before the lookup, so that requests answered with 404 show up too.
      FRequests.push_back(path);
      FUrls.push_back(url);
      auto found = Answers.find(path);
      if (found == Answers.end()) {
        result.StatusCode = 404;
        return result;
      }
      result.StatusCode = found->second.Status;
      if (!found->second.Body.empty())
        body.WriteBuffer(found->second.Body.data(), static_cast<int32_t>(found->second.Body.size()));
      if (found->second.LastModified > 0)
        result.Headers.push_back(
            {L"Last-Modified", Widen(FormatRFC1123Date(found->second.LastModified))});
      return result;
    };
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> guard(FLock);
    return FRequests;
  }
  // The full URLs asked for.
  std::vector<std::wstring> Urls() {
    std::lock_guard<std::mutex> guard(FLock);
    return FUrls;
  }
  void ClearRequests() {
    std::lock_guard<std::mutex> guard(FLock);
    FRequests.clear();
    FUrls.clear();
  }

 private:
  static std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  std::mutex FLock;
  std::vector<std::string> FRequests;
  std::vector<std::wstring> FUrls;
};

// Reads from the stream's current position until a read returns nothing; a null stream reads as
// empty.
inline std::string ReadAll(TStream* stream) {
  if (!stream) return std::string();
  std::string out;
  char buffer[4096];
  int32_t got = 0;
  while ((got = stream->Read(buffer, sizeof buffer)) > 0) out.append(buffer, got);
  return out;
}

}  // namespace cachetest
