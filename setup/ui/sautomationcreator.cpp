/*
 * Turns one mouse press into script text by walking the automation providers twice. RecordClick
 * starts from the pressed element's provider, goes down with FindDeepestProvider to the innermost
 * one under the point, then climbs with NextUp, putting each ancestor's id and name in front of
 * those already gathered. The finished text goes out as a message line, and TUIALog::Log decides
 * from LastLineTime whether a separator comes first. Both walks hand back referenced providers, so
 * each result must be released once, which THeld does for the climb.
 */
#include "setup/ui/sautomationcreator.h"

#include <memory>

#include "common/OSUtil.h"
#include "common/TextUtil.h"
#include "setup/ui/sapplication.h"
#include "setup/ui/sautomations.h"
#include "setup/ui/sformwindow.h"
#include "setup/ui/sinput.h"

namespace {

// A held reference, released with the holder.
class THeld {
 public:
  // Takes over the caller's reference without adding one, so a borrowed pointer needs an AddRef
  // first.
  explicit THeld(IRawElementProviderSimple* p = nullptr) : FPtr(p) {}
  THeld(const THeld&) = delete;
  THeld& operator=(const THeld&) = delete;
  ~THeld() { Reset(nullptr); }
  void Reset(IRawElementProviderSimple* p) {
    if (FPtr) FPtr->Release();
    FPtr = p;
  }
  IRawElementProviderSimple* Get() const { return FPtr; }

 private:
  IRawElementProviderSimple* FPtr;
};

// A text property; false when the request fails.
bool TextProperty(IRawElementProviderSimple* provider, int32_t id, std::wstring& text) {
  // Success with a value that is not a string gives true and an empty text, so callers can tell
  // "has none" from "could not be read".
  text.clear();
  VARIANT v;
  VariantInit(&v);
  const HRESULT result = provider->GetPropertyValue(id, &v);
  if (result == S_OK && v.vt == VT_BSTR && v.bstrVal) text.assign(v.bstrVal, SysStringLen(v.bstrVal));
  VariantClear(&v);
  return result == S_OK;
}

// The provider's parent along the walk of the recorder, referenced; null at
// a form without an owner form.
IRawElementProviderSimple* NextUp(IRawElementProviderSimple* provider) {
  IRawElementProviderSimple* parent = nullptr;
  // Three routes are tried in order: the element navigation, the standard fragment navigation,
  // then the owner window. Each later one runs only when those before it gave no parent.
  if (auto* nav = QueryProvider<IVisualElementNavigation>(provider, IID_VisualElementNavigation)) {
    nav->GetParentProvider(&parent);
    nav->Release();
    if (parent) return parent;
  }
  if (auto* fragment = QueryProvider<IRawElementProviderFragment>(provider, IID_IRawElementProviderFragment)) {
    IRawElementProviderFragment* up = nullptr;
    const HRESULT result = fragment->Navigate(NavigateDirection_Parent, &up);
    fragment->Release();
    if (result == S_OK && up) {
      parent = QueryProvider<IRawElementProviderSimple>(up, IID_IRawElementProviderSimple);
      up->Release();
      if (parent) return parent;
    } else if (up) {
      up->Release();
    }
  }
  VARIANT v;
  VariantInit(&v);
  const HRESULT result = provider->GetPropertyValue(uiaNativeWindowHandleProperty, &v);
  const HWND window = result == S_OK && v.vt == VT_I4 ? reinterpret_cast<HWND>(intptr_t(v.lVal)) : nullptr;
  VariantClear(&v);
  if (!window) return nullptr;
  // For a top-level popup window GetParent gives the owner, which lets the chain pass from an
  // owned form to the form that owns it.
  HWND owner = GetParent(window);
  TApplication* app = Application();
  if (!owner || !app) return nullptr;
  // An owner window of no form of the application ends the chains there.
  auto* form = dynamic_cast<TForm*>(app->FindFormByHandle(owner));
  if (!form) return nullptr;
  parent = form->GetAutomationProvider();
  // The form's provider is treated as borrowed here, while the caller releases what it gets.
  if (parent) parent->AddRef();
  return parent;
}

std::unique_ptr<TUIALog> GUIALog;

// Declared after GUIALog, so it is destroyed first; the move leaves GUIALog null while the log is
// being freed.
struct TUIALogFinalizer {
  ~TUIALogFinalizer() {
    std::unique_ptr<TUIALog> log = std::move(GUIALog);
  }
} GUIALogFinalizer;

}  // namespace

TUIALog::TUIALog(const std::wstring& fileName, TUnixClock clock)
    : TBaseDebug(fileName, false, false), FClock(std::move(clock)) {
  Verbose = true;
}

int64_t TUIALog::Now() const {
  if (FClock) return FClock();
  TApplication* app = Application();
  return app ? app->UnixClock() : 0;
}

