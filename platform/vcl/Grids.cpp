/*
 * Keeps a grid's column widths, row heights, current cell and first scrolled row, and turns them
 * into painting, hit testing and scrolling. Mouse and wheel messages pass from WndProc to
 * MouseDown, SelectCell and SetTopRow; keys reach SelectCell through KeyDown. CellRect and
 * MouseToCell walk the same sizes from FTopRow, so what is drawn and what is clicked agree. The
 * setters of counts, sizes and top row mark the scroll bar as pending and invalidate, and the next
 * Paint sets the bar before drawing. The text grid at the end adds stored strings and its own cell
 * drawing.
 */
#include "platform/vcl/Grids.h"

#include <windowsx.h>

#include <algorithm>

namespace vcl {

namespace {

// Pixels on either side of a column edge that still count as the edge: an edge at 64 is caught
// from 61 to 67.
constexpr int SizingMargin = 3;
constexpr int MinColWidth = 8;

}  // namespace

TDrawGrid::TDrawGrid(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 320, 120);
  SetTabStop(true);
  SetColor(clWindow);
  // Five columns of 64 and five rows of 24 add up to the 320 by 120 of the bounds.
  FColWidths.assign(5, FDefaultColWidth);
  FRowHeights.assign(5, FDefaultRowHeight);
}

void TDrawGrid::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.Style |= WS_VSCROLL;
  params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TDrawGrid::CreateWnd() {
  TWinControl::CreateWnd();
  // A zero cbSize tells ApplyScrollBar that this window's bar has been given nothing yet; with old
  // values kept, a recreated window could match them and go without its range.
  FScrollBarSet = SCROLLINFO{};
  ApplyScrollBar();
}

// Brings the stored positions back into range: when 10 rows become 4, a current row of 9 becomes
// 3. The inner max keeps the upper limit from falling below the lower one, which std::clamp
// requires.
void TDrawGrid::Changed() {
  FRow = std::clamp(FRow, FFixedRows, std::max(FFixedRows, RowCount() - 1));
  FCol = std::clamp(FCol, 0, std::max(0, ColCount() - 1));
  FAnchorRow = std::clamp(FAnchorRow, FFixedRows, std::max(FFixedRows, RowCount() - 1));
  FAnchorCol = std::clamp(FAnchorCol, 0, std::max(0, ColCount() - 1));
  FTopRow = std::clamp(FTopRow, FFixedRows, std::max(FFixedRows, RowCount() - 1));
  UpdateScrollBar();
  Invalidate();
}

void TDrawGrid::SetColCount(int value) {
  // At least one column must remain, because SelectCell uses ColCount() - 1 as the upper limit of
  // a clamp that starts at 0.
  FColWidths.resize(std::max(1, value), FDefaultColWidth);
  Changed();
}

void TDrawGrid::SetRowCount(int value) {
  FRowHeights.resize(std::max(FFixedRows + 1, value), FDefaultRowHeight);
  Changed();
}

void TDrawGrid::SetFixedRows(int value) {
  FFixedRows = std::clamp(value, 0, 1);
  if (RowCount() <= FFixedRows) FRowHeights.resize(FFixedRows + 1, FDefaultRowHeight);
  // Back to the first row below the fixed one.
  FTopRow = FRow = FAnchorRow = FFixedRows;
  Changed();
}

void TDrawGrid::SetDefaultColWidth(int value) {
  FDefaultColWidth = value;
  std::fill(FColWidths.begin(), FColWidths.end(), value);
  Changed();
}

void TDrawGrid::SetDefaultRowHeight(int value) {
  FDefaultRowHeight = value;
  std::fill(FRowHeights.begin(), FRowHeights.end(), value);
  Changed();
}

void TDrawGrid::SetColWidths(int col, int width) {
  if (col < 0 || col >= ColCount()) return;
  // Width 0 hides the column: its rectangle is empty and Paint skips it.
  FColWidths[col] = std::max(0, width);
  Changed();
}

void TDrawGrid::SetRowHeights(int row, int height) {
  if (row < 0 || row >= RowCount()) return;
  // The height stays at 1 or more because Paint takes the first empty row rectangle as the end of
  // the visible rows.
  FRowHeights[row] = std::max(1, height);
  Changed();
}

void TDrawGrid::SetOptions(TGridOptions value) {
  FOptions = value;
  Invalidate();
}

