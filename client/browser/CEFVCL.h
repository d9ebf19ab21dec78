// CEFVCL: the window control of the client's forms that hosts one browser
// (TChromiumControl). It owns one browser client, gives the engine its own
// window as the parent of the browser window, keeps the browser window
// filling its client area, forwards the focus to it and keeps the form's
// dialog-key handling (Tab, Return, Escape) away from the page.
//
// Threads: main thread only (the user-interface layer). Browser creation
// and closing cross to the engine's UI thread inside the client.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "client/browser/CEFClient.h"
#include "platform/vcl/Controls.h"

class TChromiumControl : public vcl::TWinControl {
 public:
  // The client is made by InitClient (or on first use of Client), not
  // here: C++ does not reach a subclass's CreateClient from a constructor.
  explicit TChromiumControl(vcl::TComponent* owner);
  // Hides the window and detaches it from its parent, then frees the client
  // (which closes the browser with force on the engine UI thread).
  ~TChromiumControl() override;

  std::wstring ClassName() const override { return L"TChromiumControl"; }

  // Makes the client through the most derived CreateClient and hooks its
  // window information event. Called once right after construction (C++
  // does not dispatch virtual calls to a subclass from a constructor).
  void InitClient();
  // Construction and InitClient in one call.
  template <class T>
  static T* Create(vcl::TComponent* owner) {
    T* control = new T(owner);
    control->InitClient();
    return control;
  }

  // The client; made on first use when InitClient was not called.
  TChromiumClient* Client() {
    InitClient();
    return FClient.get();
  }
  // The client's browser; null without a client or browser.
  TCefPtr<ICefBrowser> GetBrowser() const;

 protected:
  // Factory of the client: a plain TChromiumClient.
  virtual std::unique_ptr<TChromiumClient> CreateClient();
  // Fills the window information before a browser is created: a visible
  // child (style 0x56010000) of this control's window over its client
  // area. A pop-up's records stay as the engine made them.
  virtual void GetWindowInfo(TChromiumClient* sender, bool isPopup, TCefWindowInfoWrap* windowInfo,
                             TCefPtr<ICefDictionaryValue>& extraInfo,
                             TCefBrowserSettingsWrap* settings);

  void WndProc(vcl::TMessage& message) override;
  void Resize() override;

 private:
  // The browser host's window (0 without one).
  HWND BrowserWindow() const;

  std::unique_ptr<TChromiumClient> FClient;
};
