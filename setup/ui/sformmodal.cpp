/*
 * Blocks other forms while a form is shown, through the application's modal stack or the owner's
 * LockForm link, and undoes that block on closing. ShowModalAsync and ShowAsLock check the rules
 * first, then store the callback, register the form and call DoShow. A result comes back through
 * SetModalResult, which runs the callback and closes the form if the result is not 0. Close pops
 * the stack, unless a ShowModal loop will do so itself, and releases the lock.
 */
#include "setup/ui/sformmodal.h"

#include "common/Exceptions.h"
#include "setup/ui/sapplication.h"
#include "setup/ui/sformwindow.h"

namespace {

const wchar_t* const LockNotModalText = L"Lock form must no use modal mode";
const wchar_t* const LockWithoutOwnerText = L"Lock form MUST have parent form";

std::wstring NameAndClass(TForm& form) { return form.Name + L"(" + form.ClassName() + L")"; }

}  // namespace

TForm* CheckLockFormParent(TForm* owner, bool asLock) {
  if (!asLock) return owner;
  if (!owner) throw Exception(LockWithoutOwnerText);
  return FindTopLockForm(owner);
}

TForm* FindTopLockForm(TForm* form) {
  while (form && form->LockForm) form = form->LockForm;
  return form;
}

bool TForm::IsInModalStack() const {
  TApplication* app = Application();
  return app && app->IsInModalStack(this);
}

bool TForm::IsLockForm(bool requireNoOwnLock) const {
  return OwnerForm && OwnerForm->LockForm == this && (!requireNoOwnLock || !LockForm);
}

bool TForm::AcceptsModalResult() {
  TApplication* app = Application();
  return (app && app->TopModalForm() == this) || IsLockForm(true);
}

void TForm::ShowDialog(bool asLock, TCompletionCallback callback, void* data) {
  if (asLock)
    ShowAsLock(callback, data);
  else
    ShowModalAsync(callback, data);
}

void TForm::ShowModalAsync(TCompletionCallback callback, void* data) {
  if (IsLockForm()) throw Exception(LockNotModalText);
  // Checked here as well, so that a refused show leaves the callback alone.
  if (IsInModalStack()) throw Exception(L"Form is already modal: " + ClassName());
  FCompletion = callback;
  FCompletionData = data;
  if (TApplication* app = Application()) app->SetModalForm(this);
  DoShow();
}

void TForm::ShowAsLock(TCompletionCallback callback, void* data) {
  if (!OwnerForm) throw Exception(LockWithoutOwnerText);
  if (OwnerForm->LockForm && OwnerForm->LockForm != this)
    throw Exception(L"Parent already have lock form " + NameAndClass(*OwnerForm) + L"->" +
                    NameAndClass(*OwnerForm->LockForm));
  if (IsInModalStack()) throw Exception(L"Modal form must no use lock mode");
  if (TApplication* app = Application()) app->BeforeLockShow(this, false);
  FCompletion = callback;
  FCompletionData = data;
  OwnerForm->LockForm = this;
  OwnerForm->Invalidate();
  DoShow();
}

int32_t TForm::ShowModal() {
  if (IsLockForm()) throw Exception(LockNotModalText);
  // The destructor undoes the flag and the count when the loop throws too; on a normal return it
  // runs after the pop below.
  struct TLoopGuard {
    TForm& Form;
    explicit TLoopGuard(TForm& form) : Form(form) {
      Form.InModalLoop = true;
      Form.ChangeUseCount(1);
    }
    ~TLoopGuard() {
      Form.ChangeUseCount(-1);
      Form.InModalLoop = false;
    }
    TLoopGuard(const TLoopGuard&) = delete;
    TLoopGuard& operator=(const TLoopGuard&) = delete;
  } guard(*this);
  RunModalLoop();
  const int32_t result = ModalResult;
  if (TApplication* app = Application())
    if (app->TopModalForm() == this) app->PopModal();
  return result;
}

void TForm::RunModalLoop() {
  if (TApplication* app = Application()) app->MessageLoop(false, ClosePending);
}

void TForm::SetModalResult(int32_t result) {
  CheckMainThread();
  // The callback runs before ModalResult is stored, so the form still holds the previous value
  // there and the new one is the parameter.
  if (FCompletion) FCompletion(FCompletionData, *this, result);
  ModalResult = result;
  if (result != 0) Close();
}

void TForm::CancelForm() {
  if (IsModalOrLock() && !ClosePending && ModalResult == 0)
    SetModalResult(1);
  else
    Close();
}

void TForm::Close() {
  CheckMainThread();
  TApplication* app = Application();
  if (!InModalLoop && app && app->TopModalForm() == this) app->PopModal();
  ReleaseLock();
  MarkClosePending();
  AfterClose();
}

void TForm::ReleaseLock() {
  TForm* owner = OwnerForm;
  // A form that is itself locked keeps its lock on the owner until its own lock form is gone.
  if (!owner || LockForm || owner->LockForm != this) return;
  owner->LockForm = nullptr;
  owner->Invalidate();
  // Makes up for such a delayed release: with A locked by B and B by C, closing B first leaves A
  // locked; closing C then frees B and, through this call, A.
  if (owner->ClosePending) owner->ReleaseLock();
}
