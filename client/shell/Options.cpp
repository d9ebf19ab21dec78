/*
 * Keeps the user's options in memory, loaded from section Main when GetOptions first creates the
 * object and written back by the setters. For the signal options the fields hold the user's
 * choice, while the getters also require the matching feature bit of the settings. The rest
 * handles the AntiBlock state: the mode and flag give the value at load, and ApplyAccessProblemFix
 * may switch it after a reported access problem, using the callbacks in OptionsHost.
 */
#include "client/shell/Options.h"

#include <windows.h>

#include <memory>

#include "client/shell/Common.h"
#include "common/DebugUtil.h"

namespace {

const wchar_t MainSection[] = L"Main";

std::unique_ptr<TOptions>& OptionsObject() {
  static std::unique_ptr<TOptions> options;
  return options;
}

}  // namespace

// The first call builds the object and so reads the settings file; later calls return the same
// one. Creation takes no lock.
TOptions& GetOptions() {
  auto& options = OptionsObject();
  if (!options) options = std::make_unique<TOptions>();
  return *options;
}

// References from GetOptions become invalid here; a later GetOptions would build a new object from
// the settings file.
void FreeOptions() { OptionsObject().reset(); }

// One shared set of callbacks. ApplyAccessProblemFix tests each before calling it, so they may be
// left empty.
TOptionsHost& OptionsHost() {
  static TOptionsHost host;
  return host;
}

// The defaults here must match those the setters pass to the WriteBoolDef and WriteIntegerDef
// calls; change both together.
TOptions::TOptions() {
  TUnicodeIniFile& ini = ClientIni();
  auto readBool = [&ini](const wchar_t* key, bool defaultValue) {
    return ini.ReadBool(MainSection, key, defaultValue);
  };
  CloseWindowMode = ini.ReadInteger(MainSection, L"CloseWindowMode", 0);
  AlwaysMinimizeToTray = readBool(L"AlwaysMinimizeToTray", false);
  MinimizeToTrayNoIcon = readBool(L"MinimizeToTrayNoIcon", true);
  AutoHideTopPanelInFullScreen = readBool(L"AutoHideTopPanelInFullScreen", true);
  ShowStatusBar = readBool(L"ShowStatusBar", true);
  BlinkTaskBar = readBool(L"BlinkTaskBar", true);
  BeepOnFight = readBool(L"BeepOnFight", true);
  BlinkTaskBarInstance = readBool(L"BlinkTaskBarInstance", true);
  BeepOnInstance = readBool(L"BeepOnInstance", true);
  BlinkTaskBarBeforeInstance = readBool(L"BlinkTaskBarBeforeInstance", true);
  BeepOnBeforeInstance = readBool(L"BeepOnBeforeInstance", true);
  BeepOnFarmFinish = readBool(L"BeepOnFarmFinish", true);
  BeepOnMailGet = readBool(L"BeepOnMailGet", true);
  BlinkTaskBarOnFarmFinish = readBool(L"BlinkTaskBarOnFarmFinish", true);
  BlinkMailGet = readBool(L"BlinkMailGet", true);
  BlinkOnMessage = readBool(L"BlinkOnMessage", true);
  TrayHintOnMessage = readBool(L"TrayHintOnMessage", true);
  BeepOnMessage = readBool(L"BeepOnMessage", true);
  SkipNonSilentUpdate = readBool(L"SkipNonSilentUpdate", false);
  DefaultBrowserMenuShow = readBool(L"DefaultBrowserMenuShow", false);
  // One byte in memory: the low byte of the stored number.
  AntiBlockMode = static_cast<uint8_t>(ini.ReadInteger(MainSection, L"AntiBlockMode", 0));
  // Mode 0 leaves the decision to the stored flag, 1 forces it on and any other value forces it
  // off, without touching the stored flag. A stored 257 becomes 1 in one byte and so forces it on.
  switch (AntiBlockMode) {
    case 0: AntiBlock = readBool(L"AntiBlock", false); break;
    case 1: AntiBlock = true; break;
    default: AntiBlock = false; break;
  }
  // The state in use starts out equal to the option; this also writes a log line during
  // construction.
  SetUsingAntiBlock(AntiBlock, false);
}

// Without settings no feature counts as present, so every getter that asks here returns false.
bool TOptions::Featured(uint32_t bit) const {
  return AppSettings() != nullptr && (AppSettings()->Features & bit) != 0;
}

