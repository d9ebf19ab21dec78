// The real VelClient.exe against the local game site, one fresh program
// folder per run (run-client-bench.sh prepares them and the site):
//   ClientBench <site request log> <site port> <site certificate> <idle 0|1> <folder>...
// The site's certificate is trusted (the machine's root store) for the
// runs, as a player's machine trusts the game's, and taken out at the end.
// The desktop and the RPC service run before the first client starts, as
// on a player's Windows (see HoldTheDesktop).
// For each folder the client is started with the game page as its start URL
// and timed from its start to:
//   - the game page's load end: the page's "/echo.php?loaded=1" request in
//     the site's request log (Unix times);
//   - the marks of its update phase, from its log (Debug=1): its start, the
//     end of the build check, the domain list, the engine's probe browser,
//     the probe page, the end of the phase ("----END UPDATE----");
//   - the domain-list request and the engine's first request after it, from
//     the site's request log;
//   - its end (message 1044 to its main window when it has one).
// With idle 1, in each run with a main window, after 60 s idle: the
// client's private (anonymous resident) memory in MiB, the same with the
// engine's processes (Chromium's and the stand-in's watchdog, proportional
// shares), and its CPU share in percent over the next 30 s (the engine's
// 10 ms pump runs), all read from its Linux processes.
// With idle 1 and VEL_CLIENT_BENCH_REFERENCE naming BrowserBench.exe, each
// run is followed by the reference for the memory: the stand-in alone
// hosting the same page for as long ("BrowserBench <url> host 60 <file>"),
// its figures given as reference-private-mib and reference-tree-mib.
// Prints one line a run ("run <n> <key>=<value> ...", times in ms from the
// start) and then for each figure "<key> <median> <min> <max>".
#include <windows.h>

#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/LinuxProcess.h"

namespace {

// Unix time in seconds, from the system clock.
double UnixNow() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  return (static_cast<double>(t.QuadPart) - 116444736000000000.0) / 1e7;
}

using bench::ReadAll;

// The Unix time at the start of the first request line holding the text; 0
// when none does.
double RequestTime(const std::wstring& log, const std::string& text) {
  std::istringstream lines(ReadAll(log));
  std::string line;
  while (std::getline(lines, line))
    if (line.find(text) != std::string::npos) return std::atof(line.c_str());
  return 0;
}

// The Unix time of the first (or the last) log line holding the text (its
// stamp "dd.MM.yyyy hh:mm:ss.zzz" in UTC, the run's time zone); 0 when none.
double LogLineTime(const std::wstring& log, const std::string& text, bool last = true) {
  std::istringstream lines(ReadAll(log));
  std::string line;
  double found = 0;
  while (std::getline(lines, line)) {
    if (line.find(text) == std::string::npos) continue;
    const size_t at = line.find(": ");
    SYSTEMTIME st{};
    int ms = 0;
    if (at == std::string::npos ||
        std::sscanf(line.c_str() + at + 2, "%hu.%hu.%hu %hu:%hu:%hu.%d", &st.wDay, &st.wMonth,
                    &st.wYear, &st.wHour, &st.wMinute, &st.wSecond, &ms) != 7)
      continue;
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    found = (static_cast<double>(t.QuadPart) - 116444736000000000.0) / 1e7 + ms / 1000.0;
    if (!last) break;
  }
  return found;
}

// The Unix time of the first request after the given time (0 when none).
double FirstRequestAfter(const std::wstring& log, double after) {
  std::istringstream lines(ReadAll(log));
  std::string line;
  while (std::getline(lines, line)) {
    const double at = std::atof(line.c_str());
    if (at > after) return at;
  }
  return 0;
}

// The site's certificate in the machine's root store while it lives.
class TTrustedSite {
 public:
  explicit TTrustedSite(const std::wstring& pemFile) {
    const std::string pem = ReadAll(pemFile);
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr))
      return;
    FDer.resize(size);
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              FDer.data(), &size, nullptr, nullptr)) {
      FDer.clear();
      return;
    }
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return;
    FAdded = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, FDer.data(), size,
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
  }
  ~TTrustedSite() {
    if (!FAdded) return;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    const CERT_CONTEXT* cert = CertCreateCertificateContext(X509_ASN_ENCODING, FDer.data(),
                                                            static_cast<DWORD>(FDer.size()));
    const CERT_CONTEXT* found =
        store && cert ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                   cert, nullptr)
                      : nullptr;
    if (found) CertDeleteCertificateFromStore(found);
    if (cert) CertFreeCertificateContext(cert);
    if (store) CertCloseStore(store, 0);
  }
  bool Trusted() const { return FAdded; }
  TTrustedSite(const TTrustedSite&) = delete;
  TTrustedSite& operator=(const TTrustedSite&) = delete;

 private:
  std::vector<BYTE> FDer;
  bool FAdded = false;
};

