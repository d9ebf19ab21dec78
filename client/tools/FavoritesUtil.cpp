/*
 * Keeps the user's favourites: reads them from and writes them to ini sections, offers them in a
 * popup menu, and opens them by menu or hot key. The constructor fills the gaps in the host
 * callbacks and loads the list; Install then hooks up the main form's controls and creates the two
 * dialogs and the menu. Menu entries and queued hot keys refer to favourites by index, so an index
 * is checked again when it is used. Changes made through the dialogs are saved as soon as they are
 * accepted.
 */
#include "client/tools/FavoritesUtil.h"

#include <windows.h>

#include "client/shell/BaseClientFrm.h"
#include "client/shell/ClientIni.h"
#include "client/shell/Common.h"
#include "client/shell/TabListUtil.h"
#include "client/tools/FavoritesListFrm.h"
#include "client/tools/FavoritesNewFrm.h"
#include "common/DebugUtil.h"
#include "common/IniUtil.h"
#include "common/OSUtil.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/Menus.h"

using namespace vcl;

namespace {

const wchar_t FavoritesSection[] = L"Favorites";
const wchar_t LegacySection[] = L"FavoritesData";
// A [Favorites] section with this key holds old window positions.
const wchar_t OldPositionsKey[] = L"NewFavoriteForm_Left";

// The entries of one section; the count held to the limit, a hot key that
// is no 16-bit value is none.
TFavorites ReadSectionEntries(TUnicodeIniFile& ini, const std::wstring& section) {
  TFavorites list;
  const int32_t count = ini.ReadInteger(section, L"Count", 0);
  const int32_t n = count < 0 ? 0 : (count > FavoritesLimit ? FavoritesLimit : count);
  for (int32_t i = 0; i < n; ++i) {
    const std::wstring index = std::to_wstring(i);
    const int32_t key = ini.ReadInteger(section, L"ShortCut" + index, 0);
    const uint16_t shortCut = key > 0 && key <= 0xFFFF ? static_cast<uint16_t>(key) : 0;
    // Entries with an empty name or URL are dropped here and later ones move up: if Name1 is empty
    // out of 3, entries 0 and 2 end up at 0 and 1.
    AddFavoriteTo(list, ini.ReadString(section, L"Name" + index, L""),
                  ini.ReadString(section, L"Url" + index, L""), shortCut);
  }
  return list;
}

bool FileExistsPlain(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A folder of that name does not count as a file.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

void AddFavoriteTo(TFavorites& list, const std::wstring& name, const std::wstring& url,
                   uint16_t shortCut) {
  // Incomplete entries are ignored without a message; duplicates are accepted.
  if (name.empty() || url.empty()) return;
  list.push_back({name, url, shortCut});
}

TFavorites ReadFavorites(TUnicodeIniFile& ini, const std::wstring& legacyFile) {
  std::wstring section = FavoritesSection;
  // The sources are tried in order: the current section, the legacy section of the same ini, then
  // the legacy section of the separate file. If none exists, the read at the end finds no Count
  // and returns an empty list.
  if (!ini.SectionExists(section) && ini.SectionExists(LegacySection)) section = LegacySection;
  if (!ini.SectionExists(section)) {
    if (!legacyFile.empty() && FileExistsPlain(legacyFile)) {
      TIniFileOptions options;
      options.ReadOnly = true;
      TUnicodeIniFile legacy(legacyFile, options);
      return ReadSectionEntries(legacy, LegacySection);
    }
  } else if (ini.ValueExists(section, OldPositionsKey)) {
    // The section holds window positions and no favourites, so it is cleared for later use and the
    // list is taken from the legacy section instead.
    ini.EraseSection(section);
    section = LegacySection;
  }
  return ReadSectionEntries(ini, section);
}

void WriteFavorites(TUnicodeIniFile& ini, const TFavorites& list) {
  const int32_t n = static_cast<int32_t>(list.size());
  // Keys beyond the new count are not erased. After going from 5 entries to 3, Name3 and Name4 may
  // remain, but Count keeps ReadSectionEntries from reaching them.
  for (int32_t i = 0; i < n; ++i) {
    const std::wstring index = std::to_wstring(i);
    ini.WriteStringDef(FavoritesSection, L"Name" + index, list[i].Name, L"");
    ini.WriteStringDef(FavoritesSection, L"Url" + index, list[i].Url, L"");
    ini.WriteIntegerDef(FavoritesSection, L"ShortCut" + index, list[i].ShortCut, 0);
  }
  // Also 0: the section stays, and the legacy list is not taken over again.
  ini.WriteInteger(FavoritesSection, L"Count", n);
  ini.UpdateFile();
}

int32_t FindFavoriteHotKey(const TFavorites& list, uint16_t shortCut) {
  // 0 stands for no hot key; without this test it would match the first entry that has none. If
  // two entries share a key, the first one wins.
  if (shortCut == 0) return -1;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].ShortCut == shortCut) return static_cast<int32_t>(i);
  return -1;
}

