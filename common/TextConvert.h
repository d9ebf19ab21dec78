// TextConvert: every change of text encoding in the programs goes through
// here: UTF-8 <-> UTF-16 and a Windows code page <-> UTF-16. UTF-16 texts
// are std::wstring, byte strings std::string.
//
// Policy for invalid input (no routine fails or raises; a NUL in the input
// is an ordinary character and is kept):
//   UTF-8 -> UTF-16: a sequence that is not well-formed UTF-8 (a stray
//     continuation byte, C0, C1 and F5..FF, an overlong form, an encoded
//     surrogate, a value above U+10FFFF, a sequence cut short) becomes
//     U+FFFD, one for each maximal subpart: the longest start of a
//     well-formed sequence, or else the single byte. "E2 82" followed by "A"
//     is one U+FFFD and "A"; "C0 80" is two U+FFFD.
//   UTF-16 -> UTF-8: a lone surrogate (a high half not directly followed by
//     a low half, a low half not directly preceded by a high one) becomes
//     U+FFFD (EF BF BD).
//   Code pages: the system's conversion with the code page given and flags
//     0: a character the code page lacks becomes its best fit ("e" for U+00E9
//     in 1251) or else the default character ("?"), a byte without a
//     character becomes the system's choice; an unknown code page gives an
//     empty result. Code page
//     65001 (CP_UTF8) is handed to the UTF-8 routines above, so that it
//     follows the same policy on every system.
// The UTF-8 routines are written here, the same on every system; only the
// code page routines call the Windows API.
//
// Threads: every routine may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 bytes as UTF-16 text.
std::wstring Utf8ToText(std::string_view bytes);
// UTF-16 text as UTF-8 bytes.
std::string TextToUtf8(std::wstring_view text);
// Appends the UTF-8 form of one code point to out; a surrogate or a value
// above U+10FFFF is appended as U+FFFD.
void AppendUtf8(std::string& out, uint32_t codePoint);

// Bytes of a code page (CP_ACP, 1251, ...) as UTF-16 text, and back.
std::wstring CodePageToText(uint32_t codePage, std::string_view bytes);
std::string TextToCodePage(uint32_t codePage, std::wstring_view text);
