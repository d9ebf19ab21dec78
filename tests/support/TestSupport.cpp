/*
 * Gives tests scratch folders, file and path access, mouse and message helpers, and python3
 * servers run as child processes under wine. A server object owns a TTempFolder and talks with its
 * script through files there: the constructor polls the port file, the destructor writes the stop
 * file. Stop files of running servers also sit in a static slot table, which a fault action walks
 * so that a crash ends them too. Separately, image headers read from disk are compared with the
 * load addresses of another process's modules.
 */
#include "tests/support/TestSupport.h"

#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <stdexcept>

#include "tests/support/main/FaultReport.h"

namespace testsupport {

namespace {

std::atomic<unsigned> folderCounter{0};

// Works depth first, since RemoveDirectoryW takes only an empty folder. Failures are ignored: a
// file that cannot be deleted stays, and so do the folders above it.
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      // In a do-while, continue goes to the FindNextFileW test, so the search still moves on.
      if (name == L"." || name == L"..") continue;
      std::wstring full = path + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        // DeleteFileW refuses a read-only file, so the attributes are cleared first.
        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(full.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

// Widens byte by byte, which is right for ASCII only; its callers pass UnixPath results, which
// hold nothing else.
std::wstring Narrow2Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The stop files of the running servers, kept in fixed slots: a crashed
// test writes them from its fault report, where nothing may allocate.
// A slot is free (0), being filled (1) or holds a stop file (2).
constexpr int ServerSlots = 16;
std::atomic<int> serverSlotState[ServerSlots];
wchar_t serverStopFiles[ServerSlots][MAX_PATH];

void WriteStopFile(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, "stop\n", 5, &written, nullptr);
  CloseHandle(file);
}

// Skips slots in state 1, whose path may be half copied.
void StopServersAtFault() {
  for (int i = 0; i < ServerSlots; ++i)
    if (serverSlotState[i].load() == 2) WriteStopFile(serverStopFiles[i]);
}

// The slot of a started server, or -1 when none is free (the server then
// ends by its own time limit only).
int RegisterServer(const std::wstring& stopFile) {
  AtTestFault(StopServersAtFault);
  // The slot needs room for the ending zero: 259 characters fit, 260 do not.
  if (stopFile.size() >= MAX_PATH) return -1;
  for (int i = 0; i < ServerSlots; ++i) {
    int expected = 0;
    // Moving 0 to 1 in one atomic step claims the slot, so two threads cannot fill the same one.
    if (!serverSlotState[i].compare_exchange_strong(expected, 1)) continue;
    wcscpy(serverStopFiles[i], stopFile.c_str());
    // Set only once the path is complete, as the fault action reads any slot in state 2.
    serverSlotState[i].store(2);
    return i;
  }
  return -1;
}

void UnregisterServer(int slot) {
  if (slot >= 0) serverSlotState[slot].store(0);
}

}  // namespace

std::wstring SourcePath(const std::wstring& relative) {
  return std::wstring(VEL_SOURCE_DIR) + L"\\" + relative;
}

std::wstring ProgramZLibPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + L"zlib1.dll";
}

std::wstring PythonCommand(const std::wstring& relativeScript) {
  return std::wstring(VEL_PYTHON) + L" " + Narrow2Wide(UnixPath(SourcePath(relativeScript)));
}

// Z:\src\a.py becomes /src/a.py: the drive is dropped and each backslash turned. Other drives and
// non-ASCII characters throw, which lets callers widen the result byte by byte.
std::string UnixPath(const std::wstring& windowsPath) {
  if (windowsPath.size() < 2 || (windowsPath[0] != L'Z' && windowsPath[0] != L'z') ||
      windowsPath[1] != L':')
    throw std::runtime_error("UnixPath: not a path on drive Z:");
  std::string out;
  for (wchar_t c : windowsPath.substr(2)) {
    if (c > 0x7F) throw std::runtime_error("UnixPath: non-ASCII path");
    out += c == L'\\' ? '/' : static_cast<char>(c);
  }
  return out;
}

