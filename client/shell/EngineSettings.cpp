/*
 * Keeps one unowned pointer to the registered settings, null until one is set.
 */
#include "client/shell/EngineSettings.h"

namespace {

TEngineSettings* GEngineSettings = nullptr;

}  // namespace

TEngineSettings* EngineSettings() { return GEngineSettings; }

void SetEngineSettings(TEngineSettings* settings) { GEngineSettings = settings; }
