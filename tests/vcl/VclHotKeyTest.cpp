// The hot-key control on the Xvfb display: its value as a shortcut through
// the native control and back, and keys typed into the real control (the
// control's own rules put Alt on a key typed alone or with Shift only).
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Forms.h"
#include "tests/vcl/VclTestSupport.h"

namespace vcl {
namespace {

class HotKeyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vcltest::EnsureApplication(); }
  void SetUp() override {
    form.reset(new TForm(nullptr));
    form->AfterConstruction();
    form->SetBounds(840, 360, 300, 120);
    hotKey = new THotKey(form.get());
    hotKey->SetBounds(10, 10, 200, 21);
    hotKey->SetParent(form.get());
  }
  TComponentPtr<TForm> form;
  THotKey* hotKey = nullptr;
};

TEST_F(HotKeyTest, ShortCutsGoThroughTheNativeControlAndBack) {
  struct Case {
    const char* name;
    TShortCut shortCut;
    WORD value;  // the native control's value
  };
  const Case cases[] = {
      {"none", 0, 0},
      {"Ctrl+B", static_cast<TShortCut>(scCtrl | 'B'), MAKEWORD('B', HOTKEYF_CONTROL)},
      {"Shift+Ctrl+F2", static_cast<TShortCut>(scShift | scCtrl | VK_F2),
       MAKEWORD(VK_F2, HOTKEYF_SHIFT | HOTKEYF_CONTROL)},
      {"Alt+Ins (extended)", static_cast<TShortCut>(scAlt | VK_INSERT),
       MAKEWORD(VK_INSERT, HOTKEYF_ALT | HOTKEYF_EXT)},
      {"Shift+Down (extended)", static_cast<TShortCut>(scShift | VK_DOWN),
       MAKEWORD(VK_DOWN, HOTKEYF_SHIFT | HOTKEYF_EXT)},
      {"Shift+Ctrl+Alt+Z", static_cast<TShortCut>(scShift | scCtrl | scAlt | 'Z'),
       MAKEWORD('Z', HOTKEYF_SHIFT | HOTKEYF_CONTROL | HOTKEYF_ALT)},
      {"F11", VK_F11, MAKEWORD(VK_F11, 0)},
  };
  // Set before the window exists: the window shows it once made.
  hotKey->SetHotKey(static_cast<TShortCut>(scCtrl | 'Q'));
  form->Show();
  Application->ProcessMessages();
  EXPECT_EQ(MAKEWORD('Q', HOTKEYF_CONTROL), SendMessageW(hotKey->Handle(), HKM_GETHOTKEY, 0, 0));
  for (const Case& c : cases) {
    EXPECT_EQ(c.value, ShortCutToHotKeyValue(c.shortCut)) << c.name;
    EXPECT_EQ(c.shortCut, HotKeyValueToShortCut(c.value)) << c.name;
    hotKey->SetHotKey(c.shortCut);
    EXPECT_EQ(c.value, static_cast<WORD>(SendMessageW(hotKey->Handle(), HKM_GETHOTKEY, 0, 0)))
        << c.name;
    EXPECT_EQ(c.shortCut, hotKey->HotKey()) << c.name;
    // A value the control holds reads back as the shortcut.
    SendMessageW(hotKey->Handle(), HKM_SETHOTKEY, c.value, 0);
    EXPECT_EQ(c.shortCut, hotKey->HotKey()) << c.name;
    EXPECT_EQ(ShortCutToText(c.shortCut), ShortCutToText(hotKey->HotKey())) << c.name;
  }
  // The extended bit of a typed key is not part of the shortcut.
  EXPECT_EQ(static_cast<TShortCut>(scCtrl | VK_HOME),
            HotKeyValueToShortCut(MAKEWORD(VK_HOME, HOTKEYF_CONTROL | HOTKEYF_EXT)));
}

TEST_F(HotKeyTest, KeysTypedIntoTheControlBecomeItsShortCut) {
  struct Case {
    const char* name;
    std::initializer_list<WORD> modifiers;
    WORD key;
    TShortCut expected;
  };
  const Case cases[] = {
      {"Ctrl+B", {VK_CONTROL}, 'B', static_cast<TShortCut>(scCtrl | 'B')},
      {"Ctrl+Shift+D", {VK_CONTROL, VK_SHIFT}, 'D', static_cast<TShortCut>(scShift | scCtrl | 'D')},
      {"Ctrl+F3", {VK_CONTROL}, VK_F3, static_cast<TShortCut>(scCtrl | VK_F3)},
      {"Q alone: the rule's Alt", {}, 'Q', static_cast<TShortCut>(scAlt | 'Q')},
      {"Shift+C: the rule's Alt", {VK_SHIFT}, 'C', static_cast<TShortCut>(scAlt | 'C')},
  };
  int changes = 0;
  hotKey->OnChange = [&](TObject*) { ++changes; };
  form->Show();
  Application->ProcessMessages();
  for (const Case& c : cases) {
    hotKey->SetHotKey(0);
    hotKey->SetFocus();
    changes = 0;
    // Keys as the keyboard gives them, to the focused control.
    SetForegroundWindow(form->Handle());
    hotKey->SetFocus();
    vcltest::PumpUntil([&] { return GetFocus() == hotKey->Handle(); }, 1000);
    std::vector<INPUT> inputs;
    const auto key = [&](WORD vk, bool up) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = vk;
      input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
      input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
      inputs.push_back(input);
    };
    for (WORD modifier : c.modifiers) key(modifier, false);
    key(c.key, false);
    key(c.key, true);
    for (WORD modifier : c.modifiers) key(modifier, true);
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    vcltest::PumpUntil([] { return false; }, 300);
    const std::wstring text = ShortCutToText(hotKey->HotKey());
    EXPECT_EQ(c.expected, hotKey->HotKey()) << c.name << ": " << std::string(text.begin(), text.end());
    EXPECT_GT(changes, 0) << c.name;
  }
  vcltest::SaveScreenshot("VclHotKey", form->Handle());
}

}  // namespace
}  // namespace vcl
