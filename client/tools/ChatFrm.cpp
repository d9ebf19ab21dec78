#include "client/tools/ChatFrm.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "client/shell/BaseClientFrm.h"
#include "client/shell/BaseClientSkin.h"
#include "client/shell/ClientIni.h"
#include "client/shell/Common.h"
#include "client/shell/Skin.h"
#include "client/shell/TabListUtil.h"
#include "client/tools/ChatUtil.h"
#include "common/DebugUtil.h"
#include "common/FormatUtil.h"
#include "common/IniUtil.h"
#include "common/PathUtil.h"
#include "common/TextUtil.h"
#include "platform/vcl/Clipbrd.h"
#include "platform/vcl/Forms.h"

using namespace vcl;

namespace {

constexpr const wchar_t* SearchSection = L"ChatPluginSearch";
constexpr const wchar_t* FilterSection = L"ChatPluginFilter";
constexpr const wchar_t* BoundsSection = L"ChatForm";
constexpr int FirstGroupIndex = 101;
constexpr int TodayTimeWidth = 35;
constexpr int OtherDayTimeWidth = 64;
constexpr int SelectedShade = 48;
// Text ids of the window.
enum : int {
  txError = 13, txSearchComplete = 50, txNotFound = 52, txChatLog = 172,
  txSearchUndefined = 341, txFilterUndefined = 342, txCurrentChat = 344, txOpenHint = 345,
  txSaveHint = 346, txClearHint = 347, txMineHint = 356, txFilterHint = 357, txFindHint = 358,
  txSearchLabel = 359, txSearchUp = 360, txSearchDown = 361, txFirstMenuText = 362,
  txClearQuestion = 343, txConfirmation = 282,
};

std::wstring Trimmed(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return std::wstring();
  const size_t last = text.find_last_not_of(L" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::vector<std::wstring> SplitAt(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::wstring::npos ? end : end - start));
    if (end == std::wstring::npos) return parts;
    start = end + 1;
  }
}

COLORREF Shaded(COLORREF color) {
  const auto down = [](int value) { return static_cast<BYTE>(std::max(0, value - SelectedShade)); };
  return RGB(down(GetRValue(color)), down(GetGValue(color)), down(GetBValue(color)));
}

}  // namespace

// ---------------------------------------------------------------- helpers

COLORREF ChatChannelColor(TChatSendChannel channel) {
  switch (channel) {
    case TChatSendChannel::csLocation: return RGB(255, 255, 255);
    case TChatSendChannel::csTrade: return RGB(255, 255, 208);
    case TChatSendChannel::csClan: return RGB(208, 255, 208);
    case TChatSendChannel::csGroup: return RGB(224, 224, 255);
    case TChatSendChannel::csGroupSearch: return RGB(225, 199, 186);
    case TChatSendChannel::csAlliance: return RGB(225, 199, 186);
    case TChatSendChannel::csRaid: return RGB(255, 208, 160);
    case TChatSendChannel::csPrivate: return RGB(255, 215, 215);
    case TChatSendChannel::csUnknown: return RGB(190, 225, 234);
    case TChatSendChannel::csSystem: return RGB(236, 236, 236);
    case TChatSendChannel::csForeign: return RGB(255, 255, 208);
    case TChatSendChannel::csKing: return RGB(135, 206, 250);
    case TChatSendChannel::csFraction: return RGB(225, 199, 186);
  }
  return RGB(255, 255, 255);
}

COLORREF ChatChannelTextColor(TChatSendChannel channel) {
  return channel == TChatSendChannel::csForeign ? RGB(128, 128, 128) : RGB(0, 0, 0);
}

int ChatRowHeight(int textWidth, int colWidth) {
  const int lines = 1 + textWidth / std::max(1, colWidth - 2);
  return 15 * lines + 2;
}

std::vector<std::wstring> SplitFilterWords(const std::wstring& text) {
  const std::wstring trimmed = Trimmed(text);
  if (trimmed.empty()) return {};
  return SplitAt(trimmed, L' ');
}

bool PutHistoryFirst(TComboBox& box, const std::wstring& text) {
  if (box.Count() > 0 && box.Items(0) == text) return false;
  const std::wstring upper = UpperCaseText(text);
  for (int i = box.Count() - 1; i >= 0; --i)
    if (UpperCaseText(box.Items(i)) == upper) box.DeleteItem(i);
  box.InsertItem(0, text);
  return true;
}

std::vector<TChatForm*>& ChatWindows() {
  static std::vector<TChatForm*> windows;
  return windows;
}

void CloseChatWindows(TChatInstance* chat) {
  std::vector<TChatForm*>& windows = ChatWindows();
  for (size_t i = windows.size(); i-- > 0;) {
    if (i >= windows.size()) continue;  // a window freed others with it
    TChatForm* window = windows[i];
    if (window->IsMainWindow() || (chat && window->Chat() != chat)) continue;
    TComponent::Free(window);
  }
}

