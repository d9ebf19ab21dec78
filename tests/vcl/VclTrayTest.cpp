// The tray icon on the Xvfb display (added, balloon, animation through an
// image list, clicks, removed when freed), the image list's icons and the
// clipboard's text.
#include "platform/vcl/ExtCtrls.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/vcl/Clipbrd.h"
#include "platform/vcl/Forms.h"
#include "tests/vcl/VclTestSupport.h"

namespace vcl {
namespace {

// Tests the tray icon, the image list and the clipboard against the real shell and window system.
// The suite's setup makes the application object before any test creates a component. Bitmaps
// coloured by Fill go into image lists, which the tray icon then animates over, while IconExists
// asks the shell itself, so visibility is judged from outside the component. Clicks are simulated
// by sending the icon's callback message straight to its window.
class TrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vcltest::EnsureApplication(); }
};

// A 16 x 16 bitmap of one colour.
void Fill(TBitmap& bitmap, TColor color) {
  bitmap.SetPixelFormat(pf32bit);
  bitmap.SetSize(16, 16);
  bitmap.Canvas().Brush().Color = color;
  bitmap.Canvas().FillRect({0, 0, 16, 16});
}

// Whether the shell still knows the icon of a window (modifying an icon
// that is gone fails).
bool IconExists(HWND window) {
  // The shell finds an icon by window and id together. Only the tooltip is flagged as valid, so
  // the probe replaces the icon's hint in the shell but leaves its picture and callback alone.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = TTrayIcon::IconId;
  data.uFlags = NIF_TIP;
  lstrcpyW(data.szTip, L"probe");
  return Shell_NotifyIconW(NIM_MODIFY, &data) != 0;
}

// A timer without a window gets its id from the system, so the id passed in is the one to kill.
// Killing it makes this run once; EndMenu then closes the menu this thread is showing.
void CALLBACK CloseMenu(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  EndMenu();
}

TEST_F(TrayTest, IconIsAddedShowsABalloonAndGoesAway) {
  TComponentPtr<TImageList> icons(new TImageList(nullptr));
  for (TColor color : {clRed, clLime, clBlue}) {
    TBitmap frame;
    Fill(frame, color);
    EXPECT_GE(icons->Add(frame), 0);
  }
  ASSERT_EQ(icons->Count(), 3);
  auto tray = std::make_unique<TTrayIcon>(nullptr);
  HWND window = tray->Window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(icons->GetIcon(0, tray->Icon()));
  EXPECT_EQ(tray->Icon().Width(), 16);
  tray->SetHint(L"VCL test");
  EXPECT_FALSE(tray->ShowBalloonHint()) << "no balloon before the icon is shown";
  tray->SetVisible(true);
  EXPECT_TRUE(IconExists(window));
  tray->BalloonTitle = L"Title";
  tray->BalloonHint = L"A message arrived";
  tray->BalloonFlags = bfInfo;
  EXPECT_TRUE(tray->ShowBalloonHint());

  int steps = 0;
  tray->OnAnimate = [&](TObject*) { ++steps; };
  tray->SetIcons(icons.get());
  tray->SetAnimateInterval(50);
  tray->SetAnimate(true);
  // Steps arrive only while messages are handled. Four steps at 50 ms need about 200 ms, so the
  // limit of 3000 ms leaves room for a slow machine.
  vcltest::PumpUntil([&] { return steps >= 4; }, 3000);
  tray->SetAnimate(false);
  EXPECT_GE(steps, 4);
  // The index starts at 0, moves by one per step and wraps after three images: after 4 steps it is
  // 1.
  EXPECT_EQ(tray->IconIndex(), steps % 3);

  // Clicks arrive as the callback message; a right click shows the menu.
  int clicks = 0, popups = 0;
  tray->OnClick = [&](TObject*) { ++clicks; };
  SendMessageW(window, TTrayIcon::CallbackMessage, TTrayIcon::IconId, WM_LBUTTONUP);
  EXPECT_EQ(clicks, 1);
  TComponentPtr<TPopupMenu> menu(new TPopupMenu(nullptr));
  menu->OnPopup = [&](TObject*) { ++popups; };
  auto* item = new TMenuItem(menu.get());
  item->SetCaption(L"Restore");
  menu->Items()->Add(item);
  tray->SetPopupMenu(menu.get());
  // Must be armed before the right click: SendMessageW does not return while the menu is open, and
  // the menu's own message loop delivers this timer.
  SetTimer(nullptr, 0, 200, CloseMenu);
  SendMessageW(window, TTrayIcon::CallbackMessage, TTrayIcon::IconId, WM_RBUTTONUP);
  EXPECT_EQ(popups, 1);
  EXPECT_EQ(menu->PopupComponent(), tray.get());

  tray->SetVisible(false);
  EXPECT_FALSE(IconExists(window));
  tray->SetVisible(true);
  EXPECT_TRUE(IconExists(window));
  // The icon is visible at this point, so freeing the component has to take it out of the shell.
  tray.reset();  // at exit: removed
  EXPECT_FALSE(IconExists(window));
}

TEST_F(TrayTest, ImageListDrawsItsImages) {
  TComponentPtr<TImageList> images(new TImageList(nullptr));
  images->SetSize(16, 16);
  for (TColor color : {clRed, clLime}) {
    TBitmap frame;
    Fill(frame, color);
    images->Add(frame);
  }
  TBitmap target;
  target.SetSize(40, 20);
  target.Canvas().Brush().Color = clWhite;
  target.Canvas().FillRect({0, 0, 40, 20});
  // Image 1 (lime) covers x and y from 2 to 17, image 0 (red) x from 20 to 35. The draw of index 7
  // aims at the red image's place, so red at (28, 10) also shows that it painted nothing.
  images->Draw(target.Canvas(), 2, 2, 1);
  images->Draw(target.Canvas(), 20, 2, 0);
  images->Draw(target.Canvas(), 20, 2, 7);  // out of range: nothing
  EXPECT_EQ(target.Canvas().Pixel(10, 10), clLime);
  EXPECT_EQ(target.Canvas().Pixel(28, 10), clRed);
  EXPECT_EQ(target.Canvas().Pixel(1, 1), clWhite);
  TIcon icon;
  EXPECT_FALSE(images->GetIcon(2, icon));
  images->Delete(0);
  EXPECT_EQ(images->Count(), 1);
}

TEST_F(TrayTest, ClipboardText) {
  // Latin and Cyrillic letters and a CRLF together show any loss through a narrow code page or a
  // changed line ending.
  const std::wstring text = L"Gr\u00FC\u00DFe, \u043C\u0438\u0440\r\nline two";
  ASSERT_TRUE(Clipboard().SetAsText(text));
  EXPECT_TRUE(Clipboard().HasText());
  EXPECT_EQ(Clipboard().AsText(), text);
  ASSERT_TRUE(Clipboard().SetAsText(L""));
  EXPECT_EQ(Clipboard().AsText(), L"");
}

}  // namespace
}  // namespace vcl
