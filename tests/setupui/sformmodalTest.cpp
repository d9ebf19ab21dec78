// Modality, lock forms and closing with real forms on the test display:
// nested modal forms disable and re-enable exactly the thread's windows they
// found enabled (as another program's IsWindowEnabled reads them), the
// completion callback and the modal results of Escape, Enter and closing,
// the lock-form rules and their texts, and ShowModal's nested loop.
#include "setup/ui/sformmodal.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Exceptions.h"
#include "setup/ui/sformwindow.h"
#include "tests/setupui/FormPeerClient.h"
#include "tests/setupui/PixwellTestSupport.h"

namespace {

class TModalTestApp : public TApplication {
 public:
  std::wstring GetAppName() override { return L"VelTests"; }
  std::wstring ClassName() const override { return L"TModalTestApp"; }
  bool IsDpiAware() override { return true; }
  // The tests own their forms: closed forms are hidden, never freed.
  bool FreesClosedForms() override { return false; }
};

TApplication& App() { return *Application(); }

class TModalTestForm : public TForm {
 public:
  // MakeForm sets this just before CreateForm runs the constructor, which copies it into FFlags. A
  // later MakeForm with other flags therefore leaves the earlier forms as they are.
  static inline uint32_t NextFlags = ffAppWindow;
  TModalTestForm() : FFlags(NextFlags) {}
  std::wstring ClassName() const override { return L"TModalTestForm"; }
  uint32_t GetFormFlags() override { return FFlags; }

 private:
  uint32_t FFlags;
};

using TFormPtr = std::unique_ptr<TModalTestForm>;

// Makes a form without showing it. The caller owns the result; the tests declare an owner before
// the forms it owns, so that locals, destroyed in reverse order, take the owned forms first.
TFormPtr MakeForm(const wchar_t* name, TForm* owner = nullptr, uint32_t flags = ffAppWindow) {
  TModalTestForm::NextFlags = flags;
  TFormPtr form(CreateForm<TModalTestForm>(0, owner));
  form->Name = name;
  form->SetWindowBounds({100, 80, 400, 280}, true);
  return form;
}

// Counts the calls and answers a chosen result (or keeps the given one).
struct TCallbackLog {
  std::vector<int32_t> Given;
  std::function<int32_t(int32_t)> Answer;
};

// The data pointer is the TCallbackLog handed to ShowModalAsync, so the log must live as long as
// the form can still end. The result is a reference: what is written here is what the form goes on
// with, and without an Answer the given value stands.
void Completion(void* data, TForm&, int32_t& result) {
  auto& log = *static_cast<TCallbackLog*>(data);
  log.Given.push_back(result);
  if (log.Answer) result = log.Answer(result);
}

// Answers a marker text when nothing is raised, so a missing exception shows up as a readable
// mismatch. Exceptions of other types pass through and fail the test.
std::wstring RaisedText(const std::function<void()>& step) {
  try {
    step();
  } catch (const Exception& e) {
    return e.Message();
  }
  return L"(nothing raised)";
}

class SFormModal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::BindPixwellForTests(); }
  void SetUp() override {
    // App() dereferences the application started here, so it is usable from this point until
    // TearDown frees it.
    StartApplication(std::make_unique<TModalTestApp>());
    App().UpdateClock();
  }
  // A test that stops early can leave forms on the modal stack; the stack is emptied before the
  // application goes.
  void TearDown() override {
    while (App().TopModalForm()) App().PopModal();
    FreeApplication();
  }
};

