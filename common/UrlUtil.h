// UrlUtil: a plain split of a URL text into seven parts and the join back.
// Not a validating parser: it cuts at delimiter characters in a fixed order
// and keeps the delimiters with Path ("/"), Query ("?") and Fragment ("#"),
// so that BuildUrl of the parts gives the text back.
//
//   Scheme    text before "://" (empty without "://")
//   UserInfo  authority text before its last "@" ("user:password")
//   Host      authority without user information and port; a bracketed
//             IPv6 literal keeps its brackets ("[::1]")
//   Port      text after the host's ":" (any text, numeric or not)
//   Path      from the first "/" after the authority
//   Query     from the first "?"
//   Fragment  from the first "#"
//
// Threads: plain functions on values; any thread.
#pragma once

#include <string>

struct TUrlData {
  std::string Scheme;
  std::string UserInfo;
  std::string Host;
  std::string Port;
  std::string Path;
  std::string Query;
  std::string Fragment;
};

struct TUnicodeUrlData {
  std::wstring Scheme;
  std::wstring UserInfo;
  std::wstring Host;
  std::wstring Port;
  std::wstring Path;
  std::wstring Query;
  std::wstring Fragment;
};

// Byte-string split (a UTF-8 URL).
TUrlData ParseUrl(const std::string& text);
TUnicodeUrlData ParseUnicodeUrl(const std::wstring& text);
// Joins the parts: [Scheme "://"] [UserInfo "@"] Host [":" Port] Path Query
// Fragment, each separator only between non-empty neighbours.
std::wstring BuildUrl(const TUnicodeUrlData& data);
void ClearUrlData(TUrlData& data);
void ClearUrlData(TUnicodeUrlData& data);
