/*
 * Builds a small modal dialog for three chat panel heights, which the settings keep as one string
 * separated by semicolons. The constructor parses that string into three spin edits, and OkClick
 * joins their values again in the same order. Cancel has no handler, so the stored string stays as
 * it was.
 */
#include "client/shell/ChatPanelHeightFrm.h"

#include <cwchar>

#include "client/shell/Common.h"
#include "common/TextUtil.h"

using namespace vcl;

namespace {

// A whole decimal number and nothing else.
bool ParseInt(const std::wstring& text, int& value) {
  // wcstol reads empty text as 0 with end at the terminator, which would pass the check below.
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  // wcstol sets errno on overflow but never clears it, so an old error would reject a good number.
  errno = 0;
  const long parsed = std::wcstol(text.c_str(), &end, 10);
  if (errno != 0 || *end != L'\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace

TChatPanelHeightForm::TChatPanelHeightForm(TComponent* owner) : TForm(owner) {
  SetBorderStyle(bsDialog);
  SetBorderIcons(0);
  SetPosition(poMainFormCenter);
  SetCaption(ClientText(ctChatPanelHeightSettings));
  SetClientWidth(330);
  SetClientHeight(150);
  int values[3] = {200, 1, 350};
  const TUnicodeStringDynArray parts =
      SplitString(AppSettings() ? AppSettings()->GetChatPanelHeights() : L"", L";");
  int parsed[3];
  // All three must parse, or all defaults stay: "300;x;400" shows 200, 1 and 350. Parts after the
  // third are ignored.
  if (parts.size() >= 3 && ParseInt(parts[0], parsed[0]) && ParseInt(parts[1], parsed[1]) &&
      ParseInt(parts[2], parsed[2])) {
    for (int i = 0; i < 3; ++i) values[i] = parsed[i];
  }
  for (int i = 0; i < 3; ++i) {
    // Rows start at 12, 44 and 76; their captions are texts 308 to 310, their notes 311 to 313.
    const int top = 12 + i * 32;
    TLabel* label = new TLabel(this);
    label->SetCaption(ClientText(308 + i));
    label->SetParent(this);
    label->SetBounds(12, top + 3, 80, 15);
    Heights[i] = new TSpinEdit(this);
    Heights[i]->SetMinValue(1);
    Heights[i]->SetMaxValue(1000);
    Heights[i]->SetParent(this);
    Heights[i]->SetBounds(96, top, 70, 21);
    Heights[i]->SetValue(values[i]);
    TLabel* note = new TLabel(this);
    note->SetCaption(ClientText(311 + i));
    note->SetParent(this);
    note->SetBounds(174, top + 3, 150, 15);
  }
  OkButton = new TButton(this);
  OkButton->SetCaption(ClientText(ctOk));
  OkButton->SetDefault(true);
  OkButton->SetModalResult(mrOk);
  OkButton->SetParent(this);
  // With a client width of 330 the buttons cover 85 to 160 and 170 to 245, centred around a gap of
  // 10.
  OkButton->SetBounds(ClientWidth() / 2 - 80, 114, 75, 25);
  OkButton->OnClick = [this](::TObject* sender) { OkClick(sender); };
  CancelButton = new TButton(this);
  CancelButton->SetCaption(ClientText(ctCancel));
  CancelButton->SetCancel(true);
  CancelButton->SetModalResult(mrCancel);
  CancelButton->SetParent(this);
  CancelButton->SetBounds(ClientWidth() / 2 + 5, 114, 75, 25);
}

void TChatPanelHeightForm::OkClick(::TObject*) {
  // Without settings nothing is stored; the button's modal result is independent of this.
  if (!AppSettings()) return;
  AppSettings()->SetChatPanelHeights(std::to_wstring(Heights[0]->Value()) + L";" +
                                     std::to_wstring(Heights[1]->Value()) + L";" +
                                     std::to_wstring(Heights[2]->Value()));
}
