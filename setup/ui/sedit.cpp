/*
 * Implements single-line and wrapped text edits on top of a line-based text model. Keys, mouse and
 * clipboard change the text through InsertText and DeleteRange and the caret mainly through
 * SetCaretPos; these mark what changed and leave the measuring to Paint. Paint rewraps if
 * RewrapPending, then measures the caret and scrolls if CaretMoved, then draws lines, selection
 * and caret. Anchor and SelEnd span the selection, with {-1, -1} for none; HorzOffset and
 * VertOffset hold the scroll position in pixels. TBigMemo adds a rewrap on a timer for longer
 * texts.
 */
#include "setup/ui/sedit.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "setup/ui/sapplication.h"
#include "common/si18n.h"
#include "setup/ui/sclipboard.h"
#include "setup/ui/sformwindow.h"
#include "setup/ui/spopupmenu.h"
#include "setup/ui/skeys.h"
#include "setup/ui/sscrollbar.h"

namespace {

constexpr TPoint kNoPos{-1, -1};
constexpr uint8_t kIBeamCursor = 5;

// Tells KeyAction which plain keys drop the selection even when the caret has nowhere to go, such
// as Home at column 0. The page keys are not among them.
bool IsMovement(uint32_t code) {
  switch (code) {
    case kaUp: case kaDown: case kaLeft: case kaRight: case kaWordLeft: case kaWordRight: case kaHome: case kaEnd:
      return true;
    default:
      return false;
  }
}

int32_t WidthOf(TDrawingFont* font, std::wstring_view text) {
  if (!font || text.empty()) return 0;
  int32_t fit = 0;
  // The limit is the largest int32_t, so the line is measured whole and the fit count can be
  // ignored.
  return font->MeasureLine(text, 2147483647, fit);
}

}  // namespace

// An empty Name marks the separator. ShowContextMenu picks the command by the other names, so a
// name added here needs a branch there. A read-only edit is left with copy, the separator and
// select all.
std::vector<TEditMenuEntry> EditMenuEntries(bool readOnly, bool hasSelection) {
  std::vector<TEditMenuEntry> entries;
  if (!readOnly) entries.push_back({L"CutItem", 50, kaCut, hasSelection});
  entries.push_back({L"CopyItem", 51, kaCopy, hasSelection});
  if (!readOnly) entries.push_back({L"PasteItem", 53, kaPaste, true});
  if (!readOnly) entries.push_back({L"DeleteItem", 54, kaNone, hasSelection});
  entries.push_back({L"", 0, kaNone, true});
  entries.push_back({L"SelectAllItem", 55, kaSelectAll, true});
  return entries;
}

// A triangle wave over 1024 clock units: t runs from 0 to 511, and c climbs to 256 and falls
// again. Adding a third and capping at 255 holds the caret fully opaque around the peak, from c =
// 192 on. Clock 300 gives t = 150 and alpha 200.
uint8_t EditCaretAlpha(uint64_t clock) {
  int32_t t = static_cast<int32_t>(clock % 1024) / 2;
  int32_t c = t < 256 ? t : 512 - t;
  return static_cast<uint8_t>(std::min(255, c + c / 3));
}

// A quarter of the text width, held between one and twelve widths of "W". With a "W" of 10, width
// 200 gives 50, width 20 gives 10 and width 800 gives 120.
int32_t EditHorizontalMargin(int32_t textWidth, int32_t wWidth) {
  return std::clamp(textWidth / 4, wWidth, 12 * wWidth);
}

// ------------------------------------------------------------------ edit

TCustomEdit::TCustomEdit() : CaretPicture(std::make_unique<TImage>(0, 0, L"TCustomEdit")) {
  // Clipboard access goes through these two replaceable functions; copying and pasting do nothing
  // when the one they need is empty.
  ReadClipboard = [] { return TClipboardData::GetClipboardText(); };
  WriteClipboard = [](const std::wstring& text) { TClipboardData::CopyTextToClipboard(text); };
}

TCustomEdit::~TCustomEdit() = default;

const TSkinClassRef& TCustomEdit::RequiredSkinClass() const { return SkinClassOf<TEditSkin>(); }

TDrawingFont* TCustomEdit::GetFont() { return Form && Skin ? Form->GetSkinFont(EditSkin().Font) : nullptr; }

int32_t TCustomEdit::LineHeight() {
  TDrawingFont* font = GetFont();
  // Never below 1, also without a form, skin or font, because scrolling and hit testing divide by
  // it.
  return font && font->LineHeight > 0 ? font->LineHeight : 1;
}

TImage* TCustomEdit::GetPaintImage() { return Form ? Form->BackBuffer() : nullptr; }

void TCustomEdit::ChangeScale(int32_t oldDpi) {
  TDialogControl::ChangeScale(oldDpi);
  // Text widths change with the scale, so the present line breaks no longer hold.
  NeedWholeRewrap();
}

void TCustomEdit::FocusChanged() {
  if (Form && Form->FocusedControl() == this && !IsMultiLine()) SelectAll();
}

void TCustomEdit::HotChanged() {
  TDialogControl::HotChanged();
  Invalidate();
}

uint8_t TCustomEdit::GetCursorIndex() {
  if (IsEditable() && Form && Form->FocusedControl() == this) return kIBeamCursor;
  return TDialogControl::GetCursorIndex();
}

void TCustomEdit::TimerTick() {
  if (!IsFocused() || !IsShowing() || !IsEditable()) return;
  // Each paint takes the caret's alpha from the current clock, so regular repaints make it fade.
  // LastPaintTime spares a repaint when another cause has just painted.
  if (!Application() || Application()->IntervalElapsed(LastPaintTime, 50)) Invalidate();
}

void TCustomEdit::GetTextRect(TRect& rect) { rect = TextRectIn(BoundsRect, FBoundsMirrored); }

