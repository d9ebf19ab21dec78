// The UI-test recorder on a real skinned form. With an injected clock: the
// script line of each kind of press (left, right, middle, double click),
// the chains of ids from the form down to the deepest provider under the
// point (a list row's line ends with its text), the name chain with its
// escaped quotes when an id cannot be read, and the "-----" line at the
// first press and again after a gap of 60 seconds or more. Through the
// display's pointer (SendInput) with the application's switch set: presses
// and a double click append their lines to the program's
// "UIAutomationCreator.log"; without the switch nothing is written.
#include "setup/ui/sautomationcreator.h"

#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "setup/ui/sinput.h"
#include "tests/setupui/AutomationFormFixture.h"

namespace {

using namespace automationtest;

// A provider whose automation id cannot be read.
class TNoIdAutomation : public TVisualElementAutomation {
 public:
  using TVisualElementAutomation::TVisualElementAutomation;
  void GetName(std::wstring& text) override { text = L"say \"hi\""; }
  HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID id, VARIANT* value) override {
    if (id == uiaAutomationIdProperty) {
      VariantInit(value);
      return E_FAIL;
    }
    return TVisualElementAutomation::GetPropertyValue(id, value);
  }
};

class TNoIdControl : public TDialogControl {
 public:
  std::wstring ClassName() const override { return L"TNoIdControl"; }
  IRawElementProviderSimple* CreateAutomationProvider() override { return new TNoIdAutomation(this); }
};

