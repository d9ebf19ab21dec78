// FavoritesUtil: the player's favourite pages.
//   TFavoriteRecord     one favourite: name, URL and a hot key (shortcut
//                       value: key + 0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt;
//                       0 = none).
//   ReadFavorites /     the [Favorites] section of a settings file ("Count",
//   WriteFavorites      "Name<i>", "Url<i>", "ShortCut<i>"). Reading takes
//                       over the older layouts: [FavoritesData] when there is
//                       no [Favorites]; a [Favorites] that only holds old
//                       window positions ("NewFavoriteForm_Left") is erased
//                       and [FavoritesData] read instead; with neither
//                       section, "TarnC2.ini" of the program folder. A
//                       stored count is held to 0..FavoritesLimit, a hot key
//                       outside 16 bits is none, and entries without a name
//                       or URL are dropped. Writing always writes "Count"
//                       (also 0), so a saved list is never replaced by the
//                       legacy one again.
//   TFavoritesInstance  the plug-in: the favourites button's menu (add the
//                       current page, open an entry, manage), the settings
//                       menu item, the hot keys (queued as actions, run on
//                       the tab list's tick) and opening an entry in a free
//                       or new tab, never the game tab.
//
// The model works without a window: tests make a TFavoritesInstance with a
// host of their own and never call Install.
//
// Threads: user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/shell/PluginInstance.h"

class TUnicodeIniFile;
class TTabList;
class TNewFavoriteForm;
class TFavoritesListForm;

namespace vcl {
class TPopupMenu;
}  // namespace vcl

constexpr int32_t FavoritesLimit = 1000;
// The legacy favourites file of the program folder.
constexpr wchar_t LegacyFavoritesFile[] = L"TarnC2.ini";

struct TFavoriteRecord {
  std::wstring Name;
  std::wstring Url;
  uint16_t ShortCut = 0;
  bool operator==(const TFavoriteRecord&) const = default;
};
using TFavorites = std::vector<TFavoriteRecord>;

// Appends the entry unless its name or URL is empty.
void AddFavoriteTo(TFavorites& list, const std::wstring& name, const std::wstring& url,
                   uint16_t shortCut);
// The list of the settings file by the rules above; legacyFile: the path
// of "TarnC2.ini" (empty: none). May erase the old window-position section.
TFavorites ReadFavorites(TUnicodeIniFile& ini, const std::wstring& legacyFile);
// Writes the list into [Favorites] and saves the file.
void WriteFavorites(TUnicodeIniFile& ini, const TFavorites& list);
// The index of the first entry with that non-zero hot key, or -1.
int32_t FindFavoriteHotKey(const TFavorites& list, uint16_t shortCut);
// Loads the URL into the first unused tab that is not the main tab, else
// into a new one, and activates it.
void OpenInFreeTab(TTabList& tabs, const std::wstring& url);

// What the plug-in needs of the program; an empty member takes the
// program's own.
struct TFavoritesHost {
  // The settings file (null: the client settings file).
  TUnicodeIniFile* Ini = nullptr;
  // Where "TarnC2.ini" is looked for (empty: the program folder).
  std::wstring ProgramFolder;
  // Opens a favourite (empty: OpenInFreeTab on the program's tab list).
  std::function<void(const std::wstring& url)> OpenUrl;
  // The active tab's title and URL; false without one (empty: the tab
  // list's active tab).
  std::function<bool(std::wstring& title, std::wstring& url)> CurrentPage;
};

class TFavoritesInstance : public TPluginInstance {
 public:
  explicit TFavoritesInstance(TFavoritesHost host = {});
  ~TFavoritesInstance() override;

  void RunAction(int32_t action) override;
  bool HotKey(uint16_t shortCut) override;
  void Install() override;
  std::wstring GetDisplayName() override;
  bool CanImportSettings() override { return true; }
  // Takes the favourites of the older client's settings file (path) over.
  bool ImportFavorites(const std::wstring& path);

  // path empty: the settings file of the host.
  void LoadFavorites(const std::wstring& path = std::wstring());
  void SaveFavorites();
  void AddFavorite(const std::wstring& name, const std::wstring& url, uint16_t shortCut);
  void OpenFavorite(int32_t index);
  void AddCurrentPage();
  void BuildFavoritesMenu();
  void ShowFavoritesMenu();
  void ManageFavorites();

  std::unique_ptr<TNewFavoriteForm> NewFavoriteForm;
  std::unique_ptr<TFavoritesListForm> FavoritesListForm;
  TFavorites Favorites;
  std::unique_ptr<vcl::TPopupMenu> FavoritesMenu;

 private:
  TUnicodeIniFile& Ini();
  TFavoritesHost FHost;
};

// The plug-in as the program makes it.
std::unique_ptr<TObject> MakeFavoritesInstance();
