// spanels: containers, check boxes, gauges and pictures of the skinned
// window framework.
//   TPanel              a skinned background that scrolls its children with
//                       attached scroll bars by moving the children
//                       themselves; the bars show and hide with the content
//                       (or always, with the always-show flag).
//   TCheckBox           a box picture and a caption; a left press or Space
//                       toggles it, the click event follows every toggle.
//   TGauge              a progress bar over doubles; the fill is cut at
//                       round(bar width x fraction), halves to even.
//   TAnimatedGauge      the gauge with a highlight sweeping over the fill,
//                       one step per skin interval, repainting itself alone
//                       over a snapshot of what lies beneath it. A skin with
//                       a step or interval of 0 shows no highlight.
//   TImageElement       one picture, unscaled, at the top-left corner.
//   TScaledImageElement the picture stretched to the bounds.
//
// The scroll bars are not owned by the panel: whoever attaches them owns
// them (usually as children of the panel's form).
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "setup/ui/selements.h"
#include "setup/ui/sscrollbar.h"

class TPanel : public TVisualElement {
 public:
  using TNotify = std::function<void(TVisualElement& sender)>;

  TPanel();
  ~TPanel() override;
  std::wstring ClassName() const override { return L"TPanel"; }
  void ChangeScale(int32_t oldDpi) override;                          // 4
  void VisibleChanged() override;                                     // 5
  void Paint() override;                                              // 11
  void BeginPaintChildren() override;                                 // 16
  void EndPaintChildren() override;                                   // 17
  void MouseWheel(TPoint point, const TWheelInfo& rec) override;      // 20
  void MouseUp(TPoint point, const TMouseRecord& rec) override;       // 21
  void MouseDown(TPoint point, const TMouseRecord& rec) override;     // 22
  const TSkinClassRef& RequiredSkinClass() const override;            // 31
  IRawElementProviderSimple* CreateAutomationProvider() override;  // 36
  void DestroyChildren() override;                                    // 39
  bool ContainsPoint(TPoint point) override;                          // 42
  void SetBoundsPx(const TRect& rect) override;                       // 43
  void GetClientRect(TRect& rect) override;                           // 51
  void GetChildrenRect(TRect& rect) override;                         // 52
  virtual void ScrollBarChanged();                                    // 58
  virtual void PanelHook59() {}                                       // 59
  virtual void DoScrollBarsChanged();                                 // 60
  virtual void ScrollContentTo(TPoint offsets);                       // 61
  virtual void UpdateScrollBars();                                    // 62
  virtual void GetVScrollBarRect(TRect& rect);                        // 63

  void SetScrollBars(TScrollBar* horizontal, TScrollBar* vertical, bool alwaysShow);
  TRect GetInnerRect();
  int32_t GetVScrollBarRoom();
  TRect GetHScrollBarRect();
  TPanelSkin& PanelSkin() const { return *static_cast<TPanelSkin*>(Skin); }

  TScrollBar* VerticalBar = nullptr;
  TScrollBar* HorizontalBar = nullptr;
  int32_t HorizontalOffset = 0;
  int32_t VerticalOffset = 0;
  bool AlwaysShowScrollBars = false;
  TNotify OnPaint;
  TNotify OnClick;
  TNotify OnDoubleClick;
  TNotify OnScrollBarsChanged;

 private:
  void HookBar(TScrollBar* bar, const wchar_t* name, int32_t length);
  void MoveChildren(int32_t dx, int32_t dy);
  std::shared_ptr<bool> FAlive;
  TRect FSavedClip{0, 0, 0, 0};
  bool FClipSaved = false;
};

class TCheckBox : public TDialogControl {
 public:
  using TNotify = std::function<void(TVisualElement& sender)>;

  std::wstring ClassName() const override { return L"TCheckBox"; }
  void ChangeScale(int32_t oldDpi) override;                          // 4
  void Paint() override;                                              // 11
  void MouseDown(TPoint point, const TMouseRecord& rec) override;     // 22
  bool KeyAction(const TKeyRecord& rec) override;                     // 23
  bool CanFocus() override;                                           // 26
  const TSkinClassRef& RequiredSkinClass() const override;            // 31
  IRawElementProviderSimple* CreateAutomationProvider() override;  // 36
  virtual void Toggle();                                              // 60
  virtual int32_t GetContentRight();                                  // 61
  virtual int32_t GetTextHeight();                                    // 62

