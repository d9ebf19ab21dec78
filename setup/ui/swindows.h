// swindows: window routines of the skinned framework shared by the
// application, the forms and the controls.
//   DisableThreadWindows / EnableWindows
//                         disable every visible, enabled window of the
//                         calling thread around a modal show (except the
//                         ones to keep) and enable exactly those again;
//                         nested modal shows nest their lists;
//   FindWindowToActivate  the thread's window to activate after a modal
//                         show: the first visible, enabled window without
//                         WS_EX_TOPMOST, else the first topmost one;
//   InitialWindowProc     the window procedure of the framework's window
//                         class: binds a new window to the form being
//                         created (SetFormBeingCreated) on its first
//                         message;
//   ReportLiveChildWindow the EnumChildWindows callback that logs child
//                         windows still alive when a form's window goes;
//   AddToList / InsertFirst / RemoveFromList / IndexInList
//                         the ordered list routines over element and form
//                         arrays.
//
// Threads: main thread only. The enumeration state is process-wide; nested
// use saves and restores it, nothing is locked.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IApplicationForm;

using THwndDynArray = std::vector<HWND>;

// The windows one disabling pass disabled, newest first. EnableWindows
// consumes it.
struct TDisabledWindow {
  std::unique_ptr<TDisabledWindow> Next;
  HWND Window = nullptr;
};
using TDisabledWindowList = std::unique_ptr<TDisabledWindow>;

// Disables every visible, enabled window of the calling thread that is not
// in keepEnabled and answers them. When the enumeration raises, the
// windows disabled so far are enabled again and the exception goes on.
TDisabledWindowList DisableThreadWindows(const THwndDynArray& keepEnabled);
// Enables each listed window that still exists, newest first; frees the list.
void EnableWindows(TDisabledWindowList list);
// The window to activate, skipping the given one (may be null); null when
// the thread has no visible, enabled window.
HWND FindWindowToActivate(HWND skip);

// The form whose window is being created: set by the form right before
// CreateWindowExW, taken by the window's first message.
void SetFormBeingCreated(IApplicationForm* form);
IApplicationForm* FormBeingCreated();
// The class procedure of framework windows: on the first message, the
// form being created gets the window (IApplicationForm::AttachWindow), the
// window's procedure becomes the form's own (IApplicationForm::
// WindowProcedure), the reference is cleared and the message goes to the
// form's procedure. A message without a form being created goes to
// DefWindowProcW.
LRESULT CALLBACK InitialWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// lParam: the IApplicationForm being destroyed. Logs "Destroying parent
// <class> before child: [<child form class> ]<handle>" as a swallowed
// exception; always answers TRUE.
BOOL CALLBACK ReportLiveChildWindow(HWND window, LPARAM lParam);
// The same text, for the log and the tests.
std::wstring LiveChildWindowText(const std::wstring& parentClass, HWND child);

// ---- ordered lists of elements and forms (any pointer type)

// Appends unless the item is listed and duplicates are not allowed; true
// when added.
template <class T>
bool AddToList(std::vector<T*>& list, T* item, bool allowDuplicates) {
  if (!allowDuplicates && std::find(list.begin(), list.end(), item) != list.end()) return false;
  list.push_back(item);
  return true;
}
// Puts the item at index 0 (same duplicate rule); true when added.
template <class T>
bool InsertFirst(std::vector<T*>& list, T* item, bool allowDuplicates) {
  if (!allowDuplicates && std::find(list.begin(), list.end(), item) != list.end()) return false;
  list.insert(list.begin(), item);
  return true;
}
// Removes every occurrence, keeping the order of the rest; true when the
// list changed.
template <class T>
bool RemoveFromList(std::vector<T*>& list, T* item) {
  const size_t before = list.size();
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
  return list.size() != before;
}
// Index of the first occurrence, or -1.
template <class T>
int32_t IndexInList(const std::vector<T*>& list, const T* item) {
  auto found = std::find(list.begin(), list.end(), item);
  return found == list.end() ? -1 : static_cast<int32_t>(found - list.begin());
}
