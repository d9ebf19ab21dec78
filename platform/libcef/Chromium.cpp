#include "platform/libcef/Chromium.h"

#include <shellapi.h>

#include <atomic>
#include <fstream>
#include <vector>

#include "platform/libcef/Counted.h"
#include "platform/libcef/StandInLog.h"

namespace standin {
namespace {

// The session of the browser now running (sessions are never freed, so a
// reader that got one just before a Stop finds it closed, not gone).
std::atomic<TDevToolsSession*> gRunningSession{nullptr};

std::string Utf8(const std::wstring& s) { return Utf8Of(s); }

std::wstring OwnFolder() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&OwnFolder), &self);
  wchar_t path[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameW(self, path, MAX_PATH * 2);
  std::wstring s(path, n);
  return s.substr(0, s.find_last_of(L"\\/"));
}

void Log(const std::wstring& text) {
  StandInLog("chromium: " + Utf8(text));
}

}  // namespace

std::wstring NativePath(const std::wstring& path) {
  using TFn = char*(CDECL*)(LPCWSTR);
  static const auto fn = reinterpret_cast<TFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!fn) return path;
  char* unix = fn(path.c_str());
  if (!unix) return path;
  std::wstring out = WideOf(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

namespace {

std::wstring Quote(const std::wstring& s) { return L"\"" + s + L"\""; }

std::string ReadSmallFile(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::string out;
  char chunk[4096];
  DWORD n = 0;
  while (ReadFile(f, chunk, sizeof(chunk), &n, nullptr) && n > 0 && out.size() < 1 << 20)
    out.append(chunk, n);
  CloseHandle(f);  // by hand: the stand-in builds without common/
  return out;
}

// DevToolsActivePort: the port on the first line, the browser target's path
// on the second.
bool ReadActivePort(const std::wstring& profile, int& port, std::string& path) {
  const std::string text = ReadSmallFile(profile + L"\\DevToolsActivePort");
  const size_t eol = text.find('\n');
  if (eol == std::string::npos) return false;
  port = std::atoi(text.c_str());
  path = text.substr(eol + 1);
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return port > 0 && !path.empty();
}

void RemoveFolder(const std::wstring& folder) {
  std::wstring from = folder + L'\0';
  SHFILEOPSTRUCTW op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
  SHFileOperationW(&op);
}

// Starts a program with its output going nowhere.
bool Launch(const std::wstring& commandLine) {
  std::wstring text = commandLine;
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  if (nul != INVALID_HANDLE_VALUE) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
  }
  PROCESS_INFORMATION pi = {};
  const BOOL started = CreateProcessW(nullptr, text.data(), nullptr, nullptr, nul != INVALID_HANDLE_VALUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);  // the child has its copy (no common/ here)
  if (!started) {
    Log(L"cannot start " + commandLine + L", error " + std::to_wstring(GetLastError()));
    return false;
  }
  // Wine answers TRUE for a Linux program but leaves the handles in the
  // process information as whatever its stack held: closing such a value
  // can close an unrelated handle of this process (its desktop, so that no
  // window can be made any more). They are left alone.
  return true;
}

}  // namespace

