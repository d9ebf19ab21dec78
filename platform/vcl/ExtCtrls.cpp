/*
 * Draws and runs a set of form components on plain GDI, a window timer and the shell's
 * notification area. The setters store a value and then start the step that makes it take effect:
 * a repaint, a realignment, a new button layout or a rebuilt timer. Graphic controls paint on the
 * device context they are handed, while the tray icon gets its events through a utility window of
 * its own. Its animation uses the timer component here, which in turn wraps the global ::TTimer.
 * State kept between calls guards the order of events: a programmatic change in a radio group
 * raises no click, and a splitter drag lives from button down to button up.
 */
#include "platform/vcl/ExtCtrls.h"

#include <shellapi.h>

#include <algorithm>

namespace vcl {

namespace {

// Edge flags of DrawEdge for one bevel cut.
UINT BevelEdge(TBevelCut cut) {
  // Each flag gives a single one-pixel edge, so TPanel::Paint can build a wider bevel by drawing
  // it again on a rectangle shrunk by one pixel.
  switch (cut) {
    case bvLowered: return BDR_SUNKENOUTER;
    case bvRaised: return BDR_RAISEDINNER;
    default: return 0;
  }
}

// LineTo leaves out its end point, so a line from 0 to w covers pixels 0 to w - 1. The old pen
// goes back before DeleteObject, because GDI does not delete an object that is still selected.
void FrameLine(HDC dc, int x1, int y1, int x2, int y2, TColor color) {
  HPEN pen = CreatePen(PS_SOLID, 1, ColorToRGB(color));
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
  SelectObject(dc, old);
  DeleteObject(pen);
}

}  // namespace

// ---------------------------------------------------------------- TPanel

TPanel::TPanel(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 185, 41); }

void TPanel::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.Style |= WS_CLIPCHILDREN;
}

// For settings that change the inset computed in AdjustClientRect: aligned children must move as
// well as the panel repaint. Caption settings need only the repaint.
void TPanel::Changed() {
  Realign();
  Invalidate();
}

void TPanel::SetBevelOuter(TBevelCut value) { FBevelOuter = value; Changed(); }
void TPanel::SetBevelInner(TBevelCut value) { FBevelInner = value; Changed(); }
void TPanel::SetBevelWidth(int value) { FBevelWidth = value; Changed(); }
void TPanel::SetBorderWidth(int value) { FBorderWidth = value; Changed(); }
void TPanel::SetAlignment(TAlignment value) { FAlignment = value; Invalidate(); }
void TPanel::SetShowCaption(bool value) { FShowCaption = value; Invalidate(); }

// The inset must equal what Paint uses up, or children would cover the bevels. With both bevels
// present, a bevel width of 2 and a border of 3, the inset is 3 + 2 + 2 = 7, and a 185 by 41 area
// shrinks to 171 by 27. A bvSpace bevel counts too; sizes stop at 0.
void TPanel::AdjustClientRect(TBounds& rect) {
  int inset = FBorderWidth;
  if (FBevelOuter != bvNone) inset += FBevelWidth;
  if (FBevelInner != bvNone) inset += FBevelWidth;
  rect.Left += inset;
  rect.Top += inset;
  rect.Width = std::max(0, rect.Width - 2 * inset);
  rect.Height = std::max(0, rect.Height - 2 * inset);
}

void TPanel::Paint(HDC dc) {
  RECT r{0, 0, ClientWidth(), ClientHeight()};
  for (TBevelCut cut : {FBevelOuter, FBevelInner}) {
    if (cut == bvNone) continue;
    for (int i = 0; i < FBevelWidth; ++i) {
      // bvSpace draws nothing but still shrinks the rectangle, leaving a plain gap as wide as a
      // bevel.
      if (cut != bvSpace) DrawEdge(dc, &r, BevelEdge(cut), BF_RECT);
      InflateRect(&r, -1, -1);
    }
  }
  InflateRect(&r, -FBorderWidth, -FBorderWidth);
  if (!FShowCaption) return;
  const std::wstring text = Text();
  // DT_VCENTER works only together with DT_SINGLELINE, so a caption is never wrapped.
  UINT flags = DT_SINGLELINE | DT_VCENTER | DT_EXPANDTABS;
  flags |= FAlignment == taCenter ? DT_CENTER : FAlignment == taRightJustify ? DT_RIGHT : DT_LEFT;
  DrawTextW(dc, text.c_str(), -1, &r, flags);
}

// ---------------------------------------------------------------- TBevel

TBevel::TBevel(TComponent* owner) : TGraphicControl(owner) { SetBounds(0, 0, 50, 50); }

