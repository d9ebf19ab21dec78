/*
 * Reads a line-based text manifest into a build number, a base URL and a list of files, and takes
 * build parameters out of query URLs. ParseQuillManifest demands the header as the first
 * meaningful line, passes file entries to ParseFileLine for checking, and finally resolves the
 * base against the URL the manifest was queried from. FileUrl then joins that base with a file's
 * path, relying on the base ending in a slash. HexText writes bytes in the same lower-case form in
 * which the digests are stored.
 */
#include "platform/quillpatch/QuillManifest.h"

#include <cctype>
#include <sstream>

namespace {

constexpr int64_t MaxFileSize = 0x7FFFFFFF;  // one download buffer

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    // getline splits at the line feed only, so text with CRLF endings would otherwise keep a
    // carriage return at the end of each path.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool ParseNumber(const std::string& text, int64_t limit, int64_t& value) {
  // Ten digits are enough for the largest limit used, 2147483647, and cannot overflow the 64-bit
  // sum. Signs and spaces are refused, so no result is negative.
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= limit;
}

bool IsHexDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Accepts only a relative path with forward slashes whose segments are all real names: "a/b.txt"
// passes, while "a//b", "a/../b" and "/a" do not.
bool IsSafePath(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  for (unsigned char c : path)
    if (c < 0x20 || c == '\\' || c == ':' || c == 0x7F) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

// The query URL without its query, up to and including the last "/".
std::string QueryFolder(const std::string& url) {
  // The query is cut off first, because a slash inside it would be taken for the last one:
  // "a/b/list?x=c/d" gives "a/b/".
  std::string plain = url.substr(0, url.find_first_of("?#"));
  size_t slash = plain.rfind('/');
  return slash == std::string::npos ? plain + "/" : plain.substr(0, slash + 1);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ParseFileLine(std::istringstream& words, TQuillFile& file) {
  std::string size, digest;
  if (!(words >> size >> digest)) return false;
  std::string rest;
  // The path comes last and takes the rest of the line, so it may contain spaces. Leading spaces
  // are dropped and trailing ones kept.
  std::getline(words, rest);
  size_t first = rest.find_first_not_of(' ');
  file.Path = first == std::string::npos ? std::string() : rest.substr(first);
  // The digest is stored, in lower case, only after it has passed its check; the comma makes the
  // path test the final result.
  return ParseNumber(size, MaxFileSize, file.Size) && IsHexDigest(digest) &&
         (file.Sha256 = Lower(digest), IsSafePath(file.Path));
}

}  // namespace

bool ParseQuillManifest(const std::string& text, const std::string& queryUrl,
                        TQuillManifest& manifest, std::string& reason) {
  // Clears old entries first. After a failure the manifest may be partly filled, so only a true
  // result makes it usable.
  manifest = TQuillManifest{};
  bool header = false, build = false;
  std::string base;
  int number = 0;
  for (const std::string& line : Lines(text)) {
    // Blank lines and comments count too, so the number in the reason matches the text as an
    // editor shows it.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string key;
    words >> key;
    reason = "line " + std::to_string(number) + ": ";
    if (!header) {
      std::string version;
      words >> version;
      if (key != "quillpatch" || version != "1") return reason += "not a manifest", false;
      header = true;
    } else if (key == "build") {
      std::string value;
      int64_t n = 0;
      // A second build line is an error, whereas a repeated base line simply replaces the one
      // before.
      if (build || !(words >> value) || !ParseNumber(value, 0x7FFFFFFF, n))
        return reason += "bad build", false;
      manifest.Build = static_cast<int32_t>(n);
      build = true;
    } else if (key == "base") {
      if (!(words >> base)) return reason += "bad base", false;
    } else if (key == "file") {
      TQuillFile file;
      if (!ParseFileLine(words, file)) return reason += "bad file entry", false;
      manifest.Files.push_back(file);
    } else {
      return reason += "unknown key", false;
    }
  }
  reason.clear();
  if (!header) return reason = "empty manifest", false;
  if (!build) return reason = "no build", false;
  // A base with a scheme stands alone, and any other is appended to the query's folder. For a
  // query of "a/b/list", base "files" gives "a/b/files/".
  std::string folder = QueryFolder(queryUrl);
  if (base.empty()) manifest.Base = folder;
  else if (base.find("://") != std::string::npos) manifest.Base = base;
  else manifest.Base = folder + base;
  if (manifest.Base.back() != '/') manifest.Base += '/';
  return true;
}

namespace {

// The raw text of the query parameter; false when absent.
bool QueryText(const std::string& url, const std::string& name, std::string& text) {
  size_t query = url.find('?');
  if (query == std::string::npos) return false;
  std::string rest = url.substr(query + 1, url.find('#') - query - 1);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('&', start);
    if (end == std::string::npos) end = rest.size();
    std::string pair = rest.substr(start, end - start);
    // Comparing with the "=" included keeps "build" from matching "build2=5" or "rebuild=5". The
    // first match wins.
    if (pair.compare(0, name.size() + 1, name + "=") == 0) {
      text = pair.substr(name.size() + 1);
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

// Returns 0 for a missing parameter as well as for a malformed or too large one; QueryText tells
// absence apart.
int32_t QueryParameter(const std::string& url, const std::string& name) {
  std::string text;
  int64_t value = 0;
  if (QueryText(url, name, text) && ParseNumber(text, 0x7FFFFFFF, value))
    return static_cast<int32_t>(value);
  return 0;
}

TQuillQuery ReadQuillQuery(const std::string& url) {
  TQuillQuery query;
  std::string text;
  // The mere presence of build decides: a malformed value gives 0 and version is not consulted.
  if (QueryText(url, "build", text)) {
    query.Build = QueryParameter(url, "build");
  } else if (QueryText(url, "version", text)) {
    // The client's own query: its build, or -1 when every file is wanted.
    if (text == "-1") query.Reload = true;
    else query.Build = QueryParameter(url, "version");
  }
  if (QueryParameter(url, "mode") == 1) query.Reload = true;
  return query;
}

std::string FileUrl(const TQuillManifest& manifest, const TQuillFile& file) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string url = manifest.Base;
  // Works byte by byte, so a space becomes %20 and each byte of a UTF-8 character gets its own
  // escape. Slashes stay, as they separate the path's segments. The unsigned type keeps c >> 4
  // within the table.
  for (unsigned char c : file.Path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += Hex[c >> 4];
      url += Hex[c & 15];
    }
  }
  return url;
}

// Two digits per byte, high half first: the bytes 10 and 255 give "0aff".
std::string HexText(const uint8_t* data, size_t size) {
  static const char Hex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += Hex[data[i] >> 4];
    text += Hex[data[i] & 15];
  }
  return text;
}