// ---------------------------------------------------------------- window

TChatForm::TChatForm(TComponent* owner) : TBaseForm(owner) {
  SetFormStyle(fsStayOnTop);
  TSizeConstraints limits;
  limits.MinWidth = 500;
  limits.MinHeight = 120;
  SetConstraints(limits);
  SetClientWidth(765);
  SetClientHeight(375);
  Font().SetName(L"Tahoma");
  Font().SetHeight(-11);
  CreateControls();
  OnClose = [this](::TObject* sender, TCloseAction& action) { FormClose(sender, action); };
  OnShow = [this](::TObject* sender) { FormShow(sender); };
  OnResize = [this](::TObject* sender) { FormResize(sender); };
}

TChatForm::~TChatForm() {
  std::vector<TChatForm*>& windows = ChatWindows();
  windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
}

TSpeedButton* TChatForm::AddSpeedButton(const std::wstring& name, bool toggles) {
  auto* button = new TSpeedButton(this);
  button->SetName(name);
  button->SetParent(ButtonPanel);
  button->SetFlat(true);
  button->SetAllowAllUp(toggles);
  button->SetBounds(0, 4, 25, 23);
  return button;
}

void TChatForm::AddBevel() {
  auto* bevel = new TBevel(this);
  bevel->SetParent(ButtonPanel);
  bevel->SetShape(bsLeftLine);
  bevel->SetBounds(0, 4, 4, 23);
}

void TChatForm::LayoutButtons() {
  // The left-hand buttons and bevels in creation order, hidden ones left out.
  int left = 2;
  for (int i = 0; i < ButtonPanel->ControlCount(); ++i) {
    TControl* control = ButtonPanel->Controls(i);
    if ((control->Anchors() & akRight) || !control->Visible()) continue;
    const bool bevel = dynamic_cast<TBevel*>(control) != nullptr;
    control->SetBounds(left + (bevel ? 3 : 0), 4, control->Width(), control->Height());
    left += bevel ? 8 : control->Width() + 1;
  }
}

