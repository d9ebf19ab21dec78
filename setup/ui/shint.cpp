/*
 * Shows and hides hints by comparing two time stamps with a clock. Pointer activity stores the hot
 * element and a show stamp; once the tick finds that stamp due, it climbs to the nearest ancestor
 * with a hint and has a window owned by the element's form build its picture and place itself.
 * Success swaps the show stamp for a hide stamp, which a later tick turns into a cancel. Control
 * and window point at each other, and each clears the other's pointer when destroyed.
 */
#include "setup/ui/shint.h"

#include <algorithm>

#include "setup/ui/sfonts.h"

namespace {

TForm* FormOf(TVisualElement& element) {
  return element.Form ? dynamic_cast<TForm*>(&element.Form->FormElement()) : nullptr;
}

// A shown child form of the form under the point that is no hint window.
bool OverChildForm(TForm& form, POINT point) {
  for (TForm* child : form.ChildForms) {
    if (dynamic_cast<TBaseHintForm*>(child) || child->WindowState == wmHidden) continue;
    RECT r{};
    if (GetWindowRect(child->WindowHandle(), &r) && PtInRect(&r, point)) return true;
  }
  return false;
}

}  // namespace

// ------------------------------------------------------------- THintControl

THintControl::THintControl(TClock clock, TPointer pointer) : FClock(std::move(clock)), FPointer(std::move(pointer)) {}

THintControl::~THintControl() {
  if (FWindow) FWindow->Control = nullptr;
}

uint64_t THintControl::Now() const {
  if (FClock) return FClock();
  TApplication* app = Application();
  return app ? app->Clock() : 0;
}

// A stamp of 0 means not armed. A stamp ahead of the clock is not due either, which keeps the
// unsigned subtraction from wrapping. With stamp 1000 and interval 120 the first due time is 1120.
bool THintControl::Due(uint64_t stamp, uint64_t interval) const {
  if (stamp == 0) return false;
  const uint64_t now = Now();
  return now >= stamp && now - stamp >= interval;
}

void THintControl::PointerActivity(TVisualElement* hot) {
  FShowTime = Now();
  FElement = hot;
}

void THintControl::Tick(uint32_t showDelay) {
  if (Due(FShowTime, showDelay)) ShowHint();
  // Checked after the show timer, so a hint shown in this tick already has a fresh hide stamp.
  // Keeping the element does not bring the hint back: the show stamp is 0 until the next pointer
  // activity.
  if (Due(FHideTime, HideMs)) CancelHint(true);
}

void THintControl::ShowHint() {
  TVisualElement* element = FElement;
  while (element && !element->HasHint()) element = element->Parent;
  TForm* form = FElement ? FormOf(*FElement) : nullptr;
  if (!element || !form) {
    HideHint();
    return;
  }
  const POINT point = FPointer ? FPointer() : TApplication::GetMousePos();
  // The show stamp stays set, so the next tick tries again.
  if (OverChildForm(*form, point)) return;
  // A window is reused only for the same form and element. The replaced one may outlive this
  // control, so its back pointer is cut: the control's destructor reaches only the current window.
  if (FWindow && (FWindow->OwnerForm != form || FWindow->Element != element)) {
    FWindow->SetWindowMode(wmHidden);
    FWindow->MarkClosePending();
    FWindow->Control = nullptr;
    FWindow = nullptr;
  }
  if (!FWindow) {
    FWindow = CreateHintForm(*form);
    FWindow->Control = this;
  }
  if (FWindow->ShowFor(element, point)) {
    FShowTime = 0;
    FHideTime = Now();
  } else {
    HideHint();
  }
}

void THintControl::CancelHint(bool keepElement) {
  FHideTime = 0;
  if (!keepElement) FElement = nullptr;
  if (!FWindow) return;
  FWindow->SetWindowMode(wmHidden);
  if (FWindow->GetWidthPx() > 0) FWindow->SetWindowBounds(TRect{0, 0, 0, 0}, true);
}

void THintControl::HideHint() {
  if (FWindow && FWindow->WindowState != wmHidden) CancelHint(false);
}

