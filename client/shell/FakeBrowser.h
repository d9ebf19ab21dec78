// FakeBrowser: the probe browser of the engine start (part of the unit
// ClientUtils, in a file pair of its own). Before the main window opens,
// a hidden form hosts one browser that loads a small page of the current
// game domain, so that proxy and server authentication is settled with the
// stored credentials; the start waits for that load (bounded).
//
// Threads: made, used and freed on the main thread (the engine's UI
// thread). The credential answer runs on the engine's IO thread and
// touches only LastAnsweredKey and the credential cache (which has its own
// lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "client/browser/CEFVCL.h"
#include "client/shell/ModalBaseFrm.h"

// The hidden owner form of the probe browser, named "FakeBrowserForm".
class TfakeBrowserForm : public TBaseForm {
 public:
  explicit TfakeBrowserForm(vcl::TComponent* owner);
  std::wstring ClassName() const override { return L"TfakeBrowserForm"; }

  bool Busy = false;
};

// The probe's browser control: counts the load ends of its browser and
// answers the engine's credential requests from the stored credentials,
// never the same key twice in a row.
class TFakeBrowser : public TChromiumControl {
 public:
  explicit TFakeBrowser(vcl::TComponent* owner);
  std::wstring ClassName() const override { return L"TFakeBrowser"; }

  // Hooks the client's load-end and credential events (call after
  // InitClient).
  void HookClient();

  // "IsProxy" for a proxy, else host + "_" + realm + "_" + scheme.
  static std::wstring AuthKey(bool isProxy, const std::wstring& host, const std::wstring& realm,
                              const std::wstring& scheme);
  // The stored credentials for the request, false when the key was the
  // last one answered, none are stored, or the user cancelled the prompt.
  // Remembers the key it answers. Engine IO thread.
  bool PickCredentials(bool isProxy, const std::wstring& host, const std::wstring& realm,
                       const std::wstring& scheme, std::wstring& user, std::wstring& password);

  // Incremented on every load end of the browser (main thread).
  std::atomic<int32_t> LoadCounter{0};
  // The authentication key answered last (IO thread).
  std::wstring LastAnsweredKey;
};
