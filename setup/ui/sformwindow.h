// sformwindow: the top-level layered window of the skinned framework.
//   TForm   the root of an element tree and the owner of one Windows
//           window of the class <application name>.<form class>: the back
//           buffer the tree paints into, the presentation of that buffer
//           (UpdateLayeredWindowIndirect: kind 0 through a premultiplied
//           copy, with opaque middle and per-pixel-alpha corners when the
//           skin has a corner size; kind 1 opaque; kind 2 straight from the
//           buffer), the window state (0 hidden, 1 normal, 2 minimised,
//           3 maximised) kept in step with the window, the placement on the
//           screen, size limits and DPI changes, and the skin values
//           resolved for the form's DPI.
//   CreateForm<T>  makes a form: constructor, then TForm::Create (skin,
//           DPI, window, InitializeForm, first presentation); a failure
//           frees the form and raises.
//
// Window messages go through TForm::WndProc to one routing table (in
// TForm::WndProc): each message the form handles has one entry; a message
// without an entry goes to DefWindowProcW. The painting members are
// defined in sformpaint.cpp, the input routing (hit codes, mouse, wheel and
// key messages, hot/captured/pressed elements, the cursor, focus movement)
// in sforminput.cpp, modality, lock forms and closing in sformmodal.cpp.
//
// Ownership: a form belongs to whoever made it, or to the application once
// it is closed; a form frees its child forms (last made first) and its
// element tree. The presentation bitmap is freed after 10 s without use.
// Threads: main thread only; creation, destruction, presentation and
// repaint requests report calls from other threads (CheckMainThread).
// Failures: a window that cannot be registered or made raises the last
// Windows error from Create; exceptions while painting or handling a
// message are logged and swallowed.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/UtilWindow.h"
#include "setup/ui/sapplication.h"
#include "setup/ui/sforminput.h"
#include "setup/ui/sforms.h"
#include "setup/ui/simage.h"

class TIconImage;
class TPopupMenu;

// Form flags (GetFormFlags).
constexpr uint32_t ffTopmost = 0x1;
constexpr uint32_t ffBottom = 0x2;
constexpr uint32_t ffNoActivate = 0x4;
constexpr uint32_t ffAppWindow = 0x8;
constexpr uint32_t ffEscapeCancels = 0x10;
constexpr uint32_t ffEnterConfirms = 0x20;
constexpr uint32_t ffMaximizeBox = 0x40;
constexpr uint32_t ffMinimizeBox = 0x80;
constexpr uint32_t ffNoOwner = 0x100;
constexpr uint32_t ffApplicationDpi = 0x200;
constexpr uint32_t ffClickThrough = 0x400;
constexpr uint32_t ffDwmFrame = 0x800;
constexpr uint32_t ffAcceptFiles = 0x1000;
constexpr uint32_t ffMaximizeOverMonitor = 0x2000;

// Placement modes of PlaceAt.
constexpr int pmCentreOnMonitor = 0;
constexpr int pmCentreOnForm = 1;
constexpr int pmAboveForm = 2;

class TForm : public TVisualElement, public TElementForm, public IApplicationForm, public TInputForm {
 public:
  TForm();
  ~TForm() override;

  // The construction steps after the object exists (CreateForm calls it).
  void Create(TSkinId skinId, TForm* owner);

  std::wstring ClassName() const override { return L"TForm"; }
  TElementForm* AsForm() override { return this; }

  // ---- TVisualElement slots the form overrides
  void SetWidthPx(int32_t width) override;                     // 1
  void SetHeightPx(int32_t height) override;                   // 2
  bool GetEnabled() override;                                  // 7
  void SizeChanged() override;                                 // 10
  void Paint() override;                                       // 11
  void SkinChanged() override;                                 // 15
  void EndPaintChildren() override;                            // 17
  const TSkinClassRef& RequiredSkinClass() const override;     // 31
  void ReleaseAutomation() override;                           // 35
  IRawElementProviderSimple* CreateAutomationProvider() override;  // 36
  void PaintTree() override;                                   // 38
  void SetBoundsPx(const TRect& rect) override;                // 43
  bool IsShowing() override { return Visible; }                // 49
  void GetClientRect(TRect& rect) override;                    // 51
  bool KeyAction(const TKeyRecord& rec) override;              // 23
  int32_t GetHitCode(TPoint point) override;                   // 28

