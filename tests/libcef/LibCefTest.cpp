// The stand-in engine library's own functions, called through the binding's
// pointers as the program calls them: strings, lists, maps, multimaps,
// user-free strings with the ledger, time, version and API hashes.
#include <gtest/gtest.h>

#include <string>

#include "client/browser/CEFAPI.h"
#include "common/OSUtil.h"
#include "tests/browser/CefTestSupport.h"

namespace {

// Static initialization registers the environment before main runs the tests, and googletest owns
// and deletes it. The cast brings back the concrete type because LedgerReport needs its Module
// member.
auto* const Bound = static_cast<ceftest::TBoundStandIn*>(
    ::testing::AddGlobalTestEnvironment(new ceftest::TBoundStandIn));

// The length comes from the struct rather than from a terminator. A cleared string has a null str,
// which std::wstring must not be given, so it reads as empty text.
std::wstring Text(const cef_string_t& s) { return s.str ? std::wstring(s.str, s.length) : L""; }

// An engine string the test owns (cleared at the end of the scope).
struct TStr {
  // The last argument asks for a copy, so S doesn't depend on how long text lives. Empty text
  // skips the call and leaves S all zero, which gives the tests a string with a null str.
  explicit TStr(const std::wstring& text = L"") {
    if (!text.empty()) cef_string_utf16_set(text.data(), text.size(), &S, 1);
  }
  ~TStr() { cef_string_utf16_clear(&S); }
  // Zeroed before the constructor body runs: set releases whatever the struct already holds, so it
  // must not see leftover stack bytes.
  cef_string_t S = {};
};

// The export is looked up by name in the loaded module. EXPECT is used rather than ASSERT because
// ASSERT returns without a value and won't compile in a function that returns a string. If the
// lookup fails, the zeroed buffer gives an empty report.
std::string LedgerReport() {
  using TReport = size_t (*)(char*, size_t);
  auto report = GetProcAs<TReport>(Bound->Module, "velcef_ledger_report");
  EXPECT_NE(nullptr, report);
  char buffer[1024] = {};
  if (report) report(buffer, sizeof(buffer));
  return buffer;
}

// The report line that starts with the kind's name.
std::string LineOf(const std::string& report, const std::string& kind) {
  const size_t at = report.find(kind);
  if (at == std::string::npos) return std::string();
  // Takes the text from the match up to the next carriage return: a match at 30 and a return at 70
  // give 40 characters. With no return left, the count becomes huge and substr stops at the end of
  // the report.
  return report.substr(at, report.find('\r', at) - at);
}

TEST(LibCefStrings, SetCopiesOrBorrowsAndClearFrees) {
  const std::wstring text = L"Hello";
  cef_string_t copied = {};
  ASSERT_EQ(1, cef_string_utf16_set(text.data(), text.size(), &copied, 1));
  EXPECT_NE(text.data(), copied.str);
  EXPECT_NE(nullptr, copied.dtor);
  // "Hello" fills indexes 0 to 4, so the copy must carry its own terminator at 5.
  EXPECT_EQ(L'\0', copied.str[5]);
  EXPECT_EQ(text, Text(copied));
  cef_string_t borrowed = {};
  // With 0 as the last argument the struct only points at the caller's characters. The null dtor
  // records that, and clear then has nothing to free.
  ASSERT_EQ(1, cef_string_utf16_set(text.data(), text.size(), &borrowed, 0));
  EXPECT_EQ(text.data(), borrowed.str);
  EXPECT_EQ(nullptr, borrowed.dtor);
  // Setting again releases the old characters first.
  ASSERT_EQ(1, cef_string_utf16_copy(L"xy", 2, &copied));
  EXPECT_EQ(L"xy", Text(copied));
  cef_string_utf16_clear(&copied);
  cef_string_utf16_clear(&borrowed);
  EXPECT_EQ(nullptr, copied.str);
  EXPECT_EQ(0u, copied.length);
  EXPECT_EQ(nullptr, copied.dtor);
  EXPECT_EQ(text, L"Hello");  // a borrowed string's characters are left alone
}

TEST(LibCefStrings, ConversionsAndComparison) {
  // The two letters after "Gr" take two bytes each and the euro sign three, so 10 bytes become 6
  // wide characters. A mix-up of byte and character counts would show in either direction.
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC";
  cef_string_t wide = {};
  ASSERT_EQ(1, cef_string_from_utf8(utf8.data(), utf8.size(), &wide));
  EXPECT_EQ(L"Gr\u00FC\u00DF \u20AC", Text(wide));
  cef_string_utf8_t back = {};
  ASSERT_EQ(1, cef_string_to_utf8(wide.str, wide.length, &back));
  EXPECT_EQ(utf8, std::string(back.str, back.length));
  cef_string_utf8_clear(&back);

  cef_string_t ascii = {};
  ASSERT_EQ(1, cef_string_from_ascii("abc", 3, &ascii));
  EXPECT_EQ(L"abc", Text(ascii));
  cef_string_t upper = {};
  ASSERT_EQ(1, cef_string_utf16_to_upper(wide.str, wide.length, &upper));
  // The sharp s stays as it is: upper-casing maps one character to one and never lengthens the
  // text to "SS".
  EXPECT_EQ(L"GR\u00DC\u00DF \u20AC", Text(upper));

  struct {
    const wchar_t* A;
    const wchar_t* B;
    int Expected;
  } const rows[] = {{L"abc", L"abc", 0}, {L"abc", L"abd", -1}, {L"abd", L"abc", 1},
                    {L"ab", L"abc", -1}, {L"", L"", 0},        {L"\uFFFF", L"a", 1}};
  for (const auto& row : rows) {
    // The results must be exactly -1, 0 or 1. A prefix sorts first, two strings with null str are
    // equal, and U+FFFF against "a" would come out as -1 if characters were compared as signed
    // 16-bit numbers.
    TStr a(row.A), b(row.B);
    EXPECT_EQ(row.Expected, cef_string_utf16_cmp(&a.S, &b.S)) << row.A << " / " << row.B;
  }
  cef_string_utf16_clear(&wide);
  cef_string_utf16_clear(&ascii);
  cef_string_utf16_clear(&upper);
}

TEST(LibCefContainers, ListMapAndMultimap) {
  cef_string_list_t list = cef_string_list_alloc();
  TStr one(L"one"), two(L"two"), empty;
  cef_string_list_append(list, &one.S);
  // A string with a null str still makes an entry, so the list has three and "two" sits at index
  // 2.
  cef_string_list_append(list, &empty.S);
  cef_string_list_append(list, &two.S);
  EXPECT_EQ(3u, cef_string_list_size(list));
  cef_string_list_t copy = cef_string_list_copy(list);
  cef_string_list_clear(list);
  EXPECT_EQ(0u, cef_string_list_size(list));
  // One output string serves all the reads below. Each successful read replaces what it held, and
  // its destructor clears the last one.
  TStr out;
  ASSERT_EQ(1, cef_string_list_value(copy, 2, &out.S));
  EXPECT_EQ(L"two", Text(out.S));
  EXPECT_EQ(0, cef_string_list_value(copy, 3, &out.S));
  cef_string_list_free(list);
  cef_string_list_free(copy);

  cef_string_map_t map = cef_string_map_alloc();
  TStr k(L"k"), v1(L"v1"), v2(L"v2");
  cef_string_map_append(map, &k.S, &v1.S);
  cef_string_map_append(map, &k.S, &v2.S);
  // Appending the same key twice keeps both entries. Find answers with the first, and the second
  // is reached by its index.
  ASSERT_EQ(1, cef_string_map_find(map, &k.S, &out.S));
  EXPECT_EQ(L"v1", Text(out.S));
  EXPECT_EQ(0, cef_string_map_find(map, &one.S, &out.S));
  ASSERT_EQ(1, cef_string_map_value(map, 1, &out.S));
  EXPECT_EQ(L"v2", Text(out.S));
  cef_string_map_free(map);

  cef_string_multimap_t multi = cef_string_multimap_alloc();
  cef_string_multimap_append(multi, &k.S, &v1.S);
  cef_string_multimap_append(multi, &one.S, &two.S);
  cef_string_multimap_append(multi, &k.S, &v2.S);
  EXPECT_EQ(3u, cef_string_multimap_size(multi));
  EXPECT_EQ(2u, cef_string_multimap_find_count(multi, &k.S));
  ASSERT_EQ(1, cef_string_multimap_enumerate(multi, &k.S, 1, &out.S));
  EXPECT_EQ(L"v2", Text(out.S));
  EXPECT_EQ(0, cef_string_multimap_enumerate(multi, &k.S, 2, &out.S));
  // The entries were added as k, one, k. Finding "one" at index 1 shows that insertion order is
  // kept; grouping by key would put the second k there.
  ASSERT_EQ(1, cef_string_multimap_key(multi, 1, &out.S));
  EXPECT_EQ(L"one", Text(out.S));
  cef_string_multimap_free(multi);
}

TEST(LibCefTime, ConversionsAndDelta) {
  cef_time_t t = {};
  ASSERT_EQ(1, cef_time_from_timet(1612325106, &t));  // 2021-02-03 04:05:06 UTC, a Wednesday
  EXPECT_EQ(2021, t.year);
  EXPECT_EQ(2, t.month);
  // Days of the week count from Sunday as 0, so Wednesday is 3.
  EXPECT_EQ(3, t.day_of_week);
  EXPECT_EQ(3, t.day_of_month);
  EXPECT_EQ(4, t.hour);
  EXPECT_EQ(5, t.minute);
  EXPECT_EQ(6, t.second);
  int64 seconds = 0;
  ASSERT_EQ(1, cef_time_to_timet(&t, &seconds));
  EXPECT_EQ(1612325106, seconds);
  t.millisecond = 7;
  double d = 0;
  ASSERT_EQ(1, cef_time_to_doublet(&t, &d));
  EXPECT_DOUBLE_EQ(1612325106.007, d);
  cef_time_t later = {};
  ASSERT_EQ(1, cef_time_from_doublet(d + 1.5, &later));
  long long delta = 0;
  ASSERT_EQ(1, cef_time_delta(&t, &later, &delta));
  // The delta is in milliseconds: 1.5 seconds later gives 1500, with the 7 ms present on both
  // sides.
  EXPECT_EQ(1500, delta);
  cef_time_t bad = t;
  bad.month = 13;
  EXPECT_EQ(0, cef_time_to_timet(&bad, &seconds));
  cef_time_t now = {};
  ASSERT_EQ(1, cef_time_now(&now));
  EXPECT_GE(now.year, 2021);
}

TEST(LibCefIdentity, VersionHashesAndTestKnob) {
  const int expected[8] = {87, 1, 14, 2292, 87, 0, 4280, 141};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], cef_version_info(i)) << i;
  EXPECT_STREQ("8a5523fec15255e2fb1de64deaa15dc3554b91e5", cef_api_hash(0));
  EXPECT_STREQ("7f349b7262bfe13bda037370004f56a6081e543b", cef_api_hash(1));
  EXPECT_STREQ("a29e9a36119251c167ae80fb9f8b09a582d7502b", cef_api_hash(2));
  // Only indexes 0 to 2 name a hash; the next one answers null.
  EXPECT_EQ(nullptr, cef_api_hash(3));
  // The variable is read at the time of the call, since the same function already answered with
  // the built-in numbers above. Its eight dotted parts map to indexes 0 to 7.
  ceftest::TEnvVar knob(L"VEL_LIBCEF_VERSION", L"88.2.1.2300.88.0.4324.150");
  EXPECT_EQ(88, cef_version_info(0));
  EXPECT_EQ(150, cef_version_info(7));
  EXPECT_EQ(GetCurrentThreadId(), cef_get_current_platform_thread_id());
}

