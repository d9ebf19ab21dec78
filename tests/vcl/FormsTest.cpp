// Forms and the application object on the Xvfb display: the message loop
// and its hooks, modal dialogs with Default and Cancel buttons, nested
// modal loops, closing with caFree, the window class of a form.
#include "platform/vcl/Forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/vcl/VclTestSupport.h"

namespace vcl {
namespace {

// A form class whose window class the setup looks for.
class TVelClientForm : public TForm {
 public:
  using TForm::TForm;
};

// A dialog with an edit, an OK button (Default) and a Cancel button.
class TTestDialog : public TForm {
 public:
  // The form owns all three controls and frees them, so the public pointers are for looking only.
  // SetParent is a separate step that puts each control on the form's surface.
  explicit TTestDialog(TComponent* owner) : TForm(owner) {
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    SetCaption(L"Dialog");
    SetClientWidth(260);
    SetClientHeight(100);
    Edit = new TEdit(this);
    Edit->SetParent(this);
    Edit->SetBounds(10, 10, 240, 21);
    Ok = new TButton(this);
    // Only this button gets a name, which FindComponentLooksOwnedControlsUpByName searches for.
    // The other two stay unnamed but still count as components.
    Ok->SetName(L"OkButton");
    Ok->SetCaption(L"OK");
    Ok->SetDefault(true);
    // A click on a button with a modal result ends ShowModal with that value, so the tests can
    // tell by mrOk or mrCancel which button answered.
    Ok->SetModalResult(mrOk);
    Ok->SetParent(this);
    Ok->SetBounds(90, 60, 75, 25);
    CancelButton = new TButton(this);
    CancelButton->SetCaption(L"Cancel");
    CancelButton->SetCancel(true);
    CancelButton->SetModalResult(mrCancel);
    CancelButton->SetParent(this);
    CancelButton->SetBounds(175, 60, 75, 25);
  }
  TEdit* Edit;
  TButton* Ok;
  TButton* CancelButton;
};

// The application object is shared by all tests here. A test that sets one of its events must
// clear it before returning, because the handlers capture local variables by reference.
class FormsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vcltest::EnsureApplication(); }
};

