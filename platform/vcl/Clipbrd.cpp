/*
 * Reads and writes Unicode text on the system clipboard. Each transfer opens the clipboard through
 * Open, which makes the utility window on first use, and closes it before returning.
 */
#include "platform/vcl/Clipbrd.h"

#include <cstring>

#include "common/UtilWindow.h"

namespace vcl {

TClipboard::~TClipboard() { DeallocateUtilWindow(FWindow); }

bool TClipboard::Open() {
  // The clipboard needs an owner window for SetClipboardData.
  if (!FWindow) FWindow = AllocateUtilWindow(TWindowMethod{});
  // Tries ten times, 10 ms apart, so a busy clipboard blocks the caller for about 100 ms.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (OpenClipboard(FWindow)) return true;
    Sleep(10);  // another program holds it for a moment
  }
  return false;
}

std::wstring TClipboard::AsText() {
  if (!Open()) return {};
  std::wstring text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      // Bounded by the block's size, in case the text has no terminator.
      text.assign(chars, wcsnlen(chars, GlobalSize(data) / sizeof(wchar_t)));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

bool TClipboard::SetAsText(const std::wstring& text) {
  HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (!data) return false;
  std::memcpy(GlobalLock(data), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(data);
  if (!Open()) {
    GlobalFree(data);
    return false;
  }
  EmptyClipboard();
  const bool ok = SetClipboardData(CF_UNICODETEXT, data) != nullptr;
  CloseClipboard();
  // After success the system owns the block; it is freed here only on failure.
  if (!ok) GlobalFree(data);
  return ok;
}

bool TClipboard::HasText() const { return IsClipboardFormatAvailable(CF_UNICODETEXT) != 0; }

TClipboard& Clipboard() {
  static auto* clipboard = new TClipboard;
  return *clipboard;
}

}  // namespace vcl