void TChatForm::CreateControls() {
  TopPanel = new TPanel(this);
  TopPanel->SetName(L"TopPanel");
  TopPanel->SetParent(this);
  TopPanel->SetAlign(alTop);
  TopPanel->SetBevelOuter(bvNone);
  TopPanel->SetHeight(31);
  TopPanel->OnResize = [this](::TObject* sender) { TopPanelResize(sender); };
  SearchPanel = new TPanel(this);
  SearchPanel->SetName(L"SearchPanel");
  SearchPanel->SetParent(TopPanel);
  SearchPanel->SetBevelOuter(bvNone);
  SearchPanel->SetAlign(alTop);
  SearchPanel->SetHeight(30);
  SearchPanel->SetVisible(false);
  ButtonPanel = new TPanel(this);
  ButtonPanel->SetName(L"ButtonPanel");
  ButtonPanel->SetParent(TopPanel);
  ButtonPanel->SetBevelOuter(bvNone);
  ButtonPanel->SetAlign(alTop);
  ButtonPanel->SetHeight(31);
  ButtonPanel->SetShowHint(true);

  OpenFileSpeedButton = AddSpeedButton(L"OpenFileSpeedButton", false);
  SaveFileSpeedButton = AddSpeedButton(L"SaveFileSpeedButton", false);
  AddBevel();
  ClearLogSpeedButton = AddSpeedButton(L"ClearLogSpeedButton", false);
  AddBevel();
  TSpeedButton** channelButtons[] = {
      &LocationSpeedButton, &TradeSpeedButton, &ClanSpeedButton, &GroupSpeedButton,
      &GroupSearchSpeedButton, &RaidSpeedButton, &AllianceSpeedButton, &FractionSpeedButton,
      &SystemSpeedButton, &PrivateSpeedButton, &KingSpeedButton};
  const wchar_t* channelNames[] = {L"Location", L"Trade", L"Clan", L"Group", L"GroupSearch",
                                   L"Raid", L"Alliance", L"Fraction", L"System", L"Private",
                                   L"King"};
  for (size_t i = 0; i < std::size(channelButtons); ++i) {
    *channelButtons[i] = AddSpeedButton(std::wstring(channelNames[i]) + L"SpeedButton", true);
    (*channelButtons[i])->OnClick = [this](::TObject* s) { ChannelSpeedButtonClick(s); };
  }
  AddBevel();
  MineSpeedButton = AddSpeedButton(L"MineSpeedButton", true);
  MineSpeedButton->OnClick = [this](::TObject* s) { ChannelSpeedButtonClick(s); };
  OpenFileSpeedButton->OnClick = [this](::TObject* s) { OpenFileSpeedButtonClick(s); };
  SaveFileSpeedButton->OnClick = [this](::TObject* s) { SaveFileSpeedButtonClick(s); };
  ClearLogSpeedButton->OnClick = [this](::TObject* s) { ClearLogSpeedButtonClick(s); };

  const int right = ClientWidth();
  FilterComboBox = new TComboBox(this);
  FilterComboBox->SetName(L"FilterComboBox");
  FilterComboBox->SetParent(ButtonPanel);
  FilterComboBox->SetDropDownCount(16);
  FilterComboBox->SetBounds(right - 150 - 4, 5, 150, 21);
  FilterComboBox->SetAnchors(akTop | akRight);
  FilterComboBox->OnSelect = [this](::TObject* s) { FilterComboBoxClick(s); };
  FilterComboBox->OnKeyPress = [this](::TObject* s, wchar_t& key) {
    FilterComboBoxKeyPress(s, key);
  };
  TextFilterSpeedButton = AddSpeedButton(L"TextFilterSpeedButton", true);
  TextFilterSpeedButton->SetBounds(FilterComboBox->Left() - 27, 4, 25, 23);
  TextFilterSpeedButton->SetAnchors(akTop | akRight);
  TextFilterSpeedButton->OnClick = [this](::TObject* s) { TextFilterSpeedButtonClick(s); };
  FindSpeedButton = AddSpeedButton(L"FindSpeedButton", true);
  FindSpeedButton->SetBounds(TextFilterSpeedButton->Left() - 27, 4, 25, 23);
  FindSpeedButton->SetAnchors(akTop | akRight);
  FindSpeedButton->OnClick = [this](::TObject* s) { FindSpeedButtonClick(s); };

  SearchStringLabel = new TLabel(this);
  SearchStringLabel->SetName(L"SearchStringLabel");
  SearchStringLabel->SetParent(SearchPanel);
  SearchStringLabel->SetBounds(6, 8, 90, 15);
  SearchComboBox = new TComboBox(this);
  SearchComboBox->SetName(L"SearchComboBox");
  SearchComboBox->SetParent(SearchPanel);
  SearchComboBox->SetDropDownCount(20);
  SearchComboBox->SetBounds(100, 4, 250, 21);
  SearchComboBox->OnKeyPress = [this](::TObject*, wchar_t& key) {
    if (key == L'\r') {
      key = 0;
      DoTextSearch(SearchDownButton);
    }
  };
  SearchUpButton = new TButton(this);
  SearchUpButton->SetName(L"SearchUpButton");
  SearchUpButton->SetParent(SearchPanel);
  SearchUpButton->SetBounds(356, 3, 120, 23);
  SearchUpButton->OnClick = [this](::TObject* s) { DoTextSearch(s); };
  SearchDownButton = new TButton(this);
  SearchDownButton->SetName(L"SearchDownButton");
  SearchDownButton->SetParent(SearchPanel);
  SearchDownButton->SetBounds(480, 3, 120, 23);
  SearchDownButton->OnClick = [this](::TObject* s) { DoTextSearch(s); };

  Grid = new TDrawGrid(this);
  Grid->SetName(L"Grid");
  Grid->SetParent(this);
  Grid->SetAlign(alClient);
  Grid->SetColCount(2);
  Grid->SetFixedRows(0);
  Grid->SetDefaultRowHeight(17);
  Grid->SetRowCount(1);
  Grid->SetOptions(goHorzLine | goRowSelect | goRangeSelect);
  Grid->SetDoubleBuffered(true);
  Grid->OnDrawCell = [this](::TObject* s, int col, int row, const RECT& rect,
                            TGridDrawState state) { GridDrawCell(s, col, row, rect, state); };
  Grid->OnMouseUp = [this](::TObject* s, TMouseButton button, TShiftState shift, int x, int y) {
    GridMouseUp(s, button, shift, x, y);
  };
  Grid->OnTopLeftChanged = [this](::TObject* s) { GridTopLeftChanged(s); };

  SaveTimer = new vcl::TTimer(this);
  SaveTimer->SetEnabled(false);
  SaveTimer->SetInterval(ChatSaveTimerMs);
  SaveTimer->SetOnTimer([this](::TObject* s) { SaveTimerTimer(s); });
  SaveDialog1 = new TSaveDialog(this);
  SaveDialog1->Options |= ofOverwritePrompt | ofPathMustExist;
  OpenDialog1 = new TOpenDialog(this);
  OpenDialog1->Options |= ofFileMustExist;

  PopupMenu1 = new TPopupMenu(this);
  PopupMenu1->SetAutoPopup(false);
  const auto item = [this](const wchar_t* name, TShortCut shortCut,
                           void (TChatForm::*handler)(::TObject*)) {
    auto* menuItem = new TMenuItem(this);
    menuItem->SetName(name);
    menuItem->SetShortCut(shortCut);
    if (handler) menuItem->OnClick = [this, handler](::TObject* s) { (this->*handler)(s); };
    PopupMenu1->Items()->Add(menuItem);
    return menuItem;
  };
  CopySenderNickToChatMenuItem = item(L"CopySenderNickToChatMenuItem", scCtrl | 'X',
                                      &TChatForm::CopySenderNickToChatMenuItemClick);
  CopyReceiversNicksToChatMenuItem = item(L"CopyReceiversNicksToChatMenuItem", scNone,
                                          &TChatForm::CopyReceiversNicksToChatMenuItemClick);
  CopyAllNicksToChatMenuItem = item(L"CopyAllNicksToChatMenuItem", scNone,
                                    &TChatForm::CopyAllNicksToChatMenuItemClick);
  N6 = item(L"N6", scNone, nullptr);
  N6->SetCaption(L"-");
  CopyMenuItem = item(L"CopyMenuItem", scCtrl | 'C', &TChatForm::CopyMenuItemClick);
  CopyAllNicksToBufferMenuItem = item(L"CopyAllNicksToBufferMenuItem", scNone,
                                      &TChatForm::CopyAllNicksToBufferMenuItemClick);
  CopyReceiversNicksToBufferMenuItem = item(L"CopyReceiversNicksToBufferMenuItem", scNone,
                                            &TChatForm::CopyReceiversNicksToBufferMenuItemClick);
}

