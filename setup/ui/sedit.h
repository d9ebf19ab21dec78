// sedit: the skinned text editors.
//   TCustomEdit  a single-line edit, or a memo when IsMultiLine answers
//                true, over a TEditChars model: caret, anchor and
//                selection end, the key commands, a one-level undo that
//                toggles between the last insertion run and the last
//                deletion run, clipboard commands (a single-line paste is
//                cut at the first break, TAB becomes two spaces, other
//                control characters are dropped), word wrap that moves
//                every stored position with its character, a vertical
//                scroll bar owned by the edit's owner, horizontal scrolling
//                that keeps the caret in view with a margin, and a caret
//                that fades in and out over 1024 ms of the application
//                clock. A rewrap after typing wraps only the changed
//                paragraphs. In a right-to-left form the edit shows
//                mirrored; while it is focused and editable it edits
//                mirrored: its lines, selection and caret are drawn left to
//                right at the mirrored place, and points map to positions
//                there; the scroll bar shows at its left edge.
//   TEdit        single line; the caret goes back to the start when the
//                edit loses the focus and after SetText.
//   TMemo        multi-line; a size change marks the lines for rewrap.
//   TBigMemo     a memo that defers the rewrap of a text above 9 lines
//                until 70 ms after the last SetText (or the next paint).
//   EditMenuEntries  the context menu's entries and their enabled rules.
//
// A read-only edit moves the caret, selects and copies; typing, deleting,
// cutting, pasting and undo leave its text alone.
//
// Threads: main thread only (the form's element tree).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup/ui/SkinGen.h"
#include "setup/ui/sedittext.h"
#include "setup/ui/selements.h"
#include "setup/ui/sinput.h"

class TPopupMenu;
class TScrollBar;

// One entry of the edit's context menu; a separator has an empty name.
struct TEditMenuEntry {
  std::wstring Name;
  uint32_t TextId = 0;        // setup text of the caption
  TKeyAction Shortcut = 0;    // 0: no shortcut column
  bool Enabled = true;
};

// The entries in menu order for a read-only state and a selection state.
std::vector<TEditMenuEntry> EditMenuEntries(bool readOnly, bool hasSelection);

// The caret's opacity at an application-clock time: fades in and out over
// 1024 ms and stays opaque around the peak.
uint8_t EditCaretAlpha(uint64_t clock);
// The margin kept right or left of the caret by the horizontal scrolling.
int32_t EditHorizontalMargin(int32_t textWidth, int32_t wWidth);

class TCustomEdit : public TDialogControl {
 public:
  using TNotify = std::function<void(TVisualElement& sender)>;
  // Replaces the default show of the entries (a TPopupMenu at the point,
  // owned by the edit as ContextMenu).
  using TMenuShower = std::function<void(TCustomEdit& edit, const std::vector<TEditMenuEntry>& entries, TPoint point)>;

  TCustomEdit();
  ~TCustomEdit() override;
  std::wstring ClassName() const override { return L"TCustomEdit"; }

  void ChangeScale(int32_t oldDpi) override;                          // 4
  void Paint() override;                                              // 11
  void FocusChanged() override;                                       // 12
  void HotChanged() override;                                         // 13
  void MouseMove(TPoint point, const TMouseRecord& rec) override;     // 19
  void MouseWheel(TPoint point, const TWheelInfo& rec) override;      // 20
  void MouseUp(TPoint point, const TMouseRecord& rec) override;       // 21
  void MouseDown(TPoint point, const TMouseRecord& rec) override;     // 22
  bool KeyAction(const TKeyRecord& rec) override;                     // 23
  void KeyChar(wchar_t c) override;                                   // 24
  void TimerTick() override;                                          // 30
  const TSkinClassRef& RequiredSkinClass() const override;            // 31
  IRawElementProviderSimple* CreateAutomationProvider() override;  // 36
  bool ContainsPoint(TPoint point) override;                          // 42
  uint8_t GetCursorIndex() override;                                  // 56

  virtual bool IsEditable() { return CanEdit(); }                     // 60
  virtual void ShowContextMenu(TPoint point);                         // 61
  virtual bool ScrollsHorizontally() { return true; }                 // 62
  virtual void GetTextRect(TRect& rect);                              // 63
  virtual void DeleteRange(TPoint s, TPoint e, TPoint after);         // 64
  virtual bool CanEdit() { return true; }                             // 65
  virtual void SetText(const std::wstring& text);                     // 66
  virtual TPoint InsertText(const std::wstring& text);                // 67
  virtual void TextChanged();                                         // 68
  virtual bool IsMultiLine() { return false; }                        // 69
  virtual TImage* GetPaintImage();                                    // 70
  virtual TPoint GetOrigin() { return GetTopLeftPx(); }               // 71
  virtual void ResetSelection();                                      // 72
  virtual bool GetLineText(int32_t index, std::wstring& text) { return Text.GetDisplayLine(index, text); }  // 73
  virtual uint16_t GetTextFlags();                                    // 74
  virtual bool AllowsMirroredEditing() { return true; }               // 75
  virtual bool IsMirroredEditing();                                   // 76
  virtual void SetCaretPos(TPoint p, bool extend);                    // 77
  virtual TPoint PointToCaretPos(TPoint point);                       // 78