// The file's lines (without the byte-order mark).
std::vector<std::wstring> FileLines(const std::wstring& path) {
  std::wstring text = Utf8ToText(testsupport::ReadFileBytes(path));
  if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

std::string Narrow(const std::wstring& text) { return TextToUtf8(text); }

class SAutomationCreator : public AutomationForm {
 protected:
  POINT RowCenter(int row) {
    const TRect r = List->GetItemRect(row);
    return {Form->Origin.x + (r.left + r.right) / 2, Form->Origin.y + (r.top + r.bottom) / 2};
  }
  std::wstring Q(const std::wstring& text) { return L"\"" + text + L"\""; }
  std::wstring ById(std::initializer_list<std::wstring> ids, const wchar_t* action) {
    std::wstring chain;
    for (const std::wstring& id : ids) chain = JoinNonEmpty(chain, Q(id), L", ");
    return L"PHCommon.GetPHElementByAutoId(true, " + chain + L")" + action;
  }
};

TEST_F(SAutomationCreator, ScriptLinesWithInjectedClock) {
  testsupport::TTempFolder folder;
  int64_t now = 1000;
  TUIALog log(folder.File(L"UIAutomationCreator.log"), [&] { return now; });
  auto* noId = Make<TNoIdControl>(Form.get(), "TButtonSkin", "DialogButton", {270, 210, 400, 240});
  const struct {
    const char* What;
    int64_t Time;
    TVisualElement* Pressed;
    POINT At;
    TMouseRecord Rec;
    std::vector<std::wstring> Lines;  // after an optional "-----" line
    bool Separator;
  } cases[] = {
      {"left press on a list row: the row's line ends with its text", 1000, List, RowCenter(0), {1, false},
       {ById({Form->Name, List->Name, L"ListItem0"}, L".PHClick();") + L" // alpha"}, true},
      {"right press 10 s later", 1010, Ok, ScreenCenter(*Ok), {2, false},
       {ById({Form->Name, Ok->Name}, L".RightClick();") + L" // Install"}, false},
      {"double click 65 s later", 1075, Check, ScreenCenter(*Check), {1, true},
       {ById({Form->Name, Check->Name}, L".DoubleClick();") + L" // Start the game"}, true},
      {"middle press on a control without a name", 1080, Plain, ScreenCenter(*Plain), {3, false},
       {ById({Form->Name, Plain->Name}, L".MiddleClick();")}, false},
      {"another button", 1090, Plain, ScreenCenter(*Plain), {4, false},
       {ById({Form->Name, Plain->Name}, L";")}, false},
      {"no element under the point below the pressed panel", 1100, Panel,
       {Form->Origin.x + 200, Form->Origin.y + 320}, {1, false},
       {ById({Form->Name, Panel->Name}, L".PHClick();")}, false},
      {"an id that cannot be read: the name chain, quotes escaped", 1200, noId, ScreenCenter(*noId), {1, false},
       {ById({Form->Name}, L".PHClick();") + L" // say \"hi\"",
        L"PHCommon.GetPHElementByName(true, @\"Automation \\\"sheet\\\"\", @\"say \\\"hi\\\"\").PHClick();", L""},
       true},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    now = c.Time;
    log.RecordClick({c.At.x, c.At.y}, c.Rec, *c.Pressed);
    const std::vector<std::wstring> lines = FileLines(log.FileName());
    ASSERT_GE(lines.size(), seen + c.Lines.size());
    size_t at = seen;
    if (c.Separator) {
      ASSERT_EQ(lines.size(), seen + c.Lines.size() + 1);
      EXPECT_NE(std::wstring::npos, lines[at].find(L"-----")) << Narrow(lines[at]);
      EXPECT_GT(lines[at].size(), 10u) << "a timestamped line";
      ++at;
    } else {
      ASSERT_EQ(lines.size(), seen + c.Lines.size()) << "no \"-----\" line within a minute";
    }
    for (const std::wstring& expected : c.Lines) EXPECT_EQ(Narrow(expected), Narrow(lines[at++]));
    seen = lines.size();
    EXPECT_EQ(c.Time, log.LastLineTime);
  }
}

TEST_F(SAutomationCreator, PressesThroughTheDisplayAppendLinesWhileSwitchedOn) {
  const std::wstring file = GetUIALog().FileName();
  DeleteFileW(file.c_str());
  const POINT ok = ScreenCenter(*Ok), check = ScreenCenter(*Check), row = RowCenter(2);
  if (WindowFromPoint(ok) != Form->WindowHandle()) GTEST_SKIP() << "the form is not in front at its own point";
  auto mouse = [](DWORD flags) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    return in;
  };
  auto click = [&](POINT p, DWORD down, DWORD up, int times) {
    testsupport::RetryInFront(Form->WindowHandle(), [&](int) {
      testsupport::MoveCursorTo(p.x, p.y);
      std::vector<INPUT> inputs{mouse(MOUSEEVENTF_MOVE)};
      for (int i = 0; i < times; ++i) {
        inputs.push_back(mouse(down));
        inputs.push_back(mouse(up));
      }
      SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
      testsupport::PumpFor(200);
      return GetForegroundWindow() == Form->WindowHandle();
    });
  };
  // Switched off: nothing is recorded (a press elsewhere, which makes no
  // double click with the next).
  click(ScreenCenter(*Plain), MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, 1);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(file.c_str()));
  Application()->RecordUIAutomation = true;
  click(ok, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, 1);
  click(check, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, 1);
  click(row, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, 2);
  Application()->RecordUIAutomation = false;
  const std::vector<std::wstring> lines = FileLines(file);
  DeleteFileW(file.c_str());
  auto has = [&](const std::wstring& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  std::string all;
  for (const std::wstring& line : lines) all += Narrow(line) + "\n";
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::wstring::npos, lines[0].find(L"-----")) << all;
  EXPECT_TRUE(has(ById({Form->Name, Ok->Name}, L".PHClick();") + L" // Install")) << all;
  EXPECT_TRUE(has(ById({Form->Name, Check->Name}, L".RightClick();") + L" // Start the game")) << all;
  const std::wstring rowLine = ById({Form->Name, List->Name, L"ListItem2"}, L".PHClick();") + L" // gamma";
  EXPECT_TRUE(has(rowLine)) << all;
  EXPECT_TRUE(has(ById({Form->Name, List->Name, L"ListItem2"}, L".DoubleClick();") + L" // gamma")) << all;
  EXPECT_EQ(5u, lines.size()) << all;
}

}  // namespace
