/*
 * Turns window messages for mouse, wheel and keys into calls on a form's elements, and works out
 * hit codes and the cursor. Input passes a fixed chain: the form must accept input, showing child
 * forms are asked first, then mouse input goes to the captured element or the one found at the
 * point, and keys go to the focused one. The hot, pressed, captured and focused elements and the
 * last hit code are form state shared by these steps. Hit codes come from a coloured hit map when
 * the skin has one, otherwise from margins and border widths. Tab order is a circular walk of the
 * element tree.
 */
#include "setup/ui/sforminput.h"

#include <windows.h>

#include "common/TextUtil.h"
#include "setup/ui/sapplication.h"
#include "setup/ui/sautomationcreator.h"
#include "setup/ui/sformwindow.h"

// ---------------------------------------------------------------- arithmetic

int32_t HitCodeToSystem(int32_t code) {
  // Indexed by the hit code itself, so the order must match the hc constants; a new code needs its
  // entry in HitCodeCursor's table too.
  static const int32_t Codes[] = {HTTRANSPARENT, HTCLIENT, HTCAPTION,    HTTOPLEFT, HTTOP,        HTTOPRIGHT,
                                  HTLEFT,        HTRIGHT,  HTBOTTOMLEFT, HTBOTTOM,  HTBOTTOMRIGHT};
  return code >= hcClient && code <= hcBottomRight ? Codes[code] : HTTRANSPARENT;
}

TCursorKind HitCodeCursor(int32_t code) {
  // Same index as the table in HitCodeToSystem. Opposite corners share a cursor kind: codes 3 and
  // 10 both give 9, codes 5 and 8 both give 7.
  static const TCursorKind Kinds[] = {0, 0, 0, 9, 8, 7, 10, 10, 7, 8, 9};
  return code >= 0 && code <= hcBottomRight ? Kinds[code] : 0;
}

// Maps a window coordinate to a hit map coordinate as a stretched frame does: margins keep their
// size and only the middle is scaled. With margins 10 and 10, picture 50 and window 200, 5 stays
// 5, 195 becomes 45, and 100 becomes 10 + 90 * 30 / 180 = 25.
int32_t MapHitMapAxis(int32_t v, int32_t lowMargin, int32_t highMargin, int32_t pictureSize, int32_t windowSize) {
  if (v < lowMargin) return v;
  // Measured from the far edge. In the same example 190 is the first coordinate of the high margin
  // and maps to 40, the first one of the picture's margin.
  if (v > windowSize - highMargin - 1) return v + pictureSize - windowSize;
  // 64-bit, because the product of offset and picture length below could overflow 32 bits.
  const int64_t innerPicture = int64_t(pictureSize) - lowMargin - highMargin;
  int64_t innerWindow = int64_t(windowSize) - lowMargin - highMargin;
  if (innerWindow <= 0) innerWindow = 1;
  return lowMargin + int32_t((int64_t(v) - lowMargin) * innerPicture / innerWindow);
}

// The map's colour names a zone and the point's place in the window settles which code it means.
// For a resizable 400 x 300 window, 0x00FFFF at (10, 290) is below 150 and left of 200, so it
// gives hcBottomLeft.
int32_t HitMapColourCode(TBGRAColor colour, TPoint point, TPoint size, int32_t captionHeight, int32_t topMargin,
                         bool resizable) {
  // Drops the alpha byte, so the comparisons see colour only.
  const uint32_t c = colour & 0xFFFFFF;
  const bool inCaption = point.y < captionHeight && point.y >= topMargin;
  // Unlike white below, this colour ignores topMargin: it is caption right up to the window's top.
  if (c == 0xFF0000) return point.y < captionHeight ? hcCaption : hcClient;
  if (c == 0xFFFFFF) return inCaption ? hcCaption : hcClient;
  if (resizable) {
    const bool upper = point.y <= size.y / 2, left = point.x <= size.x / 2;
    if (c == 0x00FFFF) return upper ? (left ? hcTopLeft : hcTopRight) : (left ? hcBottomLeft : hcBottomRight);
    if (c == 0xFF00FF) return upper ? hcTop : hcBottom;
    if (c == 0xFFFF00) return left ? hcLeft : hcRight;
    return hcNowhere;
  }
  // A window that cannot be resized treats the edge colours as plain caption or client; black
  // outside the caption band belongs to nothing.
  if (inCaption) return hcCaption;
  return c != 0 ? hcClient : hcNowhere;
}

