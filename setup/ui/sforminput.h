// sforminput: the input records of the skinned framework and the arithmetic
// of a form's input routing, kept apart from the window so it can be checked
// without one.
//   hit codes (hc*)            where a form point lies: nowhere
//                              (click-through), client, caption or one of
//                              the eight resize areas;
//   HitCodeToSystem            the WM_NCHITTEST answer of a hit code;
//   HitCodeCursor              the cursor a hit code shows;
//   MapHitMapAxis              one axis of the nine-slice mapping of a form
//                              point into the skin's hit map;
//   HitMapColourCode           the hit code of a hit-map colour;
//   ProbeFrameCorner           the resize-corner probe of a frame picture;
//   DecodeMouseButton          button and kind of a button message.
// Its source also holds TForm's input routing (hit testing, the mouse, key
// and wheel messages, the hot, captured and pressed elements, the cursor,
// Tab movement), which sformwindow.h declares.
//
// Threads: the helpers are pure functions; the TForm routing runs on the
// main thread. Failures: exceptions of element slots pass through the
// dispatchers to the window procedure, which logs them.
#pragma once

#include <cstdint>

#include "setup/ui/scoords.h"
#include "setup/ui/scursors.h"
#include "setup/ui/simage.h"
#include "setup/ui/sinput.h"
#include "setup/ui/skeys.h"

// Hit codes.
constexpr int32_t hcNowhere = 0;
constexpr int32_t hcClient = 1;
constexpr int32_t hcCaption = 2;
constexpr int32_t hcTopLeft = 3;
constexpr int32_t hcTop = 4;
constexpr int32_t hcTopRight = 5;
constexpr int32_t hcLeft = 6;
constexpr int32_t hcRight = 7;
constexpr int32_t hcBottomLeft = 8;
constexpr int32_t hcBottom = 9;
constexpr int32_t hcBottomRight = 10;

inline bool IsResizeHitCode(int32_t code) { return code >= hcTopLeft && code <= hcBottomRight; }

// HTCLIENT, HTCAPTION, HTTOPLEFT ... HTBOTTOMRIGHT for 1..10; HTTRANSPARENT
// for anything else.
int32_t HitCodeToSystem(int32_t code);
// The arrow for 0..2 and unknown codes; the sizing arrows for 3..10.
TCursorKind HitCodeCursor(int32_t code);
// Maps v (0 <= v < windowSize) into a picture of pictureSize with the same
// margins: the margins keep their pixels, the middle stretches.
int32_t MapHitMapAxis(int32_t v, int32_t lowMargin, int32_t highMargin, int32_t pictureSize, int32_t windowSize);
// The code of a hit-map colour (alpha ignored) at a form point; size is the
// form's, captionHeight and topMargin in pixels; resizable: the form is
// sizeable and not maximised.
int32_t HitMapColourCode(TBGRAColor colour, TPoint point, TPoint size, int32_t captionHeight, int32_t topMargin,
                         bool resizable);
// Probes a frame picture at (x, y): 0 when that pixel is transparent (alpha
// 10 or less, or outside); else code when a pixel 1..border steps outward
// (dx along x or dy along y) is transparent; else 0.
int32_t ProbeFrameCorner(const TImage& picture, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t border,
                         int32_t code);
// Button (1..3) and kind (0 down, 1 up, 2 double-click) of a button message
// given as its offset from the first button message (WM_LBUTTONDOWN or
// WM_NCLBUTTONDOWN); false for an offset outside 0..8.
bool DecodeMouseButton(uint32_t offset, int32_t& button, int32_t& kind);
