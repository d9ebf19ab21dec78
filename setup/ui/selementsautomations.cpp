/*
 * Answers UI Automation clients from the live state of the form's controls. A control's
 * CreateAutomationProvider makes the matching provider, a client picks a pattern through
 * FindInterface, and the pattern methods cast the shared FElement pointer back to the concrete
 * control and read or press it. A null FElement or a false IsAttached marks a provider whose
 * control is gone, so methods that touch the control test one of them first. The list box provider
 * also caches row providers, which work on the same list box pointer and therefore have to be
 * detached together with it.
 */
#include "setup/ui/selementsautomations.h"

#include <cstdio>

#include "setup/ui/sedit.h"
#include "setup/ui/selements.h"
#include "setup/ui/sformwindow.h"
#include "setup/ui/slistbox.h"
#include "setup/ui/spanels.h"
#include "setup/ui/sscrollbar.h"

namespace {

bool SameIid(REFIID a, const IID& b) { return IsEqualIID(a, b) != 0; }

// Passing the length keeps embedded null characters, which a copy up to the first null would lose.
// The caller owns the result and frees it with SysFreeString.
BSTR ToBstr(const std::wstring& text) { return SysAllocStringLen(text.data(), UINT(text.size())); }

}  // namespace

// ---------------------------------------------------------------- the controls' providers

IRawElementProviderSimple* TButton::CreateAutomationProvider() { return new TButtonAutomation(this); }
// The new provider keeps only a plain pointer back to its control. A client may hold the provider
// longer than the control lives, hence the attachment tests in the methods below.
IRawElementProviderSimple* TBaseLabel::CreateAutomationProvider() { return new TBaseLabelAutomation(this); }
IRawElementProviderSimple* TScrollBar::CreateAutomationProvider() { return new TScrollBarAutomation(this); }
IRawElementProviderSimple* TCustomEdit::CreateAutomationProvider() { return new TCustomEditAutomation(this); }
IRawElementProviderSimple* TCheckBox::CreateAutomationProvider() { return new TCheckBoxAutomation(this); }
IRawElementProviderSimple* TGauge::CreateAutomationProvider() { return new TGaugeAutomation(this); }
IRawElementProviderSimple* TImageElement::CreateAutomationProvider() { return new TImageElementAutomation(this); }
IRawElementProviderSimple* TPanel::CreateAutomationProvider() { return new TPanelAutomation(this); }
IRawElementProviderSimple* TListBox::CreateAutomationProvider() { return new TListBoxAutomation(this); }

// ---------------------------------------------------------------- TButtonAutomation

TButton* TButtonAutomation::Button() const { return static_cast<TButton*>(FElement); }

// Each interface base has its own place inside the object, so the cast to the exact interface must
// happen before the pointer becomes void*. Returning plain this would give the client the wrong
// method table. Unknown ids go on to the base class.
void* TButtonAutomation::FindInterface(REFIID iid) {
  if (SameIid(iid, IID_UiaToggleProvider)) return static_cast<IToggleProvider*>(this);
  if (SameIid(iid, IID_UiaInvokeProvider)) return static_cast<IInvokeProvider*>(this);
  return TVisualElementAutomation::FindInterface(iid);
}

void TButtonAutomation::GetName(std::wstring& text) {
  text.clear();
  if (FElement) text = Button()->GetCaption();
}

// A disabled button is left alone, yet the client still gets S_OK; only a detached provider
// reports an error.
HRESULT TButtonAutomation::Invoke() {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  if (FElement->GetEnabled()) Button()->Press();
  return S_OK;
}

// Toggling is the same press as Invoke, so the enabled test there covers both patterns. The new
// state is whatever IsDown reports afterwards.
HRESULT TButtonAutomation::Toggle() { return Invoke(); }

HRESULT TButtonAutomation::get_ToggleState(ToggleState* value) {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  *value = Button()->IsDown() ? ToggleState_On : ToggleState_Off;
  return S_OK;
}

// ---------------------------------------------------------------- TBaseLabelAutomation

void TBaseLabelAutomation::GetName(std::wstring& text) {
  text.clear();
  if (FElement) text = static_cast<TBaseLabel*>(FElement)->GetDisplayText();
}

// ---------------------------------------------------------------- TScrollBarAutomation

TScrollBar* TScrollBarAutomation::Bar() const { return static_cast<TScrollBar*>(FElement); }