// Takes the margins off the bounds and leaves room for a visible bar. On the right, the bar's room
// replaces the text margin; on the left it is added to it. With bounds 0 to 200, text margins of 4
// and a bar needing 18, the text spans 4 to 182, or 22 to 196 with the bar on the left.
TRect TCustomEdit::TextRectIn(const TRect& bounds, bool barOnLeft) {
  if (!Form || !Skin) return bounds;
  TRect m = Form->GetSkinRect(EditSkin().TextMargins);
  TRect rect{bounds.left + m.left, bounds.top + m.top, bounds.right - m.right, bounds.bottom - m.bottom};
  if (ScrollBar && ScrollBar->Visible) {
    TRect bm = Form->GetSkinRect(EditSkin().ScrollBarMargins);
    int32_t b = bm.left + Form->GetSkinLength(EditSkin().ScrollBarWidth) + bm.right;
    // The bar follows the form's mirroring: it shows at the edit's left
    // edge when the text is drawn unmirrored at the mirrored place.
    if (barOnLeft)
      rect.left += b;
    else
      rect.right = bounds.right - b;
  }
  return rect;
}

// Reflects the bounds within the form's width: in a form 500 wide, 100 to 180 becomes 320 to 400.
TRect TCustomEdit::MirroredBounds() {
  if (!Form) return BoundsRect;
  int32_t w = Form->FormElement().GetWidthPx();
  return {w - BoundsRect.right, BoundsRect.top, w - BoundsRect.left, BoundsRect.bottom};
}

TRect TCustomEdit::DrawnTextRect() {
  // During a mirrored paint BoundsRect is already reflected, and reflecting it again would lead
  // back to the unmirrored place.
  if (!FBoundsMirrored && IsMirroredEditing()) return TextRectIn(MirroredBounds(), true);
  TRect r;
  GetTextRect(r);
  return r;
}

uint16_t TCustomEdit::GetTextFlags() {
  // The built-in edit skins carry no alternative flags: the text flags,
  // with the horizontal alignment rewritten while focused.
  uint16_t flags = Skin ? EditSkin().TextFlags : 0;
  if (!IsFocused()) return flags;
  // While focused, 8 is exchanged for 0x10. Without 8, the bits 0x10 and 0x20 are cleared and 8 is
  // set, so 0x25 gives 0x0D.
  if (flags & 8) return uint16_t((flags & ~8) | 0x10);
  return uint16_t((flags & ~(8 | 0x10 | 0x20)) | 8);
}

// The skin's flags without the focus rewriting of GetTextFlags. Drawing, centring and hit testing
// read these, so that a click finds the character drawn under it.
uint16_t TCustomEdit::Flags() const { return Skin ? EditSkin().TextFlags : 0; }

// Turns false while a TMirroredPaint lives, since that switches the form's RightToLeft off.
bool TCustomEdit::IsMirroredEditing() {
  return Form && Form->RightToLeft && UsesRightToLeft() && IsFocused() && IsEditable() && AllowsMirroredEditing();
}

// ---- caret and selection

void TCustomEdit::SetCaretPos(TPoint p, bool extend) {
  // The line is limited first because the column limit depends on it. Text must hold at least one
  // line, which TextReplaced sees to.
  p.y = std::clamp<int32_t>(p.y, 0, Text.Count() - 1);
  p.x = std::clamp<int32_t>(p.x, 0, Text.LineLength(p.y));
  // The caret does not rest behind the '\r' that ends a paragraph.
  if (p.x > 0 && Text.GetLine(p.y)[p.x - 1] == L'\r') p = Text.PrevPos(p);
  // The first extending move pins Anchor at the old caret, so this must come before Caret changes;
  // later moves shift only SelEnd. From column 3, two shifted steps right give Anchor 3 and SelEnd
  // 5. During a mouse drag both ends are left alone, as the mouse methods set them; otherwise the
  // selection is dropped.
  if (!MouseSelecting && extend) {
    if (!ShiftSelecting) {
      Anchor = Caret;
      ShiftSelecting = true;
    }
    SelEnd = p;
  } else {
    ShiftSelecting = false;
    if (!MouseSelecting) Anchor = SelEnd = kNoPos;
  }
  Caret = p;
  // Makes the next Paint measure CaretX again and scroll the caret into view.
  CaretMoved = true;
  Invalidate();
}

void TCustomEdit::ResetSelection() {
  Anchor = SelEnd = kNoPos;
  ShiftSelecting = false;
  CaretMoved = true;
  Invalidate();
}

void TCustomEdit::SelectAll() {
  if (!CanEdit()) return;
  // SelEnd is set here because SetCaretPos leaves it alone during a mouse drag. Anchor comes last
  // because SetCaretPos may pin it at the old caret. ShiftSelecting can stay on, so that a later
  // shifted move extends from the start of the text.
  SelEnd = Text.EndPos();
  SetCaretPos(SelEnd, true);
  Anchor = {0, 0};
}

void TCustomEdit::SelectWord() {
  // One step right before WordLeft, and one step left before WordRight, let a caret at either edge
  // of a word still find that word. The caret itself stays where it is.
  Anchor = Text.WordLeft(Text.NextPos(Caret));
  SelEnd = Text.WordRight(Text.PrevPos(Caret));
  Invalidate();
}

std::wstring TCustomEdit::GetSelectedText() const {
  if (!HasSelection()) return std::wstring();
  return Text.GetRange(GetSelStart(), GetSelEnd());
}

// ---- changing the text

void TCustomEdit::SetText(const std::wstring& text) {
  Text.LoadText(text);
  TextReplaced();
}

void TCustomEdit::TextReplaced() {
  // The caret limits and the wrapping count on at least one line, even for empty text.
  if (Text.Count() == 0) Text.Lines.Add(std::wstring());
  // Line numbers recorded for the old text mean nothing in the new one, so the whole text is
  // wrapped again.
  FWholeRewrap = true;
  Anchor = SelEnd = kNoPos;
  HorzOffset = 0;
  SetCaretPos(Text.EndPos(), false);
  TextChanged();
}

void TCustomEdit::NeedRewrap() {
  // Only a mark: Paint does the wrapping, so several changes between two paints cost one pass.
  RewrapPending = true;
  Changed();
}

void TCustomEdit::NeedWholeRewrap() {
  FWholeRewrap = true;
  NeedRewrap();
}

// Collects one range of changed lines until the next Rewrap, with -1 for none. When the line count
// changes at or above the end of the recorded range, its numbers may have shifted, so the whole
// text is wrapped instead. With 2 to 3 recorded, a line added at 1 does this, while one added at 5
// only widens the range.
void TCustomEdit::MarkLinesChanged(int32_t first, int32_t last, bool countChanged) {
  if (FWholeRewrap) return;
  if (FChangedFirst < 0) {
    FChangedFirst = first;
    FChangedLast = last;
    return;
  }
  if (countChanged && FChangedLast >= first) {
    FWholeRewrap = true;
    return;
  }
  FChangedFirst = std::min(FChangedFirst, first);
  FChangedLast = std::max(FChangedLast, last);
}