void TChatForm::LoadButtonGlyph(TSpeedButton* button, const std::wstring& pictureName) {
  if (!button || !SkinForm()) return;
  if (TSkinImage* image = SkinForm()->FindImage(pictureName))
    LoadGlyphStrip(*button, image->Picture);
}

void TChatForm::Setup(TChatInstance* chat, TChatData* records, TChatLog* log) {
  FChat = chat;
  FLog = records ? log : nullptr;
  if (records) {
    FAllRecords = records;
  } else {
    FOwnRecords = std::make_unique<TChatData>(true);
    FAllRecords = FOwnRecords.get();
  }
  SetCaption(L" " + ClientText(txChatLog) + L" (" + ClientText(txCurrentChat) + L")");
  OpenFileSpeedButton->SetHint(ClientText(txOpenHint));
  LoadButtonGlyph(OpenFileSpeedButton, L"ChatOpenFileImage");
  OpenDialog1->Title = ClientText(txOpenHint);
  SaveFileSpeedButton->SetHint(ClientText(txSaveHint));
  LoadButtonGlyph(SaveFileSpeedButton, L"ChatSaveFileImage");
  SaveDialog1->Title = ClientText(txSaveHint);
  for (TOpenDialog* dialog : {static_cast<TOpenDialog*>(OpenDialog1),
                              static_cast<TOpenDialog*>(SaveDialog1)}) {
    dialog->DefaultExt = L"*.chat";
    dialog->Filter = L"Chat Log files (*.chat)|*.chat";
  }
  ClearLogSpeedButton->SetHint(ClientText(txClearHint));
  LoadButtonGlyph(ClearLogSpeedButton, L"ChatClearLogImage");

  int group = FirstGroupIndex;
  for (int i = 0; i < ChatChannelCount; ++i) {
    const auto channel = static_cast<TChatSendChannel>(i);
    const std::wstring name = ChatChannelName(channel);
    auto* button = dynamic_cast<TSpeedButton*>(FindComponent(name + L"SpeedButton"));
    FChannelButtons[i] = button;
    if (!button) continue;
    LoadButtonGlyph(button, L"Chat" + name + L"Image");
    button->SetGroupIndex(group++);
    const bool available = !chat || chat->IsChannelAvailable(channel, false);
    if (available) {
      if (chat) button->SetHint(ClientText(chat->ChannelFilterHintId(channel)));
      button->SetDown(true);
    }
    TClientForm::SetComponentAvailable(button, available);
  }
  MineSpeedButton->SetHint(ClientText(txMineHint));
  MineSpeedButton->SetGroupIndex(group++);
  LoadButtonGlyph(MineSpeedButton, L"ChatMineImage");
  TextFilterSpeedButton->SetHint(ClientText(txFilterHint));
  TextFilterSpeedButton->SetGroupIndex(group++);
  LoadButtonGlyph(TextFilterSpeedButton, L"ChatTextFilterImage");
  FindSpeedButton->SetHint(ClientText(txFindHint));
  FindSpeedButton->SetGroupIndex(group++);
  LoadButtonGlyph(FindSpeedButton, L"ChatFindImage");
  LayoutButtons();
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  if (HICON icon = ExtractIconW(GetModuleHandleW(nullptr), exe, 0); icon && icon != HICON(1))
    SendMessageW(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));

  SearchStringLabel->SetCaption(ClientText(txSearchLabel));
  SearchUpButton->SetCaption(ClientText(txSearchUp));
  SearchDownButton->SetCaption(ClientText(txSearchDown));
  TMenuItem* items[] = {CopySenderNickToChatMenuItem, CopyReceiversNicksToChatMenuItem,
                        CopyAllNicksToChatMenuItem, CopyMenuItem, CopyAllNicksToBufferMenuItem,
                        CopyReceiversNicksToBufferMenuItem};
  for (size_t i = 0; i < std::size(items); ++i)
    items[i]->SetCaption(ClientText(txFirstMenuText + static_cast<int>(i)));

  TopPanel->SetHeight(ButtonPanel->Height());
  FToday = CurrentDay();
  FHeightFirst = 0;
  FHeightLast = -1;
  ChatWindows().push_back(this);
  RestoreFormBounds(*this, BoundsSection);
  LoadHistory(*SearchComboBox, SearchSection);
  LoadHistory(*FilterComboBox, FilterSection);
  Grid->SetColWidths(0, TodayTimeWidth);
  Grid->SetColWidths(1, Grid->ClientWidth() - ChatScrollMargin - TodayTimeWidth);
  SaveTimer->SetEnabled(IsMainWindow());
  FSetUp = true;
  RebuildView();
}

