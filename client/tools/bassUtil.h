// bassUtil: the audio library's start and end for the whole process.
//   TBassApi   the library's calls the radio uses, as function pointers:
//              the program binds them to bass.dll, tests to a stand-in.
//   InitBass   initialises the default device at 44100 Hz. Success: the
//              library may be used and this program frees it at the end.
//              "Already initialised" (14): it may be used, but someone else
//              frees it. Any other failure leaves it unusable for the run.
//   FreeBass   frees the library only when this program initialised it.
//
// Threads: user-interface thread only.
#pragma once

#include <windows.h>

#include "platform/bass/Bass.h"

struct TBassApi {
  BOOL(WINAPI* Init)(int device, DWORD freq, DWORD flags, HWND win, const GUID* dsguid) = nullptr;
  int(WINAPI* ErrorGetCode)() = nullptr;
  BOOL(WINAPI* Free)() = nullptr;
  HSTREAM(WINAPI* StreamCreateURL)(const char* url, DWORD offset, DWORD flags, DOWNLOADPROC* proc,
                                   void* user) = nullptr;
  DWORD(WINAPI* ChannelIsActive)(DWORD handle) = nullptr;
  BOOL(WINAPI* ChannelPlay)(DWORD handle, BOOL restart) = nullptr;
  BOOL(WINAPI* ChannelSetAttribute)(DWORD handle, DWORD attrib, float value) = nullptr;
  BOOL(WINAPI* StreamFree)(HSTREAM handle) = nullptr;
};

void InitBass(const TBassApi& api);
void FreeBass(const TBassApi& api);
bool IsBassReady();
// Whether this program initialised the library (and frees it).
bool IsBassOwned();
