// PathUtil: path text. Paths are UTF-16 with "\" as the separator; the drive
// separator ":" counts as a delimiter where said. Only ExpandPath and
// CompareFileNames ask the system; the rest is pure text work.
// Threads: every routine may be called from any thread.
// Failures give empty or false results; nothing raises.
#pragma once

#include <cstdint>
#include <string>

// True when character i (1-based) exists, is "\" and is not part of a
// surrogate pair.
bool IsPathDelimiterAt(const std::wstring& s, int32_t i);
// s with "\" appended unless it already ends with one.
std::wstring IncludeTrailingSlash(const std::wstring& s);
// s without one trailing "\".
std::wstring ExcludeTrailingSlash(const std::wstring& s);
// 1-based position of the last character of s that is one of delimiters;
// 0 when none.
int32_t LastDelimiterPos(const std::wstring& delimiters, const std::wstring& s);
// Up to and including the last "\" or ":" (empty when neither occurs).
std::wstring ExtractFolderPart(const std::wstring& s);
// After the last "\" or ":".
std::wstring ExtractFileNamePart(const std::wstring& s);
// From the last "." after the last "\" or ":", dot included; empty if none.
std::wstring ExtractExtensionPart(const std::wstring& s);
// s without its extension, followed by ext (which brings its own dot).
std::wstring ReplaceExtension(const std::wstring& s, const std::wstring& ext);
// "C:" for a drive path, "\\server\share" for a share path, else empty.
std::wstring ExtractDriveOrShare(const std::wstring& s);
// "", "C:" and "C:\" are roots; share roots and relative names are not.
bool IsRootPath(const std::wstring& s);
// s in double quotes (no escaping).
std::wstring QuotePath(const std::wstring& s);
// Full path by the system (long form unless it starts with "\\"); empty on
// failure.
std::wstring ExpandPath(const std::wstring& s);
// Both lower-cased, then compared in the user's default locale: -1, 0, 1.
int32_t CompareFileNames(const std::wstring& a, const std::wstring& b);
