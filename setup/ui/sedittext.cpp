/*
 * Keeps an edit's text as a list of lines and records the latest insertion and deletion runs for
 * undo. A line ending in CR closes a paragraph; one without it is soft-wrapped or the last, so
 * wrapping leaves the joined text unchanged. Positions hold the line in y and a zero-based wchar_t
 * column in x, and the CR counts as a column. Word moves step through NextPos and PrevPos and test
 * CharBefore. Loading and editing leave at least one line, which the many uses of Count() - 1 rely
 * on. The undo record only stores what it is told; it does not touch the lines.
 */
#include "setup/ui/sedittext.h"

#include <algorithm>

#include "common/Exceptions.h"
#include "setup/ui/sfonts.h"

namespace {

constexpr wchar_t kCR = L'\r';

bool IsBreakChar(wchar_t c) {
  return c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f' || c == 0x2028 || c == 0x2029;
}

}  // namespace

bool EditPosBefore(const TPoint& a, const TPoint& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); }

bool EditPosEqual(const TPoint& a, const TPoint& b) { return a.x == b.x && a.y == b.y; }

std::wstring LineToText(const std::wstring& line) {
  if (!line.empty() && line.back() == kCR) return line + L'\n';
  return line;
}

TEditChars::TEditChars() {
  Lines.SetKeepTrailingEmptyLine(true);
  Lines.Add(std::wstring());
}

// Only a stored CR yields a break: the lines "ab\r", "cd", "ef" give "ab\r\ncdef", so a soft wrap
// leaves no trace in the result.
std::wstring TEditChars::GetText() const {
  std::wstring text;
  for (int32_t i = 0; i < Lines.Count(); ++i) text += LineToText(Lines.Get(i));
  return text;
}

std::wstring TEditChars::GetLine(int32_t index) const {
  if (index < 0 || index >= Lines.Count()) return std::wstring();
  return Lines.Get(index);
}

int32_t TEditChars::LineLength(int32_t index) const {
  if (index < 0 || index >= Lines.Count()) return 0;
  return static_cast<int32_t>(Lines.Get(index).size());
}

bool TEditChars::EndsWithCR(int32_t index) const {
  if (index < 0 || index >= Lines.Count()) return false;
  const std::wstring& s = Lines.Get(index);
  return !s.empty() && s.back() == kCR;
}

// The result tells a hard line end from a soft wrap or the last line, which the stripped text
// alone no longer shows.
bool TEditChars::GetDisplayLine(int32_t index, std::wstring& text) const {
  text = GetLine(index);
  if (!text.empty() && text.back() == kCR) {
    text.pop_back();
    return true;
  }
  return false;
}

// Line ends are added to all lines but the last, so "a\r\n" becomes "a\r" and an empty line. Empty
// input still leaves one line for the caret to stand on.
void TEditChars::LoadText(const std::wstring& text) {
  Lines.SetText(text);
  AddLineEnds();
  if (Lines.Count() == 0) Lines.Add(std::wstring());
}

void TEditChars::AddLineEnds() {
  for (int32_t i = 0; i + 1 < Lines.Count(); ++i) Lines.Put(i, Lines.Get(i) + kCR);
}

TPoint TEditChars::EndPos() const {
  int32_t last = Lines.Count() - 1;
  return {LineLength(last), last};
}

bool TEditChars::IsAtEnd(TPoint p) const {
  int32_t last = Lines.Count() - 1;
  return p.y > last || (p.y == last && p.x >= LineLength(last));
}

TPoint TEditChars::NextPos(TPoint p) const {
  if (p.y < 0) return {0, 0};
  std::wstring s = GetLine(p.y);
  int32_t n = static_cast<int32_t>(s.size());
  int32_t k = NextCharIndex(s, p.x + 1);
  bool hard = !s.empty() && s.back() == kCR;
  // k is a 1-based index. In "ab\r" column 1 steps to 2, just before the CR; from there k is 4,
  // past n = 3, and the step goes to column 0 of the next line.
  if (k <= n) return {k - 1, p.y};
  if (k == n + 1 && !hard) return {n, p.y};
  int32_t last = Lines.Count() - 1;
  if (p.y < last) {
    // The end of a soft-wrapped line and the start of the next one are one
    // place in the text: the step goes past the next line's first character.
    int32_t column = hard ? 0 : std::min<int32_t>(1, LineLength(p.y + 1));
    return {column, p.y + 1};
  }
  return {LineLength(last), last};
}