// Counts the whole rows that fit below the header. With a client height of 110 and rows of 24, 86
// pixels remain and the answer is 3. The minimum of 1 keeps page steps moving when no row fits.
int TDrawGrid::VisibleRowCount() {
  int height = ClientHeight();
  for (int row = 0; row < FFixedRows; ++row) height -= FRowHeights[row];
  int count = 0;
  for (int row = FTopRow; row < RowCount() && height >= FRowHeights[row]; ++row, ++count)
    height -= FRowHeights[row];
  return std::max(count, 1);
}

// Adds up the header and then the rows from FTopRow. With rows of 24, a header and FTopRow 5, row
// 7 starts at 24 + 24 + 24 = 72. A row cut off by the bottom edge keeps its full rectangle; one
// that begins below it gets an empty one.
RECT TDrawGrid::CellRect(int col, int row) {
  if (col < 0 || col >= ColCount() || row < 0 || row >= RowCount() ||
      (row >= FFixedRows && row < FTopRow))
    return {};
  int x = 0;
  for (int c = 0; c < col; ++c) x += FColWidths[c];
  int y = 0;
  for (int r = 0; r < FFixedRows && r < row; ++r) y += FRowHeights[r];
  for (int r = std::max(FTopRow, FFixedRows); r < row; ++r) y += FRowHeights[r];
  if (row < FFixedRows) y = 0;
  if (y >= ClientHeight()) return {};
  return {x, y, x + FColWidths[col], y + FRowHeights[row]};
}

bool TDrawGrid::MouseToCell(int x, int y, int& col, int& row) {
  // Column and row are searched independently, so when the answer is false one of them can still
  // hold a valid index.
  col = row = -1;
  for (int c = 0, left = 0; c < ColCount(); left += FColWidths[c++])
    if (x >= left && x < left + FColWidths[c]) col = c;
  int top = 0;
  for (int r = 0; r < FFixedRows; top += FRowHeights[r++])
    if (y >= top && y < top + FRowHeights[r]) row = r;
  for (int r = FTopRow; row < 0 && r < RowCount() && top < ClientHeight(); top += FRowHeights[r++])
    if (y >= top && y < top + FRowHeights[r]) row = r;
  return col >= 0 && row >= 0;
}

void TDrawGrid::Paint(HDC dc) {
  if (FScrollBarPending) ApplyScrollBar();
  FCanvas.SetHandle(dc);
  const bool focused = Focused();
  const TGridRect selection = Selection();
  auto InSelection = [&](int col, int row) {
    return row >= selection.Top && row <= selection.Bottom && col >= selection.Left &&
           col <= selection.Right;
  };
  auto paintRow = [&](int row) {
    for (int col = 0; col < ColCount(); ++col) {
      const RECT r = CellRect(col, row);
      if (r.right <= r.left) continue;
      TGridDrawState state = 0;
      if (row < FFixedRows) state |= gdFixed;
      else if (InSelection(col, row)) state |= gdSelected;
      if (focused && row == FRow && col == FCol && !(state & gdFixed)) state |= gdFocused;
      // Font and brush are set anew for each cell, since the cell before may have left highlight
      // colours or a handler's changes.
      FCanvas.Font().Assign(Font());
      FCanvas.Brush().Style = bsSolid;
      FCanvas.Brush().Color = (state & gdFixed) ? clBtnFace : (state & gdSelected) ? clHighlight : Color();
      if (state & gdSelected) FCanvas.Font().SetColor(clHighlightText);
      // The clip keeps a cell's drawing inside its rectangle. It must be undone before the next
      // cell, or the clips would intersect and leave nothing to draw in.
      const int saved = SaveDC(dc);
      IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
      if (OnDrawCell) {
        OnDrawCell(this, col, row, r, state);
      } else {
        DrawCell(col, row, r, state);
      }
      RestoreDC(dc, saved);
      const bool lines = (state & gdFixed) ? (FOptions & goFixedVertLine) : (FOptions & goVertLine);
      if (state & gdFixed) {
        RECT edge = r;
        DrawEdge(dc, &edge, BDR_RAISEDINNER, BF_RECT);
      } else if (lines) {
        FCanvas.Pen().Color = clBtnFace;
        FCanvas.MoveTo(r.right - 1, r.top);
        FCanvas.LineTo(r.right - 1, r.bottom);
        if (FOptions & goHorzLine) {
          FCanvas.MoveTo(r.left, r.bottom - 1);
          FCanvas.LineTo(r.right, r.bottom - 1);
        }
      }
    }
  };
  for (int row = 0; row < FFixedRows; ++row) paintRow(row);
  for (int row = FTopRow; row < RowCount(); ++row) {
    // Only top and bottom are compared, so a hidden first column does not end the loop. Stopping
    // at the first row out of view ties the cost to the visible rows, not to the row count.
    const RECT r = CellRect(0, row);
    if (r.bottom <= r.top) break;
    paintRow(row);
  }
  FCanvas.SetHandle(nullptr);
}

