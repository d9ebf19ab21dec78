// The favourites: the [Favorites] settings (the older layouts taken over,
// the count held to its limit, damaged values), saving and loading again,
// the hot keys through the action queue, and the two dialogs on the Xvfb
// display, driven by window messages (list: Up, Down, Delete and New;
// new entry: its warnings). Pictures of both dialogs are saved in the
// build folder.
#include "client/tools/FavoritesUtil.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/shell/ModalBaseFrm.h"
#include "client/tools/FavoritesListFrm.h"
#include "client/tools/FavoritesNewFrm.h"
#include "common/IniUtil.h"
#include "common/TextConvert.h"
#include "platform/vcl/Forms.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/WindowShot.h"
#include "tests/tools/ChatTestSupport.h"
#include "tests/tools/DialogSession.h"

using namespace vcl;

namespace {

// Runs the favourites plug-in over a real settings file in a temporary folder and compares its
// list, the file and the opened addresses with what is expected. TFavoritesWorld owns the folder,
// the settings file and the plug-in; calling its Open again stands for a restart, because
// everything is read from disk anew. The dialog tests add the two forms to the plug-in, start a
// modal dialog through Session and work its controls in steps named by form class, while a
// replaced message box records the texts and answers them. GoogleTest takes ownership of the
// environment registered here, which has to happen before the tests are run.
const auto* const ZLibEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TZLibEnvironment);

using testsupport::TTempFolder;

std::string Names(const TFavorites& list) {
  std::string text;
  for (const TFavoriteRecord& entry : list)
    text += TextToUtf8(entry.Name) + "=" + TextToUtf8(entry.Url) + "/" +
            std::to_string(entry.ShortCut) + ";";
  return text;
}

// A settings file, a program folder and a plug-in over them.
class TFavoritesWorld {
 public:
  // Only writes the files; nothing is read before Open. An empty legacy text leaves the legacy
  // file out altogether, which is a different case from an empty file.
  TFavoritesWorld(const std::string& settings, const std::string& legacy) {
    testsupport::WriteFileBytes(IniPath(), settings);
    if (!legacy.empty()) testsupport::WriteFileBytes(Folder.File(LegacyFavoritesFile), legacy);
  }
  std::wstring IniPath() const { return Folder.File(L"VelClient.ini"); }
  // Opens the settings file (again) and makes the plug-in over it.
  TFavoritesInstance& Open() {
    // The plug-in goes first because its host points to Ini. A reference returned by an earlier
    // Open is invalid from here on, so tests that reopen go on through Plugin or the new
    // reference.
    Plugin.reset();
    Ini.reset();
    Ini = std::make_unique<TUnicodeIniFile>(IniPath());
    TFavoritesHost host;
    host.Ini = Ini.get();
    host.ProgramFolder = Folder.Path();
    // Addresses are only recorded, so no browser starts and a test can check when and what was
    // opened.
    host.OpenUrl = [this](const std::wstring& url) { Opened.push_back(url); };
    // The page is looked up at the time of the call, so a test may change PageTitle or PageUrl
    // after Open.
    host.CurrentPage = [this](std::wstring& title, std::wstring& url) {
      title = PageTitle;
      url = PageUrl;
      return true;
    };
    Plugin = std::make_unique<TFavoritesInstance>(host);
    return *Plugin;
  }
  std::wstring Key(const wchar_t* section, const std::wstring& key) const {
    wchar_t value[512] = {};
    GetPrivateProfileStringW(section, key.c_str(), L"<none>", value, 512, IniPath().c_str());
    return value;
  }

  // Members are destroyed in reverse order: the plug-in before the settings file it points to, and
  // both before the folder that holds the file.
  TTempFolder Folder;
  std::unique_ptr<TUnicodeIniFile> Ini;
  std::unique_ptr<TFavoritesInstance> Plugin;
  std::vector<std::wstring> Opened;
  std::wstring PageTitle = L"Game", PageUrl = L"http://game.test/main.php";
};

// The stated count is separate from the number of entries written, so the two can be made to
// differ.
std::string ManyEntries(int count, int stated) {
  std::string text = "[Favorites]\r\nCount=" + std::to_string(stated) + "\r\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    text += "Name" + n + "=n" + n + "\r\nUrl" + n + "=u" + n + "\r\n";
  }
  return text;
}