void TCustomEdit::TextChanged() {
  NeedRewrap();
  if (OnChange) OnChange(*this);
}

// Replaces the selection, if there is one, with the text and answers the position behind it. The
// caret is not moved there: callers hand the answer to SetCaretPos. Empty text thus just deletes
// the selection. Control characters are dropped, except line breaks in a multi-line edit, and a
// read-only edit answers the caret unchanged.
TPoint TCustomEdit::InsertText(const std::wstring& text) {
  if (ReadOnly) return Caret;
  std::wstring clean;
  clean.reserve(text.size());
  bool multi = IsMultiLine();
  for (wchar_t c : text) {
    if (c < 0x20 && !(multi && (c == L'\r' || c == L'\n'))) continue;
    // The paragraph and line separators break lines in the model: a
    // single-line edit keeps its one line.
    if (!multi && (c == 0x2028 || c == 0x2029)) continue;
    clean += c;
  }
  if (HasSelection()) {
    // The old caret may lie inside or behind the text about to go, so it moves to the start, where
    // the new text is also inserted.
    Caret = GetSelStart();
    CaretMoved = true;
    DeleteRange(GetSelStart(), GetSelEnd(), Caret);
    Anchor = SelEnd = kNoPos;
  }
  // Text.InsertText moves p to the end of the new text; Caret still marks its start, and both are
  // needed for the changed lines and the undo record.
  TPoint p = Caret;
  if (!clean.empty()) {
    int32_t lines = Text.Count();
    Text.InsertText(p, clean);
    MarkLinesChanged(Caret.y, p.y, Text.Count() != lines);
    UndoRecord.AddInsertion(Caret, p);
  }
  TextChanged();
  return p;
}

void TCustomEdit::DeleteRange(TPoint s, TPoint e, TPoint after) {
  if (ReadOnly) return;
  // Recorded before the deletion, while the text can still be read.
  UndoRecord.AddDeletion(s, after, Text.GetRange(s, e));
  int32_t lines = Text.Count();
  Text.DeleteRange(s, e);
  int32_t at = std::clamp<int32_t>(s.y - 1, 0, Text.Count() - 1);
  MarkLinesChanged(at, std::min<int32_t>(at + 1, Text.Count() - 1), Text.Count() != lines);
}

void TCustomEdit::DeleteSelection() {
  if (!CanEdit()) return;
  SetCaretPos(InsertText(std::wstring()), false);
}

// Reverses the one recorded change and records the reverse, so a second call brings the change
// back. A pasted "abc" is deleted by the first call and inserted again by the second.
TPoint TCustomEdit::Undo() {
  TPoint answer{0, 0};
  if (UndoRecord.LastWasDeletion) {
    TPoint at = UndoRecord.DeletionPos;
    // Both ends of the selection meet at the insertion point, so InsertText finds nothing selected
    // to delete.
    Caret = Anchor = SelEnd = at;
    CaretMoved = true;
    answer = InsertText(UndoRecord.DeletedText);
    SelEnd = answer;
    UndoRecord.LastWasDeletion = false;
    UndoRecord.InsertionStart = at;
    UndoRecord.InsertionEnd = answer;
  } else {
    std::wstring t = Text.GetRange(UndoRecord.InsertionStart, UndoRecord.InsertionEnd);
    UndoRecord.DeletedText = t;
    if (t.empty()) return {0, 0};
    TPoint start = UndoRecord.InsertionStart;
    DeleteRange(start, UndoRecord.InsertionEnd, UndoRecord.InsertionEnd);
    // DeleteRange has recorded a deletion of its own; setting the fields again makes sure that the
    // next Undo puts back exactly this text at this place.
    UndoRecord.DeletedText = t;
    UndoRecord.DeletionPos = start;
    UndoRecord.LastWasDeletion = true;
    Anchor = SelEnd = start;
    answer = start;
  }
  TextChanged();
  return answer;
}

// ---- clipboard

void TCustomEdit::CopyToClipboard() {
  if (CanEdit() && HasSelection() && WriteClipboard) WriteClipboard(GetSelectedText());
}

void TCustomEdit::CutToClipboard() {
  if (!CanEdit() || !HasSelection()) return;
  // Copied first, while the selection still exists. In a read-only edit InsertText deletes
  // nothing, so a cut only copies.
  CopyToClipboard();
  SetCaretPos(InsertText(std::wstring()), false);
}

void TCustomEdit::PasteFromClipboard() {
  if (!CanEdit() || !ReadClipboard) return;
  std::wstring t = ReadClipboard();
  if (!IsMultiLine()) {
    // A single-line edit takes the text up to its first line break: "one\r\ntwo" pastes "one".
    t = t.substr(0, t.find(L'\r'));
    t = t.substr(0, t.find(L'\n'));
  }
  std::wstring expanded;
  // Tabs become two spaces here because InsertText would drop them as control characters.
  for (wchar_t c : t) expanded += c == L'\t' ? std::wstring(L"  ") : std::wstring(1, c);
  if (!expanded.empty()) SetCaretPos(InsertText(expanded), false);
}

// ---- context menu

void TCustomEdit::ShowContextMenu(TPoint point) {
  ContextMenu.reset();
  if (!CanEdit()) return;
  std::vector<TEditMenuEntry> entries = EditMenuEntries(ReadOnly, HasSelection());
  // An installed MenuShower takes over with the same entries, and no popup menu is built.
  if (MenuShower) {
    MenuShower(*this, entries, point);
    return;
  }
  auto* form = dynamic_cast<TForm*>(Form);
  if (!form) return;
  // Held in a member because the menu has to outlive this call; its commands capture this edit.
  ContextMenu = std::make_unique<TPopupMenu>();
  for (const TEditMenuEntry& e : entries) {
    if (e.Name.empty()) {
      ContextMenu->AddSeparator();
      continue;
    }
    std::function<void()> command;
    if (e.Name == L"CutItem") command = [this] { CutToClipboard(); };
    if (e.Name == L"CopyItem") command = [this] { CopyToClipboard(); };
    if (e.Name == L"PasteItem") command = [this] { PasteFromClipboard(); };
    if (e.Name == L"DeleteItem") command = [this] { DeleteSelection(); };
    if (e.Name == L"SelectAllItem") command = [this] { SelectAll(); };
    TMenuItem& item = ContextMenu->AddItem(SI18NText(e.TextId), [command](TMenuItem&) { command(); },
                                           e.Shortcut ? GetKeyActionShortcutText(e.Shortcut) : std::wstring());
    item.Name = e.Name;
    item.Enabled = e.Enabled;
  }
  PopupMenu(form, *ContextMenu, {point.x, point.y, point.x, point.y}, pmBeside);
}

