// The tray icon and the player's signals of the main window (TClientForm,
// declared in BaseClientFrm.h): minimising to the tray and back, the tray's
// pictures, animations and balloons, and the sounds and blinking of the
// fight, mail, farm and instance signals.
//
// Threads: user-interface thread only.
#include "client/shell/BaseClientFrm.h"

#include <mmsystem.h>

#include <string>

#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "client/shell/Options.h"
#include "client/shell/Skin.h"

using namespace vcl;

// ---------------------------------------------------------------- tray

void TClientForm::UpdateTrayIcon() {
  // The skin's tray picture; the program's icon without one.
  HICON icon = MakeSkinIcon(L"TrayIcon");
  // Without a skin picture the program's icon resource 1 is tried, then the system's stock
  // application icon. LoadIconW hands out shared icons that must not be destroyed, so the tray
  // icon gets a copy.
  if (!icon) {
    HICON shared = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    if (!shared) shared = LoadIconW(nullptr, IDI_APPLICATION);
    icon = CopyIcon(shared);
  }
  TrayIcon->Icon().SetHandle(icon);
  TrayIcon->IconChanged();
}

// FInTray is set before Application->Minimize, so a MinimizeRequested that runs during that call
// falls through both of its branches. FWindowMode is written last and so overrides a mode set in
// between.
void TClientForm::MinimizeToTray() {
  FInTray = true;
  // The option is the icon's visibility itself: true shows the icon, false hides the window with
  // no icon in the tray.
  TrayIcon->SetVisible(GetOptions().MinimizeToTrayNoIcon);
  Application->Minimize();
  ShowWindow(Handle(), SW_HIDE);
  ShowWindow(Application->Handle(), SW_HIDE);
  FWindowMode = cwmTray;
}

// With AlwaysMinimizeToTray the form is hidden at once, without Application->Minimize; otherwise
// just the mode changes here. A form already in the tray keeps cwmTray.
void TClientForm::MinimizeRequested() {
  if (GetOptions().AlwaysMinimizeToTray && !FInTray) {
    FInTray = true;
    TrayIcon->SetVisible(GetOptions().MinimizeToTrayNoIcon);
    ShowWindow(Handle(), SW_HIDE);
    FWindowMode = cwmTray;
    return;
  }
  if (!FInTray) FWindowMode = cwmMinimized;
}