namespace {

// Points outside the picture count as transparent, which lets ProbeFrameCorner step over the edge
// without its own bounds checks. Alpha is the top byte, and values up to 10 still count as
// transparent.
bool TransparentAt(const TImage& picture, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= picture.Width || y >= picture.Height || !picture.Pixels) return true;
  return (picture.GetPixel(x, y) >> 24) <= 10;
}

}  // namespace

// Finds the outline of a rounded corner from the picture's alpha. From an opaque pixel it steps
// outwards along each axis, up to border pixels; meeting transparency means the point lies on the
// rim. With border 4, dx -1 and x 2, the third step reaches x -1, outside the picture, so code is
// returned.
int32_t ProbeFrameCorner(const TImage& picture, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t border,
                         int32_t code) {
  if (TransparentAt(picture, x, y)) return hcNowhere;
  for (int32_t i = 1; i <= border; ++i)
    if (TransparentAt(picture, x + i * dx, y) || TransparentAt(picture, x, y + i * dy)) return code;
  return hcNowhere;
}

// Relies on Windows numbering down, up and double click in a row for left, right and middle.
// Offset 4 gives button 2 and kind 1, a right button release. Offsets are unsigned, so a message
// below the base wraps to a huge value and is refused.
bool DecodeMouseButton(uint32_t offset, int32_t& button, int32_t& kind) {
  if (offset > 8) return false;
  button = int32_t(offset / 3) + 1;
  kind = int32_t(offset % 3);
  return true;
}

// ---------------------------------------------------------------- TForm: messages

namespace {

// Sets a flag for its lifetime.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& flag) : FFlag(flag) { FFlag = true; }
  // Clears the flag instead of restoring its former value, so guards on the same flag must not be
  // nested.
  ~TFlagGuard() { FFlag = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& FFlag;
};

// Coordinates are signed 16-bit values: a monitor left of or above the primary one gives
// negatives. Without the int16_t cast, -10 would arrive as 65526.
TPoint SignedPoint(LPARAM lParam) {
  return {int32_t(int16_t(LOWORD(lParam))), int32_t(int16_t(HIWORD(lParam)))};
}

// Holds an element in the current-element slot of a kind of mouse call (0
// move, 1 wheel, 2 down, 3 up) for the length of the call.
class TMouseCallSlot {
 public:
  TMouseCallSlot(int kind, TVisualElement* element) : FKind(kind) { MouseCallElements[kind] = element; }
  // Empties the slot rather than putting back an earlier element.
  ~TMouseCallSlot() { MouseCallElements[FKind] = nullptr; }
  TMouseCallSlot(const TMouseCallSlot&) = delete;
  TMouseCallSlot& operator=(const TMouseCallSlot&) = delete;

 private:
  int FKind;
};

// The visitors of the element searches; the argument points at one of these.
struct TMouseVisit {
  TForm* Form;
  // The pointers refer to the dispatching method's arguments, so a visit is valid only during its
  // search. A search leaves null what its visitor does not read.
  const TMouseRecord* Record;
  const TWheelInfo* Wheel;
  // Used by GetHitTestCode alone: starts as the form's own code and may be replaced by an
  // element's answer.
  int32_t Code;
};

}  // namespace

// Offers an event to the showing child forms in list order and stops at the first that takes it;
// true means the caller must not process it further.
template <class F>
bool TForm::PreviewChildForms(F ask) {
  for (size_t i = 0; i < ChildForms.size();) {
    TForm* child = ChildForms[i];
    if (child->IsShowing() && ask(*child)) return true;
    // The call may have removed the child from the list. Then the next one has slid into place i,
    // so the index advances only while the same child is still there.
    if (i < ChildForms.size() && ChildForms[i] == child) ++i;
  }
  return false;
}

void TForm::WMNCHitTest(TWindowMessage& message, bool& handled) {
  const TPoint point = ScreenToClient(SignedPoint(message.LParam));
  // Left unhandled, so points left of or above the client area get the default treatment.
  if (point.x < 0 || point.y < 0) return;
  handled = true;
  message.Result = HitCodeToSystem(UpdateHitCode(point));
}

void TForm::ButtonDown(TPoint point, const TMouseRecord& rec) {
  const int32_t code = GetHitTestCode(point);
  // A press on the caption or a resize edge still reaches child forms and a captured element, but
  // no element is searched for under it.
  DispatchMouseDown(point, rec, code >= hcCaption && code <= hcBottomRight);
}

