/*
 * Brings the shell's global state to a known start by assigning default objects to the hook tables
 * and emptying paths, queues and caches. Choosing English texts fills one of those seams and
 * switches the language, so it has to follow a reset, which would undo both.
 */
#include "tests/shell/ShellFixture.h"

#include "client/services/i18n.h"
#include "client/shell/BaseClientFrm.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "client/shell/InterComServerUtil.h"
#include "client/shell/Options.h"
#include "client/shell/PageBridge.h"
#include "client/shell/PluginInstance.h"
#include "client/shell/SelectLanguage.h"
#include "client/shell/TabListUtil.h"
#include "client/shell/TabPopups.h"
#include "common/si18n.h"

namespace shelltest {

void ResetShellGlobals() {
  // What refers to the settings goes first.
  FreeOptions();
  OptionsHost() = TOptionsHost();
  ClientFormTabsFactory() = nullptr;
  ClientFormStatsLog() = TClientFormStatsLog();
  SystemBrowserOpener() = nullptr;
  TabAuthPrompt() = nullptr;
  PageBridgeHooks() = TPageBridgeHooks();
  PageBridgeQueue().Clear();
  ClientSeams() = TClientSeams();
  SetI18NLanguage(lRu);
  // Clears only the global pointer; the object stays with its owner, who may free it after this
  // call.
  SetAppSettings(nullptr);
  FreeLanguageOptions();
  FreeClientIni();
  SetClientIniFileForTests(L"");
  SetConfigClientFileForTests(L"");
  TAppSettings::SetCommandLineForTests(L"");
  ResetDataFolderForTests(L"");
  ResetDomainsCache();
  SetPluginDataFolderForTests(L"", L"");
  SetPipeSecurityTextForTests(L"");
  ResetApplicationTerminated();
  FlashWindowForTests() = nullptr;
}

void UseEnglishTexts() {
  // The lambda captures nothing, so it stays valid after the test that installed it.
  ClientSeams().Text = [](int32_t id) { return I18NText(static_cast<TI18NTextId>(id)); };
  SetI18NLanguage(lEn);
}

}  // namespace shelltest
