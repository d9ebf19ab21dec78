// The controls' providers on a real skinned form: one table of the answers
// of every provider class (control type, name, automation id, runtime id,
// patterns offered), then the patterns as a test driver uses them: Invoke
// clicks a button once, Toggle changes an enabled check box and leaves a
// disabled one, a memo's value is its whole text, the gauge's "25%" and
// range numbers, the scroll bar's range, the list's grid with its scroll
// bar as child 0 and its rows as virtual children (the same row object
// each time, navigation from the bar into the rows and past the last), and
// a row that outlives its list box answering UIA_E_ELEMENTNOTAVAILABLE.
#include "setup/ui/selementsautomations.h"
#include "tests/setupui/AutomationFormFixture.h"

namespace {

using namespace automationtest;

using SElementsAutomations = AutomationForm;

// The patterns a provider offers, as the letters of this table in order.
std::string Patterns(IRawElementProviderSimple* provider) {
  const struct {
    int32_t Id;
    char Letter;
  } table[] = {{uiaInvokePattern, 'I'},    {uiaValuePattern, 'V'},  {uiaRangeValuePattern, 'R'},
               {uiaGridPattern, 'G'},      {uiaGridItemPattern, 'g'}, {uiaWindowPattern, 'W'},
               {uiaTextPattern, 'X'},      {uiaTogglePattern, 'T'}, {uiaTransformPattern, 'F'},
               {uiaExpandCollapsePattern, 'E'}};
  std::string letters;
  for (const auto& p : table)
    if (Pattern(provider, p.Id)) letters += p.Letter;
  return letters;
}

TRef<IRawElementProviderSimple> Row(IRawElementProviderSimple* list, int row) {
  TRef<IRawElementProviderSimple> found;
  EXPECT_EQ(S_OK, As<IGridProvider>(list, IID_UiaGridProvider)->GetItem(row, 0, found.Out()));
  return found;
}

TEST_F(SElementsAutomations, EveryProviderClassAnswersItsTable) {
  auto* image = CreateElement<TImageElement>(0, Form.get());
  image->SetBoundsPx({300, 220, 340, 260});
  auto list = Provider(*List);
  auto row0 = Row(list.Get(), 0);
  const struct {
    const char* What;
    IRawElementProviderSimple* Provider;
    std::wstring Class;
    int32_t ControlType;
    std::wstring Name;
    std::wstring AutomationId;
    std::string Patterns;
  } cases[] = {
      {"button", Provider(*Ok).Get(), L"TButtonAutomation", 50000, L"Install", Ok->Name, "IT"},
      {"roller", Provider(*Bar->Roller).Get(), L"TButtonAutomation", 50000, L"", Bar->Roller->Name, "IT"},
      {"label", Provider(*Label).Get(), L"TBaseLabelAutomation", 50020, L"Setup label", Label->Name, ""},
      {"scroll bar", Provider(*Bar).Get(), L"TScrollBarAutomation", 50014, L"", Bar->Name, "R"},
      {"edit", Provider(*Edit).Get(), L"TCustomEditAutomation", 50004, L"C:\\Games", Edit->Name, "VX"},
      {"check box", Provider(*Check).Get(), L"TCheckBoxAutomation", 50002, L"Start the game", Check->Name, "T"},
      {"gauge", Provider(*Gauge).Get(), L"TGaugeAutomation", 50012, L"", Gauge->Name, "VR"},
      {"image", Provider(*image).Get(), L"TImageElementAutomation", 50006, L"", image->Name, ""},
      {"panel", Provider(*Panel).Get(), L"TPanelAutomation", 50033, L"", Panel->Name, ""},
      {"list box", list.Get(), L"TListBoxAutomation", 50008, L"", List->Name, "G"},
      {"list row", row0.Get(), L"TListItemAutomation", 50007, L"alpha", L"ListItem0", "g"},
      {"form", Provider(*Form).Get(), L"TFormAutomation", 50032, L"Automation \"sheet\"", Form->Name, "WF"},
  };
  std::vector<int32_t> runtimeIds;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(c.Class, Text(c.Provider, uiaProviderDescriptionProperty));
    EXPECT_EQ(c.ControlType, Property(c.Provider, uiaControlTypeProperty).Number);
    EXPECT_EQ(c.Name, Text(c.Provider, uiaNameProperty));
    EXPECT_EQ(c.AutomationId, Text(c.Provider, uiaAutomationIdProperty));
    EXPECT_EQ(c.Patterns, Patterns(c.Provider));
    const std::vector<int32_t> id = RuntimeId(c.Provider);
    if (c.ControlType == 50032) {
      EXPECT_TRUE(id.empty());
    } else {
      ASSERT_EQ(2u, id.size());
      EXPECT_EQ(3, id[0]);
      EXPECT_EQ(Impl(c.Provider)->RuntimeId(), id[1]);
      runtimeIds.push_back(id[1]);
    }
  }
  std::sort(runtimeIds.begin(), runtimeIds.end());
  EXPECT_EQ(runtimeIds.end(), std::adjacent_find(runtimeIds.begin(), runtimeIds.end())) << "runtime ids are unique";
  // A memo's name and value are its whole text, all lines.
  auto memo = Provider(*Memo);
  EXPECT_EQ(Memo->GetText(), Text(memo.Get(), uiaNameProperty));
  EXPECT_NE(std::wstring::npos, Memo->GetText().find(L"second line"));
}

