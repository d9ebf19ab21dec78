// ThreadCheck: the check that code meant for one thread runs there.
//
// Calling user-interface-only code from another thread is a programming
// error: the check logs it as an error line naming the caller and, in debug
// builds (NDEBUG not defined), raises EWrongThread as well, so that the
// fault shows at the call in tests instead of as a rare race later. Release
// builds log and go on.
//
// The user-interface thread is the program's main thread (GetMainThreadId);
// an object bound to the thread that made it (a hidden window, a queue)
// checks against that thread with CheckOwnerThread.
//
// Threads: any.
#pragma once

#include <cstdint>

#include "common/Exceptions.h"

class EWrongThread : public Exception {
 public:
  using Exception::Exception;
};

// Whether the calling thread is the main (user-interface) thread.
bool IsUiThread();
// where: the routine that must run on the user-interface thread ("TForm.Drain").
void CheckUiThread(const wchar_t* where);
// The same against the thread with the given id.
void CheckOwnerThread(uint32_t ownerThreadId, const wchar_t* where);
