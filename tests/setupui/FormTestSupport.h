// What the tests of real setup forms share: the built-in skins' ids by
// name (and the support library's PumpFor, which serves the thread's
// windows for a while).
// Test-thread only.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "setup/ui/SkinGen.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

// The id of a built-in skin by its full name ("TDialogFormSkin_MessageForm");
// 0, and a test failure, when there is none.
inline TSkinId BuiltinSkinId(const std::string& name) {
  for (TSkinId id = 1; id <= 62; ++id)
    if (SkinClasses[id].Name && name == SkinClasses[id].Name) return id;
  ADD_FAILURE() << "no skin " << name;
  return 0;
}

}  // namespace testsupport
