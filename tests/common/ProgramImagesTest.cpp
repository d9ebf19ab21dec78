// The images the build ships lay their sections at page-aligned file
// offsets: wine maps such an image from its file, as Windows does, and reads
// any other one (its debug information included) into private memory of
// every process that loads it.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace {

TEST(ProgramImages, SectionsLiePageAlignedInTheFile) {
  for (const wchar_t* name :
       {L"VelClient.exe", L"VelSetup.exe", L"platform\\libcef\\libcef.dll", L"bass.dll", L"QuillPatch.dll",
        L"Pixwell.dll", L"xvidcore.dll", L"xvidvfw.dll", L"xvid.ax", L"libcurl.dll"}) {
    const testsupport::TImageHeader header =
        testsupport::ReadImageHeader(std::wstring(VEL_BINARY_DIR) + L"\\" + name);
    ASSERT_TRUE(header.Read) << "no image in " << testing::PrintToString(std::wstring(name));
    EXPECT_EQ(header.FileAlignment, 4096u) << testing::PrintToString(std::wstring(name));
  }
}

}  // namespace