  // ---- virtual operations added by TForm, in slot order (58 on)
  virtual void UpdateCornerRects();                            // 58
  virtual void WndProc(TWindowMessage& message, bool& handled);  // 59
  virtual void HotKey(int32_t, uint32_t, uint32_t) {}          // 60
  virtual bool CopyData(const COPYDATASTRUCT&) { return false; }  // 61
  virtual void EndSizeMove() {}                                // 62
  virtual uint8_t GetSkinWindowKind();                         // 63
  virtual uint32_t GetWindowMenuItems() { return 0; }          // 64
  virtual uint32_t GetFormFlags() { return ffAppWindow; }      // 65
  virtual void SyncWindow();                                   // 66
  void SetWindowMode(TFormWindowMode mode) override;           // 67
  virtual int32_t GetHitTestCode(TPoint point);                // 68
  virtual bool AcceptsInput();                                 // 69
  virtual void DispatchMouseUp(TPoint point, const TMouseRecord& rec);  // 70
  virtual bool DispatchKeyChar(wchar_t character);             // 71
  void SetFocusedControl(TVisualElement* element) override;    // 72
  virtual void SetCaption(const std::wstring& text);           // 73
  virtual bool DropFiles(const std::vector<std::wstring>&) { return false; }  // 74
  virtual void DefaultKeyMessage(const TWindowMessage& message);  // 75
  virtual void InitializeForm() { Initialised = true; }        // 76
  virtual void AfterInitialize() {}                            // 77
  void Tick() override;                                        // 78
  // Previews offered to the visible child forms (points in the owner's
  // pixels); true consumes the event.
  virtual bool PreviewMouseMove(TPoint, const TMouseRecord&) { return false; }   // 79
  virtual bool PreviewMouseWheel(TPoint, const TWheelInfo&) { return false; }    // 80
  virtual bool PreviewMouseUp(TPoint, const TMouseRecord&) { return false; }     // 81
  virtual bool PreviewMouseDown(TPoint, const TMouseRecord&) { return false; }   // 82
  virtual bool PreviewKeyAction(const TKeyRecord&) { return false; }             // 83
  virtual bool PreviewKeyChar(wchar_t) { return false; }                         // 84
  virtual void ActiveChanged() {}                              // 85
  virtual void OwnerActiveChanged() {}                         // 86
  virtual void OwnerStateChanged() {}                          // 87
  virtual TVisualElement* FindNextFocusable(TVisualElement* element);  // 88
  virtual TVisualElement* FindPrevFocusable(TVisualElement* element);  // 89
  virtual void GetMonitorDpi(int32_t& dpi);                    // 90
  void UpdatePlacement() override;                             // 91
  virtual void SetDpi(TPoint point, int32_t dpi);              // 92
  virtual void MarkBorderPixels();                             // 93
  virtual void TintBorderPixels(TBGRAColor tint);              // 94
  virtual TImage* GetFramePicture();                           // 95
  virtual TImage* GetBackgroundPicture();                      // 96
  void SetRepaintMode(int32_t mode) override { FRepaintMode = mode; }  // 97
  virtual void Close();                                        // 98
  void SetModalResult(int32_t result) override;                // 99 (also TInputForm)
  bool IsLayeredState() const override { return WindowState >= 4 && WindowState <= 10; }  // 100
  virtual bool AllowsFreePlacement() { return false; }         // 101
  virtual void SetActive(bool value);                          // 102
  virtual void DoShow() { SetWindowMode(wmNormal); }           // 103
  virtual bool IsSizeable();                                   // 104
  virtual void CancelForm();                                   // 105
  virtual void GetWindowClassName(std::wstring& name);         // 106
  virtual bool UsesLayeredWindow() { return true; }            // 107
  virtual bool ClearFocusOnOutsideClick() { return true; }     // 108
  virtual bool HandleShortcut(const TKeyRecord& rec);          // 109

  // ---- input routing (sforminput.cpp)
  void DispatchMouseMove(TPoint point, const TMouseRecord& rec);
  void DispatchMouseDown(TPoint point, const TMouseRecord& rec, bool skipElements);
  void DispatchMouseWheel(TPoint point, const TWheelInfo& rec);
  // forward: in/out; false when a child form's preview took the key, so the
  // raw message goes nowhere else.
  bool DispatchKey(const TKeyRecord& rec, bool& forward);
  bool DispatchChar(wchar_t character, bool& forward);
  int32_t GetFrameHitCode(TPoint point);
  TPoint MapToHitMap(TPoint point, const TImage& map);
  int32_t UpdateHitCode(TPoint point);
  void UpdateCursor(bool findAgain);
  void SetHotElement(TVisualElement* element);
  void SetCapturedElement(TVisualElement* element) override;
  void MouseLeftClient();
  void HandleWheelMessage(bool redirect, TPoint screenPoint, const TWindowMessage& message);
  TPoint GetCursorClientPos() override;
  bool IsPointOverChildForm(TPoint screenPoint);
  // A modal form of the application, or the lock form of its owner.
  bool IsModalOrLock();
  TVisualElement* CapturedElement() override { return FCaptured; }
  TVisualElement* PressedElement() override { return FPressed; }
  // The top modal form, or a lock form without a lock form of its own.
  bool AcceptsModalResult() override;