TPoint TEditChars::PrevPos(TPoint p) const {
  if (p.y < 0) return {0, 0};
  int32_t k = PrevCharIndex(GetLine(p.y), p.x + 1);
  if (k <= 0) {
    if (p.y == 0) return {0, 0};
    // The last unit of the previous line is stepped over. After "ab\r" this lands on column 2,
    // before the CR; after a soft wrap it lands before the last character, because the end of that
    // line and the start of this one are the same place.
    return {std::max<int32_t>(0, LineLength(p.y - 1) - 1), p.y - 1};
  }
  return {k - 1, p.y};
}

// At column 0 this reads the last character of the previous line, which is the CR after a hard
// end. It throws at the start of the text, so callers must test for that first, as WordLeft does.
wchar_t TEditChars::CharBefore(TPoint p) const {
  bool bad = p.x < 0 || p.y < 0 || (p.x == 0 && p.y == 0) || p.y >= Lines.Count() || p.x > LineLength(p.y);
  // The start of a line after an empty one has no character before it
  // either: answer the same error instead of reading outside the line.
  if (!bad && p.x == 0 && LineLength(p.y - 1) == 0) bad = true;
  if (bad) throw Exception(std::wstring(L"TEditChars") + L" given Pos is out of bounds");
  if (p.x > 0) return Lines.Get(p.y)[p.x - 1];
  return Lines.Get(p.y - 1).back();
}

// CR counts as a separator, so words end at a paragraph end even without a space, while a word
// split by a soft wrap stays one word.
bool TEditChars::IsSeparator(wchar_t c) {
  switch (c) {
    case 0x0A: case 0x0D: case 0x20:
    case 0x21: case 0x22: case 0x27: case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2D: case 0x2E: case 0x2F:
    case 0x3B: case 0x3C: case 0x3D: case 0x3E: case 0x3F:
    case 0x5B: case 0x5C: case 0x5D: case 0x7B: case 0x7C: case 0x7D:
      return true;
    default:
      return false;
  }
}

// Takes at least one step, passes separators, then runs to the start of the word: in "foo bar"
// column 7 goes to 4.
TPoint TEditChars::WordLeft(TPoint p) const {
  TPoint r = p;
  if (p.x <= 0 && p.y <= 0) return r;
  auto atStart = [](const TPoint& q) { return q.x == 0 && q.y == 0; };
  do {
    r = PrevPos(r);
  } while (!atStart(r) && IsSeparator(CharBefore(r)));
  while (!atStart(r) && !IsSeparator(CharBefore(r))) r = PrevPos(r);
  return r;
}

TPoint TEditChars::WordRight(TPoint p) const {
  TPoint r = p;
  if (IsAtEnd(p)) return r;
  do {
    r = NextPos(r);
  } while (!IsAtEnd(r) && !IsSeparator(CharBefore(r)));
  while (!IsAtEnd(r) && IsSeparator(CharBefore(r))) r = NextPos(r);
  if (IsAtEnd(r)) return r;
  // The second loop stops one character inside the next word, hence the step back: in "foo bar"
  // from column 0 it stops at 5 and the answer is 4.
  return PrevPos(r);
}

std::wstring TEditChars::GetRange(TPoint s, TPoint e) const {
  int32_t first = std::max<int32_t>(s.y, 0);
  int32_t last = std::min<int32_t>(e.y, Lines.Count() - 1);
  if (last < first) return std::wstring();
  const std::wstring& lastLine = Lines.Get(last);
  // from and stop are 1-based and inclusive. In "hello" the columns 1 to 3 give from = 2 and stop
  // = 3, which copies "el".
  int32_t stop = std::clamp<int32_t>(NextCharIndex(lastLine, e.x) - 1, 0, static_cast<int32_t>(lastLine.size()));
  if (e.x <= 0) stop = 0;
  int32_t from = std::max<int32_t>(s.y < 0 ? 0 : s.x, 0) + 1;
  std::wstring raw;
  if (first != last) {
    const std::wstring& firstLine = Lines.Get(first);
    if (from - 1 < static_cast<int32_t>(firstLine.size())) raw += firstLine.substr(from - 1);
    for (int32_t i = first + 1; i < last; ++i) raw += Lines.Get(i);
    from = 1;
  }
  if (stop >= from) raw += lastLine.substr(from - 1, stop - from + 1);
  std::wstring text;
  text.reserve(raw.size() + 8);
  for (size_t i = 0; i < raw.size(); ++i) {
    text += raw[i];
    // Stored lines carry a bare CR, so the LF is supplied here, unless one already follows.
    if (raw[i] == kCR && (i + 1 >= raw.size() || raw[i + 1] != L'\n')) text += L'\n';
  }
  return text;
}

