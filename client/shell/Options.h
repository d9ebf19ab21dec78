// Options: the user's options of the client window (tray, tab after a tab
// closes, full screen, status bar, alert signals, the content update at
// start, the browser's context menu, the proxy use mode and the automatic
// fix for blocked access). They live in section "Main" of the client
// settings file; setters write a key together with its default, so the file
// holds only what differs.
//
// GetOptions makes the process-wide object on first use; FreeOptions (the
// unit's finalisation) frees it. Everything runs on the user-interface
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/BaseObject.h"

class TOptions : public TObject {
 public:
  TOptions();
  TOptions(const TOptions&) = delete;
  TOptions& operator=(const TOptions&) = delete;

  // Signal getters: the stored value AND the group's feature bit.
  bool GetBeepOnFight() const;
  bool GetBlinkTaskBar() const;
  bool GetBeepOnInstance() const;
  bool GetBlinkTaskBarInstance() const;
  bool GetBeepOnBeforeInstance() const;
  bool GetBlinkTaskBarBeforeInstance() const;
  bool GetBlinkOnMessage() const;
  bool GetTrayHintOnMessage() const;
  bool GetBeepOnMessage() const;
  bool GetBeepOnFarmFinish() const;
  bool GetBlinkTaskBarOnFarmFinish() const;
  bool GetBeepOnMailGet() const;
  bool GetBlinkMailGet() const;

  uint8_t GetAntiBlockMode() const { return AntiBlockMode; }
  bool GetAntiBlock() const { return AntiBlock; }
  bool GetUsingAntiBlock() const { return UsingAntiBlock; }

  void SetCloseWindowMode(int32_t mode);
  void SetAlwaysMinimizeToTray(bool value);
  void SetMinimizeToTrayNoIcon(bool value);
  void SetAutoHideTopPanelInFullScreen(bool value);
  void SetShowStatusBar(bool value);
  void SetSkipNonSilentUpdate(bool value);
  void SetBeepOnFight(bool value);
  void SetBlinkTaskBar(bool value);
  void SetBeepOnInstance(bool value);
  void SetBlinkTaskBarInstance(bool value);
  void SetBeepOnBeforeInstance(bool value);
  void SetBlinkTaskBarBeforeInstance(bool value);
  void SetBeepOnMessage(bool value);
  void SetBlinkOnMessage(bool value);
  void SetTrayHintOnMessage(bool value);
  void SetBeepOnFarmFinish(bool value);
  void SetBlinkTaskBarOnFarmFinish(bool value);
  void SetBeepOnMailGet(bool value);
  void SetBlinkMailGet(bool value);

  // Unchanged: nothing. Else stores, writes the key and saves the file.
  void SetAntiBlockMode(uint8_t mode);
  // Unchanged: nothing. Else stores and writes the key.
  void SetAntiBlock(bool value);
  void SetUsingAntiBlock(bool value, bool forTest);
  void SetInetAccessProblemType(uint8_t kind);
  void MarkAccessFixDone() { AccessFixDone = true; }

  // The automatic fix for blocked access, at most once per run. True when it
  // announced a restart.
  bool ApplyAccessProblemFix();

  int32_t AutoUpdateInterval = 10;
  int32_t CloseWindowMode = 0;
  bool AlwaysMinimizeToTray = false;
  bool MinimizeToTrayNoIcon = true;
  bool AutoHideTopPanelInFullScreen = true;
  bool ShowStatusBar = true;
  bool BeepOnFight = true, BeepOnInstance = true, BeepOnBeforeInstance = true;
  bool BlinkTaskBar = true, BlinkTaskBarInstance = true, BlinkTaskBarBeforeInstance = true;
  bool BlinkOnMessage = true, TrayHintOnMessage = true, BeepOnMessage = true;
  bool SkipNonSilentUpdate = false;
  bool DefaultBrowserMenuShow = false;
  bool BeepOnFarmFinish = true, BlinkTaskBarOnFarmFinish = true;
  bool BeepOnMailGet = true, BlinkMailGet = true;
  uint8_t AntiBlockMode = 0;
  bool AntiBlock = false;
  bool UsingAntiBlock = false;
  // 0 none known, 1 direct access failed and the proxy probe is pending,
  // 3 direct access works, 4 only access through the proxy works.
  uint8_t InetAccessProblemType = 0;
  bool AccessFixDone = false;

 private:
  bool Featured(uint32_t bit) const;
  void StoreBool(bool& field, const wchar_t* key, bool value, bool defaultValue);
};

TOptions& GetOptions();
void FreeOptions();

// What the automatic fix needs of the main window; the main form fills
// these (empty: the window counts as shown, and no restart is made).
struct TOptionsHost {
  std::function<bool()> MainFormMinimized;
  std::function<void()> Restart;
  std::function<int(const std::wstring& text, const std::wstring& caption, unsigned flags)>
      ShowMessageBox;
};
TOptionsHost& OptionsHost();