TEST_F(FormsTest, FindWindowFindsTheFormByItsClassName) {
  TComponentPtr<TVelClientForm> form(new TVelClientForm(nullptr));
  form->SetCaption(L"Client");
  form->Show();
  EXPECT_EQ(form->ClassName(), L"TVelClientForm");
  // The null title matches any caption, so the search rests on the class name alone. A second
  // top-level window of the same class left open elsewhere could be found instead.
  EXPECT_EQ(FindWindowW(L"TVelClientForm", nullptr), form->Handle());
  EXPECT_TRUE(GetWindowLongW(form->Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
}

TEST_F(FormsTest, FindComponentLooksOwnedControlsUpByName) {
  TComponentPtr<TTestDialog> dialog(new TTestDialog(nullptr));
  // The name was set as "OkButton", so this also checks that the lookup ignores case.
  EXPECT_EQ(dialog->FindComponent(L"okbutton"), dialog->Ok);
  EXPECT_EQ(dialog->FindComponent(L"Missing"), nullptr);
  EXPECT_EQ(dialog->ComponentCount(), 3);
}

// Posts a key to a control once the dialog's loop runs; a safety timer
// ends a dialog that did not react.
TModalResult RunDialogWithKey(WORD key, TModalResult safety = mrAbort) {
  TComponentPtr<TTestDialog> dialog(new TTestDialog(nullptr));
  dialog->OnShow = [&](TObject*) { vcltest::PostKey(dialog->Edit->Handle(), key); };
  // The dialog owns the timer and frees it, so the raw pointer needs no clean-up here.
  TTimer* guard = new TTimer(dialog.get());
  guard->SetInterval(5000);
  // The fallback result differs from both mrOk and mrCancel. A key that is ignored therefore fails
  // the comparison after 5 seconds and does not hang the run.
  guard->SetOnTimer([&](TObject*) { dialog->SetModalResult(safety); });
  return dialog->ShowModal();
}

// The keys go to the edit, not to a button, so the result shows that the dialog routes Return to
// the Default button and Escape to the Cancel one.
TEST_F(FormsTest, DefaultAndCancelButtonsAnswerReturnAndEscape) {
  EXPECT_EQ(RunDialogWithKey(VK_RETURN), mrOk);
  EXPECT_EQ(RunDialogWithKey(VK_ESCAPE), mrCancel);
  EXPECT_EQ(Application->ModalLevel(), 0);
}

TEST_F(FormsTest, ReturnClicksTheFocusedButtonRatherThanTheDefault) {
  TComponentPtr<TTestDialog> dialog(new TTestDialog(nullptr));
  // Focus starts on Cancel while OK is the Default. Return must then give mrCancel; mrOk would
  // mean that the Default button had won.
  dialog->SetActiveControl(dialog->CancelButton);
  TTimer* timer = new TTimer(dialog.get());
  timer->SetInterval(50);
  int ticks = 0;
  // The handler polls every 50 ms until the focus has really arrived, since a key posted earlier
  // could reach the wrong control. After more than 100 ticks, about 5 seconds, it gives up with
  // mrAbort.
  timer->SetOnTimer([&](TObject*) {
    ++ticks;
    if (GetFocus() == dialog->CancelButton->Handle()) {
      vcltest::PostKey(GetFocus(), VK_RETURN);
      timer->SetEnabled(false);
    } else if (ticks > 100) {
      dialog->SetModalResult(mrAbort);
    }
  });
  EXPECT_EQ(dialog->ShowModal(), mrCancel);
}

TEST_F(FormsTest, NestedModalLoopsKeepTheirOwnLevelAndResult) {
  std::vector<int> levels;
  TComponentPtr<TTestDialog> outer(new TTestDialog(nullptr));
  TTimer* timer = new TTimer(outer.get());
  timer->SetInterval(30);
  timer->SetOnTimer([&](TObject*) {
    // The inner loop dispatches timer messages too, so a timer left running would open another
    // inner dialog 30 ms later.
    timer->SetEnabled(false);
    levels.push_back(Application->ModalLevel());
    TComponentPtr<TTestDialog> inner(new TTestDialog(nullptr));
    inner->OnShow = [&](TObject*) {
      levels.push_back(Application->ModalLevel());
      vcltest::PostKey(inner->Edit->Handle(), VK_ESCAPE);
    };
    // This call blocks inside the timer handler, on top of the outer loop, until Escape closes the
    // inner dialog.
    levels.push_back(inner->ShowModal());
    levels.push_back(Application->ModalLevel());
    // The outer dialog still answers its own keys.
    vcltest::PostKey(outer->Edit->Handle(), VK_RETURN);
  });
  EXPECT_EQ(outer->ShowModal(), mrOk);
  // In order: level 1 in the outer dialog, level 2 once the inner one shows, the inner result, and
  // level 1 again after it has closed.
  EXPECT_EQ(levels, (std::vector<int>{1, 2, mrCancel, 1}));
  EXPECT_EQ(Application->ModalLevel(), 0);
}

TEST_F(FormsTest, ShowModalRefusesAVisibleForm) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  form->Show();
  EXPECT_THROW(form->ShowModal(), EInvalidOperation);
  // The refused call must leave the level at 0, or the application would go on counting a modal
  // loop that never ran.
  EXPECT_EQ(Application->ModalLevel(), 0);
}

TEST_F(FormsTest, CloseWithCaFreeFreesTheForm) {
  // The count is compared with its earlier value because other forms may exist at this point.
  const int formsBefore = Screen->FormCount();
  bool destroyed = false;
  // A plain pointer, because caFree makes the form delete itself; a TComponentPtr would free it a
  // second time.
  TForm* form = new TForm(nullptr);
  form->OnClose = [](TObject*, TCloseAction& action) { action = caFree; };
  form->OnDestroy = [&](TObject*) { destroyed = true; };
  form->Show();
  // The handle is read now because the form can no longer be asked for it once it is gone.
  const HWND window = form->Handle();
  form->Close();
  EXPECT_FALSE(destroyed);  // freed once the queued messages are handled
  EXPECT_TRUE(vcltest::PumpUntil([&] { return destroyed; }));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(Screen->FormCount(), formsBefore);
}

// Three closes take three paths: OnCloseQuery refuses, OnClose answers caNone, and with no OnClose
// handler the form is hidden but keeps its window.
TEST_F(FormsTest, CloseQueryAndCaNoneKeepTheForm) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  bool allow = false;
  form->OnCloseQuery = [&](TObject*, bool& canClose) { canClose = allow; };
  form->Show();
  form->Close();
  EXPECT_TRUE(form->Visible());
  allow = true;
  form->OnClose = [](TObject*, TCloseAction& action) { action = caNone; };
  form->Close();
  EXPECT_TRUE(form->Visible());
  form->OnClose = nullptr;
  form->Close();  // caHide
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(IsWindowVisible(form->Handle()));
}

// Records the messages from WM_APP upwards that reach the window procedure, which leaves out
// ordinary window traffic, and passes every message on to the form.
struct TLoggingForm : public TForm {
  using TForm::TForm;
  std::vector<UINT> Seen;
  void WndProc(TMessage& message) override {
    if (message.Msg >= WM_APP) Seen.push_back(message.Msg);
    TForm::WndProc(message);
  }
};

