// The edit's text model: steps across hard and soft breaks and surrogate
// pairs, word jumps, range reads and edits, the bounds error, and the undo
// record's run merging. One table of cases over small line lists.
#include "setup/ui/sedittext.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Exceptions.h"

namespace {

using TLines = std::vector<std::wstring>;

// Fills the model's lines directly instead of parsing text, so a case can hold a soft break: a
// line with no CR at its end, such as "ab" followed by "cd". The Clear is needed because a new
// model already has one empty line.
void Load(TEditChars& chars, const TLines& lines) {
  chars.Lines.Clear();
  for (const std::wstring& line : lines) chars.Lines.Add(line);
}

TLines Dump(const TEditChars& chars) {
  TLines lines;
  for (int32_t i = 0; i < chars.Count(); ++i) lines.push_back(chars.GetLine(i));
  return lines;
}

// Positions and line lists are compared as strings, so a failed check prints the column and line,
// or the whole list.
std::string Str(TPoint p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }

std::string Str(const TLines& lines) {
  std::string out;
  for (const std::wstring& line : lines) {
    out += "[";
    // A CR is spelled out so that a hard break shows in the result. Other characters are narrowed
    // to one byte, so two that differ only in their high bits would compare equal; the expected
    // lines in this file are plain ASCII.
    for (wchar_t c : line) out += c == L'\r' ? std::string("\\r") : std::string(1, static_cast<char>(c));
    out += "]";
  }
  return out;
}

// One case: lines, an operation that answers a position or changes the
// lines, and the expected outcome (position and/or lines and/or text).
struct TModelCase {
  const char* Name;
  TLines Lines;
  // Gets the loaded model and an output position, and returns the answer text. An operation that
  // answers only a position returns an empty text.
  std::function<std::wstring(TEditChars&, TPoint&)> Run;
  TPoint Position;        // expected position (unchecked when x < -1)
  std::wstring Text;      // expected answer text
  TLines After;           // expected lines (unchecked when empty)
};

// Its x of -9 is below the -1 limit, so the position check is skipped for range reads and
// deletions.
const TPoint kAny{-9, -9};

TEST(SEditText, EdgeCases) {
  // Two UTF-16 code units forming the single character U+1F600. A step or a range that stopped
  // between them would cut the character in half.
  const wchar_t smile[] = {0xD83D, 0xDE00, 0};
  const std::wstring pair = smile;
  // The returned lambdas capture their points by value because they run later, from the table,
  // when the parameters of these factories are gone.
  auto next = [](TPoint p) { return [p](TEditChars& c, TPoint& out) { out = c.NextPos(p); return L""; }; };
  auto prev = [](TPoint p) { return [p](TEditChars& c, TPoint& out) { out = c.PrevPos(p); return L""; }; };
  auto wordLeft = [](TPoint p) { return [p](TEditChars& c, TPoint& out) { out = c.WordLeft(p); return L""; }; };
  auto wordRight = [](TPoint p) { return [p](TEditChars& c, TPoint& out) { out = c.WordRight(p); return L""; }; };
  auto range = [](TPoint s, TPoint e) {
    return [s, e](TEditChars& c, TPoint& out) { out = kAny; return c.GetRange(s, e); };
  };
  // Answers the whole text after the edit, so a deletion can be checked both as joined text, where
  // a CR reads as CR LF, and as the stored lines.
  auto del = [](TPoint s, TPoint e) {
    return [s, e](TEditChars& c, TPoint& out) { out = kAny; c.DeleteRange(s, e); return c.GetText(); };
  };
  // The position is passed as an lvalue and moved by the insertion to the end of the new text:
  // "x\r\ny" put at (1,0) leaves it at (1,1), just after the y.
  auto insert = [](TPoint p, std::wstring t) {
    return [p, t](TEditChars& c, TPoint& out) { out = p; c.InsertText(out, t); return c.GetText(); };
  };
  // At a soft break, (2,0) and (0,1) are the same place in the text, so a step right from (2,0)
  // passes the c and lands on (1,1). At a hard break the CR is a character of its line, and the
  // same step passes it and lands on (0,1).
  const TModelCase cases[] = {
      {"soft: next inside", {L"ab", L"cd"}, next({1, 0}), {2, 0}, L"", {}},
      {"soft: next from the end goes past the next first character", {L"ab", L"cd"}, next({2, 0}), {1, 1}, L"", {}},
      {"soft: prev from a line start", {L"ab", L"cd"}, prev({0, 1}), {1, 0}, L"", {}},
      {"hard: next over the CR", {L"ab\r", L"cd"}, next({2, 0}), {0, 1}, L"", {}},
      {"hard: prev to before the CR", {L"ab\r", L"cd"}, prev({0, 1}), {2, 0}, L"", {}},
      {"next at the very end stays", {L"ab\r", L"cd"}, next({2, 1}), {2, 1}, L"", {}},
      {"prev at the start stays", {L"ab"}, prev({0, 0}), {0, 0}, L"", {}},
      {"next from a negative line", {L"ab"}, next({3, -1}), {0, 0}, L"", {}},
      {"next over a surrogate pair", {L"a" + pair + L"b"}, next({1, 0}), {3, 0}, L"", {}},
      {"prev over a surrogate pair", {L"a" + pair + L"b"}, prev({3, 0}), {1, 0}, L"", {}},
      {"word right: the comma is part of the word", {L"foo, bar"}, wordRight({0, 0}), {5, 0}, L"", {}},
      {"word left over one space", {L"hello world"}, wordLeft({11, 0}), {6, 0}, L"", {}},
      {"word left from the start", {L"hello"}, wordLeft({0, 0}), {0, 0}, L"", {}},
      {"word right to the end", {L"hello"}, wordRight({1, 0}), {5, 0}, L"", {}},
      {"word right over a hard break", {L"ab\r", L"cd"}, wordRight({0, 0}), {0, 1}, L"", {}},
      {"word left: letters above U+00FF and TAB are word characters",
       {L"x \x0436\x0436\tq"}, wordLeft({6, 0}), {2, 0}, L"", {}},
      {"range: CR becomes CR LF", {L"ab\r", L"cd"}, range({1, 0}, {0, 1}), kAny, L"b\r\n", {}},
      {"range: whole text", {L"ab\r", L"cd"}, range({0, 0}, {2, 1}), kAny, L"ab\r\ncd", {}},
      {"range: soft break joins", {L"ab", L"cd"}, range({1, 0}, {1, 1}), kAny, L"bc", {}},
      {"range: end inside a surrogate pair takes the pair", {L"a" + pair}, range({0, 0}, {2, 0}), kAny, L"a" + pair, {}},
      {"range: lines past the end are clamped", {L"ab"}, range({0, -3}, {9, 7}), kAny, L"ab", {}},
      {"range: empty when the end is before the start", {L"ab\r", L"cd"}, range({0, 1}, {0, 0}), kAny, L"", {}},
      {"delete the break", {L"ab\r", L"cd"}, del({2, 0}, {0, 1}), kAny, L"abcd", {L"abcd"}},
      {"delete across three lines", {L"ab\r", L"cd\r", L"ef"}, del({1, 0}, {1, 2}), kAny, L"af", {L"af"}},
      {"delete everything keeps one line", {L"ab\r", L"cd"}, del({0, 0}, {2, 1}), kAny, L"", {L""}},
      {"delete joins a soft line with the next", {L"ab", L"cd"}, del({1, 0}, {2, 0}), kAny, L"acd", {L"acd"}},
      {"delete past the end clamps", {L"ab\r", L"cd"}, del({1, 1}, {5, 9}), kAny, L"ab\r\nc", {L"ab\r", L"c"}},
      {"insert two lines", {L"ab"}, insert({1, 0}, L"x\r\ny"), {1, 1}, L"ax\r\nyb", {L"ax\r", L"yb"}},
      {"insert CR LF at the end", {L"ab"}, insert({2, 0}, L"\r\n"), {0, 1}, L"ab\r\n", {L"ab\r", L""}},
      {"insert a plain text", {L"ab"}, insert({1, 0}, L"xyz"), {4, 0}, L"axyzb", {L"axyzb"}},
      {"insert three lines", {L"ab"}, insert({1, 0}, L"1\n2\r3"), {1, 2}, L"a1\r\n2\r\n3b", {L"a1\r", L"2\r", L"3b"}},
      {"insert a text ending in a lone LF breaks the line", {L"ab"}, insert({2, 0}, L"cde\n"), {0, 1},
       L"abcde\r\n", {L"abcde\r", L""}},
      {"insert nothing", {L"ab"}, insert({1, 0}, L""), {1, 0}, L"ab", {L"ab"}},
  };
  for (const TModelCase& c : cases) {
    TEditChars chars;
    Load(chars, c.Lines);
    TPoint got{0, 0};
    std::wstring text = c.Run(chars, got);
    if (c.Position.x >= -1) {
      EXPECT_EQ(Str(got), Str(c.Position)) << c.Name;
    }
    // An empty expected text is compared only if no lines are given. When everything is deleted,
    // the expected list holds one empty line and is therefore not empty itself, so the lines are
    // checked instead of the text.
    if (!c.Text.empty() || c.After.empty()) {
      EXPECT_EQ(text, c.Text) << c.Name;
    }
    if (!c.After.empty()) {
      EXPECT_EQ(Str(Dump(chars)), Str(c.After)) << c.Name;
    }
  }
}

TEST(SEditText, NewModelAndLoadedText) {
  TEditChars chars;
  // "[]" is one empty line; a model without lines would give an empty string.
  EXPECT_EQ(Str(Dump(chars)), "[]");
  EXPECT_EQ(chars.GetText(), L"");
  EXPECT_TRUE(chars.IsAtEnd({0, 0}));
  // A lone LF breaks a line just as CR LF does, and the final break leaves an empty last line.
  // Reading the text back gives CR LF for both.
  chars.LoadText(L"one\r\ntwo\n");
  EXPECT_EQ(Str(Dump(chars)), "[one\\r][two\\r][]");
  EXPECT_EQ(chars.GetText(), L"one\r\ntwo\r\n");
  std::wstring display;
  EXPECT_TRUE(chars.GetDisplayLine(0, display));
  EXPECT_EQ(display, L"one");
  // The string still holds "one" from the call before, so the empty result shows that a failed
  // read clears it.
  EXPECT_FALSE(chars.GetDisplayLine(7, display));
  EXPECT_EQ(display, L"");
}

TEST(SEditText, CharBeforeOutOfBoundsRaisesItsText) {
  TEditChars chars;
  Load(chars, {L"ab\r", L"cd"});
  EXPECT_EQ(chars.CharBefore({0, 1}), L'\r');
  EXPECT_EQ(chars.CharBefore({2, 1}), L'd');
  // In turn: nothing before the start of the text, a negative column, a negative line, a line past
  // the last, and a column past the two characters of "cd".
  const TPoint bad[] = {{0, 0}, {-1, 1}, {0, -1}, {0, 2}, {3, 1}};
  for (const TPoint& p : bad) {
    try {
      chars.CharBefore(p);
      ADD_FAILURE() << Str(p) << " did not raise";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), L"TEditChars given Pos is out of bounds") << Str(p);
    }
  }
}

