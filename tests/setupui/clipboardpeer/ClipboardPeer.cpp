// ClipboardPeer.exe: the other program on the clipboard for the clipboard
// tests (run to completion, exit code 0 on success).
//   ClipboardPeer put <file>      puts the file's bytes, as they are, on the
//                                 clipboard as CF_UNICODETEXT (no terminator
//                                 is added: the file brings its own)
//   ClipboardPeer private <file>  puts them under a private registered
//                                 format only (no text of any kind)
//   ClipboardPeer get <file>      writes the CF_UNICODETEXT block's bytes to
//                                 the file, up to the first 0 character and
//                                 with it; exit code 3 when there is none
//   ClipboardPeer empty           empties the clipboard
//   ClipboardPeer hold <file>     keeps the clipboard open (with a window), writes the file
//                                 once it holds it, and closes it when the
//                                 file is gone (at the latest after 60 s)
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string ReadBytes(const wchar_t* path) {
  std::string bytes;
  if (FILE* f = _wfopen(path, L"rb")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    fclose(f);
  }
  return bytes;
}

bool WriteBytes(const wchar_t* path, const void* data, size_t size) {
  FILE* f = _wfopen(path, L"wb");
  if (!f) return false;
  const bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

// The clipboard is shared with whatever else runs: retry a busy open.
bool Open() {
  for (int i = 0; i < 100; ++i) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(50);
  }
  return false;
}

int Put(UINT format, const std::string& bytes) {
  if (!Open()) return 2;
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size() ? bytes.size() : 1);
  if (void* target = GlobalLock(block)) {
    memcpy(target, bytes.data(), bytes.size());
    GlobalUnlock(block);
  }
  const bool ok = SetClipboardData(format, block) != nullptr;
  CloseClipboard();
  return ok ? 0 : 4;
}

int Get(const wchar_t* path) {
  if (!Open()) return 2;
  int rc = 3;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
    const size_t limit = GlobalSize(data) / sizeof(wchar_t);
    size_t n = 0;
    while (n < limit && text[n]) ++n;
    if (n < limit) ++n;  // with its terminating 0
    rc = WriteBytes(path, text, n * sizeof(wchar_t)) ? 0 : 5;
    GlobalUnlock(data);
  }
  CloseClipboard();
  return rc;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 1;
  const std::wstring verb = argv[1];
  if (verb == L"empty") {
    if (!Open()) return 2;
    EmptyClipboard();
    CloseClipboard();
    return 0;
  }
  if (argc < 3) return 1;
  if (verb == L"put") return Put(CF_UNICODETEXT, ReadBytes(argv[2]));
  if (verb == L"private") return Put(RegisterClipboardFormatW(L"VelClipboardPeerPrivate"), ReadBytes(argv[2]));
  if (verb == L"get") return Get(argv[2]);
  if (verb == L"hold") {
    // Held by a window: an open without an owner window is refused then.
    HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!owner || !OpenClipboard(owner)) return 2;
    WriteBytes(argv[2], "held", 4);
    for (int i = 0; i < 600 && GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
    CloseClipboard();
    return 0;
  }
  return 1;
}
