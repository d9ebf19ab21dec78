// UpdateSplashFrm: the window in front of the start-up update.
//
// TUpdateSplashForm shows a title, the last lines of the update's log text
// and a progress bar, with a stop button and a button that hides the window
// in the notification area. It never drives the update: every 50 ms it
// drains the update processor's event list (UpdateProcessor.h) into
// TSplashLog, and its stop controls (the stop button, closing the window
// with Alt+F4 or the tray menu) only ask the processor to cancel. Win+C
// hides it in the notification area and brings it back. In shaped mode
// (skin value "UpdateType" 1) the window has no border, its outline is the
// background picture without the colour of its top-left pixel, and it is
// dragged by its picture.
//
// The window is a plain Win32 popup window; what it takes of the client's
// skin and settings comes through TUpdateSplashShell.
//
// Threads: main thread only. The in-timer flag guards against re-entry of
// the timer through nested message loops of the update phase.
// Ownership: the shell owns the form; the form owns its window, region,
// menu, fonts and tray icon; bitmaps and icons of the shell are not owned.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "client/services/UpdateProcessor.h"

// The window's text state: title, lines and progress. Pure logic.
class TSplashLog {
 public:
  explicit TSplashLog(int32_t lineLimit) : FLineLimit(lineLimit) {}

  // Applies one event (see TUpdateEventKind) and drops lines from the top
  // while there are more than the limit.
  void Apply(uint8_t kind, const std::wstring& text, double fraction);
  // The lines, each followed by CR LF.
  std::wstring LogText() const;
  // Drops the first line while the text is higher than height (heightOf
  // measures a text); the fitted text.
  std::wstring Fit(const std::function<int32_t(const std::wstring&)>& heightOf, int32_t height);

  const std::wstring& Title() const { return FTitle; }
  double Progress() const { return FProgress; }
  const std::deque<std::wstring>& Lines() const { return FLines; }

 private:
  int32_t FLineLimit;
  std::wstring FTitle;
  double FProgress = 0;
  std::deque<std::wstring> FLines;
};

// Width of the progress picture for a fraction: min(trunc(full * fraction),
// full); 0 for a fraction of 0 (the picture is hidden then).
int32_t SplashProgressWidth(double fraction, int32_t fullWidth);

// The region of a 24/32-bit bitmap without the pixels of its top-left
// pixel's colour; null for no bitmap. The caller owns the region.
HRGN CreateRegionFromBitmap(HBITMAP bitmap);

// What the window takes of the client shell (main thread).
class TUpdateSplashShell {
 public:
  virtual ~TUpdateSplashShell();
  // Integer skin value of the section named after the form's class.
  virtual int32_t ReadSkinInteger(const std::wstring& section, const std::wstring& key,
                                  int32_t defaultValue);
  // A skin picture; null when the skin has none. Not owned.
  virtual HBITMAP FindImage(const std::wstring& name);
  // Skin bounds of a component; false leaves the design bounds.
  virtual bool SkinBounds(const std::wstring& section, const std::wstring& name, RECT& bounds);
  // Skin font and colour of a label; false leaves the design font.
  virtual bool SkinFont(const std::wstring& section, const std::wstring& name, LOGFONTW& font,
                        COLORREF& color);
  // The tray icon of the skin and the application's icon. Not owned.
  virtual HICON FindIcon(const std::wstring& name);
  virtual HICON ApplicationIcon();
  virtual std::wstring ApplicationTitle();
  // The client's current language code ("en", "ru" ...).
  virtual std::wstring LanguageCode();
  // The user option MinimizeToTrayNoIcon, as stored.
  virtual uint8_t MinimizeToTrayNoIcon();
};

class TUpdateSplashForm {
 public:
  // Design size of the client area.
  static constexpr int32_t DesignWidth = 519;
  static constexpr int32_t DesignHeight = 493;
  static constexpr UINT_PTR UpdateEventsTimerId = 1;
  static constexpr UINT_PTR HintTimerId = 2;
  static constexpr UINT TrayMessage = WM_APP + 0x131;

