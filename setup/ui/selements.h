// selements: the base controls of the skinned window framework.
//   TDialogControl  an element that can take the keyboard focus: a left
//                   press focuses it, it is a tab stop; Changed is the hook
//                   every value change calls, and closes the control's
//                   advice balloon.
//   TAdviceForm     the advice balloon: a topmost, never activated form
//                   owned by the control's form that shows a short plain or
//                   "<html>" text next to the control, on the first side of
//                   its side order that fits the control's monitor (shrunk
//                   by the arrow pictures), with an arrow pointing at the
//                   control. It hides while its owner form is inactive or
//                   minimised and follows the control when the form moves.
//                   A skin without arrow pictures gets arrows drawn in the
//                   body's fill and edge colours, open towards the body.
//   TButton         the push button: five state pictures (or a rounded
//                   rectangle generated from the state's fill and edge
//                   colours), an optional glyph with a glow when hovered,
//                   seven glyph arrangements, a click on a release over
//                   itself, on Enter and Space, repeated clicks while held
//                   (after the repeat delay, every repeat interval), the
//                   modal result, and a hit test by picture alpha (>= 20).
//   TBaseLabel      a control that never takes the focus and reports the
//                   press, the release and the right click through events.
//   TLabel          a plain-text label with auto-size modes 0-3 and its own
//                   shaped-text cache; it takes the mouse only over the text
//                   its last paint drew.
//   TCaptionButton  a button of a dialog's caption strip; mirrored with the
//                   form in a right-to-left form.
//   TBaseDialogForm the base of the dialog-style windows: a caption line
//                   drawn into the back buffer and up to four caption
//                   buttons (Close, Maximize/Restore, Minimize). The
//                   caption-button set also decides the window's style
//                   bits, its window-menu entries and whether Alt+F4 may
//                   close it while it is modal.
//
// Every control draws into its form's back buffer in device pixels from its
// skin; lengths, pictures and fonts come from the form for its DPI. Time is
// the application clock (Application()->Clock(), 0 without an application).
// Mouse capture, the pressed element and the modal result go through the
// form's TInputForm side when it has one.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "setup/ui/SkinGen.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/sforms.h"
#include "setup/ui/sformwindow.h"
#include "setup/ui/simage.h"
#include "setup/ui/sinput.h"

class TAdviceForm;
class THtmlLabel;

// The application clock in milliseconds; 0 without an application.
uint64_t ControlClock();

// Advice sides: where the balloon lies relative to its control.
constexpr uint8_t adLeft = 0, adAbove = 1, adRight = 2, adBelow = 3;

class TDialogControl : public TVisualElement {
 public:
  std::wstring ClassName() const override { return L"TDialogControl"; }
  ~TDialogControl() override;
  void VisibleChanged() override;                                     // 5
  void MouseDown(TPoint point, const TMouseRecord& rec) override;     // 22
  bool CanFocus() override;                                           // 26
  bool IsTabStop() override { return true; }                          // 27
  const TSkinClassRef& RequiredSkinClass() const override;            // 31
  void FormMoved() override;                                          // 9
  void Changed() override;                                            // 55
  // 58: the bounds, mirrored in the form's width in a right-to-left form
  // for a control that follows the mirroring.
  virtual TRect GetMirroredBounds();
  // 59: shows a balloon with the text in the colour, tried first on the
  // side (adLeft..adBelow); a balloon already showing the same text in the
  // same colour is kept.
  virtual void ShowAdviceText(const std::wstring& text, TBGRAColor color, uint8_t side);

  // ShowAdviceText in the advice skin's text colour.
  void ShowAdvice(const std::wstring& text, uint8_t side);
  // The skin id of the control's balloons: its skin's advice skin id, or
  // the library's id for the balloon skin class when that is 0.
  TSkinId AdviceSkinId();

  TAdviceForm* AdviceBalloon = nullptr;  // owned by the control's form
};

