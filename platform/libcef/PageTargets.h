// The page targets of the browsers: Chromium attaches every new page to the
// browser target's session and holds it until a command lets it run;
// CreateBrowser claims the page it made by its target id. A page target
// can also be made ahead of need: Chromium takes a few hundred milliseconds
// to start a new page's renderer, and a browser's first command waits for
// it. The page Chromium opens at its start waits the same way for the run's
// first browser. Once per browser run, when a close leaves no browser open,
// a page is made ahead; the next browser takes it (the client's main window,
// after its start-up probe), its renderer started meanwhile.
//
// Threads: NotePageAttached on the session's reader thread; the rest from
// any thread but the reader (WaitForAttach blocks).
#pragma once

#include <string>

#include "platform/libcef/DevTools.h"

namespace standin {

// A page target attached, not opened by one of the browsers (reader thread).
void NotePageAttached(const std::string& targetId, const std::string& sessionId);

// The session id of the attached page targetId, claimed; empty when it is
// not attached within timeoutMs.
std::string WaitForAttach(const std::string& targetId, int timeoutMs);

// Makes a page target ahead of the next browser, unless one was made in
// this browser run (the running browser's session; nothing when none runs).
void MakeSpareTarget();

// Offers a page already open in session's run (the one Chromium opens at its
// start) to the next browser, unless another waits for it already.
void OfferSpareTarget(TDevToolsSession& session, const std::string& targetId);

// The target made ahead in session's run when it is ready (taken; empty
// otherwise). One still being made is closed when it comes.
std::string TakeSpareTarget(TDevToolsSession& session);

// Forgets the target made ahead (the browser run ends or was lost; its
// targets go with it).
void ForgetSpareTarget();

}  // namespace standin
