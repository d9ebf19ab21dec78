// The element providers of a real skinned form, read the way UI Automation
// reads them: the form's and a plain element's properties, the tree walk
// (siblings asked of the parent, nothing past either end, an unknown
// direction logged), runtime ids, the clickable point refused for a
// control covered by a real second window and for a hidden control inside
// a visible panel (with the log lines that say why), WM_GETOBJECT, and the
// detach: once the form's window is gone a held provider answers
// UIA_E_ELEMENTNOTAVAILABLE, WM_GETOBJECT answers 0, and once the form is
// freed no provider of its tree is left alive.
#include "tests/setupui/AutomationFormFixture.h"

#include <iostream>

#include "setup/ui/spopupmenu.h"

namespace {

using namespace automationtest;

using SAutomations = AutomationForm;

TEST_F(SAutomations, FormProviderAnswersAsTheWindow) {
  auto form = Provider(*Form);
  ProviderOptions options{};
  EXPECT_EQ(S_OK, form->get_ProviderOptions(&options));
  EXPECT_EQ(114, int(options));
  EXPECT_EQ(uiaWindowControl, Property(form.Get(), uiaControlTypeProperty).Number);
  EXPECT_EQ(L"Automation \"sheet\"", Text(form.Get(), uiaNameProperty));
  EXPECT_EQ(int32_t(reinterpret_cast<intptr_t>(Form->WindowHandle())),
            Property(form.Get(), uiaNativeWindowHandleProperty).Number);
  EXPECT_EQ(L"TAutomationForm", Text(form.Get(), uiaClassNameProperty));
  EXPECT_EQ(L"TFormAutomation", Text(form.Get(), uiaProviderDescriptionProperty));
  EXPECT_EQ(L"SG", Text(form.Get(), uiaFrameworkIdProperty));
  EXPECT_TRUE(RuntimeId(form.Get()).empty()) << "UI Automation takes the window's own id";
  // Only a form has a host provider: the one UI Automation makes for the
  // window, when it is there at all.
  TRef<IRawElementProviderSimple> host;
  const HRESULT hostResult = form->get_HostRawElementProvider(host.Out());
  EXPECT_TRUE(hostResult == S_OK || hostResult == S_FALSE) << std::hex << hostResult;
  auto fragment = As<IRawElementProviderFragment>(form.Get(), IID_IRawElementProviderFragment);
  TRef<IRawElementProviderFragmentRoot> root;
  EXPECT_EQ(S_OK, fragment->get_FragmentRoot(root.Out()));
  EXPECT_FALSE(root);
  TRef<IRawElementProviderFragment> parent;
  EXPECT_EQ(S_FALSE, fragment->Navigate(NavigateDirection_Parent, parent.Out()));
  EXPECT_FALSE(parent);
  EXPECT_TRUE(Pattern(form.Get(), uiaWindowPattern));
  EXPECT_TRUE(Pattern(form.Get(), uiaTransformPattern));
  EXPECT_FALSE(Pattern(form.Get(), uiaInvokePattern));
  EXPECT_FALSE(Pattern(form.Get(), 10004)) << "a pattern id outside the table";
  auto fromPoint = As<IRawElementProviderFragmentRoot>(form.Get(), IID_IRawElementProviderFragmentRoot);
  TRef<IRawElementProviderFragment> found;
  EXPECT_EQ(S_FALSE, fromPoint->ElementProviderFromPoint(200, 200, found.Out()));
  EXPECT_FALSE(found);
  // The window pattern: a minimise box but no maximise box, ready for input.
  auto window = As<IWindowProvider>(form.Get(), IID_UiaWindowProvider);
  BOOL flag = TRUE;
  EXPECT_EQ(S_OK, window->get_CanMaximize(&flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(S_OK, window->get_CanMinimize(&flag));
  EXPECT_TRUE(flag);
  WindowVisualState visual = WindowVisualState_Minimized;
  EXPECT_EQ(S_OK, window->get_WindowVisualState(&visual));
  EXPECT_EQ(WindowVisualState_Normal, visual);
  WindowInteractionState interaction = WindowInteractionState_Running;
  EXPECT_EQ(S_OK, window->get_WindowInteractionState(&interaction));
  EXPECT_EQ(WindowInteractionState_ReadyForUserInteraction, interaction);
  auto transform = As<ITransformProvider>(form.Get(), IID_UiaTransformProvider);
  EXPECT_EQ(S_FALSE, transform->Move(0, 0));
  EXPECT_EQ(S_FALSE, transform->Resize(10, 10));
  // An id outside the property table: S_FALSE, nothing written.
  const TProperty rect = Property(form.Get(), 30001);
  EXPECT_EQ(S_FALSE, rect.Result);
  EXPECT_EQ(VT_EMPTY, rect.Type);
}

TEST_F(SAutomations, PlainElementHasTheBaseAnswers) {
  auto plain = Provider(*Plain);
  EXPECT_EQ(uiaCustomControl, Property(plain.Get(), uiaControlTypeProperty).Number);
  EXPECT_EQ(L"", Text(plain.Get(), uiaNameProperty));
  EXPECT_EQ(Plain->Name, Text(plain.Get(), uiaAutomationIdProperty));
  EXPECT_FALSE(Plain->Name.empty());
  EXPECT_EQ(L"TPlainControl", Text(plain.Get(), uiaClassNameProperty));
  EXPECT_EQ(L"TVisualElementAutomation", Text(plain.Get(), uiaProviderDescriptionProperty));
  EXPECT_EQ(0, Property(plain.Get(), uiaNativeWindowHandleProperty).Number);
  EXPECT_TRUE(Property(plain.Get(), uiaIsEnabledProperty).Flag);
  EXPECT_TRUE(Property(plain.Get(), uiaIsContentElementProperty).Flag);
  EXPECT_TRUE(Property(plain.Get(), uiaIsControlElementProperty).Flag);
  EXPECT_FALSE(Property(plain.Get(), uiaIsPasswordProperty).Flag);
  EXPECT_EQ(VT_BSTR, Property(plain.Get(), uiaItemStatusProperty).Type);
  // [UiaAppendRuntimeId, n] with the provider's own number.
  EXPECT_EQ((std::vector<int32_t>{3, Impl(plain.Get())->RuntimeId()}), RuntimeId(plain.Get()));
  EXPECT_GT(Impl(Provider(*Ok).Get())->RuntimeId(), Impl(plain.Get())->RuntimeId()) << "numbered in order made";
  TRef<IRawElementProviderSimple> host;
  EXPECT_EQ(S_OK, plain->get_HostRawElementProvider(host.Out()));
  EXPECT_FALSE(host);
  // Its fragment root is the form's provider, its rectangle the screen's.
  auto fragment = As<IRawElementProviderFragment>(plain.Get(), IID_IRawElementProviderFragment);
  TRef<IRawElementProviderFragmentRoot> root;
  EXPECT_EQ(S_OK, fragment->get_FragmentRoot(root.Out()));
  EXPECT_EQ(Impl(Form->GetAutomationProvider()), Impl(root.Get()));
  UiaRect r{};
  EXPECT_EQ(S_OK, fragment->get_BoundingRectangle(&r));
  EXPECT_EQ(Form->Origin.x + Plain->BoundsRect.left, r.left);
  EXPECT_EQ(Form->Origin.y + Plain->BoundsRect.top, r.top);
  EXPECT_EQ(Plain->GetWidthPx(), r.width);
  EXPECT_EQ(Plain->GetHeightPx(), r.height);
  // Keyboard focus follows the form's focused control.
  Form->SetFocusedControl(Ok);
  EXPECT_TRUE(Property(Provider(*Ok).Get(), uiaHasKeyboardFocusProperty).Flag);
  EXPECT_FALSE(Property(plain.Get(), uiaHasKeyboardFocusProperty).Flag);
  EXPECT_EQ(S_FALSE, fragment->SetFocus());
}

TEST_F(SAutomations, NavigationWalksTheTreeAndStopsAtTheEnds) {
  auto form = As<IRawElementProviderFragment>(Provider(*Form).Get(), IID_IRawElementProviderFragment);
  // From the first child over every next sibling: the form's children in
  // order, then nil with S_FALSE.
  TRef<IRawElementProviderFragment> current;
  ASSERT_EQ(S_OK, form->Navigate(NavigateDirection_FirstChild, current.Out()));
  std::vector<TVisualElement*> walked;
  while (current) {
    walked.push_back(Impl(current.Get())->Element());
    TRef<IRawElementProviderFragment> next;
    const HRESULT result = current->Navigate(NavigateDirection_NextSibling, next.Out());
    if (!next) {
      EXPECT_EQ(S_FALSE, result);
    }
    current = std::move(next);
  }
  EXPECT_EQ(Form->Children, walked);
  // Previous sibling of the first child, parent of a child, last child.
  auto first = As<IRawElementProviderFragment>(Provider(*Form->Children.front()).Get(),
                                               IID_IRawElementProviderFragment);
  TRef<IRawElementProviderFragment> found;
  EXPECT_EQ(S_FALSE, first->Navigate(NavigateDirection_PreviousSibling, found.Out()));
  EXPECT_FALSE(found);
  EXPECT_EQ(S_OK, first->Navigate(NavigateDirection_Parent, found.Out()));
  EXPECT_EQ(Form.get(), Impl(found.Get())->Element());
  EXPECT_EQ(S_OK, form->Navigate(NavigateDirection_LastChild, found.Out()));
  EXPECT_EQ(Form->Children.back(), Impl(found.Get())->Element());
  // A leaf has no first child.
  auto label = As<IRawElementProviderFragment>(Provider(*Hidden).Get(), IID_IRawElementProviderFragment);
  EXPECT_EQ(S_FALSE, label->Navigate(NavigateDirection_FirstChild, found.Out()));
  EXPECT_FALSE(found);
  // An unknown direction: nil, S_FALSE and its Debug line.
  EXPECT_EQ(S_FALSE, first->Navigate(NavigateDirection(7), found.Out()));
  EXPECT_FALSE(found);
  EXPECT_TRUE(Log->Has(L"Debug: sautomation: Unimplemented Navigate direction 7"));
  // The framework's own walk answers the same tree.
  auto nav = As<IVisualElementNavigation>(Provider(*Panel).Get(), IID_VisualElementNavigation);
  EXPECT_EQ(1, nav->GetChildCount());
  EXPECT_EQ(Form->ChildIndex(Panel), nav->GetIndexInParent());
}

TEST_F(SAutomations, ClickablePointIsRefusedForACoveredOrHiddenElement) {
  const POINT center = ScreenCenter(*Plain);
  if (WindowFromPoint(center) != Form->WindowHandle()) GTEST_SKIP() << "the form is not in front at its own point";
  auto plain = Provider(*Plain);
  const TProperty open = Property(plain.Get(), uiaClickablePointProperty);
  ASSERT_EQ(S_OK, open.Result);
  EXPECT_EQ((std::vector<double>{double(center.x), double(center.y)}), open.Doubles);
  // A real second window over the control.
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VelAutomationCover";
  RegisterClassW(&wc);
  HWND cover = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"cover", WS_POPUP | WS_VISIBLE,
                               center.x - 30, center.y - 20, 60, 40, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_TRUE(cover);
  testsupport::PumpFor(100);
  const TProperty covered = Property(plain.Get(), uiaClickablePointProperty);
  EXPECT_EQ(S_OK, covered.Result);
  EXPECT_EQ(VT_EMPTY, covered.Type);
  EXPECT_TRUE(Log->Has(L"Message: GetClickablePoint: window " + Form->Name + L" is covered by window HWND: " +
                       std::to_wstring(reinterpret_cast<uintptr_t>(cover))));
  DestroyWindow(cover);
  // A hidden control inside the visible panel: the visibility stack names
  // the control first and the form last.
  const TProperty hidden = Property(Provider(*Hidden).Get(), uiaClickablePointProperty);
  EXPECT_EQ(VT_EMPTY, hidden.Type);
  EXPECT_TRUE(Log->Has(L"Message: GetClickablePoint: element " + Hidden->Name + L" : TPlainControl is invisible:"));
  const std::wstring stack = L"Message: Visibility stack:\r\n" + Hidden->Name + L" : TPlainControl visible=False\r\n" +
                             Panel->Name + L" : TPanel visible=True\r\n" + Form->Name +
                             L" : TAutomationForm visible=True";
  EXPECT_TRUE(Log->Has(stack)) << "no line " << std::string(stack.begin(), stack.end());
  // A disabled control.
  Plain->SetEnabled(false);
  EXPECT_EQ(VT_EMPTY, Property(plain.Get(), uiaClickablePointProperty).Type);
  EXPECT_TRUE(Log->Has(L"GetClickablePoint: element " + Plain->Name + L" : TPlainControl is disabled"));
}

TEST_F(SAutomations, MenuRowsNameTheirItemsAndInvokeEnabledOnes) {
  std::vector<std::wstring> clicked;
  TPopupMenu menu;
  for (const wchar_t* caption : {L"Open", L"-", L"Disabled"}) {
    TMenuItem& item = menu.AddItem(caption, [&clicked](TMenuItem& sender) { clicked.push_back(sender.Caption); });
    item.Enabled = std::wstring(caption) != L"Disabled";
  }
  PopupMenu(Form.get(), menu, {40, 40, 40, 40}, 0);
  testsupport::PumpFor(40);
  ASSERT_NE(nullptr, menu.Form());
  const std::vector<TMenuItemElement*> rows = menu.Form()->Rows();
  std::vector<TRef<IRawElementProviderSimple>> providers;
  for (TMenuItemElement* row : rows) providers.push_back(Provider(*row));
  std::vector<std::wstring> names;
  for (auto& p : providers) {
    EXPECT_EQ(uiaMenuItemControl, Property(p.Get(), uiaControlTypeProperty).Number);
    EXPECT_EQ(L"TMenuItemElementAutomation", Text(p.Get(), uiaProviderDescriptionProperty));
    names.push_back(Text(p.Get(), uiaNameProperty));
  }
  EXPECT_EQ((std::vector<std::wstring>{L"Open", L"", L"Disabled"}), names) << "a separator has no name";
  // A disabled item does nothing; an enabled one is chosen as a click
  // chooses it (the menu closes, the click follows).
  EXPECT_EQ(S_OK, As<IInvokeProvider>(Pattern(providers.back().Get(), uiaInvokePattern).Get(),
                                      IID_UiaInvokeProvider)->Invoke());
  testsupport::PumpFor(60);
  EXPECT_TRUE(clicked.empty());
  EXPECT_EQ(S_OK, As<IInvokeProvider>(Pattern(providers.front().Get(), uiaInvokePattern).Get(),
                                      IID_UiaInvokeProvider)->Invoke());
  testsupport::PumpFor(100);
  EXPECT_EQ((std::vector<std::wstring>{L"Open"}), clicked);
}

TEST_F(SAutomations, WmGetObjectHandsOutTheFormProviderUntilReleased) {
  // UI Automation's root id and the client id make the form's provider on
  // that request and hand it to the platform's library (wine's answers a
  // marshalled reference); other ids are left to the default handling.
  EXPECT_EQ(0, SendMessageW(Form->WindowHandle(), WM_GETOBJECT, 0, LPARAM(OBJID_WINDOW)));
  EXPECT_EQ(nullptr, Form->AutomationProvider);
  EXPECT_NE(0, SendMessageW(Form->WindowHandle(), WM_GETOBJECT, 0, LPARAM(UiaRootObjectId)));
  EXPECT_NE(nullptr, Form->AutomationProvider);
  SendMessageW(Form->WindowHandle(), WM_GETOBJECT, 0, LPARAM(OBJID_CLIENT));
  // Released while the window still exists: nothing is handed out again.
  Form->ReleaseAutomation();
  EXPECT_EQ(nullptr, Form->AutomationProvider);
  EXPECT_EQ(0, SendMessageW(Form->WindowHandle(), WM_GETOBJECT, 0, LPARAM(UiaRootObjectId)));
  EXPECT_EQ(0, SendMessageW(Form->WindowHandle(), WM_GETOBJECT, 0, LPARAM(OBJID_CLIENT)));
  EXPECT_EQ(nullptr, Form->AutomationProvider);
}

TEST_F(SAutomations, ReleasedFormDetachesHeldProvidersAndFreesTheRest) {
  auto button = Provider(*Ok);
  auto form = Provider(*Form);
  auto panelChild = Provider(*Hidden);
  Provider(*Panel);
  EXPECT_EQ(4, LiveAutomationProvidersForTest());
  Form->DestroyWindowHandle();
  EXPECT_TRUE(Form->AutomationReleased);
  EXPECT_EQ(nullptr, Ok->AutomationProvider);
  EXPECT_EQ(3, LiveAutomationProvidersForTest()) << "the panel's provider, held by nobody else, is gone";
  for (IRawElementProviderSimple* held : {button.Get(), form.Get(), panelChild.Get()}) {
    EXPECT_EQ(UIA_E_ELEMENTNOTAVAILABLE, Property(held, uiaNameProperty).Result);
    TRef<IRawElementProviderFragment> next;
    auto fragment = As<IRawElementProviderFragment>(held, IID_IRawElementProviderFragment);
    EXPECT_EQ(UIA_E_ELEMENTNOTAVAILABLE, fragment->Navigate(NavigateDirection_NextSibling, next.Out()));
    UiaRect r{};
    EXPECT_EQ(UIA_E_ELEMENTNOTAVAILABLE, fragment->get_BoundingRectangle(&r));
    EXPECT_EQ(2u, RuntimeId(held).size()) << "the runtime id is answered also when detached";
  }
  EXPECT_TRUE(Log->Has(L"Debug: sautomation: Access to detached:TFormAutomation"));
  EXPECT_TRUE(Log->Has(L"Debug: sautomation: Access to detached:TVisualElementAutomation"));
  auto window = As<IWindowProvider>(form.Get(), IID_UiaWindowProvider);
  EXPECT_EQ(UIA_E_ELEMENTNOTAVAILABLE, window->Close());
  window.Reset();
  // No provider any more for the released form.
  EXPECT_EQ(0, Form->Perform(WM_GETOBJECT, 0, LPARAM(UiaRootObjectId)));
  EXPECT_EQ(nullptr, Form->AutomationProvider);
  // The freed form leaves only the providers still held here, which keep
  // answering without reaching it.
  Form.reset();
  EXPECT_EQ(3, LiveAutomationProvidersForTest());
  EXPECT_EQ(UIA_E_ELEMENTNOTAVAILABLE, Property(button.Get(), uiaNameProperty).Result);
  button.Reset();
  form.Reset();
  panelChild.Reset();
  EXPECT_EQ(0, LiveAutomationProvidersForTest());
}

TEST_F(SAutomations, FreedFormLeavesNoProviderAlive) {
  // Every element's provider made, as a full walk of a client makes them.
  std::vector<TVisualElement*> pending{Form.get()};
  while (!pending.empty()) {
    TVisualElement* e = pending.back();
    pending.pop_back();
    e->GetAutomationProvider();
    for (TVisualElement* child : e->Children) pending.push_back(child);
  }
  EXPECT_GT(LiveAutomationProvidersForTest(), 10);
  Form.reset();
  EXPECT_EQ(0, LiveAutomationProvidersForTest());
}

}  // namespace

namespace {

using namespace automationtest;

// Runs the checker program on the window while this thread serves the
// form's messages (the platform's library asks the form with WM_GETOBJECT
// from the other process); its lines, empty when it did not end within a
// minute.
std::vector<std::string> CheckerLines(HWND window) {
  testsupport::TTempFolder temp;
  const std::wstring out = temp.File(L"checker.txt");
  const std::wstring exe = std::wstring(VEL_BINARY_DIR) + L"\\AutomationPeer.exe";
  std::wstring command = L"\"" + exe + L"\" " + std::to_wstring(uintptr_t(window)) + L" \"" + out + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "AutomationPeer.exe does not start";
    return {};
  }
  bool ended = false;
  for (int rounds = 0; rounds < 6000 && !ended; ++rounds) {
    ended = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 10, QS_ALLINPUT) == WAIT_OBJECT_0;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  if (!ended) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::vector<std::string> lines;
  std::string text = testsupport::ReadFileBytes(out), line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

TEST_F(SAutomations, AnotherProcessReadsTheFormThroughThePlatform) {
  const std::vector<std::string> lines = CheckerLines(Form->WindowHandle());
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  std::cout << "checker:\n" << all;
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  // The form's own node, made by the platform's library from the provider
  // the form hands out for WM_GETOBJECT. Its children are not walked here:
  // wine's UiaNavigate does not answer, and the form's thread serving it
  // does not come back (the checker's "walk" mode shows it); the element
  // tree is covered in process by the tests above.
  EXPECT_TRUE(has("form ControlType=50032")) << all;
  EXPECT_TRUE(has("form Name=Automation \"sheet\"")) << all;
  EXPECT_TRUE(has("form AutomationId=TAutomationForm")) << all;
  EXPECT_TRUE(has("form FrameworkId=SG")) << all;
  EXPECT_TRUE(has("form ClassName=TAutomationForm")) << all;
}

}  // namespace
