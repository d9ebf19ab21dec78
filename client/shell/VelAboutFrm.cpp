/*
 * Builds the whole box in the constructor and runs it through handlers that capture the form. The
 * close area and the key handler end the dialog by setting its modal result, while the animation
 * is separate: a key starts the timer, and each tick moves the panel one step. The form owns the
 * controls and the timer, so the plain pointers need no delete.
 */
#include "client/shell/VelAboutFrm.h"

#include <mmsystem.h>

#include "client/shell/Common.h"

using namespace vcl;

namespace {

// TColor keeps blue in the high byte and red in the low one: here red 1E, green 2A, blue 3A.
constexpr TColor AboutBackground = 0x3A2A1E;
constexpr TColor CloseNormal = 0x5A4A3E;
constexpr TColor CloseHighlight = 0x8A7A6E;

}  // namespace

TAboutForm::TAboutForm(TComponent* owner) : TModalBaseForm(owner) {
  SetBorderStyle(bsDialog);
  SetPosition(poMainFormCenter);
  // The form gets keys before the focused control does; otherwise that control could swallow
  // Escape.
  SetKeyPreview(true);
  SetCaption(L" " + ClientText(ctAbout));
  SetClientWidth(400);
  SetClientHeight(240);
  SetColor(AboutBackground);

  VersionLabel = new TLabel(this);
  VersionLabel->SetTransparent(true);
  VersionLabel->Font().SetColor(clWhite);
  VersionLabel->SetParent(this);
  VersionLabel->SetBounds(16, 196, 250, 15);
  std::wstring version = AppSettings() ? AppSettings()->GetFullVersionText() : std::wstring();
  VersionLabel->SetCaption(ClientText(ctVersion) + L" " + version);

  CloseArea = new TPanel(this);
  CloseArea->SetBevelOuter(bvNone);
  CloseArea->SetColor(CloseNormal);
  CloseArea->Font().SetColor(clWhite);
  CloseArea->SetCaption(ClientText(ctClose));
  CloseArea->SetParent(this);
  CloseArea->SetBounds(300, 190, 84, 28);
  CloseArea->OnMouseEnter = [this](::TObject*) { SetCloseHighlight(true); };
  CloseArea->OnMouseLeave = [this](::TObject*) { SetCloseHighlight(false); };
  CloseArea->OnClick = [this](::TObject*) { SetModalResult(mrOk); };

  BouncePicture = new TPanel(this);
  BouncePicture->SetBevelOuter(bvNone);
  BouncePicture->SetColor(0x00C0FF);
  BouncePicture->SetVisible(false);
  BouncePicture->SetParent(this);
  BouncePicture->SetBounds(0, 0, 16, 16);
  BounceTimer = new vcl::TTimer(this);
  BounceTimer->SetEnabled(false);
  BounceTimer->SetInterval(20);
  BounceTimer->SetOnTimer([this](::TObject*) { BounceStep(); });

  OnKeyDown = [this](::TObject*, WORD& key, TShiftState shift) {
    if (key == VK_ESCAPE) {
      // A zeroed key counts as handled and goes no further.
      key = 0;
      SetModalResult(mrCancel);
    } else if (key == 'B' && (shift & ssCtrl) && (shift & ssAlt)) {
      key = 0;
      StartBounce();
    }
  };
}

void TAboutForm::SetCloseHighlight(bool on) {
  CloseHighlighted = on;
  CloseArea->SetColor(on ? CloseHighlight : CloseNormal);
}

void TAboutForm::StartBounce() {
  // SND_ASYNC returns at once, so sound and movement start together; SND_NODEFAULT keeps quiet if
  // the resource is missing.
  PlaySoundW(L"sp_wav", GetModuleHandleW(nullptr), SND_RESOURCE | SND_ASYNC | SND_NODEFAULT);
  BouncePicture->SetVisible(true);
  BounceTimer->SetEnabled(true);
}

void TAboutForm::BounceStep() {
  int left = BouncePicture->Left() + FDeltaX;
  int top = BouncePicture->Top() + FDeltaY;
  // The largest position with the picture fully inside: 400 - 16 = 384.
  const int maxLeft = ClientWidth() - BouncePicture->Width();
  const int maxTop = ClientHeight() - BouncePicture->Height();
  if (left < 0 || left > maxLeft) {
    FDeltaX = -FDeltaX;
    // Steps back from the current position, not from the rejected one: at 384 the step to 385
    // fails, the delta becomes -1 and the picture goes to 383.
    left = BouncePicture->Left() + FDeltaX;
  }
  if (top < 0 || top > maxTop) {
    FDeltaY = -FDeltaY;
    top = BouncePicture->Top() + FDeltaY;
  }
  BouncePicture->SetBounds(left, top, BouncePicture->Width(), BouncePicture->Height());
}