// ---- keys

void TCustomEdit::PageMove(bool down, TPoint& target) {
  TRect r;
  GetTextRect(r);
  int32_t lh = LineHeight();
  int32_t n = (r.bottom - r.top) / lh;
  int32_t line;
  if (down) {
    line = std::min<int32_t>(Text.Count() - 1, Caret.y + n);
    VertOffset = std::min<int32_t>(VertOffset + (line - Caret.y) * lh, lh * (Text.Count() - 1));
  } else {
    line = std::max<int32_t>(0, Caret.y - n);
    VertOffset = std::max<int32_t>(0, VertOffset + (line - Caret.y) * lh);
  }
  target = {Caret.x, line};
}

// Each case does its work and may name a target position and whether the selection extends; the
// caret moves once, after the switch. Actions without a case, and Enter in a single-line edit, go
// to the base class.
bool TCustomEdit::KeyAction(const TKeyRecord& rec) {
  uint32_t code = rec.Action;
  bool shift = (rec.Modifiers & msShift) != 0;
  bool multi = IsMultiLine();
  bool extend = false;
  bool hasTarget = false;
  TPoint target = Caret;
  auto set = [&](TPoint p) { target = p; hasTarget = true; };
  switch (code) {
    case kaUp:
    case kaDown:
      if (multi) {
        // The point is taken where the caret is drawn (mirrored editing
        // draws the lines at the mirrored place).
        TRect r = DrawnTextRect();
        TPoint c = CaretToPoint(Caret);
        int32_t lh = LineHeight();
        // Aims at the middle of the neighbouring line, measured from the caret's top: with a line
        // height of 16, 8 pixels up or 24 down. Going through a point keeps the horizontal place,
        // not the column, between lines of different text.
        int32_t dy = code == kaUp ? -(lh / 2) : (3 * lh) / 2;
        set(PointToCaretPos({r.left + c.x, r.top + c.y + dy}));
        extend = shift;
      }
      break;
    case kaLeft:
    case kaWordLeft:
      extend = shift;
      if (Caret.x != 0 || Caret.y != 0) set(code == kaLeft ? Text.PrevPos(Caret) : Text.WordLeft(Caret));
      break;
    case kaRight:
    case kaWordRight:
      extend = shift;
      if (!Text.IsAtEnd(Caret)) set(code == kaRight ? Text.NextPos(Caret) : Text.WordRight(Caret));
      break;
    case kaCut: CutToClipboard(); break;
    case kaCopy: case kaCopyInsert: CopyToClipboard(); break;
    case kaPaste: case kaPasteInsert: PasteFromClipboard(); break;
    case kaUndo: if (!ReadOnly) set(Undo()); break;
    case kaSelectAll: SelectAll(); break;
    case kaHome: extend = shift; set({0, Caret.y}); break;
    case kaEnd: extend = shift; set({Text.LineLength(Caret.y), Caret.y}); break;
    case kaBackspace:
      if (HasSelection()) {
        set(InsertText(std::wstring()));
        // InsertText has already put Caret at the start of the deleted text, so the target equals
        // it and SetCaretPos will not run below; the selection flags are cleared here instead.
        ResetSelection();
      } else if (Caret.x != 0 || Caret.y != 0) {
        set(Text.PrevPos(Caret));
        DeleteRange(target, Caret, target);
      }
      TextChanged();
      break;
    case kaDeleteWordBack:
      if (HasSelection()) {
        set(InsertText(std::wstring()));
        ResetSelection();
      } else {
        set(Text.WordLeft(Caret));
        DeleteRange(target, Caret, target);
      }
      TextChanged();
      break;
    case kaDelete:
    case kaDeleteWord:
      if (HasSelection()) {
        set(InsertText(std::wstring()));
      } else if (!Text.IsAtEnd(Caret)) {
        TPoint end = code == kaDelete ? Text.NextPos(Caret) : Text.WordRight(Caret);
        // The caret stays in front of the deleted text, so no target is needed.
        DeleteRange(Caret, end, Caret);
        if (code == kaDeleteWord) set(Caret);
      }
      ResetSelection();
      TextChanged();
      break;
    case kaEnter:
      if (!multi) return TDialogControl::KeyAction(rec);
      set(InsertText(L"\r\n"));
      break;
    case kaPageUp:
    case kaPageDown:
      if (multi) {
        PageMove(code == kaPageDown, target);
        hasTarget = true;
        extend = shift;
      }
      break;
    default:
      return TDialogControl::KeyAction(rec);
  }
  // When the caret cannot move, SetCaretPos is skipped, so a plain movement key has to drop the
  // selection here.
  if (hasTarget && !EditPosEqual(target, Caret)) {
    SetCaretPos(target, extend);
  } else if (!extend && IsMovement(code)) {
    ResetSelection();
  }
  return true;
}

void TCustomEdit::KeyChar(wchar_t c) {
  TPoint p = InsertText(std::wstring(1, c));
  SetCaretPos(p, false);
}

// ---- mouse

void TCustomEdit::MouseDown(TPoint point, const TMouseRecord& rec) {
  TDialogControl::MouseDown(point, rec);
  if (rec.Button != 1) return;
  // With the capture, moves and the release still reach this edit when the pointer leaves it
  // during a drag.
  if (auto* input = dynamic_cast<TInputForm*>(Form)) input->SetCapturedElement(this);
  TPoint p = PointToCaretPos(point);
  // The drag starts with an empty selection at the click. MouseSelecting must be set before
  // SetCaretPos, which would otherwise treat this as a shifted move from the old caret.
  Anchor = SelEnd = p;
  MouseSelecting = true;
  SetCaretPos(p, true);
  if (rec.DoubleClick) SelectWord();
  Invalidate();
}

