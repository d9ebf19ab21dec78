// The shell's engine handlers and the two cookies kept in the registry: a
// round trip across two runs of this program, the save decisions, the
// plug-in policy and the live count of the request-context handlers, the
// resource-request hooks and the browser-process handler.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <utility>

#include "client/browser/CEFUtil.h"
#include "client/shell/EnginesUtil.h"
#include "common/OSUtil.h"
#include "tests/support/TestLog.h"

namespace {

std::wstring SwitchAfter(const std::wstring& prefix) {
  const std::wstring line = GetCommandLineW();
  const size_t at = line.find(prefix);
  if (at == std::wstring::npos) return std::wstring();
  const size_t end = line.find(L' ', at);
  return line.substr(at + prefix.size(), end == std::wstring::npos ? end : end - at - prefix.size());
}

TCookieData Sample() {
  TCookieData record;
  record.Name = "kestrelcom";
  record.Value = "v\xC3\xA4lue=1;x";  // UTF-8
  record.Expires = 46000.5123456789;
  record.Path = "/";
  record.Domain = ".vel.example";
  record.HttpOnly = true;
  record.Secure = true;
  return record;
}

}  // namespace

// The first run: started by the next test, it saves and ends.
TEST(CookieWriterRun, SavesTheSample) {
  const std::wstring key = SwitchAfter(L"--cookie-key=");
  if (key.empty()) GTEST_SKIP() << "only as the first run";
  SaveCookieTo(key, Sample(), "kestrelcom");
  TCookieData empty;
  empty.Name = "sstype";
  SaveCookieTo(key, empty, "sstype");
}

TEST(PersistedCookies, SurviveTheNextRun) {
  const std::wstring key = L"Software\\VelTests\\Cookies" + std::to_wstring(GetCurrentProcessId());
  std::wstring line = L"\"" + GetExePath() +
                      L"\" --gtest_filter=CookieWriterRun.* --cookie-key=" + key;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &info));
  CloseHandle(info.hThread);
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  ASSERT_EQ(code, 0u);

  TCookieData loaded;
  LoadCookieFrom(key, loaded, "kestrelcom");
  EXPECT_TRUE(loaded == Sample()) << loaded.Value << " " << loaded.Expires;
  LoadCookieFrom(key, loaded, "sstype");
  EXPECT_EQ(loaded.Name, "sstype");
  EXPECT_EQ(loaded.Value, "");
  LoadCookieFrom(key, loaded, "missing");  // no key: a cleared record
  EXPECT_TRUE(loaded == TCookieData());
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

TEST(PersistedCookies, ExpiresIsADecimalNumberWithADot) {
  EXPECT_EQ(FormatCookieExpires(0), L"0");
  EXPECT_EQ(FormatCookieExpires(46000.25), L"46000.25");
  EXPECT_EQ(ParseCookieExpires(L"46000.25"), 46000.25);
  EXPECT_EQ(ParseCookieExpires(L"46000,25"), 0);
  EXPECT_EQ(ParseCookieExpires(L""), 0);
}

// Saving: a changed cookie is stored, an unchanged one is not written
// again; after a log-out both records are emptied and stored.
TEST(PersistedCookies, SaveFollowsTheEngineCookies) {
  const std::wstring key = L"Software\\VelTests\\SaveCookies" + std::to_wstring(GetCurrentProcessId());
  PersistedCookie(0) = TCookieData();
  PersistedCookie(1) = TCookieData();
  int finds = 0;
  TCookieData engine = Sample();
  auto find = [&](const std::string& name, TCookieData& found) {
    ++finds;
    if (name != "kestrelcom" || engine.Value.empty()) return false;
    found = engine;
    return true;
  };
  SaveCookiesFrom(find, key);
  EXPECT_TRUE(PersistedCookie(0) == Sample());
  EXPECT_EQ(finds, 2);
  TCookieData stored;
  LoadCookieFrom(key, stored, "kestrelcom");
  EXPECT_TRUE(stored == Sample());

  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  SaveCookiesFrom(find, key);  // unchanged: not written again
  LoadCookieFrom(key, stored, "kestrelcom");
  EXPECT_EQ(stored.Name, "");

  engine.Value.clear();  // logged out on the portal
  SaveCookiesFrom(find, key);
  EXPECT_EQ(PersistedCookie(0).Name, "kestrelcom");
  EXPECT_EQ(PersistedCookie(0).Value, "");
  EXPECT_EQ(PersistedCookie(1).Name, "sstype");
  for (const char* name : {"kestrelcom", "sstype"}) {
    LoadCookieFrom(key, stored, name);
    EXPECT_EQ(stored.Name, name);
    EXPECT_EQ(stored.Value, "");
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

// What a save that the program's end cut leaves: a complete "Pending"
// record is the one read (the key's own values may be a mix) and the next
// save finishes it; an incomplete one is ignored and dropped.
TEST(PersistedCookies, ACutSaveLeavesTheOldOrTheNewRecord) {
  const std::wstring key = L"Software\\VelTests\\CutCookies" + std::to_wstring(GetCurrentProcessId());
  const std::wstring record = key + L"\\kestrelcom", pending = record + L"\\Pending";
  TCookieData old = Sample();
  old.Value = "old";
  SaveCookieTo(key, old, "kestrelcom");
  HKEY handle = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, pending.c_str(), 0, KEY_READ, &handle), ERROR_SUCCESS)
      << "a whole save leaves no pending record";
  auto writeText = [](const std::wstring& path, const wchar_t* name, const std::wstring& text) {
    RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), name, REG_SZ, text.c_str(),
                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  };
  // Cut while the pending record was written: the old record stays.
  writeText(pending, L"Name", L"kestrelcom");
  writeText(pending, L"Value", L"new");
  TCookieData loaded;
  LoadCookieFrom(key, loaded, "kestrelcom");
  EXPECT_TRUE(loaded == old) << loaded.Value;
  // Cut after the pending record was marked complete, while the key's own
  // values were written: the new record is read.
  for (const auto& [name, text] : {std::pair{L"Path", L"/new"}, {L"Domain", L".new.example"},
                                   {L"Expires", L"46001"}})
    writeText(pending, name, text);
  const DWORD on = 1;
  RegSetKeyValueW(HKEY_CURRENT_USER, pending.c_str(), L"Complete", REG_DWORD, &on, sizeof on);
  writeText(record, L"Value", L"new");  // the key: a mix of the two
  TCookieData wanted;
  wanted.Name = "kestrelcom";
  wanted.Value = "new";
  wanted.Path = "/new";
  wanted.Domain = ".new.example";
  wanted.Expires = 46001;
  LoadCookieFrom(key, loaded, "kestrelcom");
  EXPECT_TRUE(loaded == wanted) << loaded.Value << " " << loaded.Path;
  // The next save writes its own record whole and drops the pending one.
  TCookieData next = Sample();
  next.Value = "next";
  SaveCookieTo(key, next, "kestrelcom");
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, pending.c_str(), 0, KEY_READ, &handle), ERROR_SUCCESS);
  LoadCookieFrom(key, loaded, "kestrelcom");
  EXPECT_TRUE(loaded == next) << loaded.Value;
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