TEST_F(SElementsAutomations, InvokeAndToggleDriveEnabledControlsOnly) {
  auto ok = Provider(*Ok);
  auto invoke = As<IInvokeProvider>(ok.Get(), IID_UiaInvokeProvider);
  EXPECT_EQ(S_OK, invoke->Invoke());
  testsupport::PumpFor(50);
  EXPECT_EQ(1, OkClicks) << "Invoke clicks the button once";
  auto buttonToggle = As<IToggleProvider>(ok.Get(), IID_UiaToggleProvider);
  EXPECT_EQ(S_OK, buttonToggle->Toggle());
  EXPECT_EQ(2, OkClicks) << "a button's Toggle is its Invoke";
  ToggleState state = ToggleState_Indeterminate;
  EXPECT_EQ(S_OK, buttonToggle->get_ToggleState(&state));
  EXPECT_EQ(ToggleState_Off, state);
  Ok->Down = true;
  EXPECT_EQ(S_OK, buttonToggle->get_ToggleState(&state));
  EXPECT_EQ(ToggleState_On, state) << "on while the button is held down";
  Ok->Down = false;
  Ok->SetEnabled(false);
  EXPECT_EQ(S_OK, invoke->Invoke());
  EXPECT_EQ(2, OkClicks) << "a disabled button does nothing";

  auto check = As<IToggleProvider>(Provider(*Check).Get(), IID_UiaToggleProvider);
  EXPECT_EQ(S_OK, check->Toggle());
  EXPECT_TRUE(Check->Checked);
  EXPECT_EQ(1, Toggles);
  EXPECT_EQ(S_OK, check->get_ToggleState(&state));
  EXPECT_EQ(ToggleState_On, state);
  Check->SetEnabled(false);
  EXPECT_EQ(S_OK, check->Toggle());
  EXPECT_TRUE(Check->Checked) << "a disabled check box keeps its state";
  EXPECT_EQ(1, Toggles);
}

