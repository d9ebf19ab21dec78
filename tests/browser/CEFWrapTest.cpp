// The wrapper core: the engine string wrapper (owned and borrowed), user-free
// results, the multimap, the four record wrappers, the time conversions and
// the reference counts of Own and Ref objects. The string functions are the
// stand-in's, bound through the binding.
//
// The time tests also run with VEL_TEST_TZ=JST-9 (a second CTest entry).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "client/browser/CEFWrap.h"
#include "tests/browser/CefTestSupport.h"
#include "tests/support/TestLog.h"

namespace {

::testing::Environment* const Bound =
    ::testing::AddGlobalTestEnvironment(new ceftest::TBoundStandIn);

// Counts the release of engine characters: Track puts a counting release
// routine in front of the engine's own one.
int ReleasedChars = 0;
void (*EngineDtor)(char16*) = nullptr;
void CountingDtor(char16* str) {
  ++ReleasedChars;
  EngineDtor(str);
}
void Track(cef_string_t& s) {
  ASSERT_NE(nullptr, s.dtor);
  EngineDtor = s.dtor;
  s.dtor = &CountingDtor;
}

// Counts user-free frees through the binding's alias.
int UserFreeCalls = 0;
cef_string_userfree_utf16_free_fn EngineUserFree = nullptr;
void CountingUserFree(cef_string_userfree_t s) {
  ++UserFreeCalls;
  EngineUserFree(s);
}

TEST(CefStringWrap, OwnedCopiesAndFreesItsCharacters) {
  ReleasedChars = 0;
  {
    TCefStringWrap owned(L"text");
    EXPECT_EQ(L"text", owned.ToString());
    Track(*owned.Target());
  }
  EXPECT_EQ(1, ReleasedChars);
  TCefStringWrap empty(L"");
  EXPECT_NE(nullptr, empty.Target());  // an empty text is still a string record
  EXPECT_EQ(nullptr, empty.Target()->str);
  EXPECT_EQ(L"", empty.ToString());
}

TEST(CefStringWrap, BorrowedAssignsClearsAndLeavesTheTarget) {
  ReleasedChars = 0;
  cef_string_t field = {};
  {
    TCefStringWrap borrowed(&field);
    borrowed.Assign(L"first");
    Track(field);
    borrowed.Assign(L"second");  // clears the old text through the engine
    EXPECT_EQ(1, ReleasedChars);
    EXPECT_EQ(L"second", CefString(&field));
    Track(field);
    borrowed.Assign(L"");
    EXPECT_EQ(2, ReleasedChars);
    EXPECT_EQ(nullptr, field.str);
    EXPECT_EQ(0u, field.length);
    borrowed.Assign(L"kept");
  }
  EXPECT_EQ(L"kept", CefString(&field));  // the borrowed wrapper left it
  cef_string_clear(&field);

  // Characters without a release routine are not the engine's: only zeroed.
  wchar_t chars[] = L"abc";
  cef_string_t foreign = {chars, 3, nullptr};
  TCefStringWrap(&foreign).Clear();
  EXPECT_EQ(nullptr, foreign.str);
  EXPECT_STREQ(L"abc", chars);

  cef_string_t odd = {nullptr, 3, nullptr};
  EXPECT_EQ(L"", TCefStringWrap(&odd).ToString());
  TCefStringWrap nowhere(static_cast<cef_string_t*>(nullptr));
  nowhere.Assign(L"x");
  EXPECT_EQ(L"", nowhere.ToString());
}

TEST(CefStringWrap, UserFreeResultsAreCopiedAndFreedOnce) {
  EngineUserFree = cef_string_userfree_free;
  cef_string_userfree_free = &CountingUserFree;
  struct {
    const wchar_t* Text;  // null: the engine returns null
    std::wstring Expected;
    int Frees;
  } const rows[] = {{nullptr, L"", 0}, {L"", L"", 1}, {L"value", L"value", 1}};
  for (const auto& row : rows) {
    UserFreeCalls = 0;
    cef_string_userfree_t s = nullptr;
    if (row.Text) {
      s = cef_string_userfree_utf16_alloc();
      cef_string_utf16_copy(row.Text, wcslen(row.Text), s);
    }
    EXPECT_EQ(row.Expected, CefUserFreeToString(s));
    EXPECT_EQ(row.Frees, UserFreeCalls) << row.Expected;
  }
  cef_string_userfree_free = EngineUserFree;
}

TEST(CefStringMultimapWrap, AppendsAndReads) {
  TCefStringMultimapWrap map;
  ASSERT_NE(nullptr, map.Handle());
  EXPECT_EQ(1, map.Append(L"Accept", L"text/html"));
  map.AppendAll({{L"Set-Cookie", L"a=1"}, {L"Set-Cookie", L"b=2"}, {L"X-Empty", L""}});
  EXPECT_EQ(4, map.Size());
  std::wstring key, value;
  ASSERT_TRUE(map.Key(2, key));
  ASSERT_TRUE(map.Value(2, value));
  EXPECT_EQ(L"Set-Cookie", key);
  EXPECT_EQ(L"b=2", value);
  ASSERT_TRUE(map.Value(3, value));
  EXPECT_EQ(L"", value);
  key = L"unchanged";
  EXPECT_FALSE(map.Key(4, key));
  EXPECT_FALSE(map.Key(-1, key));
  EXPECT_EQ(L"unchanged", key);
}

// Each record wrapper, owned and borrowed: the string fields go through the
// wrappers; an owned wrapper frees the characters it copied into its record,
// a borrowed one leaves the engine's record alone.
template <class W, class R>
void CheckRecordWrap(const std::vector<TCefStringWrap * W::*>& fields,
                     const std::vector<cef_string_t R::*>& members, size_t size) {
  ASSERT_EQ(fields.size(), members.size());
  ReleasedChars = 0;
  {
    W owned;
    ASSERT_TRUE(owned.Owned());
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(owned.Record());
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(0, bytes[i]) << "byte " << i;
    for (size_t i = 0; i < fields.size(); ++i) {
      (owned.*fields[i])->Assign(L"v" + std::to_wstring(i));
      EXPECT_EQ(L"v" + std::to_wstring(i), CefString(&(owned.Record()->*members[i])));
      Track(owned.Record()->*members[i]);
    }
  }
  EXPECT_EQ(static_cast<int>(fields.size()), ReleasedChars);

  R engineRecord = {};
  ReleasedChars = 0;
  {
    W borrowed(&engineRecord);
    EXPECT_FALSE(borrowed.Owned());
    EXPECT_EQ(&engineRecord, borrowed.Record());
    (borrowed.*fields.back())->Assign(L"engine's");
  }
  EXPECT_EQ(0, ReleasedChars);
  EXPECT_EQ(L"engine's", CefString(&(engineRecord.*members.back())));
  cef_string_clear(&(engineRecord.*members.back()));
}

TEST(CefRecordWraps, OwnedFreeTheirStringsBorrowedLeaveThem) {
  using S = TCefSettingsWrap;
  using s = cef_settings_t;
  CheckRecordWrap<S, s>(
      {&S::BrowserSubprocessPath, &S::FrameworkDirPath, &S::MainBundlePath, &S::CachePath,
       &S::RootCachePath, &S::UserDataPath, &S::UserAgent, &S::ProductVersion, &S::Locale,
       &S::LogFile, &S::JavascriptFlags, &S::ResourcesDirPath, &S::LocalesDirPath,
       &S::AcceptLanguageList, &S::ApplicationClientIdForFileScanning},
      {&s::browser_subprocess_path, &s::framework_dir_path, &s::main_bundle_path, &s::cache_path,
       &s::root_cache_path, &s::user_data_path, &s::user_agent, &s::product_version, &s::locale,
       &s::log_file, &s::javascript_flags, &s::resources_dir_path, &s::locales_dir_path,
       &s::accept_language_list, &s::application_client_id_for_file_scanning},
      240);
  using B = TCefBrowserSettingsWrap;
  using b = cef_browser_settings_t;
  CheckRecordWrap<B, b>(
      {&B::StandardFontFamily, &B::FixedFontFamily, &B::SerifFontFamily, &B::SansSerifFontFamily,
       &B::CursiveFontFamily, &B::FantasyFontFamily, &B::DefaultEncoding, &B::AcceptLanguageList},
      {&b::standard_font_family, &b::fixed_font_family, &b::serif_font_family,
       &b::sans_serif_font_family, &b::cursive_font_family, &b::fantasy_font_family,
       &b::default_encoding, &b::accept_language_list},
      192);
  using C = TCefCookieWrap;
  using c = cef_cookie_t;
  CheckRecordWrap<C, c>({&C::Name, &C::Value, &C::Domain, &C::Path},
                        {&c::name, &c::value, &c::domain, &c::path}, 164);
  CheckRecordWrap<TCefWindowInfoWrap, cef_window_info_t>({&TCefWindowInfoWrap::WindowName},
                                                         {&cef_window_info_t::window_name}, 60);
}

TEST(CefLog, WritesTheTagWithOneBlank) {
  testsupport::TCapturingDebug log;
  CefLog(L"Unassigned CefResourceHandlerSkip aBytesSkipped");
  ASSERT_EQ(1u, log.Lines.size());
  EXPECT_EQ(L"Error: CEF: Unassigned CefResourceHandlerSkip aBytesSkipped", log.Lines[0]);
}

// ---------------------------------------------------------------- time

// Local hour of 2021-02-03 04:05:06.007 UTC in the zone the test runs in.
int LocalHourOfSample() {
  wchar_t zone[64] = L"UTC";
  GetEnvironmentVariableW(L"VEL_TEST_TZ", zone, 64);
  return std::wstring(zone) == L"JST-9" ? 13 : 4;
}

TEST(CefTime, ConvertsToAndFromDateTime) {
  const cef_time_t sample = {2021, 2, 0, 3, 4, 5, 6, 7};
  const TDateTime utc = CefTimeToDateTime(sample, false);
  int y, mo, d, h, mi, s, ms;
  ASSERT_TRUE(TryDecodeDateTime(utc, y, mo, d, h, mi, s, ms));
  EXPECT_EQ(2021, y);
  EXPECT_EQ(4, h);
  EXPECT_EQ(7, ms);
  ASSERT_TRUE(TryDecodeDateTime(CefTimeToDateTime(sample, true), y, mo, d, h, mi, s, ms));
  EXPECT_EQ(LocalHourOfSample(), h);
  EXPECT_EQ(5, mi);

  cef_time_t bad = sample;
  bad.month = 13;
  EXPECT_EQ(0, CefTimeToDateTime(bad, true));
  bad = sample;
  bad.hour = 24;
  EXPECT_EQ(0, CefTimeToDateTime(bad, false));

  cef_time_t back = {};
  DateTimeToCefTime(false, back, utc);
  EXPECT_EQ(3, back.day_of_week);  // a Wednesday
  EXPECT_EQ(3, back.day_of_month);
  EXPECT_EQ(6, back.second);
  EXPECT_EQ(7, back.millisecond);
  cef_time_t fromLocal = {};
  DateTimeToCefTime(true, fromLocal, CefTimeToDateTime(sample, true));
  EXPECT_EQ(4, fromLocal.hour);
  EXPECT_EQ(3, fromLocal.day_of_month);
}

// ---------------------------------------------------------------- Own objects

bool TaskDestroyed = false;

class TCountedOwn : public TCefBaseOwn {
 public:
  TCountedOwn() : TCefBaseOwn(sizeof(cef_task_t)) {}
  ~TCountedOwn() override { TaskDestroyed = true; }
};

class TOtherOwn : public TCefBaseOwn {
 public:
  TOtherOwn() : TCefBaseOwn(sizeof(cef_task_t)) {}
};

TEST(CefBaseOwn, ReferenceCountsAcrossTheBorder) {
  TaskDestroyed = false;
  TCountedOwn* object = new TCountedOwn;
  cef_base_ref_counted_t* data = object->Data();
  EXPECT_EQ(sizeof(cef_task_t), data->size);
  EXPECT_EQ(object, TCefBaseOwn::FromData(data));
  EXPECT_EQ(object, TCefBaseOwn::FromDataAs<TCountedOwn>(data));
  EXPECT_EQ(nullptr, TCefBaseOwn::FromDataAs<TOtherOwn>(data));
  EXPECT_EQ(0, object->RefCount());  // a new object starts at 0
  TCefPtr<ICefBase> program(object);
  EXPECT_EQ(1, data->has_one_ref(data));
  EXPECT_EQ(1, data->has_at_least_one_ref(data));
  EXPECT_EQ(data, program->Wrap());  // one reference for the engine
  EXPECT_EQ(0, data->has_one_ref(data));
  data->add_ref(data);
  EXPECT_EQ(3, object->RefCount());
  EXPECT_EQ(0, data->release(data));
  program.reset();  // the program's reference was the last but the engine's
  EXPECT_FALSE(TaskDestroyed);
  EXPECT_EQ(1, data->has_one_ref(data));
  EXPECT_EQ(1, data->release(data));  // the last release frees the object
  EXPECT_TRUE(TaskDestroyed);
}

// ---------------------------------------------------------------- Ref objects

// An engine object of the test: a counted reference-count header.
struct TFakeEngineObject {
  cef_base_ref_counted_t Base = {sizeof(cef_base_ref_counted_t), &AddRef, &Release, nullptr,
                                 nullptr};
  int Refs = 1;  // the reference handed to the program
  static void CEF_CALLBACK AddRef(cef_base_ref_counted_t* self) {
    ++reinterpret_cast<TFakeEngineObject*>(self)->Refs;
  }
  static int CEF_CALLBACK Release(cef_base_ref_counted_t* self) {
    return --reinterpret_cast<TFakeEngineObject*>(self)->Refs == 0 ? 1 : 0;
  }
};

TEST(CefBaseRef, TakesOverOneReferenceAndReleasesItOnce) {
  EXPECT_FALSE(CefUnWrapAny(nullptr));
  TFakeEngineObject engine;
  {
    TCefPtr<ICefBase> wrapper = CefUnWrapAny(&engine.Base);
    EXPECT_EQ(1, engine.Refs);  // taken over, none added
    TCefPtr<ICefBase> second = wrapper;
    EXPECT_EQ(&engine.Base, wrapper->Wrap());
    EXPECT_EQ(2, engine.Refs);     // Wrap adds one for the engine
    engine.Release(&engine.Base);  // the engine drops the one it was given
    EXPECT_EQ(1, engine.Refs);
  }
  EXPECT_EQ(0, engine.Refs);  // released exactly once by the wrapper
}

}  // namespace
