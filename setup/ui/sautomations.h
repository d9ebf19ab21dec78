// sautomations: the element tree of a skinned form as UI Automation sees it.
//   TVisualElementAutomation  the provider of one element, made on the
//                             first request and kept by the element; the
//                             platform's simple and fragment interfaces
//                             plus the framework's tree walking and detach.
//                             Its answers come from virtual slots that the
//                             control providers override.
//   TFormAutomation           a form's provider: window, transform and
//                             fragment-root patterns; handed to UI
//                             Automation in answer to WM_GETOBJECT.
//   TMenuItemElementAutomation a pop-up menu row: its caption and Invoke.
//
// A provider never owns its element. The element keeps one reference from
// the first request until its automation is released (its destruction, or
// the form's window going); the release disconnects the provider from UI
// Automation and detaches it, after which every call that needs the element
// answers UIA_E_ELEMENTNOTAVAILABLE (0x80040201) and logs
// "Access to detached:<class>" at Debug level.
// Threads: no locks; called on the thread that owns the form's window.
#pragma once

#include "setup/ui/sautomationdefs.h"

#include <cstdint>
#include <string>
#include <vector>

class TVisualElement;
class TForm;
class TMenuItemElement;

class TVisualElementAutomation : public IVisualElementNavigation,
                                 public IRawElementProviderFragment,
                                 public IRawElementProviderSimple,
                                 public IOwnerDetach {
 public:
  explicit TVisualElementAutomation(TVisualElement* element);
  virtual ~TVisualElementAutomation();
  TVisualElementAutomation(const TVisualElementAutomation&) = delete;
  TVisualElementAutomation& operator=(const TVisualElementAutomation&) = delete;

  // The provider's class name (ProviderDescription, the detached log line).
  virtual std::wstring ClassName() const { return L"TVisualElementAutomation"; }

  // ---- IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // ---- virtual slots 0 to 3, which are also IVisualElementNavigation
  // (out providers are returned with a reference)
  void STDMETHODCALLTYPE GetParentProvider(IRawElementProviderSimple** provider) override;             // 0
  void STDMETHODCALLTYPE GetChildProvider(int32_t index, IRawElementProviderSimple** provider) override;  // 1
  int32_t STDMETHODCALLTYPE GetChildCount() override;                                                  // 2
  int32_t STDMETHODCALLTYPE GetIndexInParent() override;                                               // 3
  // ---- virtual slots 4 to 14
  virtual bool IsPassword() { return false; }                     // 4
  virtual bool IsContentElement() { return true; }                // 5
  virtual bool IsControlElement() { return true; }                // 6
  virtual int32_t GetControlType() { return uiaCustomControl; }   // 7
  virtual HWND GetNativeWindowHandle() { return nullptr; }        // 8
  virtual void GetName(std::wstring& text) { text.clear(); }      // 9
  virtual int32_t GetOrientation() { return 0; }                  // 10
  virtual bool GetClickablePoint(POINT& point);                   // 11
  virtual void GetItemStatus(std::wstring& text);                 // 12
  virtual void GetBoundingRect(RECT& rect);                       // 13
  virtual void GetAutomationId(std::wstring& text);               // 14

  // ---- IOwnerDetach
  void STDMETHODCALLTYPE Detach() override;

  // ---- IRawElementProviderSimple
  HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* options) override;
  HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID patternId, IUnknown** provider) override;
  HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID propertyId, VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** provider) override;

  // ---- IRawElementProviderFragment
  HRESULT STDMETHODCALLTYPE Navigate(NavigateDirection direction, IRawElementProviderFragment** fragment) override;
  HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** id) override;
  HRESULT STDMETHODCALLTYPE get_BoundingRectangle(UiaRect* rect) override;
  HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** roots) override;
  HRESULT STDMETHODCALLTYPE SetFocus() override;
  HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** root) override;

  // The neighbour in the direction (0 parent, 1 next, 2 previous sibling,
  // 3 first, 4 last child), referenced; null when there is none. Other
  // directions log "Unimplemented Navigate direction <n>".
  void NavigateProvider(int32_t direction, IRawElementProviderSimple** provider);
  // False (and the "Access to detached:" line) once detached.
  bool IsAttached();

  TVisualElement* Element() const { return FElement; }
  int32_t RuntimeId() const { return FRuntimeId; }

 protected:
  // The interface of the class for the IID, unreferenced; null when the
  // class does not implement it. Subclasses add their patterns.
  virtual void* FindInterface(REFIID iid);
  // The element's form as a window form; null without one.
  TForm* ElementForm() const;

  TVisualElement* FElement;

 private:
  volatile LONG FRefCount = 1;
  int32_t FRuntimeId;
};

