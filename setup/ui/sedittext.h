// sedittext: the text model of the skinned edit controls.
//   TEditChars    the lines of an edit. A line ending with CR ends at a
//                 hard break; a line without one is the last line or goes
//                 on at the next line (a soft break made by the word wrap).
//                 CR stands only as a line's last character; LF never
//                 stands in the model. A new model holds one empty line
//                 and the range operations never remove the last one.
//                 Positions are (X column in UTF-16 code units, Y line),
//                 both 0-based; a surrogate pair is stepped over as one.
//                 GetText writes every final CR as CR LF.
//   TUndoHistory  the edit's undo record: the current run of inserted
//                 text (start, end) and of deleted text (position, text),
//                 merged while typing or deleting goes on at the place the
//                 last step left.
//   LineToText    a line with its final CR written as CR LF.
//
// Bounds: CharBefore is the only operation that raises (Exception
// "TEditChars given Pos is out of bounds"); the others clamp or answer
// empty. Range operations expect start <= end in text order.
//
// Threads: the user-interface thread of the form that owns the edit.
#pragma once

#include <cstdint>
#include <string>

#include "common/BaseObject.h"
#include "common/StringLists.h"
#include "setup/ui/simage.h"

// True when a lies before b in text order (earlier line, or same line and
// smaller column).
bool EditPosBefore(const TPoint& a, const TPoint& b);
bool EditPosEqual(const TPoint& a, const TPoint& b);

std::wstring LineToText(const std::wstring& line);

class TEditChars : public TObject {
 public:
  TEditChars();
  ~TEditChars() override = default;
  TEditChars(const TEditChars&) = delete;
  TEditChars& operator=(const TEditChars&) = delete;

  std::wstring GetText() const;
  int32_t GetTextLength() const { return static_cast<int32_t>(GetText().size()); }
  int32_t Count() const { return Lines.Count(); }
  // The line as stored; empty outside the list.
  std::wstring GetLine(int32_t index) const;
  int32_t LineLength(int32_t index) const;
  bool EndsWithCR(int32_t index) const;
  // The line without its final CR; true when it had one.
  bool GetDisplayLine(int32_t index, std::wstring& text) const;
  void SetLine(int32_t index, const std::wstring& text) { Lines.Put(index, text); }
  void InsertLine(int32_t index, const std::wstring& text) { Lines.InsertObject(index, text, nullptr); }
  void DeleteLine(int32_t index) { Lines.Delete(index); }
  // Replaces every line by the text's lines (hard breaks kept as final CR).
  void LoadText(const std::wstring& text);
  // A final CR on every line but the last.
  void AddLineEnds();

  TPoint NextPos(TPoint p) const;
  TPoint PrevPos(TPoint p) const;
  wchar_t CharBefore(TPoint p) const;
  bool IsAtEnd(TPoint p) const;
  static bool IsSeparator(wchar_t c);
  TPoint WordLeft(TPoint p) const;
  TPoint WordRight(TPoint p) const;
  // The end of the text: the end of the last line.
  TPoint EndPos() const;

  std::wstring GetRange(TPoint s, TPoint e) const;
  void DeleteRange(TPoint s, TPoint e);
  // Inserts at p; p becomes the position after the text.
  void InsertText(TPoint& p, const std::wstring& text);

  TUnicodeStringList Lines;
};

struct TUndoHistory {
  TPoint LastPos{0, 0};
  bool LastWasDeletion = false;
  TPoint InsertionStart{0, 0};
  TPoint InsertionEnd{0, 0};
  TPoint DeletionPos{0, 0};
  std::wstring DeletedText;

  // s: start of the deleted range; after: the position the edit passes as
  // the one after the deletion; text: the deleted text (GetRange form).
  void AddDeletion(TPoint s, TPoint after, const std::wstring& text);
  // s: where the text went in; e: the position after it.
  void AddInsertion(TPoint s, TPoint e);
};
