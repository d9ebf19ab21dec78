// UpdatePhase: the client's update phase as VelClient.exe runs it. The
// update processor and its splash window (client services) work over the
// client's settings, HTTP service and content cache here, and the content
// cache is the program's one TCache with the product's packages.
//
// WireUpdatePhaseSeams fills the shell's seams of the update phase and of the
// content cache (ClientSeams.h); ClientMain then runs them in its order:
// splash and processor, self-update check, domain list, content update,
// and frees them again. The restart state the processor decides is copied
// into the seams' flags after every step.
//
// Threads: main thread only (the processor hands its library callbacks to
// the main thread itself).
// Ownership: this unit owns the processor, the splash window and the cache;
// FreeContentCache frees the cache at the end of the program.
#pragma once

#include "client/services/CacheV2.h"

// Fills the seams; call once before ClientMain.
void WireUpdatePhaseSeams();
// The program's content cache (made by WireUpdatePhaseSeams); null before.
TCache* ClientContentCache();
// Frees the cache after ClientMain has returned.
void FreeContentCache();
// The update phase runs under its splash window (from the splash's showing
// to its end); ShowUpdateSplashAgain shows that window again (nothing
// otherwise).
bool UpdatePhaseRunning();
void ShowUpdateSplashAgain();
