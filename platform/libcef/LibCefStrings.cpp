// The engine's string functions: UTF-16, UTF-8 and wide string records,
// conversions between them, comparison, case mapping and user-free records.
// Characters the stand-in allocates carry its own release routine.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/cefapi/LibCefExports.h"
#include "platform/libcef/Ledger.h"

namespace {

// Stored as the dtor of a record, so characters that were allocated here go back to the free of
// the same C runtime, whichever module clears the record.
template <class C>
void FreeChars(C* str) {
  std::free(str);
}

// Sets out to src (copied with copy != 0, else borrowed); clears first.
template <class R, class C>
int SetString(const C* src, size_t len, R* out, int copy) {
  if (!out) return 0;
  // The old characters go before src is read, so src must not point into characters that out owns.
  // out must be zeroed or valid on entry, because its dtor is called here.
  if (out->dtor && out->str) out->dtor(out->str);
  out->str = nullptr;
  out->length = 0;
  out->dtor = nullptr;
  // Empty input is a success that leaves out cleared, with a null str. A null src counts as empty
  // whatever len says.
  if (!src || len == 0) return 1;
  // A borrowed string has no dtor, so clearing the record later frees nothing, and the caller has
  // to keep src alive for as long as the record is used.
  if (!copy) {
    out->str = const_cast<C*>(src);
    out->length = len;
    return 1;
  }
  // One unit more than len holds the terminator, which length leaves out: "abc" takes 4 units and
  // has length 3.
  C* chars = static_cast<C*>(std::malloc((len + 1) * sizeof(C)));
  if (!chars) return 0;
  std::memcpy(chars, src, len * sizeof(C));
  chars[len] = 0;
  out->str = chars;
  out->length = len;
  out->dtor = &FreeChars<C>;
  return 1;
}

// Releases the characters only if the record owns them, but resets all three fields either way, so
// a second clear does nothing. The record itself is not freed.
template <class R>
void ClearString(R* str) {
  if (!str) return;
  if (str->dtor && str->str) str->dtor(str->str);
  str->str = nullptr;
  str->length = 0;
  str->dtor = nullptr;
}

// Orders by code unit, not by language rules, and gives -1, 0 or 1. A null record or a null str
// counts as an empty string, so it equals an empty one and sorts before all others.
template <class R>
int CompareStrings(const R* a, const R* b) {
  const size_t la = a && a->str ? a->length : 0;
  const size_t lb = b && b->str ? b->length : 0;
  for (size_t i = 0; i < la && i < lb; ++i) {
    using U = std::make_unsigned_t<std::remove_pointer_t<decltype(a->str)>>;
    // Unsigned units keep the order right for UTF-8: as a signed char the byte 0xC3 would be
    // negative and sort before "z" (0x7A).
    const U ca = static_cast<U>(a->str[i]);
    const U cb = static_cast<U>(b->str[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // The common part is equal, so the shorter string comes first: "ab" against "abc" gives -1.
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

// UTF-8 bytes to a UTF-16 record (invalid bytes become U+FFFD). This library does not link
// the common library, so it converts with the system itself.
int Utf8ToUtf16(const char* src, size_t len, cef_string_utf16_t* out) {
  if (!out) return 0;
  // Handled apart because MultiByteToWideChar fails for a length of 0; here empty input clears out
  // and succeeds.
  if (!src || len == 0) return SetString<cef_string_utf16_t, char16>(nullptr, 0, out, 1);
  // The first call only measures. As the length is passed explicitly, no terminator is counted:
  // the two bytes C3 A9 give n = 1. A failure here returns before out is touched.
  const int n = MultiByteToWideChar(CP_UTF8, 0, src, static_cast<int>(len), nullptr, 0);
  if (n <= 0) return 0;
  wchar_t* buf = static_cast<wchar_t*>(std::malloc((n + 1) * sizeof(wchar_t)));
  if (!buf) return 0;
  MultiByteToWideChar(CP_UTF8, 0, src, static_cast<int>(len), buf, n);
  // SetString makes its own copy with the terminator and the matching dtor, so the temporary
  // buffer is always freed here.
  const int ok = SetString(buf, static_cast<size_t>(n), out, 1);
  std::free(buf);
  return ok;
}

// Mirrors Utf8ToUtf16: measure, convert into a temporary buffer, then copy into out. n counts
// bytes, so the single unit U+20AC gives n = 3.
int Utf16ToUtf8(const char16* src, size_t len, cef_string_utf8_t* out) {
  if (!out) return 0;
  if (!src || len == 0) return SetString<cef_string_utf8_t, char>(nullptr, 0, out, 1);
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, src, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return 0;
  char* buf = static_cast<char*>(std::malloc(n + 1));
  if (!buf) return 0;
  WideCharToMultiByte(CP_UTF8, 0, src, static_cast<int>(len), buf, n, nullptr, nullptr);
  const int ok = SetString(buf, static_cast<size_t>(n), out, 1);
  std::free(buf);
  return ok;
}

int AsciiToUtf16(const char* src, size_t len, cef_string_utf16_t* out) {
  if (!out) return 0;
  if (!src || len == 0) return SetString<cef_string_utf16_t, char16>(nullptr, 0, out, 1);
  wchar_t* buf = static_cast<wchar_t*>(std::malloc(len * sizeof(wchar_t)));
  if (!buf) return 0;
  // Going through unsigned char keeps high bytes positive: 0xE9 becomes 0x00E9, not 0xFFE9. Each
  // byte becomes one unit, with no decoding.
  for (size_t i = 0; i < len; ++i) buf[i] = static_cast<unsigned char>(src[i]);
  const int ok = SetString(buf, len, out, 1);
  std::free(buf);
  return ok;
}

// flags only picks the direction: LCMAP_LOWERCASE lowers, anything else raises. The mapping works
// in place on a buffer of len units, so the length never changes.
int MapCase(const char16* src, size_t len, cef_string_utf16_t* out, DWORD flags) {
  if (!out) return 0;
  if (!src || len == 0) return SetString<cef_string_utf16_t, char16>(nullptr, 0, out, 1);
  wchar_t* buf = static_cast<wchar_t*>(std::malloc(len * sizeof(wchar_t)));
  if (!buf) return 0;
  // The work is done on a copy because the system calls overwrite their buffer and src is const;
  // src may even be out's own characters, which are released only later.
  std::memcpy(buf, src, len * sizeof(wchar_t));
  if (flags == LCMAP_LOWERCASE)
    CharLowerBuffW(buf, static_cast<DWORD>(len));
  else
    CharUpperBuffW(buf, static_cast<DWORD>(len));
  const int ok = SetString(buf, len, out, 1);
  std::free(buf);
  return ok;
}

// calloc zeroes the record, so it is a valid empty string that can be set or cleared at once. A
// failed allocation gives null and is not entered in the ledger.
template <class R>
R* AllocUserFree() {
  R* record = static_cast<R*>(std::calloc(1, sizeof(R)));
  if (record) ledger::HandOut(ledger::lkUserFreeString, record);
  return record;
}

// The three record types share one ledger kind. TakeBack has to come first, since it tells from
// the address alone whether the record may still be read.
template <class R>
void FreeUserFree(R* record) {
  if (!record) return;
  if (!ledger::TakeBack(ledger::lkUserFreeString, record)) return;  // not ours, or freed twice
  // The characters go before the record, because the pointer to them and their dtor are stored in
  // it.
  ClearString(record);
  std::free(record);
}

}  // namespace

LIBCEF_EXPORT int cef_string_wide_set(const wchar_t* src, size_t src_len, cef_string_wide_t* output,
                                      int copy) {
  return SetString(src, src_len, output, copy);
}
LIBCEF_EXPORT int cef_string_utf8_set(const char* src, size_t src_len, cef_string_utf8_t* output,
                                      int copy) {
  return SetString(src, src_len, output, copy);
}
LIBCEF_EXPORT int cef_string_utf16_set(const char16* src, size_t src_len,
                                       cef_string_utf16_t* output, int copy) {
  return SetString(src, src_len, output, copy);
}
LIBCEF_EXPORT void cef_string_wide_clear(cef_string_wide_t* str) { ClearString(str); }
LIBCEF_EXPORT void cef_string_utf8_clear(cef_string_utf8_t* str) { ClearString(str); }
LIBCEF_EXPORT void cef_string_utf16_clear(cef_string_utf16_t* str) { ClearString(str); }
LIBCEF_EXPORT int cef_string_wide_cmp(const cef_string_wide_t* str1,
                                      const cef_string_wide_t* str2) {
  return CompareStrings(str1, str2);
}
LIBCEF_EXPORT int cef_string_utf8_cmp(const cef_string_utf8_t* str1,
                                      const cef_string_utf8_t* str2) {
  return CompareStrings(str1, str2);
}
LIBCEF_EXPORT int cef_string_utf16_cmp(const cef_string_utf16_t* str1,
                                       const cef_string_utf16_t* str2) {
  return CompareStrings(str1, str2);
}
// Wide strings are UTF-16 on Windows.
LIBCEF_EXPORT int cef_string_wide_to_utf8(const wchar_t* src, size_t src_len,
                                          cef_string_utf8_t* output) {
  return Utf16ToUtf8(src, src_len, output);
}
LIBCEF_EXPORT int cef_string_utf8_to_wide(const char* src, size_t src_len,
                                          cef_string_wide_t* output) {
  // The cast relies on wide and UTF-16 records having the same layout, as wchar_t is 16 bits on
  // Windows.
  return Utf8ToUtf16(src, src_len, reinterpret_cast<cef_string_utf16_t*>(output));
}
LIBCEF_EXPORT int cef_string_wide_to_utf16(const wchar_t* src, size_t src_len,
                                           cef_string_utf16_t* output) {
  // Both sides hold the same 16-bit units, so a plain copy is the whole conversion, and output
  // always owns its characters.
  return SetString(src, src_len, output, 1);
}
LIBCEF_EXPORT int cef_string_utf16_to_wide(const char16* src, size_t src_len,
                                           cef_string_wide_t* output) {
  return SetString(src, src_len, output, 1);
}
LIBCEF_EXPORT int cef_string_utf8_to_utf16(const char* src, size_t src_len,
                                           cef_string_utf16_t* output) {
  return Utf8ToUtf16(src, src_len, output);
}
LIBCEF_EXPORT int cef_string_utf16_to_utf8(const char16* src, size_t src_len,
                                           cef_string_utf8_t* output) {
  return Utf16ToUtf8(src, src_len, output);
}
LIBCEF_EXPORT int cef_string_ascii_to_wide(const char* src, size_t src_len,
                                           cef_string_wide_t* output) {
  return AsciiToUtf16(src, src_len, reinterpret_cast<cef_string_utf16_t*>(output));
}
LIBCEF_EXPORT int cef_string_ascii_to_utf16(const char* src, size_t src_len,
                                            cef_string_utf16_t* output) {
  return AsciiToUtf16(src, src_len, output);
}
// The caller owns the record and must give it to the matching userfree free function, which also
// releases its characters.
LIBCEF_EXPORT cef_string_userfree_wide_t cef_string_userfree_wide_alloc() {
  return AllocUserFree<cef_string_wide_t>();
}
LIBCEF_EXPORT cef_string_userfree_utf8_t cef_string_userfree_utf8_alloc() {
  return AllocUserFree<cef_string_utf8_t>();
}
LIBCEF_EXPORT cef_string_userfree_utf16_t cef_string_userfree_utf16_alloc() {
  return AllocUserFree<cef_string_utf16_t>();
}
LIBCEF_EXPORT void cef_string_userfree_wide_free(cef_string_userfree_wide_t str) {
  FreeUserFree(str);
}
LIBCEF_EXPORT void cef_string_userfree_utf8_free(cef_string_userfree_utf8_t str) {
  FreeUserFree(str);
}
LIBCEF_EXPORT void cef_string_userfree_utf16_free(cef_string_userfree_utf16_t str) {
  FreeUserFree(str);
}
LIBCEF_EXPORT int cef_string_utf16_to_lower(const char16* src, size_t src_len,
                                            cef_string_utf16_t* output) {
  return MapCase(src, src_len, output, LCMAP_LOWERCASE);
}
LIBCEF_EXPORT int cef_string_utf16_to_upper(const char16* src, size_t src_len,
                                            cef_string_utf16_t* output) {
  return MapCase(src, src_len, output, LCMAP_UPPERCASE);
}