// ---------------------------------------------------------------- seams

TDateTime TChatForm::CurrentDay() const {
  if (Today) return std::floor(Today());
  return std::floor(UnixToLocalDateTime(GetUnixTimeNow()));
}

int TChatForm::Message(int textId, const std::wstring& text, int captionId, unsigned flags) {
  std::wstring message = ClientText(textId);
  if (const size_t at = message.find(L"%s"); at != std::wstring::npos)
    message.replace(at, 2, text);
  const std::wstring caption = ClientText(captionId);
  if (ShowMessageBox) return ShowMessageBox(message, caption, flags);
  return ShowClientMessageBox(message, caption, flags);
}

void TChatForm::ProcessMessages() { Application->ProcessMessages(); }

// ---------------------------------------------------------------- records

TChatRecord* TChatForm::RowRecord(int row) const {
  if (row < 0 || row >= FViewRecords.GetCount()) return nullptr;
  return FViewRecords.GetChatRecord(row);
}

TSpeedButton* TChatForm::ChannelButton(TChatSendChannel channel) const {
  return FChannelButtons[static_cast<int>(channel)];
}

bool TChatForm::PassesViewFilter(const TChatRecord& record) {
  if (TSpeedButton* button = ChannelButton(record.Channel()))
    if (!button->Down()) return false;
  if (MineSpeedButton->Down()) {
    const std::wstring nick =
        PlayerNick ? PlayerNick() : (TabList() ? TabList()->Nick : std::wstring());
    if (!nick.empty() && !record.Contains(nick)) return false;
  }
  if (TextFilterSpeedButton->Down())
    for (const std::wstring& word : FFilterWords)
      if (word.empty() || !record.Contains(word)) return false;
  return true;
}

void TChatForm::SetRowCountForView() {
  Grid->SetRowCount(std::max(1, FViewRecords.GetCount()));
}

void TChatForm::SelectRow(int row) {
  Grid->SetSelection({0, row, 1, row});
  Grid->SetRow(row);
}

void TChatForm::CoverAllRows() {
  FHeightFirst = 0;
  FHeightLast = Grid->RowCount() - 1;
}

void TChatForm::RebuildView() {
  if (!FAllRecords) return;
  ShowScrollBar(Grid->Handle(), SB_VERT, FALSE);
  TChatRecord* selected = RowRecord(Grid->Row());
  FViewRecords.Clear();
  int newRow = 0;
  for (int i = 0; i < FAllRecords->GetCount(); ++i) {
    TChatRecord* record = FAllRecords->GetChatRecord(i);
    if (!PassesViewFilter(*record)) continue;
    if (record == selected) newRow = FViewRecords.GetCount();
    FViewRecords.Add(record);
  }
  SetRowCountForView();
  SelectRow(newRow);
  CoverAllRows();
  ShowScrollBar(Grid->Handle(), SB_VERT, TRUE);
  Grid->Invalidate();
}

bool TChatForm::IsRepeat(const TChatRecord& record) const {
  const int count = FAllRecords->GetCount();
  if (record.MsgId() != 0) {
    for (int i = std::max(0, count - ChatRepeatIdWindow); i < count; ++i)
      if (FAllRecords->GetChatRecord(i)->MsgId() == record.MsgId()) return true;
    return false;
  }
  for (int i = std::max(0, count - ChatRepeatRecordWindow); i < count; ++i)
    if (FAllRecords->GetChatRecord(i)->Compare(record)) return true;
  return false;
}

bool TChatForm::AddChatRecord(std::unique_ptr<TChatRecord> record) {
  if (!FAllRecords || !record || IsRepeat(*record)) return false;
  TChatRecord* added = record.release();
  FAllRecords->Add(added);
  if (!PassesViewFilter(*added)) return true;
  const int before = FViewRecords.GetCount();
  const bool followLast = before == 0 || Grid->Row() >= before - 1;
  const int top = Grid->TopRow();
  FViewRecords.Add(added);
  SetRowCountForView();
  const int last = FViewRecords.GetCount() - 1;
  if (followLast) {
    SelectRow(last);
  } else {
    Grid->SetTopRow(top);
  }
  if (FHeightFirst > FHeightLast) FHeightFirst = last;
  FHeightLast = last;
  Grid->Invalidate();
  return true;
}