struct TFind {
  DWORD Process;
  HWND Window = nullptr;
};

BOOL CALLBACK FindMainForm(HWND window, LPARAM parameter) {
  auto* find = reinterpret_cast<TFind*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t name[32] = {};
  GetClassNameW(window, name, 32);
  if (owner != find->Process || std::wstring(name) != L"TVelClientForm") return TRUE;
  find->Window = window;
  return FALSE;
}

HWND MainFormOf(DWORD process) {
  TFind find{process};
  EnumWindows(FindMainForm, reinterpret_cast<LPARAM>(&find));
  return find.Window;
}

// Wine fills neither the private bytes nor the times of another process,
// so both are read from the client's Linux process (/proc through drive Z:).
// Its command line starts with the program's Windows path; the engine's
// sub-processes carry "--type=".
std::wstring LinuxProcessOf(const std::wstring& program) {
  const std::string wanted(program.begin(), program.end());
  return bench::FindLinuxProcess([&wanted](const std::string& line) {
    return line.size() >= wanted.size() && _strnicmp(line.c_str(), wanted.c_str(), wanted.size()) == 0 &&
           line.find("--type=") == std::string::npos;
  });
}

// Private (anonymous) resident memory in bytes; -1 when unreadable.
double PrivateBytes(const std::wstring& linuxPid) {
  std::istringstream lines(ReadAll(L"Z:\\proc\\" + linuxPid + L"\\status"));
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::atof(line.c_str() + 8) * 1024;
  return -1;
}

// "<median> <min> <max>", or "n/a".
std::string Spread(std::vector<double> values) {
  if (values.empty()) return "n/a";
  std::sort(values.begin(), values.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", values[(values.size() - 1) / 2],
                values.front(), values.back());
  return text;
}

// The figures of the runs, in the order they were first given.
struct TFigures {
  std::vector<std::pair<std::string, std::vector<double>>> Items;
  std::vector<double>& operator[](const std::string& key) {
    for (auto& item : Items)
      if (item.first == key) return item.second;
    Items.push_back({key, {}});
    return Items.back().second;
  }
};

// The stand-in alone hosting the page for 60 s (BrowserBench's host mode,
// the program named by VEL_CLIENT_BENCH_REFERENCE): its private memory in
// MiB, alone and with Chromium's processes; -1 when not run or not measured.
struct TReferenceMemory {
  double Private = -1, Tree = -1;
};

TReferenceMemory ReferenceMemory(const std::wstring& folder, const std::wstring& url) {
  wchar_t program[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableW(L"VEL_CLIENT_BENCH_REFERENCE", program, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) return {};
  const std::wstring out = folder + L"\\reference.txt";
  std::wstring command = L"\"" + std::wstring(program) + L"\" \"" + url + L"\" host 60 \"" + out + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info))
    return {};
  WaitForSingleObject(info.hProcess, 240000);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  std::istringstream lines(ReadAll(out));
  TReferenceMemory memory;
  std::string key;
  double figure = 0;
  while (lines >> key >> figure) {
    if (key == "private-mib") memory.Private = figure;
    if (key == "tree-mib") memory.Tree = figure;
  }
  return memory;
}

