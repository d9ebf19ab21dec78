// A program that crashes on purpose, for the crash-dump tests.
//   CrashChild crash <ready file> <go file>
//       installs the dump writer, prepares the dump name, creates the ready
//       file, waits (at most 60 s) for the go file, then writes through a
//       null pointer.
//   CrashChild exit        ends normally (exit code 0).
//   CrashChild exitcrash   crashes in an exit hook that runs after the dump
//                          writer's own exit hook.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "common/CrashUtil.h"

namespace {

void CrashNow() {
  volatile int* p = nullptr;
  *p = 1;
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
  if (mode != L"crash" || argc < 4) return 3;
  HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(ready);
  for (int i = 0; i < 6000 && !FileThere(argv[3]); ++i) Sleep(10);
  CrashNow();
  return 5;
}