void TEditChars::DeleteRange(TPoint s, TPoint e) {
  // An end at column 0 is the place behind the previous line's last unit, its CR included, so (0,
  // 1) after "ab\r" becomes (3, 0). A start on the same line moves along, which keeps the range in
  // order.
  if (e.x == 0 && e.y > 0 && e.y < Lines.Count()) {
    bool sameLine = s.y == e.y;
    e = {LineLength(e.y - 1), e.y - 1};
    if (sameLine) s = e;
  }
  int32_t last = Lines.Count() - 1;
  if (e.y > last) e = {LineLength(last), last};
  if (e.y < 0) return;
  if (s.y < 0) s = {0, 0};
  if (s.y > last) return;
  if (EditPosBefore(e, s)) return;
  std::wstring head = Lines.Get(s.y).substr(0, std::clamp<int32_t>(s.x, 0, LineLength(s.y)));
  const std::wstring& endLine = Lines.Get(e.y);
  std::wstring tail = endLine.substr(std::clamp<int32_t>(e.x, 0, static_cast<int32_t>(endLine.size())));
  Lines.Put(s.y, head + tail);
  // Going from the bottom up keeps the indexes of the lines still to be deleted valid.
  for (int32_t i = e.y; i > s.y; --i) Lines.Delete(i);
  // Without its CR the line now runs on into the next one. Deleting from (2, 0) to (0, 1) in
  // "ab\r", "cd" leaves "ab", which is joined here to "abcd"; the caller has to wrap the result
  // again.
  if (s.y < Lines.Count() - 1 && !EndsWithCR(s.y)) {
    Lines.Put(s.y, Lines.Get(s.y) + Lines.Get(s.y + 1));
    Lines.Delete(s.y + 1);
  }
  // An empty string above the last line would hold not even a CR, and CharBefore throws at the
  // start of a line that follows one.
  if (Lines.Get(s.y).empty() && s.y < Lines.Count() - 1) Lines.Delete(s.y);
}

// p is clamped into the text and comes back as the end of the insertion. Inserting "x\r\ny" at (1,
// 0) in "ab" gives the lines "ax\r" and "yb" and p = (1, 1).
void TEditChars::InsertText(TPoint& p, const std::wstring& text) {
  if (text.empty()) return;
  p.y = std::clamp<int32_t>(p.y, 0, Lines.Count() - 1);
  const std::wstring& line = Lines.Get(p.y);
  p.x = std::clamp<int32_t>(p.x, 0, static_cast<int32_t>(line.size()));
  std::wstring head = line.substr(0, p.x), tail = line.substr(p.x);
  TUnicodeStringList parts;
  parts.SetText(text);
  // A text that ends with a break (CR LF, or a lone break character) ends
  // its last line there: the break is kept as a break, never stored inside
  // a line.
  if (IsBreakChar(text.back())) parts.Add(std::wstring());
  int32_t n = parts.Count();
  if (n < 2) {
    std::wstring body = n == 1 ? parts.Get(0) : std::wstring();
    Lines.Put(p.y, head + body + tail);
    p.x += static_cast<int32_t>(body.size());
    return;
  }
  Lines.Put(p.y, head + parts.Get(0) + kCR);
  for (int32_t i = 1; i < n - 1; ++i) Lines.InsertObject(p.y + i, parts.Get(i) + kCR, nullptr);
  const std::wstring& lastPart = parts.Get(n - 1);
  Lines.InsertObject(p.y + n - 1, lastPart + tail, nullptr);
  p = {static_cast<int32_t>(lastPart.size()), p.y + n - 1};
}

// A run goes on while deletions follow each other and s or after meets LastPos; otherwise the text
// starts afresh. With "c" recorded and LastPos (2, 0), a call with s (2, 0), after (1, 0) and "b"
// prepends to "bc", while s and after both at (2, 0) with "d" append to "cd".
void TUndoHistory::AddDeletion(TPoint s, TPoint after, const std::wstring& text) {
  if (!LastWasDeletion || (!EditPosEqual(s, LastPos) && !EditPosEqual(after, LastPos))) DeletedText.clear();
  if (EditPosBefore(after, LastPos))
    DeletedText = text + DeletedText;
  else
    DeletedText += text;
  LastPos = after;
  DeletionPos = s;
  LastWasDeletion = true;
}

// A run goes on only if the last record was an insertion that ended at s: (0, 0) to (1, 0), then
// (1, 0) to (2, 0), keeps the start at (0, 0). The deletion run's text and position stay stored.
void TUndoHistory::AddInsertion(TPoint s, TPoint e) {
  if (LastWasDeletion || !EditPosEqual(s, LastPos)) InsertionStart = s;
  LastPos = e;
  InsertionEnd = e;
  LastWasDeletion = false;
}
