/*
 * Keeps two process-wide flags, usable and started here, so that FreeBass releases the library
 * only if InitBass itself started it, and at most once per start.
 */
#include "client/tools/bassUtil.h"

namespace {

bool BassReady = false;
bool BassOwned = false;

}  // namespace

void InitBass(const TBassApi& api) {
  BassReady = false;
  if (api.Init(-1, 44100, 0, nullptr, nullptr)) {
    BassOwned = true;
    BassReady = true;
  } else if (api.ErrorGetCode() == BASS_ERROR_ALREADY) {
    BassOwned = false;
    BassReady = true;
  }
}

void FreeBass(const TBassApi& api) {
  if (BassReady && BassOwned) api.Free();
  BassReady = false;
}

bool IsBassReady() { return BassReady; }

bool IsBassOwned() { return BassOwned; }
