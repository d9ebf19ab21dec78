#include "tests/support/UnixShell.h"

#include <windows.h>

#include <stdexcept>

#include "tests/support/TestSupport.h"

namespace testsupport {

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TUnixRunResult RunUnixScript(const std::string& script, int timeoutMs) {
  TTempFolder folder(true);
  const std::string dir = UnixPath(folder.Path());
  WriteFileBytes(folder.File(L"script.sh"), script + "\n");
  WriteFileBytes(folder.File(L"run.sh"),
                 "cd " + ShellQuote(dir) + " || exit 1\n/bin/sh ./script.sh > out 2>&1\n"
                 "echo $? > rc.tmp && mv rc.tmp rc\n");
  std::wstring command = L"/bin/sh " + std::wstring(dir.begin(), dir.end()) + L"/run.sh";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi))
    throw std::runtime_error("RunUnixScript: cannot start /bin/sh");
  // Wine answers TRUE for a Linux program but leaves the handles in the
  // process information as whatever its stack held: closing such a value
  // can close an unrelated handle of this process (its desktop, so that no
  // window can be made any more). They are left alone.
  TUnixRunResult result;
  for (int waited = 0; waited <= timeoutMs; waited += 20) {
    std::string rc = ReadFileBytes(folder.File(L"rc"));
    if (!rc.empty()) {
      result.ExitCode = std::stoi(rc);
      break;
    }
    Sleep(20);
  }
  result.Output = ReadFileBytes(folder.File(L"out"));
  return result;
}

namespace {

std::string ChromiumPatternOf(unsigned long programPid) {
  wchar_t prefix[MAX_PATH] = L"";
  GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
  std::string pattern;
  for (const wchar_t* c = prefix; *c; ++c) pattern += static_cast<char>(*c);
  if (!pattern.empty()) pattern += "/.*";
  return pattern + "VelCef\\." + std::to_string(programPid) + "( |$)";
}

}  // namespace

std::string ChromiumProcessesOf(unsigned long programPid) {
  return RunUnixScript("pgrep -f -- " + ShellQuote(ChromiumPatternOf(programPid)) + " || true",
                       30000)
      .Output;
}

void EndChromiumProcessesOf(unsigned long programPid) {
  RunUnixScript("pkill -9 -f -- " + ShellQuote(ChromiumPatternOf(programPid)) + " || true", 30000);
}

}  // namespace testsupport
