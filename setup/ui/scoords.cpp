/*
 * Turns logical coordinates into text and moves or resizes points and rectangles in place.
 * PointFToStr and RectFToStr build on CoordToStr, so a number reads the same in each form.
 */
#include "setup/ui/scoords.h"

#include <algorithm>
#include <cwchar>

std::wstring CoordToStr(double value) {
  wchar_t buffer[40];
  swprintf(buffer, 40, L"%.15G", value);
  // The exponent without "+" and leading zeros ("1E20", "1E-5").
  std::wstring text = buffer;
  size_t e = text.find(L'E');
  if (e == std::wstring::npos) return text;
  // Skips the E and the sign that %G writes after it. At least one digit is kept: "1E-05" leaves
  // "05", then "5", and gives "1E-5".
  std::wstring digits = text.substr(e + 2);
  digits.erase(0, std::min(digits.find_first_not_of(L'0'), digits.size() - 1));
  return text.substr(0, e + 1) + (text[e + 1] == L'-' ? L"-" : L"") + digits;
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
  // Negated amounts move each edge inward; margins wider than the rectangle leave Right below
  // Left, without a limit.
  InflateRectF(rect, -margins.Left, -margins.Top, -margins.Right, -margins.Bottom);
}

double RectFWidth(const TRectF& rect) { return rect.Right - rect.Left; }
double RectFHeight(const TRectF& rect) { return rect.Bottom - rect.Top; }