TEST(Favorites, SettingsAreReadByTheirRules) {
  // Expected is in the form Names makes. In the case of the dropped entries, entry 0 lacks its
  // URL, entry 1 its name, and entry 3 lies beyond Count=3, so only C is left. An own section with
  // Count=0 is a valid empty list and keeps the legacy entries out. The huge count must still end
  // with the one entry that exists.
  const struct {
    const char* Name;
    std::string Settings, Legacy, Expected;
  } cases[] = {
      {"own section", "[Favorites]\r\nCount=2\r\nName0=A\r\nUrl0=http://a/\r\nShortCut0=16449\r\n"
                      "Name1=B\r\nUrl1=http://b/\r\n",
       "", "A=http://a//16449;B=http://b//0;"},
      {"legacy section alone", "[FavoritesData]\r\nCount=1\r\nName0=L\r\nUrl0=http://l/\r\n", "",
       "L=http://l//0;"},
      {"own section wins over the legacy one",
       "[FavoritesData]\r\nCount=1\r\nName0=L\r\nUrl0=http://l/\r\n[Favorites]\r\nCount=0\r\n", "",
       ""},
      {"old window positions give way to the legacy section",
       "[Favorites]\r\nNewFavoriteForm_Left=10\r\nCount=1\r\nName0=X\r\nUrl0=http://x/\r\n"
       "[FavoritesData]\r\nCount=1\r\nName0=L\r\nUrl0=http://l/\r\n",
       "", "L=http://l//0;"},
      {"legacy file without any section", "[Main]\r\nA=1\r\n",
       "[FavoritesData]\r\nCount=2\r\nShortCut0=114\r\nUrl0=http://t/\r\nName0=T\r\n"
       "Name1=U\r\nUrl1=http://u/\r\n",
       "T=http://t//114;U=http://u//0;"},
      {"legacy file ignored beside the own section", "[Favorites]\r\nCount=0\r\n",
       "[FavoritesData]\r\nCount=1\r\nName0=T\r\nUrl0=http://t/\r\n", ""},
      {"entries without name or URL dropped, keys beyond the count ignored",
       "[Favorites]\r\nCount=3\r\nName0=A\r\nUrl1=http://b/\r\nName2=C\r\nUrl2=http://c/\r\n"
       "Name3=D\r\nUrl3=http://d/\r\n",
       "", "C=http://c//0;"},
      {"damaged count", "[Favorites]\r\nCount=many\r\nName0=A\r\nUrl0=http://a/\r\n", "", ""},
      {"negative count", "[Favorites]\r\nCount=-5\r\nName0=A\r\nUrl0=http://a/\r\n", "", ""},
      {"huge count with few entries", "[Favorites]\r\nCount=2147483647\r\nName0=A\r\nUrl0=http://a/\r\n",
       "", "A=http://a//0;"},
      {"damaged hot keys are none",
       "[Favorites]\r\nCount=3\r\nName0=A\r\nUrl0=a\r\nShortCut0=-1\r\nName1=B\r\nUrl1=b\r\n"
       "ShortCut1=65536\r\nName2=C\r\nUrl2=c\r\nShortCut2=F1\r\n",
       "", "A=a/0;B=b/0;C=c/0;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFavoritesWorld world(c.Settings, c.Legacy);
    EXPECT_EQ(Names(world.Open().Favorites), c.Expected);
  }
}

TEST(Favorites, CountIsHeldToTheLimit) {
  // Five entries more than the limit are both written and stated, so neither the count nor missing
  // keys can end the list early. The first entries are kept, which makes the last one number
  // FavoritesLimit - 1.
  TFavoritesWorld world(ManyEntries(FavoritesLimit + 5, FavoritesLimit + 5), "");
  const TFavorites& list = world.Open().Favorites;
  ASSERT_EQ(list.size(), static_cast<size_t>(FavoritesLimit));
  EXPECT_EQ(list.back().Name, L"n" + std::to_wstring(FavoritesLimit - 1));
}

TEST(Favorites, TakenOverListsLiveInTheOwnSectionAfterSaving) {
  // From "TarnC2.ini": saved into [Favorites]; emptied, it stays empty.
  TFavoritesWorld world("", "[FavoritesData]\r\nCount=1\r\nName0=T\r\nUrl0=http://t/\r\n");
  world.Open().SaveFavorites();
  EXPECT_EQ(world.Key(L"Favorites", L"Url0"), L"http://t/");
  // The saved empty list leaves a [Favorites] section behind, and that section must keep the
  // legacy file from bringing T back at the next start.
  world.Plugin->Favorites.clear();
  world.Plugin->SaveFavorites();
  EXPECT_EQ(Names(world.Open().Favorites), "");

  // From old window positions: the section is erased, the legacy entries
  // saved in its place.
  TFavoritesWorld positions(
      "[Favorites]\r\nNewFavoriteForm_Left=10\r\n[FavoritesData]\r\nCount=1\r\nName0=L\r\nUrl0=l\r\n",
      "");
  positions.Open().SaveFavorites();
  // The settings object is given up before the file is read through the Windows API. The plug-in
  // still points to it, so it must not be used again until Open has made a new one.
  positions.Ini.reset();
  EXPECT_EQ(positions.Key(L"Favorites", L"NewFavoriteForm_Left"), L"<none>");
  EXPECT_EQ(Names(positions.Open().Favorites), "L=l/0;");
  positions.Plugin->Favorites.clear();
  positions.Plugin->SaveFavorites();
  EXPECT_EQ(Names(positions.Open().Favorites), "");
}

TEST(Favorites, SavedListReadsBackAndShorterListsLeaveOldKeys) {
  TFavoritesWorld world("", "");
  TFavoritesInstance& plugin = world.Open();
  // The hot key is 16384 + 81 = 16465, the number expected below. The name has a letter outside
  // ASCII and the address holds a "=", and both have to survive the settings file.
  plugin.AddFavorite(L"Ä name", L"http://a/?x=1", 0x4000 | 'Q');
  // An entry without a name does not reach the saved list, so B is entry 1 and its hot key would
  // be ShortCut1.
  plugin.AddFavorite(L"", L"http://dropped/", 0);
  plugin.AddFavorite(L"B", L"http://b/", 0);
  plugin.SaveFavorites();
  EXPECT_EQ(Names(world.Open().Favorites), "Ä name=http://a/?x=1/16465;B=http://b//0;");
  EXPECT_EQ(world.Key(L"Favorites", L"ShortCut1"), L"<none>") << "a zero hot key is not written";

  // B moves to index 0 and the count falls to 1. The old Name1 is still in the file, but reading
  // stops at the count, so B does not come back twice.
  world.Plugin->Favorites.erase(world.Plugin->Favorites.begin());
  world.Plugin->SaveFavorites();
  EXPECT_EQ(world.Key(L"Favorites", L"Name1"), L"B") << "keys beyond the count stay";
  EXPECT_EQ(Names(world.Open().Favorites), "B=http://b//0;");
}

TEST(Favorites, HotKeysQueueTheFirstMatchingEntry) {
  // A has no hot key, while B and C share 16450; the earlier entry, B, has to win.
  TFavoritesWorld world(
      "[Favorites]\r\nCount=3\r\nName0=A\r\nUrl0=http://a/\r\nName1=B\r\nUrl1=http://b/\r\n"
      "ShortCut1=16450\r\nName2=C\r\nUrl2=http://c/\r\nShortCut2=16450\r\n",
      "");
  TFavoritesInstance& plugin = world.Open();
  EXPECT_FALSE(plugin.HotKey(0)) << "no hot key matches the entries without one";
  EXPECT_FALSE(plugin.HotKey(16451));
  EXPECT_TRUE(plugin.HotKey(16450));
  EXPECT_TRUE(world.Opened.empty()) << "opened on the next tick, not inside the key";
  // Runs the queued action. Just one address appears, so C was not queued along with B.
  plugin.ProcessActions();
  EXPECT_EQ(world.Opened, std::vector<std::wstring>{L"http://b/"});
  // The list has three entries, so index 7 must be ignored and the number of opened addresses
  // stays 1.
  plugin.RunAction(7);  // an action of a list that has shrunk since
  EXPECT_EQ(world.Opened.size(), 1u);
}

// ---------------------------------------------------------------- the dialogs

using dialogtest::Session;
using dialogtest::TStep;

class FavoritesDialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The flag outlives the suite, so Application is initialised once even when the tests are
    // repeated in the same process.
    static bool initialized = false;
    if (!initialized) Application->Initialize();
    initialized = true;
  }
  void SetUp() override {
    // Answer is read when the box is shown, so a step can switch between Yes and No from one click
    // to the next. Boxes without a Yes/No choice are answered with OK.
    DialogMessageBox() = [this](const std::wstring& text, const std::wstring&, unsigned flags) {
      Messages.push_back(text);
      return (flags & MB_YESNO) ? Answer : IDOK;
    };
  }
  // The function captures this fixture, which is destroyed after the test; left in place it would
  // be called on a dead object.
  void TearDown() override { DialogMessageBox() = nullptr; }

  // Makes the dialogs as Install makes them.
  void MakeDialogs(TFavoritesInstance& plugin) {
    // The order matters: the list form is given a plain pointer to the new-entry form.
    // AfterConstruction is called by hand because make_unique runs only the constructor.
    plugin.NewFavoriteForm = std::make_unique<TNewFavoriteForm>(nullptr);
    plugin.NewFavoriteForm->AfterConstruction();
    plugin.FavoritesListForm =
        std::make_unique<TFavoritesListForm>(nullptr, plugin.NewFavoriteForm.get());
    plugin.FavoritesListForm->AfterConstruction();
  }

  static HWND Control(TCustomForm& form, const std::wstring& name) {
    // A missing name or a component without a window gives null. That fails the test but does not
    // end it, and the caller gets a null handle.
    auto* control = dynamic_cast<TWinControl*>(form.FindComponent(name));
    EXPECT_NE(control, nullptr) << TextToUtf8(name);
    return control ? control->Handle() : nullptr;
  }
  static void Click(TCustomForm& form, const std::wstring& name) {
    // SendMessageW returns after the button's handler has run, so the next line can check the
    // result at once.
    SendMessageW(Control(form, name), BM_CLICK, 0, 0);
  }
  static void Type(TCustomForm& form, const std::wstring& name, const std::wstring& text) {
    SendMessageW(Control(form, name), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  static bool Enabled(TCustomForm& form, const std::wstring& name) {
    return IsWindowEnabled(Control(form, name)) != FALSE;
  }
  static void Picture(TCustomForm& form, const wchar_t* name) {
    // Waiting messages are handled first so that the picture shows the latest state of the
    // controls.
    Application->ProcessMessages();
    testsupport::SavePng(testsupport::ShootWindow(form.Handle(), true),
                         std::wstring(VEL_BINARY_DIR) + L"\\" + name + L".png");
  }
  static std::vector<std::wstring> Listed(TCustomForm& form) {
    // Reads the list box, not the plug-in's Favorites, because edits stay in the dialog until
    // Save. Any other form would make the cast throw.
    auto& list = dynamic_cast<TFavoritesListForm&>(form);
    std::vector<std::wstring> names;
    for (int i = 0; i < list.ListBox->Count(); ++i) names.push_back(list.ListBox->Items(i));
    return names;
  }

  chattest::TEnglishTexts English;
  std::vector<std::wstring> Messages;
  int Answer = IDYES;
};

TEST_F(FavoritesDialogsTest, ListMovesDeletesAndAddsAndSavesOnlyOnSave) {
  TFavoritesWorld world(
      "[Favorites]\r\nCount=3\r\nName0=A\r\nUrl0=http://a/\r\nName1=B\r\nUrl1=http://b/\r\n"
      "Name2=C\r\nUrl2=http://c/\r\n",
      "");
  TFavoritesInstance& plugin = world.Open();
  MakeDialogs(plugin);
  using V = std::vector<std::wstring>;
  // The list form has two steps, one before and one after the new-entry dialog that its New button
  // opens.
  Session([&] { plugin.ManageFavorites(); },
          {{L"TFavoritesListForm",
            [&](TCustomForm& form) {
              EXPECT_EQ(Listed(form), (V{L"A", L"B", L"C"}));
              // The last entry is selected: Down is off, Up on.
              EXPECT_FALSE(Enabled(form, L"DownButton"));
              // C is selected and moves with each click: A B C, then A C B, then C A B. At the top
              // Up goes off, and Down brings back A C B with C still selected.
              Click(form, L"UpButton");
              EXPECT_EQ(Listed(form), (V{L"A", L"C", L"B"}));
              Click(form, L"UpButton");
              EXPECT_EQ(Listed(form), (V{L"C", L"A", L"B"}));
              EXPECT_FALSE(Enabled(form, L"UpButton")) << "the first entry cannot go up";
              Click(form, L"DownButton");
              EXPECT_EQ(Listed(form), (V{L"A", L"C", L"B"}));
              // Editing renames the selected entry (C) at once.
              Type(form, L"NameEdit", L"C2");
              EXPECT_EQ(Listed(form), (V{L"A", L"C2", L"B"}));
              Answer = IDNO;
              Click(form, L"DeleteButton");
              EXPECT_EQ(Listed(form), (V{L"A", L"C2", L"B"})) << "No keeps the entry";
              Answer = IDYES;
              Click(form, L"DeleteButton");
              EXPECT_EQ(Listed(form), (V{L"A", L"B"}));
              Picture(form, L"FavoritesList");
              // Posted, not sent: the handler opens another modal dialog, and a sent click would
              // not return until that dialog had closed, so this step could not end.
              PostMessageW(Control(form, L"NewButton"), BM_CLICK, 0, 0);
            }},
           {L"TNewFavoriteForm",
            [&](TCustomForm& form) {
              Picture(form, L"FavoritesNew");
              Type(form, L"NameEdit", L"D");
              Type(form, L"UrlEdit", L"http://d/");
              Click(form, L"OkButton");
            }},
           {L"TFavoritesListForm",
            [&](TCustomForm& form) {
              EXPECT_EQ(Listed(form), (V{L"A", L"B", L"D"}));
              EXPECT_EQ(world.Key(L"Favorites", L"Count"), L"3") << "nothing saved before Save";
              Click(form, L"SaveButton");
            }}});
  EXPECT_EQ(Names(plugin.Favorites), "A=http://a//0;B=http://b//0;D=http://d//0;");
  // Opening again destroys the plug-in that the reference above names, so the rest of the test
  // goes through world.Plugin, which also needs dialogs of its own.
  EXPECT_EQ(Names(world.Open().Favorites), "A=http://a//0;B=http://b//0;D=http://d//0;");

  // Cancel drops the edits.
  MakeDialogs(*world.Plugin);
  Session([&] { world.Plugin->ManageFavorites(); },
          {{L"TFavoritesListForm", [&](TCustomForm& form) {
              // Answer is still Yes, so the entry is really deleted in the dialog; Cancel must
              // leave all three in the plug-in.
              Click(form, L"DeleteButton");
              Click(form, L"CancelButton");
            }}});
  EXPECT_EQ(world.Plugin->Favorites.size(), 3u);
}

TEST_F(FavoritesDialogsTest, NewEntryWarnsAboutAnEmptyNameThenAnEmptyUrl) {
  TFavoritesWorld world("", "");
  TFavoritesInstance& plugin = world.Open();
  MakeDialogs(plugin);
  // The empty page title becomes the empty name that the first click on OK runs into.
  world.PageTitle = L"";
  Session([&] { plugin.AddCurrentPage(); },
          {{L"TNewFavoriteForm", [&](TCustomForm& form) {
              // Every warning leaves the dialog open. The first OK fails on the name alone, as the
              // address came from the page; the second fails on the emptied address; the third has
              // both and closes it.
              Click(form, L"OkButton");
              Type(form, L"NameEdit", L"Main page");
              Type(form, L"UrlEdit", L"");
              Click(form, L"OkButton");
              Type(form, L"UrlEdit", world.PageUrl);
              Click(form, L"OkButton");
            }}});
  // The third OK adds no message. The check ends the test on a wrong count because the next lines
  // index into Messages.
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[0], L"Please specify correct title");
  EXPECT_EQ(Messages[1], L"You should enter valid URL");
  EXPECT_EQ(Names(plugin.Favorites), "Main page=http://game.test/main.php/0;");
  EXPECT_EQ(world.Key(L"Favorites", L"Name0"), L"Main page") << "an accepted entry is saved";
}

}  // namespace