void TForm::WMNCMouse(TWindowMessage& message, bool&) {
  // Passed on: the system moves and sizes the window from the hit codes.
  int32_t button = 0, kind = 0;
  if (!DecodeMouseButton(message.Msg - WM_NCLBUTTONDOWN, button, kind)) return;
  // Non-client messages carry screen coordinates, whereas the button messages in WMMouse carry
  // client ones.
  const TPoint point = ScreenToClient(SignedPoint(message.LParam));
  if (kind == 1)
    DispatchMouseUp(point, {button, false});
  else
    ButtonDown(point, {button, kind == 2});
}

void TForm::WMMouse(TWindowMessage& message, bool& handled) {
  message.Result = 1;
  // A disabled form leaves everything but moves unhandled. A locked form goes on and marks the
  // message handled; AcceptsInput then refuses it, so the input is swallowed.
  if (!GetEnabled() && !LockForm && message.Msg != WM_MOUSEMOVE) return;
  handled = true;
  const bool wheel = message.Msg == WM_MOUSEWHEEL || message.Msg == WM_MOUSEHWHEEL;
  TPoint point = SignedPoint(message.LParam);
  // A maximized window needs its client points shifted by the skin's outer margins. Wheel points
  // are excluded because they are screen coordinates, converted later in HandleWheelMessage.
  if (WindowState == wmMaximized && !wheel) {
    const TRect outer = GetSkinRect(FormSkin().OuterMargins);
    point.x += outer.left;
    point.y += outer.top;
  }
  int32_t button = 0, kind = 0;
  if (message.Msg == WM_MOUSEMOVE) {
    const WPARAM keys = message.WParam;
    TMouseRecord rec;
    // Only one button is reported for a move; with several held, left wins over right and right
    // over middle.
    rec.Button = (keys & MK_LBUTTON) ? 1 : (keys & MK_RBUTTON) ? 2 : (keys & MK_MBUTTON) ? 3 : 0;
    DispatchMouseMove(point, rec);
  } else if (wheel) {
    HandleWheelMessage(true, point, message);
  } else if (DecodeMouseButton(message.Msg - WM_LBUTTONDOWN, button, kind)) {
    if (kind == 1)
      DispatchMouseUp(point, {button, false});
    else
      ButtonDown(point, {button, kind == 2});
  }
  // Windows reports a leave once per request, so the request is made again on the first mouse
  // message after WMMouseLeave has reset the flag.
  if (!LeaveTracking && !IsLayeredState() && FWindow) {
    LeaveTracking = true;
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, FWindow, 0};
    TrackMouseEvent(&track);
  }
  // Comes after the dispatch, so the hint logic gets the element that is hot now.
  if (TApplication* app = Application()) app->HintPointerActivity(FHot);
  message.Result = 0;
}

void TForm::WMMouseLeave(TWindowMessage& message, bool& handled) {
  LeaveTracking = false;
  SetHotElement(nullptr);
  if (TApplication* app = Application()) app->HintPointerActivity(nullptr);
  handled = true;
  message.Result = 0;
}

void TForm::WMHScroll(TWindowMessage& message, bool& handled) {
  handled = true;
  message.Result = 0;
  const WORD code = LOWORD(message.WParam);
  // Only single line steps act as a horizontal wheel turn at the cursor, -1 for left and 1 for
  // right; other scroll codes are consumed without effect.
  if (code != SB_LINELEFT && code != SB_LINERIGHT) return;
  DispatchMouseWheel(GetCursorClientPos(), MakeWheelInfo(1, code == SB_LINELEFT ? -1 : 1));
}