class TFormAutomation : public TVisualElementAutomation,
                        public ITransformProvider,
                        public IWindowProvider,
                        public IRawElementProviderFragmentRoot {
 public:
  explicit TFormAutomation(TForm* form);
  std::wstring ClassName() const override { return L"TFormAutomation"; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return TVisualElementAutomation::QueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return TVisualElementAutomation::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TVisualElementAutomation::Release(); }

  int32_t GetControlType() override { return uiaWindowControl; }  // 7
  HWND GetNativeWindowHandle() override;                          // 8
  void GetName(std::wstring& text) override;                      // 9

  // ---- ITransformProvider: a form is not moved or sized this way
  HRESULT STDMETHODCALLTYPE Move(double x, double y) override;
  HRESULT STDMETHODCALLTYPE Resize(double width, double height) override;
  HRESULT STDMETHODCALLTYPE Rotate(double degrees) override;
  HRESULT STDMETHODCALLTYPE get_CanMove(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_CanResize(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_CanRotate(BOOL* value) override;

  // ---- IWindowProvider
  HRESULT STDMETHODCALLTYPE SetVisualState(WindowVisualState state) override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE WaitForInputIdle(int milliseconds, BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_CanMaximize(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_CanMinimize(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_IsModal(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_WindowVisualState(WindowVisualState* value) override;
  HRESULT STDMETHODCALLTYPE get_WindowInteractionState(WindowInteractionState* value) override;
  HRESULT STDMETHODCALLTYPE get_IsTopmost(BOOL* value) override;

  // ---- IRawElementProviderFragmentRoot: found by walking the fragments
  HRESULT STDMETHODCALLTYPE ElementProviderFromPoint(double x, double y,
                                                     IRawElementProviderFragment** fragment) override;
  HRESULT STDMETHODCALLTYPE GetFocus(IRawElementProviderFragment** fragment) override;

 protected:
  void* FindInterface(REFIID iid) override;
  TForm* Form();
};

class TMenuItemElementAutomation : public TVisualElementAutomation, public IInvokeProvider {
 public:
  explicit TMenuItemElementAutomation(TMenuItemElement* element);
  std::wstring ClassName() const override { return L"TMenuItemElementAutomation"; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return TVisualElementAutomation::QueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return TVisualElementAutomation::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TVisualElementAutomation::Release(); }

  int32_t GetControlType() override { return uiaMenuItemControl; }  // 7
  void GetName(std::wstring& text) override;                        // 9
  // Chooses the item as a click does when it is enabled.
  HRESULT STDMETHODCALLTYPE Invoke() override;

 protected:
  void* FindInterface(REFIID iid) override;
};

// Disconnects the provider from UI Automation, detaches it and drops the
// reference (nothing for null).
void ReleaseAutomationProvider(IRawElementProviderSimple*& provider);
// Tells UI Automation that the window's providers are gone (nothing for 0).
void ClearWindowProvider(HWND window);
// A one-dimensional VT_I4 array: UiaAppendRuntimeId, then the values; null
// when it cannot be made.
SAFEARRAY* RuntimeIdToSafeArray(const std::vector<int32_t>& values);
// The provider's interface for the IID, referenced, or null.
template <class T>
T* QueryProvider(IUnknown* provider, REFIID iid) {
  void* found = nullptr;
  if (!provider || FAILED(provider->QueryInterface(iid, &found))) return nullptr;
  return static_cast<T*>(found);
}

// Tests only: the number of providers alive in the process.
int32_t LiveAutomationProvidersForTest();
