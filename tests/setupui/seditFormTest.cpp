// An edit and a memo on a real layered form with the built-in skin, typed
// into through the display's keyboard (SendInput; Cyrillic as
// KEYEVENTF_UNICODE): Shift+arrow selection, the toggling undo, a run of
// Deletes restored in order; a two-line paste with a TAB put on the
// clipboard by the peer program, and a copied selection read back by it;
// a right click hands the context menu entries that follow the selection
// and the read-only state, and opens them in a real pop-up menu form; in a
// right-to-left form the focused edit edits at its mirrored place. Pictures
// of the edit with a selection, of the memo and of the right-to-left form go
// to <build>\setupui-pictures.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "setup/ui/SetupTexts.h"
#include "setup/ui/sedit.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/sformwindow.h"
#include "setup/ui/sscrollbar.h"
#include "setup/ui/spopupmenu.h"
#include "setup/ui/sskins.h"
#include "tests/setupui/FormPeerClient.h"
#include "tests/setupui/FormTestSupport.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

class TEditTestApp : public TApplication {
 public:
  std::wstring GetAppName() override { return L"VelTests"; }
  std::wstring ClassName() const override { return L"TEditTestApp"; }
  bool IsDpiAware() override { return true; }
  void GetDpiOverride(int32_t& dpi, int32_t, const RECT&) override { dpi = 96; }
  bool FreesClosedForms() override { return false; }
};

class TEditForm : public TForm {
 public:
  std::wstring ClassName() const override { return L"TEditForm"; }
  uint32_t GetFormFlags() override { return ffAppWindow; }
};

TSkinId Id(const char* className, const char* name) {
  return testsupport::BuiltinSkinId(std::string(className) + "_" + name);
}

using testsupport::PumpFor;

void Pump() { PumpFor(120); }

// The form's window, which the keys and clicks below are meant for. Other
// programs on the display (the engine's browser windows among them) can take
// the foreground: it is taken back before each input.
HWND GFormWindow = nullptr;

void KeepForeground() {
  if (!GFormWindow || GetForegroundWindow() == GFormWindow) return;
  SetForegroundWindow(GFormWindow);
  SetFocus(GFormWindow);
  Pump();
}

INPUT Key(WORD vk, wchar_t unicode, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = unicode;
  in.ki.dwFlags = (unicode ? KEYEVENTF_UNICODE : 0) | (up ? KEYEVENTF_KEYUP : 0);
  return in;
}

// Keys pressed in order and released in reverse (a chord).
void Chord(const std::vector<WORD>& keys) {
  KeepForeground();
  std::vector<INPUT> inputs;
  for (WORD k : keys) inputs.push_back(Key(k, 0, false));
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) inputs.push_back(Key(*k, 0, true));
  SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
  Pump();
}

// Each character typed as a Unicode key event.
void TypeUnicode(const std::wstring& text) {
  KeepForeground();
  std::vector<INPUT> inputs;
  for (wchar_t c : text) {
    inputs.push_back(Key(0, c, false));
    inputs.push_back(Key(0, c, true));
  }
  SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
  Pump();
}

void RightClickAt(POINT p) {
  KeepForeground();
  testsupport::MoveCursorTo(p.x, p.y);
  INPUT in[3]{};
  for (INPUT& i : in) i.type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE;
  in[1].mi.dwFlags = MOUSEEVENTF_RIGHTDOWN;
  in[2].mi.dwFlags = MOUSEEVENTF_RIGHTUP;
  SendInput(3, in, sizeof(INPUT));
  Pump();
}

