/*
 * Fetches a URL through WinINet into a stream, or asks only for its size when no stream is given.
 * DownloadOverWinInet splits the URL, opens session, connection and request in turn, sends, and
 * lets AnswerProxyAuthentication repeat the send while the proxy wants credentials. Only then are
 * the headers and status read, since they must belong to the final answer. The body is collected
 * in memory, checked against the announced length and unpacked if needed before the caller's
 * stream is written, so a broken transfer leaves that stream untouched.
 */
#include "client/tools/UpdateWinInetUtil.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <vector>

#include "common/CompressUtil.h"
#include "common/DebugUtil.h"

namespace {

const wchar_t* const Tag = L"UpdateWinInet";
// Ten minutes, in the milliseconds that the WinINet timeout options expect.
constexpr DWORD TimeoutMs = 600000;
constexpr DWORD MaxHost = 256;
constexpr DWORD MaxPath = 2048;
constexpr DWORD ReadPiece = 1024 * 1024;

// Closes a handle when its owner goes out of scope. In DownloadOverWinInet the owners are declared
// parent first, so the request closes before the connection and the connection before the session.
struct TInternetCloser {
  void operator()(void* handle) const { InternetCloseHandle(handle); }
};
using TInternetHandle = std::unique_ptr<void, TInternetCloser>;

// The parts of a URL the request needs.
struct TUrlParts {
  std::wstring Host;
  std::wstring Path;
  INTERNET_PORT Port = 0;
  bool Secure = false;
};

bool SplitUrl(const std::wstring& url, TUrlParts& parts) {
  // The buffers have one character more than the lengths passed, leaving room for the terminator.
  // A part that does not fit makes InternetCrackUrlW fail, and the URL is refused.
  std::vector<wchar_t> host(MaxHost + 1), path(MaxPath + 1), extra(MaxPath + 1);
  URL_COMPONENTSW components{};
  components.dwStructSize = sizeof components;
  components.lpszHostName = host.data();
  components.dwHostNameLength = MaxHost;
  components.lpszUrlPath = path.data();
  components.dwUrlPathLength = MaxPath;
  components.lpszExtraInfo = extra.data();
  components.dwExtraInfoLength = MaxPath;
  if (!InternetCrackUrlW(url.c_str(), 0, 0, &components)) return false;
  if (components.nScheme != INTERNET_SCHEME_HTTP && components.nScheme != INTERNET_SCHEME_HTTPS)
    return false;
  parts.Host = host.data();
  parts.Path = std::wstring(path.data()) + extra.data();
  if (parts.Path.empty()) parts.Path = L"/";
  parts.Port = components.nPort;
  parts.Secure = components.nScheme == INTERNET_SCHEME_HTTPS;
  return !parts.Host.empty();
}

// A header as text; empty when the answer has none.
std::wstring QueryHeader(void* request, DWORD info) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // HttpQueryInfoW counts in bytes, not characters. On success size excludes the terminator;
    // when the buffer is too small it is the number of bytes needed, from which the buffer grows
    // for the next round.
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    DWORD index = 0;
    if (HttpQueryInfoW(request, info, buffer.data(), &size, &index))
      return std::wstring(buffer.data(), size / sizeof(wchar_t));
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::wstring();
    buffer.resize(size / sizeof(wchar_t) + 1);
  }
}

DWORD StatusCode(void* request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  DWORD index = 0;
  // A failed query gives 0, which ends the proxy loop and also falls outside the 2xx range that
  // the download accepts.
  if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                      &index))
    return 0;
  return status;
}

// -1 for an absent or unreadable Content-Length.
int64_t ContentLength(void* request) {
  const std::wstring text = QueryHeader(request, HTTP_QUERY_CONTENT_LENGTH);
  // At most 18 digits always fit a signed 64-bit number, so std::stoll cannot raise here.
  if (text.empty() || !std::all_of(text.begin(), text.end(), iswdigit) || text.size() > 18)
    return -1;
  return std::stoll(text);
}

// Reads what is left of an answer's body (a 407 page) before the request is
// sent again on the same connection.
void DrainBody(void* request) {
  char buffer[4096];
  DWORD read = 0;
  while (InternetReadFile(request, buffer, sizeof buffer, &read) && read > 0) {
  }
}

bool SetStringOption(void* request, DWORD option, const std::wstring& value) {
  // For string options WinINet takes the length in characters, unlike the byte counts of
  // HttpQueryInfoW.
  return InternetSetOptionW(request, option, const_cast<wchar_t*>(value.c_str()),
                            static_cast<DWORD>(value.size())) != FALSE;
}

// Sends again with the user's proxy credentials while the proxy answers
// 407 and the callback gives some. False when a resend fails.
bool AnswerProxyAuthentication(void* request, const TProxyCredentialsCallback& credentials) {
  bool retry = false;
  while (StatusCode(request) == HTTP_STATUS_PROXY_AUTH_REQ) {
    std::wstring user, password;
    // Declining is not a failure here: the 407 answer stays on the request, and the caller's
    // status check turns it into one. The first call passes retry as false, later ones as true,
    // telling the callback that the previous credentials were refused.
    if (!credentials(retry, user, password)) return true;
    retry = true;
    DrainBody(request);
    SetStringOption(request, INTERNET_OPTION_PROXY_USERNAME, user);
    SetStringOption(request, INTERNET_OPTION_PROXY_PASSWORD, password);
    if (!HttpSendRequestW(request, nullptr, 0, nullptr, 0)) {
      GlobalDebug().LastError(L"HttpSendRequest with proxy credentials failed", Tag);
      return false;
    }
  }
  return true;
}

