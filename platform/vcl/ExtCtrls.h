// ExtCtrls: panels, bevels, radio groups, the component timer, pictures
// on forms and the tray icon.
//   TPanel      a window of our own with raised/lowered bevels and a centred
//               caption (Windows has no native panel); the bevels and
//               BorderWidth narrow the area of aligned children;
//   TBevel      lines and boxes painted on the parent;
//   TRadioGroup a group box whose Items become radio buttons in Columns;
//   TTimer      a component over the common library's window timer;
//   TImage      a picture painted on the parent (stretched, centred or
//               proportional);
//   TPaintBox   a rectangle the program paints in OnPaint;
//   TSplitter   a bar aligned beside a control of the same alignment that
//               resizes it when dragged (never below MinSize, and leaving
//               MinSize to the client-aligned control);
//   TTrayIcon   an icon in the notification area (Shell_NotifyIconW): hint,
//               balloon, animation through an image list, clicks and a
//               pop-up menu; removed when hidden or freed.
//
// Threads: user-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/TimerUtil.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/Pictures.h"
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

class TImage : public TGraphicControl {
 public:
  explicit TImage(TComponent* owner);

  // Changes repaint the image.
  TPicture& Picture() { return FPicture; }
  bool Stretch() const { return FStretch; }
  void SetStretch(bool value);
  bool Center() const { return FCenter; }
  void SetCenter(bool value);
  // With Stretch: keeps the picture's aspect ratio.
  bool Proportional() const { return FProportional; }
  void SetProportional(bool value);
  // Where the picture goes in the control's own coordinates.
  RECT DestRect() const;

 protected:
  void Paint(HDC dc) override;

 private:
  TPicture FPicture;
  bool FStretch = false;
  bool FCenter = false;
  bool FProportional = false;
};

class TPaintBox : public TGraphicControl {
 public:
  explicit TPaintBox(TComponent* owner);
  // The canvas while OnPaint runs (its origin is the box's corner).
  TCanvas& Canvas() { return FCanvas; }
  TNotifyEvent OnPaint;

 protected:
  void Paint(HDC dc) override;

 private:
  TCanvas FCanvas;
};

class TSplitter : public TGraphicControl {
 public:
  explicit TSplitter(TComponent* owner);
  int MinSize() const { return FMinSize; }
  void SetMinSize(int value) { FMinSize = value; }
  // The control it resizes: the visible sibling of the same alignment
  // whose edge touches the splitter, or null.
  TControl* ResizedControl() const;
  TNotifyEvent OnMoved;
  void WndProc(TMessage& message) override;

 protected:
  void Paint(HDC dc) override;

 private:
  bool Horizontal() const { return Align() == alTop || Align() == alBottom; }
  int ParentPos(LPARAM point) const;
  void DragTo(int position);

  int FMinSize = 30;
  TControl* FControl = nullptr;
  int FDownPos = 0, FStartSize = 0;
};

enum TBalloonFlags : uint8_t { bfNone, bfInfo, bfWarning, bfError };

class TTrayIcon : public TComponent {
 public:
  explicit TTrayIcon(TComponent* owner);
  ~TTrayIcon() override;

  // Shown (added to the notification area) while Visible.
  bool Visible() const { return FVisible; }
  void SetVisible(bool value);
  TIcon& Icon() { return FIcon; }
  // Call after changing Icon.
  void IconChanged() { Update(); }
  const std::wstring& Hint() const { return FHint; }
  void SetHint(const std::wstring& hint);
  std::wstring BalloonTitle;
  std::wstring BalloonHint;
  TBalloonFlags BalloonFlags = bfNone;
  uint32_t BalloonTimeout = 10000;
  // Shows the balloon (title, text, flags); false when the shell refused.
  bool ShowBalloonHint();

  // Animation: with Animate set the icon steps through Icons every
  // AnimateInterval milliseconds (the list is not owned).
  TImageList* Icons() const { return FIcons; }
  void SetIcons(TImageList* icons) { FIcons = icons; }
  int IconIndex() const { return FIconIndex; }
  void SetIconIndex(int index);
  bool Animate() const { return FAnimate; }
  void SetAnimate(bool value);
  uint32_t AnimateInterval() const { return FAnimateInterval; }
  void SetAnimateInterval(uint32_t value);

  // Shown at the pointer on a right click (not owned).
  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* menu) { FPopupMenu = menu; }

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnBalloonClick;
  TNotifyEvent OnAnimate;

  // The window that receives the icon's messages and its id (tests).
  HWND Window() const { return FWindow; }
  static constexpr UINT IconId = 1;
  static constexpr UINT CallbackMessage = WM_APP + 0x310;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void Update();
  bool Notify(DWORD action, UINT flags);
  void WndProc(TMessage& message);
  void AnimateStep(TObject* sender);

  HWND FWindow = nullptr;
  bool FVisible = false;
  bool FAdded = false;
  TIcon FIcon;
  TIcon FFrame;
  std::wstring FHint;
  TImageList* FIcons = nullptr;
  int FIconIndex = 0;
  bool FAnimate = false;
  uint32_t FAnimateInterval = 1000;
  std::unique_ptr<TTimer> FTimer;
  TPopupMenu* FPopupMenu = nullptr;
};

}  // namespace vcl