void TForm::WMKey(TWindowMessage& message, bool& handled) {
  // Tells whether the raw message still goes to the focused element. It is false from the start on
  // a locked form and turns false when a child form takes the key.
  bool forward = !LockForm;
  if (!LockForm) {
    const uint8_t modifiers = TApplication::GetModifierState();
    if (message.Msg == WM_KEYDOWN || message.Msg == WM_SYSKEYDOWN) {
      DispatchKey({GetKeyAction(uint16_t(message.WParam), modifiers), modifiers}, forward);
    } else if (message.Msg == WM_CHAR) {
      const wchar_t character = wchar_t(message.WParam);
      // Control characters and DEL are not delivered as text, but may still yield an action on the
      // next line.
      if (character > 31 && character != 127) DispatchChar(character, forward);
      if (TKeyAction action = GetCharKeyAction(character, modifiers)) DispatchKey({action, modifiers}, forward);
    }
  }
  const UINT m = message.Msg;
  if (forward && ((m >= WM_KEYDOWN && m <= WM_CHAR) || (m >= WM_SYSKEYDOWN && m <= WM_SYSCHAR) || m == WM_IME_CHAR))
    DefaultKeyMessage(message);
  // WM_IME_CHAR lies outside this range: it is forwarded above, yet stays unhandled here.
  if (m >= WM_KEYFIRST && m <= 0x0109) {
    handled = true;
    message.Result = 0;
  }
}

void TForm::DefaultKeyMessage(const TWindowMessage& message) {
  if (!FFocused) return;
  MSG msg{};
  msg.hwnd = FWindow;
  msg.message = message.Msg;
  msg.wParam = message.WParam;
  msg.lParam = message.LParam;
  FFocused->KeyMessage(msg);
}

// ---------------------------------------------------------------- TForm: wheel

void TForm::HandleWheelMessage(bool redirect, TPoint screenPoint, const TWindowMessage& message) {
  if (redirect) {
    // The form receiving the wheel message need not be the one under the pointer, so it is handed
    // to that form. The nested call passes redirect false, which keeps two forms from sending it
    // back and forth.
    HWND under = WindowFromPoint(POINT{screenPoint.x, screenPoint.y});
    if (under != FWindow)
      if (TApplication* app = Application())
        if (auto* other = dynamic_cast<TForm*>(app->FindFormByHandle(under)))
          if (other != this && !other->IsClosePending()) {
            other->HandleWheelMessage(false, screenPoint, message);
            return;
          }
  }
  const TPoint point = ScreenToClient(screenPoint);
  // The cast keeps the sign, which is the direction of the turn.
  const int32_t delta = int16_t(HIWORD(message.WParam));
  const bool horizontal = message.Msg == WM_MOUSEHWHEEL;
  UINT lines = 1;
  if (!SystemParametersInfoW(horizontal ? SPI_GETWHEELSCROLLCHARS : SPI_GETWHEELSCROLLLINES, 0, &lines, 0))
    lines = 1;
  // Each wheel direction has its own remainder, so vertical and horizontal turns do not mix. The
  // system's "one page" setting, UINT_MAX, arrives here as -1.
  const TWheelInfo rec = MakeWheelRecord(WheelRemainders[horizontal ? 1 : 0], delta, horizontal, int32_t(lines));
  DispatchMouseWheel(point, rec);
}

// ---------------------------------------------------------------- TForm: mouse dispatch

bool TForm::AcceptsInput() {
  if (LockForm) return false;
  TApplication* app = Application();
  IApplicationForm* top = app ? app->TopModalForm() : nullptr;
  if (!top) return true;
  for (TForm* form = this; form; form = form->OwnerForm)
    if (form == top) return true;
  return false;
}

void TForm::DispatchMouseMove(TPoint point, const TMouseRecord& rec) {
  if (AcceptsInput() && !PreviewChildForms([&](TForm& child) { return child.PreviewMouseMove(point, rec); })) {
    if (FCaptured) {
      // A captured element gets moves from anywhere, but is shown as hot only while the point is
      // inside it.
      SetHotElement(FCaptured->ContainsPoint(point) ? FCaptured : nullptr);
      TMouseCallSlot slot(0, FCaptured);
      FCaptured->MouseMove(point, rec);
    } else {
      LastMousePoint = point;
      TMouseVisit visit{this, &rec, nullptr, 0};
      // The visitor captures nothing; its data travels as a pointer in query.Argument. The hot
      // element is set before MouseMove, so the handler already sees the new state.
      auto visitor = [](TFindQuery& query, TVisualElement& element) {
        auto& v = *reinterpret_cast<TMouseVisit*>(query.Argument);
        v.Form->SetHotElement(&element);
        TMouseCallSlot slot(0, &element);
        element.MouseMove(query.Point, *v.Record);
        return true;
      };
      if (!FindElementAtPoint(point, true, visitor, reinterpret_cast<intptr_t>(&visit))) SetHotElement(nullptr);
    }
  }
  // Runs even when the move was refused or taken by a child form.
  UpdateCursor(false);
}

