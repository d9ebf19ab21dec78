/*
 * Splits and rebuilds path text around its last delimiter and leaves full-path expansion to the
 * system. LastDelimiterPos gives a 1-based position, 0 for none, so one number is both the length
 * of the folder part and the index where the file name begins; the two parts join back to the
 * input. The extension routines run the same search with "." added, and IsRootPath builds on the
 * folder split.
 */
#include "common/PathUtil.h"

#include <windows.h>

#include "common/OSUtil.h"
#include "common/TextUtil.h"

namespace {

const wchar_t* const FolderDelimiters = L"\\:";
const wchar_t* const ExtensionDelimiters = L".\\:";

}  // namespace

bool IsPathDelimiterAt(const std::wstring& s, int32_t i) {
  return i >= 1 && static_cast<size_t>(i) <= s.size() && s[i - 1] == L'\\';
}

std::wstring IncludeTrailingSlash(const std::wstring& s) {
  if (!s.empty() && s.back() == L'\\') return s;
  return s + L'\\';
}

std::wstring ExcludeTrailingSlash(const std::wstring& s) {
  if (!s.empty() && s.back() == L'\\') return s.substr(0, s.size() - 1);
  return s;
}

int32_t LastDelimiterPos(const std::wstring& delimiters, const std::wstring& s) {
  size_t pos = s.find_last_of(delimiters);
  return pos == std::wstring::npos ? 0 : static_cast<int32_t>(pos + 1);
}

std::wstring ExtractFolderPart(const std::wstring& s) {
  return s.substr(0, static_cast<size_t>(LastDelimiterPos(FolderDelimiters, s)));
}

std::wstring ExtractFileNamePart(const std::wstring& s) {
  return s.substr(static_cast<size_t>(LastDelimiterPos(FolderDelimiters, s)));
}

std::wstring ExtractExtensionPart(const std::wstring& s) {
  // A folder delimiter after the last dot wins the search: "C:\a.b\c" stops at the second "\" and
  // so has no extension.
  int32_t i = LastDelimiterPos(ExtensionDelimiters, s);
  if (i > 0 && s[i - 1] == L'.') return s.substr(static_cast<size_t>(i - 1));
  return std::wstring();
}

std::wstring ReplaceExtension(const std::wstring& s, const std::wstring& ext) {
  int32_t i = LastDelimiterPos(ExtensionDelimiters, s);
  if (i > 0 && s[i - 1] == L'.') return s.substr(0, static_cast<size_t>(i - 1)) + ext;
  return s + ext;
}

std::wstring ExtractDriveOrShare(const std::wstring& s) {
  if (s.size() >= 2 && s[1] == L':') return s.substr(0, 2);
  if (s.size() >= 2 && s[0] == L'\\' && s[1] == L'\\') {
    // "\\srv\data\x" gives serverEnd 5 and shareEnd 10, so the first ten characters, "\\srv\data",
    // come back.
    size_t serverEnd = s.find(L'\\', 2);
    if (serverEnd == std::wstring::npos) return s;
    size_t shareEnd = s.find(L'\\', serverEnd + 1);
    if (shareEnd == std::wstring::npos) return s;
    return s.substr(0, shareEnd);
  }
  return std::wstring();
}

bool IsRootPath(const std::wstring& s) {
  std::wstring t = ExcludeTrailingSlash(s);
  return ExtractFolderPart(t) == t;
}

std::wstring QuotePath(const std::wstring& s) { return L"\"" + s + L"\""; }

std::wstring ExpandPath(const std::wstring& s) {
  if (s.empty()) return std::wstring();
  std::wstring full = CallBufferApi(MAX_PATH, [&](wchar_t* buffer, uint32_t size) {
    return static_cast<int64_t>(GetFullPathNameW(s.c_str(), size, buffer, nullptr));
  });
  // Paths starting with "\\" skip the long-name lookup; for the others a failed lookup keeps the
  // full path already found.
  if (full.empty() || full.compare(0, 2, L"\\\\") == 0) return full;
  std::wstring longPath = GetLongPath(full);
  return longPath.empty() ? full : longPath;
}

int32_t CompareFileNames(const std::wstring& a, const std::wstring& b) {
  return CompareTextExact(LowerCaseText(a), LowerCaseText(b));
}