// Reads the element's form, so it has to run while the element still exists.
void THintControl::FormDestroyed(TForm& form) {
  if (FElement && FormOf(*FElement) == &form) FElement = nullptr;
}

void THintControl::FormGone(IApplicationForm* form) {
  if (auto* gone = dynamic_cast<TForm*>(form)) FormDestroyed(*gone);
}

// ------------------------------------------------------------ TBaseHintForm

TBaseHintForm::~TBaseHintForm() {
  if (Control && Control->FWindow == this) Control->FWindow = nullptr;
}

void TBaseHintForm::OwnerActiveChanged() {
  TBasePopupForm::OwnerActiveChanged();
  if (!OwnerForm) return;
  if (OwnerForm->Active) {
    // A hidden window kept for reuse stays hidden when its owner becomes active again.
    if (WindowState != wmHidden) Show();
  } else {
    MarkClosePending();
  }
}

bool TBaseHintForm::ShowFor(TVisualElement* element, POINT) {
  Element = element;
  return element != nullptr;
}

// ---------------------------------------------------------------- THintForm

const TSkinClassRef& THintForm::RequiredSkinClass() const { return SkinClassOf<THintFormSkin>(); }

void THintForm::Paint() {
  TImage* buffer = BackBuffer();
  if (!buffer) return;
  buffer->Fill(0);
  if (Picture) buffer->DrawImage({0, 0}, Picture.get());
}

bool THintForm::ShowFor(TVisualElement* element, POINT point) {
  if (!TBaseHintForm::ShowFor(element, point)) return false;
  // Built before the old picture or the bounds change, so a failure leaves both as they were.
  std::unique_ptr<TImage> picture = BuildHintImage(*element, *this);
  if (!picture) return false;
  Picture = std::move(picture);
  const RECT area = GetMonitorRectAt(point, mrMonitor, mmNearest);
  const int32_t w = Picture->Width, h = Picture->Height;
  const int32_t d = ScaleToPixels(0, 20);
  // With the pointer at y 1050, d 20, h 40 and a bottom of 1080, 1070 + 40 is too low, so y
  // becomes 1009 and the hint ends just above the pointer.
  int32_t y = point.y + d;
  if (y + h > area.bottom) y = point.y - h - 1;
  int32_t x = point.x;
  if (x + w > area.right) x = area.right - w;
  SetWindowBounds(TRect{x, y, x + w, y + h}, true);
  DoShow();
  FullRepaintPending = true;
  return true;
}

std::unique_ptr<TImage> BuildHintImage(TVisualElement& element, THintForm& hintForm) {
  std::wstring text;
  element.GetHintText(text);
  if (text.empty()) return nullptr;
  THintFormSkin& s = hintForm.HintSkin();
  TDrawingFont* font = s.Font.Spec.empty() ? nullptr : hintForm.GetSkinFont(s.Font);
  if (!font) return nullptr;
  const int32_t maxWidth = s.MaxWidth.Value > 0 ? hintForm.GetSkinLength(s.MaxWidth) : 1000000;
  TPoint size{0, 0};
  int32_t fit = 0;
  TDrawingFont::MeasureAny(font, text, fit, s.TextFlags, maxWidth, 1000000, size);
  if (size.x <= 0 || size.y <= 0) return nullptr;
  const TRect margins = hintForm.GetSkinRect(s.ClientMargins);
  const int32_t w = margins.left + size.x + margins.right, h = margins.top + size.y + margins.bottom;
  auto picture = std::make_unique<TImage>(w, h, L"hint");
  if (TImage* back = s.BackInactive.Value.empty() ? nullptr : hintForm.GetSkinImage(s.BackInactive))
    picture->DrawNinePatch(TRect{0, 0, w, h}, hintForm.GetSkinRect(s.FramePictureMargins), back, 0);
  picture->SetRightToLeft(hintForm.RightToLeft);
  font->DrawText(*picture, TRect{margins.left, margins.top, margins.left + size.x, margins.top + size.y}, s.TextColor,
                 text, s.TextFlags);
  return picture;
}

THintForm* CreateHintForm(TForm& form) {
  THintForm* hint = CreateForm<THintForm>(HintFormSkinId, &form);
  hint->Name = L"_" + form.Name;
  return hint;
}
