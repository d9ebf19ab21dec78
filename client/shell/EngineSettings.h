// EngineSettings: the settings the engine's helpers (EnginesUtil) read: the
// Accept-Language header, the registry key of the persisted cookies and the
// current game domain. The settings object implements it and is registered
// while it is the process's settings (SetAppSettings).
//
// Threads: registered on the main thread; read where EnginesUtil says.
#pragma once

#include <string>

class TEngineSettings {
 public:
  virtual std::wstring GetAcceptLanguage() = 0;
  // Below HKEY_CURRENT_USER.
  virtual std::wstring GetCookiesKey() = 0;
  // The current domain's host; empty when none is selected.
  virtual std::wstring GetCurrentDomainHost() = 0;

 protected:
  ~TEngineSettings() = default;
};

// The registered settings (null: none).
TEngineSettings* EngineSettings();
void SetEngineSettings(TEngineSettings* settings);