TEST_F(FormsTest, OnMessageSeesPostedMessagesFirstNewestListenerFirst) {
  TComponentPtr<TLoggingForm> form(new TLoggingForm(nullptr));
  TComponentPtr<TApplicationEvents> first(new TApplicationEvents(nullptr));
  TComponentPtr<TApplicationEvents> second(new TApplicationEvents(nullptr));
  std::vector<std::wstring> order;
  Application->OnMessage = [&](MSG& msg, bool&) {
    if (msg.message >= WM_APP) order.push_back(L"application");
  };
  first->OnMessage = [&](MSG& msg, bool& handled) {
    if (msg.message >= WM_APP) order.push_back(L"first");
    // The assignment runs for every message, so the flag is true for WM_APP + 2 alone and that
    // message is stopped before dispatch.
    handled = msg.message == WM_APP + 2;
  };
  second->OnMessage = [&](MSG& msg, bool&) {
    if (msg.message >= WM_APP) order.push_back(L"second");
  };
  // Both messages are posted because OnMessage watches the queue; a sent message would go straight
  // to the window procedure.
  PostMessageW(form->Handle(), WM_APP + 1, 0, 0);
  PostMessageW(form->Handle(), WM_APP + 2, 0, 0);
  Application->ProcessMessages();
  Application->OnMessage = nullptr;
  // Each of the two messages passes the application's own handler, then second, then first, which
  // gives six entries.
  EXPECT_EQ(order, (std::vector<std::wstring>{L"application", L"second", L"first", L"application",
                                              L"second", L"first"}));
  // The handled message never reached the window.
  EXPECT_EQ(form->Seen, (std::vector<UINT>{WM_APP + 1}));
}

// Wakes the waiting thread after 300 ms with an empty thread message. The thread id travels inside
// the pointer parameter, so no memory is shared.
DWORD WINAPI PostLater(void* threadId) {
  Sleep(300);
  PostThreadMessageW(static_cast<DWORD>(reinterpret_cast<uintptr_t>(threadId)), WM_NULL, 0, 0);
  return 0;
}

TEST_F(FormsTest, IdleDoneFlagDecidesWhetherHandleMessageWaits) {
  // Drains the queue first, so that the HandleMessage calls below find it empty and reach the idle
  // event.
  Application->ProcessMessages();
  int idles = 0;
  Application->OnIdle = [&](TObject*, bool& done) {
    ++idles;
    done = false;
  };
  // Done cleared: every call with an empty queue returns at once.
  for (int i = 0; i < 20; ++i) Application->HandleMessage();
  EXPECT_EQ(idles, 20);

  // Done left true: the call waits until a message arrives.
  Application->OnIdle = [&](TObject*, bool&) { ++idles; };
  const DWORD threadId = GetCurrentThreadId();
  HANDLE poster = CreateThread(nullptr, 0, PostLater,
                               reinterpret_cast<void*>(static_cast<uintptr_t>(threadId)), 0,
                               nullptr);
  const DWORD start = GetTickCount();
  Application->HandleMessage();
  const DWORD waited = GetTickCount() - start;
  WaitForSingleObject(poster, 5000);
  CloseHandle(poster);
  Application->OnIdle = nullptr;
  // The bound is below the 300 ms sleep because the clock starts after the thread was created and
  // GetTickCount moves in coarse steps.
  EXPECT_GE(waited, 200u);
  // Twenty calls from the loop above and one more before the wait.
  EXPECT_EQ(idles, 21);
}

TEST_F(FormsTest, MinimiseAndRestoreOfTheMainFormReachTheListeners) {
  // The first form made by CreateForm becomes the main form. No TComponentPtr holds it, so the
  // test frees it itself at the end.
  TVelClientForm* main = Application->CreateForm<TVelClientForm>();
  ASSERT_EQ(Application->MainForm(), main);
  TComponentPtr<TApplicationEvents> events(new TApplicationEvents(nullptr));
  std::vector<std::wstring> seen;
  events->OnMinimize = [&](TObject*) { seen.push_back(L"minimize"); };
  events->OnRestore = [&](TObject*) { seen.push_back(L"restore"); };
  main->Show();
  Application->ProcessMessages();
  Application->Minimize();
  EXPECT_TRUE(vcltest::PumpUntil([&] { return IsIconic(main->Handle()) != 0; }));
  EXPECT_TRUE(Application->Minimized());
  Application->Restore();
  EXPECT_TRUE(vcltest::PumpUntil([&] { return !IsIconic(main->Handle()); }));
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"minimize", L"restore"}));
  EXPECT_EQ(GetWindow(main->Handle(), GW_OWNER), Application->Handle());
  // Closing the main form ends the application's loop.
  main->Close();
  MSG msg;
  EXPECT_TRUE(vcltest::PumpUntil([&] { return Application->Terminated(); }));
  (void)msg;
  // Closing only ended the loop, so the object still exists here. Freeing it must also clear the
  // application's main form pointer.
  TComponent::Free(main);
  EXPECT_EQ(Application->MainForm(), nullptr);
}

}  // namespace
}  // namespace vcl
