// sautomationdefs: the UI Automation declarations the skinned windows need
// beyond what the compiler's own headers offer: the pattern provider
// interfaces (GUIDs and method order as the platform publishes them), their
// enumerations, the result code and object ids, and the framework's own two
// interfaces (tree walking between providers, cutting a provider off from
// its element). The platform's uiautomationcoreapi.h does not compile as
// C++ here, so nothing of it is included.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <uiautomationcore.h>

#include <cstdint>

#ifndef UIA_E_ELEMENTNOTAVAILABLE
// A failure code (the top bit is set), so a caller testing FAILED sees it. Providers return it
// from calls that need the element once Detach has cut them off. The guard keeps a definition that
// a platform header has already made.
#define UIA_E_ELEMENTNOTAVAILABLE HRESULT(0x80040201)
#endif
#ifndef UiaAppendRuntimeId
// Goes first in a runtime id array and tells UI Automation to put the host window's own id in
// front of the rest. The numbers after it then need to be unique only within that window: provider
// 7 answers {3, 7}.
#define UiaAppendRuntimeId 3
#endif
#ifndef UiaRootObjectId
// The object id in the LParam of WM_GETOBJECT when UI Automation asks for the root provider. It is
// negative, so it has to be compared as a signed 32-bit value, as TForm::WMGetObject does.
#define UiaRootObjectId (-25)
#endif

// Pattern ids.
constexpr int32_t uiaInvokePattern = 10000;
// Pattern and property ids arrive from UI Automation as plain numbers, so a wrong digit still
// compiles and answers the wrong question. A pattern id added here also needs a case in
// PatternIid, or GetPatternProvider answers null for it.
constexpr int32_t uiaValuePattern = 10002;
constexpr int32_t uiaRangeValuePattern = 10003;
constexpr int32_t uiaExpandCollapsePattern = 10005;
constexpr int32_t uiaGridPattern = 10006;
constexpr int32_t uiaGridItemPattern = 10007;
constexpr int32_t uiaWindowPattern = 10009;
constexpr int32_t uiaSelectionItemPattern = 10010;
constexpr int32_t uiaTablePattern = 10012;
constexpr int32_t uiaTextPattern = 10014;
constexpr int32_t uiaTogglePattern = 10015;
// Form providers answer this one, since their FindInterface knows the transform interface.
constexpr int32_t uiaTransformPattern = 10016;

// Property ids.
constexpr int32_t uiaControlTypeProperty = 30003;
// Read through the GetName slot, which gives an empty text unless a provider class overrides it.
constexpr int32_t uiaNameProperty = 30005;
constexpr int32_t uiaHasKeyboardFocusProperty = 30008;
constexpr int32_t uiaIsKeyboardFocusableProperty = 30009;
constexpr int32_t uiaIsEnabledProperty = 30010;
constexpr int32_t uiaAutomationIdProperty = 30011;
constexpr int32_t uiaClassNameProperty = 30012;
// Answered as an array of two doubles, x then y, or left empty when GetClickablePoint refuses.
constexpr int32_t uiaClickablePointProperty = 30014;
constexpr int32_t uiaIsControlElementProperty = 30016;
constexpr int32_t uiaIsContentElementProperty = 30017;
constexpr int32_t uiaIsPasswordProperty = 30019;
// Carried as a 32-bit integer, and 0 for an element that has no window of its own.
constexpr int32_t uiaNativeWindowHandleProperty = 30020;
constexpr int32_t uiaOrientationProperty = 30023;
constexpr int32_t uiaFrameworkIdProperty = 30024;
constexpr int32_t uiaItemStatusProperty = 30026;
constexpr int32_t uiaProviderDescriptionProperty = 30107;

// Control types.
constexpr int32_t uiaButtonControl = 50000;
constexpr int32_t uiaCheckBoxControl = 50002;
constexpr int32_t uiaEditControl = 50004;
constexpr int32_t uiaImageControl = 50006;
constexpr int32_t uiaListItemControl = 50007;
constexpr int32_t uiaListControl = 50008;
constexpr int32_t uiaMenuItemControl = 50011;
constexpr int32_t uiaProgressBarControl = 50012;
constexpr int32_t uiaScrollBarControl = 50014;
constexpr int32_t uiaTextControl = 50020;
// The base provider's answer, which stands for every provider class that does not override
// GetControlType.
constexpr int32_t uiaCustomControl = 50025;
constexpr int32_t uiaWindowControl = 50032;
constexpr int32_t uiaPaneControl = 50033;

