// AutomationPeer.exe: the other program that reads a skinned form through
// the platform's UI Automation client functions (the flat Uia* API of
// UIAutomationCore.dll), as an accessibility tool in another process does.
//   AutomationPeer <window> <file> [walk]
// Writes UTF-8 lines "<who> <property>=<value>" for the window's node
// ("form") and, with "walk", walking with UiaNavigate from the first child
// over the next siblings, for each child ("child<n>"). Under wine 8 the
// walk hangs: UiaNavigate gives no answer, and the form's thread, serving
// the request, does not come back either, so the tests read the form's
// node only and leave the walk to a person. A call that fails writes
// "<call> failed: 0x<hresult>"; UiaNavigate runs on a worker thread with a
// time limit of 5 s per step and writes "UiaNavigate: no answer within 5 s"
// when it does not come back. Exit code 0 once the form's node was read, 2
// when UIAutomationCore.dll or UiaNodeFromHandle is missing, 3 when the
// node cannot be had.
#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

using HUIANODE = void*;
struct UiaCondition {
  int ConditionType;  // 0: true
};
struct UiaCacheRequest {
  UiaCondition* pViewCondition;
  int Scope;  // 1: the element
  int* pProperties;
  int cProperties;
  int* pPatterns;
  int cPatterns;
  int automationElementMode;  // 1: full
};

using TNodeFromHandle = HRESULT(WINAPI*)(HWND, HUIANODE*);
using TGetPropertyValue = HRESULT(WINAPI*)(HUIANODE, int, VARIANT*);
using TNavigate = HRESULT(WINAPI*)(HUIANODE, int, UiaCondition*, UiaCacheRequest*, SAFEARRAY**, BSTR*);
using TNodeRelease = BOOL(WINAPI*)(HUIANODE);
using TNodeFromVariant = HRESULT(WINAPI*)(VARIANT*, HUIANODE*);

template <class T>
T Proc(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

TNodeFromHandle NodeFromHandle;
TGetPropertyValue GetPropertyValue;
TNavigate Navigate;
TNodeRelease NodeRelease;
TNodeFromVariant NodeFromVariant;
FILE* Out;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(size_t(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), bytes.data(), size, nullptr, nullptr);
  return bytes;
}

void Line(const std::string& text) {
  fprintf(Out, "%s\n", text.c_str());
  fflush(Out);
}

std::string Hex(HRESULT hr) {
  char buffer[16];
  snprintf(buffer, sizeof buffer, "0x%08lx", static_cast<unsigned long>(hr));
  return buffer;
}

void WriteProperties(HUIANODE node, const std::string& who) {
  const struct {
    int Id;
    const char* Name;
  } properties[] = {{30003, "ControlType"}, {30005, "Name"},        {30011, "AutomationId"},
                    {30012, "ClassName"},   {30024, "FrameworkId"}, {30107, "ProviderDescription"}};
  for (const auto& p : properties) {
    VARIANT v;
    VariantInit(&v);
    const HRESULT hr = GetPropertyValue(node, p.Id, &v);
    if (FAILED(hr)) {
      Line(who + " UiaGetPropertyValue(" + p.Name + ") failed: " + Hex(hr));
    } else if (v.vt == VT_BSTR) {
      Line(who + " " + p.Name + "=" + Utf8(std::wstring(v.bstrVal, SysStringLen(v.bstrVal))));
    } else if (v.vt == VT_I4) {
      Line(who + " " + p.Name + "=" + std::to_string(v.lVal));
    } else {
      Line(who + " " + p.Name + " vt=" + std::to_string(v.vt));
    }
    VariantClear(&v);
  }
}

struct TNavigateCall {
  HUIANODE From;
  int Direction;
  HUIANODE Found = nullptr;
  HRESULT Result = E_PENDING;
};

