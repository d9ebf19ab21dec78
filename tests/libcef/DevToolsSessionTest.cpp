// The stand-in's DevTools session against a peer that echoes every message
// (tests/support/websocket_server.py), so that each command comes back as
// its own reply: a reply handler that throws. An exception that escapes the
// message's handling must not end the process: it is logged and the
// session ends as a lost connection (the lost callback runs once, nothing
// is sent afterwards). A standard exception of a handler is logged and the
// session goes on.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/libcef/DevTools.h"
#include "tests/support/TestSupport.h"

namespace {

using standin::json;
using standin::TDevToolsSession;

struct TThrowCase {
  const char* Name;
  bool Standard;  // a std::exception, else an int
  bool Lost;      // the session ends
  const char* LogText;
};

const TThrowCase ThrowCases[] = {
    {"a handler throws an int", false, true, "devtools: reader ended by an unknown exception"},
    {"a handler throws a std::exception", true, false, "devtools: message not handled: handler failed"},
};

TEST(DevToolsSession, HandlerThatThrowsIsLoggedAndNeverEndsTheProcess) {
  testsupport::TTempFolder folder;
  const std::wstring logFile = folder.File(L"standin.log");
  SetEnvironmentVariableW(L"VEL_LIBCEF_LOG", logFile.c_str());
  for (const TThrowCase& c : ThrowCases) {
    SCOPED_TRACE(c.Name);
    testsupport::TPythonServer server{L"websocket_server.py"};
    TDevToolsSession session;
    ASSERT_TRUE(session.Open(server.Port(), "/devtools/browser/x"));
    std::atomic<int> lostCalls{0};
    session.SetOnLost([&] { ++lostCalls; });
    std::atomic<bool> handled{false};
    ASSERT_NE(session.Send("Target.boom", json::object(), "",
                           [&](const json&) {
                             handled = true;
                             if (c.Standard) throw std::runtime_error("handler failed");
                             throw 42;
                           }),
              0);
    for (int i = 0; i < 250 && !(handled && (lostCalls > 0 || !c.Lost)); ++i) Sleep(20);
    ASSERT_TRUE(handled) << "the echo came back as the reply";
    // The session's state after the handler: a later call is answered
    // (echoed) while it lives; after a lost connection nothing is sent.
    const json after = session.Call("Target.after", json::object(), "", 3000);
    EXPECT_EQ(after.is_null(), c.Lost) << after.dump();
    EXPECT_EQ(session.Send("Target.more", json::object(), "") == 0, c.Lost);
    session.Close();
    EXPECT_EQ(lostCalls.load(), c.Lost ? 1 : 0);
    const std::string log = testsupport::ReadFileBytes(logFile);
    EXPECT_NE(log.find(c.LogText), std::string::npos) << log;
  }
  SetEnvironmentVariableW(L"VEL_LIBCEF_LOG", nullptr);
}

}  // namespace