void TDrawGrid::DrawCell(int, int, const RECT& rect, TGridDrawState) { FCanvas.FillRect(rect); }

void TDrawGrid::Resize() {
  TWinControl::Resize();
  UpdateScrollBar();
}

void TDrawGrid::UpdateScrollBar() {
  // Setting the bar redraws it at once, which costs far more than a row:
  // a window fed many rows a second sets it once per paint instead.
  if (!HandleAllocated()) return;
  // The flag waits for Paint, so a paint is requested with it. Without a window nothing is noted,
  // as CreateWnd applies the bar itself.
  FScrollBarPending = true;
  Invalidate();
}

void TDrawGrid::ApplyScrollBar() {
  FScrollBarPending = false;
  if (!HandleAllocated()) return;
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  // The range is in row numbers, so a bar position is a top row as it stands. Windows stops the
  // position at nMax - nPage + 1: rows 1 to 100 with a page of 10 end at 91.
  info.nMin = FFixedRows;
  info.nMax = RowCount() - 1;
  info.nPage = static_cast<UINT>(VisibleRowCount());
  info.nPos = FTopRow;
  if (FScrollBarSet.cbSize && info.nMin == FScrollBarSet.nMin && info.nMax == FScrollBarSet.nMax &&
      info.nPage == FScrollBarSet.nPage && info.nPos == FScrollBarSet.nPos)
    return;
  FScrollBarSet = info;
  SetScrollInfo(Handle(), SB_VERT, &info, TRUE);
}

void TDrawGrid::SetTopRow(int row) {
  // The last page ends at the last row.
  int maxTop = RowCount() - 1;
  // Walks up from the last row while the row above still fits. With 20 rows of 24, a header and a
  // client height of 120, 96 pixels are free and maxTop goes from 19 to 16.
  for (int height = ClientHeight() - (FFixedRows ? FRowHeights[0] : 0);
       maxTop > FFixedRows && height - FRowHeights[maxTop] >= FRowHeights[maxTop - 1];)
    height -= FRowHeights[maxTop--];
  row = std::clamp(row, FFixedRows, std::max(FFixedRows, maxTop));
  if (row == FTopRow) return;
  FTopRow = row;
  UpdateScrollBar();
  Invalidate();
  if (OnTopLeftChanged) OnTopLeftChanged(this);
}

void TDrawGrid::ScrollInView(int row) {
  if (row < FFixedRows) return;
  if (row < FTopRow) {
    SetTopRow(row);
    return;
  }
  // Goes row by row because heights differ and the visible count changes with the top row. It ends
  // when the row is fully in view or is itself the top row, or when SetTopRow has reached its
  // limit.
  while (row >= FTopRow + VisibleRowCount() && FTopRow < row) {
    const int before = FTopRow;
    SetTopRow(FTopRow + 1);
    if (FTopRow == before) break;
  }
}

TGridRect TDrawGrid::Selection() const {
  TGridRect r;
  const bool range = FOptions & goRangeSelect;
  // The anchor may lie on either side of the current cell, so the ends are sorted: anchor row 5
  // and current row 2 give Top 2 and Bottom 5.
  r.Top = range ? std::min(FAnchorRow, FRow) : FRow;
  r.Bottom = range ? std::max(FAnchorRow, FRow) : FRow;
  if (FOptions & goRowSelect) {
    r.Left = 0;
    r.Right = ColCount() - 1;
  } else {
    r.Left = range ? std::min(FAnchorCol, FCol) : FCol;
    r.Right = range ? std::max(FAnchorCol, FCol) : FCol;
  }
  return r;
}