DWORD WINAPI NavigateThread(void* argument) {
  auto& call = *static_cast<TNavigateCall*>(argument);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  UiaCondition all{0};
  int noProperty = 0;
  UiaCacheRequest request{&all, 1, &noProperty, 0, &noProperty, 0, 1};
  SAFEARRAY* data = nullptr;
  BSTR tree = nullptr;
  call.Result = Navigate(call.From, call.Direction, &all, &request, &data, &tree);
  if (SUCCEEDED(call.Result) && data && NodeFromVariant) {
    LONG index[2] = {0, 0};
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(SafeArrayGetElement(data, index, &v))) {
      NodeFromVariant(&v, &call.Found);
      // The node keeps its own reference; the variant's goes.
      if (call.Found) reinterpret_cast<IUnknown*>(call.Found)->AddRef();
      VariantClear(&v);
    }
  }
  if (data) SafeArrayDestroy(data);
  if (tree) SysFreeString(tree);
  return 0;
}

// The neighbour in the direction (3 first child, 1 next sibling); null at
// the end, after a failure or a hang (written).
HUIANODE NavigateWithLimit(HUIANODE from, int direction, bool& hung) {
  auto* call = new TNavigateCall{from, direction};
  HANDLE thread = CreateThread(nullptr, 0, NavigateThread, call, 0, nullptr);
  if (WaitForSingleObject(thread, 5000) != WAIT_OBJECT_0) {
    Line("UiaNavigate: no answer within 5 s (direction " + std::to_string(direction) + ")");
    hung = true;
    return nullptr;  // the call and its thread are left behind
  }
  CloseHandle(thread);
  HUIANODE found = call->Found;
  if (FAILED(call->Result)) Line("UiaNavigate(direction " + std::to_string(direction) + ") failed: " + Hex(call->Result));
  else if (!found) Line("UiaNavigate(direction " + std::to_string(direction) + ") answered " + Hex(call->Result) + " without a node");
  delete call;
  return found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 1;
  HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(_wcstoui64(argv[1], nullptr, 10)));
  Out = _wfopen(argv[2], L"wb");
  if (!Out) return 1;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HMODULE core = LoadLibraryW(L"UIAutomationCore.dll");
  if (!core) {
    Line("LoadLibrary(UIAutomationCore.dll) failed");
    return 2;
  }
  NodeFromHandle = Proc<TNodeFromHandle>(core, "UiaNodeFromHandle");
  GetPropertyValue = Proc<TGetPropertyValue>(core, "UiaGetPropertyValue");
  Navigate = Proc<TNavigate>(core, "UiaNavigate");
  NodeRelease = Proc<TNodeRelease>(core, "UiaNodeRelease");
  NodeFromVariant = Proc<TNodeFromVariant>(core, "UiaHUiaNodeFromVariant");
  if (!NodeFromHandle || !GetPropertyValue) {
    Line("UiaNodeFromHandle or UiaGetPropertyValue missing");
    return 2;
  }
  HUIANODE form = nullptr;
  const HRESULT hr = NodeFromHandle(window, &form);
  if (FAILED(hr) || !form) {
    Line("UiaNodeFromHandle failed: " + Hex(hr));
    return 3;
  }
  WriteProperties(form, "form");
  if (argc < 4 || std::wstring(argv[3]) != L"walk") {
    fclose(Out);
    TerminateProcess(GetCurrentProcess(), 0);
  }
  if (!Navigate) {
    Line("UiaNavigate missing");
    return 0;
  }
  if (!NodeFromVariant) Line("UiaHUiaNodeFromVariant missing");
  bool hung = false;
  HUIANODE child = NavigateWithLimit(form, 3, hung);
  for (int n = 0; child && n < 40; ++n) {
    WriteProperties(child, "child" + std::to_string(n));
    HUIANODE next = NavigateWithLimit(child, 1, hung);
    if (NodeRelease) NodeRelease(child);
    child = next;
  }
  Line(hung ? "walk ended: hung" : "walk ended");
  fclose(Out);
  // A hung call's thread holds the process's exit: ended here.
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}
