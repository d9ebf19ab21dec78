/*
 * Keeps one status window behind ShowStatusText, which makes it on first use and then refills and
 * recolours it for each new text. An empty text, from a caller or from the close timer's own tick,
 * goes to HideKeepingPlace instead, which stores the bounds if they moved. Destroying the window
 * clears the shared pointer, so a later call makes a new one.
 */
#include "client/shell/StatusFrm.h"

#include "client/shell/Common.h"

using namespace vcl;

namespace {

TStatusForm* GStatusForm = nullptr;

}  // namespace

TStatusForm::TStatusForm(TComponent* owner) : TBaseForm(owner) {
  SetCaption(ClientText(ctCurrentState));
  SetBorderStyle(bsSizeToolWin);
  SetFormStyle(fsStayOnTop);
  SetClientWidth(360);
  SetClientHeight(110);
  NoticeLabel = new TLabel(this);
  NoticeLabel->SetWordWrap(true);
  NoticeLabel->SetCaption(ClientText(ctGameServerRequestsRunning));
  NoticeLabel->SetParent(this);
  NoticeLabel->SetBounds(8, 8, 344, 40);
  StatusPanel = new TPanel(this);
  StatusPanel->SetBevelOuter(bvLowered);
  StatusPanel->SetParent(this);
  StatusPanel->SetBounds(8, 56, 344, 46);
  CloseTimer = new vcl::TTimer(this);
  CloseTimer->SetEnabled(false);
  CloseTimer->SetOnTimer([](::TObject*) { ShowStatusText(std::wstring(), clWhite, 0); });
  SetName(L"StatusForm");
  // The bounds are stored under the form's name, so SetName has to come first. What results is the
  // baseline HideKeepingPlace compares with.
  RestoreFormBounds(*this, Name());
  FShownBounds = {Left(), Top(), Width(), Height()};
}

void TStatusForm::HideKeepingPlace() {
  // Bounds the player changed while it showed are kept for the next time.
  const TBounds now{Left(), Top(), Width(), Height()};
  if (Visible() && !(now == FShownBounds)) {
    FShownBounds = now;
    SaveFormBounds(*this, Name());
  }
  Hide();
}

TStatusForm* StatusForm() { return GStatusForm; }

void ShowStatusText(const std::wstring& text, TColor color, uint32_t timeoutMs) {
  if (!GStatusForm) {
    GStatusForm = new TStatusForm(Application);
    GStatusForm->OnDestroy = [](::TObject*) { GStatusForm = nullptr; };
  }
  TStatusForm& form = *GStatusForm;
  // Stopped before anything else, so that the time-out of an earlier text can't hide the new one.
  form.CloseTimer->SetEnabled(false);
  if (text.empty()) {
    form.HideKeepingPlace();
    return;
  }
  if (timeoutMs > 0) {
    form.CloseTimer->SetInterval(timeoutMs);
    form.CloseTimer->SetEnabled(true);
  }
  form.StatusPanel->SetColor(color);
  form.StatusPanel->SetCaption(text);
  if (!form.Visible()) form.Show();
  form.BringToFront();
}

void ShowBackpackError() {
  ShowStatusText(ClientText(ctBackpackUnavailable), StatusFailureColor, 3000);
}