// Left and Top become the anchor, Right and Bottom the current cell. Unlike SelectCell, this does
// not ask OnSelectCell, scroll or call Click.
void TDrawGrid::SetSelection(const TGridRect& rect) {
  FAnchorCol = std::clamp(rect.Left, 0, ColCount() - 1);
  FAnchorRow = std::clamp(rect.Top, FFixedRows, std::max(FFixedRows, RowCount() - 1));
  FCol = std::clamp(rect.Right, 0, ColCount() - 1);
  FRow = std::clamp(rect.Bottom, FFixedRows, std::max(FFixedRows, RowCount() - 1));
  Invalidate();
}

bool TDrawGrid::SelectCell(int col, int row, bool extend) {
  // Clamping first lets callers step past an edge, such as FRow - 1 on the first row, and shows
  // the handler the cell that would really be selected.
  col = std::clamp(col, 0, ColCount() - 1);
  row = std::clamp(row, FFixedRows, std::max(FFixedRows, RowCount() - 1));
  bool can = true;
  if (OnSelectCell) OnSelectCell(this, col, row, can);
  if (!can) return false;
  FCol = col;
  FRow = row;
  if (!extend || !(FOptions & goRangeSelect)) {
    FAnchorCol = col;
    FAnchorRow = row;
  }
  ScrollInView(row);
  Invalidate();
  Click();
  return true;
}

void TDrawGrid::VScroll(int code) {
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  // The track position is read from the bar because the message carries just 16 bits of it.
  info.fMask = SIF_TRACKPOS;
  GetScrollInfo(Handle(), SB_VERT, &info);
  switch (code) {
    case SB_LINEUP: SetTopRow(FTopRow - 1); break;
    case SB_LINEDOWN: SetTopRow(FTopRow + 1); break;
    case SB_PAGEUP: SetTopRow(FTopRow - VisibleRowCount()); break;
    case SB_PAGEDOWN: SetTopRow(FTopRow + VisibleRowCount()); break;
    case SB_THUMBTRACK:
      if (FOptions & goThumbTracking) SetTopRow(info.nTrackPos);
      break;
    case SB_THUMBPOSITION: SetTopRow(info.nTrackPos); break;
    case SB_TOP: SetTopRow(FFixedRows); break;
    case SB_BOTTOM: SetTopRow(RowCount() - 1); break;
    default: break;
  }
}

void TDrawGrid::KeyDown(WORD& key, TShiftState shift) {
  TWinControl::KeyDown(key, shift);
  const int page = VisibleRowCount();
  const bool extend = shift & ssShift;
  switch (key) {
    case VK_UP: SelectCell(FCol, FRow - 1, extend); break;
    case VK_DOWN: SelectCell(FCol, FRow + 1, extend); break;
    case VK_LEFT: if (!(FOptions & goRowSelect)) SelectCell(FCol - 1, FRow, extend); break;
    case VK_RIGHT: if (!(FOptions & goRowSelect)) SelectCell(FCol + 1, FRow, extend); break;
    case VK_PRIOR: SelectCell(FCol, FRow - page, extend); break;
    case VK_NEXT: SelectCell(FCol, FRow + page, extend); break;
    case VK_HOME: SelectCell(FCol, FFixedRows, extend); break;
    case VK_END: SelectCell(FCol, RowCount() - 1, extend); break;
    default: return;
  }
  // Zero marks the key as used. That includes left and right under goRowSelect, which select
  // nothing.
  key = 0;
}

int TDrawGrid::SizingColumnAt(int x, int y) {
  if (!(FOptions & goColSizing) || FFixedRows == 0 || y >= FRowHeights[0]) return -1;
  int right = 0;
  for (int col = 0; col < ColCount(); ++col) {
    right += FColWidths[col];
    if (std::abs(x - right) <= SizingMargin) return col;
  }
  return -1;
}

void TDrawGrid::MouseDown(int x, int y) {
  if (CanFocus()) SetFocus();
  // Edges are tested before cells. The position and width at the press are kept so that each move
  // is computed from the start of the drag, and the capture brings in moves outside the window.
  if (const int col = SizingColumnAt(x, y); col >= 0) {
    FSizingCol = col;
    FSizingStart = x;
    FSizingWidth = FColWidths[col];
    SetCapture(Handle());
    return;
  }
  int col, row;
  if (MouseToCell(x, y, col, row) && row >= FFixedRows) {
    SelectCell(col, row, GetKeyState(VK_SHIFT) < 0);
    if (FOptions & goRangeSelect) {
      FSelecting = true;
      SetCapture(Handle());
    }
  }
}