void TForm::DispatchMouseDown(TPoint point, const TMouseRecord& rec, bool skipElements) {
  if (!AcceptsInput()) return;
  if (!PreviewChildForms([&](TForm& child) { return child.PreviewMouseDown(point, rec); })) {
    if (FCaptured) {
      SetHotElement(FCaptured->ContainsPoint(point) ? FCaptured : nullptr);
      TMouseCallSlot slot(2, FCaptured);
      FCaptured->MouseDown(point, rec);
    } else {
      LastMousePoint = point;
      if (!skipElements) {
        TMouseVisit visit{this, &rec, nullptr, 0};
        auto visitor = [](TFindQuery& query, TVisualElement& element) {
          auto& v = *reinterpret_cast<TMouseVisit*>(query.Argument);
          TForm& form = *v.Form;
          form.SetHotElement(&element);
          // Set before MouseDown runs and cleared by DispatchMouseUp after MouseUp, so both
          // handlers can see which element is pressed.
          form.FPressed = &element;
          TVisualElement* focused = form.FFocused;
          // The focused element loses focus only when the press is outside it and its descendants,
          // and both the element and the form agree to drop it.
          if (focused && focused != &element && !element.HasAncestor(focused) &&
              focused->DropsFocusOnOutsideClick() && form.ClearFocusOnOutsideClick())
            form.SetFocusedControl(nullptr);
          TMouseCallSlot slot(2, &element);
          element.MouseDown(query.Point, *v.Record);
          return true;
        };
        const bool pressed = FindElementAtPoint(point, false, visitor, reinterpret_cast<intptr_t>(&visit));
        TApplication* app = Application();
        // FPressed is tested again because the element's MouseDown handler may have changed it.
        if (pressed && FPressed && app && app->RecordUIAutomation)
          GetUIALog().RecordClick(ClientToScreen(point), rec, *FPressed);
      }
    }
  }
  UpdateCursor(false);
}

void TForm::DispatchMouseUp(TPoint point, const TMouseRecord& rec) {
  if (!AcceptsInput()) return;
  if (!PreviewChildForms([&](TForm& child) { return child.PreviewMouseUp(point, rec); })) {
    if (FCaptured) {
      SetHotElement(FCaptured->ContainsPoint(point) ? FCaptured : nullptr);
      TMouseCallSlot slot(3, FCaptured);
      FCaptured->MouseUp(point, rec);
    } else {
      LastMousePoint = point;
      TMouseVisit visit{this, &rec, nullptr, 0};
      auto visitor = [](TFindQuery& query, TVisualElement& element) {
        auto& v = *reinterpret_cast<TMouseVisit*>(query.Argument);
        {
          // The inner block ends the slot's life right after MouseUp, before the pressed element
          // is cleared.
          TMouseCallSlot slot(3, &element);
          element.MouseUp(query.Point, *v.Record);
        }
        v.Form->FPressed = nullptr;
        return true;
      };
      FindElementAtPoint(point, false, visitor, reinterpret_cast<intptr_t>(&visit));
    }
  }
  UpdateCursor(false);
}

void TForm::DispatchMouseWheel(TPoint point, const TWheelInfo& rec) {
  if (!AcceptsInput()) return;
  if (PreviewChildForms([&](TForm& child) { return child.PreviewMouseWheel(point, rec); })) return;
  if (FCaptured) {
    SetHotElement(FCaptured->ContainsPoint(point) ? FCaptured : nullptr);
    TMouseCallSlot slot(1, FCaptured);
    FCaptured->MouseWheel(point, rec);
    return;
  }
  LastMousePoint = point;
  TMouseVisit visit{this, nullptr, &rec, 0};
  auto visitor = [](TFindQuery& query, TVisualElement& element) {
    TMouseCallSlot slot(1, &element);
    element.MouseWheel(query.Point, *reinterpret_cast<TMouseVisit*>(query.Argument)->Wheel);
    return true;
  };
  // Scrolling may have brought another element under the resting pointer, so an empty move is
  // dispatched to refresh the hot element and cursor.
  if (FindElementAtPoint(point, false, visitor, reinterpret_cast<intptr_t>(&visit)))
    DispatchMouseMove(point, TMouseRecord{});
  else
    SetHotElement(nullptr);
}