class TAdviceForm : public TForm {
 public:
  ~TAdviceForm() override;
  std::wstring ClassName() const override { return L"TAdviceForm"; }
  uint32_t GetFormFlags() override { return ffTopmost | ffNoActivate; }  // 65
  const TSkinClassRef& RequiredSkinClass() const override;               // 31
  // The body, the arrow and a plain text; nothing before the first
  // placement or when the balloon lies over its control.
  void Paint() override;                                                 // 11
  void OwnerActiveChanged() override;                                    // 86
  void OwnerStateChanged() override;                                     // 87
  // Placed to the pixel: never snapped to the screen's edges.
  bool AllowsFreePlacement() override { return true; }                   // 101

  // Stores the order of the sides tried; a visible balloon is placed again.
  void SetSideOrder(uint8_t first, uint8_t second, uint8_t third, uint8_t fourth);
  // Takes the text ("<html>..." goes to an HTML label), places and shows
  // the balloon without activating it.
  void ShowText(TDialogControl* control, TBGRAColor color, const std::wstring& text);
  // Size, screen position, arrow side and arrow position from the target
  // rectangle, the text and the monitor.
  void Place();
  // Where the text starts: the text margins plus the arrow band.
  TPoint GetTextOrigin();
  // The arrow picture of a side of the balloon (0 left, 1 top, 2 right,
  // 3 bottom): the skin's, or one drawn for the form's DPI.
  TImage* ArrowPicture(int side);
  TAdviceFormSkin& AdviceSkin() const { return *static_cast<TAdviceFormSkin*>(Skin); }

  TDialogControl* Control = nullptr;  // not owned
  TRect TargetRect{0, 0, 0, 0};       // the control in its form's pixels
  std::wstring PlainText;
  std::wstring HtmlText;              // the whole given text when it is HTML
  THtmlLabel* HtmlLabel = nullptr;    // a child element
  TPoint TextSize{0, 0};
  TBGRAColor TextColor = 0;
  uint8_t SideOrder[4] = {adRight, adLeft, adBelow, adAbove};
  TRect ArrowBand{0, 0, 0, 0};        // the body's inset on the arrow side
  int32_t ArrowPosition = 0;

 private:
  bool OwnerShowsBalloon() const;
  TImage* BodyPicture();
  std::unique_ptr<TImage> FDrawnArrows[4];
  int32_t FDrawnArrowsDpi = -1;
};

class TButton : public TDialogControl {
 public:
  using TNotify = std::function<void(TVisualElement& sender)>;
  using TPointNotify = std::function<void(TVisualElement& sender, TPoint point)>;

  TButton();
  ~TButton() override;
  std::wstring ClassName() const override { return L"TButton"; }
  void AfterConstruction() override;
  void Paint() override;                                              // 11
  void HotChanged() override;                                         // 13
  void MouseUp(TPoint point, const TMouseRecord& rec) override;       // 21
  void MouseDown(TPoint point, const TMouseRecord& rec) override;     // 22
  bool KeyAction(const TKeyRecord& rec) override;                     // 23
  bool CanFocus() override;                                           // 26
  bool IsTabStop() override;                                          // 27
  void TimerTick() override;                                          // 30
  const TSkinClassRef& RequiredSkinClass() const override;            // 31
  bool ContainsPoint(TPoint point) override;                          // 42
  IRawElementProviderSimple* CreateAutomationProvider() override;  // 36

  // Request 0 by the state, 1 normal, 2 hot; null when there is none.
  virtual TImage* GetStatePicture(int32_t request);                   // 60
  virtual TImage* ResolvePicture(TSkinImage& value, TBGRAColor fill, TBGRAColor edge);  // 61
  virtual void Click();                                               // 62
  virtual void EndPress();                                            // 63
  virtual std::wstring GetCaption() { return Caption; }               // 64
  virtual void SetCaption(const std::wstring& text);                  // 65
  virtual TBGRAColor GetTextColor();                                  // 66
  virtual TDrawingFont* GetFont();                                    // 67
  virtual TImage* GetGlyph();                                         // 68
  virtual void AfterPaintCaption(const TRect&) {}                     // 69
  virtual int32_t GetMaxTextWidth() { return 2147483647; }            // 70
  virtual bool IsDown() { return Down; }                              // 71
  virtual int32_t MeasureCaption(const std::wstring& text);           // 72
  virtual TRect CalcAutoBounds(bool anchoredRight, double extraWidth);  // 73
  virtual int32_t GetContentWidth() { return MeasureCaption(GetCaption()); }  // 74