// These getters combine choice and feature without changing the field, so a choice survives while
// its feature is off and takes effect again when the feature returns.
bool TOptions::GetBeepOnFight() const { return BeepOnFight && Featured(cfFightSignals); }
bool TOptions::GetBlinkTaskBar() const { return BlinkTaskBar && Featured(cfFightSignals); }
bool TOptions::GetBeepOnInstance() const {
  return BeepOnInstance && Featured(cfInstanceSignals);
}
bool TOptions::GetBlinkTaskBarInstance() const {
  return BlinkTaskBarInstance && Featured(cfInstanceSignals);
}
bool TOptions::GetBeepOnBeforeInstance() const {
  return BeepOnBeforeInstance && Featured(cfBeforeInstanceSignals);
}
bool TOptions::GetBlinkTaskBarBeforeInstance() const {
  return BlinkTaskBarBeforeInstance && Featured(cfBeforeInstanceSignals);
}
bool TOptions::GetBlinkOnMessage() const {
  return BlinkOnMessage && Featured(cfMessageSignals);
}
bool TOptions::GetTrayHintOnMessage() const {
  return TrayHintOnMessage && Featured(cfMessageSignals);
}
bool TOptions::GetBeepOnMessage() const { return BeepOnMessage && Featured(cfMessageSignals); }
bool TOptions::GetBeepOnFarmFinish() const {
  return BeepOnFarmFinish && Featured(cfFarmSignals);
}
bool TOptions::GetBlinkTaskBarOnFarmFinish() const {
  return BlinkTaskBarOnFarmFinish && Featured(cfFarmSignals);
}
bool TOptions::GetBeepOnMailGet() const { return BeepOnMailGet && Featured(cfMailSignals); }
bool TOptions::GetBlinkMailGet() const { return BlinkMailGet && Featured(cfMailSignals); }

// Takes the field by reference so that the setters share one path: memory first, then the settings
// file object.
void TOptions::StoreBool(bool& field, const wchar_t* key, bool value, bool defaultValue) {
  field = value;
  ClientIni().WriteBoolDef(MainSection, key, value, defaultValue);
}

void TOptions::SetCloseWindowMode(int32_t mode) {
  CloseWindowMode = mode;
  ClientIni().WriteIntegerDef(MainSection, L"CloseWindowMode", mode, 0);
}
void TOptions::SetAlwaysMinimizeToTray(bool value) {
  StoreBool(AlwaysMinimizeToTray, L"AlwaysMinimizeToTray", value, false);
}
void TOptions::SetMinimizeToTrayNoIcon(bool value) {
  StoreBool(MinimizeToTrayNoIcon, L"MinimizeToTrayNoIcon", value, true);
}
void TOptions::SetAutoHideTopPanelInFullScreen(bool value) {
  StoreBool(AutoHideTopPanelInFullScreen, L"AutoHideTopPanelInFullScreen", value, true);
}
void TOptions::SetShowStatusBar(bool value) {
  StoreBool(ShowStatusBar, L"ShowStatusBar", value, true);
}
void TOptions::SetSkipNonSilentUpdate(bool value) {
  StoreBool(SkipNonSilentUpdate, L"SkipNonSilentUpdate", value, false);
}
// The signal setters store the bare choice. After SetBeepOnFight(true), GetBeepOnFight still
// returns false if cfFightSignals is not among the features.
void TOptions::SetBeepOnFight(bool value) { StoreBool(BeepOnFight, L"BeepOnFight", value, true); }
void TOptions::SetBlinkTaskBar(bool value) {
  StoreBool(BlinkTaskBar, L"BlinkTaskBar", value, true);
}
void TOptions::SetBeepOnInstance(bool value) {
  StoreBool(BeepOnInstance, L"BeepOnInstance", value, true);
}
void TOptions::SetBlinkTaskBarInstance(bool value) {
  StoreBool(BlinkTaskBarInstance, L"BlinkTaskBarInstance", value, true);
}
void TOptions::SetBeepOnBeforeInstance(bool value) {
  StoreBool(BeepOnBeforeInstance, L"BeepOnBeforeInstance", value, true);
}
void TOptions::SetBlinkTaskBarBeforeInstance(bool value) {
  StoreBool(BlinkTaskBarBeforeInstance, L"BlinkTaskBarBeforeInstance", value, true);
}
void TOptions::SetBeepOnMessage(bool value) {
  StoreBool(BeepOnMessage, L"BeepOnMessage", value, true);
}
void TOptions::SetBlinkOnMessage(bool value) {
  StoreBool(BlinkOnMessage, L"BlinkOnMessage", value, true);
}
void TOptions::SetTrayHintOnMessage(bool value) {
  StoreBool(TrayHintOnMessage, L"TrayHintOnMessage", value, true);
}
void TOptions::SetBeepOnFarmFinish(bool value) {
  StoreBool(BeepOnFarmFinish, L"BeepOnFarmFinish", value, true);
}
void TOptions::SetBlinkTaskBarOnFarmFinish(bool value) {
  StoreBool(BlinkTaskBarOnFarmFinish, L"BlinkTaskBarOnFarmFinish", value, true);
}
void TOptions::SetBeepOnMailGet(bool value) {
  StoreBool(BeepOnMailGet, L"BeepOnMailGet", value, true);
}
void TOptions::SetBlinkMailGet(bool value) {
  StoreBool(BlinkMailGet, L"BlinkMailGet", value, true);
}

