// QuillManifest: the update manifest of QuillPatch.dll (format: README.md
// beside this file) and the small text helpers of the updater.
// Pure text work; no system calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TQuillFile {
  int64_t Size = 0;
  std::string Sha256;  // 64 lower-case hexadecimal digits
  std::string Path;    // relative, "/" separators, UTF-8
};

struct TQuillManifest {
  int32_t Build = 0;
  std::string Base;  // absolute URL of the files' folder, ends with "/"
  std::vector<TQuillFile> Files;
};

// Parses the manifest fetched from queryUrl. False with a reason when the
// text is not a manifest or names an unsafe path (absolute, "..", ".",
// "\", ":", control bytes, empty segments).
bool ParseQuillManifest(const std::string& text, const std::string& queryUrl,
                        TQuillManifest& manifest, std::string& reason);

// The decimal value of the query parameter (0 when absent or not a number).
int32_t QueryParameter(const std::string& url, const std::string& name);

// What a query URL asks: the build the client runs and whether every file
// is to be downloaded again. Read from "build=<n>" and "mode=1", or from the
// client's own query "version=<n>" ("version=-1": reload, build 0).
struct TQuillQuery {
  int32_t Build = 0;
  bool Reload = false;
};
TQuillQuery ReadQuillQuery(const std::string& url);

// The file's download URL: base + the path with every byte outside
// A-Z a-z 0-9 - . _ ~ / percent-encoded.
std::string FileUrl(const TQuillManifest& manifest, const TQuillFile& file);

// Lower-case hexadecimal text of bytes.
std::string HexText(const uint8_t* data, size_t size);
