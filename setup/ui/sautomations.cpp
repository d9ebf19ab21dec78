/*
 * Answers UI Automation's questions about a skinned form by putting a COM provider in front of
 * each visual element. A request enters through WM_GETOBJECT at the form, whose provider is made
 * on demand; from there clients walk to parents, siblings and children, and each step makes the
 * provider it reaches. Property and pattern calls run through shared code in the base provider,
 * which asks virtual slots and FindInterface for what differs by class. The element and its
 * provider point at each other, but only the element holds a reference, so
 * ReleaseAutomationProvider must cut the link before the element goes.
 */
#include "setup/ui/sautomations.h"

#include "common/DebugUtil.h"
#include "common/UIAutomationAPI.h"
#include "setup/ui/sapplication.h"
#include "setup/ui/sforms.h"
#include "setup/ui/sformwindow.h"
#include "setup/ui/spopupmenu.h"

namespace {

const wchar_t* const AutomationTag = L"sautomation:";
// The sum is 2 + 16 + 32 + 64, one bit for each of the four options named here.
constexpr int ProviderOptionsAnswer = 114;  // server side, owns focus, COM threading, no non-client

// Runtime ids: the first provider of the process has 1.
int32_t GRuntimeIdCounter = 0;
// Raised and lowered with the interlocked calls in the constructor and destructor, which need a
// volatile LONG. A count that does not return to its earlier value means that somebody still holds
// a provider.
volatile LONG GLiveProviders = 0;

bool SameIid(REFIID a, const IID& b) { return IsEqualIID(a, b) != 0; }

// Copies by length, so embedded zero characters survive and an empty text becomes an empty BSTR,
// not a null one. The result is null only when the allocation fails, and it belongs to the caller.
BSTR ToBstr(const std::wstring& text) { return SysAllocStringLen(text.data(), UINT(text.size())); }

// VARIANT_TRUE is -1 and not 1, so a C++ bool must not be stored in boolVal directly.
void SetBool(VARIANT* value, bool flag) {
  value->vt = VT_BOOL;
  value->boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
}

void SetInt(VARIANT* value, int32_t number) {
  value->vt = VT_I4;
  value->lVal = number;
}

// The new BSTR belongs to the variant from here on; whoever receives the variant frees it with
// VariantClear.
void SetText(VARIANT* value, const std::wstring& text) {
  value->vt = VT_BSTR;
  value->bstrVal = ToBstr(text);
}

// The pattern interfaces GetPatternProvider asks for, by pattern id.
const IID* PatternIid(int32_t patternId) {
  switch (patternId) {
    case uiaInvokePattern: return &IID_UiaInvokeProvider;
    case uiaValuePattern: return &IID_UiaValueProvider;
    case uiaRangeValuePattern: return &IID_UiaRangeValueProvider;
    case uiaExpandCollapsePattern: return &IID_UiaExpandCollapseProvider;
    case uiaGridPattern: return &IID_UiaGridProvider;
    case uiaGridItemPattern: return &IID_UiaGridItemProvider;
    case uiaWindowPattern: return &IID_UiaWindowProvider;
    case uiaSelectionItemPattern: return &IID_UiaSelectionItemProvider;
    case uiaTablePattern: return &IID_UiaTableProvider;
    case uiaTextPattern: return &IID_UiaTextProvider;
    case uiaTogglePattern: return &IID_UiaToggleProvider;
    case uiaTransformPattern: return &IID_UiaTransformProvider;
    // An unlisted id is no error: GetPatternProvider turns this null into a null provider with
    // S_OK.
    default: return nullptr;
  }
}

// The dynamic_cast gives null when the form element is not a TForm, so callers have to test the
// result even for an element that has a form.
TForm* WindowFormOf(const TVisualElement* element) {
  if (!element || !element->Form) return nullptr;
  return dynamic_cast<TForm*>(&element->Form->FormElement());
}

// The element's provider, referenced; null without an element.
IRawElementProviderSimple* ReferencedProvider(TVisualElement* element) {
  if (!element) return nullptr;
  // GetAutomationProvider lends the element's own pointer, creating the provider if need be. The
  // reference added below belongs to the caller, while the element keeps its own.
  IRawElementProviderSimple* provider = element->GetAutomationProvider();
  if (provider) provider->AddRef();
  return provider;
}

std::wstring ElementTitle(TVisualElement& element) { return element.Name + L" : " + element.ClassName(); }

}  // namespace