bool PeerSetClipboard(const std::wstring& text) {
  testsupport::TTempFolder temp;
  const std::wstring file = temp.File(L"clip.txt");
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(h, text.data(), DWORD(text.size() * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(h);
  return testsupport::RunPeerServing(L"clipset \"" + file + L"\"") == 0;
}

std::wstring PeerGetClipboard() {
  testsupport::TTempFolder temp;
  const std::wstring file = temp.File(L"clip.txt");
  if (testsupport::RunPeerServing(L"clipget \"" + file + L"\"") != 0) return L"<peer failed>";
  std::string bytes = testsupport::ReadFileBytes(file);
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

class SEditForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::BindPixwellForTests(); }
  void SetUp() override {
    StartApplication(std::make_unique<TEditTestApp>());
    Application()->UpdateClock();
    InstallSetupTexts();
    FontBytes = testsupport::ReadFileBytes(L"Z:\\usr\\share\\fonts\\truetype\\paratype\\PTS55F.ttf");
    ASSERT_FALSE(FontBytes.empty()) << "fonts-paratype is installed by scripts/setup";
    ASSERT_TRUE(CreateFontsLibrary().AddCustomFont(L"PT Sans", FontBytes.data(), uint32_t(FontBytes.size()), false,
                                                   false));
    Form.reset(CreateForm<TEditForm>(Id("TDialogFormSkin", "MessageForm"), nullptr));
    Form->SetWindowBounds({100, 80, 540, 420}, true);
    Edit = CreateElement<TEdit>(Id("TEditSkin", "Edit"), Form.get());
    Edit->SetBounds({30, 50, 330, 86});
    Memo = CreateElement<TMemo>(Id("TEditSkin", "Memo"), Form.get());
    Memo->SetBounds({30, 110, 330, 230});
    Bar = CreateElement<TScrollBar>(Id("TScrollbarSkin", "Scrollbar"), Form.get());
    Memo->SetScrollBar(Bar);
    Edit->MenuShower = [this](TCustomEdit&, const std::vector<TEditMenuEntry>& entries, TPoint) {
      Shown = entries;
      ++Menus;
    };
    Form->Show();
    GFormWindow = Form->WindowHandle();
    SetForegroundWindow(Form->WindowHandle());
    SetFocus(Form->WindowHandle());
    Form->SetFocusedControl(Edit);
    Pump();
  }
  void TearDown() override {
    GFormWindow = nullptr;
    Form.reset();
    FreeApplication();
    FreeFontsLibrary();
  }
  bool HasFocus() { return GetForegroundWindow() == Form->WindowHandle(); }
  POINT Center(const TVisualElement& e) {
    return {Form->Origin.x + (e.BoundsRect.left + e.BoundsRect.right) / 2,
            Form->Origin.y + (e.BoundsRect.top + e.BoundsRect.bottom) / 2};
  }

  std::string FontBytes;
  std::unique_ptr<TEditForm> Form;
  TEdit* Edit = nullptr;
  TMemo* Memo = nullptr;
  TScrollBar* Bar = nullptr;
  std::vector<TEditMenuEntry> Shown;
  int Menus = 0;
};

TEST_F(SEditForm, TypingSelectingUndoAndDeleteRuns) {
  if (!HasFocus()) GTEST_SKIP() << "the display gives no focus";
  struct TStep {
    const char* Name;
    std::vector<std::vector<WORD>> Chords;
    const wchar_t* Text;
    const wchar_t* Selected;
  } steps[] = {
      {"typed", {{'H'}, {'E'}, {'L'}, {'L'}, {'O'}}, L"hello", L""},
      {"Shift+Right twice from Home", {{VK_HOME}, {VK_SHIFT, VK_RIGHT}, {VK_SHIFT, VK_RIGHT}}, L"hello", L"he"},
      {"x replaces the selection", {{'X'}}, L"xllo", L""},
      {"first undo removes the x", {{VK_CONTROL, 'Z'}}, L"llo", L""},
      {"second undo puts it back", {{VK_CONTROL, 'Z'}}, L"xllo", L""},
      {"three Deletes from the start", {{VK_HOME}, {VK_DELETE}, {VK_DELETE}, {VK_DELETE}}, L"o", L""},
      {"undo restores them in order", {{VK_CONTROL, 'Z'}}, L"xllo", L""},
  };
  const std::wstring greeting = L"\x043F\x0440\x0438\x0432\x0435\x0442";
  // Another program's window can take the foreground while the keys are
  // typed (they then go to it), and a busy display can hand them over late:
  // a run that lost the foreground or went wrong is typed again on a new
  // edit, and the last of three runs is the one checked.
  std::vector<std::pair<std::wstring, std::wstring>> seen;
  bool kept = true;  // through the whole run
  testsupport::RetryInFront(Form->WindowHandle(), [&](int attempt) {
    if (attempt > 0) {
      Edit = CreateElement<TEdit>(Id("TEditSkin", "Edit"), Form.get());
      Edit->SetBounds({30, 50, 330, 86});
      SetForegroundWindow(Form->WindowHandle());
      Form->SetFocusedControl(Edit);
      Pump();
    }
    seen.clear();
    kept = true;
    for (const TStep& s : steps) {
      for (const auto& chord : s.Chords) {
        Chord(chord);
        kept = kept && HasFocus();
      }
      seen.emplace_back(Edit->GetText(), Edit->GetSelectedText());
    }
    Chord({VK_END});
    TypeUnicode(greeting);
    kept = kept && HasFocus();
    bool right = Edit->GetText() == L"xllo" + greeting;
    for (size_t i = 0; i < seen.size(); ++i)
      right = right && seen[i].first == steps[i].Text && seen[i].second == steps[i].Selected;
    return kept && right;
  });
  if (!kept) GTEST_SKIP() << "the display did not keep the focus on the form";
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, steps[i].Text) << steps[i].Name;
    EXPECT_EQ(seen[i].second, steps[i].Selected) << steps[i].Name;
  }
  EXPECT_EQ(Edit->GetText(), L"xllo" + greeting);
}