void TDrawGrid::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
      MouseDown(GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam));
      break;
    case WM_MOUSEMOVE:
      if (FSizingCol >= 0) {
        FColWidths[FSizingCol] =
            std::max(MinColWidth, FSizingWidth + GET_X_LPARAM(m.LParam) - FSizingStart);
        Invalidate();
      } else if (FSelecting) {
        int col, row;
        // Moves within the current cell are dropped, so OnSelectCell and Click do not run again
        // for each of them.
        if (MouseToCell(GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam), col, row) &&
            row >= FFixedRows && (row != FRow || col != FCol))
          SelectCell(col, row, true);
      }
      break;
    case WM_LBUTTONUP:
    case WM_CANCELMODE:
      if (FSelecting) {
        FSelecting = false;
        ReleaseCapture();
      }
      if (FSizingCol >= 0) {
        // The drag is ended before the event is raised, so a handler that lets messages run does
        // not go on resizing.
        const int col = FSizingCol;
        FSizingCol = -1;
        ReleaseCapture();
        if (OnColumnResized) OnColumnResized(this, col);
      }
      break;
    case WM_SETCURSOR:
      if (LOWORD(m.LParam) == HTCLIENT) {
        POINT p;
        GetCursorPos(&p);
        ::ScreenToClient(Handle(), &p);
        if (SizingColumnAt(p.x, p.y) >= 0) {
          ::SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
          m.Result = 1;
          return;
        }
      }
      break;
    case WM_VSCROLL:
      // The player moves the bar: it follows at once.
      VScroll(LOWORD(m.WParam));
      ApplyScrollBar();
      m.Result = 0;
      return;
    case WM_MOUSEWHEEL:
      // One wheel notch is 120 and moves three rows; a positive delta scrolls up.
      SetTopRow(FTopRow - GET_WHEEL_DELTA_WPARAM(m.WParam) / WHEEL_DELTA * 3);
      ApplyScrollBar();
      m.Result = 0;
      return;
    case WM_GETDLGCODE:
      // Without this, a dialog's keyboard navigation would take the arrow keys.
      m.Result = DLGC_WANTARROWS;
      return;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Invalidate();
      break;
    default:
      break;
  }
  TWinControl::WndProc(m);
}

// ------------------------------------------------------------ TStringGrid

std::wstring TStringGrid::Cells(int col, int row) const {
  // Storage grows only as far as SetCells has written, so a cell inside the grid may have none yet
  // and reads as empty.
  if (row < 0 || row >= static_cast<int>(FCells.size())) return {};
  const auto& cells = FCells[row];
  return col >= 0 && col < static_cast<int>(cells.size()) ? cells[col] : std::wstring();
}

void TStringGrid::SetCells(int col, int row, const std::wstring& text) {
  if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount()) return;
  if (static_cast<int>(FCells.size()) <= row) FCells.resize(row + 1);
  if (static_cast<int>(FCells[row].size()) <= col) FCells[row].resize(col + 1);
  FCells[row][col] = text;
  const RECT r = CellRect(col, row);
  if (HandleAllocated() && r.right > r.left) InvalidateRect(Handle(), &r, FALSE);
}

void TStringGrid::SetWordWrap(bool value) {
  FWordWrap = value;
  Invalidate();
}

int TStringGrid::TextHeight(int col, int row) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, Font().Handle());
  // The 4 is the margin of 2 pixels that DrawCell leaves on both sides; the answer adds the same
  // for top and bottom.
  RECT r{0, 0, std::max(1, ColWidths(col) - 4), 0};
  const std::wstring text = Cells(col, row);
  // Empty text is measured as a space so that it still has the height of a line.
  DrawTextW(dc, text.empty() ? L" " : text.c_str(), -1, &r,
            DT_CALCRECT | DT_NOPREFIX | (FWordWrap ? DT_WORDBREAK : DT_SINGLELINE));
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return r.bottom + 4;
}

void TStringGrid::DrawCell(int col, int row, const RECT& rect, TGridDrawState) {
  Canvas().FillRect(rect);
  RECT text{rect.left + 2, rect.top + 2, rect.right - 2, rect.bottom - 2};
  Canvas().Brush().Style = bsClear;
  Canvas().DrawText(Cells(col, row), text,
                    DT_NOPREFIX | (FWordWrap ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER));
  Canvas().Brush().Style = bsSolid;
}

}  // namespace vcl
