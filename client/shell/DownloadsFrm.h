// DownloadsFrm: the list of the tabs' downloads (name, "received/total",
// local file) in an owner-drawn grid; a resizable tool window made once by
// the main form and kept until the application ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/shell/ModalBaseFrm.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Grids.h"

struct TDownloadRow {
  uint32_t Id = 0;  // the engine's download id
  std::wstring Name;
  int64_t Received = 0;
  int64_t Total = 0;
  std::wstring FileName;
};

// The tab list's downloads, read at every refresh.
using TDownloadsSource = std::function<std::vector<TDownloadRow>()>;

class TDownloadsForm : public TBaseForm {
 public:
  TDownloadsForm(vcl::TComponent* owner, TDownloadsSource source);
  vcl::TDrawGrid* Grid;
  // Row count from the downloads: their number plus the header, at least 2.
  void RefreshRows();
  // The text of a cell (row 0: the header).
  std::wstring CellText(int col, int row) const;

 private:
  void DrawCell(int col, int row, const RECT& rect, vcl::TGridDrawState state);
  void FitColumns();
  void SaveBoundsWhenMoved();
  TDownloadsSource FSource;
  std::vector<TDownloadRow> FRows;
  vcl::TBounds FSaved;
};