void TCustomEdit::MouseMove(TPoint point, const TMouseRecord&) {
  if (!MouseSelecting) return;
  TPoint p = PointToCaretPos(point);
  SelEnd = p;
  SetCaretPos(p, true);
}

void TCustomEdit::MouseUp(TPoint point, const TMouseRecord& rec) {
  TDialogControl::MouseUp(point, rec);
  auto* input = dynamic_cast<TInputForm*>(Form);
  // Gives the capture back only when this edit holds it. Ending MouseSelecting below leaves Anchor
  // and SelEnd, so the selection remains.
  if (input && input->CapturedElement() == this) input->SetCapturedElement(nullptr);
  if (rec.Button == 1) {
    MouseSelecting = false;
    Invalidate();
  } else if (rec.Button == 2 && IsHotElement()) {
    ShowContextMenu(point);
  }
}

void TCustomEdit::MouseWheel(TPoint point, const TWheelInfo& rec) {
  if (ScrollBar)
    ScrollBar->DoMouseWheel(point, rec);
  else
    TDialogControl::MouseWheel(point, rec);
}

bool TCustomEdit::ContainsPoint(TPoint point) {
  // With a painted background, a point counts only where the picture's alpha reaches the skin's
  // threshold, which lets clicks pass through transparent corners. Before that, or without a
  // picture, the base class decides.
  if (!BackCache) return TDialogControl::ContainsPoint(point);
  int32_t left = BoundsRect.left;
  if (Form && Form->RightToLeft && UsesRightToLeft()) left = Form->FormElement().GetWidthPx() - BoundsRect.right - 1;
  int32_t dx = point.x - left, dy = point.y - BoundsRect.top;
  if (dx < 0 || dy < 0 || dx >= BackCache->Width || dy >= BackCache->Height) return false;
  TBGRAColor pixel = BackCache->GetPixel(dx, dy);
  return static_cast<int32_t>(pixel >> 24) >= EditSkin().HitAlphaThreshold;
}

// ---- geometry

int32_t TCustomEdit::PosToX(TPoint p) {
  std::wstring s;
  GetLineText(p.y, s);
  // The width of the characters before the column, without scroll offset or alignment; a column
  // past the end is measured at the end.
  return WidthOf(GetFont(), std::wstring_view(s).substr(0, std::clamp<size_t>(p.x, 0, s.size())));
}

TPoint TCustomEdit::MeasureText(int32_t heightLimit) {
  TDrawingFont* font = GetFont();
  if (!font) return {0, 0};
  if (!IsMultiLine()) return {WidthOf(font, Text.GetText()), LineHeight()};
  TRect r;
  GetTextRect(r);
  TPoint size{0, 0};
  bool cut = false;
  int32_t fit = 0;
  font->MeasureWrapped(Text.GetText(), r.right - r.left, size, nullptr, true, cut, fit, heightLimit);
  return size;
}

TPoint TCustomEdit::CaretToPoint(TPoint p) { return {PosToX(p), p.y * LineHeight() - VertOffset}; }

// Walks the character boundaries as long as they come closer to x, starting from column 0 at
// distance x. With characters 10 wide, x = 14 gives column 1, since 4 beats both 14 and 6. At x =
// 15 the distances tie and the left column wins.
int32_t TCustomEdit::XToColumn(const std::wstring& s, int32_t x) {
  int32_t best = x, column = 0;
  if (x <= 0) return 0;
  TDrawingFont* font = GetFont();
  int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 1; i <= n;) {
    int32_t k = NextCharIndex(s, i);
    int32_t d = std::abs(x - WidthOf(font, std::wstring_view(s).substr(0, k - 1)));
    if (d >= best) break;
    best = d;
    column = k - 1;
    i = k;
  }
  return column;
}

int32_t TCustomEdit::GetCenteringOffset() {
  int32_t lh = LineHeight();
  // Centring applies only with bit 4 and while less than one line is scrolled away. A text 40 high
  // in 100 pixels starts 30 down; a taller one starts at 0.
  if (VertOffset / lh > 0 || !(Flags() & 4)) return 0;
  TRect r;
  GetTextRect(r);
  TPoint size{0, 0};
  int32_t fit = 0;
  TDrawingFont* font = GetFont();
  if (!font) return 0;
  TDrawingFont::MeasureAny(font, Text.GetText(), fit, Flags(), r.right - r.left, 0, size);
  return std::max<int32_t>(0, ((r.bottom - r.top) - size.y) / 2);
}

TPoint TCustomEdit::PointToCaretPos(TPoint point) {
  // In mirrored editing the text rectangle of the mirrored bounds: where
  // the paint draws the lines.
  TRect r = DrawnTextRect();
  int32_t co = GetCenteringOffset();
  int32_t lh = LineHeight();
  int32_t line = 0;
  if (IsMultiLine()) {
    int32_t v = VertOffset + point.y - co - r.top;
    line = v >= 0 ? v / lh : -((-v + lh - 1) / lh);
    line = std::clamp<int32_t>(line, 0, Text.Count() - 1);
  }
  std::wstring s;
  GetLineText(line, s);
  int32_t a = 0;
  uint16_t flags = Flags();
  // Aligned lines do not start at the left edge: 0x20 puts half the free width before the text,
  // 0x10 alone all of it.
  if (flags & 0x30) {
    int32_t w = WidthOf(GetFont(), s);
    a = flags & 0x20 ? (r.right - r.left - w) / 2 : r.right - r.left - w;
  }
  // More than 6 pixels outside, the column is taken 4 characters beyond the one at that edge, so
  // that dragging on makes ScrollHorizontally move the text. HorzOffset is zero or negative, so
  // -HorzOffset is the text position shown at the left edge.
  int32_t column;
  if (point.x < r.left - 6)
    column = XToColumn(s, -HorzOffset) - 4;
  else if (point.x > r.right + 6)
    column = XToColumn(s, (r.right - r.left) - HorzOffset) + 4;
  else
    column = XToColumn(s, point.x - HorzOffset - a - r.left);
  return {std::clamp<int32_t>(column, 0, Text.LineLength(line)), line};
}

// ---- scrolling

