// sformmodal: modality, lock forms and closing of the skinned framework's
// forms.
//   CheckLockFormParent  the owner a new dialog gets: a lock dialog goes on
//                        the innermost lock form of its owner;
//   FindTopLockForm      follows the lock-form links from a form.
// Its source also holds TForm's modal and lock shows (ShowModalAsync,
// ShowAsLock, ShowModal with its nested loop), SetModalResult with the
// completion callback, CancelForm, Close and ReleaseLock, which
// sformwindow.h declares. A modal form goes on the application's modal
// stack, which disables the thread's other windows and re-enables exactly
// those when it pops; a lock form blocks only its owner's input.
//
// Threads: main thread only (SetModalResult and Close check it). Failures:
// a broken rule raises Exception with its text before anything changes:
// "Lock form must no use modal mode", "Lock form MUST have parent form",
// "Parent already have lock form <name>(<class>)-><name>(<class>)",
// "Modal form must no use lock mode", "Form is already modal: <class>".
#pragma once

class TForm;

// asLock without owner raises "Lock form MUST have parent form".
TForm* CheckLockFormParent(TForm* owner, bool asLock);
TForm* FindTopLockForm(TForm* form);