void OpenInFreeTab(TTabList& tabs, const std::wstring& url) {
  TTab* tab = nullptr;
  for (const auto& t : tabs.Tabs)
    if (!t->Used && t.get() != tabs.MainTab) {
      tab = t.get();
      break;
    }
  // A new tab is created only when no unused tab besides the main one is found; if that fails too,
  // the URL is not opened.
  if (!tab) tab = tabs.CreateTab();
  if (!tab) return;
  // Must come before ActivateTab, after which the active tab would be this one and the opener
  // would be lost. 0 means no opener.
  tab->OpenerNumber = tabs.ActiveTab && tabs.ActiveTab != tab ? tabs.ActiveTab->Number : 0;
  tabs.ActivateTab(tab);
  tab->LoadURL(url);
}

// ---------------------------------------------------------------- TFavoritesInstance

TFavoritesInstance::TFavoritesInstance(TFavoritesHost host)
    : TPluginInstance(L"TFavoritesInstance"), FHost(std::move(host)) {
  if (FHost.ProgramFolder.empty()) FHost.ProgramFolder = GetExeFolder();
  // TabList() is asked at each call and not kept, so the tab list need not exist when this object
  // is built.
  if (!FHost.OpenUrl)
    FHost.OpenUrl = [](const std::wstring& url) {
      if (TTabList* tabs = TabList()) OpenInFreeTab(*tabs, url);
    };
  if (!FHost.CurrentPage)
    FHost.CurrentPage = [](std::wstring& title, std::wstring& url) {
      TTabList* tabs = TabList();
      if (!tabs || !tabs->ActiveTab) return false;
      title = tabs->ActiveTab->Title;
      url = tabs->ActiveTab->Url;
      return true;
    };
  // Comes last because it needs ProgramFolder to locate the legacy file.
  LoadFavorites();
}

TFavoritesInstance::~TFavoritesInstance() {
  FavoritesMenu.reset();
  // The list dialog holds a plain pointer to the new-favourite dialog, so it is destroyed first.
  FavoritesListForm.reset();
  NewFavoriteForm.reset();
}

TUnicodeIniFile& TFavoritesInstance::Ini() { return FHost.Ini ? *FHost.Ini : ClientIni(); }

void TFavoritesInstance::LoadFavorites(const std::wstring& path) {
  Favorites.clear();
  std::wstring folder = FHost.ProgramFolder;
  // The legacy file name is appended directly, so the folder has to end in a separator.
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  if (path.empty()) {
    TUnicodeIniFile& ini = Ini();
    ini.SetEncoding(ieUtf16LE);
    Favorites = ReadFavorites(ini, folder + LegacyFavoritesFile);
    return;
  }
  // Another program's file is only read, never changed.
  TIniFileOptions options;
  options.ReadOnly = true;
  TUnicodeIniFile ini(path, options);
  Favorites = ReadFavorites(ini, folder + LegacyFavoritesFile);
}

void TFavoritesInstance::SaveFavorites() { WriteFavorites(Ini(), Favorites); }

// The imported list replaces the present one, with no merging, and is saved to the client's own
// ini at once.
bool TFavoritesInstance::ImportFavorites(const std::wstring& path) {
  LoadFavorites(path);
  SaveFavorites();
  return true;
}

void TFavoritesInstance::AddFavorite(const std::wstring& name, const std::wstring& url,
                                     uint16_t shortCut) {
  // Changes the list in memory only; SaveFavorites has to follow if the entry is to last.
  AddFavoriteTo(Favorites, name, url, shortCut);
}

void TFavoritesInstance::RunAction(int32_t action) {
  // The action is the index that HotKey queued, and the list may have changed since then.
  if (action >= 0 && action < static_cast<int32_t>(Favorites.size())) OpenFavorite(action);
}

// Returns true when the key belongs to a favourite. The opening itself is queued and happens later
// in RunAction.
bool TFavoritesInstance::HotKey(uint16_t shortCut) {
  const int32_t index = FindFavoriteHotKey(Favorites, shortCut);
  if (index < 0) return false;
  QueueAction(index);
  return true;
}

