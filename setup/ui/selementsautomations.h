// selementsautomations: the UI Automation providers of the controls. Each
// class sets the control type and name of its control and offers its
// control patterns by implementing the platform's pattern interfaces:
//   TButtonAutomation       Button; Toggle and Invoke press the button
//   TBaseLabelAutomation    Text; the displayed text
//   TScrollBarAutomation    ScrollBar; RangeValue (read only in effect)
//   TCustomEditAutomation   Edit; Value (the whole text) and Text (no ranges)
//   TCheckBoxAutomation     CheckBox; Toggle
//   TGaugeAutomation        ProgressBar; Value ("42%") and RangeValue
//   TImageElementAutomation Image
//   TPanelAutomation        Pane
//   TListBoxAutomation      List; Grid over its rows, which follow the
//                           element children as virtual children
//   TListItemAutomation     ListItem "ListItem<n>"; GridItem
// No value can be set through a pattern. A row provider keeps its list box
// without holding it: detaching the list box's provider detaches every row
// it made, so a row a client still holds answers UIA_E_ELEMENTNOTAVAILABLE
// and never reaches a destroyed list box.
// Threads: as sautomations (the form's thread, no locks).
#pragma once

#include "setup/ui/sautomations.h"

class TButton;
class TBaseLabel;
class TScrollBar;
class TCustomEdit;
class TCheckBox;
class TGauge;
class TListBox;

// The IUnknown of every provider class that adds interfaces: one object,
// one reference count.
#define VEL_AUTOMATION_UNKNOWN                                                   \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override { \
    return TVisualElementAutomation::QueryInterface(iid, object);                \
  }                                                                              \
  ULONG STDMETHODCALLTYPE AddRef() override { return TVisualElementAutomation::AddRef(); } \
  ULONG STDMETHODCALLTYPE Release() override { return TVisualElementAutomation::Release(); }

class TButtonAutomation : public TVisualElementAutomation, public IToggleProvider, public IInvokeProvider {
 public:
  using TVisualElementAutomation::TVisualElementAutomation;
  std::wstring ClassName() const override { return L"TButtonAutomation"; }
  VEL_AUTOMATION_UNKNOWN
  int32_t GetControlType() override { return uiaButtonControl; }
  void GetName(std::wstring& text) override;
  HRESULT STDMETHODCALLTYPE Toggle() override;
  HRESULT STDMETHODCALLTYPE get_ToggleState(ToggleState* value) override;
  HRESULT STDMETHODCALLTYPE Invoke() override;

 protected:
  void* FindInterface(REFIID iid) override;
  TButton* Button() const;
};

class TBaseLabelAutomation : public TVisualElementAutomation {
 public:
  using TVisualElementAutomation::TVisualElementAutomation;
  std::wstring ClassName() const override { return L"TBaseLabelAutomation"; }
  int32_t GetControlType() override { return uiaTextControl; }
  void GetName(std::wstring& text) override;
};

class TScrollBarAutomation : public TVisualElementAutomation, public IRangeValueProvider {
 public:
  using TVisualElementAutomation::TVisualElementAutomation;
  std::wstring ClassName() const override { return L"TScrollBarAutomation"; }
  VEL_AUTOMATION_UNKNOWN
  bool IsContentElement() override { return false; }
  int32_t GetControlType() override { return uiaScrollBarControl; }
  int32_t GetOrientation() override;
  HRESULT STDMETHODCALLTYPE SetValue(double value) override;
  HRESULT STDMETHODCALLTYPE get_Value(double* value) override;
  HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_Maximum(double* value) override;
  HRESULT STDMETHODCALLTYPE get_Minimum(double* value) override;
  HRESULT STDMETHODCALLTYPE get_LargeChange(double* value) override;
  HRESULT STDMETHODCALLTYPE get_SmallChange(double* value) override;

 protected:
  void* FindInterface(REFIID iid) override;
  TScrollBar* Bar() const;
};

class TCustomEditAutomation : public TVisualElementAutomation, public IValueProvider, public ITextProvider {
 public:
  using TVisualElementAutomation::TVisualElementAutomation;
  std::wstring ClassName() const override { return L"TCustomEditAutomation"; }
  VEL_AUTOMATION_UNKNOWN
  int32_t GetControlType() override { return uiaEditControl; }
  void GetName(std::wstring& text) override;
  // IValueProvider
  HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_Value(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* value) override;
  // ITextProvider: no ranges
  HRESULT STDMETHODCALLTYPE GetSelection(SAFEARRAY** value) override;
  HRESULT STDMETHODCALLTYPE GetVisibleRanges(SAFEARRAY** value) override;
  HRESULT STDMETHODCALLTYPE RangeFromChild(IRawElementProviderSimple* child, ITextRangeProvider** value) override;
  HRESULT STDMETHODCALLTYPE RangeFromPoint(UiaPoint point, ITextRangeProvider** value) override;
  HRESULT STDMETHODCALLTYPE get_DocumentRange(ITextRangeProvider** value) override;
  HRESULT STDMETHODCALLTYPE get_SupportedTextSelection(SupportedTextSelection* value) override;

 protected:
  void* FindInterface(REFIID iid) override;
  TCustomEdit* Edit() const;
};