void* TScrollBarAutomation::FindInterface(REFIID iid) {
  if (SameIid(iid, IID_UiaRangeValueProvider)) return static_cast<IRangeValueProvider*>(this);
  return TVisualElementAutomation::FindInterface(iid);
}

// The numbers are UI Automation's OrientationType values: 0 none, 1 horizontal, 2 vertical. A
// detached provider answers none.
int32_t TScrollBarAutomation::GetOrientation() {
  if (!FElement) return 0;
  return Bar()->IsVertical() ? 2 : 1;
}

// S_FALSE counts as success for the FAILED macro, so a client sees no error although the position
// stays as it was.
HRESULT TScrollBarAutomation::SetValue(double) { return S_FALSE; }

HRESULT TScrollBarAutomation::get_Value(double* value) {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  *value = Bar()->Position;
  return S_OK;
}

HRESULT TScrollBarAutomation::get_IsReadOnly(BOOL* value) {
  *value = FALSE;
  return S_OK;
}

HRESULT TScrollBarAutomation::get_Maximum(double* value) {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  *value = Bar()->Maximum;
  return S_OK;
}

HRESULT TScrollBarAutomation::get_Minimum(double* value) {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  *value = Bar()->Minimum;
  return S_OK;
}

HRESULT TScrollBarAutomation::get_LargeChange(double* value) {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  *value = Bar()->PageStep;
  return S_OK;
}

HRESULT TScrollBarAutomation::get_SmallChange(double* value) {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  *value = Bar()->LineStep;
  return S_OK;
}

// ---------------------------------------------------------------- TCustomEditAutomation

TCustomEdit* TCustomEditAutomation::Edit() const { return static_cast<TCustomEdit*>(FElement); }

void* TCustomEditAutomation::FindInterface(REFIID iid) {
  if (SameIid(iid, IID_UiaValueProvider)) return static_cast<IValueProvider*>(this);
  if (SameIid(iid, IID_UiaTextProvider)) return static_cast<ITextProvider*>(this);
  return TVisualElementAutomation::FindInterface(iid);
}

void TCustomEditAutomation::GetName(std::wstring& text) {
  text.clear();
  if (FElement) text = Edit()->GetText();
}

HRESULT TCustomEditAutomation::SetValue(LPCWSTR) { return S_FALSE; }

// The result is cleared before the attachment test, so a client that ignores the error code finds
// a null string and not a stray pointer.
HRESULT TCustomEditAutomation::get_Value(BSTR* value) {
  *value = nullptr;
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  *value = ToBstr(Edit()->GetText());
  return S_OK;
}

HRESULT TCustomEditAutomation::get_IsReadOnly(BOOL* value) {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  *value = Edit()->ReadOnly;
  return S_OK;
}

HRESULT TCustomEditAutomation::GetSelection(SAFEARRAY**) { return S_FALSE; }
HRESULT TCustomEditAutomation::GetVisibleRanges(SAFEARRAY**) { return S_FALSE; }

// The null result tells the client that there is no range to use or release.
HRESULT TCustomEditAutomation::RangeFromChild(IRawElementProviderSimple*, ITextRangeProvider** value) {
  *value = nullptr;
  return S_FALSE;
}

HRESULT TCustomEditAutomation::RangeFromPoint(UiaPoint, ITextRangeProvider** value) {
  *value = nullptr;
  return S_FALSE;
}

HRESULT TCustomEditAutomation::get_DocumentRange(ITextRangeProvider** value) {
  *value = nullptr;
  return S_FALSE;
}

HRESULT TCustomEditAutomation::get_SupportedTextSelection(SupportedTextSelection*) { return S_FALSE; }

// ---------------------------------------------------------------- TCheckBoxAutomation

TCheckBox* TCheckBoxAutomation::Box() const { return static_cast<TCheckBox*>(FElement); }

void* TCheckBoxAutomation::FindInterface(REFIID iid) {
  if (SameIid(iid, IID_UiaToggleProvider)) return static_cast<IToggleProvider*>(this);
  return TVisualElementAutomation::FindInterface(iid);
}

void TCheckBoxAutomation::GetName(std::wstring& text) {
  text.clear();
  if (FElement) text = Box()->Caption;
}

// Like the button, a disabled box keeps its state and still answers S_OK. Box()->Toggle() is the
// control's own method, not a call back into this one.
HRESULT TCheckBoxAutomation::Toggle() {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  if (FElement->GetEnabled()) Box()->Toggle();
  return S_OK;
}

HRESULT TCheckBoxAutomation::get_ToggleState(ToggleState* value) {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  *value = Box()->Checked ? ToggleState_On : ToggleState_Off;
  return S_OK;
}

