/*
 * Reads and replaces the Windows clipboard's Unicode text, each call opening the clipboard with a
 * bounded wait and closing it again, and holds the page script that yields the selection.
 */
#include "platform/libcef/SystemClipboard.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "platform/libcef/StandInLog.h"

namespace standin {

// Inputs without a text selection, such as a checkbox, give null for selectionStart and so fall
// through to the page's selection.
const char* const SelectionScript =
    "(function(){var e=document.activeElement;"
    "if(e&&/^(INPUT|TEXTAREA)$/.test(e.tagName)&&typeof e.selectionStart==='number')"
    "return e.value.substring(e.selectionStart,e.selectionEnd);"
    "return String(window.getSelection());})()";

namespace {

// The clipboard may be held by another program for a moment.
bool OpenClipboardSoon() {
  // Twenty tries 10 ms apart block the caller for about 200 ms at worst.
  for (int i = 0; i < 20; ++i) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(10);
  }
  return false;
}

}  // namespace

std::wstring SystemClipboardText() {
  std::wstring text;
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboardSoon()) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      // The block may be larger than its text, so the scan ends at a terminator or at the block's
      // size.
      text.assign(chars, wcsnlen(chars, GlobalSize(data) / sizeof(wchar_t)));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

void PutSystemClipboardText(const std::wstring& text) {
  if (!OpenClipboardSoon()) {
    StandInLog("browser: the clipboard stays busy: nothing copied");
    return;
  }
  EmptyClipboard();
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* target = GlobalLock(data)) {
      memcpy(target, text.c_str(), bytes);
      GlobalUnlock(data);
      // Once accepted, the block belongs to the system; it is freed here only on refusal.
      if (!SetClipboardData(CF_UNICODETEXT, data)) GlobalFree(data);
    } else {
      GlobalFree(data);
    }
  }
  CloseClipboard();
}

}  // namespace standin