TEST_F(SEditForm, PasteFromAndCopyToAnotherProgram) {
  if (!HasFocus()) GTEST_SKIP() << "the display gives no focus";
  Edit->SetText(L"ab");
  Edit->MoveCaret({2, 0});
  ASSERT_TRUE(PeerSetClipboard(L"one\ttwo\r\nthree"));
  Chord({VK_CONTROL, 'V'});
  EXPECT_EQ(Edit->GetText(), L"abone  two") << "the first line only, TAB as two spaces";
  Chord({VK_HOME});
  Chord({VK_SHIFT, VK_END});
  Chord({VK_CONTROL, 'C'});
  EXPECT_EQ(PeerGetClipboard(), L"abone  two");

  Form->SetFocusedControl(Memo);
  Memo->SetText(L"");
  Pump();
  ASSERT_TRUE(PeerSetClipboard(L"one\ttwo\r\nthree"));
  Chord({VK_CONTROL, 'V'});
  EXPECT_EQ(Memo->GetText(), L"one  two\r\nthree") << "a memo keeps the break";
  Chord({VK_CONTROL, 'A'});
  Chord({VK_CONTROL, VK_INSERT});
  EXPECT_EQ(PeerGetClipboard(), L"one  two\r\nthree");
}

TEST_F(SEditForm, RightClickMenuFollowsSelectionAndReadOnly) {
  POINT on = Center(*Edit);
  if (WindowFromPoint(on) != Form->WindowHandle()) GTEST_SKIP() << "the display finds no window under the pointer";
  struct TCase {
    const char* Name;
    bool Select, ReadOnly;
    std::vector<std::pair<std::wstring, bool>> Entries;
  } cases[] = {
      {"nothing selected", false, false,
       {{L"CutItem", false}, {L"CopyItem", false}, {L"PasteItem", true}, {L"DeleteItem", false}, {L"", true},
        {L"SelectAllItem", true}}},
      {"a selection", true, false,
       {{L"CutItem", true}, {L"CopyItem", true}, {L"PasteItem", true}, {L"DeleteItem", true}, {L"", true},
        {L"SelectAllItem", true}}},
      {"read only with a selection", true, true, {{L"CopyItem", true}, {L"", true}, {L"SelectAllItem", true}}},
  };
  for (const TCase& c : cases) {
    Edit->SetText(L"some words");
    Edit->ReadOnly = c.ReadOnly;
    if (c.Select) Edit->SelectAll();
    int before = Menus;
    RightClickAt(on);
    ASSERT_EQ(Menus, before + 1) << c.Name;
    std::vector<std::pair<std::wstring, bool>> got;
    for (const TEditMenuEntry& e : Shown) got.emplace_back(e.Name, e.Enabled);
    EXPECT_EQ(got, c.Entries) << c.Name;
  }
}

TEST_F(SEditForm, RightClickOpensAPopUpMenuForm) {
  Edit->MenuShower = nullptr;
  POINT on = Center(*Edit);
  if (WindowFromPoint(on) != Form->WindowHandle()) GTEST_SKIP() << "the display finds no window under the pointer";
  struct TCase {
    const char* Name;
    bool Select, ReadOnly;
    const wchar_t* Expected;  // name:enabled, "-" for the separator
  } cases[] = {
      {"nothing selected", false, false, L"CutItem:0 CopyItem:0 PasteItem:1 DeleteItem:0 - SelectAllItem:1"},
      {"read only with a selection", true, true, L"CopyItem:1 - SelectAllItem:1"},
  };
  for (const TCase& c : cases) {
    Edit->SetText(L"some words");
    Edit->ReadOnly = c.ReadOnly;
    if (c.Select) Edit->SelectAll();
    RightClickAt(on);
    ASSERT_NE(nullptr, Edit->ContextMenu) << c.Name;
    TPopupMenuForm* shown = Edit->ContextMenu->Form();
    ASSERT_NE(nullptr, shown) << c.Name << ": a form shows the menu";
    EXPECT_TRUE(IsWindowVisible(shown->WindowHandle())) << c.Name;
    std::wstring got;
    for (const auto& item : Edit->ContextMenu->Items) {
      if (!got.empty()) got += L' ';
      got += item->IsSeparator() ? std::wstring(L"-") : item->Name + L":" + (item->Enabled ? L"1" : L"0");
      if (!item->IsSeparator()) {
        EXPECT_FALSE(item->Caption.empty()) << c.Name;
      }
    }
    EXPECT_EQ(got, c.Expected) << c.Name;
    ClosePopupMenus();
    Pump();
  }
}