  // ---- modality, lock forms and closing (sformmodal.cpp)
  // Called while a modal result is set; may change the result.
  using TCompletionCallback = void (*)(void* data, TForm& form, int32_t& result);
  // Waits in a nested message loop until the form closes or the
  // application terminates; the modal result (0 when none was set).
  int32_t ShowModal();
  void ShowDialog(bool asLock, TCompletionCallback callback, void* data);
  void ShowModalAsync(TCompletionCallback callback, void* data);
  void ShowAsLock(TCompletionCallback callback, void* data);
  bool IsInModalStack() const;
  // The owner's lock form; requireNoOwnLock: and without a lock form of its
  // own.
  bool IsLockForm(bool requireNoOwnLock = false) const;
  void MarkClosePending() { ClosePending = true; }
  void RunModalLoop();
  virtual void AfterClose() {}
  bool InModalLoop = false;

  // ---- TElementForm
  TVisualElement& FormElement() override { return *this; }
  int32_t Dpi() const override { return FDpi; }
  TImage* BackBuffer() override { return FBackBuffer.get(); }
  void SetRepaintFlag() override { FullRepaintPending = true; }
  void RequestHotCheck() override;
  TVisualElement* FocusedControl() override { return FFocused; }
  TVisualElement* HotElement() override { return FHot; }
  bool IsActive() const override { return Active; }
  void ForgetElement(TVisualElement& element) override;
  TImage* GetSkinImage(TSkinImage& value) override;
  TDrawingFont* GetSkinFont(TSkinFont& value) override;
  int32_t GetSkinLength(TScaledLength& value) override;
  TRect GetSkinRect(TScaledRect& value) override;

  // ---- IApplicationForm
  HWND WindowHandle() const override { return FWindow; }
  std::wstring FormClassName() const override { return ClassName(); }
  std::wstring FormName() const override { return Name; }
  void AttachWindow(HWND window) override { FWindow = window; }
  WNDPROC WindowProcedure() override { return FThunk; }
  TFormWindowMode WindowMode() const override { return WindowState; }
  void Show() override;
  bool IsClosePending() const override { return ClosePending; }
  bool IsDestroying() const override { return Destroying; }
  void MarkDestroying() override { Destroying = true; }
  int32_t UseCount() const override { return FUseCount; }
  void ChangeUseCount(int32_t delta) override { FUseCount += delta; }
  bool HasLockForm() const override { return LockForm != nullptr; }
  void ReleaseLock() override;
  RECT GetMonitorRectAt(POINT point, int kind, int mode) override;
  RECT GetOuterMargins() override;

  // ---- scaling (the conversions of TElementForm plus these)
  int32_t ScaleFromDpi(int32_t pixels, int32_t dpi, uint8_t rounding) const;
  TPointF PointToLogical(TPoint point) const;
  TPoint PointToPixels(TPointF point, uint8_t rounding, bool absolute) const;
  TRect ScaleRect(const TScaledRect& value, uint8_t rounding, bool absolute) const;
  SIZE ClientToWindowSize(double width, double height);
  // Procedural pictures: built from colours and radii,
  // cached in the picture record, nine-slice margins written to margins.
  TImage* MakeRoundRectPicture(TSkinImage& picture, TScaledRect& margins, const TScaledLength& edgeWidth,
                               const TScaledRect& radii, TBGRAColor fill, TBGRAColor edge);
  TImage* MakeFramePicture(TSkinImage& picture, TScaledRect& margins, TScaledLength& captionHeight,
                           const TScaledRect& radii, TBGRAColor caption, TBGRAColor body);
  // The inactive-opacity table (built on first use).
  const uint8_t* GetOpacityTable();
  TFormSkin& FormSkin() const { return *static_cast<TFormSkin*>(Skin); }

