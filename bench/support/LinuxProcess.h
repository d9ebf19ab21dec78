// The Linux side of programs under wine, shared by the benchmark programs:
// wine fills neither the times nor the private bytes of another process, so
// they are read from /proc through drive Z:. Header-only; benchmark
// programs only.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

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

}  // namespace bench
