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
  // The owner passed to each constructor decides lifetime and lookup by name, while SetParent
  // decides which window the control sits in, so both are given. Only the OK button gets a name
  // here, because the lookup test asks for it.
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
    Ok->SetName(L"OkButton");
    Ok->SetCaption(L"OK");
    Ok->SetDefault(true);
    // ShowModal returns the modal result of the button that ends the dialog, so the tests tell the
    // two buttons apart by mrOk and mrCancel.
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
  // The dialog owns all three controls. These pointers are for the tests to reach them, must not
  // be deleted separately, and are valid only while the dialog lives.
  TEdit* Edit;
  TButton* Ok;
  TButton* CancelButton;
};

class FormsTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, since the tests use the Application and Screen
  // globals from their first lines.
  static void SetUpTestSuite() { vcltest::EnsureApplication(); }
};

TEST_F(FormsTest, FindWindowFindsTheFormByItsClassName) {
  // The form has no owner, so the smart pointer is what frees it at the end of the test.
  TComponentPtr<TVelClientForm> form(new TVelClientForm(nullptr));
  form->SetCaption(L"Client");
  form->Show();
  EXPECT_EQ(form->ClassName(), L"TVelClientForm");
  // The null title matches any caption, so the lookup rests on the class name alone.
  EXPECT_EQ(FindWindowW(L"TVelClientForm", nullptr), form->Handle());
  EXPECT_TRUE(GetWindowLongW(form->Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  // Full screen switches the border off and on: the task-bar button stays.
  form->SetBorderStyle(bsNone);
  // The handle is asked for again after the border changes instead of being kept, so the checks
  // below hold even if a change of style gives the form a new window.
  form->SetBorderStyle(bsSizeable);
  EXPECT_TRUE(GetWindowLongW(form->Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  EXPECT_TRUE(GetWindowLongW(form->Handle(), GWL_STYLE) & WS_THICKFRAME);
}

// A hidden window whose class name is chosen at run time, as the client's
// messaging window is.
class TNamedClassForm : public TForm {
 public:
  using TForm::TForm;
  // Read when the window is created, so it must be set before anything asks for the handle.
  std::wstring WindowClass;

 protected:
  // The base call comes first because it fills in the parameters; the class name and the cleared
  // sizing border then replace its choices. In the other order the base could overwrite them.
  void CreateParams(TCreateParams& params) override {
    TForm::CreateParams(params);
    params.WinClassName = WindowClass;
    params.Style &= ~static_cast<DWORD>(WS_THICKFRAME);
  }
};

TEST_F(FormsTest, CreateParamsOverrideChoosesTheWindowClassAndStyle) {
  TComponentPtr<TNamedClassForm> form(new TNamedClassForm(nullptr));
  form->WindowClass = L"VelTestMessagingWindow";
  // The form is never shown, so this first request for the handle is what creates the window, with
  // the class name set just above.
  HWND window = form->Handle();
  EXPECT_EQ(FindWindowW(L"VelTestMessagingWindow", nullptr), window);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_FALSE(GetWindowLongW(window, GWL_STYLE) & WS_THICKFRAME);
  // Messages sent to it still reach the form.
  bool closed = false;
  // Refusing the close keeps the form alive for the smart pointer. SendMessageW returns after the
  // window procedure has run, so the flag can be tested without pumping messages.
  form->OnCloseQuery = [&](TObject*, bool& canClose) {
    closed = true;
    canClose = false;
  };
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(closed);
}

TEST_F(FormsTest, FindComponentLooksOwnedControlsUpByName) {
  TComponentPtr<TTestDialog> dialog(new TTestDialog(nullptr));
  // Building and measuring a form makes no window.
  EXPECT_GT(dialog->ClientWidth(), 0);
  EXPECT_FALSE(dialog->HandleAllocated());
  // The lookup ignores case: "okbutton" finds the control named "OkButton". An unknown name gives
  // null.
  EXPECT_EQ(dialog->FindComponent(L"okbutton"), dialog->Ok);
  EXPECT_EQ(dialog->FindComponent(L"Missing"), nullptr);
  EXPECT_EQ(dialog->ComponentCount(), 3);
}

// Posts a key to a control once the dialog's loop runs; a safety timer
// ends a dialog that did not react.
TModalResult RunDialogWithKey(WORD key, TModalResult safety = mrAbort) {
  // Returns the result of the dialog. A time-out gives mrAbort by default, which neither button
  // uses, so a key that was ignored shows up as a wrong result and not as a hang.
  TComponentPtr<TTestDialog> dialog(new TTestDialog(nullptr));
  // The key is posted, not sent: it waits in the queue until the modal loop, which starts after
  // OnShow, fetches it and can treat it as a dialog key.
  dialog->OnShow = [&](TObject*) { vcltest::PostKey(dialog->Edit->Handle(), key); };
  // Owned by the dialog and freed with it, so no tick can reach the captured references after this
  // function returns.
  TTimer* guard = new TTimer(dialog.get());
  guard->SetInterval(5000);
  guard->SetOnTimer([&](TObject*) { dialog->SetModalResult(safety); });
  return dialog->ShowModal();
}

TEST_F(FormsTest, DefaultAndCancelButtonsAnswerReturnAndEscape) {
  EXPECT_EQ(RunDialogWithKey(VK_RETURN), mrOk);
  EXPECT_EQ(RunDialogWithKey(VK_ESCAPE), mrCancel);
  // Both dialogs have ended, so each entry into a modal loop must have been matched by a leave.
  EXPECT_EQ(Application->ModalLevel(), 0);
}

TEST_F(FormsTest, ReturnClicksTheFocusedButtonRatherThanTheDefault) {
  TComponentPtr<TTestDialog> dialog(new TTestDialog(nullptr));
  // Focus starts on Cancel while OK remains the Default button. Return would give mrOk if the
  // Default button won, so mrCancel proves that the focused one was clicked.
  dialog->SetActiveControl(dialog->CancelButton);
  TTimer* timer = new TTimer(dialog.get());
  timer->SetInterval(50);
  int ticks = 0;
  // Focus arrives at some point after the dialog is shown, so the tick polls for it and posts the
  // key once. After 100 ticks of 50 ms, about five seconds, it gives up with mrAbort.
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
  // Filled in the order of events: 1 inside the outer dialog, 2 inside the inner one, the inner
  // result mrCancel, then 1 again once the inner loop has ended.
  std::vector<int> levels;
  TComponentPtr<TTestDialog> outer(new TTestDialog(nullptr));
  TTimer* timer = new TTimer(outer.get());
  timer->SetInterval(30);
  timer->SetOnTimer([&](TObject*) {
    // Must come first: the inner modal loop also dispatches timer messages, and a timer still
    // running would enter this handler again and open further dialogs.
    timer->SetEnabled(false);
    levels.push_back(Application->ModalLevel());
    TComponentPtr<TTestDialog> inner(new TTestDialog(nullptr));
    inner->OnShow = [&](TObject*) {
      levels.push_back(Application->ModalLevel());
      vcltest::PostKey(inner->Edit->Handle(), VK_ESCAPE);
    };
    // Blocks inside the outer dialog's timer tick until Escape ends the inner dialog, so the next
    // line measures the level after the inner loop has been left.
    levels.push_back(inner->ShowModal());
    levels.push_back(Application->ModalLevel());
    // The outer dialog still answers its own keys.
    vcltest::PostKey(outer->Edit->Handle(), VK_RETURN);
  });
  EXPECT_EQ(outer->ShowModal(), mrOk);
  EXPECT_EQ(levels, (std::vector<int>{1, 2, mrCancel, 1}));
  EXPECT_EQ(Application->ModalLevel(), 0);
}

// Callback for EnumThreadWindows. TRUE goes on to the next window, FALSE stops at the first match.
// The system gives its dialog boxes the class "#32770"; a hidden one is skipped, so a box still
// being built is not reported. The handle goes out through the pointer passed in the second
// parameter, which stays untouched when nothing matches.
BOOL CALLBACK FindMessageBox(HWND window, LPARAM found) {
  wchar_t name[16] = L"";
  GetClassNameW(window, name, 16);
  if (lstrcmpW(name, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

TEST_F(FormsTest, MessageBoxIsOwnedByTheActiveFormAndCountsAsModal) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  form->Show();
  SetForegroundWindow(form->Handle());
  // Activation comes through messages, and the box takes the active form as its owner, so the form
  // must be active before the box opens.
  vcltest::PumpUntil([&] { return form->Active(); });
  TTimer* timer = new TTimer(form.get());
  timer->SetInterval(50);
  // Neither starting value can pass the checks below, so a tick that never found the box makes the
  // test fail.
  int level = -1;
  HWND owner = nullptr;
  // MessageBox blocks the test, but its own loop still dispatches timers, so the box is inspected
  // from a tick. If it is not visible yet, the next tick 50 ms later tries again.
  timer->SetOnTimer([&](TObject*) {
    HWND box = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindMessageBox, reinterpret_cast<LPARAM>(&box));
    if (!box) return;
    timer->SetEnabled(false);
    level = Application->ModalLevel();
    owner = GetWindow(box, GW_OWNER);
    // A button press reaches a dialog as WM_COMMAND with the button's identifier, so this answers
    // No and lets MessageBox return IDNO.
    PostMessageW(box, WM_COMMAND, IDNO, 0);
  });
  EXPECT_EQ(Application->MessageBox(L"Question?", L"Title", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(owner, form->Handle());
  EXPECT_EQ(Application->ModalLevel(), 0);
}

TEST_F(FormsTest, ShowModalRefusesAVisibleForm) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  form->Show();
  EXPECT_THROW(form->ShowModal(), EInvalidOperation);
  // The refusal must not leave the modal level raised, or later tests would start from a wrong
  // count.
  EXPECT_EQ(Application->ModalLevel(), 0);
}

TEST_F(FormsTest, CloseWithCaFreeFreesTheForm) {
  // Compared with the count at the end, so forms that already exist do not matter.
  const int formsBefore = Screen->FormCount();
  bool destroyed = false;
  // A plain pointer, because the close action frees the form itself; a smart pointer would free it
  // a second time.
  TForm* form = new TForm(nullptr);
  form->OnClose = [](TObject*, TCloseAction& action) { action = caFree; };
  form->OnDestroy = [&](TObject*) { destroyed = true; };
  form->Show();
  // Saved now, since the form can no longer be asked for its handle once it is gone.
  const HWND window = form->Handle();
  form->Close();
  EXPECT_FALSE(destroyed);  // freed once the queued messages are handled
  EXPECT_TRUE(vcltest::PumpUntil([&] { return destroyed; }));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(Screen->FormCount(), formsBefore);
}

TEST_F(FormsTest, CloseQueryAndCaNoneKeepTheForm) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  bool allow = false;
  // The handler reads the flag by reference, so setting it to true later lets the second and third
  // close past the query. The second is then stopped by caNone.
  form->OnCloseQuery = [&](TObject*, bool& canClose) { canClose = allow; };
  form->Show();
  form->Close();
  EXPECT_TRUE(form->Visible());
  allow = true;
  form->OnClose = [](TObject*, TCloseAction& action) { action = caNone; };
  form->Close();
  EXPECT_TRUE(form->Visible());
  // With no handler the default action applies, which hides the form. Its object and window both
  // survive, so they can still be examined below.
  form->OnClose = nullptr;
  form->Close();  // caHide
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(IsWindowVisible(form->Handle()));
}

// Records messages from WM_APP upwards as they reach the window procedure. The lower numbers hold
// the system's own window messages, whose arrival would make the list unpredictable. Each message
// still goes on to the base class.
struct TLoggingForm : public TForm {
  using TForm::TForm;
  std::vector<UINT> Seen;
  void WndProc(TMessage& message) override {
    if (message.Msg >= WM_APP) Seen.push_back(message.Msg);
    TForm::WndProc(message);
  }
};

// The application's own handler comes first, then the listeners from the newest to the oldest. Two
// posted messages therefore give two runs of three entries each. The second is marked handled by
// the last listener called, so all three still see it.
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
    handled = msg.message == WM_APP + 2;
  };
  second->OnMessage = [&](MSG& msg, bool&) {
    if (msg.message >= WM_APP) order.push_back(L"second");
  };
  PostMessageW(form->Handle(), WM_APP + 1, 0, 0);
  PostMessageW(form->Handle(), WM_APP + 2, 0, 0);
  Application->ProcessMessages();
  // The application outlives this test and the handler refers to local variables, so it must be
  // removed before they go out of scope.
  Application->OnMessage = nullptr;
  EXPECT_EQ(order, (std::vector<std::wstring>{L"application", L"second", L"first", L"application",
                                              L"second", L"first"}));
  // The handled message never reached the window.
  EXPECT_EQ(form->Seen, (std::vector<UINT>{WM_APP + 1}));
}

// Passed to the thread by address, so it must stay in scope until the thread has read its last
// field. The tests wait for the thread before leaving.
struct TLaterPost {
  HWND Window;
  UINT Message;
  DWORD DelayMs;
};

// Runs on a second thread because the test's own thread is blocked waiting for a message and
// cannot post one to itself.
DWORD WINAPI PostToWindowLater(void* data) {
  const TLaterPost& post = *static_cast<TLaterPost*>(data);
  Sleep(post.DelayMs);
  PostMessageW(post.Window, post.Message, 0, 0);
  return 0;
}

TEST_F(FormsTest, IdleDoneFlagDecidesWhetherHandleMessageWaits) {
  // Empties the queue first: a leftover message would be handled in place of an idle call and
  // spoil the counts.
  Application->ProcessMessages();
  int idles = 0;
  Application->OnIdle = [&](TObject*, bool& done) {
    ++idles;
    done = false;
  };
  // Done cleared: every call with an empty queue returns at once.
  for (int i = 0; i < 20; ++i) Application->HandleMessage();
  // One idle call for each of the 20 rounds shows that none of them waited or was used up by a
  // message.
  EXPECT_EQ(idles, 20);

  // Done left true: the call waits until a message arrives.
  Application->OnIdle = [&](TObject*, bool&) { ++idles; };
  // WM_NULL has no effect beyond waking the wait, so the time measured is the wait itself.
  TLaterPost post{Application->Handle(), WM_NULL, 300};
  HANDLE poster = CreateThread(nullptr, 0, PostToWindowLater, &post, 0, nullptr);
  const DWORD start = GetTickCount();
  Application->HandleMessage();
  const DWORD waited = GetTickCount() - start;
  WaitForSingleObject(poster, 5000);
  CloseHandle(poster);
  Application->OnIdle = nullptr;
  // The post comes after 300 ms. The bound is 200 because the thread starts before the clock is
  // read and GetTickCount moves in coarse steps.
  EXPECT_GE(waited, 200u);
  // Only one more than before: the handler ran once ahead of the wait and not repeatedly during
  // it.
  EXPECT_EQ(idles, 21);
}

TEST_F(FormsTest, TheIdleWaitHandlesWhatItBringsAndNeverWaitsWithMessagesQueued) {
  TComponentPtr<TLoggingForm> form(new TLoggingForm(nullptr));
  Application->ProcessMessages();
  // The call that waits handles the message that ends its wait.
  TLaterPost first{form->Handle(), WM_APP + 1, 100};
  HANDLE poster = CreateThread(nullptr, 0, PostToWindowLater, &first, 0, nullptr);
  // One call must both wait and dispatch. If it returned after merely waking, the message would
  // still be queued and the list below would be empty.
  Application->HandleMessage();
  WaitForSingleObject(poster, 5000);
  CloseHandle(poster);
  EXPECT_EQ(form->Seen, (std::vector<UINT>{WM_APP + 1}));
  // Messages already queued when the next calls come: each call handles one
  // at once (a wait for new messages would sit until the late post below).
  PostMessageW(form->Handle(), WM_APP + 2, 0, 0);
  PostMessageW(form->Handle(), WM_APP + 3, 0, 0);
  // Due after 3000 ms, while the two calls must finish within 2000. A call that ignored the queued
  // messages would be released by this post, but too late to pass.
  TLaterPost late{form->Handle(), WM_APP + 9, 3000};
  poster = CreateThread(nullptr, 0, PostToWindowLater, &late, 0, nullptr);
  const DWORD start = GetTickCount();
  Application->HandleMessage();
  Application->HandleMessage();
  const DWORD took = GetTickCount() - start;
  EXPECT_EQ(form->Seen, (std::vector<UINT>{WM_APP + 1, WM_APP + 2, WM_APP + 3}));
  EXPECT_LT(took, 2000u);
  // The thread still uses the local structure and the form's window, so it must finish first. The
  // last ProcessMessages then clears its message before the form is destroyed.
  WaitForSingleObject(poster, 5000);
  CloseHandle(poster);
  Application->ProcessMessages();
}

TEST_F(FormsTest, MinimiseAndRestoreOfTheMainFormReachTheListeners) {
  TVelClientForm* main = Application->CreateForm<TVelClientForm>();
  // The rest of the test acts on the main form through the application, so it stops here if
  // another form holds that place.
  ASSERT_EQ(Application->MainForm(), main);
  TComponentPtr<TApplicationEvents> events(new TApplicationEvents(nullptr));
  std::vector<std::wstring> seen;
  events->OnMinimize = [&](TObject*) { seen.push_back(L"minimize"); };
  events->OnRestore = [&](TObject*) { seen.push_back(L"restore"); };
  main->Show();
  Application->ProcessMessages();
  Application->Minimize();
  // The window's state may change only after some messages have been handled, so each direction is
  // pumped for before it is checked.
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
  // Closing ended the application's loop but left the object, so it is freed here. The application
  // must then drop its pointer to it.
  TComponent::Free(main);
  EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST_F(FormsTest, BorderStylesAndIconsGiveTheirWindowStyles) {
  // Each row gives a border, its icons and the window style bits expected. The dialog row asks for
  // minimise and maximise icons and expects neither box, since that border overrules them. A zero
  // in a bit column requires nothing.
  struct TCase {
    const char* Name;
    TFormBorderStyle Border;
    TBorderIcons Icons;
    DWORD Style;    // bits that must be set
    DWORD NoStyle;  // bits that must be clear
    DWORD ExStyle;
  } cases[] = {
      {"sizeable", bsSizeable, biSystemMenu | biMinimize | biMaximize,
       WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0, 0},
      {"sizeable without maximise", bsSizeable, biSystemMenu | biMinimize,
       WS_THICKFRAME | WS_MINIMIZEBOX, WS_MAXIMIZEBOX, 0},
      {"dialog", bsDialog, biSystemMenu | biMinimize | biMaximize, WS_CAPTION | WS_SYSMENU,
       WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, WS_EX_DLGMODALFRAME},
      {"dialog without icons", bsDialog, 0, WS_CAPTION, WS_SYSMENU, WS_EX_DLGMODALFRAME},
      {"none", bsNone, biSystemMenu, WS_POPUP, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, 0},
      {"tool window", bsToolWindow, biSystemMenu, WS_CAPTION, WS_THICKFRAME, WS_EX_TOOLWINDOW},
      {"sizeable tool window", bsSizeToolWin, biSystemMenu, WS_CAPTION | WS_THICKFRAME, 0,
       WS_EX_TOOLWINDOW},
  };
  TComponentPtr<TForm> owner(new TForm(nullptr));
  owner->Show();
  for (const TCase& c : cases) {
    // The first pass sets the properties before a window exists, testing its creation; the second
    // changes a window already shown. Both must end with the same bits.
    for (bool atRunTime : {false, true}) {
      TComponentPtr<TForm> form(new TForm(owner.get()));
      if (atRunTime) form->Show();
      form->SetBorderIcons(c.Icons);
      form->SetBorderStyle(c.Border);
      const DWORD style = GetWindowLongW(form->Handle(), GWL_STYLE);
      const DWORD exStyle = GetWindowLongW(form->Handle(), GWL_EXSTYLE);
      const char* when = atRunTime ? " (changed while shown)" : "";
      // Compares the whole mask, because WS_CAPTION is made of two bits and a test for non-zero
      // would pass with just one of them.
      EXPECT_EQ(style & c.Style, c.Style) << c.Name << when;
      EXPECT_EQ(style & c.NoStyle, 0u) << c.Name << when;
      EXPECT_EQ(exStyle & c.ExStyle, c.ExStyle) << c.Name << when;
    }
  }
}

TEST_F(FormsTest, PositionsStayOnTopConstraintsAndWindowState) {
  TComponentPtr<TForm> main(new TForm(nullptr));
  main->SetBounds(100, 80, 600, 400);
  main->Show();
  TComponentPtr<TForm> centred(new TForm(main.get()));
  centred->SetBounds(0, 0, 200, 100);
  centred->SetPosition(poScreenCenter);
  centred->Show();
  // On a screen of 1280 by 1024 this gives left 540 and top 462.
  EXPECT_EQ(centred->BoundsRect(), (TBounds{(Screen->Width() - 200) / 2,
                                            (Screen->Height() - 100) / 2, 200, 100}));
  TComponentPtr<TForm> onOwner(new TForm(main.get()));
  onOwner->SetBounds(0, 0, 200, 100);
  onOwner->SetPosition(poOwnerFormCenter);
  onOwner->SetFormStyle(fsStayOnTop);
  onOwner->Show();
  RECT r;
  GetWindowRect(onOwner->Handle(), &r);
  // The owner lies at 100, 80 with a size of 600 by 400, so the form of 200 by 100 belongs at 300,
  // 230.
  EXPECT_EQ(r.left, 100 + (600 - 200) / 2);
  EXPECT_EQ(r.top, 80 + (400 - 100) / 2);
  EXPECT_TRUE(GetWindowLongW(onOwner->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  onOwner->SetFormStyle(fsNormal);
  EXPECT_FALSE(GetWindowLongW(onOwner->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);

  // The form is 600 by 400 at this point, so setting the minimum must enlarge it at once. The two
  // zeros set no limit.
  main->SetConstraints({640, 480, 0, 0});
  EXPECT_EQ(main->Width(), 640);
  EXPECT_EQ(main->Height(), 480);
  // Goes to the system directly, past the form's own setters, so the minimum must also hold for
  // sizes that come from outside.
  SetWindowPos(main->Handle(), nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
  GetWindowRect(main->Handle(), &r);
  EXPECT_EQ(r.right - r.left, 640);  // the system keeps the minimum size
  main->SetWindowState(wsMaximized);
  EXPECT_TRUE(vcltest::PumpUntil([&] { return IsZoomed(main->Handle()) != 0; }));
  main->SetWindowState(wsNormal);
  EXPECT_TRUE(vcltest::PumpUntil([&] { return !IsZoomed(main->Handle()); }));
  ShowWindow(main->Handle(), SW_MAXIMIZE);  // as the user does
  Application->ProcessMessages();
  // The form did not start this change, so it must have learned its new state from the window's
  // messages.
  EXPECT_EQ(main->WindowState(), wsMaximized);
}

TEST_F(FormsTest, ATranslucentFormIsLayeredWithItsOpacity) {
  // Opacity can be given before the window exists or while it is shown, and both ways must leave
  // the same layered window.
  for (bool atRunTime : {false, true}) {
    const char* when = atRunTime ? "changed while shown" : "set before the window";
    TComponentPtr<TForm> form(new TForm(nullptr));
    form->SetBorderStyle(bsNone);
    form->SetBounds(300, 200, 200, 200);
    if (atRunTime) form->Show();
    form->SetAlphaBlendValue(180);
    form->SetAlphaBlend(true);
    form->Show();
    // Stops the test on failure, because the attributes read next exist only for a layered window.
    ASSERT_TRUE(GetWindowLongW(form->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED) << when;
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(form->Handle(), nullptr, &alpha, &flags)) << when;
    EXPECT_EQ(alpha, 180) << when;
    EXPECT_TRUE(flags & LWA_ALPHA) << when;
    // A new value must reach the existing window at once; no messages are pumped before it is read
    // back.
    form->SetAlphaBlendValue(90);
    GetLayeredWindowAttributes(form->Handle(), nullptr, &alpha, &flags);
    EXPECT_EQ(alpha, 90) << when;
    form->SetAlphaBlend(false);
    EXPECT_FALSE(GetWindowLongW(form->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED) << when;
  }
}

TEST_F(FormsTest, ScreenKnowsMonitorsAndTheActiveForm) {
  ASSERT_GE(Screen->MonitorCount(), 1);
  const TMonitor monitor = Screen->MonitorFromPoint({10, 10});
  // Fixes the size of the test display: the suite needs a primary monitor of 1280 by 1024 at the
  // origin.
  EXPECT_EQ(monitor.BoundsRect, (TBounds{0, 0, 1280, 1024}));
  EXPECT_TRUE(monitor.Primary);
  const TBounds work = monitor.WorkareaRect;
  EXPECT_GT(work.Width, 0);
  EXPECT_LE(work.Width, 1280);
  EXPECT_EQ(Screen->MonitorFromPoint({5000, 5000}).Handle, monitor.Handle);  // nearest
  TComponentPtr<TForm> form(new TForm(nullptr));
  auto* edit = new TEdit(form.get());
  edit->SetParent(form.get());
  form->Show();
  SetForegroundWindow(form->Handle());
  edit->SetFocus();
  // Activation may need messages to be handled, so the active form is waited for before the active
  // control is compared.
  EXPECT_TRUE(vcltest::PumpUntil([&] { return Screen->ActiveForm() == form.get(); }));
  EXPECT_EQ(Screen->ActiveControl(), edit);
  SetCursorPos(321, 123);
  EXPECT_EQ(Screen->CursorPos().x, 321);
  EXPECT_EQ(Screen->CursorPos().y, 123);
  TComponent::Free(edit);  // the form and the screen forget it
  EXPECT_EQ(form->ActiveControl(), nullptr);
  EXPECT_EQ(Screen->ActiveControl(), nullptr);
}

TEST_F(FormsTest, TimerTicksAndMayChangeItselfInItsTick) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  TTimer* timer = new TTimer(form.get());
  int ticks = 0;
  timer->SetInterval(20);
  timer->SetOnTimer([&](TObject* sender) {
    EXPECT_EQ(sender, timer);
    // Changing the interval on the second tick must neither stop the timer nor lose the count, as
    // two more ticks are needed to reach four.
    if (++ticks == 2) timer->SetInterval(30);  // a new system timer from inside
    if (ticks == 4) timer->SetEnabled(false);
  });
  EXPECT_TRUE(vcltest::PumpUntil([&] { return ticks >= 4; }));
  // The condition is never true, so this just pumps for 150 ms, five intervals of 30 ms. A timer
  // that was still running would raise the count above four.
  vcltest::PumpUntil([] { return false; }, 150);
  EXPECT_EQ(ticks, 4);
  // Ownership is released first so that the smart pointer does not free the form again.
  TComponent::Free(form.release());  // frees the timer with its owner
}

}  // namespace
}  // namespace vcl
