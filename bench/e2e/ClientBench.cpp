// The real VelClient.exe against the local game site, one fresh program
// folder per run (run-client-bench.sh prepares them and the site):
//   ClientBench <site request log> <site port> <folder>...
// For each folder the client is started with the game page as its start URL
// and timed from its start to:
//   - the game page's load end: the page's "/echo.php?loaded=1" request in
//     the site's request log (Unix times);
//   - the end of its update phase: the log line "----END UPDATE----";
//   - its end (message 1044 to its main window when it has one).
// In the last run with a main window, after 60 s idle: the client's private
// (anonymous resident) memory, and its CPU share over the next 30 s (the
// engine's 10 ms pump runs).
// Prints medians: "cold", "update", "end" in ms, "private" in bytes and
// "cpu" in percent; "n/a" for what could not be measured.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

std::string ReadAll(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The Unix time at the start of the first request line holding the text; 0
// when none does.
double RequestTime(const std::wstring& log, const std::string& text) {
  std::istringstream lines(ReadAll(log));
  std::string line;
  while (std::getline(lines, line))
    if (line.find(text) != std::string::npos) return std::atof(line.c_str());
  return 0;
}

// The Unix time of the last log line holding the text (its stamp
// "dd.MM.yyyy hh:mm:ss.zzz" in UTC, the run's time zone); 0 when none.
double LogLineTime(const std::wstring& log, const std::string& text) {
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
  }
  return found;
}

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
  std::string wanted(program.begin(), program.end());
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(L"Z:\\proc\\*", &data);
  if (find == INVALID_HANDLE_VALUE) return std::wstring();
  std::wstring found;
  do {
    const std::wstring name = data.cFileName;
    if (name.empty() || name.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
    const std::string line = ReadAll(L"Z:\\proc\\" + name + L"\\cmdline");
    if (line.size() >= wanted.size() && _strnicmp(line.c_str(), wanted.c_str(), wanted.size()) == 0 &&
        line.find("--type=") == std::string::npos) {
      found = name;
      break;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

// Private (anonymous) resident memory in bytes; -1 when unreadable.
double PrivateBytes(const std::wstring& linuxPid) {
  std::istringstream lines(ReadAll(L"Z:\\proc\\" + linuxPid + L"\\status"));
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::atof(line.c_str() + 8) * 1024;
  return -1;
}

// User and system CPU seconds (clock ticks of 1/100 s).
double CpuSeconds(const std::wstring& linuxPid) {
  const std::string stat = ReadAll(L"Z:\\proc\\" + linuxPid + L"\\stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i)  // field 3 is the state
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks / 100;
}

std::string Median(std::vector<double> values) {
  if (values.empty()) return "n/a";
  std::sort(values.begin(), values.end());
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", values[(values.size() - 1) / 2]);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: ClientBench <request log> <port> <folder>...\n");
    return 2;
  }
  const std::wstring requests = argv[1];
  const std::wstring port = argv[2];
  std::vector<double> cold, update, end;
  double privateBytes = -1, cpu = -1;
  for (int i = 3; i < argc; ++i) {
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
    if (loaded) cold.push_back((loaded - start) * 1000);
    if (main && i == argc - 1) {
      Sleep(60000);
      const std::wstring linuxPid = LinuxProcessOf(folder + L"\\VelClient.exe");
      if (!linuxPid.empty()) {
        privateBytes = PrivateBytes(linuxPid);
        const double cpu0 = CpuSeconds(linuxPid);
        Sleep(30000);
        cpu = (CpuSeconds(linuxPid) - cpu0) / 30 * 100;
      }
    }
    if (main) PostMessageW(main, 1044, 0, 0);
    WaitForSingleObject(info.hProcess, 120000);
    end.push_back((UnixNow() - start) * 1000);
    const double updated = LogLineTime(folder + L"\\VelClient.log", "----END UPDATE----");
    if (updated) update.push_back((updated - start) * 1000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // Requests of the next run only.
    std::ofstream(std::filesystem::path(requests), std::ios::trunc).close();
  }
  std::printf("cold %s\nupdate %s\nend %s\n", Median(cold).c_str(), Median(update).c_str(),
              Median(end).c_str());
  if (privateBytes >= 0) std::printf("private %.0f\ncpu %.2f\n", privateBytes, cpu);
  else std::printf("private n/a\ncpu n/a\n");
  return 0;
}
