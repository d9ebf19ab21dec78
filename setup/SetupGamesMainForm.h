// SetupGamesMainForm: the game installer's layer of the setup. For now its
// settings class TGameSetupSettings: the client's nine program files, the
// maker's default install folder and the game-content list of a product.
#pragma once

#include <string>

#include "setup/SetupAppUtil.h"

class TGameSetupSettings : public TSetupSettings {
 public:
  // The client program file, then "7zxa.dll", "bass.dll", "libcurl.dll",
  // "QuillPatch.dll", "xvid.ax", "xvidcore.dll", "xvidvfw.dll", "zlib1.dll".
  TUnicodeStringDynArray GetAppFiles() override;
  // Local application data + "\Kestrel\".
  std::wstring GetDefaultInstallDir() override;
  uint32_t GetCloseMessage() override;

  // ---- the game layer's own operations
  virtual std::wstring GetClientName() = 0;
  virtual std::wstring GetContentListUrl() = 0;
  // Whether the content download's header and range requests ask for gzip.
  virtual bool BigGetOption();
};
