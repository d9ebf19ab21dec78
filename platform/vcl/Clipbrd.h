// Clipbrd: text on the system clipboard.
//
// Threads: user-interface thread only. Failures (the clipboard held by
// another program) answer "" / false; nothing raises.
#pragma once

#include <windows.h>

#include <string>

namespace vcl {

class TClipboard {
 public:
  TClipboard() = default;
  ~TClipboard();
  TClipboard(const TClipboard&) = delete;
  TClipboard& operator=(const TClipboard&) = delete;

  // Unicode text on the clipboard ("" when there is none).
  std::wstring AsText();
  // Replaces the clipboard's contents with the text; false on failure.
  bool SetAsText(const std::wstring& text);
  bool HasText() const;

 private:
  bool Open();
  HWND FWindow = nullptr;
};

// The program's clipboard object.
TClipboard& Clipboard();

}  // namespace vcl
