/*
 * Lets the user edit a list of favourites on a working copy, which Execute copies in and hands
 * back on Save. Rows of the list box and entries of Favorites share the same index, so code that
 * changes one must bring the other into line, usually through Refresh. Selecting a row fills the
 * editors through ShowSelected, and typing in them flows back into the entry through
 * EditorChanged. FFilling marks changes made by the code itself, so that the control events they
 * raise are not taken for user input.
 */
#include "client/tools/FavoritesListFrm.h"

#include <utility>

#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "client/tools/FavoritesNewFrm.h"

using namespace vcl;

TFavoritesListForm::TFavoritesListForm(TComponent* owner, TNewFavoriteForm* newForm)
    : TBaseForm(owner), NewForm(newForm) {
  SetName(L"FavoritesListForm");
  SetBorderStyle(bsSizeToolWin);
  SetBorderIcons(biSystemMenu);
  SetPosition(poScreenCenter);
  SetClientWidth(452);
  SetClientHeight(290);
  ListBox = new TListBox(this);
  ListBox->SetName(L"ListBox");
  ListBox->SetParent(this);
  ListBox->SetBounds(8, 8, 352, 178);
  ListBox->SetAnchors(akLeft | akTop | akRight | akBottom);
  ListBox->OnClick = [this](::TObject*) {
    if (!FFilling) ShowSelected();
  };
  NewButton = CreateSideButton(L"NewButton", 8);
  NewButton->OnClick = [this](::TObject*) { NewClick(); };
  DeleteButton = CreateSideButton(L"DeleteButton", 39);
  DeleteButton->OnClick = [this](::TObject*) { DeleteClick(); };
  UpButton = CreateSideButton(L"UpButton", 80);
  UpButton->OnClick = [this](::TObject*) { UpClick(); };
  DownButton = CreateSideButton(L"DownButton", 111);
  DownButton->OnClick = [this](::TObject*) { DownClick(); };
  SaveButton = CreateSideButton(L"SaveButton", 224);
  SaveButton->SetAnchors(akRight | akBottom);
  // Buttons with a modal result close the dialog without a click handler; Execute tells Save from
  // Cancel by that result.
  SaveButton->SetModalResult(mrOk);
  CancelButton = CreateSideButton(L"CancelButton", 256);
  CancelButton->SetAnchors(akRight | akBottom);
  CancelButton->SetCancel(true);
  CancelButton->SetModalResult(mrCancel);

  EditorPanel = new TPanel(this);
  EditorPanel->SetName(L"EditorPanel");
  EditorPanel->SetParent(this);
  EditorPanel->SetBounds(8, 190, 352, 90);
  EditorPanel->SetAnchors(akLeft | akRight | akBottom);
  const auto label = [this](const std::wstring& name, int top) {
    auto* item = new TLabel(this);
    item->SetName(name);
    item->SetParent(EditorPanel);
    item->SetBounds(6, top + 4, 70, 13);
    return item;
  };
  const auto edit = [this](const std::wstring& name, int top) {
    auto* item = new TEdit(this);
    item->SetName(name);
    item->SetParent(EditorPanel);
    item->SetBounds(80, top, 264, 21);
    item->SetAnchors(akLeft | akTop | akRight);
    item->OnChange = [this](::TObject*) { EditorChanged(); };
    return item;
  };
  NameLabel = label(L"NameLabel", 6);
  NameEdit = edit(L"NameEdit", 6);
  UrlLabel = label(L"UrlLabel", 34);
  UrlEdit = edit(L"UrlEdit", 34);
  HotkeyLabel = label(L"HotkeyLabel", 62);
  HotKey = new THotKey(this);
  HotKey->SetName(L"HotKey");
  HotKey->SetParent(EditorPanel);
  HotKey->SetBounds(80, 62, 264, 21);
  HotKey->SetAnchors(akLeft | akTop | akRight);
  HotKey->SetHotKey(0);
  HotKey->OnChange = [this](::TObject*) {
    if (FFilling) return;
    // Writing the normalised key back can raise OnChange again, and the flag stops that round. It
    // is cleared before EditorChanged, which would otherwise return without storing the key.
    FFilling = true;
    HotKey->SetHotKey(NormalizeHotKey(HotKey->HotKey()));
    FFilling = false;
    EditorChanged();
  };
  TSizeConstraints limits;
  limits.MinWidth = 400;
  limits.MinHeight = 260;
  SetConstraints(limits);
}

void TFavoritesListForm::DoCreate() {
  SetCaption(ClientText(217));
  NameLabel->SetCaption(ClientText(44));
  UrlLabel->SetCaption(ClientText(43));
  HotkeyLabel->SetCaption(ClientText(39));
  SaveButton->SetCaption(ClientText(24));
  CancelButton->SetCaption(ClientText(16));
  UpButton->SetCaption(ClientText(28));
  DownButton->SetCaption(ClientText(29));
  NewButton->SetCaption(ClientText(220));
  DeleteButton->SetCaption(ClientText(221));
  // Restored bounds would be lost to centring on the screen unless the position is switched to
  // poDesigned.
  if (RestoreFormBounds(*this, Name())) SetPosition(poDesigned);
  TBaseForm::DoCreate();
}

