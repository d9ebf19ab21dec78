// Shared by the control tests: the drawing library, an application with an
// injected clock and the skin library, the PT Sans face, and a 400 x 300
// control form double at 96 DPI.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "setup/ui/sapplication.h"
#include "setup/ui/sfonts.h"
#include "tests/setupui/ControlFormDouble.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

class ControlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BindPixwellForTests(); }
  void SetUp() override {
    StartApplication(std::make_unique<TClockApp>());
    App = static_cast<TClockApp*>(Application());
    FontBytes = ReadFileBytes(L"Z:\\usr\\share\\fonts\\truetype\\paratype\\PTS55F.ttf");
    ASSERT_FALSE(FontBytes.empty()) << "fonts-paratype is installed by scripts/setup";
    Fonts = std::make_unique<TFontsLibrary>();
    ASSERT_TRUE(Fonts->AddCustomFont(L"PT Sans", FontBytes.data(), uint32_t(FontBytes.size()), false, false));
    Form = MakeForm(96);
  }
  void TearDown() override {
    Form.reset();
    FreeApplication();
    ClearActiveTextBlobCaches(ActiveTextBlobCaches());
  }
  std::unique_ptr<TControlFormDouble> MakeForm(int32_t dpi, int32_t width = 400, int32_t height = 300) {
    auto form = MakeControlForm(width, height, dpi);
    form->Fonts = Fonts.get();
    return form;
  }
  void At(uint64_t offset) { App->SetNow(Start + offset); }

  TClockApp* App = nullptr;
  std::string FontBytes;
  std::unique_ptr<TFontsLibrary> Fonts;
  std::unique_ptr<TControlFormDouble> Form;
  const uint64_t Start = 1000000;
};

}  // namespace testsupport
