/*
 * Keeps one account per kind of object: the set of addresses now out, plus running counts. HandOut
 * and TakeBack update it, Report turns it into text, and WriteReport stores that text for
 * LastReport before sending it to the debugger and an optional file. They share one mutex that is
 * not recursive, so none of them may be called while holding it.
 */
#include "platform/libcef/Ledger.h"

#include <windows.h>

#include <mutex>
#include <set>

namespace ledger {
namespace {

const char* const kKindNames[lkKindCount] = {"user-free strings", "string lists", "string maps",
                                              "string multimaps", "command lines"};

struct TAccount {
  std::set<const void*> Out;
  long long HandedOut = 0;
  long long TakenBack = 0;
  long long OverReleased = 0;
};

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

// Callers hold Lock() for as long as they use the result.
TAccount* Accounts() {
  static TAccount accounts[lkKindCount];
  return accounts;
}

std::string& Kept() {
  static std::string kept;
  return kept;
}

}  // namespace

void HandOut(TKind kind, const void* ptr) {
  std::lock_guard<std::mutex> guard(Lock());
  Accounts()[kind].Out.insert(ptr);
  ++Accounts()[kind].HandedOut;
}

bool TakeBack(TKind kind, const void* ptr) {
  std::lock_guard<std::mutex> guard(Lock());
  TAccount& a = Accounts()[kind];
  // The pointer must be out under this same kind: a string list handed back as a string map counts
  // as an over-release of string maps.
  if (a.Out.erase(ptr) == 0) {
    ++a.OverReleased;
    return false;
  }
  ++a.TakenBack;
  return true;
}

std::string Report() {
  std::lock_guard<std::mutex> guard(Lock());
  std::string text;
  bool clean = true;
  for (int k = 0; k < lkKindCount; ++k) {
    const TAccount& a = Accounts()[k];
    text += std::string(kKindNames[k]) + ": out " + std::to_string(a.HandedOut) + ", back " +
            std::to_string(a.TakenBack) + ", leaked " + std::to_string(a.Out.size()) +
            ", over-released " + std::to_string(a.OverReleased) + "\r\n";
    clean = clean && a.Out.empty() && a.OverReleased == 0;
  }
  text += clean ? "ledger clean\r\n" : "ledger: leaks or over-releases\r\n";
  return text;
}

std::string LastReport() {
  std::lock_guard<std::mutex> guard(Lock());
  return Kept();
}

void WriteReport() {
  // Report takes the lock itself, so it has to finish before the block below locks again.
  const std::string text = Report();
  {
    std::lock_guard<std::mutex> guard(Lock());
    Kept() = text;
  }
  OutputDebugStringA(text.c_str());
  wchar_t path[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"VEL_LIBCEF_LEDGER", path, MAX_PATH);
  // 0 means unset or empty; MAX_PATH or more is the size needed for a path that did not fit.
  if (n == 0 || n >= MAX_PATH) return;
  // Append access with OPEN_ALWAYS creates the file when needed and keeps the reports already in
  // it.
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);  // by hand: the stand-in builds without common/
}

}  // namespace ledger