// The steps run in table order and each one builds on the windows as the step before left them, so
// the rows can't be reordered or run alone.
TEST_F(SFormModal, NestedModalFormsReenableExactlyWhatTheyDisabled) {
  TFormPtr main = MakeForm(L"Main");
  main->Show();
  // A bare window of this thread that belongs to no form: modality has to reach it as well, and
  // give it back when the outer form closes.
  HWND plain = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  HWND off = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 30, 0, 20, 20, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  // Disabled before the first modal form appears, so no modal form may count it among the windows
  // it has to enable again. That is why its column is 0 in each row.
  EnableWindow(off, FALSE);
  TFormPtr outer = MakeForm(L"Outer", main.get());
  TFormPtr inner = MakeForm(L"Inner", outer.get());
  // The numbers are the expected answers of PeerIsEnabled, 1 for enabled and 0 for disabled. When
  // inner closes, outer goes back from 0 to 1 while main stays 0, because outer was the one that
  // disabled main.
  struct TState {
    const char* Name;
    std::function<void()> Step;
    int Main, Plain, Off, Outer, Inner;
  };
  const TState states[] = {
      {"outer shown modally", [&] { outer->ShowModalAsync(nullptr, nullptr); }, 0, 0, 0, 1, 1},
      {"inner shown modally from it", [&] { inner->ShowModalAsync(nullptr, nullptr); }, 0, 0, 0, 0, 1},
      {"inner closed", [&] { inner->SetModalResult(2); }, 0, 0, 0, 1, 1},
      {"outer closed", [&] { outer->SetModalResult(2); }, 1, 1, 0, 1, 1},
  };
  for (const TState& s : states) {
    SCOPED_TRACE(s.Name);
    s.Step();
    EXPECT_EQ(s.Main, testsupport::PeerIsEnabled(main->WindowHandle()));
    EXPECT_EQ(s.Plain, testsupport::PeerIsEnabled(plain));
    EXPECT_EQ(s.Off, testsupport::PeerIsEnabled(off)) << "disabled before: stays disabled";
    EXPECT_EQ(s.Outer, testsupport::PeerIsEnabled(outer->WindowHandle()));
    EXPECT_EQ(s.Inner, testsupport::PeerIsEnabled(inner->WindowHandle()));
  }
  EXPECT_EQ(nullptr, App().TopModalForm());
  // The test application doesn't free closed forms, so outer still exists here and its window
  // handle could be read after the closing step.
  EXPECT_TRUE(outer->IsClosePending());
  DestroyWindow(plain);
  DestroyWindow(off);
}