void TUIALog::Log(TBaseDebugLevel level, const std::wstring& text) {
  if (level != dlMessage) {
    TBaseDebug::Log(level, text);
    return;
  }
  const int64_t now = Now();
  // The gap is measured from the previous message, not from the start of the group: after a line
  // at 1000, one at 1059 gets no separator and one at 1060 does.
  if (LastLineTime == 0 || now - LastLineTime >= 60) Debug(L"-----");
  LastLineTime = now;
  WriteText(text + L"\r\n");
}

IRawElementProviderSimple* TUIALog::FindDeepestProvider(IRawElementProviderSimple* provider, TPoint screenPoint) {
  // This reference is the one returned when no child matches; when a child is found it is released
  // at the end and the child's own is returned instead.
  provider->AddRef();
  auto* nav = QueryProvider<IVisualElementNavigation>(provider, IID_VisualElementNavigation);
  if (!nav) return provider;
  const int32_t count = nav->GetChildCount();
  IRawElementProviderSimple* found = nullptr;
  for (int32_t i = 0; i < count && !found; ++i) {
    THeld child;
    IRawElementProviderSimple* p = nullptr;
    nav->GetChildProvider(i, &p);
    child.Reset(p);
    if (!p) continue;
    VARIANT v;
    VariantInit(&v);
    const HRESULT clickable = p->GetPropertyValue(uiaClickablePointProperty, &v);
    VariantClear(&v);
    // Only the success of the request counts, the point itself is dropped. A child that fails is
    // skipped with its whole subtree.
    if (clickable != S_OK) continue;
    auto* fragment = QueryProvider<IRawElementProviderFragment>(p, IID_IRawElementProviderFragment);
    if (!fragment) continue;
    UiaRect r{};
    const HRESULT bounds = fragment->get_BoundingRectangle(&r);
    fragment->Release();
    if (bounds != S_OK) continue;
    const double x = screenPoint.x, y = screenPoint.y;
    // Right and bottom edges are exclusive: left 10 and width 20 match x from 10 up to but not
    // including 30, so adjoining elements don't both match.
    if (r.left <= x && x < r.left + r.width && r.top <= y && y < r.top + r.height)
      found = FindDeepestProvider(p, screenPoint);
  }
  nav->Release();
  if (!found) return provider;
  provider->Release();
  return found;
}

void TUIALog::RecordClick(TPoint screenPoint, const TMouseRecord& rec, TVisualElement& element) {
  IRawElementProviderSimple* start = element.GetAutomationProvider();
  if (!start) return;
  THeld current(FindDeepestProvider(start, screenPoint));
  std::wstring comment;
  // Read before the climb, because current moves on to the ancestors.
  TextProperty(current.Get(), uiaNameProperty, comment);
  std::wstring ids, names;
  bool namesNeeded = false;
  // Bounded: a chain longer than any tree of forms means a loop.
  for (int guard = 0; current.Get() && guard < 256; ++guard) {
    std::wstring id;
    if (!TextProperty(current.Get(), uiaAutomationIdProperty, id)) {
      // While no id has been gathered yet, an unreadable one is left out; above a known id a
      // placeholder keeps its position in the chain. Either way the name line is requested.
      id = ids.empty() ? std::wstring() : L"!!Не задан!!";
      namesNeeded = true;
    }
    // The new id goes in front: "Minimize" is gathered first, then "TSetupMainForm" is placed
    // before it, giving outermost to innermost.
    if (!id.empty()) ids = JoinNonEmpty(L"\"" + id + L"\"", ids, L", ");
    std::wstring name;
    if (!TextProperty(current.Get(), uiaNameProperty, name)) name = names.empty() ? std::wstring() : L"Не задан";
    if (!name.empty()) names = JoinNonEmpty(L"@\"" + ReplaceAll(name, L"\"", L"\\\"", false) + L"\"", names, L", ");
    current.Reset(NextUp(current.Get()));
  }
  std::wstring action;
  // Tested before the button, so a double click with any button is recorded as DoubleClick.
  if (rec.DoubleClick)
    action = L".DoubleClick();";
  else if (rec.Button == 1)
    action = L".PHClick();";
  else if (rec.Button == 2)
    action = L".RightClick();";
  else if (rec.Button == 3)
    action = L".MiddleClick();";
  else
    action = L";";
  std::wstring line = L"PHCommon.GetPHElementByAutoId(true, " + ids + L")" + action;
  if (!comment.empty()) line += L" // " + comment;
  Message(line);
  if (namesNeeded) {
    Message(L"PHCommon.GetPHElementByName(true, " + names + L")" + action);
    Log(dlMessage, std::wstring());
  }
}

TUIALog& GetUIALog() {
  if (!GUIALog) GUIALog = std::make_unique<TUIALog>(GetExeFolder() + L"UIAutomationCreator.log");
  return *GUIALog;
}