void TForm::SetHotElement(TVisualElement* element) {
  if (element == FHot) return;
  TVisualElement* old = FHot;
  // Changed before the notifications, so the old and the new element both see the final state when
  // HotChanged asks for it.
  FHot = element;
  if (old) old->HotChanged();
  if (element) element->HotChanged();
}

// Keeps the system's mouse capture in step with the captured element. ReleaseCapture is called
// only while this window holds the capture, so another window's capture is left alone.
void TForm::SetCapturedElement(TVisualElement* element) {
  if (element) {
    if (FWindow && GetCapture() != FWindow) SetCapture(FWindow);
  } else if (FWindow && GetCapture() == FWindow) {
    FCaptured = nullptr;  // WM_CAPTURECHANGED may come back in here
    ReleaseCapture();
  }
  FCaptured = element;
}

void TForm::MouseLeftClient() { SetHotElement(nullptr); }

TPoint TForm::GetCursorClientPos() {
  const POINT p = TApplication::GetMousePos();
  return ScreenToClient({p.x, p.y});
}

bool TForm::IsPointOverChildForm(TPoint screenPoint) {
  for (TForm* child : ChildForms) {
    if (!child->IsShowing()) continue;
    RECT r;
    child->GetScreenRect(r);
    // The outer margins of a child form's skin do not count as part of it, so a point over them is
    // not over the child.
    const TRect m = child->GetSkinRect(child->FormSkin().OuterMargins);
    DeflateRectByMargins(r, RECT{m.left, m.top, m.right, m.bottom});
    if (screenPoint.x >= r.left && screenPoint.x < r.right && screenPoint.y >= r.top && screenPoint.y < r.bottom)
      return true;
  }
  return false;
}

// ---------------------------------------------------------------- TForm: hit codes and cursor

int32_t TForm::GetHitTestCode(TPoint point) {
  const int32_t code = GetHitCode(point);
  // Resize codes win over elements, so an element reaching to the window's edge cannot block
  // resizing there.
  if (IsResizeHitCode(code)) return code;
  TMouseVisit visit{this, nullptr, nullptr, code};
  auto visitor = [](TFindQuery& query, TVisualElement& element) {
    auto& v = *reinterpret_cast<TMouseVisit*>(query.Argument);
    int32_t answer = 0;
    // The form is passed over because its own code is already the starting value.
    if (&element == v.Form || !element.HitTest(query.Point, answer)) return false;
    // An element may claim the point with answer 0, which keeps the form's code.
    if (answer != 0) v.Code = answer;
    return true;
  };
  FindElementAtPoint(point, true, visitor, reinterpret_cast<intptr_t>(&visit));
  return visit.Code;
}

TPoint TForm::MapToHitMap(TPoint point, const TImage& map) {
  const TRect m = GetSkinRect(FormSkin().FrameMargins);
  return {MapHitMapAxis(point.x, m.left, m.right, map.Width, GetWidthPx()),
          MapHitMapAxis(point.y, m.top, m.bottom, map.Height, GetHeightPx())};
}

// With a hit map, the map's pixel decides, even in the outer margins. Without one, points in the
// outer margins give hcNowhere and the rest is left to GetFrameHitCode.
int32_t TForm::GetHitCode(TPoint point) {
  TFormSkin& skin = FormSkin();
  const int32_t width = GetWidthPx(), height = GetHeightPx();
  if (TImage* map = GetSkinImage(skin.HitMap)) {
    const TPoint at = MapToHitMap(point, *map);
    if (at.x < 0 || at.y < 0 || at.x >= map->Width || at.y >= map->Height || !map->Pixels) return hcNowhere;
    const TRect outer = GetSkinRect(skin.OuterMargins);
    // A maximized window counts as not resizable, so its edge colours turn into caption or client.
    return HitMapColourCode(map->GetPixel(at.x, at.y), point, {width, height}, GetSkinLength(skin.CaptionHeight),
                            outer.top, IsSizeable() && WindowState != wmMaximized);
  }
  const TRect outer = GetSkinRect(skin.OuterMargins);
  if (point.x >= outer.left && point.y >= outer.top && point.x < width - outer.right &&
      point.y < height - outer.bottom)
    return GetFrameHitCode(point);
  return hcNowhere;
}