TEST(SEditText, SeparatorsAreExactlyTheTwentyFour) {
  // The comma, colon and TAB are absent, which is why a word jump over "foo, bar" lands on column
  // 5, after the comma and the space. The loop below also covers characters up to U+017F, where no
  // separator is expected.
  const std::wstring separators = L"\n\r !\"'()*+-./;<=>?[\\]{|}";
  for (wchar_t c = 0; c < 0x180; ++c)
    EXPECT_EQ(TEditChars::IsSeparator(c), separators.find(c) != std::wstring::npos) << int(c);
}

TEST(SEditText, UndoRunsMerge) {
  // Delete pressed three times at (1, 0) of "abcde": one run "bcd".
  TEditChars chars;
  Load(chars, {L"abcde"});
  TUndoHistory undo;
  for (int i = 0; i < 3; ++i) {
    TPoint caret{1, 0};
    // The character has to be read before the deletion on the next line removes it. The caret
    // stays at (1,0), so the b, c and d arrive at one position and are appended in that order.
    undo.AddDeletion(caret, caret, chars.GetRange(caret, chars.NextPos(caret)));
    chars.DeleteRange(caret, chars.NextPos(caret));
  }
  EXPECT_EQ(undo.DeletedText, L"bcd");
  EXPECT_EQ(Str(undo.DeletionPos), "(1,0)");
  // A deletion that starts at the last position but passes an earlier
  // position-after goes in front of the run.
  TUndoHistory front;
  front.AddDeletion({2, 0}, {2, 0}, L"c");
  front.AddDeletion({2, 0}, {1, 0}, L"b");
  EXPECT_EQ(front.DeletedText, L"bc");
  // A deletion elsewhere starts a new run.
  undo.AddDeletion({0, 0}, {0, 0}, L"a");
  EXPECT_EQ(undo.DeletedText, L"a");

  TUndoHistory typing;
  TPoint p{0, 0};
  // Each insertion starts where the previous one ended, so the run grows from (0,0)-(1,0) to
  // (0,0)-(3,0).
  for (int i = 0; i < 3; ++i) {
    TPoint s = p;
    ++p.x;
    typing.AddInsertion(s, p);
  }
  EXPECT_EQ(Str(typing.InsertionStart), "(0,0)");
  EXPECT_EQ(Str(typing.InsertionEnd), "(3,0)");
  // This one starts at (1,0) and not at the run's end (3,0), so it replaces the recorded range
  // instead of extending it.
  typing.AddInsertion({1, 0}, {2, 0});
  EXPECT_EQ(Str(typing.InsertionStart), "(1,0)");
  EXPECT_FALSE(typing.LastWasDeletion);
}

}  // namespace