// An unchanged mode writes nothing. A new one is saved to the file at once, but AntiBlock and
// UsingAntiBlock keep their values; the mode is next evaluated when the options are loaded again.
void TOptions::SetAntiBlockMode(uint8_t mode) {
  if (mode == AntiBlockMode) return;
  AntiBlockMode = mode;
  ClientIni().WriteIntegerDef(MainSection, L"AntiBlockMode", mode, 0);
  ClientIni().UpdateFile();
}

// Changes the option only. UsingAntiBlock is left alone, so the two can differ until
// SetUsingAntiBlock is called or the options are reloaded.
void TOptions::SetAntiBlock(bool value) {
  if (value == AntiBlock) return;
  StoreBool(AntiBlock, L"AntiBlock", value, false);
}

// Records the state and logs it; forTest alters only the wording of the log line.
void TOptions::SetUsingAntiBlock(bool value, bool forTest) {
  UsingAntiBlock = value;
  GlobalDebug().Log(dlDebug, std::wstring(forTest ? L"#### SetUsingAntiBlock FOR TEST to "
                                                  : L"#### SetUsingAntiBlock to ") +
                                 (value ? L"1" : L"0"));
}

// Only remembers the kind. ApplyAccessProblemFix has to be called afterwards to act on it, and it
// responds to 3 and 4 alone.
void TOptions::SetInetAccessProblemType(uint8_t kind) {
  InetAccessProblemType = kind;
  GlobalDebug().Log(dlDebug, L"## SetInetAccessProblemType = " + std::to_wstring(kind));
}

// Switches AntiBlock on for problem kind 4 or off for kind 3, provided no fix was done before. The
// result is true only if the user was shown the restart message, not whenever something changed.
bool TOptions::ApplyAccessProblemFix() {
  if (AccessFixDone) return false;
  TOptionsHost& host = OptionsHost();
  // Mode 0 is required because the other modes override the stored flag at load, so changing it
  // would have no effect after a restart.
  if (InetAccessProblemType == 4 && AntiBlockMode == 0 && !AntiBlock) {
    // The mark is set before the message box opens, since its modal loop can dispatch further
    // messages while it waits.
    MarkAccessFixDone();
    SetAntiBlock(true);
    bool announced = false;
    // Without this callback the main form counts as not minimized and the message is shown.
    if (!host.MainFormMinimized || !host.MainFormMinimized()) {
      const std::wstring title = AppSettings() ? AppSettings()->ProductTitle : std::wstring();
      if (host.ShowMessageBox) {
        host.ShowMessageBox(ClientText(ctServerProblemsRestart), title, MB_ICONERROR);
      } else {
        ShowClientMessageBox(ClientText(ctServerProblemsRestart), title, MB_ICONERROR);
      }
      announced = true;
    }
    // The restart is requested even when the message was skipped for a minimized form; the result
    // is then false.
    if (host.Restart) host.Restart();
    return announced;
  }
  // The opposite case: AntiBlock is on and gets switched off, with neither message nor restart, so
  // the result stays false.
  if (InetAccessProblemType == 3 && AntiBlockMode == 0 && AntiBlock) {
    MarkAccessFixDone();
    SetAntiBlock(false);
  }
  return false;
}