void TCustomEdit::ScrollHorizontally() {
  if (!ScrollsHorizontally()) {
    HorzOffset = 0;
    return;
  }
  TRect r;
  GetTextRect(r);
  int32_t width = r.right - r.left;
  // A caret that leaves the view is brought back this far inside the edge, so typing does not
  // scroll at each character. With width 200, a margin of 50 and CaretX 260, HorzOffset becomes
  // -111 and the caret shows at 149.
  int32_t m = EditHorizontalMargin(width, WidthOf(GetFont(), L"W"));
  if (CaretX + HorzOffset < 0)
    HorzOffset = std::min(0, m - CaretX);
  else if (width == 0)
    HorzOffset = 0;
  else if (CaretX > width - HorzOffset - 1)
    HorzOffset = width - CaretX - 1 - m;
}

void TCustomEdit::ScrollToCaretLine() {
  TRect r;
  GetTextRect(r);
  int32_t lh = LineHeight();
  TDrawingFont* font = GetFont();
  int32_t n = font ? font->HeightToLines(r.bottom - r.top) : (r.bottom - r.top) / lh;
  int32_t first = VertOffset / lh, count = Text.Count();
  if (n < count && first > count - n) {
    VertOffset = (count - n) * lh;
  } else if (first >= Caret.y) {
    VertOffset = Caret.y * lh;
  } else if (Caret.y >= first + n) {
    VertOffset = (Caret.y - n + 1) * lh;
  }
  UpdateScrollBar();
}

void TCustomEdit::SetScrollBar(TScrollBar* bar) {
  ScrollBar = bar;
  if (!bar) return;
  bar->WheelStep = LineHeight();
  bar->WheelUsesAmount = 1;
  // Hidden until UpdateScrollBar finds more lines than fit.
  bar->SetVisible(false);
}

void TCustomEdit::UpdateScrollBar() {
  if (!ScrollBar || !Form || !Skin) return;
  TRect r;
  GetTextRect(r);
  int32_t h = r.bottom - r.top, lh = LineHeight();
  int32_t n = h / lh;
  if (n < Text.Count()) {
    // Detached while the values are set, so that a half-updated bar cannot write its position into
    // VertOffset through ScrollBarChanged.
    ScrollBar->OnChange = nullptr;
    TRect m = Form->GetSkinRect(EditSkin().ScrollBarMargins);
    // The bar follows the form's mirroring: it takes the place it has in a
    // left-to-right form, also while the paint holds the bounds mirrored.
    int32_t boundsRight = FBoundsMirrored ? Form->FormElement().GetWidthPx() - BoundsRect.left : BoundsRect.right;
    int32_t right = boundsRight - m.right;
    ScrollBar->SetBoundsPx({right - Form->GetSkinLength(EditSkin().ScrollBarWidth), BoundsRect.top + m.top, right,
                            BoundsRect.bottom - m.bottom});
    ScrollBar->SetVisible(true);
    ScrollBar->SetMin(0);
    ScrollBar->SetPageSize(h);
    // The bar counts pixels, as VertOffset does: 20 lines of 15 in a height of 100 give a maximum
    // of 200.
    ScrollBar->SetMax(lh * Text.Count() - h);
    ScrollBar->SetLineStep(1);
    ScrollBar->SetPageStep(lh * n - 1);
    ScrollBar->SetPosition(VertOffset);
    ScrollBar->OnChange = [this](TVisualElement&) { ScrollBarChanged(); };
  } else {
    ScrollBar->SetVisible(false);
    ScrollBar->SetMin(0);
    ScrollBar->SetMax(0);
  }
}

void TCustomEdit::ScrollBarChanged() {
  // CaretMoved is left alone on purpose: setting it would make the next Paint scroll straight back
  // to the caret line.
  VertOffset = ScrollBar ? ScrollBar->Position : 0;
  Invalidate();
}

// ---- word wrap

bool TCustomEdit::Fits(const std::wstring& s, int32_t width) { return WidthOf(GetFont(), s) <= width; }

void TCustomEdit::ForEachStoredPos(const std::function<void(TPoint&)>& shift) {
  // Wrapping moves characters between lines, and these positions must follow their character. A
  // new stored position belongs in this list too.
  TPoint* all[] = {&Caret, &Anchor, &SelEnd, &UndoRecord.LastPos, &UndoRecord.DeletionPos,
                   &UndoRecord.InsertionStart, &UndoRecord.InsertionEnd};
  for (TPoint* p : all) shift(*p);
}

// Splits line i into pieces that fit, at the last space or tab that allows it, which stays at the
// end of its piece. If seven characters fit, "one two three" becomes "one two " and "three". A
// word too long for a line is cut between characters, and at least one character is kept per piece
// so that the loop advances.
void TCustomEdit::WrapLine(int32_t i, int32_t width) {
  std::wstring s;
  bool hard = Text.GetDisplayLine(i, s);
  if (s.empty()) return;
  int32_t j = i;
  while (!Fits(s, width)) {
    int32_t f = static_cast<int32_t>(s.size()) + 1;
    bool forced = false;
    do {
      if (forced) {
        f = f - 1;
      } else {
        int32_t k = f - 1;
        while (k >= 1 && s[k - 1] != L' ' && s[k - 1] != L'\t') --k;
        if (k >= 1 && k < f) {
          f = k;
        } else {
          forced = true;
          f = f - 1;
        }
      }
    } while (f >= 2 && !Fits(s.substr(0, f - 1), width));
    f = std::max(f, 2);
    int32_t keep = forced ? f - 1 : f;
    keep = std::clamp<int32_t>(keep, 1, static_cast<int32_t>(s.size()));
    int32_t line = j;
    // A position exactly at the break stays at the end of the upper piece; those behind it move to
    // the next line, and later lines shift down by one.
    ForEachStoredPos([line, keep](TPoint& p) {
      if (p.y == line && p.x > keep) {
        p = {p.x - keep, line + 1};
      } else if (p.y > line) {
        ++p.y;
      }
    });
    Text.SetLine(j, s.substr(0, keep));
    s = s.substr(keep);
    ++j;
    Text.InsertLine(j, std::wstring());
  }
  // Only the last piece gets the '\r' back. Pieces without it are what Rewrap later recognises as
  // one paragraph and joins again.
  if (j > i) Text.SetLine(j, hard ? s + L'\r' : s);
}

