#include "common/UtilWindow.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "common/DebugUtil.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

const wchar_t UtilWindowClass[] = L"TPUtilWindow";
const wchar_t LogTag[] = L"UtilWindow:";

// Code page: [0..7] the stub's address (read by the x86-64 slots' jump),
// [8..9] padding, then 314 slots of 13 bytes, padding to 4096.
constexpr size_t CodePageSize = 4096;
constexpr size_t CodeHeaderSize = 10;
constexpr size_t SlotSize = 13;
static_assert(CodeHeaderSize + ThunksPerPage * SlotSize <= CodePageSize);

// The read/write half of a slot.
struct TThunkCell {
  TWindowMethod Method;  // Code null while the slot is free
  TThunkCell* NextFree = nullptr;
};

// One page: the code page followed by its cells, in one allocation.
struct TThunkPage {
  uint8_t* Region = nullptr;
  TThunkCell* Cells = nullptr;
  int32_t Used = 0;
};

constexpr size_t CellBytes = ThunksPerPage * sizeof(TThunkCell);
constexpr size_t RegionSize = CodePageSize + (CellBytes + 4095) / 4096 * 4096;

struct TThunkPool {
  std::mutex Lock;
  std::vector<TThunkPage> Pages;  // newest first
  TThunkCell* FreeHead = nullptr;
  int32_t InUse = 0;

  // Under the lock.
  void ReleaseFreePages();
};

// Never destroyed: windows freed by other objects' static destructors
// still give their thunks back at program end.
TThunkPool& Pool() {
  static TThunkPool* pool = new TThunkPool();
  return *pool;
}

// Program end: pages with live thunks stay, the others are released.
struct TThunkPagesFinalizer {
  ~TThunkPagesFinalizer() { ReleaseFreeInstancePages(); }
} ThunkPagesFinalizer;

// Every thunk ends here. On x86 the slot replaced the window-handle
// argument with its cell; on x86-64 it loaded the cell into the first
// argument register. The stack is the system's call as it was.
LRESULT CALLBACK ThunkStub(HWND cellArgument, UINT msg, WPARAM wParam, LPARAM lParam) {
  TWindowMessage message{msg, wParam, lParam, 0};
  // A copy: the method may free its own thunk (a timer freed in its tick).
  TWindowMethod method = reinterpret_cast<TThunkCell*>(cellArgument)->Method;
  try {
    method.Code(method.Data, message);
  } catch (const std::exception& e) {
    // An exception must not unwind through the system's frames.
    GlobalDebug().Exception(&e, LogTag);
  } catch (...) {
    GlobalDebug().Error(L"non-standard exception in a window method", LogTag);
  }
  return message.Result;
}

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

int32_t Rel32(const void* target, const void* next) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(target) -
                              reinterpret_cast<intptr_t>(next));
}

void WriteSlot(uint8_t* region, uint8_t* slot, TThunkCell* cell) {
#if defined(__i386__)
  (void)region;
  // mov dword ptr [esp+4], cell ; jmp ThunkStub
  const uint8_t code[] = {0xC7, 0x44, 0x24, 0x04};
  std::memcpy(slot, code, 4);
  Put32(slot + 4, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cell)));
  slot[8] = 0xE9;
  Put32(slot + 9, static_cast<uint32_t>(
                      Rel32(reinterpret_cast<const void*>(&ThunkStub), slot + 13)));
#elif defined(__x86_64__)
  // lea rcx, [rip + cell] ; jmp qword ptr [rip + header]
  const uint8_t lea[] = {0x48, 0x8D, 0x0D};
  std::memcpy(slot, lea, 3);
  Put32(slot + 3, static_cast<uint32_t>(Rel32(cell, slot + 7)));
  slot[7] = 0xFF;
  slot[8] = 0x25;
  Put32(slot + 9, static_cast<uint32_t>(Rel32(region, slot + 13)));
#else
#error "window-procedure thunks are written for x86 and x86-64"
#endif
}

// Writes a new page and links its slots into the free list (address order,
// so the last slot becomes the head). False when memory was refused.
bool AddPage(TThunkPool& pool) {
  auto* region = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, RegionSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (!region) {
    GlobalDebug().LastError(L"VirtualAlloc failed", LogTag);
    return false;
  }
  std::memset(region, 0xCC, CodePageSize);  // int3 around the slots
  void* stub = reinterpret_cast<void*>(&ThunkStub);
  std::memcpy(region, &stub, sizeof(stub));
  auto* cells = reinterpret_cast<TThunkCell*>(region + CodePageSize);
  for (int32_t i = 0; i < ThunksPerPage; ++i) new (&cells[i]) TThunkCell();
  for (int32_t i = 0; i < ThunksPerPage; ++i)
    WriteSlot(region, region + CodeHeaderSize + i * SlotSize, &cells[i]);
  DWORD oldProtect = 0;
  if (!VirtualProtect(region, CodePageSize, PAGE_EXECUTE_READ, &oldProtect)) {
    GlobalDebug().LastError(L"VirtualProtect failed", LogTag);
    VirtualFree(region, 0, MEM_RELEASE);
    return false;
  }
  FlushInstructionCache(GetCurrentProcess(), region, CodePageSize);
  for (int32_t i = 0; i < ThunksPerPage; ++i) {
    cells[i].NextFree = pool.FreeHead;
    pool.FreeHead = &cells[i];
  }
  pool.Pages.insert(pool.Pages.begin(), TThunkPage{region, cells, 0});
  return true;
}