// The whole body into memory. False when a read fails or the body grows
// past the limit.
bool ReadBody(void* request, TMemoryStream& body, int64_t contentLength,
              const TDownloadProgressCallback& progress) {
  std::vector<char> piece(ReadPiece);
  int64_t received = 0;
  for (;;) {
    DWORD read = 0;
    if (!InternetReadFile(request, piece.data(), ReadPiece, &read)) {
      GlobalDebug().LastError(L"InternetReadFile failed after " + std::to_wstring(received) +
                                  L" bytes",
                              Tag);
      return false;
    }
    // A successful read of zero bytes is how WinINet reports the end of the body.
    if (read == 0) return true;
    received += read;
    // Tested before the write, so the body in memory does not grow past the limit even by one
    // piece.
    if (received > WinInetBodyLimit) {
      GlobalDebug().Error(L"Body larger than " + std::to_wstring(WinInetBodyLimit) + L" bytes",
                          Tag);
      return false;
    }
    body.WriteBuffer(piece.data(), static_cast<int32_t>(read));
    // The total passed on is -1 when the server announced no usable length.
    if (progress) progress(received, contentLength);
  }
}

// The received body into target: unpacked when it came gzip-encoded.
bool DeliverBody(TMemoryStream& body, const std::wstring& encoding, TStream& target) {
  body.Seek(0, soBeginning);
  // The exact comparison relies on the caller having turned the header into upper case.
  if (encoding == L"GZIP") {
    TMemoryStream unpacked;
    // Unpacking goes to a stream of its own first, so a damaged archive leaves nothing in target.
    if (!GunzipMemoryStream(body, unpacked)) {
      GlobalDebug().Error(L"The gzip body does not unpack", Tag);
      return false;
    }
    unpacked.Seek(0, soBeginning);
    if (unpacked.Size() > 0) target.WriteBuffer(unpacked.Memory(), unpacked.Size());
  } else if (body.Size() > 0) {
    target.WriteBuffer(body.Memory(), body.Size());
  }
  // Rewound so that the caller can read from the start without seeking.
  target.Seek(0, soBeginning);
  return true;
}

}  // namespace

bool DownloadOverWinInet(const std::wstring& url, TStream* target, int64_t& contentLength,
                         const TProxyCredentialsCallback& credentials,
                         const TDownloadProgressCallback& progress) {
  const wchar_t* verb = target ? L"GET" : L"HEAD";
  // Set before the first step that can fail, so an early return leaves "unknown" and not a stale
  // value from the caller.
  contentLength = -1;
  TUrlParts parts;
  if (!SplitUrl(url, parts)) {
    GlobalDebug().Error(L"Cannot split the URL " + url, Tag);
    return false;
  }
  TInternetHandle internet(
      InternetOpenW(L"UpdateWinInet", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!internet) {
    GlobalDebug().LastError(L"InternetOpen failed", Tag);
    return false;
  }
  DWORD timeout = TimeoutMs;
  InternetSetOptionW(internet.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
  InternetSetOptionW(internet.get(), INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT, &timeout,
                     sizeof timeout);
  TInternetHandle connection(InternetConnectW(internet.get(), parts.Host.c_str(), parts.Port,
                                              nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection) {
    GlobalDebug().LastError(L"InternetConnect failed for " + parts.Host, Tag);
    return false;
  }
  // Certificate problems are not ignored: an https installer comes only
  // from a server the system trusts.
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION;
  // The port alone does not turn on encryption; without this flag an https URL would be requested
  // in plain HTTP.
  if (parts.Secure) flags |= INTERNET_FLAG_SECURE;
  TInternetHandle request(HttpOpenRequestW(connection.get(), verb, parts.Path.c_str(), L"HTTP/1.1",
                                           nullptr, nullptr, flags, 0));
  if (!request) {
    GlobalDebug().LastError(L"HttpOpenRequest failed for " + url, Tag);
    return false;
  }
  if (!HttpSendRequestW(request.get(), nullptr, 0, nullptr, 0)) {
    GlobalDebug().LastError(L"HttpSendRequest failed for " + url, Tag);
    return false;
  }
  // Without a callback a 407 goes straight to the status check below and ends the download.
  if (credentials && !AnswerProxyAuthentication(request.get(), credentials)) return false;

  contentLength = ContentLength(request.get());
  std::wstring encoding = QueryHeader(request.get(), HTTP_QUERY_CONTENT_ENCODING);
  std::transform(encoding.begin(), encoding.end(), encoding.begin(), towupper);
  const DWORD status = StatusCode(request.get());
  if (status < 200 || status > 299) {
    GlobalDebug().Error(L"HTTP status " + std::to_wstring(status) + L" for " + url, Tag);
    return false;
  }
  // A size query succeeds only if the answer carried a readable Content-Length.
  if (!target) return contentLength >= 0;

  TMemoryStream body;
  if (!ReadBody(request.get(), body, contentLength, progress)) return false;
  // Content-Length counts the bytes as sent, so the comparison has to come before unpacking. With
  // 1000 announced and 900 received the download fails; with no length announced this check is
  // skipped.
  if (contentLength >= 0 && body.Size() != contentLength) {
    GlobalDebug().Error(L"Received " + std::to_wstring(body.Size()) + L" of " +
                            std::to_wstring(contentLength) + L" bytes from " + url,
                        Tag);
    return false;
  }
  return DeliverBody(body, encoding, *target);
}