// ---------------------------------------------------------------- element side

IRawElementProviderSimple* TVisualElement::CreateAutomationProvider() {
  // The object starts with a reference count of 1, and that first reference is the element's, so
  // nothing calls AddRef here.
  return new TVisualElementAutomation(this);
}

IRawElementProviderSimple* TVisualElement::GetAutomationProvider() {
  // CreateAutomationProvider is virtual, so the first request settles which provider class the
  // element has. Later calls return the same object, which keeps its runtime id stable.
  if (!AutomationProvider) AutomationProvider = CreateAutomationProvider();
  return AutomationProvider;
}

IRawElementProviderSimple* TForm::CreateAutomationProvider() { return new TFormAutomation(this); }

IRawElementProviderSimple* TMenuItemElement::CreateAutomationProvider() {
  return new TMenuItemElementAutomation(this);
}

void TForm::WMGetObject(TWindowMessage& message, bool& handled) {
  message.Result = 0;
  // The object id is a signed 32-bit value. In a 64-bit process it may arrive as
  // 0x00000000FFFFFFE7 or sign-extended; cutting it to LONG gives -25 either way, and the
  // comparison below works.
  const LONG objectId = LONG(message.LParam);
  // Once the automation is released, GetAutomationProvider must not be reached, since it would
  // make a fresh provider for a form that is going away. Other object ids leave the handled flag
  // untouched.
  if (AutomationReleased || (objectId != UiaRootObjectId && objectId != OBJID_CLIENT)) return;
  IRawElementProviderSimple* provider = GetAutomationProvider();
  // The provider is passed without an extra reference, because the form keeps its own. The return
  // value has to travel back as the message result, or UI Automation does not get the provider.
  message.Result = CallUiaReturnRawElementProvider(FWindow, message.WParam, message.LParam, provider);
  handled = true;
}

void ReleaseAutomationProvider(IRawElementProviderSimple*& provider) {
  if (!provider) return;
  IRawElementProviderSimple* held = provider;
  // The caller's variable is cleared before anything else is called, so a nested release through
  // it finds null and returns. The local pointer keeps the reference until the last line.
  provider = nullptr;
  CallUiaDisconnectProvider(held);
  // Clients may still hold references after the disconnect, so dropping ours need not destroy the
  // object. Detaching first makes sure that a surviving provider no longer points at the element.
  if (IOwnerDetach* detach = QueryProvider<IOwnerDetach>(held, IID_OwnerDetach)) {
    detach->Detach();
    detach->Release();
  }
  held->Release();
}

void ClearWindowProvider(HWND window) {
  // Two zeros and a null provider are the platform's form for dropping what UI Automation keeps
  // for a window.
  if (window) CallUiaReturnRawElementProvider(window, 0, 0, nullptr);
}

SAFEARRAY* RuntimeIdToSafeArray(const std::vector<int32_t>& values) {
  // One slot more than the values, for the leading marker: {7} becomes {3, 7}.
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, ULONG(values.size() + 1));
  if (!array) return nullptr;
  LONG index = 0;
  LONG first = UiaAppendRuntimeId;
  SafeArrayPutElement(array, &index, &first);
  for (int32_t value : values) {
    // Raised before the write because slot 0 already holds the marker. SafeArrayPutElement copies
    // from the address it is given, so a local LONG is enough.
    ++index;
    LONG v = value;
    SafeArrayPutElement(array, &index, &v);
  }
  return array;
}