// The page of a cell or code address, or null.
TThunkPage* FindPage(TThunkPool& pool, const void* address) {
  auto* p = static_cast<const uint8_t*>(address);
  for (TThunkPage& page : pool.Pages)
    if (p >= page.Region && p < page.Region + RegionSize) return &page;
  return nullptr;
}

void TThunkPool::ReleaseFreePages() {
  // First unlink the free slots of the pages that go, keeping the order.
  TThunkCell* head = nullptr;
  TThunkCell** tail = &head;
  for (TThunkCell* cell = FreeHead; cell; cell = cell->NextFree) {
    if (FindPage(*this, cell)->Used == 0) continue;
    *tail = cell;
    tail = &cell->NextFree;
  }
  *tail = nullptr;
  FreeHead = head;
  std::vector<TThunkPage> kept;
  for (const TThunkPage& page : Pages) {
    if (page.Used == 0)
      VirtualFree(page.Region, 0, MEM_RELEASE);
    else
      kept.push_back(page);
  }
  Pages.swap(kept);
}

}  // namespace

WNDPROC MakeWindowProcInstance(const TWindowMethod& method) {
  TThunkPool& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.Lock);
  if (!pool.FreeHead && !AddPage(pool)) return nullptr;
  TThunkCell* cell = pool.FreeHead;
  pool.FreeHead = cell->NextFree;
  cell->NextFree = nullptr;
  cell->Method = method;
  TThunkPage* page = FindPage(pool, cell);
  ++page->Used;
  ++pool.InUse;
  size_t index = static_cast<size_t>(cell - page->Cells);
  return reinterpret_cast<WNDPROC>(page->Region + CodeHeaderSize + index * SlotSize);
}

void FreeWindowProcInstance(WNDPROC thunk) {
  if (!thunk) return;
  TThunkPool& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.Lock);
  auto* code = reinterpret_cast<uint8_t*>(thunk);
  TThunkPage* page = FindPage(pool, code);
  if (!page || code < page->Region + CodeHeaderSize) return;
  size_t offset = static_cast<size_t>(code - page->Region - CodeHeaderSize);
  if (offset % SlotSize != 0 || offset / SlotSize >= ThunksPerPage) return;
  TThunkCell& cell = page->Cells[offset / SlotSize];
  if (!cell.Method.Assigned()) return;  // already free
  cell.Method = TWindowMethod();
  cell.NextFree = pool.FreeHead;
  pool.FreeHead = &cell;
  --page->Used;
  --pool.InUse;
}

void ReleaseFreeInstancePages() {
  TThunkPool& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.Lock);
  pool.ReleaseFreePages();
}

int32_t WindowProcInstanceCount() {
  TThunkPool& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.Lock);
  return pool.InUse;
}

int32_t WindowProcInstancePageCount() {
  TThunkPool& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.Lock);
  return static_cast<int32_t>(pool.Pages.size());
}

// ---------------------------------------------------------------- windows

namespace {

// Registers "TPUtilWindow" with DefWindowProcW, replacing a registration
// with another procedure. A failure shows in the window creation.
void RegisterUtilWindowClass(HINSTANCE instance) {
  WNDCLASSW existing{};
  bool registered = GetClassInfoW(instance, UtilWindowClass, &existing) != FALSE;
  if (registered && existing.lpfnWndProc == DefWindowProcW) return;
  if (registered) UnregisterClassW(UtilWindowClass, instance);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance;
  wc.lpszClassName = UtilWindowClass;
  RegisterClassW(&wc);
}

}  // namespace

HWND AllocateUtilWindow(const TWindowMethod& method) {
  auto instance = reinterpret_cast<HINSTANCE>(&__ImageBase);
  RegisterUtilWindowClass(instance);
  HWND window = CreateWindowExW(0, UtilWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, instance, nullptr);
  if (!window) {
    GlobalDebug().LastError(L"CreateWindowExW failed", LogTag);
    return nullptr;
  }
  if (method.Assigned()) {
    WNDPROC thunk = MakeWindowProcInstance(method);
    if (!thunk) {
      DestroyWindow(window);
      return nullptr;
    }
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(thunk));
  }
  return window;
}

void DeallocateUtilWindow(HWND window) {
  if (!window) return;
  auto proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
  DestroyWindow(window);
  if (proc != DefWindowProcW) FreeWindowProcInstance(proc);
}
