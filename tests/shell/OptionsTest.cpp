// The client window's options: defaults and reading of section Main, the
// default-removal rule of the setters, the feature-gated signal getters,
// the proxy decision at start and the automatic fix for blocked access.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/shell/Common.h"
#include "client/shell/Options.h"
#include "client/shell/VelMainFrm.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace {

// Runs the options against an ini file in a temporary folder and replaces message box, restart and
// window state by members a test can read or set. TearDown runs before the members are destroyed,
// so the shell's globals are reset while Settings and Folder still exist.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shelltest::ResetShellGlobals();
    SetClientIniFileForTests(Folder.File(L"VelClient.ini"));
    // This mask contains the six signal bits that FeatureBitClearTurnsTheGroupOff switches one by
    // one, so the other tests see the signal getters enabled by feature.
    Settings.Features = 0x2741FF;
    Settings.ProductTitle = L"Vel";
    SetAppSettings(&Settings);
    Log.Verbose = true;
    // Records the box instead of showing it and answers at once, so no test waits for a user.
    // Caption and flags come before the text, which lets a test check a prefix such as "Vel|16|"
    // without fixing the wording.
    OptionsHost().ShowMessageBox = [this](const std::wstring& text, const std::wstring& caption,
                                          unsigned flags) {
      Boxes.push_back(caption + L"|" + std::to_wstring(flags) + L"|" + text);
      return IDOK;
    };
    OptionsHost().Restart = [this] { ++Restarts; };
    // The member is read when the callback runs, so a test may change Minimized between two calls.
    OptionsHost().MainFormMinimized = [this] { return Minimized; };
  }
  void TearDown() override { shelltest::ResetShellGlobals(); }
  // Drops the options object and the ini object before the file is replaced. GetOptions keeps
  // returning one object, so without this the next call would still show the values of the former
  // text.
  void WriteIni(const std::string& text) {
    FreeOptions();
    FreeClientIni();
    testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"), text);
  }
  // Flushes first, because a setter may have changed only the ini object in memory. A test that
  // asks whether a setter saved by itself must therefore read the file directly.
  std::string Ini() {
    ClientIni().FlushToFile();
    return testsupport::ReadFileBytes(Folder.File(L"VelClient.ini"));
  }
  // Reads the file again from the disk, as the next start does.
  TOptions& Reload() {
    // The flush has to precede the two frees, otherwise values not yet on disk would be missing
    // after the reload. References to the former options object must not be used afterwards.
    ClientIni().FlushToFile();
    FreeOptions();
    FreeClientIni();
    return GetOptions();
  }

  testsupport::TTempFolder Folder;
  testsupport::TCapturingDebug Log;
  TVelAppSettings Settings;
  std::vector<std::wstring> Boxes;
  int Restarts = 0;
  bool Minimized = false;
};

}  // namespace

// The file exists but has no section Main, so each value checked here comes from the built-in
// default and not from a failed file access.
TEST_F(OptionsTest, MissingSectionGivesDefaults) {
  WriteIni("[Other]\nx=1\n");
  TOptions& o = GetOptions();
  EXPECT_EQ(&o, &GetOptions());
  EXPECT_EQ(10, o.AutoUpdateInterval);
  EXPECT_EQ(0, o.CloseWindowMode);
  EXPECT_FALSE(o.AlwaysMinimizeToTray);
  EXPECT_TRUE(o.MinimizeToTrayNoIcon);
  EXPECT_TRUE(o.AutoHideTopPanelInFullScreen);
  EXPECT_TRUE(o.ShowStatusBar);
  EXPECT_FALSE(o.SkipNonSilentUpdate);
  EXPECT_FALSE(o.DefaultBrowserMenuShow);
  EXPECT_EQ(0, o.GetAntiBlockMode());
  EXPECT_FALSE(o.GetAntiBlock());
  EXPECT_FALSE(o.GetUsingAntiBlock());
  // The signal options default to on; with their feature bits set in SetUp, nothing else holds the
  // getters back.
  for (bool on : {o.GetBeepOnFight(), o.GetBlinkTaskBar(), o.GetBeepOnInstance(),
                  o.GetBlinkTaskBarInstance(), o.GetBeepOnBeforeInstance(),
                  o.GetBlinkTaskBarBeforeInstance(), o.GetBlinkOnMessage(),
                  o.GetTrayHintOnMessage(), o.GetBeepOnMessage(), o.GetBeepOnFarmFinish(),
                  o.GetBlinkTaskBarOnFarmFinish(), o.GetBeepOnMailGet(), o.GetBlinkMailGet()})
    EXPECT_TRUE(on);
  // The decision for the proxy is taken while the options are read, and its log line appears even
  // when the result is off.
  EXPECT_TRUE(Log.Has(L"Debug: #### SetUsingAntiBlock to 0"));
}

