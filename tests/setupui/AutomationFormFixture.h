// What the automation tests share: a real layered form with the built-in
// skin holding one control of each kind (button, check box, label, edit,
// memo, gauge, panel with a hidden control, list box with three rows and
// its scroll bar, a vertical scroll bar), and small helpers that read a
// provider the way UI Automation does (property values as texts and
// numbers, held interfaces released by a smart pointer).
// Test-thread only.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "setup/ui/sapplication.h"
#include "setup/ui/sautomations.h"
#include "setup/ui/sedit.h"
#include "setup/ui/selements.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/sformwindow.h"
#include "setup/ui/slistbox.h"
#include "setup/ui/spanels.h"
#include "setup/ui/sscrollbar.h"
#include "tests/setupui/FormTestSupport.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace automationtest {

// A held COM reference, released with the holder.
template <class T>
class TRef {
 public:
  TRef() = default;
  // Takes over a reference the caller already owns; nothing is added here, so a borrowed pointer
  // needs an AddRef first.
  explicit TRef(T* p) : FPtr(p) {}
  // A copy would release the same reference twice, so ownership can only be moved.
  TRef(const TRef&) = delete;
  TRef& operator=(const TRef&) = delete;
  TRef(TRef&& other) noexcept : FPtr(other.FPtr) { other.FPtr = nullptr; }
  TRef& operator=(TRef&& other) noexcept {
    Reset();
    FPtr = other.FPtr;
    other.FPtr = nullptr;
    return *this;
  }
  ~TRef() { Reset(); }
  void Reset() {
    if (FPtr) FPtr->Release();
    FPtr = nullptr;
  }
  // For calls that write an interface pointer. What was held is released first, since the callee's
  // write would otherwise lose it.
  T** Out() {
    Reset();
    return &FPtr;
  }
  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }

 private:
  T* FPtr = nullptr;
};

// The element's provider, held by the caller too.
inline TRef<IRawElementProviderSimple> Provider(TVisualElement& element) {
  IRawElementProviderSimple* p = element.GetAutomationProvider();
  // The holder will release once, so a reference is taken for it and the element's own stays
  // untouched.
  p->AddRef();
  return TRef<IRawElementProviderSimple>(p);
}

// T and iid must name the same interface, as nothing here checks that they agree. The query's
// reference passes to the holder, which is empty when the query gives null.
template <class T>
TRef<T> As(IUnknown* provider, REFIID iid) {
  return TRef<T>(QueryProvider<T>(provider, iid));
}

// Success is expected even when no pattern comes back, so an absent pattern shows as an empty
// holder and not as a failure.
inline TRef<IUnknown> Pattern(IRawElementProviderSimple* provider, int32_t patternId) {
  TRef<IUnknown> found;
  EXPECT_EQ(S_OK, provider->GetPatternProvider(patternId, found.Out()));
  return found;
}

// The implementation object behind a provider interface.
inline TVisualElementAutomation* Impl(IUnknown* provider) {
  auto* simple = QueryProvider<IRawElementProviderSimple>(provider, IID_IRawElementProviderSimple);
  if (!simple) return nullptr;
  // The query's reference is dropped at once: the result is borrowed and stays valid only while
  // the caller holds the provider. A provider of another class gives null.
  simple->Release();
  return dynamic_cast<TVisualElementAutomation*>(simple);
}

// A property read as UI Automation reads it; the value is cleared after.
struct TProperty {
  HRESULT Result = E_FAIL;
  // Tells which field below was filled: VT_BSTR fills Text, VT_I4 Number, VT_BOOL Flag, an array
  // of VT_R8 Doubles. The rest keep their defaults.
  VARTYPE Type = VT_EMPTY;
  std::wstring Text;
  int32_t Number = 0;
  bool Flag = false;
  std::vector<double> Doubles;
};

