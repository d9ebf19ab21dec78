#include "setup/YesNoFrm.h"

#include <algorithm>

#include "common/DebugUtil.h"
#include "common/si18n.h"
#include "setup/ui/sclipboard.h"
#include "setup/ui/sformmodal.h"
#include "setup/ui/sskins.h"

const TMessageFormLayout MessageFormLayout{38, 38, 38, 37, 20, 30, 0, 44, 42, 43, 41};

namespace {

constexpr double MaxTextHeight = 800;
constexpr double OkFormWidth = 700;
constexpr double OkMinTextWidth = 300;
constexpr double MaxCaptionWidth = 1200;
constexpr int32_t MinButtonWidth = 60;

int PlacementMode(TForm* owner) { return owner ? pmCentreOnForm : pmCentreOnMonitor; }

}  // namespace

std::wstring ModalResultName(int32_t result) {
  static const wchar_t* const names[] = {L"None", L"Close", L"Ok", L"Cancel", L"No", L"Timeout"};
  if (result >= 0 && result < 6) return names[result];
  return std::to_wstring(result);
}

// ---- TMessageForm

TMessageForm::TMessageForm(const std::wstring& caption, const std::wstring& message, bool html, TForm* owner)
    : MessageOwner(owner), DialogCaption(TrimCaption(caption)), Html(html), Message(message) {}

std::wstring TMessageForm::TrimCaption(const std::wstring& text) {
  const size_t n = text.size();
  if (n > 2 && text[n - 1] == L'.' && text[n - 2] != L'.') return text.substr(0, n - 1);
  return text;
}

bool TMessageForm::KeyAction(const TKeyRecord& rec) {
  const bool handled = TDialogForm::KeyAction(rec);
  if (rec.Action != kaCopy) return handled;
  std::wstring text;
  GetCopyText(text);
  TClipboardData::CopyTextToClipboard(text);
  return true;
}

uint32_t TMessageForm::GetFormFlags() { return TDialogForm::GetFormFlags() | ffEscapeCancels | ffEnterConfirms; }

uint32_t TMessageForm::GetCaptionButtons() {
  return Skin && DialogSkin().CloseButtonSkinId == 0 ? 0 : TDialogForm::GetCaptionButtons();
}

void TMessageForm::Close() {
  GlobalDebug().Message(L"Closed: " + ClassName());
  if (OnClose) OnClose(*this);
  TDialogForm::Close();
}

void TMessageForm::SetModalResult(int32_t result) {
  std::wstring text;
  GetResultLogText(result, text);
  GlobalDebug().Message(text);
  TDialogForm::SetModalResult(result);
}

void TMessageForm::DoShow() {
  TDialogForm::DoShow();
  if (DefaultButton) SetFocusedControl(DefaultButton);
}

void TMessageForm::GetCopyText(std::wstring& text) {
  text = DialogCaption + L"\r\n";
  if (!MessageLabel()) return;
  const std::wstring shown = HtmlLabel ? HtmlLabel->GetDisplayText() : TextLabel->GetCaption();
  text += L"-----\r\n" + shown + L"\r\n-----\r\n";
}

void TMessageForm::GetResultLogText(int32_t result, std::wstring& text) {
  text = ClassName().substr(1) + L": " + DialogCaption + L" " + Message + L" -> " + ModalResultName(result);
  const std::wstring error = SI18NText(60);
  if (!error.empty() && DialogCaption.find(error) != std::wstring::npos) text = L"{error} " + text;
}

bool TMessageForm::LinkClicked(const std::wstring& link) {
  ClickedLink = link;
  const bool result = OnLink ? OnLink(*this, link) : false;
  if (CloseOnLink) SetModalResult(mrClose);
  return result;
}

TRectF TMessageForm::Margins() {
  const TScaledRect& m = DialogSkin().ClientMargins;
  return {m.Left, m.Top, m.Right, m.Bottom};
}

// The skin's first further length is the room under the buttons, the second
// the spacing between the message and the buttons.
double TMessageForm::ButtonSpacing() { return DialogSkin().Further[0].Value; }
double TMessageForm::TextToButtonSpacing() { return DialogSkin().Further[1].Value; }

TDialogControl* TMessageForm::MessageLabel() {
  if (HtmlLabel) return HtmlLabel;
  return TextLabel;
}

void TMessageForm::CreateTextLabel(TSkinId plainSkin, TSkinId htmlSkin) {
  if (Html) {
    HtmlLabel = CreateElement<THtmlLabel>(htmlSkin, this);
    HtmlLabel->SetName(L"TextLabel");
    HtmlLabel->OnLink = [this](THtmlLabel&, const std::wstring& link) { return LinkClicked(link); };
    HtmlLabel->SetText(Message);
  } else {
    TextLabel = CreateElement<TLabel>(plainSkin, this);
    TextLabel->SetName(L"TextLabel");
    TextLabel->SetCaption(Message);
  }
}

