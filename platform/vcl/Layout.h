// Layout: the align and anchor arithmetic of windowed controls, free of
// window calls (the controls feed it their bounds and apply the result).
//
// Aligned children are placed inside the parent's align rectangle in the
// order top, bottom, left, right, client; within one kind by position (top
// by Top, bottom lowest first, left by Left, right rightmost first; ties:
// the earlier child first for top and left, the later one for bottom and
// right). A top or bottom child keeps its height, a left or right
// child its width; the client child fills what remains.
//
// A child without alignment follows its anchors relative to the size its
// parent had when the child was last placed by hand (its anchor origin):
//   left+right: the width grows with the parent; right only: it moves with
//   the right edge; neither: its centre keeps its relative position; left
//   only: it stays. The same holds vertically for top and bottom.
// Sizes never become negative.
#pragma once

#include <cstdint>
#include <vector>

namespace vcl {

// alCustom: placed by its owner's code alone (no alignment, no anchors).
enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };

enum TAnchorKind : uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = uint8_t;
constexpr TAnchors DefaultAnchors = akLeft | akTop;

struct TBounds {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const TBounds&) const = default;
};

struct TLayoutItem {
  TAlign Align = alNone;
  TAnchors Anchors = DefaultAnchors;
  bool Visible = true;
  TBounds Bounds;          // in: current bounds; out: the new bounds
  TBounds AnchorOrigin;    // bounds when last placed by hand
  int OriginParentWidth = 0;   // parent client size at that time
  int OriginParentHeight = 0;
};

// Computes the new Bounds of every visible item (items in creation order).
// alignRect is the parent's client area less its insets (bevels, borders),
// parentWidth/parentHeight its whole client size.
void ArrangeItems(const TBounds& alignRect, int parentWidth, int parentHeight,
                  std::vector<TLayoutItem>& items);

// One axis of the anchor rule: the new start and extent of a child that
// had start/extent when its parent measured originParent, now parent.
void AnchorAxis(bool nearEdge, bool farEdge, int start, int extent, int originParent,
                int parent, int& newStart, int& newExtent);

}  // namespace vcl