void TChatForm::UpdateRowHeights() {
  if (FHeightFirst > FHeightLast) return;
  const int first = std::max(0, FHeightFirst);
  const int last = std::min(FHeightLast, FViewRecords.GetCount() - 1);
  FHeightFirst = 0;
  FHeightLast = -1;
  TCanvas& canvas = Grid->Canvas();
  canvas.Font().Assign(Font());
  const int width = Grid->ColWidths(1);
  for (int row = first; row <= last; ++row) {
    const int height =
        ChatRowHeight(canvas.TextWidth(FViewRecords.GetChatRecord(row)->DisplayText()), width);
    if (Grid->RowHeights(row) != height) Grid->SetRowHeights(row, height);
  }
}

// ---------------------------------------------------------------- drawing

void TChatForm::GridDrawCell(::TObject*, int col, int row, const RECT& rect,
                             TGridDrawState state) {
  UpdateRowHeights();
  TChatRecord* record = RowRecord(row);
  TCanvas& canvas = Grid->Canvas();
  COLORREF background = ColorToRGB(Grid->Color());
  if (record) {
    background = ChatChannelColor(record->Channel());
    if (state & gdSelected) background = Shaded(background);
  }
  canvas.Brush().Color = static_cast<TColor>(background);
  canvas.FillRect(rect);
  if (!record) return;
  canvas.Font().Assign(Font());
  canvas.Font().SetColor(static_cast<TColor>(ChatChannelTextColor(record->Channel())));
  RECT inner = rect;
  InflateRect(&inner, -2, -2);
  std::wstring text;
  if (col == 0) {
    text = FormatDateTimeDefault(L"t", record->LocalTime());
    if (record->Day() != FToday)
      text = FormatDateTimeDefault(L"dd.mm", record->LocalTime()) + L" " + text;
  } else {
    text = record->DisplayText();
  }
  // Vertically centred: measure the wrapped text first.
  RECT measure = inner;
  const UINT flags = DT_WORDBREAK | DT_NOPREFIX;
  const int height = canvas.DrawText(text, measure, flags | DT_CALCRECT);
  const int room = (inner.bottom - inner.top) - height;
  if (room > 0) inner.top += room / 2;
  SetBkMode(canvas.Handle(), TRANSPARENT);
  canvas.DrawText(text, inner, flags);
}

void TChatForm::GridTopLeftChanged(::TObject*) {
  TChatRecord* top = RowRecord(Grid->TopRow());
  if (!top) return;
  const int width0 = Grid->ColWidths(0);
  int wanted = width0;
  if (top->Day() == FToday && width0 > 60) wanted = TodayTimeWidth;
  if (top->Day() != FToday && width0 < 60) wanted = OtherDayTimeWidth;
  if (wanted == width0) return;
  Grid->SetColWidths(0, wanted);
  Grid->SetColWidths(1, Grid->ColWidths(1) - (wanted - width0));
  Grid->Invalidate();
}

void TChatForm::TopPanelResize(::TObject*) {
  if (!Grid) return;
  const int room = Grid->Width() - ChatScrollMargin;
  if (Grid->ColWidths(0) + Grid->ColWidths(1) != room)
    Grid->SetColWidths(1, room - Grid->ColWidths(0));
}

void TChatForm::FormResize(::TObject*) {
  if (!Grid) return;
  CoverAllRows();
  TopPanelResize(nullptr);
}

void TChatForm::WndProc(TMessage& message) {
  TBaseForm::WndProc(message);
  if (message.Msg == WM_SIZE && FSetUp) CoverAllRows();
}

// ---------------------------------------------------------------- filter and search

void TChatForm::ChannelSpeedButtonClick(::TObject*) { RebuildView(); }

void TChatForm::UpdateHistory(TComboBox& box, const std::wstring& text) {
  if (PutHistoryFirst(box, text)) ProcessMessages();
}

void TChatForm::TextFilterSpeedButtonClick(::TObject*) {
  if (!TextFilterSpeedButton->Down()) {
    FFilterWords.clear();
    RebuildView();
    return;
  }
  const std::wstring text = Trimmed(FilterComboBox->Text());
  FFilterWords = SplitFilterWords(text);
  if (FFilterWords.empty()) {
    Message(txFilterUndefined, std::wstring(), txError, MB_ICONWARNING);
    TextFilterSpeedButton->SetDown(false);
    return;
  }
  UpdateHistory(*FilterComboBox, text);
  FilterComboBox->SetText(text);
  ProcessMessages();
  RebuildView();
}

void TChatForm::FilterComboBoxClick(::TObject*) { TextFilterSpeedButton->SetDown(false); }

void TChatForm::FilterComboBoxKeyPress(::TObject*, wchar_t& key) {
  if (key != L'\r') return;
  key = 0;
  TextFilterSpeedButton->SetDown(true);
  TextFilterSpeedButtonClick(TextFilterSpeedButton);
}