class TCheckBoxAutomation : public TVisualElementAutomation, public IToggleProvider {
 public:
  using TVisualElementAutomation::TVisualElementAutomation;
  std::wstring ClassName() const override { return L"TCheckBoxAutomation"; }
  VEL_AUTOMATION_UNKNOWN
  int32_t GetControlType() override { return uiaCheckBoxControl; }
  void GetName(std::wstring& text) override;
  HRESULT STDMETHODCALLTYPE Toggle() override;
  HRESULT STDMETHODCALLTYPE get_ToggleState(ToggleState* value) override;

 protected:
  void* FindInterface(REFIID iid) override;
  TCheckBox* Box() const;
};

class TGaugeAutomation : public TVisualElementAutomation, public IValueProvider, public IRangeValueProvider {
 public:
  using TVisualElementAutomation::TVisualElementAutomation;
  std::wstring ClassName() const override { return L"TGaugeAutomation"; }
  VEL_AUTOMATION_UNKNOWN
  int32_t GetControlType() override { return uiaProgressBarControl; }
  // IValueProvider
  HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_Value(BSTR* value) override;
  // Both patterns: true, also when detached.
  HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* value) override;
  // IRangeValueProvider
  HRESULT STDMETHODCALLTYPE SetValue(double value) override;
  HRESULT STDMETHODCALLTYPE get_Value(double* value) override;
  HRESULT STDMETHODCALLTYPE get_Maximum(double* value) override;
  HRESULT STDMETHODCALLTYPE get_Minimum(double* value) override;
  HRESULT STDMETHODCALLTYPE get_LargeChange(double* value) override;
  HRESULT STDMETHODCALLTYPE get_SmallChange(double* value) override;

 protected:
  void* FindInterface(REFIID iid) override;
  TGauge* Gauge() const;
};

class TImageElementAutomation : public TVisualElementAutomation {
 public:
  using TVisualElementAutomation::TVisualElementAutomation;
  std::wstring ClassName() const override { return L"TImageElementAutomation"; }
  int32_t GetControlType() override { return uiaImageControl; }
};

class TPanelAutomation : public TVisualElementAutomation {
 public:
  using TVisualElementAutomation::TVisualElementAutomation;
  std::wstring ClassName() const override { return L"TPanelAutomation"; }
  int32_t GetControlType() override { return uiaPaneControl; }
};

class TListBoxAutomation : public TVisualElementAutomation, public IGridProvider {
 public:
  using TVisualElementAutomation::TVisualElementAutomation;
  ~TListBoxAutomation() override;
  std::wstring ClassName() const override { return L"TListBoxAutomation"; }
  VEL_AUTOMATION_UNKNOWN
  // The element children, then one row per item.
  void STDMETHODCALLTYPE GetChildProvider(int32_t index, IRawElementProviderSimple** provider) override;
  int32_t STDMETHODCALLTYPE GetChildCount() override;
  int32_t GetControlType() override { return uiaListControl; }
  // Detaches the rows it made as well.
  void STDMETHODCALLTYPE Detach() override;
  // IGridProvider: rows come from the cache, made on first use.
  HRESULT STDMETHODCALLTYPE GetItem(int row, int column, IRawElementProviderSimple** value) override;
  HRESULT STDMETHODCALLTYPE get_RowCount(int* value) override;
  HRESULT STDMETHODCALLTYPE get_ColumnCount(int* value) override;

  TListBox* List() const;
  int32_t ElementChildCount() const;

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  void DetachRows();
  std::vector<IRawElementProviderSimple*> FRows;  // one reference each
};

class TListItemAutomation : public TVisualElementAutomation, public IGridItemProvider {
 public:
  TListItemAutomation(TListBox* list, int32_t row);
  std::wstring ClassName() const override { return L"TListItemAutomation"; }
  VEL_AUTOMATION_UNKNOWN
  void STDMETHODCALLTYPE GetParentProvider(IRawElementProviderSimple** provider) override;             // 0
  // A row has no children.
  void STDMETHODCALLTYPE GetChildProvider(int32_t index, IRawElementProviderSimple** provider) override;  // 1
  int32_t STDMETHODCALLTYPE GetChildCount() override { return 0; }                                     // 2
  int32_t STDMETHODCALLTYPE GetIndexInParent() override;                                               // 3
  int32_t GetControlType() override { return uiaListItemControl; }                                     // 7
  void GetName(std::wstring& text) override;                                                           // 9
  // The row's own rectangle; its centre is the clickable point.
  void GetBoundingRect(RECT& rect) override;                                                           // 13
  void GetAutomationId(std::wstring& text) override;                                                   // 14
  // Attached and the row index below the list's item count.
  bool IsRowValid();
  // IGridItemProvider
  HRESULT STDMETHODCALLTYPE get_Row(int* value) override;
  HRESULT STDMETHODCALLTYPE get_Column(int* value) override;
  HRESULT STDMETHODCALLTYPE get_RowSpan(int* value) override;
  HRESULT STDMETHODCALLTYPE get_ColumnSpan(int* value) override;
  HRESULT STDMETHODCALLTYPE get_ContainingGrid(IRawElementProviderSimple** value) override;

  int32_t Row() const { return FRow; }

 protected:
  void* FindInterface(REFIID iid) override;
  TListBox* List() const;

 private:
  int32_t FRow;
};