  // Clicks without a press (keyboard, automation).
  void Press();
  void AdjustSize(bool anchoredRight, double extraWidth);
  bool CaptionFits();
  TButtonSkin& ButtonSkin() const { return *static_cast<TButtonSkin*>(Skin); }
  bool IsRepeating() const { return Skin && ButtonSkin().RepeatInterval != 0; }

  std::wstring Caption;
  bool Down = false;
  uint64_t PressTime = 0;
  uint64_t LastRepeatTime = 0;
  int32_t ModalResult = 0;
  TNotify OnClick;
  TPointNotify OnRightClick;
  TImage* Glyph = nullptr;
  TImage* DownGlyph = nullptr;
  TImage* HotGlyph = nullptr;
  TImage* DisabledGlyph = nullptr;
  bool ShowGlyph = true;
  TPoint GlyphPos{0, 0};
  // The caption rectangle of the last paint (after the glyph arrangement).
  TRect LastTextRect{0, 0, 0, 0};

 protected:
  void SetDown(bool value);
  void JoinTimerList();

 private:
  TImage* GlowGlyph(TImage* glyph);
  void PaintGlyphAndCaption(TImage& buffer, TImage* glyph);
  void DrawGlyph(TImage& buffer, TImage* glyph, int32_t x, int32_t y);
  void PaintCaptionGlow(TImage& buffer, TDrawingFont* font, const std::wstring& text, const TRect& rect);
  std::unique_ptr<TImage> FCaptionGlow;
  std::unique_ptr<TImage> FGlyphGlow;
  TImage* FGlyphGlowSource = nullptr;
  // Generated state pictures, one per state, for the DPI they were made.
  std::unique_ptr<TImage> FGenerated[5];
  int32_t FGeneratedDpi = -1;
};

class TBaseLabel : public TDialogControl {
 public:
  using TNotify = std::function<void(TVisualElement& sender)>;
  using TPointNotify = std::function<void(TVisualElement& sender, TPoint point)>;

  std::wstring ClassName() const override { return L"TBaseLabel"; }
  void MouseUp(TPoint point, const TMouseRecord& rec) override;       // 21
  void MouseDown(TPoint point, const TMouseRecord& rec) override;     // 22
  bool CanFocus() override { return false; }                          // 26
  bool IsTabStop() override { return false; }                         // 27
  IRawElementProviderSimple* CreateAutomationProvider() override;  // 36
  virtual void DoClick();                                             // 60
  virtual void SetCaption(const std::wstring& text) = 0;              // 61
  virtual std::wstring GetCaption() = 0;                              // 62
  virtual std::wstring GetDisplayText() { return GetCaption(); }      // 63

  TNotify OnClick;
  TNotify OnRelease;
  TPointNotify OnContext;
};

class TLabel : public TBaseLabel {
 public:
  std::wstring ClassName() const override { return L"TLabel"; }
  void ChangeScale(int32_t oldDpi) override;                          // 4
  void Paint() override;                                              // 11
  const TSkinClassRef& RequiredSkinClass() const override;            // 31
  bool ContainsPoint(TPoint point) override;                          // 42
  void SetCaption(const std::wstring& text) override;                 // 61
  std::wstring GetCaption() override { return Caption; }              // 62
  virtual TRect GetTextArea() { return BoundsRect; }                  // 64
  // Width below 1: unlimited for a single-line skin, else the own width.
  virtual TPoint MeasureText(int32_t width);                          // 65
  virtual void ApplyAutoSize();                                       // 66

  // 0 none, 1 width and height, 2 width only, 3 height only.
  void SetAutoSize(uint8_t mode);
  // Logical size of the caption for a logical width.
  TPointF CalcTextSize(double logicalWidth);
  TLabelSkin& LabelSkin() const { return *static_cast<TLabelSkin*>(Skin); }

