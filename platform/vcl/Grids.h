// Grids: a grid painted by itself, cell by cell.
//   TDrawGrid    columns of their own widths (resizable by dragging a
//                column edge in the header row), rows of their own heights,
//                an optional fixed header row, row or cell selection by
//                mouse and keys (with goRangeSelect a range of rows: Shift
//                with a click or a key, or a drag, extends it from the
//                anchor), a vertical scroll bar by rows; OnDrawCell
//                paints a cell (the grid paints it plainly otherwise);
//   TStringGrid  a draw grid with a text per cell, word-wrapped when
//                WordWrap is set.
//
// Coordinates: a cell rectangle is in the grid's client coordinates; rows
// above TopRow (except the fixed row) are scrolled out of view.
// Threads: user-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/Controls.h"

namespace vcl {

enum TGridOption : uint16_t {
  goFixedVertLine = 1, goFixedHorzLine = 2, goVertLine = 4, goHorzLine = 8,
  goColSizing = 16, goRowSelect = 32, goThumbTracking = 64, goRangeSelect = 128,
};
using TGridOptions = uint16_t;
enum TGridDrawStateFlag : uint8_t { gdSelected = 1, gdFocused = 2, gdFixed = 4 };
using TGridDrawState = uint8_t;
// Selected cells, inclusive.
struct TGridRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class TDrawGrid;
using TDrawCellEvent = std::function<void(TObject* sender, int col, int row, const RECT& rect,
                                          TGridDrawState state)>;
using TSelectCellEvent = std::function<void(TObject* sender, int col, int row, bool& canSelect)>;

class TDrawGrid : public TWinControl {
 public:
  explicit TDrawGrid(TComponent* owner);

  int ColCount() const { return static_cast<int>(FColWidths.size()); }
  void SetColCount(int value);
  int RowCount() const { return static_cast<int>(FRowHeights.size()); }
  void SetRowCount(int value);
  // 0 or 1: the header row.
  int FixedRows() const { return FFixedRows; }
  void SetFixedRows(int value);
  int DefaultColWidth() const { return FDefaultColWidth; }
  void SetDefaultColWidth(int value);
  int DefaultRowHeight() const { return FDefaultRowHeight; }
  void SetDefaultRowHeight(int value);
  int ColWidths(int col) const { return FColWidths[col]; }
  void SetColWidths(int col, int width);
  int RowHeights(int row) const { return FRowHeights[row]; }
  void SetRowHeights(int row, int height);
  TGridOptions Options() const { return FOptions; }
  void SetOptions(TGridOptions value);

  int Col() const { return FCol; }
  int Row() const { return FRow; }
  // Selects a cell (asks OnSelectCell) and scrolls it into view.
  void SetCol(int col) { SelectCell(col, FRow); }
  void SetRow(int row) { SelectCell(FCol, row); }
  // The selected range (the current cell alone without goRangeSelect).
  TGridRect Selection() const;
  void SetSelection(const TGridRect& rect);
  int TopRow() const { return FTopRow; }
  void SetTopRow(int row);
  // Scrollable rows fully visible from TopRow.
  int VisibleRowCount();
  // The cell's rectangle; empty when scrolled out of view.
  RECT CellRect(int col, int row);
  // The cell under a client point; false outside every cell.
  bool MouseToCell(int x, int y, int& col, int& row);

  // The canvas while OnDrawCell runs.
  TCanvas& Canvas() { return FCanvas; }
  TDrawCellEvent OnDrawCell;
  TSelectCellEvent OnSelectCell;
  TNotifyEvent OnTopLeftChanged;
  std::function<void(TObject* sender, int col)> OnColumnResized;

  void WndProc(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void Paint(HDC dc) override;
  void Resize() override;
  void KeyDown(WORD& key, TShiftState shift) override;
  // Paints a cell when there is no OnDrawCell.
  virtual void DrawCell(int col, int row, const RECT& rect, TGridDrawState state);
  // Selects a cell; extend keeps the range anchor (goRangeSelect).
  bool SelectCell(int col, int row, bool extend = false);

 private:
  void Changed();
  // The scroll bar follows the rows at the next paint (a burst of row
  // changes sets it once); ApplyScrollBar sets it now when it changed.
  void UpdateScrollBar();
  void ApplyScrollBar();
  void ScrollInView(int row);
  void VScroll(int code);
  int SizingColumnAt(int x, int y);
  void MouseDown(int x, int y);

  std::vector<int> FColWidths;
  std::vector<int> FRowHeights;
  int FFixedRows = 1;
  int FDefaultColWidth = 64;
  int FDefaultRowHeight = 24;
  TGridOptions FOptions = goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine;
  int FCol = 0, FRow = 1, FTopRow = 1;
  bool FScrollBarPending = false;
  SCROLLINFO FScrollBarSet{};  // what the scroll bar was last given
  int FAnchorCol = 0, FAnchorRow = 1;
  bool FSelecting = false;
  int FSizingCol = -1, FSizingStart = 0, FSizingWidth = 0;
  TCanvas FCanvas;
};

class TStringGrid : public TDrawGrid {
 public:
  explicit TStringGrid(TComponent* owner) : TDrawGrid(owner) {}
  std::wstring Cells(int col, int row) const;
  void SetCells(int col, int row, const std::wstring& text);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool value);
  // The height the text of a cell needs at its column's width.
  int TextHeight(int col, int row);

 protected:
  void DrawCell(int col, int row, const RECT& rect, TGridDrawState state) override;

 private:
  std::vector<std::vector<std::wstring>> FCells;  // [row][col]
  bool FWordWrap = false;
};

}  // namespace vcl