  // ---- window state and presentation
  // The window menu (taskbar right-click): the entries GetWindowMenuItems
  // asks for that fit the state, at the cursor; false when there is none
  // or in a reserved state.
  bool ShowWindowMenu();
  void Hide() { SetWindowMode(wmHidden); }
  void Minimize() { SetWindowMode(wmMinimized); }
  void Maximize() { SetWindowMode(wmMaximized); }
  void ToggleMaximized();
  void BringToFront();
  // Form flag 0x800: the system frame drawn into the client area, when the
  // desktop composes windows (failures are logged at level Debug).
  void ExtendFrameIntoClientArea();
  void Present();
  void PresentIfNeeded();
  void InvalidateAndPresent();
  // Repaints the back buffer when a repaint is pending (window state not 0).
  void PaintBackBuffer();
  bool RepaintPending() const { return FullRepaintPending || FRepaintMode != 0; }
  LRESULT Perform(UINT message, WPARAM wParam, LPARAM lParam);

  // ---- placement and DPI
  void ConstrainSize(int32_t& width, int32_t& height) const;
  void SetWindowBounds(const TRect& screenRect, bool force);
  void SetPositionAndSize(const POINT* position, const SIZE* size);
  void SyncBoundsFromWindow();
  void SetBoundsFromWindowRect(const RECT& rect);
  void PlaceAt(SIZE size, TForm* reference, int mode, int monitorKind);
  void PlaceAtF(double width, double height, TForm* reference, int mode);
  void SetSizeConstraints(SIZE minimum, SIZE maximum);
  RECT GetMonitorRect(int kind, int mode);
  void GetWorkArea(RECT& area, RECT& outerArea, int kind, bool fromCursor);
  void ChangeDpi(int32_t dpi, bool keepCursorPoint);
  void GetScreenRect(RECT& rect) const;
  // Whether the caption band of the window rectangle (shrunk by 10 pixels
  // at the sides and 4 at the top and bottom) overlaps the area; true for a
  // hidden form and a skin without caption.
  bool IsCaptionOnScreen(const RECT& area, const RECT& windowRect);
  TPoint ScreenToClient(TPoint point) const { return {point.x - Origin.x, point.y - Origin.y}; }
  TPoint ClientToScreen(TPoint point) const { return {point.x + Origin.x, point.y + Origin.y}; }

  // ---- misc
  void SetIcon(TIconImage* icon) { Icon = icon; }
  void SetRightToLeft(bool value);
  void BeginMoveBounds();
  void EndMoveBounds();
  bool InMoveBounds() const { return InMoveBoundsRel > 0; }

  // The presentation bitmap (kind 0), null until made or after it was
  // freed; the time of the last presentation.
  TGDIImage* PresentationBitmap() const { return FPresentation.get(); }
  uint64_t LastPresentation() const { return FLastPresentation; }
  const std::vector<TRect>& CornerRects() const { return FCorners; }

  // Fields.
  bool Constructing = false;
  bool Initialised = false;
  bool ChangingDpi = false;
  TForm* LockForm = nullptr;
  TForm* OwnerForm = nullptr;
  std::vector<TForm*> ChildForms;
  SIZE MinSize{0, 0};
  SIZE MaxSize{0, 0};
  TFormWindowMode WindowState = wmHidden;
  TFormWindowMode LastShownState = wmNormal;
  POINT Origin{0, 0};
  bool FullRepaintPending = false;
  std::wstring Caption;
  TIconImage* Icon = nullptr;
  bool HotCheckPending = false;
  bool Active = false;
  int32_t ModalResult = 0;
  bool ClosePending = false;
  bool Destroying = false;
  bool SyncingWindow = false;
  bool CreatingWindow = false;
  bool EdgeSnappingReady = false;
  int32_t SizeMoveMode = 0;
  bool SizeMoveFromMaximized = false;
  RECT SizeMoveStart{0, 0, 0, 0};  // x, y, width, height
  bool AutomationReleased = false;
  TPoint LastMousePoint{0, 0};
  int32_t HitCode = 0;
  bool LeaveTracking = false;
  int32_t WheelRemainders[2] = {0, 0};  // vertical, horizontal

