// The two kept cookies with the real stand-in engine: a cookie made to agree
// with its record (set, left alone, deleted; a record for another domain
// refused and logged), found again case-insensitively, saved to the
// registry, and restored into a fresh engine (an empty jar) after a
// restart: the round trip of two runs.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "client/browser/CEFUtil.h"
#include "client/shell/EnginesUtil.h"
#include "common/DateTimeConvert.h"
#include "common/OSUtil.h"
#include "tests/browser/StandInEngine.h"
#include "tests/support/TestLog.h"

namespace {

using ceftest::StandInFolder;

// The stand-in engine starts this program as its watchdog sub-process.
const int SubProcessHook =
    testsupport::RunAsEngineSubProcess(GetProcessTypeSwitch() == L"watchdog", ceftest::StandInFolder());

class TEngineRun {
 public:
  TEngineRun() {
    InitAppParams(FParams);
    FParams.EngineFolder = StandInFolder();
    FParams.ExternalMessagePump = true;
    Started = InitializeCef(FParams, L"", L"", L"", L"", L"", 0, L"", 0);
  }
  ~TEngineRun() {
    ShutdownCef();
    FreeCefContainer(false);
  }
  bool Started = false;

 private:
  TAppParams FParams;
};

const std::wstring kUrl = L"https://127.0.0.1";

TCookieData Record(const std::string& name, const std::string& value) {
  TCookieData r;
  r.Name = name;
  r.Value = value;
  r.Path = "/";
  r.Secure = true;
  r.HttpOnly = true;
  r.Expires = UnixEpochDateTime + static_cast<double>(GetUnixTimeNow()) / 86400.0 + 2;
  return r;
}

TEST(PersistedCookies, KeptAcrossTwoEngineRunsThroughTheRegistry) {
  const std::wstring key =
      L"Software\\VelTests\\EngineCookies" + std::to_wstring(GetCurrentProcessId());
  auto find = [](const std::string& name, TCookieData& found) {
    return FindCookieFor(kUrl, name, found);
  };
  PersistedCookie(0) = TCookieData();
  PersistedCookie(1) = TCookieData();
  {
    TEngineRun run;
    ASSERT_TRUE(run.Started);
    UpdateCookie(kUrl, Record("kestrelcom", "first"));
    TCookieData found;
    ASSERT_TRUE(FindCookieFor(kUrl, "KestrelCom", found));
    EXPECT_EQ(found.Name, "kestrelcom");
    EXPECT_EQ(found.Value, "first");
    EXPECT_TRUE(found.Secure);
    EXPECT_TRUE(found.HttpOnly);
    EXPECT_NEAR(found.Expires, Record("x", "y").Expires, 1.0 / 24) << "local time, about two days on";
    UpdateCookie(kUrl, Record("sstype", "second"));
    SaveCookiesFrom(find, key);
  }
  {
    TEngineRun run;
    ASSERT_TRUE(run.Started);
    TCookieData found;
    EXPECT_FALSE(FindCookieFor(kUrl, "kestrelcom", found)) << "a fresh engine has an empty jar";
    for (const char* name : {"kestrelcom", "sstype"}) {
      TCookieData stored;
      LoadCookieFrom(key, stored, name);
      EXPECT_NE(stored.Value, "") << name;
      UpdateCookie(kUrl, stored);
    }
    ASSERT_TRUE(FindCookieFor(kUrl, "kestrelcom", found));
    EXPECT_EQ(found.Value, "first");
    ASSERT_TRUE(FindCookieFor(kUrl, "sstype", found));
    EXPECT_EQ(found.Value, "second");

    // A record without value deletes the engine's cookie; the next save
    // then empties both records.
    UpdateCookie(kUrl, Record("kestrelcom", ""));
    EXPECT_FALSE(FindCookieFor(kUrl, "kestrelcom", found));
    SaveCookiesFrom(find, key);
    TCookieData stored;
    LoadCookieFrom(key, stored, "sstype");
    EXPECT_EQ(stored.Value, "");

    // A record whose domain does not hold the URL's host is not set.
    testsupport::TCapturingDebug log;
    TCookieData other = Record("kestrelcom", "elsewhere");
    other.Domain = ".vel.example";
    UpdateCookie(kUrl, other);
    EXPECT_TRUE(log.Has(L"Unable to set cookie kestrelcom for wrong url https://127.0.0.1 domain "
                        L".vel.example"));
    EXPECT_FALSE(FindCookieFor(kUrl, "kestrelcom", found));
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

}  // namespace