// The numbers of this and the following enumerations cross the COM boundary as they are, so they
// must not be renumbered.
enum ToggleState { ToggleState_Off = 0, ToggleState_On = 1, ToggleState_Indeterminate = 2 };
// This is not the numbering of TForm::WindowState, where 2 is minimized and 3 is maximized.
// get_WindowVisualState translates between them; a plain cast would report a maximized form as 3,
// a value that does not exist here.
enum WindowVisualState {
  WindowVisualState_Normal = 0,
  WindowVisualState_Maximized = 1,
  WindowVisualState_Minimized = 2
};
// TFormAutomation answers Closing, ReadyForUserInteraction or BlockedByModalWindow, and Closing
// takes precedence over the other two.
enum WindowInteractionState {
  WindowInteractionState_Running = 0,
  WindowInteractionState_Closing = 1,
  WindowInteractionState_ReadyForUserInteraction = 2,
  WindowInteractionState_BlockedByModalWindow = 3,
  WindowInteractionState_NotResponding = 4
};
enum SupportedTextSelection {
  SupportedTextSelection_None = 0,
  SupportedTextSelection_Single = 1,
  SupportedTextSelection_Multiple = 2
};
// Passed by value to RangeFromPoint, so its size and field order are part of that call's binary
// layout.
struct UiaPoint {
  double x;
  double y;
};

// A forward declaration is enough because the text interface only passes pointers to ranges. Code
// that calls into a range needs the full interface.
struct ITextRangeProvider;

// The pattern interfaces, each with its published IID.
struct IInvokeProvider : public IUnknown {
  // The first method after the three of IUnknown, so it has vtable slot 3. COM callers reach
  // methods by slot and not by name, which is why the order inside each pattern interface is
  // fixed.
  virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};
