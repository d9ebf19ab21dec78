/*
 * Sets up the application once per process, and gives the tests message pumping, posted keys and
 * screenshots. A posted key takes effect only when messages are processed, so callers post first
 * and then call PumpUntil.
 */
#include "tests/vcl/VclTestSupport.h"

#include "platform/vcl/Forms.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UnixShell.h"

namespace vcltest {

void EnsureApplication() {
  static bool done = false;
  if (done) return;
  done = true;
  vcl::Application->Initialize();
  vcl::Application->SetTitle(L"VCL test");
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const DWORD start = GetTickCount();
  // The unsigned difference stays right when GetTickCount wraps to zero.
  while (!done() && static_cast<int>(GetTickCount() - start) < timeoutMs) {
    vcl::Application->ProcessMessages();
    if (!done()) Sleep(5);
  }
  return done();
}

void PostKey(HWND window, WORD key) {
  const UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
  PostMessageW(window, WM_KEYDOWN, key, 1 | (scan << 16));
  // Bits 30 and 31 mark the key as previously down and now released.
  PostMessageW(window, WM_KEYUP, key, 1 | (scan << 16) | 0xC0000000);
}

std::string SaveScreenshot(const std::string& name, HWND window) {
  const std::string path = testsupport::UnixPath(VEL_BINARY_DIR) + "/" + name + ".png";
  std::string crop;
  RECT r;
  if (window && GetWindowRect(window, &r)) {
    // A window of 760 by 560 at (500, 450) gives "-crop 760x560+500+450 +repage".
    crop = " -crop " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) +
           "+" + std::to_string(r.left) + "+" + std::to_string(r.top) + " +repage";
  }
  testsupport::TUnixRunResult result = testsupport::RunUnixScript(
      "import -window root" + crop + " " + testsupport::ShellQuote(path), 60000);
  return result.ExitCode == 0 ? path : std::string();
}

}  // namespace vcltest
