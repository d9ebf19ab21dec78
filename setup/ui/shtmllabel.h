// shtmllabel: the skinned label for a small subset of HTML.
//   THTMLUnserializeEvents  the XML reader's events that turn the markup into
//                           a flat list of styled runs: "strong", "b", "i",
//                           "u", "br", "a" (href, title), "boxed",
//                           "copytoclipboard" and "externalelem" (ind) are
//                           recognised (names compared lower-cased), other
//                           elements are kept on the stack but style
//                           nothing; end tags close the topmost element of
//                           their name, so mismatched or missing ones are
//                           tolerated; "nbsp" and "ndash" are known
//                           entities, unknown ones stay in the text.
//   THtmlLabel              the label: parses on SetText (a text without
//                           "<html" is wrapped in <html>...</html>),
//                           normalises white space, lays the runs out into
//                           lines with word wrapping that steps back across
//                           runs rather than splitting a word where two runs
//                           meet, puts pieces of different fonts on one
//                           baseline, paints them, opens links through the
//                           application's queued OpenUrl (on a later tick)
//                           and offers copyable blocks through a "Copy"
//                           menu.
//
// Contracts: markup the reader rejects leaves the label without runs and
// logs "Error in parsing html" (tag "THtmlLabel"); the source stays set, so
// setting it again does not retry. The layout is kept until the source,
// bounds, skin or scale change. External elements are children of the
// label (the label's tree owns them) listed in ExternalElements by the
// owner; bad indexes turn into visible text. Positions in the layout are
// device pixels of the form's back buffer. A copy click shows a pop-up menu
// with the one entry "Copy" (setup text 51) at the click point, owned by
// the label until the next copy click or the label's end; choosing it puts
// the block on the clipboard. CopyMenuShower, when set, replaces the menu
// (tests); on a form that is no top-level TForm the block is copied at
// once.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/NOM.h"
#include "common/NOMXML.h"
#include "setup/ui/selements.h"

class TPopupMenu;

class THtmlLabel : public TBaseLabel {
 public:
  // Run flags.
  static constexpr uint16_t hfBreak = 0x1, hfStrong = 0x2, hfLink = 0x4, hfBold = 0x8, hfItalic = 0x10,
                            hfUnderline = 0x20, hfCopy = 0x40, hfBoxed = 0x80, hfExternal = 0x100;

  struct TSimpleHtmlItem {
    std::wstring Text;
    uint16_t Flags = 0;
    std::wstring LinkTarget;
    std::wstring Title;
    int32_t ExternalIndex = 0;
  };
  // One piece of a run on a line. Run: the run it shows.
  struct TElemData {
    int32_t Width = 0;
    int32_t Offset = 0;
    std::wstring Text;
    int32_t Run = 0;
  };
  struct TItemPos {
    TRect Rect{0, 0, 0, 0};
    int32_t FirstRun = 0;
    std::vector<TElemData> Elements;
  };
  // A piece while its line is built.
  struct TElemExtData {
    int32_t Width = 0;
    int32_t Baseline = 0;
    std::wstring Text;
    int32_t LineHeight = 0;
    int32_t Run = 0;
    TDrawingFont* Font = nullptr;
  };
  using TLinkEvent = std::function<bool(THtmlLabel& sender, const std::wstring& target)>;
  using TNotify = std::function<void(TVisualElement& sender)>;
  // Shows the copy menu at a form point for the text of a block.
  using TCopyMenuShow = std::function<void(THtmlLabel& label, TPoint point, const std::wstring& text)>;

  THtmlLabel();
  ~THtmlLabel() override;
  std::wstring ClassName() const override { return L"THtmlLabel"; }
  void ChangeScale(int32_t oldDpi) override;                          // 4
  void Paint() override;                                              // 11
  void HotChanged() override;                                         // 13
  void SkinChanged() override;                                        // 15
  void MouseMove(TPoint point, const TMouseRecord& rec) override;     // 19
  void MouseDown(TPoint point, const TMouseRecord& rec) override;     // 22
  const TSkinClassRef& RequiredSkinClass() const override;            // 31
  void GetHintText(std::wstring& text) override;                      // 34
  bool AcceptsMouseAt(TPoint point) override;                         // 41
  bool ContainsPoint(TPoint point) override;                          // 42
  void SetBoundsPx(const TRect& rect) override;                       // 43
  bool HasHint() override;                                            // 54
  uint8_t GetCursorIndex() override;                                  // 56
  void SetCaption(const std::wstring& text) override { SetText(text); }  // 61
  std::wstring GetCaption() override { return Source; }              // 62
  std::wstring GetDisplayText() override;                             // 63
  virtual void LinkClicked(int32_t run);                              // 64

  void SetText(const std::wstring& source);
  // Size of the first lineCount lines (all for 0 or too many); (0, 0)
  // without lines.
  void GetContentSize(int32_t lineCount, TPoint& size);
  void GetContentSizeF(TPointF& size);
  int32_t ItemAtPoint(TPoint point);
  void Relayout();
  void ForgetLayout() { Lines.clear(); }
  // The text of the unbroken block of copyable runs around run (CR LF
  // after line breaks); empty for a run that is not copyable.
  std::wstring CollectCopyBlock(int32_t run) const;
  // Puts the block's text on the clipboard; false for an empty block or a
  // refused clipboard.
  bool CopyBlock(int32_t run);
  THtmlLabelSkin& HtmlSkin() const { return *static_cast<THtmlLabelSkin*>(Skin); }

  // The process's copy menu (empty: copy at once).
  static TCopyMenuShow& CopyMenuShower();

  std::wstring Source;
  std::vector<TSimpleHtmlItem> Runs;
  std::unique_ptr<TVisualElementDynArray> ExternalElements;
  std::vector<TItemPos> Lines;
  int32_t HoveredRun = -1;
  TLinkEvent OnLink;
  TNotify OnAfterLink;
  std::unique_ptr<TPopupMenu> CopyMenu;
  std::wstring CopyText;
  uint8_t Cursor = 0;
  bool Tolerant = true;

 private:
  void Parse();
  void NormaliseRuns();
  void LayoutLines();
  TDrawingFont* RunFont(const TSimpleHtmlItem& run);
  TDrawingFont* NormalFont();
  bool InSameCopyBlock(int32_t a, int32_t b) const;
  void PaintElement(TImage& buffer, size_t line, size_t element, TRect& r);
  void ShowCopyMenu(TPoint point, const std::wstring& text);
};

class THTMLUnserializeEvents : public TUnserializeEvents {
 public:
  explicit THTMLUnserializeEvents(std::vector<THtmlLabel::TSimpleHtmlItem>& runs) : FRuns(runs) {}
  void Error(const std::wstring& text) override { LastError = text; }                   // 0
  bool BeginElement(const std::wstring& name) override;                                  // 1
  bool EndElement(const std::wstring& name) override;                                    // 2
  bool Text(const std::wstring& text) override;                                          // 3
  bool Attribute(const std::wstring& name, const std::wstring& value) override;          // 4
  uint32_t GetEntity(const std::wstring& name) override;                                 // 5
  void SetPosition(int32_t*, int32_t*) override {}                                       // 6
  bool EndDocument() override;                                                           // 7
  void FlushText();

  std::wstring LastError;

 private:
  std::vector<std::unique_ptr<TNOMNode>> FStack;
  std::wstring FText;
  std::vector<THtmlLabel::TSimpleHtmlItem>& FRuns;
};