bool MoveCursorTo(int x, int y) {
  for (int i = 0; i < 100; ++i) {
    // Asks for the move again every tenth round, about every 200 ms, and polls in between; 100
    // rounds of 20 ms make up the two seconds.
    if (i % 10 == 0) SetCursorPos(x, y);
    POINT at{};
    if (GetCursorPos(&at) && at.x == x && at.y == y) return true;
    Sleep(20);
  }
  return false;
}

void PumpFor(DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  MSG msg;
  do {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    const ULONGLONG now = GetTickCount64();
    // The test keeps the unsigned end - now from wrapping when time has run out. The wait ends
    // early on new input and otherwise lasts about 10 ms at most.
    if (now < end) MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(std::min<ULONGLONG>(end - now, 10)), QS_ALLINPUT);
  } while (GetTickCount64() < end);
}

std::string ReadTextFileUtf8(const std::wstring& path) {
  const std::string bytes = ReadFileBytes(path);
  if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return bytes;
  // The two bytes of the mark are left out and the rest taken as 16-bit units: FF FE 41 00 gives
  // (4 - 2) / 2 = 1 unit, "A". An odd last byte is dropped.
  std::wstring text((bytes.size() - 2) / 2, L'\0');
  std::memcpy(text.data(), bytes.data() + 2, text.size() * sizeof(wchar_t));
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(size_t(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

std::string ReadFileBytes(const std::wstring& path) {
  // Sharing everything lets a file be read while another process still has it open for writing, as
  // the polling of port files needs.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE |
                         FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string out;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(h);
  return out;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("WriteFileBytes: cannot create file");
  DWORD written = 0;
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
  if (!ok || written != bytes.size()) throw std::runtime_error("WriteFileBytes: short write");
}

TTempFolder::TTempFolder(bool underBuild) {
  std::wstring base;
  if (underBuild) {
    base = std::wstring(VEL_BINARY_DIR) + L"\\test-tmp";
  } else {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    base = std::wstring(temp, n) + L"vel-tests";
  }
  CreateDirectoryW(base.c_str(), nullptr);
  for (;;) {
    FPath = base + L"\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++folderCounter);
    // Creating the folder is what claims the name. One left by an earlier process with the same
    // id, say 1234-1, makes the loop go on to 1234-2.
    if (CreateDirectoryW(FPath.c_str(), nullptr)) return;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
      throw std::runtime_error("TTempFolder: cannot create folder");
  }
}

TTempFolder::~TTempFolder() { RemoveTree(FPath); }

TPythonServer::TPythonServer(const std::wstring& script, const std::vector<std::wstring>& args) {
  std::wstring portFile = FFolder.File(L"port");
  std::wstring command = PythonCommand(L"tests\\support\\" + script) +
      L" --port-file " + Narrow2Wide(UnixPath(portFile)) +
      L" --stop-file " + Narrow2Wide(UnixPath(FFolder.File(L"stop")));
  for (const std::wstring& a : args) command += L" " + a;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi))
    throw std::runtime_error("TPythonServer: cannot start python3");
  // Wine answers TRUE for a Linux program but leaves the handles in the
  // process information as whatever its stack held: closing such a value
  // can close an unrelated handle of this process (its desktop, so that no
  // window can be made any more). They are left alone.
  // Up to 90 s: a TLS server first makes its keys, which takes long on a
  // busy machine.
  for (int i = 0; i < 900 && FPort == 0; ++i) {
    std::string text = ReadFileBytes(portFile);
    // The line end marks a complete number: "80" may be the start of "8080\n", so the file is read
    // again until it is there.
    if (!text.empty() && text.back() == '\n') FPort = std::stoi(text);
    else Sleep(100);
  }
  if (FPort == 0) {
    WriteStopFile(FFolder.File(L"stop").c_str());
    throw std::runtime_error("TPythonServer: the server did not start");
  }
  FSlot = RegisterServer(FFolder.File(L"stop"));
}

TImageHeader ReadImageHeader(const std::wstring& path) {
  // The headers lie in the file's first page; the images run to tens of MB
  // with their debug information. (The common library's PE readers are not
  // used: linking that library in gives every test program its start-up
  // code, which limits where DLLs load from.)
  TImageHeader header;
  std::string head(4096, '\0');
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return header;
  DWORD got = 0;
  const bool read = ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &got, nullptr);
  CloseHandle(file);
  if (!read) return header;
  head.resize(got);
  if (head.size() < sizeof(IMAGE_DOS_HEADER)) return header;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(head.data());
  // Bounds are checked with the larger 64-bit layout, so both casts below stay inside the buffer:
  // with 4096 bytes read and 264 needed, e_lfanew may be at most 3832.
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 ||
      static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) > head.size())
    return header;
  const char* nt = head.data() + dos->e_lfanew;
  if (reinterpret_cast<const IMAGE_NT_HEADERS32*>(nt)->Signature != IMAGE_NT_SIGNATURE) return header;
  // Signature and Magic lie at the same offsets in both layouts, so the 32-bit type can read them
  // before the kind is known.
  const uint16_t magic = reinterpret_cast<const IMAGE_NT_HEADERS32*>(nt)->OptionalHeader.Magic;
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    const auto& optional = reinterpret_cast<const IMAGE_NT_HEADERS32*>(nt)->OptionalHeader;
    header.ImageBase = optional.ImageBase;
    header.FileAlignment = optional.FileAlignment;
  } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    const auto& optional = reinterpret_cast<const IMAGE_NT_HEADERS64*>(nt)->OptionalHeader;
    header.ImageBase = optional.ImageBase;
    header.FileAlignment = optional.FileAlignment;
  } else {
    return header;
  }
  header.Read = true;
  return header;
}