  std::wstring GetText() const { return Text.GetText(); }
  void MoveCaret(TPoint p) { SetCaretPos(p, false); }
  // Multi-line: the whole text wrapped to the text rectangle's width (height
  // in pixels, stopping at the limit); single-line: (width on one line, lh).
  TPoint MeasureText(int32_t heightLimit);
  void SetScrollBar(TScrollBar* bar);
  void UpdateScrollBar();
  // Wraps the lines again: only the paragraphs of the lines changed since
  // the last wrap, or the whole text after it was replaced, rescaled or
  // resized (or when no change was recorded).
  void Rewrap();
  void NeedRewrap();
  // The whole text must be wrapped again at the next rewrap.
  void NeedWholeRewrap();
  bool HasSelection() const { return !EditPosEqual(Anchor, SelEnd); }
  TPoint GetSelStart() const { return EditPosBefore(SelEnd, Anchor) ? SelEnd : Anchor; }
  TPoint GetSelEnd() const { return EditPosBefore(SelEnd, Anchor) ? Anchor : SelEnd; }
  std::wstring GetSelectedText() const;
  void SelectAll();
  void SelectWord();
  void CopyToClipboard();
  void CutToClipboard();
  void PasteFromClipboard();
  void DeleteSelection();
  TPoint Undo();
  TPoint CaretToPoint(TPoint p);
  int32_t PosToX(TPoint p);
  int32_t XToColumn(const std::wstring& s, int32_t x);
  int32_t GetCenteringOffset();
  int32_t LineHeight();
  TDrawingFont* GetFont();
  void ScrollToCaretLine();
  void ScrollHorizontally();
  void ScrollBarChanged();
  TEditSkin& EditSkin() const { return *static_cast<TEditSkin*>(Skin); }

  TEditChars Text;
  TUndoHistory UndoRecord;
  TPoint Caret{0, 0};
  TPoint Anchor{-1, -1};
  TPoint SelEnd{-1, -1};
  TScrollBar* ScrollBar = nullptr;
  TImage* BackPicture = nullptr;
  std::unique_ptr<TImage> BackCache;
  std::unique_ptr<TImage> CaretPicture;
  bool RewrapPending = false;
  int32_t VertOffset = 0;
  int32_t HorzOffset = 0;
  int32_t CaretX = 0;
  bool CaretMoved = false;
  bool MouseSelecting = false;
  bool ShiftSelecting = false;
  TNotify OnChange;
  bool ReadOnly = false;
  uint64_t LastPaintTime = 0;
  TMenuShower MenuShower;
  // The menu last shown; freed by the next show and by the edit.
  std::unique_ptr<TPopupMenu> ContextMenu;
  // Where the clipboard text comes from and goes to (the system clipboard
  // unless a test replaces them).
  std::function<std::wstring()> ReadClipboard;
  std::function<void(const std::wstring&)> WriteClipboard;

 protected:
  void TextReplaced();
  void PageMove(bool down, TPoint& target);

 private:
  // The skin's text flags, as the paint and the point mapping use them.
  uint16_t Flags() const;
  bool Fits(const std::wstring& s, int32_t width);
  // Records lines first..last as changed; countChanged: lines after them
  // moved, which makes an earlier record behind them stale.
  void MarkLinesChanged(int32_t first, int32_t last, bool countChanged);
  int32_t FChangedFirst = -1;
  int32_t FChangedLast = -1;
  bool FWholeRewrap = true;
  void ForEachStoredPos(const std::function<void(TPoint&)>& shift);
  void WrapLine(int32_t i, int32_t width);
  void PaintLines(TImage& buffer, const TRect& r);
  void DrawSelectionPiece(TImage& buffer, const TRect& r, TRect piece, int32_t line);
  void DrawCaret(TImage& buffer, const TRect& r);
  TBGRAColor LineColor();
  // The text rectangle of the bounds, with the scroll bar's room on the
  // left or on the right.
  TRect TextRectIn(const TRect& bounds, bool barOnLeft);
  TRect MirroredBounds();
  // The text rectangle where the lines are drawn: in mirrored editing that
  // of the mirrored bounds.
  TRect DrawnTextRect();
  // For one paint: the form's mirroring off and the bounds mirrored; both
  // undone at its end, also when the paint raises.
  class TMirroredPaint {
   public:
    TMirroredPaint(TCustomEdit& edit, TImage& buffer);
    ~TMirroredPaint();
    TMirroredPaint(const TMirroredPaint&) = delete;
    TMirroredPaint& operator=(const TMirroredPaint&) = delete;

   private:
    TCustomEdit& Edit;
    TImage& Buffer;
  };
  // True while the paint holds the bounds mirrored.
  bool FBoundsMirrored = false;
};

class TEdit : public TCustomEdit {
 public:
  std::wstring ClassName() const override { return L"TEdit"; }
  void FocusChanged() override;                                       // 12
  void GetClientRect(TRect& rect) override { GetTextRect(rect); }     // 51
  void SetText(const std::wstring& text) override;                    // 66
};

class TMemo : public TEdit {
 public:
  std::wstring ClassName() const override { return L"TMemo"; }
  void SetBoundsPx(const TRect& rect) override;                       // 43
  bool IsMultiLine() override { return true; }                        // 69
};

class TBigMemo : public TMemo {
 public:
  static constexpr uint64_t ReflowDelay = 70;
  std::wstring ClassName() const override { return L"TBigMemo"; }
  void SetText(const std::wstring& text) override;                    // 66
  void TimerTick() override;                                          // 30
  // Runs the deferred rewrap when its 70 ms have passed at the clock time.
  void CheckReflow(uint64_t now);
  void ReflowTimer();

  // Armed by SetText; the element timer of the form checks it every tick.
  bool ReflowArmed = false;
  uint64_t ReflowDue = 0;
};
