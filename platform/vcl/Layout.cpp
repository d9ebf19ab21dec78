/*
 * Computes new child bounds in two passes: aligned children cut their strips from the parent's
 * rectangle one after another, then unaligned ones follow their anchors. ArrangeItems drives both,
 * calling PlaceAligned for an aligned child and AnchorAxis once per axis for an unaligned one, and
 * writes the results into Bounds.
 */
#include "platform/vcl/Layout.h"

#include <algorithm>

namespace vcl {

namespace {

// True when a goes before b among the children of one align kind.
bool AlignsBefore(TAlign align, const TBounds& a, const TBounds& b) {
  // The comparisons are strict, so equal edges count as a tie and the stable sort keeps the order
  // ArrangeItems prepared.
  switch (align) {
    case alTop: return a.Top < b.Top;
    case alBottom: return a.Top + a.Height > b.Top + b.Height;
    case alLeft: return a.Left < b.Left;
    case alRight: return a.Left + a.Width > b.Left + b.Width;
    default: return false;
  }
}

// Places one child of the given kind and shrinks the remaining rectangle
// (left, top, right, bottom).
void PlaceAligned(TAlign align, TBounds& b, int& left, int& top, int& right, int& bottom) {
  // Strips may take more than there is and push left past right; the size left over then counts as
  // 0.
  const int width = std::max(0, right - left);
  const int height = std::max(0, bottom - top);
  switch (align) {
    case alTop:
      b = {left, top, width, b.Height};
      top += b.Height;
      break;
    case alBottom:
      b = {left, bottom - b.Height, width, b.Height};
      bottom -= b.Height;
      break;
    case alLeft:
      b = {left, top, b.Width, height};
      left += b.Width;
      break;
    case alRight:
      b = {right - b.Width, top, b.Width, height};
      right -= b.Width;
      break;
    case alClient:
      b = {left, top, width, height};
      break;
    default:
      break;
  }
}

}  // namespace

void AnchorAxis(bool nearEdge, bool farEdge, int start, int extent, int originParent,
                int parent, int& newStart, int& newExtent) {
  const int delta = parent - originParent;
  newStart = start;
  newExtent = extent;
  if (nearEdge && farEdge) {
    // With both edges held, an extent of 80 becomes 130 when the parent goes from 100 to 150.
    newExtent = std::max(0, extent + delta);
  } else if (farEdge) {
    newStart = start + delta;
  } else if (!nearEdge && originParent > 0) {
    // A child of 20 at 40 has its centre at 50; when the parent goes from 100 to 200, the centre
    // moves to 100 and the start to 90. The product is taken in 64 bits so that it does not
    // overflow.
    const int centre = start + extent / 2;
    newStart = static_cast<int>(static_cast<int64_t>(centre) * parent / originParent) - extent / 2;
  }
}

void ArrangeItems(const TBounds& alignRect, int parentWidth, int parentHeight,
                  std::vector<TLayoutItem>& items) {
  int left = alignRect.Left, top = alignRect.Top;
  int right = alignRect.Left + alignRect.Width, bottom = alignRect.Top + alignRect.Height;
  for (TAlign align : {alTop, alBottom, alLeft, alRight, alClient}) {
    // Bottom and right children of equal edges: the later one is outermost.
    const bool laterFirst = align == alBottom || align == alRight;
    std::vector<TLayoutItem*> group;
    for (TLayoutItem& item : items)
      if (item.Visible && item.Align == align) group.push_back(&item);
    if (laterFirst) std::reverse(group.begin(), group.end());
    std::stable_sort(group.begin(), group.end(), [align](TLayoutItem* a, TLayoutItem* b) {
      return AlignsBefore(align, a->Bounds, b->Bounds);
    });
    for (TLayoutItem* item : group) PlaceAligned(align, item->Bounds, left, top, right, bottom);
  }
  for (TLayoutItem& item : items) {
    // Visible is not tested in this pass, so hidden unaligned children are moved as well.
    if (item.Align != alNone) continue;
    const TBounds& o = item.AnchorOrigin;
    TBounds& b = item.Bounds;
    AnchorAxis(item.Anchors & akLeft, item.Anchors & akRight, o.Left, o.Width,
               item.OriginParentWidth, parentWidth, b.Left, b.Width);
    AnchorAxis(item.Anchors & akTop, item.Anchors & akBottom, o.Top, o.Height,
               item.OriginParentHeight, parentHeight, b.Top, b.Height);
  }
}

}  // namespace vcl