int32_t TForm::GetFrameHitCode(TPoint point) {
  TFormSkin& skin = FormSkin();
  const int32_t w = GetWidthPx(), h = GetHeightPx();
  if (point.x < 0 || point.y < 0 || point.x >= w || point.y >= h) return hcNowhere;
  int32_t code = hcClient;
  const int32_t x = point.x, y = point.y;
  const int32_t border = GetSkinLength(skin.ResizeBorder);
  if (IsSizeable() && WindowState != wmMaximized && border > 0) {
    if (x < border)
      code = hcLeft;
    else if (x >= w - border)
      code = hcRight;
    // Tested after left and right, so top or bottom wins where the strips cross, unless the corner
    // probe below decides.
    if (y < border)
      code = hcTop;
    else if (y >= h - border)
      code = hcBottom;
    // The corner squares have their own size, and there the code from the probe replaces the edge
    // code.
    const int32_t grab = GetSkinLength(skin.ResizeCorner);
    if (TImage* frame = grab > 0 ? GetFramePicture() : nullptr) {
      const bool left = x < grab, right = x >= w - grab, top = y < grab, bottom = y >= h - grab;
      // Right and bottom points are carried over by their distance from the far edge, as the
      // corners are not scaled. With h 400 and ph 100, y 395 is 5 from the bottom and is probed at
      // 95.
      const int32_t pw = frame->Width, ph = frame->Height;
      if (top && left)
        code = ProbeFrameCorner(*frame, x, y, -1, -1, border, hcTopLeft);
      else if (bottom && left)
        code = ProbeFrameCorner(*frame, x, ph - (h - y), -1, 1, border, hcBottomLeft);
      else if (top && right)
        code = ProbeFrameCorner(*frame, pw - (w - x), y, 1, -1, border, hcTopRight);
      else if (bottom && right)
        code = ProbeFrameCorner(*frame, pw - (w - x), ph - (h - y), 1, 1, border, hcBottomRight);
    }
  }
  // Only a point without a resize code can become caption, so the top strip resizes instead of
  // dragging.
  if (code == hcClient && y < GetSkinLength(skin.CaptionHeight)) code = hcCaption;
  return code;
}

// The caller gets the code of the asked point, while the stored HitCode always follows the real
// cursor. The two can differ, since a hit test may be asked for any point; the second search is
// skipped when they coincide.
int32_t TForm::UpdateHitCode(TPoint point) {
  const int32_t result = GetHitTestCode(point);
  const TPoint cursor = GetCursorClientPos();
  const int32_t code = cursor.x == point.x && cursor.y == point.y ? result : GetHitTestCode(cursor);
  // Needs the previous HitCode, so it must come before the assignment. It clears the hot element
  // once, when the cursor goes from the client area to the caption, an edge or outside.
  if (code != hcClient && HitCode == hcClient) MouseLeftClient();
  HitCode = code;
  if (TApplication* app = Application()) app->FormHitTested(this);
  return result;
}

// With findAgain the element under the cursor is looked up anew and made hot first; if there is
// none, the cursor kind is left as it is.
void TForm::UpdateCursor(bool findAgain) {
  if (findAgain) {
    LastMousePoint = GetCursorClientPos();
    auto visitor = [](TFindQuery& query, TVisualElement& element) {
      reinterpret_cast<TForm*>(query.Argument)->SetHotElement(&element);
      return true;
    };
    if (!FindElementAtPoint(LastMousePoint, false, visitor, reinterpret_cast<intptr_t>(this))) {
      SetHotElement(nullptr);
      return;
    }
  }
  // The captured element decides the cursor before the hot one. Disabled and mouse-transparent
  // elements pass the choice to their parents.
  TVisualElement* element = FCaptured ? FCaptured : FHot;
  while (element && (!element->GetEnabled() || element->MouseTransparent)) element = element->Parent;
  const TCursorKind kind =
      IsResizeHitCode(HitCode) || !element ? HitCodeCursor(HitCode) : TCursorKind(element->GetCursorIndex());
  if (TApplication* app = Application()) app->SetCursorKind(kind);
}

// ---------------------------------------------------------------- TForm: keys and focus

bool TForm::DispatchKey(const TKeyRecord& rec, bool& forward) {
  if (PreviewChildForms([&](TForm& child) { return child.PreviewKeyAction(rec); })) {
    forward = false;
    return true;
  }
  return HandleShortcut(rec);
}