struct IToggleProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Toggle() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ToggleState(ToggleState* value) = 0;
};
struct IValueProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR value) = 0;
  // The caller receives a BSTR of its own and frees it with SysFreeString, so an implementation
  // must allocate a new string for each call.
  virtual HRESULT STDMETHODCALLTYPE get_Value(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* value) = 0;
};
// Maximum comes before minimum, in vtable slots 6 and 7. Both have the same signature, so swapping
// them would compile and silently exchange the two limits.
struct IRangeValueProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(double value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Maximum(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Minimum(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LargeChange(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SmallChange(double* value) = 0;
};
struct ITextProvider : public IUnknown {
  // The array and the range references inside it pass to the caller, who destroys it.
  virtual HRESULT STDMETHODCALLTYPE GetSelection(SAFEARRAY** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVisibleRanges(SAFEARRAY** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE RangeFromChild(IRawElementProviderSimple* child,
                                                   ITextRangeProvider** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE RangeFromPoint(UiaPoint point, ITextRangeProvider** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentRange(ITextRangeProvider** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SupportedTextSelection(SupportedTextSelection* value) = 0;
};
struct IGridProvider : public IUnknown {
  // Row and column count from 0. The provider handed out carries a reference that the caller
  // releases.
  virtual HRESULT STDMETHODCALLTYPE GetItem(int row, int column, IRawElementProviderSimple** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RowCount(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ColumnCount(int* value) = 0;
};
struct IGridItemProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Row(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Column(int* value) = 0;
  // Spans count cells, so an item filling a single cell answers 1 and not 0.
  virtual HRESULT STDMETHODCALLTYPE get_RowSpan(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ColumnSpan(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContainingGrid(IRawElementProviderSimple** value) = 0;
};
struct IWindowProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetVisualState(WindowVisualState state) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // The value tells whether the window became idle within the time, while the HRESULT tells
  // whether the call itself worked.
  virtual HRESULT STDMETHODCALLTYPE WaitForInputIdle(int milliseconds, BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanMaximize(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanMinimize(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsModal(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowVisualState(WindowVisualState* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowInteractionState(WindowInteractionState* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsTopmost(BOOL* value) = 0;
};
struct ITransformProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Move(double x, double y) = 0;
  virtual HRESULT STDMETHODCALLTYPE Resize(double width, double height) = 0;
  virtual HRESULT STDMETHODCALLTYPE Rotate(double degrees) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanMove(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanResize(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanRotate(BOOL* value) = 0;
};

// The framework's own interfaces: plain methods, no COM result codes.
struct IVisualElementNavigation : public IUnknown {
  // The out provider is cleared first; a found one is returned referenced.
  virtual void STDMETHODCALLTYPE GetParentProvider(IRawElementProviderSimple** provider) = 0;
  // The index counts from 0. One outside the children leaves the provider null, as does a detached
  // parent.
  virtual void STDMETHODCALLTYPE GetChildProvider(int32_t index, IRawElementProviderSimple** provider) = 0;
  // A detached provider answers 0, so a walk over its children ends at once.
  virtual int32_t STDMETHODCALLTYPE GetChildCount() = 0;
  // The answer is -1 without an element or a parent, so callers must test the sign before working
  // out a neighbour's index.
  virtual int32_t STDMETHODCALLTYPE GetIndexInParent() = 0;
};
// Being an interface of its own, it lets ReleaseAutomationProvider cut off a provider it knows
// only as IRawElementProviderSimple. Detach ends the link to the element and not the object's
// life, which still follows the reference count.
struct IOwnerDetach : public IUnknown {
  virtual void STDMETHODCALLTYPE Detach() = 0;
};

// {54FCB24B-E18E-47A2-B4D3-ECCBE77599A2}
inline constexpr IID IID_UiaInvokeProvider{0x54fcb24b, 0xe18e, 0x47a2, {0xb4, 0xd3, 0xec, 0xcb, 0xe7, 0x75, 0x99, 0xa2}};
// {56D00BD0-C4F4-433C-A836-1A52A57E0892}
inline constexpr IID IID_UiaToggleProvider{0x56d00bd0, 0xc4f4, 0x433c, {0xa8, 0x36, 0x1a, 0x52, 0xa5, 0x7e, 0x08, 0x92}};
// {C7935180-6FB3-4201-B174-7DF73ADBF64A}
inline constexpr IID IID_UiaValueProvider{0xc7935180, 0x6fb3, 0x4201, {0xb1, 0x74, 0x7d, 0xf7, 0x3a, 0xdb, 0xf6, 0x4a}};
// {36DC7AEF-33E6-4691-AFE1-2BE7274B3D33}
inline constexpr IID IID_UiaRangeValueProvider{0x36dc7aef, 0x33e6, 0x4691, {0xaf, 0xe1, 0x2b, 0xe7, 0x27, 0x4b, 0x3d, 0x33}};
// {3589C92C-63F3-4367-99BB-ADA653B77CF2}
inline constexpr IID IID_UiaTextProvider{0x3589c92c, 0x63f3, 0x4367, {0x99, 0xbb, 0xad, 0xa6, 0x53, 0xb7, 0x7c, 0xf2}};
// {B17D6187-0907-464B-A168-0EF17A1572B1}
inline constexpr IID IID_UiaGridProvider{0xb17d6187, 0x0907, 0x464b, {0xa1, 0x68, 0x0e, 0xf1, 0x7a, 0x15, 0x72, 0xb1}};
// {D02541F1-FB81-4D64-AE32-F520F8A6DBD1}
inline constexpr IID IID_UiaGridItemProvider{0xd02541f1, 0xfb81, 0x4d64, {0xae, 0x32, 0xf5, 0x20, 0xf8, 0xa6, 0xdb, 0xd1}};
// {987DF77B-DB06-4D77-8F8A-86A9C3BB90B9}
inline constexpr IID IID_UiaWindowProvider{0x987df77b, 0xdb06, 0x4d77, {0x8f, 0x8a, 0x86, 0xa9, 0xc3, 0xbb, 0x90, 0xb9}};
// {6829DDC4-4F91-4FFA-B86F-BD3E2987CB4C}
inline constexpr IID IID_UiaTransformProvider{0x6829ddc4, 0x4f91, 0x4ffa, {0xb8, 0x6f, 0xbd, 0x3e, 0x29, 0x87, 0xcb, 0x4c}};
// Expand/collapse {D847D3A5-CAB0-4A98-8C32-ECB45C59AD24}, selection item
// {2ACAD808-B2D4-452D-A407-91FF1AD167B2} and table
// {9C860395-97B3-490A-B52A-858CC22AF166}: asked for by id, implemented by no
// class of the framework.
inline constexpr IID IID_UiaExpandCollapseProvider{0xd847d3a5, 0xcab0, 0x4a98, {0x8c, 0x32, 0xec, 0xb4, 0x5c, 0x59, 0xad, 0x24}};
// The base, form and menu item providers do not know this id, so a request for the pattern ends
// with a null provider and S_OK.
inline constexpr IID IID_UiaSelectionItemProvider{0x2acad808, 0xb2d4, 0x452d, {0xa4, 0x07, 0x91, 0xff, 0x1a, 0xd1, 0x67, 0xb2}};
inline constexpr IID IID_UiaTableProvider{0x9c860395, 0x97b3, 0x490a, {0xb5, 0x2a, 0x85, 0x8c, 0xc2, 0x2a, 0xf1, 0x66}};
// {C487553A-9AE5-4DB8-904B-519C09623843}
inline constexpr IID IID_VisualElementNavigation{0xc487553a, 0x9ae5, 0x4db8, {0x90, 0x4b, 0x51, 0x9c, 0x09, 0x62, 0x38, 0x43}};
// {783A655B-5F6A-4C5B-8908-F59632974DB4}
inline constexpr IID IID_OwnerDetach{0x783a655b, 0x5f6a, 0x4c5b, {0x89, 0x08, 0xf5, 0x96, 0x32, 0x97, 0x4d, 0xb4}};
