// The Linux side of programs under wine, shared by the benchmark programs:
// wine fills neither the times nor the private bytes of another process, so
// they are read from /proc through drive Z:. Header-only; benchmark
// programs only.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The whole file; empty when it cannot be read.
inline std::string ReadAll(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The first Linux process (its number, as a text) that the match accepts,
// given the number and the command line (the arguments joined by spaces);
// empty when none does.
inline std::wstring FindLinuxProcessBy(
    const std::function<bool(const std::wstring& pid, const std::string& commandLine)>& match) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(L"Z:\\proc\\*", &data);
  if (find == INVALID_HANDLE_VALUE) return std::wstring();
  std::wstring found;
  do {
    const std::wstring name = data.cFileName;
    if (name.empty() || name.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
    std::string line = ReadAll(L"Z:\\proc\\" + name + L"\\cmdline");
    for (char& c : line)
      if (c == '\0') c = ' ';
    if (match(name, line)) {
      found = name;
      break;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

// The first Linux process whose command line the match accepts.
inline std::wstring FindLinuxProcess(const std::function<bool(const std::string& commandLine)>& match) {
  return FindLinuxProcessBy(
      [&match](const std::wstring&, const std::string& commandLine) { return match(commandLine); });
}

// User and system CPU seconds of the Linux process (its number, or "self"
// for the calling program), from clock ticks of 1/100 s; -1 when
// unreadable.
inline double LinuxCpuSeconds(const std::wstring& linuxPid) {
  if (linuxPid.empty()) return -1;
  const std::string stat = ReadAll(L"Z:\\proc\\" + linuxPid + L"\\stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i)  // field 3 is the state
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks / 100;
}

// The Linux process whose command line holds the text.
inline std::wstring LinuxProcessWith(const std::string& text) {
  return FindLinuxProcess(
      [&text](const std::string& commandLine) { return commandLine.find(text) != std::string::npos; });
}

// The "WINEPREFIX=..." entry of a Linux process's environment; empty when
// it has none or cannot be read.
inline std::string PrefixEntry(const std::wstring& linuxPid) {
  const std::string environment = ReadAll(L"Z:\\proc\\" + linuxPid + L"\\environ");
  const std::string key = "WINEPREFIX=";
  for (size_t at = 0; at < environment.size();) {
    const size_t end = std::min(environment.find('\0', at), environment.size());
    if (environment.compare(at, key.size(), key) == 0) return environment.substr(at, end - at);
    at = end + 1;
  }
  return std::string();
}

// The wineserver of this program's own prefix: the other wine worlds of the
// machine run servers of their own, and one of theirs may end (or be busy)
// while this one is measured. The first wineserver when the prefix is not
// named.
inline std::wstring OwnWineServer() {
  const std::string own = PrefixEntry(L"self");
  return FindLinuxProcessBy([&own](const std::wstring& pid, const std::string& commandLine) {
    return commandLine.find("wineserver") != std::string::npos && (own.empty() || PrefixEntry(pid) == own);
  });
}

// Starts this program again with childSwitch + mode as its argument, lets it
// settle for 3 s, then prints the CPU share of one core that it and the own
// wineserver take over the given seconds ("<mode> cpu X wineserver Y"; -1
// when unreadable, "n/a" when the child does not start), and ends it.
inline void MeasureIdleChild(const wchar_t* childSwitch, const wchar_t* mode, int seconds) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(exe) + L"\" " + childSwitch + mode;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::printf("%ls n/a\n", mode);
    return;
  }
  Sleep(3000);
  const std::wstring wideSwitch = std::wstring(childSwitch) + mode;
  const std::wstring child = LinuxProcessWith(std::string(wideSwitch.begin(), wideSwitch.end()));
  const std::wstring server = OwnWineServer();
  const double child0 = LinuxCpuSeconds(child), server0 = LinuxCpuSeconds(server);
  Sleep(static_cast<DWORD>(seconds) * 1000);
  const double child1 = LinuxCpuSeconds(child), server1 = LinuxCpuSeconds(server);
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  auto share = [seconds](double a, double b) { return a < 0 || b < 0 ? -1.0 : (b - a) / seconds * 100; };
  std::printf("%ls cpu %.2f wineserver %.2f\n", mode, share(child0, child1), share(server0, server1));
  std::fflush(stdout);
}

// The anonymous memory of the engine that the stand-in runs for a Windows
// process, in bytes: Chromium's browser process (known by its profile folder
// "VelCef.<Windows process id>") with every process under it, and the
// stand-in's watchdog (a copy of the program started with
// "--parent-pid=<Windows process id>"). The sum of proportional shares
// (Pss_Anon), so that the pages Chromium's forked processes share are
// counted once; 0 when no engine runs, -1 when /proc cannot be read.
inline double EngineAnonymousBytes(DWORD windowsPid) {
  const std::string profile = "VelCef." + std::to_string(windowsPid) + " ";
  const std::string watchdog = "--parent-pid=" + std::to_string(windowsPid) + " ";
  std::vector<std::pair<std::wstring, std::wstring>> parents;  // (process, its parent)
  std::vector<std::wstring> engine;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(L"Z:\\proc\\*", &data);
  if (find == INVALID_HANDLE_VALUE) return -1;
  do {
    const std::wstring name = data.cFileName;
    if (name.empty() || name.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
    const std::string stat = ReadAll(L"Z:\\proc\\" + name + L"\\stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state, parent;
    if (fields >> state >> parent) parents.push_back({name, std::wstring(parent.begin(), parent.end())});
    std::string line = ReadAll(L"Z:\\proc\\" + name + L"\\cmdline");
    for (char& c : line)
      if (c == '\0') c = ' ';
    line += ' ';
    if ((line.find(profile) != std::string::npos && line.find("--type=") == std::string::npos) ||
        line.find(watchdog) != std::string::npos)
      engine.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  for (size_t i = 0; i < engine.size(); ++i)
    for (const auto& [process, parent] : parents)
      if (parent == engine[i]) engine.push_back(process);
  double bytes = 0;
  for (const std::wstring& process : engine) {
    std::istringstream lines(ReadAll(L"Z:\\proc\\" + process + L"\\smaps_rollup"));
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind("Pss_Anon:", 0) == 0) bytes += std::atof(line.c_str() + 9) * 1024;
  }
  return bytes;
}

// The reference loop of the idle measurements: a plain window of the given
// size and a GetMessage loop woken by a 16 ms timer, as a frame-paced loop
// would be.
inline int RunTimerLoop(int width, int height) {
  HWND window = CreateWindowExW(0, L"STATIC", L"Idle", WS_POPUP | WS_VISIBLE, 100, 100, width,
                                height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetTimer(window, 1, 16, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace bench