// The ledger counts user-free strings and containers; a free of a record
// that is not out is refused and reported, and shutdown reports leaks.
TEST(LibCefLedger, ReportsLeaksAndOverReleasesAtShutdown) {
  // Stays out across the first shutdown, to be the one leaked user-free string in the report.
  cef_string_userfree_t kept = cef_string_userfree_alloc();
  cef_string_userfree_t freed = cef_string_userfree_alloc();
  ASSERT_NE(nullptr, kept);
  cef_string_utf16_copy(L"abc", 3, freed);
  cef_string_userfree_free(freed);
  cef_string_userfree_free(freed);  // a second free: refused, counted
  cef_string_list_t leakedList = cef_string_list_alloc();
  testsupport::TTempFolder folder;
  {
    // The variable must still be set when cef_shutdown runs, because that is when the report file
    // is written.
    ceftest::TEnvVar file(L"VEL_LIBCEF_LEDGER", folder.File(L"ledger.txt").c_str());
    cef_shutdown();
  }
  const std::string report = LedgerReport();
  EXPECT_EQ(report, testsupport::ReadFileBytes(folder.File(L"ledger.txt")));
  EXPECT_NE(std::string::npos,
            LineOf(report, "user-free strings:").find("leaked 1, over-released 1"))
      << report;
  EXPECT_NE(std::string::npos, LineOf(report, "string lists:").find("leaked 1, over-released 0"))
      << report;
  EXPECT_NE(std::string::npos, report.find("ledger: leaks or over-releases")) << report;

  // Both leaked objects are released now, so the second report must count none. Only the leaked
  // figures are checked, as the over-release remains.
  cef_string_userfree_free(kept);
  cef_string_list_free(leakedList);
  cef_shutdown();  // the over-release stays on the account
  const std::string after = LedgerReport();
  EXPECT_NE(std::string::npos, LineOf(after, "user-free strings:").find("leaked 0")) << after;
  EXPECT_NE(std::string::npos, LineOf(after, "string lists:").find("leaked 0")) << after;
}

}  // namespace
