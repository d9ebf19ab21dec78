// Proves that window tests run on a real display: a top-level window is
// created, shown and painted.
#include <windows.h>

#include <gtest/gtest.h>

namespace {

int paints = 0;

LRESULT CALLBACK ProbeProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(wnd, &ps);
    FillRect(ps.hdc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EndPaint(wnd, &ps);
    ++paints;
    return 0;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

TEST(WindowProbe, TopLevelWindowIsShownAndPainted) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = ProbeProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VelWindowProbe";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND wnd = CreateWindowExW(0, wc.lpszClassName, L"probe", WS_OVERLAPPEDWINDOW, 10, 10, 200,
                             100, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(wnd, nullptr);
  ShowWindow(wnd, SW_SHOW);
  UpdateWindow(wnd);
  MSG msg;
  for (int i = 0; i < 50 && paints == 0; ++i) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(20);
  }
  EXPECT_TRUE(IsWindowVisible(wnd));
  EXPECT_GE(paints, 1);
  // The Xvfb screen of the test run, not a message-only desktop.
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  DestroyWindow(wnd);
}

}  // namespace