TPointF TMessageForm::MeasureTextLabel(double width) {
  if (TextLabel) return TextLabel->CalcTextSize(width);
  if (!HtmlLabel) return {0, 0};
  TRectF r = HtmlLabel->GetBounds();
  r.Right = r.Left + width;
  HtmlLabel->SetBounds(r);
  HtmlLabel->Relayout();
  TPointF size;
  HtmlLabel->GetContentSizeF(size);
  return size;
}

TButton* TMessageForm::MakeButton(TButton* existing, TSkinId skinId, const wchar_t* name,
                                  const std::wstring& caption, int32_t result, double extra) {
  TButton* button = existing ? existing : CreateElement<TButton>(skinId, this);
  button->SetName(name);
  button->SetCaption(caption);
  button->ModalResult = result;
  const double width = std::max(PixelsToLogical(button->MeasureCaption(caption)) + extra, double(MinButtonWidth));
  button->SetBounds({0, 0, width, MessageFormLayout.ButtonHeight});
  return button;
}

// The buttons at the bottom of a dialog of the size, in the layout's
// alignment; they follow the bottom corner on that side afterwards.
void TMessageForm::PlaceButtons(TButton* first, TButton* second, double width, double height) {
  const TRectF m = Margins();
  const double top = height - MessageFormLayout.ButtonHeight - m.Bottom - ButtonSpacing();
  const double gap = MessageFormLayout.ButtonGap;
  const double w1 = first->GetWidth(), w2 = second ? second->GetWidth() : 0;
  const double total = w1 + (second ? gap + w2 : 0);
  double left;
  switch (MessageFormLayout.ButtonAlignment) {
    case 1: left = m.Left; break;
    case 2: left = (width - total) / 2; break;
    default: left = width - m.Right - total; break;
  }
  const float side = MessageFormLayout.ButtonAlignment == 1 ? 0.0f : 1.0f;
  first->SetBounds({left, top, left + w1, top + MessageFormLayout.ButtonHeight});
  first->AnchorAllSides(nullptr, side, 1, side, 1);
  if (second) {
    const double l2 = left + w1 + gap;
    second->SetBounds({l2, top, l2 + w2, top + MessageFormLayout.ButtonHeight});
    second->AnchorAllSides(nullptr, side, 1, side, 1);
  }
}

// ---- TYesNoForm

TYesNoForm::TYesNoForm(const std::wstring& caption, double width, double height, bool html, TForm* owner,
                       const std::wstring& noCaption, const std::wstring& yesCaption, const std::wstring& message)
    : TMessageForm(caption, message, html, owner), YesCaption(yesCaption), NoCaption(noCaption),
      RequestedSize{width, height} {}

std::wstring TYesNoForm::YesText() { return YesCaption.empty() ? SI18NText(56) : YesCaption; }
std::wstring TYesNoForm::NoText() { return NoCaption.empty() ? SI18NText(57) : NoCaption; }

void TYesNoForm::InitializeForm() {
  PlaceAtF(400, 100, MessageOwner, PlacementMode(MessageOwner));
  TMessageForm::InitializeForm();
  SetCaption(DialogCaption);
  const TRectF m = Margins();
  const TMessageFormLayout& l = MessageFormLayout;
  YesButton = MakeButton(YesButton, l.YesButtonSkin, L"YesButton", YesText(), mrOk, 50);
  NoButton = MakeButton(NoButton, l.NoButtonSkin, L"NoButton", NoText(), mrNo, 50);
  const bool requested = RequestedSize.X != 0 || RequestedSize.Y != 0;
  double width = YesButton->GetWidth() + l.ButtonGap + NoButton->GetWidth() + m.Left + m.Right;
  if (auto* common = dynamic_cast<TCommonSkin*>(SkinLibrary() ? SkinLibrary()->GetSkin(11) : nullptr))
    width = std::max(width, double(common->MessageFormMinWidth));
  if (HtmlLabel) {
    TPointF size;
    HtmlLabel->GetContentSizeF(size);
    width = std::max(width, size.X + m.Left + m.Right);
  }
  if (requested) width = RequestedSize.X;
  if (!MessageLabel()) CreateTextLabel(l.TextSkin, l.HtmlTextSkin);
  TDialogControl* label = MessageLabel();
  const double top = m.Top + GetTextTop();
  label->SetBounds({m.Left, top, width - m.Right, top + 1});
  const double textHeight = std::min(MeasureTextLabel(width - m.Right - m.Left).Y + 2, MaxTextHeight);
  label->SetBounds({m.Left, top, width - m.Right, top + textHeight});
  double height = top + textHeight + GetTextToButtonsGap() + l.ButtonHeight + m.Bottom + ButtonSpacing();
  if (requested) height = RequestedSize.Y;
  PlaceAtF(width, height, MessageOwner, PlacementMode(MessageOwner));
  PlaceButtons(YesButton, NoButton, GetWidth(), GetHeight());
  DefaultButton = YesButton;
  SetFocusedControl(YesButton);
}

void TYesNoForm::GetCopyText(std::wstring& text) {
  TMessageForm::GetCopyText(text);
  text += YesText() + L" / " + NoText();
}

// ---- TOkForm

