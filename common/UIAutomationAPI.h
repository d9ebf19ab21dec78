// UIAutomationAPI: the UI Automation provider interfaces that the setup's
// skinned windows implement (IRawElementProviderSimple and its companions,
// from the platform's own declarations) and a lazy binding of the three
// functions of "UIAutomationCore.dll" that a provider needs.
//
// The DLL is loaded from the system folder at the first call that needs it,
// so a system without UI Automation still runs: every wrapper answers a
// neutral result when the DLL or its function is missing, and the next
// call tries to load the DLL again. Once loaded it stays loaded for the life
// of the process.
// Threads: not locked; called from the window thread.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <uiautomationcore.h>

#include <string>

// True at once when the DLL is loaded; otherwise loads
// <system folder>\UIAutomationCore.dll and looks its three functions up
// (each may be missing). False when the DLL cannot be loaded.
bool BindUIAutomationCore();

// UiaDisconnectProvider's result, or S_FALSE when it is not available.
HRESULT CallUiaDisconnectProvider(IRawElementProviderSimple* provider);
// Clears provider first; UiaHostProviderFromHwnd's result, or S_FALSE.
HRESULT CallUiaHostProviderFromHwnd(HWND window, IRawElementProviderSimple** provider);
// The same under the name the window framework calls.
HRESULT UiaHostProviderFromHwndSafe(HWND window, IRawElementProviderSimple** provider);
// UiaReturnRawElementProvider's result, or 0 when it is not available.
LRESULT CallUiaReturnRawElementProvider(HWND window, WPARAM wParam, LPARAM lParam,
                                        IRawElementProviderSimple* provider);

// Tests only: the folder the DLL is loaded from (empty: the system folder).
void SetUIAutomationCoreFolderForTest(const std::wstring& folder);
// Tests only: frees the DLL and forgets the functions.
void UnbindUIAutomationCoreForTest();
