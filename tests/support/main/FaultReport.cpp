/*
 * Reports an unhandled exception on standard error and ends the test program.
 * InstallTestFaultReport sets the filter, and AtTestFault fills a fixed table of actions. When a
 * fault arrives, ReportFault prints the exception and a backtrace, runs the actions and terminates
 * the process. Its text is built in stack buffers, as the heap may be damaged by then, so an
 * action should not allocate either.
 */
#include "tests/support/main/FaultReport.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr int MaxFaultActions = 8;
std::atomic<void (*)()> FaultActions[MaxFaultActions];

// Writes straight to the standard error handle: the C run-time's buffers
// may be in any state when a fault is reported.
void Print(const char* format, ...) {
  char line[600];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n <= 0) return;
  DWORD written = 0;
  // vsnprintf returns the length the full text needs: for 700, only the 599 characters that fit
  // are written.
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line,
            static_cast<DWORD>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1), &written,
            nullptr);
}

bool Readable(uintptr_t address, size_t size) {
  MEMORY_BASIC_INFORMATION info{};
  if (!VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info)) return false;
  if (info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD))) return false;
  // The range must end inside one region: with a region from 0x10000 to 0x11000, 8 bytes at
  // 0x10FFC are refused.
  return address + size <= reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
}

void PrintLocation(int level, uintptr_t address) {
  HMODULE module = nullptr;
  char name[MAX_PATH] = "?";
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<const char*>(address), &module)) {
    GetModuleFileNameA(module, name, sizeof name);
  }
  const char* base = name;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  Print("  #%02d %08lx %s+0x%lx\n", level, static_cast<unsigned long>(address), base,
        static_cast<unsigned long>(address - reinterpret_cast<uintptr_t>(module)));
}

LONG WINAPI ReportFault(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  const CONTEXT* context = pointers->ContextRecord;
  Print("\nFATAL: unhandled exception %08lx at %p in thread %lu\n",
        static_cast<unsigned long>(record->ExceptionCode), record->ExceptionAddress,
        GetCurrentThreadId());
  if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2)
    Print("  %s access to %08lx\n", record->ExceptionInformation[0] ? "write" : "read",
          static_cast<unsigned long>(record->ExceptionInformation[1]));
  Print("Backtrace:\n");
  PrintLocation(0, reinterpret_cast<uintptr_t>(record->ExceptionAddress));
#if defined(__i386__)
  uintptr_t frame = context->Ebp;
#else
  uintptr_t frame = context->Rbp;
#endif
  // The frame-pointer chain: each frame holds the caller's frame and the
  // return address. Bounded, and every step is checked before it is read.
  for (int level = 1; level < 64 && frame && Readable(frame, 2 * sizeof(uintptr_t)); ++level) {
    const auto* slots = reinterpret_cast<const uintptr_t*>(frame);
    if (!slots[1]) break;
    PrintLocation(level, slots[1]);
    // Callers' frames lie higher on the stack, so a link that does not rise is broken and could
    // loop.
    if (slots[0] <= frame) break;
    frame = slots[0];
  }
  // Run after the printing, so the report is out even if an action faults itself.
  for (std::atomic<void (*)()>& slot : FaultActions)
    if (void (*action)() = slot.load()) action();
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void InstallTestFaultReport() { SetUnhandledExceptionFilter(ReportFault); }

// A failed exchange puts the slot's present action in empty, so a repeat is recognised and not
// stored twice. With all eight slots taken by other actions, the new one is not recorded.
void AtTestFault(void (*action)()) {
  for (std::atomic<void (*)()>& slot : FaultActions) {
    void (*empty)() = nullptr;
    if (slot.compare_exchange_strong(empty, action) || empty == action) return;
  }
}