bool TFavoritesListForm::Execute(TFavorites& list) {
  Favorites = list;
  // Drops the selection left from an earlier run, so Refresh picks the last entry: index 2 of 3.
  ListBox->SetItemIndex(-1);
  Refresh();
  if (ShowModal() != mrOk) return false;
  list = Favorites;
  return true;
}

// Returns -1 for no selection, and also for a row with no matching entry, so callers can index
// Favorites after testing for a negative value.
int32_t TFavoritesListForm::Selected() const {
  const int item = ListBox->ItemIndex();
  return item >= 0 && item < static_cast<int>(Favorites.size()) ? item : -1;
}

void TFavoritesListForm::Refresh() {
  FFilling = true;
  // Read before ClearItems, which loses the selection.
  int selected = ListBox->ItemIndex();
  ListBox->ClearItems();
  for (const TFavoriteRecord& entry : Favorites) ListBox->AddItem(entry.Name);
  const int count = static_cast<int>(Favorites.size());
  // After the last of 3 entries is deleted, index 2 is out of range and becomes 1; an empty list
  // gives -1.
  if (selected < 0 || selected >= count) selected = count - 1;
  if (selected < 0 && count > 0) selected = 0;
  ListBox->SetItemIndex(selected);
  FFilling = false;
  // Called after the flag is cleared, because ShowSelected sets and clears it itself; the flag
  // does not count nested use.
  ShowSelected();
}

void TFavoritesListForm::ShowSelected() {
  // Without the flag, setting the name would run EditorChanged while the URL and hot key still
  // belong to the previous entry, and those would be written into the new one.
  FFilling = true;
  const int32_t index = Selected();
  NameEdit->SetText(index >= 0 ? Favorites[index].Name : std::wstring());
  UrlEdit->SetText(index >= 0 ? Favorites[index].Url : std::wstring());
  HotKey->SetHotKey(index >= 0 ? Favorites[index].ShortCut : 0);
  FFilling = false;
  UpdateButtons();
}

void TFavoritesListForm::UpdateButtons() {
  const int32_t index = Selected();
  const int32_t count = static_cast<int32_t>(Favorites.size());
  const bool any = count > 0;
  DeleteButton->SetEnabled(any);
  EditorPanel->SetEnabled(any);
  NameEdit->SetEnabled(any);
  UrlEdit->SetEnabled(any);
  HotKey->SetEnabled(any);
  // With 3 entries, index 0 allows only Down, index 2 only Up, and no selection neither.
  UpButton->SetEnabled(index > 0);
  DownButton->SetEnabled(index >= 0 && index < count - 1);
}

void TFavoritesListForm::EditorChanged() {
  if (FFilling) return;
  const int32_t index = Selected();
  if (index < 0) return;
  TFavoriteRecord& entry = Favorites[index];
  entry.Name = NameEdit->Text();
  entry.Url = UrlEdit->Text();
  entry.ShortCut = HotKey->HotKey();
  FFilling = true;
  // The row is replaced to show the new name. Deleting it drops the selection, so it is set again,
  // with the flag up to keep the list box click from refilling the editors during typing.
  ListBox->DeleteItem(index);
  ListBox->InsertItem(index, entry.Name);
  ListBox->SetItemIndex(index);
  FFilling = false;
}

void TFavoritesListForm::NewClick() {
  if (!NewForm) return;
  // The new entry goes into the working copy and is lost if this dialog is then cancelled. Refresh
  // keeps the old selection.
  if (NewForm->Execute(Favorites, std::wstring(), std::wstring())) Refresh();
}

void TFavoritesListForm::DeleteClick() {
  const int32_t index = Selected();
  if (index < 0) return;
  if (ShowDialogMessage(ClientText(219), Caption(), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  Favorites.erase(Favorites.begin() + index);
  // The list box still holds the old index here, so the entry that followed the deleted one
  // becomes selected.
  Refresh();
}

void TFavoritesListForm::Move(int32_t from, int32_t to) {
  // Stops Up on the first entry (to is -1), Down on the last, and both without a selection; Down
  // then gives from -1 and to 0, so testing to alone would not do.
  if (from < 0 || to < 0 || to >= static_cast<int32_t>(Favorites.size())) return;
  std::swap(Favorites[from], Favorites[to]);
  // Set before Refresh, which keeps the current index, so the selection follows the moved entry.
  ListBox->SetItemIndex(to);
  Refresh();
}

void TFavoritesListForm::UpClick() { Move(Selected(), Selected() - 1); }

void TFavoritesListForm::DownClick() { Move(Selected(), Selected() + 1); }

// Runs for Save and Cancel alike, so the window keeps its place even when the edits are dropped.
void TFavoritesListForm::DoClose(TCloseAction& action) {
  TBaseForm::DoClose(action);
  SaveFormBounds(*this, Name());
}
