// Drives modal dialogs in the tools' dialog tests: while the code under test
// shows a dialog modally, a 50 ms timer works through a queue of steps, each
// acting on its dialog once that dialog is the visible, enabled window.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "platform/vcl/Controls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"

namespace dialogtest {

// One step of a dialog session: once a window of the class is visible and
// enabled (the topmost modal one), the action runs with its form.
struct TStep {
  const wchar_t* ClassName;
  std::function<void(vcl::TCustomForm& form)> Act;
};

// Runs open() (which shows a dialog modally) while the steps act on the
// dialogs in turn; a session that does not finish ends its dialogs.
inline void Session(const std::function<void()>& open, std::vector<TStep> steps) {
  std::deque<TStep> todo(steps.begin(), steps.end());
  vcl::TComponentPtr<vcl::TTimer> timer(new vcl::TTimer(nullptr));
  timer->SetInterval(50);
  int ticks = 0;
  bool busy = false;
  timer->SetOnTimer([&](::TObject*) {
    if (busy) return;
    if (++ticks > 400) {
      ADD_FAILURE() << "the dialog session did not finish";
      if (auto* form = dynamic_cast<vcl::TCustomForm*>(
              vcl::TWinControl::FindControl(GetActiveWindow())))
        form->SetModalResult(vcl::mrAbort);
      return;
    }
    if (todo.empty()) return;
    HWND window = FindWindowW(todo.front().ClassName, nullptr);
    if (!window || !IsWindowVisible(window) || !IsWindowEnabled(window)) return;
    auto* form = dynamic_cast<vcl::TCustomForm*>(vcl::TWinControl::FindControl(window));
    if (!form) return;
    TStep step = std::move(todo.front());
    todo.pop_front();
    busy = true;
    step.Act(*form);
    busy = false;
  });
  open();
  EXPECT_TRUE(todo.empty()) << todo.size() << " steps left";
}

}  // namespace dialogtest