int32_t LiveAutomationProvidersForTest() { return int32_t(GLiveProviders); }

// ---------------------------------------------------------------- TVisualElementAutomation

TVisualElementAutomation::TVisualElementAutomation(TVisualElement* element)
    : FElement(element), FRuntimeId(++GRuntimeIdCounter) {
  InterlockedIncrement(&GLiveProviders);
}

TVisualElementAutomation::~TVisualElementAutomation() { InterlockedDecrement(&GLiveProviders); }

// Each pointer must be cast to the exact interface before it becomes void*, since every base has
// its own address within the object. IUnknown is a base several times over, so it is answered
// through one fixed branch; COM requires the same IUnknown pointer for every such query.
void* TVisualElementAutomation::FindInterface(REFIID iid) {
  if (SameIid(iid, IID_IUnknown) || SameIid(iid, IID_IRawElementProviderSimple))
    return static_cast<IRawElementProviderSimple*>(this);
  if (SameIid(iid, IID_IRawElementProviderFragment)) return static_cast<IRawElementProviderFragment*>(this);
  if (SameIid(iid, IID_VisualElementNavigation)) return static_cast<IVisualElementNavigation*>(this);
  if (SameIid(iid, IID_OwnerDetach)) return static_cast<IOwnerDetach*>(this);
  return nullptr;
}

HRESULT TVisualElementAutomation::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = FindInterface(iid);
  // FindInterface has already stored null in the out pointer for an unknown IID. The reference is
  // added only once an interface was found.
  if (!*object) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG TVisualElementAutomation::AddRef() { return ULONG(InterlockedIncrement(&FRefCount)); }

ULONG TVisualElementAutomation::Release() {
  // The count is kept in a local because the object's field cannot be read after the delete.
  const LONG count = InterlockedDecrement(&FRefCount);
  if (count == 0) delete this;
  return ULONG(count);
}

bool TVisualElementAutomation::IsAttached() {
  if (FElement) return true;
  GlobalDebug().Debug(L"Access to detached:" + ClassName(), AutomationTag);
  return false;
}

TForm* TVisualElementAutomation::ElementForm() const { return WindowFormOf(FElement); }

// Clears the pointer only. Calls through references that clients still hold then take their
// detached branches.
void TVisualElementAutomation::Detach() { FElement = nullptr; }

void TVisualElementAutomation::GetParentProvider(IRawElementProviderSimple** provider) {
  *provider = nullptr;
  if (FElement && FElement->Parent) *provider = ReferencedProvider(FElement->Parent);
}

void TVisualElementAutomation::GetChildProvider(int32_t index, IRawElementProviderSimple** provider) {
  *provider = nullptr;
  // The sign is tested before the cast to size_t, which would turn -1 into a huge number.
  if (FElement && index >= 0 && size_t(index) < FElement->Children.size())
    *provider = ReferencedProvider(FElement->Children[size_t(index)]);
}

int32_t TVisualElementAutomation::GetChildCount() { return FElement ? int32_t(FElement->Children.size()) : 0; }

int32_t TVisualElementAutomation::GetIndexInParent() {
  // Roots and detached providers share the answer -1, which NavigateProvider reads as having no
  // siblings.
  if (!FElement || !FElement->Parent) return -1;
  return FElement->Parent->ChildIndex(FElement);
}

void TVisualElementAutomation::GetItemStatus(std::wstring& text) {
  text.clear();
  // The status text is the element's EmptyText, whatever GetName answers.
  if (FElement) text = FElement->EmptyText();
}

void TVisualElementAutomation::GetBoundingRect(RECT& rect) {
  rect = {0, 0, 0, 0};
  if (!FElement) return;
  const TRect& b = FElement->BoundsRect;
  rect = {b.left, b.top, b.right, b.bottom};
  // Adds the form's origin to the element's bounds: bounds 10,20,110,50 with the origin at 300,200
  // give 310,220,410,250. Without a TForm the bounds stay as they are.
  if (TForm* form = ElementForm()) OffsetRect(&rect, form->Origin.x, form->Origin.y);
}