void TBevel::SetShape(TBevelShape value) {
  FShape = value;
  Invalidate();
}

void TBevel::SetStyle(TBevelStyle value) {
  FStyle = value;
  Invalidate();
}

void TBevel::Paint(HDC dc) {
  // Light is taken to come from the top left: shadow before highlight looks like a groove, the
  // reverse like a ridge.
  const TColor first = FStyle == bsLowered ? clBtnShadow : clBtnHighlight;
  const TColor second = FStyle == bsLowered ? clBtnHighlight : clBtnShadow;
  const int w = Width(), h = Height();
  RECT r{0, 0, w, h};
  switch (FShape) {
    case bsBox:
      DrawEdge(dc, &r, FStyle == bsLowered ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
      break;
    case bsFrame:
      DrawEdge(dc, &r, FStyle == bsLowered ? EDGE_ETCHED : EDGE_BUMP, BF_RECT);
      break;
    case bsTopLine:
      FrameLine(dc, 0, 0, w, 0, first);
      FrameLine(dc, 0, 1, w, 1, second);
      break;
    case bsBottomLine:
      // The pair of lines fills the last two rows; with a height of 50 these are rows 48 and 49.
      FrameLine(dc, 0, h - 2, w, h - 2, first);
      FrameLine(dc, 0, h - 1, w, h - 1, second);
      break;
    case bsLeftLine:
      FrameLine(dc, 0, 0, 0, h, first);
      FrameLine(dc, 1, 0, 1, h, second);
      break;
    case bsRightLine:
      FrameLine(dc, w - 2, 0, w - 2, h, first);
      FrameLine(dc, w - 1, 0, w - 1, h, second);
      break;
    case bsSpacer:
      break;
  }
}

// ---------------------------------------------------------------- TRadioGroup

TRadioGroup::TRadioGroup(TComponent* owner) : TGroupBox(owner) {}

// Rebuilds all the buttons. FUpdating stays set meanwhile, so that a click event raised by
// SetChecked is ignored by ButtonClick and no Click reaches the program.
void TRadioGroup::SetItems(const std::vector<std::wstring>& items) {
  FUpdating = true;
  for (TRadioButton* button : FButtons) TComponent::Free(button);
  FButtons.clear();
  FItems = items;
  for (const std::wstring& item : FItems) {
    auto* button = new TRadioButton(this);
    button->SetCaption(item);
    button->OnClick = [this](TObject* sender) { ButtonClick(sender); };
    button->SetParent(this);
    FButtons.push_back(button);
  }
  // The selection survives by position, not by text: index 2 stays if there are at least three new
  // items, otherwise nothing is selected.
  if (FItemIndex >= static_cast<int>(FItems.size())) FItemIndex = -1;
  if (FItemIndex >= 0) FButtons[FItemIndex]->SetChecked(true);
  FUpdating = false;
  ArrangeButtons();
}

// Any index out of range means no selection. ButtonClick ignores events while FUpdating is set, so
// choosing an item from code does not call Click.
void TRadioGroup::SetItemIndex(int index) {
  if (index < -1 || index >= static_cast<int>(FItems.size())) index = -1;
  FItemIndex = index;
  FUpdating = true;
  if (index >= 0) {
    FButtons[index]->SetChecked(true);
  } else {
    for (TRadioButton* button : FButtons) button->SetChecked(false);
  }
  FUpdating = false;
}

void TRadioGroup::SetColumns(int columns) {
  // The lower limit also keeps the divisions by FColumns in ArrangeButtons valid.
  FColumns = std::clamp(columns, 1, 16);
  ArrangeButtons();
}

void TRadioGroup::ButtonClick(TObject* sender) {
  if (FUpdating) return;
  auto it = std::find(FButtons.begin(), FButtons.end(), sender);
  if (it == FButtons.end()) return;
  // The index is stored before Click, so a click handler already reads the new ItemIndex.
  FItemIndex = static_cast<int>(it - FButtons.begin());
  Click();
}

void TRadioGroup::Resize() {
  ArrangeButtons();
  TGroupBox::Resize();
}

void TRadioGroup::FontChanged() {
  TGroupBox::FontChanged();
  ArrangeButtons();
}

// Fills column by column, rounding the rows up. Five items in two columns give (5 + 2 - 1) / 2 = 3
// rows: items 0 to 2 go left, 3 and 4 right. In a group 185 wide each button is 87 wide, and item
// 4 starts at 87 + 8 = 95 in the second row.
void TRadioGroup::ArrangeButtons() {
  if (FButtons.empty()) return;
  // The screen's context serves only to measure the font; the former font is selected back before
  // the context is released.
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, Font().Handle());
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  const int count = static_cast<int>(FButtons.size());
  const int perColumn = (count + FColumns - 1) / FColumns;
  const int buttonWidth = (Width() - 10) / FColumns;
  // The height below the caption is shared evenly and half the remainder goes on top. Height 107
  // with 13-pixel text leaves 89: three rows of 29, and a top margin of 14 + 1 = 15.
  const int free = Height() - tm.tmHeight - 5;
  const int buttonHeight = free / perColumn;
  const int topMargin = tm.tmHeight + 1 + (free % perColumn) / 2;
  for (int i = 0; i < count; ++i)
    FButtons[i]->SetBounds((i / perColumn) * buttonWidth + 8,
                           (i % perColumn) * buttonHeight + topMargin, buttonWidth, buttonHeight);
}