void TCustomEdit::Rewrap() {
  RewrapPending = false;
  int32_t first = 0, last = Text.Count() - 1;
  // Limits the work to the changed lines, widened to whole paragraphs: upwards to the line after a
  // '\r', downwards to the line that ends with one.
  if (!FWholeRewrap && FChangedFirst >= 0) {
    first = std::clamp<int32_t>(FChangedFirst, 0, last);
    last = std::clamp<int32_t>(FChangedLast, first, last);
    while (first > 0 && !Text.EndsWithCR(first - 1)) --first;
    while (last < Text.Count() - 1 && !Text.EndsWithCR(last)) ++last;
  }
  FWholeRewrap = false;
  FChangedFirst = FChangedLast = -1;
  if (!IsMultiLine()) return;
  TPoint remembered = Caret;
  // Joins the pieces of each paragraph again before wrapping. Going upwards, a line has already
  // taken in its followers when it is joined to the one above, and stored positions move with
  // their text.
  for (int32_t i = last - 1; i >= first; --i) {
    if (Text.LineLength(i) == 0 || Text.EndsWithCR(i)) continue;
    int32_t n = Text.LineLength(i);
    ForEachStoredPos([i, n](TPoint& p) {
      if (p.y == i + 1) {
        p = {p.x + n, i};
      } else if (p.y > i + 1) {
        --p.y;
      }
    });
    Text.SetLine(i, Text.GetLine(i) + Text.GetLine(i + 1));
    Text.DeleteLine(i + 1);
    --last;
  }
  TRect r;
  GetTextRect(r);
  int32_t width = r.right - r.left;
  // Bottom up, because the lines WrapLine inserts shift only those already handled.
  for (int32_t i = last; i >= first; --i) WrapLine(i, width);
  // The caret is still at the same character but on another line or column, so Paint must measure
  // it again.
  if (!EditPosEqual(Caret, remembered)) CaretMoved = true;
}

// ---- painting

TBGRAColor TCustomEdit::LineColor() {
  TEditSkin& s = EditSkin();
  // A colour with alpha 0 counts as not set and falls through to the next choice; disabled goes
  // before hot.
  if (!GetEnabled() && (s.DisabledTextColor >> 24) != 0) return s.DisabledTextColor;
  if (IsHotElement() && (s.HotTextColor >> 24) != 0) return s.HotTextColor;
  return s.TextColor;
}

// Holds the form and buffer in left-to-right state for its lifetime, with the edit's bounds
// reflected. It is created only when IsMirroredEditing holds, so RightToLeft was true and the
// destructor can restore it without a saved value.
TCustomEdit::TMirroredPaint::TMirroredPaint(TCustomEdit& edit, TImage& buffer) : Edit(edit), Buffer(buffer) {
  Edit.Form->RightToLeft = false;
  Buffer.SetRightToLeft(false);
  Edit.MirrorBoundsInForm();
  Edit.FBoundsMirrored = true;
}

TCustomEdit::TMirroredPaint::~TMirroredPaint() {
  // Undoes the steps so that the bounds are reflected back while the form is still left to right,
  // just as they were reflected.
  Edit.FBoundsMirrored = false;
  Edit.MirrorBoundsInForm();
  Edit.Form->RightToLeft = true;
  Buffer.SetRightToLeft(true);
}

void TCustomEdit::Paint() {
  TImage* buffer = GetPaintImage();
  if (!buffer || !Form || !Skin) return;
  LastPaintTime = ControlClock();
  TEditSkin& s = EditSkin();
  TImage* picture = nullptr;
  // Disabled goes before focused, and focused before hot. A focused edit whose skin lacks that
  // picture shows the normal one, even while hot.
  if (IsHotElement()) picture = Form->GetSkinImage(s.BackHot);
  if (IsFocused()) picture = Form->GetSkinImage(s.BackFocused);
  if (!picture) picture = Form->GetSkinImage(s.BackNormal);
  if (!GetEnabled()) {
    if (TImage* disabled = Form->GetSkinImage(s.BackDisabled)) picture = disabled;
  }
  if (picture) {
    if (!BackCache) BackCache = std::make_unique<TImage>(0, 0, L"EditBackground");
    // Stretching is repeated only for another picture or size; other paints reuse the cache, whose
    // pixels ContainsPoint also reads.
    if (picture != BackPicture || BackCache->Width != GetWidthPx() || BackCache->Height != GetHeightPx()) {
      BackCache->SetSize(GetWidthPx(), GetHeightPx(), false);
      BackCache->StretchNineSlice(picture, Form->GetSkinRect(s.BackMargins));
      BackPicture = picture;
    }
    buffer->DrawImagePixelOp(GetOrigin(), BackCache.get(), BlendPixelOp, 0);
  } else {
    BackCache.reset();
    BackPicture = nullptr;
  }
  // Mirrored editing: the lines, the selection and the caret are drawn left
  // to right at the mirrored place, with the form's mirroring off.
  std::optional<TMirroredPaint> mirrored;
  // Comes after the background, which is drawn with the form's own mirroring, and lasts until
  // Paint returns.
  if (IsMirroredEditing()) mirrored.emplace(*this, *buffer);
  TRect r;
  GetTextRect(r);
  // Must precede the caret step: rewrapping can move the caret to another line and set CaretMoved.
  if (RewrapPending) Rewrap();
  if (CaretMoved) {
    CaretMoved = false;
    CaretX = PosToX(Caret);
    if (IsMultiLine()) ScrollToCaretLine();
    ScrollHorizontally();
  }
  // Read again because ScrollToCaretLine may have shown or hidden the bar, which changes the text
  // rectangle.
  GetTextRect(r);
  {
    TImageClip clip(*buffer, r);
    PaintLines(*buffer, r);
  }
  // Drawn after the lines' clip has ended, because at the start of a line the caret stands one
  // pixel left of the text rectangle.
  DrawCaret(*buffer, r);
}

