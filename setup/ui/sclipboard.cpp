#include "setup/ui/sclipboard.h"

#include <windows.h>

#include <cstring>

#include "common/DebugUtil.h"

namespace {

const wchar_t* const Tag = L"Clipboard:";

// Closes the clipboard when it goes, on every path.
class TClipboardCloser {
 public:
  TClipboardCloser() = default;
  ~TClipboardCloser() { CloseClipboard(); }
  TClipboardCloser(const TClipboardCloser&) = delete;
  TClipboardCloser& operator=(const TClipboardCloser&) = delete;
};

// A global block holding the text and its terminating 0; null (logged)
// when there is no memory.
HGLOBAL MakeTextBlock(const std::wstring& text) {
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, bytes);
  if (!block) {
    GlobalDebug().LastError(L"GlobalAlloc", Tag);
    return nullptr;
  }
  if (void* target = GlobalLock(block)) {
    std::memcpy(target, text.c_str(), bytes);
    GlobalUnlock(block);
  }
  return block;
}

}  // namespace

bool OpenClipboardLogged() {
  if (OpenClipboard(nullptr)) return true;
  GlobalDebug().LastError(L"OpenClipboard", Tag);
  return false;
}

bool TClipboardData::SetClipboard() {
  if (!OpenClipboardLogged()) return false;
  TClipboardCloser closer;
  EmptyClipboard();
  if ((Formats & cfText) && !Text.empty()) {
    HGLOBAL block = MakeTextBlock(Text);
    if (!block) return false;
    if (!SetClipboardData(CF_UNICODETEXT, block)) {
      GlobalDebug().LastError(L"SetClipboardData CF_UNICODETEXT", Tag);
      GlobalFree(block);
      return false;
    }
    // The block belongs to the system now.
  }
  return true;
}

bool TClipboardData::CopyTextToClipboard(const std::wstring& text) {
  TClipboardData data;
  data.Text = text;
  data.Formats |= cfText;
  return data.SetClipboard();
}

std::wstring TClipboardData::GetClipboardText() {
  std::wstring result;
  if (!OpenClipboardLogged()) return result;
  TClipboardCloser closer;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (!data) return result;
  if (const auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
    // Never past the block, also when it holds no terminating 0.
    const size_t limit = GlobalSize(data) / sizeof(wchar_t);
    result.assign(text, wcsnlen(text, limit));
    GlobalUnlock(data);
  }
  return result;
}