// ---------------------------------------------------------------- TTimer

TTimer::TTimer(TComponent* owner) : TComponent(owner) {}

TTimer::~TTimer() = default;

// FEnabled is stored first because UpdateTimer reads it. Without a handler or with interval 0
// there is still no system timer, and the value waits for the next rebuild.
void TTimer::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  if (FTimer) {
    FTimer->ChangeEnabled(value);
  } else {
    UpdateTimer();
  }
}

void TTimer::SetInterval(uint32_t value) {
  if (value == FInterval) return;
  FInterval = value;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
  FOnTimer = std::move(handler);
  UpdateTimer();
}

// A new system timer (the common timer has a fixed interval). Replacing
// it from inside its own tick is safe: the common timer calls a copy of
// its method and touches nothing after it.
void TTimer::UpdateTimer() {
  // Dropping the old timer first means that a zero interval or an empty handler leaves none
  // running.
  FTimer.reset();
  if (FInterval == 0 || !FOnTimer) return;
  FTimer = std::make_unique<::TTimer>(FInterval);
  FTimer->ChangeEnabled(FEnabled);
  // Handlers receive this component as the sender, not the wrapped timer.
  FTimer->SetOnTimer([this](TObject*) {
    if (FOnTimer) FOnTimer(this);
  });
}


// ----------------------------------------------------------------- TImage

TImage::TImage(TComponent* owner) : TGraphicControl(owner) {
  SetBounds(0, 0, 105, 105);
  FPicture.OnChange = [this] { Invalidate(); };
}

void TImage::SetStretch(bool value) { FStretch = value; Invalidate(); }
void TImage::SetCenter(bool value) { FCenter = value; Invalidate(); }
void TImage::SetProportional(bool value) { FProportional = value; Invalidate(); }

// A 200 by 100 picture in a 100 by 100 control, stretched in proportion: 100 * 100 is less than
// 100 * 200, so the width limits it and the size becomes 100 by 50. Centred, it lies from y = 25
// to 75. The comparison uses 64 bits so that large sizes cannot overflow.
RECT TImage::DestRect() const {
  int w = FPicture.Width(), h = FPicture.Height();
  if (FStretch && w > 0 && h > 0) {
    if (FProportional) {
      // The largest size of the picture's shape that fits.
      if (static_cast<int64_t>(Width()) * h < static_cast<int64_t>(Height()) * w) {
        // The height must be worked out before w is overwritten, since the scale depends on the
        // picture's own width; the other branch has the same order for h.
        h = MulDiv(h, Width(), w);
        w = Width();
      } else {
        w = MulDiv(w, Height(), h);
        h = Height();
      }
    } else {
      w = Width();
      h = Height();
    }
  }
  int x = 0, y = 0;
  if (FCenter) {
    // For a picture larger than the control this is negative, so it overhangs both sides equally.
    x = (Width() - w) / 2;
    y = (Height() - h) / 2;
  }
  return {x, y, x + w, y + h};
}

void TImage::Paint(HDC dc) {
  if (!FPicture.Graphic()) return;
  TCanvas canvas(dc);
  canvas.StretchDraw(DestRect(), *FPicture.Graphic());
}

// -------------------------------------------------------------- TPaintBox

TPaintBox::TPaintBox(TComponent* owner) : TGraphicControl(owner) { SetBounds(0, 0, 105, 105); }

void TPaintBox::Paint(HDC dc) {
  // The canvas is bound to the context only while OnPaint runs. Font and brush colour are set anew
  // each time, so what a handler did to them does not carry over.
  FCanvas.SetHandle(dc);
  FCanvas.Font().Assign(Font());
  FCanvas.Brush().Color = Color();
  if (OnPaint) OnPaint(this);
  FCanvas.SetHandle(nullptr);
}

