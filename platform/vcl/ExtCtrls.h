// ExtCtrls: panels, bevels, radio groups and the component timer.
//   TPanel      a window of our own with raised/lowered bevels and a centred
//               caption (Windows has no native panel); the bevels and
//               BorderWidth narrow the area of aligned children;
//   TBevel      lines and boxes painted on the parent;
//   TRadioGroup a group box whose Items become radio buttons in Columns;
//   TTimer      a component over the common library's window timer.
//
// Threads: user-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/TimerUtil.h"
#include "platform/vcl/StdCtrls.h"

namespace vcl {

enum TBevelCut : uint8_t { bvNone, bvLowered, bvRaised, bvSpace };

class TPanel : public TWinControl {
 public:
  explicit TPanel(TComponent* owner);

  TBevelCut BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut value);
  TBevelCut BevelInner() const { return FBevelInner; }
  void SetBevelInner(TBevelCut value);
  int BevelWidth() const { return FBevelWidth; }
  void SetBevelWidth(int value);
  int BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment value);
  bool ShowCaption() const { return FShowCaption; }
  void SetShowCaption(bool value);

 protected:
  void CreateParams(TCreateParams& params) override;
  void AdjustClientRect(TBounds& rect) override;
  void Paint(HDC dc) override;

 private:
  void Changed();

  TBevelCut FBevelOuter = bvRaised;
  TBevelCut FBevelInner = bvNone;
  int FBevelWidth = 1;
  int FBorderWidth = 0;
  TAlignment FAlignment = taCenter;
  bool FShowCaption = true;
};

enum TBevelShape : uint8_t { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine,
                             bsSpacer };
enum TBevelStyle : uint8_t { bsLowered, bsRaised };

class TBevel : public TGraphicControl {
 public:
  explicit TBevel(TComponent* owner);
  TBevelShape Shape() const { return FShape; }
  void SetShape(TBevelShape value);
  TBevelStyle Style() const { return FStyle; }
  void SetStyle(TBevelStyle value);

 protected:
  void Paint(HDC dc) override;

 private:
  TBevelShape FShape = bsBox;
  TBevelStyle FStyle = bsLowered;
};

class TRadioGroup : public TGroupBox {
 public:
  explicit TRadioGroup(TComponent* owner);

  const std::vector<std::wstring>& Items() const { return FItems; }
  void SetItems(const std::vector<std::wstring>& items);
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int index);
  int Columns() const { return FColumns; }
  void SetColumns(int columns);
  // The radio button of an item (for focus and tests).
  TRadioButton* Buttons(int index) const { return FButtons[index]; }

 protected:
  void Resize() override;
  void FontChanged() override;

 private:
  void ArrangeButtons();
  void ButtonClick(TObject* sender);

  std::vector<std::wstring> FItems;
  std::vector<TRadioButton*> FButtons;
  int FItemIndex = -1;
  int FColumns = 1;
  bool FUpdating = false;
};

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t value);
  const TNotifyEvent& OnTimer() const { return FOnTimer; }
  void SetOnTimer(TNotifyEvent handler);

 private:
  void UpdateTimer();

  std::unique_ptr<::TTimer> FTimer;
  TNotifyEvent FOnTimer;
  bool FEnabled = true;
  uint32_t FInterval = 1000;
};

}  // namespace vcl
