/*
 * Shows the splash window of the start-up update and the log, title and progress bar in it. A 50
 * ms timer drains the processor's event list into a TSplashLog, then compares the result with what
 * is on screen and invalidates only the areas that changed; Paint draws from the shown copies and
 * never touches the list. Skin values are read first, because the window, its shape and the hint
 * text are built from them. Stop clicks and WM_CLOSE only ask the processor to cancel, and the
 * window stays until the form is destroyed. All methods use the window and GDI handles, so they
 * belong on the thread that created the form.
 */
#include "client/services/UpdateSplashFrm.h"

#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "client/services/i18n.h"
#include "common/DebugUtil.h"
#include "common/Exceptions.h"

namespace {

// The name under which the skin is asked for this form's values, also used when an exception is
// logged; the window class has its own name below.
const wchar_t* const FormClass = L"TUpdateSplashForm";
const wchar_t* const WindowClass = L"TUpdateSplashFormWindow";
constexpr UINT MenuRestore = 1;
constexpr UINT MenuQuit = 2;

// PtInRect leaves out the right and bottom edges: with bounds 395 to 495, x = 494 is inside and x
// = 495 is not.
bool Inside(const RECT& r, POINT p) { return PtInRect(&r, p) != FALSE; }

int32_t Width(const RECT& r) { return r.right - r.left; }
int32_t Height(const RECT& r) { return r.bottom - r.top; }

// Registers the class once per process. The class procedure is DefWindowProcW, so messages sent
// during window creation never reach a form; CreateWindowFromSkin puts WindowProc in afterwards. A
// failed registration leaves the flag false, and the next call tries again.
void RegisterWindowClass() {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = WindowClass;
  registered = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HFONT MakeFont(const LOGFONTW& font) { return CreateFontIndirectW(&font); }

LOGFONTW DesignFont(int32_t height, bool bold) {
  LOGFONTW font{};
  // A negative height asks for the character height; a positive one would mean the cell height,
  // which includes internal leading, and give smaller letters.
  font.lfHeight = -height;
  font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = NONANTIALIASED_QUALITY;
  wcscpy_s(font.lfFaceName, L"Tahoma");
  return font;
}

}  // namespace

// ---------------------------------------------------------------- TSplashLog

void TSplashLog::Apply(uint8_t kind, const std::wstring& text, double fraction) {
  // After the switch the oldest lines go until the limit holds: with a limit of 7, the eighth line
  // pushes out the first. A negative limit keeps every line. Title events count as lines too.
  switch (kind) {
    case uekTitle:
      FTitle = text;
      FLines.push_back(text);
      break;
    case uekLine:
      FLines.push_back(text);
      break;
    case uekActivity:
      FLines.push_back(text + L" ... ");
      break;
    case uekOutcome:
    case uekFailure:
      // An outcome normally completes the last line, so "Checking ... " followed by "ok" reads
      // "Checking ... ok". Without a line to complete, it becomes the first one.
      if (FLines.empty())
        FLines.push_back(text);
      else
        FLines.back() += text;
      break;
    case uekProgress:
      FProgress = fraction;
      break;
    default:
      break;
  }
  while (FLineLimit >= 0 && static_cast<int32_t>(FLines.size()) > FLineLimit) FLines.pop_front();
}

// Each line ends with a line break, the last one included, so Fit measures that trailing break as
// well.
std::wstring TSplashLog::LogText() const {
  std::wstring text;
  for (const std::wstring& line : FLines) text += line + L"\r\n";
  return text;
}

// Drops lines from the top until the text fits the height. The lines are removed from the log
// itself, not just from the returned text, so a later LogText starts from the shortened log. If
// not even one line fits, the log ends up empty.
std::wstring TSplashLog::Fit(const std::function<int32_t(const std::wstring&)>& heightOf,
                             int32_t height) {
  std::wstring text = LogText();
  while (heightOf(text) > height && !FLines.empty()) {
    FLines.pop_front();
    text = LogText();
  }
  return text;
}

int32_t SplashProgressWidth(double fraction, int32_t fullWidth) {
  // The negated comparison also catches NaN and negative fractions, which count as no progress.
  if (fraction == 0 || !(fraction > 0)) return 0;
  double width = std::trunc(static_cast<double>(fullWidth) * fraction);
  // The limit is tested before the cast, so an oversized fraction cannot overflow the integer. For
  // a full width of 471, 0.5 gives 235.5 and thus 235, 1.2 gives the full 471, and 0.002 gives 0,
  // which hides the bar.
  return width >= fullWidth ? fullWidth : static_cast<int32_t>(width);
}

// Builds a window region from all pixels that differ in colour from the top left one. The caller
// owns the returned region; null means that the picture could not be read.
HRGN CreateRegionFromBitmap(HBITMAP bitmap) {
  BITMAP info{};
  if (!bitmap || !GetObjectW(bitmap, sizeof(info), &info) || info.bmWidth <= 0) return nullptr;
  const int32_t w = info.bmWidth, h = std::abs(info.bmHeight);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  // A negative height asks for rows from top to bottom, so that row y of the buffer is row y of
  // the window.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  HDC dc = GetDC(nullptr);
  int lines = GetDIBits(dc, bitmap, 0, h, pixels.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  if (lines != h) return nullptr;
  // The mask leaves out the fourth byte of a 32-bit pixel, which is not part of the colour.
  const uint32_t key = pixels[0] & 0xFFFFFF;
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  for (int32_t y = 0; y < h; ++y) {
    int32_t x = 0;
    while (x < w) {
      while (x < w && (pixels[static_cast<size_t>(y) * w + x] & 0xFFFFFF) == key) ++x;
      // Each run of visible pixels becomes a rectangle one pixel high. In a row of two key pixels,
      // three others and one key pixel, start is 2 and x stops at 5, which gives columns 2 to 4,
      // as the right edge is exclusive.
      int32_t start = x;
      while (x < w && (pixels[static_cast<size_t>(y) * w + x] & 0xFFFFFF) != key) ++x;
      if (x > start) {
        HRGN run = CreateRectRgn(start, y, x, y + 1);
        CombineRgn(region, region, run, RGN_OR);
        // CombineRgn has merged the run into the region, so the run must be deleted here or each
        // one would leak a GDI handle.
        DeleteObject(run);
      }
    }
  }
  return region;
}

// ---------------------------------------------------------------- shell

TUpdateSplashShell::~TUpdateSplashShell() = default;
int32_t TUpdateSplashShell::ReadSkinInteger(const std::wstring&, const std::wstring&,
                                            int32_t defaultValue) {
  return defaultValue;
}
HBITMAP TUpdateSplashShell::FindImage(const std::wstring&) { return nullptr; }
// Leaves the rectangle untouched, so the design bounds that ApplySkin filled in stay in force.
bool TUpdateSplashShell::SkinBounds(const std::wstring&, const std::wstring&, RECT&) {
  return false;
}
bool TUpdateSplashShell::SkinFont(const std::wstring&, const std::wstring&, LOGFONTW&,
                                  COLORREF&) {
  return false;
}
HICON TUpdateSplashShell::FindIcon(const std::wstring&) { return nullptr; }
HICON TUpdateSplashShell::ApplicationIcon() { return LoadIconW(nullptr, IDI_APPLICATION); }
std::wstring TUpdateSplashShell::ApplicationTitle() { return std::wstring(); }
std::wstring TUpdateSplashShell::LanguageCode() { return L"en"; }
uint8_t TUpdateSplashShell::MinimizeToTrayNoIcon() { return 0; }

// ---------------------------------------------------------------- creation

TUpdateSplashForm::TUpdateSplashForm(TUpdateSplashShell& shell, TUpdateProcessor& processor)
    : FShell(shell), FProcessor(processor) {
  // The order matters: CreateWindowFromSkin needs the shape mode and the background picture, and
  // CreateTrayMenu needs the window, the hint font and the panel bounds.
  FShapeMode = static_cast<uint8_t>(FShell.ReadSkinInteger(FormClass, L"UpdateType", 0));
  ApplySkin();
  CreateWindowFromSkin();
  try {
    CreateTrayMenu();
  } catch (...) {
    // The destructor does not run when a constructor throws, so the window has to be destroyed
    // here; it would otherwise keep a pointer to a dead form.
    DestroyWindow(FWindow);
    throw;
  }
  FHotKeyAtom = GlobalAddAtomW(L"Hotkey1");
  // The atom serves as the hot key's id, which HandleMessage compares with wParam. Registration
  // fails when the combination is already taken; the form then works without it, and the
  // destructor skips the unregistering.
  FHotKeyRegistered = RegisterHotKey(FWindow, FHotKeyAtom, MOD_WIN, 0x43) != FALSE;
  SetTimer(FWindow, UpdateEventsTimerId, 50, nullptr);
}

// The timers, the hot key and the tray icon are tied to the window handle, so they are released
// while it still exists.
TUpdateSplashForm::~TUpdateSplashForm() {
  if (FWindow) {
    KillTimer(FWindow, UpdateEventsTimerId);
    KillTimer(FWindow, HintTimerId);
    if (FHotKeyRegistered) UnregisterHotKey(FWindow, FHotKeyAtom);
    ShowTrayIcon(false);
    // DestroyWindow sends further messages; with the pointer cleared, WindowProc passes them to
    // the default procedure instead of the half-destroyed form.
    SetWindowLongPtrW(FWindow, GWLP_USERDATA, 0);
    DestroyWindow(FWindow);  // also frees the window's region
  }
  if (FHotKeyAtom) GlobalDeleteAtom(FHotKeyAtom);
  if (FTrayPopupMenu) DestroyMenu(FTrayPopupMenu);
  for (HFONT font : {FTitleFont, FLogFont, FHintFont})
    if (font) DeleteObject(font);
}

void TUpdateSplashForm::ApplySkin() {
  const std::wstring language = FShell.LanguageCode();
  // Only the background and the stop picture have a variant per language; the code is appended to
  // the name, such as "UpdateSplashBackgroundImageen". The form never deletes the pictures it gets
  // from the shell.
  FBackground = FShell.FindImage(L"UpdateSplashBackgroundImage" + language);
  FStopActive = FShell.FindImage(L"UpdateSplashStopActiveImage" + language);
  FTrayActive = FShell.FindImage(L"MinimizeToTrayActiveImage");
  FProgressImage = FShell.FindImage(L"UpdateSplashProgressImage");
  FTrayIconImage = FShell.FindIcon(L"TrayIcon");
  // Design bounds, then the skin's.
  FBackgroundBounds = {0, 0, DesignWidth, DesignHeight};
  FTitleBounds = {24, 20, 495, 56};
  FLogBounds = {24, 72, 495, 392};
  FProgressBounds = {24, 410, 495, 428};
  FStopBounds = {395, 444, 495, 476};
  FTrayBounds = {459, 6, 491, 38};
  FPanelBounds = {300, 40, 491, 64};
  // The skin overwrites the design bounds in place. The result of SkinBounds is ignored, since an
  // element the skin does not define simply keeps its design position.
  for (auto [name, bounds] : {std::pair{L"BackgroundImage", &FBackgroundBounds},
                              std::pair{L"StopActiveImage", &FStopBounds},
                              std::pair{L"TrayImageActive", &FTrayBounds},
                              std::pair{L"Panel1", &FPanelBounds},
                              std::pair{L"ProgressImage", &FProgressBounds},
                              std::pair{L"LogLabel", &FLogBounds},
                              std::pair{L"TitleLabel", &FTitleBounds}})
    FShell.SkinBounds(FormClass, name, *bounds);
  LOGFONTW title = DesignFont(16, true), log = DesignFont(13, false);
  // Font and colour go in with their defaults and may be replaced by the skin; the fonts can
  // therefore be created only after these calls.
  FShell.SkinFont(FormClass, L"TitleLabel", title, FTitleColor);
  FShell.SkinFont(FormClass, L"LogLabel", log, FLogColor);
  FTitleFont = MakeFont(title);
  FLogFont = MakeFont(log);
  FHintFont = MakeFont(DesignFont(12, false));
  FLogLineLimit = FShell.ReadSkinInteger(FormClass, L"LogLinesLimit", 7);
  FLog = TSplashLog(FLogLineLimit);
  // Taken after the skin's bounds are applied, because this is the width that a fraction of 1
  // stands for.
  FFullProgressWidth = Width(FProgressBounds);
}

// The skin's size is that of the client area. AdjustWindowRectEx adds the caption and borders, and
// the outer size is then centred on the primary screen: an outer width of 520 on a screen of 1920
// gives x = 700.
void TUpdateSplashForm::CreateWindowFromSkin() {
  RegisterWindowClass();
  int32_t width = FShell.ReadSkinInteger(FormClass, L"_Width", 0);
  int32_t height = FShell.ReadSkinInteger(FormClass, L"_Height", 0);
  if (width <= 0) width = DesignWidth;
  if (height <= 0) height = DesignHeight;
  DWORD style = FShapeMode == 1 ? WS_POPUP : WS_POPUP | WS_CAPTION | WS_SYSMENU;
  RECT frame{0, 0, width, height};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  const int32_t w = Width(frame), h = Height(frame);
  const int32_t x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
  const int32_t y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
  FWindow = CreateWindowExW(0, WindowClass, I18NText(148).c_str(), style, x, y, w, h, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!FWindow) throw Exception(L"Application Error");
  // The form pointer is stored before the procedure is replaced, so WindowProc finds the form from
  // its first message on.
  SetWindowLongPtrW(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(FWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
  if (FShapeMode == 1 && FBackground) {
    FRegion = CreateRegionFromBitmap(FBackground);
    // Once SetWindowRgn succeeds, the system owns the region and the form must not delete it. Only
    // a rejected region is still ours to free.
    if (FRegion && !SetWindowRgn(FWindow, FRegion, TRUE)) {
      DeleteObject(FRegion);
      FRegion = nullptr;
    }
  }
}

void TUpdateSplashForm::CreateTrayMenu() {
  FTrayPopupMenu = CreatePopupMenu();
  if (!FTrayPopupMenu) throw Exception(L"Application Error");
  AppendMenuW(FTrayPopupMenu, MF_STRING, MenuRestore, I18NText(336).c_str());
  AppendMenuW(FTrayPopupMenu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(FTrayPopupMenu, MF_STRING, MenuQuit, I18NText(682).c_str());
  // The hint: two lines when one does not fit the panel.
  FHintText = I18NText(683);
  HDC dc = GetDC(FWindow);
  // The hint is measured in the font Paint uses for it; the default font of the device context
  // would give another width.
  HGDIOBJ old = SelectObject(dc, FHintFont);
  SIZE size{};
  GetTextExtentPoint32W(dc, FHintText.c_str(), static_cast<int>(FHintText.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(FWindow, dc);
  if (Width(FPanelBounds) < size.cx) FHintText = I18NText(684);
}

void TUpdateSplashForm::Show() {
  ShowWindow(FWindow, SW_SHOW);
  // Paints at once instead of waiting for the message loop to get to WM_PAINT.
  UpdateWindow(FWindow);
}

// ---------------------------------------------------------------- events

void TUpdateSplashForm::UpdateEventsTimerTimer() {
  // Guards against a nested WM_TIMER, which would change the log in the middle of the outer call.
  if (FInTimer) {
    OutputDebugStringW(L"InTimer !!!");
    return;
  }
  FInTimer = true;
  bool any = false;
  // The lock keeps AddEvent calls of other threads out while the list is drained. It must be
  // released on both ways out, or those threads would block for good.
  TList* list = FProcessor.EventList().LockList();
  try {
    while (list->Count() > 0) {
      // The unique_ptr takes over the event before it leaves the list, so it is freed even when
      // Apply throws.
      std::unique_ptr<TUpdateEvent> event(static_cast<TUpdateEvent*>(list->Get(0)));
      list->Delete(0);
      FLog.Apply(event->Kind, event->Text, event->Fraction);
      any = true;
    }
  } catch (...) {
    FProcessor.EventList().UnlockList();
    FInTimer = false;
    throw;
  }
  FProcessor.EventList().UnlockList();
  // Measuring and invalidating happen after the unlock, so that threads adding events do not wait
  // for them. Several events in one tick cost one update.
  if (any) {
    FitLogText();
    if (FLog.Title() != FShownTitle) {
      FShownTitle = FLog.Title();
      InvalidateRect(FWindow, &FTitleBounds, FALSE);
    }
    FProgressFraction = FLog.Progress();
    int32_t width = SplashProgressWidth(FProgressFraction, FFullProgressWidth);
    // FProgressWidth keeps its last value while the bar is hidden. Visibility is therefore tested
    // too: going from 0.5 to 0 and back to 0.5 gives the same width, yet the bar must be drawn
    // again.
    if (width == 0) {
      if (FProgressVisible) InvalidateRect(FWindow, &FProgressBounds, FALSE);
      FProgressVisible = false;
    } else if (width != FProgressWidth || !FProgressVisible) {
      FProgressWidth = width;
      FProgressVisible = true;
      InvalidateRect(FWindow, &FProgressBounds, FALSE);
    }
  }
  FInTimer = false;
}

void TUpdateSplashForm::FitLogText() {
  std::wstring text = FLog.LogText();
  // Most ticks that only move the progress bar end here, without a device context or measuring.
  if (text == FShownLogText) return;
  HDC dc = GetDC(FWindow);
  HGDIOBJ old = SelectObject(dc, FLogFont);
  const int32_t width = Width(FLogBounds);
  // DT_CALCRECT draws nothing; it extends the rectangle's bottom to hold the text wrapped at the
  // given width. The copy is there because DrawTextExW takes a writable buffer.
  auto heightOf = [&](const std::wstring& s) {
    RECT r{0, 0, width, 0};
    std::wstring copy = s;
    DrawTextExW(dc, copy.data(), static_cast<int>(copy.size()), &r, DT_CALCRECT | DT_WORDBREAK,
                nullptr);
    return static_cast<int32_t>(r.bottom - r.top);
  };
  FShownLogText = FLog.Fit(heightOf, Height(FLogBounds));
  SelectObject(dc, old);
  ReleaseDC(FWindow, dc);
  InvalidateRect(FWindow, &FLogBounds, FALSE);
}

// ---------------------------------------------------------------- tray and hot key

void TUpdateSplashForm::ShowTrayIcon(bool visible) {
  // The window handle and uID together identify the icon, so both must be the same for adding,
  // changing and deleting. Hiding an icon that was never added does nothing.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = FWindow;
  data.uID = 1;
  if (!visible) {
    if (FTrayIconAdded) Shell_NotifyIconW(NIM_DELETE, &data);
    FTrayIconAdded = false;
    return;
  }
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_INFO;
  data.uCallbackMessage = TrayMessage;
  data.hIcon = FTrayIconImage ? FTrayIconImage : FShell.ApplicationIcon();
  std::wstring title = FShell.ApplicationTitle();
  // _TRUNCATE cuts a title that is too long for the fixed-size field; without it wcsncpy_s would
  // treat the overflow as an invalid parameter.
  wcsncpy_s(data.szTip, title.c_str(), _TRUNCATE);
  wcsncpy_s(data.szInfo, title.c_str(), _TRUNCATE);
  data.dwInfoFlags = NIIF_INFO;
  FTrayIconAdded = Shell_NotifyIconW(FTrayIconAdded ? NIM_MODIFY : NIM_ADD, &data) != FALSE;
}

void TUpdateSplashForm::MinimizeToTray() {
  // The hot key reads this flag to decide whether to hide or to restore the window.
  FHiddenInTray = true;
  ShowTrayIcon(FShell.MinimizeToTrayNoIcon() != 0);
  ShowWindow(FWindow, SW_HIDE);
}

void TUpdateSplashForm::RestoreFromTray() {
  FHiddenInTray = false;
  ShowTrayIcon(false);
  ShowWindow(FWindow, SW_SHOWNORMAL);
  SetForegroundWindow(FWindow);
}

// ---------------------------------------------------------------- messages

LRESULT CALLBACK TUpdateSplashForm::WindowProc(HWND window, UINT msg, WPARAM wParam,
                                               LPARAM lParam) {
  // The pointer is null before the form is attached and after its destructor has cleared it; the
  // default procedure answers then.
  auto* form = reinterpret_cast<TUpdateSplashForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!form) return DefWindowProcW(window, msg, wParam, lParam);
  try {
    return form->HandleMessage(msg, wParam, lParam);
  } catch (const std::exception& e) {
    // The exception is logged and ends here, since it must not unwind through the system code that
    // called this procedure.
    GlobalDebug().Exception(&e, FormClass);
    return 0;
  }
}

// Cases that return have dealt with the message completely; those that break go on to the default
// procedure.
LRESULT TUpdateSplashForm::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_TIMER:
      if (wParam == UpdateEventsTimerId) {
        UpdateEventsTimerTimer();
      } else if (wParam == HintTimerId) {
        // SetTimer repeats until it is stopped, so the hint's timer is ended at its first tick.
        KillTimer(FWindow, HintTimerId);
        if (FPanelVisible) {
          FPanelVisible = false;
          InvalidateRect(FWindow, &FPanelBounds, FALSE);
        }
      }
      return 0;
    case WM_CLOSE:  // Alt+F4, the tray menu: a cancel request, the window stays
      FProcessor.RequestCancel();
      return 0;
    case WM_ERASEBKGND:
      // Claims that the background is erased. Paint covers the whole client area from a buffer,
      // and erasing first would only make it flicker.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(FWindow, &ps);
      Paint(dc);
      EndPaint(FWindow, &ps);
      return 0;
    }
    case WM_MOUSEMOVE:
      // The casts to short keep the sign: a low word of 0xFFFF is -1, not 65535.
      OnMouseMove({static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      return 0;
    case WM_MOUSELEAVE:
      // Windows ends the tracking when it sends this message, so the next mouse move has to
      // request it again.
      FTracking = false;
      SetHot(FStopHot, false, FStopBounds);
      SetHot(FTrayHot, false, FTrayBounds);
      return 0;
    case WM_LBUTTONUP:
      OnClick({static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      return 0;
    case WM_NCHITTEST:
      return HitTest(lParam);
    case WM_HOTKEY:
      if (static_cast<ATOM>(wParam) == FHotKeyAtom) {
        if (FHiddenInTray)
          RestoreFromTray();
        else
          MinimizeToTray();
      }
      break;
    case WM_COMMAND:
      if (LOWORD(wParam) == MenuRestore) RestoreFromTray();
      // Quitting from the menu takes the same way as Alt+F4 and so ends in a cancel request.
      if (LOWORD(wParam) == MenuQuit) PostMessageW(FWindow, WM_CLOSE, 0, 0);
      return 0;
    case TrayMessage:
      if (LOWORD(lParam) == WM_LBUTTONUP) {
        RestoreFromTray();
      } else if (LOWORD(lParam) == WM_RBUTTONUP) {
        POINT p;
        GetCursorPos(&p);
        // Without this call the popup menu would stay open when the user clicks outside it.
        SetForegroundWindow(FWindow);
        TrackPopupMenu(FTrayPopupMenu, TPM_RIGHTBUTTON, p.x, p.y, 0, FWindow, nullptr);
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(FWindow, msg, wParam, lParam);
}

// Invalidates only on a real change, since mouse moves arrive in quick succession and most leave
// the state as it is.
void TUpdateSplashForm::SetHot(bool& flag, bool value, const RECT& bounds) {
  if (flag == value) return;
  flag = value;
  InvalidateRect(FWindow, &bounds, FALSE);
}

void TUpdateSplashForm::OnMouseMove(POINT point) {
  if (!FTracking) {
    TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, FWindow, 0};
    FTracking = TrackMouseEvent(&track) != FALSE;
  }
  SetHot(FStopHot, Inside(FStopBounds, point), FStopBounds);
  // The hint appears when the pointer enters the tray button, not while it rests there. After its
  // 2 seconds the pointer must leave and come back to show it again.
  bool wasTrayHot = FTrayHot;
  SetHot(FTrayHot, Inside(FTrayBounds, point), FTrayBounds);
  if (FTrayHot && !wasTrayHot && !FPanelVisible) {
    FPanelVisible = true;
    InvalidateRect(FWindow, &FPanelBounds, FALSE);
    SetTimer(FWindow, HintTimerId, 2000, nullptr);
  }
}

void TUpdateSplashForm::OnClick(POINT point) {
  if (Inside(FStopBounds, point))
    FProcessor.RequestCancel();
  else if (Inside(FTrayBounds, point))
    MinimizeToTray();
}

// Makes a shaped window movable by its picture: reporting HTCAPTION lets Windows drag it as if by
// a title bar. White pixels keep the normal result.
LRESULT TUpdateSplashForm::HitTest(LPARAM lParam) {
  LRESULT result = DefWindowProcW(FWindow, WM_NCHITTEST, 0, lParam);
  if (FShapeMode != 1 || !FBackground || result != HTCLIENT) return result;
  // Hit-test coordinates are screen coordinates and can be negative on a monitor to the left of or
  // above the primary one.
  POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  ScreenToClient(FWindow, &p);
  // The stop button must stay client area, or its clicks would start a drag and never reach
  // OnClick.
  if (Inside(FStopBounds, p)) return result;
  POINT inImage{p.x - FBackgroundBounds.left, p.y - FBackgroundBounds.top};
  BITMAP info{};
  GetObjectW(FBackground, sizeof(info), &info);
  if (inImage.x < 0 || inImage.y < 0 || inImage.x >= info.bmWidth ||
      inImage.y >= std::abs(info.bmHeight))
    return result;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(memory, FBackground);
  COLORREF pixel = GetPixel(memory, inImage.x, inImage.y);
  SelectObject(memory, old);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  // GetPixel returns CLR_INVALID when it cannot read the pixel; such a point is not draggable.
  return pixel != RGB(255, 255, 255) && pixel != CLR_INVALID ? HTCAPTION : result;
}

// ---------------------------------------------------------------- painting

void TUpdateSplashForm::DrawBitmap(HDC dc, HBITMAP bitmap, const RECT& bounds, int32_t width) {
  // Copies the picture unscaled from its top left corner. The separate width lets Paint show just
  // the left part of the progress picture, such as 235 of 471 pixels at one half.
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(dc, bounds.left, bounds.top, width, Height(bounds), memory, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteDC(memory);
}

// Draws everything into a memory bitmap and copies it to the window in one step, so no half-drawn
// state is visible. Later layers cover earlier ones: background, hot buttons, progress, texts and
// finally the hint panel.
void TUpdateSplashForm::Paint(HDC target) {
  RECT client;
  GetClientRect(FWindow, &client);
  HDC dc = CreateCompatibleDC(target);
  HBITMAP buffer = CreateCompatibleBitmap(target, Width(client), Height(client));
  HGDIOBJ oldBitmap = SelectObject(dc, buffer);

  HBRUSH background = CreateSolidBrush(BackgroundColor);
  FillRect(dc, &client, background);
  DeleteObject(background);
  if (FBackground) DrawBitmap(dc, FBackground, FBackgroundBounds, Width(FBackgroundBounds));
  if (FStopHot && FStopActive) DrawBitmap(dc, FStopActive, FStopBounds, Width(FStopBounds));
  if (FTrayHot && FTrayActive) DrawBitmap(dc, FTrayActive, FTrayBounds, Width(FTrayBounds));
  if (!FBackground) {  // the controls' outlines when the skin has no picture
    HBRUSH frame = CreateSolidBrush(RGB(120, 130, 150));
    FrameRect(dc, &FStopBounds, frame);
    FrameRect(dc, &FTrayBounds, frame);
    DeleteObject(frame);
  }
  if (FProgressVisible) {
    if (FProgressImage) {
      DrawBitmap(dc, FProgressImage, FProgressBounds, FProgressWidth);
    } else {
      RECT bar = FProgressBounds;
      bar.right = bar.left + FProgressWidth;
      HBRUSH brush = CreateSolidBrush(ProgressColor);
      FillRect(dc, &bar, brush);
      DeleteObject(brush);
    }
  }
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ oldFont = SelectObject(dc, FTitleFont);
  SetTextColor(dc, FTitleColor);
  RECT title = FTitleBounds;
  // DT_NOPREFIX shows an ampersand as it is instead of underlining the next letter.
  DrawTextW(dc, FShownTitle.c_str(), static_cast<int>(FShownTitle.size()), &title,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  SelectObject(dc, FLogFont);
  SetTextColor(dc, FLogColor);
  RECT log = FLogBounds;
  std::wstring text = FShownLogText;
  DrawTextExW(dc, text.data(), static_cast<int>(text.size()), &log, DT_WORDBREAK | DT_NOPREFIX,
              nullptr);
  if (FPanelVisible) {
    FillRect(dc, &FPanelBounds, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SelectObject(dc, FHintFont);
    SetTextColor(dc, RGB(0, 0, 0));
    RECT hint = FPanelBounds;
    DrawTextW(dc, FHintText.c_str(), static_cast<int>(FHintText.size()), &hint,
              DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
  }
  // The original font and bitmap go back in before the clean-up, because a bitmap still selected
  // into a device context cannot be deleted.
  SelectObject(dc, oldFont);
  BitBlt(target, 0, 0, Width(client), Height(client), dc, 0, 0, SRCCOPY);
  SelectObject(dc, oldBitmap);
  DeleteObject(buffer);
  DeleteDC(dc);
}