void TVisualElementAutomation::GetAutomationId(std::wstring& text) {
  text.clear();
  if (FElement) text = FElement->Name;
}

// Tests the cheap conditions first (attached, enabled, showing, open to the mouse) and asks the
// system about the window last. Each refusal logs its own reason, so the log tells why a client
// got no point.
bool TVisualElementAutomation::GetClickablePoint(POINT& point) {
  const TDebugRef log = GlobalDebug();
  if (!FElement) {
    log.Message(L"GetClickablePoint: element is failed");
    return false;
  }
  TVisualElement& element = *FElement;
  if (!element.GetEnabled()) {
    log.Message(L"GetClickablePoint: element " + ElementTitle(element) + L" is disabled");
    return false;
  }
  if (!element.IsShowing()) {
    log.Message(L"GetClickablePoint: element " + ElementTitle(element) + L" is invisible:");
    std::wstring stack = L"Visibility stack:";
    // IsShowing does not tell which level hides the element, so the log lists the Visible flag of
    // each one from the element up to the root.
    for (TVisualElement* e = &element; e; e = e->Parent)
      stack += L"\r\n" + ElementTitle(*e) + L" visible=" + (e->Visible ? L"True" : L"False");
    log.Message(stack);
    return false;
  }
  if (element.MouseTransparent) {
    log.Message(L"GetClickablePoint: element " + ElementTitle(element) + L" is transparent for mouse events");
    return false;
  }
  RECT r;
  GetBoundingRect(r);
  // The centre in whole pixels: 310 to 410 gives 360, and 220 to 250 gives 235. The point is
  // already written when the window test below fails, so callers must go by the return value.
  point.x = r.left + (r.right - r.left) / 2;
  point.y = r.top + (r.bottom - r.top) / 2;
  TForm* form = ElementForm();
  // The window at the centre must be the form's own. Another window on top, or no window at that
  // place, makes the answer false.
  HWND found = WindowFromPoint(point);
  if (form && found && found == form->WindowHandle()) return true;
  log.Message(L"GetClickablePoint: window " + (form ? form->Name : std::wstring()) +
              L" is covered by window HWND: " + std::to_wstring(reinterpret_cast<uintptr_t>(found)));
  return false;
}

void TVisualElementAutomation::NavigateProvider(int32_t direction, IRawElementProviderSimple** provider) {
  *provider = nullptr;
  switch (direction) {
    case NavigateDirection_Parent:
      GetParentProvider(provider);
      return;
    case NavigateDirection_NextSibling:
    // An element does not know its neighbours, so the step goes up to the parent's provider and
    // back down by index. With three children, next from index 2 gives 3 and previous from 0 gives
    // -1; both fail the range test and leave the answer null.
    case NavigateDirection_PreviousSibling: {
      IRawElementProviderSimple* parent = nullptr;
      GetParentProvider(&parent);
      // QueryProvider accepts a null parent and answers null, so a root needs no test of its own
      // here.
      IVisualElementNavigation* nav = QueryProvider<IVisualElementNavigation>(parent, IID_VisualElementNavigation);
      if (nav) {
        const int32_t own = GetIndexInParent();
        if (own >= 0) {
          const int32_t index = own + (direction == NavigateDirection_NextSibling ? 1 : -1);
          if (index >= 0 && index < nav->GetChildCount()) nav->GetChildProvider(index, provider);
        }
        // Both the navigation interface and the parent pointer hold a reference, and each needs
        // its own Release. The sibling found has its own reference and is not affected.
        nav->Release();
      }
      if (parent) parent->Release();
      return;
    }
    case NavigateDirection_FirstChild:
    case NavigateDirection_LastChild: {
      const int32_t count = GetChildCount();
      // Without the count test, the last child of an empty element would be asked for at index -1.
      if (count > 0) GetChildProvider(direction == NavigateDirection_FirstChild ? 0 : count - 1, provider);
      return;
    }
    default:
      GlobalDebug().Debug(L"Unimplemented Navigate direction " + std::to_wstring(direction), AutomationTag);
  }
}