TOkForm::TOkForm(const std::wstring& caption, const std::wstring& message, const std::wstring& okCaption,
                 TForm* owner, bool html)
    : TMessageForm(caption, message, html, owner), OkCaption(okCaption) {}

std::wstring TOkForm::OkText() { return OkCaption.empty() ? SI18NText(58) : OkCaption; }

void TOkForm::InitializeForm() {
  SetCaption(DialogCaption);
  delete TextLabel;
  TextLabel = nullptr;
  delete HtmlLabel;
  HtmlLabel = nullptr;
  const TRectF m = Margins();
  const TMessageFormLayout& l = MessageFormLayout;
  const double top = m.Top + 15;
  double rectRight = OkFormWidth - m.Right;
  double dialogWidth = OkFormWidth;
  CreateTextLabel(l.TextSkin, l.HtmlTextSkin);
  TDialogControl* label = MessageLabel();
  label->SetBounds({m.Left, top, rectRight, top + 1});
  TPointF measured = MeasureTextLabel(rectRight - m.Left);
  // One line: the single-line skin of the same kind.
  TDrawingFont* font = TextLabel ? GetSkinFont(TextLabel->LabelSkin().Font)
                                 : GetSkinFont(HtmlLabel->HtmlSkin().NormalFont);
  if (font && ScaleToPixels(0, measured.Y) <= font->LineHeight) {
    label->SetSkinId(Html ? l.HtmlSingleLineSkin : l.SingleLineTextSkin);
    measured = MeasureTextLabel(rectRight - m.Left);
  }
  const double textHeight = std::clamp(measured.Y + 2, 45.0, MaxTextHeight);
  const double textWidth = std::max(measured.X + 12, OkMinTextWidth);
  if (rectRight - m.Left > textWidth) {
    const double shrink = rectRight - m.Left - textWidth;
    rectRight -= shrink;
    dialogWidth -= shrink;
  }
  label->SetBounds({m.Left, top, rectRight, top + textHeight});
  const double height = top + textHeight + TextToButtonSpacing() + l.ButtonHeight + m.Bottom + ButtonSpacing();
  PlaceAtF(dialogWidth, height, MessageOwner, PlacementMode(MessageOwner));
  TMessageForm::InitializeForm();
  // A caption wider than its room widens the dialog, up to a limit.
  TRect captionRect;
  GetCaptionRect(captionRect);
  const int32_t captionWidth = GetCaptionTextWidth();
  const int32_t room = captionRect.right - captionRect.left;
  if (captionWidth > room) {
    const double wanted = PixelsToLogical(captionWidth + GetWidthPx() - room + 3);
    dialogWidth = std::min(std::max(wanted, GetWidth()), MaxCaptionWidth);
    PlaceAtF(dialogWidth, GetHeight(), MessageOwner, PlacementMode(MessageOwner));
  }
  label->AnchorAllSides(nullptr, 0, 0, 1, 1);
  OkButton = MakeButton(OkButton, l.OkButtonSkin, L"OkButton", OkText(), mrOk, 66);
  PlaceButtons(OkButton, nullptr, GetWidth(), GetHeight());
  DefaultButton = OkButton;
  SetFocusedControl(OkButton);
}

void TOkForm::GetCopyText(std::wstring& text) {
  TMessageForm::GetCopyText(text);
  text += OkText();
}

// ---- showing routines

namespace {

template <class T>
T* ShowMessageDialog(T* dialog, bool asLock, TMessageCompletion completion) {
  dialog->ShowDialog(asLock, completion.Callback, completion.Data);
  return dialog;
}

}  // namespace

TOkForm* ShowOkMessage(const std::wstring& caption, const std::wstring& message, const std::wstring& okCaption,
                       TMessageCompletion completion, TForm* owner, bool asLock) {
  TForm* parent = CheckLockFormParent(owner, asLock);
  return ShowMessageDialog(
      CreateForm<TOkForm>(MessageFormLayout.FormSkin, parent, caption, message, okCaption, parent, false), asLock,
      completion);
}

TYesNoForm* ShowYesNoMessageEx(const std::wstring& caption, const std::wstring& message,
                               const std::wstring& yesCaption, const std::wstring& noCaption, TPointF size,
                               bool html, TForm* owner, bool asLock, TMessageCompletion completion) {
  TForm* parent = CheckLockFormParent(owner, asLock);
  return ShowMessageDialog(CreateForm<TYesNoForm>(MessageFormLayout.FormSkin, parent, caption, size.X, size.Y, html,
                                                  parent, noCaption, yesCaption, message),
                           asLock, completion);
}

TYesNoForm* ShowYesNoMessage(const std::wstring& caption, const std::wstring& message, TForm* owner,
                             TMessageCompletion completion) {
  return ShowYesNoMessageEx(caption, message, std::wstring(), std::wstring(), {0, 0}, false, owner, false,
                            completion);
}

TYesNoForm* ShowYesNoHtmlMessage(const std::wstring& caption, const std::wstring& message,
                                 const std::wstring& noCaption, TForm* owner, TMessageCompletion completion) {
  return ShowYesNoMessageEx(caption, message, std::wstring(), noCaption, {0, 0}, true, owner, false, completion);
}