void TChatForm::FindSpeedButtonClick(::TObject*) {
  SearchPanel->SetVisible(FindSpeedButton->Down());
  TopPanel->SetHeight(ButtonPanel->Height() + (SearchPanel->Visible() ? SearchPanel->Height() : 0));
  if (SearchPanel->Visible() && SearchComboBox->CanFocus()) SearchComboBox->SetFocus();
}

void TChatForm::DoTextSearch(::TObject* sender) {
  const std::wstring text = SearchComboBox->Text();
  if (text.empty()) {
    Message(txSearchUndefined, std::wstring(), txError, MB_ICONWARNING);
    return;
  }
  UpdateHistory(*SearchComboBox, text);
  SearchComboBox->SetText(text);
  FindText(text, sender == SearchUpButton);
  if (SearchComboBox->CanFocus()) SearchComboBox->SetFocus();
}

bool TChatForm::FindText(const std::wstring& text, bool upward) {
  const int count = FViewRecords.GetCount();
  int row = count == 0 ? 0 : std::clamp(Grid->Row(), 0, count - 1);
  for (row += upward ? -1 : 1; row >= 0 && row < count; row += upward ? -1 : 1) {
    if (!FViewRecords.GetChatRecord(row)->Contains(text)) continue;
    SelectRow(row);
    ProcessMessages();
    return true;
  }
  Message(txNotFound, text, txSearchComplete, MB_ICONINFORMATION);
  return false;
}

// ---------------------------------------------------------------- history

void TChatForm::LoadHistory(TComboBox& box, const wchar_t* section) {
  TUnicodeIniFile& ini = ClientIni();
  const int count = std::clamp(ini.ReadInteger(section, L"Count", 0), 0, ChatHistoryLimit);
  box.ClearItems();
  for (int i = 0; i < count; ++i)
    box.AddItem(ini.ReadString(section, L"s" + std::to_wstring(i), std::wstring()));
}

void TChatForm::StoreHistory(TComboBox& box, const wchar_t* section) {
  TUnicodeIniFile& ini = ClientIni();
  ini.EraseSection(section);
  const int count = std::min(box.Count(), ChatHistoryLimit);
  ini.WriteInteger(section, L"Count", count);
  for (int i = 0; i < count; ++i) ini.WriteString(section, L"s" + std::to_wstring(i), box.Items(i));
}

void TChatForm::SaveSearchHistory() {
  SaveFormBounds(*this, BoundsSection);
  StoreHistory(*SearchComboBox, SearchSection);
  StoreHistory(*FilterComboBox, FilterSection);
  TUnicodeIniFile& ini = ClientIni();
  if (ini.Modified()) ini.UpdateFile();
}

// ---------------------------------------------------------------- nicks and copying

std::wstring TChatForm::CollectNicks(bool senders, bool recipients, const std::wstring& prefix,
                                     const std::wstring& suffix, const std::wstring& separator) {
  std::wstring result;
  std::vector<std::wstring> taken;  // upper case
  const auto take = [&](const std::wstring& raw) {
    const std::wstring nick = Trimmed(raw);
    if (nick.empty()) return;
    const std::wstring upper = UpperCaseText(nick);
    if (std::find(taken.begin(), taken.end(), upper) != taken.end()) return;
    taken.push_back(upper);
    if (!result.empty()) result += separator;
    result += prefix + nick + suffix;
  };
  const TGridRect selection = Grid->Selection();
  for (int row = selection.Top; row <= selection.Bottom; ++row) {
    TChatRecord* record = RowRecord(row);
    if (!record) continue;
    if (senders) take(record->FromStr());
    if (recipients)
      for (const std::wstring& nick : SplitAt(record->ToStr(), L',')) take(nick);
  }
  return result;
}

std::wstring TChatForm::SelectedCopyLines() {
  std::wstring text;
  const TGridRect selection = Grid->Selection();
  for (int row = selection.Top; row <= selection.Bottom; ++row)
    if (TChatRecord* record = RowRecord(row)) text += record->CopyLine() + L"\r\n";
  return text;
}

namespace {
void InsertNicks(TChatForm& form, TChatInstance* chat, const std::wstring& text) {
  if (text.empty()) return;
  if (form.InsertIntoChat) {
    form.InsertIntoChat(text);
  } else if (chat) {
    chat->InsertIntoChatInput(text, true);
  }
}
}  // namespace

void TChatForm::CopySenderNickToChatMenuItemClick(::TObject*) {
  InsertNicks(*this, FChat, CollectNicks(true, false, L"prv[", L"]", L" "));
}

void TChatForm::CopyReceiversNicksToChatMenuItemClick(::TObject*) {
  InsertNicks(*this, FChat, CollectNicks(false, true, L"prv[", L"]", L" "));
}

void TChatForm::CopyAllNicksToChatMenuItemClick(::TObject*) {
  InsertNicks(*this, FChat, CollectNicks(true, true, L"prv[", L"]", L" "));
}

