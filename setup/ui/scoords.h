// scoords: rectangles and points of doubles for logical (device-independent)
// coordinates, with their text forms.
#pragma once

#include <string>

struct TPointF {
  double X = 0, Y = 0;
};

struct TRectF {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
  TPointF TopLeft() const { return {Left, Top}; }
  TPointF BottomRight() const { return {Right, Bottom}; }
};

// Shortest general decimal text (15 significant digits at most).
std::wstring CoordToStr(double value);
// "X,Y".
std::wstring PointFToStr(const TPointF& point);
// "Left,Top,Right,Bottom".
std::wstring RectFToStr(const TRectF& rect);
void OffsetPointF(TPointF& point, double dx, double dy);
// TopLeft moves by (-dl, -dt), BottomRight by (dr, db).
void InflateRectF(TRectF& rect, double dl, double dt, double dr, double db);
void DeflateRectF(TRectF& rect, const TRectF& margins);
double RectFWidth(const TRectF& rect);
double RectFHeight(const TRectF& rect);