// What runs on a player's Windows before any program starts: the desktop
// (under wine its process starts with the first window of a session and
// ends with the last one) and the RPC service (started on first use). A
// hidden window of this program holds the desktop through the runs, so
// neither start is timed as the client's.
HWND HoldTheDesktop() {
  HWND window = CreateWindowExW(0, L"STATIC", L"ClientBench", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)) {
    if (SC_HANDLE service = OpenServiceW(manager, L"RpcSs", SERVICE_START)) {
      StartServiceW(service, 0, nullptr);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
  }
  return window;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: ClientBench <request log> <port> <certificate> <idle 0|1> <folder>...\n");
    return 2;
  }
  const std::wstring requests = argv[1];
  const std::wstring port = argv[2];
  TTrustedSite trusted(argv[3]);
  if (!trusted.Trusted()) std::fprintf(stderr, "the site's certificate could not be trusted\n");
  // The update phase's marks in the client's log, from its start.
  const std::pair<const char*, const char*> marks[] = {
      {"update-start", "----START UPDATE----"},
      {"check-done", " -> up to date"},
      {"domains", "TAppSettings Got settings"},
      {"probe-created", "Probe browser created"},
      {"probe-loaded", "Probe page loaded"},
      {"update", "----END UPDATE----"}};
  TFigures figures;
  const bool idle = _wtoi(argv[4]) != 0;
  HWND desktopHolder = HoldTheDesktop();
  for (int i = 5; i < argc; ++i) {
    const std::wstring folder = argv[i];
    std::wstring command = L"\"" + folder + L"\\VelClient.exe\" \"url:https://127.0.0.1:" + port +
                           L"/main.php\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const double start = UnixNow();
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &info))
      return 1;
    double loaded = 0;
    HWND main = nullptr;
    while (WaitForSingleObject(info.hProcess, 20) == WAIT_TIMEOUT) {
      if (!loaded) loaded = RequestTime(requests, "GET /echo.php?loaded=1");
      if (!main) main = MainFormOf(info.dwProcessId);
      if (loaded && main) break;
      if (UnixNow() - start > 300) break;
    }
    std::string line = "run " + std::to_string(i - 4);
    const auto value = [&](const std::string& key, double figure) {
      figures[key].push_back(figure);
      char text[64];
      std::snprintf(text, sizeof text, " %s=%.2f", key.c_str(), figure);
      line += text;
    };
    const auto note = [&](const std::string& key, double at) {
      if (at > 0) value(key, (at - start) * 1000);
    };
    note("cold", loaded);
    // The game page's own load: from the engine's request for it to its mark.
    const double page = RequestTime(requests, "GET /main.php");
    if (page > 0) {
      note("game-request", page);
      if (loaded > page) value("page", (loaded - page) * 1000);
    }
    const double domainList = RequestTime(requests, "/client/updsvc/settings.xml");
    if (domainList > 0) {
      note("domain-request", domainList);
      note("engine-request", FirstRequestAfter(requests, domainList));
    }
    double privateBytes = -1, treeBytes = -1, cpu = -1;
    if (main && idle) {
      Sleep(60000);
      const std::wstring linuxPid = LinuxProcessOf(folder + L"\\VelClient.exe");
      if (!linuxPid.empty()) {
        privateBytes = PrivateBytes(linuxPid);
        const double engine = bench::EngineAnonymousBytes(info.dwProcessId);
        if (privateBytes >= 0 && engine >= 0) treeBytes = privateBytes + engine;
        const double cpu0 = bench::LinuxCpuSeconds(linuxPid);
        Sleep(30000);
        const double cpu1 = bench::LinuxCpuSeconds(linuxPid);
        if (cpu0 >= 0 && cpu1 >= 0) cpu = (cpu1 - cpu0) / 30 * 100;
      }
    }
    if (main) PostMessageW(main, 1044, 0, 0);
    WaitForSingleObject(info.hProcess, 120000);
    if (idle) {
      const TReferenceMemory reference =
          ReferenceMemory(folder, L"https://127.0.0.1:" + port + L"/main.php");
      if (reference.Private >= 0) value("reference-private-mib", reference.Private);
      if (reference.Tree >= 0) value("reference-tree-mib", reference.Tree);
    }
    const std::wstring log = folder + L"\\VelClient.log";
    for (const auto& mark : marks)
      note(mark.first, LogLineTime(log, mark.second, std::string(mark.first) == "update"));
    note("end", UnixNow());
    if (privateBytes >= 0) value("private-mib", privateBytes / 1048576);
    if (treeBytes >= 0) value("tree-mib", treeBytes / 1048576);
    if (cpu >= 0) value("cpu-percent", cpu);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // Requests of the next run only.
    std::ofstream(std::filesystem::path(requests), std::ios::trunc).close();
  }
  for (const auto& item : figures.Items)
    std::printf("%s %s\n", item.first.c_str(), Spread(item.second).c_str());
  if (desktopHolder) DestroyWindow(desktopHolder);
  return 0;
}
