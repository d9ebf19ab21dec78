// Window routines: a new window bound to its form by the class procedure;
// nested disabling passes that re-enable exactly their own windows (also
// when one was destroyed meanwhile); the window to activate after a modal
// show; the report of child windows left alive; the ordered list routines.
#include "setup/ui/swindows.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/setupui/WindowFormDouble.h"
#include "tests/support/TestLog.h"

namespace {

using testsupport::TWindowFormDouble;

// Runs the window routines against real windows made on the test's own thread. Each SWindows test
// starts a minimal application, with a name and no skin library, before its body and frees it
// afterwards. Window doubles supply the forms and record the messages that reach them, so a test
// acts through the Windows API or a routine and then reads back window state or recorded messages.
// The list test at the end works on plain pointers and needs no application.
class TWindowsApp : public TApplication {
 public:
  std::wstring GetAppName() override { return L"VelTests"; }
  TSkinLibraryClass SkinLibraryClass() override { return nullptr; }
};

class SWindows : public ::testing::Test {
 protected:
  void SetUp() override { StartApplication(std::make_unique<TWindowsApp>()); }
  void TearDown() override { FreeApplication(); }
};

TEST_F(SWindows, TheFirstMessageBindsTheWindowToTheFormBeingCreated) {
  TWindowFormDouble form(L"Bound");
  ASSERT_NE(form.Window, nullptr);
  EXPECT_EQ(form.Attached, 1);
  EXPECT_EQ(FormBeingCreated(), nullptr);
  // The window's procedure is the form's own, and the first message the
  // window got (before CreateWindowExW returned) reached it.
  EXPECT_NE(GetWindowLongPtrW(form.Window, GWLP_WNDPROC),
            reinterpret_cast<LONG_PTR>(InitialWindowProc));
  // Stops here when nothing was recorded, because front() on an empty vector is undefined.
  ASSERT_FALSE(form.Messages.empty());
  const UINT first = form.Messages.front();
  // Windows sends WM_GETMINMAXINFO ahead of WM_NCCREATE for some window styles, so either may come
  // first.
  EXPECT_TRUE(first == WM_GETMINMAXINFO || first == WM_NCCREATE) << first;
  SendMessageW(form.Window, WM_USER + 7, 0, 0);
  EXPECT_EQ(form.Messages.back(), UINT(WM_USER + 7));
}

TEST_F(SWindows, AWindowWithoutAFormBeingCreatedGetsTheDefaultProcedure) {
  SetFormBeingCreated(nullptr);
  HWND window = CreateWindowExW(0, TWindowFormDouble::ClassName(), L"Loose", WS_POPUP, 0, 0, 10, 10, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  // Registered by the double's first use in this program.
  if (!window) {
    // Creation fails while the class is unregistered. Making a double registers it and leaves no
    // form being created, so the second attempt still tests an unbound window.
    TWindowFormDouble registers(L"Registers", false);
    window = CreateWindowExW(0, TWindowFormDouble::ClassName(), L"Loose", WS_POPUP, 0, 0, 10, 10, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ASSERT_NE(window, nullptr);
  // "Loose" has 5 characters; the count comes back only if default processing stored the title
  // during creation.
  EXPECT_EQ(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0), 5);
  DestroyWindow(window);
}

TEST_F(SWindows, NestedPassesReenableExactlyTheirOwnWindows) {
  TWindowFormDouble first(L"First"), second(L"Second"), third(L"Third");
  TWindowFormDouble hidden(L"Hidden", false), disabled(L"Disabled");
  EnableWindow(disabled.Window, FALSE);

  // Of the windows made here, outer records just second and third: first is exempt, hidden is
  // invisible and disabled was already off.
  TDisabledWindowList outer = DisableThreadWindows({first.Window});
  EXPECT_TRUE(IsWindowEnabled(first.Window));
  EXPECT_FALSE(IsWindowEnabled(second.Window));
  EXPECT_FALSE(IsWindowEnabled(third.Window));
  EXPECT_TRUE(IsWindowEnabled(hidden.Window)) << "invisible windows are left alone";

  TWindowFormDouble modal(L"Modal");
  // Only first is newly disabled by this pass. Were second recorded too, ending the inner pass
  // would enable it while outer is still in force.
  TDisabledWindowList inner = DisableThreadWindows({modal.Window});
  EXPECT_FALSE(IsWindowEnabled(first.Window));
  EXPECT_TRUE(IsWindowEnabled(modal.Window));

  EnableWindows(std::move(inner));
  EXPECT_TRUE(IsWindowEnabled(first.Window));
  EXPECT_FALSE(IsWindowEnabled(second.Window)) << "still disabled by the outer pass";

  // A window destroyed while disabled is skipped.
  DestroyWindow(third.Window);
  // Clears only the double's copy; outer still holds the destroyed handle when it is passed on
  // below.
  third.Window = nullptr;
  EnableWindows(std::move(outer));
  EXPECT_TRUE(IsWindowEnabled(second.Window));
  EXPECT_FALSE(IsWindowEnabled(disabled.Window)) << "it was disabled before the passes";
}

TEST_F(SWindows, TheWindowToActivatePrefersANormalWindow) {
  struct {
    const char* Name;
    bool NormalShown, TopmostShown, SkipNormal;
    int Expected;  // 0 none, 1 normal, 2 topmost
  } const cases[] = {
      {"both", true, true, false, 1},
      {"normal skipped", true, true, true, 2},
      {"only topmost", false, true, false, 2},
      {"only normal", true, false, false, 1},
      {"none shown", false, false, false, 0},
  };
  for (const auto& c : cases) {
    // The topmost window lies above the normal one in the z-order, so taking the first visible
    // window would fail the "both" row.
    TWindowFormDouble topmost(L"Top", c.TopmostShown, true), normal(L"Normal", c.NormalShown);
    TWindowFormDouble disabled(L"Disabled");
    // Visible but disabled, so it must never be chosen; the "none shown" row expects null although
    // this window is on screen.
    EnableWindow(disabled.Window, FALSE);
    const HWND expected = c.Expected == 1 ? normal.Window : c.Expected == 2 ? topmost.Window : nullptr;
    EXPECT_EQ(FindWindowToActivate(c.SkipNormal ? normal.Window : nullptr), expected) << c.Name;
  }
}

TEST_F(SWindows, LiveChildWindowsAreReportedWithTheirForm) {
  testsupport::TCapturingDebug log;
  TWindowFormDouble parent(L"Parent"), other(L"Other");
  HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 5, 5, parent.Window, nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  wchar_t hex[16];
  // Window handles carry 32 significant bits even in 64-bit programs, so the cast loses nothing;
  // 0x1A2B prints as 00001A2B.
  swprintf(hex, 16, L"%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(child)));
  // The LPARAM reaches the callback unchanged, which is how it learns the parent form's class
  // name.
  EnumChildWindows(parent.Window, ReportLiveChildWindow, reinterpret_cast<LPARAM>(&parent));
  EXPECT_TRUE(log.Has(std::wstring(L"Destroying parent TWindowFormDouble before child: ") + hex)) << hex;
  // A child that is a form of the application is named by its class.
  swprintf(hex, 16, L"%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(other.Window)));
  // other is no child of parent; the text is built from the handle passed in, so no real nesting
  // is needed.
  EXPECT_EQ(LiveChildWindowText(L"TWindowFormDouble", other.Window),
            std::wstring(L"Destroying parent TWindowFormDouble before child: TWindowFormDouble ") + hex);
}

TEST(SWindowLists, OrderedListRoutines) {
  int a = 0, b = 0, c = 0;
  std::vector<int*> list;
  EXPECT_TRUE(AddToList(list, &a, false));
  EXPECT_TRUE(AddToList(list, &b, false));
  EXPECT_FALSE(AddToList(list, &a, false));
  // The last argument permits duplicates: the same pointer was refused just above with false.
  EXPECT_TRUE(AddToList(list, &a, true));
  EXPECT_EQ(list, (std::vector<int*>{&a, &b, &a}));
  EXPECT_TRUE(InsertFirst(list, &c, false));
  EXPECT_FALSE(InsertFirst(list, &b, false));
  EXPECT_EQ(list, (std::vector<int*>{&c, &a, &b, &a}));
  // The search gives the first match: a stands at 1 and 3.
  EXPECT_EQ(IndexInList(list, &a), 1);
  EXPECT_TRUE(RemoveFromList(list, &a)) << "both entries of a";
  EXPECT_EQ(list, (std::vector<int*>{&c, &b}));
  EXPECT_FALSE(RemoveFromList(list, &a));
  EXPECT_EQ(IndexInList(list, &a), -1);
}

}  // namespace