inline TProperty Property(IRawElementProviderSimple* provider, int32_t id) {
  TProperty p;
  VARIANT v;
  // A marker set before the call: a provider that never writes the value shows up as VT_ERROR,
  // distinct from one that answers VT_EMPTY.
  v.vt = VT_ERROR;
  p.Result = provider->GetPropertyValue(id, &v);
  p.Type = v.vt;
  // A null BSTR is a valid empty string. The length comes from the BSTR itself, so embedded zero
  // characters are kept.
  if (v.vt == VT_BSTR) p.Text.assign(v.bstrVal ? v.bstrVal : L"", v.bstrVal ? SysStringLen(v.bstrVal) : 0);
  if (v.vt == VT_I4) p.Number = v.lVal;
  if (v.vt == VT_BOOL) p.Flag = v.boolVal != VARIANT_FALSE;
  if (v.vt == (VT_ARRAY | VT_R8)) {
    // Bounds are inclusive: four numbers give 0 and 3. Starting hi at -1 makes the loop run zero
    // times if the bounds cannot be read.
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    for (LONG i = lo; i <= hi; ++i) {
      double d = 0;
      SafeArrayGetElement(v.parray, &i, &d);
      p.Doubles.push_back(d);
    }
  }
  // Frees the string or array, so it must follow the copies above.
  VariantClear(&v);
  return p;
}

// Empty for a value that is not a string as well; use Property where the type matters.
inline std::wstring Text(IRawElementProviderSimple* provider, int32_t id) { return Property(provider, id).Text; }

// The runtime id as numbers; empty for a null array.
inline std::vector<int32_t> RuntimeId(IRawElementProviderSimple* provider) {
  std::vector<int32_t> values;
  auto fragment = As<IRawElementProviderFragment>(provider, IID_IRawElementProviderFragment);
  SAFEARRAY* array = nullptr;
  EXPECT_EQ(S_OK, fragment->GetRuntimeId(&array));
  if (!array) return values;
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(array, 1, &lo);
  SafeArrayGetUBound(array, 1, &hi);
  for (LONG i = lo; i <= hi; ++i) {
    LONG value = 0;
    SafeArrayGetElement(array, &i, &value);
    values.push_back(int32_t(value));
  }
  // The caller owns the array GetRuntimeId hands out.
  SafeArrayDestroy(array);
  return values;
}

class TAutomationTestApp : public TApplication {
 public:
  std::wstring GetAppName() override { return L"VelTests"; }
  std::wstring ClassName() const override { return L"TAutomationTestApp"; }
  bool IsDpiAware() override { return true; }
  // Pins the DPI whatever the monitor, so positions do not depend on the display.
  void GetDpiOverride(int32_t& dpi, int32_t, const RECT&) override { dpi = 96; }
  // The fixture's unique_ptr owns the form; an application that also freed it on closing would
  // delete it twice.
  bool FreesClosedForms() override { return false; }
};

class TAutomationForm : public TForm {
 public:
  std::wstring ClassName() const override { return L"TAutomationForm"; }
  uint32_t GetFormFlags() override { return ffAppWindow | 0x80; }
  using TForm::DestroyWindowHandle;
};

// A control that keeps the base provider of every element.
class TPlainControl : public TDialogControl {
 public:
  std::wstring ClassName() const override { return L"TPlainControl"; }
};

// "TButtonSkin" and "DialogButton" look up "TButtonSkin_DialogButton"; an unknown name fails the
// test and gives 0.
inline TSkinId Id(const char* className, const char* name) {
  return testsupport::BuiltinSkinId(std::string(className) + "_" + name);
}

// Callers keep the result as a plain pointer and do not delete it.
template <class T>
T* Make(TVisualElement* parent, const char* skinClass, const char* skin, TRectF bounds) {
  T* element = CreateElement<T>(Id(skinClass, skin), parent);
  element->SetBounds(bounds);
  return element;
}

class AutomationForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::BindPixwellForTests(); }
  void SetUp() override {
    // Created first and reset last in TearDown, so it spans the life of the application and the
    // form.
    Log = std::make_unique<testsupport::TCapturingDebug>();
    Log->Verbose = true;
    StartApplication(std::make_unique<TAutomationTestApp>());
    Application()->UpdateClock();
    // Held in a member, so the bytes given to AddCustomFont outlive the fonts library that
    // TearDown frees.
    FontBytes = testsupport::ReadFileBytes(L"Z:\\usr\\share\\fonts\\truetype\\paratype\\PTS55F.ttf");
    ASSERT_FALSE(FontBytes.empty()) << "fonts-paratype is installed by scripts/setup";
    ASSERT_TRUE(CreateFontsLibrary().AddCustomFont(L"PT Sans", FontBytes.data(), uint32_t(FontBytes.size()), false,
                                                   false));
    Form.reset(CreateForm<TAutomationForm>(Id("TDialogFormSkin", "MessageForm"), nullptr));
    Form->SetWindowBounds({100, 80, 560, 440}, true);
    Form->SetCaption(L"Automation \"sheet\"");
    TForm* f = Form.get();
    Ok = Make<TButton>(f, "TButtonSkin", "DialogButton", {30, 60, 150, 90});
    Ok->SetCaption(L"Install");
    Ok->OnClick = [this](TVisualElement&) { ++OkClicks; };
    Check = Make<TCheckBox>(f, "TCheckBoxSkin", "MessageFormCheckBox", {30, 100, 250, 124});
    Check->SetCaption(L"Start the game");
    Check->OnClick = [this](TVisualElement&) { ++Toggles; };
    Label = Make<TLabel>(f, "TLabelSkin", "MessageFormText", {30, 130, 250, 150});
    Label->SetCaption(L"Setup label");
    Edit = Make<TEdit>(f, "TEditSkin", "Edit", {30, 156, 250, 180});
    Edit->SetText(L"C:\\Games");
    Memo = Make<TMemo>(f, "TEditSkin", "Memo", {30, 186, 250, 240});
    Memo->SetText(L"first line\r\nsecond line");
    Gauge = Make<TGauge>(f, "TAnimatedGaugeSkin", "Gauge", {30, 248, 250, 260});
    Gauge->SetMax(200);
    // 50 of 200 is a quarter, so a reading in percent (25) differs from the raw position.
    Gauge->SetPosition(50);
    Panel = Make<TPanel>(f, "TPanelSkin", "Frame", {30, 270, 250, 330});
    // Bounds are in the form's coordinates, not the panel's: 40, 280 lies inside the panel, which
    // starts at 30, 270.
    Hidden = Make<TPlainControl>(Panel, "TButtonSkin", "DialogButton", {40, 280, 120, 300});
    Hidden->SetVisible(false);
    List = Make<TListBox>(f, "TListboxSkin", "ComboBoxListBox", {270, 60, 420, 150});
    for (const wchar_t* row : {L"alpha", L"beta \"quoted\"", L"gamma"}) List->Items->Add(row);
    // The rows came after Make had set the bounds, so the bounds are given again with the rows in
    // place.
    List->SetBoundsPx({270, 60, 420, 150});
    Bar = Make<TScrollBar>(f, "TScrollbarSkin", "Scrollbar", {430, 60, 446, 300});
    Bar->SetMax(100);
    Bar->SetPageSize(20);
    // Page size, line step and page step all differ, so a test can tell which was used: from 30, a
    // line leads to 37 and a page step to 45, while the page size would give 50.
    Bar->SetLineStep(7);
    Bar->SetPageStep(15);
    Bar->SetPosition(30);
    Plain = Make<TPlainControl>(f, "TButtonSkin", "DialogButton", {270, 170, 400, 200});
    Form->Show();
    SetForegroundWindow(Form->WindowHandle());
    // Serves the messages that showing and activating the window caused before the test body runs.
    testsupport::PumpFor(150);
  }
  void TearDown() override {
    // The form goes while its application and fonts still exist; the control pointers below are
    // stale from here on.
    Form.reset();
    FreeApplication();
    FreeFontsLibrary();
    Log.reset();
  }

  // Adds the form's origin once, whatever the element's depth, as bounds are relative to the form.
  // Bounds {30, 60, 150, 90} with an origin of (100, 80) give (190, 155); half pixels are dropped.
  POINT ScreenCenter(const TVisualElement& e) const {
    return {Form->Origin.x + (e.BoundsRect.left + e.BoundsRect.right) / 2,
            Form->Origin.y + (e.BoundsRect.top + e.BoundsRect.bottom) / 2};
  }

  std::unique_ptr<testsupport::TCapturingDebug> Log;
  std::string FontBytes;
  std::unique_ptr<TAutomationForm> Form;
  TButton* Ok = nullptr;
  TCheckBox* Check = nullptr;
  TLabel* Label = nullptr;
  TEdit* Edit = nullptr;
  TMemo* Memo = nullptr;
  TGauge* Gauge = nullptr;
  TPanel* Panel = nullptr;
  TPlainControl* Hidden = nullptr;
  TListBox* List = nullptr;
  TScrollBar* Bar = nullptr;
  TPlainControl* Plain = nullptr;
  // Raised by the click handlers set in SetUp; each test gets a new fixture, so both start at 0.
  int OkClicks = 0, Toggles = 0;
};

}  // namespace automationtest