void TChatForm::CopyMenuItemClick(::TObject*) { Clipboard().SetAsText(SelectedCopyLines()); }

void TChatForm::CopyAllNicksToBufferMenuItemClick(::TObject*) {
  Clipboard().SetAsText(CollectNicks(true, true, L"", L"", L","));
}

void TChatForm::CopyReceiversNicksToBufferMenuItemClick(::TObject*) {
  Clipboard().SetAsText(CollectNicks(false, true, L"", L"", L","));
}

void TChatForm::GridMouseUp(::TObject*, TMouseButton button, TShiftState, int x, int y) {
  if (button != mbRight) return;
  const TGridRect selection = Grid->Selection();
  int col = 0, row = 0;
  if (selection.Top == selection.Bottom && Grid->MouseToCell(x, y, col, row)) SelectRow(row);
  const POINT at = Grid->ClientToScreen(POINT{x, y});
  PopupMenu1->Popup(at.x, at.y);
}

// ---------------------------------------------------------------- files

bool TChatForm::LoadChatLogFile(const std::wstring& path) {
  if (!FOwnRecords) return false;  // the main window shows the plug-in's own log
  FOwnRecords->Clear();
  const bool whole = ::LoadChatLogFile(path, *FOwnRecords, false);
  RebuildView();
  return whole || FOwnRecords->GetCount() > 0;
}

bool TChatForm::SaveSelectedRows(const std::wstring& path) {
  TChatData selected(false);
  const TGridRect selection = Grid->Selection();
  for (int row = selection.Top; row <= selection.Bottom; ++row)
    if (TChatRecord* record = RowRecord(row)) selected.Add(record);
  if (SaveChatLogFile(path, selected)) return true;
  GlobalDebug().Error(L"Chat log not saved: " + path);
  return false;
}

TChatForm* TChatForm::OpenLogWindow(const std::wstring& path) {
  auto* window = new TChatForm(Application);
  window->AfterConstruction();
  window->PlayerNick = PlayerNick;
  window->InsertIntoChat = InsertIntoChat;
  window->ShowMessageBox = ShowMessageBox;
  window->Today = Today;
  window->Setup(FChat);
  window->LoadChatLogFile(path);
  window->SetCaption(L" " + ClientText(txChatLog) + L" (" + ExtractFileNamePart(path) + L")");
  window->SetBounds(Left() + 30, Top() + 30, Width(), Height());
  window->Show();
  window->SaveTimer->SetEnabled(false);
  return window;
}

void TChatForm::OpenFileSpeedButtonClick(::TObject*) {
  TChatForm* main = this;
  for (TChatForm* window : ChatWindows())
    if (window->IsMainWindow()) main = window;
  if (!main->OpenDialog1->Execute()) return;
  try {
    OpenLogWindow(main->OpenDialog1->FileName);
  } catch (const std::exception& e) {
    Application->HandleException(&e);
  }
}

void TChatForm::SaveFileSpeedButtonClick(::TObject*) {
  TChatForm* main = this;
  for (TChatForm* window : ChatWindows())
    if (window->IsMainWindow()) main = window;
  if (!main->SaveDialog1->Execute()) return;
  if (!SaveSelectedRows(main->SaveDialog1->FileName))
    Message(txError, std::wstring(), txError, MB_ICONERROR);
}

void TChatForm::SaveTimerTimer(::TObject*) {
  FToday = CurrentDay();
  if (FLog && FLog->AppendNewRecords() < 0)
    GlobalDebug().Error(L"Chat log block not appended: " + FLog->Path());
}

void TChatForm::ClearRecords() {
  FViewRecords.Clear();
  if (FLog) {
    if (!FLog->ClearLog()) GlobalDebug().Error(L"Chat log not cleared: " + FLog->Path());
  } else {
    FAllRecords->Clear();
  }
  RebuildView();
}

void TChatForm::ClearLogSpeedButtonClick(::TObject*) {
  if (Message(txClearQuestion, std::wstring(), txConfirmation, MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  ClearRecords();
}

// ---------------------------------------------------------------- window events

void TChatForm::FormShow(::TObject*) {
  if (WindowState() == wsMinimized) SetWindowState(wsNormal);
}

void TChatForm::FormClose(::TObject*, TCloseAction& action) {
  if (IsMainWindow()) {
    action = caHide;
    SaveSearchHistory();
  } else {
    action = caFree;
  }
}

void TChatForm::BeforeDestruction() {
  SaveTimer->SetEnabled(false);
  if (IsMainWindow() && FSetUp) {
    const int period = FChat && FChat->LogOptions ? FChat->LogOptions->ObsoletePeriod() : 0;
    if (!FLog->FlushChatLog(period)) GlobalDebug().Error(L"Chat log not written: " + FLog->Path());
    SaveSearchHistory();
  }
  FViewRecords.Clear();
  std::vector<TChatForm*>& windows = ChatWindows();
  windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
  TBaseForm::BeforeDestruction();
}
