// The system clipboard of the stand-in's editing commands. The engine's
// copy, cut and paste work on the Windows clipboard, which the player
// shares with other programs; headless Chromium keeps a clipboard of its
// own, and a page may not read it. So copy and cut take the selection (of
// the focused field, else of the page, read by SelectionScript) into the
// system clipboard, and paste inserts the clipboard's text at the page's
// caret.
//
// Threads: any (the clipboard is opened and closed within each call; a
// clipboard held by another program is waited for a moment).
#pragma once

#include <string>

namespace standin {

// A page script whose value is the selected text: that of a focused text
// field, else the page's.
extern const char* const SelectionScript;

// The clipboard's Unicode text; empty when it holds none or stays busy.
std::wstring SystemClipboardText();
// Puts text on the clipboard (logged and dropped when it stays busy).
void PutSystemClipboardText(const std::wstring& text);

}  // namespace standin
