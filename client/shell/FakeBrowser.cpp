/*
 * Loads one small page of the current domain in a browser on a hidden form and waits for it,
 * answering authentication requests on the way. CreateProbeBrowser builds the pair, hooks the
 * client events, then loads and waits; FreeProbeBrowser takes both down. LoadCounter links the
 * load-end event to the wait, and LastAnsweredKey carries state from one credential request to the
 * next.
 */
#include "client/shell/FakeBrowser.h"

#include <exception>
#include <random>
#include <utility>

#include "client/shell/Common.h"
#include "client/shell/EngineStart.h"
#include "client/shell/StoredCredentials.h"
#include "common/DebugUtil.h"

namespace {

// The probe browser and its hidden form (main thread).
TFakeBrowser* GProbeBrowser = nullptr;
TfakeBrowserForm* GProbeForm = nullptr;

// "http://" + host + "/robots.txt?" + a random number in 0..9999999.
std::wstring ProbeUrl(const std::wstring& host) {
  // Seeded once, on the first call. The random query, as in /robots.txt?4711, makes it unlikely
  // that a cached copy answers in place of the host.
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int32_t> range(0, 9999999);
  return L"http://" + host + L"/robots.txt?" + std::to_wstring(range(generator));
}

}  // namespace

TfakeBrowserForm::TfakeBrowserForm(vcl::TComponent* owner) : TBaseForm(owner) {
  SetName(L"FakeBrowserForm");
}

TFakeBrowser::TFakeBrowser(vcl::TComponent* owner) : TChromiumControl(owner) {}

void TFakeBrowser::HookClient() {
  TChromiumClient* client = Client();
  if (!client) return;
  // The integer argument is ignored, so a load end counts whatever value comes with it.
  client->FOnLoadEnd = [this](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                              const TCefPtr<ICefFrame>&, int) { ++LoadCounter; };
  client->FGetAuthCredentials = [this](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                                       const std::wstring&, bool isProxy,
                                       const std::wstring& host, int, const std::wstring& realm,
                                       const std::wstring& scheme,
                                       const TCefPtr<ICefAuthCallback>& callback) {
    std::wstring user, password;
    if (!callback || !PickCredentials(isProxy, host, realm, scheme, user, password)) return false;
    callback->Cont(user, password);
    return true;
  };
}

std::wstring TFakeBrowser::AuthKey(bool isProxy, const std::wstring& host,
                                   const std::wstring& realm, const std::wstring& scheme) {
  // Proxy requests share one key, whatever the host or realm. A server request for host a, realm b
  // and scheme basic gives a_b_basic.
  if (isProxy) return L"IsProxy";
  return host + L"_" + realm + L"_" + scheme;
}

bool TFakeBrowser::PickCredentials(bool isProxy, const std::wstring& host,
                                   const std::wstring& realm, const std::wstring& scheme,
                                   std::wstring& user, std::wstring& password) {
  const std::wstring key = AuthKey(isProxy, host, realm, scheme);
  // The same credentials are never offered twice in a row: the engine
  // would ask again for ever when they are refused.
  if (key == LastAnsweredKey) return false;
  if (!FindAuthCredential(key, user, password)) return false;
  TAppSettings* settings = AppSettings();
  if (settings && settings->AuthCancelled.load()) return false;
  // Set only after the checks above have passed, so a key without stored credentials can be tried
  // again later. Just the last key is kept: with credentials stored for both, A, B, A gets three
  // answers, but A, A gets one.
  LastAnsweredKey = key;
  return true;
}

// ---------------------------------------------------------------- the probe

TFakeBrowser* ProbeBrowser() { return GProbeBrowser; }
TfakeBrowserForm* ProbeBrowserForm() { return GProbeForm; }

void CreateProbeBrowser() {
  try {
    GProbeForm = new TfakeBrowserForm(nullptr);
    GProbeForm->Busy = false;
    GProbeBrowser = TChromiumControl::Create<TFakeBrowser>(GProbeForm);
    // Hooked before CreateBrowser, so that the new browser's first events already find the
    // handlers.
    GProbeBrowser->HookClient();
    const vcl::TBounds bounds = GProbeForm->BoundsRect();
    GProbeBrowser->SetBounds(bounds.Left, bounds.Top, bounds.Width, bounds.Height);
    GProbeBrowser->SetParent(GProbeForm);
    GProbeBrowser->SetName(L"fakeWebBrowser");
    GProbeBrowser->SetAlign(vcl::alClient);
    GProbeBrowser->SetDoubleBuffered(false);
    GProbeBrowser->Client()->CreateBrowser(std::wstring());
    GProbeBrowser->HandleNeeded();
    // Without a browser nothing would end the wait but its bound.
    if (!GProbeBrowser->GetBrowser()) {
      GlobalDebug().Error(L"Probe browser not created");
      return;
    }
    GlobalDebug().Debug(L"Probe browser created");
    TAppSettings* settings = AppSettings();
    if (!settings || !settings->CurrentDomain) return;
    const std::wstring url = ProbeUrl(settings->CurrentDomain->Host);
    // Read before LoadURL: read afterwards, start could already include a quick load end, and the
    // wait would miss it.
    const int32_t start = GProbeBrowser->LoadCounter.load();
    GProbeBrowser->Client()->LoadURL(url);
    // Reads the global at each call, so a probe freed during the wait yields -1 instead of a read
    // through a dead pointer.
    if (WaitForProbeLoad(
            [] { return GProbeBrowser ? GProbeBrowser->LoadCounter.load() : -1; }, start))
      GlobalDebug().Debug(L"Probe page loaded: " + url);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"Probe browser");
  } catch (...) {
    GlobalDebug().Error(L"Probe browser: unknown exception");
  }
}

void FreeProbeBrowser() {
  // The globals are cleared before anything is freed, so code that runs during destruction gets
  // null from the accessors. A second call finds both null and returns.
  TFakeBrowser* browser = std::exchange(GProbeBrowser, nullptr);
  TfakeBrowserForm* form = std::exchange(GProbeForm, nullptr);
  if (!browser && !form) return;
  // The browser goes before the form it was created with, because a VCL owner frees the components
  // it still owns.
  if (browser) vcl::TComponent::Free(browser);
  if (form) vcl::TComponent::Free(form);
  GlobalDebug().Debug(L"Probe browser freed");
}

