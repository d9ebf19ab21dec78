// Shared by the setup graphics tests: binds Pixwell.dll from beside the
// test program once per process, builds the image-format registry, and
// saves pictures as PNG files (through the library's encoder) for a person
// to look at.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/OSUtil.h"
#include "setup/ui/PixwellAPI.h"
#include "setup/ui/simage.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

inline void BindPixwellForTests() {
  if (!PixwellBound()) {
    ASSERT_TRUE(BindPixwell(GetExeFolder(), true));
  }
  InitImageFormats();
}

// Saves the picture as <build folder>\setupui-pictures\<name>.png.
inline void SavePicture(const TImage& image, const std::wstring& name) {
  if (!image.Pixels) return;
  TPixelBufferDesc desc{image.Pixels, image.Width, image.Height, 2};
  uint32_t size = 0;
  if (!Pixwell.PixwellEncodePNG(&desc, nullptr, &size)) return;
  std::string bytes(size, '\0');
  if (!Pixwell.PixwellEncodePNG(&desc, bytes.data(), &size)) return;
  bytes.resize(size);
  std::wstring folder = GetExeFolder() + L"setupui-pictures";
  CreateDirectoryW(folder.c_str(), nullptr);
  WriteFileBytes(folder + L"\\" + name + L".png", bytes);
}

}  // namespace testsupport