// ---------------------------------------------------------------- TGaugeAutomation

TGauge* TGaugeAutomation::Gauge() const { return static_cast<TGauge*>(FElement); }

void* TGaugeAutomation::FindInterface(REFIID iid) {
  if (SameIid(iid, IID_UiaValueProvider)) return static_cast<IValueProvider*>(this);
  if (SameIid(iid, IID_UiaRangeValueProvider)) return static_cast<IRangeValueProvider*>(this);
  return TVisualElementAutomation::FindInterface(iid);
}

// The two value patterns share method names; the parameter type separates them. LPCWSTR and BSTR*
// belong to IValueProvider, double and double* to IRangeValueProvider.
HRESULT TGaugeAutomation::SetValue(LPCWSTR) { return S_FALSE; }
HRESULT TGaugeAutomation::SetValue(double) { return S_FALSE; }

HRESULT TGaugeAutomation::get_Value(BSTR* value) {
  *value = nullptr;
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  std::wstring text;
  // An empty or reversed range has no meaningful percentage, so the value is then an empty string.
  // Otherwise the percentage is printed without decimals, with %% giving the sign itself: 41.7
  // becomes "42%".
  if (Gauge()->Maximum > Gauge()->Minimum) {
    wchar_t buffer[64];
    swprintf(buffer, 64, L"%.0f%%", Gauge()->GetPercent());
    text = buffer;
  }
  *value = ToBstr(text);
  return S_OK;
}

// This one method overrides get_IsReadOnly of both value interfaces, since their signatures are
// the same.
HRESULT TGaugeAutomation::get_IsReadOnly(BOOL* value) {
  *value = TRUE;
  return S_OK;
}

HRESULT TGaugeAutomation::get_Value(double* value) {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  *value = Gauge()->Position;
  return S_OK;
}

HRESULT TGaugeAutomation::get_Maximum(double* value) {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  *value = Gauge()->Maximum;
  return S_OK;
}

HRESULT TGaugeAutomation::get_Minimum(double* value) {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  *value = Gauge()->Minimum;
  return S_OK;
}

// Zero here and in get_SmallChange means that the gauge offers no step sizes.
HRESULT TGaugeAutomation::get_LargeChange(double* value) {
  *value = 0.0;
  return S_OK;
}

HRESULT TGaugeAutomation::get_SmallChange(double* value) {
  *value = 0.0;
  return S_OK;
}

// ---------------------------------------------------------------- TListBoxAutomation

TListBoxAutomation::~TListBoxAutomation() {
  // Clients may still hold rows after the cache gives up its references. The rows must lose their
  // list box pointer first, because they can live on after the release below.
  DetachRows();
  for (IRawElementProviderSimple* row : FRows)
    if (row) row->Release();
}

TListBox* TListBoxAutomation::List() const { return static_cast<TListBox*>(FElement); }

void* TListBoxAutomation::FindInterface(REFIID iid) {
  if (SameIid(iid, IID_UiaGridProvider)) return static_cast<IGridProvider*>(this);
  return TVisualElementAutomation::FindInterface(iid);
}

int32_t TListBoxAutomation::ElementChildCount() const { return TVisualElementAutomation::FElement ? int32_t(FElement->Children.size()) : 0; }

int32_t TListBoxAutomation::GetChildCount() {
  if (!FElement) return 0;
  return ElementChildCount() + List()->Count();
}

// Element children come first and rows after them. With 2 element children, index 4 is passed on
// as row 2. An index below the child count stops here even if the base found nothing, so a missing
// child is never replaced by a row.
void TListBoxAutomation::GetChildProvider(int32_t index, IRawElementProviderSimple** provider) {
  TVisualElementAutomation::GetChildProvider(index, provider);
  if (*provider || !FElement || index < ElementChildCount()) return;
  GetItem(index - ElementChildCount(), 0, provider);
}

// Rows stay in FRows after this, so the destructor detaches them again after an earlier Detach. A
// row's Detach must therefore stand being called twice.
void TListBoxAutomation::DetachRows() {
  for (IRawElementProviderSimple* row : FRows)
    if (IOwnerDetach* detach = QueryProvider<IOwnerDetach>(row, IID_OwnerDetach)) {
      detach->Detach();
      detach->Release();
    }
}

void TListBoxAutomation::Detach() {
  TVisualElementAutomation::Detach();
  DetachRows();
}