TEST_F(SElementsAutomations, ValuesOfEditsGaugesAndScrollBars) {
  // The memo's value: its whole text; no text ranges; no change by SetValue.
  auto memo = Provider(*Memo);
  auto value = As<IValueProvider>(memo.Get(), IID_UiaValueProvider);
  BSTR text = nullptr;
  EXPECT_EQ(S_OK, value->get_Value(&text));
  EXPECT_EQ(Memo->GetText(), std::wstring(text, SysStringLen(text)));
  SysFreeString(text);
  EXPECT_EQ(S_FALSE, value->SetValue(L"changed"));
  EXPECT_NE(L"changed", Memo->GetText());
  BOOL readOnly = TRUE;
  EXPECT_EQ(S_OK, value->get_IsReadOnly(&readOnly));
  EXPECT_FALSE(readOnly);
  auto textPattern = As<ITextProvider>(memo.Get(), IID_UiaTextProvider);
  ITextRangeProvider* range = reinterpret_cast<ITextRangeProvider*>(1);
  EXPECT_EQ(S_FALSE, textPattern->get_DocumentRange(&range));
  EXPECT_EQ(nullptr, range);

  // The gauge: minimum 0, maximum 200, position 50.
  auto gauge = Provider(*Gauge);
  auto gaugeValue = As<IValueProvider>(gauge.Get(), IID_UiaValueProvider);
  EXPECT_EQ(S_OK, gaugeValue->get_Value(&text));
  EXPECT_EQ(L"25%", std::wstring(text, SysStringLen(text)));
  SysFreeString(text);
  auto gaugeRange = As<IRangeValueProvider>(gauge.Get(), IID_UiaRangeValueProvider);
  double number = -1;
  EXPECT_EQ(S_OK, gaugeRange->get_Value(&number));
  EXPECT_EQ(50, number);
  EXPECT_EQ(S_OK, gaugeRange->get_Maximum(&number));
  EXPECT_EQ(200, number);
  EXPECT_EQ(S_OK, gaugeRange->get_Minimum(&number));
  EXPECT_EQ(0, number);
  EXPECT_EQ(S_OK, gaugeRange->get_LargeChange(&number));
  EXPECT_EQ(0, number);
  EXPECT_EQ(S_OK, gaugeRange->get_SmallChange(&number));
  EXPECT_EQ(0, number);
  EXPECT_EQ(S_OK, gaugeRange->get_IsReadOnly(&readOnly));
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(S_FALSE, gaugeRange->SetValue(10));
  EXPECT_EQ(50, Gauge->Position);
  Gauge->SetMax(0);
  EXPECT_EQ(S_OK, gaugeValue->get_Value(&text));
  EXPECT_EQ(L"", std::wstring(text, SysStringLen(text))) << "no percentage without a range";
  SysFreeString(text);

  // The scroll bar: no content element, vertical, writable in name only.
  auto bar = Provider(*Bar);
  EXPECT_FALSE(Property(bar.Get(), uiaIsContentElementProperty).Flag);
  EXPECT_EQ(2, Property(bar.Get(), uiaOrientationProperty).Number);
  auto barRange = As<IRangeValueProvider>(bar.Get(), IID_UiaRangeValueProvider);
  EXPECT_EQ(S_OK, barRange->get_IsReadOnly(&readOnly));
  EXPECT_FALSE(readOnly);
  EXPECT_EQ(S_OK, barRange->get_Value(&number));
  EXPECT_EQ(Bar->Position, number);
  EXPECT_EQ(S_OK, barRange->get_Maximum(&number));
  EXPECT_EQ(Bar->Maximum, number);
  EXPECT_EQ(S_OK, barRange->get_LargeChange(&number));
  EXPECT_EQ(15, number);
  EXPECT_EQ(S_OK, barRange->get_SmallChange(&number));
  EXPECT_EQ(7, number);
  const int32_t before = Bar->Position;
  EXPECT_EQ(S_FALSE, barRange->SetValue(before + 10));
  EXPECT_EQ(before, Bar->Position);
}

