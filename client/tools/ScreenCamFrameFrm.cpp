// ScreenCamFrameFrm: see ScreenCamFrameFrm.h.
#include "client/tools/ScreenCamFrameFrm.h"

#include <algorithm>

#include "client/shell/Common.h"
#include "client/tools/ScreenCamUtil.h"
#include "platform/vcl/StdCtrls.h"

using namespace vcl;

namespace {

// Lets the user drag and size a rectangle over the browser area and hands it to the plug-in
// relative to that area. Windows does the moving itself: WndProc answers the hit test with caption
// and border codes and corrects a proposed position through ClampFramePos before it takes effect.
// Once the window has changed, WndProc refreshes RelativeRect and the labels, and FormDeactivate
// passes that last rectangle on.
constexpr int Edge = 3;
constexpr int Corner = 10;

bool Inside(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

LRESULT FrameHitTest(const RECT& b, POINT p) {
  if (!Inside(b, p)) return HTNOWHERE;
  const RECT inner{b.left + Edge, b.top + Edge, b.right - Edge, b.bottom - Edge};
  // The inside is tested first, so a corner zone is only the 3-pixel border strip, 10 pixels long
  // each way. With bounds from 0 to 200, (1, 9) gives HTTOPLEFT, (1, 10) gives HTLEFT and (5, 5)
  // is already HTCAPTION.
  if (Inside(inner, p)) return HTCAPTION;
  const bool left = p.x < b.left + Corner, right = p.x >= b.right - Corner;
  const bool top = p.y < b.top + Corner, bottom = p.y >= b.bottom - Corner;
  if (top && left) return HTTOPLEFT;
  if (top && right) return HTTOPRIGHT;
  if (bottom && left) return HTBOTTOMLEFT;
  if (bottom && right) return HTBOTTOMRIGHT;
  if (p.y < inner.top) return HTTOP;
  if (p.y >= inner.bottom) return HTBOTTOM;
  if (p.x < inner.left) return HTLEFT;
  return HTRIGHT;
}

void ClampFramePos(WINDOWPOS& pos, const RECT& current, const RECT& browser) {
  // With SWP_NOSIZE the cx and cy of the request do not count, so the position is limited with the
  // current size.
  int width = current.right - current.left, height = current.bottom - current.top;
  if (!(pos.flags & SWP_NOSIZE)) {
    width = std::max(std::min(pos.cx, static_cast<int>(browser.right - browser.left)), FrameMinSize);
    height = std::max(std::min(pos.cy, static_cast<int>(browser.bottom - browser.top)), FrameMinSize);
    pos.cx = width;
    pos.cy = height;
  }
  if (!(pos.flags & SWP_NOMOVE)) {
    // The left and top limits come first, then the right and bottom: in an area from 0 to 1000, a
    // 300 wide frame asked to go to 900 ends at 700.
    pos.x = std::max(pos.x, static_cast<int>(browser.left));
    pos.y = std::max(pos.y, static_cast<int>(browser.top));
    if (pos.x + width > browser.right) pos.x = browser.right - width;
    if (pos.y + height > browser.bottom) pos.y = browser.bottom - height;
  }
}

TScreenCamFrameForm::TScreenCamFrameForm(TComponent* owner, TScreenCamInstance* instance)
    : TBaseForm(owner), Instance(instance) {
  SetName(L"ScreenCamFrameForm");
  SetBorderStyle(bsNone);
  SetBorderIcons(0);
  SetFormStyle(fsStayOnTop);
  SetAlphaBlendValue(180);
  SetAlphaBlend(true);
  SetConstraints({FrameMinSize, FrameMinSize, 0, 0});
  SetClientWidth(FrameMinSize);
  SetClientHeight(FrameMinSize);
  MessageLabel = new TLabel(this);
  MessageLabel->SetParent(this);
  MessageLabel->SetAlignment(taCenter);
  MessageLabel->SetWordWrap(true);
  MessageLabel->SetCaption(ClientText(433));
  BoundsLabel = new TLabel(this);
  BoundsLabel->SetParent(this);
  BoundsLabel->SetAlignment(taCenter);
  PlaceLabels();
  OnPaint = [this](::TObject*, HDC dc) { PaintBars(dc); };
  OnDeactivate = [this](::TObject*) { FormDeactivate(); };
}

void TScreenCamFrameForm::PlaceLabels() {
  if (!MessageLabel || !BoundsLabel) return;  // still being made
  const int w = ClientWidth(), h = ClientHeight();
  MessageLabel->SetBounds(20, 20, std::max(w - 40, 1), std::max(h - 20 - 39, 1));
  BoundsLabel->SetBounds(20, h - 14 - 13, std::max(w - 40, 1), 13);
}

void TScreenCamFrameForm::PaintBars(HDC dc) {
  const int w = ClientWidth(), h = ClientHeight();
  // A system colour brush belongs to Windows and must not be deleted here.
  HBRUSH brush = GetSysColorBrush(COLOR_HIGHLIGHT);
  const RECT bars[] = {{0, 0, Edge, h}, {w - Edge, 0, w, h}, {0, 0, w, Edge}, {0, h - Edge, w, h}};
  for (const RECT& r : bars) FillRect(dc, &r, brush);
}

void TScreenCamFrameForm::FormDeactivate() {
  if (!Visible()) return;
  if (Instance) Instance->SetFrameRect(RelativeRect);
  Hide();
}

void TScreenCamFrameForm::WndProc(TMessage& message) {
  switch (message.Msg) {
    case WM_NCHITTEST: {
      RECT bounds;
      GetWindowRect(Handle(), &bounds);
      // Screen coordinates are negative on a monitor left of or above the primary one; the cast to
      // short keeps the sign that LOWORD and HIWORD drop.
      message.Result = FrameHitTest(bounds, POINT{static_cast<short>(LOWORD(message.LParam)),
                                                  static_cast<short>(HIWORD(message.LParam))});
      return;
    }
    // The inside counts as a caption, where a double click would by default maximize the window.
    case WM_NCLBUTTONDBLCLK:
      message.Result = 0;
      return;
    // A right click inside arrives as a non-client message for the same reason.
    case WM_NCRBUTTONUP:
      FormDeactivate();
      message.Result = 0;
      return;
    default:
      break;
  }
  TBaseForm::WndProc(message);
  if (!Instance || !BoundsLabel) return;
  if (message.Msg == WM_WINDOWPOSCHANGING) {
    const RECT browser = Instance->GetBrowserScreenRect();
    if (IsRectEmpty(&browser)) return;  // no browser area to keep to
    RECT current{};
    if (HandleAllocated()) GetWindowRect(Handle(), &current);
    // Changes the WINDOWPOS in place and after the base class, so these limits have the last word.
    ClampFramePos(*reinterpret_cast<WINDOWPOS*>(message.LParam), current, browser);
  } else if (message.Msg == WM_WINDOWPOSCHANGED) {
    const RECT r = Instance->GetBrowserScreenRect();
    RECT b{};
    GetWindowRect(Handle(), &b);
    // With the browser area at (100, 150), a 320 x 240 frame at (140, 200) gives {40, 50, 360,
    // 290} and the caption "40x50 - 320x240".
    RelativeRect = {b.left - r.left, b.top - r.top, b.right - r.left, b.bottom - r.top};
    BoundsLabel->SetCaption(std::to_wstring(RelativeRect.left) + L"x" +
                            std::to_wstring(RelativeRect.top) + L" - " +
                            std::to_wstring(b.right - b.left) + L"x" +
                            std::to_wstring(b.bottom - b.top));
    PlaceLabels();
    // The bars follow the window's edges, so the old ones must be painted over after a size
    // change.
    Invalidate();
  }
}
