#include "setup/ui/PixwellAPI.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/OSUtil.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

// The whole life of the binding in one process: refusals leave nothing
// bound (a library that lacks one export nobody calls, a missing file),
// a good binding is kept against a second bind and works, unbinding frees.
TEST(PixwellApiTest, BindingLifeCycle) {
  testsupport::TCapturingDebug log;
  ASSERT_FALSE(PixwellBound());

  // The floating-point state is reset for the library before it loads.
  uint16_t control = 0x37F;
  __asm__ volatile("fldcw %0" : : "m"(control));
  std::wstring lacking = GetExeFolder() + L"pixwell-lacking-one";
  EXPECT_FALSE(BindPixwell(lacking, true));
  __asm__ volatile("fnstcw %0" : "=m"(control));
  EXPECT_EQ(control, 0x27F);
  EXPECT_FALSE(PixwellBound());
  EXPECT_EQ(Pixwell.PixwellSetup, nullptr) << "no pointer survives a refused binding";
  EXPECT_TRUE(log.Has(L"Error: Unable to resolve PixwellSurfacePropsDestroy from " + lacking +
                      L"\\Pixwell.dll"));
  EXPECT_EQ(log.Lines.size(), 1u) << "only the missing export is reported";
  EXPECT_EQ(GetModuleHandleW((lacking + L"\\Pixwell.dll").c_str()), nullptr) << "refused DLL is freed";

  testsupport::TTempFolder empty;
  EXPECT_FALSE(BindPixwell(empty.Path(), true));
  EXPECT_TRUE(log.Has(L"Unable to load " + empty.File(L"Pixwell.dll")));

  ASSERT_TRUE(BindPixwell(GetExeFolder(), true));
  HMODULE module = PixwellModule();
  size_t lines = log.Lines.size();
  EXPECT_FALSE(BindPixwell(GetExeFolder(), true)) << "a second binding is refused";
  EXPECT_EQ(PixwellModule(), module) << "and keeps the first";
  EXPECT_EQ(log.Lines.size(), lines) << "silently";
  TPixwellHandle paint = Pixwell.PixwellPaintCreate();
  ASSERT_NE(paint, 0u);
  Pixwell.PixwellPaintSetStrokeWidth(paint, 2.5f);
  EXPECT_EQ(Pixwell.PixwellPaintGetStrokeWidth(paint), 2.5f);
  Pixwell.PixwellPaintDestroy(paint);

  EXPECT_TRUE(UnbindPixwell());
  EXPECT_FALSE(PixwellBound());
  EXPECT_EQ(Pixwell.PixwellCodecCreate, nullptr);
  EXPECT_FALSE(UnbindPixwell()) << "nothing left to free";
}