void TCustomEdit::PaintLines(TImage& buffer, const TRect& r) {
  TDrawingFont* font = GetFont();
  if (!font) return;
  int32_t lh = LineHeight();
  int32_t first = VertOffset / lh;
  int32_t co = GetCenteringOffset();
  bool multi = IsMultiLine();
  uint16_t flags = Flags();
  // HorzOffset is zero or negative, so the box grows on both sides by the scrolled amount: -50
  // makes it 100 wider.
  TRect t{r.left + HorzOffset, r.top, r.right - HorzOffset, r.bottom};
  if (multi) {
    t.top = r.top + first * lh - VertOffset + co;
    t.bottom = t.top + lh;
  }
  TBGRAColor color = LineColor();
  std::wstring line;
  for (int32_t i = first; i < Text.Count() && t.top < r.bottom; ++i) {
    GetLineText(i, line);
    font->DrawText(buffer, t, color, line, flags);
    if (!multi) break;
    t.top += lh;
    t.bottom += lh;
  }
  if (!HasSelection() || !IsFocused()) return;
  TPoint s = GetSelStart(), e = GetSelEnd();
  int32_t xs = PosToX(s), xe = PosToX(e);
  int32_t top;
  // The same choice by flags 1 and 4 as in DrawCaret; the two must agree, or caret and selection
  // would sit at different heights.
  if (multi || (flags & 1))
    top = r.top + s.y * lh - VertOffset + co;
  else if (flags & 4)
    top = r.top + ((r.bottom - r.top) - lh) / 2;
  else
    top = r.bottom - lh;
  TRect box = t;
  if (multi) box = {r.left + HorzOffset, 0, r.right - HorzOffset, 0};
  for (int32_t y = s.y; y <= e.y; ++y, top += lh) {
    GetLineText(y, line);
    TRect lineBox = box;
    if (multi) {
      lineBox.top = top;
      lineBox.bottom = top + lh;
    }
    TRect textRect{0, 0, 0, 0};
    font->GetTextRect(lineBox, line, textRect, flags);
    // Only the first line starts at the selection's column and only the last ends at one; lines
    // between are covered across their text.
    int32_t left = textRect.left + (y == s.y ? xs : 0);
    int32_t right = y == e.y ? textRect.left + xe : textRect.right;
    DrawSelectionPiece(buffer, r, {left, top, right, top + lh}, y);
  }
}

void TCustomEdit::DrawSelectionPiece(TImage& buffer, const TRect& r, TRect piece, int32_t line) {
  TRect c;
  if (!IntersectRect(&c, &piece, &r)) return;
  TImageClip clip(buffer, c);
  TEditSkin& s = EditSkin();
  // The piece is filled, then the whole line is drawn over it in the selected colour, clipped to
  // the piece. Drawing only the selected characters would need their own starting point.
  TCanvas(&buffer).FillRect(c, s.SelectionColor, false);
  std::wstring text;
  GetLineText(line, text);
  TRect box{r.left + HorzOffset, piece.top, r.right, piece.top + LineHeight()};
  if (!IsMultiLine()) box = {r.left + HorzOffset, r.top, r.right, r.bottom};
  if (TDrawingFont* font = GetFont()) font->DrawText(buffer, box, s.SelectedTextColor, text, Flags());
}

void TCustomEdit::DrawCaret(TImage& buffer, const TRect& r) {
  if (!IsFocused() || !IsEditable()) return;
  TImage* skinCaret = Form->GetSkinImage(EditSkin().Caret);
  if (!skinCaret) return;
  if (CaretPicture->Width != skinCaret->Width || CaretPicture->Height != skinCaret->Height)
    CaretPicture->Assign(*skinCaret);
  // The drawing loop advances by the picture's height and would not end with a height of 0.
  if (CaretPicture->Width <= 0 || CaretPicture->Height <= 0) return;
  uint16_t flags = Flags();
  int32_t a = 0;
  if (flags & 0x30) {
    std::wstring line;
    GetLineText(Caret.y, line);
    int32_t w = WidthOf(GetFont(), line);
    a = flags & 0x20 ? (r.right - r.left - w) / 2 : r.right - r.left - w;
  }
  int32_t x = HorzOffset + r.left + CaretX + a - 1;
  int32_t lh = LineHeight();
  int32_t top;
  if (IsMultiLine() || (flags & 1))
    top = r.top + Caret.y * lh - VertOffset + GetCenteringOffset();
  else if (flags & 4)
    top = r.top + ((r.bottom - r.top) - lh) / 2;
  else
    top = r.bottom - lh;
  // Taken from the unlimited top; after the next line, a row partly above the view would get a
  // bottom that is too low.
  int32_t bottom = std::min<int32_t>(top + lh, r.bottom);
  top = std::max<int32_t>(top, r.top);
  TImageClip clip(buffer, {x, top, BoundsRect.right, bottom});
  uint8_t alpha = EditCaretAlpha(ControlClock());
  for (int32_t y = top; y < bottom; y += std::min(CaretPicture->Height, bottom - y))
    buffer.DrawImagePixelOp({x, y}, CaretPicture.get(), BlendPixelOpacityOp, alpha);
}

// ------------------------------------------------------------------ TEdit

void TEdit::FocusChanged() {
  TCustomEdit::FocusChanged();
  if (!Form || Form->FocusedControl() != this) {
    // Cleared first, since SetCaretPos keeps the selection while MouseSelecting is set.
    MouseSelecting = false;
    SetCaretPos({0, 0}, false);
  }
}

void TEdit::SetText(const std::wstring& text) {
  TCustomEdit::SetText(text);
  // The base method leaves the caret at the end; here a new text is shown from its beginning.
  // OnChange has already run by then.
  SetCaretPos({0, 0}, false);
}

void TMemo::SetBoundsPx(const TRect& rect) {
  TEdit::SetBoundsPx(rect);
  // The width may have changed, and with it where each line breaks.
  NeedWholeRewrap();
  UpdateScrollBar();
}

void TBigMemo::SetText(const std::wstring& text) {
  TMemo::SetText(text);
  // Beyond 9 lines the rewrap is also put on a timer, so it happens even if no paint comes first.
  // Setting another such text before then moves the due time on.
  if (RewrapPending && Text.Count() > 9) {
    ReflowArmed = true;
    ReflowDue = ControlClock() + ReflowDelay;
    StartTimer();
  }
}

void TBigMemo::TimerTick() {
  TMemo::TimerTick();
  CheckReflow(ControlClock());
}

// Takes the time as a parameter and acts once, as ReflowTimer clears ReflowArmed.
void TBigMemo::CheckReflow(uint64_t now) {
  if (ReflowArmed && now >= ReflowDue) ReflowTimer();
}

void TBigMemo::ReflowTimer() {
  ReflowArmed = false;
  StopTimer();
  // Nothing is left to do when a paint has already wrapped the text.
  if (RewrapPending) Rewrap();
}
