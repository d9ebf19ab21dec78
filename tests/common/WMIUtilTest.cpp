/*
 * Checks the WMI helpers against the system's WMI service: queries that hand rows to a callback,
 * the COM setup around them, and the log lines written on failure. The query tests run their body
 * through RunOnWmiThread, which initialises COM on a fresh thread, and check the collected results
 * after that thread has ended. Failures are read from the lines TCapturingDebug records, and the
 * security step is steered through a test hook.
 */
#include "common/WMIUtil.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/TextConvert.h"
#include "tests/support/TestLog.h"

using testsupport::TCapturingDebug;

namespace {

std::string Narrow(const std::wstring& s) { return TextToUtf8(s); }

// Runs body on a thread of its own, as the programs do, with COM set up for
// WMI around it. Waits at most 60 s; a body that hangs fails the test (its
// thread is left behind and ends with the program).
void RunOnWmiThread(const std::function<void()>& body) {
  // Shared with the worker, so the promise still exists if the wait times out and this function
  // returns before the detached thread is done.
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> finished = done->get_future();
  std::thread worker([body, done] {
    bool initialised = ComInitializeForWmi();
    if (initialised) {
      body();
      ComUninitializeForWmi();
    }
    // Set on the failure path as well; otherwise a failed initialisation would look like a hang
    // and cost the full 60 s.
    done->set_value(initialised);
  });
  if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Destroying a thread object that is still joinable ends the whole program, so it is detached
    // before the early return.
    worker.detach();
    FAIL() << "the WMI thread did not finish within 60 s";
  }
  worker.join();
  EXPECT_TRUE(finished.get()) << "ComInitializeForWmi failed";
}

struct TRows {
  int Count = 0;
  std::vector<std::wstring> Captions;
};