TEST_F(SElementsAutomations, ListRowsAreVirtualChildrenAfterTheScrollBar) {
  auto list = Provider(*List);
  ASSERT_EQ(1u, List->Children.size()) << "the list's own scroll bar";
  auto nav = As<IVisualElementNavigation>(list.Get(), IID_VisualElementNavigation);
  EXPECT_EQ(4, nav->GetChildCount());
  TRef<IRawElementProviderSimple> child;
  nav->GetChildProvider(0, child.Out());
  EXPECT_EQ(Impl(List->ScrollBar->GetAutomationProvider()), Impl(child.Get()));
  nav->GetChildProvider(1, child.Out());
  EXPECT_EQ(L"ListItem0", Text(child.Get(), uiaAutomationIdProperty));
  EXPECT_EQ(1, As<IVisualElementNavigation>(child.Get(), IID_VisualElementNavigation)->GetIndexInParent());
  nav->GetChildProvider(4, child.Out());
  EXPECT_FALSE(child);
  // The grid: three rows of one column; outside it nil with 0x80040201.
  auto grid = As<IGridProvider>(list.Get(), IID_UiaGridProvider);
  int count = 0;
  EXPECT_EQ(S_OK, grid->get_RowCount(&count));
  EXPECT_EQ(3, count);
  EXPECT_EQ(S_OK, grid->get_ColumnCount(&count));
  EXPECT_EQ(1, count);
  TRef<IRawElementProviderSimple> item;
  EXPECT_EQ(UIA_E_ELEMENTNOTAVAILABLE, grid->GetItem(3, 0, item.Out()));
  EXPECT_FALSE(item);
  EXPECT_EQ(UIA_E_ELEMENTNOTAVAILABLE, grid->GetItem(0, 1, item.Out()));
  EXPECT_EQ(UIA_E_ELEMENTNOTAVAILABLE, grid->GetItem(-1, 0, item.Out()));
  EXPECT_FALSE(item);
  // The same row object each time, by the grid and by the children.
  auto first = Row(list.Get(), 1);
  EXPECT_EQ(first.Get(), Row(list.Get(), 1).Get());
  nav->GetChildProvider(2, child.Out());
  EXPECT_EQ(first.Get(), child.Get());
  auto gridItem = As<IGridItemProvider>(first.Get(), IID_UiaGridItemProvider);
  int value = -1;
  EXPECT_EQ(S_OK, gridItem->get_Row(&value));
  EXPECT_EQ(1, value);
  TRef<IRawElementProviderSimple> containing;
  EXPECT_EQ(S_OK, gridItem->get_ContainingGrid(containing.Out()));
  EXPECT_EQ(Impl(list.Get()), Impl(containing.Get()));
  EXPECT_EQ(L"beta \"quoted\"", Text(first.Get(), uiaNameProperty));
  // The row's rectangle is its own, its clickable point its centre.
  UiaRect r{};
  auto firstFragment = As<IRawElementProviderFragment>(first.Get(), IID_IRawElementProviderFragment);
  EXPECT_EQ(S_OK, firstFragment->get_BoundingRectangle(&r));
  const TRect rowRect = List->GetItemRect(1);
  EXPECT_EQ(Form->Origin.y + rowRect.top, r.top);
  EXPECT_EQ(rowRect.bottom - rowRect.top, r.height);
  // Navigation: from the bar into the rows, and nil past the last row.
  auto barFragment = As<IRawElementProviderFragment>(List->ScrollBar->GetAutomationProvider(),
                                                     IID_IRawElementProviderFragment);
  TRef<IRawElementProviderFragment> next;
  EXPECT_EQ(S_OK, barFragment->Navigate(NavigateDirection_NextSibling, next.Out()));
  EXPECT_EQ(L"ListItem0", Text(As<IRawElementProviderSimple>(next.Get(), IID_IRawElementProviderSimple).Get(),
                               uiaAutomationIdProperty));
  auto lastFragment = As<IRawElementProviderFragment>(Row(list.Get(), 2).Get(), IID_IRawElementProviderFragment);
  EXPECT_EQ(S_FALSE, lastFragment->Navigate(NavigateDirection_NextSibling, next.Out()));
  EXPECT_FALSE(next);
  EXPECT_EQ(S_OK, firstFragment->Navigate(NavigateDirection_PreviousSibling, next.Out()));
  EXPECT_EQ(L"ListItem0", Text(As<IRawElementProviderSimple>(next.Get(), IID_IRawElementProviderSimple).Get(),
                               uiaAutomationIdProperty));
  // Cleared items: the row is no longer valid, its name is empty, its id
  // and index remain.
  List->Items->Clear();
  EXPECT_EQ(L"", Text(first.Get(), uiaNameProperty));
  EXPECT_EQ(L"ListItem1", Text(first.Get(), uiaAutomationIdProperty));
  EXPECT_FALSE(dynamic_cast<TListItemAutomation*>(Impl(first.Get()))->IsRowValid());
}

TEST_F(SElementsAutomations, HeldRowsOutliveTheirListDetached) {
  auto list = Provider(*List);
  auto held = Row(list.Get(), 2);
  Row(list.Get(), 0);  // cached by the list only
  auto heldElement = Provider(*Ok);
  list.Reset();
  // The form's window goes: the list's provider detaches its rows too.
  Form->DestroyWindowHandle();
  for (IRawElementProviderSimple* p : {held.Get(), heldElement.Get()}) {
    EXPECT_EQ(UIA_E_ELEMENTNOTAVAILABLE, Property(p, uiaNameProperty).Result);
    UiaRect r{};
    EXPECT_EQ(UIA_E_ELEMENTNOTAVAILABLE,
              As<IRawElementProviderFragment>(p, IID_IRawElementProviderFragment)->get_BoundingRectangle(&r));
  }
  EXPECT_TRUE(Log->Has(L"Access to detached:TListItemAutomation"));
  EXPECT_TRUE(Log->Has(L"Access to detached:TButtonAutomation"));
  // Freed list box and form: the held row still answers, from nothing of
  // theirs, and is the only provider left beside the held button's.
  Form.reset();
  EXPECT_EQ(2, LiveAutomationProvidersForTest());
  auto gridItem = As<IGridItemProvider>(held.Get(), IID_UiaGridItemProvider);
  TRef<IRawElementProviderSimple> containing;
  EXPECT_EQ(S_FALSE, gridItem->get_ContainingGrid(containing.Out()));
  EXPECT_FALSE(containing);
  int row = -1;
  EXPECT_EQ(S_OK, gridItem->get_Row(&row));
  EXPECT_EQ(2, row);
  EXPECT_EQ(-1, As<IVisualElementNavigation>(held.Get(), IID_VisualElementNavigation)->GetIndexInParent());
  gridItem.Reset();
  held.Reset();
  heldElement.Reset();
  EXPECT_EQ(0, LiveAutomationProvidersForTest());
}

}  // namespace