TEST_F(SEditForm, PicturesOfAnEditWithASelectionAndOfAMemo) {
  Edit->SetText(L"C:\\Games\\VelClient");
  Edit->MoveCaret({3, 0});
  for (int i = 0; i < 6; ++i) Edit->KeyAction({kaRight, 1});
  std::wstring text;
  for (int i = 1; i <= 20; ++i) text += L"Line " + std::to_wstring(i) + L" of the licence text, long enough to wrap.\r\n";
  Memo->SetText(text);
  Form->SetFocusedControl(Edit);
  KeepForeground();
  Form->InvalidateAndPresent();
  Pump();
  // The focused selection's colour is drawn only while the form is active,
  // which another program's window can take away meanwhile.
  const bool active = HasFocus();
  TImage* buffer = Form->BackBuffer();
  ASSERT_NE(nullptr, buffer);
  // The selection colour shows inside the edit.
  int selected = 0;
  const TRect& r = Edit->BoundsRect;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) selected += (buffer->GetPixel(x, y) & 0xFFFFFF) == 0xADD1FA;
  if (active) {
    EXPECT_GT(selected, 20);
  }
  EXPECT_GT(Memo->Text.Count(), 20) << "the long lines were wrapped by the paint";
  EXPECT_TRUE(Bar->Visible);
  testsupport::SavePicture(*buffer, L"seditForm-edit-and-memo");
  const std::wstring saved = GetExeFolder() + L"setupui-pictures\\seditForm-edit-and-memo.png";
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(saved.c_str()));
}

// A right-to-left form: the focused edit edits mirrored. Typed text runs
// left to right at the edit's mirrored place, a click there puts the caret
// on the column under the pointer, and Shift+End selects from it, drawn in
// the selection colour inside the mirrored bounds; the memo's bar shows at
// its mirrored left edge.
TEST_F(SEditForm, RightToLeftFormEditsMirrored) {
  if (!HasFocus()) GTEST_SKIP() << "the display gives no focus";
  Form->SetRightToLeft(true);
  std::wstring text;
  for (int i = 1; i <= 20; ++i) text += L"Line " + std::to_wstring(i) + L" of the licence text, long enough to wrap.\r\n";
  Memo->SetText(text);
  const int32_t w = Form->GetWidthPx();
  const TRect& r = Edit->BoundsRect;
  const int32_t textLeft = w - r.right + Form->GetSkinRect(Edit->EditSkin().TextMargins).left;
  for (int attempt = 0;; ++attempt) {
    Edit->SetText(L"");
    Form->SetFocusedControl(Edit);
    TypeUnicode(L"hello world");
    ASSERT_TRUE(Edit->IsMirroredEditing());
    const POINT column3{Form->Origin.x + textLeft + Edit->PosToX({3, 0}) + 1, Form->Origin.y + (r.top + r.bottom) / 2};
    KeepForeground();
    ASSERT_TRUE(testsupport::MoveCursorTo(column3.x, column3.y));
    INPUT click[2]{};
    for (INPUT& i : click) i.type = INPUT_MOUSE;
    click[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    click[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, click, sizeof(INPUT));
    Pump();
    Chord({VK_SHIFT, VK_END});
    const bool kept = HasFocus();
    const bool right = Edit->GetText() == L"hello world" && Edit->GetSelectedText() == L"lo world";
    if (!kept && attempt == 2) GTEST_SKIP() << "the display did not keep the focus on the form";
    if (!(kept && right) && attempt < 2) continue;
    EXPECT_EQ(Edit->GetText(), L"hello world");
    EXPECT_EQ(Edit->GetSelectedText(), L"lo world") << "from the clicked column to the end";
    break;
  }
  Form->InvalidateAndPresent();
  Pump();
  TImage* buffer = Form->BackBuffer();
  ASSERT_NE(nullptr, buffer);
  int32_t first = -1, last = -1;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = 0; x < buffer->Width; ++x)
      if ((buffer->GetPixel(x, y) & 0xFFFFFF) == 0xADD1FA) {
        if (first < 0 || x < first) first = x;
        last = std::max(last, x);
      }
  if (HasFocus()) {
    EXPECT_GE(first, textLeft + Edit->PosToX({3, 0}) - 1) << "the selection starts at the clicked column";
    EXPECT_LE(last, textLeft + Edit->PosToX({11, 0}) + 1);
    EXPECT_LT(last, w - r.left) << "inside the mirrored bounds";
  }
  EXPECT_TRUE(Bar->Visible);
  const TRect bar = Bar->BoundsRect, memo = Memo->BoundsRect;
  // Shown mirrored: inside the mirrored memo, at its left edge.
  EXPECT_GE(w - bar.right, w - memo.right);
  EXPECT_LE(w - bar.left, w - memo.right + 30);
  EXPECT_TRUE(Bar->ContainsPoint({w - bar.right + 1, (bar.top + bar.bottom) / 2}));
  testsupport::SavePicture(*buffer, L"seditForm-right-to-left");
  Form->SetRightToLeft(false);
}

}  // namespace