// The result of KeyAction is dropped: the answer is true whether or not anything used the key.
bool TForm::HandleShortcut(const TKeyRecord& rec) {
  if (FFocused)
    FFocused->KeyAction(rec);
  else
    KeyAction(rec);
  return true;
}

bool TForm::DispatchChar(wchar_t character, bool& forward) {
  if (PreviewChildForms([&](TForm& child) { return child.PreviewKeyChar(character); })) {
    forward = false;
    return true;
  }
  return DispatchKeyChar(character);
}

bool TForm::DispatchKeyChar(wchar_t character) {
  if (FFocused)
    FFocused->KeyChar(character);
  else
    KeyChar(character);
  return true;
}

bool TForm::IsModalOrLock() { return IsInModalStack() || IsLockForm(); }

bool TForm::KeyAction(const TKeyRecord& rec) {
  if (rec.Action == kaTab) {
    TVisualElement* start = FFocused ? FFocused : this;
    TVisualElement* e = start;
    // Walks the tree until an element is showing and can take focus. Coming back to the start ends
    // the loop, as does null, so a form with nothing to focus does not hang.
    do
      e = (rec.Modifiers & msShift) ? FindPrevFocusable(e) : FindNextFocusable(e);
    while (e && !(e->CanFocus() && e->IsShowing()) && e != start);
    if (e && e != this) SetFocusedControl(e);
    return true;
  }
  if (rec.Action == kaCtrlTab) {
    // The element's KeyAction may lead back to this method with the same key; the flag ends that
    // recursion.
    if (FInCtrlTab) return false;
    auto take = [&](TVisualElement& element) {
      {
        TFlagGuard inside(FInCtrlTab);
        element.KeyAction(rec);
      }
      if (&element != this && element.CanFocus()) SetFocusedControl(&element);
    };
    if (FFocused) {
      // Starts with the focused element and goes up, so the nearest one accepting form keys gets
      // the action.
      for (TVisualElement* e = FFocused; e; e = e->Parent)
        if (e->AcceptsFormKeys()) {
          take(*e);
          break;
        }
    } else {
      TVisualElement* e = this;
      do {
        e = FindNextFocusable(e);
        if (e && e->AcceptsFormKeys()) {
          take(*e);
          break;
        }
      } while (e && e != this);
    }
    return true;
  }
  // Escape and Enter close only a form that is modal or a lock form, and only if its flags allow
  // that key.
  if (!IsModalOrLock()) return false;
  const uint32_t flags = GetFormFlags();
  if (rec.Action == kaEscape && (flags & ffEscapeCancels)) {
    SetModalResult(3);
    return true;
  }
  if (rec.Action == kaEnter && (flags & ffEnterConfirms)) {
    SetModalResult(2);
    return true;
  }
  return false;
}

namespace {

// The index of element among its parent's children; -1 when missing.
ptrdiff_t IndexInParent(const TVisualElement& element) {
  // The element must have a parent; both callers check this first.
  const TVisualElementDynArray& siblings = element.Parent->Children;
  for (size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i] == &element) return ptrdiff_t(i);
  return -1;
}

TVisualElement* LastDescendant(TVisualElement* element) {
  while (!element->Children.empty()) element = element->Children.back();
  return element;
}

}  // namespace

// Steps through the tree with parents before their children, whatever can take focus; callers
// filter. For a root with A (A1, A2) and B, the order is root, A, A1, A2, B and then root again.
TVisualElement* TForm::FindNextFocusable(TVisualElement* element) {
  if (!element) return nullptr;
  if (!element->Children.empty()) return element->Children.front();
  TVisualElement* current = element;
  while (current->Parent) {
    const ptrdiff_t index = IndexInParent(*current);
    // An element missing from its parent's list ends the walk with null, which the Tab loops
    // accept as a stop.
    if (index < 0) return nullptr;
    if (size_t(index) + 1 < current->Parent->Children.size()) return current->Parent->Children[index + 1];
    current = current->Parent;
  }
  return current;
}

// Exact reverse of FindNextFocusable: in the same tree B leads to A2, A1 to A, and the root to B,
// its last descendant.
TVisualElement* TForm::FindPrevFocusable(TVisualElement* element) {
  if (!element) return nullptr;
  if (!element->Parent) return LastDescendant(element);
  const ptrdiff_t index = IndexInParent(*element);
  if (index < 0) return nullptr;
  if (index == 0) return element->Parent;
  return LastDescendant(element->Parent->Children[index - 1]);
}
