// sscrollbar: the skinned vertical scroll bar.
//   TScrollBar      an integer range (minimum, maximum), a page size, a
//                   position kept in the range, line, page and wheel steps,
//                   made of four children: the "Min" and "Max" buttons
//                   (either may be absent by its skin), the "Body" button
//                   filling the track and the draggable "Roller" above it.
//                   A position change fires the change event, lays the
//                   parts out, then fires the scroll event. The roller is at
//                   least 9 pixels long; a body click pages towards the live
//                   cursor (or jumps to it with a page step below 1); the
//                   parts repeat while held, as buttons do.
//   TRollerElement  the roller: a left press captures the mouse and
//                   remembers the press point and position; moves drag the
//                   bar's position by the pixel distance.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "setup/ui/selements.h"

class TScrollBar;

class TRollerElement : public TButton {
 public:
  std::wstring ClassName() const override { return L"TRollerElement"; }
  void MouseMove(TPoint point, const TMouseRecord& rec) override;    // 19
  void MouseUp(TPoint point, const TMouseRecord& rec) override;      // 21
  void MouseDown(TPoint point, const TMouseRecord& rec) override;    // 22
  TScrollBar* GetScrollBar();

  TPoint PressPoint{0, 0};
  int32_t PressPosition = 0;
};

class TScrollBar : public TVisualElement {
 public:
  using TNotify = std::function<void(TVisualElement& sender)>;

  std::wstring ClassName() const override { return L"TScrollBar"; }
  void AfterConstruction() override;
  void ChangeScale(int32_t oldDpi) override;                          // 4
  void MouseWheel(TPoint point, const TWheelInfo& rec) override;      // 20
  const TSkinClassRef& RequiredSkinClass() const override;            // 31
  void SetBoundsPx(const TRect& rect) override;                       // 43
  void MoveBoundsRel(int32_t dx, int32_t dy) override;                // 44
  IRawElementProviderSimple* CreateAutomationProvider() override;  // 36

  virtual void JumpToPoint(TPoint point);                             // 58
  virtual int32_t GetTrackEnd();                                      // 59
  virtual int32_t GetTrackStart();                                    // 60
  virtual int32_t GetPartLength(TButton* button);                     // 61
  virtual void LayoutParts();                                         // 62
  virtual void DoChange();                                            // 63
  virtual void DoScroll();                                            // 64
  virtual void WheelScroll(const TWheelInfo& rec);                    // 65
  virtual bool IsVertical() { return true; }                          // 66

  void SetPosition(int32_t value);
  void SetMin(int32_t value);
  void SetMax(int32_t value);
  void SetPageSize(int32_t value);
  void SetLineStep(int32_t value) { LineStep = value; }
  void SetPageStep(int32_t value) { PageStep = value; }
  void SetPositionFraction(double fraction);
  void DragTo(int32_t start, int32_t distance);
  int32_t GetRollerLength();
  double GetPixelsPerUnit();
  int32_t GetWheelDistance(const TWheelInfo& rec);
  void StepBack();
  void StepForward();
  void BodyClicked();
  void DoMouseWheel(TPoint point, const TWheelInfo& rec) { MouseWheel(point, rec); }
  TScrollbarSkin& GetSkin() const { return *static_cast<TScrollbarSkin*>(Skin); }

  int32_t Minimum = 0;
  int32_t Maximum = 0;
  int32_t LineStep = 0;
  int32_t PageStep = 0;
  int32_t PageSize = 0;
  int32_t Position = 0;
  TNotify OnChange;
  TNotify OnScroll;
  TButton* MinButton = nullptr;
  TButton* MaxButton = nullptr;
  TRollerElement* Roller = nullptr;
  TButton* Body = nullptr;
  int32_t WheelStep = 10;
  int32_t WheelUsesAmount = 1;
};
