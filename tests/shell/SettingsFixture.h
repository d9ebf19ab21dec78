// A fresh settings file, data folder and product settings object per test,
// with the program's log captured; everything is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "client/shell/ClientSeams.h"
#include "client/shell/Common.h"
#include "client/shell/VelMainFrm.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace shelltest {

class TSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetShellGlobals();
    SetClientIniFileForTests(Folder.File(L"VelClient.ini"));
    TAppSettings::SetCommandLineForTests(L"VelClient.exe");
    ResetDataFolderForTests(Folder.Path());
    Settings = CreateAppSettings<TVelAppSettings>();
    SetAppSettings(Settings.get());
  }
  void TearDown() override {
    ResetShellGlobals();
    Settings.reset();
  }

  testsupport::TTempFolder Folder;
  testsupport::TCapturingDebug Log;
  std::unique_ptr<TVelAppSettings> Settings;
};

}  // namespace shelltest