std::wstring ChromiumBinary() {
  wchar_t value[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableW(L"VEL_LIBCEF_CHROMIUM", value, MAX_PATH * 2);
  if (n > 0 && n < MAX_PATH * 2) return value;
  std::string line = ReadSmallFile(OwnFolder() + L"\\chromium.path");
  line = line.substr(0, line.find_first_of("\r\n"));
  if (!line.empty()) return WideOf(line);
  // Debian's browser binary itself, not its start script: the script only
  // adds desktop switches and prints its own complaints to the terminal.
  const wchar_t* binary = L"Z:\\usr\\lib\\chromium\\chromium";
  if (GetFileAttributesW(binary) != INVALID_FILE_ATTRIBUTES) return binary;
  return L"Z:\\usr\\bin\\chromium";
}

std::wstring ProfileFolder(DWORD browserPid) {
  wchar_t temp[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, temp);
  std::wstring folder(temp, n);
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder + L"VelCef." + std::to_wstring(browserPid);
}

namespace {

// One argument as the Windows command line carries it to the Linux side:
// quoted when it holds a space, a tab or a quote (inner quotes escaped).
std::wstring Argument(const std::wstring& name, const std::wstring& value) {
  std::wstring text = L"--" + name;
  if (!value.empty()) text += L"=" + value;
  if (text.find_first_of(L" \t\"") == std::wstring::npos) return text;
  std::wstring quoted = L"\"";
  size_t slashes = 0;
  for (wchar_t c : text) {
    if (c == L'\\') {
      ++slashes;
    } else {
      if (c == L'"') quoted.append(slashes + 1, L'\\');
      slashes = 0;
    }
    quoted += c;
  }
  quoted.append(slashes, L'\\');
  return quoted + L"\"";
}

// Switches the stand-in sets itself: the program's value would take the
// browser out of the stand-in's hands.
bool OwnedByStandIn(const std::wstring& name) {
  static const wchar_t* const owned[] = {
      L"type", L"headless", L"remote-debugging-address", L"remote-debugging-port",
      L"remote-debugging-pipe", L"user-data-dir", L"no-sandbox", L"single-process",
      L"user-agent", L"lang", L"accept-lang", L"disk-cache-dir", L"log-file",
      L"enable-logging", L"log-level", L"parent-pid"};
  for (const wchar_t* o : owned)
    if (name == o) return true;
  return false;
}

}  // namespace

std::wstring ChromiumArguments(const TChromiumOptions& options, const std::wstring& profile) {
  std::vector<std::pair<std::wstring, std::wstring>> line = {
      {L"headless", L"new"},
      {L"remote-debugging-address", L"127.0.0.1"},
      {L"remote-debugging-port", std::to_wstring(options.DebuggingPort > 0 ? options.DebuggingPort : 0)},
      {L"user-data-dir", NativePath(profile)},
      {L"no-sandbox", L""}};
  const auto has = [&](const std::wstring& name) {
    for (const auto& s : line)
      if (s.first == name) return true;
    return false;
  };
  for (const auto& s : options.Switches)
    if (!s.first.empty() && !OwnedByStandIn(s.first) && !has(s.first)) line.push_back(s);
  if (!options.UserAgent.empty()) line.emplace_back(L"user-agent", options.UserAgent);
  if (!options.Locale.empty()) line.emplace_back(L"lang", options.Locale);
  if (!options.AcceptLanguage.empty()) line.emplace_back(L"accept-lang", options.AcceptLanguage);
  // The engine's severities (1 verbose, 2 info, 3 warning, 4 error, 5 fatal,
  // 99 none; 0 the default, info) as the browser's levels (0 info to 3
  // fatal, verbose through --v).
  const int severity = options.LogSeverity == 0 ? 2 : options.LogSeverity;
  if (!options.LogFile.empty() && severity >= 1 && severity <= 5) {
    line.emplace_back(L"enable-logging", L"");
    line.emplace_back(L"log-file", NativePath(options.LogFile));
    line.emplace_back(L"log-level", std::to_wstring(severity <= 2 ? 0 : severity - 2));
    if (severity == 1) line.emplace_back(L"v", L"1");
  } else {
    line.emplace_back(L"log-level", L"3");
  }
  for (const wchar_t* own :
       {L"no-first-run", L"disable-gpu", L"no-default-browser-check", L"hide-scrollbars",
        L"mute-audio", L"disable-background-timer-throttling", L"disable-renderer-backgrounding",
        L"disable-backgrounding-occluded-windows"})
    if (!has(own)) line.emplace_back(own, L"");
  std::wstring text;
  for (const auto& s : line) text += Argument(s.first, s.second) + L" ";
  return text + L"about:blank";
}

bool TChromium::Start(const TChromiumOptions& options, int timeoutMs) {
  if (Running()) return true;
  FProfile = ProfileFolder(GetCurrentProcessId());
  CreateDirectoryW(FProfile.c_str(), nullptr);
  DeleteFileW((FProfile + L"\\DevToolsActivePort").c_str());
  const std::wstring binary = ChromiumBinary();
  const std::wstring line = Quote(binary) + L" " + ChromiumArguments(options, FProfile);
  if (!Launch(line)) return false;
  std::string path;
  const DWORD start = GetTickCount();
  while (!ReadActivePort(FProfile, FPort, path)) {
    if (GetTickCount() - start > static_cast<DWORD>(timeoutMs)) {
      Log(L"no DevTools port from " + binary);
      EndChromiumOf(GetCurrentProcessId(), 0);
      return false;
    }
    Sleep(20);
  }
  BrowserTargetWatched = false;
  FSession = std::make_unique<TDevToolsSession>();
  if (!FSession->Open(FPort, path)) {
    FSession.reset();
    EndChromiumOf(GetCurrentProcessId(), 0);
    return false;
  }
  gRunningSession = FSession.get();
  return true;
}

void TChromium::Stop() {
  if (!FSession) return;
  gRunningSession = nullptr;
  FSession->SetOnLost({});
  FSession->Send("Browser.close", json::object(), "");
  const DWORD start = GetTickCount();
  while (!LinuxPidsOf(GetCurrentProcessId()).empty() && GetTickCount() - start < 5000) Sleep(50);
  FSession->Close();
  // Browsers still open keep using the closed session (their commands then
  // go nowhere): it is never freed.
  FSession.release();
  EndChromiumOf(GetCurrentProcessId(), 0);
  RemoveFolder(FProfile);
}

TDevToolsSession* RunningBrowserSession() {
  TDevToolsSession* session = gRunningSession;
  return session && session->IsOpen() ? session : nullptr;
}

std::wstring LinuxPidsOf(DWORD browserPid) {
  const std::string needle = "--user-data-dir=" + Utf8(NativePath(ProfileFolder(browserPid)));
  std::wstring pids;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(L"Z:\\proc\\*", &data);
  if (find == INVALID_HANDLE_VALUE) return pids;
  do {
    const std::wstring name = data.cFileName;
    if (name.empty() || name.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
    std::string cmd = ReadSmallFile(L"Z:\\proc\\" + name + L"\\cmdline");
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    if (cmd.find(needle + " ") != std::string::npos) pids += L" " + name;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return pids;
}

void EndChromiumOf(DWORD browserPid, int timeoutMs) {
  const std::wstring profile = ProfileFolder(browserPid);
  int port = 0;
  std::string path;
  if (timeoutMs > 0 && ReadActivePort(profile, port, path)) {
    TWebSocket socket;
    if (socket.Connect("127.0.0.1", port, path, 2000)) {
      socket.SendText(R"({"id":1,"method":"Browser.close","params":{}})");
      const DWORD start = GetTickCount();
      while (!LinuxPidsOf(browserPid).empty() &&
             GetTickCount() - start < static_cast<DWORD>(timeoutMs))
        Sleep(50);
    }
  }
  for (int round = 0; round < 3; ++round) {
    const std::wstring pids = LinuxPidsOf(browserPid);
    if (pids.empty()) break;
    Launch(L"Z:\\bin\\kill -9" + pids);
    Sleep(200);
  }
  RemoveFolder(profile);
}

}  // namespace standin