HRESULT TVisualElementAutomation::get_ProviderOptions(ProviderOptions* options) {
  *options = ProviderOptions(ProviderOptionsAnswer);
  return S_OK;
}

HRESULT TVisualElementAutomation::GetPatternProvider(PATTERNID patternId, IUnknown** provider) {
  *provider = nullptr;
  if (const IID* iid = PatternIid(patternId)) {
    void* found = nullptr;
    // QueryInterface goes through the virtual FindInterface, so a subclass's patterns are found,
    // and it adds the caller's reference. The void pointer can be read as IUnknown because each
    // pattern interface begins with it.
    if (SUCCEEDED(QueryInterface(*iid, &found))) *provider = static_cast<IUnknown*>(found);
  }
  return S_OK;
}

HRESULT TVisualElementAutomation::GetPropertyValue(PROPERTYID propertyId, VARIANT* value) {
  // Comes before the attachment test, so the variant is valid and empty on every way out.
  VariantInit(value);
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  TVisualElement& element = *FElement;
  std::wstring text;
  switch (propertyId) {
    case uiaControlTypeProperty: SetInt(value, GetControlType()); break;
    case uiaNameProperty: GetName(text); SetText(value, text); break;
    case uiaHasKeyboardFocusProperty:
      // Compares with the form's focused control, so exactly one element at most answers true for
      // a form.
      SetBool(value, element.Form && element.Form->FocusedControl() == &element);
      break;
    case uiaIsKeyboardFocusableProperty: SetBool(value, element.CanFocusNow()); break;
    case uiaIsEnabledProperty: SetBool(value, element.GetEnabled()); break;
    case uiaAutomationIdProperty: GetAutomationId(text); SetText(value, text); break;
    case uiaClassNameProperty: SetText(value, element.ClassName()); break;
    case uiaClickablePointProperty: {
      POINT point{0, 0};
      // Leaving the switch here keeps the variant empty with S_OK, which tells the client that
      // there is no such point.
      if (!GetClickablePoint(point)) break;
      SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, 2);
      if (!array) break;
      double xy[2] = {double(point.x), double(point.y)};
      for (LONG i = 0; i < 2; ++i) SafeArrayPutElement(array, &i, &xy[i]);
      // The array passes to the variant, and the client's VariantClear destroys it.
      value->vt = VT_ARRAY | VT_R8;
      value->parray = array;
      break;
    }
    case uiaIsControlElementProperty: SetBool(value, IsControlElement()); break;
    case uiaIsContentElementProperty: SetBool(value, IsContentElement()); break;
    case uiaIsPasswordProperty: SetBool(value, IsPassword()); break;
    case uiaNativeWindowHandleProperty:
      // Window handles have only 32 significant bits, even in a 64-bit process, so the narrowing
      // loses nothing.
      SetInt(value, int32_t(reinterpret_cast<intptr_t>(GetNativeWindowHandle())));
      break;
    case uiaOrientationProperty: SetInt(value, GetOrientation()); break;
    case uiaFrameworkIdProperty: SetText(value, L"SG"); break;
    case uiaItemStatusProperty: GetItemStatus(text); SetText(value, text); break;
    case uiaProviderDescriptionProperty: SetText(value, ClassName()); break;
    // S_FALSE still counts as success, and the variant stays empty for properties this provider
    // does not know.
    default: return S_FALSE;
  }
  return S_OK;
}

HRESULT TVisualElementAutomation::get_HostRawElementProvider(IRawElementProviderSimple** provider) {
  *provider = nullptr;
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  HWND window = GetNativeWindowHandle();
  // Only an element with a window of its own has a host provider; for the others, null with S_OK
  // is the regular answer.
  if (!window) return S_OK;
  return CallUiaHostProviderFromHwnd(window, provider);
}