// -------------------------------------------------------------- TSplitter

TSplitter::TSplitter(TComponent* owner) : TGraphicControl(owner) {
  SetBounds(0, 0, 3, 100);
  SetAlign(alLeft);
  SetCursor(crSizeWE);
}

// Edges must meet exactly: with alLeft, a panel at 0 that is 120 wide matches a splitter whose
// Left is 120. The first match in the parent's order wins.
TControl* TSplitter::ResizedControl() const {
  if (!Parent()) return nullptr;
  for (int i = 0; i < Parent()->ControlCount(); ++i) {
    TControl* c = Parent()->Controls(i);
    if (c == this || !c->Visible() || c->Align() != Align()) continue;
    const bool touches =
        (Align() == alLeft && c->Left() + c->Width() == Left()) ||
        (Align() == alRight && c->Left() == Left() + Width()) ||
        (Align() == alTop && c->Top() + c->Height() == Top()) ||
        (Align() == alBottom && c->Top() == Top() + Height());
    if (touches) return c;
  }
  return nullptr;
}

// The mouse position is signed, as a drag can leave the bar: 0xFFFB is -5. Adding the splitter's
// own position gives a parent coordinate, which stays right while the bar itself moves.
int TSplitter::ParentPos(LPARAM point) const {
  return Horizontal() ? Top() + static_cast<int16_t>(HIWORD(point))
                      : Left() + static_cast<int16_t>(LOWORD(point));
}

void TSplitter::DragTo(int position) {
  if (!FControl || !Parent()) return;
  // Measured from the button press, not from the last move, so limits hit on the way add no error.
  // Start size 120 and a move of +50 give 170 for a left-aligned control, 70 for a right-aligned
  // one.
  const int delta = position - FDownPos;
  const bool grows = Align() == alLeft || Align() == alTop;
  int size = FStartSize + (grows ? delta : -delta);
  // What the client-aligned control keeps: the parent less every other
  // control of the same axis.
  const int parentSize = Horizontal() ? Parent()->ClientHeight() : Parent()->ClientWidth();
  int others = 0;
  for (int i = 0; i < Parent()->ControlCount(); ++i) {
    TControl* c = Parent()->Controls(i);
    if (c == FControl || !c->Visible()) continue;
    const bool sameAxis = Horizontal() ? (c->Align() == alTop || c->Align() == alBottom)
                                       : (c->Align() == alLeft || c->Align() == alRight);
    if (sameAxis) others += Horizontal() ? c->Height() : c->Width();
  }
  // The splitter is itself among the others: in a parent 400 wide with a 3-pixel bar and MinSize
  // 30, the limit is 367. The lower limit is applied last and wins when the parent is too small
  // for both.
  size = std::min(size, parentSize - others - FMinSize);
  size = std::max(size, FMinSize);
  if (Horizontal()) {
    FControl->SetHeight(size);
  } else {
    FControl->SetWidth(size);
  }
}

void TSplitter::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
      // Null when nothing touches the bar; moves and the release then do nothing.
      FControl = ResizedControl();
      FDownPos = ParentPos(m.LParam);
      if (FControl) FStartSize = Horizontal() ? FControl->Height() : FControl->Width();
      break;
    case WM_MOUSEMOVE:
      SetCursor(Horizontal() ? crSizeNS : crSizeWE);
      if (FControl && (m.WParam & MK_LBUTTON)) DragTo(ParentPos(m.LParam));
      break;
    case WM_LBUTTONUP:
      if (FControl) {
        // The last DragTo needs FControl, so it runs before the pointer is cleared. OnMoved comes
        // once, at the end of the drag.
        DragTo(ParentPos(m.LParam));
        FControl = nullptr;
        if (OnMoved) OnMoved(this);
      }
      break;
    default:
      break;
  }
  TGraphicControl::WndProc(m);
}

void TSplitter::Paint(HDC dc) {
  RECT r{0, 0, Width(), Height()};
  FillRect(dc, &r, CachedBrush(Color()));
}

// -------------------------------------------------------------- TTrayIcon

TTrayIcon::TTrayIcon(TComponent* owner) : TComponent(owner) {
  FWindow = AllocateUtilWindow(TWindowMethod::Of<&TTrayIcon::WndProc>(this));
}

TTrayIcon::~TTrayIcon() {
  // The shell knows the icon by window and id, so it is removed while the window still exists.
  if (FAdded) Notify(NIM_DELETE, 0);
  DeallocateUtilWindow(FWindow);
}