// BeepOnMailGet=0 must not touch its neighbour BlinkMailGet, which has no key and stays on.
// BlinkOnMessage=abc is no number and reads as the default, on, rather than as 0.
TEST_F(OptionsTest, StoredValuesAreReadAndBadNumbersTakeTheDefault) {
  WriteIni("[Main]\nCloseWindowMode=2\nAlwaysMinimizeToTray=1\nShowStatusBar=0\n"
           "BeepOnMailGet=0\nSkipNonSilentUpdate=1\nDefaultBrowserMenuShow=1\n"
           "BlinkOnMessage=abc\n");
  TOptions& o = GetOptions();
  EXPECT_EQ(2, o.CloseWindowMode);
  EXPECT_TRUE(o.AlwaysMinimizeToTray);
  EXPECT_FALSE(o.ShowStatusBar);
  EXPECT_FALSE(o.GetBeepOnMailGet());
  EXPECT_TRUE(o.GetBlinkMailGet());
  EXPECT_TRUE(o.SkipNonSilentUpdate);
  EXPECT_TRUE(o.DefaultBrowserMenuShow);
  EXPECT_TRUE(o.GetBlinkOnMessage());
}

TEST_F(OptionsTest, SettersWriteOnlyWhatDiffersFromTheDefault) {
  WriteIni("");
  TOptions& o = GetOptions();
  o.SetCloseWindowMode(1);
  o.SetAlwaysMinimizeToTray(true);
  o.SetMinimizeToTrayNoIcon(false);
  o.SetShowStatusBar(true);  // the default: no key
  o.SetBeepOnFight(false);
  o.SetBlinkMailGet(false);
  o.SetSkipNonSilentUpdate(true);
  std::string ini = Ini();
  for (const char* line : {"CloseWindowMode=1", "AlwaysMinimizeToTray=1",
                           "MinimizeToTrayNoIcon=0", "BeepOnFight=0", "BlinkMailGet=0",
                           "SkipNonSilentUpdate=1"})
    EXPECT_NE(std::string::npos, ini.find(line)) << line;
  EXPECT_EQ(std::string::npos, ini.find("ShowStatusBar"));

  // From here on only the new object is used; o referred to the one that Reload released.
  TOptions& again = Reload();
  EXPECT_EQ(1, again.CloseWindowMode);
  EXPECT_FALSE(again.MinimizeToTrayNoIcon);
  EXPECT_FALSE(again.GetBeepOnFight());
  // Back to the defaults: every key goes.
  again.SetCloseWindowMode(0);
  again.SetAlwaysMinimizeToTray(false);
  again.SetMinimizeToTrayNoIcon(true);
  again.SetBeepOnFight(true);
  again.SetBlinkMailGet(true);
  again.SetSkipNonSilentUpdate(false);
  // The search is for bare key names, so a key left behind with its default value would fail as
  // well.
  ini = Ini();
  for (const char* key : {"CloseWindowMode", "AlwaysMinimizeToTray", "MinimizeToTrayNoIcon",
                          "BeepOnFight", "BlinkMailGet", "SkipNonSilentUpdate"})
    EXPECT_EQ(std::string::npos, ini.find(key)) << key;
}