void TFavoritesInstance::OpenFavorite(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(Favorites.size())) return;
  GlobalDebug().Debug(L"Favorites: opening " + Favorites[index].Url);
  FHost.OpenUrl(Favorites[index].Url);
}

std::wstring TFavoritesInstance::GetDisplayName() { return ClientText(215); }

void TFavoritesInstance::Install() {
  TPluginInstance::Install();
  TClientForm* form = ClientForm();
  if (form) {
    // A button that is missing or of another type is skipped, and the rest of the installation
    // goes on.
    if (auto* button = dynamic_cast<TSpeedButton*>(form->FindComponent(L"FavoritesSpeedButton"))) {
      button->OnClick = [this](::TObject*) { ShowFavoritesMenu(); };
      button->OnMouseUp = [this](::TObject*, TMouseButton mouse, TShiftState, int, int) {
        if (mouse == mbRight) ManageFavorites();
      };
      TClientForm::SetComponentAvailable(button, true);
    }
    if (TMenuItem* item = form->FavoritesSettingsMenuItem) {
      item->OnClick = [this](::TObject*) { ManageFavorites(); };
      TClientForm::SetComponentAvailable(item, true);
    }
  }
  NewFavoriteForm = std::make_unique<TNewFavoriteForm>(nullptr);
  // Called once the object is complete: a virtual call from a base constructor would not reach
  // overrides such as DoCreate, which sets the texts and bounds.
  NewFavoriteForm->AfterConstruction();
  // Takes a pointer to the new-favourite dialog, which therefore has to be created first.
  FavoritesListForm = std::make_unique<TFavoritesListForm>(nullptr, NewFavoriteForm.get());
  FavoritesListForm->AfterConstruction();
  FavoritesMenu = std::make_unique<TPopupMenu>(nullptr);
  FavoritesMenu->SetAutoPopup(false);
}

void TFavoritesInstance::BuildFavoritesMenu() {
  if (!FavoritesMenu) {
    FavoritesMenu = std::make_unique<TPopupMenu>(nullptr);
    FavoritesMenu->SetAutoPopup(false);
  }
  TMenuItem* root = FavoritesMenu->Items();
  // The menu is rebuilt at each showing, so changes to the list need no update of their own.
  root->Clear();
  const auto add = [&](const std::wstring& caption, std::function<void()> click) {
    auto* item = new TMenuItem(FavoritesMenu.get());
    item->SetCaption(caption);
    // A separator passes nullptr, which makes an empty function, and gets no handler.
    if (click) item->OnClick = [click](::TObject*) { click(); };
    root->Add(item);
    return item;
  };
  add(ClientText(218), [this] { AddCurrentPage(); });
  add(L"-", nullptr);
  if (!Favorites.empty()) {
    for (size_t i = 0; i < Favorites.size(); ++i) {
      const int32_t index = static_cast<int32_t>(i);
      TMenuItem* item = add(Favorites[i].Name, [this, index] {
        // The index is captured by value and tested at the click, since the list may have become
        // shorter after the menu was built.
        if (index < static_cast<int32_t>(Favorites.size())) OpenFavorite(index);
      });
      item->SetTag(index);
      if (Favorites[i].ShortCut) item->SetShortCut(Favorites[i].ShortCut);
    }
    add(L"-", nullptr);
  }
  add(ClientText(217), [this] { ManageFavorites(); });
}

void TFavoritesInstance::ShowFavoritesMenu() {
  BuildFavoritesMenu();
  // Zeroed, so the menu opens at the screen origin if the cursor position cannot be read.
  POINT cursor{};
  GetCursorPos(&cursor);
  FavoritesMenu->Popup(cursor.x, cursor.y);
}

void TFavoritesInstance::AddCurrentPage() {
  std::wstring title, url;
  if (!FHost.CurrentPage(title, url) || url.empty() || !NewFavoriteForm) return;
  // The dialog appends straight to the live list, and only when accepted, so a cancel leaves
  // nothing to undo or save.
  if (NewFavoriteForm->Execute(Favorites, title, url)) SaveFavorites();
}

void TFavoritesInstance::ManageFavorites() {
  if (!FavoritesListForm) return;
  // Works on a copy inside the dialog; Favorites is replaced only on Save.
  if (FavoritesListForm->Execute(Favorites)) SaveFavorites();
}

std::unique_ptr<TObject> MakeFavoritesInstance() { return std::make_unique<TFavoritesInstance>(); }