  uint8_t AutoSizeMode = 0;
  std::wstring Caption;
  TRect TextRect{0, 0, 0, 0};
  TTextBlobCaches TextCaches;
};

// Makes the caches active for its lifetime (measuring and painting).
class TActiveTextCaches {
 public:
  explicit TActiveTextCaches(TTextBlobCaches& caches) : FCaches(caches) { SetActiveTextBlobCaches(&caches); }
  ~TActiveTextCaches() { ClearActiveTextBlobCaches(&FCaches); }
  TActiveTextCaches(const TActiveTextCaches&) = delete;
  TActiveTextCaches& operator=(const TActiveTextCaches&) = delete;

 private:
  TTextBlobCaches& FCaches;
};

// Bits of the caption-button set.
constexpr uint32_t cbClose = 0x1;
constexpr uint32_t cbMaximize = 0x2;
constexpr uint32_t cbMinimize = 0x4;
constexpr uint32_t cbTray = 0x8;

class TCaptionButton : public TButton {
 public:
  std::wstring ClassName() const override { return L"TCaptionButton"; }
  bool UsesRightToLeft() override { return true; }                   // 57
};

class TBaseDialogForm : public TForm {
 public:
  std::wstring ClassName() const override { return L"TBaseDialogForm"; }
  void FormMoved() override;                                          // 9
  void SizeChanged() override;                                        // 10
  void Paint() override;                                              // 11
  void SkinChanged() override;                                        // 15
  bool KeyAction(const TKeyRecord& rec) override;                     // 23
  const TSkinClassRef& RequiredSkinClass() const override;            // 31
  void GetContentRect(TRect& rect) override;                          // 53
  uint32_t GetWindowMenuItems() override;                             // 64
  uint32_t GetFormFlags() override;                                   // 65
  void SyncWindow() override;                                         // 66
  void InitializeForm() override;                                     // 76
  void Tick() override;                                               // 78

  // ---- virtual operations added by the dialog, in slot order (110 on)
  virtual bool CanClearMovedMark() { return true; }                   // 110
  virtual uint32_t GetCaptionButtons() { return cbClose; }            // 111
  virtual TCaptionButton* CreateCaptionButton(TSkinId skinId, TImage* picture, const std::wstring& hint,
                                              bool advances, TButton::TNotify onClick);  // 112
  virtual void CreateCaptionButtons();                                // 113
  virtual void UpdateCaptionButtons();                                // 114
  virtual void GetCaptionText(std::wstring& text) { text = Caption; } // 115
  // The caption text's rectangle in device pixels; the caption font (null
  // when the skin has none).
  virtual TDrawingFont* GetCaptionRect(TRect& rect);                  // 116
  virtual int32_t GetCaptionTextWidth();                              // 117
  virtual int32_t DialogQuery118(intptr_t) { return 0; }              // 118
  virtual void DialogHook119(intptr_t) {}                             // 119
  // The right end of the caption text area in device pixels.
  virtual int32_t GetCaptionArea();                                   // 120

  void PaintCaption();
  TDialogFormSkin& DialogSkin() const { return *static_cast<TDialogFormSkin*>(Skin); }

  // While the buttons are made: where the next one goes; after a size
  // change: the left edge of the leftmost visible button (or the width less
  // the strip's right margin); 0 until the first layout.
  int32_t StripEdge = 0;
  bool ButtonsOnLeft = false;
  TCaptionButton* CloseButton = nullptr;
  TCaptionButton* MaximizeButton = nullptr;
  TCaptionButton* RestoreButton = nullptr;
  TCaptionButton* MinimizeButton = nullptr;
  // Called with the dialog after every move.
  std::function<void(TBaseDialogForm& sender)> OnMoved;
  // Set when the form moves after its construction; cleared on the next
  // tick when CanClearMovedMark agrees.
  bool FormMovedMark = false;

 private:
  void FreeCaptionButton(TCaptionButton*& button);
};