// A signal needs both its stored option and its group's feature bit. BeepOnFight=1 is written out
// to show that a stored value cannot override a cleared bit.
TEST_F(OptionsTest, FeatureBitClearTurnsTheGroupOff) {
  struct Case {
    uint32_t bit;
    std::vector<bool (TOptions::*)() const> getters;
  };
  const std::vector<Case> cases = {
      {0x2, {&TOptions::GetBeepOnFight, &TOptions::GetBlinkTaskBar}},
      {0x4, {&TOptions::GetBeepOnInstance, &TOptions::GetBlinkTaskBarInstance}},
      {0x8, {&TOptions::GetBeepOnBeforeInstance, &TOptions::GetBlinkTaskBarBeforeInstance}},
      {0x10,
       {&TOptions::GetBeepOnMessage, &TOptions::GetBlinkOnMessage,
        &TOptions::GetTrayHintOnMessage}},
      {0x20000, {&TOptions::GetBeepOnMailGet, &TOptions::GetBlinkMailGet}},
      {0x40000, {&TOptions::GetBeepOnFarmFinish, &TOptions::GetBlinkTaskBarOnFarmFinish}},
  };
  WriteIni("[Main]\nBeepOnFight=1\n");
  TOptions& o = GetOptions();
  for (const Case& c : cases) {
    // Clears one bit and keeps the rest: for 0x2 the mask becomes 0x2741FD. The options object is
    // not read again, so the getters must look at Settings.Features on each call.
    Settings.Features = 0x2741FF & ~c.bit;
    for (auto getter : c.getters) EXPECT_FALSE((o.*getter)()) << std::hex << c.bit;
    // The reverse check: the group's own bit alone is enough, with the other features off.
    Settings.Features = c.bit;
    for (auto getter : c.getters) EXPECT_TRUE((o.*getter)()) << std::hex << c.bit;
  }
}

// Mode 0 follows the remembered AntiBlock value, mode 1 turns the proxy on whatever is remembered,
// and modes 2 and 7 keep it off. So AntiBlockMode=1 with AntiBlock=0 gives true, while
// AntiBlockMode=2 with AntiBlock=1 gives false.
TEST_F(OptionsTest, ProxyDecisionAtStart) {
  struct Case {
    const char* ini;
    uint8_t mode;
    bool antiBlock;
  };
  const Case cases[] = {
      {"", 0, false},
      {"[Main]\nAntiBlock=1\n", 0, true},
      {"[Main]\nAntiBlockMode=0\nAntiBlock=0\n", 0, false},
      {"[Main]\nAntiBlockMode=1\n", 1, true},
      {"[Main]\nAntiBlockMode=1\nAntiBlock=0\n", 1, true},
      {"[Main]\nAntiBlockMode=2\nAntiBlock=1\n", 2, false},
      {"[Main]\nAntiBlockMode=7\nAntiBlock=1\n", 7, false},  // above 2: never
  };
  for (const Case& c : cases) {
    // Releases the previous options too, so each row is decided as at a fresh start.
    WriteIni(c.ini);
    TOptions& o = GetOptions();
    EXPECT_EQ(c.mode, o.GetAntiBlockMode()) << c.ini;
    EXPECT_EQ(c.antiBlock, o.GetAntiBlock()) << c.ini;
    EXPECT_EQ(c.antiBlock, o.GetUsingAntiBlock()) << c.ini;
  }
}

TEST_F(OptionsTest, AntiBlockSettersAndRunFlags) {
  WriteIni("");
  TOptions& o = GetOptions();
  o.SetAntiBlockMode(0);  // unchanged: not written, not saved
  // Reads the file without Ini(), whose flush would write pending changes and hide whether the
  // setter had saved.
  EXPECT_EQ("", testsupport::ReadFileBytes(Folder.File(L"VelClient.ini")));
  o.SetAntiBlockMode(2);  // saved at once
  EXPECT_NE(std::string::npos,
            testsupport::ReadFileBytes(Folder.File(L"VelClient.ini")).find("AntiBlockMode=2"));
  o.SetAntiBlock(true);
  EXPECT_NE(std::string::npos, Ini().find("AntiBlock=1"));
  o.SetAntiBlock(false);
  o.SetAntiBlockMode(0);
  // AntiBlock is also the beginning of AntiBlockMode, so this one search proves both keys gone.
  EXPECT_EQ(std::string::npos, Ini().find("AntiBlock"));

  // The second argument selects the FOR TEST wording of the log line. The flag belongs to the
  // current run and leaves no key in the file.
  o.SetUsingAntiBlock(true, true);
  o.SetInetAccessProblemType(4);
  EXPECT_TRUE(Log.Has(L"Debug: #### SetUsingAntiBlock FOR TEST to 1"));
  EXPECT_TRUE(Log.Has(L"Debug: ## SetInetAccessProblemType = 4"));
  EXPECT_EQ(std::string::npos, Ini().find("Using"));
}