HRESULT TVisualElementAutomation::Navigate(NavigateDirection direction, IRawElementProviderFragment** fragment) {
  *fragment = nullptr;
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  IRawElementProviderSimple* found = nullptr;
  NavigateProvider(int32_t(direction), &found);
  if (!found) return S_FALSE;
  *fragment = QueryProvider<IRawElementProviderFragment>(found, IID_IRawElementProviderFragment);
  // The fragment pointer has its own reference from QueryProvider, so the one from
  // NavigateProvider is dropped whether or not the query succeeded.
  found->Release();
  return *fragment ? S_OK : S_FALSE;
}

HRESULT TVisualElementAutomation::GetRuntimeId(SAFEARRAY** id) {
  *id = nullptr;
  // UI Automation derives the id of a window's provider from the window itself, so a null array is
  // right there. Other elements answer their process-wide number behind the marker.
  if (GetNativeWindowHandle()) return S_OK;
  *id = RuntimeIdToSafeArray({FRuntimeId});
  return S_OK;
}

HRESULT TVisualElementAutomation::get_BoundingRectangle(UiaRect* rect) {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  RECT r;
  GetBoundingRect(r);
  rect->left = r.left;
  rect->top = r.top;
  // UiaRect holds a size and not a far corner: 310,220,410,250 becomes left 310, top 220, width
  // 100, height 30.
  rect->width = double(r.right - r.left);
  rect->height = double(r.bottom - r.top);
  return S_OK;
}

HRESULT TVisualElementAutomation::GetEmbeddedFragmentRoots(SAFEARRAY** roots) {
  *roots = nullptr;
  return S_OK;
}

HRESULT TVisualElementAutomation::SetFocus() { return S_FALSE; }

HRESULT TVisualElementAutomation::get_FragmentRoot(IRawElementProviderFragmentRoot** root) {
  *root = nullptr;
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  if (!FElement->Parent || !FElement->Form) return S_OK;
  // This pointer is lent by the form element and must not be released here. The root handed out
  // gets its reference from QueryProvider.
  IRawElementProviderSimple* form = FElement->Form->FormElement().GetAutomationProvider();
  *root = QueryProvider<IRawElementProviderFragmentRoot>(form, IID_IRawElementProviderFragmentRoot);
  return S_OK;
}

// ---------------------------------------------------------------- TFormAutomation

TFormAutomation::TFormAutomation(TForm* form) : TVisualElementAutomation(form) {}

// The static_cast relies on the constructor, which accepts only a TForm; the pointer changes later
// only to null.
TForm* TFormAutomation::Form() { return FElement ? static_cast<TForm*>(FElement) : nullptr; }

void* TFormAutomation::FindInterface(REFIID iid) {
  if (SameIid(iid, IID_UiaTransformProvider)) return static_cast<ITransformProvider*>(this);
  if (SameIid(iid, IID_UiaWindowProvider)) return static_cast<IWindowProvider*>(this);
  if (SameIid(iid, IID_IRawElementProviderFragmentRoot)) return static_cast<IRawElementProviderFragmentRoot*>(this);
  // The form's own interfaces come first and the base handles the rest, IUnknown included, so the
  // identity pointer is the same for every class.
  return TVisualElementAutomation::FindInterface(iid);
}

// A handle here is what makes the base code answer with a host provider and leave the runtime id
// null. After Detach it is null.
HWND TFormAutomation::GetNativeWindowHandle() { return FElement ? Form()->WindowHandle() : nullptr; }

void TFormAutomation::GetName(std::wstring& text) {
  text.clear();
  if (FElement) text = Form()->Caption;
}

HRESULT TFormAutomation::Move(double, double) { return S_FALSE; }
HRESULT TFormAutomation::Resize(double, double) { return S_FALSE; }
HRESULT TFormAutomation::Rotate(double) { return S_FALSE; }
HRESULT TFormAutomation::get_CanMove(BOOL*) { return S_FALSE; }
HRESULT TFormAutomation::get_CanResize(BOOL*) { return S_FALSE; }
HRESULT TFormAutomation::get_CanRotate(BOOL*) { return S_FALSE; }

