/*
 * Shows downloads in a three-column grid painted from a snapshot of rows. RefreshRows takes the
 * snapshot from the source callback into FRows, and painting runs through DrawCell to CellText,
 * which reads only that copy, so new progress needs another RefreshRows. Separately, a timer
 * compares the window's bounds with FSaved and stores changes.
 */
#include "client/shell/DownloadsFrm.h"

#include <utility>

#include "client/shell/Common.h"

using namespace vcl;

TDownloadsForm::TDownloadsForm(TComponent* owner, TDownloadsSource source)
    : TBaseForm(owner), FSource(std::move(source)) {
  SetCaption(ClientText(ctDownloads));
  SetBorderStyle(bsSizeToolWin);
  TSizeConstraints limits;
  limits.MinWidth = 580;
  limits.MinHeight = 230;
  SetConstraints(limits);
  SetName(L"DownloadsForm");
  // No stored bounds: the top left corner, 1024 x 768.
  SetBounds(0, 0, 1024, 768);
  RestoreFormBounds(*this, Name());
  // Taken after the restore, so the first tick writes nothing unless the window has moved since.
  FSaved = {Left(), Top(), Width(), Height()};
  // Once a second: bounds the player changed in the normal state are kept.
  auto* timer = new vcl::TTimer(this);
  timer->SetInterval(1000);
  timer->SetOnTimer([this](::TObject*) { SaveBoundsWhenMoved(); });
  timer->SetEnabled(true);
  Grid = new TDrawGrid(this);
  Grid->SetParent(this);
  Grid->SetAlign(alClient);
  Grid->SetColCount(3);
  Grid->SetFixedRows(1);
  Grid->SetOptions(goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRowSelect);
  Grid->OnDrawCell = [this](::TObject*, int col, int row, const RECT& rect,
                            TGridDrawState state) { DrawCell(col, row, rect, state); };
  // Assigned only once Grid exists, because FitColumns dereferences it.
  OnResize = [this](::TObject*) { FitColumns(); };
  FitColumns();
  RefreshRows();
}

void TDownloadsForm::SaveBoundsWhenMoved() {
  // Minimized or maximized bounds must not replace the stored normal ones.
  if (WindowState() != wsNormal || !Visible()) return;
  const TBounds now{Left(), Top(), Width(), Height()};
  if (now == FSaved) return;
  FSaved = now;
  SaveFormBounds(*this, Name());
}

void TDownloadsForm::FitColumns() {
  Grid->SetColWidths(0, 170);
  Grid->SetColWidths(1, 170);
  // The last column takes the rest less 50 pixels: a client width of 1000 gives 610.
  Grid->SetColWidths(2, ClientWidth() - 340 - 50);
}

void TDownloadsForm::RefreshRows() {
  FRows = FSource();
  // One header row plus the data; an empty list keeps one blank row below the fixed header.
  Grid->SetRowCount(FRows.empty() ? 2 : static_cast<int>(FRows.size()) + 1);
  Grid->Invalidate();
}

std::wstring TDownloadsForm::CellText(int col, int row) const {
  if (row == 0) return ClientText(510 + col);
  // Covers that blank row: with no items, row 1 gives 0 >= 0.
  if (row - 1 >= static_cast<int>(FRows.size())) return std::wstring();
  const TDownloadRow& item = FRows[row - 1];
  switch (col) {
    case 0: return item.Name;
    case 1: return std::to_wstring(item.Received) + L"/" + std::to_wstring(item.Total);
    default: return item.FileName;
  }
}

void TDownloadsForm::DrawCell(int col, int row, const RECT& rect, TGridDrawState state) {
  TCanvas& canvas = Grid->Canvas();
  // Header cells never take the highlight, even when the state marks them selected.
  const bool selected = (state & gdSelected) != 0 && (state & gdFixed) == 0;
  canvas.Brush().Color = (state & gdFixed) ? clBtnFace : selected ? clHighlight : clWindow;
  canvas.Font().SetColor(selected ? clHighlightText : clWindowText);
  canvas.FillRect(rect);
  RECT inner = rect;
  InflateRect(&inner, -2, -2);
  canvas.DrawText(CellText(col, row), inner, DT_WORDBREAK | DT_NOPREFIX);
}