void TClientForm::RestoreFromTray() {
  FInTray = false;
  // The animation ends and its image list is detached before the still picture is put back.
  SetTrayAnimation(0);
  UpdateTrayIcon();
  TrayIcon->SetVisible(false);
  // BlinkOrBalloon sets the hint but no title, so a title left here would head its next balloon.
  TrayIcon->BalloonTitle.clear();
  TrayIcon->BalloonHint.clear();
  Application->Restore();
  // SW_SHOWNORMAL would shrink a maximized window to its normal size, hence the choice by
  // WindowState.
  ShowWindow(Handle(), WindowState() == wsMaximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  SetForegroundWindow(Handle());
  FormResize();
}

// Each list holds the program's icon first and the skin's picture second, so that animating it
// alternates the two. Without a skin form or that picture the list keeps its single frame.
void TClientForm::BuildTrayIconLists() {
  HICON appIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  if (!appIcon) appIcon = LoadIconW(nullptr, IDI_APPLICATION);
  auto make = [this, appIcon](const wchar_t* name, const wchar_t* picture) {
    auto* list = new TImageList(this);
    list->SetName(name);
    list->SetSize(16, 16);
    TIcon icon;
    // Both calls of make use the same shared appIcon, so each TIcon receives its own copy.
    icon.SetHandle(CopyIcon(appIcon));
    list->AddIcon(icon);
    if (SkinForm())
      if (TSkinImage* image = SkinForm()->FindImage(picture)) list->Add(image->Picture);
    return list;
  };
  EventIcons = make(L"EventIcons", L"EventTrayIcon");
  MessageIcons = make(L"MessageIcons", L"MessageTrayIcon");
}

// 0 stops the animation, 1 shows EventIcons, and any other value shows MessageIcons.
void TClientForm::SetTrayAnimation(int32_t kind) {
  if (kind == 0) {
    TrayIcon->SetAnimate(false);
    TrayIcon->SetIcons(nullptr);
    return;
  }
  TrayIcon->SetIcons(kind == 1 ? EventIcons : MessageIcons);
  TrayIcon->SetAnimate(true);
}

void TClientForm::ShowTrayBalloon(const std::wstring& title, const std::wstring& text) {
  TrayIcon->BalloonTitle = title;
  TrayIcon->BalloonHint = text;
  TrayIcon->BalloonFlags = bfInfo;
  TrayIcon->ShowBalloonHint();
}

// ---------------------------------------------------------------- signals

void TClientForm::PlayAlert(const wchar_t* sound) {
  // SND_ASYNC returns at once, so the window does not freeze while the sound plays; SND_NODEFAULT
  // keeps silent when the resource is missing instead of playing the system's default sound.
  PlaySoundW(sound, GetModuleHandleW(nullptr), SND_RESOURCE | SND_ASYNC | SND_NODEFAULT);
}

// A window in the tray has no taskbar button to flash, so the text goes into a balloon there; in
// the other modes the text is dropped.
void TClientForm::BlinkOrBalloon(const std::wstring& text) {
  if (FWindowMode != cwmTray) {
    FlashMainWindow();
    return;
  }
  TrayIcon->BalloonHint = text;
  TrayIcon->ShowBalloonHint();
  SetTrayAnimation(1);
}

void TClientForm::SignalFight() {
  TOptions& o = GetOptions();
  if (o.GetBeepOnFight()) PlayAlert(L"SND_BATTLESTART");
  // This one option governs the flashing and the balloon alike; the sound above has its own.
  if (!o.GetBlinkTaskBar()) return;
  if (FWindowMode == cwmTray) {
    ShowTrayBalloon(std::wstring(), ClientText(ctFightStarted));
    SetTrayAnimation(1);
  } else {
    FlashMainWindow();
  }
}

void TClientForm::SignalMail(const std::wstring& text) {
  if (GetOptions().GetBeepOnMailGet()) PlayAlert(L"SND_SIGNALARRIVALOFMESSAGES");
  if (GetOptions().GetBlinkMailGet()) BlinkOrBalloon(text);
}

void TClientForm::SignalFarmFinish(const std::wstring& text) {
  if (GetOptions().GetBeepOnFarmFinish()) PlayAlert(L"SND_SIGNALRESOURSE");
  if (GetOptions().GetBlinkTaskBarOnFarmFinish()) BlinkOrBalloon(text);
}

void TClientForm::SignalBeforeInstance(const std::wstring& text) {
  if (GetOptions().GetBeepOnBeforeInstance()) PlayAlert(L"SND_RECIEVED");
  if (GetOptions().GetBlinkTaskBarBeforeInstance()) BlinkOrBalloon(text);
}

void TClientForm::SignalInstanceStart() {
  if (GetOptions().GetBeepOnInstance()) PlayAlert(L"SND_INSTANCESTART");
  // Without settings or the feature bit there is neither blinking nor balloon, while the sound
  // above plays regardless.
  const bool pageSignals = AppSettings() && (AppSettings()->Features & cfInstancePageSignals) != 0;
  if (pageSignals && GetOptions().GetBlinkTaskBarInstance())
    BlinkOrBalloon(ClientText(ctInstanceEntered));
}

// Pages may report the same fight repeatedly; the flag lets one alert through until FightFinished
// clears it. Started, started, finished, started gives two alerts. It is set before ActivateFirst,
// so a report arriving during that call is already ignored.
void TClientForm::FightStarted() {
  if (FFightSignalled) return;
  FFightSignalled = true;
  FTabs->ActivateFirst();
  SignalFight();
}

void TClientForm::HandlePageSignal(TPageSignal signal) {
  switch (signal) {
    case TPageSignal::InstanceEntered: InstanceStarted(); break;
    case TPageSignal::InstanceFinished: ResetInstanceSignal(); break;
    case TPageSignal::FightStarted: FightStarted(); break;
    case TPageSignal::FightFinished: ResetFightSignal(); break;
  }
}

// Works like FightStarted but with its own flag, so a fight inside an instance still raises its
// alert.
void TClientForm::InstanceStarted() {
  if (FInstanceSignalled) return;
  FInstanceSignalled = true;
  FTabs->ActivateFirst();
  SignalInstanceStart();
}