HRESULT TFormAutomation::SetVisualState(WindowVisualState) { return S_FALSE; }

HRESULT TFormAutomation::Close() {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  // Closes through CancelForm. Nothing of the provider is used after the call, so it does not
  // matter here if cancelling releases it.
  Form()->CancelForm();
  return S_OK;
}

HRESULT TFormAutomation::WaitForInputIdle(int, BOOL*) { return S_FALSE; }

HRESULT TFormAutomation::get_CanMaximize(BOOL* value) {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  *value = (Form()->GetFormFlags() & 0x40) != 0;
  return S_OK;
}

HRESULT TFormAutomation::get_CanMinimize(BOOL* value) {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  *value = (Form()->GetFormFlags() & 0x80) != 0;
  return S_OK;
}

HRESULT TFormAutomation::get_IsModal(BOOL* value) {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  *value = Form()->IsInModalStack();
  return S_OK;
}

HRESULT TFormAutomation::get_WindowVisualState(WindowVisualState* value) {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  // Form state 2 becomes minimized and 3 becomes maximized; any other value is reported as normal.
  const int state = int(Form()->WindowState);
  *value = state == 2 ? WindowVisualState_Minimized : state == 3 ? WindowVisualState_Maximized
                                                                 : WindowVisualState_Normal;
  return S_OK;
}

HRESULT TFormAutomation::get_WindowInteractionState(WindowInteractionState* value) {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  TForm* form = Form();
  // A pending close is tested first, so a closing form says so even while another form is modal
  // above it.
  if (form->ClosePending) {
    *value = WindowInteractionState_Closing;
    return S_OK;
  }
  // Without an application or an open modal form, the form counts as ready. Otherwise only the
  // topmost modal form is ready. The cast below brings both pointers to the same base before they
  // are compared.
  IApplicationForm* top = Application() ? Application()->TopModalForm() : nullptr;
  *value = !top || top == static_cast<IApplicationForm*>(form) ? WindowInteractionState_ReadyForUserInteraction
                                                               : WindowInteractionState_BlockedByModalWindow;
  return S_OK;
}

HRESULT TFormAutomation::get_IsTopmost(BOOL*) { return S_FALSE; }

HRESULT TFormAutomation::ElementProviderFromPoint(double, double, IRawElementProviderFragment** fragment) {
  *fragment = nullptr;
  return S_FALSE;
}

HRESULT TFormAutomation::GetFocus(IRawElementProviderFragment** fragment) {
  *fragment = nullptr;
  return S_FALSE;
}

// ---------------------------------------------------------------- TMenuItemElementAutomation

TMenuItemElementAutomation::TMenuItemElementAutomation(TMenuItemElement* element)
    : TVisualElementAutomation(element) {}

void* TMenuItemElementAutomation::FindInterface(REFIID iid) {
  if (SameIid(iid, IID_UiaInvokeProvider)) return static_cast<IInvokeProvider*>(this);
  return TVisualElementAutomation::FindInterface(iid);
}

void TMenuItemElementAutomation::GetName(std::wstring& text) {
  text.clear();
  auto* item = static_cast<TMenuItemElement*>(FElement);
  // Separators and rows without an item keep the empty name set above.
  if (!item || !item->Item || item->Separator) return;
  item->Item->GetCaption(text);
}

HRESULT TMenuItemElementAutomation::Invoke() {
  if (!IsAttached()) return UIA_E_ELEMENTNOTAVAILABLE;
  // A disabled row is left alone and the client still gets S_OK. Neither the element nor the
  // provider is touched after Execute, so the row may disappear during the call.
  if (FElement->GetEnabled()) static_cast<TMenuItemElement*>(FElement)->Execute();
  return S_OK;
}
