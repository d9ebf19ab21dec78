// slistbox: the skinned list box.
//   TListBox  one text row per item, all of the skin's item height, with an
//             own vertical scroll bar (a child, named after the list box
//             with "Scroller") that scrolls by pixels. Rows with empty text
//             are separators while Separators is on: they cannot be
//             selected, keys step over up to two of them and a click on
//             one takes the nearest selectable row within 400 pixels
//             (above first at equal distance). Divider pictures are drawn
//             under every row not listed in NoDividerRows.
//
// Contracts: SetItemIndex refuses (false, nothing changes) a separator
// other than the current row; ItemsChanged must run after the items are
// changed directly (it pulls the selection back to the last row, sets the
// bar's range and shows the bar only when the rows overflow).
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/StringLists.h"
#include "setup/ui/selements.h"
#include "setup/ui/sscrollbar.h"

class TListBox : public TDialogControl {
 public:
  using TNotify = std::function<void(TVisualElement& sender)>;
  using TOwnerDraw = std::function<bool(TVisualElement& sender, int32_t index, const TRect& textRect)>;

  ~TListBox() override;
  std::wstring ClassName() const override { return L"TListBox"; }
  void AfterConstruction() override;
  void SetName(const std::wstring& text) override;                    // 3
  void Paint() override;                                              // 11
  void ChildHotChanged(TVisualElement& element) override;             // 14
  void MouseMove(TPoint point, const TMouseRecord& rec) override;     // 19
  void MouseWheel(TPoint point, const TWheelInfo& rec) override;      // 20
  void MouseUp(TPoint point, const TMouseRecord& rec) override;       // 21
  void MouseDown(TPoint point, const TMouseRecord& rec) override;     // 22
  bool KeyAction(const TKeyRecord& rec) override;                     // 23
  const TSkinClassRef& RequiredSkinClass() const override;            // 31
  bool ContainsPoint(TPoint point) override;                          // 42
  void SetBoundsPx(const TRect& rect) override;                       // 43
  void GetClientRect(TRect& rect) override;                           // 51
  IRawElementProviderSimple* CreateAutomationProvider() override;  // 36

  virtual void DoItemChosen();                                        // 60
  virtual void DrawItem(int32_t index, const TRect& textRect);        // 61
  virtual void ScrollChanged();                                       // 62
  virtual int32_t GetTextWidth();                                     // 63
  virtual int32_t GetItemIndent(int32_t) { return 0; }                // 64
  virtual std::unique_ptr<TUnicodeStringList> CreateItemList();       // 65
  virtual void ItemsChanged();                                        // 66
  virtual bool ItemTextFits(int32_t index);                           // 67
  virtual TBGRAColor GetItemColor(int32_t index);                     // 68
  virtual bool ItemAtPos(TPoint point, int32_t& index);               // 69

  bool SetItemIndex(int32_t index, bool scrollToTop);
  bool IsItemSelectable(int32_t index);
  TRect GetItemsRect(bool ignoreBar);
  TRect GetItemRect(int32_t index);
  void SelectAt(TPoint point);
  void ScrollToItem(bool scrollToTop);
  int32_t ItemHeightPx();
  int32_t Count() const { return Items ? Items->Count() : 0; }
  TListboxSkin& ListSkin() const { return *static_cast<TListboxSkin*>(Skin); }

  TScrollBar* ScrollBar = nullptr;
  std::unique_ptr<TUnicodeStringList> Items;
  int32_t ItemIndex = -1;
  TNotify OnChange;
  TNotify OnItemChosen;
  TNotify OnDoubleClick;
  TOwnerDraw OnOwnerDraw;
  bool Separators = true;
  std::vector<int32_t> NoDividerRows;
  int32_t HoverIndex = -1;
  int32_t MarkedIndex = 0;
  bool Tracking = false;
  int32_t RowTextLeft = 0, RowTextRight = 0;

 private:
  TImage* Picture(TSkinImage& value);
  // The bar's hover skin while the pointer is over it or its roller is
  // held, its normal skin otherwise.
  void RefreshBarSkin();
  int32_t DividerHeight();
  void PaintRow(TImage& buffer, int32_t index, const TRect& items, int32_t rowRight);
  bool TryIndices(int32_t first, int32_t step);
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};