void TTrayIcon::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == FPopupMenu) FPopupMenu = nullptr;
  if (component == FIcons) FIcons = nullptr;
}

bool TTrayIcon::Notify(DWORD action, UINT flags) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = FWindow;
  data.uID = IconId;
  data.uFlags = flags;
  data.uCallbackMessage = CallbackMessage;
  // The animation frame wins while it has a handle; otherwise the program's own icon shows.
  data.hIcon = FFrame.Handle() ? FFrame.Handle() : FIcon.Handle();
  lstrcpynW(data.szTip, FHint.c_str(), ARRAYSIZE(data.szTip));
  if (flags & NIF_INFO) {
    lstrcpynW(data.szInfoTitle, BalloonTitle.c_str(), ARRAYSIZE(data.szInfoTitle));
    lstrcpynW(data.szInfo, BalloonHint.c_str(), ARRAYSIZE(data.szInfo));
    data.uTimeout = BalloonTimeout;
    // Indexed by TBalloonFlags, so the order must follow that enumeration: bfWarning is 2 and
    // picks NIIF_WARNING.
    static constexpr DWORD InfoFlags[] = {NIIF_NONE, NIIF_INFO, NIIF_WARNING, NIIF_ERROR};
    data.dwInfoFlags = InfoFlags[BalloonFlags];
  }
  return Shell_NotifyIconW(action, &data) != 0;
}

void TTrayIcon::Update() {
  if (!FVisible) {
    if (FAdded) Notify(NIM_DELETE, 0);
    FAdded = false;
    return;
  }
  const UINT flags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  if (FAdded) {
    Notify(NIM_MODIFY, flags);
  } else {
    // FAdded follows the shell's answer, so a refused icon is tried again at the next Update.
    FAdded = Notify(NIM_ADD, flags);
  }
}

void TTrayIcon::SetVisible(bool value) {
  FVisible = value;
  Update();
}

void TTrayIcon::SetHint(const std::wstring& hint) {
  FHint = hint;
  if (FAdded) Update();
}

bool TTrayIcon::ShowBalloonHint() { return FAdded && Notify(NIM_MODIFY, NIF_INFO); }

void TTrayIcon::SetIconIndex(int index) {
  FIconIndex = index;
  // The index is kept even if no image could be fetched, but the shell is told only when there is
  // a new frame.
  if (FIcons && FIcons->GetIcon(index, FFrame)) Update();
}

void TTrayIcon::SetAnimate(bool value) {
  FAnimate = value;
  if (!FTimer) {
    // Made on first use and without an owner, since the unique_ptr alone frees it.
    FTimer = std::make_unique<TTimer>(nullptr);
    FTimer->SetOnTimer([this](TObject* sender) { AnimateStep(sender); });
  }
  FTimer->SetInterval(FAnimateInterval);
  FTimer->SetEnabled(value);
  if (!value) {
    // An empty frame makes Notify fall back to the program's icon.
    FFrame.SetHandle(nullptr);
    Update();
  }
}

void TTrayIcon::SetAnimateInterval(uint32_t value) {
  FAnimateInterval = value;
  if (FTimer) FTimer->SetInterval(value);
}

void TTrayIcon::AnimateStep(TObject*) {
  if (!FIcons || FIcons->Count() == 0) return;
  // Wraps round: with four images, index 3 is followed by 0. The check above keeps the divisor
  // from being 0.
  SetIconIndex((FIconIndex + 1) % FIcons->Count());
  if (OnAnimate) OnAnimate(this);
}

void TTrayIcon::WndProc(TMessage& m) {
  if (m.Msg != CallbackMessage) {
    m.Result = DefWindowProcW(FWindow, m.Msg, m.WParam, m.LParam);
    return;
  }
  switch (LOWORD(m.LParam)) {
    case WM_LBUTTONUP:
      if (OnClick) OnClick(this);
      break;
    case WM_LBUTTONDBLCLK:
      if (OnDblClick) OnDblClick(this);
      break;
    case WM_RBUTTONUP:
      if (FPopupMenu) {
        POINT point;
        GetCursorPos(&point);
        // Set before the menu opens, so its handlers can tell which component it was opened for.
        FPopupMenu->SetPopupComponent(this);
        FPopupMenu->Popup(point.x, point.y);
      }
      break;
    case NIN_BALLOONUSERCLICK:
      if (OnBalloonClick) OnBalloonClick(this);
      break;
    default:
      break;
  }
}

}  // namespace vcl
