// PopupOwner: what the pop-up windows and the pop-up menu list need from
// the window that holds the tabs. The tab list implements it and is the
// process's owner while it exists; the pop-up units know only this
// interface.
//
// Threads: user-interface thread (the engine's UI thread is the program's
// main thread).
#pragma once

#include <windows.h>

#include <string>

#include "client/browser/CEFWrap.h"

class TPopupOwner {
 public:
  virtual ~TPopupOwner() = default;

  // Loads the URL in a free tab (a new one when none is free).
  virtual void OpenPopupInTab(const std::wstring& url, bool background) = 0;
  // The top-level window of the tab strip; null while it has no window.
  virtual HWND PopupOwnerWindow() = 0;
  // The load-error page of a pop-up (the same as the tabs').
  virtual void LogLoadError(const std::wstring& url, const std::wstring& errorText, int errorCode,
                            std::wstring& title, std::wstring& text,
                            std::wstring& description) = 0;
  // Hands the browser to the owner's close queue; false when the owner has
  // none (the caller closes the browser itself).
  virtual bool QueuePopupBrowserClose(const TCefPtr<ICefBrowser>& browser) = 0;
  // A context menu's command ran: the frame kept for the menu goes.
  virtual void ReleaseMenuFrame() = 0;

 protected:
  TPopupOwner() = default;
  TPopupOwner(const TPopupOwner&) = default;
  TPopupOwner& operator=(const TPopupOwner&) = default;
};

// The process's owner (null when none exists); the owner registers and
// unregisters itself.
TPopupOwner* PopupOwner();
void SetPopupOwner(TPopupOwner* owner);