HRESULT TListBoxAutomation::GetItem(int row, int column, IRawElementProviderSimple** value) {
  *value = nullptr;
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  if (row < 0 || row >= List()->Count() || column != 0) return UIA_E_ELEMENTNOTAVAILABLE;
  // The cache is indexed by row number and grows only as far as needed. Asking an empty cache for
  // row 3 gives it 4 entries, the first three null until someone asks for them.
  if (FRows.size() < size_t(row) + 1) FRows.resize(size_t(row) + 1, nullptr);
  // A reference to the slot, not a copy of the pointer, so that the assignment below stores the
  // new row in the cache.
  IRawElementProviderSimple*& entry = FRows[size_t(row)];
  if (!entry) entry = new TListItemAutomation(List(), row);
  // The cache keeps its own reference and the caller gets a second one to release.
  entry->AddRef();
  *value = entry;
  return S_OK;
}

HRESULT TListBoxAutomation::get_RowCount(int* value) {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  *value = List()->Count();
  return S_OK;
}

HRESULT TListBoxAutomation::get_ColumnCount(int* value) {
  *value = 1;
  return S_OK;
}

// ---------------------------------------------------------------- TListItemAutomation

TListItemAutomation::TListItemAutomation(TListBox* list, int32_t row) : TVisualElementAutomation(list), FRow(row) {}

TListBox* TListItemAutomation::List() const { return static_cast<TListBox*>(FElement); }

void* TListItemAutomation::FindInterface(REFIID iid) {
  if (SameIid(iid, IID_UiaGridItemProvider)) return static_cast<IGridItemProvider*>(this);
  return TVisualElementAutomation::FindInterface(iid);
}

// A row is bound to an index, not to an item. When the list shrinks, a cached row can point past
// the end; when items move, it speaks for whatever is at its index now.
bool TListItemAutomation::IsRowValid() { return FElement && FRow < List()->Count(); }

// FElement is the list box itself, so its provider is the row's parent. The added reference
// belongs to the caller.
void TListItemAutomation::GetParentProvider(IRawElementProviderSimple** provider) {
  *provider = nullptr;
  if (!FElement) return;
  *provider = FElement->GetAutomationProvider();
  if (*provider) (*provider)->AddRef();
}

// Needed because FElement is the list box: its children belong to the list and must not show up
// again below each row.
void TListItemAutomation::GetChildProvider(int32_t, IRawElementProviderSimple** provider) { *provider = nullptr; }

// The reverse of TListBoxAutomation::GetChildProvider: with 2 element children, row 2 has index 4.
// Both must keep the same order, or a client walking between siblings gets lost.
int32_t TListItemAutomation::GetIndexInParent() {
  if (!FElement) return -1;
  return int32_t(FElement->Children.size()) + FRow;
}

void TListItemAutomation::GetName(std::wstring& text) {
  text.clear();
  if (IsRowValid()) text = List()->Items->Get(FRow);
}

void TListItemAutomation::GetBoundingRect(RECT& rect) {
  rect = {0, 0, 0, 0};
  if (!FElement) return;
  const TRect r = List()->GetItemRect(FRow);
  rect = {r.left, r.top, r.right, r.bottom};
  // The list box gives the row's rectangle relative to the form; adding the form's origin moves
  // it. A left edge of 10 with an origin of 300 becomes 310.
  if (TForm* form = ElementForm()) OffsetRect(&rect, form->Origin.x, form->Origin.y);
}

// Built from the row number alone, so row 2 is "ListItem2" whatever its text, also after the row
// is detached.
void TListItemAutomation::GetAutomationId(std::wstring& text) { text = L"ListItem" + std::to_wstring(FRow); }

// The position and span methods need only FRow or constants, so they answer for a detached row as
// well.
HRESULT TListItemAutomation::get_Row(int* value) {
  *value = FRow;
  return S_OK;
}

HRESULT TListItemAutomation::get_Column(int* value) {
  *value = 0;
  return S_OK;
}

HRESULT TListItemAutomation::get_RowSpan(int* value) {
  *value = 1;
  return S_OK;
}

HRESULT TListItemAutomation::get_ColumnSpan(int* value) {
  *value = 1;
  return S_OK;
}

// The grid is the same provider as the parent; GetParentProvider already adds the reference that
// the caller releases.
HRESULT TListItemAutomation::get_ContainingGrid(IRawElementProviderSimple** value) {
  *value = nullptr;
  if (!FElement) return S_FALSE;
  GetParentProvider(value);
  return S_OK;
}
