/*
 * Checks that TDebugModeClass turns a semicolon-separated list into flags from 1 to 999 and back
 * into sorted text without duplicates, and that AnySet agrees with that text.
 */
#include "setup/CommonUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DebugModeClass, ParseSetAndText) {
  struct TCase {
    const char* Name;
    std::wstring Parsed;
    int32_t Set;  // 0: none
    std::wstring Text;
    bool Any;
  } cases[] = {
      {"empty", L"", 0, L"", false},
      {"sorted, duplicates once", L"5;1;5", 0, L"1;5", true},
      {"a flag added in order", L"5;1", 3, L"1;3;5", true},
      {"not numbers and out of range set nothing", L"x;0;1000;-2;7a", 0, L"", false},
      {"999 is the last flag", L"999", 0, L"999", true},
      {"setting 1000 is ignored", L"", 1000, L"", false},
  };
  for (const TCase& c : cases) {
    TDebugModeClass flags;
    flags.Parse(c.Parsed);
    // The flag joins those already parsed, and the text stays in order: "5;1" and then 3 reads
    // back as "1;3;5".
    if (c.Set) flags.SetFlag(c.Set, true);
    EXPECT_EQ(flags.Text(), c.Text) << c.Name;
    EXPECT_EQ(flags.AnySet(), c.Any) << c.Name;
  }
}

TEST(DebugModeClass, ClearingTheLastFlagEmptiesTheText) {
  TDebugModeClass flags;
  flags.Parse(L"3");
  EXPECT_TRUE(flags.Flag(3));
  flags.SetFlag(3, false);
  EXPECT_FALSE(flags.Flag(3));
  EXPECT_EQ(flags.Text(), L"");
  EXPECT_FALSE(flags.AnySet());
}

}  // namespace