// A module whose file header cannot be read counts as relocated, with 0 as its preferred address.
// A process that cannot be opened or listed gives one message in place of a module, so the result
// is not empty then.
std::vector<std::wstring> RelocatedModules(DWORD processId, const std::vector<std::wstring>& names,
                                           std::vector<std::wstring>* found) {
  std::vector<std::wstring> relocated;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
  if (!process) return {L"cannot open the process"};
  std::vector<HMODULE> modules(512);
  DWORD bytes = 0;
  if (!K32EnumProcessModules(process, modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)),
                             &bytes)) {
    CloseHandle(process);
    return {L"cannot list the process's modules"};
  }
  // bytes is the size the full list needs, which may exceed the array: 600 modules are cut to the
  // 512 received.
  modules.resize(std::min<size_t>(bytes / sizeof(HMODULE), modules.size()));
  for (HMODULE module : modules) {
    wchar_t path[MAX_PATH * 2];
    const DWORD n = K32GetModuleFileNameExW(process, module, path, MAX_PATH * 2);
    if (!n) continue;
    const std::wstring full(path, n);
    const std::wstring name = full.substr(full.find_last_of(L"\\/") + 1);
    const bool wanted = std::any_of(names.begin(), names.end(),
                                    [&](const std::wstring& w) { return _wcsicmp(w.c_str(), name.c_str()) == 0; });
    if (!wanted) continue;
    if (found) found->push_back(name);
    const TImageHeader header = ReadImageHeader(full);
    const auto at = reinterpret_cast<uintptr_t>(module);
    if (!header.Read || header.ImageBase != at) {
      wchar_t text[128];
      swprintf(text, 128, L" at %#llx, preferred %#llx", static_cast<unsigned long long>(at), header.ImageBase);
      relocated.push_back(name + text);
    }
  }
  CloseHandle(process);
  return relocated;
}

// The slot is freed first, so a fault from here on leaves this path alone. FFolder is a member and
// goes after this body, so its folder is still there for the stop file and the wait.
TPythonServer::~TPythonServer() {
  UnregisterServer(FSlot);
  WriteStopFile(FFolder.File(L"stop").c_str());
  // Give the server its poll interval to see the stop file and let go of
  // the folder before the folder is removed.
  Sleep(300);
}

}  // namespace testsupport