TEST_F(SFormModal, ModalResultsAndTheCompletionCallback) {
  // Given lists what the callback received, Result what the form holds afterwards. In "Escape
  // turned into 7" the callback is given 3 and writes 7, so the form closes with 7; writing 0
  // refuses, and the form stays open.
  struct TCase {
    const char* Name;
    uint32_t Flags;
    std::function<int32_t(int32_t)> Answer;
    std::function<void(TForm&)> Step;
    std::vector<int32_t> Given;
    int32_t Result;
    bool Closed;
  };
  auto escape = [](TForm& f) { f.Perform(WM_KEYDOWN, VK_ESCAPE, 0); };
  const TCase cases[] = {
      {"Escape with its flag", ffAppWindow | ffEscapeCancels, nullptr, escape, {3}, 3, true},
      {"Escape turned into 7", ffAppWindow | ffEscapeCancels, [](int32_t) { return 7; }, escape, {3}, 7, true},
      {"Escape refused by the callback", ffAppWindow | ffEscapeCancels, [](int32_t) { return 0; }, escape, {3}, 0,
       false},
      {"Escape without the flag", ffAppWindow, nullptr, escape, {}, 0, false},
      {"Enter with its flag", ffAppWindow | ffEnterConfirms, nullptr,
       [](TForm& f) { f.Perform(WM_KEYDOWN, VK_RETURN, 0); }, {2}, 2, true},
      {"the window closed", ffAppWindow, nullptr, [](TForm& f) { f.Perform(WM_CLOSE, 0, 0); }, {1}, 1, true},
      {"cancelled with a result already: no second call", ffAppWindow, nullptr,
       [](TForm& f) {
         // With 5 already set, CancelForm closes the form without replacing the result or asking
         // the callback, hence the empty Given list.
         f.ModalResult = 5;
         f.CancelForm();
       },
       {}, 5, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFormPtr form = MakeForm(L"Dialog", nullptr, c.Flags);
    TCallbackLog log;
    log.Answer = c.Answer;
    // The asynchronous show returns at once, so the step can be performed and its outcome read
    // without a message loop.
    form->ShowModalAsync(Completion, &log);
    c.Step(*form);
    EXPECT_EQ(c.Given, log.Given);
    EXPECT_EQ(c.Result, form->ModalResult);
    EXPECT_EQ(c.Closed, form->IsClosePending());
    EXPECT_EQ(c.Closed ? nullptr : form.get(), App().TopModalForm()) << "a closed form leaves the modal stack";
    // The cases that don't close leave their form on the stack. It has to come off before the form
    // is destroyed at the end of this round and the next case looks at the stack.
    if (App().TopModalForm()) App().PopModal();
  }
}

// First and second share one owner, which allows a second lock on the same parent to be tried;
// alone has no owner at all. The modal form hangs on alone, so its show and close leave the lock
// chain under owner untouched.
TEST_F(SFormModal, LockFormRulesAndTexts) {
  TFormPtr owner = MakeForm(L"Owner");
  owner->Show();
  TFormPtr first = MakeForm(L"First", owner.get());
  TFormPtr second = MakeForm(L"Second", owner.get());
  TFormPtr alone = MakeForm(L"Alone");
  TFormPtr modal = MakeForm(L"Modal", alone.get());

  EXPECT_EQ(L"Lock form MUST have parent form", RaisedText([&] { alone->ShowAsLock(nullptr, nullptr); }));
  EXPECT_EQ(L"Lock form MUST have parent form", RaisedText([&] { CheckLockFormParent(nullptr, true); }));
  first->ShowAsLock(nullptr, nullptr);
  EXPECT_EQ(first.get(), owner->LockForm);
  EXPECT_FALSE(owner->GetEnabled());
  EXPECT_FALSE(owner->AcceptsInput());
  EXPECT_EQ(L"Parent already have lock form Owner(TModalTestForm)->First(TModalTestForm)",
            RaisedText([&] { second->ShowAsLock(nullptr, nullptr); }));
  EXPECT_EQ(L"Lock form must no use modal mode", RaisedText([&] { first->ShowModalAsync(nullptr, nullptr); }));
  EXPECT_EQ(L"Lock form must no use modal mode", RaisedText([&] { first->ShowModal(); }));
  EXPECT_EQ(nullptr, App().TopModalForm()) << "a refused show changes nothing";
  modal->ShowModalAsync(nullptr, nullptr);
  EXPECT_EQ(L"Form is already modal: TModalTestForm",
            RaisedText([&] { modal->ShowModalAsync(nullptr, nullptr); }));
  EXPECT_EQ(L"Modal form must no use lock mode", RaisedText([&] { modal->ShowAsLock(nullptr, nullptr); }));
  modal->Close();
  EXPECT_EQ(nullptr, App().TopModalForm());

  // A new lock dialog goes on the innermost lock form.
  ASSERT_EQ(first.get(), CheckLockFormParent(owner.get(), true));
  // With false the given form comes back as it is; with true the search follows LockForm, here
  // from owner to first.
  EXPECT_EQ(owner.get(), CheckLockFormParent(owner.get(), false));
  TFormPtr nested = MakeForm(L"Nested", CheckLockFormParent(owner.get(), true));
  nested->ShowAsLock(nullptr, nullptr);
  EXPECT_EQ(nested.get(), first->LockForm);
  EXPECT_EQ(nested.get(), FindTopLockForm(owner.get()));
  EXPECT_TRUE(first->IsLockForm());
  EXPECT_FALSE(first->IsLockForm(true)) << "it has a lock form of its own";

  // Closing the locked lock form keeps its own lock on the owner; closing
  // the inner one then releases both.
  first->Close();
  EXPECT_EQ(first.get(), owner->LockForm);
  nested->Close();
  EXPECT_EQ(nullptr, first->LockForm);
  EXPECT_EQ(nullptr, owner->LockForm);
  EXPECT_TRUE(owner->AcceptsInput());
}

// Ends the nested loop from a timer while ShowModal waits.
TForm* GTimerForm = nullptr;
// A timer procedure takes no argument of the caller's, so the form and the wanted ending travel
// through these globals.
int32_t GTimerResult = 0;

// The timer would repeat every 30 ms, so it is stopped first. One tick then ends the wait exactly
// once.
void CALLBACK EndFromTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (GTimerResult)
    GTimerForm->SetModalResult(GTimerResult);
  else
    Application()->Terminate();
}

TEST_F(SFormModal, ShowModalWaitsForTheResultOrTheEndOfTheApplication) {
  struct TCase {
    int32_t SetByTimer;  // 0: the application terminates instead
    int32_t Expected;
  };
  // The terminating case comes last, as both cases share the application started in SetUp.
  const TCase cases[] = {{5, 5}, {0, 0}};
  for (const TCase& c : cases) {
    TFormPtr form = MakeForm(L"Waiting");
    // ShowModal accepts a form that is already modal and waits on it, whereas a second
    // ShowModalAsync on the same form raises.
    form->ShowModalAsync(nullptr, nullptr);
    GTimerForm = form.get();
    GTimerResult = c.SetByTimer;
    // A timer without a window is delivered through the thread's message queue, so it can't fire
    // before ShowModal's loop fetches messages. The globals must be filled by then.
    SetTimer(nullptr, 0, 30, EndFromTimer);
    EXPECT_EQ(c.Expected, form->ShowModal()) << c.SetByTimer;
    EXPECT_FALSE(form->InModalLoop);
    EXPECT_EQ(nullptr, App().TopModalForm());
    EXPECT_EQ(0, form->UseCount()) << "the push and the loop gave their uses back";
  }
}

}  // namespace