  void SetChecked(bool value);
  void SetCaption(const std::wstring& text);
  void AdjustSize();
  // Limit 0 or less: the own width (unlimited for a single-line skin).
  TPoint CalcSize(int32_t limit);
  int32_t GetBoxRoom();
  TCheckBoxSkin& CheckSkin() const { return *static_cast<TCheckBoxSkin*>(Skin); }

  std::wstring Caption;
  bool Checked = false;
  TNotify OnClick;
  uint8_t AutoSizeMode = 0;
  bool FocusFullWidth = false;
  TVisualElement* FocusLinked = nullptr;

 private:
  TDrawingFont* Font();
  TImage* Picture(TSkinImage& value);
};

class TGauge : public TVisualElement {
 public:
  using TNotify = std::function<void(TVisualElement& sender)>;

  std::wstring ClassName() const override { return L"TGauge"; }
  void Paint() override;                                              // 11
  void MouseDown(TPoint point, const TMouseRecord& rec) override;     // 22
  const TSkinClassRef& RequiredSkinClass() const override;            // 31
  IRawElementProviderSimple* CreateAutomationProvider() override;  // 36
  virtual void DoClick();                                             // 58

  void SetMin(double value);
  void SetMax(double value);
  void SetPosition(double value);
  double GetPercent() const;
  // Round(width x (position - minimum) / (maximum - minimum)), halves to
  // even; 0 when minimum >= maximum.
  int32_t FilledWidth(int32_t width) const;
  TGaugeSkin& GaugeSkin() const { return *static_cast<TGaugeSkin*>(Skin); }

  double Minimum = 0;
  double Maximum = 0;
  double Position = 0;
  TNotify OnClick;

 protected:
  TImage* Picture(TSkinImage& value);
};

class TAnimatedGauge : public TGauge {
 public:
  TAnimatedGauge();
  ~TAnimatedGauge() override;
  std::wstring ClassName() const override { return L"TAnimatedGauge"; }
  void AfterConstruction() override;
  void Paint() override;                                              // 11
  void TimerTick() override;                                          // 30
  const TSkinClassRef& RequiredSkinClass() const override;            // 31
  virtual TVisualElement* GaugeHook59() { return this; }              // 59

  // Moves the phase by the steps passed since the last call; a phase of
  // count or more starts again at 0. A skin without an interval keeps 0.
  int32_t AdvancePhase(int32_t count);
  TImage* GetHighlightPicture();
  void DrawFill(const TRect& bar, int32_t width, TImage* fill);
  // The number of highlight phases over a fill of that width; 0 (no
  // highlight) for a skin whose step or interval is 0.
  int32_t HighlightCycle(int32_t fillWidth);
  TAnimatedGaugeSkin& AnimSkin() const { return *static_cast<TAnimatedGaugeSkin*>(Skin); }

  std::unique_ptr<TImage> Snapshot;
  std::unique_ptr<TImage> HighlightCopy;
  uint32_t LastStep = 0;
  int32_t Phase = 0;
  bool Animating = false;
  // Where the highlight was drawn by the last paint (empty: none).
  TRect LastHighlight{0, 0, 0, 0};

 private:
  uint32_t StepNumber();
};

class TImageElement : public TVisualElement {
 public:
  explicit TImageElement(const std::wstring& pictureName = std::wstring()) : FPictureName(pictureName) {}
  std::wstring ClassName() const override { return L"TImageElement"; }
  void AfterConstruction() override;
  void Paint() override;                                              // 11
  const TSkinClassRef& RequiredSkinClass() const override;            // 31
  IRawElementProviderSimple* CreateAutomationProvider() override;  // 36
  TImage* GetPicture();

  std::unique_ptr<TImage> OwnPicture;

 private:
  std::wstring FPictureName;
};

class TScaledImageElement : public TImageElement {
 public:
  using TImageElement::TImageElement;
  std::wstring ClassName() const override { return L"TScaledImageElement"; }
  void Paint() override;                                              // 11
  virtual uint8_t GetSamplingMode() { return 2; }                     // 58
};