void CollectCaption(void* context, IWbemClassObject* row) {
  auto* rows = static_cast<TRows*>(context);
  ++rows->Count;
  VARIANT value;
  VariantInit(&value);
  // A property can also be null or of another type. Such a row is counted but adds no caption,
  // which is why the test checks both numbers.
  if (SUCCEEDED(row->Get(L"Caption", 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR)
    rows->Captions.push_back(value.bstrVal);
  // Frees the BSTR; the caption was copied into the vector before that.
  VariantClear(&value);
}

TEST(WMIUtil, QueryHandsEveryRowToTheCallback) {
  TRows rows, none;
  bool ok = false, unknownOk = false, connected = false;
  RunOnWmiThread([&] {
    TLocalWMIService wmi(L"ROOT\\CIMV2");
    connected = wmi.Connected();
    ok = wmi.Query(L"SELECT * FROM Win32_OperatingSystem", CollectCaption, &rows);
    // Wine answers a class it does not know with no rows.
    unknownOk = wmi.Query(L"SELECT * FROM Win32_NoSuchThing", CollectCaption, &none);
  });
  EXPECT_TRUE(connected);
  EXPECT_TRUE(ok);
  ASSERT_EQ(rows.Count, 1);
  ASSERT_EQ(rows.Captions.size(), 1u);
  EXPECT_NE(rows.Captions[0].find(L"Windows"), std::wstring::npos) << Narrow(rows.Captions[0]);
  EXPECT_TRUE(unknownOk);
  EXPECT_EQ(none.Count, 0);
}

TEST(WMIUtil, FailuresAreReportedAndGiveFalse) {
  TCapturingDebug log;
  TRows rows;
  // Each flag starts at the opposite of what is expected, so the test cannot pass if the body
  // never ran.
  bool invalid = true, unconnected = true, connected = true;
  size_t linesAfterConnect = 0, linesAfterQuery = 0;
  RunOnWmiThread([&] {
    {
      TLocalWMIService wmi(L"ROOT\\CIMV2");
      invalid = wmi.Query(L"SELEKT nothing FROM", CollectCaption, &rows);
    }
    TLocalWMIService nowhere(L"ROOT\\NoSuchNamespace");
    connected = nowhere.Connected();
    linesAfterConnect = log.Lines.size();
    unconnected = nowhere.Query(L"SELECT * FROM Win32_OperatingSystem", CollectCaption, &rows);
    linesAfterQuery = log.Lines.size();
  });
  EXPECT_FALSE(invalid);
  EXPECT_EQ(rows.Count, 0);
  ASSERT_GE(log.Lines.size(), 2u);
  const std::wstring queryLine = L"Error: WMI: Query for operating system name failed: ";
  EXPECT_EQ(log.Lines[0].substr(0, queryLine.size()), queryLine) << Narrow(log.Lines[0]);
  // After the fixed text come exactly 8 characters, the hex digits of the error code. Only the
  // leading 8004 is checked, not the particular code.
  EXPECT_EQ(log.Lines[0].size(), queryLine.size() + 8) << Narrow(log.Lines[0]);
  EXPECT_EQ(log.Lines[0].substr(queryLine.size(), 4), L"8004") << Narrow(log.Lines[0]);
  const std::wstring connectLine = L"Error: WMI: Could not connect: 8";
  EXPECT_EQ(log.Lines[1].substr(0, connectLine.size()), connectLine) << Narrow(log.Lines[1]);
  EXPECT_FALSE(connected);
  EXPECT_FALSE(unconnected);
  // The failed connection was already reported by the time Connected was asked; a query on that
  // object returns false without a second line.
  EXPECT_EQ(linesAfterQuery, linesAfterConnect);  // no further report
}

// The security answers the hook gives (wine's own call always succeeds).
HRESULT SecurityAnswer = S_OK;
HRESULT AnswerSecurity() { return SecurityAnswer; }

TEST(WMIUtil, SecurityAlreadySetCountsAsSuccessOtherFailuresUndoTheInit) {
  TCapturingDebug log;
  const struct {
    HRESULT Answer;
    bool Result;
  } cases[] = {{S_OK, true}, {RPC_E_TOO_LATE, true}, {E_ACCESSDENIED, false}};
  // The hook is global to the process, so the previous one is put back after the loop for the
  // tests that follow.
  TComSecurityHook previous = SetComSecurityHookForTest(&AnswerSecurity);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.Answer));
    SecurityAnswer = c.Answer;
    bool result = !c.Result;
    HRESULT apartmentAfter = E_FAIL;
    // COM initialisation belongs to a thread, so each case gets a new one and starts with nothing
    // initialised.
    std::thread worker([&] {
      result = ComInitializeForWmi();
      if (result) ComUninitializeForWmi();
      // Nothing is left initialised: another apartment kind is accepted.
      apartmentAfter = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      if (SUCCEEDED(apartmentAfter)) CoUninitialize();
    });
    worker.join();
    EXPECT_EQ(result, c.Result);
    // S_OK means this was the thread's first initialisation. A leftover one would give S_FALSE for
    // the same apartment kind or RPC_E_CHANGED_MODE for another.
    EXPECT_EQ(apartmentAfter, S_OK);
  }
  SetComSecurityHookForTest(previous);
  // Only the E_ACCESSDENIED case may write a line; RPC_E_TOO_LATE passes silently as a success.
  ASSERT_EQ(log.Lines.size(), 1u);
  EXPECT_EQ(log.Lines[0], L"Error: WMI: Unable to init COM security: 80070005");
}

TEST(WMIUtil, ReportLineCarriesTheCodeAsEightHexDigits) {
  TCapturingDebug log;
  ReportWmiError(static_cast<HRESULT>(0x80041010), L"Query enum failed");
  ReportWmiError(1, L"x");
  ASSERT_EQ(log.Lines.size(), 2u);
  EXPECT_EQ(log.Lines[0], L"Error: WMI: Query enum failed: 80041010");
  EXPECT_EQ(log.Lines[1], L"Error: WMI: x: 00000001");
}

}  // namespace