  // FormCreate: builds the window (hidden) from the skin. Raises
  // Exception "Application Error" when the tray menu cannot be made.
  TUpdateSplashForm(TUpdateSplashShell& shell, TUpdateProcessor& processor);
  // FormDestroy: hot key, atom, region, tray icon, window.
  ~TUpdateSplashForm();
  TUpdateSplashForm(const TUpdateSplashForm&) = delete;
  TUpdateSplashForm& operator=(const TUpdateSplashForm&) = delete;

  void Show();
  HWND Handle() const { return FWindow; }

  // One tick of the 50 ms timer: drains the events and updates the window.
  void UpdateEventsTimerTimer();
  void MinimizeToTray();
  void RestoreFromTray();

  const TSplashLog& Log() const { return FLog; }
  const std::wstring& ShownTitle() const { return FShownTitle; }
  const std::wstring& ShownLogText() const { return FShownLogText; }
  int32_t ProgressWidth() const { return FProgressVisible ? FProgressWidth : 0; }
  bool HiddenInTray() const { return FHiddenInTray; }
  bool HotKeyRegistered() const { return FHotKeyRegistered; }
  uint8_t ShapeMode() const { return FShapeMode; }
  ATOM HotKeyAtom() const { return FHotKeyAtom; }
  // Design or skin bounds of the parts (client coordinates).
  const RECT& TitleBounds() const { return FTitleBounds; }
  const RECT& LogBounds() const { return FLogBounds; }
  const RECT& ProgressBounds() const { return FProgressBounds; }
  const RECT& StopBounds() const { return FStopBounds; }
  const RECT& TrayBounds() const { return FTrayBounds; }
  // Colours of the parts drawn without skin pictures.
  static constexpr COLORREF BackgroundColor = RGB(24, 32, 48);
  static constexpr COLORREF ProgressColor = RGB(64, 160, 255);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void CreateWindowFromSkin();
  void ApplySkin();
  void CreateTrayMenu();
  void Paint(HDC dc);
  void DrawBitmap(HDC dc, HBITMAP bitmap, const RECT& bounds, int32_t width);
  void FitLogText();
  void SetHot(bool& flag, bool value, const RECT& bounds);
  void OnMouseMove(POINT point);
  void OnClick(POINT point);
  LRESULT HitTest(LPARAM lParam);
  void ShowTrayIcon(bool visible);

  TUpdateSplashShell& FShell;
  TUpdateProcessor& FProcessor;
  TSplashLog FLog{7};
  HWND FWindow = nullptr;
  // Fields in the form's order.
  double FProgressFraction = 0;
  int32_t FFullProgressWidth = 0;
  std::wstring FTitle;
  std::wstring FShownTitle;
  std::wstring FShownLogText;
  int32_t FLogLineLimit = 7;
  uint8_t FShapeMode = 0;
  HRGN FRegion = nullptr;
  HMENU FTrayPopupMenu = nullptr;
  bool FHiddenInTray = false;
  ATOM FHotKeyAtom = 0;
  bool FInTimer = false;
  // Parts.
  HBITMAP FBackground = nullptr, FStopActive = nullptr, FTrayActive = nullptr,
          FProgressImage = nullptr;
  HICON FTrayIconImage = nullptr;
  RECT FBackgroundBounds{}, FStopBounds{}, FTrayBounds{}, FPanelBounds{}, FProgressBounds{},
      FLogBounds{}, FTitleBounds{};
  HFONT FTitleFont = nullptr, FLogFont = nullptr, FHintFont = nullptr;
  COLORREF FTitleColor = RGB(255, 255, 255), FLogColor = RGB(220, 220, 220);
  int32_t FProgressWidth = 0;
  bool FProgressVisible = false;
  bool FStopHot = false, FTrayHot = false, FPanelVisible = false, FTracking = false;
  bool FHotKeyRegistered = false;
  bool FTrayIconAdded = false;
  std::wstring FHintText;
};