// The decision table of the automatic fix: problem kind, mode, remembered
// decision, window state -> result, new decision, message, restart.
TEST_F(OptionsTest, AccessProblemFixDecisionTable) {
  struct Case {
    uint8_t kind, mode;
    bool antiBlock, minimized;
    // The expected outcome: the return value, the remembered decision afterwards, whether a box
    // was shown, whether a restart was asked for, and AccessFixDone.
    bool result, newAntiBlock, message, restart, done;
  };
  // The fix acts only in mode 0, in two situations: kind 4 without the proxy turns it on and
  // restarts, kind 3 with the proxy turns it off without a restart. The return value does not tell
  // whether it acted: the minimised row returns false although it switches and restarts.
  const Case cases[] = {
      {4, 0, false, false, true, true, true, true, true},
      {4, 0, false, true, false, true, false, true, true},    // minimised: no message
      {4, 0, true, false, false, true, false, false, false},  // already using the proxy
      {4, 1, false, false, false, false, false, false, false},
      {4, 2, false, false, false, false, false, false, false},
      {3, 0, true, false, false, false, false, false, true},  // direct works again
      {3, 0, false, false, false, false, false, false, false},
      {3, 1, true, false, false, true, false, false, false},
      {1, 0, false, false, false, false, false, false, false},
      {0, 0, true, false, false, true, false, false, false},
  };
  for (const Case& c : cases) {
    const std::string where = "kind " + std::to_string(c.kind) + " mode " +
                              std::to_string(c.mode) + " antiBlock " +
                              std::to_string(c.antiBlock) + " min " + std::to_string(c.minimized);
    // A new object is needed for each row, since AccessFixDone would otherwise stay set from a row
    // that acted.
    FreeOptions();
    TOptions& o = GetOptions();
    // The fields are set directly, which overrides what an earlier row may have stored and skips
    // the decision made at start. That is why the row with kind 4, mode 1 and antiBlock false
    // still expects false.
    o.AntiBlockMode = c.mode;
    o.AntiBlock = c.antiBlock;
    o.SetInetAccessProblemType(c.kind);
    Minimized = c.minimized;
    Boxes.clear();
    Restarts = 0;
    EXPECT_EQ(c.result, o.ApplyAccessProblemFix()) << where;
    EXPECT_EQ(c.newAntiBlock, o.GetAntiBlock()) << where;
    EXPECT_EQ(c.message ? 1u : 0u, Boxes.size()) << where;
    EXPECT_EQ(c.restart ? 1 : 0, Restarts) << where;
    EXPECT_EQ(c.done, o.AccessFixDone) << where;
    if (c.message && !Boxes.empty()) {
      EXPECT_EQ(0u, Boxes[0].find(L"Vel|16|")) << where;
    }
    // Once it acted, a second call does nothing.
    if (c.done) {
      const bool before = o.GetAntiBlock();
      // Reports the opposite kind, which would act if AccessFixDone did not prevent it. After the
      // first row, mode 0 with the proxy on and kind 3 is exactly the case that turns the proxy
      // off again.
      o.SetInetAccessProblemType(c.kind == 4 ? 3 : 4);
      o.AntiBlock = before;
      EXPECT_FALSE(o.ApplyAccessProblemFix()) << where;
      EXPECT_EQ(before, o.GetAntiBlock()) << where;
      // The count still includes the first call, so a row that restarted expects 1 here and not 2.
      EXPECT_EQ(c.restart ? 1 : 0, Restarts) << where;
    }
  }
}
