#include "setup/ui/scoords.h"

#include <cwchar>

std::wstring CoordToStr(double value) {
  wchar_t text[40];
  swprintf(text, 40, L"%.15G", value);
  return text;
}

std::wstring PointFToStr(const TPointF& point) { return CoordToStr(point.X) + L"," + CoordToStr(point.Y); }

std::wstring RectFToStr(const TRectF& rect) {
  return PointFToStr(rect.TopLeft()) + L"," + PointFToStr(rect.BottomRight());
}

void OffsetPointF(TPointF& point, double dx, double dy) {
  point.X += dx;
  point.Y += dy;
}

void InflateRectF(TRectF& rect, double dl, double dt, double dr, double db) {
  rect.Left -= dl;
  rect.Top -= dt;
  rect.Right += dr;
  rect.Bottom += db;
}

void DeflateRectF(TRectF& rect, const TRectF& margins) {
  InflateRectF(rect, -margins.Left, -margins.Top, -margins.Right, -margins.Bottom);
}

double RectFWidth(const TRectF& rect) { return rect.Right - rect.Left; }
double RectFHeight(const TRectF& rect) { return rect.Bottom - rect.Top; }
