#include "setup/SetupGamesMainForm.h"

#include "common/FolderUtil.h"

TUnicodeStringDynArray TGameSetupSettings::GetAppFiles() {
  return {GetClientExeName(), L"7zxa.dll",     L"bass.dll",     L"libcurl.dll", L"QuillPatch.dll",
          L"xvid.ax",         L"xvidcore.dll", L"xvidvfw.dll",  L"zlib1.dll"};
}

std::wstring TGameSetupSettings::GetDefaultInstallDir() {
  return GetKnownPath(kpkLocalAppData) + L"\\Kestrel\\";
}

uint32_t TGameSetupSettings::GetCloseMessage() { return 1044; }

bool TGameSetupSettings::BigGetOption() { return true; }
