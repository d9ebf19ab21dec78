// ScreenCamFrm: see ScreenCamFrm.h.
#include "client/tools/ScreenCamFrm.h"

#include <shellapi.h>
#include <vfw.h>

#include <iterator>

#include "client/shell/Common.h"
#include "client/tools/ScreenCamUtil.h"
#include "common/FileUtil.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/StdCtrls.h"

using namespace vcl;

namespace {

// Shows the screen capture's settings in a modal dialog and writes them back when it is closed
// with OK. ShowSettingsDialog drives the order: build the form, LoadSettings from the plug-in into
// the controls, run it, then StoreSettings through the plug-in's setters. The resolution and frame
// rate boxes are filled in the order of their tables, so a selected row is also the table index;
// the codec box carries each codec's code in the item's object pointer instead.
template <class T>
T* Place(TScreenCamForm* form, int l, int t, int w, int h, const std::wstring& text = std::wstring()) {
  auto* c = new T(form);
  c->SetParent(form);
  c->SetBounds(l, t, w, h);
  if (!text.empty()) c->SetText(text);
  return c;
}

// The item of a combo box that carries the value (-1: none).
int FindCarried(const TComboBox& box, intptr_t value) {
  // The object pointers hold plain numbers put there by Carry, so they are compared as integers
  // and must not be dereferenced.
  for (int i = 0; i < box.Count(); ++i)
    if (reinterpret_cast<intptr_t>(box.Objects(i)) == value) return i;
  return -1;
}

::TObject* Carry(intptr_t value) { return reinterpret_cast<::TObject*>(value); }

}  // namespace

void ConfigureCodec(uint32_t fcc, HWND parent) {
  // Query mode is enough here, as the codec is opened only to show its own configuration dialog
  // and not to compress. A null handle means that it could not be opened, and nothing is shown;
  // otherwise the handle must be closed again.
  HIC hic = ICOpen(MakeFourCC('v', 'i', 'd', 'c'), fcc, ICMODE_QUERY);
  if (!hic) return;
  ICSendMessage(hic, ICM_CONFIGURE, reinterpret_cast<DWORD_PTR>(parent), 0);
  ICClose(hic);
}

TScreenCamForm::TScreenCamForm(TComponent* owner, TScreenCamInstance* plugin)
    : TBaseForm(owner), Plugin(plugin) {
  SetName(L"ScreenCamForm");
  SetCaption(ClientText(432));
  SetBorderStyle(bsDialog);
  SetBorderIcons(0);
  SetPosition(poMainFormCenter);
  SetClientWidth(544);
  SetClientHeight(179);
  CodecsLabel = Place<TLabel>(this, 8, 8, 200, 16, ClientText(434));
  CodecsComboBox = Place<TComboBox>(this, 8, 26, 440, 22);
  ConfigButton = Place<TButton>(this, 456, 24, 80, 25, ClientText(157));
  ResolutionsLabel = Place<TLabel>(this, 8, 56, 200, 16, ClientText(435));
  ResolutionsComboBox = Place<TComboBox>(this, 8, 74, 260, 22);
  FrameRatesLabel = Place<TLabel>(this, 276, 56, 200, 16, ClientText(436));
  FrameRatesComboBox = Place<TComboBox>(this, 276, 74, 260, 22);
  PathLabel = Place<TLabel>(this, 8, 104, 200, 16, ClientText(437));
  PathEdit = Place<TEdit>(this, 8, 122, 352, 22);
  SelectPathButton = Place<TButton>(this, 366, 120, 80, 25, ClientText(158));
  OpenPathButton = Place<TButton>(this, 456, 120, 80, 25, ClientText(159));
  for (TComboBox* box : {CodecsComboBox, ResolutionsComboBox, FrameRatesComboBox})
    box->SetStyle(csDropDownList);
  const TOkCancelButtons buttons = CreateOkCancelButtons(272, 150);
  OkButton = buttons.Ok;
  CancelButton = buttons.Cancel;
  int row = 0;
  // Keep these rows in table order and the box unsorted: StoreSettings uses the selected row
  // directly as an index into ScreenCamResolutions, and into ScreenCamFrameRates for the rates.
  for (const TScreenCamResolution& r : ScreenCamResolutions)
    ResolutionsComboBox->AddItem(std::to_wstring(r.Width) + L"x" + std::to_wstring(r.Height),
                                 Carry(row++));
  row = 0;
  for (int32_t rate : ScreenCamFrameRates) FrameRatesComboBox->AddItem(std::to_wstring(rate), Carry(row++));
  ConfigButton->OnClick = [this](::TObject*) { ConfigButtonClick(); };
  OpenPathButton->OnClick = [this](::TObject*) { OpenPathButtonClick(); };
  SelectPathButton->OnClick = [this](::TObject*) { SelectPathButtonClick(); };
  SetActiveControl(CodecsComboBox);
}

