// sclipboard: plain text to and from the Windows clipboard, as
// CF_UNICODETEXT (UTF-16 with a terminating 0).
//   TClipboardData  the contents of one clipboard write, written in one go
//                   by SetClipboard;
//   CopyTextToClipboard / GetClipboardText
//                   the two operations the controls use.
//
// The clipboard is opened without an owner window and closed before each
// operation returns, on every path. Failures are logged with the Windows
// error code (tag "Clipboard:") and answered false or empty; nothing
// raises for clipboard trouble.
// Threads: the user-interface thread (key commands, menu items, clicks).
#pragma once

#include <cstdint>
#include <string>

#include "common/BaseObject.h"

class TClipboardData : public TObject {
 public:
  // Bits of Formats.
  static constexpr uint8_t cfText = 1;

  // Puts the text on the clipboard; true when the clipboard now holds it
  // (an empty text empties the clipboard and answers true).
  static bool CopyTextToClipboard(const std::wstring& text);
  // The clipboard's Unicode text up to its first 0 character; empty when
  // there is none or the clipboard cannot be opened.
  static std::wstring GetClipboardText();

  // Empties the clipboard and writes the contents whose bits are set; a
  // block the system refused is freed again. The clipboard stays empty
  // when a write fails.
  bool SetClipboard();

  uint8_t Formats = 0;
  std::wstring Text;
};

// OpenClipboard without an owner window; a failure is logged.
bool OpenClipboardLogged();