TEST(RequestContextHandler, AllowsUnityAndCountsItsInstances) {
  const int32_t before = LiveRequestContextHandlers().load();
  {
    TCefPtr<ICefRequestContextHandler> handler(new TCefRequestContextHandlerImp());
    EXPECT_EQ(LiveRequestContextHandlers().load(), before + 1);
    cef_plugin_policy_t policy = static_cast<cef_plugin_policy_t>(3);
    EXPECT_TRUE(handler->OnBeforePluginLoad(L"application/vnd.unity", L"", 1, L"", nullptr, &policy));
    EXPECT_EQ(static_cast<int>(policy), 0);
    policy = static_cast<cef_plugin_policy_t>(3);
    EXPECT_FALSE(handler->OnBeforePluginLoad(L"application/x-shockwave-flash", L"", 1, L"",
                                             nullptr, &policy));
    EXPECT_FALSE(handler->OnBeforePluginLoad(L"Application/vnd.unity", L"", 1, L"", nullptr,
                                             &policy));
    EXPECT_EQ(static_cast<int>(policy), 3);
  }
  EXPECT_EQ(LiveRequestContextHandlers().load(), before);
}

// Without an engine cookie store the restore says so and changes nothing.
TEST(PersistedCookies, UpdateWithoutAnEngineIsLogged) {
  testsupport::TCapturingDebug log;
  UpdateCookie(L"https://game.vel.example", Sample());
  EXPECT_TRUE(log.Has(L"Unable to set cookie: \"kestrelcom\" for Url: https://game.vel.example"));
}

// The hooks run while the handler serves its control; after Disconnect the
// engine's defaults answer.
TEST(ResourceRequestHandler, HooksRunUntilDisconnect) {
  TObject control;
  auto* handler = new TClientResourceRequestHandler(&control);
  TCefPtr<ICefResourceRequestHandler> ref(handler);
  EXPECT_EQ(handler->OnBeforeResourceLoad(nullptr, nullptr, nullptr, nullptr), RV_CONTINUE);
  EXPECT_FALSE(handler->OnResourceResponse(nullptr, nullptr, nullptr, nullptr));
  int calls = 0;
  handler->BeforeResourceLoadHook = [&](TObject* sender, const TCefPtr<ICefBrowser>&,
                                        const TCefPtr<ICefFrame>&, const TCefPtr<ICefRequest>&,
                                        const TCefPtr<ICefRequestCallback>&) {
    EXPECT_EQ(sender, &control);
    ++calls;
    return RV_CONTINUE_ASYNC;
  };
  handler->ResourceResponseHook = [&](TObject*, const TCefPtr<ICefRequest>&,
                                      const TCefPtr<ICefResponse>&) {
    ++calls;
    return true;
  };
  handler->ResourceRedirectHook = [&](TObject*, const TCefPtr<ICefRequest>&,
                                      const TCefPtr<ICefResponse>&, std::wstring& url) {
    ++calls;
    url = L"http://moved.example/";
  };
  EXPECT_EQ(handler->OnBeforeResourceLoad(nullptr, nullptr, nullptr, nullptr), RV_CONTINUE_ASYNC);
  EXPECT_TRUE(handler->OnResourceResponse(nullptr, nullptr, nullptr, nullptr));
  std::wstring url;
  handler->OnResourceRedirect(nullptr, nullptr, nullptr, nullptr, url);
  EXPECT_EQ(url, L"http://moved.example/");
  EXPECT_EQ(calls, 3);

  handler->Disconnect();
  EXPECT_EQ(handler->OnBeforeResourceLoad(nullptr, nullptr, nullptr, nullptr), RV_CONTINUE);
  EXPECT_FALSE(handler->OnResourceResponse(nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(handler->GetResourceHandler(nullptr, nullptr, nullptr) == nullptr);
  EXPECT_EQ(calls, 3);
}

TEST(BrowserProcessHandler, PumpRequestsGoToTheExternalPump) {
  TCefPtr<ICefBrowserProcessHandler> handler(new TChromeBrowserProcessHandler());
  const int32_t before = PendingCefPumpWork();
  handler->OnScheduleMessagePumpWork(0);
  EXPECT_EQ(PendingCefPumpWork(), before + 1);
}