void TScreenCamForm::LoadSettings() {
  const TScreenCamSettings& s = Plugin->Settings();
  PathEdit->SetText(s.Path);
  // The codec list comes from the plug-in at each load, so the old items go first or a second call
  // would double them.
  CodecsComboBox->ClearItems();
  for (const TCodecData& c : Plugin->Codecs()) CodecsComboBox->AddItem(c.Name, Carry(c.fccHandler));
  CodecsComboBox->SetItemIndex(FindCarried(*CodecsComboBox, s.FCCHandler));
  // Stays -1 when the stored size is not in the table; the box then shows no selection, and OK
  // without a choice stores 320 x 240 in its place. Width and height must both match the same row.
  int resolution = -1;
  for (int i = 0; i < static_cast<int>(std::size(ScreenCamResolutions)); ++i)
    if (ScreenCamResolutions[i].Width == s.Width && ScreenCamResolutions[i].Height == s.Height)
      resolution = i;
  ResolutionsComboBox->SetItemIndex(resolution);
  int rate = -1;
  for (int i = 0; i < static_cast<int>(std::size(ScreenCamFrameRates)); ++i)
    if (ScreenCamFrameRates[i] == s.FrameRate) rate = i;
  FrameRatesComboBox->SetItemIndex(rate);
}

void TScreenCamForm::StoreSettings() {
  Plugin->SetPath(PathEdit->Text());
  const int codec = CodecsComboBox->ItemIndex();
  // The code comes back from the item's pointer by the reverse of the cast in Carry. With nothing
  // selected, for instance when the stored codec is not in the list, the plug-in's default is
  // stored.
  Plugin->SetFCCHandler(codec >= 0 ? static_cast<uint32_t>(reinterpret_cast<intptr_t>(
                                         CodecsComboBox->Objects(codec)))
                                   : Plugin->DefaultFcc());
  const int resolution = ResolutionsComboBox->ItemIndex();
  Plugin->SetWidth(resolution >= 0 ? ScreenCamResolutions[resolution].Width : 320);
  Plugin->SetHeight(resolution >= 0 ? ScreenCamResolutions[resolution].Height : 240);
  const int rate = FrameRatesComboBox->ItemIndex();
  Plugin->SetFrameRate(rate >= 0 ? ScreenCamFrameRates[rate] : 15);
}

void TScreenCamForm::ConfigButtonClick() {
  const int codec = CodecsComboBox->ItemIndex();
  // Without a selection ItemIndex is -1, which is no valid item to read a code from.
  if (codec < 0) return;
  ConfigureCodec(static_cast<uint32_t>(reinterpret_cast<intptr_t>(CodecsComboBox->Objects(codec))),
                 Handle());
}

void TScreenCamForm::OpenPathButtonClick() {
  // Works on the text now in the edit box, which may differ from the stored path until OK.
  // ForceFolder goes first because ShellExecuteW cannot open a folder that does not exist.
  const std::wstring folder = PathEdit->Text();
  ForceFolder(folder);
  ShellExecuteW(Handle(), L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void TScreenCamForm::SelectPathButtonClick() {
  std::wstring folder = PathEdit->Text();
  // The current text goes in through folder and the choice comes back in it; the edit box changes
  // only when SelectDirectory answers true.
  if (SelectDirectory(ClientText(160), L"", folder)) PathEdit->SetText(folder);
}

void TScreenCamInstance::ShowSettingsDialog() {
  // The form has no owner, so the TComponentPtr holds it for the length of this call.
  TComponentPtr<TScreenCamForm> form(new TScreenCamForm(nullptr, this));
  form->AfterConstruction();
  form->LoadSettings();
  // Any other result skips StoreSettings and leaves the plug-in's settings as they were.
  if (form->ShowModal() == mrOk) form->StoreSettings();
}
