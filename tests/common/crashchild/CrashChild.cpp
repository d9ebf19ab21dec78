// A program that crashes on purpose, for the crash-dump tests.
//   CrashChild crash <ready file> <go file>
//       installs the dump writer, prepares the dump name, creates the ready
//       file, waits (at most 60 s) for the go file, then writes through a
//       null pointer.
//   CrashChild logcrash <log file>
//       also makes the process logger (with the stack listing) on the log
//       file, then writes through a null pointer in WriteThroughNull.
//   CrashChild logoverflow <log file>
//       the same, with a stack overflow in Recurse.
//   CrashChild exit        ends normally (exit code 0).
//   CrashChild exitcrash   crashes in an exit hook that runs after the dump
//                          writer's own exit hook.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "common/CrashUtil.h"
#include "common/DebugStackInfoUtil.h"
#include "common/DebugUtil.h"

namespace {

void CrashNow() {
  volatile int* p = nullptr;
  *p = 1;
}

// Recurses until the stack is gone.
volatile int RecurseLimit = 0x7FFFFFFF;  // never reached; hides the endless recursion

__attribute__((noinline)) int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (depth >= RecurseLimit) return pad[0];
  return Recurse(depth + 1) + pad[0];
}

__attribute__((noinline)) void WriteThroughNull(volatile int* p) {
  *p = 1;
  asm volatile("");  // keeps the frame
}

bool FileThere(const wchar_t* path) {
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 6;
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"exitcrash") std::atexit(CrashNow);  // runs after the writer's hook
  InstallCrashDumpWriter();
  PrepareCrashDumpName(0, 0, 0);
  if (!CrashDumpWriterInstalled()) return 2;
  if (mode == L"exit" || mode == L"exitcrash") return 0;
  if ((mode == L"logcrash" || mode == L"logoverflow") && argc >= 3) {
    InstallStackReportProviders();
    new TBaseDebug(argv[2], true, false);  // the process logger, never freed
    if (mode == L"logoverflow") return Recurse(1);
    WriteThroughNull(nullptr);
    return 5;
  }
  if (mode != L"crash" || argc < 4) return 3;
  HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(ready);
  for (int i = 0; i < 6000 && !FileThere(argv[3]); ++i) Sleep(10);
  CrashNow();
  return 5;
}