 protected:
  void CreateWindowHandle();
  void DestroyWindowHandle();
  // Message routes (the table in WndProc); each sets handled and the result.
  void WMPaint(TWindowMessage& message, bool& handled);
  // The form's provider for UI Automation (sautomations).
  void WMGetObject(TWindowMessage& message, bool& handled);
  void WMMove(TWindowMessage& message, bool& handled);
  void WMSize(TWindowMessage& message, bool& handled);
  void WMActivate(TWindowMessage& message, bool& handled);
  void WMClose(TWindowMessage& message, bool& handled);
  void WMEraseBkgnd(TWindowMessage& message, bool& handled);
  void WMShowWindow(TWindowMessage& message, bool& handled);
  void WMGetMinMaxInfo(TWindowMessage& message, bool& handled);
  void WMWindowPosChanging(TWindowMessage& message, bool& handled);
  void WMWindowPosChanged(TWindowMessage& message, bool& handled);
  void WMNCCalcSize(TWindowMessage& message, bool& handled);
  void WMSysCommand(TWindowMessage& message, bool& handled);
  void WMDpiChanged(TWindowMessage& message, bool& handled);
  void WMSizing(TWindowMessage& message, bool& handled);
  void WMMoving(TWindowMessage& message, bool& handled);
  void WMEnterSizeMove(TWindowMessage& message, bool& handled);
  void WMExitSizeMove(TWindowMessage& message, bool& handled);
  void WMCaptureChanged(TWindowMessage& message, bool& handled);
  void WMCancelMode(TWindowMessage& message, bool& handled);
  void WMEnable(TWindowMessage& message, bool& handled);
  void WMQueryEndSession(TWindowMessage& message, bool& handled);
  void WMEndSession(TWindowMessage& message, bool& handled);
  void WMSettingChange(TWindowMessage& message, bool& handled);
  void WMActivateApp(TWindowMessage& message, bool& handled);
  void WMTimeChange(TWindowMessage& message, bool& handled);
  void WMSetCursor(TWindowMessage& message, bool& handled);
  void WMMouseActivate(TWindowMessage& message, bool& handled);
  void WMCopyData(TWindowMessage& message, bool& handled);
  void WMInputLangChangeRequest(TWindowMessage& message, bool& handled);
  void WMGetIcon(TWindowMessage& message, bool& handled);
  void WMUpdateUIState(TWindowMessage& message, bool& handled);
  void WMPowerBroadcast(TWindowMessage& message, bool& handled);
  void WMDropFiles(TWindowMessage& message, bool& handled);
  void WMHotKey(TWindowMessage& message, bool& handled);
  void WMDwmCompositionChanged(TWindowMessage& message, bool& handled);
  void WMNCHitTest(TWindowMessage& message, bool& handled);
  void WMNCMouse(TWindowMessage& message, bool& handled);
  void WMMouse(TWindowMessage& message, bool& handled);
  void WMMouseLeave(TWindowMessage& message, bool& handled);
  void WMKey(TWindowMessage& message, bool& handled);
  void WMHScroll(TWindowMessage& message, bool& handled);
  void WMPopupSystemMenu(TWindowMessage& message, bool& handled);
  // Edge snapping and docking of a window the user moves or sizes.
  void SnapWindowPos(WINDOWPOS& pos);

 private:
  void WindowProcEntry(TWindowMessage& message);
  HWND ZOrderWindow();
  UINT PositionFlags();
  void ForEachChildForm(void (TForm::*step)());
  // Offers an event to the visible child forms in creation order; true
  // when one took it.
  template <class F>
  bool PreviewChildForms(F ask);
  void ButtonDown(TPoint point, const TMouseRecord& rec);
  void PaintOpacity();
  void StrokeFrameOutline();
  static int32_t ScaleRoutine(TObject* scaler, uint8_t rounding, double value);

  int32_t FDpi = 0;
  std::unique_ptr<uint8_t[]> FOpacityTable;
  std::unique_ptr<TGDIImage> FBackBuffer;
  std::unique_ptr<TGDIImage> FPresentation;
  int32_t FRepaintMode = 0;
  TVisualElement* FFocused = nullptr;
  TVisualElement* FHot = nullptr;
  TVisualElement* FCaptured = nullptr;
  TVisualElement* FPressed = nullptr;
  int32_t FUseCount = 0;
  HWND FWindow = nullptr;
  WNDPROC FThunk = nullptr;
  uint64_t FLastPresentation = 0;
  std::vector<TRect> FCorners;
  UPDATELAYEREDWINDOWINFO FUpdateInfo{};
  POINT FDestPosition{0, 0};
  SIZE FDestSize{0, 0};
  POINT FSourcePoint{0, 0};
  // Set while Ctrl+Tab is handed to an element that accepts form keys: an
  // element handing the command back to the form ends there.
  bool FInCtrlTab = false;
  TCompletionCallback FCompletion = nullptr;
  void* FCompletionData = nullptr;
  std::unique_ptr<TPopupMenu> FWindowMenu;
};

// Makes a form of class T and runs its construction steps; the caller owns
// it (or hands it to the application by closing it).
template <class T, class... A>
T* CreateForm(TSkinId skinId, TForm* owner, A&&... args) {
  std::unique_ptr<T> form(new T(std::forward<A>(args)...));
  form->Create(skinId, owner);
  return form.release();
}
